// Server texts, name resolution through the communications layer, bounded
// TCP/IP connects with their event-log lines, and the socket operations.
#include <qlodbcproto/transport.h>

#include <qlodbcproto/shm.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlnet/qlnet.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/trace.h>
#include <qx/net/SocketCodes.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsystem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Opens, uses and closes a connection to a database server over TCP or shared memory. hNetConnect
// splits the server text, has the communications layer resolve the name, hands each TCP record to
// NetConnectTcp and returns a heap-allocated NetConnection. i32NetSend and i32NetRead then move
// exact byte counts over it, and NetCloseConnection frees it. The resolver's entry points live in
// one process-wide record, so NetNameServiceBind must succeed before a lookup or a TCP connect.
// Failures leave their reason in the thread error code.
constexpr uint32_t kMarlowServer = 3;  // NL_MARLOW_SERVER
// Most bytes asked of the socket in one receive when a long read goes straight to the caller's
// area.
constexpr uint32_t kChunk = 65535;
// Room for a reply of the default 8 KiB row block with its frame: a read
// of less than this receives whatever has arrived into it at once.
constexpr uint32_t kReadAhead = 12 * 1024;
constexpr uint32_t kWsaAfNoSupport = 10047;
constexpr uint32_t kWsaAddrInUse = 10048;
constexpr uint32_t kWsaTimedOut = 10060;
constexpr uint32_t kWsaRefused = 10061;
constexpr uint32_t kWsaHostUnreach = 10065;
// Upper half of a socket code; the Winsock number goes in the low 16 bits, so 10060 becomes
// 0x8BE3274C.
constexpr uint32_t kSocketFacility = 0x8BE30000u;

typedef NL_STATUS (*NlInitializeFn)();
typedef NL_STATUS (*NlDeinitializeFn)(uint32_t);
typedef NL_STATUS (*NlGetAddrFn)(const char*, const char*, uint32_t, uint32_t*, uint32_t*, NL_NET_ADDRESS*);
typedef NL_STATUS (*NlAddCacheFn)(const char*, uint32_t, uint32_t, const NL_NET_ADDRESS*);
typedef NL_STATUS (*NlDeleteCacheFn)(const char*, uint32_t);

// The order is fixed: nlGetAddr, nlAddCache and nlDeleteCache pick entries 2, 3 and 4, and bind
// and unbind call 0 and 1 by index.
const char16_t* const kNlSymbols[5] = {u"nlInitialize", u"nlDeinitialize", u"nlGetAddrByNameASCII",
                                       u"nlAddCacheEntryASCII", u"nlDeleteCacheEntryASCII"};

// Process-wide binding to the communications layer. Bind, unbind and the choice of library name
// change it under g_transportLock.
struct NameService {
  bool bound = false;
  bool socketsStarted = false;
  QXHandle library = QX_INVALID_HANDLE;
  // Filled with five non-null pointers at once or left all null, in the order of kNlSymbols.
  void* entries[5] = {};
  std::u16string libraryName = u"qlnet.dll";
};

NameService g_ns;
std::mutex g_transportLock;
std::once_flag g_traceOnce;
// Stays null until ProtocolTraceOpen has run, and users test it for null after that too.
TraceChannel* g_trace = nullptr;
uint32_t g_traceLevel = 0;
// Null selects defaultLoopbackTest. Atomic, so it can be replaced while connections are in use.
std::atomic<NetPeerLoopbackFn> g_loopbackTest{nullptr};
std::atomic<NetConnectAttemptFn> g_attemptObserver{nullptr};

// This and the two accessors below return null until NetNameServiceBind has succeeded; call
// through them only after that.
NlGetAddrFn nlGetAddr() { return reinterpret_cast<NlGetAddrFn>(g_ns.entries[2]); }
NlAddCacheFn nlAddCache() { return reinterpret_cast<NlAddCacheFn>(g_ns.entries[3]); }
NlDeleteCacheFn nlDeleteCache() { return reinterpret_cast<NlDeleteCacheFn>(g_ns.entries[4]); }

int fdOf(const NetConnection* c) {
  return c != nullptr && c->socket != nullptr ? static_cast<int>(QxNetTcpSocketGetId(c->socket)) : -1;
}

// Puts a Winsock number into the form ThreadErrorFromSocketCode takes, so errors found here and
// codes from the socket library go through one mapping.
void setSocketError(uint32_t wsa) { SetThreadErrorCode(ThreadErrorFromSocketCode(kSocketFacility | wsa)); }

// Bit value 2 of the trace level turns on the send and read lines.
bool trace2() { return (g_traceLevel & 2u) != 0 && g_trace != nullptr; }

