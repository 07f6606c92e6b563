// The client protocol against the SQL test engine (a Python program with
// its own codec and cipher) on the loopback addresses: server texts,
// connects and their retries, the hello and encryption, frames from a
// hostile peer, the password rule, the resume protocol and its timer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlcrypto/qxcapi.h>
#include <qlnet/qlnet.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcproto/session.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "odbctest.h"
#include "python_oracle.h"
#include "qxtest_nladdress.h"
#include "qxtest_plugins.h"
#include "qxtest_sqlengine.h"
#include "qxtest_text.h"
#include "stubtest.h"

namespace {

using Clock = std::chrono::steady_clock;

// The registry takes a length in bytes and the terminator counts, so n UTF-16 units are stored as
// (n + 1) * 2 bytes; the value "1" goes in as 4. A failed ASSERT leaves this helper alone, and the
// calling test runs on.
void setRegString(const char16_t* key, const char16_t* name, const std::string& value) {
  const std::u16string w = qxtest::wide(value);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key, name, QX_REG_TYPE_STRING, w.c_str(),
                               static_cast<QXDWORD>((w.size() + 1) * 2)),
            S_OK);
}

// Tests fill this by position, so the order of the fields matters: {"ALWAYS", false, true} sets
// the encryption mode, leaves reconnection off and turns the protocol trace on. An empty pair of
// braces keeps all the defaults.
struct Setup {
  std::string mode = "IF NEEDED";
  bool autoReconnect = false;
  bool protocolTrace = false;
};

// The store of a child: crypto plug-ins, the event-log folder, the wire
// encryption setting, the handshake key table (given to the engine too)
// and the reconnection switch.
std::string prepare(const std::string& dir, const Setup& s) {
  ThreadErrorInit();
  std::string error;
  EXPECT_TRUE(qxtest::registerCryptoPlugins(&error)) << error;
  setRegString(QL_EVENTLOG_KEY, u"EventLogDirectory", dir + "/logs");
  setRegString(kQXCSettingsKey, kQXCModeValue, s.mode);
  setRegString(kQXCSettingsKey, kQXCLevelValue, "1");
  // The bytes follow a formula, so every run gets the same table: entry 0 is 11, entry 1 is 48,
  // entry 7 is 270 - 256 = 14. The multiplier is odd, which makes the 56 values differ from each
  // other.
  uint8_t table[56];
  for (int i = 0; i < 56; ++i) table[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, u"Handshake Key Table", QX_REG_TYPE_BINARY, table,
                               56),
            S_OK);
  // The switch is written only when it is wanted. With the default Setup the value stays absent,
  // and SwitchOffKeepsSessionsPlain relies on an absent value meaning off.
  if (s.autoReconnect) {
    EXPECT_EQ(WriteConfigValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11",
                               "Settings", "Enable AutoReconnect", "yes"),
              1);
  }
  if (s.protocolTrace)
    qlodbctest::writeFile(dir + "/odbcinst.ini", "[Marlow Client]\nProtocolTrace = 3\nTraceOutput = " + dir +
                                                     "/proto.trc\n");
  // The caller hands this hex text (112 digits) to the engine, so both ends hold the same table.
  // An engine started with another table would not match what the store holds.
  return qxtest::hex(table, 56);
}

// The script is a list of JSON members without the outer braces, because it is joined to the
// table's member here: "resume": false becomes {"handshake_table": "...", "resume": false}. An
// empty script adds no comma. A failed start returns null, which is why each caller asserts the
// pointer.
std::unique_ptr<qxtest::SqlEngine> startEngine(const std::string& dir, const std::string& table,
                                               const std::string& script) {
  std::string body = "\"handshake_table\": \"" + table + "\"";
  if (!script.empty()) body += ", " + script;
  std::string error;
  auto e = qxtest::SqlEngine::start({"{" + body + "}"}, dir, &error);
  EXPECT_TRUE(e) << error;
  return e;
}

// "localhost" in the communications layer's table: never a name lookup.
void mapLocalhost(uint16_t port, bool v6, const char* name = "localhost") { stubtest::mapName(name, port, v6); }

// The layer's own answer on a name in its table: deleting an entry that is
// not there fails.
NL_STATUS deleteTableEntry(const char* name) {
  // The function is looked up by name in the installed library, so the answer comes from the
  // layer's own table and not from a wrapper in the driver. The library must stay open until the
  // call through the pointer has returned.
  QXHandle lib = QX_INVALID_HANDLE;
  EXPECT_EQ(LoadLibraryFromInstallDir(u"qlnet.dll", &lib), 0);
  void* del = nullptr;
  EXPECT_FALSE(QX_FAILED(QXLibGetSymbol(lib, u"nlDeleteCacheEntryASCII", &del)));
  using DelFn = NL_STATUS (*)(const char*, uint32_t);
  // A symbol that is not found gives status 1, which a caller would read as a failed delete; the
  // EXPECT above has already failed the test by then.
  const NL_STATUS status = del != nullptr ? reinterpret_cast<DelFn>(del)(name, 3) : 1;
  QXLibClose(lib);
  return status;
}

// The three options, as the tests below use them, are the login timeout in seconds, whether a
// password will follow, and whether that password may travel unencrypted. The default asks for one
// second and no password. Null means the open failed, with the reason in the thread error code.
LnaSession* openSession(uint16_t port, LnaOpenOptions options = {1, 0, 0}) {
  std::string text = "localhost:" + std::to_string(port) + " [TCP]";
  std::vector<char> buffer(text.begin(), text.end());
  // The copy from the string leaves out its terminator, so it is added by hand. The open takes a
  // writable char pointer, hence a buffer and not c_str().
  buffer.push_back(0);
  return LnaSessionOpen(buffer.data(), &options);
}

