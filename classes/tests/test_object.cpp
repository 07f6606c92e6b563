// Component objects, interface tables and the object root.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/qcom/Module.h>
#include <qx/util/ByteBuffers.h>
#include <qx/util/CharBuffers.h>

#include "qxtest_text.h"

namespace {

using qx::Object;
using qx::Reference;

using qxtest::narrow;

// Counts destructions; a destructor that takes and drops a reference of
// its own on demand.
struct Tracked : public Object {
  // Shared by all tests here, so each test that checks it sets it to zero first. It is atomic
  // because the last release may happen on any thread.
  static std::atomic<int> s_destroyed;
  bool touchInDestructor = false;
  ~Tracked() override {
    if (touchInDestructor) {
      // Takes the count up and back down while the object is already being destroyed. This Release
      // must not start a second deletion.
      AddRef();
      Release();
    }
    s_destroyed.fetch_add(1);
  }
};
std::atomic<int> Tracked::s_destroyed{0};

// Release returns the count after its own decrement, so the pair reports the current count
// unchanged. Someone must already hold the object: at count zero this would delete it.
uint32_t refCount(IQXUnknown* p) {
  p->AddRef();
  return p->Release();
}

// --- Interface tables beyond the two bases --------------------------------

const QXIID IID_TestFaceA = {0x1a1a1a1a, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
const QXIID IID_TestViaCallback = {0x2b2b2b2b, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
const QXIID IID_TestRefused = {0x3c3c3c3c, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// Has no row in MultiFace's table, so a query for it runs through to the end.
const QXIID IID_TestNobody = {0x4d4d4d4d, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

struct ITestFaceA : public IQXUnknown {
  virtual int32_t Which() = 0;
};

// Offset row, a callback that declines (S_FALSE, goes on), a callback that
// answers, a callback that refuses, then the chain to the object root.
class MultiFace : public Object, public ITestFaceA {
 public:
  // Grows by the data value of the row, which shows both that the callback ran and that its data
  // arrived.
  static int s_declined;
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
  }
  // Both bases declare AddRef and Release. These overrides send calls through either face to the
  // one count in Object.
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  int32_t Which() override { return 7; }

  static QXRESULT decline(qx::ComObject*, QXREFIID, void**, uint32_t data) {
    s_declined += static_cast<int>(data);
    return S_FALSE;
  }
  // The pointer is first cast down to MultiFace and then converted to ITestFaceA, which moves it
  // to that base. Handing out the object pointer unchanged would give the caller the wrong
  // function table. The reference taken here belongs to the caller.
  static QXRESULT answerWithFaceA(qx::ComObject* object, QXREFIID, void** out, uint32_t) {
    ITestFaceA* face = static_cast<MultiFace*>(object);
    face->AddRef();
    *out = face;
    return S_OK;
  }
  static QXRESULT refuse(qx::ComObject*, QXREFIID, void**, uint32_t) { return E_ACCESSDENIED; }

  // The order of the rows matters: the declining callback must stand before the answering one with
  // the same id, and the chain after the object's own rows. The table is built once, on the first
  // call.
  static const qx::qcom::InterfaceData* GetComIntfMap() {
    static const qx::qcom::InterfaceData table[] = {
        qx::qcom::offsetRow(IID_TestFaceA, qx::qcom::interfaceOffset<ITestFaceA, MultiFace>()),
        qx::qcom::callbackRow(&IID_TestViaCallback, &decline, 5),
        qx::qcom::callbackRow(&IID_TestViaCallback, &answerWithFaceA),
        qx::qcom::callbackRow(&IID_TestRefused, &refuse),
        qx::qcom::chainRow<Object>(),
        qx::qcom::endRow()};
    return table;
  }
};
int MultiFace::s_declined = 0;

// Checks identity, reflexivity, symmetry and transitivity over every pair
// of the given IIDs, which the object must all answer.
void expectComponentRules(IQXUnknown* object, const std::vector<const QXIID*>& iids) {
  void* raw = nullptr;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IQXUnknown, &raw));
  IQXUnknown* identity = static_cast<IQXUnknown*>(raw);
  // The identity reference just taken is subtracted again. With one outside holder refCount gives
  // 2, so base is 1 and the check at the end expects 2.
  const uint32_t base = refCount(identity) - 1;
  for (const QXIID* a : iids) {
    void* pa = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(*a, &pa));
    IQXUnknown* faceA = static_cast<IQXUnknown*>(pa);
    // Identity: every face leads back to the same IQXUnknown.
    void* unk = nullptr;
    ASSERT_EQ(S_OK, faceA->QueryInterface(IID_IQXUnknown, &unk));
    // Compares pointer values, so an object that made a new face for each query would fail.
    EXPECT_EQ(identity, unk);
    static_cast<IQXUnknown*>(unk)->Release();
    // Reflexive: a face answers its own IID with itself.
    void* again = nullptr;
    ASSERT_EQ(S_OK, faceA->QueryInterface(*a, &again));
    EXPECT_EQ(pa, again);
    static_cast<IQXUnknown*>(again)->Release();
    // Also pairs each id with itself. All references taken in a pass are dropped in the same pass,
    // or the final count would not match.
    for (const QXIID* b : iids) {
      // Symmetric and transitive: A -> B -> A and A -> B -> C land on the
      // same faces as asking the object directly.
      void* pb = nullptr;
      ASSERT_EQ(S_OK, faceA->QueryInterface(*b, &pb));
      void* direct = nullptr;
      ASSERT_EQ(S_OK, object->QueryInterface(*b, &direct));
      EXPECT_EQ(direct, pb);
      static_cast<IQXUnknown*>(direct)->Release();
      void* back = nullptr;
      ASSERT_EQ(S_OK, static_cast<IQXUnknown*>(pb)->QueryInterface(*a, &back));
      EXPECT_EQ(pa, back);
      static_cast<IQXUnknown*>(back)->Release();
      static_cast<IQXUnknown*>(pb)->Release();
    }
    faceA->Release();
  }
  // Every reference handed out was one more on the one count.
  EXPECT_EQ(base + 1, refCount(identity));
  identity->Release();
}

TEST(LangObject, ComponentRulesHoldThroughOffsetCallbackAndChainRows) {
  Reference<MultiFace> multi(new MultiFace);
  // IID_IQXComparable has no row in MultiFace's own table, so the chain to Object has to supply
  // it.
  expectComponentRules(multi->GetUnknown(), {&IID_IQXUnknown, &IID_TestFaceA, &IID_IQXComparable});

  Reference<qx::util::RWCharBuffer> buffer(new qx::util::RWCharBuffer(4));
  expectComponentRules(buffer->GetUnknown(), {&IID_IQXUnknown, &IID_IQXCharBuffer, &IID_IQXComparable});

  Reference<qx::String> text(new qx::String(u"abc"));
  expectComponentRules(text->GetUnknown(), {&IID_IQXUnknown, &IID_IQXCharBuffer, &IID_IQXComparable});
}

TEST(LangObject, RowsAnswerInTableOrder) {
  Reference<MultiFace> multi(new MultiFace);
  IQXUnknown* unknown = multi->GetUnknown();
  // The counter is static and keeps its value between tests.
  MultiFace::s_declined = 0;

  // A declining callback goes on to the next row, which answers.
  void* out = nullptr;
  ASSERT_EQ(S_OK, unknown->QueryInterface(IID_TestViaCallback, &out));
  // The row carries the value 5, so exactly 5 means the declining callback ran once.
  EXPECT_EQ(5, MultiFace::s_declined);
  EXPECT_EQ(static_cast<ITestFaceA*>(multi.get()), out);
  EXPECT_EQ(7, static_cast<ITestFaceA*>(out)->Which());
  // One reference is held by multi and one came with the answer.
  EXPECT_EQ(2u, refCount(unknown));
  static_cast<IQXUnknown*>(out)->Release();

  // A named row's failure is the answer; the chain is not asked.
  out = reinterpret_cast<void*>(0x1);
  // The output held 0x1 before the call, so the null checked below must have been written by the
  // failing query itself.
  EXPECT_EQ(E_ACCESSDENIED, unknown->QueryInterface(IID_TestRefused, &out));
  EXPECT_EQ(nullptr, out);

  // Nobody answers: E_NOINTERFACE with a null out and no reference taken.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(E_NOINTERFACE, unknown->QueryInterface(IID_TestNobody, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1u, refCount(unknown));

  // A null out touches nothing.
  EXPECT_EQ(E_POINTER, unknown->QueryInterface(IID_IQXUnknown, nullptr));
  EXPECT_EQ(1u, refCount(unknown));
}

TEST(LangObject, ByteBufferDoesNotAnswerCharBuffer) {
  Reference<qx::util::RWByteBuffer> bytes(new qx::util::RWByteBuffer());
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(E_NOINTERFACE, bytes->QueryInterface(IID_IQXCharBuffer, &out));
  EXPECT_EQ(nullptr, out);
  // The earlier refusal leaves the object usable, and its own interface is answered at the address
  // of that base.
  ASSERT_EQ(S_OK, bytes->QueryInterface(IID_IQXByteBuffer, &out));
  EXPECT_EQ(static_cast<IQXByteBuffer*>(bytes.get()), out);
  static_cast<IQXUnknown*>(out)->Release();
}

TEST(LangObject, ComparableFaceSharesTheOneCount) {
  Object* object = new Object;
  object->AddRef();
  void* out = nullptr;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IQXComparable, &out));
  IQXComparable* face = static_cast<IQXComparable*>(out);
  // The comparable face lies at an address of its own, yet the calls through it below must move
  // the object's one count: 2 after the query, 3, then back to 2 and 1.
  EXPECT_NE(static_cast<void*>(object->GetUnknown()), static_cast<void*>(face));
  EXPECT_EQ(2u, object->GetRefCount());
  EXPECT_EQ(3u, face->AddRef());
  EXPECT_EQ(2u, face->Release());
  EXPECT_EQ(1u, face->Release());
  EXPECT_EQ(1u, object->GetRefCount());
  object->Release();
}

