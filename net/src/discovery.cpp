// The discovery pool. Slot 0 asks the server's function pipe, slot 1 DNS,
// slot 2 the NetWare bindery, slots from 3 connect over one NetBIOS
// adapter each. A caller hands a command to the idle threads and waits at
// most a second at a time for any of them to finish, up to the connect
// time-out; a thread it leaves behind finishes on its own and drops what
// it found. Search and completion records are counted and freed by their
// last user; thread records are shared by the pool and their thread.
#include "discovery.h"

#include <qxcore/qxsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "netbios.h"

namespace qln {

namespace {

// A command is read together with the go flag under the pool mutex. kCmdNone marks a record with
// no work, and threadMain would run nothing for it.
constexpr uint32_t kCmdNone = 0;
constexpr uint32_t kCmdFind = 1;
constexpr uint32_t kCmdConnect = 2;
constexpr uint32_t kCmdExit = 3;
// One wait lasts at most this long, so a caller regularly gets back to its time-out check and
// offers the work again to threads that were busy before.
constexpr uint32_t kWaitStepMs = 1000;
// The bound of an unforced stop applies per thread, one after the other: three threads that do not
// end can hold StopThreads for 7.5 seconds.
constexpr uint32_t kStopWaitMs = 2500;

// One find, shared by its caller and the threads it was handed to. The caller counts as a user
// too, so the record cannot go away while either side still reads it. Once it is shared, its
// fields change under the pool mutex.
struct DiscoverySearch {
  int32_t tcpPending = 0;
  int32_t spxPending = 0;
  int32_t tcpDone = 0;
  int32_t spxDone = 0;
  int32_t users = 0;
  uint16_t abandoned = 0;
};

// One connect call. Unlike a search it does not count its caller: the caller sets abandoned when
// it leaves, and whoever then sees finished equal to dispatched frees the record.
struct DiscoveryCompletion {
  int32_t finished = 0;
  int32_t dispatched = 0;
  uint16_t connected = 0;
  uint16_t abandoned = 0;
};

// The idle flag decides who may touch the work fields. While it is true a dispatcher may claim the
// record and a caller may read the results under the mutex; while it is false they belong to the
// dispatcher until the go signal, then to the thread.
struct DiscoveryThread {
  std::thread thread;
  uint32_t slot = 0;
  bool go = false;  // an automatic-reset event: consumed by the thread
  std::condition_variable goSignal;
  uint32_t command = kCmdNone;
  // Starts true, so work can be handed over before the thread has reached its loop; the go flag
  // keeps it until then.
  bool idle = true;
  bool exitAfter = false;
  NL_STATUS status = NL_NO_SERVER_ADDRESS;
  NL_NET_ADDRESS tcp{}, spx{}, netbios{};
  bool hasTcp = false, hasSpx = false, hasNetbios = false;
  uint32_t runState = 0;  // 0 not yet, 1 running, 2 ended
  char serverName[kSatNameSize] = {};
  uint32_t serverType = 2;
  uint32_t token = 0;
  uint32_t nosServerType = 0;
  void* sessionCopy = nullptr;
  uint32_t transport = NL_UNKNOWN_TRANSPORT;
  uint32_t position = 0;
  DiscoveryCompletion* completion = nullptr;
  DiscoverySearch* search = nullptr;
  // Copied from the pool when the record is made, so a running thread keeps the same calls for its
  // whole life.
  DiscoveryOps ops{};
  // Runs when the last reference goes, which may be on the discovery thread itself if the pool let
  // go of the record earlier.
  ~DiscoveryThread() {
    if (sessionCopy && ops.freeCopy) ops.freeCopy(sessionCopy);
  }
};

using ThreadRef = std::shared_ptr<DiscoveryThread>;

// The pool. Its mutex and condition outlive every thread: they are made
// once and never destroyed, since a thread the forced stop left running
// may still take them at the process's end.
struct Pool {
  std::mutex mutex;
  std::condition_variable idle;  // some thread became idle or ended
  ThreadRef slots[kDiscoverySlots];
  uint32_t started = 0;
  uint32_t running = 0;
  // How many filled slots can look for an address of this kind. With TCP available and SPX not,
  // the pipe and DNS slots make this 2 and spxCapable 0. FindViaThreads compares it with the
  // search's done counts.
  uint32_t tcpCapable = 0;
  uint32_t spxCapable = 0;
  // Searches and completions together: raised when one is created, lowered when it is freed.
  uint32_t recordsAlive = 0;
  DiscoveryOps ops = DefaultDiscoveryOps();
};

Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

// The frequency is divided first, giving ticks per millisecond: at 10,000,000 ticks a second the
// divisor is 10,000, and a count of 25,000,000 reads as 2500.
uint64_t nowMs() { return static_cast<uint64_t>(QXPerfGetCount() / (QXPerfGetFreq() / 1000)); }

bool usable(const NL_NET_ADDRESS* a, uint32_t transport) { return a && a->addressFamily == transport; }

// The NetWare bindery needs SPX, which does not exist here.
NL_STATUS noBindery(const char*, uint32_t, NL_NET_ADDRESS*) { return NL_NO_TRANSPORT; }

// A thread's copy of the caller's session entry and first connection.
struct SessionCopy {
  CstEntry entry;
  SessData conn;
};

// The connect works on this copy, so several threads can try at once without writing to the
// caller's entry. Returns null when memory is short; the connect calls below turn that into
// NL_NO_TRANSPORT.
void* copySession(const void* session) {
  const auto* from = static_cast<const CstEntry*>(session);
  auto* c = new (std::nothrow) SessionCopy();
  if (!c) return nullptr;
  c->entry = *from;
  if (from->conns) c->conn = from->conns[0];
  // The assignment above copied pointers to the caller's connection and owner. Both are turned to
  // the copy, or the connect would write into the caller's data.
  c->entry.conns = &c->conn;
  c->conn.owner = &c->entry;
  // The copy starts unconnected, whatever the caller's first connection held.
  c->conn.socket = nullptr;
  c->conn.state = 0;
  return c;
}

// Accepts null. The NetBIOS state is let go before the delete because both calls still work on the
// entry and connection inside the copy.
void freeCopy(void* copy) {
  auto* c = static_cast<SessionCopy*>(copy);
  if (!c) return;
  CloseNetbiosConnection(&c->entry, &c->conn);
  DisconnectNetbios(&c->entry, 0, 0);
  delete c;
}

// The winner's connection becomes the caller's first connection.
void takeCopy(void* session, void* copy) {
  auto* e = static_cast<CstEntry*>(session);
  auto* c = static_cast<SessionCopy*>(copy);
  if (!c || !e->conns) return;
  // Just these three entry fields are brought over; the rest of the caller's entry stays as it is.
  std::memcpy(e->clientId, c->entry.clientId, sizeof e->clientId);
  e->clientPort = c->entry.clientPort;
  e->netProvider = c->entry.netProvider;
  // The whole connection is overwritten next, so the caller's own mutex handle is kept aside and
  // put back afterwards.
  const QXHandle sendMutex = e->conns[0].sendMutex;
  e->conns[0] = c->conn;
  // The copied owner still points into the copy, which is freed later, so it must be set back to
  // the caller's entry.
  e->conns[0].owner = e;
  e->conns[0].sendMutex = sendMutex;
  MoveNetbiosState(&c->entry, &c->conn, e, &e->conns[0]);
  // The socket is the caller's from here on. Clearing it leaves the copy with no reference to a
  // connection it no longer has.
  c->conn.socket = nullptr;
  c->conn.state = 0;
}

NL_STATUS openSockets(void* copy, NL_NET_ADDRESS* record) {
  auto* c = static_cast<SessionCopy*>(copy);
  if (!c) return NL_NO_TRANSPORT;
  return OpenSocketsEndpoint(&c->entry, &c->conn, record, true);
}

void closeSockets(void* copy) {
  if (auto* c = static_cast<SessionCopy*>(copy)) CloseOneSocket(&c->conn);
}

NL_STATUS connectNetbios(void* copy, NL_NET_ADDRESS* record, uint32_t position) {
  auto* c = static_cast<SessionCopy*>(copy);
  if (!c) return NL_NO_TRANSPORT;
  return ConnectNetbiosForCopy(&c->entry, &c->conn, record, position);
}

void closeNetbios(void* copy) {
  if (auto* c = static_cast<SessionCopy*>(copy)) CloseNetbiosConnection(&c->entry, &c->conn);
}

// The pool mutex must be held, as the name says. The pointer is passed by reference so that the
// holder's variable becomes null with the delete.
void freeSearchLocked(DiscoverySearch*& s) {
  delete s;
  s = nullptr;
  --pool().recordsAlive;
}

void freeCompletionLocked(DiscoveryCompletion*& c) {
  delete c;
  c = nullptr;
  --pool().recordsAlive;
}

// Asks by the slot's own method without holding the mutex, then publishes the result and the
// counters in one locked step. A slot with nothing to ask reports NL_NO_SERVER_ADDRESS.
void doFind(DiscoveryThread& t) {
  Pool& p = pool();
  NL_STATUS status = NL_NO_SERVER_ADDRESS;
  NL_NET_ADDRESS* tcp = t.hasTcp ? &t.tcp : nullptr;
  NL_NET_ADDRESS* spx = t.hasSpx ? &t.spx : nullptr;
  const bool sockets = g_tcpAvailable || g_spxAvailable;
  if (t.slot == kPipeSlot) {
    if ((tcp || spx) && t.nosServerType != NL_NETWARE_SERVER && sockets) {
      status = t.ops.pipe(t.serverName, t.serverType, &t.token, tcp, spx);
      // An answer on the pipe settles the server's kind, which FindViaThreads passes back to its
      // caller.
      if (status == 0) t.nosServerType = NL_LANMAN_SERVER;
    }
  } else if (t.slot == kDnsSlot) {
    if (tcp && g_tcpAvailable) status = t.ops.dns(t.serverName, t.serverType, tcp);
  } else if (t.slot == kBinderySlot) {
    if (spx && g_spxAvailable) status = t.ops.bindery(t.serverName, t.serverType, spx);
  }
  std::lock_guard<std::mutex> hold(p.mutex);
  t.status = status;
  DiscoverySearch* s = t.search;
  if (s) {
    // These conditions must match those in dispatchFind, or pending would not return to zero. Done
    // also rises after a failed or skipped query: it means the slot has answered, not that it
    // found something.
    if ((t.slot == kPipeSlot || t.slot == kDnsSlot) && g_tcpAvailable) {
      --s->tcpPending;
      ++s->tcpDone;
    }
    if ((t.slot == kPipeSlot || t.slot == kBinderySlot) && g_spxAvailable) {
      --s->spxPending;
      ++s->spxDone;
    }
    // The caller's own count keeps users above zero until it leaves, and it sets abandoned before
    // giving that count up. The last thread to finish then frees the search.
    if (--s->users == 0 && s->abandoned) freeSearchLocked(s);
    t.search = nullptr;
  }
  t.command = kCmdNone;
  // Setting idle hands the record back, so status and addresses must be in place before it, under
  // the same lock.
  t.idle = true;
}

// A slot connects only to an address found by its own method, so a DNS address is left to the DNS
// slot even though the pipe slot gets the same record. The attempt itself runs without the mutex.
void doConnect(DiscoveryThread& t) {
  Pool& p = pool();
  NL_STATUS status = NL_NO_TRANSPORT;
  uint32_t transport = t.transport;
  const bool tcpRecord = t.hasTcp && t.tcp.addressFamily == NL_TCPIP;
  const bool spxRecord = t.hasSpx && t.spx.addressFamily == NL_ISPX;
  if (t.slot == kPipeSlot) {
    if (tcpRecord && t.tcp.addrResolutionType == NL_NAMEPIPE_ADDR_RES && g_tcpAvailable) {
      status = t.ops.openSockets(t.sessionCopy, &t.tcp);
      if (status == 0) transport = NL_TCPIP;
    }
    // The pipe can yield both addresses; SPX is tried only if TCP gave no connection.
    if (status != 0 && spxRecord && t.spx.addrResolutionType == NL_NAMEPIPE_ADDR_RES && g_spxAvailable) {
      status = t.ops.openSockets(t.sessionCopy, &t.spx);
      if (status == 0) transport = NL_ISPX;
    }
  } else if (t.slot == kDnsSlot) {
    if (tcpRecord && t.tcp.addrResolutionType == NL_DNS_ADDR_RES && g_tcpAvailable) {
      status = t.ops.openSockets(t.sessionCopy, &t.tcp);
      if (status == 0) transport = NL_TCPIP;
    }
  } else if (t.slot == kBinderySlot) {
    if (spxRecord && t.spx.addrResolutionType == NL_BINDERY_ADDR_RES && g_spxAvailable) {
      status = t.ops.openSockets(t.sessionCopy, &t.spx);
      if (status == 0) transport = NL_ISPX;
    }
  } else if (!tcpRecord && !spxRecord && t.hasNetbios && t.netbios.addressFamily == NL_NETBIOS &&
             t.netbios.addrResolutionType == NL_NETBIOS_ADDR_RES && g_netbiosAvailable) {
    // Reached only when the call carries neither a TCP nor an SPX record. With either present the
    // NetBIOS slots finish at once with NL_NO_TRANSPORT, and ConnectViaThreads gives them a round
    // of their own later.
    status = t.ops.connectNetbios(t.sessionCopy, &t.netbios, t.position);
    if (status == 0) transport = NL_NETBIOS;
  }
  bool close = false;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    DiscoveryCompletion* c = t.completion;
    if (status == 0 && c) {
      // Only the first connection of a call is kept, and only while its
      // caller still waits for it.
      close = c->connected || c->abandoned;
      // This also makes dispatchConnect refuse further threads for the same call.
      c->connected = 1;
    }
    if (c) {
      // Failures count as well, since the record is freed when finished reaches dispatched.
      ++c->finished;
      if (c->abandoned && c->finished == c->dispatched) freeCompletionLocked(c);
      t.completion = nullptr;
    }
    if (!close) {
      t.status = status;
      t.transport = transport;
      t.command = kCmdNone;
      t.idle = true;
      return;
    }
  }
  // The surplus connection is closed without the mutex. The record is still not idle, so no
  // dispatcher can free the session copy meanwhile.
  if (transport == NL_NETBIOS)
    t.ops.closeNetbios(t.sessionCopy);
  else
    t.ops.closeSockets(t.sessionCopy);
  std::lock_guard<std::mutex> hold(p.mutex);
  // The connect itself succeeded, but its connection is closed; a status of 0 would let the caller
  // take it.
  t.status = NL_CONNECT_FAILED;
  t.command = kCmdNone;
  t.idle = true;
}

// The reference is taken by value, so the record outlives its slot in the pool for as long as the
// thread runs.
void threadMain(ThreadRef self) {
  Pool& p = pool();
  DiscoveryThread& t = *self;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    ++p.running;
    t.runState = 1;
  }
  for (;;) {
    uint32_t command;
    {
      std::unique_lock<std::mutex> hold(p.mutex);
      // The flags are tested under the mutex before sleeping, so a signal sent before the thread
      // got here is not lost.
      t.goSignal.wait(hold, [&] { return t.go || t.exitAfter; });
      if (!t.go) break;  // told to end while idle
      t.go = false;
      command = t.command;
    }
    if (command == kCmdExit) break;
    if (command == kCmdFind) doFind(t);
    if (command == kCmdConnect) doConnect(t);
    // Several calls may wait on this one condition for different threads, so all are woken and
    // each tests its own list.
    p.idle.notify_all();
    std::lock_guard<std::mutex> hold(p.mutex);
    // A thread that was busy when StopThreads ran leaves here, after its command.
    if (t.exitAfter) break;
  }
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    // From here on both dispatch functions refuse the record, StopThreads stops waiting for it,
    // and releaseSlot may join the thread.
    t.runState = 2;
    t.idle = true;
    --p.running;
  }
  p.idle.notify_all();
}

