// Core mutexes: recursion, the creation flags, ownership and depth checks,
// and the figures of statistics mutexes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <qxcore/qxdiag.h>
#include <qxcore/qxmutex.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qxmutex_internal.h"

namespace {

// Appends the process id, so for process 1234 the base "test" gives "test_1234". Test processes
// running side by side get different names, while repeated calls with one base in a single process
// get the same one.
std::string uniqueName(const char* base) { return std::string(base) + "_" + std::to_string(getpid()); }

// Runs fn on a fresh thread and returns its result.
template <typename Fn>
auto onOtherThread(Fn fn) {
  // The thread writes the result and the caller reads it only after join, so no lock is needed.
  // Value-initialising it means fn must return a type that can be default-constructed and
  // assigned. The caller stays blocked in join while keeping its locks, so an fn that waits for
  // one of them would hang the test.
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

// Probes whether the lock is free for a thread other than the caller. It has to try rather than
// wait, because the caller may hold the lock while it sits in join. A successful probe releases at
// once, but on a statistics mutex it still counts as an acquisition.
QXRESULT tryFromOtherThread(QXMutexHandle h) {
  return onOtherThread([h] {
    QXRESULT hr = QXMutexTryAcquire(h);
    if (hr == QX_S_OK) QXMutexRelease(h);
    return hr;
  });
}

// The 0xAB fill makes a field that the call leaves unwritten show up as a nonsense number instead
// of a believable zero. Use it only on mutexes that keep statistics, since any other result code
// fails the expectation.
STRUCT_QX_LOCK_STATS statsOf(QXMutexHandle h) {
  STRUCT_QX_LOCK_STATS s;
  std::memset(&s, 0xAB, sizeof s);
  EXPECT_EQ(QXGetLockStats(h, &s), QX_S_OK);
  return s;
}

// Owns one handle for a scope, so that a test left early by a failed ASSERT still destroys its
// mutex. The constructor uses EXPECT because the ASSERT macros return from the function, which a
// constructor does not allow.
struct Mutex {
  explicit Mutex(uint32_t flags, const char* name = "test") {
    EXPECT_EQ(QXMutexCreate(uniqueName(name).c_str(), flags, &h), QX_S_OK);
  }
  ~Mutex() { QXMutexDestroy(h); }
  QXMutexHandle h = QX_INVALID_HANDLE;
};

// Recursion and exclusion must hold for each of these combinations. QX_MUTEX_CHECKED with
// QX_MUTEX_NON_RECURSIVE is left out on purpose: that pair refuses re-entry, so the recursion test
// could not run on it.
const uint32_t kAllKinds[] = {0,
                              QX_MUTEX_SPIN,
                              QX_MUTEX_STATS_EXEMPT | QX_MUTEX_LOCK_STATS,
                              QX_MUTEX_CHECKED,
                              QX_MUTEX_LOCK_STATS,
                              QX_MUTEX_CHECKED | QX_MUTEX_LOCK_STATS | QX_MUTEX_SPIN};

}  // namespace

TEST(MutexBasic, RecursiveOwnerMustReleaseAsOftenAsAcquired) {
  for (uint32_t flags : kAllKinds) {
    SCOPED_TRACE(flags);
    Mutex m(flags);
    ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
    ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
    EXPECT_EQ(QXMutexTryAcquire(m.h), QX_S_OK);  // the owner may re-enter
    EXPECT_EQ(tryFromOtherThread(m.h), QX_E_FAIL);
    // Three acquisitions have succeeded, so the depth is 3. Two releases bring it to 1 and the
    // other thread is still shut out; only the third lets it in.
    EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
    EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
    EXPECT_EQ(tryFromOtherThread(m.h), QX_E_FAIL);
    EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
    EXPECT_EQ(tryFromOtherThread(m.h), QX_S_OK);
  }
}

TEST(MutexBasic, ExcludesOtherThreads) {
  for (uint32_t flags : kAllKinds) {
    SCOPED_TRACE(flags);
    Mutex m(flags);
    constexpr int kThreads = 4, kRounds = 20000;
    int64_t counter = 0;  // deliberately not atomic: the mutex guards it
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          QXMutexAcquire(m.h);
          // Reading and writing in separate steps widens the window for a lost update. If two
          // threads got in together, both could store the same v + 1 and the sum would end below
          // 80000.
          int64_t v = counter;
          counter = v + 1;
          QXMutexRelease(m.h);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
    // The exempt flag cancels the statistics flag, so of the six kinds only the last two reach
    // these checks. The record is read after the joins, when no thread can still change it.
    if (flags & QX_MUTEX_LOCK_STATS && !(flags & QX_MUTEX_STATS_EXEMPT)) {
      STRUCT_QX_LOCK_STATS s = statsOf(m.h);
      EXPECT_EQ(s.acquireCount, int64_t{kThreads} * kRounds);
      EXPECT_EQ(s.heldCount, int64_t{kThreads} * kRounds);
      EXPECT_LE(s.maxHoldTime, s.totalHoldTime);
      EXPECT_LE(s.maxAcquireTime, s.totalAcquireTime);
    }
  }
}

TEST(MutexBasic, OSMutexIsTheLockItself) {
  Mutex m(0);
  auto* os = static_cast<pthread_mutex_t*>(QXMutexGetOSMutex(m.h));
  ASSERT_NE(os, nullptr);
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  // Tries the native mutex directly from a second thread, since a recursive native mutex would let
  // its owner in again. A lock kept in separate state would give 0 here instead of EBUSY. The
  // probe unlocks on the thread that locked, as pthreads requires.
  EXPECT_EQ(onOtherThread([os] {
              int rc = pthread_mutex_trylock(os);
              if (rc == 0) pthread_mutex_unlock(os);
              return rc;
            }),
            EBUSY);
  QXMutexRelease(m.h);
  EXPECT_EQ(onOtherThread([os] {
              int rc = pthread_mutex_trylock(os);
              if (rc == 0) pthread_mutex_unlock(os);
              return rc;
            }),
            0);
}

TEST(MutexFlags, ProviderAdjustsFlagsAndPicksTheVariant) {
  // Two rules show in the rows. QX_MUTEX_STATS_EXEMPT strips QX_MUTEX_LOCK_STATS from the stored
  // flags, and QX_MUTEX_CHECKED brings statistics by itself, so a checked mutex answers QX_S_OK
  // even when exempt.
  struct Case {
    uint32_t flags;
    uint32_t stored;
    QXRESULT stats;  // QXGetLockStats result
    int32_t exempt;
  } cases[] = {
      {0, 0, QX_E_NOTIMPL, 0},
      {QX_MUTEX_STATS_EXEMPT, QX_MUTEX_STATS_EXEMPT, QX_E_NOTIMPL, 1},
      {QX_MUTEX_LOCK_STATS | QX_MUTEX_STATS_EXEMPT, QX_MUTEX_STATS_EXEMPT, QX_E_NOTIMPL, 1},
      {QX_MUTEX_LOCK_STATS, QX_MUTEX_LOCK_STATS, QX_S_OK, 0},
      {QX_MUTEX_CHECKED, QX_MUTEX_CHECKED, QX_S_OK, 0},
      {QX_MUTEX_CHECKED | QX_MUTEX_LOCK_STATS | QX_MUTEX_STATS_EXEMPT, QX_MUTEX_CHECKED | QX_MUTEX_STATS_EXEMPT,
       QX_S_OK, 1},
      {QX_MUTEX_NON_RECURSIVE, QX_MUTEX_NON_RECURSIVE, QX_E_NOTIMPL, 0},
      {QX_MUTEX_SPIN | 0x1234, QX_MUTEX_SPIN | 0x1234, QX_E_NOTIMPL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Mutex m(c.flags);
    IMutex* obj = qx::core::mutexFromHandle(m.h);
    EXPECT_EQ(obj->getFlags(), c.stored);
    EXPECT_EQ(obj->isStatsExempt(), c.exempt);
    STRUCT_QX_LOCK_STATS s{};
    EXPECT_EQ(QXGetLockStats(m.h, &s), c.stats);
  }
}

TEST(MutexFlags, NonRecursiveWithoutCheckedStillRecurses) {
  // QX_MUTEX_NON_RECURSIVE is enforced only together with QX_MUTEX_CHECKED. Here the second
  // acquire succeeds and adds a level, so two releases are needed before the other thread gets in.
  Mutex m(QX_MUTEX_NON_RECURSIVE | QX_MUTEX_LOCK_STATS);
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
  EXPECT_EQ(tryFromOtherThread(m.h), QX_S_OK);
}

TEST(MutexCreate, NameIsCopiedAndNullMeansEmpty) {
  QXMutexHandle h;
  ASSERT_EQ(QXMutexCreate(nullptr, QX_MUTEX_CHECKED, &h), QX_S_OK);
  EXPECT_EQ(qx::core::mutexFromHandle(h)->getName(), "");
  EXPECT_EQ(QXMutexDestroy(h), QX_S_OK);

  char name[32];
  std::strcpy(name, "first");
  ASSERT_EQ(QXMutexCreate(name, 0, &h), QX_S_OK);
  // Overwriting the caller's buffer after creation exposes a mutex that kept the pointer: getName
  // would then give "other".
  std::strcpy(name, "other");
  EXPECT_EQ(qx::core::mutexFromHandle(h)->getName(), "first");
  EXPECT_EQ(QXMutexDestroy(h), QX_S_OK);

  EXPECT_EQ(QXMutexCreate("x", 0, nullptr), QX_E_POINTER);
}

TEST(MutexDestroy, ReturnsTheRemainingReferenceCount) {
  QXMutexHandle h;
  ASSERT_EQ(QXMutexCreate("refs", 0, &h), QX_S_OK);
  qx::core::CQXMutex* obj = qx::core::mutexFromHandle(h);
  EXPECT_EQ(obj->refCount(), 1);
  // The count goes from 1 to 2, so the first destroy leaves 1 and the handle keeps working. The
  // second destroy drops the last reference, and neither h nor obj may be used after it.
  obj->addRef();
  EXPECT_EQ(QXMutexDestroy(h), 1);  // still alive: usable
  EXPECT_EQ(QXMutexAcquire(h), QX_S_OK);
  EXPECT_EQ(QXMutexRelease(h), QX_S_OK);
  EXPECT_EQ(QXMutexDestroy(h), 0);
}

TEST(MutexDestroy, ExemptStatisticsMutexIsReleasedAtOnce) {
  QXMutexHandle h;
  ASSERT_EQ(QXMutexCreate("exempt", QX_MUTEX_LOCK_STATS | QX_MUTEX_STATS_EXEMPT, &h), QX_S_OK);
  qx::core::CQXMutex* obj = qx::core::mutexFromHandle(h);
  // The extra reference keeps the object alive past QXMutexDestroy, so the count can be observed
  // falling from 2 to 1. The final releaseRef gives up that reference.
  obj->addRef();
  EXPECT_EQ(QXMutexDestroy(h), 1);  // released, not retired
  EXPECT_EQ(obj->releaseRef(), 0);
}

namespace {
// Captures the alerts raised with the default method, through the event log.
class MutexAlerts : public testing::Test {
 protected:
  void SetUp() override {
    // The sink goes in before alerts are routed to the event log, so none is raised without a
    // receiver. TearDown undoes this in reverse, because the sink's context is this fixture, which
    // is destroyed after the test.
    QXEventLogSetSink(&MutexAlerts::sink, this);
    QXErrorAlertSetMethod(QX_ALERT_EVENT_LOG);
  }
  void TearDown() override {
    QXErrorAlertSetMethod(0);
    QXEventLogSetSink(nullptr, nullptr);
  }
  static void sink(void* ctx, const QXWCHAR*, uint32_t, const QXWCHAR* caption, const QXWCHAR* message) {
    auto* self = static_cast<MutexAlerts*>(ctx);
    // An alert may be raised on a helper thread, as when a non-owner releases, so the list is
    // guarded. Null texts are stored as empty strings.
    std::lock_guard<std::mutex> lock(self->m_lock);
    EXPECT_EQ(std::u16string(caption ? caption : u""), u"QXCore Critical Error");
    self->m_messages.emplace_back(message ? message : u"");
  }
  // Hands over the alerts gathered since the last call and leaves the list empty. Comparing the
  // whole vector therefore catches a missing alert as well as a doubled one.
  std::vector<std::u16string> take() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_messages, {});
  }
  std::mutex m_lock;
  std::vector<std::u16string> m_messages;
};
const std::u16string kOwnerAcquire = u"CQXCoreMutexChecked::preAcquire m_owner check failed";
const std::u16string kOwnerRelease = u"CQXCoreMutexChecked::preRelease m_owner check failed";
}  // namespace

