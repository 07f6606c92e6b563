// The sockets transport: start and end of socket use, the connect of a
// connection (bounded by the "TCP connect timeout"), one request out and
// its reply in, and the close of connections. TCP/IP only: SPX does not
// exist on this system.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <qlclient/eventlog.h>
#include <qx/net/QxNet.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "keepalive.h"
#include "netlayer.h"
#include "wirecrypt.h"

namespace qln {

namespace {

// Upper limit for one locked send and for one read of a reply.
constexpr uint32_t kChunk = 65535;
constexpr uint32_t kMessageTooLong = 10040;
constexpr uint32_t kPhaseSend = kPhaseSending;
constexpr uint32_t kPhaseReceive = kPhaseReceiving;
constexpr uint32_t kWsaInterrupted = 10004;

// Returns -1 for a connection without a socket, so traces can call it at any time.
int fdOf(const SessData* conn) {
  return conn->socket ? static_cast<int>(QxNetTcpSocketGetId(conn->socket)) : -1;
}

// The socket codes carry the plain error number in their low 16 bits: 0x2714 there gives 10004,
// which kWsaInterrupted is compared with.
uint32_t wsaOf(ENUM_QX_E_SOCKET code) { return static_cast<uint32_t>(code) & 0xFFFFu; }

void logSocketFailure(uint32_t level, const char* function, uint32_t error) {
  EventLogWriteMessage(g_eventLog, g_bundle, level, 406, nullptr, NL_TRANSPORT_FAILED, function, error);
}

// Connects within `timeoutMs`.
NL_STATUS connectBounded(qx::net::TcpClientSocket2* socket, const qx_sockaddr_union* target, socklen_t length,
                         uint32_t timeoutMs) {
  const ENUM_QX_E_SOCKET code = QxNetTcpClientSocketConnectBounded(socket, target, length, timeoutMs);
  if (code == QX_E_SOCKET_OK) return 0;
  if (code == QX_E_SOCKET_ETIMEDOUT)
    QLN_TRACE(2, "establishConnection : connect not done within %u ms", static_cast<unsigned>(timeoutMs));
  else
    QLN_TRACE(2, "establishConnection : connect failed : 0x%X", static_cast<unsigned>(code));
  return NL_CONNECT_FAILED;
}

}  // namespace

// A 32-bit millisecond count that wraps. Compare times by unsigned subtraction, which survives the
// wrap: a start of 0xFFFFFFF0 and a present of 0x10 give 32 ms.
uint32_t TickCount() { return QXPerfGetCountMS(); }

// Success means only that the socket interface did not fail to start. Whether a transport can be
// used is told by g_tcpAvailable and g_spxAvailable, and OpenSocketsEndpoint refuses to connect
// when TCP is not available.
NL_STATUS InitSockets() {
  g_tcpAvailable = 0;
  g_spxAvailable = 0;
  if (g_settings.wantTcp) {
    if (QxNetTcpSocketStaticInit() != 0) {
      QLN_TRACE(1, "InitSockets : WSAStartup failed, error %d", 0);
      return NL_SOCKETS_START_FAILED;
    }
    qx::net::TcpClientSocket2* probe = nullptr;
    // TCP counts as available only if a probe socket can be both created and destroyed; it is
    // never connected.
    if (QxNetTcpClientSocketStaticCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP, &probe) == QX_E_SOCKET_OK) {
      qx::net::TcpSocket2* any = probe;
      if (QxNetTcpSocketStaticDestroy(&any) == QX_E_SOCKET_OK) g_tcpAvailable = 1;
    }
  }
  // SPX: the probe socket answers WSAEAFNOSUPPORT (10047) here, as on a
  // machine without the protocol.
  if (g_settings.wantSpx) QLN_TRACE(3, "InitSockets : SPX not available (10047)");
  if (!g_tcpAvailable && !g_spxAvailable) QxNetTcpSocketStaticUninit();
  return 0;
}

// Closes the sessions that the given process holds over sockets and leaves entries of other
// processes and providers alone. The socket interface is ended last, since the closes still need
// it.
void DeinitSockets(uint32_t processId, uint32_t shutdownType) {
  if (g_sessions) {
    for (uint32_t i = 0; i < kMaxSessions; ++i) {
      CstEntry& e = g_sessions[i];
      if (e.sysProcID == processId && e.gotSession && e.netProvider == kProviderSockets)
        CloseSocketsEndpoint(&e, e.peakSessData, shutdownType);
    }
  }
  QxNetTcpSocketStaticUninit();
}

