// Core mutexes: the plain recursive mutex, the checked mutex with ownership
// checks and statistics, and the provider that picks one from the flags.
#include <time.h>

#include <cerrno>
#include <cstring>

#include <qxcore/qxdiag.h>

#include "qxmutex_internal.h"
#include "qxsystem_internal.h"

namespace {

// Upper bound on the pause and trylock rounds that enter() makes for a QX_MUTEX_SPIN mutex before
// it blocks.
constexpr int kSpinCount = 4000;

// Ticks per second of the counter below; set by the first checked mutex.
std::atomic<int64_t> s_counterFrequency{0};
// Has to agree with s_counterFrequency: when this is true readCounter yields milliseconds and the
// frequency is 1000, otherwise nanoseconds and 1000000000.
std::atomic<bool> s_counterInMilliseconds{false};

// Only differences between two readings mean anything to the callers. A monotonic time of 2 s and
// 5 ns reads as 2000000005; in millisecond mode 2 s and 5000000 ns reads as 2005.
int64_t readCounter() {
  timespec ts;
  if (!s_counterInMilliseconds.load(std::memory_order_relaxed) &&
      clock_gettime(CLOCK_MONOTONIC, &ts) == 0)
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  // Tick count in milliseconds.
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs in each checked mutex's constructor, but only the first call settles the frequency. The
// resolution in res is not used; what counts is whether the monotonic clock can be queried at all.
void initCounterFrequency() {
  if (s_counterFrequency.load(std::memory_order_acquire) != 0) return;
  timespec res;
  int64_t freq = 1000000000;
  if (clock_getres(CLOCK_MONOTONIC, &res) != 0) {
    // Stored before the frequency is published below, so a thread that sees the frequency of 1000
    // also sees the millisecond mode.
    s_counterInMilliseconds.store(true, std::memory_order_relaxed);
    freq = 1000;
  }
  int64_t expected = 0;
  // Constructors may race here; the exchange succeeds only while the value is still 0, so one
  // result stays.
  s_counterFrequency.compare_exchange_strong(expected, freq, std::memory_order_acq_rel);
}

// ticks * 1e6 / frequency, truncating, without overflowing: with a
// nanosecond counter the plain product overflows after about 2.5 hours of
// accumulated time.
int64_t ticksToMicroseconds(int64_t ticks) {
  int64_t freq = s_counterFrequency.load(std::memory_order_acquire);
  // Keeps the division below from dividing by zero if no frequency has been set.
  if (freq <= 0) freq = 1000;
  // 2500 ticks at 1000000000 per second give 2 microseconds, the half being cut off; 7 ticks at
  // 1000 per second give 7000.
  return static_cast<int64_t>(static_cast<__int128>(ticks) * 1000000 / freq);
}

void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  // Tells the processor that this is a spin loop. On other architectures the function is empty and
  // enter() simply retries without a pause.
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void reportViolation(const char16_t* message);

}  // namespace

// ---------------------------------------------------------------------------
CQXCoreMutexImpl::CQXCoreMutexImpl(const char* name, uint32_t flags) : CQXMutex(name, flags) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  // pthread functions return their error code instead of setting errno, so rc itself is passed on.
  if (rc != 0) qx::core::throwErrno(rc);
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&m_mutex, &attr);
  // The attributes are no longer needed once the mutex is initialised, and destroying them before
  // the check covers the failing path too.
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) qx::core::throwErrno(rc);
}

CQXCoreMutexImpl::~CQXCoreMutexImpl() { pthread_mutex_destroy(&m_mutex); }

// Tries once, then optionally spins, then blocks. A call that misses the first try counts as one
// contention, however many rounds follow. The mutex is recursive, so a nested enter by its holder
// succeeds at the first try and is not counted.
void CQXCoreMutexImpl::enter() {
  if (pthread_mutex_trylock(&m_mutex) == 0) return;
  m_contentionCount.fetch_add(1, std::memory_order_relaxed);
  if (m_flags & QX_MUTEX_SPIN) {
    for (int i = 0; i < kSpinCount; ++i) {
      cpuPause();
      if (pthread_mutex_trylock(&m_mutex) == 0) return;
    }
  }
  pthread_mutex_lock(&m_mutex);
}

// A failed try is not added to the contention count; only enter() counts.
bool CQXCoreMutexImpl::tryEnter() { return pthread_mutex_trylock(&m_mutex) == 0; }

void CQXCoreMutexImpl::leave() { pthread_mutex_unlock(&m_mutex); }

QXRESULT CQXCoreMutexImpl::acquire() {
  enter();
  return QX_S_OK;
}

