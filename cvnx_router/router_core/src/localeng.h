// The local engine channel: a record-level engine in another process of
// this machine, reached through its function pipe or its session buffer,
// and the request slots in shared memory that its initialisation block
// names. This header is all the channel knows of the library it is linked
// into: the functions under "host" are that library's to define.
#ifndef QLROUTER_ROUTER_CORE_LOCALENG_H
#define QLROUTER_ROUTER_CORE_LOCALENG_H

#include <qlclient/debugtrace.h>
#include <qlrouter/zlkstatus.h>
#include <qxcore/qxtypes.h>

#include <cstdint>

namespace qlr {

// A request-block buffer: pooled for remote engines, or a slot of the
// local engine.
struct T_SRBBUF {
  uint8_t* buffer;
  uint32_t size;
  uint32_t slotId;
  T_SRBBUF* next;
};

// ---------------------------------------------------------------------------
// The channel

// Attaches to the local engine (0 also when attached).
ZLK_STATUS InitLocalEngine();
// Takes a free slot for the calling thread and fills the descriptor.
ZLK_STATUS GetSharedMemSrbBuffer(T_SRBBUF* descriptor);
// Gives the descriptor's slot back.
void ReleaseSharedMemSrbBuffer(T_SRBBUF* descriptor);
// One request block, built in the descriptor's slot, to the engine and back:
// 0, 95 or 3016; the engine's status is in the block.
ZLK_STATUS SendReceiveIPCLocal(T_SRBBUF* descriptor);
// The server engine's security token (0 when it hands out none).
ZLK_STATUS GetLocalclientSecToken(uint32_t* token);
// Detaches; with unload also ends the engine-service client.
void ShutdownLocalIPC(bool unload);
bool LocalIPCRunning();

// The parts TraceSrb masks: at most kSrbMaskRangesMax ranges (offset,
// length) inside the first `size` bytes of the block. The number of ranges.
struct SrbMaskRange {
  uint32_t offset;
  uint32_t length;
};
constexpr uint32_t kSrbMaskRangesMax = 16;
uint32_t SrbMaskRanges(const uint8_t* block, uint32_t size, SrbMaskRange* ranges);

// What a request's dump masked, for the dump of the reply that comes back
// into the same buffer (its lengths no longer name the request's parts).
struct SrbTraceMask {
  SrbMaskRange ranges[kSrbMaskRangesMax];
  uint32_t count = 0;
  bool taken = false;
};
// Dumps a request block to the trace with its owner names, authentication
// parts and passwords masked; `mask`, when given, receives what was masked.
void TraceSrb(const char* label, uint8_t* block, uint32_t size, SrbTraceMask* mask = nullptr);
// Dumps a reply masked as its request was (nothing when the request's dump
// was not taken) and by its own parts.
void TraceSrbReply(const char* label, uint8_t* block, uint32_t size, const SrbTraceMask& request);

// What the channel reads of the bytes the engine wrote; each reader looks
// only at the bytes it is given.

// A function request's reply, `length` bytes of it in a reply area of 226
// (the pipe's reply, or the session buffer's reply part). The engine's
// status, or 95 when the reply is too short. `copy` (226 bytes, may be
// null) gets the reply, zeros past what the engine sent.
ZLK_STATUS ReadFunctionReply(const uint8_t* reply, uint32_t length, uint32_t expected, uint8_t* copy);
// A name field of the engine's: at most 47 characters and a terminator.
constexpr uint32_t kLocalNameSize = 48;
void ReadLocalName(const uint8_t* field, char (&out)[kLocalNameSize + 1]);

// The initialisation block's header.
struct LocalInitHeader {
  uint16_t version;         // the block's first word (0xFFFF: block too short)
  uint32_t slotBufferSize;  // a slot's request area
  uint8_t session[4];       // the session id that function requests carry
};
// 0, or 3020 for a block too short, of another version (`version` not 0)
// or with slots beyond 2 GB.
ZLK_STATUS ReadLocalInitHeader(const uint8_t* block, uint64_t size, LocalInitHeader* header);
// The slots of the engine that the channel can open: no more than the
// engine offers, the block has fields for, and 1024.
uint32_t LocalUsableSlots(const uint8_t* block, uint64_t size);
// Slot `index`'s fields in the block.
struct LocalSlotFields {
  uint16_t dsVersion;
  char buffer[kLocalNameSize + 1];
  char submit[kLocalNameSize + 1];
  char ret[kLocalNameSize + 1];
  char attach[kLocalNameSize + 1];
  int16_t processor;
};
// False when the block holds no fields for the slot, or they are of another
// version (`dsVersion` not 0).
bool ReadLocalSlot(const uint8_t* block, uint64_t size, uint32_t index, LocalSlotFields* fields);

// For the tests: the slots opened, the engine mode (9 none, 0 session
// buffer, 1 pipe) and whether the engine was found gone.
struct LocalEngineView {
  uint16_t ipcStatus;
  uint32_t engineMode;
  uint32_t slots;
  uint32_t numThreads;
  bool engineGone;
  uint32_t users;
};
LocalEngineView LocalEngineState();

// For the tests: the channel's own waits (for an engine's reply, before the
// second attempt at a session, between two calls of a busy pipe), so that
// the tests need not sit them out; one test keeps each real value. No
// deliverable exports it.
struct LocalEngineWaits {
  uint32_t replyMs = 5000;
  uint32_t retryMs = 3000;
  uint32_t pipeGapMs = 50;
};
void SetLocalEngineWaitsForTest(const LocalEngineWaits& waits);

// ---------------------------------------------------------------------------
// Host

// Trace module of the host's trace lines.
const char* LocalEngineTraceModule();
// "Load Retries" and the "Local" switch.
uint32_t LocalEngineLoadRetries();
bool LocalEngineEnabled();
// The host's process-local mutex that serialises attach and detach.
QXHandle LocalEngineMutex();
// 0 when the host's caches the channel relies on are ready, else the
// host's status (it logs why).
ZLK_STATUS LocalEngineHostReady();
// An event-log row whose text is the client bundle's message `id`.
void LocalEngineLog(uint32_t level, uint32_t id, ...);
// The host's leak and request counters.
enum LocalEngineCounter { kLeAllocs, kLeMutexes, kLeEvents, kLeRequests };
void LocalEngineCount(LocalEngineCounter which, int32_t delta);
uint32_t LocalEngineProcessId();

// The engine-service client.
ZLK_STATUS EngxStartEngine();
ZLK_STATUS EngxReleaseEngine();
ZLK_STATUS EngxApiShutdown();

}  // namespace qlr

#define QLE_TRACE(level, ...) QL_TRACE(::qlr::LocalEngineTraceModule(), (level), __VA_ARGS__)
#define QLE_DUMP(level, label, buffer, length) \
  QL_DUMP(::qlr::LocalEngineTraceModule(), (level), (label), (buffer), (length))

#endif  // QLROUTER_ROUTER_CORE_LOCALENG_H
