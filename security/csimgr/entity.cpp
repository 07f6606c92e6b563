// Entities, identities, credentials, handles and permission sets.
#include "entity.h"

#include <atomic>
#include <cstring>

#include <qx/lang/UInteger32.h>

namespace csimgr {

// Login data travels as entities: named identities and credentials that the buildEntity functions
// assemble in steps, CQXAuthenticEntity freezes as a private clone, and CEntity reads back by
// name. CCsiEntity keeps the well-known names in fields and passes the rest to a CQXEntity made on
// demand. Rights travel as CCsiPermissions, converted from and to bit masks; sets for requested
// masks sit in a process-wide table, and each thread reuses a set of its own to present them.
// Secrets are zeroed before their storage goes, through a volatile pointer so that the writes are
// not optimised away.
void wipe(void* data, size_t bytes) noexcept {
  if (data == nullptr || bytes == 0) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (bytes-- > 0) *p++ = 0;
}

}  // namespace csimgr

namespace {

bool isName(const qx::String& name, const QXWCHAR* fixed) { return name.equals(fixed, -1, false); }

// What a getter of ours hands out: a new reference on the held face.
template <class Face>
QXRESULT handOut(const qx::Reference<Face>& held, Face** out, QXRESULT missing) {
  // The caller picks the code for an empty field, and *out is not touched in that case, so callers
  // have to null it first, as the getters of CCsiEntity do.
  if (!held) return missing;
  held->AddRef();
  *out = held.get();
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------

CQXObjectMap::CQXObjectMap() : m_map(new qx::collections::qcom::HashMap(101, 0.75f)) {}

// The copy gets a map of its own, so a later put into one leaves the other's table alone.
CQXObjectMap::CQXObjectMap(const CQXObjectMap& other) : m_map(new qx::collections::qcom::HashMap(*other.m_map)) {}

// The name is copied into a key object the map can keep, and the value goes into a CObjectPtr
// holder. That way get knows the concrete type of whatever it finds, whichever interface was
// stored.
void CQXObjectMap::put(const qx::String& name, IQXUnknown* value) {
  qx::Reference<qx::String> key(new qx::String(name));
  qx::Reference<CObjectPtr> holder(new CObjectPtr(value));
  m_map->put(key->GetUnknown(), holder->GetUnknown());
}

// The returned pointer is borrowed: the local reference to the holder ends with the call and the
// map's own entry keeps the object alive. A caller that hands it on has to AddRef first, as
// getNamed does.
IQXUnknown* CQXObjectMap::get(const QXWCHAR* name) const {
  qx::String key(qx::String::AcquireWrap, name);
  qx::Reference<IQXUnknown> found = m_map->get(key.GetUnknown());
  if (!found) return nullptr;
  // Only our own holders are ever put.
  return static_cast<CObjectPtr*>(static_cast<qx::ComObject*>(found.get()))->get();
}

// ---------------------------------------------------------------------------

CQXIdentity::CQXIdentity(const qx::String& name, const qx::String& value) : m_name(name), m_value(value) {}

const qx::qcom::InterfaceData* CQXIdentity::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXIdentity, qx::qcom::interfaceOffset<IQXIdentity, CQXIdentity>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

QXRESULT CQXIdentity::GetName(IQXCharBuffer* name) {
  return qx::callAtBoundary([&] { return QXCopyCharBuffer(name, &m_name); });
}

QXRESULT CQXIdentity::GetValue(IQXCharBuffer* value) {
  return qx::callAtBoundary([&] { return QXCopyCharBuffer(value, &m_value); });
}

// ---------------------------------------------------------------------------

CQXCredential::CQXCredential(const qx::String& name, IQXUnknown* object) : m_name(name), m_object(object) {}

const qx::qcom::InterfaceData* CQXCredential::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCredential, qx::qcom::interfaceOffset<IQXCredential, CQXCredential>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

QXRESULT CQXCredential::GetName(IQXCharBuffer* name) {
  return qx::callAtBoundary([&] { return QXCopyCharBuffer(name, &m_name); });
}

// The credential does not know the type of its object; the object's own QueryInterface decides
// whether iid is answered. On success the reference belongs to the caller. A credential without an
// object gives E_NOINTERFACE.
QXRESULT CQXCredential::GetObject(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!m_object) return E_NOINTERFACE;
  return m_object->QueryInterface(iid, out);
}

// ---------------------------------------------------------------------------

CSecretString::CSecretString(const QXWCHAR* text, int32_t length) : qx::String(qx::String::AcquireCopy, text, length) {}

CSecretString::~CSecretString() { wipe(); }

void CSecretString::wipe() noexcept {
  // The destructor calls this, and an exception leaving a noexcept function would end the process,
  // so whatever the string's lock calls throw stops here.
  try {
    const int32_t length = getLength();
    if (length > 0) {
      // The string was copied in and never shared: this is its only storage.
      QXWCHAR* data = getWriteLock(length);
      csimgr::wipe(data, static_cast<size_t>(length) * sizeof(QXWCHAR));
      releaseWriteLock(0);
    }
  } catch (...) {
  }
}

qx::Reference<CQXPassword> CQXPassword::create(const QXWCHAR* password) {
  // A null pointer is replaced before the length is taken, so neither the string nor the copy
  // below meets null. A null password therefore still makes a password credential; none() is the
  // way to say there is none.
  const QXWCHAR* text = password != nullptr ? password : u"";
  const int32_t length = static_cast<int32_t>(std::char_traits<QXWCHAR>::length(text));
  qx::Reference<CSecretString> held(new CSecretString(text, length));
  return qx::Reference<CQXPassword>(new CQXPassword(held.get(), text, length));
}

// The password is held twice: as the secret string that GetObject gives out, and as a plain
// terminated array in m_text. For a three-character password the array has 4 elements, 6 bytes are
// copied and element 3 becomes the terminator.
CQXPassword::CQXPassword(CSecretString* held, const QXWCHAR* text, int32_t length)
    : CQXCredential(qx::String(u"password"), static_cast<qx::ComObject*>(held)),
      m_text(new QXWCHAR[static_cast<size_t>(length) + 1]),
      m_length(length) {
  std::memcpy(m_text.get(), text, static_cast<size_t>(length) * sizeof(QXWCHAR));
  m_text[static_cast<size_t>(length)] = 0;
}

// The body runs before the members are destroyed, so the array is zeroed while it still exists.
// The secret string clears itself when its last reference goes, which can be later if someone took
// it through GetObject.
CQXPassword::~CQXPassword() { csimgr::wipe(m_text.get(), static_cast<size_t>(m_length) * sizeof(QXWCHAR)); }

namespace {

// Answers only kIID_NoPassword (and IQXUnknown).
class CNoPassword : public qx::Object {
 public:
  CSI_UNKNOWN_METHODS(CNoPassword);
};

}  // namespace

// Offset 0 is enough for kIID_NoPassword because the marker has no methods of its own: callers
// only ask whether the query succeeds.
const qx::qcom::InterfaceData* CNoPassword::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {qx::qcom::offsetRow(kIID_NoPassword, 0),
                                                  qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// Builds a credential that carries the name "password" but whose object answers kIID_NoPassword.
// Adding it to a CCsiEntity removes the password held there instead of storing a new one.
qx::Reference<CQXCredential> CQXPassword::none() {
  qx::Reference<CNoPassword> marker(new CNoPassword());
  return qx::Reference<CQXCredential>(
      new CQXCredential(qx::String(u"password"), static_cast<qx::ComObject*>(marker.get())));
}

// ---------------------------------------------------------------------------

void FakeCloseHandle(uint64_t) noexcept {}

// FakeCloseHandle has an empty body, so the end of this object leaves the value alone. The same
// class wraps both policy slot numbers and pipe handles, and whoever supplied a pipe keeps the
// duty to close it.
CQXHandle::~CQXHandle() { FakeCloseHandle(m_value); }

const qx::qcom::InterfaceData* CQXHandle::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXHandle, qx::qcom::interfaceOffset<IQXHandle, CQXHandle>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

QXRESULT CQXHandle::GetHandle(uint64_t* value) {
  if (value == nullptr) return E_POINTER;
  *value = m_value;
  return S_OK;
}

// ---------------------------------------------------------------------------

CQXEntity::CQXEntity(const CQXEntity& other)
    : qx::Object(), IQXEntity(), m_identities(other.m_identities), m_credentials(other.m_credentials) {}

const qx::qcom::InterfaceData* CQXEntity::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXEntity, qx::qcom::interfaceOffset<IQXEntity, CQXEntity>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

namespace {

// An entry under the name the object gives itself.
template <class Face>
QXRESULT putNamed(CQXObjectMap& map, Face* object) {
  if (object == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] {
    // The key comes from the object itself, so the name it reports at this moment is the one it
    // can be found under later.
    const qx::String name = csimgr::readText(32, [&](IQXCharBuffer* b) { return object->GetName(b); });
    map.put(name, object);
  });
}

// The entry of the name with a new reference, or E_FAIL.
template <class Face>
QXRESULT getNamed(const CQXObjectMap& map, const QXWCHAR* name, Face** out) {
  if (out == nullptr || name == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    IQXUnknown* found = map.get(name);
    if (found == nullptr) return E_FAIL;
    // The map lends its pointer, so the caller's reference is taken here. The downcast below holds
    // because each map is filled by putNamed with one interface type: identities in one,
    // credentials in the other.
    found->AddRef();
    *out = static_cast<Face*>(found);
    return S_OK;
  });
}

}  // namespace

