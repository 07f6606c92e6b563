// The discovery pool: finds by the pipe, DNS and bindery threads side by
// side, connects over every known address at once, abandoned work, and
// the records freed by their last user. The threads' methods are stand-ins
// installed through the pool's seam, NetBIOS the fake NCB executor.
#include <arpa/inet.h>
#include <netdb.h>
#include <qlnet/qlnet.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qxtest_nladdress.h"
#include "../../core/src/qxtesthooks.h"
#include "discovery.h"
#include "netbios.h"
#include "netbios_fake.h"
#include "netmisc_test.h"

using namespace qlntest;

namespace {

int localResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (node && strcasecmp(node, "localhost") == 0) return getaddrinfo("127.0.0.1", service, hints, result);
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(node, service, &numeric, result);
}

NL_NET_ADDRESS tcpRecord(uint16_t port, uint32_t resolution) { return qxtest::tcpAddress(port, false, resolution); }

NL_NET_ADDRESS none() {
  NL_NET_ADDRESS a{};
  qln::ClearAddress(&a);
  return a;
}

// A gate the stand-ins wait at.
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  void close() {
    std::lock_guard<std::mutex> g(m);
    open = false;
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(m);
      open = true;
    }
    cv.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(20), [&] { return open; });
  }
};

// What the stand-ins do and saw.
struct Script {
  std::mutex m;
  std::vector<std::string> log;
  Hold pipeHold, dnsHold, socketHold;
  std::atomic<bool> pipeBusy{false}, dnsBusy{false};
  NL_STATUS pipeStatus = NL_NO_SERVER_ADDRESS;
  NL_STATUS dnsStatus = 0;
  NL_STATUS socketStatus = NL_CONNECT_FAILED;
  uint32_t socketDelayMs = 0;
  std::atomic<int> socketCalls{0}, socketCloses{0}, netbiosCloses{0};
  void note(const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    log.push_back(s);
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(m);
    return log;
  }
};
Script* s_script = nullptr;

struct FakeSession {
  int id = 0;
  bool socketOpen = false;
  qln::NbSession nb;
  qln::NbConnection nc;
};

NL_STATUS fakePipe(const char*, uint32_t, uint32_t* token, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS*) {
  s_script->pipeBusy = true;
  s_script->note("pipe");
  s_script->pipeHold.pass();
  s_script->pipeBusy = false;
  if (s_script->pipeStatus != 0) return s_script->pipeStatus;
  *token = 0x600D;
  if (tcp) *tcp = tcpRecord(4000, NL_NAMEPIPE_ADDR_RES);
  return 0;
}

NL_STATUS fakeDns(const char*, uint32_t, NL_NET_ADDRESS* tcp) {
  s_script->dnsBusy = true;
  s_script->note("dns");
  s_script->dnsHold.pass();
  s_script->dnsBusy = false;
  if (s_script->dnsStatus != 0) return s_script->dnsStatus;
  *tcp = tcpRecord(5000, NL_DNS_ADDR_RES);
  return 0;
}

void* copySession(const void* session) { return new FakeSession(*static_cast<const FakeSession*>(session)); }
void freeCopy(void* copy) { delete static_cast<FakeSession*>(copy); }
void takeCopy(void* session, void* copy) { *static_cast<FakeSession*>(session) = *static_cast<FakeSession*>(copy); }

NL_STATUS openSockets(void* copy, NL_NET_ADDRESS* record) {
  const int call = ++s_script->socketCalls;
  s_script->note("tcp" + std::to_string(record->addrResolutionType));
  s_script->socketHold.pass();
  if (s_script->socketDelayMs && call == 1) std::this_thread::sleep_for(std::chrono::milliseconds(s_script->socketDelayMs));
  const NL_STATUS status = call == 1 ? s_script->socketStatus : 0;
  if (status == 0) static_cast<FakeSession*>(copy)->socketOpen = true;
  return status;
}

void closeSockets(void* copy) {
  ++s_script->socketCloses;
  static_cast<FakeSession*>(copy)->socketOpen = false;
}

NL_STATUS connectNetbios(void* copy, NL_NET_ADDRESS* record, uint32_t position) {
  s_script->note("netbios" + std::to_string(position));
  auto* f = static_cast<FakeSession*>(copy);
  return qln::ConnectNetbiosViaThread(&f->nb, record, position, &f->nc);
}

void closeNetbios(void* copy) {
  ++s_script->netbiosCloses;
  auto* f = static_cast<FakeSession*>(copy);
  qln::PrivateDisconnectNetbios(&f->nb, &f->nc);
}

