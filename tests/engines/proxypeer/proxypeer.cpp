// The proxy stub peer and its loopback transport.
#include "proxypeer.h"

#include <qxcore/qxmodule.h>

#include <algorithm>
#include <cstring>

namespace qxpeer {

namespace {

// Compares raw bytes, which works because the fields (4, 2, 2 and 8 bytes) fill the structure
// without gaps.
bool same(const QXGUID& a, const QXGUID& b) { return std::memcmp(&a, &b, sizeof(QXGUID)) == 0; }

// Writes UTF-8 so that calls can be logged as plain text. A null pointer gives "<null>", which
// keeps it apart from an empty string in the log. 0x00E9, for example, takes the two-byte branch:
// 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
std::string narrow(const QXWCHAR* s) {
  if (s == nullptr) return "<null>";
  std::string out;
  for (; *s; ++s) {
    uint32_t c = *s;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The bar goes in only once something has been written: "7" and "bob" give "7|bob", while an empty
// first part leaves no bar behind. Expected strings in tests depend on this.
std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "|";
    out += p;
  }
  return out;
}

// Each value must convert to std::string, so numbers go through n() and wide texts through s()
// first.
template <class... T>
std::string args(T... values) {
  return joined({values...});
}
std::string n(uint32_t v) { return std::to_string(v); }
std::string s(const QXWCHAR* v) { return narrow(v); }

// Little-endian, whatever the host's byte order. The top byte is widened to unsigned before the
// shift, because as an int a value from 0x80 on would run into the sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// The inverse of u32, lowest byte first: 0x80070026 is appended as 26 00 07 80.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The first three fields are little-endian numbers, the last eight bytes are taken in order. The
// caller must have checked that 16 bytes are there.
QXGUID guidAt(const uint8_t* p) {
  QXGUID g{};
  g.Data1 = u32(p);
  g.Data2 = static_cast<uint16_t>(p[4] | (p[5] << 8));
  g.Data3 = static_cast<uint16_t>(p[6] | (p[7] << 8));
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}
// Must mirror guidAt field by field, or an identifier would not survive the way through a message.
void putGuid(std::vector<uint8_t>& out, const QXGUID& g) {
  put32(out, g.Data1);
  out.push_back(static_cast<uint8_t>(g.Data2));
  out.push_back(static_cast<uint8_t>(g.Data2 >> 8));
  out.push_back(static_cast<uint8_t>(g.Data3));
  out.push_back(static_cast<uint8_t>(g.Data3 >> 8));
  out.insert(out.end(), g.Data4, g.Data4 + 8);
}

// Copies what fits and returns the number of bytes copied. A reply longer than the capacity is cut
// without a sign: 16 bytes into room for 10 return 10.
uint32_t finish(const std::vector<uint8_t>& bytes, uint8_t* reply, uint32_t capacity) {
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(bytes.size(), capacity));
  std::memcpy(reply, bytes.data(), length);
  return length;
}

// Walks the peer's list of entries with a cursor of its own, so two enumerations advance
// independently but see the same list, including later changes to it. The count of references
// starts at zero: whoever creates one must call AddRef before handing it out. The peer is held by
// plain pointer and must outlive the object.
class FakeEnumeration final : public IDBEnumeration {
 public:
  explicit FakeEnumeration(ProxyStubPeer* peer) : m_peer(peer) {}
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (same(iid, IID_IQXUnknown) || same(iid, IID_IDBEnumeration)) {
      AddRef();
      *out = static_cast<IDBEnumeration*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t c = --m_refs;
    if (c == 0) delete this;
    return c;
  }
  // As the security manager's list of users: 0x80070026 after the last
  // entry, nothing written; an entry taken gives its length with the
  // terminator and kind 6, and is gone whether it fitted or not (a short
  // buffer answers QX_E_BUFFER_TOO_SMALL); the reserved out is not written.
  QXRESULT Next(QXWCHAR* buffer, uint32_t* count, int32_t* kind, int32_t*) override {
    // Logged before any decision, so refused calls show up too, and with the count as the caller
    // gave it, since the same variable is overwritten further down.
    m_peer->calls.push_back("Next(" + args(buffer ? "buffer" : "none", n(*count)) + ")");
    // A forced count overrides everything below: it is reported as it stands, the buffer is not
    // touched, the cursor stays, and targetResult is returned even if it is a failure.
    if (m_peer->forcedCount != 0) {
      *count = m_peer->forcedCount;
      *kind = 6;
      return m_peer->targetResult;
    }
    // A scripted failure leaves the cursor where it is, so the same entry comes once the failure
    // is lifted.
    if (QX_FAILED(m_peer->targetResult)) return m_peer->targetResult;
    if (m_at >= m_peer->entries.size()) return static_cast<QXRESULT>(0x80070026u);
    // The cursor moves before the size is checked; this is what makes an entry that did not fit
    // disappear.
    const std::u16string& e = m_peer->entries[m_at++];
    const uint32_t need = static_cast<uint32_t>(e.size() + 1);
    // Strictly less, to leave room for the terminator. "bob" needs 4: with a count of 4 it fits (3
    // < 4), with 3 it does not, and either way 4 is reported.
    const bool fits = buffer != nullptr && e.size() < *count;
    if (fits) {
      std::copy(e.begin(), e.end(), buffer);
      buffer[e.size()] = 0;
    }
    *count = need;
    *kind = 6;
    return fits ? m_peer->targetResult : QX_E_BUFFER_TOO_SMALL;
  }
  QXRESULT Restart() override {
    m_peer->calls.push_back("Restart()");
    // Rewinds even when targetResult is a failure.
    m_at = 0;
    return m_peer->targetResult;
  }

