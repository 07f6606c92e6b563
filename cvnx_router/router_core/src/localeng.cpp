// The local engine channel. The engine owns the function pipe, the session
// buffer with its events and mutex, the initialisation block and the slot
// buffers; the channel creates only the control mutex, the global critical
// section and the slots' attach semaphores. Every object is owner-only
// (the named-object layer's mode), so only processes of the engine's user
// meet here.
//
// No wait on the engine outlives it: every wait runs in slices of at most
// a second and asks between them whether the process that created the
// engine's objects still holds them. A channel whose engine is gone answers
// 95 from then on and is taken down as soon as no thread is inside it; the
// next attach starts afresh.
#include "localeng.h"

#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/qxlib.h>
#include <qlrouter/srb.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace qlr {

namespace {

using qlsrb::getU16;
using qlsrb::getU32;
using qlsrb::putU16;
using qlsrb::putU32;

constexpr const char* kPipeName = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";
constexpr const char* kControlMutexName = "Global\\/ZLKD/SEM32/ELINK.SEM";
constexpr const char* kGcsName = "Global\\ZCVNX/GlobalCsSem";
constexpr const char* kSessionBufferName = "Global\\ZCVNX/CLNT/SESSION/BUFFER";
constexpr const char* kServerKey = "SOFTWARE\\Quillet Software\\Products\\Quillet.SQL NT Server\\InstallInfo";

constexpr uint32_t kMaxSlots = 1024;
constexpr uint32_t kFunctionSize = 82;
constexpr uint32_t kReplySize = 226;
constexpr uint32_t kNameSize = kLocalNameSize;
constexpr uint32_t kSliceMs = 1000;
// The channel's waits; only the tests change them.
std::atomic<uint32_t> s_replyWaitMs{LocalEngineWaits{}.replyMs};
std::atomic<uint32_t> s_retryWaitMs{LocalEngineWaits{}.retryMs};
std::atomic<uint32_t> s_pipeGapMs{LocalEngineWaits{}.pipeGapMs};

// Session buffer
constexpr uint32_t kSbState = 2;
constexpr uint32_t kSbSubmitName = 4;
constexpr uint32_t kSbReturnName = 52;
constexpr uint32_t kSbMutexName = 100;
constexpr uint32_t kSbRequestLength = 152;
constexpr uint32_t kSbReplyLength = 156;
constexpr uint32_t kSbRequest = 160;
constexpr uint32_t kSbReply = 242;
// The least size a session buffer must have: the 82-byte request at 160 ends at 242, where the
// 226-byte reply starts, and 242 + 226 = 468.
constexpr uint32_t kSbSize = 468;

// Initialisation block
constexpr uint32_t kIdEngineState = 2;
constexpr uint32_t kIdSession = 8;
constexpr uint32_t kIdMaxData = 26;
constexpr uint32_t kIdNumThreads = 30;
constexpr uint32_t kIdHeader = 34;
// The offsets below are those of slot 0; slot i's fields stand 228 * i bytes further on. The
// buffer name of slot 2 is at 50 + 456 = 506.
constexpr uint32_t kSlotStride = 228;
constexpr uint32_t kSlotDsVers = 34;
constexpr uint32_t kSlotReserved = 42;
constexpr uint32_t kSlotBufferName = 50;
constexpr uint32_t kSlotSubmitName = 98;
constexpr uint32_t kSlotReturnName = 146;
constexpr uint32_t kSlotAttachName = 194;
constexpr uint32_t kSlotProcessor = 246;
// The last field of slot 0, its processor, takes the bytes 246 and 247. Slot i therefore ends at
// 248 + 228 * i, and LocalUsableSlots and ReadLocalSlot measure the block by that.
constexpr uint32_t kSlotEnd = 248;  // bytes of slot 0's fields from the block's start

// Slot buffer: the lock record, then the request block.
constexpr uint32_t kLockFree = 0xFFFFFFFFu;
constexpr uint32_t kSlotHeader = 16;
constexpr uint32_t kSlotExtra = 355;

constexpr ZLK_STATUS kEngineGone = ZERR_SESSION_INVALID;
// What a sliced wait answers when the engine went while it waited.
constexpr QXRESULT kWaitEngineGone = QX_RC(0x8007045Bu);
constexpr ZLK_STATUS kEngineBusy = 65533;

// Words the engine changes while we read them.
uint16_t live16(const uint8_t* p) { return __atomic_load_n(reinterpret_cast<const uint16_t*>(p), __ATOMIC_ACQUIRE); }

void nameOf(const uint8_t* field, char (&out)[kNameSize + 1]) { ReadLocalName(field, out); }

uint32_t errorOf(QXRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFFu; }

// One slot as this process has it open: the mapped buffer, the events for a request's way there
// and back, and the semaphore whose creation decides who first clears the lock. The thread that
// holds the slot's lock has buffer and events to itself until it releases.
struct Slot {
  uint8_t* view;  // the lock record; the request block follows at 16
  QXSharedMemHandle mapping;
  QXNamedEventHandle submit;
  QXNamedEventHandle ret;
  QXSemaphoreHandle attach;
  int16_t processor;
};

// ipcStatus is 10 without a channel, 30 while attached, 40 during a take-down and 99 once the
// control mutex could not be made. engineMode is 0 for the session buffer, 1 for the pipe and 9
// for neither. While attached, the slots below ipcThreadCnt are complete, and a thread must not
// touch those above it.
struct LocalEng {
  std::atomic<uint16_t> ipcStatus{10};
  std::atomic<uint32_t> engineMode{9};
  std::atomic<uint32_t> ipcThreadCnt{0};
  QXNamedMutexHandle controlMutex = QX_INVALID_HANDLE;
  QXSharedMemHandle initHandle = QX_INVALID_HANDLE;
  const uint8_t* initData = nullptr;
  uint64_t initSize = 0;
  uint32_t slotBufferSize = 0;
  uint8_t* bqFunction = nullptr;
  uint8_t* reply = nullptr;
  QXSharedMemHandle sessionHandle = QX_INVALID_HANDLE;
  uint8_t* sessionBuffer = nullptr;
  QXNamedEventHandle submitSem = QX_INVALID_HANDLE;
  QXNamedEventHandle returnSem = QX_INVALID_HANDLE;
  QXNamedMutexHandle bufferSem = QX_INVALID_HANDLE;
  Slot slots[kMaxSlots] = {};
  // Found gone: 95 from then on, taken down once no thread is inside.
  std::atomic<bool> gone{false};
  // Threads inside the slot search or holding a slot.
  std::atomic<uint32_t> users{0};
  // Set when function 4 failed: the slot search then waits on each lock.
  std::atomic<bool> waitForSlots{false};
};

LocalEng s;

// ---------------------------------------------------------------------------
// Counted objects

void closeEvent(QXNamedEventHandle* h) {
  // 0 counts as closed too, because the slots are zeros until EstablishSessionWithEngine gives
  // them invalid handles. The handle is made invalid afterwards, so the counter drops only once
  // for each open.
  if (*h == QX_INVALID_HANDLE || *h == 0) return;
  QXNamedEventClose(*h);
  *h = QX_INVALID_HANDLE;
  LocalEngineCount(kLeEvents, -1);
}

bool openEvent(const char* name, QXNamedEventHandle* h) {
  if (QX_FAILED(QXNamedEventOpen(name, h))) {
    *h = QX_INVALID_HANDLE;
    return false;
  }
  LocalEngineCount(kLeEvents, 1);
  return true;
}

void closeMutex(QXNamedMutexHandle* h) {
  if (*h == QX_INVALID_HANDLE || *h == 0) return;
  QXNamedMutexClose(*h);
  *h = QX_INVALID_HANDLE;
  LocalEngineCount(kLeMutexes, -1);
}

// Opens and maps a section whole; the size it has. *mapFailed (may be
// null) tells a section that opened but could not be mapped.
bool openSharedMem(const char* name, bool writable, QXSharedMemHandle* handle, uint8_t** view, uint64_t* size,
                   bool* mapFailed = nullptr) {
  *view = nullptr;
  if (mapFailed) *mapFailed = false;
  if (QX_FAILED(QXSharedMemOpen(name, writable ? QX_OPEN_READ | QX_OPEN_WRITE : QX_OPEN_READ, 0, 0, handle))) {
    *handle = QX_INVALID_HANDLE;
    return false;
  }
  void* address = nullptr;
  uint64_t bytes = 0;
  if (QX_FAILED(QXFileGetSize(*handle, &bytes)) ||
      QX_FAILED(QXSharedMemAttach(*handle, writable ? QX_OPEN_READ | QX_OPEN_WRITE : QX_OPEN_READ, &address))) {
    QLE_TRACE(2, "openSharedMem: cannot map %s", name);
    if (mapFailed) *mapFailed = true;
    QXSharedMemClose(*handle);
    *handle = QX_INVALID_HANDLE;
    return false;
  }
  *view = static_cast<uint8_t*>(address);
  if (size) *size = bytes;
  LocalEngineCount(kLeAllocs, 1);
  return true;
}

// View and handle are dealt with separately, so this can be called on a section that is half open
// or was never opened. The count goes down with the handle, as openSharedMem raised it once for
// the pair.
void freeSharedMem(QXSharedMemHandle* handle, const uint8_t** view) {
  if (*view) {
    if (QX_FAILED(QXSharedMemDetach(const_cast<uint8_t*>(*view))))
      LocalEngineLog(QL_EVENTLOG_ERROR, 235, "freeSharedMem", 0ul);
    *view = nullptr;
  }
  if (*handle != QX_INVALID_HANDLE) {
    QXSharedMemClose(*handle);
    *handle = QX_INVALID_HANDLE;
    LocalEngineCount(kLeAllocs, -1);
  }
}

// ---------------------------------------------------------------------------
// The engine's life

// Whether the engine still holds what it created: its initialisation
// block once attached, its session buffer before.
bool engineAlive() {
  // Only a definite QX_S_FALSE means that the creator has gone; another result, an error included,
  // counts as alive, so a failing query does not end a working channel. With neither object open,
  // as in pipe mode before the initialisation block is mapped, there is nothing to ask and the
  // answer is true.
  if (s.initHandle != QX_INVALID_HANDLE) return QXSharedMemCreatorAlive(s.initHandle) != QX_S_FALSE;
  if (s.sessionHandle != QX_INVALID_HANDLE) return QXSharedMemCreatorAlive(s.sessionHandle) != QX_S_FALSE;
  return true;
}

// 0 without a mapped block, which makes engineActive false. 1 and 2 both count as active, and
// TransactPipe also takes 2 as a reason to go on waiting.
uint16_t engineState() { return s.initData ? live16(s.initData + kIdEngineState) : 0; }
bool engineActive() {
  const uint16_t state = engineState();
  return state == 1 || state == 2;
}

void markGone(const char* where) {
  if (!s.gone.exchange(true)) QLE_TRACE(2, "%s: the local engine is gone", where);
}

// Waits for an event or a mutex in slices; 0 when it came, QX_E_TIMEOUT
// when the limit passed, kWaitEngineGone when the engine went meanwhile,
// another code when the wait failed. QX_S_MUTEX_ABANDONED passes through.
template <typename Wait>
QXRESULT waitSliced(Wait wait, uint32_t milliseconds) {
  uint32_t waited = 0;
  for (;;) {
    // A limit of 2500 runs as slices of 1000, 1000 and 500; a limit of 0 gives one try. The slices
    // are added up, the clock is not read.
    const uint32_t slice = milliseconds == QX_WAIT_INFINITE ? kSliceMs
                                                            : (milliseconds - waited < kSliceMs ? milliseconds - waited : kSliceMs);
    const QXRESULT hr = wait(slice);
    if (hr != QX_E_TIMEOUT) return hr;
    if (!engineAlive()) return kWaitEngineGone;
    if (milliseconds != QX_WAIT_INFINITE) {
      waited += slice;
      if (waited >= milliseconds) return QX_E_TIMEOUT;
    }
  }
}

// ---------------------------------------------------------------------------
// Function requests

// One function request. `replyCopy` (226 bytes, may be null) gets the
// reply's bytes, zeros past what the engine sent.
ZLK_STATUS TransactPipe(uint16_t function, uint32_t memSize, uint8_t* replyCopy) {
  // Without an open channel a request counts as done. That lets the clean-up paths send function 3
  // without asking how far the attach came.
  if (s.engineMode == 9 || !s.bqFunction) return 0;
  uint8_t* bq = s.bqFunction;
  const uint32_t pid = LocalEngineProcessId();
  if (function == 1) putU16(bq, 0);
  putU16(bq + 2, function);
  putU32(bq + 8, memSize);
  if (function == 11) {
    putU16(bq + 12, 1);
  } else {
    // Clears the bytes 12 to 27 and so must come before the words at 22, 24 and 26 are written.
    // The request block is reused from one function to the next, and older values would otherwise
    // go out again.
    std::memset(bq + 12, 0, 16);
  }
  putU16(bq + 22, static_cast<uint16_t>(pid));
  if (function != 11) {
    const uint16_t id = function == 3 ? 0xFFFF : 0;
    putU16(bq + 24, id);
    putU16(bq + 26, id);
    std::memcpy(bq + 34, "NMCL", 4);
    putU32(bq + 38, pid);
    putU32(bq + 42, 0);
    putU32(bq + 46, 0);
  }

  bool transferred = false;
  uint32_t replyLength = 0;
  bool holdsBuffer = false;
  const uint8_t* reply = s.reply;
  if (s.engineMode == 1) {
    std::memset(s.reply, 0, kReplySize);
    // At most 20 calls, with a pause before each but the first. Error 183, error 231 and a failure
    // whose low 16 bits are 0 are tried again; another error ends the loop, and the answer is then
    // kEngineGone.
    for (int call = 0; call < 20; ++call) {
      if (call) QXSleep(s_pipeGapMs.load());
      uint32_t length = 0;
      const QXRESULT hr = QXPipeCall(kPipeName, bq, kFunctionSize, s.reply, kReplySize, &length, 10000);
      if (QX_SUCCEEDED(hr)) {
        transferred = true;
        replyLength = length;
        break;
      }
      const uint32_t error = errorOf(hr);
      QLE_TRACE(99, "TransactPipe: function %u, pipe error %lu", function, static_cast<unsigned long>(error));
      if (error != 0 && error != 183 && error != 231) break;
    }
  } else {
    // The buffer mutex: its own limit, again while the engine is busy.
    QXRESULT hr;
    for (;;) {
      hr = waitSliced([](uint32_t ms) { return QXNamedMutexWait(s.bufferSem, ms); }, 10000);
      // The limit starts over while the engine shows state 2 and still lives; in another state the
      // request fails after one limit.
      if (hr == QX_E_TIMEOUT && s.initData && engineState() == 2 && engineAlive()) continue;
      break;
    }
    if (hr == QX_S_MUTEX_ABANDONED) {
      // Whatever the dead holder left in the buffer is not a reply.
      QLE_TRACE(2, "TransactPipe: the session buffer's mutex was abandoned");
      // Given back so that the next request can take the mutex normally. This request is not sent
      // and ends as kEngineGone, since nothing was transferred, but the channel is not marked gone
      // for it.
      QXNamedMutexRelease(s.bufferSem);
    } else if (hr == QX_S_OK) {
      holdsBuffer = true;
      putU32(s.sessionBuffer + kSbRequestLength, kFunctionSize);
      std::memcpy(s.sessionBuffer + kSbRequest, bq, kFunctionSize);
      // A reply that came after an earlier wait ran out is not this one's.
      QXNamedEventReset(s.returnSem);
      QXNamedEventSet(s.submitSem);
      for (;;) {
        hr = waitSliced([](uint32_t ms) { return QXNamedEventWait(s.returnSem, ms); }, s_replyWaitMs.load());
        if (hr == QX_E_TIMEOUT && s.initData && engineState() == 2 && engineAlive()) continue;
        break;
      }
      // The event alone does not make a reply: if the buffer's state word has gone to 0, the
      // request counts as not answered.
      if (hr == QX_S_OK && live16(s.sessionBuffer + kSbState) != 0) {
        transferred = true;
        replyLength = getU32(s.sessionBuffer + kSbReplyLength);
      }
    }
    if (hr == kWaitEngineGone) markGone("TransactPipe");
  }

  // In session buffer mode the reply lies in the shared buffer, so it is read and copied before
  // the mutex is released; afterwards another process may put its own request there.
  const ZLK_STATUS status = transferred ? ReadFunctionReply(reply, replyLength, memSize, replyCopy) : kEngineGone;
  if (holdsBuffer) QXNamedMutexRelease(s.bufferSem);
  QLE_TRACE(99, "TransactPipe: function %u -> %u (reply %lu bytes)", function, status,
            static_cast<unsigned long>(replyLength));
  return status;
}

// ---------------------------------------------------------------------------
// Finding and starting the engine

bool IsServerEngineInstalled() {
  // Looked up once for the life of the process, under the 32-bit and then the 64-bit root. An
  // InstallDir that can be read is enough, whatever it says. An installation made later is not
  // noticed by a process that has already asked.
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    for (uint32_t root : {static_cast<uint32_t>(QX_HKEY_CONFIG_32), static_cast<uint32_t>(QX_HKEY_CONFIG_64)}) {
      XREGKEY key = nullptr;
      if (xRegOpenKey(root, kServerKey, &key) != 0 || !key) continue;
      char value[512] = {};
      uint32_t size = sizeof value - 2;
      const bool found = xRegGetString(key, "InstallDir", value, &size) == 0;
      xRegCloseKey(key);
      if (found) {
        installed = true;
        break;
      }
    }
  });
  return installed;
}

