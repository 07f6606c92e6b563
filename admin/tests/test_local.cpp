// Requests to this computer's components: the local administration
// component over its pipe and its shared-memory channel, their faults and
// fall-backs, the service started on demand, the in-process libraries and
// the translation hook.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <qlclient/eventlog.h>

#include "admintest.h"
#include "localcomponent.h"
#include "transport.h"

using namespace qlatest;

namespace {

const char kXltPipe[] = "\\\\.\\PIPE\\XLT\\FUNCTION.PIP";
const char kService[] = "QWSE/CLNT/SESSION/BUFFER";

uint16_t version(uint16_t component, DbuVersionRecord* record) {
  return DBUGetVersion(-1, component, 0, sizeof *record, record);
}

// The pipe calls the library makes, counted by message code; the first
// `busy` requests (code 8) are answered busy. s_busyAnswers counts the
// requests the pipe itself answered busy.
constexpr uint32_t kPipeBusy = 0x800700E7u;  // 231
std::atomic<uint32_t> s_busy{0}, s_probes{0}, s_requests{0}, s_xltCalls{0}, s_busyAnswers{0};
int32_t countingCall(const char* name, const void* request, uint32_t size, void* reply, uint32_t room,
                     uint32_t* got, uint32_t ms) {
  const uint8_t* m = static_cast<const uint8_t*>(request);
  if (std::strcmp(name, kXltPipe) == 0) ++s_xltCalls;
  if (m[2] == qla::kMsgProbe) ++s_probes;
  if (m[2] == qla::kMsgRequest) {
    ++s_requests;
    if (s_busy > 0) {
      --s_busy;
      return static_cast<int32_t>(kPipeBusy);
    }
  }
  const int32_t r = QXPipeCall(name, request, size, reply, room, got, ms);
  if (m[2] == qla::kMsgRequest && static_cast<uint32_t>(r) == kPipeBusy) ++s_busyAnswers;
  return r;
}
struct Counting {
  Counting() {
    s_busy = s_probes = s_requests = s_xltCalls = s_busyAnswers = 0;
    qla::SetPipeCallForTest(&countingCall);
  }
  ~Counting() { qla::SetPipeCallForTest(nullptr); }
};

// An empty reply needs no room: a caller may offer none (no buffer).
TEST(AdminLocalView, EmptyReplyCopiedIntoNoRoom) {
  std::vector<uint8_t> view(qla::kViewData + qla::kReplyAt + 4, 0);
  uint32_t length = 1;
  EXPECT_EQ(qla::CopyReply(view.data(), view.size(), nullptr, 0, &length), 0u);
  EXPECT_EQ(length, 0u);
  view[qla::kViewReplyLength] = 1;
  EXPECT_EQ(qla::CopyReply(view.data(), view.size(), nullptr, 0, &length), 4083u);
}

ADMIN_TEST(AdminLocal, ComponentsWithoutTransportAreNotLoaded) {
  Started started;
  DbuVersionRecord v{};
  uint8_t value[16] = {};
  for (uint16_t c : {8, 11, 13, 18, 20, 21}) {
    EXPECT_EQ(version(c, &v), 4083u) << c;
    EXPECT_EQ(DBUGetInfo(-1, c, 1, 0, nullptr, sizeof value, value), 4083u) << c;
  }
}

ADMIN_TEST(AdminLocal, WorkstationWithoutBufferIsReachedOverThePipe) {
  Started started;
  auto c = startComponent({"--pipe", kEnginePipe, "--version", "10.10"});
  Counting counting;
  DbuVersionRecord v{};
  ASSERT_EQ(version(5, &v), 0u);
  EXPECT_EQ(v.major, 10u);
  ASSERT_EQ(version(5, &v), 0u);
  // One probe, then requests only: the entry stays a pipe entry.
  EXPECT_EQ(s_probes.load(), 1u);
  EXPECT_EQ(c->codes(kEnginePipe), "7,8,8");
}

// The channel is opened once for the engine and kept: one open message,
// then requests only, until the library stops.
ADMIN_TEST(AdminLocal, SharedMemoryChannelIsOpenedOnceForItsEngine) {
  Started started;
  auto c = startComponent({"--shm", kWorkstation, "--version", "10.10"}, "admin-value 5 1000 0a0b0c0d\n");
  const uint32_t opens = qla::ChannelOpensForTest(5);
  DbuVersionRecord v{};
  ASSERT_EQ(version(5, &v), 0u);
  EXPECT_EQ(v.major, 10u);
  uint8_t value[8] = {};
  ASSERT_EQ(DBUGetInfo(-1, 5, 1000, 0, nullptr, sizeof value, value), 0u);
  EXPECT_EQ(Bytes(value, value + 4), (Bytes{10, 11, 12, 13}));
  const uint8_t next[] = {1, 2, 3};
  EXPECT_EQ(DBUSetInfo(-1, 5, 1000, sizeof next, next), 0u);
  EXPECT_EQ(c->codes(kWorkstation), "12,8,8,8");
  EXPECT_EQ(qla::ChannelOpensForTest(5), opens + 1);
  // A stop closes it; the next request opens it again.
  EXPECT_EQ(DBUStop(), 0u);
  EXPECT_EQ(DBUStart(), 0u);
  ASSERT_EQ(version(5, &v), 0u);
  EXPECT_EQ(c->codes(kWorkstation), "12,8,8,8,12,8");
  EXPECT_EQ(qla::ChannelOpensForTest(5), opens + 2);
}

// An engine that ends between two requests (stopped or killed) while this
// process keeps its channel: the next request finds it gone and opens the
// channel of the engine started in its place, with an open message; that
// channel is kept in turn. With no engine there the request is not loaded.
ADMIN_TEST(AdminLocal, SharedMemoryEngineRestartedIsFoundAndReopened) {
  Started started;
  for (const int signo : {SIGTERM, SIGKILL}) {
    auto first = startComponent({"--shm", kWorkstation, "--version", "10.10"});
    DbuVersionRecord v{};
    ASSERT_EQ(version(5, &v), 0u);
    ASSERT_EQ(version(5, &v), 0u);
    EXPECT_EQ(first->codes(kWorkstation), "12,8,8") << signo;
    kill(first->pid, signo);
    qxtest::exitCodeOf(first->pid);
    first->pid = -1;
    auto second = startComponent({"--shm", kWorkstation, "--version", "11.20"});
    const uint32_t opens = qla::ChannelOpensForTest(5);
    ASSERT_EQ(version(5, &v), 0u) << signo;
    EXPECT_EQ(v.major, 11u);
    ASSERT_EQ(version(5, &v), 0u);
    EXPECT_EQ(second->codes(kWorkstation), "12,8,8") << signo;
    EXPECT_EQ(qla::ChannelOpensForTest(5), opens + 1);
    second->end();
    EXPECT_EQ(version(5, &v), 4083u) << signo;
  }
}

ADMIN_TEST(AdminLocal, MessageLongerThanTheViewTakesIsNotSent) {
  Started started;
  auto c = startComponent({"--shm", kWorkstation, "--version", "10.10", "--capacity", "4096"},
                          "admin-value 5 1000 00\n");
  std::vector<uint8_t> big(4096, 1);
  EXPECT_EQ(DBUSetInfo(-1, 5, 1000, static_cast<uint32_t>(big.size()), big.data()), 4099u);
  EXPECT_EQ(c->codes(kWorkstation), "12");
  big.resize(3000);
  // The channel itself is sound: it stays open.
  EXPECT_EQ(DBUSetInfo(-1, 5, 1000, static_cast<uint32_t>(big.size()), big.data()), 0u);
  EXPECT_EQ(c->codes(kWorkstation), "12,8");
}

ADMIN_TEST(AdminLocal, PipeBusyIsRetriedTwentyTimes) {
  Started started;
  auto c = startComponent({"--pipe", kEnginePipe, "--version", "10.10"});
  Counting counting;
  DbuVersionRecord v{};
  struct Case {
    uint32_t busy;
    uint16_t status;
  };
  for (const Case k : {Case{19, 0}, Case{20, 4083}}) {
    s_requests = 0;
    s_busy = k.busy;
    EXPECT_EQ(version(5, &v), k.status) << k.busy;
    EXPECT_EQ(s_requests.load(), std::min<uint32_t>(k.busy + 1, 20)) << k.busy;
  }
}

// Polls until `done` holds, for at most 20 s.
template <typename Fn>
bool within20s(Fn done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

size_t countOf(const std::string& codes, const std::string& code) {
  size_t n = 0;
  std::istringstream in(codes);
  for (std::string c; std::getline(in, c, ',');) n += c == code;
  return n;
}

// Two requests of other threads hold both of the pipe's instances, so a
// third finds the pipe busy and tries again every 50 ms: freed after its
// first busy answer it gets through; never freed it ends after twenty
// tries. The held ones are answered once the component lets them go.
ADMIN_TEST(AdminLocal, PipeBusyWhileEveryInstanceServes) {
  Started started;
  struct Case {
    bool freed;
    uint16_t status;
  };
  for (const Case k : {Case{true, 0}, Case{false, 4083}}) {
    auto c = startComponent({"--pipe", kEnginePipe, "--version", "10.10", "--instances", "2"}, "set hold 2\n");
    Counting counting;
    std::atomic<int> answered{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < 2; ++i)
      holders.emplace_back([&] {
        DbuVersionRecord v{};
        if (version(5, &v) == 0 && v.major == 10) ++answered;
      });
    EXPECT_TRUE(within20s([&] { return countOf(c->codes(kEnginePipe), "8") == 2; })) << k.freed;
    s_requests = 0;
    s_busyAnswers = 0;
    std::atomic<uint16_t> status{0xFFFF};
    std::thread third([&] {
      DbuVersionRecord v{};
      status = version(5, &v);
    });
    if (k.freed) {
      EXPECT_TRUE(within20s([] { return s_busyAnswers > 0; }));
      kill(c->pid, SIGUSR1);
    }
    third.join();
    EXPECT_EQ(status.load(), k.status) << k.freed;
    if (k.freed) {
      EXPECT_GE(s_busyAnswers.load(), 1u);
      EXPECT_LT(s_busyAnswers.load(), 20u);
      EXPECT_EQ(s_requests.load(), s_busyAnswers.load() + 1);
      EXPECT_EQ(countOf(c->codes(kEnginePipe), "8"), 3u);
    } else {
      EXPECT_EQ(s_busyAnswers.load(), 20u);
      EXPECT_EQ(s_requests.load(), 20u);
      EXPECT_EQ(countOf(c->codes(kEnginePipe), "8"), 2u);
      kill(c->pid, SIGUSR1);
    }
    for (std::thread& t : holders) t.join();
    EXPECT_EQ(answered.load(), 2) << k.freed;
  }
}

// A client of another process on the component's channel: it maps the
// view and opens the objects it names, takes the channel mutex when told
// to, then sends a version request for component 5 when told to and
// waits for its reply; each step is the test's to start.
class OtherClient {
 public:
  explicit OtherClient(const char* channel) : m_thread([this, channel] { run(channel); }) {}
  ~OtherClient() {
    step(kDone);
    m_thread.join();
  }
  void step(int to) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_step = std::max(m_step, to);
    m_changed.notify_all();
  }
  bool reached(int state) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_state >= state; });
  }
  // The status of the reply, 0xFFFF without one.
  uint16_t status() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_status;
  }
  static constexpr int kHold = 1, kSend = 2, kDone = 3;

 private:
  void await(int to) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_step >= to; });
  }
  void reach(int state) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = state;
    m_changed.notify_all();
  }
  void run(const char* channel) {
    QXSharedMemHandle section = QX_INVALID_HANDLE;
    void* address = nullptr;
    QXNamedEventHandle request = QX_INVALID_HANDLE, reply = QX_INVALID_HANDLE;
    QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
    if (QX_SUCCEEDED(QXSharedMemOpen(channel, QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, &section)) &&
        QX_SUCCEEDED(QXSharedMemAttach(section, QX_OPEN_READ | QX_OPEN_WRITE, &address))) {
      uint8_t* view = static_cast<uint8_t*>(address);
      auto name = [&](uint32_t at) { return std::string(reinterpret_cast<const char*>(view + at)); };
      if (QX_SUCCEEDED(QXNamedEventOpen(name(qla::kViewRequestEvent).c_str(), &request)) &&
          QX_SUCCEEDED(QXNamedEventOpen(name(qla::kViewReplyEvent).c_str(), &reply)) &&
          QX_SUCCEEDED(QXNamedMutexOpen(name(qla::kViewMutex).c_str(), &mutex))) {
        await(kHold);
        if (QXNamedMutexWait(mutex, 10000) == QX_S_OK) {
          reach(kHold);
          await(kSend);
          if (m_step < kDone) exchange(view, request, reply);
          QXNamedMutexRelease(mutex);
        }
      }
      QXSharedMemDetach(address);
    }
    QXNamedMutexClose(mutex);
    QXNamedEventClose(request);
    QXNamedEventClose(reply);
    QXSharedMemClose(section);
    reach(kDone);
  }
  void exchange(uint8_t* view, QXNamedEventHandle request, QXNamedEventHandle reply) {
    uint8_t message[DBU_BLOCK_AREA + DBU_DATA_AREA(DBU_HEADER_SIZE)] = {};
    qla::PutPrefix(message, qla::kMsgRequest, DBU_BLOCK_CAPACITY);
    uint8_t* b = message + DBU_BLOCK_AREA;
    b[DBU_BLOCK_LENGTH] = DBU_DATA_AREA(DBU_HEADER_SIZE);
    b[DBU_BLOCK_COMPONENT + 1] = 5;
    b[DBU_BLOCK_HEADER_OFFSET] = DBU_BLOCK_HEADER;
    b[DBU_BLOCK_CLASS] = DBU_BLOCK_CLASS_ADMIN;
    b[DBU_BLOCK_CLIENT_TAG] = 'U', b[DBU_BLOCK_CLIENT_TAG + 1] = 'R';
    DbuRequestHeader h{};
    std::memcpy(&h.magic, DBU_MAGIC_BYTES, 4);
    h.kind = DBU_KIND_VERSION_NEW;
    h.status = DBU_STATUS_PENDING;
    h.terminalSession = DBU_NO_TERMINAL_SESSION;
    h.session = 0xFFFFFFFFu;
    h.component = 5;
    h.receiveSize = DBU_VERSION_RECORD_SIZE;
    std::memcpy(b + DBU_BLOCK_HEADER, &h, sizeof h);
    std::memcpy(view + qla::kViewData, message, sizeof message);
    const uint32_t length = sizeof message;
    std::memcpy(view + qla::kViewRequestLength, &length, 4);
    reach(kSend);
    if (QX_FAILED(QXNamedEventSet(request)) || QXNamedEventWait(reply, 20000) != QX_S_OK || u16(view + 2) == 0)
      return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_status = u16(view + qla::kViewData + qla::kReplyAt + 2 + DBU_BLOCK_HEADER + 8);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_step = 0, m_state = 0;
  uint16_t m_status = 0xFFFF;
  std::thread m_thread;
};

