// The local engine channel's cost per request: operation 26 and a
// get-equal (operation 5) through the router to the record-level test
// engine's slots (one client, and one client per thread), against a bare
// ping-pong of two named events between two threads, the signal and wait
// that each request needs, and against a raw shared-memory + futex
// ping-pong of the same bytes with a peer process (one pair per thread).
// BENCH_ITERATIONS and BENCH_PEER_CPUS fix the count and place the peers
// (benchrun.h).
#include <benchmark/benchmark.h>
#include <qlrouter/qlrouter.h>
#include <qxcore/qxsync.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "benchrun.h"
#include "benchwire.h"
#include "qxtest_rlengine.h"

namespace {

constexpr int kThreads = 8;
constexpr int kGetThreads = 16;
constexpr int kClients = 1 + kThreads + 1 + kGetThreads;
std::unique_ptr<qxtest::RlEngine> g_engine;
std::string g_dataDir;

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

void BM_LocalVersionThreads(benchmark::State& state) { versionLoop(state, 1 + state.thread_index()); }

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

// Get-equal clients: their own ids after the version clients.
struct GetClient {
  T_CLIENTID id{};
  uint8_t pos[128] = {};
  bool open = false;
};
GetClient g_getClients[kGetThreads + 1];

bool getLocal(GetClient& c) {
  char data[128] = {};
  uint16_t length = sizeof data;
  char key[4] = {'K', '0', '0', '1'};
  return ZLKCALLID(5, c.pos, data, &length, key, sizeof key, 0, &c.id) == 0 && length == 100;
}

bool openGetClient(int index) {
  GetClient& c = g_getClients[index];
  if (c.open) return true;
  c.id = clientOf(1 + kThreads + index);
  const std::string path = g_dataDir + "/get.dat";
  std::vector<char> name(path.begin(), path.end());
  name.push_back(0);
  char owner[8] = {};
  uint16_t ownerLength = 0;
  if (ZLKCALLID(0, c.pos, owner, &ownerLength, name.data(), static_cast<uint8_t>(name.size()), 0, &c.id) != 0)
    return false;
  if (index == 0) {
    std::string r = "K001";
    r.resize(100, 'r');
    uint16_t length = static_cast<uint16_t>(r.size());
    char key[255] = {};
    if (ZLKCALLID(2, c.pos, r.data(), &length, key, sizeof key, 0, &c.id) != 0) return false;
  }
  c.open = true;
  return true;
}

void getLoop(benchmark::State& state, int index) {
  GetClient& c = g_getClients[index];
  if (!c.open) {
    state.SkipWithError("no open file");
    return;
  }
  for (auto _ : state) {
    if (!getLocal(c)) {
      state.SkipWithError("get-equal did not come back");
      break;
    }
  }
}

void BM_LocalGetEqual(benchmark::State& state) { getLoop(state, 0); }

void BM_LocalGetEqualThreads(benchmark::State& state) { getLoop(state, 1 + state.thread_index()); }

// The floor of the channel: request bytes copied into shared memory, the
// peer process woken by a futex, the reply bytes copied back and the
// caller woken the same way. The sizes are those of the get-equal above
// (an 88-byte request part, the 4-byte key and the 128-byte data buffer
// out; the same back).
constexpr size_t kPingBytes = 88 + 4 + 128;
struct PingSlot {
  alignas(64) std::atomic<uint32_t> ping{0};
  alignas(64) std::atomic<uint32_t> pong{0};
  alignas(64) uint8_t bytes[4096];
};
PingSlot* g_slots = nullptr;

long futexCall(std::atomic<uint32_t>* word, int op, uint32_t value) {
  const timespec limit{1, 0};  // a peer that is gone gives a time-out, never a hang
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, op == FUTEX_WAIT ? &limit : nullptr,
                 nullptr, 0);
}