ZLK_STATUS CheckSrvEngine() {
  // "Load Retries" 0 still makes one attempt.
  uint32_t tries = LocalEngineLoadRetries();
  if (tries == 0) tries = 1;
  for (uint32_t i = 0; i < tries; ++i) {
    const QXRESULT hr = QXPipeProbe(kPipeName);
    if (QX_SUCCEEDED(hr) || errorOf(hr) == 231) return 0;
    QXThreadYield();
  }
  return CVERR_LOCAL_INACCESSIBLE;
}

bool openSessionBuffer() {
  uint64_t size = 0;
  if (!openSharedMem(kSessionBufferName, true, &s.sessionHandle, &s.sessionBuffer, &size)) return false;
  if (size < kSbSize) {
    QLE_TRACE(2, "CheckWkstnEngine: session buffer of %lu bytes", static_cast<unsigned long>(size));
    const uint8_t* view = s.sessionBuffer;
    freeSharedMem(&s.sessionHandle, &view);
    s.sessionBuffer = nullptr;
    return false;
  }
  return true;
}

void closeSessionBuffer() {
  const uint8_t* view = s.sessionBuffer;
  freeSharedMem(&s.sessionHandle, &view);
  s.sessionBuffer = nullptr;
}

// One pass of the search: 1 pipe, 0 session buffer, -1 nothing.
int findEngineOnce() {
  // The pipe goes first, so an engine that answers there is taken before one with a session
  // buffer. With the answer 0 the session buffer stays open in s, and the caller has to use or
  // close it.
  if (xGetPlatform() == 2 && CheckSrvEngine() == 0) return 1;
  if (openSessionBuffer()) return 0;
  return -1;
}