// The socket address of a TCP/IP record; false when the record is not one.
bool recordToSockaddr(const NL_NET_ADDRESS* a, qx_sockaddr_union* out, uint32_t* length) {
  // Clears the whole union, since the branches below set only the fields that the record carries.
  std::memset(out, 0, sizeof *out);
  // The length alone tells the kind: 2 bytes of port and 4 of address make 6. The bytes are copied
  // unswapped, so the record must hold them in network order.
  if (a->addressLength2 == 6) {
    out->sin.sin_family = AF_INET;
    std::memcpy(&out->sin.sin_port, a->address, 2);
    std::memcpy(&out->sin.sin_addr, a->address + 2, 4);
    *length = sizeof(sockaddr_in);
    return true;
  }
  // Port 2, flow information 4, address 16 and scope id 4 make 26.
  if (a->addressLength2 == 26) {
    out->sin6.sin6_family = AF_INET6;
    std::memcpy(&out->sin6.sin6_port, a->address, 2);
    std::memcpy(&out->sin6.sin6_flowinfo, a->address + 2, 4);
    std::memcpy(&out->sin6.sin6_addr, a->address + 6, 16);
    std::memcpy(&out->sin6.sin6_scope_id, a->address + 22, 4);
    *length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// A connection holds a read-ahead area only while it holds bytes: an idle
// connection costs none, and drained areas wait here for the next read, so
// that reads allocate nothing.
struct SpareAreas {
  std::mutex lock;
  // Each slot is null or owns one malloc'ed block of kReadAhead bytes. At most four wait here;
  // dropReadAhead frees any further one.
  uint8_t* areas[4] = {};
  ~SpareAreas() {
    for (uint8_t*& a : areas) std::free(std::exchange(a, nullptr));
  }
};
SpareAreas g_spare;

// The caller owns the area it gets. The allocation happens outside the lock, and a null result
// means that memory ran out.
uint8_t* takeArea() {
  {
    std::lock_guard<std::mutex> hold(g_spare.lock);
    for (uint8_t*& a : g_spare.areas)
      if (a != nullptr) return std::exchange(a, nullptr);
  }
  return static_cast<uint8_t*>(std::malloc(kReadAhead));
}

// Takes the area off the connection along with any unread bytes in it. Both offsets go to zero
// even when there was no area, which is what makes hasReadAhead answer false.
void dropReadAhead(NetConnection* c) {
  uint8_t* area = std::exchange(c->readAhead, nullptr);
  c->readAheadStart = c->readAheadEnd = 0;
  if (area == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(g_spare.lock);
    for (uint8_t*& a : g_spare.areas)
      if (a == nullptr) {
        a = area;
        return;
      }
  }
  // All four slots were taken.
  std::free(area);
}

// Takes up to count bytes read ahead; how many.
int32_t takeReadAhead(NetConnection* c, char* p, int32_t count) {
  // With no area held both offsets are zero, so the function returns before it could copy from a
  // null pointer.
  const uint32_t have = c->readAheadEnd - c->readAheadStart;
  const uint32_t n = have < static_cast<uint32_t>(count) ? have : static_cast<uint32_t>(count);
  if (n == 0) return 0;
  std::memcpy(p, c->readAhead + c->readAheadStart, n);
  c->readAheadStart += n;
  // The last byte is out, so the area goes back to the spares and the next read starts with none.
  if (c->readAheadStart == c->readAheadEnd) dropReadAhead(c);
  return static_cast<int32_t>(n);
}

bool hasReadAhead(const NetConnection* c) { return c != nullptr && c->readAheadEnd > c->readAheadStart; }

// Clears the caller's pointer, so a second call on the same holder does nothing. The local copy is
// there because the library's destroy call takes the address of a base-class pointer.
void destroySocket(TcpClientSocket2** socket) {
  if (*socket == nullptr) return;
  TcpSocket2* any = *socket;
  QxNetTcpSocketStaticDestroy(&any);
  *socket = nullptr;
}

// The Winsock number of a bounded connect's failure, 0 on success.
uint32_t connectBounded(TcpClientSocket2* socket, const qx_sockaddr_union* target, uint32_t length,
                        uint32_t timeoutMs) {
  // Keeps the low 16 bits, the reverse of setSocketError: 0x8BE3274D gives 10061.
  return QxNetTcpClientSocketConnectBounded(socket, target, length, timeoutMs) & 0xFFFFu;
}

// Wording for the event log only. The three errors that promise a retry must match the retry
// condition in NetConnectTcp, or the log would announce something that does not happen.
const char* retryReason(uint32_t wsa, int attempt) {
  if (attempt >= 3) return "all connection retries failed, giving up";
  switch (wsa) {
    case kWsaHostUnreach: return "no route to host, will retry";
    case kWsaRefused: return "connection refused, will retry";
    case kWsaAddrInUse: return "connection address in use, will retry";
    default: return "connection error, giving up";
  }
}

void sleepMs(uint32_t ms) { QXSleep(ms); }

// A text of four numeric parts: an IPv4 address, not a host and a port.
bool isDottedIpv4(const char* text) {
  int parts = 0;
  const char* p = text;
  for (;;) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == start || p - start > 3) return false;
    ++parts;
    if (*p == 0) break;
    if (*p != '.') return false;
    ++p;
  }
  return parts == 4;
}

