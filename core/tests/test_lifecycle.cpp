// Loading and unloading the core library: the counted attach and detach.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <qxcore/qxmem.h>

#include "qxtest_text.h"

namespace {

// The folder of the test helpers; the test binary sits there too.
using qxtest::binDir;

// Runs a program and gives back its exit status and what it printed.
int runCapture(const std::string& command, std::string& output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  return pclose(pipe);
}

}  // namespace

TEST(CoreLifecycle, LoadAttachDetachAndUnloadInAFreshProcess) {
  const std::string lib = std::string(QX_TEST_INSTALL_DIR) + "/libqxcore.so";
  std::string output;
  int status = runCapture(binDir() + "/qxtest_lifecycle_probe " + lib + " 2>&1", output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(output.find("FAIL "), std::string::npos) << output;  // a failed step's line
  EXPECT_NE(output.find("ok   detach at 0 returns E_FAIL"), std::string::npos) << output;
  if (WEXITSTATUS(status) == 3) {
    // GNU unique symbols (template statics of the C++ library) pin an
    // object in memory for good; only a build with -fno-gnu-unique unloads.
    std::string symbols;
    runCapture("readelf -sW " + lib + " 2>/dev/null | grep -c ' UNIQUE '", symbols);
    if (std::atoi(symbols.c_str()) > 0)
      GTEST_SKIP() << "libqxcore.so carries GNU unique symbols and cannot unload; build it with -fno-gnu-unique";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

TEST(CoreLifecycle, ExtraAttachInTheRunningProcessIsCountedOnly) {
  // The library is attached since it was loaded: one more attach only
  // counts, and its matching detach leaves the library running.
  ASSERT_EQ(QXCoreProcessAttach(), QX_S_OK);
  ASSERT_EQ(QXCoreProcessDetach(), QX_S_OK);
  void* p = nullptr;
  ASSERT_EQ(QXMalloc(16, &p), QX_S_OK);
  QXFree(p);
}

TEST(CoreLifecycle, CreatedCodePassesTheSuccessTest) {
  EXPECT_TRUE(QX_SUCCEEDED(QX_S_CREATED));
  EXPECT_FALSE(QX_FAILED(QX_S_CREATED));
  EXPECT_TRUE(QX_FAILED(QX_E_FAIL));
}
