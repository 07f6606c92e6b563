// Faults that tests of this library and of the libraries above it inject.
// Not part of the installed headers: callers outside the tests have no use
// for them.
#ifndef QXCORE_QXTESTHOOKS_H
#define QXCORE_QXTESTHOOKS_H

#include <qxcore/qxtypes.h>

// While err is not 0, every draw of random bytes (GUID generation) fails
// with that errno; 0 ends the fault.
QXCORE_API void QXTestHookFailRandom(int err);

#endif  // QXCORE_QXTESTHOOKS_H
