// The interface proxies (rows 2 to 5) and stubs (rows 6 to 9).
#ifndef QLCSI_CLASSES_H
#define QLCSI_CLASSES_H

#include "csiproxy.h"

namespace QCOMSRB {

// Declares both ends of a remote call. On the calling side a proxy method passes its id and
// arguments to call, which writes them into a request on the transport and reads the reply. On the
// engine side a stub's Invoke hands the id to the dispatch of the concrete stub, which decodes the
// arguments, calls the target and writes the response. A proxy needs SetTransport and SetObjectId
// before its first call, since each request uses what they set. The method ids a proxy sends must
// be those its stub's dispatch knows.
class CQcomAbstractProxy : public qx::ComObject, public IQcomProxy {
 public:
  CQcomAbstractProxy() noexcept = default;
  ~CQcomAbstractProxy() override;
  QXRESULT SetTransport(IQcomProxyTransport* transport) override;
  QXRESULT SetObjectId(const uint8_t* objectId, uint32_t objectIdLength, const uint8_t* interfaceId,
                       uint32_t interfaceIdLength) override;

 protected:
  // One kind-4 call: the identities, the id, then args(writer); a
  // non-negative reply code goes to outs(reader). Returns the reply code
  // or the failure.
  template <class Args, class Outs>
  QXRESULT call(uint32_t methodId, Args&& args, Outs&& outs) noexcept {
    // The first lambda writes the request and outs reads the reply. The order of the writes is the
    // wire layout, so a change here needs the same change on the reading side.
    return runRequest(
        m_transport,
        [&](PayloadWriter& w) {
          w.putU16(QCOM_CALL_METHOD);
          w.putBytes(m_objectId, m_objectIdLength);
          w.putBytes(m_interfaceId, m_interfaceIdLength);
          w.putU32(methodId);
          // Runs last, so the method's own arguments form the tail of the payload.
          args(w);
        },
        outs);
  }
  // A call whose one out value is an enumeration: the remote object is
  // asked for IDBEnumeration once the request has ended, since that asks
  // the engine again.
  template <class Args>
  QXRESULT callForEnumeration(uint32_t methodId, Args&& args, IDBEnumeration** out) noexcept;