TEST_F(MutexAlerts, EachViolationIsReportedOnce) {
  using V = std::vector<std::u16string>;
  {
    Mutex m(QX_MUTEX_CHECKED | QX_MUTEX_NON_RECURSIVE);
    ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
    EXPECT_EQ(take(), V{});
    EXPECT_EQ(QXMutexAcquire(m.h), QX_E_FAIL);
    EXPECT_EQ(take(), V{kOwnerAcquire});
    // A refused try goes through the same owner check as a blocking acquire, so it raises the same
    // preAcquire message, again exactly once.
    EXPECT_EQ(QXMutexTryAcquire(m.h), QX_E_FAIL);
    EXPECT_EQ(take(), V{kOwnerAcquire});
    EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
    EXPECT_EQ(take(), V{});
  }
  {
    Mutex m(QX_MUTEX_CHECKED);
    // Unheld: the owner (0) is not the caller, so the owner message.
    EXPECT_EQ(QXMutexRelease(m.h), QX_E_FAIL);
    EXPECT_EQ(take(), V{kOwnerRelease});
    ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
    EXPECT_EQ(onOtherThread([&] { return QXMutexRelease(m.h); }), QX_E_FAIL);
    EXPECT_EQ(take(), V{kOwnerRelease});
    EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
    EXPECT_EQ(take(), V{});
  }
  {
    // Statistics alone check nothing.
    Mutex m(QX_MUTEX_LOCK_STATS | QX_MUTEX_NON_RECURSIVE);
    QXMutexAcquire(m.h);
    QXMutexAcquire(m.h);
    QXMutexRelease(m.h);
    QXMutexRelease(m.h);
    EXPECT_EQ(take(), V{});
  }
}

