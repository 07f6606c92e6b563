// The local engine channel's host, as small as the channel's readers and
// the trace dump need: no engine, no log, no counters. Include it in one
// source of a target only (it defines the host's functions).
#ifndef QX_FUZZ_LOCALENG_HOST_H
#define QX_FUZZ_LOCALENG_HOST_H

#include <cstdint>

#include "localeng.h"

namespace qlr {
const char* LocalEngineTraceModule() { return "FUZZ"; }
uint32_t LocalEngineLoadRetries() { return 0; }
bool LocalEngineEnabled() { return false; }
QXHandle LocalEngineMutex() { return 0; }
ZLK_STATUS LocalEngineHostReady() { return CVERR_INIT_ERR; }
void LocalEngineLog(uint32_t, uint32_t, ...) {}
void LocalEngineCount(LocalEngineCounter, int32_t) {}
uint32_t LocalEngineProcessId() { return 1; }
ZLK_STATUS EngxStartEngine() { return ESC_START; }
ZLK_STATUS EngxReleaseEngine() { return 0; }
ZLK_STATUS EngxApiShutdown() { return 0; }
}  // namespace qlr

#endif
