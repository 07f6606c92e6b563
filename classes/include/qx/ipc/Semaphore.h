// System-wide named semaphores: the plain one, and one that the thread
// holding it may take again without blocking.
#ifndef QX_IPC_SEMAPHORE_H
#define QX_IPC_SEMAPHORE_H

#include <qxcore/qxsync.h>

#include <qx/sync/LockObject.h>
#include <qx/sync/Mutex.h>

namespace qx::ipc {

// Every process that opens the same name shares one count. The initial
// count applies only when the semaphore does not exist yet.
class QXCLASSES_API Semaphore : public qx::sync::Object {
 public:
  Semaphore(const char* name, uint32_t initialCount);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore() override;

  void wait() override;
  bool tryWait() override;
  virtual void signal();
  // What the core stores: it cannot read the count, so -1.
  virtual int32_t getValue();

  QXSemaphoreHandle getHandle() const noexcept { return m_handle; }

 private:
  QXSemaphoreHandle m_handle;
};

// Re-entrant for the thread that holds it: that thread's further waits only
// count, and the semaphore is posted when its last hold ends. Holders in
// other processes (and other SemaphoreR objects) are excluded by the
// semaphore alone. The mutex guards owner and count only; a thread never
// blocks on the semaphore while holding it.
class QXCLASSES_API SemaphoreR : public Semaphore {
 public:
  // A null mutex makes a private one; a given one may be shared with other
  // objects and their user.
  SemaphoreR(const char* name, uint32_t initialCount, qx::sync::Mutex* mutex = nullptr);
  ~SemaphoreR() override;

  void wait() override;
  bool tryWait() override;
  // From the owner: one hold less, the semaphore posted after the last.
  // From any other thread: nothing.
  void signal() override;

  // The owning thread's core id (0 = free) and its hold count.
  uint32_t getOwner() const;
  int32_t getHoldCount() const;

 private:
  Reference<qx::sync::Mutex> m_mutex;
  uint32_t m_owner;
  int32_t m_holdCount;
};

}  // namespace qx::ipc

#endif  // QX_IPC_SEMAPHORE_H