// Until the connection stands, the new socket belongs to this function, and each failure after its
// creation destroys it. conn and e are first written after the last step that can fail, so a
// failed call leaves both as they were. conn->state is not set here.
NL_STATUS OpenSocketsEndpoint(CstEntry* e, SessData* conn, const NL_NET_ADDRESS* address, bool fillId) {
  const uint32_t started = TickCount();
  if (QxNetTcpSocketStaticInit() != 0) {
    QLN_TRACE(1, "OpenSocketsEndpoint : socket interface did not start");
    return NL_TRANSPORT_FAILED;
  }
  // The length selects the address form: 6 is a port of 2 bytes and an IPv4 address of 4; 26 is
  // port 2, flow info 4, IPv6 address 16 and scope 4.
  if (address->addressFamily != NL_TCPIP || !g_tcpAvailable ||
      (address->addressLength2 != 6 && address->addressLength2 != 26)) {
    // SPX records end here too: the transport does not exist.
    QLN_TRACE(2, "OpenSocketsEndpoint : no available transport");
    return NL_NO_TRANSPORT;
  }
  const bool v4 = address->addressLength2 == 6;
  qx::net::TcpClientSocket2* socket = nullptr;
  ENUM_QX_E_SOCKET code =
      QxNetTcpClientSocketStaticCreate(v4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP, &socket);
  if (code != QX_E_SOCKET_OK) {
    QLN_TRACE(1, "OpenSocketsEndpoint : socket failed : 0x%X", static_cast<unsigned>(code));
    logSocketFailure(4, "socket", wsaOf(code));
    return NL_TRANSPORT_FAILED;
  }
  // The destroy call takes the address of a base class pointer, hence the extra variable.
  auto drop = [&socket] {
    qx::net::TcpSocket2* any = socket;
    QxNetTcpSocketStaticDestroy(&any);
    socket = nullptr;
  };
  qx_sockaddr_union local{};
  qx_sockaddr_union target{};
  socklen_t length;
  if (v4) {
    // Only the family is set; address and port stay zero, so the system picks both.
    local.sin.sin_family = AF_INET;
    target.sin.sin_family = AF_INET;
    // The bytes are copied unswapped, so the record must hold port and address in network order.
    std::memcpy(&target.sin.sin_port, address->address, 2);
    std::memcpy(&target.sin.sin_addr, address->address + 2, 4);
    length = sizeof(sockaddr_in);
  } else {
    local.sin6.sin6_family = AF_INET6;
    target.sin6.sin6_family = AF_INET6;
    std::memcpy(&target.sin6.sin6_port, address->address, 2);
    std::memcpy(&target.sin6.sin6_flowinfo, address->address + 2, 4);
    std::memcpy(&target.sin6.sin6_addr, address->address + 6, 16);
    std::memcpy(&target.sin6.sin6_scope_id, address->address + 22, 4);
    length = sizeof(sockaddr_in6);
  }
  code = QxNetTcpClientSocketBind(socket, &local, length);
  if (code != QX_E_SOCKET_OK) {
    QLN_TRACE(1, "OpenSocketsEndpoint : bind failed : 0x%X", static_cast<unsigned>(code));
    logSocketFailure(4, "bind", wsaOf(code));
    drop();
    return NL_TRANSPORT_FAILED;
  }
  char text[96] = {};
  int textSize = sizeof text;
  // Serves the trace only; when no text can be made, the connect goes ahead without it.
  if (QxNetInetSocketAddressGetDiagnosticStr(&target, text, &textSize) == 0)
    QLN_TRACE(3, "OpenSocketsEndpoint: Target TCP address : %s ", text);
  if (connectBounded(socket, &target, length, g_settings.connectTimeoutMs) != 0) {
    QLN_TRACE(2, "OpenSocketsEndpoint : connect (tcp) failed : 0x%X", static_cast<unsigned>(NL_CONNECT_FAILED));
    drop();
    return NL_CONNECT_FAILED;
  }
  qx_sockaddr_union mine{};
  int mineSize = sizeof mine;
  code = QxNetTcpClientSocketGetLocalAddress(socket, &mine, &mineSize);
  if (code != QX_E_SOCKET_OK) {
    logSocketFailure(4, "getsocketname", wsaOf(code));
    drop();
    return NL_TRANSPORT_FAILED;
  }
  if (fillId) {
    // The identity lives in the shared entry, so it is written under the session's lock.
    SessionLock hold(e);
    std::memset(e->clientId, 0, sizeof e->clientId);
    // Layout: four bytes 0xFF, two bytes zero, then the IPv4 address from byte 6. For IPv6 the
    // address is not stored; byte 5 is set to 1 instead. The port stays in network order.
    std::memset(e->clientId, 0xFF, 4);
    if (v4) {
      std::memcpy(e->clientId + 6, &mine.sin.sin_addr, 4);
      std::memcpy(&e->clientPort, &mine.sin.sin_port, 2);
    } else {
      e->clientId[5] = 1;
      std::memcpy(&e->clientPort, &mine.sin6.sin6_port, 2);
    }
  }
  // Keep-alive stays off until the set-up decides; requests leave at once.
  const int off = 0, on = 1;
  // Neither option is vital: if setting one fails, that is traced and the connection is still
  // used.
  if (QxNetTcpClientSocketSetsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&off),
                                     sizeof off) != QX_E_SOCKET_OK) {
    QLN_TRACE(2, "OpenSocketsEndpoint : setsockopt (SO_KEEPALIVE) failed");
    logSocketFailure(2, "setsockopt (SO_KEEPALIVE)", 0);
  }
  if (QxNetTcpClientSocketSetsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                                     sizeof on) != QX_E_SOCKET_OK)
    QLN_TRACE(2, "OpenSocketsEndpoint : setsockopt (TCP_NODELAY) failed");
  // From here the connection owns the socket; CloseOneSocket or ReconnectSockets destroys it.
  conn->socket = socket;
  conn->rawSocket = 0;
  // Set once by the first connection: later ones run beside requests.
  if (e->netProvider != kProviderSockets) e->netProvider = kProviderSockets;
  if (g_settings.logStatistics)
    EventLogWriteMessage(g_eventLog, g_bundle, 1, 418, nullptr, 0u, "TCP/IP",
                         static_cast<unsigned>(TickCount() - started));
  QLN_TRACE(3, "OpenSocketsEndpoint : session established : %lld",
            static_cast<long long>(QxNetTcpSocketGetId(socket)));
  return 0;
}

