// The plug-in's entry points, class table, registration and aggregation.
#include <dlfcn.h>

#include <map>
#include <set>

#include "proxytest.h"
#include "qxtest_exports.h"
#include "qxtest_registry.h"

namespace {

using GetClassObject = QXRESULT (*)(QXREFCLSID, QXREFIID, void**);

// Four proxies and four stubs, which the tests treat alike. The creator is left out: its ProgIDs
// give it more keys than the others, so the registration test adds its expected keys by itself.
const QXCLSID* const kRows[] = {&CLSID_CDBAuthProxy,         &CLSID_CDBRightsManagerProxy, &CLSID_CDBPolicyManagerProxy,
                                &CLSID_CDBEnumerationProxy,  &CLSID_CDBAuthStub,           &CLSID_CDBRightsManagerStub,
                                &CLSID_CDBPolicyManagerStub, &CLSID_CDBEnumerationStub};

// Reaches the plug-in only through dlopen and dlsym, so each test goes through the exported entry
// points as a host would. Every test gets a registry directory of its own, and what one test
// registers is not seen by the next.
class GlueTest : public PluginRegistryTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/qlcsi_glue_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    // Set before dlopen, so that the registry directory is already in place for any code the
    // library runs while it loads.
    setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
    m_handle = dlopen(QL_CSIPROXY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
    m_get = reinterpret_cast<GetClassObject>(dlsym(m_handle, "DllGetClassObject"));
    m_canUnload = reinterpret_cast<QXRESULT (*)()>(dlsym(m_handle, "DllCanUnloadNow"));
    ASSERT_NE(m_get, nullptr);
    ASSERT_NE(m_canUnload, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, where the handle may still be null. After
    // this line the pointers taken from dlsym are dead.
    if (m_handle != nullptr) dlclose(m_handle);
    unsetenv("QX_REGISTRY_DIR");
    PluginRegistryTest::TearDown();
  }
  // Hands the caller one reference, which the caller must release. It uses EXPECT because the
  // ASSERT macros cannot be used in a function that returns a value, so callers test the pointer
  // themselves.
  IQXClassFactory* factory(const QXCLSID& clsid) {
    void* out = nullptr;
    EXPECT_EQ(m_get(clsid, IID_IQXClassFactory, &out), S_OK);
    return static_cast<IQXClassFactory*>(out);
  }

  void* m_handle = nullptr;
  GetClassObject m_get = nullptr;
  QXRESULT (*m_canUnload)() = nullptr;
};

// A controlling object that counts its references.
class Outer : public IQXUnknown {
 public:
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    // Refuses every interface but counts the question, so a test can tell a query that reached the
    // outer object from one the inner object answered itself.
    ++queries;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Only counts down and never deletes, because the tests keep this object on the stack. The count
  // starts at 1 for the test's own reference.
  uint32_t Release() override { return --refs; }
  uint32_t refs = 1;
  int queries = 0;
};

// The size goes in and comes back in bytes. A value "ab" stored with its terminator comes back as
// 6 bytes, so 3 units are taken and the closing zero is dropped, leaving 2.
std::u16string readDefault(const std::u16string& key, QXRESULT* hr) {
  char16_t buffer[1024];
  QXDWORD size = sizeof buffer;
  ENUM_QX_REG_TYPE type;
  *hr = QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", &type, buffer, &size);
  // A marker of its own keeps a key without a default value apart from one whose default value is
  // an empty string; the registration test relies on the difference.
  if (QX_FAILED(*hr)) return u"<missing>";
  std::u16string out(buffer, size / 2);
  if (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

// Flattens a key and everything below it into one map from full path to default value. The
// starting key is always entered too, even when it has no value or does not exist.
void collect(const std::u16string& key, std::map<std::u16string, std::u16string>* out) {
  QXRESULT hr;
  (*out)[key] = readDefault(key, &hr);
  for (const auto& child : qxtest::subkeys(QX_HKEY_CLASSES_64, key)) collect(key + u"\\" + child, out);
}

}  // namespace

TEST_F(GlueTest, ExportsOnlyTheFiveEntryPoints) {
  const std::set<std::string> names = qxtest::exportedNames(QL_CSIPROXY_LIBRARY, "TDBWRVui");
  const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer", "QXDllRegisterServer"};
  // Comparing whole sets makes a surplus export fail as surely as a missing one.
  EXPECT_EQ(names, expected);
}

TEST_F(GlueTest, RegistrationWritesClassKeysAndTheCreatorsProgIds) {
  auto reg = reinterpret_cast<QXRESULT (*)(const QXWCHAR*)>(dlsym(m_handle, "QXDllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  // The path is only text to the registration: the test expects the same string back under every
  // InprocServer32 key.
  const std::u16string path = u"/opt/ql/libqlcsiproxy.so";
  ASSERT_EQ(reg(path.c_str()), S_OK);
  std::map<std::u16string, std::u16string> keys, expected;
  collect(u"CLSID", &keys);
  expected[u"CLSID"] = u"<missing>";
  for (const QXCLSID* row : kRows) {
    const std::u16string key = u"CLSID\\" + guidText(*row);
    // An empty string here means the default value exists and is empty; a key without one would
    // read as "<missing>" and fail the comparison.
    expected[key] = u"";
    expected[key + u"\\InprocServer32"] = path;
  }
  // Row 1, the creator, is the one class with ProgIDs.
  const std::u16string creator = u"CLSID\\" + guidText(CLSID_CDBCsiProxyCreator);
  expected[creator] = u"Quillet.DatabaseCSIProxyCreator.1";
  expected[creator + u"\\InprocServer32"] = path;
  expected[creator + u"\\ProgID"] = u"Quillet.DatabaseCSIProxyCreator.1";
  expected[creator + u"\\VersionIndependentProgID"] = u"Quillet.DatabaseCSIProxyCreator";
  // The CLSID key itself may carry no default value; compare the rows.
  keys.erase(u"CLSID");
  expected.erase(u"CLSID");
  EXPECT_EQ(keys, expected);
  std::map<std::u16string, std::u16string> progIds;
  // Both trees go into one map, since collect adds to what is there. The versioned name has only a
  // CLSID child, while the other also has CurVer, which points to the versioned name.
  collect(u"Quillet.DatabaseCSIProxyCreator.1", &progIds);
  collect(u"Quillet.DatabaseCSIProxyCreator", &progIds);
  const std::u16string clsid = guidText(CLSID_CDBCsiProxyCreator);
  const std::map<std::u16string, std::u16string> expectedProgIds = {
      {u"Quillet.DatabaseCSIProxyCreator.1", u"Quillet Database CSI Proxy Creator 1.0"},
      {u"Quillet.DatabaseCSIProxyCreator.1\\CLSID", clsid},
      {u"Quillet.DatabaseCSIProxyCreator", u"Quillet Database CSI Proxy Creator 1.0"},
      {u"Quillet.DatabaseCSIProxyCreator\\CLSID", clsid},
      {u"Quillet.DatabaseCSIProxyCreator\\CurVer", u"Quillet.DatabaseCSIProxyCreator.1"},
  };
  EXPECT_EQ(progIds, expectedProgIds);
  // Nothing beside: the class keys and the creator's two ProgIDs.
  EXPECT_EQ(qxtest::subkeys(QX_HKEY_CLASSES_64, u""),
            (std::vector<std::u16string>{u"CLSID", u"Quillet.DatabaseCSIProxyCreator",
                                         u"Quillet.DatabaseCSIProxyCreator.1"}));

  auto unreg = reinterpret_cast<QXRESULT (*)()>(dlsym(m_handle, "DllUnregisterServer"));
  ASSERT_EQ(unreg(), S_OK);
  keys.clear();
  collect(u"CLSID", &keys);
  // collect has entered the starting key whatever its state, so it must go before an empty map can
  // mean that no class key is left.
  keys.erase(u"CLSID");
  EXPECT_TRUE(keys.empty());
}

TEST_F(GlueTest, ClassObjectsPerRow) {
  const QXCLSID unknown = {0x9999AAAA, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // A non-null start value shows that the refusal writes null to the out pointer and does not
  // merely leave it alone.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(m_get(unknown, IID_IQXClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m_get(CLSID_CDBAuthProxy, IID_IQXClassFactory, nullptr), E_POINTER);
  for (const QXCLSID* row : kRows) {
    IQXClassFactory* a = factory(*row);
    IQXClassFactory* b = factory(*row);
    ASSERT_NE(a, nullptr);
    // Asking twice for one class gives the same pointer: class objects are shared. Each request
    // still counts, hence two releases.
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
  }
  EXPECT_EQ(m_canUnload(), S_OK);
}

TEST_F(GlueTest, UnloadFollowsLivingObjectsAndRefusals) {
  // Each row: an object keeps the plug-in loaded; an IID the class lacks
  // deletes the new one.
  for (const QXCLSID* row : kRows) {
    IQXClassFactory* f = factory(*row);
    ASSERT_NE(f, nullptr);
    void* out = reinterpret_cast<void*>(0x1);
    // The created object is not itself a class factory, so this query fails after the object has
    // been made.
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IQXClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    Outer outer;
    out = reinterpret_cast<void*>(0x1);
    // With an outer object the first interface asked for must be IID_IQXUnknown. Any other is
    // turned down with E_INVALIDARG, for proxies and stubs alike.
    EXPECT_EQ(f->CreateInstance(&outer, IID_IQcomStub, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IQXUnknown, &out), S_OK);
    // The factory goes first, so that the S_FALSE below can only come from the living object.
    f->Release();
    EXPECT_EQ(m_canUnload(), S_FALSE);
    static_cast<IQXUnknown*>(out)->Release();
    // This also covers the two refused creations above: had either left an object counted, the
    // answer would still be S_FALSE.
    EXPECT_EQ(m_canUnload(), S_OK);
  }
}

TEST_F(GlueTest, AggregatedProxyForwardsToTheOuterObject) {
  struct Row {
    const QXCLSID* clsid;
    const QXIID* iid;
  };
  for (Row row : {Row{&CLSID_CDBAuthProxy, &IID_IDBAuth}, Row{&CLSID_CDBRightsManagerProxy, &IID_IDBRightsManager},
                  Row{&CLSID_CDBPolicyManagerProxy, &IID_IDBPolicyManager},
                  Row{&CLSID_CDBEnumerationProxy, &IID_IDBEnumeration}}) {
    IQXClassFactory* f = factory(*row.clsid);
    Outer outer;
    void* out = nullptr;
    ASSERT_EQ(f->CreateInstance(&outer, IID_IQXUnknown, &out), S_OK);
    f->Release();
    IQXUnknown* inner = static_cast<IQXUnknown*>(out);
    void* self = nullptr;
    // The inner object answers this query with itself and counts the reference on its own counter.
    // The outer count stays at 1, which is why the next query is expected to bring it to exactly
    // 2.
    ASSERT_EQ(inner->QueryInterface(IID_IQXUnknown, &self), S_OK);
    EXPECT_EQ(self, inner);
    inner->Release();
    void* business = nullptr;
    ASSERT_EQ(inner->QueryInterface(*row.iid, &business), S_OK);
    EXPECT_EQ(outer.refs, 2u);
    void* proxy = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IQcomProxy, &proxy), S_OK);
    EXPECT_EQ(outer.refs, 3u);
    // The business face's own slots are the outer object's.
    void* again = nullptr;
    EXPECT_EQ(static_cast<IQXUnknown*>(business)->QueryInterface(IID_IQXUnknown, &again), E_NOINTERFACE);
    // Exactly one query has reached the outer object, so the three made on the inner object before
    // were answered without it.
    EXPECT_EQ(outer.queries, 1);
    static_cast<IQXUnknown*>(proxy)->Release();
    static_cast<IQXUnknown*>(business)->Release();
    EXPECT_EQ(outer.refs, 1u);
    // The inner object's own count falls to zero here while the outer object still lives with its
    // single reference.
    EXPECT_EQ(inner->Release(), 0u);
  }
  EXPECT_EQ(m_canUnload(), S_OK);
}
