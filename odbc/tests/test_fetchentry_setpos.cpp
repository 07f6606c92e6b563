// The positioned and bulk operations on the row buffer against the SQL test
// engine: bound values of a fetched rowset row updated, deleted and added
// in the engine's table, a bulk add of the row array, the storing of one
// application value into the row buffer, and the refused indicators.
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/stmt.h>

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
                 "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')"])js";

// The row buffer's slot of VARCHAR(12) holds 48 bytes (12 characters of up
// to 4 bytes in UTF-8): a text of 52 is cut to its first 48.
const std::string kLong = "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEF";
const std::string kCut = kLong.substr(0, 48);

// A rowset of 3 (or `rows`) over the four rows.
struct Rowset : fetchtest::Rowset {
  bool open(const std::string& dir, SQLULEN rows = 3) { return fetchtest::Rowset::open(dir, kRows, {rows}); }
};

// Update, delete and add of single rowset rows change those rows of the
// table and no others; each row's status is the operation's.
ODBC_CHILD_TEST(OdbcSetPos, SingleRowOperations) {
  Rowset f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_STREQ(f.names[1], "two");

  std::strcpy(f.names[1], "TWO");
  f.nameLengths[1] = SQL_NTS;
  ASSERT_EQ(SetPosInternal(f.st, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.st->rowStatusInternal[1], SQL_ROW_UPDATED);
  ASSERT_EQ(SetPosInternal(f.st, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.st->rowStatusInternal[0], SQL_ROW_DELETED);
  f.ids[2] = 9;
  f.idLengths[2] = 4;
  std::strcpy(f.names[2], "nine");
  f.nameLengths[2] = 4;
  ASSERT_EQ(SetPosInternal(f.st, 3, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.st->rowStatusInternal[2], SQL_ROW_ADDED);
  EXPECT_EQ(f.table(), "2:TWO 3:three 4:four 9:nine");
}

// A value too long for the column's row buffer slot is cut with a warning
// on its row and column, and the cut value is what the table gets; a null
// indicator makes the column null.
ODBC_CHILD_TEST(OdbcSetPos, CutAndNullValues) {
  Rowset f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  char longName[64];
  std::strcpy(longName, kLong.c_str());
  ASSERT_EQ(SQLBindCol(f.s, 2, SQL_C_CHAR, longName, sizeof longName, f.nameLengths), SQL_SUCCESS);
  f.nameLengths[0] = SQL_NTS;
  ASSERT_EQ(SetPosInternal(f.st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s, 1), "01004");
  SQLLEN row = 0;
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s, 2, &row), "01S01");
  EXPECT_EQ(row, 1);
  ASSERT_EQ(SQLBindCol(f.s, 2, SQL_C_CHAR, f.names, sizeof f.names[0], f.nameLengths), SQL_SUCCESS);
  f.nameLengths[1] = SQL_NULL_DATA;
  ClearDiagnostics(nullptr, nullptr, f.st, nullptr);
  ASSERT_EQ(SetPosInternal(f.st, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.table(), "1:" + kCut + " 2:null 3:three 4:four");
}

// Indicators a positioned or bulk operation does not take are refused
// before anything is sent; the table is unchanged.
ODBC_CHILD_TEST(OdbcSetPos, RefusedIndicators) {
  Rowset f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  const SQLLEN bad[] = {-2, -7, -50};
  for (SQLLEN n : bad) {
    SCOPED_TRACE(n);
    f.nameLengths[0] = n;
    ClearDiagnostics(nullptr, nullptr, f.st, nullptr);
    EXPECT_EQ(SetPosInternal(f.st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY090");
    ClearDiagnostics(nullptr, nullptr, f.st, nullptr);
    EXPECT_EQ(BulkOperationsInternal(f.st, SQL_ADD), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY090");
  }
  // Every bound column of a bulk row ignored.
  for (int i = 0; i < 3; ++i) f.idLengths[i] = f.nameLengths[i] = 3;
  f.idLengths[1] = f.nameLengths[1] = SQL_COLUMN_IGNORE;
  ClearDiagnostics(nullptr, nullptr, f.st, nullptr);
  EXPECT_EQ(BulkOperationsInternal(f.st, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, f.s), "HY000");
  EXPECT_EQ(f.table(), "1:one 2:two 3:three 4:four");
}

// A bulk add sends every row of the row array; each row gets status
// "added".
ODBC_CHILD_TEST(OdbcSetPos, BulkAdd) {
  Rowset f;
  ASSERT_TRUE(f.open(dir, 2)) << state(SQL_HANDLE_STMT, f.s);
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
  ASSERT_EQ(BulkOperationsInternal(f.st, SQL_ADD), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.st->rowStatusInternal[0], SQL_ROW_ADDED);
  EXPECT_EQ(f.st->rowStatusInternal[1], SQL_ROW_ADDED);
  EXPECT_EQ(f.table(), "1:one 2:two 3:three 4:four 7:seven 8:eight");
}

// One application value into the row buffer: the converted value and its
// 32-bit length, the lengths stored as they are, and the results.
ODBC_CHILD_TEST(OdbcSetPos, StoreOneValue) {
  Rowset f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  RowBuffer* rb = RowBufferOf(f.st);
  ASSERT_NE(rb, nullptr);
  const int32_t fortyTwo = 42;
  const double real = 7.0;
  const struct {
    uint16_t column;
    const void* data;
    int32_t length;
    int16_t cType;
    int32_t result;
    int32_t stored;   // the row's length afterwards
    const char* text;  // the column 2 value, or null
    int32_t number;    // the column 1 value
  } cases[] = {
      {1, &fortyTwo, 4, SQL_C_LONG, 0, 4, nullptr, 42},
      {1, &real, 8, SQL_C_DOUBLE, 0, 4, nullptr, 7},
      {1, "123", SQL_NTS, SQL_C_CHAR, 0, 4, nullptr, 123},
      {1, "x1", SQL_NTS, SQL_C_CHAR, -1, 0, nullptr, 0},
      {2, "hello", SQL_NTS, SQL_C_CHAR, 0, 5, "hello", 0},
      {2, "hello world!", 5, SQL_C_CHAR, 0, 5, "hello", 0},
      {2, kLong.c_str(), SQL_NTS, SQL_C_CHAR, 1, 52, kCut.c_str(), 0},
      {2, &fortyTwo, 4, SQL_C_LONG, 0, 2, "42", 0},
      {2, "x", SQL_NULL_DATA, SQL_C_CHAR, 0, SQL_NULL_DATA, nullptr, 0},
      {2, "x", SQL_COLUMN_IGNORE, SQL_C_CHAR, 0, SQL_COLUMN_IGNORE, nullptr, 0},
      {2, "x", SQL_LEN_DATA_AT_EXEC(10), SQL_C_CHAR, 0, SQL_LEN_DATA_AT_EXEC(10), nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " " + std::to_string(c.length) + " " + std::to_string(c.cType));
    LnaBinding& b = rb->columns[c.column - 1];
    const int32_t rc = StoreRowBufferValue(f.st, 2, c.column, c.data, c.length, c.cType);
    EXPECT_EQ(rc, c.result);
    if (rc == -1) continue;
    EXPECT_EQ(b.lengths[1], c.stored);
    const char* slot = static_cast<const char*>(b.data) + b.bufferLength;
    if (c.text != nullptr) {
      EXPECT_STREQ(slot, c.text);
    }
    if (c.number != 0) {
      int32_t v = 0;
      std::memcpy(&v, slot, sizeof v);
      EXPECT_EQ(v, c.number);
    }
  }
  EXPECT_EQ(StoreRowBufferValue(f.st, 4, 1, &fortyTwo, 4, SQL_C_LONG), -1);
}

}  // namespace

namespace {

// A refresh reads the row again into the row buffer (a slot spoilt here
// comes back as the engine has it); positioning (operation 0) makes a row
// current without sending values.
ODBC_CHILD_TEST(OdbcSetPos, RefreshAndPosition) {
  Rowset f;
  ASSERT_TRUE(f.open(dir)) << state(SQL_HANDLE_STMT, f.s);
  ASSERT_EQ(SQLFreeStmt(f.s, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(f.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  char name[20] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(f.s, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "one");
  LnaBinding& b = RowBufferOf(f.st)->columns[1];
  std::strcpy(static_cast<char*>(b.data) + b.bufferLength, "spoilt");
  b.lengths[1] = 6;
  ASSERT_EQ(SetPosInternal(f.st, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_EQ(f.st->rowStatusInternal[1], SQL_ROW_SUCCESS);
  f.st->currentRow = 2;
  ASSERT_EQ(SQLGetData(f.s, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_STREQ(name, "two");
  EXPECT_EQ(length, 3);
  ASSERT_EQ(SetPosInternal(f.st, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  f.st->currentRow = 3;
  ASSERT_EQ(SQLGetData(f.s, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, f.s);
  EXPECT_STREQ(name, "three");
}

}  // namespace
