// The locator file of a directory, the locator cache and the persisted
// list of servers found not running.
#include "win32/locator.h"

#include <qlclient/eventlog.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxutf8.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remote/remote.h"

namespace qlr {

namespace {

// Finds the engine that owns a directory by reading its locator file and remembers the answers,
// along with servers found not running, in one fixed table. ReadLocatorFile follows redirections,
// AddPathToLocatorCache stores a result, LookupPathInLocatorCache finds it again and
// MergePathWithGatewayUNC points a request at the gateway's path. With gatewayDurability on, the
// servers not running are also kept in the settings, from which InitLocatorCache reloads them.
// Used entries always form an unbroken run from the start, so scans may stop at the first free
// one. Entry pointers outlive the lock; LocatorEntrySnapshot copies one under it.
QXHandle s_lock = 0;
LocatorEntry* s_table = nullptr;
uint32_t s_used = 0;

// Holds the cache mutex for a scope. Without a mutex it locks nothing, so callers must still ask
// running() afterwards. entryFor, addServerDown and persist do not lock by themselves and rely on
// the caller's CacheLock.
class CacheLock {
 public:
  CacheLock() : m_held(s_lock != 0) {
    if (m_held) QXMutexAcquire(s_lock);
  }
  ~CacheLock() {
    if (m_held) QXMutexRelease(s_lock);
  }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  bool m_held;
};

// Meaningful only under CacheLock, since ShutdownLocatorCache clears both parts while holding it.
bool running() { return g_status.locatorCache == 1 && s_table; }

// Cuts a text that is too long and always terminates it; null becomes an empty text.
void copyText(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from ? from : "");
}

// Null and empty count as equal.
bool sameNoCase(const char* a, const char* b) { return xUtf8StrICmp(a ? a : "", b ? b : "") == 0; }

inline bool isSep(char c) { return c == '\\' || c == '/'; }

// The directory part of a path's directory field: without its last part
// and without a trailing separator.
std::string directoryPart(const char* dir) {
  std::string d(dir ? dir : "");
  const size_t last = d.find_last_of("\\/");
  // "data\sub\file.db" gives "data\sub"; a bare "file.db" gives an empty directory.
  d = last == std::string::npos ? std::string() : d.substr(0, last);
  while (!d.empty() && isSep(d.back())) d.pop_back();
  return d;
}

// ---------------------------------------------------------------------------
// The persisted list, through the router's settings interface.

constexpr uint16_t kOptionEntry = 1919;
// The settings records are laid out differently for reading and writing: a count or a name starts
// at byte 6 when read and at byte 8 when written. The index of a name is at byte 4 in both.
constexpr uint16_t kOptionCount = 1920;

ZLK_STATUS readCount(uint32_t* count) {
  uint8_t record[QLR_SETTINGS_RECORD_SIZE] = {};
  const ZLK_STATUS status = cifDBUGetInfo(0, 7, kOptionCount, 0, nullptr, sizeof record, record);
  uint16_t n = 0;
  std::memcpy(&n, record + 6, 2);
  *count = status == 0 ? n : 0;
  return status;
}

ZLK_STATUS writeCount(uint32_t count) {
  uint8_t record[16] = {};
  const uint16_t n = static_cast<uint16_t>(count);
  std::memcpy(record + 8, &n, 2);
  return cifDBUSetInfo(0, 7, kOptionCount, sizeof record, record);
}

ZLK_STATUS readName(uint32_t index, std::string* name) {
  uint8_t record[QLR_SETTINGS_RECORD_SIZE] = {};
  const uint16_t i = static_cast<uint16_t>(index);
  std::memcpy(record + 4, &i, 2);
  const ZLK_STATUS status = cifDBUGetInfo(0, 7, kOptionEntry, 0, nullptr, sizeof record, record);
  // Ends the 150-byte name field, so a name that fills it cannot run on into the rest of the
  // record.
  record[6 + 149] = 0;
  name->assign(status == 0 ? reinterpret_cast<const char*>(record + 6) : "");
  return status;
}

ZLK_STATUS writeName(uint32_t index, const char* name) {
  uint8_t record[8 + 150] = {};
  const uint16_t i = static_cast<uint16_t>(index);
  std::memcpy(record + 4, &i, 2);
  copyText(reinterpret_cast<char*>(record + 8), 150, name);
  return cifDBUSetInfo(0, 7, kOptionEntry, sizeof record, record);
}

const char kRouterSettingsKey[] = "SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings";

// Removes the registry value itself; index 3 is stored as "ServNotRunning3". A key that cannot be
// opened is passed over silently.
void deleteName(uint32_t index) {
  XREGKEY key = nullptr;
  if (xRegOpenKey(QX_HKEY_CONFIG_64, kRouterSettingsKey, &key) != 0 || !key) return;
  char value[64];
  std::snprintf(value, sizeof value, "ServNotRunning%u", static_cast<unsigned>(index));
  xRegDeleteValue(key, value);
  xRegCloseKey(key);
}

// Removes a name from the persisted list; the last name moves into its
// index so that no index below the count is left empty.
void forgetPersisted(const char* server) {
  uint32_t count = 0;
  if (readCount(&count) != 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (readName(i, &name) != 0 || !sameNoCase(name.c_str(), server)) continue;
    const uint32_t last = count - 1;
    // With four names and index 1 to remove, name 3 is written to index 1, value 3 is deleted and
    // the count becomes 3. Removing the last name needs no move.
    if (i != last) {
      std::string moved;
      if (readName(last, &moved) == 0) writeName(i, moved.c_str());
    }
    deleteName(last);
    writeCount(last);
    return;
  }
}

void persist(const char* server) {
  uint32_t count = 0;
  if (readCount(&count) != 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    // A name already in the list is not added again; an index that cannot be read is passed over.
    if (readName(i, &name) == 0 && sameNoCase(name.c_str(), server)) return;
  }
  // The name is written before the count, so a failed write never leaves the count covering a
  // missing name.
  if (writeName(count, server) == 0) writeCount(count + 1);
}

// The entry to fill for a server (under the cache lock).
LocatorEntry* entryFor(const char* server) {
  // Picks an entry but does not fill it; the caller must clear it and set its state. Ages compare
  // the request counters at the time an entry was filled.
  LocatorEntry* stale = nullptr;
  LocatorEntry* oldest = nullptr;
  for (uint32_t i = 0; i < kLocatorEntries; ++i) {
    LocatorEntry* e = &s_table[i];
    if (e->state == kLocFree) {
      // The first free entry ends the scan. A stale one seen before it is taken instead, so the
      // used run grows only when it holds nothing stale.
      if (stale) return stale;
      ++s_used;
      return e;
    }
    if (e->state == kLocStale) {
      stale = e;
      continue;
    }
    if (e->state == kLocServerDown && sameNoCase(e->server, server)) {
      // The server's old mark is about to be overwritten, so its persisted name goes too.
      // AddServerNotRunningToLocatorCache stores the name again afterwards; AddPathToLocatorCache
      // does not, so the server then drops off the list.
      if (g_config.gatewayDurability) forgetPersisted(e->server);
      return e;
    }
    if (!oldest || e->age < oldest->age) oldest = e;
  }
  return oldest ? oldest : &s_table[0];
}

// Fills an entry in memory only; the persisted list is the business of the caller, who also holds
// the lock. A null name is stored as an empty one.
LocatorEntry* addServerDown(const char* server) {
  LocatorEntry* e = entryFor(server);
  std::memset(e, 0, sizeof *e);
  e->state = kLocServerDown;
  // Both request counters together form the clock, as in AddPathToLocatorCache, so the ages of
  // both kinds of entry can be compared.
  e->age = g_counters.zlkRequests.load() + g_counters.cvnxRequests.load();
  copyText(e->server, sizeof e->server, server);
  return e;
}

// ---------------------------------------------------------------------------
// The locator file.

std::string lastPartReplaced(const std::string& path, const char* name) {
  const size_t last = path.find_last_of("\\/");
  return (last == std::string::npos ? std::string() : path.substr(0, last + 1)) + name;
}

// The win32 error number of a result of the core's file functions.
uint32_t win32Error(QXRESULT hr) {
  // Facility 7 wraps a Win32 code: 0x80070005 gives 5. Other results are returned whole and so
  // match none of the small numbers tested later.
  if (((static_cast<uint32_t>(hr) >> 16) & 0x1FFF) == 7) return static_cast<uint32_t>(hr) & 0xFFFF;
  return static_cast<uint32_t>(hr);
}

std::u16string nativeName(const std::string& name) {
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = '/';
  return qxcore::utf8ToUtf16(native);
}

// Probes a byte by locking it and letting go at once. False means the lock could not be had, which
// waitForOwner reads as an engine holding it.
bool lockable(QXFileHandle h, uint32_t offset) {
  if (QXFileLock(h, offset, 1, 0) != 0) return false;
  QXFileUnlock(h, offset, 1);
  return true;
}

// 0 once an engine holds both bytes; 12 when none owns the directory;
// 116 when an engine never finished starting.
ZLK_STATUS waitForOwner(QXFileHandle h) {
  uint32_t waited = 0;
  for (;;) {
    // An engine still starting holds the first byte but not yet the second. So a held second byte
    // ends the wait, both free means no owner, and only the state between them is polled, every 50
    // ms up to kLocatorStartWaitMs.
    if (!lockable(h, kLocatorLockByte + 1)) return 0;
    if (lockable(h, kLocatorLockByte)) return ZERR_FILE_NOT_FOUND;
    if (waited >= kLocatorStartWaitMs) return ZERR_LOCATOR;
    QXSleep(50);
    waited += 50;
  }
}

// "\\server\share...", with a server and a share that are not empty.
bool namesServerAndShare(const std::string& g) {
  if (g.size() < 3 || g[0] != '\\' || g[1] != '\\') return false;
  // For "\\srv\vol" the separator is at 5 and the share starts at 6. "\\srv" has no separator
  // there, and "\\srv\" ends right after it; both are refused.
  const size_t server = g.find('\\', 2);
  return server != std::string::npos && server != 2 && server + 1 < g.size() && g[server + 1] != '\\';
}

}  // namespace

