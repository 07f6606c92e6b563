// Connects that fail before the login give a record naming their cause,
// read through isql and pyodbc: wire encryption required here and not
// offered, a key negotiation that fails (handshake key tables that differ,
// a client hello the engine refuses), no crypto plug-ins registered; and a
// disconnect whose reply does not decode.
#include <gtest/gtest.h>

#include <qlcrypto/qxcapi.h>
#include <qlodbcbase/drvmem.h>
#include <qxcore/qxregistry.h>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcproto/transport.h>

#include "drvtest.h"
#include "lnatest.h"
#include "managertest.h"
#include "qxtest_text.h"

namespace {

constexpr char kPyConnect[] = R"py(
import sys
import pyodbc
try:
    pyodbc.connect("DSN=t;UID=u1;PWD=p1").close()
    print("connected")
except pyodbc.Error as x:
    print("state=" + x.args[0])
    print("text=" + x.args[1])
)py";

void setMode(const char* mode) {
  const std::u16string w = qxtest::wide(mode);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, kQXCModeValue, QX_REG_TYPE_STRING, w.c_str(),
                               static_cast<QXDWORD>((w.size() + 1) * 2)),
            S_OK);
}

void setHandshakeTable(uint8_t seed) {
  uint8_t table[56];
  for (int i = 0; i < 56; ++i) table[i] = static_cast<uint8_t>(i * 37 + seed);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, u"Handshake Key Table", QX_REG_TYPE_BINARY, table,
                               56),
            S_OK);
}

// isql's and pyodbc's report of a connect to the data source "t".
struct Reports {
  managertest::Run isql, python;
};

Reports connectBoth(const std::string& dir, uint16_t port) {
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", port));
  qlodbctest::writeFile(dir + "/connect.py", kPyConnect);
  return {managertest::run({"/usr/bin/isql", "-v", "-b", "t", "u1", "p1"}),
          managertest::run({"/usr/bin/python3", "-I", dir + "/connect.py"})};
}

void expectCause(const Reports& r, const std::string& name, const std::string& state, const std::string& cause) {
  EXPECT_EQ(r.isql.status, 1) << name << "\n" << r.isql.output;
  EXPECT_NE(r.isql.output.find("[" + state + "]"), std::string::npos) << name << "\n" << r.isql.output;
  EXPECT_NE(r.isql.output.find(cause), std::string::npos) << name << "\n" << r.isql.output;
  EXPECT_EQ(r.python.status, 0) << name << "\n" << r.python.output;
  EXPECT_NE(r.python.output.find("state=" + state + "\n"), std::string::npos) << name << "\n" << r.python.output;
  EXPECT_NE(r.python.output.find(cause), std::string::npos) << name << "\n" << r.python.output;
  EXPECT_EQ(r.python.output.find("did not supply an error"), std::string::npos) << name << "\n" << r.python.output;
}

}  // namespace

ODBC_CHILD_TEST(DriverConnectReasons, EncryptionFailuresNameTheirCause) {
  lnatest::prepareStore(dir);
  ASSERT_TRUE(managertest::registerDriver(dir));
  const struct {
    const char* name;
    const char* mode;
    uint8_t table;  // the client's table seed; the engine's is all zeros
    const char* script;
    const char* state;
    const char* cause;
  } cases[] = {
      {"ALWAYS, no offer", "ALWAYS", 0, R"({"resume": false, "encryption": false})", "08001",
       "offers no wire encryption, and \"Wire Encryption\" is ALWAYS here"},
      {"key tables differ", "ALWAYS", 11, R"({"resume": false})", "08001",
       "could not be negotiated (the handshake failed"},
      {"hello refused", "IF NEEDED", 0, R"({"resume": false, "handshake": {"refuse": 5007}})", "08001",
       "could not be negotiated (the handshake failed"},
      // What a server that did not take the keys does when the client's
      // side of the handshake ended well: it ends the connection at the
      // first frame.
      {"closed after the handshake", "ALWAYS", 0,
       R"({"resume": false, "procedures": {"65": {"close": "before"}}})", "08001",
       "could not be negotiated (the handshake failed: the server closed the connection after it"},
  };
  for (const auto& c : cases) {
    setMode(c.mode);
    if (c.table != 0) setHandshakeTable(c.table);
    else setHandshakeTable(0xFF);  // overwritten below with the engine's zeros
    if (c.table == 0) {
      const uint8_t zeros[56] = {};
      ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, u"Handshake Key Table", QX_REG_TYPE_BINARY,
                                   zeros, 56),
                S_OK);
    }
    std::string error;
    auto e = qxtest::SqlEngine::start({c.script}, dir, &error);
    ASSERT_TRUE(e) << error;
    expectCause(connectBoth(dir, e->port4()), c.name, c.state, c.cause);
    if (std::string(c.name) != "closed after the handshake") {
      EXPECT_TRUE(lnatest::frames(*e, lnawire::kProcConnect).empty()) << c.name << ": nothing went past the hello";
    }
  }
}

