// The connection record and its requests: the key reader of connection
// texts, the connection list, and against the SQL test engine the connect
// with its settings, transactions that reach SQLite, attributes and
// information values, refused statements, disconnects and a connection
// whose engine is gone.
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/messages.h>
#include <qlodbcproto/connstr.h>
#include <qlodbcproto/requests.h>
#include <qlodbcproto/transport.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lnatest.h"
#include "odbctest.h"

namespace {

using lnatest::address;
using lnatest::connect;
using lnatest::engine;
using lnatest::prepareStore;

std::string text(int32_t number) {
  const char* t = DriverMessageText(number);
  return t != nullptr ? t : "";
}

std::string found(const char* connText, const char* key) {
  const char* v = nullptr;
  size_t n = 0;
  switch (LnaConnStrFind(connText, key, &v, &n)) {
    case kConnStrFound:
      return "=" + std::string(v, n);
    case kConnStrNoEquals:
      return "no '='";
    default:
      return "missing";
  }
}

// Keys stand only at the start of a pair: a value that holds one answers
// for nothing.
TEST(OdbcConnStr, KeysOnlyAtTheStartOfAPair) {
  const struct {
    const char* text;
    const char* key;
    const char* want;
  } cases[] = {
      {"UID=ServerName=evil;ServerName=good;", "ServerName", "=good"},
      {"UID=ServerName=evil;", "ServerName", "missing"},
      {"PWD=\"a;ServerName=evil\";ServerName=good", "ServerName", "=good"},
      {"DSN=x;ServerNameX=1;ServerName=2", "ServerName", "=2"},
      {"servername=low", "ServerName", "=low"},
      {"  ServerName = spaced;", "ServerName", "= spaced"},
      {"ServerName=\"q;uoted\";x=1", "ServerName", "=\"q;uoted\""},
      {"ServerName=;UID=u", "ServerName", "="},
      {"UID=u;ServerName;PWD=p", "ServerName", "no '='"},
      {"UID=u;ServerName", "ServerName", "no '='"},
      {"ServerName=a;ServerName=b", "ServerName", "=a"},
      {"", "ServerName", "missing"},
      {";;;", "UID", "missing"},
      {"UID=\"open", "UID", "=\"open"},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text, c.key), c.want) << c.text;
  EXPECT_EQ(found(nullptr, "UID"), "missing");
  EXPECT_EQ(found("UID=1", ""), "missing");
}

class OdbcConnList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ThreadErrorInit(), 0);
    MemPoolInit();
    SetThreadErrorCode(0);
  }
  void TearDown() override {
    MemPoolTerm();
    LnaSetErrorContext(nullptr, nullptr);
  }
};

