// Plug-in modules and class factories: in process over a local class table,
// and end to end with the test plug-in and its copy.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <barrier>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/qcom/ClassFactory.h>
#include <qx/qcom/DllModule.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include "plugins/classplugin.h"
#include "qxtest_text.h"
#include "qxtest_registry.h"

using qx::qcom::ClassData;
using qx::qcom::DllModule;

namespace {

// ---------------------------------------------------------------------------
// A local class table

const QXIID kIidProbe = {0x71A0C3D2, 0x11E4, 0x4F5B, {0x8C, 0x3A, 0x05, 0x9E, 0x62, 0xD1, 0x4B, 0x01}};
// These class ids share every byte but the last, with each other and with the probe interface id,
// so a lookup that compared less than the whole id would pick a wrong row. kClsidNone stands in no
// row of the table.
const QXCLSID kClsidA = {0x71A0C3D2, 0x11E4, 0x4F5B, {0x8C, 0x3A, 0x05, 0x9E, 0x62, 0xD1, 0x4B, 0x0A}};
const QXCLSID kClsidBroken = {0x71A0C3D2, 0x11E4, 0x4F5B, {0x8C, 0x3A, 0x05, 0x9E, 0x62, 0xD1, 0x4B, 0x0B}};
const QXCLSID kClsidThrows = {0x71A0C3D2, 0x11E4, 0x4F5B, {0x8C, 0x3A, 0x05, 0x9E, 0x62, 0xD1, 0x4B, 0x0C}};
const QXCLSID kClsidNone = {0x71A0C3D2, 0x11E4, 0x4F5B, {0x8C, 0x3A, 0x05, 0x9E, 0x62, 0xD1, 0x4B, 0x0F}};

struct IProbe : public IQXUnknown {
  virtual int32_t Value() = 0;
};

class Probe : public qx::Object, public IProbe {
 public:
  int32_t Value() override { return 42; }
  // The rows are searched for an interface id and then continue in qx::Object's own table. The
  // static array outlives every object, so the returned pointer stays valid. The class factory
  // interface is in neither part, which the tests use as an id that the class lacks.
  static const qx::qcom::InterfaceData* GetComIntfMap() {
    static const qx::qcom::InterfaceData table[] = {
        qx::qcom::offsetRow(kIidProbe, qx::qcom::interfaceOffset<IProbe, Probe>()), qx::qcom::chainRow<qx::Object>(),
        qx::qcom::endRow()};
    return table;
  }
  static const QXWCHAR* GetComProgID() noexcept { return u"QxLocal.Probe.1"; }
};

class Throws : public Probe {
 public:
  // The throw comes after the Probe base is complete, so CreateInstance has to unwind a half-built
  // object and turn the exception's result into its own return value.
  Throws() { throw qx::ResultException(E_ACCESSDENIED); }
};

// Counts runs of countingCreator, not objects made. It is atomic because the racing test may enter
// the creator from several threads, and SetUp resets it because it outlives a single test.
std::atomic<int32_t> g_localCreations{0};

// The count goes up before the 200 yields, and the yields hold the creator open long enough for
// other first callers to arrive. If the module let a second caller in, the count would show 2.
QXRESULT countingCreator(qx::qcom::Module* module, void* data, QXREFIID iid, void** out) {
  g_localCreations.fetch_add(1);
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  return qx::qcom::createClassObject<>(module, data, iid, out);
}

// Stands for a class object that cannot be made. Its own result, rather than a general "class not
// available", is what GetClassObject must hand back.
QXRESULT outOfMemoryCreator(qx::qcom::Module*, void*, QXREFIID, void** out) {
  *out = nullptr;
  return E_OUTOFMEMORY;
}

// The row comes in by value, so only this copy gets the other creator; the rest of what classEntry
// filled in stays as it was.
ClassData with(ClassData row, qx::qcom::ClassObjectCreator create) {
  row.createClassObject = create;
  return row;
}

// A controlling outer object: counts its references.
class Outer : public IQXUnknown {
 public:
  // Refuses every interface id, even IQXUnknown. A query that succeeds in the aggregation tests
  // was therefore answered by the inner object's own table and not by this one.
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Starts at 1 for the test's own hold. The object lives on the stack, so Release only counts and
  // never deletes; a test reads 2 when one face is out and 1 once it has been released.
  uint32_t refs = 1;
};

// Gives each test a fresh module over a fresh table, so class objects and lock counts do not carry
// over from one test to the next.
class LocalModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_localCreations = 0;
    // The failing row sits in the middle: the rows after it must not hide
    // its failure.
    m_table = {with(qx::qcom::classEntry<Probe>(kClsidA), &countingCreator),
               with(qx::qcom::classEntry<Probe>(kClsidBroken), &outOfMemoryCreator),
               qx::qcom::classEntry<Throws>(kClsidThrows), qx::qcom::classEntryEnd()};
    // The module gets a raw pointer into the vector's storage. m_table must not be resized or
    // reassigned while the module exists.
    m_module = new DllModule(m_table.data());
  }
  // Runs before the fixture's members are destroyed, so the rows are still there when the module
  // goes.
  void TearDown() override { delete m_module; }

  // Returns a counted pointer that the caller must release; a forgotten one keeps the module
  // locked. A failure is reported with EXPECT because the ASSERT macros cannot be used in a
  // function that returns a value, and the result is then null.
  IQXClassFactory* factory() {
    void* out = nullptr;
    EXPECT_EQ(m_module->GetClassObject(kClsidA, IID_IQXClassFactory, &out), S_OK);
    return static_cast<IQXClassFactory*>(out);
  }

  std::vector<ClassData> m_table;
  DllModule* m_module = nullptr;
};

}  // namespace

