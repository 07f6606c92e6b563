// ConfigDSN, the installer's entry into the setup library, with the
// attribute string, the checks of the values and WriteDSNValues.
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/configdsn.h>
#include <qlutilui/qlutilui.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxutf8.h>

#include <locale.h>
#include <odbcinst.h>
#include <strings.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "dialogs.h"
#include "entryguard.h"
#include "installer.h"
#include "texts.h"

#define QLODBCSETUP_API extern "C" __attribute__((visibility("default")))

namespace qlsetup {
namespace {

constexpr char kOdbcIni[] = "odbc.ini";
constexpr char kEngineDriver[] = "Quillet ODBC Engine Interface";
constexpr char kDefaultPort[] = "1583";
constexpr size_t kLongestKey = 17;  // a key of 18 characters or more matches nothing

constexpr const char* kCaption = Text(kStrCaption);
constexpr const char* kBadNameChars = Text(kStrBadNameChars);

// The attribute keys in slot order; null: the slot has none.
constexpr const char* kSlotKeys[kSlotCount] = {
    "DSN",          "Description",     "DBQ",     "ServerDSN",     "DictionaryLoc",  "DatafileLoc",
    "ServerName",   nullptr,           nullptr,   "ArrayFetchOn",  "ArrayBufferSize", "OpenMode",
    "TransportHint", "TCPPort",        "TranslationDLL", "TranslationOption", "ReplicationSystem", nullptr};

// The values of odbc.ini in their order of writing.
struct IniKey {
  const char* key;
  int slot;
  const char* fallback;  // the default of a new data source; null: none
};
constexpr IniKey kDsnIniKeys[] = {
    {"Description", kSlotDescription, nullptr},  // the driver description
    {"ArrayFetchOn", kSlotArrayFetchOn, "1"},
    {"ArrayBufferSize", kSlotArrayBufferSize, "8"},
    {"TCPPort", kSlotTcpPort, kDefaultPort},
    {"ServerName", kSlotServerName, nullptr},
    {"DBQ", kSlotDbq, nullptr},
    {"ServerDSN", kSlotServerDsn, nullptr},
    {"TransportHint", kSlotTransportHint, "TCP:SPX"},
    {"TranslationDLL", kSlotTranslationDll, ""},
    {"TranslationOption", kSlotTranslationOption, ""},
    {"ReplicationSystem", kSlotReplicationSystem, nullptr},
    {"DtTranslate", kSlotDtTranslate, ""},
};

struct Module {
  QXMutexHandle lock = QX_INVALID_HANDLE;
  locale_t userLocale = static_cast<locale_t>(0);
  int nesting = 0;
  SetupState state;
};

Module g_module;

// Load and unload of the library: the lock lives as long as the library
// is in the process (made after the module state, which is declared
// before it).
struct LibraryLifetime {
  LibraryLifetime() { QXMutexCreate("ConfigDSNMutex", 0, &g_module.lock); }
  ~LibraryLifetime() {
    if (g_module.lock != QX_INVALID_HANDLE) QXMutexDestroy(g_module.lock);
    g_module.lock = QX_INVALID_HANDLE;
    if (g_module.userLocale != static_cast<locale_t>(0)) freelocale(g_module.userLocale);
    g_module.userLocale = static_cast<locale_t>(0);
  }
};
LibraryLifetime g_lifetime;

// The user's locale from the environment, made once; the process locale
// is the host's and stays as it is.
locale_t userLocale() {
  if (g_module.userLocale == static_cast<locale_t>(0)) {
    for (const char* name : {"", "C.UTF-8", "C"}) {
      g_module.userLocale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
      if (g_module.userLocale != static_cast<locale_t>(0)) break;
    }
  }
  return g_module.userLocale;
}

bool isSet(const SetupBlock& b, int slot) { return b.slot[slot].set != 0; }
const char* valueOf(const SetupBlock& b, int slot) { return b.slot[slot].value; }
bool hasValue(const SetupBlock& b, int slot) { return isSet(b, slot) && b.slot[slot].value[0] != '\0'; }

void setValue(SetupBlock* b, int slot, const std::string& value) {
  const size_t n = FitValue(value.data(), value.size());
  std::memcpy(b->slot[slot].value, value.data(), n);
  b->slot[slot].value[n] = '\0';
  b->slot[slot].set = 1;
}

std::string format1(const char* pattern, const std::string& text) {
  const int n = std::snprintf(nullptr, 0, pattern, text.c_str());
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, text.c_str());
  return out;
}

int32_t showBox(const std::string& caption, const std::string& text, uint32_t style) {
  const std::u16string c = qxcore::utf8ToUtf16(caption);
  const std::u16string t = qxcore::utf8ToUtf16(text);
  return QXDialogMessageBox(caption.empty() ? nullptr : c.c_str(), t.c_str(), style);
}

// A failure: posted for the caller, and shown when a dialog asks.
bool fail(void* owner, uint32_t code, const std::string& text, const char* caption = kCaption,
          uint32_t style = QX_MB_OK | QX_MB_ICONERROR) {
  InstallerPostError(code, text);
  if (owner) showBox(caption ? caption : "", text, style);
  return false;
}

// A refused value; a refused name is also shown, with or without owner,
// as the installer's own failure would be.
bool refuse(void* owner, const SetupError& e) {
  if (e.code != ODBC_ERROR_INVALID_NAME) return fail(owner, e.code, e.text);
  InstallerPostError(e.code, e.text);
  showBox(kCaption, e.text, QX_MB_OK | QX_MB_ICONERROR);
  return false;
}

// A decimal port from 1 to 65535.
bool isPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

size_t countOf(const std::string& text, char c) {
  size_t n = 0;
  for (char x : text) n += x == c;
  return n;
}

bool storedServer(const std::string& stored, std::string* server) {
  return SplitStoredServerName(stored, server, nullptr);
}

// The server that the checks connect to: the ServerName value, or for a
// configured data source the stored one. False (with the text posted)
// when there is none to take.
bool serverToCheck(void* owner, const char* failure, std::string* server) {
  SetupState& s = CurrentSetup();
  const SetupBlock& b = *s.block;
  if (isSet(b, kSlotServerName) || s.newDataSource) {
    *server = valueOf(b, kSlotServerName);
    return true;
  }
  // A renamed data source is stored under its entry name still.
  const std::string stored =
      InstallerReadString(s.entryName.empty() ? valueOf(b, kSlotDsn) : s.entryName.c_str(), "ServerName", "", kOdbcIni);
  if (!storedServer(stored, server)) return fail(owner, ODBC_ERROR_REQUEST_FAILED, failure);
  return true;
}

bool connect(void* owner, const char* failure, const std::string& server, int32_t* handle) {
  *handle = kNoConnection;
  const uint16_t status = AdminConnect(server.empty() ? "localhost" : server.c_str(), "", "", handle);
  if (status != 0) {
    *handle = kNoConnection;
    return fail(owner, ODBC_ERROR_REQUEST_FAILED, failure);
  }
  return true;
}

void disconnect(int32_t* handle) {
  if (*handle != kNoConnection) AdminDisconnect(handle);
  *handle = kNoConnection;
}

// The server checks of the database name and the engine data source.
bool checkServer(void* owner) {
  SetupState& s = CurrentSetup();
  const SetupBlock& b = *s.block;
  std::string server;
  if (isSet(b, kSlotServerName) || isSet(b, kSlotDbq)) {
    if (!serverToCheck(owner, Text(kStrServerForDatabase), &server)) return false;
    if (!connect(owner, Text(kStrServerForDatabase), server, &s.handle)) return false;
    disconnect(&s.handle);
  }
  if (isSet(b, kSlotServerName) || isSet(b, kSlotServerDsn)) {
    if (!serverToCheck(owner, Text(kStrServerForEngineDsn), &server)) return false;
    if (!connect(owner, Text(kStrServerForEngineDsn), server, &s.handle)) return false;
    s.component = ProbeEngine(owner, s.handle);
    if (s.component < 0) {
      disconnect(&s.handle);
      InstallerPostError(ODBC_ERROR_REQUEST_FAILED, Text(kStrNoEngine));  // the probe showed it
      return false;
    }
    if (isSet(b, kSlotServerDsn)) {
      uint16_t mode = 0;
      std::string description, database, openMode;
      const uint16_t status = GetEngineDSN(s.handle, static_cast<uint16_t>(s.component), &mode,
                                           valueOf(b, kSlotServerDsn), &description, &database, &openMode);
      if (status != 0) {
        disconnect(&s.handle);
        char text[QL_UI_STRING_SIZE] = {};
        DBUGetString(static_cast<int16_t>(status), text, QL_UI_STATUS_TEXT);
        text[QL_UI_STRING_SIZE - 1] = '\0';
        return fail(owner, ODBC_ERROR_REQUEST_FAILED, FailureText(Text(kStrEngineDsnFailed), text));
      }
      s.engineTranslationMode = mode;
    }
    disconnect(&s.handle);
  }
  return true;
}

// The driver of an existing data source: its section's Driver, or the
// list "ODBC Data Sources" of a file that keeps one.
std::string driverOf(const std::string& name) {
  std::string driver = InstallerReadString("ODBC Data Sources", name.c_str(), "", kOdbcIni);
  if (driver.empty()) driver = InstallerReadString(name.c_str(), "Driver", "", kOdbcIni);
  return driver;
}

// The ServerName as stored: IPv6 addresses in brackets, then "." and the
// port.
std::string storedServerName(const SetupBlock& b) {
  std::string server = valueOf(b, kSlotServerName);
  if (server[0] != '[' && countOf(server, ':') >= 2) server = "[" + server + "]";
  return server + "." + (isSet(b, kSlotTcpPort) ? valueOf(b, kSlotTcpPort) : kDefaultPort);
}

bool writeValues(void* owner, const std::string& name) {
  SetupState& s = CurrentSetup();
  SetupBlock& b = *s.block;
  for (const IniKey& k : kDsnIniKeys) {
    const char* value = nullptr;
    std::string text;
    const bool optional = k.slot == kSlotServerName || k.slot == kSlotDbq || k.slot == kSlotServerDsn;
    if (isSet(b, k.slot)) {
      if (k.slot == kSlotServerName) {
        if (hasValue(b, k.slot)) text = storedServerName(b);
        value = hasValue(b, k.slot) ? text.c_str() : nullptr;
      } else {
        value = valueOf(b, k.slot);
      }
    } else if (!(optional && s.newDataSource)) {
      continue;  // left as stored
    }
    if (!InstallerWriteString(name.c_str(), k.key, value, kOdbcIni))
      return fail(owner, ODBC_ERROR_REQUEST_FAILED,
                  format1(Text(kStrNotWritten), k.key));
  }
  return true;
}

}  // namespace

