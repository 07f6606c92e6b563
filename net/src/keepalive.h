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
