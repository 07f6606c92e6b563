// The local engine channel against the record-level test engine: attach
// in both modes, the bytes the engine receives, slots and their growth,
// the engine's failures, an engine that dies or never answers, the
// auto-start and the objects' permissions. Every case runs in a child with
// a named-object namespace and a run folder of its own.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <qlrouter/srb.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>

#include <barrier>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <vector>

#include "remote/remote.h"
#include "qxtest_rlengine.h"
#include "routertest.h"
#include "srbint.h"

using namespace qlrtest;
using qxtest::RlEngine;
using qxtest::RlEngineConfig;

namespace {

namespace fs = std::filesystem;

// The named objects of a namespace that exist now.
std::vector<std::string> objectsOf(const std::string& ns) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/shm", ec))
    if (e.path().filename().string().rfind(ns + ".", 0) == 0) found.push_back(e.path().string());
  return found;
}

void runLocalChild(const std::string& test, bool checkLeftovers) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string ns = childNamespace(dir.path);
  const qxtest::ChildRun run = runRouterChildIn(test, dir.path);
  EXPECT_TRUE(run.passedOne()) << run.output;
  if (!checkLeftovers) return;
  EXPECT_EQ(objectsOf(ns), std::vector<std::string>{});
  std::vector<std::string> inRun;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir.path + "/run", ec)) inRun.push_back(e.path().string());
  EXPECT_EQ(inRun, std::vector<std::string>{});
}

}  // namespace

#define LOCAL_TEST_WITH(Name, check)                                                \
  void LocalBody_##Name();                                                          \
  TEST(RouterLocalChild, DISABLED_##Name) {                                         \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of RouterLocal." #Name; \
    LocalBody_##Name();                                                             \
    qlrtest::flushFactories();                                                      \
  }                                                                                 \
  TEST(RouterLocal, Name) { runLocalChild("RouterLocalChild.DISABLED_" #Name, check); } \
  void LocalBody_##Name()
#define LOCAL_TEST(Name) LOCAL_TEST_WITH(Name, false)

namespace {

using qlsrb::getU16;
using qlsrb::getU32;

// The channel's waits, short: each real value is checked by one test only.
constexpr uint32_t kShortRetryMs = 300;
void shortWaits(bool realReply = false, bool realGap = false) {
  qlr::LocalEngineWaits w;
  if (!realReply) w.replyMs = 400;
  w.retryMs = kShortRetryMs;
  if (!realGap) w.pipeGapMs = 5;
  qlr::SetLocalEngineWaitsForTest(w);
}

std::string hexOf(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// An engine that is stopped (not killed) at the end, so that it takes its
// objects with it.
struct Engine {
  std::unique_ptr<RlEngine> e;
  explicit Engine(const RlEngineConfig& config) {
    std::string error;
    e = RlEngine::start(config, childDir(), &error);
    EXPECT_TRUE(e) << error;
  }
  ~Engine() {
    if (e) e->stop();
  }
  RlEngine* operator->() { return e.get(); }
  explicit operator bool() const { return e != nullptr; }

  std::vector<std::vector<uint8_t>> of(char face) const {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : e->received())
      if (r.face == face) out.push_back(r.bytes);
    return out;
  }
  // The function codes in the order they came.
  std::vector<uint16_t> functions() const {
    std::vector<uint16_t> out;
    for (auto& f : of('F')) out.push_back(f.size() >= 4 ? getU16(f.data() + 2) : 0xFFFF);
    return out;
  }
  // Version requests of the old-style format, and capabilities requests.
  size_t versionRequests() const {
    size_t n = 0;
    for (auto& b : of('S'))
      if (b.size() == 65 && getU16(b.data() + 2) == qlsrb::kKindK && getU16(b.data() + 46) == 26) ++n;
    return n;
  }
  size_t capabilityRequests() const {
    size_t n = 0;
    for (auto& b : of('S'))
      if (b.size() == 104 && getU16(b.data() + 2) == qlsrb::kKindN && std::memcmp(b.data() + 88, "KVER", 4) == 0) ++n;
    return n;
  }
};

RlEngineConfig configFor(const std::string& mode, const std::string& script = "") {
  RlEngineConfig c;
  c.mode = mode;
  c.script = script;
  return c;
}

T_CLIENTID clientId(uint16_t word) {
  T_CLIENTID id{};
  std::memcpy(&id.tag, "LC", 2);
  id.id = word;
  return id;
}

// Operation 26 with a 10-byte buffer; the answer's length.
uint16_t version26(std::string* engineRecord, uint16_t client = 1) {
  uint8_t buffer[10] = {};
  uint16_t length = sizeof buffer;
  uint8_t pos[128] = {};
  T_CLIENTID id = clientId(client);
  const ZLK_STATUS status = ZLKCALLID(26, pos, buffer, &length, nullptr, 0, 0, &id);
  EXPECT_EQ(status, 0);
  if (engineRecord) *engineRecord = length >= 10 ? hexOf(buffer + 5, 5) : "";
  return length;
}

void startRouter() { ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0); }

uint32_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

struct Leaks {
  uint32_t mutexes = qlr::g_counters.openMutexes.load();
  uint32_t events = qlr::g_counters.openEvents.load();
  uint32_t allocs = qlr::g_counters.miscAllocs.load();
  void expectUnchanged() const {
    EXPECT_EQ(qlr::g_counters.openMutexes.load(), mutexes);
    EXPECT_EQ(qlr::g_counters.openEvents.load(), events);
    EXPECT_EQ(qlr::g_counters.miscAllocs.load(), allocs);
  }
};

void versionInMode(const std::string& mode) {
  prepareStore();
  Engine engine(configFor(mode));
  ASSERT_TRUE(engine);
  std::string record;
  ASSERT_EQ(version26(&record), 10);
  EXPECT_EQ(record, "07 00 5A 00 54");
  EXPECT_EQ(qlr::LocalEngineState().engineMode, mode == "pipe" ? 1u : 0u);

  const auto functions = engine.of('F');
  ASSERT_FALSE(functions.empty());
  const std::vector<uint8_t>& f = functions.front();
  ASSERT_EQ(f.size(), 82u);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  EXPECT_EQ(getU16(f.data() + 2), 1);
  EXPECT_EQ(getU32(f.data() + 8), 226u);
  EXPECT_EQ(getU16(f.data() + 22), pid & 0xFFFF);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 34), 4), "NMCL");
  EXPECT_EQ(getU32(f.data() + 38), pid);

  bool found = false;
  for (auto& b : engine.of('S')) {
    if (b.size() != 65 || getU16(b.data() + 46) != 26) continue;
    found = true;
    EXPECT_EQ(b[53], 0xFF);
    EXPECT_EQ(getU16(b.data() + 36), 5);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(engine.capabilityRequests(), 0u);
}

}  // namespace