SetupState& CurrentSetup() { return g_module.state; }

bool SplitStoredServerName(const std::string& stored, std::string* server, std::string* port) {
  const size_t dot = stored.rfind('.');
  if (dot == std::string::npos || dot == 0 || !isPort(stored.substr(dot + 1))) return false;
  *server = stored.substr(0, dot);
  if (port) *port = stored.substr(dot + 1);
  return true;
}

size_t WholeCharacters(const char* text, size_t length) {
  // Characters of the user's encoding; a byte that starts none is taken
  // as one, a character that the end cuts is dropped.
  const locale_t loc = userLocale();
  const locale_t previous = loc != static_cast<locale_t>(0) ? uselocale(loc) : static_cast<locale_t>(0);
  mbstate_t state{};
  size_t at = 0;
  while (at < length) {
    size_t n = mbrlen(text + at, length - at, &state);
    if (n == static_cast<size_t>(-2)) break;
    if (n == static_cast<size_t>(-1) || n == 0) {
      n = 1;
      state = mbstate_t{};
    }
    at += n;
  }
  if (loc != static_cast<locale_t>(0)) uselocale(previous);
  return at;
}

size_t FitValue(const char* text, size_t length) {
  return length <= kValueSize - 1 ? length : WholeCharacters(text, kValueSize - 1);
}