TEST_F(OdbcConnList, ValuesAndTheirRefusals) {
  LnaConnection* c = nullptr;
  ASSERT_EQ(LnaAllocConnect(&c), 0);
  char buffer[16];
  EXPECT_EQ(LnaGetConnStrValue(c, nullptr, "UID", "PWD=x;UID=me;", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "me");
  EXPECT_EQ(LnaGetConnStrValue(c, nullptr, "DSN", "UID=me", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(c->pendingDiag, 0);
  // A key without '=': 5177 at 9501.
  EXPECT_EQ(LnaGetConnStrValue(c, nullptr, "UID", "UID;PWD=x", buffer, sizeof buffer), kLnaFailure);
  EXPECT_EQ(c->diag.nativeError, 9501u);
  EXPECT_EQ(std::string(c->diag.sqlState), text(5177).substr(0, 5));
  // A value that does not fit with its terminator: 5175 at 9502, on the
  // statement when one is given.
  LnaStatement s{};
  s.connection = c;
  EXPECT_EQ(LnaGetConnStrValue(c, &s, "UID", "UID=0123456789abcdef", buffer, sizeof buffer), kLnaFailure);
  EXPECT_EQ(s.diag.nativeError, 9502u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(LnaGetConnStrValue(c, nullptr, "UID", "UID=0123456789abcde", buffer, sizeof buffer), 0);
  // A server name of 256 characters is refused by the connect.
  const std::string longName = "ServerName=" + std::string(256, 'n') + ";";
  LnaConnectReply reply{};
  char returned[64];
  EXPECT_EQ(LnaConnectSP(c, longName.c_str(), nullptr, 3, returned, sizeof returned, &reply, nullptr), kLnaFailure);
  EXPECT_EQ(c->diag.nativeError, 9502u);
  EXPECT_EQ(c->session, nullptr);
  LnaFreeConnect(c);
}

TEST_F(OdbcConnList, BooleanWords) {
  LnaConnection c{};
  const struct {
    const char* value;
    uint32_t want;
  } cases[] = {{"1", 1}, {"t", 1}, {"Yes", 1}, {"yes", 1}, {"TRUE", 1}, {"on", 1}, {"ON", 1}, {"y2", 1},
               {"0", 0}, {"no", 0}, {"off", 0}, {"", 0},   {"x", 0},    {"n", 0}};
  for (const auto& k : cases) {
    uint32_t out = 9;
    const std::string t = std::string("ArrayFetchOn=") + k.value + ";";
    EXPECT_EQ(LnaGetConnStrBool(&c, nullptr, "ArrayFetchOn", t.c_str(), &out), 0);
    EXPECT_EQ(out, k.want) << k.value;
  }
  uint32_t out = 9;
  EXPECT_EQ(LnaGetConnStrBool(&c, nullptr, "ArrayFetchOn", "UID=u", &out), 0);
  EXPECT_EQ(out, 0u);
}

// The list lives while it holds a record; records keep their address.
TEST_F(OdbcConnList, ListGrowsAndGoesWithItsLastRecord) {
  LnaConnection* r[6] = {};
  for (auto*& c : r) ASSERT_EQ(LnaAllocConnect(&c), 0);
  EXPECT_EQ(LnaConnListCount(), 6u);
  std::strcpy(r[0]->serverAddress, "first");
  EXPECT_EQ(r[0]->arrayBufferSize, kDefaultArrayBufferSize);
  for (int i = 5; i >= 1; --i) LnaFreeConnect(r[i]);
  EXPECT_STREQ(r[0]->serverAddress, "first");
  EXPECT_EQ(LnaConnListCount(), 1u);
  LnaFreeConnect(r[0]);
  EXPECT_EQ(LnaConnListCount(), 0u);
  LnaFreeConnect(nullptr);
  // Requests on no record.
  EXPECT_EQ(LnaTransactSP(nullptr, 0), kLnaInvalid);
  EXPECT_EQ(LnaDisconnectSP(nullptr), kLnaInvalid);
  EXPECT_EQ(LnaGetInfoSP(nullptr, 1, nullptr, 0, nullptr, nullptr), kLnaInvalid);
  EXPECT_EQ(LnaIsConnected(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Against the SQL test engine

using lnatest::Conn;

// The settings the connect reads from the text and the server.
ODBC_CHILD_TEST(OdbcConnReq, ConnectSettings) {
  prepareStore(dir);
  auto e = engine(dir, R"js("functions": [0, 0, 0, 2048], "features": 9)js");
  ASSERT_TRUE(e);
  const struct {
    const char* text;
    uint32_t arrayOn;
    uint32_t bufferSize;
    uint32_t asyncDisabled;
  } cases[] = {
      {"", 1, 8192, 0},
      {"ArrayFetchOn=Yes;ArrayBufferSize=63;", 1, 64512, 0},
      {"ArrayFetchOn=Yes;ArrayBufferSize=64;", 0, 8192, 0},
      {"ArrayFetchOn=1;ArrayBufferSize=0;", 0, 8192, 0},
      {"ArrayBufferSize=16;", 0, 8192, 0},
      {"ArrayFetchOn=No;ArrayBufferSize=16;", 0, 8192, 0},
      {"AsyncEnable=no;", 1, 8192, 1},
      {"AsyncEnable=OFF;", 1, 8192, 1},
      {"AsyncEnable=0;", 1, 8192, 1},
      {"AsyncEnable=False;", 1, 8192, 1},
      {"AsyncEnable=N;", 1, 8192, 0},
      {"TransportHint=;", 1, 8192, 0},
  };
  const std::string server = address(e->port4());
  for (const auto& k : cases) {
    Conn h;
    uint32_t flags = 0;
    // ArrayFetchOn absent reads false: the default on comes only from a
    // failed read.
    const bool absent = std::strstr(k.text, "ArrayFetchOn") == nullptr;
    ASSERT_EQ(connect(h.c, server, std::string(k.text) + "UID=u1;PWD=p1;", 3, &flags), kLnaSuccess) << k.text;
    EXPECT_EQ(h.c->arrayFetchOn, absent ? 0u : k.arrayOn) << k.text;
    EXPECT_EQ(h.c->arrayBufferSize, absent ? 8192u : k.bufferSize) << k.text;
    EXPECT_EQ(h.c->asyncDisabled, k.asyncDisabled) << k.text;
    EXPECT_STREQ(h.c->serverAddress, server.c_str());
    EXPECT_EQ(h.c->capabilityFlags, 0x17u) << "08.10 and function 59";
    EXPECT_EQ(h.c->featureWord, 9u);
    EXPECT_EQ(flags, 0x10u);
    EXPECT_NE(h.c->serverHandle, 0u);
    EXPECT_EQ(h.c->broken, 0u);
    EXPECT_EQ(LnaIsConnected(h.c), 1);
  }
  // A hint makes the address host:port[hint]; a hint for shared memory
  // (not a transport of this build) fails and leaves no address.
  {
    Conn h;
    ASSERT_EQ(connect(h.c, server, "TransportHint=TCP;UID=u1;PWD=p1;"), kLnaSuccess);
    EXPECT_EQ(std::string(h.c->serverAddress), server + "[TCP]");
    Conn shm;
    EXPECT_EQ(connect(shm.c, server, "TransportHint=SHM;UID=u1;PWD=p1;"), kLnaFailure);
    EXPECT_STREQ(shm.c->serverAddress, "");
    EXPECT_EQ(shm.c->broken, 1u);
  }
  // An older server without function 59.
  ASSERT_TRUE(e->setScript(R"js({"resume": false, "info": {"18": "07.94"}})js"));
  Conn old;
  ASSERT_EQ(connect(old.c, server, "UID=u1;PWD=p1;"), kLnaSuccess);
  EXPECT_EQ(old.c->capabilityFlags, 0x12u);
  LnaStatement s{};
  s.connection = old.c;
  EXPECT_EQ(LnaServerSupportsMP(&s), 0);
  // The server name is ServerName's, never a value's that holds the key.
  for (const auto& l : lnatest::frames(*e, lnawire::kProcConnect))
    EXPECT_NE(l.field("connect_text").find("ClntIP="), std::string::npos) << l.json;
}

// ClntHostName stands in for a missing ServerName; the password rule's
// refusal names the address, which the failed connect then clears.
ODBC_CHILD_TEST(OdbcConnReq, AddressNamedInTheRefusalThenCleared) {
  prepareStore(dir);
  auto e = engine(dir, R"js("encryption": false)js");
  ASSERT_TRUE(e);
  NetSetPeerLoopbackTest([](const NetConnection*) -> int32_t { return 0; });
  Conn h;
  const std::string server = address(e->port4());
  EXPECT_EQ(connect(h.c, "", "UID=ServerName=evil;ClntHostName=" + server + ";PWD=p1;"), kLnaFailure);
  EXPECT_EQ(h.c->broken, 1u);
  EXPECT_STREQ(h.c->serverAddress, "");
  const auto r = lnatest::records(h.c, nullptr);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].sqlState, "08001");
  EXPECT_EQ(r[0].nativeError, 10065u);
  EXPECT_NE(std::string(r[0].message).find(server), std::string::npos) << r[0].message;
  NetSetPeerLoopbackTest(nullptr);
  // The same record connects again once the rule allows it.
  ASSERT_TRUE(e->setScript(R"js({"resume": false})js"));
  EXPECT_EQ(connect(h.c, server, "UID=u1;PWD=p1;"), kLnaSuccess);
  EXPECT_EQ(h.c->broken, 0u);
}

// A port nobody listens on: the refused connection's own text.
ODBC_CHILD_TEST(OdbcConnReq, RefusedPort) {
  prepareStore(dir);
  const uint16_t port = qlodbctest::closedLoopbackPort();
  ASSERT_NE(port, 0);
  const struct {
    std::string server;
    int32_t textMessage;
  } cases[] = {{address(port), LnaDialogMessage(8112)}, {"localhost:" + std::to_string(port), LnaDialogMessage(8112)}};
  for (const auto& k : cases) {
    Conn h;
    EXPECT_EQ(connect(h.c, k.server, "UID=u1;PWD=p1;"), kLnaFailure);
    EXPECT_EQ(h.c->session, nullptr);
    EXPECT_EQ(h.c->broken, 1u);
    const auto r = lnatest::records(h.c, nullptr);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].nativeError, 10065u);
    EXPECT_EQ(std::string(r[0].message), text(LnaDialogMessage(8001)) + text(k.textMessage)) << k.server;
  }
}

// Autocommit off, then a rollback and a commit, as SQLite keeps them.
ODBC_CHILD_TEST(OdbcConnReq, TransactionsReachSqlite) {
  prepareStore(dir);
  auto e = engine(dir, R"js("sql": ["CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)"])js");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement* s = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(h.c, &s), 0);
  auto exec = [&](const char* sql) -> int32_t {
    ServerColumnDesc* columns = nullptr;
    ServerParamDesc* params = nullptr;
    LnaParamList* lists = nullptr;
    uint16_t nc = 0, np = 0, kind = 0;
    uint32_t nl = 0, rows = 0;
    if (LnaEnsureServerStatement(s) != 0) return kLnaFailure;
    const int32_t rc = _rpcLnaExecDirectMP(h.c->session, static_cast<uint32_t>(s->serverStatementId), sql, nullptr,
                                           nullptr, &columns, &nc, &params, &np, &lists, &nl, &rows, &kind, 0);
    MemFree(columns);
    MemFree(params);
    LnaParamListsFree(lists, nl);
    return rc;
  };
  ASSERT_EQ(LnaSetConnectOptionSP(h.c, 102, reinterpret_cast<const void*>(uintptr_t{0}), kValueInt32), 0);
  ASSERT_EQ(exec("INSERT INTO t VALUES (1, 'gone')"), 0);
  EXPECT_EQ(LnaTransactSP(h.c, 1), 0);
  EXPECT_EQ(lnatest::dump(*e).find("gone"), std::string::npos) << lnatest::dump(*e);
  ASSERT_EQ(exec("INSERT INTO t VALUES (2, 'kept')"), 0);
  EXPECT_EQ(LnaTransactSP(h.c, 0), 0);
  EXPECT_NE(lnatest::dump(*e).find("'kept'"), std::string::npos);
  // A refused statement: the engine's record, the connection still usable,
  // and what was committed still there.
  EXPECT_EQ(exec("INSERT INTO t VALUES (2, 'duplicate')"), kLnaFailure);
  const auto r = lnatest::records(nullptr, s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].sqlState, "23000");
  EXPECT_GT(r[0].nativeError, 0u) << "SQLite's result code";
  EXPECT_NE(std::string(r[0].message).find("UNIQUE"), std::string::npos) << r[0].message;
  EXPECT_EQ(h.c->broken, 0u);
  EXPECT_EQ(LnaTransactSP(h.c, 1), 0);
  ASSERT_EQ(exec("INSERT INTO t VALUES (3, 'after')"), 0);
  EXPECT_EQ(LnaTransactSP(h.c, 0), 0);
  const std::string d = lnatest::dump(*e);
  EXPECT_NE(d.find("'kept'"), std::string::npos) << d;
  EXPECT_NE(d.find("'after'"), std::string::npos) << d;
  EXPECT_EQ(d.find("duplicate"), std::string::npos) << d;
  // The transactions the engine saw.
  std::string completions;
  for (const auto& l : lnatest::frames(*e, lnawire::kProcTransact)) completions += l.field("decoded");
  EXPECT_NE(completions.find(" 1]"), std::string::npos) << completions;
  EXPECT_NE(completions.find(" 0]"), std::string::npos) << completions;
  LnaDropStmt(s);
}

