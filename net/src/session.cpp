// The session table: opening a session by server name (or reusing one),
// closing it, the connection hand-out to requests, and the session exports
// that read the table.
#include <qlclient/utf8text.h>
#include <qxcore/qxmutex.h>
#include <linux/futex.h>
#include <qxcore/qxsync.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "netlayer.h"

namespace qln {

// Keeps a fixed table of sessions, each owning an equal run of connection slots cut from one
// shared array. An open looks for an established session to share, then tries a recorded address,
// then resolves the name, and records the server that answered. Requests borrow a slot with
// getAvailConnection and return it with releaseConnection; busy and state are changed under the
// entry's session mutex, and threads that find nothing free queue on the entry. The exports that
// use the table take GlobalLock first and a session mutex inside it. AllocSessionTable has to
// succeed before any of this, and FreeSessionTable leaves both table pointers null.
CstEntry* g_sessions = nullptr;
// The stride of s_connections as well as a limit: once the table is allocated, a different value
// would make every slot calculation wrong.
uint32_t g_connectionsPerEntry = 16;

namespace {

SessData* s_connections = nullptr;

}  // namespace

// A request waiting for a connection. A release hands its connection
// straight to the first waiter (still busy, so that no request that has
// not waited takes it first); other changes wake waiters to look again.
// Woken outside the session mutex, a waiter that was handed a connection
// goes on without taking the mutex again.
struct ConnWaiter {
  ConnWaiter* next = nullptr;
  // Null after a wake means that nothing was handed over and the waiter must scan the slots again.
  SessData* given = nullptr;
  // The futex word: 0 while the thread waits, 1 once wake() has let it go.
  std::atomic<uint32_t> woken{0};
};

namespace {

// One per thread: a thread waits in one hand-out at a time, and the word
// outlives the wake that a releasing thread gives after it let go of it.
// The per-request thread variables are in static TLS: no __tls_get_addr
// call per request, and no dynamic TLS block for a loader (or a leak
// checker) to track where the library is loaded with dlopen.
[[gnu::tls_model("initial-exec")]] thread_local ConnWaiter t_waiter;

// The kernel sleeps only if the word is still 0, so a wake that comes between the caller's check
// and this call is not lost. It can also return early, on a signal for instance, so the caller has
// to test the word in a loop.
void futexWait(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, 0u, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Takes the oldest waiter, or returns null if none is queued. The session mutex must be held. The
// tail is cleared along with the last waiter, since the next one to queue would otherwise be
// linked behind a node that has left.
ConnWaiter* popWaiter(CstEntry* e) {
  ConnWaiter* w = e->waitHead;
  if (!w) return nullptr;
  e->waitHead = w->next;
  if (!e->waitHead) e->waitTail = nullptr;
  w->next = nullptr;
  --e->waiters;
  return w;
}

// Called after the session mutex is let go.
void wake(ConnWaiter* w) {
  while (w) {
    // Read before woken is set: from then on the waiter may run, leave and queue its node again,
    // which rewrites next.
    ConnWaiter* next = w->next;
    w->next = nullptr;
    // Release order makes given, written earlier, visible to the waiter that reads 1 with acquire
    // order.
    w->woken.store(1, std::memory_order_release);
    futexWake(&w->woken);
    w = next;
  }
}

// Every waiter taken off the queue to look again (a slot closed or free
// again may serve any of them), as a list for wake().
ConnWaiter* takeAllWaiters(CstEntry* e) {
  // The next links stay as they are, because wake() walks the detached list by them. Needs the
  // session mutex.
  ConnWaiter* all = e->waitHead;
  for (ConnWaiter* w = all; w; w = w->next) w->given = nullptr;
  e->waitHead = e->waitTail = nullptr;
  e->waiters = 0;
  return all;
}

void resetSlot(SessData* c, CstEntry* owner) {
  // The mutex handle outlives the connection: it is carried over the reset, so a slot's send mutex
  // is not lost when its session entry is used again.
  const QXHandle shield = c->sendMutex;
  // Field by field: the keep-alive timer may be reading the watched ones.
  *c = SessData{};
  c->sendMutex = shield;
  c->owner = owner;
}

bool usable(const NL_NET_ADDRESS& a, uint32_t kind) { return a.addressFamily == kind; }

}  // namespace

SessionLock::SessionLock(CstEntry* e) : m_entry(e) { QXMutexAcquire(e->sessionMutex); }
SessionLock::~SessionLock() { QXMutexRelease(m_entry->sessionMutex); }

bool AllocSessionTable() {
  // Copied before the arrays are sized, so that allocation and later indexing work with the same
  // number.
  g_connectionsPerEntry = g_settings.connectionsPerEntry;
  g_sessions = new (std::nothrow) CstEntry[kMaxSessions]();
  s_connections = new (std::nothrow) SessData[kMaxSessions * g_connectionsPerEntry]();
  // Both arrays or neither: deleting a null pointer does nothing, so one branch serves whichever
  // allocation failed.
  if (!g_sessions || !s_connections) {
    delete[] g_sessions;
    delete[] s_connections;
    g_sessions = nullptr;
    s_connections = nullptr;
    return false;
  }
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    CstEntry& e = g_sessions[i];
    // With 16 connections per entry, session 0 gets slots 0 to 15 and session 2 starts at slot 32.
    e.conns = s_connections + i * g_connectionsPerEntry;
    // A session may have one connection until its limit is raised.
    e.connectionLimit = 1;
    e.satNdx = kNoSatIndex;
    e.sessionMutex = QX_INVALID_HANDLE;
    e.gate = QX_INVALID_HANDLE;
    for (uint32_t j = 0; j < g_connectionsPerEntry; ++j) {
      e.conns[j].owner = &e;
      e.conns[j].sendMutex = QX_INVALID_HANDLE;
    }
  }
  return true;
}

// A second call, or one after a failed allocation, finds g_sessions null and returns. An unforced
// call does not look at busy, so requests must have ended before it.
void FreeSessionTable(bool forced) {
  if (!g_sessions) return;
  if (forced) {
    // A thread may still be inside a request at a forced end: its
    // connection and the table stay (the process is ending).
    for (uint32_t i = 0; i < kMaxSessions * g_connectionsPerEntry; ++i) {
      if (s_connections[i].busy) {
        QLN_TRACE(2, "FreeSessionTable : a request still runs, the table stays");
        // The memory is left to the running request, but the pointers go, so that the exports
        // testing g_sessions answer NL_NOT_INITIALIZED.
        g_sessions = nullptr;
        s_connections = nullptr;
        return;
      }
    }
  }
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    CstEntry& e = g_sessions[i];
    for (uint32_t j = 0; j < g_connectionsPerEntry; ++j) {
      SessData& c = e.conns[j];
      if (c.socket) CloseOneSocket(&c);
      if (c.sendMutex != QX_INVALID_HANDLE) QXMutexDestroy(c.sendMutex);
    }
    if (e.sessionMutex != QX_INVALID_HANDLE) QXMutexDestroy(e.sessionMutex);
    if (e.gate != QX_INVALID_HANDLE) QXGateDestroy(e.gate);
  }
  delete[] g_sessions;
  delete[] s_connections;
  g_sessions = nullptr;
  s_connections = nullptr;
}

