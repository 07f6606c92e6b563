// Results through the driver's entry points with the engine sending no,
// one or two first rows with each execute: results of 0 to 100 rows, each
// executed again on one statement, single rows and rowsets of 3, scroll
// orientations over the first-rows block (the same rows as without it),
// a row array size the server replaces with its own, and the end of the
// results of a prepared statement.
#include <qlodbcdrv/stmt.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "fetchtest.h"

namespace {

using fetchtest::Live;
using fetchtest::run;
using fetchtest::state;

std::string engineScript(int firstRows, const std::string& more = "") {
  return "\"first_rows\": " + std::to_string(firstRows) +
         R"js(, "sql": ["CREATE TABLE r (id INTEGER, name VARCHAR(8))",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO r SELECT i, 'n' || i FROM n",
    "CREATE TABLE w (k INTEGER, s VARCHAR(4))"])js" +
         more;
}

struct Bound {
  SQLINTEGER ids[3] = {};
  SQLLEN idLengths[3] = {};
  char names[3][9] = {};
  SQLLEN nameLengths[3] = {};
  SQLULEN fetched = 0;
  void bind(SQLHSTMT s) {
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 4, idLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, names, 9, nameLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  }
};

// Every row of the open result, as ids; a row whose name is not its id's
// is -1.
std::vector<int> drain(SQLHSTMT s, Bound& b) {
  std::vector<int> out;
  for (SQLRETURN rc; (rc = SQLFetch(s)) != SQL_NO_DATA;) {
    if (!SQL_SUCCEEDED(rc)) {
      ADD_FAILURE() << "fetch " << rc << " " << state(SQL_HANDLE_STMT, s);
      break;
    }
    for (SQLULEN r = 0; r < b.fetched && r < 3; ++r)
      out.push_back("n" + std::to_string(b.ids[r]) == b.names[r] ? b.ids[r] : -1);
    if (out.size() > 200) break;
  }
  return out;
}

std::vector<int> upTo(int n) {
  std::vector<int> out;
  for (int i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

// Results of 0, 1, 2, 3 and 100 rows twice each, prepared (one prepare,
// bound parameter) and direct, with rowsets of `rowset` rows.
void repeatedResults(const std::string& dir, int firstRows, SQLULEN rowset) {
  Live c;
  ASSERT_TRUE(c.open(dir, engineScript(firstRows)));
  SQLHSTMT s = c.stmt();
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
  Bound b;
  b.bind(s);
  SQLINTEGER n = 0;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr), SQL_SUCCESS);
  SQLCHAR sql[] = "SELECT id, name FROM r WHERE id <= ? ORDER BY id";
  ASSERT_EQ(SQLPrepare(s, sql, SQL_NTS), SQL_SUCCESS);
  for (int rows : {0, 1, 2, 3, 100, 2}) {
    for (int round = 0; round < 2; ++round) {
      n = rows;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << state(SQL_HANDLE_STMT, s);
      EXPECT_EQ(drain(s, b), upTo(rows)) << "prepared, " << rows << " rows, round " << round;
      ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
    }
  }
  SQLHSTMT d = c.stmt();
  ASSERT_EQ(SQLSetStmtAttr(d, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
  Bound e;
  e.bind(d);
  for (int rows : {0, 1, 2, 3, 100}) {
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(SQL_SUCCEEDED(run(d, "SELECT id, name FROM r WHERE id <= " + std::to_string(rows) + " ORDER BY id")));
      EXPECT_EQ(drain(d, e), upTo(rows)) << "direct, " << rows << " rows, round " << round;
      ASSERT_EQ(SQLFreeStmt(d, SQL_CLOSE), SQL_SUCCESS);
    }
  }
}

struct Move {
  SQLSMALLINT orientation;
  SQLLEN offset;
};

// The moves of a static cursor over a 5-row result, one row per rowset.
const std::vector<std::vector<Move>> kMoves = {
    {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}},
    {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_NEXT, 0}},
    {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}},
    {{SQL_FETCH_PRIOR, 0}, {SQL_FETCH_NEXT, 0}},
    {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_RELATIVE, 1}, {SQL_FETCH_RELATIVE, 1}},
    {{SQL_FETCH_RELATIVE, 1}, {SQL_FETCH_RELATIVE, 2}},
    {{SQL_FETCH_ABSOLUTE, 1}, {SQL_FETCH_ABSOLUTE, 2}, {SQL_FETCH_ABSOLUTE, 4}},
    {{SQL_FETCH_ABSOLUTE, 3}, {SQL_FETCH_PRIOR, 0}},
    {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_RELATIVE, 2}},
    {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_LAST, 0}, {SQL_FETCH_NEXT, 0}},
    {{SQL_FETCH_RELATIVE, 0}},
};

