// The registry store behind the flat registry functions, shaped like the
// Win32 registry calls they were written against: open/create a key, query,
// set and delete values, enumerate by index, delete a key. Every call answers
// a Windows error number (0 success).
//
// Also the key-object family through which a migration walks either store.
#ifndef QXCORE_QXREGSTORE_H
#define QXCORE_QXREGSTORE_H

#include <qxcore/qxregistry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qxinternal.h"

namespace qx::core {

class CQXRegStore;

// An open key: the store it lives in and its row. Copyable; holding one keeps
// the store's connection open.
struct QX_HIDDEN CQXRegKeyRef {
  std::shared_ptr<CQXRegStore> store;
  int64_t id = 0;
  std::u16string upath;  // folded full path, the key's identity in the store
};

// Names are compared after this folding: ASCII letters only, so the result
// never depends on a locale (a Turkish "i" still matches "I").
QX_HIDDEN char16_t regFoldChar(char16_t c);
QX_HIDDEN std::u16string regFold(std::u16string_view s);

// The top key of a pseudo-root (0..4); ERROR_INVALID_HANDLE for others.
QX_HIDDEN uint32_t regOpenRoot(int32_t root, CQXRegKeyRef& out);
// The top key of the root's view and the path below it that the root
// stands for (null, or the classes key's path), without opening that key.
QX_HIDDEN uint32_t regOpenView(int32_t root, CQXRegKeyRef& out, const char16_t** prefix);
// subPath is backslash-separated; empty components are ignored.
QX_HIDDEN uint32_t regOpenKey(const CQXRegKeyRef& parent, std::u16string_view subPath,
                              CQXRegKeyRef& out);
QX_HIDDEN uint32_t regCreateKey(const CQXRegKeyRef& parent, std::u16string_view subPath,
                                CQXRegKeyRef& out);
// Deletes parent\subPath, which must have no sub-keys (ERROR_ACCESS_DENIED
// otherwise, as for a top key).
QX_HIDDEN uint32_t regDeleteKey(const CQXRegKeyRef& parent, std::u16string_view subPath);
// Deletes parent\subPath with every key and value below it, in one
// transaction and without walking the tree key by key. A top key is
// refused (ERROR_ACCESS_DENIED) before anything is touched.
QX_HIDDEN uint32_t regDeleteTree(const CQXRegKeyRef& parent, std::u16string_view subPath);
// What the registry refuses to create: a key name longer than 255
// characters, or a key more than 512 levels below its hive's top.
// ERROR_INVALID_PARAMETER then, 0 otherwise.
QX_HIDDEN uint32_t regCheckNewPath(const CQXRegKeyRef& parent, std::u16string_view subPath);

// name null or empty is the key's default value. data null: only the size
// (and type) are answered; data with size null is ERROR_INVALID_PARAMETER.
// A buffer that is too small answers ERROR_MORE_DATA with *size = needed
// and *type set.
QX_HIDDEN uint32_t regQueryValue(const CQXRegKeyRef& key, const char16_t* name, uint32_t* type,
                                 void* data, uint32_t* size);
// The same for the value of parent\subPath, without opening that key
// (a missing key is ERROR_FILE_NOT_FOUND like a missing value).
QX_HIDDEN uint32_t regQueryValueAt(const CQXRegKeyRef& parent, std::u16string_view subPath,
                                   const char16_t* name, uint32_t* type, void* data,
                                   uint32_t* size);
// The whole value into out.
QX_HIDDEN uint32_t regQueryValueAll(const CQXRegKeyRef& parent, std::u16string_view subPath,
                                    const char16_t* name, uint32_t* type, std::string& out);
QX_HIDDEN uint32_t regSetValue(const CQXRegKeyRef& key, const char16_t* name, uint32_t type,
                               const void* data, uint32_t size);
QX_HIDDEN uint32_t regDeleteValue(const CQXRegKeyRef& key, const char16_t* name);

// *nameLen: in, buffer size in characters; out, the name's length without
// terminator (or the size needed, terminator included, on ERROR_MORE_DATA).
// ERROR_NO_MORE_ITEMS past the last entry. Sub-keys come in folded-name
// order, values in the order they were first written.
QX_HIDDEN uint32_t regEnumKey(const CQXRegKeyRef& key, uint32_t index, char16_t* name,
                              uint32_t* nameLen);
QX_HIDDEN uint32_t regEnumValue(const CQXRegKeyRef& key, uint32_t index, char16_t* name,
                                uint32_t* nameLen, uint32_t* type, void* data, uint32_t* size);

// The first-come-first-served queue of every writer of one store file, in
// all processes. acquire() waits for this thread's turn (false when the time
// ran out, nothing held); release() comes from the same thread.
class NamedRegion;
class QX_HIDDEN CQXRegWriteQueue {
 public:
  // Null when the named region cannot be had.
  static std::unique_ptr<CQXRegWriteQueue> open(const std::string& name);
  ~CQXRegWriteQueue();
  CQXRegWriteQueue(const CQXRegWriteQueue&) = delete;
  CQXRegWriteQueue& operator=(const CQXRegWriteQueue&) = delete;
  bool acquire(uint32_t timeoutMs);
  void release();

