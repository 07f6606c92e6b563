// The in-process mutex wrapper and its stand-in that locks nothing.
#ifndef QX_SYNC_MUTEX_H
#define QX_SYNC_MUTEX_H

#include <qxcore/qxmutex.h>

#include <qx/sync/LockObject.h>

namespace qx::sync {

// One recursive core mutex, owned by the thread that takes it. The name is
// a label (lock statistics); it names no operating-system object.
class QXCLASSES_API Mutex : public LockObject {
 public:
  // flags: QX_MUTEX_*. Throws qx::ResultException when the core fails.
  explicit Mutex(const char* name = nullptr, uint32_t flags = 0);
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() override;

  void wait() override;
  bool tryWait() override;
  void signal() override;

  QXMutexHandle getHandle() const noexcept { return m_handle; }

 private:
  QXMutexHandle m_handle;
};

// Where an interface asks for a lock and none is wanted.
class QXCLASSES_API FakeMutex : public LockObject {
 public:
  // Both arguments are ignored.
  explicit FakeMutex(const char* name = nullptr, uint32_t flags = 0) noexcept;
  ~FakeMutex() override;

  void wait() override;
  // Always true.
  bool tryWait() override;
  void signal() override;
};

}  // namespace qx::sync

#endif  // QX_SYNC_MUTEX_H