QXRESULT CQXEntity::AddIdentity(IQXIdentity* identity) { return putNamed(m_identities, identity); }

QXRESULT CQXEntity::GetIdentity(const QXWCHAR* name, IQXIdentity** out) { return getNamed(m_identities, name, out); }

QXRESULT CQXEntity::AddCredential(IQXCredential* credential) { return putNamed(m_credentials, credential); }

QXRESULT CQXEntity::GetCredential(const QXWCHAR* name, IQXCredential** out) {
  return getNamed(m_credentials, name, out);
}

// Copies the tables, while the identity and credential objects in them are shared by both
// entities.
QXRESULT CQXEntity::Clone(IQXEntity** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    CQXEntity* copy = new CQXEntity(*this);
    // A new object starts with no references, so this one is the reference the caller receives and
    // has to release.
    copy->AddRef();
    *out = copy;
  });
}

// ---------------------------------------------------------------------------

const qx::qcom::InterfaceData* CCsiEntity::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXEntity, qx::qcom::interfaceOffset<IQXEntity, CCsiEntity>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// Two names have fields of their own, and adding one again replaces the earlier object. Other
// names go to the extension entity, which is created only when the first of them arrives.
QXRESULT CCsiEntity::AddIdentity(IQXIdentity* identity) {
  if (identity == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    const qx::String name = csimgr::readText(32, [&](IQXCharBuffer* b) { return identity->GetName(b); });
    if (isName(name, u"username")) {
      m_userName = identity;
    } else if (isName(name, u"dbname")) {
      m_databaseName = identity;
    } else {
      if (!m_extension) m_extension = new CQXEntity();
      return m_extension->AddIdentity(identity);
    }
    return S_OK;
  });
}

