/*
 * Decouples logging callers from a possibly slow target by queueing entries and delivering them on
 * worker threads. The public object checks its arguments and forwards to a shared implementation
 * that owns the queue, the threads and a reference to the target. The queue and the stop flag are
 * guarded by one mutex, which is not held while the target runs. Destruction stops and joins the
 * workers first and then delivers the remaining entries on the destroying thread.
 */
#include <qx/log/AsyncProcessor.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <qxcore/qxdiag.h>

#include <qx/exec/Thread.h>
#include <qx/lang/Exception.h>

#include "internal/syncutil.h"

namespace qx::log {

// A plain count of queued entries under one mutex: no cap on the queue,
// unlike a counting semaphore.
class AsyncProcessorImpl : public Object, public exec::IRunnable {
 public:
  explicit AsyncProcessorImpl(ILogProcessor* target) : m_target(target), m_stopping(false), m_failures(0) {}
  ~AsyncProcessorImpl() override = default;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }

  // With a count of 0 no thread is started, and entries wait in the queue until shutdown delivers
  // them.
  void start(int workers) {
    for (int i = 0; i < workers; ++i) {
      Reference<exec::Thread> thread(new exec::Thread(static_cast<exec::IRunnable*>(this)));
      thread->start();
      m_threads.push_back(thread);
    }
  }

  void enqueue(const ILogEntry* entry) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_queue.emplace_back(entry);
    }
    // Notifying after the lock is released spares the woken worker from blocking on the mutex at
    // once.
    m_signal.notify_one();
  }

  void* run() override {
    for (;;) {
      Reference<const ILogEntry> entry;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate is checked under the lock before sleeping and after each wake-up, so
        // spurious wake-ups and signals sent before the wait do no harm.
        m_signal.wait(hold, [this] { return m_stopping || !m_queue.empty(); });
        // What is left is drained by the destroying thread after the join.
        if (m_stopping) return nullptr;
        entry = m_queue.front();
        m_queue.pop_front();
      }
      // Runs outside the lock, so with several workers the target can be called concurrently and
      // entries may finish out of order.
      deliver(entry.get());
    }
  }

  // Stops and joins the workers, then drains the queue on this thread.
  void shutdown() noexcept {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stopping = true;
    }
    m_signal.notify_all();
    for (Reference<exec::Thread>& thread : m_threads) {
      try {
        thread->join();
      } catch (...) {
        sync::traceIgnoredException(u"qx::log::AsyncProcessor joining a worker");
      }
    }
    m_threads.clear();
    std::deque<Reference<const ILogEntry>> rest;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Swapping the queue out keeps the lock short and lets the target run without it.
      rest.swap(m_queue);
    }
    for (Reference<const ILogEntry>& entry : rest) deliver(entry.get());
  }

  int64_t failures() const noexcept { return m_failures.load(); }

 private:
  // A failing target loses that entry only: it is reported and counted.
  void deliver(const ILogEntry* entry) noexcept {
    try {
      m_target->process(entry);
    } catch (...) {
      // Atomic because workers increment it without the mutex while getFailureCount may read it.
      ++m_failures;
      QXTrace(u"qx::log::AsyncProcessor: the target failed to process an entry\n");
    }
  }

  Reference<ILogProcessor> m_target;
  std::mutex m_lock;
  std::condition_variable m_signal;
  std::deque<Reference<const ILogEntry>> m_queue;
  bool m_stopping;
  std::atomic<int64_t> m_failures;
  std::vector<Reference<exec::Thread>> m_threads;
};

AsyncProcessor::AsyncProcessor(ILogProcessor* target, int workers) : m_impl(nullptr) {
  if (!target) throw ResultException(E_POINTER);
  Reference<AsyncProcessorImpl> impl(new AsyncProcessorImpl(target));
  try {
    impl->start(workers);
  } catch (...) {
    // Workers started before the failure must be stopped and joined here, since the destructor
    // does not run for an object whose constructor throws.
    impl->shutdown();
    throw;
  }
  // The raw pointer takes over this reference, and the destructor's Release gives it back.
  m_impl = impl.detach();
}

AsyncProcessor::~AsyncProcessor() {
  m_impl->shutdown();
  m_impl->Release();
}

Reference<AsyncProcessor> AsyncProcessor::create(ILogProcessor* target, int workers) {
  return Reference<AsyncProcessor>(new AsyncProcessor(target, workers));
}

QXRESULT AsyncProcessor::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t AsyncProcessor::AddRef() { return Object::AddRef(); }
uint32_t AsyncProcessor::Release() { return Object::Release(); }

void AsyncProcessor::process(const ILogEntry* entry) {
  if (!entry) throw ResultException(E_POINTER);
  m_impl->enqueue(entry);
}

int64_t AsyncProcessor::getFailureCount() const noexcept { return m_impl->failures(); }

}  // namespace qx::log