std::string BadNameText(const std::string& name) {
  const char* const pattern = Text(kStrBadName);
  const int n = std::snprintf(nullptr, 0, pattern, name.c_str(), 32);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, name.c_str(), 32);
  return out;
}

void ParseAttributeString(const char* attributes, SetupBlock* block, uint32_t* cut) {
  if (cut) *cut = 0;
  if (!attributes || !block) return;
  for (const char* entry = attributes; *entry != '\0'; entry += std::strlen(entry) + 1) {
    const char* equals = std::strchr(entry, '=');
    if (!equals) return;
    const size_t keyLength = static_cast<size_t>(equals - entry);
    if (keyLength > kLongestKey) continue;
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const char* key = kSlotKeys[slot];
      if (key && std::strlen(key) == keyLength && strncasecmp(key, entry, keyLength) == 0) {
        const std::string value(equals + 1);
        setValue(block, slot, value);
        if (cut && std::strlen(block->slot[slot].value) != value.size()) *cut |= 1u << slot;
        break;
      }
    }
  }
}

bool ValidDSNName(const char* name) {
  if (!name) return false;
  const locale_t loc = userLocale();
  if (loc == static_cast<locale_t>(0)) return false;
  // The conversion takes the thread's locale: the user's for this call.
  const locale_t previous = uselocale(loc);
  wchar_t wide[kValueSize + 1] = {};
  const char* from = name;
  mbstate_t state{};
  const size_t n = mbsrtowcs(wide, &from, kValueSize, &state);
  uselocale(previous);
  if (n == static_cast<size_t>(-1) || from != nullptr || n == 0) return false;
  if (!iswalpha_l(static_cast<wint_t>(wide[0]), loc)) return false;
  for (size_t i = 0; i < n; ++i)
    for (const char* bad = kBadNameChars; *bad; ++bad)
      if (wide[i] == static_cast<wchar_t>(*bad)) return false;
  return true;
}

