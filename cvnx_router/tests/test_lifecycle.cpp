// The router's states across a start, the stop of its only client and the
// next call; a configuration that allows no engine; the lock-conflict retry
// rule; and the dumps written when the process ends.
#include <qlrouter/qlrouter.h>

#include <signal.h>
#include <sys/wait.h>

#include <regex>

#include "router.h"
#include "routertest.h"
#include "zif/request.h"

using namespace qlrtest;

namespace {

// The first transition adds both of its states and later ones add just the new state. So "10 ->
// 20" and "20 -> 30" give 10, 20, 30. The old state of a later line is dropped, so a gap between
// two lines would not show here.
std::vector<int> stateSequence(const std::string& trace) {
  std::vector<int> states;
  const std::regex line("RouterState (\\d+) -> (\\d+)");
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line); it != std::sregex_iterator(); ++it) {
    if (states.empty()) states.push_back(std::stoi((*it)[1]));
    states.push_back(std::stoi((*it)[2]));
  }
  return states;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

ROUTER_TRACE_TEST(StatesOfStartStopAndRestart) {
  // Settings must be stored before the first call, because the router reads them once and keeps
  // them, as the read count at the end of this test confirms.
  prepareStore("10");
  T_CLIENTID id{};
  // The same id goes into all three calls, so operation 25 stops the client that the first 46
  // brought in, and the router closes with it.
  std::memcpy(&id.tag, "XY", 2);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 1);
  EXPECT_EQ(ZLKCALLID(25, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 0);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kClosed);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 1);
  const std::string trace = traceText();
  // The start runs 10, 20, 30, the stop goes through 40 back to 10, and the next call climbs to 30
  // again.
  EXPECT_EQ(stateSequence(trace), (std::vector<int>{10, 20, 30, 40, 10, 20, 30})) << trace;
  // The restart reuses the configuration already read, so it is dumped once although the router
  // started twice.
  EXPECT_EQ(count(trace, "Router Configuration---"), 1u) << trace;
  EXPECT_EQ(qlr::ConfigReadCount(), 1u);
  EXPECT_NE(trace.find("Router Status---"), std::string::npos) << trace;
}

ROUTER_TEST(NoEngineAllowedGives3008OnEveryCall) {
  prepareStore();
  // All three must be off, since any one left on would still allow an engine.
  for (const char16_t* name : {u"Local", u"Requester", u"Use XDS"}) setString(kRouterKey, name, "no");
  // Repeated because a failed start must leave nothing behind: the state returns to closed, no
  // client stays counted, and later calls fail the same way without reading the configuration
  // again.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 3008);
    EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kClosed);
  }
  EXPECT_EQ(qlr::ConfigReadCount(), 1u);
  EXPECT_EQ(qlr::ActiveClients(), 0u);
}

// Without the client bundle nothing can name a setting: the router still
// starts with its defaults.
ROUTER_TEST(StartWithoutTheClientBundle) {
  // Keeps the event log inside the test's own directory. No prepareStore call here, as the
  // defaults are what is being tested.
  setString(kEventLogKey, u"EventLogDirectory", childDir() + "/log");
  EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
  EXPECT_EQ(qlr::g_config.local, 1);
  EXPECT_EQ(qlr::g_config.remote, 1);
  EXPECT_EQ(qlr::g_config.loadRetries, 5u);
  EXPECT_EQ(qlr::g_config.splashScreen, 1);
  EXPECT_EQ(qlr::g_config.embeddedSpaces, 0);
  EXPECT_EQ(qlr::g_config.verifyKeyLength, 1);
  // The logo step was made, and showed nothing.
  EXPECT_TRUE(qlr::SplashStepMade());
  EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
}

