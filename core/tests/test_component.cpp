// Component creation end to end with the test plug-in: registration,
// ProgID resolution, the class-object cache, flushing and reloading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin/testplugin.h"
#include "registry_helpers/regtest.h"
#include "qxtest_text.h"

using qxtestplugin::IQXTestPluginInfo;
using qxtestplugin::kBrokenClsid;
using qxtestplugin::kClsid;
using qxtestplugin::kIidInfo;

namespace {

using qxtest::binDir;

using qxtest::wide;

class ComponentTest : public regtest::StoreDir {
 protected:
  void SetUp() override {
    regtest::StoreDir::SetUp();
    if (!qxtest::hasEnv("QX_TEST_BIN_DIR")) GTEST_SKIP() << "QX_TEST_BIN_DIR is not set";
    char resolved[4096];
    ASSERT_NE(realpath((binDir() + "/libqxtest_plugin.so").c_str(), resolved), nullptr);
    m_plugin = resolved;
    m_log = m_dir + "/loads";
    setenv(qxtestplugin::kLoadLogEnv, m_log.c_str(), 1);
    ASSERT_FALSE(pluginLoaded());
  }
  void TearDown() override {
    // Twice: the second lets go of libraries kept for live objects.
    QXComFlushFactoryCache();
    QXComFlushFactoryCache();
    unsetenv(qxtestplugin::kLoadLogEnv);
    regtest::StoreDir::TearDown();
  }

  bool pluginLoaded() const {
    void* h = dlopen(m_plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  // Loads of the plug-in in this test so far.
  int loads() const {
    struct stat st;
    return stat(m_log.c_str(), &st) == 0 ? int(st.st_size / 2) : 0;
  }
  // Registers through the plug-in's own entry point, then lets it go again.
  void registerPlugin() {
    void* h = dlopen(m_plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), QX_S_OK);
    dlclose(h);
    ASSERT_FALSE(pluginLoaded());
  }
  int regsvr(const std::string& args) {
    std::string cmd = std::string(QX_TEST_INSTALL_DIR) + "/qxregsvr " + args + " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static QXRESULT setDefault(const std::u16string& key, const std::u16string& value) {
    return setStr(QX_HKEY_CLASSES_64, key, u"", value);
  }
  static std::u16string clsidKey(const char16_t* clsidText) {
    return std::u16string(u"CLSID\\") + clsidText;
  }
  static IQXTestPluginInfo* createByProgId(const char16_t* progId) {
    void* out = nullptr;
    EXPECT_EQ(QXComCreateObjectByProgID(progId, nullptr, kIidInfo, &out), QX_S_OK);
    return static_cast<IQXTestPluginInfo*>(out);
  }

  std::string m_plugin, m_log;
};

}  // namespace

TEST_F(ComponentTest, WholeRoadThroughTheRegistrationTool) {
  ASSERT_EQ(regsvr("'" + m_plugin + "'"), 0);
  EXPECT_FALSE(pluginLoaded());
  std::u16string path;
  ASSERT_EQ(getStr(QX_HKEY_CLASSES_64, clsidKey(qxtestplugin::kClsidText) + u"\\InprocServer32", u"", &path),
            QX_S_OK);
  EXPECT_EQ(path, wide(m_plugin));
  std::u16string clsid;
  ASSERT_EQ(getStr(QX_HKEY_CLASSES_64, std::u16string(qxtestplugin::kProgId) + u"\\CLSID", u"", &clsid), QX_S_OK);
  EXPECT_EQ(clsid, qxtestplugin::kClsidText);
  const int before = loads();

  // Created by ProgID: one load, one DllGetClassObject.
  IQXTestPluginInfo* a = createByProgId(qxtestplugin::kProgId);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(loads(), before + 1);
  EXPECT_EQ(a->LoadNumber(), before + 1);
  EXPECT_EQ(a->GetClassObjectCalls(), 1);
  // Cached: the same load serves the next creation, without asking the
  // library for its class object again.
  IQXTestPluginInfo* b = createByProgId(qxtestplugin::kProgId);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->LoadNumber(), before + 1);
  EXPECT_EQ(b->GetClassObjectCalls(), 1);
  EXPECT_EQ(loads(), before + 1);
  a->Release();
  b->Release();

