// The communications layer's process-wide state and the operations its
// parts call on one another. Nothing here is exported from the library;
// the tests reach it through the layer's static library.
#ifndef QLNET_SRC_NETLAYER_H
#define QLNET_SRC_NETLAYER_H

#include <qlnet/qlnet.h>

#include <qlclient/debugtrace.h>
#include <qlclient/qxlib.h>
#include <qxcore/qxtypes.h>

#include <qx/net/TcpSocket2.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>

struct QXMsgBundle;
struct addrinfo;
struct EventLogContext;

namespace qln {

#define QLN_TRACE_MODULE "QLNET"

#define QLN_TRACE(level, ...) QL_TRACE(QLN_TRACE_MODULE, (level), __VA_ARGS__)

// ---------------------------------------------------------------------------
// Server address table

constexpr uint16_t kNoSatIndex = 65535;
constexpr uint32_t kSatEntries = 1023;
constexpr size_t kSatNameSize = 144;  // a name keeps at most 143 bytes

struct SatEntry {
  uint16_t serverType;
  uint16_t nosServerType;
  uint16_t resolutionType;
  uint32_t transport;
  uint8_t address[NL_ADDRESS_BYTES];
  char name[kSatNameSize];
  uint32_t addressLength;
  uint16_t netbiosLana;
  uint32_t engineVersion;
  uint8_t productLetter;
  uint16_t valid;
  uint16_t deleted;
  uint16_t written;
};

// The registry key of the settings and of the table (machine root).
extern const char kSettingsKey[];
constexpr uint32_t kSettingsRoot = 4;  // machine root, 64-bit view

// The companion server type (the other engine on the same machine).
uint32_t CompanionType(uint32_t serverType);

// One registry text into a cleared entry (name included): false when the
// text is refused. Leaves the transport as read (no repair).
bool ParseSatText(const char* text, SatEntry* entry);
// Transport 3 takes the transport its resolution type implies.
void RepairTransport(SatEntry* entry);
// The entry's registry text; false when it does not fit.
bool FormatSatText(const SatEntry& entry, char* buffer, size_t size);
// Copies a UTF-8 name cut to the table's 143 bytes (at a character start).
void CopySatName(char* out, const char* name);

// The table: null while the layer is not started. Guarded by the global
// lock, as is everything below.
extern SatEntry* g_sat;
NL_STATUS FindSatEntry(const char* name, uint32_t serverType, uint16_t* index, uint16_t* companion);
NL_STATUS AddSatEntry(uint16_t* index, const char* name, uint32_t serverType, uint32_t nosServerType,
                      const NL_NET_ADDRESS* address);
void DeleteSatEntry(uint32_t index);
void SatEntryToNetAddr(NL_NET_ADDRESS* address, const SatEntry& entry);
void FreeSatEntry(SatEntry* entry);
void LoadSatFromRegistry();
void reReadSATforResolveName();
void MergeSatFromRegistry(XREGKEY key);
void WriteSatToRegistry();

// The cross-process lock of the registry copy: waited for at most
// g_satLockWaitMs (then the work goes on without it, traced).
extern uint32_t g_satLockWaitMs;
extern char g_satMutexName[32];
class SatRegistryLock {
 public:
  SatRegistryLock();
  ~SatRegistryLock();
  bool held() const { return m_held; }
  SatRegistryLock(const SatRegistryLock&) = delete;
  SatRegistryLock& operator=(const SatRegistryLock&) = delete;

