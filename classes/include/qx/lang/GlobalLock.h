// The class library's global lock and its start-up state.
#ifndef QX_LANG_GLOBALLOCK_H
#define QX_LANG_GLOBALLOCK_H

#include <qx/qxclasses.h>
#include <qxcore/qxmodule.h>

namespace qx::sync {
class LockObject;
}

// "QXCL::g_pGlobalLock": guards the creation and destruction of the
// library's lazily made singletons. Set while the library is started, null
// before and after (and when the start-up failed before making it).
QXCLASSES_EXTERN_C qx::sync::LockObject* g_pGlobalLock;

// Start-up and shut-down of the library. The library's entry routine runs
// them when the library is loaded and unloaded; only the outermost pair of
// nested calls does the work. A start-up that has failed answers its
// failure to every later nested call; shut-down without start-up E_FAIL.
QXCLASSES_EXTERN_C QXRESULT QXCLLibInit();
QXCLASSES_EXTERN_C QXRESULT QXCLLibUninit();

namespace qx {

// The identity the library registers with the core's module set; what it
// passes to the core's QXModule* functions.
QXCLASSES_API QXModuleCallback getLibraryModuleIdentity() noexcept;

// S_OK while the library is started; the failure of its start-up when that
// failed; E_UNEXPECTED when it is not started.
QXCLASSES_API QXRESULT getLibraryStartResult() noexcept;

// g_pGlobalLock for code that must take it: qx::ResultException with
// getLibraryStartResult (never a null lock) when the library has none.
QXCLASSES_API sync::LockObject* globalLock();

}  // namespace qx

#endif  // QX_LANG_GLOBALLOCK_H
