// The transports of the driver's conversation with the SQL engine: server
// texts with a transport hint, name resolution through the communications
// layer (loaded at run time), bounded TCP/IP connects, and the close, send
// and receive operations the frame code calls through a table.
#ifndef QLODBCPROTO_TRANSPORT_H
#define QLODBCPROTO_TRANSPORT_H

#include <qx/net/QxNet.h>

#include <cstdint>
#include <mutex>

struct NL_NET_ADDRESS;
struct TraceChannel;

enum : uint32_t {
  kTransportTcp = 1,
  kTransportSpx = 2,
  kTransportShm = 6,
};

struct NetConnection {
  uint32_t transportKind;
  uint32_t subKind;  // 0 none, 1 TCP socket, 2 SPX socket, 3 shared memory
  TcpClientSocket2* socket;
  uint32_t localEngineAttached;
  // Bound of every wait for incoming bytes in ms; -1 waits while the
  // connection lives (SO_KEEPALIVE ends it when the peer is gone).
  int32_t readTimeoutMs;
  qx_sockaddr_union peer;
  uint32_t peerLength;
  // The shared-memory connection object (transport kind 6).
  void* shm;
  // What a receive brought beyond the read that asked for it (TCP/IP):
  // a reply that has arrived whole comes in with one receive.
  uint8_t* readAhead;
  uint32_t readAheadStart;
  uint32_t readAheadEnd;
};

typedef void (*NetCloseFn)(NetConnection** holder);
typedef int32_t (*NetSendFn)(NetConnection* connection, const void* bytes, int32_t count);
typedef int32_t (*NetRecvFn)(NetConnection* connection, void* area, int32_t count);

struct NetTransportOps {
  void* accept;  // never called by the driver
  NetCloseFn close;
  NetSendFn send;
  NetRecvFn recv;
};

// The TCP/IP and SPX row.
const NetTransportOps* NetSocketOps();

// Login time-out in seconds when the connection gives 0.
constexpr uint32_t kDefaultLoginTimeout = 15;

uint32_t NetTransportFromHint(const char* hint);
// Cuts the "[hint]" off the text; the hint, or null when the text has none
// (the letter before ']' must end TCP, SPX or SHM).
const char* NetSplitHint(char* serverText);
// "srv.1583" becomes "srv:1583"; a dotted IPv4 address stays an address.
void NetOldPortSyntax(char* serverText);
// The server text is cut at its hint. Every wait of the open (connects,
// and later the hello) is bounded by the login time-out.
NetConnection* hNetConnect(char* serverText, uint32_t loginTimeoutSeconds);
int64_t NetConnectTcp(const NL_NET_ADDRESS* address, NetConnection* connection, const char* host,
                      uint32_t nosServerType, uint32_t loginTimeoutSeconds);
int64_t NetConnectSpx(const NL_NET_ADDRESS* address, NetConnection* connection, const char* host,
                      uint32_t nosServerType);
void NetCloseConnection(NetConnection** holder);
void NetTransportClose(NetConnection* connection, const NetTransportOps* ops);
// Closes the socket and keeps the record: later sends and reads fail.
void NetConnectionAbort(NetConnection* connection);
int32_t i32NetSend(NetConnection* connection, const void* bytes, int32_t count);
int32_t i32NetRead(NetConnection* connection, void* area, int32_t count);
int32_t NetWaitReadable(NetConnection* connection, uint32_t seconds);
// The same in milliseconds.
int32_t NetWaitReadableMs(NetConnection* connection, uint32_t ms);
void NetDisableSendBuffer(NetConnection* connection);
int32_t NetNameServiceBind();
void NetNameServiceUnbind();
int32_t NetIsLocalServer(const char* name, int32_t* isLocal);
// Appends "ClntIP=" and the client address text, then ';': 1, or 0 with
// the text unchanged when the item does not fit in `size` bytes with the
// terminator.
int32_t NetAppendClientAddress(char* text, uint32_t size, const NetConnection* connection);
int32_t ProtocolTraceOpen();
TraceChannel* ProtocolTrace();
uint32_t ProtocolTraceLevel();

// Whether the peer of a TCP connection is on this machine's loopback
// (127.0.0.0/8, ::1). Tests replace the test; null restores it.
typedef int32_t (*NetPeerLoopbackFn)(const NetConnection* connection);
int32_t NetPeerIsLoopback(const NetConnection* connection);
void NetSetPeerLoopbackTest(NetPeerLoopbackFn test);

// Called as each TCP connect attempt begins (1 to 3); tests time the
// retries with it. Null: none.
typedef void (*NetConnectAttemptFn)(int attempt);
void NetSetConnectAttemptObserver(NetConnectAttemptFn observer);

// The communications library's name for the loader ("qlnet.dll"; a path
// is loaded as it stands; null restores the default), and how many of its
// five functions are bound.
void NetNameServiceSetLibrary(const char16_t* name);
uint32_t NetNameServiceBoundFunctions();

// Serialises the name-service binding and the release of encryption
// objects.
std::mutex& NetTransportLock();

// Milliseconds of a monotonic clock.
uint32_t NetTickMs();

#endif  // QLODBCPROTO_TRANSPORT_H
