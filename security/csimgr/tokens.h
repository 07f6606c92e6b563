// The spinning reader/writer lock and the process-wide table of session
// tokens.
#ifndef QLCSIMGR_TOKENS_H
#define QLCSIMGR_TOKENS_H

#include <qlsecurity/IQXEntity.h>

#include <qx/sync/LockObject.h>

#include <sys/rseq.h>

#include <atomic>
#include <new>
#include <vector>

namespace csimgr {

// An object in static storage that is never destroyed: the library's
// detach still uses it after the static objects are gone, and it holds no
// heap block that would outlive the unloaded library.
template <class T>
class Immortal {
 public:
  Immortal() { ::new (static_cast<void*>(m_bytes)) T(); }
  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(m_bytes)); }

 private:
  alignas(T) unsigned char m_bytes[sizeof(T)];
};

}  // namespace csimgr

namespace csimgr {

// Per-processor counters: a count is split over this many cache lines, and
// a thread adds to the one of the processor it runs on, so that threads on
// different processors never write the same line.
constexpr unsigned kCpuSlots = 16;
unsigned cpuSlotSlow() noexcept;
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

}  // namespace csimgr

// Readers share, one writer excludes all. Readers count themselves on the
// line of their processor and only read the shared state word, so look-ups
// from many threads pass no cache line around; a writer sets its flag
// (keeping new readers out) and waits until the readers' counts sum to 0.
// A waiter spins and yields for a few microseconds, then sleeps on the state
// word until a release wakes it. Not re-entrant: a holder must not take it
// again in any mode.
class CRWLock : public qx::sync::LockObject {
 public:
  CRWLock() noexcept;
  ~CRWLock() override;

  // The write lock. A waiting writer keeps new readers out.
  void wait() override;
  // Never takes the lock.
  bool tryWait() override;
  void signal() override;

  // The read lock; the answer is the counter taken, for readUnlock.
  unsigned readLock() noexcept {
    const unsigned slot = csimgr::cpuSlot();
    m_readers[slot].value.fetch_add(1, std::memory_order_seq_cst);
    // Ordered after the add: a writer that sets its flag later sees this
    // reader in its sum.
    if ((m_state.load(std::memory_order_seq_cst) & kWriter) == 0) return slot;
    return readLockSlow(slot);
  }
  void readUnlock(unsigned slot) noexcept {
    m_readers[slot].value.fetch_sub(1, std::memory_order_seq_cst);
    // A writer asleep waiting for the readers to drain is woken by each
    // reader that leaves; it sums again.
    if ((m_state.load(std::memory_order_seq_cst) & kWriterSleeps) != 0) wakeWriter();
  }
  // For a thread that may have moved to another processor since readLock.
  void readUnlock() noexcept { readUnlock(csimgr::cpuSlot()); }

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

  unsigned readLockSlow(unsigned slot) noexcept;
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
  csimgr::CpuCounter m_readers[csimgr::kCpuSlots];
  // The reader thread is the last reader that waited for a writer.
  alignas(64) std::atomic<uint32_t> m_writerThread;
  std::atomic<uint32_t> m_readerThread;
  std::atomic<uint64_t> m_yields;
  std::atomic<uint64_t> m_sleeps;
};

class CReadLockGuard {
 public:
  explicit CReadLockGuard(CRWLock& lock) noexcept : m_lock(lock), m_slot(lock.readLock()) {}
  ~CReadLockGuard() { m_lock.readUnlock(m_slot); }
  CReadLockGuard(const CReadLockGuard&) = delete;
  CReadLockGuard& operator=(const CReadLockGuard&) = delete;

 private:
  CRWLock& m_lock;
  unsigned m_slot;
};

class CPolicyMgr;

// One registered session: its entity and what the rights checks read of
// it, read once when it is registered. The table holds it, and so does
// each check that uses it; the checks' count is split per processor, so
// that checks of one session from many threads pass no line around. A
// record the table has let go is deleted by a writer of the table once no
// check holds it: a check's last touch of the record is its unpin.
class CSessionRecord {
 public:
  // Reads the check context of the entity; plug-ins' entities are asked,
  // so no lock may be held.
  explicit CSessionRecord(IQXAuthenticEntity* entity);
  ~CSessionRecord();
  CSessionRecord(const CSessionRecord&) = delete;
  CSessionRecord& operator=(const CSessionRecord&) = delete;

  IQXAuthenticEntity* entity() const noexcept { return m_entity.get(); }
  // S_OK when the entity holds a "PolicyManager" credential of this
  // library and a "PolicyHandle": the slot and the policy manager below.
  // Otherwise the checks read the entity as it is.
  QXRESULT context() const noexcept { return m_context; }
  uint32_t slot() const noexcept { return m_slot; }
  CPolicyMgr* policy() const noexcept { return m_policy; }
  // The entity answers IQXSessionBinding (its context is asked per check).
  bool bound() const noexcept { return m_bound; }