 private:
  CQXRegWriteQueue() = default;
  NamedRegion* m_region = nullptr;
  void* m_slot = nullptr;
};

// Groups several store calls of one thread into one transaction: nothing of
// them is visible to others, or survives a crash, before commit(). Without
// commit() everything since the scope began is rolled back.
class QX_HIDDEN CQXRegWriteScope {
 public:
  explicit CQXRegWriteScope(const std::shared_ptr<CQXRegStore>& store);
  ~CQXRegWriteScope();
  CQXRegWriteScope(const CQXRegWriteScope&) = delete;
  CQXRegWriteScope& operator=(const CQXRegWriteScope&) = delete;
  uint32_t status() const { return m_status; }  // failure to begin
  uint32_t commit();

 private:
  std::shared_ptr<CQXRegStore> m_store;
  uint32_t m_status = 0;
  bool m_done = false;
};

// ---------------------------------------------------------------------------
// Key objects over either store, used by QXRegistryMigrate.

class QX_HIDDEN CRegKey : public CQXCoreRefCounted {
 public:
  CRegKey(int32_t root, std::u16string path) : m_root(root), m_path(std::move(path)) {}
  ~CRegKey() override = default;  // kinds close their enumerations

  virtual QXRESULT openKeyEnum() = 0;
  virtual QXRESULT nextKey(QXWCHAR* name, QXDWORD* len) = 0;
  virtual QXRESULT openValueEnum() = 0;
  virtual QXRESULT nextValue(QXWCHAR* name, QXDWORD* len) = 0;
  virtual QXRESULT closeEnum(QXHandle handle) = 0;
  virtual QXRESULT openSubKey(CRegKey** out, int32_t root, const std::u16string& path) = 0;
  virtual QXRESULT getValue(const QXWCHAR* name, ENUM_QX_REG_TYPE* type, void* buffer,
                            QXDWORD* size) = 0;
  virtual QXRESULT setValue(int32_t root, const std::u16string& path, const QXWCHAR* name,
                            ENUM_QX_REG_TYPE type, const void* data, QXDWORD size) = 0;
  // The answer of nextKey/nextValue past the last entry.
  virtual QXRESULT endOfEnum() const = 0;

  int32_t root() const { return m_root; }
  const std::u16string& path() const { return m_path; }

 protected:
  int32_t m_root;
  std::u16string m_path;
  QXHandle m_keyEnum = QX_INVALID_HANDLE;
  QXHandle m_valueEnum = QX_INVALID_HANDLE;
};

// kind QX_REG_STORE_NATIVE or QX_REG_STORE_INI; others QX_E_NOT_SUPPORTED.
// The new object carries one reference.
QX_HIDDEN QXRESULT createRegKey(int32_t kind, int32_t root, const std::u16string& path,
                                CRegKey** out);
// A key object of the INI store, no reference taken yet.
QX_HIDDEN CRegKey* newIniRegKey(int32_t root, const std::u16string& path);
// The process's INI store: made by the first INI operation, destroyed here.
QX_HIDDEN bool iniStoreExists();
QX_HIDDEN void destroyIniStore();
QX_HIDDEN const char* iniFileName();

}  // namespace qx::core

#endif  // QXCORE_QXREGSTORE_H