TEST(LangObject, LastReleaseDeletesOnceAndReturnsZero) {
  // The second round lets the destructor take and drop a reference, which must not destroy the
  // object twice.
  for (bool touch : {false, true}) {
    Tracked::s_destroyed = 0;
    Tracked* object = new Tracked;
    object->touchInDestructor = touch;
    EXPECT_EQ(0u, object->GetRefCount());
    EXPECT_EQ(1u, object->AddRef());
    EXPECT_EQ(2u, object->AddRef());
    EXPECT_EQ(1u, object->Release());
    EXPECT_EQ(0, Tracked::s_destroyed.load());
    // This call deletes the object, so the zero cannot be read from it afterwards, and the pointer
    // must not be used again.
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(1, Tracked::s_destroyed.load()) << "touch in destructor " << touch;
  }
}

TEST(LangObject, CopiesStartAtCountZeroAndAssignmentKeepsCounts) {
  Tracked::s_destroyed = 0;
  Reference<Tracked> a(new Tracked);
  // Four references on top of the one that a holds make five.
  for (int i = 0; i < 4; ++i) a->AddRef();
  ASSERT_EQ(5u, a->GetRefCount());
  {
    // The copy must not inherit the count of five. It starts at zero and the Reference makes it
    // one.
    Reference<Tracked> copy(new Tracked(*a));
    EXPECT_EQ(1u, copy->GetRefCount());
    Reference<Tracked> b(new Tracked);
    b->AddRef();
    *b = *a;
    // The count belongs to the object and not to its value: b had two references before the
    // assignment and still has two, although a has five.
    EXPECT_EQ(2u, b->GetRefCount());
    EXPECT_EQ(5u, a->GetRefCount());
    b->Release();
  }
  // The copy died with its last reference.
  EXPECT_EQ(2, Tracked::s_destroyed.load());
  // Gives back the four extra references, so that the Reference can drop the last one.
  for (int i = 0; i < 4; ++i) a->Release();
}

