// The client side of an object inside an engine.
#include "csiproxy.h"

namespace QCOMSRB {

namespace {

bool sameGuid(const QXGUID& a, const QXGUID& b) noexcept { return std::memcmp(&a, &b, sizeof(QXGUID)) == 0; }

// Both factories end here: a non-null clsid sends the guid form of the request, otherwise progId
// goes out as a string. On success the caller owns one reference through *out; on a failure after
// the first check *out is null.
QXRESULT createWith(IQcomProxyTransport* transport, CQcomProxyObject** out, uint16_t kind, const QXCLSID* clsid,
                    const QXWCHAR* progId) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (transport == nullptr) return E_POINTER;
  CQcomProxyObject* made = nullptr;
  QXRESULT hr = runRequest(
      transport,
      [&](PayloadWriter& w) {
        w.putU16(kind);
        if (clsid != nullptr)
          w.putGuid(*clsid);
        else
          w.putString(progId);
      },
      [&](PayloadReader& r, int32_t) {
        uint32_t length = 0;
        const uint8_t* key = r.getCounted(&length);
        made = new CQcomProxyObject(transport, key, length);
      });
  if (QX_FAILED(hr)) {
    // A key taken before a later failure still names an engine object.
    if (made != nullptr) {
      // The new object has no holder yet, so this pair takes the count to 1 and back to 0. The
      // delete that follows sends the release request for the key.
      made->AddRef();
      made->Release();
    }
    return hr;
  }
  // A success code does not show that the reply callback ran, so a missing object is a failure as
  // well.
  if (made == nullptr) return E_FAIL;
  made->AddRef();
  *out = made;
  return S_OK;
}

}  // namespace

QXRESULT CQcomProxyObject::CreateByClsid(IQcomProxyTransport* transport, const QXCLSID& clsid,
                                         CQcomProxyObject** out) {
  return createWith(transport, out, QCOM_CREATE_BY_CLSID, &clsid, nullptr);
}

QXRESULT CQcomProxyObject::CreateByProgId(IQcomProxyTransport* transport, const QXWCHAR* progId,
                                          CQcomProxyObject** out) {
  return createWith(transport, out, QCOM_CREATE_BY_PROGID, nullptr, progId);
}

// The key is copied because it is sent again with each interface query and on destruction, long
// after the reply that carried it.
CQcomProxyObject::CQcomProxyObject(IQcomProxyTransport* transport, const uint8_t* key, uint32_t keyLength)
    : m_transport(transport), m_key(key, key + keyLength) {
  m_transport->AddRef();
}

CQcomProxyObject::~CQcomProxyObject() {
  // Each interface first, then the object; failures change nothing here.
  for (auto& [iid, entry] : m_map) {
    if (entry->inner != nullptr) entry->inner->Release();
    entry->inner = nullptr;
    releaseRemoteInterface(entry->interfaceId, entry->interfaceIdLength);
  }
  runRequest(
      m_transport,
      [&](PayloadWriter& w) {
        w.putU16(QCOM_RELEASE_OBJECT);
        w.putBytes(m_key.data(), static_cast<uint32_t>(m_key.size()));
      },
      [](PayloadReader&, int32_t) {});
  m_map.clear();
  // The transport goes last, since the release requests above still travel through it.
  m_transport->Release();
}

void CQcomProxyObject::releaseRemoteInterface(const uint8_t* id, uint32_t length) noexcept {
  runRequest(
      m_transport,
      [&](PayloadWriter& w) {
        w.putU16(QCOM_RELEASE_INTERFACE);
        w.putBytes(id, length);
      },
      [](PayloadReader&, int32_t) {});
}

uint32_t CQcomProxyObject::AddRef() { return m_refs.fetch_add(1, std::memory_order_acq_rel) + 1; }

