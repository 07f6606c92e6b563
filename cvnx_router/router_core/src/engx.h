// The engine-service client: asks the machine's engine service (through
// the administration library) to start the workstation engine, and keeps
// one start count per process.
#ifndef QLROUTER_ROUTER_CORE_ENGX_H
#define QLROUTER_ROUTER_CORE_ENGX_H

#include "router.h"

#include <cstdint>

namespace qlr {

// 0 when the engine runs (started now or before), else 8500 to 8518 or a
// status of the service.
ZLK_STATUS EngxStartEngine();
// Drops one start; at the last one forgets the registration.
ZLK_STATUS EngxReleaseEngine();
// Ends the client (critical section, library, log).
ZLK_STATUS EngxApiShutdown();

// The steps of a start.
ZLK_STATUS EngxApiInit();
ZLK_STATUS EngxRegisterClient();
ZLK_STATUS EngxLoadEngine();
ZLK_STATUS EngxEnableAccess();
ZLK_STATUS EngxUnloadEngine();
ZLK_STATUS EngxUnregisterClient();
// Option 6 (after a notification) or 7 (after a time-out): the service's
// status; with 0 the record is kept in the status buffer and its engine
// state written to *state.
ZLK_STATUS EngxGetStatus(uint16_t option, int16_t* state);
// Frees what the initialisation made once nobody uses the engine.
void EngxUnload();
void EngxCloseLogAndBundle();
// place: the step (see the table in engx.cpp); kind 1: a status of the
// service, 2: a system error.
void EngxReportError(int32_t place, int32_t kind, int32_t code, uint32_t message);
// No terminal services here: false. *vistaOrLater (optional) tells the
// system's generation.
bool EngxIsTerminalServer(bool* vistaOrLater);
// Whether the machine's "ProductSuite" lists "Terminal Server".
bool EngxHasProductSuite();

// For tests only: the length of one wait for the notify semaphore (60 s
// unless changed), and a copy of the status buffer (false when none).
void EngxSetWaitStepForTest(uint32_t milliseconds);
bool EngxStatusBufferForTest(uint8_t* out, uint32_t size);

}  // namespace qlr

#endif  // QLROUTER_ROUTER_CORE_ENGX_H