// Takes the first two lines of the text and ignores the rest; a zero byte ends it early. Line ends
// and the spaces after them are skipped together, so blank lines do not count: "SRV  ", an empty
// line and "\\gw\vol" give "SRV" and "\\gw\vol". A text that starts with a line end has an empty
// first line.
void SplitLocatorText(const char* text, uint32_t length, std::string* line1, std::string* line2) {
  line1->clear();
  line2->clear();
  std::string* line = line1;
  uint32_t i = 0;
  auto isEnd = [](char c) { return c == '\r' || c == '\n' || c == 26; };
  while (i < length && line) {
    const char c = text[i];
    if (c == 0) break;
    if (isEnd(c)) {
      while (!line->empty() && line->back() == ' ') line->pop_back();
      while (i < length && (isEnd(text[i]) || text[i] == ' ')) ++i;
      line = line == line1 ? line2 : nullptr;
      continue;
    }
    // A lead byte takes its trail bytes along, but never a byte that is no
    // trail byte (an end of line after a broken character still ends it).
    const unsigned char lead = static_cast<unsigned char>(c);
    // The lead byte tells how long the character should be: E2 asks for 3 bytes, C3 for 2. A byte
    // that is no lead byte counts as one.
    const uint32_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC0 && lead < 0xE0 ? 2 : 1;
    uint32_t take = 1;
    while (take < n && i + take < length && (static_cast<unsigned char>(text[i + take]) & 0xC0) == 0x80) ++take;
    line->append(text + i, take);
    i += take;
  }
  if (line) {
    while (!line->empty() && line->back() == ' ') line->pop_back();
  }
  // Slashes are turned into backslashes only if there is a first line, so later comparisons need
  // to know just one separator.
  if (!line1->empty()) {
    for (char& c : *line1)
      if (c == '/') c = '\\';
    for (char& c : *line2)
      if (c == '/') c = '\\';
  }
}

