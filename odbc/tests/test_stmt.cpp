// Statement handles, execution and result description, called directly on
// the driver (the driver manager does its own state checks) against the
// SQL test engine.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/trace.h>
#include <qlodbcproto/records.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "drvtest.h"
#include "fetchtest.h"
#include "lnatest.h"
#include "odbctest.h"
#include "qxtest_child.h"

namespace {

// ---------------------------------------------------------------------------
// Texts and codes, without a server

struct ClassifyCase {
  const char* sql;
  // As the table uses them: 100 is a SELECT, 4 and 6 are UPDATE and DELETE with WHERE CURRENT OF,
  // 14 the two known SET options, 32 EXEC with a parenthesis, 1 other text and 0 blank text.
  uint16_t kind;
  uint16_t detail;
  uint32_t params;
  // The name after WHERE CURRENT OF. It stays empty where there is none and also for a name of 19
  // characters, one more than a cursor name may have; the kind is still 4 then.
  const char* positioned;
};

// Question marks count as parameters only outside literals and comments. In "SELECT '?' , ? FROM t
// WHERE a = ? -- ?" the first of four is in a literal and the last in a comment, which leaves 2.
// In 'it''s ?' the doubled quote keeps the literal open, so only the mark after it counts.
TEST(OdbcStmtText, ClassificationTable) {
  const ClassifyCase cases[] = {
      {"   select a from t", 100, 1, 0, ""},
      {"SELECTED a", 1, 0, 0, ""},  // a word, not the keyword
      {"SET  decimalseparatorcomma ON", 14, 0, 0, ""},
      {"set DATETIMEMILLISECONDS", 14, 0, 0, ""},
      {"SET other", 1, 0, 0, ""},
      {"EXEC (p1 ?)", 32, 0, 1, ""},
      {"EXECUTE   (p1)", 32, 0, 0, ""},
      {"EXEC p1", 1, 0, 0, ""},
      {"UPDATE t SET a = ? WHERE CURRENT OF c1", 4, 0, 1, "c1"},
      {"delete from t where current of cur_9", 6, 0, 0, "cur_9"},
      {"UPDATE t SET a = 1 WHERE CURRENT OF abcdefghijklmnopqrs", 4, 0, 0, ""},  // 19 characters
      {"INSERT INTO t VALUES('?', ?) -- ?", 1, 0, 1, ""},
      {"SELECT '?' , ? FROM t WHERE a = ? -- ?", 100, 1, 2, ""},
      {"SELECT /* ? */ 'it''s ?' , ?", 100, 1, 1, ""},
      {"", 0, 0, 0, ""},
      {"   ", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    StmtRecord stmt{};
    // A start value other than 0, so that the check for blank text below proves the count was
    // reset and not merely left alone.
    stmt.rowCount = 7;
    ASSERT_EQ(ClassifySqlText(&stmt, c.sql), 0) << c.sql;
    EXPECT_EQ(stmt.kind, c.kind) << c.sql;
    EXPECT_EQ(stmt.subKind, c.detail) << c.sql;
    EXPECT_EQ(stmt.paramCount, c.params) << c.sql;
    EXPECT_STREQ(stmt.positionedCursorName, c.positioned) << c.sql;
    if (c.kind == 0) {
      EXPECT_EQ(stmt.cursorState, 2) << c.sql;
      EXPECT_EQ(stmt.rowCount, 0) << c.sql;
    }
    // The record lives on the stack and no statement free runs for it, so the text that
    // classification may have attached is released here.
    MemFree(stmt.procedureText);
  }
}

TEST(OdbcStmtText, RequestCodesBecomeOdbcCodes) {
  // Without a server statement there are no server records: every failure
  // still carries one of the driver's own.
  const struct {
    int32_t request;
    // The ODBC return code expected. 2, 99 and 100 are SQL_STILL_EXECUTING, SQL_NEED_DATA and
    // SQL_NO_DATA; these post no record, and neither do 0 and 1. The other requests in the table
    // become -1 with a record, even a positive code such as 42.
    int32_t odbc;
    const char* state;  // of the record posted, "" none
  } cases[] = {
      {0, 0, ""},       {1, 1, ""},          {-14, 2, ""},       {-15, 99, ""},     {-16, 100, ""},
      {-17, -1, "HY000"}, {-19, -1, "HY000"}, {-20, -1, "HY000"}, {-1, -1, "HY000"}, {-13, -1, "HY000"},
      {-18, -1, "HY001"}, {42, -1, "HY000"},
  };
  drvtest::Handles h;
  for (const auto& c : cases) {
    StmtRecord stmt{};
    // The record is passed to SQLGetDiagRec as a statement handle below, so it carries the
    // signature and the connection that an allocated statement would have.
    stmt.signature = kStmtSignature;
    stmt.conn = h.conn;
    EXPECT_EQ(MapServerResult(&stmt, c.request), c.odbc) << c.request;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLCHAR text[256];
    const SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, &stmt, 1, state, &native, text, sizeof text, &length);
    if (c.state[0] == '\0') {
      // No data for record 1 means that the list is empty, so the mapping posted nothing.
      EXPECT_EQ(rc, SQL_NO_DATA) << c.request;
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS) << c.request;
      EXPECT_STREQ(reinterpret_cast<char*>(state), c.state) << c.request;
    }
    // Posted records hang on a statement that is about to leave the stack, so they are freed in
    // each turn.
    DiagListFree(&stmt.diagnostics);
  }
}