// Finds the first entry not in use and prepares it, without marking it as used. The caller must
// therefore keep GlobalLock until inUse is set, or a second open could be given the same entry.
NL_STATUS GetAvailableCSTEntry(uint32_t* handle) {
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    CstEntry& e = g_sessions[i];
    if (e.inUse) continue;
    // A closed session keeps its mutex and gate until its entry is taken again; they are destroyed
    // here, before the reset overwrites the handles.
    if (e.sessionMutex != QX_INVALID_HANDLE) QXMutexDestroy(e.sessionMutex);
    if (e.gate != QX_INVALID_HANDLE) QXGateDestroy(e.gate);
    // The reset below would clear the pointer to the entry's run of slots, which is set only when
    // the table is allocated.
    SessData* conns = e.conns;
    e = CstEntry{};
    e.conns = conns;
    e.satNdx = kNoSatIndex;
    e.connectionLimit = 1;
    e.sessionMutex = QX_INVALID_HANDLE;
    e.gate = QX_INVALID_HANDLE;
    // Sequence numbers start at 0 in a new session: every slot is cleared.
    for (uint32_t j = 0; j < g_connectionsPerEntry; ++j) resetSlot(&conns[j], &e);
    // If the mutex fails, the gate is not tried. After either failure both handles are invalid
    // again and inUse is still 0, so a later open can try this entry once more.
    if (QX_FAILED(QXMutexCreate(nullptr, 0, &e.sessionMutex)) ||
        QX_FAILED(QXGateCreate("NSL cstEntry availEvent", 0, &e.gate))) {
      if (e.sessionMutex != QX_INVALID_HANDLE) QXMutexDestroy(e.sessionMutex);
      e.sessionMutex = QX_INVALID_HANDLE;
      e.gate = QX_INVALID_HANDLE;
      return NL_START_FAILED;
    }
    *handle = i;
    return 0;
  }
  return NL_SESSION_TABLE_FULL;
}