 private:
  QXHandle m_mutex = QX_INVALID_HANDLE;
  bool m_held = false;
};

// ---------------------------------------------------------------------------
// Name resolution

uint16_t getPortNum(uint32_t serverType);
NL_STATUS GetAddrViaDNS(const char* name, uint32_t serverType, NL_NET_ADDRESS* tcp);
NL_STATUS GetNewServerAddress(const char* name, uint32_t serverType, uint32_t* nosServerType, NL_NET_ADDRESS* tcp,
                              NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx);
NL_STATUS ResolveNameToAddress(const char* name, uint32_t serverType, uint16_t* satIndex, uint16_t* companion,
                               uint32_t* nosServerType, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios,
                               NL_NET_ADDRESS* spx);
void ClearAddress(NL_NET_ADDRESS* address);

// The text forms of nlGetAddrByName.
struct AddrHints {
  bool tcp = false;
  bool spx = false;
  bool tcpPreferred = true;
};
// False when a part is neither "TCP" nor "SPX" (null: "TCP:SPX").
bool ParseTransportHints(const char* hints, AddrHints* out);
// Splits "name[:port]" at the first ':' (`name`, of kSatNameSize bytes,
// gets the text before it, cut as the table cuts names); the port is set
// only when the text after it is entirely a decimal number from 1 to 65535.
void SplitNameAndPort(const char* text, char* name, size_t nameSize, bool* hasPort, uint16_t* port);

// ---------------------------------------------------------------------------
// Path normalisation, login names and authentication contexts

// The drive letter of a path: its first character when the second is ':',
// else the current directory's (none on Linux): 0 when there is none.
char PathDriveLetter(const char* path);
// The volume of a 3125 answer: the letter and "$", or "/" without one.
void DriveVolume(char letter, char* out, size_t size);

// Scrambles in place; keyless, so it hides nothing from a reader who knows
// it, and no trace shows its input or output.
void encryptLoginName(uint8_t* bytes, uint8_t length);

// A length-prefixed scrambled name (up to 255 bytes).
struct LoginBytes {
  uint8_t length = 0;
  uint8_t bytes[255] = {};
};

// The process-wide login state of "Runtime server", written once at
// start-up. `refused` marks a configured user or password that a context
// cannot carry (a user above 127 bytes collides with the password bit).
struct LoginState {
  bool hsvrEnabled = true;
  bool hasUser = false;
  bool hasPassword = false;
  bool refused = false;
  LoginBytes user;
  LoginBytes password;
};
extern LoginState g_login;
// The text of "Runtime server" into a state.
void ParseRuntimeServer(const char* text, LoginState* out);

// Settings of what the engines expect, under the layer's Settings key;
// their defaults are written in one place (authctx.cpp).
struct LoginSettings {
  LoginBytes disallowed[2];   // scrambled; length 0: none
  uint8_t connectionMarker[4];
  uint8_t suffixZelkard;      // NetBIOS suffix of record-level servers
  uint8_t suffixSql;          // NetBIOS suffix of SQL engine servers
};
extern LoginSettings g_loginSettings;
void DefaultLoginSettings(LoginSettings* out);
// Reads "Runtime server" (with its password part) and the settings above.
void ReadLoginSettings();
// The NetBIOS name suffix of a server type ('U' for unknown types).
uint8_t NetbiosSuffix(uint32_t serverType);

// The user-name context.
NL_STATUS GetNWAuthHSVR(const char* serverName, NL_AUTH_CONTEXT* context);
// The login name (length-prefixed, scrambled) into out; *size: capacity in,
// bytes written out.
NL_STATUS getNWUserNameViaWin32(const char* serverName, uint8_t* out, uint32_t* size);

// What a context is built from: the session's fields, kept apart from the
// session table's layout.
struct AuthTarget {
  uint32_t* clientToken;  // the session's stored token
  uint32_t serviceAgentID;
  uint32_t task;
  uint32_t serverType;
  uint32_t nosServerType;
  uint16_t engineMajor;
  uint16_t engineMinor;
  const SatEntry* sat;
  const char* serverName;  // the SAT entry's name
};
NL_STATUS BuildAuthenticationContext(AuthTarget& target, uint32_t serviceAgentID, uint32_t task,
                                     const NL_PATH_OBJECT* path, NL_AUTH_CONTEXT* context);

// ---------------------------------------------------------------------------
// Named-pipe queries

constexpr uint32_t kPipeMessageSize = 82;
// The reply of a pipe query, taken apart within the bytes read.
struct PipeReply {
  uint16_t status = 0;
  uint32_t clientToken = 0;
  uint32_t entryCount = 0;
  bool haveInet = false;
  uint16_t inetFamily = 0;  // 2 or 23 (the Windows numbers)
  uint8_t inet[28] = {};    // the socket address as sent
  bool haveIpx = false;
  uint8_t ipx[14] = {};
};
// False when fewer than 2 bytes came.
bool ParsePipeReply(const uint8_t* reply, size_t length, PipeReply* out);
// The 82-byte request of a kind (1 record-level, 3 SQL).
void BuildPipeRequest(uint32_t kind, uint8_t* request);

bool getRegistryNamedPipeDisabled();
struct PipeResult {
  NL_STATUS status;       // 0, 3103 or 3104
  uint16_t replyStatus;   // with status 0
  uint32_t length;        // bytes of the reply
};
PipeResult transactPipe(const uint8_t* request, uint8_t* reply, const char* pipePath);
NL_STATUS GetAddrViaNamePipe(const char* name, uint32_t serverType, uint32_t* clientToken, NL_NET_ADDRESS* tcp,
                             NL_NET_ADDRESS* spx);
NL_STATUS GetNamedPipeRights(uint32_t serverType, const char* pathText, uint32_t* clientToken,
                             const SatEntry* sat);
// The pipe call (the core's QXPipeCall); tests wrap it to count attempts.
using PipeCallFn = QXRESULT (*)(const char*, const void*, uint32_t, void*, uint32_t, uint32_t*, uint32_t);
extern PipeCallFn g_pipeCall;
// The server part of a path, upper-cased by the UTF-8 case rule.
void Utf8ToUpper(char* text);

// ---------------------------------------------------------------------------
// Process-wide state

constexpr uint32_t kTaskEntries = 512;
struct TaskEntry {
  uint32_t sysProcID;
  uint32_t useCount;
};

struct Settings {
  uint32_t connectTimeoutMs = 15000;
  bool runtimeServer = true;
  bool autoReconnect = false;
  uint32_t connectionsPerEntry = 16;
  uint32_t maxConnections = 0;  // the setting as read: 0 is the transport's default
  bool logStatistics = false;
  bool wantTcp = false;
  bool wantSpx = false;
  bool wantNetbios = false;
};

extern QXHandle g_globalLock;
extern std::atomic<uint16_t> g_initialized;
extern TaskEntry g_tasks[kTaskEntries];
extern uint32_t g_totalClients;
extern Settings g_settings;
extern uint16_t g_tcpAvailable;
extern uint16_t g_spxAvailable;
extern uint16_t g_netbiosAvailable;
extern EventLogContext* g_eventLog;
extern QXMsgBundle* g_bundle;

// Taken from the system once per process (again in a child after fork).
uint32_t CallerProcessId();
// The request's share of the tables the global lock guards: many requests
// at once, none while a holder of the global lock changes them. False when
// this thread holds the global lock already (nothing is taken).
bool AcquireTablesShared();
void ReleaseTablesShared();
NL_STATUS LookupTask(uint32_t processId);
NL_STATUS nlPrivDeinitialize(uint32_t shutdownType);

// ---------------------------------------------------------------------------
// Sessions and connections

constexpr uint32_t kMaxSessions = 255;
constexpr uint32_t kClientIdSize = 10;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kScratchSize = 512;

struct CstEntry;
struct SessData;

// Transport operations of a connection (sockets here, NetBIOS later).
using SendOp = NL_STATUS (*)(SessData* conn, const uint8_t* bytes, uint32_t length, uint32_t flags);
using RecvOp = NL_STATUS (*)(SessData* conn, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs, uint32_t flags);
using ReconnectOp = int (*)(SessData* conn, uint32_t* phase);

constexpr uint32_t kSendLogFailure = 1;
constexpr uint32_t kSendHoldsShield = 2;
constexpr uint32_t kRecvLogFailure = 1;

// A field that the keep-alive timer reads without the global lock: every
// access is a relaxed atomic one; copies and assignments go field by field.
template <typename T>
class Watched {
 public:
  Watched() noexcept = default;
  Watched(T v) noexcept : m_v(v) {}
  Watched(const Watched& other) noexcept : m_v(other.load()) {}
  Watched& operator=(const Watched& other) noexcept {
    store(other.load());
    return *this;
  }
  Watched& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }
  T load() const noexcept { return std::atomic_ref<T>(const_cast<T&>(m_v)).load(std::memory_order_relaxed); }
  void store(T v) noexcept { std::atomic_ref<T>(m_v).store(v, std::memory_order_relaxed); }

