// The trace facility: lines and hex dumps of buffers appended to the trace
// file ("COMM.TRC" by default), switched on by the Diagnostics key of the
// machine store. Each deliverable that links the library has its own
// settings record, read once per process by the first trace call.
//
// Trace calls go through QL_TRACE and QL_DUMP: with QX_TRACE_CALLS set to 0
// they compile to nothing, so such a build never reads or creates the
// Diagnostics key; the functions themselves exist in every build.
#ifndef QLCLIENT_DEBUGTRACE_H
#define QLCLIENT_DEBUGTRACE_H

#include <atomic>
#include <cstdint>

#ifndef QX_TRACE_CALLS
#define QX_TRACE_CALLS 1
#endif

// "Software\Quillet Software\Zedarorazodudo Dedovirid\Diagnostics" in the
// machine root's 64-bit view.
#define QL_DIAGNOSTICS_KEY "Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Diagnostics"

// The support library's own trace module.
#define QL_TRACE_MODULE_QXLIB "commsvcs_qxlib"

// Reads the settings (writing missing ones back) and writes the banner.
// Run by the first trace call of the process; later calls do nothing.
void DebugInit(const char* module);
// One line "[pid,tid]  module hh:mm:ss.mmm - message\r\n"; the message is
// cut to 299 characters. Every %lu takes an unsigned long.
void DebugTrace(const char* module, uint16_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A labelled dump of at most "Trace Buffer Length" bytes, 16 to a row.
void DebugDumpBuffer(const char* module, uint16_t level, const char* label, const void* buffer,
                     uint32_t length);
// "verbose" 99, "inout" 4, "error" 2, "warning" 3, "fatal" 1, "none" 0
// (each as a prefix, any case); all digits: the number cut to 16 bits;
// anything else 4.
uint16_t DebugLevelFromName(const char* text);
void DebugWriteLine(const char* module, const char* message);

// What the first trace call read (for tests and diagnostics).
struct DebugConfigView {
  uint32_t state;  // 1 not read yet, 0 read, 2 tracing off for the process
  uint16_t level;
  uint32_t buflen;
  const char* fileName;  // empty: no trace file
};
DebugConfigView DebugGetConfig();

// The trace level once the settings were read (-1 before, 0 off): a line
// that is off costs no function call, also on the router's per-request
// path. Each deliverable that links this library keeps its own.
extern std::atomic<int32_t> g_debugTraceLevel;
int32_t DebugTraceLevelSlow();
inline bool DebugTraceOn(uint16_t level) {
  int32_t current = g_debugTraceLevel.load(std::memory_order_relaxed);
  if (current < 0) current = DebugTraceLevelSlow();
  return current != 0 && level <= current;
}

#if QX_TRACE_CALLS
#define QL_TRACE(module, level, ...)                                 \
  do {                                                               \
    if (DebugTraceOn(level)) DebugTrace((module), (level), __VA_ARGS__); \
  } while (0)
#define QL_DUMP(module, level, label, buffer, length)                                          \
  do {                                                                                         \
    if (DebugTraceOn(level)) DebugDumpBuffer((module), (level), (label), (buffer), (length)); \
  } while (0)
#else
#define QL_TRACE(module, level, ...) ((void)0)
#define QL_DUMP(module, level, label, buffer, length) ((void)0)
#endif

#endif  // QLCLIENT_DEBUGTRACE_H
