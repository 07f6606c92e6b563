// Shared pieces of the router's tests. The router keeps its state per
// process (configuration read once, trace settings read once), so most
// cases run in a child copy of this binary with a registry store and a
// folder of their own: ROUTER_TEST(Name) { ... } defines the child's body
// and the parent test that starts it.
#ifndef QLROUTER_TESTS_ROUTERTEST_H
#define QLROUTER_TESTS_ROUTERTEST_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <qlrouter/qlrouter.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxsystem.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qxtest_child.h"
#include "qxtest_files.h"
#include "qxtest_text.h"

namespace qlrtest {

using qxtest::wide;
using qxtest::narrow;

using qxtest::env;

inline bool inChild() { return !env("QLRTEST_CHILD").empty(); }
inline std::string childDir() { return env("QLRTEST_DIR"); }

const std::u16string kRouterKey = u"SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings";
const std::u16string kRequesterKey = u"SOFTWARE\\Quillet Software\\Zelkard Requester\\Version 11\\Settings";
const std::u16string kDiagKey = u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Diagnostics";
const std::u16string kEventLogKey = u"SOFTWARE\\Quillet Software\\Event Log\\Version 11\\Settings";

inline void setString(const std::u16string& key, const std::u16string& name, const std::string& value) {
  const std::u16string w = wide(value);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key.c_str(), name.c_str(), QX_REG_TYPE_STRING, w.c_str(),
                               static_cast<QXDWORD>((w.size() + 1) * 2)),
            S_OK);
}

inline void setDword(const std::u16string& key, const std::u16string& name, uint32_t value) {
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key.c_str(), name.c_str(), QX_REG_TYPE_DWORD, &value, 4), S_OK);
}

// The string value, or "<missing>".
inline std::string getString(const std::u16string& key, const std::u16string& name) {
  char16_t buffer[512] = {};
  QXDWORD size = sizeof buffer - 2;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, key.c_str(), name.c_str(), &type, buffer, &size)))
    return "<missing>";
  return narrow(buffer);
}

inline bool valueExists(const std::u16string& key, const std::u16string& name) {
  return QX_SUCCEEDED(QXRegistryGetValue(QX_HKEY_CONFIG_64, key.c_str(), name.c_str(), nullptr, nullptr, nullptr));
}

using qxtest::readFile;

// The child's store: the client bundle of the build registered, the event
// log in the child's folder, and with `traceLevel` the trace file there.
inline void prepareStore(const std::string& traceLevel = "", uint32_t traceBuffer = 32) {
  void* library = dlopen(QLRTEST_CLIENTMSGS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<int32_t (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), 0);
  dlclose(library);
  setString(kEventLogKey, u"EventLogDirectory", childDir() + "/log");
  if (!traceLevel.empty()) {
    setString(kDiagKey, u"Trace Level", traceLevel);
    setString(kDiagKey, u"Trace Modules", "all");
    setString(kDiagKey, u"Trace File", childDir() + "/COMM.TRC");
    setString(kDiagKey, u"Trace Buffer Length", std::to_string(traceBuffer));
  }
}

// The core keeps class objects (and their library) until told to let go.
inline void flushFactories() { EXPECT_EQ(QXComFlushFactoryCache(), S_OK); }

inline std::string traceText() { return readFile(childDir() + "/COMM.TRC"); }

// The character columns of the trace's dumps, one after the other, so that
// a text split over two rows of a dump is found whole.
inline std::string dumpedText(const std::string& trace) {
  std::string out;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    const size_t bar = line.find(" | ");
    if (!line.empty() && line[0] == '\t' && bar != std::string::npos) {
      std::string chars = line.substr(bar + 3);
      if (!chars.empty() && chars.back() == '\r') chars.pop_back();
      out += chars;
    }
    at = end + 1;
  }
  return out;
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string name = "/tmp/qlrouter_test_XXXXXX";
    if (mkdtemp(name.data())) path = name;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The child's named objects and pipes live in a namespace and a run folder
// of its own, so that engines of children running side by side never meet.
inline std::string childNamespace(const std::string& dir) {
  std::string ns = "qlrt";
  for (char c : std::filesystem::path(dir).filename().string())
    if (std::isalnum(static_cast<unsigned char>(c))) ns += c;
  return ns;
}

inline qxtest::ChildRun runRouterChildIn(const std::string& test, const std::string& dir) {
  const std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLRTEST_CHILD=1",
                                        "QX_REGISTRY_DIR=" + dir + "/reg", "QLRTEST_DIR=" + dir,
                                        "QX_IPC_NAMESPACE=" + childNamespace(dir), "QX_RUN_DIR=" + dir + "/run"};
  return qxtest::runSelf(test, add, {"QX_REGISTRY_DIR=", "QLRTEST_", "QX_IPC_NAMESPACE=", "QX_RUN_DIR="});
}

inline void runRouterChild(const std::string& test) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const qxtest::ChildRun run = runRouterChildIn(test, dir.path);
  EXPECT_TRUE(run.passedOne()) << run.output;
}

// An open through ZLKCALL with the owner name "owner12".
inline ZLK_STATUS narrowOpen(uint8_t* pos, const std::string& path) {
  std::string key = path;
  key.push_back('\0');
  char owner[8] = "owner12";
  uint16_t length = sizeof owner;
  return ZLKCALL(0, pos, owner, &length, key.data(), static_cast<uint8_t>(key.size()), 0);
}

// Waits (bounded) until the condition holds.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qlrtest

#define ROUTER_TEST(Name)                                                         \
  void RouterBody_##Name();                                                       \
  TEST(RouterChild, DISABLED_##Name) {                                            \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of Router." #Name;  \
    RouterBody_##Name();                                                          \
    qlrtest::flushFactories();                                                    \
  }                                                                               \
  TEST(Router, Name) { qlrtest::runRouterChild("RouterChild.DISABLED_" #Name); } \
  void RouterBody_##Name()

// A case that reads the trace: only in a build with the trace calls.
#define ROUTER_TRACE_TEST(Name)                                                   \
  void RouterBody_##Name();                                                       \
  TEST(RouterChild, DISABLED_##Name) {                                            \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of Router." #Name;  \
    RouterBody_##Name();                                                          \
    qlrtest::flushFactories();                                                    \
  }                                                                               \
  TEST(Router, Name) {                                                            \
    if (!QX_TRACE_CALLS) GTEST_SKIP() << "built without trace calls";             \
    qlrtest::runRouterChild("RouterChild.DISABLED_" #Name);                       \
  }                                                                               \
  void RouterBody_##Name()

#endif  // QLROUTER_TESTS_ROUTERTEST_H
