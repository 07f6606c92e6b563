// Helpers shared by the wrapper sources of qx::sync and qx::ipc.
#ifndef QX_SYNC_SYNCUTIL_H
#define QX_SYNC_SYNCUTIL_H

#include <qxcore/qxtypes.h>

namespace qx::sync {

// Traces a failure that a destructor swallows.
QX_HIDDEN void traceIgnoredFailure(const QXWCHAR* what, QXRESULT result) noexcept;

// The answer of a timed wait: true when signalled, false when the time ran
// out (or another success came back); a failure is thrown.
QX_HIDDEN bool timedWaitAnswer(QXRESULT result);

}  // namespace qx::sync

#endif  // QX_SYNC_SYNCUTIL_H
