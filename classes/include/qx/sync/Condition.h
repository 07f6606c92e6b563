// A condition with its own recursive lock.
#ifndef QX_SYNC_CONDITION_H
#define QX_SYNC_CONDITION_H

#include <qxcore/qxsync.h>

#include <qx/lang/Object.h>

namespace qx::sync {

class QXCLASSES_API Condition : public qx::Object {
 public:
  explicit Condition(const char* name = nullptr, uint32_t flags = 0);
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  ~Condition() override;

  // Enter or leave the condition's lock.
  void acquire();
  void release();
  // The caller holds the lock; it holds it at the same depth afterwards.
  void wait();
  // The core has no timed wait: this always throws (E_NOTIMPL).
  void wait(uint32_t milliseconds);
  void signal();
  void broadcast();

  QXConditionHandle getHandle() const noexcept { return m_handle; }

  // Holds the condition's lock for the length of a scope, in one thread.
  class Holder {
   public:
    explicit Holder(Condition& condition) : m_condition(condition) { m_condition.acquire(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
      try {
        m_condition.release();
      } catch (...) {
      }
    }

   private:
    Condition& m_condition;
  };

 private:
  QXConditionHandle m_handle;
};

}  // namespace qx::sync

#endif  // QX_SYNC_CONDITION_H
