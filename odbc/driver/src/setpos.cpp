// SQLSetPos and SQLBulkOperations: the call checked against the cursor's
// state, concurrency and bindings, handed to the positioned and bulk
// requests of the row buffer, and the refreshed or fetched values copied
// into the application's bound buffers afterwards.
#include <qlodbcdrv/catalog.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/fetch.h>
#include "param.h"
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/startup.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/trace.h>
#include <qlodbcbase/messages.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>

namespace {
// Runs positioned and bulk row operations on an open result and keeps the statement's state in
// step with them. The two entry points resolve the handle, trace the call and hand over to setPos
// or bulkOperations, which validate, discard the previous positioned list and issue the request. A
// request still executing leaves pendingFlag and pendingFunction set, so repeating the same
// function resumes it without new checks. One that needs data continues in ParamCheck. Otherwise
// transferRow moves values into the bound buffers and copyStatuses publishes the row statuses.
constexpr uint32_t kFnSetPos = 68;
constexpr uint32_t kFnBulkOperations = 24;
constexpr uint16_t kStatusAdded = 4;
// Stored in typeCode after a successful positioned update, as the next constant is after a delete.
constexpr uint16_t kTypeUpdateCursor = 4;
constexpr uint16_t kTypeDeleteCursor = 6;

SQLRETURN refuse(StmtRecord* s, int32_t message) {
  PostStmtDiag(s, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// Without a connection or environment the ODBC 3 rules apply. Callers compare with exactly 3, so
// any other version takes the older path.
int32_t versionOf(const StmtRecord* s) {
  return s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
}

// The bookmark is tested separately, so an application that bound only column 0 still counts.
bool anyBound(StmtRecord* s) { return BoundColumnCount(s) > 0 || RowBookmarkField(s).dataPtr != nullptr; }

// Every column's piece offset and done flag cleared: the next transfer
// starts each value from its beginning.
void clearPieces(StmtRecord* s) {
  const uint32_t n = s->resultColumns != nullptr ? RecArrayCount(s->resultColumns) : 0;
  for (uint32_t i = 0; i < n; ++i) static_cast<ResultColumn*>(s->resultColumns->slots[i])->dataOffset = 0;
  if (RowBuffer* rb = RowBufferOf(s)) {
    // Runs through columnCount inclusive because slot 0 belongs to the bookmark: three columns
    // clear flags 0 to 3.
    for (uint32_t i = 0; i <= rb->columnCount; ++i) rb->done[i] = 0;
    RowBufferForgetWide(rb);
  }
}

// Bound columns `from`..`to` (0: the bookmark) of rowset row r (0-based)
// into the application's buffers. 0, 1 (cut) or -1.
int32_t transferRow(StmtRecord* s, uint32_t r, uint32_t from, uint32_t to) {
  const RowBindView v = StmtRowBindings(s);
  const DescField mark = RowBookmarkField(s);
  const uint32_t columns = s->resultColumns != nullptr ? RecArrayCount(s->resultColumns) : 0;
  int32_t result = SQL_SUCCESS;
  // Bounded by the result's width too, so bindings past the last column are ignored. A range of 0
  // to 0 moves just the bookmark.
  for (uint32_t n = from; n <= to && n <= columns; ++n) {
    const DescField* f = n == 0 ? (mark.dataPtr != nullptr ? &mark : nullptr) : DescFieldAt(v.records, n);
    if (f == nullptr || f->dataPtr == nullptr) continue;
    ElementAddress addr = BindingAddress(v, *f, r);
    int64_t length = 0;
    // Binding addresses count rows from 0 and ColumnTransfer from 1, hence r + 1.
    const int32_t rc = ColumnTransfer(s, r + 1, static_cast<uint16_t>(n), f->conciseType, addr.data, f->octetLength,
                                      &length);
    if (rc == SQL_ERROR) return SQL_ERROR;
    // Other codes leave this column's length and indicator untouched and go on to the next column.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) continue;
    if (addr.length != nullptr) *addr.length = length;
    // A shared pointer already holds the length or SQL_NULL_DATA. With separate pointers, a 5-byte
    // value gives length 5 and indicator 0, and a null gives SQL_NULL_DATA in both.
    if (addr.indicator != nullptr && addr.indicator != addr.length)
      *addr.indicator = length == SQL_NULL_DATA ? SQL_NULL_DATA : 0;
    if (rc == SQL_SUCCESS_WITH_INFO) result = SQL_SUCCESS_WITH_INFO;
  }
  return result;
}

void copyStatuses(StmtRecord* s, uint32_t count) {
  if (s->rowStatusPtr == nullptr || s->rowStatusInternal == nullptr) return;
  if (count > s->rowStatusCapacity) count = s->rowStatusCapacity;
  std::memcpy(s->rowStatusPtr, s->rowStatusInternal, count * sizeof(uint16_t));
}

// Here k is a row number from 1, and 0 means the whole rowset.
SQLRETURN setPos(StmtRecord* s, uint16_t k, uint16_t op, uint16_t lock) {
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  const int32_t version = versionOf(s);
  // Only the function that started a pending request may continue it, and its arguments are not
  // checked again.
  if (s->pendingFlag != 0) {
    if (s->pendingFunction != kFnSetPos) return refuse(s, kMsgPending);
  } else {
    if (s->kind < kStmtKindResult) return refuse(s, kMsgSequence);
    // Covers position, refresh, update and delete, which need a current rowset. SQL_ADD has a
    // higher code and skips this test.
    if (op <= SQL_DELETE) {
      const bool off = version == 3 ? (s->state != kStmtPastEnd && s->state != kStmtOnRow) : s->state < kStmtOnRow;
      if (s->cursorState == kCursorAtEnd || off) return refuse(s, kMsgSequence);
    }
    // With 10 rows fetched, row 11 is refused except for SQL_ADD, which brings its own row. Row 0
    // names no single row to position on.
    if ((k > s->rowsInRowset && op != SQL_ADD) || (k == 0 && op == SQL_POSITION)) return refuse(s, kMsgKeyset);
    if (lock != SQL_LOCK_NO_CHANGE) return refuse(s, kMsgArgument);
    if ((op == SQL_ADD || op == SQL_UPDATE) && BoundColumnCount(s) == 0) return refuse(s, kMsgAllIgnored);
    if ((op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD) && s->concurrency == SQL_CONCUR_READ_ONLY)
      return refuse(s, version == 3 ? kMsgReadOnly : kMsgArgument);
  }
  // PutLongDataRequest picks its bindings from these fields, so the flag and pointer must not
  // outlast the list destroyed here.
  s->positionedData = 0;
  RecArrayDestroy(s->positionedList);
  s->positionedList = nullptr;
  s->positionedCount = 0;
  int32_t rc = SQL_SUCCESS;
  if (CatalogIsDriverList(s)) {
    // The driver's own lists are read only; their rows stay in the row buffer.
    if (op != SQL_POSITION && op != SQL_REFRESH) return refuse(s, kMsgDriverList);
  } else {
    // Captured before the flag is cleared: a failure of a resumed request resets the cursor, while
    // an immediate failure leaves it alone.
    const bool wasPending = s->pendingFlag != 0;
    rc = SetPosInternal(s, k, op, lock);
    if (rc == SQL_STILL_EXECUTING) {
      s->pendingFlag = 1;
      s->pendingFunction = kFnSetPos;
      return SQL_STILL_EXECUTING;
    }
    s->pendingFlag = 0;
    s->pendingFunction = 0;
    if (rc == SQL_ERROR && wasPending) StmtCursorReset(s);
    // Columns given at execution: the dialogue over the positioned list.
    if (rc == SQL_NEED_DATA) return static_cast<SQLRETURN>(ParamCheck(s, nullptr));
  }
  if ((op == SQL_REFRESH || op == SQL_ADD) && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
    // Half-open, 0-based range: k = 3 gives rows 2 to 3, that is one row, and k = 0 spans the
    // rowset sized below.
    uint32_t first = k > 0 ? k - 1u : 0;
    uint32_t last = k;
    if (k == 0) {
      if (op == SQL_REFRESH) last = s->rowsInRowset;
      else if (version == 3) last = s->rowArraySize != 0 ? s->rowArraySize : s->rowsInRowset;
      else last = s->rowsetSize;
    }
    const uint32_t bound = BoundColumnCount(s);
    const bool any = anyBound(s);
    for (uint32_t r = first; r < last; ++r) {
      clearPieces(s);
      // Counts each row in the range, including those skipped below, which is why the tests that
      // follow use continue rather than leaving the loop.
      ++s->rowCount;
      s->state = kStmtOnRow;
      if (!any || s->rowStatusInternal == nullptr || r >= s->rowStatusCapacity) continue;
      const uint16_t status = s->rowStatusInternal[r];
      int32_t moved = SQL_SUCCESS;
      if (op == SQL_ADD) {
        if (status != kStatusAdded) continue;
        // The column values came from the application's own buffers, so only the new row's
        // bookmark is handed back.
        moved = transferRow(s, r, 0, 0);
      } else {
        // Deleted rows and rows without a value keep their buffers.
        if (status != SQL_ROW_SUCCESS && status != SQL_ROW_SUCCESS_WITH_INFO && status != SQL_ROW_UPDATED) continue;
        moved = transferRow(s, r, 0, bound);
      }
      if (moved == SQL_ERROR) {
        // The copy at the end is not reached from here, so the statuses are published before
        // returning.
        copyStatuses(s, s->rowsInRowset);
        return SQL_ERROR;
      }
      if (moved == SQL_SUCCESS_WITH_INFO) rc = SQL_SUCCESS_WITH_INFO;
    }
  } else if (rc == SQL_NO_DATA) {
    // Marks the cursor as past the end, so a later position, refresh, update or delete is refused
    // as out of sequence.
    s->state = kStmtExecuted;
    s->cursorState = kCursorAtEnd;
  }
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    clearPieces(s);
    if (op != SQL_ADD) s->currentRow = k;
    if (op == SQL_UPDATE) s->typeCode = kTypeUpdateCursor;
    if (op == SQL_DELETE) s->typeCode = kTypeDeleteCursor;
  }
  copyStatuses(s, s->rowsInRowset);
  return static_cast<SQLRETURN>(rc);
}

SQLRETURN bulkOperations(StmtRecord* s, uint16_t op) {
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  if (s->pendingFlag != 0) {
    if (s->pendingFunction != kFnBulkOperations) return refuse(s, kMsgPending);
  } else {
    if (s->kind < kStmtKindResult) return refuse(s, kMsgSequence);
    // Without variable-length bookmarks rows cannot be addressed by bookmark, so only SQL_ADD gets
    // through.
    if (s->useBookmarks == SQL_UB_VARIABLE) {
      if ((op == SQL_ADD || op == SQL_UPDATE_BY_BOOKMARK) && BoundColumnCount(s) == 0)
        return refuse(s, kMsgAllIgnored);
    } else {
      if (op != SQL_ADD) return refuse(s, kMsgReadOnly);
      if (BoundColumnCount(s) == 0) return refuse(s, kMsgAllIgnored);
    }
    if (op != SQL_FETCH_BY_BOOKMARK && s->concurrency == SQL_CONCUR_READ_ONLY) return refuse(s, kMsgArgument);
  }
  s->positionedData = 0;
  RecArrayDestroy(s->positionedList);
  s->positionedList = nullptr;
  s->positionedCount = 0;
  // Refuses every bulk operation on the driver's own lists, whereas setPos still allows
  // positioning and refreshing there.
  if (CatalogIsDriverList(s)) return refuse(s, kMsgDriverList);
  int32_t rc = BulkOperationsInternal(s, op);
  // One pending code for the call, whatever the request.
  if (rc == SQL_STILL_EXECUTING) {
    s->pendingFlag = 1;
    s->pendingFunction = kFnBulkOperations;
    return SQL_STILL_EXECUTING;
  }
  s->pendingFlag = 0;
  s->pendingFunction = 0;
  if (rc == SQL_NEED_DATA) return static_cast<SQLRETURN>(ParamCheck(s, nullptr));
  const RowBindView v = StmtRowBindings(s);
  // An array size of zero or less counts as one row.
  const uint32_t rows = v.arraySize > 0 ? static_cast<uint32_t>(v.arraySize) : 1;
  if (rc == SQL_SUCCESS && op == SQL_FETCH_BY_BOOKMARK) {
    const uint32_t bound = BoundColumnCount(s);
    // An error ends the loop without returning, so the status copy below still runs.
    for (uint32_t r = 0; r < rows && rc != SQL_ERROR; ++r) {
      clearPieces(s);
      const int32_t moved = transferRow(s, r, 0, bound);
      if (moved == SQL_ERROR) rc = SQL_ERROR;
      else if (moved == SQL_SUCCESS_WITH_INFO) rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  // A rowset from an extended fetch is sized by rowsetSize, and other rowsets by the binding's
  // array size.
  copyStatuses(s, s->fetchedByExtended != 0 ? s->rowsetSize : rows);
  return static_cast<SQLRETURN>(rc);
}
}  // namespace

extern "C" {

SQLRETURN SQL_API SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  // The trace channel comes from the statement, so a bad handle returns before anything is traced.
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = StmtTrace(s);
  TraceEnter(trace, "SQLSetPos(0x%08lx, %u, %u, %u)", TraceBits(handle), static_cast<unsigned>(row), operation, lock);
  // setPos takes a 16-bit row, so without this test row 65537 would be cut to row 1. Diagnostics
  // are cleared here because setPos, which normally does that, is not reached.
  if (row >= 65536) {
    ClearDiagnostics(nullptr, nullptr, s, nullptr);
    return static_cast<SQLRETURN>(StmtTraced(trace, "SQLSetPos", refuse(s, kMsgRange)));
  }
  return static_cast<SQLRETURN>(
      StmtTraced(trace, "SQLSetPos", setPos(s, static_cast<uint16_t>(row), operation, lock)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT handle, SQLSMALLINT operation) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = StmtTrace(s);
  TraceEnter(trace, "SQLBulkOperation(0x%08lx, %u)", TraceBits(handle), static_cast<unsigned>(operation));
  return static_cast<SQLRETURN>(
      StmtTraced(trace, "SQLBulkOperation", bulkOperations(s, static_cast<uint16_t>(operation))));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
