// The local components' transports. Pipes are the core's message pipes,
// shared memory, events and the channel mutex its named objects; "Global\"
// and plain names are one namespace here, so a section is looked for once.
#include "transport.h"

#include <qlclient/corehandle.h>
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/libbind.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "admin.h"

namespace qla {

namespace {

using PfnGet = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*, uint32_t, void*);
using PfnSet = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*);
using PfnVersion = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, void*);
using PfnStop = uint16_t (*)();

const char kEnginePipe[] = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";
const char kXltPipe[] = "\\\\.\\PIPE\\XLT\\FUNCTION.PIP";
const char kWorkstationBuffer[] = "ZCVNX/CLNT/SESSION/BUFFER";
const char16_t kRouterSettings[] = u"SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings";

constexpr uint32_t kPipeTimeout = 10000;
constexpr uint32_t kPipeAttempts = 20;
constexpr uint32_t kPipeRetryPause = 50;
constexpr uint32_t kMutexWait = 10000;
constexpr uint32_t kReplyStep = 10000;
constexpr uint32_t kReplyBound = 60000;
constexpr uint32_t kServicePause = 1000;

struct Entry {
  std::atomic<uint16_t> state{0};
  std::atomic<uint8_t> kind{0};
  const char16_t* module = nullptr;
  char channel[kViewNameBytes] = {};
  char savedChannel[kViewNameBytes] = {};
  // Kind 2.
  QXHandle library = QX_INVALID_HANDLE;
  PfnGet get = nullptr;
  PfnSet set = nullptr;
  PfnVersion version = nullptr;
  PfnStop stop = nullptr;
  // Kinds 1 and 4: the open channel, used by one exchange at a time from
  // this process.
  std::mutex exchange;
  QXSharedMemHandle section = QX_INVALID_HANDLE;
  uint8_t* view = nullptr;
  size_t size = 0;
  QXNamedEventHandle request = QX_INVALID_HANDLE;
  QXNamedEventHandle reply = QX_INVALID_HANDLE;
  QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
  bool held = false;          // the channel mutex, during an exchange
  bool watchCreator = false;  // the section's creator was there at the open
  ViewInfo info{};
  std::atomic<uint32_t> opens{0};
};

struct Row {
  uint8_t kind;
  const char16_t* module;
  const char* channel;
};

// Program names lose ".EXE" and libraries are libNAME.so in the install
// folder's "bin" (the install-folder functions' rule).
const Row kRows[DBU_LAST_COMPONENT + 1] = {
    {kKindLibrary, u"qladmin.dll", ""},
    {kKindPipe, u"NTCVNX.EXE", kEnginePipe},
    {kKindPipe, u"NTCVNX.EXE", kEnginePipe},
    {kKindPipe, u"NTTLQL.EXE", "\\\\.\\PIPE\\TLQL\\FUNCTION.PIP"},
    {kKindPipe, u"NTTLQL.EXE", "\\\\.\\PIPE\\TLQL\\FUNCTION.PIP"},
    {kKindShm, u"W64CVNX.EXE", kWorkstationBuffer},
    {kKindShm, u"W64TLQL.EXE", "/TLQL/CLNT/SESSION/BUFFER"},
    {kKindLibrary, u"qlrouter.dll", ""},
    {kKindPipe, nullptr, ""},
    {kKindLibrary, u"qlnet.dll", ""},
    {kKindShm, u"QLCOMHOST.DLL", kWorkstationBuffer},
    {kKindPipe, nullptr, ""},
    {kKindLibrary, u"qlrouter.dll", ""},
    {kKindPipe, nullptr, ""},
    {kKindPipe, nullptr, ""},
    {kKindPipe, nullptr, ""},
    {kKindPipe, nullptr, ""},
    {kKindPipe, nullptr, ""},
    {kKindPipe, nullptr, ""},
    {kKindServicePipe, u"QLSVCMGRNT.EXE", "\\\\.\\PIPE\\RERIROZO\\FUNCTION.PIP"},
    {kKindPipe, nullptr, ""},
    {kKindPipe, nullptr, ""},
    {kKindServiceShm, u"QLSVCMGR32.EXE", "QWSE/CLNT/SESSION/BUFFER"},
    {kKindShm, u"W64CVNX.EXE", kWorkstationBuffer},
    {kKindServicePipe, u"QLSVCMGRNT64.EXE", "\\\\.\\PIPE\\RERIROZO64\\FUNCTION.PIP"},
    {kKindPipe, u"QLUTILCONV.dll", kXltPipe},
};

