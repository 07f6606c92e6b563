// Placeholder until libraries and component creation land.
#include "qxglobal.h"
namespace qx::core {
CQXLibraryLoader* createLibraryLoader() { return nullptr; }
void destroyLibraryLoader(CQXLibraryLoader*) {}
CQXFactoryManager* createFactoryManager() { return nullptr; }
void destroyFactoryManager(CQXFactoryManager*) {}
}