TEST(MutexChecked, NonRecursiveRefusesReentryAndKeepsTheFirstHold) {
  Mutex m(QX_MUTEX_CHECKED | QX_MUTEX_NON_RECURSIVE | QX_MUTEX_LOCK_STATS);
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexAcquire(m.h), QX_E_FAIL);
  EXPECT_EQ(QXMutexTryAcquire(m.h), QX_E_FAIL);
  EXPECT_EQ(tryFromOtherThread(m.h), QX_E_FAIL);  // first hold intact
  EXPECT_EQ(QXMutexAssertOwnership(m.h, QX_TRUE16), QX_TRUE16);
  // Only the first acquire is counted. The two refused re-entries and the other thread's failed
  // try leave acquireCount at 1.
  STRUCT_QX_LOCK_STATS s = statsOf(m.h);
  EXPECT_EQ(s.acquireCount, 1);
  EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);  // depth 1: allowed
  EXPECT_EQ(QXMutexRelease(m.h), QX_E_FAIL);
  EXPECT_EQ(tryFromOtherThread(m.h), QX_S_OK);
}

TEST(MutexChecked, ReleaseByNonOwnerOrUnheldIsRefused) {
  Mutex m(QX_MUTEX_CHECKED);
  EXPECT_EQ(QXMutexRelease(m.h), QX_E_FAIL);  // nobody holds it
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  EXPECT_EQ(onOtherThread([&] { return QXMutexRelease(m.h); }), QX_E_FAIL);
  EXPECT_EQ(tryFromOtherThread(m.h), QX_E_FAIL);  // still held by us
  EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
  // The matching release cleared the owner, so one more is refused, and the refusal leaves the
  // lock free for the next probe.
  EXPECT_EQ(QXMutexRelease(m.h), QX_E_FAIL);
  EXPECT_EQ(tryFromOtherThread(m.h), QX_S_OK);
}