// Hands a find to an idle thread; false when it has ended or is busy.
bool dispatchFind(DiscoveryThread& t, const char* name, uint32_t serverType, uint32_t token, uint32_t nos,
                  const NL_NET_ADDRESS* tcp, const NL_NET_ADDRESS* spx, DiscoverySearch* search) {
  Pool& p = pool();
  std::lock_guard<std::mutex> hold(p.mutex);
  // A thread that has not yet started to run is accepted; only an ended, busy or stopping one is
  // refused.
  if (t.runState == 2 || !t.idle || t.exitAfter) return false;
  t.idle = false;
  t.status = NL_NO_SERVER_ADDRESS;
  CopySatName(t.serverName, name);
  t.serverType = serverType;
  t.token = token;
  t.nosServerType = nos;
  t.hasTcp = tcp != nullptr;
  t.hasSpx = spx != nullptr;
  t.hasNetbios = false;
  if (tcp) t.tcp = *tcp;
  if (spx) t.spx = *spx;
  t.command = kCmdFind;
  // Counted before the go signal, under the same lock, so the thread cannot finish and drop a user
  // that was never added.
  ++search->users;
  t.search = search;
  if (t.slot == kPipeSlot) {
    if (g_tcpAvailable) ++search->tcpPending;
    if (g_spxAvailable) ++search->spxPending;
  } else if (t.slot == kDnsSlot && g_tcpAvailable) {
    ++search->tcpPending;
  } else if (t.slot == kBinderySlot && g_spxAvailable) {
    ++search->spxPending;
  }
  t.go = true;
  t.goSignal.notify_one();
  return true;
}

