// Preparation and execution entry points: SQLPrepare, SQLExecute,
// SQLExecDirect, SQLNumParams, SQLDescribeParam, SQLRowCount,
// SQLMoreResults and SQLNativeSql; SQLPrepareW and SQLExecDirectW.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcbase/messages.h>
#include "param.h"
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/trace.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/textutil.h>

// The manager's declarations, with the visibility of exports.
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>
#include <string>
#include <vector>

namespace {
// pendingFunction holds one of these codes while a call is still executing. pendingCheck compares
// them, so each entry point needs its own value and must pass the same one to pendingCheck and
// recordPending.
constexpr uint32_t kFnExecDirect = 11;
constexpr uint32_t kFnExecute = 12;
constexpr uint32_t kFnPrepare = 19;
constexpr uint32_t kFnMoreResults = 61;

// Relies on the numeric order of the states and of the kinds: everything from kStmtExecuted up
// counts as executed, and everything from kStmtKindResult up yields rows. An executed statement of
// a lower kind has no open result.
bool openResult(const StmtRecord* stmt) { return stmt->state >= kStmtExecuted && stmt->kind >= kStmtKindResult; }

// Returns SQL_ERROR after posting, so that a caller can refuse with a single return expression.
SQLRETURN post(StmtRecord* stmt, int32_t message) {
  PostStmtDiag(stmt, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// The application's text as the request takes it, double-byte words of a
// double-byte ANSI code page quoted when the connection asks for it.
bool takeText(StmtRecord* stmt, const SQLCHAR* text, SQLINTEGER length, std::string* out) {
  // Zero is a valid length and gives an empty text; of the negative lengths only SQL_NTS is
  // accepted.
  if (text == nullptr || (length < 0 && length != SQL_NTS)) {
    PostStmtDiag(stmt, kMsgBadLength, 0, nullptr, SQL_ERROR);
    return false;
  }
  const char* t = reinterpret_cast<const char*>(text);
  // An explicit length counts bytes and is taken as given, so the application's text needs no
  // terminator in that case.
  out->assign(t, length == SQL_NTS ? std::strlen(t) : static_cast<size_t>(length));
  const uint32_t cp = DriverAnsiCodePage();
  if (stmt->conn->autoDoubleQuote != 0 && HasLeadByte(cp, out->data(), static_cast<int64_t>(out->size()))) {
    // The scratch buffer allows for twice the text plus three bytes, so 10 bytes of text get 23.
    // Only the n bytes that QuoteDbcsWords reports are kept.
    std::vector<char> quoted(out->size() * 2 + 3);
    const size_t n = QuoteDbcsWords(cp, out->data(), out->size(), quoted.data());
    out->assign(quoted.data(), n);
  }
  return true;
}

// A pending call of another function refuses; true when this is a re-call.
bool pendingCheck(StmtRecord* stmt, uint32_t function, SQLRETURN* refused) {
  // False means either that nothing is pending or that the call is refused. Callers tell the two
  // apart by looking at pendingFlag as well, and return refused only when it is set.
  if (stmt->asyncEnable == 1 && stmt->pendingFlag != 0) {
    if (stmt->pendingFunction != function) {
      *refused = post(stmt, kMsgPending);
      return false;
    }
    return true;
  }
  if (stmt->pendingFlag != 0 && stmt->pendingFunction != function) {
    *refused = post(stmt, kMsgPending);
    return false;
  }
  return false;
}

// Any result other than SQL_STILL_EXECUTING ends the pending call, an error included, so that the
// statement accepts other functions again.
void recordPending(StmtRecord* stmt, int32_t rc, uint32_t function) {
  if (rc == SQL_STILL_EXECUTING) {
    stmt->pendingFlag = 1;
    stmt->pendingFunction = function;
  } else {
    stmt->pendingFlag = 0;
    stmt->pendingFunction = 0;
  }
}

// The processed count and the status of every set of one execution: the
// server ran the whole array (or the one set) as a unit, so each set it
// was given shares the call's outcome; an error cannot be placed on a set.
int32_t paramStatus(StmtRecord* stmt, int32_t rc) {
  // Nothing is written while the call is still running, when paramsetSize is 0 (as the one-by-one
  // loops set it for each run), or when currentParamSet shows that this execution was already
  // reported.
  if (rc == SQL_STILL_EXECUTING || stmt->paramsetSize == 0 || stmt->currentParamSet != 0) return rc;
  const ParamSetView v = StmtParamSets(stmt);
  // The outcome is chosen once and shared. An error over three sets marks each set that was not
  // ignored SQL_PARAM_DIAG_UNAVAILABLE, while an error with a single set marks it SQL_PARAM_ERROR.
  uint16_t outcome = SQL_PARAM_ERROR;
  if (rc == SQL_SUCCESS) outcome = SQL_PARAM_SUCCESS;
  else if (rc == SQL_SUCCESS_WITH_INFO) outcome = SQL_PARAM_SUCCESS_WITH_INFO;
  else if (v.sets > 1) outcome = SQL_PARAM_DIAG_UNAVAILABLE;  // the server's one answer names no set
  uint32_t used = 0;
  for (uint32_t set = 0; set < v.sets; ++set) {
    // Ignored sets get SQL_PARAM_UNUSED and stay out of the count: with the second of three sets
    // ignored, the processed count is 2.
    const bool ignored = v.operations != nullptr && v.operations[set] == SQL_PARAM_IGNORE;
    if (!ignored) ++used;
    if (stmt->paramStatusPtr != nullptr) stmt->paramStatusPtr[set] = ignored ? SQL_PARAM_UNUSED : outcome;
  }
  if (stmt->paramsProcessedPtr != nullptr) *static_cast<SQLULEN*>(stmt->paramsProcessedPtr) = used;
  // Marks the execution as reported, so that another call for it returns at the top. A new prepare
  // or direct execution sets it back to 0.
  stmt->currentParamSet = v.sets;
  // When every set was ignored nothing ran. That becomes an error only if the application bound a
  // status array.
  if (used == 0 && stmt->paramStatusPtr != nullptr) return SQL_ERROR;
  return rc;
}

// State after an execution that did not fail.
void executedState(StmtRecord* stmt) {
  // The kind must already describe the new result, since it alone decides between an open cursor,
  // which also needs a name, and a plain executed state.
  if (stmt->kind >= kStmtKindResult) {
    stmt->state = kStmtCursorOpen;
    StmtDefaultCursorName(stmt);
  } else {
    stmt->state = kStmtExecuted;
  }
}

// Shared by SQLPrepare and by the prepare step of a direct execution. A re-call skips the reset,
// because the results and the set counter belong to the call still in progress.
int32_t prepareWork(StmtRecord* stmt, const std::string& sql, bool recall) {
  if (!recall) {
    StmtResetResults(stmt);
    stmt->currentParamSet = 0;
  }
  StmtSnapshot snap;
  // The snapshot is taken after the reset and handed back with the result code, so PrepareInternal
  // runs between the two on every path.
  StmtSnapshotTake(stmt, &snap);
  int32_t rc = PrepareInternal(stmt, sql.c_str());
  StmtSnapshotRestore(stmt, &snap, rc);
  // A failed or unfinished prepare leaves state and prepared as they are here; the callers decide
  // what those cases mean.
  if (rc != SQL_ERROR && rc != SQL_STILL_EXECUTING) {
    stmt->state = kStmtPrepared;
    stmt->prepared = 1;
  }
  return rc;
}

// Several parameter sets run one by one, as SQLExecute runs them, each
// checked before it runs.
int32_t execDirectSets(StmtRecord* stmt, const std::string& sql) {
  // The callback runs once for each set RunParamSets gives it. Values supplied at execution cannot
  // be asked for in the middle of this loop, so SQL_NEED_DATA from the check becomes SQL_ERROR.
  const int32_t rc = RunParamSets(stmt, [&sql](StmtRecord* s) {
    const int32_t checked = ParamCheck(s, sql.c_str());
    if (checked != SQL_SUCCESS) return checked == SQL_NEED_DATA ? SQL_ERROR : checked;
    const uint32_t saved = s->paramsetSize;
    s->paramsetSize = 0;  // one set at a time
    StmtSnapshot snap;
    StmtSnapshotTake(s, &snap);
    const int32_t one = ExecDirectInternal(s, sql.c_str());
    // The restore is told SQL_ERROR when a set affected no rows, but the loop still receives the
    // real SQL_NO_DATA.
    StmtSnapshotRestore(s, &snap, one == SQL_NO_DATA ? SQL_ERROR : one);
    // The application's array size must be back before the callback returns, since it was zeroed
    // only for this run.
    s->paramsetSize = saved;
    return one;
  });
  // A direct execution leaves no plan for a later SQLExecute, whatever its result.
  stmt->prepared = 0;
  stmt->executePhase = 0;
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) executedState(stmt);
  if (rc == SQL_ERROR) stmt->state = kStmtAllocated;
  return rc;
}

// A direct execution with values at execution prepares its text first: the
// server sees it before any value is asked for, so that an error in it
// comes at once; the dialogue then runs the plan. A prepare the server is
// still running is finished by calling SQLExecDirect again.
SQLRETURN prepareForDialogue(SQLHSTMT handle, StmtRecord* stmt, const std::string& sql, bool recall) {
  // The prepare is recorded under SQLExecDirect's code, not SQLPrepare's, because the application
  // called SQLExecDirect and has to repeat that call.
  const int32_t rc = prepareWork(stmt, sql, recall);
  recordPending(stmt, rc, kFnExecDirect);
  if (rc == SQL_STILL_EXECUTING) {
    ParamAtExecRelease(stmt);  // the values are asked for once the plan is made
    // execDirectBody tests this mark on a re-call: nonzero leads back here to finish the prepare,
    // zero means that the execution itself was running.
    stmt->prepared = 1;        // what the re-call resumes
    return SQL_STILL_EXECUTING;
  }
  if (rc == SQL_ERROR) {
    ParamAtExecRelease(stmt);
    stmt->state = kStmtAllocated;
    stmt->prepared = 0;
    return SQL_ERROR;
  }
  // With the plan made, the parameters are checked again, this time without a text, as executeBody
  // does for a prepared statement. SQL_NEED_DATA from here starts the application's dialogue.
  const int32_t again = ParamCheck(stmt, nullptr);
  // No value is needed after all, so the plan runs at once. The prepared mark is still set at this
  // point, which executeBody looks for.
  if (again == SQL_SUCCESS) return SQLExecute(handle);
  stmt->prepared = 0;
  return static_cast<SQLRETURN>(again);
}

// Runs a prepared statement once, for SQLExecute itself and for each set of its loop. It leaves
// the pending fields to the caller.
int32_t executeWork(StmtRecord* stmt) {
  StmtSnapshot snap;
  StmtSnapshotTake(stmt, &snap);
  int32_t rc = ExecuteInternal(stmt);
  // An execution that touched no rows still counts as executed. The snapshot is restored with -1,
  // while the state moves on and the application gets SQL_NO_DATA.
  if (rc == SQL_NO_DATA) {
    rc = paramStatus(stmt, rc);
    StmtSnapshotRestore(stmt, &snap, -1);
    executedState(stmt);
    return SQL_NO_DATA;
  }
  // paramStatus can turn a success into SQL_ERROR when all sets were ignored, so it has to come
  // before the restore and the state change that depend on rc.
  rc = paramStatus(stmt, rc);
  StmtSnapshotRestore(stmt, &snap, rc);
  if (rc != SQL_ERROR && rc != SQL_STILL_EXECUTING) executedState(stmt);
  return rc;
}
}  // namespace

extern "C" {

static SQLRETURN prepareBody(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  stmt->directExecMark = 0;
  // An open result must be closed before the statement can be prepared again; this is refused
  // before any pending call is considered.
  if (openResult(stmt)) return post(stmt, kMsgSequence);
  SQLRETURN refused = SQL_ERROR;
  // A re-call passes the text again, and it is read again below, but prepareWork then keeps the
  // results gathered so far.
  const bool recall = pendingCheck(stmt, kFnPrepare, &refused);
  if (!recall && stmt->pendingFlag != 0) return refused;
  std::string sql;
  if (!takeText(stmt, text, length, &sql)) return SQL_ERROR;
  const int32_t rc = prepareWork(stmt, sql, recall);
  recordPending(stmt, rc, kFnPrepare);
  return static_cast<SQLRETURN>(rc);
}

static SQLRETURN executeBody(SQLHSTMT handle) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  if (stmt->kind == kStmtKindProcedureCall && stmt->procedureText != nullptr) {
    // A procedure call is run again from its text.
    std::string kept = stmt->procedureText;
    // The mark is 1 only around the nested call. The text is a local copy, because the direct
    // execution resets the statement that holds the original.
    stmt->directExecMark = 1;
    const SQLRETURN rc = SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(kept.data()), SQL_NTS);
    stmt->directExecMark = 0;
    return rc;
  }
  SQLRETURN refused = SQL_ERROR;
  const bool recall = pendingCheck(stmt, kFnExecute, &refused);
  if (!recall && stmt->pendingFlag != 0) return refused;
  if (!recall) {
    // Without a prepared plan, the state decides the message: executed with no open result gives
    // kMsgPending, never prepared or a result still open gives kMsgSequence. A state of
    // kStmtPrepared passes.
    if (stmt->prepared == 0) {
      if (stmt->state >= kStmtExecuted && !openResult(stmt)) return post(stmt, kMsgPending);
      if (stmt->state < kStmtPrepared || openResult(stmt)) return post(stmt, kMsgSequence);
    }
    if (stmt->state == kStmtExecuted && stmt->kind >= kStmtKindResult) return post(stmt, kMsgSequence);
    if (openResult(stmt)) return post(stmt, kMsgSequence);
    // Values supplied at execution come first.
    if (!ParamDialogueRunning(stmt) && StmtParamSets(stmt).sets <= 1) {
      // SQL_NEED_DATA goes straight back to the application here, before anything is executed.
      // This check is for a single set; several sets are checked one at a time in the loop below.
      const int32_t checked = ParamCheck(stmt, nullptr);
      if (checked != SQL_SUCCESS) return static_cast<SQLRETURN>(checked);
    }
  }
  // Several parameter sets run one by one, each checked before it runs.
  if (!recall && StmtParamSets(stmt).sets > 1 && stmt->paramCount > 0 && stmt->asyncEnable != 1 &&
      !ParamDialogueRunning(stmt))
    return static_cast<SQLRETURN>(RunParamSets(stmt, [](StmtRecord* s) {
      const int32_t checked = ParamCheck(s, nullptr);
      if (checked != SQL_SUCCESS) return checked == SQL_NEED_DATA ? SQL_ERROR : checked;
      const int32_t saved = static_cast<int32_t>(s->paramsetSize);
      // The zero also makes paramStatus return at once inside executeWork, so a single run does
      // not write the status of the whole array.
      s->paramsetSize = 0;  // one set at a time
      const int32_t rc = executeWork(s);
      s->paramsetSize = static_cast<uint32_t>(saved);
      return rc;
    }));
  // Reached by a single set, a re-call, a running dialogue, and by arrays on an asynchronous
  // statement, which are executed in one call.
  const int32_t rc = executeWork(stmt);
  recordPending(stmt, rc, kFnExecute);
  return static_cast<SQLRETURN>(rc);
}

