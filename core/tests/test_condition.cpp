// Conditions: their recursive lock, wait at depth, signal and broadcast.
#include <gtest/gtest.h>
#include <qxcore/qxsync.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "qxnamedsync.h"  // QX_E_NOT_OWNER

namespace {

class QXConditionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QXConditionCreate("cond", 0, &m_c), QX_S_OK); }
  void TearDown() override { EXPECT_EQ(QXConditionDestroy(m_c), QX_S_OK); }

  // Waits, under the lock, until `count` threads have said (under the lock)
  // that they wait; they are then inside QXConditionWait, counted.
  void awaitWaiters(int count) {
    for (;;) {
      QXConditionAcquire(m_c);
      const int n = m_waiting;
      QXConditionRelease(m_c);
      if (n >= count) return;
      std::this_thread::yield();
    }
  }

  QXConditionHandle m_c = QX_INVALID_HANDLE;
  int m_waiting = 0;  // under the condition's lock
};

}  // namespace

TEST_F(QXConditionTest, TimedWaitIsNotImplementedAndLeavesTheLockAlone) {
  for (uint32_t ms : {0u, 1u, 1000u, QX_WAIT_INFINITE}) EXPECT_EQ(QXConditionTimedWait(m_c, ms), QX_E_NOTIMPL);
  // Not held by this thread after the calls: another thread can take it.
  std::thread other([&] {
    EXPECT_EQ(QXConditionAcquire(m_c), QX_S_OK);
    EXPECT_EQ(QXConditionRelease(m_c), QX_S_OK);
  });
  other.join();
  EXPECT_EQ(QXConditionRelease(m_c), QX_E_NOT_OWNER);
}

TEST_F(QXConditionTest, WaitReturnsHoldingTheLockAtItsDepth) {
  bool go = false;  // under the lock
  std::thread waiter([&] {
    for (int i = 0; i < 3; ++i) QXConditionAcquire(m_c);
    ++m_waiting;
    while (!go) EXPECT_EQ(QXConditionWait(m_c), QX_S_OK);
    // Three levels again: three releases work, a fourth finds none.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(QXConditionRelease(m_c), QX_S_OK);
    EXPECT_EQ(QXConditionRelease(m_c), QX_E_NOT_OWNER);
  });
  awaitWaiters(1);
  QXConditionAcquire(m_c);
  go = true;
  EXPECT_EQ(QXConditionSignal(m_c), QX_S_OK);
  QXConditionRelease(m_c);
  waiter.join();
  // The waiter left no level behind.
  EXPECT_EQ(QXConditionAcquire(m_c), QX_S_OK);
  EXPECT_EQ(QXConditionRelease(m_c), QX_S_OK);
}

TEST_F(QXConditionTest, BroadcastWakesEveryCountedWaiter) {
  int generation = 0;  // under the lock
  int woken = 0;       // under the lock
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      QXConditionAcquire(m_c);
      const int seen = generation;
      ++m_waiting;
      while (generation == seen) QXConditionWait(m_c);
      ++woken;
      QXConditionRelease(m_c);
    });
  awaitWaiters(3);
  QXConditionAcquire(m_c);
  ++generation;
  // Returns while this thread still holds the lock: the woken waiters have
  // left their wait and queue for the lock.
  EXPECT_EQ(QXConditionBroadcast(m_c), QX_S_OK);
  EXPECT_EQ(woken, 0);
  QXConditionRelease(m_c);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
}

TEST_F(QXConditionTest, BroadcastAndSignalWithoutWaitersReturnAtOnce) {
  EXPECT_EQ(QXConditionBroadcast(m_c), QX_S_OK);
  EXPECT_EQ(QXConditionSignal(m_c), QX_S_OK);
  QXConditionAcquire(m_c);
  EXPECT_EQ(QXConditionBroadcast(m_c), QX_S_OK);
  QXConditionRelease(m_c);
}

TEST_F(QXConditionTest, SignalWakesOneWaiterAndBroadcastTheRest) {
  int tickets = 0;  // under the lock
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      QXConditionAcquire(m_c);
      ++m_waiting;
      while (tickets == 0) QXConditionWait(m_c);
      --tickets;
      ++woken;
      QXConditionRelease(m_c);
    });
  awaitWaiters(2);
  QXConditionAcquire(m_c);
  tickets = 1;
  QXConditionSignal(m_c);
  QXConditionRelease(m_c);
  for (;;) {
    QXConditionAcquire(m_c);
    const int n = woken;
    QXConditionRelease(m_c);
    if (n == 1) break;
    std::this_thread::yield();
  }
  QXConditionAcquire(m_c);
  tickets = 1;
  EXPECT_EQ(QXConditionBroadcast(m_c), QX_S_OK);
  QXConditionRelease(m_c);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 2);
}

TEST_F(QXConditionTest, WaitAndReleaseRefuseACallerWithoutTheLock) {
  EXPECT_EQ(QXConditionWait(m_c), QX_E_NOT_OWNER);
  EXPECT_EQ(QXConditionRelease(m_c), QX_E_NOT_OWNER);
  QXConditionAcquire(m_c);
  std::thread other([&] { EXPECT_EQ(QXConditionRelease(m_c), QX_E_NOT_OWNER); });
  other.join();
  EXPECT_EQ(QXConditionRelease(m_c), QX_S_OK);
}

// A bounded queue: producers and consumers wait on one condition, some of
// them at depth 2, with signals and broadcasts mixed. Every item arrives
// once and the lock protects the queue (the thread sanitizer watches it).
TEST_F(QXConditionTest, QueueStress) {
  constexpr int kPairs = 3, kItems = 3000, kCapacity = 4;
  std::deque<int> queue;
  long long sum = 0;
  std::vector<std::thread> threads;
  for (int p = 0; p < kPairs; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 1; i <= kItems; ++i) {
        QXConditionAcquire(m_c);
        if (p == 0) QXConditionAcquire(m_c);
        while (static_cast<int>(queue.size()) >= kCapacity) QXConditionWait(m_c);
        queue.push_back(i);
        if (i % 7 == 0) QXConditionBroadcast(m_c);
        else QXConditionSignal(m_c);
        if (p == 0) QXConditionRelease(m_c);
        QXConditionRelease(m_c);
      }
    });
    threads.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        QXConditionAcquire(m_c);
        if (p == 1) QXConditionAcquire(m_c);
        while (queue.empty()) QXConditionWait(m_c);
        sum += queue.front();
        queue.pop_front();
        // Producers and consumers share the condition: wake them all now
        // and then, so a signal that reached a thread of the same side does
        // not leave the other side asleep.
        QXConditionBroadcast(m_c);
        if (p == 1) QXConditionRelease(m_c);
        QXConditionRelease(m_c);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(sum, static_cast<long long>(kPairs) * kItems * (kItems + 1) / 2);
}

TEST(QXCondition, NullHandles) {
  EXPECT_EQ(QXConditionCreate(nullptr, 0, nullptr), QX_E_POINTER);
  EXPECT_EQ(QXConditionDestroy(0), QX_S_OK);
  EXPECT_EQ(QXConditionDestroy(QX_INVALID_HANDLE), QX_S_OK);
  EXPECT_EQ(QXConditionSignal(0), QX_E_HANDLE);
}