// A refusal by the system is only logged; the connection goes on with its usual send buffer.
void NetDisableSendBuffering(SessData* conn) {
  if (!conn->socket) return;
  const int zero = 0;
  if (QxNetTcpClientSocketSetsockopt(conn->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&zero),
                                     sizeof zero) != QX_E_SOCKET_OK) {
    QLN_TRACE(2, "NetDisableSendBuffering : setsockopt (TCP, SO_SNDBUF) failed");
    logSocketFailure(2, "setsockopt (TCP, SO_SNDBUF)", 0);
  }
}

// Idle time and probe interval both come from the connect timeout: 15000 ms gives 15 seconds each.
// The calls are chained, so the first failure skips the rest, and the log names SO_KEEPALIVE
// whichever one failed.
void EnableKernelKeepAlive(SessData* conn) {
  if (!conn->socket) return;
  const int on = 1;
  int seconds = static_cast<int>(g_settings.connectTimeoutMs / 1000u);
  // A timeout below 1000 ms would divide down to 0, which is not a valid keep-alive time.
  if (seconds < 1) seconds = 1;
  const int fd = fdOf(conn);
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) != 0) {
    QLN_TRACE(2, "EnableKernelKeepAlive : setsockopt failed : errno %d", errno);
    logSocketFailure(2, "setsockopt (SO_KEEPALIVE)", static_cast<uint32_t>(errno));
  }
}

// Sends go through this pointer so that the function can be replaced; receives call the library
// directly.
SocketSendFn g_socketSend = &QxNetTcpClientSocketSend;

