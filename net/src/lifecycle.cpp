// Start and end of the layer in a process: the global lock made at load,
// the task table of the processes that use the layer, the first start
// (settings, support library, transports, the server address table) and
// the last end; the settings exports.
#include <qlclient/eventlog.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>
#include <qx/net/QxNet.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsystem.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "discovery.h"
#include "netbios.h"
#include "keepalive.h"
#include "netlayer.h"
#include "wirecrypt.h"

namespace qln {

QXHandle g_globalLock = QX_INVALID_HANDLE;
std::atomic<uint16_t> g_initialized{0};
TaskEntry g_tasks[kTaskEntries];
uint32_t g_totalClients = 0;
Settings g_settings;
uint16_t g_tcpAvailable = 0;
uint16_t g_spxAvailable = 0;
uint16_t g_netbiosAvailable = 0;
EventLogContext* g_eventLog = nullptr;
QXMsgBundle* g_bundle = nullptr;

namespace {
std::atomic<bool> s_detached{false};
}

namespace {

// The tables' lock beside the global mutex: its holder takes it for
// writing (once, however deep it nests), requests for reading. A waiting
// writer stops new readers, so an open is not starved by a stream of
// requests.
pthread_rwlock_t s_tables = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
thread_local uint32_t t_globalDepth = 0;

std::atomic<uint32_t> s_processId{0};
std::once_flag s_forkHook;

void forgetProcessId() { s_processId.store(0, std::memory_order_relaxed); }

}  // namespace

GlobalLock::GlobalLock() {
  QXMutexAcquire(g_globalLock);
  if (t_globalDepth++ == 0) pthread_rwlock_wrlock(&s_tables);
}
GlobalLock::~GlobalLock() {
  if (--t_globalDepth == 0) pthread_rwlock_unlock(&s_tables);
  QXMutexRelease(g_globalLock);
}

bool AcquireTablesShared() {
  if (t_globalDepth != 0) return false;
  pthread_rwlock_rdlock(&s_tables);
  return true;
}

void ReleaseTablesShared() { pthread_rwlock_unlock(&s_tables); }

uint32_t CallerProcessId() {
  uint32_t pid = s_processId.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  std::call_once(s_forkHook, [] { pthread_atfork(nullptr, nullptr, forgetProcessId); });
  pid = QXProcessGetID();
  s_processId.store(pid, std::memory_order_relaxed);
  return pid;
}

NL_STATUS LookupTask(uint32_t processId) {
  for (uint32_t i = 0; i < kTaskEntries && g_tasks[i].useCount != 0xFFFFFFFFu; ++i)
    if (g_tasks[i].sysProcID == processId && g_tasks[i].useCount != 0) return 0;
  return NL_NOT_INITIALIZED;
}

namespace {

void freeTables(bool forced) {
  FreeSessionTable(forced);
  delete[] g_sat;
  g_sat = nullptr;
}

void closeLogAndBundle(bool closeBundle) {
  if (closeBundle && g_bundle) xCloseMessageBundle(&g_bundle);
  if (g_eventLog) QXEventLoggerClose(&g_eventLog);
}

// Registers the caller in a started layer.
NL_STATUS addTask(uint32_t pid) {
  int32_t freeSlot = -1;
  uint32_t i = 0;
  for (; i < kTaskEntries && g_tasks[i].useCount != 0xFFFFFFFFu; ++i) {
    if (g_tasks[i].sysProcID == pid && g_tasks[i].useCount != 0) {
      ++g_tasks[i].useCount;
      return 0;
    }
    if (freeSlot < 0 && g_tasks[i].sysProcID == 0) freeSlot = static_cast<int32_t>(i);
  }
  if (freeSlot < 0) {
    if (i >= kTaskEntries) return NL_TASK_TABLE_FULL;
    freeSlot = static_cast<int32_t>(i);
  }
  g_tasks[freeSlot] = {pid, 1};
  ++g_totalClients;
  if (g_tcpAvailable || g_spxAvailable) QxNetTcpSocketStaticInit();
  return 0;
}

NL_STATUS firstStart(uint32_t pid) {
  // No locale change and no error mode: the host's number formats stay.
  if (const int32_t rc = xInitCharset("QLNET"); rc < 0) return static_cast<NL_STATUS>(rc);
  QXEventLoggerOpen(&g_eventLog, u"ClientResourceBundle", u"QLNET", nullptr);
  xOpenMessageBundle(u"ClientResourceBundle", &g_bundle);
  ReadStartupSettings();
  InitQXLIB();
  GetMyComputerNames();
  // The platform has no NCB entry point: as shipped NetBIOS stays
  // unavailable whatever the settings say.
  g_netbiosAvailable = g_settings.wantNetbios && NetbiosEntryPoint() ? 1 : 0;
  if (g_settings.wantTcp || g_settings.wantSpx) InitSockets();
  g_sat = new (std::nothrow) SatEntry[kSatEntries]();
  if (!g_sat || !AllocSessionTable()) {
    delete[] g_sat;
    g_sat = nullptr;
    closeLogAndBundle(true);
    xResetCharsetInitialized();
    return NL_START_FAILED;
  }
  if (g_netbiosAvailable) {
    if (const NL_STATUS nb = InitNCBQueue(); nb != 0) {
      freeTables(false);
      closeLogAndBundle(true);
      xResetCharsetInitialized();
      return nb;
    }
  }
  if (const NL_STATUS crypto = initEncryption(); crypto != 0) {
    if (g_netbiosAvailable) DeinitNCBQueue(false);
    freeTables(false);
    closeLogAndBundle(true);
    xResetCharsetInitialized();
    return crypto;
  }
  std::snprintf(g_satMutexName, sizeof g_satMutexName, "Global\\LockSAT");
  LoadSatFromRegistry();
  for (TaskEntry& t : g_tasks) t = {0xFFFFFFFFu, 0xFFFFFFFFu};
  g_tasks[0] = {pid, 1};
  g_totalClients = 1;
  InstallKeepAliveScan();
  if (g_settings.autoReconnect && !KeepAliveCreate()) g_settings.autoReconnect = false;
  return 0;
}

}  // namespace

NL_STATUS nlPrivDeinitialize(uint32_t shutdownType) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  GlobalLock hold;
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  const uint32_t pid = CallerProcessId();
  bool leaving = false;
  if (shutdownType != 0) {
    std::memset(g_tasks, 0, sizeof g_tasks);
    g_totalClients = 0;
    leaving = true;
    StopThreads(true);
  } else {
    uint32_t i = 0;
    for (; i < kTaskEntries && g_tasks[i].useCount != 0xFFFFFFFFu; ++i) {
      if (g_tasks[i].sysProcID == pid && g_tasks[i].useCount != 0) {
        if (--g_tasks[i].useCount == 0) {
          g_tasks[i] = {0, 0};
          --g_totalClients;
          leaving = true;
        }
        break;
      }
    }
    if (i >= kTaskEntries || g_tasks[i].useCount == 0xFFFFFFFFu)
      QLN_TRACE(2, "removeTask : sysProcID 0x%04lx not found!", static_cast<unsigned long>(pid));
  }
  if (shutdownType == 0 && g_totalClients == 0) StopThreads(false);
  if (leaving && (g_tcpAvailable || g_spxAvailable)) DeinitSockets(pid, shutdownType);
  if (leaving && g_netbiosAvailable && shutdownType == 0) DeinitNetbiosProcess(pid);
  if (g_totalClients != 0) return 0;
  DeinitNCBQueue(shutdownType != 0);
  KeepAliveDestroy(shutdownType);
  // Contexts go back to the manager before it ends (a forced end lets the
  // manager go first: its library may already be finalised).
  if (shutdownType != 0) EndEncryption(shutdownType);
  freeTables(shutdownType != 0);
  if (shutdownType == 0) EndEncryption(shutdownType);
  ShutdownQXLIB();
  closeLogAndBundle(shutdownType == 0);
  xResetCharsetInitialized();
  g_tcpAvailable = g_spxAvailable = g_netbiosAvailable = 0;
  g_initialized.store(0);
  return 0;
}

