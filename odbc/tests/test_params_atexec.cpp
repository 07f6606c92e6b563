// Parameters bound with SQLBindParameter against the SQL test engine: the
// values the engine stores, the type replacement of the binding, the check
// before an execution (unbound, too long) that leaves the statement usable,
// and values sent at execution with SQLParamData and SQLPutData.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fetchtest.h"

namespace {

using fetchtest::Live;
using fetchtest::run;
using fetchtest::state;

const char* const kTable = R"js("datetime_types": true, "sql": ["CREATE TABLE p (id INTEGER PRIMARY KEY, name VARCHAR(200), big LONG VARCHAR)"])js";

std::string dumped(Live& f) { return lnatest::dump(*f.engine); }

// The rows of p as "id:name" joined by ";".
std::string rows(SQLHSTMT s) {
  EXPECT_EQ(run(s, "SELECT id, name FROM p ORDER BY id"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  std::string out;
  while (SQLFetch(s) == SQL_SUCCESS) {
    SQLINTEGER id = 0;
    char name[256] = {};
    SQLLEN n = 0;
    SQLGetData(s, 1, SQL_C_SLONG, &id, 0, nullptr);
    SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &n);
    out += std::to_string(id) + ":" + (n == SQL_NULL_DATA ? "NULL" : name) + ";";
  }
  SQLCloseCursor(s);
  return out;
}

// Parameter 1 as a text sent at execution: SQLParamData names `token`.
struct TextAtExec {
  char token = 0;
  SQLLEN length = SQL_DATA_AT_EXEC;
  SQLRETURN bind(SQLHSTMT s) {
    return SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &token, 0, &length);
  }
};

ODBC_CHILD_TEST(DriverParams, BoundValuesReachTheEngine) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  ASSERT_EQ(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO p (id, name) VALUES (?, ?)")),
                       SQL_NTS),
            SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, s);
  SQLINTEGER id = 0;
  char name[64] = {};
  SQLLEN nameLength = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &nameLength),
            SQL_SUCCESS);
  struct Case {
    SQLINTEGER id;
    const char* name;
    SQLLEN length;
  };
  for (const Case& c : {Case{1, "one", SQL_NTS}, Case{2, "caf\xc3\xa9", SQL_NTS}, Case{3, "", SQL_NULL_DATA},
                        Case{4, "fourxx", 4}}) {
    id = c.id;
    std::strcpy(name, c.name);
    nameLength = c.length;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << c.id << " " << state(SQL_HANDLE_STMT, s);
  }
  EXPECT_EQ(rows(s), "1:one;2:caf\xc3\xa9;3:NULL;4:four;");
  // A wide value goes to the engine as the connection's text.
  SQLFreeStmt(s, SQL_RESET_PARAMS);
  const char16_t wide[] = u"\u00e9t\u00e9";
  SQLLEN wideLength = SQL_NTS;
  id = 5;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, const_cast<char16_t*>(wide),
                             sizeof wide, &wideLength),
            SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (?, ?)"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_NE(rows(s).find("5:\xc3\xa9t\xc3\xa9;"), std::string::npos) << rows(s);
}

ODBC_CHILD_TEST(DriverParams, BindingRefusals) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  SQLINTEGER v = 0;
  struct Case {
    SQLUSMALLINT number;
    SQLSMALLINT cType, sqlType;
    SQLULEN size;
    SQLRETURN rc;
    const char* state;
  };
  // VARCHAR ends at SQLite's limit; the engine holds the binary types.
  const auto check = [&](const Case& c) {
    EXPECT_EQ(SQLBindParameter(s, c.number, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, 0, &v, 0, nullptr), c.rc)
        << c.number << " " << c.sqlType << " " << c.size;
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), c.state) << c.sqlType << " " << c.size;
  };
  for (const Case& c : {Case{0, SQL_C_SLONG, SQL_INTEGER, 0, SQL_ERROR, "07009"},
                        Case{1, SQL_C_BINARY, SQL_VARBINARY, 10, SQL_SUCCESS, ""},
                        Case{1, SQL_C_CHAR, SQL_VARCHAR, 1000000001, SQL_SUCCESS, ""},
                        Case{1, SQL_C_CHAR, SQL_VARCHAR, 1000000002, SQL_SUCCESS_WITH_INFO, "HY104"},
                        Case{1, SQL_C_SLONG, SQL_INTEGER, 0, SQL_SUCCESS, ""}})
    check(c);
  // A server without binary types.
  fetchtest::withoutServerTypes(f.conn, {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY});
  check(Case{1, SQL_C_BINARY, SQL_VARBINARY, 10, SQL_ERROR, "HYC00"});
}

ODBC_CHILD_TEST(DriverParams, FailedCheckLeavesTheStatementUsable) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  ASSERT_EQ(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO p (id, name) VALUES (?, ?)")),
                       SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER id = 7;
  char name[32] = "far too long";
  SQLLEN nameLength = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  // Parameter 2 unbound.
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "07002");  // parameter 2 is not bound
  // Longer than its column size.
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, name, sizeof name, &nameLength),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "22001");
  EXPECT_EQ(dumped(f).find("far too long"), std::string::npos);
  std::strcpy(name, "short");
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows(s), "7:short;");
}