int findEngine(uint32_t passes) {
  for (uint32_t i = 0; i < passes; ++i) {
    const int mode = findEngineOnce();
    if (mode >= 0) return mode;
    QXThreadYield();
  }
  return -1;
}

// Starts the workstation engine: through the engine service, else the
// program W32CVNX of the install folder's "bin" (never the search path or
// the current folder), with the single argument AUTOSTART and no shell.
ZLK_STATUS startWkstnEngine(QXProcessHandle* process, bool* viaService) {
  *process = -1;
  *viaService = false;
  if (IsServerEngineInstalled()) return CVERR_LOCAL_INACCESSIBLE;
  const ZLK_STATUS service = EngxStartEngine();
  if (service == 0) {
    *viaService = true;
  } else {
    QXWCHAR path[QX_MAX_PATH + 1] = {};
    if (GetInstallBinPath(u"W32CVNX.EXE", QX_MAX_PATH, path) != 0) {
      QLE_TRACE(2, "startWkstnEngine: no W32CVNX in the install folder (engine service %u)", service);
      return CVERR_LOCAL_INACCESSIBLE;
    }
    if (QX_FAILED(QXProcessCreate(path, u"AUTOSTART", nullptr, nullptr, 0, nullptr, process))) {
      QLE_TRACE(2, "startWkstnEngine: W32CVNX did not start");
      *process = -1;
      return CVERR_LOCAL_INACCESSIBLE;
    }
  }
  QXSleep(1000);
  return 0;
}

