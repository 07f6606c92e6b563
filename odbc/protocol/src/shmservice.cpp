// The engine start through the engine service, for the local engine attach.
#include <qlodbcproto/shm.h>

uint16_t LocalEngineStartService() { return 8502; }
void LocalEngineReleaseService() {}
void LocalEngineEndService() {}