struct Table {
  Entry entries[DBU_LAST_COMPONENT + 1];
  Table() {
    for (uint32_t i = 0; i <= DBU_LAST_COMPONENT; ++i) load(i);
  }
  void load(uint32_t i) {
    entries[i].kind = kRows[i].kind;
    entries[i].module = kRows[i].module;
    std::memset(entries[i].channel, 0, kViewNameBytes);
    std::strncpy(entries[i].channel, kRows[i].channel, kViewNameBytes - 1);
  }
};

// Made when the library loads. Nothing in it needs a destructor, so a
// request that runs while the process ends still finds it, and an unload
// leaves nothing behind.
Table s_table;
static_assert(std::is_trivially_destructible_v<Entry>, "the table outlives every other static");
Table& table() { return s_table; }

std::atomic<XltHook> s_hook{nullptr};
std::atomic<PipeCallFn> s_pipeCall{&QXPipeCall};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return static_cast<uint32_t>(u16(p)) | (static_cast<uint32_t>(u16(p + 2)) << 16); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void logLine(const char* text) {
  if (EventLog()) EventLogWrite(EventLog(), QL_EVENTLOG_ERROR, text);
}

std::string narrow(const char16_t* w) {
  std::string out;
  for (; w && *w; ++w) out.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
  return out;
}

uint32_t winError(int32_t result) { return static_cast<uint32_t>(result) & 0xFFFFu; }

bool isXltPipe(const Entry& e) { return std::strcmp(e.channel, kXltPipe) == 0; }

// ---------------------------------------------------------------------------
// Pipes.

uint16_t pipeProbe(Entry& e) {
  if (GetXltHook() && isXltPipe(e)) return 0;
  if (!e.channel[0]) return DBU_COMPONENT_NOT_LOADED;
  uint8_t message[kShortMessage] = {};
  PutPrefix(message, kMsgProbe, 1);
  uint32_t got = 0;
  const int32_t r = s_pipeCall.load()(e.channel, message, kShortMessage, message, kShortMessage, &got, kPipeTimeout);
  if (r >= 0 || winError(r) != QX_ERROR_FILE_NOT_FOUND) return 0;
  return DBU_COMPONENT_NOT_LOADED;
}

uint16_t pipeExchange(const char* name, uint8_t* message, uint32_t length, uint8_t* reply, uint32_t room) {
  for (uint32_t attempt = 0; attempt < kPipeAttempts; ++attempt) {
    uint32_t got = 0;
    const int32_t r = s_pipeCall.load()(name, message, length, reply, room, &got, kPipeTimeout);
    if (r >= 0) return 0;
    const uint32_t error = winError(r);
    if (error != 0 && error != 183 && error != 231) return DBU_COMPONENT_NOT_LOADED;
    QXSleep(kPipeRetryPause);
  }
  return DBU_COMPONENT_NOT_LOADED;
}

// ---------------------------------------------------------------------------
// Shared memory. The channel (section, view, events and mutex) is opened
// when the entry becomes ready and kept while the engine's instance that
// made the section lives: opening it costs far more than an exchange. Every
// request still meets the view's checks, the channel mutex and the reply's
// wait; one that finds that instance gone, or the view naming other
// objects, opens the channel again with its open message, and a failed
// exchange closes it for the next request to open again (so an engine
// started meanwhile makes its objects anew). The entry's handles are used
// and changed only under its `exchange`.

// A channel being opened, owned until the entry takes it.
struct Opening {
  qlclient::SectionHandle section;
  qlclient::SectionView view;
  size_t size = 0;
  qlclient::EventHandle request;
  qlclient::EventHandle reply;
  qlclient::NamedMutexHandle mutex;
  ViewInfo info{};

  // false when there is no section to map.
  bool map(const char* name) {
    uint64_t bytes = 0;
    if (QX_FAILED(QXSharedMemOpen(name, QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, section.put())) ||
        QX_FAILED(QXFileGetSize(section.get(), &bytes)) ||
        QX_FAILED(QXSharedMemAttach(section.get(), QX_OPEN_READ | QX_OPEN_WRITE, view.put()))) {
      view.reset();
      section.reset();
      return false;
    }
    size = static_cast<size_t>(bytes);
    return true;
  }

