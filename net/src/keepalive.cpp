// The keep-alive timer thread. In place of a system timer and a message
// loop, the thread waits on one auto-reset event with the time until the
// armed due time; a nudge and the exit are flags set before the event.
#include "keepalive.h"

#include <qxcore/qxmutex.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxthread.h>

#include "netlayer.h"

namespace qln {

KeepAliveScan g_keepAliveScan = nullptr;
bool g_keepAliveThreadFails = false;
uint32_t g_veltConnections = 0;
uint32_t g_largestKeepAlive = 0;

namespace {

QXAutoEventHandle s_event = QX_INVALID_HANDLE;
QXMutexHandle s_timerMutex = QX_INVALID_HANDLE;
QXThreadHandle s_thread = QX_INVALID_HANDLE;
std::atomic<uint32_t> s_threadState{kTimerNone};
// Each start has its own number, so that a thread left running by a forced
// end never writes the state of a later one.
std::atomic<uint32_t> s_generation{0};
std::atomic<bool> s_stopping{false};
std::atomic<bool> s_idle{false};
std::atomic<bool> s_exit{false};
std::atomic<bool> s_nudge{false};
std::atomic<int> s_inProc{0};
std::atomic<uint64_t> s_runs{0};
// The armed wait (0 none) and when it was armed; under the timer mutex.
std::atomic<uint32_t> s_armed{0};
uint32_t s_armedAt = 0;

uint32_t now() { return QXPerfGetCountMS(); }

class TimerLock {
 public:
  TimerLock() { TimerMutexAcquire(); }
  ~TimerLock() { TimerMutexRelease(); }
  TimerLock(const TimerLock&) = delete;
  TimerLock& operator=(const TimerLock&) = delete;
};

// Milliseconds until the armed time (0 when due), or none.
uint32_t armedRemaining() {
  TimerLock hold;
  const uint32_t armed = s_armed.load();
  if (armed == 0) return QX_WAIT_INFINITE;
  const int32_t left = static_cast<int32_t>(s_armedAt + armed - now());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

uint32_t timerThread(void* arg) {
  const uint32_t generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  s_threadState.store(kTimerRunning);
  QLN_TRACE(3, "NSLVELTTimerThread: start");
  while (!s_exit.load()) {
    const uint32_t wait = armedRemaining();
    QXAutoEventWait(s_event, wait);
    if (s_exit.load()) break;
    const bool nudged = s_nudge.exchange(false);
    if (nudged || armedRemaining() == 0) TimerProc();
  }
  QLN_TRACE(3, "NSLVELTTimerThread: exiting");
  uint32_t running = kTimerRunning;
  if (s_generation.load() == generation) s_threadState.compare_exchange_strong(running, kTimerNone);
  return 0;
}

}  // namespace

void TimerMutexAcquire() {
  if (s_timerMutex != QX_INVALID_HANDLE) QXMutexAcquire(s_timerMutex);
}
void TimerMutexRelease() {
  if (s_timerMutex != QX_INVALID_HANDLE) QXMutexRelease(s_timerMutex);
}

bool KeepAliveCreate() {
  if (s_event == QX_INVALID_HANDLE && QX_FAILED(QXAutoEventCreate(&s_event))) s_event = QX_INVALID_HANDLE;
  if (s_timerMutex == QX_INVALID_HANDLE && QX_FAILED(QXMutexCreate(nullptr, 0, &s_timerMutex)))
    s_timerMutex = QX_INVALID_HANDLE;
  if (s_event != QX_INVALID_HANDLE && s_timerMutex != QX_INVALID_HANDLE) return true;
  QLN_TRACE(1, "Unable to create VELT Mutexes or events");
  KeepAliveDestroy(0);
  return false;
}

void KeepAliveDestroy(uint32_t shutdownType) {
  const bool threadLeft = s_thread != QX_INVALID_HANDLE && shutdownType != 0;
  KeepAliveTerm(shutdownType);
  // A thread let go by a forced end may still wait on the event: its
  // objects stay (the process is leaving).
  if (threadLeft || s_thread != QX_INVALID_HANDLE || s_threadState.load() == kTimerRunning) return;
  if (s_event != QX_INVALID_HANDLE) QXAutoEventDestroy(s_event);
  s_event = QX_INVALID_HANDLE;
  if (s_timerMutex != QX_INVALID_HANDLE) QXMutexDestroy(s_timerMutex);
  s_timerMutex = QX_INVALID_HANDLE;
  s_threadState.store(kTimerNone);
  g_veltConnections = 0;
  g_largestKeepAlive = 0;
}

uint32_t KeepAliveInit() {
  uint32_t none = kTimerNone;
  if (!s_threadState.compare_exchange_strong(none, kTimerStarting)) return 0;
  s_stopping.store(false);
  s_exit.store(false);
  s_idle.store(false);
  s_nudge.store(false);
  const uint32_t generation = s_generation.fetch_add(1) + 1;
  QXRESULT hr = QX_E_FAIL;
  if (!g_keepAliveThreadFails && s_event != QX_INVALID_HANDLE) {
    uint32_t id = 0;
    hr = QXThreadCreate(timerThread, reinterpret_cast<void*>(static_cast<uintptr_t>(generation)), 0, 0, &s_thread,
                        &id);
  }
  if (QX_FAILED(hr)) {
    QLN_TRACE(1, "KeepAliveInit Unable to start NSLVELTTimerThread");
    s_thread = QX_INVALID_HANDLE;
    s_threadState.store(kTimerFailed);
    return 0;
  }
  for (int i = 0; i < 50 && s_threadState.load() != kTimerRunning; ++i) QXSleep(50);
  return 0;
}

void KeepAliveNudge() {
  QLN_TRACE(4, "KeepAliveNudge: in");
  const uint32_t state = s_threadState.load();
  if (state == kTimerRunning) {
    s_nudge.store(true);
    QXAutoEventSet(s_event);
  } else if (state == kTimerNone || state == kTimerFailed) {
    TimerProc();
  }
  QLN_TRACE(4, "KeepAliveNudge: out");
}

void TimerProc() {
  if (s_stopping.load()) {
    s_idle.store(true);
    QLN_TRACE(4, "TimerProc: terminated (1)");
    return;
  }
  QLN_TRACE(4, "TimerProc: in");
  s_runs.fetch_add(1);
  {
    TimerLock hold;
    s_armed.store(0);
  }
  s_inProc.fetch_add(1);
  const uint32_t next = g_keepAliveScan ? g_keepAliveScan(s_stopping) : 0;
  if (next == kScanStopped || s_stopping.load()) {
    s_idle.store(true);
    s_inProc.fetch_sub(1);
    QLN_TRACE(4, "TimerProc: terminated (2)");
    return;
  }
  if (next == 0) {
    s_idle.store(true);
  } else {
    TimerLock hold;
    if (!s_stopping.load()) {
      s_armedAt = now();
      s_armed.store(next);
    }
  }
  s_inProc.fetch_sub(1);
  QLN_TRACE(4, "TimerProc: out");
}

void KeepAliveTerm(uint32_t shutdownType) {
  if (s_threadState.load() == kTimerNone) return;
  {
    TimerLock hold;
    s_armed.store(0);
    s_stopping.store(true);
  }
  // A scan that is under way gives up at its next connection; one blocked
  // in a send is waited for as long as a keep-alive may take.
  if (shutdownType == 0) {
    const uint32_t limit = g_largestKeepAlive + 100;
    const uint32_t start = now();
    while (s_inProc.load() > 0 && now() - start < limit) QXSleep(50);
  }
  s_exit.store(true);
  if (s_event != QX_INVALID_HANDLE) QXAutoEventSet(s_event);
  if (s_thread == QX_INVALID_HANDLE) {
    if (s_threadState.load() != kTimerFailed) s_threadState.store(kTimerNone);
    return;
  }
  if (shutdownType != 0) {
    // Forced (the process is leaving): wait for nothing; the library stays
    // mapped, so the thread may finish on its own.
    QXThreadDetach(s_thread);
    s_thread = QX_INVALID_HANDLE;
    s_threadState.store(kTimerNone);
    return;
  }
  for (int i = 0; i < 50 && s_threadState.load() != kTimerNone; ++i) QXSleep(50);
  if (s_threadState.load() == kTimerNone) {
    QXThreadJoin(s_thread, nullptr);
  } else {
    QLN_TRACE(1, "KeepAliveTerm: timer thread did not end in time");
    QXThreadDetach(s_thread);
    s_threadState.store(kTimerNone);
  }
  s_thread = QX_INVALID_HANDLE;
}

uint32_t KeepAliveThreadState() { return s_threadState.load(); }
uint32_t KeepAliveArmedWait() { return s_armed.load(); }
uint64_t KeepAliveRuns() { return s_runs.load(); }

}  // namespace qln
