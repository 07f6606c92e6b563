// The internals the driver's entry points build on, called through the
// static library against the SQL test engine: each does what its callers
// rely on (see odbc/driver/INTERFACES.md).
#include <qlodbcdrv/catalog.h>
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/datetime.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/startup.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/trace.h>
#include <qlodbcproto/requests.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <string>

#include "fetchtest.h"

namespace {

using fetchtest::Live;
using fetchtest::state;

// Calls the driver's statement, row buffer, catalog and connection functions directly, mixed with
// a few ODBC entry points, and compares return codes, record fields and fetched rows. The four
// tests open a fresh connection on the two-row table t seeded here. firstColumn drains a result
// through FetchInternal and GetDataTranslated into one string, so a whole result can be compared
// at once. Steps inside a test build on each other: later queries expect the rows that earlier
// ones inserted or changed, and a result is let go before the same statement is used again.
const char* const kTable =
    R"js("sql": ["CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))",
                 "INSERT INTO t VALUES (1, 'one'), (2, 'two')"])js";

// Every row's first column as text joined by ",".
std::string firstColumn(StmtRecord* st, uint16_t column = 1) {
  // The loop stops at whatever FetchInternal returns other than 0, so an error ends the text just
  // as the end of the rows does and shows up as a shorter string. The single status entry means
  // the statement must fetch one row at a time.
  std::string out;
  uint32_t fetched = 0;
  uint16_t status[1] = {};
  while (FetchInternal(st, true, SQL_FETCH_NEXT, 0, &fetched, status) == 0) {
    char v[64] = {};
    int32_t n = 0;
    EXPECT_EQ(GetDataTranslated(st, 1, column, SQL_C_CHAR, v, sizeof v, &n), 0);
    // A length of -1 is SQL_NULL_DATA. It becomes the word NULL, so a null can be told from an
    // empty value.
    out += (out.empty() ? "" : ",") + std::string(n == -1 ? "NULL" : v);
  }
  return out;
}