// Whether the thread waits in the kernel on a futex (the channel mutex).
bool waitsOnFutex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return in >> number && number == SYS_futex;
}

// While the component serves another client's request its ready word is
// down: a request that maps the view then is refused at once, with no
// message sent, and the component that never becomes free refuses every
// one so. Once it has answered, the next request goes through.
ADMIN_TEST(AdminLocal, SharedMemoryRefusedWhileTheComponentServes) {
  Started started;
  auto c = startComponent({"--shm", kWorkstation, "--version", "10.10"}, "set hold 1\n");
  OtherClient other(kWorkstation);
  other.step(OtherClient::kSend);
  EXPECT_TRUE(within20s([&] { return c->codes(kWorkstation) == "8"; }));
  DbuVersionRecord v{};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(version(5, &v), 4083u);
  EXPECT_EQ(c->codes(kWorkstation), "8");
  kill(c->pid, SIGUSR1);
  EXPECT_TRUE(other.reached(OtherClient::kDone));
  EXPECT_EQ(other.status(), 0u);
  EXPECT_EQ(version(5, &v), 0u);
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(c->codes(kWorkstation), "8,12,8");
}

// A request that found the view ready waits for the channel mutex while
// another client holds it, through the other's request served with the
// ready word down, and is then sent and answered; a mutex never given
// back ends the wait after 10 s with 4083, nothing sent.
ADMIN_TEST(AdminLocal, SharedMemoryWaitsForTheChannelMutex) {
  Started started;
  for (const bool released : {true, false}) {
    auto c = startComponent({"--shm", kWorkstation, "--version", "10.10"}, "set hold 1\n");
    auto other = std::make_unique<OtherClient>(kWorkstation);
    other->step(OtherClient::kHold);
    EXPECT_TRUE(other->reached(OtherClient::kHold));
    std::atomic<pid_t> tid{0};
    std::atomic<uint16_t> status{0xFFFF};
    std::thread mine([&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      DbuVersionRecord v{};
      status = version(5, &v);
    });
    EXPECT_TRUE(within20s([&] { return tid != 0 && waitsOnFutex(tid); }));
    if (released) {
      other->step(OtherClient::kSend);
      EXPECT_TRUE(within20s([&] { return c->codes(kWorkstation) == "8"; }));
      kill(c->pid, SIGUSR1);
      EXPECT_TRUE(other->reached(OtherClient::kDone));
      EXPECT_EQ(other->status(), 0u);
    }
    mine.join();
    EXPECT_EQ(status.load(), released ? 0u : 4083u);
    EXPECT_EQ(c->codes(kWorkstation), released ? "8,12,8" : "");
    other.reset();
  }
}