 private:
  alignas(std::atomic_ref<T>::required_alignment) T m_v{};
};

struct ConnWaiter;

struct SessData {
  Watched<uint16_t> state;
  Watched<uint16_t> busy;
  uintptr_t rawSocket;
  qx::net::TcpClientSocket2* socket;
  uint16_t transportWord;
  SendOp send;
  RecvOp recv;
  ReconnectOp reconnect;
  CstEntry* owner;
  Watched<uint32_t> lastSendTime;
  uint16_t clientSent;
  uint16_t clientReceived;
  uint32_t receiveTimeout;
  uint16_t veltOn;
  uint16_t nudgeAfterReceive;
  uint32_t openStatus;
  Watched<uint32_t> keepAliveCountdown;
  uint32_t keepAliveInterval;
  uint32_t reconnectWindow;
  // The peer's silence on the request awaited: since when (tick), and
  // which request (its sequence number). Kept alive, a silent peer is
  // waited for until the reconnect window has run out, no longer.
  uint32_t silentSince;
  uint16_t silentRequest;
  bool silent;
  uint32_t serverSessionId;
  uint32_t serverProtocolLevel;
  QXHandle sendMutex;
  void* encryptionContext;
  uint8_t* sendBuffer;
  uint8_t* receiveBuffer;
  // The address the connection was opened on, for a reconnect (transport
  // 3 when none was given: the server's entry is read then).
  NL_NET_ADDRESS peer;
};

