// Each stub's Invoke over arbitrary argument bytes with recording targets
// and a response area of arbitrary size: the first byte chooses the stub,
// the next two the method id and the response capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "csiproxy.h"
#include "stubcontext.h"

namespace {

// The count starts at 0, so the creator must call AddRef before handing the object on, and the
// Release that returns it to 0 deletes it. A stub that releases once too often or too seldom thus
// causes a use after free or a leak.
class Enumeration final : public IDBEnumeration {
 public:
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    // Kept in a local because refs is gone once the object has been deleted.
    uint32_t c = --refs;
    if (c == 0) delete this;
    return c;
  }
  // The buffer gets *count letters with no NUL after them. A count divisible by 3 then comes back
  // 7 higher: 6 writes six letters and reports 13, while 8 stays 8. Both cases return S_OK.
  QXRESULT Next(QXWCHAR* buffer, uint32_t* count, int32_t* kind, int32_t* reserved) override {
    // Writes what the capacity allows; reports a need beyond it sometimes.
    if (buffer != nullptr)
      for (uint32_t i = 0; i < *count; ++i) buffer[i] = static_cast<QXWCHAR>(u'a' + i % 26);
    *count = (*count % 3 == 0) ? *count + 7 : *count;
    *kind = 5;
    *reserved = 0;
    return S_OK;
  }
  QXRESULT Restart() override { return S_OK; }
  uint32_t refs = 0;
};

// The object comes with one reference, which the receiver has to release.
IDBEnumeration* newEnumeration(IDBEnumeration** out) {
  *out = new Enumeration();
  (*out)->AddRef();
  return *out;
}

// Reads every text it gets to its end, so a bad pointer is seen.
size_t touch(const QXWCHAR* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n]) ++n;
  return n;
}