// Hands a connect to an idle thread in two locked steps: the first claims it, the second gives the
// go. The session is copied between them without the mutex. False means the caller may offer the
// work again later.
bool dispatchConnect(DiscoveryThread& t, void* session, const NL_NET_ADDRESS* tcp, const NL_NET_ADDRESS* netbios,
                     const NL_NET_ADDRESS* spx, uint32_t transport, DiscoveryCompletion* completion) {
  Pool& p = pool();
  void* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    if (t.runState == 2 || !t.idle || t.exitAfter || completion->connected) return false;
    t.idle = false;
    // Counted with the claim, so finished cannot catch up with dispatched while this thread still
    // has its attempt ahead.
    ++completion->dispatched;
    old = t.sessionCopy;
    t.sessionCopy = nullptr;
  }
  // The thread is the caller's until the go signal.
  if (old) t.ops.freeCopy(old);
  // A new copy for each attempt: the old one may hold a failed connect's leftovers or belong to
  // another session.
  t.sessionCopy = t.ops.copySession(session);
  t.status = NL_NO_TRANSPORT;
  t.hasTcp = tcp != nullptr;
  t.hasSpx = spx != nullptr;
  t.hasNetbios = netbios != nullptr;
  if (tcp) t.tcp = *tcp;
  if (spx) t.spx = *spx;
  if (netbios) t.netbios = *netbios;
  t.transport = transport;
  // Taking the mutex again makes the fields written without it visible to the thread before it
  // sees go.
  std::lock_guard<std::mutex> hold(p.mutex);
  t.completion = completion;
  t.command = kCmdConnect;
  t.go = true;
  t.goSignal.notify_one();
  return true;
}

