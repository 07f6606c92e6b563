// Database names and engine data sources: each export is one or a few get
// and set requests to the component that upiGetXltInfo chooses, built from
// string elements and sent with the UTF-8 mark exactly when the server
// takes UTF-8. Every count and length a reply gives is checked against the
// bytes that came before anything is read by it.
#include <qlclient/byteorder.h>
#include <qladmin/dtdbnames.h>
#include <qxcore/qxhost.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "admin.h"
#include "dbnames.h"
#include "dictionary.h"
#include "entryguard.h"

namespace qla::dbn {

namespace {

// Written in lower case because IsSystemDatabase lowers the other side before it compares.
constexpr char kSystemDatabase[] = "quilletsysdb";

}  // namespace

// Cuts the text to the width of a name field, drops trailing spaces and ignores case, so a padded
// "QUILLETSYSDB  " matches too. Both list readers use it to leave this database out of what
// callers see.
bool IsSystemDatabase(const char* text, uint32_t length) {
  if (length > kNameBytes) length = kNameBytes;
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length != sizeof kSystemDatabase - 1) return false;
  for (uint32_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kSystemDatabase[i]) return false;
  return true;
}

// The reply is a byte count and then fields of kNameBytes each. A zero byte ends a name, else the
// field's end does. Trailing spaces stay in the list; DtGetDbName trims them when it hands a name
// out.
uint16_t ReadNameArray(const uint8_t* reply, uint32_t size, uint32_t count, std::vector<std::string>* names) {
  if (size < 2) return D_E_FAILURE;
  const uint32_t bytes = GetLE16(reply);
  // The names the reply holds: no more than asked, none past what came.
  if (bytes % kNameBytes || bytes / kNameBytes > count || 2u + bytes > size) return D_E_FAILURE;
  for (uint32_t i = 0; i < bytes / kNameBytes; ++i) {
    const char* at = reinterpret_cast<const char*>(reply + 2 + i * kNameBytes);
    const void* zero = std::memchr(at, 0, kNameBytes);
    const uint32_t length = zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - at) : kNameBytes;
    if (IsSystemDatabase(at, length)) continue;
    names->emplace_back(at, length);
  }
  return 0;
}

// The count stands at offset 2 and the string elements start at 4. lastKept receives the whole
// element of the last name kept, length word included, which is the form WriteResumeKey takes; it
// stays as it was when the chunk keeps no name. After a failure, names may already hold the
// chunk's earlier entries while *inChunk is 0.
uint16_t ReadNameChunk(const uint8_t* chunk, uint32_t size, std::vector<std::string>* names, uint32_t* inChunk,
                       std::string* lastKept) {
  *inChunk = 0;
  if (size < 4) return D_E_FAILURE;
  const uint32_t count = GetLE16(chunk + 2);
  const uint8_t* at = chunk + 4;
  const uint8_t* end = chunk + size;
  // The count is the server's word. ParseStringElement checks each element against end, so a count
  // larger than the content ends in 7004.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* text = nullptr;
    uint32_t length = 0, element = 0;
    if (ParseStringElement(at, end, &text, &length, &element)) return D_E_FAILURE;
    if (!IsSystemDatabase(reinterpret_cast<const char*>(text), length)) {
      names->emplace_back(reinterpret_cast<const char*>(text), length);
      lastKept->assign(reinterpret_cast<const char*>(at), element);
    }
    at += element;
  }
  *inChunk = count;
  return 0;
}

// Fills the 67-byte request: the number of names wanted at 0, the last element's length word at 4
// and its text from 6. With no last name the key stays all zero, which is how the first request
// goes out.
void WriteResumeKey(const std::string& last, uint8_t* record) {
  std::memset(record, 0, 67);
  record[0] = static_cast<uint8_t>(kChunkNames);
  record[1] = static_cast<uint8_t>(kChunkNames >> 8);
  if (last.size() < 2) return;
  const uint8_t* element = reinterpret_cast<const uint8_t*>(last.data());
  const uint32_t length = GetLE16(element);
  PutLE16(record + 4, length);
  // The entry's bytes after its length word, as far as the key's room.
  uint32_t take = static_cast<uint32_t>(last.size()) - 2;
  // Keeps the copy within the room that the record has for the text.
  if (take > kResumeText) take = kResumeText;
  std::memcpy(record + 6, element + 2, take);
}

// Takes the value word at offset 2, then four elements from 4 in the fixed order name, first,
// second, mode. The texts stay as the server wrote them, without conversion. On a failure the
// fields before the bad element are already filled.
uint16_t ReadDsn2Reply(const uint8_t* reply, uint32_t size, Dsn2Reply* out) {
  if (size < 4) return DBU_BAD_STRING_ELEMENT;
  out->value = GetLE16(reply + 2);
  const uint8_t* at = reply + 4;
  const uint8_t* end = reply + size;
  std::string* fields[] = {&out->name, &out->first, &out->second, &out->mode};
  for (std::string* f : fields) {
    const uint8_t* text = nullptr;
    uint32_t length = 0, element = 0;
    const uint16_t status = ParseStringElement(at, end, &text, &length, &element);
    if (status) return status;
    f->assign(reinterpret_cast<const char*>(text), length);
    at += element;
  }
  return 0;
}

// The list's length stands at offset 4 and the list starts at 6, so a list of 20 bytes needs a
// size of at least 26. *list points into the record and lives no longer than it does.
uint16_t ReadDsnList(const uint8_t* record, uint32_t size, const uint8_t** list, uint32_t* length) {
  if (size < 6) return D_E_FAILURE;
  const uint32_t n = GetLE16(record + 4);
  if (6u + n > size) return D_E_FAILURE;
  *list = record + 6;
  *length = n;
  return 0;
}

// The inverse of OpenModeText. It looks only at how the text begins, so "0 " still reads as 0; a
// text with none of the four beginnings gives -1.
int OpenModeOf(const char* text, uint32_t length) {
  const std::string t(text, length);
  if (t.rfind("-1", 0) == 0) return 1;
  if (t.rfind("-4", 0) == 0) return 3;
  if (t.rfind("0", 0) == 0) return 0;
  if (t.rfind("1", 0) == 0) return 2;
  return -1;
}

// The position in the table is the open mode of the exports. A mode above 3 gives null, which
// dsnWrite avoids by refusing such modes first.
const char* OpenModeText(uint32_t mode) {
  static const char* const kTexts[] = {"0", "-1", "1", "-4"};
  return mode < 4 ? kTexts[mode] : nullptr;
}

}  // namespace qla::dbn

