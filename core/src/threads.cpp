// Threads started by the core library, the thread manager that keeps a
// record per known thread, and the per-thread allocation-failure handler.
#include <qxcore/qxthread.h>

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <unordered_map>

#include "qxglobal.h"
#include "qxinternal.h"
#include "qxsystem_internal.h"
#include "qxthreads_internal.h"

// One record per thread the core knows: threads it started and threads
// that set a handler.
class QX_HIDDEN CQXThreadData : public CQXCoreRefCounted {
 public:
  std::atomic<QXNewHandler> m_newHandler{nullptr};
  // Only threads started by QXThreadCreate have a joinable pthread; the
  // others (the loading thread, threads that set a handler) carry none.
  pthread_t m_osThread{};
  bool m_startedByCore = false;
  uint8_t m_released = 0;
  uint8_t m_finished = 0;
  // A join or detach has taken the pthread; a second one must not touch it.
  bool m_claimed = false;
};

namespace {

// A counted reference that gives its reference back.
class DataRef {
 public:
  DataRef() = default;
  explicit DataRef(CQXThreadData* d) : m_p(d) {
    if (m_p) m_p->addRef();
  }
  DataRef(DataRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  DataRef& operator=(DataRef&& o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  DataRef(const DataRef&) = delete;
  DataRef& operator=(const DataRef&) = delete;
  ~DataRef() {
    if (m_p) m_p->release();
  }
  CQXThreadData* operator->() const { return m_p; }
  CQXThreadData* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  CQXThreadData* m_p = nullptr;
};

}  // namespace

class QX_HIDDEN CQXThreadManager {
 public:
  CQXThreadManager() : m_mapMutex("CQXThreadManager::m_mapMutex") {
    registerThread(qx::core::currentThreadId(), false, pthread_t{});
  }
  // Threads the core started hold the manager too: on Linux, exit() runs
  // the library's destructor while other threads still run, and their
  // last step is to mark themselves finished here.
  void hold() { m_holders.fetch_add(1, std::memory_order_relaxed); }
  void drop() {
    if (m_holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // A fresh record replaces whatever the map held for the id.
  void registerThread(uint32_t id, bool startedByCore, pthread_t thread) {
    auto* data = new CQXThreadData;
    data->addRef();
    data->m_osThread = thread;
    data->m_startedByCore = startedByCore;
    try {
      std::lock_guard<qx::core::CQXCoreLock> guard(m_mapMutex);
      CQXThreadData*& slot = m_map[id];
      if (slot) slot->release();
      slot = data;
    } catch (...) {
      data->release();
      throw;
    }
  }

  DataRef lookup(uint32_t id) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_mapMutex);
    auto it = m_map.find(id);
    return it == m_map.end() ? DataRef() : DataRef(it->second);
  }

  DataRef lookupOrRegister(uint32_t id) {
    if (DataRef found = lookup(id)) return found;
    registerThread(id, false, pthread_t{});
    return lookup(id);
  }

  // Hands the pthread of a joinable record to one caller. Records of
  // threads the core did not start have nothing to wait for.
  DataRef claim(uint32_t id) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_mapMutex);
    auto it = m_map.find(id);
    if (it == m_map.end()) return DataRef();
    CQXThreadData* d = it->second;
    if (!d->m_startedByCore || d->m_released || d->m_claimed) return DataRef();
    d->m_claimed = true;
    return DataRef(d);
  }

  void unclaim(CQXThreadData* d) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_mapMutex);
    d->m_claimed = false;
  }

  void markReleased(uint32_t id) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_mapMutex);
    auto it = m_map.find(id);
    if (it == m_map.end()) return;
    it->second->m_released = 1;
    if (it->second->m_finished) erase(it);
  }

  void markFinished(uint32_t id) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_mapMutex);
    auto it = m_map.find(id);
    if (it == m_map.end()) return;
    it->second->m_finished = 1;
    if (it->second->m_released) erase(it);
  }

 private:
  void erase(std::unordered_map<uint32_t, CQXThreadData*>::iterator it) {
    CQXThreadData* d = it->second;
    m_map.erase(it);
    d->release();
  }

  ~CQXThreadManager() {
    for (auto& entry : m_map) entry.second->release();
  }

  std::unordered_map<uint32_t, CQXThreadData*> m_map;
  qx::core::CQXCoreLock m_mapMutex;
  std::atomic<int32_t> m_holders{1};  // the owner's hold
};