// One object serves three interfaces. It lives on the harness's stack, so AddRef and Release give
// a fixed 1 and must not delete it.
class Target final : public IDBAuth, public IDBRightsManager, public IDBPolicyManager {
 public:
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // An odd total of text lengths fails and an even one succeeds, so the input steers both
  // outcomes. Texts "ab" and "c" with a null third make 2 + 1 + 0 = 3, a failure.
  QXRESULT r(size_t n) { return n % 2 ? static_cast<QXRESULT>(0x80040001u) : 0; }
  QXRESULT Login(const QXWCHAR* a, const QXWCHAR* b, const QXWCHAR* c, uint32_t, uint32_t, uint32_t,
                 int32_t* t) override {
    *t = 1;
    return r(touch(a) + touch(b) + touch(c));
  }
  QXRESULT LoginWithPipe(const QXWCHAR*, uint64_t, uint32_t, uint32_t, int32_t*) override { return 0; }
  QXRESULT LoginToDatabase(const QXWCHAR*, uint32_t, uint32_t, uint32_t, int32_t*) override { return 0; }
  QXRESULT Reserved6() override { return 0; }
  QXRESULT Logout(uint32_t) override { return 0; }
  QXRESULT Authorize(uint32_t, uint32_t, const QXWCHAR* c, uint32_t) override { return r(touch(c)); }
  QXRESULT AuthorizeColumn(uint32_t, uint32_t, const QXWCHAR* c, const QXWCHAR* d, uint32_t) override {
    return r(touch(c) + touch(d));
  }
  QXRESULT AddUser(uint32_t, const QXWCHAR* b, const QXWCHAR* c, uint32_t, const QXWCHAR* e) override {
    return r(touch(b) + touch(c) + touch(e));
  }
  QXRESULT SetUserPassword(uint32_t, const QXWCHAR* b, const QXWCHAR* c) override {
    return r(touch(b) + touch(c));
  }
  QXRESULT AlterUser(uint32_t, const QXWCHAR* b, const QXWCHAR* c, uint32_t) override { return r(touch(b) + touch(c)); }
  QXRESULT DropUser(uint32_t, const QXWCHAR* b) override { return r(touch(b)); }
  QXRESULT AddGroup(uint32_t, const QXWCHAR* b) override { return r(touch(b)); }
  QXRESULT Method6(uint32_t, const QXWCHAR* b, const QXWCHAR* c) override { return r(touch(b) + touch(c)); }
  QXRESULT Method7(uint32_t, const QXWCHAR* b, const QXWCHAR* c) override { return r(touch(b) + touch(c)); }
  QXRESULT GetRights(uint32_t, const QXWCHAR* b, uint32_t, const QXWCHAR* d, int32_t* o) override {
    *o = 3;
    return r(touch(b) + touch(d));
  }
  QXRESULT GrantRights(uint32_t, const QXWCHAR* b, uint32_t, const QXWCHAR* d, uint32_t) override {
    return r(touch(b) + touch(d));
  }
  QXRESULT RevokeRights(uint32_t, const QXWCHAR* b, uint32_t, const QXWCHAR* d) override {
    return r(touch(b) + touch(d));
  }
  QXRESULT GetColumnRights(uint32_t, const QXWCHAR* b, uint32_t, const QXWCHAR* d, const QXWCHAR* e,
                           int32_t* o) override {
    *o = 4;
    return r(touch(b) + touch(d) + touch(e));
  }
  QXRESULT GrantColumnRights(uint32_t, const QXWCHAR* b, uint32_t, const QXWCHAR* d, const QXWCHAR* e,
                             uint32_t) override {
    return r(touch(b) + touch(d) + touch(e));
  }
  QXRESULT RevokeColumnRights(uint32_t, const QXWCHAR* b, uint32_t, const QXWCHAR* d, const QXWCHAR* e) override {
    return r(touch(b) + touch(d) + touch(e));
  }
  // The object depends on c and the result on the text, so all four pairings occur. With c = 2 and
  // "xy" the call succeeds and leaves *o unwritten; with c = 1 and "x" it fails but still hands
  // out a reference.
  QXRESULT EnumeratePrincipals(uint32_t, const QXWCHAR* b, uint16_t c, IDBEnumeration** o) override {
    if (c & 1) newEnumeration(o);
    return r(touch(b));
  }
  QXRESULT Method15(uint32_t, const QXWCHAR* b, IDBEnumeration** o) override {
    newEnumeration(o);
    return r(touch(b));
  }
  QXRESULT GetUserName(uint32_t, QXWCHAR*, uint32_t) override { return 0; }
  // One value decides both: an odd t hands out an object and fails, an even t succeeds without
  // writing *o.
  QXRESULT EnumerateUserGroups(uint32_t t, IDBEnumeration** o) override {
    if (t & 1) newEnumeration(o);
    return r(t);
  }
  QXRESULT SetPolicy(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  QXRESULT Method2(uint32_t a, uint32_t, uint32_t) override { return r(a); }
  QXRESULT GetPolicy(uint32_t a, uint32_t, IDBEnumeration** o) override {
    newEnumeration(o);
    return r(a);
  }
  // Succeeds without writing the output pointer, unlike GetPolicy, which hands out an object even
  // when it fails.
  QXRESULT GetDatabasePolicy(uint32_t, const QXWCHAR*, uint32_t, IDBEnumeration**) override { return 0; }
  QXRESULT ReadStoredPolicy(IQXUnknown*, uint32_t, IDBEnumeration**) override { return 0; }
  QXRESULT Reserved8() override { return 0; }
};

}  // namespace

// Added to which, 0 to 3, this selects rows 5 to 8. The targets array has to keep the same order
// as those rows.
constexpr int kFirstStubRow = 5;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The low two bits choose the stub and the top bit sets lie, so the two vary independently: 0x83
  // is stub 3 with lie set.
  const int which = data[0] % 4;
  const uint32_t method = data[1] % 18;
  const uint32_t capacity = data[2];
  FuzzStubContext context;
  context.lie = (data[0] & 0x80) != 0;
  Target target;
  // On the heap, unlike target, because its Release deletes it. The reference taken next is the
  // harness's own and keeps the object alive through the call.
  Enumeration* enumeration = new Enumeration();
  enumeration->AddRef();
  IQXUnknown* targets[] = {static_cast<IDBAuth*>(&target), static_cast<IDBRightsManager*>(&target),
                           static_cast<IDBPolicyManager*>(&target), enumeration};
  // The table holds the creator, the four proxies, then the four stubs.
  fuzzInvokeStub(QCOMSRB::classTable()[kFirstStubRow + which], &context, targets[which], method, capacity, data,
                 size);
  // Drops the harness's reference; if the stub balanced its own calls, this deletes the object.
  enumeration->Release();
  return 0;
}