namespace qla {

namespace {

using namespace dbn;

// For adding, modifying and listing names there are two options each: the one ending in 2 is used
// when the server takes UTF-8, the other when it does not.
constexpr uint16_t kAddName = DBN_ADD_NAME, kDropName = DBN_DROP_NAME, kCountNames = DBN_GET_CNT_NAMES,
                   kGetDbInfo = DBN_GET_DB_INFO, kGetNames = DBN_GET_DB_NAMES, kModify = DBN_MOD_DB_INFO,
                   kCheck = DBN_CHECK_DB_INFO, kCopy = DBN_COPY_DATABASE, kAddName2 = DBN_ADD_NAME2,
                   kModify2 = DBN_MOD_DB_INFO2, kGetNames2 = DBN_GET_DB_NAMES2;
// The options ending in 2 belong to records that carry the extra value word, so their elements
// start at offset 4 instead of 2.
constexpr uint16_t kDsnCreate = ODBC_ENGINE_DSN_CREATE, kDsnModify = ODBC_ENGINE_DSN_MODIFY,
                   kDsnDelete = ODBC_ENGINE_DSN_DELETE, kDsnList = ODBC_ENGINE_DSN_LIST,
                   kDsnGet = ODBC_ENGINE_DSN_GET, kDsnCreate2 = ODBC_ENGINE_DSN_CREATE2,
                   kDsnModify2 = ODBC_ENGINE_DSN_MODIFY2, kDsnGet2 = ODBC_ENGINE_DSN_GET2;
// The fixed part of an information record: the lengths of the data and dictionary texts as words
// at 0 and 2, flag bytes at 4 to 8 and the code page as a word at 9. The string elements follow
// it.
constexpr uint32_t kInfoHeader = 14;
// The exports that test a name with strlen against this count bytes in the caller's encoding.
constexpr uint32_t kMaxName = 20;
// What a request's send or receive buffer may take within one block.
constexpr uint32_t kMaxBuffer = DBU_BLOCK_CAPACITY - DBU_DATA_AREA(DBU_HEADER_SIZE) - 1;

bool serverTakesUtf8(int32_t handle) {
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  return serverUtf8 != 0;
}
bool callerUsesUtf8(int32_t handle) {
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  return callerUtf8 != 0;
}

// A zeroed request record.
struct Record {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;
  // A size above kMaxBuffer is cut down, not refused, and the call still returns true. Writers
  // must therefore keep to end() and take the failure from AppendStringElement, not count on the
  // room they asked for.
  bool allocate(uint64_t n) {
    if (n > kMaxBuffer) n = kMaxBuffer;
    // The empty parentheses zero the array. Callers rely on that for header bytes they do not set
    // and for the zeros they send after the last element.
    bytes.reset(new (std::nothrow) uint8_t[n]());
    size = bytes ? static_cast<uint32_t>(n) : 0;
    return bytes != nullptr;
  }
  uint8_t* begin() const { return bytes.get(); }
  uint8_t* end() const { return bytes.get() + size; }
};

// Room for the element of a text once converted for the server.
uint64_t elementRoom(const char* text) { return 3ull * (text ? std::strlen(text) : 0) + DBU_STRING_ELEMENT_OVERHEAD; }

// The current information of a database.
struct DbInfo {
  // The reply's first 14 bytes as they came. DtModifyDatabase2 sends them back with its changes,
  // and the flag and code page exports read from them.
  uint8_t header[kInfoHeader] = {};
  std::string data, dictionary;
};

// Reads the 4116 reply's texts for the caller. A server that takes UTF-8
// writes three elements; the others give the texts' lengths in the words
// at offsets 0 and 2, each text after a length word and before its zero.
uint16_t readInfoTexts(int32_t handle, const uint8_t* header, const uint8_t* at, const uint8_t* end, DbInfo* info) {
  // The reply's first element is parsed just to step over it; the two texts follow.
  const uint8_t* text = nullptr;
  uint32_t length = 0, element = 0;
  uint16_t status = ParseStringElement(at, end, &text, &length, &element);
  if (status) return status;
  at += element;
  if (!serverTakesUtf8(handle)) {
    std::string* fields[] = {&info->data, &info->dictionary};
    const uint32_t lengths[] = {GetLE16(header), GetLE16(header + 2)};
    for (int i = 0; i < 2; ++i) {
      // The first test keeps the subtraction in the second from going below zero. A text of 10
      // bytes needs 13 to remain: its length word, the text and its zero.
      if (end - at < 3 || lengths[i] > static_cast<uint32_t>(end - at) - 3) return DBU_BAD_STRING_ELEMENT;
      fields[i]->assign(reinterpret_cast<const char*>(at + 2), lengths[i]);
      at += lengths[i] + 3;
    }
    return 0;
  }
  std::string* fields[] = {&info->data, &info->dictionary};
  for (std::string* f : fields) {
    status = ParseStringElement(at, end, &text, &length, &element);
    if (status) return status;
    // Room for three bytes per byte of the server's text after conversion, and for the terminator.
    std::vector<char> converted(3u * length + 1);
    const uint8_t* cursor = at;
    status = ReadStringElement(handle, &cursor, end, converted.data(), static_cast<uint32_t>(converted.size()));
    if (status) return status;
    f->assign(converted.data());
    // Steps by the parsed element's length; ReadStringElement moved just the local cursor.
    at += element;
  }
  return 0;
}

// One record serves as request and reply. It holds the header with the room for both texts, the
// name, and two empty elements of those sizes for the server to fill. Failures are already Dt*
// errors, so the exports return them unchanged.
uint16_t getDbInfo(int32_t handle, const char* name, DbInfo* info) {
  if (!name) return D_E_NULL_POINTER;
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  const bool utf8 = serverTakesUtf8(handle);
  // A server that takes UTF-8 is offered three times the room: 1539 and 768 bytes instead of 513
  // and 256.
  const uint32_t dataRoom = utf8 ? 3 * 513 : 513;
  const uint32_t dictionaryRoom = utf8 ? 3 * 256 : 256;
  Record r;
  if (!r.allocate(kInfoHeader + 3 * kMaxName * 3 + 3 + dataRoom + dictionaryRoom + 6)) return D_E_FAILURE;
  PutLE16(r.begin(), dataRoom);
  PutLE16(r.begin() + 2, dictionaryRoom);
  uint8_t* cursor = r.begin() + kInfoHeader;
  uint16_t status = AppendStringElement(handle, &cursor, r.end(), name, kMaxName, nullptr);
  if (status) return MapDbuStatus(status);
  // The element's length word counts itself, the text's room and the zero. A room of 513 gives
  // 516, and the cursor then moves by the same 2 + 513 + 1.
  PutLE16(cursor, dataRoom + 3);
  cursor += 2 + dataRoom + 1;
  PutLE16(cursor, dictionaryRoom + 3);
  cursor += 2 + dictionaryRoom + 1;
  const uint32_t size = static_cast<uint32_t>(cursor - r.begin());
  uint32_t received = 0;
  // The reply overwrites the request in r. From here on received, not size, bounds what may be
  // read.
  status = upiDBUGetInfoReceived(handle, component, kGetDbInfo, 1, size, r.begin(), size, r.begin(), &received);
  if (status) return MapDbuStatus(status);
  if (received < kInfoHeader) return D_E_FAILURE;
  std::memcpy(info->header, r.begin(), kInfoHeader);
  status = readInfoTexts(handle, r.begin(), r.begin() + kInfoHeader, r.begin() + received, info);
  return status ? MapDbuStatus(status) : 0;
}

// Copies a text with the size rule of the exports: the size becomes the
// text's with its terminator; a smaller buffer is zeroed, takes what fits
// and gives 7003.
DtError giveText(const std::string& text, uint32_t* size, char* buffer) {
  // The text "SALES" needs 6. With 4 given, the buffer gets "SAL" and a zero, *size becomes 6 and
  // the answer is 7003. With 0 given the buffer is not touched.
  const uint32_t need = static_cast<uint32_t>(text.size()) + 1;
  const uint32_t given = *size;
  *size = need;
  if (given >= need) {
    std::memcpy(buffer, text.c_str(), need);
    return D_SUCCESS;
  }
  if (given) {
    std::memset(buffer, 0, given);
    std::memcpy(buffer, text.data(), given - 1);
  }
  return D_E_BUFFER_TOO_SMALL;
}

// The length word counts itself, the text and the zero, so a word of 8 means a text of 5 bytes.
// The element must have been written before this is called.
uint16_t elementTextLength(const uint8_t* element) { return static_cast<uint16_t>(GetLE16(element) - 3); }

// The statuses that creation and copy answer alike; 0xFFFF for the others.
uint16_t mapAddStatus(uint16_t status) {
  switch (status) {
    case 0: return D_SUCCESS;
    case 94:
    case 4116: return D_E_ACCESS_DENIED;
    case 290: return D_E_ROOT_NOT_FOUND;
    case 2303: return D_E_DB_EXISTS;
    case 2304: return D_E_DB_IN_USE;
    case 2305: return D_E_DB_PATHS;
    case 2313: return D_E_DIRECTORY_ERROR;
    default: return 0xFFFF;
  }
}

// The answers shared with the copy come first; a status reaches this switch only when mapAddStatus
// does not know it.
DtError mapCreate(uint16_t status) {
  const uint16_t shared = mapAddStatus(status);
  if (shared != 0xFFFF) return shared;
  switch (status) {
    case 2316: return D_E_DB_LIMIT;
    case 2349: return D_E_DB_PATH_IN_USE;
    case 2350: return 7047;
    default: return D_E_FAILURE;
  }
}

DtError mapCopy(uint16_t status) {
  const uint16_t shared = mapAddStatus(status);
  if (shared != 0xFFFF) return shared;
  switch (status) {
    case 2343: return D_E_COPY_SOURCE_ERROR;
    case 2344: return D_E_COPY_TARGET_ERROR;
    case 2345: return D_E_COPY_SECURED;
    case 2346: return D_E_COPY_FILES;
    case 2348: return D_E_COPY_DICTIONARY;
    default: return D_E_FAILURE;
  }
}

// ---------------------------------------------------------------------------
// The name-list cache: one list per connection handle (index handle + 1).
struct NameCache {
  // Index 0 belongs to this computer (handle -1), and 1 to 255 belong to the table's entries 0 to
  // 254.
  std::vector<std::string> lists[DBU_SERVER_TABLE_SIZE + 1];
};
// Created when DtGetDbNamesData first has a list to store and deleted by DtFreeDbNamesData once no
// list holds a name. Code that reads a list has to test for null first.
NameCache* s_names = nullptr;

uint32_t cacheIndex(int32_t handle) { return static_cast<uint32_t>(handle + 1); }

// A list that was fetched but holds no names does not keep the cache alive.
void freeIfEmpty() {
  if (!s_names) return;
  for (const auto& list : s_names->lists)
    if (!list.empty()) return;
  delete s_names;
  s_names = nullptr;
}

// The form for servers that do not take UTF-8: one request for all names at once. For 3 names the
// record has 63 bytes and its first word says 60.
uint16_t listOldForm(int32_t handle, uint16_t component, uint32_t count, std::vector<std::string>* names) {
  const uint64_t bytes = 2ull + 20ull * count + 1;
  // Tested here because allocate would cut the size down without a word, and the length word would
  // then promise more room than the record has.
  if (bytes > kMaxBuffer) return D_E_FAILURE;
  Record r;
  if (!r.allocate(bytes)) return 1;
  PutLE16(r.begin(), 20 * count);
  uint32_t received = 0;
  const uint16_t status =
      upiDBUGetInfoReceived(handle, component, kGetNames, 0, r.size, r.begin(), r.size, r.begin(), &received);
  if (status) return MapDbuStatus(status);
  return ReadNameArray(r.begin(), received, count, names);
}

// The form for servers that take UTF-8. It asks chunk after chunk, each request naming the last
// name kept so far as the point to go on from. An engine below level 1110 gets just the first 4
// bytes of the request and is asked once.
uint16_t listInChunks(int32_t handle, uint16_t component, const DbuVersionRecord& version, uint32_t count,
                      std::vector<std::string>* names) {
  const bool resumes = EngineLevel(version) >= 1110;
  // Allows for a tenth more names than were counted: a count equal to kChunkNames gives 1 + 1 = 2
  // requests. This also bounds the loop, whatever the server keeps answering.
  const uint32_t chunks = resumes ? 1 + static_cast<uint32_t>(count * 1.1 / kChunkNames) : 1;
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[kChunkArea]);
  if (!area) return 1;
  uint8_t request[67];
  std::string last;
  WriteResumeKey(last, request);
  for (uint32_t i = 0; i < chunks; ++i) {
    std::memset(area.get(), 0, kChunkArea);
    uint32_t received = 0;
    const uint16_t status = upiDBUGetInfoReceived(handle, component, kGetNames2, 1, resumes ? 67 : 4, request,
                                                  kChunkArea, area.get(), &received);
    if (status && status != D_E_TEXT_TOO_LONG) return MapDbuStatus(status);
    uint32_t inChunk = 0;
    const uint16_t read = ReadNameChunk(area.get(), received, names, &inChunk, &last);
    if (read) return read;
    // The number includes a system database that was skipped, so a chunk with nothing else in it
    // does not end the listing; one without elements does.
    if (inChunk == 0) break;
    WriteResumeKey(last, request);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Engine data sources.
uint16_t dsnComponent(int32_t handle, uint16_t* component) {
  // Data source requests need an engine of type 2 and level 750 (7.50) or above. An older engine
  // and a failed probe give the same 7004.
  DbuVersionRecord version{};
  if (upiGetXltInfo(handle, component, &version)) return D_E_FAILURE;
  if (version.type != 2 || EngineLevel(version) < 750) return D_E_FAILURE;
  return 0;
}

// The common body of the create and modify exports. A value of -1 selects the older record, whose
// elements start at offset 2; 0 to 2 go out as a word at offset 2, with the elements from 4. The
// option passed in must belong to the form that value selects.
DtError dsnWrite(int32_t handle, const char* name, const char* first, const char* second, uint32_t openMode,
                 int32_t value, uint16_t option, bool create) {
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!name || !first || !second) return D_E_NULL_POINTER;
  if (openMode > 3) return D_E_INVALID_OPEN_MODE;
  if (value > 2) return D_E_BAD_VALUE;
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  // The naming rules are applied on creation only; a modification sends the name as it was given.
  if (create && CheckObjectName(name, callerUtf8 != 0)) return D_E_INVALID_NAME;
  uint16_t component = 0;
  if (dsnComponent(handle, &component)) return D_E_FAILURE;
  const char* mode = OpenModeText(openMode);
  Record r;
  if (!r.allocate(4 + elementRoom(name) + elementRoom(first) + elementRoom(second) + elementRoom(mode)))
    return D_E_FAILURE;
  const bool newer = value >= 0;
  if (newer) PutLE16(r.begin() + 2, static_cast<uint32_t>(value));
  uint8_t* cursor = r.begin() + (newer ? 4 : 2);
  uint32_t total = 0;
  // The order name, first, second, mode is the one in which ReadDsn2Reply takes them back. total
  // adds up over all four calls.
  for (const char* text : {name, first, second, mode}) {
    const uint16_t status = AppendStringElement(handle, &cursor, r.end(), text, 0, &total);
    if (status) return MapDbuStatus(status);
  }
  // The fixed part is the lead of 2 or 4 bytes plus 3 bytes of overhead for each of the four
  // elements, hence 14 or 16. Texts of 5, 5, 0 and 1 bytes in the older form send 14 + 11 = 25
  // bytes.
  return MapDbuStatus(upiDBUSetInfo(handle, component, option, 1, (newer ? 16 : 14) + total, r.begin()));
}

bool dsnOutputs(const uint32_t* s1, const char* t1, const uint32_t* s2, const char* t2) {
  return s1 && t1 && s2 && t2;
}

// Hands both texts out, or both needs with 7003.
DtError giveTwo(const std::string& a, uint32_t* s1, char* t1, const std::string& b, uint32_t* s2, char* t2) {
  const uint32_t needA = static_cast<uint32_t>(a.size()) + 1, needB = static_cast<uint32_t>(b.size()) + 1;
  // When one buffer is short neither is written, and both sizes report their need, so the caller
  // can enlarge both before it asks again.
  if (*s1 < needA || *s2 < needB) {
    *s1 = needA;
    *s2 = needB;
    return D_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(t1, a.c_str(), needA);
  std::memcpy(t2, b.c_str(), needB);
  *s1 = needA;
  *s2 = needB;
  return D_SUCCESS;
}

// A zeroed record of `lead` bytes and the name's element, with `slack`
// zero bytes of room after it; *total the element's text length.
uint16_t nameRecord(int32_t handle, const char* name, uint32_t lead, uint32_t slack, Record* r, uint32_t* total) {
  // elementRoom is the most that the name may take after conversion. What is really sent is worked
  // out by the callers from *total.
  if (!r->allocate(lead + slack + elementRoom(name))) return D_E_FAILURE;
  uint8_t* cursor = r->begin() + lead;
  *total = 0;
  const uint16_t status = AppendStringElement(handle, &cursor, r->end(), name, 0, total);
  return status ? MapDbuStatus(status) : 0;
}

// Serves DtGetDSN and DtGetDSNEx; a null mode marks the first. In that case a failed request is
// plain 7004 instead of the mapped status, and the mode text in the reply is not examined.
DtError dsnGet(int32_t handle, const char* name, uint32_t* s1, char* t1, uint32_t* s2, char* t2, uint32_t* mode) {
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!name || !dsnOutputs(s1, t1, s2, t2)) return D_E_NULL_POINTER;
  uint16_t component = 0;
  if (dsnComponent(handle, &component)) return D_E_FAILURE;
  Record r;
  uint32_t total = 0;
  // Two lead bytes, the name's element of 3 + total and 9 zero bytes make up the 14 + total sent
  // below: a name of 5 bytes sends 19.
  uint16_t status = nameRecord(handle, name, 2, 12, &r, &total);
  if (status) return status;
  Record reply;
  if (!reply.allocate(3ull * total + (mode ? 1605 : 1545))) return D_E_FAILURE;
  uint32_t received = 0;
  status = upiDBUGetInfoReceived(handle, component, kDsnGet, 1, 14 + total, r.begin(), reply.size, reply.begin(),
                                 &received);
  if (status) return mode ? MapDbuStatus(status) : D_E_FAILURE;
  Dsn2Reply fields;
  // The same elements as the newer reply, two bytes earlier.
  if (received < 2) return D_E_FAILURE;
  Record shifted;
  if (!shifted.allocate(received + 2ull)) return D_E_FAILURE;
  // The reply's elements start at offset 2 and ReadDsn2Reply expects them at 4. The value word in
  // between stays zero and is not used here.
  std::memcpy(shifted.begin() + 4, reply.begin() + 2, received - 2);
  if (ReadDsn2Reply(shifted.begin(), shifted.size, &fields)) return D_E_FAILURE;
  std::string texts[2] = {fields.first, fields.second};
  if (!callerUsesUtf8(handle)) {
    for (std::string& t : texts) {
      std::vector<char> local(t.size() + 1);
      // The local form is allowed no more bytes than the UTF-8 text had; the extra byte of the
      // vector keeps data() valid for an empty text.
      uint32_t room = static_cast<uint32_t>(t.size());
      const uint16_t converted = ConvertText(false, local.data(), &room, true, t.data(),
                                             static_cast<uint32_t>(t.size()), "?");
      if (converted) return MapDbuStatus(converted);
      t.assign(local.data(), room);
    }
  }
  const DtError given = giveTwo(texts[0], s1, t1, texts[1], s2, t2);
  if (given) return given;
  if (mode) {
    // Both texts have been handed out by now, so a mode text that is not known gives an error with
    // the buffers and sizes already filled.
    const int m = OpenModeOf(fields.mode.data(), static_cast<uint32_t>(fields.mode.size()));
    if (m < 0) return D_E_INVALID_OPEN_MODE;
    *mode = static_cast<uint32_t>(m);
  }
  return D_SUCCESS;
}

}  // namespace

}  // namespace qla