void nlPrivCloseSession(CstEntry* e) {
  // Closes are counted against opens: a count of 3 drops to 2 and the connections stay, a count of
  // 1 goes on to the real close, and a count of 0 is left alone.
  if (e->usageCount == 0 || e->usageCount > 1) {
    if (e->usageCount > 0) --e->usageCount;
    QLN_TRACE(3, "nlPrivCloseSession : not closing because usageCount = %d", static_cast<int>(e->usageCount));
    return;
  }
  e->usageCount = 0;
  if (e->gotSession != 1) {
    QLN_TRACE(3, "nlPrivCloseSession : not closing because gotSession ! TRUE");
    return;
  }
  if (e->netProvider == kProviderNetbios)
    DisconnectNetbios(e, e->peakSessData, 0);
  else
    CloseSocketsEndpoint(e, e->peakSessData, 0);
  {
    // A request still waiting for a connection finds none now.
    SessionLock hold(e);
    wake(takeAllWaiters(e));
  }
  // Cleared last, after the connections are closed and the waiters woken, because an entry with
  // inUse 0 may be reset for a new session.
  e->inUse = 0;
  e->gotSession = 0;
  e->clientToken = 0;
}

// The connection's owner gives it back (PrivateTransactRequest); this only
// closes it, so that no other thread can take the slot before that.
void closeBadSession(CstEntry* e, SessData* conn) {
  SessionLock hold(e);
  if (e->netProvider == kProviderNetbios)
    CloseOneNetbios(conn);
  else
    CloseOneSocket(conn, false);
}

// Called with the session mutex held and returns with it held, but lets it go while waiting.
// Whatever the caller knew about the slots must be checked again afterwards.
void WaitForReleaseLocked(CstEntry* e) {
  // Closed while the mutex is still held: a release needs that mutex to open the gate, so its
  // opening cannot be undone by this close.
  QXGateClose(e->gate);
  // While this is above 0, releaseConnection opens the gate and no longer hands connections
  // straight to waiters.
  ++e->closers;
  QXMutexRelease(e->sessionMutex);
  QXGateWait(e->gate);
  QXMutexAcquire(e->sessionMutex);
  --e->closers;
}

// Ends a request's hold on its slot. A live connection goes to the oldest waiter, or becomes free
// if nobody waits or a close is pending. A dead one frees its slot and sends all waiters to look
// again.
void releaseConnection(SessData* conn) {
  CstEntry* e = conn->owner;
  ConnWaiter* woken = nullptr;
  {
    SessionLock hold(e);
    // The order of the tests matters: popWaiter removes the waiter from the queue, so it may run
    // only once it is certain that the connection can be handed over.
    if (conn->state == 1 && !e->closers && (woken = popWaiter(e))) {
      woken->given = conn;  // stays busy: it is the waiter's now
    } else {
      conn->busy = 0;
      if (conn->state != 1) {
        // One waiter would not be enough: perhaps only some may open a connection, and if no live
        // one is left, the others have nothing to wait for.
        woken = takeAllWaiters(e);
      } else if ((woken = popWaiter(e))) {
        woken->given = nullptr;
      }
      // Only a close waits at the gate.
      if (e->closers) QXGateOpen(e->gate);
    }
  }
  // Null when nobody waited, which wake() accepts.
  wake(woken);
}

namespace {

// The connection a thread used last on a session: taken again while it is
// free, so that a thread keeps its socket (and the engine's thread behind
// it) warm instead of each request taking the first free one.
[[gnu::tls_model("initial-exec")]] thread_local const CstEntry* t_lastEntry = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local uint32_t t_lastSlot = 0;

// Expects the session mutex held and releases it. The slot is marked busy first, so no other
// thread can pick it after the unlock.
SessData* takeFree(CstEntry* e, SessData& c, uint32_t slot) {
  c.busy = 1;
  t_lastEntry = e;
  t_lastSlot = slot;
  QXMutexRelease(e->sessionMutex);
  return &c;
}

}  // namespace

