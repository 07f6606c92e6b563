// Migration between the registry store and the INI-file store: one walk over
// key objects of either kind copies every key and value of the five roots.
#include <qxcore/qxregistry.h>

#include <unistd.h>

#include <mutex>
#include <vector>

#include "qxregstore.h"

namespace qx::core {

namespace {

// The registry functions, one for one.
class QX_HIDDEN CNativeRegKey : public CRegKey {
 public:
  using CRegKey::CRegKey;
  ~CNativeRegKey() override {
    closeEnum(m_keyEnum);
    closeEnum(m_valueEnum);
  }
  QXRESULT openKeyEnum() override {
    closeEnum(m_keyEnum);
    return QXRegistryOpenKeyEnum(ENUM_QX_HKEY(m_root), m_path.c_str(), &m_keyEnum);
  }
  QXRESULT nextKey(QXWCHAR* name, QXDWORD* len) override {
    return QXRegistryEnumNextKey(m_keyEnum, name, len);
  }
  QXRESULT openValueEnum() override {
    closeEnum(m_valueEnum);
    return QXRegistryOpenValueEnum(ENUM_QX_HKEY(m_root), m_path.c_str(), &m_valueEnum);
  }
  QXRESULT nextValue(QXWCHAR* name, QXDWORD* len) override {
    return QXRegistryEnumNextValue(m_valueEnum, name, len, nullptr, nullptr, nullptr);
  }
  QXRESULT closeEnum(QXHandle handle) override {
    if (handle == m_keyEnum) m_keyEnum = QX_INVALID_HANDLE;
    if (handle == m_valueEnum) m_valueEnum = QX_INVALID_HANDLE;
    return QXRegistryCloseEnum(handle);
  }
  QXRESULT openSubKey(CRegKey** out, int32_t root, const std::u16string& path) override {
    *out = new CNativeRegKey(root, path);
    (*out)->addRef();
    return QX_S_OK;
  }
  QXRESULT getValue(const QXWCHAR* name, ENUM_QX_REG_TYPE* type, void* buffer,
                    QXDWORD* size) override {
    return QXRegistryGetValue(ENUM_QX_HKEY(m_root), m_path.c_str(), name, type, buffer, size);
  }
  QXRESULT setValue(int32_t root, const std::u16string& path, const QXWCHAR* name,
                    ENUM_QX_REG_TYPE type, const void* data, QXDWORD size) override {
    return QXRegistrySetValue(ENUM_QX_HKEY(root), path.c_str(), name, type, data, size);
  }
  QXRESULT endOfEnum() const override { return QX_E_FAIL; }
};

// Keeps the first failure that did not stop the walk.
struct Failures {
  QXRESULT first = QX_S_OK;
  void note(QXRESULT r) {
    if (QX_FAILED(r) && first == QX_S_OK) first = r;
  }
};

struct Ref {
  CRegKey* p = nullptr;
  ~Ref() {
    if (p) p->release();
  }
};

constexpr QXDWORD kKeyNameChars = 256;
constexpr QXDWORD kValueNameChars = 16384;  // the registry's longest value name, and NUL
constexpr QXDWORD kValueBytes = 2048;

// Copies src and everything below it into target. Answers the failure that
// stops the migration; failures it walks past go into failures.
QXRESULT copyKey(CRegKey& src, CRegKey& target, Failures& failures) {
  if (QXRESULT r = src.openKeyEnum(); QX_FAILED(r)) return r;
  QXWCHAR keyName[kKeyNameChars];
  for (;;) {
    QXDWORD len = kKeyNameChars;
    QXRESULT r = src.nextKey(keyName, &len);
    if (r == src.endOfEnum()) break;
    if (QX_FAILED(r)) {
      // A name that does not fit: that sub-tree cannot move.
      failures.note(r);
      continue;
    }
    std::u16string sub(keyName, len);
    std::u16string path = src.path().empty() ? sub : src.path() + u'\\' + sub;
    Ref child;
    if (QXRESULT r2 = src.openSubKey(&child.p, src.root(), path); QX_FAILED(r2)) return r2;
    if (QXRESULT r2 = copyKey(*child.p, target, failures); QX_FAILED(r2)) return r2;
  }

  if (QX_FAILED(src.openValueEnum())) return QX_S_OK;  // no values
  std::vector<QXWCHAR> valueName(kValueNameChars);
  std::vector<uint8_t> data(kValueBytes);
  for (;;) {
    QXDWORD len = kValueNameChars;
    QXRESULT r = src.nextValue(valueName.data(), &len);
    if (r == src.endOfEnum()) break;
    if (QX_FAILED(r)) {
      failures.note(r);
      continue;
    }
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
    QXDWORD size = QXDWORD(data.size());
    r = src.getValue(valueName.data(), &type, data.data(), &size);
    if (QX_FAILED(r) && size > data.size()) {
      // Larger than the usual buffer: read it once more at its size.
      data.resize(size);
      r = src.getValue(valueName.data(), &type, data.data(), &size);
    }
    if (QX_FAILED(r)) {
      failures.note(r);
      continue;
    }
    r = target.setValue(src.root(), src.path(), valueName.data(), type, data.data(), size);
    // The INI store takes strings only; refusing other types is no loss of
    // what it was asked to hold.
    if (r != QX_E_NOTIMPL) failures.note(r);
  }
  return QX_S_OK;
}

// Two migrations at once would share, and destroy, one INI store.
std::mutex s_migrationLock;

}  // namespace

QXRESULT createRegKey(int32_t kind, int32_t root, const std::u16string& path, CRegKey** out) {
  *out = nullptr;
  switch (kind) {
    case QX_REG_STORE_NATIVE: *out = new CNativeRegKey(root, path); break;
    case QX_REG_STORE_INI: *out = newIniRegKey(root, path); break;
    default: return QX_E_NOT_SUPPORTED;
  }
  (*out)->addRef();
  return QX_S_OK;
}

}  // namespace qx::core

using namespace qx::core;

QXCORE_API QXRESULT QXRegistryMigrate(ENUM_QX_REG_STORE sourceKind, void* reserved,
                                      ENUM_QX_REG_STORE targetKind) {
  QX_CORE_TRY
  std::lock_guard<std::mutex> lock(s_migrationLock);
  struct StoreEnd {
    ~StoreEnd() { destroyIniStore(); }
  } storeEnd;
  QXRESULT stop = QX_S_OK;
  Failures failures;
  for (int32_t root : {QX_HKEY_CLASSES_64, QX_HKEY_CLASSES_32, QX_HKEY_CONFIG_64,
                       QX_HKEY_CONFIG_32, QX_HKEY_USER}) {
    Ref src, target;
    stop = createRegKey(sourceKind, root, std::u16string(), &src.p);
    if (QX_SUCCEEDED(stop)) stop = createRegKey(targetKind, root, std::u16string(), &target.p);
    if (QX_SUCCEEDED(stop)) stop = copyKey(*src.p, *target.p, failures);
    if (QX_FAILED(stop)) break;
  }
  // The file goes only when everything in it has arrived.
  if (sourceKind == QX_REG_STORE_INI && iniStoreExists() && QX_SUCCEEDED(stop) &&
      QX_SUCCEEDED(failures.first))
    unlink(iniFileName());
  return QX_FAILED(stop) ? stop : failures.first;
  QX_CORE_CATCH
}