  // The top layer that requests go through; also handed to object references read from a reply, so
  // that they can make requests of their own.
  IQcomProxyTransport* m_transport = nullptr;
  // Borrowed pointers: freeing or moving the identity bytes under a live proxy would leave later
  // calls reading dead memory.
  const uint8_t* m_objectId = nullptr;
  uint32_t m_objectIdLength = 0;
  const uint8_t* m_interfaceId = nullptr;
  uint32_t m_interfaceIdLength = 0;
};

// Works in two steps: the call yields a remote object, then that object is asked for the
// enumeration interface. The second step is itself a request, and a layer carries one at a time,
// so it cannot run inside the reply reader.
template <class Args>
QXRESULT CQcomAbstractProxy::callForEnumeration(uint32_t methodId, Args&& args, IDBEnumeration** out) noexcept {
  // Checked before anything is sent, so a null out pointer costs no request.
  if (out == nullptr) return E_POINTER;
  CQcomProxyObject* object = nullptr;
  QXRESULT hr = call(methodId, args, [&](PayloadReader& r, int32_t) { readObjectReference(r, m_transport, &object); });
  if (QX_FAILED(hr)) {
    // The reader may have made an object before the failure showed, so its reference is dropped
    // here. *out keeps its old value on this path.
    if (object != nullptr) object->Release();
    return hr;
  }
  *out = nullptr;
  // A success code with no object is a valid answer: the caller gets null and that code.
  if (object == nullptr) return hr;
  QXRESULT asked = object->QueryInterface(IID_IDBEnumeration, reinterpret_cast<void**>(out));
  // The enumeration holds its own reference from QueryInterface, so the one from the reply goes in
  // either case.
  object->Release();
  // A failed query wins; otherwise the engine's code is returned, which keeps a success code other
  // than S_OK visible to the caller.
  return QX_FAILED(asked) ? asked : hr;
}

// Login, Logout, Authorize and AuthorizeColumn are implemented elsewhere; the other methods answer
// E_NOTIMPL on the spot, without a request.
class CDBAuthProxy : public CQcomAbstractProxy, public IDBAuth {
 public:
  static const qx::qcom::InterfaceData* GetComIntfMap();
  QXRESULT Login(const QXWCHAR* database, const QXWCHAR* user, const QXWCHAR* password, uint32_t reserved,
                 uint32_t policySlot, uint32_t flags, int32_t* token) override;
  QXRESULT LoginWithPipe(const QXWCHAR*, uint64_t, uint32_t, uint32_t, int32_t*) override { return E_NOTIMPL; }
  QXRESULT LoginToDatabase(const QXWCHAR*, uint32_t, uint32_t, uint32_t, int32_t*) override { return E_NOTIMPL; }
  QXRESULT Reserved6() override { return E_NOTIMPL; }
  QXRESULT Logout(uint32_t token) override;
  QXRESULT Authorize(uint32_t token, uint32_t objectKind, const QXWCHAR* objectName, uint32_t rights) override;
  QXRESULT AuthorizeColumn(uint32_t token, uint32_t reserved, const QXWCHAR* table, const QXWCHAR* column,
                           uint32_t rights) override;
};

class CDBRightsManagerProxy : public CQcomAbstractProxy, public IDBRightsManager {
 public:
  static const qx::qcom::InterfaceData* GetComIntfMap();
  QXRESULT AddUser(uint32_t, const QXWCHAR*, const QXWCHAR*, uint32_t, const QXWCHAR*) override;
  QXRESULT SetUserPassword(uint32_t, const QXWCHAR*, const QXWCHAR*) override;
  QXRESULT AlterUser(uint32_t, const QXWCHAR*, const QXWCHAR*, uint32_t) override;
  QXRESULT DropUser(uint32_t, const QXWCHAR*) override;
  QXRESULT AddGroup(uint32_t, const QXWCHAR*) override;
  QXRESULT Method6(uint32_t, const QXWCHAR*, const QXWCHAR*) override;
  QXRESULT Method7(uint32_t, const QXWCHAR*, const QXWCHAR*) override;
  QXRESULT GetRights(uint32_t, const QXWCHAR*, uint32_t, const QXWCHAR*, int32_t*) override;
  QXRESULT GrantRights(uint32_t, const QXWCHAR*, uint32_t, const QXWCHAR*, uint32_t) override;
  QXRESULT RevokeRights(uint32_t, const QXWCHAR*, uint32_t, const QXWCHAR*) override;
  QXRESULT GetColumnRights(uint32_t, const QXWCHAR*, uint32_t, const QXWCHAR*, const QXWCHAR*, int32_t*) override;
  QXRESULT GrantColumnRights(uint32_t, const QXWCHAR*, uint32_t, const QXWCHAR*, const QXWCHAR*, uint32_t) override;
  QXRESULT RevokeColumnRights(uint32_t, const QXWCHAR*, uint32_t, const QXWCHAR*, const QXWCHAR*) override;
  QXRESULT EnumeratePrincipals(uint32_t, const QXWCHAR*, uint16_t, IDBEnumeration**) override;
  QXRESULT Method15(uint32_t, const QXWCHAR*, IDBEnumeration**) override;
  // Refused locally, with the caller's buffer left as it was.
  QXRESULT GetUserName(uint32_t, QXWCHAR*, uint32_t) override { return E_NOTIMPL; }
  QXRESULT EnumerateUserGroups(uint32_t, IDBEnumeration**) override;
};

class CDBPolicyManagerProxy : public CQcomAbstractProxy, public IDBPolicyManager {
 public:
  static const qx::qcom::InterfaceData* GetComIntfMap();
  QXRESULT SetPolicy(uint32_t, uint32_t, uint32_t, uint32_t) override;
  QXRESULT Method2(uint32_t, uint32_t, uint32_t) override;
  QXRESULT GetPolicy(uint32_t, uint32_t, IDBEnumeration**) override;
  // This and the next method return without writing their out pointer, so a caller must not read
  // it after the E_NOTIMPL.
  QXRESULT GetDatabasePolicy(uint32_t, const QXWCHAR*, uint32_t, IDBEnumeration**) override { return E_NOTIMPL; }
  QXRESULT ReadStoredPolicy(IQXUnknown*, uint32_t, IDBEnumeration**) override { return E_NOTIMPL; }
  QXRESULT Reserved8() override { return E_NOTIMPL; }
};

// Adds no fields, so the position that Next moves and Restart resets is not kept in the proxy.
class CDBEnumerationProxy : public CQcomAbstractProxy, public IDBEnumeration {
 public:
  static const qx::qcom::InterfaceData* GetComIntfMap();
  QXRESULT Next(QXWCHAR* buffer, uint32_t* count, int32_t* kind, int32_t* reserved) override;
  QXRESULT Restart() override;
};

// The stubs: no state; Invoke decodes, calls the target and encodes.
class CQcomAbstractStub : public qx::ComObject, public IQcomStub {
 public:
  // The one interface table for all the stubs: the derived classes declare none and so inherit
  // this one.
  static const qx::qcom::InterfaceData* GetComIntfMap();
  QXRESULT Invoke(IQXUnknown* context, IQXUnknown* target, uint32_t methodId, const uint8_t* arguments,
                  uint32_t argumentLength, uint8_t* response, uint32_t* responseLength) override;

 protected:
  // Decodes, calls and writes the response; false for an id it lacks.
  virtual bool dispatch(IQcomStubContext* context, IQXUnknown* target, uint32_t methodId, PayloadReader& in,
                        PayloadWriter& out) = 0;
  // Length, then the key the context writes; null is length 0.
  static void writeObject(IQcomStubContext* context, IQXUnknown* object, PayloadWriter& out);
};

// Like the three stubs below, overrides dispatch alone and is reached through the inherited
// Invoke. The target arrives with each call, so one stub can serve many objects.
class CDBAuthStub : public CQcomAbstractStub {
 protected:
  bool dispatch(IQcomStubContext*, IQXUnknown*, uint32_t, PayloadReader&, PayloadWriter&) override;
};
class CDBRightsManagerStub : public CQcomAbstractStub {
 protected:
  bool dispatch(IQcomStubContext*, IQXUnknown*, uint32_t, PayloadReader&, PayloadWriter&) override;
};
class CDBPolicyManagerStub : public CQcomAbstractStub {
 protected:
  bool dispatch(IQcomStubContext*, IQXUnknown*, uint32_t, PayloadReader&, PayloadWriter&) override;
};
class CDBEnumerationStub : public CQcomAbstractStub {
 protected:
  bool dispatch(IQcomStubContext*, IQXUnknown*, uint32_t, PayloadReader&, PayloadWriter&) override;
};

}  // namespace QCOMSRB

#endif  // QLCSI_CLASSES_H
