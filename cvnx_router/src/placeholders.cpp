// The remote road, which later work builds: its shutdown does nothing and
// it answers that the communications library is not loaded.
#include "srbint.h"

namespace qlr {

void ShutdownRemoteAccess(bool) {}
ZLK_STATUS SendReceiveIPCRemote(ZlkOpRequest*, void*, void*) { return CVERR_NO_REMOTE; }

}  // namespace qlr
