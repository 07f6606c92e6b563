// SQLSetPos and SQLBulkOperations against the SQL test engine: the checks
// of the call, a refresh that leaves deleted rows' buffers alone, and a
// bulk add of the bound row array.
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

SQLPOINTER iv(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

struct Rowset {
  Live live;
  SQLHSTMT s = SQL_NULL_HSTMT;
  int32_t ids[5] = {};
  SQLLEN idLengths[5] = {};
  char names[5][13] = {};
  SQLLEN nameLengths[5] = {};
  SQLUSMALLINT statuses[5] = {};
  bool open(const std::string& dir, SQLULEN concurrency, SQLULEN rows = 5) {
    if (!live.open(dir, kRows)) return false;
    s = live.stmt();
    return SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, iv(static_cast<intptr_t>(concurrency)), 0) == SQL_SUCCESS &&
           SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, iv(static_cast<intptr_t>(rows)), 0) == SQL_SUCCESS &&
           SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0) == SQL_SUCCESS &&
           run(s, "SELECT id, name FROM t ORDER BY id") == SQL_SUCCESS &&
           SQLBindCol(s, 1, SQL_C_LONG, ids, 0, idLengths) == SQL_SUCCESS &&
           SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths) == SQL_SUCCESS;
  }
  std::string table() {
    SQLHSTMT q = live.stmt();
    std::string out;
    if (run(q, "SELECT id, name FROM t ORDER BY id") != SQL_SUCCESS) return "select failed";
    while (SQLFetch(q) == SQL_SUCCESS) {
      int32_t id = 0;
      char name[20] = {};
      SQLLEN n = 0;
      SQLGetData(q, 1, SQL_C_LONG, &id, 0, &n);
      SQLGetData(q, 2, SQL_C_CHAR, name, sizeof name, &n);
      out += (out.empty() ? "" : " ") + std::to_string(id) + ":" + name;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return out;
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

}  // namespace
