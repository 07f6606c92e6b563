// Helpers shared by the wrapper sources of qx::sync and qx::ipc.
#ifndef QX_SYNC_SYNCUTIL_H
#define QX_SYNC_SYNCUTIL_H

#include <qxcore/qxtypes.h>

namespace qx::sync {

// Traces a failure that a destructor swallows.
QX_HIDDEN void traceIgnoredFailure(const QXWCHAR* what, QXRESULT result) noexcept;
// The same from a catch block, for the exception being handled (its result,
// E_OUTOFMEMORY for bad_alloc, E_FAIL for anything else).
QX_HIDDEN void traceIgnoredException(const QXWCHAR* what) noexcept;

// The answer of a timed wait: true when signalled, false when the time ran
// out (or another success came back); a failure is thrown.
QX_HIDDEN bool timedWaitAnswer(QXRESULT result);

}  // namespace qx::sync

#endif  // QX_SYNC_SYNCUTIL_H