qln::DiscoveryOps fakeOps() {
  qln::DiscoveryOps ops = qln::DefaultDiscoveryOps();
  ops.pipe = &fakePipe;
  ops.dns = &fakeDns;
  ops.copySession = &copySession;
  ops.freeCopy = &freeCopy;
  ops.takeCopy = &takeCopy;
  ops.openSockets = &openSockets;
  ops.closeSockets = &closeSockets;
  ops.connectNetbios = &connectNetbios;
  ops.closeNetbios = &closeNetbios;
  return ops;
}

// The layer started, the stand-ins in place before any thread exists.
struct Started {
  Script script;
  explicit Started(bool fake = true, const char* protocols = "TCPIP") {
    s_script = &script;
    QXTestHookResolver(&localResolver);
    setString(u"Supported protocols", protocols);
    EXPECT_EQ(nlInitialize(), 0u);
    if (fake) qln::SetDiscoveryOps(fakeOps());
  }
  ~Started() {
    script.pipeHold.release();
    script.dnsHold.release();
    script.socketHold.release();
    EXPECT_EQ(nlDeinitialize(0), 0u);
    EXPECT_EQ(qln::DiscoveryStartedCount(), 0u);
    EXPECT_EQ(qln::DiscoveryRunningCount(), 0u);
    EXPECT_EQ(qln::DiscoveryRecordsAlive(), 0u);
    QXTestHookResolver(nullptr);
    s_script = nullptr;
  }
};

// Waits (bounded) until the pool's records are all freed.
bool recordsFreed() {
  for (int i = 0; i < 500 && qln::DiscoveryRecordsAlive() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return qln::DiscoveryRecordsAlive() == 0;
}

uint16_t portOf(const NL_NET_ADDRESS& a) { return static_cast<uint16_t>(a.address[0] << 8 | a.address[1]); }

}  // namespace

