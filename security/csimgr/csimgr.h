// The security manager component: logins under each database's policy,
// rights checks, user, group and rights administration, policies, reset
// and change notices, and the observers of logins. Everything it manages
// is process-wide, so all instances see the same sessions.
#ifndef QLCSIMGR_CSIMGR_H
#define QLCSIMGR_CSIMGR_H

#include <qlsecurity/ICsiObservable.h>
#include <qlsecurity/IQXCsiPlugins.h>

#include <qx/lang/Object.h>
#include <qx/qcom/ClassFactory.h>

// {1B2470ED-1B2B-40F2-84D4-7552F69F01E4}
inline constexpr QXCLSID CLSID_DBCsiMgr = {
    0x1B2470ED, 0x1B2B, 0x40F2, {0x84, 0xD4, 0x75, 0x52, 0xF6, 0x9F, 0x01, 0xE4}};

// Six interfaces sit on one object, and the token ties them together: a login hands it out, and
// the rights and policy calls take it back to say on whose behalf they act. The three IQXUnknown
// methods stay pure, so this class cannot be instantiated by itself; a derived wrapper has to
// supply them. Tokens leave as int32_t and come back as uint32_t, which carries the same 32 bits.
class CDBCsiMgr : public qx::ComObject,
                  public IDBAuth,
                  public IDBRightsManager,
                  public IDBPolicyManager,
                  public IQXResettable,
                  public IDBNotify,
                  public ICsiObservable2 {
 public:
  // The IQXUnknown slots of every face go to the aggregation wrapper.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override = 0;
  uint32_t AddRef() override = 0;
  uint32_t Release() override = 0;

  static const qx::qcom::InterfaceData* GetComIntfMap();
  // The ".1" suffix matches what GetComObjectVersion returns, and the version-independent name is
  // the same text without it, so the three have to change together.
  static const QXWCHAR* GetComProgID() noexcept { return u"Quillet.DatabaseCSIManager.1"; }
  static const QXWCHAR* GetComVersionIndependentProgID() noexcept { return u"Quillet.DatabaseCSIManager"; }
  static const QXWCHAR* GetComDescription() noexcept { return u"Quillet Database CSI Manager 1.0"; }
  static const QXWCHAR* GetComObjectVersion() noexcept { return u"1"; }

  // IDBAuth
  QXRESULT Login(const QXWCHAR* database, const QXWCHAR* user, const QXWCHAR* password, uint32_t reserved,
                 uint32_t policySlot, uint32_t flags, int32_t* token) override;
  QXRESULT LoginWithPipe(const QXWCHAR* database, uint64_t pipe, uint32_t policySlot, uint32_t flags,
                         int32_t* token) override;
  // Starts from a token the caller already holds instead of a name and password, and delivers a
  // separate token for the named database through newToken.
  QXRESULT LoginToDatabase(const QXWCHAR* database, uint32_t token, uint32_t policySlot, uint32_t reserved,
                           int32_t* newToken) override;
  // The body only fails, but the method has to stay between its neighbours: callers reach
  // interface methods by position, so the order of the interface is fixed.
  QXRESULT Reserved6() override { return E_UNEXPECTED; }
  QXRESULT Logout(uint32_t token) override;
  QXRESULT Authorize(uint32_t token, uint32_t objectKind, const QXWCHAR* objectName, uint32_t rights) override;
  QXRESULT AuthorizeColumn(uint32_t token, uint32_t reserved, const QXWCHAR* table, const QXWCHAR* column,
                           uint32_t rights) override;

  // IDBRightsManager
  QXRESULT AddUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* password, uint32_t reserved,
                   const QXWCHAR* group) override;
  QXRESULT SetUserPassword(uint32_t token, const QXWCHAR* user, const QXWCHAR* password) override;
  QXRESULT AlterUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* text, uint32_t flags) override;
  QXRESULT DropUser(uint32_t token, const QXWCHAR* user) override;
  QXRESULT AddGroup(uint32_t token, const QXWCHAR* group) override;
  // This method and the next do nothing except refuse, with QX_E_NOT_SUPPORTED, and leave their
  // arguments unread.
  QXRESULT Method6(uint32_t, const QXWCHAR*, const QXWCHAR*) override { return QX_E_NOT_SUPPORTED; }
  QXRESULT Method7(uint32_t, const QXWCHAR*, const QXWCHAR*) override { return QX_E_NOT_SUPPORTED; }
  // The rights come back through a signed integer while GrantRights takes an unsigned one. The
  // bits are the same, so a mask of 0xFFFFFFFF would read as -1 here; test bits, not the sign.
  QXRESULT GetRights(uint32_t token, const QXWCHAR* user, uint32_t objectType, const QXWCHAR* objectName,
                     int32_t* rights) override;
  QXRESULT GrantRights(uint32_t token, const QXWCHAR* user, uint32_t objectType, const QXWCHAR* objectName,
                       uint32_t rights) override;
  // There is no rights argument, unlike in GrantRights: a caller names the user and the object,
  // and cannot pick single rights to take away.
  QXRESULT RevokeRights(uint32_t token, const QXWCHAR* user, uint32_t objectType, const QXWCHAR* objectName) override;
  QXRESULT GetColumnRights(uint32_t token, const QXWCHAR* user, uint32_t reserved, const QXWCHAR* table,
                           const QXWCHAR* column, int32_t* rights) override;
  QXRESULT GrantColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind, const QXWCHAR* table,
                             const QXWCHAR* column, uint32_t rights) override;
  QXRESULT RevokeColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind, const QXWCHAR* table,
                              const QXWCHAR* column) override;
  QXRESULT EnumeratePrincipals(uint32_t token, const QXWCHAR* group, uint16_t listUsers, IDBEnumeration** out) override;
  // Answers E_NOTIMPL where the other refused methods of this interface answer QX_E_NOT_SUPPORTED,
  // so a caller that tells the two codes apart sees a difference.
  QXRESULT Method15(uint32_t, const QXWCHAR*, IDBEnumeration**) override { return E_NOTIMPL; }
  QXRESULT GetUserName(uint32_t token, QXWCHAR* buffer, uint32_t length) override;
  QXRESULT EnumerateUserGroups(uint32_t token, IDBEnumeration** out) override;

  // IDBPolicyManager
  QXRESULT SetPolicy(uint32_t token, uint32_t kind, uint32_t reserved, uint32_t value) override;
  QXRESULT Method2(uint32_t, uint32_t, uint32_t) override { return QX_E_NOT_SUPPORTED; }
  QXRESULT GetPolicy(uint32_t token, uint32_t kind, IDBEnumeration** out) override;
  QXRESULT GetDatabasePolicy(uint32_t token, const QXWCHAR* database, uint32_t kind, IDBEnumeration** out) override;
  // Clears the result before refusing, so a caller that releases whatever it finds there meets a
  // null pointer. A null out is tolerated and gives the same result code.
  QXRESULT ReadStoredPolicy(IQXUnknown*, uint32_t, IDBEnumeration** out) override {
    if (out != nullptr) *out = nullptr;
    return QX_E_NOT_SUPPORTED;
  }
  QXRESULT Reserved8() override { return QX_E_NOT_SUPPORTED; }

  // IQXResettable
  QXRESULT Reset() override;
  // IDBNotify
  QXRESULT NotifyChanged(const QXWCHAR* database) override;
  // ICsiObservable
  QXRESULT AddObserver(IQXUnknown* observer) override;
  // Takes the same kind of pointer as AddObserver, so a caller has to keep the observer's pointer
  // in order to withdraw it.
  QXRESULT RemoveObserver(IQXUnknown* observer) override;
};

namespace csimgr {

// When the library goes: the policy cache, the token table and the system
// session.
void endManager();

}  // namespace csimgr

#endif  // QLCSIMGR_CSIMGR_H
