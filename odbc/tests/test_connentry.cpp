// The connection entry points called on the driver itself (the driver
// manager keeps states of its own): the connection states, the three
// connects, transactions, the function list and the trace of a connect.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/messages.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drvtest.h"
#include "lnatest.h"
#include "odbctest.h"

namespace {

using drvtest::Handles;
using drvtest::odbcState;

// Drives connections from allocation to disconnect against scripted engines and compares three
// things: the return code, the diagnostic records and the fields of the connection record behind
// the handle. The tests that connect prepare the store, start an engine and write its address into
// odbc.ini before the first connect, because the driver finds the engine through that section. The
// helpers wrap the ODBC calls and hand back their output as strings. Records are read right after
// the call that left them, since a later call on the same handle replaces them.
SQLCHAR* text(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }

// The strings come by value because ODBC takes pointers to writable characters; text() then points
// into copies that live until the call returns.
SQLRETURN connect(const Handles& h, std::string dsn, std::string user, std::string password) {
  return SQLConnect(h.dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS);
}

// Without a prompt the connect has to succeed or fail on the given text alone. The zeroed buffer
// makes the completed text empty when the call writes nothing.
SQLRETURN driverConnect(const Handles& h, std::string in, std::string* completed = nullptr) {
  SQLCHAR out[1024] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLDriverConnect(h.dbc, nullptr, text(in), SQL_NTS, out, sizeof out, &length, SQL_DRIVER_NOPROMPT);
  if (completed != nullptr) *completed = reinterpret_cast<char*>(out);
  return rc;
}

// The result is copied whatever the return code, because the list of items still to give comes
// with SQL_NEED_DATA, not with success.
SQLRETURN browse(const Handles& h, std::string in, std::string* result = nullptr) {
  SQLCHAR out[2048] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLBrowseConnect(h.dbc, text(in), SQL_NTS, out, sizeof out, &length);
  if (result != nullptr) *result = reinterpret_cast<char*>(out);
  return rc;
}

// Gives an empty string when record n does not exist, and then leaves *state as it was. A message
// too long for the buffer also ends here, since only SQL_SUCCESS passes.
std::string envRecord(SQLHANDLE env, int n, std::string* state = nullptr) {
  SQLCHAR s[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[512] = {};
  SQLSMALLINT length = 0;
  if (SQLGetDiagRec(SQL_HANDLE_ENV, env, static_cast<SQLSMALLINT>(n), s, &native, message, sizeof message, &length) !=
      SQL_SUCCESS)
    return "";
  if (state != nullptr) *state = reinterpret_cast<char*>(s);
  return reinterpret_cast<char*>(message);
}

// The port follows the address as a fifth dotted part: port 5001 gives 127.0.0.1.5001. Lines in
// extra fall into the same section, and the closing newline lets two sections be joined into one
// file.
std::string engineIni(const qxtest::SqlEngine& e, const std::string& name, const std::string& extra = "") {
  return "[" + name + "]\nServerName = 127.0.0.1." + std::to_string(e.port4()) + "\nLoopBack = Yes\n" + extra;
}

// One connection walks through the whole table, and each step starts in the state the step before
// left, so rows cannot be reordered or removed on their own. The states seen are 1 allocated, 2
// browsing, 3 connected, 4 with a statement and 5 with a transaction open.
ODBC_CHILD_TEST(DriverConnEntry, ConnectionStates) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", engineIni(*e, "Eng"));
  const std::string server = "ServerName=127.0.0.1." + std::to_string(e->port4()) + ";LoopBack=Yes";
  Handles h;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  std::string said;
  // The calls are stored and run only in the loop below. They capture by reference, so the free
  // step sees the statement handle that the allocation step filled in.
  const struct Step {
    const char* what;
    std::function<SQLRETURN()> call;
    SQLRETURN rc;
    int32_t state;
  } steps[] = {
      {"allocated", [] { return SQL_SUCCESS; }, SQL_SUCCESS, 1},
      {"browse without the server", [&] { return browse(h, "UID=u1;PWD=p1", &said); }, SQL_NEED_DATA, 2},
      {"browse with the server", [&] { return browse(h, server + ";UID=u2", &said); }, SQL_SUCCESS, 3},
      {"statement allocated", [&] { return SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &stmt); }, SQL_SUCCESS, 4},
      {"commit with a statement", [&] { return SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT); }, SQL_SUCCESS, 4},
      {"statement freed", [&] { return SQLFreeHandle(SQL_HANDLE_STMT, stmt); }, SQL_SUCCESS, 3},
      {"roll back without statements", [&] { return SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK); }, SQL_SUCCESS, 3},
      {"disconnect", [&] { return SQLDisconnect(h.dbc); }, SQL_SUCCESS, 1},
      {"a wrong password", [&] { return connect(h, "Eng", "u1", "nope"); }, SQL_ERROR, 1},
      {"connect", [&] { return connect(h, "Eng", "u1", "p1"); }, SQL_SUCCESS, 3},
      {"a statement again", [&] { return SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &stmt); }, SQL_SUCCESS, 4},
      // A transaction the execution opened (autocommit off).
      {"transaction open", [&] { h.conn->state = 5; return SQLDisconnect(h.dbc); }, SQL_ERROR, 5},
      {"rolled back", [&] { return SQLTransact(h.env, h.dbc, SQL_ROLLBACK); }, SQL_SUCCESS, 4},
      {"disconnect frees the statement", [&] { return SQLDisconnect(h.dbc); }, SQL_SUCCESS, 1},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.call(), s.rc) << s.what << ": " << h.firstState();
    EXPECT_EQ(h.conn->state, s.state) << s.what;
    // The extra checks find their step by its text, so a row renamed in the table loses them
    // without any failure.
    if (std::string(s.what) == "browse without the server") {
      EXPECT_NE(said.find("ServerName:"), std::string::npos) << said;
      // In a browse result an asterisk before the keyword marks an item that may be left out.
      EXPECT_NE(said.find("*ServerDSN:"), std::string::npos) << said;
      EXPECT_EQ(said.find("UID:"), std::string::npos) << "given in the first round: " << said;
    }
    if (std::string(s.what) == "browse with the server") {
      // The second round passed UID=u2, but the value from the first round wins; the password,
      // too, was given only then.
      EXPECT_NE(said.find("UID=u1;"), std::string::npos) << "the first round's value stays: " << said;
      EXPECT_EQ(said.find("u2"), std::string::npos) << said;
    }
    if (std::string(s.what) == "a wrong password") {
      EXPECT_EQ(h.firstState(), "28000");
      EXPECT_EQ(h.conn->attrs[kAttrUid].given, 0) << "a failed connect leaves nothing given";
      // The value itself is emptied as well as its mark, so the refused password does not stay in
      // the record.
      EXPECT_EQ(h.conn->attrs[kAttrPwd].value[0], '\0');
    }
    if (std::string(s.what) == "transaction open") {
      // The step sets state 5 by hand. The disconnect is refused and keeps the state; the rollback
      // that follows leads to 4, not 3, because the statement is still allocated.
      EXPECT_EQ(h.firstState(), odbcState(5121));
    }
    if (std::string(s.what) == "disconnect") {
      // What was gathered over both browse rounds is dropped, so the next connect starts with
      // nothing given.
      EXPECT_EQ(h.conn->attrs[kAttrUid].given, 0);
      EXPECT_EQ(h.conn->attrs[kAttrServerName].given, 0);
    }
  }
  // The last disconnect freed the statement along with the connection, so stmt must not be used or
  // freed after it.
  EXPECT_EQ(RecArrayCount(h.conn->statements), 0u);
  EXPECT_FALSE(h.conn->server->connected);
  // The engine's last request is the disconnect: it is told of the end and does not merely lose
  // the link.
  EXPECT_EQ(lnatest::procedures(*e).back(), lnawire::kProcDisconnect);
}

