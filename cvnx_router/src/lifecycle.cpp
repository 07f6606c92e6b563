// The router's states, its start and its closing, the configuration read
// once per process, the system log, the dumps of the trace build and the
// small helpers the operation handlers share.
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxhost.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsystem.h>

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "charset_seam.h"
#include "router.h"
#include "srbint.h"
#include "logindlg.h"

namespace qlr {

// Takes the router through its states and holds the globals that the other parts share.
// RouterProcessAttach makes the mutexes, InitRouter brings the router from closed to running on
// the first call that needs it, and ShutdownRouter closes it when the last client has gone or the
// process detaches. A closed router can start again; after the final shutdown it cannot. Starts
// and stops run under g_initMutex, while g_generalMutex guards the system log. The configuration
// outlives a close and is read once.
std::atomic<uint16_t> g_apiState{0};
RouterStatus g_status;
RouterConfig g_config;
RouterCounters g_counters;
QXHandle g_initMutex = QX_INVALID_HANDLE;
QXHandle g_generalMutex = QX_INVALID_HANDLE;
QXHandle g_localEngineMutex = QX_INVALID_HANDLE;
QXMsgBundle* g_clientBundle = nullptr;
char g_ipcNames[4][64] = {};

namespace {

EventLogContext* s_sysLog = nullptr;
// The number of OpenSysLog calls not yet matched by CloseSysLog, including those where the log
// could not be opened.
int32_t s_sysLogCount = 0;

// Set at the first read and not cleared again, so later starts reuse s_configStatus, an error
// included.
bool s_configRead = false;
ZLK_STATUS s_configStatus = 0;
std::atomic<uint32_t> s_configReads{0};

const char* const kIpcObjects[4] = {"/ZLKD/SEM32/ELINK.SEM", "ZCVNX/GlobalCsSem", "ZCVNX/CLNT/SESSION/BUFFER",
                                    "LockUSC"};

[[maybe_unused]] unsigned long ul(uint32_t v) { return static_cast<unsigned long>(v); }

// The exchange gives the old state in the same step as it sets the new one, and setting the same
// state again leaves no trace row.
void setRouterState(uint16_t state) {
  const uint16_t old = g_status.routerState.exchange(state);
  if (old != state) {
    QLR_TRACE(10, "RouterState %hu -> %hu (%s)", old, state, MultiStateName(state));
  }
}

// The shared end of ShutdownRouter and the failed starts.
void shutdownSequence(bool final) {
  const uint16_t state = g_status.routerState.load();
  // A start in progress is not torn down from inside, and a shutdown in progress or a final one is
  // not repeated.
  if (state == kInitializing || state == kClosing || state == kShutdown) return;
  // Closed already: only the final shutdown has more to do. (A stop of the
  // last client reaches here twice, from the dispatch and from the entry.)
  if (state == kClosed && !final) return;
  // Set before any cache goes down. A nested call to this function then returns at once, and
  // InitRouter answers CVERR_CLOSING.
  setRouterState(kClosing);
  if (!final) xCloseMessageBundle(&g_clientBundle);
  RtResetCharsetInitialized();
  ShutdownRemoteAccess(final);
  ShutdownSessionCache(final);
  ShutdownClientCache(final);
  ShutdownSrbBufferCache(final);
  ShutdownEngineInfoCache(final);
  ShutdownXDSHOSTScache(final);
  ShutdownLocalIPC(final);
  ShutdownLocatorCache(final);
  FreeTerminalServerInfo();
  setRouterState(final ? kShutdown : kClosed);
  if (final) {
    // The last close, whatever the count.
    QXMutexAcquire(g_generalMutex);
    while (s_sysLog) QXEventLoggerClose(&s_sysLog);
    // With the count at zero, a CloseSysLog that comes later finds nothing to lower or close.
    s_sysLogCount = 0;
    QXMutexRelease(g_generalMutex);
  }
}

// One yes/no (signed byte) or 32-bit setting through the settings code.
bool readSetting(uint8_t* record, uint16_t component, uint16_t option) {
  // Cleared for each option, so bytes of the option read before cannot pass for this one's value.
  std::memset(record, 0, QLR_SETTINGS_RECORD_SIZE);
  return cifDBUGetInfo(-1, component, option, 0, nullptr, QLR_SETTINGS_RECORD_SIZE, record) == 0;
}

// Overwrites the defaults that ReadRouterConfig has just set. If the record cannot be allocated,
// the defaults stay and the start goes on.
void readConfigSettings() {
  auto* record = static_cast<uint8_t*>(xAllocMem(QLR_SETTINGS_RECORD_SIZE));
  if (!record) {
    QLR_TRACE(2, "readConfigSettings: Could not read config info. stat=CVERR_MEM_ERR");
    return;
  }
  InitDBU();
  // With an engine in the process these three settings are not read and keep their defaults.
  // Otherwise an unreadable setting takes the value given as the last argument.
  if (!g_config.inProcessEngine) {
    auto requester = [&](uint16_t option, uint16_t* item, uint16_t unreadable) {
      *item = readSetting(record, 12, option) ? static_cast<uint16_t>(static_cast<int8_t>(record[6]) != 0)
                                              : unreadable;
    };
    requester(1913, &g_config.splashScreen, 1);
    requester(1917, &g_config.embeddedSpaces, 0);
    requester(1922, &g_config.verifyKeyLength, 1);
  }
  // Unlike the function above, an unreadable option leaves the item as it was. Any value other
  // than zero becomes 1.
  auto router = [&](uint16_t option, uint16_t* item) {
    if (readSetting(record, 7, option)) *item = static_cast<uint16_t>(static_cast<int8_t>(record[6]) != 0);
  };
  router(1905, &g_config.local);
  router(1906, &g_config.remote);
  // Cleared first, so that an option that cannot be read means off, whatever the default is.
  g_config.useXds = 0;
  router(1913, &g_config.useXds);
  router(1918, &g_config.gatewayDurability);
  // A 32-bit value, copied bytewise because it starts at offset 6 of the record.
  if (readSetting(record, 7, 1912)) std::memcpy(&g_config.loadRetries, record + 6, 4);
  xFreeMem(record);
  cifDBUStop();
}

}  // namespace

const char* MultiStateName(uint32_t state) {
  switch (state) {
    case 10: return "Closed";
    case 20: return "Initializing";
    case 30: return "Running";
    case 40: return "Closing";
    case 50: return "Shutdown";
    case 99: return "Error";
    default: return "Unknown T_MULTISTATE value";
  }
}

// The names are padded to five characters to line up in the dump. A number past the table gets the
// fixed text, not a read beyond its end.
const char* PlatformName(uint32_t platform) {
  static const char* const kNames[] = {"Unk  ", "NW   ", "WinNT", "OS2  ", "Win3X", "DOS  ", "Win95", "WinCE", "Unix "};
  return platform < 9 ? kNames[platform] : "Unknown T_PLATFORM value";
}

const char* SrbFormatName(uint32_t format) {
  static const char* const kNames[] = {"fmtUnk", "fmtZlk", "fmtCvnx", "fmtCvnx701"};
  return format < 4 ? kNames[format] : "Unknown T_SRBFMT value";
}

// Returns true with the mutex held, so the caller has to release it. It tries before it sleeps: 0
// means a single try, and 200 means up to 201 tries with 200 sleeps between them, so the real wait
// can be somewhat longer. An invalid handle counts as not acquired.
bool TryAcquireFor(QXHandle mutex, uint32_t milliseconds) {
  if (mutex == QX_INVALID_HANDLE) return false;
  for (uint32_t waited = 0;; ++waited) {
    if (QXMutexTryAcquire(mutex) == 0) return true;
    if (waited >= milliseconds) return false;
    QXSleep(1);
  }
}

// Holds the init mutex for a scope. The mutex must allow nesting: InitClientCache runs under it
// during the start and calls ClientKill, which makes another InitLock.
InitLock::InitLock() { QXMutexAcquire(g_initMutex); }
InitLock::~InitLock() { QXMutexRelease(g_initMutex); }

// ---------------------------------------------------------------------------
// System log

// The count is kept under the general mutex: the settings interface opens
// the log under it, the start under the init mutex.
int32_t OpenSysLog() {
  // The count goes up even if the log cannot be opened, so each call still needs its CloseSysLog;
  // the next call tries to open it again.
  QXMutexAcquire(g_generalMutex);
  if (!s_sysLog && QXEventLoggerOpen(&s_sysLog, u"ClientResourceBundle", u"QLROUTER.DLL", nullptr) != 0)
    s_sysLog = nullptr;
  ++s_sysLogCount;
  QXMutexRelease(g_generalMutex);
  return 0;
}

// Only the call that brings the count to zero closes the log. Surplus calls do nothing, as the
// count stops at zero.
int32_t CloseSysLog() {
  QXMutexAcquire(g_generalMutex);
  if (s_sysLogCount > 0) --s_sysLogCount;
  if (s_sysLogCount == 0 && s_sysLog) QXEventLoggerClose(&s_sysLog);
  if (s_sysLogCount == 0) s_sysLog = nullptr;
  QXMutexRelease(g_generalMutex);
  return 0;
}

EventLogContext* SysLog() { return s_sysLog; }

void LogClientMessageV(uint32_t level, uint32_t id, va_list args) {
  // Without the bundle the row goes out without its text.
  char format[512] = {};
  xGetMessageText(g_clientBundle, id, format, sizeof format);
  char message[512] = {};
  if (format[0]) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Uses up args, so the caller must not read them again before va_end. Text beyond 511
    // characters is cut.
    std::vsnprintf(message, sizeof message, format, args);
#pragma GCC diagnostic pop
  }
  // Held over the open, the write and the close, so no other thread can close the log before the
  // row is written. If the log was not open, it is opened for this row alone: the count goes from
  // 0 to 1 and back.
  QXMutexAcquire(g_generalMutex);
  OpenSysLog();
  EventLogWrite(s_sysLog, level, message);
  CloseSysLog();
  QXMutexRelease(g_generalMutex);
}

