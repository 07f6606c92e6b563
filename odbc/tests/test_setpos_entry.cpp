// SQLSetPos and SQLBulkOperations against the SQL test engine: the checks
// of the call, a refresh that leaves deleted rows' buffers alone, a bulk add
// of the bound row array, and bound columns given at execution.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "fetchtest.h"

namespace {

using fetchtest::Live;
using fetchtest::run;
using fetchtest::state;

const char* const kRows =
    R"js("sql": ["CREATE TABLE t (id INTEGER, name VARCHAR(12))",
                 "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five')"])js";

// A rowset of 5 (or `rows`) over the five rows, with a status array.
struct Rowset : fetchtest::Rowset {
  bool open(const std::string& dir, SQLULEN concurrency, SQLULEN rows = 5) {
    return fetchtest::Rowset::open(dir, kRows, {rows, concurrency, true});
  }
};

ODBC_CHILD_TEST(DriverSetPos, RefreshSkipsDeletedRows) {
  Rowset f;
  ASSERT_TRUE(f.open(dir, SQL_CONCUR_LOCK)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLSetPos(f.s, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLSetPos(f.s, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.statuses[1], SQL_ROW_DELETED);
  EXPECT_EQ(f.statuses[3], SQL_ROW_DELETED);
  for (auto& name : f.names) std::strcpy(name, "scribble");
  ASSERT_EQ(SQLSetPos(f.s, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  // The three remaining rows are read again; the deleted ones keep what
  // the application wrote.
  EXPECT_STREQ(f.names[0], "one");
  EXPECT_STREQ(f.names[1], "scribble");
  EXPECT_STREQ(f.names[2], "three");
  EXPECT_STREQ(f.names[3], "scribble");
  EXPECT_STREQ(f.names[4], "five");
  EXPECT_EQ(f.table(), "1:one 3:three 5:five");
}

ODBC_CHILD_TEST(DriverSetPos, BulkAddInsertsTheBoundRows) {
  Rowset f;
  ASSERT_TRUE(f.open(dir, SQL_CONCUR_LOCK, 2)) << state(SQL_HANDLE_STMT, f.s);
  const struct {
    int32_t id;
    const char* name;
  } rows[] = {{7, "seven"}, {8, "eight"}};
  for (int i = 0; i < 2; ++i) {
    f.ids[i] = rows[i].id;
    f.idLengths[i] = 4;
    std::strcpy(f.names[i], rows[i].name);
    f.nameLengths[i] = SQL_NTS;
  }
  ASSERT_EQ(SQLBulkOperations(f.s, SQL_ADD), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(f.statuses[1], SQL_ROW_ADDED);
  EXPECT_EQ(f.table(), "1:one 2:two 3:three 4:four 5:five 7:seven 8:eight");
  // Fixed bookmarks allow no other operation.
  EXPECT_EQ(SQLBulkOperations(f.s, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY092");
}

// The refusals, for an application of each ODBC version.
void refusals(const std::string& dir, SQLINTEGER version) {
  Rowset f;
  static_cast<EnvRecord*>(f.live.env)->odbcVersion = version;
  ASSERT_TRUE(f.open(dir, SQL_CONCUR_READ_ONLY)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  const bool v3 = version == SQL_OV_ODBC3;
  struct Case {
    SQLSETPOSIROW row;
    SQLUSMALLINT op, lock;
    const char* state;
  };
  for (const Case& c : {Case{0, SQL_POSITION, SQL_LOCK_NO_CHANGE, v3 ? "HY107" : "S1107"},
                        Case{6, SQL_REFRESH, SQL_LOCK_NO_CHANGE, v3 ? "HY107" : "S1107"},
                        Case{1, SQL_REFRESH, SQL_LOCK_EXCLUSIVE, v3 ? "HY024" : "S1009"},
                        Case{1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, v3 ? "HY092" : "S1009"},
                        Case{70000, SQL_POSITION, SQL_LOCK_NO_CHANGE, v3 ? "HY090" : "S1090"}}) {
    EXPECT_EQ(SQLSetPos(f.s, c.row, c.op, c.lock), SQL_ERROR) << c.row << " " << c.op;
    EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), c.state) << c.row << " " << c.op;
  }
  EXPECT_EQ(SQLSetPos(f.s, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  char name[13] = {};
  SQLLEN n = 0;
  ASSERT_EQ(SQLGetData(f.s, 2, SQL_C_CHAR, name, sizeof name, &n), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_STREQ(name, "three");
}

ODBC_CHILD_TEST(DriverSetPos, RefusalsOdbc3) { refusals(dir, SQL_OV_ODBC3); }
ODBC_CHILD_TEST(DriverSetPos, RefusalsOdbc2) { refusals(dir, SQL_OV_ODBC2); }

// Bound columns given at execution: the operation waits, SQLParamData hands
// out the column's token, SQLPutData streams the pieces, and the last
// SQLParamData runs the update or insert on the database.
// The dialogue for one waiting column: its token, then the pieces, then
// the call that runs the operation.
SQLRETURN supply(SQLHSTMT s, SQLPOINTER expected, const char* const* pieces, size_t count) {
  SQLPOINTER token = nullptr;
  if (SQLParamData(s, &token) != SQL_NEED_DATA) return SQL_ERROR;
  EXPECT_EQ(token, expected);
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(SQLPutData(s, const_cast<char*>(pieces[i]), static_cast<SQLLEN>(std::strlen(pieces[i]))), SQL_SUCCESS)
        << state(SQL_HANDLE_STMT, s);
  return SQLParamData(s, &token);
}

ODBC_CHILD_TEST(DriverSetPosAtExec, UpdateTakesTheStreamedColumn) {
  Rowset f;
  ASSERT_TRUE(f.open(dir, SQL_CONCUR_LOCK)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  f.nameLengths[1] = SQL_LEN_DATA_AT_EXEC(0);
  ASSERT_EQ(SQLSetPos(f.s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, f.s);
  // The cursor's values stay out of reach while the column is awaited.
  char name[13] = {};
  SQLLEN n = 0;
  EXPECT_EQ(SQLGetData(f.s, 2, SQL_C_CHAR, name, sizeof name, &n), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY010");
  const char* const pieces[] = {"twenty", "-two"};
  ASSERT_EQ(supply(f.s, f.names[1], pieces, 2), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(f.table(), "1:one 2:twenty-two 3:three 4:four 5:five");
  // The dialogue is over: another SQLParamData is out of sequence.
  SQLPOINTER token = nullptr;
  EXPECT_EQ(SQLParamData(f.s, &token), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY010");
}

ODBC_CHILD_TEST(DriverSetPosAtExec, BulkAddInsertsTheFullValue) {
  Rowset f;
  ASSERT_TRUE(f.open(dir, SQL_CONCUR_LOCK, 2)) << state(SQL_HANDLE_STMT, f.s);
  f.ids[0] = 7;
  f.idLengths[0] = 4;
  std::strcpy(f.names[0], "seven");
  f.nameLengths[0] = SQL_NTS;
  f.ids[1] = 9;
  f.idLengths[1] = 4;
  f.nameLengths[1] = SQL_LEN_DATA_AT_EXEC(6);
  ASSERT_EQ(SQLBulkOperations(f.s, SQL_ADD), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, f.s);
  const char* const pieces[] = {"nine", "ty"};
  ASSERT_EQ(supply(f.s, f.names[1], pieces, 2), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(f.statuses[1], SQL_ROW_ADDED);
  EXPECT_EQ(f.table(), "1:one 2:two 3:three 4:four 5:five 7:seven 9:ninety");
}

// Closing the cursor in the middle of the dialogue ends it: the update
// never runs and SQLParamData is out of sequence.
ODBC_CHILD_TEST(DriverSetPosAtExec, CloseEndsTheDialogue) {
  Rowset f;
  ASSERT_TRUE(f.open(dir, SQL_CONCUR_LOCK)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  f.nameLengths[2] = SQL_LEN_DATA_AT_EXEC(0);
  ASSERT_EQ(SQLSetPos(f.s, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, f.s);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(f.s, &token), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(SQLPutData(f.s, const_cast<char*>("thirty"), 6), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFreeStmt(f.s, SQL_CLOSE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(SQLParamData(f.s, &token), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY010");
  EXPECT_EQ(f.table(), "1:one 2:two 3:three 4:four 5:five");
}

// Columns that cannot stream are refused before anything reaches the
// database, and the statement is free for the next operation.
ODBC_CHILD_TEST(DriverSetPosAtExec, RefusedColumnsChangeNothing) {
  const struct Case {
    bool idAtExec;  // the column given at execution is the id, else the name
    SQLLEN length;
    const char* state;
    const char* next;  // the name the following plain update writes
  } cases[] = {
      {true, SQL_LEN_DATA_AT_EXEC(0), "HYC00", "uno"},  // a number does not stream
      {false, SQL_DATA_AT_EXEC, "HY090", "eins"},
  };
  Rowset f;
  ASSERT_TRUE(f.open(dir, SQL_CONCUR_LOCK)) << state(SQL_HANDLE_STMT, f.s);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.idAtExec ? " id" : " name"));
    ASSERT_EQ(SQLFreeStmt(f.s, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(run(f.s, "SELECT id, name FROM t ORDER BY id"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
    ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
    const std::string before = f.table();
    (c.idAtExec ? f.idLengths : f.nameLengths)[0] = c.length;
    EXPECT_EQ(SQLSetPos(f.s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), c.state);
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(f.s, &token), SQL_ERROR);
    EXPECT_EQ(f.table(), before);
    f.idLengths[0] = 4;
    f.nameLengths[0] = SQL_NTS;
    std::strcpy(f.names[0], c.next);
    EXPECT_EQ(SQLSetPos(f.s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
    EXPECT_EQ(f.table(), std::string("1:") + c.next + " 2:two 3:three 4:four 5:five");
  }
}

}  // namespace
