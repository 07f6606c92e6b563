// The control protocol on a connection (new session, keep-alive, end,
// reconnect and resynchronisation), the send shields, the keep-alive scan
// of the session table, and wire encryption of a new connection.
#include <qlclient/eventlog.h>
#include <qx/net/QxNet.h>
#include <sys/socket.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsystem.h>

#include <cstring>
#include <memory>
#include <new>

#include "keepalive.h"
#include "netlayer.h"
#include "veltwire.h"
#include "wirecrypt.h"

namespace qln {

namespace {

// Bounded reads of one control or key-exchange reply: every piece waits
// at most what is left until the deadline.
struct TimedSource {
  SessData* conn;
  uint32_t deadline;
};

NL_STATUS readTimed(void* source, uint8_t* buffer, uint32_t* length) {
  auto* s = static_cast<TimedSource*>(source);
  const int32_t left = static_cast<int32_t>(s->deadline - TickCount());
  if (left <= 0) return NL_RECEIVE_FAILED;
  const NL_STATUS status = s->conn->recv(s->conn, buffer, length, static_cast<uint32_t>(left), kRecvLogFailure);
  return status == NL_RECEIVE_TIMEOUT ? NL_RECEIVE_FAILED : status;
}

// One control request; with a reply buffer the reply is read (waiting at
// most waitMs) and its status word is the result. *received gets its
// length.
NL_STATUS controlExchange(SessData* conn, uint16_t command, uint8_t* reply, uint32_t replySize,
                          const uint8_t* records, uint32_t sendFlags, uint32_t waitMs, uint32_t* received) {
  QLN_TRACE(4, "SendRecvCommControl: in");
  if (received) *received = 0;
  if (!conn->send || !conn->recv) return NL_UNKNOWN_SESSION_TRANSPORT;
  const uint32_t length = kControlRecords + (records ? getU32(records) : 4);
  if (length > 0xFFFFu) return NL_SEND_FAILED;
  uint8_t small[kControlReplyMax];
  uint8_t* frame = small;
  std::unique_ptr<uint8_t[]> large;
  if (length > sizeof small) {
    large.reset(new (std::nothrow) uint8_t[length]);
    if (!large) return NL_START_FAILED;
    frame = large.get();
  }
  uint8_t id[kClientIdSize];
  uint16_t port = 0;
  {
    CstEntry* e = conn->owner;
    SessionLock hold(e);
    std::memcpy(id, e->clientId, kClientIdSize);
    port = e->clientPort;
  }
  BuildControlFrame(frame, length, command, id, port, records);
  NL_STATUS status = conn->send(conn, frame, length, sendFlags);
  if (status == 0 && reply) {
    TimedSource source{conn, TickCount() + (waitMs ? waitMs : 1)};
    uint32_t got = 0;
    status = ReadFramedBlock(&readTimed, &source, reply, replySize, &got);
    if (received) *received = got;
    if (status == 0) status = getU16(reply + 10);
  }
  QLN_TRACE(4, "SendRecvCommControl: out");
  return status;
}

void setupWait(uint32_t* waitMs) {
  *waitMs = g_settings.connectTimeoutMs ? g_settings.connectTimeoutMs : 15000;
}

NL_STATUS sendToMe(SessData* conn) {
  QLN_TRACE(3, "CommControlSendToMe: in");
  const NL_STATUS status = controlExchange(conn, kCmdSendToMe, nullptr, 0, nullptr, kSendLogFailure | kSendHoldsShield,
                                           0, nullptr);
  QLN_TRACE(3, "CommControlSendToMe: out");
  return status;
}

// What is left of the reconnect window for one answer; a late attempt
// still gets a moment for it.
uint32_t windowWait(uint32_t deadline) {
  const int32_t left = static_cast<int32_t>(deadline - TickCount());
  return left < 250 ? 250u : static_cast<uint32_t>(left);
}

// Reads one resent reply off the connection and throws it away, waiting
// at most what is left of the reconnect window (a moment at the least).
NL_STATUS dropResentReply(SessData* conn, uint32_t deadline) {
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kCryptoBufferSize]);
  if (!scratch) return NL_START_FAILED;
  TimedSource source{conn, TickCount() + windowWait(deadline)};
  uint32_t got = 0;
  return ReadFramedBlock(&readTimed, &source, scratch.get(), kCryptoBufferSize, &got);
}