namespace {

// Before attach has made the client data there is still one manager, made
// on first use, so early callers and the tests of a bare build find one.
CQXThreadManager* threadManager() {
  CQXClientData* client = CQXGlobalData::m_clientData;
  if (client && client->m_threadManager) return client->m_threadManager;
  static CQXThreadManager* s_early = new CQXThreadManager;
  return s_early;
}

struct StartRecord {
  CQXThreadManager* manager;  // held for the thread's life
  QXThreadFunction fn;
  QXNewHandler handler;
  void* arg;
  uint32_t id;
  std::binary_semaphore start{0};
  bool abandoned = false;  // the creator could not register the thread
};

// Marks the thread finished however it leaves its function (also when a
// forced unwind of pthread_exit or cancellation runs through it).
struct FinishMark {
  CQXThreadManager* manager;
  uint32_t id;
  ~FinishMark() {
    manager->markFinished(id);
    manager->drop();
  }
};

QXNewHandler setHandler(CQXThreadManager* manager, QXNewHandler handler) noexcept {
  try {
    DataRef self = manager->lookupOrRegister(qx::core::currentThreadId());
    if (!self) return nullptr;
    return self->m_newHandler.exchange(handler, std::memory_order_relaxed);
  } catch (...) {
    return nullptr;
  }
}

void* trampoline(void* p) {
  auto* start = static_cast<StartRecord*>(p);
  qx::core::adoptThreadId(start->id);
  start->start.acquire();  // registered before it runs
  if (start->abandoned) {
    start->manager->drop();
    delete start;
    return nullptr;
  }
  setHandler(start->manager, start->handler);
  QXThreadFunction fn = start->fn;
  void* arg = start->arg;
  FinishMark mark{start->manager, start->id};
  delete start;
  uint32_t exitCode = fn(arg);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode));
}

size_t roundedStackSize(uint32_t requested) {
  long page = sysconf(_SC_PAGESIZE);
  long minimum = sysconf(_SC_THREAD_STACK_MIN);
  size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  size_t size = (static_cast<size_t>(requested) + pageSize - 1) / pageSize * pageSize;
  if (minimum > 0 && size < static_cast<size_t>(minimum)) size = static_cast<size_t>(minimum);
  return size;
}

bool toThreadId(QXThreadHandle handle, uint32_t* id) {
  if (handle <= 0 || handle > static_cast<QXThreadHandle>(UINT32_MAX)) return false;
  *id = static_cast<uint32_t>(handle);
  return true;
}

}  // namespace

namespace qx::core {

CQXThreadManager* createThreadManager() { return new CQXThreadManager; }
void destroyThreadManager(CQXThreadManager* manager) {
  if (manager) manager->drop();
}

QXNewHandler currentThreadNewHandler() noexcept {
  try {
    DataRef self = threadManager()->lookup(currentThreadId());
    return self ? self->m_newHandler.load(std::memory_order_relaxed) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace qx::core

QXCORE_API QXNewHandler QXSetNewHandler(QXNewHandler handler) {
  try {
    return setHandler(threadManager(), handler);
  } catch (...) {
    return nullptr;
  }
}

QXCORE_API QXRESULT QXThreadCreate(QXThreadFunction fn, void* arg, uint32_t flags, uint32_t stackSize,
                                   QXThreadHandle* handle, uint32_t* threadId) {
  if (handle) *handle = -1;
  if (threadId) *threadId = 0;
  QX_CORE_TRY
  if (!fn) return QX_E_INVALIDARG;
  CQXThreadManager* manager = threadManager();
  QXNewHandler creatorHandler = nullptr;
  DataRef creator = manager->lookup(qx::core::currentThreadId());
  if (creator) creatorHandler = creator->m_newHandler.load(std::memory_order_relaxed);

  auto* start = new StartRecord{manager, fn, creatorHandler, arg, qx::core::allocateThreadId()};
  uint32_t id = start->id;
  manager->hold();

  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0 && stackSize != 0) err = pthread_attr_setstacksize(&attr, roundedStackSize(stackSize));
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, trampoline, start);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete start;
    manager->drop();
    return qx::core::resultFromErrno(err);
  }

  try {
    manager->registerThread(id, true, thread);
  } catch (...) {
    // Let the waiting thread go without running the function.
    start->abandoned = true;
    pthread_detach(thread);
    start->start.release();
    throw;
  }
  start->start.release();
  if (handle) *handle = id;
  if (threadId) *threadId = id;
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXThreadJoin(QXThreadHandle handle, uint64_t* exitValue) {
  if (exitValue) *exitValue = 0;
  QX_CORE_TRY
  uint32_t id;
  if (!toThreadId(handle, &id)) return QX_E_HANDLE;
  CQXThreadManager* manager = threadManager();
  DataRef data = manager->claim(id);
  if (!data) return QX_E_HANDLE;
  if (pthread_equal(data->m_osThread, pthread_self())) {
    // A thread joining itself would wait for ever; refused here rather than
    // left to pthread_join, after which the thread must stay joinable.
    manager->unclaim(data.get());
    return qx::core::resultFromErrno(EDEADLK);
  }
  void* result = nullptr;
  int err = pthread_join(data->m_osThread, &result);
  if (err != 0) {
    manager->unclaim(data.get());
    return qx::core::resultFromErrno(err);
  }
  if (exitValue) *exitValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
  manager->markReleased(id);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXThreadDetach(QXThreadHandle handle) {
  QX_CORE_TRY
  uint32_t id;
  if (!toThreadId(handle, &id)) return QX_E_HANDLE;
  CQXThreadManager* manager = threadManager();
  DataRef data = manager->claim(id);
  if (!data) return QX_E_HANDLE;
  int err = pthread_detach(data->m_osThread);
  if (err != 0) {
    manager->unclaim(data.get());
    return qx::core::resultFromErrno(err);
  }
  manager->markReleased(id);
  return QX_S_OK;
  QX_CORE_CATCH
}
