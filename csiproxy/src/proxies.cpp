// The interface proxies: one kind-4 request per carried method.
#include "classes.h"

namespace QCOMSRB {

namespace {

// The S_OK convention.
QXRESULT okOf(QXRESULT hr) { return QX_FAILED(hr) ? hr : S_OK; }

// Null is sent as null and an empty text as length 0, so the two stay distinct on the wire. Other
// texts are encrypted and sent as symbols of the codec's alphabet.
void putSecret(PayloadWriter& w, const QXWCHAR* text) {
  if (text == nullptr) {
    w.putString(nullptr);
    return;
  }
  const std::u16string encoded = EncodeSecretString(std::u16string(text));
  w.putString(encoded.c_str());
}

// For methods whose reply has nothing to read after its code.
auto noOuts = [](PayloadReader&, int32_t) {};

// Each pair of Proxy and Face has a table of its own, filled at the first call. The iid of that
// call is the one kept, so a pair must always be asked for with the same iid.
template <class Proxy, class Face>
const qx::qcom::InterfaceData* proxyTable(const QXIID& iid) {
  // A proxy answers for two interfaces: the one it carries and IQcomProxy, through which its
  // transport and ids are set. The end row closes the table.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(iid, qx::qcom::interfaceOffset<Face, Proxy>()),
      qx::qcom::offsetRow(IID_IQcomProxy, qx::qcom::interfaceOffset<IQcomProxy, Proxy>()), qx::qcom::endRow()};
  return table;
}

}  // namespace

// Gives back the reference taken in SetTransport. The id pointers are not owned and need no
// freeing.
CQcomAbstractProxy::~CQcomAbstractProxy() {
  if (m_transport != nullptr) m_transport->Release();
}

QXRESULT CQcomAbstractProxy::SetTransport(IQcomProxyTransport* transport) {
  // The new transport is counted before the old one is released. When both are the same object,
  // the other order could drop its last reference before it is stored again. Null just detaches
  // the proxy.
  if (transport != nullptr) transport->AddRef();
  if (m_transport != nullptr) m_transport->Release();
  m_transport = transport;
  return S_OK;
}

QXRESULT CQcomAbstractProxy::SetObjectId(const uint8_t* objectId, uint32_t objectIdLength, const uint8_t* interfaceId,
                                         uint32_t interfaceIdLength) {
  // Only the pointers are kept, so the caller's id bytes must stay in place and unchanged for as
  // long as the proxy uses them. A null id gets length 0 whatever length was passed.
  m_objectId = objectId;
  m_objectIdLength = objectId != nullptr ? objectIdLength : 0;
  m_interfaceId = interfaceId;
  m_interfaceIdLength = interfaceId != nullptr ? interfaceIdLength : 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IDBAuth: the S_OK convention.

const qx::qcom::InterfaceData* CDBAuthProxy::GetComIntfMap() { return proxyTable<CDBAuthProxy, IDBAuth>(IID_IDBAuth); }

// The password goes through putSecret, while database and user are sent as ordinary UTF-8. The
// order of the puts is the layout of the request, so it must not change on one side alone.
QXRESULT CDBAuthProxy::Login(const QXWCHAR* database, const QXWCHAR* user, const QXWCHAR* password, uint32_t reserved,
                             uint32_t policySlot, uint32_t flags, int32_t* token) {
  // Tested before anything is sent, so no login is made whose token could not be handed back.
  if (token == nullptr) return E_POINTER;
  return okOf(call(
      0,
      [&](PayloadWriter& w) {
        w.putString(database);
        w.putString(user);
        putSecret(w, password);
        w.putU32(reserved);
        w.putU32(policySlot);
        w.putU32(flags);
      },
      [&](PayloadReader& r, int32_t) { *token = r.getI32(); }));
}

// The numbers used for this interface are 0, 3, 4 and 5. They are part of the protocol and are not
// to be closed up into a row.
QXRESULT CDBAuthProxy::Logout(uint32_t token) {
  return okOf(call(3, [&](PayloadWriter& w) { w.putU32(token); }, noOuts));
}

// The rights are only sent; the answer is the result code alone, with a positive code turned into
// S_OK by okOf.
QXRESULT CDBAuthProxy::Authorize(uint32_t token, uint32_t objectKind, const QXWCHAR* objectName, uint32_t rights) {
  return okOf(call(
      4,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putU32(objectKind);
        w.putString(objectName);
        w.putU32(rights);
      },
      noOuts));
}

// Sends both table and column, where Authorize sends one object name. The reserved word is passed
// on as the caller gave it, in the place where Authorize has the object kind.
QXRESULT CDBAuthProxy::AuthorizeColumn(uint32_t token, uint32_t reserved, const QXWCHAR* table, const QXWCHAR* column,
                                       uint32_t rights) {
  return okOf(call(
      5,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putU32(reserved);
        w.putString(table);
        w.putString(column);
        w.putU32(rights);
      },
      noOuts));
}

// ---------------------------------------------------------------------------
// IDBRightsManager: the reply code comes back unchanged.

