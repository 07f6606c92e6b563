// The security policy of one database (which authenticator and authorizer
// plug-ins serve each of its three policy slots), the process-wide cache of
// policies by database name, and the enumeration of one policy value.
#ifndef QLCSIMGR_POLICY_H
#define QLCSIMGR_POLICY_H

#include <qlsecurity/IQXCsiPlugins.h>

#include "entity.h"

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace csimgr {

constexpr uint32_t kPolicyDictionary = 0x10000;

// The text a name is cached and stored under: trailing blanks, tabs, CR and
// LF removed, upper-cased; null is empty.
qx::String normaliseName(const QXWCHAR* name);
bool isSystemName(const qx::String& normalised);

}  // namespace csimgr

class CPolicyMgr : public qx::Object {
 public:
  // The defaults for "<SYSTEM>"; the stored policy for any other name, or
  // the defaults for "DefaultDB" when it cannot be read. Throws.
  explicit CPolicyMgr(const qx::String& database);
  ~CPolicyMgr() override;
  CPolicyMgr(const CPolicyMgr&) = delete;
  CPolicyMgr& operator=(const CPolicyMgr&) = delete;

  CSI_UNKNOWN_METHODS(CPolicyMgr);
  // The CPolicyMgr behind an object of this library, or null.
  static CPolicyMgr* from(IQXUnknown* object) noexcept;
  IQXUnknown* unknown() noexcept { return static_cast<qx::ComObject*>(this); }

  // The plug-ins of a slot, made on first use. CSI_E_BAD_POLICY for a slot
  // above 2 or a value outside the tables.
  qx::Reference<IQXAuthenticator> authenticator(uint32_t slot);
  qx::Reference<IQXAuthorizer> authorizer(uint32_t slot);
  // The authorizer of a slot once made, without a lock or a reference: it
  // lives as long as this object. Null when not made yet (or the slot is
  // bad): authorizer() then makes it.
  IQXAuthorizer* currentAuthorizer(uint32_t slot) const noexcept {
    return slot > 2 ? nullptr : m_currentAuthorizers[slot].load(std::memory_order_acquire);
  }
  // CSI_E_PIPE_LOGIN_REFUSED when the slot authenticates through the
  // dictionary plug-in.
  qx::Reference<IQXAuthenticator> pipeAuthenticator(uint32_t slot);
  qx::Reference<IQXColumnRights> columnRights(uint32_t slot);
  qx::Reference<IQXObjectRights> objectRights(uint32_t slot);
  qx::Reference<IQXPrincipalAdmin> principalAdmin(uint32_t slot);

  uint32_t authenticationValue(uint32_t slot) const;
  uint32_t authorizationValue(uint32_t slot) const;
  void setAuthentication(uint32_t slot, uint32_t value);
  void setAuthorization(uint32_t slot, uint32_t value);
  // The cache's own setting of "<SYSTEM>"'s slots 0 and 2.
  void setAuthenticationRaw(uint32_t slot, uint32_t value) noexcept { m_values[slot].store(value); }

  bool valid() const noexcept { return m_valid.load(); }
  void invalidate() noexcept { m_valid.store(false); }
  int32_t addUse() noexcept { return m_uses.fetch_add(1) + 1; }
  int32_t releaseUse() noexcept { return m_uses.fetch_sub(1) - 1; }
  int32_t uses() const noexcept { return m_uses.load(); }

 private:
  void takeDefaults() noexcept;
  void load(const qx::String& database);
  static void checkSlot(uint32_t slot);
  // Under m_lock.
  IQXUnknown* dictionaryLocked();
  template <class Face>
  qx::Reference<Face> dictionaryFace(qx::Reference<Face>& held, QXREFIID iid);
  template <class Face>
  qx::Reference<Face> lazily(qx::Reference<Face>& held, const QXWCHAR* progId, QXREFIID iid);

  std::recursive_mutex m_lock;
  qx::Reference<IQXAuthenticator> m_authenticators[3];
  qx::Reference<IQXAuthenticator> m_pipeAuthenticator;
  qx::Reference<IQXAuthorizer> m_authorizers[3];
  // The held authorizers as seen by the checks; the ones a change of policy
  // replaced stay held until this object goes, since a check may still use
  // them.
  std::atomic<IQXAuthorizer*> m_currentAuthorizers[3] = {};
  std::vector<qx::Reference<IQXAuthorizer>> m_replacedAuthorizers;
  qx::Reference<IQXUnknown> m_dictionary;
  qx::Reference<IQXColumnRights> m_columnRights;
  qx::Reference<IQXObjectRights> m_objectRights;
  qx::Reference<IQXPrincipalAdmin> m_principalAdmin;
  // Authentication of slots 0 to 2, then authorization of slots 0 to 2;
  // read without the lock.
  std::atomic<uint32_t> m_values[6];
  std::atomic<bool> m_valid{true};
  std::atomic<int32_t> m_uses{0};
};

// The component base of the manager's enumerations: one IDBEnumeration
// face.
class CEnumBase : public qx::ComObject, public IDBEnumeration {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
  }
  uint32_t AddRef() override { return qx::ComObject::AddRef(); }
  uint32_t Release() override { return qx::ComObject::Release(); }
  static const qx::qcom::InterfaceData* GetComIntfMap() {
    static const qx::qcom::InterfaceData table[] = {
        qx::qcom::offsetRow(IID_IDBEnumeration, qx::qcom::interfaceOffset<IDBEnumeration, CEnumBase>()),
        qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
    return table;
  }
};

namespace csimgr {

// The policy cache. Names are normalised by the callers.
qx::Reference<CPolicyMgr> cacheGet(const qx::String& name, bool addUse);
// One use back; the last one takes the entry out of the cache.
void cacheRelease(const qx::String& name);
// Takes the entry out (the name is normalised here).
void cacheInvalidate(const QXWCHAR* name);
void cacheSetOverride(uint32_t value);
uint32_t cacheOverride() noexcept;
void cacheFlush();
// For the tests: the uses of a cached name, -1 when not cached.
int32_t cacheUses(const qx::String& name);

// An IDBEnumeration of one policy value (kind 0 authentication, 1
// authorization).
IDBEnumeration* newPolicyEnum(CPolicyMgr* policy, uint32_t slot, uint32_t kind);

}  // namespace csimgr

#endif  // QLCSIMGR_POLICY_H