static SQLRETURN execDirectBody(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // Read before anything below can change the flag; the error path uses it to tell a re-call from
  // a first call.
  const bool wasPending = stmt->pendingFlag != 0;
  SQLRETURN refused = SQL_ERROR;
  const bool recall = pendingCheck(stmt, kFnExecDirect, &refused);
  if (!recall && wasPending) return refused;
  if (!recall && openResult(stmt)) return post(stmt, kMsgSequence);
  std::string sql;
  if (!takeText(stmt, text, length, &sql)) return SQL_ERROR;
  StmtSnapshot snap;
  if (!recall) {
    StmtResetResults(stmt);
    stmt->currentParamSet = 0;
    stmt->prepared = 0;
    if (!ParamDialogueRunning(stmt)) {
      // No plan exists yet, so the markers are counted in the text itself. The count decides
      // whether the parameter sets have to be looped over.
      stmt->paramCount = CountParamMarkers(sql.c_str());
      if (StmtParamSets(stmt).sets > 1 && stmt->paramCount > 0 && stmt->asyncEnable != 1)
        return static_cast<SQLRETURN>(execDirectSets(stmt, sql));
      const int32_t checked = ParamCheck(stmt, sql.c_str());
      // Values are wanted at execution, so the text is prepared first and the dialogue runs from
      // that plan.
      if (checked == SQL_NEED_DATA) return prepareForDialogue(handle, stmt, sql, false);
      if (checked != SQL_SUCCESS) return static_cast<SQLRETURN>(checked);
    }
  } else if (stmt->prepared != 0) {
    return prepareForDialogue(handle, stmt, sql, true);
  }
  StmtSnapshotTake(stmt, &snap);
  int32_t rc = ExecDirectInternal(stmt, sql.c_str());
  if (rc == SQL_NO_DATA) {
    // Called only for the counts and statuses it writes; its result is dropped, so SQL_NO_DATA is
    // what the application sees.
    paramStatus(stmt, rc);
    StmtSnapshotRestore(stmt, &snap, -1);
    recordPending(stmt, rc, kFnExecDirect);
    return SQL_NO_DATA;
  }
  rc = paramStatus(stmt, rc);
  recordPending(stmt, rc, kFnExecDirect);
  if (rc == SQL_ERROR) {
    // An execution that failed on a re-call may have left results behind, since the reset above is
    // made on the first call only.
    if (wasPending) StmtResetResults(stmt);
    // The saved state is overwritten before the restore, so that a state from before this call
    // cannot come back after a failure.
    snap.state = kStmtAllocated;
    StmtSnapshotRestore(stmt, &snap, rc);
    stmt->state = kStmtAllocated;
    stmt->prepared = 0;
    return SQL_ERROR;
  }
  StmtSnapshotRestore(stmt, &snap, rc);
  // While the call is still executing, prepared and executePhase are left alone for the re-call.
  if (rc != SQL_STILL_EXECUTING) {
    stmt->prepared = 0;
    stmt->executePhase = 0;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NEED_DATA) executedState(stmt);
  }
  return static_cast<SQLRETURN>(rc);
}