// A shared-memory peer is on this machine by definition. For TCP the stored peer address decides,
// and a null connection or an unknown family counts as remote.
int32_t defaultLoopbackTest(const NetConnection* c) {
  if (c == nullptr) return 0;
  if (c->transportKind == kTransportShm) return 1;
  if (c->peer.sa.sa_family == AF_INET) return (ntohl(c->peer.sin.sin_addr.s_addr) >> 24) == 127 ? 1 : 0;
  if (c->peer.sa.sa_family == AF_INET6) {
    const in6_addr& a = c->peer.sin6.sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return 1;
    if (IN6_IS_ADDR_V4MAPPED(&a)) return a.s6_addr[12] == 127 ? 1 : 0;
  }
  return 0;
}

// Sends everything or fails: the result is count or -1. After -1 a part of the bytes may already
// have gone out, so the caller cannot just send them again.
int32_t socketSend(NetConnection* c, const void* bytes, int32_t count) {
  if (c == nullptr || c->socket == nullptr) {
    SetThreadErrorCode(kErrPeerClosed);
    return -1;
  }
  const char* p = static_cast<const char*>(bytes);
  int64_t done = 0;
  // The socket may accept less than it was offered; each turn continues from the first unsent
  // byte.
  while (done < count) {
    int64_t sent = 0;
    const ENUM_QX_E_SOCKET code =
        QxNetTcpClientSocketSend(c->socket, p + done, static_cast<uint64_t>(count - done), 0, &sent);
    if (code != QX_E_SOCKET_OK || sent <= 0) {
      if (trace2()) TraceMsg(g_trace, "  send failed in i32NetSend.\n");
      // A send that reports success but moves no bytes is treated as a closed peer; otherwise the
      // loop could turn forever.
      SetThreadErrorCode(code != QX_E_SOCKET_OK ? ThreadErrorFromSocketCode(static_cast<uint32_t>(code))
                                                : kErrPeerClosed);
      return -1;
    }
    done += sent;
  }
  return count;
}

// Waits until the socket is readable: 1, 0 time-out, -1 failure.
int waitReadable(int fd, int32_t timeoutMs) {
  const uint32_t start = NetTickMs();
  for (;;) {
    int32_t left = -1;
    if (timeoutMs >= 0) {
      // The unsigned difference stays right when the 32-bit tick wraps: from 0xFFFFFFF0 to 0x10 is
      // 32 ms.
      left = static_cast<int32_t>(static_cast<uint32_t>(timeoutMs) - (NetTickMs() - start));
      if (left < 0) left = 0;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, left);
    // A signal cut the wait short. The next turn works out the remaining time again, so signals do
    // not lengthen the time-out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setSocketError(static_cast<uint32_t>(qx::net::winsockErrorFromErrno(errno)));
      return -1;
    }
    // A hang-up or socket error also makes poll return a positive number, so 1 means that a
    // receive will not block, not that data is there.
    return n > 0 ? 1 : 0;
  }
}

}  // namespace

uint32_t NetTickMs() { return QXPerfGetCountMS(); }

// The same mutex that bind and unbind take. It is not recursive, so a thread holding it must not
// call them.
std::mutex& NetTransportLock() { return g_transportLock; }

// Opens the trace once per process however many threads call. The result is 1 even when no trace
// came of it.
int32_t ProtocolTraceOpen() {
  std::call_once(g_traceOnce, [] {
    g_trace = TraceOpen("HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI", "Marlow Client", "ProtocolTrace",
                        &g_traceLevel);
  });
  return 1;
}

TraceChannel* ProtocolTrace() { return g_trace; }
uint32_t ProtocolTraceLevel() { return g_traceLevel; }

int32_t NetPeerIsLoopback(const NetConnection* connection) {
  const NetPeerLoopbackFn test = g_loopbackTest.load();
  return test != nullptr ? test(connection) : defaultLoopbackTest(connection);
}

void NetSetPeerLoopbackTest(NetPeerLoopbackFn test) { g_loopbackTest.store(test); }

void NetSetConnectAttemptObserver(NetConnectAttemptFn observer) { g_attemptObserver.store(observer); }

