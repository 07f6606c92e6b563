// The security manager's interfaces as components reach them: slots in
// this order after QueryInterface, AddRef and Release. Text arguments are
// zero-terminated UTF-16 strings and may be null where a method allows it;
// a password argument is plain text here (the proxy protects it on the
// way).
#ifndef QLSECURITY_IDBSECURITY_H
#define QLSECURITY_IDBSECURITY_H

#include <qxcore/qxunknown.h>

// {DD8E8720-81ED-4546-BE02-888BA6E298F2}
inline constexpr QXIID IID_IDBAuth = {0xDD8E8720, 0x81ED, 0x4546, {0xBE, 0x02, 0x88, 0x8B, 0xA6, 0xE2, 0x98, 0xF2}};
// {C608DFBB-F79C-47D6-BA7A-3E2011A54662}
inline constexpr QXIID IID_IDBRightsManager = {
    0xC608DFBB, 0xF79C, 0x47D6, {0xBA, 0x7A, 0x3E, 0x20, 0x11, 0xA5, 0x46, 0x62}};
// {539668EB-CA23-4FAE-87BF-F2CC44B66CFC}
inline constexpr QXIID IID_IDBPolicyManager = {
    0x539668EB, 0xCA23, 0x4FAE, {0x87, 0xBF, 0xF2, 0xCC, 0x44, 0xB6, 0x6C, 0xFC}};
// {D2DE9E71-DB6D-46E9-8837-B2A1429FD1E0}
inline constexpr QXIID IID_IDBEnumeration = {
    0xD2DE9E71, 0xDB6D, 0x46E9, {0x88, 0x37, 0xB2, 0xA1, 0x42, 0x9F, 0xD1, 0xE0}};

// Slots 3 and 4.
struct IDBEnumeration : public IQXUnknown {
  // The next entry: `count` is the buffer's capacity in UTF-16 units going
  // in (the terminator included), the units delivered or needed coming
  // out. `buffer` may be null when the capacity is 0.
  virtual QXRESULT Next(QXWCHAR* buffer, uint32_t* count, int32_t* kind, int32_t* reserved) = 0;
  // The end of the entries has its own result code, CSI_E_NO_MORE_ITEMS, which a caller has to
  // tell apart from a real failure.
  virtual QXRESULT Restart() = 0;
};

// Slots 3 to 9.
struct IDBAuth : public IQXUnknown {
  // The token comes out signed but is passed back unsigned in the other methods; the bits are the
  // same, so -2 returns as 0xFFFFFFFE. Zero and negative values can be valid tokens, and only -1
  // is never issued, so success must be read from the result. A policy slot above 2 is answered
  // with CSI_E_BAD_POLICY.
  virtual QXRESULT Login(const QXWCHAR* database, const QXWCHAR* user, const QXWCHAR* password, uint32_t reserved,
                         uint32_t policySlot, uint32_t flags, int32_t* token) = 0;
  // Takes a pipe in place of user and password. It is refused with CSI_E_PIPE_LOGIN_REFUSED when
  // the slot's authentication value is 0x10000 or above.
  virtual QXRESULT LoginWithPipe(const QXWCHAR* database, uint64_t pipe, uint32_t policySlot, uint32_t flags,
                                 int32_t* token) = 0;
  // Starts from an existing session's token instead of credentials, and delivers the new token
  // separately from the one passed in.
  virtual QXRESULT LoginToDatabase(const QXWCHAR* database, uint32_t token, uint32_t policySlot, uint32_t reserved,
                                   int32_t* newToken) = 0;
  // Holds slot 6, so that Logout and the two methods after it keep slots 7 to 9; removing it would
  // shift them for components already built.
  virtual QXRESULT Reserved6() = 0;
  virtual QXRESULT Logout(uint32_t token) = 0;
  // The object is given by kind and name together, while AuthorizeColumn has a reserved argument
  // in place of the kind and names a table and a column.
  virtual QXRESULT Authorize(uint32_t token, uint32_t objectKind, const QXWCHAR* objectName, uint32_t rights) = 0;
  virtual QXRESULT AuthorizeColumn(uint32_t token, uint32_t reserved, const QXWCHAR* table, const QXWCHAR* column,
                                   uint32_t rights) = 0;
};

