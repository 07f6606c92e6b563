// Turning a server name into address records: the table's stored address
// or method first, then a fresh resolution (the named-pipe query, DNS,
// the NetWare bindery). Only TCP/IP exists here: SPX and NetBIOS answer
// as their transports do when they are not installed.
#include <netdb.h>
#include <qlclient/utf8text.h>
#include <qx/net/InetAddress.h>
#include <qx/net/QxNet.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "discovery.h"
#include "netbios.h"
#include "netlayer.h"

namespace qln {

// A zero addrResolutionType marks a record as not filled; getAddrByName goes by it when it picks
// the records to hand out.
void ClearAddress(NL_NET_ADDRESS* a) {
  std::memset(a, 0, sizeof *a);
  a->addressFamily = NL_UNKNOWN_TRANSPORT;
}

uint16_t getPortNum(uint32_t serverType) {
  const char* service = "zelkard";
  uint16_t fallback = 3351;
  if (serverType == NL_TALLIS_SQL_SERVER) {
    service = "tallis_sql";
    fallback = 3352;
  } else if (serverType == NL_MARLOW_SERVER) {
    service = "trdx";
    fallback = 1583;
  }
  uint16_t port = 0;
  if (QxNetInetSocketAddressStaticGetPortHostOrderFromTcpServiceName(service, &port) == 0 && port != 0)
    return port;
  QLN_TRACE(3, "getPortNum : using default port %hu for service %s", fallback, service);
  return fallback;
}

// Writes *tcp only after the lookup succeeded, so earlier failures leave the caller's record as it
// was; an answer of some other address family leaves it without a family or length.
NL_STATUS GetAddrViaDNS(const char* name, uint32_t serverType, NL_NET_ADDRESS* tcp) {
  if (!g_tcpAvailable) {
    QLN_TRACE(2, "GetAddrViaDNS : sockets interface not available for DNS");
    return NL_NO_SERVER_ADDRESS;
  }
  const uint16_t port = getPortNum(serverType);
  const size_t length = std::strlen(name);
  // Three bytes for each byte of the name plus the terminator. The first byte is zeroed so that
  // local is a string even if the conversion writes nothing.
  std::unique_ptr<char[]> local(new (std::nothrow) char[length * 3 + 1]);
  if (!local) return NL_NO_SERVER_ADDRESS;
  local[0] = 0;
  xUtf8ToLocal(local.get(), name);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  qx_sockaddr_union found{};
  if (QxNetTcpSocketStaticGetaddrinfo(local.get(), port, &hints, 0, &found) != 0) return NL_NO_SERVER_ADDRESS;
  ClearAddress(tcp);
  // The record holds the port in network order, then the raw address: port 3351 is 0x0D17, stored
  // as 0x0D, 0x17. IPv4 fills 2 + 4 = 6 bytes; IPv6 fills 2 + 4 of flow + 16 of address + 4 of
  // scope = 26. applyPort relies on the port being the first two bytes.
  tcp->address[0] = static_cast<uint8_t>(port >> 8);
  tcp->address[1] = static_cast<uint8_t>(port);
  if (found.sa.sa_family == AF_INET) {
    std::memcpy(tcp->address + 2, &found.sin.sin_addr, 4);
    tcp->addressLength = tcp->addressLength2 = 6;
  } else if (found.sa.sa_family == AF_INET6) {
    std::memcpy(tcp->address + 2, &found.sin6.sin6_flowinfo, 4);
    std::memcpy(tcp->address + 6, &found.sin6.sin6_addr, 16);
    std::memcpy(tcp->address + 22, &found.sin6.sin6_scope_id, 4);
    tcp->addressLength = tcp->addressLength2 = 26;
  } else {
    return NL_NO_SERVER_ADDRESS;
  }
  tcp->addressFamily = NL_TCPIP;
  tcp->addrResolutionType = NL_DNS_ADDR_RES;
  char text[64] = {};
  int size = sizeof text;
  if (QxNetInetAddressGetAddressStr(&found, text, &size) == 0)
    QLN_TRACE(3, "GetAddrViaDNS: Target TCP address : %s ", text);
  return 0;
}

namespace {

// The server's function pipe; its token is asked for again when a context
// is needed.
NL_STATUS namedPipeQuery(const char* name, uint32_t serverType, uint32_t* token, NL_NET_ADDRESS* tcp,
                         NL_NET_ADDRESS* spx) {
  return GetAddrViaNamePipe(name, serverType, token, tcp, spx);
}

NL_STATUS netbiosName(const char* name, uint32_t serverType, NL_NET_ADDRESS* netbios) {
  return NetbiosNameBuilder(name, serverType, netbios);
}

// The NetWare bindery needs SPX, which does not exist here.
NL_STATUS readNwBindery(const char*, uint32_t, NL_NET_ADDRESS*) { return NL_NO_TRANSPORT; }

// Tries just the method stored in the entry. NL_NO_TRANSPORT also comes back when the caller
// passed no record that this method could fill, and a method without a case gives
// NL_UNKNOWN_SESSION_TRANSPORT; ResolveNameToAddress answers each failure with a fresh resolution.
NL_STATUS getKnownAddrResolution(const SatEntry& e, const char* name, uint32_t serverType, NL_NET_ADDRESS* tcp,
                                 NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx) {
  switch (e.resolutionType) {
    case NL_BINDERY_ADDR_RES: return spx ? readNwBindery(name, serverType, spx) : NL_NO_TRANSPORT;
    case NL_NAMEPIPE_ADDR_RES: {
      if (!tcp && !spx) return NL_NO_TRANSPORT;
      uint32_t nos = 0;
      return namedPipeQuery(name, serverType, &nos, tcp, spx);
    }
    case NL_DNS_ADDR_RES: return tcp ? GetAddrViaDNS(name, serverType, tcp) : NL_NO_TRANSPORT;
    case NL_NETBIOS_ADDR_RES: {
      if (!netbios) return NL_NO_TRANSPORT;
      const NL_STATUS status = netbiosName(name, serverType, netbios);
      if (status == 0) {
        const uint32_t lana = e.netbiosLana;
        std::memcpy(reinterpret_cast<uint8_t*>(netbios) + NL_NETBIOS_LANA_OFFSET, &lana, 4);
      }
      return status;
    }
    default: return NL_UNKNOWN_SESSION_TRANSPORT;
  }
}

// Lets the NOS kind choose the method: the named pipe for NL_LANMAN_SERVER; for NL_NETWARE_SERVER
// the discovery threads or, when none run, DNS and then the bindery.
NL_STATUS getKnownNosServer(const SatEntry& e, const char* name, uint32_t serverType, NL_NET_ADDRESS* tcp,
                            NL_NET_ADDRESS* spx) {
  if (spx && !tcp) return NL_SOCKETS_START_FAILED;
  if (e.nosServerType == NL_LANMAN_SERVER) {
    uint32_t nos = 0;
    return namedPipeQuery(name, serverType, &nos, tcp, spx);
  }
  if (e.nosServerType != NL_NETWARE_SERVER) return NL_NO_SERVER_ADDRESS;
  bool foundTcp = false, foundSpx = false;
  NL_STATUS last = 0;
  if (DiscoveryThreadsUsable()) {
    QLN_TRACE(3, "getKnownNosServer : FindViaThreads start");
    uint32_t token = 0;
    uint32_t nos = NL_NETWARE_SERVER;
    last = FindViaThreads(name, serverType, &token, &nos, tcp, spx, &foundTcp, &foundSpx);
    QLN_TRACE(3, "getKnownNosServer : FindViaThreads done");
  }
  // Once discovery threads have started and still run, the result of FindViaThreads is final and
  // the one-by-one methods below are skipped.
  if (DiscoveryStartedCount() != 0 && DiscoveryRunningCount() != 0) {
    if (last == NL_PERMISSION_ERROR) return last;
    return foundTcp || foundSpx ? 0 : NL_NO_SERVER_ADDRESS;
  }
  // No thread runs (the process may still be starting): one method after
  // the other.
  if (tcp) {
    last = GetAddrViaDNS(name, serverType, tcp);
    foundTcp = last == 0;
  }
  if (spx && !foundSpx) {
    last = readNwBindery(name, serverType, spx);
    if (last == 0) return 0;
  }
  if (last == NL_PERMISSION_ERROR) return last;
  return foundTcp || foundSpx ? 0 : NL_NO_SERVER_ADDRESS;
}

}  // namespace

// Tries NetBIOS, then the named pipe, and turns to DNS and the bindery only if the pipe failed. A
// null record leaves its transport out. One success makes the whole call succeed, so a return of 0
// does not mean that every record passed in was filled.
NL_STATUS GetNewServerAddress(const char* name, uint32_t serverType, uint32_t* nosServerType, NL_NET_ADDRESS* tcp,
                              NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx) {
  *nosServerType = NL_UNKNOWN_SERVER;
  for (NL_NET_ADDRESS* r : {tcp, netbios, spx})
    if (r) r->addrResolutionType = 0;
  NL_STATUS last = NL_NO_SERVER_ADDRESS;
  bool succeeded = false;
  bool pipeDenied = false;
  if (netbios) {
    last = netbiosName(name, serverType, netbios);
    succeeded = last == 0;
  }
  if (tcp || spx) {
    uint32_t nos = 0;
    last = namedPipeQuery(name, serverType, &nos, tcp, spx);
    if (last == 0) {
      *nosServerType = NL_LANMAN_SERVER;
      succeeded = true;
    } else {
      // Kept apart because DNS and the bindery overwrite last: with the pipe denied, DNS failing
      // and the bindery giving NL_NO_TRANSPORT, the caller still gets NL_PERMISSION_ERROR.
      pipeDenied = last == NL_PERMISSION_ERROR;
      if (tcp) {
        last = GetAddrViaDNS(name, serverType, tcp);
        succeeded = succeeded || last == 0;
      }
      if (spx) {
        last = readNwBindery(name, serverType, spx);
        if (last == 0) return 0;
      }
    }
  }
  if (last == NL_PERMISSION_ERROR) return last;
  if (succeeded) return 0;
  if (pipeDenied) return NL_PERMISSION_ERROR;
  if (last == NL_NO_TRANSPORT) return NL_NO_TRANSPORT;
  return NL_NO_SERVER_ADDRESS;
}

// On return *satIndex names an entry only if the answer is that entry's stored address; the other
// ways out set kNoSatIndex, and getAddrByName relies on this when it orders its records.
// *companion stays as FindSatEntry left it. g_sat is read and changed here without taking a lock,
// so the caller must hold one, as getAddrByName does with GlobalLock.
NL_STATUS ResolveNameToAddress(const char* name, uint32_t serverType, uint16_t* satIndex, uint16_t* companion,
                               uint32_t* nosServerType, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios,
                               NL_NET_ADDRESS* spx) {
  for (NL_NET_ADDRESS* r : {tcp, netbios, spx})
    if (r) r->addrResolutionType = 0;
  if (FindSatEntry(name, serverType, satIndex, companion) != 0) {
    QLN_TRACE(3, "ResolveNameToAddress : calling reReadSATforResolveName");
    // Another process may have stored the name since this table was loaded, so the registry is
    // merged in before a fresh resolution.
    reReadSATforResolveName();
    if (FindSatEntry(name, serverType, satIndex, companion) != 0) {
      *satIndex = kNoSatIndex;
      return GetNewServerAddress(name, serverType, nosServerType, tcp, netbios, spx);
    }
  }
  QLN_TRACE(3, "ResolveNameToAddress : satNdx = %d", *satIndex);
  SatEntry& e = g_sat[*satIndex];
  *nosServerType = e.nosServerType;
  // FindSatEntry may hand back a generic entry. Its address is not used for a specific server
  // type, though its method and NOS kind still are.
  if (e.serverType == serverType && e.addressLength != 0) {
    NL_NET_ADDRESS* target = e.transport == NL_TCPIP ? tcp : e.transport == NL_NETBIOS ? netbios
                           : e.transport == NL_ISPX ? spx : nullptr;
    if (!target) {
      *satIndex = kNoSatIndex;
      return GetNewServerAddress(name, serverType, nosServerType, tcp, netbios, spx);
    }
    SatEntryToNetAddr(target, e);
    return 0;
  }
  // The companion shows a transport on which this server name is known. A stored method that leads
  // elsewhere is dropped: with a TCP/IP companion, a bindery method is cleared and the NOS kind
  // decides below. The named-pipe method is kept, since that query takes both the TCP/IP and the
  // SPX record.
  if (*companion != kNoSatIndex) {
    const uint32_t other = g_sat[*companion].transport;
    if (other != NL_UNKNOWN_TRANSPORT && other != e.transport) {
      const uint16_t r = e.resolutionType;
      if (other == NL_ISPX && (r == NL_BINDERY_ADDR_RES || r == NL_DNS_ADDR_RES || r == NL_WINCE_ADDR_RES ||
                               r == NL_NETBIOS_ADDR_RES))
        e.resolutionType = 0;
      if (other == NL_TCPIP && (r == NL_BINDERY_ADDR_RES || r == NL_NETBIOS_ADDR_RES)) e.resolutionType = 0;
    }
  }
  NL_STATUS status;
  if (e.resolutionType != 0) {
    status = getKnownAddrResolution(e, name, serverType, tcp, netbios, spx);
    // A method that failed is cleared in the table, so the next call falls to the NOS kind unless
    // a registry merge has put the method back.
    if (status != 0) e.resolutionType = 0;
  } else if (e.nosServerType == NL_UNKNOWN_SERVER) {
    *satIndex = kNoSatIndex;
    return GetNewServerAddress(name, serverType, nosServerType, tcp, netbios, spx);
  } else {
    status = getKnownNosServer(e, name, serverType, tcp, spx);
    if (status != 0) e.nosServerType = 0;
  }
  *satIndex = kNoSatIndex;
  if (status == 0) return 0;
  return GetNewServerAddress(name, serverType, nosServerType, tcp, netbios, spx);
}

// Takes TCP and SPX in upper or lower case, separated by colons. The first word sets the
// preference: "SPX:TCP" enables both with tcpPreferred false. An empty text, a blank or a trailing
// colon makes a word that matches neither and returns false, with *out possibly half filled.
bool ParseTransportHints(const char* hints, AddrHints* out) {
  *out = AddrHints{};
  const char* p = hints ? hints : "TCP:SPX";
  bool first = true;
  for (;;) {
    const char* colon = std::strchr(p, ':');
    const size_t n = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
    bool tcp = n == 3 && strncasecmp(p, "TCP", 3) == 0;
    bool spx = n == 3 && strncasecmp(p, "SPX", 3) == 0;
    if (!tcp && !spx) return false;
    if (first) out->tcpPreferred = tcp;
    first = false;
    out->tcp = out->tcp || tcp;
    out->spx = out->spx || spx;
    if (!colon) return true;
    p = colon + 1;
  }
}

// name must have room for kSatNameSize bytes, the limit that CopySatName goes by. The text is cut
// at the first colon even when the port after it is refused: "srv:3351" gives srv and 3351,
// "srv:70000" gives srv and no port.
void SplitNameAndPort(const char* text, char* name, size_t nameSize, bool* hasPort, uint16_t* port) {
  *hasPort = false;
  *port = 0;
  const char* colon = std::strchr(text, ':');
  const size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  std::string cut(text, length);
  CopySatName(name, cut.c_str());
  (void)nameSize;
  if (!colon) return;
  const char* p = colon + 1;
  uint32_t v = 0;
  size_t digits = 0;
  for (; *p; ++p, ++digits) {
    // Five digits at most, so v stays at or below 99999 and cannot overflow.
    if (*p < '0' || *p > '9' || digits >= 5) return;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (digits == 0 || v == 0 || v > 65535) return;
  *hasPort = true;
  *port = static_cast<uint16_t>(v);
}

}  // namespace qln