TEST_F(LocalModuleTest, GetClassObjectAnswersPerRow) {
  // The odd non-null start value makes the later null check meaningful: null can then only come
  // from the callee clearing the pointer on failure.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(m_module->GetClassObject(kClsidA, IID_IQXClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(m_module->GetClassObject(kClsidNone, IID_IQXClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(m_module->GetClassObject(kClsidBroken, IID_IQXClassFactory, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  // An interface the class object does not have.
  EXPECT_EQ(m_module->GetClassObject(kClsidA, kIidProbe, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // A table of nothing but the end row is valid: lookups find no class, and registration has
  // nothing to write and still succeeds.
  ClassData empty[] = {qx::qcom::classEntryEnd()};
  DllModule none(empty);
  EXPECT_EQ(none.GetClassObject(kClsidA, IID_IQXUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none.RegisterServer(qx::String(u"/x")), S_OK);
}

TEST_F(LocalModuleTest, LockCountFollowsHoldersObjectsAndServerLocks) {
  // A module that has not yet made a class object holds no locks, so it may be unloaded at once.
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);
  IQXClassFactory* f = factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(m_module->CanUnloadNow(), S_FALSE);
  IQXClassFactory* again = factory();
  EXPECT_EQ(again, f);
  // Held beyond the row's own reference: one lock, however many holders.
  EXPECT_EQ(m_module->GetLockCount(), 1);
  // The first holder is still there, so this release must not drop the single lock the two shared.
  again->Release();

  void* out = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, kIidProbe, &out), S_OK);
  IProbe* probe = static_cast<IProbe*>(out);
  EXPECT_EQ(probe->Value(), 42);
  // This lets go of the last outside hold on the class object while the object it made lives on,
  // so the next check sees the object's lock by itself.
  f->Release();
  // The object alone keeps the module locked.
  EXPECT_EQ(m_module->CanUnloadNow(), S_FALSE);
  probe->Release();
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);

  f = factory();
  // Server locks add up, unlike holders. Two calls plus one holder make 3, and releasing the
  // holder leaves the 2 checked below.
  EXPECT_EQ(f->LockServer(1), S_OK);
  EXPECT_EQ(f->LockServer(1), S_OK);
  f->Release();
  EXPECT_EQ(m_module->GetLockCount(), 2);
  EXPECT_EQ(m_module->CanUnloadNow(), S_FALSE);
  // Getting the class object again adds a holder, so the count runs 3, 2, 1 through the two
  // unlocks and reaches 0 with the release. The locks belong to the module and not to the pointer
  // that took them.
  f = factory();
  f->LockServer(0);
  f->LockServer(0);
  f->Release();
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);
  // The class object was fetched four times, twice after the module had become free or lost its
  // last holder, yet the creator ran once: the row keeps its class object between uses.
  EXPECT_EQ(g_localCreations.load(), 1);
}