ODBC_CHILD_TEST(DriverSeams, StatementInternals) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  StmtRecord* st = nullptr;
  ASSERT_EQ(StmtAlloc(f.conn, &st), 0);
  ASSERT_NE(st, nullptr);
  // Classification and the texts.
  EXPECT_EQ(ClassifySqlText(st, "SELECT id FROM t WHERE name = '?' AND id = ?"), 0);
  // The question mark inside the quotes is text and not a marker, so two of them in the statement
  // give one parameter.
  EXPECT_EQ(st->paramCount, 1u);
  EXPECT_EQ(st->kind, kStmtKindResult);
  const char* q = "SELECT 'from' FROM t";
  // The quoted 'from' starts at offset 8 and must be passed over; the keyword itself starts at 14.
  EXPECT_EQ(FindKeywordInSql(q, "FROM"), q + 14);
  // A prepared statement with a bound parameter, executed.
  EXPECT_EQ(PrepareInternal(st, "INSERT INTO t (id, name) VALUES (?, 'three')"), 0) << state(SQL_HANDLE_STMT, st);
  // Binding keeps the address of id, not its value, so the variable has to stay alive until
  // ExecuteInternal has run.
  SQLINTEGER id = 3;
  EXPECT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), 0);
  EXPECT_EQ(PrepareAllParamData(st), 0);
  EXPECT_EQ(st->inputEntryCount, 1u);
  // The entries just built are dropped on the statement and in the protocol record, so that the
  // execution below starts from the binding alone and builds its own.
  StmtFreeParamEntries(st);
  LnaFreeParamLists(st->protocol);
  EXPECT_EQ(st->inputEntryCount, 0u);
  EXPECT_EQ(ExecuteInternal(st), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_EQ(st->rowCount, 1);
  // A direct execution and its rows; the next result ends the results.
  EXPECT_EQ(ExecDirectInternal(st, "SELECT name FROM t ORDER BY id"), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_EQ(firstColumn(st), "one,two,three");
  // 100 is SQL_NO_DATA: the single SELECT has no further result.
  EXPECT_EQ(MoreResultsInternal(st), 100);
  EXPECT_EQ(MapServerResult(st, LnaFreeStmtSP(st->protocol, 0)), 0);
  StmtResetResults(st);
  EXPECT_EQ(st->resultColumns, nullptr);
  // Block fetches of both forms.
  EXPECT_EQ(ExecDirectInternal(st, "SELECT id FROM t ORDER BY id"), 0);
  uint32_t fetched = 0;
  uint16_t status[1] = {};
  // Passes false where firstColumn passes true. One row of three is read, so the result is let go
  // with rows still waiting before the statement is used again.
  EXPECT_EQ(FetchInternal(st, false, SQL_FETCH_NEXT, 0, &fetched, status), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_EQ(fetched, 1u);
  LnaFreeStmtSP(st->protocol, 0);
  // The cursor name goes to the server and stays on the statement.
  EXPECT_EQ(SQLSetCursorName(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("seam_cursor")), SQL_NTS), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_STREQ(st->cursorName, "seam_cursor");
  EXPECT_EQ(SQLCancel(st), 0);
  // Values were read with GetDataTranslated and no column was ever bound, so the count stays 0.
  EXPECT_EQ(BoundColumnCount(st), 0u);
  StmtFree(st);
}

ODBC_CHILD_TEST(DriverSeams, RowsAndBindings) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT h = f.stmt();
  StmtRecord* st = StmtFromHandle(h);
  // Concurrency must be chosen before the statement runs. The ODBC default is read-only, under
  // which the positioned update and the bulk add further down could not work.
  ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
  ASSERT_EQ(fetchtest::run(h, "SELECT id, name FROM t ORDER BY id"), SQL_SUCCESS);
  int32_t ids[1] = {};
  SQLLEN idLength = 0;
  // 20 characters of the VARCHAR(20) column plus the terminator.
  char names[1][21] = {};
  SQLLEN nameLength = 0;
  ASSERT_EQ(SQLBindCol(h, 1, SQL_C_LONG, ids, 0, &idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(h, 2, SQL_C_CHAR, names, sizeof names[0], &nameLength), SQL_SUCCESS);
  // Record 1 is column 1. The bookmark column has a field apart from these records, which stays
  // unbound here and isn't part of the count of 2.
  const DescField* bound = DescFieldAt(StmtRowBindings(st).records, 1);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->dataPtr, ids);
  EXPECT_EQ(RowBookmarkField(st).dataPtr, nullptr);
  EXPECT_EQ(BoundColumnCount(st), 2u);
  ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
  ASSERT_NE(st->rowStatusInternal, nullptr);
  EXPECT_EQ(st->rowStatusInternal[0], SQL_ROW_SUCCESS);
  // Values stored into the row buffer are what the positioned update sends.
  EXPECT_EQ(StoreRowBufferValue(st, 1, 2, "ONE", 3, SQL_C_CHAR), SQL_SUCCESS);
  // After the row and column numbers come the value, its length in bytes and its C type. ids still
  // holds the 1 that SQLFetch wrote, so the key stays the same and only the name changes.
  EXPECT_EQ(StoreRowBufferValue(st, 1, 1, ids, 4, SQL_C_SLONG), SQL_SUCCESS);
  std::strcpy(names[0], "ONE");
  nameLength = SQL_NTS;
  EXPECT_EQ(SetPosInternal(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, h);
  // The bulk add takes its new row from the bound buffers, so they are filled with 7 and 'seven'
  // first.
  ids[0] = 7;
  idLength = 4;
  std::strcpy(names[0], "seven");
  EXPECT_EQ(BulkOperationsInternal(st, SQL_ADD), SQL_SUCCESS) << state(SQL_HANDLE_STMT, h);
  SQLCloseCursor(h);
  // Column 1 of the next query is a name. With the old binding left in place, the fetch would have
  // to convert 'ONE' to an integer for ids.
  SQLFreeStmt(h, SQL_UNBIND);
  ASSERT_EQ(fetchtest::run(h, "SELECT name FROM t ORDER BY id"), SQL_SUCCESS);
  EXPECT_EQ(firstColumn(st), "ONE,two,seven");
}

ODBC_CHILD_TEST(DriverSeams, CatalogRequests) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  StmtRecord* st = StmtFromHandle(f.stmt());
  // column is the 1-based result column to compare, and rows is the text firstColumn must return
  // for it; an empty text stands for a result without rows.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    uint16_t column;
    const char* rows;
  };
  const Case cases[] = {
      {"tables", [st] { return CatTables(st, nullptr, nullptr, "t", 0); }, 3, "t"},
      {"catalogs", [st] { return CatListCatalogs(st); }, 3, ""},
      {"schemas", [st] { return CatListSchemas(st); }, 3, ""},
      {"columns", [st] { return CatColumns(st, nullptr, nullptr, "t", nullptr); }, 4, "id,name"},
      {"keys", [st] { return CatPrimaryKeys(st, nullptr, nullptr, "t"); }, 4, "id"},
      {"foreign", [st] { return CatForeignKeys(st, nullptr, nullptr, "t", nullptr, nullptr, nullptr); }, 3, ""},
      {"statistics", [st] { return CatStatistics(st, nullptr, nullptr, "t", 1, 0); }, 3, "t"},
      {"special", [st] { return CatSpecialColumns(st, 1, nullptr, nullptr, "t", 0, 1); }, 2, "id"},
      {"procedures", [st] { return CatProcedures(st, nullptr, nullptr, "%"); }, 3, ""},
      {"procedure columns", [st] { return CatProcedureColumns(st, nullptr, nullptr, "%", nullptr); }, 3, ""},
  };
  for (const Case& c : cases) {
    // The cases share one statement, so what the previous result left on the statement and in the
    // protocol record is cleared before the next request.
    StmtResetResults(st);
    LnaResetResultState(st->protocol);
    ASSERT_EQ(c.call(), 0) << c.what << " " << state(SQL_HANDLE_STMT, st);
    // No execution has gone through the statement, so the test itself marks it as holding a result
    // before firstColumn fetches.
    st->kind = kStmtKindResult;
    st->state = 4;
    EXPECT_EQ(firstColumn(st, c.column), c.rows) << c.what;
    LnaFreeStmtSP(st->protocol, 0);
  }
}

