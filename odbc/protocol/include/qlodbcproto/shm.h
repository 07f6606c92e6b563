// The shared-memory transport to a SQL engine on this computer: named
// sections of 32 slots of 4096 bytes with three slot queues (free, client,
// server), a connect handshake through a well-known endpoint section, a
// byte stream over the queues, and a watchdog thread that closes
// connections whose peer process has ended. Both halves live here: the
// driver connects, an engine (or a test relay) listens and accepts.
//
// Every number read from a section (queue heads, links, lengths) is
// checked against the section before use; a bad one breaks the
// connection with kShmMalformed and nothing outside the mapping is read.
// Every wait is bounded.
#ifndef QLODBCPROTO_SHM_H
#define QLODBCPROTO_SHM_H

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  kShmOk = 0,
  kShmBadArgument = 1000020101u,
  kShmManagerFailed = 1000020103u,
  kShmSignalFailed = 1000020104u,
  kShmNoEndpoint = 1000020105u,
  kShmNoMemory = 1000020106u,
  kShmNoConnectionObject = 1000020107u,
  kShmNotConnected = 1000020112u,
  kShmBadOption = 1000020113u,
  kShmNotRunning = 1000020118u,
  kShmBadVersion = 1000020119u,
  kShmBadKind = 1000020120u,
  kShmAreaTooSmall = 1000020123u,
  kShmRecvTimeout = 1000020124u,
  kShmNoData = 1000020125u,
  kShmLockEventFailed = 1000020206u,
  kShmDataEventFailed = 1000020208u,
  kShmBadStatusField = 1000020209u,
  kShmNoFreeSlots = 1000020210u,
  kShmFailure = 1000020212u,
  kShmEndpointMutexFailed = 1000020213u,
  kShmNotInitialised = 1000020215u,
  kShmSectionFailed = 1000020216u,
  // A section whose queues, links or lengths point outside it.
  kShmMalformed = 1000020217u,
};

// The section layout (little-endian, offsets from the mapping's start).
namespace shmlayout {
constexpr uint32_t kSlotCount = 32;
constexpr uint32_t kSlotSize = 4096;
constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kStatus = 0, kInitialised = 4, kAttachCount = 8, kAlive = 12, kSlotSizeField = 16,
                   kSlotCountField = 20, kFreeQueue = 24, kClientQueue = 36, kServerQueue = 48,
                   kTableOffsetField = 60, kDataOffsetField = 64;
// Queue control: u16 tail, u16 head, u16 count, u16 reserved, i32 lock.
constexpr uint32_t kQTail = 0, kQHead = 2, kQCount = 4, kQLock = 8;
// Slot entry: i16 back link, i16 link, u32 length, u32 data offset.
constexpr uint32_t kEBack = 0, kELink = 2, kELength = 4, kEData = 8;
constexpr uint32_t sectionSize(uint32_t count, uint32_t size) { return (size + kEntrySize) * count + kHeaderSize; }
// Control messages of the handshake (28 bytes of u32).
constexpr uint32_t kControlMagic = 0xC0C0C0C0u;
constexpr uint32_t kControlSize = 28;
constexpr uint32_t kKindConnect = 67, kKindReply = 82, kKindEnd = 88;
}  // namespace shmlayout

constexpr uint32_t kShmEndpoint = 2530;
constexpr uint32_t kShmDefaultSection = 2520;

struct ShmManager;
struct ShmConnection;

struct ShmAddress {
  uint32_t family;  // 2
  uint32_t kind;    // 1
  uint32_t number;
};

// Manager options (0 to 8); 5 holds the default section number, 6 the
// watchdog's interval in ms (10 000).
enum : uint32_t { kShmOptDefaultSection = 5, kShmOptWatchdogMs = 6 };

// Version 1 gives the process's manager, started (one more reference).
uint32_t ShmGetManager(void* reserved, uint32_t version, ShmManager** out);
uint32_t ShmMgrStart(ShmManager* manager);
uint32_t ShmMgrRelease(ShmManager* manager);
// Kind 1 only; status gets kShmNotRunning, kShmBadKind or
// kShmNoConnectionObject when it gives null.
ShmConnection* ShmMgrCreateConnection(ShmManager* manager, uint32_t kind, const ShmAddress* address,
                                      uint32_t* status);
uint32_t ShmMgrGetOption(ShmManager* manager, uint32_t index, void* area, uint32_t size);
uint32_t ShmMgrSetOption(ShmManager* manager, uint32_t index, uint32_t value);
// The number as decimal text; null or empty gives the default section.
ShmAddress* ShmMgrMakeAddress(ShmManager* manager, const char* numberText);
void ShmMgrFreeAddress(ShmManager* manager, ShmAddress* address);
// 0 when a connection of the set has data or a closed peer, kShmNoData
// when the time ran out (or was 0), kShmFailure for a bad set.
uint32_t ShmMgrWait(ShmManager* manager, ShmConnection* const* set, int32_t count, uint32_t seconds,
                    uint32_t microseconds);
uint32_t ShmMgrState(const ShmManager* manager);