// Procedure 1 (allocate a statement) with a connection handle of 0.
int32_t callAlloc(LnaSession* s, LnaReplyHeader* reply, uint32_t* handle = nullptr) {
  // One buffer serves both directions: the request is built in it and the reply is read from it
  // after the call. The request is the 14-byte header plus a four-byte zero, 18 bytes in all.
  LnaMsgBuf* b = LnaMsgBufCreate();
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(LnaPutRequestHeader(s, b, lnawire::kProcAllocStmt), 1);
  EXPECT_EQ(LnaPutU32(b, 0), 1);
  int32_t ok = _rpcLnaCall(s, b, reply);
  if (ok && handle != nullptr) {
    // The reply starts with a 14-byte header as well, so the new statement handle is the four
    // bytes from offset 14. A reply too short to hold it turns the result into 0, the same as a
    // failed call.
    b->readPos = 14;
    if (!LnaGetU32(b, handle)) ok = 0;
  }
  // The buffer belongs to this function and is freed on success and on failure alike; the handle
  // has been copied out before.
  LnaMsgBufFree(b);
  return ok;
}

// Picks the frame records out of the engine's log, which also holds hello records, and keeps their
// order. A negative procedure, the default, takes frames of every procedure.
std::vector<qxtest::SqlRecordLine> framesOf(const std::vector<qxtest::SqlRecordLine>& all, long procedure = -1) {
  std::vector<qxtest::SqlRecordLine> out;
  for (const auto& l : all)
    if (l.kind() == "frame" && (procedure < 0 || l.number("procedure") == procedure)) out.push_back(l);
  return out;
}

// Stands in for the check of whether a peer is on this machine and answers no for every
// connection. The password tests install it because their engine can be reached on loopback
// addresses only.
int32_t alwaysRemote(const NetConnection*) { return 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Server texts

TEST(OdbcTransport, HintCodes) {
  // Null and an empty hint differ: null gives 0, while "" gives 3, the same as "TCP:SPX". Case
  // does not matter, a repeated transport counts once ("SPX:SPX" is 2), an unknown name gives 0,
  // and a third item after a valid pair is ignored.
  const struct {
    const char* hint;
    uint32_t code;
  } cases[] = {{nullptr, 0},   {"SHM", 6},     {"shm", 6},     {"", 3},        {"TCP", 1},
               {"SPX", 2},     {"TCP:SPX", 3}, {"SPX:TCP", 4}, {"TCP:TCP", 1}, {"FOO", 0},
               {"tcp:spx", 3}, {"SPX:SPX", 2}, {"TCP:SPX:FOO", 3}};
  for (const auto& c : cases) EXPECT_EQ(NetTransportFromHint(c.hint), c.code) << (c.hint ? c.hint : "null");
}

// Both functions edit the caller's text in place, so every case works on its own copy. A bracket
// whose content is not a known transport stays part of the server text, while a known one goes
// together with the blanks around it.
TEST(OdbcTransport, HintAndOldPortSyntax) {
  const struct {
    const char* text;
    const char* rest;
    const char* hint;  // null: none
  } hints[] = {{"myserver:1583 [TCP]", "myserver:1583", "TCP"},
               {"myserver:1583 [shm]", "myserver:1583", "shm"},
               {"x:1 [XYZ]", "x:1 [XYZ]", nullptr},
               {"x:1 [TCP:SPX]  ", "x:1", "TCP:SPX"},
               {"plain:5", "plain:5", nullptr}};
  for (const auto& c : hints) {
    std::string t = c.text;
    const char* hint = NetSplitHint(t.data());
    // The split ends the text early with a terminator inside the buffer, but the std::string still
    // has its old size. The comparison therefore goes through c_str(), which stops at that
    // terminator; comparing the string itself would fail.
    EXPECT_STREQ(t.c_str(), c.rest) << c.text;
    if (c.hint == nullptr) {
      EXPECT_EQ(hint, nullptr) << c.text;
    } else {
      EXPECT_STREQ(hint, c.hint) << c.text;
    }
  }
  const struct {
    const char* text;
    const char* result;
  } ports[] = {{"srv.1583", "srv:1583"},          {"10.1.2.3", "10.1.2.3"},
               {"10.1.2.3.1583", "10.1.2.3:1583"}, {"srv.", "srv:"},
               {"srv.example.com", "srv.example.com"}, {"1.2.3", "1.2:3"},
               {"srv:1583", "srv:1583"}};
  for (const auto& c : ports) {
    std::string t = c.text;
    NetOldPortSyntax(t.data());
    EXPECT_EQ(t, c.result) << c.text;
  }
}

// No IPX here: the SPX connect fails with the address-family error.
TEST(OdbcTransport, SpxFailsWithAddressFamilyError) {
  ThreadErrorInit();
  NL_NET_ADDRESS record{};
  record.addressFamily = NL_ISPX;
  record.addressLength = record.addressLength2 = 12;
  NetConnection connection{};
  // Clearing the code first makes sure that the value read below was set by this connect and is
  // not left over from an earlier call.
  SetThreadErrorCode(0);
  EXPECT_EQ(NetConnectSpx(&record, &connection, "x", 0), -1);
  // 10047 is the Winsock code for an unsupported address family, so the error looks the same as on
  // Windows whatever errno value this platform uses.
  EXPECT_EQ(GetThreadErrorCode(), ThreadErrorFromSocketCode(0x8BE30000u | 10047));
  int32_t local = 0;
  // An empty server text counts as this machine, and so does "localhost" with its port in the old
  // dotted form.
  EXPECT_EQ(NetIsLocalServer("", &local), 1);
  EXPECT_EQ(local, 1);
  EXPECT_EQ(NetIsLocalServer("localhost.1583", &local), 1);
  EXPECT_EQ(local, 1);
}

// The clock of milliseconds since midnight against Python's datetime.
TEST(OdbcReconnectTimer, MidnightWrapAgainstPython) {
  // First case by hand: 23:59:59.000 is 86399000 and 00:00:01.000 is 1000, so 2000 ms have passed
  // over midnight and 3000 of the 5000 remain. The third case has 6500 ms behind it and gives
  // -1500: an overdue timer has a negative remainder, not zero.
  const struct {
    const char* last;
    const char* now;
    uint32_t interval;
  } cases[] = {{"23:59:59.000", "00:00:01.000", 5000}, {"12:00:00.000", "12:00:04.000", 5000},
               {"12:00:00.000", "12:00:06.500", 5000}, {"23:59:30.000", "00:00:29.999", 60000},
               {"00:00:00.000", "23:59:59.999", 1000}, {"23:59:59.999", "00:00:00.000", 30000}};
  // Python computes the expected values with real dates, so the test does not repeat the driver's
  // own modulo arithmetic. Each argument is "last,now,interval", and a time earlier than the last
  // one is taken to be on the next day. One line of three numbers comes back per case.
  std::string program =
      "import sys, datetime\n"
      "def ms(t):\n"
      "    d = datetime.datetime.strptime(t, '%H:%M:%S.%f')\n"
      "    return ((d.hour * 60 + d.minute) * 60 + d.second) * 1000 + d.microsecond // 1000\n"
      "for a in sys.argv[1:]:\n"
      "    last, now, interval = a.split(',')\n"
      "    day = datetime.date(2026, 12, 17)\n"
      "    l = datetime.datetime.combine(day, datetime.datetime.strptime(last, '%H:%M:%S.%f').time())\n"
      "    n = datetime.datetime.combine(day, datetime.datetime.strptime(now, '%H:%M:%S.%f').time())\n"
      "    if n < l: n += datetime.timedelta(days=1)\n"
      "    rem = int(interval) - int((n - l) / datetime.timedelta(milliseconds=1))\n"
      "    print(ms(last), ms(now), rem)\n";
  std::vector<std::string> args;
  for (const auto& c : cases) args.push_back(std::string(c.last) + "," + c.now + "," + std::to_string(c.interval));
  const qxtest::PythonRun run = qxtest::runPython(program, args);
  ASSERT_TRUE(run.ok()) << run.out;
  const auto rows = run.fields();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t last = static_cast<uint32_t>(std::stoul(rows[i][0]));
    const uint32_t now = static_cast<uint32_t>(std::stoul(rows[i][1]));
    EXPECT_EQ(AutoReconnectRemaining(last, cases[i].interval, now), std::stol(rows[i][2])) << cases[i].last;
    // The interval minus the remainder is the time that has passed, which the clock difference
    // must equal on its own: 5000 - 3000 = 2000 in the first case.
    EXPECT_EQ(LnaClockDiff(now, last), static_cast<int32_t>(cases[i].interval) - std::stol(rows[i][2]));
  }
  // A day has 86400000 ms, so the clock starts again at 0 before it reaches that number. The wrap
  // handling above depends on this range.
  EXPECT_LT(LnaClockMs(), 86400000u);
}