// Cuts the text in place: "srv [TCP]" becomes "srv" and the result points at "TCP" inside the same
// buffer, so it lives only as long as serverText.
const char* NetSplitHint(char* serverText) {
  char* close = std::strrchr(serverText, ']');
  if (close == nullptr) return nullptr;
  char* p = close;
  while (p > serverText && p[-1] == ' ') --p;
  const char last = p > serverText ? p[-1] : 0;
  // The last letter before the ']' must fit TCP, SPX or SHM in either case. A bracketed IPv6
  // address such as "[::1]" ends otherwise and is left alone.
  if (last == 0 || std::strchr("PpXxMm", last) == nullptr) return nullptr;
  *close = 0;
  char* open = std::strrchr(serverText, '[');
  if (open == nullptr) return nullptr;
  *open = 0;
  // The blanks between the name and the '['.
  for (char* q = open; q > serverText && q[-1] == ' '; --q) q[-1] = 0;
  return open + 1;
}

void NetOldPortSyntax(char* serverText) {
  char* dot = std::strrchr(serverText, '.');
  if (dot != nullptr && dot[std::strspn(dot + 1, "0123456789") + 1] == 0 && !isDottedIpv4(serverText)) *dot = ':';
}

// Maps a hint to a code: none 0, TCP 1, SPX 2, TCP:SPX 3, SPX:TCP 4, SHM 6. An empty hint gives 3,
// the same as TCP:SPX. Case does not matter.
uint32_t NetTransportFromHint(const char* hint) {
  if (hint == nullptr) return 0;
  if (strcasecmp(hint, "SHM") == 0) return 6;
  if (*hint == 0) return 3;
  std::string copy(hint);
  uint32_t code = 0;
  size_t start = 0;
  // Looks at two tokens at most. For "SPX:TCP" the first sets 2 and the second turns it into 4; an
  // unknown or repeated token leaves the code as it was.
  for (int token = 0; token < 2 && start <= copy.size(); ++token) {
    size_t end = copy.find(':', start);
    if (end == std::string::npos) end = copy.size();
    const std::string t = copy.substr(start, end - start);
    if (strcasecmp(t.c_str(), "TCP") == 0) {
      if (code == 0) code = 1;
      else if (code == 2) code = 4;
    } else if (strcasecmp(t.c_str(), "SPX") == 0) {
      if (code == 0) code = 2;
      else if (code == 1) code = 3;
    }
    if (end == copy.size()) break;
    start = end + 1;
  }
  return code;
}

// Safe to repeat: once bound it returns 1 at once. A failure leaves bound false, so the next call
// tries again.
int32_t NetNameServiceBind() {
  std::lock_guard<std::mutex> hold(g_transportLock);
  ProtocolTraceOpen();
  if (g_ns.bound) return 1;
  if (QxNetTcpSocketStaticInit() != QX_E_SOCKET_OK) {
    SetThreadErrorCode(kErrSocketOther);
    return 0;
  }
  g_ns.socketsStarted = true;
  if (g_ns.library == QX_INVALID_HANDLE) {
    QXHandle library = QX_INVALID_HANDLE;
    if (LoadLibraryFromInstallDir(g_ns.libraryName.c_str(), &library) != 0 || library == QX_INVALID_HANDLE) {
      SetThreadErrorCode(ThreadErrorFromNetStatus(3199));
      return 0;
    }
    // Collected locally first, so that a missing symbol leaves no half-filled table in g_ns.
    void* entries[5] = {};
    for (int i = 0; i < 5; ++i) {
      if (QX_FAILED(QXLibGetSymbol(library, kNlSymbols[i], &entries[i])) || entries[i] == nullptr) {
        QXLibClose(library);
        std::memset(g_ns.entries, 0, sizeof g_ns.entries);
        SetThreadErrorCode(ThreadErrorFromNetStatus(3198));
        return 0;
      }
    }
    g_ns.library = library;
    std::memcpy(g_ns.entries, entries, sizeof entries);
    // Runs once per load, before any lookup can reach the library; NetNameServiceUnbind makes the
    // matching call.
    reinterpret_cast<NlInitializeFn>(g_ns.entries[0])();
  }
  g_ns.bound = true;
  return 1;
}

// Binds are not counted: one call undoes any number of them. The layer's own shutdown must run
// while its code is still loaded, hence before QXLibClose. With nothing loaded only the fields are
// reset.
void NetNameServiceUnbind() {
  std::lock_guard<std::mutex> hold(g_transportLock);
  if (g_ns.library != QX_INVALID_HANDLE) {
    reinterpret_cast<NlDeinitializeFn>(g_ns.entries[1])(QXProcessGetID());
    // What the layer's start created through the core's class cache goes
    // before its library does.
    QXComFlushFactoryCache();
    QXLibClose(g_ns.library);
  }
  g_ns.library = QX_INVALID_HANDLE;
  std::memset(g_ns.entries, 0, sizeof g_ns.entries);
  g_ns.bound = false;
}

namespace {
// The library's unload ends the communications layer's use as it began.
__attribute__((destructor)) void unbindAtUnload() { NetNameServiceUnbind(); }
}  // namespace