struct CstEntry {
  uint32_t sysProcID;
  uint32_t task;
  uint32_t serviceAgentID;
  uint32_t clientToken;
  uint16_t satNdx;
  uint16_t serverType;
  uint16_t usageCount;
  uint16_t clientPort;  // network order
  Watched<uint16_t> gotSession;
  uint16_t inUse;
  uint8_t clientId[kClientIdSize];
  uint32_t netProvider;
  QXHandle sessionMutex;
  QXHandle gate;
  Watched<uint32_t> peakSessData;
  uint32_t connectionLimit;
  uint16_t firstRequest;
  uint32_t waiters;  // requests waiting for a connection, under the session mutex
  uint32_t closers;  // closes waiting at the gate for a busy connection, likewise
  SessData* conns;
  // The requests waiting for a connection, first come first served, under
  // the session mutex.
  ConnWaiter* waitHead;
  ConnWaiter* waitTail;
};

constexpr uint32_t kProviderNone = 0;
constexpr uint32_t kProviderSockets = 1;
constexpr uint32_t kProviderNetbios = 3;

// The session table; null while the layer is not started.
extern CstEntry* g_sessions;
extern uint32_t g_connectionsPerEntry;

// Allocation and release of the session table (at the first start and the
// last end).
bool AllocSessionTable();
// `forced`: the end at detach, which waits for nothing.
void FreeSessionTable(bool forced);

class SessionLock {
 public:
  explicit SessionLock(CstEntry* e);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  CstEntry* m_entry;
};

NL_STATUS GetAvailableCSTEntry(uint32_t* handle);
void nlPrivCloseSession(CstEntry* e);
void closeBadSession(CstEntry* e, SessData* conn);
// `sat` is the caller's copy of the server's entry (the table may change
// once the global lock is given up); `stamp`, when given, is a request
// stamped under the same hold of the session mutex.
SessData* getAvailConnection(CstEntry* e, const SatEntry* sat, uint8_t* stamp = nullptr);
void releaseConnection(SessData* conn);
// With the session mutex held: waits until a connection is given back (the
// mutex is let go meanwhile and held again on return).
void WaitForReleaseLocked(CstEntry* e);
// `holdsGlobal`: the caller took the global lock once for this request;
// it is given up before any wait or transfer.
NL_STATUS PrivateTransactRequest(CstEntry* e, uint8_t* request, uint8_t* reply, uint32_t replySize,
                                 bool holdsGlobal);
// Stamping, sequence and transfer on a connection the caller holds.
NL_STATUS TransactOnConnection(CstEntry* e, SessData* conn, uint8_t* request, uint8_t* reply, uint32_t replySize);
// Header stamping (identification, class) under the session mutex;
// StampLocked when the caller holds it.
void StampRequest(CstEntry* e, uint8_t* request);
void StampLocked(CstEntry* e, uint8_t* request);
// True when a router request asks for the layer's identification.
bool HasPayloadMarker(const uint8_t* request);

