// Placeholder until the lock statistics land.
#include "qxglobal.h"
namespace qx::core {
CQXLockStatManager* createLockStatManager() { return nullptr; }
void destroyLockStatManager(CQXLockStatManager*) {}
}