// Takes effect at the next load; a library already loaded stays in use until NetNameServiceUnbind.
// Null brings back the default name.
void NetNameServiceSetLibrary(const char16_t* name) {
  std::lock_guard<std::mutex> hold(g_transportLock);
  g_ns.libraryName = name != nullptr ? name : u"qlnet.dll";
}

uint32_t NetNameServiceBoundFunctions() {
  std::lock_guard<std::mutex> hold(g_transportLock);
  uint32_t n = 0;
  for (void* e : g_ns.entries) n += e != nullptr ? 1 : 0;
  return n;
}

// Tries one address up to three times. On success the connection owns the socket and the result is
// the socket's id; on failure the result is -1 and the connection is untouched. The name service
// must be bound, since both outcomes can call its cache functions.
int64_t NetConnectTcp(const NL_NET_ADDRESS* address, NetConnection* connection, const char* host,
                      uint32_t nosServerType, uint32_t loginTimeoutSeconds) {
  qx_sockaddr_union target;
  uint32_t length = 0;
  if (!recordToSockaddr(address, &target, &length)) {
    setSocketError(kWsaAfNoSupport);
    return -1;
  }
  const uint32_t timeoutMs = (loginTimeoutSeconds == 0 ? kDefaultLoginTimeout : loginTimeoutSeconds) * 1000u;
  char where[101] = "";
  int whereSize = sizeof where;
  // The address text serves the log line only, so failing to format it just leaves that part
  // empty.
  if (QxNetInetSocketAddressGetDiagnosticStr(&target, where, &whereSize) != QX_E_SOCKET_OK) where[0] = 0;
  EventLogContext* log = nullptr;
  const bool logOpen = QXEventLoggerOpen(&log, nullptr, u"qlodbcdrv", nullptr) == 0;
  // Milliseconds before the next attempt, doubled each time: 50 after the first, 100 after the
  // second.
  uint32_t delay = 50;
  int64_t result = -1;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (const NetConnectAttemptFn observer = g_attemptObserver.load()) observer(attempt);
    // Each attempt gets a fresh socket; the failed one is destroyed before the wait.
    TcpClientSocket2* socket = nullptr;
    const ENUM_QX_E_SOCKET created = QxNetTcpClientSocketStaticCreate(target.sa.sa_family, SOCK_STREAM,
                                                                      IPPROTO_TCP, &socket);
    if (created != QX_E_SOCKET_OK || socket == nullptr) {
      SetThreadErrorCode(ThreadErrorFromSocketCode(static_cast<uint32_t>(created)));
      // Failing to create a socket is not retried and leaves the name cache alone.
      break;
    }
    const uint32_t wsa = connectBounded(socket, &target, length, timeoutMs);
    if (wsa == 0) {
      // The address is cached only now that it has proved reachable, under the host name without
      // its port.
      nlAddCache()(host, kMarlowServer, nosServerType, address);
      connection->socket = socket;
      connection->transportKind = kTransportTcp;
      connection->peer = target;
      connection->peerLength = length;
      // Keep-alive lets the system notice a vanished peer, and no-delay sends small requests at
      // once. Neither result is checked: the connection works without them.
      const int on = 1;
      QxNetTcpClientSocketSetsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on),
                                     sizeof on);
      QxNetTcpClientSocketSetsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                                     sizeof on);
      result = static_cast<int64_t>(QxNetTcpSocketGetId(socket));
      break;
    }
    // Must come before the log line, which prints the thread error code set here.
    setSocketError(wsa);
    if (logOpen) {
      char line[512];
      std::snprintf(line, sizeof line, "%s rcWinSock=%d, rc=%d, attempt=%d, timeout=%d TCP : %s",
                    retryReason(wsa, attempt), static_cast<int>(wsa), static_cast<int>(GetThreadErrorCode()),
                    attempt, static_cast<int>(delay), where);
      EventLogWrite(log, QL_EVENTLOG_ERROR, line);
    }
    destroySocket(&socket);
    // Only errors that may pass soon are retried. A time-out (10060) ends the loop at once, so the
    // login time-out is not spent three times over.
    const bool retry = (wsa == kWsaRefused || wsa == kWsaAddrInUse || wsa == kWsaHostUnreach) && attempt < 3;
    if (!retry) {
      // Drops the host's cache entry before hNetConnect looks the name up a second time.
      nlDeleteCache()(host, kMarlowServer);
      break;
    }
    sleepMs(delay);
    delay *= 2;
  }
  if (logOpen) QXEventLoggerClose(&log);
  return result;
}

int64_t NetConnectSpx(const NL_NET_ADDRESS*, NetConnection*, const char* host, uint32_t) {
  // No IPX on this system: the socket family itself is missing.
  setSocketError(kWsaAfNoSupport);
  if (g_ns.bound) nlDeleteCache()(host, kMarlowServer);
  return -1;
}