// u32 milliseconds of the monotonic clock; differences are taken signed.
uint32_t TickCount();

// ---------------------------------------------------------------------------
// Connection set-up

NL_STATUS ConnectClientToServer(CstEntry* e, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx,
                                uint32_t* transportUsed, SatEntry* sat, const SatEntry* companion);
NL_STATUS SessDataNewConnection(SessData* conn, CstEntry* e, SatEntry* sat, const NL_NET_ADDRESS* address);

// ---------------------------------------------------------------------------
// Sockets transport

// The socket transport's start: TCP/IP through the class library; SPX
// does not exist here (its probe fails as without the protocol).
NL_STATUS InitSockets();
void DeinitSockets(uint32_t processId, uint32_t shutdownType);
NL_STATUS OpenSocketsEndpoint(CstEntry* e, SessData* conn, const NL_NET_ADDRESS* address, bool fillId);
void NetDisableSendBuffering(SessData* conn);
// Kernel keep-alive for a connection without the control protocol.
void EnableKernelKeepAlive(SessData* conn);
NL_STATUS SendRecvSockets(SessData* conn, uint8_t* request, uint8_t* reply, uint32_t replySize);
// The send phase of a request on either transport: sent (the phase then
// receiving), or after a failed send reconnected and sent again as the
// reconnection says; not reconnected: 3111, the connection closed.
NL_STATUS SendWithReconnect(SessData* conn, const uint8_t* out, uint32_t outLength, const uint8_t* request,
                            uint32_t* phase);
NL_STATUS SendPrimitiveSockets(SessData* conn, const uint8_t* bytes, uint32_t length, uint32_t flags);
// The socket send under SendPrimitiveSockets: a test puts one in place
// that fails, since a send cannot be made to fail on loopback at will.
using SocketSendFn = ENUM_QX_E_SOCKET (*)(qx::net::TcpWorkerSocket2* socket, const char* data, uint64_t length,
                                          int32_t flags, int64_t* sent);
extern SocketSendFn g_socketSend;
NL_STATUS RecvPrimitiveSockets(SessData* conn, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs,
                               uint32_t flags);
int ReconnectSockets(SessData* conn, uint32_t* phase);
// TryToReconnect with its outcome traced under the transport's name: 1
// when reconnected.
int ReconnectTraced(SessData* conn, uint32_t* phase, const char* transport);
// Closes the connection's socket; `release` also clears busy (the caller
// does not own the connection).
void CloseOneSocket(SessData* conn, bool release = true);
void CloseSocketsEndpoint(CstEntry* e, uint32_t count, uint32_t shutdownType);

// One reply read from a byte source: the header first (the connection
// ends before 32 bytes, or announces fewer: 3112), then up to the length
// it announces; what does not fit in the buffer is read off into a buffer
// of this call (3116). `received` is what the buffer holds; the header's
// length fields are set to it.
using ReadFn = NL_STATUS (*)(void* source, uint8_t* buffer, uint32_t* length);
NL_STATUS ReceiveReply(ReadFn read, void* source, uint8_t* buffer, uint32_t size, uint32_t* received);
// What follows the receive of a reply (`received` bytes at `in`) on either
// transport: a failed receive closes the connection; the keep-alive nudge;
// a control message in place of the reply closes it (3112); an encrypted
// body is decrypted into `reply` (a failed context renegotiates the key),
// a plain one copied there with its length in the header.
NL_STATUS CompleteReply(SessData* conn, NL_STATUS status, const uint8_t* in, uint32_t received, uint8_t* reply,
                        uint32_t replySize, const char* transport);

// ---------------------------------------------------------------------------
// Version probe and client number

