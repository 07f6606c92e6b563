// NetBIOS under the session table: a session's NetBIOS identity and a
// connection's NetBIOS part are kept beside the table, keyed by the
// session entry and the connection, and the session code reaches the
// transport through these few calls.
#include <qlclient/eventlog.h>
#include <qxcore/qxmutex.h>

#include <cstring>
#include <map>
#include <mutex>

#include "netbios.h"
#include "netlayer.h"

namespace qln {

namespace {

std::mutex& mapMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::map<const CstEntry*, NbSession>& sessions() {
  static auto* m = new std::map<const CstEntry*, NbSession>();
  return *m;
}
std::map<const SessData*, NbConnection>& connections() {
  static auto* m = new std::map<const SessData*, NbConnection>();
  return *m;
}

// Map entries are stable: references stay valid until erased.
NbSession& sessionOf(const CstEntry* e) {
  std::lock_guard<std::mutex> hold(mapMutex());
  return sessions()[e];
}
NbConnection& connectionOf(const SessData* c) {
  std::lock_guard<std::mutex> hold(mapMutex());
  return connections()[c];
}
bool hasConnection(const SessData* c) {
  std::lock_guard<std::mutex> hold(mapMutex());
  return connections().count(c) != 0;
}
void forget(const CstEntry* e, const SessData* c) {
  std::lock_guard<std::mutex> hold(mapMutex());
  if (c) connections().erase(c);
  if (e) sessions().erase(e);
}

// The connection's send, receive and reconnect operations over NetBIOS.
NL_STATUS sendOp(SessData* conn, const uint8_t* bytes, uint32_t length, uint32_t flags) {
  if (!hasConnection(conn)) return NL_NO_CONNECTION;
  NbConnection& c = connectionOf(conn);
  c.sendMutex = conn->sendMutex;
  return SendPrimitiveNetbios(&sessionOf(conn->owner), &c, bytes, length, flags);
}

NL_STATUS recvOp(SessData* conn, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs, uint32_t flags) {
  if (!hasConnection(conn)) return NL_RECEIVE_FAILED;
  uint32_t budget = timeoutMs / 500u;
  return RecvPrimitiveNetbios(&sessionOf(conn->owner), &connectionOf(conn), buffer, length, &budget, flags);
}

// Without the control protocol there is nothing to reconnect with.
int reconnectOp(SessData*, uint32_t*) { return 0; }

// The session entry's fields of a NetBIOS session.
void recordSession(CstEntry* e, SessData* conn, const NbSession& s, const NbConnection& c) {
  e->netProvider = kProviderNetbios;
  std::memcpy(e->clientId, s.clientId, kClientIdSize);
  conn->rawSocket = c.lsn;
  conn->socket = nullptr;
  conn->send = &sendOp;
  conn->recv = &recvOp;
  conn->reconnect = &reconnectOp;
}

}  // namespace

NL_STATUS NetbiosConnect(CstEntry* e, SessData* conn, const NL_NET_ADDRESS* address) {
  if (!g_netbiosAvailable || !g_netbios) return NL_NO_TRANSPORT;
  NL_NET_ADDRESS record = *address;
  NbSession& s = sessionOf(e);
  NbConnection& c = connectionOf(conn);
  const NL_STATUS status = ConnectNetbios(&s, &record, &c);
  if (status != 0) {
    forget(nullptr, conn);
    return status;
  }
  c.sendMutex = conn->sendMutex;
  recordSession(e, conn, s, c);
  return 0;
}

NL_STATUS ConnectNetbiosForCopy(CstEntry* e, SessData* conn, NL_NET_ADDRESS* record, uint32_t position) {
  if (!g_netbiosAvailable || !g_netbios) return NL_NO_TRANSPORT;
  NbSession& s = sessionOf(e);
  NbConnection& c = connectionOf(conn);
  const NL_STATUS status = ConnectNetbiosViaThread(&s, record, position, &c);
  if (status != 0) {
    forget(e, conn);
    return status;
  }
  recordSession(e, conn, s, c);
  return 0;
}

void MoveNetbiosState(const CstEntry* fromEntry, const SessData* fromConn, const CstEntry* toEntry,
                      const SessData* toConn) {
  std::lock_guard<std::mutex> hold(mapMutex());
  auto s = sessions().find(fromEntry);
  if (s != sessions().end()) {
    sessions()[toEntry] = s->second;
    sessions().erase(fromEntry);
  }
  auto c = connections().find(fromConn);
  if (c != connections().end()) {
    connections()[toConn] = c->second;
    connections().erase(fromConn);
  }
}

void CloseNetbiosConnection(CstEntry* e, SessData* conn) {
  if (hasConnection(conn)) {
    NbSession& s = sessionOf(e);
    NbConnection& c = connectionOf(conn);
    c.sendMutex = QX_INVALID_HANDLE;  // the connection's own, destroyed with it
    PrivateDisconnectNetbios(&s, &c);
    forget(nullptr, conn);
  }
  conn->state = 0;
  conn->rawSocket = 0;
}

NL_STATUS SendRecvNetbios(SessData* conn, uint8_t* request, uint8_t* reply, uint32_t replySize) {
  if (!g_netbiosAvailable || !g_netbios) {
    QLN_TRACE(1, "SendRecvNetbios: NetbiosApiAvail = FALSE");
    return NL_NO_TRANSPORT;
  }
  if (!hasConnection(conn)) return NL_UNKNOWN_SESSION_TRANSPORT;
  NbSession& s = sessionOf(conn->owner);
  NbConnection& c = connectionOf(conn);
  c.sendMutex = conn->sendMutex;
  c.velt = conn->veltOn;
  c.receiveBudget = conn->receiveTimeout / 500u;
  uint32_t length = 0;
  const NL_STATUS status = SendRecvNetbios(&s, &c, request, reply, replySize, &length);
  if (c.state != 1) conn->state = 0;
  return status;
}

void CloseNetbiosSession(CstEntry* e, uint32_t count, uint32_t) {
  if (count > g_connectionsPerEntry) count = g_connectionsPerEntry;
  if (g_settings.logStatistics && count > 0)
    EventLogWriteMessage(g_eventLog, g_bundle, 1, 416, nullptr, 0u, static_cast<unsigned>(count));
  for (uint32_t i = 0; i < count; ++i) CloseNetbiosConnection(e, &e->conns[i]);
  forget(e, nullptr);
  e->inUse = 0;
  e->gotSession = 0;
  e->firstRequest = 0;
  e->netProvider = kProviderNone;
}


void DeinitNetbiosProcess(uint32_t processId) {
  if (!g_sessions) return;
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    CstEntry& e = g_sessions[i];
    if (e.sysProcID == processId && e.netProvider == kProviderNetbios) CloseNetbiosSession(&e, e.peakSessData, 0);
  }
}

}  // namespace qln
