// The driver's trace channels: one per data source (or per protocol key),
// at the level its settings ask for, writing marked lines to a named output
// ("stdout", "stderr", "debug" (standard error here) or a file) that
// channels of the same output name share. This is not the communications
// layer's COMM.TRC; the two never share a file.
#ifndef QLODBCBASE_TRACE_H
#define QLODBCBASE_TRACE_H

#include <cstdarg>
#include <cstdint>
#include <string>

struct TraceChannel;

constexpr uint32_t kTraceChannels = 256;
constexpr uint32_t kTraceLine = 1024;
constexpr uint32_t kTraceDebugPiece = 160;

// Null when the level read is 0, when 256 channels are open, or when the
// output cannot be opened. The level is stored whatever the result.
TraceChannel* TraceOpen(const char* path, const char* section, const char* valueName, uint32_t* level);
void TraceClose(TraceChannel* channel);
void TraceWrite(TraceChannel* channel, char marker, const char* format, va_list args);
void TraceMsg(TraceChannel* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TraceEnter(TraceChannel* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TraceReturn(TraceChannel* channel, const char* function, int32_t result);

// The text with the value of every keyword ending in "PWD" (PWD=, NEWPWD=,
// PWD={...}) replaced by "*". Every connection string and SQL text that is
// traced, logged or put into a diagnostic passes through it. A length of
// -3 (SQL_NTS) or below 0 means zero-terminated.
std::string MaskSecrets(const char* text, int64_t length);
// A line: `prefix` then the masked text, with an explicit length.
void TraceMaskedText(TraceChannel* channel, const char* prefix, const char* text, int64_t length);

// Open channels (the output-less one included), for tests and shut-down.
uint32_t TraceOpenCount();

#endif  // QLODBCBASE_TRACE_H