TEST(MutexChecked, StatisticsOnlyMutexReportsNoViolation) {
  // Without QX_MUTEX_CHECKED a release of an unheld lock is not refused.
  Mutex m(QX_MUTEX_LOCK_STATS);
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexAssertOwnership(m.h, QX_FALSE16), QX_TRUE16);
}

TEST(MutexChecked, AssertOwnership) {
  // The answer says whether the caller's claim is true: expected 1 claims to own the lock, 0
  // claims not to. The owner claiming 0 thus gets 0, and a stranger claiming 0 gets 1. On an
  // unheld mutex, 7 is answered like 1.
  struct Case {
    uint32_t flags;
    bool held;
    bool fromOwner;
    QXBOOL16 expected;
    QXBOOL16 answer;
  } cases[] = {
      {QX_MUTEX_CHECKED, true, true, 1, 1},  {QX_MUTEX_CHECKED, true, true, 0, 0},
      {QX_MUTEX_CHECKED, true, false, 1, 0}, {QX_MUTEX_CHECKED, true, false, 0, 1},
      {QX_MUTEX_CHECKED, false, true, 1, 0}, {QX_MUTEX_CHECKED, false, true, 0, 1},
      {QX_MUTEX_CHECKED, false, true, 7, 0}, {0, true, false, 0, 1},
      {0, false, true, 0, 1},                {QX_MUTEX_LOCK_STATS, true, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " held=" << c.held << " owner=" << c.fromOwner
                                    << " expected=" << c.expected);
    Mutex m(c.flags);
    if (c.held) {
      ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
    }
    // The stranger's call runs while this thread still holds the lock, so it meets a mutex that
    // has an owner, just not the caller.
    QXBOOL16 answer = c.fromOwner ? QXMutexAssertOwnership(m.h, c.expected)
                                  : onOtherThread([&] { return QXMutexAssertOwnership(m.h, c.expected); });
    EXPECT_EQ(answer, c.answer);
    if (c.held) QXMutexRelease(m.h);
  }
}

