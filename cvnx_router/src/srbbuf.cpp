// The request-block buffer cache and the router session cache.
#include <qxcore/qxmutex.h>
#include <qxcore/qxsync.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "srbint.h"

namespace qlr {

namespace {

// ----- buffers

QXHandle s_cacheMutex = 0;
// Guards the three queues. A thread that needs both locks takes s_cacheMutex first. FreeSRBBuffer
// must make do with this one alone: getRemoteBuffer may be waiting for a returned buffer while
// GetSRBBuffer holds s_cacheMutex.
QXHandle s_queueMutex = 0;
QXAutoEventHandle s_freed = 0;
// Holds bare descriptors without memory; a local buffer's bytes belong to the shared memory slot
// claimed for each request.
T_SRBBUF* s_localQueue = nullptr;
T_SRBBUF* s_standardQueue = nullptr;
T_SRBBUF* s_bigQueue = nullptr;  // largest first
std::atomic<uint32_t> s_buffers{0};  // remote buffers in existence

// A configured size of 0 means 40960 bytes.
uint32_t defaultSize() { return g_config.defaultSrbSize ? g_config.defaultSrbSize : 40960; }

// Standard remote buffers given back wait in these places before the
// queue: a thread takes back the one it gave without a lock that every
// request of the process would cross. A thread keeps one place; places
// are shared round robin when there are more threads.
constexpr uint32_t kSpares = 64;
// Aligned to 64 bytes, a usual cache line, so that threads using neighbouring places do not slow
// each other down.
struct alignas(64) Spare {
  std::atomic<T_SRBBUF*> buffer{nullptr};
};
Spare s_spares[kSpares];
std::atomic<uint32_t> s_nextSpare{0};
// kSpares, one past the last place, means that the thread has no place yet. The initial-exec model
// avoids a lookup call on each access, but needs the library's thread storage to fit into what is
// set aside at program start.
[[gnu::tls_model("initial-exec")]] thread_local uint32_t t_spare = kSpares;
// Threads waiting for a buffer (at the limit, or the shutdown): a buffer
// parked in a place wakes them only then.
std::atomic<uint32_t> s_bufferWaiters{0};

// The 65th thread draws counter value 64 and shares place 0 with the first. The counter may wrap,
// since 2^32 is a multiple of 64.
Spare& mySpare() {
  if (t_spare == kSpares) t_spare = s_nextSpare.fetch_add(1, std::memory_order_relaxed) % kSpares;
  return s_spares[t_spare];
}

// The plain look keeps empty places from being written to. Only the exchange decides, as the owner
// may take the buffer in between; the search then goes on.
T_SRBBUF* takeAnySpare() {
  for (Spare& p : s_spares)
    if (p.buffer.load(std::memory_order_relaxed))
      if (T_SRBBUF* b = p.buffer.exchange(nullptr)) return b;
  return nullptr;
}

// A standard buffer this thread gave back, for a request of `size` bytes.
T_SRBBUF* takeMySpare(uint64_t size) {
  // FreeSRBBuffer parks only buffers up to the standard size and remoteSize never asks for less,
  // so a parked buffer fits any request that passes this test.
  return size <= defaultSize() ? mySpare().buffer.exchange(nullptr, std::memory_order_acquire) : nullptr;
}

// A remote request block's size: the data and the headers, in pages, at
// least the standard size.
uint64_t remoteSize(uint32_t dataSize) {
  const uint32_t standard = defaultSize();
  // Adding 4478 and rounding down to a page leaves at least 383 bytes beyond the data. For 50000
  // bytes, 54478 is rounded down to 53248. The sum is made in 64 bits so that a size near 4 GB
  // does not wrap.
  const uint64_t size = dataSize == 0 ? standard : ((static_cast<uint64_t>(dataSize) + 4478) & ~uint64_t{0xFFF});
  return size <= standard ? standard : size;
}

// These loads are sequentially consistent. The shutdown raises s_bufferWaiters before it looks
// here, and FreeSRBBuffer parks before it reads that counter, so at least one of them sees the
// other.
bool anySpare() {
  for (Spare& p : s_spares)
    if (p.buffer.load()) return true;
  return false;
}

// The caller holds s_queueMutex. Any standard buffer will do, so the first is taken. In the big
// queue the first is the largest: with 90112 and 61440 queued, a request for 53248 gets the 90112
// one, and if the first is too small none will fit.
T_SRBBUF* takeFromQueue(bool big, uint32_t size) {
  T_SRBBUF** link = big ? &s_bigQueue : &s_standardQueue;
  while (*link) {
    T_SRBBUF* b = *link;
    if (!big || b->size >= size) {
      *link = b->next;
      b->next = nullptr;
      return b;
    }
    if (big) break;  // largest first: none further is larger
    link = &b->next;
  }
  return nullptr;
}

// Expects a buffer already off its queue or place. Only remote memory counts towards s_buffers;
// queued local descriptors have no buffer and change just the object count.
void freeWhole(T_SRBBUF* b) {
  if (b->buffer) {
    std::free(b->buffer);
    if (b->slotId == kSlotRemote) s_buffers.fetch_sub(1);
  }
  std::free(b);
  g_counters.srbBufObjects.fetch_sub(1);
}

// ----- sessions

QXHandle s_tableMutex = 0;
// Guards the free list. Where both session locks are held, s_tableMutex comes first. InitSessCache
// and ShutdownSessionCache hold s_tableMutex while calling functions that take it again, so the
// mutex has to be recursive.
QXHandle s_freeMutex = 0;
RouterSession** s_table = nullptr;
uint32_t s_capacity = 0;
// The index given out last; the next session tries the one after it.
uint32_t s_position = 0;
RouterSession* s_freeList = nullptr;

constexpr uint32_t kInitialSessions = 1024;
constexpr uint32_t kSessionGrowth = 32;
// Growing in steps of 32 from 1024, the table stops at 65504 entries, as one more step would make
// 65536.
constexpr uint32_t kMaxSessions = 65520;

}  // namespace

uint32_t SrbBuffersInExistence() { return s_buffers.load(); }

// Copies the sizes in queue order, so largest first, and stops when `capacity` entries are filled.
uint32_t BigQueueSizes(uint32_t* sizes, uint32_t capacity) {
  QXMutexAcquire(s_queueMutex);
  uint32_t n = 0;
  for (T_SRBBUF* b = s_bigQueue; b && n < capacity; b = b->next) sizes[n++] = b->size;
  QXMutexRelease(s_queueMutex);
  return n;
}

// Calling it again once the cache is up changes nothing and returns 0. The state is set to 1 only
// after the queue mutex and the event have been made.
ZLK_STATUS InitSrbBufferCache() {
  QLR_ASSERT(g_status.srbBufferCache == 0, __FILE__, __LINE__);
  if (g_status.srbBufferCache) return 0;
  if (QXMutexCreate(nullptr, 0, &s_cacheMutex) != 0) return CVERR_MEM_ERR;
  QXMutexAcquire(s_cacheMutex);
  QXMutexCreate(nullptr, 0, &s_queueMutex);
  QXAutoEventCreate(&s_freed);
  g_counters.openEvents.fetch_add(1);
  g_status.srbBufferCache = 1;
  QXMutexRelease(s_cacheMutex);
  return 0;
}

// Frees what is queued or parked, then waits for buffers still in use and collects again, until
// none exist or a wait brings nothing.
void ShutdownSrbBufferCache(bool) {
  if (g_status.srbBufferCache == 0) return;
  QXMutexAcquire(s_cacheMutex);
  // Cleared before the collecting starts, so that GetSRBBuffer turns away new requests while the
  // buffers drain.
  g_status.srbBufferCache = 0;
  for (;;) {
    QXMutexAcquire(s_queueMutex);
    while (T_SRBBUF* b = takeAnySpare()) freeWhole(b);
    for (T_SRBBUF** queue : {&s_localQueue, &s_standardQueue, &s_bigQueue}) {
      while (*queue) {
        T_SRBBUF* b = *queue;
        *queue = b->next;
        QLR_ASSERT(queue == &s_localQueue || b->buffer, __FILE__, __LINE__);
        freeWhole(b);
      }
    }
    QXMutexRelease(s_queueMutex);
    // Buffers still out come back to the queues within the wait, or the
    // shutdown goes on without them.
    if (s_buffers.load() == 0) break;
    s_bufferWaiters.fetch_add(1);
    // The waiter is counted before the places are looked at. A buffer parked after that look finds
    // the count raised and sets the event.
    const bool woken = anySpare() || QXAutoEventWait(s_freed, 2000) == 0;
    s_bufferWaiters.fetch_sub(1);
    if (!woken) break;
    QXMutexAcquire(s_queueMutex);
    // The event can also be set with nothing left to collect; the shutdown then ends instead of
    // waiting again.
    const bool more = s_bigQueue || s_localQueue || s_standardQueue || anySpare();
    QXMutexRelease(s_queueMutex);
    if (!more) break;
  }
  QXAutoEventDestroy(s_freed);
  g_counters.openEvents.fetch_sub(1);
  s_freed = 0;
  QXMutexRelease(s_cacheMutex);
  QXMutexDestroy(s_queueMutex);
  QXMutexDestroy(s_cacheMutex);
  s_queueMutex = s_cacheMutex = 0;
}

// Tries the thread's own place, then the queue, then other threads' places for a standard size,
// then a new allocation, and waits only when the limit is reached. A reused buffer keeps its old
// bytes.
ZLK_STATUS getRemoteBuffer(uint32_t dataSize, T_SRBBUF** out) {
  *out = nullptr;
  const uint64_t size = remoteSize(dataSize);
  if (size > kMaxSrbBuffer) return CVERR_MEM_ERR;
  const bool big = size > defaultSize();
  if (T_SRBBUF* b = takeMySpare(size)) {
    *out = b;
    return 0;
  }
  bool waiting = false;
  for (;;) {
    QXMutexAcquire(s_queueMutex);
    T_SRBBUF* found = takeFromQueue(big, static_cast<uint32_t>(size));
    if (!found && !big) found = takeAnySpare();
    // The limit is tested and the count raised under s_queueMutex, so two threads cannot both
    // create the last permitted buffer.
    if (!found && s_buffers.load() < g_config.maxRemoteBuffers) {
      auto* b = static_cast<T_SRBBUF*>(std::calloc(1, sizeof(T_SRBBUF)));
      auto* memory = b ? static_cast<uint8_t*>(std::calloc(1, size)) : nullptr;
      if (!memory) {
        std::free(b);
        QXMutexRelease(s_queueMutex);
        return CVERR_MEM_ERR;
      }
      b->buffer = memory;
      b->size = static_cast<uint32_t>(size);
      b->slotId = kSlotRemote;
      s_buffers.fetch_add(1);
      g_counters.srbBufObjects.fetch_add(1);
      (big ? g_counters.bigSrbBuffers : g_counters.defaultSrbBuffers).fetch_add(1);
      found = b;
    }
    QXMutexRelease(s_queueMutex);
    if (found) {
      if (waiting) s_bufferWaiters.fetch_sub(1);
      *out = found;
      return 0;
    }
    // At the limit: wait for a buffer to come back. Counted before the
    // queue and the places are looked at again, so that a buffer parked
    // after that look sets the event.
    if (!waiting) {
      waiting = true;
      s_bufferWaiters.fetch_add(1);
      continue;
    }
    // A wake is no promise of a buffer, as another thread may take it first; the loop searches
    // again and waits again if need be.
    QXAutoEventWait(s_freed, QX_WAIT_INFINITE);
  }
}

// Pairs a descriptor from the local queue with a slot of the engine's shared memory. Nothing is
// allocated for the block itself.
ZLK_STATUS getLocalIPCBuffer(uint32_t dataSize, T_SRBBUF** out) {
  *out = nullptr;
  if (!g_config.local) return CVERR_NO_LOCAL;
  // The engine's state and its largest request are the channel's to check
  // when it attaches and claims.
  const ZLK_STATUS attached = InitLocalEngine();
  if (attached) return attached;
  QXMutexAcquire(s_queueMutex);
  T_SRBBUF* b = s_localQueue;
  if (b) s_localQueue = b->next;
  QXMutexRelease(s_queueMutex);
  if (b) {
    QLR_ASSERT(!b->buffer && b->slotId == kSlotNone, __FILE__, __LINE__);
    std::memset(b, 0, sizeof *b);
  } else {
    b = static_cast<T_SRBBUF*>(std::calloc(1, sizeof(T_SRBBUF)));
    if (!b) return CVERR_MEM_ERR;
    g_counters.srbBufObjects.fetch_add(1);
  }
  // Set explicitly because a fresh or cleared descriptor holds zero here, and a claim that fails
  // must leave it marked as having no slot.
  b->slotId = kSlotNone;
  const ZLK_STATUS claimed = GetSharedMemSrbBuffer(b);
  // Put back by hand, since FreeSRBBuffer expects a descriptor that owns a slot and would try to
  // release it.
  if (claimed) {
    b->buffer = nullptr;
    QXMutexAcquire(s_queueMutex);
    b->next = s_localQueue;
    s_localQueue = b;
    QXMutexRelease(s_queueMutex);
    return claimed;
  }
  // A slot holds the engine's largest data and 355 bytes; the request
  // may use the largest data less 28.
  constexpr uint32_t kSlotExtra = 355;
  const uint32_t maxData = b->size > kSlotExtra ? b->size - kSlotExtra : 0;
  // A slot of 16739 bytes gives a maxData of 16384, so a request may use up to 16356. The sum is
  // made in 64 bits to keep a huge size from wrapping into range.
  if (static_cast<uint64_t>(dataSize) + 28 > maxData) {
    QLR_TRACE(3, "getLocalIPCBuffer: buffer too small.  dataSize=%lu, newSize=%lu, Init->maxData=%lu",
              static_cast<unsigned long>(dataSize), static_cast<unsigned long>(dataSize + 28),
              static_cast<unsigned long>(maxData));
    FreeSRBBuffer(b);
    return CVERR_LOCAL_BUF_SMALL;
  }
  *out = b;
  return 0;
}

// A `remote` of 1 asks for a remote buffer, any other value for a local one. *out stays null on
// every failure, and a buffer handed out goes back through FreeSRBBuffer.
ZLK_STATUS GetSRBBuffer(uint32_t dataSize, uint32_t remote, T_SRBBUF** out) {
  QLR_ASSERT(g_status.srbBufferCache == 1, __FILE__, __LINE__);
  *out = nullptr;
  if (g_status.srbBufferCache != 1) return CVERR_INTERNAL;
  // A standard remote buffer this thread gave back: no lock on the way.
  if (remote == 1 && (g_config.remote || g_config.useXds) && g_status.remoteState.load() == kRunning)
    if (T_SRBBUF* b = takeMySpare(remoteSize(dataSize))) {
      *out = b;
      return 0;
    }
  QXMutexAcquire(s_cacheMutex);
  ZLK_STATUS status = 0;
  if (remote != 1) {
    status = getLocalIPCBuffer(dataSize, out);
  } else if (!g_config.remote && !g_config.useXds) {
    status = CVERR_INVALID_CONFIG;
  } else if (g_status.remoteState.load() != kRunning) {
    status = CVERR_NO_REMOTE;
  } else {
    status = getRemoteBuffer(dataSize, out);
  }
  QXMutexRelease(s_cacheMutex);
  return status;
}

// Moves a remote buffer to a larger block under the same descriptor. Pointers into the old block,
// such as those in SrbParts, are invalid afterwards. If memory runs out the old block stays as it
// was.
ZLK_STATUS GrowSRBBuffer(T_SRBBUF* b, uint32_t newSize) {
  if (!b || b->slotId != kSlotRemote || newSize > kMaxSrbBuffer) return CVERR_MEM_ERR;
  // Rounded up to whole pages: 41000 becomes 45056. The result is held to the maximum and never
  // goes below the present size.
  uint32_t size = (newSize + 0xFFF) & ~0xFFFu;
  if (size > kMaxSrbBuffer) size = kMaxSrbBuffer;
  if (size < b->size) size = b->size;
  auto* memory = static_cast<uint8_t*>(std::calloc(1, size));
  if (!memory) return CVERR_MEM_ERR;
  // Only the bytes in use are carried over, as told by the length in the block's first word and
  // limited to the old size. The rest of the new block is zero.
  uint32_t used = b->buffer && b->size >= 2 ? qlsrb::getU16(b->buffer) : 0;
  if (used > b->size) used = b->size;
  if (used) std::memcpy(memory, b->buffer, used);
  std::free(b->buffer);
  b->buffer = memory;
  b->size = size;
  return 0;
}

// Takes a buffer back from its user, who must not touch it again: another thread may own it at
// once. Null is ignored.
void FreeSRBBuffer(T_SRBBUF* b) {
  if (!b) return;
  QLR_ASSERT(b->slotId != kSlotNone, __FILE__, __LINE__);
  if (b->slotId == kSlotRemote && b->size <= defaultSize()) {
    T_SRBBUF* empty = nullptr;
    // Succeeds only if the place is empty. If it already holds a buffer, this one goes to the
    // shared queue below.
    if (mySpare().buffer.compare_exchange_strong(empty, b)) {
      if (s_bufferWaiters.load()) QXAutoEventSet(s_freed);
      return;
    }
  }
  QXMutexAcquire(s_queueMutex);
  if (b->slotId < kSlotRemote) {
    b->buffer = nullptr;
    b->next = s_localQueue;
    s_localQueue = b;
    // The slot is released while slotId still names it; only then is the descriptor marked as
    // having none.
    ReleaseSharedMemSrbBuffer(b);
    b->slotId = kSlotNone;
  } else if (b->size > defaultSize()) {
    // Keeps the queue largest first, which takeFromQueue relies on. A buffer of 61440 goes between
    // 90112 and 53248.
    T_SRBBUF** link = &s_bigQueue;
    while (*link && (*link)->size > b->size) link = &(*link)->next;
    b->next = *link;
    *link = b;
  } else {
    b->next = s_standardQueue;
    s_standardQueue = b;
  }
  QXAutoEventSet(s_freed);
  QXMutexRelease(s_queueMutex);
}

// ---------------------------------------------------------------------------
// Router sessions

void SetSessionEngine(RouterSession* session, EngineInfo* engine) {
  // Moves the session's share of the engine's session count from the old entry to the new one.
  // Setting the same engine again must not count twice, hence the early return.
  if (!session || session->engine == engine) return;
  // Sessions of other clients point at the same entry from other threads.
  if (EngineInfo* old = session->engine) {
    uint32_t n = __atomic_load_n(&old->sessions, __ATOMIC_RELAXED);
    // Lowers the count by one but never below zero, where a plain subtraction would wrap to
    // 0xFFFFFFFF. A failed exchange reloads n, so the test is repeated with the current value.
    while (n && !__atomic_compare_exchange_n(&old->sessions, &n, n - 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
  }
  session->engine = engine;
  if (engine) __atomic_add_fetch(&engine->sessions, 1u, __ATOMIC_RELAXED);
}

// Gives null for an index outside the table, an empty slot or a cache not yet set up. The lock
// covers the lookup only and does not keep the session from being closed afterwards.
RouterSession* SessionAt(uint32_t index) {
  if (!s_tableMutex) return nullptr;
  QXMutexAcquire(s_tableMutex);
  RouterSession* s = index < s_capacity ? s_table[index] : nullptr;
  QXMutexRelease(s_tableMutex);
  return s;
}

uint32_t SessionTableCapacity() { return s_capacity; }

// Takes a record from the free list or allocates one, gives it a table index and links it to its
// owner. The owner's list is changed without a lock, so calls for one client must not overlap.
ZLK_STATUS CreateRouterSess(uint32_t engineSession, ClientInfo* owner, RouterSession** out) {
  *out = nullptr;
  if (g_status.sessionCache != 1) return CVERR_INTERNAL;
  RouterSession* s = nullptr;
  QXMutexAcquire(s_freeMutex);
  if (s_freeList) {
    s = s_freeList;
    s_freeList = s->next;
  }
  QXMutexRelease(s_freeMutex);
  if (!s) {
    s = static_cast<RouterSession*>(std::malloc(sizeof(RouterSession)));
    if (!s) {
      QLR_TRACE(2, "CreateRouterSess: no memory for a session.");
      return CVERR_MEM_ERR;
    }
    g_counters.sessionObjects.fetch_add(1);
  }
  g_counters.sessionsCreated.fetch_add(1);
  // A record from the free list still holds its last session's values and its list link.
  std::memset(s, 0, sizeof *s);
  s->engineSession = engineSession;
  s->owner = owner;

  QXMutexAcquire(s_tableMutex);
  uint32_t index = s_position + 1;  // wraps from 0xFFFFFFFF to 0 after the start
  if (index >= s_capacity) index = 0;
  else s_position = index;
  // The next index is still in use, so the lowest free one is taken instead; only a full table
  // grows.
  if (s_table[index]) {
    index = s_capacity;
    for (uint32_t i = 0; i < s_capacity; ++i)
      if (!s_table[i]) {
        index = i;
        break;
      }
    if (index == s_capacity) {
      QLR_ASSERT(s_capacity + kSessionGrowth <= kMaxSessions, __FILE__, __LINE__);
      auto* grown = s_capacity + kSessionGrowth <= kMaxSessions
                        ? static_cast<RouterSession**>(
                              std::realloc(s_table, sizeof(RouterSession*) * (s_capacity + kSessionGrowth)))
                        : nullptr;
      // A failed realloc leaves the old table valid. The record is kept on the free list for a
      // later session.
      if (!grown) {
        QXMutexRelease(s_tableMutex);
        QXMutexAcquire(s_freeMutex);
        s->next = s_freeList;
        s_freeList = s;
        QXMutexRelease(s_freeMutex);
        return CVERR_MEM_ERR;
      }
      // realloc does not clear what it adds, and a null entry is what marks an index as free.
      std::memset(grown + s_capacity, 0, sizeof(RouterSession*) * kSessionGrowth);
      s_table = grown;
      s_capacity += kSessionGrowth;
    }
    s_position = index;
  }
  s_table[index] = s;
  QXMutexRelease(s_tableMutex);
  s->index = index;
  s->alive = 1;
  if (owner) {
    s->next = static_cast<RouterSession*>(owner->sessionList);
    owner->sessionList = s;
    ++owner->sessionCount;
  }
  *out = s;
  return 0;
}

// Undoes CreateRouterSess. The record must leave the owner's list before it joins the free list,
// as both use the same `next` link. It is kept for reuse, not freed.
void CloseRouterSession(RouterSession* s) {
  if (!s) return;
  if (ClientInfo* owner = s->owner) {
    auto** link = reinterpret_cast<RouterSession**>(&owner->sessionList);
    while (*link && *link != s) link = &(*link)->next;
    if (*link) {
      *link = s->next;
      if (owner->sessionCount) --owner->sessionCount;
    }
  }
  SetSessionEngine(s, nullptr);
  QXMutexAcquire(s_tableMutex);
  // The slot is cleared only if it still holds this very record, so another session at that index
  // is not lost.
  if (s->index < s_capacity && s_table[s->index] == s) s_table[s->index] = nullptr;
  QXMutexRelease(s_tableMutex);
  s->alive = 0;
  s->owner = nullptr;
  QXMutexAcquire(s_freeMutex);
  s->next = s_freeList;
  s_freeList = s;
  QXMutexRelease(s_freeMutex);
}

ZLK_STATUS InitSessCache() {
  if (g_status.sessionCache) return 0;
  if (QXMutexCreate(nullptr, 0, &s_tableMutex) != 0) return CVERR_MEM_ERR;
  QXMutexAcquire(s_tableMutex);
  QXMutexCreate(nullptr, 0, &s_freeMutex);
  s_table = static_cast<RouterSession**>(std::calloc(kInitialSessions, sizeof(RouterSession*)));
  if (!s_table) {
    QXMutexRelease(s_tableMutex);
    QXMutexDestroy(s_tableMutex);
    QXMutexDestroy(s_freeMutex);
    s_tableMutex = s_freeMutex = 0;
    return CVERR_MEM_ERR;
  }
  s_capacity = kInitialSessions;
  s_position = 0;
  // Set before the records are made below, as CreateRouterSess refuses to work until it is 1.
  g_status.sessionCache = 1;
  // Records made now so that the first sessions cost no allocation.
  ClientInfo scratch{};
  // The records are made under a temporary owner and closed again, which moves them all to the
  // free list. Running out of memory here only means fewer prepared records.
  for (uint32_t i = 0; i < g_config.minSessions; ++i) {
    RouterSession* s = nullptr;
    if (CreateRouterSess(0, &scratch, &s) != 0) break;
  }
  while (scratch.sessionList) CloseRouterSession(static_cast<RouterSession*>(scratch.sessionList));
  g_counters.sessionsCreated.store(0);
  // One more than this wraps to 0, so the first real session gets index 0. Without the reset,
  // numbering would go on from the prepared records.
  s_position = 0xFFFFFFFFu;
  QLR_ASSERT(s_capacity <= kMaxSessions, __FILE__, __LINE__);
  QXMutexRelease(s_tableMutex);
  return 0;
}

// Does nothing unless the shutdown is final. Closing the sessions first puts their records on the
// free list, from where they are released; a session pointer held elsewhere is invalid afterwards.
void ShutdownSessionCache(bool final) {
  if (!final || g_status.sessionCache != 1) return;
  QXMutexAcquire(s_tableMutex);
  g_status.sessionCache = 0;
  for (uint32_t i = 0; i < s_capacity; ++i)
    if (s_table[i]) CloseRouterSession(s_table[i]);
  // Freed only after the loop, because CloseRouterSession still looks up and clears each session's
  // slot in it.
  std::free(s_table);
  s_table = nullptr;
  s_capacity = 0;
  QXMutexAcquire(s_freeMutex);
  while (s_freeList) {
    RouterSession* s = s_freeList;
    s_freeList = s->next;
    std::free(s);
    g_counters.sessionObjects.fetch_sub(1);
  }
  QXMutexRelease(s_freeMutex);
  QXMutexRelease(s_tableMutex);
  QXMutexDestroy(s_freeMutex);
  QXMutexDestroy(s_tableMutex);
  s_freeMutex = s_tableMutex = 0;
}

}  // namespace qlr