// A NetWare server in the table: found by the DNS thread, no pipe query.
NETM_TEST(NetDiscovery, NetWareEntryResolvedByDnsThread) {
  Started started(false);
  FakePipeServer pipe(ReplyBuilder(0, 1).get());
  ASSERT_TRUE(pipe.ok());
  NL_NET_ADDRESS nothing = none();
  ASSERT_EQ(nlAddCacheEntry("localhost", NL_ZELKARD_SERVER, NL_NETWARE_SERVER, &nothing), 0u);
  NL_NET_ADDRESS out[2] = {};
  uint32_t count = 2, nos = 0;
  ASSERT_EQ(nlGetAddrByName("localhost", "TCP", NL_ZELKARD_SERVER, &nos, &count, out), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(nos, NL_NETWARE_SERVER);
  EXPECT_EQ(out[0].addrResolutionType, NL_DNS_ADDR_RES);
  EXPECT_EQ(portOf(out[0]), qln::getPortNum(NL_ZELKARD_SERVER));
  EXPECT_EQ(out[0].address[2], 127);
  EXPECT_EQ(qln::DiscoveryStartedCount(), 3u);
  EXPECT_EQ(pipe.requests(), 0u);
}

// The pipe's answer is authoritative: the find ends while DNS still works.
NETM_TEST(NetDiscovery, PipeAnswerEndsTheFindAtOnce) {
  Started started;
  started.script.pipeStatus = 0;
  started.script.dnsHold.close();
  started.script.pipeHold.close();
  // The pipe answers once DNS is held.
  std::thread opener([&] {
    for (int i = 0; i < 2000 && !started.script.dnsBusy.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started.script.pipeHold.release();
  });
  NL_NET_ADDRESS tcp = none();
  uint32_t token = 0, nos = NL_UNKNOWN_SERVER;
  bool tcpFound = false, spxFound = false;
  const NL_STATUS status = qln::FindViaThreads("srv", 0, &token, &nos, &tcp, nullptr, &tcpFound, &spxFound);
  opener.join();
  ASSERT_EQ(status, 0u);
  EXPECT_TRUE(started.script.dnsBusy.load());
  EXPECT_TRUE(tcpFound);
  EXPECT_FALSE(spxFound);
  EXPECT_EQ(token, 0x600Du);
  EXPECT_EQ(nos, NL_LANMAN_SERVER);
  EXPECT_EQ(tcp.addrResolutionType, NL_NAMEPIPE_ADDR_RES);
  EXPECT_EQ(portOf(tcp), 4000);
  // The search stays alive for the DNS thread and goes with it.
  EXPECT_EQ(qln::DiscoveryRecordsAlive(), 1u);
  started.script.dnsHold.release();
  EXPECT_TRUE(recordsFreed());
}

// TCP/IP found by DNS, SPX not available: no need to wait for the pipe.
NETM_TEST(NetDiscovery, TcpFoundWithoutSpxEndsAtOnce) {
  Started started;
  started.script.pipeHold.close();
  started.script.dnsHold.close();
  std::thread opener([&] {
    for (int i = 0; i < 2000 && !started.script.pipeBusy.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started.script.dnsHold.release();
  });
  NL_NET_ADDRESS tcp = none(), spx = none();
  uint32_t token = 0, nos = 0;
  bool tcpFound = false, spxFound = false;
  const NL_STATUS status = qln::FindViaThreads("srv", 0, &token, &nos, &tcp, &spx, &tcpFound, &spxFound);
  opener.join();
  ASSERT_EQ(status, 0u);
  EXPECT_TRUE(started.script.pipeBusy.load());
  EXPECT_TRUE(tcpFound);
  EXPECT_FALSE(spxFound);
  EXPECT_EQ(tcp.addrResolutionType, NL_DNS_ADDR_RES);
  EXPECT_EQ(nos, 0u);
  // The busy pipe thread is skipped by the next find, which DNS answers.
  tcp = none();
  ASSERT_EQ(qln::FindViaThreads("srv", 0, &token, &nos, &tcp, &spx, &tcpFound, &spxFound), 0u);
  EXPECT_EQ(tcp.addrResolutionType, NL_DNS_ADDR_RES);
  started.script.pipeHold.release();
  EXPECT_TRUE(recordsFreed());
}

// Nothing found within the connect time-out: the last status reported;
// the thread still busy finishes later and frees the search.
NETM_TEST(NetDiscovery, FindFailsWithinTheTimeout) {
  Started started;
  started.script.dnsHold.close();
  qln::g_settings.connectTimeoutMs = 1500;
  NL_NET_ADDRESS tcp = none();
  uint32_t token = 0, nos = 0;
  bool tcpFound = false, spxFound = false;
  EXPECT_EQ(qln::FindViaThreads("srv", 0, &token, &nos, &tcp, nullptr, &tcpFound, &spxFound),
            NL_NO_SERVER_ADDRESS);
  EXPECT_FALSE(tcpFound);
  EXPECT_TRUE(started.script.dnsBusy.load());
  EXPECT_EQ(tcp.addressFamily, NL_UNKNOWN_TRANSPORT);
  started.script.dnsHold.release();
  EXPECT_TRUE(recordsFreed());
}

// TCP/IP is tried first, NetBIOS only after it failed.
NETM_TEST(NetDiscovery, ConnectTriesTcpThenNetbios) {
  FakeNetbiosScope netbios(false);
  Started started(true, "TCPIP,NETBIOS");
  ASSERT_EQ(qln::g_netbiosAvailable, 1u);
  FakeSession session;
  session.id = 1;
  NL_NET_ADDRESS tcp = tcpRecord(5000, NL_DNS_ADDR_RES);
  NL_NET_ADDRESS nb = netbiosRecord("SERVER1");
  NL_NET_ADDRESS spx = none();
  uint32_t transport = NL_UNKNOWN_TRANSPORT;
  ASSERT_EQ(qln::ConnectViaThreads(&session, &tcp, &nb, &spx, &transport), 0u);
  EXPECT_EQ(transport, NL_NETBIOS);
  const std::vector<std::string> log = started.script.seen();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "tcp4");
  for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].rfind("netbios", 0), 0u) << log[i];
  EXPECT_EQ(session.nc.state, 1);
  EXPECT_EQ(qln::DiscoveryStartedCount(), 3u + 2u);
  uint32_t lana = 0;
  std::memcpy(&lana, reinterpret_cast<uint8_t*>(&nb) + NL_NETBIOS_LANA_OFFSET, 4);
  EXPECT_EQ(lana, session.nb.lana);
  EXPECT_TRUE(recordsFreed());
  qln::PrivateDisconnectNetbios(&session.nb, &session.nc);
}

