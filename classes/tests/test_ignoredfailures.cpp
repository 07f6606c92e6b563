// Clean-up code that cannot report a failure leaves a trace of it: the
// release in the recursive semaphore's guard, the XML log writer's closing
// tag and the asynchronous log processor's join of a worker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include <qx/io/Writer.h>
#include <qx/ipc/Semaphore.h>
#include <qx/lang/Exception.h>
#include <qx/log/AsyncProcessor.h>
#include <qx/log/LogEntry.h>
#include <qx/log/LogWriters.h>
#include <qx/sync/Sync.h>

#include "trace_capture.h"

using qx::Reference;

namespace {

// Its release fails once armed, after really giving the mutex back.
class FailingReleaseMutex : public qx::sync::Mutex {
 public:
  void signal() override {
    qx::sync::Mutex::signal();
    if (armed) throw qx::ResultException(E_ACCESSDENIED);
  }
  bool armed = false;
};

// Takes the opening of a document and fails on its closing tag.
class FailsOnClosingTag : public qx::io::Writer {
 public:
  using qx::io::Writer::write;
  void write(const char16_t* chars, int32_t length) override {
    if (std::u16string(chars, length).find(u"</log>") != std::u16string::npos)
      throw qx::ResultException(E_ACCESSDENIED);
  }
};

// A log target that drops the last reference to the processor feeding it:
// the processor is then destroyed on its own worker, which cannot join
// itself.
class DropsItsFeeder : public qx::Object, public qx::log::ILogProcessor {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  // Waits (bounded) until the caller's process() has returned.
  void process(const qx::log::ILogEntry*) override {
    for (int i = 0; i < 10000 && !fed.load(); ++i) usleep(1000);
    feeder = nullptr;
  }
  Reference<qx::log::AsyncProcessor> feeder;
  std::atomic<bool> fed{false};
};

}  // namespace

TEST(IgnoredFailureTrace, CleanUpTracesWhatItCannotReport) {
  const struct {
    const char16_t* what;
    const char16_t* result;
    std::function<void()> fail;
  } cases[] = {
      {u"qx::ipc::SemaphoreR mutex release", u"0x80070005",
       [] {
         Reference<FailingReleaseMutex> mutex(new FailingReleaseMutex);
         const std::string name = "k3traced" + std::to_string(getpid());
         Reference<qx::ipc::SemaphoreR> semaphore(new qx::ipc::SemaphoreR(name.c_str(), 1, mutex.get()));
         mutex->armed = true;
         semaphore->wait();
         mutex->armed = false;
         semaphore->signal();
       }},
      {u"qx::log::XmlLogWriter closing the document", u"0x80070005",
       [] {
         Reference<FailsOnClosingTag> writer(new FailsOnClosingTag);
         qx::log::XmlLogWriter::create(writer.get());
       }},
      {u"qx::log::AsyncProcessor joining a worker", u"0x",
       [] {
         Reference<DropsItsFeeder> target(new DropsItsFeeder);
         target->feeder = qx::log::AsyncProcessor::create(target.get(), 1);
         Reference<qx::log::LogEntry> entry = qx::log::LogEntry::create();
         // The worker takes the entry and with it the processor's end.
         target->feeder->process(entry.get());
         target->fed = true;
       }},
  };
  for (const auto& c : cases) {
    TraceCapture traces;
    c.fail();
    EXPECT_TRUE(traces.waitFor(c.what, c.result)) << std::string(c.what, c.what + std::char_traits<char16_t>::length(c.what));
  }
}
