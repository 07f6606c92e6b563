// The engine bound in this process and the service host's side of it.
#ifndef QLROUTER_SRC_SVCHOST_H
#define QLROUTER_SRC_SVCHOST_H

#include <qlrouter/svchost.h>

#include <cstdint>

#include "router.h"

struct NL_NORMALIZED_PATH;

namespace qlr {

// The bound engine's entry, null when none is bound.
QlEngineEntry BoundEngineEntry();
// An engine in this process takes the requests of the local road.
inline bool InProcessEngineBound() { return EngineBoundInProcess() && BoundEngineEntry() != nullptr; }
// The engine library a service host program is offered, by its name
// (compared without ".exe", case ignored).
const char* EngineLibraryForProgram(const char* program);
// The program file's name; 1, or 0 when it cannot be had.
int GetProgramName(char* buffer, uint32_t size);
uint32_t ReportHostStatus(uint32_t state, uint32_t error, const char* text, uint32_t hint);

// Hands a request to the bound engine: the local path as the engine
// expects it (a Linux path as itself, another as "\\server\volume\dir"),
// the lengths widened to the buffer sizes and the extended client-id
// block. The caller's buffers are never written by the rewrite.
ZLK_STATUS DuzeveDivevuzERI(ZlkOpRequest* request, ClientInfo* client, const NL_NORMALIZED_PATH* path);

}  // namespace qlr

#endif  // QLROUTER_SRC_SVCHOST_H
