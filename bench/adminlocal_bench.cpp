// The administration library's local round trips: DBUGetInfo of a
// 306-byte record from the local administration component over its pipe
// (component 1) and over its shared-memory channel (component 5, kept
// open while the component lives), against QXPipeCall of the same message
// bytes to the same component, a raw named-event ping-pong of the same
// bytes through a section to a peer thread of this program, the cost of
// opening and closing a channel's section, events and mutex alone, and
// the exchange over a channel this program opens itself.
// BENCH_ITERATIONS and BENCH_PEER_CPUS fix the count and place the
// component and the ping-pong's peer (benchrun.h); pin the client with
// taskset on another CPU.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <qladmin/qladmin.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adminblock.h"
#include "benchrun.h"

extern char** environ;

namespace {

constexpr uint32_t kRecord = 306;
const char kPipe[] = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";
const char kShm[] = "ZCVNX/CLNT/SESSION/BUFFER";
pid_t g_component = -1;

// The message DBUGetInfo sends for component 1, option 1000: prefix and
// block.
std::vector<uint8_t> getMessage() {
  const std::vector<uint8_t> block = qxbench::adminGetBlock(1, 1000, kRecord, 0xFFFFFFFFu);
  std::vector<uint8_t> m(DBU_BLOCK_AREA + DBU_DATA_AREA(DBU_HEADER_SIZE), 0);
  m[2] = 8;
  const uint32_t capacity = DBU_BLOCK_CAPACITY;
  std::memcpy(m.data() + 8, &capacity, 4);
  std::memcpy(m.data() + DBU_BLOCK_AREA, block.data(), DBU_DATA_AREA(DBU_HEADER_SIZE));
  return m;
}

void BM_LocalPipeGet(benchmark::State& state) {
  std::vector<uint8_t> record(kRecord);
  for (auto _ : state)
    if (DBUGetInfo(-1, 1, 1000, 0, nullptr, kRecord, record.data()) != 0) {
      state.SkipWithError("DBUGetInfo over the pipe failed");
      break;
    }
}

// The call as the library makes it: a busy pipe (every instance of the
// component still finishing an earlier call, which a pinned component
// shows often) is called again after 50 ms, at most 20 calls in all. The
// retries are counted, as each one costs the iteration 50 ms.
void BM_PipeCallSameBytes(benchmark::State& state) {
  const std::vector<uint8_t> message = getMessage();
  std::vector<uint8_t> reply(DBU_THREAD_BUFFER);
  uint64_t busy = 0, calls = 0;
  for (auto _ : state) {
    ++calls;
    QXRESULT r = QX_S_OK;
    for (int call = 0; call < 20; ++call) {
      uint32_t got = 0;
      r = QXPipeCall(kPipe, message.data(), static_cast<uint32_t>(message.size()), reply.data(),
                     static_cast<uint32_t>(reply.size()), &got, 10000);
      if (!QX_FAILED(r) || (static_cast<uint32_t>(r) & 0xFFFFu) != QX_ERROR_PIPE_BUSY) break;
      ++busy;
      QXSleep(50);
    }
    if (QX_FAILED(r)) {
      char text[80];
      std::snprintf(text, sizeof text, "QXPipeCall failed: 0x%08X on call %llu", static_cast<unsigned>(r),
                    static_cast<unsigned long long>(calls));
      state.SkipWithError(text);
      break;
    }
  }
  state.counters["busy"] = static_cast<double>(busy);
}

void BM_LocalShmGet(benchmark::State& state) {
  std::vector<uint8_t> record(kRecord);
  for (auto _ : state)
    if (DBUGetInfo(-1, 5, 1000, 0, nullptr, kRecord, record.data()) != 0) {
      state.SkipWithError("DBUGetInfo over shared memory failed");
      break;
    }
}

// The library's side of shared-memory exchanges over an open channel: under
// the mutex, the message into the view, the request event, the bounded
// wait for the reply event and the reply out of the view.
void exchangeLoop(benchmark::State& state, uint8_t* v, QXNamedEventHandle request, QXNamedEventHandle reply,
                  QXNamedMutexHandle mutex) {
  const std::vector<uint8_t> message = getMessage();
  std::vector<uint8_t> back(DBU_THREAD_BUFFER);
  for (auto _ : state) {
    QXNamedMutexWait(mutex, 10000);
    std::memcpy(v + 160, message.data(), message.size());
    const uint32_t length = static_cast<uint32_t>(message.size());
    std::memcpy(v + 152, &length, 4);
    QXNamedEventSet(request);
    if (QXNamedEventWait(reply, 10000) != QX_S_OK) {
      QXNamedMutexRelease(mutex);
      state.SkipWithError("no reply");
      break;
    }
    uint32_t answer = 0;
    std::memcpy(&answer, v + 156, 4);
    std::memcpy(back.data() + 10, v + 170, std::min<uint32_t>(answer, DBU_THREAD_BUFFER - 10));
    QXNamedMutexRelease(mutex);
  }
}

// The library's exchange to the component with the channel opened once:
// what a shared-memory request costs without the re-opening.
void BM_ShmExchangeKeptOpen(benchmark::State& state) {
  QXSharedMemHandle section = QX_INVALID_HANDLE;
  void* view = nullptr;
  if (QX_FAILED(QXSharedMemOpen(kShm, QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, &section)) ||
      QX_FAILED(QXSharedMemAttach(section, QX_OPEN_READ | QX_OPEN_WRITE, &view))) {
    state.SkipWithError("no channel");
    return;
  }
  uint8_t* v = static_cast<uint8_t*>(view);
  QXNamedEventHandle request = QX_INVALID_HANDLE, reply = QX_INVALID_HANDLE;
  QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
  char names[3][49] = {};
  for (int i = 0; i < 3; ++i) std::memcpy(names[i], v + 4 + 48 * i, 48);
  if (QX_FAILED(QXNamedEventOpen(names[0], &request)) || QX_FAILED(QXNamedEventOpen(names[1], &reply)) ||
      QX_FAILED(QXNamedMutexOpen(names[2], &mutex))) {
    state.SkipWithError("cannot open the channel's objects");
  } else {
    exchangeLoop(state, v, request, reply, mutex);
  }
  if (mutex != QX_INVALID_HANDLE) QXNamedMutexClose(mutex);
  if (reply != QX_INVALID_HANDLE) QXNamedEventClose(reply);
  if (request != QX_INVALID_HANDLE) QXNamedEventClose(request);
  QXSharedMemDetach(view);
  QXSharedMemClose(section);
}

// A section, two events and a mutex of this program's own, and a peer
// thread that copies the request out and the reply in.
void BM_EventPingPongSameBytes(benchmark::State& state) {
  const std::string base = "bench/pingpong/" + std::to_string(getpid());
  QXSharedMemHandle section = QX_INVALID_HANDLE;
  QXNamedEventHandle request = QX_INVALID_HANDLE, reply = QX_INVALID_HANDLE;
  QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
  void* view = nullptr;
  const uint32_t size = 160 + DBU_THREAD_BUFFER;
  if (QXSharedMemOpen(base.c_str(), QX_OPEN_CREATE | QX_OPEN_READ | QX_OPEN_WRITE, 0, size, &section) < 0 ||
      QX_FAILED(QXSharedMemAttach(section, QX_OPEN_READ | QX_OPEN_WRITE, &view)) ||
      QX_FAILED(QXNamedEventCreate((base + "/REQ").c_str(), 0, 0, &request)) ||
      QX_FAILED(QXNamedEventCreate((base + "/REP").c_str(), 0, 0, &reply)) ||
      QX_FAILED(QXNamedMutexCreate((base + "/MTX").c_str(), 0, &mutex))) {
    state.SkipWithError("cannot make the channel");
    return;
  }
  uint8_t* v = static_cast<uint8_t*>(view);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    qxbench::pinSelfAsPeer();
    std::vector<uint8_t> work(DBU_THREAD_BUFFER);
    while (!stop) {
      if (QXNamedEventWait(request, 100) != QX_S_OK) continue;
      uint32_t length = 0;
      std::memcpy(&length, v + 152, 4);
      std::memcpy(work.data(), v + 160, length);
      const uint32_t answer = 2 + DBU_DATA_AREA(DBU_HEADER_SIZE) + kRecord;
      std::memcpy(v + 170, work.data() + 10, answer);
      std::memcpy(v + 156, &answer, 4);
      QXNamedEventSet(reply);
    }
  });
  exchangeLoop(state, v, request, reply, mutex);
  stop = true;
  peer.join();
  QXNamedMutexClose(mutex);
  QXNamedEventClose(request);
  QXNamedEventClose(reply);
  QXSharedMemDetach(view);
  QXSharedMemClose(section);
}