TEST(RetryOp, LockConflictRule) {
  struct Case {
    const char* name;
    uint32_t op;
    ZLK_STATUS status;
    // The top byte, read in decimal, holds the tens and units named in the rows: 0x0C is 12, so
    // tens 1 and units 2. Zero stands for no transaction.
    uint32_t trans;
    // 0x515D0000 differs from 0x415D0000 by 0x10000000, which is bit 28, so both rows must give
    // the same answer.
    uint32_t attribute;
    const char kind[3];
    uint8_t transport;
    bool retry;
  } cases[] = {
      {"wait-lock bias 100", 105, 84, 0, 0, "XY", 0, true},
      {"bias 300", 305, 85, 0, 0, "XY", 0, true},
      {"bias 200", 205, 84, 0x0C000001, 0, "XY", 0, false},
      {"outside a transaction", 5, 84, 0, 0, "XY", 0, false},
      {"tens 1, units 2, no trans-wait flag", 5, 84, 0x0C000001, 0, "XY", 0, false},
      {"tens 1, units 2, trans-wait flag", 2, 84, 0x0C000001, 0, "XY", 0, true},
      {"tens 1, units 3, no flag", 5, 84, 0x0D000001, 0, "XY", 0, true},
      {"tens 1, units 5, flag", 2, 84, 0x0F000001, 0, "XY", 0, false},
      {"tens 0, units 2", 5, 84, 0x02000001, 0, "XY", 0, false},
      {"tens 0, units 1", 5, 84, 0x01000001, 0, "XY", 0, true},
      {"not a lock conflict", 105, 3, 0, 0, "XY", 0, false},
      {"signed client", 105, 84, 0, 0x415D0000, "XY", 0, false},
      {"signed, bit 28 ignored", 105, 84, 0, 0x515D0000, "XY", 0, false},
      {"signed LQ client", 105, 84, 0, 0x415D0000, "LQ", 0, true},
      {"transport T", 105, 84, 0, 0, "XY", 'T', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t attrib[64] = {};
    // The attribute word sits at offset 4 of the header, while the two-letter kind lies 12 bytes
    // into the part after the header. Two bytes are copied, without the terminator.
    std::memcpy(attrib + 4, &c.attribute, 4);
    std::memcpy(attrib + QL_ATTRIB_HEADER_SIZE + 12, c.kind, 2);
    uint8_t pos[128] = {};
    pos[QLR_POS_TRANSPORT_AT] = c.transport;
    qlr::ClientInfo client{};
    client.transState = c.trans;
    qlr::ZlkOpRequest request{};
    request.operation = c.op;
    // The hundreds are the lock bias and the rest is the plain operation: 305 has bias 300 and
    // base 5. Both fields are set because the request carries them separately.
    request.base = c.op % 100;
    request.clientAttrib = attrib;
    request.posBlock = pos;
    request.client = &client;
    EXPECT_EQ(qlr::RetryOp(&request, c.status), c.retry);
  }
}

// The program's trace after it exited: the statistics, status and leak
// dumps of the unload path, with every call of the wide entry counted.
ROUTER_TRACE_TEST(ProcessExitWritesTheDumps) {
  prepareStore("10");
  // The dumps are written while a process ends, so a separate program makes the calls and exits,
  // and this test lives on to read the trace.
  pid_t pid = qxtest::spawnProgram({QLRTEST_EXITPROBE});
  ASSERT_GT(pid, 0);
  int status = 0;
  // WNOHANG makes this a poll, so a program that hangs costs at most about a minute instead of
  // blocking the test run.
  const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
  if (!ended) {
    // Kill and reap before the assertion below, which leaves the test at once and would otherwise
    // leave the child running.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  // The exit code has a meaning only after a normal exit, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string trace = traceText();
  const size_t stats = trace.find("Router Statistics---");
  // Each search starts where the previous heading was found, so the three dumps must appear in
  // this order. A missing heading makes the later searches fail too, which is why the assertions
  // below go from first to last.
  const size_t routerStatus = trace.find("Router Status---", stats);
  const size_t leaks = trace.find("Router Memory Leak Statistics---", routerStatus);
  ASSERT_NE(stats, std::string::npos) << trace;
  ASSERT_NE(routerStatus, std::string::npos) << trace;
  ASSERT_NE(leaks, std::string::npos) << trace;
  // Two narrow calls and three wide ones all pass the wide entry.
  EXPECT_NE(trace.find(" - " "  Number of CVNX requests. . . .5\r\n"), std::string::npos) << trace;
  // The line ending is part of the text searched for, so a count such as 20 cannot pass for 2.
  EXPECT_NE(trace.find(" - " "  Total number of clients. . . .2\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" - " "  Client Object Count. . . . . .0\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" - " "  OpenMutexSemCnt. . . . . . . .0\r\n"), std::string::npos) << trace;
  const std::vector<int> states = stateSequence(trace);
  // Guards the index below, since size() - 2 would wrap around on a shorter list.
  ASSERT_GE(states.size(), 2u);
  // At process exit the router goes from 40 to 50, not back to 10 as it does after its last client
  // stops.
  EXPECT_EQ(states[states.size() - 2], 40);
  EXPECT_EQ(states.back(), 50);
}

// "Splash Screen" on: there is no desktop, so the logo step answers no,
// once per process, and the call goes on.
ROUTER_TRACE_TEST(LogoStepAnswersNoOnce) {
  prepareStore("verbose");
  setString(kRequesterKey, u"Splash Screen", "yes");
  EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
  // The second call must add neither message: the step is passed over before it reports anything,
  // not entered again and refused.
  EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(qlr::g_config.splashScreen, 1);
  const std::string trace = traceText();
  EXPECT_EQ(count(trace, "OkToSplash: GetActiveWindow failed."), 1u) << trace;
  EXPECT_EQ(count(trace, "OkToSplash: Already splashed."), 0u) << trace;
}

// A build without trace calls never reads, nor creates, the trace
// settings.
ROUTER_TEST(WithoutTraceCallsTheDiagnosticsKeyStaysAbsent) {
  prepareStore();
  // A full start and stop runs first, so the check below covers both paths.
  EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(ZLKCALL(25, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // One expectation serves both builds: the value must exist when trace calls are compiled in and
  // be absent when they are not.
  EXPECT_EQ(valueExists(kDiagKey, u"Trace Level"), QX_TRACE_CALLS != 0);
}
