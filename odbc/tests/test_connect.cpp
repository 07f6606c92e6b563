// The connect procedure: the scramble against the engine's Python
// implementation, the server list, the completed text as the engine
// unscrambled it, the reply's information read back through the wire
// table, refused logins and the password rule.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <qxcore/qxhost.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include <qlodbcproto/reqframe.h>
#include <qlodbcproto/requests.h>

#include "stubtest.h"

namespace {

std::vector<uint8_t> pattern(uint32_t n) {
  std::vector<uint8_t> b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + n * 7 + 3);
  return b;
}

int32_t alwaysRemote(const NetConnection*) { return 0; }

struct Connected {
  int32_t rc = 0;
  LnaSession* session = nullptr;
  LnaConnectReply reply{};
  char text[kConnectTextMax + 1] = {};
};

std::unique_ptr<Connected> connect(const std::string& servers, const std::string& connectText) {
  auto c = std::make_unique<Connected>();
  const LnaOpenOptions options{2, 0, 0};
  c->rc = _rpcLnaConnectSP(servers.c_str(), connectText.c_str(), &options, 3, c->text, sizeof c->text, &c->reply,
                           &c->session);
  return c;
}

void finish(Connected& c) {
  LnaConnectReplyFree(&c.reply);
  LnaSessionClose(c.session);
  c.session = nullptr;
}

// This computer's addresses as the connect lists them.
std::string addressList() {
  addrinfo* interfaces = nullptr;
  addrinfo* localhost = nullptr;
  if (QX_FAILED(QXGetMyAddressInformation(&interfaces, &localhost))) return "";
  std::string out;
  for (const addrinfo* a = interfaces; a != nullptr; a = a->ai_next) {
    char host[NI_MAXHOST];
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    if (getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    out += (out.empty() ? "" : ",") + std::string(host);
  }
  return out;
}

}  // namespace

TEST(OdbcConnect, ScrambleMatchesThePythonImplementation) {
  // Every length against Python's own scramble (math.gcd) up to 160 and a
  // few larger ones; each step is O(n * phi(n)), so the full range is
  // checked only by round trips below.
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 160; ++n) lengths.push_back(n);
  for (uint32_t n : {255u, 256u, 257u, 1000u}) lengths.push_back(n);
  std::string list;
  for (uint32_t n : lengths) list += std::to_string(n) + " ";
  const auto py = qxtest::runPython(
      "import sys\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "import sqlengine\n"
      "for n in map(int, sys.argv[2].split()):\n"
      "    b = bytes((i * 131 + n * 7 + 3) & 255 for i in range(n))\n"
      "    print(n, sqlengine.scramble(b).hex() or '-')\n",
      {qxtest::sourcePath("tests/engines/sqlengine"), list});
  ASSERT_TRUE(py.ok()) << py.out;
  std::istringstream lines(py.out);
  size_t checked = 0;
  for (std::string n, want; lines >> n >> want; ++checked) {
    const uint32_t length = static_cast<uint32_t>(std::stoul(n));
    std::vector<uint8_t> b = pattern(length), out(length);
    LnaScramble(b.data(), length, out.data());
    EXPECT_EQ(length == 0 ? "-" : qxtest::hex(out.data(), length), want) << "n = " << length;
  }
  EXPECT_EQ(checked, lengths.size());
  // Two bytes: k = 1 mixes b[1] with b[0], then b[0] ^= b[1].
  const uint8_t two[2] = {1, 2};
  uint8_t out[2];
  LnaScramble(two, 2, out);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 6);
}