// Attributes and options round trip; 4 never travels; information values
// and their buffers.
ODBC_CHILD_TEST(OdbcConnReq, AttributesAndInformation) {
  prepareStore(dir);
  auto e = engine(dir, R"js("options": {"77": "12345678901234567890", "25": 7})js");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  EXPECT_EQ(LnaSetConnectAttrSP(h.c, 108, reinterpret_cast<const void*>(uintptr_t{2}), kValueInt32, 0), 0);
  EXPECT_EQ(LnaSetConnectAttrSP(h.c, 109, "catalog", kValueString, kLengthNullTerminated), 0);
  EXPECT_EQ(LnaSetConnectAttrSP(h.c, 4, reinterpret_cast<const void*>(uintptr_t{1}), kValueInt32, 0), 0);
  EXPECT_EQ(LnaSetConnectAttrSP(h.c, 108, nullptr, 99, 0), 0) << "a type that cannot travel sends nothing";
  EXPECT_EQ(LnaSetConnectOptionSP(h.c, 103, reinterpret_cast<const void*>(uintptr_t{9}), kValueInt16), 0);
  uint32_t value = 0;
  uint16_t type = 0;
  uint32_t length = 99;
  EXPECT_EQ(LnaGetConnectAttrSP(h.c, 108, &value, &type, 4, &length), 0);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(type, kValueInt32);
  EXPECT_EQ(length, 4u);
  char name[6] = {};
  EXPECT_EQ(LnaGetConnectAttrSP(h.c, 109, name, &type, sizeof name, &length), 0);
  EXPECT_STREQ(name, "catal") << "cut to the buffer";
  EXPECT_EQ(type, kValueString);
  EXPECT_EQ(length, 6u) << "the smaller of buffer and value";
  char whole[64] = {};
  EXPECT_EQ(LnaGetConnectOptionSP(h.c, 109, whole, &type), 0);
  EXPECT_STREQ(whole, "catalog");
  // 4 and the type without a wire form were never sent.
  std::string sent;
  for (const auto& l : lnatest::frames(*e, lnawire::kProcSetConnectAttr)) sent += l.field("decoded") + "|";
  EXPECT_EQ(sent, "[1 108 ('value' 4 4 2) 0]|[1 109 ('value' 1 8 'catalog\\u0000') 8]|") << sent;
  ASSERT_EQ(lnatest::frames(*e, lnawire::kProcSetConnectOption).size(), 1u);
  // A text longer than the buffer: 9 characters, the whole length, 5102
  // at 9111 and success with information.
  char info[10];
  length = 0;
  EXPECT_EQ(LnaGetInfoSP(h.c, 77, info, sizeof info, &length, &type), kLnaSuccessInfo);
  EXPECT_STREQ(info, "123456789");
  EXPECT_EQ(length, 21u);
  EXPECT_EQ(h.c->pendingDiag, 1);
  EXPECT_EQ(h.c->diag.nativeError, 9111u);
  EXPECT_EQ(std::string(h.c->diag.sqlState), text(kMsgTruncated).substr(0, 5));
  // A 32-bit value needs 4 bytes: 5102 at 9113, not broken.
  uint8_t small[2];
  EXPECT_EQ(LnaGetInfoSP(h.c, 25, small, sizeof small, &length, &type), kLnaFailure);
  EXPECT_EQ(h.c->diag.nativeError, 9113u);
  EXPECT_EQ(h.c->broken, 0u);
  EXPECT_EQ(LnaGetInfoSP(h.c, 25, &value, 4, &length, &type), 0);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(length, 4u);
}

