// Events and gates: one manual-reset core gate each, created closed.
#ifndef QX_SYNC_EVENT_H
#define QX_SYNC_EVENT_H

#include <qxcore/qxsync.h>

#include <qx/sync/LockObject.h>

namespace qx::sync {

// signal releases the threads waiting at that moment and leaves the event
// unsignalled, so nothing is kept for later waiters.
class QXCLASSES_API Event : public Object {
 public:
  explicit Event(const char* name = nullptr, uint32_t flags = 0);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() override;

  void wait() override;
  // Always false: a signal is never kept, so there is nothing to take.
  bool tryWait() override;
  // True when signalled in time, false when the time ran out.
  virtual bool wait(uint32_t milliseconds);
  virtual void signal();

  QXGateHandle getHandle() const noexcept { return m_handle; }

 private:
  QXGateHandle m_handle;
};

// Every waiter, present and future, passes while the gate is open.
class QXCLASSES_API Gate : public Object {
 public:
  explicit Gate(const char* name = nullptr, uint32_t flags = 0);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() override;

  void wait() override;
  // True when the gate is open; never waits.
  bool tryWait() override;
  // True when the gate is open in time, false when the time ran out.
  virtual bool wait(uint32_t milliseconds);
  virtual void open();
  virtual void close();

  QXGateHandle getHandle() const noexcept { return m_handle; }

 private:
  QXGateHandle m_handle;
};

}  // namespace qx::sync

#endif  // QX_SYNC_EVENT_H