// Sends in chunks of at most 65535 bytes: 70000 bytes go out as 65535 and 4465. sendMutex is taken
// for each chunk, not for the whole block, unless kSendHoldsShield says that the caller already
// holds it. Each way out of the loop body must release it under that same condition.
NL_STATUS SendPrimitiveSockets(SessData* conn, const uint8_t* bytes, uint32_t length, uint32_t flags) {
  uint32_t done = 0;
  while (done < length) {
    const uint32_t chunk = length - done < kChunk ? length - done : kChunk;
    if (!(flags & kSendHoldsShield)) QXMutexAcquire(conn->sendMutex);
    // Checked again under the mutex for each chunk, because the connection can be closed between
    // two of them.
    if (conn->state == 0 || !conn->socket) {
      if (!(flags & kSendHoldsShield)) QXMutexRelease(conn->sendMutex);
      return NL_NO_CONNECTION;
    }
    uint32_t sent = 0;
    ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
    while (sent < chunk) {
      int64_t n = 0;
      code = g_socketSend(conn->socket, reinterpret_cast<const char*>(bytes + done + sent), chunk - sent, 0, &n);
      // An interrupted call is repeated from the same offset.
      if (code != QX_E_SOCKET_OK && wsaOf(code) == kWsaInterrupted) continue;
      // Treating a result of zero bytes as a failure keeps this loop from spinning without
      // progress.
      if (code != QX_E_SOCKET_OK || n <= 0) break;
      sent += static_cast<uint32_t>(n);
    }
    conn->lastSendTime = TickCount();
    if (sent < chunk) {
      QLN_TRACE(1, "SendPrimitiveSockets : send error 0x%X : Length = %d Socket = %lld", static_cast<unsigned>(code),
                static_cast<int>(length), static_cast<long long>(fdOf(conn)));
      if (flags & kSendLogFailure)
        EventLogWriteMessage(g_eventLog, g_bundle, 4, 402, nullptr, NL_SEND_FAILED, wsaOf(code), length);
      if (!(flags & kSendHoldsShield)) QXMutexRelease(conn->sendMutex);
      return NL_SEND_FAILED;
    }
    // A chunk that went out whole starts the keep-alive wait again.
    conn->keepAliveCountdown = conn->keepAliveInterval;
    if (!(flags & kSendHoldsShield)) QXMutexRelease(conn->sendMutex);
    done += chunk;
  }
  return 0;
}

// *length holds the buffer size on entry and the bytes received on success; a failure leaves it
// unchanged. One call may bring only part of a reply, so ReceiveReply calls again for the rest. A
// timeout of 0 skips the poll and leaves the waiting to the receive call.
NL_STATUS RecvPrimitiveSockets(SessData* conn, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs,
                               uint32_t flags) {
  if (!conn->socket) return NL_RECEIVE_FAILED;
  if (timeoutMs != 0) {
    const uint32_t start = TickCount();
    for (;;) {
      // Taken from the start time on each round, so interruptions do not lengthen the wait. The
      // signed type matters: 1000 ms allowed and 1010 gone gives -10, where an unsigned value
      // would be a huge remainder.
      const int32_t left = static_cast<int32_t>(timeoutMs - (TickCount() - start));
      if (left <= 0) {
        QLN_TRACE(2, "RecvPrimitiveSockets : select milliseconds_timeout");
        return NL_RECEIVE_TIMEOUT;
      }
      pollfd p{fdOf(conn), POLLIN, 0};
      const int n = poll(&p, 1, left);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        QLN_TRACE(2, "RecvPrimitiveSockets : select milliseconds_timeout");
        return NL_RECEIVE_TIMEOUT;
      }
      // Readable, or an error or hang-up that the receive reports.
      if (n > 0) break;
      QLN_TRACE(1, "RecvPrimitiveSockets : select error 0x%X readyRead=%d readyExcept=%d", static_cast<unsigned>(errno),
                0, 1);
      if (flags & kRecvLogFailure)
        EventLogWriteMessage(g_eventLog, g_bundle, 4, 404, nullptr, NL_RECEIVE_FAILED, static_cast<unsigned>(errno),
                             *length);
      return NL_RECEIVE_FAILED;
    }
  }
  for (;;) {
    int64_t n = 0;
    const ENUM_QX_E_SOCKET code =
        QxNetTcpClientSocketRecv(conn->socket, reinterpret_cast<char*>(buffer), *length, 0, &n);
    if (code != QX_E_SOCKET_OK && wsaOf(code) == kWsaInterrupted) continue;
    // Success with zero bytes means that the peer closed its side; it falls through to the failure
    // below.
    if (code == QX_E_SOCKET_OK && n > 0) {
      *length = static_cast<uint32_t>(n);
      return 0;
    }
    QLN_TRACE(2, "RecvPrimitiveSockets : recv (1) res %d : error 0x%X", static_cast<int>(n),
              static_cast<unsigned>(code));
    if (wsaOf(code) == kMessageTooLong && code != QX_E_SOCKET_OK) return kMessageTooLong;
    if (flags & kRecvLogFailure)
      EventLogWriteMessage(g_eventLog, g_bundle, 4, 404, nullptr, NL_RECEIVE_FAILED, wsaOf(code), *length);
    return NL_RECEIVE_FAILED;
  }
}