TEST(OdbcStmtText, DoubleByteWordsAreQuoted) {
  // Shift-JIS: 0x83 0x65 is one character; 0x95 0x5c has a trail byte that
  // is a backslash.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"SELECT * FROM \x83\x65\x83\x58", "SELECT * FROM \"\x83\x65\x83\x58\""},
      {"SELECT a FROM t WHERE b='\x83\x65'", "SELECT a FROM t WHERE b='\x83\x65'"},
      {"SELECT \"\x83\x65\" FROM t", "SELECT \"\x83\x65\" FROM t"},
      {"SELECT x\x95\x5c,y FROM t", "SELECT \"x\x95\x5c\",y FROM t"},
      {"SELECT a FROM t", "SELECT a FROM t"},
      {"SELECT \x83", "SELECT \"\x83\""},  // a lead byte at the very end stops there
  };
  for (const auto& c : cases) {
    // Every text but the plain one holds a lead byte, including those whose double-byte characters
    // are already quoted and come back unchanged.
    EXPECT_EQ(HasLeadByte(932, c.in.data(), static_cast<int64_t>(c.in.size())), c.in != "SELECT a FROM t");
    // Twice the input plus 3 bytes is the size the quoting needs at worst. The filler makes the
    // check for the closing null below meaningful, since a buffer of zeros would pass it by
    // itself.
    std::vector<char> out(c.in.size() * 2 + 3, '#');
    // The returned length leaves out the closing null. For x 0x95 0x5c the backslash byte is taken
    // together with its lead byte, so the word runs on to the comma and the quotes go around all
    // three bytes.
    const size_t n = QuoteDbcsWords(932, c.in.data(), c.in.size(), out.data());
    EXPECT_EQ(std::string(out.data(), n), c.out);
    EXPECT_EQ(out[n], '\0');
  }
  // The worst case fits the buffer: every byte a lead byte word.
  const std::string leads(9, '\x81');
  // Nine lead bytes give a buffer of 21, and the result together with its closing null must stay
  // within that.
  std::vector<char> out(leads.size() * 2 + 3);
  EXPECT_LE(QuoteDbcsWords(936, leads.data(), leads.size(), out.data()) + 1, out.size());
  // Code page 1252 has single-byte characters only, so bytes that are a pair under 932 are no lead
  // bytes here.
  EXPECT_FALSE(HasLeadByte(1252, "\x83\x65", -1));
}

TEST(OdbcStmtText, CharacterLengthsScaledBetweenCodePages) {
  const struct {
    uint32_t option;
    // Only character types are scaled: 12, 1 and -1 are SQL_VARCHAR, SQL_CHAR and SQL_LONGVARCHAR.
    // Type 4, SQL_INTEGER, keeps its 10 under the option that turns a VARCHAR of 10 into 30.
    int16_t type;
    uint32_t length;
    uint32_t scaled;
    // The length expected with the last argument true, which scales in the other direction.
    // 9329001 leaves 10 alone going forward and makes it 30 in reverse. A length never shrinks in
    // this table, and option 0 or two equal halves such as 12521252 change nothing either way.
    uint32_t reverse;
  } cases[] = {
      {90011252, 12, 10, 30, 10}, {9321252, 12, 10, 20, 10},  {9329001, 12, 10, 10, 30},
      {12529001, 12, 10, 10, 30}, {90009001, 1, 10, 10, 30},  {90001252, -1, 10, 20, 10},
      {90011252, 4, 10, 10, 10},  {12521252, 12, 10, 10, 10}, {0, 12, 10, 10, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScaleCharLength(c.option, c.type, c.length), c.scaled) << c.option;
    EXPECT_EQ(ScaleCharLength(c.option, c.type, c.length, true), c.reverse) << c.option;
  }
}

// ---------------------------------------------------------------------------
// Handles against the engine

struct Connected : fetchtest::Live {
  // The script is a piece of engine setup, such as a list of SQL statements that create the tables
  // of the test. With the empty default a test has to create its own.
  bool open(const std::string& dir, const std::string& script = "") { return Live::open(dir, script); }
  static SQLRETURN run(SQLHSTMT s, const std::string& sql) { return fetchtest::run(s, sql); }
  // Reads the first record only. The buffers start as zeros, so a statement without a record gives
  // an empty state rather than an error, and a comparison with an expected state then fails
  // visibly.
  static std::string stateOf(SQLHSTMT s, std::string* text = nullptr) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, message, sizeof message, &length);
    if (text != nullptr) *text = reinterpret_cast<char*>(message);
    return reinterpret_cast<char*>(state);
  }
  // A failed call leaves the zeroed buffer as it is and so looks like an empty name; a caller that
  // has to tell the two apart asks for the return code as well.
  static std::string cursorName(SQLHSTMT s, SQLRETURN* rc = nullptr) {
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetCursorName(s, name, sizeof name, &length);
    if (rc != nullptr) *rc = r;
    return reinterpret_cast<char*>(name);
  }
};