// The reconnect outcome in the event log (client bundle; its fallback
// text while the bundle has none).
void logReconnect(NL_STATUS result) {
  uint32_t message = 415;
  if (result == 0)
    message = 411;
  else if (result == NL_SERVER_CONTROL_ERROR(0))
    message = 412;
  else if (result == NL_RECONNECT_DISABLED)
    message = 413;
  else if (result == NL_SERVER_CONTROL_ERROR(1) || result == NL_RECONNECT_RETRY)
    message = 414;
  const unsigned status = result == 0 ? 0u : NL_RECONNECT_FAILED;
  char text[256] = {};
  if (g_bundle) xGetMessageText(g_bundle, message, text, sizeof text);
  if (text[0]) {
    EventLogWriteMessage(g_eventLog, g_bundle, 4, message, nullptr, status, static_cast<unsigned>(result));
  } else {
    EventLogWriteMessage(g_eventLog, g_bundle, 4, message, "QLNET message %u: status %u (%u)", message, status,
                         static_cast<unsigned>(result));
  }
}

// The session mutex taken by a thread that holds a send mutex (against
// the lock order): tried until the deadline, so that a closer holding the
// session mutex and waiting for this send mutex is never deadlocked.
bool trySessionLock(CstEntry* e, uint32_t deadline) {
  for (;;) {
    if (QX_SUCCEEDED(QXMutexTryAcquire(e->sessionMutex))) return true;
    if (static_cast<int32_t>(deadline - TickCount()) <= 0) return false;
    QXSleep(5);
  }
}

void countDown(uint32_t shutdownType) {
  TimerMutexAcquire();
  const bool last = g_veltConnections > 0 && --g_veltConnections == 0;
  TimerMutexRelease();
  if (last) KeepAliveTerm(shutdownType);
}

// The session table as the keep-alive scan reads it.
struct SessionTable {
  uint32_t sessions() { return g_sessions ? kMaxSessions : 0; }
  bool established(uint32_t s) { return g_sessions[s].gotSession == 1; }
  uint32_t slots(uint32_t s) {
    const uint32_t n = g_sessions[s].peakSessData;
    return n < g_connectionsPerEntry ? n : g_connectionsPerEntry;
  }
  SessData* conn(uint32_t s, uint32_t i) { return &g_sessions[s].conns[i]; }
  bool open(SessData* c) { return c->state == 1; }
  uint32_t countdown(SessData* c) { return c->keepAliveCountdown; }
  uint32_t lastSend(SessData* c) { return c->lastSendTime; }
  bool tryLock(SessData* c) {
    return c->sendMutex == QX_INVALID_HANDLE || QX_SUCCEEDED(QXMutexTryAcquire(c->sendMutex));
  }
  void unlock(SessData* c) {
    if (c->sendMutex != QX_INVALID_HANDLE) QXMutexRelease(c->sendMutex);
  }
  NL_STATUS keepAlive(SessData* c) {
    const NL_STATUS status = CommControlKeepAlive(c);
    QLN_TRACE(3, "TimerProc: KeepAlive returns %d", static_cast<int>(status));
    return status;
  }
  bool reconnect(SessData* c) {
    if (c->busy) {
      // A request waits on this socket in another thread: it is woken and
      // reconnects itself (with its own phase) once it has the send mutex.
      if (c->socket) shutdown(static_cast<int>(QxNetTcpSocketGetId(c->socket)), SHUT_RDWR);
      QLN_TRACE(2, "TimerProc: the request's own thread reconnects");
      return false;
    }
    uint32_t phase = kPhaseIdle;
    const bool ok = c->reconnect && c->reconnect(c, &phase) != 0;
    if (!ok) QLN_TRACE(1, "TimerProc: Reconnect failed, session closed");
    return ok;
  }
  uint32_t now() { return TickCount(); }
};

uint32_t scanSessions(const std::atomic<bool>& stopping) {
  SessionTable table;
  return ScanKeepAlives(table, stopping);
}

}  // namespace

