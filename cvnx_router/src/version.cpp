// Operation 26 and the engine information cache.
#include "srbint.h"

namespace qlr {

ZLK_STATUS ZlkOp_Version(ZlkOpRequest*, ClientInfo*) { return ZERR_INVALID_OP; }

}  // namespace qlr

namespace qlr {
ZLK_STATUS InitEngineInfoCache() { return 0; }
void ShutdownEngineInfoCache(bool) {}
}  // namespace qlr
