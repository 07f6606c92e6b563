// The in-process counting semaphore wrapper.
#ifndef QX_SYNC_SEMAPHORE_H
#define QX_SYNC_SEMAPHORE_H

#include <qxcore/qxsync.h>

#include <qx/sync/LockObject.h>

namespace qx::sync {

// The name is a label only: the system-wide flag is not passed on, so an
// in-process semaphore never meets another process's object of that name
// (qx::ipc::Semaphore is the system-wide one).
class QXCLASSES_API Semaphore : public Object {
 public:
  explicit Semaphore(uint32_t initialCount = 0, const char* name = nullptr, uint32_t flags = 0);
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

}  // namespace qx::sync

#endif  // QX_SYNC_SEMAPHORE_H