static SQLRETURN numParamsBody(SQLHSTMT handle, SQLSMALLINT* count) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // The count comes from the last prepare or direct execution. A statement without markers gives
  // 0, not an error.
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(stmt->paramCount);
  return SQL_SUCCESS;
}

static SQLRETURN describeParamBody(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* dataType, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // Markers were counted but the server's descriptions are absent. The explanation is loaded as an
  // allocated text, posted as the detail of a general error, and freed here once posted.
  if (stmt->paramCount > 0 && stmt->paramDescs == nullptr) {
    char* text = LoadMessageAlloc(kMsgNoParamText);
    if (text == nullptr) return post(stmt, kMsgNoMemory);
    PostStmtDiag(stmt, kMsgGeneral, 0, text, SQL_ERROR);
    MemFree(text);
    return SQL_ERROR;
  }
  ParamDescEntry e{};
  // Parameter numbers start at 1 and slots at 0, so parameter 1 reads slot 0. Zero is refused
  // first, since subtracting 1 would wrap.
  if (number == 0 || number > stmt->paramCount || stmt->paramDescs == nullptr ||
      RecArrayGetAt(stmt->paramDescs, &e, number - 1u) != kRecOk)
    return post(stmt, kMsgBadParam);
  const int32_t version = stmt->conn->env != nullptr ? stmt->conn->env->odbcVersion : 3;
  if (dataType != nullptr)
    *dataType = DateTimeCodeForVersion(TypeSqlOfIndex(stmt->conn, e.serverTypeIndex), version);
  if (size != nullptr) *size = e.columnSize;
  if (digits != nullptr) {
    // The value -9999 is reported to the application as 0 digits.
    const int16_t d = static_cast<int16_t>(e.decimalDigits);
    *digits = d == -9999 ? 0 : d;
  }
  // Bit 2 says that nullability is known and bit 1 then gives it: flags 3 answer 1, flags 2 answer
  // 0, and flags 1 answer 2, unknown.
  if (nullable != nullptr) *nullable = (e.flags & 2u) != 0 ? static_cast<SQLSMALLINT>(e.flags & 1u) : 2;
  return SQL_SUCCESS;
}

