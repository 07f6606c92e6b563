// Diagnostics: alert, assertion, trace and debug break.
//
// Linux has no desktop session to show a box in and no debugger output
// channel: the box goes to the dialog host, the debugger output to a sink
// that is empty unless someone installs one, and the event log to syslog.
#include <qxcore/qxdiag.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxmutex.h>

#include <sched.h>
#include <syslog.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

#include "qxformat.h"
#include "qxglobal.h"
#include "qxlocale.h"
#include "qxsystem_internal.h"
#include "qxutf.h"

namespace {

constexpr size_t kMessageUnits = 511;  // a 512-character buffer
constexpr size_t kTitleUnits = 63;     // a 64-character buffer
constexpr uint32_t kBoxStyle = QX_MB_ABORTRETRYIGNORE | QX_MB_ICONERROR | QX_MB_TASKMODAL | QX_MB_SETFOREGROUND;
constexpr uint32_t kEventTypeInformation = 4;
const char16_t kEventSource[] = u"Quillet Services";

std::atomic<uint32_t> s_alertMethod{0};
std::atomic<uint32_t> s_alertContinue{0};

// Sinks are plain pointers behind a constant-initialised lock: the alert
// may run while the library's static objects are not (yet, or any more)
// alive.
constinit std::mutex s_sinkLock;
QXTraceSink s_traceSink = nullptr;
void* s_traceContext = nullptr;
QXEventLogSink s_eventSink = nullptr;
void* s_eventContext = nullptr;

// The debug mutex serialises the box and the trace output when it exists.
class DebugLock {
 public:
  DebugLock() : m_mutex(CQXGlobalData::m_debugMutex) {
    if (m_mutex != QX_INVALID_HANDLE && QX_FAILED(QXMutexAcquire(m_mutex))) m_mutex = QX_INVALID_HANDLE;
  }
  ~DebugLock() { release(); }
  void release() {
    if (m_mutex != QX_INVALID_HANDLE) QXMutexRelease(m_mutex);
    m_mutex = QX_INVALID_HANDLE;
  }
  DebugLock(const DebugLock&) = delete;
  DebugLock& operator=(const DebugLock&) = delete;