LOCAL_TEST(VersionOfTheEngineOverThePipe) { versionInMode("pipe"); }
LOCAL_TEST(VersionOfTheEngineOverTheSessionBuffer) { versionInMode("buffer"); }

LOCAL_TEST(CapabilitiesAskedOnceForAnEngineOf815) {
  prepareStore();
  RlEngineConfig c = configFor("buffer");
  c.version = "8.15";
  Engine engine(c);
  ASSERT_TRUE(engine);
  std::string record;
  ASSERT_EQ(version26(&record, 1), 10);
  EXPECT_EQ(record, "08 00 0F 00 54");
  EXPECT_EQ(engine.capabilityRequests(), 1u);
  const size_t versions = engine.versionRequests();
  EXPECT_GE(versions, 1u);
  EXPECT_EQ(qlr::LocalClients(), 1u);
  // A second client: one version request more, the engine is known.
  ASSERT_EQ(version26(&record, 2), 10);
  EXPECT_EQ(engine.versionRequests(), versions + 1);
  EXPECT_EQ(engine.capabilityRequests(), 1u);
  EXPECT_EQ(engine.functions(), std::vector<uint16_t>{1});
  EXPECT_EQ(qlr::LocalClients(), 2u);
  // The first client's next call uses its session again.
  ASSERT_EQ(version26(&record, 1), 10);
  EXPECT_EQ(engine.versionRequests(), versions + 2);
  EXPECT_EQ(qlr::LocalClients(), 2u);
}

LOCAL_TEST(ContactingEnginesOfPaths) {
  prepareStore();
  setString(kRouterKey, u"Local", "no");
  Engine engine(configFor("pipe"));
  ASSERT_TRUE(engine);
  startRouter();
  uint32_t handle = 0, zero = 7;
  EXPECT_EQ(qlr::ContactEngine(qlr::LocalServerPath(), nullptr, &handle, &zero), CVERR_NO_LOCAL);
  EXPECT_EQ(zero, 0u);
  // Another computer's path without the communications layer (no name is
  // ever looked up).
  qlr::SetRemoteLibraryName(u"qlnet_absent.dll");
  char srv[] = "elsewhere", vol[] = "VOL", dir[] = "dir";
  NL_NORMALIZED_PATH remote{srv, vol, dir, nullptr, 0, NL_CTYPE_LANMAN};
  EXPECT_EQ(qlr::ContactEngine(&remote, nullptr, &handle, &zero), CVERR_NO_REMOTE);
  EXPECT_EQ(version26(nullptr), 5);
  EXPECT_TRUE(engine.of('F').empty());
  EXPECT_EQ(qlr::LocalClients(), 0u);
}

namespace {

// Four clients at once on threads of their own; their answers' lengths.
std::vector<uint16_t> fourAtOnce() {
  startRouter();
  std::vector<uint16_t> lengths(4);
  std::barrier start(4);
  std::vector<std::thread> threads;
  for (uint16_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      lengths[i] = version26(nullptr, static_cast<uint16_t>(10 + i));
    });
  for (auto& t : threads) t.join();
  return lengths;
}

size_t countOf(const std::vector<uint16_t>& v, uint16_t x) { return static_cast<size_t>(std::count(v.begin(), v.end(), x)); }

}  // namespace

LOCAL_TEST(SlotsGrowThroughFunction4) {
  prepareStore();
  RlEngineConfig c = configFor("buffer", "delay 26 400 always\n");
  c.slots = 2;
  c.maxSlots = 8;
  Engine engine(c);
  ASSERT_TRUE(engine);
  EXPECT_EQ(fourAtOnce(), (std::vector<uint16_t>{10, 10, 10, 10}));
  EXPECT_GE(countOf(engine.functions(), 4), 1u);
  EXPECT_GT(qlr::LocalEngineState().numThreads, 2u);
  EXPECT_GT(qlr::LocalEngineState().slots, 2u);
}

