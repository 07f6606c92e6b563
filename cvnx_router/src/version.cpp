// Operation 26 (the versions of the router and its engines) and the
// engine information cache: what the router learns once per engine.
#include <qlclient/eventlog.h>
#include <qlclient/utf8text.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "srbint.h"
#include "remote/remote.h"
#include "route/route.h"
#include "svchost.h"
#include "win32/locator.h"

namespace qlr {

using namespace qlsrb;

namespace {

// Answers operation 26 with up to three version records in a row (router, local engine, remote
// engine) and keeps a fixed table of what was learned about engines. ZlkOp_Version fills the
// records; GetEngineVersion gets an engine's record from the communications layer or by sending
// the engine a request of its own, and ApplyVersionOverride lowers each record to a configured
// level. GetEngineInfo uses the same GetEngineVersion to derive platform kind and message format
// for a table entry, without the override. The table, its count and its mutex are usable only
// between InitEngineInfoCache and ShutdownEngineInfoCache.
constexpr uint16_t kRouterMajor = 11;
constexpr uint16_t kRouterMinor = 30;
constexpr uint8_t kRouterLetter = 'N';
constexpr uint16_t kRouterBuild = 41;

const char16_t kOverrideKey[] = u"SOFTWARE\\Quillet Software\\Corvane Router\\Settings Override\\";

// Guards s_entries and s_entryCount. GetEngineInfo keeps it held while it talks to the engine, so
// a slow engine delays lookups too. EngineInfoEntry reads the table without it.
QXHandle s_cacheMutex = 0;
EngineInfo* s_entries = nullptr;
// The number of entries in use, not a bound for scans: freed entries leave holes, so loops must
// run to kEngineInfoEntries.
uint32_t s_entryCount = 0;

// The request count serves as the clock for entry ages: a smaller age means used longer ago.
// Relaxed order is enough because ages are only compared with each other.
uint32_t callCounter() { return g_counters.zlkRequests.load(std::memory_order_relaxed); }

// The file name of the program's path, as the event log shows it.
std::u16string programFileName() {
  // One element more than the size passed below, and zero-filled, so the text stays terminated
  // even when the path fills the whole length.
  char16_t path[QX_MAX_PATH + 1] = {};
  if (QX_FAILED(QXProcessGetImagePath(path, QX_MAX_PATH))) return std::u16string();
  std::u16string full(path);
  const size_t slash = full.find_last_of(u"/\\");
  // "/opt/app/prog" has its last separator at 8 and gives "prog"; a name without separators is
  // returned whole.
  return slash == std::u16string::npos ? full : full.substr(slash + 1);
}

// Reads a string value as ASCII. False means missing, not a string, or too long for the buffer if
// the call reports that as a failure; out is then left unchanged.
bool readOverrideValue(const std::u16string& key, const char16_t* name, std::string* out) {
  char16_t buffer[64] = {};
  // One character is held back from the size, so at most 63 are filled in and the zeroed last one
  // ends the text.
  QXDWORD size = sizeof buffer - sizeof(char16_t);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, key.c_str(), name, &type, buffer, &size))) return false;
  if (type != QX_REG_TYPE_STRING) return false;
  out->clear();
  for (const char16_t* p = buffer; *p && p < buffer + 63; ++p) out->push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return true;
}

// A decimal number times 100, truncated; -1 when there is none.
int32_t levelOf(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  // At least one digit must come first, so ".5" and an empty text give -1.
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
  // The digit loop stops once the value reaches 100000, so whole is at most 999999 and the
  // multiplication below cannot overflow.
  int64_t whole = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && whole < 100000) whole = whole * 10 + (text[at++] - '0');
  int64_t hundredths = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    // Always two rounds, so a missing digit counts as zero: "11.3" gives 11 and 30, level 1130.
    // Further digits are ignored: "9.505" gives 950.
    for (int digit = 0; digit < 2; ++digit) {
      hundredths *= 10;
      if (at < text.size() && text[at] >= '0' && text[at] <= '9') hundredths += text[at++] - '0';
    }
  }
  const int64_t level = whole * 100 + hundredths;
  return level > 100000 ? -1 : static_cast<int32_t>(level);
}

