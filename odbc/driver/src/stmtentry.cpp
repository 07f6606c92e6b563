// Statement handle entry points: allocation, the four free options, cancel,
// cursor close and cursor names.
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcbase/messages.h>
#include "param.h"
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/trace.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcproto/records.h>
#include <qlodbcproto/requests.h>

// The manager's declarations, with the visibility of exports.
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>
#include <string>

namespace {

// Implements the ODBC calls that allocate, free, close, cancel and name a statement. Except for
// SQLAllocStmt, each exported function fetches the trace channel, logs its arguments and hands the
// work to a static body whose result it logs and returns. A body first turns the handle into a
// record and clears the old diagnostics; where the pending flag or the state rules the call out,
// it is refused before anything else changes. Closing is shared: SQL_CLOSE, SQLCloseCursor and a
// cancel on a synchronous statement all end in StmtCloseCursor.
bool hasResult(const StmtRecord* stmt) { return stmt->kind == kStmtKindResult; }

SQLRETURN pendingRefused(StmtRecord* stmt) {
  PostStmtDiag(stmt, kMsgPending, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}
}  // namespace

// Drops the positioned data and asks the server to close, then resets the local cursor. When the
// server answers with an error on a working connection the statement keeps its cursor state, so
// the close can be tried again.
int32_t StmtCloseCursor(StmtRecord* stmt) {
  RecArrayDestroy(stmt->positionedList);
  // releaseRecord destroys this list too, so the freed pointer must not stay behind.
  stmt->positionedList = nullptr;
  stmt->positionedCount = 0;
  stmt->positionedData = 0;
  stmt->bulkData = 0;
  int32_t rc = SQL_SUCCESS;
  // Option 0 closes the cursor and keeps the server statement; StmtFree passes 1 to drop it.
  if (stmt->protocol != nullptr) rc = MapServerResult(stmt, LnaFreeStmtSP(stmt->protocol, 0));
  // A broken connection keeps no cursor on the server: the statement's
  // goes too, so that its next call reports the connection.
  const bool broken = stmt->protocol != nullptr && stmt->protocol->connection != nullptr &&
                      stmt->protocol->connection->broken != 0;
  if (rc != SQL_ERROR || broken) StmtCursorReset(stmt);
  return rc;
}

extern "C" {

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC connection, SQLHSTMT* out) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(connection);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = conn->server != nullptr ? conn->server->trace : nullptr;
  TraceEnter(trace, "SQLAllocStmt(0x%08lx, 0x%08lx)", TraceBits(connection), TraceBits(out));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  if (out == nullptr) return static_cast<SQLRETURN>(StmtTraced(trace, "SQLAllocStmt", SQL_ERROR));
  *out = SQL_NULL_HSTMT;
  StmtRecord* stmt = nullptr;
  const int32_t rc = StmtAlloc(conn, &stmt);
  // SQL_SUCCESS_WITH_INFO still hands out the statement; only SQL_ERROR leaves the null handle.
  if (rc != SQL_ERROR) *out = stmt;
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLAllocStmt", rc == SQL_ERROR ? SQL_ERROR : rc));
  QL_ODBC_CATCH(SQL_HANDLE_DBC, connection)
}

static SQLRETURN freeStmtBody(SQLHSTMT handle, SQLUSMALLINT option) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // A drop is let through because it ends the statement together with whatever is pending on it.
  if (stmt->pendingFlag != 0 && option != SQL_DROP) return pendingRefused(stmt);
  switch (option) {
    case SQL_CLOSE:
      return static_cast<SQLRETURN>(StmtCloseCursor(stmt));
    case SQL_DROP:
      StmtFree(stmt);
      return SQL_SUCCESS;
    case SQL_UNBIND:
      // An explicit row descriptor holds the bindings in place of rowBindings, and only the one in
      // use is cleared.
      if (stmt->explicitArd != nullptr && stmt->explicitArd->records != nullptr)
        RecArrayClear(stmt->explicitArd->records);
      else if (stmt->rowBindings != nullptr)
        RecArrayClear(stmt->rowBindings);
      stmt->bookmarkBinding = BookmarkBinding{};
      stmt->bindingsChanged = 1;
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      StmtFreeParamEntries(stmt);
      ParamAtExecRelease(stmt);
      if (stmt->explicitApd != nullptr && stmt->explicitApd->records != nullptr)
        RecArrayClear(stmt->explicitApd->records);
      else if (stmt->paramBindings != nullptr)
        RecArrayClear(stmt->paramBindings);
      // Back to one parameter set, the value StmtAlloc starts with, and no place to report
      // processed sets.
      stmt->paramsetSize = 1;
      stmt->paramsProcessedPtr = nullptr;
      return SQL_SUCCESS;
    default:
      return SQL_SUCCESS;
  }
}