LOCAL_TEST(RequestsWaitForASlotWhenFunction4Fails) {
  prepareStore();
  RlEngineConfig c = configFor("pipe", "delay 26 300 always\nfuncstatus 4 95 always\n");
  c.slots = 2;
  Engine engine(c);
  ASSERT_TRUE(engine);
  EXPECT_EQ(fourAtOnce(), (std::vector<uint16_t>{10, 10, 10, 10}));
  EXPECT_GE(countOf(engine.functions(), 4), 1u);
  EXPECT_EQ(qlr::LocalEngineState().numThreads, 2u);
  EXPECT_EQ(qlr::LocalEngineState().slots, 2u);
}

LOCAL_TEST(AThreadNeverTakesASlotItHolds) {
  prepareStore();
  RlEngineConfig c = configFor("buffer");
  c.slots = 2;
  Engine engine(c);
  ASSERT_TRUE(engine);
  startRouter();
  ASSERT_EQ(qlr::InitLocalEngine(), 0);
  qlr::T_SRBBUF a{}, b{};
  ASSERT_EQ(qlr::GetSharedMemSrbBuffer(&a), 0);
  ASSERT_EQ(qlr::GetSharedMemSrbBuffer(&b), 0);
  EXPECT_NE(a.slotId, b.slotId);
  EXPECT_NE(a.buffer, b.buffer);
  EXPECT_EQ(a.size, 4096u + 355u);
  qlr::ReleaseSharedMemSrbBuffer(&a);
  qlr::ReleaseSharedMemSrbBuffer(&b);
  EXPECT_EQ(qlr::LocalEngineState().users, 0u);
}

LOCAL_TEST(BusyEngineIsAskedAgainAfterThreeSeconds) {
  prepareStore();
  struct Case {
    const char* script;
    uint16_t length;
    std::vector<uint16_t> functions;
  } cases[] = {
      {"funcstatus 1 65533\n", 10, {1, 3, 1}},
      // After the last refusal no end of session follows.
      {"funcstatus 1 65533 always\n", 5, {1, 3, 1}},
  };
  bool realRetry = true;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.script);
    // The first case waits the real three seconds, the second a short time.
    if (!realRetry) shortWaits();
    Engine engine(configFor("buffer", k.script));
    ASSERT_TRUE(engine);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(version26(nullptr), k.length);
    EXPECT_GE(elapsedMs(start), realRetry ? 3000u : kShortRetryMs);
    realRetry = false;
    EXPECT_EQ(engine.functions(), k.functions);
    qlr::ShutdownLocalIPC(false);
  }
}

LOCAL_TEST(EnginesThatCannotBeUsed) {
  shortWaits();
  prepareStore();
  startRouter();
  struct Case {
    const char* mode;
    const char* script;
    ZLK_STATUS status;
  } cases[] = {
      {"buffer", "sessmgrstate 0\n", CVERR_LOCAL_LOAD},
      {"buffer", "dsvers 1\n", CVERR_LOCAL_LOAD},
      {"buffer", "initdata-dsvers 1\n", CVERR_LOCAL_LOAD},
      {"pipe", "slot-dsvers 1 1\n", CVERR_LOCAL_LOAD},
      {"buffer", "funcreply-len 1 1 always\n", ZERR_SESSION_INVALID},
      {"pipe", "funcreply-len 1 1 always\n", ZERR_SESSION_INVALID},
      // Two bytes answer function 1 (which asks for 226): its status counts.
      {"pipe", "funcreply-len 1 2\nfuncstatus 1 97\n", 97},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + ": " + k.script);
    Engine engine(configFor(k.mode, k.script));
    ASSERT_TRUE(engine);
    const Leaks before;
    EXPECT_EQ(qlr::InitLocalEngine(), k.status);
    const qlr::LocalEngineView v = qlr::LocalEngineState();
    EXPECT_EQ(v.ipcStatus, 10);
    EXPECT_EQ(v.engineMode, 9u);
    EXPECT_EQ(v.slots, 0u);
    before.expectUnchanged();
  }
}

LOCAL_TEST(ABusyPipeIsCalledTwentyTimes) {
  shortWaits(false, true);
  prepareStore("99");
  startRouter();
  Engine engine(configFor("pipe", "pipe-busy always\n"));
  ASSERT_TRUE(engine);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qlr::InitLocalEngine(), ZERR_SESSION_INVALID);
  // Two attempts of 20 calls, 50 ms apart.
  EXPECT_GE(elapsedMs(start), 2 * 19 * 50u + kShortRetryMs);
  if (QX_TRACE_CALLS) {
    const std::string trace = traceText();
    size_t calls = 0;
    for (size_t at = 0; (at = trace.find("TransactPipe: function 1, pipe error 231", at)) != std::string::npos; ++at)
      ++calls;
    EXPECT_EQ(calls, 40u);
  }
  EXPECT_TRUE(engine.of('F').empty());
}

