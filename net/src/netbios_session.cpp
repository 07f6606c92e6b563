// NetBIOS under the session table: a session's NetBIOS identity and a
// connection's NetBIOS part are kept beside the table, keyed by the
// session entry and the connection; the connection's operations, the
// request exchange with its reconnection and encryption, and the close.
#include <qlclient/eventlog.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsync.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "keepalive.h"
#include "netbios.h"
#include "netlayer.h"
#include "wirecrypt.h"

namespace qln {

namespace {

// Ties NetBIOS sessions to the session table through two maps, one keyed by the session entry and
// one by the connection, both guarded by a single mutex. A connect creates the map entries and
// installs the send, receive and reconnect operations on the connection. SendRecvNetbios then
// encrypts if needed, sends, and gathers the reply through ReplyReader and ReceiveNetbiosReply,
// starting over when a reconnection happened in between. Closing hangs up and frees a connection's
// buffers before its map entry is erased, because erasing alone frees neither.
constexpr uint32_t kDefaultBudget = 120;  // 500-ms units: a connection without a time-out of its own
// The reconnection left a phase to go on with.
constexpr NL_STATUS kRestart = 0xFFFFFFF1u;

// The mutex and both maps are allocated once and not destroyed, so they still work for a call made
// while the process runs its static destructors.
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
  // Creates an empty entry if there is none, unlike NetbiosSessionOf, which gives null. The lock
  // covers the lookup, not later use of the returned reference.
  std::lock_guard<std::mutex> hold(mapMutex());
  return sessions()[e];
}
NbConnection& connectionOf(const SessData* c) {
  std::lock_guard<std::mutex> hold(mapMutex());
  return connections()[c];
}
// Either key may be null to leave that map alone. Erasing a connection doesn't release its NCB and
// buffer; PrivateDisconnectNetbios or a failed connect has to have done so.
void forget(const CstEntry* e, const SessData* c) {
  std::lock_guard<std::mutex> hold(mapMutex());
  if (c) connections().erase(c);
  if (e) sessions().erase(e);
}

// Milliseconds to 500-ms units: 30000 gives 60. A time-out under 500 ms comes out as 0 and takes
// the default of 120.
uint32_t budgetOf(const SessData* conn) {
  const uint32_t units = conn->receiveTimeout / 500u;
  return units ? units : kDefaultBudget;
}

// The session entry's fields of a NetBIOS session.
void recordSession(CstEntry* e, SessData* conn, const NbSession& s, const NbConnection& c) {
  e->netProvider = kProviderNetbios;
  std::memcpy(e->clientId, s.clientId, kClientIdSize);
  // The session number takes the place of a socket handle; ReconnectNetbios and the close
  // functions set it back to 0.
  conn->rawSocket = c.lsn;
  conn->socket = nullptr;
  SetNetbiosOps(conn);
}

// One piece of a reply; a failed or timed-out receive goes to the control
// protocol, which gives up, reconnects (kRestart) or lets the wait go on.
struct ReplyReader {
  SessData* conn;
  NbConnection* c;
  uint32_t* phase;
  uint32_t budget;

  NL_STATUS piece(uint8_t* at, uint32_t* length) {
    for (;;) {
      // A fresh copy for each attempt, so *length changes on success alone and a retry asks for
      // the full room again.
      uint32_t n = *length;
      const NL_STATUS status = NcbReceive(c, at, &n, &budget, kRecvLogFailure);
      if (status == 0 && n > 0) {
        *length = n;
        return 0;
      }
      // An empty message counts as a failure: ReceiveNetbiosReply needs at least a byte per piece,
      // or its loops would make no progress.
      const NL_STATUS failed = status == 0 ? NL_RECEIVE_FAILED : status;
      bool reconnected = false;
      if (HandleReceiveTimeout(conn, phase, &reconnected, failed) != 0) {
        QLN_TRACE(1, "SendRecvNetbios : HandleReceiveTimeout rc %u 0x%X", static_cast<unsigned>(failed),
                  static_cast<unsigned>(failed));
        return failed == NL_RECEIVE_TIMEOUT ? NL_RECEIVE_TIMEOUT : NL_RECEIVE_FAILED;
      }
      // The old session and whatever part of the reply it delivered are gone. kRestart carries
      // this out through ReceiveNetbiosReply to SendRecvNetbios, which looks at the phase to
      // decide whether to send again.
      if (reconnected) return kRestart;
      // A keep-alive went out: the reply is awaited for another time-out.
      budget = budgetOf(conn);
    }
  }

