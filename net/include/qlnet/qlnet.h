// The communications layer's public declarations: the numbers of server,
// NOS, resolution and transport kinds, the 48-byte address record, the
// 106-byte session information record, the layer's statuses and its flat
// exports. The router, the proxy and the ODBC driver load libqlnet.so by
// name and bind these symbols; they include this header for the shapes.
#ifndef QLNET_QLNET_H
#define QLNET_QLNET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QLNET_API extern "C" __attribute__((visibility("default")))
#else
#define QLNET_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// Server types (what kind of engine a session is opened to).
#define NL_ZELKARD_SERVER 0u
#define NL_TALLIS_SQL_SERVER 1u
#define NL_UNKNOWN_COMM_SERVER 2u
#define NL_MARLOW_SERVER 3u

// NOS server types (what network operating system the server runs).
#define NL_UNKNOWN_SERVER 0u
#define NL_NETWARE_SERVER 1u
#define NL_LANMAN_SERVER 2u
#define NL_LOCAL_DRIVE 3u
#define NL_WINCE_SERVER 4u

// Resolution types (how an address was found).
#define NL_UNKNOWN_ADDR_RES 0u
#define NL_BINDERY_ADDR_RES 1u
#define NL_NDS_ADDR_RES 2u
#define NL_NAMEPIPE_ADDR_RES 3u
#define NL_DNS_ADDR_RES 4u
#define NL_WINCE_ADDR_RES 5u
#define NL_NETBIOS_ADDR_RES 6u

// Transports (the addressFamily of an address record).
#define NL_ISPX 0u
#define NL_TCPIP 1u
#define NL_NAME_PIPE 2u
#define NL_UNKNOWN_TRANSPORT 3u
#define NL_NETBIOS 4u

// ---------------------------------------------------------------------------
// Address record, little-endian. TCP/IP bytes: the port in network order,
// then an IPv4 address (length 6) or flow information, IPv6 address and
// scope id (length 26). NetBIOS: the 16-byte name, then at record offset
// 28 the u32 adapter number (0xFFFFFFFF any).
#define NL_ADDRESS_BYTES 32u
typedef struct NL_NET_ADDRESS {
  uint32_t addressFamily;
  uint32_t addressLength;
  uint32_t addressLength2;  // the copy that is read when a record is stored
  uint8_t address[NL_ADDRESS_BYTES];
  uint32_t addrResolutionType;
} NL_NET_ADDRESS;
#define NL_NETBIOS_LANA_OFFSET 28u
#define NL_NETBIOS_LANA_ANY 0xFFFFFFFFu

// Session information record of level 1 (106 bytes, packed).
#pragma pack(push, 1)
typedef struct NL_SESSION_INFO {
  uint32_t nosServerType;
  uint32_t serverType;
  uint32_t netProvider;
  uint32_t usageCount;
  uint16_t gotSession;
  uint32_t remoteTransport;
  uint32_t remoteLength;
  uint32_t remoteLength2;
  uint8_t remoteAddress[NL_ADDRESS_BYTES];
  uint32_t localTransport;
  uint32_t localLength;
  uint32_t localLength2;
  uint8_t localAddress[NL_ADDRESS_BYTES];
} NL_SESSION_INFO;
#pragma pack(pop)
#define NL_SESSION_INFO_LEVEL 1u
#define NL_SESSION_INFO_SIZE 106u

#ifdef __cplusplus
static_assert(sizeof(NL_NET_ADDRESS) == 48, "address record layout");
static_assert(offsetof(NL_NET_ADDRESS, addrResolutionType) == 44, "address record layout");
static_assert(sizeof(NL_SESSION_INFO) == NL_SESSION_INFO_SIZE, "session information layout");
static_assert(offsetof(NL_SESSION_INFO, remoteTransport) == 18, "session information layout");
static_assert(offsetof(NL_SESSION_INFO, remoteAddress) == 30, "session information layout");
static_assert(offsetof(NL_SESSION_INFO, localTransport) == 62, "session information layout");
static_assert(offsetof(NL_SESSION_INFO, localAddress) == 74, "session information layout");
#endif

// Engine version record of nlGetEngineVersion (5 bytes).
#pragma pack(push, 1)
typedef struct NL_ENGINE_VERSION {
  uint16_t major;
  uint16_t minor;
  uint8_t productLetter;
} NL_ENGINE_VERSION;
#pragma pack(pop)

