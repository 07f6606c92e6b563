// The request wrappers of the dialogs. Requests are little-endian records
// of length words and zero-terminated texts; a reply is outside input and
// is read only within the bounds its request set.
#include <qlclient/byteorder.h>
#include <qlodbcsetup/adminreq.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace qlsetup {
namespace {

// Builds the engine's binary requests and takes its replies apart. A typical wrapper checks its
// pointers and text lengths, fills a zeroed buffer with 16-bit words and length-prefixed text
// fields, and hands it to AdminGetInfo or AdminSetInfo; the list of engine data sources comes from
// AdminListDSNs as plain text instead. Nothing is kept between calls: buffers are freed on return
// and results go to the caller's arguments. The name count serves to size the array for the names
// call, whose packed output is then split into strings.
void putWord(uint8_t* at, uint32_t value) { PutLE16(at, static_cast<uint16_t>(value)); }
uint16_t getWord(const uint8_t* at) { return GetLE16(at); }

// A zeroed request buffer; null when it cannot be had.
std::unique_ptr<uint8_t[]> zeroed(size_t size) {
  // The nothrow form turns a failed allocation into null, which the callers report as a status.
  // The trailing parentheses zero the bytes, so whatever a wrapper does not write is sent as zero.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size ? size : 1]());
}

// Texts whose length word (length + 3) must fit 16 bits.
constexpr size_t kLongestText = std::numeric_limits<uint16_t>::max() - 3;

// Writes a length word (length + 3) and the text with its NUL; returns
// the position after them.
size_t putText(uint8_t* buffer, size_t at, const char* text, size_t length) {
  // putWord keeps only the low 16 bits, so callers refuse texts above kLongestText first: 65532 +
  // 3 is 65535, the largest word. The 3 counts the word itself and the NUL.
  putWord(buffer + at, static_cast<uint32_t>(length + 3));
  std::memcpy(buffer + at + 2, text, length);
  buffer[at + 2 + length] = 0;
  return at + 3 + length;
}

// One text field of a reply at `at`: its length word, its text up to the
// field's end or the first NUL. False when the field is shorter than a
// length word and a NUL, or runs past `end`.
bool takeText(const uint8_t* buffer, size_t end, size_t* at, std::string* text) {
  if (*at + 2 > end) return false;
  // The field length includes its own two bytes and the NUL, so a field of 8 holds at most 5
  // characters. A length below 3 would make the subtraction further down wrap around.
  const size_t field = getWord(buffer + *at);
  if (field < 3 || *at + field > end) return false;
  const char* start = reinterpret_cast<const char*>(buffer + *at + 2);
  const size_t room = field - 3;
  // strnlen stops at the field's end even when the reply has no NUL there.
  text->assign(start, strnlen(start, room));
  *at += field;
  return true;
}

// Shared by create and modify, which differ only in the option code. The record is two zero bytes,
// the mode word at offset 2, then the four texts from offset 4.
uint16_t sendEngineDsn(int32_t handle, uint16_t component, uint16_t option, uint16_t mode, const char* name,
                       const char* description, const char* database, const char* openMode) {
  if (!name || !description || !database || !openMode) return kNullPointer;
  const char* texts[4] = {name, description, database, openMode};
  size_t lengths[4];
  // 16 is the 4-byte head plus 3 bytes of overhead for four texts. With lengths 4, 0, 6 and 0 the
  // total is 26: 4 + 7 + 3 + 9 + 3.
  size_t total = 16;
  for (int i = 0; i < 4; ++i) {
    lengths[i] = std::strlen(texts[i]);
    // A text too long for its length word is refused before anything is sent.
    if (lengths[i] > kLongestText) return kBadReply;
    total += lengths[i];
  }
  auto buffer = zeroed(total);
  if (!buffer) return kNoMemory;
  putWord(buffer.get() + 2, mode);
  size_t at = 4;
  for (int i = 0; i < 4; ++i) at = putText(buffer.get(), at, texts[i], lengths[i]);
  return AdminSetInfo(handle, component, option, static_cast<uint32_t>(total), buffer.get());
}

}  // namespace

uint16_t CountDatabaseNames(int32_t handle, uint16_t component, uint16_t* count) {
  if (!count) return kNullPointer;
  uint8_t send[2] = {};
  uint8_t reply[2] = {};
  const uint16_t status = AdminGetInfo(handle, component, kOptCountNames, 2, send, 2, reply);
  // The caller's count is left untouched when the request fails.
  if (status == 0) *count = getWord(reply);
  return status;
}