void InstallKeepAliveScan() { g_keepAliveScan = &scanSessions; }

void SendShieldsUp(SessData* conn) {
  if (conn->sendMutex == QX_INVALID_HANDLE) {
    QLN_TRACE(2, "SendShieldsUp: mutex was NULL");
    return;
  }
  QXMutexAcquire(conn->sendMutex);
}

void SendShieldsDown(SessData* conn) {
  if (conn->sendMutex == QX_INVALID_HANDLE) {
    QLN_TRACE(2, "SendShieldsDown: mutex was NULL");
    return;
  }
  QXMutexRelease(conn->sendMutex);
}

NL_STATUS SendRecvCommControl(SessData* conn, uint16_t command, uint8_t* reply, uint32_t replySize,
                              const uint8_t* records, uint32_t sendFlags) {
  uint32_t wait = 0;
  setupWait(&wait);
  return controlExchange(conn, command, reply, replySize, records, sendFlags, wait, nullptr);
}

NL_STATUS SendRecvCommControlReply(SessData* conn, uint16_t command, uint8_t* reply, uint32_t replySize,
                                   const uint8_t* records, uint32_t sendFlags, uint32_t* received) {
  uint32_t wait = 0;
  setupWait(&wait);
  return controlExchange(conn, command, reply, replySize, records, sendFlags, wait, received);
}

NL_STATUS GetCommCtlError(const uint8_t* reply, uint32_t length) {
  const NL_STATUS status = ControlError(reply, length);
  if (length >= kControlRecords)
    QLN_TRACE(2, "GetCommCtlError: Command %d returns %d", static_cast<int>(getU16(reply + 34)), static_cast<int>(status));
  return status;
}

NL_STATUS CommControlNewSession(SessData* conn) {
  TlvBlock records;
  records.number(kTagProtocolLevel, 15).number(kTagClientLevel, 13);
  if (conn->veltOn == 1) records.empty(kTagVelt);
  uint8_t reply[kControlReplyMax];
  uint32_t received = 0;
  uint32_t wait = 0;
  setupWait(&wait);
  NL_STATUS status =
      controlExchange(conn, kCmdNewSession, reply, sizeof reply, records.finish(), kSendLogFailure, wait, &received);
  if (status != 0) {
    QLN_TRACE(1, "CommControlNewSession: send/recv error=%d", static_cast<int>(status));
    return status;
  }
  NewSessionReply r;
  status = ParseNewSessionReply(reply, received, &r);
  conn->serverProtocolLevel = r.protocolLevel;
  conn->serverSessionId = r.sessionId;
  conn->keepAliveInterval = r.keepAliveMs;
  conn->keepAliveCountdown = r.keepAliveMs;
  conn->reconnectWindow = r.windowMs;
  conn->receiveTimeout = r.receiveTimeoutMs;
  conn->nudgeAfterReceive = r.nudge ? 1 : 0;
  TimerMutexAcquire();
  if (r.keepAliveMs > g_largestKeepAlive) g_largestKeepAlive = r.keepAliveMs;
  TimerMutexRelease();
  return status;
}

NL_STATUS CommControlKeepAlive(SessData* conn) {
  return controlExchange(conn, kCmdKeepAlive, nullptr, 0, nullptr, kSendHoldsShield, 0, nullptr);
}