// Knows the connection only through the read function and its source. It reads until the header is
// complete, takes the length from it, fills the buffer and then reads away what does not fit. A
// status from the read function is passed on unchanged, which lets readConnection send kRestart
// through it. *received is set only for a full or a cut reply.
NL_STATUS ReceiveReply(ReadFn read, void* source, uint8_t* buffer, uint32_t size, uint32_t* received) {
  *received = 0;
  // A buffer too small for a header still gets the reply's first bytes.
  uint8_t header[kHeaderSize];
  uint8_t* target = size >= kHeaderSize ? buffer : header;
  // The first read asks for as much as the buffer takes, not just a header, so a short reply can
  // arrive in one call.
  const uint32_t first = size >= kHeaderSize ? (size < kChunk ? size : kChunk) : kHeaderSize;
  uint32_t total = 0;
  while (total < kHeaderSize) {
    uint32_t n = first - total;
    const NL_STATUS status = read(source, target + total, &n);
    if (status != 0) return status;
    // A read of nothing would loop without end, and one larger than asked would make the next
    // subtraction wrap.
    if (n == 0 || n > first - total) return NL_RECEIVE_FAILED;
    total += n;
  }
  // Bytes 0 and 1 are the low part of the length and byte 14 the high part: 0x34, 0x12 and 1 give
  // 0x11234, which is 70196.
  const uint32_t expected = static_cast<uint32_t>(target[0] | (target[1] << 8)) + (static_cast<uint32_t>(target[14]) << 16);
  if (expected < kHeaderSize) {
    QLN_TRACE(1, "ReceiveReply : reply header announces %u bytes", static_cast<unsigned>(expected));
    return NL_RECEIVE_FAILED;
  }
  if (target == header && size) std::memcpy(buffer, header, size);
  // Bytes past the announced length belong to no reply: they are dropped.
  if (total > expected) total = expected;
  // kept counts the bytes in the caller's buffer, total those taken from the stream. They differ
  // when the header went into the local array: then the buffer is already full and the loop below
  // does not run.
  uint32_t kept = total < size ? total : size;
  const uint32_t fits = expected < size ? expected : size;
  while (kept < fits) {
    uint32_t n = fits - kept < kChunk ? fits - kept : kChunk;
    const NL_STATUS status = read(source, buffer + kept, &n);
    if (status != 0) return status;
    if (n == 0 || n > fits - kept) return NL_RECEIVE_FAILED;
    kept += n;
  }
  total = total > kept ? total : kept;
  NL_STATUS result = 0;
  // The rest must be read even though it is thrown away, or the next reply would begin in the
  // middle of this one. With 1000 bytes announced and a buffer of 600, 600 are kept, 400 dropped
  // and NL_REPLY_TOO_LONG returned.
  if (expected > size) {
    QLN_TRACE(2, "SendRecvSockets recv overflow remainingLen %d maxRecvSize %d", static_cast<int>(expected - total),
              static_cast<int>(size));
    uint8_t scratch[kScratchSize];
    while (total < expected) {
      uint32_t n = expected - total < kScratchSize ? expected - total : kScratchSize;
      const NL_STATUS status = read(source, scratch, &n);
      if (status != 0) return status;
      if (n == 0 || n > kScratchSize) return NL_RECEIVE_FAILED;
      total += n;
    }
    result = NL_REPLY_TOO_LONG;
  }
  *received = kept;
  // The block now states the length it really has in the buffer. Byte 14 belongs to that field, so
  // a buffer under 15 bytes is left alone.
  if (size >= 15) {
    buffer[0] = static_cast<uint8_t>(kept);
    buffer[1] = static_cast<uint8_t>(kept >> 8);
    buffer[14] = static_cast<uint8_t>(kept >> 16);
  }
  return result;
}

