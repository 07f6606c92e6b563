// The exception boundary of every exported SQL function: an exception
// thrown inside one (the test hook throws at the guard's start) becomes
// SQL_ERROR with HY001 or HY000 on the call's handle, and the handle
// works on afterwards.
#include <qlodbcdrv/entryguard.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "drvtest.h"

namespace {

using drvtest::Handles;

// Returns the SQLSTATE of the handle's first diagnostic record and, if asked, its message. Any
// result but SQL_SUCCESS gives an empty string, so a missing record and a message cut at 512 bytes
// both fail the comparison in the test.
std::string firstState(SQLSMALLINT type, SQLHANDLE handle, std::string* text = nullptr) {
  // Five characters of state and the terminator.
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[512] = {};
  SQLSMALLINT length = 0;
  if (SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS) return "";
  // Written only on success, so the caller's string stays as it was when there is no record.
  if (text != nullptr) *text = reinterpret_cast<char*>(message);
  return reinterpret_cast<char*>(state);
}

// Each table row is run once per exception kind on the same handles: clear old records, arm the
// fault, call, then check the return code, that the fault was used up, that no handle came out and
// that the record is on the expected handle. Since the handles are shared by all rows, a fault
// that damaged one would show in later rows.
TEST(DriverEntryGuard, EveryExportTurnsAnExceptionIntoARecord) {
  Handles h;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  SQLHANDLE desc = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &stmt), SQL_SUCCESS);
  // An explicitly allocated descriptor, so the descriptor functions have a handle of their own to
  // carry the record.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, h.dbc, &desc), SQL_SUCCESS);
  // Shared by all the allocating calls, which capture it by reference; it is reset before each row
  // and must still be null after it.
  SQLHANDLE out = SQL_NULL_HANDLE;
  SQLHENV env = h.env;
  SQLHDBC dbc = h.dbc;
  // The hook throws before the arguments are read: null ones do.
  const struct {
    // Names the row in the failure trace, since all rows fail at the same source lines.
    const char* name;
    SQLSMALLINT type;  // where the record goes; 0: no record
    // The handle whose records are read, which is not always the one being made or asked for:
    // allocating a connection records on the environment, allocating a statement on the
    // connection. Allocating an environment has no parent to record on, so its type is 0.
    SQLHANDLE handle;
    // One type for lambdas of different types. The freeing and disconnecting calls sit in
    // mid-table with live handles: that works only because the guard throws before they do
    // anything, so stmt and dbc remain usable for the rows after them.
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"SQLAllocHandle(ENV)", 0, nullptr, [&] { return SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &out); }},
      {"SQLAllocHandle(DBC)", SQL_HANDLE_ENV, env, [&] { return SQLAllocHandle(SQL_HANDLE_DBC, env, &out); }},
      {"SQLAllocHandle(STMT)", SQL_HANDLE_DBC, dbc, [&] { return SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out); }},
      {"SQLAllocEnv", 0, nullptr, [&] { return SQLAllocEnv(&out); }},
      {"SQLAllocConnect", SQL_HANDLE_ENV, env, [&] { return SQLAllocConnect(env, &out); }},
      {"SQLAllocStmt", SQL_HANDLE_DBC, dbc, [&] { return SQLAllocStmt(dbc, &out); }},
      {"SQLFreeHandle", SQL_HANDLE_STMT, stmt, [&] { return SQLFreeHandle(SQL_HANDLE_STMT, stmt); }},
      {"SQLFreeEnv", SQL_HANDLE_ENV, env, [&] { return SQLFreeEnv(env); }},
      {"SQLFreeConnect", SQL_HANDLE_DBC, dbc, [&] { return SQLFreeConnect(dbc); }},
      {"SQLFreeStmt", SQL_HANDLE_STMT, stmt, [&] { return SQLFreeStmt(stmt, SQL_DROP); }},
      {"SQLSetEnvAttr", SQL_HANDLE_ENV, env, [&] { return SQLSetEnvAttr(env, 0, nullptr, 0); }},
      {"SQLGetEnvAttr", SQL_HANDLE_ENV, env, [&] { return SQLGetEnvAttr(env, 0, nullptr, 0, nullptr); }},
      {"SQLSetConnectAttr", SQL_HANDLE_DBC, dbc, [&] { return SQLSetConnectAttr(dbc, 0, nullptr, 0); }},
      {"SQLGetConnectAttr", SQL_HANDLE_DBC, dbc, [&] { return SQLGetConnectAttr(dbc, 0, nullptr, 0, nullptr); }},
      {"SQLSetConnectOption", SQL_HANDLE_DBC, dbc, [&] { return SQLSetConnectOption(dbc, 0, 0); }},
      {"SQLGetConnectOption", SQL_HANDLE_DBC, dbc, [&] { return SQLGetConnectOption(dbc, 0, nullptr); }},
      {"SQLSetStmtAttr", SQL_HANDLE_STMT, stmt, [&] { return SQLSetStmtAttr(stmt, 0, nullptr, 0); }},
      {"SQLGetStmtAttr", SQL_HANDLE_STMT, stmt, [&] { return SQLGetStmtAttr(stmt, 0, nullptr, 0, nullptr); }},
      {"SQLSetStmtOption", SQL_HANDLE_STMT, stmt, [&] { return SQLSetStmtOption(stmt, 0, 0); }},
      {"SQLGetStmtOption", SQL_HANDLE_STMT, stmt, [&] { return SQLGetStmtOption(stmt, 0, nullptr); }},
      {"SQLBindCol", SQL_HANDLE_STMT, stmt, [&] { return SQLBindCol(stmt, 1, SQL_C_LONG, nullptr, 0, nullptr); }},
      {"SQLTables", SQL_HANDLE_STMT, stmt, [&] { return SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLColumns", SQL_HANDLE_STMT, stmt, [&] { return SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLStatistics", SQL_HANDLE_STMT, stmt, [&] { return SQLStatistics(stmt, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
      {"SQLPrimaryKeys", SQL_HANDLE_STMT, stmt, [&] { return SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLForeignKeys", SQL_HANDLE_STMT, stmt,
       [&] { return SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProcedures", SQL_HANDLE_STMT, stmt, [&] { return SQLProcedures(stmt, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLProcedureColumns", SQL_HANDLE_STMT, stmt,
       [&] { return SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLSpecialColumns", SQL_HANDLE_STMT, stmt,
       [&] { return SQLSpecialColumns(stmt, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
      {"SQLGetTypeInfo", SQL_HANDLE_STMT, stmt, [&] { return SQLGetTypeInfo(stmt, 0); }},
      {"SQLConnect", SQL_HANDLE_DBC, dbc, [&] { return SQLConnect(dbc, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLDriverConnect", SQL_HANDLE_DBC, dbc,
       [&] { return SQLDriverConnect(dbc, nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLBrowseConnect", SQL_HANDLE_DBC, dbc, [&] { return SQLBrowseConnect(dbc, nullptr, 0, nullptr, 0, nullptr); }},
      {"SQLDisconnect", SQL_HANDLE_DBC, dbc, [&] { return SQLDisconnect(dbc); }},
      {"SQLEndTran", SQL_HANDLE_DBC, dbc, [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, 0); }},
      {"SQLTransact", SQL_HANDLE_DBC, dbc, [&] { return SQLTransact(env, dbc, 0); }},
      {"SQLGetFunctions", SQL_HANDLE_DBC, dbc, [&] { return SQLGetFunctions(dbc, 0, nullptr); }},
      {"SQLGetInfo", SQL_HANDLE_DBC, dbc, [&] { return SQLGetInfo(dbc, 0, nullptr, 0, nullptr); }},
      {"SQLNativeSql", SQL_HANDLE_DBC, dbc, [&] { return SQLNativeSql(dbc, nullptr, 0, nullptr, 0, nullptr); }},
      {"SQLGetDescField", SQL_HANDLE_DESC, desc, [&] { return SQLGetDescField(desc, 0, 0, nullptr, 0, nullptr); }},
      {"SQLSetDescField", SQL_HANDLE_DESC, desc, [&] { return SQLSetDescField(desc, 0, 0, nullptr, 0); }},
      {"SQLGetDescRec", SQL_HANDLE_DESC, desc,
       [&] { return SQLGetDescRec(desc, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"SQLSetDescRec", SQL_HANDLE_DESC, desc,
       [&] { return SQLSetDescRec(desc, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr); }},
      {"SQLCopyDesc", SQL_HANDLE_DESC, desc, [&] { return SQLCopyDesc(desc, desc); }},
      {"SQLColAttributes", SQL_HANDLE_STMT, stmt, [&] { return SQLColAttributes(stmt, 0, 0, nullptr, 0, nullptr, nullptr); }},
      {"SQLColAttribute", SQL_HANDLE_STMT, stmt, [&] { return SQLColAttribute(stmt, 0, 0, nullptr, 0, nullptr, nullptr); }},
      {"SQLNumResultCols", SQL_HANDLE_STMT, stmt, [&] { return SQLNumResultCols(stmt, nullptr); }},
      {"SQLDescribeCol", SQL_HANDLE_STMT, stmt,
       [&] { return SQLDescribeCol(stmt, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"SQLGetDiagField", 0, nullptr, [&] { return SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, 0, nullptr, 0, nullptr); }},
      {"SQLGetDiagRec", 0, nullptr,
       [&] { return SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, 0, nullptr); }},
      {"SQLError", SQL_HANDLE_STMT, stmt, [&] { return SQLError(env, dbc, stmt, nullptr, nullptr, nullptr, 0, nullptr); }},
      {"SQLPrepare", SQL_HANDLE_STMT, stmt, [&] { return SQLPrepare(stmt, nullptr, 0); }},
      {"SQLExecute", SQL_HANDLE_STMT, stmt, [&] { return SQLExecute(stmt); }},
      {"SQLExecDirect", SQL_HANDLE_STMT, stmt, [&] { return SQLExecDirect(stmt, nullptr, 0); }},
      {"SQLNumParams", SQL_HANDLE_STMT, stmt, [&] { return SQLNumParams(stmt, nullptr); }},
      {"SQLDescribeParam", SQL_HANDLE_STMT, stmt,
       [&] { return SQLDescribeParam(stmt, 0, nullptr, nullptr, nullptr, nullptr); }},
      {"SQLRowCount", SQL_HANDLE_STMT, stmt, [&] { return SQLRowCount(stmt, nullptr); }},
      {"SQLMoreResults", SQL_HANDLE_STMT, stmt, [&] { return SQLMoreResults(stmt); }},
      {"SQLFetchScroll", SQL_HANDLE_STMT, stmt, [&] { return SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0); }},
      {"SQLFetch", SQL_HANDLE_STMT, stmt, [&] { return SQLFetch(stmt); }},
      {"SQLExtendedFetch", SQL_HANDLE_STMT, stmt, [&] { return SQLExtendedFetch(stmt, 0, 0, nullptr, nullptr); }},
      {"SQLSetScrollOptions", SQL_HANDLE_STMT, stmt, [&] { return SQLSetScrollOptions(stmt, 0, 0, 0); }},
      {"SQLGetData", SQL_HANDLE_STMT, stmt, [&] { return SQLGetData(stmt, 0, 0, nullptr, 0, nullptr); }},
      {"SQLBindParameter", SQL_HANDLE_STMT, stmt,
       [&] { return SQLBindParameter(stmt, 1, 0, 0, 0, 0, 0, nullptr, 0, nullptr); }},
      {"SQLBindParam", SQL_HANDLE_STMT, stmt, [&] { return SQLBindParam(stmt, 1, 0, 0, 0, 0, nullptr, nullptr); }},
      {"SQLSetParam", SQL_HANDLE_STMT, stmt, [&] { return SQLSetParam(stmt, 1, 0, 0, 0, 0, nullptr, nullptr); }},
      {"SQLParamOptions", SQL_HANDLE_STMT, stmt, [&] { return SQLParamOptions(stmt, 0, nullptr); }},
      {"SQLParamData", SQL_HANDLE_STMT, stmt, [&] { return SQLParamData(stmt, nullptr); }},
      {"SQLPutData", SQL_HANDLE_STMT, stmt, [&] { return SQLPutData(stmt, nullptr, 0); }},
      {"SQLSetPos", SQL_HANDLE_STMT, stmt, [&] { return SQLSetPos(stmt, 0, 0, 0); }},
      {"SQLBulkOperations", SQL_HANDLE_STMT, stmt, [&] { return SQLBulkOperations(stmt, 0); }},
      {"SQLCloseCursor", SQL_HANDLE_STMT, stmt, [&] { return SQLCloseCursor(stmt); }},
      {"SQLCancel", SQL_HANDLE_STMT, stmt, [&] { return SQLCancel(stmt); }},
      {"SQLGetCursorName", SQL_HANDLE_STMT, stmt, [&] { return SQLGetCursorName(stmt, nullptr, 0, nullptr); }},
      {"SQLSetCursorName", SQL_HANDLE_STMT, stmt, [&] { return SQLSetCursorName(stmt, nullptr, 0); }},
  };
  // Kind 1 raises bad_alloc, which must map to HY001, the ODBC state for a failed memory
  // allocation; kind 2 raises another exception, which must map to the general HY000.
  for (const int kind : {1, 2}) {
    const std::string want = kind == 1 ? "HY001" : "HY000";
    // The whole table runs for kind 1 before kind 2 starts, so in the second pass every handle has
    // already been through a full round of faults.
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kind == 1 ? " bad_alloc" : " other exception"));
      // A call that clears the handle's records first, so that only the
      // guard's record is there.
      SQLUINTEGER scratch = 0;
      // One such call for each of the four handles, because the row's record may land on any of
      // them. Their return values do not matter; a record left from the previous row could
      // otherwise be taken for this row's.
      SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &scratch, 0, nullptr);
      SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &scratch, 0, nullptr);
      SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &scratch, 0, nullptr);
      SQLGetDescField(desc, 0, SQL_DESC_COUNT, &scratch, 0, nullptr);
      // Must be null before the call, or the check on it afterwards would say nothing.
      out = SQL_NULL_HANDLE;
      // Armed only after the clearing calls: they are exported functions too, and the first of
      // them would take the fault in place of the call under test.
      gEntryTestFault.store(kind);
      EXPECT_EQ(c.call(), SQL_ERROR);
      // The hook resets the value when it fires. Many rows pass null or zero arguments that could
      // bring SQL_ERROR by themselves, so the return code alone does not prove that the exception
      // path ran.
      EXPECT_EQ(gEntryTestFault.load(), 0) << "the guard's hook was not reached";
      // Disarms a fault that was not taken, which would otherwise go off in the SQLGetDiagRec call
      // below or in the next row's clearing calls.
      gEntryTestFault.store(0);
      // A failed allocation may not hand out a handle. Rows that do not use out pass this
      // trivially.
      EXPECT_EQ(out, nullptr);
      // Rows with type 0 have no handle to look at: allocating an environment, and the two
      // functions that read diagnostics themselves.
      if (c.type != 0) {
        std::string text;
        // Reads record 1, so the guard's record has to be the first on the handle.
        EXPECT_EQ(firstState(c.type, c.handle, &text), want);
        // For the general exception the message must carry the exception's own text; for bad_alloc
        // only the state is checked.
        if (kind == 2) {
          EXPECT_NE(text.find("test fault"), std::string::npos) << text;
        }
      }
    }
  }
  // Every handle goes on working, and is freed whole.
  SQLULEN fetched = 0;
  SQLPOINTER back = nullptr;
  // A set and a read back of one attribute show that the statement still keeps its state after
  // both passes.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &back, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(back, static_cast<SQLPOINTER>(&fetched));
  // Success here also shows that the SQLFreeHandle, SQLFreeStmt and SQLDisconnect rows released
  // nothing when they failed.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

}  // namespace