 private:
  QXMutexHandle m_mutex;
};

void debugBreak() { std::raise(SIGTRAP); }

std::u16string formatMessage(const char16_t* format, va_list args) {
  if (!format) return std::u16string();
  std::u16string text = qx::core::vformatW(format, args);
  if (text.size() > kMessageUnits) text.resize(kMessageUnits);
  return text;
}

std::u16string decimal(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// "%#x": 0x followed by lower-case hex digits, and a bare 0 for zero.
std::u16string hexPrefixed(uint32_t v) {
  if (v == 0) return u"0";
  static const char16_t digits[] = u"0123456789abcdef";
  std::u16string s;
  for (; v; v >>= 4) s.insert(s.begin(), digits[v & 0xF]);
  return u"0x" + s;
}

void debuggerOutput(const std::u16string& text) {
  QXTraceSink sink;
  void* context;
  {
    std::lock_guard<std::mutex> lock(s_sinkLock);
    sink = s_traceSink;
    context = s_traceContext;
  }
  if (sink) sink(context, text.c_str());
}

void traceText(const std::u16string& text) {
  DebugLock lock;
  debuggerOutput(u"[" + hexPrefixed(qx::core::currentThreadId()) + u"]");
  debuggerOutput(text);
}

void writeEventLog(const char16_t* caption, const std::u16string& message) {
  QXEventLogSink sink;
  void* context;
  {
    std::lock_guard<std::mutex> lock(s_sinkLock);
    sink = s_eventSink;
    context = s_eventContext;
  }
  if (sink) {
    sink(context, kEventSource, kEventTypeInformation, caption, message.c_str());
    return;
  }
  std::string line;
  if (caption) line = qx::core::utf16ToUtf8(caption) + ": ";
  line += qx::core::utf16ToUtf8(message);
  openlog("Quillet Services", LOG_PID, LOG_USER);
  syslog(LOG_INFO, "%s", line.c_str());
  closelog();
}

void showBox(const char16_t* caption, const std::u16string& message) {
  DebugLock lock;
  std::u16string title = std::u16string(caption ? caption : u"QXErrorAlert") + u" [Process ID " +
                         decimal(qx::core::currentProcessId()) + u"]";
  if (title.size() > kTitleUnits) title.resize(kTitleUnits);
  std::u16string text = message + u"\n\nPress retry to debug the application.";
  if (text.size() > kMessageUnits) text.resize(kMessageUnits);
  switch (QXDialogMessageBox(title.c_str(), text.c_str(), kBoxStyle)) {
    case QX_IDABORT:
      // Given back first: the exit handlers destroy the debug mutex and may
      // trace on the way.
      lock.release();
      std::raise(SIGABRT);
      std::exit(3);
    case QX_IDRETRY:
      debugBreak();
      break;
    default:
      break;
  }
}

void alert(uint32_t flags, const char16_t* caption, const char16_t* format, va_list args) {
  if (flags == 0) flags = s_alertMethod.load();
  if (flags == 0) return;
  if (flags & QX_ALERT_DEBUG_BREAK) debugBreak();
  std::u16string message;
  if (flags & (QX_ALERT_MESSAGE_BOX | QX_ALERT_EVENT_LOG)) message = formatMessage(format, args);
  if (flags & QX_ALERT_EVENT_LOG) writeEventLog(caption, message);
  if (flags & QX_ALERT_MESSAGE_BOX) showBox(caption, message);
  if (flags & QX_ALERT_WAIT_DEBUGGER) {
    while (s_alertContinue.load() == 0) sched_yield();
    s_alertContinue.store(0);
  }
}

void alertV(uint32_t flags, const char16_t* caption, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  alert(flags, caption, format, args);
  va_end(args);
}

}  // namespace

QXCORE_API QXRESULT QXErrorAlertSetMethod(uint32_t flags) {
  s_alertMethod.store(flags);
  return QX_S_OK;
}

QXCORE_API void QXErrorAlert(uint32_t flags, const QXWCHAR* caption, const QXWCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    alert(flags, caption, format, args);
  } catch (...) {
    // The last line of reporting must not throw at its caller.
  }
  va_end(args);
}

QXCORE_API uint32_t QXErrorAlertSetContinue(uint32_t value) { return s_alertContinue.exchange(value); }

QXCORE_API void QXAssert(const char* expression, const char* file, int32_t line) {
  try {
    traceText(u"\nQX_ASSERT(" + qx::core::ansiToUtf16(expression) + u")\n " + qx::core::ansiToUtf16(file) +
              u":" + decimal(line) + u"\n");
    alertV(s_alertMethod.load() == 0 ? QX_ALERT_DEBUG_BREAK : 0, u"Quillet Services",
           u"Quillet Services Debug Assertion Failed!\n\nFile: %hs\nLine: %d\n\nZadevadion: %hs", file, line,
           expression);
  } catch (...) {
  }
}

QXCORE_API void QXTrace(const QXWCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    std::u16string message = formatMessage(format, args);
    traceText(message);
  } catch (...) {
  }
  va_end(args);
}

QXCORE_API void QXDebugBreak(void) { debugBreak(); }

QXCORE_API void QXTraceSetSink(QXTraceSink sink, void* context) {
  std::lock_guard<std::mutex> lock(s_sinkLock);
  s_traceSink = sink;
  s_traceContext = sink ? context : nullptr;
}

QXCORE_API void QXEventLogSetSink(QXEventLogSink sink, void* context) {
  std::lock_guard<std::mutex> lock(s_sinkLock);
  s_eventSink = sink;
  s_eventContext = sink ? context : nullptr;
}
