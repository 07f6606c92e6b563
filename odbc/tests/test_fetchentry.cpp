// SQLBindCol, SQLFetch, SQLFetchScroll and SQLExtendedFetch against the SQL
// test engine: rowsets into row-wise and column-wise bindings, cut values
// and nulls reported on their own row, the fetch directions, and the end of
// a result found without another request.
#include <qlodbcdrv/stmt.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "fetchtest.h"

namespace {

using fetchtest::Live;
using fetchtest::run;
using fetchtest::state;

const char* const kRows =
    R"js("sql": ["CREATE TABLE t (id INTEGER, name VARCHAR(40), score DOUBLE)",
                 "INSERT INTO t VALUES (1, 'one', 1.5), (2, 'abcdefghijklmnopqrstuvwxyz0123', 2.5), (3, NULL, 3.5), (4, 'four', NULL), (5, 'five', 5.5)"])js";

SQLPOINTER iv(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

struct Rows {
  Live live;
  SQLHSTMT s = SQL_NULL_HSTMT;
  bool open(const std::string& dir, SQLULEN cursor = SQL_CURSOR_FORWARD_ONLY) {
    if (!live.open(dir, kRows)) return false;
    s = live.stmt();
    if (cursor != SQL_CURSOR_FORWARD_ONLY &&
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, iv(static_cast<intptr_t>(cursor)), 0) != SQL_SUCCESS)
      return false;
    return run(s, "SELECT id, name, score FROM t ORDER BY id") == SQL_SUCCESS;
  }
};

// Row-wise binding of a rowset of 3: a 30-character value in a 10-byte
// buffer is cut on its own row with its full length, the other columns
// and rows stay whole.
ODBC_CHILD_TEST(OdbcFetchEntry, RowWiseRowsetWithACutValue) {
  Rows f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  struct Row {
    int32_t id;
    SQLLEN idLength;
    char name[10];
    SQLLEN nameLength;
    double score;
    SQLLEN scoreLength;
  } rows[3];
  std::memset(rows, 0x5a, sizeof rows);
  SQLUSMALLINT status[3] = {9, 9, 9};
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_BIND_TYPE, iv(sizeof(Row)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_ARRAY_SIZE, iv(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(f.s, 1, SQL_C_LONG, &rows[0].id, 0, &rows[0].idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(f.s, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(f.s, 3, SQL_C_DOUBLE, &rows[0].score, 0, &rows[0].scoreLength), SQL_SUCCESS);

  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS_WITH_INFO) << state(SQL_HANDLE_STMT, f.s);
  SQLLEN row = 0;
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s, 1, &row), "01004");
  EXPECT_EQ(row, 2);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s, 2), "");
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
  const struct {
    int32_t id;
    const char* name;
    SQLLEN nameLength;
    double score;
  } want[] = {{1, "one", 3, 1.5}, {2, "abcdefghi", 30, 2.5}, {3, "", SQL_NULL_DATA, 3.5}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].id, want[i].id);
    EXPECT_EQ(rows[i].idLength, 4);
    EXPECT_EQ(rows[i].nameLength, want[i].nameLength);
    if (want[i].nameLength != SQL_NULL_DATA) {
      EXPECT_STREQ(rows[i].name, want[i].name);
    }
    EXPECT_EQ(rows[i].score, want[i].score);
  }
  // The second rowset is short: two rows and a status for the missing one.
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(rows[0].id, 4);
  EXPECT_EQ(rows[0].scoreLength, SQL_NULL_DATA);
  EXPECT_EQ(rows[1].id, 5);
  EXPECT_STREQ(rows[1].name, "five");
  EXPECT_EQ(status[2], SQL_ROW_NOROW);
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(f.s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(SQLFetch(f.s), SQL_NO_DATA);
}