TEST_F(LocalModuleTest, CreateInstanceRefusalsAndFailures) {
  IQXClassFactory* f = factory();
  Outer outer;
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(f->CreateInstance(nullptr, kIidProbe, nullptr), E_POINTER);
  // With an outer object the first interface asked for must be IQXUnknown, since the outer needs
  // the inner object's own face to control it. Any other id is refused as a bad argument, not as a
  // missing interface.
  EXPECT_EQ(f->CreateInstance(&outer, IID_IQXClassFactory, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IQXClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  f->Release();

  void* tf = nullptr;
  // Getting the class object succeeds even for Throws, because the constructor runs only in
  // CreateInstance.
  ASSERT_EQ(m_module->GetClassObject(kClsidThrows, IID_IQXClassFactory, &tf), S_OK);
  out = reinterpret_cast<void*>(0x1);
  // The constructor's exception comes back as its result.
  EXPECT_EQ(static_cast<IQXClassFactory*>(tf)->CreateInstance(nullptr, kIidProbe, &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);
  static_cast<IQXClassFactory*>(tf)->Release();
  // The lock taken for the failed object must have been given back, or the module could never be
  // unloaded.
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);
}

TEST_F(LocalModuleTest, AggregatedObjectDelegatesToTheOuter) {
  IQXClassFactory* f = factory();
  Outer outer;
  void* out = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, IID_IQXUnknown, &out), S_OK);
  f->Release();
  IQXUnknown* inner = static_cast<IQXUnknown*>(out);
  // The class object has been released, so the one lock left is the aggregated object's.
  EXPECT_EQ(m_module->GetLockCount(), 1);

  void* face = nullptr;
  // The inner object finds the interface in its own table, but the reference it takes for the
  // caller is counted on the outer, which moves from 1 to 2.
  ASSERT_EQ(inner->QueryInterface(kIidProbe, &face), S_OK);
  // The reference went to the outer object, not to the inner one.
  EXPECT_EQ(outer.refs, 2u);
  IProbe* probe = static_cast<IProbe*>(face);
  EXPECT_EQ(probe->Value(), 42);
  void* viaFace = nullptr;
  // The face's QueryInterface is the outer's.
  EXPECT_EQ(probe->QueryInterface(kIidProbe, &viaFace), E_NOINTERFACE);
  probe->Release();
  EXPECT_EQ(outer.refs, 1u);

  void* self = nullptr;
  // Asking the inner face for IQXUnknown returns that same face and counts on the inner object.
  // That makes two inner references, which the two releases below bring to 0.
  ASSERT_EQ(inner->QueryInterface(IID_IQXUnknown, &self), S_OK);
  EXPECT_EQ(self, inner);
  inner->Release();
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);
}

// The inner face is INonDelegatingUnknown: its names reach the object's
// own count and table, never the outer object.
TEST_F(LocalModuleTest, InnerFaceIsTheNonDelegatingUnknown) {
  Outer outer;
  void* out = nullptr;
  // Calls the creation helper directly, with no class object involved, so every lock counted in
  // this test comes from the object itself.
  ASSERT_EQ(qx::qcom::createAggObject<Probe>(m_module, &outer, IID_IQXUnknown, &out), S_OK);
  // The void pointer holds an IQXUnknown pointer, so it is first cast back to exactly that type
  // and only then down to the derived interface.
  auto* inner = static_cast<qx::qcom::INonDelegatingUnknown*>(static_cast<IQXUnknown*>(out));
  EXPECT_EQ(inner->NonDelegatingAddRef(), 2u);
  EXPECT_EQ(outer.refs, 1u);
  void* self = nullptr;
  // Takes a third inner reference, after the one from creation and the explicit one above. The
  // outer's count does not move.
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IQXUnknown, &self), S_OK);
  EXPECT_EQ(self, out);
  EXPECT_EQ(outer.refs, 1u);
  void* face = nullptr;
  ASSERT_EQ(inner->NonDelegatingQueryInterface(kIidProbe, &face), S_OK);
  // The business face counts on the outer object.
  EXPECT_EQ(outer.refs, 2u);
  // Gives back the outer's reference only. The inner count is still 3, which is why the next
  // release answers 2.
  static_cast<IProbe*>(face)->Release();
  EXPECT_EQ(inner->NonDelegatingRelease(), 2u);
  EXPECT_EQ(inner->NonDelegatingRelease(), 1u);
  // One inner reference remains, and so does the lock: the module counts living objects, not the
  // references to them.
  EXPECT_EQ(m_module->GetLockCount(), 1);
  EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);

  // Not aggregated: an IID the class lacks deletes the new object.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(qx::qcom::createAggObject<Probe>(m_module, nullptr, IID_IQXClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);
}