SetupError CheckSetupValues(SetupBlock* block) {
  SetupError e;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!isSet(*block, slot)) continue;
    for (const char* p = valueOf(*block, slot); *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == 0x7F) {
        e.code = ODBC_ERROR_INVALID_KEYWORD_VALUE;
        e.text = format1(Text(kStrControlCharacter), kSlotKeys[slot] ? kSlotKeys[slot] : Text(kStrASetting));
        return e;
      }
    }
  }
  const std::string name = valueOf(*block, kSlotDsn);
  if (isSet(*block, kSlotDsn) && name.find_first_of("[]") != std::string::npos) {
    e.code = ODBC_ERROR_INVALID_NAME;
    e.text = BadNameText(name);
    return e;
  }
  if (isSet(*block, kSlotTcpPort) && !isPort(valueOf(*block, kSlotTcpPort))) {
    e.code = ODBC_ERROR_INVALID_KEYWORD_VALUE;
    e.text = format1(Text(kStrBadPort), valueOf(*block, kSlotTcpPort));
    return e;
  }
  const std::string server = valueOf(*block, kSlotServerName);
  if (isSet(*block, kSlotServerName) && server[0] != '[' && countOf(server, ':') == 1) {
    // "host:port": the driver would take the port from the name, so it is
    // stored as the server and the port.
    const size_t colon = server.find(':');
    const std::string host = server.substr(0, colon);
    const std::string port = server.substr(colon + 1);
    if (host.empty() || !isPort(port) ||
        (isSet(*block, kSlotTcpPort) && port != valueOf(*block, kSlotTcpPort))) {
      e.code = ODBC_ERROR_INVALID_KEYWORD_VALUE;
      e.text = format1(Text(kStrBadServerPort), server);
      return e;
    }
    setValue(block, kSlotServerName, host);
    setValue(block, kSlotTcpPort, port);
  }
  return e;
}

bool WriteDSNValues(void* owner) {
  SetupState& s = CurrentSetup();
  if (!s.block) return fail(owner, ODBC_ERROR_GENERAL_ERR, Text(kStrNothingEdited));
  SetupBlock& b = *s.block;
  const std::string name = valueOf(b, kSlotDsn);
  if (name.empty()) return fail(owner, ODBC_ERROR_INVALID_DSN, Text(kStrNoName));
  if (s.newDataSource && !hasValue(b, kSlotDbq) && !hasValue(b, kSlotServerDsn))
    return fail(owner, ODBC_ERROR_INVALID_KEYWORD_VALUE, Text(kStrNeedsDatabase));
  if (const SetupError e = CheckSetupValues(&b)) return refuse(owner, e);
  if (!ValidDSNName(name.c_str())) return refuse(owner, SetupError{ODBC_ERROR_INVALID_NAME, BadNameText(name)});

  const bool renamed = !s.newDataSource && name != s.entryName;
  // A configured data source that takes another port keeps its server.
  if (!s.newDataSource && !renamed && isSet(b, kSlotTcpPort) && !isSet(b, kSlotServerName)) {
    std::string server;
    if (storedServer(InstallerReadString(name.c_str(), "ServerName", "", kOdbcIni), &server))
      setValue(&b, kSlotServerName, server);
  }
  if (!checkServer(owner)) return false;

  const bool exists = !InstallerReadKeys(name.c_str(), kOdbcIni).empty();
  if ((s.newDataSource || renamed) && exists) {
    if (strcasecmp(driverOf(name).c_str(), kEngineDriver) == 0)
      return fail(owner, ODBC_ERROR_REQUEST_FAILED, format1(Text(kStrEngineName), name), nullptr,
                  QX_MB_OK | kIconInformation);
    if (owner && showBox("", format1(Text(kStrOverwrite), name), QX_MB_YESNO | kIconQuestion) != QX_IDYES)
      return fail(nullptr, ODBC_ERROR_USER_CANCELED, format1(Text(kStrOverwrite), name));
  }
  // The installer's SQLWriteDSNToIni empties the section: only a new or
  // renamed data source is written so, a configured one keeps its values.
  if (s.newDataSource || renamed || !exists) {
    if (!InstallerWriteDSN(name.c_str(), s.driver.c_str()))
      return refuse(owner, SetupError{ODBC_ERROR_INVALID_NAME, BadNameText(name)});
  }
  if (s.newDataSource) {
    for (const IniKey& k : kDsnIniKeys) {
      if (isSet(b, k.slot)) continue;
      if (k.slot == kSlotDescription) setValue(&b, k.slot, s.driver);
      else if (k.fallback) setValue(&b, k.slot, k.fallback);
    }
  }
  if (!writeValues(owner, name)) return false;
  // The old name goes last, once the new one is in place.
  if (renamed && !s.entryName.empty() && !InstallerRemoveDSN(s.entryName.c_str()))
    return fail(owner, ODBC_ERROR_REMOVE_DSN_FAILED,
                format1(Text(kStrOldNameKept), s.entryName));
  return true;
}

