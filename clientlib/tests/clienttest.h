// Shared pieces of the support library's tests: temporary folders, a
// registry store of the test's own, child runs of this binary, files.
#ifndef QLCLIENT_TESTS_CLIENTTEST_H
#define QLCLIENT_TESTS_CLIENTTEST_H

#include <gtest/gtest.h>

#include <qxcore/qxregistry.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qxtest_child.h"
#include "qxtest_files.h"
#include "qxtest_text.h"

namespace qltest {

using qxtest::wide;
using qxtest::narrow;
using qxtest::readFile;
using qxtest::writeFile;

struct TempDir {
  std::string path;
  TempDir() {
    std::string name = "/tmp/qlclient_test_XXXXXX";
    if (mkdtemp(name.data())) path = name;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline void setString(ENUM_QX_HKEY root, const std::u16string& key, const std::u16string& name,
                      const std::u16string& value) {
  ASSERT_EQ(QXRegistrySetValue(root, key.c_str(), name.c_str(), QX_REG_TYPE_STRING, value.c_str(),
                               static_cast<QXDWORD>((value.size() + 1) * 2)),
            S_OK);
}

// The string value, or "<missing>".
inline std::string getString(ENUM_QX_HKEY root, const std::u16string& key, const std::u16string& name) {
  char16_t buffer[1024] = {};
  QXDWORD size = sizeof buffer - 2;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  if (QX_FAILED(QXRegistryGetValue(root, key.c_str(), name.c_str(), &type, buffer, &size))) return "<missing>";
  return narrow(buffer);
}

// A fresh registry store for the test (QX_REGISTRY_DIR) in a folder that
// also holds the test's files.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path.empty());
    m_hadOld = qxtest::hasEnv("QX_REGISTRY_DIR");
    m_old = qxtest::env("QX_REGISTRY_DIR");
    setenv("QX_REGISTRY_DIR", storeDir().c_str(), 1);
  }
  void TearDown() override {
    if (m_hadOld) {
      setenv("QX_REGISTRY_DIR", m_old.c_str(), 1);
    } else {
      unsetenv("QX_REGISTRY_DIR");
    }
  }
  std::string storeDir() const { return m_dir.path + "/reg"; }
  const std::string& dir() const { return m_dir.path; }

  TempDir m_dir;
  std::string m_old;
  bool m_hadOld = false;
};

// Runs one DISABLED_ test of this binary in a child with the store and
// the folder given, plus more environment.
inline qxtest::ChildRun runChild(const std::string& test, const std::string& store, const std::string& dir,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLTEST_CHILD=1", "QX_REGISTRY_DIR=" + store,
                                  "QLTEST_DIR=" + dir};
  add.insert(add.end(), more.begin(), more.end());
  return qxtest::runSelf(test, add, {"QX_REGISTRY_DIR=", "QLTEST_"});
}

// In a child: the folder its parent gave, or skip when run on its own.
inline std::string childDir() { return qxtest::env("QLTEST_DIR"); }

using qxtest::env;

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at + (end < text.size() ? 1 : 0)));
    at = end + 1;
  }
  return lines;
}

}  // namespace qltest

#endif  // QLCLIENT_TESTS_CLIENTTEST_H