NL_STATUS CommCtl_SessDataNewConnection(SessData* conn, CstEntry* e, SatEntry* sat, const NL_NET_ADDRESS* address) {
  if (address) {
    conn->peer = *address;
  } else {
    std::memset(&conn->peer, 0, sizeof conn->peer);
    conn->peer.addressFamily = NL_UNKNOWN_TRANSPORT;
  }
  if (!conn->veltOn) return 0;
  const uint32_t major = sat->engineVersion >> 16;
  const uint32_t minor = sat->engineVersion & 0xFFFFu;
  if (major < 7 || (major == 7 && minor < 90)) {
    QLN_TRACE(2, "CommCtl_SessDataNewConnection: Server Pre-VELT");
    conn->veltOn = 0;
    return 0;
  }
  const uint32_t setupTimeout = conn->receiveTimeout;
  const NL_STATUS status = CommControlNewSession(conn);
  if ((status >= NL_SERVER_CONTROL_ERROR(0) && status <= NL_SERVER_CONTROL_ERROR(7)) ||
      (status == 0 && conn->keepAliveInterval == 0)) {
    QLN_TRACE(2, "CommCtl_SessDataNewConnection: CommControlNewSession error %d", static_cast<int>(status));
    conn->veltOn = 0;
    conn->keepAliveCountdown = 0;
    conn->keepAliveInterval = 0;
    conn->receiveTimeout = setupTimeout;
    return 0;
  }
  if (status != 0) {
    // The caller closes the half-set-up session.
    QLN_TRACE(1, "CommCtl_SessDataNewConnection: CommControlNewSession failed, session gone");
    conn->veltOn = 0;
    conn->keepAliveCountdown = 0;
    conn->keepAliveInterval = 0;
    return status;
  }
  TimerMutexAcquire();
  const bool first = g_veltConnections == 0;
  TimerMutexRelease();
  // Established for the timer at once (every new connection, not only the
  // first: otherwise a second session's connection goes unwatched until
  // the next due time of another one).
  e->gotSession = 1;
  if (first) KeepAliveInit();
  if (conn->veltOn) {
    TimerMutexAcquire();
    ++g_veltConnections;
    TimerMutexRelease();
    if (e->netProvider == kProviderSockets) NetDisableSendBuffering(conn);
    KeepAliveNudge();
  }
  return 0;
}

NL_STATUS CommControlEndSession(SessData* conn, uint32_t shutdownType) {
  if (!conn->veltOn) return 0;
  NL_STATUS status = 0;
  if (conn->keepAliveInterval != 0 && shutdownType == 0) {
    QLN_TRACE(3, "CommControlEndSession: sending EndSession command");
    status = controlExchange(conn, kCmdEndSession, nullptr, 0, nullptr, 0, 0, nullptr);
  }
  conn->veltOn = 0;
  conn->keepAliveCountdown = 0;
  countDown(shutdownType);
  return status;
}

namespace {

// A connection that cannot go on: closed, its keep-alive stopped and, with
// `veltOff`, no longer counted among the VELT connections. The caller holds
// its send shield.
void dropConnection(SessData* conn, bool veltOff) {
  conn->keepAliveCountdown = 0;
  conn->keepAliveInterval = 0;
  CstEntry* e = conn->owner;
  const bool locked = trySessionLock(e, TickCount() + 2000);
  if (e->netProvider == kProviderNetbios)
    CloseOneNetbios(conn);
  else
    CloseOneSocket(conn, false);
  if (locked) QXMutexRelease(e->sessionMutex);
  if (veltOff && conn->veltOn) {
    conn->veltOn = 0;
    countDown(0);
  }
}

}  // namespace