ADMIN_TEST(AdminLocal, ProbeRefusedOtherThanMissingMakesTheEntryReady) {
  // A run folder that others may write to: every pipe call is refused
  // with access denied.
  const std::string run = childDir() + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(chmod(run.c_str(), 0777), 0);
  ASSERT_EQ(setenv("QX_RUN_DIR", run.c_str(), 1), 0);
  Started started;
  Counting counting;
  DbuVersionRecord v{};
  EXPECT_EQ(version(1, &v), 4083u);  // the exchange is refused too
  EXPECT_EQ(version(1, &v), 4083u);
  EXPECT_EQ(s_probes.load(), 1u);
  EXPECT_EQ(s_requests.load(), 2u);
  unsetenv("QX_RUN_DIR");
}

ADMIN_TEST(AdminLocal, SharedMemoryFaultsAreNotLoaded) {
  Started started;
  struct Case {
    std::vector<std::string> args;
    const char* seen;
  };
  const Case cases[] = {
      {{"--ready", "0"}, ""},              // the view is refused before any message
      {{"--reply-len", "70000"}, "12"},    // the open's reply length runs past the view
      {{"--no-reply"}, "12,8"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"--shm", kWorkstation, "--version", "10.10"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    auto c = startComponent(args);
    DbuVersionRecord v{};
    const auto before = std::chrono::steady_clock::now();
    if (k.args[0] == "--no-reply") {
      // The component lives but never answers: the wait is bounded.
      EXPECT_EQ(version(5, &v), 4083u);
      EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(70));
    } else {
      EXPECT_EQ(version(5, &v), 4083u) << k.args[0];
    }
    EXPECT_EQ(c->codes(kWorkstation), k.seen) << k.args[0];
  }
}