// ---------------------------------------------------------------------------
// Statuses of every nl* export.
typedef uint32_t NL_STATUS;
#define NL_SUCCESSFUL 0u
#define NL_SOCKETS_START_FAILED 3101u
#define NL_NOT_INITIALIZED 3102u
#define NL_NO_SERVER_ADDRESS 3103u
#define NL_PERMISSION_ERROR 3104u
#define NL_NO_TRANSPORT 3105u
#define NL_CONNECT_FAILED 3106u
#define NL_START_FAILED 3107u
#define NL_INVALID_SESSION 3108u
#define NL_NO_HANDLE_ARRAY 3109u
#define NL_NO_CONNECTION 3110u
#define NL_SEND_FAILED 3111u
#define NL_RECEIVE_FAILED 3112u
#define NL_NO_PIPE_FOR_TYPE 3113u
#define NL_SAT_FULL 3114u
#define NL_TRANSPORT_FAILED 3115u
#define NL_REPLY_TOO_LONG 3116u
#define NL_SESSION_TABLE_FULL 3117u
#define NL_UNKNOWN_SESSION_TRANSPORT 3118u
#define NL_NO_AUTH_CONTEXT 3119u
#define NL_NOT_NORMALIZED_PATH 3120u
#define NL_NO_PATH_TEXT 3121u
#define NL_CONTEXT_TOO_SMALL 3122u
#define NL_UNKNOWN_INFO_LEVEL 3123u
#define NL_TASK_TABLE_FULL 3124u
#define NL_PATH_FAILED 3125u
#define NL_PATH_FAILED_2 3126u
#define NL_NULL_ARGUMENT 3129u
#define NL_RECEIVE_TIMEOUT 3130u
#define NL_RECONNECT_FAILED 3131u
#define NL_NOT_SUPPORTED 3132u
#define NL_SERVER_CONTROL_ERROR_BASE 3190u
#define NL_SERVER_CONTROL_ERROR(n) (NL_SERVER_CONTROL_ERROR_BASE + (uint32_t)(n))
#define NL_RECONNECT_DISABLED 3194u
#define NL_RECONNECT_RETRY 3195u

// Statuses of the settings interface.
#define NL_DBU_FAILED 1u
#define NL_DBU_INVALID_VALUE 4033u
#define NL_DBU_WRONG_COMPONENT 4080u
#define NL_DBU_UNKNOWN_OPTION 4084u
#define NL_DBU_BUFFER_SMALL 4086u
#define NL_DBU_SEND_SMALL 4099u
#define NL_DBU_COMPONENT 9u

// Settings options of component 9.
#define NL_OPT_PROTOCOLS 0u
#define NL_OPT_CONNECT_TIMEOUT 1u
#define NL_OPT_RUNTIME_SERVER 2u
#define NL_OPT_AUTO_RECONNECT 3u
#define NL_OPT_MAX_CONNECTIONS 4u
#define NL_OPT_LOG_STATISTICS 5u
#define NL_OPT_WIRE_ENCRYPTION 6u
#define NL_OPT_WIRE_ENCRYPTION_LEVEL 7u
#define NL_OPT_DEBUG_MESSAGES 256u
#define NL_OPT_VERSION_STRING 32770u
#define NL_OPT_VERSION_LENGTH 32771u

// Transport codes of the protocols option.
#define NL_PROTO_SPX 2u
#define NL_PROTO_TCPIP 4u
#define NL_PROTO_NETBIOS 12u

#define NL_DBU_VERSION_SIZE 20u

// ---------------------------------------------------------------------------
// Exports. The process-id arguments are taken for the callers' sake: the
// calling process is the one that counts.
QLNET_API NL_STATUS nlInitialize(void);
QLNET_API NL_STATUS nlDeinitialize(uint32_t processId);

// Sessions. *handle is 0xFFFFFFFF until a session entry is known. The
// process-id variant opens the session for that process (a service acting
// for a client); the caller must be registered itself.
QLNET_API NL_STATUS nlOpenSessionByName(uint32_t* handle, const char* serverName, uint32_t serverType,
                                        uint32_t serviceAgentID, uint32_t task);
QLNET_API NL_STATUS nlOpenSessionByNameASCII(uint32_t* handle, const char* serverName, uint32_t serverType,
                                             uint32_t serviceAgentID, uint32_t task);
QLNET_API NL_STATUS nlOpenSessionByNameWithProcessID(uint32_t* handle, const char* serverName, uint32_t serverType,
                                                     uint32_t serviceAgentID, uint32_t task,
                                                     const uint32_t* processId);
