// Sessions and the call core: one request and its reply at a time under
// the session's (recursive) lock, and the resume protocol of procedure 68
// that survives a lost connection.
#include <qlcrypto/qxcapi.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/session.h>
#include <qlodbcproto/stubs.h>
#include <qxcore/qxsystem.h>

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Milliseconds in a day, 24 * 60 * 60 * 1000: the point where LnaClockMs wraps and the amount
// LnaClockDiff adds back.
constexpr uint32_t kDay = 86400000u;
constexpr uint32_t kProc68 = lnawire::kProcReconnect;

// Atomic because the hook can be set while a session on another thread is between connection
// attempts.
std::atomic<LnaSleepFn> g_sleepHook{nullptr};

void sleepMs(uint32_t ms) {
  if (LnaSleepFn hook = g_sleepHook.load()) hook(ms);
  QXSleep(ms);
}

// Thread error codes of a connection the peer ended (closed or reset),
// the ones posted as "The server closed the connection".
bool closedByPeer(int32_t code) { return code == 126 || code == 130 || code == kErrPeerClosed; }

// For time-outs within a call: unlike LnaClockMs it does not follow changes of the system time.
// Only differences between two readings mean anything.
uint64_t monotonicMs() { return static_cast<uint64_t>(QXPerfGetCount()) / 1000000u; }

// The read bound of a connection without the resume protocol: the
// application's time-out, else none.
int32_t readBound(const LnaSession* s) {
  // 0 and values above INT32_MAX both give -1, no bound; a time-out of 30 seconds gives 30000.
  const uint32_t ms = s->replyTimeoutMs.load();
  return ms != 0 && ms <= INT32_MAX ? static_cast<int32_t>(ms) : -1;
}

// The number is widened as a signed one, so 65535 goes out as 0xFFFFFFFF. The reply's numbers are
// cut back to 16 bits before LnaResumeOutcome compares them.
uint32_t signExtend(uint16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// An item is a tag, a byte length and the value, 12 bytes here; the parser in _rpcLnaReconnectSP
// expects the same form.
bool putItem(LnaMsgBuf* b, uint32_t tag, uint32_t value) {
  return LnaPutU32(b, tag) && LnaPutU32(b, 4) && LnaPutU32(b, value);
}

bool putEmptyItem(LnaMsgBuf* b, uint32_t tag) { return LnaPutU32(b, tag) && LnaPutU32(b, 0); }

// The sequence is written twice. The layout is the 14 bytes that LnaGetReplyHeader reads back,
// where the second sequence's place holds the return code.
bool putHeader(LnaMsgBuf* b, uint32_t procedure, uint16_t sequence) {
  return LnaPutU32(b, 0) && LnaPutU32(b, procedure) && LnaPutU16(b, sequence) && LnaPutU16(b, sequence) &&
         LnaPutU16(b, lnawire::kFormatLevel);
}

// The read side of a failed exchange: nothing more can be trusted on the
// connection, so it is closed at once.
void dropConnection(LnaSession* s) {
  if (!s->resumable) NetConnectionAbort(s->connection);
}

// A resumable session's call that waited too long: the connection goes (a
// late reply would be taken for the next request's) and so does the
// resume protocol, so that no timer tick brings it back.
void giveUp(LnaSession* s, int32_t code) {
  // With resumable at 0, LnaSessionClose sends no closing request on the aborted connection. The
  // pointer stays in the session, so the close still disposes of it.
  SetThreadErrorCode(code);
  s->errorWord = 6;
  s->resumable = 0;
  NetConnectionAbort(s->connection);
}

}  // namespace

// Wall-clock time in milliseconds since midnight UTC, so the value falls back to 0 once a day.
// Compare two readings through LnaClockDiff, not by plain subtraction.
uint32_t LnaClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms % kDay);
}

// A later reading that is the smaller number means that midnight lay between: 200 after 86399900
// gives -86399700 + 86400000 = 300. Spans of a day or more cannot be told from shorter ones.
int32_t LnaClockDiff(uint32_t later, uint32_t earlier) {
  int64_t d = static_cast<int64_t>(later) - static_cast<int64_t>(earlier);
  if (later < earlier) d += kDay;
  return static_cast<int32_t>(d);
}