// Column-wise binding with a bind offset; a NULL into a column bound
// without an indicator fails that row only.
ODBC_CHILD_TEST(OdbcFetchEntry, NullWithoutIndicatorFailsItsRow) {
  Rows f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  struct Area {
    int64_t pad;
    int32_t ids[3];
    char names[3][12];
    SQLLEN idLengths[3];
  } area;
  std::memset(&area, 0, sizeof area);
  SQLLEN offset = offsetof(Area, ids);
  SQLUSMALLINT status[3] = {};
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_ARRAY_SIZE, iv(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  // Addresses relative to the offset: the ids at the start of the area.
  auto* base = reinterpret_cast<char*>(&area);
  ASSERT_EQ(SQLBindCol(f.s, 1, SQL_C_LONG, base, 0,
                       reinterpret_cast<SQLLEN*>(base + offsetof(Area, idLengths) - offset)),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(f.s, 2, SQL_C_CHAR, base + offsetof(Area, names) - offset, 12, nullptr), SQL_SUCCESS);
  // Rows 1 to 3: the third one's name is NULL.
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS_WITH_INFO) << state(SQL_HANDLE_STMT, f.s);
  SQLLEN row = 0;
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s, 1, &row), "22002");
  EXPECT_EQ(row, 3);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[2], SQL_ROW_ERROR);
  EXPECT_EQ(area.ids[0], 1);
  EXPECT_EQ(area.ids[1], 2);
  EXPECT_STREQ(area.names[0], "one");
  EXPECT_STREQ(area.names[1], "abcdefghijk");
  EXPECT_EQ(area.idLengths[1], 4);
  EXPECT_EQ(area.pad, 0);
}

// A single-row fetch of that NULL is an error of the call.
ODBC_CHILD_TEST(OdbcFetchEntry, NullWithoutIndicatorSingleRow) {
  Rows f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  char name[12];
  ASSERT_EQ(SQLBindCol(f.s, 2, SQL_C_CHAR, name, sizeof name, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(SQLFetch(f.s), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "22002");
  EXPECT_EQ(SQLFetch(f.s), SQL_SUCCESS);
  EXPECT_STREQ(name, "four");
}

// The fetch directions of a scrollable cursor with rowsets of 2.
ODBC_CHILD_TEST(OdbcFetchEntry, ScrollDirections) {
  Rows f;
  ASSERT_TRUE(f.open(dir, SQL_CURSOR_STATIC)) << state(SQL_HANDLE_STMT, f.s);
  int32_t ids[2];
  SQLLEN lengths[2];
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_ARRAY_SIZE, iv(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(f.s, 1, SQL_C_LONG, ids, 0, lengths), SQL_SUCCESS);
  struct Step {
    SQLSMALLINT type;
    SQLLEN offset;
    SQLRETURN rc;
    int32_t first;  // id of the rowset's first row
    SQLULEN rows;
  };
  const Step steps[] = {
      {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0},  // before the start, without a request
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 2},      // so next is the first rowset
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 3, 2},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 2},
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 4, 2},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 2},
      {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, 2},
      {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 5, 1},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 4, 2},  // after the end: the last rowset
      {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 5, 1},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(testing::Message() << k.type << " " << k.offset);
    ids[0] = -1;
    ASSERT_EQ(SQLFetchScroll(f.s, k.type, k.offset), k.rc) << state(SQL_HANDLE_STMT, f.s);
    if (k.rc != SQL_SUCCESS) continue;
    EXPECT_EQ(fetched, k.rows);
    EXPECT_EQ(ids[0], k.first);
  }
}