// Returns a connection marked busy, to be given back with releaseConnection, or null if there is
// none to wait for. The session mutex is free again on every return. A null sat means that no
// connection may be opened, only an existing one used.
SessData* getAvailConnection(CstEntry* e, const SatEntry* sat, uint8_t* stamp) {
  QXMutexAcquire(e->sessionMutex);
  if (stamp) StampLocked(e, stamp);
  // The entry may have been closed or reused since this thread's last request, so the remembered
  // slot is only a hint: its range, state and busy mark are all checked again.
  if (t_lastEntry == e && t_lastSlot < e->peakSessData) {
    SessData& c = e->conns[t_lastSlot];
    if (c.state == 1 && !c.busy) return takeFree(e, c, t_lastSlot);
  }
  // One request opens at most one connection: after a failed open it only
  // waits for the connections there are.
  bool mayOpen = sat != nullptr;
  for (;;) {
    bool anyHeld = false;
    int32_t closed = -1;
    // Takes the first live free slot and otherwise notes the first closed one. With slot 0 live
    // but busy and slots 1 and 2 closed, anyHeld is true and closed is 1.
    for (uint32_t i = 0; i < e->peakSessData; ++i) {
      SessData& c = e->conns[i];
      if (c.state == 1 && !c.busy) return takeFree(e, c, i);
      // A closed slot that another thread is opening is busy.
      if (c.state == 1 || c.busy)
        anyHeld = true;
      else if (closed < 0)
        closed = static_cast<int32_t>(i);
    }
    int32_t slot = closed;
    // A closed slot is reopened before the session grows. With no closed slot, two slots in use
    // and a limit of 4, slot 2 is opened and peakSessData becomes 3.
    if (slot < 0 && e->peakSessData < e->connectionLimit && e->peakSessData < g_connectionsPerEntry)
      slot = static_cast<int32_t>(e->peakSessData);
    if (slot >= 0 && mayOpen) {
      QLN_TRACE(3, "getAvailConnection: get new connection for sessData %d", static_cast<int>(slot));
      SessData& c = e->conns[slot];
      // Busy without state 1 reserves the slot during the connect: other threads neither take it
      // nor open it, but count it as held and may wait for it.
      c.busy = 1;
      if (static_cast<uint32_t>(slot) >= e->peakSessData) e->peakSessData = static_cast<uint32_t>(slot) + 1;
      // The connect runs without the mutex, so other requests can go on using and returning the
      // session's connections meanwhile.
      QXMutexRelease(e->sessionMutex);
      NL_NET_ADDRESS address;
      SatEntryToNetAddr(&address, *sat);
      // A copy, so that nothing written to it by SessDataNewConnection reaches the caller's entry.
      SatEntry server = *sat;
      NL_STATUS status = e->netProvider == kProviderNetbios ? NetbiosConnect(e, &c, &address)
                                                            : OpenSocketsEndpoint(e, &c, &address, false);
      if (status == 0) {
        {
          // State is read by scanning threads under the mutex, so it is set under it. The slot is
          // still busy and stays this thread's while SessDataNewConnection runs.
          SessionLock hold(e);
          c.state = 1;
        }
        status = SessDataNewConnection(&c, e, &server, &address);
        if (status == 0) {
          t_lastEntry = e;
          t_lastSlot = static_cast<uint32_t>(slot);
          return &c;
        }
      }
      // Reached when the connect or the setup after it failed. The slot becomes closed and free,
      // waiters and a pending close are told, and the loop goes on with the mutex held, as its
      // start expects.
      QXMutexAcquire(e->sessionMutex);
      if (c.socket) CloseOneSocket(&c, false);
      c.state = 0;
      c.busy = 0;
      wake(takeAllWaiters(e));
      if (e->closers) QXGateOpen(e->gate);
      mayOpen = false;
      continue;
    }
    // No slot is live or being opened, so no release would ever end a wait.
    if (!anyHeld) {
      QXMutexRelease(e->sessionMutex);
      QLN_TRACE(2, "getAvailConnection cannot find a connection");
      return nullptr;
    }
    ConnWaiter& me = t_waiter;
    // The node is reused for every wait of this thread, so it is cleared before it is linked; once
    // queued it may be filled in by a releasing thread.
    me.next = nullptr;
    me.given = nullptr;
    me.woken.store(0, std::memory_order_relaxed);
    // Added at the tail, while popWaiter takes from the head: waiters are served in order of
    // arrival.
    if (e->waitTail)
      e->waitTail->next = &me;
    else
      e->waitHead = &me;
    e->waitTail = &me;
    ++e->waiters;
    QXMutexRelease(e->sessionMutex);
    // No spin: a hand-off comes after another request's whole round trip.
    while (me.woken.load(std::memory_order_acquire) == 0) futexWait(&me.woken);
    // The connection was never marked free on its way here, so it is already this thread's.
    if (SessData* c = me.given) {
      t_lastEntry = e;
      // The slot number comes from the pointer distance: conns + 3 gives 3.
      t_lastSlot = static_cast<uint32_t>(c - e->conns);
      return c;
    }
    // Woken with nothing given: the slots are scanned again from the start, under the mutex.
    QXMutexAcquire(e->sessionMutex);
  }
}

}  // namespace qln

