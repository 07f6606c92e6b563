// The monitoring exports: open files and their handles, clients and their
// handles, usage, communication statistics, the engine version and the
// relational connections. Lists come in chunks and are kept per
// connection; the per-entry exports read them by position.
#include <qlclient/byteorder.h>
#include <qladmin/dtmonitor.h>
#include <strings.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "admin.h"
#include "monitor.h"
#include "entryguard.h"

using namespace qla;
using namespace qla::mon;

namespace {

constexpr uint16_t kOptOpenFiles = 51, kOptFileHandles = 14, kOptClients = 11, kOptClientHandles = 13;
constexpr uint16_t kOptClientInfo = 16, kOptResource2 = 15, kOptUserCount = 1808, kOptResource3 = 50;
constexpr uint16_t kOptCommStats = 9, kOptSqlUsers = 5303, kOptDisconnectClient = 10, kOptDisconnectSql = 5301;
// The engine's answer for a client it does not know; it becomes D_E_CLIENT_NOT_FOUND where the
// request was about one client.
constexpr uint16_t kInvalidClient = 4069;
// The size of a client details reply. Its text runs from byte 54 to the end, 280 bytes.
constexpr uint32_t kDetails = 334;

// The parameters of one chunked list.
struct ListKind {
  // The option number sent to the engine; fetchList also checks it to decide whether 4069 means a
  // lost client.
  uint16_t option;
  // Bytes allowed per entry in the first buffer, before the engine has told how much it needs.
  uint32_t initialPerEntry;
  // Bytes allowed per entry when the engine refuses the buffer as too small; it multiplies the
  // total the engine reported.
  uint32_t grow;
  uint32_t lastIndexAt;  // where the request body holds the last index
};

// Fetches a chunked list. 0 with the list; 7004 for a failed request or a
// malformed chunk, 7003 when the engine keeps asking for a larger buffer,
// 7010 when it no longer knows the client.
uint16_t fetchList(int32_t handle, uint16_t component, const ListKind& k, std::vector<uint8_t> body, uint32_t n,
                   std::unique_ptr<EntryList>* out) {
  // The first buffer has room for twenty entries beyond the count, since the list can grow after
  // the count was read. Ten open files at 94 bytes give 30 x 94 = 2820 bytes. The sum is 64-bit,
  // so a large count cannot wrap before the cap applies.
  uint64_t size = static_cast<uint64_t>(n + 20ull) * k.initialPerEntry;
  if (size > kMaxInitialBuffer) size = kMaxInitialBuffer;
  auto list = std::make_unique<EntryList>();
  // -1 asks for the list from its start, and also marks that no chunk has been taken yet.
  int32_t lastIndex = -1;
  uint32_t refetches = 0, total = 0;
  for (;;) {
    // The body is this function's own copy, so the position can be rewritten each round. It must
    // reach at least four bytes past lastIndexAt.
    PutLE32(body.data() + k.lastIndexAt, static_cast<uint32_t>(lastIndex));
    std::vector<uint8_t> reply;
    try {
      // The size may come from a total in a reply, so a failed allocation is answered here as a
      // failed request and does not reach the export's no-memory status.
      reply.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
      return D_E_FAILURE;
    }
    uint32_t received = 0;
    const uint16_t status =
        upiDBUGetInfoReceived(handle, component, k.option, 1, static_cast<uint32_t>(body.size()), body.data(),
                              static_cast<uint32_t>(size), reply.data(), &received);
    ChunkHeader h;
    bool allFit = true;
    if (status == 0) {
      // A zero status marks the last or sole reply; its entries join those gathered from earlier
      // chunks.
      if (AppendChunk(list.get(), reply.data(), received, &allFit)) return D_E_FAILURE;
      *out = std::move(list);
      return 0;
    }
    if (status == DBU_RECEIVE_SIZE_TOO_SMALL) {
      // An engine that always wants more would be asked for ever.
      if (++refetches > kMaxRefetches) return D_E_BUFFER_TOO_SMALL;
      // The refusal still carries a chunk header, and its total sizes the next buffer: 50 entries
      // with a grow of 286 ask for 14300 bytes plus the header. The position stays as it was, so
      // the same part is asked for again. The cap on the first buffer does not apply here.
      if (ReadChunkHeader(reply.data(), received, &h)) return D_E_FAILURE;
      size = static_cast<uint64_t>(h.total) * k.grow + kChunkHeader;
      continue;
    }
    if (status == DBU_MORE_DATA) {
      // A chunk without entries would leave the walk where it is, so it is treated as malformed.
      if (ReadChunkHeader(reply.data(), received, &h) || h.inReply == 0) return D_E_FAILURE;
      if (lastIndex == -1) {
        // The list takes every entry the engine sends, whatever their
        // sizes: a room of total x grow factor is smaller than that of
        // long names, and the entries past it would be lost unseen. Its
        // first total still bounds it.
        list = std::make_unique<EntryList>();
        // The total of the first chunk is kept for the whole walk; totals in later chunks do not
        // change where it ends.
        total = h.total;
      }
      // The next request continues after the last entry of this chunk.
      lastIndex = static_cast<int32_t>(h.lastIndex);
      if (AppendChunk(list.get(), reply.data(), received, &allFit)) return D_E_FAILURE;
      // Reaching the first total ends the walk even though the engine says there is more.
      if (list->count() >= total) {
        *out = std::move(list);
        return 0;
      }
      continue;
    }
    // Of the lists fetched here, the client handles are the one asked for by client id, so this
    // answer means that the client has gone since the client list was read.
    if (status == kInvalidClient && k.option == kOptClientHandles) return D_E_CLIENT_NOT_FOUND;
    return D_E_FAILURE;
  }
}

// Takes two requests, one for the resource words and one for the user count. The record is filled
// after both have succeeded, so a failure leaves it as the caller passed it.
uint16_t usage(int32_t handle, UsageInfoEx* info) {
  uint16_t component = 0;
  if (GetEngineComponent(handle, &component, nullptr)) return D_E_FAILURE;
  uint8_t w[68] = {}, u[12] = {};
  if (upiDBUGetInfo(handle, component, kOptResource2, 0, 0, nullptr, sizeof w, w)) return D_E_FAILURE;
  if (upiDBUGetInfo(handle, component, kOptUserCount, 0, 0, nullptr, sizeof u, u)) return D_E_FAILURE;
  FillUsageEx(w, u, info);
  return 0;
}
// W0, W1 and W4 of the resource words within the record.
uint32_t openFilesOf(const UsageInfoEx& u) { return u.words[4]; }
// The usage request names no file and no client, so this count is not that of a single one. It
// sizes the first buffer for both kinds of handle list, and a zero skips the request.
uint32_t fileHandlesOf(const UsageInfoEx& u) { return u.words[7]; }
uint32_t clientsOf(const UsageInfoEx& u) { return u.words[13]; }

// `c` is the caller's side and `s` the server's; nonzero means UTF-8. Both start at 0, the local
// code page.
bool callerUtf8(int32_t handle) {
  uint16_t c = 0, s = 0;
  GetConnectionEncodings(handle, &c, &s);
  return c != 0;
}

// ASCII reads the same in UTF-8 and in the local code page.
bool ascii(const char* text, size_t length) {
  // The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and
  // pass as ASCII.
  for (size_t i = 0; i < length; ++i)
    if (static_cast<uint8_t>(text[i]) >= 0x80) return false;
  return true;
}

// A text of the engine in the caller's encoding.
std::string forCaller(int32_t handle, const char* text, size_t length) {
  uint16_t c = 0, s = 0;
  GetConnectionEncodings(handle, &c, &s);
  // Nothing is converted when both sides agree, or when the text is empty or ASCII. With c = 1 and
  // s = 0, the text goes from the local code page to UTF-8.
  if ((c != 0) == (s != 0) || length == 0 || ascii(text, length)) return std::string(text, length);
  // The buffer allows three bytes for each input byte, plus one. `size` goes in as the room and
  // comes back as the length used for the resize.
  std::string out(length * 3 + 1, '\0');
  uint32_t size = static_cast<uint32_t>(out.size());
  // A text that cannot be converted is returned as the engine sent it, so one bad name does not
  // fail the whole call.
  if (ConvertText(c != 0, out.data(), &size, s != 0, text, static_cast<uint32_t>(length), "?"))
    return std::string(text, length);
  out.resize(size);
  return out;
}

// The longest start of the text within `room` bytes that does not split
// a UTF-8 character.
size_t cutLength(const std::string& text, size_t room, bool utf8) {
  if (text.size() <= room) return text.size();
  // Backs up while the first byte left out is a UTF-8 continuation byte. For "a" followed by C3 A9
  // and a room of 2, the byte at 2 is A9, so n drops to 1 and the half character goes too.
  size_t n = room;
  if (utf8)
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Puts a field's text into the caller's encoding, cut to the field.
void fieldForCaller(int32_t handle, char* field, size_t room) {
  // ASCII reads the same in every encoding: cut and zero-filled in place.
  const size_t length = strnlen(field, room);
  if (ascii(field, length)) {
    // A text that fills the field without a zero loses its last character to the terminator: 8
    // characters in a field of 8 keep 7. Everything after the text is cleared, including leftovers
    // behind an earlier zero.
    const size_t n = length < room ? length : room - 1;
    std::memset(field + n, 0, room - n);
    return;
  }
  // The converted text is a separate string, so the field can be cleared although it was the
  // source.
  const std::string text = forCaller(handle, field, strnlen(field, room));
  const size_t n = cutLength(text, room - 1, callerUtf8(handle));
  std::memset(field, 0, room);
  std::memcpy(field, text.data(), n);
}

// An engine text into a field of `room` bytes, converted and cut.
void copyField(int32_t handle, char* field, size_t room, const uint8_t* from, size_t fromRoom) {
  // The source need not end in a zero; the search for one stops at fromRoom.
  const std::string text = forCaller(handle, reinterpret_cast<const char*>(from), strnlen(reinterpret_cast<const char*>(from), fromRoom));
  // One byte of the field is held back for the terminator, and the cut follows the caller's
  // encoding because the text has already been converted.
  const size_t n = cutLength(text, room - 1, callerUtf8(handle));
  std::memset(field, 0, room);
  std::memcpy(field, text.data(), n);
}

// A name of the engine against the caller's, ignoring case; when only one
// side is UTF-8 the other side is brought to UTF-8 first.
bool sameName(int32_t handle, const std::string& engineName, const char* callerName) {
  const size_t callerLength = std::strlen(callerName);
  // Two ASCII names compare directly, without asking for the connection's encodings. The length
  // test comes first, so a name does not match a longer one that starts with it.
  if (ascii(engineName.data(), engineName.size()) && ascii(callerName, callerLength))
    return engineName.size() == callerLength && strncasecmp(engineName.data(), callerName, callerLength) == 0;
  uint16_t c = 0, s = 0;
  GetConnectionEncodings(handle, &c, &s);
  std::string a = engineName, b = callerName;
  // A failed conversion leaves the text as it was, and the comparison goes on with the unconverted
  // bytes.
  auto toUtf8 = [](std::string* t) {
    std::string out(t->size() * 3 + 1, '\0');
    uint32_t size = static_cast<uint32_t>(out.size());
    if (ConvertText(true, out.data(), &size, false, t->data(), static_cast<uint32_t>(t->size()), "?") == 0) {
      out.resize(size);
      *t = out;
    }
  };
  // The side that is not UTF-8 is converted, whichever it is. When both sides use the same
  // encoding, neither line applies.
  if (s && !c) toUtf8(&b);
  if (c && !s) toUtf8(&a);
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The open files, not cached, with the usage counts read on the way.
uint16_t openFilesPrivate(int32_t handle, std::unique_ptr<EntryList>* out, UsageInfoEx* counts = nullptr) {
  uint16_t component = 0;
  if (GetEngineComponent(handle, &component, nullptr)) return D_E_FAILURE;
  UsageInfoEx own;
  // The counts go straight into the caller's record when one is passed, which lets fileHandles
  // size its own request without asking for them again.
  UsageInfoEx& u = counts ? *counts : own;
  const uint16_t used = usage(handle, &u);
  if (used) return used;
  const uint32_t n = openFilesOf(u);
  // No open files means an empty list and success, without a list request.
  if (n == 0) {
    *out = std::make_unique<EntryList>();
    return 0;
  }
  // The eight-byte body holds the position at 0. Each entry gets 288 bytes in the first buffer, so
  // ten files ask for 30 x 288 = 8640 bytes.
  return fetchList(handle, component, {kOptOpenFiles, 288, 286, 0}, std::vector<uint8_t>(8, 0), n, out);
}

// The entry of the open file of that name: 7015 when none.
uint16_t findOpenFile(int32_t handle, const EntryList& files, const char* name, FileInfo2* info,
                      std::string* engineName) {
  // An entry that cannot be read is passed over and does not end the search. `info` is the working
  // record of each step, so its contents count only when the result is 0. `engineName` receives
  // the name as the engine spells and encodes it.
  for (uint32_t i = 0; i < files.count(); ++i) {
    std::string entryName;
    if (ReadOpenFile(files.entry(i), files.entryLength(i), info, &entryName)) continue;
    if (!sameName(handle, entryName, name)) continue;
    if (engineName) *engineName = entryName;
    return 0;
  }
  return D_E_FILE_NOT_OPEN;
}

// Reads the seconds since 1970 at byte 12 and breaks them down in UTC. The fields keep the C
// library's bases, years from 1900 and months from 0: 86400 gives year 70, month 0, day 2. A time
// that gmtime_r refuses leaves them unchanged.
void openTime(const uint8_t* entry, FileInfo* info) {
  const time_t t = static_cast<time_t>(GetLE32(entry + 12));
  struct tm parts {};
  if (!gmtime_r(&t, &parts)) return;
  info->year = static_cast<uint16_t>(parts.tm_year);
  info->month = static_cast<uint16_t>(parts.tm_mon);
  info->day = static_cast<uint16_t>(parts.tm_mday);
  info->hour = static_cast<uint16_t>(parts.tm_hour);
  info->minute = static_cast<uint16_t>(parts.tm_min);
  info->second = static_cast<uint16_t>(parts.tm_sec);
  info->zero = 0;
}

// Asks the engine for the open files on each call, whatever is cached. The record is built locally
// and copied out on a match, so a failure leaves the caller's untouched.
uint16_t fileInfo(int32_t handle, const char* name, FileInfo2* info) {
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!name || !info) return D_E_NULL_POINTER;
  std::unique_ptr<EntryList> files;
  const uint16_t fetched = openFilesPrivate(handle, &files);
  if (fetched) return fetched;
  for (uint32_t i = 0; i < files->count(); ++i) {
    std::string entryName;
    FileInfo2 record;
    if (ReadOpenFile(files->entry(i), files->entryLength(i), &record, &entryName)) continue;
    if (!sameName(handle, entryName, name)) continue;
    // ReadOpenFile is not given the caller's record, and the time is added from the raw entry,
    // which is why this loop does not go through findOpenFile.
    openTime(files->entry(i), &record.info);
    *info = record;
    return 0;
  }
  return D_E_FILE_NOT_OPEN;
}

// The handles of one open file, fetched and cached.
uint16_t fileHandles(int32_t handle, const char* name, uint32_t* count) {
  // The handle is tested before the pointers, so a bad connection is reported even when the
  // pointers are null too.
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!name || !count) return D_E_NULL_POINTER;
  *count = 0;
  // The open files find the file and its id, and the usage counts read
  // with them size the handles' buffer: the application's cached list when
  // it holds the file, else a fetch of our own.
  std::unique_ptr<EntryList> own;
  UsageInfoEx u;
  FileInfo2 info;
  std::string engineName;
  uint32_t cachedCount = 0;
  const EntryList* cached = FetchList(handle, kOpenFiles, &cachedCount);
  // Starting from "not open" sends the call to its own fetch when there is no cached list to
  // search.
  uint16_t status = D_E_FILE_NOT_OPEN;
  // A cached list serves here when the usage counts were stored with it, because they size the
  // request below.
  if (cached && cached->hasUsage) {
    status = findOpenFile(handle, *cached, name, &info, &engineName);
    if (!status) u = cached->usage;
  }
  // A file missing from the cached list may have been opened since, so a fresh list is searched
  // before the call gives up.
  if (status) {
    status = openFilesPrivate(handle, &own, &u);
    if (status) return status;
    status = findOpenFile(handle, *own, name, &info, &engineName);
    if (status) return status;
  }
  // The earlier handles go once the file has been found; an unknown name leaves them in the cache.
  DropList(handle, kFileHandles);
  uint16_t component = 0;
  if (GetEngineComponent(handle, &component, nullptr)) return D_E_FAILURE;
  const uint32_t n = fileHandlesOf(u);
  auto list = std::make_unique<EntryList>();
  if (n) {
    // The body holds its own length at 0, the file id at 4, the position at 8 and the name with
    // its zero from 16. A name of 8 characters makes 16 + 8 + 1 = 25 bytes, the same 25 that the
    // length word carries. The name must be the engine's form, not the caller's.
    std::vector<uint8_t> body(16 + engineName.size() + 1, 0);
    PutLE32(body.data(), static_cast<uint32_t>(engineName.size() + 17));
    PutLE32(body.data() + 4, info.info.fileId);
    std::memcpy(body.data() + 16, engineName.data(), engineName.size());
    status = fetchList(handle, component, {kOptFileHandles, 74, 300, 8}, body, n, &list);
    if (status) return status;
  }
  // handlesOf compares this name to decide whether the cached handles belong to the file asked
  // for. It is set on an empty list as well, so a file without handles is recognised too.
  list->fileName = engineName;
  *count = list->count();
  // The cache takes the list over. The count stored with it is 0, so readers must bound positions
  // by the list's own count().
  StoreList(handle, list.release(), kFileHandles, 0);
  return 0;
}

// The cached handles of the file, fetched when the cache holds another
// file's or none: a walk over the positions fetches them once.
uint16_t handlesOf(int32_t handle, const char* name, EntryList** list) {
  uint32_t ignored = 0;
  EntryList* held = FetchList(handle, kFileHandles, &ignored);
  // The cached name is in the engine's encoding and spelling, so it is matched through sameName,
  // not byte by byte.
  if (!held || !sameName(handle, held->fileName, name)) {
    uint32_t count = 0;
    const uint16_t status = fileHandles(handle, name, &count);
    if (status) return status;
    // fileHandles has replaced the cached list, so the earlier pointer must not be used again.
    held = FetchList(handle, kFileHandles, &ignored);
  }
  if (!held) return D_E_DATA_UNAVAILABLE;
  *list = held;
  return 0;
}

// `details` must have room for kDetails bytes. The body is the client number in four bytes
// followed by the sixteen of the id.
uint16_t clientDetails(int32_t handle, uint32_t number, const uint8_t* id, uint8_t* details) {
  uint16_t component = 0;
  if (GetEngineComponent(handle, &component, nullptr)) return D_E_FAILURE;
  uint8_t body[20];
  PutLE32(body, number);
  std::memcpy(body + 4, id, 16);
  const uint16_t status = upiDBUGetInfo(handle, component, kOptClientInfo, 1, sizeof body, body, kDetails, details);
  // A client that has left since the list was read is told apart from other failures.
  if (status == kInvalidClient) return D_E_CLIENT_NOT_FOUND;
  return status ? D_E_FAILURE : 0;
}

// The cached client of that id: 7009 without a list, 7010 without a match.
uint16_t findClient(int32_t handle, const DtClientId* id, const uint8_t** entry, uint32_t* length) {
  // The entry handed out points into the cached client list, so it holds until that list is
  // dropped or replaced.
  uint32_t count = 0;
  EntryList* list = FetchList(handle, kClients, &count);
  if (!list) return D_E_DATA_UNAVAILABLE;
  for (uint32_t i = 0; i < count && i < list->count(); ++i) {
    // The id fills bytes 4 to 19 and the callers read the client number at 20, so an entry must
    // have 24 bytes to be used.
    if (list->entryLength(i) < 24) continue;
    if (!SameClient(list->entry(i) + 4, id->bytes)) continue;
    *entry = list->entry(i);
    *length = list->entryLength(i);
    return 0;
  }
  return D_E_CLIENT_NOT_FOUND;
}

// Hands out a pointer into the connection's cached list, valid until that list is freed. The order
// of the tests decides the status: a bad connection comes first, then the null pointer, the absent
// list and the position.
uint16_t sqlInfo(int32_t handle, uint32_t position, const uint8_t** record) {
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!record) return D_E_NULL_POINTER;
  if (!SlotsExist()) return D_E_DATA_UNAVAILABLE;
  SqlSlot* slot = SlotOf(handle);
  if (!slot || !slot->list) return D_E_DATA_UNAVAILABLE;
  // The records have one fixed size, so the position is turned into an offset by multiplication
  // and must lie within both counts.
  if (position >= slot->count || position >= slot->list->count()) return D_E_BAD_SEQUENCE;
  *record = slot->list->bytes.data() + position * kSqlEntry;
  return 0;
}

}  // namespace