void LnaSessionUseSleep(LnaSleepFn hook) { g_sleepHook.store(hook); }

// Takes no lock, so it does not wait for a running call. A resumable call reads the new value at
// its next pass through the wait loop, any other session at its next call. 0 means no limit.
void LnaSessionSetReplyTimeout(LnaSession* s, uint32_t seconds) {
  if (s == nullptr) return;
  s->options.replyTimeout = seconds;
  s->replyTimeoutMs.store(seconds * 1000u);
}

// Does nothing until LnaSessionOpen has made the mutex, so that the handshake can run through the
// same functions while the session is still being opened.
void LnaSessionLock(LnaSession* s) {
  if (s->lockCreated) QXMutexAcquire(s->lock);
}

void LnaSessionUnlock(LnaSession* s) {
  if (s->lockCreated) QXMutexRelease(s->lock);
}

// Rewinds the buffer and leaves the read position just behind the header, where the caller goes on
// with the body. Returns 0 when the reply is shorter than a header. The return code is signed:
// 0xFFFF becomes -1.
int32_t LnaGetReplyHeader(LnaMsgBuf* b, LnaReplyHeader* r) {
  b->readPos = 0;
  uint16_t code = 0;
  if (b->length < lnawire::kRequestHeaderSize) return 0;
  if (!LnaGetU32(b, &r->length) || !LnaGetU32(b, &r->field1) || !LnaGetU16(b, &r->field2) ||
      !LnaGetU16(b, &code) || !LnaGetU16(b, &r->field4))
    return 0;
  r->returnCode = static_cast<int16_t>(code);
  return 1;
}

int32_t LnaPutRequestHeader(LnaSession* s, LnaMsgBuf* b, uint32_t procedure) {
  // Under the lock: the timer's keep-alive reads the sequence.
  LnaSessionLock(s);
  // The number wraps from 65535 to 0. It stays in the session until the next request, and
  // _rpcLnaCall notes it as lastSent, so a request must be called before the header of another one
  // is built.
  const uint16_t sequence = ++s->sequence;
  LnaSessionUnlock(s);
  return putHeader(b, procedure, sequence) ? 1 : 0;
}

// Builds the session in a fixed order: crypto manager, connection, handshake, lock, resume
// protocol, timer. A step that fails undoes the ones before it and returns null.
LnaSession* LnaSessionOpen(char* serverText, const LnaOpenOptions* options) {
  AutoReconnectInit();
  LnaSession* s = static_cast<LnaSession*>(std::calloc(1, sizeof(LnaSession)));
  if (s == nullptr) {
    SetThreadErrorCode(kErrNoMemory);
    return nullptr;
  }
  if (options != nullptr) s->options = *options;
  s->replyTimeoutMs.store(s->options.replyTimeout * 1000u);
  const QxcapiFunctionTable* table = nullptr;
  uint32_t loaded;
  {
    std::lock_guard<std::mutex> hold(NetTransportLock());
    loaded = CryptoManagerLoad(&table);
  }
  s->cryptoLoaded = 1;
  // A manager without its provider (plug-ins not registered) answers no
  // setting: nothing of the session could work, the name service included.
  uint32_t mode = 0;
  if (loaded == 0 && table != nullptr) loaded = table->GetSystemAttribute(QXC_ATTR_MODE, &mode);
  if (loaded != 0 || table == nullptr) {
    LnaCryptoRelease(s);
    std::free(s);
    LnaNoteCryptoManagerFailure(loaded);
    return nullptr;
  }
  // Copied because LnaSessionReconnect connects by this text long after the caller's buffer may be
  // gone.
  s->serverText = serverText != nullptr ? strdup(serverText) : nullptr;
  NetConnection* c = hNetConnect(serverText, s->options.loginTimeout);
  if (c == nullptr) {
    std::free(s->serverText);
    LnaCryptoRelease(s);
    std::free(s);
    return nullptr;
  }
  s->opening = c;
  uint32_t offered = 0;
  if (!LnaHello(c, &s->connection, &s->ops, &s->crypto, &offered, s)) {
    // The connection is closed here, so both pointers are cleared before LnaSessionClose, which
    // would otherwise close it a second time.
    NetCloseConnection(&c);
    s->opening = nullptr;
    s->connection = nullptr;
    LnaSessionClose(s);
    return nullptr;
  }
  // Only the server's offer so far. Whether the session is resumable is settled below by the
  // answer to the opening request.
  s->resumable = offered;
  s->firstAfterHandshake = s->crypto.state == kEncrypted ? 1 : 0;
  if (QX_FAILED(QXMutexCreate(nullptr, QX_MUTEX_STATS_EXEMPT, &s->lock))) {
    // The error code is set after the close, so that nothing in the clean-up can replace it.
    LnaSessionClose(s);
    SetThreadErrorCode(kErrNoMemory);
    return nullptr;
  }
  s->lockCreated = 1;
  // Resuming needs the server's offer, a text to connect to again and the feature switched on. The
  // opening request then sets resumable from the server's grant, and a failed request clears it.
  if (s->resumable && s->serverText != nullptr && AutoReconnectEnabled()) {
    s->resumable = 1;
    if (_rpcLnaReconnectSP(s, lnawire::kKindOpen) != 0) s->resumable = 0;
  } else {
    s->resumable = 0;
  }
  // Replies of a session without the resume protocol are awaited while the
  // connection lives (the keep-alive of the socket ends a dead one), or as
  // long as the application's connection time-out says.
  c->readTimeoutMs = readBound(s);
  s->state = kStateReceived;  // idle between calls
  s->lastActivity = LnaClockMs();
  if (s->resumable) {
    // waitTimeout is in whole seconds and counts as at least 1: a resume window of 30500 ms gives
    // 30 and so 30000 ms, one of 800 ms gives 0 and so 1000 ms.
    c->readTimeoutMs = static_cast<int32_t>((s->waitTimeout > 0 ? s->waitTimeout : 1) * 1000u);
    // The session joins the timer's list only now, when the opening request has filled in its
    // interval and window.
    AutoReconnectAddSession(s);
    NetDisableSendBuffer(c);
  }
  return s;
}