using namespace qln;

namespace {

bool sameName(const char* a, const char* b) { return xUtf8StrICmp(a, b) == 0; }

// Picks the address record that belongs to a transport. An unknown transport gives null, which
// callers must test for.
NL_NET_ADDRESS* recordOf(uint32_t transport, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx) {
  switch (transport) {
    case NL_TCPIP: return tcp;
    case NL_NETBIOS: return netbios;
    case NL_ISPX: return spx;
    default: return nullptr;
  }
}

// The open succeeded: the session is established and the server recorded.
NL_STATUS firstUse(CstEntry* e, const char* name, uint32_t serverType, uint32_t nos, uint16_t satIndex,
                   const SatEntry& scratch, uint32_t used, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios,
                   NL_NET_ADDRESS* spx) {
  e->inUse = 1;
  e->gotSession = 1;
  e->serverType = static_cast<uint16_t>(serverType);
  const NL_NET_ADDRESS* record = recordOf(used, tcp, netbios, spx);
  // A server already in the table gets the address that has just worked; otherwise a new entry is
  // added, with a cleared address if the transport used is unknown.
  if (satIndex != kNoSatIndex) {
    SatEntry& s = g_sat[satIndex];
    if (record) {
      s.transport = record->addressFamily;
      s.resolutionType = static_cast<uint16_t>(record->addrResolutionType);
      std::memcpy(s.address, record->address, sizeof s.address);
      s.addressLength = record->addressLength2 <= NL_ADDRESS_BYTES ? record->addressLength2 : NL_ADDRESS_BYTES;
    }
  } else {
    NL_NET_ADDRESS none;
    ClearAddress(&none);
    const NL_STATUS status = AddSatEntry(&satIndex, name, serverType, nos, record ? record : &none);
    if (status != 0) {
      nlPrivCloseSession(e);
      return status;
    }
    // AddSatEntry has set satIndex by now. The version details were gathered in the scratch entry
    // during the connect and are moved to the new one.
    SatEntry& s = g_sat[satIndex];
    s.engineVersion = scratch.engineVersion;
    s.productLetter = scratch.productLetter;
    s.nosServerType = scratch.nosServerType;
  }
  e->satNdx = satIndex;
  // Marked valid before the table is written out, so that the stored copy includes the mark.
  g_sat[satIndex].valid = 1;
  WriteSatToRegistry();
  return 0;
}

// The common path of the three open exports. The handle is set to 0xFFFFFFFF first, but gets the
// entry's index before the connect is tried, so callers have to judge by the status and not by the
// handle.
NL_STATUS openSession(uint32_t* handle, const char* serverName, uint32_t serverType, uint32_t serviceAgentID,
                      uint32_t task, const uint32_t* ownerId, bool fromLocal) {
  if (!handle) return NL_NULL_ARGUMENT;
  *handle = 0xFFFFFFFFu;
  if (!g_initialized.load()) {
    QLN_TRACE(1, "nlOpenSessionByName : not initialized");
    return NL_NOT_INITIALIZED;
  }
  GlobalLock hold;
  // Tested again under the lock, because the library may have been shut down while this thread
  // waited for it.
  if (!g_initialized.load() || !g_sessions || LookupTask(CallerProcessId()) != 0) return NL_NOT_INITIALIZED;
  const uint32_t owner = ownerId ? *ownerId : CallerProcessId();
  std::string utf8;
  if (serverName && fromLocal) {
    // Allows three UTF-8 bytes for each local byte, plus the end mark: a name of 10 bytes gets 31.
    std::unique_ptr<char[]> converted(new (std::nothrow) char[std::strlen(serverName) * 3 + 1]);
    if (!converted) return NL_START_FAILED;
    converted[0] = 0;
    xLocalToUtf8(converted.get(), serverName);
    utf8 = converted.get();
  } else if (serverName) {
    utf8 = serverName;
  }
  if (utf8.empty()) {
    QLN_TRACE(1, "nlOpenSessionByName : no server name provided!");
    return NL_NO_SERVER_ADDRESS;
  }
  // Brought into the table's own form and size, since it is compared with the names stored there.
  char name[kSatNameSize];
  CopySatName(name, utf8.c_str());

  NL_STATUS status = NL_NO_SERVER_ADDRESS;
  // The error of a failed reconnect, kept in case no free entry is found for a new attempt.
  NL_STATUS stored = 0;
  // An established session of this owner, type and name is used again.
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    CstEntry& e = g_sessions[i];
    // The index is checked before g_sat is read, since an entry need not have a server record.
    if (!e.inUse || e.sysProcID != owner || e.serverType != serverType || e.satNdx >= kSatEntries ||
        !sameName(g_sat[e.satNdx].name, name))
      continue;
    if (e.gotSession == 1) {
      // Sharing opens no connection, but each such open needs its own nlCloseSession.
      ++e.usageCount;
      *handle = i;
      QLN_TRACE(3, "nlOpenSessionByName : reuse session %d for server %s", static_cast<int>(i), name);
      return 0;
    }
    NL_NET_ADDRESS tcp, netbios, spx;
    ClearAddress(&tcp);
    ClearAddress(&netbios);
    ClearAddress(&spx);
    // The entry is in use but not established, so it is connected again at its recorded address,
    // over that one transport.
    SatEntry& s = g_sat[e.satNdx];
    if (NL_NET_ADDRESS* r = recordOf(s.transport, &tcp, &netbios, &spx)) SatEntryToNetAddr(r, s);
    e.conns[0].openStatus = 0;
    uint32_t used = NL_UNKNOWN_TRANSPORT;
    status = ConnectClientToServer(&e, &tcp, &netbios, &spx, &used, &s, nullptr);
    if (status == 0) {
      e.gotSession = 1;
      *handle = i;
      return 0;
    }
    if (e.conns[0].openStatus == 0) e.conns[0].openStatus = status;
    stored = e.conns[0].openStatus;
    // One reconnect is tried; after it fails, the open goes on with a new entry and a name lookup.
    break;
  }

