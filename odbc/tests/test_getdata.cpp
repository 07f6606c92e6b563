// SQLGetData against the SQL test engine: a value read in pieces, a long
// text through large and small buffers, the C types of the common SQL
// types, the maximum length, and wide text.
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

const char* const kTable =
    R"js("datetime_types": true, "sql": ["CREATE TABLE g (id INTEGER, name VARCHAR(40), score DOUBLE, day DATE, at TIMESTAMP, big LONG VARCHAR)",
                 "INSERT INTO g VALUES (1, 'abcdefghijklmnopqrstuvwxy', 12.25, '2024-02-29', '2024-02-29 13:45:06.125', replace(hex(zeroblob(35000)), '00', 'ab'))",
                 "INSERT INTO g VALUES (2, NULL, NULL, NULL, NULL, 'short')"])js";

std::string diagText(SQLHSTMT s) {
  SQLCHAR st[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, st, &native, text, sizeof text, &len);
  return std::string(reinterpret_cast<char*>(st)) + " " + reinterpret_cast<char*>(text);
}

SQLPOINTER iv(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

struct Table {
  Live live;
  SQLHSTMT s = SQL_NULL_HSTMT;
  bool open(const std::string& dir, const std::string& sql = "SELECT id, name, score, day, at, big FROM g ORDER BY id",
            const std::string& extra = "") {
    if (!live.open(dir, kTable, extra)) return false;
    s = live.stmt();
    return run(s, sql) == SQL_SUCCESS;
  }
};

// 25 characters through a 10-byte buffer: 9, 9, then the last 7, then no
// data; the next fetch starts again at the value's beginning.
ODBC_CHILD_TEST(OdbcGetData, PiecesOfAText) {
  Table t;
  ASSERT_TRUE(t.open(dir)) << diagText(t.s);
  ASSERT_EQ(SQLFetch(t.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, t.s);
  struct Piece {
    SQLRETURN rc;
    const char* text;
    SQLLEN length;
  };
  const Piece pieces[] = {{SQL_SUCCESS_WITH_INFO, "abcdefghi", 25},
                          {SQL_SUCCESS_WITH_INFO, "jklmnopqr", 16},
                          {SQL_SUCCESS, "stuvwxy", 7},
                          {SQL_NO_DATA, nullptr, 0}};
  for (const Piece& p : pieces) {
    char buffer[10];
    SQLLEN length = -7;
    ASSERT_EQ(SQLGetData(t.s, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), p.rc) << state(SQL_HANDLE_STMT, t.s);
    if (p.text == nullptr) continue;
    EXPECT_STREQ(buffer, p.text);
    EXPECT_EQ(length, p.length);
    EXPECT_EQ(state(SQL_HANDLE_STMT, t.s), p.rc == SQL_SUCCESS ? "" : "01004");
  }
  // Another column, then the first one again from its start after a fetch.
  int32_t id = 0;
  ASSERT_EQ(SQLGetData(t.s, 1, SQL_C_LONG, &id, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(SQLFetch(t.s), SQL_SUCCESS);
  char buffer[10] = "x";
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(t.s, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
}

// A 70000-character text: whole into a buffer of 100000 bytes (filled in
// pieces by the driver), and in two calls through one of 40000.
ODBC_CHILD_TEST(OdbcGetData, LongText) {
  Table t;
  ASSERT_TRUE(t.open(dir)) << state(SQL_HANDLE_STMT, t.s);
  std::string want;
  for (int i = 0; i < 35000; ++i) want += "ab";
  ASSERT_EQ(SQLFetch(t.s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, t.s);
  std::vector<char> buffer(100000, 'z');
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(t.s, 6, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length), SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, t.s);
  EXPECT_EQ(length, 70000);
  EXPECT_EQ(std::strlen(buffer.data()), 70000u);
  EXPECT_EQ(std::string(buffer.data()), want);
  EXPECT_EQ(SQLGetData(t.s, 6, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length), SQL_NO_DATA);

  ASSERT_EQ(SQLFreeStmt(t.s, SQL_CLOSE), SQL_SUCCESS);
  SQLHSTMT u = t.s;
  ASSERT_EQ(run(u, "SELECT id, name, score, day, at, big FROM g ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(u), SQL_SUCCESS);
  std::string got;
  std::vector<char> small(40000);
  const SQLRETURN expected[] = {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS};
  const SQLLEN lengths[] = {70000, 30001};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SQLGetData(u, 6, SQL_C_CHAR, small.data(), static_cast<SQLLEN>(small.size()), &length), expected[i]);
    EXPECT_EQ(length, lengths[i]);
    got += small.data();
  }
  EXPECT_EQ(got, want);
  // The same text as wide characters, whole in one large buffer.
  ASSERT_EQ(SQLFreeStmt(u, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(run(u, "SELECT id, name, score, day, at, big FROM g ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(u), SQL_SUCCESS);
  std::vector<char16_t> wide(80000, u'z');
  ASSERT_EQ(SQLGetData(u, 6, SQL_C_WCHAR, wide.data(), static_cast<SQLLEN>(wide.size() * 2), &length), SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, u);
  EXPECT_EQ(length, 140000);
  EXPECT_EQ(std::u16string(wide.data()), std::u16string(want.begin(), want.end()));
  // The short value of the next row.
  ASSERT_EQ(SQLFetch(u), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(u, 6, SQL_C_CHAR, small.data(), static_cast<SQLLEN>(small.size()), &length), SQL_SUCCESS);
  EXPECT_STREQ(small.data(), "short");
}

// The common SQL types read as text and as their own C types; a NULL
// leaves the buffer alone and reports SQL_NULL_DATA.
ODBC_CHILD_TEST(OdbcGetData, TypesAndNulls) {
  Table t;
  ASSERT_TRUE(t.open(dir)) << state(SQL_HANDLE_STMT, t.s);
  ASSERT_EQ(SQLFetch(t.s), SQL_SUCCESS);
  struct Text {
    SQLUSMALLINT column;
    const char* text;
  };
  for (const Text& c : {Text{1, "1"}, Text{3, "12.25"}, Text{4, "2024-02-29"}, Text{5, "2024-02-29 13:45:06.125"}}) {
    char buffer[40] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(t.s, c.column, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS)
        << c.column << " " << state(SQL_HANDLE_STMT, t.s);
    EXPECT_STREQ(buffer, c.text) << c.column;
    EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(c.text))) << c.column;
  }
  // Each column is read once per row: a second go is no data.
  char again[8];
  EXPECT_EQ(SQLGetData(t.s, 1, SQL_C_CHAR, again, sizeof again, nullptr), SQL_NO_DATA);

  ASSERT_EQ(SQLFreeStmt(t.s, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(run(t.s, "SELECT id, name, score, day, at FROM g ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(t.s), SQL_SUCCESS);
  double score = 0;
  SQL_DATE_STRUCT day{};
  SQL_TIMESTAMP_STRUCT at{};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(t.s, 3, SQL_C_DOUBLE, &score, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(score, 12.25);
  EXPECT_EQ(length, 8);
  ASSERT_EQ(SQLGetData(t.s, 4, SQL_C_TYPE_DATE, &day, 0, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, t.s);
  EXPECT_EQ(day.year, 2024);
  EXPECT_EQ(day.month, 2);
  EXPECT_EQ(day.day, 29);
  ASSERT_EQ(SQLGetData(t.s, 5, SQL_C_TYPE_TIMESTAMP, &at, 0, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, t.s);
  EXPECT_EQ(at.hour, 13);
  EXPECT_EQ(at.minute, 45);
  EXPECT_EQ(at.second, 6);
  EXPECT_EQ(at.fraction, 125000000u);
  ASSERT_EQ(SQLFetch(t.s), SQL_SUCCESS);
  for (SQLUSMALLINT column = 2; column <= 5; ++column) {
    char buffer[16] = "keep";
    ASSERT_EQ(SQLGetData(t.s, column, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << column;
    EXPECT_EQ(length, SQL_NULL_DATA) << column;
  }
  // A column out of range, or a fetch-less statement.
  EXPECT_EQ(SQLGetData(t.s, 9, SQL_C_CHAR, again, sizeof again, &length), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, t.s), "07009");
  SQLHSTMT idle = t.live.stmt();
  EXPECT_EQ(SQLGetData(idle, 1, SQL_C_CHAR, again, sizeof again, &length), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, idle), "HY010");
}

// With a maximum length of 10 a 25-character value is given as 10
// characters, whole.
ODBC_CHILD_TEST(OdbcGetData, MaximumLength) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable));
  SQLHSTMT s = live.stmt();
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_MAX_LENGTH, iv(10), 0), SQL_SUCCESS);
  ASSERT_EQ(run(s, "SELECT name FROM g ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  char buffer[100] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_STREQ(buffer, "abcdefghij");
  EXPECT_EQ(length, 10);
}

// Wide text: UTF-8 text read as UTF-16, in pieces that never split a
// character; the narrow read gives the same text.
ODBC_CHILD_TEST(OdbcGetData, WideText) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable, "DtClientEncoding = UTF-8\n"));
  SQLHSTMT s = live.stmt();
  const std::string text = "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87";  // "été 中文"
  ASSERT_EQ(run(s, "INSERT INTO g (id, name) VALUES (3, '" + text + "')"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(run(s, "SELECT name, name FROM g WHERE id = 3"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  char16_t wide[4] = {};
  SQLLEN length = 0;
  std::u16string got;
  SQLRETURN rc;
  while ((rc = SQLGetData(s, 1, SQL_C_WCHAR, wide, sizeof wide, &length)) == SQL_SUCCESS_WITH_INFO) got += wide;
  ASSERT_EQ(rc, SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  got += wide;
  EXPECT_EQ(got, u"\u00e9t\u00e9 \u4e2d\u6587");
  char narrow[32] = {};
  ASSERT_EQ(SQLGetData(s, 2, SQL_C_CHAR, narrow, sizeof narrow, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(narrow), text);
}

}  // namespace

namespace {

// The server's decimal-separator and date-time-milliseconds options,
// read after a client setting statement, and the connection's decimal comma shape the text
// of numbers and timestamps read as characters.
ODBC_CHILD_TEST(OdbcGetData, ServerTextSettings) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable));
  SQLHSTMT s = live.stmt();
  ASSERT_EQ(run(s, "SET DECIMALSEPARATORCOMMA ON"), SQL_SUCCESS) << diagText(s);
  EXPECT_EQ(live.conn->decimalSeparatorComma, 1);
  ASSERT_EQ(run(s, "SET DATETIMEMILLISECONDS 7"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(live.conn->dateTimeMillis, 7);
  // The connection's own decimal comma is not the server's.
  EXPECT_EQ(live.conn->decimalComma, 0);
  const struct {
    int32_t serverComma;
    int32_t millis;
    int32_t decimalComma;
    const char* score;
    const char* at;
  } cases[] = {
      {0, 0, 0, "12.25", "2024-02-29 13:45:06.125"},
      {1, 0, 0, "12,25", "2024-02-29 13:45:06.125"},
      {1, 0, 1, "12.25", "2024-02-29 13:45:06.125"},
      {0, 1, 0, "12", "2024-02-29 13:45:06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.serverComma) + " " + std::to_string(c.millis) + " " + std::to_string(c.decimalComma));
    ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(run(s, "SELECT score, at FROM g ORDER BY id"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    live.conn->decimalSeparatorComma = c.serverComma;
    live.conn->dateTimeMillis = c.millis;
    live.conn->decimalComma = c.decimalComma;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    char text[40] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    EXPECT_STREQ(text, c.score);
    EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(c.score)));
    ASSERT_EQ(SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    EXPECT_STREQ(text, c.at);
    EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(c.at)));
  }
  live.conn->decimalComma = 0;
}

}  // namespace

namespace {

// With a translation library loaded, character values read by SQLGetData
// and by bound columns come in the driver's form (the test library's
// capitals); other C types and nulls pass untouched; a library that
// refuses fails the read.
ODBC_CHILD_TEST(OdbcGetData, ThroughTheTranslationLibrary) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable));
  ASSERT_EQ(SQLSetConnectAttr(live.dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>(QLODBCTEST_TRANSLATE_WHOLE), SQL_NTS),
            SQL_SUCCESS);
  SQLHSTMT s = live.stmt();
  ASSERT_EQ(run(s, "SELECT id, name FROM g ORDER BY id"), SQL_SUCCESS) << diagText(s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagText(s);
  int32_t id = 0;
  char text[40] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(s, 1, SQL_C_LONG, &id, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << diagText(s);
  EXPECT_STREQ(text, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(length, 25);
  // The second row through a bound buffer: a null stays null.
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  std::strcpy(text, "keep");
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagText(s);
  EXPECT_EQ(length, SQL_NULL_DATA);
  // A bound character value of a new result.
  ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(run(s, "SELECT big FROM g WHERE id = 2"), SQL_SUCCESS) << diagText(s);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagText(s);
  EXPECT_STREQ(text, "SHORT");
  EXPECT_EQ(length, 5);

  ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(live.dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>(QLODBCTEST_TRANSLATE_REFUSE),
                              SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(run(s, "SELECT id, name FROM g ORDER BY id"), SQL_SUCCESS) << diagText(s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagText(s);
  EXPECT_EQ(SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY000");
  ASSERT_EQ(SQLGetData(s, 1, SQL_C_LONG, &id, 0, &length), SQL_SUCCESS) << diagText(s);
  EXPECT_EQ(id, 1);
}

}  // namespace

namespace {

// A number read as SQL_C_NUMERIC takes precision 64 whatever the column's
// size, its scale from the row descriptor when set there (else the
// column's digits); read as the descriptor's type (SQL_ARD_TYPE) it takes
// both from the descriptor.
ODBC_CHILD_TEST(OdbcGetData, NumericStructure) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable));
  SQLHSTMT s = live.stmt();
  SQLHDESC ard = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  const struct {
    SQLSMALLINT cType;
    SQLSMALLINT precision;  // set in the row descriptor when above 0
    SQLSMALLINT scale;
    int rc;  // -2: not looked at (the converter's view of the double's trailing zeros)
    int wantPrecision;
    int wantScale;
    int value;
  } cases[] = {
      {SQL_C_NUMERIC, 0, 0, SQL_SUCCESS_WITH_INFO, 64, 0, 12},
      {SQL_C_NUMERIC, 10, 2, -2, 64, 2, 1225},
      {SQL_ARD_TYPE, 10, 2, SQL_SUCCESS, 10, 2, 1225},
      {SQL_ARD_TYPE, 6, 1, SQL_SUCCESS, 6, 1, 122},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cType) + " " + std::to_string(c.precision) + " " + std::to_string(c.scale));
    ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
    if (c.precision > 0) {
      ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(intptr_t{c.precision}), 0),
                SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(intptr_t{c.scale}), 0),
                SQL_SUCCESS);
    }
    ASSERT_EQ(run(s, "SELECT score FROM g WHERE id = 1"), SQL_SUCCESS) << diagText(s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagText(s);
    SQL_NUMERIC_STRUCT n{};
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(s, 1, c.cType, &n, sizeof n, &length);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagText(s);
    if (c.rc != -2) {
      EXPECT_EQ(rc, c.rc) << diagText(s);
    }
    EXPECT_EQ(n.precision, c.wantPrecision);
    EXPECT_EQ(n.scale, c.wantScale);
    EXPECT_EQ(n.sign, 1);
    EXPECT_EQ(n.val[0] | (n.val[1] << 8), c.value);
  }
}

}  // namespace

namespace {

// Every case read through both roads: a column bound before the fetch (the
// fetch's transfer plan) and SQLGetData after it. Both give the case's
// return code, state, length and bytes, and the same buffer to the byte.
const char* const kValues =
    R"js("datetime_types": true, "sql": ["CREATE TABLE m (i INTEGER, s VARCHAR(40), d DOUBLE, n DECIMAL(10,2), day DATE, at TIMESTAMP, si SMALLINT, big BIGINT, bin VARBINARY(4), t VARCHAR(10), u VARCHAR(10))",
                 "INSERT INTO m VALUES (1234, 'abcdefghijklmnopqrstuvwxy', 12.25, 123.45, '2024-02-29', '2024-02-29 13:45:06.125', -7, 9007199254740993, X'DEADBEEF', '12x', '300')",
                 "INSERT INTO m VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"])js";

enum class Road { kBound, kGetData };
const char* roadName(Road r) { return r == Road::kBound ? "bound" : "SQLGetData"; }

struct Outcome {
  SQLRETURN rc = 0;
  std::string state;
  SQLLEN length = 0;
  std::string bytes;  // the whole buffer
};

// Column `name` of the row whose i is null (or not) read as cType into a
// buffer of `size` bytes.
Outcome readThrough(Road road, SQLHSTMT s, const std::string& name, bool nullRow, SQLSMALLINT cType, SQLLEN size) {
  Outcome o;
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_UNBIND);
  std::string buffer(static_cast<size_t>(size), '\x5a');
  SQLLEN length = -77;
  if (run(s, "SELECT " + name + " FROM m WHERE i IS " + (nullRow ? "NULL" : "NOT NULL")) != SQL_SUCCESS) {
    o.state = "execute " + state(SQL_HANDLE_STMT, s);
    return o;
  }
  if (road == Road::kBound) {
    SQLBindCol(s, 1, cType, buffer.data(), size, &length);
    o.rc = SQLFetch(s);
  } else {
    if (SQLFetch(s) != SQL_SUCCESS) {
      o.state = "fetch " + state(SQL_HANDLE_STMT, s);
      return o;
    }
    o.rc = SQLGetData(s, 1, cType, buffer.data(), size, &length);
  }
  o.state = state(SQL_HANDLE_STMT, s);
  o.length = length;
  o.bytes = buffer;
  return o;
}

template <typename T>
std::string image(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string text(const char* t) { return std::string(t) + '\0'; }
std::string wide(const char16_t* t) {
  std::u16string w(t);
  w.push_back(u'\0');
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

ODBC_CHILD_TEST(OdbcGetData, ConversionsAlikeOnBothRoads) {
  Live live;
  ASSERT_TRUE(live.open(dir, kValues));
  SQLHSTMT s = live.stmt();
  SQL_DATE_STRUCT day{2024, 2, 29};
  SQL_TIMESTAMP_STRUCT at{2024, 2, 29, 13, 45, 6, 125000000};
  const struct {
    const char* column;
    bool nullRow;
    SQLSMALLINT cType;
    SQLLEN size;
    SQLRETURN rc;
    const char* state;
    SQLLEN length;
    std::string want;  // the buffer's first bytes; empty: not looked at
  } cases[] = {
      {"i", false, SQL_C_CHAR, 40, SQL_SUCCESS, "", 4, text("1234")},
      {"i", false, SQL_C_CHAR, 3, SQL_ERROR, "22003", -77, ""},
      {"i", false, SQL_C_SLONG, 4, SQL_SUCCESS, "", 4, image(int32_t{1234})},
      {"i", false, SQL_C_SSHORT, 2, SQL_SUCCESS, "", 2, image(int16_t{1234})},
      {"i", false, SQL_C_STINYINT, 1, SQL_ERROR, "22003", -77, ""},
      {"i", false, SQL_C_DOUBLE, 8, SQL_SUCCESS, "", 8, image(1234.0)},
      {"i", false, SQL_C_DEFAULT, 4, SQL_SUCCESS, "", 4, image(int32_t{1234})},
      {"s", false, SQL_C_CHAR, 40, SQL_SUCCESS, "", 25, text("abcdefghijklmnopqrstuvwxy")},
      {"s", false, SQL_C_CHAR, 10, SQL_SUCCESS_WITH_INFO, "01004", 25, text("abcdefghi")},
      {"s", false, SQL_C_CHAR, 0, SQL_SUCCESS_WITH_INFO, "01004", 25, ""},
      {"s", false, SQL_C_WCHAR, 12, SQL_SUCCESS_WITH_INFO, "01004", 50, wide(u"abcde")},
      {"s", false, SQL_C_WCHAR, 60, SQL_SUCCESS, "", 50, wide(u"abcdefghijklmnopqrstuvwxy")},
      {"s", false, SQL_C_BINARY, 4, SQL_SUCCESS_WITH_INFO, "01004", 25, text("abc")},
      {"s", false, SQL_C_SLONG, 4, SQL_ERROR, "22018", -77, ""},
      {"t", false, SQL_C_SLONG, 4, SQL_ERROR, "22018", -77, ""},
      {"u", false, SQL_C_SLONG, 4, SQL_SUCCESS, "", 4, image(int32_t{300})},
      {"u", false, SQL_C_UTINYINT, 1, SQL_ERROR, "22003", -77, ""},
      {"d", false, SQL_C_CHAR, 40, SQL_SUCCESS, "", 5, text("12.25")},
      {"d", false, SQL_C_CHAR, 2, SQL_ERROR, "22003", -77, ""},
      {"d", false, SQL_C_FLOAT, 4, SQL_SUCCESS, "", 4, image(12.25f)},
      {"d", false, SQL_C_SLONG, 4, SQL_SUCCESS_WITH_INFO, "01004", 4, image(int32_t{12})},
      {"n", false, SQL_C_CHAR, 40, SQL_SUCCESS, "", 6, text("123.45")},
      {"n", false, SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, "01004", 6, text("123.")},
      {"n", false, SQL_C_SSHORT, 2, SQL_SUCCESS_WITH_INFO, "01004", 2, image(int16_t{123})},
      {"day", false, SQL_C_TYPE_DATE, 6, SQL_SUCCESS, "", 6, image(day)},
      {"day", false, SQL_C_CHAR, 40, SQL_SUCCESS, "", 10, text("2024-02-29")},
      {"day", false, SQL_C_CHAR, 5, SQL_ERROR, "22003", -77, ""},
      {"at", false, SQL_C_TYPE_TIMESTAMP, 16, SQL_SUCCESS, "", 16, image(at)},
      {"at", false, SQL_C_CHAR, 40, SQL_SUCCESS, "", 23, text("2024-02-29 13:45:06.125")},
      {"at", false, SQL_C_TYPE_DATE, 6, SQL_SUCCESS_WITH_INFO, "01004", 6, image(day)},
      {"si", false, SQL_C_DEFAULT, 2, SQL_SUCCESS, "", 2, image(int16_t{-7})},
      {"si", false, SQL_C_UTINYINT, 1, SQL_ERROR, "22003", -77, ""},
      {"big", false, SQL_C_SBIGINT, 8, SQL_SUCCESS, "", 8, image(int64_t{9007199254740993})},
      {"big", false, SQL_C_SLONG, 4, SQL_ERROR, "22003", -77, ""},
      {"big", false, SQL_C_CHAR, 40, SQL_SUCCESS, "", 16, text("9007199254740993")},
      {"bin", false, SQL_C_BINARY, 8, SQL_SUCCESS, "", 4, "\xde\xad\xbe\xef"},
      {"bin", false, SQL_C_CHAR, 20, SQL_SUCCESS, "", 8, text("DEADBEEF")},
      {"bin", false, SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, "01004", 8, text("DEAD")},
      {"s", true, SQL_C_CHAR, 10, SQL_SUCCESS, "", SQL_NULL_DATA, text("")},
      {"i", true, SQL_C_SLONG, 4, SQL_SUCCESS, "", SQL_NULL_DATA, "\x5a\x5a\x5a\x5a"},
      {"at", true, SQL_C_TYPE_TIMESTAMP, 16, SQL_SUCCESS, "", SQL_NULL_DATA, ""},
  };
  for (const auto& c : cases) {
    Outcome seen[2];
    for (Road road : {Road::kBound, Road::kGetData}) {
      SCOPED_TRACE(std::string(c.column) + (c.nullRow ? " (null)" : "") + " as " + std::to_string(c.cType) + " in " +
                   std::to_string(c.size) + " bytes, " + roadName(road));
      const Outcome o = readThrough(road, s, c.column, c.nullRow, c.cType, c.size);
      EXPECT_EQ(o.rc, c.rc) << o.state;
      EXPECT_EQ(o.state, c.state);
      if (c.rc != SQL_ERROR) {
        EXPECT_EQ(o.length, c.length);
      }
      if (!c.want.empty()) {
        EXPECT_EQ(o.bytes.substr(0, c.want.size()), c.want);
      }
      seen[road == Road::kBound ? 0 : 1] = o;
    }
    EXPECT_EQ(seen[0].bytes, seen[1].bytes) << c.column << " " << c.cType;
  }
}

}  // namespace
