// The chunks of the record-level lists and of the relational connections,
// and the fixed records built from the engine's entries and replies. Every
// count and length from the engine is held to the bytes that came.
#include <qlclient/byteorder.h>

#include <cstring>

#include "monitor.h"

namespace qla::mon {

namespace {

constexpr uint16_t kFailed = D_E_FAILURE;

// The text at `at` within the entry, at most `room - 1` bytes before its
// zero: false when no zero comes within both the room and the entry.
bool copyText(const uint8_t* entry, uint32_t length, uint32_t at, char* field, uint32_t room) {
  // Clearing the whole field first leaves an empty text on either failure return and puts a zero
  // after whatever is copied.
  std::memset(field, 0, room);
  if (at > length) return false;
  // The search ends at the nearer of two limits. With length 50, at 41 and room 64, limit is 9, so
  // the zero must lie in bytes 41 to 49.
  const uint32_t limit = length - at < room ? length - at : room;
  const void* zero = std::memchr(entry + at, 0, limit);
  if (!zero) return false;
  std::memcpy(field, entry + at, static_cast<const uint8_t*>(zero) - (entry + at));
  return true;
}

}  // namespace

uint16_t ReadChunkHeader(const uint8_t* reply, uint32_t received, ChunkHeader* header) {
  if (!reply || received < kChunkHeader) return kFailed;
  header->total = GetLE32(reply);
  header->inReply = GetLE32(reply + 4);
  header->lastIndex = GetLE32(reply + 16);
  return 0;
}

// The first pass walks the lengths without copying; the second copies while the list has capacity.
// Running out of capacity is not an error: the entries that fitted stay, allFit turns false and
// the result is still 0.
uint16_t AppendChunk(EntryList* list, const uint8_t* reply, uint32_t received, bool* allFit) {
  *allFit = true;
  ChunkHeader h;
  if (ReadChunkHeader(reply, received, &h)) return kFailed;
  // First the whole chunk is checked: a bad entry leaves the list alone.
  std::vector<uint32_t> lengths;
  uint32_t at = kChunkHeader;
  for (uint32_t i = 0; i < h.inReply; ++i) {
    // The header check and the length check below keep at no greater than received, so this
    // unsigned subtraction cannot wrap.
    if (received - at < 4) return kFailed;
    const uint32_t n = GetLE32(reply + at);
    // A length of 0 would never move on; one past the chunk reads past it.
    if (n < 4 || n > received - at) return kFailed;
    lengths.push_back(n);
    at += n;
  }
  at = kChunkHeader;
  for (uint32_t n : lengths) {
    // With a capacity of 100 and 80 bytes held, entries of 15 and 10 bytes give 95 and then 105:
    // the first is kept and the copy stops at the second.
    if (list->bytes.size() + n > list->capacity) {
      *allFit = false;
      break;
    }
    // The offset is taken before the insert, so it marks the entry's start. EntryList::entryLength
    // relies on this when it subtracts neighbouring offsets.
    list->offsets.push_back(static_cast<uint32_t>(list->bytes.size()));
    list->bytes.insert(list->bytes.end(), reply + at, reply + at + n);
    at += n;
  }
  return 0;
}

// Here room limits the number of entries in the whole list, not those added by this call. The
// total is stored before the size check, so it can be set even when the call fails.
uint16_t AppendSqlChunk(SqlList* list, const uint8_t* reply, uint32_t received, uint32_t room, uint32_t* total) {
  if (!reply || received < 4) return kFailed;
  *total = GetLE16(reply);
  uint32_t inReply = GetLE16(reply + 2);
  // The division rounds down: bytes for two and a half entries admit a count of two at most.
  if ((received - 4) / kSqlEntry < inReply) return kFailed;
  while (inReply && list->count() < room) {
    list->bytes.insert(list->bytes.end(), reply + 4, reply + 4 + kSqlEntry);
    reply += kSqlEntry;
    --inReply;
  }
  return 0;
}

// Puts the three words of u first, then the 17 words of w in the order of kOrder: out word 3 is w
// word 5, word 4 is w word 0 and word 19 is w word 2.
void FillUsageEx(const uint8_t* w, const uint8_t* u, UsageInfoEx* out) {
  static constexpr int kOrder[17] = {5, 0, 10, 6, 1, 11, 8, 3, 12, 9, 4, 13, 14, 15, 16, 7, 2};
  std::memset(out, 0, sizeof *out);
  for (int i = 0; i < 3; ++i) out->words[i] = GetLE32(u + 4 * i);
  for (int i = 0; i < 17; ++i) out->words[3 + i] = GetLE32(w + 4 * kOrder[i]);
}

// Reads 108 bytes of r without a length to check, so the caller must have that many.
void FillUsageEx2(const uint8_t* r, UsageInfoEx2* out) {
  // Words 0 to 16 of the reply are the resource words, 17 to 19 the user
  // counts: the same order as the first form, then seven more.
  uint8_t w[68], u[12];
  std::memcpy(w, r, 68);
  std::memcpy(u, r + 68, 12);
  UsageInfoEx first;
  FillUsageEx(w, u, &first);
  std::memcpy(out->words, first.words, sizeof first.words);
  for (int i = 0; i < 7; ++i) out->words[20 + i] = GetLE32(r + 80 + 4 * i);
}

// The 17 counts keep their low 16 bits: 70000 becomes 4464.
void CutUsage(const UsageInfoEx& in, UsageInfo* out) {
  std::memset(out, 0, sizeof *out);
  for (int i = 0; i < 3; ++i) out->words[i] = in.words[i];
  for (int i = 0; i < 17; ++i) out->counts[i] = static_cast<uint16_t>(in.words[3 + i]);
}

bool CommLayoutIsNew(uint32_t major, uint32_t minor) { return major > 7 || (major == 7 && minor >= 90); }

// The new layout has two extra words at 40 and 44, which move word40 to 48 and the tail to 52.
// They are skipped here and kept by FillCommStatEx. The reply must hold 180 bytes in the new
// layout, 172 in the old.
void FillCommStat(const uint8_t* r, bool newLayout, CommStat* out) {
  std::memcpy(out->head, r, 40);
  out->word40 = GetLE32(r + (newLayout ? 48 : 40));
  std::memcpy(out->tail, r + (newLayout ? 52 : 44), 128);
}

void FillCommStatEx(const uint8_t* r, bool newLayout, CommStatEx* out) {
  std::memcpy(out->head, r, 40);
  out->word40 = GetLE32(r + (newLayout ? 48 : 40));
  out->word44 = newLayout ? GetLE32(r + 40) : 0;
  out->word48 = newLayout ? GetLE32(r + 44) : 0;
  std::memcpy(out->tail, r + (newLayout ? 52 : 44), 128);
}

// The 29 fixed bytes and the name's zero make 30 the least length. On failure out is all zero and
// name is left as it was.
uint16_t ReadOpenFile(const uint8_t* e, uint32_t length, FileInfo2* out, std::string* name) {
  std::memset(out, 0, sizeof *out);
  if (length < 30) return kFailed;
  const void* zero = std::memchr(e + 29, 0, length - 29);
  if (!zero) return kFailed;
  if (name) name->assign(reinterpret_cast<const char*>(e + 29), static_cast<const uint8_t*>(zero) - (e + 29));
  std::memcpy(out->info.flags, e + 18, 7);
  out->info.fileId = GetLE32(e + 4);
  out->info.word12 = GetLE32(e + 8);
  out->info.word16 = GetLE16(e + 16);
  out->word36 = GetLE32(e + 25);
  return 0;
}

uint16_t ReadFileHandle(const uint8_t* e, uint32_t length, FileHandleInfo* out) {
  std::memset(out, 0, sizeof *out);
  if (length < 42) return kFailed;
  out->word0 = GetLE32(e + 8);
  std::memcpy(out->bytes, e + 38, 3);
  out->word8 = GetLE16(e + 36);
  return copyText(e, length, 41, out->text, sizeof out->text) ? 0 : kFailed;
}

uint16_t ReadClientEntry(const uint8_t* e, uint32_t length, DtClientId* id, uint32_t* number) {
  if (length < 24) return kFailed;
  if (id) std::memcpy(id->bytes, e + 4, 16);
  if (number) *number = GetLE32(e + 20);
  return 0;
}

// The caller must supply 334 bytes at d. A text in d without a zero leaves clientText empty and
// the read goes on, while a missing zero in the entry's own text at 68 fails it.
uint16_t ReadClientInfo(const uint8_t* e, uint32_t length, const uint8_t* d, ClientInfo* out) {
  std::memset(out, 0, sizeof *out);
  if (length < 69) return kFailed;
  out->word0 = GetLE16(d + 30);
  out->word2 = GetLE16(d + 32);
  copyText(d, 334, 54, out->clientText, sizeof out->clientText);
  out->word84 = static_cast<uint16_t>(GetLE32(e + 24));
  for (int i = 0; i < 7; ++i) out->words[i] = GetLE32(e + 28 + 4 * i);
  out->word116 = GetLE16(e + 64);
  out->word118 = GetLE16(e + 66);
  out->word120 = GetLE32(e + 56);
  out->word124 = GetLE32(e + 60);
  return copyText(e, length, 68, out->text, sizeof out->text) ? 0 : kFailed;
}

uint16_t ReadClientHandle(const uint8_t* e, uint32_t length, ClientHandleInfo* out) {
  std::memset(out, 0, sizeof *out);
  if (length < 14) return kFailed;
  std::memcpy(out->bytes, e + 10, 3);
  out->word4 = GetLE16(e + 8);
  return copyText(e, length, 13, out->text, sizeof out->text) ? 0 : kFailed;
}

// Copying into 64-bit words lets both 16-byte ids sit at unaligned addresses, as they do at offset
// 4 of an entry.
bool SameClient(const uint8_t* a, const uint8_t* b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  return a0 == b0 && a1 == b1;
}

}  // namespace qla::mon
