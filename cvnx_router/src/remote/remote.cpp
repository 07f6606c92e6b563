// Remote access: the communications layer is no link-time dependency of the
// router. It is loaded by file name the first time a request needs it,
// bound by symbol name, and the process registers with it once.
#include "remote.h"

#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxmutex.h>

#include <cstring>
#include <string>
#include <vector>

namespace qlr {

// Brings the communications layer up on first need, registers the process with it and sends
// request blocks through it. InitRemoteAccess takes the init lock and calls LoadRemoteAccess,
// which creates two mutexes, has loadQNSL fill the QNSL table and moves g_status.remoteState to
// kRunning or kError. That state gates the calls through the table. SendReceiveIPCRemote works on
// a session that is already open, and closes it through nlCloseSessionStep when the layer reports
// a failure. ResetRemoteAccess undoes the registration, while ShutdownRemoteAccess also unloads
// the library and returns the state to kClosed, from which loading can start again.
QNSLTable QNSL{};

namespace {

const char16_t* s_libraryName = u"qlnet.dll";
// What the event log names: the file the loader looked for.
const char* const kLibraryFile = "libqlnet.so";

QXHandle s_library = QX_INVALID_HANDLE;
// Held around loading and unloading the library; the task mutex guards the registration entry.
// LoadRemoteAccess takes this one first and the task mutex second.
QXMutexHandle s_loadMutex = QX_INVALID_HANDLE;
QXMutexHandle s_taskMutex = QX_INVALID_HANDLE;

// The one slot of the registration table. With a single slot, pidTableIdx in a client is either 0
// for registered or -1 after a reset.
struct TaskEntry {
  uint32_t processId;  // 0 = free
  uint32_t registered;
};
TaskEntry s_task{};
// Moves between 0 and 1, since there is one slot. An entry counts as occupied when this is nonzero
// and its process id is nonzero.
uint32_t s_activeTaskCnt = 0;

void clearTable() { std::memset(&QNSL, 0, sizeof QNSL); }

// Creates both mutexes or neither: when the second fails, the first is destroyed and its handle
// made invalid again. The counter is raised only after both exist, so the failure path has nothing
// to take back.
bool createMutexes() {
  if (QX_FAILED(QXMutexCreate(nullptr, 0, &s_loadMutex))) return false;
  if (QX_FAILED(QXMutexCreate(nullptr, 0, &s_taskMutex))) {
    QXMutexDestroy(s_loadMutex);
    s_loadMutex = QX_INVALID_HANDLE;
    return false;
  }
  g_counters.openMutexes.fetch_add(2);
  return true;
}

// Does nothing on an invalid handle, and invalidates the handle after destroying it, so a repeated
// call neither destroys twice nor lowers the counter twice.
void destroyMutex(QXMutexHandle* mutex) {
  if (*mutex == QX_INVALID_HANDLE) return;
  QXMutexDestroy(*mutex);
  *mutex = QX_INVALID_HANDLE;
  g_counters.openMutexes.fetch_sub(1);
}

void unloadQNSL() {
  if (s_library == QX_INVALID_HANDLE) return;
  QLR_TRACE(40, "unloadQNSL: Unloading QNSL");
  // The table is emptied before the library is closed, because its pointers lead into the
  // library's code and would dangle afterwards.
  clearTable();
  QXLibClose(s_library);
  s_library = QX_INVALID_HANDLE;
  g_counters.loadLibraryCount.fetch_sub(1);
}

// Binds one symbol; false when the library lacks it.
template <typename Fn>
bool bind(const char16_t* name, Fn* slot) {
  void* symbol = nullptr;
  // A symbol that resolves to null counts as missing. The slot is written only on success, so a
  // failed bind leaves it as it was.
  if (QX_FAILED(QXLibGetSymbol(s_library, name, &symbol)) || !symbol) return false;
  *slot = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

ZLK_STATUS loadQNSL() {
  // Opens the library and binds its nine entry points. The result is all or nothing:
  // CVERR_NO_REMOTE means the file could not be opened, CVERR_NET_COMPONENT that it opened but
  // lacks a symbol, and in both cases the handle ends up invalid. LoadRemoteAccess calls this with
  // both mutexes held.
  QLR_TRACE(99, "loadQNSL-in");
  if (LoadLibraryFromInstallDir(s_libraryName, &s_library) != 0 || s_library == QX_INVALID_HANDLE) {
    s_library = QX_INVALID_HANDLE;
    LogClientMessage(QL_EVENTLOG_ERROR, 2, static_cast<unsigned>(CVERR_NO_REMOTE), kLibraryFile);
    QLR_TRACE(99, "loadQNSL-out: stat=%hu", static_cast<uint16_t>(CVERR_NO_REMOTE));
    return CVERR_NO_REMOTE;
  }
  g_counters.loadLibraryCount.fetch_add(1);
  // In the layer's order; the first missing one ends the binding.
  const bool bound = bind(u"nlInitialize", &QNSL.nlInitialize) && bind(u"nlCloseSession", &QNSL.nlCloseSession) &&
                     bind(u"nlDeinitialize", &QNSL.nlDeinitialize) &&
                     bind(u"nlGetAuthenticationContext", &QNSL.nlGetAuthenticationContext) &&
                     bind(u"nlTransactRequest", &QNSL.nlTransactRequest) &&
                     bind(u"nlOpenSessionByName", &QNSL.nlOpenSessionByName) &&
                     bind(u"nlNormalizePath", &QNSL.nlNormalizePath) &&
                     bind(u"nlGetSessionInfo", &QNSL.nlGetSessionInfo) &&
                     bind(u"nlGetEngineVersion", &QNSL.nlGetEngineVersion);
  if (!bound) {
    // The symbols bound before the missing one are already in the table, so unloading also clears
    // them and takes back the load count.
    unloadQNSL();
    QLR_TRACE(99, "loadQNSL-out: stat=%hu", static_cast<uint16_t>(CVERR_NET_COMPONENT));
    return CVERR_NET_COMPONENT;
  }
  QLR_TRACE(99, "loadQNSL-out: stat=0");
  return 0;
}

// Does its work only in the state kClosed. A failed load returns its own status once and leaves
// kError behind; later calls skip the block and return CVERR_INIT_ERR without trying the library
// again. Only kRunning lets callers use the table.
ZLK_STATUS LoadRemoteAccess() {
  QLR_TRACE(99, "LoadRemoteAccess-in: NSL status=%s", MultiStateName(g_status.remoteState.load()));
  if (g_status.remoteState.load() == kClosed) {
    g_status.remoteState.store(kInitializing);
    ZLK_STATUS status = createMutexes() ? 0 : static_cast<ZLK_STATUS>(CVERR_MEM_ERR);
    if (status == 0) {
      QXMutexAcquire(s_loadMutex);
      QXMutexAcquire(s_taskMutex);
      status = loadQNSL();
      QXMutexRelease(s_taskMutex);
      QXMutexRelease(s_loadMutex);
    }
    if (status) {
      // The state stays final, so nothing will use the mutexes again.
      destroyMutex(&s_taskMutex);
      destroyMutex(&s_loadMutex);
      g_status.remoteState.store(kError);
      // When the library file is missing, this entry comes in addition to the one loadQNSL has
      // already logged.
      LogClientMessage(QL_EVENTLOG_ERROR, 210, static_cast<unsigned>(status), "LoadRemoteAccess");
      RouterStatusRemote();
      QLR_TRACE(40, "LoadRemoteAccess-out: stat=%hu", status);
      return status;
    }
    // The release store pairs with the acquire load in RemoteAccessRunning: a thread that sees
    // kRunning also sees the filled table and the created mutexes.
    g_status.remoteState.store(kRunning, std::memory_order_release);
    // Warm the remote buffer pool.
    const uint32_t warm = g_config.minRemoteBuffers;
    // The buffers are all held until the loop ends. Freeing each one at once would let the pool
    // hand the same buffer out again, and it would not grow to minRemoteBuffers. A failure merely
    // ends the warming and does not change the status.
    std::vector<T_SRBBUF*> taken;
    taken.reserve(warm);
    for (uint32_t i = 0; i < warm; ++i) {
      T_SRBBUF* buffer = nullptr;
      if (GetSRBBuffer(0, 1, &buffer) != 0 || !buffer) break;
      taken.push_back(buffer);
    }
    for (T_SRBBUF* buffer : taken) FreeSRBBuffer(buffer);
  }
  RouterStatusRemote();
  const ZLK_STATUS result = g_status.remoteState.load() == kError ? static_cast<ZLK_STATUS>(CVERR_INIT_ERR) : 0;
  QLR_TRACE(40, "LoadRemoteAccess-out: stat=%hu, NSL status=%s", result, MultiStateName(g_status.remoteState.load()));
  return result;
}

void RouterStatusRemote() {
  TraceRouterStatus("Router Status/Remote -----------------------------------------");
  // Neither the NetWare nor the LAN Manager interfaces exist here.
  QLR_TRACE(10, "  NW SDK APIs. . . . . . . . . .%hu", static_cast<uint16_t>(0));
  QLR_TRACE(10, "  LANMAN APIs. . . . . . . . . .%hu\n", static_cast<uint16_t>(0));
}

bool RemoteAccessRunning() { return g_status.remoteState.load(std::memory_order_acquire) == kRunning; }

// ---------------------------------------------------------------------------
// Registration

ZLK_STATUS InitRemoteAccess(ClientInfo* client) {
  // Loads the layer if needed, then makes sure this process owns the registration entry. A second
  // client of the same process finds the entry and only gets its pidTableIdx set, without another
  // nlInitialize. A null client is allowed and simply receives no index.
  QLR_TRACE(60, "InitRemoteAccess-in");
  if (!RemoteAccessRunning()) {
    ZLK_STATUS status;
    {
      // The init lock covers only the load and is released before the task mutex is taken.
      // LoadRemoteAccess looks at the state again under the lock, so of two threads arriving
      // together only one loads.
      InitLock lock;
      status = LoadRemoteAccess();
    }
    if (!RemoteAccessRunning()) {
      QLR_TRACE(60, "InitRemoteAccess-out: stat=%hu", status);
      return status;
    }
  }
  const uint32_t pid = RouterProcessId();
  ZLK_STATUS status = 0;
  QXMutexAcquire(s_taskMutex);
  bool found = false;
  if (s_activeTaskCnt != 0 && s_task.processId == pid) {
    found = true;
    if (client) client->pidTableIdx = 0;
    if (!s_task.registered) {
      status = static_cast<ZLK_STATUS>(QNSL.nlInitialize());
      if (status == 0) s_task.registered = 1;
    }
  }
  if (!found) {
    // An entry with another process id blocks this process, because there is no second slot to put
    // it in.
    if (s_activeTaskCnt != 0 && s_task.processId != 0) {
      QLR_TRACE(2, "InitRemoteAccess: CVERR_TASK_TABLE_FULL");
      status = CVERR_TASK_TABLE_FULL;
    } else {
      status = static_cast<ZLK_STATUS>(QNSL.nlInitialize());
      // The entry is filled only after the layer accepted the registration, so a failed
      // nlInitialize leaves the slot free for a later attempt.
      if (status == 0) {
        s_task.processId = pid;
        s_task.registered = 1;
        ++s_activeTaskCnt;
        if (client) client->pidTableIdx = 0;
      }
    }
  }
  QXMutexRelease(s_taskMutex);
  QLR_TRACE(60, "InitRemoteAccess-out: stat=%hu", status);
  return status;
}

// Returns 0 in every case, also when nothing was loaded. An entry under another process id is left
// alone, but the client's index is still set to -1.
ZLK_STATUS ResetRemoteAccess(ClientInfo* client) {
  QLR_TRACE(60, "ResetRemoteAccess-in");
  if (!RemoteAccessRunning()) {
    QLR_TRACE(60, "ResetRemoteAccess-out: not running");
    return 0;
  }
  QXMutexAcquire(s_taskMutex);
  // The process's entry, whichever of its clients registered it: the reset
  // comes with the process's last client.
  if (s_activeTaskCnt != 0 && s_task.processId == RouterProcessId()) {
    if (s_task.registered) {
      QNSL.nlDeinitialize(RouterProcessId());
      s_task.registered = 0;
    }
    s_task.processId = 0;
    --s_activeTaskCnt;
  }
  if (client) client->pidTableIdx = -1;
  QXMutexRelease(s_taskMutex);
  QLR_TRACE(60, "ResetRemoteAccess-out");
  return 0;
}

void ShutdownRemoteAccess(bool unload) {
  QLR_TRACE(40, "ShutdownRemoteAccess-in: unload=%hu, NSL status=%s", static_cast<uint16_t>(unload),
            MultiStateName(g_status.remoteState.load()));
  // Without unload, or in a state other than kRunning, there is nothing to take down; after a
  // failed load LoadRemoteAccess has already destroyed the mutexes.
  if (!unload || g_status.remoteState.load() != kRunning) return;
  QXMutexAcquire(s_taskMutex);
  if (s_activeTaskCnt != 0) {
    // This must come before unloadQNSL, which clears the pointer the call goes through.
    if (s_task.registered) QNSL.nlDeinitialize(s_task.processId);
    s_task = TaskEntry{};
    s_activeTaskCnt = 0;
  }
  QXMutexRelease(s_taskMutex);
  destroyMutex(&s_taskMutex);
  QXMutexAcquire(s_loadMutex);
  g_status.remoteState.store(kClosed);
  unloadQNSL();
  QXMutexRelease(s_loadMutex);
  destroyMutex(&s_loadMutex);
  QLR_TRACE(40, "ShutdownRemoteAccess-out");
}

// ---------------------------------------------------------------------------
// Sessions and sending

uint32_t SessionServiceAgentId(const ClientInfo* client) {
  // The word is copied from bytes 12 and 13 of the client id in the machine's own byte order;
  // memcpy avoids any demand on alignment. No client gives 0.
  uint16_t w = 0;
  if (client) std::memcpy(&w, client->clientId + 12, 2);
  return w;
}

uint32_t SessionTaskId(const ClientInfo* client) {
  uint16_t w = 0;
  if (client) std::memcpy(&w, client->clientId + 14, 2);
  return w;
}

ZLK_STATUS nlCloseSessionStep(RouterSession* session) {
  // 0xFFFF marks a router session without a layer session, and a local engine session does not
  // belong to the layer. Both return 0, which makes a second close harmless.
  if (!session || session->engineSession == kLocalEngineSession || session->engineSession == 0xFFFFu) return 0;
  ZLK_STATUS status = 0;
  if (RemoteAccessRunning() && QNSL.nlCloseSession)
    status = static_cast<ZLK_STATUS>(QNSL.nlCloseSession(session->engineSession));
  // Once closed the layer may hand the number to another session.
  session->engineSession = 0xFFFFu;
  session->alive = 0;
  return status;
}

ZLK_STATUS SendReceiveIPCRemote(ZlkOpRequest* request, void* sessionArg, void* bufferArg) {
  auto* session = static_cast<RouterSession*>(sessionArg);
  auto* buffer = static_cast<T_SRBBUF*>(bufferArg);
  QLR_TRACE(99, "SendReceiveIPCRemote-in");
  if (!RemoteAccessRunning()) return CVERR_NO_REMOTE;
  // The ownership test below is skipped when there is no request or the request has no client.
  if (!session || !buffer || !buffer->buffer) return CVERR_INVALID_SESS;
  // Only the session's own client may send on it.
  if (request && request->client && session->owner != request->client) {
    QLR_TRACE(2, "SendReceiveIPCRemote: session %lu is not the client's", static_cast<unsigned long>(session->index));
    return CVERR_INVALID_SESS;
  }
  // A session whose layer session was closed has nothing to send on: the
  // number may already belong to a session to another server.
  if (!session->alive || session->engineSession == 0xFFFFu || session->engineSession == kLocalEngineSession)
    return static_cast<ZLK_STATUS>(kNlNoConnection);
  g_counters.remoteIpcCalls.fetch_add(1, std::memory_order_relaxed);
  // The mask from the send is kept for tracing the reply, since the reply overwrites the request
  // in the buffer.
  SrbTraceMask sent;
  TraceSrb("SRB-Send-Remote", buffer->buffer, buffer->size, &sent);
  // The reply comes back into the same buffer, bounded by its size.
  const uint32_t layer = QNSL.nlTransactRequest(session->engineSession, buffer->buffer, buffer->buffer, buffer->size);
  TraceSrbReply("SRB-Receive-Remote", buffer->buffer, buffer->size, sent);
  // The layer's statuses all lie below 65536.
  const ZLK_STATUS status = static_cast<ZLK_STATUS>(layer);
  // Any failure of the layer ends the session. The next send on it then stops at the test above
  // with kNlNoConnection, 3110, without reaching the layer.
  if (status != 0) nlCloseSessionStep(session);
  QLR_TRACE(99, "SendReceiveIPCRemote-out: stat=%hu", status);
  return status;
}

// ---------------------------------------------------------------------------
// Paths and authentication contexts through the layer

namespace {
#pragma pack(push, 1)
// Packed to the byte layout the layer expects: 4 + 4 + 8 + 8 = 24 bytes with 64-bit pointers. The
// context record below is 4 + 4 + 8 + 4 + 8 = 28, where ordinary alignment would add padding
// before its pointer.
struct PathObject {
  uint32_t size;
  uint32_t objType;
  uint8_t reserved[8];
  const char* path;
};
struct AuthContext {
  uint32_t size;
  uint32_t contextType;
  uint8_t reserved[8];
  uint32_t length;
  void* data;
};
#pragma pack(pop)
static_assert(sizeof(PathObject) == 24 && sizeof(AuthContext) == 28, "the layer's records");
}  // namespace

ZLK_STATUS NormalizeRemotePath(const char* text, NL_NORMALIZED_PATH* record) {
  if (!RemoteAccessRunning() || !QNSL.nlNormalizePath) return CVERR_NO_REMOTE;
  if (!text || !record || !record->buffer) return CVERR_INTERNAL;
  // The layer writes up to its fixed work area into the record's buffer.
  if (record->bufferSize < kNlNormalizeBufferSize) return CVERR_INTERNAL;
  return static_cast<ZLK_STATUS>(QNSL.nlNormalizePath(text, record));
}

uint32_t RequestKeyLimit(const ZlkOpRequest* request) {
  const uint32_t keyLength = request->keyLength ? *request->keyLength : 0;
  // A maxKey of 0 means no limit is known and the key length stands. With maxKey 255 a key length
  // of 300 gives 255, and one of 20 stays 20.
  return request->maxKey && request->maxKey < keyLength ? request->maxKey : keyLength;
}

std::string RequestPathText(const ZlkOpRequest* request) {
  const char* key = static_cast<const char*>(request->keyBuffer);
  // The key need not be terminated: strnlen stops at the limit. No key buffer gives an empty text.
  return key ? std::string(key, strnlen(key, RequestKeyLimit(request))) : std::string();
}

ZLK_STATUS nlNormalizePathStep(ZlkOpRequest* request) {
  NL_NORMALIZED_PATH* record = request ? request->pathInfo : nullptr;
  if (!record) return CVERR_INTERNAL;
  return NormalizeRemotePath(RequestPathText(request).c_str(), record);
}

ZLK_STATUS nlGetAuthenticationContextStep(ZlkOpRequest* request, const char* path, uint8_t* part, uint32_t* length,
                                          uint32_t* type) {
  // The room is saved before *length is cleared, so every failing return leaves a length and type
  // of 0.
  const uint32_t capacity = *length;
  *length = 0;
  *type = 0;
  RouterSession* session = request ? request->session : nullptr;
  if (!RemoteAccessRunning() || !QNSL.nlGetAuthenticationContext || !session || !session->alive ||
      session->engineSession == kLocalEngineSession || session->engineSession == 0xFFFFu)
    return CVERR_NO_AUTH_CONTEXT;
  // The request is known to exist here, because a null one would have left the session null and
  // returned above.
  if (request->client && session->owner != request->client) return CVERR_INVALID_SESS;
  PathObject in{24, 0, {}, path ? path : ""};
  AuthContext out{28, 0, {}, capacity, part};
  const ZLK_STATUS status = static_cast<ZLK_STATUS>(QNSL.nlGetAuthenticationContext(
      session->engineSession, SessionServiceAgentId(request->client), SessionTaskId(request->client), &in, &out));
  if (status == 0) {
    // Never more than the caller's room, whatever the layer says.
    *length = out.length <= capacity ? out.length : capacity;
    *type = out.contextType;
  }
  return status;
}

// ---------------------------------------------------------------------------
// Tests

void SetRemoteLibraryName(const char16_t* name) { s_libraryName = name ? name : u"qlnet.dll"; }
QXHandle RemoteLibraryHandle() { return s_library; }
RemoteTaskView RemoteTaskState() {
  return RemoteTaskView{s_task.processId, s_task.registered, s_activeTaskCnt};
}

}  // namespace qlr