// Refused fetches: each with its state, and nothing fetched.
ODBC_CHILD_TEST(OdbcFetchEntry, RefusedFetches) {
  Rows f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  struct Case {
    const char* what;
    SQLSMALLINT type;
    SQLLEN offset;
    const char* state;
  } cases[] = {
      {"prior on a forward cursor", SQL_FETCH_PRIOR, 0, "HY106"},
      {"type 0", 0, 0, "HY106"},
      {"offset beyond 32 bits", SQL_FETCH_NEXT, SQLLEN{1} << 40, "HY090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SQLFetchScroll(f.s, c.type, c.offset), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), c.state);
  }
  SQLHSTMT other = f.live.stmt();
  ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_CURSOR_TYPE, iv(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
  ASSERT_EQ(run(other, "SELECT id FROM t"), SQL_SUCCESS);
  for (SQLSMALLINT type : {SQLSMALLINT{7}, SQLSMALLINT{9}, SQLSMALLINT{-1}}) {
    EXPECT_EQ(SQLFetchScroll(other, type, 1), SQL_ERROR) << type;
    EXPECT_EQ(state(SQL_HANDLE_STMT, other), "HY106") << type;
  }
  // The bookmark column bound while bookmarks are off (their default).
  uint32_t mark = 0;
  StmtFromHandle(other)->bookmarkBinding.data = &mark;
  EXPECT_EQ(SQLFetchScroll(other, SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, other), "07009");
  StmtFromHandle(other)->bookmarkBinding.data = nullptr;
  // Mixing the two fetch families on one cursor.
  SQLULEN count = 0;
  SQLUSMALLINT status[1];
  ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
  EXPECT_EQ(SQLExtendedFetch(other, SQL_FETCH_NEXT, 0, &count, status), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, other), "HY010");
  // No result at all.
  SQLHSTMT none = f.live.stmt();
  EXPECT_EQ(SQLFetch(none), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, none), "HY010");
}

// SQLExtendedFetch with its own row count and status array over rowsets
// of SQL_ROWSET_SIZE.
ODBC_CHILD_TEST(OdbcFetchEntry, ExtendedFetchRowsets) {
  Rows f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ROWSET_SIZE, iv(4), 0), SQL_SUCCESS);
  int32_t ids[4];
  SQLLEN lengths[4];
  ASSERT_EQ(SQLBindCol(f.s, 1, SQL_C_LONG, ids, 0, lengths), SQL_SUCCESS);
  SQLULEN count = 0;
  SQLUSMALLINT status[4] = {9, 9, 9, 9};
  ASSERT_EQ(SQLExtendedFetch(f.s, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(ids[3], 4);
  ASSERT_EQ(SQLExtendedFetch(f.s, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 5);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_NOROW);
  EXPECT_EQ(SQLExtendedFetch(f.s, SQL_FETCH_NEXT, 0, &count, status), SQL_NO_DATA);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SQLFetch(f.s), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY010");
}

// After the short last rowset of a forward cursor the end is known: the
// next fetch answers without a request (the engine's record).
ODBC_CHILD_TEST(OdbcFetchEntry, EndOfResultWithoutARequest) {
  Rows f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  int32_t ids[3];
  SQLLEN lengths[3];
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_ARRAY_SIZE, iv(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(f.s, 1, SQL_C_LONG, ids, 0, lengths), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS);
  const size_t before = lnatest::frames(*f.live.engine, lnawire::kProcFetchScroll).size();
  EXPECT_EQ(SQLFetch(f.s), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(f.s), SQL_NO_DATA);
  EXPECT_EQ(lnatest::frames(*f.live.engine, lnawire::kProcFetchScroll).size(), before);
  // Single rows through the cache end the same way.
  SQLHSTMT one = f.live.stmt();
  ASSERT_EQ(run(one, "SELECT id FROM t WHERE id < 3"), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(one, 1, SQL_C_LONG, ids, 0, lengths), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(one), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(one), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 2);
  const size_t cached = lnatest::frames(*f.live.engine, lnawire::kProcFetchScroll).size();
  EXPECT_EQ(SQLFetch(one), SQL_NO_DATA);
  EXPECT_EQ(lnatest::frames(*f.live.engine, lnawire::kProcFetchScroll).size(), cached);
}

}  // namespace

