// Conditions: a recursive lock of their own, a counted set of waiters, and a
// done event that lets a broadcast wait until every waiter it woke has left
// its wait.
//
// Wake-ups are not posts of a semaphore that any later waiter could take: a
// thread that starts waiting after a signal would steal the wake-up meant
// for one that waited before it, and the earlier waiter could sleep for
// ever. Each signal or broadcast opens a new generation and hands out
// wake-ups that only threads waiting since an earlier generation take.
#include <qxcore/qxsync.h>

#include <atomic>
#include <memory>
#include <string>

#include "qxinternal.h"
#include "qxnamedsync.h"
#include "qxsystem_internal.h"

using namespace qx::core;

namespace {

struct CQXCondition {
  std::string name;
  uint32_t flags = 0;

  // The condition's own lock. pthread keeps its recursion count to itself,
  // so the holder keeps its own copy to give the lock up level by level.
  pthread_mutex_t lock;
  std::atomic<uint32_t> owner{0};
  int32_t depth = 0;  // touched only by the holder

  pthread_mutex_t counterLock;
  int32_t waiters = 0;      // under counterLock
  bool broadcast = false;   // under counterLock
  uint32_t generation = 0;  // under counterLock
  int32_t released = 0;     // wake-ups handed out, not yet taken
  pthread_cond_t wake;      // with counterLock

  EventRecord done;  // auto-reset, set by the last waiter of a broadcast

  int made = 0;  // what the constructor got to, for the destructor

  ~CQXCondition() {
    if (made > 3) done.destroy();
    if (made > 2) pthread_cond_destroy(&wake);
    if (made > 1) pthread_mutex_destroy(&counterLock);
    if (made > 0) pthread_mutex_destroy(&lock);
  }

  void enter() {
    pthread_mutex_lock(&lock);
    owner.store(currentThreadId(), std::memory_order_relaxed);
    ++depth;
  }
  void leave() {
    if (--depth == 0) owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&lock);
  }
  bool heldByCaller() const { return owner.load(std::memory_order_relaxed) == currentThreadId(); }
};

CQXCondition* fromHandle(QXConditionHandle h) {
  if (h == 0 || h == QX_INVALID_HANDLE) return nullptr;
  return reinterpret_cast<CQXCondition*>(h);
}

int initRecursive(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  int rc = pthread_mutexattr_init(&a);
  if (rc) return rc;
  rc = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  if (!rc) rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

}  // namespace

QXCORE_API QXRESULT QXConditionCreate(const char* name, uint32_t flags, QXConditionHandle* condition) {
  if (!condition) return QX_E_POINTER;
  *condition = QX_INVALID_HANDLE;
  QX_CORE_TRY
  auto c = std::make_unique<CQXCondition>();
  c->name = name ? name : "";
  c->flags = flags;
  int rc = initRecursive(&c->lock);
  if (rc) return resultFromPthread(rc);
  c->made = 1;
  rc = pthread_mutex_init(&c->counterLock, nullptr);
  if (rc) return resultFromPthread(rc);
  c->made = 2;
  rc = pthread_cond_init(&c->wake, nullptr);
  if (rc) return resultFromPthread(rc);
  c->made = 3;
  rc = c->done.init(false, false, false);
  if (rc) return resultFromPthread(rc);
  c->made = 4;
  *condition = reinterpret_cast<QXConditionHandle>(c.release());
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXConditionAcquire(QXConditionHandle h) {
  CQXCondition* c = fromHandle(h);
  if (!c) return QX_E_HANDLE;
  c->enter();
  return QX_S_OK;
}

QXCORE_API QXRESULT QXConditionRelease(QXConditionHandle h) {
  CQXCondition* c = fromHandle(h);
  if (!c) return QX_E_HANDLE;
  // Leaving a lock one does not hold would unbalance it for its owner.
  if (!c->heldByCaller()) return resultFromWinError(QX_ERROR_NOT_OWNER);
  c->leave();
  return QX_S_OK;
}

QXCORE_API QXRESULT QXConditionWait(QXConditionHandle h) {
  CQXCondition* c = fromHandle(h);
  if (!c) return QX_E_HANDLE;
  if (!c->heldByCaller()) return resultFromWinError(QX_ERROR_NOT_OWNER);

  const int32_t levels = c->depth - 1;
  for (int32_t i = 0; i < levels; ++i) c->leave();

  // Counted before the lock is given up: a signal sent between the leave
  // and the wait finds the waiter, and its wake-up waits for it.
  pthread_mutex_lock(&c->counterLock);
  ++c->waiters;
  const uint32_t since = c->generation;
  pthread_mutex_unlock(&c->counterLock);
  c->leave();

  pthread_mutex_lock(&c->counterLock);
  while (c->released == 0 || c->generation == since) pthread_cond_wait(&c->wake, &c->counterLock);
  --c->released;
  --c->waiters;
  const bool lastOfBroadcast = c->broadcast && c->released == 0;
  pthread_mutex_unlock(&c->counterLock);
  // Before taking the lock again: the broadcaster may hold it.
  if (lastOfBroadcast) c->done.set();

  for (int32_t i = 0; i <= levels; ++i) c->enter();
  return QX_S_OK;
}

QXCORE_API QXRESULT QXConditionTimedWait(QXConditionHandle, uint32_t) { return QX_E_NOTIMPL; }

QXCORE_API QXRESULT QXConditionSignal(QXConditionHandle h) {
  CQXCondition* c = fromHandle(h);
  if (!c) return QX_E_HANDLE;
  pthread_mutex_lock(&c->counterLock);
  // Only for a waiter that no earlier wake-up will reach.
  if (c->waiters > c->released) {
    ++c->released;
    ++c->generation;
    pthread_cond_broadcast(&c->wake);  // the eligible ones sort it out
  }
  pthread_mutex_unlock(&c->counterLock);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXConditionBroadcast(QXConditionHandle h) {
  CQXCondition* c = fromHandle(h);
  if (!c) return QX_E_HANDLE;
  pthread_mutex_lock(&c->counterLock);
  if (c->waiters <= 0) {
    pthread_mutex_unlock(&c->counterLock);
    return QX_S_OK;
  }
  c->broadcast = true;
  c->released = c->waiters;
  ++c->generation;
  pthread_cond_broadcast(&c->wake);
  pthread_mutex_unlock(&c->counterLock);

  QXRESULT hr = c->done.wait(kWaitInfinite);

  pthread_mutex_lock(&c->counterLock);
  c->broadcast = false;
  pthread_mutex_unlock(&c->counterLock);
  return hr;
}

QXCORE_API QXRESULT QXConditionDestroy(QXConditionHandle h) {
  delete fromHandle(h);
  return QX_S_OK;
}