  // Flushed: the library is really unloaded, and the next creation loads it
  // again.
  EXPECT_EQ(QXComFlushFactoryCache(), QX_S_OK);
  EXPECT_FALSE(pluginLoaded());
  IQXTestPluginInfo* c = createByProgId(qxtestplugin::kVersionIndependentProgId);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(loads(), before + 2);
  EXPECT_EQ(c->LoadNumber(), before + 2);
  EXPECT_EQ(c->GetClassObjectCalls(), 1);  // its statics started afresh
  c->Release();
  EXPECT_EQ(QXComFlushFactoryCache(), QX_S_OK);
  EXPECT_FALSE(pluginLoaded());

  ASSERT_EQ(regsvr("-u '" + m_plugin + "'"), 0);
  EXPECT_TRUE(subKeys(QX_HKEY_CLASSES_64, u"CLSID").empty());
  void* out = reinterpret_cast<void*>(0x99);
  EXPECT_EQ(QXComCreateObjectByProgID(qxtestplugin::kProgId, nullptr, kIidInfo, &out), QX_REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x99));
}

TEST_F(ComponentTest, RegistrationToolReportsFailures) {
  EXPECT_EQ(regsvr(""), 1);
  EXPECT_EQ(regsvr("-x '" + m_plugin + "'"), 1);
  EXPECT_EQ(regsvr("'" + m_dir + "/nothing.so'"), 2);
  // A library without the entry point.
  EXPECT_EQ(regsvr("'" + std::string(QX_TEST_INSTALL_DIR) + "/libqxcore.so'"), 3);
}