// A server's own failure leaves the connection whole; disconnect closes
// the session whatever the engine answers.
ODBC_CHILD_TEST(OdbcConnReq, DisconnectClosesTheSession) {
  prepareStore(dir);
  auto e = engine(dir, R"js("procedures": {"10": {"rc": -20}, "46": {"rc": -20}},
                            "errors": [{"state": "S1000", "native": 5, "text": "no"}])js");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  EXPECT_EQ(LnaTransactSP(h.c, 0), kLnaFailure);
  EXPECT_EQ(h.c->broken, 0u);
  EXPECT_EQ(h.c->pendingDiag, 0);
  const auto r = lnatest::records(h.c, nullptr);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].nativeError, 5u) << "the server's record";
  EXPECT_EQ(LnaDisconnectSP(h.c), kLnaFailure);
  EXPECT_EQ(h.c->session, nullptr);
  EXPECT_EQ(LnaIsConnected(h.c), 0);
  ASSERT_EQ(lnatest::frames(*e, lnawire::kProcDisconnect).size(), 1u);
  ASSERT_TRUE(e->setScript(R"js({"resume": false})js"));
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  EXPECT_EQ(LnaDisconnectSP(h.c), 0);
  EXPECT_EQ(h.c->session, nullptr);
}

// The engine killed: the request that finds out posts the communication
// record with its procedure; every later request fails at once.
ODBC_CHILD_TEST(OdbcConnReq, BrokenConnectionAfterTheEngineDies) {
  prepareStore(dir);
  auto e = engine(dir, "");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  e->kill();
  EXPECT_EQ(LnaTransactSP(h.c, 0), kLnaFailure);
  EXPECT_EQ(h.c->broken, 1u);
  auto r = lnatest::records(h.c, nullptr);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].sqlState, "08S01");
  EXPECT_EQ(r[0].nativeError, 10046u);
  // The next requests: no exchange, the broken record at each location.
  const size_t seen = e->received().size();
  EXPECT_EQ(LnaTransactSP(h.c, 1), kLnaFailure);
  EXPECT_EQ(h.c->diag.nativeError, 9114u);
  EXPECT_EQ(LnaSetConnectAttrSP(h.c, 108, nullptr, kValueInt32, 0), kLnaFailure);
  EXPECT_EQ(h.c->diag.nativeError, 9108u);
  uint32_t value = 0;
  EXPECT_EQ(LnaGetConnectAttrSP(h.c, 108, &value, nullptr, 4, nullptr), kLnaFailure);
  EXPECT_EQ(h.c->diag.nativeError, 9109u);
  EXPECT_EQ(LnaGetInfoSP(h.c, 25, &value, 4, nullptr, nullptr), kLnaFailure);
  r = lnatest::records(h.c, nullptr);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].nativeError, 9110u);
  EXPECT_EQ(e->received().size(), seen);
  int32_t rc = 0;
  r = lnatest::records(h.c, nullptr, &rc);
  EXPECT_EQ(rc, kLnaFailure);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].nativeError, kLocGetErrorConn);
  // The disconnect of a broken connection: 5101 and success with information.
  EXPECT_EQ(LnaDisconnectSP(h.c), kLnaSuccessInfo);
  EXPECT_EQ(h.c->session, nullptr);
  EXPECT_EQ(std::string(h.c->diag.sqlState), text(5101).substr(0, 5));
  EXPECT_EQ(h.c->diag.nativeError, 9111u);
}

}  // namespace
