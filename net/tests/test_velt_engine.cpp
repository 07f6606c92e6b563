// Wire encryption, the control protocol and the keep-alive timer end to
// end against the test engine's TCP face: the negotiation table, bodies
// checked against Python's Blowfish, NewSession and sequence numbers, the
// reconnection after scripted drops, the retry window, and keep-alives
// recorded by the engine. Times have generous bounds.
#include <poll.h>
#include <signal.h>
#include <qx/net/QxNet.h>
#include <qxcore/qxregistry.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keepalive.h"
#include "netengine.h"
#include "netlayer.h"
#include "netmisc_test.h"
#include "python_oracle.h"
#include "qxtest_plugins.h"
#include "qxtest_text.h"
#include "veltengine.h"
#include "wirecrypt.h"

using namespace qlntest;


NET_CASE(NetWireCryptEngine, NegotiationTable) {
  struct Case {
    const char* what;
    const char* mode;
    const char* level;
    const char* version;
    std::string script;
    NL_STATUS open;
    bool encrypted;
    size_t keyBytes;
  };
  const Case cases[] = {
      {"IF NEEDED against IF NEEDED runs plain", "IF NEEDED", "2", "11.20", kxScript(), 0, false, 0},
      {"ALWAYS against 8.10 fails", "ALWAYS", "2", "8.10", kxScript(), 5000, false, 0},
      {"IF NEEDED against 8.10 runs plain", "IF NEEDED", "2", "8.10", kxScript(), 0, false, 0},
      {"header status 5000, IF NEEDED", "IF NEEDED", "2", "8.50", kxScript("kx-header-status 5000\n"), 0, false, 0},
      {"header status 5000, ALWAYS", "ALWAYS", "2", "8.50", kxScript("kx-header-status 5000\n"), 5000, false, 0},
      {"refusal token 5001", "IF NEEDED", "2", "8.50", kxScript("kx-refuse 5001\n"), 5001, false, 0},
      {"level 1", "ALWAYS", "1", "8.50", kxScript("kx-level 1\n"), 0, true, 5},
      {"level 2", "ALWAYS", "2", "8.50", kxScript("kx-level 1\n"), 0, true, 7},
      {"level 3", "ALWAYS", "3", "11.20", kxScript("kx-level 1\n"), 0, true, 16},
      {"server ALWAYS makes IF NEEDED encrypt", "IF NEEDED", "1", "8.50", kxScript("kx-mode 1\nkx-level 3\n"), 0,
       true, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setWire(c.mode, c.level);
    Layer layer;
    auto engine = startEngine(tcpEngine(c.version, 'T', c.script));
    ASSERT_TRUE(engine);
    const Opened o = openEngine(*engine, "wire");
    EXPECT_EQ(o.status, c.open);
    const auto exchanges = records(*engine, 'X');
    const bool probed = std::string(c.version) != "8.10";
    ASSERT_EQ(exchanges.size(), probed ? 1u : 0u);
    if (probed) {
      // The request's bytes: 60 long, kind 0, 32 at 6, class 14, nothing
      // at 16 to 31, the 28-byte client hello.
      const Bytes& x = exchanges[0].bytes;
      ASSERT_EQ(x.size(), 60u);
      EXPECT_EQ(get16(x.data()), 60u);
      EXPECT_EQ(get16(x.data() + 2), 0u);
      EXPECT_EQ(get32(x.data() + 6), 32u);
      EXPECT_EQ(x[15], 14u);
      EXPECT_EQ(Bytes(x.begin() + 16, x.begin() + 32), Bytes(16, 0));
      EXPECT_EQ(get16(x.data() + 32), 1u);
      EXPECT_EQ(get32(x.data() + 36), 24u);
      EXPECT_EQ(get32(x.data() + 40), 1u);
    }
    const auto keys = records(*engine, 'K');
    EXPECT_EQ(keys.size(), c.keyBytes ? 1u : 0u);
    if (c.keyBytes && !keys.empty()) {
      EXPECT_EQ(keys[0].bytes.size(), c.keyBytes);
    }
    if (o.status == 0) {
      qln::SessData& conn = firstConnection(o.handle);
      EXPECT_EQ(conn.encryptionContext != nullptr, c.encrypted);
      EXPECT_EQ(conn.sendBuffer != nullptr, c.encrypted);
      EXPECT_EQ(conn.receiveBuffer != nullptr, c.encrypted);
      Bytes req = request({77, 300}), reply(512);
      ASSERT_EQ(transact(o.handle, req, reply), 0u);
      expectEcho(req, reply);
      EXPECT_EQ(records(*engine, 'E').size(), c.encrypted ? 1u : 0u);
      EXPECT_EQ(nlCloseSession(o.handle), 0u);
    } else if (o.handle < qln::kMaxSessions) {
      // The half-open session is gone with its socket.
      EXPECT_EQ(firstConnection(o.handle).socket, nullptr);
      EXPECT_EQ(firstConnection(o.handle).encryptionContext, nullptr);
      EXPECT_EQ(qln::g_sessions[o.handle].inUse, 0u);
    }
  }
}

NET_CASE(NetWireCryptEngine, BodiesMatchPythonsBlowfish) {
  setWire("ALWAYS", "3");
  Layer layer;
  auto engine = startEngine(tcpEngine("11.20", 'T', kxScript()));
  ASSERT_TRUE(engine);
  const Opened o = openEngine(*engine, "bodies");
  ASSERT_EQ(o.status, 0u);
  std::vector<Bytes> sent, got;
  for (uint32_t length : {40u, 41u, 100u, 1024u, 65530u}) {
    Bytes req = request({77, length}), reply(70000);
    ASSERT_EQ(transact(o.handle, req, reply), 0u) << length;
    expectEcho(req, reply);
    sent.push_back(req);
    reply.resize(replyLength(reply));
    got.push_back(reply);
  }
  const auto keys = records(*engine, 'K');
  ASSERT_EQ(keys.size(), 1u);
  const auto requests = records(*engine, 'E');
  const auto replies = records(*engine, 'R');
  ASSERT_EQ(requests.size(), sent.size());
  ASSERT_EQ(replies.size(), sent.size());
  // 65530 bytes go out as 65536: the cipher text needs byte 14.
  const Bytes& big = requests.back().bytes;
  EXPECT_EQ(big.size(), 65536u);
  EXPECT_EQ(get16(big.data()), 0u);
  EXPECT_EQ(big[14], 1u);
  // Key exchange and control traffic stay plain.
  EXPECT_EQ(records(*engine, 'X')[0].bytes[15], 14u);

  qxtest::TempDir dir("qlnet_wire");
  ASSERT_TRUE(dir.valid());
  auto write = [&](const std::vector<qxtest::RlReceived>& blocks) {
    std::string all;
    for (const auto& b : blocks) {
      const uint32_t n = static_cast<uint32_t>(b.bytes.size());
      all.append(reinterpret_cast<const char*>(&n), 4);
      all.append(reinterpret_cast<const char*>(b.bytes.data()), n);
    }
    return dir.write("blocks", all);
  };
  std::string keyHex;
  char two[3];
  for (uint8_t b : keys[0].bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    keyHex += two;
  }
  auto hexOf = [](const Bytes& b, size_t from) {
    std::string out;
    char two[3];
    for (size_t i = from; i < b.size(); ++i) {
      std::snprintf(two, sizeof two, "%02x", b[i]);
      out += two;
    }
    return out.empty() ? std::string("-") : out;
  };
  for (int side = 0; side < 2; ++side) {
    const std::string file = write(side == 0 ? requests : replies);
    const qxtest::PythonRun run =
        qxtest::runPythonScript(qxtest::sourcePath("net/tests/wire_ref.py"), {"open", keyHex, file});
    ASSERT_EQ(run.status, 0) << run.out;
    std::istringstream lines(run.out);
    std::string line;
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_TRUE(std::getline(lines, line));
      // The reply's plain body is what the caller received.
      EXPECT_EQ(line, hexOf(side == 0 ? sent[i] : got[i], 32)) << (side == 0 ? "request " : "reply ") << i;
    }
  }
  EXPECT_EQ(nlCloseSession(o.handle), 0u);
}


