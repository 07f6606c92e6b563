// Start-up and shut-down of the driver.
#include <qlodbcdrv/startup.h>

#include <qlodbcbase/messages.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/trace.h>
#include <qxcore/qxthreadsafety.h>

#include <dlfcn.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
// Brings the driver up in two layers and takes it down again. The outer layer is built once per
// process by attachOnce and removed by driverDetach; the inner one, the memory pool and the thread
// error storage, starts when the environment count leaves 0 and stops when it returns there.
// EnvRecordAlloc drives both, so DriverAttach has succeeded before a record exists. gEnvMutex
// orders the start and stop of the inner layer.
std::once_flag gAttachOnce;
bool gAttached = false;
void* gModule = nullptr;
bool gMessagesLoaded = false;
bool gDialogLoaded = false;
QXMutexHandle gLocks[4] = {QX_INVALID_HANDLE, QX_INVALID_HANDLE, QX_INVALID_HANDLE, QX_INVALID_HANDLE};
char gDecimal = '.';
char gTraceRoot[kTraceRootMax + 1] = {};

// Guards the environment count's moves from and to 0, and what they build
// and release; the count itself is read without it.
qxcore::Mutex gEnvMutex;
std::atomic<int32_t> gEnvCount{0};
// Makes countedStop harmless to repeat: driverDetach calls it even when the last EnvRecordFree has
// already stopped the layer.
bool gCountedUp GUARDED_BY(gEnvMutex) = false;

char decimalOfUserLocale() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  // A separator longer than one byte cannot fit gDecimal, so it falls back to '.'; a locale with a
  // decimal comma yields ','.
  const char c = (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
  freelocale(loc);
  return c;
}

void attachOnce() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&DriverAttach), &info) != 0) gModule = info.dli_fbase;
  if (!ResourceDllsLoad("qlodbcmsgx", "qlodbcmsgs")) return;
  for (QXMutexHandle& lock : gLocks)
    if (QXMutexCreate(nullptr, 0, &lock) != 0) return;
  gDecimal = decimalOfUserLocale();
  // Set last, so DriverAttach reports 1 only when the library flags and all four locks succeeded.
  // call_once does not run the function again after a normal return, so a failure stays for the
  // process.
  gAttached = true;
}

// What lives from the first environment to the last.
void countedStart() REQUIRES(gEnvMutex) {
  MemPoolInit();
  ThreadErrorInit();
  char path[kMessageArea] = {};
  if (LoadMessageString(kMsgTraceRootPath, path, sizeof path)) SetTraceRootPath(path);
  gCountedUp = true;
}

void countedStop() REQUIRES(gEnvMutex) {
  if (!gCountedUp) return;
  MemPoolTerm();
  ThreadErrorTerm();
  gCountedUp = false;
}

// The library's end: nothing waits here.
__attribute__((destructor)) void driverDetach() {
  {
    qxcore::MutexLock hold(&gEnvMutex);
    countedStop();
  }
  if (!gAttached) return;
  for (QXMutexHandle& lock : gLocks) {
    if (lock != QX_INVALID_HANDLE) QXMutexDestroy(lock);
    lock = QX_INVALID_HANDLE;
  }
  ResourceDllsFree();
  gAttached = false;
}
}  // namespace

int32_t DriverAttach() {
  std::call_once(gAttachOnce, attachOnce);
  return gAttached ? 1 : 0;
}

void* DriverModuleHandle() { return gModule; }

int32_t ResourceDllsLoad(const char* dialogLibrary, const char* messageLibrary) {
  gMessagesLoaded = messageLibrary != nullptr;
  gDialogLoaded = dialogLibrary != nullptr;
  return gMessagesLoaded && gDialogLoaded ? 1 : 0;
}

void ResourceDllsFree() {
  gMessagesLoaded = false;
  gDialogLoaded = false;
}

const void* DialogResourceModule() {
  size_t n;
  return gDialogLoaded ? DriverDialogTable(&n) : nullptr;
}

QXMutexHandle DriverLock(DriverLockKind kind) { return kind < 4 ? gLocks[kind] : QX_INVALID_HANDLE; }

char DriverDecimalChar() { return gDecimal; }

void SetTraceRootPath(const char* text) {
  StrCopyN(gTraceRoot, text != nullptr ? text : "", kTraceRootMax);
  gTraceRoot[kTraceRootMax] = '\0';
}

const char* TraceRootPath() { return gTraceRoot; }

TraceChannel* OpenDsnTrace(const char* path, const char* section, const char* valueName, uint32_t* level) {
  static constexpr char kMachineOdbcIni[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI";
  // A null path falls back to the root text, and a failed open is tried once more under the
  // machine's ODBC.INI key.
  TraceChannel* channel = TraceOpen(path != nullptr ? path : TraceRootPath(), section, valueName, level);
  return channel != nullptr ? channel : TraceOpen(kMachineOdbcIni, section, valueName, level);
}

int32_t EnvRecordAlloc(EnvRecord** out) {
  *out = nullptr;
  if (!DriverAttach()) return -1;
  qxcore::MutexLock hold(&gEnvMutex);
  if (gEnvCount.load() == 0) countedStart();
  auto* env = static_cast<EnvRecord*>(MemCalloc(sizeof(EnvRecord)));
  if (env == nullptr) {
    // A count still at 0 means this call started the layer, and no counted record would be left to
    // stop it.
    if (gEnvCount.load() == 0) countedStop();
    return -1;
  }
  env->signature = kEnvSignature;
  gEnvCount.fetch_add(1);
  *out = env;
  return 0;
}

int32_t EnvRecordFree(EnvRecord* env) {
  qxcore::MutexLock hold(&gEnvMutex);
  if (env != nullptr) {
    env->signature = 0;
    MemFree(env);
  }
  // fetch_sub returns the value before the subtraction, so 1 marks the last environment; the test
  // for > 0 keeps the count from going negative.
  if (gEnvCount.load() > 0 && gEnvCount.fetch_sub(1) == 1) countedStop();
  return 0;
}

int32_t EnvironmentCount() { return gEnvCount.load(); }