// On entry *size is the room in names, on return the bytes filled in. Names come as fixed fields
// of kNameField bytes without a guaranteed NUL, so they go through SplitDatabaseNames.
uint16_t GetDatabaseNames(int32_t handle, uint16_t component, uint32_t* size, char* names) {
  if (!size || (!names && *size)) return kNullPointer;
  // The room travels in a 16-bit word: whole names up to its largest value.
  constexpr uint32_t kMostRoom = std::numeric_limits<uint16_t>::max() / kNameField * kNameField;
  const uint32_t room = std::min(*size, kMostRoom);
  // The same buffer carries the request and receives the reply: a length word, the names, and one
  // spare byte.
  const size_t total = size_t{room} + 3;
  auto buffer = zeroed(total);
  if (!buffer) return kNoMemory;
  putWord(buffer.get(), room);
  const uint16_t status = AdminGetInfo(handle, component, kOptDatabaseNames, static_cast<uint32_t>(total),
                                       buffer.get(), static_cast<uint32_t>(total), buffer.get());
  // kNoMoreNames still comes with names, so they are copied out and the status is passed on for
  // the caller to judge.
  if (status != 0 && status != kNoMoreNames) return status;
  const uint16_t returned = getWord(buffer.get());
  // The returned length comes from the reply; without this test the copy could run past the
  // caller's array.
  if (returned > room) return kBadReply;
  std::memcpy(names, buffer.get() + 2, returned);
  *size = returned;
  return status;
}

std::vector<std::string> SplitDatabaseNames(const char* names, uint32_t size) {
  std::vector<std::string> out;
  if (!names) return out;
  // A trailing piece shorter than a whole field is dropped. A name that fills its field has no
  // NUL, hence strnlen.
  for (uint32_t at = 0; at + kNameField <= size; at += kNameField)
    out.emplace_back(names + at, strnlen(names + at, kNameField));
  return out;
}

// Both length arguments hold the room on entry, NUL included, and the text length on return, NUL
// excluded.
uint16_t GetDatabaseInfo(int32_t handle, uint16_t component, const char* name, DatabaseFlags* flags,
                         uint16_t* dictionaryLength, char* dictionary, uint16_t* dataLength, char* data) {
  if (!name || !flags || !dictionaryLength || !dictionary || !dataLength || !data) return kNullPointer;
  const size_t nameLength = std::strlen(name);
  if (nameLength > kLongestText) return kBadReply;
  const size_t l1 = nameLength + 3;
  // 23 is the 14-byte head plus 3 bytes of overhead for three texts: the name, the data path and
  // the dictionary path.
  const size_t total = nameLength + kDataCapacity + kDictionaryCapacity + 23;
  auto buffer = zeroed(total);
  if (!buffer) return kNoMemory;
  uint8_t* b = buffer.get();
  // The request states the capacities in the two words where the reply puts the actual lengths, so
  // these are read again after the call.
  putWord(b, kDataCapacity);
  putWord(b + 2, kDictionaryCapacity);
  size_t at = putText(b, 14, name, nameLength);
  putWord(b + at, kDataCapacity + 3u);
  at += kDataCapacity + 3u;
  putWord(b + at, kDictionaryCapacity + 3u);
  const uint16_t status = AdminGetInfo(handle, component, kOptDatabaseInfo, static_cast<uint32_t>(total), b,
                                       static_cast<uint32_t>(total), b);
  if (status != 0) return status;
  // The reply's words give the texts' lengths; the fields start where the
  // request put them.
  const uint16_t dataReturned = getWord(b);
  const uint16_t dictionaryReturned = getWord(b + 2);
  // Lengths above the capacities asked for would carry the copies below past the reply buffer.
  if (dataReturned > kDataCapacity || dictionaryReturned > kDictionaryCapacity) return kBadReply;
  const size_t dataAt = 16 + l1;
  const size_t dictionaryAt = 16 + l1 + dataReturned + 3u;
  // The lengths handed back leave out the NUL, so a caller that retries needs one byte more than
  // each. Flags and texts are not written in this case.
  if (dataReturned + 1u > *dataLength || dictionaryReturned + 1u > *dictionaryLength) {
    *dataLength = dataReturned;
    *dictionaryLength = dictionaryReturned;
    return kTooSmall;
  }
  std::memcpy(flags, b + 4, sizeof *flags);
  std::memcpy(data, b + dataAt, dataReturned);
  data[dataReturned] = '\0';
  std::memcpy(dictionary, b + dictionaryAt, dictionaryReturned);
  dictionary[dictionaryReturned] = '\0';
  *dataLength = dataReturned;
  *dictionaryLength = dictionaryReturned;
  return 0;
}

// The paths are taken by their given lengths and need no NUL of their own; a null path is accepted
// when its length is 0.
uint16_t CreateNamedDatabase(int32_t handle, uint16_t component, const char* name, const DatabaseFlags* flags,
                             uint16_t dictionaryLength, const char* dictionary, uint16_t dataLength,
                             const char* data) {
  if (!name || !flags || (!dictionary && dictionaryLength) || (!data && dataLength)) return kNullPointer;
  const size_t nameLength = std::strlen(name);
  if (nameLength > kLongestText || dataLength > kLongestText || dictionaryLength > kLongestText) return kBadReply;
  // Same layout as in GetDatabaseInfo. A name of 4, data path of 10 and empty dictionary path give
  // 37: 14 + 7 + 13 + 3.
  const size_t total = nameLength + dataLength + dictionaryLength + 23;
  auto buffer = zeroed(total);
  if (!buffer) return kNoMemory;
  uint8_t* b = buffer.get();
  putWord(b, dataLength);
  putWord(b + 2, dictionaryLength);
  std::memcpy(b + 4, flags, sizeof *flags);
  size_t at = putText(b, 14, name, nameLength);
  at = putText(b, at, data ? data : "", dataLength);
  putText(b, at, dictionary ? dictionary : "", dictionaryLength);
  return AdminSetInfo(handle, component, kOptCreateDatabase, static_cast<uint32_t>(total), b);
}

