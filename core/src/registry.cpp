// The flat registry functions: a numbered pseudo-root instead of a registry
// handle, mapped one for one onto the store's Win32-shaped calls.
#include <qxcore/qxmem.h>
#include <qxcore/qxregistry.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qxregstore.h"
#include "qxutf.h"

extern char** environ;

using namespace qx::core;

namespace {

// Zero leaves the last native error as it was; any other code is recorded there before it is
// mapped to a QXRESULT.
QXRESULT result(uint32_t winError) {
  if (winError) setLastNativeError(winError);
  return QXResultFromNative(winError);
}

// Borrows the caller's characters, so the view must not outlive them; a null pointer becomes an
// empty view.
std::u16string_view text(const QXWCHAR* s) {
  return s ? std::u16string_view(s, u16len(s)) : std::u16string_view();
}

// Only these five types can be written; for any other, *regType stays unset and the caller must
// not use it.
bool storeTypeOf(ENUM_QX_REG_TYPE t, uint32_t* regType) {
  switch (t) {
    case QX_REG_TYPE_STRING: *regType = QX_REG_SZ; return true;
    case QX_REG_TYPE_DWORD: *regType = QX_REG_DWORD; return true;
    case QX_REG_TYPE_BINARY: *regType = QX_REG_BINARY; return true;
    case QX_REG_TYPE_EXPAND_STRING: *regType = QX_REG_EXPAND_SZ; return true;
    case QX_REG_TYPE_MULTI_STRING: *regType = QX_REG_MULTI_SZ; return true;
    default: return false;
  }
}

// The error code comes back raw, so each caller decides between result(), which records it, and a
// plain QX_E_FAIL.
uint32_t openKey(int32_t root, const QXWCHAR* path, CQXRegKeyRef& out) {
  CQXRegKeyRef top;
  if (uint32_t e = regOpenRoot(root, top)) return e;
  return regOpenKey(top, text(path), out);
}

// Environment lookup as the original platform does it: exact name first,
// then without regard to ASCII case.
bool lookupEnv(const std::u16string& name, std::u16string* value) {
  std::string n = utf16ToUtf8(name);
  if (const char* v = getenv(n.c_str())) {
    *value = utf8ToUtf16(v);
    return true;
  }
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    // The part before "=" must have the very length of the name, or PATH would match PATHEXT as a
    // prefix.
    if (!eq || size_t(eq - *e) != n.size()) continue;
    if (strncasecmp(*e, n.c_str(), n.size()) == 0) {
      *value = utf8ToUtf16(eq + 1);
      return true;
    }
  }
  return false;
}

// %NAME% references replaced from the environment; an unknown or empty
// name, or a lone %, stays as written.
std::u16string expandEnvironment(std::u16string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t p = s.find(u'%', i);
    if (p == std::u16string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, p - i));
    // p and q are the two percent signs of a reference. In "a%%b" they are 1 and 2, the name is
    // empty, "%%" is copied as it stands and the scan resumes at 3.
    size_t q = s.find(u'%', p + 1);
    if (q == std::u16string_view::npos) {
      out.append(s.substr(p));
      break;
    }
    std::u16string name(s.substr(p + 1, q - p - 1));
    std::u16string value;
    if (!name.empty() && lookupEnv(name, &value))
      out += value;
    else
      out.append(s.substr(p, q - p + 1));
    // Resuming after the closing % means replaced text is not scanned again, so a % inside a
    // variable's value stays literal.
    i = q + 1;
  }
  return out;
}

// For reads, expandable text counts as a string because QXRegistryGetValue hands it out expanded;
// a type without a case keeps its own number.
ENUM_QX_REG_TYPE readType(uint32_t t) {
  switch (t) {
    case QX_REG_NONE:
    case QX_REG_BINARY: return QX_REG_TYPE_BINARY;
    case QX_REG_SZ:
    case QX_REG_EXPAND_SZ: return QX_REG_TYPE_STRING;
    case QX_REG_DWORD: return QX_REG_TYPE_DWORD;
    case QX_REG_MULTI_SZ: return QX_REG_TYPE_MULTI_STRING;
    default: return ENUM_QX_REG_TYPE(int32_t(t));
  }
}

