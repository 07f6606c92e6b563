// The layer's settings interface (component 9): its settings in the
// registry, each read, defaulted and written back one value at a time.
#include <qlclient/qxlib.h>
#include <qlcrypto/qxcapi.h>
#include <qlrouter/srb.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "netlayer.h"

namespace qln {

const char kSettingsKey[] = "SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";
// Held as an untyped pointer and cast to QxcapiFunctionTable at each use. While it is null,
// options 6 and 7 can be neither read nor set.
void* g_cryptoTable = nullptr;

namespace {

// The receive sizes follow from the record layouts below. A list has 8 bytes before its codes and
// room for 100 of them; a number has four 32-bit fields from byte 6, so 6 + 16 = 22; a text has
// two 150-byte fields from byte 6, so 6 + 300 = 306. A change to a layout must change its size
// here too, because nlDBUGetInfo checks the caller's buffer against nothing else.
constexpr uint32_t kListSize = 108;
constexpr uint32_t kNumberSize = 22;
constexpr uint32_t kTextSize = 306;
constexpr uint32_t kEncryptionSize = 10;
// Send records carry their data from byte 8, not byte 6, so a 150-byte text field ends at 158.
constexpr uint32_t kSendMinimum = 158;
constexpr uint32_t kTextField = 150;
constexpr uint32_t kTextLimit = 255;

using qlsrb::getU16;
using qlsrb::getU32;
using qlsrb::putU16;
using qlsrb::putU32;

// One registry access: open, do, close.
class Key {
 public:
  Key() {
    // A failed open leaves the handle null, which is what get() callers test and what keeps the
    // destructor from closing a key that was never opened.
    if (xRegOpenKey(kSettingsRoot, kSettingsKey, &m_key) != 0) m_key = nullptr;
  }
  ~Key() {
    if (m_key) xRegCloseKey(m_key);
  }
  XREGKEY get() const { return m_key; }
  // A copy would close the same registry handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