static SQLRETURN rowCountBody(SQLHSTMT handle, SQLLEN* count) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  if (stmt->asyncEnable == 1 && stmt->pendingFlag != 0) return post(stmt, kMsgPending);
  // A result set counts only the rows fetched from it.
  const bool counted = stmt->kind < kStmtKindResult || stmt->state > kStmtCursorOpen;
  // A result set whose cursor is open but not yet fetched from answers -1; statements without rows
  // give their count at once.
  if (count != nullptr) *count = counted ? static_cast<SQLLEN>(stmt->rowCount) : -1;
  return SQL_SUCCESS;
}

static SQLRETURN moreResultsBody(SQLHSTMT handle) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  SQLRETURN refused = SQL_ERROR;
  const bool recall = pendingCheck(stmt, kFnMoreResults, &refused);
  if (!recall && stmt->pendingFlag != 0) return refused;
  // Nothing has been executed, so there is no further result; this is an answer, not an error.
  if (stmt->state < kStmtExecuted) return SQL_NO_DATA;
  const int32_t rc = MoreResultsInternal(stmt);
  recordPending(stmt, rc, kFnMoreResults);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    // The next result may be of another kind than the last, so the state is worked out again from
    // the kind.
    executedState(stmt);
  } else if (rc == SQL_NO_DATA) {
    // The end of the results closes the cursor; what a prepare described
    // stays for the next execute.
    if (StmtCloseCursor(stmt) == -1) return SQL_ERROR;
    // After a direct execution there is no plan to keep, so the description of the results goes as
    // well.
    if (stmt->prepared == 0) StmtResetResults(stmt);
  }
  return static_cast<SQLRETURN>(rc);
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC connection, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                               SQLINTEGER outMax, SQLINTEGER* outLength) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(connection);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  if (in == nullptr || (inLength < 0 && inLength != SQL_NTS)) {
    PostConnDiag(conn, kMsgBadLength, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // The server takes the text as it stands.
  const char* t = reinterpret_cast<const char*>(in);
  const std::string text(t, inLength == SQL_NTS ? std::strlen(t) : static_cast<size_t>(inLength));
  // The full length is reported before any copying, so a caller with a short or missing buffer
  // learns the size it needs.
  if (outLength != nullptr) *outLength = static_cast<SQLINTEGER>(text.size());
  if (out == nullptr || outMax <= 0) return SQL_SUCCESS;
  // A result of 1 means the text was cut. Ten bytes into a buffer of five give a warning, with 10
  // still in outLength.
  if (CopyTextTrunc(reinterpret_cast<char*>(out), text.c_str(), static_cast<uint32_t>(outMax), nullptr) == 1) {
    PostConnDiag(conn, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
  QL_ODBC_CATCH(SQL_HANDLE_DBC, connection)
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  // The text passes through MaskSecrets before it is traced, and the format shows at most 600
  // bytes of it.
  TraceEnter(trace, "SQLPrepare(0x%08lx, \"%-.600s\", %ld)", TraceBits(handle), text != nullptr ? MaskSecrets(reinterpret_cast<const char*>(text), length).c_str() : "NULL", static_cast<long>(length));
  // The body is an argument of StmtTraced, so it has finished before its result is traced.
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLPrepare", prepareBody(handle, text, length)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Also called from prepareForDialogue, so its trace lines can appear inside those of
// SQLExecDirect.
SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLExecute(0x%08lx)", TraceBits(handle));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLExecute", executeBody(handle)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Also called from executeBody to run a procedure call again, so its trace lines can appear inside
// those of SQLExecute.
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLExecDirect(0x%08lx, \"%-.600s\", %ld)", TraceBits(handle), text != nullptr ? MaskSecrets(reinterpret_cast<const char*>(text), length).c_str() : "NULL", static_cast<long>(length));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLExecDirect", execDirectBody(handle, text, length)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Wide SQL text goes to the server in the connection's client encoding,
// as wide parameter values do; the manager's own narrowing would cut each
// UTF-16 unit to a byte.
static SQLRETURN wideBody(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length, bool direct) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (text == nullptr || (length < 0 && length != SQL_NTS))
    return direct ? execDirectBody(handle, nullptr, length) : prepareBody(handle, nullptr, length);
  const ConnRecord* c = stmt->conn;
  // The attribute table is used only if it is long enough to hold the client encoding; otherwise
  // the conversion gets a null encoding.
  const char* encoding =
      c != nullptr && c->attrs != nullptr && c->attrCount > kAttrDtClientEncoding ? c->attrs[kAttrDtClientEncoding].value : nullptr;
  std::string narrow;
  // The application counts UTF-16 units and the conversion takes bytes, so 5 units are passed as
  // 10.
  const int32_t cv = WideToClient(reinterpret_cast<const char16_t*>(text),
                                  length == SQL_NTS ? kLengthNts : static_cast<int32_t>(length) * 2, encoding, &narrow);
  if (cv < 0) {
    // The narrow body normally clears old diagnostics. It is not reached here, so they are cleared
    // before the new one is posted.
    ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
    return post(stmt, ConversionMessage(cv));
  }
  auto* t = reinterpret_cast<SQLCHAR*>(narrow.data());
  const auto n = static_cast<SQLINTEGER>(narrow.size());
  // The converted text is passed with its exact length and lives until the body returns.
  return direct ? execDirectBody(handle, t, n) : prepareBody(handle, t, n);
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  // The wide text is traced as an address only, so its contents do not appear in this line.
  TraceEnter(trace, "SQLPrepareW(0x%08lx, 0x%08lx, %ld)", TraceBits(handle), TraceBits(text), static_cast<long>(length));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLPrepareW", wideBody(handle, text, length, false)));
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLExecDirectW(0x%08lx, 0x%08lx, %ld)", TraceBits(handle), TraceBits(text), static_cast<long>(length));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLExecDirectW", wideBody(handle, text, length, true)));
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLNumParams(0x%08lx, 0x%08lx)", TraceBits(handle), TraceBits(count));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLNumParams", numParamsBody(handle, count)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* dataType, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLDescribeParam(0x%08lx, %u, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx)", TraceBits(handle), number, TraceBits(dataType), TraceBits(size), TraceBits(digits), TraceBits(nullable));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLDescribeParam", describeParamBody(handle, number, dataType, size, digits, nullable)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLRowCount(0x%08lx, 0x%08lx)", TraceBits(handle), TraceBits(count));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLRowCount", rowCountBody(handle, count)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLMoreResults(0x%08lx)", TraceBits(handle));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLMoreResults", moreResultsBody(handle)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