// No crypto plug-in registered: every session needs the manager, so even
// a plain loopback connect fails, and says why.
ODBC_CHILD_TEST(DriverConnectReasons, NoCryptoPluginsNamesTheManager) {
  ASSERT_EQ(ThreadErrorInit(), 0);
  MemPoolInit();
  const std::u16string logs = qxtest::wide(dir + "/logs");
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", QX_REG_TYPE_STRING,
                               logs.c_str(), static_cast<QXDWORD>((logs.size() + 1) * 2)),
            S_OK);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  expectCause(connectBoth(dir, e->port4()), "no plug-ins", "08001", "wire-encryption manager could not be loaded");
}

// A disconnect reply with a byte behind its end: the disconnect fails with
// a record that says the reply could not be read (through the manager, as
// an application meets it).
ODBC_CHILD_TEST(DriverConnectReasons, GarbledDisconnectReplyGivesARecord) {
  lnatest::prepareStore(dir);
  ASSERT_TRUE(managertest::registerDriver(dir));
  void* lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto alloc = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>(dlsym(lib, "SQLAllocHandle"));
  auto release = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>(dlsym(lib, "SQLFreeHandle"));
  auto setEnv = reinterpret_cast<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>(dlsym(lib, "SQLSetEnvAttr"));
  auto driverConnect = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                                      SQLSMALLINT*, SQLUSMALLINT)>(dlsym(lib, "SQLDriverConnect"));
  auto disconnect = reinterpret_cast<SQLRETURN (*)(SQLHDBC)>(dlsym(lib, "SQLDisconnect"));
  auto diag = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                             SQLSMALLINT, SQLSMALLINT*)>(dlsym(lib, "SQLGetDiagRec"));
  const struct {
    const char* fault;
    const char* state;
    const char* text;
  } cases[] = {
      {R"({"extra": true})", "08S01", "unexpected layout"},
      {R"({"reply": "00", "rc": 0})", "08S01", "unexpected layout"},
      {R"({"rc": -7})", "08S01", "unexpected layout"},
      {R"({"magic": 1234})", "08S01", "unexpected layout"},
      // A failure without records, which went with the session.
      {R"({"rc": -20})", nullptr, "Disconnect error"},
  };
  for (const auto& c : cases) {
  SCOPED_TRACE(c.fault);
  auto e = lnatest::engine(dir, std::string(R"("procedures": {"10": )") + c.fault + "}");
  ASSERT_TRUE(e);
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  setEnv(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  std::string text = "DRIVER={" + std::string(managertest::kDriverName) + "};ServerName=127.0.0.1." +
                     std::to_string(e->port4()) + ";LoopBack=Yes;UID=u1;PWD=p1";
  SQLSMALLINT outLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                          &outLength, SQL_DRIVER_NOPROMPT)));
  const SQLRETURN rc = disconnect(dbc);
  SQLCHAR state[6] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(diag(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length)))
      << "disconnect gave " << rc << " without a record";
  // The session is closed whatever the reply: disconnected, with a warning.
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  if (c.state != nullptr) {
    EXPECT_STREQ(reinterpret_cast<char*>(state), c.state) << message;
  }
  EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find(c.text), std::string::npos) << state << " " << message;
  EXPECT_EQ(release(SQL_HANDLE_DBC, dbc), SQL_SUCCESS) << "a disconnected connection is freed";
  EXPECT_EQ(release(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

namespace {
int32_t alwaysRemote(const NetConnection*) { return 0; }
}  // namespace

// AllowPlainPassword=Yes in a data source (or a connection string) lets a
// password go plain to an engine that cannot encrypt, and the event log
// says so once per connection; without it the connect is refused.
ODBC_CHILD_TEST(DriverConnectReasons, AllowPlainPasswordReachesTheSession) {
  lnatest::prepareStore(dir);
  NetSetPeerLoopbackTest(alwaysRemote);
  std::string error;
  auto e = qxtest::SqlEngine::start({R"({"resume": false, "encryption": false})"}, dir, &error);
  ASSERT_TRUE(e) << error;
  const std::string port = std::to_string(e->port4());
  qlodbctest::writeFile(dir + "/odbc.ini", "[Plain]\nServerName = 127.0.0.1." + port +
                                               "\nLoopBack = Yes\nAllowPlainPassword = Yes\n\n[Strict]\n"
                                               "ServerName = 127.0.0.1." + port + "\nLoopBack = Yes\n");
  const std::string log = dir + "/logs/qltn.log";
  const auto notes = [&] {
    const std::string text = qlodbctest::readFile(log);
    size_t n = 0;
    for (size_t at = text.find("password went unencrypted"); at != std::string::npos;
         at = text.find("password went unencrypted", at + 1))
      ++n;
    return n;
  };
  {
    drvtest::Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Strict;UID=u1;PWD=p1"), 0);
    EXPECT_EQ(ConnectCore(h.conn), -1);
    std::string text;
    EXPECT_EQ(h.firstState(&text), "08001") << text;
    EXPECT_NE(text.find("password would travel unencrypted"), std::string::npos) << text;
  }
  EXPECT_EQ(notes(), 0u);
  for (const char* connect : {"DSN=Plain;UID=u1;PWD=p1", "DSN=Strict;UID=u1;PWD=p1;AllowPlainPassword=yes"}) {
    drvtest::Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, connect), 0) << connect;
    EXPECT_EQ(ConnectCore(h.conn), 0) << connect << " " << h.firstState();
    // The keyword stays on the client.
    const auto f = lnatest::frames(*e, lnawire::kProcConnect);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back().field("connect_text").find("AllowPlainPassword"), std::string::npos) << connect;
  }
  EXPECT_EQ(notes(), 2u) << qlodbctest::readFile(log);
  NetSetPeerLoopbackTest(nullptr);
}

