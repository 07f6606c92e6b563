// The engine-service client: asks the machine's engine service (through
// the administration library) to start an engine, and keeps one start
// count per process. A library of its own: the router starts the
// workstation engine with it, the ODBC driver the local SQL engine, each
// with its own profile (names, module, messages).
#ifndef QLROUTER_ROUTER_CORE_ENGX_H
#define QLROUTER_ROUTER_CORE_ENGX_H

#include <qlrouter/zlkstatus.h>

#include <cstdint>

namespace qlr {

// What tells one user of the client from another.
struct EngxProfile {
  const char* traceModule;
  // The registration's object base name: a printf format of one unsigned,
  // filled with the process id or with a counter of registrations.
  const char* baseNameFormat;
  bool baseFromProcessId;
  const char* moduleName;  // the engine's module the service loads
  const char* engineName;
  uint32_t moduleKind;  // the load block's u32 at 532
  const char* activationTag;  // 4 characters
  // The first number of the error texts while started and after the last
  // release.
  uint32_t versionStarted;
  uint32_t versionReleased;
  // The failures' messages: status query, activation, module load (and a
  // start that never finishes), the service's engine start/unload.
  ZLK_STATUS msgStatus;
  ZLK_STATUS msgActivate;
  ZLK_STATUS msgLoad;
  ZLK_STATUS msgServiceStart;
  // Waits for the notify semaphore before the start counts as failed; 0:
  // while the service says the engine is starting (within the start limit).
  uint32_t waitRounds;
  // Whether a refused module load is reported (else only returned).
  bool reportLoadFailure;
  // The places (second number of the error texts) of a failed status
  // query after a notification and after a time-out, of a refused
  // activation and of a refused engine start/unload.
  int32_t placeStatusNotified;
  int32_t placeStatusTimedOut;
  int32_t placeActivate;
  int32_t placeServiceStart;
};

// The record engine's profile of the router (the default).
const EngxProfile& EngxRouterProfile();
// Chosen before the first start; null restores the router's.
void EngxSetProfile(const EngxProfile* profile);
const EngxProfile& EngxCurrentProfile();
// The longest a start may wait for the engine to come up in all (ms);
// 0xFFFFFFFF: as the wait rounds say.
void EngxSetStartLimit(uint32_t milliseconds);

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