// ---------------------------------------------------------------------------
// Against the engine

ODBC_CHILD_TEST(OdbcSession, ProcedureOneOnBothLoopbacks) {
  const std::string table = prepare(dir, {});
  auto e = startEngine(dir, table, "\"resume\": false");
  ASSERT_TRUE(e);
  for (bool v6 : {false, true}) {
    const uint16_t port = v6 ? e->port6() : e->port4();
    // A port of 0 means that the engine does not listen on that address family, so the round is
    // skipped and the test still passes on a machine without IPv6.
    if (port == 0) continue;
    mapLocalhost(port, v6);
    // The engine's record keeps growing over both rounds. Its size before the open marks where
    // this round's entries begin.
    const size_t before = e->received().size();
    LnaSession* s = openSession(port);
    ASSERT_NE(s, nullptr) << GetThreadErrorCode();
    EXPECT_EQ(s->crypto.state, kPlain);
    EXPECT_EQ(s->resumable.load(), 0u);
    EXPECT_EQ(s->connection->peer.sa.sa_family, v6 ? AF_INET6 : AF_INET);
    // With or without the closing semicolon the result is the same: the separator is added only
    // where the text lacks one.
    for (const char* text : {"DSN=x", "DSN=x;"}) {
      char connect[128];
      std::snprintf(connect, sizeof connect, "%s", text);
      EXPECT_EQ(NetAppendClientAddress(connect, sizeof connect, s->connection), 1);
      EXPECT_STREQ(connect, v6 ? "DSN=x;ClntIP=[::1];" : "DSN=x;ClntIP=127.0.0.1;");
    }
    // At the area's end the item goes whole or not at all.
    const std::string whole = v6 ? "DSN=x;ClntIP=[::1];" : "DSN=x;ClntIP=127.0.0.1;";
    // The IPv4 text is 23 characters long. An area of 24 bytes holds it with its terminator; one
    // of 23 does not, and then the call returns 0 and leaves "DSN=x" as it was.
    for (const size_t size : {whole.size() + 1, whole.size()}) {
      char connect[64] = "DSN=x";
      const int32_t appended = NetAppendClientAddress(connect, static_cast<uint32_t>(size), s->connection);
      EXPECT_EQ(appended, size > whole.size() ? 1 : 0) << size;
      EXPECT_STREQ(connect, size > whole.size() ? whole.c_str() : "DSN=x") << size;
    }
    // The sequence goes up by one for each call and starts at 1 in a new session. The two request
    // headers checked below carry the same numbers.
    for (uint16_t expected = 1; expected <= 2; ++expected) {
      LnaReplyHeader reply{};
      uint32_t handle = 0;
      ASSERT_EQ(callAlloc(s, &reply, &handle), 1);
      EXPECT_EQ(reply.returnCode, 0);
      EXPECT_NE(handle, 0u);
      EXPECT_EQ(s->sequence, expected);
    }
    // Three records are due from this round: the hello and one frame for each of the two calls.
    ASSERT_TRUE(e->waitReceived(before + 3));
    const auto all = e->received();
    const std::vector<qxtest::SqlRecordLine> mine(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(mine[0].kind(), "hello");
    EXPECT_EQ(std::string(mine[0].field("text")).rfind("Client string for VELT version 1 Wire Encryption version 1", 0),
              0u);
    const auto frames = framesOf(mine, 1);
    ASSERT_EQ(frames.size(), 2u);
    // The 14-byte header: length, procedure, the sequence twice, format 4;
    // then the connection handle.
    EXPECT_EQ(frames[0].field("message"), "00000012" "00000001" "0001" "0001" "0004" "00000000");
    EXPECT_EQ(frames[1].field("message"), "00000012" "00000001" "0002" "0002" "0004" "00000000");
    // The frame puts 16 bytes in front of the message. Its length field of 0x22 = 34 covers those
    // 16 and the 18 bytes of the message, whose own length, 0x12, comes last in the prefix.
    EXPECT_EQ(frames[0].field("hex").substr(0, 32), "27b25d1a" "00000022" "0000" "0000" "00000012");
    LnaSessionClose(s);
  }
  NetNameServiceUnbind();
}

// No hint is split off "x:1 [XYZ]": the layer resolves it with a null hint
// from its table ("x" with a loopback record; " [XYZ]" is no port, so the
// record's port stands) and the session reaches the engine.
ODBC_CHILD_TEST(OdbcTransport, UnknownHintResolvesWithNullHint) {
  const std::string table = prepare(dir, {});
  auto e = startEngine(dir, table, "\"resume\": false");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false, "x");
  char text[] = "x:1 [XYZ]";
  LnaOpenOptions options{1, 0, 0};
  LnaSession* s = LnaSessionOpen(text, &options);
  ASSERT_NE(s, nullptr) << GetThreadErrorCode();
  EXPECT_EQ(s->connection->peer.sa.sa_family, AF_INET);
  EXPECT_EQ(ntohs(s->connection->peer.sin.sin_port), e->port4());
  LnaReplyHeader reply{};
  // A completed call shows that the engine itself is behind the resolved address, which an
  // accepted connection alone would not.
  EXPECT_EQ(callAlloc(s, &reply), 1);
  LnaSessionClose(s);
  ASSERT_TRUE(e->waitReceived(2));
  EXPECT_EQ(e->received()[0].kind(), "hello");
  EXPECT_EQ(framesOf(e->received(), 1).size(), 1u);
}