using namespace qla;
using namespace qla::dbn;

// Asks for the number of names, fetches them into a local list and puts that into the cache once
// everything has succeeded, so a failure leaves an earlier list of the handle readable.
// DtGetDbName then answers from the cache without a request for names.
QLADMIN_API DtError DtGetDbNamesData(int32_t handle, uint32_t* count) {
  QL_ADMIN_TRY
  if (!count) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  uint16_t component = 0;
  DbuVersionRecord version{};
  if (upiGetXltInfo(handle, &component, &version)) return D_E_FAILURE;
  uint8_t zero[2] = {}, answer[2] = {};
  uint16_t status = upiDBUGetInfo(handle, component, kCountNames, 0, sizeof zero, zero, sizeof answer, answer);
  if (status) return MapDbuStatus(status);
  const uint32_t asked = GetLE16(answer);
  std::vector<std::string> names;
  if (asked) {
    status = serverTakesUtf8(handle) ? listInChunks(handle, component, version, asked, &names)
                                     : listOldForm(handle, component, asked, &names);
    if (status) return status;
  }
  if (!s_names) {
    s_names = new (std::nothrow) NameCache;
    if (!s_names) return 1;
  }
  // Replaces the handle's earlier list. The count given out is the number of names kept, not the
  // server's number, since the system database is left out; valid sequences run from 1 to that
  // count.
  s_names->lists[cacheIndex(handle)] = std::move(names);
  *count = static_cast<uint32_t>(s_names->lists[cacheIndex(handle)].size());
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

// sequence counts from 1. With no cache at all the answer is 7009, and with a sequence outside the
// handle's list it is 7008. The list holds the server's bytes, so the conversion for the caller
// happens here on each call.
QLADMIN_API DtError DtGetDbName(int32_t handle, uint32_t sequence, uint32_t* size, char* name) {
  QL_ADMIN_TRY
  if (!size || !name) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!s_names) return D_E_DATA_UNAVAILABLE;
  const std::vector<std::string>& list = s_names->lists[cacheIndex(handle)];
  if (sequence == 0 || sequence > list.size()) return D_E_BAD_SEQUENCE;
  const std::string& entry = list[sequence - 1];
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  // Three bytes for each of 20 characters and one for the terminator, which room leaves free.
  char converted[61] = {};
  uint32_t room = sizeof converted - 1;
  const uint16_t status = ConvertText(callerUtf8 != 0, converted, &room, serverUtf8 != 0, entry.data(),
                                      static_cast<uint32_t>(entry.size()), "?");
  if (status) return MapDbuStatus(status);
  converted[room] = 0;
  return giveText(TrimTrailingSpaces(converted), size, name);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtFreeDbNamesData(int32_t handle) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!s_names) return D_SUCCESS;
  // Swapping with an empty vector gives the memory back, which clear() would keep as capacity.
  std::vector<std::string>().swap(s_names->lists[cacheIndex(handle)]);
  freeIfEmpty();
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetDbFlags(int32_t handle, const char* database, uint32_t* flags) {
  QL_ADMIN_TRY
  if (!flags) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  DbInfo info;
  const uint16_t status = getDbInfo(handle, database, &info);
  if (status) return status;
  // Puts the flag word together from the header bytes that DtCreateDatabase2 fills, except byte 6,
  // which has no bit here. With byte 4 set and byte 7 equal to 3 the result is 1 + 8 + 16 = 25.
  uint32_t f = 0;
  if (info.header[4]) f |= 1;
  if (info.header[5]) f |= 2;
  if (info.header[7] & 1) f |= 8;
  if (info.header[7] & 2) f |= 16;
  if (info.header[8]) f |= 32;
  *flags = f;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetDbCodePage(int32_t handle, const char* database, uint16_t* codePage) {
  QL_ADMIN_TRY
  if (!codePage) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  DbInfo info;
  const uint16_t status = getDbInfo(handle, database, &info);
  if (status) return status;
  *codePage = GetLE16(info.header + 9);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

namespace {
// Serves both path exports. A buffer that is too small stays untouched here, unlike in giveText,
// which fills in what fits; *size reports the need in both.
DtError location(int32_t handle, const char* database, uint32_t* size, char* buffer, bool dictionary) {
  if (!size || !buffer) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  DbInfo info;
  const uint16_t status = getDbInfo(handle, database, &info);
  if (status) return status;
  const std::string& text = dictionary ? info.dictionary : info.data;
  const uint32_t need = static_cast<uint32_t>(text.size()) + 1;
  const uint32_t given = *size;
  *size = need;
  if (given < need) return D_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text.c_str(), need);
  return D_SUCCESS;
}
}  // namespace

QLADMIN_API DtError DtGetDbDictionaryPath(int32_t handle, const char* database, uint32_t* size, char* buffer) {
  QL_ADMIN_TRY
  return location(handle, database, size, buffer, true);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetDbDataPath(int32_t handle, const char* database, uint32_t* size, char* buffer) {
  QL_ADMIN_TRY
  return location(handle, database, size, buffer, false);
  QL_ADMIN_CATCH_DT
}

// Sends the header and three elements in the order name, data files, dictionary, and translates
// the answer with mapCreate. When data is null or empty, the dictionary's path is sent for the
// files as well.
QLADMIN_API DtError DtCreateDatabase2(int32_t handle, const char* database, const char* dictionary,
                                      const char* data, uint32_t flags, uint16_t codePage) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!database || !dictionary) return D_E_NULL_POINTER;
  if (!data) data = "";
  if (std::strlen(database) > kMaxName) return D_E_FAILURE;
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  const char* files = *data ? data : dictionary;
  Record r;
  if (!r.allocate(kInfoHeader + elementRoom(database) + elementRoom(files) + elementRoom(dictionary)))
    return D_E_FAILURE;
  uint8_t* h = r.begin();
  h[4] = (flags & 1) ? 1 : 0;
  h[5] = (flags & 2) ? 1 : 0;
  h[6] = (flags & 4) ? 1 : 0;
  // Flags 8 and 16 move down to bits 0 and 1 of this byte: flags 24 gives 3, flags 8 gives 1.
  // DtGetDbFlags undoes this.
  h[7] = static_cast<uint8_t>((flags >> 3) & 3);
  h[8] = (flags & 32) ? 1 : 0;
  PutLE16(h + 9, codePage);
  uint8_t* cursor = h + kInfoHeader;
  uint32_t total = 0;
  uint8_t* elements[3] = {};
  const char* texts[3] = {database, files, dictionary};
  for (int i = 0; i < 3; ++i) {
    elements[i] = cursor;
    // The product is 20 for the name and 0, meaning no maximum, for the two paths.
    const uint16_t status = AppendStringElement(handle, &cursor, r.end(), texts[i], kMaxName * (i == 0) , &total);
    if (status) return MapDbuStatus(status);
  }
  // The header needs the lengths as converted for the server, so they are read back from the
  // written elements and cannot be set before the loop.
  PutLE16(h, elementTextLength(elements[1]));
  PutLE16(h + 2, elementTextLength(elements[2]));
  const bool utf8 = serverTakesUtf8(handle);
  // 23 is the 14 header bytes plus 3 for each of the three elements. Texts of 5, 9 and 9 bytes
  // send 46 bytes.
  return mapCreate(upiDBUSetInfo(handle, component, utf8 ? kAddName2 : kAddName, 1, 23 + total, h));
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtCreateDatabase(int32_t handle, const char* database, const char* dictionary,
                                     const char* data, uint32_t flags) {
  QL_ADMIN_TRY
  return DtCreateDatabase2(handle, database, dictionary, data, flags, 0);
  QL_ADMIN_CATCH_DT
}

// Reads the current information first and sends a full record back. What the caller leaves null,
// or marks to be kept, goes out with its present value, so the database must be readable for a
// change to be made.
QLADMIN_API DtError DtModifyDatabase2(int32_t handle, const char* database, const char* newName,
                                      const char* dictionary, const char* data, uint32_t flags, int32_t codePage) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!database) return D_E_NULL_POINTER;
  DbInfo info;
  const uint16_t read = getDbInfo(handle, database, &info);
  if (read) return read;
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  // The defaults point into info's strings, so info has to stay unchanged until the elements are
  // written.
  const char* texts[4] = {database, newName ? newName : database, data ? data : info.data.c_str(),
                          dictionary ? dictionary : info.dictionary.c_str()};
  Record r;
  uint64_t room = kInfoHeader;
  for (const char* t : texts) room += elementRoom(t);
  if (!r.allocate(room)) return D_E_FAILURE;
  uint8_t* h = r.begin();
  // Starting from the server's own header sends back as they were read the bytes that are not set
  // below, such as 11 to 13. The words at 0 and 2 still hold the old lengths until the elements
  // are written.
  std::memcpy(h, info.header, kInfoHeader);
  // Kept flags leave bytes 4 to 8 as they were read. New flags replace them all and put 0 into
  // byte 6, so flag 4 has no effect on a modification.
  if (flags != DT_DB_KEEP_FLAGS) {
    h[4] = (flags & 1) ? 1 : 0;
    h[5] = (flags & 2) ? 1 : 0;
    h[6] = 0;
    h[7] = static_cast<uint8_t>((flags >> 3) & 3);
    h[8] = (flags & 32) ? 1 : 0;
  }
  if (codePage != DT_DB_KEEP_CODE_PAGE) PutLE16(h + 9, static_cast<uint32_t>(codePage));
  uint8_t* cursor = h + kInfoHeader;
  uint32_t total = 0;
  uint8_t* elements[4] = {};
  for (int i = 0; i < 4; ++i) {
    elements[i] = cursor;
    const uint16_t status = AppendStringElement(handle, &cursor, r.end(), texts[i], i < 2 ? kMaxName : 0, &total);
    if (status) return MapDbuStatus(status);
  }
  // Replaces the lengths copied from the old header; the elements at 2 and 3 are the data and
  // dictionary texts.
  PutLE16(h, elementTextLength(elements[2]));
  PutLE16(h + 2, elementTextLength(elements[3]));
  const bool utf8 = serverTakesUtf8(handle);
  // 26 is the 14 header bytes plus 3 for each of the four elements.
  return MapDbuStatus(upiDBUSetInfo(handle, component, utf8 ? kModify2 : kModify, 1, 26 + total, h));
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtModifyDatabase(int32_t handle, const char* database, const char* newName,
                                     const char* dictionary, const char* data, uint32_t flags) {
  QL_ADMIN_TRY
  return DtModifyDatabase2(handle, database, newName, dictionary, data, flags, DT_DB_KEEP_CODE_PAGE);
  QL_ADMIN_CATCH_DT
}

