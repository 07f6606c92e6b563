// The entity objects the security manager builds and hands to its
// plug-ins, the permission set, the login builders and the reader the
// manager reads entities through.
#ifndef QLCSIMGR_ENTITY_H
#define QLCSIMGR_ENTITY_H

#include <qlsecurity/CsiResults.h>
#include <qlsecurity/IQXEntity.h>

#include <atomic>

#include <qx/collections/HashMap.h>
#include <qx/lang/Exception.h>
#include <qx/lang/String.h>

#include <cstddef>
#include <memory>

// The three IQXUnknown slots of a class that is a qx::Object and a
// component face: its table answers, ComObject counts.
#define CSI_UNKNOWN_METHODS(Cls)                                                            \
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {                              \
    return qx::qcom::QueryInterfaceMap(Cls::GetComIntfMap(), this, iid, out);               \
  }                                                                                         \
  uint32_t AddRef() override { return qx::ComObject::AddRef(); }                            \
  uint32_t Release() override { return qx::ComObject::Release(); }                          \
  static const qx::qcom::InterfaceData* GetComIntfMap()

// The five slots of IQXEntity, declared by each entity class.
#define CSI_ENTITY_METHODS                                                   \
  QXRESULT AddIdentity(IQXIdentity* identity) override;                      \
  QXRESULT GetIdentity(const QXWCHAR* name, IQXIdentity** out) override;     \
  QXRESULT AddCredential(IQXCredential* credential) override;                \
  QXRESULT GetCredential(const QXWCHAR* name, IQXCredential** out) override; \
  QXRESULT Clone(IQXEntity** out) override

namespace csimgr {

// The text a component writes into a char buffer of ours. The buffer is a
// heap string: a foreign callee may take a reference on it.
template <class Get>
qx::String readText(int32_t capacity, Get&& get) {
  qx::Reference<qx::String> buffer(new qx::String(capacity));
  qx::checkResult(get(static_cast<IQXCharBuffer*>(buffer.get())));
  return qx::String(*buffer);
}

// Zeroes memory in a way the optimiser keeps.
void wipe(void* data, size_t bytes) noexcept;

}  // namespace csimgr

// A qx::Object that holds one interface reference, so that interfaces can
// be kept in the library's maps of objects.
class CObjectPtr : public qx::Object {
 public:
  explicit CObjectPtr(IQXUnknown* held) noexcept : m_held(held) {}
  IQXUnknown* get() const noexcept { return m_held.get(); }

 private:
  qx::Reference<IQXUnknown> m_held;
};

// A map from names (exact match) to interfaces.
class CQXObjectMap {
 public:
  CQXObjectMap();
  CQXObjectMap(const CQXObjectMap& other);
  CQXObjectMap& operator=(const CQXObjectMap&) = delete;

  // Replaces an entry of the same name.
  void put(const qx::String& name, IQXUnknown* value);
  // Null when the name is absent.
  IQXUnknown* get(const QXWCHAR* name) const;

 private:
  qx::Reference<qx::collections::qcom::HashMap> m_map;
};

class CQXIdentity : public qx::Object, public IQXIdentity {
 public:
  CQXIdentity(const qx::String& name, const qx::String& value);
  CSI_UNKNOWN_METHODS(CQXIdentity);
  QXRESULT GetName(IQXCharBuffer* name) override;
  QXRESULT GetValue(IQXCharBuffer* value) override;

 private:
  qx::String m_name;
  qx::String m_value;
};

class CQXCredential : public qx::Object, public IQXCredential {
 public:
  CQXCredential(const qx::String& name, IQXUnknown* object);
  CSI_UNKNOWN_METHODS(CQXCredential);
  QXRESULT GetName(IQXCharBuffer* name) override;
  QXRESULT GetObject(QXREFIID iid, void** out) override;

 private:
  qx::String m_name;
  qx::Reference<IQXUnknown> m_object;
};

// A heap string whose text is zeroed when it goes.
class CSecretString : public qx::String {
 public:
  CSecretString(const QXWCHAR* text, int32_t length);
  ~CSecretString() override;
  // Zeroes the text and empties the string.
  void wipe() noexcept;
};