ODBC_CHILD_TEST(OdbcTransport, RefusedPortRetriesAndLogs) {
  prepare(dir, {});
  const uint16_t port = qlodbctest::closedLoopbackPort();
  ASSERT_NE(port, 0);
  mapLocalhost(port, false);
  // The observer is a lambda without captures, so it can reach only variables of static storage.
  // The list is cleared before use for the same reason: a static outlives the test body.
  static std::vector<Clock::time_point> attempts;
  attempts.clear();
  NetSetConnectAttemptObserver([](int) { attempts.push_back(Clock::now()); });
  EXPECT_EQ(openSession(port), nullptr);
  NetSetConnectAttemptObserver(nullptr);
  // 10061 is the Winsock code for a refused connection. The caller sees the error of the last
  // attempt, not a general message about used-up retries.
  EXPECT_EQ(GetThreadErrorCode(), ThreadErrorFromSocketCode(0x8BE30000u | 10061));
  // 50 and 100 ms between the attempts; no upper bound (a loaded machine is
  // slower, never faster).
  ASSERT_EQ(attempts.size(), 3u);
  // The lower bounds sit at four fifths of the waits of 50 and 100 ms, which leaves room for
  // coarse timers but still catches a retry without a pause.
  EXPECT_GE(attempts[1] - attempts[0], std::chrono::milliseconds(40));
  EXPECT_GE(attempts[2] - attempts[1], std::chrono::milliseconds(80));
  // The failed address left the layer's table.
  EXPECT_NE(deleteTableEntry("localhost"), 0u);
  const std::string log = qlodbctest::readFile(dir + "/logs/qltn.log");
  std::vector<std::string> lines;
  // Collects the whole line around each "rcWinSock=". On the first line of the log rfind finds no
  // newline and returns npos; npos + 1 wraps to 0, so the length in the substr still comes out
  // right.
  for (size_t at = 0; (at = log.find("rcWinSock=", at)) != std::string::npos; ++at) {
    const size_t start = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    lines.push_back(log.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1)));
  }
  // Three attempts in the first round; the second resolves the same address
  // anew and does not connect again.
  ASSERT_EQ(lines.size(), 3u) << log;
  // The logged timeout doubles with each attempt: 50, 100, 200. The third attempt names its 200
  // too, but it gives up, so there are only two waits between the three connects.
  EXPECT_NE(lines[0].find("connection refused, will retry rcWinSock=10061"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("attempt=1, timeout=50 TCP : 127.0.0.1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("attempt=2, timeout=100"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("all connection retries failed, giving up rcWinSock=10061"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("attempt=3, timeout=200"), std::string::npos) << lines[2];
  EXPECT_NE(log.find("qlodbcdrv"), std::string::npos);
}

ODBC_CHILD_TEST(OdbcTransport, SilentEngineEndsWithinLoginTimeout) {
  const std::string table = prepare(dir, {});
  // The engine accepts the connection and then sends no hello, so the connect itself succeeds and
  // only the login timeout can end the open.
  auto e = startEngine(dir, table, "\"hello\": {\"send\": false}");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  const auto start = Clock::now();
  EXPECT_EQ(openSession(e->port4(), {1, 0, 0}), nullptr);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The lower bound shows that the open really waited for its second; an early failure for some
  // other cause would also return null.
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 6000);  // the bound is 1 s; several times that on a loaded machine
  EXPECT_EQ(GetThreadErrorCode(), ThreadErrorFromSocketCode(0x8BE30000u | 10060));
}

ODBC_CHILD_TEST(OdbcTransport, CommunicationsLibraryMissingOrIncomplete) {
  prepare(dir, {});
  // Names the communications library directly and bypasses the search. The three parts of this
  // test tell two failures apart: 167 when the library cannot be loaded, 168 when it loads but
  // lacks a needed function.
  NetNameServiceSetLibrary(u"/nonexistent/folder/libqlnet.so");
  char text[] = "localhost:1583 [TCP]";
  EXPECT_EQ(hNetConnect(text, 1), nullptr);
  EXPECT_EQ(GetThreadErrorCode(), 167);
  EXPECT_EQ(NetNameServiceBoundFunctions(), 0u);
  // A library without the five functions.
  const std::string other = std::string(QX_TEST_INSTALL_DIR) + "/libqlcryptmgr.so";
  const std::u16string wideOther = qxtest::wide(other);
  NetNameServiceSetLibrary(wideOther.c_str());
  char again[] = "localhost:1583 [TCP]";
  EXPECT_EQ(hNetConnect(again, 1), nullptr);
  EXPECT_EQ(GetThreadErrorCode(), 168);
  // Binding is all or nothing: after a failure the count of bound functions is 0, even for the
  // library below that lacks just one of the five.
  EXPECT_EQ(NetNameServiceBoundFunctions(), 0u);
  // Through the install folder of the store: a libqlnet.so there that lacks
  // nlDeleteCacheEntryASCII.
  const std::string install = dir + "/install";
  ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((install + "/bin").c_str(), 0700), 0);
  // The incomplete library is placed under the real library's name in the bin folder of the
  // install directory, where the search through InstallDir64 looks once the direct name is set
  // back to null.
  qlodbctest::writeFile(install + "/bin/libqlnet.so", qlodbctest::readFile(QLODBCTEST_PARTIALNET_PATH));
  setRegString(kInstallInfoKeys[0], u"InstallDir64", install);
  NetNameServiceSetLibrary(nullptr);
  char third[] = "localhost:1583 [TCP]";
  EXPECT_EQ(hNetConnect(third, 1), nullptr);
  EXPECT_EQ(GetThreadErrorCode(), 168);
  EXPECT_EQ(NetNameServiceBoundFunctions(), 0u);
  // InstallDir64 still points at this folder, so the incomplete copy has to go before the bind
  // below can reach the complete library.
  unlink((install + "/bin/libqlnet.so").c_str());
  // The binding is not marked done: the real library binds afterwards.
  NetNameServiceSetLibrary(nullptr);
  EXPECT_EQ(NetNameServiceBind(), 1);
  EXPECT_EQ(NetNameServiceBoundFunctions(), 5u);
}