 private:
  ProxyStubPeer* m_peer;
  uint32_t m_refs = 0;
  size_t m_at = 0;
};

// One object behind three interfaces, with a single count of references shared by all of them. It
// starts at zero like FakeEnumeration. Its methods log their call in the peer and answer with the
// peer's targetResult, so a test sets the result there and reads the arguments from the log.
class FakeSecurity final : public IDBAuth, public IDBRightsManager, public IDBPolicyManager {
 public:
  explicit FakeSecurity(ProxyStubPeer* peer) : m_peer(peer) {}
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    // IQXUnknown is reached through IDBAuth, since with three bases the direct cast would be
    // ambiguous. Answering with the same pointer each time also keeps the COM identity rule.
    if (same(iid, IID_IQXUnknown) || same(iid, IID_IDBAuth)) {
      *out = static_cast<IDBAuth*>(this);
    } else if (same(iid, IID_IDBRightsManager)) {
      *out = static_cast<IDBRightsManager*>(this);
    } else if (same(iid, IID_IDBPolicyManager)) {
      *out = static_cast<IDBPolicyManager*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t c = --m_refs;
    if (c == 0) delete this;
    return c;
  }

  // The log entry is made whatever the result is, so a test can tell a call that failed here from
  // one that never arrived.
  QXRESULT record(const std::string& text) {
    m_peer->calls.push_back(text);
    return m_peer->targetResult;
  }
  // The out is set before the result is known: a failing targetResult still comes with an
  // enumeration unless nullEnumeration is set. The AddRef takes the new object from 0 to 1, and
  // that reference belongs to the caller. With nullEnumeration a success code can come with a null
  // pointer.
  QXRESULT enumeration(const std::string& text, IDBEnumeration** out) {
    *out = nullptr;
    if (!m_peer->nullEnumeration) {
      *out = new FakeEnumeration(m_peer);
      (*out)->AddRef();
    }
    return record(text);
  }