// The threads of `list` that are idle now (under the mutex).
std::vector<ThreadRef> idleOf(const std::vector<ThreadRef>& list) {
  std::vector<ThreadRef> out;
  for (const ThreadRef& t : list)
    if (t->idle) out.push_back(t);
  return out;
}

void removeFrom(std::vector<ThreadRef>& list, const ThreadRef& t) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == t) {
      list.erase(list.begin() + static_cast<long>(i));
      return;
    }
}

// Waits for a thread of `waiting` to be idle: a step at most, and never
// past the call's end.
std::vector<ThreadRef> waitForIdle(std::unique_lock<std::mutex>& hold, const std::vector<ThreadRef>& waiting,
                                   uint64_t end) {
  // The lock must be held on entry and is held again on return, so the list stays true until the
  // caller releases it. With 300 ms left the wait is 300 ms, with 3000 left it is one step of
  // 1000; past the end it does not wait but still reports idle threads.
  const uint64_t now = nowMs();
  const uint64_t left = end > now ? end - now : 0;
  pool().idle.wait_for(hold, std::chrono::milliseconds(left < kWaitStepMs ? left : kWaitStepMs),
                       [&] { return !idleOf(waiting).empty(); });
  return idleOf(waiting);
}

// A find, or a connect with a usable TCP or SPX address, needs just the first three slots. A
// NetBIOS-only connect on two adapters needs 3 + 2 = 5.
uint32_t neededThreads(const NL_NET_ADDRESS* tcp, const NL_NET_ADDRESS* spx, bool connect) {
  if (!connect || usable(tcp, NL_TCPIP) || usable(spx, NL_ISPX)) return kFirstNetbiosSlot;
  return kFirstNetbiosSlot + DiscoveryNetbiosAdapters();
}