uint16_t CountEngineDSNs(int32_t handle, uint16_t component, uint16_t* count, uint16_t* size, uint8_t listFlag) {
  if (!count || !size) return kNullPointer;
  uint8_t send[1] = {listFlag};
  uint8_t reply[7] = {};
  uint16_t status = AdminGetInfo(handle, component, kOptCountEngineDsns, 1, send, 7, reply);
  // Only the first two words of the reply are used, so a reply cut to these 7 bytes counts as
  // success.
  if (status == kReceiveTooSmall) status = 0;
  if (status == 0) {
    *size = getWord(reply);
    *count = getWord(reply + 2);
  }
  return status;
}

uint16_t ListEngineDSNs(int32_t handle, uint16_t component, uint16_t count, std::string* list, uint8_t listFlag) {
  if (!list) return kNullPointer;
  // A first guess of 32 bytes per data source; a count of 3 starts with 96. The loop enlarges it
  // if the engine asks for more.
  uint32_t capacity = uint32_t{count} * 32u;
  for (;;) {
    // One byte more than the room, so that the list always ends with a NUL.
    auto buffer = zeroed(size_t{capacity} + 1);
    if (!buffer) return kListNoMemory;
    char* text = reinterpret_cast<char*>(buffer.get());
    uint32_t size = capacity;
    const uint16_t status = AdminListDSNs(handle, &size, text, listFlag);
    if (status == kTooSmall) {
      // Growth only: a size that repeats, shrinks or passes the cap ends it.
      if (size <= capacity || size > kEngineDsnListCap) return kTooSmall;
      capacity = size;
      continue;
    }
    if (status != 0) return status;
    // The engine reports the size it used; one above the room given would make strnlen read past
    // the buffer.
    if (size > capacity) return kBadReply;
    list->assign(text, strnlen(text, size));
    return 0;
  }
}

uint16_t GetEngineDSN(int32_t handle, uint16_t component, uint16_t* translationMode, const char* name,
                      std::string* description, std::string* database, std::string* openMode) {
  if (!translationMode || !name || !description || !database || !openMode) return kNullPointer;
  const size_t nameLength = std::strlen(name);
  if (nameLength > kLongestText) return kBadReply;
  const size_t sendSize = nameLength + 16;
  auto send = zeroed(sendSize);
  const size_t replySize = nameLength + 136;
  auto reply = zeroed(replySize);
  // Both allocations are tested here, before either buffer is touched.
  if (!send || !reply) return kNoMemory;
  putText(send.get(), 4, name, nameLength);
  const uint16_t status =
      AdminGetInfo(handle, component, kOptGetEngineDsn, static_cast<uint32_t>(sendSize), send.get(),
                   static_cast<uint32_t>(replySize), reply.get());
  if (status != 0) return status;
  const uint8_t* r = reply.get();
  std::string replyName, texts[3];
  size_t at = 4;
  // The reply repeats the name first. It is parsed only to move past it to the three texts wanted.
  if (!takeText(r, replySize, &at, &replyName)) return kBadReply;
  for (std::string& t : texts)
    if (!takeText(r, replySize, &at, &t)) return kBadReply;
  *translationMode = getWord(r + 2);
  *description = std::move(texts[0]);
  *database = std::move(texts[1]);
  *openMode = std::move(texts[2]);
  // The outputs were assigned after the last field parsed, so a malformed reply leaves the
  // caller's strings as they were.
  return 0;
}

uint16_t CreateEngineDSN(int32_t handle, uint16_t component, uint16_t translationMode, const char* name,
                         const char* description, const char* database, const char* openMode) {
  return sendEngineDsn(handle, component, kOptCreateEngineDsn, translationMode, name, description, database,
                       openMode);
}

uint16_t ModifyEngineDSN(int32_t handle, uint16_t component, uint16_t translationMode, const char* name,
                         const char* description, const char* database, const char* openMode) {
  return sendEngineDsn(handle, component, kOptModifyEngineDsn, translationMode, name, description, database,
                       openMode);
}

uint16_t DeleteEngineDSN(int32_t handle, uint16_t component, const char* name) {
  if (!name) return kNullPointer;
  const size_t nameLength = std::strlen(name);
  if (nameLength > kLongestText) return kBadReply;
  // The name field starts at offset 2 and takes length + 3 bytes; the last 9 bytes stay zero.
  const size_t total = nameLength + 14;
  auto buffer = zeroed(total);
  if (!buffer) return kNoMemory;
  putText(buffer.get(), 2, name, nameLength);
  return AdminSetInfo(handle, component, kOptDeleteEngineDsn, static_cast<uint32_t>(total), buffer.get());
}

}  // namespace qlsetup