QXRESULT CQXCoreMutexImpl::tryAcquire() { return tryEnter() ? QX_S_OK : QX_E_FAIL; }

QXRESULT CQXCoreMutexImpl::release() {
  leave();
  return QX_S_OK;
}

// The plain mutex reports no statistics and records no owner, so the ownership assertion below
// holds for either expectation.
QXRESULT CQXCoreMutexImpl::getLockStats(STRUCT_QX_LOCK_STATS*) { return QX_E_NOTIMPL; }
void CQXCoreMutexImpl::resetLockStats() {}
QXBOOL16 CQXCoreMutexImpl::assertOwnership(QXBOOL16) { return QX_TRUE16; }
void* CQXCoreMutexImpl::getOSMutex() { return &m_mutex; }

// ---------------------------------------------------------------------------
CQXCoreMutexChecked::CQXCoreMutexChecked(const char* name, uint32_t flags) : CQXCoreMutexImpl(name, flags) {
  initCounterFrequency();
}

// The underlying pthread mutex is recursive and would let its holder in again, so this check is
// what makes a non-recursive mutex refuse. A relaxed load is enough: a thread can find its own id
// here only if it stored it itself.
bool CQXCoreMutexChecked::preAcquire() {
  if ((m_flags & QX_MUTEX_CHECKED) && (m_flags & QX_MUTEX_NON_RECURSIVE) &&
      m_owner.load(std::memory_order_relaxed) == qx::core::currentThreadId()) {
    reportViolation(u"CQXCoreMutexChecked::preAcquire m_owner check failed");
    return false;
  }
  return true;
}

QXRESULT CQXCoreMutexChecked::acquire() {
  const bool stats = (m_flags & QX_MUTEX_LOCK_STATS) != 0;
  // Read before enter(), so the time spent spinning or blocked is part of the wait.
  const int64_t start = stats ? readCounter() : 0;
  if (!preAcquire()) return QX_E_FAIL;
  enter();
  m_owner.store(qx::core::currentThreadId(), std::memory_order_relaxed);
  if (stats) {
    // Depth 0 means the outermost acquire; nested ones neither restart the hold time nor add a
    // wait. With a start of 100 and the lock obtained at 130, the wait is 30 and the hold is
    // measured from 130.
    if (m_lockDepth.load(std::memory_order_relaxed) == 0) {
      m_holdStart = readCounter();
      if (start != 0) {
        const int64_t waited = m_holdStart - start;
        // The mutex is already held here, so a separate load and store cannot lose another
        // acquirer's update.
        m_totalAcquireTime.store(m_totalAcquireTime.load(std::memory_order_relaxed) + waited,
                                 std::memory_order_relaxed);
        if (waited > m_maxAcquireTime.load(std::memory_order_relaxed))
          m_maxAcquireTime.store(waited, std::memory_order_relaxed);
      }
    }
    // Nested acquires count too, unlike the times, which cover outermost ones only.
    m_acquireCount.fetch_add(1, std::memory_order_relaxed);
  }
  m_lockDepth.fetch_add(1, std::memory_order_relaxed);
  return QX_S_OK;
}

// Does not block, so it records no wait time, and a failed attempt changes no statistic. After
// success it keeps owner, depth and hold start as acquire() does, so release() treats both alike.
QXRESULT CQXCoreMutexChecked::tryAcquire() {
  if (!preAcquire()) return QX_E_FAIL;
  if (!tryEnter()) return QX_E_FAIL;
  m_owner.store(qx::core::currentThreadId(), std::memory_order_relaxed);
  if (m_flags & QX_MUTEX_LOCK_STATS) {
    if (m_lockDepth.load(std::memory_order_relaxed) == 0) m_holdStart = readCounter();
    m_acquireCount.fetch_add(1, std::memory_order_relaxed);
  }
  m_lockDepth.fetch_add(1, std::memory_order_relaxed);
  return QX_S_OK;
}

// Without QX_MUTEX_CHECKED, as on a mutex made only for statistics, nothing is verified. Otherwise
// the caller must be the owner, the depth must be above 0, and for a non-recursive mutex it must
// be exactly 1.
bool CQXCoreMutexChecked::preRelease() {
  if (!(m_flags & QX_MUTEX_CHECKED)) return true;
  if (m_owner.load(std::memory_order_relaxed) != qx::core::currentThreadId()) {
    reportViolation(u"CQXCoreMutexChecked::preRelease m_owner check failed");
    return false;
  }
  const uint16_t depth = m_lockDepth.load(std::memory_order_relaxed);
  if (depth == 0) {
    reportViolation(u"CQXCoreMutexChecked::preRelease m_lockDepth check failed");
    return false;
  }
  if ((m_flags & QX_MUTEX_NON_RECURSIVE) && depth != 1) {
    reportViolation(u"CQXCoreMutexChecked::preRelease m_lockDepth non recursive check failed ");
    return false;
  }
  return true;
}