namespace {

// Passed through ReceiveReply to readConnection and also carries the answer back: after a restart,
// SendRecvSockets reads from phase how to go on.
struct ConnSource {
  SessData* conn;
  uint32_t phase;
  bool reconnected;
};

// The reconnection left a phase to go on with: the reply is awaited
// again from its first byte, or the request goes out again.
constexpr NL_STATUS kRestart = 0xFFFFFFF0u;

NL_STATUS readConnection(void* source, uint8_t* buffer, uint32_t* length) {
  auto* s = static_cast<ConnSource*>(source);
  for (;;) {
    // Set anew for each try, because the receive call may change it.
    uint32_t n = *length;
    const NL_STATUS status = s->conn->recv(s->conn, buffer, &n, s->conn->receiveTimeout, kRecvLogFailure);
    if (status == 0) {
      // The peer speaks: its silence starts anew.
      s->conn->silent = false;
      *length = n;
      return 0;
    }
    // A result other than 0 means giving up. The caller then gets one of two codes, whatever the
    // receive itself reported.
    if (HandleReceiveTimeout(s->conn, &s->phase, &s->reconnected, status) != 0) {
      QLN_TRACE(1, "SendRecvSockets : HandleReceiveTimeout (1) rc %u 0x%X", static_cast<unsigned>(status),
                static_cast<unsigned>(status));
      return status == kMessageTooLong ? NL_REPLY_TOO_LONG : NL_RECEIVE_FAILED;
    }
    // Ends the present ReceiveReply, so the part of a reply read from the old connection is
    // discarded.
    if (s->reconnected) return kRestart;
    // A keep-alive went out: the reply is awaited on.
  }
}

}  // namespace

// Repeats the whole block until it is sent or a reconnection fails. The reconnect function may
// change *phase: if it still says sending, the loop sends again from the first byte; otherwise the
// loop ends and the reply is awaited. request is the plain block, because bytes 12 and 13 are
// wanted from it even when out is the encrypted one.
NL_STATUS SendWithReconnect(SessData* conn, const uint8_t* out, uint32_t outLength, const uint8_t* request,
                            uint32_t* phase) {
  while (*phase == kPhaseSend) {
    const NL_STATUS status = conn->send(conn, out, outLength, kSendLogFailure);
    if (status == 0) {
      conn->clientSent = static_cast<uint16_t>(request[12] | (request[13] << 8));
      *phase = kPhaseReceive;
      break;
    }
    // The shields stay up for the whole reconnection and must come down on both outcomes, so the
    // result is tested only afterwards.
    SendShieldsUp(conn);
    // A connection without a reconnect function counts as a failed reconnection.
    const int again = conn->reconnect ? conn->reconnect(conn, phase) : 0;
    SendShieldsDown(conn);
    if (!again) {
      closeBadSession(conn->owner, conn);
      return NL_SEND_FAILED;
    }
  }
  // What the reconnection left other than sending: the reply is awaited.
  *phase = kPhaseReceive;
  return 0;
}

