// Session tokens under the spinning reader/writer lock.
#include "tokens.h"

#include <sched.h>

#include <qlsecurity/CsiResults.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsystem.h>

#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>

#include "entity.h"

CRWLock::CRWLock() noexcept : m_readers(0), m_writer(0), m_writerThread(0), m_readerThread(0), m_yields(0) {}

CRWLock::~CRWLock() = default;

void CRWLock::yield() noexcept {
  m_yields.fetch_add(1, std::memory_order_relaxed);
  sched_yield();
}

void CRWLock::wait() {
  while (m_writer.exchange(1) != 0) yield();
  while (m_readers.load() != 0) yield();
  m_writerThread.store(QXThreadGetID(), std::memory_order_relaxed);
}

bool CRWLock::tryWait() { return false; }

void CRWLock::signal() {
  m_writerThread.store(0, std::memory_order_relaxed);
  m_writer.store(0);
}

void CRWLock::readLock() noexcept {
  bool waited = false;
  for (;;) {
    if (m_writer.load() != 0) {
      waited = true;
      yield();
      continue;
    }
    m_readers.fetch_add(1);
    if (m_writer.load() == 0) break;
    m_readers.fetch_sub(1);
    waited = true;
    yield();
  }
  // Recorded for a reader that had to wait: a store on every read would
  // pass the field's cache line between the processors of all readers and
  // halve the look-ups' throughput.
  if (waited) m_readerThread.store(QXThreadGetID(), std::memory_order_relaxed);
}

void CRWLock::readUnlock() noexcept { m_readers.fetch_sub(1); }

// ---------------------------------------------------------------------------

namespace {

// Guards the table pointer itself, so that a look-up never meets a table
// that is being dropped.
CRWLock g_instanceLock;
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
  qx::sync::LockGuard write(&m_lock);
  int32_t token = candidate();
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