namespace {

// A whole list of the connection fetched and cached under its kind.
uint16_t fetchAndCache(int32_t connection, uint32_t* count, uint32_t kind, const ListKind& k,
                       uint32_t (*entriesOf)(const UsageInfoEx&)) {
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!count) return D_E_NULL_POINTER;
  *count = 0;
  uint16_t component = 0;
  if (GetEngineComponent(connection, &component, nullptr)) return D_E_FAILURE;
  UsageInfoEx u;
  const uint16_t used = usage(connection, &u);
  if (used) return used;
  // The old list stays until the usage counts have been read. From here on, a failed fetch leaves
  // the connection without a list of this kind.
  DropList(connection, kind);
  const uint32_t n = entriesOf(u);
  // With nothing to fetch, the call succeeds with a count of 0 and stores no list.
  if (n == 0) return 0;
  std::unique_ptr<EntryList> list;
  const uint16_t status = fetchList(connection, component, k, std::vector<uint8_t>(8, 0), n, &list);
  if (status) return status;
  // The counts stay with the list so that fileHandles can size its request from the cache.
  list->usage = u;
  list->hasUsage = true;
  *count = list->count();
  // The count is passed from the caller's variable because the list has already been released to
  // the cache.
  StoreList(connection, list.release(), kind, *count);
  return 0;
}

}  // namespace