const qx::qcom::InterfaceData* CDBRightsManagerProxy::GetComIntfMap() {
  return proxyTable<CDBRightsManagerProxy, IDBRightsManager>(IID_IDBRightsManager);
}

// There is no okOf here or in the rest of this interface, so a caller may receive a success code
// other than S_OK and should test with QX_FAILED rather than compare with S_OK. A null password or
// group is sent as null, not as an empty text.
QXRESULT CDBRightsManagerProxy::AddUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* password, uint32_t reserved,
                                        const QXWCHAR* group) {
  return call(
      0,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        putSecret(w, password);
        w.putU32(reserved);
        w.putString(group);
      },
      noOuts);
}

// The same secret form as in AddUser, though the fields after it differ: here a fixed zero word,
// there the caller's reserved word and the group.
QXRESULT CDBRightsManagerProxy::SetUserPassword(uint32_t token, const QXWCHAR* user, const QXWCHAR* password) {
  return call(
      1,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        putSecret(w, password);
        // The wire keeps a reserved word here.
        w.putU32(0);
      },
      noOuts);
}

// Uses number 16, the highest of this interface, although it stands among the low ones: the order
// of the methods says nothing about their numbers. The text is sent by putString, not through the
// secret codec.
QXRESULT CDBRightsManagerProxy::AlterUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* text, uint32_t flags) {
  return call(
      16,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        w.putString(text);
        w.putU32(flags);
      },
      noOuts);
}

// The same payload shape as AddGroup, a token and one name; only the number, 2 against 3, tells
// the two requests apart.
QXRESULT CDBRightsManagerProxy::DropUser(uint32_t token, const QXWCHAR* user) {
  return call(
      2,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
      },
      noOuts);
}

QXRESULT CDBRightsManagerProxy::AddGroup(uint32_t token, const QXWCHAR* group) {
  return call(
      3,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(group);
      },
      noOuts);
}

// Differs from Method7 in the number alone, 4 against 5; both send the token and then the two
// texts in argument order.
QXRESULT CDBRightsManagerProxy::Method6(uint32_t token, const QXWCHAR* a, const QXWCHAR* b) {
  return call(
      4,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(a);
        w.putString(b);
      },
      noOuts);
}

QXRESULT CDBRightsManagerProxy::Method7(uint32_t token, const QXWCHAR* a, const QXWCHAR* b) {
  return call(
      5,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(a);
        w.putString(b);
      },
      noOuts);
}

// The fields sent are those of RevokeRights; number 6 instead of 8 makes it a query, and the reply
// then holds one 32-bit value after its code.
QXRESULT CDBRightsManagerProxy::GetRights(uint32_t token, const QXWCHAR* user, uint32_t type, const QXWCHAR* name,
                                          int32_t* rights) {
  // Refused before the request, since the reply's value would have nowhere to go.
  if (rights == nullptr) return E_POINTER;
  return call(
      6,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        w.putU32(type);
        w.putString(name);
      },
      [&](PayloadReader& r, int32_t) { *rights = r.getI32(); });
}

// The fields of GetRights and RevokeRights with the rights word added at the end.
QXRESULT CDBRightsManagerProxy::GrantRights(uint32_t token, const QXWCHAR* user, uint32_t type, const QXWCHAR* name,
                                            uint32_t rights) {
  return call(
      7,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        w.putU32(type);
        w.putString(name);
        w.putU32(rights);
      },
      noOuts);
}

// Carries no rights word, so the caller cannot name single rights to take away in this request.
QXRESULT CDBRightsManagerProxy::RevokeRights(uint32_t token, const QXWCHAR* user, uint32_t type, const QXWCHAR* name) {
  return call(
      8,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        w.putU32(type);
        w.putString(name);
      },
      noOuts);
}

// Same field order as RevokeColumnRights, with the reserved word where that one has the kind. The
// value comes back as in GetRights.
QXRESULT CDBRightsManagerProxy::GetColumnRights(uint32_t token, const QXWCHAR* user, uint32_t reserved,
                                                const QXWCHAR* table, const QXWCHAR* column, int32_t* rights) {
  if (rights == nullptr) return E_POINTER;
  return call(
      9,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        w.putU32(reserved);
        w.putString(table);
        w.putString(column);
      },
      [&](PayloadReader& r, int32_t) { *rights = r.getI32(); });
}

// The table comes before the column, as in the other column requests. Swapping them would still
// compile and be sent without an error here, since both are plain texts.
QXRESULT CDBRightsManagerProxy::GrantColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind,
                                                  const QXWCHAR* table, const QXWCHAR* column, uint32_t rights) {
  return call(
      10,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        w.putU32(kind);
        w.putString(table);
        w.putString(column);
        w.putU32(rights);
      },
      noOuts);
}

// As with RevokeRights, no rights word follows the names.
QXRESULT CDBRightsManagerProxy::RevokeColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind,
                                                   const QXWCHAR* table, const QXWCHAR* column) {
  return call(
      11,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(user);
        w.putU32(kind);
        w.putString(table);
        w.putString(column);
      },
      noOuts);
}

