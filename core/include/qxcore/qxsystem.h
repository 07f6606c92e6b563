// Small system services of the core library: byte order and unaligned
// access, size alignment, interlocked arithmetic, counters, sleeping, the
// ids and pseudo handles of the current thread and process, processor
// affinity, and the date-time record with its conversions.
#ifndef QXCORE_QXSYSTEM_H
#define QXCORE_QXSYSTEM_H

#include <qxcore/qxtypes.h>

#include <time.h>

// ---------------------------------------------------------------------------
// Byte order and unaligned access. Values are in the machine's byte order
// (little-endian).
QXCORE_API uint16_t QXSwapInt16(uint32_t value);  // low 16 bits used
QXCORE_API uint32_t QXSwapInt32(uint32_t value);
QXCORE_API uint64_t QXSwapInt64(uint64_t value);
QXCORE_API uint16_t QXGetUnalignedInt16(const void* address);
QXCORE_API uint32_t QXGetUnalignedInt32(const void* address);
QXCORE_API uint64_t QXGetUnalignedInt64(const void* address);
QXCORE_API void QXPutUnalignedInt16(void* address, uint16_t value);
QXCORE_API void QXPutUnalignedInt32(void* address, uint32_t value);
QXCORE_API void QXPutUnalignedInt64(void* address, uint64_t value);
// (size + 7) with the low three bits cleared.
QXCORE_API uint64_t QXGetAlignedSize(uint64_t size);

// ---------------------------------------------------------------------------
// Interlocked arithmetic: full barrier, naturally aligned targets.
QXCORE_API int32_t QXAtomicIncrement(volatile int32_t* target);  // new value
QXCORE_API int32_t QXAtomicDecrement(volatile int32_t* target);  // new value
QXCORE_API int32_t QXAtomicExchange(volatile int32_t* target, int32_t value);  // old value
// Stores newValue only when the old value equals comparand; returns the old value.
QXCORE_API int32_t QXAtomicCompareExchange(volatile int32_t* target, int32_t newValue,
                                           int32_t comparand);
QXCORE_API int32_t QXAtomicAdd32(volatile int32_t* target, int32_t addend);   // new value
QXCORE_API int64_t QXAtomicAddSZ(volatile int64_t* target, int64_t addend);   // new value

// ---------------------------------------------------------------------------
// Counters and waiting. The high-resolution counter counts nanoseconds of
// the monotonic clock, so QXPerfGetFreq is always 1000000000.
QXCORE_API uint32_t QXPerfGetCountMS(void);  // ms since system start, wraps
QXCORE_API int64_t QXPerfGetCount(void);
QXCORE_API int64_t QXPerfGetFreq(void);
QXCORE_API void QXSleep(uint32_t milliseconds);
QXCORE_API QXRESULT QXThreadYield(void);  // 0

// ---------------------------------------------------------------------------
// Ids and pseudo handles. A pseudo handle stands for "the calling thread"
// or "this process" wherever it is used; it is never closed.
#define QX_CURRENT_PROCESS_HANDLE ((QXHandle)-1)
#define QX_CURRENT_THREAD_HANDLE ((QXHandle)-2)

// The core's own 32-bit id of the calling thread (never reused in the
// process); for a thread started by QXThreadCreate also its handle.
QXCORE_API uint32_t QXThreadGetID(void);
QXCORE_API QXHandle QXThreadGetHandle(void);  // QX_CURRENT_THREAD_HANDLE
QXCORE_API uint32_t QXProcessGetID(void);
QXCORE_API QXHandle QXProcessGetHandle(void);  // QX_CURRENT_PROCESS_HANDLE

// ---------------------------------------------------------------------------
// Processor affinity of the calling thread, one bit per processor (the
// first 64). On failure 0 is stored in *previousMask.
QXCORE_API QXRESULT QXGetSetCpuAffinity(uint64_t* previousMask, const uint64_t* newMask);
QXCORE_API QXRESULT QXSetCpuAffinity(const uint64_t* newMask);

// ---------------------------------------------------------------------------
// Date and time.
typedef struct STRUCT_QX_TIME {
  uint16_t wYear;          // full year, e.g. 2012
  uint16_t wMonth;         // 1-12
  uint16_t wDayOfWeek;     // 0 = Sunday
  uint16_t wDay;           // 1-31
  uint16_t wHour;          // 0-23
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} STRUCT_QX_TIME;
static_assert(sizeof(STRUCT_QX_TIME) == 16, "eight 16-bit fields");

typedef struct STRUCT_QX_TIME_ZONE {
  int32_t bias;                // seconds to add to local time for UTC, now
  uint16_t daylight;           // 1 while daylight-saving time is in effect
  QXWCHAR standardName[32];    // always terminated
  QXWCHAR daylightName[32];
} STRUCT_QX_TIME_ZONE;

QXCORE_API QXRESULT QXTimeGetLocal(STRUCT_QX_TIME* time);
QXCORE_API QXRESULT QXTimeGetSystem(STRUCT_QX_TIME* time);  // UTC
QXCORE_API QXRESULT QXTimeGetZone(STRUCT_QX_TIME_ZONE* zone);
// Field copies only; no checking or normalising.
QXCORE_API QXRESULT QXTimeFromTM(const struct tm* tm, STRUCT_QX_TIME* time);
// The daylight flag is that of the date itself in the local zone (-1 when
// the date cannot be placed); the day of year is not written.
QXCORE_API QXRESULT QXTimeToTM(const STRUCT_QX_TIME* time, struct tm* tm);
// Local time <-> POSIX seconds, each date with its own daylight state.
// Times before 1970-01-01 00:00:00 UTC or after 3000-12-31 23:59:59 UTC
// give E_FAIL.
QXCORE_API QXRESULT QXTimeToPosix(const STRUCT_QX_TIME* time, int64_t* seconds);
QXCORE_API QXRESULT QXTimeFromPosix(int64_t seconds, STRUCT_QX_TIME* time);
// The record's date or time as text of the core's locale, narrow in the ANSI
// code page and terminated. The date in the locale's short form, or with
// longForm set as day name, day, month name and year; the day of week is
// taken from the date, not from the record. E_INVALIDARG for a date or time
// that does not exist; QX_E_BUFFER_TOO_SMALL, writing nothing, when the
// text and its terminator do not fit in size bytes.
QXCORE_API QXRESULT QXTimeFormatDateA(const STRUCT_QX_TIME* time, QXBOOL16 longForm, char* buffer, uint32_t size);
QXCORE_API QXRESULT QXTimeFormatTimeA(const STRUCT_QX_TIME* time, char* buffer, uint32_t size);

#endif  // QXCORE_QXSYSTEM_H