ODBC_CHILD_TEST(DriverSeams, ConnectionAndTypes) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  ConnRecord* conn = f.conn;
  const int32_t index = TypeIndexByTypeAndSize(conn, SQL_VARCHAR, 20, 0, false, false);
  // A negative index means no match. It must be ruled out before the cast below, which would turn
  // -1 into 65535.
  ASSERT_GE(index, 0);
  EXPECT_EQ(TypeSqlOfIndex(conn, static_cast<uint16_t>(index)), SQL_VARCHAR);
  EXPECT_EQ(TypeDefaultCOfIndex(conn, static_cast<uint16_t>(index)), SQL_C_CHAR);
  const int32_t named = TypeIndexByTypeAndName(conn, SQL_INTEGER, "integer");
  ASSERT_GE(named, 0);
  EXPECT_EQ(TypeSqlOfIndex(conn, static_cast<uint16_t>(named)), SQL_INTEGER);
  // Type and name have to agree: the name BIGINT finds nothing under SQL_INTEGER.
  EXPECT_LT(TypeIndexByTypeAndName(conn, SQL_INTEGER, "BIGINT"), 0);
  EXPECT_GE(TypeIndexBySqlType(conn, SQL_DOUBLE), 0);
  EXPECT_LT(TypeIndexBySqlType(conn, SQL_GUID), 0);
  // 11 and 93 are the ODBC 2 and ODBC 3 codes for a timestamp. Code 4, an integer, has no second
  // form and comes back unchanged.
  EXPECT_EQ(DateTimeCodeForVersion(11, 3), 93);
  EXPECT_EQ(DateTimeCodeForVersion(93, 2), 11);
  EXPECT_EQ(DateTimeCodeForVersion(4, 2), 4);
  // Lengths between code pages: unchanged without a double-byte pair.
  EXPECT_EQ(ScaleCharLength(0, SQL_VARCHAR, 10), 10u);
  EXPECT_EQ(ScaleCharLength(0, SQL_INTEGER, 4, true), 4u);
  EXPECT_EQ(EncodingIndexByName("utf-8"), EncodingIndexByName("UTF-8"));
  EXPECT_EQ(EncodingCodePage(EncodingIndexByName("no such encoding")), 0u);
  InfoValue v{};
  EXPECT_EQ(GetInfoValue(conn, SQL_SEARCH_PATTERN_ESCAPE, &v), 0);
  EXPECT_EQ(v.kind, kInfoText);
  EXPECT_EQ(GetInfoValue(conn, SQL_MAX_TABLE_NAME_LEN, &v), 0);
  EXPECT_EQ(v.kind, kInfoShort);
  // Texts of the catalog calls.
  ArgText a{};
  // The text is four characters long against a limit of 3, yet it is accepted: the backslash
  // escapes the underscore and doesn't count. The plain four characters of "abcd" are refused
  // under the same limit.
  EXPECT_EQ(ArgPrepare(nullptr, &a, "a\\_b", SQL_NTS, 3, '\\'), 5100);
  FreeArgTexts(&a, 1);
  EXPECT_EQ(ArgPrepare(nullptr, &a, "abcd", SQL_NTS, 3, '\\'), 5147);
  EXPECT_EQ(ArgPrepare(nullptr, &a, "abcd", 4, 0, '\\'), 5160);
  // A null argument is accepted whatever length comes with it, and leaves a null text.
  EXPECT_EQ(ArgPrepare(nullptr, &a, nullptr, 4, 3, '\\'), 5100);
  EXPECT_EQ(a.text, nullptr);
  // The transaction and the server session.
  EXPECT_EQ(CommitCore(conn), 0);
  EXPECT_EQ(RollbackCore(conn), 0);
  EXPECT_EQ(DisconnectCore(conn), 0);
  // The same record connects again after its disconnect, so what ConnectCore needs must outlive
  // DisconnectCore.
  EXPECT_EQ(ConnectCore(conn), 0);
  // No trace is asked for: no channel.
  uint32_t level = 7;
  // level starts at 7 so that the 0 checked below can only have been written by the call.
  EXPECT_EQ(OpenDsnTrace(nullptr, "Eng", "OdbcTrace", &level), nullptr);
  EXPECT_EQ(level, 0u);
  EnvRecord* env = nullptr;
  ASSERT_EQ(EnvRecordAlloc(&env), 0);
  EnvRecordFree(env);
}

}  // namespace