// Works out the file a redirection leads to. From "\\srv\vol\a\~QLTN~.LOC", the target "c.loc"
// gives "\\srv\vol\a\c.loc", and "\b\" gives "\\srv\vol\b\~QLTN~.LOC", since a target ending in a
// separator names a directory. A target starting with two backslashes replaces the name
// completely.
std::string RedirectLocatorName(const std::string& current, const std::string& target) {
  std::string name;
  if (target.size() >= 2 && target[0] == '\\' && target[1] == '\\') {
    name = target;
  } else if (!target.empty() && target[0] == '\\') {
    // After the drive, or after the server and share of a UNC name.
    size_t keep = 0;
    // A current name with neither drive nor server keeps nothing, so on a Linux path the target
    // "\b\" starts again from the root.
    if (current.size() >= 2 && current[1] == ':') {
      keep = 2;
    } else if (current.size() >= 2 && isSep(current[0]) && isSep(current[1])) {
      const size_t server = current.find_first_of("\\/", 2);
      const size_t share = server == std::string::npos ? std::string::npos : current.find_first_of("\\/", server + 1);
      keep = share == std::string::npos ? current.size() : share;
    }
    name = current.substr(0, keep) + target;
  } else {
    name = lastPartReplaced(current, target.c_str());
  }
  if (!name.empty() && isSep(name.back())) name += "~QLTN~.LOC";
  // Made a full path; a Linux name is one already.
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = '/';
  // Only names with a single leading slash, or relative ones in the branch below, are expanded.
  // Names with a server or a drive letter are returned as built, and so is a name whose expansion
  // fails.
  if (!native.empty() && native[0] == '/' && !(native.size() >= 2 && native[1] == '/')) {
    std::vector<char16_t> full(1024);
    const std::u16string wide = qxcore::utf8ToUtf16(native);
    if (QXPathExpand(wide.c_str(), full.data(), static_cast<uint32_t>(full.size())) == 0)
      return qxcore::utf16ToUtf8(full.data(), std::char_traits<char16_t>::length(full.data()));
  } else if (!native.empty() && native[0] != '/' && !(native.size() >= 2 && native[1] == ':')) {
    std::vector<char16_t> full(1024);
    const std::u16string wide = qxcore::utf8ToUtf16(native);
    if (QXPathExpand(wide.c_str(), full.data(), static_cast<uint32_t>(full.size())) == 0)
      return qxcore::utf16ToUtf8(full.data(), std::char_traits<char16_t>::length(full.data()));
  }
  return name;
}

