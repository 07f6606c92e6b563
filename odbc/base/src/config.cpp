// Settings under a registry path given as text. The data-source and driver
// sections of ODBC live in unixODBC's odbc.ini and odbcinst.ini; the
// product's own keys ("SOFTWARE\Quillet Software\...") and every other key
// in the core's registry store.
#include <qlodbcbase/textutil.h>

#include <qxcore/qxutf8.h>

#include <odbcinst.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Longer paths are cut at this length, not refused.
constexpr size_t kMaxPath = 2047;
constexpr const char kVendorKey[] = "SOFTWARE\\Quillet Software";  // 25 characters
// The prefix is compared over 27 characters: the key and what follows it
// ("\" and the next one), as the settings reader always has.
constexpr size_t kVendorCompare = 27;

// `none` marks a path with no usable root: reading falls back to the default text and writing
// returns 0.
enum class Store { none, odbcIni, odbcInstIni, registry };
struct Route {
  Store store = Store::none;
  ENUM_QX_HKEY root = QX_HKEY_USER;
  std::string key;  // the path below the root (registry store)
};

bool startsNoCase(const std::string& s, const char* prefix, size_t n) {
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}
// The suffix must be the whole text or follow a backslash. "SOFTWARE\ODBC\ODBC.INI" ends in
// "ODBC\ODBC.INI", but "MYODBC\ODBC.INI" does not.
bool endsNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0 &&
         (s.size() == n || s[s.size() - n - 1] == '\\');
}

// Splits the path at its first backslash and takes a known root name off the front. The ending is
// tested afterwards, so an ODBC.INI path leads to the same store under the user root and the
// machine root. The path must not be null; both callers check that first.
Route resolve(const char* path) {
  Route r;
  std::string p(path, strnlen(path, kMaxPath));
  const size_t cut = p.find('\\');
  const std::string first = p.substr(0, cut);
  std::string rest = cut == std::string::npos ? std::string() : p.substr(cut + 1);
  if (strcasecmp(first.c_str(), "HKEY_CURRENT_USER") == 0) {
    r.root = QX_HKEY_USER;
  } else if (strcasecmp(first.c_str(), "HKEY_CLASSES_ROOT") == 0) {
    r.root = QX_HKEY_CLASSES_64;
  } else if (strcasecmp(first.c_str(), "HKEY_LOCAL_MACHINE") == 0) {
    uint32_t view = 0;
    // The product's keys through pseudo-root 4; the store has no plain
    // machine root beside its two views, and the native view is 64-bit.
    if (!(startsNoCase(rest, kVendorKey, kVendorCompare) && MapPseudoRoot(4, &r.root, &view)))
      r.root = QX_HKEY_CONFIG_64;
  } else if (strcasecmp(first.c_str(), "HKEY_USERS") == 0) {
    // Leaves before the ending is tested, so even an ODBC.INI path under this root keeps
    // Store::none.
    return r;  // no such root here
  } else {
    // The first part is not a root name, so it belongs to the key: "Software\X" is looked up whole
    // under the user root.
    r.root = QX_HKEY_USER;
    rest = p;
  }
  if (endsNoCase(rest, "ODBC\\ODBC.INI")) r.store = Store::odbcIni;
  else if (endsNoCase(rest, "ODBC\\ODBCINST.INI")) r.store = Store::odbcInstIni;
  else r.store = Store::registry;
  r.key = rest;
  return r;
}

const char* iniFile(Store s) { return s == Store::odbcIni ? "odbc.ini" : "odbcinst.ini"; }

std::u16string wide(const std::string& s) { return qxcore::utf8ToUtf16(s); }

// A null and an empty section both mean the path's own key. An empty key gets no leading
// backslash.
std::string sectionKey(const Route& r, const char* section) {
  if (section == nullptr || *section == '\0') return r.key;
  return r.key.empty() ? std::string(section) : r.key + "\\" + section;
}