// Returns a connection the caller must close with NetCloseConnection, or null. serverText is
// edited in place: the hint is cut off and an old-style port gets its colon.
NetConnection* hNetConnect(char* serverText, uint32_t loginTimeoutSeconds) {
  ProtocolTraceOpen();
  if (serverText == nullptr) return nullptr;
  // Zeroed memory matters: it means no socket, no read-ahead area and zero offsets, which the
  // close and read paths rely on.
  NetConnection* c = static_cast<NetConnection*>(std::calloc(1, sizeof(NetConnection)));
  if (c == nullptr) {
    SetThreadErrorCode(kErrNoMemory);
    return nullptr;
  }
  const uint32_t loginTimeout = loginTimeoutSeconds == 0 ? kDefaultLoginTimeout : loginTimeoutSeconds;
  // Reads start out with the login time-out as their limit.
  c->readTimeoutMs = static_cast<int32_t>(loginTimeout * 1000u);
  const char* hint = NetSplitHint(serverText);
  if (hint != nullptr && std::strcmp(hint, "SHM") == 0) {
    // The local engine first (started when it is not running), then its
    // endpoint; both within the login time-out.
    c->localEngineAttached = 1;
    if (LocalEngineAttach(loginTimeout * 1000u) != 0) {
      SetThreadErrorCode(136);
      std::free(c);
      return nullptr;
    }
    if (ShmConnect(c, loginTimeout) != 0) {
      std::free(c);
      return nullptr;
    }
    return c;
  }
  if (!NetNameServiceBind()) {
    std::free(c);
    return nullptr;
  }
  if (g_trace != nullptr)
    TraceMsg(g_trace, "hNetConnect: pszHostPort=%s pszTransport=%s", serverText, hint != nullptr ? hint : "<none>");
  // Must come before the search for ':' below, so that "srv.1433" also yields the host "srv". The
  // lookup gets the text with its port, the cache calls get the bare host.
  NetOldPortSyntax(serverText);
  std::string host(serverText);
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) host.resize(colon);
  bool connected = false;
  bool triedTcp = false;
  uint8_t lastTcp[NL_ADDRESS_BYTES] = {};
  uint32_t lastTcpLength = 0;
  // The second round repeats the lookup after a failed connect has dropped the cache entry, and so
  // can reach a server whose address has changed.
  for (int round = 0; round < 2 && !connected; ++round) {
    NL_NET_ADDRESS records[2];
    std::memset(records, 0, sizeof records);
    // Goes in as the room in records and comes back as the number filled.
    uint32_t count = 2;
    uint32_t nos = 0;
    const NL_STATUS status = nlGetAddr()(serverText, hint, kMarlowServer, &nos, &count, records);
    if (status != 0) {
      SetThreadErrorCode(ThreadErrorFromNetStatus(status));
      break;
    }
    if (count == 0) break;
    bool tried = false;
    for (uint32_t i = 0; i < count && i < 2 && !connected; ++i) {
      const NL_NET_ADDRESS& r = records[i];
      if (r.addressFamily == NL_TCPIP) {
        // Limits the compare and the copy to the size of lastTcp.
        const uint32_t len = r.addressLength2 <= NL_ADDRESS_BYTES ? r.addressLength2 : NL_ADDRESS_BYTES;
        // The same address as the last one tried is skipped. If the second lookup brings nothing
        // new, tried stays false and the loop ends.
        if (triedTcp && len == lastTcpLength && std::memcmp(lastTcp, r.address, len) == 0) continue;
        triedTcp = true;
        lastTcpLength = len;
        std::memcpy(lastTcp, r.address, len);
        tried = true;
        // Set to 1 for the TCP attempt and put back to 0 when it fails; the SPX branch does the
        // same with 2.
        c->subKind = 1;
        if (NetConnectTcp(&r, c, host.c_str(), nos, loginTimeout) != -1) connected = true;
        else c->subKind = 0;
      } else if (r.addressFamily == NL_ISPX) {
        // Only TCP records can be tried: SPX fails at the socket.
        c->subKind = 2;
        NetConnectSpx(&r, c, host.c_str(), nos);
        c->subKind = 0;
        tried = true;
      }
    }
    if (!tried) break;
  }
  if (g_trace != nullptr) TraceReturn(g_trace, "hNetConnect", connected ? 1 : 0);
  if (!connected) {
    std::free(c);
    return nullptr;
  }
  return c;
}

// Releases the socket, the read-ahead area and the shared-memory side but keeps the NetConnection
// itself, so its owner must still call NetCloseConnection.
void NetConnectionAbort(NetConnection* connection) {
  if (connection == nullptr) return;
  destroySocket(&connection->socket);
  dropReadAhead(connection);
  ShmCloseConnection(connection);
}

