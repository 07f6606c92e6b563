// The set of modules that have announced themselves (QXModuleSetInitialized),
// for the QXModule* functions that serve only such modules.
#ifndef QXCORE_QXMODULES_INTERNAL_H
#define QXCORE_QXMODULES_INTERNAL_H

#include <qxcore/qxmodule.h>

namespace qx::core {
// Whether the module is in the set (under the set's lock). False while the
// core is not attached.
QX_HIDDEN bool isModuleInitialized(QXModuleCallback module);
// The core library's own identity: the address of its entry routine.
QX_HIDDEN QXModuleCallback coreModuleIdentity();
}  // namespace qx::core

#endif  // QXCORE_QXMODULES_INTERNAL_H
