// What the security manager and its plug-ins exchange about a principal:
// entities of named identities (texts) and named credentials (objects),
// and permission sets of rights. Slots in this order after QueryInterface,
// AddRef and Release. Names are zero-terminated UTF-16 texts compared
// exactly, case included; text comes back through the caller's char
// buffer.
#ifndef QLSECURITY_IQXENTITY_H
#define QLSECURITY_IQXENTITY_H

#include <qxcore/qxunknown.h>

struct IQXCharBuffer;

// {B111DF0F-56D3-4500-951D-BB8CA1048A9C}
inline constexpr QXIID IID_IQXEntity = {0xB111DF0F, 0x56D3, 0x4500, {0x95, 0x1D, 0xBB, 0x8C, 0xA1, 0x04, 0x8A, 0x9C}};
// {9B9F3358-4E7F-490E-A675-B27FC7E6B894}
inline constexpr QXIID IID_IQXAuthenticEntity = {
    0x9B9F3358, 0x4E7F, 0x490E, {0xA6, 0x75, 0xB2, 0x7F, 0xC7, 0xE6, 0xB8, 0x94}};
// {FA98E5F6-E0BF-4C68-B1D8-D54CADF4BD0A}
inline constexpr QXIID IID_IQXIdentity = {
    0xFA98E5F6, 0xE0BF, 0x4C68, {0xB1, 0xD8, 0xD5, 0x4C, 0xAD, 0xF4, 0xBD, 0x0A}};
// {EEDFF1FA-707F-4778-A0F4-07036E5D2C2B}
inline constexpr QXIID IID_IQXCredential = {
    0xEEDFF1FA, 0x707F, 0x4778, {0xA0, 0xF4, 0x07, 0x03, 0x6E, 0x5D, 0x2C, 0x2B}};
// {A4BAF06D-9093-4B42-8708-0279433260AE}
inline constexpr QXIID IID_IQXHandle = {0xA4BAF06D, 0x9093, 0x4B42, {0x87, 0x08, 0x02, 0x79, 0x43, 0x32, 0x60, 0xAE}};
// {2D667D66-2157-4926-AB78-83A45628F875}
inline constexpr QXIID IID_IQXPermissions = {
    0x2D667D66, 0x2157, 0x4926, {0xAB, 0x78, 0x83, 0xA4, 0x56, 0x28, 0xF8, 0x75}};

struct IQXIdentity;
struct IQXCredential;

// Slots 3 to 7. Adding replaces an entry of the same name.
struct IQXEntity : public IQXUnknown {
  virtual QXRESULT AddIdentity(IQXIdentity* identity) = 0;
  virtual QXRESULT GetIdentity(const QXWCHAR* name, IQXIdentity** out) = 0;
  virtual QXRESULT AddCredential(IQXCredential* credential) = 0;
  virtual QXRESULT GetCredential(const QXWCHAR* name, IQXCredential** out) = 0;
  // A changeable copy that shares the identity and credential objects.
  virtual QXRESULT Clone(IQXEntity** out) = 0;
};

// An entity that an authenticator vouched for: the same five slots, and
// the two Add slots refuse.
struct IQXAuthenticEntity : public IQXEntity {};

// Slots 3 and 4.
struct IQXIdentity : public IQXUnknown {
  virtual QXRESULT GetName(IQXCharBuffer* name) = 0;
  virtual QXRESULT GetValue(IQXCharBuffer* value) = 0;
};

// Slots 3 and 4: a name and one held object, asked for an interface.
struct IQXCredential : public IQXUnknown {
  virtual QXRESULT GetName(IQXCharBuffer* name) = 0;
  virtual QXRESULT GetObject(QXREFIID iid, void** out) = 0;
};

// Slot 3: a 64-bit value (a policy slot, a pipe handle).
struct IQXHandle : public IQXUnknown {
  virtual QXRESULT GetHandle(uint64_t* value) = 0;
};

// The 13 rights a permission set knows; any other id is CSI_E_BAD_RIGHT.
#define CSI_RIGHT_ALL 0xFFFFFFFFu

// An opaque enumeration cursor of a permission set.
typedef void* QXPermissionCursor;

// Slots 3 to 8. Each right is unset, denied or granted.
struct IQXPermissions : public IQXUnknown {
  virtual QXRESULT SetPermission(uint32_t right, QXBOOL16 granted) = 0;
  // E_FAIL when the right has no value.
  virtual QXRESULT ClearPermission(uint32_t right) = 0;
  // E_FAIL when the right has no value; else 1 granted, 0 denied.
  virtual QXRESULT GetPermission(uint32_t right, QXBOOL16* granted) = 0;
  virtual QXRESULT BeginPermissions(QXPermissionCursor* cursor) = 0;
  // The next right that has a value; 0x80070026 after the last.
  virtual QXRESULT NextPermission(QXPermissionCursor cursor, uint32_t* right) = 0;
  virtual QXRESULT EndPermissions(QXPermissionCursor cursor) = 0;
};

#endif  // QLSECURITY_IQXENTITY_H
