// The proxies' reply readers over a transport that answers arbitrary
// bytes: the input is a script of replies (a 16-bit length, then that
// many bytes each). A remote object is made and queried, the interfaces'
// methods are called with out values, enumerations are walked, and
// everything is released; nothing may leak or read past a reply.
#include <cstdint>
#include <cstring>
#include <vector>

#include "csiproxy.h"

namespace {

class ScriptTransport final : public IQcomProxyTransport {
 public:
  ScriptTransport(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }
  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override {
    if (m_busy) return E_UNEXPECTED;
    m_busy = true;
    *area = m_area;
    *capacity = sizeof m_area;
    *handle = 1;
    return S_OK;
  }
  QXRESULT EndRequest(int32_t) override {
    m_busy = false;
    return S_OK;
  }
  QXRESULT Send(int32_t, uint32_t length) override {
    if (length > sizeof m_area) __builtin_trap();
    // The next reply of the script, in memory of its own length so that
    // a read past it is seen.
    size_t n = 0;
    if (m_at + 2 <= m_size) {
      n = m_data[m_at] | (m_data[m_at + 1] << 8);
      m_at += 2;
      n = std::min(n, m_size - m_at);
    }
    m_reply.assign(m_data + m_at, m_data + m_at + n);
    m_at += n;
    m_read = 0;
    return S_OK;
  }
  QXRESULT Receive(int32_t, const uint8_t** data, uint32_t* length) override {
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(m_reply.size() - m_read));
    *data = m_reply.data() + m_read;
    m_read += n;
    *length = n;
    return S_OK;
  }
  QXRESULT GetTransportFlags(uint32_t* flags) override {
    *flags = 2;
    return S_OK;
  }
  uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
  uint32_t refs() const { return m_refs; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  uint8_t m_area[512];
  std::vector<uint8_t> m_reply;
  uint32_t m_read = 0;
  uint32_t m_refs = 1;
  bool m_busy = false;
};

void walk(IDBEnumeration* e, ScriptTransport& t) {
  if (e == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    QXWCHAR buffer[8];
    uint32_t count = t.next() % 10;
    int32_t kind = 0, reserved = 0;
    if (QX_SUCCEEDED(e->Next(buffer, &count, &kind, &reserved)) && count <= 8 && count > 0) {
      volatile QXWCHAR sink = buffer[count - 1];
      (void)sink;
    }
  }
  e->Restart();
  e->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptTransport transport(data, size);
  {
    QCOMSRB::CQcomProxyObject* object = nullptr;
    const QXCLSID clsid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    if (QX_FAILED(QCOMSRB::CQcomProxyObject::CreateByClsid(&transport, clsid, &object))) {
      if (transport.refs() != 1) __builtin_trap();
      return 0;
    }
    const QXIID* iids[] = {&IID_IDBAuth, &IID_IDBRightsManager, &IID_IDBPolicyManager, &IID_IDBEnumeration};
    for (int round = 0; round < 4; ++round) {
      void* out = nullptr;
      const QXIID& iid = *iids[transport.next() % 4];
      if (QX_FAILED(object->QueryInterface(iid, &out)) || out == nullptr) continue;
      int32_t value = 0;
      IDBEnumeration* e = nullptr;
      if (&iid == &IID_IDBAuth) {
        auto* a = static_cast<IDBAuth*>(out);
        a->Login(u"db", nullptr, u"pw", 1, 2, 3, &value);
        a->Logout(1);
        a->AuthorizeColumn(1, 2, u"t", u"", 3);
      } else if (&iid == &IID_IDBRightsManager) {
        auto* r = static_cast<IDBRightsManager*>(out);
        r->GetRights(1, u"u", 2, u"o", &value);
        r->GetColumnRights(1, u"u", 2, u"t", u"c", &value);
        r->AddUser(1, u"u", u"secret", 0, nullptr);
        if (QX_SUCCEEDED(r->EnumeratePrincipals(1, nullptr, 1, &e))) walk(e, transport);
        e = nullptr;
        if (QX_SUCCEEDED(r->Method15(1, u"x", &e))) walk(e, transport);
        e = nullptr;
        if (QX_SUCCEEDED(r->EnumerateUserGroups(1, &e))) walk(e, transport);
      } else if (&iid == &IID_IDBPolicyManager) {
        auto* p = static_cast<IDBPolicyManager*>(out);
        p->SetPolicy(1, 2, 3, 4);
        if (QX_SUCCEEDED(p->GetPolicy(1, 2, &e))) walk(e, transport);
      } else {
        static_cast<IDBEnumeration*>(out)->AddRef();
        walk(static_cast<IDBEnumeration*>(out), transport);
      }
      static_cast<IQXUnknown*>(out)->Release();
    }
    object->Release();
  }
  // Every object let go of the transport.
  if (transport.refs() != 1) __builtin_trap();
  return 0;
}
