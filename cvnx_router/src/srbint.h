// The router's request blocks: buffers, router sessions, the engine
// information cache and the routines that build a request block and read
// its reply back.
#ifndef QLROUTER_SRC_SRBINT_H
#define QLROUTER_SRC_SRBINT_H

#include <qlclient/pathname.h>
#include <qlrouter/srb.h>

#include <cstdint>

#include "localeng.h"
#include "router.h"

namespace qlr {

using qlsrb::T_SRBFMT;

// ---------------------------------------------------------------------------
// Request-block buffers

inline constexpr uint32_t kSlotRemote = 0xFFFFFFFFu;
inline constexpr uint32_t kSlotNone = 0xFFFFFFFEu;
inline constexpr uint32_t kMaxSrbBuffer = 65536;

// T_SRBBUF comes with the local engine channel (localeng.h).

ZLK_STATUS GetSRBBuffer(uint32_t dataSize, uint32_t remote, T_SRBBUF** out);
ZLK_STATUS GrowSRBBuffer(T_SRBBUF* buffer, uint32_t newSize);
void FreeSRBBuffer(T_SRBBUF* buffer);
// The remote road's buffer itself, without the configuration and
// remote-state checks of GetSRBBuffer (the tests reach it directly).
ZLK_STATUS getRemoteBuffer(uint32_t dataSize, T_SRBBUF** out);
// Sizes of the idle big buffers, largest first (for the tests).
uint32_t BigQueueSizes(uint32_t* sizes, uint32_t capacity);
uint32_t SrbBuffersInExistence();

// ---------------------------------------------------------------------------
// Engine information

struct EngineInfo {
  uint16_t inUse;
  uint16_t remote;
  uint32_t age;
  uint32_t platformKind;
  uint32_t clientToken;
  int32_t format;
  char serverName[56];
  char databaseName[256];
  uint32_t version;
  uint16_t promptForCredentials;
  uint16_t allowStoredCredentials;
  uint16_t usedStoredCredentials;
  uint32_t sessions;  // router sessions pointing here; such an entry is never reused
};

inline constexpr uint32_t kEngineInfoEntries = 256;

ZLK_STATUS GetEngineInfo(const char* server, const char* database, ClientInfo* client, ZlkOpRequest* request,
                         EngineInfo** out);
EngineInfo* lookupEngine(const char* server, const char* database);
// The platform kind of a platform letter, 0 for an unknown one.
uint32_t PlatformKindOf(uint8_t letter);
// The request-block format for an engine version; fmtUnk when refused.
T_SRBFMT FormatForVersion(uint32_t version, uint32_t platformKind);
EngineInfo* EngineInfoEntry(uint32_t index);

// ---------------------------------------------------------------------------
// Router sessions

inline constexpr uint32_t kLocalEngineSession = 65534;

struct RouterSession {
  uint32_t engineSession;
  uint32_t index;
  ClientInfo* owner;
  EngineInfo* engine;
  RouterSession* next;
  uint32_t transLevel;
  uint16_t alive;
  uint16_t flags;
  uint32_t secToken;  // the engine's security token for this session, 0 = none
};
// RouterSession flags.
inline constexpr uint16_t kSessNwAccessMask = 0x0001;  // NetWare context of the access-mask type

ZLK_STATUS CreateRouterSess(uint32_t engineSession, ClientInfo* owner, RouterSession** out);
void CloseRouterSession(RouterSession* session);
// Points the session at an engine entry (or none), keeping the entries'
// session counts.
void SetSessionEngine(RouterSession* session, EngineInfo* engine);
RouterSession* SessionAt(uint32_t index);
uint32_t SessionTableCapacity();

// ---------------------------------------------------------------------------
// Request blocks

struct SrbParts {
  uint8_t* header;
  uint8_t* param;
  uint8_t* cursor;
  uint8_t* posPart;
  uint8_t* data;
  uint8_t* key;
  // The reply's checked lengths (bytes that lie within the block).
  uint32_t blockLength;
  uint32_t posPartLength;
};

ZLK_STATUS InitSrbHeaders(ZlkOpRequest* request, ClientInfo* client, int32_t format, SrbParts* parts);
ZLK_STATUS UnformatSrbHeaders(ZlkOpRequest* request, ClientInfo* client, uint32_t* family, SrbParts* parts);
uint16_t BuildOldstyleTranstate(uint32_t state);
int SrbStatusReturnsBuffers(ZLK_STATUS status, const ZlkOpRequest* request, const uint8_t* param);

typedef ZLK_STATUS (*SrbFormatFn)(ZlkOpRequest* request, uint32_t count, uint32_t size, SrbParts* parts);
typedef ZLK_STATUS (*SrbUnformatFn)(ZlkOpRequest* request, SrbParts* parts);
struct SrbRoutines {
  SrbUnformatFn stdUnformat;
  SrbFormatFn formatKey;
  SrbUnformatFn unformatKey;
  SrbFormatFn formatData;
  SrbUnformatFn unformatData;
  SrbUnformatFn unformatPosBlock;
};
// Indexed by T_SRBFMT (requests) or the reply's family (1 "K", 2 "N").
const SrbRoutines* SrbRoutinesFor(int32_t format);

// The engine version behind the request's session (0 when unknown).
uint32_t RequestEngineVersion(const ZlkOpRequest* request);

// ---------------------------------------------------------------------------
// Operation 26

ZLK_STATUS ZlkOp_Version(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS GetEngineVersion(ClientInfo* client, RouterSession* session, uint8_t* record);
void GetVersionOverride(uint32_t* level, uint8_t* letter);
void ApplyVersionOverride(bool compact, uint32_t level, uint8_t letter, uint8_t* record);

// Finding or opening the router session to the engine of a path (the
// local server's path information reaches the local engine).
ZLK_STATUS ConnectToEngineIPC(const NL_NORMALIZED_PATH* path, ZlkOpRequest* request, ClientInfo* client,
                              RouterSession** session);
ZLK_STATUS ContactEngine(const NL_NORMALIZED_PATH* path, ClientInfo* client, uint32_t* handle, uint32_t* zero);
const NL_NORMALIZED_PATH* LocalServerPath();
ZLK_STATUS SendToEngine(ZlkOpRequest* request, RouterSession* session, T_SRBBUF* buffer);
ZLK_STATUS checkPastUseOfStoredCredentials(EngineInfo* engine);
ZLK_STATUS getLocalIPCBuffer(uint32_t dataSize, T_SRBBUF** out);

}  // namespace qlr

#endif  // QLROUTER_SRC_SRBINT_H
