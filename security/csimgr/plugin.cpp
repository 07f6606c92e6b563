// The security manager plug-in's glue: its class table and entry routine.
#include <qx/qcom/PluginEntry.h>

#include "observers.h"

namespace {

qx::qcom::ClassData s_classTable[] = {qx::qcom::classEntryEnd()};

// The observer list's mutex lives as long as the loaded library.
__attribute__((constructor(200))) void makeObserverMutex() { csimgr::prepareObservers(); }

}  // namespace

QX_PLUGIN_MODULE(s_classTable);