// The statement states checked in these tests are 1 for nothing prepared or open, 2 for prepared,
// 3 for executed without a result set and 4 for an open cursor. A connection is in state 3 without
// statements and in state 4 while it has one.
ODBC_CHILD_TEST(OdbcStmt, ExecuteDescribeAndCount) {
  Connected c;
  ASSERT_TRUE(c.open(dir)) << c.firstState();
  SQLHSTMT s = c.stmt();
  EXPECT_EQ(c.conn->state, 4);
  ASSERT_EQ(Connected::run(s, "CREATE TABLE t(a INTEGER, b VARCHAR(40))"), SQL_SUCCESS) << Connected::stateOf(s);
  ASSERT_EQ(Connected::run(s, "INSERT INTO t VALUES(1,'x')"), SQL_SUCCESS) << Connected::stateOf(s);
  // A value no count can have, so that the 1 below must have been written by the call.
  SQLLEN rows = -5;
  ASSERT_EQ(SQLRowCount(s, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  SQLSMALLINT count = -1;
  // A statement without a result set answers with success and 0 columns; the question itself is no
  // error.
  EXPECT_EQ(SQLNumResultCols(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(StmtFromHandle(s)->state, 3);

  ASSERT_EQ(Connected::run(s, "INSERT INTO t VALUES(2,'y')"), SQL_SUCCESS) << Connected::stateOf(s);
  // A result set's count is unknown until a row is fetched, then the rows
  // given out; a call still running refuses the question.
  ASSERT_EQ(Connected::run(s, "SELECT a, b FROM t"), SQL_SUCCESS) << Connected::stateOf(s);
  rows = 5;
  ASSERT_EQ(SQLRowCount(s, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, -1);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << Connected::stateOf(s);
  ASSERT_EQ(SQLRowCount(s, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << Connected::stateOf(s);
  ASSERT_EQ(SQLRowCount(s, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 2);
  // No call is running here. The two fields imitate a pending asynchronous call, and both are put
  // back before the cursor is closed, so that the close meets an ordinary statement.
  StmtFromHandle(s)->asyncEnable = 1;
  StmtFromHandle(s)->pendingFlag = 1;
  EXPECT_EQ(SQLRowCount(s, &rows), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY010");
  StmtFromHandle(s)->asyncEnable = 0;
  StmtFromHandle(s)->pendingFlag = 0;
  ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
  ASSERT_EQ(Connected::run(s, "SELECT a, b FROM t WHERE a > 5"), SQL_SUCCESS) << Connected::stateOf(s);
  ASSERT_EQ(SQLRowCount(s, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, -1) << "an empty result before its fetch";
  // An empty result ends with no data on its first fetch but still has an open cursor, which is
  // why the close after it succeeds.
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
  ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);

  ASSERT_EQ(Connected::run(s, "SELECT a, b FROM t"), SQL_SUCCESS) << Connected::stateOf(s);
  EXPECT_EQ(StmtFromHandle(s)->state, 4);
  ASSERT_EQ(SQLNumResultCols(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  const struct {
    SQLUSMALLINT number;
    const char* name;
    SQLSMALLINT type;
  } columns[] = {{1, "a", SQL_INTEGER}, {2, "b", SQL_VARCHAR}};
  for (const auto& col : columns) {
    SQLCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(s, col.number, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
              SQL_SUCCESS)
        << Connected::stateOf(s);
    EXPECT_STREQ(reinterpret_cast<char*>(name), col.name);
    EXPECT_EQ(nameLength, 1);
    EXPECT_EQ(type, col.type);
    if (col.type == SQL_VARCHAR) {
      EXPECT_EQ(size, 40u);
    }
  }
  // Column attributes as a table: numbers and texts.
  const struct {
    SQLUSMALLINT column, field;
    SQLLEN number;
    const char* text;  // null: a numeric field
  } attrs[] = {
      {1, SQL_DESC_COUNT, 2, nullptr},
      {1, SQL_DESC_CONCISE_TYPE, SQL_INTEGER, nullptr},
      {2, SQL_DESC_CONCISE_TYPE, SQL_VARCHAR, nullptr},
      // 40 characters of up to 4 bytes in UTF-8: the length fields of
      // ODBC 3 are the octet length, the ODBC 2 one the column size.
      {2, SQL_DESC_LENGTH, 160, nullptr},
      {2, SQL_COLUMN_LENGTH, 40, nullptr},
      {2, SQL_DESC_OCTET_LENGTH, 160, nullptr},
      {1, SQL_DESC_UNNAMED, 0, nullptr},
      {1, SQL_DESC_NUM_PREC_RADIX, 10, nullptr},
      {2, SQL_DESC_NUM_PREC_RADIX, 0, nullptr},
      {1, SQL_DESC_NAME, 0, "a"},
      {2, SQL_DESC_LABEL, 0, "b"},
      {1, SQL_DESC_SCHEMA_NAME, 0, ""},
      {1, SQL_DESC_LOCAL_TYPE_NAME, 0, ""},
  };
  for (const auto& a : attrs) {
    // The text, the length and the number start with values that no row expects, so an output the
    // call did not fill is noticed.
    char text[64] = "unset";
    SQLSMALLINT length = -1;
    SQLLEN number = -77;
    ASSERT_EQ(SQLColAttribute(s, a.column, a.field, text, sizeof text, &length, &number), SQL_SUCCESS)
        << a.field << " " << Connected::stateOf(s);
    if (a.text != nullptr) {
      EXPECT_STREQ(text, a.text) << a.field;
      // The length leaves out the closing null, so an empty text must report 0 and replace the -1.
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(a.text))) << a.field;
    } else {
      EXPECT_EQ(number, a.number) << a.field;
    }
  }
  // Failures of the description calls.
  EXPECT_EQ(SQLColAttribute(s, 3, SQL_DESC_NAME, nullptr, 0, nullptr, nullptr), SQL_SUCCESS);  // nothing asked
  SQLLEN number = 0;
  // The same column 3 of a two-column result is refused now, because this time there is an output
  // to fill.
  EXPECT_EQ(SQLColAttribute(s, 3, SQL_DESC_TYPE, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "07009");
  // An unknown field of a valid column has a state of its own, HYC00, apart from the 07009 of a
  // column out of range.
  EXPECT_EQ(SQLColAttribute(s, 1, 20, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HYC00");
  // One byte has room for the closing null only. The name is cut to nothing with a warning, yet
  // the length still reports the full 1, so a caller can learn the size it needs.
  SQLCHAR shortName[1];
  SQLSMALLINT nameLength = 0;
  EXPECT_EQ(SQLDescribeCol(s, 1, shortName, sizeof shortName, &nameLength, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Connected::stateOf(s), "01004");
  EXPECT_EQ(nameLength, 1);

  // An open cursor refuses a new statement text and the cursor name.
  EXPECT_EQ(Connected::run(s, "SELECT 1"), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY010");
  // The refused text above has not disturbed the cursor, since it can still be closed here.
  EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
  // The SELECT was executed directly, so no plan is left and the state goes to 1; a prepared one
  // would go back to 2. A second SQLCloseCursor then has no cursor to close and is an error.
  EXPECT_EQ(StmtFromHandle(s)->state, 1);
  EXPECT_EQ(SQLCloseCursor(s), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY010");

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  // With its only statement gone, the connection steps back from 4 to 3.
  EXPECT_EQ(c.conn->state, 3);
}

// SQL text through the wide entries reaches the engine in the client's
// encoding (UTF-8 here), a length counting UTF-16 units; text that is no
// UTF-16 and a bad length are refused before anything is sent.
ODBC_CHILD_TEST(OdbcStmt, WideSqlText) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE w (s VARCHAR(20))"])js")) << c.firstState();
  SQLHSTMT s = c.stmt();
  // The cast is possible because the driver's wide text is UTF-16, with units as wide as char16_t.
  // The const is dropped only to suit the signature of the ODBC calls.
  auto w = [](const char16_t* t) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(t)); };
  const char16_t insert[] = u"INSERT INTO w VALUES ('\u00e9\u6f22\U0001d11e') and the rest";
  // 29 counts units and not characters: 23 up to and including the opening quote, one each for the
  // first two characters, two for U+1D11E, and two for the closing quote and parenthesis. The
  // words after that are cut off; a count by characters would take in one unit too many.
  ASSERT_EQ(SQLPrepareW(s, w(insert), 29), SQL_SUCCESS) << Connected::stateOf(s);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Connected::stateOf(s);
  ASSERT_EQ(SQLExecDirectW(s, w(u"INSERT INTO w VALUES ('x')"), SQL_NTS), SQL_SUCCESS) << Connected::stateOf(s);
  // Taken after the two statements that succeed, so that any frame sent for the refused ones would
  // change the number.
  const size_t frames = c.engine->received().size();
  // 0xD834 is the first half of a surrogate pair, but a quote follows it instead of the second
  // half, so the text cannot be converted.
  const char16_t lone[] = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', u'\'', 0xD834, u'\'', 0};
  EXPECT_EQ(SQLExecDirectW(s, w(lone), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "22018");
  // A negative length other than SQL_NTS, which is -3, is an error even though the text itself is
  // valid.
  EXPECT_EQ(SQLPrepareW(s, w(u"SELECT 1"), -7), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY090");
  EXPECT_EQ(c.engine->received().size(), frames);
  // The dump spells characters beyond ASCII as escapes, with U+1D11E as its two surrogates. The
  // raw literal keeps the backslashes, so the search is for that spelling.
  EXPECT_NE(lnatest::dump(*c.engine).find(R"(VALUES('\u00e9\u6f22\ud834\udd1e');)"), std::string::npos)
      << lnatest::dump(*c.engine);
  EXPECT_NE(lnatest::dump(*c.engine).find("VALUES('x');"), std::string::npos) << lnatest::dump(*c.engine);
}

ODBC_CHILD_TEST(OdbcStmt, FailuresLeaveTheConnectionUsable) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER, b VARCHAR(40))", "INSERT INTO t VALUES(1,'x')"])js"))
      << c.firstState();
  SQLHSTMT s = c.stmt();
  const struct {
    const char* sql;
    // The same failure has a state for each ODBC version: a missing table is 42S02 through
    // SQLGetDiagRec and S0002 through SQLError.
    const char* odbc3;
    const char* odbc2;
    const char* words;  // in the engine's text
  } cases[] = {
      {"SELEC 1", "42000", "37000", "syntax error"},
      {"SELECT a FROM missing", "42S02", "S0002", "no such table"},
  };
  for (const auto& f : cases) {
    EXPECT_EQ(Connected::run(s, f.sql), SQL_ERROR) << f.sql;
    std::string text;
    EXPECT_EQ(Connected::stateOf(s, &text), f.odbc3) << f.sql;
    EXPECT_NE(text.find(f.words), std::string::npos) << text;
    // A failed direct execution leaves neither a plan nor a cursor, so the next text can run
    // without a close in between.
    EXPECT_EQ(StmtFromHandle(s)->state, 1);
    // The ODBC 2 call reads the state as stored.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[256];
    SQLSMALLINT length = 0;
    // The text fails a second time so that SQLError finds a new record, independent of the one
    // already read through SQLGetDiagRec.
    EXPECT_EQ(Connected::run(s, f.sql), SQL_ERROR);
    EXPECT_EQ(SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, s, state, &native, message, sizeof message, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), f.odbc2) << f.sql;
    // The next statement runs and nothing was lost.
    ASSERT_EQ(Connected::run(s, "INSERT INTO t VALUES(2,'y')"), SQL_SUCCESS) << Connected::stateOf(s);
  }
  const std::string dump = lnatest::dump(*c.engine);
  // The row from the setup has to be there beside the new ones, which shows that the failures
  // undid no earlier work.
  EXPECT_NE(dump.find("1,'x'"), std::string::npos) << dump;
  EXPECT_NE(dump.find("2,'y'"), std::string::npos) << dump;
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

ODBC_CHILD_TEST(OdbcStmt, PrepareExecuteAndParameters) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER, b VARCHAR(10))"])js")) << c.firstState();
  SQLHSTMT s = c.stmt();
  SQLSMALLINT count = -1;
  // A missing place for the count is accepted, even on a statement that has nothing prepared.
  EXPECT_EQ(SQLNumParams(s, nullptr), SQL_SUCCESS);
  // Executing before anything was prepared.
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY010");
  SQLCHAR columnName[8];
  EXPECT_EQ(SQLDescribeCol(s, 1, columnName, sizeof columnName, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY010");

  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"SELECT '?' , ? FROM t WHERE a = ? -- ?", SQL_NTS), SQL_SUCCESS)
      << Connected::stateOf(s);
  EXPECT_EQ(StmtFromHandle(s)->state, 2);
  EXPECT_EQ(SQLNumParams(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  // Parameters are numbered from 1. With two of them, 0 and 3 lie just outside the range on either
  // side.
  EXPECT_EQ(SQLDescribeParam(s, 0, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "07009");
  EXPECT_EQ(SQLDescribeParam(s, 3, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "07009");
  // The engine describes every parameter as a nullable VARCHAR(255).
  for (SQLUSMALLINT n : {1, 2}) {
    ASSERT_EQ(SQLDescribeParam(s, n, &type, &size, &digits, &nullable), SQL_SUCCESS) << Connected::stateOf(s);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 255u);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NULLABLE);
  }

  // A prepared statement without parameters runs again and again.
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"INSERT INTO t VALUES(5, 'p')", SQL_NTS), SQL_SUCCESS) << Connected::stateOf(s);
  // Without a result set no cursor opens, so the second execution needs no close before it. Each
  // turn inserts one row and reports 1, not a running total.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Connected::stateOf(s);
    EXPECT_EQ(StmtFromHandle(s)->state, 3);
    SQLLEN rows = 0;
    SQLRowCount(s, &rows);
    EXPECT_EQ(rows, 1);
  }
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"SELECT b FROM t", SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT columns = 0;
  // The columns of a prepared SELECT are known before it is executed.
  EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 1);
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Connected::stateOf(s);
  EXPECT_EQ(StmtFromHandle(s)->state, 4);
  // Closing takes a prepared statement from 4 back to 2, whereas the directly executed SELECT in
  // the first test went to 1.
  EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(StmtFromHandle(s)->state, 2);  // the plan stays
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Connected::stateOf(s);

  // After a direct execution without a result, SQLExecute has nothing to run.
  EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  // No row has a = 99, and this still counts as success. The direct execution also replaces the
  // prepared SELECT, so the SQLExecute after it has no plan to fall back on.
  ASSERT_EQ(Connected::run(s, "DELETE FROM t WHERE a = 99"), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY010");
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

ODBC_CHILD_TEST(OdbcStmt, ScaledCharacterLengths) {
  // The connection's translation option scales what character columns
  // report.
  const struct {
    const char* option;
    // The reported size of a VARCHAR(10) under the option. The first triples it, the second
    // doubles it and the last leaves it at 10, as in the forward column of the scaling table
    // above.
    SQLULEN size;
  } cases[] = {{"90011252", 30}, {"9321252", 20}, {"9329001", 10}};
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE t(b VARCHAR(10))"])js");
  ASSERT_TRUE(e);
  // The option is part of the connection string, so each case gets a connection of its own, while
  // the engine and its table are shared.
  for (const auto& k : cases) {
    drvtest::Handles h;
    qlodbctest::writeFile(dir + "/odbc.ini", "[Eng]\nServerName = 127.0.0.1." + std::to_string(e->port4()) +
                                                 "\nLoopBack = Yes\nUID = u1\nPWD = p1\n");
    ASSERT_EQ(ParseConnectionString(h.conn, (std::string("DSN=Eng;TranslationOption=") + k.option).c_str()), 0);
    ASSERT_EQ(ConnectCore(h.conn), 0) << h.firstState();
    // The connection was made through the inner function instead of an entry point, so the test
    // sets the connected state itself before it allocates a statement.
    h.conn->state = 3;
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &s), SQL_SUCCESS);
    ASSERT_EQ(Connected::run(s, "SELECT b FROM t"), SQL_SUCCESS) << Connected::stateOf(s);
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(s, 1, nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, k.size) << k.option;
    SQLLEN length = 0;
    // The ODBC 2 length field has to agree with the size from SQLDescribeCol, so that both ways of
    // asking see the scaled value.
    ASSERT_EQ(SQLColAttribute(s, 1, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length), SQL_SUCCESS);
    EXPECT_EQ(static_cast<SQLULEN>(length), k.size) << k.option;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  }
}

