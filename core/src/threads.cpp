// Placeholder until threads and processes land.
#include "qxglobal.h"
namespace qx::core {
CQXThreadManager* createThreadManager() { return nullptr; }
void destroyThreadManager(CQXThreadManager*) {}
CQXProcessManager* createProcessManager() { return nullptr; }
void destroyProcessManager(CQXProcessManager*) {}
QXNewHandler currentThreadNewHandler() noexcept { return nullptr; }
}
