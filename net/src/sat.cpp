// The server address table: what the layer learned of every server name
// (transport, resolution method, NOS kind, last address, engine version),
// persisted in the registry under a cross-process lock so that the next
// process starts with it; and the cache exports over it.
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>
#include <qxcore/qxsync.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "netlayer.h"

namespace qln {

// Holds kSatEntries slots; a slot with an empty name is free. FindSatEntry and AddSatEntry accept
// a null table, while LoadSatFromRegistry writes to it untested. The cache exports use it under
// GlobalLock.
SatEntry* g_sat = nullptr;
uint32_t g_satLockWaitMs = 10000;
char g_satMutexName[32] = "Global\\LockSAT";

namespace {

constexpr uint32_t kValueTextLimit = 255;

bool sameName(const char* a, const char* b) { return xUtf8StrICmp(a, b) == 0; }

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A decimal number as the C library's atoi reads it; anything else is 0.
uint32_t readNumber(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  // A minus sign wraps modulo 2^32, so "-1" reads as 0xFFFFFFFF. FormatSatText prints the
  // transport as a signed int, and this brings a value with the top bit set back unchanged.
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    // Held at the 32-bit maximum in each round, so v * 10 cannot overflow 64 bits however long the
    // digits run.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  const uint32_t n = static_cast<uint32_t>(v);
  return negative ? 0u - n : n;
}

// The field from p to the next comma or the end; *next after the comma,
// or null when the text ended.
uint32_t field(const char* p, const char** next) {
  const char* comma = std::strchr(p, ',');
  const char* end = comma ? comma : p + std::strlen(p);
  *next = comma ? comma + 1 : nullptr;
  return readNumber(p, end);
}

XREGKEY openKey() {
  XREGKEY key = nullptr;
  if (xRegOpenKey(kSettingsRoot, kSettingsKey, &key) != 0) return nullptr;
  return key;
}

// readSatEntry: one registry value parsed into `entry`.
bool readSatEntry(XREGKEY key, uint32_t number, SatEntry* entry) {
  char name[32];
  std::snprintf(name, sizeof name, "SatEntry%u", static_cast<unsigned>(number));
  // Room for 255 characters of stored wide text.
  char text[2 * kValueTextLimit + 2] = {};
  uint32_t size = sizeof text;
  if (xRegGetString(key, name, text, &size) != 0) return false;
  text[kValueTextLimit] = 0;
  return ParseSatText(text, entry);
}

// Overwrites a slot from an address record. addressLength2 must not exceed the slot's address
// area: addCacheEntry checks this, and MergeSatFromRegistry passes a record of length 0. Fields
// without a source here, such as engineVersion, keep their old value.
void fillFromRecord(SatEntry* e, const char* name, uint32_t serverType, uint32_t nosServerType,
                    const NL_NET_ADDRESS* address) {
  e->serverType = static_cast<uint16_t>(serverType);
  e->nosServerType = static_cast<uint16_t>(nosServerType);
  e->resolutionType = static_cast<uint16_t>(address->addrResolutionType);
  e->addressLength = address->addressLength2;
  // Cleared first so that a shorter address leaves no tail of the old one behind.
  std::memset(e->address, 0, sizeof e->address);
  std::memcpy(e->address, address->address, address->addressLength2);
  if (e->name != name) CopySatName(e->name, name);
  e->transport = address->addressFamily;
  if (address->addressFamily == NL_NETBIOS || address->addrResolutionType == NL_NETBIOS_ADDR_RES) {
    uint32_t lana = 0;
    std::memcpy(&lana, reinterpret_cast<const uint8_t*>(address) + NL_NETBIOS_LANA_OFFSET, 4);
    e->netbiosLana = static_cast<uint16_t>(lana);
  }
  // Both marks are reset, so an entry added again no longer counts as deleted; addCacheEntry sets
  // valid afterwards.
  e->valid = 0;
  e->deleted = 0;
}

}  // namespace

uint32_t CompanionType(uint32_t serverType) {
  return serverType == NL_ZELKARD_SERVER ? NL_MARLOW_SERVER : NL_ZELKARD_SERVER;
}

void CopySatName(char* out, const char* name) {
  size_t n = std::strlen(name);
  if (n > kSatNameSize - 1) {
    n = kSatNameSize - 1;
    // Never keep half a character (a character has at most 4 bytes; text
    // that is no UTF-8 is cut where the limit falls).
    size_t back = 0;
    while (back < 3 && (static_cast<unsigned char>(name[n - back]) & 0xC0) == 0x80) ++back;
    // back now reaches the lead byte of the character that crosses the limit. If a two-byte
    // character C3 A9 is split there, name[n] is A9 and name[n - 1] is C3, so back is 1 and the C3
    // is dropped too. When name[n] begins a character, back is 0 and nothing more is lost.
    if ((static_cast<unsigned char>(name[n - back]) & 0xC0) != 0x80) n -= back;
  }
  std::memcpy(out, name, n);
  out[n] = 0;
}

// The order is name, NOS kind, method, the adapter for NetBIOS alone, then server type and
// transport; a text that stops after the method gets the unknown values for the last two.
// FormatSatText must keep the same order. The name is copied last, so an entry that failed to
// parse has an empty one.
bool ParseSatText(const char* text, SatEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  const char* p = skipBlanks(text);
  if (!*p) return false;
  const char* comma = std::strchr(p, ',');
  if (!comma) return false;
  const size_t nameLength = static_cast<size_t>(comma - p);
  // An empty name marks a free entry: such a text names no server.
  if (nameLength == 0) return false;
  std::unique_ptr<char[]> name(new char[nameLength + 1]);
  std::memcpy(name.get(), p, nameLength);
  name[nameLength] = 0;
  p = comma + 1;
  const char* second = std::strchr(p, ',');
  if (!second) return false;
  entry->nosServerType = static_cast<uint16_t>(readNumber(p, second));
  p = second + 1;
  const char* next = nullptr;
  entry->resolutionType = static_cast<uint16_t>(field(p, &next));
  // The adapter field exists only with this method; reading it for the others would shift server
  // type and transport by one.
  if (entry->resolutionType == NL_NETBIOS_ADDR_RES && next) {
    p = next;
    entry->netbiosLana = static_cast<uint16_t>(field(p, &next));
  }
  entry->serverType = NL_UNKNOWN_COMM_SERVER;
  entry->transport = NL_UNKNOWN_TRANSPORT;
  if (next) {
    p = next;
    entry->serverType = static_cast<uint16_t>(field(p, &next));
    if (next) entry->transport = field(next, &next);
  }
  if (entry->nosServerType == 0 && entry->resolutionType == 0) return false;
  CopySatName(entry->name, name.get());
  return true;
}

// Fills in a missing transport where the method implies one. A named-pipe entry stays unknown,
// because that query can be asked for TCP/IP and SPX alike.
void RepairTransport(SatEntry* entry) {
  if (entry->transport != NL_UNKNOWN_TRANSPORT) return;
  switch (entry->resolutionType) {
    case NL_BINDERY_ADDR_RES: entry->transport = NL_ISPX; break;
    case NL_DNS_ADDR_RES:
    case NL_WINCE_ADDR_RES: entry->transport = NL_TCPIP; break;
    case NL_NETBIOS_ADDR_RES: entry->transport = NL_NETBIOS; break;
    default: break;
  }
}

// The address, engine version and product letter are left out, so an entry read back has
// addressLength 0 and ResolveNameToAddress goes by its method or NOS kind. False means that the
// text did not fit and must not be stored.
bool FormatSatText(const SatEntry& e, char* buffer, size_t size) {
  int n;
  if (e.resolutionType == NL_NETBIOS_ADDR_RES)
    n = std::snprintf(buffer, size, "%s,%d,%d,%d,%d,%d", e.name, e.nosServerType, e.resolutionType, e.netbiosLana,
                      e.serverType, static_cast<int>(e.transport));
  else
    n = std::snprintf(buffer, size, "%s,%d,%d,%d,%d", e.name, e.nosServerType, e.resolutionType, e.serverType,
                      static_cast<int>(e.transport));
  return n >= 0 && static_cast<size_t>(n) < size;
}

void FreeSatEntry(SatEntry* e) {
  std::memset(e, 0, sizeof *e);
  e->serverType = NL_UNKNOWN_COMM_SERVER;
  e->transport = NL_UNKNOWN_TRANSPORT;
}

// An exact server type beats a generic entry (NL_UNKNOWN_COMM_SERVER) wherever the two stand in
// the table, so the scan goes on after a generic hit. *companion may be filled even when the call
// fails; getAddrByName then uses it to order its records.
NL_STATUS FindSatEntry(const char* name, uint32_t serverType, uint16_t* index, uint16_t* companion) {
  *index = kNoSatIndex;
  *companion = kNoSatIndex;
  if (!g_sat) return NL_NO_SERVER_ADDRESS;
  const uint32_t companionType = CompanionType(serverType);
  uint16_t generic = kNoSatIndex;
  for (uint32_t i = 0; i < kSatEntries; ++i) {
    const SatEntry& e = g_sat[i];
    if (!e.name[0] || !sameName(e.name, name)) continue;
    if (e.serverType == serverType) {
      *index = static_cast<uint16_t>(i);
      if (*companion != kNoSatIndex) break;
    } else if (e.serverType == NL_UNKNOWN_COMM_SERVER) {
      generic = static_cast<uint16_t>(i);
    } else if (e.serverType == companionType && *companion == kNoSatIndex) {
      *companion = static_cast<uint16_t>(i);
      if (*index != kNoSatIndex) break;
    }
  }
  if (*index != kNoSatIndex) return 0;
  if (generic != kNoSatIndex) {
    *index = generic;
    return 0;
  }
  return NL_NO_SERVER_ADDRESS;
}

// Reuses a slot of the same name whose type is equal or generic, and a generic one thereby takes
// on serverType; otherwise the first free slot is used. The scan must run on past free slots,
// since FreeSatEntry can leave holes before used ones.
NL_STATUS AddSatEntry(uint16_t* index, const char* name, uint32_t serverType, uint32_t nosServerType,
                      const NL_NET_ADDRESS* address) {
  *index = kNoSatIndex;
  if (!g_sat) return NL_SAT_FULL;
  uint32_t found = kSatEntries;
  uint32_t firstFree = kSatEntries;
  for (uint32_t i = 0; i < kSatEntries; ++i) {
    const SatEntry& e = g_sat[i];
    if (!e.name[0]) {
      if (firstFree == kSatEntries) firstFree = i;
      continue;
    }
    if ((e.serverType == serverType || e.serverType == NL_UNKNOWN_COMM_SERVER) && sameName(e.name, name)) {
      found = i;
      break;
    }
  }
  if (found == kSatEntries) found = firstFree;
  if (found == kSatEntries) return NL_SAT_FULL;
  fillFromRecord(&g_sat[found], name, serverType, nosServerType, address);
  *index = static_cast<uint16_t>(found);
  return 0;
}

// Marks the slot and leaves its contents in place. MergeSatFromRegistry frees a marked slot when
// it meets the registry value with the same method and transport.
void DeleteSatEntry(uint32_t index) {
  if (!g_sat || index >= kSatEntries) {
    QLN_TRACE(2, "DeleteSatEntry : index %u outside the table", static_cast<unsigned>(index));
    return;
  }
  g_sat[index].deleted = 1;
}

void SatEntryToNetAddr(NL_NET_ADDRESS* a, const SatEntry& e) {
  std::memset(a, 0, sizeof *a);
  a->addressFamily = e.transport;
  a->addressLength = a->addressLength2 = e.addressLength;
  std::memcpy(a->address, e.address, sizeof a->address);
  a->addrResolutionType = e.resolutionType;
  if (e.transport == NL_NETBIOS) {
    // 65535 and above name no adapter; 0xFFFFFFFF is any.
    const uint32_t lana = e.netbiosLana == 0xFFFFu ? NL_NETBIOS_LANA_ANY : e.netbiosLana;
    std::memcpy(reinterpret_cast<uint8_t*>(a) + NL_NETBIOS_LANA_OFFSET, &lana, 4);
  }
}

// Failure is not reported: without the mutex, or once the wait has run out, the caller proceeds
// unlocked. MergeSatFromRegistry takes no lock of its own, so its callers create one of these
// around it.
SatRegistryLock::SatRegistryLock() {
  if (QX_FAILED(QXNamedMutexCreate(g_satMutexName, 0, &m_mutex))) {
    QLN_TRACE(2, "SAT lock : %s cannot be made, going on without it", g_satMutexName);
    m_mutex = QX_INVALID_HANDLE;
    return;
  }
  const QXRESULT hr = QXNamedMutexWait(m_mutex, g_satLockWaitMs);
  m_held = QX_SUCCEEDED(hr);
  if (!m_held)
    QLN_TRACE(1, "SAT lock : %s not had within %u ms, going on without it", g_satMutexName,
              static_cast<unsigned>(g_satLockWaitMs));
}

// A mutex that was opened but not obtained is closed without a release, since this thread does not
// own it.
SatRegistryLock::~SatRegistryLock() {
  if (m_held) QXNamedMutexRelease(m_mutex);
  if (m_mutex != QX_INVALID_HANDLE) QXNamedMutexClose(m_mutex);
}

// Fills slots from 0 upward without looking for used ones, so the table must be allocated and
// still empty. Of several values for one name and type the first wins. If NumSatEntries cannot be
// read, nothing is loaded.
void LoadSatFromRegistry() {
  // The machine root, where every write and merge goes.
  XREGKEY key = openKey();
  if (!key) return;
  uint32_t count = 0;
  if (xRegGetDword(key, "NumSatEntries", &count) != 0) {
    xRegCloseKey(key);
    return;
  }
  {
    SatRegistryLock lock;
    uint32_t next = 0;
    for (uint32_t n = 0; n < count && next < kSatEntries; ++n) {
      SatEntry parsed;
      if (!readSatEntry(key, n, &parsed)) continue;
      uint16_t index, companion;
      if (FindSatEntry(parsed.name, parsed.serverType, &index, &companion) == 0 &&
          (g_sat[index].serverType == parsed.serverType || g_sat[index].serverType == NL_UNKNOWN_COMM_SERVER))
        continue;
      RepairTransport(&parsed);
      g_sat[next++] = parsed;
    }
  }
  xRegCloseKey(key);
}

// Brings registry values into a live table; the caller closes the key. The local marks decide what
// a value does to its entry: a deleted one may be freed, one not marked valid takes over the
// registry's method, NOS kind and transport, and a valid one keeps its own, except that a NOS kind
// of 0 is filled in.
void MergeSatFromRegistry(XREGKEY key) {
  uint32_t count = 0;
  if (xRegGetDword(key, "NumSatEntries", &count) != 0) return;
  for (uint32_t n = 0; n < count; ++n) {
    SatEntry parsed;
    if (!readSatEntry(key, n, &parsed)) continue;
    // The table's entries carry repaired transports; so does the twin.
    RepairTransport(&parsed);
    uint16_t index, companion;
    if (FindSatEntry(parsed.name, parsed.serverType, &index, &companion) == 0) {
      SatEntry& e = g_sat[index];
      if (e.deleted) {
        if (e.resolutionType == parsed.resolutionType && e.transport == parsed.transport) FreeSatEntry(&e);
      } else if (!e.valid) {
        e.resolutionType = parsed.resolutionType;
        e.nosServerType = parsed.nosServerType;
        e.transport = parsed.transport;
        if (parsed.resolutionType == NL_NETBIOS_ADDR_RES) e.netbiosLana = parsed.netbiosLana;
      } else if (e.nosServerType == 0) {
        e.nosServerType = parsed.nosServerType;
      }
      continue;
    }
    // The record has address length 0, so the new slot holds just the method, kinds and transport.
    // fillFromRecord leaves valid at 0, which lets the next merge update the slot again.
    NL_NET_ADDRESS record{};
    record.addressFamily = parsed.transport;
    record.addrResolutionType = parsed.resolutionType;
    const uint32_t lana = parsed.netbiosLana;
    std::memcpy(reinterpret_cast<uint8_t*>(&record) + NL_NETBIOS_LANA_OFFSET, &lana, 4);
    uint16_t added;
    AddSatEntry(&added, parsed.name, parsed.serverType, parsed.nosServerType, &record);
    if (added != kNoSatIndex && parsed.resolutionType == NL_NETBIOS_ADDR_RES) g_sat[added].netbiosLana = parsed.netbiosLana;
  }
}

void reReadSATforResolveName() {
  XREGKEY key = openKey();
  if (!key) return;
  {
    SatRegistryLock lock;
    MergeSatFromRegistry(key);
  }
  xRegCloseKey(key);
}

// Merges before writing, because the values are renumbered from 0 and entries stored by other
// processes would otherwise be overwritten and lost. One lock spans both steps, so another process
// that holds to it cannot write in between.
void WriteSatToRegistry() {
  XREGKEY key = openKey();
  if (!key || !g_sat) {
    if (key) xRegCloseKey(key);
    return;
  }
  {
    SatRegistryLock lock;
    MergeSatFromRegistry(key);
    for (uint32_t i = 0; i < kSatEntries; ++i) g_sat[i].written = 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < kSatEntries; ++i) {
      SatEntry& e = g_sat[i];
      // An entry without a method is not stored, and this includes one whose method
      // ResolveNameToAddress cleared if the merge did not restore it.
      if (e.resolutionType == 0 || !e.name[0] || e.written) continue;
      // The 80 spare bytes cover the longest tail: five commas, four 16-bit numbers of up to 5
      // digits and a signed 32-bit one of up to 11 characters, 36 in all.
      char text[kSatNameSize + 80];
      if (!FormatSatText(e, text, sizeof text)) continue;
      for (uint32_t j = 0; j < kSatEntries; ++j) {
        SatEntry& other = g_sat[j];
        if (j == i || !other.name[0] || !sameName(other.name, e.name)) continue;
        // One value stands for its duplicates: a generic entry covers the other entries of its
        // name, a typed one those of the same type.
        if (e.serverType == NL_UNKNOWN_COMM_SERVER || other.serverType == e.serverType) other.written = 1;
      }
      e.written = 1;
      char name[32];
      std::snprintf(name, sizeof name, "SatEntry%u", static_cast<unsigned>(n));
      // A failed write ends the loop with n at the number of values stored, and NumSatEntries then
      // gets that number.
      if (xRegSetString(key, name, text, static_cast<uint32_t>(std::strlen(text))) != 0) break;
      ++n;
    }
    // Set after the values it counts. If there were three and now two, SatEntry2 stays in the
    // registry, but the readers stop at the count of 2.
    xRegSetDword(key, "NumSatEntries", n);
  }
  xRegCloseKey(key);
}

}  // namespace qln

