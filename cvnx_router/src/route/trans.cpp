// A client's transactions across its engines: begin sends nothing, the
// state travels in every request, end and abort go to the sessions that
// saw a deeper level. The reset of a client closes its sessions.
#include <qlclient/eventlog.h>

#include <algorithm>
#include <cstring>

#include "route.h"
#include "svchost.h"

namespace qlr {

using namespace qlsrb;

namespace {

// The low 12 bits of a state hold the nesting level; begin writes the level a second time into
// bits 12 to 23 and the operation's bias, its hundreds, into the top byte.
uint32_t levelOf(uint32_t state) { return state & 0xFFF; }
// Yields the tens digit of the bias: operation 1019 has bias 10 and class 1, operation 2019 has
// bias 20 and class 2. Class 2 and up means nested.
int32_t classOf(uint32_t operation) { return static_cast<int8_t>(static_cast<uint8_t>(operation / 100)) / 10; }

// Statuses after which a session counts as ended at the new level. ZERR_NO_BEGIN is among them
// because a session with nothing open has nothing left to end.
bool successOfEnd(ZLK_STATUS status) { return status == 0 || status == 74 || status == ZERR_NO_BEGIN; }

// The key part of an end or abort: the save point, as a 4-byte key.
class SavePointKey {
 public:
  // Lends the request a 4-byte key for the object's lifetime. The request then points into this
  // object, so it must outlive the send, and a copy would restore the caller's fields twice.
  // Whatever is written to the key meanwhile lands in m_value and not in the caller's buffer.
  SavePointKey(ZlkOpRequest* r, uint32_t savePoint) : m_r(r) {
    m_buffer = r->keyBuffer;
    m_length = r->keyLength;
    m_max = r->maxKey;
    putU32(m_value, savePoint);
    m_keyLength = 4;
    r->keyBuffer = m_value;
    r->keyLength = &m_keyLength;
    r->maxKey = 4;
  }
  ~SavePointKey() {
    m_r->keyBuffer = m_buffer;
    m_r->keyLength = m_length;
    m_r->maxKey = m_max;
  }
  SavePointKey(const SavePointKey&) = delete;
  SavePointKey& operator=(const SavePointKey&) = delete;