void LogClientMessage(uint32_t level, uint32_t id, ...) {
  va_list args;
  va_start(args, id);
  LogClientMessageV(level, id, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Start and stop

ZLK_STATUS InitRouter(bool openLog) {
  // Kept to compare at the end, so the status is dumped only when the state really changed.
  // Closed, like a state not named below, falls through to a new start.
  const uint16_t entry = g_status.routerState.load();
  switch (entry) {
    case kRunning:
      return 0;
    case kInitializing: {
      LogClientMessage(QL_EVENTLOG_ERROR, 211, 3016u, "InitRouter");
      const uint16_t now = g_status.routerState.load();
      if (now != kInitializing && now != kRunning) shutdownSequence(false);
      return CVERR_INTERNAL;
    }
    case kClosing:
    // Final shutdown is permanent: calls that come after it get this answer and do not start the
    // router again.
    case kShutdown:
      return CVERR_CLOSING;
    case kError:
      // Clears up what the failed start left and ends in the closed state, so this call still
      // fails but the next one starts afresh.
      shutdownSequence(false);
      DumpRouterStatus();
      return CVERR_INIT_ERR;
    default:
      break;
  }

  setRouterState(kInitializing);
  QLR_TRACE(4, "InitRouter-in.");
  // Entry 3, for example, becomes Global\LockUSC.
  for (int i = 0; i < 4; ++i) std::snprintf(g_ipcNames[i], sizeof g_ipcNames[i], "Global\\%s", kIpcObjects[i]);
  // A bundle that cannot be opened does not stop the start: the settings
  // then count as unreadable.
  xOpenMessageBundle(u"ClientResourceBundle", &g_clientBundle);
  if (openLog) OpenSysLog();

  ZLK_STATUS status = 0;
  if (!RtIsCharsetInitialized()) {
    status = static_cast<ZLK_STATUS>(RtInitCharset(QLR_TRACE_MODULE));
    if (status != 0) {
      setRouterState(kError);
      // Turns the error state into closed, so a later call can try the start again.
      shutdownSequence(false);
      DumpRouterStatus();
      return status;
    }
  }

  GetMyComputerNames();
  // The result is remembered, so a configuration found invalid fails every later start too.
  status = ReadRouterConfig();
  if (status != 0) setRouterState(kError);

  if (status == 0) {
    if (g_config.useXds) readXDSHOSTS();
    // Needs the configuration, whose minClients says how many records to prepare.
    status = InitClientCache();
    if (status != 0) setRouterState(kError);
  }

  if (status == 0) {
    if (g_config.local || g_config.remote || g_config.useXds) {
      // Each cache starts only if the one before it did. A failure here does not stop the start:
      // the router runs, and ConnectToEngineIPC reports CVERR_INIT_ERR if a cache it needs is
      // down.
      if (InitSessCache() == 0 && InitSrbBufferCache() == 0 && InitEngineInfoCache() == 0) InitLocatorCache();
    }
    InitTerminalServerInfo();
    setRouterState(kRunning);
  }
  QLR_TRACE(4, "InitRouter-out: stat=%hu", status);

  if (g_status.routerState.load() == kError) shutdownSequence(false);
  if (g_status.routerState.load() != entry) DumpRouterStatus();
  return status;
}

// Returns 0 only when onlyWhenIdle is set and clients are still active, and 1 otherwise, even if
// the router was closed already. DispatchOperation depends on the difference to decide about the
// local channel.
int ShutdownRouter(bool final, bool onlyWhenIdle) {
  QLR_TRACE(4, "ShutdownRouter-in: RouterState=%s, shutdown=%hu", MultiStateName(g_status.routerState.load()),
            static_cast<uint16_t>(final));
  if (onlyWhenIdle && ActiveClients() > 0) {
    QLR_TRACE(4, "ShutdownRouter-out: not shut down, ActiveClients=%lu", ul(ActiveClients()));
    return 0;
  }
  shutdownSequence(final);
  if (final) {
    DumpRouterStatistics();
    DumpRouterStatus();
  }
  QLR_TRACE(4, "ShutdownRouter-out.");
  return 1;
}

// Reads the configuration on the first call and returns the remembered status on the others. A
// changed setting therefore has no effect until the process starts anew.
ZLK_STATUS ReadRouterConfig() {
  if (s_configRead) return s_configStatus;
  s_configRead = true;
  s_configReads.fetch_add(1);

  // Brings back the defaults first; the settings below overwrite only what they can read.
  g_config = RouterConfig{};
  g_config.hostPlatform = static_cast<uint16_t>(xGetPlatform());
  char name[56] = {};
  if (QXGetHostNameA(name, sizeof name) != 0) {
    std::snprintf(g_config.localServerName, sizeof g_config.localServerName, "FakeSrvName");
  } else {
    // Ends the name by hand, in case a name that fills the buffer came without a terminator.
    name[sizeof name - 1] = 0;
    // Keeps only the part before the first dot, so box.example becomes box. This is the name
    // LocalServerPath gives out.
    if (char* dot = std::strchr(name, '.')) *dot = 0;
    std::snprintf(g_config.localServerName, sizeof g_config.localServerName, "%s", name);
  }
  // Has to be set before readConfigSettings, which reads fewer settings when it is 1.
  g_config.inProcessEngine = EngineBoundInProcess() ? 1 : 0;

  readConfigSettings();

  // PlatformName gives the names WinNT and Win95 for these two numbers.
  if (g_config.hostPlatform == 2 || g_config.hostPlatform == 6) {
    XREGKEY key = nullptr;
    if (xRegOpenKey(QX_HKEY_CONFIG_64, "SYSTEM\\CurrentControlSet\\Services\\FPNW\\parameters", &key) == 0 && key) {
      // One byte less than the field, which leaves room for a terminator.
      uint32_t size = sizeof g_config.fpnwName - 1;
      if (xRegGetString(key, "ComputerName", g_config.fpnwName, &size) != 0) g_config.fpnwName[0] = 0;
      xRegCloseKey(key);
    }
    QLR_TRACE(99, "ReadRouterConfig: FPNW Name=%s", g_config.fpnwName);
  }

  if (g_config.inProcessEngine) {
    // These minimums replace the defaults when the engine is in the process. In that case the
    // check below, for at least one way to reach an engine, does not apply.
    g_config.minClients = 20;
    g_config.minRemoteBuffers = 10;
    g_config.minSessions = 20;
  } else if (!g_config.local && !g_config.remote && !g_config.useXds) {
    // Local, remote and useXds are all off, so no engine could be reached. InitRouter then fails
    // with this status.
    s_configStatus = CVERR_INVALID_CONFIG;
  }
  DumpRouterConfig();
  return s_configStatus;
}

bool ConfigWasRead() { return s_configRead; }
uint32_t ConfigReadCount() { return s_configReads.load(); }

// ---------------------------------------------------------------------------
// Dumps

void DumpRouterConfig() {
  QLR_TRACE(10, "%s", "");
  QLR_TRACE(10, "Router Configuration-----------------------------------------");
  QLR_TRACE(10, "  Local flag. . . . . . . %-6hu  Thunk flag. . . . . . . %hu", g_config.local, g_config.thunk);
  QLR_TRACE(10, "  Remote flag . . . . . . %-6hu  ZLKonly flag. . . . . . %hu", g_config.remote, g_config.zlkOnly);
  QLR_TRACE(10, "  VeZAZ flags . . . . . . %-6hu", g_config.inProcessEngine);
  QLR_TRACE(10, "  Host platform . . . . . %-6s  Load retries. . . . . . %lu", PlatformName(g_config.hostPlatform),
            ul(g_config.loadRetries));
  QLR_TRACE(10, "  Default SRB size. . . . %-6lu", ul(g_config.defaultSrbSize));
  QLR_TRACE(10, "  Min remote IPC buffers. %-6lu  Max remote IPC buffers. %lu", ul(g_config.minRemoteBuffers),
            ul(g_config.maxRemoteBuffers));
  QLR_TRACE(10, "  Min clients . . . . . . %-6lu  Max clients . . . . . . %lu", ul(g_config.minClients),
            ul(g_config.maxClients));
  QLR_TRACE(10, "  Min Sessions. . . . . . %-6lu", ul(g_config.minSessions));
  QLR_TRACE(10, "-------------------------------------------------------------");
}

void DumpRouterStatistics() {
  // Marked as possibly unused because QLR_TRACE may expand to nothing. The counters are read one
  // by one with no common lock, so the rows can come from slightly different moments.
  [[maybe_unused]] auto v = [](const std::atomic<uint32_t>& c) { return ul(c.load(std::memory_order_relaxed)); };
  QLR_TRACE(10, "%s", "");
  QLR_TRACE(10, "Router Statistics--------------------------------------------");
  QLR_TRACE(10, "  Number of CVNX requests. . . .%lu", v(g_counters.cvnxRequests));
  QLR_TRACE(10, "  Total number of clients. . . .%lu", v(g_counters.totalClients));
  QLR_TRACE(10, "  Number of Remote IPC calls . .%lu", v(g_counters.remoteIpcCalls));
  QLR_TRACE(10, "  Peak number of sessions  . . .%lu", v(g_counters.sessionsCreated));
  QLR_TRACE(10, "  Number of Local  IPC calls . .%lu", v(g_counters.localIpcCalls));
  QLR_TRACE(10, "  Number of VEV calls        . .%lu", v(g_counters.vevCalls));
  QLR_TRACE(10, "  Peak # of BIG SRB buffers. . .%lu", v(g_counters.bigSrbBuffers));
  QLR_TRACE(10, "  Peak # of default SRB buffers.%lu", v(g_counters.defaultSrbBuffers));
  QLR_TRACE(10, "  SRB Object Count . . . . . . .%lu", v(g_counters.srbObjects));
}

void TraceRouterStatus(const char* title) {
  QLR_TRACE(10, "%s", "");
  QLR_TRACE(10, "%s", title);
  QLR_TRACE(10, "  Remote NSL Path  . . . . . . .%s", MultiStateName(g_status.remoteState.load()));
  QLR_TRACE(10, "  Srb Buffer Cache . . . . . . .%hu", g_status.srbBufferCache);
  QLR_TRACE(10, "  Client Cache . . . . . . . . .%hu", g_status.clientCache);
  QLR_TRACE(10, "  Server Info Cache. . . . . . .%hu", g_status.serverInfoCache);
  QLR_TRACE(10, "  Locator Info Cache . . . . . .%hu", g_status.locatorCache);
  QLR_TRACE(10, "  IPC Session Cache. . . . . . .%hu", g_status.sessionCache);
}

void DumpRouterStatus() { TraceRouterStatus("Router Status------------------------------------------------"); }

// Written at detach, after the final shutdown if that could run, so an object count above zero
// then points to something not given back. The three mutexes made in RouterProcessAttach are not
// in the mutex count.
void DumpLeakStatistics() {
  [[maybe_unused]] auto v = [](const std::atomic<uint32_t>& c) { return ul(c.load(std::memory_order_relaxed)); };
  QLR_TRACE(10, "%s", "");
  QLR_TRACE(10, "Router Memory Leak Statistics--------------------------------");
  QLR_TRACE(10, "  Client Object Count. . . . . .%lu", v(g_counters.clientObjects));
  QLR_TRACE(10, "  SrbBuf Object Count. . . . . .%lu", v(g_counters.srbBufObjects));
  QLR_TRACE(10, "  Request Object Count . . . . .%lu", v(g_counters.requestObjects));
  QLR_TRACE(10, "  Session Object Count . . . . .%lu", v(g_counters.sessionObjects));
  QLR_TRACE(10, "  LoadLibrary() Count. . . . . .%lu", v(g_counters.loadLibraryCount));
  QLR_TRACE(10, "  LoadLibrary32W() Count . . . .%lu", v(g_counters.loadLibrary32WCount));
  QLR_TRACE(10, "  Misc Alloc Count . . . . . . .%lu", v(g_counters.miscAllocs));
  QLR_TRACE(10, "  OpenMutexSemCnt. . . . . . . .%lu", v(g_counters.openMutexes));
  QLR_TRACE(10, "  OpenEventSemCnt. . . . . . . .%lu", v(g_counters.openEvents));
  QLR_TRACE(10, "  ClaimedMutexSemCnt . . . . . .%lu", v(g_counters.claimedMutexes));
  QLR_TRACE(10, "  ClaimedEventSemCnt . . . . . .%lu", v(g_counters.claimedEvents));
}

// ---------------------------------------------------------------------------
// Helpers of the handlers

ZLK_STATUS ValidInputPosBlock(const ZlkOpRequest* request) {
  // An operation without this flag passes unchecked, even with a null position block, so a handler
  // that reads the block must test the pointer itself.
  if (!(kOpFlags[request->base % 100] & OPF_NEEDS_OPEN)) return 0;
  const uint8_t* pos = request->posBlock;
  if (!pos) return ZERR_INV_POS;
  if (pos[QLR_POS_OPEN_MARK_AT] != QLR_POS_OPEN_MARK) {
    QLR_TRACE(99, "ValidInputPosBlock-out: CVERR_NO_OPEN_ERR.  CurId=%hu", static_cast<uint16_t>(request->base));
    return CVERR_NO_OPEN_ERR;
  }
  uint16_t index = 0;
  std::memcpy(&index, pos + 124, 2);
  // The word at offset 124 holds 0xFFFF when the block names no session, even though it is marked
  // open.
  if (index == 0xFFFF) {
    QLR_TRACE(99, "ValidInputPosBlock-out: CVERR_INVALID_SESS.  hIndex=%hu", index);
    return CVERR_INVALID_SESS;
  }
  return 0;
}

// Tells whether a call that ended in status 84 or 85 is to be tried again; for other statuses the
// answer is false. It goes by the client's attribute, the transport mark, the hundreds of the
// operation and the transaction state, in that order.
bool RetryOp(const ZlkOpRequest* request, ZLK_STATUS status) {
  uint32_t attribute = 0;
  uint16_t kind = 0;
  if (request->clientAttrib) {
    std::memcpy(&attribute, request->clientAttrib + 4, 4);
    std::memcpy(&kind, request->clientAttrib + QL_ATTRIB_HEADER_SIZE + 12, 2);
  }
  // One bit is ignored in the comparison, so an upper half of 0x515D counts as 0x415D too.
  const bool isSigned = ((attribute & ~0x10000000u) >> 16) == 0x415Du;
  if (isSigned && kind != 0x514C) return false;  // "LQ"
  if (request->posBlock && request->posBlock[QLR_POS_TRANSPORT_AT] == 'T') return false;
  if (status != 84 && status != 85) return false;

  // Operations 100 to 199 and 300 to 399 are repeated without a look at the transaction state.
  // Others above 100 are not repeated.
  const uint32_t bias = request->operation / 100;
  if (bias == 1 || bias == 3) return true;
  const uint32_t trans = request->client ? request->client->transState : 0;
  if (request->operation > 100 || (trans & 0xFFF) == 0) return false;
  const uint32_t top = trans >> 24;
  // The top byte is read as two decimal digits. A transState of 0x0C0003FB has top byte 12, so
  // tens is 1 and units is 2: an operation with OPF_TRANS_WAIT is repeated, another is not. With
  // top byte 2, tens is 0 and units 2, so nothing is repeated.
  const uint32_t tens = top / 10;
  const uint32_t units = top % 10;
  if (tens >= 1) {
    if (kOpFlags[request->base % 100] & OPF_TRANS_WAIT) return units < 5;
    return units == 1 || units == 3;
  }
  return units != 2 && units != 4;
}

int IsEngine770(const ZlkOpRequest* request) {
  return request && request->session && request->session->engine && request->session->engine->version >= 770 ? 1 : 0;
}

namespace {

// One block holds all three texts: 56 bytes for the server, 81 for the volume from offset 56, and
// 2058 for the directory from offset 137. Each size includes the terminator.
constexpr uint32_t kPathCopyBlock = 2195;
constexpr uint32_t kPathCopyVolumeAt = 56;
constexpr uint32_t kPathCopyDirAt = 137;

// One text of a path copy, converted and cut to its field.
char* convertedField(char* block, uint32_t at, uint32_t room, const char* text, char* (*convert)(char*, const char*)) {
  // A missing text stays null in the copy and does not become an empty string.
  if (!text) return nullptr;
  std::vector<char> out(3 * (std::strlen(text) + 1) + 1, 0);
  convert(out.data(), text);
  // Cuts by bytes and leaves room for the terminator; a volume keeps at most 80.
  const size_t n = std::min<size_t>(std::strlen(out.data()), room - 1);
  std::memcpy(block + at, out.data(), n);
  block[at + n] = 0;
  return block + at;
}

// Copies the record, then points its texts into a block of its own, so the copy does not depend on
// the source path. Returns null if either allocation fails, with the other one freed. The result
// belongs to the caller and goes back through FreePathInfoCopy.
NL_NORMALIZED_PATH* copyPathInfo(const NL_NORMALIZED_PATH* path, char* (*convert)(char*, const char*)) {
  if (!path) return nullptr;
  auto* copy = new (std::nothrow) NL_NORMALIZED_PATH(*path);
  char* block = new (std::nothrow) char[kPathCopyBlock]();
  if (!copy || !block) {
    delete copy;
    delete[] block;
    return nullptr;
  }
  copy->buffer = block;
  copy->bufferSize = kPathCopyBlock;
  copy->srv = convertedField(block, 0, kPathCopyVolumeAt, path->srv, convert);
  copy->vol = convertedField(block, kPathCopyVolumeAt, kPathCopyDirAt - kPathCopyVolumeAt, path->vol, convert);
  copy->dir = convertedField(block, kPathCopyDirAt, kPathCopyBlock - kPathCopyDirAt, path->dir, convert);
  return copy;
}

}  // namespace

NL_NORMALIZED_PATH* CopyPathInfoToLocal(const NL_NORMALIZED_PATH* path) { return copyPathInfo(path, xUtf8ToLocal); }
NL_NORMALIZED_PATH* CopyPathInfoToOem(const NL_NORMALIZED_PATH* path) { return copyPathInfo(path, xUtf8ToOem); }

// Only for results of the two functions above: the texts lie inside buffer, so freeing the block
// frees all three.
void FreePathInfoCopy(NL_NORMALIZED_PATH* copy) {
  if (!copy) return;
  delete[] copy->buffer;
  delete copy;
}

// Compares the first four bytes on each side, copied so that neither needs to be aligned. A null
// pointer matches nothing.
int MatchHandle(const void* record, const void* key) {
  if (!record || !key) return 0;
  uint32_t a, b;
  std::memcpy(&a, record, 4);
  std::memcpy(&b, key, 4);
  return a == b ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Process attach and detach

namespace {
std::atomic<uint32_t> s_processId{0};
void refreshProcessId() { s_processId.store(QXProcessGetID(), std::memory_order_relaxed); }
}  // namespace

// Zero means not read yet, which covers a call made before RouterProcessAttach. After that the
// value is cached and not asked for on each call.
uint32_t RouterProcessId() {
  uint32_t pid = s_processId.load(std::memory_order_relaxed);
  if (pid == 0) {
    refreshProcessId();
    pid = s_processId.load(std::memory_order_relaxed);
  }
  return pid;
}

void RouterProcessAttach() {
  // A repeated attach changes nothing, so the mutexes are not created twice.
  if (g_apiState.load() != 0 || g_initMutex != QX_INVALID_HANDLE) return;
  refreshProcessId();
  // Refreshes the cached id in a forked child. Without it the child would keep its parent's id and
  // match the parent's clients in sameClient.
  pthread_atfork(nullptr, nullptr, refreshProcessId);
  g_apiState.store(1);
  InitQXLIB();
  QXMutexCreate("InitMutexSem", 0, &g_initMutex);
  QXMutexCreate(nullptr, 0, &g_generalMutex);
  QXMutexCreate(nullptr, 0, &g_localEngineMutex);
}

namespace {
// A mutex another thread still holds stays: that thread releases it later.
// The handle is cleared before the close, so nothing here reuses it.
void closeMutexIfFree(QXHandle& mutex) {
  if (!TryAcquireFor(mutex, 200)) return;
  const QXHandle closing = mutex;
  mutex = QX_INVALID_HANDLE;
  QXMutexRelease(closing);
  QXMutexDestroy(closing);
}
}  // namespace

void RouterProcessDetach() {
  CancelOpenLoginPrompt();
  // Only the first detach gets past this; one without an attach, or a second one, stops here.
  if (g_apiState.exchange(0) == 0) return;
  // Has to come before the shutdown, which takes away the client and the local session that the
  // reset is sent through.
  ResetAllClients();
  // Nothing here may wait without bound: with the init mutex still held
  // elsewhere after a short try, the final shutdown is left undone.
  const bool initFree = TryAcquireFor(g_initMutex, 200);
  if (initFree) {
    // Final and without the idle test, so clients that are still active do not stop it.
    ShutdownRouter(true, false);
    QXMutexRelease(g_initMutex);
  } else {
    QLR_TRACE(2, "RouterProcessDetach: init mutex busy, final shutdown skipped");
  }
  DumpLeakStatistics();
  // After the final shutdown no call is left inside the router; with a
  // call still inside, its mutexes outlive the unload.
  if (initFree) {
    // The init mutex goes last. Each close may wait for about 200 sleeps and leaves the mutex
    // alone if it is still held.
    closeMutexIfFree(g_localEngineMutex);
    closeMutexIfFree(g_generalMutex);
    closeMutexIfFree(g_initMutex);
  }
  ShutdownQXLIB();
}

}  // namespace qlr