  // IDBAuth
  QXRESULT Login(const QXWCHAR* db, const QXWCHAR* user, const QXWCHAR* pw, uint32_t a, uint32_t b, uint32_t c,
                 int32_t* token) override {
    *token = m_peer->loginToken;
    // The token has been written by now, whatever targetResult says.
    return record("Login(" + args(s(db), s(user), s(pw), n(a), n(b), n(c)) + ")");
  }
  // Only the name is logged, and the token is left as the caller had it.
  QXRESULT LoginWithPipe(const QXWCHAR*, uint64_t, uint32_t, uint32_t, int32_t*) override {
    return record("LoginWithPipe");
  }
  QXRESULT LoginToDatabase(const QXWCHAR*, uint32_t, uint32_t, uint32_t, int32_t*) override {
    return record("LoginToDatabase");
  }
  QXRESULT Reserved6() override { return record("Reserved6"); }
  QXRESULT Logout(uint32_t t) override { return record("Logout(" + n(t) + ")"); }
  QXRESULT Authorize(uint32_t a, uint32_t b, const QXWCHAR* c, uint32_t d) override {
    return record("Authorize(" + args(n(a), n(b), s(c), n(d)) + ")");
  }
  QXRESULT AuthorizeColumn(uint32_t a, uint32_t b, const QXWCHAR* c, const QXWCHAR* d, uint32_t e) override {
    return record("AuthorizeColumn(" + args(n(a), n(b), s(c), s(d), n(e)) + ")");
  }

  // IDBRightsManager
  QXRESULT AddUser(uint32_t a, const QXWCHAR* b, const QXWCHAR* c, uint32_t d, const QXWCHAR* e) override {
    return record("AddUser(" + args(n(a), s(b), s(c), n(d), s(e)) + ")");
  }
  QXRESULT SetUserPassword(uint32_t a, const QXWCHAR* b, const QXWCHAR* c) override {
    return record("SetUserPassword(" + args(n(a), s(b), s(c)) + ")");
  }
  QXRESULT AlterUser(uint32_t a, const QXWCHAR* b, const QXWCHAR* c, uint32_t d) override {
    return record("AlterUser(" + args(n(a), s(b), s(c), n(d)) + ")");
  }
  QXRESULT DropUser(uint32_t a, const QXWCHAR* b) override { return record("DropUser(" + args(n(a), s(b)) + ")"); }
  QXRESULT AddGroup(uint32_t a, const QXWCHAR* b) override { return record("AddGroup(" + args(n(a), s(b)) + ")"); }
  QXRESULT Method6(uint32_t a, const QXWCHAR* b, const QXWCHAR* c) override {
    return record("Method6(" + args(n(a), s(b), s(c)) + ")");
  }
  QXRESULT Method7(uint32_t a, const QXWCHAR* b, const QXWCHAR* c) override {
    return record("Method7(" + args(n(a), s(b), s(c)) + ")");
  }
  // The fixed value differs from the one in GetColumnRights, so a result shows which of the two
  // methods produced it.
  QXRESULT GetRights(uint32_t a, const QXWCHAR* b, uint32_t c, const QXWCHAR* d, int32_t* out) override {
    *out = 0x1234;
    return record("GetRights(" + args(n(a), s(b), n(c), s(d)) + ")");
  }
  QXRESULT GrantRights(uint32_t a, const QXWCHAR* b, uint32_t c, const QXWCHAR* d, uint32_t e) override {
    return record("GrantRights(" + args(n(a), s(b), n(c), s(d), n(e)) + ")");
  }
  QXRESULT RevokeRights(uint32_t a, const QXWCHAR* b, uint32_t c, const QXWCHAR* d) override {
    return record("RevokeRights(" + args(n(a), s(b), n(c), s(d)) + ")");
  }
  QXRESULT GetColumnRights(uint32_t a, const QXWCHAR* b, uint32_t c, const QXWCHAR* d, const QXWCHAR* e,
                           int32_t* out) override {
    *out = 0x5678;
    return record("GetColumnRights(" + args(n(a), s(b), n(c), s(d), s(e)) + ")");
  }
  QXRESULT GrantColumnRights(uint32_t a, const QXWCHAR* b, uint32_t c, const QXWCHAR* d, const QXWCHAR* e,
                             uint32_t f) override {
    return record("GrantColumnRights(" + args(n(a), s(b), n(c), s(d), s(e), n(f)) + ")");
  }
  QXRESULT RevokeColumnRights(uint32_t a, const QXWCHAR* b, uint32_t c, const QXWCHAR* d, const QXWCHAR* e) override {
    return record("RevokeColumnRights(" + args(n(a), s(b), n(c), s(d), s(e)) + ")");
  }
  QXRESULT EnumeratePrincipals(uint32_t a, const QXWCHAR* b, uint16_t c, IDBEnumeration** out) override {
    return enumeration("EnumeratePrincipals(" + args(n(a), s(b), n(c)) + ")", out);
  }
  QXRESULT Method15(uint32_t a, const QXWCHAR* b, IDBEnumeration** out) override {
    return enumeration("Method15(" + args(n(a), s(b)) + ")", out);
  }
  QXRESULT GetUserName(uint32_t, QXWCHAR*, uint32_t) override { return record("GetUserName"); }
  QXRESULT EnumerateUserGroups(uint32_t a, IDBEnumeration** out) override {
    return enumeration("EnumerateUserGroups(" + n(a) + ")", out);
  }

