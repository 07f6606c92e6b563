// The client table: a hash of client records keyed by the 16-byte client
// id, one mutex per client so that one client's calls run one at a time,
// and a free list that recycles records and their mutexes.
#include <qlclient/eventlog.h>

#include <qxcore/qxmutex.h>
#include <qxcore/qxsystem.h>

#include <cstring>
#include <new>

#include "route/route.h"

namespace qlr {

// Finds or creates the record of a calling client and hands it out with the record's mutex held,
// so the caller owns that client until ClientRelease or ClientKill. A record sits either on a
// bucket chain or on the free list, and both are linked through header->next. Callers of
// ClientLookup and ClientLookupCreate must hold g_initMutex, because a wait for a busy client
// gives that mutex up and takes it back. InitClientCache fills the free list in advance, and only
// a final ShutdownClientCache gives the memory back.
std::atomic<uint32_t> g_clientBusyWaits{0};

namespace {

// The mutex guards the chain, not the contents of the records on it. Code that holds it only tries
// a record's mutex and does not wait for it, since ClientKill takes the two in the opposite order.
struct Bucket {
  QXHandle mutex = QX_INVALID_HANDLE;
  ClientHeader* head = nullptr;
};

// The header must stay the first member: freeRecord casts a ClientHeader pointer back to the whole
// block before deleting it.
struct ClientBlock {
  ClientHeader header;
  ClientInfo info;
};

Bucket s_buckets[QLR_CLIENT_BUCKETS];
QXHandle s_freeMutex = QX_INVALID_HANDLE;
// Guarded by s_freeMutex. A record here is on no bucket chain, so a lookup cannot reach it.
ClientHeader* s_freeList = nullptr;
// Counts the records linked into buckets, not those waiting on the free list.
std::atomic<uint32_t> s_activeClients{0};
std::atomic<uint32_t> s_localClients{0};


// Copies the two bytes rather than casting, because the caller's id may lie at an odd address.
uint16_t word(const uint8_t* id, size_t at) {
  uint16_t v;
  std::memcpy(&v, id + at, 2);
  return v;
}

// Bit 15 of the id word marks an extended id only with an engine in the
// process; a ZLKCALL id never counts as extended.
bool markedExtended(const uint8_t* id) { return EngineBoundInProcess() && (word(id, 14) & 0x8000u); }

// The extended mark is masked out so that both forms of an id reach the same bucket. With an
// engine in the process, words 0x514C and 0x8005 add up as 0x514C + 0x0005 + 3 = 0x5154, the same
// sum as for 0x0005 without the mark.
uint32_t bucketOf(const uint8_t* id) {
  uint32_t idWord = word(id, 14);
  if (EngineBoundInProcess()) idWord &= 0x7FFFu;
  return (word(id, 12) + idWord + 3u) % QLR_CLIENT_BUCKETS;
}

// The owner process has to match as well as the id. A child made by fork inherits the table but
// gets a new process id, so it does not pick up its parent's records. The masks on byte 15 drop
// the same bit that bucketOf ignores; the two must stay in step, or a client would be sought in
// the wrong bucket.
bool sameClient(const ClientInfo* info, const uint8_t* id, uint32_t pid) {
  if (info->ownerPid != pid) return false;
  uint8_t stored[16];
  std::memcpy(stored, info->clientId, 16);
  uint8_t wanted[16];
  std::memcpy(wanted, id, 16);
  if (EngineBoundInProcess()) {
    stored[15] &= 0x7F;
    wanted[15] &= 0x7F;
  }
  return std::memcmp(stored, wanted, 16) == 0;
}

// The record must already be off its chain and its mutex released, because both the mutex and the
// memory go here.
void freeRecord(ClientHeader* header) {
  if (header->mutex != QX_INVALID_HANDLE) {
    QXMutexDestroy(header->mutex);
    g_counters.openMutexes.fetch_sub(1);
  }
  delete reinterpret_cast<ClientBlock*>(header);
  g_counters.clientObjects.fetch_sub(1);
}

// The caller holds the bucket's mutex. The walk keeps the address of the pointer that leads to
// each record, so removing the head needs no special case.
void unlinkFromBucket(ClientHeader* header) {
  Bucket& bucket = s_buckets[header->bucket];
  QLR_ASSERT(bucket.head != nullptr, "cvnx_router/src/clientcache", __LINE__);
  for (ClientHeader** link = &bucket.head; *link; link = &(*link)->next) {
    if (*link == header) {
      *link = header->next;
      break;
    }
  }
  header->next = nullptr;
}

}  // namespace

uint32_t ActiveClients() { return s_activeClients.load(); }
uint32_t LocalClients() { return s_localClients.load(); }

// Counts a client once however many local sessions it opens. The first test is a quick way out;
// the second, under s_freeMutex, decides, because ClientKill clears the flag and lowers the count
// under the same mutex.
void CountLocalClient(ClientInfo* client) {
  if (!client || client->localSession) return;
  QXMutexAcquire(s_freeMutex);
  if (!client->localSession) {
    client->localSession = 1;
    s_localClients.fetch_add(1);
  }
  QXMutexRelease(s_freeMutex);
}

// Returns the record with its mutex held, or null when the client is unknown, the cache is down or
// the router could not be restarted after a wait. The extended mark is taken out of the caller's
// id during the search and put back before the return.
ClientHeader* ClientLookup(uint8_t* clientId) {
  const uint32_t pid = RouterProcessId();
  QLR_TRACE(99, "ClientLookup-in: tag=%#x, id=%#x, pid=%lu", word(clientId, 12), word(clientId, 14),
            static_cast<unsigned long>(pid));
  const bool extended = markedExtended(clientId);
  if (extended) clientId[15] &= 0x7F;
  ClientHeader* found = nullptr;
  for (;;) {
    if (g_status.clientCache != 1) break;
    Bucket& bucket = s_buckets[bucketOf(clientId)];
    bool busy = false;
    QXMutexAcquire(bucket.mutex);
    for (ClientHeader* h = bucket.head; h; h = h->next) {
      if (!sameClient(h->info, clientId, pid)) continue;
      // A blocking acquire here could deadlock: the thread inside the call may be on its way into
      // ClientKill, which needs this bucket's mutex while it still holds the record.
      if (QXMutexTryAcquire(h->mutex) == 0) {
        found = h;
      } else {
        busy = true;
      }
      break;
    }
    QXMutexRelease(bucket.mutex);
    if (!busy) break;
    // The client's call is still running: let it finish, then look again.
    g_clientBusyWaits.fetch_add(1);
    // ClientKill takes the init mutex while the client is still held. Sleeping with it would keep
    // the very call being waited for from ending.
    QXMutexRelease(g_initMutex);
    QXSleep(55);
    QXMutexAcquire(g_initMutex);
    // Another thread may have closed the router while the init mutex was free, so it is started
    // again if needed, and the loop then repeats the cache test and the whole search.
    if (InitRouter(true) != 0) {
      QLR_TRACE(99, "ClientLookup-out: InitRouter failed cHeader=%#lx", 0ul);
      break;
    }
  }
  // The flag follows the form of the id used in the latest call, not the one the record was
  // created with.
  if (found && EngineBoundInProcess()) found->info->extendedId = extended ? 1 : 0;
  if (extended) clientId[15] |= 0x80;
  return found;
}

// Returns the record locked, whether found or new. Null means that the cache is down, the client
// limit is reached, or memory or a mutex could not be had. The attribute matters for a new record
// only.
ClientHeader* ClientLookupCreate(uint8_t* clientId, uint32_t attribute) {
  if (ClientHeader* found = ClientLookup(clientId)) {
    found->info->useCount += 1;
    return found;
  }
  if (g_status.clientCache != 1) return nullptr;
  const bool extended = markedExtended(clientId);
  if (extended) clientId[15] &= 0x7F;

  ClientHeader* header = nullptr;
  QXMutexAcquire(s_freeMutex);
  // Recycled records come first and already have a mutex. The limit is tested only when a new
  // block is needed.
  if (s_freeList) {
    header = s_freeList;
    s_freeList = header->next;
    header->next = nullptr;
  } else if (s_activeClients.load() < g_config.maxClients) {
    auto* block = new (std::nothrow) ClientBlock{};
    if (block) {
      g_counters.clientObjects.fetch_add(1);
      header = &block->header;
      header->info = &block->info;
      if (QXMutexCreate(nullptr, 0, &header->mutex) != 0) {
        delete block;
        g_counters.clientObjects.fetch_sub(1);
        header = nullptr;
      } else {
        g_counters.openMutexes.fetch_add(1);
      }
    }
  }
  QXMutexRelease(s_freeMutex);
  if (!header) {
    if (extended) clientId[15] |= 0x80;
    return nullptr;
  }

  // Taken before the record is linked, so no other thread can find it unlocked and half filled.
  QXMutexAcquire(header->mutex);
  ClientInfo* info = header->info;
  // A recycled record still holds its former client's data, including its session list.
  std::memset(info, 0, sizeof *info);
  // The mark is already cleared in clientId at this point, so the stored id never carries it;
  // extendedId keeps that fact instead.
  std::memcpy(info->clientId, clientId, extended ? QL_EXT_CLIENT_ID_SIZE : QL_CLIENT_ID_SIZE);
  info->ownerPid = RouterProcessId();
  header->bucket = bucketOf(clientId);
  info->useCount = 1;
  info->header = header;
  info->extendedId = extended ? 1 : 0;
  QLR_TRACE(99, "ClientLookupCreate: new client info (%#x.%#x.%lu)", word(clientId, 12), word(clientId, 14),
            static_cast<unsigned long>(info->ownerPid));

  Bucket& bucket = s_buckets[header->bucket];
  QXMutexAcquire(bucket.mutex);
  header->next = bucket.head;
  bucket.head = header;
  QXMutexRelease(bucket.mutex);
  s_activeClients.fetch_add(1);
  g_counters.totalClients.fetch_add(1);

  info->sessionWord = 0xFFFF;
  const uint16_t kind = word(clientId, 12);
  const bool isSigned = (attribute >> 16) == 0x415Du;
  // Zero needs both conditions. Attribute 0x415D4000 shifts down to 0x415D, and with kind 0x514C
  // the flag is 0; the same attribute with kind 0x2323 gives 1.
  header->authFlag = (isSigned && (kind == 0x514C || kind == 0x4552 || kind == 0x4352 || kind == 0x4550)) ? 0 : 1;
  if (extended) clientId[15] |= 0x80;
  return header;
}

void ClientRelease(ClientHeader* header) {
  if (header) QXMutexRelease(header->mutex);
}

// Moves the record to the free list instead of deleting it. With release set, the caller holds the
// record's mutex and gives it up here; the record must not be used afterwards.
void ClientKill(ClientHeader* header, bool release) {
  InitLock hold;
  if (g_status.clientCache != 1) {
    // The final shutdown already left this busy record behind.
    if (release) QXMutexRelease(header->mutex);
    return;
  }
  Bucket& bucket = s_buckets[header->bucket];
  QXMutexAcquire(bucket.mutex);
  // Unlinking comes before the release, otherwise another thread could lock the record and start a
  // call on it while it moves to the free list.
  unlinkFromBucket(header);
  QXMutexRelease(bucket.mutex);
  if (release) QXMutexRelease(header->mutex);
  QXMutexAcquire(s_freeMutex);
  header->next = s_freeList;
  s_freeList = header;
  s_activeClients.fetch_sub(1);
  if (header->info->localSession) {
    s_localClients.fetch_sub(1);
    header->info->localSession = 0;
  }
  QXMutexRelease(s_freeMutex);
}

// Locks the buckets one after another but not the records: ownerPid is written before a record is
// linked. A cache that is down counts as zero clients, not as an error.
ZLK_STATUS NumClientsInPID(uint32_t pid, uint32_t* count) {
  *count = 0;
  if (g_status.clientCache != 1 || s_activeClients.load() == 0) return 0;
  for (Bucket& bucket : s_buckets) {
    QXMutexAcquire(bucket.mutex);
    for (ClientHeader* h = bucket.head; h; h = h->next)
      if (h->info->ownerPid == pid) ++*count;
    QXMutexRelease(bucket.mutex);
  }
  return 0;
}

void ResetAllClients() {
  // The first client of this process with a local-engine session ends its
  // transactions and sessions on every engine (the wildcard reset).
  if (s_activeClients.load() == 0 || !LocalIPCRunning() || g_status.clientCache != 1) return;
  QLR_TRACE(99, "ResetAllClients: in.");
  const uint32_t pid = RouterProcessId();
  ClientHeader* found = nullptr;
  for (Bucket& bucket : s_buckets) {
    QXMutexAcquire(bucket.mutex);
    for (ClientHeader* h = bucket.head; h && !found; h = h->next)
      if (h->info->ownerPid == pid && h->info->localSession) found = h;
    QXMutexRelease(bucket.mutex);
    if (found) break;
  }
  // A client still inside a call is left alone: nothing here may wait long.
  if (found && TryAcquireFor(found->mutex, 200)) {
    uint32_t noData = 0, noKey = 0;
    ZlkOpRequest request{};
    request.operation = 28;
    request.base = 28;
    request.dataLength = &noData;
    request.keyLength = &noKey;
    request.client = found->info;
    request.terminalSession = -1;
    ZlkOp_Reset(&request, found->info, true);
    QXMutexRelease(found->mutex);
  }
  QLR_TRACE(99, "ResetAllClients: out.");
}

// After creating the mutexes it makes minClients records under made-up ids and kills them all,
// which leaves them on the free list. s_freeMutex is held throughout and taken again inside
// ClientLookupCreate and ClientKill, so these mutexes must allow nested acquisition by one thread.
ZLK_STATUS InitClientCache() {
  if (g_status.clientCache == 1) return 0;
  QXMutexCreate(nullptr, 0, &s_freeMutex);
  g_counters.openMutexes.fetch_add(1);
  QXMutexAcquire(s_freeMutex);
  for (Bucket& bucket : s_buckets) {
    bucket.head = nullptr;
    QXMutexCreate(nullptr, 0, &bucket.mutex);
    g_counters.openMutexes.fetch_add(1);
  }
  s_freeList = nullptr;
  // Set before the prefill, because ClientLookupCreate and ClientLookup refuse to work while it is
  // not 1.
  g_status.clientCache = 1;

  QLR_ASSERT(g_config.minClients > 0, "cvnx_router/src/clientcache", __LINE__);
  const uint32_t count = g_config.minClients;
  // Gives each index its own id: index 5 gets tag 7 and id word 5, which bucketOf sums to 7 + 5 +
  // 3 = 15.
  auto prefillId = [](uint32_t i, uint8_t* id) {
    std::memset(id, 0, 16);
    const uint16_t tag = static_cast<uint16_t>(i + 2);
    const uint16_t idWord = static_cast<uint16_t>(i);
    std::memcpy(id + 12, &tag, 2);
    std::memcpy(id + 14, &idWord, 2);
  };
  ZLK_STATUS status = 0;
  for (uint32_t i = 0; i < count && status == 0; ++i) {
    uint8_t id[16];
    prefillId(i, id);
    ClientHeader* h = ClientLookupCreate(id, 0);
    if (!h) {
      LogClientMessage(QL_EVENTLOG_ERROR, 210, 3000u, "InitClientCache");
      status = CVERR_MEM_ERR;
    } else {
      ClientRelease(h);
    }
  }
  // A second pass is needed. If each record were killed right after its creation, the next round
  // would take it from the free list again and only one record would ever be allocated.
  for (uint32_t i = 0; i < count && status == 0; ++i) {
    uint8_t id[16];
    prefillId(i, id);
    ClientHeader* h = ClientLookup(id);
    if (!h) {
      LogClientMessage(QL_EVENTLOG_ERROR, 215, 3016u, "InitClientCache", static_cast<unsigned long>(i));
      LogClientMessage(QL_EVENTLOG_ERROR, 210, 3016u, "InitClientCache");
      status = CVERR_INTERNAL;
    } else {
      ClientKill(h, true);
    }
  }
  QLR_ASSERT(status != 0 || s_activeClients.load() == 0, "cvnx_router/src/clientcache", __LINE__);
  if (status != 0) {
    // ShutdownClientCache takes this mutex and then destroys it, so the hold from above has to end
    // first.
    QXMutexRelease(s_freeMutex);
    ShutdownClientCache(true);
    return status;
  }
  // The prefill raised the total through ClientLookupCreate; the statistics are to count real
  // clients only.
  g_counters.totalClients.store(0);
  QXMutexRelease(s_freeMutex);
  return 0;
}

// Does nothing unless final, so the records and the free list survive a close and serve the next
// start.
void ShutdownClientCache(bool final) {
  if (!final || g_status.clientCache != 1) return;
  QXMutexAcquire(s_freeMutex);
  // Cleared before the buckets go. A client that is still busy later reaches ClientKill, sees this
  // and leaves without touching the destroyed mutexes.
  g_status.clientCache = 0;
  for (Bucket& bucket : s_buckets) {
    QXMutexAcquire(bucket.mutex);
    ClientHeader* h = bucket.head;
    bucket.head = nullptr;
    QXMutexRelease(bucket.mutex);
    while (h) {
      ClientHeader* next = h->next;
      // A client still inside a call keeps its record: the process is
      // going away, and waiting for it here could last for ever.
      if (TryAcquireFor(h->mutex, 20)) {
        // The try only proves that no call is using the record; the mutex must be free again
        // before freeRecord destroys it.
        QXMutexRelease(h->mutex);
        s_activeClients.fetch_sub(1);
        freeRecord(h);
      } else {
        QLR_TRACE(2, "ShutdownClientCache: client %#lx busy, skipped",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
      }
      h = next;
    }
    QXMutexDestroy(bucket.mutex);
    bucket.mutex = QX_INVALID_HANDLE;
    g_counters.openMutexes.fetch_sub(1);
  }
  while (s_freeList) {
    ClientHeader* next = s_freeList->next;
    freeRecord(s_freeList);
    s_freeList = next;
  }
  QXMutexRelease(s_freeMutex);
  QXMutexDestroy(s_freeMutex);
  s_freeMutex = QX_INVALID_HANDLE;
  g_counters.openMutexes.fetch_sub(1);
}

}  // namespace qlr
