// Driver start-up and shut-down, the environment record and the state that
// lives from the first environment to the last.
//
// The one-time part (module handle, message tables, the process-wide
// locks, the decimal character) runs once, at the first environment
// allocation, and ends in the library's destructor. Pools, the thread
// error slot and what the first environment builds come up when the
// environment count leaves 0 and go when it comes back to 0: the driver
// manager unloads the driver after its last environment and may load it
// again.
#ifndef QLODBCDRV_STARTUP_H
#define QLODBCDRV_STARTUP_H

#include <qlodbcbase/drvmem.h>

#include <cstdint>

constexpr uint32_t kEnvSignature = 0x454e5631u;  // "ENV1"

struct EnvRecord {
  uint32_t signature;
  RecArray* connections;  // connection-handle pointers, unique
  RecArray* diagnostics;
  int32_t diagnosticStoreFailed;
  int32_t odbcVersion;
};

// Runs the one-time start-up (at most once per process); 1 when it holds.
int32_t DriverAttach();
// The library's own base address.
void* DriverModuleHandle();

// The message tables are compiled in: loading always succeeds.
int32_t ResourceDllsLoad(const char* dialogLibrary, const char* messageLibrary);
void ResourceDllsFree();
const void* DialogResourceModule();

enum DriverLockKind : uint32_t {
  kLockLocalEngine = 0,
  kLockShmManager = 1,
  kLockShmCounter = 2,
  kLockNetStart = 3,
};
QXMutexHandle DriverLock(DriverLockKind kind);

// The decimal character of the user's locale, read through a private
// locale object (the process's locale is never changed).
char DriverDecimalChar();

constexpr uint32_t kTraceRootMax = 256;
void SetTraceRootPath(const char* text);
const char* TraceRootPath();
// A data source's trace channel, read under `path` (the trace root when
// null), else under the machine's ODBC.INI.
struct TraceChannel;
TraceChannel* OpenDsnTrace(const char* path, const char* section, const char* valueName, uint32_t* level);

int32_t EnvRecordAlloc(EnvRecord** out);
int32_t EnvRecordFree(EnvRecord* env);
int32_t EnvironmentCount();

#endif  // QLODBCDRV_STARTUP_H