void BuildVersionProbe(uint8_t* block, uint16_t operation, uint32_t serviceAgentID, uint32_t task);
// The version data of a probe reply of `length` bytes; false when they lie
// outside it.
bool ReadProbeVersion(const uint8_t* reply, uint32_t length, uint16_t* major, uint16_t* minor, uint8_t* letter);
uint32_t NosTypeOfLetter(uint8_t letter);
NL_STATUS SetServerVersion(SessData* conn, CstEntry* e, SatEntry* sat);
// The records of GetTCPIPSerialNumber for an address list (the block is
// {u32 length, records}).
bool BuildSerialNumberRecords(const struct addrinfo* list, uint8_t** block, uint32_t* blockSize);
// Walks a reply of `length` bytes: 0 with the number (0 without tag 53),
// or 3190 + n.
NL_STATUS ReadSerialNumberReply(const uint8_t* reply, uint32_t length, uint32_t* number);
NL_STATUS CommControlGetTCPIPSerialNumber(SessData* conn, const struct addrinfo* list, uint32_t* number);

// ---------------------------------------------------------------------------
// Control protocol, keep-alive, wire encryption, discovery and NetBIOS:
// the few calls this layer makes into them, each answering as the
// protocol does where it is unavailable.

constexpr uint32_t kCommControlClass = 9;
NL_STATUS SendRecvCommControl(SessData* conn, uint16_t command, uint8_t* reply, uint32_t replySize,
                              const uint8_t* records, uint32_t sendFlags);
NL_STATUS GetCommCtlError(const uint8_t* reply, uint32_t length);
NL_STATUS CommCtl_SessDataNewConnection(SessData* conn, CstEntry* e, SatEntry* sat, const NL_NET_ADDRESS* address);
NL_STATUS CommControlEndSession(SessData* conn, uint32_t shutdownType);
NL_STATUS TryToReconnect(SessData* conn, uint32_t* phase);
int HandleReceiveTimeout(SessData* conn, uint32_t* phase, bool* reconnected, NL_STATUS status);
bool HaveWireCredential();
// The same exchange giving the reply's length (the bytes received).
NL_STATUS SendRecvCommControlReply(SessData* conn, uint16_t command, uint8_t* reply, uint32_t replySize,
                                   const uint8_t* records, uint32_t sendFlags, uint32_t* received);
NL_STATUS CommControlNewSession(SessData* conn);
NL_STATUS CommControlKeepAlive(SessData* conn);
void SendShieldsUp(SessData* conn);
void SendShieldsDown(SessData* conn);
// The keep-alive timer's scan of the session table (installed at start-up).
void InstallKeepAliveScan();
// Wire encryption of a new connection (context, buffers, negotiation):
// 0 also when the connection runs in plain.
NL_STATUS SetUpWireEncryption(SessData* conn, const SatEntry* sat);
NL_STATUS negotiateKey(SessData* conn);
void ReleaseConnectionCrypto(SessData* conn);
NL_STATUS NetbiosConnect(CstEntry* e, SessData* conn, const NL_NET_ADDRESS* address);
NL_STATUS SendRecvNetbios(SessData* conn, uint8_t* request, uint8_t* reply, uint32_t replySize);
// Closes the session's first `count` connections, waiting at the gate for
// any that a request is using.
void DisconnectNetbios(CstEntry* e, uint32_t count, uint32_t shutdownType);
// One broken connection hung up (its slot stays the caller's).
void CloseOneNetbios(SessData* conn);
// A new NetBIOS session for the connection, to the server's record.
NL_STATUS ReopenNetbios(CstEntry* e, SessData* conn, const NL_NET_ADDRESS* address);
bool DiscoveryAvailable();

// The layer's attach and detach (constructor and destructor).
void NetProcessAttach();
void NetProcessDetach();

class GlobalLock {
 public:
  GlobalLock();
  ~GlobalLock();
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;
};

// ---------------------------------------------------------------------------
// Settings interface

// The version string of option 32770.
const char* VersionString();
uint16_t nlDBUGetInfo(uint16_t component, uint16_t option, uint32_t receiveSize, void* receiveBuffer);
uint16_t nlDBUSetInfo(uint16_t component, uint16_t option, uint32_t sendSize, const void* sendBuffer);
// Reads the start-up settings into g_settings.
void ReadStartupSettings();

// The crypto manager's table (wire encryption): not bound yet, so the
// encryption options answer 1.
extern void* g_cryptoTable;

}  // namespace qln

#endif  // QLNET_SRC_NETLAYER_H