LOCAL_TEST(AKilledEngineGives95AndANewOneIsAttached) {
  prepareStore();
  {
    Engine engine(configFor("buffer", "hang 26 1\n"));
    ASSERT_TRUE(engine);
    startRouter();
    ASSERT_EQ(qlr::InitLocalEngine(), 0);
    std::atomic<bool> killed{false};
    std::thread killer([&] {
      // Once the request waits in the engine.
      EXPECT_TRUE(waitFor([&] { return !engine.of('S').empty(); }));
      killed = true;
      engine->kill();
    });
    qlr::T_SRBBUF* buffer = nullptr;
    ASSERT_EQ(qlr::GetSRBBuffer(0, 0, &buffer), 0);
    qlsrb::putU16(buffer->buffer, 64);
    qlsrb::putU16(buffer->buffer + 2, qlsrb::kKindK);
    qlsrb::putU16(buffer->buffer + 46, 26);
    // The wait has no time-out of its own: it ends when the death is seen.
    // A wait that does not end fails the test instead of hanging it.
    auto waiting = std::async(std::launch::async, [buffer] { return qlr::SendReceiveIPCLocal(buffer); });
    if (waiting.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the request still waits a minute after the engine was killed";
      std::_Exit(1);
    }
    EXPECT_EQ(waiting.get(), ZERR_SESSION_INVALID);
    killer.join();
    ASSERT_TRUE(killed);
    EXPECT_TRUE(qlr::LocalEngineState().engineGone);
    // From now on 95 at once.
    EXPECT_EQ(qlr::SendReceiveIPCLocal(buffer), ZERR_SESSION_INVALID);
    qlr::FreeSRBBuffer(buffer);
    // The last holder took the channel down.
    EXPECT_EQ(qlr::LocalEngineState().ipcStatus, 10);
  }
  Engine fresh(configFor("buffer"));
  ASSERT_TRUE(fresh);
  std::string record;
  EXPECT_EQ(version26(&record), 10);
  EXPECT_EQ(record, "07 00 5A 00 54");
}

LOCAL_TEST(AnEngineKilledWhileARequestWaitsAnswersWithinTwoSeconds) {
  prepareStore();
  Engine engine(configFor("pipe", "kill 26\n"));
  ASSERT_TRUE(engine);
  const auto start = std::chrono::steady_clock::now();
  // The engine dies on the first version request: operation 26 answers
  // the router's record alone. The death is seen within a slice of the
  // wait; a death missed would wait out the pipe's 10 s. The bound between
  // leaves a loaded machine four times the two seconds.
  EXPECT_EQ(version26(nullptr), 5);
  EXPECT_LT(elapsedMs(start), 8000u);
  EXPECT_EQ(qlr::LocalEngineState().ipcStatus, 10);
  Engine fresh(configFor("pipe"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(version26(nullptr), 10);
}

LOCAL_TEST(AnEngineThatNeverAnswersGives95) {
  shortWaits(true);
  prepareStore();
  startRouter();
  Engine engine(configFor("buffer", "hang-func 1 always\n"));
  ASSERT_TRUE(engine);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qlr::InitLocalEngine(), ZERR_SESSION_INVALID);
  // Two attempts of 5 s for the reply (the real wait), a pause apart.
  EXPECT_GE(elapsedMs(start), 2 * 5000u + kShortRetryMs);
  EXPECT_EQ(engine.functions(), (std::vector<uint16_t>{1, 3, 1, 3}));
}

LOCAL_TEST_WITH(NothingIsLeftBehind, true) {
  prepareStore();
  Engine engine(configFor("pipe"));
  ASSERT_TRUE(engine);
  EXPECT_EQ(version26(nullptr), 10);
  qlr::T_SRBBUF* buffer = nullptr;
  ASSERT_EQ(qlr::GetSRBBuffer(0, 0, &buffer), 0);
  qlr::FreeSRBBuffer(buffer);
}

LOCAL_TEST(AnEngineStateOtherThanActiveGives95) {
  prepareStore();
  Engine engine(configFor("pipe", "enginestate 3 after 10\n"));
  ASSERT_TRUE(engine);
  std::vector<uint16_t> lengths;
  for (int i = 0; i < 14; ++i) lengths.push_back(version26(nullptr));
  ASSERT_EQ(lengths.front(), 10);
  const auto firstShort = std::find(lengths.begin(), lengths.end(), 5);
  ASSERT_NE(firstShort, lengths.end());
  // Once the engine left the active states, nothing reaches it.
  EXPECT_EQ(std::count(firstShort, lengths.end(), 10), 0);
}

LOCAL_TEST(TheServerEngineHandsOutItsToken) {
  prepareStore();
  startRouter();
  struct Case {
    const char* mode;
    uint32_t token;
  } cases[] = {{"pipe", 0x1234ABCDu}, {"buffer", 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    Engine engine(configFor(k.mode));
    ASSERT_TRUE(engine);
    uint32_t token = 0xFFFFFFFFu;
    EXPECT_EQ(qlr::GetLocalclientSecToken(&token), 0);
    EXPECT_EQ(token, k.token);
    const auto functions = engine.functions();
    EXPECT_EQ(std::count(functions.begin(), functions.end(), 11), k.token ? 1 : 0);
    qlr::ShutdownLocalIPC(false);
  }
}

LOCAL_TEST(LoadRetriesZeroLooksOnlyAfterAStart) {
  prepareStore();
  setDword(kRouterKey, u"Load Retries", 0);
  Engine engine(configFor("buffer"));
  ASSERT_TRUE(engine);
  // No pass before the start, and nothing can be started.
  EXPECT_EQ(version26(nullptr), 5);
  EXPECT_EQ(qlr::g_config.loadRetries, 0u);
  EXPECT_TRUE(engine.of('F').empty());
}

LOCAL_TEST(WithTheServerProductOnlyThePipeCounts) {
  prepareStore();
  const std::u16string key = u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL NT Server\\InstallInfo";
  const std::u16string dir = wide(childDir());
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_32, key.c_str(), u"InstallDir", QX_REG_TYPE_STRING, dir.c_str(),
                               static_cast<QXDWORD>((dir.size() + 1) * 2)),
            S_OK);
  setDword(kRouterKey, u"Load Retries", 0);
  {
    Engine workstation(configFor("buffer"));
    ASSERT_TRUE(workstation);
    EXPECT_EQ(version26(nullptr), 5);
    EXPECT_TRUE(workstation.of('F').empty());
  }
  // "Load Retries" 0 still makes one attempt at the pipe.
  Engine server(configFor("pipe"));
  ASSERT_TRUE(server);
  EXPECT_EQ(version26(nullptr), 10);
  EXPECT_EQ(qlr::LocalEngineState().engineMode, 1u);
}

