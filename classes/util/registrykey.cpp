// Registry keys over the core library's registry functions.
#include <qxcore/qxstring.h>

#include <string>
#include <typeinfo>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/util/RegistryKey.h>

namespace qx::util {

namespace {

// Reads, writes, deletes and walks keys and values through the core library's registry functions.
// A RegistryKey is just a root and a backslash path without an open handle, so each operation
// passes both again. The two iterators do hold an enumeration handle: hasNext fetches one element
// and keeps it, next hands it over, and the handle is closed at the end of the walk or in the
// destructor. Paths and value names go through counted on their way to the registry, and most
// failures come back as exceptions.
struct RootText {
  const QXWCHAR* name;
  // Several names can lead to one root: QX_HKEY_CONFIG and QX_HKEY_CONFIG_64 both give
  // QX_HKEY_CONFIG_64.
  ENUM_QX_HKEY root;
};

// In the order they are tried.
const RootText kRootNames[] = {
    {u"QX_HKEY_CONFIG", QX_HKEY_CONFIG_64},         {u"QX_HKEY_CONFIG_CROSS", QX_HKEY_CONFIG_32},
    {u"QX_HKEY_CONFIG_32", QX_HKEY_CONFIG_32},      {u"QX_HKEY_CONFIG_64", QX_HKEY_CONFIG_64},
    {u"QX_HKEY_CLASSES", QX_HKEY_CLASSES_64},       {u"QX_HKEY_CLASSES_CROSS", QX_HKEY_CLASSES_32},
    {u"QX_HKEY_CLASSES_32", QX_HKEY_CLASSES_32},    {u"QX_HKEY_CLASSES_64", QX_HKEY_CLASSES_64},
    {u"QX_HKEY_USER", QX_HKEY_USER},
};

// Room for the first read of a string, in bytes: 1024 bytes hold 512 characters with the
// terminator. Longer values take a second read.
constexpr QXDWORD kStringBufferBytes = 1024;
// Without the terminator, so the name buffers have one character more.
constexpr QXDWORD kNameChars = 255;

[[noreturn]] void raise(const QXWCHAR* message) { throw Exception(String(message)); }

String withBackslashes(const String& text) {
  // The length is passed explicitly here and on return, so the text is not cut at a NUL and the
  // later checks can still find it.
  std::u16string copy(text.getData(), size_t(text.getLength()));
  for (char16_t& c : copy)
    if (c == u'/') c = u'\\';
  return String(copy.c_str(), int32_t(copy.size()));
}

// In a\b\c this gives 3 and firstBackslash gives 1; both give -1 when there is none.
int32_t lastBackslash(const String& text) {
  const QXWCHAR* data = text.getData();
  for (int32_t i = text.getLength() - 1; i >= 0; --i)
    if (data[i] == u'\\') return i;
  return -1;
}

int32_t firstBackslash(const String& text) {
  const QXWCHAR* data = text.getData();
  for (int32_t i = 0; i < text.getLength(); ++i)
    if (data[i] == u'\\') return i;
  return -1;
}

// The end is exclusive: part of a\b\c from 0 to 3 is a\b.
String part(const String& text, int32_t start, int32_t end) {
  return String(text.getData() + start, end - start);
}

// A path or name as the registry functions take it, which is up to the
// first NUL: one with a NUL inside would reach another key or value.
const QXWCHAR* counted(const String& text) {
  // The result points into the text, so the text must outlive the registry call.
  const QXWCHAR* data = text.getData();
  for (int32_t i = 0; i < text.getLength(); ++i)
    if (data[i] == 0) throwResult(E_INVALIDARG);
  return data;
}

// The stored type of a value, when it can be read.
bool storedType(ENUM_QX_HKEY root, const String& path, const String& name, ENUM_QX_REG_TYPE* type) {
  // With no data or size pointer the call asks for the type alone. The caller may read *type only
  // after true.
  return QX_SUCCEEDED(QXRegistryGetValue(root, counted(path), counted(name), type, nullptr, nullptr));
}

// A fixed-size read of one type: the value's bytes, or the raise of the
// failure (a value of another type that did not fit is a type mismatch).
void readFixed(ENUM_QX_HKEY root, const String& path, const String& name, ENUM_QX_REG_TYPE wanted,
               void* data, QXDWORD capacity) {
  ENUM_QX_REG_TYPE type = wanted;
  QXDWORD size = capacity;
  QXRESULT hr = QXRegistryGetValue(root, counted(path), counted(name), &type, data, &size);
  if (QX_FAILED(hr)) {
    // Left unset on purpose: it is compared only when storedType has succeeded.
    ENUM_QX_REG_TYPE actual;
    if (storedType(root, path, name, &actual) && actual != wanted) raise(u"Registry type mismatch");
    throwResult(hr);
  }
  // A successful read does not prove the type. A one-character string with its terminator is 4
  // bytes and fits into a uint32_t.
  if (type != wanted) raise(u"Registry type mismatch");
}

void write(ENUM_QX_HKEY root, const String& path, const String& name, ENUM_QX_REG_TYPE type, const void* data,
           QXDWORD size) {
  checkResult(QXRegistrySetValue(root, counted(path), counted(name), type, data, size));
}

void writeText(ENUM_QX_HKEY root, const String& path, const String& name, const String& text) {
  // Both checks can throw, so they come before the read lock is taken; otherwise the lock would
  // stay held.
  const QXWCHAR* key = counted(path);
  const QXWCHAR* value = counted(name);
  const QXWCHAR* data = text.getReadLock();
  // The size is in bytes and includes the terminator: abc gives (3 + 1) * 2 = 8.
  QXRESULT hr = QXRegistrySetValue(root, key, value, QX_REG_TYPE_STRING, data,
                                   QXDWORD(text.getLength() + 1) * sizeof(QXWCHAR));
  // The lock goes back before checkResult, which may throw.
  text.releaseReadLock();
  checkResult(hr);
}

// The store's refusal of a 64-bit number: the type it would have.
constexpr ENUM_QX_REG_TYPE kQword = static_cast<ENUM_QX_REG_TYPE>(2);

}  // namespace

// ---------------------------------------------------------------------------
// RegistryKey

RegistryKey::RegistryKey(ENUM_QX_HKEY root, const String& path) : m_root(root), m_path(withBackslashes(path)) {
  setName();
}

RegistryKey::RegistryKey(const String& fullName) : m_root(QX_HKEY_CONFIG_64), m_path(withBackslashes(fullName)) {
  // Runs while the root is still in m_path, so a full name that is only a root, such as
  // QX_HKEY_USER, gets that text as its name and an empty path.
  setName();
  int32_t cut = firstBackslash(m_path);
  // QX_HKEY_USER/Software/App has its first backslash at 12 after conversion: the root text is
  // QX_HKEY_USER and the path becomes Software\App.
  String rootText = cut < 0 ? m_path : part(m_path, 0, cut);
  if (!rootFromName(rootText, &m_root)) raise(u"Unknown QX_HKEY");
  m_path = cut < 0 ? String() : part(m_path, cut + 1, m_path.getLength());
}

RegistryKey::RegistryKey(const RegistryKey& other)
    : Object(other), m_root(other.m_root), m_path(other.m_path), m_name(other.m_name) {}

RegistryKey& RegistryKey::operator=(const RegistryKey& other) {
  m_root = other.m_root;
  m_path = other.m_path;
  m_name = other.m_name;
  return *this;
}

RegistryKey::~RegistryKey() = default;

// Takes what follows the last backslash, or the whole path when there is none: a\b\c gives c.
void RegistryKey::setName() {
  int32_t cut = lastBackslash(m_path);
  m_name = cut < 0 ? m_path : part(m_path, cut + 1, m_path.getLength());
}

bool RegistryKey::rootFromName(const String& name, ENUM_QX_HKEY* root) {
  // A name with a NUL inside names no root, whatever it starts with.
  for (int32_t i = 0; i < name.getLength(); ++i)
    if (name.getData()[i] == 0) return false;
  for (const RootText& row : kRootNames) {
    // Case is ignored, and *root is written only on a match.
    if (QXStrICmpW(row.name, name.getData()) == 0) {
      *root = row.root;
      return true;
    }
  }
  return false;
}

// Gives one fixed name for each root, so a key made from QX_HKEY_CONFIG prints as
// QX_HKEY_CONFIG_64. rootFromName leads that name back to the same root. An unlisted root gives
// null, which callers must test.
const QXWCHAR* RegistryKey::rootName(ENUM_QX_HKEY root) noexcept {
  switch (root) {
    case QX_HKEY_CLASSES_32: return u"QX_HKEY_CLASSES_32";
    case QX_HKEY_CONFIG_32: return u"QX_HKEY_CONFIG_32";
    case QX_HKEY_USER: return u"QX_HKEY_USER";
    case QX_HKEY_CLASSES_64: return u"QX_HKEY_CLASSES_64";
    case QX_HKEY_CONFIG_64: return u"QX_HKEY_CONFIG_64";
  }
  return nullptr;
}

Object* RegistryKey::clone() const { return new RegistryKey(*this); }

// Orders by root first and then by path without regard to case, so two spellings of one path
// compare as 0. An object of another type is left to Object.
int32_t RegistryKey::compareTo(const Object& other) const {
  const RegistryKey* key = dynamic_cast<const RegistryKey*>(&other);
  if (key == nullptr) return Object::compareTo(other);
  if (m_root != key->m_root) return m_root < key->m_root ? -1 : 1;
  int32_t order = QXStrICmpW(m_path.getData(), key->m_path.getData());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool RegistryKey::equals(const Object& other) const {
  // The type test comes first, so an object of another type is unequal whatever Object::compareTo
  // would say.
  return dynamic_cast<const RegistryKey*>(&other) != nullptr && compareTo(other) == 0;
}

// Keys that are equal need the same hash, and equality ignores case in the path. The root is left
// out: the same path under two roots shares a hash and equals tells them apart.
uint32_t RegistryKey::hashCode() const { return m_path.hashCode(true); }

String RegistryKey::toString() const { return getKey(false); }

String RegistryKey::getKey(bool withoutRoot) const {
  String out;
  if (!withoutRoot) {
    const QXWCHAR* name = rootName(m_root);
    out = name != nullptr ? name : u"";
  }
  // The separator belongs to the path, so a root on its own ends without a backslash.
  if (m_path.getLength() > 0) out = out + u"\\" + m_path;
  return out;
}

RegistryKey RegistryKey::getParent() const {
  int32_t cut = lastBackslash(m_path);
  // A path of one part, such as a, has no parent here; the root itself is not returned for it. For
  // a\b\c the parent is a\b.
  if (cut < 0) raise(u"No parent key");
  return RegistryKey(m_root, part(m_path, 0, cut));
}

// The name may have several parts, and slashes in it become backslashes in the constructor.
RegistryKey RegistryKey::getSubkey(const String& name) const {
  // Below the root itself there is no leading backslash.
  if (m_path.getLength() == 0) return RegistryKey(m_root, name);
  return RegistryKey(m_root, m_path + u"\\" + name);
}

bool RegistryKey::valueExists(const String& valueName) const {
  // Any failure of the read gives false, but a name with a NUL inside still raises.
  return QX_SUCCEEDED(QXRegistryGetValue(m_root, counted(m_path), counted(valueName), nullptr, nullptr, nullptr));
}

ENUM_QX_REG_TYPE RegistryKey::getValueType(const String& valueName) const {
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  checkResult(QXRegistryGetValue(m_root, counted(m_path), counted(valueName), &type, nullptr, nullptr));
  return type;
}

String RegistryKey::getValueString(const String& valueName) const {
  std::vector<unsigned char> buffer(kStringBufferBytes);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  QXDWORD size = QXDWORD(buffer.size());
  QXRESULT hr = QXRegistryGetValue(m_root, counted(m_path), counted(valueName), &type, buffer.data(), &size);
  // A size above the buffer's tells a value that is too long from other failures. The second read
  // uses the reported size and may fail as well, for instance if the value has grown in between;
  // that failure is raised below.
  if (QX_FAILED(hr) && size > buffer.size()) {
    buffer.resize(size);
    size = QXDWORD(buffer.size());
    hr = QXRegistryGetValue(m_root, counted(m_path), counted(valueName), &type, buffer.data(), &size);
  }
  if (QX_FAILED(hr)) throwResult(hr);
  // Checked before the bytes are taken as text, since a value of another type can be read without
  // an error.
  if (type != QX_REG_TYPE_STRING) raise(u"Registry type mismatch");
  int32_t length = int32_t(size / sizeof(QXWCHAR));
  const QXWCHAR* text = reinterpret_cast<const QXWCHAR*>(buffer.data());
  // Drops one terminator if the value was stored with it: 8 bytes are 4 characters, and abc is
  // left. A value without one keeps its full length.
  if (length > 0 && text[length - 1] == 0) --length;
  return String(text, length);
}

uint32_t RegistryKey::getValueUINT32(const String& valueName) const {
  uint32_t value = 0;
  readFixed(m_root, m_path, valueName, QX_REG_TYPE_DWORD, &value, sizeof value);
  return value;
}

uint64_t RegistryKey::getValueUINT64(const String& valueName) const {
  uint32_t value = 0;
  readFixed(m_root, m_path, valueName, QX_REG_TYPE_DWORD, &value, sizeof value);
  return value;
}

int32_t RegistryKey::getValue(const String& valueName, void* buffer, int32_t capacity) const {
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
  // A negative capacity counts as no room at all; cast directly it would become a huge size.
  QXDWORD size = capacity < 0 ? 0 : QXDWORD(capacity);
  QXRESULT hr = QXRegistryGetValue(m_root, counted(m_path), counted(valueName), &type, buffer, &size);
  if (QX_FAILED(hr)) {
    ENUM_QX_REG_TYPE actual;
    // The type is asked for again because a failed read alone does not tell a wrong type from a
    // short buffer.
    if (storedType(m_root, m_path, valueName, &actual) && actual != QX_REG_TYPE_BINARY)
      raise(u"Registry type mismatch");
    // A size above the capacity is what the value needs: with room for 16 bytes and a value of 40
    // the caller gets 40 and can come back with a larger buffer.
    return size > QXDWORD(capacity < 0 ? 0 : capacity) ? int32_t(size) : capacity;
  }
  if (type != QX_REG_TYPE_BINARY) raise(u"Registry type mismatch");
  return int32_t(size);
}

int32_t RegistryKey::getValue(void* buffer, int32_t capacity) const { return getValue(String(), buffer, capacity); }

void RegistryKey::setValue(const String& valueName, const String& text) { writeText(m_root, m_path, valueName, text); }

void RegistryKey::setValue(const String& valueName, uint32_t value) {
  write(m_root, m_path, valueName, QX_REG_TYPE_DWORD, &value, sizeof value);
}

void RegistryKey::setValue(const String& valueName, uint64_t value) {
  write(m_root, m_path, valueName, kQword, &value, sizeof value);
}

void RegistryKey::setValue(const String& valueName, const void* bytes, int32_t length) {
  // Refused before the cast to an unsigned size, where a negative length would turn into a very
  // large one.
  if (length < 0) throwResult(E_INVALIDARG);
  write(m_root, m_path, valueName, QX_REG_TYPE_BINARY, bytes, QXDWORD(length));
}

void RegistryKey::setValue(const String& text) { setValue(String(), text); }

void RegistryKey::setValue(uint32_t value) { setValue(String(), value); }

void RegistryKey::setValue(uint64_t value) { setValue(String(), value); }

void RegistryKey::deleteValue(const String& valueName) {
  checkResult(QXRegistryDeleteValue(m_root, counted(m_path), counted(valueName)));
}

void RegistryKey::remove() { checkResult(QXRegistryDeleteKey(m_root, counted(m_path))); }

Reference<RegKeyIterator> RegistryKey::getSubkeyIterator() const {
  return Reference<RegKeyIterator>(new RegKeyIterator(m_root, m_path));
}

Reference<collections::ConstIterator<String>> RegistryKey::getValueIterator() const {
  // The inner iterator gives plain objects, and the wrapper turns them into String for the caller.
  Reference<RegKeyValueIterator> inner(new RegKeyValueIterator(m_root, m_path));
  return Reference<collections::ConstIterator<String>>(new collections::ConstIterator<String>(inner.get()));
}

// ---------------------------------------------------------------------------
// Iterators

RegKeyIterator::RegKeyIterator(ENUM_QX_HKEY root, const String& path)
    : m_root(root), m_path(path), m_handle(QX_INVALID_HANDLE), m_current(nullptr) {
  // A failed open throws out of the constructor and the destructor does not run; no element has
  // been fetched by then.
  checkResult(QXRegistryOpenKeyEnum(m_root, counted(m_path), &m_handle));
}

RegKeyIterator::~RegKeyIterator() {
  // An element that hasNext fetched but next never took still belongs to the iterator.
  if (m_current != nullptr) m_current->Release();
  if (m_handle != QX_INVALID_HANDLE) QXRegistryCloseEnum(m_handle);
}

bool RegKeyIterator::hasNext() {
  // An element is already waiting, so repeated calls do not move the walk on.
  if (m_current != nullptr) return true;
  if (m_handle == QX_INVALID_HANDLE) return false;
  QXWCHAR name[kNameChars + 1];
  // Holds the room in the buffer going in and the length of the name coming out, so it is set
  // afresh for each call.
  QXDWORD length = kNameChars + 1;
  if (QX_FAILED(QXRegistryEnumNextKey(m_handle, name, &length))) {
    // The end (or a failure, which ends the walk the same way).
    QXRegistryCloseEnum(m_handle);
    // Marks the walk as over: later calls return false at once and the destructor does not close
    // the handle a second time.
    m_handle = QX_INVALID_HANDLE;
    return false;
  }
  String child(name, int32_t(length));
  RegistryKey* key = new RegistryKey(m_path.getLength() == 0 ? RegistryKey(m_root, child)
                                                             : RegistryKey(m_root, m_path + u"\\" + child));
  // This is the iterator's own reference, given up in next or in the destructor.
  key->AddRef();
  m_current = key;
  return true;
}

RegistryKey RegKeyIterator::nextKey() {
  Reference<IQXUnknown> element = next();
  // The key is copied into the result while element still keeps the object alive.
  return *dynamic_cast<RegistryKey*>(Object::fromUnknown(element.get()));
}

Reference<IQXUnknown> RegKeyIterator::next() {
  // Fetches the element if the caller did not call hasNext first, and raises at the end of the
  // walk.
  if (!hasNext()) raise(u"no more keys");
  RegistryKey* key = m_current;
  m_current = nullptr;
  // The result takes its reference before the iterator drops its own; in the other order the key
  // could be destroyed in between.
  Reference<IQXUnknown> out(key->GetUnknown());
  key->Release();
  return out;
}

RegKeyValueIterator::RegKeyValueIterator(ENUM_QX_HKEY root, const String& path)
    : m_root(root), m_path(path), m_handle(QX_INVALID_HANDLE), m_current(nullptr) {
  checkResult(QXRegistryOpenValueEnum(m_root, counted(m_path), &m_handle));
}

RegKeyValueIterator::~RegKeyValueIterator() {
  if (m_current != nullptr) m_current->Release();
  if (m_handle != QX_INVALID_HANDLE) QXRegistryCloseEnum(m_handle);
}

bool RegKeyValueIterator::hasNext() {
  // As with subkeys, a name that is waiting is not fetched again.
  if (m_current != nullptr) return true;
  if (m_handle == QX_INVALID_HANDLE) return false;
  QXWCHAR name[kNameChars + 1];
  QXDWORD length = kNameChars + 1;
  // Names only: an entry's data, of whatever size, does not end the walk.
  if (QX_FAILED(QXRegistryEnumNextValue(m_handle, name, &length, nullptr, nullptr, nullptr))) {
    QXRegistryCloseEnum(m_handle);
    m_handle = QX_INVALID_HANDLE;
    return false;
  }
  String* text = new String(name, int32_t(length));
  // Keeps the name alive in m_current until next or the destructor releases it.
  text->AddRef();
  m_current = text;
  return true;
}

Reference<IQXUnknown> RegKeyValueIterator::next() {
  if (!hasNext()) raise(u"no more values");
  String* text = m_current;
  m_current = nullptr;
  // The new reference again comes before the release, so the name survives the handover.
  Reference<IQXUnknown> out(text->GetUnknown());
  text->Release();
  return out;
}

}  // namespace qx::util