TEST(LangObject, ModuleLockedFromFirstReferenceToLast) {
  qx::qcom::Module module;
  module.AddRef();  // a server lock that is not the object's
  Tracked::s_destroyed = 0;
  Tracked* object = new Tracked;
  // Must come before the first AddRef, because the module is locked when the count leaves zero.
  // Setting the module alone takes no lock, as the next check shows.
  object->SetComModule(&module);
  EXPECT_EQ(1, module.GetLockCount());
  object->AddRef();
  EXPECT_EQ(2, module.GetLockCount());
  // References beyond the first leave the lock alone; just the steps from zero to one and back to
  // zero move it.
  for (int i = 0; i < 3; ++i) {
    object->AddRef();
    object->Release();
    EXPECT_EQ(2, module.GetLockCount());
  }
  object->Release();
  EXPECT_EQ(1, module.GetLockCount());
  EXPECT_EQ(1, Tracked::s_destroyed.load());
  // Objects of the library itself never touch a module.
  Reference<Object> plain(new Object);
  EXPECT_EQ(nullptr, plain->GetComModule());
  EXPECT_EQ(CLASS_E_NOAGGREGATION, plain->SetOuterUnknown(nullptr));
  // Balances the lock taken at the start of the test.
  module.Release();
}

TEST(LangObject, CountsAreAtomicAcrossThreads) {
  Tracked::s_destroyed = 0;
  qx::qcom::Module module;
  Tracked* object = new Tracked;
  object->SetComModule(&module);
  // Takes the first reference, and with it the module lock. It is held until the threads are
  // joined, so the count cannot reach zero while they run.
  Reference<Tracked> shared(object);
  EXPECT_EQ(1, module.GetLockCount());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each round takes two references, one by the copy and one by the query, and drops both.
      // Over 8 threads that is 160000 rounds, so a lost update would show in the final count or in
      // an early destruction.
      for (int i = 0; i < 20000; ++i) {
        Reference<Tracked> copy(shared);
        void* face = nullptr;
        if (copy->QueryInterface(IID_IQXComparable, &face) == S_OK) static_cast<IQXUnknown*>(face)->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(1u, shared->GetRefCount());
  EXPECT_EQ(0, Tracked::s_destroyed.load());
  // Drops the last reference, so the object dies and the module lock goes here.
  shared.reset();
  EXPECT_EQ(1, Tracked::s_destroyed.load());
  EXPECT_EQ(0, module.GetLockCount());
}

TEST(LangObject, ReferenceAssignmentTakesNewBeforeDroppingOld) {
  Tracked::s_destroyed = 0;
  Reference<Tracked> a(new Tracked);
  // Dropping the old reference first would destroy the object before the new one is taken.
  a = a;  // self-assignment with the only reference
  EXPECT_EQ(1u, a->GetRefCount());
  Reference<Tracked> b(new Tracked);
  a = b;
  EXPECT_EQ(1, Tracked::s_destroyed.load());
  EXPECT_EQ(2u, b->GetRefCount());
  // detach hands over the pointer without a Release and attach takes it back without an AddRef, so
  // the count stays at two throughout.
  Tracked* raw = b.detach();
  EXPECT_EQ(2u, raw->GetRefCount());
  b.attach(raw);
  EXPECT_EQ(2u, raw->GetRefCount());
}

// --- The object root ------------------------------------------------------

struct Unregistered : public Object {
  uint32_t hash = 0;
  // Fails with a different exception than ClassNotFoundException, so toString must cope with other
  // failures of the lookup too.
  const qx::Class* getClass() const override { throw qx::ResultException(E_FAIL); }
  uint32_t hashCode() const override { return hash; }
};

// Prints lower-case digits without leading zeros, so 0 gives "0". Eight digits and the terminator
// fit well within the buffer.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

TEST(LangObject, ToStringIsClassNameAtHexHash) {
  Reference<Object> plain(new Object);
  // Allows for both outcomes of the lookup: the registered name if there is one, otherwise the
  // fallback that toString is expected to use.
  std::string name = "Object";
  try {
    name = narrow(qx::String(plain->getClass()->getName()));
  } catch (const qx::ClassNotFoundException&) {
  }
  EXPECT_EQ(name + "@" + hex(plain->hashCode()), narrow(plain->toString()));

  // A class whose lookup fails in any way is named "Object".
  Reference<Unregistered> other(new Unregistered);
  const struct {
    uint32_t hash;
    const char* text;
  } cases[] = {{0, "Object@0"}, {0xabcdef, "Object@abcdef"}, {0xF0000001u, "Object@f0000001"}};
  // The last value has its top bit set, so the hash must be printed as unsigned.
  for (const auto& c : cases) {
    other->hash = c.hash;
    EXPECT_EQ(c.text, narrow(other->toString()));
  }
}

TEST(LangObject, CloneCompareEqualsHashOfThePlainObject) {
  Reference<Object> a(new Object);
  Reference<Object> b(a->clone());
  EXPECT_EQ(1u, b->GetRefCount());
  EXPECT_EQ(typeid(Object), typeid(*b));
  Reference<Tracked> sub(new Tracked);
  // Tracked does not override clone, and the inherited one must refuse instead of returning a
  // plain Object that lacks the subclass's part.
  EXPECT_THROW(sub->clone(), qx::CloneNotSupportedException);

  EXPECT_EQ(0, a->compareTo(*a));
  // Plain objects are ordered by address. Which of the two lies higher changes from run to run, so
  // the expected sign is worked out here.
  const int expected = reinterpret_cast<uintptr_t>(a.get()) > reinterpret_cast<uintptr_t>(b.get()) ? 1 : -1;
  EXPECT_EQ(expected, a->compareTo(*b));
  EXPECT_EQ(-expected, b->compareTo(*a));
  EXPECT_TRUE(a->equals(*a));
  EXPECT_FALSE(a->equals(*b));
  // The hash is the low 32 bits of the address: 0x7f0012345678 would give 0x12345678.
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.get())), a->hashCode());
  EXPECT_NE(a->hashCode(), b->hashCode());
}

