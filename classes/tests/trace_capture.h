// Collects what the core's trace facility writes while it lives: the traces
// that clean-up code leaves for the failures it cannot report.
#ifndef QXCLASSES_TESTS_TRACE_CAPTURE_H
#define QXCLASSES_TESTS_TRACE_CAPTURE_H

#include <qxcore/qxdiag.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

class TraceCapture {
 public:
  TraceCapture() { QXTraceSetSink(&TraceCapture::sink, this); }
  ~TraceCapture() { QXTraceSetSink(nullptr, nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // True once a trace holding both parts has come, within the time-out.
  bool waitFor(const std::u16string& part, const std::u16string& alsoPart = u"",
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, limit, [&] { return holds(part, alsoPart); });
  }
  std::u16string text() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_text;
  }

 private:
  bool holds(const std::u16string& part, const std::u16string& alsoPart) const {
    for (size_t at = m_text.find(part); at != std::u16string::npos; at = m_text.find(part, at + 1)) {
      const size_t end = m_text.find(u'\n', at);
      const std::u16string line = m_text.substr(at, end == std::u16string::npos ? end : end - at);
      if (line.find(alsoPart) != std::u16string::npos) return true;
    }
    return false;
  }
  static void sink(void* context, const QXWCHAR* text) {
    auto* self = static_cast<TraceCapture*>(context);
    // Notified under the lock: the waiter may destroy the capture as soon as
    // it sees the text.
    std::lock_guard<std::mutex> hold(self->m_lock);
    self->m_text += text;
    self->m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::u16string m_text;
};

#endif  // QXCLASSES_TESTS_TRACE_CAPTURE_H
