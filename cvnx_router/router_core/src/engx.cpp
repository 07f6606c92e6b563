// Until the engine-service client is built, no service starts the engine.
#include "engx.h"

namespace qlr {

ZLK_STATUS EngxStartEngine() { return 8500; }
ZLK_STATUS EngxReleaseEngine() { return 0; }
ZLK_STATUS EngxApiShutdown() { return 0; }

}  // namespace qlr