using namespace qln;

namespace {

// The caller's name as UTF-8, cut as the table keeps names.
bool nameCopy(const char* name, bool fromLocal, char (&out)[kSatNameSize]) {
  if (!fromLocal) {
    CopySatName(out, name);
    return true;
  }
  const size_t length = std::strlen(name);
  std::unique_ptr<char[]> utf8(new (std::nothrow) char[length * 3 + 1]);
  if (!utf8) return false;
  utf8[0] = 0;
  xLocalToUtf8(utf8.get(), name);
  CopySatName(out, utf8.get());
  return true;
}

NL_STATUS addCacheEntry(const char* serverName, uint32_t serverType, uint32_t nosServerType,
                        const NL_NET_ADDRESS* address, bool fromLocal) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (!serverName || !address) return NL_NULL_ARGUMENT;
  // The address area holds 32 bytes: a longer record is refused.
  if (address->addressLength2 > NL_ADDRESS_BYTES) return NL_NULL_ARGUMENT;
  GlobalLock hold;
  // g_initialized was read before the lock was taken, so the table is tested again under it.
  if (!g_sat) return NL_NOT_INITIALIZED;
  char name[kSatNameSize];
  if (!nameCopy(serverName, fromLocal, name)) return NL_START_FAILED;
  uint16_t index = kNoSatIndex;
  const NL_STATUS status = AddSatEntry(&index, name, serverType, nosServerType, address);
  if (status == 0) {
    // Must come before WriteSatToRegistry: the merge in there would replace the method, NOS kind
    // and transport of an entry not marked valid with the older registry values.
    g_sat[index].valid = 1;
    WriteSatToRegistry();
  }
  return status;
}

