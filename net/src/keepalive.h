// The keep-alive timer: one thread per process that sleeps on the core's
// timed event until the soonest due connection, woken early by a nudge and
// ended by an exit flag. Its scan of the connections is a hook: the layer
// installs the scan of its session table, the tests a fake.
#ifndef QLNET_SRC_KEEPALIVE_H
#define QLNET_SRC_KEEPALIVE_H

#include <atomic>
#include <cstdint>

namespace qln {

// Thread states.
enum : uint32_t { kTimerNone = 0, kTimerStarting = 1, kTimerRunning = 2, kTimerFailed = 3 };

// One scan: sends what is due and gives the milliseconds until the next
// connection is due (0: nothing to watch). `stopping` tells it to give up
// at once; it says so by returning kScanStopped.
constexpr uint32_t kScanStopped = 0xFFFFFFFFu;
using KeepAliveScan = uint32_t (*)(const std::atomic<bool>& stopping);
extern KeepAliveScan g_keepAliveScan;

// The scan over a table of connections (the session table, or a fake).
// Table gives: sessions(), established(s), slots(s), conn(s, i) -> C*, and
// for a connection open(c), countdown(c), lastSend(c) (read without a
// lock: atomics), tryLock(c), unlock(c), keepAlive(c) -> status,
// reconnect(c) -> bool (phase 3000), and now().
// A due connection whose send mutex is held (a chunk going out, or a
// reconnect running) is skipped this round and looked at again soon.
constexpr uint32_t kBusyRetryMs = 100;
template <typename Table>
uint32_t ScanKeepAlives(Table& table, const std::atomic<bool>& stopping) {
  for (int round = 0; round < 4096; ++round) {
    const uint32_t now = table.now();
    uint32_t next = 0;
    bool acted = false;
    for (uint32_t s = 0; s < table.sessions() && !acted; ++s) {
      if (!table.established(s)) continue;
      const uint32_t slots = table.slots(s);
      for (uint32_t i = 0; i < slots && !acted; ++i) {
        auto* c = table.conn(s, i);
        if (!table.open(c)) continue;
        const uint32_t countdown = table.countdown(c);
        if (countdown == 0) continue;
        const int32_t remaining = static_cast<int32_t>(table.lastSend(c) + countdown - now);
        if (stopping.load()) return kScanStopped;
        if (remaining >= 1) {
          const uint32_t wait = static_cast<uint32_t>(remaining);
          if (next == 0 || wait < next) next = wait;
          continue;
        }
        if (!table.tryLock(c)) {
          if (next == 0 || kBusyRetryMs < next) next = kBusyRetryMs;
          continue;
        }
        const uint32_t again = table.countdown(c);
        const int32_t still = static_cast<int32_t>(table.lastSend(c) + again - table.now());
        if (table.open(c) && again != 0 && still < 1 && !stopping.load()) {
          if (table.keepAlive(c) != 0 && !stopping.load()) table.reconnect(c);
          acted = true;
        }
        table.unlock(c);
        if (!acted && (next == 0 || kBusyRetryMs < next)) next = kBusyRetryMs;
      }
    }
    if (stopping.load()) return kScanStopped;
    if (!acted) return next;
  }
  return kBusyRetryMs;
}

// Test hook: the timer thread fails to start.
extern bool g_keepAliveThreadFails;

// Keep-alive creation at start-up: false when the event or the timer mutex
// cannot be made (auto-reconnect is then off for the process).
bool KeepAliveCreate();
// Last client: KeepAliveTerm with the end's type (an ordinary end joins
// the thread) and the objects go.
void KeepAliveDestroy(uint32_t shutdownType);
uint32_t KeepAliveInit();
void KeepAliveNudge();
void KeepAliveTerm(uint32_t shutdownType);
// The timer procedure: one scan, then the next due time is armed.
void TimerProc();

// The timer mutex guards the VELT count and the largest interval.
void TimerMutexAcquire();
void TimerMutexRelease();
extern uint32_t g_veltConnections;
extern uint32_t g_largestKeepAlive;

// For the tests: the thread's state, the armed wait (0 none), and how
// many times the timer procedure ran.
uint32_t KeepAliveThreadState();
uint32_t KeepAliveArmedWait();
uint64_t KeepAliveRuns();

}  // namespace qln

#endif  // QLNET_SRC_KEEPALIVE_H