// Reads the locator file beside a data file, following redirections one file per round of the
// loop. gatewayServer must hold 56 bytes and gatewayPath kLocatorRead + 1. Both are empty on
// failure.
ZLK_STATUS ReadLocatorFile(const char* dataPath, char* gatewayServer, char* gatewayPath, uint8_t* redirected,
                           uint8_t* readOnly) {
  QLR_TRACE(4, "ReadLocatorFile-in.");
  *redirected = 0;
  *readOnly = 0;
  gatewayServer[0] = 0;
  gatewayPath[0] = 0;
  std::string name = lastPartReplaced(dataPath ? dataPath : "", "~QLTN~.LOC");
  ZLK_STATUS status = 0;
  for (uint32_t hops = 0;;) {
    *readOnly = 0;
    const std::string previous = name;
    QXFileHandle h = QX_INVALID_HANDLE;
    // A file without write bits is read-only for everyone, its owner and
    // the administrator too, as the read-only attribute makes it.
    uint32_t mode = 0;
    // The mode is looked up with forward slashes. A file without write bits gets the result
    // "access denied" without being opened, which leads it into the read-only attempt below.
    std::string native = name;
    for (char& c : native)
      if (c == '\\') c = '/';
    QXRESULT hr = QXFileGetStampA(native.c_str(), nullptr, &mode) == 0 && (mode & QX_MODE_WRITE_BITS) == 0
                      ? static_cast<QXRESULT>(0x80070005u)
                      : QXFileOpen(nativeName(name).c_str(), QX_OPEN_READ | QX_OPEN_WRITE, 0, &h);
    uint32_t error = hr == 0 ? 0 : win32Error(hr);
    // Access denied (5), sharing violation (32) and network access denied (65) may still allow
    // reading, so the file is tried again without write access.
    if (error == 5 || error == 32 || error == 65) {
      hr = QXFileOpen(nativeName(name).c_str(), QX_OPEN_READ, 0, &h);
      error = hr == 0 ? 0 : win32Error(hr);
      *readOnly = 1;
    }
    if (error != 0) {
      // File or path not found, or open failed: the directory simply has no locator file, which is
      // reported apart from a locator that is there but unusable.
      if (error == 2 || error == 3 || error == 110) {
        status = ZERR_FILE_NOT_FOUND;
      } else {
        status = ZERR_LOCATOR;
        // These errors return the same status but make no event log entry.
        if (error != 5 && error != 12 && error != 32 && error != 36 && error != 65)
          LogClientMessage(QL_EVENTLOG_WARNING, 241, 116u, "ReadLocatorFile", name.c_str(),
                           static_cast<unsigned long>(error));
      }
      break;
    }
    if (!*readOnly) {
      // Comes before the read, so that the text is taken only once an engine holds both bytes. A
      // read-only file is not checked for an owner.
      status = waitForOwner(h);
      if (status != 0) {
        QXFileClose(h);
        break;
      }
    }
    // The extra zero byte keeps the text terminated when the file fills the whole read size.
    std::vector<char> text(kLocatorRead + 1, 0);
    uint32_t got = 0;
    hr = QXFileRead(h, text.data(), kLocatorRead, &got);
    QXFileClose(h);
    // Reaching the end of the file is no error; what was read until then is used.
    if (hr != 0 && hr != QX_E_END_OF_FILE) {
      LogClientMessage(QL_EVENTLOG_ERROR, 242, 116u, "ReadLocatorFile", name.c_str(),
                       static_cast<unsigned long>(win32Error(hr)));
      status = ZERR_LOCATOR;
      break;
    }
    std::string line1, line2;
    SplitLocatorText(text.data(), got, &line1, &line2);
    copyText(gatewayServer, 56, line1.c_str());
    copyText(gatewayPath, kLocatorRead + 1, line2.c_str());
    // A redirection is followed only from a read-only file. In a writable one, "=>" is ordinary
    // text of the first line.
    if (line1.rfind("=>", 0) != 0 || !*readOnly) {
      // A second line names the gateway's server and share, or nothing.
      status = line2.empty() || namesServerAndShare(line2) ? 0 : static_cast<ZLK_STATUS>(ZERR_LOCATOR);
      break;
    }
    *redirected = 1;
    ++hops;
    name = RedirectLocatorName(name, line1.substr(2));
    // Catches a file that redirects to itself at once. Longer circles end at the hop limit below.
    if (name == previous) {
      LogClientMessage(QL_EVENTLOG_ERROR, 242, 116u, "ReadLocatorFile", name.c_str(), 0ul);
      status = ZERR_LOCATOR;
      break;
    }
    if (hops >= kLocatorMaxHops) {
      status = ZERR_LOCATOR;
      break;
    }
  }
  // The names were copied out before the last checks, so a bad second line or an endless
  // redirection must clear them here.
  if (status != 0) {
    gatewayServer[0] = 0;
    gatewayPath[0] = 0;
  }
  QLR_TRACE(4, "ReadLocatorFile-out: stat=%hu", status);
  return status;
}