NET_CASE(NetVeltEngine, NewSessionAndSequenceNumbers) {
  VeltLayer velt;
  {
    // An engine older than 7.90 never sees NewSession.
    auto old = startEngine(tcpEngine("7.50", 'T', veltScript(1000, 5000)));
    ASSERT_TRUE(old);
    const Opened o = openEngine(*old, "old");
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(firstConnection(o.handle).veltOn, 0u);
    EXPECT_TRUE(commands(*old).empty());
    EXPECT_EQ(nlCloseSession(o.handle), 0u);
  }
  auto engine = startEngine(tcpEngine("11.20", 'T', veltScript(30000, 0, "drop-before 78\n")));
  ASSERT_TRUE(engine);
  const Opened o = openEngine(*engine, "velt");
  ASSERT_EQ(o.status, 0u);
  EXPECT_EQ(firstConnection(o.handle).veltOn, 1u);
  EXPECT_EQ(qln::g_veltConnections, 1u);
  // NewSession's records: {1:15}, {12:13}, {2:} and the end.
  const std::vector<uint16_t> cmds = commands(*engine);
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], 6u);
  EXPECT_EQ(cmds[1], 0u);
  for (const auto& r : records(*engine, 'T')) {
    if (r.bytes.size() < 36 || r.bytes[15] != 9 || get16(r.bytes.data() + 34) != 0) continue;
    Bytes expected = {1, 0, 0, 0, 4, 0, 0, 0, 15, 0, 0, 0, 12, 0, 0, 0, 4, 0, 0, 0,
                      13, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(r.bytes.begin() + 36, r.bytes.end()), expected);
    EXPECT_EQ(get16(r.bytes.data()), 72u);
  }
  // Consecutive numbers from the connection's received count (the set-up's
  // probe requests took the first ones).
  const uint16_t first = static_cast<uint16_t>(firstConnection(o.handle).clientReceived + 1);
  for (int i = 0; i < 3; ++i) {
    Bytes req = request({77, 64}), reply(256);
    ASSERT_EQ(transact(o.handle, req, reply), 0u);
    EXPECT_EQ(get16(req.data() + 12), first + i);
  }
  // A failed request does not advance the count: the next one reuses it.
  Bytes req = request({77, 200}), reply(64);
  EXPECT_EQ(transact(o.handle, req, reply), NL_REPLY_TOO_LONG);
  EXPECT_EQ(get16(req.data() + 12), first + 3);
  reply.assign(256, 0);
  req = request({77, 64});
  ASSERT_EQ(transact(o.handle, req, reply), 0u);
  EXPECT_EQ(get16(req.data() + 12), first + 3);
  // Window 0: the break is final (3194, event 413), the VELT count stays.
  req = request({78, 64});
  EXPECT_EQ(transact(o.handle, req, reply), NL_RECEIVE_FAILED);
  EXPECT_EQ(firstConnection(o.handle).state, 0u);
  EXPECT_EQ(qln::g_veltConnections, 1u);
  const std::vector<uint16_t> after = commands(*engine);
  EXPECT_EQ(std::count(after.begin(), after.end(), 2), 0) << "no Reconnect";
  EXPECT_NE(eventLog().find("3131: Reconnect not attempted"), std::string::npos) << eventLog();  // 413
  EXPECT_EQ(nlCloseSession(o.handle), 0u);
}