QXRESULT CCsiEntity::AddCredential(IQXCredential* credential) {
  if (credential == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    const qx::String name = csimgr::readText(32, [&](IQXCharBuffer* b) { return credential->GetName(b); });
    if (isName(name, u"password")) {
      // The no-password marker takes the password out.
      IQXUnknown* marker = nullptr;
      // The query serves only as a test. It returns a reference on success, which is released at
      // once, and it has to come before the assignment, or the marker itself would be stored as
      // the password.
      if (QX_SUCCEEDED(credential->GetObject(kIID_NoPassword, reinterpret_cast<void**>(&marker))) && marker) {
        marker->Release();
        m_password = nullptr;
      } else {
        m_password = credential;
      }
    } else if (isName(name, u"PolicyHandle")) {
      m_policyHandle = credential;
    } else if (isName(name, u"CsiLogin")) {
      m_csiLogin = credential;
    } else if (isName(name, u"PolicyManager")) {
      m_policyManager = credential;
    } else {
      if (!m_extension) m_extension = new CQXEntity();
      return m_extension->AddCredential(credential);
    }
    return S_OK;
  });
}

QXRESULT CCsiEntity::GetIdentity(const QXWCHAR* name, IQXIdentity** out) {
  if (out == nullptr || name == nullptr) return E_POINTER;
  *out = nullptr;
  // Null has to be ruled out before this, because building a string view from a null pointer is
  // undefined. The comparisons below are exact, case included.
  const std::u16string_view n(name);
  if (n == u"username") return handOut(m_userName, out, CSI_E_NO_IDENTITY);
  if (n == u"dbname") return handOut(m_databaseName, out, CSI_E_NO_IDENTITY);
  // The failure code for an unknown name depends on the extension: E_FAIL from getNamed if there
  // is one, CSI_E_NO_IDENTITY if not. Callers should test for failure, as identityValue does, and
  // not for one code.
  if (m_extension) return m_extension->GetIdentity(name, out);
  return CSI_E_NO_IDENTITY;
}