// One exchange: encrypt if needed, send, receive, then hand over to CompleteReply. Without
// encryption the reply is read straight into the caller's buffer; with it, the connection's own
// two buffers are used, so a connection can serve only one exchange at a time.
NL_STATUS SendRecvSockets(SessData* conn, uint8_t* request, uint8_t* reply, uint32_t replySize) {
  const uint32_t length = static_cast<uint32_t>(request[0] | (request[1] << 8));
  if (request[14] != 0) {
    // Cut to its low 16 bits the engine would run a truncated request.
    QLN_TRACE(1, "SendRecvSockets : request of %u bytes is longer than a block",
              static_cast<unsigned>(length + (static_cast<uint32_t>(request[14]) << 16)));
    return NL_SEND_FAILED;
  }
  auto* context = static_cast<IQXCContext*>(conn->encryptionContext);
  const uint8_t* out = request;
  uint32_t outLength = length;
  uint8_t* target = reply;
  uint32_t targetSize = replySize;
  if (context) {
    // The body goes out encrypted from the connection's send buffer (its
    // length may need byte 14); the reply comes into its receive buffer.
    if (length > kHeaderSize) {
      const NL_STATUS sealed = EncryptBlock(context, request, length, conn->sendBuffer, &outLength);
      if (sealed != 0) return sealed;
      out = conn->sendBuffer;
    }
    target = conn->receiveBuffer;
    targetSize = kCryptoBufferSize;
  }
  uint32_t phase = kPhaseSend;
  uint32_t received = 0;
  NL_STATUS status = 0;
  for (;;) {
    if (phase == kPhaseSend) {
      status = SendWithReconnect(conn, out, outLength, request, &phase);
      if (status != 0) return status;
    }
    // Built anew each round, so a reconnection in an earlier round does not count in this one.
    ConnSource source{conn, phase, false};
    status = ReceiveReply(&readConnection, &source, target, targetSize, &received);
    if (status == kRestart) {
      // Awaiting the reply skips the send above; sending puts the same block out again.
      phase = source.phase == kPhaseSend ? kPhaseSend : kPhaseReceive;
      continue;
    }
    break;
  }
  return CompleteReply(conn, status, target, received, reply, replySize, "SendRecvSockets");
}

// The order of the steps matters: a broken stream ends first, control messages are recognised
// before decryption because they arrive plain, and only then is the body opened or copied.
NL_STATUS CompleteReply(SessData* conn, NL_STATUS status, const uint8_t* in, uint32_t received, uint8_t* reply,
                        uint32_t replySize, const char* transport) {
  // A reply that was too long is no broken stream: ReceiveReply has read it to its end, so the
  // connection stays in use.
  if (status != 0 && status != NL_REPLY_TOO_LONG) {
    // The stream is out of step (or gone): this connection is done.
    QLN_TRACE(1, "%s : receive failed rc %u", transport, static_cast<unsigned>(status));
    closeBadSession(conn->owner, conn);
    return status;
  }
  if (conn->nudgeAfterReceive) {
    conn->keepAliveCountdown = 200;
    KeepAliveNudge();
  }
  // A control message in place of the reply (plain also on an encrypted
  // connection): the server has ended the connection's session.
  if (received >= 16 && in[15] == kCommControlClass) {
    const NL_STATUS control = GetCommCtlError(in, received);
    QLN_TRACE(1, "%s : control message from the server (%u)", transport, static_cast<unsigned>(control));
    closeBadSession(conn->owner, conn);
    return NL_RECEIVE_FAILED;
  }
  auto* context = static_cast<IQXCContext*>(conn->encryptionContext);
  // A cut reply is not decrypted; it goes on to the copy below and keeps its NL_REPLY_TOO_LONG.
  if (context && status == 0 && received > kHeaderSize) {
    uint32_t plain = 0;
    const NL_STATUS opened = DecryptBlock(context, in, received, reply, replySize, &plain);
    if (opened == QXC_S_CONTEXT_FAILED) return negotiateKey(conn);
    return opened;
  }
  // Equal pointers mean that ReceiveReply already filled the caller's buffer and set its length.
  // Otherwise the copy may be shorter than what arrived, so its length is written again.
  if (in != reply) {
    const uint32_t copied = received < replySize ? received : replySize;
    std::memmove(reply, in, copied);
    if (copied >= 15) setBlockLength(reply, copied);
  }
  return status;
}

// Returns 1 for success and 0 for failure, the reverse of an NL_STATUS. The old socket is
// destroyed before the new connect, and its pointer is cleared even if that fails, so it cannot be
// destroyed twice.
int ReconnectSockets(SessData* conn, uint32_t* phase) {
  if (!conn->socket) return 0;
  qx::net::TcpSocket2* any = conn->socket;
  const ENUM_QX_E_SOCKET code = QxNetTcpSocketStaticDestroy(&any);
  if (code != QX_E_SOCKET_OK) QLN_TRACE(2, "ReconnectSockets : closesocket error=0x%X", static_cast<unsigned>(code));
  conn->socket = nullptr;
  return ReconnectTraced(conn, phase, "ReconnectSockets");
}

