// The monitoring lists: the chunks of the record-level lists and of the
// relational connections as they come from the engine, the per-connection
// cache that keeps them, and the readers of the fixed records.
#ifndef QLADMIN_SRC_MONITOR_H
#define QLADMIN_SRC_MONITOR_H

#include <qladmin/dtmonitor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qla::mon {

constexpr uint32_t kChunkHeader = 20;
constexpr uint32_t kMaxInitialBuffer = 65116;
constexpr uint32_t kSqlEntry = 504;
constexpr uint32_t kMaxRefetches = 3;
constexpr uint64_t kNoBound = ~0ull;

// A record-level list: the entries back to back, each starting with its
// u32 length, and where each one starts. `capacity` bounds the bytes that
// chunks may add (kNoBound until a chunk gives the list's size).
struct EntryList {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> offsets;
  uint64_t capacity = kNoBound;
  std::string fileName;  // the file whose handles these are (kind 4)
  // The usage counts read for this fetch (kind 3), for the handle fetches
  // of its files.
  UsageInfoEx usage{};
  bool hasUsage = false;

  uint32_t count() const { return static_cast<uint32_t>(offsets.size()); }
  const uint8_t* entry(uint32_t i) const { return bytes.data() + offsets[i]; }
  uint32_t entryLength(uint32_t i) const;
};

// The chunk header.
struct ChunkHeader {
  uint32_t total = 0, inReply = 0, lastIndex = 0;
};
// 0 with the header, or 7004 when fewer than 20 bytes came.
uint16_t ReadChunkHeader(const uint8_t* reply, uint32_t received, ChunkHeader* header);
// Appends the chunk's entries (after its header) to the list while the
// list's capacity takes them. Every entry must lie within the bytes
// received and be at least its length word long, else 7004 and the list
// as it was. *allFit tells whether every entry of the chunk was taken.
uint16_t AppendChunk(EntryList* list, const uint8_t* reply, uint32_t received, bool* allFit);

// The relational connections: 504-byte records.
struct SqlList {
  std::vector<uint8_t> bytes;
  uint32_t count() const { return static_cast<uint32_t>(bytes.size() / kSqlEntry); }
};
// Appends the records of a 5303 reply: only those that it says it holds
// and that lie within the bytes received, at most `room` records in all.
// 0 with the reply's total, or 7004 for a reply shorter than its counts.
uint16_t AppendSqlChunk(SqlList* list, const uint8_t* reply, uint32_t received, uint32_t room, uint32_t* total);

// Fixed records out of replies of at least their size (the readers check).
void FillUsageEx(const uint8_t* resource68, const uint8_t* users12, UsageInfoEx* out);
void FillUsageEx2(const uint8_t* resource108, UsageInfoEx2* out);
void CutUsage(const UsageInfoEx& in, UsageInfo* out);
// The statistics reply of 180 bytes in the layout of the engine's version.
void FillCommStat(const uint8_t* reply180, bool newLayout, CommStat* out);
void FillCommStatEx(const uint8_t* reply180, bool newLayout, CommStatEx* out);
bool CommLayoutIsNew(uint32_t major, uint32_t minor);

// Entry readers over an entry of `length` bytes: 7004 when the entry is
// shorter than the fields read or its text runs past its room.
uint16_t ReadOpenFile(const uint8_t* entry, uint32_t length, FileInfo2* out, std::string* name);
uint16_t ReadFileHandle(const uint8_t* entry, uint32_t length, FileHandleInfo* out);
uint16_t ReadClientEntry(const uint8_t* entry, uint32_t length, DtClientId* id, uint32_t* number);
// The client details reply (334 bytes) and the client entry into a record.
uint16_t ReadClientInfo(const uint8_t* entry, uint32_t length, const uint8_t* details334, ClientInfo* out);
uint16_t ReadClientHandle(const uint8_t* entry, uint32_t length, ClientHandleInfo* out);

// Two client ids are the same client when both 8-byte halves match.
bool SameClient(const uint8_t* a, const uint8_t* b);

// ---------------------------------------------------------------------------
// The cache of the four lists per connection handle (kinds 1 to 4; 5
// names all four in a drop) and the relational slots.
constexpr uint32_t kOpenFiles = 1, kClients = 2, kClientHandles = 3, kFileHandles = 4, kAllKinds = 5;

// The held list of a kind (null when none) and its count (0 for none).
EntryList* FetchList(int32_t handle, uint32_t kind, uint32_t* count);
// Takes the list (which the cache then owns) under the kind.
void StoreList(int32_t handle, EntryList* list, uint32_t kind, uint32_t count);
// true when a list was freed.
bool DropList(int32_t handle, uint32_t kind);
// Whether the map holds an object for the handle (for tests).
bool HasConnectionObject(int32_t handle);

// The relational slot of a handle (the slot array made first when there
// is none); null for a handle outside the table or without memory.
struct SqlSlot {
  SqlList* list = nullptr;
  uint32_t count = 0;
};
SqlSlot* SlotOf(int32_t handle);
bool SlotsExist();
// Frees a handle's slot and the array once every slot is empty.
void FreeSlot(int32_t handle);
// Frees everything (the library's unload).
void FreeMonitorCache();

}  // namespace qla::mon

#endif  // QLADMIN_SRC_MONITOR_H