// None of the texts may be null, but second, third and data may be empty; empty data means the
// dictionary's path is sent for the files too. A source or new name above 20 bytes gives 7034.
QLADMIN_API DtError DtCopyDatabase(int32_t handle, const char* source, const char* second, const char* third,
                                   const char* newName, const char* dictionary, const char* data) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!source || !second || !third || !newName || !dictionary || !data) return D_E_NULL_POINTER;
  if (!*dictionary) return D_E_FAILURE;
  if (std::strlen(source) > kMaxName || std::strlen(newName) > kMaxName) return D_E_DBNAME_TOO_LONG;
  DbInfo info;
  // Just the status matters here: a source that cannot be read ends the copy with its own error,
  // before anything is sent that mapCopy would have to translate.
  const uint16_t read = getDbInfo(handle, source, &info);
  if (read) return read;
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  const char* files = *data ? data : dictionary;
  const char* texts[6] = {source, second, third, newName, files, dictionary};
  // Matched to texts by position, so the two arrays must change together. 0 stands for no maximum.
  const uint32_t maxima[6] = {60, 0, 0, 61, 1537, 1537};
  Record r;
  uint64_t room = kInfoHeader;
  for (const char* t : texts) room += elementRoom(t);
  if (!r.allocate(room)) return D_E_FAILURE;
  uint8_t* h = r.begin();
  const uint32_t factor = serverTakesUtf8(handle) ? 3 : 1;
  // These are upper bounds worked out before the conversion, not the written lengths that
  // DtCreateDatabase2 reads back. For a server that takes UTF-8, a path of 10 bytes is announced
  // as 30.
  PutLE16(h, factor * static_cast<uint32_t>(std::strlen(files)));
  PutLE16(h + 2, factor * static_cast<uint32_t>(std::strlen(dictionary)));
  uint8_t* cursor = h + kInfoHeader;
  for (int i = 0; i < 6; ++i) {
    const uint16_t status = AppendStringElement(handle, &cursor, r.end(), texts[i], maxima[i], nullptr);
    if (status) return MapDbuStatus(status);
  }
  // The whole record is sent, with the zero bytes that remain after the last element, so no total
  // is gathered in the loop.
  return mapCopy(upiDBUSetInfo(handle, component, kCopy, 1, r.size, h));
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtDropDatabase(int32_t handle, const char* database, uint8_t mode) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!database) return D_E_NULL_POINTER;
  if (std::strlen(database) > kMaxName) return D_E_FAILURE;
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  Record r;
  if (!r.allocate(1 + elementRoom(database))) return D_E_FAILURE;
  // The caller's mode goes out unchanged as the first byte, and the name's element starts right
  // behind it.
  r.begin()[0] = mode;
  uint8_t* cursor = r.begin() + 1;
  uint32_t total = 0;
  const uint16_t status = AppendStringElement(handle, &cursor, r.end(), database, kMaxName, &total);
  if (status) return MapDbuStatus(status);
  // One byte for the mode and 3 for the element's overhead make the 4: a name of 5 bytes sends 9.
  return MapDbuStatus(upiDBUSetInfo(handle, component, kDropName, 1, 4 + total, r.begin()));
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtCheckDbInfo(int32_t handle, const char* database, uint32_t value) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!database) return D_E_NULL_POINTER;
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  Record r;
  if (!r.allocate(4 + elementRoom(database))) return D_E_FAILURE;
  PutLE32(r.begin(), value);
  uint8_t* cursor = r.begin() + 4;
  uint32_t total = 0;
  const uint16_t status = AppendStringElement(handle, &cursor, r.end(), database, 0, &total);
  if (status) return MapDbuStatus(status);
  // 4 bytes of value and 3 of element overhead make the 7. The reply comes back into the same
  // record and is dropped; the caller learns just the status.
  return MapDbuStatus(upiDBUGetInfo(handle, component, kCheck, 1, 7 + total, r.begin(), 7 + total, r.begin()));
  QL_ADMIN_CATCH_DT
}