// Fetches and caches the list that DtGetOpenFileName reads by position. Each new call replaces
// that list, so positions from an earlier one may name other files.
QLADMIN_API DtError DtGetOpenFilesData(int32_t connection, uint32_t* count) {
  QL_ADMIN_TRY
  return fetchAndCache(connection, count, kOpenFiles, {kOptOpenFiles, 94, 286, 0}, openFilesOf);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtFreeOpenFilesData(int32_t connection) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  DropList(connection, kOpenFiles);
  // The file handles are freed with the open files; they have no export of their own for this
  // here.
  DropList(connection, kFileHandles);
  return 0;
  QL_ADMIN_CATCH_DT
}

// `length` is the buffer's room on entry and the size needed on return, counting the zero. It is
// set on success and when the buffer is too small, so a caller can ask with 0 and repeat.
QLADMIN_API DtError DtGetOpenFileName(int32_t connection, uint32_t position, uint32_t* length, char* buffer) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  uint32_t count = 0;
  EntryList* list = FetchList(connection, kOpenFiles, &count);
  if (!list) return D_E_DATA_UNAVAILABLE;
  if (position >= count || position >= list->count()) return D_E_BAD_SEQUENCE;
  if (!length || !buffer) return D_E_NULL_POINTER;
  FileInfo2 info;
  std::string name;
  if (ReadOpenFile(list->entry(position), list->entryLength(position), &info, &name)) return D_E_FAILURE;
  // The conversion can change the length, so it must come before the size is measured.
  name = forCaller(connection, name.data(), name.size());
  // The room has to be saved before the needed size overwrites it.
  const uint32_t room = *length;
  const uint32_t needed = static_cast<uint32_t>(name.size() + 1);
  *length = needed;
  if (room < needed) {
    // With no room nothing may be written, and room - 1 below would wrap.
    if (room == 0) return D_E_BUFFER_TOO_SMALL;
    // A short buffer still gets the start of the name. For 8 ASCII characters and a room of 5 it
    // holds 4 and a zero, and `length` becomes 9.
    const size_t n = cutLength(name, room - 1, callerUtf8(connection));
    std::memset(buffer, 0, room);
    std::memcpy(buffer, name.data(), n);
    return D_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, name.c_str(), needed);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetFileInfo2(int32_t connection, const char* fileName, FileInfo2* info) {
  QL_ADMIN_TRY
  return fileInfo(connection, fileName, info);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetFileInfo(int32_t connection, const char* fileName, FileInfo* info) {
  QL_ADMIN_TRY
  if (!info) return IsValidConnection(connection) ? D_E_NULL_POINTER : D_E_INVALID_HANDLE;
  // The lookup fills the wider record, and its inner part alone is handed out, on success.
  FileInfo2 wide;
  const uint16_t status = fileInfo(connection, fileName, &wide);
  if (status == 0) *info = wide.info;
  return status;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetFileInfo1(int32_t connection, const char* fileName, FileInfo* info) {
  QL_ADMIN_TRY
  return DtGetFileInfo(connection, fileName, info);
  QL_ADMIN_CATCH_DT
}

// Finds the file by name and caches its handles for the two exports that read them by position.
QLADMIN_API DtError DtGetFileHandlesData(int32_t connection, const char* fileName, uint32_t* count) {
  QL_ADMIN_TRY
  return fileHandles(connection, fileName, count);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetFileHandleInfo(int32_t connection, const char* fileName, uint32_t position,
                                        FileHandleInfo* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!fileName || !info) return D_E_NULL_POINTER;
  EntryList* list = nullptr;
  // This may go to the engine: cached handles of another file are replaced by this file's, so
  // alternating between two files fetches each time.
  const uint16_t status = handlesOf(connection, fileName, &list);
  if (status) return status;
  if (position >= list->count()) return D_E_BAD_SEQUENCE;
  if (ReadFileHandle(list->entry(position), list->entryLength(position), info)) return D_E_FAILURE;
  // The text in the record is still the engine's, so it is converted in place and cut to the
  // field.
  fieldForCaller(connection, info->text, sizeof info->text);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetFileHandleInfoEx(int32_t connection, const char* fileName, uint32_t position,
                                          FileHandleInfoEx* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!fileName || !info) return D_E_NULL_POINTER;
  EntryList* list = nullptr;
  uint16_t status = handlesOf(connection, fileName, &list);
  if (status) return status;
  if (position >= list->count()) return D_E_BAD_SEQUENCE;
  const uint8_t* e = list->entry(position);
  FileHandleInfo basic;
  // The entry is passed with its length to ReadFileHandle first; the reads at fixed offsets that
  // follow come after it has accepted the entry.
  if (ReadFileHandle(e, list->entryLength(position), &basic)) return D_E_FAILURE;
  std::memset(info, 0, sizeof *info);
  info->word0 = basic.word0;
  std::memcpy(info->bytes, basic.bytes, 3);
  info->word8 = basic.word8;
  info->word12 = GetLE32(e + 32);
  info->processWord = GetLE16(e + 26);
  std::memcpy(info->text, basic.text, sizeof info->text);
  fieldForCaller(connection, info->text, sizeof info->text);
  uint8_t details[kDetails] = {};
  // Each call asks the engine about the owning client, whose number is at 8 and id at 12 of the
  // entry. If that fails, `info` already holds the handle's own fields, but the status is not 0.
  status = clientDetails(connection, GetLE32(e + 8), e + 12, details);
  if (status) return status;
  info->clientWord = GetLE16(details + 30);
  copyField(connection, info->clientText, sizeof info->clientText, details + 54, kDetails - 54);
  return 0;
  QL_ADMIN_CATCH_DT
}

// Caches the client list on which the calls taking a client id depend. Three clients give a first
// buffer of 23 x 102 = 2346 bytes.
QLADMIN_API DtError DtGetCvnxClientsData(int32_t connection, uint32_t* count) {
  QL_ADMIN_TRY
  return fetchAndCache(connection, count, kClients, {kOptClients, 102, 102, 0}, clientsOf);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtFreeCvnxClientsData(int32_t connection) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  DropList(connection, kClients);
  // The cached handles of a client go with the client list.
  DropList(connection, kClientHandles);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCvnxClientId(int32_t connection, uint32_t position, DtClientId* id) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  uint32_t count = 0;
  EntryList* list = FetchList(connection, kClients, &count);
  if (!list) return D_E_DATA_UNAVAILABLE;
  if (position >= count || position >= list->count()) return D_E_BAD_SEQUENCE;
  if (!id) return D_E_NULL_POINTER;
  // The status of the entry reader is passed on as it is.
  return ReadClientEntry(list->entry(position), list->entryLength(position), id, nullptr);
  QL_ADMIN_CATCH_DT
}

// Joins the cached entry of the client with details asked from the engine, so DtGetCvnxClientsData
// must have been called on the connection first.
QLADMIN_API DtError DtGetCvnxClientInfo(int32_t connection, const DtClientId* id, ClientInfo* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!id || !info) return D_E_NULL_POINTER;
  const uint8_t* e = nullptr;
  uint32_t length = 0;
  uint16_t status = findClient(connection, id, &e, &length);
  if (status) return status;
  uint8_t details[kDetails] = {};
  // The engine wants the client number as well as the id. The caller's id does not hold it, so it
  // comes from byte 20 of the cached entry.
  status = clientDetails(connection, GetLE32(e + 20), e + 4, details);
  if (status) return status;
  ClientInfo record;
  if (ReadClientInfo(e, length, details, &record)) return D_E_FAILURE;
  // Both texts are put into the caller's encoding in the local record, which is handed out
  // complete.
  copyField(connection, record.clientText, sizeof record.clientText, details + 54, kDetails - 54);
  fieldForCaller(connection, record.text, sizeof record.text);
  *info = record;
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtDisconnectCvnxClient(int32_t connection, const DtClientId* id) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!id) return D_E_NULL_POINTER;
  const uint8_t* e = nullptr;
  uint32_t length = 0;
  // A connection whose client list has not been fetched gives the same status as an unknown
  // client.
  if (findClient(connection, id, &e, &length)) return D_E_CLIENT_NOT_FOUND;
  uint16_t component = 0;
  if (GetEngineComponent(connection, &component, nullptr)) return D_E_FAILURE;
  // The request carries the sixteen bytes of the id. The cached lists are not changed, so the
  // client stays in them until they are fetched again.
  return upiDBUSetInfo(connection, component, kOptDisconnectClient, 0, 16, id->bytes) ? D_E_FAILURE : 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCvnxClientHandlesData(int32_t connection, const DtClientId* id, uint32_t* count) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!id || !count) return D_E_NULL_POINTER;
  *count = 0;
  const uint8_t* e = nullptr;
  uint32_t length = 0;
  uint16_t status = findClient(connection, id, &e, &length);
  if (status) return status;
  uint16_t component = 0;
  if (GetEngineComponent(connection, &component, nullptr)) return D_E_FAILURE;
  UsageInfoEx u;
  status = usage(connection, &u);
  if (status) return status;
  // The handles are dropped, not the client list, so `e` still points to a live entry.
  DropList(connection, kClientHandles);
  const uint32_t n = fileHandlesOf(u);
  if (n == 0) return 0;
  // The number stands at 0, the id at 4, and the position at 20, where fetchList writes it; the
  // last four bytes stay zero.
  std::vector<uint8_t> body(28, 0);
  PutLE32(body.data(), GetLE32(e + 20));
  std::memcpy(body.data() + 4, e + 4, 16);
  std::unique_ptr<EntryList> list;
  status = fetchList(connection, component, {kOptClientHandles, 272, 272, 20}, body, n, &list);
  if (status) return status;
  *count = list->count();
  StoreList(connection, list.release(), kClientHandles, *count);
  return 0;
  QL_ADMIN_CATCH_DT
}