ODBC_CHILD_TEST(DriverConnEntry, DriverConnectResults) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", engineIni(*e, "Eng"));
  // An unknown keyword such as Colour only adds a warning and the connect goes on, while a value
  // holding an equals sign, as in UID=a=b, fails it.
  const struct {
    const char* in;
    SQLRETURN rc;
    // Here -1 stands for a refused login, checked by its state 28000 and not by a message number.
    int32_t message;  // of the first record; 0 none
    const char* completedHas;
  } cases[] = {
      {"DSN=Eng;UID=u1;PWD=p1", SQL_SUCCESS, 0, "DSN=Eng;"},
      {"DSN=Eng;UID=u1;PWD=p1;Colour=red", SQL_SUCCESS_WITH_INFO, 5175, "UID=u1;"},
      {"DSN=Eng;UID=a=b;PWD=p1", SQL_ERROR, 5181, nullptr},
      {"DSN=Eng;UID=u1;PWD=bad", SQL_ERROR, -1, nullptr},
  };
  for (const auto& c : cases) {
    // New handles for each case keep records and given attributes from reaching the next one.
    Handles h;
    std::string completed;
    EXPECT_EQ(driverConnect(h, c.in, &completed), c.rc) << c.in << ": " << h.firstState();
    if (c.message > 0) {
      EXPECT_EQ(h.firstState(), odbcState(c.message)) << c.in;
    } else if (c.message < 0) {
      EXPECT_EQ(h.firstState(), "28000") << c.in;
    }
    // A null completedHas also marks the rows that must fail: those have to be back in state 1
    // with the DSN no longer given, although it was read without trouble.
    if (c.completedHas != nullptr) {
      EXPECT_NE(completed.find(c.completedHas), std::string::npos) << completed;
      EXPECT_EQ(h.conn->state, 3);
      EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    } else {
      EXPECT_EQ(h.conn->state, 1) << c.in;
      EXPECT_EQ(h.conn->attrs[kAttrDsn].given, 0) << c.in;
    }
  }
  // No out buffer: the out length stays as it was. A short buffer: the
  // text cut, 01004 and the whole length.
  {
    Handles h;
    std::string in = "DSN=Eng;UID=u1;PWD=p1";
    // 1234 is a marker: it is still there afterwards only if the call leaves the length alone.
    SQLSMALLINT length = 1234;
    EXPECT_EQ(SQLDriverConnect(h.dbc, nullptr, text(in), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(length, 1234);
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    SQLCHAR shortOut[8];
    EXPECT_EQ(SQLDriverConnect(h.dbc, nullptr, text(in), SQL_NTS, shortOut, sizeof shortOut, &length,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(h.firstState(), "01004");
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(shortOut)), 7u);
    // Eight bytes hold 7 characters and the terminator, but length counts the uncut text; the
    // input alone has 21 characters. The cut is only a warning, so the connection is open and
    // needs its disconnect.
    EXPECT_GT(length, 20);
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
  }
  // A connect argument holding a separator never reaches the server's text.
  {
    Handles h;
    // The cases above already sent connects to this engine, so the count is compared with its
    // earlier value and not with zero.
    const size_t before = lnatest::frames(*e, lnawire::kProcConnect).size();
    // Put into the connect text as it stands, this user name would add a second ServerName item
    // after the UID.
    EXPECT_EQ(connect(h, "Eng", "u1;ServerName=10.0.0.1", "p1"), SQL_ERROR);
    EXPECT_EQ(h.firstState(), odbcState(5181));
    EXPECT_EQ(lnatest::frames(*e, lnawire::kProcConnect).size(), before);
  }
}

// The completion modes: a prompt the default host cancels, a complete
// login that needs none, a mode that does not exist.
ODBC_CHILD_TEST(DriverConnEntry, CompletionModes) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", engineIni(*e, "Eng"));
  const struct {
    // ODBC defines the modes 0 to 3, so the 7 in the last row is none of them and fails even with
    // a complete login.
    SQLUSMALLINT completion;
    const char* in;
    SQLRETURN rc;
    int32_t state;
  } cases[] = {
      // No dialog host here: a prompt fails (IM008), it is not cancelled.
      {SQL_DRIVER_PROMPT, "DSN=Eng;UID=u1;PWD=p1", SQL_ERROR, 1},
      {SQL_DRIVER_COMPLETE, "DSN=Eng;UID=u1;PWD=p1", SQL_SUCCESS, 3},
      {SQL_DRIVER_COMPLETE_REQUIRED, "DSN=Eng;UID=u1;PWD=bad", SQL_ERROR, 1},
      {7, "DSN=Eng;UID=u1;PWD=p1", SQL_ERROR, 1},
  };
  for (const auto& c : cases) {
    Handles h;
    std::string in = c.in;
    SQLCHAR out[512] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLDriverConnect(h.dbc, nullptr, text(in), SQL_NTS, out, sizeof out, &length, c.completion), c.rc)
        << c.completion << " " << c.in << ": " << h.firstState();
    EXPECT_EQ(h.conn->state, c.state) << c.completion;
    EXPECT_EQ(ConnFromHandle(h.dbc), h.conn) << "the handle stays allocated";
    if (c.state == 3) {
      EXPECT_NE(std::string(reinterpret_cast<char*>(out)).find("UID=u1;"), std::string::npos) << out;
      EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    } else {
      EXPECT_EQ(h.conn->attrs[kAttrPwd].given, 0) << "no password stays behind";
    }
  }
}