ZLK_STATUS CheckWkstnEngine() {
  const uint32_t retries = LocalEngineLoadRetries();
  int mode = findEngine(retries);
  if (mode < 0) {
    QXProcessHandle process = -1;
    bool viaService = false;
    if (startWkstnEngine(&process, &viaService)) return CVERR_LOCAL_INACCESSIBLE;
    if (viaService) {
      mode = findEngineOnce();
    } else {
      // The started program gets 30 s to make its objects, unless it ends.
      const uint32_t start = QXPerfGetCountMS();
      for (;;) {
        mode = findEngineOnce();
        if (mode >= 0) break;
        uint32_t exitCode = 0;
        if (QX_SUCCEEDED(QXProcessGetExitCode(process, &exitCode))) {
          QLE_TRACE(2, "CheckWkstnEngine: W32CVNX ended with %lu", static_cast<unsigned long>(exitCode));
          process = -1;
          break;
        }
        if (QXPerfGetCountMS() - start > 30000) break;
        QXSleep(50);
      }
    }
    if (process != -1) QXProcessDetach(process);
    if (mode < 0) mode = findEngine(retries);
    if (mode < 0) return CVERR_LOCAL_INACCESSIBLE;
  }
  s.engineMode = static_cast<uint32_t>(mode);
  if (mode == 1) return 0;

  const uint8_t* sb = s.sessionBuffer;
  if (getU16(sb) != 0 || live16(sb + kSbState) == 0) {
    QLE_TRACE(2, "CheckWkstnEngine: Shared Memory Inactive or Incompatible");
    closeSessionBuffer();
    s.engineMode = 9;
    return CVERR_LOCAL_LOAD;
  }
  char submit[kNameSize + 1], ret[kNameSize + 1], mutex[kNameSize + 1];
  nameOf(sb + kSbSubmitName, submit);
  nameOf(sb + kSbReturnName, ret);
  nameOf(sb + kSbMutexName, mutex);
  // The mutex is tried last. If it or an event fails, the events that did open are closed below,
  // and the mutex needs no closing because it is never open on that path.
  bool ok = openEvent(submit, &s.submitSem) && openEvent(ret, &s.returnSem);
  if (ok) {
    if (QX_SUCCEEDED(QXNamedMutexOpen(mutex, &s.bufferSem))) LocalEngineCount(kLeMutexes, 1);
    else ok = false;
  }
  if (!ok) {
    QLE_TRACE(2, "CheckWkstnEngine: the session buffer's events or mutex cannot be opened");
    closeEvent(&s.submitSem);
    closeEvent(&s.returnSem);
    s.bufferSem = QX_INVALID_HANDLE;
    closeSessionBuffer();
    s.engineMode = 9;
    return CVERR_LOCAL_LOAD;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The function channel

ZLK_STATUS OpenSessMgmtChannel() {
  if (s.engineMode == 1) {
    // One block of 82 + 226 = 308 bytes for request and reply, freed through bqFunction alone. In
    // the other mode the reply is read straight from the session buffer, and only the request
    // needs memory of its own.
    s.bqFunction = static_cast<uint8_t*>(std::calloc(1, kFunctionSize + kReplySize));
    if (!s.bqFunction) return CVERR_MEM_ERR;
    s.reply = s.bqFunction + kFunctionSize;
  } else if (s.engineMode == 0) {
    s.bqFunction = static_cast<uint8_t*>(std::calloc(1, kFunctionSize));
    if (!s.bqFunction) return CVERR_MEM_ERR;
    s.reply = s.sessionBuffer + kSbReply;
  } else {
    LocalEngineLog(QL_EVENTLOG_ERROR, 232, CVERR_INTERNAL, "OpenSessMgmtChannel", s.engineMode.load());
    return CVERR_INTERNAL;
  }
  LocalEngineCount(kLeAllocs, 1);
  return 0;
}

void CloseSessMgmtChannel() {
  if (s.bqFunction) {
    std::free(s.bqFunction);
    s.bqFunction = nullptr;
    s.reply = nullptr;
    LocalEngineCount(kLeAllocs, -1);
  }
  if (s.sessionBuffer) closeSessionBuffer();
  closeMutex(&s.bufferSem);
  closeEvent(&s.submitSem);
  closeEvent(&s.returnSem);
}

uint32_t numThreads() { return s.initData ? live16(s.initData + kIdNumThreads) : 0; }

uint32_t usableThreads() { return s.initData ? LocalUsableSlots(s.initData, s.initSize) : 0; }

ZLK_STATUS EstablishSessionWithEngine() {
  uint8_t reply[kReplySize];
  const ZLK_STATUS status = TransactPipe(1, kReplySize, reply);
  if (status) return status;
  char name[kNameSize + 1];
  nameOf(reply + 2, name);
  uint8_t* view = nullptr;
  bool mapFailed = false;
  if (!openSharedMem(name, false, &s.initHandle, &view, &s.initSize, &mapFailed)) {
    if (mapFailed) LocalEngineLog(QL_EVENTLOG_ERROR, 234, "EstablishSessionWithEngine", 0ul);
    LocalEngineLog(QL_EVENTLOG_ERROR, 225, CVERR_LOCAL_LOAD, "EstablishSessionWithEngine", 2ul);
    return CVERR_LOCAL_LOAD;
  }
  s.initData = view;
  LocalInitHeader header;
  if (ReadLocalInitHeader(s.initData, s.initSize, &header) != 0) {
    if (header.version != 0)
      LocalEngineLog(QL_EVENTLOG_ERROR, 231, CVERR_LOCAL_LOAD, "EstablishSessionWithEngine", header.version);
    freeSharedMem(&s.initHandle, &s.initData);
    return CVERR_LOCAL_LOAD;
  }
  s.slotBufferSize = header.slotBufferSize;
  // The four session bytes go into the request block once and travel with each later function,
  // since TransactPipe leaves the bytes 4 to 7 alone.
  std::memcpy(s.bqFunction + 4, header.session, 4);
  std::memset(s.slots, 0, sizeof s.slots);
  for (Slot& slot : s.slots) {
    slot.mapping = slot.submit = slot.ret = slot.attach = QX_INVALID_HANDLE;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Global critical section and slot locks

// Takes "Global\ZCVNX/GlobalCsSem"; false when it cannot be had.
bool gainExclAccessToGCS(QXNamedMutexHandle* gcs) {
  // Asks for ownership at creation: a mutex newly made is already held and is not waited for,
  // while one that existed is. leaveGCS both releases and closes it, so no handle is kept between
  // two uses.
  const QXRESULT hr = QXNamedMutexCreate(kGcsName, 1, gcs);
  if (QX_FAILED(hr)) return false;
  LocalEngineCount(kLeMutexes, 1);
  if (hr == QX_S_CREATED) return true;
  if (QX_FAILED(QXNamedMutexWait(*gcs, QX_WAIT_INFINITE))) {
    closeMutex(gcs);
    return false;
  }
  return true;
}

void leaveGCS(QXNamedMutexHandle* gcs) {
  QXNamedMutexRelease(*gcs);
  closeMutex(gcs);
}

uint32_t* lockOf(uint32_t slot) { return reinterpret_cast<uint32_t*>(s.slots[slot].view); }

// Word 0 says free or held, 1 is the depth, 2 the owner's thread and 3 its process. Word 0 goes
// last: if the lock became free earlier, a new owner could take it and have its own words wiped
// out.
void clearLock(uint32_t* lock) {
  __atomic_store_n(&lock[2], 0u, __ATOMIC_SEQ_CST);
  __atomic_store_n(&lock[1], 0u, __ATOMIC_SEQ_CST);
  __atomic_store_n(&lock[3], 0u, __ATOMIC_SEQ_CST);
  __atomic_store_n(&lock[0], kLockFree, __ATOMIC_SEQ_CST);
}

uint32_t reservedWord(uint32_t slot) { return getU32(s.initData + kSlotStride * slot + kSlotReserved); }

bool attachToGlobalCriticalSection(uint32_t slot, const char* semaphoreName) {
  QXNamedMutexHandle gcs = QX_INVALID_HANDLE;
  if (!gainExclAccessToGCS(&gcs)) return false;
  QXSemaphoreHandle semaphore = QX_INVALID_HANDLE;
  const QXRESULT hr = QXNamedSemCreate(semaphoreName, 0, &semaphore);
  if (QX_FAILED(hr)) {
    leaveGCS(&gcs);
    return false;
  }
  LocalEngineCount(kLeMutexes, 1);
  uint32_t* lock = lockOf(slot);
  // Whoever creates the semaphore is the first to attach and sets the lock to free. A later one
  // may find the lock in use and clears it only if the reserved word is 0 and the owner process
  // has ended or is this very process: the slot is not counted yet, so no thread of this channel
  // can hold it.
  if (hr == QX_S_CREATED) {
    clearLock(lock);
  } else {
    const uint32_t owner = __atomic_load_n(&lock[3], __ATOMIC_SEQ_CST);
    if (owner && reservedWord(slot) == 0 && (owner == LocalEngineProcessId() || !QXProcessIsAlive(owner)))
      clearLock(lock);
  }
  s.slots[slot].attach = semaphore;
  leaveGCS(&gcs);
  return true;
}

void detachFromGlobalCriticalSection(uint32_t slot) {
  QXNamedMutexHandle gcs = QX_INVALID_HANDLE;
  const bool held = gainExclAccessToGCS(&gcs);
  if (s.slots[slot].attach != QX_INVALID_HANDLE) {
    QXNamedSemClose(s.slots[slot].attach);
    s.slots[slot].attach = QX_INVALID_HANDLE;
    LocalEngineCount(kLeMutexes, -1);
  }
  if (held) leaveGCS(&gcs);
}

// A lock whose owner process has ended is cleared, under the global
// critical section.
void recoverDeadOwner(uint32_t slot) {
  uint32_t* lock = lockOf(slot);
  const uint32_t owner = __atomic_load_n(&lock[3], __ATOMIC_SEQ_CST);
  if (owner == 0 || owner == LocalEngineProcessId() || QXProcessIsAlive(owner)) return;
  QXNamedMutexHandle gcs = QX_INVALID_HANDLE;
  if (!gainExclAccessToGCS(&gcs)) return;
  // Asked again now that the critical section is held. Two processes may find the same dead owner;
  // the first clears the lock and a third may take it, and without this test the second would
  // clear the lock of a living owner.
  if (__atomic_load_n(&lock[3], __ATOMIC_SEQ_CST) == owner && !QXProcessIsAlive(owner)) {
    QLE_TRACE(3, "slot %lu: lock of ended process %lu cleared", static_cast<unsigned long>(slot),
              static_cast<unsigned long>(owner));
    clearLock(lock);
  }
  leaveGCS(&gcs);
}

enum LockResult { kTaken, kAgain, kBusy, kGone };

// The slot's spin lock; with QX_WAIT_INFINITE it waits while the engine
// lives, clearing a lock left by an ended process.
LockResult AcquireGlobalCriticalSection(uint32_t slot, uint32_t milliseconds) {
  uint32_t* lock = lockOf(slot);
  const uint32_t pid = LocalEngineProcessId();
  const uint32_t tid = QXThreadGetID();
  uint32_t start = 0;
  uint32_t lastCheck = 0;
  bool failedOnce = false;
  for (;;) {
    // The exchange takes a free lock and does no harm to a held one, whose word is 0 already. Only
    // the caller that gets kLockFree back owns the lock.
    const uint32_t old = __atomic_exchange_n(&lock[0], 0u, __ATOMIC_ACQUIRE);
    if (old == kLockFree) {
      // The owner words are read by other processes only to find a dead
      // owner, and by this thread: no full barrier for each.
      __atomic_store_n(&lock[3], pid, __ATOMIC_RELAXED);
      __atomic_store_n(&lock[1], 1u, __ATOMIC_RELAXED);
      __atomic_store_n(&lock[2], tid, __ATOMIC_RELEASE);
      return kTaken;
    }
    // This thread holds the lock already: the depth goes up, and one more release is owed for it.
    // The process is compared as well, because the lock is shared and another process may have a
    // thread of the same number.
    if (__atomic_load_n(&lock[2], __ATOMIC_ACQUIRE) == tid && __atomic_load_n(&lock[3], __ATOMIC_RELAXED) == pid) {
      __atomic_add_fetch(&lock[1], 1u, __ATOMIC_RELAXED);
      return kAgain;
    }
    // No waiting, but a lock of an ended process is cleared on the way out, so that a later pass
    // can take the slot.
    if (milliseconds == 0) {
      recoverDeadOwner(slot);
      return kBusy;
    }
    const uint32_t now = QXPerfGetCountMS();
    if (!failedOnce) {
      failedOnce = true;
      start = lastCheck = now;
    }
    if (milliseconds != QX_WAIT_INFINITE && now - start > milliseconds) return kBusy;
    // The questions about the engine and the lock's owner are asked only every 50 ms; between them
    // the loop just yields and tries again.
    if (now - lastCheck >= 50) {
      lastCheck = now;
      if (!engineAlive() || !engineActive()) return kGone;
      recoverDeadOwner(slot);
    }
    QXThreadYield();
  }
}

void ReleaseGlobalCriticalSection(uint32_t slot) {
  uint32_t* lock = lockOf(slot);
  // A release by a thread that does not own the lock is ignored, so a slot has to be given back on
  // the thread that got it.
  if (__atomic_load_n(&lock[2], __ATOMIC_RELAXED) != QXThreadGetID() ||
      __atomic_load_n(&lock[3], __ATOMIC_RELAXED) != LocalEngineProcessId())
    return;
  if (__atomic_sub_fetch(&lock[1], 1u, __ATOMIC_RELAXED) != 0) return;
  __atomic_store_n(&lock[2], 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&lock[3], 0u, __ATOMIC_RELAXED);
  // Everything written under the lock is seen by the next owner.
  __atomic_store_n(&lock[0], kLockFree, __ATOMIC_RELEASE);
}

// ---------------------------------------------------------------------------
// Slots

void closeSlot(uint32_t i) {
  Slot& slot = s.slots[i];
  closeEvent(&slot.submit);
  closeEvent(&slot.ret);
  detachFromGlobalCriticalSection(i);
  const uint8_t* view = slot.view;
  freeSharedMem(&slot.mapping, &view);
  slot.view = nullptr;
}

ZLK_STATUS GetNewThreadHandles() {
  // Opens the slots from the present count up to what the engine offers, at the attach and later
  // when more are needed. The callers hold the control mutex, so two threads never open the same
  // slot. After a failure the slots opened before it stay open and counted, and a later call goes
  // on from there.
  const uint32_t target = usableThreads();
  for (uint32_t i = s.ipcThreadCnt.load(); i < target; ++i) {
    LocalSlotFields fields;
    if (!ReadLocalSlot(s.initData, s.initSize, i, &fields)) {
      LocalEngineLog(QL_EVENTLOG_ERROR, 231, CVERR_LOCAL_LOAD, "GetNewThreadHandles", fields.dsVersion);
      return CVERR_LOCAL_LOAD;
    }
    const char* buffer = fields.buffer;
    const char* submit = fields.submit;
    const char* ret = fields.ret;
    const char* attach = fields.attach;
    Slot& slot = s.slots[i];
    if (!openEvent(submit, &slot.submit) || !openEvent(ret, &slot.ret)) {
      closeEvent(&slot.submit);
      closeEvent(&slot.ret);
      return CVERR_SEMAPHORE;
    }
    uint64_t size = 0;
    // The 16 bytes of the lock record and the whole request block must fit, since the descriptor
    // later promises its user slotBufferSize bytes.
    if (!openSharedMem(buffer, true, &slot.mapping, &slot.view, &size) ||
        size < uint64_t{kSlotHeader} + s.slotBufferSize) {
      closeEvent(&slot.submit);
      closeEvent(&slot.ret);
      const uint8_t* view = slot.view;
      freeSharedMem(&slot.mapping, &view);
      slot.view = nullptr;
      return CVERR_MEM_ERR;
    }
    if (!attachToGlobalCriticalSection(i, attach)) {
      closeEvent(&slot.submit);
      closeEvent(&slot.ret);
      const uint8_t* view = slot.view;
      freeSharedMem(&slot.mapping, &view);
      slot.view = nullptr;
      return CVERR_SEMAPHORE;
    }
    slot.processor = fields.processor;
    // The searching threads read the count without a lock: the slot is
    // complete before it is counted.
    s.ipcThreadCnt.store(i + 1, std::memory_order_release);
  }
  return 0;
}

void ReleaseIPCThreads(uint32_t count) {
  for (uint32_t i = 0; i < count && s.ipcThreadCnt.load() != 0; ++i) {
    closeSlot(i);
    s.ipcThreadCnt.fetch_sub(1);
  }
  s.ipcThreadCnt.store(0);
  // From here on engineState answers 0, and engineAlive asks the session buffer if there is one. A
  // function 3 sent afterwards therefore has its limit once and is not extended by state 2.
  freeSharedMem(&s.initHandle, &s.initData);
}

// ---------------------------------------------------------------------------
// Control mutex

bool WaitOnIPCControlSem() {
  const QXRESULT hr = QXNamedMutexWait(s.controlMutex, QX_WAIT_INFINITE);
  return hr == QX_S_OK || hr == QX_S_MUTEX_ABANDONED;
}

void ReleaseIPCControlSem() { QXNamedMutexRelease(s.controlMutex); }

void CloseIPCControlSem() { closeMutex(&s.controlMutex); }

// Detach; the status of function 3 (not sent to an engine that is gone).
ZLK_STATUS ReleaseLocalEngine(bool /*closing*/) {
  if (s.initData) ReleaseIPCThreads(s.ipcThreadCnt.load());
  ZLK_STATUS status = kEngineGone;
  if (!s.gone.load()) {
    // The request goes out even without the control mutex, after a log entry; the detach is not
    // given up for it. InitLocalEngine comes here before its second attempt with the mutex already
    // held by its own thread.
    const bool held = s.controlMutex != QX_INVALID_HANDLE && WaitOnIPCControlSem();
    if (!held) LocalEngineLog(QL_EVENTLOG_ERROR, 233, "ReleaseLocalEngine", 0ul);
    status = TransactPipe(3, 2, nullptr);
    if (held) ReleaseIPCControlSem();
  }
  // In mode 0 a start of the engine service is given back; if there was none, EngxReleaseEngine
  // does nothing. Mode 9 is set only after function 3, since TransactPipe sends nothing in it.
  const bool workstation = s.engineMode == 0;
  CloseSessMgmtChannel();
  if (workstation) EngxReleaseEngine();
  s.engineMode = 9;
  return status;
}

// Takes down a channel whose engine is gone; the local-engine mutex is
// held and no thread is inside.
void releaseGoneChannel() {
  QLE_TRACE(40, "ReleaseLocalEngine: releasing the channel of an engine that is gone");
  ReleaseLocalEngine(false);
  CloseIPCControlSem();
  s.waitForSlots.store(false);
  s.gone.store(false);
  s.ipcStatus.store(10);
}

// The last thread to leave a dead channel takes it down.
void leaveChannel() {
  // fetch_sub gives the count before it, so 1 means that this thread was the last. The state is
  // asked again under the mutex, as another thread may have entered or taken the channel down
  // meanwhile.
  if (s.users.fetch_sub(1) != 1 || !s.gone.load()) return;
  QXMutexAcquire(LocalEngineMutex());
  if (s.ipcStatus.load() == 30 && s.gone.load() && s.users.load() == 0) {
    // Status 40 first, then the count once more. enterChannel goes the other way round, count
    // first and then status, so of two threads meeting here at least one sees the other: either
    // the newcomer finds 40 and leaves, or its count is seen here and the take-down is put off.
    // The newcomer's own leaveChannel can then finish it.
    s.ipcStatus.store(40);
    if (s.users.load() == 0) releaseGoneChannel();
    else s.ipcStatus.store(30);
  }
  QXMutexRelease(LocalEngineMutex());
}

bool enterChannel() {
  // Counted before the status is read, as leaveChannel relies on. A refused entry is taken back
  // through leaveChannel, which may make this thread the one that takes the channel down. After
  // true the caller owes one leaveChannel.
  s.users.fetch_add(1);
  if (s.ipcStatus.load() != 30) {
    leaveChannel();
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attach

ZLK_STATUS InitLocalEngine() {
  QLE_TRACE(40, "InitLocalEngine-in.");
  const bool serverInstalled = xGetPlatform() == 2 && IsServerEngineInstalled();
  QXMutexAcquire(LocalEngineMutex());
  const uint16_t state = s.ipcStatus.load();
  if (state == 30) {
    if (!s.gone.load()) {
      QXMutexRelease(LocalEngineMutex());
      return 0;
    }
    s.ipcStatus.store(40);
    if (s.users.load() != 0) {
      // Threads still hold slots of the dead engine: they go first.
      s.ipcStatus.store(30);
      QXMutexRelease(LocalEngineMutex());
      return kEngineGone;
    }
    releaseGoneChannel();
  } else if (state == 99) {
    // 99 stays until the process ends: no later attach tries the control mutex again.
    QXMutexRelease(LocalEngineMutex());
    return ZERR_INACTIVE;
  } else if (state != 10) {
    QXMutexRelease(LocalEngineMutex());
    return CVERR_INTERNAL;
  }
  ZLK_STATUS status = LocalEngineHostReady();
  if (status) {
    QXMutexRelease(LocalEngineMutex());
    return status;
  }

  if (s.controlMutex == QX_INVALID_HANDLE) {
    const QXRESULT hr = QXNamedMutexCreate(kControlMutexName, 0, &s.controlMutex);
    if (QX_FAILED(hr)) {
      s.controlMutex = QX_INVALID_HANDLE;
      s.ipcStatus.store(99);
      LocalEngineLog(QL_EVENTLOG_ERROR, 214, CVERR_SEMAPHORE, "InitLocalEngine", kControlMutexName, 0ul);
      QXMutexRelease(LocalEngineMutex());
      return CVERR_SEMAPHORE;
    }
    LocalEngineCount(kLeMutexes, 1);
  }
  if (!WaitOnIPCControlSem()) {
    LocalEngineLog(QL_EVENTLOG_ERROR, 233, "InitLocalEngine", 0ul);
    CloseIPCControlSem();
    QXMutexRelease(LocalEngineMutex());
    return CVERR_SEMAPHORE;
  }

  s.engineMode = 9;
  // A second attempt is made only when the first ended with kEngineGone or kEngineBusy and the
  // channel was not marked gone. It releases what the first one opened, pauses and searches for
  // the engine anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = serverInstalled ? CheckSrvEngine() : CheckWkstnEngine();
    if (status) break;
    if (serverInstalled) s.engineMode = 1;
    status = OpenSessMgmtChannel();
    if (status) break;
    status = EstablishSessionWithEngine();
    if (status == 0) {
      status = GetNewThreadHandles();
      if (status == 0) {
        s.gone.store(false);
        s.waitForSlots.store(false);
        s.ipcStatus.store(30);
        break;
      }
      ReleaseIPCThreads(s.ipcThreadCnt.load());
    }
    if ((status == kEngineGone || status == kEngineBusy) && attempt == 0 && !s.gone.load()) {
      ReleaseLocalEngine(false);
      QXSleep(s_retryWaitMs.load());
      continue;
    }
    break;
  }
  if (status) {
    // Tells the engine that the session is over, but not when it was busy or is gone. If the
    // attach failed before a channel was open, TransactPipe returns without sending.
    if (status != kEngineBusy && !s.gone.load()) TransactPipe(3, 2, nullptr);
    if (s.initData) ReleaseIPCThreads(s.ipcThreadCnt.load());
    const bool workstation = s.engineMode == 0;
    CloseSessMgmtChannel();
    if (workstation) EngxReleaseEngine();
    s.engineMode = 9;
    s.gone.store(false);
  }
  ReleaseIPCControlSem();
  if (status) CloseIPCControlSem();
  QXMutexRelease(LocalEngineMutex());
  QLE_TRACE(40, "InitLocalEngine-out: %u (mode %lu, %lu slots)", status, static_cast<unsigned long>(s.engineMode.load()),
            static_cast<unsigned long>(s.ipcThreadCnt.load()));
  return status;
}

// ---------------------------------------------------------------------------
// Slots for requests

ZLK_STATUS GetSharedMemSrbBuffer(T_SRBBUF* descriptor) {
  QLE_TRACE(99, "GetSharedMemSrbBuffer-in.");
  // A channel taken down since the attach: its engine went.
  if (!enterChannel()) return kEngineGone;
  const uint32_t tid = QXThreadGetID();
  for (;;) {
    if (s.gone.load()) break;
    const uint32_t count = s.ipcThreadCnt.load(std::memory_order_acquire);
    // 0 tries each lock once, so a pass over the slots is quick. Once function 4 has failed,
    // asking for more slots is no help, and the thread stands at a lock until it comes free or the
    // engine goes.
    const uint32_t wait = s.waitForSlots.load() ? QX_WAIT_INFINITE : 0;
    // The thread id chooses the first slot, so that threads tend to begin at different ones, and
    // the search then goes downwards round the ring: with 4 slots and thread 7000, 2333 % 4 = 1
    // gives the order 1, 0, 3, 2.
    const uint32_t start = count ? (tid / 3) % count : 0;
    bool onlyOwn = count > 0;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = (start + count - k) % count;
      const LockResult got = AcquireGlobalCriticalSection(i, wait);
      if (got == kGone) {
        markGone("GetSharedMemSrbBuffer");
        break;
      }
      if (got == kAgain) {
        // This thread holds the slot already: a second descriptor on one
        // buffer would let one request overwrite the other.
        ReleaseGlobalCriticalSection(i);
        continue;
      }
      onlyOwn = false;
      if (got != kTaken) continue;
      if (reservedWord(i) != 0) {
        ReleaseGlobalCriticalSection(i);
        continue;
      }
      // The descriptor covers the request block only, not the lock record before it. The lock and
      // this thread's place in the users count are kept until ReleaseSharedMemSrbBuffer, so each
      // success needs that call.
      descriptor->buffer = s.slots[i].view + kSlotHeader;
      descriptor->size = s.slotBufferSize;
      descriptor->slotId = i;
      descriptor->next = nullptr;
      QLE_TRACE(99, "GetSharedMemSrbBuffer-out: slot %lu", static_cast<unsigned long>(i));
      return 0;
    }
    if (s.gone.load()) break;

    // Every slot taken: more from the engine.
    if (WaitOnIPCControlSem()) {
      // The engine is asked for more slots only when it offers none that are not open here yet.
      // The result of opening them is not looked at: the next pass simply uses the count as it
      // then is.
      const uint32_t opened = s.ipcThreadCnt.load();
      if (usableThreads() > opened) {
        GetNewThreadHandles();
      } else {
        const ZLK_STATUS status = TransactPipe(4, 2, nullptr);
        if (status == 0) {
          if (usableThreads() > opened) GetNewThreadHandles();
        } else {
          QLE_TRACE(3, "GetSharedMemSrbBuffer: function 4 failed (%u); waiting for a slot", status);
          s.waitForSlots.store(true);
        }
      }
      ReleaseIPCControlSem();
    }
    if (onlyOwn && s.ipcThreadCnt.load() == count) {
      // Every slot is this thread's own and no more can be had: waiting
      // would wait for itself.
      QLE_TRACE(2, "GetSharedMemSrbBuffer: the calling thread holds all %lu slots", static_cast<unsigned long>(count));
      leaveChannel();
      return CVERR_MEM_ERR;
    }
    if (!engineActive() || !engineAlive()) {
      markGone("GetSharedMemSrbBuffer");
      break;
    }
    QXThreadYield();
  }
  leaveChannel();
  return kEngineGone;
}

void ReleaseSharedMemSrbBuffer(T_SRBBUF* descriptor) {
  if (!descriptor) return;
  const uint32_t slot = descriptor->slotId;
  QLE_TRACE(99, "ReleaseSharedMemSrbBuffer: slot %ld", static_cast<long>(static_cast<int32_t>(slot)));
  // Slot numbers outside the channel are ignored without touching the users count; otherwise
  // leaveChannel would take away a thread that never entered.
  if (slot >= kMaxSlots || slot >= s.ipcThreadCnt.load() || !s.slots[slot].view) return;
  ReleaseGlobalCriticalSection(slot);
  leaveChannel();
}

ZLK_STATUS SendReceiveIPCLocal(T_SRBBUF* descriptor) {
  if (s.ipcStatus.load() != 30) {
    LocalEngineLog(QL_EVENTLOG_ERROR, 230, CVERR_INTERNAL, "SendReceiveIPCLocal", s.ipcStatus.load());
    return CVERR_INTERNAL;
  }
  LocalEngineCount(kLeRequests, 1);
  const uint32_t slotId = descriptor ? descriptor->slotId : 0xFFFFFFFFu;
  if (slotId >= s.ipcThreadCnt.load() || !s.slots[slotId].view) {
    // Not a slot of this channel: nothing to send it through.
    QLE_TRACE(2, "SendReceiveIPCLocal: BAD srbID (=%#lx)", static_cast<unsigned long>(slotId));
    return CVERR_INTERNAL;
  }
  if (s.gone.load()) return kEngineGone;
  Slot& slot = s.slots[slotId];
  SrbTraceMask sent;
  // The dump overwrites the masked bytes in the shared buffer itself and restores them, so it must
  // be over before the submit event lets the engine read the block.
  TraceSrb("SRB-Send-Local", descriptor->buffer, descriptor->size, &sent);
  // Clears a return left from an earlier request on this slot, which would otherwise end the wait
  // below at once with an old reply. It has to come before the submit, or the signal of the new
  // reply could be wiped out.
  QXNamedEventReset(slot.ret);
  QXNamedEventSet(slot.submit);
  uint64_t previous = 0;
  bool bound = false;
  // The engine names a processor for each slot; 3 gives the mask 8. Numbers outside 0 to 63 do not
  // fit the mask and bind nothing. The thread's former affinity is restored right after the wait,
  // before the first return.
  if (slot.processor >= 0 && slot.processor < 64) {
    const uint64_t mask = uint64_t{1} << slot.processor;
    bound = QX_SUCCEEDED(QXGetSetCpuAffinity(&previous, &mask));
  }
  // A reply may take as long as the engine needs (a waiting lock, say),
  // but not longer than the engine lives.
  const QXRESULT hr =
      waitSliced([&slot](uint32_t ms) { return QXNamedEventWait(slot.ret, ms); }, QX_WAIT_INFINITE);
  if (bound) QXSetCpuAffinity(&previous);
  // Every other end of the wait, an error included, marks the channel gone. The slot is still
  // held: the caller has to release it, and the last release takes the channel down.
  if (hr != QX_S_OK) {
    markGone("SendReceiveIPCLocal");
    return kEngineGone;
  }
  if (!engineActive()) {
    QLE_TRACE(2, "SendReceiveIPCLocal: InitData->engineState(%d) != ZELKARD_ACTIVE", engineState());
    markGone("SendReceiveIPCLocal");
    return kEngineGone;
  }
  TraceSrbReply("SRB-Receive-Local", descriptor->buffer, descriptor->size, sent);
  QLE_TRACE(99, "SendReceiveIPCLocal-out: slot %lu", static_cast<unsigned long>(slotId));
  return 0;
}

ZLK_STATUS GetLocalclientSecToken(uint32_t* token) {
  *token = 0;
  if (LocalEngineEnabled()) {
    const ZLK_STATUS attached = InitLocalEngine();
    if (attached) return attached;
  }
  // Without a running channel both the status and the token are 0. The same holds in session
  // buffer mode, as function 11 is sent only in pipe mode.
  if (!enterChannel()) return 0;
  ZLK_STATUS status = 0;
  if (s.engineMode.load() == 1 && !s.gone.load()) {
    if (WaitOnIPCControlSem()) {
      uint8_t reply[kReplySize];
      status = TransactPipe(11, kReplySize, reply);
      if (status == 0) *token = getU32(reply + 2);
      ReleaseIPCControlSem();
    } else {
      status = CVERR_SEMAPHORE;
    }
  }
  leaveChannel();
  return status;
}

void ShutdownLocalIPC(bool unload) {
  QLE_TRACE(40, "ShutdownLocalIPC-in: IPCstatus=%u", s.ipcStatus.load());
  QXMutexAcquire(LocalEngineMutex());
  if (s.ipcStatus.load() == 30) {
    s.ipcStatus.store(40);
    if (s.users.load() == 0) {
      ReleaseLocalEngine(true);
      s.ipcStatus.store(10);
      CloseIPCControlSem();
      s.gone.store(false);
      s.waitForSlots.store(false);
      s.engineMode = 9;
    } else {
      // Requests still run: the last of them takes the channel down.
      s.gone.store(true);
      s.ipcStatus.store(30);
    }
  }
  QXMutexRelease(LocalEngineMutex());
  if (unload) EngxApiShutdown();
}

bool LocalIPCRunning() { return s.ipcStatus.load() == 30; }

void SetLocalEngineWaitsForTest(const LocalEngineWaits& waits) {
  s_replyWaitMs.store(waits.replyMs);
  s_retryWaitMs.store(waits.retryMs);
  s_pipeGapMs.store(waits.pipeGapMs);
}

LocalEngineView LocalEngineState() {
  LocalEngineView v{};
  v.ipcStatus = s.ipcStatus.load();
  v.engineMode = s.engineMode.load();
  v.slots = s.ipcThreadCnt.load();
  v.numThreads = numThreads();
  v.engineGone = s.gone.load();
  v.users = s.users.load();
  return v;
}

// ---------------------------------------------------------------------------
// The engine's bytes

ZLK_STATUS ReadFunctionReply(const uint8_t* reply, uint32_t length, uint32_t expected, uint8_t* copy) {
  // A reply too short for the status word means no answer, unless the caller expected just that
  // length. The functions sent here expect 2 or 226 bytes, so fewer than 2 give kEngineGone.
  if (length < 2 && length != expected) return kEngineGone;
  if (copy) {
    // The length may come from the session buffer, so it is cut to 226 before the copy. 50 bytes
    // sent give 50 copied and 176 zeros, and a field read past them is 0 instead of a leftover.
    const uint32_t n = length < kReplySize ? length : kReplySize;
    std::memset(copy, 0, kReplySize);
    std::memcpy(copy, reply, n);
  }
  return getU16(reply);
}

void ReadLocalName(const uint8_t* field, char (&out)[kLocalNameSize + 1]) {
  std::memcpy(out, field, kLocalNameSize);
  out[kLocalNameSize] = 0;
  // The field's own last byte is given up as well, so a name that fills the whole field loses its
  // last character.
  out[kLocalNameSize - 1] = 0;
}

ZLK_STATUS ReadLocalInitHeader(const uint8_t* block, uint64_t size, LocalInitHeader* header) {
  *header = LocalInitHeader{};
  if (size < kIdHeader) {
    header->version = 0xFFFF;
    return CVERR_LOCAL_LOAD;
  }
  header->version = getU16(block);
  if (header->version != 0) return CVERR_LOCAL_LOAD;
  const uint32_t maxData = getU32(block + kIdMaxData);
  // Kept below 2^31 so that adding the 355 bytes cannot overflow: 32768 gives a slot buffer of
  // 33123 bytes.
  if (maxData > 0x7FFFFFFFu) return CVERR_LOCAL_LOAD;
  header->slotBufferSize = maxData + kSlotExtra;
  std::memcpy(header->session, block + kIdSession, 4);
  return 0;
}

uint32_t LocalUsableSlots(const uint8_t* block, uint64_t size) {
  if (size < kSlotEnd) return 0;
  // The slots that fit the block: 1000 bytes give (1000 - 248) / 228 + 1 = 4, the last ending at
  // 932. If the engine offers 10, the answer is still 4, so no slot is read past the mapping. The
  // length of the slots array, 1024, caps the result as well.
  const uint64_t fit = (size - kSlotEnd) / kSlotStride + 1;
  const uint32_t offered = live16(block + kIdNumThreads);
  uint64_t n = offered < fit ? offered : fit;
  return n > kMaxSlots ? kMaxSlots : static_cast<uint32_t>(n);
}

bool ReadLocalSlot(const uint8_t* block, uint64_t size, uint32_t index, LocalSlotFields* fields) {
  *fields = LocalSlotFields{};
  if (size < kSlotEnd || index > (size - kSlotEnd) / kSlotStride) return false;
  const uint8_t* at = block + uint64_t{kSlotStride} * index;
  fields->dsVersion = getU16(at + kSlotDsVers);
  if (fields->dsVersion != 0) return false;
  ReadLocalName(at + kSlotBufferName, fields->buffer);
  ReadLocalName(at + kSlotSubmitName, fields->submit);
  ReadLocalName(at + kSlotReturnName, fields->ret);
  ReadLocalName(at + kSlotAttachName, fields->attach);
  std::memcpy(&fields->processor, at + kSlotProcessor, 2);
  return true;
}

// ---------------------------------------------------------------------------
// Trace dumps

uint32_t SrbMaskRanges(const uint8_t* block, uint32_t size, SrbMaskRange* ranges) {
  // 60 is the end of the last field read below, the u32 at 56, so the fixed offsets need no test
  // of their own.
  if (!block || size < 60) return 0;
  uint32_t operation, dataAt, dataLength, keyAt, keyLength;
  // The two kinds keep the same five values at different places and widths. The offsets and
  // lengths come from the block itself and may point anywhere, hence the checks in each helper.
  // The caller's array needs kSrbMaskRangesMax places.
  const uint16_t kind = getU16(block + 2);
  if (kind == 78) {
    operation = getU32(block + 36);
    dataAt = getU32(block + 40);
    dataLength = getU32(block + 44);
    keyAt = getU32(block + 52);
    keyLength = getU32(block + 56);
  } else if (kind == 75) {
    operation = getU16(block + 46);
    dataAt = getU32(block + 32);
    dataLength = getU16(block + 36);
    keyAt = getU32(block + 48);
    keyLength = block[52];
  } else {
    return 0;
  }
  uint32_t n = 0;
  auto add = [&](uint32_t at, uint32_t length, uint32_t cap) {
    // An offset of 0 means that there is no such part. Since at is below size, size - at cannot
    // wrap: 50 bytes at 480 of a 500-byte block become 20. Ranges beyond the array are dropped.
    if (at == 0 || length == 0 || at >= size || n >= kSrbMaskRangesMax) return;
    if (length > size - at) length = size - at;
    if (length > cap) length = cap;
    ranges[n++] = SrbMaskRange{at, length};
  };
  // What follows the path's terminator in the key part.
  auto authentication = [&]() {
    if (keyAt == 0 || keyLength == 0 || keyAt >= size) return;
    const uint32_t end = keyLength > size - keyAt ? size : keyAt + keyLength;
    const void* zero = std::memchr(block + keyAt, 0, end - keyAt);
    if (!zero) return;
    const uint32_t after = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - block) + 1;
    if (after < end) add(after, end - after, 0xFFFFFFFFu);
  };
  // A password in a connection string ("pwd=", and "epwd=", which only the
  // product's own key stands between and the password): its value up to the
  // next "&", zero or the part's end, wherever the string stands.
  auto passwords = [&](uint32_t at, uint32_t length) {
    if (at == 0 || length == 0 || at >= size) return;
    const uint32_t end = length > size - at ? size : at + length;
    // Example: "pwd=abc&x" at 100 gives stop = 107 and so the range at 104 with length 3. The
    // search goes on behind stop, and an empty value adds no range.
    for (uint32_t i = at; i + 4 <= end && n < kSrbMaskRangesMax; ++i) {
      if (std::tolower(block[i]) != 'p' || std::tolower(block[i + 1]) != 'w' || std::tolower(block[i + 2]) != 'd' ||
          block[i + 3] != '=')
        continue;
      uint32_t stop = i + 4;
      while (stop < end && block[stop] != '&' && block[stop] != 0) ++stop;
      // With no room left for another range, the rest of the part goes.
      if (n == kSrbMaskRangesMax - 1) stop = end;
      if (stop > i + 4) add(i + 4, stop - (i + 4), 0xFFFFFFFFu);
      i = stop;
    }
  };
  // Only the last two digits choose the case, so 142 and 42 are treated alike. The ranges may
  // overlap those of the password search, which runs after the switch for each operation;
  // dumpMasked allows for that.
  switch (operation % 100) {
    case 0:
      add(dataAt, dataLength, 261);
      authentication();
      break;
    case 14:
      authentication();
      break;
    case 29:
    case 30:
      add(dataAt, dataLength, 261);
      add(keyAt, keyLength, 261);
      break;
    case 42:
    case 78:
      add(keyAt, keyLength, 0xFFFFFFFFu);
      break;
    default:
      break;
  }
  passwords(keyAt, keyLength);
  passwords(dataAt, dataLength);
  return n;
}

namespace {

#if QX_TRACE_CALLS
void dumpMasked(const char* label, uint8_t* block, uint32_t size, const SrbMaskRange* ranges, uint32_t n) {
  // The block's own length: the word at 0 with byte 14 as the bits from 16 up, so 0x0200 and 1
  // give 0x10200 or 66048. If that is 0 or larger than the buffer, the whole buffer is dumped.
  uint32_t length = size >= 15 ? getU16(block) | (uint32_t{block[14]} << 16) : size;
  if (length == 0 || length > size) length = size;
  // Everything is saved before anything is masked and put back in reverse
  // order, so ranges that overlap come back whole.
  std::vector<std::vector<uint8_t>> saved(n);
  for (uint32_t i = 0; i < n; ++i)
    saved[i].assign(block + ranges[i].offset, block + ranges[i].offset + ranges[i].length);
  // The bytes are changed in the caller's buffer itself, so nobody else may read or write the
  // block until they are put back below.
  for (uint32_t i = 0; i < n; ++i) std::memset(block + ranges[i].offset, '.', ranges[i].length);
  QLE_DUMP(20, label, block, length);
  for (uint32_t i = n; i-- > 0;) std::memcpy(block + ranges[i].offset, saved[i].data(), ranges[i].length);
}
#endif

}  // namespace

void TraceSrb(const char* label, uint8_t* block, uint32_t size, SrbTraceMask* mask) {
#if QX_TRACE_CALLS
  if (!block || !DebugTraceOn(20)) return;
  SrbMaskRange ranges[kSrbMaskRangesMax];
  const uint32_t n = SrbMaskRanges(block, size, ranges);
  // Kept for TraceSrbReply: the engine may have changed the fields by then, so that they no longer
  // lead to the bytes masked here.
  if (mask) {
    std::copy(ranges, ranges + n, mask->ranges);
    mask->count = n;
    mask->taken = true;
  }
  dumpMasked(label, block, size, ranges, n);
#else
  (void)label;
  (void)block;
  (void)size;
  (void)mask;
#endif
}

void TraceSrbReply(const char* label, uint8_t* block, uint32_t size, const SrbTraceMask& request) {
#if QX_TRACE_CALLS
  // Without the request's ranges the reply cannot be shown safely.
  if (!block || !request.taken || !DebugTraceOn(20)) return;
  SrbMaskRange ranges[2 * kSrbMaskRangesMax];
  uint32_t n = SrbMaskRanges(block, size, ranges);
  for (uint32_t i = 0; i < request.count; ++i)
    if (request.ranges[i].offset < size)
      ranges[n++] = SrbMaskRange{request.ranges[i].offset, std::min(request.ranges[i].length, size - request.ranges[i].offset)};
  dumpMasked(label, block, size, ranges, n);
#else
  (void)label;
  (void)block;
  (void)size;
  (void)request;
#endif
}

}  // namespace qlr
