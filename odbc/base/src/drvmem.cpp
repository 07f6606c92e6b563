// Plain blocks, pools, record arrays, shared mutexes, thread error codes.
#include <qlodbcbase/drvmem.h>

#include <qxcore/qxmem.h>
#include <qxcore/qxstring.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

// ---------------------------------------------------------------------------
// Plain blocks: a 16-byte header keeps the size, so that MemResize copies
// and zero-fills exactly what the caller asked for.

namespace {
// Sixteen bytes, though the size needs fewer, so the caller's address keeps whatever 16-byte
// alignment the raw block has.
constexpr size_t kBlockHeader = 16;
size_t blockSize(void* block) {
  size_t size;
  std::memcpy(&size, static_cast<char*>(block) - kBlockHeader, sizeof size);
  return size;
}
}  // namespace

// Returns zeroed memory, or null on failure. A size of 0 still gives a real block that must go
// back through MemFree.
void* MemCalloc(size_t size) {
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  void* raw = nullptr;
  if (QXCalloc(1, size + kBlockHeader, &raw) != 0 || raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return static_cast<char*>(raw) + kBlockHeader;
}

// Steps back over the header to the address QXCalloc gave, so only pointers from MemCalloc or
// MemResize may come here.
void MemFree(void* block) {
  if (block != nullptr) QXFree(static_cast<char*>(block) - kBlockHeader);
}

size_t MemBlockSize(const void* block) {
  return block != nullptr ? blockSize(const_cast<void*>(block)) : 0;
}

// Moves the content to a fresh block even when shrinking, so old addresses into the block are dead
// after success. Growth is zero-filled because MemCalloc zeroes. On failure *block is untouched
// and still owned by the caller.
int32_t MemResize(void** block, size_t newSize) {
  void* fresh = MemCalloc(newSize);
  if (fresh == nullptr) return kRecBadIndex;
  if (*block != nullptr) {
    std::memcpy(fresh, *block, std::min(blockSize(*block), newSize));
    MemFree(*block);
  }
  *block = fresh;
  return 0;
}

// ---------------------------------------------------------------------------
// Pools.

namespace {
// Links placed directly before each payload. They let MemPoolFree unlink a block without a search
// and let MemPoolDestroy reach every block still held.
struct PoolBlock {
  PoolBlock* next;
  PoolBlock* prev;
};
static_assert(sizeof(PoolBlock) == 16, "payloads stay 16-byte aligned");

struct PoolEntry {
  PoolBlock* first;
  // Handle of the next free entry while this one is on the free list; 0 ends the list.
  uint32_t nextFree;
  uint32_t live;  // handed out and not destroyed
};

constexpr uint32_t kPoolStep = 8192;
SharedMutex* gPoolMutex = nullptr;
PoolEntry* gPools = nullptr;
uint32_t gPoolCapacity = 0;
uint32_t gPoolUsed = 0;
// Handle (index + 1) of the entry destroyed last, so 0 can mean that no entry is free.
uint32_t gPoolFreeHead = 0;

class PoolLock {
 public:
  // Keeps its own copy of the pointer so that the destructor releases the mutex it acquired. With
  // no mutex yet, nothing is locked.
  PoolLock() : held_(gPoolMutex) {
    if (held_ != nullptr) SharedMutexAcquire(held_);
  }
  ~PoolLock() {
    if (held_ != nullptr) SharedMutexRelease(held_);
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  SharedMutex* held_;
};

// The entry of a live pool, or null (the table is gone or the handle is
// not a live pool's).
PoolEntry* livePool(MemPoolHandle pool) {
  // Handles are index + 1, so the valid ones run from 1 to gPoolUsed.
  if (gPools == nullptr || pool == 0 || pool > gPoolUsed) return nullptr;
  PoolEntry* e = &gPools[pool - 1];
  return e->live ? e : nullptr;
}
PoolBlock* headerOf(void* payload) { return static_cast<PoolBlock*>(payload) - 1; }
}  // namespace

// Returns 1 on success and 0 on failure. Each success takes one use of the mutex and needs a
// matching MemPoolTerm.
int32_t MemPoolInit() {
  SharedMutex* m = SharedMutexAddRef(gPoolMutex);
  if (m == nullptr) return 0;
  gPoolMutex = m;
  PoolLock lock;
  // The table already exists: this call only added a use.
  if (gPools != nullptr) return 1;
  gPools = static_cast<PoolEntry*>(MemCalloc(sizeof(PoolEntry) * kPoolStep));
  if (gPools == nullptr) {
    SharedMutexReleaseRef(&gPoolMutex);
    return 0;
  }
  gPoolCapacity = kPoolStep;
  gPoolUsed = 0;
  gPoolFreeHead = 0;
  return 1;
}

void MemPoolTerm() {
  if (gPoolMutex == nullptr) return;
  if (gPoolMutex->uses > 1) {
    SharedMutexReleaseRef(&gPoolMutex);
    return;
  }
  // The last use: every pool still in the table goes with it.
  {
    // The lock has its own scope because it must be released before the mutex is destroyed below.
    PoolLock lock;
    // Entries of destroyed pools have a null list, so they need no test of their own.
    for (uint32_t i = 0; gPools != nullptr && i < gPoolUsed; ++i) {
      for (PoolBlock* b = gPools[i].first; b != nullptr;) {
        PoolBlock* next = b->next;
        MemFree(b);
        b = next;
      }
    }
    MemFree(gPools);
    gPools = nullptr;
    gPoolCapacity = gPoolUsed = gPoolFreeHead = 0;
  }
  SharedMutexReleaseRef(&gPoolMutex);
}

uint32_t MemPoolTableCapacity() {
  PoolLock lock;
  return gPoolCapacity;
}

MemPoolHandle MemPoolCreate() {
  PoolLock lock;
  if (gPools == nullptr) return 0;
  uint32_t index;
  // Destroyed entries are reused first, the latest one first. If handle 3 was just destroyed,
  // index 2 is taken and the caller gets handle 3 again.
  if (gPoolFreeHead != 0) {
    index = gPoolFreeHead - 1;
    gPoolFreeHead = gPools[index].nextFree;
  } else {
    if (gPoolUsed == gPoolCapacity) {
      if (gPoolCapacity > UINT32_MAX - kPoolStep) return 0;
      // MemResize works on a local pointer, so a failure leaves gPools and its capacity as they
      // were. Success moves the table, so a PoolEntry pointer must not be kept beyond the lock
      // under which it was obtained.
      void* table = gPools;
      if (MemResize(&table, sizeof(PoolEntry) * (size_t{gPoolCapacity} + kPoolStep)) != 0) return 0;
      gPools = static_cast<PoolEntry*>(table);
      gPoolCapacity += kPoolStep;
    }
    index = gPoolUsed++;
  }
  gPools[index] = PoolEntry{nullptr, 0, 1};
  return MemPoolHandle{index} + 1;
}

void* MemPoolAlloc(MemPoolHandle pool, uint32_t size) {
  PoolLock lock;
  PoolEntry* e = livePool(pool);
  if (e == nullptr) return nullptr;
  // The sum is made in size_t, so a size near UINT32_MAX can't wrap to a small block.
  auto* b = static_cast<PoolBlock*>(MemCalloc(sizeof(PoolBlock) + size_t{size}));
  if (b == nullptr) return nullptr;
  // New blocks go to the front of the list, so the cost doesn't depend on the pool's size.
  b->next = e->first;
  b->prev = nullptr;
  if (e->first != nullptr) e->first->prev = b;
  e->first = b;
  return b + 1;
}

void* MemPoolRealloc(MemPoolHandle pool, void* payload, uint32_t newSize) {
  // Handed on before the lock is taken, because MemPoolAlloc takes it itself.
  if (payload == nullptr) return MemPoolAlloc(pool, newSize);
  PoolLock lock;
  PoolEntry* e = livePool(pool);
  if (e == nullptr) return nullptr;
  void* block = headerOf(payload);
  // The links travel with the copied bytes. On failure the old payload stays valid and in the
  // list.
  if (MemResize(&block, sizeof(PoolBlock) + size_t{newSize}) != 0) return nullptr;
  auto* b = static_cast<PoolBlock*>(block);
  // The neighbours still point at the freed old address and must be turned to the new one. A null
  // prev marks the first block, which the entry itself points to.
  if (b->prev != nullptr) b->prev->next = b;
  else e->first = b;
  if (b->next != nullptr) b->next->prev = b;
  return b + 1;
}

// The payload must come from this same pool: removing a first block rewrites this pool's list
// head. With a dead pool the call does nothing.
void MemPoolFree(MemPoolHandle pool, void* payload) {
  if (payload == nullptr) return;
  PoolLock lock;
  PoolEntry* e = livePool(pool);
  if (e == nullptr) return;
  PoolBlock* b = headerOf(payload);
  if (b->prev != nullptr) b->prev->next = b->next;
  else e->first = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
  MemFree(b);
}

void MemPoolDestroy(MemPoolHandle pool) {
  PoolLock lock;
  PoolEntry* e = livePool(pool);
  if (e == nullptr) return;
  for (PoolBlock* b = e->first; b != nullptr;) {
    // Read before MemFree, since the link lies inside the block being freed.
    PoolBlock* next = b->next;
    MemFree(b);
    b = next;
  }
  *e = PoolEntry{nullptr, gPoolFreeHead, 0};
  // The handle is already index + 1, the form the free list uses.
  gPoolFreeHead = static_cast<uint32_t>(pool);
}

// ---------------------------------------------------------------------------
// Record arrays.

struct RecArrayPtrIndex {
  // Record address to slot number, for live records only. Each operation that moves slots has to
  // refresh it, or RecArrayFindPtr answers with old positions.
  std::unordered_map<const void*, uint32_t> slotOf;
};

namespace {
// Compares raw bytes, padding included, so images should be zeroed before their fields are filled.
bool sameRecord(const RecArray* a, const void* record, const void* image) {
  return std::memcmp(record, image, a->recordSize) == 0;
}
// First live slot equal to the image, other than `skip`; count when none.
uint32_t findEqual(const RecArray* a, const void* image, uint32_t skip = UINT32_MAX) {
  for (uint32_t i = 0; i < a->count; ++i)
    if (i != skip && sameRecord(a, a->slots[i], image)) return i;
  return a->count;
}
// Call it after count is updated; slots from count onwards hold spare records and must stay out of
// the index.
void reindexFrom(RecArray* a, uint32_t first) {
  for (uint32_t i = first; i < a->count; ++i) a->byPtr->slotOf[a->slots[i]] = i;
}
}  // namespace

// With pool 0 the array makes and owns a pool; otherwise it lives in the caller's. Returns null on
// failure, with everything made so far undone.
RecArray* RecArrayCreate(uint32_t initialCapacity, uint32_t recordSize, uint32_t unique, MemPoolHandle pool) {
  // A capacity of 0 could never grow.
  if (initialCapacity == 0) initialCapacity = 1;
  const bool own = pool == 0;
  if (own && (pool = MemPoolCreate()) == 0) return nullptr;
  auto* a = static_cast<RecArray*>(MemPoolAlloc(pool, sizeof(RecArray)));
  void** slots = nullptr;
  // This lives on the C++ heap, not in the pool, so destroying the pool doesn't free it.
  auto* index = new (std::nothrow) RecArrayPtrIndex;
  // Pool sizes are 32-bit. With 8-byte pointers 536870911 slots still fit, as 4294967288 bytes;
  // one more would not.
  if (a != nullptr && size_t{initialCapacity} * sizeof(void*) <= UINT32_MAX)
    slots = static_cast<void**>(MemPoolAlloc(pool, static_cast<uint32_t>(initialCapacity * sizeof(void*))));
  if (a == nullptr || slots == nullptr || index == nullptr) {
    delete index;
    if (own) {
      MemPoolDestroy(pool);
    } else {
      MemPoolFree(pool, slots);
      MemPoolFree(pool, a);
    }
    return nullptr;
  }
  *a = RecArray{initialCapacity, 0, 0, initialCapacity, recordSize, unique, pool, own ? 1u : 0u, slots, index};
  return a;
}

void RecArrayDestroy(RecArray* a) {
  if (a == nullptr) return;
  // Must come first, as the pointer is read from the array, whose memory goes next.
  delete a->byPtr;
  if (a->ownsPool) {
    // The array itself lies in this pool, so it must not be touched afterwards.
    MemPoolDestroy(a->pool);
  } else {
    MemPoolHandle pool = a->pool;
    MemPoolFree(pool, a->slots);
    MemPoolFree(pool, a);
  }
}

uint32_t RecArrayCount(const RecArray* a) { return a == nullptr ? 0 : a->count; }

int32_t RecArrayAppend(RecArray* a, const void* image) {
  if (a->unique && findEqual(a, image) < a->count) return kRecDuplicate;
  // Spare records also occupy slots below capacity, so a full count means there are none. Growth
  // is by a fixed step: capacity 10 with step 10 becomes 20.
  if (a->count == a->capacity) {
    const uint64_t slots = uint64_t{a->capacity} + a->growStep;
    if (slots * sizeof(void*) > UINT32_MAX) return kRecNoMemory;
    void* grown = MemPoolRealloc(a->pool, a->slots, static_cast<uint32_t>(slots * sizeof(void*)));
    if (grown == nullptr) return kRecNoMemory;
    a->slots = static_cast<void**>(grown);
    a->capacity = static_cast<uint32_t>(slots);
  }
  void* record;
  // Slots count to count + spare - 1 hold records left by removal or clearing; the first of them
  // is used before new memory is taken.
  const bool reuse = a->spare > 0;
  if (reuse) {
    record = a->slots[a->count];
  } else {
    record = MemPoolAlloc(a->pool, a->recordSize);
    if (record == nullptr) return kRecNoMemory;
  }
  try {
    // The insertion can throw, so it comes before count, spare and the slot change; a failure
    // leaves the contents as they were.
    a->byPtr->slotOf[record] = a->count;
  } catch (...) {
    if (!reuse) MemPoolFree(a->pool, record);
    return kRecNoMemory;
  }
  if (reuse) --a->spare;
  else a->slots[a->count] = record;
  std::memcpy(record, image, a->recordSize);
  ++a->count;
  return kRecOk;
}

int32_t RecArraySetAt(RecArray* a, const void* image, uint32_t index) {
  if (index < a->count) {
    // An image equal to the slot's own record is an unchanged write.
    if (a->unique && findEqual(a, image, index) < a->count) return kRecDuplicate;
    std::memcpy(a->slots[index], image, a->recordSize);
    return kRecOk;
  }
  // Writing just past the end is a plain append, so no filler is needed.
  if (index == a->count) return RecArrayAppend(a, image);
  // Fillers up to the index: all-zero records, each appended as a marked
  // template so that the uniqueness rule never sees two equal fillers.
  auto* tmpl = static_cast<unsigned char*>(MemCalloc(a->recordSize));
  if (tmpl == nullptr) return kRecNoMemory;
  const uint32_t marker = 0xdeadbeefu;
  // Records shorter than the marker take only as much of it as fits.
  const size_t markLen = std::min<size_t>(sizeof marker, a->recordSize);
  std::memcpy(tmpl, &marker, markLen);
  int32_t rc = kRecOk;
  // With count 2 and index 5, slots 2, 3 and 4 get fillers and the image goes to slot 5.
  while (a->count < index) {
    rc = RecArrayAppend(a, tmpl);
    if (rc != kRecOk) break;
    // Clearing the mark makes this filler all-zero, so it differs from the template used for the
    // next one.
    std::memset(a->slots[a->count - 1], 0, markLen);
  }
  MemFree(tmpl);
  // Fillers already appended remain if a later append fails.
  return rc != kRecOk ? rc : RecArrayAppend(a, image);
}

int32_t RecArrayGetAt(const RecArray* a, void* destination, uint32_t index) {
  if (a == nullptr || index >= a->count) return kRecBadIndex;
  std::memcpy(destination, a->slots[index], a->recordSize);
  return kRecOk;
}

int32_t RecArrayRemoveAt(RecArray* a, uint32_t index) {
  if (a == nullptr || index >= a->count) return kRecBadIndex;
  void* record = a->slots[index];
  // Last slot that holds a record, live or spare. With count 4, spare 1 and index 1 it is 4: slots
  // 2 to 4 move down one, the removed record goes to slot 4, and the result is count 3, spare 2.
  const uint32_t last = a->count + a->spare - 1;
  std::memmove(&a->slots[index], &a->slots[index + 1], sizeof(void*) * (last - index));
  a->slots[last] = record;
  std::memset(record, 0, a->recordSize);
  a->byPtr->slotOf.erase(record);
  --a->count;
  ++a->spare;
  // Everything from index on moved down by one; count is already lowered, so the removed record
  // isn't entered again.
  reindexFrom(a, index);
  return kRecOk;
}

// Searches by content, slot by slot. *index is written only when a match is found.
int32_t RecArrayFind(const RecArray* a, const void* image, uint32_t* index) {
  const uint32_t i = findEqual(a, image);
  if (i >= a->count) return kRecNotFound;
  *index = i;
  return kRecOk;
}

// Searches by the record's address through the hash index, so an equal copy elsewhere isn't found.
int32_t RecArrayFindPtr(const RecArray* a, const void* record, uint32_t* index) {
  auto it = a->byPtr->slotOf.find(record);
  if (it == a->byPtr->slotOf.end()) return kRecNotFound;
  *index = it->second;
  return kRecOk;
}

void RecArrayClear(RecArray* a) {
  for (uint32_t i = 0; i < a->count; ++i) std::memset(a->slots[i], 0, a->recordSize);
  a->byPtr->slotOf.clear();
  // The records stay allocated for later appends. The sum must come before count is zeroed.
  a->spare += a->count;
  a->count = 0;
}

void RecArraySort(RecArray* a, RecArrayCompare compare, void* context) {
  if (a->count < 2 || compare == nullptr) return;
  // Only the pointers are reordered, so record addresses stay valid. compare must give a
  // consistent strict order, as std::sort requires.
  std::sort(a->slots, a->slots + a->count,
            [&](void* x, void* y) { return compare(context, x, y) < 0; });
  reindexFrom(a, 0);
}

// ---------------------------------------------------------------------------
// Shared mutex records.

SharedMutex* SharedMutexAddRef(SharedMutex* record) {
  // A null record asks for a new one; otherwise the caller's record gains a use.
  if (record == nullptr) {
    record = static_cast<SharedMutex*>(MemCalloc(sizeof(SharedMutex)));
    if (record == nullptr) return nullptr;
    record->mutex = QX_INVALID_HANDLE;
  }
  // A record without uses has no mutex yet, so the first use creates it.
  if (record->uses <= 0) {
    if (QXMutexCreate(nullptr, 0, &record->mutex) != 0) {
      MemFree(record);
      return nullptr;
    }
  }
  ++record->uses;
  return record;
}

void SharedMutexAcquire(SharedMutex* record) { QXMutexAcquire(record->mutex); }
void SharedMutexRelease(SharedMutex* record) { QXMutexRelease(record->mutex); }

void SharedMutexReleaseRef(SharedMutex** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  SharedMutex* r = *holder;
  // Only the last use destroys the mutex and clears the holder; until then the holder keeps a
  // working pointer.
  if (--r->uses <= 0) {
    QXMutexDestroy(r->mutex);
    MemFree(r);
    *holder = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Thread error code: the value itself is stored in the slot.

namespace {
pthread_key_t gErrorKey;
bool gErrorKeyValid = false;
}  // namespace

int32_t ThreadErrorInit() {
  if (gErrorKeyValid) return 0;
  // No destructor is registered, since the slot holds a number and not memory to free.
  if (pthread_key_create(&gErrorKey, nullptr) != 0) return -1;
  gErrorKeyValid = true;
  return 0;
}

int32_t ThreadErrorTerm() {
  if (!gErrorKeyValid) return 0;
  if (pthread_key_delete(gErrorKey) != 0) return -1;
  gErrorKeyValid = false;
  return 0;
}

void SetThreadErrorCode(int32_t code) {
  // Widening through intptr_t keeps the sign, so a negative code comes back unchanged.
  if (gErrorKeyValid) pthread_setspecific(gErrorKey, reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int32_t GetThreadErrorCode() {
  if (!gErrorKeyValid) return 0;
  // A thread that has set nothing reads a null slot, which gives 0.
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(pthread_getspecific(gErrorKey)));
}

int32_t ThreadErrorFromSocketCode(uint32_t code) {
  if ((code >> 16) != 0x8BE3u) return kErrSocketOther;
  const uint32_t wsa = code & 0xFFFFu;
  switch (wsa) {
    case 10004: return 101;
    case 10009: return 102;
    case 10013: return 103;
    case 10014: return 104;
    case 10022: return 105;
    case 10024: return 106;
    case 10101: return 144;
    case 10091: return 145;
    case 10092: return 146;
    case 10093: return 147;
    default: break;
  }
  // A run of consecutive codes: 10035 gives 107 and 10071 gives 143, just below the 144 used
  // above.
  if (wsa >= 10035 && wsa <= 10071) return static_cast<int32_t>(107 + (wsa - 10035));
  // Likewise 11001 to 11004 give 148 to 151.
  if (wsa >= 11001 && wsa <= 11004) return static_cast<int32_t>(148 + (wsa - 11001));
  return kErrSocketOther;
}

int32_t ThreadErrorFromNetStatus(uint32_t status) {
  switch (status) {
    case 3102: return 162;
    case 3103: return 163;
    case 3105: return 164;
    case 3109: return 165;
    case 3129: return 166;
    case 3199: return 167;
    case 3198: return 168;
    default: return kErrSocketOther;
  }
}

// ---------------------------------------------------------------------------
// Code page: the core's default encoding ("CP" and the number), never the
// C library's locale.

uint32_t DriverAnsiCodePage() {
  char16_t name[32] = {};
  if (QXGetDefaultCharEncoding(name, 32) < 0) return 0;
  uint32_t cp = 0;
  // Reads digits up to the first other character: "CP1252" gives 1252, and a name without digits
  // there gives 0.
  for (const char16_t* p = name + ((name[0] == u'C' && name[1] == u'P') ? 2 : 0); *p >= u'0' && *p <= u'9'; ++p)
    cp = cp * 10 + static_cast<uint32_t>(*p - u'0');
  return cp == 65001 ? 9001 : cp;
}

int32_t IsDbcsAnsiCodePage() {
  switch (DriverAnsiCodePage()) {
    case 932:
    case 936:
    case 949:
    case 950: return 1;
    default: return 0;
  }
}
