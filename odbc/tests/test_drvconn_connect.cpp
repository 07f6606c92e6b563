// The connect sequence against the SQL test engine: a data source of a
// test odbc.ini, the server connect string the engine receives, the type
// table kept on the connection, the transport choice and the address
// forms.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/messages.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <set>
#include <string>

#include "drvtest.h"
#include "lnatest.h"
#include "odbctest.h"

namespace {

using drvtest::Handles;


std::string connectText(const qxtest::SqlEngine& e) {
  const auto f = lnatest::frames(e, lnawire::kProcConnect);
  return f.empty() ? std::string() : f.back().field("connect_text");
}

void writeDsn(const std::string& dir, const std::string& body) {
  qlodbctest::writeFile(dir + "/odbc.ini", "[Eng]\n" + body);
}

ODBC_CHILD_TEST(DriverConnect, DataSourceConnectsOverTcp) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  const std::string port = std::to_string(e->port4());
  writeDsn(dir, "ServerName = 127.0.0.1." + port + "\nTransportHint = TCP\nLoopBack = Yes\nUID = u1\nPWD = p1\n"
                "Description = test engine\nKey With Blank = no\nTail = evil=1\n");
  Handles h;
  ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng"), 0);
  ASSERT_EQ(ConnectCore(h.conn), 0) << h.firstState();
  const ConnServerState* s = h.conn->server;
  std::set<int16_t> types;
  for (uint32_t i = 0; i < s->typeCount; ++i) types.insert(s->types[i].sqlType);
  for (int16_t t : {SQL_VARCHAR, SQL_CHAR, SQL_INTEGER, SQL_SMALLINT}) EXPECT_TRUE(types.count(t)) << t;
  EXPECT_GE(s->typeCount, s->serverTypeCount);

  const std::string sent = connectText(*e);
  for (const char* part : {"DSN=Eng;", "UID=u1;", "TransportHint=TCP;", "LoopBack=Yes;", "ClientVersion=11.30.051.000;",
                           "Description=test engine", "ClntHostName=", "ClntUserName=", "ExecDesc2=", "ExecDesc="})
    EXPECT_NE(sent.find(part), std::string::npos) << part << " in " << sent;
  EXPECT_EQ(sent.find("TranslationDLL"), std::string::npos);
  // Keys with a blank are not sent, nor values that would split into pairs.
  EXPECT_EQ(sent.find("Key With Blank"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("evil"), std::string::npos) << sent;

  // The completed connection string names every set keyword.
  char out[2048];
  int32_t length = 0;
  ASSERT_EQ(BuildConnectionString(h.conn, out, sizeof out, &length, 0), 0);
  const std::string completed = out;
  for (const char* k : {"DSN=Eng;", "ServerName=127.0.0.1.", "TransportHint=TCP;", "LoopBack=Yes;", "UID=u1;",
                        "ArrayFetchOn=", "ClientVersion="})
    EXPECT_NE(completed.find(k), std::string::npos) << k << " in " << completed;
  EXPECT_EQ(DisconnectCore(h.conn), 0);
}

ODBC_CHILD_TEST(DriverConnect, TransportChoice) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  const std::string port = std::to_string(e->port4());
  // One file: the installer library keeps what it read of it.
  qlodbctest::writeFile(dir + "/odbc.ini",
                        "[Uid]\nServerName = 127.0.0.1." + port + "\nLoopBack = Yes\nUID = xServerName=127.0.0.1.1\n"
                        "PWD = p1\n\n[Local]\nServerName = localhost." + port + "\nTransportHint = TCP\nUID = u1\n"
                        "PWD = p1\n\n[NoServer]\nTransportHint = TCP\nUID = u1\nPWD = p1\n");
  // A UID that looks like a pair reaches the data source's server, which
  // refuses the login: no connection is tried to port 1.
  {
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Uid"), 0);
    EXPECT_EQ(ConnectCore(h.conn), -1);
    EXPECT_EQ(h.firstState(), "28000");
    EXPECT_EQ(lnatest::frames(*e, lnawire::kProcConnect).size(), 1u);
  }
  // This computer without LoopBack, and no server name at all: shared
  // memory whatever the hint said, where no local engine runs; the engine
  // sees no further connect.
  for (const char* dsn : {"DSN=Local", "DSN=NoServer"}) {
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, dsn), 0);
    EXPECT_EQ(ConnectCore(h.conn), -1) << dsn;
    std::string text;
    EXPECT_FALSE(h.firstState(&text).empty());
    // The local engine cannot be attached (thread error 136), said once
    // behind the driver's prefix.
    const std::string why = DriverMessageText(LnaDialogMessage(8141));
    EXPECT_EQ(text, DriverMessageText(LnaDialogMessage(8001)) + why) << text;
    EXPECT_EQ(lnatest::frames(*e, lnawire::kProcConnect).size(), 1u) << dsn << ": " << connectText(*e);
  }
}

// AutoDoubleQuote from the data source, cleared by a server of version 8
// or later.
ODBC_CHILD_TEST(DriverConnect, DbmsVersionRule) {
  lnatest::prepareStore(dir);
  const struct {
    const char* version;
    int32_t flag;
  } cases[] = {{"07.94.0000", 1}, {"08.10.0000", 0}, {"11.30", 0}};
  const std::string ini = "[Eng]\nLoopBack = Yes\nUID = u1\nPWD = p1\nAutoDoubleQuote = 1\n";
  for (const auto& c : cases) {
    auto e = lnatest::engine(dir, std::string(R"js("info": {"18": ")js") + c.version + "\"}");
    ASSERT_TRUE(e);
    Handles h;
    const std::string text = "DSN=Eng;ServerName=127.0.0.1." + std::to_string(e->port4());
    qlodbctest::writeFile(dir + "/odbc.ini", ini);
    ASSERT_EQ(ParseConnectionString(h.conn, text.c_str()), 0);
    ASSERT_EQ(ConnectCore(h.conn), 0) << h.firstState();
    EXPECT_EQ(h.conn->autoDoubleQuote, c.flag) << c.version;
    DisconnectCore(h.conn);
  }
}

TEST(DriverConnectText, AddressForms) {
  const struct {
    const char* text;
    const char* server;
    const char* want;
  } cases[] = {
      {"DSN=x;ServerName=10.1.2.3;TCPPort=2000;", "10.1.2.3", "DSN=x;TCPPort=2000;;ServerName=10.1.2.3.2000"},
      {"ServerName=10.1.2.3:2000;", "10.1.2.3:2000", "ServerName=10.1.2.3:2000;"},
      {"ServerName=fe80::1;", "fe80::1", ";ServerName=[fe80::1].1583"},
      {"ServerName=[fe80::1].2000;", "[fe80::1].2000", "ServerName=[fe80::1].2000;"},
      {"ServerName=db1;", "db1", "ServerName=db1;"},
      {"ServerName=127.0.0.1.1999;", "127.0.0.1.1999", "ServerName=127.0.0.1.1999;"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    NormalizeServerAddress(text, c.server);
    EXPECT_EQ(text, c.want) << c.text;
  }
}

}  // namespace