// Tears one record down: an ended thread is joined, any other left to end
// by itself (it holds the record too).
void releaseSlot(ThreadRef& t) {
  if (t->thread.joinable()) {
    bool ended;
    {
      std::lock_guard<std::mutex> hold(pool().mutex);
      // The state is read under the mutex, but the join waits until it is released. A thread still
      // running is detached, because destroying a joinable std::thread ends the process.
      ended = t->runState == 2;
    }
    if (ended)
      t->thread.join();
    else
      t->thread.detach();
  }
  t.reset();
}

}  // namespace

DiscoveryOps DefaultDiscoveryOps() {
  DiscoveryOps ops{};
  ops.pipe = &GetAddrViaNamePipe;
  ops.dns = &GetAddrViaDNS;
  ops.bindery = &noBindery;
  ops.copySession = &copySession;
  ops.freeCopy = &freeCopy;
  ops.takeCopy = &takeCopy;
  ops.openSockets = &openSockets;
  ops.closeSockets = &closeSockets;
  ops.connectNetbios = &connectNetbios;
  ops.closeNetbios = &closeNetbios;
  return ops;
}

bool DiscoveryAvailable() { return DiscoveryThreadsUsable(); }

// Threads already started keep the table they were given; only records made later get the new one.
// The exception is takeCopy, which ConnectViaThreads reads from the pool.
void SetDiscoveryOps(const DiscoveryOps& ops) {
  std::lock_guard<std::mutex> hold(pool().mutex);
  pool().ops = ops;
}

