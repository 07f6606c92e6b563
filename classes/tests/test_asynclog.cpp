/*
 * Checks that an asynchronous log processor hands each queued entry to its target exactly once,
 * and in the order of queuing when it has one worker or none. The test thread queues numbered
 * entries, the target records their numbers under its mutex, and the recorded list is compared
 * with the expected sequence. The processor lives in an inner block, because its destruction
 * delivers what is still queued; only after that is the list complete and readable without the
 * lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <qxcore/qxsystem.h>

#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/log/AsyncProcessor.h>

using namespace qx;
using namespace qx::log;

namespace {

class Sink : public Object, public ILogProcessor {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  // The number is recorded before the throw, so an entry that fails still shows up in seen. A
  // throwEvery of 0 switches failures off and also keeps the modulo from dividing by zero.
  void process(const ILogEntry* entry) override {
    int32_t n = *static_cast<Integer32*>(entry->getField(u"n").get());
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(n);
    if (throwEvery && n % throwEvery == 0) throw ResultException(E_FAIL);
  }
  std::mutex lock;
  std::vector<int32_t> seen;
  int32_t throwEvery = 0;
};

Reference<LogEntry> numbered(int32_t n) {
  Reference<LogEntry> e = LogEntry::create();
  Reference<Integer32> v(new Integer32(n));
  e->setField(u"n", v.get());
  return e;
}

std::vector<int32_t> upTo(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(LogAsync, NoWorkersDrainsInOrderAtDestroy) {
  Reference<Sink> sink(new Sink);
  {
    Reference<AsyncProcessor> p = AsyncProcessor::create(sink.get(), 0);
    for (int32_t i = 0; i < 50; ++i) p->process(numbered(i).get());
    // Without workers nothing is delivered while the processor lives, so this read needs no lock.
    EXPECT_TRUE(sink->seen.empty());
  }
  EXPECT_EQ(sink->seen, upTo(50));
}

TEST(LogAsync, OneWorkerKeepsOrderEachEntryOnce) {
  Reference<Sink> sink(new Sink);
  {
    Reference<AsyncProcessor> p = AsyncProcessor::create(sink.get(), 1);
    for (int32_t i = 0; i < 2000; ++i) p->process(numbered(i).get());
  }
  EXPECT_EQ(sink->seen, upTo(2000));
}

TEST(LogAsync, HundredThousandQueuedEntries) {
  Reference<Sink> sink(new Sink);
  {
    Reference<AsyncProcessor> p = AsyncProcessor::create(sink.get(), 0);
    for (int32_t i = 0; i < 100000; ++i) p->process(numbered(i).get());
  }
  EXPECT_EQ(sink->seen, upTo(100000));
}

TEST(LogAsync, ThrowingTargetDoesNotStopWorkers) {
  Reference<Sink> sink(new Sink);
  sink->throwEvery = 3;
  int64_t failures = 0;
  {
    Reference<AsyncProcessor> p = AsyncProcessor::create(sink.get(), 2);
    for (int32_t i = 0; i < 3000; ++i) p->process(numbered(i).get());
    // Wait (without a clock) until the workers have taken everything.
    for (;;) {
      std::lock_guard<std::mutex> hold(sink->lock);
      if (sink->seen.size() == 3000u) break;
    }
    // A failure is counted after the throw has left the target: the last
    // ones may still be on their way.
    while (p->getFailureCount() < 1000) QXThreadYield();
    // Of 0 to 2999, the multiples of 3 throw: 0, 3, ... 2997, which makes 1000. The count has to
    // be copied before the block ends and the processor goes.
    failures = p->getFailureCount();
  }
  // Two workers may record in any order, so only the set of numbers can be checked.
  std::vector<int32_t> sorted = sink->seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, upTo(3000));
  EXPECT_EQ(failures, 1000);
}

TEST(LogAsync, ManyWorkersDeliverEachEntryOnce) {
  Reference<Sink> sink(new Sink);
  {
    Reference<AsyncProcessor> p = AsyncProcessor::create(sink.get(), 4);
    for (int32_t i = 0; i < 5000; ++i) p->process(numbered(i).get());
  }
  std::vector<int32_t> sorted = sink->seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, upTo(5000));
}
