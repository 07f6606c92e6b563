// Semaphore and event records, and the named cross-process semaphores,
// mutexes and events built on the named-object layer.
#include "qxnamedsync.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "qxinternal.h"

namespace qx::core {

QXRESULT resultFromWinError(uint32_t winError) {
  setLastNativeError(winError);
  if (winError == 0) return QX_S_OK;
  return QX_RC(0x80070000u | (winError & 0xFFFFu));
}

QXRESULT resultFromPthread(int err) {
  switch (err) {
    case 0: return QX_S_OK;
    case ETIMEDOUT: return resultFromWinError(QX_ERROR_TIMEOUT);
    case EPERM: return resultFromWinError(QX_ERROR_NOT_OWNER);
    case ENOMEM: return resultFromWinError(QX_ERROR_NOT_ENOUGH_MEMORY);
    case EINVAL: return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
    default: return resultFromErrno(err);
  }
}

int lockRecordMutex(pthread_mutex_t* m) noexcept {
  int rc = pthread_mutex_lock(m);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(m);
  return rc;
}

namespace {

timespec deadlineAfter(uint32_t milliseconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += milliseconds / 1000u;
  t.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Mutex and condition variable of a record: process-shared and robust when
// the record lives in shared memory; the condition variable always measures
// time-outs on the monotonic clock.
int initPair(pthread_mutex_t* m, pthread_cond_t* c, bool processShared, bool recursive) {
  pthread_mutexattr_t ma;
  int rc = pthread_mutexattr_init(&ma);
  if (rc) return rc;
  if (processShared) {
    rc = pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    if (!rc) rc = pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  }
  if (!rc && recursive) rc = pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  if (!rc) rc = pthread_mutex_init(m, &ma);
  pthread_mutexattr_destroy(&ma);
  if (rc || !c) return rc;

  pthread_condattr_t ca;
  rc = pthread_condattr_init(&ca);
  if (rc) {
    pthread_mutex_destroy(m);
    return rc;
  }
  if (processShared) rc = pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  if (!rc) rc = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  if (!rc) rc = pthread_cond_init(c, &ca);
  pthread_condattr_destroy(&ca);
  if (rc) pthread_mutex_destroy(m);
  return rc;
}

// One step of a wait loop: 0 to look at the state again, ETIMEDOUT, or an
// error. A robust mutex regained from a dead owner is simply made whole.
int waitStep(pthread_cond_t* c, pthread_mutex_t* m, bool timed, const timespec& deadline) {
  int rc = timed ? pthread_cond_timedwait(c, m, &deadline) : pthread_cond_wait(c, m);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(m);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Semaphore record

int SemaphoreRecord::init(bool processShared, int32_t initialCount, int32_t maximumCount) noexcept {
  count = initialCount;
  maxCount = maximumCount;
  shared = processShared ? 1 : 0;
  return initPair(&mutex, &cond, processShared, false);
}

void SemaphoreRecord::destroy() noexcept {
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

QXRESULT SemaphoreRecord::wait(uint32_t milliseconds) noexcept {
  int rc = lockRecordMutex(&mutex);
  if (rc) return resultFromPthread(rc);
  const bool timed = milliseconds != kWaitInfinite;
  const timespec deadline = timed ? deadlineAfter(milliseconds) : timespec{};
  while (count <= 0) {
    if (milliseconds == 0) rc = ETIMEDOUT;
    else rc = waitStep(&cond, &mutex, timed, deadline);
    if (rc == ETIMEDOUT && count > 0) rc = 0;  // posted just as time ran out
    if (rc) {
      pthread_mutex_unlock(&mutex);
      return resultFromPthread(rc);
    }
  }
  --count;
  pthread_mutex_unlock(&mutex);
  return QX_S_OK;
}

QXRESULT SemaphoreRecord::post(int32_t n, int32_t* previous) noexcept {
  if (n <= 0) return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  int rc = lockRecordMutex(&mutex);
  if (rc) return resultFromPthread(rc);
  if (count > maxCount - n) {
    pthread_mutex_unlock(&mutex);
    return resultFromWinError(QX_ERROR_TOO_MANY_POSTS);
  }
  if (previous) *previous = count;
  count += n;
  if (shared || n > 1) pthread_cond_broadcast(&cond);
  else pthread_cond_signal(&cond);
  pthread_mutex_unlock(&mutex);
  return QX_S_OK;
}

// ---------------------------------------------------------------------------
// Event record

namespace {

using Word = std::atomic_ref<uint32_t>;

// Sleeps while *word is `seen`, until the monotonic deadline (none: no
// limit): 0 on a wake-up or a changed word, ETIMEDOUT, or EINTR.
int futexWait(uint32_t* word, uint32_t seen, bool shared, const timespec* deadline) noexcept {
  const int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  if (syscall(SYS_futex, word, op, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY) == 0) return 0;
  return errno == EAGAIN ? 0 : errno;
}

void futexWake(uint32_t* word, bool shared, int count) noexcept {
  syscall(SYS_futex, word, FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG), count, nullptr, nullptr, 0);
}

}  // namespace

int EventRecord::init(bool processShared, bool manual, bool initiallySignalled) noexcept {
  Word(signalled).store(initiallySignalled ? 1 : 0);
  Word(sequence).store(0);
  Word(generation).store(0);
  Word(waiters).store(0);
  manualReset = manual ? 1 : 0;
  shared = processShared ? 1 : 0;
  return 0;
}

void EventRecord::destroy() noexcept {}

QXRESULT EventRecord::set() noexcept {
  Word(signalled).store(1);
  Word(sequence).fetch_add(1);
  // A waiter counts itself before it reads the futex word again, so either
  // it is seen here or it sees the new sequence and does not sleep. An
  // auto-reset event lets one through: one wake-up is enough, and one that
  // reaches a thread which then loses the race sleeps again.
  if (Word(waiters).load() != 0) futexWake(&sequence, shared != 0, manualReset ? INT32_MAX : 1);
  return QX_S_OK;
}

QXRESULT EventRecord::reset() noexcept {
  Word(signalled).store(0);
  return QX_S_OK;
}

QXRESULT EventRecord::pulse() noexcept {
  Word(generation).fetch_add(1);
  Word(signalled).store(0);
  Word(sequence).fetch_add(1);
  if (Word(waiters).load() != 0) futexWake(&sequence, shared != 0, INT32_MAX);
  return QX_S_OK;
}

QXRESULT EventRecord::wait(uint32_t milliseconds) noexcept {
  const bool timed = milliseconds != kWaitInfinite;
  const timespec deadline = timed ? deadlineAfter(milliseconds) : timespec{};
  const uint32_t seenPulse = Word(generation).load();
  auto released = [&] {
    if (manualReset) {
      if (Word(signalled).load() != 0) return true;
    } else {
      uint32_t one = 1;
      if (Word(signalled).compare_exchange_strong(one, 0)) return true;
    }
    return Word(generation).load() != seenPulse;
  };
  for (;;) {
    const uint32_t seen = Word(sequence).load();
    if (released()) return QX_S_OK;
    if (milliseconds == 0) return resultFromPthread(ETIMEDOUT);
    Word(waiters).fetch_add(1);
    int rc = 0;
    if (Word(sequence).load() == seen) rc = futexWait(&sequence, seen, shared != 0, timed ? &deadline : nullptr);
    Word(waiters).fetch_sub(1);
    if (rc == ETIMEDOUT) return released() ? QX_S_OK : resultFromPthread(ETIMEDOUT);
    if (rc != 0 && rc != EINTR) return resultFromPthread(rc);
  }
}

// ---------------------------------------------------------------------------
// Named objects

namespace {

// Written last by the creator, so a region that does not carry it was never
// made whole (or is not ours).
constexpr uint32_t kSemaphoreMagic = 0x51585331u;  // "QXS1"
constexpr uint32_t kMutexMagic = 0x51584D31u;      // "QXM1"
constexpr uint32_t kEventMagic = 0x51584532u;      // "QXE2"

struct SharedSemaphore {
  uint32_t magic;
  SemaphoreRecord record;
};

struct SharedEvent {
  uint32_t magic;
  EventRecord record;
};

struct InitContext {
  int32_t a;
  int32_t b;
};

void initSemaphore(void* region, size_t, void* context) {
  auto* s = static_cast<SharedSemaphore*>(region);
  auto* c = static_cast<InitContext*>(context);
  if (s->record.init(true, c->a, c->b) == 0) s->magic = kSemaphoreMagic;
}

void initEvent(void* region, size_t, void* context) {
  auto* s = static_cast<SharedEvent*>(region);
  auto* c = static_cast<InitContext*>(context);
  if (s->record.init(true, c->a != 0, c->b != 0) == 0) s->magic = kEventMagic;
}

// Opens the region and checks that it holds a whole record of its kind.
// The region stays with the caller only on success.
template <class T>
QXRESULT openRecord(NamedKind kind, std::string_view name, NamedOpenMode mode, NamedRegion::InitFn init,
                    InitContext* context, uint32_t magic, NamedRegion** region, T** record) {
  *region = nullptr;
  *record = nullptr;
  NamedRegion* r = nullptr;
  QXRESULT hr = NamedRegion::open(kind, name, mode == kNamedOpenExisting ? 0 : sizeof(T), mode, init,
                                  context, &r);
  if (QX_FAILED(hr)) return hr;
  if (!r || r->size() < sizeof(T) || static_cast<T*>(r->address())->magic != magic) {
    delete r;
    return resultFromWinError(QX_ERROR_INVALID_DATA);
  }
  *region = r;
  *record = static_cast<T*>(r->address());
  return hr;
}

}  // namespace

QXRESULT NamedSemaphore::create(std::string_view name, int32_t initialCount, int32_t maximumCount,
                                std::unique_ptr<NamedSemaphore>& out) {
  out.reset();
  if (maximumCount <= 0 || maximumCount > kSemaphoreMaxCount || initialCount < 0 ||
      initialCount > maximumCount)
    return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  std::unique_ptr<NamedSemaphore> s(new NamedSemaphore);
  InitContext ctx{initialCount, maximumCount};
  SharedSemaphore* rec = nullptr;
  QXRESULT hr = openRecord(NamedKind::Semaphore, name, kNamedCreateOrOpen, initSemaphore, &ctx,
                           kSemaphoreMagic, &s->m_region, &rec);
  if (QX_FAILED(hr)) return hr;
  s->m_record = &rec->record;
  out = std::move(s);
  return hr;
}

QXRESULT NamedSemaphore::open(std::string_view name, std::unique_ptr<NamedSemaphore>& out) {
  out.reset();
  std::unique_ptr<NamedSemaphore> s(new NamedSemaphore);
  SharedSemaphore* rec = nullptr;
  QXRESULT hr = openRecord(NamedKind::Semaphore, name, kNamedOpenExisting, initSemaphore, nullptr,
                           kSemaphoreMagic, &s->m_region, &rec);
  if (QX_FAILED(hr)) return hr;
  s->m_record = &rec->record;
  out = std::move(s);
  return hr;
}

NamedSemaphore::~NamedSemaphore() { delete m_region; }

// -- mutex

// pthread keeps the owner and the depth to itself; the record keeps its
// own copy so that a release by a thread that does not own the mutex is
// refused before it reaches pthread.
struct SharedMutexRecord {
  uint32_t magic;
  pthread_mutex_t mutex;
  int32_t owner;  // kernel thread id (unique on the machine while it lives), 0 when free
  int32_t depth;  // changed only by the owner
};

namespace {
int32_t kernelThreadId() { return static_cast<int32_t>(gettid()); }

// The context, when not null, asks for the creating thread to own it: taken
// here, before any other process can open the region.
void initMutex(void* region, size_t, void* context) {
  auto* s = static_cast<SharedMutexRecord*>(region);
  if (initPair(&s->mutex, nullptr, true, true) != 0) return;
  if (context) {
    if (pthread_mutex_lock(&s->mutex) != 0) return;
    s->owner = kernelThreadId();
    s->depth = 1;
  }
  s->magic = kMutexMagic;
}
}  // namespace

QXRESULT NamedMutex::create(std::string_view name, std::unique_ptr<NamedMutex>& out, bool initialOwner) {
  out.reset();
  std::unique_ptr<NamedMutex> m(new NamedMutex);
  SharedMutexRecord* rec = nullptr;
  InitContext owned{1, 0};
  QXRESULT hr = openRecord(NamedKind::Mutex, name, kNamedCreateOrOpen, initMutex,
                           initialOwner ? &owned : nullptr, kMutexMagic, &m->m_region, &rec);
  if (QX_FAILED(hr)) return hr;
  m->m_record = rec;
  if (initialOwner && hr == QX_S_CREATED) m->m_taken.store(1, std::memory_order_relaxed);
  out = std::move(m);
  return hr;
}

QXRESULT NamedMutex::open(std::string_view name, std::unique_ptr<NamedMutex>& out) {
  out.reset();
  std::unique_ptr<NamedMutex> m(new NamedMutex);
  SharedMutexRecord* rec = nullptr;
  QXRESULT hr = openRecord(NamedKind::Mutex, name, kNamedOpenExisting, initMutex, nullptr, kMutexMagic,
                           &m->m_region, &rec);
  if (QX_FAILED(hr)) return hr;
  m->m_record = rec;
  out = std::move(m);
  return hr;
}

QXRESULT NamedMutex::wait(uint32_t milliseconds) {
  pthread_mutex_t* mutex = &m_record->mutex;
  int rc;
  if (milliseconds == 0) {
    rc = pthread_mutex_trylock(mutex);
  } else if (milliseconds == kWaitInfinite) {
    rc = pthread_mutex_lock(mutex);
  } else {
    const timespec deadline = deadlineAfter(milliseconds);
    rc = lockMutexUntil(mutex, &deadline);
  }
  QXRESULT result = QX_S_OK;
  if (rc == EOWNERDEAD) {
    // Ours now, as on Windows; mark it usable again so that the next
    // owner does not see it abandoned too. pthread starts it at depth 1.
    rc = pthread_mutex_consistent(mutex);
    if (rc) {
      pthread_mutex_unlock(mutex);
      return resultFromPthread(rc);
    }
    m_record->depth = 0;
    result = QX_S_MUTEX_ABANDONED;
  } else if (rc == EBUSY || rc == ETIMEDOUT) {
    return resultFromWinError(QX_ERROR_TIMEOUT);
  } else if (rc) {
    return resultFromPthread(rc);
  }
  std::atomic_ref<int32_t>(m_record->owner).store(kernelThreadId(), std::memory_order_relaxed);
  ++m_record->depth;
  m_taken.fetch_add(1, std::memory_order_relaxed);
  setLastNativeError(0);
  return result;
}

QXRESULT NamedMutex::release() {
  std::atomic_ref<int32_t> owner(m_record->owner);
  if (owner.load(std::memory_order_relaxed) != kernelThreadId() || m_record->depth <= 0)
    return resultFromWinError(QX_ERROR_NOT_OWNER);
  if (--m_record->depth == 0) owner.store(0, std::memory_order_relaxed);
  if (m_taken.load(std::memory_order_relaxed) > 0) m_taken.fetch_sub(1, std::memory_order_relaxed);
  int rc = pthread_mutex_unlock(&m_record->mutex);
  if (rc == EPERM) return resultFromWinError(QX_ERROR_NOT_OWNER);
  return resultFromPthread(rc);
}

void NamedMutex::releaseIfOwned() {
  // Levels taken through another handle of the same name stay held.
  while (m_taken.load(std::memory_order_relaxed) > 0 &&
         std::atomic_ref<int32_t>(m_record->owner).load(std::memory_order_relaxed) == kernelThreadId() &&
         m_record->depth > 0)
    if (QX_FAILED(release())) break;
}

NamedMutex::~NamedMutex() { delete m_region; }

bool NamedMutex::creatorHolds() const { return m_region->creatorHolds(); }

// -- event

QXRESULT NamedEvent::create(std::string_view name, bool manualReset, bool initiallySignalled,
                            std::unique_ptr<NamedEvent>& out) {
  out.reset();
  std::unique_ptr<NamedEvent> e(new NamedEvent);
  InitContext ctx{manualReset ? 1 : 0, initiallySignalled ? 1 : 0};
  SharedEvent* rec = nullptr;
  QXRESULT hr = openRecord(NamedKind::Event, name, kNamedCreateOrOpen, initEvent, &ctx, kEventMagic,
                           &e->m_region, &rec);
  if (QX_FAILED(hr)) return hr;
  e->m_record = &rec->record;
  out = std::move(e);
  return hr;
}

QXRESULT NamedEvent::open(std::string_view name, std::unique_ptr<NamedEvent>& out) {
  out.reset();
  std::unique_ptr<NamedEvent> e(new NamedEvent);
  SharedEvent* rec = nullptr;
  QXRESULT hr = openRecord(NamedKind::Event, name, kNamedOpenExisting, initEvent, nullptr, kEventMagic,
                           &e->m_region, &rec);
  if (QX_FAILED(hr)) return hr;
  e->m_record = &rec->record;
  out = std::move(e);
  return hr;
}

NamedEvent::~NamedEvent() { delete m_region; }

bool NamedEvent::creatorHolds() const { return m_region->creatorHolds(); }

}  // namespace qx::core
