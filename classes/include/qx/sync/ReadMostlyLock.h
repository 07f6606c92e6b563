// A reader/writer lock for data read far more often than written: readers
// count themselves on the cache line of their processor, so look-ups from
// many threads pass no line around.
#ifndef QX_SYNC_READMOSTLYLOCK_H
#define QX_SYNC_READMOSTLYLOCK_H

#include <qxcore/qxthreadsafety.h>

#include <qx/sync/LockObject.h>

#include <sys/rseq.h>

#include <atomic>
#include <cstdint>

namespace qx::sync {

// Per-processor counters: a count is split over this many cache lines, and
// a thread adds to the one of the processor it runs on, so that threads on
// different processors never write the same line.
constexpr unsigned kCpuSlots = 16;
QXCLASSES_API unsigned cpuSlotSlow() noexcept;
inline unsigned cpuSlot() noexcept {
  // The processor number the kernel keeps in the thread's restartable
  // sequence area: one load, no call.
  if (__rseq_size > 0) [[likely]] {
    const auto* area = reinterpret_cast<const struct rseq*>(static_cast<const char*>(__builtin_thread_pointer()) +
                                                             __rseq_offset);
    return __atomic_load_n(&area->cpu_id, __ATOMIC_RELAXED) % kCpuSlots;
  }
  return cpuSlotSlow();
}

struct alignas(64) CpuCounter {
  std::atomic<uint32_t> value{0};
};

// The total of a split count. Each part may wrap (a thread can add on one
// processor and take away on another); the sum modulo 2^32 is exact.
inline uint32_t sumOf(const CpuCounter (&counts)[kCpuSlots]) noexcept {
  uint32_t sum = 0;
  for (const CpuCounter& c : counts) sum += c.value.load(std::memory_order_seq_cst);
  return sum;
}

// Readers share, one writer excludes all. Readers count themselves on the
// line of their processor and only read the shared state word; a writer
// sets its flag (keeping new readers out) and waits until the readers'
// counts sum to 0. A waiter spins and yields for a few microseconds, then
// sleeps on the state word until a release wakes it. Not re-entrant: a
// holder must not take it again in any mode.
class QXCLASSES_API QX_CAPABILITY("mutex") ReadMostlyLock : public LockObject {
 public:
  ReadMostlyLock() noexcept;
  ~ReadMostlyLock() override;

  // The write lock. A waiting writer keeps new readers out.
  void wait() QX_ACQUIRE() override;
  // Never takes the lock.
  bool tryWait() QX_TRY_ACQUIRE(true) override;
  void signal() QX_RELEASE() override;

  // The read lock; the answer is the counter taken, for readUnlock.
  unsigned readLock() noexcept QX_ACQUIRE_SHARED() {
    const unsigned slot = cpuSlot();
    m_readers[slot].value.fetch_add(1, std::memory_order_seq_cst);
    // Ordered after the add: a writer that sets its flag later sees this
    // reader in its sum.
    if ((m_state.load(std::memory_order_seq_cst) & kWriter) == 0) return slot;
    return readLockSlow(slot);
  }
  void readUnlock(unsigned slot) noexcept QX_RELEASE_SHARED() {
    m_readers[slot].value.fetch_sub(1, std::memory_order_seq_cst);
    // A writer asleep waiting for the readers to drain is woken by each
    // reader that leaves; it sums again.
    if ((m_state.load(std::memory_order_seq_cst) & kWriterSleeps) != 0) wakeWriter();
  }
  // For a thread that may have moved to another processor since readLock.
  void readUnlock() noexcept QX_RELEASE_SHARED() { readUnlock(cpuSlot()); }

  // How often a waiter yielded the processor and how often it slept (both
  // modes), for the tests and benchmarks.
  uint64_t yields() const noexcept { return m_yields.load(std::memory_order_relaxed); }
  uint64_t sleeps() const noexcept { return m_sleeps.load(std::memory_order_relaxed); }

  // Spins, then yields, per wait before a waiter sleeps.
  static constexpr int kSpins = 64;
  static constexpr int kYields = 4;

 private:
  // The state word: a writer that holds or waits for the lock, "someone
  // sleeps until the writer releases" and "the writer sleeps until the
  // readers drain".
  static constexpr uint32_t kWriter = 1u;
  static constexpr uint32_t kSleepers = 2u;
  static constexpr uint32_t kWriterSleeps = 4u;

  // Gives the fast path's count back and takes one again: the analysis
  // sees a release of what it does not hold.
  unsigned readLockSlow(unsigned slot) noexcept QX_NO_THREAD_SAFETY_ANALYSIS;
  // One step of waiting for the writer's release: spins and yields first,
  // then sleeps while the word still reads `seen` (with the sleepers bit
  // set); a word that changed meanwhile returns at once.
  void backOff(int& round, uint32_t seen) noexcept;
  // One step of the writer's wait for the readers.
  void drainStep(int& round) noexcept;
  bool pause(int& round) noexcept;
  void wakeWriter() noexcept;
  void wakeAll() noexcept;

  // The state word has its own line, read by every reader and written only
  // by writers and waiters; the counters have one line each.
  alignas(64) std::atomic<uint32_t> m_state;
  CpuCounter m_readers[kCpuSlots];
  // The reader thread is the last reader that waited for a writer.
  alignas(64) std::atomic<uint32_t> m_writerThread;
  std::atomic<uint32_t> m_readerThread;
  std::atomic<uint64_t> m_yields;
  std::atomic<uint64_t> m_sleeps;
};

// Holds the read lock for its scope.
class QX_SCOPED_CAPABILITY ReadMostlyReadGuard {
 public:
  explicit ReadMostlyReadGuard(ReadMostlyLock& lock) noexcept QX_ACQUIRE_SHARED(lock)
      : m_lock(lock), m_slot(lock.readLock()) {}
  ~ReadMostlyReadGuard() QX_RELEASE() { m_lock.readUnlock(m_slot); }
  ReadMostlyReadGuard(const ReadMostlyReadGuard&) = delete;
  ReadMostlyReadGuard& operator=(const ReadMostlyReadGuard&) = delete;

 private:
  ReadMostlyLock& m_lock;
  unsigned m_slot;
};

// Holds the write lock for its scope (LockGuard, visible to the analysis).
class QX_SCOPED_CAPABILITY ReadMostlyWriteGuard {
 public:
  explicit ReadMostlyWriteGuard(ReadMostlyLock& lock) QX_ACQUIRE(lock) : m_lock(lock) { m_lock.wait(); }
  ~ReadMostlyWriteGuard() QX_RELEASE() { m_lock.signal(); }
  ReadMostlyWriteGuard(const ReadMostlyWriteGuard&) = delete;
  ReadMostlyWriteGuard& operator=(const ReadMostlyWriteGuard&) = delete;

 private:
  ReadMostlyLock& m_lock;
};

}  // namespace qx::sync

#endif  // QX_SYNC_READMOSTLYLOCK_H
