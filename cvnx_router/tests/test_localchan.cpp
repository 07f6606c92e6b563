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
#include <qxcore/qxpipe.h>

#include <barrier>
#include <filesystem>
#include <vector>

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
  // A second client: one version request more, the engine is known.
  ASSERT_EQ(version26(&record, 2), 10);
  EXPECT_EQ(engine.versionRequests(), versions + 1);
  EXPECT_EQ(engine.capabilityRequests(), 1u);
  EXPECT_EQ(engine.functions(), std::vector<uint16_t>{1});
}

namespace {

// Four clients at once on threads of their own; their answers' lengths.
std::vector<uint16_t> fourAtOnce() {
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
  for (const auto& k : cases) {
    SCOPED_TRACE(k.script);
    Engine engine(configFor("buffer", k.script));
    ASSERT_TRUE(engine);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(version26(nullptr), k.length);
    EXPECT_GE(elapsedMs(start), 3000u);
    EXPECT_EQ(engine.functions(), k.functions);
    qlr::ShutdownLocalIPC(false);
  }
}

LOCAL_TEST(EnginesThatCannotBeUsed) {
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
  prepareStore("99");
  startRouter();
  Engine engine(configFor("pipe", "pipe-busy always\n"));
  ASSERT_TRUE(engine);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qlr::InitLocalEngine(), ZERR_SESSION_INVALID);
  // Two attempts of 20 calls, 50 ms apart.
  EXPECT_GE(elapsedMs(start), 2 * 19 * 50u + 3000u);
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
    std::chrono::steady_clock::time_point killedAt;
    std::thread killer([&] {
      // Once the request waits in the engine.
      EXPECT_TRUE(waitFor([&] { return !engine.of('S').empty(); }));
      killedAt = std::chrono::steady_clock::now();
      killed = true;
      engine->kill();
    });
    qlr::T_SRBBUF* buffer = nullptr;
    ASSERT_EQ(qlr::GetSRBBuffer(0, 0, &buffer), 0);
    qlsrb::putU16(buffer->buffer, 64);
    qlsrb::putU16(buffer->buffer + 2, qlsrb::kKindK);
    qlsrb::putU16(buffer->buffer + 46, 26);
    EXPECT_EQ(qlr::SendReceiveIPCLocal(buffer), ZERR_SESSION_INVALID);
    killer.join();
    ASSERT_TRUE(killed);
    EXPECT_LT(elapsedMs(killedAt), 2000u);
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
  // the router's record alone.
  EXPECT_EQ(version26(nullptr), 5);
  EXPECT_LT(elapsedMs(start), 2000u);
  EXPECT_EQ(qlr::LocalEngineState().ipcStatus, 10);
  Engine fresh(configFor("pipe"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(version26(nullptr), 10);
}

LOCAL_TEST(AnEngineThatNeverAnswersGives95) {
  prepareStore();
  startRouter();
  Engine engine(configFor("buffer", "hang-func 1 always\n"));
  ASSERT_TRUE(engine);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qlr::InitLocalEngine(), ZERR_SESSION_INVALID);
  // Two attempts of 5 s for the reply, 3 s apart.
  EXPECT_GE(elapsedMs(start), 13000u);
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
