// The router's shared internal state and the functions its parts call on
// one another. Nothing here is exported from the library; the tests reach
// it through the router's static library.
#ifndef QLROUTER_SRC_ROUTER_H
#define QLROUTER_SRC_ROUTER_H

#include <qlrouter/qlrouter.h>

#include <qlclient/debugtrace.h>
#include <qxcore/qxtypes.h>

#include <array>
#include <cstdarg>
#include <atomic>
#include <cstdint>

struct QXMsgBundle;
struct EventLogContext;
struct NL_NORMALIZED_PATH;

namespace qlr {

#define QLR_TRACE_MODULE "QLROUTER"

#define QLR_TRACE(level, ...) QL_TRACE(QLR_TRACE_MODULE, (level), __VA_ARGS__)
#define QLR_DUMP(level, label, buffer, length) QL_DUMP(QLR_TRACE_MODULE, (level), (label), (buffer), (length))
// An assertion writes its trace line and lets the program go on.
#define QLR_ASSERT(cond, file, line)                                                            \
  do {                                                                                           \
    if (!(cond)) QLR_TRACE(1, "Assertion @ line# %lu in %s", static_cast<unsigned long>(line), (file)); \
  } while (0)

// ---------------------------------------------------------------------------
// States

enum T_MULTISTATE : uint16_t {
  kClosed = 10,
  kInitializing = 20,
  kRunning = 30,
  kClosing = 40,
  kShutdown = 50,
  kError = 99,
};

struct RouterStatus {
  std::atomic<uint16_t> routerState{kClosed};
  std::atomic<uint16_t> remoteState{kClosed};
  uint16_t srbBufferCache = 0;
  uint16_t clientCache = 0;
  uint16_t serverInfoCache = 0;
  uint16_t locatorCache = 0;
  uint16_t sessionCache = 0;
};

struct RouterConfig {
  uint16_t local = 1;
  uint16_t thunk = 0;
  uint16_t remote = 1;
  uint16_t zlkOnly = 0;
  uint16_t useXds = 0;
  uint16_t gatewayDurability = 0;
  uint32_t loadRetries = 5;
  uint32_t defaultSrbSize = 40960;
  uint32_t minRemoteBuffers = 1;
  uint32_t maxRemoteBuffers = 64000;
  uint32_t minClients = 1;
  uint32_t maxClients = 64000;
  uint32_t minSessions = 3;
  uint16_t inProcessEngine = 0;
  uint16_t hostPlatform = 0;
  char localServerName[56] = {};
  char fpnwName[200] = {};
  uint16_t splashScreen = 0;
  uint16_t embeddedSpaces = 1;
  uint16_t verifyKeyLength = 1;
};

// Counters of the statistics and leak dumps.
struct RouterCounters {
  // Counted on every call from every thread: each on a line of its own.
  alignas(64) std::atomic<uint32_t> cvnxRequests{0};
  alignas(64) std::atomic<uint32_t> zlkRequests{0};
  alignas(64) std::atomic<uint32_t> totalClients{0};
  std::atomic<uint32_t> remoteIpcCalls{0};
  std::atomic<uint32_t> sessionsCreated{0};
  std::atomic<uint32_t> localIpcCalls{0};
  std::atomic<uint32_t> vevCalls{0};
  std::atomic<uint32_t> bigSrbBuffers{0};
  std::atomic<uint32_t> defaultSrbBuffers{0};
  std::atomic<uint32_t> srbObjects{0};
  // leak counters
  std::atomic<uint32_t> clientObjects{0};
  std::atomic<uint32_t> srbBufObjects{0};
  std::atomic<uint32_t> requestObjects{0};
  std::atomic<uint32_t> sessionObjects{0};
  std::atomic<uint32_t> loadLibraryCount{0};
  std::atomic<uint32_t> loadLibrary32WCount{0};
  std::atomic<uint32_t> miscAllocs{0};
  std::atomic<uint32_t> openMutexes{0};
  std::atomic<uint32_t> openEvents{0};
  std::atomic<uint32_t> claimedMutexes{0};
  std::atomic<uint32_t> claimedEvents{0};
};

extern std::atomic<uint16_t> g_apiState;  // 1 from load, 0 once detach began
extern RouterStatus g_status;
extern RouterConfig g_config;
extern RouterCounters g_counters;
extern QXHandle g_initMutex;
extern QXHandle g_generalMutex;
extern QXHandle g_localEngineMutex;
extern QXMsgBundle* g_clientBundle;
extern char g_ipcNames[4][64];

const char* MultiStateName(uint32_t state);
const char* PlatformName(uint32_t platform);
const char* SrbFormatName(uint32_t format);

// Whether an engine in this process was bound or offered (cifStart,
// ZlmCtrl): set once, never cleared.
bool EngineBoundInProcess();

// ---------------------------------------------------------------------------
// Operation flags

enum : uint16_t {
  OPF_DATA_OUT = 0x001,
  OPF_KEY_OUT = 0x002,
  OPF_POSBLOCK_OUT = 0x004,
  OPF_DATA_IN = 0x008,
  OPF_KEY_IN = 0x010,
  OPF_NEEDS_OPEN = 0x020,
  OPF_TRANS_WAIT = 0x100,
  OPF_BIAS_OK = 0x200,
};
extern const std::array<uint16_t, 100> kOpFlags;
bool IsPathOperation(uint32_t base);

// Position-block bytes the router reads.
#define QLR_POSBLOCK_SIZE 128u
#define QLR_POS_OPEN_MARK_AT 38u
#define QLR_POS_OPEN_MARK 203u
#define QLR_POS_KEYNUM255_AT 36u
#define QLR_POS_TRANSPORT_AT 37u

// ---------------------------------------------------------------------------
// Client table

struct ClientHeader;

struct ClientInfo {
  ClientHeader* header;
  uint8_t clientId[QL_EXT_CLIENT_ID_SIZE];
  uint32_t ownerPid;
  int32_t pidTableIdx;  // the process's entry of the remote task table, -1 none
  uint32_t transState;
  uint32_t useCount;
  void* sessionList;
  uint16_t sessionWord;
  uint16_t zeroWord;
  uint16_t extendedId;
  uint16_t localSession;
  void* savedData;
  void* savedKey;
  uint32_t sessionCount;  // sessions in sessionList
  uint32_t savedTransState;  // operation 49's parked state
  uint16_t continuousLocal;  // the continuous operation ran on the local engine
  uint32_t openFiles;        // files opened and not yet closed
};

struct ClientHeader {
  QXHandle mutex;
  ClientInfo* info;
  ClientHeader* next;
  uint32_t bucket;
  uint16_t authFlag;
};

#define QLR_CLIENT_BUCKETS 51u

ClientHeader* ClientLookup(uint8_t* clientId);
ClientHeader* ClientLookupCreate(uint8_t* clientId, uint32_t attribute);
void ClientRelease(ClientHeader* header);
void ClientKill(ClientHeader* header, bool release);
ZLK_STATUS NumClientsInPID(uint32_t pid, uint32_t* count);
void ResetAllClients();
ZLK_STATUS InitClientCache();
void ShutdownClientCache(bool final);
uint32_t ActiveClients();
uint32_t LocalClients();
// Counts the client among those with a local-engine session (once).
void CountLocalClient(ClientInfo* client);
// Times a lookup found its client busy and waited (for the tests).
extern std::atomic<uint32_t> g_clientBusyWaits;

// ---------------------------------------------------------------------------
// Dispatch

struct T_SRBBUF;
struct RouterSession;

struct ZlkOpRequest {
  uint32_t operation;
  void* dataBuffer;
  uint32_t* dataLength;
  uint32_t maxData;
  uint32_t maxData2;
  void* keyBuffer;
  uint32_t* keyLength;
  uint32_t maxKey;
  uint32_t keyNumber;
  uint8_t* clientAttrib;
  uint8_t* posBlock;
  uint8_t zero[2];
  uint32_t base;
  ClientInfo* client;
  uint32_t bit14Clear;
  int32_t extensionValue;
  T_SRBBUF* srbBuf;          // the request block's buffer while one is held
  RouterSession* session;    // the router session the request goes over
  int32_t terminalSession;   // -1 until known
  // Open and create: the mode as given and as sent, the path's record and
  // its locator entry.
  int32_t modeGiven;
  int32_t modeSent;
  NL_NORMALIZED_PATH* pathInfo;
  void* locatorEntry;
  // What the connection string said: a user name, its server, the prompt.
  uint16_t cstrUser;
  uint16_t cstrServer;
  uint16_t cstrPrompt;
  // The server came from a locator file (a gateway or a redirect), not from
  // the application.
  uint16_t serverFromLocator;
};

typedef ZLK_STATUS (*ZlkOpHandler)(ZlkOpRequest* request, ClientInfo* client);
// Indexed by the base operation; the tests may put their own handler in.
extern std::array<ZlkOpHandler, 100> g_opHandlers;

ZLK_STATUS ZlkOp_Invalid(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS ZlkOp_Stop(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS ZlkOp_PosBlock(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS ZlkOp_Path(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS ZlkOp_Trans(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS ZlkOp_Chunk(ZlkOpRequest* request, ClientInfo* client);
// Operations 23 with key number 254, and 53.
ZLK_STATUS ZlkOp_ChunkOp(ZlkOpRequest* request, ClientInfo* client);
// Operation 78: a login to the engine a connection string names.
ZLK_STATUS ZlkOp_Login(ZlkOpRequest* request, ClientInfo* client);
// Operation 42: to the local engine, with the authentication part as key.
ZLK_STATUS ZlkOp_Continuous(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS procContinuous(ZlkOpRequest* request, ClientInfo* client);
// Operations 17, 18 and 22, answered in the router where it can.
ZLK_STATUS ZlkOp_Internal(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS ZlkOp_Version(ZlkOpRequest* request, ClientInfo* client);

ZLK_STATUS DispatchOperation(uint32_t operation, void* posBlock, void* dataBuffer, uint32_t* dataLength,
                             uint32_t maxData, void* keyBuffer, uint32_t* keyLength, uint32_t maxKey,
                             uint32_t keyNumber, void* clientAttrib);

// ---------------------------------------------------------------------------
// Lifecycle

ZLK_STATUS InitRouter(bool openLog);
int ShutdownRouter(bool final, bool onlyWhenIdle);
ZLK_STATUS ReadRouterConfig();
void DumpRouterConfig();
void DumpRouterStatistics();
void DumpRouterStatus();
// The status lines under a title line, at trace level 10.
void TraceRouterStatus(const char* title);
void DumpLeakStatistics();
int32_t OpenSysLog();
int32_t CloseSysLog();
EventLogContext* SysLog();
// An event-log row whose text is the client bundle's message `id`.
void LogClientMessage(uint32_t level, uint32_t id, ...);
void LogClientMessageV(uint32_t level, uint32_t id, va_list args);
ZLK_STATUS ValidInputPosBlock(const ZlkOpRequest* request);
bool RetryOp(const ZlkOpRequest* request, ZLK_STATUS status);
// 1 when the request's router session reaches an engine of 7.70 or later,
// 0 otherwise or without a session.
int IsEngine770(const ZlkOpRequest* request);
// A path record whose texts are converted from UTF-8 into a block of their
// own; null when memory is short. Freed by FreePathInfoCopy.
NL_NORMALIZED_PATH* CopyPathInfoToLocal(const NL_NORMALIZED_PATH* path);
NL_NORMALIZED_PATH* CopyPathInfoToOem(const NL_NORMALIZED_PATH* path);
void FreePathInfoCopy(NL_NORMALIZED_PATH* copy);
// 1 when the record's first 32-bit word equals the key.
int MatchHandle(const void* record, const void* key);
// Whether the router's configuration was read in this process.
bool ConfigWasRead();
uint32_t ConfigReadCount();

// The process id, read once per process (and again in a forked child):
// the system call costs more than the rest of a call.
uint32_t RouterProcessId();

// The library's attach and detach (constructor and destructor).
void RouterProcessAttach();
void RouterProcessDetach();

// Acquires a mutex by bounded tries; false when it stayed busy.
bool TryAcquireFor(QXHandle mutex, uint32_t milliseconds);

// Init-mutex scope.
class InitLock {
 public:
  InitLock();
  ~InitLock();
  InitLock(const InitLock&) = delete;
  InitLock& operator=(const InitLock&) = delete;
};

// ---------------------------------------------------------------------------
// Parts that later work fills in: their starts succeed and do nothing.

ZLK_STATUS InitSessCache();
void ShutdownSessionCache(bool final);
ZLK_STATUS InitSrbBufferCache();
void ShutdownSrbBufferCache(bool final);
ZLK_STATUS InitEngineInfoCache();
void ShutdownEngineInfoCache(bool final);
ZLK_STATUS InitLocatorCache();
void ShutdownLocatorCache(bool final);
ZLK_STATUS readXDSHOSTS();
void ShutdownXDSHOSTScache(bool final);
void ShutdownLocalIPC(bool final);
bool LocalIPCRunning();
void ShutdownRemoteAccess(bool final);
ZLK_STATUS SendReceiveIPCLocalRequest(ZlkOpRequest* request);
ZLK_STATUS SendReceiveIPCRemote(ZlkOpRequest* request, void* session, void* buffer);
void MarkServNotRunningStale();

// ---------------------------------------------------------------------------
// Settings interface

ZLK_STATUS cifDBUGetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                         const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer);
ZLK_STATUS cifDBUSetInfo(int32_t session, uint16_t component, uint16_t option, int32_t sendSize,
                         const void* sendBuffer);
ZLK_STATUS cifDBUStop();
int32_t InitDBU();
ZLK_STATUS ClearServNotRunningList();
bool DBUIsOpen();

#define QLR_SETTINGS_RECORD_SIZE 306u

}  // namespace qlr

#endif  // QLROUTER_SRC_ROUTER_H
