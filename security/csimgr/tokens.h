// The spinning reader/writer lock and the process-wide table of session
// tokens.
#ifndef QLCSIMGR_TOKENS_H
#define QLCSIMGR_TOKENS_H

#include <qlsecurity/IQXEntity.h>

#include <qx/sync/LockObject.h>

#include <atomic>
#include <unordered_map>

// Readers share, one writer excludes all; waiting spins and yields. Not
// re-entrant: a holder must not take it again in any mode.
class CRWLock : public qx::sync::LockObject {
 public:
  CRWLock() noexcept;
  ~CRWLock() override;

  // The write lock. A waiting writer keeps new readers out.
  void wait() override;
  // Never takes the lock.
  bool tryWait() override;
  void signal() override;

  void readLock() noexcept;
  void readUnlock() noexcept;

  // How often a waiter yielded the processor (both modes), for the
  // benchmarks.
  uint64_t yields() const noexcept { return m_yields.load(std::memory_order_relaxed); }

 private:
  void yield() noexcept;

  // The two counters share a line; the bookkeeping fields each have their
  // own, so that recording them does not slow the counters' line down. The
  // reader thread is the last reader that waited for a writer.
  alignas(64) std::atomic<int32_t> m_readers;
  std::atomic<int32_t> m_writer;
  alignas(64) std::atomic<uint32_t> m_writerThread;
  alignas(64) std::atomic<uint32_t> m_readerThread;
  alignas(64) std::atomic<uint64_t> m_yields;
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
