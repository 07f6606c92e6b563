// The remote road's cost per request: a get-equal (operation 5) through
// ZLKCALL, the router and the communications layer (loaded by the router)
// to the record-level test engine's TCP face, one client, sixteen clients
// on sixteen threads and sixty-four on sixty-four; against a raw TCP
// ping-pong of the same request and reply bytes to the same engine on a
// socket of its own, and against a plain echo peer (a process that sends
// back what it receives) that shows the floor of the loopback itself.
// client_cpu_us is the calling thread's own CPU time per request. The
// engine records what it receives (the raw request is taken from there),
// on both sides alike. REMOTE_BENCH_CONNECTIONS sets the layer's
// connections per session (0: the layer's default). BENCH_ITERATIONS and
// BENCH_PEER_CPUS fix the count and place the peers (benchrun.h).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <qlrouter/qlrouter.h>
#include <qlrouter/srb.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchnet.h"
#include "benchrun.h"
#include "qxtest_plugins.h"
#include "qxtest_rlengine.h"
#include "qxtesthooks.h"
#include "remote/remote.h"
#include "srbint.h"

namespace {

constexpr int kThreads = 16;
constexpr int kManyThreads = 64;
std::unique_ptr<qxtest::RlEngine> g_engine;
std::vector<uint8_t> g_rawRequest;
uint16_t g_echoPort = 0;

struct BenchClient {
  T_CLIENTID id{};
  uint8_t pos[128] = {};
};
BenchClient g_clients[kManyThreads + 1];

// The calling thread's CPU time in microseconds: all, and in user mode
// only (the part that is not the kernel's sockets).
struct CpuMicros {
  double all = 0, user = 0;
};
CpuMicros threadCpuMicros() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  const double user = static_cast<double>(u.ru_utime.tv_sec) * 1e6 + static_cast<double>(u.ru_utime.tv_usec);
  return {user + static_cast<double>(u.ru_stime.tv_sec) * 1e6 + static_cast<double>(u.ru_stime.tv_usec), user};
}

void reportCpu(benchmark::State& state, const CpuMicros& start) {
  if (state.iterations() == 0) return;
  const CpuMicros now = threadCpuMicros();
  const double n = static_cast<double>(state.iterations());
  state.counters["client_cpu_us"] = benchmark::Counter((now.all - start.all) / n, benchmark::Counter::kAvgThreads);
  state.counters["client_user_us"] = benchmark::Counter((now.user - start.user) / n, benchmark::Counter::kAvgThreads);
}

T_CLIENTID clientOf(int index) {
  T_CLIENTID id{};
  std::memcpy(&id.tag, "BR", 2);
  id.id = static_cast<uint16_t>(index + 1);
  return id;
}

std::string record(const std::string& key) {
  std::string r = key;
  r.resize(100, 'r');
  return r;
}

bool getEqual(BenchClient& c) {
  char data[128] = {};
  uint16_t length = sizeof data;
  char key[4] = {'K', '0', '0', '1'};
  return ZLKCALLID(5, c.pos, data, &length, key, sizeof key, 0, &c.id) == 0 && length == 100;
}

void entryLoop(benchmark::State& state, int client) {
  BenchClient& c = g_clients[client];
  const CpuMicros start = threadCpuMicros();
  for (auto _ : state) {
    if (!getEqual(c)) {
      state.SkipWithError("get-equal did not come back");
      break;
    }
  }
  reportCpu(state, start);
}

void BM_ZlkcallRemoteGetEqual(benchmark::State& state) { entryLoop(state, 0); }

void BM_ZlkcallRemoteGetEqualClients(benchmark::State& state) { entryLoop(state, 1 + state.thread_index()); }

