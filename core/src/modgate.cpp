// The QXModule* functions: library and component calls served only to
// modules that have announced themselves.
#include <qxcore/qxmodule.h>

#include "qxinternal.h"
#include "qxmodules_internal.h"

// Forwards library and component calls to the ungated QXLib* and QXCom* functions, but only for a
// module that isModuleInitialized finds in the module set. Another module gets
// QX_E_MODULE_NOT_INITIALIZED before its other arguments are looked at, so an out parameter stays
// unwritten. The set is asked on each call, so clearing a module's mark takes effect at its next
// call.
QXCORE_API QXRESULT QXModuleLibOpen(QXModuleCallback module, const QXWCHAR* path,
                                    QXHandle* handle) {
  if (!qx::core::isModuleInitialized(module)) return QX_E_MODULE_NOT_INITIALIZED;
  return QXLibOpen(path, handle);
}

QXCORE_API QXRESULT QXModuleLibClose(QXModuleCallback module, QXHandle handle) {
  // A refused close leaves the library open, so a module has to close its handles before its mark
  // is cleared.
  if (!qx::core::isModuleInitialized(module)) return QX_E_MODULE_NOT_INITIALIZED;
  return QXLibClose(handle);
}

QXCORE_API QXRESULT QXModuleComGetClassObject(QXModuleCallback module, QXREFCLSID clsid,
                                              QXREFIID iid, void** out) {
  if (!qx::core::isModuleInitialized(module)) return QX_E_MODULE_NOT_INITIALIZED;
  return QXComGetClassObject(clsid, iid, out);
}

QXCORE_API QXRESULT QXModuleComCreateObject(QXModuleCallback module, QXREFCLSID clsid,
                                            IQXUnknown* outer, QXREFIID iid, void** out) {
  if (!qx::core::isModuleInitialized(module)) return QX_E_MODULE_NOT_INITIALIZED;
  return QXComCreateObject(clsid, outer, iid, out);
}