  uint16_t openObjects() {
    if (CheckView(static_cast<const uint8_t*>(view.get()), size, &info)) return DBU_COMPONENT_NOT_LOADED;
    if (QX_FAILED(QXNamedEventOpen(info.requestEvent, request.put())) ||
        QX_FAILED(QXNamedEventOpen(info.replyEvent, reply.put())) ||
        QX_FAILED(QXNamedMutexOpen(info.mutex, mutex.put())))
      return DBU_COMPONENT_NOT_LOADED;
    return 0;
  }
};

void closeChannel(Entry& e) {
  if (e.held) QXNamedMutexRelease(e.mutex);
  e.held = false;
  if (e.mutex != QX_INVALID_HANDLE) QXNamedMutexClose(e.mutex);
  if (e.request != QX_INVALID_HANDLE) QXNamedEventClose(e.request);
  if (e.reply != QX_INVALID_HANDLE) QXNamedEventClose(e.reply);
  if (e.view) QXSharedMemDetach(e.view);
  if (e.section != QX_INVALID_HANDLE) QXSharedMemClose(e.section);
  e.mutex = e.request = e.reply = e.section = QX_INVALID_HANDLE;
  e.view = nullptr;
  e.size = 0;
  e.watchCreator = false;
}

void adopt(Entry& e, Opening& o) {
  e.size = o.size;
  e.info = o.info;
  e.mutex = o.mutex.release();
  e.reply = o.reply.release();
  e.request = o.request.release();
  e.view = static_cast<uint8_t*>(o.view.release());
  e.section = o.section.release();
  // An engine may have taken over the objects of one that is gone (while
  // this process held them): its end is then not seen by the creator test,
  // only by a failed exchange.
  e.watchCreator = QXSharedMemCreatorAlive(e.section) == QX_S_OK;
}

enum class Kept { Lives, Refused, Gone };

// Whether the open channel still serves its engine's instance (under the
// entry's `exchange`, so no exchange of this process has the ready word
// down).
Kept keptChannel(const Entry& e) {
  if (!e.view) return Kept::Gone;
  if (e.watchCreator && QXSharedMemCreatorAlive(e.section) != QX_S_OK) return Kept::Gone;
  ViewInfo now{};
  if (CheckView(e.view, e.size, &now)) return Kept::Refused;
  if (std::strcmp(now.requestEvent, e.info.requestEvent) != 0 || std::strcmp(now.replyEvent, e.info.replyEvent) != 0 ||
      std::strcmp(now.mutex, e.info.mutex) != 0)
    return Kept::Gone;
  return Kept::Lives;
}

// The reply's wait, bounded: in steps, ending early once the component
// that made the reply event is gone.
bool awaitReply(const Entry& e) {
  for (uint32_t waited = 0; waited < kReplyBound; waited += kReplyStep) {
    if (QXNamedEventWait(e.reply, kReplyStep) == QX_S_OK) return true;
    if (QXNamedEventCreatorAlive(e.reply) != QX_S_OK) return false;
  }
  return false;
}

// One exchange over the entry's open channel (under its `exchange`).
uint16_t shmExchange(Entry& e, const uint8_t* message, uint32_t length, uint8_t* replyArea, uint32_t room) {
  if (length > e.info.requestRoom) return DBU_SEND_SIZE_TOO_SMALL;
  const QXRESULT w = QXNamedMutexWait(e.mutex, kMutexWait);
  if (w != QX_S_OK && w != QX_S_MUTEX_ABANDONED) return DBU_COMPONENT_NOT_LOADED;
  e.held = true;
  std::memcpy(e.view + kViewData, message, length);
  put32(e.view + kViewRequestLength, length);
  uint16_t status = DBU_COMPONENT_NOT_LOADED;
  if (QX_SUCCEEDED(QXNamedEventSet(e.request)) && awaitReply(e) && u16(e.view + kViewReady) != 0) {
    uint32_t got = 0;
    status = CopyReply(e.view, e.size, replyArea, room, &got);
  }
  QXNamedMutexRelease(e.mutex);
  e.held = false;
  return status;
}