// The router's request bytes on a plain socket; the reply read by its
// header's length: the floor.
void pingPong(benchmark::State& state, uint16_t port) {
  const int fd = g_rawRequest.empty() || port == 0 ? -1 : qxbench::connectLoopback(port);
  if (fd < 0) {
    state.SkipWithError("no request or no connection");
    return;
  }
  std::vector<uint8_t> request = g_rawRequest;
  std::vector<uint8_t> reply(65536);
  const CpuMicros start = threadCpuMicros();
  for (auto _ : state) {
    if (!qxbench::sendAll(fd, request.data(), request.size()) || !qxbench::recvAll(fd, reply.data(), 32)) {
      state.SkipWithError("ping-pong failed");
      break;
    }
    const size_t length = reply[0] | reply[1] << 8 | reply[14] << 16;
    if (length < 32 || length > reply.size() || !qxbench::recvAll(fd, reply.data() + 32, length - 32) ||
        (reply[10] | reply[11] << 8) != 0) {
      state.SkipWithError("bad reply");
      break;
    }
  }
  reportCpu(state, start);
  close(fd);
}

void BM_RawPingPong(benchmark::State& state) { pingPong(state, g_engine->port4()); }

// The same request bytes to a peer that only sends them back.
void BM_EchoPingPong(benchmark::State& state) { pingPong(state, g_echoPort); }

// The echo peer: a thread per connection, each block (framed by its
// header's length) sent back as it came, one receive and one send.
void echoConnection(int fd) {
  std::vector<uint8_t> buffer(1 << 17);
  size_t have = 0;
  for (;;) {
    const ssize_t n = recv(fd, buffer.data() + have, buffer.size() - have, 0);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    while (have >= 32) {
      const size_t length = buffer[0] | buffer[1] << 8 | buffer[14] << 16;
      if (length < 32 || length > buffer.size()) {
        close(fd);
        return;
      }
      if (have < length) break;
      if (!qxbench::sendAll(fd, buffer.data(), length)) {
        close(fd);
        return;
      }
      std::memmove(buffer.data(), buffer.data() + length, have - length);
      have -= length;
    }
  }
  close(fd);
}

[[noreturn]] void echoPeer(int listener) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread(echoConnection, fd).detach();
  }
}

// Forked before anything else starts; ended by its pid at the end.
pid_t startEchoPeer() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return -1;
  g_echoPort = ntohs(a.sin_port);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // It ends with the benchmark, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    qxbench::pinSelfAsPeer();
    echoPeer(listener);
  }
  close(listener);
  return pid;
}

