// Session tokens under the spinning reader/writer lock.
#include "tokens.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include <qlsecurity/CsiResults.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsystem.h>

#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>

#include "entity.h"

CRWLock::CRWLock() noexcept : m_word(0), m_writerThread(0), m_readerThread(0), m_yields(0), m_sleeps(0) {}

CRWLock::~CRWLock() = default;

void CRWLock::wakeAll() noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void CRWLock::backOff(int& round, uint32_t seen) noexcept {
  if (round < kSpins) {
    ++round;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    return;
  }
  if (round < kSpins + kYields) {
    ++round;
    m_yields.fetch_add(1, std::memory_order_relaxed);
    sched_yield();
    return;
  }
  // Mark the word before sleeping on it, so that the release that changes
  // it knows to wake; a word that moved meanwhile is simply read again.
  if ((seen & kSleepers) == 0 &&
      !m_word.compare_exchange_strong(seen, seen | kSleepers, std::memory_order_relaxed)) {
    return;
  }
  m_sleeps.fetch_add(1, std::memory_order_relaxed);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_word), FUTEX_WAIT_PRIVATE, seen | kSleepers, nullptr, nullptr,
          0);
  // Woken or not, a fresh round of spinning follows: the holder may just
  // have released.
  round = 0;
}

void CRWLock::wait() {
  int round = 0;
  uint32_t seen = m_word.load(std::memory_order_relaxed);
  for (;;) {
    if ((seen & kWriter) == 0) {
      if (m_word.compare_exchange_weak(seen, seen | kWriter, std::memory_order_acquire)) break;
      continue;
    }
    backOff(round, seen);
    seen = m_word.load(std::memory_order_relaxed);
  }
  // The flag is set: new readers keep out, the ones inside drain.
  round = 0;
  for (;;) {
    seen = m_word.load(std::memory_order_acquire);
    if ((seen & kReaderMask) == 0) break;
    backOff(round, seen);
  }
  m_writerThread.store(QXThreadGetID(), std::memory_order_relaxed);
}

bool CRWLock::tryWait() { return false; }

void CRWLock::signal() {
  m_writerThread.store(0, std::memory_order_relaxed);
  const uint32_t was = m_word.fetch_and(~(kWriter | kSleepers), std::memory_order_release);
  if ((was & kSleepers) != 0) wakeAll();
}

void CRWLock::readLockSlow() noexcept {
  // The fast path's increment is given back; the count may have let a
  // writer that sleeps waiting for readers go on.
  readUnlock();
  int round = 0;
  for (;;) {
    uint32_t seen = m_word.load(std::memory_order_relaxed);
    if ((seen & kWriter) == 0) {
      if (m_word.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire)) break;
      continue;
    }
    backOff(round, seen);
  }
  // Recorded for a reader that had to wait: a store on every read would
  // pass the field's cache line between the processors of all readers.
  m_readerThread.store(QXThreadGetID(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------

namespace {

// Guards the table pointer itself, so that a look-up never meets a table
// that is being dropped.
// The library's detach drops the table after the static objects are gone.
csimgr::Immortal<CRWLock> g_instanceLockStorage;
CRWLock& g_instanceLock = g_instanceLockStorage.get();
CTokenManager* g_instance = nullptr;
std::atomic<bool> g_counted{false};

}  // namespace

CTokenManager::CTokenManager()
    : m_table(101), m_nextToken(kFirstCountedToken), m_counted(g_counted.load()) {
  m_table.max_load_factor(0.75f);
}

CTokenManager::~CTokenManager() = default;

qx::Reference<CTokenManager> CTokenManager::instance() {
  {
    CReadLockGuard read(g_instanceLock);
    if (g_instance != nullptr) return qx::Reference<CTokenManager>(g_instance);
  }
  qx::sync::LockGuard global(qx::globalLock());
  qx::sync::LockGuard write(&g_instanceLock);
  if (g_instance == nullptr) {
    g_instance = new CTokenManager();
    g_instance->AddRef();
  }
  return qx::Reference<CTokenManager>(g_instance);
}

void CTokenManager::drop() {
  CTokenManager* old = nullptr;
  {
    qx::sync::LockGuard write(&g_instanceLock);
    old = g_instance;
    g_instance = nullptr;
  }
  // The entities go outside the lock: their release may reach plug-ins.
  if (old != nullptr) old->Release();
}

void CTokenManager::useCountedTokens(bool counted) noexcept { g_counted.store(counted); }

int32_t CTokenManager::advance(int32_t token) noexcept {
  return static_cast<uint32_t>(token) == 0xFFFFFFFEu ? 0 : static_cast<int32_t>(static_cast<uint32_t>(token) + 1);
}

int32_t CTokenManager::candidate() {
  if (m_counted) return m_nextToken;
  int32_t token = -1;
  while (token == -1) qx::checkResult(QXRandomBytes(&token, sizeof token));
  return token;
}

int32_t CTokenManager::registerEntity(IQXAuthenticEntity* entity) {
  if (entity == nullptr) qx::throwResult(E_POINTER);
  qx::Reference<IQXAuthenticEntity> held(entity);
  // A random candidate is drawn before the lock: the draw may enter the
  // kernel, and readers wait for as long as the lock is held.
  int32_t token = m_counted ? 0 : candidate();
  qx::sync::LockGuard write(&m_lock);
  if (m_counted) token = candidate();
  while (m_table.count(token) != 0) {
    if (m_counted) {
      m_nextToken = advance(m_nextToken);
      token = m_nextToken;
    } else {
      token = candidate();
    }
  }
  // An allocation failure is thrown with the table unchanged.
  m_table.emplace(token, std::move(held));
  if (m_counted) m_nextToken = advance(token);
  return token;
}

qx::Reference<IQXAuthenticEntity> CTokenManager::lookUp(int32_t token) {
  qx::Reference<IQXAuthenticEntity> found;
  {
    CReadLockGuard read(m_lock);
    auto it = m_table.find(token);
    if (it != m_table.end()) found = it->second;
  }
  if (!found) qx::throwResult(CSI_E_BAD_TOKEN);
  return found;
}

qx::Reference<IQXAuthenticEntity> CTokenManager::remove(int32_t token) {
  qx::Reference<IQXAuthenticEntity> found;
  {
    qx::sync::LockGuard write(&m_lock);
    auto it = m_table.find(token);
    if (it != m_table.end()) {
      found = std::move(it->second);
      m_table.erase(it);
    }
  }
  if (!found) qx::throwResult(CSI_E_BAD_TOKEN);
  return found;
}