void NetProcessAttach() {
  if (g_globalLock != QX_INVALID_HANDLE) return;
  QXMutexCreate(nullptr, 0, &g_globalLock);
}

void NetProcessDetach() {
  if (s_detached.exchange(true)) return;
  // A forced end; it waits for nothing but the lock of a running export.
  nlPrivDeinitialize(1);
  if (g_globalLock != QX_INVALID_HANDLE) {
    QXMutexDestroy(g_globalLock);
    g_globalLock = QX_INVALID_HANDLE;
  }
}

}  // namespace qln

using namespace qln;

QLNET_API NL_STATUS nlInitialize(void) {
  if (g_globalLock == QX_INVALID_HANDLE || s_detached.load()) return NL_START_FAILED;
  GlobalLock hold;
  const uint32_t pid = CallerProcessId();
  if (g_initialized.load()) return addTask(pid);
  const NL_STATUS status = firstStart(pid);
  if (status == 0) g_initialized.store(1);
  return status;
}

QLNET_API NL_STATUS nlDeinitialize(uint32_t) { return nlPrivDeinitialize(0); }

QLNET_API uint16_t DBUGetInfo(int32_t, uint16_t component, uint16_t option, uint32_t, const void*,
                              uint32_t receiveSize, void* receiveBuffer) {
  return nlDBUGetInfo(component, option, receiveSize, receiveBuffer);
}

QLNET_API uint16_t DBUSetInfo(int32_t, uint16_t component, uint16_t option, uint32_t sendSize,
                              const void* sendBuffer) {
  return nlDBUSetInfo(component, option, sendSize, sendBuffer);
}

QLNET_API uint16_t DBUGetVersion(int32_t, uint16_t component, uint16_t, uint32_t size, void* record) {
  if (size < NL_DBU_VERSION_SIZE || !record) return NL_DBU_BUFFER_SMALL;
  if (component != NL_DBU_COMPONENT) return 0;
  const uint32_t numbers[4] = {1, 11, 30, 41};
  std::memcpy(record, numbers, sizeof numbers);
  std::memcpy(static_cast<uint8_t*>(record) + 16, "W64X", 4);
  return 0;
}

QLNET_API uint16_t DBUStop(void) { return 0; }

namespace {
__attribute__((constructor)) void netAttach() { NetProcessAttach(); }
__attribute__((destructor)) void netDetach() { NetProcessDetach(); }
}  // namespace