void ShmConnAddRef(ShmConnection* connection);
void ShmConnRelease(ShmConnection* connection);
// Server: creates the endpoint section of the connection's number.
uint32_t ShmConnListen(ShmConnection* listener);
// Server: accepts one connect request; a new connection in *out. Waits at
// most timeoutMs (-1: while the listener lives).
uint32_t ShmConnAccept(ShmConnection* listener, ShmConnection** out, int32_t timeoutMs);
// Client: the handshake on the endpoint, bounded by timeoutMs in all.
uint32_t ShmConnConnect(ShmConnection* connection, uint32_t timeoutMs);
// Reason 1 by the owner (its reference goes), 2 by the watchdog.
uint32_t ShmConnClose(ShmConnection* connection, uint32_t reason);
uint32_t ShmConnSend(ShmConnection* connection, const void* bytes, uint32_t count);
// Exactly count bytes; timeoutMs -1 waits while the peer lives.
uint32_t ShmConnRecvTimed(ShmConnection* connection, void* area, uint32_t count, uint32_t* received,
                          int32_t timeoutMs);
uint32_t ShmConnRecv(ShmConnection* connection, void* area, uint32_t count, uint32_t* received);
// What is there, at least one byte, at most count.
uint32_t ShmConnRecvSome(ShmConnection* connection, void* area, uint32_t count, uint32_t* received,
                         int32_t timeoutMs);
// 1 connected and alive, else 2.
uint32_t ShmConnStatus(ShmConnection* connection);
// 1 when the peer closed or the receive queue holds data.
uint32_t ShmConnHasData(ShmConnection* connection);
uint32_t ShmConnId(const ShmConnection* connection);
uint32_t ShmConnPeerPid(const ShmConnection* connection);
uint32_t ShmConnSectionNumber(const ShmConnection* connection);
// 0 when connected to the endpoint the address names, else 1.
uint32_t ShmConnIsOtherEndpoint(const ShmConnection* connection, const ShmAddress* address);

// For tests: the connection's mapped section (null when none) and its
// size; the slot counts of the free, client and server queues; the read
// offset inside the receive queue's head slot.
uint8_t* ShmConnSectionView(const ShmConnection* connection, uint32_t* size);
void ShmConnQueueCounts(const ShmConnection* connection, uint32_t counts[3]);
uint32_t ShmConnReadOffset(const ShmConnection* connection);

// The section's base name: "qltnNET:" and the number; a private section
// also carries its creator's process id, so that ids of two engines never
// meet.
void ShmSectionName(uint32_t number, uint32_t ownerPid, char* out, size_t size);
// Never here: the one machine namespace needs no "Global\" prefix.
int32_t IsTerminalServices(int32_t* vistaOrLater);

// For tests and the fuzz target: the receive and connect-reply checks on a
// section image of the fixed layout (`size` bytes at `base`, laid out as
// a section made by a server). ShmImageRecv reads up to `count` bytes
// from the client queue into `area`; ShmImageCheckControl tells whether
// 28 bytes are a well-formed reply.
uint32_t ShmImageInit(void* base, uint32_t size);
uint32_t ShmImageRecv(void* base, uint32_t size, uint32_t* readOffset, void* area, uint32_t count,
                      uint32_t* received);
uint32_t ShmImageSend(void* base, uint32_t size, const void* bytes, uint32_t count);
uint32_t ShmImageCheckControl(const void* message, uint32_t expectedKind);

// The driver's side, as the transport calls it: the manager from library
// load to unload, and the connect to endpoint 2530 within the login
// time-out. The thread error codes 169 to 175 are set on failure.
int32_t ShmTransportInit();
void ShmTransportTerm();
ShmManager* ShmTransportManager();

#endif  // QLODBCPROTO_SHM_H

struct NetConnection;
// The transport's shared-memory row. ShmConnect connects to endpoint 2530
// (6 tries, 50 ms apart, all within the login time-out): 0, or -1 with
// code 172 (no answer) or 173/175 (no connection could be set up).
int32_t ShmConnect(NetConnection* connection, uint32_t loginTimeoutSeconds);
// The count, or -1 with code 170.
int32_t ShmSend(NetConnection* connection, const void* bytes, int32_t count);
// The count, or what a failing receive gave, with code 171.
int32_t ShmRecv(NetConnection* connection, void* area, int32_t count);
// 1 ready, 0 time-out, -1 with code 174.
int32_t ShmWaitReadable(NetConnection* connection, uint32_t seconds);
void ShmCloseConnection(NetConnection* connection);

// The local SQL engine: its session buffer mapped while attached, started
// through the engine service when missing. 0 attached, 1 failed for good,
// 2 unexpected state, 3 the start failed, 4 no ready buffer, 5 the client
// mutex, 6 no memory. Waits at most timeoutMs for the client mutex.
uint16_t LocalEngineAttach(uint32_t timeoutMs);
uint16_t LocalEngineMapBuffer();
// endAccess at library unload.
void LocalEngineDetach(int32_t endAccess);
// Tests: whether attached.
int32_t LocalEngineAttached();
// The engine start the attach asks for when the buffer is missing; the
// engine-access client by default. Tests may put another; null restores.
typedef uint16_t (*LocalEngineStartFn)();
void LocalEngineSetStarter(LocalEngineStartFn start);