uint32_t CQcomProxyObject::Release() {
  // The count is kept in a local because the members are gone once delete has run.
  const uint32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

// The unknown interface is answered by this object itself, without lock or round trip, so its
// pointer stays the same for the object's whole life. Other interfaces come from m_map or, the
// first time, from the engine.
QXRESULT CQcomProxyObject::QueryInterface(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (sameGuid(iid, IID_IQXUnknown)) {
    AddRef();
    *out = static_cast<IQXUnknown*>(this);
    return S_OK;
  }
  // Two threads asking for a new interface of one object make one proxy.
  std::lock_guard<std::mutex> guard(m_lock);
  IidKey key;
  std::memcpy(key.data(), &iid, 16);
  auto found = m_map.find(key);
  if (found != m_map.end()) {
    // The reference is taken on this object, which owns the cached proxies, so the caller's
    // Release must balance it here. The map entry's face holds no count of its own.
    AddRef();
    *out = found->second->face;
    return S_OK;
  }
  return queryRemote(iid, out);
}

// Runs with m_lock held by QueryInterface, across the whole round trip. It asks the engine for the
// interface, builds a local proxy for the class the reply names, ties it to the transport and both
// identities, and stores it only when every step has succeeded.
QXRESULT CQcomProxyObject::queryRemote(QXREFIID iid, void** out) {
  auto entry = std::make_unique<Entry>();
  QXCLSID clsid{};
  bool gotIdentity = false;
  QXRESULT hr = runRequest(
      m_transport,
      [&](PayloadWriter& w) {
        w.putU16(QCOM_QUERY_INTERFACE);
        w.putBytes(m_key.data(), static_cast<uint32_t>(m_key.size()));
        w.putGuid(iid);
      },
      [&](PayloadReader& r, int32_t) {
        clsid = r.getGuid();
        uint32_t length = 0;
        const uint8_t* id = r.getCounted(&length);
        // The length comes from the reply, so it is checked before each copy into the entry; a
        // longer identity leaves the callback by exception with nothing written for it.
        if (length > QCOM_MAX_IDENTITY) throw qx::Exception();
        std::memcpy(entry->objectId, id, length);
        entry->objectIdLength = length;
        id = r.getCounted(&length);
        if (length > QCOM_MAX_IDENTITY) throw qx::Exception();
        std::memcpy(entry->interfaceId, id, length);
        entry->interfaceIdLength = length;
        gotIdentity = true;
      });
  if (QX_FAILED(hr)) return hr;
  // The local steps below overwrite hr, so the engine's own success code is kept for the caller;
  // it need not be S_OK.
  const QXRESULT replyCode = hr;

  // Only this plug-in's proxy classes are made from what the engine names.
  const qx::qcom::ClassData* row = proxyRow(clsid);
  IQXUnknown* inner = nullptr;
  IQcomProxy* proxy = nullptr;
  void* face = nullptr;
  hr = row == nullptr ? CLASS_E_CLASSNOTAVAILABLE
                      : row->createObject(proxyModule(), this, IID_IQXUnknown, reinterpret_cast<void**>(&inner));
  if (QX_SUCCEEDED(hr)) hr = inner->QueryInterface(IID_IQcomProxy, reinterpret_cast<void**>(&proxy));
  if (QX_SUCCEEDED(hr)) hr = inner->QueryInterface(iid, &face);
  if (QX_SUCCEEDED(hr)) hr = proxy->SetTransport(m_transport);
  if (QX_SUCCEEDED(hr))
    hr = proxy->SetObjectId(entry->objectId, entry->objectIdLength, entry->interfaceId, entry->interfaceIdLength);
  // This pointer was needed only for the two set calls, so it is given up on success and failure
  // alike.
  if (proxy != nullptr) proxy->Release();
  if (QX_FAILED(hr)) {
    if (face != nullptr) static_cast<IQXUnknown*>(face)->Release();
    if (inner != nullptr) inner->Release();
    // The engine made the interface for us: let it go there too.
    if (gotIdentity) releaseRemoteInterface(entry->interfaceId, entry->interfaceIdLength);
    return hr;
  }
  entry->face = static_cast<IQXUnknown*>(face);
  entry->inner = inner;
  IidKey key;
  std::memcpy(key.data(), &iid, 16);
  // The entry now owns inner until the destructor, while the reference gained with face passes to
  // the caller.
  m_map[key] = std::move(entry);
  *out = face;
  return replyCode;
}

// An empty key stands for a null reference: S_OK with *out null. Otherwise the caller gets a new
// object with one reference. out must not be null, as it is written unchecked.
QXRESULT readObjectReference(PayloadReader& reader, IQcomProxyTransport* transport, CQcomProxyObject** out) {
  *out = nullptr;
  uint32_t length = 0;
  const uint8_t* key = reader.getCounted(&length);
  if (length == 0) return S_OK;
  CQcomProxyObject* object = new CQcomProxyObject(transport, key, length);
  object->AddRef();
  *out = object;
  return S_OK;
}

}  // namespace QCOMSRB