  static NL_STATUS read(void* self, uint8_t* at, uint32_t* length) {
    return static_cast<ReplyReader*>(self)->piece(at, length);
  }
};

}  // namespace

// Reads up to the limit, learns the true length once the header is in, then reads off what doesn't
// fit. With a limit of 1000 and a reply of 5000, 1000 bytes are kept, 4000 go to scratch and the
// result is NL_REPLY_TOO_LONG.
NL_STATUS ReceiveNetbiosReply(ReadFn read, void* source, uint8_t* buffer, uint32_t limit, uint32_t capacity,
                              uint32_t* received) {
  *received = 0;
  uint32_t got = 0;
  uint32_t total = 0;
  bool header = false;
  uint32_t want = limit > kHeaderSize ? limit : kHeaderSize;
  while (got < want) {
    uint32_t n = want - got < kNetbiosRecvPiece ? want - got : kNetbiosRecvPiece;
    const NL_STATUS status = read(source, buffer + got, &n);
    if (status != 0) return status;
    got += n;
    if (!header && got >= kHeaderSize) {
      header = true;
      total = blockLength(buffer);
      if (total < kHeaderSize) {
        QLN_TRACE(1, "SendRecvNetbios : reply header announces %u bytes", static_cast<unsigned>(total));
        return NL_RECEIVE_FAILED;
      }
      // The target shrinks to the announced length, so a short reply ends the loop without waiting
      // for more. It stays at least a header long even if the limit is smaller.
      want = total < limit ? total : limit;
      if (want < kHeaderSize) want = kHeaderSize;
    }
  }
  // The first reads ask for up to the limit, before the length is known, so more than the reply
  // may have come in; the surplus isn't counted.
  if (got > total) got = total;
  *received = got;
  if (total <= got) return 0;
  // The rest must be taken off the session, or the next exchange would read it as the start of its
  // own reply. A failed read here, kRestart included, replaces the too-long status.
  uint32_t remaining = total - got;
  QLN_TRACE(2, "SendRecvNetbios recv overflow remainingLen %d maxRecvSize %d", static_cast<int>(remaining),
            static_cast<int>(capacity));
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kNetbiosRecvPiece]);
  if (!scratch) return NL_RECEIVE_FAILED;
  while (remaining > 0) {
    uint32_t n = remaining < kNetbiosRecvPiece ? remaining : kNetbiosRecvPiece;
    const NL_STATUS status = read(source, scratch.get(), &n);
    if (status != 0) return status;
    // Held at zero, as the unsigned count would wrap if a piece were larger than what remains.
    remaining -= n < remaining ? n : remaining;
  }
  return NL_REPLY_TOO_LONG;
}

NbConnection* NetbiosConnectionOf(const SessData* conn) {
  std::lock_guard<std::mutex> hold(mapMutex());
  auto it = connections().find(conn);
  return it == connections().end() ? nullptr : &it->second;
}

NbSession* NetbiosSessionOf(const CstEntry* e) {
  std::lock_guard<std::mutex> hold(mapMutex());
  auto it = sessions().find(e);
  return it == sessions().end() ? nullptr : &it->second;
}

// kSendHoldsShield says the caller already holds the shield, so it is neither taken nor given back
// here.
NL_STATUS SendPrimitiveNetbios(SessData* conn, const uint8_t* data, uint32_t length, uint32_t flags) {
  const bool shield = (flags & kSendHoldsShield) == 0;
  if (shield) SendShieldsUp(conn);
  // Looked up once the shield is held: if a close erased the entry before that, this gives null
  // and the send ends with NL_NO_CONNECTION.
  NbConnection* c = NetbiosConnectionOf(conn);
  const NL_STATUS status = c ? NcbSendPieces(c, data, length, flags) : NL_NO_CONNECTION;
  // The time is noted for a failed send too, while the keep-alive countdown starts afresh after a
  // success alone.
  conn->lastSendTime = TickCount();
  if (status == 0) conn->keepAliveCountdown = conn->keepAliveInterval;
  // Given back after a failure too, as the sockets' operation does: the
  // control protocol's callers rely on it.
  if (shield) SendShieldsDown(conn);
  return status;
}

NL_STATUS RecvPrimitiveNetbios(SessData* conn, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs,
                               uint32_t flags) {
  NbConnection* c = NetbiosConnectionOf(conn);
  if (!c) return NL_RECEIVE_FAILED;
  // The budget is local, so each call starts from its own time-out. Below 8000 ms it is under 16
  // units, and the first timed-out receive ends the call.
  uint32_t budget = timeoutMs / 500u;
  return NcbReceive(c, buffer, length, &budget, flags);
}

