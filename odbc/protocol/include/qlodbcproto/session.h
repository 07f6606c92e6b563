// A session with the SQL engine: the hello exchange, wire encryption
// through the crypto manager, plain and "QXEC" frames, one call at a time
// under the session's lock, and the resume protocol (procedure 68) with
// its reconnection timer.
#ifndef QLODBCPROTO_SESSION_H
#define QLODBCPROTO_SESSION_H

#include <qlodbcproto/msgbuf.h>
#include <qlodbcproto/transport.h>
#include <qxcore/qxmutex.h>

#include <atomic>
#include <cstdint>

struct QxcapiFunctionTable;
struct IQXCCredential;
struct IQXCContext;

// The wire declarations shared with the test engine.
namespace lnawire {
#define LNA_PROC(name, id) constexpr uint32_t kProc##name = id;
#define LNA_CONST(name, value) constexpr uint32_t k##name = value;
#define LNA_RECONNECT_KIND(name, kind) constexpr uint16_t kKind##name = kind;
#define LNA_RECONNECT_TAG(name, tag) constexpr uint32_t kTag##name = tag;
#define LNA_INFO_RECORD(record, before, u16s, after)
#define LNA_INFO(record, slot, type, kind, area)
#define LNA_FEATURE(name, bit) constexpr uint32_t kFeature##name = 1u << (bit);
#define LNA_TABLE_TYPE(name, mask)
#include <qlodbcproto/lnawire.def>
#undef LNA_PROC
#undef LNA_CONST
#undef LNA_RECONNECT_KIND
#undef LNA_RECONNECT_TAG
#undef LNA_INFO_RECORD
#undef LNA_INFO
#undef LNA_FEATURE
#undef LNA_TABLE_TYPE
}  // namespace lnawire

enum : uint32_t {
  kEncrypted = 0,
  kPlain = 1,
  kRefused = 255,
};

enum : uint32_t {
  kStateResumeFailed = 2,
  kStateSending = 1000,
  kStateWaiting = 2000,
  kStateReceived = 4000,
};

// What the opener of a session says about it.
struct LnaOpenOptions {
  uint32_t loginTimeout;      // seconds; 0 gives 15
  uint32_t carriesPassword;   // the connect that follows sends a non-empty PWD
  uint32_t allowPlainPassword;  // the data source's AllowPlainPassword=Yes
  uint32_t replyTimeout;      // seconds a reply may take (the connection time-out); 0: no bound
};

struct LnaSessionCrypto {
  IQXCCredential* credential;
  IQXCContext* context;
  uint32_t state;  // kEncrypted, kPlain, kRefused
};

struct LnaSession {
  NetConnection* opening;
  uint16_t sequence;
  uint32_t errorWord;
  NetConnection* connection;
  NetTransportOps ops;
  QXMutexHandle lock;  // recursive
  uint32_t lockCreated;
  LnaSessionCrypto crypto;
  uint32_t serverSessionId;
  std::atomic<uint32_t> keepAliveInterval;
  uint32_t resumeWindow;
  uint32_t waitTimeout;
  uint32_t keepAliveLead;
  std::atomic<uint32_t> lastActivity;
  std::atomic<uint32_t> state;
  uint16_t lastReceived;
  uint16_t lastSent;
  std::atomic<uint32_t> resumable;
  char* serverText;
  LnaOpenOptions options;
  uint32_t cryptoLoaded;
  // The bound of one wait for a reply in ms (0: none); set by the
  // application's connection time-out at any time.
  std::atomic<uint32_t> replyTimeoutMs;
  // 1 until the first exchange after a key negotiation: a server that
  // refused the keys it was offered ends the connection there.
  uint32_t firstAfterHandshake;
  // The message buffer of the last exchange, kept for the next one (null:
  // none kept, or one in use).
  std::atomic<LnaMsgBuf*> spareBuffer;
  // The row block of the last fetch reply, kept the same way.
  std::atomic<uint8_t*> spareRows;
};

struct LnaReplyHeader {
  uint32_t length;
  uint32_t field1;
  uint16_t field2;
  int16_t returnCode;
  uint16_t field4;
};

// Frames larger than this are refused before anything is allocated.
constexpr uint32_t kFrameCap = lnawire::kFrameCap;