ZLK_STATUS ReadLocatorFile(ZlkOpRequest* request, char* gatewayServer, char* gatewayPath, uint8_t* redirected,
                           uint8_t* readOnly) {
  // The key need not end within its length.
  return ReadLocatorFile(RequestPathText(request).c_str(), gatewayServer, gatewayPath, redirected, readOnly);
}

// ---------------------------------------------------------------------------
// The cache.

ZLK_STATUS InitLocatorCache() {
  if (QX_FAILED(QXMutexCreate(nullptr, 0, &s_lock)) || !s_lock) return CVERR_MEM_ERR;
  // Value-initialised, so every state starts at zero; the constructor's failure is reported by a
  // null pointer instead of an exception.
  s_table = new (std::nothrow) LocatorEntry[kLocatorEntries]();
  if (!s_table) {
    QXMutexDestroy(s_lock);
    s_lock = 0;
    return CVERR_MEM_ERR;
  }
  s_used = 0;
  g_status.locatorCache = 1;
  ZLK_STATUS status = 0;
  if (g_config.gatewayDurability) {
    uint32_t count = 0;
    status = readCount(&count);
    for (uint32_t i = 0; status == 0 && i < count; ++i) {
      std::string name;
      status = readName(i, &name);
      if (status == 0 && !name.empty()) {
        CacheLock hold;
        // Adds in memory only, because AddServerNotRunningToLocatorCache would go through the
        // persisted list again while it is being read.
        addServerDown(name.c_str());
      }
    }
  } else {
    // Without durability, marks left by an earlier run must not survive, so the list is emptied.
    status = ClearServNotRunningList();
  }
  // Any failure with the settings takes the whole cache down again; running() is then false and
  // lookups find nothing.
  if (status != 0) {
    delete[] s_table;
    s_table = nullptr;
    QXMutexDestroy(s_lock);
    s_lock = 0;
    g_status.locatorCache = 0;
    LogClientMessage(QL_EVENTLOG_ERROR, 210, static_cast<unsigned>(status), "InitLocatorCache");
  }
  return status;
}