namespace {

// SQLSetScrollOptions sets the cursor type, keyset size, concurrency and
// ODBC 2 rowset size as the statement attributes report them; bad sizes
// and a statement past allocation are refused.
ODBC_CHILD_TEST(OdbcFetchEntry, ScrollOptions) {
  Live live;
  ASSERT_TRUE(live.open(dir, kRows));
  const struct {
    SQLUSMALLINT concurrency;
    SQLLEN keyset;
    SQLUSMALLINT rowset;
    SQLULEN cursor;
    SQLULEN keysetSize;
  } cases[] = {
      {SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1, SQL_CURSOR_FORWARD_ONLY, 0},
      {SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 5, SQL_CURSOR_STATIC, 0},
      {SQL_CONCUR_READ_ONLY, SQL_SCROLL_KEYSET_DRIVEN, 3, SQL_CURSOR_KEYSET_DRIVEN, 0},
      {SQL_CONCUR_READ_ONLY, 10, 4, SQL_CURSOR_KEYSET_DRIVEN, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyset) + " " + std::to_string(c.rowset));
    SQLHSTMT s = live.stmt();
    const SQLRETURN rc = SQLSetScrollOptions(s, c.concurrency, c.keyset, c.rowset);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << state(SQL_HANDLE_STMT, s);
    SQLULEN cursor = 99, keyset = 99, rowset = 99, concurrency = 99;
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &cursor, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ROWSET_SIZE, &rowset, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr), SQL_SUCCESS);
    if (rc == SQL_SUCCESS) {
      EXPECT_EQ(cursor, c.cursor);
    }
    EXPECT_EQ(keyset, c.keysetSize);
    EXPECT_EQ(rowset, c.rowset);
    EXPECT_EQ(concurrency, c.concurrency);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  const struct {
    SQLLEN keyset;
    SQLUSMALLINT rowset;
  } refused[] = {{2, 5}, {SQL_SCROLL_FORWARD_ONLY, 0}, {-4, 1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::to_string(r.keyset) + " " + std::to_string(r.rowset));
    SQLHSTMT s = live.stmt();
    EXPECT_EQ(SQLSetScrollOptions(s, SQL_CONCUR_READ_ONLY, r.keyset, r.rowset), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY107");
    SQLULEN rowset = 0;
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ROWSET_SIZE, &rowset, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rowset, 1u);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  SQLHSTMT s = live.stmt();
  ASSERT_EQ(run(s, "SELECT id FROM t"), SQL_SUCCESS);
  EXPECT_EQ(SQLSetScrollOptions(s, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 2), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
}

}  // namespace