TEST(OdbcConnect, UnscrambleUndoesScramble) {
  std::vector<uint32_t> lengths;
  // Every length to 300, then lengths with many steps up to past the
  // largest block (8192): each is O(n * phi(n)).
  for (uint32_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (uint32_t n : {1024u, 4097u, 8194u}) lengths.push_back(n);
  for (uint32_t n : lengths) {
    std::vector<uint8_t> b = pattern(n), s(n), back(n);
    LnaScramble(b.data(), n, s.data());
    if (n > 2) {
      EXPECT_NE(s, b) << n;
    }
    LnaUnscramble(s.data(), n, back.data());
    ASSERT_EQ(back, b) << "n = " << n;
  }
  EXPECT_EQ(LnaGcd(12, 18), 6u);
  EXPECT_EQ(LnaGcd(7, 0), 7u);
  EXPECT_EQ(LnaGcd(0, 5), 5u);
}

TEST(OdbcConnect, PickServerDropsTheFailedEntryWherever) {
  struct Row {
    const char* list;
    const char* remove;
    const char* left;
  };
  const Row rows[] = {{"a,b", "b", "a"}, {"a,b,c", "a", "b,c"}, {"a,b,c", "b", "a,c"}, {"a", "a", ""},
                      {"ab,a", "a", "ab"}, {"a,b", "x", "a,b"}};
  for (const Row& r : rows) {
    char list[32];
    char chosen[32];
    std::snprintf(list, sizeof list, "%s", r.list);
    const int32_t picked = LnaPickServer(list, chosen, sizeof chosen, r.remove);
    EXPECT_STREQ(list, r.left) << r.list << " - " << r.remove;
    EXPECT_EQ(picked, r.left[0] != '\0' ? 1 : 0);
    if (picked) {
      EXPECT_NE(("," + std::string(r.left) + ",").find("," + std::string(chosen) + ","), std::string::npos);
    }
  }
  // Over many picks every entry comes up (the source is the core's random bytes).
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char list[] = "x,y,z";
    char chosen[8];
    ASSERT_EQ(LnaPickServer(list, chosen, sizeof chosen, nullptr), 1);
    seen.insert(chosen);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(OdbcConnect, AddressListFitsOrLeavesTheText) {
  const std::string mine = addressList();
  char text[4096] = "DSN=x";
  ASSERT_EQ(LnaAppendAddressList(text, sizeof text - 6), 0u);
  EXPECT_EQ(std::string(text), mine.empty() ? "DSN=x" : "DSN=x;AddressList=" + mine + ";");
  if (mine.empty()) GTEST_SKIP() << "no interface address on this machine";
  char small[16] = "DSN=x;";
  EXPECT_EQ(LnaAppendAddressList(small, 10), 0x80004009u);
  EXPECT_STREQ(small, "DSN=x;");
}

// The block carries 8190 characters of text: a text that fits with the
// client's address and address list goes whole; one that does not, the
// ClntIP item or the list not fitting or the text itself too long, is
// refused with a code that names the cause, never cut.
ODBC_CHILD_TEST(OdbcConnect, ConnectTextAtTheLimit) {
  stubtest::prepareStore();
  // The engine knows no user of the text: it refuses the login without a
  // reply text to scramble (the transform of 8 KB is slow in Python).
  auto e = stubtest::startEngine(dir, R"("users": {"nobody": "x"})");
  ASSERT_TRUE(e);
  stubtest::mapName("srv", e->port4());
  const std::string mine = addressList();
  const std::string client = ";ClntIP=127.0.0.1;";
  const std::string list = mine.empty() ? "" : "AddressList=" + mine + ";";
  const size_t room = kConnectTextMax - 2;
  const struct {
    const char* name;
    size_t length;  // of the text given
    bool fits;
  } cases[] = {
      {"whole", room - client.size() - list.size(), true},
      {"one over", room - client.size() - list.size() + 1, false},
      {"client item over", room - client.size() + 1, false},
      {"text over", room + 1, false},
      {"text beyond the area", kConnectTextMax + 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = "DSN=x;UID=u1;PWD=p1;A=";
    const std::string text = head + std::string(c.length - head.size(), 'v');
    ASSERT_EQ(text.size(), c.length);
    const size_t before = stubtest::requests(*e).size();
    auto r = connect("srv", text);
    const auto frames = stubtest::requests(*e);
    if (c.fits) {
      EXPECT_NE(GetThreadErrorCode(), kErrConnectTextTooLong);
      ASSERT_EQ(frames.size(), before + 1);
      EXPECT_EQ(frames.back().field("connect_text"), text + client + list);
      EXPECT_EQ(frames.back().field("decoded"), "[8192 8192 3]");
    } else {
      EXPECT_EQ(r->rc, -20);
      EXPECT_EQ(GetThreadErrorCode(), kErrConnectTextTooLong);
      EXPECT_NE(LnaCommErrorText(kErrConnectTextTooLong), 0);
      EXPECT_EQ(frames.size(), before) << "nothing was sent";
    }
    finish(*r);
  }
  // The connection layer posts the record that names the cause.
  ASSERT_EQ(MemPoolInit(), 1);
  LnaConnection* conn = nullptr;
  ASSERT_EQ(LnaAllocConnect(&conn), 0);
  const std::string text = "ServerName=srv;UID=u1;PWD=p1;A=" + std::string(kConnectTextMax, 'v');
  auto reply = std::make_unique<LnaConnectReply>();
  char returned[kConnectTextMax];
  uint32_t flags = 0;
  const LnaOpenOptions options{2, 0, 0};
  EXPECT_EQ(LnaConnectSP(conn, text.c_str(), &options, 3, returned, sizeof returned, reply.get(), &flags), -20);
  EXPECT_EQ(conn->pendingDiag, 1u);
  EXPECT_STREQ(conn->diag.sqlState, "08001");
  EXPECT_NE(std::string(conn->diag.message).find("does not fit the 8190 characters"), std::string::npos)
      << conn->diag.message;
  LnaConnectReplyFree(reply.get());
  LnaFreeConnect(conn);
}

ODBC_CHILD_TEST(OdbcConnect, ConnectTextReplyAndInformation) {
  stubtest::prepareStore();
  auto e = stubtest::startEngine(
      dir, R"("info": {"0": 5, "10001": 77, "115": 99, "172": 1234, "116": 3, "20": "a text of 1279 areas"},
              "features": 6)");
  ASSERT_TRUE(e);
  stubtest::mapName("srv", e->port4());
  auto c = connect("srv", "DSN=x;UID=u1;PWD=p1;ClntHostName=host1;ClntUserName=user1;ExecDesc=prog");
  ASSERT_EQ(c->rc, 0) << GetThreadErrorCode();
  ASSERT_NE(c->session, nullptr);
  EXPECT_NE(c->reply.connectionHandle, 0u);
  EXPECT_EQ(c->reply.serverId, 0x100 + c->reply.connectionHandle);
  // The server's completed text, unscrambled (the engine leaves PWD out).
  const std::string back = c->text;
  EXPECT_EQ(back.rfind("DSN=x;UID=u1;ClntHostName=host1;ClntUserName=user1;ExecDesc=prog;ClntIP=127.0.0.1;", 0), 0u)
      << back;
  EXPECT_NE(back.find("SrvName=sqlengine;"), std::string::npos);
  EXPECT_EQ(back.find("PWD"), std::string::npos);
  // What the engine unscrambled from the request.
  const auto frames = stubtest::requests(*e);
  ASSERT_EQ(frames.size(), 1u);
  const std::string mine = addressList();
  EXPECT_EQ(frames[0].field("connect_text"),
            "DSN=x;UID=u1;PWD=p1;ClntHostName=host1;ClntUserName=user1;ExecDesc=prog;ClntIP=127.0.0.1;" +
                (mine.empty() ? std::string() : "AddressList=" + mine + ";"));
  // The block: the text's length + 2, the area of 8192, ODBC version 3.
  const size_t length = frames[0].field("connect_text").size() + 2;
  EXPECT_EQ(frames[0].field("decoded"), "[" + std::to_string(length) + " 8192 3]");

  // The information block through the shared table.
  const LnaInfoBlock& info = c->reply.info;
  const char* t = nullptr;
  uint32_t v = 0;
  EXPECT_EQ(LnaInfoLookup(&info, 18, &t, nullptr), 1);
  EXPECT_STREQ(t, "08.10");
  EXPECT_EQ(LnaCapabilityFlags(&info), 0x16u);
  EXPECT_EQ(LnaInfoLookup(&info, 17, &t, nullptr), 1);
  EXPECT_STREQ(t, "sqlengine");
  EXPECT_EQ(LnaInfoLookup(&info, 20, &t, nullptr), 1);
  EXPECT_STREQ(t, "a text of 1279 areas");
  const struct {
    int32_t type;
    int32_t kind;
    uint32_t value;
  } numbers[] = {{0, 2, 5}, {116, 2, 3}, {10001, 3, 77}, {115, 3, 99}, {172, 3, 1234}, {8, 3, 0}};
  for (const auto& n : numbers) {
    v = 12345;
    EXPECT_EQ(LnaInfoLookup(&info, n.type, nullptr, &v), n.kind) << n.type;
    EXPECT_EQ(v, n.value) << n.type;
  }
  EXPECT_EQ(LnaInfoLookup(&info, 118, &t, &v), 0);
  EXPECT_EQ(LnaInfoLookup(&info, -1, &t, &v), 0);
  ASSERT_EQ(c->reply.typeCount, 19u) << "every type a column can be declared with";
  EXPECT_STREQ(c->reply.types[15].typeName, "VARCHAR");
  EXPECT_EQ(c->reply.types[15].sqlType, 12);
  EXPECT_STREQ(c->reply.types[15].createParams, "max length");
  // The table types with their mask bits.
  ASSERT_EQ(c->reply.nameCount, 2u);
  EXPECT_STREQ(c->reply.names[0].name, "TABLE");
  EXPECT_EQ(c->reply.names[0].value, 1u);
  EXPECT_STREQ(c->reply.names[1].name, "VIEW");
  EXPECT_EQ(c->reply.names[1].value, 2u);
  EXPECT_EQ(c->reply.attributes.features, 6u);
  EXPECT_STREQ(c->reply.attributes.text, "main");
  finish(*c);

  // An older engine version gives the older flags; a trailing byte refuses
  // the reply.
  ASSERT_TRUE(e->setScript(R"({"resume": false, "info": {"18": "07.94"}})"));
  c = connect("srv", "UID=u1;PWD=p1");
  ASSERT_EQ(c->rc, 0);
  EXPECT_EQ(LnaCapabilityFlags(&c->reply.info), 0x12u);
  finish(*c);
  ASSERT_TRUE(e->setScript(R"({"resume": false, "procedures": {"Connect": {"extra": true}}})"));
  c = connect("srv", "UID=u1;PWD=p1");
  EXPECT_EQ(c->rc, -20);
  ASSERT_NE(c->session, nullptr);
  EXPECT_EQ(c->session->errorWord, 7u);
  EXPECT_EQ(c->reply.connectionHandle, 0u);
  EXPECT_STREQ(c->text, "");
  finish(*c);
  NetNameServiceUnbind();
}

ODBC_CHILD_TEST(OdbcConnect, RefusedLoginsLeaveTheServersRecords) {
  stubtest::prepareStore();
  auto e = stubtest::startEngine(dir);
  ASSERT_TRUE(e);
  stubtest::mapName("srv", e->port4());
  const struct {
    const char* text;
    int32_t native;
    const char* message;
  } rows[] = {{"UID=u9;PWD=p1", -1903, "Unknown user 'u9'"}, {"UID=u1;PWD=p2", -1905, "Wrong password"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    SetThreadErrorCode(133);
    auto c = connect("srv", r.text);
    EXPECT_EQ(c->rc, -20);
    EXPECT_EQ(GetThreadErrorCode(), 0);  // the server refused; the wire is fine
    ASSERT_NE(c->session, nullptr);
    EXPECT_EQ(c->reply.connectionHandle, 0u);
    LnaDiagRecord d[4] = {};
    uint16_t n = 0;
    EXPECT_EQ(_rpcLnaErrorSP(c->session, 0, 0, d, 4, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(d[0].sqlState, "28000");
    EXPECT_EQ(static_cast<int32_t>(d[0].nativeError), r.native);
    EXPECT_NE(std::string(d[0].message).find(r.message), std::string::npos) << d[0].message;
    finish(*c);
  }
  NetNameServiceUnbind();
}

ODBC_CHILD_TEST(OdbcConnect, ServerListTriesEveryEntry) {
  stubtest::prepareStore();
  auto e = stubtest::startEngine(dir);
  ASSERT_TRUE(e);
  stubtest::mapName("good", e->port4());
  stubtest::mapName("dead1", stubtest::deadPort());
  stubtest::mapName("dead2", stubtest::deadPort());
  // Whichever is picked first, the good entry is reached: also when the
  // failed one is the last of the list.
  for (const char* list : {"good,dead1", "dead1,good", "dead1,dead2,good"}) {
    for (int i = 0; i < 2; ++i) {
      auto c = connect(list, "UID=u1;PWD=p1");
      EXPECT_EQ(c->rc, 0) << list;
      EXPECT_NE(c->session, nullptr) << list;
      finish(*c);
    }
  }
  // None reachable: no session, the last open's failure in the thread's
  // code (the refused name left the layer's table, so its second look-up
  // failed).
  auto c = connect("dead1,dead2", "UID=u1;PWD=p1");
  EXPECT_EQ(c->rc, -20);
  EXPECT_EQ(c->session, nullptr);
  EXPECT_NE(GetThreadErrorCode(), 0);
  c = connect("", "UID=u1");
  EXPECT_EQ(c->rc, -20);
  EXPECT_EQ(c->session, nullptr);
  NetNameServiceUnbind();
}

// A password never goes in plain frames to a remote address: with the
// address test answering "remote" and an engine without the encryption
// offer, the connect sends nothing; without a password it goes through.
ODBC_CHILD_TEST(OdbcConnect, PasswordRuleSendsNothing) {
  stubtest::prepareStore();
  NetSetPeerLoopbackTest(alwaysRemote);
  auto e = stubtest::startEngine(dir, R"("encryption": false, "users": {"u1": "p1", "u2": ""})");
  ASSERT_TRUE(e);
  stubtest::mapName("srv", e->port4());
  auto c = connect("srv", "UID=u1;PWD=p1");
  EXPECT_EQ(c->rc, -20);
  EXPECT_EQ(c->session, nullptr);
  EXPECT_EQ(GetThreadErrorCode(), kErrPlainPassword);
  EXPECT_TRUE(stubtest::requests(*e).empty());
  c = connect("srv", "UID=u2;PWD=");
  EXPECT_EQ(c->rc, 0) << GetThreadErrorCode();
  finish(*c);
  const auto frames = stubtest::requests(*e);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].number("procedure"), 65);
  EXPECT_EQ(frames[0].field("encrypted"), "false");
  NetSetPeerLoopbackTest(nullptr);
  NetNameServiceUnbind();
}
