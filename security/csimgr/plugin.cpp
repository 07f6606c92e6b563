// The security manager plug-in's glue: its class table and entry routine.
#include <qx/qcom/PluginEntry.h>

#include <atomic>
#include <cstdlib>

#include "csimgr.h"
#include "observers.h"
#include "tokens.h"

extern "C" int __cxa_atexit(void (*)(void*), void*, void*);
extern "C" void* __dso_handle;

namespace {

qx::qcom::ClassData s_classTable[] = {qx::qcom::classEntry<CDBCsiMgr>(CLSID_DBCsiMgr), qx::qcom::classEntryEnd()};

// Set by an exit handler of this library. At process exit the handlers run
// before the libraries' destructors; on an unload the handlers of the
// library run after its destructors. So the detach below sees the flag
// only when the process ends.
std::atomic<bool> g_processExiting{false};

void markProcessExit(void*) { g_processExiting.store(true); }

// The observer list's mutex lives as long as the loaded library.
__attribute__((constructor(200))) void startLibrary() {
  csimgr::prepareObservers();
  // Registered for this library: an unload takes the handler out. (The
  // atexit wrapper of some runtimes registers it for the process.)
  __cxa_atexit(markProcessExit, nullptr, &__dso_handle);
}

// After the module has unregistered (the entry routine's destructor runs
// first). At process exit nothing is released: the plug-ins whose
// entities the table holds may already be gone.
__attribute__((destructor(200))) void detachLibrary() {
  if (g_processExiting.load()) return;
  csimgr::endManager();
}

}  // namespace

QX_PLUGIN_MODULE(s_classTable);