NL_STATUS deleteCacheEntry(const char* serverName, uint32_t serverType, bool fromLocal) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (!serverName) return NL_NULL_ARGUMENT;
  GlobalLock hold;
  if (!g_sat) return NL_NOT_INITIALIZED;
  char name[kSatNameSize];
  if (!nameCopy(serverName, fromLocal, name)) return NL_START_FAILED;
  uint16_t index, companion;
  const NL_STATUS status = FindSatEntry(name, serverType, &index, &companion);
  if (status == 0) {
    DeleteSatEntry(index);
    WriteSatToRegistry();
  }
  return status;
}

// The port from the name, in network order, over a TCP/IP record.
void applyPort(NL_NET_ADDRESS* record, bool hasPort, uint16_t port) {
  if (!hasPort) return;
  record->address[0] = static_cast<uint8_t>(port >> 8);
  record->address[1] = static_cast<uint8_t>(port);
}

// *count is the room in addresses on entry and the number of records written on success; a bad
// hint or a failed resolution sets it to 0. GlobalLock is held through the whole resolution, so
// other users of that lock wait for DNS as well.
NL_STATUS getAddrByName(const char* serverName, const char* transportHints, uint32_t serverType,
                        uint32_t* nosServerType, uint32_t* count, NL_NET_ADDRESS* addresses, bool fromLocal) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (!count || *count < 1 || !addresses || !serverName) return NL_NULL_ARGUMENT;
  const uint32_t room = *count;
  std::string text;
  if (fromLocal) {
    const size_t length = std::strlen(serverName);
    std::unique_ptr<char[]> utf8(new (std::nothrow) char[length * 3 + 1]);
    if (!utf8) return NL_START_FAILED;
    utf8[0] = 0;
    xLocalToUtf8(utf8.get(), serverName);
    text = utf8.get();
  } else {
    text = serverName;
  }
  char name[kSatNameSize];
  bool hasPort = false;
  uint16_t port = 0;
  SplitNameAndPort(text.c_str(), name, sizeof name, &hasPort, &port);
  AddrHints hints;
  if (!ParseTransportHints(transportHints, &hints)) {
    *count = 0;
    return NL_NULL_ARGUMENT;
  }
  GlobalLock hold;
  if (!g_sat) return NL_NOT_INITIALIZED;
  NL_NET_ADDRESS tcp, spx;
  ClearAddress(&tcp);
  ClearAddress(&spx);
  uint16_t satIndex = kNoSatIndex, companion = kNoSatIndex;
  uint32_t nos = NL_UNKNOWN_SERVER;
  const NL_STATUS status = ResolveNameToAddress(name, serverType, &satIndex, &companion, &nos,
                                                hints.tcp ? &tcp : nullptr, nullptr, hints.spx ? &spx : nullptr);
  if (nosServerType) *nosServerType = nos;
  if (status != 0) {
    *count = 0;
    return status;
  }
  bool tcpFirst = hints.tcpPreferred;
  // A satIndex still set here means that the stored address was the answer, so its transport
  // leads; failing that the companion's transport decides, and then the first hint.
  if (satIndex != kNoSatIndex) {
    tcpFirst = g_sat[satIndex].transport == NL_TCPIP;
    if (g_sat[satIndex].transport != NL_TCPIP && g_sat[satIndex].transport != NL_ISPX) tcpFirst = hints.tcpPreferred;
  } else if (companion != kNoSatIndex &&
             (g_sat[companion].transport == NL_ISPX || g_sat[companion].transport == NL_TCPIP)) {
    tcpFirst = g_sat[companion].transport == NL_TCPIP;
  }
  uint32_t written = 0;
  // Records beyond the room are dropped without an error: with room for 1 and both found, the
  // caller gets the preferred one. The port from the name goes into the caller's copy and not into
  // the table.
  auto put = [&](const NL_NET_ADDRESS& record, bool isTcp) {
    if (written >= room) return;
    addresses[written] = record;
    if (isTcp) applyPort(&addresses[written], hasPort, port);
    ++written;
  };
  const bool tcpFilled = hints.tcp && tcp.addrResolutionType != 0;
  const bool spxFilled = hints.spx && spx.addrResolutionType != 0;
  // SPX stands between the two TCP/IP tests, so TCP/IP lands before or after it without any
  // sorting.
  if (tcpFirst && tcpFilled) put(tcp, true);
  if (spxFilled) put(spx, false);
  if (!tcpFirst && tcpFilled) put(tcp, true);
  *count = written;
  return 0;
}

}  // namespace