// The object of the credential that removes a password.
// {3C6F1E42-8A0B-4D7E-9F15-2B4C6D8E0A13}
inline constexpr QXIID kIID_NoPassword = {0x3C6F1E42, 0x8A0B, 0x4D7E, {0x9F, 0x15, 0x2B, 0x4C, 0x6D, 0x8E, 0x0A, 0x13}};

// The "password" credential: plug-ins ask its object for IQXCharBuffer.
// Both copies of the text are zeroed when they go.
class CQXPassword : public CQXCredential {
 public:
  // A null password is the empty text.
  static qx::Reference<CQXPassword> create(const QXWCHAR* password);
  ~CQXPassword() override;
  // A "password" credential that, added to a manager's entity, takes its
  // password out (other entities keep it as a credential without text).
  static qx::Reference<CQXCredential> none();
  // The password's own copy, zero-terminated; never logged.
  const QXWCHAR* text() const noexcept { return m_text.get(); }

 private:
  CQXPassword(CSecretString* held, const QXWCHAR* text, int32_t length);
  std::unique_ptr<QXWCHAR[]> m_text;
  int32_t m_length;
};

// The close function of handles whose value the object does not own.
void FakeCloseHandle(uint64_t handle) noexcept;

class CQXHandle : public qx::Object, public IQXHandle {
 public:
  explicit CQXHandle(uint64_t value) noexcept : m_value(value) {}
  ~CQXHandle() override;
  CSI_UNKNOWN_METHODS(CQXHandle);
  QXRESULT GetHandle(uint64_t* value) override;

 private:
  uint64_t m_value;
};

// Any name, kept in two maps.
class CQXEntity : public qx::Object, public IQXEntity {
 public:
  CQXEntity() = default;
  CSI_UNKNOWN_METHODS(CQXEntity);
  CSI_ENTITY_METHODS;

 private:
  CQXEntity(const CQXEntity& other);
  CQXObjectMap m_identities;
  CQXObjectMap m_credentials;
};

// The manager's entity: six fixed names in slots, any other name in an
// extension entity made on first need.
class CCsiEntity : public qx::Object, public IQXEntity {
 public:
  CCsiEntity() = default;
  CSI_UNKNOWN_METHODS(CCsiEntity);
  CSI_ENTITY_METHODS;

  // For the tests: whether names beyond the six were ever added.
  bool hasExtension() const noexcept { return static_cast<bool>(m_extension); }

 private:
  qx::Reference<IQXIdentity> m_userName;
  qx::Reference<IQXIdentity> m_databaseName;
  qx::Reference<IQXCredential> m_password;
  qx::Reference<IQXCredential> m_policyHandle;
  qx::Reference<IQXCredential> m_csiLogin;
  qx::Reference<IQXCredential> m_policyManager;
  qx::Reference<IQXEntity> m_extension;
};

// An entity that cannot be altered: it holds a clone of what it was made
// from.
class CQXAuthenticEntity : public qx::Object, public IQXAuthenticEntity {
 public:
  // Throws the clone's failure, or 0x800700B7 when the clone is the entity.
  static qx::Reference<CQXAuthenticEntity> create(IQXEntity* entity);
  CSI_UNKNOWN_METHODS(CQXAuthenticEntity);
  CSI_ENTITY_METHODS;

 private:
  explicit CQXAuthenticEntity(IQXEntity* held) noexcept : m_held(held) {}
  qx::Reference<IQXEntity> m_held;
};

// Thirteen rights, each unset (-1), denied (0) or granted (1).
class CCsiPermissions : public qx::Object, public IQXPermissions {
 public:
  static constexpr int kRights = 13;
  CCsiPermissions() noexcept;
  CSI_UNKNOWN_METHODS(CCsiPermissions);
  QXRESULT SetPermission(uint32_t right, QXBOOL16 granted) override;
  QXRESULT ClearPermission(uint32_t right) override;
  QXRESULT GetPermission(uint32_t right, QXBOOL16* granted) override;
  QXRESULT BeginPermissions(QXPermissionCursor* cursor) override;
  QXRESULT NextPermission(QXPermissionCursor cursor, uint32_t* right) override;
  QXRESULT EndPermissions(QXPermissionCursor cursor) override;