// --- A foreign object with a hand-made function table ---------------------

struct ForeignObject;
// Has the three slots of IQXUnknown in their order, with the object as an explicit first argument.
// The id that C++ callers pass by reference arrives as a pointer.
struct ForeignTable {
  QXRESULT (*QueryInterface)(ForeignObject* self, const QXIID* iid, void** out);
  uint32_t (*AddRef)(ForeignObject* self);
  uint32_t (*Release)(ForeignObject* self);
};
// The table pointer must stay the first member, because a virtual call reads it from the start of
// the object.
struct ForeignObject {
  const ForeignTable* table;
  uint32_t refs;
  int queries;
};
QXRESULT foreignQuery(ForeignObject* self, const QXIID* iid, void** out) {
  // Counts refused queries too, so a test can see that the object was asked at all.
  ++self->queries;
  if (std::memcmp(iid, &IID_IQXUnknown, sizeof(QXIID)) == 0) {
    ++self->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
uint32_t foreignAddRef(ForeignObject* self) { return ++self->refs; }
// Just counts. The object lives on the test's stack, so nothing is freed at zero.
uint32_t foreignRelease(ForeignObject* self) { return --self->refs; }
// The two words that the C++ ABI keeps in front of a table (offset to the
// object's top and a type description, which no call here reads but the
// sanitizer's check of virtual calls does), then the three slots.
struct ForeignTableWithPrefix {
  ptrdiff_t offsetToTop;
  const std::type_info* type;
  ForeignTable slots;
};
const ForeignTableWithPrefix kForeignTableWithPrefix = {
    0, &typeid(IQXUnknown), {&foreignQuery, &foreignAddRef, &foreignRelease}};
// Objects must point at the slots themselves, past the two leading words, as real C++ objects do.
const ForeignTable& kForeignTable = kForeignTableWithPrefix.slots;

TEST(LangObject, ForeignObjectsMeetOursThroughPlainFunctionTables) {
  // Starts with one reference that stands for the test itself, so the count must be back at one
  // after each use.
  ForeignObject foreign{&kForeignTable, 1, 0};
  IQXUnknown* unknown = reinterpret_cast<IQXUnknown*>(&foreign);
  {
    Reference<IQXUnknown> held(unknown);
    EXPECT_EQ(2u, foreign.refs);
  }
  EXPECT_EQ(1u, foreign.refs);

  Reference<Object> ours(new Object);
  void* out = nullptr;
  ASSERT_EQ(S_OK, ours->QueryInterface(IID_IQXComparable, &out));
  IQXComparable* comparable = static_cast<IQXComparable*>(out);

  // Call our face as a plain table: slot 3 CompareTo, slot 4 HashCode.
  typedef QXRESULT (*CompareSlot)(void*, const IQXUnknown*, int32_t*);
  typedef QXRESULT (*HashSlot)(void*, uint32_t*);
  // The first word of the face is the pointer to its function table. Slots 0 to 2 are those of
  // IQXUnknown, so its own methods begin at 3.
  void** table = *reinterpret_cast<void***>(comparable);
  // A value that no comparison gives, so an output left unwritten is noticed.
  int32_t order = 99;
  ASSERT_EQ(S_OK, reinterpret_cast<CompareSlot>(table[3])(comparable, unknown, &order));
  const uintptr_t theirs = reinterpret_cast<uintptr_t>(unknown);
  const uintptr_t mine = reinterpret_cast<uintptr_t>(ours->GetUnknown());
  // Both addresses are those of the IQXUnknown faces, and the result is 1 when the other object's
  // lies higher.
  EXPECT_EQ(theirs > mine ? 1 : -1, order);
  EXPECT_GE(foreign.queries, 1);  // asked, never cast
  // The reference that the comparison got from its query must have been given back.
  EXPECT_EQ(1u, foreign.refs);
  uint32_t hash = 0;
  ASSERT_EQ(S_OK, reinterpret_cast<HashSlot>(table[4])(comparable, &hash));
  EXPECT_EQ(ours->hashCode(), hash);
  comparable->Release();
}

TEST(LangObject, CompareToHonoursOverridesAndTheBoundaryRule) {
  Reference<qx::String> abc(new qx::String(u"abc"));
  Reference<qx::String> abd(new qx::String(u"abd"));
  Reference<Object> plain(new Object);
  void* out = nullptr;
  ASSERT_EQ(S_OK, abc->QueryInterface(IID_IQXComparable, &out));
  Reference<IQXComparable> face;
  // Takes over the reference that came with the query. A plain assignment would add another and
  // leave the first one unreleased.
  face.attach(static_cast<IQXComparable*>(out));

  int32_t order = 0;
  EXPECT_EQ(S_OK, face->CompareTo(abd->GetUnknown(), &order));
  EXPECT_EQ(-1, order);
  // Reached through another face of the other object.
  EXPECT_EQ(S_OK, face->CompareTo(static_cast<IQXCharBuffer*>(abd.get()), &order));
  EXPECT_EQ(-1, order);
  // String::compareTo throws CastFailedException for a non-string.
  order = 5;
  // The exception must not cross the interface: it becomes a result code. The output was 5 before
  // the call, so the zero checked next shows that it is also written on failure.
  EXPECT_EQ(E_FAIL, face->CompareTo(plain->GetUnknown(), &order));
  EXPECT_EQ(0, order);
  EXPECT_EQ(E_POINTER, face->CompareTo(plain->GetUnknown(), nullptr));

  Reference<Object> other(new Object);
  // Both objects belong to the library, so the interface call and the C++ method must agree on the
  // order.
  ASSERT_EQ(S_OK, plain->CompareTo(other->GetUnknown(), &order));
  EXPECT_EQ(plain->compareTo(*other), order);
  uint32_t hash = 0;
  EXPECT_EQ(S_OK, face->HashCode(&hash));
  EXPECT_EQ(abc->hashCode(), hash);
}

// --- Across shared libraries ----------------------------------------------

TEST(LangObject, ComponentMadeInOneLibraryIsUsedAndReleasedInAnother) {
  ASSERT_TRUE(qxtest::hasEnv("QX_TEST_BIN_DIR"));
  const std::string dir = qxtest::env("QX_TEST_BIN_DIR");
  std::string maker = dir + "/libqxtest_kernel_maker.so";
  std::string user = dir + "/libqxtest_kernel_user.so";
  // RTLD_LOCAL keeps the symbols of each library out of the other's lookups, so the two meet
  // through the component's function table. RTLD_NOW makes an unresolved symbol fail here and not
  // in a later call.
  void* makerLib = dlopen(maker.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, makerLib) << dlerror();
  void* userLib = dlopen(user.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, userLib) << dlerror();

  // dlsym gives untyped addresses, so nothing checks these signatures. They must be kept equal to
  // the functions the libraries export.
  auto make = reinterpret_cast<IQXUnknown* (*)()>(dlsym(makerLib, "kernelMakeComponent"));
  auto lockCount = reinterpret_cast<int32_t (*)()>(dlsym(makerLib, "kernelModuleLockCount"));
  auto destroyed = reinterpret_cast<int32_t (*)()>(dlsym(makerLib, "kernelDestroyedCount"));
  auto failing = reinterpret_cast<void (*)()>(dlsym(makerLib, "kernelThrowResult"));
  auto use = reinterpret_cast<QXRESULT (*)(IQXUnknown*, uint32_t*)>(dlsym(userLib, "kernelUseAndRelease"));
  ASSERT_TRUE(make && lockCount && destroyed && failing && use);

  IQXUnknown* component = make();  // one reference, taken by the maker
  EXPECT_EQ(1, lockCount());
  uint32_t hash = 0;
  EXPECT_EQ(S_OK, use(component, &hash));  // the user library drops it
  EXPECT_EQ(0x5eed, hash);
  // The last reference was dropped by the other library, yet the lock and the destruction are
  // booked in the module of the maker.
  EXPECT_EQ(0, lockCount());
  EXPECT_EQ(1, destroyed());

  // A library exception thrown there is caught here by its class.
  try {
    failing();
    ADD_FAILURE() << "nothing thrown";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(QX_RC(0x80070057u), e.getResult());
    // The cast succeeds only if the type information of both sides matches, although the library
    // was loaded with RTLD_LOCAL.
    EXPECT_NE(nullptr, dynamic_cast<const qx::ResultException*>(&e));
  }
  // Closed last, after the component is destroyed and the exception is handled, as their code may
  // lie in these libraries.
  dlclose(userLib);
  dlclose(makerLib);
}

}  // namespace
