// A get-equal (operation 5) of a 100-byte record by a 4-byte key through
// ZLKCALLID, the local channel and the test engine, against a raw
// ping-pong of as many request and reply bytes through shared memory with
// a peer process woken and waited for by futexes. 1 and 16 threads, each
// with its own client id and slot.
#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <qlrouter/qlrouter.h>
#include <qxcore/qxregistry.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qxtest_rlengine.h"

namespace {

// What the router sends for the get-equal (header, "N" part, 4-byte key)
// and what the engine answers (position part, key, record).
constexpr uint32_t kRequestBytes = 88 + 4;
// Adds up to 235 bytes against 92 for a request; one slot buffer carries both in turn.
constexpr uint32_t kReplyBytes = 88 + 43 + 4 + 100;
constexpr int kSlots = 16;
constexpr uint32_t kSlotBuffer = 4096 + 355;

// The alignment also rounds the size up: 4 + 4451 bytes become 4480, so neighbouring slots never
// share a 64-byte cache line and the threads don't slow each other through false sharing.
struct alignas(64) PingSlot {
  // Also says whose turn it is with the buffer: the peer writes it while this is 1, the benchmark
  // thread once it is 2 (or still 0).
  std::atomic<uint32_t> state;  // 0 idle, 1 request, 2 reply, 3 end
  uint8_t buffer[kSlotBuffer];
};

PingSlot* s_ping = nullptr;
pid_t s_peer = -1;

// FUTEX_PRIVATE_FLAG must stay out of op: the word is shared by two processes, and a private futex
// would not wake a waiter in the other one.
long futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

// The loop is needed because FUTEX_WAIT can return without a change, for instance on a signal. The
// acquire load pairs with the release store in post, so the buffer's new bytes are visible on
// return.
void waitWhile(std::atomic<uint32_t>* word, uint32_t value) {
  while (word->load(std::memory_order_acquire) == value) futex(word, FUTEX_WAIT, value);
}

// The store must come before the wake. A waiter about to sleep then finds the word changed and the
// kernel refuses to block it, so no wake-up is lost. Waking one is enough, as a slot has a single
// waiter at a time.
void post(std::atomic<uint32_t>* word, uint32_t value) {
  word->store(value, std::memory_order_release);
  futex(word, FUTEX_WAKE, 1);
}

// The peer: one thread per slot answers in place, as the engine does.
[[noreturn]] void runPeer() {
  // If the parent dies or returns early from main, the kernel kills the peer instead of leaving it
  // asleep on its futexes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSlots; ++i)
    threads.emplace_back([i] {
      PingSlot& s = s_ping[i];
      uint8_t reply[kReplyBytes];
      std::memset(reply, 0x5A, sizeof reply);
      for (;;) {
        // Sleeps in state 0, before the first request, and equally in 2, after its own reply,
        // until the benchmark thread posts again.
        uint32_t v;
        while ((v = s.state.load(std::memory_order_acquire)) != 1 && v != 3) futex(&s.state, FUTEX_WAIT, v);
        if (v == 3) return;
        std::memcpy(s.buffer, reply, sizeof reply);
        post(&s.state, 2);
      }
    });
  for (auto& t : threads) t.join();
  // Leaves without running the exit handlers or flushing the stdio buffers copied from the parent
  // by fork.
  _exit(0);
}

void BM_PingPong(benchmark::State& state) {
  // The thread index picks the slot, so a run may have at most kSlots threads.
  PingSlot& s = s_ping[state.thread_index()];
  uint8_t request[kRequestBytes];
  std::memset(request, 0x33, sizeof request);
  uint8_t reply[kReplyBytes];
  for (auto _ : state) {
    std::memcpy(s.buffer, request, sizeof request);
    post(&s.state, 1);
    waitWhile(&s.state, 1);
    std::memcpy(reply, s.buffer, sizeof reply);
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time matters here: the calling thread's processor time would leave out the time it sleeps
// while the peer works.
BENCHMARK(BM_PingPong)->UseRealTime();
BENCHMARK(BM_PingPong)->Threads(16)->UseRealTime();

void BM_RouterGetEqual(benchmark::State& state) {
  T_CLIENTID id{};
  std::memcpy(&id.tag, "BN", 2);
  // Ids run from 1 to 16, one for each thread.
  id.id = static_cast<uint16_t>(state.thread_index() + 1);
  uint8_t pos[128] = {};
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/qlrb/f%d.dat", state.thread_index());
  char owner[8] = "bench";
  uint16_t length = 8;
  // The key length counts the terminator: "/tmp/qlrb/f0.dat" gives 16 + 1 = 17.
  if (ZLKCALLID(0, pos, owner, &length, path, static_cast<uint8_t>(std::strlen(path) + 1), 0, &id) != 0) {
    state.SkipWithError("open");
    return;
  }
  char record[100];
  std::memset(record, 'r', sizeof record);
  // The first four bytes are the key that the loop asks for.
  std::memcpy(record, "K001", 4);
  char key[255] = {};
  length = 100;
  ZLKCALLID(2, pos, record, &length, key, sizeof key, 0, &id);
  char data[100];
  for (auto _ : state) {
    // Passed by address, so it is set afresh for each call rather than carried over from the last
    // one.
    uint16_t dataLength = sizeof data;
    char wanted[4] = {'K', '0', '0', '1'};
    if (ZLKCALLID(5, pos, data, &dataLength, wanted, 4, 0, &id) != 0) {
      state.SkipWithError("get-equal");
      break;
    }
  }
  length = 0;
  ZLKCALLID(1, pos, nullptr, &length, nullptr, 0, 0, &id);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouterGetEqual)->UseRealTime();
BENCHMARK(BM_RouterGetEqual)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  void* shared = mmap(nullptr, sizeof(PingSlot) * kSlots, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 1;
  s_ping = static_cast<PingSlot*>(shared);
  // Done before the fork, so the peer finds every slot idle when its threads start.
  for (int i = 0; i < kSlots; ++i) new (&s_ping[i].state) std::atomic<uint32_t>(0);
  // Forks ahead of the engine and the benchmark threads, since a child gets only the calling
  // thread and could inherit locks held by others.
  s_peer = fork();
  if (s_peer == 0) runPeer();
  if (s_peer < 0) return 1;

  char name[] = "/tmp/qlroute_bench_XXXXXX";
  if (!mkdtemp(name)) return 1;
  const std::string dir = name;
  std::filesystem::create_directories(dir + "/run");
  chmod((dir + "/run").c_str(), 0700);
  setenv("QX_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
  setenv("QX_IPC_NAMESPACE", ("qlrb" + std::to_string(getpid())).c_str(), 1);
  setenv("QX_RUN_DIR", (dir + "/run").c_str(), 1);
  setenv("QX_TEST_BIN_DIR", QX_BENCH_TEST_BIN_DIR, 1);
  const std::string log = dir + "/log";
  const std::u16string folder(log.begin(), log.end());
  QXRegistrySetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet Software\\Event Log\\Version 11\\Settings",
                     u"EventLogDirectory", QX_REG_TYPE_STRING, folder.c_str(),
                     static_cast<QXDWORD>((folder.size() + 1) * 2));
  int rc = 0;
  {
    // The enclosing block destroys the engine before its folder is removed below.
    qxtest::RlEngineConfig config;
    config.mode = "buffer";
    config.version = "7.90";
    config.slots = kSlots;
    config.maxSlots = 32;
    config.maxData = 4096;
    std::string error;
    auto engine = qxtest::RlEngine::start(config, dir, &error);
    if (!engine) {
      std::fprintf(stderr, "no test engine: %s\n", error.c_str());
      rc = 1;
    } else {
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      ZLKCALL(25, nullptr, nullptr, nullptr, nullptr, 0, 0);
      engine->stop();
    }
  }
  // Reached with or without an engine; without the 3 the peer's threads would never end and
  // waitpid would block for good.
  for (int i = 0; i < kSlots; ++i) post(&s_ping[i].state, 3);
  waitpid(s_peer, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return rc;
}