  // The slot of a right, or -1 for an id outside the thirteen.
  static int slotOf(uint32_t right) noexcept;

  // From now on the set reads the values of `source`, which never change,
  // until it is changed itself: then it copies them first.
  void share(const CCsiPermissions* source) noexcept { m_read = source->m_read; }

 private:
  // A change goes to the set's own values, copied from the shared ones on
  // the first change.
  int32_t* writable() noexcept {
    if (m_read != m_own) {
      for (int i = 0; i < kRights; ++i) m_own[i] = m_read[i];
      m_read = m_own;
    }
    return m_own;
  }

  const int32_t* m_read;
  int32_t m_own[kRights];
};

namespace csimgr {

// A permission set with every right valued from the mask; "all" is
// granted only for 0xFFFFFFFF.
qx::Reference<CCsiPermissions> permissionsFromMask(uint32_t mask);
// The values of a rights mask's set, made once per distinct set and read by
// the sets of all checks; they live until releaseRequestedPermissions.
const CCsiPermissions* makeSharedPermissions(size_t index, uint32_t mask);
void releaseRequestedPermissions() noexcept;
// A set depends only on the twelve single-bit rights and on "all", which
// only the full mask holds.
constexpr uint32_t kSingleRights = 0xFFF;
constexpr size_t kRequestedSets = size_t{1} << 13;
extern std::atomic<CCsiPermissions*> g_requestedSets[kRequestedSets];
inline const CCsiPermissions* sharedPermissions(uint32_t mask) {
  const size_t index = (mask & kSingleRights) | (mask == 0xFFFFFFFFu ? kSingleRights + 1 : 0);
  if (const CCsiPermissions* set = g_requestedSets[index].load(std::memory_order_acquire)) return set;
  return makeSharedPermissions(index, mask);
}

// The requested set of one rights check: a fresh set of the mask for the
// plug-ins it is handed to, which may change it (copy on write). A thread
// reuses its set from check to check while no plug-in keeps a reference to
// it; a check inside a check, or after a plug-in kept the set, gets a new
// one.
class RequestedPermissions {
 public:
  explicit RequestedPermissions(uint32_t mask);
  ~RequestedPermissions();
  RequestedPermissions(const RequestedPermissions&) = delete;
  RequestedPermissions& operator=(const RequestedPermissions&) = delete;
  IQXPermissions* get() const noexcept { return m_set; }

 private:
  CCsiPermissions* m_set;
  bool m_own;  // a set of this check alone, not the thread's
};
// The granted rights of any permission set; failures are thrown.
uint32_t maskFromPermissions(IQXPermissions* permissions);

// The login entities. Each failing addition is thrown.
qx::Reference<CCsiEntity> buildEntity1(uint32_t policySlot, const qx::String& database);
qx::Reference<CCsiEntity> buildEntity2(uint32_t policySlot, const qx::String& database, uint32_t flags);
qx::Reference<CCsiEntity> buildEntity3(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager);
qx::Reference<CCsiEntity> buildEntity4(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager, const qx::String& user);
qx::Reference<CCsiEntity> buildEntity5(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager, const qx::String& user, const QXWCHAR* password);
qx::Reference<CCsiEntity> buildEntity6(uint32_t policySlot, const qx::String& database, uint32_t flags,
                                       IQXUnknown* policyManager, uint64_t pipe);

}  // namespace csimgr

// Reads an entity for the length of an operation; every failure is thrown
// as qx::ResultException.
class CEntity {
 public:
  explicit CEntity(IQXEntity* entity) noexcept : m_entity(entity) {}

  qx::String getDatabaseName() const;
  qx::String getUserName(bool required) const;
  qx::String getGroupName(bool required) const;
  // Required: CSI_E_NO_CREDENTIAL for a missing credential or interface.
  // Optional: *out stays null.
  void getCredentialObject(const QXWCHAR* name, QXREFIID iid, void** out, bool required) const;
  // The low 32 bits of the "PolicyHandle" handle.
  uint32_t getPolicySlot() const;

 private:
  qx::String identityValue(const QXWCHAR* name, bool required) const;
  qx::Reference<IQXEntity> m_entity;
};

#endif  // QLCSIMGR_ENTITY_H