// What each shared-memory exchange adds by opening the channel anew.
void BM_ShmChannelOpenClose(benchmark::State& state) {
  for (auto _ : state) {
    QXSharedMemHandle section = QX_INVALID_HANDLE;
    void* view = nullptr;
    if (QX_FAILED(QXSharedMemOpen(kShm, QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, &section)) ||
        QX_FAILED(QXSharedMemAttach(section, QX_OPEN_READ | QX_OPEN_WRITE, &view))) {
      state.SkipWithError("no channel");
      break;
    }
    const uint8_t* v = static_cast<const uint8_t*>(view);
    QXNamedEventHandle a = QX_INVALID_HANDLE, b = QX_INVALID_HANDLE;
    QXNamedMutexHandle m = QX_INVALID_HANDLE;
    QXNamedEventOpen(reinterpret_cast<const char*>(v + 4), &a);
    QXNamedEventOpen(reinterpret_cast<const char*>(v + 52), &b);
    QXNamedMutexOpen(reinterpret_cast<const char*>(v + 100), &m);
    QXNamedMutexClose(m);
    QXNamedEventClose(b);
    QXNamedEventClose(a);
    QXSharedMemDetach(view);
    QXSharedMemClose(section);
  }
}

// Google Benchmark 1.7 (Debian 12) dereferences a null statistics list
// when it aggregates repetitions of which the first failed and two others
// did not. Once an arm fails, its later repetitions fail at once, so the
// aggregates either see the first run whole or skip every run.
template <void (*Arm)(benchmark::State&)>
void failingOn(benchmark::State& state) {
  static bool failed = false;
  if (failed) {
    state.SkipWithError("an earlier repetition failed");
    return;
  }
  Arm(state);
  failed = state.error_occurred();
}