// Slots 3 to 19.
struct IDBRightsManager : public IQXUnknown {
  virtual QXRESULT AddUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* password, uint32_t reserved,
                           const QXWCHAR* group) = 0;
  virtual QXRESULT SetUserPassword(uint32_t token, const QXWCHAR* user, const QXWCHAR* password) = 0;
  virtual QXRESULT AlterUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* text, uint32_t flags) = 0;
  virtual QXRESULT DropUser(uint32_t token, const QXWCHAR* user) = 0;
  virtual QXRESULT AddGroup(uint32_t token, const QXWCHAR* group) = 0;
  // The number in the name is the position among this interface's methods, not the slot: the sixth
  // method sits in slot 8, since three inherited slots come first.
  virtual QXRESULT Method6(uint32_t token, const QXWCHAR* a, const QXWCHAR* b) = 0;
  virtual QXRESULT Method7(uint32_t token, const QXWCHAR* a, const QXWCHAR* b) = 0;
  virtual QXRESULT GetRights(uint32_t token, const QXWCHAR* user, uint32_t objectType, const QXWCHAR* objectName,
                             int32_t* rights) = 0;
  virtual QXRESULT GrantRights(uint32_t token, const QXWCHAR* user, uint32_t objectType, const QXWCHAR* objectName,
                               uint32_t rights) = 0;
  // Takes no rights mask, unlike GrantRights, so a caller cannot name single rights to take away.
  virtual QXRESULT RevokeRights(uint32_t token, const QXWCHAR* user, uint32_t objectType,
                                const QXWCHAR* objectName) = 0;
  virtual QXRESULT GetColumnRights(uint32_t token, const QXWCHAR* user, uint32_t reserved, const QXWCHAR* table,
                                   const QXWCHAR* column, int32_t* rights) = 0;
  virtual QXRESULT GrantColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind, const QXWCHAR* table,
                                     const QXWCHAR* column, uint32_t rights) = 0;
  virtual QXRESULT RevokeColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind, const QXWCHAR* table,
                                      const QXWCHAR* column) = 0;
  // The flag is 16 bits wide, unlike the 32-bit numbers around it; the type is part of the binary
  // interface and must stay as it is.
  virtual QXRESULT EnumeratePrincipals(uint32_t token, const QXWCHAR* group, uint16_t listUsers,
                                       IDBEnumeration** out) = 0;
  virtual QXRESULT Method15(uint32_t token, const QXWCHAR* text, IDBEnumeration** out) = 0;
  // The length goes in by value, so unlike IDBEnumeration::Next this method cannot tell the caller
  // how much room was needed.
  virtual QXRESULT GetUserName(uint32_t token, QXWCHAR* buffer, uint32_t length) = 0;
  virtual QXRESULT EnumerateUserGroups(uint32_t token, IDBEnumeration** out) = 0;
};

// Slots 3 to 8.
struct IDBPolicyManager : public IQXUnknown {
  // On the system session only the authentication kind is accepted; another kind gives
  // CSI_E_SYSTEM_POLICY_KIND.
  virtual QXRESULT SetPolicy(uint32_t token, uint32_t kind, uint32_t reserved, uint32_t value) = 0;
  virtual QXRESULT Method2(uint32_t token, uint32_t kind, uint32_t value) = 0;
  virtual QXRESULT GetPolicy(uint32_t token, uint32_t kind, IDBEnumeration** out) = 0;
  // Names the database explicitly and is meant for the system session; other sessions get
  // CSI_E_NOT_SYSTEM.
  virtual QXRESULT GetDatabasePolicy(uint32_t token, const QXWCHAR* database, uint32_t kind,
                                     IDBEnumeration** out) = 0;
  // The only method here that takes an entity object instead of a session token.
  virtual QXRESULT ReadStoredPolicy(IQXUnknown* entity, uint32_t kind, IDBEnumeration** out) = 0;
  virtual QXRESULT Reserved8() = 0;
};

#endif  // QLSECURITY_IDBSECURITY_H