[[noreturn]] void pingPeer() {
  std::vector<std::thread> threads;
  for (int i = 0; i <= kGetThreads; ++i) {
    threads.emplace_back([i] {
      PingSlot& s = g_slots[i];
      uint8_t reply[kPingBytes];
      uint32_t seen = 0;
      for (;;) {
        uint32_t now = s.ping.load(std::memory_order_acquire);
        if (now == seen) {
          futexCall(&s.ping, FUTEX_WAIT, seen);
          continue;
        }
        seen = now;
        std::memcpy(reply, s.bytes, kPingBytes);
        std::memcpy(s.bytes, reply, kPingBytes);
        s.pong.store(now, std::memory_order_release);
        futexCall(&s.pong, FUTEX_WAKE, 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  _exit(0);
}

pid_t startPingPeer() {
  void* area = mmap(nullptr, sizeof(PingSlot) * (kGetThreads + 1), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                    -1, 0);
  if (area == MAP_FAILED) return -1;
  g_slots = new (area) PingSlot[kGetThreads + 1];
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    qxbench::pinSelfAsPeer();
    pingPeer();
  }
  return pid;
}

void shmLoop(benchmark::State& state, int index) {
  PingSlot& s = g_slots[index];
  uint8_t request[kPingBytes] = {};
  uint8_t reply[kPingBytes];
  uint32_t sequence = s.pong.load();
  for (auto _ : state) {
    std::memcpy(s.bytes, request, kPingBytes);
    s.ping.store(++sequence, std::memory_order_release);
    futexCall(&s.ping, FUTEX_WAKE, 1);
    uint32_t now;
    while ((now = s.pong.load(std::memory_order_acquire)) != sequence) {
      if (futexCall(&s.pong, FUTEX_WAIT, now) != 0 && errno == ETIMEDOUT) {
        state.SkipWithError("the peer did not answer");
        return;
      }
    }
    std::memcpy(reply, s.bytes, kPingBytes);
    benchmark::DoNotOptimize(reply);
  }
}

void BM_ShmFutexPingPong(benchmark::State& state) { shmLoop(state, 0); }

void BM_ShmFutexPingPongThreads(benchmark::State& state) { shmLoop(state, 1 + state.thread_index()); }

// LOCALCHAN_BENCH_MEMORY=1: memory per open local session and over
// open-get-close rounds.
bool openLocal(GetClient& c, int id, const std::string& file) {
  c.id = clientOf(id);
  std::vector<char> name(file.begin(), file.end());
  name.push_back(0);
  char owner[8] = {};
  uint16_t ownerLength = 0;
  return ZLKCALLID(0, c.pos, owner, &ownerLength, name.data(), static_cast<uint8_t>(name.size()), 0, &c.id) == 0;
}

bool closeLocal(GetClient& c) {
  char data[8] = {};
  uint16_t length = 0;
  return ZLKCALLID(1, c.pos, data, &length, nullptr, 0, 0, &c.id) == 0;
}

int memoryRun() {
  const std::string file = g_dataDir + "/get.dat";
  return qxbench::sessionMemoryRun<GetClient>(
      "local", [&file](GetClient& c, int id) { return openLocal(c, id, file); }, getLocal, closeLocal);
}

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
  const pid_t peer = startPingPeer();
  if (peer < 0) return 1;
  Folder folder;
  if (folder.dir.empty()) return 1;
  g_dataDir = folder.dir;
  // A store, a namespace and a run folder of the run's own.
  setenv("QX_REGISTRY_DIR", (folder.dir + "/reg").c_str(), 1);
  setenv("QX_IPC_NAMESPACE", ("qlbench" + std::to_string(getpid())).c_str(), 1);
  setenv("QX_RUN_DIR", (folder.dir + "/run").c_str(), 1);
  setenv("QX_TEST_BIN_DIR", QX_BENCH_TEST_BIN_DIR, 0);
  qxtest::RlEngineConfig config;
  config.mode = "buffer";
  config.slots = kClients;
  config.maxSlots = kClients;
  config.record = false;
  std::string error;
  g_engine = qxtest::RlEngine::start(config, folder.dir, &error);
  if (!g_engine) {
    std::fprintf(stderr, "localchan_bench: %s\n", error.c_str());
    return 1;
  }
  for (int i = 0; i <= kGetThreads; ++i) {
    if (!openGetClient(i)) {
      std::fprintf(stderr, "localchan_bench: the get-equal file does not open\n");
      return 1;
    }
  }
  int status = 0;
  if (getenv("LOCALCHAN_BENCH_MEMORY")) {
    status = memoryRun();
  } else {
    qxbench::pinPeer(g_engine->pid());
    qxbench::registerRun("BM_LocalVersion", BM_LocalVersion);
    qxbench::registerRun("BM_LocalVersionThreads", BM_LocalVersionThreads, kThreads);
    qxbench::registerRun("BM_NamedEventPingPong", BM_NamedEventPingPong);
    qxbench::registerRun("BM_LocalGetEqual", BM_LocalGetEqual);
    qxbench::registerRun("BM_LocalGetEqualThreads", BM_LocalGetEqualThreads, kGetThreads);
    qxbench::registerRun("BM_ShmFutexPingPong", BM_ShmFutexPingPong);
    qxbench::registerRun("BM_ShmFutexPingPongThreads", BM_ShmFutexPingPongThreads, kGetThreads);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  // Detached before the engine goes, so that it answers the end of session.
  WZLKDSTOP();
  g_engine->stop();
  g_engine.reset();
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  return status;
}