 private:
  ZlkOpRequest* m_r;
  void* m_buffer;
  uint32_t* m_length;
  uint32_t m_max;
  uint8_t m_value[4];
  uint32_t m_keyLength;
};

}  // namespace

// Judges by the bias kept in the state, not by the operation at hand; without a client the answer
// is false.
bool InNestedTransaction(const ClientInfo* client) {
  return client && ((client->transState >> 24) & 0xFF) / 10 >= 2;
}

ZLK_STATUS BuildNewTranstate(ZlkOpRequest* r, ClientInfo* c, uint32_t* state, uint32_t* savePoint) {
  const uint32_t bias = static_cast<uint8_t>(r->operation / 100);
  const uint32_t current = c->transState;
  *savePoint = 0;
  if (classOf(r->operation) >= 2) {
    if (r->keyNumber != 0) return ZERR_INVALID_KEYNUM;
    // Checked before anything is written, so a refused begin leaves the client's state as it was.
    if (((current >> 12) & 0xFFF) == 0xFF) return ZERR_NO_SAVEPOINT;
    *savePoint = current + 1;
    // The save point is the whole old state plus one, so that ending it can get the old state back
    // by subtracting one. From state 0, operation 2019 gives save point 1 and state 0x14001001;
    // the next one gives save point 0x14001002 and state 0x14002002.
    const uint32_t level = (current + 1) & 0xFFF;
    *state = level | (level << 12) | (bias << 24);
    return 0;
  }
  // A begin that is not nested needs level 0 and starts at level 1: operation 1019 gives
  // 0x0A001001.
  if (levelOf(current) != 0) return ZERR_TRANS_ACTIVE;
  *state = (bias << 24) | 0x1001;
  return 0;
}

ZLK_STATUS procBeginTran(ZlkOpRequest* r, ClientInfo* c) {
  if (InProcessEngineBound()) {
    // The engine in this process keeps the transaction; the state follows
    // its answer.
    const ZLK_STATUS status = DuzeveDivevuzERI(r, c, nullptr);
    if (status) return status;
    const uint32_t bias = static_cast<uint8_t>(r->operation / 100);
    if (classOf(r->operation) >= 2) {
      uint32_t savePoint = 0;
      // The engine's answer carries the level in the key's first two bytes. An answer of 2 to
      // operation 2019 makes the state 0x14002002.
      if (r->keyBuffer && r->maxKey >= 2) savePoint = getU16(static_cast<const uint8_t*>(r->keyBuffer)) & 0xFFFu;
      c->transState = savePoint | (savePoint << 12) | (bias << 24);
    } else {
      c->transState = (bias << 24) | 0x1001;
    }
    return 0;
  }
  uint32_t state = 0, savePoint = 0;
  const ZLK_STATUS status = BuildNewTranstate(r, c, &state, &savePoint);
  if (status) return status;
  if (classOf(r->operation) >= 2 && r->keyBuffer && r->maxKey >= 4) {
    // The caller must hand this value back as the key to end this level alone; procTerminateTran
    // reads the same four bytes.
    putU32(static_cast<uint8_t*>(r->keyBuffer), savePoint);
    if (r->keyLength) *r->keyLength = 4;
  }
  c->transState = state;
  return 0;
}

// Sends the end or abort to each session whose transLevel lies above newLevel and then lowers that
// level. With newLevel 1, a session at level 3 gets the request and one at level 1 does not. After
// a failure the sessions already done keep their lowered level, so a repeated call passes them
// over.
ZLK_STATUS distribTerminateTransIPC(ZlkOpRequest* r, ClientInfo* c, uint32_t newLevel) {
  const bool nested = InNestedTransaction(c);
  // The key length counted here is the 4 bytes of SavePointKey, as procTerminateTran calls with
  // that object in place.
  const uint32_t length = (r->keyLength ? *r->keyLength : 0) + (r->dataLength ? *r->dataLength : 0);
  RouterSession* local = LocalSessionOf(c);
  if (LocalIPCRunning() && g_counters.localIpcCalls.load() != 0 && local && local->engine) {
    if (local->transLevel != 0 && newLevel < local->transLevel && !(nested && local->engine->format == fmtZlk)) {
      T_SRBBUF* b = nullptr;
      ZLK_STATUS status = GetSRBBuffer(length, 0, &b);
      if (status) return status;
      status = DistributeIPC(r, c, local, b);
      // Freed before the status is looked at, so the early return below cannot leak the buffer.
      FreeSRBBuffer(b);
      if (!successOfEnd(status)) return status;
      local->transLevel = newLevel;
    }
  }
  if (RemoteAccessRunning()) {
    T_SRBBUF* b = nullptr;
    ZLK_STATUS status = GetSRBBuffer(length, 1, &b);
    if (status) return status;
    // One buffer serves all remote sessions in turn, so it is freed on the failing exit as well as
    // after the loop. The local session was handled above and is passed over here.
    for (auto* s = static_cast<RouterSession*>(c->sessionList); s; s = s->next) {
      if (!s->alive || s->engineSession == kLocalEngineSession || !s->engine) continue;
      if (nested && s->engine->format == fmtZlk) continue;
      if (s->transLevel == 0 || s->transLevel <= newLevel) continue;
      status = DistributeIPC(r, c, s, b);
      if (!successOfEnd(status)) {
        FreeSRBBuffer(b);
        return status;
      }
      s->transLevel = newLevel;
    }
    FreeSRBBuffer(b);
  }
  return 0;
}

ZLK_STATUS distribTerminateTrans(ZlkOpRequest* r, ClientInfo* c, uint32_t newLevel) {
  if (InProcessEngineBound()) {
    const ZLK_STATUS status = DuzeveDivevuzERI(r, c, nullptr);
    // The engine in this process goes first; if it refuses, no session is told and the levels stay
    // as they were.
    if (status != 0 && status != 74 && status != ZERR_NO_BEGIN) return status;
  }
  if (c->sessionList) return distribTerminateTransIPC(r, c, newLevel);
  return 0;
}

ZLK_STATUS procTerminateTran(ZlkOpRequest* r, ClientInfo* c) {
  const uint32_t state = c->transState;
  if (levelOf(state) == 0) return ZERR_NO_BEGIN;
  const bool nestedState = InNestedTransaction(c);
  const bool nestedOp = classOf(r->operation) >= 2;
  uint32_t savePoint = 1;
  // The kind of the operation must match the kind of the open transaction, in both directions.
  if (!nestedOp && nestedState) return ZERR_NO_BEGIN;
  if (nestedOp) {
    if (!nestedState) return ZERR_NO_BEGIN;
    // Key number 0 ends everything: the save point stays 1, which makes the new level 0. Any other
    // key number names a save point, which needs a full 4-byte key.
    if (r->keyNumber != 0) {
      if (!r->keyBuffer || r->maxKey < 4) return ZERR_NO_BEGIN;
      savePoint = getU32(static_cast<const uint8_t*>(r->keyBuffer));
    }
  }
  // A save point leads back to the level below it: 0x14001002 gives level 1. Level bits of zero
  // would give -1 and are refused.
  const int32_t newLevel = static_cast<int32_t>(savePoint & 0xFFF) - 1;
  if (newLevel < 0) return ZERR_NO_BEGIN;
  ZLK_STATUS status = 0;
  {
    // The inner block puts the caller's key fields back before any return below.
    SavePointKey key(r, savePoint);
    status = distribTerminateTrans(r, c, static_cast<uint32_t>(newLevel));
  }
  // The state changes only after the sessions were told, because distribTerminateTransIPC still
  // reads from it whether the transaction is nested. Other failures leave it untouched for another
  // try; 15000 lowers it all the same and reaches the caller as ZERR_LOCK.
  if (status != 0 && status != 15000) return status;
  c->transState = (savePoint & ~0xFFFu) + static_cast<uint32_t>(newLevel);
  return status == 15000 ? ZERR_LOCK : 0;
}

ZLK_STATUS ZlkOp_Trans(ZlkOpRequest* r, ClientInfo* c) {
  QLR_TRACE(60, "ZlkOp_Trans-in: op=%lu state=%#lx", static_cast<unsigned long>(r->operation),
            static_cast<unsigned long>(c->transState));
  ZLK_STATUS status = 0;
  switch (r->base % 100) {
    case 19: status = procBeginTran(r, c); break;
    case 20:
    case 21: status = procTerminateTran(r, c); break;
    case 49: {
      // No length condition: the state goes into as much of the buffer as
      // the caller gave (at most its two bytes), and is read from as much.
      auto* data = static_cast<uint8_t*>(r->dataBuffer);
      const uint32_t room = data ? std::min<uint32_t>(r->maxData, 2) : 0;
      if (r->keyNumber != 1) {
        uint8_t old[2];
        putU16(old, BuildOldstyleTranstate(c->transState));
        if (room) std::memcpy(data, old, room);
      } else if (room) {
        uint8_t given[2] = {};
        std::memcpy(given, data, room);
        // A zero parks the running transaction, and any other value brings the parked state back;
        // the value itself is not used as a state. The level check keeps a second zero from
        // overwriting the parked state with an empty one.
        if (getU16(given) == 0) {
          if (levelOf(c->transState) != 0) {
            c->savedTransState = c->transState;
            c->transState = 0;
          }
        } else if (levelOf(c->transState) == 0) {
          c->transState = c->savedTransState;
        }
      }
      break;
    }
    default:
      LogClientMessage(QL_EVENTLOG_ERROR, 212, 3016u, "ZlkOp_Trans", static_cast<unsigned long>(r->operation));
      status = CVERR_INTERNAL;
      break;
  }
  QLR_TRACE(60, "ZlkOp_Trans-out: stat=%hu state=%#lx", status, static_cast<unsigned long>(c->transState));
  return status;
}

// ---------------------------------------------------------------------------
// Reset and stop

ZLK_STATUS ZlkOp_Reset(ZlkOpRequest* r, ClientInfo* c, bool wildcard) {
  QLR_TRACE(60, "ZlkOp_Reset-in: wildcard=%d", wildcard ? 1 : 0);
  uint8_t kept[4];
  // The last four bytes of the client id are overwritten for a wildcard reset, so they are saved
  // here and put back before the function ends.
  std::memcpy(kept, c->clientId + 12, 4);
  if (wildcard) std::memset(c->clientId + 12, 0xFF, 4);
  distrAllIPC(r, c);

  // Closing a session changes the list, so each round searches again from the head. The loop ends
  // only because CloseRouterSession takes the session off the list.
  for (;;) {
    RouterSession* remote = nullptr;
    for (auto* s = static_cast<RouterSession*>(c->sessionList); s; s = s->next)
      if (s->engineSession != kLocalEngineSession) {
        remote = s;
        break;
      }
    if (!remote) break;
    nlCloseSessionStep(remote);
    if (remote->engine) remote->engine->clientToken = 0;
    CloseRouterSession(remote);
  }

  // A continuous operation on the local engine gets a second round, under the client id with bytes
  // 10 and 11 zeroed and its own last four bytes restored. The lengths point to local zeros
  // meanwhile, so the caller's pointers must be back before this block ends.
  if (c->continuousLocal) {
    uint32_t zeroData = 0, zeroKey = 0;
    uint32_t* dataLength = r->dataLength;
    uint32_t* keyLength = r->keyLength;
    r->dataLength = &zeroData;
    r->keyLength = &zeroKey;
    std::memcpy(c->clientId + 12, kept, 4);
    c->continuousLocal = 0;
    uint8_t process[2];
    std::memcpy(process, c->clientId + 10, 2);
    std::memset(c->clientId + 10, 0, 2);
    distrAllIPC(r, c);
    std::memcpy(c->clientId + 10, process, 2);
    r->dataLength = dataLength;
    r->keyLength = keyLength;
  }

  // The local session is closed only now, so that it is still there for the second round.
  if (RouterSession* local = LocalSessionOf(c)) CloseRouterSession(local);
  std::memcpy(c->clientId + 12, kept, 4);

  if (RemoteAccessRunning()) {
    // Remote access belongs to the whole process, so it is reset only when no other client of that
    // process remains.
    uint32_t count = 0;
    NumClientsInPID(c->ownerPid, &count);
    if (count <= 1) ResetRemoteAccess(c);
  }
  QLR_TRACE(60, "ZlkOp_Reset-out");
  return 0;
}

ZLK_STATUS ZlkOp_Stop(ZlkOpRequest* r, ClientInfo* c) { return ZlkOp_Reset(r, c, false); }

}  // namespace qlr