  // IDBPolicyManager
  QXRESULT SetPolicy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    return record("SetPolicy(" + args(n(a), n(b), n(c), n(d)) + ")");
  }
  QXRESULT Method2(uint32_t a, uint32_t b, uint32_t c) override {
    return record("Method2(" + args(n(a), n(b), n(c)) + ")");
  }
  QXRESULT GetPolicy(uint32_t a, uint32_t b, IDBEnumeration** out) override {
    return enumeration("GetPolicy(" + args(n(a), n(b)) + ")", out);
  }
  QXRESULT GetDatabasePolicy(uint32_t, const QXWCHAR*, uint32_t, IDBEnumeration**) override {
    return record("GetDatabasePolicy");
  }
  QXRESULT ReadStoredPolicy(IQXUnknown*, uint32_t, IDBEnumeration**) override { return record("ReadStoredPolicy"); }
  QXRESULT Reserved8() override { return record("Reserved8"); }

 private:
  ProxyStubPeer* m_peer;
  uint32_t m_refs = 0;
};

}  // namespace

// The host's stub context: every object it marshals becomes an object of
// the peer, asked for its length first and written second.
class FakeContext final : public IQcomStubContext {
 public:
  // The context holds the peer by plain pointer, while the peer holds a counted reference to the
  // context.
  explicit FakeContext(ProxyStubPeer* peer) : m_peer(peer) {}
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    *out = nullptr;
    if (!same(iid, IID_IQXUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IQXUnknown*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t c = --m_refs;
    if (c == 0) delete this;
    return c;
  }
  QXRESULT HostMethod() override { return E_UNEXPECTED; }
  // Works in two steps for one object. A null destination asks for the length: the object is
  // registered with the peer and its key kept as pending. The second call, with room for at least
  // 8 bytes in *length, copies that key out. Writing without having asked first is refused.
  QXRESULT MarshalObject(IQXUnknown* object, uint8_t* destination, uint32_t* length) override {
    if (object == nullptr || length == nullptr) return E_POINTER;
    // Checked before anything is registered, so a scripted failure leaves no object behind in the
    // peer.
    if (QX_FAILED(m_peer->marshalResult)) return m_peer->marshalResult;
    if (destination == nullptr) {
      // The true marks the object as an enumeration, and query() will then offer it as nothing
      // else. The peer takes its own reference here, which lasts until a request of kind 5 names
      // the key or the peer is destroyed.
      m_pending[object] = m_peer->addObject(object, true);
      ++m_peer->m_marshalled;
      *length = 8;
      return S_OK;
    }
    auto found = m_pending.find(object);
    if (found == m_pending.end() || *length < 8) return E_INVALIDARG;
    std::memcpy(destination, found->second.data(), 8);
    *length = 8;
    // The key is used up, so marshalling the same object again needs a new length question and
    // gets a new key.
    m_pending.erase(found);
    return S_OK;
  }

 private:
  ProxyStubPeer* m_peer;
  uint32_t m_refs = 0;
  std::map<IQXUnknown*, ProxyStubPeer::Key> m_pending;
};

ProxyStubPeer::ProxyStubPeer() : m_context(new FakeContext(this)) { m_context->AddRef(); }

// Interfaces need no release, because query() keeps no reference for them. The targets go while
// the peer's members still exist, as the fakes point back into it.
ProxyStubPeer::~ProxyStubPeer() {
  for (auto& [clsid, stub] : m_stubs) stub->Release();
  for (auto& [key, object] : m_objects) object.target->Release();
  m_context->Release();
}

// The caller owns the one reference the result carries. The peer does not register the target, so
// it must be released before the peer goes.
IDBAuth* ProxyStubPeer::newSecurityTarget() {
  IDBAuth* t = new FakeSecurity(this);
  t->AddRef();
  return t;
}

IDBEnumeration* ProxyStubPeer::newEnumerationTarget() {
  IDBEnumeration* t = new FakeEnumeration(this);
  t->AddRef();
  return t;
}

// Takes a reference of its own and makes an 8-byte key: "OB", a little-endian counter, the letter
// for the sort of object and a closing byte. Counter 1 for an enumeration gives 4F 42 01 00 00 00
// 45 5A. The counter is shared with the interface identities, and registering the same target
// twice gives two keys.
ProxyStubPeer::Key ProxyStubPeer::addObject(IQXUnknown* target, bool enumeration) {
  Key key{};
  const uint32_t id = m_next++;
  std::memcpy(key.data(), "OB", 2);
  for (int i = 0; i < 4; ++i) key[2 + i] = static_cast<uint8_t>(id >> (8 * i));
  key[6] = enumeration ? 'E' : 'S';
  key[7] = 0x5A;
  target->AddRef();
  m_objects[key] = Object{target, enumeration};
  return key;
}

// Makes one stub for each class and keeps it; the creation reference stays with the list until the
// destructor, so callers must not release the result. A failed creation is not remembered and is
// tried again next time.
IQXUnknown* ProxyStubPeer::stub(const QXCLSID& clsid) {
  for (auto& [c, s] : m_stubs)
    if (same(c, clsid)) return s;
  void* out = nullptr;
  if (QX_FAILED(QXComCreateObject(clsid, nullptr, IID_IQcomStub, &out))) return nullptr;
  m_stubs.emplace_back(clsid, static_cast<IQXUnknown*>(out));
  return static_cast<IQXUnknown*>(out);
}

// A request starts with a 16-bit little-endian kind; the rest depends on it. Kinds 1 and 2 create
// an object, 3 asks for an interface, 4 calls a method, 5 releases an object and 6 an interface.
// Every reply starts with a 32-bit result, and an error reply consists of that alone.
uint32_t ProxyStubPeer::handle(const uint8_t* p, uint32_t length, uint8_t* reply, uint32_t capacity) {
  std::vector<uint8_t> out;
  auto code = [&](QXRESULT hr) {
    out.clear();
    put32(out, static_cast<uint32_t>(hr));
    return finish(out, reply, capacity);
  };
  if (length < 2) return code(E_INVALIDARG);
  const uint16_t kind = static_cast<uint16_t>(p[0] | (p[1] << 8));
  p += 2;
  length -= 2;
  // Added before the request is judged, so refused ones count too. call() later appends the method
  // to this same entry, giving for example "4:7".
  traffic.push_back(std::to_string(kind));
  // The request is answered without being carried out. The injection is reset first, so it hits
  // one request only.
  if (inject == Inject::NegativeCode) {
    inject = Inject::None;
    return code(injectCode);
  }
  switch (kind) {
    case 1:
    case 2: {
      // Only the length of the class identifier is checked. What gets created depends on
      // targetProgId, not on the identifier or name in the request.
      if (kind == 1 && length != 16) return code(E_INVALIDARG);
      Key key{};
      if (!targetProgId.empty()) {
        void* made = nullptr;
        const QXRESULT hr = QXComCreateObjectByProgID(targetProgId.c_str(), nullptr, IID_IQXUnknown, &made);
        if (QX_FAILED(hr)) return code(hr);
        key = addObject(static_cast<IQXUnknown*>(made), false);
        // addObject took its own reference, so the one from the creation is given up, and the
        // later release of the object is really the last one held here.
        static_cast<IQXUnknown*>(made)->Release();
      } else {
        FakeSecurity* target = new FakeSecurity(this);
        // The fake starts at zero references, so the one addObject takes is the only one and there
        // is nothing to give back. The cast picks one of the three bases, as in its
        // QueryInterface.
        key = addObject(static_cast<IDBAuth*>(target), false);
      }
      calls.push_back(kind == 1 ? "create-by-clsid" : "create-by-progid");
      put32(out, 0);
      // The length of the key. The injected 1000 points far past the 8 bytes that really follow in
      // this 16-byte reply.
      put32(out, inject == Inject::KeyPastReply ? 1000 : 8);
      if (inject == Inject::KeyPastReply) inject = Inject::None;
      out.insert(out.end(), key.begin(), key.end());
      return finish(out, reply, capacity);
    }
    case 3:
      return query(p, length, reply, capacity);
    case 4:
      return call(p, length, reply, capacity);
    case 5: {
      Key key{};
      if (length != 8) return code(E_INVALIDARG);
      std::memcpy(key.data(), p, 8);
      auto found = m_objects.find(key);
      if (found == m_objects.end()) return code(E_INVALIDARG);
      // The expected order is a kind 6 for each interface and then kind 5. Each interface still
      // registered adds one entry here, but the release goes ahead, so the fault shows only in
      // orderFaults.
      for (auto& [id, itf] : m_interfaces)
        if (itf.object == key) orderFaults.push_back("object released before its interfaces");
      found->second.target->Release();
      m_objects.erase(found);
      return code(S_OK);
    }
    case 6: {
      Identity id{};
      if (length != 12) return code(E_INVALIDARG);
      std::memcpy(id.data(), p, 12);
      // Nothing is released, since the entry holds no reference. An unknown identity, or one
      // released a second time, is an error.
      if (m_interfaces.erase(id) == 0) return code(E_INVALIDARG);
      return code(S_OK);
    }
    default:
      return code(E_INVALIDARG);
  }
}

// Takes an 8-byte key and a 16-byte interface identifier. The answer is the result, the proxy's
// class, and the object's and the interface's identity, each behind its length: 4 + 16 + 4 + 12 +
// 4 + 12 = 52 bytes. The matching stub class stays here, registered under the interface identity
// for call() to use.
uint32_t ProxyStubPeer::query(const uint8_t* p, uint32_t length, uint8_t* reply, uint32_t capacity) {
  std::vector<uint8_t> out;
  auto code = [&](QXRESULT hr) {
    put32(out, static_cast<uint32_t>(hr));
    return finish(out, reply, capacity);
  };
  if (length != 8 + 16) return code(E_INVALIDARG);
  Key key{};
  std::memcpy(key.data(), p, 8);
  const QXIID iid = guidAt(p + 8);
  auto found = m_objects.find(key);
  if (found == m_objects.end()) return code(E_INVALIDARG);
  QXCLSID proxy{}, stubClass{};
  // The flag from addObject decides which interfaces are possible at all, before the target itself
  // is asked.
  if (same(iid, IID_IDBEnumeration) && found->second.enumeration) {
    proxy = CLSID_CDBEnumerationProxy;
    stubClass = CLSID_CDBEnumerationStub;
  } else if (same(iid, IID_IDBAuth) && !found->second.enumeration) {
    proxy = CLSID_CDBAuthProxy;
    stubClass = CLSID_CDBAuthStub;
  } else if (same(iid, IID_IDBRightsManager) && !found->second.enumeration) {
    proxy = CLSID_CDBRightsManagerProxy;
    stubClass = CLSID_CDBRightsManagerStub;
  } else if (same(iid, IID_IDBPolicyManager) && !found->second.enumeration) {
    proxy = CLSID_CDBPolicyManagerProxy;
    stubClass = CLSID_CDBPolicyManagerStub;
  } else {
    return code(E_NOINTERFACE);
  }
  void* face = nullptr;
  if (QX_FAILED(found->second.target->QueryInterface(iid, &face))) return code(E_NOINTERFACE);
  static_cast<IQXUnknown*>(face)->Release();  // the object's reference keeps it

  Identity objectId{}, interfaceId{};
  // Two letters and the 8-byte key fill ten of the twelve bytes; the last two stay zero.
  std::memcpy(objectId.data(), "OI", 2);
  std::memcpy(objectId.data() + 2, key.data(), 8);
  std::memcpy(interfaceId.data(), "IF", 2);
  // Each query takes a new number, so asking twice for the same interface gives two identities,
  // and each needs its own release.
  const uint32_t n = m_next++;
  for (int i = 0; i < 4; ++i) interfaceId[2 + i] = static_cast<uint8_t>(n >> (8 * i));
  m_interfaces[interfaceId] = Interface{key, static_cast<IQXUnknown*>(face), stubClass};

  // Taken only once the query has succeeded, so a refused one leaves the injection waiting. A
  // successful one uses up whatever is pending, even a kind that has no effect here.
  const Inject injected = inject;
  inject = Inject::None;
  put32(out, 0);
  // The injected class is a stub's, where the receiver expects a proxy's.
  putGuid(out, injected == Inject::ForeignClsid ? CLSID_CDBAuthStub : proxy);
  put32(out, injected == Inject::IdentityPastReply ? 4096 : 12);
  out.insert(out.end(), objectId.begin(), objectId.end());
  if (injected == Inject::LongIdentity) {
    // Here the length is true: 13 bytes do follow, the identity and one extra. The receiver must
    // refuse it for its size, not because the reply ends early.
    put32(out, 13);
    out.insert(out.end(), interfaceId.begin(), interfaceId.end());
    out.push_back(0xEE);
  } else {
    put32(out, 12);
    out.insert(out.end(), interfaceId.begin(), interfaceId.end());
  }
  return finish(out, reply, capacity);
}

// The request holds the object's identity (12 bytes, not looked at), the interface's identity
// (12), the method number (4) and then the arguments. A request of 40 bytes thus has 12 bytes of
// arguments.
uint32_t ProxyStubPeer::call(const uint8_t* p, uint32_t length, uint8_t* reply, uint32_t capacity) {
  std::vector<uint8_t> out;
  auto code = [&](QXRESULT hr) {
    put32(out, static_cast<uint32_t>(hr));
    return finish(out, reply, capacity);
  };
  if (length < 28) return code(E_INVALIDARG);
  Identity interfaceId{};
  std::memcpy(interfaceId.data(), p + 12, 12);
  const uint32_t method = u32(p + 24);
  traffic.back() += ":" + std::to_string(method);
  auto found = m_interfaces.find(interfaceId);
  if (found == m_interfaces.end()) return code(E_INVALIDARG);
  IQXUnknown* stubObject = stub(found->second.stub);
  if (stubObject == nullptr) return code(CLASS_E_CLASSNOTAVAILABLE);
  // Goes in as the room in the reply and is used afterwards as the number of bytes the stub wrote.
  // The stub writes straight into the reply, bypassing the local buffer.
  uint32_t written = capacity;
  lastInvoke = static_cast<IQcomStub*>(stubObject)->Invoke(m_context, found->second.face, method, p + 28,
                                                            length - 28, reply, &written);
  // A failing stub is answered with its code alone, over whatever it wrote. E_NOTIMPL is let
  // through with the stub's own reply; lastInvoke keeps the result in both cases.
  if (QX_FAILED(lastInvoke) && lastInvoke != E_NOTIMPL) return code(lastInvoke);
  const Inject injected = inject;
  inject = Inject::None;
  // Overwrites bytes 4 to 7, right behind the result, with a huge number. A reply too short to
  // have them goes out unchanged, and the injection is spent all the same.
  if (injected == Inject::ReferencePastReply && written >= 8) {
    const uint32_t big = 0x7FFFFFF0u;
    std::memcpy(reply + 4, &big, 4);
  }
  // The length check makes sure that the four bytes of the first argument at offset 28 exist. If
  // the request offered 64, the reply is cut to 8 bytes: the result and a count of 64 with nothing
  // behind it.
  if (injected == Inject::CountPastReply && written >= 8 && length >= 32) {
    // The capacity the request offered, with the characters cut off.
    std::memcpy(reply + 4, p + 28, 4);
    written = 8;
  }
  return written;
}

// ---------------------------------------------------------------------------

LoopbackTransport::LoopbackTransport(ProxyStubPeer* peer, uint32_t capacity)
    : m_peer(peer), m_area(capacity), m_reply(65536) {}

QXRESULT LoopbackTransport::QueryInterface(QXREFIID iid, void** out) {
  *out = nullptr;
  if (!same(iid, IID_IQXUnknown)) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IQXUnknown*>(this);
  return S_OK;
}

// One request at a time: a second Begin before EndRequest is refused. Each request gets a new
// handle, so one left over from an earlier request is rejected by the other methods. The area is
// reused and not cleared.
QXRESULT LoopbackTransport::BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) {
  if (m_busy) return E_UNEXPECTED;
  m_busy = true;
  ++begun;
  *area = m_area.data();
  *capacity = static_cast<uint32_t>(m_area.size());
  *handle = ++m_handle;
  return S_OK;
}

