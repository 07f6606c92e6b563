// Small system services: ids, counters, byte order, atomics, sleeping and
// processor affinity.
#include <qxcore/qxsystem.h>

#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "qxinternal.h"
#include "qxsystem_internal.h"

namespace qx::core {
namespace {
// Most functions here are thin layers over compiler builtins or kernel calls. The state kept is
// this process-wide counter and one cached id per thread. A thread draws its id from the counter
// when it first asks, unless adoptThreadId has already stored one, so a thread given an id by its
// creator must adopt it before asking. Both affinity entry points go through setAffinity, which
// reads the old mask before it sets the new one.
std::atomic<uint32_t> g_nextThreadId{1};
// Zero marks a thread that has not yet been given an id.
thread_local uint32_t t_threadId = 0;
}  // namespace

// Relaxed order is enough because the atomic add alone keeps concurrent callers from getting the
// same value; no other data is published through the counter.
uint32_t allocateThreadId() noexcept {
  // Starts at 1: callers take 0 for "no thread".
  return g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
}

uint32_t currentThreadId() noexcept {
  if (t_threadId == 0) t_threadId = allocateThreadId();
  return t_threadId;
}

// Sets the id of the calling thread only, so it has to run on the new thread itself, as the
// trampoline in threads.cpp does first.
void adoptThreadId(uint32_t id) noexcept { t_threadId = id; }

uint32_t currentProcessId() noexcept { return static_cast<uint32_t>(getpid()); }
}  // namespace qx::core

// ---------------------------------------------------------------------------
// Byte order and unaligned access.

QXCORE_API uint16_t QXSwapInt16(uint32_t value) { return __builtin_bswap16(static_cast<uint16_t>(value)); }
// Swaps whatever the host's byte order is: 0x11223344 becomes 0x44332211.
QXCORE_API uint32_t QXSwapInt32(uint32_t value) { return __builtin_bswap32(value); }
QXCORE_API uint64_t QXSwapInt64(uint64_t value) { return __builtin_bswap64(value); }

// Copying with memcpy avoids dereferencing a misaligned pointer, which the language does not
// allow. The bytes keep the host's order.
QXCORE_API uint16_t QXGetUnalignedInt16(const void* address) {
  uint16_t v;
  std::memcpy(&v, address, sizeof v);
  return v;
}
QXCORE_API uint32_t QXGetUnalignedInt32(const void* address) {
  uint32_t v;
  std::memcpy(&v, address, sizeof v);
  return v;
}
QXCORE_API uint64_t QXGetUnalignedInt64(const void* address) {
  uint64_t v;
  std::memcpy(&v, address, sizeof v);
  return v;
}
QXCORE_API void QXPutUnalignedInt16(void* address, uint16_t value) { std::memcpy(address, &value, sizeof value); }
QXCORE_API void QXPutUnalignedInt32(void* address, uint32_t value) { std::memcpy(address, &value, sizeof value); }
QXCORE_API void QXPutUnalignedInt64(void* address, uint64_t value) { std::memcpy(address, &value, sizeof value); }

// Rounds up to a multiple of 8: 13 + 7 is 20, which masks to 16, while 16 + 7 is 23 and stays at
// 16.
QXCORE_API uint64_t QXGetAlignedSize(uint64_t size) { return (size + 7) & ~static_cast<uint64_t>(7); }

// ---------------------------------------------------------------------------
// Interlocked arithmetic, all sequentially consistent.

