// Core mutexes: recursive in-process locks behind an opaque handle, with an
// optional checked variant that verifies ownership and depth and measures
// acquire and hold times. Lock statistics of such mutexes can be read,
// reset and appended to a CSV report.
#ifndef QXCORE_QXMUTEX_H
#define QXCORE_QXMUTEX_H

#include <qxcore/qxtypes.h>

// The address of the mutex object; -1 (QX_INVALID_HANDLE) after a failed
// creation.
typedef QXHandle QXMutexHandle;

// Creation flags; other bits are stored and have no effect.
#define QX_MUTEX_STATS_EXEMPT 0x00000010u   // never record statistics
#define QX_MUTEX_SPIN 0x00010000u           // spin before blocking
#define QX_MUTEX_NON_RECURSIVE 0x00020000u  // with CHECKED: no re-entry
#define QX_MUTEX_LOCK_STATS 0x00040000u     // record times and counts
#define QX_MUTEX_CHECKED 0x80000000u        // owner and depth checks

// Figures of one mutex; times in microseconds.
typedef struct STRUCT_QX_LOCK_STATS {
  int64_t maxAcquireTime;
  int64_t totalAcquireTime;
  int64_t acquireCount;
  int64_t maxHoldTime;
  int64_t totalHoldTime;
  int64_t heldCount;
  int64_t contentionCount;
} STRUCT_QX_LOCK_STATS;
static_assert(sizeof(STRUCT_QX_LOCK_STATS) == 56, "seven 64-bit fields");

// A null name counts as the empty string. Writes -1 into *mutex first.
QXCORE_API QXRESULT QXMutexCreate(const char* name, uint32_t flags, QXMutexHandle* mutex);
// Releases the handle's reference (a statistics mutex is kept for its
// figures until QXResetLockStats); returns the remaining count or 0.
QXCORE_API QXRESULT QXMutexDestroy(QXMutexHandle mutex);
QXCORE_API QXRESULT QXMutexAcquire(QXMutexHandle mutex);
// 0 when taken, E_FAIL when another thread holds it.
QXCORE_API QXRESULT QXMutexTryAcquire(QXMutexHandle mutex);
QXCORE_API QXRESULT QXMutexRelease(QXMutexHandle mutex);
// Checked mutexes: `expected` when the caller owns the lock, else its
// negation. Other mutexes: always 1.
QXCORE_API QXBOOL16 QXMutexAssertOwnership(QXMutexHandle mutex, QXBOOL16 expected);
// The operating-system lock inside (a pthread_mutex_t*).
QXCORE_API void* QXMutexGetOSMutex(QXMutexHandle mutex);

// Lock statistics.
QXCORE_API QXRESULT QXGetLockStats(QXMutexHandle mutex, STRUCT_QX_LOCK_STATS* stats);
QXCORE_API QXRESULT QXResetLockStats(void);
// Appends a report block; null names mean "LockStatsDump" and
// "qxlockstats.csv" (in the current directory).
QXCORE_API QXRESULT QXDumpLockStats(const char* dumpName, const QXWCHAR* fileName);

#endif  // QXCORE_QXMUTEX_H