// The id is not used: the position refers to the client whose handles were fetched last on this
// connection. An absent list is reported as a bad position.
QLADMIN_API DtError DtGetCvnxClientHandleInfo(int32_t connection, const DtClientId*, uint32_t position,
                                              ClientHandleInfo* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!info) return D_E_NULL_POINTER;
  uint32_t count = 0;
  EntryList* list = FetchList(connection, kClientHandles, &count);
  if (!list || position >= count || position >= list->count()) return D_E_BAD_SEQUENCE;
  if (ReadClientHandle(list->entry(position), list->entryLength(position), info)) return D_E_FAILURE;
  fieldForCaller(connection, info->text, sizeof info->text);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCvnxUsageEx(int32_t connection, UsageInfoEx* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!info) return D_E_NULL_POINTER;
  return usage(connection, info);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCvnxUsageEx1(int32_t connection, UsageInfoEx* info) {
  QL_ADMIN_TRY
  return DtGetCvnxUsageEx(connection, info);
  QL_ADMIN_CATCH_DT
}

// Sends one request of its own for 108 bytes and does not go through usage().
QLADMIN_API DtError DtGetCvnxUsageEx2(int32_t connection, UsageInfoEx2* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!info) return D_E_NULL_POINTER;
  uint16_t component = 0;
  if (GetEngineComponent(connection, &component, nullptr)) return D_E_FAILURE;
  uint8_t r[108] = {};
  if (upiDBUGetInfo(connection, component, kOptResource3, 0, 0, nullptr, sizeof r, r)) return D_E_FAILURE;
  FillUsageEx2(r, info);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCvnxUsage(int32_t connection, UsageInfo* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!info) return D_E_NULL_POINTER;
  UsageInfoEx wide;
  const uint16_t status = usage(connection, &wide);
  if (status) return status;
  // The wide record is read in full and then reduced, so both exports draw on the same two
  // requests.
  CutUsage(wide, info);
  return 0;
  QL_ADMIN_CATCH_DT
}

