// Loading libraries by path and by bare name, symbols, unloading, and the
// module gate in front of the library and component calls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qxcore/qxmodule.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "plugin/testplugin.h"
#include "registry_helpers/regtest.h"
#include "qxtest_text.h"

namespace {

using qxtest::binDir;

std::string pluginPath() { return binDir() + "/libqxtest_plugin.so"; }

using qxtest::wide;

bool isLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// In a store of its own: the gate test reaches the registry.
class LibraryTest : public regtest::StoreDir {
 protected:
  void SetUp() override {
    regtest::StoreDir::SetUp();
    if (!qxtest::hasEnv("QX_TEST_BIN_DIR")) GTEST_SKIP() << "QX_TEST_BIN_DIR is not set";
    ASSERT_FALSE(isLoaded(pluginPath()));
  }
};

}  // namespace

TEST_F(LibraryTest, OpenFailuresGiveTheMappedErrorAndNoHandle) {
  std::string notLib = "/tmp/qxlib_notlib_" + std::to_string(getpid()) + ".so";
  { std::ofstream(notLib) << "this is no shared object\n"; }
  struct Case {
    std::u16string path;
    QXRESULT expected;
  } cases[] = {
      {wide("/nonexistent_dir_qx/libnothing_" + std::to_string(getpid()) + ".so"), QX_E_FILE_NOT_FOUND},
      {wide(binDir() + "/libqxtest_missing_" + std::to_string(getpid()) + ".so"), QX_E_FILE_NOT_FOUND},
      {wide("qxtest_missing_" + std::to_string(getpid()) + ".dll"), QX_E_FILE_NOT_FOUND},
      {wide(notLib), QX_E_FAIL},
  };
  for (const auto& c : cases) {
    QXHandle h = 1234;
    EXPECT_EQ(QXLibOpen(c.path.c_str(), &h), c.expected) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(h, QX_INVALID_HANDLE);
  }
  unlink(notLib.c_str());
}

TEST_F(LibraryTest, BareDllNameResolvesInTheInstallFolder) {
  QXHandle h = QX_INVALID_HANDLE;
  // The install folder holds deliverables only: the core itself stands for
  // a library found there by its Windows name.
  ASSERT_EQ(QXLibOpen(u"qxcore.dll", &h), QX_S_OK);
  const std::string core = std::string(QX_TEST_INSTALL_DIR) + "/libqxcore.so";
  void* same = dlopen(core.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(h), same);
  dlclose(same);
  EXPECT_EQ(QXLibClose(h), QX_S_OK);
  // A test plug-in is no deliverable: its bare name is not found there.
  EXPECT_EQ(QXLibOpen(u"qxtest_plugin.dll", &h), QX_E_FILE_NOT_FOUND);

  // Not in the install folder: the system's search.
  ASSERT_EQ(QXLibOpen(u"libm.so.6", &h), QX_S_OK);
  void* sym = nullptr;
  EXPECT_EQ(QXLibGetSymbol(h, u"cos", &sym), QX_S_OK);
  EXPECT_NE(sym, nullptr);
  EXPECT_EQ(QXLibClose(h), QX_S_OK);
}

TEST_F(LibraryTest, SymbolsAreFoundOnlyWhenExported) {
  QXHandle h = QX_INVALID_HANDLE;
  ASSERT_EQ(QXLibOpen(wide(pluginPath()).c_str(), &h), QX_S_OK);
  void* sym = nullptr;
  EXPECT_EQ(QXLibGetSymbol(h, u"DllGetClassObject", &sym), QX_S_OK);
  EXPECT_EQ(sym, dlsym(reinterpret_cast<void*>(h), "DllGetClassObject"));
  EXPECT_NE(sym, nullptr);
  // Missing, and present in the library but not exported.
  for (const char16_t* name : {u"NoSuchEntryPoint", u"QXComGetClassObject", u"onLoad", u""}) {
    sym = reinterpret_cast<void*>(1);
    EXPECT_EQ(QXLibGetSymbol(h, name, &sym), QX_E_FAIL);
    EXPECT_EQ(sym, nullptr);
  }
  EXPECT_EQ(QXLibClose(h), QX_S_OK);
  EXPECT_FALSE(isLoaded(pluginPath()));
  EXPECT_EQ(QXLibClose(QX_INVALID_HANDLE), QX_E_HANDLE);
  sym = reinterpret_cast<void*>(1);
  EXPECT_EQ(QXLibGetSymbol(QX_INVALID_HANDLE, u"x", &sym), QX_E_HANDLE);
  EXPECT_EQ(sym, nullptr);
}

