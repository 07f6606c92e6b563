// Registry access through numbered pseudo-roots, and migration between the
// registry store and the INI-file store.
//
// On Linux the registry is a store of the core library's own (SQLite files):
// the machine store holds HKEY_LOCAL_MACHINE, and HKEY_CLASSES_ROOT as its
// SOFTWARE\Classes, in two separate views (64-bit and 32-bit); the per-user
// store holds HKEY_CURRENT_USER. Both live in the directory named by the
// environment variable QX_REGISTRY_DIR when it is set; otherwise the machine
// store is /var/lib/quillet/machine.qxreg (or, when that cannot be written,
// machine.qxreg in the per-user directory) and the per-user store is
// $XDG_CONFIG_HOME/quillet/user.qxreg (~/.config when XDG_CONFIG_HOME is not
// set). Store files are created 0600 and their directories 0700.
#ifndef QXCORE_QXREGISTRY_H
#define QXCORE_QXREGISTRY_H
#include <qxcore/qxtypes.h>

// The root number: hive and view in one.
typedef enum ENUM_QX_HKEY : int32_t {
  QX_HKEY_CLASSES_32 = 0,  // classes root, 32-bit view
  QX_HKEY_CONFIG_32 = 1,   // machine root, 32-bit view
  QX_HKEY_USER = 2,        // current user (no view)
  QX_HKEY_CLASSES_64 = 3,  // classes root, 64-bit view
  QX_HKEY_CONFIG_64 = 4    // machine root, 64-bit view
} ENUM_QX_HKEY;

// Value types of the flat functions. On reading, a stored type outside this
// table is handed back as the store's own (Windows) type number.
typedef enum ENUM_QX_REG_TYPE : int32_t {
  QX_REG_TYPE_STRING = 0,
  QX_REG_TYPE_DWORD = 1,
  QX_REG_TYPE_BINARY = 3,
  QX_REG_TYPE_EXPAND_STRING = 4,
  QX_REG_TYPE_MULTI_STRING = 5
} ENUM_QX_REG_TYPE;

// The store's own type numbers (the Windows registry's).
#define QX_REG_NONE 0u
#define QX_REG_SZ 1u
#define QX_REG_EXPAND_SZ 2u
#define QX_REG_BINARY 3u
#define QX_REG_DWORD 4u
#define QX_REG_MULTI_SZ 7u

// Store kinds for QXRegistryMigrate.
typedef enum ENUM_QX_REG_STORE : int32_t {
  QX_REG_STORE_NATIVE = 0,
  QX_REG_STORE_INI = 1
} ENUM_QX_REG_STORE;

// Enumeration handle; -1 is none.
typedef QXHandle QXRegEnumHandle;

// Windows error numbers the registry store reports besides those of
// qxtypes.h.
#define QX_ERROR_BADDB 1009u
#define QX_ERROR_KEY_DELETED 1018u

// Creates the key and its missing parents, then writes the value. Types
// outside 0, 1, 3, 4, 5 are refused with E_INVALIDARG before anything is
// touched.
QXCORE_API QXRESULT QXRegistrySetValue(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                       const QXWCHAR* valueName, ENUM_QX_REG_TYPE type,
                                       const void* data, QXDWORD size);
// Reads a value. type, data and size may be null (both data and size null:
// only tests that the value exists). A buffer that is too small gives E_FAIL
// with *size set to the size needed. Expandable strings come back as type 0
// with %NAME% references replaced from the environment.
QXCORE_API QXRESULT QXRegistryGetValue(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                       const QXWCHAR* valueName, ENUM_QX_REG_TYPE* type,
                                       void* data, QXDWORD* size);
QXCORE_API QXRESULT QXRegistryDeleteValue(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                          const QXWCHAR* valueName);
// Deletes the key with every sub-key below it.
QXCORE_API QXRESULT QXRegistryDeleteKey(ENUM_QX_HKEY root, const QXWCHAR* keyPath);

QXCORE_API QXRESULT QXRegistryOpenKeyEnum(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                          QXRegEnumHandle* handle);
// nameLen: in, the buffer's size in characters; out, the name's length.
QXCORE_API QXRESULT QXRegistryEnumNextKey(QXRegEnumHandle handle, QXWCHAR* name,
                                          QXDWORD* nameLen);
QXCORE_API QXRESULT QXRegistryOpenValueEnum(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                            QXRegEnumHandle* handle);
// type, data and size may each be null.
QXCORE_API QXRESULT QXRegistryEnumNextValue(QXRegEnumHandle handle, QXWCHAR* name,
                                            QXDWORD* nameLen, ENUM_QX_REG_TYPE* type,
                                            void* data, QXDWORD* size);
QXCORE_API QXRESULT QXRegistryCloseEnum(QXRegEnumHandle handle);

// Copies every key and value of the five roots from one store into the other.
// The INI store is the file "qxregistry.ini" in the current directory; it is
// deleted after a migration out of it unless some value failed to move.
QXCORE_API QXRESULT QXRegistryMigrate(ENUM_QX_REG_STORE sourceKind, void* reserved,
                                      ENUM_QX_REG_STORE targetKind);

#endif  // QXCORE_QXREGISTRY_H