namespace {

// The statistics reply and its layout.
uint16_t commStats(int32_t connection, uint8_t* reply, bool* newLayout) {
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  DbuVersionRecord v{};
  // The second record is asked for when the first fails; the call fails when neither can be had.
  if (GetVersionRecord(connection, 2, 0, sizeof v, &v) && GetVersionRecord(connection, 10, 0, sizeof v, &v))
    return D_E_FAILURE;
  *newLayout = CommLayoutIsNew(v.major, v.minor);
  uint16_t component = 0;
  if (GetCommComponent(connection, &component)) return D_E_FAILURE;
  // The caller's buffer must hold 180 bytes. The layout flag is set before this request, so it is
  // valid whenever the status is 0.
  const uint16_t status = upiDBUGetInfo(connection, component, kOptCommStats, 0, 0, nullptr, 180, reply);
  if (status == DBU_COMPONENT_NOT_LOADED) return D_E_COMM_NOT_LOADED;
  return status ? D_E_FAILURE : 0;
}

}  // namespace

QLADMIN_API DtError DtGetCvnxCommStat(int32_t connection, CommStat* info) {
  QL_ADMIN_TRY
  if (!info) return IsValidConnection(connection) ? D_E_NULL_POINTER : D_E_INVALID_HANDLE;
  uint8_t r[180] = {};
  bool newLayout = false;
  const uint16_t status = commStats(connection, r, &newLayout);
  // The same reply has two layouts, and the flag from the engine version tells which one to read.
  if (status == 0) FillCommStat(r, newLayout, info);
  return status;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCvnxCommStatEx(int32_t connection, CommStatEx* info) {
  QL_ADMIN_TRY
  if (!info) return IsValidConnection(connection) ? D_E_NULL_POINTER : D_E_INVALID_HANDLE;
  uint8_t r[180] = {};
  bool newLayout = false;
  const uint16_t status = commStats(connection, r, &newLayout);
  if (status == 0) FillCommStatEx(r, newLayout, info);
  return status;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCvnxVersion(int32_t connection, EngineVersionInfo* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!info) return D_E_NULL_POINTER;
  DbuVersionRecord v{};
  // Record 10 is the fallback when record 2 cannot be read.
  if (GetVersionRecord(connection, 2, 0, sizeof v, &v) && GetVersionRecord(connection, 10, 0, sizeof v, &v))
    return D_E_FAILURE;
  info->major = v.major;
  info->minor = v.minor;
  info->build = v.build;
  std::memcpy(info->platform, v.platform, 4);
  // The four platform characters carry no terminator of their own, so a fifth byte closes the
  // text.
  info->platform[4] = 0;
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtFreeSQLConnectionsData(int32_t connection) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  FreeSlot(connection);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSQLConnectionsData(int32_t connection, uint32_t* count) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!count) return D_E_NULL_POINTER;
  *count = 0;
  // The earlier list goes before anything is asked, so a failure below leaves no list, and the
  // slot is empty when the new one is stored.
  FreeSlot(connection);
  uint16_t component = 0;
  if (upiGetXltInfo(connection, &component, nullptr)) return D_E_FAILURE;
  UsageInfoEx u;
  uint16_t status = usage(connection, &u);
  if (status) return status;
  // The client count sizes the buffer, and a count of 0 ends the call with success and no list.
  const uint32_t n = clientsOf(u);
  if (n == 0) return 0;
  uint64_t size = static_cast<uint64_t>(n) * kSqlEntry + 5044;
  if (size > kMaxInitialBuffer) size = kMaxInitialBuffer;
  auto list = std::make_unique<SqlList>();
  uint32_t room = 0;
  int32_t lastIndex = -1;
  bool first = true;
  // One buffer serves all rounds at this size. Unlike fetchList, a refusal for size is not
  // answered with a larger one; it fails the call.
  std::vector<uint8_t> reply(static_cast<size_t>(size));
  for (;;) {
    uint8_t body[8];
    PutLE32(body, static_cast<uint32_t>(lastIndex));
    PutLE32(body + 4, 0);
    // Clears the records of the round before, so they cannot be taken for part of a shorter reply.
    std::fill(reply.begin(), reply.end(), 0);
    uint32_t received = 0;
    status = upiDBUGetInfoReceived(connection, component, kOptSqlUsers, 0, sizeof body, body,
                                   static_cast<uint32_t>(size), reply.data(), &received);
    uint32_t total = 0;
    const size_t before = list->count();
    if (status == 0) {
      if (first) list = std::make_unique<SqlList>();
      // The reply starts with two 16-bit words, the total at 0 and a second one at 2, so four
      // bytes must have come before either is read.
      if (received < 4) return D_E_FAILURE;
      // Only the records the reply holds are taken, never its total.
      if (!first && GetLE16(reply.data()) == list->count()) break;
      // A single reply has no earlier total to limit it, so it gets the largest 16-bit count; a
      // closing chunk is held to the room of the chunk before it.
      if (AppendSqlChunk(list.get(), reply.data(), received, first ? 0xFFFF : room, &total)) return D_E_FAILURE;
      break;
    }
    if (status != DBU_MORE_DATA) return D_E_FAILURE;
    if (received < 4) return D_E_FAILURE;
    total = GetLE16(reply.data());
    if (first) list = std::make_unique<SqlList>();
    // The room does not fall below what is already held, even if the engine reports a smaller
    // total midway.
    room = total > list->count() ? total : list->count();
    if (AppendSqlChunk(list.get(), reply.data(), received, room, &total)) return D_E_FAILURE;
    // A chunk that adds nothing would be asked for again and again.
    if (list->count() == before) return D_E_FAILURE;
    // The next position is what was held before plus the word at 2: with 10 held and 5 in that
    // word, the next request carries 15.
    lastIndex = static_cast<int32_t>(before + GetLE16(reply.data() + 2));
    first = false;
  }
  SqlSlot* slot = SlotOf(connection);
  if (!slot) return D_E_FAILURE;
  // The count must be taken before release() empties the pointer; after that the slot owns the
  // list.
  slot->count = list->count();
  slot->list = list.release();
  *count = slot->count;
  return 0;
  QL_ADMIN_CATCH_DT
}