static SQLRETURN closeCursorBody(SQLHSTMT handle) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // Here a missing cursor is an error, while SQL_CLOSE in freeStmtBody accepts a statement in any
  // state.
  if (stmt->state <= kStmtExecuted) {
    PostStmtDiag(stmt, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  if (stmt->pendingFlag != 0) return pendingRefused(stmt);
  return static_cast<SQLRETURN>(StmtCloseCursor(stmt));
}

// Takes one of three ways. A statement waiting for data-at-execution values drops its entries and
// closes the server's side; a synchronous one sends the cancel and closes the cursor; an
// asynchronous one sends the cancel alone and keeps its cursor. The pending flag does not refuse
// this call as it does others, since the first way is what clears it.
static SQLRETURN cancelBody(SQLHSTMT handle) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  if (stmt->needData == kNeedDataWaiting) {
    // The data-at-execution dialogue ends here.
    StmtFreeParamEntries(stmt);
    ParamAtExecRelease(stmt);
    int32_t rc = SQL_SUCCESS;
    if (stmt->protocol != nullptr) rc = MapServerResult(stmt, LnaFreeStmtSP(stmt->protocol, 0));
    stmt->dataAtExecActive = 0;
    stmt->needData = kNeedDataNone;
    stmt->currentDataAtExecParam = -1;
    stmt->pendingFlag = 0;
    stmt->pendingFunction = 0;
    if (rc != SQL_ERROR) StmtCursorReset(stmt);
    return static_cast<SQLRETURN>(rc);
  }
  int32_t rc = stmt->protocol != nullptr ? MapServerResult(stmt, LnaCancelSP(stmt->protocol)) : 0;
  if (stmt->asyncEnable != 1) {
    // Nothing runs in the background: the cancel closes the cursor.
    stmt->needData = kNeedDataNone;
    // The cancel's own messages are dropped, and the result the caller sees is that of the close.
    ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
    return static_cast<SQLRETURN>(StmtCloseCursor(stmt));
  }
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return static_cast<SQLRETURN>(rc);
  stmt->executePhase = 0;
  return static_cast<SQLRETURN>(rc);
}

static SQLRETURN getCursorNameBody(SQLHSTMT handle, SQLCHAR* buffer, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* nameLength) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  if (stmt->pendingFlag != 0) return pendingRefused(stmt);
  // Before execution only a name the application set counts, not the default SQL_CUR one; from
  // execution on the statement must have a result set.
  const bool available = stmt->state < kStmtExecuted ? stmt->cursorNameSet != 0 : hasResult(stmt);
  if (!available || stmt->cursorName[0] == '\0') {
    PostStmtDiag(stmt, kMsgNoCursorName, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  const size_t length = std::strlen(stmt->cursorName);
  SQLRETURN rc = SQL_SUCCESS;
  if (buffer != nullptr && bufferLength > 0) {
    if (CopyTextTrunc(reinterpret_cast<char*>(buffer), stmt->cursorName, static_cast<uint32_t>(bufferLength),
                      nullptr) == 1) {
      PostStmtDiag(stmt, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
      rc = SQL_SUCCESS_WITH_INFO;
    }
  } else if (buffer != nullptr || bufferLength < 0) {
    PostStmtDiag(stmt, kMsgBadLength, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // The full length is reported even when the copy was cut: SQL_CUR1a gives 9 for a 5-byte buffer,
  // with SQL_SUCCESS_WITH_INFO. A null buffer with a length of 0 or more asks for the length
  // alone.
  if (nameLength != nullptr) *nameLength = static_cast<SQLSMALLINT>(length);
  return rc;
}

static SQLRETURN setCursorNameBody(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT length) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  if (stmt->pendingFlag != 0) return pendingRefused(stmt);
  if (stmt->state >= kStmtCursorOpen) {
    PostStmtDiag(stmt, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  if (name == nullptr || (length < 0 && length != SQL_NTS)) {
    PostStmtDiag(stmt, kMsgBadLength, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  const char* text = reinterpret_cast<const char*>(name);
  const std::string copy = length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(length));
  // An explicit length of 0 ends up here as an empty name. An embedded NUL is refused because
  // everything after it would be lost where the name is used as a C string.
  if (copy.empty() || copy.size() > kStmtCursorNameMax || copy.find('\0') != std::string::npos) {
    PostStmtDiag(stmt, kMsgBadCursorName, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  if (StmtCursorNameTaken(stmt, copy.c_str())) {
    PostStmtDiag(stmt, kMsgDuplicateCursor, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  int32_t rc = SQL_SUCCESS;
  if (stmt->protocol != nullptr) {
    const int32_t lrc = LnaSetCursorNameSP(stmt->protocol, copy.c_str());
    // A lost session is not this call's failure: the name travels with the
    // statement's next request.
    if (lrc != kLnaFailure && lrc != kLnaInvalid) rc = MapServerResult(stmt, lrc);
  }
  // The record changes only past this point, so a name the server refuses leaves the old one in
  // force.
  if (rc == SQL_ERROR) return SQL_ERROR;
  std::memcpy(stmt->cursorName, copy.c_str(), copy.size() + 1);
  stmt->cursorNameSet = 1;
  if (stmt->protocol != nullptr)
    LnaSetStmtCursorInfo(stmt->protocol, stmt->kind, stmt->subKind, stmt->cursorName, stmt->positionedCursorName);
  return static_cast<SQLRETURN>(rc);
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLFreeStmt(0x%08lx, %u)", TraceBits(handle), option);
  // freeStmtBody may free the record, so the channel was fetched beforehand and the statement is
  // not touched after it.
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLFreeStmt", freeStmtBody(handle, option)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLCloseCursor(0x%08lx)", TraceBits(handle));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLCloseCursor", closeCursorBody(handle)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLCancel(0x%08lx)", TraceBits(handle));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLCancel", cancelBody(handle)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR* buffer, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* nameLength) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLGetCursorName(0x%08lx, 0x%08lx, %d, 0x%08lx)", TraceBits(handle), TraceBits(buffer), bufferLength, TraceBits(nameLength));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLGetCursorName", getCursorNameBody(handle, buffer, bufferLength, nameLength)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT length) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  // The masked text is a temporary that lives until this whole call ends, so c_str() stays valid
  // while TraceEnter reads it.
  TraceEnter(trace, "SQLSetCursorName(0x%08lx, \"%s\", %d)", TraceBits(handle), name != nullptr ? MaskSecrets(reinterpret_cast<const char*>(name), length).c_str() : "NULL", length);
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLSetCursorName", setCursorNameBody(handle, name, length)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
