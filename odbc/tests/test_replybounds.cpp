// Bounds on the waits of a connection: the application's connection
// time-out against an engine stopped with SIGSTOP (through unixODBC and at
// the request layer), a resumable session whose peer stays silent, and the
// reconnection back-off of a resumable session against a dead engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <qlodbcbase/textutil.h>
#include <qlodbcproto/requests.h>

#include "drvtest.h"
#include "lnatest.h"
#include "managertest.h"

namespace {

using Clock = std::chrono::steady_clock;

// SIGSTOP is only asked for when kill returns: a thread of the engine that
// is running may still answer a request sent right after. True once the
// kernel shows the process stopped.
bool stopEngine(pid_t pid) {
  if (kill(pid, SIGSTOP) != 0) return false;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(") ");
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

using Manager = managertest::Library;

// One connection of an ODBC 3 application, through the manager.
struct App {
  const Manager& m;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  explicit App(const Manager& manager) : m(manager) { m.allocate(&env, &dbc); }
  ~App() {
    auto release = m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
    if (stmt != nullptr) release(SQL_HANDLE_STMT, stmt);
    m.fn<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect")(dbc);
    release(SQL_HANDLE_DBC, dbc);
    release(SQL_HANDLE_ENV, env);
  }
  SQLRETURN setTimeout(uintptr_t seconds) {
    return m.fn<SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetConnectAttr")(
        dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), SQL_IS_UINTEGER);
  }
  SQLRETURN connect(const std::string& text) {
    std::string copy = text;
    SQLCHAR out[512];
    SQLSMALLINT outLength = 0;
    return m.fn<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                              SQLUSMALLINT)>("SQLDriverConnect")(dbc, nullptr, reinterpret_cast<SQLCHAR*>(copy.data()),
                                                                 SQL_NTS, out, sizeof out, &outLength,
                                                                 SQL_DRIVER_NOPROMPT);
  }
  SQLRETURN exec(const char* sql) {
    if (stmt == nullptr &&
        m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle")(SQL_HANDLE_STMT, dbc, &stmt) !=
            SQL_SUCCESS)
      return SQL_ERROR;
    return m.fn<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLExecDirect")(
        stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  }
  bool ensureStmt() {
    return stmt != nullptr ||
           m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle")(SQL_HANDLE_STMT, dbc, &stmt) ==
               SQL_SUCCESS;
  }
  SQLRETURN prepare(const char* sql) {
    if (!ensureStmt()) return SQL_ERROR;
    return m.fn<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLPrepare")(
        stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  }
  SQLRETURN execute() { return m.fn<SQLRETURN (*)(SQLHSTMT)>("SQLExecute")(stmt); }
  void close() { m.fn<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt")(stmt, SQL_CLOSE); }
  // The first record's state and text.
  std::string diag(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                       SQLSMALLINT*)>("SQLGetDiagRec")(type, handle, 1, state, &native, message, sizeof message,
                                                       &length);
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }
};

std::string connectionString(uint16_t port) {
  return "DRIVER={" + std::string(managertest::kDriverName) + "};ServerName=127.0.0.1." + std::to_string(port) +
         ";LoopBack=Yes;UID=u1;PWD=p1";
}

// Runs f on a thread of its own while the engine is stopped; false when it
// has not returned within the limit: the engine is then killed to end the
// wait (the test has failed already).
template <typename F>
bool returnsWithin(qxtest::SqlEngine& e, F f, int seconds) {
  std::future<void> done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return true;
  e.kill();
  done.wait();
  return false;
}

// With the engine stopped, `call` on the application's statement fails
// within 10 s with HYT01 and the time-out of 3 s in its text; after it,
// `next` fails at once on the broken connection.
template <typename Call, typename Next>
void expectTimedOutThenBroken(qxtest::SqlEngine& e, App& app, const char* what, Call call, Next next) {
  ASSERT_TRUE(stopEngine(e.pid()));
  SQLRETURN rc = SQL_SUCCESS;
  ASSERT_TRUE(returnsWithin(e, [&] { rc = call(); }, 10)) << "a stopped engine held the " << what << " for 10 s";
  EXPECT_EQ(rc, SQL_ERROR);
  const std::string record = app.diag(SQL_HANDLE_STMT, app.stmt);
  EXPECT_EQ(record.substr(0, 5), "HYT01") << record;
  EXPECT_NE(record.find("connection time-out of 3 s"), std::string::npos) << record;
  EXPECT_EQ(next(), SQL_ERROR);
  EXPECT_EQ(app.diag(SQL_HANDLE_STMT, app.stmt).substr(0, 5), "08S01") << app.diag(SQL_HANDLE_STMT, app.stmt);
}