// Starts the service program of the component; 0 or 4083.
uint16_t startComponent(uint16_t component, uint16_t option) {
  const Entry& e = table().entries[component];
  if ((component == 19 || component == 22 || component == 24) && option != 1) {
    QXRegEnumHandle key = QX_INVALID_HANDLE;
    if (QX_SUCCEEDED(QXRegistryOpenValueEnum(QX_HKEY_CONFIG_64, kRouterSettings, &key))) {
      QXRegistryCloseEnum(key);
      auto isYes = [](const char16_t* name, bool missing) {
        char16_t text[16] = {};
        QXDWORD size = sizeof text - sizeof(char16_t);
        ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
        if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, kRouterSettings, name, &type, text, &size)))
          return missing;
        const char16_t* yes = u"yes";
        for (int i = 0; i < 4; ++i) {
          char16_t c = text[i];
          if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
          if (c != yes[i]) return false;
        }
        return true;
      };
      if (!isYes(u"Use Cache Engine", false) && !isYes(u"Local", true)) return DBU_COMPONENT_NOT_LOADED;
    }
  }
  if (!e.module) return DBU_COMPONENT_NOT_LOADED;
  // Only the program of the install folder's "bin": never the search path
  // or the current folder.
  QXWCHAR path[QX_MAX_PATH] = {};
  if (GetInstallBinPath(e.module, QX_MAX_PATH, path) != 0) return DBU_COMPONENT_NOT_LOADED;
  QXProcessHandle process = -1;
  if (QX_FAILED(QXProcessCreate(path, u"AUTOSTART", nullptr, nullptr, 0, nullptr, &process)))
    return DBU_COMPONENT_NOT_LOADED;
  QXProcessDetach(process);
  QXSleep(kServicePause);
  return 0;
}

uint16_t initPipe(uint16_t component, uint16_t option, Entry& e) {
  uint16_t status = pipeProbe(e);
  if (status && e.kind == kKindServicePipe && startComponent(component, option) == 0) status = pipeProbe(e);
  return status;
}

uint16_t initShm(uint16_t component, uint16_t option, Entry& e) {
  std::lock_guard<std::mutex> lock(e.exchange);
  closeChannel(e);
  Opening o;
  if (!o.map(e.channel)) {
    if (e.kind == kKindShm) {
      // No section: the engine may serve its function pipe instead.
      std::memcpy(e.savedChannel, e.channel, kViewNameBytes);
      std::memset(e.channel, 0, kViewNameBytes);
      std::strcpy(e.channel, kEnginePipe);
      if (pipeProbe(e) == 0) {
        e.kind = kKindPipe;
        return 0;
      }
      std::memcpy(e.channel, e.savedChannel, kViewNameBytes);
      return DBU_COMPONENT_NOT_LOADED;
    }
    if (startComponent(component, option) != 0 || !o.map(e.channel)) return DBU_COMPONENT_NOT_LOADED;
  }
  const uint16_t opened = o.openObjects();
  if (opened) return opened;
  adopt(e, o);
  ++e.opens;
  uint8_t message[kShortMessage] = {};
  PutPrefix(message, kMsgOpen, kShortReplyCapacity);
  // The open's reply means nothing; a channel that cannot answer it is
  // not there.
  const uint16_t status = shmExchange(e, message, kShortMessage, message + kReplyAt, kShortMessage - kReplyAt);
  if (status) closeChannel(e);
  return status;
}

// A ready shared-memory entry: 0 while its channel lives, else the channel
// is closed and the entry falls back to state 0 (refused: 4083 at once).
uint16_t keepShm(Entry& e) {
  std::lock_guard<std::mutex> lock(e.exchange);
  const Kept kept = keptChannel(e);
  if (kept == Kept::Lives) return 0;
  closeChannel(e);
  e.state = 0;
  return kept == Kept::Refused ? DBU_COMPONENT_NOT_LOADED : 0;
}