void ShutdownLocatorCache(bool) {
  if (!s_lock) return;
  {
    // This scope must end before the mutex is destroyed, since the guard releases it on leaving.
    CacheLock hold;
    g_status.locatorCache = 0;
    delete[] s_table;
    s_table = nullptr;
    s_used = 0;
  }
  QXMutexDestroy(s_lock);
  s_lock = 0;
}

// Stale marks are skipped by lookups, so the servers are tried again, and their entries can be
// reused. Path entries and the persisted list are left alone.
void MarkServNotRunningStale() {
  CacheLock hold;
  if (!running()) return;
  for (uint32_t i = 0; i < kLocatorEntries && s_table[i].state != kLocFree; ++i)
    if (s_table[i].state == kLocServerDown) s_table[i].state = kLocStale;
}

// An entry for the exact directory wins over a mark that the server is down, even if the mark
// comes first in the table. The age is not refreshed, so replacement goes by when entries were
// filled, not by when they were last found.
LocatorEntry* LookupPathInLocatorCache(const NL_NORMALIZED_PATH* path) {
  if (!path || path->cType == NL_CTYPE_DATASERVICE) return nullptr;
  CacheLock hold;
  if (!running()) return nullptr;
  const std::string dir = directoryPart(path->dir);
  LocatorEntry* fallback = nullptr;
  for (uint32_t i = 0; i < kLocatorEntries; ++i) {
    LocatorEntry* e = &s_table[i];
    if (e->state == kLocFree) break;
    if (e->state == kLocStale || !sameNoCase(e->server, path->srv)) continue;
    if (e->state == kLocServerDown) {
      fallback = e;
    } else if (e->state == kLocPath && sameNoCase(e->volume, path->vol) && std::strlen(e->directory) == dir.size() &&
               sameNoCase(e->directory, dir.c_str())) {
      return e;
    }
  }
  return fallback;
}