  uint32_t index = 0;
  status = GetAvailableCSTEntry(&index);
  if (status != 0) return stored ? stored : status;
  *handle = index;
  CstEntry& e = g_sessions[index];
  NL_NET_ADDRESS tcp, netbios, spx;
  ClearAddress(&tcp);
  ClearAddress(&netbios);
  ClearAddress(&spx);
  uint16_t satIndex = kNoSatIndex, companion = kNoSatIndex;
  uint32_t nos = NL_UNKNOWN_SERVER;
  status = ResolveNameToAddress(name, serverType, &satIndex, &companion, &nos, &tcp, &netbios, &spx);
  e.satNdx = satIndex;
  const bool anyUsable = usable(tcp, NL_TCPIP) || usable(netbios, NL_NETBIOS) || usable(spx, NL_ISPX);
  if (status == 0 && anyUsable) {
    e.sysProcID = owner;
    e.task = task;
    e.serviceAgentID = serviceAgentID;
    SatEntry scratch;
    FreeSatEntry(&scratch);
    // For a server not yet in the table, the connect fills the scratch entry, and firstUse copies
    // from it after a success.
    SatEntry* sat = satIndex != kNoSatIndex ? &g_sat[satIndex] : &scratch;
    const SatEntry* other = companion != kNoSatIndex ? &g_sat[companion] : nullptr;
    uint32_t used = NL_UNKNOWN_TRANSPORT;
    // Kept from before the connect, which gets pointers to the originals and could change them.
    const NL_NET_ADDRESS failedTcp = tcp, failedNetbios = netbios, failedSpx = spx;
    status = ConnectClientToServer(&e, &tcp, &netbios, &spx, &used, sat, other);
    if (status == 0) {
      status = firstUse(&e, name, serverType, nos, satIndex, scratch, used, &tcp, &netbios, &spx);
    } else {
      QLN_TRACE(2, "nlOpenSessionByName : failed to establish connection to server %s.", name);
      // What the table knew failed: the name is resolved afresh.
      if (satIndex != kNoSatIndex) g_sat[satIndex].resolutionType = 0;
      e.satNdx = kNoSatIndex;
      satIndex = kNoSatIndex;
      const NL_STATUS first = status;
      NL_NET_ADDRESS tcp2, netbios2, spx2;
      ClearAddress(&tcp2);
      ClearAddress(&netbios2);
      ClearAddress(&spx2);
      uint32_t nos2 = NL_UNKNOWN_SERVER;
      const NL_STATUS fresh = GetNewServerAddress(name, serverType, &nos2, &tcp2, &netbios2, &spx2);
      if (fresh == 0) {
        // An address equal byte for byte to one that has just failed is dropped. If nothing usable
        // remains, there is no second connect.
        if (std::memcmp(&tcp2, &failedTcp, sizeof tcp2) == 0) ClearAddress(&tcp2);
        if (std::memcmp(&netbios2, &failedNetbios, sizeof netbios2) == 0) ClearAddress(&netbios2);
        if (std::memcmp(&spx2, &failedSpx, sizeof spx2) == 0) ClearAddress(&spx2);
        if (usable(tcp2, NL_TCPIP) || usable(netbios2, NL_NETBIOS) || usable(spx2, NL_ISPX)) {
          SatEntry scratch2;
          FreeSatEntry(&scratch2);
          e.sysProcID = owner;
          e.task = task;
          e.serviceAgentID = serviceAgentID;
          used = NL_UNKNOWN_TRANSPORT;
          status = ConnectClientToServer(&e, &tcp2, &netbios2, &spx2, &used, &scratch2, nullptr);
          if (status == 0)
            status = firstUse(&e, name, serverType, nos2, kNoSatIndex, scratch2, used, &tcp2, &netbios2, &spx2);
          else if (first != NL_NO_SERVER_ADDRESS)
            status = first;
        } else {
          status = NL_NO_SERVER_ADDRESS;
        }
      } else {
        status = first;
      }
    }
  } else {
    // Of the lookup errors only a permission error is passed on; the others are reported as a
    // missing address.
    status = status == NL_PERMISSION_ERROR ? NL_PERMISSION_ERROR : NL_NO_SERVER_ADDRESS;
  }
  if (status != 0) {
    // An error noted on the first connection takes precedence over the general status. The slot
    // was cleared when the entry was taken, so the error belongs to this open.
    if (e.conns[0].openStatus != 0) status = e.conns[0].openStatus;
    e.sysProcID = 0;
    e.task = 0;
    e.serviceAgentID = 0;
    // Gives the entry back; its mutex and gate stay until GetAvailableCSTEntry takes it again.
    e.inUse = 0;
    e.satNdx = kNoSatIndex;
  }
  QLN_TRACE(3, "nlOpenSessionByName : out - returning status %d : session %d for server %s", static_cast<int>(status),
            static_cast<int>(*handle), name);
  return status;
}

}  // namespace

