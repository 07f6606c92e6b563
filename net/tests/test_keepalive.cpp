// The keep-alive timer over fake connections: one keep-alive per idle
// interval, none for a busy connection, the timer's pace set by the
// shortest interval, a held send mutex skipped, the thread's end, and the
// inline scan when the thread cannot start. Times have generous bounds.
#include <gtest/gtest.h>

#include <qxcore/qxsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "keepalive.h"

using namespace qln;

namespace {

// One connection as the scan sees it, with times and intervals in milliseconds. The shield plays
// the send mutex; the log has its own mutex so that a test can read it while the shield is held.
// The fields that the senders and the scan share are atomic.
struct FakeConn {
  std::atomic<uint16_t> state{1};
  std::atomic<uint32_t> countdown{0};
  std::atomic<uint32_t> lastSend{0};
  uint32_t interval = 0;
  std::mutex shield;
  std::mutex logMutex;
  std::vector<uint32_t> keepAlives;  // times
  std::atomic<int> failKeepAlive{0};
  std::atomic<int> reconnects{0};
  std::vector<std::thread::id> threads;
};

// The table the scan works on: one established session whose slots are all the fake connections.
// The deque keeps references from add valid as it grows, and it never has to move a FakeConn,
// which its mutexes and atomics forbid.
struct FakeTable {
  std::deque<FakeConn> conns;
  uint32_t sessions() { return 1; }
  bool established(uint32_t) { return true; }
  uint32_t slots(uint32_t) { return static_cast<uint32_t>(conns.size()); }
  FakeConn* conn(uint32_t, uint32_t i) { return &conns[i]; }
  bool open(FakeConn* c) { return c->state.load() == 1; }
  uint32_t countdown(FakeConn* c) { return c->countdown.load(); }
  uint32_t lastSend(FakeConn* c) { return c->lastSend.load(); }
  // Never blocks: a false result tells the scan that a sender holds the connection.
  bool tryLock(FakeConn* c) { return c->shield.try_lock(); }
  void unlock(FakeConn* c) { c->shield.unlock(); }
  // The attempt is logged before the failure is decided, so a failed keep-alive counts too. Only a
  // successful one renews lastSend and the countdown, which makes the connection due again a full
  // interval later.
  uint32_t keepAlive(FakeConn* c) {
    {
      std::lock_guard<std::mutex> hold(c->logMutex);
      c->keepAlives.push_back(now());
      c->threads.push_back(std::this_thread::get_id());
    }
    if (c->failKeepAlive.load()) return 3111;
    c->lastSend.store(now());
    c->countdown.store(c->interval);
    return 0;
  }
  // State 0 makes open() false from here on, so a connection whose reconnect failed is not tried
  // again.
  bool reconnect(FakeConn* c) {
    c->reconnects.fetch_add(1);
    c->state.store(0);
    return false;
  }
  uint32_t now() { return QXPerfGetCountMS(); }
};

// The scan hook is a plain function pointer without a context argument, so the running test's
// table is reached through this global.
FakeTable* s_table = nullptr;
std::atomic<int> s_scans{0};
std::mutex s_scanMutex;
std::vector<uint32_t> s_scanTimes;

// Counts the scan, then runs the real one over the fake table and hands its result back unchanged.
uint32_t fakeScan(const std::atomic<bool>& stopping) {
  s_scans.fetch_add(1);
  {
    std::lock_guard<std::mutex> hold(s_scanMutex);
    s_scanTimes.push_back(QXPerfGetCountMS());
  }
  return ScanKeepAlives(*s_table, stopping);
}

// The table and the hook are in place before KeepAliveCreate, since fakeScan uses s_table without
// a null check. For the same reason TearDown clears them only after KeepAliveDestroy.
class NetKeepAlive : public ::testing::Test {
 protected:
  void SetUp() override {
    s_table = &table;
    s_scans = 0;
    s_scanTimes.clear();
    g_keepAliveScan = &fakeScan;
    ASSERT_TRUE(KeepAliveCreate());
  }
  void TearDown() override {
    KeepAliveDestroy(0);
    g_keepAliveScan = nullptr;
    // Reset so that a test which made the thread fail does not affect the next one.
    g_keepAliveThreadFails = false;
    s_table = nullptr;
  }
  // The connection starts as if it had just sent, so its first keep-alive is due one interval from
  // now. Add connections before KeepAliveInit: nothing guards the deque against a scan while it
  // grows.
  FakeConn& add(uint32_t interval) {
    FakeConn& c = table.conns.emplace_back();
    c.interval = interval;
    c.countdown = interval;
    c.lastSend = QXPerfGetCountMS();
    return c;
  }
  static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  static std::vector<uint32_t> keepAlives(FakeConn& c) {
    std::lock_guard<std::mutex> hold(c.logMutex);
    return c.keepAlives;
  }
  FakeTable table;
};

}  // namespace

TEST_F(NetKeepAlive, IdleConnectionGetsOnePerInterval) {
  FakeConn& c = add(1000);
  const uint32_t start = QXPerfGetCountMS();
  KeepAliveInit();
  ASSERT_EQ(KeepAliveThreadState(), static_cast<uint32_t>(kTimerRunning));
  KeepAliveNudge();
  sleepMs(3500);
  KeepAliveTerm(0);
  const std::vector<uint32_t> times = keepAlives(c);
  ASSERT_GE(times.size(), 2u);
  ASSERT_LE(times.size(), 4u);
  // The signed difference stays right when the millisecond counter wraps. Due times near 1000,
  // 2000 and 3000 give three keep-alives in 3500 ms, and the bounds allow one either way.
  EXPECT_GE(static_cast<int32_t>(times[0] - start), 900);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(static_cast<int32_t>(times[i] - times[i - 1]), 500) << i;
}