// The crypto manager, use-counted per session.
uint32_t CryptoManagerLoad(const QxcapiFunctionTable** holder);
uint32_t CryptoManagerUnload(const QxcapiFunctionTable** holder);
// A function table of the caller's instead of the loaded manager's
// (frame readers run over a fixed key in the fuzz targets).
void LnaCryptoUseTable(const QxcapiFunctionTable* table);
// The hello's transport row instead of the socket row (null: the socket
// row again).
void LnaHelloUseOps(const NetTransportOps* ops);
// Whether the session must not go plain: it carries a password to a peer
// off this machine and the data source does not allow it.
int32_t LnaNeedsEncryption(const LnaSession* session, const NetConnection* connection);
int32_t LnaHello(NetConnection* connection, NetConnection** out, NetTransportOps* ops, LnaSessionCrypto* crypto,
                 uint32_t* resumeOffered, const LnaSession* session);
// The step and status of this thread's last failure on the way to an
// encrypted session ("manager" when the crypto manager could not be had).
struct LnaCryptoFailure {
  const char* step;
  uint32_t status;
};
LnaCryptoFailure LnaLastCryptoFailure();
void LnaNoteCryptoManagerFailure(uint32_t status);
// The connection ended at the first exchange after an encrypted handshake:
// the server did not take the negotiated keys.
void LnaNoteClosedAfterHandshake();
uint32_t LnaNegotiate(LnaSessionCrypto* crypto, NetConnection* connection, const NetTransportOps* ops);
int32_t LnaFrameWrite(NetConnection* connection, const NetTransportOps* ops, LnaSessionCrypto* crypto,
                      LnaMsgBuf* message);
int32_t LnaFrameRead(NetConnection* connection, const NetTransportOps* ops, LnaSessionCrypto* crypto,
                     LnaMsgBuf* message);
void LnaCryptoRelease(LnaSession* session);
// The crypto objects of one connection only (after a failed hello).
void LnaCryptoReleaseObjects(LnaSessionCrypto* crypto);

uint32_t LnaClockMs();
// b - a on the clock of milliseconds since midnight, allowing for the wrap.
int32_t LnaClockDiff(uint32_t later, uint32_t earlier);
LnaSession* LnaSessionOpen(char* serverText, const LnaOpenOptions* options);
void LnaSessionClose(LnaSession* session);
// The 14-byte request header with the next sequence (not for 68).
int32_t LnaPutRequestHeader(LnaSession* session, LnaMsgBuf* buffer, uint32_t procedure);
int32_t _rpcLnaCall(LnaSession* session, LnaMsgBuf* buffer, LnaReplyHeader* reply);
// Frees the buffers the session keeps between exchanges.
void LnaSessionDropSpares(LnaSession* session);
int32_t LnaSessionExchange(LnaSession* session, LnaMsgBuf* buffer, LnaReplyHeader* reply, int32_t expectReply,
                           int32_t lockHeld);
int32_t _rpcLnaReconnectSP(LnaSession* session, uint16_t kind);
int32_t LnaResumeOutcome(LnaSession* session, uint32_t serverState, uint16_t serverReceived, uint16_t serverSent);
int32_t LnaSessionReconnect(LnaSession* session, int32_t fromTimer);
// The connection time-out of the session's later waits (seconds; 0: none).
void LnaSessionSetReplyTimeout(LnaSession* session, uint32_t seconds);
// Told of every back-off sleep of a reconnection before it is slept (tests).
typedef void (*LnaSleepFn)(uint32_t ms);
void LnaSessionUseSleep(LnaSleepFn hook);
void LnaSessionLock(LnaSession* session);
void LnaSessionUnlock(LnaSession* session);
// Reads the five fields of a reply header from the start of a reply.
int32_t LnaGetReplyHeader(LnaMsgBuf* buffer, LnaReplyHeader* reply);

// The reconnection timer.
void AutoReconnectInit();
void AutoReconnectTerm();
uint32_t AutoReconnectEnabled();
int32_t AutoReconnectAddSession(LnaSession* session);
int32_t AutoReconnectRemoveSession(LnaSession* session);
void AutoReconnectKick();
// For tests: whether a timer thread exists now, and how many were started.
int32_t AutoReconnectThreadRunning();
uint32_t AutoReconnectThreadStarts();
// The remaining time of a session on the clock (with the midnight wrap).
int32_t AutoReconnectRemaining(uint32_t lastActivity, uint32_t interval, uint32_t now);

#endif  // QLODBCPROTO_SESSION_H