// The id each move lands on (0: no data), each sequence on a new execute
// of one prepared statement.
std::vector<std::vector<int>> scrolls(SQLHSTMT s, Bound& b) {
  std::vector<std::vector<int>> out;
  for (const auto& moves : kMoves) {
    EXPECT_EQ(SQLExecute(s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    std::vector<int> landed;
    for (const Move& m : moves) {
      b.ids[0] = 0;
      const SQLRETURN rc = SQLFetchScroll(s, m.orientation, m.offset);
      EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << rc << " " << state(SQL_HANDLE_STMT, s);
      landed.push_back(rc == SQL_SUCCESS && b.fetched == 1 && "n" + std::to_string(b.ids[0]) == b.names[0] ? b.ids[0]
                                                                                                           : 0);
    }
    out.push_back(landed);
    EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
  }
  return out;
}

}  // namespace

ODBC_CHILD_TEST(DriverFirstRowsEntry, RepeatedResultsWithoutFirstRows) { repeatedResults(dir, 0, 1); }
ODBC_CHILD_TEST(DriverFirstRowsEntry, RepeatedResultsWithOneFirstRow) { repeatedResults(dir, 1, 1); }
ODBC_CHILD_TEST(DriverFirstRowsEntry, RepeatedResultsWithTwoFirstRows) { repeatedResults(dir, 2, 1); }
ODBC_CHILD_TEST(DriverFirstRowsEntry, RowsetsOfThreeWithoutFirstRows) { repeatedResults(dir, 0, 3); }
ODBC_CHILD_TEST(DriverFirstRowsEntry, RowsetsOfThreeWithTwoFirstRows) { repeatedResults(dir, 2, 3); }

// The block stands between the application's cursor and the server's:
// every move lands where it lands without first rows.
ODBC_CHILD_TEST(DriverFirstRowsEntry, ScrollingOverTheBlock) {
  Live c;
  ASSERT_TRUE(c.open(dir, engineScript(0)));
  SQLHSTMT s = c.stmt();
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
  Bound b;
  b.bind(s);
  SQLCHAR sql[] = "SELECT id, name FROM r WHERE id <= 5 ORDER BY id";
  ASSERT_EQ(SQLPrepare(s, sql, SQL_NTS), SQL_SUCCESS);
  const std::vector<std::vector<int>> plain = scrolls(s, b);
  ASSERT_EQ(plain.size(), kMoves.size());
  // The reference itself, where the cursor's rules are plain.
  EXPECT_EQ(plain[0], (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(plain[2], (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(plain[4], (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(plain[6], (std::vector<int>{1, 2, 4}));
  for (int firstRows : {1, 2}) {
    ASSERT_TRUE(c.engine->setScript("{\"first_rows\": " + std::to_string(firstRows) + "}"));
    const size_t before = lnatest::frames(*c.engine, lnawire::kProcExecute2).size();
    const std::vector<std::vector<int>> got = scrolls(s, b);
    EXPECT_EQ(lnatest::frames(*c.engine, lnawire::kProcExecute2).size(), before + kMoves.size());
    ASSERT_EQ(got.size(), kMoves.size());
    for (size_t i = 0; i < kMoves.size(); ++i)
      EXPECT_EQ(got[i], plain[i]) << "moves " << i << " with " << firstRows << " first rows";
  }
}

// A size the server replaces (answer 1, its own value read back) is the
// one the statement reports and fetches by.
ODBC_CHILD_TEST(DriverFirstRowsEntry, ServerSizeIsTheStatementsSize) {
  Live c;
  ASSERT_TRUE(c.open(dir, engineScript(0, R"js(, "limits": {"27": 2})js")));
  SQLHSTMT s = c.stmt();
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS_WITH_INFO);
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 2u);
  Bound b;
  b.bind(s);
  ASSERT_EQ(run(s, "SELECT id, name FROM r WHERE id <= 5 ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(b.fetched, 2u);
  EXPECT_EQ(drain(s, b), (std::vector<int>{3, 4, 5}));
}

// The end of the results closes the server's cursor (procedure 18, option
// 0); the prepared statement keeps its parameters and its columns for the
// next execute.
ODBC_CHILD_TEST(DriverMoreResults, EndClosesTheCursorAndKeepsThePrepare) {
  Live c;
  ASSERT_TRUE(c.open(dir, engineScript(0)));
  SQLHSTMT s = c.stmt();
  SQLINTEGER k = 0;
  char text[4] = {};
  SQLLEN textLength = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, text, 4, &textLength),
            SQL_SUCCESS);
  SQLCHAR insert[] = "INSERT INTO w VALUES (?, ?)";
  ASSERT_EQ(SQLPrepare(s, insert, SQL_NTS), SQL_SUCCESS);
  for (int round = 1; round <= 2; ++round) {
    k = round;
    text[0] = static_cast<char>('a' + round - 1);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    const size_t closes = lnatest::frames(*c.engine, lnawire::kProcFreeStmt).size();
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
    const auto frees = lnatest::frames(*c.engine, lnawire::kProcFreeStmt);
    ASSERT_EQ(frees.size(), closes + 1);
    EXPECT_NE(frees.back().field("decoded").find(" 0]"), std::string::npos) << frees.back().field("decoded");
    SQLSMALLINT params = 0;
    EXPECT_EQ(SQLNumParams(s, &params), SQL_SUCCESS);
    EXPECT_EQ(params, 2);
  }
  SQLHSTMT q = c.stmt();
  Bound b;
  b.bind(q);
  SQLCHAR select[] = "SELECT k, s FROM w ORDER BY k";
  ASSERT_EQ(SQLPrepare(q, select, SQL_NTS), SQL_SUCCESS);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(SQLExecute(q), SQL_SUCCESS) << state(SQL_HANDLE_STMT, q);
    std::vector<std::string> rows;
    while (SQLFetch(q) == SQL_SUCCESS) rows.push_back(std::to_string(b.ids[0]) + b.names[0]);
    EXPECT_EQ(rows, (std::vector<std::string>{"1a", "2b"})) << "round " << round;
    EXPECT_EQ(SQLMoreResults(q), SQL_NO_DATA);
  }
}