uint32_t DiscoveryNetbiosAdapters() { return g_netbiosAvailable && g_netbios ? g_netbios->adapterCount : 0; }

// True before any start as well, since StartThreads can still create the threads. False when
// threads were started and none is running.
bool DiscoveryThreadsUsable() {
  std::lock_guard<std::mutex> hold(pool().mutex);
  return pool().started == 0 || pool().running > 0;
}

uint32_t DiscoveryStartedCount() {
  std::lock_guard<std::mutex> hold(pool().mutex);
  return pool().started;
}

// The threads count themselves in and out, so after a start or a stop this can lag behind the
// started count.
uint32_t DiscoveryRunningCount() {
  std::lock_guard<std::mutex> hold(pool().mutex);
  return pool().running;
}

uint32_t DiscoveryRecordsAlive() {
  std::lock_guard<std::mutex> hold(pool().mutex);
  return pool().recordsAlive;
}

// Fills the empty slots up to the number needed, so a later NetBIOS connect adds to the threads a
// find has started. Returns 0 if a record or thread cannot be made, and then stops the whole pool.
int StartThreads(const NL_NET_ADDRESS* tcp, const NL_NET_ADDRESS* spx, bool connect) {
  Pool& p = pool();
  const uint32_t needed = neededThreads(tcp, spx, connect);
  std::unique_lock<std::mutex> hold(p.mutex);
  if (p.started >= needed) return 1;
  for (uint32_t slot = 0; slot < needed && slot < kDiscoverySlots; ++slot) {
    if (p.slots[slot]) continue;
    ThreadRef t;
    try {
      t = std::make_shared<DiscoveryThread>();
    } catch (const std::bad_alloc&) {
      // StopThreads takes the same mutex, which is not recursive, so it must be released first.
      hold.unlock();
      StopThreads(false);
      return 0;
    }
    t->slot = slot;
    t->ops = p.ops;
    // The adapter's place among the NetBIOS slots: slot 4 gets position 1.
    t->position = slot >= kFirstNetbiosSlot ? slot - kFirstNetbiosSlot : 0;
    if (slot == kPipeSlot) {
      if (g_tcpAvailable) ++p.tcpCapable;
      if (g_spxAvailable) ++p.spxCapable;
    } else if (slot == kDnsSlot && g_tcpAvailable) {
      ++p.tcpCapable;
    } else if (slot == kBinderySlot && g_spxAvailable) {
      ++p.spxCapable;
    }
    try {
      // The new thread waits at the pool mutex until this function lets go of it, by which time
      // its slot is filled.
      t->thread = std::thread(threadMain, t);
    } catch (const std::system_error& e) {
      QLN_TRACE(1, "StartThreads beginThread returned -1 errno = %d  GetLastError = %d", e.code().value(), 0);
      hold.unlock();
      StopThreads(false);
      return 0;
    }
    p.slots[slot] = t;
    ++p.started;
  }
  return 1;
}