// Frees the connection and clears the holder, so a second call through the same holder does
// nothing. Other copies of the pointer are left dangling.
void NetCloseConnection(NetConnection** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  destroySocket(&(*holder)->socket);
  dropReadAhead(*holder);
  ShmCloseConnection(*holder);
  std::free(*holder);
  *holder = nullptr;
}

void NetTransportClose(NetConnection* connection, const NetTransportOps* ops) {
  if (connection != nullptr && ops != nullptr && ops->close != nullptr) {
    // The close operation clears this local copy, not the caller's pointer, which must not be used
    // afterwards.
    NetConnection* c = connection;
    ops->close(&c);
  }
}

// A null connection takes the socket path, which reports it as a closed peer and returns -1.
int32_t i32NetSend(NetConnection* connection, const void* bytes, int32_t count) {
  if (trace2())
    TraceEnter(g_trace, "i32NetSend(0x%08lx, 0x%08lx, %d)", reinterpret_cast<unsigned long>(connection),
               reinterpret_cast<unsigned long>(bytes), count);
  const int32_t result = connection != nullptr && connection->transportKind == kTransportShm
                             ? ShmSend(connection, bytes, count)
                             : socketSend(connection, bytes, count);
  if (trace2()) TraceReturn(g_trace, "i32NetSend", result);
  return result;
}

// Returns count only when all the bytes have arrived, 0 when the peer closed first and -1 on a
// failure or time-out. In the last two cases area may hold some bytes, but their number is not
// told.
int32_t i32NetRead(NetConnection* connection, void* area, int32_t count) {
  if (trace2())
    TraceEnter(g_trace, "i32NetRead(0x%08lx, 0x%08lx, %d)", reinterpret_cast<unsigned long>(connection),
               reinterpret_cast<unsigned long>(area), count);
  if (count < 1) return 0;
  if (connection != nullptr && connection->transportKind == kTransportShm) {
    const int32_t got = ShmRecv(connection, area, count);
    if (trace2()) TraceReturn(g_trace, "i32NetRead", got);
    return got;
  }
  // Also steers the loop: it stays at count while all is well and drops to 0 or -1 to stop.
  int32_t result = count;
  const int fd = fdOf(connection);
  char* p = static_cast<char*>(area);
  int32_t done = 0;
  if (fd < 0) {
    SetThreadErrorCode(kErrPeerClosed);
    result = -1;
  } else {
    // Bytes read ahead are older than anything still in the socket, so they must come first.
    done = takeReadAhead(connection, p, count);
  }
  while (result > 0 && done < count) {
    // The limit applies to each wait, not to the whole read: a peer that keeps sending a little
    // keeps the read going.
    const int ready = waitReadable(fd, connection->readTimeoutMs);
    if (ready <= 0) {
      if (ready == 0) setSocketError(kWsaTimedOut);
      result = -1;
      break;
    }
    const uint32_t want = static_cast<uint32_t>(count - done);
    // A short read takes all that has arrived into the read-ahead area,
    // a long one goes straight to the caller's.
    const bool ahead = want < kReadAhead;
    if (ahead && connection->readAhead == nullptr) {
      connection->readAhead = takeArea();
      if (connection->readAhead == nullptr) {
        SetThreadErrorCode(kErrNoMemory);
        result = -1;
        break;
      }
    }
    // Nothing unread is overwritten: the loop only goes on when the read-ahead bytes did not
    // suffice, and then they have all been taken.
    char* into = ahead ? reinterpret_cast<char*>(connection->readAhead) : p + done;
    // For 100000 bytes the first receive asks for 65535; if all come, the next asks for the other
    // 34465, still directly. Once fewer than 12288 are missing, the read-ahead area is used.
    const uint32_t piece = ahead ? kReadAhead : want < kChunk ? want : kChunk;
    int64_t got = 0;
    const ENUM_QX_E_SOCKET code = QxNetTcpClientSocketRecv(connection->socket, into, piece, 0, &got);
    // Nothing arrived, so the area goes back: a connection keeps one only while it holds bytes.
    if (ahead && (code != QX_E_SOCKET_OK || got <= 0)) dropReadAhead(connection);
    if (code != QX_E_SOCKET_OK) {
      SetThreadErrorCode(ThreadErrorFromSocketCode(static_cast<uint32_t>(code)));
      result = -1;
    } else if (got <= 0) {
      if (trace2()) TraceMsg(g_trace, "  Connection closed in i32NetRead.\n");
      SetThreadErrorCode(kErrPeerClosed);
      result = 0;
    } else if (ahead) {
      connection->readAheadStart = 0;
      connection->readAheadEnd = static_cast<uint32_t>(got);
      // If 8 bytes are wanted and 300 arrived, 8 are copied and 292 wait for the next read.
      done += takeReadAhead(connection, p + done, count - done);
    } else {
      done += static_cast<int32_t>(got);
    }
  }
  if (trace2()) TraceReturn(g_trace, "i32NetRead", result);
  return result;
}