QXRESULT CCsiEntity::GetCredential(const QXWCHAR* name, IQXCredential** out) {
  if (out == nullptr || name == nullptr) return E_POINTER;
  *out = nullptr;
  const std::u16string_view n(name);
  if (n == u"password") return handOut(m_password, out, CSI_E_NO_CREDENTIAL);
  if (n == u"PolicyHandle") return handOut(m_policyHandle, out, CSI_E_NO_CREDENTIAL);
  if (n == u"CsiLogin") return handOut(m_csiLogin, out, CSI_E_NO_CREDENTIAL);
  if (n == u"PolicyManager") return handOut(m_policyManager, out, CSI_E_NO_CREDENTIAL);
  if (m_extension) return m_extension->GetCredential(name, out);
  return CSI_E_NO_CREDENTIAL;
}

// The fields of the copy refer to the same objects as the original, but the extension is cloned.
// Sharing it would let an identity added to the copy show up in the original.
QXRESULT CCsiEntity::Clone(IQXEntity** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&]() -> QXRESULT {
    qx::Reference<CCsiEntity> copy(new CCsiEntity());
    copy->m_userName = m_userName;
    copy->m_databaseName = m_databaseName;
    copy->m_password = m_password;
    copy->m_policyHandle = m_policyHandle;
    copy->m_csiLogin = m_csiLogin;
    copy->m_policyManager = m_policyManager;
    if (m_extension) {
      IQXEntity* extension = nullptr;
      const QXRESULT hr = m_extension->Clone(&extension);
      // On this way out the copy is released by its local reference and *out is still null.
      if (QX_FAILED(hr)) return hr;
      // Clone already counted a reference for its caller, so it is taken over here without another
      // AddRef.
      copy->m_extension.attach(extension);
    }
    *out = copy.detach();
    return S_OK;
  });
}

// ---------------------------------------------------------------------------

qx::Reference<CQXAuthenticEntity> CQXAuthenticEntity::create(IQXEntity* entity) {
  // Works on a clone, so that whoever still holds the original entity cannot add to the
  // authenticated one afterwards.
  if (entity == nullptr) qx::throwResult(E_POINTER);
  IQXEntity* clone = nullptr;
  qx::checkResult(entity->Clone(&clone));
  qx::Reference<IQXEntity> held;
  // Ownership is taken before the test below, so the clone's reference is given back when that
  // test throws.
  held.attach(clone);
  // An entity whose Clone returns the entity itself would leave the original holder able to change
  // it, so it is refused.
  if (clone == entity) qx::throwResult(CSI_E_ALREADY_EXISTS);
  return qx::Reference<CQXAuthenticEntity>(new CQXAuthenticEntity(clone));
}