// Hostile replies to procedure 1: each fails the call at once with its
// error word and thread error code, and the connection is closed.
ODBC_CHILD_TEST(OdbcFrames, HostileRepliesTable) {
  const std::string table = prepare(dir, {});
  auto e = startEngine(dir, table, "\"resume\": false");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  const int32_t reset = ThreadErrorFromSocketCode(0x8BE30000u | 10054);
  // Two codes are allowed for each case because a connection that ends in the middle of a reply
  // can show up as an orderly close or as a reset. For malformed frames both columns hold the same
  // code. The length 2147483648 is 2^31, one more than a signed 32-bit number can hold.
  const struct {
    const char* name;
    bool encrypted;
    const char* fault;
    int32_t code;
    int32_t otherCode;
  } cases[] = {
      {"wrong magic", false, R"("magic": 1234)", kErrDecode, kErrDecode},
      {"M = 3", false, R"("length": 3)", kErrDecode, kErrDecode},
      {"M = 2^31", false, R"("length": 2147483648)", kErrDecode, kErrDecode},
      {"N = 15", true, R"("length": 15)", kErrDecode, kErrDecode},
      {"N = 2^31", true, R"("length": 2147483648)", kErrDecode, kErrDecode},
      {"encrypted wrong magic", true, R"("magic": 1234)", kErrDecode, kErrDecode},
      {"cut reply", false, R"("cut": 20, "then": "close")", kErrPeerClosed, reset},
      {"death mid-reply", false, R"("cut": 20, "die": "kill")", kErrPeerClosed, reset},
  };
  for (const auto& c : cases) {
    // The case that kills its engine gets a process of its own. The other cases share one engine
    // and only swap its script.
    std::unique_ptr<qxtest::SqlEngine> dying;
    qxtest::SqlEngine* engine = e.get();
    const std::string mode = c.encrypted ? R"("mode": "ALWAYS")" : R"("mode": "IF NEEDED")";
    const std::string script = "{\"resume\": false, " + mode + ", \"handshake_table\": \"" + table +
                               "\", \"procedures\": {\"1\": {" + c.fault + "}}}";
    if (std::strstr(c.fault, "die") != nullptr) {
      std::string error;
      dying = qxtest::SqlEngine::start({script}, dir, &error);
      ASSERT_TRUE(dying) << error;
      engine = dying.get();
      mapLocalhost(engine->port4(), false);
    } else {
      ASSERT_TRUE(e->setScript(script)) << c.name;
    }
    LnaSession* s = openSession(engine->port4());
    ASSERT_NE(s, nullptr) << c.name << " " << GetThreadErrorCode();
    EXPECT_EQ(s->crypto.state, c.encrypted ? kEncrypted : kPlain) << c.name;
    LnaReplyHeader reply{};
    const auto start = Clock::now();
    // The error code belongs to the thread and outlives a call, so it is cleared to keep the
    // previous case's value from passing for this one's.
    SetThreadErrorCode(0);
    EXPECT_EQ(callAlloc(s, &reply), 0) << c.name;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 5) << c.name;
    EXPECT_EQ(reply.returnCode, -20) << c.name;
    // The error word tells the two directions apart: 6 for a failure while receiving the reply, 5
    // below for one while sending. The return code is -20 for the failed receive.
    EXPECT_EQ(s->errorWord, 6u) << c.name;
    const int32_t code = GetThreadErrorCode();
    EXPECT_TRUE(code == c.code || code == c.otherCode) << c.name << " " << code;
    EXPECT_EQ(s->connection->socket, nullptr) << c.name << ": the connection stays open";
    // The next call fails at the send, without waiting.
    EXPECT_EQ(callAlloc(s, &reply), 0) << c.name;
    EXPECT_EQ(s->errorWord, 5u) << c.name;
    LnaSessionClose(s);
    // The table still maps localhost to the engine that was killed, so the shared engine's port is
    // put back for any case that follows.
    if (dying) mapLocalhost(e->port4(), false);
  }
}

