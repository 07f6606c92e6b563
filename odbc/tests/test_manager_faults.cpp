// Faults a client program meets through unixODBC against the SQL test
// engine: more server records than one small area holds, parameter arrays
// on both execution roads, connection attributes the manager replays with
// the length 4, each through pyodbc and through the manager's C calls.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lnatest.h"
#include "managertest.h"

namespace {

// The manager's functions this file calls.
struct Manager : managertest::Library {
  decltype(&SQLAllocHandle) alloc = fn<decltype(&SQLAllocHandle)>("SQLAllocHandle");
  decltype(&SQLFreeHandle) release = fn<decltype(&SQLFreeHandle)>("SQLFreeHandle");
  decltype(&SQLSetEnvAttr) setEnv = fn<decltype(&SQLSetEnvAttr)>("SQLSetEnvAttr");
  decltype(&SQLSetConnectAttr) setConn = fn<decltype(&SQLSetConnectAttr)>("SQLSetConnectAttr");
  decltype(&SQLDriverConnect) driverConnect = fn<decltype(&SQLDriverConnect)>("SQLDriverConnect");
  decltype(&SQLDisconnect) disconnect = fn<decltype(&SQLDisconnect)>("SQLDisconnect");
  decltype(&SQLGetDiagRec) diag = fn<decltype(&SQLGetDiagRec)>("SQLGetDiagRec");
  decltype(&SQLExecDirect) execDirect = fn<decltype(&SQLExecDirect)>("SQLExecDirect");
  decltype(&SQLPrepare) prepare = fn<decltype(&SQLPrepare)>("SQLPrepare");
  decltype(&SQLExecute) execute = fn<decltype(&SQLExecute)>("SQLExecute");
  decltype(&SQLSetStmtAttr) setStmt = fn<decltype(&SQLSetStmtAttr)>("SQLSetStmtAttr");
  decltype(&SQLBindParameter) bindParameter = fn<decltype(&SQLBindParameter)>("SQLBindParameter");
  decltype(&SQLRowCount) rowCount = fn<decltype(&SQLRowCount)>("SQLRowCount");
  decltype(&SQLFreeStmt) freeStmt = fn<decltype(&SQLFreeStmt)>("SQLFreeStmt");
  decltype(&SQLSetDescField) setDesc = fn<decltype(&SQLSetDescField)>("SQLSetDescField");
  bool complete() const {
    return alloc && release && setEnv && setConn && driverConnect && disconnect && diag && execDirect && prepare &&
           execute && setStmt && bindParameter && rowCount && freeStmt && setDesc;
  }