namespace {

// What a fetch writes follows every change of the bindings between
// fetches of one result: a new C type, a bind offset set and then changed
// in place, a descriptor record's octet length and data pointer.
ODBC_CHILD_TEST(OdbcFetchEntry, TransfersFollowTheBindings) {
  Rows f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  struct Row {
    int32_t id;
    char idText[8];
    SQLLEN idLength;
    char name[40];
    SQLLEN nameLength;
  } rows[3];
  std::memset(rows, 0, sizeof rows);
  ASSERT_EQ(SQLBindCol(f.s, 1, SQL_C_LONG, &rows[0].id, 0, &rows[0].idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(f.s, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_STREQ(rows[0].name, "one");

  ASSERT_EQ(SQLBindCol(f.s, 1, SQL_C_CHAR, rows[0].idText, sizeof rows[0].idText, &rows[0].idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_STREQ(rows[0].idText, "2");
  EXPECT_EQ(rows[0].idLength, 1);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].nameLength, 30);

  SQLLEN offset = sizeof(Row);
  ASSERT_EQ(SQLSetStmtAttr(f.s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_STREQ(rows[1].idText, "3");
  EXPECT_EQ(rows[1].nameLength, SQL_NULL_DATA);
  EXPECT_STREQ(rows[0].idText, "2");
  offset = 2 * sizeof(Row);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_STREQ(rows[2].idText, "4");
  EXPECT_STREQ(rows[2].name, "four");
  EXPECT_STREQ(rows[1].idText, "3");

  SQLHDESC ard = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(f.s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  // Setting the length unbinds the record until its data pointer is set again.
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, iv(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, rows[0].name, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS_WITH_INFO) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "01004");
  EXPECT_STREQ(rows[2].name, "fi");
  EXPECT_EQ(rows[2].nameLength, 4);
  EXPECT_STREQ(rows[2].idText, "5");
}

}  // namespace

namespace {

// The fetch requests (procedure 80) the engine received, and the row array
// sizes (attribute 27) set on the statement, in order.
struct Requests {
  int fetches = 0;
  std::vector<long> sizes;
};
Requests requestsOf(const qxtest::SqlEngine& e) {
  Requests out;
  for (const qxtest::SqlRecordLine& line : e.received()) {
    if (line.kind() != "frame") continue;
    const long procedure = line.number("procedure");
    if (procedure == 80) ++out.fetches;
    const std::string d = line.field("decoded");
    const std::string head = " 27 ('value' 4 4 ";
    const size_t at = d.find(head);
    if (procedure == 81 && at != std::string::npos) out.sizes.push_back(std::atol(d.c_str() + at + head.size()));
  }
  return out;
}

// Single-row fetches go through a block of as many rows as the data
// source's array buffer holds (ArrayBufferSize kilobytes, less one row, at
// most 100): a larger buffer, fewer requests; 64 kilobytes is past the
// 65000-byte limit and switches array fetching off, one request per row.
// A row array size is the block size sent as it stands. 200 rows of
// (4 + 4) + (2001 + 4) bytes: the engine gives VARCHAR(500) 2000 bytes.
void fetchAllIn(const std::string& dir, const char* kilobytes, SQLULEN rowset, int fetches,
                const std::vector<long>& sizes) {
  const std::string table =
      R"js("sql": ["CREATE TABLE w (id INTEGER, name VARCHAR(500))", "INSERT INTO w WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200) SELECT x, 'row ' || x FROM c"])js";
  Live live;
  ASSERT_TRUE(live.open(dir, table, std::string("ArrayBufferSize = ") + kilobytes + "\n"));
  SQLHSTMT s = live.stmt();
  const Requests before = requestsOf(*live.engine);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, iv(static_cast<intptr_t>(rowset)), 0), SQL_SUCCESS);
  ASSERT_EQ(run(s, "SELECT id, name FROM w ORDER BY id"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  std::vector<int32_t> ids(rowset);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, ids.data(), 0, nullptr), SQL_SUCCESS);
  int32_t rows = 0, sum = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
    for (SQLULEN i = 0; i < fetched; ++i) sum += ids[i];
    rows += static_cast<int32_t>(fetched);
  }
  ASSERT_EQ(rc, SQL_NO_DATA) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows, 200);
  EXPECT_EQ(sum, 200 * 201 / 2);
  const Requests after = requestsOf(*live.engine);
  EXPECT_EQ(after.fetches - before.fetches, fetches);
  EXPECT_EQ(std::vector<long>(after.sizes.begin() + static_cast<long>(before.sizes.size()), after.sizes.end()), sizes);
}

ODBC_CHILD_TEST(OdbcFetchEntry, BlockOf8Kilobytes) { fetchAllIn(dir, "8", 1, 67, {1, 3}); }     // 8192 / 2013 - 1
ODBC_CHILD_TEST(OdbcFetchEntry, BlockOf32Kilobytes) { fetchAllIn(dir, "32", 1, 14, {1, 15}); }  // 32768 / 2013 - 1
ODBC_CHILD_TEST(OdbcFetchEntry, BlockOf63Kilobytes) { fetchAllIn(dir, "63", 1, 7, {1, 31}); }   // 64512 / 2013 - 1
ODBC_CHILD_TEST(OdbcFetchEntry, BlockOf64KilobytesIsOff) { fetchAllIn(dir, "64", 1, 201, {1}); }
ODBC_CHILD_TEST(OdbcFetchEntry, RowArraySizeIsTheBlock) { fetchAllIn(dir, "8", 64, 4, {64}); }

}  // namespace
