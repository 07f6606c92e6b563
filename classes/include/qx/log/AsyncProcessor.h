// A log processor that queues entries for worker threads.
#ifndef QX_LOG_ASYNCPROCESSOR_H
#define QX_LOG_ASYNCPROCESSOR_H

#include <qx/log/LogEntry.h>

namespace qx::log {

class AsyncProcessorImpl;

// process only queues; the workers hand the entries to the target. At
// destruction the workers are stopped and joined, then the destroying
// thread hands every entry still queued to the target, in order.
class QXCLASSES_API AsyncProcessor : public Object, public ILogProcessor {
 public:
  // workers <= 0 starts no thread: everything waits for the destruction.
  static Reference<AsyncProcessor> create(ILogProcessor* target, int workers);
  ~AsyncProcessor() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  void process(const ILogEntry* entry) override;
  // Entries whose target threw; the worker goes on with the next.
  int64_t getFailureCount() const noexcept;

 private:
  AsyncProcessor(ILogProcessor* target, int workers);
  AsyncProcessor(const AsyncProcessor&) = delete;
  AsyncProcessor& operator=(const AsyncProcessor&) = delete;

  AsyncProcessorImpl* m_impl;  // one reference held
};

}  // namespace qx::log

#endif  // QX_LOG_ASYNCPROCESSOR_H