namespace {

// The connection's send made to fail once it is armed: the request is lost
// on the way, or it reaches the engine whole and the send still reports a
// failure (once the engine has dropped the connection).
enum class SendFault { None, Lost, ArrivedAnyway };
std::atomic<SendFault> g_sendFault{SendFault::None};

ENUM_QX_E_SOCKET faultySend(TcpWorkerSocket2* socket, const char* data, uint64_t length, int32_t flags,
                            int64_t* sent) {
  const SendFault fault = g_sendFault.exchange(SendFault::None);
  if (fault == SendFault::None) return QxNetTcpClientSocketSend(socket, data, length, flags, sent);
  *sent = 0;
  if (fault == SendFault::ArrivedAnyway) {
    int64_t n = 0;
    if (QxNetTcpClientSocketSend(socket, data, length, flags, &n) != QX_E_SOCKET_OK || static_cast<uint64_t>(n) != length)
      ADD_FAILURE() << "the request did not go out whole";
    pollfd p{static_cast<int>(QxNetTcpSocketGetId(socket)), POLLRDHUP, 0};
    if (poll(&p, 1, 10000) != 1) ADD_FAILURE() << "the engine kept the connection";
  }
  return QX_E_SOCKET_ECONNRESET;
}

}  // namespace

NET_CASE(NetVeltEngine, ReconnectAfterScriptedDrops) {
  struct Case {
    const char* what;
    const char* script;  // the engine's drops
    SendFault fault;     // the request's send
    bool sendToMe;       // the reply is asked for again; otherwise the request goes again
    int scenario;
  };
  const Case cases[] = {
      {"before the request arrived", "drop-before 79\n", SendFault::None, false, 2100},
      {"after it was executed", "drop-after 79\n", SendFault::None, true, 2010},
      {"during its reply", "drop-during 79\n", SendFault::None, true, 2010},
      {"send lost, counts in step", "", SendFault::Lost, false, 1000},
      {"send lost, previous reply uncounted", "drop-uncounted 77\n", SendFault::Lost, false, 1011},
      {"send failed after the request arrived", "drop-after 79\n", SendFault::ArrivedAnyway, true, 1110},
  };
  qln::g_socketSend = &faultySend;
  const std::string trace = traceToFile();
  // The scenario each reconnection reports, in order.
  auto scenarios = [&] {
    std::vector<int> out;
    const std::string text = readFile(trace);
    const std::string mark = ", scenario ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      out.push_back(std::atoi(text.c_str() + at + mark.size()));
    return out;
  };
  for (const char* mode : {"IF NEEDED", "ALWAYS"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode);
      VeltLayer velt(mode);
      auto engine = startEngine(tcpEngine("11.20", 'T', veltScript(30000, 8000, c.script)));
      ASSERT_TRUE(engine);
      const Opened o = openEngine(*engine, "drops");
      ASSERT_EQ(o.status, 0u);
      Bytes req = request({77, 200}), reply(512);
      ASSERT_EQ(transact(o.handle, req, reply), 0u);
      expectEcho(req, reply);
      const auto start = std::chrono::steady_clock::now();
      req = request({79, 1000});
      reply.assign(2048, 0);
      g_sendFault = c.fault;
      const size_t reconnects = scenarios().size();
      ASSERT_EQ(transact(o.handle, req, reply), 0u);
      EXPECT_EQ(g_sendFault.load(), SendFault::None) << "the fault was met";
      if (QX_TRACE_CALLS) {
        const std::vector<int> seen = scenarios();
        ASSERT_EQ(seen.size(), reconnects + 1);
        EXPECT_EQ(seen.back(), c.scenario);
      }
      const auto took = std::chrono::steady_clock::now() - start;
      expectEcho(req, reply);
      EXPECT_LT(took, std::chrono::seconds(5));
      // Executed once, the counts in step, and the connection goes on.
      const uint16_t sequence = get16(req.data() + 12);
      EXPECT_EQ(executed(*engine, 79)[sequence], 1);
      const std::vector<uint16_t> cmds = commands(*engine);
      EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 2), 1) << "one Reconnect";
      EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 3), c.sendToMe ? 1 : 0) << "SendToMe";
      const qln::SessData& conn = firstConnection(o.handle);
      EXPECT_EQ(conn.clientSent, sequence);
      EXPECT_EQ(conn.clientReceived, sequence);
      EXPECT_EQ(std::string(mode) == "ALWAYS", conn.encryptionContext != nullptr) << "the key goes on";
      req = request({80, 300});
      ASSERT_EQ(transact(o.handle, req, reply), 0u);
      expectEcho(req, reply);
      EXPECT_EQ(nlCloseSession(o.handle), 0u);
    }
  }
}