QLNET_API NL_STATUS nlAddCacheEntry(const char* serverName, uint32_t serverType, uint32_t nosServerType,
                                    const NL_NET_ADDRESS* address) {
  return addCacheEntry(serverName, serverType, nosServerType, address, false);
}
// The ASCII forms take the name in the local character set and have it converted to UTF-8; the
// plain forms use the bytes as UTF-8 already.
QLNET_API NL_STATUS nlAddCacheEntryASCII(const char* serverName, uint32_t serverType, uint32_t nosServerType,
                                         const NL_NET_ADDRESS* address) {
  return addCacheEntry(serverName, serverType, nosServerType, address, true);
}
QLNET_API NL_STATUS nlDeleteCacheEntry(const char* serverName, uint32_t serverType) {
  return deleteCacheEntry(serverName, serverType, false);
}
QLNET_API NL_STATUS nlDeleteCacheEntryASCII(const char* serverName, uint32_t serverType) {
  return deleteCacheEntry(serverName, serverType, true);
}
QLNET_API NL_STATUS nlGetAddrByName(const char* serverName, const char* transportHints, uint32_t serverType,
                                    uint32_t* nosServerType, uint32_t* count, NL_NET_ADDRESS* addresses) {
  return getAddrByName(serverName, transportHints, serverType, nosServerType, count, addresses, false);
}
QLNET_API NL_STATUS nlGetAddrByNameASCII(const char* serverName, const char* transportHints, uint32_t serverType,
                                         uint32_t* nosServerType, uint32_t* count, NL_NET_ADDRESS* addresses) {
  return getAddrByName(serverName, transportHints, serverType, nosServerType, count, addresses, true);
}