// Hands the name to the three finding slots and collects answers until both addresses are found,
// the pipe has answered, no thread is left or the time is up. One address is enough for success;
// otherwise the status of the last thread to finish is returned.
NL_STATUS FindViaThreads(const char* name, uint32_t serverType, uint32_t* token, uint32_t* nosServerType,
                         NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* spx, bool* tcpFound, bool* spxFound) {
  Pool& p = pool();
  *tcpFound = false;
  *spxFound = false;
  auto* search = new (std::nothrow) DiscoverySearch();
  if (!search) return NL_NO_SERVER_ADDRESS;
  search->users = 1;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    ++p.recordsAlive;
  }
  if (!StartThreads(tcp, spx, false)) {
    std::lock_guard<std::mutex> hold(p.mutex);
    freeSearchLocked(search);
    return NL_NO_SERVER_ADDRESS;
  }
  std::vector<ThreadRef> waiting, retry;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    for (uint32_t slot = 0; slot < kFirstNetbiosSlot; ++slot)
      if (p.slots[slot]) retry.push_back(p.slots[slot]);
  }
  // Threads that refuse stay in the given list for a later try. The current token and server type
  // are passed, so a thread dispatched late gets what an earlier answer brought.
  const auto dispatchAll = [&](std::vector<ThreadRef>& from) {
    std::vector<ThreadRef> left;
    for (const ThreadRef& t : from) {
      if (dispatchFind(*t, name, serverType, *token, *nosServerType, tcp, spx, search))
        waiting.push_back(t);
      else
        left.push_back(t);
    }
    from = left;
  };
  dispatchAll(retry);
  NL_STATUS last = NL_NO_SERVER_ADDRESS;
  const uint64_t start = nowMs();
  // An address from the pipe ends the search even if the other kind is still missing.
  bool authoritative = false;
  for (;;) {
    if ((waiting.empty() && retry.empty()) || (*tcpFound && *spxFound) || authoritative) break;
    if (!waiting.empty()) {
      std::unique_lock<std::mutex> hold(p.mutex);
      for (const ThreadRef& t : waitForIdle(hold, waiting, start + g_settings.connectTimeoutMs)) {
        last = t->status;
        if (t->status == 0) {
          if (t->token != *token) *token = t->token;
          if (t->nosServerType != *nosServerType) *nosServerType = t->nosServerType;
          // The first address of a kind is kept; later answers do not replace it.
          if (tcp && t->hasTcp && t->tcp.addressFamily == NL_TCPIP && !*tcpFound) {
            *tcp = t->tcp;
            *tcpFound = true;
            if (t->slot == kPipeSlot) authoritative = true;
          }
          if (spx && t->hasSpx && t->spx.addressFamily == NL_ISPX && !*spxFound) {
            *spx = t->spx;
            *spxFound = true;
            if (t->slot == kPipeSlot) authoritative = true;
          }
        }
        removeFrom(waiting, t);
      }
      // Stops once every slot able to find the missing kind has answered. With SPX unavailable
      // both numbers are 0, so a TCP address from DNS ends the wait at once.
      if (*tcpFound && !*spxFound && search->spxDone >= static_cast<int32_t>(p.spxCapable)) break;
      if (*spxFound && !*tcpFound && search->tcpDone >= static_cast<int32_t>(p.tcpCapable)) break;
    }
    if (authoritative) break;
    if (nowMs() - start >= g_settings.connectTimeoutMs) break;
    if (waiting.empty() && !retry.empty()) {
      // Only busy threads are left: wait for one to be idle again.
      std::unique_lock<std::mutex> hold(p.mutex);
      waitForIdle(hold, retry, start + g_settings.connectTimeoutMs);
    }
    dispatchAll(retry);
  }
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    // Set before the caller's count is dropped, in the same locked step, so whichever user is last
    // knows it must free the search.
    search->abandoned = 1;
    if (--search->users == 0) freeSearchLocked(search);
  }
  if (*tcpFound || *spxFound) {
    QLN_TRACE(3, "FindViaThreads-out");
    return 0;
  }
  QLN_TRACE(3, "FindViaThreads-out failed stat x%04x", last);
  return last;
}