TEST(MutexChecked, OwnerIsClearedWhenTheOutermostLevelIsReleased) {
  Mutex m(QX_MUTEX_CHECKED);
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
  // One of two levels is gone and the caller still owns the lock. After the next release a stale
  // owner would wrongly answer QX_TRUE16.
  EXPECT_EQ(QXMutexAssertOwnership(m.h, QX_TRUE16), QX_TRUE16);
  EXPECT_EQ(QXMutexRelease(m.h), QX_S_OK);
  EXPECT_EQ(QXMutexAssertOwnership(m.h, QX_TRUE16), QX_FALSE16);
  // Another thread can now take it and own it.
  EXPECT_EQ(onOtherThread([&] {
              QXMutexAcquire(m.h);
              QXBOOL16 b = QXMutexAssertOwnership(m.h, QX_TRUE16);
              QXMutexRelease(m.h);
              return b;
            }),
            QX_TRUE16);
}

TEST(MutexStats, CountsPerLevelAndOneHoldPerOutermostLevel) {
  Mutex m(QX_MUTEX_LOCK_STATS);
  STRUCT_QX_LOCK_STATS s = statsOf(m.h);
  EXPECT_EQ(s.acquireCount, 0);
  EXPECT_EQ(s.heldCount, 0);
  EXPECT_EQ(s.totalHoldTime, 0);
  EXPECT_EQ(s.contentionCount, 0);

  QXMutexAcquire(m.h);
  QXMutexRelease(m.h);
  s = statsOf(m.h);
  EXPECT_EQ(s.acquireCount, 1);
  EXPECT_EQ(s.heldCount, 1);
  IMutex* obj = qx::core::mutexFromHandle(m.h);
  obj->resetLockStats();

  QXMutexAcquire(m.h);
  QXMutexAcquire(m.h);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  QXMutexRelease(m.h);
  s = statsOf(m.h);
  // heldCount rises on every release, nested ones included, but time is added only when the
  // outermost level ends. So the count is already 1 here while the total is still 0.
  EXPECT_EQ(s.heldCount, 1);
  EXPECT_EQ(s.totalHoldTime, 0);  // the nested release measures nothing
  QXMutexRelease(m.h);
  s = statsOf(m.h);
  EXPECT_EQ(s.acquireCount, 2);
  EXPECT_EQ(s.heldCount, 2);
  EXPECT_GE(s.totalHoldTime, 20000);  // µs
  // Only one timed hold has ended since the reset, so the longest and the total are the same
  // figure. It spans the 20 ms sleep, hence at least 20000.
  EXPECT_EQ(s.maxHoldTime, s.totalHoldTime);

  // tryAcquire counts an acquisition but adds no acquire time.
  obj->resetLockStats();
  ASSERT_EQ(QXMutexTryAcquire(m.h), QX_S_OK);
  QXMutexRelease(m.h);
  s = statsOf(m.h);
  EXPECT_EQ(s.acquireCount, 1);
  EXPECT_EQ(s.heldCount, 1);
  EXPECT_EQ(s.totalAcquireTime, 0);
}