LocatorEntry* AddPathToLocatorCache(const NL_NORMALIZED_PATH* path, const char* gatewayServer,
                                    const char* gatewayPath, uint16_t redirected, uint16_t readOnly) {
  CacheLock hold;
  if (!running() || !path) return nullptr;
  const std::string dir = directoryPart(path->dir);
  // Older answers for the same directory become stale first, so a lookup cannot find an outdated
  // gateway ahead of the new one.
  for (uint32_t i = 0; i < kLocatorEntries && s_table[i].state != kLocFree; ++i) {
    LocatorEntry& e = s_table[i];
    if (e.state == kLocPath && sameNoCase(e.server, path->srv) && sameNoCase(e.volume, path->vol) &&
        sameNoCase(e.directory, dir.c_str()))
      e.state = kLocStale;
  }
  // Searched by the gateway's name, so a mark that this gateway is down is replaced by the new
  // entry.
  LocatorEntry* e = entryFor(gatewayServer);
  std::memset(e, 0, sizeof *e);
  e->state = kLocPath;
  e->readOnly = readOnly;
  e->age = g_counters.zlkRequests.load() + g_counters.cvnxRequests.load();
  copyText(e->server, sizeof e->server, path->srv);
  copyText(e->volume, sizeof e->volume, path->vol);
  copyText(e->directory, sizeof e->directory, dir.c_str());
  copyText(e->gateway, sizeof e->gateway, gatewayServer);
  e->redirected = redirected;
  if (!gatewayPath || !*gatewayPath) return e;
  // "\\server\share\directory": the share, and the directory without its
  // last part.
  const std::string g(gatewayPath);
  // For "\\gw\vol\dir\~QLTN~.LOC" the share is "vol" and the directory "dir". A path that ends
  // after the share has an empty directory.
  const size_t server = g.find('\\', 2);
  const size_t shareEnd = server == std::string::npos ? std::string::npos : g.find('\\', server + 1);
  const std::string share =
      server == std::string::npos ? std::string() : g.substr(server + 1, shareEnd == std::string::npos ? std::string::npos : shareEnd - server - 1);
  const std::string gdir = shareEnd == std::string::npos ? std::string() : directoryPart(g.c_str() + shareEnd + 1);
  // The gateway uses the same share and directory as the path itself, so merge stays 0 and the
  // path can be used unchanged.
  if (sameNoCase(share.c_str(), path->vol) && gdir.size() == dir.size() && sameNoCase(gdir.c_str(), dir.c_str()))
    return e;
  e->merge = 1;
  copyText(e->gatewayShare, sizeof e->gatewayShare, share.c_str());
  copyText(e->gatewayDirectory, sizeof e->gatewayDirectory, gdir.c_str());
  return e;
}

LocatorEntry* AddServerNotRunningToLocatorCache(const char* server) {
  CacheLock hold;
  if (!running()) return nullptr;
  LocatorEntry* e = addServerDown(server);
  // Still under the lock, and after the entry was filled, because entryFor may just have removed
  // this name from the list.
  if (g_config.gatewayDurability && server && *server) persist(server);
  return e;
}

// Copies the used run in table order, stale entries included, and stops when out is full; the
// result is the number copied.
uint32_t LocatorCacheSnapshot(LocatorEntry* out, uint32_t capacity) {
  CacheLock hold;
  if (!running()) return 0;
  uint32_t n = 0;
  for (; n < kLocatorEntries && n < capacity && s_table[n].state != kLocFree; ++n) out[n] = s_table[n];
  return n;
}

// Builds the path as the gateway knows it; an empty result means there is nothing to merge. The
// server stays the one in the path, and only share and directory come from the entry.
std::string MergedGatewayPath(const NL_NORMALIZED_PATH* path, const LocatorEntry* e) {
  if (!e || !e->merge || !path) return std::string();
  const std::string server = path->srv ? path->srv : "";
  // The merged path is a UNC name, with its separators.
  std::string dir = path->dir ? path->dir : "";
  for (char& ch : dir)
    if (ch == '/') ch = '\\';
  const size_t lastSep = dir.find_last_of("\\/");
  const std::string file = lastSep == std::string::npos ? dir : dir.substr(lastSep + 1);
  // Without a redirection the gateway directory replaces the path's whole directory: share "vol",
  // directory "data" and path "x\f.db" give "\\S\vol\data\f.db".
  if (!e->redirected) return "\\\\" + server + "\\" + e->gatewayShare + "\\" + e->gatewayDirectory + "\\" + file;
  if (!e->gatewayDirectory[0]) return "\\\\" + server + "\\" + e->gatewayShare + "\\" + dir;
  // The first directory component of the path that the gateway directory
  // also names joins the two there.
  std::vector<std::string> gateway;
  // The bound includes the length itself so that the last component is taken too: "a\b" gives "a",
  // then "b", and ends with at = 4.
  for (size_t at = 0; at <= std::strlen(e->gatewayDirectory);) {
    const size_t next = std::string(e->gatewayDirectory).find('\\', at);
    const size_t end = next == std::string::npos ? std::strlen(e->gatewayDirectory) : next;
    gateway.emplace_back(e->gatewayDirectory + at, end - at);
    at = end + 1;
  }
  size_t at = 0;
  while (at < dir.size()) {
    const size_t next = dir.find_first_of("\\/", at);
    if (next == std::string::npos) break;  // the file name takes no part
    const std::string part = dir.substr(at, next - at);
    for (size_t g = 0; g < gateway.size(); ++g) {
      // With gateway directory "root\data" and path "old\data\sub\f.db", "old" matches nothing and
      // "data" matches the second component. The result is "root\data" followed by "\sub\f.db".
      if (!part.empty() && sameNoCase(part.c_str(), gateway[g].c_str())) {
        std::string merged;
        for (size_t k = 0; k <= g; ++k) merged += (k ? "\\" : "") + gateway[k];
        merged += "\\" + dir.substr(next + 1);
        return "\\\\" + server + "\\" + e->gatewayShare + "\\" + merged;
      }
    }
    at = next + 1;
  }
  // No common component: the whole path is placed directly below the gateway's share.
  return "\\\\" + server + "\\" + e->gatewayShare + "\\" + dir;
}