// The engine under the name in the layer's table (the layer the router
// loaded: the same file, so the same copy).
bool addServer(const char* name) {
  char16_t folder[1024] = {};
  if (QXLibGetInstallFolder(folder, 1024) != 0) return false;
  std::string path;
  for (const char16_t* p = folder; *p; ++p) path.push_back(static_cast<char>(*p));
  void* layer = dlopen((path + "/libqlnet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto add = layer ? reinterpret_cast<uint32_t (*)(const char*, uint32_t, uint32_t, const void*)>(
                         dlsym(layer, "nlAddCacheEntry"))
                   : nullptr;
  if (!add || qlr::InitRemoteAccess(nullptr) != 0) return false;
  uint8_t a[48] = {};
  a[0] = 1;
  a[4] = a[8] = 6;
  a[12] = static_cast<uint8_t>(g_engine->port4() >> 8);
  a[13] = static_cast<uint8_t>(g_engine->port4());
  inet_pton(AF_INET, "127.0.0.1", a + 14);
  a[44] = 4;
  return add(name, 0, 2, a) == 0;
}

// Each client opens the file on the server; the first one inserts the
// record. The engine's copy of client 0's get-equal, as the layer sent it,
// is the raw ping-pong's request.
bool openFiles() {
  for (int i = 0; i <= kManyThreads; ++i) {
    BenchClient& c = g_clients[i];
    c.id = clientOf(i);
    char owner[8] = {};
    uint16_t ownerLength = 0;
    char path[] = "\\\\BENCH\\DATA\\bench.dat";
    if (ZLKCALLID(0, c.pos, owner, &ownerLength, path, sizeof path, 0, &c.id) != 0) return false;
    if (i == 0) {
      std::string r = record("K001");
      uint16_t length = static_cast<uint16_t>(r.size());
      char key[255] = {};
      if (ZLKCALLID(2, c.pos, r.data(), &length, key, sizeof key, 0, &c.id) != 0) return false;
    }
  }
  std::vector<uint32_t> handles;
  for (uint32_t n = 0; n < qlr::SessionTableCapacity(); ++n)
    if (qlr::RouterSession* s = qlr::SessionAt(n))
      if (s->engineSession != qlr::kLocalEngineSession &&
          std::find(handles.begin(), handles.end(), s->engineSession) == handles.end())
        handles.push_back(s->engineSession);
  std::fprintf(stderr, "remote_bench: %zu layer sessions for %d clients\n", handles.size(), kManyThreads + 1);
  const size_t before = g_engine->received().size();
  if (!getEqual(g_clients[0]) || !g_engine->waitReceived(before + 1)) return false;
  const auto received = g_engine->received();
  g_rawRequest = received.back().bytes;
  return received.back().face == 'T';
}

bool openClient(BenchClient& c, int index, const char* path) {
  c.id = clientOf(index);
  char owner[8] = {};
  uint16_t ownerLength = 0;
  std::string name(path);
  return ZLKCALLID(0, c.pos, owner, &ownerLength, name.data(), static_cast<uint16_t>(name.size() + 1), 0, &c.id) ==
         0;
}

bool closeClient(BenchClient& c) {
  char data[8] = {};
  uint16_t length = 0;
  return ZLKCALLID(1, c.pos, data, &length, nullptr, 0, 0, &c.id) == 0;
}

// REMOTE_BENCH_MEMORY=1: memory per open remote session and over
// open-get-close rounds.
int memoryRun() {
  const char* path = "\\\\BENCH\\DATA\\bench.dat";
  return qxbench::sessionMemoryRun<BenchClient>(
      "remote", [path](BenchClient& c, int id) { return openClient(c, id, path); }, getEqual, closeClient);
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t echo = startEchoPeer();
  if (echo < 0) {
    std::fprintf(stderr, "remote_bench: no echo peer\n");
    return 1;
  }
  qxbench::Store store("qlrouter_remote_bench");
  if (!qxbench::prepareLayerRun(store, "remote_bench")) return 1;
  // The clients share one layer session (one server); the connections it
  // may use: the layer's default (16) unless the environment says.
  if (const char* text = getenv("REMOTE_BENCH_CONNECTIONS")) {
    const uint32_t connections = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    QXRegistrySetValue(QX_HKEY_CONFIG_64, qxbench::kLayerSettings, u"Max Multiple Connections", QX_REG_TYPE_DWORD,
                       &connections, 4);
  }
  qxtest::RlEngineConfig config;
  config.mode = "none";
  config.tcp = true;
  config.version = "11.30";
  std::string error;
  g_engine = qxtest::RlEngine::start(config, store.dir, &error);
  if (!g_engine) {
    std::fprintf(stderr, "remote_bench: %s\n", error.c_str());
    return 1;
  }
  ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0);
  if (!addServer("BENCH") || !openFiles()) {
    std::fprintf(stderr, "remote_bench: no router session to the engine\n");
    return 1;
  }
  int status = 0;
  if (getenv("REMOTE_BENCH_MEMORY")) {
    status = memoryRun();
  } else {
    qxbench::pinPeer(g_engine->pid());
    qxbench::registerRun("BM_ZlkcallRemoteGetEqual", BM_ZlkcallRemoteGetEqual);
    qxbench::registerRun("BM_ZlkcallRemoteGetEqualClients", BM_ZlkcallRemoteGetEqualClients, kThreads);
    qxbench::registerRun("BM_ZlkcallRemoteGetEqualClients", BM_ZlkcallRemoteGetEqualClients, kManyThreads);
    qxbench::registerRun("BM_RawPingPong", BM_RawPingPong);
    qxbench::registerRun("BM_RawPingPong", BM_RawPingPong, kThreads);
    qxbench::registerRun("BM_EchoPingPong", BM_EchoPingPong);
    qxbench::registerRun("BM_EchoPingPong", BM_EchoPingPong, kThreads);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  g_engine->stop();
  g_engine.reset();
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
  return status;
}