// Hangs up the old session first, but just when the connection has a reconnect window. Setting lsn
// to 0 makes sends and receives fail until a new call succeeds and prevents a second hang-up; the
// NCB and buffer stay for that call.
int ReconnectNetbios(SessData* conn, uint32_t* phase) {
  NbConnection* c = NetbiosConnectionOf(conn);
  if (c && c->lsn && conn->reconnectWindow) {
    HangUpNetbios(c->lana, c->lsn, "for old connection, new connection");
    c->lsn = 0;
    conn->rawSocket = 0;
  }
  return ReconnectTraced(conn, phase, "ReconnectNetbios");
}

void SetNetbiosOps(SessData* conn) {
  conn->send = &SendPrimitiveNetbios;
  conn->recv = &RecvPrimitiveNetbios;
  conn->reconnect = &ReconnectNetbios;
}

// Opens a new session into the existing NbConnection, so pointers to it held by a running request
// stay good. It needs both map entries from an earlier connect and works on a copy of the address,
// leaving the caller's record unchanged.
NL_STATUS ReopenNetbios(CstEntry* e, SessData* conn, const NL_NET_ADDRESS* address) {
  NbConnection* c = NetbiosConnectionOf(conn);
  NbSession* s = NetbiosSessionOf(e);
  if (!c || !s || !g_netbiosAvailable || !g_netbios) return NL_NO_TRANSPORT;
  NL_NET_ADDRESS record = *address;
  // The session's identification stays what the server knows.
  const NL_STATUS status = ConnectNetbios(s, &record, c);
  if (status == 0) conn->rawSocket = c->lsn;
  return status;
}

// Leaves the map entry in place, emptied; the caller erases it with forget.
void CloseOneNetbios(SessData* conn) {
  if (NbConnection* c = NetbiosConnectionOf(conn)) PrivateDisconnectNetbios(nullptr, c);
  ReleaseConnectionCrypto(conn);
  conn->state = 0;
  conn->rawSocket = 0;
}

NL_STATUS NetbiosConnect(CstEntry* e, SessData* conn, const NL_NET_ADDRESS* address) {
  if (!g_netbiosAvailable || !g_netbios) return NL_NO_TRANSPORT;
  NL_NET_ADDRESS record = *address;
  NbSession& s = sessionOf(e);
  NbConnection& c = connectionOf(conn);
  const NL_STATUS status = ConnectNetbios(&s, &record, &c);
  if (status != 0) {
    // Just the connection's part is dropped; the session's identity stays until DisconnectNetbios
    // erases it.
    forget(nullptr, conn);
    return status;
  }
  recordSession(e, conn, s, c);
  return 0;
}

NL_STATUS ConnectNetbiosForCopy(CstEntry* e, SessData* conn, NL_NET_ADDRESS* record, uint32_t position) {
  if (!g_netbiosAvailable || !g_netbios) return NL_NO_TRANSPORT;
  NbSession& s = sessionOf(e);
  NbConnection& c = connectionOf(conn);
  const NL_STATUS status = ConnectNetbiosViaThread(&s, record, position, &c);
  if (status != 0) {
    // Here the session's identity goes as well, so a failed attempt leaves nothing in either map
    // under these keys.
    forget(e, conn);
    return status;
  }
  recordSession(e, conn, s, c);
  return 0;
}