  std::string state(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record = 1) const {
    SQLCHAR s[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT len = 0;
    if (diag(type, h, record, s, &native, text, sizeof text, &len) != SQL_SUCCESS) return "";
    return reinterpret_cast<char*>(s);
  }
};

// An ODBC 3 environment and a connection of the manager, freed at the end.
struct Session {
  const Manager& m;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  bool connected = false;
  explicit Session(const Manager& manager) : m(manager) { m.allocate(&env, &dbc); }
  SQLRETURN connect(const std::string& dsn) {
    std::string text = "DSN=" + dsn + ";UID=u1;PWD=p1";
    SQLCHAR out[512];
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = m.driverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out,
                                         sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    connected = SQL_SUCCEEDED(rc);
    return rc;
  }
  ~Session() {
    if (connected) m.disconnect(dbc);
    m.release(SQL_HANDLE_DBC, dbc);
    m.release(SQL_HANDLE_ENV, env);
  }
};

void setUp(const std::string& dir, std::unique_ptr<qxtest::SqlEngine>* e, const std::string& script) {
  lnatest::prepareStore(dir);
  *e = lnatest::engine(dir, script);
  ASSERT_TRUE(*e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", (*e)->port4()));
}

// The engine with `script` behind the data source "t", the manager's
// functions, and a session of the manager connected to "t".
struct Connected {
  std::unique_ptr<qxtest::SqlEngine> e;
  Manager m;
  std::optional<Session> s;
  void open(const std::string& dir, const std::string& script) {
    setUp(dir, &e, script);
    ASSERT_TRUE(m.complete());
    s.emplace(m);
    ASSERT_TRUE(SQL_SUCCEEDED(s->connect("t"))) << m.state(SQL_HANDLE_DBC, s->dbc);
  }
};

// Runs `program` (Python, saved as `name`) against an engine started with
// `engineScript`; it must end well, having printed each of `lines`.
void expectPyodbc(const std::string& dir, const std::string& engineScript, const std::string& name,
                  const std::string& program, std::initializer_list<const char*> lines) {
  std::unique_ptr<qxtest::SqlEngine> e;
  setUp(dir, &e, engineScript);
  qlodbctest::writeFile(dir + "/" + name, program);
  const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/" + name}, {}, 120);
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* line : lines) EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
}

// Twenty records the engine adds to every reply of procedure 12, after
// the statement's own.
std::string twentyErrors() {
  std::string out = "\"errors\": [";
  for (int i = 1; i <= 20; ++i)
    out += std::string(i > 1 ? ", " : "") + "{\"state\": \"01000\", \"native\": " + std::to_string(i) +
           ", \"text\": \"[sqlengine] extra " + std::to_string(i) + "\"}";
  return out + "]";
}

ODBC_CHILD_TEST(DriverManagerFaults, PyodbcSeesTheServersRecordAmongTwentyOne) {
  expectPyodbc(dir, "\"sql\": [\"CREATE TABLE t (a INTEGER)\"], " + twentyErrors(), "records.py", R"py(
import pyodbc
c = pyodbc.connect("DSN=t;UID=u1;PWD=p1", autocommit=True)
cur = c.cursor()
try:
    cur.execute("SELECT missing_column FROM t")
    print("error=none")
except pyodbc.Error as x:
    print("error=%s" % x.args[0])
    text = str(x)
    print("first=%s" % ("missing_column" in text))
    print("last=%s" % ("extra 20" in text))
c.close()
)py", {"error=42S22\n", "first=True\n"});
}

ODBC_CHILD_TEST(DriverManagerFaults, EveryServerRecordReachesTheStatement) {
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.open(dir, "\"sql\": [\"CREATE TABLE t (a INTEGER)\"], " + twentyErrors()));
  const Manager& m = c.m;
  Session& s = *c.s;
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(m.alloc(SQL_HANDLE_STMT, s.dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(m.execDirect(stmt, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>("SELECT missing_column FROM t")),
                         SQL_NTS),
            SQL_ERROR);
  // The error first, then the twenty warnings, none lost.
  EXPECT_EQ(m.state(SQL_HANDLE_STMT, stmt, 1), "42S22");
  for (SQLSMALLINT i = 2; i <= 21; ++i) EXPECT_EQ(m.state(SQL_HANDLE_STMT, stmt, i), "01000") << i;
  EXPECT_EQ(m.state(SQL_HANDLE_STMT, stmt, 22), "");
  m.release(SQL_HANDLE_STMT, stmt);
}

// pyodbc 4.0.34 binds the rows row-wise with a bind offset and executes
// once; it asks no row count after it (its rowcount stays -1), so the count
// is the C probe's below.
ODBC_CHILD_TEST(DriverManagerFaults, PyodbcFastExecutemanyStoresEveryRow) {
  expectPyodbc(dir, "", "many.py", R"py(
import pyodbc
c = pyodbc.connect("DSN=t;UID=u1;PWD=p1", autocommit=True)
cur = c.cursor()
cur.execute("CREATE TABLE f (k INTEGER, s VARCHAR(20))")
cur.fast_executemany = True
cur.executemany("INSERT INTO f (k, s) VALUES (?, ?)", [(1, "one"), (2, "two"), (3, "three")])
cur.fast_executemany = False
print("rows=%r" % [tuple(r) for r in cur.execute("SELECT k, s FROM f ORDER BY k").fetchall()])
c.close()
)py", {"rows=[(1, 'one'), (2, 'two'), (3, 'three')]\n"});
}

ODBC_CHILD_TEST(DriverManagerFaults, ParameterArraysOnBothRoads) {
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.open(dir, "\"sql\": [\"CREATE TABLE p (k INTEGER PRIMARY KEY, s VARCHAR(20))\"]"));
  const Manager& m = c.m;
  Session& s = *c.s;
  auto sql = [](const char* text) { return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(text)); };
  struct Road {
    const char* name;
    bool prepared;
    SQLINTEGER first;  // the first key of the road's three sets
    bool async;        // the array goes to the server whole
    bool descriptor;   // an explicit parameter descriptor whose operation array skips the second set
  };
  for (const Road road : {Road{"direct", false, 10, false, false}, Road{"prepared", true, 20, false, false},
                          Road{"asynchronous", false, 30, true, false},
                          Road{"asynchronous prepared", true, 40, true, false},
                          Road{"descriptor direct", false, 50, false, true},
                          Road{"descriptor prepared", true, 60, false, true},
                          Road{"descriptor asynchronous", false, 70, true, true}}) {
    SCOPED_TRACE(road.name);
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(m.alloc(SQL_HANDLE_STMT, s.dbc, &stmt), SQL_SUCCESS);
    SQLHDESC apd = nullptr;
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    if (road.descriptor) {
      // The operation array set on the descriptor only.
      ASSERT_EQ(m.alloc(SQL_HANDLE_DESC, s.dbc, &apd), SQL_SUCCESS);
      ASSERT_EQ(m.setDesc(apd, 0, SQL_DESC_ARRAY_STATUS_PTR, operations, 0), SQL_SUCCESS);
      ASSERT_EQ(m.setStmt(stmt, SQL_ATTR_APP_PARAM_DESC, apd, 0), SQL_SUCCESS);
    }
    SQLINTEGER keys[3] = {road.first, road.first + 1, road.first + 2};
    char texts[3][20] = {"first", "second one", "3"};
    SQLLEN keyLengths[3] = {0, 0, 0};
    SQLLEN textLengths[3] = {SQL_NTS, 10, 1};
    SQLULEN processed = 99;
    SQLUSMALLINT status[3] = {77, 77, 77};
    ASSERT_EQ(m.setStmt(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(m.setStmt(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(m.setStmt(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(m.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, keyLengths),
              SQL_SUCCESS);
    ASSERT_EQ(m.bindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, texts, 20, textLengths),
              SQL_SUCCESS);
    SQLCHAR* insert = sql("INSERT INTO p (k, s) VALUES (?, ?)");
    if (road.async) {
      ASSERT_TRUE(SQL_SUCCEEDED(
          m.setStmt(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    }
    SQLRETURN rc = SQL_STILL_EXECUTING;
    if (road.prepared) {
      for (int i = 0; rc == SQL_STILL_EXECUTING && i < 100000; ++i) {
        if (i > 0) usleep(100);
        rc = m.prepare(stmt, insert, SQL_NTS);
      }
      ASSERT_EQ(rc, SQL_SUCCESS) << m.state(SQL_HANDLE_STMT, stmt);
    }
    // Polled until done (a dead engine fails the call, never hangs it).
    rc = SQL_STILL_EXECUTING;
    for (int i = 0; rc == SQL_STILL_EXECUTING && i < 100000; ++i) {
      if (i > 0) usleep(100);
      rc = road.prepared ? m.execute(stmt) : m.execDirect(stmt, insert, SQL_NTS);
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << m.state(SQL_HANDLE_STMT, stmt);
    // Every set is counted and has its status, on each road.
    EXPECT_EQ(processed, road.descriptor ? 2u : 3u);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], road.descriptor ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    SQLLEN count = -7;
    EXPECT_EQ(m.rowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, road.descriptor ? 2 : 3);
    m.release(SQL_HANDLE_STMT, stmt);
    if (apd != nullptr) m.release(SQL_HANDLE_DESC, apd);
  }
  const std::string dump = lnatest::dump(*c.e);
  for (int first : {10, 20, 30, 40, 50, 60, 70}) {
    const bool skipped = first >= 50;
    for (const std::string& row : {std::to_string(first) + ",'first'", std::to_string(first + 2) + ",'3'"})
      EXPECT_NE(dump.find(row), std::string::npos) << row << " in\n" << dump;
    const std::string second = std::to_string(first + 1) + ",'second one'";
    EXPECT_EQ(dump.find(second) == std::string::npos, skipped) << second << " in\n" << dump;
  }
}

// A set the server refuses: one by one, the sets before it succeeded and
// those after it did not run; a whole array's one answer names no set.
ODBC_CHILD_TEST(DriverManagerFaults, ParameterArrayWithARefusedSet) {
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.open(dir, "\"sql\": [\"CREATE TABLE p (k INTEGER PRIMARY KEY)\", \"INSERT INTO p VALUES (2)\"]"));
  const Manager& m = c.m;
  Session& s = *c.s;
  const struct {
    const char* name;
    bool async;
    SQLINTEGER keys[3];
    SQLULEN processed;
    SQLUSMALLINT status[3];
  } roads[] = {
      {"one by one", false, {1, 2, 3}, 2, {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}},
      {"whole array", true, {4, 2, 5}, 3,
       {SQL_PARAM_DIAG_UNAVAILABLE, SQL_PARAM_DIAG_UNAVAILABLE, SQL_PARAM_DIAG_UNAVAILABLE}},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(m.alloc(SQL_HANDLE_STMT, s.dbc, &stmt), SQL_SUCCESS);
    SQLINTEGER keys[3] = {road.keys[0], road.keys[1], road.keys[2]};
    SQLLEN lengths[3] = {0, 0, 0};
    SQLULEN processed = 99;
    SQLUSMALLINT status[3] = {77, 77, 77};
    ASSERT_EQ(m.setStmt(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(m.setStmt(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(m.setStmt(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(m.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, lengths), SQL_SUCCESS);
    if (road.async) {
      ASSERT_TRUE(SQL_SUCCEEDED(
          m.setStmt(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    }
    SQLCHAR insert[] = "INSERT INTO p (k) VALUES (?)";
    SQLRETURN rc = SQL_STILL_EXECUTING;
    for (int i = 0; rc == SQL_STILL_EXECUTING && i < 100000; ++i) {
      if (i > 0) usleep(100);
      rc = m.execDirect(stmt, insert, SQL_NTS);
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(processed, road.processed);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(status[i], road.status[i]) << i;
    m.release(SQL_HANDLE_STMT, stmt);
  }
}

ODBC_CHILD_TEST(DriverManagerFaults, PyodbcConnectsWithAnIntegerAttributeBefore) {
  expectPyodbc(dir, "", "attrs.py", R"py(
import pyodbc
c = pyodbc.connect("DSN=t;UID=u1;PWD=p1", autocommit=True, attrs_before={113: 5})
print("one=%r" % c.cursor().execute("SELECT 1").fetchone()[0])
c.close()
)py", {"one=1\n"});
}

ODBC_CHILD_TEST(DriverManagerFaults, ConnectionAttributesWithTheLengthFour) {
  std::unique_ptr<qxtest::SqlEngine> e;
  setUp(dir, &e, "");
  Manager m;
  ASSERT_TRUE(m.complete());
  auto number = [](uintptr_t v) { return reinterpret_cast<SQLPOINTER>(v); };
  {
    // Set before the connect: the manager keeps it and replays it, with
    // the length given here, once the driver is loaded.
    Session s(m);
    ASSERT_EQ(m.setConn(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, number(5), 4), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.connect("t"))) << m.state(SQL_HANDLE_DBC, s.dbc);
  }
  Session s(m);
  ASSERT_TRUE(SQL_SUCCEEDED(s.connect("t"))) << m.state(SQL_HANDLE_DBC, s.dbc);
  // After the connect each reaches the driver; the value 5 is never an
  // address. "" for a call that succeeds.
  const struct {
    SQLINTEGER attribute;
    const char* state;
  } cases[] = {
      {SQL_ATTR_CONNECTION_TIMEOUT, ""}, {SQL_ATTR_DISCONNECT_BEHAVIOR, ""}, {116, ""},
      {118, "HY092"},  // not a standard attribute: the length 4 says nothing
      {1300, "HY092"}, {SQL_ATTR_ENLIST_IN_DTC, "HYC00"}, {SQL_ATTR_ENLIST_IN_XA, "HYC00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    const SQLRETURN rc = m.setConn(s.dbc, c.attribute, number(5), 4);
    if (*c.state == '\0') {
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << m.state(SQL_HANDLE_DBC, s.dbc);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(m.state(SQL_HANDLE_DBC, s.dbc), c.state);
    }
  }
  // The connection works on.
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(m.alloc(SQL_HANDLE_STMT, s.dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(m.execDirect(stmt, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>("SELECT 1")), SQL_NTS), SQL_SUCCESS);
  m.release(SQL_HANDLE_STMT, stmt);
}

}  // namespace