NL_STATUS ConnectViaThreads(void* session, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx,
                            uint32_t* transport) {
  Pool& p = pool();
  auto* completion = new (std::nothrow) DiscoveryCompletion();
  if (!completion) {
    QLN_TRACE(1, "ConnectViaThreads-out completionInfo calloc failed stat x%04x", NL_NO_TRANSPORT);
    return NL_NO_TRANSPORT;
  }
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    ++p.recordsAlive;
  }
  if (!StartThreads(tcp, spx, true)) {
    QLN_TRACE(1, "ConnectViaThreads-out startThreads failed stat x%04x", NL_NO_TRANSPORT);
    std::lock_guard<std::mutex> hold(p.mutex);
    freeCompletionLocked(completion);
    return NL_NO_TRANSPORT;
  }
  std::vector<ThreadRef> waiting, retry;
  const auto allThreads = [&] {
    std::vector<ThreadRef> all;
    std::lock_guard<std::mutex> hold(p.mutex);
    for (const ThreadRef& t : p.slots)
      if (t) all.push_back(t);
    return all;
  };
  // What a round hands out. Both become null for the NetBIOS round, while tcp and spx keep the
  // caller's records for the test that starts it.
  const NL_NET_ADDRESS* roundTcp = tcp;
  const NL_NET_ADDRESS* roundSpx = spx;
  const auto dispatchAll = [&](std::vector<ThreadRef>& from) {
    std::vector<ThreadRef> left;
    for (const ThreadRef& t : from) {
      if (dispatchConnect(*t, session, roundTcp, netbios, roundSpx, *transport, completion))
        waiting.push_back(t);
      else
        left.push_back(t);
    }
    from = left;
  };
  retry = allThreads();
  dispatchAll(retry);
  NL_STATUS overall = NL_NO_TRANSPORT;
  bool netbiosRound = false;
  const uint64_t start = nowMs();
  // The winner's connection goes to the caller.
  const auto take = [&](const ThreadRef& t) {
    // Must run under the pool mutex: it keeps the idle winner from being dispatched again while
    // its session copy is read.
    overall = 0;
    p.ops.takeCopy(session, t->sessionCopy);
    *transport = t->transport;
    if (netbios && t->hasNetbios && t->netbios.addressFamily == NL_NETBIOS) *netbios = t->netbios;
  };
  while (!waiting.empty() || !retry.empty()) {
    if (overall == 0) break;
    if (!waiting.empty()) {
      std::unique_lock<std::mutex> hold(p.mutex);
      for (const ThreadRef& t : waitForIdle(hold, waiting, start + g_settings.connectTimeoutMs)) {
        if (overall == 0) break;
        overall = t->status;
        if (t->status == 0)
          take(t);
        else
          removeFrom(waiting, t);
      }
    }
    if (overall == 0) break;
    // The start time is not reset, so the NetBIOS round has only what the first round left of the
    // time-out.
    if (nowMs() - start >= g_settings.connectTimeoutMs) break;
    if (waiting.empty() && !retry.empty()) {
      std::unique_lock<std::mutex> hold(p.mutex);
      waitForIdle(hold, retry, start + g_settings.connectTimeoutMs);
    }
    dispatchAll(retry);
    if (waiting.empty() && !netbiosRound && (usable(tcp, NL_TCPIP) || usable(spx, NL_ISPX)) &&
        usable(netbios, NL_NETBIOS)) {
      QLN_TRACE(3, "ConnectViaThreads TCP & SPX done, try only NETBIOS now");
      // Set before the threads are started, so this round is tried once even if the start fails.
      netbiosRound = true;
      if (StartThreads(nullptr, nullptr, true)) {
        roundTcp = nullptr;
        roundSpx = nullptr;
        // The list is built anew because the start may have added adapter slots, and the first
        // round's threads have already been removed from it.
        retry = allThreads();
        dispatchAll(retry);
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    // A thread that connected while the time ran out still counts.
    if (overall != 0)
      for (const ThreadRef& t : waiting)
        if (t->idle && t->status == 0) {
          take(t);
          break;
        }
    // Set in the same locked step as the last look for a winner. A thread that connects later
    // finds it set and closes its connection, so none is left open unnoticed.
    completion->abandoned = 1;
    // If threads are still out, the last of them frees the record in doConnect. When none was
    // dispatched, 0 equals 0 and it is freed here.
    if (completion->finished == completion->dispatched) freeCompletionLocked(completion);
  }
  QLN_TRACE(3, "ConnectViaThreads-out stat x%04x", overall);
  return overall;
}

// Empties the slots in one locked step, so a later start builds new records while these wind down.
// An unforced stop gives the threads time to end; a forced one joins those already ended and
// detaches the others.
void StopThreads(bool forced) {
  Pool& p = pool();
  std::vector<ThreadRef> threads;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    for (ThreadRef& t : p.slots) {
      if (!t) continue;
      // An idle thread ends at once, a busy one after its command.
      t->exitAfter = true;
      if (t->idle) {
        // Just an idle record may be given a command; on a busy one this would overwrite work not
        // yet picked up.
        t->command = kCmdExit;
        t->go = true;
      }
      t->goSignal.notify_one();
      threads.push_back(t);
      t.reset();
    }
    // The running count is left alone, because each thread subtracts itself when it ends.
    p.started = 0;
    p.tcpCapable = 0;
    p.spxCapable = 0;
  }
  for (ThreadRef& t : threads) {
    if (!forced) {
      std::unique_lock<std::mutex> hold(p.mutex);
      p.idle.wait_for(hold, std::chrono::milliseconds(kStopWaitMs), [&] { return t->runState == 2; });
    }
    releaseSlot(t);
  }
}

}  // namespace qln