// An integer sent at execution in two pieces, for an application of each
// ODBC version.
void secondPiece(const std::string& dir, SQLINTEGER version) {
  {
    Live f;
    static_cast<EnvRecord*>(f.env)->odbcVersion = version;
    ASSERT_TRUE(f.open(dir, kTable));
    SQLHSTMT s = f.stmt();
    SQLINTEGER token = 0;
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &token, 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (?, 'x')"), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
    SQLPOINTER which = nullptr;
    ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
    EXPECT_EQ(which, &token);
    SQLINTEGER value = 5116;
    ASSERT_EQ(SQLPutData(s, &value, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(s, &value, 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), version == SQL_OV_ODBC3 ? "HY019" : "22003");
    // The first piece stands: the execution inserts it.
    ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rows(s), "5116:x;");
    // No dialogue is open now.
    EXPECT_EQ(SQLParamData(s, &which), SQL_ERROR);
    EXPECT_EQ(SQLPutData(s, &value, 0), SQL_ERROR);
  }
}

ODBC_CHILD_TEST(DriverParams, SecondPieceOfAnIntegerOdbc3) { secondPiece(dir, SQL_OV_ODBC3); }
ODBC_CHILD_TEST(DriverParams, SecondPieceOfAnIntegerOdbc2) { secondPiece(dir, SQL_OV_ODBC2); }

ODBC_CHILD_TEST(DriverParams, ParamDataWithoutPutDataEndsTheDialogue) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  TextAtExec text;
  ASSERT_EQ(text.bind(s), SQL_SUCCESS);
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (1, ?)"), SQL_NEED_DATA);
  SQLPOINTER which = nullptr;
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  EXPECT_EQ(SQLParamData(s, &which), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
  EXPECT_EQ(SQLPutData(s, const_cast<char*>("v"), 1), SQL_ERROR);
  // A new execution opens a new dialogue; a null piece gives a null value.
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (2, ?)"), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(s, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows(s), "2:NULL;");
}

// A direct execution with a value at execution shows the server its text
// before it asks for the value: a text the server refuses fails at once,
// and a good one is prepared, then run with the value given.
ODBC_CHILD_TEST(DriverParams, DirectTextReachesTheServerBeforeTheValue) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  TextAtExec text;
  ASSERT_EQ(text.bind(s), SQL_SUCCESS);
  auto prepares = [&f] { return lnatest::frames(*f.engine, lnawire::kProcPrepare).size(); };
  const size_t before = prepares();
  EXPECT_EQ(run(s, "INSERT INTO missing (id, name) VALUES (1, ?)"), SQL_ERROR);
  EXPECT_NE(state(SQL_HANDLE_STMT, s), "");
  EXPECT_EQ(prepares(), before + 1);
  SQLPOINTER which = nullptr;
  EXPECT_EQ(SQLParamData(s, &which), SQL_ERROR) << "no dialogue after the refusal";

  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (3, ?)"), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(prepares(), before + 2);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  EXPECT_EQ(which, &text.token);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("later"), 5), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rows(s), "3:later;");
  // The statement is not left prepared: the same text runs again directly.
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (4, ?)"), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("again"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows(s), "3:later;4:again;");
}

// The same order with asynchronous execution: the prepare runs while the
// call answers "still executing", a refused text fails before any
// SQLParamData, and the execution with the value in is finished by calling
// SQLParamData again.
ODBC_CHILD_TEST(DriverParams, AsyncDirectTextReachesTheServerBeforeTheValue) {
  Live f;
  const std::string slow = std::string(kTable) + R"js(, "procedures": {"25": {"delay": 200}, "14": {"delay": 200}, "50": {"delay": 200}})js";
  ASSERT_TRUE(f.open(dir, slow));
  SQLHSTMT s = f.stmt();
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, s);
  TextAtExec text;
  ASSERT_EQ(text.bind(s), SQL_SUCCESS);
  auto prepares = [&f] { return lnatest::frames(*f.engine, lnawire::kProcPrepare).size(); };
  // Polled until done; a dead engine fails the call, never hangs it.
  auto until = [](const std::function<SQLRETURN()>& call) {
    SQLRETURN rc = SQL_STILL_EXECUTING;
    EXPECT_TRUE(qxtest::waitUntil(
        [&] {
          rc = call();
          return rc != SQL_STILL_EXECUTING;
        },
        20000));
    return rc;
  };
  const size_t before = prepares();
  std::string bad = "INSERT INTO missing (id, name) VALUES (1, ?)";
  auto direct = [&s](std::string& sql) {
    return [&s, &sql] { return SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS); };
  };
  SQLRETURN rc = SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(bad.data()), SQL_NTS);
  EXPECT_EQ(rc, SQL_STILL_EXECUTING) << "the server has the text";
  SQLPOINTER which = nullptr;
  EXPECT_EQ(SQLParamData(s, &which), SQL_ERROR) << "no value is asked for while the text is with the server";
  if (rc == SQL_STILL_EXECUTING) rc = until(direct(bad));
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "42S02");
  EXPECT_EQ(prepares(), before + 1);
  EXPECT_EQ(SQLParamData(s, &which), SQL_ERROR) << "no dialogue after the refusal";

  std::string good = "INSERT INTO p (id, name) VALUES (3, ?)";
  ASSERT_EQ(until(direct(good)), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(prepares(), before + 2);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(which, &text.token);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("later"), 5), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(until([&] { return SQLParamData(s, &which); }), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
            SQL_SUCCESS);
  EXPECT_EQ(rows(s), "3:later;");
}

}  // namespace
