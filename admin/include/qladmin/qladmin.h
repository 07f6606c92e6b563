// The administration library's flat exports (libqladmin.so): the settings
// interface, the library's start and stop, connections to servers, and
// the statuses of the requests (DbuStatus) and of the Dt* exports
// (DtError). Management tools load the library by name and bind these
// symbols, or link it.
#ifndef QLADMIN_QLADMIN_H
#define QLADMIN_QLADMIN_H

#include <stdint.h>

#include "adminwire.h"
#include "dbuids.h"

#ifdef __cplusplus
#define QLADMIN_API extern "C" __attribute__((visibility("default")))
#else
#define QLADMIN_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// Request statuses (DbuStatus). Values not listed are a component's or an
// engine's own and come back unchanged.
typedef uint16_t DbuStatus;
#define DBU_SUCCESS 0u
#define DBU_CONVERSION_FAILED 1u
#define DBU_INVALID_REQUEST 4033u
#define DBU_NO_MEMORY 4034u
#define DBU_UNKNOWN_COMPONENT 4080u
#define DBU_COMPONENT_NOT_LOADED 4083u
#define DBU_OPTION_NOT_SUPPORTED 4084u
#define DBU_RECEIVE_SIZE_TOO_SMALL 4086u
#define DBU_SERVER_NOT_FOUND 4092u
#define DBU_TRANSACT_NO_ANSWER 4093u
#define DBU_TRANSACT_FAILED 4094u
#define DBU_REQUESTR_NOT_LOADED 4096u
#define DBU_SEND_SIZE_TOO_SMALL 4099u
#define DBU_SERVER_TABLE_FULL 4100u
#define DBU_MORE_DATA 4107u
#define DBU_LOGIN_FAILED 4112u
#define DBU_ACCESS_DENIED 4116u
#define DBU_CST_FULL 4120u
#define DBU_PERMISSION_ERROR 4121u
#define DBU_RECIEVE_FAILURE 4122u
#define DBU_SEND_FAILURE 4123u
#define DBU_CONNECTION_FAILURE 4124u
#define DBU_NO_AVAILABLE_TRANSPORT 4125u
#define DBU_INVALID_CHARACTER 4201u
#define DBU_INVALID_CHARACTER_SUBST 4202u
#define DBU_LOGIN_TOO_LONG 4203u
#define DBU_TEXT_TOO_LONG 4204u

// The answer of ReadStringElement to an element that runs past its reply.
#define DBU_BAD_STRING_ELEMENT 28u

// ---------------------------------------------------------------------------
// Errors of the Dt* exports (DtError).
typedef uint16_t DtError;
#define D_SUCCESS 0u
#define D_E_INVALID_HANDLE 7001u
#define D_E_NULL_POINTER 7002u
#define D_E_BUFFER_TOO_SMALL 7003u
#define D_E_FAILURE 7004u
#define D_E_WRONG_TYPE 7005u
#define D_E_OUT_OF_LIMITS 7006u
#define D_E_BAD_SELECTION 7007u
#define D_E_BAD_SEQUENCE 7008u
#define D_E_DATA_UNAVAILABLE 7009u
#define D_E_ACCESS_DENIED 7011u
#define D_E_DB_NOT_FOUND 7013u
#define D_E_SERVER_NOT_FOUND 7025u
#define D_E_LOGIN_FAILED 7029u
#define D_E_NO_MEMORY 7030u
#define D_E_DBNAME_TOO_LONG 7034u
#define D_E_DB_SECURED 7037u

// ---------------------------------------------------------------------------
// Components (DbuComponentId, dbuids.h) and the two options every
// settings component knows.
#define DBU_XLT_COMPONENT CVNX_XLT_CID
#define DBU_LAST_COMPONENT 25u
#define DBU_OPTION_BEGIN_WRITES 0x8000u
#define DBU_OPTION_END_WRITES 0x8001u

// Access levels of a connection.
#define NO_ACCESS 0u
#define READONLY_ACCESS 1u
#define FULL_ACCESS 2u
#define RESTRICTED_READONLY_ACCESS 3u

// The handle of this computer's servers.
#define LOCAL_DB_CONNECTION (-1)
#define DBU_SERVER_TABLE_SIZE 255u

// ---------------------------------------------------------------------------
// Settings interface. The session is a connection handle (-1 local).
QLADMIN_API DbuStatus DBUGetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                 const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer);
// As DBUGetInfo, with the connection's caller-text flag as UTF-8 mark.
QLADMIN_API DbuStatus DBUGetInfo2(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                  const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer);
QLADMIN_API DbuStatus DBUSetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                 const void* sendBuffer);
QLADMIN_API DbuStatus DBUGetVersion(int32_t session, uint16_t component, uint16_t option, uint32_t size,
                                    void* record);
// One DBUStart holds the library (and the communications layer) until its
// DBUStop.
QLADMIN_API DbuStatus DBUStart(void);
QLADMIN_API DbuStatus DBUStop(void);

// Connections. Texts are in the local code page, or UTF-8 when utf8 is
// non-zero. *handle is -1 for this computer, else the connection's index.
QLADMIN_API DbuStatus DBUConnect(const char* server, const char* user, const char* password, int32_t* handle);
QLADMIN_API DbuStatus DBUConnect2(uint16_t utf8, const char* server, const char* user, const char* password,
                                  int32_t* handle);
QLADMIN_API DbuStatus DBUDisconnect(int32_t* handle);

// ---------------------------------------------------------------------------
// Server sessions. Texts as for DBUConnect2 (the local code page, or UTF-8
// for DtConnectServerUTF8).
QLADMIN_API DtError DtStart(uint32_t unused);
QLADMIN_API DtError DtStop(uint32_t unused);
QLADMIN_API DtError DtConnectServer(const char* server, const char* user, const char* password, int32_t* handle);
QLADMIN_API DtError DtConnectServerUTF8(const char* server, const char* user, const char* password,
                                        int32_t* handle);
QLADMIN_API DtError DtDisconnect(int32_t handle);
// "LOCAL" for -1. *size: the buffer's bytes in, the name's with its
// terminator out.
QLADMIN_API DtError DtGetServerName(int32_t handle, uint32_t* size, char* buffer);
// Which engine answers: is-server 1 for a server engine (component 1); the
// platform 3 workstation, 5 cache engine, else by the record's platform
// (1 NTSV, 2 NWSR, 4 UXSV, 6 W3VS, 7 LUVS, 0 other). Outputs may be null.
QLADMIN_API DtError DtGetEngineInformation(int32_t handle, uint8_t* isServer, uint32_t* recordType,
                                           uint32_t* major, uint32_t* minor, uint32_t* platform);
// The engine's second-level cache statistics (and their reset); the
// request's status as it comes.
QLADMIN_API DtError DtGetL2Info(int32_t handle, void* buffer, uint32_t receiveSize);
QLADMIN_API DtError DtGetL2InfoReset(int32_t handle, void* buffer, uint32_t receiveSize);
// Database security. A null user or password is empty; names are at most
// 20 characters.
QLADMIN_API DtError DtSecureDatabase(int32_t handle, const char* database, const char* user, const char* password);
QLADMIN_API DtError DtUnSecureDatabase(int32_t handle, const char* database, const char* user,
                                       const char* password);
QLADMIN_API DtError DtIsDatabaseSecured(int32_t handle, const char* database, uint32_t* secured);
// Bit 1: requests for the translation component go to the export
// SRBDBUProcessNGX of libW64NTCVNX.so when the process already holds it.
QLADMIN_API DtError DtSetInternalFlags(uint32_t flags);

#endif  // QLADMIN_QLADMIN_H
