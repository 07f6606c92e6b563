// A test with a registry store of its own: QX_REGISTRY_DIR names a fresh
// folder while it runs, and the test registers plug-ins of the build there.
#ifndef QX_TESTS_PLUGIN_REGISTRY_H
#define QX_TESTS_PLUGIN_REGISTRY_H

#include <gtest/gtest.h>

#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qxtest_text.h"

class PluginRegistryTest : public ::testing::Test {
 protected:
  // From SetUp: the plug-in library of the build folder and a fresh store.
  // Skips when the build folder is unknown; callers return when
  // IsSkipped() or HasFatalFailure().
  void openRegistry(const std::string& library) {
    if (!qxtest::hasEnv("QX_TEST_BIN_DIR")) GTEST_SKIP() << "QX_TEST_BIN_DIR is not set";
    openRegistryFor(qxtest::env("QX_TEST_BIN_DIR") + "/" + library);
  }

  // The plug-in library at `path` (which must exist) and a fresh store.
  void openRegistryFor(const std::string& path) {
    m_library = path;
    struct stat st;
    ASSERT_EQ(stat(m_library.c_str(), &st), 0) << m_library;
    char dir[] = "/tmp/qx_plugin_reg_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    m_hadOld = qxtest::hasEnv("QX_REGISTRY_DIR");
    m_old = qxtest::env("QX_REGISTRY_DIR");
    setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
  }

  void TearDown() override {
    if (m_dir.empty()) return;
    // The core caches class objects until it is told to let go.
    EXPECT_EQ(QXComFlushFactoryCache(), S_OK);
    if (m_hadOld) {
      setenv("QX_REGISTRY_DIR", m_old.c_str(), 1);
    } else {
      unsetenv("QX_REGISTRY_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  static std::u16string guidText(const QXCLSID& clsid) {
    char16_t out[40];
    QXComStringFromGUID(clsid, out, 40);
    return out;
  }
  static void setDefault(const std::u16string& key, const std::u16string& value) {
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", QX_REG_TYPE_STRING, value.c_str(),
                                 static_cast<QXDWORD>((value.size() + 1) * 2)),
              S_OK);
  }
  // The class is served by the test's plug-in library.
  void registerServer(const QXCLSID& clsid) {
    setDefault(u"CLSID\\" + guidText(clsid) + u"\\InprocServer32", std::u16string(m_library.begin(), m_library.end()));
  }
  static void registerProgId(const std::u16string& progId, const QXCLSID& clsid) {
    setDefault(progId + u"\\CLSID", guidText(clsid));
  }

  std::string m_library;
  std::string m_dir;
  std::string m_old;
  bool m_hadOld = false;
};

#endif  // QX_TESTS_PLUGIN_REGISTRY_H