// Two connections share one environment, and only one engine refuses the commit. The call must
// reach both, fail as a whole and leave the reason on the environment, where the caller looks for
// it.
ODBC_CHILD_TEST(DriverConnEntry, EnvironmentCommitReportsTheFailingConnection) {
  lnatest::prepareStore(dir);
  auto good = lnatest::engine(dir, "");
  // This engine answers procedure 46 with -20 and one error record until its script is replaced
  // further down.
  auto bad = lnatest::engine(dir, R"("procedures": {"46": {"rc": -20}}, )"
                                  R"("errors": [{"state": "S1000", "native": 7, "text": "commit refused"}])");
  ASSERT_TRUE(good && bad);
  qlodbctest::writeFile(dir + "/odbc.ini", engineIni(*good, "Good") + engineIni(*bad, "Bad"));
  Handles first;
  SQLHANDLE second = SQL_NULL_HANDLE;
  // Handles does not own this second connection, so the test frees it itself, before the
  // environment, which cannot be freed while it has connections.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, first.env, &second), SQL_SUCCESS);
  std::string g = "Good", b = "Bad", u = "u1", p = "p1";
  ASSERT_EQ(connect(first, g, u, p), SQL_SUCCESS) << first.firstState();
  ASSERT_EQ(SQLConnect(second, text(b), SQL_NTS, text(u), SQL_NTS, text(p), SQL_NTS), SQL_SUCCESS);
  // A failed commit on any connection fails the call.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, first.env, SQL_COMMIT), SQL_ERROR);
  std::string state;
  EXPECT_NE(envRecord(first.env, 1, &state).find("commit refused"), std::string::npos);
  // The engine sent the ODBC 2 state S1000; the application gets its ODBC 3 form, HY000.
  EXPECT_EQ(state, "HY000");
  SQLCHAR s[6];
  SQLINTEGER native;
  SQLSMALLINT length;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, second, 1, s, &native, nullptr, 0, &length), SQL_NO_DATA)
      << "the records moved to the environment";
  // One request on each side shows that the failure neither keeps the other connection from its
  // commit nor causes a second try.
  EXPECT_EQ(lnatest::frames(*good, lnawire::kProcTransact).size(), 1u);
  EXPECT_EQ(lnatest::frames(*bad, lnawire::kProcTransact).size(), 1u);
  // Once the engine commits again, so does the environment.
  ASSERT_TRUE(bad->setScript("{}"));
  // A null connection handle makes the older call cover the whole environment, as SQLEndTran does
  // with an environment handle. The success also clears the records of the failed commit.
  EXPECT_EQ(SQLTransact(first.env, SQL_NULL_HDBC, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(envRecord(first.env, 1), "");
  EXPECT_EQ(SQLDisconnect(second), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(first.dbc), SQL_SUCCESS);
}

TEST(DriverConnEntry, FunctionList) {
  Handles h;
  // The 50 extra words are filled with 0xAB, so a write past the end of the list shows up as a
  // word other than 0xABAB.
  SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 50];
  std::memset(all, 0xAB, sizeof all);
  EXPECT_EQ(SQLGetFunctions(h.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all), SQL_SUCCESS);
  // 500 bytes, not one more.
  for (size_t i = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; i < sizeof all / sizeof all[0]; ++i) EXPECT_EQ(all[i], 0xABAB) << i;
  const struct {
    SQLUSMALLINT function;
    SQLUSMALLINT exists;
  } cases[] = {{SQL_API_SQLCOLATTRIBUTE, 1}, {SQL_API_SQLFETCHSCROLL, 1}, {SQL_API_SQLCONNECT, 1},
               {SQL_API_SQLBROWSECONNECT, 1}, {SQL_API_SQLGETFUNCTIONS, 1}, {SQL_API_SQLENDTRAN, 1},
               {SQL_API_SQLSETPARAM, 0},     {SQL_API_SQLGETCONNECTOPTION, 0}, {SQL_API_SQLDATASOURCES, 0},
               {SQL_API_SQLNATIVESQL, 0},    {SQL_API_SQLTABLEPRIVILEGES, 0}, {SQL_API_SQLDRIVERS, 0},
               {4000, 0},                    {65535, 0}};
  for (const auto& c : cases) {
    // The list keeps one bit per function, 16 to a word, so its 250 words cover the numbers 0 to
    // 3999. Number 4000 would be looked up in word 250, past the list, and is asked for only
    // singly.
    if (c.function < 4000) {
      EXPECT_EQ(SQL_FUNC_EXISTS(all, c.function), c.exists) << c.function;
    }
    // 77 is neither answer, so a 0 must come from the call: an unknown function is reported as
    // absent with SQL_SUCCESS, not as an error.
    SQLUSMALLINT one = 77;
    EXPECT_EQ(SQLGetFunctions(h.dbc, c.function, &one), SQL_SUCCESS);
    EXPECT_EQ(one, c.exists) << c.function;
  }
  // The ODBC 2 list: a flag word for each of the first 100 numbers.
  SQLUSMALLINT two[100];
  EXPECT_EQ(SQLGetFunctions(h.dbc, SQL_API_ALL_FUNCTIONS, two), SQL_SUCCESS);
  // This list is indexed by the function number itself, with a whole word for each, so
  // SQL_FUNC_EXISTS does not apply to it.
  EXPECT_EQ(two[SQL_API_SQLCONNECT], SQL_TRUE);
  EXPECT_EQ(two[SQL_API_SQLSETPARAM], SQL_FALSE);
  // A missing output pointer is accepted, while a missing handle is refused.
  EXPECT_EQ(SQLGetFunctions(h.dbc, SQL_API_SQLCONNECT, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLGetFunctions(nullptr, SQL_API_SQLCONNECT, two), SQL_INVALID_HANDLE);
}

TEST(DriverConnEntry, HandleAllocation) {
  SQLHANDLE env = SQL_NULL_HANDLE;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLHANDLE out = &env;
  // The ODBC 3 handle types run from 1, environment, to 4, descriptor. Type 5 is refused and
  // leaves no record on the environment.
  EXPECT_EQ(SQLAllocHandle(5, env, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(envRecord(env, 1), "");
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // Nothing given before a connect gives it.
  auto* conn = static_cast<ConnRecord*>(dbc);
  for (uint32_t i = 0; i < conn->attrCount; ++i) EXPECT_EQ(conn->attrs[i].given, 0) << conn->attrs[i].keyword;
  EXPECT_EQ(conn->state, 1);
  // The environment goes after its connections.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
  std::string state;
  envRecord(env, 1, &state);
  EXPECT_EQ(state, odbcState(5120));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The password is never written to the trace, in either connect.
ODBC_CHILD_TEST(DriverConnEntry, TraceMasksThePassword) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  const std::string trace = dir + "/odbc.trc";
  // The trace is switched on in the same odbc.ini, so the section has to be written before the
  // first connect.
  qlodbctest::writeFile(dir + "/odbc.ini", "[Trace]\nOdbcTrace = 0x2\nTraceOutput = " + trace + "\n\n" +
                                               engineIni(*e, "Eng"));
  {
    Handles h;
    // The two refused passwords differ, so a leak shows which of the connects wrote it. Refused
    // connects are traced as well.
    EXPECT_EQ(connect(h, "Eng", "u1", "sesame42"), SQL_ERROR);
    EXPECT_EQ(driverConnect(h, "DSN=Eng;UID=u1;PWD=sesame43"), SQL_ERROR);
    EXPECT_EQ(driverConnect(h, "DSN=Eng;UID=u1;PWD=p1"), SQL_SUCCESS);
    SQLCHAR version[32];
    EXPECT_EQ(SQLGetInfo(h.dbc, SQL_DRIVER_VER, version, sizeof version, nullptr), SQL_SUCCESS);
    // The attribute's value travels in the pointer itself: attribute 108 with value 2 and length 0
    // gives the ", 108, 2, 0)" looked for below.
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    EXPECT_EQ(h.conn->server->trace, nullptr) << "closed by the disconnect";
  }
  const std::string written = qlodbctest::readFile(trace);
  EXPECT_NE(written.find("SQLConnect("), std::string::npos) << written;
  // -3 is SQL_NTS: the trace shows the lengths as the caller passed them, not as measured, and
  // asterisks in place of the password.
  EXPECT_NE(written.find("\"u1\", -3, \"********\", -3)"), std::string::npos) << written;
  EXPECT_NE(written.find("SQLDriverConnect("), std::string::npos) << written;
  EXPECT_NE(written.find("SQLDisconnect("), std::string::npos) << written;
  EXPECT_NE(written.find("SQLDisconnect returned 0"), std::string::npos) << written;
  EXPECT_NE(written.find(", 7, 0x"), std::string::npos) << "SQLGetInfo's line: " << written;
  EXPECT_NE(written.find("SQLGetInfo returned 0"), std::string::npos) << written;
  EXPECT_NE(written.find(", 108, 2, 0)"), std::string::npos) << "SQLSetConnectAttr's line: " << written;
  // p1 alone is too short to search for without chance matches, so it is looked for together with
  // its keyword.
  for (const char* secret : {"sesame42", "sesame43", "PWD=p1"}) EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

}  // namespace