ADMIN_TEST(AdminLocal, ComponentKilledMidExchangeThenReopened) {
  Started started;
  auto c = startComponent({"--shm", kWorkstation, "--version", "10.10", "--kill-at", "1"});
  DbuVersionRecord v{};
  EXPECT_EQ(version(5, &v), 4083u);
  qxtest::exitCodeOf(c->pid);
  c->pid = -1;
  auto next = startComponent({"--shm", kWorkstation, "--version", "10.10"});
  EXPECT_EQ(version(5, &v), 0u);
  EXPECT_EQ(next->codes(kWorkstation), "12,8");
}

// The service program in a temporary install folder's bin.
struct ServiceFolder {
  std::string bin;
  explicit ServiceFolder(const std::vector<std::string>& args) {
    bin = childDir() + "/install/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(QLATEST_ADMINLOCAL, bin + "/QLSVCMGR32");
    std::ofstream out(bin + "/QLSVCMGR32.args");
    for (const std::string& a : args) out << a << '\n';
    const std::string dir = childDir() + "/install";
    setString(kInstallKey, u"InstallDir64", dir);
  }
  std::string started() const { return readFile(bin + "/QLSVCMGR32.started"); }
};

const std::u16string kRouterKey = u"SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings";

ADMIN_TEST(AdminLocal, ServiceStartsOnDemandFromTheInstallFolder) {
  Started started;
  ServiceFolder folder({"--shm", kService, "--version", "10.10", "--script", childDir() + "/svc.script"});
  std::ofstream(childDir() + "/svc.script") << "admin-version 22 10.10 LUVS\nadmin-value 22 1 01020304\n"
                                               "admin-value 22 5 05060708\n";
  setString(kRouterKey, u"Use Cache Engine", "no");
  setString(kRouterKey, u"Local", "no");
  // A program of that name in the current folder is never started.
  const std::string here = childDir() + "/here";
  std::filesystem::create_directories(here);
  std::filesystem::copy_file(QLATEST_ADMINLOCAL, here + "/QLSVCMGR32");
  std::filesystem::current_path(here);
  uint8_t value[8] = {};
  EXPECT_EQ(DBUGetInfo(-1, 22, 5, 0, nullptr, sizeof value, value), 4083u);
  EXPECT_EQ(folder.started(), "");
  EXPECT_EQ(readFile(here + "/QLSVCMGR32.started"), "");
  // Option 1 starts it regardless of the settings.
  EXPECT_EQ(DBUGetInfo(-1, 22, 1, 0, nullptr, sizeof value, value), 0u);
  EXPECT_EQ(Bytes(value, value + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(folder.started(), "AUTOSTART\n");
  // Running now: no second start.
  EXPECT_EQ(DBUGetInfo(-1, 22, 5, 0, nullptr, sizeof value, value), 0u);
  EXPECT_EQ(folder.started(), "AUTOSTART\n");
  EXPECT_EQ(readFile(here + "/QLSVCMGR32.started"), "");
  // The started service is this test's to end: by the pid on its channel.
  std::ifstream pids(folder.bin + "/QLSVCMGR32.pid");
  pid_t pid = 0;
  if (pids >> pid && pid > 1) kill(pid, SIGTERM);
}

ADMIN_TEST(AdminLocal, InProcessLibrariesAnswerDirectly) {
  // The router leaves the mutexes its load made when it is unloaded: a
  // reference of the test's own keeps them reachable past the stop.
  void* held = dlopen(QLATEST_QLROUTER, RTLD_NOW);
  ASSERT_TRUE(held) << dlerror();
  Started started;
  DbuVersionRecord router{}, twin{};
  ASSERT_EQ(version(7, &router), 0u);
  ASSERT_EQ(version(12, &twin), 0u);
  EXPECT_EQ(std::memcmp(&router, &twin, sizeof router), 0);
  // Component 9 answers as the communications layer's own entry does.
  using Get = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*, uint32_t, void*);
  const Get own = layerSymbol<Get>("DBUGetInfo");
  ASSERT_TRUE(own);
  uint8_t mine[22] = {}, theirs[22] = {};
  // The layer writes a missing value back on its first read: that one is
  // its own.
  ASSERT_EQ(own(-1, 9, 4, 0, nullptr, sizeof theirs, theirs), 0u);
  ASSERT_EQ(own(-1, 9, 4, 0, nullptr, sizeof theirs, theirs), 0u);
  ASSERT_EQ(DBUGetInfo(-1, 9, 4, 0, nullptr, sizeof mine, mine), 0u);
  EXPECT_EQ(Bytes(mine, mine + 22), Bytes(theirs, theirs + 22));
  EXPECT_EQ(u32(mine + 10), 0u);
  EXPECT_EQ(u32(mine + 14), 256u);
  EXPECT_EQ(u32(mine + 18), 16u);
}

ADMIN_TEST(AdminLocal, LibraryWithoutEntryPointsIsNotLoaded) {
  // The install folder's communications layer lacks the settings entries.
  const std::string bin = childDir() + "/install/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(QLATEST_FAKEQLNET, bin + "/libqlnet.so");
  setString(kInstallKey, u"InstallDir64", childDir() + "/install");
  setString(QL_EVENTLOG_KEY, u"EventLogDirectory", childDir());
  Started started;
  uint8_t value[22] = {};
  EXPECT_EQ(DBUGetInfo(-1, 9, 4, 0, nullptr, sizeof value, value), 4083u);
  EXPECT_NE(readFile(childDir() + "/qltn.log").find("GetProcAddress for DBU entry points failed for component, "),
            std::string::npos);
}

ADMIN_TEST(AdminLocal, TranslationHookTakesTheTranslationPipe) {
  Started started;
  EXPECT_EQ(DtSetInternalFlags(1), 7004u);
  EXPECT_EQ(DtSetInternalFlags(0), 0u);
  void* engine = dlopen(QLATEST_XLTENGINE, RTLD_NOW);
  ASSERT_TRUE(engine) << dlerror();
  Counting counting;
  ASSERT_EQ(DtSetInternalFlags(1), 0u);
  EXPECT_EQ(DtSetInternalFlags(1), 0u);
  DbuVersionRecord v{};
  ASSERT_EQ(version(25, &v), 0u);
  EXPECT_EQ(std::string(v.platform, 4), "XLTE");
  using Calls = uint32_t (*)();
  EXPECT_GE(reinterpret_cast<Calls>(dlsym(engine, "xltCalls"))(), 1u);
  EXPECT_EQ(s_xltCalls.load(), 0u);
  EXPECT_EQ(DtSetInternalFlags(0), 0u);
  // Without the hook the pipe is asked again (and is not there).
  EXPECT_EQ(DBUStop(), 0u);
  EXPECT_EQ(DBUStart(), 0u);
  EXPECT_EQ(version(25, &v), 4083u);
  EXPECT_GE(s_xltCalls.load(), 1u);
  dlclose(engine);
}

}  // namespace

namespace {

// Threads that reach one shared-memory entry at once share its channel,
// one exchange at a time: every request gets its own answer.
ADMIN_TEST(AdminLocal, SharedMemoryUnderConcurrentThreads) {
  Started started;
  auto c = startComponent({"--shm", kWorkstation, "--version", "10.10"},
                          "admin-value 5 1000 0a0b0c0d\nadmin-value 5 1001 01020304\n");
  constexpr int kThreads = 4, kRounds = 40;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const uint16_t option = static_cast<uint16_t>(1000 + ((t + i) & 1));
        uint8_t value[8] = {};
        if (DBUGetInfo(-1, 5, option, 0, nullptr, sizeof value, value) == 0 &&
            value[0] == (option == 1000 ? 10 : 1))
          ++good;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
}

}  // namespace