TEST_F(ComponentTest, CachedClassObjectIsServedWithoutTheRegistry) {
  registerPlugin();
  void* first = nullptr;
  ASSERT_EQ(QXComGetClassObject(kClsid, IID_IQXClassFactory, &first), QX_S_OK);
  ASSERT_NE(first, nullptr);
  const int after = loads();
  static_cast<IQXUnknown*>(first)->Release();

  // The registration is gone; the cache still answers, for any interface
  // the cached object has.
  ASSERT_EQ(QXRegistryDeleteKey(QX_HKEY_CLASSES_64, clsidKey(qxtestplugin::kClsidText).c_str()), QX_S_OK);
  void* again = nullptr;
  ASSERT_EQ(QXComGetClassObject(kClsid, IID_IQXClassFactory, &again), QX_S_OK);
  EXPECT_EQ(again, first);
  void* info = nullptr;
  ASSERT_EQ(QXComGetClassObject(kClsid, kIidInfo, &info), QX_S_OK);
  EXPECT_EQ(static_cast<IQXTestPluginInfo*>(info)->GetClassObjectCalls(), 1);
  EXPECT_EQ(loads(), after);
  // The flat thunks reach the same slots.
  IQXUnknown* unk = static_cast<IQXUnknown*>(again);
  uint32_t n = IQXUnknown_AddRef(unk);
  EXPECT_EQ(IQXUnknown_Release(unk), n - 1);
  void* viaThunk = nullptr;
  EXPECT_EQ(IQXUnknown_QueryInterface(unk, kIidInfo, &viaThunk), QX_S_OK);
  EXPECT_EQ(viaThunk, info);
  IQXUnknown_Release(static_cast<IQXUnknown*>(viaThunk));
  static_cast<IQXUnknown*>(info)->Release();
  unk->Release();

  // An interface the class object lacks: its own failure, out null.
  static const QXIID kOther = {0x1234, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* none = reinterpret_cast<void*>(0x55);
  EXPECT_EQ(QXComGetClassObject(kClsid, kOther, &none), QX_E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // After the flush the registry is read again, and it names nothing now.
  ASSERT_EQ(QXComFlushFactoryCache(), QX_S_OK);
  EXPECT_FALSE(pluginLoaded());
  none = reinterpret_cast<void*>(0x55);
  EXPECT_EQ(QXComGetClassObject(kClsid, IID_IQXClassFactory, &none), QX_REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(loads(), after);
}

TEST_F(ComponentTest, FlushKeepsALibraryWithLiveObjectsLoaded) {
  registerPlugin();
  IQXTestPluginInfo* held = createByProgId(qxtestplugin::kProgId);
  ASSERT_NE(held, nullptr);
  const int load = held->LoadNumber();
  ASSERT_EQ(QXComFlushFactoryCache(), QX_S_OK);
  // Its code stays mapped under the live object.
  ASSERT_TRUE(pluginLoaded());
  EXPECT_EQ(held->LockCount(), 1);

  // Created again meanwhile: the same load, newly cached.
  IQXTestPluginInfo* second = createByProgId(qxtestplugin::kProgId);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->LoadNumber(), load);
  EXPECT_EQ(second->GetClassObjectCalls(), 2);
  second->Release();
  held->Release();
  ASSERT_EQ(QXComFlushFactoryCache(), QX_S_OK);
  EXPECT_FALSE(pluginLoaded());

  // A server lock counts like an object.
  void* factory = nullptr;
  ASSERT_EQ(QXComGetClassObject(kClsid, IID_IQXClassFactory, &factory), QX_S_OK);
  auto* cf = static_cast<IQXClassFactory*>(factory);
  ASSERT_EQ(cf->LockServer(1), QX_S_OK);
  cf->Release();
  ASSERT_EQ(QXComFlushFactoryCache(), QX_S_OK);
  ASSERT_TRUE(pluginLoaded());
  ASSERT_EQ(cf->LockServer(0), QX_S_OK);
  ASSERT_EQ(QXComFlushFactoryCache(), QX_S_OK);
  EXPECT_FALSE(pluginLoaded());
}

TEST_F(ComponentTest, ProgIdResolution) {
  registerPlugin();
  ASSERT_EQ(setDefault(u"QxTest.OnlyCurVer\\CurVer", qxtestplugin::kProgId), QX_S_OK);
  ASSERT_EQ(setDefault(u"QxTest.Garbled\\CLSID", u"not a class id at all"), QX_S_OK);
  ASSERT_EQ(setDefault(u"QxTest.TooLong\\CLSID", std::u16string(qxtestplugin::kClsidText) + u"-and-more"),
            QX_S_OK);
  ASSERT_EQ(setDefault(u"QxTest.NoBraces\\CLSID", std::u16string(qxtestplugin::kClsidText).substr(1, 36)),
            QX_S_OK);
  const std::u16string longest(257, u'p'), tooLong(258, u'p');
  struct Case {
    std::u16string progId;
    QXRESULT expected;
  } cases[] = {
      {qxtestplugin::kProgId, QX_S_OK},
      {qxtestplugin::kVersionIndependentProgId, QX_S_OK},  // has a CLSID key of its own
      {u"qxtest.plugin.1", QX_S_OK},                       // keys compare without case
      {u"QxTest.NoBraces", QX_S_OK},
      {u"QxTest.OnlyCurVer", QX_REGDB_E_CLASSNOTREG},      // CurVer is not followed
      {u"QxTest.Missing", QX_REGDB_E_CLASSNOTREG},
      {u"", QX_REGDB_E_CLASSNOTREG},
      {u"QxTest.Garbled", QX_E_INVALIDARG},
      {u"QxTest.TooLong", QX_E_FAIL},  // the registry's own answer: too long for 78 bytes
      {longest, QX_REGDB_E_CLASSNOTREG},
      {tooLong, QX_E_INVALIDARG},
  };
  for (const auto& c : cases) {
    const std::string name = regtest::narrow(c.progId.substr(0, 40));
    QXCLSID clsid;
    memset(&clsid, 0xA5, sizeof clsid);
    EXPECT_EQ(QXComClassIDFromProgID(c.progId.c_str(), &clsid), c.expected) << name;
    if (c.expected == QX_S_OK) {
      EXPECT_EQ(QXComIsEqualGUID(clsid, kClsid), QX_TRUE16) << name;
    } else {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(&clsid)[0], 0xA5) << name;
    }
    void* out = reinterpret_cast<void*>(0x42);
    QXRESULT hr = QXComCreateObjectByProgID(c.progId.c_str(), nullptr, kIidInfo, &out);
    EXPECT_EQ(hr, c.expected) << name;
    if (QX_SUCCEEDED(hr))
      static_cast<IQXUnknown*>(out)->Release();
    else
      EXPECT_EQ(out, reinterpret_cast<void*>(0x42)) << name;
  }
}

TEST_F(ComponentTest, UnusableRegistrationsAreRefused) {
  const std::u16string broken = clsidKey(qxtestplugin::kBrokenClsidText) + u"\\InprocServer32";
  struct Case {
    const char* what;
    std::u16string path;
    QXRESULT expected;
  } cases[] = {
      // Relative paths would be looked up through the search path or the
      // current directory.
      {"bare .so", u"libqxtest_plugin.so", QX_REGDB_E_CLASSNOTREG},
      {"bare .dll", u"qxtest_plugin.dll", QX_REGDB_E_CLASSNOTREG},
      {"relative", wide("./" + m_plugin.substr(m_plugin.rfind('/') + 1)), QX_REGDB_E_CLASSNOTREG},
      {"empty", u"", QX_REGDB_E_CLASSNOTREG},
      {"missing file", wide(m_dir + "/libgone.so"), QX_E_FILE_NOT_FOUND},
      {"no DllGetClassObject", wide(std::string(QX_TEST_INSTALL_DIR) + "/libqxcore.so"), QX_E_FAIL},
      // The plug-in's own failure comes back as it is.
      {"class object fails", wide(m_plugin), QX_E_OUTOFMEMORY},
  };
  ASSERT_EQ(chdir(binDir().c_str()), 0);  // where the relative names would be found
  for (const auto& c : cases) {
    ASSERT_EQ(setDefault(broken, c.path), QX_S_OK);
    void* out = reinterpret_cast<void*>(0x42);
    EXPECT_EQ(QXComGetClassObject(kBrokenClsid, IID_IQXClassFactory, &out), c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    out = reinterpret_cast<void*>(0x42);
    EXPECT_EQ(QXComCreateObject(kBrokenClsid, nullptr, kIidInfo, &out), c.expected) << c.what;
    EXPECT_EQ(out, reinterpret_cast<void*>(0x42)) << c.what;
    // Nothing cached, nothing left loaded.
    EXPECT_FALSE(pluginLoaded()) << c.what;
  }
  // A value that is no string names no library.
  QXDWORD number = 7;
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CLASSES_64, broken.c_str(), u"", QX_REG_TYPE_DWORD, &number, 4), QX_S_OK);
  void* out = nullptr;
  EXPECT_EQ(QXComGetClassObject(kBrokenClsid, IID_IQXClassFactory, &out), QX_REGDB_E_CLASSNOTREG);
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
}

