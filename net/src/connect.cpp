// The first connection of an open: the transports tried in order, and the
// set-up of every new connection (version probe, connection limit, the
// control protocol's start).
#include <qxcore/qxmutex.h>

#include <cstring>

#include "discovery.h"
#include "netlayer.h"

namespace qln {

namespace {

// The slot is open and counted; its set-up completes it.
NL_STATUS complete(CstEntry* e, SatEntry* sat, const NL_NET_ADDRESS* record) {
  SessData& c = e->conns[0];
  {
    SessionLock hold(e);
    c.state = 1;
  }
  e->usageCount = 1;
  e->peakSessData = 1;
  return SessDataNewConnection(&c, e, sat, record);
}

// The connect on the discovery threads: the transport the
// companion server was last reached by first, the others after it while
// the threads run.
NL_STATUS ConnectInParallel(CstEntry* e, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx,
                            uint32_t* transportUsed, SatEntry* sat, const SatEntry* companion) {
  NL_NET_ADDRESS *tcp1 = tcp, *netbios1 = netbios, *spx1 = spx;
  NL_NET_ADDRESS *tcp2 = nullptr, *netbios2 = nullptr, *spx2 = nullptr;
  if (companion && companion->transport == NL_ISPX) {
    tcp2 = tcp;
    netbios2 = netbios;
    tcp1 = netbios1 = nullptr;
  } else if (companion && companion->transport == NL_TCPIP) {
    spx2 = spx;
    netbios2 = netbios;
    spx1 = netbios1 = nullptr;
  }
  uint32_t used = NL_UNKNOWN_TRANSPORT;
  NL_STATUS status = ConnectViaThreads(e, tcp1, netbios1, spx1, &used);
  if (status != 0 && DiscoveryRunningCount() != 0 && (tcp2 || netbios2 || spx2))
    status = ConnectViaThreads(e, tcp2, netbios2, spx2, &used);
  if (status == 0) {
    *transportUsed = used;
    status = complete(e, sat, used == NL_TCPIP ? tcp : nullptr);
    if (status == 0) QLN_TRACE(3, "ConnectClientToServer : done NL_SUCCESSFUL");
    return status;
  }
  QLN_TRACE(3, "ConnectClientToServer : ConnectViaThreads done, stat = %d", static_cast<int>(status));
  return status;
}

}  // namespace

NL_STATUS ConnectClientToServer(CstEntry* e, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx,
                                uint32_t* transportUsed, SatEntry* sat, const SatEntry* companion) {
  *transportUsed = NL_UNKNOWN_TRANSPORT;
  NL_STATUS status = NL_NO_TRANSPORT;
  // The transport the companion server was last reached by is tried first.
  bool holdTcp = false;
  if (companion && companion->transport == NL_ISPX) holdTcp = true;
  const bool tcpUsable = tcp && tcp->addressFamily == NL_TCPIP && g_tcpAvailable;
  const bool spxUsable = spx && spx->addressFamily == NL_ISPX;
  const bool netbiosUsable = netbios && netbios->addressFamily == NL_NETBIOS && g_netbiosAvailable;
  // Addresses found by different methods are tried side by side.
  const bool parallel = (netbios && netbios->addrResolutionType == NL_NETBIOS_ADDR_RES) ||
                        (tcp && spx && tcp->addrResolutionType != 0 && spx->addrResolutionType != 0 &&
                         tcp->addrResolutionType != spx->addrResolutionType);
  if (parallel && DiscoveryAvailable()) {
    NL_STATUS parallelStatus = ConnectInParallel(e, tcp, netbios, spx, transportUsed, sat, companion);
    if (parallelStatus == 0 || DiscoveryRunningCount() != 0) return parallelStatus;
  }
  bool connected = false;
  // The parallel connect needs the discovery threads; without them the
  // transports are tried in sequence.
  if (DiscoveryAvailable()) QLN_TRACE(3, "ConnectClientToServer : discovery threads present");
  if (tcpUsable && !holdTcp) {
    status = OpenSocketsEndpoint(e, &e->conns[0], tcp, true);
    if (status == 0) {
      connected = true;
      *transportUsed = NL_TCPIP;
      status = complete(e, sat, tcp);
    }
  }
  if (!connected && spxUsable && g_spxAvailable) {
    status = OpenSocketsEndpoint(e, &e->conns[0], spx, true);
    if (status == 0) {
      connected = true;
      *transportUsed = NL_ISPX;
      status = complete(e, sat, nullptr);
    }
  }
  if (!connected && tcpUsable && holdTcp) {
    status = OpenSocketsEndpoint(e, &e->conns[0], tcp, true);
    if (status == 0) {
      connected = true;
      *transportUsed = NL_TCPIP;
      status = complete(e, sat, tcp);
    }
  }
  if (!connected && netbiosUsable) {
    status = NetbiosConnect(e, &e->conns[0], netbios);
    if (status == 0) {
      connected = true;
      *transportUsed = NL_NETBIOS;
      status = complete(e, sat, nullptr);
    }
  }
  QLN_TRACE(3, "ConnectClientToServer : done stat = %d", static_cast<int>(status));
  return status;
}

NL_STATUS SessDataNewConnection(SessData* conn, CstEntry* e, SatEntry* sat, const NL_NET_ADDRESS* address) {
  conn->owner = e;
  conn->veltOn = g_settings.autoReconnect ? 1 : 0;
  conn->nudgeAfterReceive = 0;
  if (conn->sendMutex == QX_INVALID_HANDLE && QX_FAILED(QXMutexCreate("sendShield", 0, &conn->sendMutex))) {
    conn->sendMutex = QX_INVALID_HANDLE;
    conn->veltOn = 0;
  }
  if (e->netProvider == kProviderSockets) {
    conn->send = &SendPrimitiveSockets;
    conn->recv = &RecvPrimitiveSockets;
    conn->reconnect = &ReconnectSockets;
  }
  // The set-up's exchanges wait at most the connect time-out.
  conn->receiveTimeout = g_settings.connectTimeoutMs;
  const bool opening = e->gotSession != 1;
  NL_STATUS status = 0;
  auto fail = [&](NL_STATUS result) {
    conn->veltOn = 0;
    conn->openStatus = result;
    if (opening) {
      // The open sees no half-open session.
      e->gotSession = 1;
      nlPrivCloseSession(e);
    } else {
      closeBadSession(e, conn);
    }
    return result;
  };
  if ((sat->engineVersion >> 16) == 0 || opening) {
    status = SetServerVersion(conn, e, sat);
    if (status != 0) {
      QLN_TRACE(1, "SessDataNewConnection: SetServerVersion failed, session gone");
      return fail(status);
    }
  }
  const uint32_t major = sat->engineVersion >> 16;
  uint32_t limit = 1;
  if (major >= 8) {
    const uint32_t setting = g_settings.maxConnections;
    limit = setting != 0 ? setting : (e->netProvider == kProviderNetbios ? 2u : 16u);
  }
  if (limit > g_connectionsPerEntry) limit = g_connectionsPerEntry;
  {
    // Requests of other threads read the limit at the hand-out.
    SessionLock hold(e);
    e->connectionLimit = limit;
  }
  // Without a wire-encryption credential the connection runs unencrypted.
  if (HaveWireCredential()) QLN_TRACE(2, "SessDataNewConnection: no encryption on this connection");
  status = CommCtl_SessDataNewConnection(conn, e, sat, address);
  if (status != 0) return fail(status);
  if (!conn->veltOn) {
    // Without the control protocol the kernel notices a vanished peer, and
    // a reply is awaited as long as the connection lives.
    EnableKernelKeepAlive(conn);
    conn->receiveTimeout = 0;
  }
  conn->openStatus = 0;
  return 0;
}

}  // namespace qln
