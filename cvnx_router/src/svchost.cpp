// Engines in this process: an engine library the application loaded
// (cifStart), or one run by a service host through ZlmCtrl; and the
// administration entries.
#include <qlrouter/svchost.h>

#include <qlclient/utf8text.h>
#include <qlrouter/srb.h>

#include <qxcore/qxmodule.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxthread.h>
#include <qxcore/qxutf8.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "svchost.h"

namespace qlr {

namespace {

// Set by a successful cifStart and by ZlmCtrl for every command, known or not. Neither cifStop nor
// the service cleanup clears it, so InProcessEngineBound also tests s_entry.
std::atomic<uint16_t> s_inProcess{0};
std::atomic<QlEngineEntry> s_entry{nullptr};
// Counts the bindings taken by cifStart and GetHostEngineEntry. unbindOnce gives one back, and the
// last one to go clears s_entry.
std::atomic<int32_t> s_binding{0};
// Outlives cifStop; it is closed only once a later cifStart has a new handle to put in its place.
QXHandle s_library = QX_INVALID_HANDLE;

// The service host, registered from command 2 until command 9.
uint32_t s_hostContext = 0;
QlHostCallback s_hostCallback = nullptr;
uint32_t s_engineHandle = 0;
// Kept even while no host is registered, since command 7 of ZlmCtrl reports it again.
uint32_t s_lastState = 0;
// Runs on through successive reports of state 1 or 4; a report of another state sets it back to 0.
uint32_t s_sequence = 0;

using qlsrb::getU32;
using qlsrb::putU16;
using qlsrb::putU32;
// Goes through memcpy because the records are plain bytes with no promised alignment. The value is
// a native pointer, so it means something only within this process.
void* getPointer(const uint8_t* at) {
  void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}
void putPointer(uint8_t* at, const void* p) { std::memcpy(at, &p, sizeof p); }

// Does not test s_hostCallback, so each caller must do so first. The descriptors live on this
// stack frame and end with the call.
uint32_t callHost(uint32_t command, void* in, uint32_t inSize, void* out, uint32_t outSize) {
  QlHostDescriptor din{inSize, in};
  QlHostDescriptor dout{outSize, out};
  return s_hostCallback(s_hostContext, command, &din, &dout);
}

// Takes one off the count without going below zero. A failed exchange reloads count, and after a
// successful one it still holds the old value: 2 to 1 keeps the entry, 1 to 0 clears it, and at 0
// nothing happens.
void unbindOnce() {
  int32_t count = s_binding.load();
  while (count > 0 && !s_binding.compare_exchange_weak(count, count - 1)) {
  }
  if (count == 1) s_entry.store(nullptr);
}

// The engine record of the polls and the forwarded commands.
void engineRecord(uint8_t* r, uint32_t last) {
  std::memset(r, 0, QL_HOST_ENGINE_RECORD_SIZE);
  putU32(r, QL_HOST_ENGINE_RECORD_SIZE);
  putU32(r + 4, s_engineHandle);
  putU32(r + 8, 1);
  putU32(r + 12, last);
}

void nameRecord(uint8_t* r, uint32_t word) {
  std::memset(r, 0, QL_HOST_NAME_RECORD_SIZE);
  putU32(r, QL_HOST_NAME_RECORD_SIZE);
  putU32(r + 4, word);
  // The length includes the terminator: six letters and a zero byte make 7, which is also what the
  // copy below moves.
  putU16(r + 8, 7);
  std::memcpy(r + 10, "cvnxID", 7);
}

// Asks the host to start the engine, then polls about every 100 ms until the state is 2 or 65535.
// There is no time limit, so the calling thread stays here for as long as the host keeps answering
// state 1, 11 or 14.
uint32_t StartEngineInHost() {
  if (!s_hostCallback) return 0xFFFFFFFFu;
  char program[260] = {};
  GetProgramName(program, sizeof program);
  uint8_t start[QL_HOST_START_REQUEST_SIZE] = {};
  putU32(start, QL_HOST_START_REQUEST_SIZE);
  // The name's field runs from offset 4 to 263, just short of the text at 264; snprintf cuts a
  // longer name and still terminates it.
  std::snprintf(reinterpret_cast<char*>(start + 4), 260, "%s", EngineLibraryForProgram(program));
  std::memcpy(start + 264, "CVNX ENGINE", 12);
  putU32(start + 524, 1);
  putU32(start + 528, 7);
  std::memcpy(start + 540, "NTSV", 4);
  putU32(start + 544, 6);
  uint32_t handle = 0;
  uint32_t result = callHost(QL_HOST_START_ENGINE, start, sizeof start, &handle, sizeof handle);
  if (result == 0 && handle != 0) {
    s_engineHandle = handle;
    for (bool first = true;; first = false) {
      uint8_t record[QL_HOST_ENGINE_RECORD_SIZE];
      engineRecord(record, 0xFFFFFFFFu);
      uint8_t status[QL_HOST_ENGINE_STATUS_SIZE] = {};
      const uint32_t polled = callHost(QL_HOST_POLL_ENGINE, record, sizeof record, status, sizeof status);
      uint32_t state = 1;
      // These two results count as still starting: state keeps its 1, so the loop sleeps and polls
      // again.
      if (polled == 11 || polled == 14) {
        ReportHostStatus(1, 0, nullptr, 1);
      } else if (polled != 0) {
        // Only a failure of the very first poll passes the host's own code on; a later one becomes
        // 0xFFFFFFFF.
        result = first ? polled : 0xFFFFFFFFu;
        break;
      } else {
        state = getU32(status + 8);
        // Forces an end to the text at offset 26, so that reading it as a string cannot run past
        // the record.
        status[QL_HOST_ENGINE_STATUS_SIZE - 1] = 0;
        const char* text = status[24] || status[25] ? reinterpret_cast<const char*>(status + 26) : nullptr;
        ReportHostStatus(1, getU32(status + 20), text, 1);
      }
      if (state == 2 || state == 65535) break;
      if (state != 1) {
        result = 0xFFFFFFFFu;
        break;
      }
      QXSleep(100);
    }
  }
  if (result != 0) ReportHostStatus(4, result, nullptr, 2);
  return result;
}

uint32_t GetHostEngineEntry() {
  if (!s_hostCallback) return 0xFFFFFFFFu;
  uint8_t name[QL_HOST_NAME_RECORD_SIZE];
  nameRecord(name, s_engineHandle);
  uint8_t reply[QL_HOST_ENTRY_REPLY_SIZE] = {};
  const uint32_t result = callHost(QL_HOST_GET_ENGINE_ENTRY, name, sizeof name, reply, sizeof reply);
  if (result != 0) return result;
  QlEngineEntry none = nullptr;
  // Exchanges only against null, so an entry already bound by cifStart stays. The binding is
  // counted either way, and the entry then lasts until both sides have let go.
  s_entry.compare_exchange_strong(none, reinterpret_cast<QlEngineEntry>(getPointer(reply + 8)));
  s_binding.fetch_add(1);
  return 0;
}

// Gives the host the address of cvnxID under that name; ZlmCtrlCleanupService withdraws it again.
// With no host there is nothing to register and the result is 0.
uint32_t RegisterCvnxIdWithHost() {
  if (!s_hostCallback) return 0;
  uint8_t entry[QL_HOST_ENTRY_RECORD_SIZE] = {};
  putU32(entry, QL_HOST_ENTRY_RECORD_SIZE);
  putPointer(entry + 8, reinterpret_cast<const void*>(&::cvnxID));
  putU16(entry + 16, 7);
  std::memcpy(entry + 18, "cvnxID", 7);
  return callHost(QL_HOST_REGISTER_ENTRY, entry, sizeof entry, nullptr, 0);
}

// Runs in a fixed order: check the records, take over the host, bring the router up, start the
// engine, fetch its entry, register cvnxID. The version record is filled only when all of these
// succeed.
uint32_t ZlmCtrlRegister(void* controlBlock, void* outRecord) {
  auto* control = static_cast<uint8_t*>(controlBlock);
  auto* out = static_cast<uint8_t*>(outRecord);
  // The stated sizes are tested before the pointers at offset 8 are read; a record that is too
  // short returns 2 without that read.
  if (!control || getU32(control) < QL_ZLMCTRL_CONTROL_MIN || !getPointer(control + 8) || !out ||
      getU32(out) < QL_ZLMCTRL_OUT_MIN || !getPointer(out + 8))
    return 2;
  auto* host = static_cast<uint8_t*>(getPointer(control + 8));
  s_hostContext = getU32(host);
  s_hostCallback = reinterpret_cast<QlHostCallback>(getPointer(host + 8));
  // The context and callback are already stored at this point, so a refused host has to be wiped
  // out again, or later calls would reach it.
  if (s_hostContext == 0 || !s_hostCallback || std::memcmp(host + 32, "NTSV", 4) != 0) {
    s_hostContext = 0;
    s_hostCallback = nullptr;
    return 2;
  }
  {
    // Held only while the router starts; it is released before StartEngineInHost, which may wait a
    // long time.
    InitLock hold;
    const ZLK_STATUS status = InitRouter(false);
    if (g_status.routerState.load() != kRunning) return status;
  }
  uint32_t result = StartEngineInHost();
  if (result == 0) result = GetHostEngineEntry();
  if (result == 0) result = RegisterCvnxIdWithHost();
  if (result != 0) return result;
  auto* version = static_cast<uint8_t*>(getPointer(out + 8));
  putU32(version, 2);
  putU32(version + 4, 11);
  putU32(version + 8, 30);
  putU32(version + 12, 41);
  std::memcpy(version + 16, "NTSV", 4);
  return 0;
}

uint32_t ZlmCtrlCleanupService(void* controlBlock) {
  QLR_TRACE(20, "ZlmCtrlCleanupService-in.");
  auto* control = static_cast<uint8_t*>(controlBlock);
  const uint8_t* host = control ? static_cast<uint8_t*>(getPointer(control + 8)) : nullptr;
  // A different host is only traced; the cleanup goes on regardless.
  if (!host || getU32(host) != s_hostContext) QLR_TRACE(3, "ZlmCtrlCleanupService: not the registered host");
  unbindOnce();
  if (s_hostCallback) {
    uint8_t name[QL_HOST_NAME_RECORD_SIZE];
    nameRecord(name, s_hostContext);
    [[maybe_unused]] const uint32_t status = callHost(QL_HOST_UNREGISTER_ENTRY, name, sizeof name, nullptr, 0);
    QLR_TRACE(20, "ZlmCtrlUnregCvnxId-out: stat=%lu", static_cast<unsigned long>(status));
  }
  s_lastState = 0;
  s_sequence = 0;
  // Must come before the callback is cleared, because without it ReportHostStatus records the
  // state but sends nothing.
  ReportHostStatus(0, 0, nullptr, 2);
  s_hostContext = 0;
  s_hostCallback = nullptr;
  s_engineHandle = 0;
  return 0;
}

// Active clients and state under the general mutex.
ZLK_STATUS adminState(uint16_t operation, uint8_t* record, uint32_t* size) {
  if (!record || !size) return CVADM_NULL_ARG;
  if (*size < 8) return CVADM_RECORD_SMALL;
  QXMutexAcquire(g_generalMutex);
  uint32_t count = 0;
  ZLK_STATUS status = 0;
  // Operation 1 counts the active clients, the other one only those of the router's process id.
  if (operation == 1) {
    count = ActiveClients();
  } else {
    status = NumClientsInPID(RouterProcessId(), &count);
  }
  const uint16_t state = g_status.routerState.load();
  putU32(record, count);
  // Closed and shut down both read as 0 to the caller; other states pass through unchanged.
  putU32(record + 4, state == kClosed || state == kShutdown ? 0 : state);
  *size = 8;
  QXMutexRelease(g_generalMutex);
  return status;
}

}  // namespace

bool EngineBoundInProcess() { return s_inProcess.load() != 0; }

QlEngineEntry BoundEngineEntry() { return s_entry.load(); }

const char* EngineLibraryForProgram(const char* program) {
  std::string name(program ? program : "");
  // "QLSVCMGR64.EXE" loses its last four characters and matches the first name below. A null or
  // unknown name falls through to the default library.
  if (name.size() > 4 && xUtf8StrICmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  if (xUtf8StrICmp(name.c_str(), "qlsvcmgr64") == 0) return "W64CVNX.DLL";
  if (xUtf8StrICmp(name.c_str(), "qlsvcmgrnt64") == 0) return "W64NTCVNX.DLL";
  return "NTCVNX.DLL";
}

int GetProgramName(char* buffer, uint32_t size) {
  static std::once_flag once;
  static std::string name;
  // The path is looked up once per process. A failure is remembered too: name stays empty and
  // later calls return 0.
  std::call_once(once, [] {
    QXWCHAR wide[4096] = {};
    if (QX_SUCCEEDED(QXProcessGetImagePath(wide, 4096))) {
      const std::string path = qxcore::utf16ToUtf8(wide);
      const size_t slash = path.rfind('/');
      name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
  });
  if (!buffer || size == 0 || name.empty()) return 0;
  std::snprintf(buffer, size, "%s", name.c_str());
  return 1;
}

// Returns 0 whatever the host answers, so a lost report never stops the caller.
uint32_t ReportHostStatus(uint32_t state, uint32_t error, const char* text, uint32_t hint) {
  s_lastState = state;
  // States 1, 1, 2 reported in a row from 0 give the sequence 1, 2, 0.
  s_sequence = state == 1 || state == 4 ? s_sequence + 1 : 0;
  if (!s_hostCallback) return 0;
  // At most 255 bytes, never cutting a character in two.
  size_t n = text ? std::strlen(text) : 0;
  // Steps back while the first byte left out is a continuation byte. If a three-byte character
  // fills bytes 254 to 256, n goes from 255 to 254 and the whole character is dropped.
  if (n > 255) {
    n = 255;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  uint8_t record[QL_HOST_STATUS_RECORD_BASE + 256] = {};
  const uint32_t total = QL_HOST_STATUS_RECORD_BASE + static_cast<uint32_t>(n);
  putU32(record, total);
  putU32(record + 4, 0x10000);
  putU32(record + 8, state);
  putU32(record + 12, error);
  putU32(record + 16, s_sequence);
  putU32(record + 20, hint);
  // Counts the terminator as well: two bytes of text give 3, and no text gives 0.
  putU16(record + 24, static_cast<uint16_t>(n ? n + 1 : 0));
  if (n) std::memcpy(record + 26, text, n);
  callHost(QL_HOST_REPORT_STATUS, record, total, nullptr, 0);
  return 0;
}

}  // namespace qlr

using namespace qlr;

QLROUTER_API QXRESULT cifStart() {
  // Only the call that raises the count from 0 looks for the library; later ones just add a
  // binding for cifStop to give back.
  if (s_binding.fetch_add(1) != 0) return 0;
  // The engine library must already be in the process: it is never loaded
  // from here.
  QXHandle library = QX_INVALID_HANDLE;
  if (QX_FAILED(QXLibFindLoaded(u"W64NTCVNX.DLL", &library))) return E_FAIL;
  void* entry = nullptr;
  if (QX_FAILED(QXLibGetSymbol(library, u"cvnxID", &entry)) || !entry) {
    QXLibClose(library);
    return E_FAIL;
  }
  // The old handle is closed only now, after the new library and its symbol have both been found.
  if (s_library != QX_INVALID_HANDLE) QXLibClose(s_library);
  s_library = library;
  s_entry.store(reinterpret_cast<QlEngineEntry>(entry));
  s_inProcess.store(1);
  return 0;
}

QLROUTER_API QXRESULT cifStop() {
  unbindOnce();
  return 0;
}

QLROUTER_API uint32_t ZlmCtrl(uint32_t command, void* controlBlock, void* outRecord) {
  QLR_TRACE(20, "ZlmCtrl-in: cmd=%lu", static_cast<unsigned long>(command));
  s_inProcess.store(1);
  uint32_t result = 0;
  switch (command) {
    case 2:
      // On a first registration no callback is set yet, so this sends nothing and only records
      // state 1 and starts the sequence.
      ReportHostStatus(1, 0, nullptr, 1);
      result = ZlmCtrlRegister(controlBlock, outRecord);
      if (result != 0) ReportHostStatus(4, result, nullptr, 2);
      else ReportHostStatus(2, 0, nullptr, 2);
      break;
    case 3:
    case 4:
    case 5:
    case 8:
      // Without a registered host these commands do nothing and return 0.
      if (s_hostCallback) {
        auto* control = static_cast<uint8_t*>(controlBlock);
        const uint8_t* host = control ? static_cast<uint8_t*>(getPointer(control + 8)) : nullptr;
        uint8_t record[QL_HOST_ENGINE_RECORD_SIZE];
        engineRecord(record, host ? getU32(host) : 0);
        auto* out = static_cast<uint8_t*>(outRecord);
        // The command number goes to the host unchanged. The first word of the caller's record
        // states its size; a null record is passed with size 0.
        result = callHost(command, record, sizeof record, out, out ? getU32(out) : 0);
      }
      break;
    case 7:
      ReportHostStatus(s_lastState, 0, nullptr, 2);
      result = 14;
      break;
    case 9: result = ZlmCtrlCleanupService(controlBlock); break;
    default: result = 1; break;
  }
  QLR_TRACE(20, "ZlmCtrl-out: stat=%hu", static_cast<uint16_t>(result));
  return result;
}

QLROUTER_API ZLK_STATUS CvnxidAdmin(uint16_t operation, void*, void*, void* record, uint32_t* size) {
  if (operation != 1 && operation != 2) return CVADM_UNKNOWN_OP;
  return adminState(operation, static_cast<uint8_t*>(record), size);
}

QLROUTER_API ZLK_STATUS ZlkAdmin(uint16_t operation, void*, void*, void* record, uint32_t* size) {
  if (operation != 1 && operation != 2) return ZADM_UNKNOWN_OP;
  auto* r = static_cast<uint8_t*>(record);
  // With g_apiState at 0 or the router shut down, the answer is success with a count of 0, given
  // ahead of the argument checks below and without touching size.
  if (g_apiState.load() == 0 || g_status.routerState.load() == kShutdown) {
    if (r) putU32(r, 0);
    return 0;
  }
  QLR_TRACE(10, "admin_getState-in: opCode=%hu", operation);
  if (!r || !size) return ZADM_NULL_ARG;
  if (*size < 4) return ZADM_RECORD_SMALL;
  ZLK_STATUS status = 0;
  uint32_t count = 0;
  {
    InitLock hold;
    // The state is read again under the lock, as it may have changed since the test above. A
    // router that is not running leaves the count at 0.
    if (g_status.routerState.load() == kRunning) {
      // CvnxidAdmin needs 8 bytes for count and state, while callers here need to offer only 4;
      // the local record takes both and only the count is passed on.
      uint8_t own[8] = {};
      uint32_t ownSize = sizeof own;
      status = CvnxidAdmin(operation, nullptr, nullptr, own, &ownSize);
      if (status == 0) count = getU32(own);
    }
  }
  putU32(r, count);
  *size = 4;
  QLR_TRACE(10, "admin_getState-out: activeClients=%lu", static_cast<unsigned long>(count));
  return status;
}