void LnaSessionClose(LnaSession* s) {
  if (s == nullptr) return;
  // Always off the timer's list first: afterwards no tick can take the
  // lock, and taking it here waits out one in progress.
  AutoReconnectRemoveSession(s);
  // Sent while the connection and the lock still exist. The result is ignored, as the session goes
  // away in either case.
  if (s->resumable && s->connection != nullptr) _rpcLnaReconnectSP(s, lnawire::kKindClose);
  std::free(s->serverText);
  s->serverText = nullptr;
  if (s->lockCreated) {
    QXMutexAcquire(s->lock);
    QXMutexRelease(s->lock);
    QXMutexDestroy(s->lock);
    s->lockCreated = 0;
  }
  if (s->connection != nullptr) NetTransportClose(s->connection, &s->ops);
  s->connection = nullptr;
  LnaCryptoRelease(s);
  LnaSessionDropSpares(s);
  std::free(s);
}

void LnaSessionDropSpares(LnaSession* s) {
  // Each spare is taken out of its atomic slot before it is freed, so two threads cannot end up
  // with the same one.
  LnaMsgBufFree(s->spareBuffer.exchange(nullptr));
  MemFree(s->spareRows.exchange(nullptr));
}

// One write and, if wanted, one read into the same buffer, without any retry. errorWord is 5 when
// the write failed and 6 when the read or the header did; returnCode is then -20. The lock is
// recursive, so _rpcLnaCall can get here while holding it.
int32_t LnaSessionExchange(LnaSession* s, LnaMsgBuf* b, LnaReplyHeader* r, int32_t expectReply, int32_t) {
  LnaSessionLock(s);
  bool ok = true;
  if (!LnaFrameWrite(s->connection, &s->ops, &s->crypto, b)) {
    s->errorWord = 5;
    ok = false;
  }
  s->lastActivity = LnaClockMs();
  if (ok && expectReply && !LnaFrameRead(s->connection, &s->ops, &s->crypto, b)) {
    s->errorWord = 6;
    ok = false;
  }
  LnaSessionUnlock(s);
  if (ok && expectReply && !LnaGetReplyHeader(b, r)) {
    s->errorWord = 6;
    ok = false;
  }
  if (!ok) r->returnCode = -20;
  return ok ? 1 : 0;
}

