// The read-mostly lock: per-processor reader counts, a writer flag in one
// state word, futex sleeps after a short spin.
#include <qx/sync/ReadMostlyLock.h>

#include <qxcore/qxsystem.h>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace qx::sync {

unsigned cpuSlotSlow() noexcept {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0u : static_cast<unsigned>(cpu) % kCpuSlots;
}

ReadMostlyLock::ReadMostlyLock() noexcept : m_state(0), m_writerThread(0), m_readerThread(0), m_yields(0), m_sleeps(0) {}

ReadMostlyLock::~ReadMostlyLock() = default;

void ReadMostlyLock::wakeAll() noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void ReadMostlyLock::wakeWriter() noexcept {
  // Cleared before the wake, so that a writer about to sleep on the old
  // value does not.
  const uint32_t was = m_state.fetch_and(~kWriterSleeps, std::memory_order_seq_cst);
  if ((was & kWriterSleeps) != 0) wakeAll();
}

// Spins, then yields; false once the round has used both up.
bool ReadMostlyLock::pause(int& round) noexcept {
  if (round < kSpins) {
    ++round;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    return true;
  }
  if (round < kSpins + kYields) {
    ++round;
    m_yields.fetch_add(1, std::memory_order_relaxed);
    sched_yield();
    return true;
  }
  return false;
}

void ReadMostlyLock::backOff(int& round, uint32_t seen) noexcept {
  if (pause(round)) return;
  // Mark the word before sleeping on it, so that the release that changes
  // it knows to wake; a word that moved meanwhile is simply read again.
  if ((seen & kSleepers) == 0 &&
      !m_state.compare_exchange_strong(seen, seen | kSleepers, std::memory_order_seq_cst)) {
    return;
  }
  m_sleeps.fetch_add(1, std::memory_order_relaxed);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, seen | kSleepers, nullptr, nullptr,
          0);
  // Woken or not, a fresh round of spinning follows: the holder may just
  // have released.
  round = 0;
}

void ReadMostlyLock::drainStep(int& round) noexcept {
  if (pause(round)) return;
  // The bit is set before the readers are summed again, and each reader
  // reads it after its count went down: either the sum sees the last
  // reader gone, or that reader sees the bit and wakes.
  const uint32_t seen = m_state.fetch_or(kWriterSleeps, std::memory_order_seq_cst) | kWriterSleeps;
  if (sumOf(m_readers) == 0) return;
  m_sleeps.fetch_add(1, std::memory_order_relaxed);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  round = 0;
}

void ReadMostlyLock::wait() {
  int round = 0;
  uint32_t seen = m_state.load(std::memory_order_relaxed);
  for (;;) {
    if ((seen & kWriter) == 0) {
      if (m_state.compare_exchange_weak(seen, seen | kWriter, std::memory_order_seq_cst)) break;
      continue;
    }
    backOff(round, seen);
    seen = m_state.load(std::memory_order_relaxed);
  }
  // The flag is set: new readers keep out, the ones inside drain.
  round = 0;
  while (sumOf(m_readers) != 0) drainStep(round);
  m_writerThread.store(QXThreadGetID(), std::memory_order_relaxed);
}

bool ReadMostlyLock::tryWait() { return false; }

void ReadMostlyLock::signal() {
  m_writerThread.store(0, std::memory_order_relaxed);
  const uint32_t was = m_state.fetch_and(~(kWriter | kSleepers | kWriterSleeps), std::memory_order_seq_cst);
  if ((was & kSleepers) != 0) wakeAll();
}

unsigned ReadMostlyLock::readLockSlow(unsigned slot) noexcept {
  // The fast path's count is given back; it may have been all that a
  // sleeping writer waits for.
  readUnlock(slot);
  int round = 0;
  for (;;) {
    const uint32_t seen = m_state.load(std::memory_order_seq_cst);
    if ((seen & kWriter) != 0) {
      backOff(round, seen);
      continue;
    }
    slot = cpuSlot();
    m_readers[slot].value.fetch_add(1, std::memory_order_seq_cst);
    if ((m_state.load(std::memory_order_seq_cst) & kWriter) == 0) break;
    readUnlock(slot);
  }
  // Recorded for a reader that had to wait: a store on every read would
  // pass the field's cache line between the processors of all readers.
  m_readerThread.store(QXThreadGetID(), std::memory_order_relaxed);
  return slot;
}

}  // namespace qx::sync