LOCAL_TEST(ASlotLockOfAnEndedProcessIsRecovered) {
  prepareStore();
  RlEngineConfig c = configFor("pipe");
  c.slots = 1;
  c.maxSlots = 1;
  Engine engine(c);
  ASSERT_TRUE(engine);
  startRouter();
  ASSERT_EQ(qlr::InitLocalEngine(), 0);
  // A process that ends: its id names nobody once it is reaped.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

  qlr::T_SRBBUF slot{};
  ASSERT_EQ(qlr::GetSharedMemSrbBuffer(&slot), 0);
  // The lock now looks as if the ended process held it.
  auto* lock = reinterpret_cast<uint32_t*>(slot.buffer - 16);
  const uint32_t ourThread = lock[2];
  lock[2] = 777;
  lock[3] = static_cast<uint32_t>(ended);
  std::atomic<ZLK_STATUS> status{0xFFFF};
  std::thread other([&] {
    qlr::T_SRBBUF again{};
    status = qlr::GetSharedMemSrbBuffer(&again);
    if (status == 0) qlr::ReleaseSharedMemSrbBuffer(&again);
  });
  const bool done = waitFor([&] { return status.load() != 0xFFFF; }, std::chrono::seconds(10));
  if (!done) {
    // Let the other thread have the slot so that it can end.
    lock[2] = ourThread;
    lock[3] = static_cast<uint32_t>(getpid());
    qlr::ReleaseSharedMemSrbBuffer(&slot);
  }
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(status.load(), 0);
  // The descriptor that lost its lock only leaves the channel.
  if (done) qlr::ReleaseSharedMemSrbBuffer(&slot);
  EXPECT_EQ(qlr::LocalEngineState().users, 0u);
}

