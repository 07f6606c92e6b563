// The local SQL engine's start through the engine service: the router's
// engine-access client with the driver's names, module and messages.
#include <qlodbcproto/shm.h>

#include "engx.h"

namespace {
const qlr::EngxProfile kDriverProfile = {
    "qlodbcdrv",     "SNGX%04X", true, "qlsqlhost.DLL", "TRDX ENGINE", 4, "MA]A", 5, 6,
    8519,            8511,       8520, 8521,            0,             true, 10, 11, 16, 20};
}  // namespace

uint16_t LocalEngineStartService(uint32_t limitMs) {
  qlr::EngxSetProfile(&kDriverProfile);
  qlr::EngxSetStartLimit(limitMs);
  return qlr::EngxStartEngine();
}

void LocalEngineReleaseService() { qlr::EngxReleaseEngine(); }

void LocalEngineEndService() { qlr::EngxApiShutdown(); }
