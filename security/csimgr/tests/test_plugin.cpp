// The plug-in library itself: it loads, registers into a store, agrees to
// be unloaded and unloads (its detach drops the token table).
#include <dlfcn.h>

#include <qxcore/qxmodule.h>

#include "csifixture.h"
#include "csimgr.h"
#include "plugin_registry.h"

namespace {

// Drives the built library from outside, through its exported entry points and through object
// creation by ProgID. Both tests first open a registry for the library's path; creation by ProgID
// also needs the library registered there. One test repeats the load and registration cycle, the
// other checks the manager's interfaces, first standing alone and then aggregated in an Outer that
// supplies identity and reference count.
class CsiPlugin : public PluginRegistryTest {};

TEST_F(CsiPlugin, LoadsRegistersAndUnloads) {
  const std::string path = std::string(QX_TEST_INSTALL_DIR) + "/libqlcsimgr.so";
  openRegistryFor(path);
  // A fatal failure inside a helper returns from the helper alone, so the test has to stop itself.
  if (HasFatalFailure()) return;
  // The second round shows that a full cycle leaves nothing behind that blocks another one.
  for (int round = 0; round < 2; ++round) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Entry = QXRESULT (*)();
    auto canUnload = reinterpret_cast<Entry>(dlsym(library, "DllCanUnloadNow"));
    auto reg = reinterpret_cast<Entry>(dlsym(library, "DllRegisterServer"));
    auto unreg = reinterpret_cast<Entry>(dlsym(library, "DllUnregisterServer"));
    ASSERT_TRUE(canUnload && reg && unreg);
    EXPECT_EQ(reg(), S_OK);
    // Asked while the registration is still in place: being registered must not count as being in
    // use.
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_EQ(unreg(), S_OK);
    // Only the plug-in entry points are exported.
    EXPECT_EQ(dlsym(library, "_ZN13CTokenManager4dropEv"), nullptr);
    EXPECT_EQ(dlclose(library), 0);
  }
}

}  // namespace

namespace {

// An outer object that records the calls its inner object delegates.
class Outer : public IQXUnknown {
 public:
  // Answers IQXUnknown itself, since an aggregate has the outer object's identity, and passes
  // other interfaces to the inner object. Until `inner` is set it answers every request with
  // itself.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    ++queries;
    if (inner != nullptr && !QXComIsEqualGUID(iid, IID_IQXUnknown)) return inner->QueryInterface(iid, out);
    *out = this;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++count); }
  // Only counts: an Outer lives on the stack, so reaching zero must not delete it.
  uint32_t Release() override { return static_cast<uint32_t>(--count); }
  IQXUnknown* inner = nullptr;
  int queries = 0;
  int count = 1;
};

TEST_F(CsiPlugin, ManagerRowCreatesAnObjectWithSixFaces) {
  const std::string path = std::string(QX_TEST_INSTALL_DIR) + "/libqlcsimgr.so";
  openRegistryFor(path);
  if (HasFatalFailure()) return;
  csitest::registerLibrary(path);
  if (HasFatalFailure()) return;
  for (const char16_t* progId : {u"Quillet.DatabaseCSIManager.1", u"Quillet.DatabaseCSIManager"}) {
    QXCLSID clsid{};
    ASSERT_EQ(QXComClassIDFromProgID(progId, &clsid), S_OK);
    EXPECT_TRUE(QXComIsEqualGUID(clsid, CLSID_DBCsiMgr));
  }
  IQXUnknown* object = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(u"Quillet.DatabaseCSIManager", nullptr, IID_IQXUnknown,
                                      reinterpret_cast<void**>(&object)),
            S_OK);
  // Seven identifiers for six faces, because the last two share one.
  const QXIID* faces[] = {&IID_IDBAuth,      &IID_IDBRightsManager, &IID_IDBPolicyManager, &IID_IQXResettable,
                          &IID_IDBNotify,    &IID_ICsiObservable2,  &IID_ICsiObservable};
  std::vector<void*> answered;
  for (const QXIID* iid : faces) {
    void* face = nullptr;
    EXPECT_EQ(object->QueryInterface(*iid, &face), S_OK);
    // Keeps the reference from QueryInterface until the loop further down releases it.
    answered.push_back(face);
    // Every face leads back to the same identity.
    IQXUnknown* identity = nullptr;
    static_cast<IQXUnknown*>(face)->QueryInterface(IID_IQXUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity, object);
    identity->Release();
  }
  EXPECT_EQ(answered[5], answered[6]) << "both observer identifiers answer one face";
  void* none = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IQXClassFactory, &none), E_NOINTERFACE);
  for (void* face : answered) static_cast<IQXUnknown*>(face)->Release();
  // The library's tables go now: at process exit it releases nothing.
  IQXResettable* reset = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IQXResettable, reinterpret_cast<void**>(&reset)), S_OK);
  EXPECT_EQ(reset->Reset(), S_OK);
  reset->Release();
  object->Release();

  // Aggregated: the inner object answers its outer object's identity.
  Outer outer;
  IQXUnknown* inner = nullptr;
  // An aggregated object may be created only through IQXUnknown, because the outer object needs
  // the inner one's own, non-delegating interface. Other requests fail and leave the pointer null.
  EXPECT_EQ(QXComCreateObject(CLSID_DBCsiMgr, &outer, IID_IDBAuth, reinterpret_cast<void**>(&inner)), E_INVALIDARG);
  EXPECT_EQ(inner, nullptr);
  ASSERT_EQ(QXComCreateObject(CLSID_DBCsiMgr, &outer, IID_IQXUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  outer.inner = inner;
  IDBAuth* auth = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IDBAuth, reinterpret_cast<void**>(&auth)), S_OK);
  const int before = outer.count;
  auth->AddRef();
  // The face delegates its reference counting, so AddRef on it raises the outer count by one.
  EXPECT_EQ(outer.count, before + 1);
  auth->Release();
  const int queries = outer.queries;
  void* rights = nullptr;
  EXPECT_EQ(auth->QueryInterface(IID_IDBRightsManager, &rights), S_OK);
  // The query goes from the face up to Outer, which counts it and forwards it to `inner` for the
  // answer.
  EXPECT_EQ(outer.queries, queries + 1);
  static_cast<IQXUnknown*>(rights)->Release();
  EXPECT_EQ(auth->Reserved6(), E_UNEXPECTED);
  auth->Release();
  // Unhooked before the last release so that Outer never holds a pointer to a destroyed object.
  // The face was released earlier, while the inner object behind it still existed.
  outer.inner = nullptr;
  inner->Release();
}

}  // namespace
