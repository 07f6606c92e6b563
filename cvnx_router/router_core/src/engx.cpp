// The engine-service client. The administration library "qladmin.dll"
// reaches the machine's engine service as settings component 22: the
// client registers under a notify semaphore, asks the service to load the
// engine, waits for it to come up and enables record-level access.
//
// Places of the error reports (the second number of "ENGXAPI (a.b.c.d)"):
//   1 unregister (8517)            8 status after notification (8506)
//   2 load the library (8502)      9 status after time-out (8506)
//   3 bind its functions (8503)   12 register (8505)
//   4 security descriptor (8518)  15 enable record access (8508)
//   5 status buffer (8518)        19 unload engine (8514)
//   6 service mutex (8504)
//   7 notify semaphore (8504)
#include "engx.h"

#include <qlclient/debugtrace.h>
#include <time.h>
#include <unistd.h>

#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/qxlib.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

namespace qlr {

namespace {

using PFN_DBUGetInfo = uint16_t (*)(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                    const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer);
using PFN_DBUSetInfo = uint16_t (*)(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                    const void* sendBuffer);

constexpr int32_t kServiceSession = -1;
constexpr uint16_t kServiceComponent = 22;
constexpr uint32_t kRequestSize = 555;
constexpr uint32_t kLoadRequestSize = 810;
constexpr uint32_t kStatusReplySize = 838;
constexpr uint32_t kStatusBufferSize = 283;
constexpr uint16_t kOptionRegister = 1;
constexpr uint16_t kOptionLoad = 2;
constexpr uint16_t kOptionEnable = 3;
constexpr uint16_t kOptionStatusNotified = 6;
constexpr uint16_t kOptionStatusTimedOut = 7;
constexpr uint16_t kOptionUnload = 9;
constexpr uint16_t kOptionUnregister = 10;
// The service's answers that the start is still under way.
constexpr uint16_t kServiceStarting = 11;
// "Still starting" has two numbers, 14 in answer to the query after a notification and 11 after a
// time-out. EngxLoadEngine compares with the one that belongs to the option it sent; held against
// the wrong one, a start still under way would end as a failure.
constexpr uint16_t kStillStartingNotified = 14;
constexpr uint16_t kServiceRegisteredBusy = 6;
constexpr int16_t kEngineStarting = 1;
constexpr int16_t kEngineRunning = 2;
// A service that keeps reporting the engine as starting is given this many
// waits before the start counts as failed.
constexpr uint32_t kWaitRounds = 5;
constexpr uint32_t kGenericAll = 0x10000000u;

constexpr int32_t kKindService = 1;
constexpr int32_t kKindSystem = 2;

// The one client of the process. The initialised flag is set only when the log, bundle, library,
// access list, buffer and service mutex all exist, so EngxUnload can free them without asking for
// each. The start count changes under the critical section; once made, the status buffer is
// filled, copied and freed under the service mutex.
struct EngxState {
  std::atomic<bool> initialised{false};
  EventLogContext* log = nullptr;
  QXMsgBundle* bundle = nullptr;
  QXHandle library = QX_INVALID_HANDLE;
  PFN_DBUGetInfo getInfo = nullptr;
  PFN_DBUSetInfo setInfo = nullptr;
  QXMutexHandle serviceMutex = QX_INVALID_HANDLE;
  uint8_t* statusBuffer = nullptr;
  void* accessList = nullptr;
  uint32_t registrationId = 0;
  uint32_t loadId = 0;
  QXSemaphoreHandle notifySemaphore = QX_INVALID_HANDLE;
  uint32_t clientCounter = 0;
  uint32_t startCount = 0;
  std::atomic<uint32_t> reportState{0};
};

EngxState s_engx;
std::atomic<uint32_t> s_waitStepMs{60000};
std::atomic<uint32_t> s_startLimitMs{0xFFFFFFFFu};

// The values are positional and follow the order of EngxProfile. The first false takes the number
// in the client's name from the registration counter. The 1 and 3 before the messages open the
// error texts, so a refused activation reads ENGXAPI (1.15.1.status). The second false makes a
// refused load return its message without a report.
const EngxProfile kRouterProfile = {"QLROUTER", "ZNGX%04X", false, "W3CVNX.DLL", "CVNX ENGINE", 7, "MAMA", 1, 3,
                                    ESC_LOAD_ENGINE, ESC_ENABLE, ESC_START_TIMEOUT, ESC_UNLOAD_ENGINE, kWaitRounds,
                                    false, 8, 9, 15, 19};
// Holds the pointer it is given, not a copy, so a profile passed to EngxSetProfile must live as
// long as it is in use. It is never null, because EngxSetProfile puts the router's profile in
// place of null.
std::atomic<const EngxProfile*> s_profile{&kRouterProfile};

const EngxProfile& profile() { return *s_profile.load(); }

#define ENGX_TRACE(level, ...) QL_TRACE(profile().traceModule, (level), __VA_ARGS__)

uint32_t nowMs() { return QXPerfGetCountMS(); }

// The critical section of starts and releases, made on first use.
std::mutex s_sectionGuard;
XCriticalSection s_section{};
bool s_sectionMade = false;

// The mutex covers only the making of the section, so that two first callers cannot initialise it
// twice. EngxApiShutdown clears the flag when it deletes the section, and a later start then makes
// it anew.
XCriticalSection* section() {
  std::lock_guard<std::mutex> guard(s_sectionGuard);
  if (!s_sectionMade) {
    xInitCriticalSection(&s_section);
    s_sectionMade = true;
  }
  return &s_section;
}

class SectionLock {
 public:
  SectionLock() : m_section(section()) { xEnterCriticalSection(m_section); }
  ~SectionLock() { xLeaveCriticalSection(m_section); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  XCriticalSection* m_section;
};

// Requests are laid out with the low byte first whatever the machine: 551 (0x227) becomes 27 02 00
// 00. Writing byte by byte also lets a field stand at any offset.
void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// Copies the text and its terminator into a field of `room` bytes.
void putText(uint8_t* at, const char* text, size_t room) {
  // Longer text is cut without notice, since one byte is kept for the zero: a field of 260 bytes
  // holds at most 259 characters. The room must be at least 1, or the subtraction wraps around.
  const size_t n = std::min(std::strlen(text), room - 1);
  std::memcpy(at, text, n);
  at[n] = 0;
}

// The Windows error number inside a result of the core.
int32_t systemErrorOf(QXRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  // 0x80070005 gives 5. A result outside the 0x8007 range is returned whole and shows as a
  // negative number in the report when its top bit is set.
  if ((code & 0xFFFF0000u) == 0x80070000u) return static_cast<int32_t>(code & 0xFFFFu);
  return static_cast<int32_t>(code);
}

bool functionsBound() { return s_engx.getInfo && s_engx.setInfo; }

void closeNotifySemaphore() {
  if (s_engx.notifySemaphore != QX_INVALID_HANDLE) QXNamedSemClose(s_engx.notifySemaphore);
  s_engx.notifySemaphore = QX_INVALID_HANDLE;
}

void unloadLibrary() {
  if (s_engx.library != QX_INVALID_HANDLE) QXLibClose(s_engx.library);
  s_engx.library = QX_INVALID_HANDLE;
  s_engx.getInfo = nullptr;
  s_engx.setInfo = nullptr;
}

void* bind(const QXWCHAR* name, const QXWCHAR* decorated) {
  void* symbol = nullptr;
  // The plain name is tried before the decorated one, whose suffix counts the argument bytes of a
  // 32-bit stdcall export: seven arguments of 4 bytes make @28, five make @20.
  if (QX_SUCCEEDED(QXLibGetSymbol(s_engx.library, name, &symbol)) && symbol) return symbol;
  if (QX_SUCCEEDED(QXLibGetSymbol(s_engx.library, decorated, &symbol)) && symbol) return symbol;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Initialisation and end

ZLK_STATUS EngxApiInit() {
  // EngxStartEngine gets here inside the critical section, and that keeps two threads from
  // building the state twice; the flag alone would not. Each failure below undoes the steps before
  // it in reverse order, so a new step needs its undoing in all the branches after it.
  if (s_engx.initialised.load()) return 0;
  if (QXEventLoggerOpen(&s_engx.log, nullptr, u"ENGX_API", nullptr) != 0) {
    s_engx.log = nullptr;
    return ESC_START;
  }
  if (xOpenMessageBundle(u"DTMSG", &s_engx.bundle) != 0) {
    s_engx.bundle = nullptr;
    QXEventLoggerClose(&s_engx.log);
    return ESC_START;
  }
  // Everything made so far goes again with a failure, so that the next
  // start begins afresh.
  const QXRESULT loaded = LoadLibraryFromInstallDir(u"qladmin.dll", &s_engx.library);
  if (QX_FAILED(loaded)) {
    s_engx.library = QX_INVALID_HANDLE;
    // Reported before the log and the bundle are closed: the message text comes from the bundle,
    // and without a log EngxReportError would put up a message box instead.
    EngxReportError(2, kKindSystem, systemErrorOf(loaded), ESC_NO_ADMIN_LIB);
    EngxCloseLogAndBundle();
    return ESC_NO_ADMIN_LIB;
  }
  s_engx.getInfo = reinterpret_cast<PFN_DBUGetInfo>(bind(u"DBUGetInfo", u"_DBUGetInfo@28"));
  s_engx.setInfo = reinterpret_cast<PFN_DBUSetInfo>(bind(u"DBUSetInfo", u"_DBUSetInfo@20"));
  if (!functionsBound()) {
    EngxReportError(3, kKindSystem, static_cast<int32_t>(QX_ERROR_PROC_NOT_FOUND), ESC_NO_ADMIN_FUNCS);
    unloadLibrary();
    EngxCloseLogAndBundle();
    return ESC_NO_ADMIN_FUNCS;
  }
  // Owner-only, as every named object of the core: no open access list.
  const QXRESULT described = QXWinBuildRestrictedSD(nullptr, kGenericAll, &s_engx.accessList);
  if (QX_FAILED(described)) {
    s_engx.accessList = nullptr;
    EngxReportError(4, kKindSystem, systemErrorOf(described), ESC_SECURITY_MEM);
    unloadLibrary();
    EngxCloseLogAndBundle();
    return ESC_SECURITY_MEM;
  }
  s_engx.statusBuffer = static_cast<uint8_t*>(xAllocMem(kStatusBufferSize));
  if (!s_engx.statusBuffer) {
    EngxReportError(5, kKindSystem, static_cast<int32_t>(QX_ERROR_NOT_ENOUGH_MEMORY), ESC_SECURITY_MEM);
    QXWinFreeRestrictedSD(s_engx.accessList);
    s_engx.accessList = nullptr;
    unloadLibrary();
    EngxCloseLogAndBundle();
    return ESC_SECURITY_MEM;
  }
  std::memset(s_engx.statusBuffer, 0, kStatusBufferSize);
  const QXRESULT made = QXMutexCreate(nullptr, 0, &s_engx.serviceMutex);
  if (QX_FAILED(made)) {
    s_engx.serviceMutex = QX_INVALID_HANDLE;
    EngxReportError(6, kKindSystem, systemErrorOf(made), ESC_SEMAPHORE);
    xFreeMem(s_engx.statusBuffer);
    s_engx.statusBuffer = nullptr;
    QXWinFreeRestrictedSD(s_engx.accessList);
    s_engx.accessList = nullptr;
    unloadLibrary();
    EngxCloseLogAndBundle();
    return ESC_SEMAPHORE;
  }
  // Set last, since the flag promises EngxUnload a complete set to free. Until then a failed step
  // has to clean up by itself.
  s_engx.initialised.store(true);
  return 0;
}

void EngxCloseLogAndBundle() {
  xCloseMessageBundle(&s_engx.bundle);
  QXEventLoggerClose(&s_engx.log);
  s_engx.bundle = nullptr;
  s_engx.log = nullptr;
}

void EngxUnload() {
  // While a start is under way the count is still 0, so a failed start that unregisters also takes
  // the whole initialisation down, and the next start builds it again. With a counted start this
  // does nothing.
  if (!s_engx.initialised.load() || s_engx.startCount != 0) return;
  // The buffer is freed under the mutex because EngxLoadEngine looks at it under the same mutex
  // after each wait and gives up when it is null.
  QXMutexAcquire(s_engx.serviceMutex);
  xFreeMem(s_engx.statusBuffer);
  s_engx.statusBuffer = nullptr;
  QXMutexRelease(s_engx.serviceMutex);
  QXMutexDestroy(s_engx.serviceMutex);
  s_engx.serviceMutex = QX_INVALID_HANDLE;
  QXWinFreeRestrictedSD(s_engx.accessList);
  s_engx.accessList = nullptr;
  EngxCloseLogAndBundle();
  unloadLibrary();
  s_engx.initialised.store(false);
}

ZLK_STATUS EngxApiShutdown() {
  {
    // The section is deleted without being entered, so no other thread may be in a start or a
    // release when this is called. EngxUnload below still keeps the library and the log if starts
    // are counted.
    std::lock_guard<std::mutex> guard(s_sectionGuard);
    if (s_sectionMade) {
      xDeleteCriticalSection(&s_section);
      s_sectionMade = false;
    }
  }
  EngxUnload();
  return 0;
}

// ---------------------------------------------------------------------------
// Requests to the service

ZLK_STATUS EngxRegisterClient() {
  const ZLK_STATUS init = EngxApiInit();
  if (init != 0) return init;
  // Numbers the registrations of this process from 1: with the router's format the first is
  // ZNGX0001 and its semaphore ZNGX0001/SEM32/NOTIFYSEM. A profile with baseFromProcessId uses the
  // process id instead, and its registrations then share one name.
  ++s_engx.clientCounter;
  const EngxProfile& p = profile();
  char clientName[32];
  std::snprintf(clientName, sizeof clientName, p.baseNameFormat,
                p.baseFromProcessId ? static_cast<unsigned>(QXProcessGetID()) : static_cast<unsigned>(s_engx.clientCounter));
  char semaphoreName[64];
  std::snprintf(semaphoreName, sizeof semaphoreName,
                EngxIsTerminalServer(nullptr) ? "Global\\%s/SEM32/NOTIFYSEM" : "%s/SEM32/NOTIFYSEM", clientName);
  closeNotifySemaphore();
  const QXRESULT made = QXNamedSemOpen(semaphoreName, 0, &s_engx.notifySemaphore);
  if (QX_FAILED(made)) {
    s_engx.notifySemaphore = QX_INVALID_HANDLE;
    EngxReportError(7, kKindSystem, systemErrorOf(made), ESC_SEMAPHORE);
    EngxUnregisterClient();
    return ESC_SEMAPHORE;
  }
  if (!functionsBound()) return ESC_NO_SESSION;

  uint8_t request[kRequestSize] = {};
  uint8_t reply[kRequestSize] = {};
  put32(request + 0, 0);
  putText(request + 4, clientName, 260);
  put32(request + 264, 2);
  put32(request + 268, 1);
  put32(request + 272, 0);
  put32(request + 276, 0);
  std::memcpy(request + 280, "NTSV", 4);
  put32(request + 284, 1);
  putText(request + 288, semaphoreName, kRequestSize - 288);
  const uint16_t status = s_engx.getInfo(kServiceSession, kServiceComponent, kOptionRegister, kRequestSize, request,
                                         kRequestSize, reply);
  // The answer 6 carries a registration number as well. It is kept so that the unregistering below
  // can name it; with another failure the number stays as it was.
  if (status == 0 || status == kServiceRegisteredBusy) s_engx.registrationId = get32(reply + 264);
  if (status == 0) return 0;
  if (status == kServiceRegisteredBusy) {
    EngxUnregisterClient();
    return kServiceRegisteredBusy;
  }
  EngxReportError(12, kKindService, status, ESC_REGISTER);
  EngxUnregisterClient();
  return ESC_REGISTER;
}

// Call it with the service mutex held, as EngxLoadEngine does, because the status buffer is
// overwritten here. A status of the service is handed back without a report: the caller first has
// to tell "still starting" from a failure, and only it knows which number means that.
ZLK_STATUS EngxGetStatus(uint16_t option, int16_t* state) {
  if (!functionsBound()) return ESC_NO_SESSION;
  uint8_t request[kRequestSize] = {};
  uint8_t reply[kStatusReplySize] = {};
  put32(request + 0, s_engx.registrationId);
  put32(request + 8, s_engx.loadId);
  put32(request + 12, 1);
  put32(request + 16, 0xFFFFFFFFu);
  const uint16_t status = s_engx.getInfo(kServiceSession, kServiceComponent, option, kRequestSize, request,
                                         kStatusReplySize, reply);
  if (status != 0) return status;
  // The record starts 4 bytes into the reply with its own length. Up to 283 bytes it is kept as it
  // is; a longer one is cut to 283, with its bytes 24 to 26 set to zero. Either way the copy stays
  // inside both the reply and the buffer.
  uint8_t* record = reply + 4;
  const uint32_t length = get32(record);
  if (s_engx.statusBuffer) {
    if (length <= kStatusBufferSize) {
      std::memcpy(s_engx.statusBuffer, record, length);
    } else {
      record[24] = record[25] = record[26] = 0;
      std::memcpy(s_engx.statusBuffer, record, kStatusBufferSize);
    }
  }
  // Low byte first: the bytes 02 00 give 2, which is kEngineRunning. The state is read from the
  // reply, so it does not need the status buffer.
  if (state) *state = static_cast<int16_t>(record[8] | record[9] << 8);
  return 0;
}

ZLK_STATUS EngxLoadEngine() {
  if (!functionsBound()) return ESC_NO_SESSION;
  s_engx.loadId = 0;
  uint8_t request[kLoadRequestSize] = {};
  uint8_t reply[kRequestSize] = {};
  put32(request + 0, s_engx.registrationId);
  put32(request + 4, 551);
  const EngxProfile& p = profile();
  putText(request + 8, p.moduleName, 260);
  putText(request + 268, p.engineName, 260);
  put32(request + 528, 2);
  put32(request + 532, p.moduleKind);
  put32(request + 536, 0);
  put32(request + 540, 0);
  std::memcpy(request + 544, "NTSV", 4);
  put32(request + 548, 7);
  put16(request + 552, 1);
  request[554] = 0;
  const uint16_t status = s_engx.getInfo(kServiceSession, kServiceComponent, kOptionLoad, kLoadRequestSize, request,
                                         kRequestSize, reply);
  // Taken whatever the status, because answer 11 means that the load goes on and the status
  // queries below must name it. Where the service writes nothing, the zeroed reply gives 0.
  s_engx.loadId = get32(reply + 264);
  if (status == 0) return 0;
  if (status != kServiceStarting) {
    if (p.reportLoadFailure) EngxReportError(22, kKindService, status, p.msgLoad);
    return p.msgLoad;
  }

  int16_t lastState = 0;
  const ZLK_STATUS timedOut = p.msgLoad;
  const auto failed = [&lastState, timedOut]() -> ZLK_STATUS { return lastState == kEngineRunning ? 0 : timedOut; };
  // Every wait within the start's limit, whatever the service keeps saying.
  const uint32_t limit = s_startLimitMs.load();
  const uint32_t began = nowMs();
  // With waitRounds 0 only the limit or an answer of the service ends the loop. Example: with a
  // step of 60000 and a limit of 90000 the first round waits 60 s, the second the remaining 30 s,
  // and the third finds nothing left and breaks.
  for (uint32_t round = 0; p.waitRounds == 0 || round < p.waitRounds; ++round) {
    uint32_t step = s_waitStepMs.load();
    if (limit != 0xFFFFFFFFu) {
      const uint32_t spent = nowMs() - began;
      if (spent >= limit) break;
      step = std::min(step, limit - spent);
    }
    // A time-out is no failure yet: it only chooses another option for the status query and, with
    // it, another number for "still starting".
    const bool notified = QXNamedSemTimedWait(s_engx.notifySemaphore, step) == 0;
    QXMutexAcquire(s_engx.serviceMutex);
    if (!s_engx.statusBuffer) {
      QXMutexRelease(s_engx.serviceMutex);
      return failed();
    }
    int16_t state = lastState;
    const uint16_t option = notified ? kOptionStatusNotified : kOptionStatusTimedOut;
    const uint16_t stillStarting = notified ? kStillStartingNotified : kServiceStarting;
    const ZLK_STATUS answer = EngxGetStatus(option, &state);
    if (answer != 0 && answer != stillStarting) {
      EngxReportError(notified ? p.placeStatusNotified : p.placeStatusTimedOut, kKindService, answer, p.msgStatus);
      QXMutexRelease(s_engx.serviceMutex);
      return failed();
    }
    QXMutexRelease(s_engx.serviceMutex);
    if (answer == stillStarting) continue;
    lastState = state;
    if (state == kEngineStarting) continue;
    if (state == kEngineRunning) return 0;
    // A state other than 1 and 2 ends the start as failed. The service itself returned no error
    // for it, so a fixed 18 stands in the report as the code.
    if (p.reportLoadFailure) EngxReportError(22, kKindService, 18, p.msgLoad);
    return p.msgLoad;
  }
  // Still starting when the limit came.
  if (p.reportLoadFailure) EngxReportError(22, kKindService, kServiceStarting, p.msgLoad);
  return p.msgLoad;
}

ZLK_STATUS EngxEnableAccess() {
  if (!functionsBound()) return ESC_NO_SESSION;
  uint8_t request[kRequestSize] = {};
  put32(request + 0, s_engx.registrationId);
  put32(request + 8, s_engx.loadId);
  put32(request + 12, 1);
  std::memcpy(request + 16, profile().activationTag, 4);
  const uint16_t status = s_engx.setInfo(kServiceSession, kServiceComponent, kOptionEnable, kRequestSize, request);
  if (status == 0) return 0;
  EngxReportError(profile().placeActivate, kKindService, status, profile().msgActivate);
  return profile().msgActivate;
}

ZLK_STATUS EngxUnloadEngine() {
  if (!functionsBound()) return ESC_NO_SESSION;
  uint8_t request[kRequestSize] = {};
  put32(request + 0, s_engx.registrationId);
  putText(request + 4, profile().engineName, 260);
  put32(request + 264, s_engx.loadId);
  const uint16_t status = s_engx.setInfo(kServiceSession, kServiceComponent, kOptionUnload, kRequestSize, request);
  if (status == 0) return 0;
  EngxReportError(profile().placeServiceStart, kKindService, status, profile().msgServiceStart);
  return profile().msgServiceStart;
}

ZLK_STATUS EngxUnregisterClient() {
  ZLK_STATUS result = 0;
  if (functionsBound()) {
    uint8_t request[kRequestSize] = {};
    put32(request + 0, s_engx.registrationId);
    const uint16_t status =
        s_engx.setInfo(kServiceSession, kServiceComponent, kOptionUnregister, kRequestSize, request);
    if (status != 0) {
      EngxReportError(1, kKindService, status, ESC_END_SESSION);
      result = ESC_END_SESSION;
    }
  } else {
    result = ESC_NO_SESSION;
  }
  // The registration is forgotten whatever the service said.
  s_engx.registrationId = 0;
  closeNotifySemaphore();
  EngxUnload();
  return result;
}

// ---------------------------------------------------------------------------
// Start and release

ZLK_STATUS EngxStartEngine() {
  ENGX_TRACE(10, "EngxStartEngine-in:");
  SectionLock lock;
  s_engx.reportState.store(profile().versionStarted);
  if (s_engx.startCount > 0) {
    ++s_engx.startCount;
    ENGX_TRACE(10, "EngxStartEngine-out: stat=0, starts=%lu", static_cast<unsigned long>(s_engx.startCount));
    return 0;
  }
  ZLK_STATUS status = EngxRegisterClient();
  if (status == 0) {
    status = EngxLoadEngine();
    if (status == 0) {
      status = EngxEnableAccess();
      // Each failure undoes the steps that succeeded: an engine that was loaded but not enabled is
      // unloaded first and the client unregistered after it, since the unload request carries the
      // registration number. A registration that failed has already cleaned up after itself in
      // EngxRegisterClient.
      if (status != 0) EngxUnloadEngine();
    }
    if (status != 0) EngxUnregisterClient();
  }
  if (status == 0) s_engx.startCount = 1;
  ENGX_TRACE(10, "EngxStartEngine-out: stat=%hu", status);
  return status;
}

ZLK_STATUS EngxReleaseEngine() {
  // Checked without the section first, so that a client that never started does not create one,
  // and again inside, because another thread may have ended the client meanwhile.
  if (!s_engx.initialised.load()) return 0;
  SectionLock lock;
  // A release without a start of this client (the engine ran already, or
  // the channel started it) leaves the count as it is.
  if (!s_engx.initialised.load() || s_engx.startCount == 0) return 0;
  if (--s_engx.startCount == 0) {
    // No request goes to the service here, and the library, the buffer and the log stay for the
    // next start; EngxApiShutdown frees them.
    s_engx.reportState.store(profile().versionReleased);
    s_engx.registrationId = 0;
    closeNotifySemaphore();
    s_engx.loadId = 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Reports and the system

void EngxReportError(int32_t place, int32_t kind, int32_t code, uint32_t message) {
  char text[640];
  const int head = std::snprintf(text, sizeof text, "ENGXAPI (%d.%d.%d.%d): ",
                                 static_cast<int32_t>(s_engx.reportState.load()), place, kind, code);
  char body[512] = {};
  // Only 8500 to 8521 are looked up in the bundle. Another number, a missing bundle or an empty
  // text leaves the body empty, and the bare number is shown instead.
  if (s_engx.bundle && message >= 8500 && message <= 8521) xGetMessageText(s_engx.bundle, message, body, sizeof body);
  if (!body[0]) std::snprintf(body, sizeof body, "%u", message);
  std::snprintf(text + head, sizeof text - static_cast<size_t>(head), "%s", body);
  if (s_engx.log) {
    EventLogWrite(s_engx.log, QL_EVENTLOG_ERROR, text);
    return;
  }
  char16_t wideText[sizeof text];
  if (QXAnsiToUnicode(wideText, text, sizeof text) == static_cast<size_t>(-1)) {
    for (size_t i = 0; i < sizeof text; ++i) {
      wideText[i] = static_cast<unsigned char>(text[i]);
      if (!text[i]) break;
    }
  }
  wideText[sizeof text - 1] = 0;
  QXDialogMessageBox(u"ENGXAPI Error Information", wideText, QX_MB_OK);
}

bool EngxIsTerminalServer(bool* vistaOrLater) {
  // The NT family of version 6 or later, without terminal services.
  if (vistaOrLater) *vistaOrLater = true;
  return false;
}

bool EngxHasProductSuite() {
  char16_t suites[1024] = {};
  QXDWORD size = sizeof suites - 2 * sizeof(char16_t);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_MULTI_STRING;
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"System\\CurrentControlSet\\Control\\ProductOptions",
                                   u"ProductSuite", &type, suites, &size)) ||
      type != QX_REG_TYPE_MULTI_STRING)
    return false;
  const size_t units = size / sizeof(char16_t);
  static constexpr char16_t kTerminal[] = u"Terminal Server";
  // The value is a row of zero-terminated strings ended by an empty one. Each is compared whole,
  // 15 units or 30 bytes, so a longer name that only begins with the wanted one does not match.
  for (size_t at = 0; at < units && suites[at];) {
    size_t end = at;
    while (end < units && suites[end]) ++end;
    if (end - at == std::size(kTerminal) - 1 && std::memcmp(suites + at, kTerminal, sizeof kTerminal - 2) == 0)
      return true;
    at = end + 1;
  }
  return false;
}

void EngxSetWaitStepForTest(uint32_t milliseconds) { s_waitStepMs.store(milliseconds); }

const EngxProfile& EngxRouterProfile() { return kRouterProfile; }
void EngxSetProfile(const EngxProfile* p) { s_profile.store(p != nullptr ? p : &kRouterProfile); }
const EngxProfile& EngxCurrentProfile() { return profile(); }
void EngxSetStartLimit(uint32_t milliseconds) { s_startLimitMs.store(milliseconds); }

bool EngxStatusBufferForTest(uint8_t* out, uint32_t size) {
  if (!s_engx.initialised.load() || !s_engx.statusBuffer) return false;
  QXMutexAcquire(s_engx.serviceMutex);
  std::memcpy(out, s_engx.statusBuffer, std::min(size, kStatusBufferSize));
  QXMutexRelease(s_engx.serviceMutex);
  return true;
}

}  // namespace qlr