QXCORE_API int32_t QXAtomicIncrement(volatile int32_t* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
// Returns the value after the subtraction, so just one caller sees a count go from 1 to 0.
QXCORE_API int32_t QXAtomicDecrement(volatile int32_t* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
// Returns the value before the exchange, unlike the increment and decrement above.
QXCORE_API int32_t QXAtomicExchange(volatile int32_t* target, int32_t value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
QXCORE_API int32_t QXAtomicCompareExchange(volatile int32_t* target, int32_t newValue, int32_t comparand) {
  int32_t expected = comparand;
  // On a mismatch the builtin stores the current value in expected; on a match expected already
  // equals it. With comparand 5, a target of 7 stays and 7 is returned, so a result equal to
  // comparand means success. The false asks for the strong form, which does not fail spuriously.
  __atomic_compare_exchange_n(target, &expected, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;  // the old value whether or not it was replaced
}
QXCORE_API int32_t QXAtomicAdd32(volatile int32_t* target, int32_t addend) {
  // Wraps like the hardware instruction instead of overflowing signed.
  return static_cast<int32_t>(
      __atomic_add_fetch(reinterpret_cast<volatile uint32_t*>(target), static_cast<uint32_t>(addend), __ATOMIC_SEQ_CST));
}
// Takes the same unsigned route as the 32-bit add and returns the new sum.
QXCORE_API int64_t QXAtomicAddSZ(volatile int64_t* target, int64_t addend) {
  return static_cast<int64_t>(
      __atomic_add_fetch(reinterpret_cast<volatile uint64_t*>(target), static_cast<uint64_t>(addend), __ATOMIC_SEQ_CST));
}

// ---------------------------------------------------------------------------
// Counters and waiting.

namespace {
int64_t monotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widening the seconds first keeps the product in 64 bits; 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

QXCORE_API uint32_t QXPerfGetCountMS(void) {
  // Since boot, suspended time included, as the tick count counts.
  timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the count wraps after about 49.7 days. Unsigned subtraction of two
  // counts still gives the right interval if it is shorter than that.
  return static_cast<uint32_t>(ms);
}

QXCORE_API int64_t QXPerfGetCount(void) { return monotonicNanoseconds(); }

// Matches the nanosecond unit of QXPerfGetCount; the two must change together, since a count
// difference divided by this gives seconds.
QXCORE_API int64_t QXPerfGetFreq(void) { return 1000000000; }

QXCORE_API void QXSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();  // a zero sleep gives up the time slice
    return;
  }
  // One structure serves as request and remainder: an interrupted nanosleep writes the unslept
  // time back, so a retry waits only for the rest.
  timespec ts;
  ts.tv_sec = milliseconds / 1000u;
  // The remainder keeps tv_nsec below one billion, as nanosleep requires: 1500 ms is 1 s and
  // 500000000 ns.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  // Signals must not cut the sleep short.
  qx::core::retryEintr([&] { return nanosleep(&ts, &ts); });
}

QXCORE_API QXRESULT QXThreadYield(void) {
  sched_yield();
  return QX_S_OK;
}

// ---------------------------------------------------------------------------
// Ids and pseudo handles.

QXCORE_API uint32_t QXThreadGetID(void) { return qx::core::currentThreadId(); }
QXCORE_API QXHandle QXThreadGetHandle(void) { return QX_CURRENT_THREAD_HANDLE; }
QXCORE_API uint32_t QXProcessGetID(void) { return qx::core::currentProcessId(); }
QXCORE_API QXHandle QXProcessGetHandle(void) { return QX_CURRENT_PROCESS_HANDLE; }

// ---------------------------------------------------------------------------
// Processor affinity.

namespace {
// Pid 0 in the scheduler calls means the calling thread. Bit n stands for processor n, so 0x5
// selects processors 0 and 2, and only the first 64 can be named.
QXRESULT setAffinity(uint64_t* previousMask, uint64_t newMask) {
  cpu_set_t old;
  CPU_ZERO(&old);
  if (sched_getaffinity(0, sizeof old, &old) != 0) return qx::core::resultFromErrno(errno);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (newMask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  // An empty mask is refused as the original call refuses it.
  if (CPU_COUNT(&set) == 0) return qx::core::resultFromErrno(EINVAL);
  if (sched_setaffinity(0, sizeof set, &set) != 0) return qx::core::resultFromErrno(errno);
  // Reached only once the new mask is in force; null means the caller does not want the old one.
  if (previousMask) {
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
      if (CPU_ISSET(cpu, &old)) mask |= uint64_t{1} << cpu;
    *previousMask = mask;
  }
  return QX_S_OK;
}
}  // namespace

// Both pointers must be valid, as neither is checked here. On failure the previous mask reads 0.
QXCORE_API QXRESULT QXGetSetCpuAffinity(uint64_t* previousMask, const uint64_t* newMask) {
  QXRESULT hr = setAffinity(previousMask, *newMask);
  if (QX_FAILED(hr)) *previousMask = 0;
  return hr;
}

QXCORE_API QXRESULT QXSetCpuAffinity(const uint64_t* newMask) { return setAffinity(nullptr, *newMask); }