  // Pinned only while the table holds the record, under its read lock.
  void pin() noexcept { m_pins[csimgr::cpuSlot()].value.fetch_add(1, std::memory_order_seq_cst); }
  void unpin() noexcept { m_pins[csimgr::cpuSlot()].value.fetch_sub(1, std::memory_order_seq_cst); }
  // Once the table has let the record go, its pins only fall: 0 is final.
  bool unpinned() const noexcept { return csimgr::sumOf(m_pins) == 0; }

 private:
  csimgr::CpuCounter m_pins[csimgr::kCpuSlots];
  qx::Reference<IQXAuthenticEntity> m_entity;
  QXRESULT m_context = 0;
  uint32_t m_slot = 0;
  CPolicyMgr* m_policy = nullptr;  // one reference held
  bool m_bound = false;
};

// A session record held for the time of one check, found by its token
// (CSI_E_BAD_TOKEN when not registered).
class CSessionPin {
 public:
  explicit CSessionPin(int32_t token);
  ~CSessionPin() { m_record->unpin(); }
  CSessionPin(const CSessionPin&) = delete;
  CSessionPin& operator=(const CSessionPin&) = delete;
  const CSessionRecord* operator->() const noexcept { return m_record; }

 private:
  CSessionRecord* m_record;
};

namespace csimgr {

// Tokens to session records: open addressing with linear probing, -1
// (never issued) marking a free place. A look-up is a multiply and, mostly,
// one cache line.
class TokenTable {
 public:
  TokenTable() noexcept = default;
  ~TokenTable() { release(); }
  TokenTable(const TokenTable&) = delete;
  TokenTable& operator=(const TokenTable&) = delete;

  CSessionRecord* find(int32_t token) const noexcept {
    // A free place answers null, and so does the token -1.
    for (size_t i = indexOf(token);; i = (i + 1) & m_mask) {
      const Entry& e = m_entries[i];
      if (e.token == token || e.token == kFree) return e.record;
    }
  }
  bool contains(int32_t token) const noexcept { return token != kFree && find(token) != nullptr; }
  // Throws std::bad_alloc with the table unchanged.
  void insert(int32_t token, CSessionRecord* record);
  // The record, or null when the token is not there.
  CSessionRecord* erase(int32_t token) noexcept;
  template <class Fn>
  void forEach(Fn&& fn) const {
    if (m_size == 0) return;
    for (size_t i = 0; i <= m_mask; ++i) {
      if (m_entries[i].token != kFree) fn(m_entries[i].token, m_entries[i].record);
    }
  }
  void swap(TokenTable& other) noexcept;
  size_t size() const noexcept { return m_size; }

 private:
  static constexpr int32_t kFree = -1;
  struct Entry {
    int32_t token;
    CSessionRecord* record;
  };
  size_t indexOf(int32_t token) const noexcept {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(token)) * 0x9E3779B97F4A7C15ull) >>
                               m_shift) &
           m_mask;
  }
  void release() noexcept;

  // An empty table looks at one free place, with no memory of its own.
  static const Entry kEmpty[1];
  Entry* m_entries = const_cast<Entry*>(kEmpty);
  size_t m_mask = 0;
  unsigned m_shift = 63;
  size_t m_size = 0;
};

}  // namespace csimgr

// Session tokens to authenticated entities, one table per process. Tokens
// are drawn at random: a client that could guess the next token would name
// another user's session. Never -1, never one in use.
class CTokenManager : public qx::Object {
 public:
  static constexpr int32_t kFirstCountedToken = 0x50000000;

  // The table; it lives as long as the library.
  static CTokenManager* instance() noexcept;
  // Forgets every token and releases every entity; the table is then as
  // new.
  static void drop();

  int32_t registerEntity(IQXAuthenticEntity* entity);
  // CSI_E_BAD_TOKEN for a token that is not registered.
  qx::Reference<IQXAuthenticEntity> lookUp(int32_t token);
  qx::Reference<IQXAuthenticEntity> remove(int32_t token);
  // The record of a token, pinned (the caller unpins it).
  CSessionRecord* pin(int32_t token);

  // Test hook: tables made or dropped from now on issue tokens by counting
  // up from kFirstCountedToken (wrapping past 0xFFFFFFFE to 0) instead of at
  // random; the candidate of the current table can be set.
  static void useCountedTokens(bool counted) noexcept;
  void setNextToken(int32_t next) noexcept { m_nextToken = next; }

  // For the benchmarks.
  CRWLock& lock() noexcept { return m_lock; }

 private:
  template <class T>
  friend class csimgr::Immortal;
  CTokenManager();
  ~CTokenManager() override;
  int32_t candidate();
  static int32_t advance(int32_t token) noexcept;
  // Under the write lock: a record the table lets go joins the retired
  // ones, and those no check holds any more move to `freed`, which the
  // caller deletes after the lock (their entities may reach plug-ins).
  void retireLocked(CSessionRecord* record, std::vector<CSessionRecord*>& freed) noexcept;
  static void free(std::vector<CSessionRecord*>& freed) noexcept;

  csimgr::TokenTable m_table;
  std::vector<CSessionRecord*> m_retired;
  CRWLock m_lock;
  int32_t m_nextToken;
  bool m_counted;
};

#endif  // QLCSIMGR_TOKENS_H