namespace {

// Splits the fixed text fields of a record: 65 bytes at 0, 33 at 65, 256 at 98, 66 at 354 and 65
// at 420, ending at 485. The targets must have the sizes given here; t3Room is passed in because
// the caller's record decides it.
void sqlTexts(int32_t connection, const uint8_t* r, char* t0, char* t1, char* t2, char* t3, size_t t3Room, char* t4) {
  copyField(connection, t0, 65, r, 65);
  copyField(connection, t1, 33, r + 65, 33);
  copyField(connection, t2, 256, r + 98, 256);
  copyField(connection, t3, t3Room, r + 354, 66);
  copyField(connection, t4, 65, r + 420, 65);
}

}  // namespace

QLADMIN_API DtError DtGetSQLConnectionInfo2(int32_t connection, uint32_t position, SQLConnectionInfo2* info) {
  QL_ADMIN_TRY
  const uint8_t* r = nullptr;
  // A null `info` is passed on as a null pointer so that sqlInfo can report a bad connection
  // first. Past the status test, `info` is known not to be null.
  const uint16_t status = sqlInfo(connection, position, info ? &r : nullptr);
  if (status) return status;
  std::memset(info, 0, sizeof *info);
  sqlTexts(connection, r, info->text0, info->text1, info->text2, info->text3, sizeof info->text3, info->text4);
  // The numbers start at 486, one byte after the last text ends.
  info->word486 = GetLE16(r + 486);
  info->word488 = GetLE32(r + 488);
  info->word492 = GetLE32(r + 492);
  info->id1 = GetLE32(r + 496);
  info->id2 = GetLE32(r + 500);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSQLConnectionInfo(int32_t connection, uint32_t position, SQLConnectionInfo* info) {
  QL_ADMIN_TRY
  const uint8_t* r = nullptr;
  const uint16_t status = sqlInfo(connection, position, info ? &r : nullptr);
  if (status) return status;
  std::memset(info, 0, sizeof *info);
  sqlTexts(connection, r, info->text0, info->text1, info->text2, info->text3, sizeof info->text3, info->text4);
  // The numbers come from the same offsets as in DtGetSQLConnectionInfo2; the fields that receive
  // them differ.
  info->word460 = GetLE16(r + 486);
  info->word464 = GetLE32(r + 488);
  info->word468 = GetLE32(r + 492);
  info->id1 = GetLE32(r + 496);
  info->id2 = GetLE32(r + 500);
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSQLConnectionInfo1(int32_t connection, uint32_t position, SQLConnectionInfo* info) {
  QL_ADMIN_TRY
  return DtGetSQLConnectionInfo(connection, position, info);
  QL_ADMIN_CATCH_DT
}

// The id must be in the list cached by DtGetSQLConnectionsData. Without a list, or without a
// match, no request goes to the engine and the data is reported as unavailable.
QLADMIN_API DtError DtDisconnectSQLConnection(int32_t connection, const uint32_t* id) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  if (!id) return D_E_NULL_POINTER;
  if (!SlotsExist()) return D_E_DATA_UNAVAILABLE;
  SqlSlot* slot = SlotOf(connection);
  if (!slot || !slot->list) return D_E_DATA_UNAVAILABLE;
  bool found = false;
  for (uint32_t i = 0; i < slot->count && i < slot->list->count(); ++i) {
    const uint8_t* r = slot->list->bytes.data() + i * kSqlEntry;
    // The id is a pair, and both halves must match within the same record.
    if (GetLE32(r + 496) == id[0] && GetLE32(r + 500) == id[1]) found = true;
  }
  if (!found) return D_E_DATA_UNAVAILABLE;
  uint16_t component = 0;
  if (upiGetXltInfo(connection, &component, nullptr)) return D_E_FAILURE;
  // The pair goes at 8 and 12, and the bytes not set here are sent as zeros.
  uint8_t body[16] = {};
  PutLE16(body, 1);
  PutLE32(body + 8, id[0]);
  PutLE32(body + 12, id[1]);
  return upiDBUSetInfo(connection, component, kOptDisconnectSql, 0, sizeof body, body) ? D_E_FAILURE : 0;
  QL_ADMIN_CATCH_DT
}