void enableAutoReconnect() {
  ASSERT_EQ(WriteConfigValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11",
                             "Settings", "Enable AutoReconnect", "yes"),
            1);
}

}  // namespace

ODBC_CHILD_TEST(DriverReplyBound, StoppedEngineGivesHYT01AndARestartedEngineConnects) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  Manager m;
  ASSERT_NE(m.lib, nullptr);
  {
    App app(m);
    ASSERT_EQ(app.setTimeout(3), SQL_SUCCESS) << app.diag(SQL_HANDLE_DBC, app.dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(app.connect(connectionString(e->port4())))) << app.diag(SQL_HANDLE_DBC, app.dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(app.exec("SELECT 1"))) << app.diag(SQL_HANDLE_STMT, app.stmt);
    app.close();
    // The connection is broken after the time-out: the next call fails at once.
    ASSERT_NO_FATAL_FAILURE(expectTimedOutThenBroken(
        *e, app, "execute", [&] { return app.exec("SELECT 2"); },
        [&] {
          app.close();
          return app.exec("SELECT 3");
        }));
  }
  kill(e->pid(), SIGCONT);
  e->kill();
  // A restarted engine: a new connection works, with the time-out too.
  auto again = lnatest::engine(dir, "");
  ASSERT_TRUE(again);
  App app(m);
  ASSERT_EQ(app.setTimeout(3), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(app.connect(connectionString(again->port4())))) << app.diag(SQL_HANDLE_DBC, app.dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(app.exec("SELECT 1"))) << app.diag(SQL_HANDLE_STMT, app.stmt);
}

