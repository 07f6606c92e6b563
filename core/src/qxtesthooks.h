// Faults that tests of this library and of the libraries above it inject.
// Not part of the installed headers: callers outside the tests have no use
// for them.
#ifndef QXCORE_QXTESTHOOKS_H
#define QXCORE_QXTESTHOOKS_H

#include <qxcore/qxtypes.h>

// While err is not 0, every draw of random bytes (GUID generation) fails
// with that errno; 0 ends the fault.
QXCORE_API void QXTestHookFailRandom(int err);

// The calling thread's last native error (a Windows error number), which
// the library keeps to itself: what a failing call left there.
QXCORE_API uint32_t QXTestHookLastNativeError(void);

// While set, the library's name lookups go to `resolver` (getaddrinfo's
// form; answers are freed with freeaddrinfo) instead of the name service, so
// that tests of names other than this computer's send no query anywhere.
// Null restores the name service.
struct addrinfo;
typedef int (*QXTestResolver)(const char* node, const char* service, const struct addrinfo* hints,
                              struct addrinfo** result);
QXCORE_API void QXTestHookResolver(QXTestResolver resolver);

// While set, a library asked for by a bare name is looked for in `folder`
// alone (neither the library's own folder nor the system's search), so that
// a test can make a shipped library missing. Null restores the search.
QXCORE_API void QXTestHookLibraryFolder(const char* folder);

#endif  // QXCORE_QXTESTHOOKS_H