namespace {

bool removeDataSource(void* window) {
  SetupBlock& b = *CurrentSetup().block;
  const std::string name = valueOf(b, kSlotDsn);
  if (name.empty()) return fail(nullptr, ODBC_ERROR_INVALID_DSN, Text(kStrNoName));
  if (window) {
    setValue(&b, kSlotReplicationSystem, InstallerReadString(name.c_str(), "ReplicationSystem", "", kOdbcIni));
    if (strcasecmp(valueOf(b, kSlotReplicationSystem), "Yes") == 0 &&
        showBox(kCaption, Text(kStrReplication), QX_MB_YESNO | kIconQuestion) != QX_IDYES)
      return true;
  }
  if (!InstallerRemoveDSN(name.c_str()))
    return fail(nullptr, ODBC_ERROR_REMOVE_DSN_FAILED, format1(Text(kStrNotRemoved), name));
  return true;
}

bool configure(void* window, uint16_t request, const char* driver, const char* attributes) {
  SetupState& s = CurrentSetup();
  SetupBlock& b = *s.block;
  uint32_t cut = 0;
  ParseAttributeString(attributes, &b, &cut);
  s.entryName = isSet(b, kSlotDsn) ? valueOf(b, kSlotDsn) : "";
  s.handle = kNoConnection;
  // A value that does not fit its slot is refused whole: a cut one would
  // name another data source, or be stored as if it were what was given.
  for (int slot = 0; slot < kSlotCount; ++slot)
    if (cut & (1u << slot)) {
      const SetupError e{ODBC_ERROR_INVALID_KEYWORD_VALUE, format1(Text(kStrValueTooLong), kSlotKeys[slot])};
      return fail(window, e.code, e.text);
    }
  if (const SetupError e = CheckSetupValues(&b)) return refuse(nullptr, e);
  if (request == ODBC_REMOVE_DSN || request == ODBC_REMOVE_SYS_DSN) return removeDataSource(window);
  s.driver = driver ? driver : "";
  s.newDataSource = request == ODBC_ADD_DSN || request == ODBC_ADD_SYS_DSN;
  if (window) return RunSetupDialog(window);
  return WriteDSNValues(nullptr);
}

}  // namespace

}  // namespace qlsetup

QLODBCSETUP_API BOOL ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes) {
  using namespace qlsetup;
  QL_SETUP_TRY
  if (g_module.lock == QX_INVALID_HANDLE || QX_FAILED(QXMutexAcquire(g_module.lock))) {
    InstallerPostError(ODBC_ERROR_REQUEST_FAILED, Text(kStrLockFailed));
    return 0;
  }
  // Whatever leaves the call, an exception too, gives the lock back.
  struct Held {
    ~Held() { QXMutexRelease(g_module.lock); }
  } held;
  // A nested call gives the outer one its state back.
  struct Nested {
    SetupState& s;
    SetupState outer;
    explicit Nested(SetupState& state) : s(state), outer(state) {
      if (g_module.nesting++ == 0) AdminStart();
    }
    ~Nested() {
      s.block = nullptr;
      if (--g_module.nesting == 0) AdminStop();
      s = std::move(outer);
    }
  } nested(CurrentSetup());
  std::unique_ptr<SetupBlock> block(new (std::nothrow) SetupBlock());
  if (!block) {
    InstallerPostError(ODBC_ERROR_OUT_OF_MEM, Text(kStrOutOfMemory));
    return 0;
  }
  nested.s.block = block.get();
  return configure(window, request, driver, attributes) ? 1 : 0;
  QL_SETUP_CATCH
}
