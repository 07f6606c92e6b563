// Parts of the router that later work builds: the session, buffer,
// engine-information and locator caches, the hosts list, the local channel
// and the remote road. Their starts succeed and do nothing; the remote road
// answers that the communications library is not loaded.
#include "router.h"

namespace qlr {

ZLK_STATUS InitSessCache() { return 0; }
void ShutdownSessionCache(bool) {}
ZLK_STATUS InitSrbBufferCache() { return 0; }
void ShutdownSrbBufferCache(bool) {}
ZLK_STATUS InitEngineInfoCache() { return 0; }
void ShutdownEngineInfoCache(bool) {}
ZLK_STATUS InitLocatorCache() { return 0; }
void ShutdownLocatorCache(bool) {}
ZLK_STATUS readXDSHOSTS() { return 0; }
void ShutdownXDSHOSTScache(bool) {}
void ShutdownLocalIPC(bool) {}
bool LocalIPCRunning() { return false; }
void ShutdownRemoteAccess(bool) {}
ZLK_STATUS SendReceiveIPCLocalRequest(ZlkOpRequest*) { return 0; }
ZLK_STATUS SendReceiveIPCRemote(ZlkOpRequest*, void*, void*) { return CVERR_NO_REMOTE; }
void MarkServNotRunningStale() {}

}  // namespace qlr