NL_STATUS TryToReconnect(SessData* conn, uint32_t* phase) {
  QLN_TRACE(3, "TryToReconnect: in");
  CstEntry* e = conn->owner;
  const uint32_t phaseBefore = *phase;
  uint32_t scenario = 0;
  NL_STATUS result = 0;
  if (conn->reconnectWindow == 0) {
    QLN_TRACE(2, "TryToReconnect : RECONNECT_DISABLED");
    result = NL_RECONNECT_DISABLED;
  } else {
    const uint32_t deadline = TickCount() + conn->reconnectWindow;
    NL_NET_ADDRESS address = conn->peer;
    if (address.addressFamily != NL_TCPIP && g_sat && e->satNdx < kSatEntries)
      SatEntryToNetAddr(&address, g_sat[e->satNdx]);
    QLN_TRACE(2, "TryToReconnect : Velt on...so try to reconnect now");
    uint32_t delay = 500;
    NL_STATUS status = NL_RECONNECT_RETRY;
    bool connected = false;
    uint32_t serverReceived = 0, serverSent = 0;
    while (status == NL_RECONNECT_RETRY) {
      const int32_t left = static_cast<int32_t>(deadline - TickCount());
      if (left <= 0) break;
      // No sleep runs past the window: the last attempt is made at its end.
      const bool last = delay >= static_cast<uint32_t>(left);
      QXSleep(last ? static_cast<uint32_t>(left) : delay);
      if (delay < 8000) delay *= 2;
      if (!connected) {
        const bool netbios = e->netProvider == kProviderNetbios;
        if (!netbios && e->netProvider != kProviderSockets) continue;
        if (!trySessionLock(e, deadline)) continue;
        const NL_STATUS opened =
            netbios ? ReopenNetbios(e, conn, &address) : OpenSocketsEndpoint(e, conn, &address, false);
        QXMutexRelease(e->sessionMutex);
        if (opened != 0) continue;
        connected = true;
        if (!netbios) NetDisableSendBuffering(conn);
      }
      TlvBlock records;
      records.number(kTagReceived, conn->clientReceived)
          .number(kTagSent, conn->clientSent)
          .number(kTagSessionId, conn->serverSessionId);
      uint8_t reply[kControlReplyMax];
      uint32_t received = 0;
      status = controlExchange(conn, kCmdReconnect, reply, sizeof reply, records.finish(),
                               kSendLogFailure | kSendHoldsShield, windowWait(deadline), &received);
      if (status == 0) status = ParseReconnectReply(reply, received, &serverReceived, &serverSent);
      QLN_TRACE(2, "TryToReconnect: Reconnect returns %d, client_sent=%d, server_rcvd=%d, server_sent=%d, client_rcvd=%d",
                static_cast<int>(status), static_cast<int>(conn->clientSent), static_cast<int>(serverReceived),
                static_cast<int>(serverSent), static_cast<int>(conn->clientReceived));
      if (last) break;
    }
    result = status;
    if (status == 0) {
      scenario = ReconnectScenario(*phase, conn->clientSent, static_cast<uint16_t>(serverReceived),
                                   static_cast<uint16_t>(serverSent), conn->clientReceived);
      const ReconnectAction action =
          DecideReconnect(scenario, phase, &conn->clientSent, static_cast<uint16_t>(serverReceived));
      result = action.result;
      if (action.sendToMe) {
        result = sendToMe(conn);
        QLN_TRACE(2, "TryToReconnect: SendToMe returns %d", static_cast<int>(result));
        if (result == 0 && *phase == kPhaseIdle) {
          // Nobody waits for this reply any more (its request has ended):
          // left in the socket, the next request would take it for its own.
          result = dropResentReply(conn, deadline);
          if (result == 0) conn->clientReceived = static_cast<uint16_t>(serverReceived);
          QLN_TRACE(2, "TryToReconnect: resent reply dropped, result %d", static_cast<int>(result));
        }
      }
    }
  }
  QLN_TRACE(2, "TryToReconnect: result %d, phase %d -> %d, socket %lld, scenario %d", static_cast<int>(result),
            static_cast<int>(phaseBefore), static_cast<int>(*phase),
            static_cast<long long>(reinterpret_cast<intptr_t>(conn->socket)), static_cast<int>(scenario));
  logReconnect(result);
  if (result != 0) dropConnection(conn, result != NL_RECONNECT_DISABLED);
  QLN_TRACE(3, "TryToReconnect: out");
  return result;
}

namespace {

// A receive time-out on the request awaited: whether the peer has now been
// silent on it for longer than the reconnect window. A peer that is alive
// but stopped takes keep-alives into its socket and never answers.
bool silentTooLong(SessData* conn) {
  const uint32_t now = TickCount();
  if (!conn->silent || conn->silentRequest != conn->clientSent) {
    conn->silent = true;
    conn->silentRequest = conn->clientSent;
    conn->silentSince = now;
    return false;
  }
  return now - conn->silentSince >= conn->reconnectWindow;
}

}  // namespace

int HandleReceiveTimeout(SessData* conn, uint32_t* phase, bool* reconnected, NL_STATUS status) {
  *reconnected = false;
  if (!conn->veltOn) return 1;
  if (status == NL_RECEIVE_TIMEOUT && silentTooLong(conn)) {
    QLN_TRACE(1, "HandleReceiveTimeout: no reply within the reconnect window of %u ms",
              static_cast<unsigned>(conn->reconnectWindow));
    conn->silent = false;
    // A reply that comes after all would be taken for the next request's.
    SendShieldsUp(conn);
    dropConnection(conn, true);
    SendShieldsDown(conn);
    return 1;
  }
  SendShieldsUp(conn);
  if (status == NL_RECEIVE_TIMEOUT) status = CommControlKeepAlive(conn);
  int result = 0;
  if (status != 0) {
    if (conn->reconnect && conn->reconnect(conn, phase) != 0) {
      *reconnected = true;
    } else {
      result = 1;
    }
  }
  SendShieldsDown(conn);
  return result;
}