// A request whose reply the engine sent without counting it fails on the
// client's side (too long for the caller) and keeps its connection; the
// engine then drops the idle connection. The timer's reconnection asks for
// the reply again and must read it off: the next request gets its own.
NET_CASE(NetVeltEngine, IdleReconnectDropsTheResentReply) {
  const std::string trace = traceToFile();
  for (const char* mode : {"IF NEEDED", "ALWAYS"}) {
    SCOPED_TRACE(mode);
    VeltLayer velt(mode);
    auto engine = startEngine(tcpEngine("11.20", 'T', veltScript(300, 8000, "drop-uncounted 82\n")));
    ASSERT_TRUE(engine);
    const Opened o = openEngine(*engine, "idle3010");
    ASSERT_EQ(o.status, 0u);
    auto successes = [] {
      const std::string log = eventLog();
      size_t n = 0;
      for (size_t at = log.find("was successful."); at != std::string::npos; at = log.find("was successful.", at + 1))
        ++n;
      return n;
    };
    const size_t before = successes();
    Bytes req = request({82, 1000}), reply(256);
    // Too long for the caller: the plain road drains it (3116), the
    // encrypted one reports the decryption's status.
    const NL_STATUS tooLong = std::string(mode) == "ALWAYS" ? 5002u : NL_REPLY_TOO_LONG;
    EXPECT_EQ(transact(o.handle, req, reply), tooLong);
    const uint16_t failed = get16(req.data() + 12);
    // The keep-alives find the connection gone and the timer reconnects.
    for (int i = 0; i < 500 && successes() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(successes(), before + 1) << eventLog();
    if (QX_TRACE_CALLS) {
      EXPECT_NE(readFile(trace).find(", scenario 3010"), std::string::npos);
    }
    std::vector<uint16_t> cmds = commands(*engine);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 2), 1) << "one Reconnect";
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 3), 1) << "SendToMe";
    // The next request gets its own reply on the reconnected connection,
    // with the next number, and nothing ran twice.
    req = request({83, 300});
    reply.assign(1024, 0);
    ASSERT_EQ(transact(o.handle, req, reply), 0u);
    expectEcho(req, reply);
    const uint16_t next = get16(req.data() + 12);
    EXPECT_EQ(next, static_cast<uint16_t>(failed + 1));
    EXPECT_EQ(executed(*engine, 82)[failed], 1);
    EXPECT_EQ(executed(*engine, 83)[next], 1);
    const qln::SessData& conn = firstConnection(o.handle);
    EXPECT_EQ(conn.clientSent, next);
    EXPECT_EQ(conn.clientReceived, next);
    EXPECT_EQ(std::string(mode) == "ALWAYS", conn.encryptionContext != nullptr) << "the key goes on";
    cmds = commands(*engine);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 2), 1) << "no second Reconnect";
    EXPECT_EQ(nlCloseSession(o.handle), 0u);
  }
}

