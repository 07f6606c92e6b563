// A thread of its own for an IRunnable target, whose result join hands back.
#ifndef QX_EXEC_THREAD_H
#define QX_EXEC_THREAD_H

#include <qxcore/qxthread.h>

#include <qx/exec/Runnable.h>
#include <qx/lang/String.h>

namespace qx::exec {

class QXCLASSES_API Thread : public Object {
 public:
  explicit Thread(IRunnable* target);
  Thread(IRunnable* target, const String& name);
  // Same target, name and stack size; never started, whatever the source is.
  Thread(const Thread& other);
  Thread& operator=(const Thread&) = delete;
  // A started thread is let run on; it keeps its own reference to the target.
  ~Thread() override;

  // qx::CloneNotSupportedException for any class derived from Thread.
  Object* clone() const override;

  // qx::IllegalStateException "thread already started"; qx::ResultException
  // E_POINTER without a target, or the core's code ("thread creation failed").
  void start();
  // The target's result (null when run threw). Afterwards the object is
  // not started again and may be started once more.
  void* join();
  uint32_t getID() const;
  String getName() const { return m_name; }
  // For the next start; 0 is the system default.
  void setStackSize(uint32_t bytes);

  // The operating system's id of the calling thread.
  static uint32_t getCurrentID();
  static void sleep(uint32_t milliseconds);

 private:
  struct Launch;

  void checkStarted() const;
  void checkNotStarted() const;

  Reference<IRunnable> m_target;
  String m_name;
  uint32_t m_stackSize;
  QXThreadHandle m_handle;
  uint32_t m_id;
  // Shared with the running thread: it carries the full pointer-sized
  // result, which the core's 32-bit exit value could not.
  Launch* m_launch;
};

}  // namespace qx::exec

#endif  // QX_EXEC_THREAD_H