ODBC_CHILD_TEST(OdbcFrames, AlwaysEncryptsEveryFrame) {
  // The client demands encryption while the engine asks for it only if needed, so the stricter end
  // decides.
  const std::string table = prepare(dir, {"ALWAYS", false, true});
  auto e = startEngine(dir, table, R"("resume": false, "mode": "IF NEEDED")");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  LnaSession* s = openSession(e->port4());
  ASSERT_NE(s, nullptr) << GetThreadErrorCode();
  EXPECT_EQ(s->crypto.state, kEncrypted);
  LnaReplyHeader reply{};
  uint32_t handle = 0;
  ASSERT_EQ(callAlloc(s, &reply, &handle), 1);
  EXPECT_EQ(reply.returnCode, 0);
  EXPECT_NE(handle, 0u);
  LnaSessionClose(s);
  ASSERT_TRUE(e->waitReceived(3));
  const auto frames = framesOf(e->received());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].field("encrypted"), "true");
  EXPECT_EQ(frames[0].field("hex").substr(0, 8), "51584543");  // "QXEC"
  // 14 + 4 bytes of message in a 34-byte frame, padded to 40.
  EXPECT_EQ(frames[0].field("hex").substr(8, 8), "00000028");
  // The engine records the message after decryption. It has the same bytes as the plain test's
  // first call, so encryption wraps the message and does not change it.
  EXPECT_EQ(frames[0].field("message"), "00000012" "00000001" "0001" "0001" "0004" "00000000");
  // The same setting against an engine without the offer.
  ASSERT_TRUE(e->setScript("{\"resume\": false, \"encryption\": false}"));
  // With ALWAYS there is no fall back to a plain session: the open fails, and the trace gives the
  // cause.
  EXPECT_EQ(openSession(e->port4()), nullptr);
  std::fflush(nullptr);  // the trace output is a buffered stream
  const std::string trace = qlodbctest::readFile(dir + "/proto.trc");
  EXPECT_NE(trace.find("Server is not capable of encryption"), std::string::npos) << trace;
}

ODBC_CHILD_TEST(OdbcFrames, IfNeededBothEndsRunsPlain) {
  const std::string table = prepare(dir, {});
  auto e = startEngine(dir, table, R"("resume": false, "mode": "IF NEEDED")");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  LnaSession* s = openSession(e->port4());
  ASSERT_NE(s, nullptr);
  // Neither end insists and no password is announced, so nothing calls for encryption. The
  // password test that follows uses the same two modes and ends up encrypted.
  EXPECT_EQ(s->crypto.state, kPlain);
  LnaReplyHeader reply{};
  ASSERT_EQ(callAlloc(s, &reply), 1);
  LnaSessionClose(s);
  const auto frames = framesOf(e->received());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].field("encrypted"), "false");
}