// Decides after a reconnect whether the pending request is sent again or its reply awaited.
// Returns 0 with s->state set accordingly, or 2 when the two sides' numbers fit no known case.
int32_t LnaResumeOutcome(LnaSession* s, uint32_t serverState, uint16_t serverReceived, uint16_t serverSent) {
  // The state gives the thousands, and each mismatch adds a digit. With state 2000, lastSent 8 and
  // lastReceived 7, a server that received 7 and sent 7 gives 2100: the request never arrived and
  // is sent again. One that received 8 and sent 7 gives 2010: it has the request, and the reply is
  // awaited.
  const uint32_t code = s->state + (serverSent != s->lastReceived ? 1 : 0) +
                        (s->lastSent != serverReceived ? 100 : 0) + (serverReceived != serverSent ? 10 : 0);
  // The cast keeps the comparison right over the wrap, where 65535 is followed by 0.
  const bool resend = serverState == 2000 ||
                      (serverReceived == s->lastReceived && s->lastSent == static_cast<uint16_t>(s->lastReceived + 1));
  uint32_t next = kStateResumeFailed;
  switch (code) {
    case 1000:
    case 2100:
    case 2111:
      if (resend) next = kStateSending;
      break;
    case 1011:
      if (serverState == 1000) next = kStateSending;
      break;
    case 1110:
    case 2010:
      if (serverState == 1000) next = kStateWaiting;
      break;
    default:
      break;
  }
  s->state = next;
  return next == kStateResumeFailed ? 2 : 0;
}

// Sends one request of the resume protocol and takes in its reply. Returns 0 on success, -20 on
// failure and 2 when a resume does not fit. It also returns 0 where the protocol does not apply,
// with resumable cleared, so an opening caller has to look at that field too.
int32_t _rpcLnaReconnectSP(LnaSession* s, uint16_t kind) {
  if (s->opening == nullptr || s->opening->localEngineAttached) {
    s->resumable = 0;
    return 0;
  }
  if (kind != lnawire::kKindOpen && kind != lnawire::kKindClose && kind != lnawire::kKindResume &&
      kind != lnawire::kKindKeepAlive) {
    s->errorWord = 2;
    return -20;
  }
  LnaMsgBuf* b = LnaMsgBufCreate();
  if (b == nullptr) {
    s->errorWord = 2;
    return -20;
  }
  int32_t result = -20;
  LnaReplyHeader reply{};
  // A keep-alive goes out while the reply to a real request is awaited; reading here would take
  // that reply away from _rpcLnaCall.
  const bool expectReply = kind != lnawire::kKindKeepAlive;
  // The current sequence is repeated, not advanced, so these requests leave the numbering that a
  // resume compares untouched.
  bool built = putHeader(b, kProc68, s->sequence) && LnaPutU8(b, 1) && LnaPutU8(b, 0) && LnaPutU16(b, kind);
  if (!built) {
    s->errorWord = 7;
  } else {
    // A closing or keep-alive request carries no items, only the end tag.
    if (kind == lnawire::kKindOpen) {
      built = putItem(b, lnawire::kTagVersion, 13) && putEmptyItem(b, lnawire::kTagGranted);
    } else if (kind == lnawire::kKindResume) {
      built = putItem(b, lnawire::kTagReceived, signExtend(s->lastReceived)) &&
              putItem(b, lnawire::kTagSent, signExtend(s->lastSent)) &&
              putItem(b, lnawire::kTagServerSession, s->serverSessionId) && putItem(b, lnawire::kTagState, s->state);
    }
    built = built && LnaPutU32(b, lnawire::kTagEnd);
    if (!built) s->errorWord = 4;
  }
  if (built && LnaSessionExchange(s, b, &reply, expectReply ? 1 : 0, 1)) {
    if (!expectReply) {
      result = 0;
    } else {
      uint8_t head[2];
      uint16_t echoed = 0;
      bool ok = LnaGetBytes(b, head, 2) && LnaGetU16(b, &echoed);
      bool granted = false, keepAliveAfterReply = false, haveError = false;
      uint32_t sessionId = 0, interval = 0, window = 0, error = 0, serverState = 0;
      uint32_t received = 0, sent = 0;
      while (ok) {
        uint32_t tag = 0, length = 0;
        if (!LnaGetU32(b, &tag)) {
          ok = false;
          break;
        }
        if (tag == lnawire::kTagEnd) break;
        // Compared with the bytes that remain, so that a huge length cannot overflow a sum, and
        // skipping an unknown item cannot leave the buffer.
        if (!LnaGetU32(b, &length) || length > b->length - b->readPos) {
          ok = false;
          break;
        }
        const bool empty = tag == lnawire::kTagGranted || tag == lnawire::kTagKeepAliveAfterReply;
        uint32_t* slot = nullptr;
        switch (tag) {
          case lnawire::kTagServerSession: slot = &sessionId; break;
          case lnawire::kTagReceived: slot = &received; break;
          case lnawire::kTagSent: slot = &sent; break;
          case lnawire::kTagKeepAliveInterval: slot = &interval; break;
          case lnawire::kTagResumeWindow: slot = &window; break;
          case lnawire::kTagError: slot = &error; haveError = true; break;
          case lnawire::kTagState: slot = &serverState; break;
          default: break;
        }
        // The version counts as known although it has no slot: its four bytes are checked and
        // read, and the value is dropped.
        const bool known = slot != nullptr || empty || tag == lnawire::kTagVersion;
        if (!known) {
          // An item this side does not know: skipped by its length.
          b->readPos += length;
          continue;
        }
        if (empty) {
          if (length != 0) ok = false;
          else if (tag == lnawire::kTagGranted) granted = true;
          else keepAliveAfterReply = true;
          continue;
        }
        if (length != 4) {
          ok = false;
          break;
        }
        uint32_t value = 0;
        if (!LnaGetU32(b, &value)) {
          ok = false;
          break;
        }
        if (slot != nullptr) *slot = value;
      }
      // Bytes behind the end tag make the reply as invalid as a missing end tag does.
      if (ok && !LnaMsgBufAtEnd(b)) ok = false;
      if (!ok) {
        s->errorWord = 7;
      } else if (haveError && error != lnawire::kReconnectErrorNotGranted) {
        s->errorWord = lnawire::kReconnectErrorBase + error;
      } else {
        // A refusal is a normal answer: the request succeeds and the session simply goes on
        // without the protocol. Other server errors were reported above.
        if (haveError) granted = false;
        result = 0;
        if (kind == lnawire::kKindOpen) {
          s->serverSessionId = sessionId;
          s->resumable = granted ? 1 : 0;
          s->keepAliveInterval = interval;
          s->resumeWindow = window;
          s->waitTimeout = window / 1000;
          // An interval of 30000 gives a lead of 29900. _rpcLnaCall sets lastActivity back by it
          // after a reply, which leaves 100 ms of the interval to run.
          s->keepAliveLead = keepAliveAfterReply && interval > 100 ? interval - 100 : 0;
        } else if (kind == lnawire::kKindResume) {
          result = LnaResumeOutcome(s, serverState, static_cast<uint16_t>(received), static_cast<uint16_t>(sent));
        }
      }
    }
  }
  LnaMsgBufFree(b);
  return result;
}