// Turns the status of TryToReconnect into the 1 or 0 that SendWithReconnect tests; the status
// itself appears only in the trace.
int ReconnectTraced(SessData* conn, uint32_t* phase, const char* transport) {
  const NL_STATUS status = TryToReconnect(conn, phase);
  if (status == 0) {
    QLN_TRACE(2, "%s : TryToReconnect succeeded", transport);
    return 1;
  }
  QLN_TRACE(2, "%s : TryToReconnect error=%d 0x%X", transport, static_cast<int>(status), static_cast<unsigned>(status));
  return 0;
}

// May be called again for a closed connection: the cleared pointer keeps the interface's end and
// the release of the crypto state from happening twice. state becomes 0 in either case, which
// stops later sends.
void CloseOneSocket(SessData* conn, bool release) {
  if (conn->socket) {
    QLN_TRACE(3, "CloseOneSocket : close socket %lld", static_cast<long long>(fdOf(conn)));
    qx::net::TcpSocket2* any = conn->socket;
    const ENUM_QX_E_SOCKET code = QxNetTcpSocketStaticDestroy(&any);
    if (code == QX_E_SOCKET_OK)
      QLN_TRACE(3, "CloseOneSocket : closesocket successful");
    else
      QLN_TRACE(2, "CloseOneSocket : closesocket failed 0x%X", static_cast<unsigned>(code));
    conn->socket = nullptr;
    QxNetTcpSocketStaticUninit();
    ReleaseConnectionCrypto(conn);
  } else {
    QLN_TRACE(3, "CloseOneSocket : no close.... socket %lld", static_cast<long long>(conn->rawSocket));
  }
  conn->state = 0;
  // Without release, the connection stays marked as in use after its socket is gone.
  if (release) conn->busy = 0;
}

// Holds sessionMutex across the whole pass. A shutdownType of 0 waits for running requests; other
// values pass over busy connections and leave them open.
void CloseSocketsEndpoint(CstEntry* e, uint32_t count, uint32_t shutdownType) {
  QLN_TRACE(3, "CloseSocketsEndpoint numConnections %d", static_cast<int>(count));
  QLN_TRACE(3, "CloseSocketsEndpoint : peakSessData = %d", static_cast<int>(e->peakSessData));
  if (g_settings.logStatistics && count > 0)
    EventLogWriteMessage(g_eventLog, g_bundle, 1, 416, nullptr, 0u, static_cast<unsigned>(count));
  // Keeps the loop inside the entry's connections, whatever count the caller gives.
  if (count > g_connectionsPerEntry) count = g_connectionsPerEntry;
  QXMutexAcquire(e->sessionMutex);
  for (uint32_t i = 0; i < count; ++i) {
    SessData& c = e->conns[i];
    if (c.state != 1) continue;
    if (c.busy && shutdownType != 0) {
      // A forced end waits for nothing: the request's thread keeps its
      // connection.
      QLN_TRACE(2, "CloseSocketsEndpoint : socket %lld in use at a forced end", static_cast<long long>(fdOf(&c)));
      continue;
    }
    if (c.busy) {
      QLN_TRACE(3, "CloseSocketsEndpoint : socket %lld in use, wait until available",
                static_cast<long long>(fdOf(&c)));
      WaitForReleaseLocked(e);
      // Starts again from the first connection, as earlier ones may have changed during the wait:
      // the loop's ++i wraps this value to 0. Connections already closed have state 0 and are
      // passed over.
      i = static_cast<uint32_t>(-1);
      continue;
    }
    // Ending the session comes first, while the connection still has its socket.
    CommControlEndSession(&c, shutdownType);
    CloseOneSocket(&c);
  }
  // The entry is reset even if a forced end left a busy connection behind. With the provider
  // cleared, DeinitSockets no longer picks this entry, and the next OpenSocketsEndpoint sets it
  // again.
  e->inUse = 0;
  e->gotSession = 0;
  e->firstRequest = 0;
  e->netProvider = kProviderNone;
  QXMutexRelease(e->sessionMutex);
}

}  // namespace qln