// The password rule with 127.0.0.1 counted as remote.
ODBC_CHILD_TEST(OdbcFrames, PasswordNeverPlainToRemotePeer) {
  const std::string table = prepare(dir, {});
  // The replacement check must be in place before the open, because the decision about encryption
  // is made while the session is being set up. It is process-wide, and the test sets it back at
  // its end.
  NetSetPeerLoopbackTest(alwaysRemote);
  auto e = startEngine(dir, table, R"("resume": false, "mode": "IF NEEDED")");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  const LnaOpenOptions password{1, 1, 0};
  LnaSession* s = openSession(e->port4(), password);
  ASSERT_NE(s, nullptr) << GetThreadErrorCode();
  EXPECT_EQ(s->crypto.state, kEncrypted);
  LnaReplyHeader reply{};
  ASSERT_EQ(callAlloc(s, &reply), 1);
  LnaSessionClose(s);
  auto frames = framesOf(e->received());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].field("encrypted"), "true");
  // Without the offer: the open fails and the engine saw the hello only.
  std::string error;
  auto plainOnly = qxtest::SqlEngine::start({"{\"resume\": false, \"encryption\": false}"}, dir, &error);
  ASSERT_TRUE(plainOnly) << error;
  mapLocalhost(plainOnly->port4(), false);
  EXPECT_EQ(openSession(plainOnly->port4(), password), nullptr);
  const auto seen = plainOnly->received();
  // The hello is the only record, so the client gave up before it sent any request that could
  // carry the password.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind(), "hello");
  // AllowPlainPassword restores the plain road, and says so once.
  LnaSession* allowed = openSession(plainOnly->port4(), {1, 1, 1});
  ASSERT_NE(allowed, nullptr);
  EXPECT_EQ(allowed->crypto.state, kPlain);
  LnaSessionClose(allowed);
  const std::string log = qlodbctest::readFile(dir + "/logs/qltn.log");
  EXPECT_NE(log.find("password went unencrypted"), std::string::npos) << log;
  NetSetPeerLoopbackTest(nullptr);
}

ODBC_CHILD_TEST(OdbcFrames, PasswordWithWireEncryptionNever) {
  const std::string table = prepare(dir, {"NEVER"});
  NetSetPeerLoopbackTest(alwaysRemote);
  auto e = startEngine(dir, table, R"("resume": false, "mode": "IF NEEDED")");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  // The two demands exclude each other: NEVER forbids encryption, and a password for a remote peer
  // requires it. The open fails, although this engine would offer encryption.
  EXPECT_EQ(openSession(e->port4(), {1, 1, 0}), nullptr);
  const auto seen = e->received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind(), "hello");
  // Without a password NEVER keeps the plain road.
  LnaSession* s = openSession(e->port4(), {1, 0, 0});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->crypto.state, kPlain);
  LnaSessionClose(s);
  NetSetPeerLoopbackTest(nullptr);
}

// ---------------------------------------------------------------------------
// Resume and the timer

ODBC_CHILD_TEST(OdbcResume, DroppedConnectionResumesAndExecutesOnce) {
  // The engine runs the first call and then drops the connection without a reply. The client must
  // resume the session and collect the stored result; sending the request again would execute it
  // twice.
  const std::string table = prepare(dir, {"IF NEEDED", true});
  auto e = startEngine(dir, table, R"("session": {"keepalive": 0, "window": 8000},
                                      "procedures": {"1": {"drop": true, "times": 1}})");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  LnaSession* s = openSession(e->port4());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(AutoReconnectEnabled(), 1u);
  ASSERT_EQ(s->resumable.load(), 1u) << s->errorWord;
  // The window is the engine's value from its script, taken over when the session was opened.
  EXPECT_EQ(s->resumeWindow, 8000u);
  // A sequence past 0x7FFF shows the sign extension of the resume items.
  s->sequence = 0x8000;
  LnaReplyHeader reply{};
  uint32_t handle = 0;
  ASSERT_EQ(callAlloc(s, &reply, &handle), 1) << s->errorWord;
  EXPECT_EQ(reply.returnCode, 0);
  EXPECT_NE(handle, 0u);
  const auto all = e->received();
  const auto calls = framesOf(all, 1);
  ASSERT_EQ(calls.size(), 1u);  // executed once: no resend
  // Procedure 68 carries the whole reconnection protocol, so its frames have to be told apart by
  // kind: 2 is the resume, and 4, counted in the timer test, is a keep-alive.
  const auto resumes = framesOf(all, 68);
  bool sawResume = false;
  for (const auto& r : resumes) {
    if (r.number("reconnect_kind") != 2) continue;
    sawResume = true;
    EXPECT_NE(r.json.find("\"5\": 4294934529"), std::string::npos) << r.json;  // 0x8001 sign-extended
    EXPECT_NE(r.json.find("\"4\": 0"), std::string::npos) << r.json;
    EXPECT_NE(r.json.find("\"11\": 2000"), std::string::npos) << r.json;
  }
  EXPECT_TRUE(sawResume);
  LnaSessionClose(s);
  EXPECT_EQ(AutoReconnectThreadRunning(), 0);
}

ODBC_CHILD_TEST(OdbcResume, DroppedBeforeReadingIsSentAgain) {
  const std::string table = prepare(dir, {"IF NEEDED", true});
  // Here the drop comes before the engine has executed the request, the opposite of the test
  // above, so no result is waiting and the client has to send again.
  auto e = startEngine(dir, table, R"("session": {"keepalive": 0, "window": 8000},
                                      "procedures": {"1": {"drop": "before", "times": 1}})");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  LnaSession* s = openSession(e->port4());
  ASSERT_NE(s, nullptr);
  LnaReplyHeader reply{};
  ASSERT_EQ(callAlloc(s, &reply), 1) << s->errorWord;
  const auto calls = framesOf(e->received(), 1);
  // Two frames are right here, where the test above allows one: the first was never executed, so
  // the repeat does not run the procedure twice.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].field("executed"), "false");
  EXPECT_EQ(calls[1].field("message"), calls[0].field("message"));  // the same bytes again
  LnaSessionClose(s);
}