TEST_F(LibraryTest, ModuleGateRefusesUnknownIdentitiesWithoutTouchingAnything) {
  static char identity;
  QXModuleCallback id = &identity;
  const std::u16string path = wide(pluginPath());

  QXHandle h = 4242;
  EXPECT_EQ(QXModuleLibOpen(id, path.c_str(), &h), QX_E_MODULE_NOT_INITIALIZED);
  EXPECT_EQ(h, 4242);
  EXPECT_FALSE(isLoaded(pluginPath()));
  void* out = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(QXModuleComGetClassObject(id, qxtestplugin::kClsid, IID_IQXClassFactory, &out),
            QX_E_MODULE_NOT_INITIALIZED);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x77));
  EXPECT_EQ(QXModuleComCreateObject(id, qxtestplugin::kClsid, nullptr, IID_IQXUnknown, &out),
            QX_E_MODULE_NOT_INITIALIZED);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x77));

  ASSERT_EQ(QXModuleSetInitialized(id, QX_TRUE16), QX_S_OK);
  ASSERT_EQ(QXModuleLibOpen(id, path.c_str(), &h), QX_S_OK);
  EXPECT_TRUE(isLoaded(pluginPath()));
  // The class is not registered in this process's store.
  EXPECT_EQ(QXModuleComGetClassObject(id, qxtestplugin::kBrokenClsid, IID_IQXClassFactory, &out),
            QX_REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);

  // Once it has left the set, it cannot even close what it opened.
  ASSERT_EQ(QXModuleSetInitialized(id, QX_FALSE16), QX_S_OK);
  EXPECT_EQ(QXModuleLibClose(id, h), QX_E_MODULE_NOT_INITIALIZED);
  EXPECT_TRUE(isLoaded(pluginPath()));
  ASSERT_EQ(QXModuleSetInitialized(id, QX_TRUE16), QX_S_OK);
  EXPECT_EQ(QXModuleLibClose(id, h), QX_S_OK);
  EXPECT_FALSE(isLoaded(pluginPath()));
  QXModuleSetInitialized(id, QX_FALSE16);
}

TEST_F(LibraryTest, FindLoadedLoadsNothing) {
  QXHandle h = 1234;
  // Not in the process: not found, and still not loaded afterwards.
  EXPECT_EQ(QXLibFindLoaded(u"qxtest_plugin.dll", &h), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  EXPECT_FALSE(isLoaded(pluginPath()));
  EXPECT_EQ(QXLibFindLoaded(u"/abs/libx.so", &h), QX_E_INVALIDARG);

  QXHandle loaded = QX_INVALID_HANDLE;
  ASSERT_EQ(QXLibOpen(wide(pluginPath()).c_str(), &loaded), QX_S_OK);
  for (const char16_t* name : {u"qxtest_plugin.dll", u"QXTEST_PLUGIN.DLL", u"libqxtest_plugin.so"}) {
    ASSERT_EQ(QXLibFindLoaded(name, &h), QX_S_OK);
    EXPECT_EQ(h, loaded);
    EXPECT_EQ(QXLibClose(h), QX_S_OK);
  }
  // The lookup's reference is its own: the library stays while the first
  // handle is open and goes with it.
  EXPECT_TRUE(isLoaded(pluginPath()));
  EXPECT_EQ(QXLibClose(loaded), QX_S_OK);
  EXPECT_FALSE(isLoaded(pluginPath()));
}
