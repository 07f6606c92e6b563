// The shared-memory transport: sections and their slot queues, the
// manager with its watchdog, connections of both halves.
#include <qlodbcproto/shm.h>

#include <qlclient/byteorder.h>
#include <qlclient/corehandle.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxthread.h>
#include <qxcore/qxthreadsafety.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace shmlayout;

namespace {

// Callers subtract two readings as uint32_t, so an interval stays right when the counter wraps:
// from 0xFFFFFFF0 to 0x10 gives 32 ms.
uint32_t tickMs() { return QXPerfGetCountMS(); }

void sleepMs(uint32_t ms) { QXSleep(ms); }


int32_t* lockWord(uint8_t* ctl) { return reinterpret_cast<int32_t*>(ctl + kQLock); }
uint32_t* word32(uint8_t* base, uint32_t offset) { return reinterpret_cast<uint32_t*>(base + offset); }

// A pid of 0 stands for a peer not known yet. It counts as alive, so that a missing pid alone does
// not get a connection closed.
bool peerProcessAlive(uint32_t pid) {
  if (pid == 0) return true;
  return QXProcessIsAlive(pid) != QX_FALSE16;
}

// The geometry of one mapped section, taken once when it was opened; the
// section's own header fields are never trusted again after that.
struct Layout {
  uint8_t* base = nullptr;
  uint32_t size = 0;
  // The geometry is fixed: checkHeader refuses a section whose header differs from these defaults
  // and fills in only base and size.
  uint32_t count = kSlotCount;
  uint32_t slotSize = kSlotSize;
  uint32_t table = kHeaderSize;
  uint32_t data = kHeaderSize + kEntrySize * kSlotCount;