// What a QXRegEnumHandle points to. Keys and values share the one index, so a handle serves the
// kind of enumeration it was opened for.
struct CQXRegEnum {
  CQXRegKeyRef key;
  uint32_t index = 0;
};

CQXRegEnum* enumOf(QXRegEnumHandle h) {
  return (h == QX_INVALID_HANDLE || h == 0) ? nullptr : reinterpret_cast<CQXRegEnum*>(h);
}

}  // namespace

QXCORE_API QXRESULT QXRegistrySetValue(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                       const QXWCHAR* valueName, ENUM_QX_REG_TYPE type,
                                       const void* data, QXDWORD size) {
  QX_CORE_TRY
  uint32_t regType;
  if (!storeTypeOf(type, &regType)) return QX_E_INVALIDARG;
  CQXRegKeyRef top, key;
  if (uint32_t e = regOpenRoot(root, top)) return result(e);
  if (uint32_t e = regCheckNewPath(top, text(keyPath))) return result(e);
  // Key and value in one transaction: no empty key is left by a failed write.
  CQXRegWriteScope scope(top.store);
  if (scope.status()) return result(scope.status());
  if (uint32_t e = regCreateKey(top, text(keyPath), key)) return result(e);
  if (uint32_t e = regSetValue(key, valueName, regType, data, size)) return result(e);
  return result(scope.commit());
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryGetValue(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                       const QXWCHAR* valueName, ENUM_QX_REG_TYPE* type,
                                       void* data, QXDWORD* size) {
  QX_CORE_TRY
  // One statement from the view's top key: the hot path of settings reads
  // and component lookups.
  CQXRegKeyRef top;
  // The view may sit below the top key: prefix "A" and keyPath "B\C" give the path "A\B\C".
  const char16_t* prefix = nullptr;
  if (uint32_t e = regOpenView(root, top, &prefix)) return result(e);
  std::u16string path = prefix ? std::u16string(prefix) + u'\\' : std::u16string();
  path += text(keyPath);
  // Saved now because the query can overwrite *size, and the expanded text is later measured
  // against the caller's real capacity.
  uint32_t bufSize = size ? *size : 0;
  uint32_t rt = 0;
  uint32_t e = regQueryValueAt(top, path, valueName, &rt, data, size);
  // A short buffer is final for every type but expandable text, whose stored length says little
  // about its expanded length; that goes on to be expanded and measured below.
  if (e == QX_ERROR_MORE_DATA && rt != QX_REG_EXPAND_SZ) {
    if (type) *type = ENUM_QX_REG_TYPE(int32_t(rt));
    return result(e);
  }
  if (e && e != QX_ERROR_MORE_DATA) return result(e);
  if (rt == QX_REG_EXPAND_SZ && size) {
    std::string raw;
    // Read again in full, since the caller's buffer may hold only part of the text or none.
    if (uint32_t e2 = regQueryValueAll(top, path, valueName, &rt, raw)) return result(e2);
    // Bytes are copied into char16_t storage rather than cast, which keeps alignment right; an odd
    // last byte is dropped, so 7 bytes give 3 units.
    std::u16string src(raw.size() / 2, u'\0');
    if (!src.empty()) memcpy(src.data(), raw.data(), src.size() * 2);
    src.resize(u16len(src.c_str()));
    std::u16string ex = expandEnvironment(src);
    // Bytes, terminator included: 4 characters need 10. With null data only this size is reported,
    // as a success.
    uint32_t need = uint32_t((ex.size() + 1) * 2);
    // The expanded text is what the caller asked for: it must fit whole, or
    // the caller learns the size it needs (never a silently cut text).
    if (data && bufSize < need) {
      *size = need;
      if (type) *type = ENUM_QX_REG_TYPE(int32_t(rt));
      return result(QX_ERROR_MORE_DATA);
    }
    if (data) memcpy(data, ex.c_str(), need);
    *size = need;
  }
  if (type) *type = readType(rt);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryDeleteValue(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                          const QXWCHAR* valueName) {
  QX_CORE_TRY
  CQXRegKeyRef key;
  if (uint32_t e = openKey(root, keyPath, key)) return result(e);
  return result(regDeleteValue(key, valueName));
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryDeleteKey(ENUM_QX_HKEY root, const QXWCHAR* keyPath) {
  QX_CORE_TRY
  CQXRegKeyRef top, key;
  if (regOpenRoot(root, top) != 0) return QX_E_FAIL;
  if (regOpenKey(top, text(keyPath), key) != 0) return QX_E_FAIL;
  // The root itself is never deleted, nor anything below it on the way.
  if (key.upath == top.upath) return result(QX_ERROR_ACCESS_DENIED);
  // The whole tree goes in one transaction, or nothing of it does.
  return result(regDeleteTree(top, text(keyPath)));
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryOpenKeyEnum(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                          QXRegEnumHandle* handle) {
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  QX_CORE_TRY
  auto* en = new CQXRegEnum;
  // Every failure to open becomes QX_E_FAIL here, while QXRegistryOpenValueEnum reports the mapped
  // error. *handle is already invalid, so closing it does no harm.
  if (openKey(root, keyPath, en->key) != 0) {
    delete en;
    return QX_E_FAIL;
  }
  *handle = reinterpret_cast<QXRegEnumHandle>(en);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryOpenValueEnum(ENUM_QX_HKEY root, const QXWCHAR* keyPath,
                                            QXRegEnumHandle* handle) {
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  QX_CORE_TRY
  auto* en = new CQXRegEnum;
  if (uint32_t e = openKey(root, keyPath, en->key)) {
    delete en;
    return result(e);
  }
  *handle = reinterpret_cast<QXRegEnumHandle>(en);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryEnumNextKey(QXRegEnumHandle handle, QXWCHAR* name, QXDWORD* nameLen) {
  QX_CORE_TRY
  CQXRegEnum* en = enumOf(handle);
  if (!en) return result(QX_ERROR_INVALID_HANDLE);
  // The index moves on even when the call fails, so a name too long for the buffer is passed over
  // by the next call instead of being met again; the migration walk depends on this.
  return result(regEnumKey(en->key, en->index++, name, nameLen));
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryEnumNextValue(QXRegEnumHandle handle, QXWCHAR* name,
                                            QXDWORD* nameLen, ENUM_QX_REG_TYPE* type,
                                            void* data, QXDWORD* size) {
  QX_CORE_TRY
  CQXRegEnum* en = enumOf(handle);
  if (!en) return result(QX_ERROR_INVALID_HANDLE);
  uint32_t rt = 0;
  uint32_t e = regEnumValue(en->key, en->index++, name, nameLen, &rt, size ? data : nullptr, size);
  if (e) return result(e);
  if (type) {
    // Expandable text is reported as a string, but unlike QXRegistryGetValue this function does
    // not expand it.
    switch (rt) {
      case QX_REG_SZ:
      case QX_REG_EXPAND_SZ: *type = QX_REG_TYPE_STRING; break;
      case QX_REG_BINARY: *type = QX_REG_TYPE_BINARY; break;
      case QX_REG_DWORD: *type = QX_REG_TYPE_DWORD; break;
      case QX_REG_MULTI_SZ: *type = QX_REG_TYPE_MULTI_STRING; break;
      default: break;  // REG_NONE and unknown types leave the caller's value
    }
  }
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRegistryCloseEnum(QXRegEnumHandle handle) {
  // Closing an invalid or zero handle deletes a null pointer, which does nothing, and still
  // succeeds.
  delete enumOf(handle);
  return QX_S_OK;
}