// Replaces a lost connection and agrees with the server on where to go on. On 1 the new connection
// is in place and s->state says whether to send or to wait; on 0 the old objects are back and
// resumable stays off. _rpcLnaCall holds the lock around it.
int32_t LnaSessionReconnect(LnaSession* s, int32_t fromTimer) {
  if (!s->resumable) return 0;
  // Off the timer's list during the attempt, and back on it only after success. When the timer
  // itself is the caller, its list is left alone.
  if (!fromTimer) AutoReconnectRemoveSession(s);
  NetConnection* oldConnection = s->connection;
  NetConnection* oldOpening = s->opening;
  // The operations and keys belong to the old connection: they are needed to close it after
  // success and to put it back after failure.
  const NetTransportOps oldOps = s->ops;
  const LnaSessionCrypto oldCrypto = s->crypto;
  s->resumable = 0;
  const uint32_t start = LnaClockMs();
  const int32_t window = static_cast<int32_t>(s->resumeWindow);
  uint32_t delay = 500;
  NetConnection* fresh = nullptr;
  for (;;) {
    // The back-off never sleeps past the window: the last attempt comes at
    // its end.
    const int32_t left = window - LnaClockDiff(LnaClockMs(), start);
    // Each attempt is preceded by a sleep of 500, 1000, 2000, 4000 and then 8000 ms. With a window
    // of 3000 ms and connects that fail at once, the sleeps are 500, 1000 and the remaining 1500.
    sleepMs(left <= 0 ? 0 : delay < static_cast<uint32_t>(left) ? delay : static_cast<uint32_t>(left));
    if (delay < 8000) delay *= 2;
    fresh = hNetConnect(s->serverText, s->options.loginTimeout);
    if (fresh != nullptr) break;
    if (LnaClockDiff(LnaClockMs(), start) >= window) break;
  }
  if (fresh == nullptr) {
    s->opening = oldOpening;
    return 0;
  }
  // Clears the code that failed attempts left behind, so that it is not taken for the result of
  // the handshake.
  SetThreadErrorCode(0);
  s->opening = fresh;
  LnaSessionCrypto crypto{};
  NetConnection* inUse = nullptr;
  NetTransportOps ops{};
  uint32_t offered = 0;
  const int32_t hello = LnaHello(fresh, &inUse, &ops, &crypto, &offered, s);
  if (hello && offered) {
    // Installed before the resume is agreed, because the request below travels through the
    // session's own connection, operations and keys.
    s->connection = fresh;
    s->ops = ops;
    s->crypto = crypto;
    fresh->readTimeoutMs = static_cast<int32_t>((s->waitTimeout > 0 ? s->waitTimeout : 1) * 1000u);
    if (_rpcLnaReconnectSP(s, lnawire::kKindResume) == 0) {
      s->resumable = 1;
      NetDisableSendBuffer(fresh);
      if (!fromTimer) AutoReconnectAddSession(s);
      // The old connection and its keys go only after the resume has succeeded; until then they
      // are what a failure falls back to.
      NetConnection* old = oldConnection;
      if (old != nullptr) NetTransportClose(old, &oldOps);
      LnaSessionCrypto stale = oldCrypto;
      LnaCryptoReleaseObjects(&stale);
      return 1;
    }
    NetTransportClose(fresh, &ops);
  } else {
    NetCloseConnection(&fresh);
  }
  LnaCryptoReleaseObjects(&crypto);
  // The session owns the old connection again, and LnaSessionClose disposes of it later.
  s->connection = oldConnection;
  s->opening = oldOpening;
  s->ops = oldOps;
  s->crypto = oldCrypto;
  s->resumable = 0;
  return 0;
}