TEST_F(NetKeepAlive, BusyConnectionGetsNone) {
  FakeConn& c = add(1000);
  KeepAliveInit();
  KeepAliveNudge();
  std::atomic<bool> stop{false};
  // Acts as a real sender, renewing the times under the send mutex. At 300 ms between sends the
  // 1000 ms interval never runs out, though the test lasts more than two of them.
  std::thread sender([&] {
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> hold(c.shield);
        c.lastSend.store(QXPerfGetCountMS());
        c.countdown.store(c.interval);
      }
      sleepMs(300);
    }
  });
  sleepMs(2500);
  stop = true;
  sender.join();
  KeepAliveTerm(0);
  EXPECT_TRUE(keepAlives(c).empty());
}

// In 3100 ms the 500 ms connection comes due about six times and the 2000 ms one once. The slow
// one must neither hold back the fast one nor be sent to at its pace.
TEST_F(NetKeepAlive, ShortestIntervalSetsThePace) {
  FakeConn& fast = add(500);
  FakeConn& slow = add(2000);
  KeepAliveInit();
  KeepAliveNudge();
  sleepMs(3100);
  KeepAliveTerm(0);
  const size_t fastCount = keepAlives(fast).size();
  const size_t slowCount = keepAlives(slow).size();
  EXPECT_GE(fastCount, 4u);
  EXPECT_LE(fastCount, 7u);
  EXPECT_GE(slowCount, 1u);
  EXPECT_LE(slowCount, 2u);
  // The timer sleeps between due times instead of polling.
  EXPECT_LE(s_scans.load(), 16);
}

// Both connections come due together. A scan that waited for the held mutex would hang the timer
// thread, and the free connection could get one keep-alive at most, not the two required.
TEST_F(NetKeepAlive, HeldSendMutexIsSkippedNotWaitedFor) {
  FakeConn& held = add(300);
  FakeConn& free = add(300);
  held.shield.lock();
  KeepAliveInit();
  KeepAliveNudge();
  sleepMs(1000);
  EXPECT_TRUE(keepAlives(held).empty());
  EXPECT_GE(keepAlives(free).size(), 2u);
  held.shield.unlock();
  // The skipped connection is still due, so it must be served soon after the unlock.
  sleepMs(400);
  KeepAliveTerm(0);
  EXPECT_GE(keepAlives(held).size(), 1u);
}

TEST_F(NetKeepAlive, FailedKeepAliveRunsTheReconnect) {
  FakeConn& c = add(200);
  c.failKeepAlive = 1;
  KeepAliveInit();
  KeepAliveNudge();
  sleepMs(800);
  KeepAliveTerm(0);
  // Four intervals pass, but the failed reconnect closed the connection, so there is just one
  // attempt.
  EXPECT_EQ(keepAlives(c).size(), 1u);
  EXPECT_EQ(c.reconnects.load(), 1);
}

TEST_F(NetKeepAlive, TermEndsTheThreadInTime) {
  add(30000);
  KeepAliveInit();
  KeepAliveNudge();
  sleepMs(100);
  ASSERT_EQ(KeepAliveThreadState(), static_cast<uint32_t>(kTimerRunning));
  const auto start = std::chrono::steady_clock::now();
  KeepAliveTerm(0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(KeepAliveThreadState(), static_cast<uint32_t>(kTimerNone));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  // A later connection starts a new thread.
  KeepAliveInit();
  EXPECT_EQ(KeepAliveThreadState(), static_cast<uint32_t>(kTimerRunning));
  KeepAliveTerm(0);
}

TEST_F(NetKeepAlive, WithoutTheThreadTheNudgeScansInline) {
  g_keepAliveThreadFails = true;
  FakeConn& c = add(200);
  KeepAliveInit();
  EXPECT_EQ(KeepAliveThreadState(), static_cast<uint32_t>(kTimerFailed));
  KeepAliveNudge();
  // The first nudge comes well before the 200 ms are over, so its scan finds nothing due; the one
  // after 300 ms does.
  EXPECT_TRUE(keepAlives(c).empty());
  sleepMs(300);
  KeepAliveNudge();
  const std::vector<uint32_t> times = keepAlives(c);
  ASSERT_EQ(times.size(), 1u);
  {
    std::lock_guard<std::mutex> hold(c.logMutex);
    // The keep-alive ran on the test's own thread, inside the nudge.
    EXPECT_EQ(c.threads[0], std::this_thread::get_id());
  }
  KeepAliveTerm(0);
}

TEST_F(NetKeepAlive, StressManyConnectionsAndSenders) {
  constexpr int kConns = 24;
  // Intervals of 50, 60, 70, 80 and 90 ms, repeated over the 24 connections.
  for (int i = 0; i < kConns; ++i) add(50 + 10 * (i % 5));
  KeepAliveInit();
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      int n = 0;
      while (!stop.load()) {
        // The senders start at slots 0, 7, 14 and 21 and walk round the table, so they meet the
        // scan on changing connections.
        FakeConn& c = table.conns[static_cast<size_t>((t * 7 + n++) % kConns)];
        {
          std::lock_guard<std::mutex> hold(c.shield);
          c.lastSend.store(QXPerfGetCountMS());
        }
        KeepAliveNudge();
        sleepMs(3);
      }
    });
  }
  sleepMs(1200);
  stop = true;
  for (std::thread& t : senders) t.join();
  KeepAliveTerm(0);
  size_t total = 0;
  for (FakeConn& c : table.conns) total += keepAlives(c).size();
  EXPECT_GT(total, 0u);
  EXPECT_EQ(KeepAliveThreadState(), static_cast<uint32_t>(kTimerNone));
}