// Copies text into the buffer, cut to fit with its terminator; its length.
uint32_t deliver(const std::string& text, char* buffer, uint32_t size) {
  // Also protects the size - 1 below, which would wrap for a size of 0.
  if (size == 0) return 0;
  // A text of 6 bytes in a buffer of 4 leaves 3 bytes and the terminator, and 3 is returned, so
  // the caller is not told of the cut.
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Asks for the size first and then for the data. A missing value and a type other than number or
// text both give 0, which the caller treats as not found. Without a name the result is the list of
// value names.
uint32_t readRegistry(const Route& r, const char* section, const char* name, char* buffer, uint32_t size) {
  const std::u16string key = wide(sectionKey(r, section));
  if (name == nullptr) return EnumRegValues(r.root, sectionKey(r, section).c_str(), buffer, size);
  const std::u16string value = wide(name);
  ENUM_QX_REG_TYPE type;
  QXDWORD bytes = 0;
  if (QXRegistryGetValue(r.root, key.c_str(), value.c_str(), &type, nullptr, &bytes) != 0 &&
      bytes == 0)
    return 0;
  // Rounds an odd byte count up and leaves at least one zero unit spare. The second call is
  // offered this larger size.
  std::vector<char16_t> data(bytes / 2 + 2, u'\0');
  bytes = static_cast<QXDWORD>(data.size() * 2);
  if (QXRegistryGetValue(r.root, key.c_str(), value.c_str(), &type, data.data(), &bytes) != 0) return 0;
  std::string text;
  // Numbers are delivered as decimal text, so callers see one form whatever the stored type.
  if (type == QX_REG_TYPE_DWORD && bytes >= 4) {
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    text = std::to_string(v);
  } else if (type == QX_REG_TYPE_STRING || type == QX_REG_TYPE_EXPAND_STRING) {
    // Values may be stored with or without a terminator. "NEVER" with one is 12 bytes, or 6 units,
    // and is cut back to 5.
    size_t units = bytes / 2;
    while (units > 0 && data[units - 1] == u'\0') --units;
    text = qxcore::utf16ToUtf8(data.data(), units);
  } else {
    return 0;
  }
  return deliver(text, buffer, size);
}
}  // namespace

bool MapPseudoRoot(uint32_t index, ENUM_QX_HKEY* root, uint32_t* viewFlags) {
  static const struct {
    ENUM_QX_HKEY root;
    uint32_t view;
  } kRoots[] = {{QX_HKEY_CLASSES_32, 0x200}, {QX_HKEY_CONFIG_32, 0x200}, {QX_HKEY_USER, 0},
                {QX_HKEY_CLASSES_64, 0x100}, {QX_HKEY_CONFIG_64, 0x100}};
  // The flags are cleared but the root is left as it was, so the caller must check the result
  // before using it.
  if (index >= 5) {
    *viewFlags = 0;
    return false;
  }
  *root = kRoots[index].root;
  *viewFlags = kRoots[index].view;
  return true;
}

// Tries the store first and falls back to the default text. An empty stored text counts as not
// found. With no default and nothing found, the result is 0 and the buffer is left untouched.
uint32_t ReadConfigValueEx(const char* path, const char* section, const char* valueName, const char* defaultText,
                           char* buffer, uint32_t size, bool writeBack) {
  uint32_t result = 0;
  // Done before the path is looked at, so a null path still yields the default. The result is the
  // length after the cut to the buffer's size.
  if (defaultText != nullptr && size > 0) {
    StrCopyN(buffer, defaultText, size);
    buffer[size - 1] = '\0';
    result = static_cast<uint32_t>(std::strlen(buffer));
  }
  if (path == nullptr) return result;
  const Route r = resolve(path);
  uint32_t got = 0;
  if (size > 0) {
    // Reading into a separate area keeps a failed read from disturbing the caller's buffer.
    std::vector<char> area(size, '\0');
    if (r.store == Store::odbcIni || r.store == Store::odbcInstIni) {
      // The default passed here is empty, so that a missing entry gives 0; with the caller's
      // default it would look like a stored value and writeBack would not run.
      const int n = SQLGetPrivateProfileString(section, valueName, "", area.data(), static_cast<int>(size),
                                               iniFile(r.store));
      got = n > 0 ? static_cast<uint32_t>(n) : 0;
    } else if (r.store == Store::registry) {
      got = readRegistry(r, section, valueName, area.data(), size);
    }
    if (got > 0) {
      // Copies the whole area, not just the text, so the buffer must really hold `size` bytes.
      // This also carries over the empty name that ends a list.
      std::memcpy(buffer, area.data(), size);
      return got;
    }
  }
  if (defaultText != nullptr) {
    // The full default is stored, even when the buffer holds a cut one. The test for a value name
    // matters: WriteConfigValue takes a null name as an order to delete the section.
    if (writeBack && section != nullptr && valueName != nullptr) WriteConfigValue(path, section, valueName, defaultText);
    if (size > 0) {
      StrCopyN(buffer, defaultText, size);
      buffer[size - 1] = '\0';
    }
    return result;
  }
  return 0;
}