uint16_t initLibrary(uint16_t component, Entry& e) {
  char text[160];
  qlclient::LibraryOwner loaded;
  if (LoadLibraryFromInstallDir(e.module, loaded.put()) != 0 || !loaded) {
    std::snprintf(text, sizeof text, "LoadLibrary failed for component, %s.", narrow(e.module).c_str());
    logLine(text);
    return DBU_COMPONENT_NOT_LOADED;
  }
  PfnGet get = nullptr;
  PfnSet set = nullptr;
  PfnVersion version = nullptr;
  PfnStop stop = nullptr;
  loaded.bind(u"DBUStop", &stop);
  if (!loaded.bind(u"DBUGetInfo", &get) || !loaded.bind(u"DBUSetInfo", &set) ||
      !loaded.bind(u"DBUGetVersion", &version)) {
    std::snprintf(text, sizeof text, "GetProcAddress for DBU entry points failed for component, %s.",
                  narrow(e.module).c_str());
    logLine(text);
    return DBU_COMPONENT_NOT_LOADED;
  }
  // The router answers 7 and 12 from one load.
  const bool twin = component == 7 || component == 12;
  Entry* both[2] = {&e, twin ? &table().entries[component == 7 ? 12 : 7] : nullptr};
  const QXHandle library = loaded.release();
  for (Entry* t : both) {
    if (!t) continue;
    t->library = library;
    t->get = get;
    t->set = set;
    t->version = version;
    t->stop = stop;
    t->state = 1;
  }
  return 0;
}

}  // namespace

void PutPrefix(uint8_t* message, uint16_t code, uint32_t replyCapacity) {
  std::memset(message, 0, DBU_BLOCK_AREA);
  message[2] = static_cast<uint8_t>(code);
  message[3] = static_cast<uint8_t>(code >> 8);
  put32(message + 8, replyCapacity);
}

uint16_t CheckView(const uint8_t* view, size_t viewSize, ViewInfo* info) {
  if (!view || viewSize < kViewData + kReplyAt) return DBU_COMPONENT_NOT_LOADED;
  if (u16(view) != 0 || u16(view + kViewReady) == 0) return DBU_COMPONENT_NOT_LOADED;
  const uint32_t offsets[3] = {kViewRequestEvent, kViewReplyEvent, kViewMutex};
  char* names[3] = {info->requestEvent, info->replyEvent, info->mutex};
  for (int i = 0; i < 3; ++i) {
    const uint8_t* at = view + offsets[i];
    size_t n = 0;
    while (n < kViewNameBytes && at[n]) ++n;
    std::memcpy(names[i], at, n);
    names[i][n] = 0;
    if (n == 0) return DBU_COMPONENT_NOT_LOADED;
  }
  const uint32_t room = static_cast<uint32_t>(viewSize - kViewData);
  const uint32_t stated = u32(view + kViewCapacity);
  info->requestRoom = stated < room ? stated : room;
  return 0;
}

uint16_t CopyReply(const uint8_t* view, size_t viewSize, uint8_t* reply, uint32_t room, uint32_t* length) {
  *length = 0;
  if (!view || viewSize < kViewData + kReplyAt) return DBU_COMPONENT_NOT_LOADED;
  const uint32_t stated = u32(view + kViewReplyLength);
  const size_t inView = viewSize - kViewData - kReplyAt;
  if (stated > inView || stated > room) return DBU_COMPONENT_NOT_LOADED;
  if (stated) std::memcpy(reply, view + kViewData + kReplyAt, stated);  // an empty reply may have no room
  *length = stated;
  return 0;
}

void SetXltHook(XltHook hook) { s_hook = hook; }
XltHook GetXltHook() { return s_hook.load(); }
void SetPipeCallForTest(PipeCallFn fn) { s_pipeCall = fn ? fn : &QXPipeCall; }
uint32_t ChannelOpensForTest(uint16_t component) {
  return component <= DBU_LAST_COMPONENT ? table().entries[component].opens.load() : 0;
}

uint16_t InitComponent(uint16_t component, uint16_t option) {
  if (component == 0 || component > DBU_LAST_COMPONENT) return DBU_UNKNOWN_COMPONENT;
  Hold hold;
  Entry& e = table().entries[component];
  if (e.state) {
    if (e.kind != kKindShm && e.kind != kKindServiceShm) return 0;
    // A channel whose engine went away or restarted is opened anew below.
    const uint16_t kept = keepShm(e);
    if (kept || e.state) return kept;
  }
  uint16_t status = DBU_COMPONENT_NOT_LOADED;
  switch (e.kind) {
    case kKindPipe:
    case kKindServicePipe: status = initPipe(component, option, e); break;
    case kKindShm:
    case kKindServiceShm: status = initShm(component, option, e); break;
    case kKindLibrary: return initLibrary(component, e);
    default: {
      char text[80];
      std::snprintf(text, sizeof text, "Attempt to init an invalid component type, %d.", static_cast<int>(e.kind));
      logLine(text);
    }
  }
  if (status == 0) e.state = 1;
  return status;
}