// A new statement tells the server its default cursor name at once, before
// any request of its own.
ODBC_CHILD_TEST(OdbcStmt, DefaultCursorNameSentAtAllocation) {
  Connected c;
  ASSERT_TRUE(c.open(dir)) << c.firstState();
  // Earlier frames of this kind are counted first, so the check below is about the one that the
  // new statement adds.
  const size_t before = lnatest::frames(*c.engine, lnawire::kProcSetCursorName).size();
  SQLHSTMT s = c.stmt();
  // Read from the record, because SQLGetCursorName would still refuse: it gives no default name
  // before there is a result set.
  const std::string name = StmtFromHandle(s)->cursorName;
  ASSERT_EQ(name.rfind("SQL_CUR", 0), 0u) << name;
  const auto sent = lnatest::frames(*c.engine, lnawire::kProcSetCursorName);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_NE(sent.back().field("decoded").find(name), std::string::npos) << sent.back().field("decoded");
}

ODBC_CHILD_TEST(OdbcStmt, CursorNamesAndStates) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER)", "INSERT INTO t VALUES(1)"])js"))
      << c.firstState();
  // The only statement of the connection: 3 -> 4 -> 3.
  SQLHSTMT z = c.stmt();
  EXPECT_EQ(c.conn->state, 4);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, z), SQL_SUCCESS);
  EXPECT_EQ(c.conn->state, 3);
  SQLHSTMT a = c.stmt();
  SQLHSTMT b = c.stmt();
  SQLRETURN rc = 0;
  // No name before a result set or a name of the application's.
  EXPECT_EQ(Connected::cursorName(a, &rc), "");
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(a), "HY015");
  ASSERT_EQ(Connected::run(a, "SELECT a FROM t"), SQL_SUCCESS) << Connected::stateOf(a);
  // The name given out now is one the driver made up; the application has set none on this
  // statement.
  const std::string given = Connected::cursorName(a, &rc);
  EXPECT_EQ(rc, SQL_SUCCESS);
  ASSERT_EQ(given.rfind("SQL_CUR", 0), 0u) << given;
  // 18 characters is also the longest name SQLSetCursorName accepts below.
  EXPECT_LE(given.size(), 18u);
  // A name holds while a cursor is open.
  EXPECT_EQ(SQLSetCursorName(a, (SQLCHAR*)"other", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(a), "HY010");
  // Cut into a short buffer.
  SQLCHAR small[4];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetCursorName(a, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small)), given.substr(0, 3));
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(given.size()));

  // The rows run one after the other on the same statement, and a later good name replaces an
  // earlier one. Of "cur1xyz" only the first 4 characters are given, so the name that remains at
  // the end is "cur1".
  const struct {
    const char* name;
    SQLSMALLINT length;
    SQLRETURN rc;
    const char* state;
  } names[] = {
      {"abcdefghijklmnopqrs", SQL_NTS, SQL_ERROR, "34000"},  // 19 characters
      {"abcdefghijklmnopqr", SQL_NTS, SQL_SUCCESS, ""},
      {"", SQL_NTS, SQL_ERROR, "34000"},
      {"cur1xyz", 4, SQL_SUCCESS, ""},
  };
  for (const auto& n : names) {
    EXPECT_EQ(SQLSetCursorName(b, (SQLCHAR*)n.name, n.length), n.rc) << n.name;
    if (n.rc == SQL_ERROR) {
      EXPECT_EQ(Connected::stateOf(b), n.state) << n.name;
    }
  }
  EXPECT_EQ(Connected::cursorName(b), "cur1");
  // The sibling's name in other letter case.
  std::string upper = given;
  // The generated name begins with capitals, so lowering it gives the other letter case, whatever
  // the variable is called. The driver must still see it as the sibling's name and refuse it as a
  // duplicate.
  for (char& ch : upper) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(SQLSetCursorName(b, (SQLCHAR*)upper.c_str(), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(b), "3C000");

  // Every new statement of the connection gets a name of its own.
  std::vector<SQLHSTMT> more;
  std::vector<std::string> seen = {given};
  for (int i = 0; i < 3; ++i) {
    more.push_back(c.stmt());
    ASSERT_EQ(Connected::run(more.back(), "SELECT a FROM t"), SQL_SUCCESS);
    const std::string n = Connected::cursorName(more.back());
    // Compared without regard to letter case, because names that differ only in case count as the
    // same.
    for (const auto& s : seen) EXPECT_NE(strcasecmp(s.c_str(), n.c_str()), 0) << n;
    seen.push_back(n);
  }

  // Free options: 7 does nothing, unbind and reset keep the statement.
  const struct {
    SQLUSMALLINT option;
    int16_t stateAfter;
  } options[] = {{7, 4}, {SQL_UNBIND, 4}, {SQL_RESET_PARAMS, 4}, {SQL_CLOSE, 1}, {SQL_CLOSE, 1}};
  for (const auto& o : options) {
    EXPECT_EQ(SQLFreeStmt(a, o.option), SQL_SUCCESS) << o.option;
    EXPECT_EQ(StmtFromHandle(a)->state, o.stateAfter) << o.option;
  }
  EXPECT_EQ(StmtFromHandle(a)->paramsetSize, 1u);
  for (SQLHSTMT h : more) EXPECT_EQ(SQLFreeStmt(h, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(a, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(b, SQL_DROP), SQL_SUCCESS);
  // Every statement of the connection has been dropped by now, so its list must be empty again.
  EXPECT_EQ(RecArrayCount(c.conn->statements), 0u);
  EXPECT_EQ(SQLFreeStmt(nullptr, SQL_DROP), SQL_INVALID_HANDLE);
}

ODBC_CHILD_TEST(OdbcStmt, AsynchronousExecution) {
  Connected c;
  // The delays hold back the engine's answers, so that a first call returns while its request is
  // still pending.
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER)"], "procedures": {"13": {"delay": 300}, "49": {"delay": 300}, "14": {"delay": 300}, "50": {"delay": 300}})js"))
      << c.firstState();
  SQLHSTMT s = c.stmt();
  StmtFromHandle(s)->asyncEnable = 1;
  SQLRETURN rc = Connected::run(s, "INSERT INTO t VALUES(3)");
  EXPECT_EQ(rc, SQL_STILL_EXECUTING);
  // Another function while the call is pending.
  EXPECT_EQ(SQLPrepare(s, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "HY010");
  ASSERT_TRUE(qxtest::waitUntil(
      [&] {
        // Calling the same function with the same text picks up the pending call and does not
        // start another one; the row count of 1 below is that of the single insert.
        rc = Connected::run(s, "INSERT INTO t VALUES(3)");
        return rc != SQL_STILL_EXECUTING;
      },
      20000));
  EXPECT_EQ(rc, SQL_SUCCESS) << Connected::stateOf(s);
  SQLLEN rows = 0;
  SQLRowCount(s, &rows);
  EXPECT_EQ(rows, 1);
  // A failure of the engine while asynchronous: its state on the statement,
  // the connection still usable.
  rc = Connected::run(s, "INSERT INTO missing VALUES(1)");
  ASSERT_TRUE(qxtest::waitUntil(
      [&] {
        // If the call before the loop has already finished, its result stands. Calling again would
        // start a new execution instead of asking about the old one.
        if (rc != SQL_STILL_EXECUTING) return true;
        rc = Connected::run(s, "INSERT INTO missing VALUES(1)");
        return rc != SQL_STILL_EXECUTING;
      },
      20000));
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "42S02");
  // Prepare and execute, each resumed by calling it again.
  SQLCHAR insert[] = "INSERT INTO t VALUES(5)";
  rc = SQL_STILL_EXECUTING;
  ASSERT_TRUE(qxtest::waitUntil(
      [&] {
        // The first turn starts the prepare and later turns resume it. The loop ends at the first
        // other result, so a finished prepare is not begun again.
        rc = SQLPrepare(s, insert, SQL_NTS);
        return rc != SQL_STILL_EXECUTING;
      },
      20000));
  EXPECT_EQ(rc, SQL_SUCCESS) << Connected::stateOf(s);
  EXPECT_EQ(StmtFromHandle(s)->state, 2);
  // Started outside the loop, because the call has to be pending when another function is tried
  // next.
  rc = SQLExecute(s);
  EXPECT_EQ(rc, SQL_STILL_EXECUTING);
  EXPECT_EQ(Connected::run(s, "SELECT 1"), SQL_ERROR);  // another function while it runs
  EXPECT_EQ(Connected::stateOf(s), "HY010");
  ASSERT_TRUE(qxtest::waitUntil(
      [&] {
        rc = SQLExecute(s);
        return rc != SQL_STILL_EXECUTING;
      },
      20000));
  EXPECT_EQ(rc, SQL_SUCCESS) << Connected::stateOf(s);
  EXPECT_EQ(StmtFromHandle(s)->state, 3);
  // Back to synchronous, so the next statement is complete after a single call and needs no loop.
  StmtFromHandle(s)->asyncEnable = 0;
  EXPECT_EQ(Connected::run(s, "INSERT INTO t VALUES(4)"), SQL_SUCCESS) << Connected::stateOf(s);
  const std::string dump = lnatest::dump(*c.engine);
  EXPECT_NE(dump.find("(3)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(4)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(5)"), std::string::npos) << dump;
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

}  // namespace