const qx::qcom::InterfaceData* CQXAuthenticEntity::GetComIntfMap() {
  // One offset serves both interface identifiers, which works because the entity methods are part
  // of the IQXAuthenticEntity face.
  static const uintptr_t face = qx::qcom::interfaceOffset<IQXAuthenticEntity, CQXAuthenticEntity>();
  static const qx::qcom::InterfaceData table[] = {qx::qcom::offsetRow(IID_IQXAuthenticEntity, face),
                                                  qx::qcom::offsetRow(IID_IQXEntity, face),
                                                  qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

QXRESULT CQXAuthenticEntity::AddIdentity(IQXIdentity*) { return CSI_E_READ_ONLY; }
QXRESULT CQXAuthenticEntity::AddCredential(IQXCredential*) { return CSI_E_READ_ONLY; }

QXRESULT CQXAuthenticEntity::GetIdentity(const QXWCHAR* name, IQXIdentity** out) {
  return m_held->GetIdentity(name, out);
}

QXRESULT CQXAuthenticEntity::GetCredential(const QXWCHAR* name, IQXCredential** out) {
  return m_held->GetCredential(name, out);
}

// The clone is made from the held entity, not from this wrapper, so the read-only answers above do
// not carry over to it.
QXRESULT CQXAuthenticEntity::Clone(IQXEntity** out) { return m_held->Clone(out); }

// ---------------------------------------------------------------------------

namespace {

// The set's slot order.
constexpr uint32_t kSlotRights[CCsiPermissions::kRights] = {0x1,  0x2,  0x4,        0x8,   0x10,  0x20, 0x40,
                                                             0x80, 0xFFFFFFFF, 0x200, 0x100, 0x400, 0x800};
// The order in which a mask becomes a set.
constexpr uint32_t kMaskOrder[CCsiPermissions::kRights] = {0x1,  0x2,  0x4,  0x8,   0x200, 0x100,     0x10,
                                                           0x20, 0x40, 0x80, 0x400, 0x800, 0xFFFFFFFF};

// The index names the next slot to look at, not the one returned last.
struct Cursor {
  int index;
};

}  // namespace

// A slot has three states: -1 for not set, 0 for denied and 1 for granted. Reads go through
// m_read, which starts at the set's own values and can be pointed at those of another set by
// share.
CCsiPermissions::CCsiPermissions() noexcept : m_read(m_own) {
  for (int32_t& value : m_own) value = -1;
}

const qx::qcom::InterfaceData* CCsiPermissions::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXPermissions, qx::qcom::interfaceOffset<IQXPermissions, CCsiPermissions>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// The whole value has to match, so one right is looked up at a time: 0x200 gives slot 9,
// 0xFFFFFFFF gives slot 8, and a combination such as 0x3 gives -1.
int CCsiPermissions::slotOf(uint32_t right) noexcept {
  for (int i = 0; i < kRights; ++i) {
    if (kSlotRights[i] == right) return i;
  }
  return -1;
}

QXRESULT CCsiPermissions::SetPermission(uint32_t right, QXBOOL16 granted) {
  const int slot = slotOf(right);
  if (slot < 0) return CSI_E_BAD_RIGHT;
  const int32_t value = granted != 0 ? 1 : 0;
  // An unchanged value causes no write, so a set that reads shared values goes on doing so until
  // something really differs.
  if (m_read[slot] != value) writable()[slot] = value;
  return S_OK;
}

QXRESULT CCsiPermissions::ClearPermission(uint32_t right) {
  const int slot = slotOf(right);
  if (slot < 0) return CSI_E_BAD_RIGHT;
  // Only a slot that holds a decision can be cleared; a denied right counts as one, an unset right
  // does not.
  if (m_read[slot] == -1) return E_FAIL;
  writable()[slot] = -1;
  return S_OK;
}

QXRESULT CCsiPermissions::GetPermission(uint32_t right, QXBOOL16* granted) {
  const int slot = slotOf(right);
  if (slot < 0) return CSI_E_BAD_RIGHT;
  if (granted == nullptr) return E_POINTER;
  // An unset right is an error and not a denial, and *granted is not written in that case.
  if (m_read[slot] == -1) return E_FAIL;
  *granted = m_read[slot] == 1 ? QX_TRUE16 : QX_FALSE16;
  return S_OK;
}

QXRESULT CCsiPermissions::BeginPermissions(QXPermissionCursor* cursor) {
  if (cursor == nullptr) return E_POINTER;
  *cursor = nullptr;
  return qx::callAtBoundary([&] { *cursor = new Cursor{0}; });
}

// Steps over unset slots and returns denied rights as well as granted ones, so the caller has to
// ask GetPermission which it is. With only 0x8 and 0x200 set, the first call returns slot 3 and
// leaves the index at 4, the second returns slot 9 and leaves 10, and the third runs to 13 and
// reports the end.
QXRESULT CCsiPermissions::NextPermission(QXPermissionCursor cursor, uint32_t* right) {
  if (cursor == nullptr || right == nullptr) return E_POINTER;
  Cursor* c = static_cast<Cursor*>(cursor);
  while (c->index < kRights && m_read[c->index] == -1) ++c->index;
  if (c->index >= kRights) {
    c->index = kRights;
    return CSI_E_NO_MORE_ITEMS;
  }
  *right = kSlotRights[c->index++];
  return S_OK;
}

QXRESULT CCsiPermissions::EndPermissions(QXPermissionCursor cursor) {
  // Deleting null does nothing, so a null cursor is accepted here. The cursor comes from
  // BeginPermissions and may be ended only once.
  delete static_cast<Cursor*>(cursor);
  return S_OK;
}

namespace csimgr {

qx::Reference<CCsiPermissions> permissionsFromMask(uint32_t mask) {
  qx::Reference<CCsiPermissions> set(new CCsiPermissions());
  for (uint32_t right : kMaskOrder) {
    // Each known right becomes granted or denied, so none stays unset. Comparing with the right
    // itself matters for 0xFFFFFFFF: mask 0x3 grants 0x1 and 0x2 but not that one, while a test
    // for non-zero would grant it.
    qx::checkResult(set->SetPermission(right, (mask & right) == right ? QX_TRUE16 : QX_FALSE16));
  }
  return set;
}

// Slots start out null and are filled on first use. A filled slot owns one reference.
std::atomic<CCsiPermissions*> g_requestedSets[kRequestedSets];

const CCsiPermissions* makeSharedPermissions(size_t index, uint32_t mask) {
  qx::Reference<CCsiPermissions> made = permissionsFromMask(mask);
  // The table's reference; a thread that lost the race uses the winner's.
  made->AddRef();
  CCsiPermissions* set = nullptr;
  // The exchange succeeds only while the slot is null. On failure it loads the winner's pointer
  // into set, and the Release undoes the table's reference, so the losing set goes with its local
  // one. Either way the returned pointer is borrowed from the table.
  if (!g_requestedSets[index].compare_exchange_strong(set, made.get(), std::memory_order_acq_rel)) {
    made->Release();
    return set;
  }
  return made.get();
}

namespace {

// The set a thread hands to the plug-ins of its checks, and whether a check
// of this thread is using it now.
struct ThreadSet {
  CCsiPermissions* set = nullptr;
  bool busy = false;
  ~ThreadSet() {
    if (set != nullptr) set->Release();
  }
};
thread_local ThreadSet t_set;

CCsiPermissions* newThreadSet(ThreadSet& mine) {
  qx::Reference<CCsiPermissions> made(new CCsiPermissions());
  // A set a plug-in still holds stays with it.
  if (mine.set != nullptr) mine.set->Release();
  mine.set = made.get();
  // This reference belongs to the thread. The local one ends on return and leaves the count at 1,
  // the value RequestedPermissions looks for.
  mine.set->AddRef();
  return mine.set;
}

}  // namespace

RequestedPermissions::RequestedPermissions(uint32_t mask) : m_set(nullptr), m_own(false) {
  const CCsiPermissions* shared = sharedPermissions(mask);
  ThreadSet& mine = t_set;
  // A check started inside another on the same thread must not change the set the outer one is
  // still showing to its plug-ins, so it gets one of its own.
  if (mine.busy) {
    m_set = new CCsiPermissions();
    m_set->AddRef();
    m_own = true;
  } else {
    // A count of 1 means that only the thread holds the set. If it is higher, a plug-in kept a
    // reference, and reuse would change the rights under it, so a new set takes its place.
    m_set = mine.set != nullptr && mine.set->GetRefCount() == 1 ? mine.set : newThreadSet(mine);
    mine.busy = true;
  }
  m_set->share(shared);
}

// The thread's set is kept for the next check and only marked free. Since t_set is per thread, the
// object has to be destroyed on the thread that built it.
RequestedPermissions::~RequestedPermissions() {
  if (m_own) {
    m_set->Release();
  } else {
    t_set.busy = false;
  }
}

void releaseRequestedPermissions() noexcept {
  for (std::atomic<CCsiPermissions*>& slot : g_requestedSets) {
    // Emptying the slot first means that a second call finds nothing to release. Pointers from
    // makeSharedPermissions are borrowed from this table, so no check may still be using them.
    if (CCsiPermissions* set = slot.exchange(nullptr)) set->Release();
  }
}

// Collects only granted rights: with 0x1 and 0x20 granted and 0x2 denied the result is 0x21. The
// set is read through its interface alone, so it need not be a CCsiPermissions.
uint32_t maskFromPermissions(IQXPermissions* permissions) {
  if (permissions == nullptr) qx::throwResult(E_POINTER);
  QXPermissionCursor cursor = nullptr;
  qx::checkResult(permissions->BeginPermissions(&cursor));
  // The cursor goes back to its set on every way out.
  struct End {
    IQXPermissions* set;
    QXPermissionCursor cursor;
    ~End() { set->EndPermissions(cursor); }
  } end{permissions, cursor};
  uint32_t mask = 0;
  uint32_t right = 0;
  while (QX_SUCCEEDED(permissions->NextPermission(cursor, &right))) {
    QXBOOL16 granted = QX_FALSE16;
    qx::checkResult(permissions->GetPermission(right, &granted));
    if (granted == 0) continue;
    // A set of another class can list rights unknown here. One that is granted stops the
    // conversion instead of slipping into the mask; a denied one was already skipped.
    if (CCsiPermissions::slotOf(right) < 0) qx::throwResult(CSI_E_BAD_RIGHT);
    mask |= right;
  }
  return mask;
}

namespace {

void addIdentity(CCsiEntity* entity, const QXWCHAR* name, const qx::String& value) {
  qx::Reference<CQXIdentity> identity(new CQXIdentity(qx::String(name), value));
  qx::checkResult(entity->AddIdentity(identity.get()));
}

void addCredential(CCsiEntity* entity, const QXWCHAR* name, IQXUnknown* object) {
  qx::Reference<CQXCredential> credential(new CQXCredential(qx::String(name), object));
  qx::checkResult(entity->AddCredential(credential.get()));
}

// Classes that join qx::Object with an interface have more than one IQXUnknown base, so a direct
// conversion would be ambiguous. Going through ComObject settles which one is used.
IQXUnknown* unknownOf(qx::ComObject* object) { return object; }

}  // namespace

// The first step of a chain in which each later builder starts from an earlier one and adds to it.
// Database name and policy slot are therefore in every entity built here.
qx::Reference<CCsiEntity> buildEntity1(uint32_t policySlot, const qx::String& database) {
  qx::Reference<CCsiEntity> entity(new CCsiEntity());
  addIdentity(entity.get(), u"dbname", database);
  qx::Reference<CQXHandle> slot(new CQXHandle(policySlot));
  addCredential(entity.get(), u"PolicyHandle", unknownOf(slot.get()));
  return entity;
}

qx::Reference<CCsiEntity> buildEntity2(uint32_t policySlot, const qx::String& database, uint32_t flags) {
  qx::Reference<CCsiEntity> entity = buildEntity1(policySlot, database);
  // Zero flags are expressed by leaving the credential out, so a reader has to take a missing
  // LoginFlags as zero.
  if (flags != 0) {
    qx::Reference<qx::UInteger32> value(new qx::UInteger32(flags));
    addCredential(entity.get(), u"LoginFlags", unknownOf(value.get()));
  }
  return entity;
}

qx::Reference<CCsiEntity> buildEntity3(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager) {
  qx::Reference<CCsiEntity> entity = buildEntity2(policySlot, database, flags);
  // A null manager is left out too, and a later lookup then reports a missing credential instead
  // of finding an empty one.
  if (policyManager != nullptr) addCredential(entity.get(), u"PolicyManager", policyManager);
  return entity;
}

qx::Reference<CCsiEntity> buildEntity4(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager, const qx::String& user) {
  qx::Reference<CCsiEntity> entity = buildEntity3(policySlot, database, flags, policyManager);
  addIdentity(entity.get(), u"username", user);
  return entity;
}

qx::Reference<CCsiEntity> buildEntity5(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager, const qx::String& user, const QXWCHAR* password) {
  qx::Reference<CCsiEntity> entity = buildEntity4(policySlot, database, flags, policyManager, user);
  // The password has a class of its own, not a plain credential, so that its copies are wiped when
  // it goes.
  qx::Reference<CQXPassword> secret = CQXPassword::create(password);
  qx::checkResult(entity->AddCredential(secret.get()));
  return entity;
}

qx::Reference<CCsiEntity> buildEntity6(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager, uint64_t pipe) {
  // Starts from buildEntity3, so the entity has neither user name nor password; the pipe handle
  // takes their place.
  qx::Reference<CCsiEntity> entity = buildEntity3(policySlot, database, flags, policyManager);
  qx::Reference<CQXHandle> handle(new CQXHandle(pipe));
  addCredential(entity.get(), u"NamedPipeHandle", unknownOf(handle.get()));
  return entity;
}

}  // namespace csimgr

// ---------------------------------------------------------------------------

qx::String CEntity::identityValue(const QXWCHAR* name, bool required) const {
  IQXIdentity* identity = nullptr;
  // A lookup that succeeds but yields null is treated like a failed one. When the identity is not
  // required, the caller gets an empty string and cannot tell it from an identity with an empty
  // value.
  if (QX_FAILED(m_entity->GetIdentity(name, &identity)) || identity == nullptr) {
    if (required) qx::throwResult(CSI_E_NO_IDENTITY);
    return qx::String();
  }
  qx::Reference<IQXIdentity> held;
  held.attach(identity);
  return csimgr::readText(64, [&](IQXCharBuffer* b) { return identity->GetValue(b); });
}

qx::String CEntity::getDatabaseName() const { return identityValue(u"dbname", true); }
qx::String CEntity::getUserName(bool required) const { return identityValue(u"username", required); }
qx::String CEntity::getGroupName(bool required) const { return identityValue(u"GroupName", required); }

void CEntity::getCredentialObject(const QXWCHAR* name, QXREFIID iid, void** out, bool required) const {
  if (out == nullptr) qx::throwResult(E_POINTER);
  *out = nullptr;
  IQXCredential* credential = nullptr;
  QXRESULT hr = m_entity->GetCredential(name, &credential);
  if (QX_SUCCEEDED(hr) && credential != nullptr) {
    qx::Reference<IQXCredential> held;
    held.attach(credential);
    // The object comes with its own reference, so it stays valid for the caller after the
    // credential is released at the end of this block.
    hr = credential->GetObject(iid, out);
    if (QX_FAILED(hr)) *out = nullptr;
  }
  // Looking at the pointer instead of hr covers a missing credential, an object without the
  // interface and a success that delivered null. If the credential is not required, the caller has
  // to test *out.
  if (*out == nullptr && required) qx::throwResult(CSI_E_NO_CREDENTIAL);
}

uint32_t CEntity::getPolicySlot() const {
  IQXCredential* credential = nullptr;
  qx::checkResult(m_entity->GetCredential(u"PolicyHandle", &credential));
  qx::Reference<IQXCredential> heldCredential;
  heldCredential.attach(credential);
  IQXHandle* handle = nullptr;
  qx::checkResult(credential->GetObject(IID_IQXHandle, reinterpret_cast<void**>(&handle)));
  qx::Reference<IQXHandle> heldHandle;
  heldHandle.attach(handle);
  uint64_t value = 0;
  qx::checkResult(handle->GetHandle(&value));
  // buildEntity1 widened a 32-bit slot to the handle's 64 bits, so keeping the low half gives the
  // same number back: slot 5 returns as 5.
  return static_cast<uint32_t>(value & 0xFFFFFFFFu);
}