QXRESULT CQXCoreMutexChecked::release() {
  // A refused release changes nothing: depth, owner and the underlying lock stay as they were.
  if (!preRelease()) return QX_E_FAIL;
  const uint16_t depth = static_cast<uint16_t>(m_lockDepth.load(std::memory_order_relaxed) - 1);
  m_lockDepth.store(depth, std::memory_order_relaxed);
  // Cleared while the mutex is still held; after leave() this store could wipe out the id of the
  // next holder.
  if (depth == 0) m_owner.store(0, std::memory_order_relaxed);
  if (m_flags & QX_MUTEX_LOCK_STATS) {
    // Only the outermost release closes the interval. Two nested acquires and two releases add 2
    // to m_heldCount but a single hold time.
    if (depth == 0) {
      const int64_t held = readCounter() - m_holdStart;
      m_totalHoldTime.store(m_totalHoldTime.load(std::memory_order_relaxed) + held, std::memory_order_relaxed);
      if (held > m_maxHoldTime.load(std::memory_order_relaxed))
        m_maxHoldTime.store(held, std::memory_order_relaxed);
    }
    m_heldCount.fetch_add(1, std::memory_order_relaxed);
  }
  // Has to come last, since m_holdStart is a plain field that the mutex itself protects.
  leave();
  return QX_S_OK;
}

// Times are converted from ticks to microseconds, counts are copied as they are. The mutex is not
// taken, so values read while other threads use it may belong to different moments.
QXRESULT CQXCoreMutexChecked::getLockStats(STRUCT_QX_LOCK_STATS* stats) {
  if (!stats) return QX_E_POINTER;
  stats->maxAcquireTime = ticksToMicroseconds(m_maxAcquireTime.load(std::memory_order_relaxed));
  stats->totalAcquireTime = ticksToMicroseconds(m_totalAcquireTime.load(std::memory_order_relaxed));
  stats->acquireCount = m_acquireCount.load(std::memory_order_relaxed);
  stats->maxHoldTime = ticksToMicroseconds(m_maxHoldTime.load(std::memory_order_relaxed));
  stats->totalHoldTime = ticksToMicroseconds(m_totalHoldTime.load(std::memory_order_relaxed));
  stats->heldCount = m_heldCount.load(std::memory_order_relaxed);
  stats->contentionCount = static_cast<int64_t>(m_contentionCount.load(std::memory_order_relaxed));
  return QX_S_OK;
}

// Leaves owner, depth and m_holdStart alone, so a hold in progress still ends correctly and its
// full length goes into the new totals.
void CQXCoreMutexChecked::resetLockStats() {
  m_maxAcquireTime.store(0, std::memory_order_relaxed);
  m_totalAcquireTime.store(0, std::memory_order_relaxed);
  m_acquireCount.store(0, std::memory_order_relaxed);
  m_maxHoldTime.store(0, std::memory_order_relaxed);
  m_totalHoldTime.store(0, std::memory_order_relaxed);
  m_heldCount.store(0, std::memory_order_relaxed);
  m_contentionCount.store(0, std::memory_order_relaxed);
}

// For a checked mutex the result is true when the expectation matches: the owner passing true, or
// a thread that is not the owner passing false. Without QX_MUTEX_CHECKED it is true for both.
QXBOOL16 CQXCoreMutexChecked::assertOwnership(QXBOOL16 expected) {
  if (!(m_flags & QX_MUTEX_CHECKED)) return QX_TRUE16;
  if (m_owner.load(std::memory_order_relaxed) == qx::core::currentThreadId()) return expected;
  return expected ? QX_FALSE16 : QX_TRUE16;
}