// The 16-bit flag must shrink to one byte without turning from true to false. 0 is sent as 0 and
// 0x0102 as 2, but 0x0100 would be cut to 0 and is sent as 1 instead.
QXRESULT CDBRightsManagerProxy::EnumeratePrincipals(uint32_t token, const QXWCHAR* group, uint16_t listUsers,
                                                    IDBEnumeration** out) {
  return callForEnumeration(
      12,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(group);
        // The wire has one byte: a flag whose low byte is 0 still says "users".
        w.putByte(static_cast<uint8_t>(listUsers == 0 || (listUsers & 0xFF) != 0 ? listUsers : 1));
      },
      out);
}

// Number 13 is followed by 15 in EnumerateUserGroups; 14 is not used by this proxy.
QXRESULT CDBRightsManagerProxy::Method15(uint32_t token, const QXWCHAR* text, IDBEnumeration** out) {
  return callForEnumeration(
      13,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putString(text);
      },
      out);
}

QXRESULT CDBRightsManagerProxy::EnumerateUserGroups(uint32_t token, IDBEnumeration** out) {
  return callForEnumeration(15, [&](PayloadWriter& w) { w.putU32(token); }, out);
}

// ---------------------------------------------------------------------------
// IDBPolicyManager: the S_OK convention.

const qx::qcom::InterfaceData* CDBPolicyManagerProxy::GetComIntfMap() {
  return proxyTable<CDBPolicyManagerProxy, IDBPolicyManager>(IID_IDBPolicyManager);
}

// All four words are sent in argument order and nothing is read back except the code.
QXRESULT CDBPolicyManagerProxy::SetPolicy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return okOf(call(
      0,
      [&](PayloadWriter& w) {
        w.putU32(a);
        w.putU32(b);
        w.putU32(c);
        w.putU32(d);
      },
      noOuts));
}

QXRESULT CDBPolicyManagerProxy::Method2(uint32_t a, uint32_t b, uint32_t c) {
  return okOf(call(
      1,
      [&](PayloadWriter& w) {
        w.putU32(a);
        w.putU32(b);
        w.putU32(c);
      },
      noOuts));
}

// The result of callForEnumeration passes through okOf here, unlike the enumerations of the rights
// manager, which return it as it is.
QXRESULT CDBPolicyManagerProxy::GetPolicy(uint32_t token, uint32_t kind, IDBEnumeration** out) {
  return okOf(callForEnumeration(
      2,
      [&](PayloadWriter& w) {
        w.putU32(token);
        w.putU32(kind);
      },
      out));
}

// ---------------------------------------------------------------------------
// IDBEnumeration: the S_OK convention.

const qx::qcom::InterfaceData* CDBEnumerationProxy::GetComIntfMap() {
  return proxyTable<CDBEnumerationProxy, IDBEnumeration>(IID_IDBEnumeration);
}

// A null buffer, or one that is too small, is no error: the result is S_OK and *count holds the
// needed size. With room for 3 and a text of 5, *count becomes 5 and the buffer is untouched, so
// the caller must compare *count with what it offered. No terminator is added to the characters
// copied.
QXRESULT CDBEnumerationProxy::Next(QXWCHAR* buffer, uint32_t* count, int32_t* kind, int32_t* reserved) {
  if (count == nullptr || kind == nullptr || reserved == nullptr) return E_POINTER;
  // *count is read only when there is a buffer, so a caller asking for the size may leave it
  // unset.
  const uint32_t capacity = buffer != nullptr ? *count : 0;
  uint32_t delivered = 0;
  // The results are gathered in locals, so that a failed call leaves the caller's three values as
  // they were.
  int32_t first = 0, second = 0;
  QXRESULT hr = call(
      0, [&](PayloadWriter& w) { w.putU32(capacity); },
      [&](PayloadReader& r, int32_t) {
        const int32_t n = r.getI32();
        // A negative count would become a huge one in the unsigned cast below, so the reply is
        // rejected first.
        if (n < 0) throw qx::Exception();
        delivered = static_cast<uint32_t>(n);
        // Characters travel only when they fit what was offered; a larger
        // count says how much is needed.
        const bool carried = delivered != 0 && delivered <= capacity;
        // Two bytes for each character, low byte first: 41 00 becomes 0x0041. When nothing was
        // carried, the two integers follow the count directly, so taking bytes here would misread
        // them.
        const uint8_t* units = carried ? r.take(delivered * 2) : nullptr;
        first = r.getI32();
        second = r.getI32();
        // Copied only from a reply read to its end.
        for (uint32_t i = 0; carried && i < delivered; ++i)
          buffer[i] = static_cast<QXWCHAR>(units[2 * i] | (units[2 * i + 1] << 8));
      });
  // Returned before the outputs are stored; okOf would not do, as the success path still has work
  // left.
  if (QX_FAILED(hr)) return hr;
  *count = delivered;
  *kind = first;
  *reserved = second;
  return S_OK;
}

// The request has no arguments, so the writer is left untouched.
QXRESULT CDBEnumerationProxy::Restart() { return okOf(call(1, [](PayloadWriter&) {}, noOuts)); }

}  // namespace QCOMSRB
