// The outside plug-ins of the security manager: authenticators,
// authorizers and the dictionary security plug-in, created by ProgID
// without an outer object. The manager itself answers IQXResettable and
// IDBNotify as well. Slots in this order after QueryInterface, AddRef and
// Release.
#ifndef QLSECURITY_IQXCSIPLUGINS_H
#define QLSECURITY_IQXCSIPLUGINS_H

#include <qlsecurity/IDBSecurity.h>
#include <qlsecurity/IQXEntity.h>

#define CSI_PROGID_HSVR u"Quillet.CSI.Authenticator.HSVR"
#define CSI_PROGID_WORKGROUP u"Quillet.CSI.Authenticator.Workgroup"
#define CSI_PROGID_NAMEDPIPE u"Quillet.CSI.Authenticator.NamedPipe"
#define CSI_PROGID_FILERIGHTS u"Quillet.CSI.Authorizor.FileRights"
#define CSI_PROGID_DDFSECURITY u"Quillet.CSI.DdfSecurity"

// {E40C658C-65D5-420B-816A-BEA5C488D19B}
inline constexpr QXIID IID_IQXAuthenticator = {
    0xE40C658C, 0x65D5, 0x420B, {0x81, 0x6A, 0xBE, 0xA5, 0xC4, 0x88, 0xD1, 0x9B}};
// {9973683A-9548-4883-8B0C-61B402241ECB}
inline constexpr QXIID IID_IQXAuthorizer = {
    0x9973683A, 0x9548, 0x4883, {0x8B, 0x0C, 0x61, 0xB4, 0x02, 0x24, 0x1E, 0xCB}};
// {61FBCF24-29AA-4203-BCA9-0073A99B6130}
inline constexpr QXIID IID_IQXSessionBinding = {
    0x61FBCF24, 0x29AA, 0x4203, {0xBC, 0xA9, 0x00, 0x73, 0xA9, 0x9B, 0x61, 0x30}};
// {82D7BFC8-4912-4D03-B5D0-2B9EA4303892}
inline constexpr QXIID IID_IQXPrincipalAdmin = {
    0x82D7BFC8, 0x4912, 0x4D03, {0xB5, 0xD0, 0x2B, 0x9E, 0xA4, 0x30, 0x38, 0x92}};
// {88BDD2A0-F672-438D-8247-6D741AFAF65E}
inline constexpr QXIID IID_IQXObjectRights = {
    0x88BDD2A0, 0xF672, 0x438D, {0x82, 0x47, 0x6D, 0x74, 0x1A, 0xFA, 0xF6, 0x5E}};
// {DC18D448-E874-411F-B8B8-574B456ED106}
inline constexpr QXIID IID_IQXColumnRights = {
    0xDC18D448, 0xE874, 0x411F, {0xB8, 0xB8, 0x57, 0x4B, 0x45, 0x6E, 0xD1, 0x06}};
// {BDD5A80E-0422-4160-86B0-580ED8A40966}
inline constexpr QXIID IID_IQXResettable = {
    0xBDD5A80E, 0x0422, 0x4160, {0x86, 0xB0, 0x58, 0x0E, 0xD8, 0xA4, 0x09, 0x66}};
// {A92E573B-CA73-456C-BDA9-6D2319CD560F}
inline constexpr QXIID IID_IDBNotify = {0xA92E573B, 0xCA73, 0x456C, {0xBD, 0xA9, 0x6D, 0x23, 0x19, 0xCD, 0x56, 0x0F}};

// Slot 3. A negative result is a refusal; otherwise *session is the
// authenticated entity, which keeps the credentials' identities and
// credentials.
struct IQXAuthenticator : public IQXUnknown {
  virtual QXRESULT Authenticate(IQXEntity* credentials, IQXAuthenticEntity** session) = 0;
};

// Slot 3. 0 grants; CSI_E_FINAL_REFUSAL refuses with no broader key
// tried; any other failure refuses.
struct IQXAuthorizer : public IQXUnknown {
  virtual QXRESULT CheckAccess(IQXAuthenticEntity* session, const QXWCHAR* key, IQXPermissions* requested) = 0;
};

// Slots 3 and 4, optional on a session entity.
struct IQXSessionBinding : public IQXUnknown {
  virtual QXRESULT GetPolicyManagerObject(QXREFIID iid, void** out) = 0;
  virtual QXRESULT GetPolicyHandle(uint32_t* slot) = 0;
};

// Slots 3 to 8. NextPrincipal answers a negative code after the last.
struct IQXPrincipalAdmin : public IQXUnknown {
  virtual QXRESULT AlterPrincipal(IQXAuthenticEntity* session, IQXEntity* principal, uint32_t flags) = 0;
  virtual QXRESULT PutPrincipal(IQXAuthenticEntity* session, IQXEntity* principal) = 0;
  virtual QXRESULT RemovePrincipal(IQXAuthenticEntity* session, IQXEntity* principal) = 0;
  virtual QXRESULT BeginPrincipals(IQXAuthenticEntity* session, uint32_t* handle) = 0;
  virtual QXRESULT NextPrincipal(uint32_t handle, IQXEntity** principal) = 0;
  virtual QXRESULT EndPrincipals(uint32_t handle) = 0;
};

// Slots 3 and 4. A null permission set in StoreRights removes the rights.
struct IQXObjectRights : public IQXUnknown {
  virtual QXRESULT StoreRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name,
                               uint32_t objectType, IQXPermissions* rights) = 0;
  virtual QXRESULT ReadRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name,
                              uint32_t objectType, IQXPermissions** rights) = 0;
};

// Slots 3 and 4, the same for columns.
struct IQXColumnRights : public IQXUnknown {
  virtual QXRESULT StoreRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name,
                               IQXPermissions* rights) = 0;
  virtual QXRESULT ReadRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name,
                              IQXPermissions** rights) = 0;
};

// Slot 3.
struct IQXResettable : public IQXUnknown {
  virtual QXRESULT Reset() = 0;
};

// Slot 3: the security data of a database changed.
struct IDBNotify : public IQXUnknown {
  virtual QXRESULT NotifyChanged(const QXWCHAR* database) = 0;
};

#endif  // QLSECURITY_IQXCSIPLUGINS_H
