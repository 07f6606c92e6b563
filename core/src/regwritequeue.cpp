// The queue of a store's writers: a ticket lock in a named region.
//
// SQLite's own write lock has no queue (a waiter polls while the holder
// takes the lock again at once), and a robust pthread mutex alone loses its
// wake-up when the holder is killed in the middle of its unlock, leaving
// the waiters asleep until their time-out. Here writers are served in the
// order they came; every queued thread holds the robust mutex of its slot,
// so a waiter that finds the head of the queue dead (killed while waiting or
// writing) moves the queue past it. Waits are bounded and re-checked every
// kPollMs, so a lost wake-up costs that much at most.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "qxnamedobj.h"
#include "qxregstore.h"
#include "qxsys.h"

namespace qx::core {

namespace {

constexpr uint32_t kQueueMagic = 0x51585251u;  // "QXRQ"
constexpr int kSlots = 64;
constexpr uint32_t kPollMs = 50;

struct Slot {
  pthread_mutex_t life;  // held by the slot's thread from queueing to release
  uint64_t ticket;
  uint32_t used;
};

struct QueueRecord {
  uint32_t magic;
  uint32_t wake;  // futex word, advanced at every hand-off
  pthread_mutex_t guard;
  uint64_t next;     // the ticket the next writer draws
  uint64_t serving;  // the ticket that may write
  Slot slots[kSlots];
};

int initRobust(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  int rc = pthread_mutexattr_init(&a);
  if (rc) return rc;
  rc = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  if (!rc) rc = pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  if (!rc) rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

void initQueue(void* region, size_t, void*) {
  auto* q = static_cast<QueueRecord*>(region);
  if (initRobust(&q->guard)) return;
  for (Slot& s : q->slots)
    if (initRobust(&s.life)) return;
  q->magic = kQueueMagic;
}

int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

timespec monotonicIn(uint32_t ms) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += long(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

void futexWait(uint32_t* word, uint32_t seen, uint32_t ms) {
  timespec rel{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  syscall(SYS_futex, word, FUTEX_WAIT, seen, &rel, nullptr, 0);
}

void futexWakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0); }

}  // namespace

CQXRegWriteQueue::~CQXRegWriteQueue() { delete m_region; }

std::unique_ptr<CQXRegWriteQueue> CQXRegWriteQueue::open(const std::string& name) {
  NamedRegion* r = nullptr;
  QXRESULT hr = NamedRegion::open(NamedKind::Mutex, name, sizeof(QueueRecord), kNamedCreateOrOpen,
                                  initQueue, nullptr, &r);
  if (QX_FAILED(hr) || !r) return nullptr;
  if (r->size() < sizeof(QueueRecord) || static_cast<QueueRecord*>(r->address())->magic != kQueueMagic) {
    delete r;
    return nullptr;
  }
  std::unique_ptr<CQXRegWriteQueue> q(new CQXRegWriteQueue);
  q->m_region = r;
  return q;
}

namespace {

QueueRecord* recordOf(NamedRegion* r) { return static_cast<QueueRecord*>(r->address()); }

// The guard, with short waits (a wake-up lost to a killed holder costs one
// of them). A holder that died in the middle of an update leaves at worst a
// drawn ticket not counted: count it.
bool lockGuard(QueueRecord* q, int64_t deadline) {
  for (;;) {
    timespec t = monotonicIn(kPollMs);
    int rc = lockMutexUntil(&q->guard, &t);
    if (rc == 0) return true;
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&q->guard);
      for (const Slot& s : q->slots)
        if (s.used && s.ticket >= q->next) q->next = s.ticket + 1;
      return true;
    }
    if (rc != ETIMEDOUT || nowMs() >= deadline) return false;
  }
}

void unlockGuard(QueueRecord* q) { pthread_mutex_unlock(&q->guard); }

void advance(QueueRecord* q) {
  ++q->serving;
  std::atomic_ref<uint32_t>(q->wake).fetch_add(1);
}

// Moves the queue past a head that is gone: a ticket whose slot was given
// up, or whose thread ended without releasing it. Guard held.
void skipDeadHead(QueueRecord* q) {
  while (q->serving < q->next) {
    Slot* head = nullptr;
    for (Slot& s : q->slots)
      if (s.used && s.ticket == q->serving) head = &s;
    if (head) {
      int rc = pthread_mutex_trylock(&head->life);
      if (rc == EBUSY) return;  // alive
      if (rc == EOWNERDEAD) pthread_mutex_consistent(&head->life);
      head->used = 0;
      if (rc == 0 || rc == EOWNERDEAD) pthread_mutex_unlock(&head->life);
    }
    advance(q);
  }
}

}  // namespace

bool CQXRegWriteQueue::acquire(uint32_t timeoutMs) {
  QueueRecord* q = recordOf(m_region);
  const int64_t deadline = nowMs() + timeoutMs;
  Slot* mine = nullptr;
  while (!mine) {
    if (!lockGuard(q, deadline)) return false;
    for (Slot& s : q->slots) {
      if (s.used) continue;
      int rc = pthread_mutex_trylock(&s.life);
      if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&s.life);
      if (rc != 0) continue;
      s.ticket = q->next;
      s.used = 1;
      ++q->next;
      mine = &s;
      break;
    }
    if (!mine) {
      // More queued threads than slots: wait for one to leave.
      uint32_t seen = std::atomic_ref<uint32_t>(q->wake).load();
      unlockGuard(q);
      if (nowMs() >= deadline) return false;
      futexWait(&q->wake, seen, kPollMs);
    }
  }
  for (;;) {
    skipDeadHead(q);
    if (q->serving == mine->ticket) {
      unlockGuard(q);
      m_slot = mine;
      return true;
    }
    uint32_t seen = std::atomic_ref<uint32_t>(q->wake).load();
    unlockGuard(q);
    int64_t left = deadline - nowMs();
    if (left > 0) futexWait(&q->wake, seen, uint32_t(left < kPollMs ? left : kPollMs));
    int64_t now = nowMs();
    if (!lockGuard(q, now < deadline ? deadline : now + 1000)) {
      mine->used = 0;
      pthread_mutex_unlock(&mine->life);
      return false;
    }
    if (nowMs() >= deadline) {
      // Give the place up; whoever comes to it moves past.
      skipDeadHead(q);
      if (q->serving == mine->ticket) {
        unlockGuard(q);
        m_slot = mine;
        return true;
      }
      mine->used = 0;
      pthread_mutex_unlock(&mine->life);
      unlockGuard(q);
      return false;
    }
  }
}

void CQXRegWriteQueue::release() {
  auto* mine = static_cast<Slot*>(m_slot);
  if (!mine) return;
  m_slot = nullptr;
  QueueRecord* q = recordOf(m_region);
  // The guard cannot be refused for long to a live holder; should it be,
  // the next writer finds this slot free and moves past it.
  bool locked = lockGuard(q, nowMs() + 1000);
  mine->used = 0;
  if (locked && q->serving == mine->ticket) advance(q);
  pthread_mutex_unlock(&mine->life);
  if (locked) unlockGuard(q);
  futexWakeAll(&q->wake);
}

}  // namespace qx::core