void putClassic(uint8_t* record, uint16_t major, uint16_t minor, uint8_t letter) {
  putU16(record + kVerMajor, major);
  putU16(record + kVerMinor, minor);
  record[kVerLetter] = letter;
}

// Gives an entry back; the caller holds the cache mutex. Clearing it also clears inUse. The count
// goes down for a reused entry as well, which is right although reuse did not raise it, because
// the entry is now empty.
void freeEntry(EngineInfo* entry) {
  std::memset(entry, 0, sizeof *entry);
  if (s_entryCount) --s_entryCount;
}

// Asks an engine for its credential flags by sending operation 26 with a tag in the data.
// GetEngineInfo calls it only with a session, hence with a request, and ignores the status: on
// failure the entry keeps the defaults set there.
ZLK_STATUS getEngineCapabilities(ZlkOpRequest* request, ClientInfo* client, EngineInfo* engine) {
  uint8_t capabilities[kKVerSize] = {};
  std::memcpy(capabilities, kKVerTag, 4);
  uint32_t length = kKVerSize;
  ZlkOpRequest r{};
  r.operation = 26;
  r.base = 26;
  r.dataBuffer = capabilities;
  r.dataLength = &length;
  r.maxData = kKVerSize;
  r.maxData2 = kKVerSize;
  r.keyNumber = 0xFFFFFFFFu;
  r.clientAttrib = request->clientAttrib;
  r.client = client;
  r.session = request->session;
  r.terminalSession = request->terminalSession;
  T_SRBBUF* buffer = nullptr;
  const bool remote = r.session && r.session->engineSession != kLocalEngineSession;
  ZLK_STATUS status = GetSRBBuffer(0, remote ? 1 : 0, &buffer);
  if (status) return status;
  r.srbBuf = buffer;
  SrbParts parts{};
  // Each step runs only while status is 0, so every outcome after the buffer was obtained reaches
  // the single FreeSRBBuffer at the end.
  status = InitSrbHeaders(&r, client, fmtCvnx790, &parts);
  if (status == 0) status = SrbRoutinesFor(fmtCvnx790)->formatData(&r, kKVerSize, kKVerSize, &parts);
  if (status == 0) status = SendToEngine(&r, r.session, buffer);
  // A successful send says only that a reply arrived; the engine's own status is in the reply
  // header.
  if (status == 0) status = getU16(buffer->buffer + kHdrStatus);
  uint32_t family = 0;
  if (status == 0) status = UnformatSrbHeaders(&r, client, &family, &parts);
  // The length is read at an offset of this family's header, so a reply of another family is
  // ignored.
  if (status == 0 && family == fmtCvnx && parts.data) {
    const uint32_t returned = getU32(buffer->buffer + kNDataLength);
    // Only a full-length reply that repeats the tag is believed. Otherwise the entry's flags stay
    // as they were, and the status is still 0.
    if (returned >= kKVerSize && std::memcmp(parts.data, kKVerTag, 4) == 0) {
      const uint8_t flags = parts.data[kKVerFlags];
      engine->promptForCredentials = (flags & kKVerPrompt) ? 1 : 0;
      engine->allowStoredCredentials = (flags & kKVerAllowStored) ? 1 : 0;
      if (engine->allowStoredCredentials)
        engine->usedStoredCredentials = static_cast<uint16_t>(checkPastUseOfStoredCredentials(engine));
    }
  }
  FreeSRBBuffer(buffer);
  return status;
}

// The locator cache remembers the path's server as not running.
bool serverMarkedNotRunning(const NL_NORMALIZED_PATH* path) {
  LocatorEntry entry;
  // The lookup returns a pointer after giving up the cache's lock, and the entry may be reused
  // meanwhile. The state is therefore taken from a copy that LocatorEntrySnapshot makes under the
  // lock.
  const LocatorEntry* slot = LookupPathInLocatorCache(path);
  return slot && LocatorEntrySnapshot(slot, &entry) && entry.state == kLocServerDown;
}

