// The spinning reader/writer lock and the process-wide table of session
// tokens.
#ifndef QLCSIMGR_TOKENS_H
#define QLCSIMGR_TOKENS_H

#include <qlsecurity/IQXEntity.h>

#include <qx/sync/LockObject.h>

#include <atomic>
#include <new>
#include <unordered_map>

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

// Readers share, one writer excludes all. A waiter spins and yields for a
// few microseconds, then sleeps on the lock word until a release wakes it.
// Not re-entrant: a holder must not take it again in any mode.
class CRWLock : public qx::sync::LockObject {
 public:
  CRWLock() noexcept;
  ~CRWLock() override;

  // The write lock. A waiting writer keeps new readers out.
  void wait() override;
  // Never takes the lock.
  bool tryWait() override;
  void signal() override;

  void readLock() noexcept {
    // Uncontended: one locked add and nothing else written.
    if ((m_word.fetch_add(1, std::memory_order_acquire) & kWriter) == 0) return;
    readLockSlow();
  }
  void readUnlock() noexcept {
    const uint32_t was = m_word.fetch_sub(1, std::memory_order_release);
    // The last reader out lets a writer that sleeps waiting for it go on.
    if ((was & (kWriter | kSleepers)) == (kWriter | kSleepers) && (was & kReaderMask) == 1) wakeAll();
  }

  // How often a waiter yielded the processor and how often it slept (both
  // modes), for the tests and benchmarks.
  uint64_t yields() const noexcept { return m_yields.load(std::memory_order_relaxed); }
  uint64_t sleeps() const noexcept { return m_sleeps.load(std::memory_order_relaxed); }

  // Spins, then yields, per wait before a waiter sleeps.
  static constexpr int kSpins = 64;
  static constexpr int kYields = 4;

 private:
  // The lock word: reader count in the low bits, a writer that holds or
  // waits for the lock, and "someone may sleep on the word".
  static constexpr uint32_t kWriter = 0x80000000u;
  static constexpr uint32_t kSleepers = 0x40000000u;
  static constexpr uint32_t kReaderMask = 0x3FFFFFFFu;

  void readLockSlow() noexcept;
  // One step of waiting: spins and yields first, then sleeps while the word
  // still reads `seen` (with the sleepers bit set); a word that changed
  // meanwhile returns at once.
  void backOff(int& round, uint32_t seen) noexcept;
  void wakeAll() noexcept;

  // The word has its own line; the bookkeeping fields share another, written
  // only by waiters and writers. The reader thread is the last reader that
  // waited for a writer.
  alignas(64) std::atomic<uint32_t> m_word;
  alignas(64) std::atomic<uint32_t> m_writerThread;
  std::atomic<uint32_t> m_readerThread;
  std::atomic<uint64_t> m_yields;
  std::atomic<uint64_t> m_sleeps;
};

class CReadLockGuard {
 public:
  explicit CReadLockGuard(CRWLock& lock) noexcept : m_lock(lock) { m_lock.readLock(); }
  ~CReadLockGuard() { m_lock.readUnlock(); }
  CReadLockGuard(const CReadLockGuard&) = delete;
  CReadLockGuard& operator=(const CReadLockGuard&) = delete;

 private:
  CRWLock& m_lock;
};

// Session tokens to authenticated entities, one table per process. Tokens
// are drawn at random: a client that could guess the next token would name
// another user's session. Never -1, never one in use.
class CTokenManager : public qx::Object {
 public:
  static constexpr int32_t kFirstCountedToken = 0x50000000;

  // The table, made on first use.
  static qx::Reference<CTokenManager> instance();
  // Forgets the table and releases every entity in it; the next use makes
  // an empty one.
  static void drop();

  int32_t registerEntity(IQXAuthenticEntity* entity);
  // CSI_E_BAD_TOKEN for a token that is not registered.
  qx::Reference<IQXAuthenticEntity> lookUp(int32_t token);
  qx::Reference<IQXAuthenticEntity> remove(int32_t token);

  // Test hook: tables made from now on issue tokens by counting up from
  // kFirstCountedToken (wrapping past 0xFFFFFFFE to 0) instead of at
  // random; the candidate of the current table can be set.
  static void useCountedTokens(bool counted) noexcept;
  void setNextToken(int32_t next) noexcept { m_nextToken = next; }

  // For the benchmarks.
  CRWLock& lock() noexcept { return m_lock; }

 private:
  CTokenManager();
  ~CTokenManager() override;
  int32_t candidate();
  static int32_t advance(int32_t token) noexcept;

  // Token to session; any hash map serves, this one costs look-ups no
  // reference count beyond the entity's own.
  std::unordered_map<int32_t, qx::Reference<IQXAuthenticEntity>> m_table;
  CRWLock m_lock;
  int32_t m_nextToken;
  bool m_counted;
};

#endif  // QLCSIMGR_TOKENS_H