  // No range check here or in slotData: the index must have passed slotOk, or come from a loop
  // below count.
  uint8_t* entry(uint32_t i) const { return base + table + i * kEntrySize; }
  uint8_t* slotData(uint32_t i) const { return base + data + i * slotSize; }
  // Takes a signed 64-bit index so that a step before the table shows as negative instead of
  // wrapping: slot 0 with a link of -1 gives -1 and is refused.
  bool slotOk(int64_t i) const { return i >= 0 && i < static_cast<int64_t>(count); }
};

// A section's queue: its control block and its two events (absent in an
// image, where nobody waits).
struct Queue {
  // An offset from the section's base, not a pointer, because each process maps the section at an
  // address of its own.
  uint32_t control = 0;
  // Set when slots have been put on the queue, and also by sectionMarkClosed, so a woken waiter
  // must look again at both the queue and the state.
  qlclient::EventHandle dataEvent;
  qlclient::EventHandle lockEvent;
};

constexpr uint32_t kLockWaitMs = 10000;

// The lock shared across processes: a count (-1 free) and an auto-reset
// event. The wait is bounded: a holder that never lets go breaks the
// connection, never hangs it.
bool queueLock(const Layout& l, const Queue& q) {
  // The first to come raises -1 to 0 and owns the lock at once. The next gets 1 and waits for the
  // event, which hands the lock over without a further change of the count.
  const int32_t now = __atomic_add_fetch(lockWord(l.base + q.control), 1, __ATOMIC_ACQ_REL);
  if (now == 0) return true;
  // Without an event there is nothing to wait on, so a lock already held in an image fails
  // straight away.
  if (!q.lockEvent) return false;
  return QXNamedEventWait(q.lockEvent.get(), kLockWaitMs) == 0;
}

// A result of -1 means nobody else has counted in. With one waiter the count goes from 1 to 0, and
// the event must be set or that waiter would sit out its whole time limit. The event is
// auto-reset, so one set lets one waiter through.
void queueUnlock(const Layout& l, const Queue& q) {
  const int32_t now = __atomic_sub_fetch(lockWord(l.base + q.control), 1, __ATOMIC_ACQ_REL);
  if (now >= 0 && q.lockEvent) QXNamedEventSet(q.lockEvent.get());
}

// A local copy of the control block. Slots are taken at the head and added at the tail; both are
// slot indexes and mean something only while count is above 0.
struct QueueState {
  uint32_t tail, head, count;
};

// The fields lie in memory the other process can write, so they are checked against the private
// Layout at every read, before they serve as an index. Head and tail are not looked at for an
// empty queue.
uint32_t readQueue(const Layout& l, const Queue& q, QueueState* s) {
  const uint8_t* c = l.base + q.control;
  s->tail = GetLE16(c + kQTail);
  s->head = GetLE16(c + kQHead);
  s->count = GetLE16(c + kQCount);
  if (s->count > l.count) return kShmMalformed;
  if (s->count > 0 && (!l.slotOk(s->head) || !l.slotOk(s->tail))) return kShmMalformed;
  return kShmOk;
}

// The caller holds the queue's lock, so whoever takes the lock next sees the three fields change
// together.
void writeQueue(const Layout& l, const Queue& q, const QueueState& s) {
  uint8_t* c = l.base + q.control;
  PutLE16(c + kQTail, static_cast<uint16_t>(s.tail));
  PutLE16(c + kQHead, static_cast<uint16_t>(s.head));
  PutLE16(c + kQCount, static_cast<uint16_t>(s.count));
}

// The slot after `i` in its chain; false when the link leaves the table.
bool nextSlot(const Layout& l, uint32_t i, uint32_t* next) {
  // Links are signed distances, not indexes: slot 5 with 0xFFFF (-1) leads to slot 4. A distance
  // of 0 marks the end of the chain, which is why it counts as no next slot.
  const int16_t link = static_cast<int16_t>(GetLE16(l.entry(i) + kELink));
  const int64_t n = static_cast<int64_t>(i) + link;
  if (link == 0 || !l.slotOk(n)) return false;
  *next = static_cast<uint32_t>(n);
  return true;
}

// The slot's length and data offset, checked against the slot.
bool slotFields(const Layout& l, uint32_t i, uint32_t* length) {
  const uint8_t* e = l.entry(i);
  *length = GetLE32(e + kELength);
  // The data offset has one legal value for each slot, its own place in the data area. Checking it
  // keeps an altered entry from passing for a good one.
  return *length <= l.slotSize && GetLE32(e + kEData) == i * l.slotSize;
}

// Takes n slots from the head; *first = -1 when the queue has fewer.
uint32_t queueTakeLocked(const Layout& l, const Queue& q, uint32_t n, int32_t* first) {
  *first = -1;
  QueueState s{};
  if (const uint32_t rc = readQueue(l, q, &s); rc != kShmOk) return rc;
  // Too few slots is no error: nothing changes and *first stays -1, which callers such as
  // sendChunk read as "wait and try again".
  if (n == 0 || n > s.count) return kShmOk;
  // Walks n - 1 links to the last slot to take. With head 9, links of -1 and n = 3 it stops at
  // slot 7, and slot 6 becomes the new head.
  uint32_t last = s.head;
  for (uint32_t k = 1; k < n; ++k)
    if (!nextSlot(l, last, &last)) return kShmMalformed;
  const uint32_t oldHead = s.head;
  // The new head has to be found through the last slot's link before that link is cleared below. A
  // bad link returns here with the queue still unchanged.
  if (s.count > n) {
    uint32_t newHead = 0;
    if (!nextSlot(l, last, &newHead)) return kShmMalformed;
    PutLE16(l.entry(newHead) + kEBack, 0);
    s.head = newHead;
  } else {
    s.head = s.tail = 0;
  }
  // Cuts the taken chain loose at both ends, so that it can be filled and put on another queue as
  // a chain of its own.
  PutLE16(l.entry(last) + kELink, 0);
  PutLE16(l.entry(oldHead) + kEBack, 0);
  s.count -= n;
  writeQueue(l, q, s);
  *first = static_cast<int32_t>(oldHead);
  return kShmOk;
}

// Appends a chain of n slots (whose links this process made).
uint32_t queuePutLocked(const Layout& l, const Queue& q, uint32_t first, uint32_t n) {
  QueueState s{};
  if (const uint32_t rc = readQueue(l, q, &s); rc != kShmOk) return rc;
  // Together the queues cannot hold more slots than the table has, so a larger sum means the
  // counts or the chain are wrong.
  if (!l.slotOk(first) || s.count + n > l.count) return kShmMalformed;
  uint32_t last = first;
  // Finds the chain's last slot and checks its links before anything is written, so a broken chain
  // leaves the queue as it was.
  for (uint32_t k = 1; k < n; ++k)
    if (!nextSlot(l, last, &last)) return kShmMalformed;
  if (s.count == 0) {
    PutLE16(l.entry(first) + kEBack, 0);
    s.head = first;
  } else {
    // The two ends are joined by opposite distances. With tail 4 and first 9, the new slot's back
    // distance is -5 and the old tail's link is +5. The unsigned subtraction wraps, and the cast
    // to int16_t brings the sign back.
    PutLE16(l.entry(first) + kEBack, static_cast<uint16_t>(static_cast<int16_t>(s.tail - first)));
    PutLE16(l.entry(s.tail) + kELink, static_cast<uint16_t>(static_cast<int16_t>(first - s.tail)));
  }
  PutLE16(l.entry(last) + kELink, 0);
  s.tail = last;
  s.count += n;
  writeQueue(l, q, s);
  return kShmOk;
}

// Takes the lock around queueTakeLocked. A lock that can't be had in time is reported as
// kShmNotConnected; an OK result with *first at -1 means too few slots.
uint32_t queueTake(const Layout& l, const Queue& q, uint32_t n, int32_t* first) {
  if (!queueLock(l, q)) return kShmNotConnected;
  const uint32_t rc = queueTakeLocked(l, q, n, first);
  queueUnlock(l, q);
  return rc;
}

// The chain must belong to the caller, taken from another queue beforehand. No lock of a second
// queue is held here, so two sides moving slots in opposite directions cannot block each other.
uint32_t queuePut(const Layout& l, const Queue& q, uint32_t first, uint32_t n) {
  if (!queueLock(l, q)) return kShmNotConnected;
  const uint32_t rc = queuePutLocked(l, q, first, n);
  queueUnlock(l, q);
  return rc;
}

// Bytes waiting in a receive queue past the read offset.
uint32_t queueBytesLocked(const Layout& l, const Queue& q, uint32_t readOffset, uint64_t* bytes) {
  *bytes = 0;
  QueueState s{};
  if (const uint32_t rc = readQueue(l, q, &s); rc != kShmOk) return rc;
  uint32_t i = s.head;
  for (uint32_t k = 0; k < s.count; ++k) {
    uint32_t length = 0;
    if (!slotFields(l, i, &length)) return kShmMalformed;
    // Only the head slot can be partly read. Slots of 100 and 50 bytes with a read offset of 30
    // give 70 + 50 = 120 bytes.
    if (k == 0) {
      if (readOffset > length) return kShmMalformed;
      length -= readOffset;
    }
    *bytes += length;
    // The last slot's link is 0 and would count as malformed, so it is not followed.
    if (k + 1 < s.count && !nextSlot(l, i, &i)) return kShmMalformed;
  }
  return kShmOk;
}

// Copies `count` bytes (all of them present) from the head at the read
// offset; gives the slots used up.
uint32_t queueCopyLocked(const Layout& l, const Queue& q, uint32_t* readOffset, uint8_t* area, uint32_t count,
                         uint32_t* consumed) {
  *consumed = 0;
  // Slots stay on the queue here; the caller removes `consumed` of them under the same lock. For
  // slots of 100 and 50 bytes, offset 30 and count 90, it copies 70 bytes, uses up one slot,
  // copies 20 more and leaves the offset at 20.
  QueueState s{};
  if (const uint32_t rc = readQueue(l, q, &s); rc != kShmOk) return rc;
  uint32_t i = s.head;
  uint32_t done = 0;
  uint32_t visited = 0;
  while (done < count) {
    // Bounds the walk by the queue's count, so links that form a circle, or slots of length 0,
    // cannot keep the loop going.
    if (visited++ >= s.count) return kShmMalformed;
    uint32_t length = 0;
    if (!slotFields(l, i, &length) || *readOffset > length) return kShmMalformed;
    const uint32_t piece = std::min(length - *readOffset, count - done);
    std::memcpy(area + done, l.slotData(i) + *readOffset, piece);
    done += piece;
    *readOffset += piece;
    // A slot read to its end counts as used up even when the copy stops exactly there, so it goes
    // back to the free queue now and not at the next read.
    if (*readOffset == length) {
      *readOffset = 0;
      ++*consumed;
      // The link is followed only when more bytes are needed; after the queue's last slot there is
      // none.
      if (done < count && !nextSlot(l, i, &i)) return kShmMalformed;
    }
  }
  return kShmOk;
}

// Fills a chain taken from the free queue with `count` bytes.
uint32_t fillChain(const Layout& l, uint32_t first, const uint8_t* bytes, uint32_t count, uint32_t n) {
  // Runs without a queue lock: a chain taken off the free queue is on no queue until queuePut, so
  // this process alone works on it.
  uint32_t i = first;
  uint32_t done = 0;
  for (uint32_t k = 0; k < n; ++k) {
    // Each slot but the last is filled whole. The caller works out n by rounding up, so the last
    // slot takes the remainder.
    const uint32_t piece = std::min(l.slotSize, count - done);
    if (GetLE32(l.entry(i) + kEData) != i * l.slotSize) return kShmMalformed;
    std::memcpy(l.slotData(i), bytes + done, piece);
    PutLE32(l.entry(i) + kELength, piece);
    done += piece;
    if (k + 1 < n && !nextSlot(l, i, &i)) return kShmMalformed;
  }
  return kShmOk;
}

// Lays out an empty section with every slot on the free queue. The chain starts at the highest
// slot and runs down: with 4 slots it would be 3, 2, 1, 0, each with link -1 and back distance +1,
// and 0 at the two ends.
void initSection(const Layout& l, bool serverMade) {
  std::memset(l.base, 0, kHeaderSize);
  PutLE32(l.base + kSlotSizeField, l.slotSize);
  PutLE32(l.base + kSlotCountField, l.count);
  PutLE32(l.base + kTableOffsetField, l.table);
  PutLE32(l.base + kDataOffsetField, l.data);
  for (uint32_t i = 0; i < l.count; ++i) {
    uint8_t* e = l.entry(i);
    const bool head = i == l.count - 1, tail = i == 0;
    PutLE16(e + kEBack, static_cast<uint16_t>(head ? 0 : 1));
    PutLE16(e + kELink, static_cast<uint16_t>(tail ? 0 : static_cast<uint16_t>(-1)));
    PutLE32(e + kELength, 0);
    PutLE32(e + kEData, i * l.slotSize);
  }
  uint8_t* f = l.base + kFreeQueue;
  PutLE16(f + kQTail, 0);
  PutLE16(f + kQHead, static_cast<uint16_t>(l.count - 1));
  PutLE16(f + kQCount, static_cast<uint16_t>(l.count));
  // All bits set is -1 as a signed count, the free state queueLock expects.
  for (uint32_t c : {kFreeQueue, kClientQueue, kServerQueue}) PutLE32(l.base + c + kQLock, 0xFFFFFFFFu);
  // Stored after the table and the queues, with release order, so an opener that reads 1 with
  // acquire order in sectionOpen also sees everything written above.
  __atomic_store_n(word32(l.base, kInitialised), 1u, __ATOMIC_RELEASE);
  if (serverMade) __atomic_store_n(word32(l.base, kAlive), 1u, __ATOMIC_RELEASE);
}

// The header of a section made by someone else, against the mapping.
uint32_t checkHeader(const uint8_t* base, uint32_t size, Layout* l) {
  // The size has to be checked first, since the fields read next lie inside the header.
  if (size < kHeaderSize) return kShmMalformed;
  const uint32_t z = GetLE32(base + kSlotSizeField), s = GetLE32(base + kSlotCountField);
  // Only the fixed geometry is accepted. That keeps the defaults in Layout true and leaves no size
  // chosen by the other side for the arithmetic below.
  if (z != kSlotSize || s != kSlotCount) return kShmMalformed;
  if (GetLE32(base + kTableOffsetField) != kHeaderSize ||
      GetLE32(base + kDataOffsetField) != kHeaderSize + kEntrySize * s)
    return kShmMalformed;
  if (size < sectionSize(s, z)) return kShmMalformed;
  // Filled in only after all checks have passed; count, slotSize, table and data keep their
  // defaults.
  l->base = const_cast<uint8_t*>(base);
  l->size = size;
  return kShmOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sections

// Its handles close with it: the events and the mutex, then the view, then
// the section.
struct ShmSection {
  // Members are destroyed in reverse order of declaration, and the closing order described above
  // rests on that. Keep the handle first, then the view, and the mutex after both.
  qlclient::SectionHandle handle;
  qlclient::SectionView view;
  Layout layout;  // base: the view's address
  bool created = false;
  // True for the numbered section where clients ask for a connection, false for the section made
  // for one connection. Closing treats the two differently, see sectionMarkClosed.
  bool endpoint = false;
  uint32_t number = 0;
  // free, client, server
  Queue queues[3];
  // These are the opener's directions: send on queue 2, receive on queue 1. sectionOpen swaps them
  // for the creator, so each side's send queue is the other's receive queue.
  int sendQueue = 2, recvQueue = 1;
  qlclient::NamedMutexHandle mutex;
  // Whether this process is counted in the section's attach count. sectionMarkClosed clears it, so
  // a second close does nothing.
  bool attached = false;
  std::string name;

  const Queue& send() const { return queues[sendQueue]; }
  const Queue& recv() const { return queues[recvQueue]; }
  const Queue& freeQ() const { return queues[0]; }
  uint32_t alive() const { return __atomic_load_n(word32(layout.base, kAlive), __ATOMIC_ACQUIRE); }
};

// Gives "qltnNET:7" for an endpoint and "qltnNET:7.1234" for a connection's own section. The pid
// keeps processes apart whose connection counters both start at 1. The name is cut off if `size`
// is too small.
void ShmSectionName(uint32_t number, uint32_t ownerPid, char* out, size_t size) {
  if (ownerPid != 0)
    std::snprintf(out, size, "qltnNET:%u.%u", static_cast<unsigned>(number), static_cast<unsigned>(ownerPid));
  else
    std::snprintf(out, size, "qltnNET:%u", static_cast<unsigned>(number));
}

// Answers 0 to both questions whatever the system; the out parameter may be null.
int32_t IsTerminalServices(int32_t* vistaOrLater) {
  if (vistaOrLater != nullptr) *vistaOrLater = 0;
  return 0;
}

namespace {

// Returns 0 or 1, not a kShm status; sectionOpen turns a failure into the code that fits the event
// and the side.
uint32_t openEvent(bool create, const std::string& name, qlclient::EventHandle* event) {
  QXNamedEventHandle* out = event->put();
  const QXRESULT rc = create ? QXNamedEventCreate(name.c_str(), 0, 0, out) : QXNamedEventOpen(name.c_str(), out);
  return QX_FAILED(rc) ? 1 : 0;
}

// Creates (server) or opens (client) a section of the fixed geometry.
uint32_t sectionOpen(bool create, uint32_t number, uint32_t ownerPid, bool endpoint, ShmSection** out) {
  *out = nullptr;
  // Holds the section until the release at the end, so each early return closes whatever has been
  // opened so far.
  std::unique_ptr<ShmSection> s(new (std::nothrow) ShmSection);
  if (s == nullptr) return kShmNoMemory;
  char name[64];
  ShmSectionName(number, ownerPid, name, sizeof name);
  s->name = name;
  s->number = number;
  s->endpoint = endpoint;
  const uint32_t size = sectionSize(kSlotCount, kSlotSize);
  const QXRESULT rc =
      QXSharedMemOpen(name, create ? (QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE) : (QX_OPEN_READ | QX_OPEN_WRITE), 0,
                      size, s->handle.put());
  // The two codes must stay distinct: ShmConnConnect reports kShmFailure as a missing endpoint and
  // passes kShmSectionFailed on unchanged.
  if (QX_FAILED(rc)) {
    // Found when it should be new, missing when it should be there.
    return rc == QX_E_FAIL || rc == static_cast<QXRESULT>(0x80070002u) ? kShmFailure : kShmSectionFailed;
  }
  s->created = create;
  uint64_t actual = 0;
  if (QX_FAILED(QXSharedMemAttach(s->handle.get(), QX_OPEN_READ | QX_OPEN_WRITE, s->view.put())) || !s->view ||
      QX_FAILED(QXFileGetSize(s->handle.get(), &actual)))
    return kShmSectionFailed;
  s->layout.base = static_cast<uint8_t*>(s->view.get());
  // The size comes from the shared memory object itself, not from a header field, and is what
  // checkHeader measures the header against.
  s->layout.size = static_cast<uint32_t>(std::min<uint64_t>(actual, 0xFFFFFFFFu));
  const std::string b = s->name;
  // The mutex is made already owned and let go only once the events exist. A client waits for it
  // in ShmConnConnect, and so cannot start its request on a half-made endpoint.
  if (create) {
    // Owned until everything is made.
    if (QX_FAILED(QXNamedMutexCreate((b + "/Mutex").c_str(), 1, s->mutex.put()))) return kShmLockEventFailed - 1;
    initSection(s->layout, true);
  } else {
    uint32_t initialised = 0;
    // Gives the creator up to 50 waits of 100 ms, about 5 seconds, to finish initSection.
    for (int i = 0; i < 50; ++i) {
      if (s->layout.size >= kHeaderSize)
        initialised = __atomic_load_n(word32(s->layout.base, kInitialised), __ATOMIC_ACQUIRE) & 0xFFFFu;
      if (initialised == 1) break;
      sleepMs(100);
    }
    // Header first, then status, then alive. Returning here needs no undoing, because the attach
    // count has not been raised yet.
    uint32_t bad = initialised != 1 ? kShmNotInitialised : checkHeader(s->layout.base, s->layout.size, &s->layout);
    if (bad == kShmOk && GetLE32(s->layout.base + kStatus) != 0) bad = kShmBadStatusField;
    if (bad == kShmOk && s->alive() != 1) bad = kShmNotConnected;
    if (bad != kShmOk) return bad;
  }
  // From here on a failure has to lower the count again, as the error path below does.
  __atomic_add_fetch(word32(s->layout.base, kAttachCount), 1u, __ATOMIC_ACQ_REL);
  s->attached = true;
  const char* names[3] = {"/FreeQ", "/ClientQ", "/ServerQ"};
  const uint32_t controls[3] = {kFreeQueue, kClientQueue, kServerQueue};
  uint32_t status = kShmOk;
  for (int i = 0; i < 3 && status == kShmOk; ++i) {
    // The control offset is set before the events are opened, in the same order as the names:
    // free, client, server.
    s->queues[i].control = controls[i];
    if (openEvent(create, b + names[i] + "/spinlock/Event", &s->queues[i].lockEvent) != 0)
      status = create ? kShmLockEventFailed - 1 : kShmLockEventFailed;
    else if (openEvent(create, b + names[i] + "/Event", &s->queues[i].dataEvent) != 0)
      status = create ? kShmDataEventFailed - 1 : kShmDataEventFailed;
  }
  if (status == kShmOk && !create && QX_FAILED(QXNamedMutexOpen((b + "/Mutex").c_str(), s->mutex.put())))
    status = kShmLockEventFailed;
  if (status != kShmOk) {
    __atomic_sub_fetch(word32(s->layout.base, kAttachCount), 1u, __ATOMIC_ACQ_REL);
    if (create && s->mutex) QXNamedMutexRelease(s->mutex.get());
    return status;
  }
  // Done only on full success, and the mutex is released last, when the section is ready for
  // clients.
  if (create) {
    s->sendQueue = 1;
    s->recvQueue = 2;
    QXNamedMutexRelease(s->mutex.get());
  }
  *out = s.release();
  return kShmOk;
}

// Announces the close but frees nothing; the section is deleted by its owner. The alive field is
// written before the events are set, so a woken waiter finds the new value.
void sectionMarkClosed(ShmSection* s) {
  if (s == nullptr || !s->attached) return;
  // An endpoint is shared by its listener and the clients that come and go, so one of them leaving
  // must not mark it closed for the others.
  if (!s->endpoint) __atomic_store_n(word32(s->layout.base, kAlive), 2u, __ATOMIC_RELEASE);
  QXNamedEventSet(s->queues[1].dataEvent.get());
  QXNamedEventSet(s->queues[2].dataEvent.get());
  // The free queue too: a sender waiting for slots sees the close.
  QXNamedEventSet(s->queues[0].dataEvent.get());
  __atomic_sub_fetch(word32(s->layout.base, kAttachCount), 1u, __ATOMIC_ACQ_REL);
  s->attached = false;
}

// Moves all slots of a queue to the free queue and repeats until it finds the queue empty. The
// first lock is dropped before the second is taken. Gives up quietly on any error.
void queueDrain(const Layout& l, const Queue& q, const Queue& freeQ) {
  for (;;) {
    QueueState st{};
    if (!queueLock(l, q)) return;
    uint32_t rc = readQueue(l, q, &st);
    int32_t first = -1;
    const uint32_t n = st.count;
    if (rc == kShmOk && n > 0) rc = queueTakeLocked(l, q, n, &first);
    queueUnlock(l, q);
    if (rc != kShmOk || first < 0) return;
    if (queuePut(l, freeQ, static_cast<uint32_t>(first), n) != kShmOk) return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Manager and connections

struct ShmManager {
  // Guards starting, stopping and the reference count. stopLock may be taken while this one is
  // held, as in ShmMgrStart and ShmMgrRelease.
  qxcore::Mutex lock;
  // 0 not started, 1 running, 2 stopped, 3 failed; changed under `lock`,
  // read without it.
  std::atomic<uint32_t> state{0};
  uint32_t refs GUARDED_BY(lock) = 0;
  std::thread watchdog GUARDED_BY(lock);
  // Set by the caller while the watchdog reads them.
  std::atomic<uint32_t> options[9] = {};
  qxcore::Mutex tableLock;
  // Maps each connection to its peer's pid. An entry owns one reference to its connection, so a
  // connection found here cannot have been deleted.
  std::map<ShmConnection*, uint32_t> watched GUARDED_BY(tableLock);
  qxcore::Mutex stopLock;
  std::condition_variable stopSignal;
  bool stopping GUARDED_BY(stopLock) = false;
};

// Counted by references: the creator gets the first, and registerPeer adds one for the watchdog's
// table. The last ShmConnRelease closes and deletes the section along with the object.
struct ShmConnection {
  uint32_t signature = 0x1C001C00u;
  std::atomic<uint32_t> refs{1};
  std::atomic<uint32_t> state{0};  // 0 new, 1 connected, 2 closed, 3 broken
  std::atomic<uint32_t> useCount{0};
  ShmManager* manager = nullptr;
  // Keeps a send off `section` while a connect or close changes it; the
  // receiving side reads it without, as the connection's one reader.
  qxcore::Mutex lock;
  // Owned by the connection, except during ShmConnConnect, when it points for a while at the
  // endpoint's section owned there.
  ShmSection* section = nullptr;
  // Bytes already read from the head slot of the receive queue. It is kept in this process only,
  // so it must be reset whenever `section` changes.
  uint32_t readOffset = 0;
  uint16_t listening = 0;
  uint32_t connectionId = 0;
  // The number to listen on or connect to; ShmConnClose sets it to 0.
  uint32_t sectionNumber = 0;
  uint32_t peerPid = 0;
  // Whether the watchdog's table holds a reference.
  bool registered GUARDED_BY(manager->tableLock) = false;
};

namespace {

// Never destroyed: its watchdog may still run while statics go at exit.
ShmManager& processManager() {
  static ShmManager* m = new ShmManager;
  return *m;
}
std::atomic<uint64_t> g_connectionCounter{0};

// A chunk gets all of its slots in one go, so it must need fewer than the section has. Half also
// lets one chunk be filled while another is being read.
constexpr uint32_t kChunkLimit = kSlotCount * kSlotSize / 2;
constexpr uint32_t kSendStallMs = 10000;

// An option of 0 means not set and gives 10 seconds. It is read afresh for each wait, so a change
// takes effect from the next round.
uint32_t watchdogInterval(const ShmManager* m) {
  const uint32_t v = m->options[kShmOptWatchdogMs];
  return v == 0 ? 10000u : v;
}

void registerPeer(ShmConnection* c, uint32_t pid) {
  c->peerPid = pid;
  // The reference is added before the entry appears in the table, because the watchdog may act on
  // the entry as soon as the lock is free.
  ShmConnAddRef(c);
  qxcore::MutexLock hold(&c->manager->tableLock);
  c->manager->watched[c] = pid;
  c->registered = true;
}

// Takes the table's reference away when it still held one.
bool unregisterPeer(ShmConnection* c) {
  // True only once for each registration. When the watchdog and a user close the same connection
  // together, just one of them releases the table's reference.
  qxcore::MutexLock hold(&c->manager->tableLock);
  if (!c->registered) return false;
  c->registered = false;
  c->manager->watched.erase(c);
  return true;
}

void watchdogLoop(ShmManager* m) {
  for (;;) {
    {
      qxcore::MutexLock hold(&m->stopLock);
      // True means a stop was asked for. False means the interval ran out, and a round of checks
      // follows.
      if (m->stopLock.WaitFor(m->stopSignal, std::chrono::milliseconds(watchdogInterval(m)), [m] {
            m->stopLock.AssertHeld();
            return m->stopping;
          }))
        return;
    }
    // The dead are gathered under tableLock but closed after it is released, since ShmConnClose
    // takes the same lock through unregisterPeer.
    std::vector<ShmConnection*> dead;
    {
      qxcore::MutexLock hold(&m->tableLock);
      for (auto& [c, pid] : m->watched)
        if (!peerProcessAlive(pid)) {
          // Keeps the connection in being between the two loops, when a user's close could drop
          // both the table's reference and its own.
          ShmConnAddRef(c);
          dead.push_back(c);
        }
    }
    for (ShmConnection* c : dead) {
      // Reason 2 leaves the user's reference alone; the user still holds the pointer and finds the
      // connection closed at its next call.
      ShmConnClose(c, 2);
      ShmConnRelease(c);
    }
  }
}

bool connected(ShmConnection* c) { return c->state.load() == 1 && c->section != nullptr; }

// Whether the other side is still there: the section not marked closed
// and its process alive.
bool peerAlive(ShmConnection* c) {
  ShmSection* s = c->section;
  if (s == nullptr || s->alive() != 1) return false;
  // Without a known pid, an opener asks about the section's creator. A creator without one, such
  // as a listener, has no single peer and counts as still connected.
  if (c->peerPid != 0) return peerProcessAlive(c->peerPid);
  // The endpoint's peer is its creator.
  if (!s->created) return QXSharedMemCreatorAlive(s->handle.get()) == 0;
  return true;
}

// Only a connected state (1) turns into broken (3); a connection already closed keeps its 2.
void breakConnection(ShmConnection* c) {
  uint32_t expected = 1;
  c->state.compare_exchange_strong(expected, 3);
}

// Sends one chunk (at most half of the slots).
uint32_t sendChunk(ShmConnection* c, const uint8_t* bytes, uint32_t count) {
  // Rounds up, so one byte more than two full slots takes three.
  const uint32_t n = (count + kSlotSize - 1) / kSlotSize;
  uint32_t lastProgress = tickMs();
  for (;;) {
    ShmSection* s = nullptr;
    uint32_t rc = kShmOk;
    {
      // Held from reading `section` until the chunk is queued, so a close or connect cannot change
      // the section halfway. It is dropped before the wait below, or a close could not get in
      // while the sender waits.
      qxcore::MutexLock hold(&c->lock);
      if (!connected(c) || c->section->alive() != 1) return kShmNotConnected;
      s = c->section;
      int32_t first = -1;
      rc = queueTake(s->layout, s->freeQ(), n, &first);
      if (rc == kShmOk && first >= 0) {
        // After the take, the slots are on no queue. A failure from here on therefore breaks the
        // connection instead of trying again.
        rc = fillChain(s->layout, static_cast<uint32_t>(first), bytes, count, n);
        if (rc == kShmOk) rc = queuePut(s->layout, s->send(), static_cast<uint32_t>(first), n);
        if (rc == kShmOk && QX_FAILED(QXNamedEventSet(s->send().dataEvent.get()))) rc = kShmSignalFailed;
        if (rc != kShmOk) breakConnection(c);
        return rc;
      }
      if (rc != kShmOk) {
        breakConnection(c);
        return rc;
      }
    }
    // No free slots: wait for the receiver to give some back.
    const uint32_t waited = tickMs() - lastProgress;
    // The clock starts with the chunk, so a receiver that frees too few slots for 10 seconds ends
    // the send. The connection itself is not marked broken by this.
    if (waited >= kSendStallMs) return kShmNoFreeSlots;
    if (!peerAlive(c)) {
      breakConnection(c);
      return kShmNotConnected;
    }
    // Short slices of at most 200 ms, so the death of a peer that could set no event is still
    // noticed soon.
    const uint32_t slice = std::min<uint32_t>(kSendStallMs - waited, 200);
    const QXRESULT w = QXNamedEventWait(s->freeQ().dataEvent.get(), slice);
    if (QX_FAILED(w) && w != QX_E_TIMEOUT) return kShmNotConnected;
  }
}

// Waits until the receive queue holds at least `want` bytes (or any when
// `want` is 0 and something came); gives what is there.
uint32_t waitForBytes(ShmConnection* c, uint64_t want, int32_t timeoutMs, uint64_t* have) {
  const uint32_t start = tickMs();
  // Also the longest time a dead peer goes unnoticed here: one second, or less with a shorter
  // watchdog interval.
  const uint32_t sliceLimit = std::min<uint32_t>(watchdogInterval(c->manager), 1000u);
  for (;;) {
    ShmSection* s = c->section;
    // Looked at again in every round, since a close in another thread changes the state and then
    // sets the event.
    if (!connected(c)) {
      breakConnection(c);
      return kShmNotConnected;
    }
    if (!queueLock(s->layout, s->recv())) {
      breakConnection(c);
      return kShmNotConnected;
    }
    const uint32_t rc = queueBytesLocked(s->layout, s->recv(), c->readOffset, have);
    queueUnlock(s->layout, s->recv());
    if (rc != kShmOk) {
      breakConnection(c);
      return rc;
    }
    // Bytes already queued are reported before the peer's life is asked about, so ShmConnRecvSome
    // can still hand out what a departed peer left behind.
    if (*have >= std::max<uint64_t>(want, 1)) return kShmOk;
    if (!peerAlive(c)) {
      breakConnection(c);
      return kShmNotConnected;
    }
    uint32_t slice = sliceLimit;
    // A negative time-out waits without limit, but still in slices with the checks above.
    if (timeoutMs >= 0) {
      const uint32_t spent = tickMs() - start;
      // The connection is left as it is on a time-out; the caller decides. ShmConnRecvTimed breaks
      // it, ShmConnRecvSome does not.
      if (spent >= static_cast<uint32_t>(timeoutMs)) return kShmRecvTimeout;
      slice = std::min(slice, static_cast<uint32_t>(timeoutMs) - spent);
    }
    const QXRESULT w = QXNamedEventWait(s->recv().dataEvent.get(), slice);
    if (QX_FAILED(w) && w != QX_E_TIMEOUT) {
      breakConnection(c);
      return kShmNotConnected;
    }
  }
}

// Copies `count` bytes that are there and gives used-up slots back.
uint32_t takeBytes(ShmConnection* c, uint8_t* area, uint32_t count) {
  // Copying and removing happen under one hold of the lock, so the slots counted by the copy are
  // the ones removed. They go to the free queue after that lock is dropped.
  ShmSection* s = c->section;
  uint32_t consumed = 0;
  if (!queueLock(s->layout, s->recv())) return kShmNotConnected;
  uint32_t rc = queueCopyLocked(s->layout, s->recv(), &c->readOffset, area, count, &consumed);
  int32_t first = -1;
  if (rc == kShmOk && consumed > 0) rc = queueTakeLocked(s->layout, s->recv(), consumed, &first);
  queueUnlock(s->layout, s->recv());
  if (rc == kShmOk && consumed > 0) {
    if (first < 0) return kShmMalformed;
    rc = queuePut(s->layout, s->freeQ(), static_cast<uint32_t>(first), consumed);
    // Wakes a sender waiting in sendChunk. A slot read only in part stays on the receive queue and
    // gives no signal.
    if (rc == kShmOk) QXNamedEventSet(s->freeQ().dataEvent.get());
  }
  return rc;
}

}  // namespace

// The first call starts the watchdog and later ones only add a reference. A stopped manager (2)
// can be started again; a failed one (3) stays failed.
uint32_t ShmMgrStart(ShmManager* m) {
  if (m == nullptr) return kShmBadArgument;
  qxcore::MutexLock hold(&m->lock);
  if (m->state == 1) {
    ++m->refs;
    return kShmOk;
  }
  if (m->state == 3) return kShmManagerFailed;
  if (m->options[kShmOptDefaultSection] == 0) m->options[kShmOptDefaultSection] = kShmDefaultSection;
  m->state = 1;
  ++m->refs;
  {
    // Must be cleared before the thread starts: after an earlier ShmMgrRelease it is still true,
    // and the new watchdog would leave at once.
    qxcore::MutexLock stop(&m->stopLock);
    m->stopping = false;
  }
  // std::thread throws when no thread can be made; the exception becomes a status here and does
  // not reach the caller.
  try {
    m->watchdog = std::thread(watchdogLoop, m);
  } catch (...) {
    m->state = 3;
    return kShmManagerFailed;
  }
  return kShmOk;
}

uint32_t ShmMgrRelease(ShmManager* m) {
  if (m == nullptr) return kShmOk;
  // The thread is moved out so that it can be joined without holding `lock`.
  std::thread watchdog;
  {
    qxcore::MutexLock hold(&m->lock);
    if (m->state != 1) return kShmOk;
    if (--m->refs != 0) return kShmOk;
    m->state = 2;
    {
      // Set under stopLock, so the change cannot fall between the watchdog's check of the flag and
      // its going to sleep, where the signal would be lost.
      qxcore::MutexLock stop(&m->stopLock);
      m->stopping = true;
    }
    m->stopSignal.notify_all();
    watchdog = std::move(m->watchdog);
  }
  // Joined before the table is emptied, so no round of checks runs over the connections being let
  // go.
  if (watchdog.joinable()) watchdog.join();
  std::map<ShmConnection*, uint32_t> left;
  {
    // Unmarked under the lock: a close meanwhile must not release the
    // table's reference a second time.
    qxcore::MutexLock hold(&m->tableLock);
    left.swap(m->watched);
    for (auto& [c, pid] : left) {
      c->manager->tableLock.AssertHeld();  // the table holds this manager's connections only
      c->registered = false;
    }
  }
  // Gives up the table's references only. Connections that users still hold stay open, but are no
  // longer watched.
  for (auto& [c, pid] : left) ShmConnRelease(c);
  return kShmOk;
}

uint32_t ShmMgrState(const ShmManager* m) { return m != nullptr ? m->state.load() : 0u; }

// Accepts version 1 only and ignores its first argument. Each success adds a reference to the one
// manager of the process and needs a matching ShmMgrRelease.
uint32_t ShmGetManager(void*, uint32_t version, ShmManager** out) {
  if (out == nullptr) return kShmBadArgument;
  *out = nullptr;
  if (version != 1) return kShmBadVersion;
  ShmManager* m = &processManager();
  const uint32_t rc = ShmMgrStart(m);
  if (rc == kShmOk) *out = m;
  return rc;
}

// Index 0 to 8, size 2 or 4. With size 2 only the low half is given: 70000 comes out as 4464.
uint32_t ShmMgrGetOption(ShmManager* m, uint32_t index, void* area, uint32_t size) {
  if (m == nullptr || area == nullptr || index > 8 || (size != 2 && size != 4)) return kShmBadArgument;
  if (size == 2) {
    const uint16_t v = static_cast<uint16_t>(m->options[index]);
    std::memcpy(area, &v, 2);
  } else {
    const uint32_t v = m->options[index];
    std::memcpy(area, &v, 4);
  }
  return kShmOk;
}

uint32_t ShmMgrSetOption(ShmManager* m, uint32_t index, uint32_t value) {
  if (m == nullptr || index > 8) return kShmBadArgument;
  m->options[index] = value;
  return kShmOk;
}

// Null or empty text selects the default section from the options. Other text is read as a decimal
// number up to the first other character, so "12ab" gives 12. Free the result with
// ShmMgrFreeAddress.
ShmAddress* ShmMgrMakeAddress(ShmManager* m, const char* numberText) {
  ShmAddress* a = static_cast<ShmAddress*>(std::calloc(1, sizeof(ShmAddress)));
  if (a == nullptr) return nullptr;
  a->family = 2;
  a->kind = 1;
  const uint32_t given = m != nullptr ? m->options[kShmOptDefaultSection].load() : 0u;
  const uint32_t fallback = given != 0 ? given : kShmDefaultSection;
  a->number = numberText != nullptr && *numberText != 0 ? static_cast<uint32_t>(std::strtoul(numberText, nullptr, 10))
                                                        : fallback;
  return a;
}

void ShmMgrFreeAddress(ShmManager*, ShmAddress* address) { std::free(address); }

// Makes only the object, in state new; a section comes with ShmConnListen or ShmConnConnect.
// `status` may be null.
ShmConnection* ShmMgrCreateConnection(ShmManager* m, uint32_t kind, const ShmAddress* address, uint32_t* status) {
  uint32_t dummy = 0;
  uint32_t& st = status != nullptr ? *status : dummy;
  if (m == nullptr || m->state != 1) {
    st = kShmNotRunning;
    return nullptr;
  }
  if (kind != 1) {
    st = kShmBadKind;
    return nullptr;
  }
  ShmConnection* c = new (std::nothrow) ShmConnection;
  if (c == nullptr) {
    st = kShmNoConnectionObject;
    return nullptr;
  }
  c->manager = m;
  c->sectionNumber = address != nullptr ? address->number : m->options[kShmOptDefaultSection].load();
  st = kShmOk;
  return c;
}

// Succeeds as soon as one connection has something to report. ShmConnHasData also says so for a
// lost connection, so the caller goes on to read and learns of the loss. A time of zero just looks
// once.
uint32_t ShmMgrWait(ShmManager*, ShmConnection* const* set, int32_t count, uint32_t seconds, uint32_t microseconds) {
  if (set == nullptr && count > 0) return kShmFailure;
  for (int32_t i = 0; i < count; ++i)
    if (set[i] != nullptr && ShmConnHasData(set[i]) != 0) return kShmOk;
  if (seconds == 0 && microseconds == 0) return kShmNoData;
  if (count < 1) return kShmFailure;
  const uint32_t total = seconds * 1000u;
  const uint32_t start = tickMs();
  for (;;) {
    const uint32_t spent = tickMs() - start;
    if (spent >= total) return kShmNoData;
    // One connection can be waited for on its own event. Several have no common event and are
    // looked at every 10 ms.
    const uint32_t slice = count == 1 ? std::min<uint32_t>(total - spent, 1000u) : 10u;
    ShmConnection* first = set[0];
    if (count == 1 && first != nullptr && first->section != nullptr) {
      const QXRESULT w = QXNamedEventWait(first->section->recv().dataEvent.get(), slice);
      if (QX_FAILED(w) && w != QX_E_TIMEOUT) return kShmFailure;
    } else {
      sleepMs(slice);
    }
    for (int32_t i = 0; i < count; ++i)
      if (set[i] != nullptr && ShmConnHasData(set[i]) != 0) return kShmOk;
  }
}

void ShmConnAddRef(ShmConnection* c) {
  if (c != nullptr) c->refs.fetch_add(1);
}

void ShmConnRelease(ShmConnection* c) {
  if (c == nullptr) return;
  // fetch_sub gives the value before the subtraction, so 1 means this was the last reference.
  if (c->refs.fetch_sub(1) != 1) return;
  c->signature = 0xADDEADDEu;
  if (c->section != nullptr) {
    // Told to the other side before the mapping goes, since the alive field and the events belong
    // to the section.
    sectionMarkClosed(c->section);
    delete c->section;
  }
  delete c;
}

uint32_t ShmConnListen(ShmConnection* c) {
  if (c == nullptr) return kShmBadArgument;
  ShmSection* s = nullptr;
  // The endpoint is created exclusively under a name without a pid: clients find it by number
  // alone, and a second listener on the same number fails.
  const uint32_t rc = sectionOpen(true, c->sectionNumber, 0, true, &s);
  if (rc != kShmOk) return rc;
  qxcore::MutexLock hold(&c->lock);
  c->section = s;
  c->listening = 1;
  c->state = 1;
  return kShmOk;
}

// Layout of a control message by offset: 0 magic, 4 kind, 8 status, 12 connection id, 16 slot
// count, 20 slot size, 24 sender's pid. The message must be at least 28 bytes long.
uint32_t ShmImageCheckControl(const void* message, uint32_t expectedKind) {
  const uint8_t* m = static_cast<const uint8_t*>(message);
  if (GetLE32(m) != kControlMagic) return kShmFailure;
  if (GetLE32(m + 4) != expectedKind) return kShmFailure;
  if (expectedKind == kKindConnect && (GetLE32(m + 16) != kSlotCount || GetLE32(m + 20) != kSlotSize))
    return kShmFailure;
  // A reply that reports success must carry a pid, because the client builds the name of the new
  // section from it.
  if (expectedKind == kKindReply && GetLE32(m + 8) == 0 && GetLE32(m + 24) == 0) return kShmFailure;
  return kShmOk;
}

uint32_t ShmConnAccept(ShmConnection* listener, ShmConnection** out, int32_t timeoutMs) {
  if (listener == nullptr || out == nullptr || listener->listening == 0) return kShmBadArgument;
  *out = nullptr;
  uint8_t m[kControlSize];
  uint32_t got = 0;
  for (;;) {
    const uint32_t rc = ShmConnRecvTimed(listener, m, kControlSize, &got, timeoutMs);
    if (rc != kShmOk) {
      // A time-out of the wait leaves the listener as it was.
      if (rc == kShmRecvTimeout) listener->state = 1;
      return rc;
    }
    // A message without the magic is answered with kShmFailure, and the listener goes on waiting
    // with the full time-out again.
    if (GetLE32(m) == kControlMagic) break;
    PutLE32(m + 8, kShmFailure);
    if (const uint32_t s = ShmConnSend(listener, m, kControlSize); s != kShmOk) return s;
  }
  const uint32_t kind = GetLE32(m + 4);
  if (kind == kKindEnd) return kShmNotConnected;
  uint32_t status = kShmOk;
  ShmConnection* c = nullptr;
  if (kind != kKindConnect || ShmImageCheckControl(m, kKindConnect) != kShmOk) {
    status = kShmFailure;
  } else {
    const uint32_t id = static_cast<uint32_t>(g_connectionCounter.fetch_add(1) + 1);
    ShmAddress a{2, 1, id};
    c = ShmMgrCreateConnection(listener->manager, 1, &a, &status);
    if (c != nullptr) {
      ShmSection* s = nullptr;
      // The section is made before the reply goes out, because the client opens it as soon as it
      // has read the reply.
      status = sectionOpen(true, id, QXProcessGetID(), false, &s);
      if (status == kShmOk) {
        c->section = s;
        c->connectionId = id;
        c->state = 1;
        registerPeer(c, GetLE32(m + 24));
      } else {
        ShmConnRelease(c);
        c = nullptr;
      }
    }
    PutLE32(m + 12, c != nullptr ? c->connectionId : 0);
  }
  PutLE32(m + 4, kKindReply);
  PutLE32(m + 8, status);
  PutLE32(m + 24, QXProcessGetID());
  // Sent on failure too, so that the client gets the status and need not wait for its time-out.
  const uint32_t sent = ShmConnSend(listener, m, kControlSize);
  // The client was not told of the connection, so nobody will use it. Reason 1 also drops the
  // reference that the caller would have received.
  if (status == kShmOk && sent != kShmOk) {
    ShmConnClose(c, 1);
    return sent;
  }
  *out = c;
  return status;
}

uint32_t ShmConnConnect(ShmConnection* c, uint32_t timeoutMs) {
  if (c == nullptr) return kShmBadArgument;
  const uint32_t start = tickMs();
  ShmSection* opened = nullptr;
  uint32_t rc = sectionOpen(false, c->sectionNumber, 0, true, &opened);
  if (rc != kShmOk) return rc == kShmFailure ? kShmNoEndpoint : rc;
  // The connection uses the endpoint's section for the request only.
  const std::unique_ptr<ShmSection> endpoint(opened);
  // Lets one client at a time use the endpoint; two requests at once would mix their messages and
  // replies on the same queues.
  const QXRESULT w = QXNamedMutexWait(endpoint->mutex.get(), timeoutMs);
  if (QX_FAILED(w)) {
    sectionMarkClosed(endpoint.get());
    return kShmEndpointMutexFailed;
  }
  {
    qxcore::MutexLock hold(&c->lock);
    // Points the connection at the endpoint so that ShmConnSend and ShmConnRecvTimed carry the
    // request and the reply.
    c->section = endpoint.get();
    c->readOffset = 0;
    c->state = 1;
  }
  // Clears what an earlier client may have left; otherwise its old reply could be taken for the
  // answer to this request.
  queueDrain(endpoint->layout, endpoint->queues[1], endpoint->freeQ());
  queueDrain(endpoint->layout, endpoint->queues[2], endpoint->freeQ());
  uint8_t m[kControlSize] = {};
  PutLE32(m, kControlMagic);
  PutLE32(m + 4, kKindConnect);
  PutLE32(m + 16, kSlotCount);
  PutLE32(m + 20, kSlotSize);
  PutLE32(m + 24, QXProcessGetID());
  rc = ShmConnSend(c, m, kControlSize);
  uint32_t got = 0;
  if (rc == kShmOk) {
    const uint32_t spent = tickMs() - start;
    // At least 1 ms, and at most 20 seconds in the call below: with 30000 allowed and 2000 spent,
    // 28000 is left and 20000 is used.
    const uint32_t left = spent < timeoutMs ? timeoutMs - spent : 1;
    rc = ShmConnRecvTimed(c, m, kControlSize, &got, static_cast<int32_t>(std::min<uint32_t>(left, 20000u)));
    if (rc != kShmOk) rc = kShmNoEndpoint;
  }
  // A refusal comes back with the listener's own status; only a reply that claims success is
  // checked further.
  if (rc == kShmOk && GetLE32(m + 8) != 0) rc = GetLE32(m + 8);
  else if (rc == kShmOk && ShmImageCheckControl(m, kKindReply) != kShmOk) rc = kShmFailure;
  ShmSection* own = nullptr;
  if (rc == kShmOk) {
    rc = sectionOpen(false, GetLE32(m + 12), GetLE32(m + 24), false, &own);
  }
  {
    // `section` must leave the endpoint before the function ends, because the endpoint's section
    // is deleted on return.
    qxcore::MutexLock hold(&c->lock);
    c->section = own;
    c->readOffset = 0;
    c->state = own != nullptr ? 1 : 3;
  }
  if (own != nullptr) {
    c->connectionId = GetLE32(m + 12);
    registerPeer(c, GetLE32(m + 24));
  }
  QXNamedMutexRelease(endpoint->mutex.get());
  return rc;
}

// With reason 1 the caller's reference goes as well, and the pointer must not be used afterwards.
// The section is only marked closed; it stays mapped until the last reference is released.
uint32_t ShmConnClose(ShmConnection* c, uint32_t reason) {
  if (c == nullptr) return kShmBadArgument;
  {
    qxcore::MutexLock hold(&c->lock);
    c->state = 2;
    c->sectionNumber = 0;
  }
  // The caller needs a reference of its own, since `c` is still used after the table's has gone.
  if (unregisterPeer(c)) ShmConnRelease(c);
  sectionMarkClosed(c->section);
  if (reason == 1) ShmConnRelease(c);
  return kShmOk;
}

// Splits the data into chunks that sendChunk can place. After a failure, earlier chunks may
// already have been delivered, and the count is not told. A count of 0 succeeds without looking at
// the connection.
uint32_t ShmConnSend(ShmConnection* c, const void* bytes, uint32_t count) {
  if (c == nullptr || (bytes == nullptr && count > 0)) return kShmBadArgument;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t done = 0;
  while (done < count) {
    const uint32_t piece = std::min(kChunkLimit, count - done);
    const uint32_t rc = sendChunk(c, p + done, piece);
    if (rc != kShmOk) return rc;
    done += piece;
  }
  return kShmOk;
}

// Delivers all `count` bytes or fails. The time limit applies to each chunk, not to the whole
// call, because waitForBytes starts its own clock.
uint32_t ShmConnRecvTimed(ShmConnection* c, void* area, uint32_t count, uint32_t* received, int32_t timeoutMs) {
  if (received != nullptr) *received = 0;
  if (c == nullptr || (area == nullptr && count > 0)) return kShmBadArgument;
  if (count == 0) return kShmOk;
  if (!connected(c) || c->section->alive() != 1) {
    breakConnection(c);
    return kShmNotConnected;
  }
  uint8_t* p = static_cast<uint8_t*>(area);
  uint32_t done = 0;
  while (done < count) {
    const uint32_t piece = std::min(kChunkLimit, count - done);
    uint64_t have = 0;
    uint32_t rc = waitForBytes(c, piece, timeoutMs, &have);
    // A reader that gives up may have taken part of a message, so the connection cannot go on;
    // ShmConnAccept undoes this for its listener.
    if (rc == kShmRecvTimeout) breakConnection(c);
    if (rc == kShmOk) rc = takeBytes(c, p + done, piece);
    if (rc != kShmOk) {
      breakConnection(c);
      return rc;
    }
    done += piece;
    // Updated chunk by chunk, so after a failure it tells how much has arrived.
    if (received != nullptr) *received = done;
  }
  return kShmOk;
}

uint32_t ShmConnRecv(ShmConnection* c, void* area, uint32_t count, uint32_t* received) {
  return ShmConnRecvTimed(c, area, count, received, -1);
}

// Returns whatever is there, up to `count` and one chunk, once at least one byte has come. A
// time-out leaves the connection usable.
uint32_t ShmConnRecvSome(ShmConnection* c, void* area, uint32_t count, uint32_t* received, int32_t timeoutMs) {
  if (received != nullptr) *received = 0;
  if (c == nullptr || area == nullptr || count == 0) return kShmBadArgument;
  uint64_t have = 0;
  uint32_t rc = waitForBytes(c, 1, timeoutMs, &have);
  if (rc == kShmRecvTimeout) return rc;
  const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>({have, count, kChunkLimit}));
  if (rc == kShmOk) rc = takeBytes(c, static_cast<uint8_t*>(area), piece);
  if (rc != kShmOk) {
    breakConnection(c);
    return rc;
  }
  if (received != nullptr) *received = piece;
  return kShmOk;
}

uint32_t ShmConnStatus(ShmConnection* c) {
  return c != nullptr && connected(c) && peerAlive(c) ? 1u : 2u;
}

// Also 1 for a lost connection or a malformed queue, so that the caller tries to read and gets the
// error. The count is read without the queue's lock and is a momentary view.
uint32_t ShmConnHasData(ShmConnection* c) {
  if (c == nullptr || !connected(c) || !peerAlive(c)) return 1;
  ShmSection* s = c->section;
  QueueState st{};
  return readQueue(s->layout, s->recv(), &st) != kShmOk || st.count > 0 ? 1u : 0u;
}

uint32_t ShmConnId(const ShmConnection* c) { return c != nullptr ? c->connectionId : 0; }
uint32_t ShmConnPeerPid(const ShmConnection* c) { return c != nullptr ? c->peerPid : 0; }
uint32_t ShmConnSectionNumber(const ShmConnection* c) { return c != nullptr ? c->sectionNumber : 0; }

// The address belongs to the connection and is valid only while its section stays mapped.
uint8_t* ShmConnSectionView(const ShmConnection* c, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (c == nullptr || c->section == nullptr) return nullptr;
  if (size != nullptr) *size = c->section->layout.size;
  return c->section->layout.base;
}

// `counts` must have room for three values: free, client, server. They are read without locks, so
// they need not add up while slots are moving.
void ShmConnQueueCounts(const ShmConnection* c, uint32_t counts[3]) {
  counts[0] = counts[1] = counts[2] = 0;
  if (c == nullptr || c->section == nullptr) return;
  for (int i = 0; i < 3; ++i) counts[i] = GetLE16(c->section->layout.base + c->section->queues[i].control + kQCount);
}

uint32_t ShmConnReadOffset(const ShmConnection* c) { return c != nullptr ? c->readOffset : 0; }

// Gives 0 for the same endpoint and 1 for another, going by the number alone; a closed connection
// has number 0.
uint32_t ShmConnIsOtherEndpoint(const ShmConnection* c, const ShmAddress* a) {
  if (c == nullptr || a == nullptr || a->family != 2 || a->kind != 1) return kShmBadArgument;
  return c->sectionNumber == a->number ? 0u : 1u;
}

// ---------------------------------------------------------------------------
// Section images: the same queue code over plain bytes.

namespace {
bool imageLayout(void* base, uint32_t size, Layout* l) {
  return base != nullptr && checkHeader(static_cast<uint8_t*>(base), size, l) == kShmOk;
}
}  // namespace

// The buffer must hold a whole section. It comes out initialised and alive, with all slots free.
uint32_t ShmImageInit(void* base, uint32_t size) {
  if (base == nullptr || size < sectionSize(kSlotCount, kSlotSize)) return kShmBadArgument;
  Layout l;
  l.base = static_cast<uint8_t*>(base);
  l.size = size;
  initSection(l, true);
  return kShmOk;
}

// Reads from the queue that ShmImageSend fills, so an image passes bytes back to its own user.
// Gives at most one chunk; an empty queue is success with 0 received.
uint32_t ShmImageRecv(void* base, uint32_t size, uint32_t* readOffset, void* area, uint32_t count,
                      uint32_t* received) {
  *received = 0;
  Layout l;
  if (!imageLayout(base, size, &l)) return kShmMalformed;
  // The queues have no events, so queueLock fails at once if an image's lock is already held.
  Queue recvQ, freeQ;
  recvQ.control = kClientQueue;
  freeQ.control = kFreeQueue;
  if (!queueLock(l, recvQ)) return kShmNotConnected;
  uint64_t have = 0;
  uint32_t rc = queueBytesLocked(l, recvQ, *readOffset, &have);
  const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>({have, count, kChunkLimit}));
  uint32_t consumed = 0;
  int32_t first = -1;
  if (rc == kShmOk && piece > 0)
    rc = queueCopyLocked(l, recvQ, readOffset, static_cast<uint8_t*>(area), piece, &consumed);
  if (rc == kShmOk && consumed > 0) rc = queueTakeLocked(l, recvQ, consumed, &first);
  queueUnlock(l, recvQ);
  if (rc == kShmOk && consumed > 0) {
    if (first < 0) return kShmMalformed;
    if (!queueLock(l, freeQ)) return kShmNotConnected;
    rc = queuePutLocked(l, freeQ, static_cast<uint32_t>(first), consumed);
    queueUnlock(l, freeQ);
  }
  if (rc == kShmOk) *received = piece;
  return rc;
}

// Puts at most kChunkLimit bytes on the queue in one call. A count of 0 needs no slots, so nothing
// is taken and the answer is kShmNoFreeSlots.
uint32_t ShmImageSend(void* base, uint32_t size, const void* bytes, uint32_t count) {
  Layout l;
  if (!imageLayout(base, size, &l)) return kShmMalformed;
  Queue sendQ, freeQ;
  sendQ.control = kClientQueue;
  freeQ.control = kFreeQueue;
  const uint32_t n = (std::min(count, kChunkLimit) + kSlotSize - 1) / kSlotSize;
  int32_t first = -1;
  if (!queueLock(l, freeQ)) return kShmNotConnected;
  uint32_t rc = queueTakeLocked(l, freeQ, n, &first);
  queueUnlock(l, freeQ);
  if (rc != kShmOk) return rc;
  if (first < 0) return kShmNoFreeSlots;
  rc = fillChain(l, static_cast<uint32_t>(first), static_cast<const uint8_t*>(bytes), std::min(count, kChunkLimit), n);
  if (rc != kShmOk) return rc;
  if (!queueLock(l, sendQ)) return kShmNotConnected;
  rc = queuePutLocked(l, sendQ, static_cast<uint32_t>(first), n);
  queueUnlock(l, sendQ);
  return rc;
}

// ---------------------------------------------------------------------------
// The driver's manager

namespace {
qxcore::Mutex g_driverLock;
ShmManager* g_driverManager GUARDED_BY(g_driverLock) = nullptr;
}  // namespace

// Returns 1 for success and 0 for failure. However often it is called, the driver holds one
// reference to the manager, which ShmTransportTerm gives back.
int32_t ShmTransportInit() {
  qxcore::MutexLock hold(&g_driverLock);
  if (g_driverManager != nullptr) return 1;
  return ShmGetManager(nullptr, 1, &g_driverManager) == kShmOk ? 1 : 0;
}

void ShmTransportTerm() {
  qxcore::MutexLock hold(&g_driverLock);
  if (g_driverManager != nullptr) ShmMgrRelease(g_driverManager);
  g_driverManager = nullptr;
}

namespace {
// Runs when the library is unloaded or the process ends. If the driver's reference is the last,
// this joins the watchdog, which must not go on running once its code is unmapped.
__attribute__((destructor)) void stopAtUnload() { ShmTransportTerm(); }
}  // namespace

// Null before ShmTransportInit has succeeded and after ShmTransportTerm. It adds no reference.
ShmManager* ShmTransportManager() {
  qxcore::MutexLock hold(&g_driverLock);
  return g_driverManager;
}
