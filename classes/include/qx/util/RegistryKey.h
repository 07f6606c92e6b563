// A registry key as a value: a numbered root and a key path. It keeps no
// open key; every operation goes to the core library's registry functions.
#ifndef QX_UTIL_REGISTRYKEY_H
#define QX_UTIL_REGISTRYKEY_H

#include <qxcore/qxregistry.h>

#include <qx/collections/Collections.h>
#include <qx/collections/TypedCollections.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx::util {

class RegKeyIterator;

// Failures of the registry raise qx::ResultException with the core's
// result; the class's own refusals raise qx::Exception with the messages
// "Unknown QX_HKEY", "Registry type mismatch", "No parent key", "no more
// keys" and "no more values".
class QXCLASSES_API RegistryKey : public Object {
 public:
  // Slashes in the path become backslashes.
  RegistryKey(ENUM_QX_HKEY root, const String& path);
  // "ROOTNAME\path": the root by its text form (ignoring case; see
  // getKey), the rest the path. "Unknown QX_HKEY" for another root name.
  explicit RegistryKey(const String& fullName);
  RegistryKey(const RegistryKey& other);
  RegistryKey& operator=(const RegistryKey& other);
  ~RegistryKey() override;

  Object* clone() const override;
  // By root, then by path ignoring case.
  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  // The path's hash ignoring case, to agree with equals.
  uint32_t hashCode() const override;
  // getKey(false).
  String toString() const override;

  ENUM_QX_HKEY getHKEY() const noexcept { return m_root; }
  // The last component of the path.
  String getKeyName() const { return m_name; }
  const String& getPath() const noexcept { return m_path; }
  // "\path", preceded by the root's explicit name (QX_HKEY_CONFIG_64 ...)
  // unless withoutRoot; the root name alone (or "") for an empty path.
  String getKey(bool withoutRoot = false) const;
  // "No parent key" when the path has no backslash.
  RegistryKey getParent() const;
  RegistryKey getSubkey(const String& name) const;

  bool valueExists(const String& valueName) const;
  ENUM_QX_REG_TYPE getValueType(const String& valueName) const;
  String getValueString(const String& valueName) const;
  uint32_t getValueUINT32(const String& valueName) const;
  // Reads 32-bit number values, widened.
  uint64_t getValueUINT64(const String& valueName) const;
  // A binary value into the caller's buffer; the value's size in bytes.
  // A value larger than the capacity gives its size without reading it;
  // any other failed read gives the capacity back. Raises only on a value
  // of another type.
  int32_t getValue(const String& valueName, void* buffer, int32_t capacity) const;
  int32_t getValue(void* buffer, int32_t capacity) const;

  // The key is created with its missing parents. An empty value name is
  // the key's default value.
  void setValue(const String& valueName, const String& text);
  void setValue(const String& valueName, uint32_t value);
  // The store has no 64-bit number type: refused with E_INVALIDARG.
  void setValue(const String& valueName, uint64_t value);
  void setValue(const String& valueName, const void* bytes, int32_t length);
  void setValue(const String& text);
  void setValue(uint32_t value);
  void setValue(uint64_t value);
  void deleteValue(const String& valueName);
  // The key with all its sub-keys.
  void remove();

  // Over the sub-keys; each element is a RegistryKey (nextKey gives it as
  // a value).
  Reference<RegKeyIterator> getSubkeyIterator() const;
  // Over the value names.
  Reference<collections::ConstIterator<String>> getValueIterator() const;

  // The root named by a text form; false for an unknown name.
  static bool rootFromName(const String& name, ENUM_QX_HKEY* root);
  // The explicit name of a root; null for a number outside the table.
  static const QXWCHAR* rootName(ENUM_QX_HKEY root) noexcept;

 private:
  void setName();

  ENUM_QX_HKEY m_root;
  String m_path;
  String m_name;
};

class QXCLASSES_API RegKeyIterator : public Object, public collections::qcom::ConstIterator {
 public:
  // "Fetch" failures end the walk; opening fails with qx::ResultException.
  RegKeyIterator(ENUM_QX_HKEY root, const String& path);
  ~RegKeyIterator() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }

  bool hasNext() override;
  // A new RegistryKey object; "no more keys" at the end.
  Reference<IQXUnknown> next() override;
  RegistryKey nextKey();

 private:
  RegKeyIterator(const RegKeyIterator&) = delete;
  RegKeyIterator& operator=(const RegKeyIterator&) = delete;

  ENUM_QX_HKEY m_root;
  String m_path;
  QXRegEnumHandle m_handle;
  RegistryKey* m_current;
};

class QXCLASSES_API RegKeyValueIterator : public Object, public collections::qcom::ConstIterator {
 public:
  RegKeyValueIterator(ENUM_QX_HKEY root, const String& path);
  ~RegKeyValueIterator() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }

  bool hasNext() override;
  // A new String object with the value's name; "no more values" at the end.
  Reference<IQXUnknown> next() override;

 private:
  RegKeyValueIterator(const RegKeyValueIterator&) = delete;
  RegKeyValueIterator& operator=(const RegKeyValueIterator&) = delete;

  ENUM_QX_HKEY m_root;
  String m_path;
  QXRegEnumHandle m_handle;
  String* m_current;
};

}  // namespace qx::util

#endif  // QX_UTIL_REGISTRYKEY_H
