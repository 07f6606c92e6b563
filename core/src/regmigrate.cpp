// Migration between the registry store and the INI-file store: one walk over
// key objects of either kind copies every key and value of the five roots.
#include <qxcore/qxregistry.h>

#include <unistd.h>

#include <algorithm>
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

// Copies the values of one key into target; failures go into failures.
void copyValues(CRegKey& src, CRegKey& target, Failures& failures) {
  if (QX_FAILED(src.openValueEnum())) return;  // no values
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
}

// Copies top and everything below it into target, a key at a time from a
// list of the paths still to do (never a call per level: a tree may be
// deeper than any stack). Answers the failure that stops the migration;
// failures it walks past go into failures.
QXRESULT copyKey(CRegKey& top, CRegKey& target, Failures& failures) {
  std::vector<std::u16string> pending{top.path()};
  QXWCHAR keyName[kKeyNameChars];
  while (!pending.empty()) {
    std::u16string path = std::move(pending.back());
    pending.pop_back();
    Ref key;
    if (QXRESULT r = top.openSubKey(&key.p, top.root(), path); QX_FAILED(r)) return r;
    CRegKey& src = *key.p;
    if (QXRESULT r = src.openKeyEnum(); QX_FAILED(r)) return r;
    size_t firstChild = pending.size();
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
      pending.push_back(path.empty() ? sub : path + u'\\' + sub);
    }
    // Taken from the back: reversed, the sub-keys go in enumeration order.
    std::reverse(pending.begin() + std::ptrdiff_t(firstChild), pending.end());
    copyValues(src, target, failures);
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
