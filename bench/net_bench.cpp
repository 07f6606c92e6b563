// The communications layer's cost per request: nlTransactRequest round
// trips to the record-level test engine's TCP face against a raw TCP
// ping-pong of the same bytes to the same engine on a socket of its own;
// and 16 threads on one session against 16 sessions.
#include <arpa/inet.h>
#include <netdb.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxregistry.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchnet.h"
#include "qxtest_nladdress.h"
#include "qxtesthooks.h"
#include "qxtest_plugins.h"
#include "qxtest_rlengine.h"

namespace {

constexpr int kThreads = 16;

std::unique_ptr<qxtest::RlEngine> g_engine;
uint32_t g_shared = 0xFFFFFFFFu;
uint32_t g_own[kThreads];

// Builds the request that the session benchmarks and the raw socket both send, so that their
// figures compare the same bytes. The size must be at least 40, since bytes up to offset 39 are
// written; the smallest argument is 64.
std::vector<uint8_t> block(uint32_t size) {
  std::vector<uint8_t> b(size, 0x5A);
  // The size goes in low byte first: 1024 is 0x0400, so byte 0 becomes 0x00 and byte 1 becomes
  // 0x04.
  b[0] = static_cast<uint8_t>(size);
  b[1] = static_cast<uint8_t>(size >> 8);
  b[14] = static_cast<uint8_t>(size >> 16);
  b[2] = 'N';
  b[3] = 0;
  std::memset(b.data() + 4, 0, 28);
  b[6] = 32;
  // Operation 77: an engine answers it with the request itself (status 1).
  std::memset(b.data() + 32, 0, 8);
  b[36] = 77;
  return b;
}

// The loop behind the three session benchmarks, which differ only in the handle they pass. The
// request and reply buffers are made per call, so with 16 threads each has its own and only the
// handle may be shared.
void transactLoop(benchmark::State& state, uint32_t handle) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> request = block(size);
  std::vector<uint8_t> reply(size + 64);
  for (auto _ : state) {
    if (nlTransactRequest(handle, request.data(), reply.data(), static_cast<uint32_t>(reply.size())) != 0) {
      state.SkipWithError("transact failed");
      break;
    }
  }
  // Twice the size, since an equal number of bytes comes back; BM_RawPingPong counts the same way.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
}

void BM_Transact(benchmark::State& state) { transactLoop(state, g_shared); }
BENCHMARK(BM_Transact)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65000)->UseRealTime();

// The same request and reply on a plain socket: the floor.
void BM_RawPingPong(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  // Connected before the timed loop, so the cost of setting up the socket is not in the figure.
  const int fd = qxbench::connectLoopback(g_engine->port4());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<uint8_t> request = block(size);
  std::vector<uint8_t> reply(size);
  for (auto _ : state) {
    // Reads exactly as many bytes as were sent. The reply must have the request's length, or the
    // next iteration would start in the middle of an answer.
    if (!qxbench::sendAll(fd, request.data(), size) || !qxbench::recvAll(fd, reply.data(), size)) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_RawPingPong)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65000)->UseRealTime();

void BM_ThreadsOneSession(benchmark::State& state) { transactLoop(state, g_shared); }
BENCHMARK(BM_ThreadsOneSession)->Arg(1024)->Threads(kThreads)->UseRealTime();

// Thread indexes run from 0 to kThreads - 1, which is the range of g_own that openSessions fills.
void BM_ThreadsOwnSessions(benchmark::State& state) { transactLoop(state, g_own[state.thread_index()]); }
BENCHMARK(BM_ThreadsOwnSessions)->Arg(1024)->Threads(kThreads)->UseRealTime();

// Opens 17 sessions to one engine address: the shared one as "bench" and one per thread as
// "bench0" to "bench15". The first failure ends it, and main then gives up before a benchmark
// runs.
bool openSessions() {
  NL_NET_ADDRESS a = qxtest::tcpAddress(g_engine->port4());
  if (nlAddCacheEntry("bench", 0, 0, &a) != 0 || nlOpenSessionByName(&g_shared, "bench", 0, 0, 0) != 0) return false;
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "bench" + std::to_string(i);
    if (nlAddCacheEntry(name.c_str(), 0, 0, &a) != 0 || nlOpenSessionByName(&g_own[i], name.c_str(), 0, 0, 0) != 0)
      return false;
  }
  return true;
}

}  // namespace

// The order matters: the engine must listen before its port is known, the sessions need that port
// and the initialized layer, and at the end they are closed before the layer and the engine go.
int main(int argc, char** argv) {
  qxbench::Store store("qlnet_bench");
  if (!qxbench::prepareLayerRun(store, "net_bench")) return 1;
  qxtest::RlEngineConfig config;
  config.mode = "none";
  config.tcp = true;
  config.version = "11.30";
  std::string error;
  g_engine = qxtest::RlEngine::start(config, store.dir, &error);
  if (!g_engine) {
    std::fprintf(stderr, "net_bench: %s\n", error.c_str());
    return 1;
  }
  if (nlInitialize() != 0 || !openSessions()) {
    std::fprintf(stderr, "net_bench: no session to the engine\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  nlCloseSession(g_shared);
  for (uint32_t h : g_own) nlCloseSession(h);
  nlDeinitialize(0);
  g_engine->stop();
  g_engine.reset();
  return 0;
}