NET_CASE(NetVeltEngine, RetryUntilTheWindowEnds) {
  VeltLayer velt;
  auto engine = startEngine(tcpEngine("11.20", 'T', veltScript(30000, 3000, "velt-retry 100\ndrop-before 79\n")));
  ASSERT_TRUE(engine);
  const Opened o = openEngine(*engine, "retry");
  ASSERT_EQ(o.status, 0u);
  Bytes req = request({79, 100}), reply(256);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transact(o.handle, req, reply), NL_RECEIVE_FAILED);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Attempts at about 0.5, 1.5 and 3 s: the last at the window's end, not
  // a whole delay after it.
  const std::vector<uint16_t> cmds = commands(*engine);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 2), 3);
  EXPECT_GT(took, 2.9);
  EXPECT_LT(took, 6.0);
  EXPECT_EQ(qln::g_veltConnections, 0u) << "a failed reconnection leaves the count";
  EXPECT_EQ(qln::KeepAliveThreadState(), static_cast<uint32_t>(qln::kTimerNone));
  EXPECT_NE(eventLog().find("3131: Reconnection attempt timed out."), std::string::npos) << eventLog();  // 414
  EXPECT_EQ(nlCloseSession(o.handle), 0u);
}

// A peer that stops answering, alive (stopped) or dead (killed), while a
// request waits: kept alive every second, with a receive time-out of 3 s
// and a reconnect window of 10 s, the request ends with the layer's status
// once the time-out and the window have run out. A wait that does not end
// within a minute fails (and the engine is killed to let it end).
namespace {

struct Outcome {
  NL_STATUS status;
  double seconds;  // from the peer's stop
};

template <typename Stop>
Outcome silencedWhileWaiting(qxtest::RlEngine& engine, const char* name, uint32_t op, Stop stop) {
  const Opened o = openEngine(engine, name);
  EXPECT_EQ(o.status, 0u);
  Bytes req = request({op, 100}), reply(256);
  auto waiting = std::async(std::launch::async, [&] { return transact(o.handle, req, reply); });
  // Once the request is in the engine.
  for (int i = 0; i < 1000 && executed(engine, op).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(executed(engine, op).empty());
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop();
  if (waiting.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the request still waits a minute after its peer went silent";
    engine.kill();
  }
  const NL_STATUS status = waiting.get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
  nlCloseSession(o.handle);
  return {status, seconds};
}

}  // namespace

NET_CASE(NetVeltEngine, AStoppedOrKilledPeerEndsTheWaitingRequest) {
  VeltLayer velt;
  const std::string script = veltScript(1000, 10000, "velt-timeout 3000\nhang 80 always\n");
  {
    auto engine = startEngine(tcpEngine("11.20", 'T', script));
    ASSERT_TRUE(engine);
    const Outcome stopped =
        silencedWhileWaiting(*engine, "stopped", 80, [&] { ::kill(engine->pid(), SIGSTOP); });
    EXPECT_EQ(stopped.status, NL_RECEIVE_FAILED);
    engine->kill();
  }
  auto engine = startEngine(tcpEngine("11.20", 'T', script));
  ASSERT_TRUE(engine);
  const Outcome killed = silencedWhileWaiting(*engine, "killed", 80, [&] { engine->kill(); });
  EXPECT_EQ(killed.status, NL_RECEIVE_FAILED);
  // The window is the bound: the attempts' growing delays (8 s at the
  // last) must not carry the wait past it. Four seconds allow a slow machine.
  EXPECT_LT(killed.seconds, 14.0);
}

NET_CASE(NetVeltEngine, UnsolicitedControlMessage) {
  VeltLayer velt;
  auto engine = startEngine(tcpEngine("11.20", 'T', veltScript(30000, 3000, "tcp-unsolicited 81\n")));
  ASSERT_TRUE(engine);
  const Opened o = openEngine(*engine, "unsolicited");
  ASSERT_EQ(o.status, 0u);
  Bytes req = request({81, 100}), reply(256);
  EXPECT_EQ(transact(o.handle, req, reply), NL_RECEIVE_FAILED);
  EXPECT_EQ(nlCloseSession(o.handle), 0u);
}

NET_CASE(NetKeepAliveEngine, IdleConnectionAndTimerEnd) {
  VeltLayer velt;
  auto engine = startEngine(tcpEngine("11.20", 'T', veltScript(1000, 5000)));
  ASSERT_TRUE(engine);
  const Opened o = openEngine(*engine, "idle");
  ASSERT_EQ(o.status, 0u);
  EXPECT_EQ(qln::KeepAliveThreadState(), static_cast<uint32_t>(qln::kTimerRunning));
  std::this_thread::sleep_for(std::chrono::milliseconds(3400));
  auto times = [&] {
    std::vector<uint64_t> out;
    for (const auto& r : records(*engine, 'A')) {
      uint64_t t = 0;
      std::memcpy(&t, r.bytes.data(), 8);
      out.push_back(t);
    }
    return out;
  };
  const std::vector<uint64_t> idle = times();
  EXPECT_GE(idle.size(), 2u);
  EXPECT_LE(idle.size(), 4u);
  for (size_t i = 1; i < idle.size(); ++i) EXPECT_GE(idle[i] - idle[i - 1], 500u) << i;
  // Requests every 300 ms keep it quiet.
  for (int i = 0; i < 8; ++i) {
    Bytes req = request({77, 64}), reply(256);
    ASSERT_EQ(transact(o.handle, req, reply), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_LE(times().size(), idle.size() + 1);
  // Closing the last VELT connection ends the thread in time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nlCloseSession(o.handle), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(qln::KeepAliveThreadState(), static_cast<uint32_t>(qln::kTimerNone));
  // The engine may record the EndSession after its reply went out.
  std::vector<uint16_t> cmds;
  qxtest::waitUntil([&] {
    cmds = commands(*engine);
    return !cmds.empty() && cmds.back() == 1u;
  }, 5000);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), 1u) << "EndSession";
}

NET_CASE(NetKeepAliveEngine, InlineScanWithoutTheThread) {
  qln::g_keepAliveThreadFails = true;
  VeltLayer velt;
  auto engine = startEngine(tcpEngine("11.20", 'T', veltScript(200, 5000)));
  ASSERT_TRUE(engine);
  const Opened first = openEngine(*engine, "inline1");
  ASSERT_EQ(first.status, 0u);
  EXPECT_EQ(qln::KeepAliveThreadState(), static_cast<uint32_t>(qln::kTimerFailed));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(records(*engine, 'A').empty()) << "nothing runs the timer";
  // A new connection nudges the timer, which then scans in this thread.
  const Opened second = openEngine(*engine, "inline2");
  ASSERT_EQ(second.status, 0u);
  for (int i = 0; i < 100 && records(*engine, 'A').empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(records(*engine, 'A').size(), 1u);
  EXPECT_EQ(nlCloseSession(first.handle), 0u);
  EXPECT_EQ(nlCloseSession(second.handle), 0u);
}