// ---------------------------------------------------------------------------
// Wire encryption of a connection

bool HaveWireCredential() { return WireCredential() != nullptr; }

void ReleaseConnectionCrypto(SessData* conn) {
  if (conn->encryptionContext) {
    if (const QxcapiFunctionTable* t = CryptoTable())
      t->ReleaseContext(static_cast<IQXCContext*>(conn->encryptionContext));
    conn->encryptionContext = nullptr;
  }
  delete[] conn->sendBuffer;
  delete[] conn->receiveBuffer;
  conn->sendBuffer = nullptr;
  conn->receiveBuffer = nullptr;
}

namespace {

NL_STATUS sendKeyExchange(void* source, const uint8_t* bytes, uint32_t length) {
  SessData* conn = static_cast<TimedSource*>(source)->conn;
  return conn->send(conn, bytes, length, kSendLogFailure | kSendHoldsShield);
}

}  // namespace

NL_STATUS negotiateKey(SessData* conn) {
  if (!conn->encryptionContext || !conn->sendBuffer || !conn->receiveBuffer) return NL_START_FAILED;
  // Off the connection for the exchange: the transport must not encrypt it.
  auto* context = static_cast<IQXCContext*>(conn->encryptionContext);
  conn->encryptionContext = nullptr;
  uint32_t wait = 0;
  setupWait(&wait);
  TimedSource source{conn, TickCount() + wait};
  KeyExchangeIo io;
  io.source = &source;
  io.send = &sendKeyExchange;
  io.read = &readTimed;
  bool plain = false;
  const NL_STATUS status = NegotiateKeyOver(context, conn->sendBuffer, conn->receiveBuffer, io, &plain);
  conn->encryptionContext = context;
  if (status == 0 && plain) {
    if (WireEncryptionMode() != QXC_MODE_NEVER) QLN_TRACE(2, "negotiateKey: the connection runs unencrypted");
    ReleaseConnectionCrypto(conn);
  }
  return status;
}

NL_STATUS SetUpWireEncryption(SessData* conn, const SatEntry* sat) {
  if (!HaveWireCredential()) return 0;
  const uint32_t major = sat->engineVersion >> 16;
  const uint32_t minor = sat->engineVersion & 0xFFFFu;
  if (major < 8 || (major == 8 && minor < 50)) {
    if (WireEncryptionMode() == QXC_MODE_ALWAYS) {
      QLN_TRACE(1, "SessDataNewConnection: %d.%d server does not support encryption", static_cast<int>(major),
                static_cast<int>(minor));
      return QXC_S_CLIENT_REQUIRES_ENCRYPTION;
    }
    if (WireEncryptionMode() != QXC_MODE_NEVER)
      QLN_TRACE(2, "SessDataNewConnection: %d.%d server: the connection runs unencrypted", static_cast<int>(major),
                static_cast<int>(minor));
    return 0;
  }
  const QxcapiFunctionTable* t = CryptoTable();
  IQXCContext* context = nullptr;
  const uint32_t created = t->CreateContext(WireCredential(), &context, nullptr, 0);
  if (created != 0) return created;
  if (!context) return 0;
  conn->encryptionContext = context;
  conn->sendBuffer = new (std::nothrow) uint8_t[kCryptoBufferSize];
  conn->receiveBuffer = new (std::nothrow) uint8_t[kCryptoBufferSize];
  if (!conn->sendBuffer || !conn->receiveBuffer) {
    QLN_TRACE(1, "SessDataNewConnection: error allocating encryption buffers");
    ReleaseConnectionCrypto(conn);
    return NL_START_FAILED;
  }
  return negotiateKey(conn);
}

}  // namespace qln