// The connect reply's values of the connection are taken back: the current
// catalog (also the server name of every record) and the modes.
ODBC_CHILD_TEST(DriverConnectReasons, ServerValuesOfTheConnectionAreKept) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini",
                        "[Eng]\nServerName = 127.0.0.1." + std::to_string(e->port4()) + "\nLoopBack = Yes\n");
  drvtest::Handles h;
  ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng;UID=u1;PWD=p1"), 0);
  ASSERT_EQ(ConnectCore(h.conn), 0) << h.firstState();
  h.conn->state = 3;
  char catalog[64] = {};
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &length), SQL_SUCCESS);
  EXPECT_STREQ(catalog, "main");
  SQLUINTEGER number = 99;
  ASSERT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_TXN_ISOLATION, &number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
  ASSERT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_ACCESS_MODE, &number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
  // A record of the connection names the catalog and the data source.
  PostConnDiag(h.conn, 5112, 0, nullptr, -1);
  char name[64] = {};
  SQLSMALLINT got = 0;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, h.dbc, 1, SQL_DIAG_SERVER_NAME, name, sizeof name, &got), SQL_SUCCESS);
  EXPECT_STREQ(name, "main");
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, h.dbc, 1, SQL_DIAG_CONNECTION_NAME, name, sizeof name, &got), SQL_SUCCESS);
  EXPECT_STREQ(name, "Eng");
}