namespace {

// Mode bits of a path, -1 when it is not there.
int modeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs `body` in a forked child as the user nobody; its exit code.
template <typename F>
int asNobody(F body) {
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return -1;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

LOCAL_TEST(ObjectsAreTheOwnersAlone) {
  prepareStore();
  Engine engine(configFor("pipe"));
  ASSERT_TRUE(engine);
  ASSERT_EQ(version26(nullptr), 10);
  const std::string ns = env("QX_IPC_NAMESPACE");
  const std::vector<std::string> objects = objectsOf(ns);
  ASSERT_FALSE(objects.empty());
  bool control = false;
  for (const std::string& path : objects) {
    EXPECT_EQ(modeOf(path), 0600) << path;
    control = control || path.find("ELINK") != std::string::npos;
  }
  EXPECT_TRUE(control) << "the control mutex";
  const std::string run = env("QX_RUN_DIR");
  EXPECT_EQ(modeOf(run), 0700);
  size_t sockets = 0;
  for (const auto& e : fs::directory_iterator(run)) {
    ++sockets;
    EXPECT_EQ(modeOf(e.path().string()), 0600) << e.path();
  }
  EXPECT_EQ(sockets, 1u);

  if (geteuid() != 0) GTEST_SKIP() << "the checks against another user need root";
  const size_t functions = engine.of('F').size();
  // A process of another user gets no answer from the engine's pipe.
  const int called = asNobody([] {
    uint8_t request[82] = {};
    request[2] = 3;
    uint8_t reply[226];
    uint32_t length = 0;
    return QX_SUCCEEDED(QXPipeCall("\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP", request, 82, reply, 226, &length, 2000)) ? 0 : 1;
  });
  EXPECT_EQ(called, 1);
  EXPECT_EQ(engine.of('F').size(), functions);
}

LOCAL_TEST(APipeOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a pipe as another user";
  prepareStore();
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The engine runs as nobody in a run folder of its own that this process
  // uses too.
  const std::string run = childDir() + "/foreign";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(chown(run.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(childDir().c_str(), 0755), 0);
  const std::string files = childDir() + "/foreign-files";
  ASSERT_EQ(mkdir(files.c_str(), 0700), 0);
  ASSERT_EQ(chown(files.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string record = files + "/record";
  std::vector<std::string> args = qxtest::rlEngineArgs(configFor("pipe"), "", record);
  args.insert(args.begin(), qxtest::binDir() + "/qlrlengine");
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QX_RUN_DIR=", 0) != 0) environment.push_back(*e);
  environment.push_back("QX_RUN_DIR=" + run);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(99);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execve(argv[0], argv.data(), envp.data());
    _exit(98);
  }
  ASSERT_GT(pid, 0);
  // Its socket appears in the folder.
  EXPECT_TRUE(waitFor([&] {
    std::error_code ec;
    return fs::directory_iterator(run, ec) != fs::directory_iterator();
  }));
  setenv("QX_RUN_DIR", run.c_str(), 1);
  const QXRESULT probe = QXPipeProbe("\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP");
  EXPECT_EQ(static_cast<uint32_t>(probe), 0x80070005u);  // access denied
  EXPECT_EQ(version26(nullptr), 5);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(qxtest::readRlRecord(record).empty());
}

// ---------------------------------------------------------------------------
// Trace dumps

namespace {

std::vector<uint8_t> blockN(uint32_t operation, const std::string& data, const std::string& key) {
  std::vector<uint8_t> b(96 + data.size() + key.size());
  qlsrb::putU16(b.data(), static_cast<uint16_t>(b.size()));
  qlsrb::putU16(b.data() + 2, qlsrb::kKindN);
  qlsrb::putU32(b.data() + 36, operation);
  qlsrb::putU32(b.data() + 40, 96);
  qlsrb::putU32(b.data() + 44, static_cast<uint32_t>(data.size()));
  qlsrb::putU32(b.data() + 52, static_cast<uint32_t>(96 + data.size()));
  qlsrb::putU32(b.data() + 56, static_cast<uint32_t>(key.size()));
  std::memcpy(b.data() + 96, data.data(), data.size());
  std::memcpy(b.data() + 96 + data.size(), key.data(), key.size());
  return b;
}

std::vector<uint8_t> blockK(uint16_t operation, const std::string& data, const std::string& key) {
  std::vector<uint8_t> b(60 + data.size() + key.size());
  qlsrb::putU16(b.data(), static_cast<uint16_t>(b.size()));
  qlsrb::putU16(b.data() + 2, qlsrb::kKindK);
  qlsrb::putU16(b.data() + 46, operation);
  qlsrb::putU32(b.data() + 32, 60);
  qlsrb::putU16(b.data() + 36, static_cast<uint16_t>(data.size()));
  qlsrb::putU32(b.data() + 48, static_cast<uint32_t>(60 + data.size()));
  b[52] = static_cast<uint8_t>(key.size());
  std::memcpy(b.data() + 60, data.data(), data.size());
  std::memcpy(b.data() + 60 + data.size(), key.data(), key.size());
  return b;
}

// The masked bytes as text: '.' for a masked byte, the byte otherwise,
// from the data part on.
std::string masked(std::vector<uint8_t> b, uint32_t from) {
  qlr::SrbMaskRange ranges[qlr::kSrbMaskRangesMax];
  const uint32_t n = qlr::SrbMaskRanges(b.data(), static_cast<uint32_t>(b.size()), ranges);
  for (uint32_t i = 0; i < n; ++i) std::memset(b.data() + ranges[i].offset, '.', ranges[i].length);
  std::string s;
  for (size_t i = from; i < b.size(); ++i) s += b[i] ? static_cast<char>(b[i]) : '0';
  return s;
}

}  // namespace

TEST(RouterLocalTrace, WhatTheDumpMasks) {
  struct Case {
    std::vector<uint8_t> block;
    uint32_t from;
    const char* shown;
  } cases[] = {
      // Open: the owner name and what follows the path's zero.
      {blockN(0, "owner", std::string("c:\\f.dat\0user:pw", 16)), 96, ".....c:\\f.dat0......."},
      {blockN(100, "", std::string("c:\\f.dat\0x", 10)), 96, "c:\\f.dat0."},
      {blockN(14, "data", std::string("c:\\f\0auth", 9)), 96, "datac:\\f0...."},
      {blockN(14, "data", "c:\\noauth"), 96, "datac:\\noauth"},
      {blockN(29, "own", "name"), 96, "......."},
      {blockN(30, "own", "name"), 96, "......."},
      {blockN(42, "text", "authpart"), 96, "text........"},
      {blockN(78, "", "zlkd://u:p@h/f"), 96, ".............."},
      {blockN(5, "data", "key"), 96, "datakey"},
      {blockK(0, "own", std::string("p\0a", 3)), 60, "...p0."},
      {blockK(29, "ab", "cd"), 60, "...."},
      {blockK(78, "", "uri"), 60, "..."},
      // Passwords of connection strings, wherever they stand.
      {blockN(0, "owner", "zlkd://h/db?epwd=0A1B&x=1"), 96, ".....zlkd://h/db?epwd=....&x=1"},
      {blockN(14, "", "zlkd://h?pwd=a&EPWD=bb"), 96, "zlkd://h?pwd=.&EPWD=.."},
      {blockN(5, "pwd=abc", "k"), 96, "pwd=...k"},
      {blockK(0, "own", "zlkd:x?PWD=s"), 60, "...zlkd:x?PWD=."},
  };
  for (const auto& c : cases) EXPECT_EQ(masked(c.block, c.from), c.shown);
  // An owner name is masked up to 261 bytes.
  const std::string longOwner(300, 'o');
  const std::string shown = masked(blockN(29, longOwner, ""), 96);
  EXPECT_EQ(shown, std::string(261, '.') + std::string(39, 'o'));
  // More passwords than ranges: the last range takes the rest of the part.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "pwd=a&";
  EXPECT_EQ(masked(blockN(5, "", many), 96).find('a'), std::string::npos);
  // Parts that reach past the block are cut at its end; other families and
  // short blocks are not masked.
  std::vector<uint8_t> past = blockN(42, "", "keykey");
  qlsrb::putU32(past.data() + 56, 0xFFFFFF);
  EXPECT_EQ(masked(past, 96), "......");
  std::vector<uint8_t> other = blockN(29, "own", "");
  qlsrb::putU16(other.data() + 2, 0x4141);
  EXPECT_EQ(masked(other, 96), "own");
  qlr::SrbMaskRange ranges[qlr::kSrbMaskRangesMax];
  EXPECT_EQ(qlr::SrbMaskRanges(other.data(), 59, ranges), 0u);
}

// The readers of the engine's initialisation block stop at its last byte:
// a slot counts only when all its fields are inside the block.
TEST(RouterLocalBlock, SlotsAndHeaderWithinTheBlock) {
  struct Case {
    size_t size;
    uint16_t offered;
    uint32_t slots;
    uint32_t fit;  // slots whose fields the block holds
  } cases[] = {{33, 5, 0, 0},         {247, 5, 0, 0},       {248, 5, 1, 1},
               {248 + 227, 5, 1, 1},  {248 + 228, 5, 2, 2}, {248 + 228, 1, 1, 2},
               {248 + 228 * 1100, 2000, 1024, 1101},        {248, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> block(c.size);
    if (c.size >= 34) qlsrb::putU16(block.data() + 30, c.offered);
    EXPECT_EQ(qlr::LocalUsableSlots(block.data(), block.size()), c.slots);
    qlr::LocalSlotFields fields;
    EXPECT_FALSE(qlr::ReadLocalSlot(block.data(), block.size(), c.fit, &fields));
    if (c.fit) {
      EXPECT_TRUE(qlr::ReadLocalSlot(block.data(), block.size(), c.fit - 1, &fields));
    }
  }
  std::vector<uint8_t> block(34);
  qlr::LocalInitHeader header;
  EXPECT_EQ(qlr::ReadLocalInitHeader(block.data(), 33, &header), CVERR_LOCAL_LOAD);
  EXPECT_EQ(header.version, 0xFFFF);
  qlsrb::putU32(block.data() + 26, 0x7FFFFFFFu);
  ASSERT_EQ(qlr::ReadLocalInitHeader(block.data(), block.size(), &header), 0);
  EXPECT_EQ(header.slotBufferSize, 0x7FFFFFFFu + 355u);
  qlsrb::putU32(block.data() + 26, 0x80000000u);
  EXPECT_EQ(qlr::ReadLocalInitHeader(block.data(), block.size(), &header), CVERR_LOCAL_LOAD);
  EXPECT_EQ(header.version, 0);
  // A reply of one byte is no reply.
  uint8_t reply[226] = {7, 0};
  EXPECT_EQ(qlr::ReadFunctionReply(reply, 1, 226, nullptr), ZERR_SESSION_INVALID);
  EXPECT_EQ(qlr::ReadFunctionReply(reply, 2, 226, nullptr), 7);
}

LOCAL_TEST(TheDumpLeavesTheBlockAsItWas) {
  prepareStore("20");
  std::vector<uint8_t> block = blockN(0, "secret-owner", std::string("c:\\f.dat\0hidden-pw", 18));
  const std::vector<uint8_t> before = block;
  qlr::TraceSrb("SRB-Send-Local", block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(block, before);
  if (!QX_TRACE_CALLS) return;
  const std::string trace = traceText();
  EXPECT_NE(trace.find("SRB-Send-Local"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("hidden"), std::string::npos) << trace;
}

LOCAL_TEST(AnAbandonedSessionBufferMutexFailsOnlyThatExchange) {
  prepareStore();
  startRouter();
  Engine engine(configFor("buffer"));
  ASSERT_TRUE(engine);
  // The buffer mutex's name, from the engine's session buffer.
  QXSharedMemHandle section = QX_INVALID_HANDLE;
  ASSERT_EQ(QXSharedMemOpen("Global\\ZCVNX/CLNT/SESSION/BUFFER", QX_OPEN_READ, 0, 0, &section), QX_S_OK);
  void* view = nullptr;
  ASSERT_EQ(QXSharedMemAttach(section, QX_OPEN_READ, &view), QX_S_OK);
  const std::string mutexName(static_cast<const char*>(view) + 100);
  QXSharedMemDetach(view);
  QXSharedMemClose(section);
  // A process takes it and ends without giving it back.
  const pid_t holder = fork();
  if (holder == 0) {
    QXNamedMutexHandle m = QX_INVALID_HANDLE;
    if (QX_FAILED(QXNamedMutexOpen(mutexName.c_str(), &m)) || QXNamedMutexWait(m, 1000) != QX_S_OK) _exit(1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qlr::InitLocalEngine(), 0);
  EXPECT_GE(elapsedMs(start), 3000u);
  // The first function 1 never reached the engine; the mutex was given
  // back, so the end of that attempt and the next attempt did.
  EXPECT_EQ(engine.functions(), (std::vector<uint16_t>{3, 1}));
}

// ---------------------------------------------------------------------------
// Auto-start

namespace {

const std::u16string kClientInstallKey = u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Client\\InstallInfo";

// An install folder with W32CVNX in its bin; the bin folder.
std::string installFolderWithW32cvnx() {
  const std::string install = childDir() + "/install";
  fs::create_directories(install + "/bin");
  std::string error;
  EXPECT_TRUE(qxtest::installW32cvnx(install + "/bin", &error)) << error;
  setString(kClientInstallKey, u"InstallDir64", install);
  return install + "/bin";
}

// Ends the engines W32CVNX started, letting them take their objects along.
void endStartedEngines(const std::string& log) {
  qlr::ShutdownLocalIPC(false);
  for (pid_t pid : qxtest::w32cvnxEnginePids(log)) EXPECT_TRUE(qxtest::endProcess(pid, SIGTERM));
}

}  // namespace

LOCAL_TEST(TheWorkstationEngineIsStartedOnceFromTheInstallFolder) {
  prepareStore();
  const std::string bin = installFolderWithW32cvnx();
  const qxtest::RlAutoStart started = qxtest::setRlEngineAutoStart(RlEngineConfig{}, childDir());
  std::string record;
  EXPECT_EQ(version26(&record), 10);
  EXPECT_EQ(record, "07 00 5A 00 54");
  EXPECT_EQ(qxtest::w32cvnxCalls(started.log), std::vector<std::string>{bin + "/W32CVNX AUTOSTART"});
  // Detached and attached again: the engine runs, nothing is started.
  qlr::ShutdownLocalIPC(false);
  EXPECT_EQ(version26(&record, 2), 10);
  EXPECT_EQ(qxtest::w32cvnxCalls(started.log).size(), 1u);
  EXPECT_EQ(qxtest::w32cvnxEnginePids(started.log).size(), 1u);
  endStartedEngines(started.log);
}

LOCAL_TEST(AStartedProgramThatEndsWithoutAnEngineGives3012) {
  prepareStore();
  startRouter();
  installFolderWithW32cvnx();
  const qxtest::RlAutoStart started = qxtest::setRlEngineAutoStart(RlEngineConfig{}, childDir());
  setenv("QLTEST_RLENGINE", (childDir() + "/no-such-engine").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qlr::InitLocalEngine(), CVERR_LOCAL_INACCESSIBLE);
  // Its end ends the wait, long before the 30 s.
  EXPECT_LT(elapsedMs(start), 10000u);
  EXPECT_EQ(qxtest::w32cvnxCalls(started.log).size(), 1u);
  endStartedEngines(started.log);
}

LOCAL_TEST(AW32cvnxInTheCurrentFolderIsNeverStarted) {
  prepareStore();
  const std::string here = childDir() + "/cwd";
  fs::create_directories(here);
  std::string error;
  ASSERT_TRUE(qxtest::installW32cvnx(here, &error)) << error;
  const qxtest::RlAutoStart started = qxtest::setRlEngineAutoStart(RlEngineConfig{}, childDir());
  const fs::path previous = fs::current_path();
  fs::current_path(here);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(version26(nullptr), 5);
  EXPECT_LT(elapsedMs(start), 5000u);
  fs::current_path(previous);
  EXPECT_TRUE(qxtest::w32cvnxCalls(started.log).empty());
  endStartedEngines(started.log);
}

LOCAL_TEST(AnEngineOfMoreThan1024SlotsIsUsedForItsFirst1024) {
  prepareStore();
  RlEngineConfig c = configFor("pipe");
  c.slots = 1024;
  c.maxSlots = 1030;
  c.maxData = 64;
  Engine engine(c);
  ASSERT_TRUE(engine);
  startRouter();
  ASSERT_EQ(qlr::InitLocalEngine(), 0);
  EXPECT_EQ(qlr::LocalEngineState().slots, 1024u);
  // This thread takes every slot; asking for one more grows the engine to
  // 1030 slots, of which the channel opens none, and the thread does not
  // wait for itself.
  std::vector<qlr::T_SRBBUF> held(1024);
  for (auto& d : held) ASSERT_EQ(qlr::GetSharedMemSrbBuffer(&d), 0);
  qlr::T_SRBBUF more{};
  EXPECT_EQ(qlr::GetSharedMemSrbBuffer(&more), CVERR_MEM_ERR);
  EXPECT_EQ(qlr::LocalEngineState().numThreads, 1030u);
  EXPECT_EQ(qlr::LocalEngineState().slots, 1024u);
  for (auto& d : held) qlr::ReleaseSharedMemSrbBuffer(&d);
  EXPECT_EQ(qlr::LocalEngineState().users, 0u);
  std::string record;
  EXPECT_EQ(version26(&record), 10);
  EXPECT_EQ(record, "07 00 5A 00 54");
}