// Names the computer that holds a database. On platforms 1, 3 and 6 the dictionary path decides,
// on 2, 4 and 7 the connection's own name is given, and another platform gives 7004.
QLADMIN_API DtError DtGetDbServerName(int32_t handle, const char* database, uint32_t* size, char* server,
                                      uint16_t* isLocal) {
  QL_ADMIN_TRY
  if (!database || !size || !server || !isLocal) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  uint32_t platform = 0;
  if (DtGetEngineInformation(handle, nullptr, nullptr, nullptr, nullptr, &platform)) return D_E_FAILURE;
  char host[256] = {};
  // An empty host makes the comparisons below come out as not local for a name that has text.
  if (!QX_SUCCEEDED(QXGetHostNameA(host, sizeof host))) host[0] = 0;
  char connection[256] = {};
  // Hands back the buffer's text even when DtGetServerName failed, so the status has to be tested
  // before the name is used.
  auto connectionName = [&](uint16_t* status) {
    uint32_t room = sizeof connection;
    *status = DtGetServerName(handle, &room, connection);
    return std::string(connection);
  };
  std::string name;
  uint16_t local = 0;
  if (platform == 1 || platform == 3 || platform == 6) {
    DbInfo info;
    const uint16_t status = getDbInfo(handle, database, &info);
    if (status) return status;
    std::string where = info.dictionary;
    // Upper case lets the drive test below look for A to Z alone. A server name cut out of the
    // path is upper case as well, so it is compared with the host without regard to case.
    for (char& c : where) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (where.size() >= 2 && where[0] == where[1] && (where[0] == '/' || where[0] == '\\')) {
      // "//SRV1/DATA" has its next separator at 6, so the 4 characters from 2 are taken: "SRV1".
      // Without a further separator the rest of the path is the name.
      const size_t stop = where.find_first_of("/\\", 2);
      name = where.substr(2, stop == std::string::npos ? std::string::npos : stop - 2);
      if (name.empty()) return D_E_FAILURE;
      local = strcasecmp(name.c_str(), host) == 0 ? 1 : 0;
    } else if (where.size() >= 2 && where[0] >= 'A' && where[0] <= 'Z' && where[1] == ':') {
      // A path with a drive letter names no computer, so the name comes from the connection: the
      // host's for -1, else the name of the server connected to.
      if (handle == LOCAL_DB_CONNECTION) {
        name = host;
        local = 1;
      } else {
        uint16_t s = 0;
        name = connectionName(&s);
        if (s) return s;
        local = strcasecmp(name.c_str(), host) == 0 ? 1 : 0;
      }
    } else {
      return D_E_FAILURE;
    }
  } else if (platform == 2 || platform == 4 || platform == 7) {
    uint16_t s = 0;
    name = connectionName(&s);
    if (s) return s;
  } else {
    return D_E_FAILURE;
  }
  *isLocal = local;
  return giveText(name, size, server);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtCountDSNs(int32_t handle, uint32_t* count, uint32_t openModeFlag) {
  QL_ADMIN_TRY
  if (!count) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (openModeFlag > 1) return D_E_BAD_LIST_FLAG;
  uint16_t component = 0;
  if (dsnComponent(handle, &component)) return D_E_FAILURE;
  const uint8_t flag = static_cast<uint8_t>(openModeFlag);
  uint8_t record[7] = {};
  const uint16_t status = upiDBUGetInfo(handle, component, kDsnList, 0, 1, &flag, sizeof record, record);
  // The record has 7 bytes, so a list that does not fit is no failure here: the count is read from
  // offset 2 in that case too.
  if (status && status != DBU_RECEIVE_SIZE_TOO_SMALL) return MapDbuStatus(status);
  *count = GetLE16(record + 2);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

// A null buffer is accepted with *size 0, which asks for the size: the answer is 7003 with the
// need, or success with 0 when there are no sources.
QLADMIN_API DtError DtListDSNs(int32_t handle, uint32_t* size, char* buffer, uint32_t openModeFlag) {
  QL_ADMIN_TRY
  if (!size || (!buffer && *size)) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (openModeFlag > 1) return D_E_BAD_LIST_FLAG;
  uint16_t component = 0;
  if (dsnComponent(handle, &component)) return D_E_FAILURE;
  const uint8_t flag = static_cast<uint8_t>(openModeFlag);
  std::vector<uint8_t> record(7);
  uint32_t received = 0;
  // Starts with 7 bytes and asks again with the size that the reply's first word gives: a need of
  // 40 leads to a second request with 40 bytes. Since the record grows each time and the need is
  // capped, the loop ends.
  for (;;) {
    // Clears the answer of the round before. A reply that brings no size then reads as a need of
    // 0, which ends the loop with the status.
    std::fill(record.begin(), record.end(), 0);
    const uint16_t status = upiDBUGetInfoReceived(handle, component, kDsnList, 1, 1, &flag,
                                                  static_cast<uint32_t>(record.size()), record.data(), &received);
    if (status == DBU_RECEIVE_SIZE_TOO_SMALL) {
      // Grows only: a need that is not larger ends the listing.
      const uint32_t need = GetLE16(record.data());
      if (need <= record.size() || need > kDsnListCap || need > kMaxBuffer) return MapDbuStatus(status);
      record.resize(need);
      continue;
    }
    if (status) return MapDbuStatus(status);
    break;
  }
  const uint8_t* list = nullptr;
  uint32_t length = 0;
  if (ReadDsnList(record.data(), received, &list, &length)) return D_E_FAILURE;
  if (length == 0) {
    // An empty list reports a size of 0, although a terminator is written when there is room for
    // one.
    if (*size) buffer[0] = 0;
    *size = 0;
    return D_SUCCESS;
  }
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  // The list is converted before the sizes are compared, because the need depends on the caller's
  // encoding.
  std::vector<char> converted(3u * length + 1);
  uint32_t room = static_cast<uint32_t>(converted.size()) - 1;
  const uint16_t status = ConvertText(callerUtf8 != 0, converted.data(), &room, serverUtf8 != 0,
                                      reinterpret_cast<const char*>(list), length, "?");
  if (status) return MapDbuStatus(status);
  const uint32_t given = *size;
  *size = room + 1;
  // A null buffer came with a size of 0, so it always leaves here, and the copy below has a buffer
  // to write to.
  if (given < room + 1) return D_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, converted.data(), room);
  buffer[room] = 0;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetDSN(int32_t handle, const char* name, uint32_t* firstSize, char* first,
                             uint32_t* secondSize, char* second) {
  QL_ADMIN_TRY
  return dsnGet(handle, name, firstSize, first, secondSize, second, nullptr);
  QL_ADMIN_CATCH_DT
}

// openMode must not be null, because dsnGet takes a null there as the sign of the plain DtGetDSN
// form.
QLADMIN_API DtError DtGetDSNEx(int32_t handle, const char* name, uint32_t* firstSize, char* first,
                               uint32_t* secondSize, char* second, uint32_t* openMode) {
  QL_ADMIN_TRY
  if (!openMode) return D_E_NULL_POINTER;
  return dsnGet(handle, name, firstSize, first, secondSize, second, openMode);
  QL_ADMIN_CATCH_DT
}

// Uses the newer record with the value word. The steps after the request run only while result is
// 0, but the value word is looked at in any case, so *value can be set although an error is
// returned.
QLADMIN_API DtError DtGetDSNEx2(int32_t handle, const char* name, uint32_t* firstSize, char* first,
                                uint32_t* secondSize, char* second, uint32_t* openMode, uint16_t* value) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!name || !openMode || !value || !dsnOutputs(firstSize, first, secondSize, second)) return D_E_NULL_POINTER;
  uint16_t component = 0;
  if (dsnComponent(handle, &component)) return D_E_FAILURE;
  Record r;
  uint32_t total = 0;
  // Four lead bytes, the name's element of 3 + total and 9 zero bytes make up the 16 + total sent
  // below: a name of 5 bytes sends 21.
  uint16_t status = nameRecord(handle, name, 4, 12, &r, &total);
  if (status) return status;
  Record reply;
  if (!reply.allocate(total + 547ull)) return D_E_FAILURE;
  uint32_t received = 0;
  status = upiDBUGetInfoReceived(handle, component, kDsnGet2, 0, 16 + total, r.begin(), reply.size, reply.begin(),
                                 &received);
  DtError result = MapDbuStatus(status);
  Dsn2Reply fields;
  if (!result && ReadDsn2Reply(reply.begin(), received, &fields)) result = D_E_FAILURE;
  if (!result) result = giveTwo(fields.first, firstSize, first, fields.second, secondSize, second);
  if (!result) {
    const int m = OpenModeOf(fields.mode.data(), static_cast<uint32_t>(fields.mode.size()));
    if (m < 0)
      result = D_E_INVALID_OPEN_MODE;
    else
      *openMode = static_cast<uint32_t>(m);
  }
  // The value word decides last, whatever came before.
  const uint16_t v = GetLE16(reply.begin() + 2);
  // The record was zeroed when it was allocated. If no reply was written into it, the word reads
  // 0, passes this test, and the request's own error is returned.
  if (v > 2) return D_E_BAD_VALUE;
  *value = v;
  return result;
  QL_ADMIN_CATCH_DT
}

