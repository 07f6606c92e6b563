// The local engine channel's cost per request: operation 26 through the
// router to the record-level test engine's slots (one client, and one
// client per thread), against a bare ping-pong of two named events
// between two threads, the signal and wait that each request needs.
#include <benchmark/benchmark.h>
#include <qlrouter/qlrouter.h>
#include <qxcore/qxsync.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "qxtest_rlengine.h"

namespace {

constexpr int kThreads = 8;
std::unique_ptr<qxtest::RlEngine> g_engine;

T_CLIENTID clientOf(int index) {
  T_CLIENTID id{};
  std::memcpy(&id.tag, "BL", 2);
  id.id = static_cast<uint16_t>(index + 1);
  return id;
}

void versionLoop(benchmark::State& state, int client) {
  T_CLIENTID id = clientOf(client);
  uint8_t pos[128] = {};
  for (auto _ : state) {
    uint8_t buffer[10] = {};
    uint16_t length = sizeof buffer;
    if (ZLKCALLID(26, pos, buffer, &length, nullptr, 0, 0, &id) != 0 || length != 10) {
      state.SkipWithError("operation 26 did not reach the engine");
      break;
    }
  }
}

void BM_LocalVersion(benchmark::State& state) { versionLoop(state, 0); }
BENCHMARK(BM_LocalVersion)->UseRealTime();

void BM_LocalVersionThreads(benchmark::State& state) { versionLoop(state, 1 + state.thread_index()); }
BENCHMARK(BM_LocalVersionThreads)->Threads(kThreads)->UseRealTime();

// Two named events between two threads: set one, wait for the other.
void BM_NamedEventPingPong(benchmark::State& state) {
  const std::string stem = "bench-pingpong-" + std::to_string(getpid());
  QXNamedEventHandle ping = QX_INVALID_HANDLE, pong = QX_INVALID_HANDLE;
  QXNamedEventCreate((stem + "-ping").c_str(), 0, 0, &ping);
  QXNamedEventCreate((stem + "-pong").c_str(), 0, 0, &pong);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    while (!stop.load()) {
      if (QXNamedEventWait(ping, 100) == QX_S_OK) QXNamedEventSet(pong);
    }
  });
  for (auto _ : state) {
    QXNamedEventSet(ping);
    if (QXNamedEventWait(pong, 5000) != QX_S_OK) {
      state.SkipWithError("no answer");
      break;
    }
  }
  stop = true;
  peer.join();
  QXNamedEventClose(ping);
  QXNamedEventClose(pong);
}
BENCHMARK(BM_NamedEventPingPong)->UseRealTime();

struct Folder {
  std::string dir;
  Folder() {
    char name[] = "/tmp/qllocal_bench_XXXXXX";
    if (mkdtemp(name)) dir = name;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Folder folder;
  if (folder.dir.empty()) return 1;
  // A store, a namespace and a run folder of the run's own.
  setenv("QX_REGISTRY_DIR", (folder.dir + "/reg").c_str(), 1);
  setenv("QX_IPC_NAMESPACE", ("qlbench" + std::to_string(getpid())).c_str(), 1);
  setenv("QX_RUN_DIR", (folder.dir + "/run").c_str(), 1);
  setenv("QX_TEST_BIN_DIR", QX_BENCH_TEST_BIN_DIR, 0);
  qxtest::RlEngineConfig config;
  config.mode = "buffer";
  config.slots = kThreads + 1;
  config.maxSlots = kThreads + 1;
  config.record = false;
  std::string error;
  g_engine = qxtest::RlEngine::start(config, folder.dir, &error);
  if (!g_engine) {
    std::fprintf(stderr, "localchan_bench: %s\n", error.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Detached before the engine goes, so that it answers the end of session.
  WZLKDSTOP();
  g_engine->stop();
  g_engine.reset();
  return 0;
}
