// Gates and events: a manual-reset event, created closed, and its pulse.
#include <gtest/gtest.h>
#include <qxcore/qxsync.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qxnamedsync.h"

namespace {

struct GateFamily {
  const char* name;
  QXRESULT (*create)(const char*, uint32_t, QXGateHandle*);
  QXRESULT (*wait)(QXGateHandle);
  QXRESULT (*timedWait)(QXGateHandle, uint32_t);
  QXRESULT (*destroy)(QXGateHandle);
};

const GateFamily kFamilies[] = {
    {"gate", QXGateCreate, QXGateWait, QXGateTimedWait, QXGateDestroy},
    {"event", QXEventCreate, QXEventWait, QXEventTimedWait, QXEventDestroy},
};

}  // namespace

TEST(QXGate, CreatedClosedThenOpenAndCloseAgain) {
  for (const GateFamily& f : kFamilies) {
    SCOPED_TRACE(f.name);
    QXGateHandle g = 0;
    ASSERT_EQ(f.create(f.name, 0, &g), QX_S_OK);
    EXPECT_EQ(QXGateTryWait(g), QX_E_FAIL);
    EXPECT_EQ(f.timedWait(g, 0), QX_E_TIMEOUT);
    EXPECT_EQ(f.timedWait(g, 5), QX_E_TIMEOUT);

    EXPECT_EQ(QXGateOpen(g), QX_S_OK);
    // Open lets every waiter through, however many.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(QXGateTryWait(g), QX_S_OK);
      EXPECT_EQ(f.timedWait(g, 0), QX_S_OK);
      EXPECT_EQ(f.timedWait(g, QX_WAIT_INFINITE), QX_S_OK);
      EXPECT_EQ(f.wait(g), QX_S_OK);
    }
    EXPECT_EQ(QXGateClose(g), QX_S_OK);
    EXPECT_EQ(QXGateTryWait(g), QX_E_FAIL);
    EXPECT_EQ(f.timedWait(g, 0), QX_E_TIMEOUT);
    EXPECT_EQ(f.destroy(g), QX_S_OK);
  }
}

TEST(QXGate, SignalWithoutWaitersLeavesTheGateClosed) {
  QXGateHandle g;
  ASSERT_EQ(QXEventCreate(nullptr, 0, &g), QX_S_OK);
  EXPECT_EQ(QXEventSignal(g), QX_S_OK);
  EXPECT_EQ(QXGateTryWait(g), QX_E_FAIL);
  // A signal also closes an open gate.
  QXGateOpen(g);
  EXPECT_EQ(QXEventSignal(g), QX_S_OK);
  EXPECT_EQ(QXGateTryWait(g), QX_E_FAIL);
  QXEventDestroy(g);
}

TEST(QXGate, OpenReleasesEveryWaiter) {
  QXGateHandle g;
  ASSERT_EQ(QXGateCreate("all", 0, &g), QX_S_OK);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&, i] {
      QXRESULT hr = (i % 2) ? QXGateWait(g) : QXGateTimedWait(g, QX_WAIT_INFINITE);
      if (hr == QX_S_OK) passed.fetch_add(1);
    });
  EXPECT_EQ(QXGateOpen(g), QX_S_OK);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 4);
  QXGateDestroy(g);
}

// Whoever waits when the signal comes is released; the signal is not kept
// for anyone who comes later. Signalling until every waiter is through
// means none was left behind, and the gate is closed afterwards.
TEST(QXGate, SignalReleasesTheThreadsWaitingThen) {
  QXGateHandle g;
  ASSERT_EQ(QXEventCreate("pulse", 0, &g), QX_S_OK);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (QXEventWait(g) == QX_S_OK) passed.fetch_add(1);
    });
  while (passed.load() < 3) {
    ASSERT_EQ(QXEventSignal(g), QX_S_OK);
    std::this_thread::yield();
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(QXGateTryWait(g), QX_E_FAIL);
  EXPECT_EQ(QXEventTimedWait(g, 1), QX_E_TIMEOUT);
  QXEventDestroy(g);
}

// The record under the gate, where the waiters can be counted: a pulse
// releases exactly those that wait at that moment.
TEST(QXGate, PulseReleasesOnlyCurrentWaiters) {
  qx::core::EventRecord e;
  ASSERT_EQ(e.init(false, true, false), 0);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (e.wait(qx::core::kWaitInfinite) == QX_S_OK) passed.fetch_add(1);
    });
  for (;;) {
    if (std::atomic_ref<uint32_t>(e.waiters).load() == 3) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(e.pulse(), QX_S_OK);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 3);
  EXPECT_EQ(e.wait(0), QX_E_TIMEOUT);
  e.destroy();
}

TEST(QXGate, TimedWaitPassesWhenOpenedMeanwhile) {
  QXGateHandle g;
  ASSERT_EQ(QXGateCreate(nullptr, 0, &g), QX_S_OK);
  std::thread opener([&] { QXGateOpen(g); });
  EXPECT_EQ(QXGateTimedWait(g, QX_WAIT_INFINITE), QX_S_OK);
  opener.join();
  QXGateDestroy(g);
}

TEST(QXGate, NullHandles) {
  QXGateHandle g = 0;
  EXPECT_EQ(QXGateCreate(nullptr, 0, nullptr), QX_E_POINTER);
  EXPECT_EQ(QXGateDestroy(0), QX_S_OK);
  EXPECT_EQ(QXEventDestroy(QX_INVALID_HANDLE), QX_S_OK);
  EXPECT_EQ(QXGateTryWait(g), QX_E_HANDLE);
}