// Sends the request in b and reads the reply into the same buffer. Returns 1 with the header in
// reply and b positioned at the body; the server's own return code is left to the caller. Returns
// 0 with returnCode -20 and the failed step in errorWord.
int32_t _rpcLnaCall(LnaSession* s, LnaMsgBuf* b, LnaReplyHeader* reply) {
  const uint32_t length = b->length;
  LnaSessionLock(s);
  bool ok = false;
  if (!s->resumable) {
    const int32_t bound = readBound(s);
    if (s->connection != nullptr) s->connection->readTimeoutMs = bound;
    uint64_t sent = 0;
    const bool first = s->firstAfterHandshake != 0;
    // Cleared before the write, so that only the first call after an encrypted handshake can
    // report that the server closed the connection right behind it.
    s->firstAfterHandshake = 0;
    if (!LnaFrameWrite(s->connection, &s->ops, &s->crypto, b)) {
      if (first && closedByPeer(GetThreadErrorCode())) LnaNoteClosedAfterHandshake();
      s->errorWord = 5;
      dropConnection(s);
    } else if (sent = monotonicMs(), !LnaFrameRead(s->connection, &s->ops, &s->crypto, b)) {
      // A read that failed after the whole bound counts as a time-out; one that failed sooner
      // keeps its own code. With a bound of 5000, a reset after 200 ms stays a reset.
      if (bound > 0 && monotonicMs() - sent >= static_cast<uint64_t>(bound)) SetThreadErrorCode(kErrReplyTimeout);
      if (first && closedByPeer(GetThreadErrorCode())) LnaNoteClosedAfterHandshake();
      s->errorWord = 6;
      dropConnection(s);
    } else {
      ok = true;
    }
  } else {
    // The reply is read into the same buffer: a resend needs the request's
    // own bytes back, not what a cut reply left there.
    uint8_t* request = static_cast<uint8_t*>(MemCalloc(length > 0 ? length : 1));
    if (request == nullptr) {
      s->errorWord = 2;
    } else {
      std::memcpy(request, b->data, length);
      s->state = kStateSending;
      s->lastActivity = LnaClockMs();
      bool failed = false;
      uint64_t waitingSince = 0;
      // Driven by s->state: sending leads to waiting, waiting to received, and a reconnect may set
      // it back to either of the first two, so a request can go out more than once.
      while (!ok && !failed) {
        if (s->state == kStateSending) {
          b->length = length;
          b->readPos = 0;
          std::memcpy(b->data, request, length);
          if (LnaFrameWrite(s->connection, &s->ops, &s->crypto, b)) {
            s->lastActivity = LnaClockMs();
            s->state = kStateWaiting;
            waitingSince = monotonicMs();
          } else {
            // Emptied so that a reason set during the reconnect survives; only if there is none
            // does the failed write's 5 stand.
            s->errorWord = 0;
            if (!LnaSessionReconnect(s, 0)) {
              if (s->errorWord == 0) s->errorWord = 5;
              failed = true;
            }
          }
          continue;
        }
        if (s->state != kStateWaiting) {
          if (s->errorWord == 0) s->errorWord = 6;
          failed = true;
          break;
        }
        // Noted only once the request is out. Until then lastSent still names the previous one,
        // which is how LnaResumeOutcome can tell the two apart.
        s->lastSent = s->sequence;
        if (waitingSince == 0) waitingSince = monotonicMs();  // resumed into the wait
        const uint64_t waited = monotonicMs() - waitingSince;
        const uint32_t bound = s->replyTimeoutMs.load();
        if (bound != 0 && waited >= bound) {
          giveUp(s, kErrReplyTimeout);
          failed = true;
          break;
        }
        uint64_t waitMs = uint64_t{s->waitTimeout > 0 ? s->waitTimeout : 1} * 1000u;
        // The wait ends at whichever limit comes first. With a bound of 45000 and a waitTimeout of
        // 30, the first wait lasts 30000 ms and, after a keep-alive, the second 15000.
        if (bound != 0 && bound - waited < waitMs) waitMs = bound - waited;
        const int32_t ready = NetWaitReadableMs(s->connection, static_cast<uint32_t>(waitMs));
        bool reconnect = false;
        if (ready == 1) {
          if (LnaFrameRead(s->connection, &s->ops, &s->crypto, b)) {
            s->state = kStateReceived;
            s->lastReceived = s->lastSent;
            if (s->keepAliveLead != 0) {
              const uint32_t now = LnaClockMs();
              // Borrows a day when the lead reaches back over midnight: 10000 with a lead of 29900
              // becomes 86380100.
              s->lastActivity = now >= s->keepAliveLead ? now - s->keepAliveLead : now + 86400000u - s->keepAliveLead;
              AutoReconnectKick();
            }
            ok = true;
          } else {
            reconnect = true;
          }
        } else if (ready == 0) {
          s->lastActivity = LnaClockMs();
          // A stopped peer's kernel takes keep-alives and never answers:
          // silence for the whole resume window ends the call.
          if (s->resumeWindow != 0 && monotonicMs() - waitingSince >= s->resumeWindow) {
            giveUp(s, kErrSilentPeer);
            failed = true;
            break;
          }
          if (bound == 0 || monotonicMs() - waitingSince < bound) {
            // Not sent once the bound is reached, since the next pass gives up anyway. A
            // keep-alive that cannot be written shows that the connection is lost.
            if (_rpcLnaReconnectSP(s, lnawire::kKindKeepAlive) != 0) reconnect = true;
          }
        } else {
          reconnect = true;
        }
        if (reconnect) {
          s->errorWord = 0;
          if (!LnaSessionReconnect(s, 0)) {
            if (s->errorWord == 0) s->errorWord = 6;
            failed = true;
          } else if (s->state == kStateWaiting) {
            // Resumed into the wait, the time-out and the silence limit count from here; after a
            // resend they count from the new write.
            waitingSince = monotonicMs();
          }
        }
      }
      MemFree(request);
    }
  }
  LnaSessionUnlock(s);
  if (ok && !LnaGetReplyHeader(b, reply)) {
    s->errorWord = 6;
    ok = false;
  }
  if (!ok) {
    reply->returnCode = -20;
    return 0;
  }
  return 1;
}