TEST_F(ComponentTest, CreateInstanceAnswersForItself) {
  registerPlugin();
  IQXTestPluginInfo* outer = createByProgId(qxtestplugin::kProgId);
  ASSERT_NE(outer, nullptr);
  void* out = reinterpret_cast<void*>(0x42);
  EXPECT_EQ(QXComCreateObject(kClsid, outer, IID_IQXUnknown, &out), QX_CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  static const QXIID kOther = {0x1234, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(QXComCreateObject(kClsid, nullptr, kOther, &out), QX_E_NOINTERFACE);
  EXPECT_EQ(outer->LockCount(), 2);  // the object and the cache's class object: nothing leaked
  outer->Release();
}

TEST_F(ComponentTest, RacingFirstRequestsLoadOnce) {
  registerPlugin();
  const int before = loads();
  constexpr int kThreads = 8;
  std::vector<void*> got(kThreads, nullptr);
  std::vector<QXRESULT> results(kThreads, QX_E_FAIL);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      results[i] = QXComGetClassObject(kClsid, kIidInfo, &got[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(results[i], QX_S_OK);
    EXPECT_EQ(got[i], got[0]);
  }
  EXPECT_EQ(loads(), before + 1);
  EXPECT_EQ(static_cast<IQXTestPluginInfo*>(got[0])->GetClassObjectCalls(), 1);
  for (void* p : got) static_cast<IQXUnknown*>(p)->Release();
}

TEST_F(ComponentTest, ProcessExitWithCachedClassObjectsIsClean) {
  // A fresh process (inheriting this test's store) that exits with the
  // plug-in's class object still in the cache.
  std::string cmd = binDir() + "/qxtest_component_exit '" + m_plugin + "'";
  int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