TEST(MutexStats, BlockedAcquireCountsContentionAndWaitTime) {
  Mutex m(QX_MUTEX_LOCK_STATS | QX_MUTEX_SPIN);
  std::atomic<bool> held{false};
  std::thread holder([&] {
    QXMutexAcquire(m.h);
    held = true;
    // Wait until the main thread has found the lock busy, then keep it
    // waiting a little longer.
    for (;;) {
      STRUCT_QX_LOCK_STATS s{};
      QXGetLockStats(m.h, &s);
      if (s.contentionCount > 0) break;
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QXMutexRelease(m.h);
  });
  while (!held) std::this_thread::yield();
  ASSERT_EQ(QXMutexAcquire(m.h), QX_S_OK);
  QXMutexRelease(m.h);
  holder.join();
  STRUCT_QX_LOCK_STATS s = statsOf(m.h);
  // Only the main thread found the lock busy, and each thread acquired once. Its wait covers the
  // holder's 30 ms sleep, so the longest acquire time is at least 30000 µs.
  EXPECT_EQ(s.contentionCount, 1);
  EXPECT_EQ(s.acquireCount, 2);
  EXPECT_GE(s.maxAcquireTime, 30000);
  EXPECT_GE(s.totalAcquireTime, s.maxAcquireTime);
  EXPECT_GE(s.totalHoldTime, 30000);  // the holder's hold
}

TEST(MutexStats, NullRecordIsRefused) {
  // A statistics mutex is used so that the null pointer is the only reason to refuse; one without
  // statistics answers QX_E_NOTIMPL to a valid record.
  Mutex m(QX_MUTEX_LOCK_STATS);
  EXPECT_EQ(QXGetLockStats(m.h, nullptr), QX_E_POINTER);
}