// The -1 makes dsnWrite use the record without a value word, which is the form that kDsnCreate
// goes with.
QLADMIN_API DtError DtCreateDSN(int32_t handle, const char* name, const char* first, const char* second,
                                uint32_t openMode) {
  QL_ADMIN_TRY
  return dsnWrite(handle, name, first, second, openMode, -1, kDsnCreate, true);
  QL_ADMIN_CATCH_DT
}

// The 16-bit value stays non-negative when widened, so dsnWrite takes the newer record; a value
// above 2 is refused there.
QLADMIN_API DtError DtCreateDSN2(int32_t handle, const char* name, const char* first, const char* second,
                                 uint32_t openMode, uint16_t value) {
  QL_ADMIN_TRY
  return dsnWrite(handle, name, first, second, openMode, value, kDsnCreate2, true);
  QL_ADMIN_CATCH_DT
}

// Sends the same older record as DtCreateDSN, but with false for create, so the name is not
// checked against the naming rules.
QLADMIN_API DtError DtModifyDSN(int32_t handle, const char* name, const char* first, const char* second,
                                uint32_t openMode) {
  QL_ADMIN_TRY
  return dsnWrite(handle, name, first, second, openMode, -1, kDsnModify, false);
  QL_ADMIN_CATCH_DT
}

// Pairs the newer record with its own option, again without the check of the name.
QLADMIN_API DtError DtModifyDSN2(int32_t handle, const char* name, const char* first, const char* second,
                                 uint32_t openMode, uint16_t value) {
  QL_ADMIN_TRY
  return dsnWrite(handle, name, first, second, openMode, value, kDsnModify2, false);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtDeleteDSN(int32_t handle, const char* name) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  if (!name) return D_E_NULL_POINTER;
  uint16_t component = 0;
  if (dsnComponent(handle, &component)) return D_E_FAILURE;
  Record r;
  uint32_t total = 0;
  // The bytes after the name are sent as zeros.
  const uint16_t status = nameRecord(handle, name, 2, 12, &r, &total);
  if (status) return status;
  // Two lead bytes, 3 + total for the name and 9 zero bytes, the same layout that dsnGet sends.
  return MapDbuStatus(upiDBUSetInfo(handle, component, kDsnDelete, 1, 14 + total, r.begin()));
  QL_ADMIN_CATCH_DT
}
