// The interface between the driver's two halves, called by its own names
// through the static library against the SQL test engine: each entry does
// what its callers rely on (see odbc/driver/INTERFACES.md).
#include <qlodbcdrv/catalog.h>
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/datetime.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/drvmem.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/seams.h>
#include <qlodbcdrv/startup.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcdrv/textutil.h>
#include <qlodbcdrv/trace.h>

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

const char* const kTable =
    R"js("sql": ["CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))",
                 "INSERT INTO t VALUES (1, 'one'), (2, 'two')"])js";

// Every row's first column as text joined by ",".
std::string firstColumn(StmtRecord* st, uint16_t column = 1) {
  std::string out;
  uint32_t fetched = 0;
  uint16_t status[1] = {};
  while (FetchScrollRequest(st, SQL_FETCH_NEXT, 0, &fetched, status) == 0) {
    char v[64] = {};
    int32_t n = 0;
    EXPECT_EQ(ConvertColumnValue(st, 1, column, SQL_C_CHAR, v, sizeof v, &n), 0);
    out += (out.empty() ? "" : ",") + std::string(n == -1 ? "NULL" : v);
  }
  return out;
}

ODBC_CHILD_TEST(DriverSeams, StatementInternals) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  StmtRecord* st = nullptr;
  ASSERT_EQ(AllocStatement(f.conn, &st), 0);
  ASSERT_NE(st, nullptr);
  // Classification and the texts.
  EXPECT_EQ(ClassifyStatement(st, "SELECT id FROM t WHERE name = '?' AND id = ?"), 0);
  EXPECT_EQ(st->paramCount, 1u);
  EXPECT_EQ(st->kind, kStmtKindResult);
  const char* q = "SELECT 'from' FROM t";
  EXPECT_EQ(FindOutsideLiterals(q, "FROM"), q + 14);
  char copy[64] = {};
  EXPECT_EQ(CopyStatementText(f.conn, st, "SELECT 1", copy), 0);
  EXPECT_STREQ(copy, "SELECT 1");
  // A prepared statement with a bound parameter, executed.
  EXPECT_EQ(PrepareRequest(st, "INSERT INTO t (id, name) VALUES (?, 'three')"), 0) << state(SQL_HANDLE_STMT, st);
  SQLINTEGER id = 3;
  EXPECT_EQ(BindParameterInternal(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), 0);
  EXPECT_EQ(MarshalParameter(st, 0), 0);
  EXPECT_EQ(st->inputEntryCount, 1u);
  FreeParameterBuffers(st);
  EXPECT_EQ(st->inputEntryCount, 0u);
  EXPECT_EQ(ExecuteRequest(st), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_EQ(st->rowCount, 1);
  // A direct execution and its rows; the next result ends the results.
  EXPECT_EQ(ExecDirectRequest(st, "SELECT name FROM t ORDER BY id"), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_EQ(firstColumn(st), "one,two,three");
  EXPECT_EQ(NextResultRequest(st), 100);
  EXPECT_EQ(CloseStatementRequest(st), 0);
  EXPECT_EQ(FreeDescription(st), 0);
  ResetResults(st);
  EXPECT_EQ(st->resultColumns, nullptr);
  // Block fetches of both forms.
  EXPECT_EQ(ExecDirectRequest(st, "SELECT id FROM t ORDER BY id"), 0);
  uint32_t fetched = 0;
  uint16_t status[1] = {};
  EXPECT_EQ(ExtendedFetchRequest(st, SQL_FETCH_NEXT, 0, &fetched, status), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_EQ(fetched, 1u);
  CloseStatementRequest(st);
  // The cursor name goes to the server and stays on the statement.
  EXPECT_EQ(SetCursorNameRequest(st, "seam_cursor", SQL_NTS), 0) << state(SQL_HANDLE_STMT, st);
  EXPECT_STREQ(st->cursorName, "seam_cursor");
  EXPECT_EQ(CancelStatement(st), 0);
  EXPECT_EQ(CountBoundColumns(st), 0);
  EXPECT_EQ(DropStatementRequest(st), 0);
}

ODBC_CHILD_TEST(DriverSeams, RowsAndBindings) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT h = f.stmt();
  StmtRecord* st = StmtFromHandle(h);
  ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
  ASSERT_EQ(fetchtest::run(h, "SELECT id, name FROM t ORDER BY id"), SQL_SUCCESS);
  int32_t ids[1] = {};
  SQLLEN idLength = 0;
  char names[1][21] = {};
  SQLLEN nameLength = 0;
  ASSERT_EQ(SQLBindCol(h, 1, SQL_C_LONG, ids, 0, &idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(h, 2, SQL_C_CHAR, names, sizeof names[0], &nameLength), SQL_SUCCESS);
  EXPECT_EQ(ColumnIsBound(h, 1), 1);
  EXPECT_EQ(ColumnIsBound(h, 3), 0);
  EXPECT_EQ(ColumnIsBound(h, 0), 0);
  EXPECT_EQ(CountBoundColumns(st), 2);
  ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
  uint16_t copied[1] = {99};
  CopyRowStatus(h, copied, 1);
  EXPECT_EQ(copied[0], SQL_ROW_SUCCESS);
  // A bound column takes no unchecked value; the checked form stores it.
  EXPECT_EQ(StoreBoundValue(h, 1, 2, SQL_C_CHAR, "ONE", 3, 3, 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, h), "07009");
  EXPECT_EQ(StoreBoundValue(h, 1, 2, SQL_C_CHAR, "ONE", 3, 3, 1), SQL_SUCCESS);
  EXPECT_EQ(PutRowValue(st, 1, 1, SQL_C_SLONG, ids, 4, 4), SQL_SUCCESS);
  std::strcpy(names[0], "ONE");
  nameLength = SQL_NTS;
  EXPECT_EQ(PositionedRequest(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, h);
  ids[0] = 7;
  idLength = 4;
  std::strcpy(names[0], "seven");
  EXPECT_EQ(BulkRequest(st, SQL_ADD), SQL_SUCCESS) << state(SQL_HANDLE_STMT, h);
  SQLCloseCursor(h);
  SQLFreeStmt(h, SQL_UNBIND);
  ASSERT_EQ(fetchtest::run(h, "SELECT name FROM t ORDER BY id"), SQL_SUCCESS);
  EXPECT_EQ(firstColumn(st), "ONE,two,seven");
}

ODBC_CHILD_TEST(DriverSeams, CatalogRequests) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  StmtRecord* st = StmtFromHandle(f.stmt());
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    uint16_t column;
    const char* rows;
  };
  const Case cases[] = {
      {"tables", [st] { return TablesRequest(st, nullptr, nullptr, "t", 0); }, 3, "t"},
      {"catalogs", [st] { return CatalogListRequest(st); }, 3, ""},
      {"schemas", [st] { return SchemaListRequest(st); }, 3, ""},
      {"columns", [st] { return ColumnsRequest(st, nullptr, nullptr, "t", nullptr); }, 4, "id,name"},
      {"keys", [st] { return PrimaryKeysRequest(st, nullptr, nullptr, "t"); }, 4, "id"},
      {"foreign", [st] { return ForeignKeysRequest(st, nullptr, nullptr, "t", nullptr, nullptr, nullptr); }, 3, ""},
      {"statistics", [st] { return StatisticsRequest(st, nullptr, nullptr, "t", 1, 0); }, 3, "t"},
      {"special", [st] { return SpecialColumnsRequest(st, 1, nullptr, nullptr, "t", 0, 1); }, 2, "id"},
      {"procedures", [st] { return ProceduresRequest(st, nullptr, nullptr, "%"); }, 3, ""},
      {"procedure columns", [st] { return ProcedureColumnsRequest(st, nullptr, nullptr, "%", nullptr); }, 3, ""},
  };
  for (const Case& c : cases) {
    ResetResults(st);
    LnaResetResultState(st->protocol);
    ASSERT_EQ(c.call(), 0) << c.what << " " << state(SQL_HANDLE_STMT, st);
    st->kind = kStmtKindResult;
    st->state = 4;
    EXPECT_EQ(firstColumn(st, c.column), c.rows) << c.what;
    CloseStatementRequest(st);
  }
}

ODBC_CHILD_TEST(DriverSeams, ConnectionAndTypes) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  ConnRecord* conn = f.conn;
  uint16_t index = 0;
  EXPECT_EQ(ServerTypeByTypeAndSize(conn, 1, SQL_VARCHAR, 20, 0, 0, &index), 0);
  int16_t type = 0;
  EXPECT_EQ(ServerTypeSqlType(conn, index, &type), 0);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(ServerTypeSqlType(conn, 60000, &type), -1);
  EXPECT_EQ(ServerTypeDefaultCType(conn, index), SQL_C_CHAR);
  ResultColumn entry{};
  EXPECT_EQ(ServerTypeByName(conn, 1, SQL_INTEGER, "integer", &entry), 0);
  EXPECT_EQ(TypeSqlOfIndex(conn, entry.serverTypeIndex), SQL_INTEGER);
  EXPECT_EQ(ServerTypeByName(conn, 1, SQL_INTEGER, "BIGINT", &entry), -1);
  EXPECT_EQ(ServerHasType(conn, SQL_DOUBLE), 1);
  EXPECT_EQ(ServerHasType(conn, SQL_GUID), 0);
  EXPECT_EQ(SqlTypeForVersion(11, 3), 93);
  EXPECT_EQ(SqlTypeForVersion(93, 2), 11);
  EXPECT_EQ(SqlTypeForVersion(4, 2), 4);
  // Lengths between code pages: unchanged without a double-byte pair.
  EXPECT_EQ(ClientCharLength(0, SQL_VARCHAR, 10), 10u);
  EXPECT_EQ(ServerCharLength(0, SQL_INTEGER, 4), 4u);
  EXPECT_EQ(FindEncoding("utf-8"), FindEncoding("UTF-8"));
  EXPECT_EQ(EncodingCodePage(FindEncoding("no such encoding")), 0u);
  InfoValue v{};
  EXPECT_EQ(DriverGetInfo(conn, SQL_SEARCH_PATTERN_ESCAPE, &v), 0);
  EXPECT_EQ(v.kind, kInfoText);
  EXPECT_EQ(DriverGetInfo(conn, SQL_MAX_TABLE_NAME_LEN, &v), 0);
  EXPECT_EQ(v.kind, kInfoShort);
  // Texts of the catalog calls.
  ArgText a{};
  EXPECT_EQ(CopyInputString(nullptr, &a, "a\\_b", SQL_NTS, 3, '\\'), 5100);
  FreeInputStrings(&a, 1);
  EXPECT_EQ(CopyInputString(nullptr, &a, "abcd", SQL_NTS, 3, '\\'), 5147);
  EXPECT_EQ(CopyInputString(nullptr, &a, "abcd", 4, 0, '\\'), 5160);
  EXPECT_EQ(CopyInputString(nullptr, &a, nullptr, 4, 3, '\\'), 5100);
  EXPECT_EQ(a.text, nullptr);
  // The transaction and the server session.
  EXPECT_EQ(EndTransaction(conn, 1), 0);
  EXPECT_EQ(EndTransaction(conn, 0), 0);
  EXPECT_EQ(DisconnectFromServer(conn), 0);
  EXPECT_EQ(ConnectToServer(conn), 0);
  // No trace is asked for: no channel.
  uint32_t level = 7;
  EXPECT_EQ(OpenDsnTrace(nullptr, "Eng", "OdbcTrace", &level), nullptr);
  EXPECT_EQ(level, 0u);
  EnvRecord* env = nullptr;
  ASSERT_EQ(EnvAlloc(&env), 0);
  EnvFree(env);
}

}  // namespace