// Two adapters connecting at once: one connection stays, the other closes.
NETM_TEST(NetDiscovery, TwoAdaptersOneConnectionStays) {
  FakeNetbiosScope netbios(false);
  netbios.fake.callDelayMs = {{3, 20}, {5, 200}};
  Started started(true, "TCPIP,NETBIOS");
  FakeSession session;
  NL_NET_ADDRESS nb = netbiosRecord("SERVER1");
  uint32_t transport = NL_UNKNOWN_TRANSPORT;
  ASSERT_EQ(qln::ConnectViaThreads(&session, nullptr, &nb, nullptr, &transport), 0u);
  EXPECT_EQ(transport, NL_NETBIOS);
  EXPECT_EQ(session.nb.lana, 3);
  // Both adapters called; the late one hangs its session up.
  for (int i = 0; i < 500 && started.script.netbiosCloses.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(started.script.netbiosCloses.load(), 1);
  EXPECT_EQ(netbios.fake.logOf(qln::NCBCALL).size(), 2u);
  const auto hangups = netbios.fake.logOf(qln::NCBHANGUP);
  ASSERT_EQ(hangups.size(), 1u);
  EXPECT_EQ(hangups[0].lana, 5);
  EXPECT_EQ(session.nc.state, 1);
  EXPECT_TRUE(recordsFreed());
  qln::PrivateDisconnectNetbios(&session.nb, &session.nc);
}

// A thread still busy with an abandoned connect is skipped by the next
// connect and taken once it is idle again; its late connection is closed.
NETM_TEST(NetDiscovery, BusyThreadIsSkippedAndRetried) {
  Started started;
  started.script.socketStatus = 0;
  started.script.socketDelayMs = 1500;
  qln::g_settings.connectTimeoutMs = 500;
  FakeSession session;
  NL_NET_ADDRESS tcp = tcpRecord(5000, NL_DNS_ADDR_RES);
  uint32_t transport = NL_UNKNOWN_TRANSPORT;
  EXPECT_EQ(qln::ConnectViaThreads(&session, &tcp, nullptr, nullptr, &transport), NL_NO_TRANSPORT);
  EXPECT_FALSE(session.socketOpen);
  qln::g_settings.connectTimeoutMs = 10000;
  ASSERT_EQ(qln::ConnectViaThreads(&session, &tcp, nullptr, nullptr, &transport), 0u);
  EXPECT_EQ(transport, NL_TCPIP);
  EXPECT_TRUE(session.socketOpen);
  EXPECT_EQ(started.script.socketCalls.load(), 2);
  EXPECT_EQ(started.script.socketCloses.load(), 1);  // the first call's late connection
  EXPECT_TRUE(recordsFreed());
}

// Many finds and connects whose threads are left behind at random: every
// record is freed, nothing is touched after it (run under the sanitizers).
NETM_TEST(NetDiscovery, StressAbandonedWork) {
  Started started;
  started.script.pipeStatus = 0;
  started.script.socketStatus = 0;
  qln::g_settings.connectTimeoutMs = 30;
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    if (random() % 2) started.script.dnsHold.close();
    if (random() % 2) started.script.pipeHold.close();
    NL_NET_ADDRESS tcp = none();
    uint32_t token = 0, nos = 0;
    bool tcpFound = false, spxFound = false;
    qln::FindViaThreads("srv", 0, &token, &nos, &tcp, nullptr, &tcpFound, &spxFound);
    FakeSession session;
    NL_NET_ADDRESS dns = tcpRecord(5000, NL_DNS_ADDR_RES);
    uint32_t transport = 0;
    if (random() % 2) started.script.socketHold.close();
    qln::ConnectViaThreads(&session, &dns, nullptr, nullptr, &transport);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    started.script.dnsHold.release();
    started.script.pipeHold.release();
    started.script.socketHold.release();
  }
  EXPECT_TRUE(recordsFreed());
}

// The ordinary stop ends the threads; the pool starts again afterwards.
NETM_TEST(NetDiscovery, StopAndStartAgain) {
  Started started;
  ASSERT_EQ(qln::StartThreads(nullptr, nullptr, false), 1);
  EXPECT_EQ(qln::DiscoveryStartedCount(), 3u);
  qln::StopThreads(false);
  EXPECT_EQ(qln::DiscoveryStartedCount(), 0u);
  EXPECT_EQ(qln::DiscoveryRunningCount(), 0u);
  EXPECT_TRUE(qln::DiscoveryThreadsUsable());
  started.script.pipeStatus = 0;
  NL_NET_ADDRESS tcp = none();
  uint32_t token = 0, nos = 0;
  bool tcpFound = false, spxFound = false;
  EXPECT_EQ(qln::FindViaThreads("srv", 0, &token, &nos, &tcp, nullptr, &tcpFound, &spxFound), 0u);
}