 private:
  XREGKEY m_key = nullptr;
};

// The text of a value (at most 255 bytes): false when missing.
bool readText(const char* name, char* out, size_t size) {
  Key key;
  if (!key.get()) return false;
  // Larger than the 255-byte limit, so a value of up to 512 bytes can still be fetched and is then
  // cut, rather than being refused for its size.
  char buffer[2 * kTextLimit + 2] = {};
  uint32_t length = sizeof buffer;
  if (xRegGetString(key.get(), name, buffer, &length) != 0) return false;
  buffer[kTextLimit] = 0;
  std::snprintf(out, size, "%s", buffer);
  return true;
}

bool writeText(const char* name, const char* text) {
  Key key;
  // The length passed on leaves out the terminator.
  return key.get() && xRegSetString(key.get(), name, text, static_cast<uint32_t>(std::strlen(text))) == 0;
}

bool readNumber(const char* name, uint32_t* value) {
  Key key;
  // When the key does not open, *value is left as the caller set it.
  return key.get() && xRegGetDword(key.get(), name, value) == 0;
}

bool writeNumber(const char* name, uint32_t value) {
  Key key;
  return key.get() && xRegSetDword(key.get(), name, value) == 0;
}

// Matches a name in any letter case, but the whole of it: a blank beside a comma in the stored
// list makes that entry unknown. 0 means unknown, and getProtocols skips it.
uint32_t protocolCode(const char* name) {
  if (strcasecmp(name, "SPX") == 0) return NL_PROTO_SPX;
  if (strcasecmp(name, "TCPIP") == 0) return NL_PROTO_TCPIP;
  if (strcasecmp(name, "NETBIOS") == 0) return NL_PROTO_NETBIOS;
  return 0;
}

// Several codes share a name, so writing a list and reading it back can change the codes: 1 and 2
// are both stored as "SPX" and both come back as NL_PROTO_SPX.
const char* protocolName(uint32_t code) {
  switch (code) {
    case 1:
    case 2: return "SPX";
    case 4: return "TCPIP";
    case 10:
    case 12: return "NETBIOS";
    default: return nullptr;
  }
}

const char* valueName(uint16_t option) {
  switch (option) {
    case 0: return "Supported protocols";
    case 1: return "TCP connect timeout";
    case 2: return "Runtime server";
    case 3: return "Enable AutoReconnect";
    case 4: return "Max Multiple Connections";
    case 5: return "Log Statistics";
    case 256: return "Debug messages";
    default: return "";
  }
}

// Options 2, 3, 5 and 256 take the default, so a yes/no option also demands 306 bytes although
// getYesNo fills only bytes 6 and 7.
uint32_t minimumReceive(uint16_t option) {
  switch (option) {
    case 0: return kListSize;
    case 1:
    case 4:
    case 32771: return kNumberSize;
    case 6:
    case 7: return kEncryptionSize;
    // The version record needs 8 bytes, the text and its terminator, which is length + 9; length +
    // 12 covers that.
    case 32770: return static_cast<uint32_t>(std::strlen(VersionString())) + 12;
    default: return kTextSize;
  }
}

// Record: a 16-bit count at byte 6, then one code per byte from byte 8. A missing value yields all
// three protocols and is written back as text, so the next read finds it in the registry.
void getProtocols(uint8_t* record) {
  char text[kTextLimit + 1] = {};
  if (!readText(valueName(0), text, sizeof text)) {
    putU16(record + 6, 3);
    record[8] = NL_PROTO_SPX;
    record[9] = NL_PROTO_TCPIP;
    record[10] = NL_PROTO_NETBIOS;
    writeText(valueName(0), "SPX,TCPIP,NETBIOS");
    return;
  }
  uint16_t count = 0;
  char* save = nullptr;
  // strtok_r cuts up the local copy and passes over empty parts. The count limit keeps the codes
  // within the 108 bytes that the caller has guaranteed.
  for (char* part = strtok_r(text, ",", &save); part && count < kListSize - 8; part = strtok_r(nullptr, ",", &save))
    if (const uint32_t code = protocolCode(part)) record[8 + count++] = static_cast<uint8_t>(code);
  putU16(record + 6, count);
}

// Fills four 32-bit fields: current value at 6, minimum at 10, maximum at 14, default at 18. The
// current value starts as the default and is replaced only when the registry has one. The limits
// are reported, not applied: a stored value outside them is returned as it is.
void getNumber(uint16_t option, uint8_t* record) {
  const uint32_t def = option == 1 ? 15 : 16;
  const uint32_t max = option == 1 ? 32767 : 256;
  const uint32_t min = option == 1 ? 1 : 0;
  putU32(record + 6, def);
  putU32(record + 10, min);
  putU32(record + 14, max);
  putU32(record + 18, def);
  uint32_t value = 0;
  if (readNumber(valueName(option), &value))
    putU32(record + 6, value);
  else
    writeNumber(valueName(option), option == 1 ? 15 : 0);
}

// "Runtime server" may hold user,password: the text ends before the
// password part.
void getText(uint16_t option, uint8_t* record, uint16_t* status) {
  char* value = reinterpret_cast<char*>(record + 6);
  char* def = reinterpret_cast<char*>(record + 156);
  // Both fields are cleared first, so no old bytes of the caller's buffer remain behind the texts.
  std::memset(value, 0, kTextField);
  std::memset(def, 0, kTextField);
  if (option == 2) std::memcpy(def, "Yes", 4);
  char text[kTextLimit + 1] = {};
  if (!readText(valueName(option), text, sizeof text)) {
    // "Debug messages" has no default: a missing value is reported as a failure and nothing is
    // written to the registry.
    if (option == 256) {
      *status = NL_DBU_FAILED;
      return;
    }
    std::memcpy(value, "Yes", 4);
    writeText(valueName(option), "Yes");
    return;
  }
  if (option == 2)
    if (char* comma = std::strchr(text, ',')) *comma = 0;
  // At most 150 bytes with the terminator.
  text[kTextField - 1] = 0;
  // The text is now at most 149 characters, so with its terminator it stays inside bytes 6 to 155
  // and cannot run into the default at byte 156.
  std::memcpy(value, text, std::strlen(text) + 1);
}

void getYesNo(uint16_t option, uint8_t* record) {
  char text[kTextLimit + 1] = {};
  record[7] = 0;
  if (!readText(valueName(option), text, sizeof text)) {
    record[6] = 0;
    writeText(valueName(option), "No");
    return;
  }
  // Only "Yes", in any letter case, counts as on; other texts read as off. With byte 7 cleared,
  // the pair also reads as a 16-bit 0 or 1.
  record[6] = strcasecmp(text, "Yes") == 0 ? 1 : 0;
}

}  // namespace

// The checks run from component to option to buffer, and the helpers rely on them: they write
// without checking sizes themselves. Data starts at byte 6, and the six bytes before it are left
// untouched. Reading can also write, since the helpers store a default for most missing values.
uint16_t nlDBUGetInfo(uint16_t component, uint16_t option, uint32_t receiveSize, void* receiveBuffer) {
  if (component != NL_DBU_COMPONENT) return NL_DBU_WRONG_COMPONENT;
  if (option > 7 && option != 256 && option != 32770 && option != 32771) return NL_DBU_UNKNOWN_OPTION;
  if (!receiveBuffer || receiveSize < minimumReceive(option)) return NL_DBU_BUFFER_SMALL;
  auto* record = static_cast<uint8_t*>(receiveBuffer);
  uint16_t status = 0;
  switch (option) {
    case 0: getProtocols(record); break;
    case 1:
    case 4: getNumber(option, record); break;
    case 2:
    case 256: getText(option, record, &status); break;
    case 3:
    case 5: getYesNo(option, record); break;
    case 6:
    case 7:
      // No crypto table (before nlInitialize, or without the manager).
      if (!g_cryptoTable) return NL_DBU_FAILED;
      {
        uint32_t value = 0;
        // Options 6 and 7 map to system attributes 0 and 1.
        if (static_cast<const QxcapiFunctionTable*>(g_cryptoTable)->GetSystemAttribute(option - 6u, &value) != 0)
          return NL_DBU_FAILED;
        putU16(record + 6, static_cast<uint16_t>(value));
        putU16(record + 8, 2);
      }
      break;
    case 32770: {
      const char* text = VersionString();
      const size_t length = std::strlen(text);
      // The stored length is two more than the text's: a text of 10 characters gives 12. The copy
      // includes the terminator.
      putU16(record + 6, static_cast<uint16_t>(length + 2));
      std::memcpy(record + 8, text, length + 1);
      break;
    }
    case 32771:
      // Same four fields as getNumber, with the length of the version text as the current value.
      putU32(record + 6, static_cast<uint32_t>(std::strlen(VersionString())));
      putU32(record + 10, 0);
      putU32(record + 14, 0xFFFFFFFFu);
      putU32(record + 18, 0);
      break;
    default: break;
  }
  return status;
}

uint16_t nlDBUSetInfo(uint16_t component, uint16_t option, uint32_t sendSize, const void* sendBuffer) {
  if (component != NL_DBU_COMPONENT) return NL_DBU_WRONG_COMPONENT;
  // These two options are accepted without looking at the buffer, so they succeed even with a null
  // one.
  if (option == 32768 || option == 32769) return 0;
  // Options 4, 5 and 256 can be read through nlDBUGetInfo but not set here. Past this line only 0
  // to 3, 6 and 7 remain, which is why the default case below can compute option - 6.
  if (option == 4 || option == 5 || option > 7) return NL_DBU_UNKNOWN_OPTION;
  if (sendSize < kSendMinimum || !sendBuffer) return NL_DBU_SEND_SMALL;
  const auto* record = static_cast<const uint8_t*>(sendBuffer);
  switch (option) {
    case 0: {
      const uint32_t count = getU16(record + 8);
      if (count == 0) return NL_DBU_INVALID_VALUE;
      char text[kTextLimit + 1] = {};
      size_t used = 0;
      // The count comes from the caller, so the loop also stops at the end of the record. Unknown
      // codes are skipped and duplicates kept: codes 1, 99, 4 give "SPX,TCPIP".
      for (uint32_t i = 0; i < count && 10 + i < sendSize; ++i) {
        const char* name = protocolName(record[10 + i]);
        if (!name) continue;
        const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? "," : "", name);
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof text) break;
        used += static_cast<size_t>(n);
      }
      return writeText(valueName(0), text) ? 0 : NL_DBU_FAILED;
    }
    case 1: {
      const uint32_t seconds = getU32(record + 8);
      if (seconds < 1 || seconds > 32767) return NL_DBU_INVALID_VALUE;
      return writeNumber(valueName(1), seconds) ? 0 : NL_DBU_FAILED;
    }
    case 2: {
      // The text ends at its terminator or at the end of the record.
      const char* text = reinterpret_cast<const char*>(record + 8);
      const void* end = std::memchr(text, 0, sendSize - 8);
      char copy[kTextLimit + 1] = {};
      const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : sendSize - 8;
      // At most 255 bytes go into a zeroed buffer of 256, so the copy stays terminated even when
      // the record holds no terminator.
      std::memcpy(copy, text, length < kTextLimit ? length : kTextLimit);
      return writeText(valueName(2), copy) ? 0 : NL_DBU_FAILED;
    }
    case 3: {
      const uint32_t choice = getU32(record + 8);
      if (choice > 1) return NL_DBU_INVALID_VALUE;
      return writeText(valueName(3), choice ? "Yes" : "No") ? 0 : NL_DBU_FAILED;
    }
    default:
      // Wire-encryption mode and level go to the crypto manager.
      if (!g_cryptoTable) return NL_DBU_FAILED;
      {
        const uint32_t value = getU16(record + 8);
        return static_cast<const QxcapiFunctionTable*>(g_cryptoTable)->SetSystemAttribute(option - 6u, &value) == 0
                   ? 0
                   : NL_DBU_FAILED;
      }
  }
}

