// Roots of the synchronisation wrappers and the scope guards that hold a
// lock for the length of a block.
#ifndef QX_SYNC_LOCKOBJECT_H
#define QX_SYNC_LOCKOBJECT_H

#include <qx/lang/Object.h>

namespace qx::sync {

// Something a thread can wait for.
class QXCLASSES_API Object : public qx::Object {
 public:
  Object() noexcept;
  // A copy carries no state: only the root object is built.
  Object(const Object& other) noexcept;
  ~Object() override;

  virtual void wait() = 0;
  // Never throws: false when the object cannot be had at once.
  virtual bool tryWait() = 0;
};

// Something a thread can take and give back.
class QXCLASSES_API LockObject : public Object {
 public:
  LockObject() noexcept;
  LockObject(const LockObject& other) noexcept;
  ~LockObject() override;

  virtual void signal() = 0;
};

// Holds a lock from construction to the end of the scope. Holds no
// reference: the lock must outlive the guard. Use within one thread.
class LockGuard {
 public:
  explicit LockGuard(LockObject* lock) : m_lock(lock) { m_lock->wait(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  // A failing signal cannot leave a destructor: it is dropped.
  ~LockGuard() {
    try {
      m_lock->signal();
    } catch (...) {
    }
  }

 private:
  LockObject* m_lock;
};

// LockGuard over a counted reference, kept until after the signal.
class LockObjectHolder {
 public:
  explicit LockObjectHolder(LockObject* lock) : m_lock(lock) { m_lock->wait(); }
  LockObjectHolder(const LockObjectHolder&) = delete;
  LockObjectHolder& operator=(const LockObjectHolder&) = delete;
  ~LockObjectHolder() {
    try {
      m_lock->signal();
    } catch (...) {
    }
  }

 private:
  Reference<LockObject> m_lock;
};

// Type names the class registry lists; they have no operations.
class QXCLASSES_API Atomic : public qx::Object {
 public:
  Atomic() noexcept;
  ~Atomic() override;
};

class QXCLASSES_API FakeAtomic : public qx::Object {
 public:
  FakeAtomic() noexcept;
  ~FakeAtomic() override;
};

}  // namespace qx::sync

#endif  // QX_SYNC_LOCKOBJECT_H