// A resumable session's request to a stopped engine: with no time-out the
// resume window ends it (the keep-alives reach the stopped engine's kernel
// and count for nothing); with a time-out shorter than the window, the
// time-out does.
ODBC_CHILD_TEST(OdbcReplyBound, ResumableSessionGivesUpAStoppedPeer) {
  lnatest::prepareStore(dir);
  enableAutoReconnect();
  const struct {
    const char* name;
    uint32_t window;
    uint32_t timeout;
    const char* state;
    const char* text;
  } cases[] = {
      {"window", 2000, 0, "08S01", "reconnection window of 2000 ms"},
      {"time-out", 60000, 2, "HYT01", "connection time-out of 2 s"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto e = qxtest::SqlEngine::start(
        {"{\"session\": {\"keepalive\": 0, \"window\": " + std::to_string(c.window) + "}}"}, dir, &error);
    ASSERT_TRUE(e) << error;
    lnatest::Conn conn;
    ASSERT_EQ(lnatest::connect(conn.c, lnatest::address(e->port4()), "UID=u1;PWD=p1"), 0) << c.name;
    ASSERT_EQ(conn.c->session->resumable.load(), 1u) << c.name;
    LnaSetReplyTimeout(conn.c, c.timeout);
    ASSERT_TRUE(stopEngine(e->pid()));
    int32_t rc = 0;
    ASSERT_TRUE(returnsWithin(
        *e,
        [&] {
          char value[64];
          uint32_t length = 0;
          uint16_t type = 0;
          rc = LnaGetInfoSP(conn.c, 17, value, sizeof value, &length, &type);
        },
        20))
        << c.name << ": the stopped engine held the request for 20 s";
    EXPECT_EQ(rc, kLnaFailure) << c.name;
    const auto records = lnatest::records(conn.c, nullptr);
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_STREQ(records[0].sqlState, c.state) << c.name << " " << records[0].message;
    EXPECT_NE(std::string(records[0].message).find(c.text), std::string::npos) << c.name << " " << records[0].message;
    EXPECT_EQ(conn.c->broken, 1u) << c.name;
    kill(e->pid(), SIGCONT);
    e->kill();
  }
}

namespace {
std::atomic<uint32_t> g_slept{0};
void countSleep(uint32_t ms) { g_slept += ms; }
}  // namespace

// A resumable session whose engine is gone: the reconnection tries until
// the window ends and its back-off never sleeps past it.
ODBC_CHILD_TEST(OdbcReplyBound, BackOffNeverSleepsPastTheWindow) {
  lnatest::prepareStore(dir);
  enableAutoReconnect();
  std::string error;
  auto e = qxtest::SqlEngine::start({R"({"session": {"keepalive": 0, "window": 2000}})"}, dir, &error);
  ASSERT_TRUE(e) << error;
  lnatest::Conn conn;
  ASSERT_EQ(lnatest::connect(conn.c, lnatest::address(e->port4()), "UID=u1;PWD=p1"), 0);
  ASSERT_EQ(conn.c->session->resumable.load(), 1u);
  e->kill();
  LnaSessionUseSleep(countSleep);
  char value[64];
  uint32_t length = 0;
  uint16_t type = 0;
  EXPECT_EQ(LnaGetInfoSP(conn.c, 17, value, sizeof value, &length, &type), kLnaFailure);
  LnaSessionUseSleep(nullptr);
  // The back-off ran (its first 500 ms at least) and never past the
  // window, where 500 + 1000 + 2000 ran past it; how much of the window the
  // failed connects themselves took depends on the machine's load.
  EXPECT_GE(g_slept.load(), 500u);
  EXPECT_LE(g_slept.load(), 2000u);
  EXPECT_EQ(conn.c->broken, 1u);
}

// A close whose request times out on a broken connection still closes the
// statement's cursor (the server keeps nothing of a broken connection):
// the next call reads the broken connection, never a sequence error. The
// driver's own entry points: the manager keeps its own state.
ODBC_CHILD_TEST(DriverReplyBound, CloseOnABrokenConnectionClosesTheCursor) {
  lnatest::prepareStore(dir);
  auto sql = [](const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); };
  auto state = [](SQLHSTMT stmt) {
    SQLCHAR s[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, s, &native, nullptr, 0, &length);
    return std::string(reinterpret_cast<char*>(s));
  };
  for (const bool viaCloseCursor : {true, false}) {
    SCOPED_TRACE(viaCloseCursor ? "SQLCloseCursor" : "SQLFreeStmt");
    auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE t (a INTEGER)", "INSERT INTO t VALUES (1)",
                                               "INSERT INTO t VALUES (2)", "INSERT INTO t VALUES (3)"])js");
    ASSERT_TRUE(e);
    drvtest::Handles h;
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), SQL_IS_UINTEGER),
              SQL_SUCCESS);
    std::string text = connectionString(e->port4());
    SQLSMALLINT outLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(h.dbc, nullptr, sql(text.c_str()), SQL_NTS, nullptr, 0, &outLength,
                                               SQL_DRIVER_NOPROMPT)))
        << h.firstState();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS) << state(stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << state(stmt);
    ASSERT_TRUE(stopEngine(e->pid()));
    SQLRETURN rc = SQL_SUCCESS;
    ASSERT_TRUE(returnsWithin(
        *e, [&] { rc = viaCloseCursor ? SQLCloseCursor(stmt) : SQLFreeStmt(stmt, SQL_CLOSE); }, 10))
        << "a stopped engine held the close for 10 s";
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(stmt), "HYT01");
    for (const bool prepare : {false, true}) {
      EXPECT_EQ(prepare ? SQLPrepare(stmt, sql("SELECT 3"), SQL_NTS) : SQLExecDirect(stmt, sql("SELECT 3"), SQL_NTS),
                SQL_ERROR);
      EXPECT_EQ(state(stmt), "08S01") << (prepare ? "SQLPrepare" : "SQLExecDirect");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    kill(e->pid(), SIGCONT);
  }
}

// The prepared road through the manager: both execute forms (the one that
// brings a read-only result's first rows, and the plain one) give HYT01
// with its text when the engine stops, then the broken connection.
ODBC_CHILD_TEST(DriverReplyBound, StoppedEngineGivesHYT01ToAPreparedExecute) {
  lnatest::prepareStore(dir);
  ASSERT_TRUE(managertest::registerDriver(dir));
  Manager m;
  ASSERT_NE(m.lib, nullptr);
  for (const char* text : {"SELECT a, b FROM t", "INSERT INTO t VALUES (2, 'y')"}) {
    SCOPED_TRACE(text);
    auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE t (a INTEGER, b VARCHAR(20))", "INSERT INTO t VALUES (1, 'x')"])js");
    ASSERT_TRUE(e);
    {
      App app(m);
      ASSERT_EQ(app.setTimeout(3), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(app.connect(connectionString(e->port4())))) << app.diag(SQL_HANDLE_DBC, app.dbc);
      ASSERT_TRUE(SQL_SUCCEEDED(app.prepare(text))) << app.diag(SQL_HANDLE_STMT, app.stmt);
      ASSERT_NO_FATAL_FAILURE(expectTimedOutThenBroken(
          *e, app, "execute", [&] { return app.execute(); }, [&] { return app.execute(); }));
    }
    kill(e->pid(), SIGCONT);
  }
}