QLNET_API NL_STATUS nlOpenSessionByName(uint32_t* handle, const char* serverName, uint32_t serverType,
                                        uint32_t serviceAgentID, uint32_t task) {
  return openSession(handle, serverName, serverType, serviceAgentID, task, nullptr, false);
}

// Takes the name in the local character set and converts it to UTF-8 before the lookup.
QLNET_API NL_STATUS nlOpenSessionByNameASCII(uint32_t* handle, const char* serverName, uint32_t serverType,
                                             uint32_t serviceAgentID, uint32_t task) {
  return openSession(handle, serverName, serverType, serviceAgentID, task, nullptr, true);
}

// Opens on behalf of another process, whose id then decides which sessions can be shared. A null
// processId means the calling process.
QLNET_API NL_STATUS nlOpenSessionByNameWithProcessID(uint32_t* handle, const char* serverName, uint32_t serverType,
                                                     uint32_t serviceAgentID, uint32_t task,
                                                     const uint32_t* processId) {
  return openSession(handle, serverName, serverType, serviceAgentID, task, processId, false);
}

// Returns 0 for any handle in range, even if the session stays open for other users or was not
// open at all.
QLNET_API NL_STATUS nlCloseSession(uint32_t handle) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (handle >= kMaxSessions) {
    QLN_TRACE(1, "nlCloseSession : sessionHandle %d > MaxNslClients %d", static_cast<int>(handle),
              static_cast<int>(kMaxSessions));
    return NL_INVALID_SESSION;
  }
  GlobalLock hold;
  if (!g_sessions) return NL_NOT_INITIALIZED;
  nlPrivCloseSession(&g_sessions[handle]);
  return 0;
}