// Rekeys the state without touching the session itself. The NCB and buffer pointers are copied and
// the old entry erased, which leaves one owner. The keys must differ, since the erase would
// otherwise remove what was just stored.
void MoveNetbiosState(const CstEntry* fromEntry, const SessData* fromConn, const CstEntry* toEntry,
                      const SessData* toConn) {
  // Uses the maps directly: sessionOf and connectionOf take this same non-recursive mutex and
  // would deadlock.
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

// Closes one connection and leaves the session's identity for the others. The disconnect comes
// before forget, as the erased entry held the pointers to free.
void CloseNetbiosConnection(CstEntry*, SessData* conn) {
  if (NbConnection* c = NetbiosConnectionOf(conn)) {
    PrivateDisconnectNetbios(nullptr, c);
    forget(nullptr, conn);
  }
  conn->state = 0;
  conn->rawSocket = 0;
}

NL_STATUS SendRecvNetbios(SessData* conn, uint8_t* request, uint8_t* reply, uint32_t capacity) {
  if (!g_netbiosAvailable || !g_netbios) {
    QLN_TRACE(1, "SendRecvNetbios: NetbiosApiAvail = FALSE");
    return NL_NO_TRANSPORT;
  }
  request[14] = 0;
  // The block length is in the first two bytes, low byte first: 0x2C 0x01 is 300.
  const uint32_t length = static_cast<uint32_t>(request[0] | (request[1] << 8));
  NbConnection* c = NetbiosConnectionOf(conn);
  if (!c) return NL_UNKNOWN_SESSION_TRANSPORT;
  auto* context = static_cast<IQXCContext*>(conn->encryptionContext);
  const uint8_t* out = request;
  uint32_t outLength = length;
  uint32_t limit = capacity < kNetbiosBufferSize ? capacity : kNetbiosBufferSize;
  // A bare header goes out unencrypted. With an encrypted request the receive may fill the whole
  // transfer buffer whatever the caller's capacity, which CompleteReply is given separately.
  if (context && length > kHeaderSize) {
    const NL_STATUS sealed = EncryptBlock(context, request, length, conn->sendBuffer, &outLength);
    if (sealed != 0) return sealed;
    out = conn->sendBuffer;
    limit = kNetbiosBufferSize;
  }
  uint32_t phase = kPhaseSending;
  uint32_t received = 0;
  NL_STATUS status = 0;
  for (;;) {
    // Skipped after a reconnection that left another phase: the request is not sent twice, and
    // just the reply is awaited on the new session.
    if (phase == kPhaseSending) {
      status = SendWithReconnect(conn, out, outLength, request, &phase);
      if (status != 0) return status;
    }
    // Built anew for each pass, so the wait after a reconnection has the full budget.
    ReplyReader reader{conn, c, &phase, budgetOf(conn)};
    status = ReceiveNetbiosReply(&ReplyReader::read, &reader, c->buffer, limit, capacity, &received);
    if (status != kRestart) break;
    if (phase != kPhaseSending) phase = kPhaseReceiving;
  }
  return CompleteReply(conn, status, c->buffer, received, reply, capacity, "SendRecvNetbios");
}

// Works in two passes under the session mutex: first the protocol's end for open connections,
// waiting for busy ones, then the hang-up and release of each connection whatever its state.
void DisconnectNetbios(CstEntry* e, uint32_t count, uint32_t shutdownType) {
  if (!g_netbiosAvailable) {
    QLN_TRACE(3, "DisconnectNetbios : NetBIOS not available");
    return;
  }
  if (count > g_connectionsPerEntry) count = g_connectionsPerEntry;
  if (g_settings.logStatistics && count > 0)
    EventLogWriteMessage(g_eventLog, g_bundle, 1, 416, nullptr, 0u, static_cast<unsigned>(count));
  const bool locked = count > 0;
  if (locked) QXMutexAcquire(e->sessionMutex);
  for (uint32_t i = 0; i < count; ++i) {
    SessData& conn = e->conns[i];
    if (conn.state != 1) continue;
    if (conn.busy) {
      // A request runs on it: its NCB and buffer stay until it ends.
      const NbConnection* c = NetbiosConnectionOf(&conn);
      QLN_TRACE(3, "DisconnectNetbios : lsn %d in use, wait until available", c ? static_cast<int>(c->lsn) : 0);
      WaitForReleaseLocked(e);
      // The loop's increment wraps this to 0, so the scan starts again from the first connection:
      // others may have become busy or closed during the wait.
      i = static_cast<uint32_t>(-1);
      continue;
    }
    CommControlEndSession(&conn, shutdownType);
  }
  for (uint32_t i = 0; i < count; ++i) {
    SessData& conn = e->conns[i];
    // Under the send mutex: the keep-alive timer sends on idle connections.
    const bool shield = conn.sendMutex != QX_INVALID_HANDLE;
    if (shield) QXMutexAcquire(conn.sendMutex);
    CloseOneNetbios(&conn);
    // Erased while the send mutex is still held, so a sender waiting for it finds no connection
    // afterwards instead of freed buffers.
    forget(nullptr, &conn);
    if (shield) QXMutexRelease(conn.sendMutex);
  }
  forget(e, nullptr);
  e->inUse = 0;
  e->gotSession = 0;
  e->firstRequest = 0;
  e->netProvider = kProviderNone;
  if (locked) QXMutexRelease(e->sessionMutex);
}

void DeinitNetbiosProcess(uint32_t processId) {
  if (!g_sessions) return;
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    CstEntry& e = g_sessions[i];
    // DisconnectNetbios sets netProvider to kProviderNone, so a repeated call passes over entries
    // already ended. It also cuts peakSessData to the connections an entry can have.
    if (e.sysProcID == processId && e.netProvider == kProviderNetbios) DisconnectNetbios(&e, e.peakSessData, 0);
  }
}

}  // namespace qln