// Collects everything in a local Settings by way of nlDBUGetInfo, so the first start also writes
// missing defaults to the registry. An option that fails keeps the value Settings began with. The
// record is cleared before each call so that nothing of the previous option is left in it.
void ReadStartupSettings() {
  Settings s;
  s.connectionsPerEntry = 16;
  uint8_t record[kTextSize];
  std::memset(record, 0, sizeof record);
  // Stored in seconds, used in milliseconds: the default of 15 becomes 15000.
  if (nlDBUGetInfo(9, 1, sizeof record, record) == 0) s.connectTimeoutMs = getU32(record + 6) * 1000u;
  std::memset(record, 0, sizeof record);
  if (nlDBUGetInfo(9, 0, sizeof record, record) == 0) {
    const uint16_t count = getU16(record + 6);
    for (uint16_t i = 0; i < count && 8u + i < sizeof record; ++i) {
      switch (record[8 + i]) {
        case 1:
        case 2: s.wantSpx = true; break;
        case 4:
        case 9: s.wantTcp = true; break;
        case 10:
        case 12: s.wantNetbios = true; break;
        default: break;
      }
    }
  }
  std::memset(record, 0, sizeof record);
  if (nlDBUGetInfo(9, 2, sizeof record, record) == 0)
    s.runtimeServer = strcasecmp(reinterpret_cast<char*>(record + 6), "No") != 0;
  std::memset(record, 0, sizeof record);
  if (nlDBUGetInfo(9, 3, sizeof record, record) == 0) s.autoReconnect = record[6] == 1;
  std::memset(record, 0, sizeof record);
  if (nlDBUGetInfo(9, 4, sizeof record, record) == 0) {
    const uint32_t n = getU32(record + 6);
    // A stored 0 means 16 connections per entry, while maxConnections keeps the 0. A stored 300
    // becomes 256 in both.
    s.connectionsPerEntry = n == 0 ? 16 : (n > 256 ? 256 : n);
    s.maxConnections = n > 256 ? 256 : n;
  }
  std::memset(record, 0, sizeof record);
  if (nlDBUGetInfo(9, 5, sizeof record, record) == 0) s.logStatistics = record[6] == 1;
  g_settings = s;
  // Comes after the assignment above, which replaces g_settings as a whole and would overwrite
  // anything stored there earlier.
  ReadLoginSettings();
}

}  // namespace qln