namespace {

ODBC_CHILD_TEST(OdbcStmt, CatalogAndBookmarkDescriptions) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER, b VARCHAR(10), c INTEGER, d VARCHAR(20), e INTEGER)"])js"))
      << c.firstState();
  SQLHSTMT s = c.stmt();
  ASSERT_EQ(Connected::run(s, "SELECT a, b, c, d, e FROM t"), SQL_SUCCESS) << Connected::stateOf(s);
  // Column 0 is the bookmark: none while bookmarks are off, then fixed and
  // variable.
  EXPECT_EQ(SQLDescribeCol(s, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "07009");
  const struct {
    uint32_t useBookmarks;
    SQLSMALLINT type;
  } marks[] = {{1, SQL_BIGINT}, {2, SQL_BINARY}};
  for (const auto& m : marks) {
    // Set in the record directly, with the cursor already open. Value 1 describes the bookmark as
    // a BIGINT and 2 as a BINARY; both are 8 bytes long, have no name and cannot be null.
    StmtFromHandle(s)->useBookmarks = m.useBookmarks;
    SQLCHAR name[8] = "x";
    SQLSMALLINT length = -1, type = 0, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(s, 0, name, sizeof name, &length, &type, &size, nullptr, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, m.type);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(nullable, 0);
  }
  // The same records read as a column catalog result: the fixed table's
  // names, types and sizes, whatever the server described.
  StmtFromHandle(s)->subKind = 6;
  const struct {
    SQLUSMALLINT number;
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT nullable;
  } fixed[] = {{1, "TABLE_QUALIFIER", SQL_VARCHAR, 128, 1}, {3, "TABLE_NAME", SQL_VARCHAR, 128, 0},
               {5, "DATA_TYPE", SQL_SMALLINT, 5, 0}};
  for (const auto& f : fixed) {
    SQLCHAR name[32] = {};
    SQLSMALLINT type = 0, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(s, f.number, name, sizeof name, nullptr, &type, &size, nullptr, &nullable), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), f.name);
    EXPECT_EQ(type, f.type) << f.name;
    EXPECT_EQ(size, f.size) << f.name;
    EXPECT_EQ(nullable, f.nullable) << f.name;
  }
  SQLLEN number = 0;
  ASSERT_EQ(SQLColAttribute(s, 5, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  // A SMALLINT has up to 5 digits, and its display size below is 6 because the sign takes a place,
  // as in -32768.
  EXPECT_EQ(number, 5);
  ASSERT_EQ(SQLColAttribute(s, 5, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 6);
  ASSERT_EQ(SQLColAttribute(s, 1, SQL_DESC_SEARCHABLE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_SEARCHABLE);
  // Five records but eighteen catalog columns: the smaller count shows.
  SQLSMALLINT count = 0;
  EXPECT_EQ(SQLNumResultCols(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 5);
  // The catalog table does have a sixth column, but the result has only five records, so the
  // smaller count is also the limit for describing.
  EXPECT_EQ(SQLDescribeCol(s, 6, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(Connected::stateOf(s), "07009");
  // Back to the value of a SELECT, so that the end of the results is handled for the statement
  // that really ran.
  StmtFromHandle(s)->subKind = 1;

  // The end of the results closes the cursor.
  EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << Connected::stateOf(s);
  EXPECT_EQ(StmtFromHandle(s)->state, 1);
  // With the cursor gone there are no columns left: the count is 0 with success, and describing
  // column 1 is an error.
  EXPECT_EQ(SQLNumResultCols(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(SQLDescribeCol(s, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

ODBC_CHILD_TEST(OdbcStmt, CancelClosesAndNativeSqlCopies) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER)"])js")) << c.firstState();
  SQLHSTMT s = c.stmt();
  ASSERT_EQ(Connected::run(s, "SELECT a FROM t"), SQL_SUCCESS) << Connected::stateOf(s);
  // Nothing runs in the background: the cancel closes the cursor.
  EXPECT_EQ(SQLCancel(s), SQL_SUCCESS) << Connected::stateOf(s);
  EXPECT_EQ(StmtFromHandle(s)->state, 1);
  // An error here confirms that the cancel has already closed the cursor.
  EXPECT_EQ(SQLCloseCursor(s), SQL_ERROR);
  // The text goes to the server as it stands.
  const std::string text = "SELECT {fn UCASE(b)} FROM t WHERE a = ?";
  SQLCHAR out[64];
  SQLINTEGER length = 0;
  // The escape clause in braces comes back untranslated, and the length is that of the text
  // without its closing null.
  EXPECT_EQ(SQLNativeSql(c.dbc, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), text);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(text.size()));
  // The length 6 limits the input to SELECT. Four bytes of output hold SEL and the closing null,
  // and the reported length is still 6.
  EXPECT_EQ(SQLNativeSql(c.dbc, (SQLCHAR*)text.c_str(), 6, out, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "SEL");
  EXPECT_EQ(length, 6);
  // SQLNativeSql works on a connection, so its warning is read from there and not from the
  // statement.
  EXPECT_EQ(c.firstState(), "01004");
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// Parameters bound on the implicit parameter descriptor, as the binding
// calls leave them.
void bindParam(SQLHSTMT s, uint32_t number, int16_t cType, int16_t sqlType, void* data, int64_t bufferLength,
               int64_t* indicator) {
  StmtRecord* stmt = StmtFromHandle(s);
  DescField f = DescFieldNew();
  f.conciseType = f.type = cType;
  // Only the address is stored. The caller's variable has to outlive every execution, and a value
  // changed in it later is the one that gets sent.
  f.dataPtr = f.boundData = data;
  f.octetLength = bufferLength;
  // One variable serves as both length and null indicator: it holds a byte count, SQL_NTS or
  // SQL_NULL_DATA.
  f.octetLengthPtr = f.indicatorPtr = indicator;
  f.paramNumber = number;
  f.paramType = SQL_PARAM_INPUT;
  f.sqlType = sqlType;
  f.columnSize = 10;
  f.paramFlags = kParamBound;
  f.present = 1;
  // Parameters count from 1 and the list from 0, so parameter 2 goes to index 1. A failed
  // assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(RecArraySetAt(stmt->paramBindings, &f, number - 1), kRecOk);
}

ODBC_CHILD_TEST(OdbcStmt, BoundParametersTravelWithTheExecution) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER, b VARCHAR(10))"])js")) << c.firstState();
  SQLHSTMT s = c.stmt();
  SQLINTEGER a = 7;
  char b[11] = "seven";
  int64_t aInd = 0, bInd = SQL_NTS;
  // Bound before there is any statement text. The bindings last through the direct execution and
  // the prepare after it, so they are not repeated.
  bindParam(s, 1, SQL_C_LONG, SQL_INTEGER, &a, sizeof a, &aInd);
  bindParam(s, 2, SQL_C_CHAR, SQL_VARCHAR, b, sizeof b, &bInd);
  ASSERT_EQ(Connected::run(s, "INSERT INTO t VALUES(?, ?)"), SQL_SUCCESS) << Connected::stateOf(s);
  // Prepared once, run with the values of each execution.
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"INSERT INTO t VALUES(?, ?)", SQL_NTS), SQL_SUCCESS) << Connected::stateOf(s);
  const struct {
    SQLINTEGER a;
    const char* b;
    // The length decides what is sent: "nine!" with 4 arrives as nine, and SQL_NULL_DATA makes a
    // NULL whatever the buffer holds.
    int64_t bInd;
  } rows[] = {{8, "eight", SQL_NTS}, {9, "nine!", 4}, {10, "", SQL_NULL_DATA}};
  for (const auto& r : rows) {
    a = r.a;
    // The longest text has 5 characters, so with its closing null it fits the 11 bytes that were
    // bound.
    std::strcpy(b, r.b);
    bInd = r.bInd;
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Connected::stateOf(s);
  }
  const std::string dump = lnatest::dump(*c.engine);
  for (const char* row : {"7,'seven'", "8,'eight'", "9,'nine'", "10,NULL"})
    EXPECT_NE(dump.find(row), std::string::npos) << row << " in " << dump;
  EXPECT_EQ(StmtFromHandle(s)->inputEntries, nullptr);  // the copies went with the execution
  EXPECT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
  // The reset removes the bindings themselves and does not merely clear their values.
  EXPECT_EQ(RecArrayCount(StmtFromHandle(s)->paramBindings), 0u);
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

ODBC_CHILD_TEST(OdbcStmt, DateColumnsByVersion) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE d(x DATE, y TIMESTAMP)"])js")) << c.firstState();
  SQLHSTMT s = c.stmt();
  ASSERT_EQ(Connected::run(s, "SELECT x, y FROM d"), SQL_SUCCESS) << Connected::stateOf(s);
  const struct {
    int32_t version;
    SQLUSMALLINT column, field;
    // The concise type follows the version, while SQL_DESC_TYPE is SQL_DATETIME in both. The
    // lengths are those of the written forms: 10 for yyyy-mm-dd and 23 for a timestamp with three
    // decimals.
    SQLLEN value;
  } cases[] = {
      {SQL_OV_ODBC3, 1, SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE}, {SQL_OV_ODBC2, 1, SQL_DESC_CONCISE_TYPE, SQL_DATE},
      {SQL_OV_ODBC3, 1, SQL_DESC_TYPE, SQL_DATETIME},          {SQL_OV_ODBC2, 1, SQL_DESC_TYPE, SQL_DATETIME},
      {SQL_OV_ODBC3, 1, SQL_DESC_OCTET_LENGTH, 10},            {SQL_OV_ODBC3, 2, SQL_DESC_OCTET_LENGTH, 23},
      {SQL_OV_ODBC3, 2, SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP}, {SQL_OV_ODBC2, 2, SQL_DESC_CONCISE_TYPE, SQL_TIMESTAMP},
  };
  for (const auto& k : cases) {
    // The version is changed under an open result, so the driver has to translate the type when it
    // is asked and not when the statement is executed.
    static_cast<EnvRecord*>(c.env)->odbcVersion = k.version;
    SQLLEN value = -1;
    ASSERT_EQ(SQLColAttribute(s, k.column, k.field, nullptr, 0, nullptr, &value), SQL_SUCCESS) << k.field;
    EXPECT_EQ(value, k.value) << k.version << " " << k.column << " " << k.field;
  }
  // Put back because the last row left the environment at ODBC 2, where the check below would see
  // SQL_DATE.
  static_cast<EnvRecord*>(c.env)->odbcVersion = SQL_OV_ODBC3;
  SQLSMALLINT type = 0;
  ASSERT_EQ(SQLDescribeCol(s, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_TYPE_DATE);
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

ODBC_CHILD_TEST(OdbcStmt, EntryPointsTraceTheirCalls) {
  Connected c;
  ASSERT_TRUE(c.open(dir, R"js("sql": ["CREATE TABLE t(a INTEGER)"])js")) << c.firstState();
  qlodbctest::writeFile(dir + "/odbc.ini", "[Trace]\nOdbcTrace = 0x2\nTraceOutput = " + dir + "/odbc.trc\n\n[Eng]\n");
  uint32_t level = 0;
  TraceChannel* trace = TraceOpen("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI", "Eng", "OdbcTrace", &level);
  ASSERT_NE(trace, nullptr);
  // The connection was made before the trace settings were written, so the channel is attached by
  // hand. Calls from the statement's allocation on are then traced.
  c.conn->server->trace = trace;
  SQLHSTMT s = c.stmt();
  ASSERT_EQ(Connected::run(s, "SELECT a FROM t"), SQL_SUCCESS) << Connected::stateOf(s);
  SQLSMALLINT count = 0;
  SQLNumResultCols(s, &count);
  // The call is refused because the cursor is open, but its text has passed through the traced
  // entry point. It carries a password only so that the last check can look for it in the file.
  EXPECT_EQ(Connected::run(s, "UPDATE t SET a = 1 WHERE 'PWD=secret' <> ''"), SQL_ERROR);  // a cursor is open
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
  // Detached before it is closed, so that the connection does not keep a pointer to a closed
  // channel. The file is read only after the close.
  c.conn->server->trace = nullptr;
  TraceClose(trace);
  const std::string text = qlodbctest::readFile(dir + "/odbc.trc");
  char handle[32];
  // The trace writes a handle as its address, in hexadecimal with at least eight digits, so the
  // expected lines are built in the same form.
  std::snprintf(handle, sizeof handle, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)));
  // In the expected lines -3 is SQL_NTS, the length as the caller gave it, and the 1 after the
  // handle in SQLFreeStmt is SQL_DROP.
  for (const std::string& line :
       {std::string("SQLAllocStmt(0x"), "SQLExecDirect(" + std::string(handle) + ", \"SELECT a FROM t\", -3)",
        std::string("SQLExecDirect returned 0"), "SQLNumResultCols(" + std::string(handle) + ", 0x",
        std::string("SQLFreeStmt(") + handle + ", 1)", std::string("SQLFreeStmt returned 0")})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

}  // namespace
