// Parts of the router that later work builds: the locator cache, the hosts
// list and the remote road. Their starts succeed and do nothing; the
// remote road answers that the communications library is not loaded.
#include "srbint.h"

namespace qlr {

ZLK_STATUS InitLocatorCache() { return 0; }
void ShutdownLocatorCache(bool) {}
ZLK_STATUS readXDSHOSTS() { return 0; }
void ShutdownXDSHOSTScache(bool) {}
void ShutdownRemoteAccess(bool) {}
ZLK_STATUS SendReceiveIPCRemote(ZlkOpRequest*, void*, void*) { return CVERR_NO_REMOTE; }
void MarkServNotRunningStale() {}
ZLK_STATUS checkPastUseOfStoredCredentials(EngineInfo*) { return 0; }

}  // namespace qlr
