// Placeholder until the module set lands.
#include "qxglobal.h"
namespace qx::core {
CQXModuleManager* createModuleManager() { return nullptr; }
void destroyModuleManager(CQXModuleManager*) {}
}
