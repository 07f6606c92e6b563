// The remote road's cost per request: a get-equal (operation 5) through
// ZLKCALL, the router and the communications layer (loaded by the router)
// to the record-level test engine's TCP face, one client and sixteen
// clients on sixteen threads; against a raw TCP ping-pong of the same
// request and reply bytes to the same engine on a socket of its own. The
// engine records what it receives (the raw request is taken from there),
// on both sides alike.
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
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchnet.h"
#include "qxtest_plugins.h"
#include "qxtest_rlengine.h"
#include "qxtesthooks.h"
#include "remote/remote.h"
#include "srbint.h"

namespace {

constexpr int kThreads = 16;
std::unique_ptr<qxtest::RlEngine> g_engine;
std::vector<uint8_t> g_rawRequest;

struct BenchClient {
  T_CLIENTID id{};
  uint8_t pos[128] = {};
};
BenchClient g_clients[kThreads + 1];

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
  for (auto _ : state) {
    if (!getEqual(c)) {
      state.SkipWithError("get-equal did not come back");
      break;
    }
  }
}

void BM_ZlkcallRemoteGetEqual(benchmark::State& state) { entryLoop(state, 0); }
BENCHMARK(BM_ZlkcallRemoteGetEqual)->UseRealTime();

void BM_ZlkcallRemoteGetEqualClients(benchmark::State& state) { entryLoop(state, 1 + state.thread_index()); }
BENCHMARK(BM_ZlkcallRemoteGetEqualClients)->Threads(kThreads)->UseRealTime();

// The router's request bytes on a plain socket; the reply read by its
// header's length: the floor.
void BM_RawPingPong(benchmark::State& state) {
  const int fd = g_rawRequest.empty() ? -1 : qxbench::connectLoopback(g_engine->port4());
  if (fd < 0) {
    state.SkipWithError("no request or no connection");
    return;
  }
  std::vector<uint8_t> request = g_rawRequest;
  std::vector<uint8_t> reply(65536);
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
  close(fd);
}
BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Threads(kThreads)->UseRealTime();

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
  for (int i = 0; i <= kThreads; ++i) {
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
  std::fprintf(stderr, "remote_bench: %zu layer sessions for %d clients\n", handles.size(), kThreads + 1);
  const size_t before = g_engine->received().size();
  if (!getEqual(g_clients[0]) || !g_engine->waitReceived(before + 1)) return false;
  const auto received = g_engine->received();
  g_rawRequest = received.back().bytes;
  return received.back().face == 'T';
}

}  // namespace

int main(int argc, char** argv) {
  qxbench::Store store("qlrouter_remote_bench");
  if (!qxbench::prepareLayerRun(store, "remote_bench")) return 1;
  // The sixteen clients share one layer session (one server); it may use
  // as many connections as there are threads.
  {
    const uint32_t connections = kThreads;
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_engine->stop();
  g_engine.reset();
  return 0;
}
