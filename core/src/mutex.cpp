// Placeholder until the mutexes land.
#include "qxglobal.h"
namespace qx::core {
CQXMutexProvider* createMutexProvider() { return nullptr; }
void destroyMutexProvider(CQXMutexProvider*) {}
}