// A wrong handle leaves the open request open and uncounted, so begun and ended are equal exactly
// when no request is open.
QXRESULT LoopbackTransport::EndRequest(int32_t handle) {
  if (!m_busy || handle != m_handle) return E_UNEXPECTED;
  m_busy = false;
  ++ended;
  return S_OK;
}

QXRESULT LoopbackTransport::Send(int32_t handle, uint32_t length) {
  if (!m_busy || handle != m_handle) return E_UNEXPECTED;
  if (length > m_area.size()) return E_INVALIDARG;
  // A copy is needed, because the next request writes over the same area.
  requests.emplace_back(m_area.begin(), m_area.begin() + length);
  // With a canned reply the peer is not asked at all, so its log and objects stay as they were;
  // the request is still recorded above.
  if (useCanned) {
    m_replyLength = static_cast<uint32_t>(std::min(cannedReply.size(), m_reply.size()));
    std::memcpy(m_reply.data(), cannedReply.data(), m_replyLength);
  } else {
    m_replyLength = m_peer->handle(m_area.data(), length, m_reply.data(), static_cast<uint32_t>(m_reply.size()));
  }
  // Without this, Receive would start where reading of the previous reply had stopped.
  m_readPosition = 0;
  return S_OK;
}

// Hands the reply out in pieces, as a pointer into the reply buffer that holds until the next Send
// overwrites it. *length is the most wanted on entry and the amount given on return: a 52-byte
// reply read 40 at a time gives 40, then 12, then 0, each with S_OK.
QXRESULT LoopbackTransport::Receive(int32_t handle, const uint8_t** data, uint32_t* length) {
  if (!m_busy || handle != m_handle) return E_UNEXPECTED;
  const uint32_t n = std::min(*length, m_replyLength - m_readPosition);
  *data = m_reply.data() + m_readPosition;
  m_readPosition += n;
  *length = n;
  return S_OK;
}

// Needs no open request.
QXRESULT LoopbackTransport::GetTransportFlags(uint32_t* flags) {
  *flags = QCOM_TRANSPORT_LOCAL;
  return S_OK;
}

}  // namespace qxpeer
