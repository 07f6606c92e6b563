// The administration library's inside: the module state, the connection
// table, the request layer and the text helpers that the Dt* exports use.
#ifndef QLADMIN_SRC_ADMIN_H
#define QLADMIN_SRC_ADMIN_H

#include <qladmin/qladmin.h>
#include <qxcore/qxthreadsafety.h>
#include <qxcore/qxtypes.h>

#include <cstddef>
#include <cstdint>

struct EventLogContext;

namespace qla {

constexpr const char* kTraceModule = "qladmin.dll";
constexpr uint16_t kNoSession16 = 0xFFFF;
constexpr uint32_t kNoSession = 0xFFFF;
constexpr uint32_t kServerNameBytes = 72;

struct DbuConnection {
  uint16_t accessLevel;
  uint16_t useCount;
  uint16_t state;
  uint32_t sqlSession;
  uint32_t engineSession;
  uint16_t callerUtf8;
  uint16_t serverUtf8;
  char serverName[kServerNameBytes];
  uint16_t engineComponent;
  DbuVersionRecord engineVersion;
};

// ---------------------------------------------------------------------------
// Marshalling (marshal.cpp). Pure functions over caller buffers: no state.

// Parameter count and flag word of each kind.
uint32_t ParamCount(uint32_t kind);
const uint16_t* ParamFlags(uint32_t kind);
// 36, or 16 for the kinds of one parameter.
uint32_t HeaderBytes(uint32_t kind);

// Writes the block for the header and the send buffer at `block` (which
// has `capacity` bytes). 0 with *length, or 4099 when the block does not
// fit the capacity or its u16 length (nothing is written then), 4080 for
// an unknown kind.
uint16_t MarshalRequest(const DbuRequestHeader& header, const void* sendBuffer, uint16_t processWord,
                        uint8_t* block, uint32_t capacity, uint32_t* length);
// Reads the reply block of `received` bytes into the header and the
// receive buffer. `kind` is the request's kind (without the UTF-8 mark).
// 0; 4094 when the reply is short or its lengths run past it, with the
// receive buffer untouched.
uint16_t UnmarshalReply(uint32_t kind, const uint8_t* reply, uint32_t received, DbuRequestHeader* header,
                        void* receiveBuffer);

// ---------------------------------------------------------------------------
// Module (module.cpp).
uint16_t InitDll();
void DeinitDll(bool unloading);
// The library mutex (re-entrant).
extern qxcore::RecursiveMutex g_libraryMutex;
void Lock() ACQUIRE(g_libraryMutex);
void Unlock() RELEASE(g_libraryMutex);
struct SCOPED_CAPABILITY Hold {
  Hold() ACQUIRE(g_libraryMutex) { Lock(); }
  ~Hold() RELEASE() { Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};
// Read while the library is started: set and cleared only as its count
// moves from or to 0.
EventLogContext* EventLog() NO_THREAD_SAFETY_ANALYSIS;
bool CommLoaded() NO_THREAD_SAFETY_ANALYSIS;
uint16_t ProcessWord();
// The communications layer's functions (valid while CommLoaded()).
uint32_t CommOpen(uint32_t* session, const char* name) NO_THREAD_SAFETY_ANALYSIS;
uint32_t CommTransact(uint32_t session, uint8_t* block) NO_THREAD_SAFETY_ANALYSIS;
uint32_t CommClose(uint32_t session) NO_THREAD_SAFETY_ANALYSIS;
// The connection table (null while the library is not started).
DbuConnection* Table() NO_THREAD_SAFETY_ANALYSIS;
bool AllocateTable() REQUIRES(g_libraryMutex);

// ---------------------------------------------------------------------------
// Requests (request.cpp).
uint16_t upiDBUGetInfo(int32_t handle, uint16_t component, uint16_t option, uint16_t utf8, uint32_t sendSize,
                       const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer);
// As upiDBUGetInfo, with the bytes the reply put into the receive buffer.
uint16_t upiDBUGetInfoReceived(int32_t handle, uint16_t component, uint16_t option, uint16_t utf8,
                               uint32_t sendSize, const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer,
                               uint32_t* received);
uint16_t upiDBUSetInfo(int32_t handle, uint16_t component, uint16_t option, uint16_t utf8, uint32_t sendSize,
                       const void* sendBuffer);
uint16_t GetVersionRecord(int32_t handle, uint16_t component, uint16_t option, uint32_t receiveSize, void* record);
// The login request (kind 4) of a connection.
uint16_t SendLogin(int32_t handle, uint16_t component, bool utf8, const uint8_t* block, uint32_t size);
uint16_t GetAccessRights(int32_t handle, uint16_t component, uint16_t option);
// The client libraries' own version record (type 1, 11.30 build 41).
void OwnVersionRecord(DbuVersionRecord* record);

// ---------------------------------------------------------------------------
// Connections (connect.cpp).
bool IsValidConnection(int32_t handle);
// An open entry, or null (never for -1).
DbuConnection* ConnectionOf(int32_t handle);
void GetConnectionEncodings(int32_t handle, uint16_t* callerUtf8, uint16_t* serverUtf8);
uint16_t GetEngineComponent(int32_t handle, uint16_t* component, DbuVersionRecord* version);
uint16_t upiGetXltInfo(int32_t handle, uint16_t* component, DbuVersionRecord* version);
uint16_t GetCommComponent(int32_t handle, uint16_t* component);
// The login block of the two texts (in the caller's encoding when
// callerUtf8 is set, else the local code page) for a server that takes
// UTF-8 or not. 0 with *size; 4203 when it does not fit.
uint16_t BuildLoginBlock(bool callerUtf8, bool serverUtf8, const char* user, const char* password, uint8_t* block,
                         uint32_t* size);
// major * 100 + minor of an engine record, 0 when the record says none.
uint32_t EngineLevel(const DbuVersionRecord& record);
// Forgets the local connection's engine and frees the table's entries.
void ResetConnections();

// ---------------------------------------------------------------------------
// Text (text.cpp).
uint16_t ConvertText(bool toUtf8, char* destination, uint32_t* destinationSize, bool fromUtf8, const char* source,
                     uint32_t sourceLength, const char* substitution);
uint16_t ConvertForServer(int32_t handle, char* destination, uint32_t* destinationSize, const char* source,
                          uint32_t sourceLength);
uint16_t ConvertForCaller(int32_t handle, char* destination, uint32_t* destinationSize, const char* source,
                          uint32_t sourceLength);
// `maximum` 0: no maximum.
uint16_t AppendStringElement(int32_t handle, uint8_t** cursor, const uint8_t* end, const char* text,
                             uint32_t maximum, uint32_t* total);
// The element as the server wrote it, converted for the caller; without a
// destination it is skipped.
uint16_t ReadStringElement(int32_t handle, const uint8_t** cursor, const uint8_t* end, char* destination,
                           uint32_t destinationSize);
// The element's text as it stands (no conversion): 0 with the text's
// start and length, or 28.
uint16_t ParseStringElement(const uint8_t* at, const uint8_t* end, const uint8_t** text, uint32_t* length,
                            uint32_t* elementLength);
char* TrimTrailingSpaces(char* text);
uint16_t MapDbuStatus(uint16_t status);

// ---------------------------------------------------------------------------
// Environment (session.cpp), fixed when the library loads.
bool InRemoteSession();
// The restriction flag of a remote session (0 elsewhere).
uint32_t RestrictionFlag();
// Component 0's one option.
uint16_t GetOwnOption(uint16_t option, uint32_t receiveSize, void* receiveBuffer);
uint16_t SetOwnOption(uint16_t option, uint32_t sendSize, const void* sendBuffer);

}  // namespace qla

#endif  // QLADMIN_SRC_ADMIN_H
