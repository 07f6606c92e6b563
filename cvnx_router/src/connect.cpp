// The router's side of the engines it talks to: the local engine channel's
// host functions, the router sessions found or opened for a path, and the
// hand-over of a built request block to the local channel or the
// communications layer.
#include <qlclient/eventlog.h>
#include <qlclient/utf8text.h>
#include <qxcore/qxmutex.h>

#include <cstdarg>
#include <cstring>

#include "srbint.h"

namespace qlr {

// ---------------------------------------------------------------------------
// Host of the local engine channel

const char* LocalEngineTraceModule() { return QLR_TRACE_MODULE; }
uint32_t LocalEngineLoadRetries() { return g_config.loadRetries; }
bool LocalEngineEnabled() { return g_config.local != 0; }
QXHandle LocalEngineMutex() { return g_localEngineMutex; }
uint32_t LocalEngineProcessId() { return RouterProcessId(); }

// The local channel may start only when all three caches are up. InitRouter can reach the running
// state without them, so the test is made here again.
ZLK_STATUS LocalEngineHostReady() {
  if (g_status.srbBufferCache == 1 && g_status.serverInfoCache == 1 && g_status.sessionCache == 1) return 0;
  LogClientMessage(QL_EVENTLOG_ERROR, 237, CVERR_INIT_ERR, "InitLocalEngine", g_status.serverInfoCache,
                   g_status.srbBufferCache, g_status.sessionCache);
  return CVERR_INIT_ERR;
}

void LocalEngineLog(uint32_t level, uint32_t id, ...) {
  va_list args;
  va_start(args, id);
  LogClientMessageV(level, id, args);
  va_end(args);
}

// A negative delta works through unsigned wrap-around: -1 becomes 0xFFFFFFFF, and 5 plus that is 4
// in 32 bits. A value outside the four cases changes no counter.
void LocalEngineCount(LocalEngineCounter which, int32_t delta) {
  std::atomic<uint32_t>* counter = nullptr;
  switch (which) {
    case kLeAllocs: counter = &g_counters.miscAllocs; break;
    case kLeMutexes: counter = &g_counters.openMutexes; break;
    case kLeEvents: counter = &g_counters.openEvents; break;
    case kLeRequests: counter = &g_counters.localIpcCalls; break;
  }
  if (counter) counter->fetch_add(static_cast<uint32_t>(delta));
}

// ---------------------------------------------------------------------------
// Router sessions for a path

const NL_NORMALIZED_PATH* LocalServerPath() {
  // The server name is the configuration's; the record only points there.
  static char empty[1] = {0};
  // Built once, on the first call. It holds the address of the name in g_config, so a name that
  // ReadRouterConfig writes later shows through. The caller must not free it.
  static const NL_NORMALIZED_PATH path{g_config.localServerName, empty, empty, nullptr, 0, NL_CTYPE_LOCAL};
  return &path;
}

// On success the handle is kLocalEngineSession; on failure it stays 0xFFFF, the value
// ConnectToEngineIPC treats as no session. A path that is not local ends in CVERR_NO_REMOTE.
ZLK_STATUS ContactEngine(const NL_NORMALIZED_PATH* path, ClientInfo*, uint32_t* handle, uint32_t* zero) {
  if (zero) *zero = 0;
  *handle = 0xFFFFu;
  if (path->cType == NL_CTYPE_LOCAL) {
    if (!g_config.local) return CVERR_NO_LOCAL;
    const ZLK_STATUS status = InitLocalEngine();
    if (status == 0) *handle = kLocalEngineSession;
    return status;
  }
  // The communications layer is not reached yet.
  return CVERR_NO_REMOTE;
}

// Reuses a session of this client to the same server, or opens one and attaches its engine record.
// On success the request, if given, points at the session in both cases; on failure it keeps the
// session it came with and *out is null.
ZLK_STATUS ConnectToEngineIPC(const NL_NORMALIZED_PATH* path, ZlkOpRequest* request, ClientInfo* client,
                              RouterSession** out) {
  *out = nullptr;
  if (g_status.srbBufferCache != 1 || g_status.sessionCache != 1 || g_status.serverInfoCache != 1)
    return CVERR_INIT_ERR;
  const char* server = path && path->srv ? path->srv : "";
  for (auto* s = client ? static_cast<RouterSession*>(client->sessionList) : nullptr; s; s = s->next) {
    // A session is reused only if it has a handle, is alive and already has its engine attached.
    // Server names are compared without regard to case.
    if (s->engineSession != 0xFFFFu && s->alive && s->engine && xUtf8StrICmp(s->engine->serverName, server) == 0) {
      if (request) request->session = s;
      *out = s;
      return 0;
    }
  }
  uint32_t handle = 0xFFFFu;
  uint32_t zero = 0;
  ZLK_STATUS status = ContactEngine(path, client, &handle, &zero);
  if (status) return status;
  RouterSession* session = nullptr;
  status = CreateRouterSess(handle, client, &session);
  if (status) return status;
  // Remembered so that a failure in GetEngineInfo can put it back.
  RouterSession* const previous = request ? request->session : nullptr;
  if (request) request->session = session;
  // A data-service path keys its entry by the database too; those paths
  // are remote, which is not reached yet.
  EngineInfo* engine = lookupEngine(server, nullptr);
  if (!engine) {
    // Without a request from the caller, GetEngineInfo still gets one that names the new session
    // and the client.
    ZlkOpRequest scratch{};
    scratch.session = session;
    scratch.client = client;
    scratch.terminalSession = -1;
    status = GetEngineInfo(server, nullptr, client, request ? request : &scratch, &engine);
    if (status) {
      // Put back before the session is closed, so the request is not left pointing at a closed
      // one.
      if (request) request->session = previous;
      CloseRouterSession(session);
      return status;
    }
  }
  SetSessionEngine(session, engine);
  // Counted only once the engine is attached. ResetAllClients picks its client by this mark, and
  // the dispatcher keeps the local channel open while any such client is left.
  if (path->cType == NL_CTYPE_LOCAL) CountLocalClient(client);
  *out = session;
  return 0;
}

// ---------------------------------------------------------------------------
// Sending

ZLK_STATUS SendReceiveIPCLocalRequest(ZlkOpRequest* request) { return SendReceiveIPCLocal(request->srbBuf); }

// Sends by the channel the session belongs to. A null session is an error, not a reason to
// connect.
ZLK_STATUS SendToEngine(ZlkOpRequest* request, RouterSession* session, T_SRBBUF* buffer) {
  if (!session) return CVERR_INVALID_SESS;
  ZLK_STATUS status;
  if (session->engineSession == kLocalEngineSession) {
    QLR_ASSERT(g_config.local, __FILE__, __LINE__);
    // The local channel sends request->srbBuf. The buffer is lent to the request only if it has
    // none, and the old value is put back afterwards, also on failure, so the request keeps no
    // pointer to a buffer its caller may free.
    T_SRBBUF* const held = request->srbBuf;
    if (!request->srbBuf) request->srbBuf = buffer;
    status = SendReceiveIPCLocalRequest(request);
    request->srbBuf = held;
  } else {
    QLR_ASSERT(g_config.remote || g_config.useXds, __FILE__, __LINE__);
    status = SendReceiveIPCRemote(request, session, buffer);
  }
  // Only the low 12 bits are kept: a transState of 0x0B0003FB leaves 0x3FB, which is 1019. After a
  // failed send the session keeps its former level.
  if (status == 0 && request->client) session->transLevel = request->client->transState & 0xFFFu;
  return status;
}

}  // namespace qlr