ODBC_CHILD_TEST(OdbcResume, RefusedResumeGivesServerError) {
  const std::string table = prepare(dir, {"IF NEEDED", true});
  // The drop has no "times" limit and the resume is answered with an error, so the call cannot
  // recover.
  auto e = startEngine(dir, table, R"("session": {"keepalive": 0, "window": 3000}, "resume": {"error": 5},
                                      "procedures": {"1": {"drop": true}})");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  LnaSession* s = openSession(e->port4());
  ASSERT_NE(s, nullptr);
  LnaReplyHeader reply{};
  EXPECT_EQ(callAlloc(s, &reply), 0);
  EXPECT_EQ(reply.returnCode, -20);
  // The refused resume sets its own error word, 3195, in place of the 6 of an ordinary failed
  // receive. The session also stops being resumable, so a later call does not try the same resume
  // again.
  EXPECT_EQ(s->errorWord, 3195u);
  EXPECT_EQ(s->resumable.load(), 0u);
  LnaSessionClose(s);
}

ODBC_CHILD_TEST(OdbcReconnectTimer, KeepAliveAtIntervalAndThreadLifetime) {
  const std::string table = prepare(dir, {"IF NEEDED", true});
  auto e = startEngine(dir, table, R"("session": {"keepalive": 200, "window": 5000})");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  EXPECT_EQ(AutoReconnectThreadRunning(), 0);
  // The counter covers the whole life of the process, so the test compares against this starting
  // value and not against fixed numbers.
  const uint32_t starts = AutoReconnectThreadStarts();
  LnaSession* s = openSession(e->port4());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->resumable.load(), 1u);
  EXPECT_EQ(s->keepAliveInterval.load(), 200u);
  EXPECT_EQ(AutoReconnectThreadStarts(), starts + 1);
  // Idle: keep-alives arrive about every 200 ms.
  auto keepAlives = [&] {
    size_t n = 0;
    for (const auto& f : framesOf(e->received(), 68)) n += f.number("reconnect_kind") == 4 ? 1 : 0;
    return n;
  };
  // Three keep-alives need about 600 ms. The loop polls and leaves as soon as they are there; the
  // ten seconds only limit the wait on a slow machine.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (keepAlives() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(keepAlives(), 3u);
  // Their spacing in the engine's record: the interval, not faster (no upper
  // bound: a loaded machine delays them).
  std::vector<double> times;
  for (const auto& f : framesOf(e->received(), 68))
    if (f.number("reconnect_kind") == 4) times.push_back(std::stod(f.field("time")));
  // The engine's times are in seconds, so 0.16 is four fifths of the 200 ms interval.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.16) << i;
  LnaReplyHeader reply{};
  EXPECT_EQ(callAlloc(s, &reply), 1);
  LnaSessionClose(s);
  // The check comes straight after the close, with no wait: closing the last session has to end
  // the timer thread before it returns.
  EXPECT_EQ(AutoReconnectThreadRunning(), 0);
  const size_t after = keepAlives();
  // 500 ms is more than two intervals, long enough for a timer that was still running to add to
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(keepAlives(), after);
  // A new session starts the thread again.
  LnaSession* again = openSession(e->port4());
  ASSERT_NE(again, nullptr);
  // The thread was started once for each of the two sessions, and not again in between.
  EXPECT_EQ(AutoReconnectThreadStarts(), starts + 2);
  EXPECT_EQ(AutoReconnectThreadRunning(), 1);
  LnaSessionClose(again);
  EXPECT_EQ(AutoReconnectThreadRunning(), 0);
}

ODBC_CHILD_TEST(OdbcReconnectTimer, SwitchOffKeepsSessionsPlain) {
  const std::string table = prepare(dir, {});
  // The engine is ready for reconnection and names a keep-alive interval, so only the client's own
  // setting can keep the session plain.
  auto e = startEngine(dir, table, R"("session": {"keepalive": 200})");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  EXPECT_EQ(AutoReconnectEnabled(), 0u);
  LnaSession* s = openSession(e->port4());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->resumable.load(), 0u);
  EXPECT_EQ(AutoReconnectThreadRunning(), 0);
  LnaSessionClose(s);
  // With the switch off the client does not even ask: no frame of procedure 68 is sent, neither to
  // open a resumable session nor as a keep-alive.
  EXPECT_TRUE(framesOf(e->received(), 68).empty());
}

ODBC_CHILD_TEST(OdbcResume, TrailingByteInOpenReplyIsRefused) {
  const std::string table = prepare(dir, {"IF NEEDED", true});
  // The key "68.0" selects the opening request of the reconnection protocol, and the engine adds
  // one byte to its reply.
  auto e = startEngine(dir, table, R"("procedures": {"68.0": {"extra": true}})");
  ASSERT_TRUE(e);
  mapLocalhost(e->port4(), false);
  LnaSession* s = openSession(e->port4());
  // A malformed reply costs only the reconnection: the session still opens, but it is not
  // resumable, and error word 7 records why.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->resumable.load(), 0u);
  EXPECT_EQ(s->errorWord, 7u);
  LnaSessionClose(s);
}