// ---------------------------------------------------------------------------
namespace qx::core {

// QX_MUTEX_STATS_EXEMPT overrides QX_MUTEX_LOCK_STATS, so those two flags alone give the plain
// mutex; adding QX_MUTEX_CHECKED gives the checked one without statistics.
QXRESULT CQXMutexProvider::createMutex(const char* name, uint32_t flags, IMutex** mutex) {
  QX_CORE_TRY
  if (flags & QX_MUTEX_STATS_EXEMPT) flags &= ~QX_MUTEX_LOCK_STATS;
  CQXMutex* m;
  if (flags & (QX_MUTEX_CHECKED | QX_MUTEX_LOCK_STATS))
    m = new CQXCoreMutexChecked(name, flags);
  else
    m = new CQXCoreMutexImpl(name, flags);
  // This is the reference behind the caller's handle, which QXMutexDestroy later gives up.
  m->addRef();
  *mutex = m;
  return QX_S_OK;
  QX_CORE_CATCH
}

// The provider may be asked for before attach has made it (attach runs from
// the library's constructor, possibly after other constructors that create
// locks): it is then made here, once, and attach adopts it.
CQXMutexProvider* mutexProvider() {
  // The slot is a plain pointer, so concurrent access to it goes through atomic_ref.
  std::atomic_ref<CQXMutexProvider*> slot(CQXGlobalData::m_mutexProvider);
  CQXMutexProvider* p = slot.load(std::memory_order_acquire);
  if (p) return p;
  auto* fresh = new CQXMutexProvider;
  // When another thread wins, the failed exchange loads its provider into p; the spare one is
  // deleted and p is returned.
  if (slot.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return p;
}

CQXMutexProvider* createMutexProvider() { return mutexProvider(); }

void destroyMutexProvider(CQXMutexProvider* provider) {
  if (!provider) return;
  std::atomic_ref<CQXMutexProvider*> slot(CQXGlobalData::m_mutexProvider);
  CQXMutexProvider* expected = provider;
  // Empties the slot before the delete, and only if it still holds this provider, so a later
  // mutexProvider() call makes a new one instead of returning a deleted one.
  slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  delete provider;
}

}  // namespace qx::core

// ---------------------------------------------------------------------------
// Flat interface.
using qx::core::CQXMutex;
using qx::core::mutexFromHandle;

QXRESULT QXMutexCreate(const char* name, uint32_t flags, QXMutexHandle* mutex) {
  if (!mutex) return QX_E_POINTER;
  *mutex = QX_INVALID_HANDLE;
  QX_CORE_TRY
  IMutex* created = nullptr;
  // A null name is replaced by an empty one, so the provider always gets a valid string.
  QXRESULT hr = qx::core::mutexProvider()->createMutex(name ? name : "", flags, &created);
  if (QX_FAILED(hr)) return hr;
  auto* m = static_cast<CQXMutex*>(created);
  // Asks the mutex for its flags because createMutex may have removed QX_MUTEX_LOCK_STATS from
  // those passed in. If there is no manager the mutex is still created, just not registered.
  if (m->getFlags() & QX_MUTEX_LOCK_STATS) {
    if (CQXLockStatManager* mgr = qx::core::lockStatManager(true)) mgr->add(CQXLockStatManager::kLiveMutex, m);
  }
  *mutex = qx::core::handleFromMutex(m);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXRESULT QXMutexDestroy(QXMutexHandle mutex) {
  QX_CORE_TRY
  CQXMutex* m = mutexFromHandle(mutex);
  if (m->getFlags() & QX_MUTEX_LOCK_STATS) {
    // Without a manager (after shut-down) the handle's reference is simply
    // released.
    CQXLockStatManager* mgr = qx::core::lockStatManager(false);
    // When retire() returns true the handle's reference is not released here; otherwise the call
    // falls through to releaseRef().
    if (mgr && mgr->retire(m)) return QX_S_OK;
  }
  return m->releaseRef();
  QX_CORE_CATCH
}

// The handle is used without a check in these calls, so it has to come from a successful
// QXMutexCreate and not yet be destroyed.
QXRESULT QXMutexAcquire(QXMutexHandle mutex) { return mutexFromHandle(mutex)->acquire(); }
QXRESULT QXMutexTryAcquire(QXMutexHandle mutex) { return mutexFromHandle(mutex)->tryAcquire(); }
QXRESULT QXMutexRelease(QXMutexHandle mutex) { return mutexFromHandle(mutex)->release(); }

QXBOOL16 QXMutexAssertOwnership(QXMutexHandle mutex, QXBOOL16 expected) {
  return mutexFromHandle(mutex)->assertOwnership(expected);
}

void* QXMutexGetOSMutex(QXMutexHandle mutex) { return mutexFromHandle(mutex)->getOSMutex(); }

// The kind of mutex decides the answer: a plain one returns QX_E_NOTIMPL, a checked one fills
// stats or returns QX_E_POINTER for null.
QXRESULT QXGetLockStats(QXMutexHandle mutex, STRUCT_QX_LOCK_STATS* stats) {
  return mutexFromHandle(mutex)->getLockStats(stats);
}

// ---------------------------------------------------------------------------
namespace {
// Through the process's default alert method; the message is an argument,
// never the format.
void reportViolation(const char16_t* message) { QXErrorAlert(0, u"QXCore Critical Error", u"%s", message); }
}  // namespace