int32_t NetWaitReadable(NetConnection* connection, uint32_t seconds) {
  if (connection != nullptr && connection->transportKind == kTransportShm) return ShmWaitReadable(connection, seconds);
  // These bytes have already left the socket, so poll would not see them and could wait for data
  // the caller can have now.
  if (hasReadAhead(connection)) return 1;
  const int fd = fdOf(connection);
  if (fd < 0) {
    SetThreadErrorCode(kErrPeerClosed);
    return -1;
  }
  // 0xFFFFFFFF means no time limit, which waitReadable takes as -1.
  return waitReadable(fd, seconds == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(seconds * 1000u));
}

int32_t NetWaitReadableMs(NetConnection* connection, uint32_t ms) {
  // Shared memory waits in whole seconds, so the time is rounded up: 1 ms becomes 1 s and 1500 ms
  // become 2 s.
  if (connection != nullptr && connection->transportKind == kTransportShm)
    return ShmWaitReadable(connection, (ms + 999) / 1000);
  if (hasReadAhead(connection)) return 1;
  const int fd = fdOf(connection);
  if (fd < 0) {
    SetThreadErrorCode(kErrPeerClosed);
    return -1;
  }
  // Capped, because a larger value would turn negative and make the wait endless.
  return waitReadable(fd, ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms));
}

void NetDisableSendBuffer(NetConnection* connection) {
  if (connection == nullptr || connection->socket == nullptr) return;
  const int zero = 0;
  // A request, not a guarantee: Linux, for one, keeps a minimum buffer size.
  QxNetTcpClientSocketSetsockopt(connection->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&zero),
                                 sizeof zero);
}

// The answer is in isLocal; the return value is 1 in every case. A null or empty name means this
// machine.
int32_t NetIsLocalServer(const char* name, int32_t* isLocal) {
  if (name == nullptr || *name == 0) {
    *isLocal = 1;
    return 1;
  }
  char copy[1026];
  std::snprintf(copy, sizeof copy, "%s", name);
  // Drops a trailing dot and number before the comparison: "srv.1433" is compared as "srv", while
  // "srv12" has no dot before its digits and stays whole.
  size_t n = std::strlen(copy);
  while (n > 0 && copy[n - 1] >= '0' && copy[n - 1] <= '9') --n;
  if (n > 0 && copy[n - 1] == '.') copy[n - 1] = 0;
  *isLocal = QXIsThisMyComputerA(copy) ? 1 : 0;
  return 1;
}

int32_t NetAppendClientAddress(char* text, uint32_t size, const NetConnection* connection) {
  // Stands when there is no connection or the local address cannot be read.
  char address[80] = "0.0.0.0";
  if (connection != nullptr && connection->transportKind == kTransportShm) {
    std::snprintf(address, sizeof address, "Shared Memory");
  } else if (connection != nullptr && connection->transportKind == kTransportTcp && connection->socket != nullptr) {
    qx_sockaddr_union local;
    int length = sizeof local;
    char numeric[67];
    int numericSize = sizeof numeric;
    if (QxNetTcpClientSocketGetLocalAddress(connection->socket, &local, &length) == QX_E_SOCKET_OK &&
        QxNetInetAddressGetAddressStr(&local, numeric, &numericSize) == QX_E_SOCKET_OK) {
      // The brackets keep the colons of an IPv6 address apart from the session suffix added below.
      if (local.sa.sa_family == AF_INET6) std::snprintf(address, sizeof address, "[%s]", numeric);
      else std::snprintf(address, sizeof address, "%s", numeric);
    }
  }
  uint32_t session = 0;
  if (GetTerminalSessionId(&session) != 0 && session != 0) {
    const size_t used = std::strlen(address);
    std::snprintf(address + used, sizeof address - used, ":$%d", static_cast<int>(session));
  }
  const size_t used = std::strlen(text);
  const bool endsWithSemicolon = used > 0 && text[used - 1] == ';';
  char item[128];
  const int n = std::snprintf(item, sizeof item, "%sClntIP=%s;", endsWithSemicolon || used == 0 ? "" : ";", address);
  // The item goes whole or not at all: a cut address would name another client.
  if (n < 0 || static_cast<size_t>(n) >= sizeof item || used + static_cast<size_t>(n) >= size) return 0;
  // The extra byte is the terminator, for which the size check above left room.
  std::memcpy(text + used, item, static_cast<size_t>(n) + 1);
  return 1;
}

namespace {
// Filled by position, so the order must follow the fields of NetTransportOps.
const NetTransportOps kSocketOps = {nullptr, NetCloseConnection, i32NetSend, i32NetRead};
}  // namespace

// Points to a constant that lives as long as the library; callers must not free it.
const NetTransportOps* NetSocketOps() { return &kSocketOps; }