QLNET_API NL_STATUS nlCloseSession(uint32_t handle);
// Not supported: 3132.
QLNET_API NL_STATUS nlDuplicateSession(uint32_t handle, uint32_t* newHandle);
QLNET_API NL_STATUS nlGetSessionInfo(uint32_t handle, uint32_t level, NL_SESSION_INFO* record);
// Established sessions of that server type, agent and task from `start`
// (0xFFFFFFFF: 0); 3109 without an array, the count filled all the same.
QLNET_API NL_STATUS nlGetSessionList(uint32_t* count, uint32_t start, uint32_t* handles, uint32_t serverType,
                                     uint32_t serviceAgentID, uint32_t task);
QLNET_API NL_STATUS nlGetEngineVersion(uint32_t handle, NL_ENGINE_VERSION* version);

// One request block out, its reply in. The request's header is stamped in
// place; the reply's length fields give the bytes received. A request of
// more than 65535 bytes is refused (3111).
QLNET_API NL_STATUS nlTransactRequest(uint32_t handle, void* request, void* reply, uint32_t replySize);
QLNET_API NL_STATUS nlTransactRequestWithProcessID(uint32_t handle, void* request, void* reply, uint32_t replySize,
                                                   const uint32_t* processId);

QLNET_API NL_STATUS nlAddCacheEntry(const char* serverName, uint32_t serverType, uint32_t nosServerType,
                                    const NL_NET_ADDRESS* address);
QLNET_API NL_STATUS nlAddCacheEntryASCII(const char* serverName, uint32_t serverType, uint32_t nosServerType,
                                         const NL_NET_ADDRESS* address);
QLNET_API NL_STATUS nlDeleteCacheEntry(const char* serverName, uint32_t serverType);
QLNET_API NL_STATUS nlDeleteCacheEntryASCII(const char* serverName, uint32_t serverType);
// The name may end in ":port"; hints are "TCP", "SPX" or both joined by
// ':' (null means "TCP:SPX"). *count: room in `addresses` in, records out.
QLNET_API NL_STATUS nlGetAddrByName(const char* serverName, const char* transportHints, uint32_t serverType,
                                    uint32_t* nosServerType, uint32_t* count, NL_NET_ADDRESS* addresses);
QLNET_API NL_STATUS nlGetAddrByNameASCII(const char* serverName, const char* transportHints, uint32_t serverType,
                                         uint32_t* nosServerType, uint32_t* count, NL_NET_ADDRESS* addresses);

// Settings interface (component 9).
QLNET_API uint16_t DBUGetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                              const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer);
QLNET_API uint16_t DBUSetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                              const void* sendBuffer);
QLNET_API uint16_t DBUGetVersion(int32_t session, uint16_t component, uint16_t option, uint32_t size,
                                 void* record);
QLNET_API uint16_t DBUStop(void);

// ---------------------------------------------------------------------------
// Path normalisation and authentication contexts. nlNormalizePath takes
// the client support library's NL_NORMALIZED_PATH (qlclient/pathname.h),
// the record the router and the parser share: the caller sets buffer and
// bufferSize, and nothing is written past bufferSize.
struct NL_NORMALIZED_PATH;

// Context types.
#define NL_LM_CLIENT_TOKEN 0u
#define NL_NW_ACCESS_MASK 1u
#define NL_USERNAME_PSWD 2u
#define NL_OBJ_NORMALIZED_PATH 0u

#pragma pack(push, 1)
// The path argument of nlGetAuthenticationContext (24 bytes).
typedef struct NL_PATH_OBJECT {
  uint32_t size;
  uint32_t objType;
  uint8_t reserved[8];
  const char* path;
} NL_PATH_OBJECT;
// The context record (28 bytes): length is the data buffer's capacity in,
// the bytes of context data out.
typedef struct NL_AUTH_CONTEXT {
  uint32_t size;
  uint32_t contextType;
  uint8_t reserved[8];
  uint32_t length;
  void* data;
} NL_AUTH_CONTEXT;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(NL_PATH_OBJECT) == 24 && offsetof(NL_PATH_OBJECT, path) == 16, "path object layout");
static_assert(sizeof(NL_AUTH_CONTEXT) == 28 && offsetof(NL_AUTH_CONTEXT, data) == 20, "context layout");
#endif

QLNET_API NL_STATUS nlNormalizePath(const char* path, struct NL_NORMALIZED_PATH* record);
QLNET_API NL_STATUS nlNormalizeDrive(const char* path, struct NL_NORMALIZED_PATH* record);
QLNET_API NL_STATUS nlGetAuthenticationContext(uint32_t sessionHandle, uint32_t serviceAgentID, uint32_t task,
                                               const NL_PATH_OBJECT* path, NL_AUTH_CONTEXT* context);

#endif  // QLNET_QLNET_H
