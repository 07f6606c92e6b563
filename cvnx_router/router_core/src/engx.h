// The engine-service client: asks the machine's engine service (through
// the administration library) to start the workstation engine, and keeps
// one start count per process.
#ifndef QLROUTER_ROUTER_CORE_ENGX_H
#define QLROUTER_ROUTER_CORE_ENGX_H

#include "router.h"

namespace qlr {

// 0 when the engine runs (started now or before), else 8500 to 8518 or a
// status of the service.
ZLK_STATUS EngxStartEngine();
// Drops one start; at the last one forgets the registration.
ZLK_STATUS EngxReleaseEngine();
// Ends the client (critical section, library, log).
ZLK_STATUS EngxApiShutdown();

}  // namespace qlr

#endif  // QLROUTER_ROUTER_CORE_ENGX_H
