// Diagnostics: the critical-error alert, assertions, traces and the debug
// break.
//
// Formats are UTF-16 printf formats: "%s" and "%ls" take wide text, "%hs"
// narrow text. Pass outside text as an argument ("%s", text), never as the
// format.
#ifndef QXCORE_QXDIAG_H
#define QXCORE_QXDIAG_H

#include <qxcore/qxtypes.h>

// Alert methods; they may be combined.
#define QX_ALERT_MESSAGE_BOX 0x1u    // Abort/Retry/Ignore box, acted upon
#define QX_ALERT_DEBUG_BREAK 0x2u    // breakpoint trap before anything else
#define QX_ALERT_WAIT_DEBUGGER 0x4u  // last: park until released (below)
#define QX_ALERT_EVENT_LOG 0x8u      // caption and message to the event log

// The default methods, used by alerts raised with flags 0. Initially 0:
// such alerts do nothing at all. Always 0.
QXCORE_API QXRESULT QXErrorAlertSetMethod(uint32_t flags);

// Raises a critical-error alert; caption null means "QXErrorAlert" in the
// box. The message box goes to the dialog host (<qxcore/qxdialog.h>): Abort
// raises SIGABRT and then ends the process with exit code 3, Retry breaks
// into the debugger and goes on, anything else goes on. The event log is
// syslog, under the source "Quillet Services".
QXCORE_API void QXErrorAlert(uint32_t flags, const QXWCHAR* caption, const QXWCHAR* format, ...);

// A thread parked by QX_ALERT_WAIT_DEBUGGER polls this flag; setting it
// non-zero (from a debugger, or by calling this) releases the first waiter,
// which resets it to 0. Returns the flag's previous value.
QXCORE_API uint32_t QXErrorAlertSetContinue(uint32_t value);

// Traces the failed expression and raises the assertion alert: with the
// default methods when some are set, else a debug break.
QXCORE_API void QXAssert(const char* expression, const char* file, int32_t line);

// Writes "[0x<thread id>]" and then the message, as two strings, to the
// debugger output. No newline is added. The output is discarded unless a
// sink is installed.
QXCORE_API void QXTrace(const QXWCHAR* format, ...);

// A breakpoint trap (SIGTRAP). Without a debugger that ends the process.
QXCORE_API void QXDebugBreak(void);

// Receivers of the debugger output and of the event log. A null sink
// restores the default (debugger output discarded, event log to syslog).
typedef void (*QXTraceSink)(void* context, const QXWCHAR* text);
typedef void (*QXEventLogSink)(void* context, const QXWCHAR* source, uint32_t eventType,
                               const QXWCHAR* caption, const QXWCHAR* message);
QXCORE_API void QXTraceSetSink(QXTraceSink sink, void* context);
QXCORE_API void QXEventLogSetSink(QXEventLogSink sink, void* context);

// Checked in builds without NDEBUG.
#ifdef NDEBUG
#define QX_ASSERT(expr) ((void)0)
#else
#define QX_ASSERT(expr) ((expr) ? (void)0 : QXAssert(#expr, __FILE__, __LINE__))
#endif

#endif  // QXCORE_QXDIAG_H