// The version record of the engine a path leads to, through the
// communications layer; a server that cannot be reached is remembered as
// not running.
bool remoteVersion(ZlkOpRequest* request, ClientInfo* client, NL_NORMALIZED_PATH* path, uint8_t* record) {
  if (InitRemoteAccess(client) != 0) return false;
  // The path belongs to the caller's stack frame, so the request points at it only during
  // normalisation and gets its own pathInfo back before any return.
  NL_NORMALIZED_PATH* const given = request->pathInfo;
  request->pathInfo = path;
  const ZLK_STATUS normalised = nlNormalizePathStep(request);
  request->pathInfo = given;
  if (normalised != 0) return false;
  RouterSession* session = nullptr;
  if (ConnectToEngineIPC(path, request, client, &session) != 0 || !session) {
    // Later version requests for this server find the mark through serverMarkedNotRunning and skip
    // the connection attempt. Failures before this point leave no mark.
    AddServerNotRunningToLocatorCache(path->srv);
    return false;
  }
  return GetEngineVersion(client, session, record) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Version override

void GetVersionOverride(uint32_t* level, uint8_t* letter) {
  *level = 0;
  *letter = 0;
  // The setting is kept per program, under a subkey named after the executable's file name.
  const std::u16string key = std::u16string(kOverrideKey) + programFileName();
  std::string text;
  if (!readOverrideValue(key, u"Version Level", &text)) return;
  const int32_t value = levelOf(text);
  // Accepts 5.10 to 11.99. Anything else, including the -1 of an unreadable number, leaves level
  // at 0, which means no override.
  if (value < 510 || value > 1199) return;
  *level = static_cast<uint32_t>(value);
  // Read only after a valid level, so a type without a level has no effect. Only its first
  // character counts.
  if (readOverrideValue(key, u"Version Type", &text) && !text.empty()) *letter = static_cast<uint8_t>(text[0]);
}

// Lowers a record to the level but never raises it. With level 950, a record of 11.30 (1130)
// becomes 9.50, while 9.10 (910) stays. Applying it twice gives the same record. Levels up to 1199
// fit the compact record's one-byte fields, as major is at most 11 and minor at most 99.
void ApplyVersionOverride(bool compact, uint32_t level, uint8_t letter, uint8_t* record) {
  if (level == 0) return;
  const uint32_t version = compact ? record[kZVerMajor] * 100u + record[kZVerMinor]
                                   : getU16(record + kVerMajor) * 100u + getU16(record + kVerMinor);
  if (version < level) return;
  // Without a "Version Type" the record keeps its letter.
  if (compact) {
    record[kZVerMajor] = static_cast<uint8_t>(level / 100);
    record[kZVerMinor] = static_cast<uint8_t>(level % 100);
    if (letter) record[kZVerLetter] = letter;
  } else {
    putU16(record + kVerMajor, static_cast<uint16_t>(level / 100));
    putU16(record + kVerMinor, static_cast<uint16_t>(level % 100));
    if (letter) record[kVerLetter] = letter;
  }
}

// ---------------------------------------------------------------------------
// Engine versions

ZLK_STATUS GetEngineVersion(ClientInfo* client, RouterSession* session, uint8_t* record) {
  // The layer learned a remote engine's version when it opened the session.
  if (session && session->engineSession != kLocalEngineSession && RemoteAccessRunning() && QNSL.nlGetEngineVersion) {
    // The call's result is not looked at. If nothing is written the record stays zero, and
    // GetEngineInfo reads a major of 0 as version 6.00.
    uint8_t version[kVersionRecordSize] = {};
    QNSL.nlGetEngineVersion(session->engineSession, version);
    std::memcpy(record, version, kVersionRecordSize);
    return 0;
  }
  // Reached for a local engine, for no session at all, and for a remote one when the layer is not
  // running or lacks the call. The engine is then asked with an ordinary request.
  uint8_t answer[kVersionRecordSize] = {};
  uint32_t length = kVersionRecordSize;
  ZlkOpRequest r{};
  r.operation = 26;
  r.base = 26;
  r.dataBuffer = answer;
  r.dataLength = &length;
  r.maxData = kVersionRecordSize;
  r.maxData2 = kVersionRecordSize;
  r.keyNumber = 0xFFFFFFFFu;
  r.client = client;
  r.session = session;
  r.terminalSession = -1;
  T_SRBBUF* buffer = nullptr;
  const bool remote = session && session->engineSession != kLocalEngineSession;
  ZLK_STATUS status = GetSRBBuffer(0, remote ? 1 : 0, &buffer);
  if (status) return status;
  r.srbBuf = buffer;
  SrbParts parts{};
  status = InitSrbHeaders(&r, client, fmtZlk, &parts);
  if (status == 0) status = SrbRoutinesFor(fmtZlk)->formatData(&r, kVersionRecordSize, kVersionRecordSize, &parts);
  if (status == 0) status = SendToEngine(&r, session, buffer);
  if (status == 0) status = getU16(buffer->buffer + kHdrStatus);
  uint32_t family = 0;
  if (status == 0) status = UnformatSrbHeaders(&r, client, &family, &parts);
  if (status == 0) {
    const uint8_t* h = buffer->buffer;
    // Where the data offset stands in the header depends on the family the reply came in, not on
    // the one that was sent.
    const uint32_t at = family == fmtZlk ? getU32(h + kKDataOffset) : getU32(h + kNDataOffset);
    // The offset is compared with the block length first, so the subtraction cannot wrap around.
    // The caller's record is written only when the whole record lies inside the block.
    if (at == 0 || at > parts.blockLength || parts.blockLength - at < kVersionRecordSize) status = CVERR_BAD_REPLY;
    else std::memcpy(record, h + at, kVersionRecordSize);
  }
  FreeSRBBuffer(buffer);
  return status;
}

// Builds the answer in the caller's buffer: router at 0, local engine at one record size, remote
// engine at two. Each further record needs room and an engine that answers. A missing one only
// shortens the returned length; the status is still 0.
ZLK_STATUS ZlkOp_Version(ZlkOpRequest* request, ClientInfo* client) {
  auto* data = static_cast<uint8_t*>(request->dataBuffer);
  if (!data || request->maxData < kVersionRecordSize) {
    if (request->dataLength) *request->dataLength = 0;
    return ZERR_DATABUF_TOO_SHORT;
  }
  // Kept because the engine calls below can write through request->keyLength, as DuzeveDivevuzERI
  // does. It bounds the key text later and is put back at the end.
  const uint32_t keyLength = request->keyLength ? *request->keyLength : 0;
  uint32_t level = 0;
  uint8_t letter = 0;
  GetVersionOverride(&level, &letter);

  // The buffer's incoming bytes choose the form, so they must be tested before the router's record
  // is written over them.
  const bool compact = request->maxData >= 4 && std::memcmp(data, kZVerTag, 4) == 0;
  if (compact) {
    data[kZVerMajor] = static_cast<uint8_t>(kRouterMajor);
    data[kZVerLetter] = kRouterLetter;
    data[kZVerMinor] = static_cast<uint8_t>(kRouterMinor);
    putU16(data + kZVerBuild, kRouterBuild);
  } else {
    putClassic(data, kRouterMajor, kRouterMinor, kRouterLetter);
  }
  ApplyVersionOverride(compact, level, letter, data);
  uint32_t answer = kVersionRecordSize;

  // The local engine's record: from the engine bound in this process, else
  // through the local channel.
  uint8_t local[kVersionRecordSize] = {};
  bool haveLocal = false;
  if (request->maxData >= 2 * kVersionRecordSize) {
    if (InProcessEngineBound()) {
      // The in-process call works on the same request, so its data fields are aimed at the second
      // record's place for the call. All three are saved here and restored whatever the call
      // returns.
      void* const dataBuffer = request->dataBuffer;
      uint32_t* const dataLength = request->dataLength;
      const uint32_t maxData = request->maxData;
      uint32_t length = kVersionRecordSize;
      request->dataBuffer = data + kVersionRecordSize;
      request->dataLength = &length;
      request->maxData = kVersionRecordSize;
      // With a null path the key is passed on as it is, without being rewritten for the engine.
      haveLocal = DuzeveDivevuzERI(request, client, nullptr) == 0;
      request->dataBuffer = dataBuffer;
      request->dataLength = dataLength;
      request->maxData = maxData;
      // Kept separately because this record may also have to serve as the remote one.
      if (haveLocal) std::memcpy(local, data + kVersionRecordSize, kVersionRecordSize);
    } else {
      RouterSession* session = nullptr;
      haveLocal = ConnectToEngineIPC(LocalServerPath(), request, client, &session) == 0 && session &&
                  GetEngineVersion(client, session, local) == 0;
    }
    if (haveLocal) {
      // Engine records have the classic layout even when the router's own is compact, hence false.
      ApplyVersionOverride(false, level, letter, local);
      std::memcpy(data + kVersionRecordSize, local, kVersionRecordSize);
      answer = 2 * kVersionRecordSize;
    }
  }

  // A remote engine's record: through the request's position block when it
  // names a session of this client, else the engine the path leads to.
  if (request->maxData >= 3 * kVersionRecordSize &&
      (g_config.remote || g_config.useXds)) {
    uint8_t remote[kVersionRecordSize] = {};
    bool haveRemote = false;
    if (request->posBlock && ValidInputPosBlock(request) == 0 && request->posBlock[QLR_POS_OPEN_MARK_AT] == QLR_POS_OPEN_MARK) {
      // The file was opened through the in-process engine, so its record is the local one already
      // fetched; without that there is no third record.
      if (request->posBlock[QLR_POS_TRANSPORT_AT] == 'L' && InProcessEngineBound()) {
        if (haveLocal) {
          std::memcpy(remote, local, kVersionRecordSize);
          haveRemote = true;
        }
      } else if (RouterSession* s = SessionAt(getU16(request->posBlock + 124))) {
        // Another client's session is never asked: the answer stays short.
        if (s->owner == client && s->alive) haveRemote = GetEngineVersion(client, s, remote) == 0;
      }
    } else if (request->keyBuffer && keyLength && static_cast<const char*>(request->keyBuffer)[0]) {
      // The key may lack a terminator, so the search for its end stops at the key length.
      std::string key(static_cast<const char*>(request->keyBuffer),
                      strnlen(static_cast<const char*>(request->keyBuffer), keyLength));
      // The layer's normalisation writes its whole work area.
      std::vector<char> work(std::max<uint32_t>(kNlNormalizeBufferSize, 3 * QL_MAX_PARSE_PATH + 3), 0);
      NL_NORMALIZED_PATH path{};
      path.buffer = work.data();
      path.bufferSize = static_cast<uint32_t>(work.size());
      if (xParsePathName(key.c_str(), &path) == 0) {
        // Such a path leads to no remote engine, so the local record takes the third place too.
        if (path.cType == NL_CTYPE_LOCAL || IsFpnwServer(path.srv)) {
          if (haveLocal) {
            std::memcpy(remote, local, kVersionRecordSize);
            haveRemote = true;
          }
        } else if (!serverMarkedNotRunning(&path)) {
          haveRemote = remoteVersion(request, client, &path, remote);
        }
      }
    }
    if (haveRemote) {
      // The record may be a copy of the local one, already overridden. Repeating the override does
      // no harm.
      ApplyVersionOverride(false, level, letter, remote);
      // Without the local engine's record its place stays zero.
      if (!haveLocal) std::memset(data + kVersionRecordSize, 0, kVersionRecordSize);
      std::memcpy(data + 2 * kVersionRecordSize, remote, kVersionRecordSize);
      answer = 3 * kVersionRecordSize;
    }
  }

  // The pointer is cleared along with the release, so that whoever handles the request next does
  // not free the buffer again.
  if (request->srbBuf) {
    FreeSRBBuffer(request->srbBuf);
    request->srbBuf = nullptr;
  }
  if (request->dataLength) *request->dataLength = answer;
  if (request->keyLength) *request->keyLength = keyLength;
  return 0;
}

// ---------------------------------------------------------------------------
// Engine information cache

uint32_t PlatformKindOf(uint8_t letter) {
  // Groups platform letters into the kinds that FormatForVersion and GetEngineInfo test. 0 means
  // an unknown letter, for which GetEngineInfo refuses the engine.
  switch (letter) {
    case 'N': case 'S': case 'V': return 1;
    case 'T': return 2;
    case 'L': case 'O': case 'P': return 3;
    case '9': return 6;
    case 'C': return 7;
    case 'U': return 8;
    default: return 0;
  }
}

// Tests run from newest to oldest, so each needs only a lower limit: 1130 gives fmtCvnx790, 720
// fmtCvnx701, 650 fmtCvnx. At exactly 630 the kind decides: kind 2 gives fmtCvnx, kind 3 fmtZlk.
// Below 615, kind 1 is not supported (fmtUnk), while the other kinds still get fmtZlk.
T_SRBFMT FormatForVersion(uint32_t version, uint32_t kind) {
  if (version >= 790) return qlsrb::fmtCvnx790;
  if (version >= 700) return qlsrb::fmtCvnx701;
  if (version >= 631) return qlsrb::fmtCvnx;
  if (version == 630) return kind == 1 || kind == 2 || kind == 6 ? qlsrb::fmtCvnx : qlsrb::fmtZlk;
  if (version >= 615 || kind != 1) return qlsrb::fmtZlk;
  return qlsrb::fmtUnk;
}

// Null when the index is out of range or the table does not exist. The entry returned may be a
// free one, so inUse must be checked.
EngineInfo* EngineInfoEntry(uint32_t index) { return s_entries && index < kEngineInfoEntries ? &s_entries[index] : nullptr; }

ZLK_STATUS InitEngineInfoCache() {
  if (g_status.serverInfoCache == 1) return 0;
  if (QXMutexCreate(nullptr, 0, &s_cacheMutex) != 0) s_cacheMutex = 0;
  s_entries = static_cast<EngineInfo*>(std::calloc(kEngineInfoEntries, sizeof(EngineInfo)));
  // Either both the mutex and the table exist or neither does; a half-finished start is undone
  // here.
  if (!s_cacheMutex || !s_entries) {
    if (s_cacheMutex) QXMutexDestroy(s_cacheMutex);
    s_cacheMutex = 0;
    std::free(s_entries);
    s_entries = nullptr;
    LogClientMessage(QL_EVENTLOG_ERROR, 210, 3000u, "InitEngineInfoCache");
    return CVERR_MEM_ERR;
  }
  s_entryCount = 0;
  // Set last, because the other functions take this flag as proof that mutex and table exist.
  g_status.serverInfoCache = 1;
  return 0;
}

void ShutdownEngineInfoCache(bool) {
  if (g_status.serverInfoCache != 1) return;
  QXMutexAcquire(s_cacheMutex);
  // Cleared before the table is freed. Entry pointers handed out earlier are invalid from here on.
  g_status.serverInfoCache = 0;
  std::free(s_entries);
  s_entries = nullptr;
  s_entryCount = 0;
  QXMutexRelease(s_cacheMutex);
  QXMutexDestroy(s_cacheMutex);
  s_cacheMutex = 0;
}

// Compares names without regard to case; a null database matches any database of the server. If
// several entries match, all get a fresh age and the last one is returned. The pointer is used
// outside the mutex, and only a nonzero session count keeps GetEngineInfo from reusing the entry.
EngineInfo* lookupEngine(const char* server, const char* database) {
  if (g_status.serverInfoCache != 1 || !server) return nullptr;
  QXMutexAcquire(s_cacheMutex);
  EngineInfo* hit = nullptr;
  // Every entry: a failed GetEngineInfo leaves free ones in the middle.
  for (uint32_t i = 0; i < kEngineInfoEntries; ++i) {
    EngineInfo* e = &s_entries[i];
    if (!e->inUse) continue;
    if (xUtf8StrICmp(e->serverName, server) != 0) continue;
    if (database && xUtf8StrICmp(e->databaseName, database) != 0) continue;
    e->age = callCounter();
    hit = e;
  }
  QXMutexRelease(s_cacheMutex);
  return hit;
}

// Makes a new entry for an engine and fills it from the engine's version. It does not look for an
// existing entry, so lookupEngine has to be tried first to avoid duplicates. On any failure *out
// is null.
ZLK_STATUS GetEngineInfo(const char* server, const char* database, ClientInfo* client, ZlkOpRequest* request,
                         EngineInfo** out) {
  *out = nullptr;
  if (g_status.serverInfoCache != 1) return CVERR_INTERNAL;
  QXMutexAcquire(s_cacheMutex);
  // A free entry, else the one used longest ago among those no session
  // points at: a session's entry is never given to another engine.
  EngineInfo* slot = nullptr;
  for (uint32_t i = 0; i < kEngineInfoEntries && !slot; ++i)
    if (!s_entries[i].inUse) slot = &s_entries[i];
  if (slot) {
    ++s_entryCount;
  } else {
    for (uint32_t i = 0; i < kEngineInfoEntries; ++i) {
      EngineInfo* e = &s_entries[i];
      // With ages 40, 12 and 30, where a session holds the one aged 12, the entry aged 30 is
      // chosen.
      if (__atomic_load_n(&e->sessions, __ATOMIC_RELAXED) == 0 && (!slot || e->age < slot->age)) slot = e;
    }
    // Every entry is held by a session, so there is no room for another engine.
    if (!slot) {
      QXMutexRelease(s_cacheMutex);
      return CVERR_MEM_ERR;
    }
  }
  // Clearing first also terminates the names, as the copies below leave the last byte alone.
  std::memset(slot, 0, sizeof *slot);
  slot->inUse = 1;
  slot->age = callCounter();
  RouterSession* session = request ? request->session : nullptr;
  slot->remote = session && session->engineSession != kLocalEngineSession ? 1 : 0;
  slot->format = qlsrb::fmtZlk;
  // The default for engines that are not asked: only from version 8.15 on can
  // getEngineCapabilities change it.
  slot->allowStoredCredentials = 1;
  if (server) std::strncpy(slot->serverName, server, sizeof slot->serverName - 1);
  if (database) std::strncpy(slot->databaseName, database, sizeof slot->databaseName - 1);

  uint8_t record[kVersionRecordSize] = {};
  ZLK_STATUS status = GetEngineVersion(client, session, record);
  if (status) {
    freeEntry(slot);
    QXMutexRelease(s_cacheMutex);
    return status;
  }
  const uint16_t major = getU16(record + kVerMajor);
  // A zero major is taken as 6.00 of kind 1. The format is set directly because
  // FormatForVersion(600, 1) would return fmtUnk and the engine would be refused.
  if (major == 0) {
    slot->format = qlsrb::fmtZlk;
    slot->platformKind = 1;
    slot->version = 600;
  } else {
    slot->version = major * 100u + getU16(record + kVerMinor);
    const uint8_t letter = record[kVerLetter];
    slot->platformKind = PlatformKindOf(letter);
    if (slot->platformKind == 0) {
      LogClientMessage(QL_EVENTLOG_WARNING, 218, 3016u, "GetEngineInfo", static_cast<unsigned>(letter));
      freeEntry(slot);
      QXMutexRelease(s_cacheMutex);
      return CVERR_NO_ENGINE;
    }
    slot->format = FormatForVersion(slot->version, slot->platformKind);
    if (slot->format == qlsrb::fmtUnk) {
      freeEntry(slot);
      QXMutexRelease(s_cacheMutex);
      return CVERR_NO_ENGINE;
    }
  }
  // The server's operating system as the layer's address table knows it.
  if (slot->remote && RemoteAccessRunning() && QNSL.nlGetSessionInfo) {
    uint8_t info[kNlSessionInfoSize] = {};
    if (QNSL.nlGetSessionInfo(session->engineSession, kNlSessionInfoLevel, info) == 0) {
      const uint32_t nos = getU32(info);
      // The kind is corrected after the format was chosen, so this does not change the format.
      // Kinds 3, 6 and 8 are kept for a kNlLanmanServer.
      if (nos == kNlNetwareServer) slot->platformKind = 1;
      else if (nos == kNlLanmanServer && slot->platformKind != 3 && slot->platformKind != 6 &&
               slot->platformKind != 8)
        slot->platformKind = 2;
    }
  }
  // Only from 8.15 on is the session tied to the entry here and the engine asked for its flags. A
  // failed query does not fail the call.
  if (slot->version >= 815 && session) {
    SetSessionEngine(session, slot);
    getEngineCapabilities(request, client, slot);
  }
  *out = slot;
  QXMutexRelease(s_cacheMutex);
  return 0;
}

}  // namespace qlr