bool startComponent(const std::string& dir) {
  const std::string script = dir + "/script";
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) return false;
  std::fputs("admin-value 1 1000 fill:306\nadmin-value 5 1000 fill:306\n", f);
  std::fclose(f);
  std::vector<std::string> args = {QX_BENCH_TEST_BIN_DIR "/qltest_adminlocal", "--pipe", kPipe, "--shm", kShm,
                                   "--version", "11.30", "--script", script};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const int rc = posix_spawn(&g_component, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) return false;
  char said[64] = {};
  pollfd p{out[0], POLLIN, 0};
  const bool ready = poll(&p, 1, 10000) > 0 && read(out[0], said, sizeof said - 1) > 0;
  close(out[0]);
  return ready && std::strstr(said, "READY");
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/qladmin_local_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("QX_REGISTRY_DIR", dir, 1);
  setenv("QX_IPC_NAMESPACE", ("qxbench" + std::to_string(getpid())).c_str(), 1);
  if (!startComponent(dir)) {
    std::fprintf(stderr, "adminlocal_bench: the local component did not start\n");
    return 1;
  }
  qxbench::pinPeer(g_component);
  if (DBUStart() != 0) return 1;
  using Run = std::pair<const char*, void (*)(benchmark::State&)>;
  const Run runs[] = {{"BM_LocalPipeGet", &failingOn<BM_LocalPipeGet>},
                      {"BM_PipeCallSameBytes", &failingOn<BM_PipeCallSameBytes>},
                      {"BM_LocalShmGet", &failingOn<BM_LocalShmGet>},
                      {"BM_ShmExchangeKeptOpen", &failingOn<BM_ShmExchangeKeptOpen>},
                      {"BM_EventPingPongSameBytes", &failingOn<BM_EventPingPongSameBytes>},
                      {"BM_ShmChannelOpenClose", &failingOn<BM_ShmChannelOpenClose>}};
  for (const auto& [name, fn] : runs)
    qxbench::registerRun(name, fn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DBUStop();
  kill(g_component, SIGTERM);
  waitpid(g_component, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