bool CallInProcess(const DbuRequestHeader& h, const void* sendBuffer, void* receiveBuffer, uint16_t* status) {
  Entry& e = table().entries[h.component];
  if (e.kind != kKindLibrary) return false;
  const uint16_t kind = h.kind & 0xFF;
  if (kind == DBU_KIND_GET && e.get)
    *status = e.get(-1, h.component, h.option, h.sendSize, sendBuffer, h.receiveSize, receiveBuffer);
  else if (kind == DBU_KIND_SET && e.set)
    *status = e.set(-1, h.component, h.option, h.sendSize, sendBuffer);
  else if ((kind == DBU_KIND_VERSION || kind == DBU_KIND_VERSION_NEW) && e.version)
    *status = e.version(-1, h.component, h.option, h.receiveSize, receiveBuffer);
  else
    *status = DBU_COMPONENT_NOT_LOADED;
  return true;
}

uint16_t ExchangeComponent(uint16_t component, uint8_t* message, uint32_t length, uint32_t room) {
  Entry& e = table().entries[component];
  const XltHook hook = GetXltHook();
  if (hook && isXltPipe(e)) {
    hook(message + DBU_BLOCK_AREA, DBU_BLOCK_CAPACITY);
    // The hook answers in place; the reply sits where the prefix's reply
    // would put its block.
    return 0;
  }
  PutPrefix(message, kMsgRequest, DBU_BLOCK_CAPACITY);
  if (e.kind == kKindPipe || e.kind == kKindServicePipe)
    return pipeExchange(e.channel, message, length, message + kReplyAt, room);
  std::lock_guard<std::mutex> lock(e.exchange);
  // Closed meanwhile by another thread's request that found it gone.
  if (!e.view) return DBU_COMPONENT_NOT_LOADED;
  const uint16_t status = shmExchange(e, message, length, message + kReplyAt, room);
  if (status == DBU_COMPONENT_NOT_LOADED) {
    closeChannel(e);
    e.state = 0;
  }
  return status;
}

void ResetWorkstationEntry() {
  Hold hold;
  Entry& e = table().entries[CVNX_CLNT_ENGINE_CID];
  if (e.state) return;
  e.kind = kKindShm;
  std::memset(e.channel, 0, kViewNameBytes);
  std::strcpy(e.channel, kWorkstationBuffer);
}

void CloseAllComponents() {
  Hold hold;
  for (uint32_t i = 1; i <= DBU_LAST_COMPONENT; ++i) {
    Entry& e = table().entries[i];
    if (e.kind == kKindShm || e.kind == kKindServiceShm) {
      std::lock_guard<std::mutex> lock(e.exchange);
      closeChannel(e);
    }
    if (!e.state) continue;
    if (e.kind == kKindLibrary) {
      if (e.library != QX_INVALID_HANDLE) {
        if (e.stop) e.stop();
        QXLibClose(e.library);
      }
      // The twin shares the load: it is stopped and unloaded once.
      for (uint32_t t : {7u, 12u})
        if ((i == 7 || i == 12) && table().entries[t].library == e.library && t != i) {
          Entry& twin = table().entries[t];
          twin.library = QX_INVALID_HANDLE;
          twin.get = nullptr, twin.set = nullptr, twin.version = nullptr, twin.stop = nullptr;
          twin.state = 0;
        }
      e.library = QX_INVALID_HANDLE;
      e.get = nullptr, e.set = nullptr, e.version = nullptr, e.stop = nullptr;
    } else if ((e.kind == kKindPipe || e.kind == kKindServicePipe) && !(GetXltHook() && isXltPipe(e))) {
      uint8_t message[kShortMessage] = {};
      PutPrefix(message, kMsgClose, kShortReplyCapacity);
      uint32_t got = 0;
      s_pipeCall.load()(e.channel, message, kShortMessage, message, kShortMessage, &got, kPipeTimeout);
    }
    e.state = 0;
  }
}

}  // namespace qla