// Copies an entry that an earlier call returned. False for a free or stale one. The entry may have
// been reused since, so the copy shows what it holds now, not necessarily what the caller first
// found.
bool LocatorEntrySnapshot(const void* entry, LocatorEntry* out) {
  CacheLock hold;
  if (!running() || !entry || !out) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(entry);
  const uintptr_t first = reinterpret_cast<uintptr_t>(s_table);
  // The pointer is compared as a number before it is read, since the table may have been freed or
  // allocated anew; it must hit the exact start of an entry.
  if (at < first || at >= first + sizeof(LocatorEntry) * kLocatorEntries || (at - first) % sizeof(LocatorEntry) != 0)
    return false;
  const LocatorEntry* e = static_cast<const LocatorEntry*>(entry);
  if (e->state != kLocPath && e->state != kLocServerDown) return false;
  *out = *e;
  return true;
}

// Points the request's key and path at the merged path. Both then lie inside *out, which must
// outlive the use of the request. With nothing to merge it returns 0 and changes nothing.
ZLK_STATUS MergePathWithGatewayUNC(ZlkOpRequest* request, const LocatorEntry& entry, GatewayMerge* out) {
  if (!entry.merge || !request->pathInfo) return 0;
  const std::string merged = MergedGatewayPath(request->pathInfo, &entry);
  if (merged.empty()) return 0;
  out->work.assign(kNlNormalizeBufferSize, 0);
  out->path = NL_NORMALIZED_PATH{};
  out->path.buffer = out->work.data();
  out->path.bufferSize = static_cast<uint32_t>(out->work.size());
  const ZLK_STATUS status = NormalizeRemotePath(merged.c_str(), &out->path);
  // A connection string may carry a password: only plain paths are traced.
  QLR_TRACE(99, "MergePathWithGatewayUNC: %s stat=%hu",
            request->pathInfo->cType == NL_CTYPE_URI ? "(connection string)" : merged.c_str(), status);
  // The request has not been touched yet, so on failure it still holds its own key and path.
  if (status) return status;
  // What followed the path in the key (a client's user part) follows the
  // merged path too.
  const uint32_t limit = RequestKeyLimit(request);
  const char* key = static_cast<const char*>(request->keyBuffer);
  out->key = merged;
  out->key.push_back('\0');
  if (key && limit) {
    const size_t end = strnlen(key, limit);
    // With a limit of 20 and a path of 9 characters, the 10 bytes after the terminator are carried
    // over. A key without a terminator within the limit has nothing to carry.
    if (end + 1 < limit) out->key.append(key + end + 1, limit - end - 1);
  }
  out->keyLength = static_cast<uint32_t>(out->key.size());
  // Taken only after the last append, since appending can move the string's storage. The length
  // includes the terminator and what follows it.
  request->keyBuffer = out->key.data();
  request->keyLength = &out->keyLength;
  request->maxKey = out->keyLength;
  request->pathInfo = &out->path;
  return 0;
}

}  // namespace qlr