QLNET_API NL_STATUS nlDuplicateSession(uint32_t, uint32_t*) { return NL_NOT_SUPPORTED; }

QLNET_API NL_STATUS nlGetSessionInfo(uint32_t handle, uint32_t level, NL_SESSION_INFO* record) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (handle >= kMaxSessions) {
    QLN_TRACE(1, "nlGetSessionInfo : invalid sessionHandle %d", static_cast<int>(handle));
    return NL_INVALID_SESSION;
  }
  GlobalLock hold;
  if (!g_sessions) return NL_NOT_INITIALIZED;
  if (level != NL_SESSION_INFO_LEVEL) return NL_UNKNOWN_INFO_LEVEL;
  if (!record) return NL_NULL_ARGUMENT;
  std::memset(record, 0, sizeof *record);
  const CstEntry& e = g_sessions[handle];
  if (e.satNdx >= kSatEntries) {
    QLN_TRACE(1, "nlGetSessionInfo : invalid sessionHandle %d", static_cast<int>(handle));
    return NL_INVALID_SESSION;
  }
  const SatEntry& s = g_sat[e.satNdx];
  // Limits the stored length to the size of the address field before it is used for copying.
  const uint32_t length = s.addressLength <= NL_ADDRESS_BYTES ? s.addressLength : NL_ADDRESS_BYTES;
  record->nosServerType = s.nosServerType;
  record->serverType = e.serverType;
  record->netProvider = e.netProvider;
  record->usageCount = e.usageCount;
  record->gotSession = e.gotSession;
  record->remoteTransport = s.transport;
  record->remoteLength = record->remoteLength2 = length;
  std::memcpy(record->remoteAddress, s.address, length);
  // The local side is reported with the transport and length of the server's address.
  record->localTransport = s.transport;
  record->localLength = record->localLength2 = length;
  // The identification has 10 bytes: no more are copied whatever the length.
  SessionLock session(const_cast<CstEntry*>(&e));
  std::memcpy(record->localAddress, e.clientId, length < kClientIdSize ? length : kClientIdSize);
  return 0;
}

// Lists the established sessions that match type, agent and task. With a null handles it only
// counts, sets count and returns NL_NO_HANDLE_ARRAY. No array size is passed, so handles needs
// room for every entry from start to the end of the table.
QLNET_API NL_STATUS nlGetSessionList(uint32_t* count, uint32_t start, uint32_t* handles, uint32_t serverType,
                                     uint32_t serviceAgentID, uint32_t task) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (!count) return NL_NULL_ARGUMENT;
  *count = 0;
  GlobalLock hold;
  if (!g_sessions) return NL_NOT_INITIALIZED;
  // 0xFFFFFFFF, the value a failed open can leave in a handle, means from the beginning.
  if (start == 0xFFFFFFFFu) start = 0;
  uint32_t n = 0;
  for (uint32_t i = start; i < kMaxSessions; ++i) {
    const CstEntry& e = g_sessions[i];
    if (e.inUse != 1 || e.serviceAgentID != serviceAgentID || e.task != task || e.serverType != serverType ||
        e.satNdx >= kSatEntries || e.usageCount == 0 || e.gotSession != 1)
      continue;
    if (handles) handles[n] = i;
    ++n;
  }
  *count = n;
  return handles ? 0 : NL_NO_HANDLE_ARRAY;
}

QLNET_API NL_STATUS nlGetEngineVersion(uint32_t handle, NL_ENGINE_VERSION* version) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (handle >= kMaxSessions) return NL_INVALID_SESSION;
  if (!version) return NL_NULL_ARGUMENT;
  GlobalLock hold;
  if (!g_sessions) return NL_NOT_INITIALIZED;
  const CstEntry& e = g_sessions[handle];
  if (e.satNdx >= kSatEntries) return NL_INVALID_SESSION;
  const SatEntry& s = g_sat[e.satNdx];
  // The version is packed with the major number in the upper 16 bits: 0x00090046 gives major 9 and
  // minor 70.
  version->major = static_cast<uint16_t>(s.engineVersion >> 16);
  version->minor = static_cast<uint16_t>(s.engineVersion);
  version->productLetter = s.productLetter;
  return 0;
}