TEST_F(LocalModuleTest, RacingFirstCallersShareOneClassObject) {
  constexpr int kThreads = 8;
  // Holds all eight threads until the last has arrived, so that their first calls overlap as
  // closely as possible.
  std::barrier start(kThreads);
  std::vector<void*> got(kThreads, nullptr);
  std::vector<QXRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes only its own slots of vectors that are already at full size, so no lock is needed,
    // and join makes the writes visible here.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = m_module->GetClassObject(kClsidA, IID_IQXClassFactory, &got[i]);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_localCreations.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], S_OK);
    EXPECT_EQ(got[i], got[0]);
  }
  // Eight references to one class object still make a single lock; it goes when the last of them
  // is released.
  EXPECT_EQ(m_module->GetLockCount(), 1);
  for (void* p : got) static_cast<IQXUnknown*>(p)->Release();
  EXPECT_EQ(m_module->CanUnloadNow(), S_OK);
}

// ---------------------------------------------------------------------------
// Registration and the test plug-ins

namespace {

using qxtest::binDir;

using qxtest::wide;

// Reads a key's default value as text. Failures and other types come back as marker texts, so that
// a comparison of whole maps shows them in place. The size counts bytes: a two-letter value stored
// with its terminator gives 6, hence 3 units, and the terminator is cut to leave 2.
std::u16string readDefault(const std::u16string& key, QXRESULT* hr = nullptr) {
  char16_t buffer[1024];
  QXDWORD size = sizeof buffer;
  ENUM_QX_REG_TYPE type;
  QXRESULT r = QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", &type, buffer, &size);
  if (hr) *hr = r;
  if (QX_FAILED(r)) return u"<missing>";
  if (type != QX_REG_TYPE_STRING) return u"<not a string>";
  std::u16string out(buffer, size / 2);
  if (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

// Every key below `key` with its default value, and the count of named
// values found on the way.
void collect(const std::u16string& key, std::map<std::u16string, std::u16string>* out, int* namedValues) {
  (*out)[key] = readDefault(key);
  // The name length is in characters and is overwritten by each call, so it is set back to 256
  // before the next one. An empty name is the default value, which has been recorded above and is
  // not counted.
  QXRegEnumHandle values;
  if (QX_SUCCEEDED(QXRegistryOpenValueEnum(QX_HKEY_CLASSES_64, key.c_str(), &values))) {
    char16_t name[256];
    QXDWORD len = 256;
    while (QX_SUCCEEDED(QXRegistryEnumNextValue(values, name, &len, nullptr, nullptr, nullptr))) {
      if (len != 0) ++*namedValues;
      len = 256;
    }
    QXRegistryCloseEnum(values);
  }
  // Goes down one level per call and extends the path with a backslash, so the map's keys are full
  // paths below the classes root.
  for (const auto& child : qxtest::subkeys(QX_HKEY_CLASSES_64, key)) collect(key + u"\\" + child, out, namedValues);
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping ends SetUp here and leaves the test body out, but gtest still runs TearDown, which
    // must cope with a fixture that was never filled.
    if (!qxtest::hasEnv("QX_TEST_BIN_DIR")) GTEST_SKIP() << "QX_TEST_BIN_DIR is not set";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qxplugin.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    // The registration tool runs as a child process and inherits this variable, so what it writes
    // is what this process reads back.
    setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
    char resolved[PATH_MAX];
    // Paths are resolved in full because tests compare them, character for character, with
    // registered paths and with the canonical path of the loaded library.
    ASSERT_NE(realpath((binDir() + "/libqxtest_classplugin.so").c_str(), resolved), nullptr);
    m_plugin = resolved;
    ASSERT_NE(realpath((binDir() + "/libqxtest_classplugin_copy.so").c_str(), resolved), nullptr);
    m_copy = resolved;
  }
  void TearDown() override {
    // Factories held in the core's cache have their code in the plug-ins, so they must be let go
    // before the libraries are closed.
    QXComFlushFactoryCache();
    QXComFlushFactoryCache();
    for (void* h : m_handles) dlclose(h);
    unsetenv("QX_REGISTRY_DIR");
    // The name is empty when SetUp stopped before it had a directory, and then there is nothing to
    // remove.
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }
  void* load(const std::string& path) {
    // RTLD_LOCAL keeps a plug-in's symbols out of the lookup of libraries loaded later. The two
    // copies export the same names and must not bind to each other.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    if (h) m_handles.push_back(h);
    return h;
  }
  template <class F>
  F entry(void* h, const char* name) {
    return reinterpret_cast<F>(dlsym(h, name));
  }
  int regsvr(const std::string& args) {
    std::string cmd = std::string(QX_TEST_INSTALL_DIR) + "/qxregsvr " + args + " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    // Gives the tool's exit code, or -1 when it did not end by itself, so a crash cannot be taken
    // for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Gathers what exists of the plug-in's seven top keys with everything below them. An empty map
  // therefore means that none of the seven is left.
  std::map<std::u16string, std::u16string> registered(int* namedValues) {
    std::map<std::u16string, std::u16string> keys;
    *namedValues = 0;
    for (const std::u16string& top : {std::u16string(qxclassplugin::kProgIdFull), std::u16string(qxclassplugin::kViProgIdFull),
                                     std::u16string(qxclassplugin::kProgIdFailing),
                                     std::u16string(qxclassplugin::kViProgIdNoProgId),
                                     u"CLSID\\" + std::u16string(qxclassplugin::kClsidFullText),
                                     u"CLSID\\" + std::u16string(qxclassplugin::kClsidFailingText),
                                     u"CLSID\\" + std::u16string(qxclassplugin::kClsidNoProgIdText)}) {
      QXRESULT hr;
      readDefault(top, &hr);
      if (QX_SUCCEEDED(hr)) collect(top, &keys, namedValues);
    }
    return keys;
  }

  std::string m_dir, m_plugin, m_copy;
  std::vector<void*> m_handles;
};

using Info = qxclassplugin::IQxClassPluginInfo;

// Makes an object through the library's own export, bypassing the registry and the core. The class
// object is released before returning, so only the returned object, which the caller must release,
// still locks the module. Null stands for a failure at either step.
Info* createInfo(void* h, const QXCLSID& clsid) {
  auto get = reinterpret_cast<QXRESULT (*)(QXREFCLSID, QXREFIID, void**)>(dlsym(h, "DllGetClassObject"));
  void* f = nullptr;
  if (!get || get(clsid, IID_IQXClassFactory, &f) != S_OK) return nullptr;
  void* out = nullptr;
  QXRESULT hr = static_cast<IQXClassFactory*>(f)->CreateInstance(nullptr, qxclassplugin::kIidInfo, &out);
  static_cast<IQXClassFactory*>(f)->Release();
  return hr == S_OK ? static_cast<Info*>(out) : nullptr;
}

}  // namespace

TEST_F(PluginTest, RegistrationWritesExactlyTheClassKeys) {
  ASSERT_EQ(regsvr(m_plugin), 0);
  int named = 0;
  auto keys = registered(&named);
  const std::u16string full = qxclassplugin::kClsidFullText, failing = qxclassplugin::kClsidFailingText,
                       noProgId = qxclassplugin::kClsidNoProgIdText, path = wide(m_plugin);
  // The whole map is compared, so a key too many fails the test just like a missing one.
  const std::map<std::u16string, std::u16string> expected = {
      {u"QxClassTest.Full.1", qxclassplugin::kDescriptionFull},
      {u"QxClassTest.Full.1\\CLSID", full},
      {u"CLSID\\" + full, u"QxClassTest.Full.1"},
      {u"CLSID\\" + full + u"\\ProgID", u"QxClassTest.Full.1"},
      {u"QxClassTest.Full", qxclassplugin::kDescriptionFull},
      {u"QxClassTest.Full\\CLSID", full},
      {u"QxClassTest.Full\\CurVer", u"QxClassTest.Full.1"},
      {u"CLSID\\" + full + u"\\VersionIndependentProgID", u"QxClassTest.Full"},
      {u"CLSID\\" + full + u"\\InprocServer32", path},
      // No description: empty; no version-independent ProgID: none.
      {u"QxClassTest.Failing.1", u""},
      {u"QxClassTest.Failing.1\\CLSID", failing},
      {u"CLSID\\" + failing, u"QxClassTest.Failing.1"},
      {u"CLSID\\" + failing + u"\\ProgID", u"QxClassTest.Failing.1"},
      {u"CLSID\\" + failing + u"\\InprocServer32", path},
      // No ProgID: an empty class default and an empty CurVer.
      {u"CLSID\\" + noProgId, u""},
      {u"QxClassTest.NoProgID", u""},
      {u"QxClassTest.NoProgID\\CLSID", noProgId},
      {u"QxClassTest.NoProgID\\CurVer", u""},
      {u"CLSID\\" + noProgId + u"\\VersionIndependentProgID", u"QxClassTest.NoProgID"},
      {u"CLSID\\" + noProgId + u"\\InprocServer32", path},
  };
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(named, 0);

  ASSERT_EQ(regsvr("-u " + m_plugin), 0);
  keys = registered(&named);
  EXPECT_TRUE(keys.empty());
  // The store's classes root itself survives.
  QXRESULT hr;
  readDefault(u"CLSID", &hr);
  EXPECT_NE(hr, QX_S_OK);
  // A file that cannot be loaded is told apart from success by its own exit code.
  EXPECT_EQ(regsvr("/no/such/plugin.so"), 2);
}

TEST_F(PluginTest, RegistrationForAnotherPath) {
  void* h = load(m_plugin);
  ASSERT_NE(h, nullptr);
  auto reg = entry<QXRESULT (*)(const QXWCHAR*)>(h, "QXDllRegisterServer");
  ASSERT_NE(reg, nullptr);
  // The path given is written as it stands in place of the library's own, and no such file needs
  // to exist.
  ASSERT_EQ(reg(u"/opt/elsewhere/libplugin.so"), S_OK);
  EXPECT_EQ(readDefault(u"CLSID\\" + std::u16string(qxclassplugin::kClsidFullText) + u"\\InprocServer32"),
            u"/opt/elsewhere/libplugin.so");
  auto unreg = entry<QXRESULT (*)()>(h, "DllUnregisterServer");
  // Takes no path: the keys are found by class, so an entry made for another path is removed too.
  ASSERT_EQ(unreg(), S_OK);
  int named;
  EXPECT_TRUE(registered(&named).empty());
}

TEST_F(PluginTest, CreatesByProgIdEndToEnd) {
  ASSERT_EQ(regsvr(m_plugin), 0);
  void* out = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(qxclassplugin::kProgIdFull, nullptr, qxclassplugin::kIidInfo, &out), S_OK);
  Info* info = static_cast<Info*>(out);
  // Made by the plug-in that announced itself to the core.
  EXPECT_NE(info->ProbeCore(), QX_E_MODULE_NOT_INITIALIZED);
  EXPECT_EQ(info->ClassObjectCreations(), 1);
  Dl_info where{};
  // dladdr tells which loaded library contains an address, proving that the object came from the
  // registered file and not from its copy.
  ASSERT_NE(dladdr(info->Identity(), &where), 0);
  EXPECT_EQ(std::filesystem::canonical(where.dli_fname).string(), m_plugin);
  info->Release();

  // A failing class object reports its own failure through the core.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(QXComCreateObjectByProgID(qxclassplugin::kProgIdFailing, nullptr, IID_IQXUnknown, &out), E_OUTOFMEMORY);
  ASSERT_EQ(regsvr("-u " + m_plugin), 0);
  // The keys are gone, but a factory from the first creation may still be cached. Flushing makes
  // the next call depend on the registry.
  QXComFlushFactoryCache();
  EXPECT_EQ(QXComCreateObjectByProgID(qxclassplugin::kProgIdFull, nullptr, qxclassplugin::kIidInfo, &out),
            REGDB_E_CLASSNOTREG);
}

TEST_F(PluginTest, ExportsCanUnloadNowAndServerLocks) {
  void* h = load(m_plugin);
  ASSERT_NE(h, nullptr);
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer",
                           "QXDllRegisterServer"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // Nothing else leaves the plug-in.
  for (const char* name : {"qxPluginModuleIdentity", "_Z22qxPluginModuleIdentityv", "_Z14qxPluginModulev"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name;

  auto canUnload = entry<QXRESULT (*)()>(h, "DllCanUnloadNow");
  auto get = entry<QXRESULT (*)(QXREFCLSID, QXREFIID, void**)>(h, "DllGetClassObject");
  EXPECT_EQ(canUnload(), S_OK);
  void* f = nullptr;
  ASSERT_EQ(get(qxclassplugin::kClsidFull, IID_IQXClassFactory, &f), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  auto* factory = static_cast<IQXClassFactory*>(f);
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, qxclassplugin::kIidInfo, &out), S_OK);
  // Taken while the class object is still held. From here three things keep the module loaded, and
  // they are removed one by one: the holder, the object, then this lock.
  factory->LockServer(1);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  static_cast<IQXUnknown*>(out)->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // the server lock
  // The first pointer is gone, so the class object is fetched again just to undo the lock; the
  // unlock does not have to come from the same holder.
  ASSERT_EQ(get(qxclassplugin::kClsidFull, IID_IQXClassFactory, &f), S_OK);
  static_cast<IQXClassFactory*>(f)->LockServer(0);
  static_cast<IQXClassFactory*>(f)->Release();
  EXPECT_EQ(canUnload(), S_OK);

  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(get(qxclassplugin::kClsidFailing, IID_IQXClassFactory, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(get(qxclassplugin::kClsidNoProgId, IID_IQXClassFactory, &out), S_OK);
  static_cast<IQXUnknown*>(out)->Release();
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(PluginTest, RacingFirstDllGetClassObjectRunsTheCreatorOnce) {
  void* h = load(m_plugin);
  ASSERT_NE(h, nullptr);
  auto get = entry<QXRESULT (*)(QXREFCLSID, QXREFIID, void**)>(h, "DllGetClassObject");
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<void*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      get(qxclassplugin::kClsidFull, IID_IQXClassFactory, &got[i]);
    });
  for (auto& t : threads) t.join();
  for (void* p : got) EXPECT_EQ(p, got[0]);
  // Eight nulls would pass the equality check above, so one pointer must also be shown to exist.
  ASSERT_NE(got[0], nullptr);
  Info* info = createInfo(h, qxclassplugin::kClsidFull);
  ASSERT_NE(info, nullptr);
  // The plug-in keeps this count itself; 1 after eight racing calls and the later one from
  // createInfo shows that the creator ran a single time.
  EXPECT_EQ(info->ClassObjectCreations(), 1);
  info->Release();
  for (void* p : got) static_cast<IQXUnknown*>(p)->Release();
}

TEST_F(PluginTest, TwoCopiesKeepDistinctIdentities) {
  void* a = load(m_plugin);
  void* b = load(m_copy);
  ASSERT_TRUE(a && b);
  Info* ia = createInfo(a, qxclassplugin::kClsidFull);
  // The copy is asked for a different class on purpose. Its own creation count then stays 0 while
  // the first plug-in's is 1; shared state would make the two agree.
  Info* ib = createInfo(b, qxclassplugin::kClsidNoProgId);
  ASSERT_TRUE(ia && ib);
  EXPECT_NE(ia->Identity(), ib->Identity());
  EXPECT_NE(ia->ModuleAddress(), ib->ModuleAddress());
  Dl_info where{};
  ASSERT_NE(dladdr(ib->Identity(), &where), 0);
  EXPECT_EQ(std::filesystem::canonical(where.dli_fname).string(), m_copy);
  EXPECT_NE(ia->ProbeCore(), QX_E_MODULE_NOT_INITIALIZED);
  EXPECT_NE(ib->ProbeCore(), QX_E_MODULE_NOT_INITIALIZED);
  // Each copy counts only its own objects.
  EXPECT_EQ(ia->ModuleLockCount(), 1);
  EXPECT_EQ(ib->ModuleLockCount(), 1);
  EXPECT_EQ(ia->ClassObjectCreations(), 1);
  EXPECT_EQ(ib->ClassObjectCreations(), 0);
  auto canUnloadA = entry<QXRESULT (*)()>(a, "DllCanUnloadNow");
  auto canUnloadB = entry<QXRESULT (*)()>(b, "DllCanUnloadNow");
  ib->Release();
  EXPECT_EQ(canUnloadB(), S_OK);
  // Releasing the copy's object frees the copy alone; the first plug-in is still held by its own.
  EXPECT_EQ(canUnloadA(), S_FALSE);
  ia->Release();
  EXPECT_EQ(canUnloadA(), S_OK);
}
