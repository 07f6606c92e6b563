// Requests to this computer's components: the local administration
// component over its pipe and its shared-memory channel, their faults and
// fall-backs, the service started on demand, the in-process libraries and
// the translation hook.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <fstream>
#include <sstream>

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
// `busy` requests (code 8) are answered busy.
std::atomic<uint32_t> s_busy{0}, s_probes{0}, s_requests{0}, s_xltCalls{0};
int32_t countingCall(const char* name, const void* request, uint32_t size, void* reply, uint32_t room,
                     uint32_t* got, uint32_t ms) {
  const uint8_t* m = static_cast<const uint8_t*>(request);
  if (std::strcmp(name, kXltPipe) == 0) ++s_xltCalls;
  if (m[2] == qla::kMsgProbe) ++s_probes;
  if (m[2] == qla::kMsgRequest) {
    ++s_requests;
    if (s_busy > 0) {
      --s_busy;
      return static_cast<int32_t>(0x800700E7u);  // 231, pipe busy
    }
  }
  return QXPipeCall(name, request, size, reply, room, got, ms);
}
struct Counting {
  Counting() {
    s_busy = s_probes = s_requests = s_xltCalls = 0;
    qla::SetPipeCallForTest(&countingCall);
  }
  ~Counting() { qla::SetPipeCallForTest(nullptr); }
};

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

ADMIN_TEST(AdminLocal, SharedMemoryIsOpenedForEveryExchange) {
  Started started;
  auto c = startComponent({"--shm", kWorkstation, "--version", "10.10"}, "admin-value 5 1000 0a0b0c0d\n");
  DbuVersionRecord v{};
  ASSERT_EQ(version(5, &v), 0u);
  EXPECT_EQ(v.major, 10u);
  uint8_t value[8] = {};
  ASSERT_EQ(DBUGetInfo(-1, 5, 1000, 0, nullptr, sizeof value, value), 0u);
  EXPECT_EQ(Bytes(value, value + 4), (Bytes{10, 11, 12, 13}));
  const uint8_t next[] = {1, 2, 3};
  EXPECT_EQ(DBUSetInfo(-1, 5, 1000, sizeof next, next), 0u);
  EXPECT_EQ(c->codes(kWorkstation), "12,8,12,8,12,8");
}

ADMIN_TEST(AdminLocal, MessageLongerThanTheViewTakesIsNotSent) {
  Started started;
  auto c = startComponent({"--shm", kWorkstation, "--version", "10.10", "--capacity", "4096"},
                          "admin-value 5 1000 00\n");
  std::vector<uint8_t> big(4096, 1);
  EXPECT_EQ(DBUSetInfo(-1, 5, 1000, static_cast<uint32_t>(big.size()), big.data()), 4099u);
  EXPECT_EQ(c->codes(kWorkstation), "12");
  big.resize(3000);
  EXPECT_EQ(DBUSetInfo(-1, 5, 1000, static_cast<uint32_t>(big.size()), big.data()), 0u);
  EXPECT_EQ(c->codes(kWorkstation), "12,12,8");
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

// Threads that reach one shared-memory entry at once each open and close
// their own view and handles: every request gets its own answer.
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