uint32_t ReadConfigValue(const char* path, const char* section, const char* valueName, const char* defaultText,
                         char* buffer, uint32_t size) {
  return ReadConfigValueEx(path, section, valueName, defaultText, buffer, size, false);
}

// In the registry store, a null section together with a null value name deletes the path's own key
// and everything below it. The ini files refuse a null section instead.
int32_t WriteConfigValue(const char* path, const char* section, const char* valueName, const char* value) {
  if (path == nullptr) return 0;
  const Route r = resolve(path);
  if (r.store == Store::odbcIni || r.store == Store::odbcInstIni) {
    if (section == nullptr) return 0;
    return SQLWritePrivateProfileString(section, valueName, valueName == nullptr ? nullptr : value,
                                        iniFile(r.store))
               ? 1
               : 0;
  }
  if (r.store != Store::registry) return 0;
  const std::string key = sectionKey(r, section);
  // A section that does not exist counts as deleted, since DeleteRegTree gives 0 for it.
  if (valueName == nullptr) return DeleteRegTree(r.root, key.c_str(), 0) == 0 ? 1 : 0;
  const std::u16string k = wide(key);
  const std::u16string name = wide(valueName);
  if (value == nullptr) {
    const QXRESULT rc = QXRegistryDeleteValue(r.root, k.c_str(), name.c_str());
    return rc == 0 ? 1 : 0;
  }
  // The terminator is stored with the text, so "NEVER" takes 12 bytes; readRegistry strips it
  // again.
  const std::u16string text = wide(value);
  return QXRegistrySetValue(r.root, k.c_str(), name.c_str(), QX_REG_TYPE_STRING, text.c_str(),
                            static_cast<QXDWORD>((text.size() + 1) * sizeof(char16_t))) == 0
             ? 1
             : 0;
}

// The names "A" and "BC" give the bytes A, 0, B, C, 0, 0 and the result 6. An existing key without
// values gives 1, for the empty name alone, while a key that cannot be opened gives 0.
uint32_t EnumRegValues(ENUM_QX_HKEY root, const char* key, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  // The zeros set here serve as the terminators, since the loop copies the characters alone.
  std::memset(buffer, 0, size);
  QXRegEnumHandle values;
  const std::u16string k = wide(key);
  if (QXRegistryOpenValueEnum(root, k.c_str(), &values) != 0) return 0;
  uint32_t used = 0;
  char16_t name[256];
  QXDWORD len = 256;
  // Each nonzero result ends the list, whatever its reason.
  while (QXRegistryEnumNextValue(values, name, &len, nullptr, nullptr, nullptr) == 0) {
    const std::string n = qxcore::utf16ToUtf8(name, len);
    // Room for the name, its terminator and the list's end.
    if (uint64_t{used} + n.size() + 2 > size) break;
    std::memcpy(buffer + used, n.data(), n.size());
    used += static_cast<uint32_t>(n.size()) + 1;
    // The call has replaced len with the length of the last name, so the full room must be offered
    // again or a longer name would not fit.
    len = 256;
  }
  QXRegistryCloseEnum(values);
  return used + 1;
}

// Tries the deletion first and looks for the key only if that fails: a key that cannot be opened
// counts as missing and gives 0, otherwise the error of the deletion is returned.
int32_t DeleteRegTree(ENUM_QX_HKEY root, const char* path, uint32_t accessFlags) {
  const std::u16string k = wide(path);
  const QXRESULT rc = QXRegistryDeleteKey(root, k.c_str());
  if (rc == 0) return 0;
  QXRegEnumHandle probe;
  if (QXRegistryOpenKeyEnum(root, k.c_str(), &probe) != 0) return 0;  // missing
  QXRegistryCloseEnum(probe);
  return rc;
}
