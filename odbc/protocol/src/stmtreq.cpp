// The statement list and the requests on a statement as a whole:
// allocation, cancel, attributes and options, cursor name, next result and
// free; and the result state a statement keeps between them (the column
// summary, the row caches' release).
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcproto/requests.h>

#include "reqshared.h"

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Keeps the process's statements in one locked list and carries requests on them to the server. A
// typical request checks the statement and its connection, makes sure a server statement exists,
// sets the error context, calls the stub and passes the result through the frame's leave step. The
// server statement is created late, so an id of 0 means the server knows nothing of the record
// yet. Column summary, row caches and their bindings belong to the current result and are dropped
// when it changes; an active cache also means the server's row count differs from the
// application's and must be put back.
lnareq::RecordList gStmts(sizeof(LnaStatement));


constexpr uint32_t kLocPool = 9602;
constexpr uint32_t kLocArray = 9603;
constexpr uint32_t kLocAppend = 9604;
constexpr uint32_t kLocCancelBroken = 9605;
constexpr uint32_t kLocCancelOther = 9606;
constexpr uint32_t kLocSetBroken = 9607;
constexpr uint32_t kLocGetBroken = 9608;
constexpr uint32_t kLocCursorBroken = 9609;
constexpr uint32_t kLocMoreBroken = 9610;
constexpr uint32_t kLocMoreMemory = 9602;
constexpr uint32_t kLocResultColumns = 9306;

constexpr uint32_t kAttrAsyncEnable = SQL_ATTR_ASYNC_ENABLE;
constexpr uint32_t kAttrConcurrency = SQL_ATTR_CONCURRENCY;
constexpr uint32_t kAttrCursorType = SQL_ATTR_CURSOR_TYPE;
constexpr uint32_t kAttrRowsetSize = SQL_ROWSET_SIZE;  // ODBC 2 option
constexpr uint32_t kAttrUseBookmarks = SQL_ATTR_USE_BOOKMARKS;
constexpr uint32_t kAttrParamStatus = 19;
constexpr uint32_t kAttrParamsetSize = SQL_ATTR_PARAMSET_SIZE;
constexpr uint32_t kAttrRowArraySize = SQL_ATTR_ROW_ARRAY_SIZE;
constexpr uint32_t kAttrMaxLength = SQL_ATTR_MAX_LENGTH;

constexpr int16_t kSqlLongChar = SQL_LONGVARCHAR;
constexpr int16_t kSqlLongBinary = SQL_LONGVARBINARY;

bool okResult(int32_t rc) { return rc == kLnaSuccess || rc == kLnaSuccessInfo; }

uint32_t sid(const LnaStatement* s) { return static_cast<uint32_t>(s->serverStatementId); }

// The frame of a statement request that never runs asynchronously, up to
// its stub: the checks, then (after the request's local cases) the server
// statement and the error context.
int32_t enter(LnaStatement* s, uint32_t location) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  return LnaFrameEnter(s->connection, s, location);
}
// Has to succeed before sid(s) goes into a stub, as the id is 0 until then. It is separate from
// enter so that requests settled locally cost no round trip.
int32_t onServer(LnaStatement* s) {
  const int32_t rc = LnaEnsureServerStatement(s);
  if (rc == kLnaSuccess) LnaSetErrorContext(nullptr, s);
  return rc;
}

// A record laid out in the cache buffer points into it: only the areas
// of a record that owns them are its own to free.
void freeCacheBinding(LnaBinding* b) {
  if (b->ownsData) {
    MemFree(b->data);
    MemFree(b->lengths);
    MemFree(b->rowStatus);
  }
  // Cleared for both kinds of record: a second call then has nothing left to free, and no pointer
  // into a released cache buffer stays behind.
  b->data = nullptr;
  b->lengths = nullptr;
  b->rowStatus = nullptr;
}

// The common part of the two drops; the server's size goes back when the
// cache held it at its capacity.
void dropCache(LnaStatement* s) {
  MemFree(s->firstRows.values);
  s->firstRows.values = nullptr;
  s->firstRows.status = 0;
  s->firstRows.valueCount = 0;
  s->firstRows.readPointer = nullptr;
  s->firstRows.valuesLength = 0;
  MemFree(s->cacheRowStatus);
  s->cacheRowStatus = nullptr;
  MemFree(s->cacheBuffer);
  s->cacheBuffer = nullptr;
  s->blockFetchStarted = 0;
  s->firstRowsPending = 0;
  s->firstBlockShape = 0;
  s->firstBlockUses = 0;
  // Without an active cache the server's size was not changed. This also makes two drops in a row
  // harmless: the first does the work, the second ends here.
  if (!s->cacheActive) return;
  // The size put back is the one of the cache that was active, whichever
  // drop comes first.
  const bool scrollActive = s->cacheActive == kCacheScrollActive;
  // Cleared before the checks and the call below, so the cache counts as gone even when the server
  // cannot be told.
  s->cacheActive = 0;
  LnaConnection* c = s->connection;
  if (c == nullptr || c->broken || c->session == nullptr || s->serverStatementId == 0) return;
  LnaValue v{};
  v.cType = kCLong;
  v.length = 4;
  LnaSetErrorContext(nullptr, s);
  int32_t rc;
  // The scroll cache works through the row array attribute, the block cache through the ODBC 2
  // rowset option, so each puts back its own size. With a block cache and a rowsetSize of 10, the
  // server gets 10 as the rowset option.
  if (scrollActive) {
    v.value.u32 = static_cast<uint32_t>(s->rowArraySize);
    rc = _rpcLnaSetStmtAttrSP(c->session, sid(s), kAttrRowArraySize, &v, 0);
  } else {
    v.value.u32 = static_cast<uint32_t>(s->rowsetSize);
    rc = _rpcLnaSetStmtOptionSP(c->session, sid(s), kAttrRowsetSize, &v);
  }
  // There is no result to return here, so a lost session is recorded on the connection and the
  // next request reports it.
  if (rc == kLnaInvalid) c->broken = 1;
}

void freeCacheBindings(LnaStatement* s) {
  if (s->cacheBindings == nullptr) return;
  // The records' own areas go before the array that holds the pointers to them.
  for (uint16_t i = 0; i < s->cacheBindingCount; ++i) freeCacheBinding(&s->cacheBindings[i]);
  MemFree(s->cacheBindings);
  s->cacheBindings = nullptr;
  s->cacheBindingCount = 0;
}

void closeCache(LnaStatement* s) {
  // Closing is a drop plus the bindings. A plain drop keeps the bindings, so a cache can be built
  // again for the same columns. Records laid out in the cache buffer point to freed memory after
  // this line, until the next two calls clear them.
  dropCache(s);
  freeCacheBindings(s);
  freeCacheBinding(&s->cacheBookmarkBinding);
}

void freeSummary(LnaStatement* s) {
  MemFree(s->columnSummary);
  s->columnSummary = nullptr;
  // The count goes to 0 together with the array, so that a loop over the columns does not run into
  // freed memory.
  s->resultColumnCount = 0;
  s->bookmarkSummary = LnaColumnSummary{};
}

// A typed value of a statement attribute or option; the parameter
// operation array (19, 16-bit) goes as the array itself, one element per
// parameter set.
bool buildValue(const LnaStatement* s, LnaValue* v, uint32_t attribute, const void* value, int16_t type,
                int32_t length, bool optionForm) {
  if (!lnareq::BuildValue(v, value, type, length, optionForm)) return false;
  if (type == kValueInt16 && !optionForm && attribute == kAttrParamStatus) {
    // With a paramsetSize of 3 the record carries three elements and points at the caller's own
    // array, which must stay readable until the stub has sent it.
    v->elementCount = s->paramsetSize;
    v->value.bytes = reinterpret_cast<uint8_t*>(const_cast<void*>(value));
  }
  return true;
}

uint32_t integerOf(const LnaValue& v) {
  // For the 16-bit types only the 16-bit member is read, as the rest of the union need not be set.
  // The result is unsigned: a short of -1 comes back as 65535.
  if (v.cType == kCShort || v.cType == kCSShort || v.cType == kCUShort) return v.value.u16;
  return v.value.u32;
}

// Keeps the values the request layer reads replies by.
void keep(LnaStatement* s, uint32_t attribute, uint32_t value, bool optionForm) {
  switch (attribute) {
    case kAttrCursorType:
      s->cursorType = value;
      break;
    case kAttrConcurrency:
      s->concurrency = value;
      break;
    case kAttrRowsetSize:
      // Only a real change asks for the summary again: going from 1 to 10 sets the flag, setting
      // 10 once more does not.
      if (s->rowsetSize != static_cast<int32_t>(value)) s->summaryResend = 1;
      s->rowsetSize = static_cast<int32_t>(value);
      break;
    case kAttrUseBookmarks:
      s->useBookmarks = value;
      break;
    case kAttrParamsetSize:
      // Taken from the attribute form only, like the row array size below; an option with the same
      // number leaves the field alone. The rowset size above is kept from both forms.
      if (!optionForm) s->paramsetSize = value;
      break;
    case kAttrRowArraySize:
      if (optionForm) break;
      if (s->rowArraySize != static_cast<int32_t>(value)) s->summaryResend = 1;
      s->rowArraySize = static_cast<int32_t>(value);
      break;
    default:
      break;
  }
}

int32_t readBack(LnaStatement* s, uint32_t attribute, uint32_t* value) {
  LnaValue* values = nullptr;
  uint32_t count = 0;
  const int32_t rc =
      _rpcLnaGetStmtAttrSP(s->connection->session, sid(s), static_cast<uint16_t>(attribute), &values, &count);
  // Without a clean success and at least one value the caller's variable keeps what it held, so
  // setStmt goes on with the value it asked for.
  if (rc == kLnaSuccess && count > 0 && values != nullptr) *value = integerOf(values[0]);
  LnaValuesFree(values, count);
  return rc;
}

int32_t setStmt(LnaStatement* s, uint32_t attribute, const void* value, int16_t type, int32_t length,
                bool optionForm) {
  int32_t rc = enter(s, kLocSetBroken);
  if (rc != kLnaSuccess) return rc;
  LnaConnection* c = s->connection;
  // Accepted but neither stored nor sent: requests that can run asynchronously, such as
  // LnaMoreResultsSP, take the choice as their own argument.
  if (attribute == kAttrAsyncEnable) return kLnaSuccess;
  // The number is in the pointer itself: a value of (void*)5 means five parameter sets. buildValue
  // later takes the element count of the parameter operation array from this field.
  if (!optionForm && attribute == kAttrParamsetSize && type != kValueString)
    s->paramsetSize = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  LnaValue v;
  if (!buildValue(s, &v, attribute, value, type, length, optionForm)) return kLnaSuccess;
  // For the parameter operation array the 16-bit type describes the elements and the value is a
  // pointer, so it must not be kept as a number.
  const bool integer = type == kValueInt32 || (type == kValueInt16 && attribute != kAttrParamStatus);
  uint32_t kept = integer ? integerOf(v) : 0;
  // The server holds its size at the cache's capacity while a cache is
  // active: only the local value changes.
  if ((s->cacheActive == kCacheScrollActive && !optionForm && attribute == kAttrRowArraySize) ||
      (s->cacheActive == kCacheBlockActive && optionForm && attribute == kAttrRowsetSize)) {
    // If the application changes its rowset from 10 to 20 under an active block cache, only
    // rowsetSize becomes 20; dropCache sends the 20 when the cache goes.
    keep(s, attribute, kept, optionForm);
    s->settledValue = kept;
    return kLnaSuccess;
  }
  rc = onServer(s);
  if (rc != kLnaSuccess) return rc;
  const uint32_t procedure = optionForm ? lnawire::kProcSetStmtOption : lnawire::kProcSetStmtAttr;
  if (optionForm) {
    rc = _rpcLnaSetStmtOptionSP(c->session, sid(s), static_cast<uint16_t>(attribute), &v);
  } else {
    // For a string the length in the built record counts, not the caller's argument; other types
    // pass the argument on.
    const uint32_t sent = type == kValueString ? static_cast<uint32_t>(v.length) : static_cast<uint32_t>(length);
    rc = _rpcLnaSetStmtAttrSP(c->session, sid(s), attribute, &v, sent);
  }
  const bool substitutable = attribute == kAttrMaxLength || attribute == kAttrCursorType ||
                             attribute == kAttrConcurrency || attribute == kAttrRowsetSize ||
                             (!optionForm && attribute == kAttrRowArraySize);
  if (rc == kLnaSuccessInfo && substitutable && integer) {
    // The server may have put another value in place of ours.
    const int32_t back = readBack(s, attribute, &kept);
    // If a dynamic cursor (2) was asked for and the server chose keyset (1), kept is now 1. The
    // answer stays "success with info" so the application learns of the change; a read that did
    // not fully succeed puts its own code in its place.
    rc = back == kLnaSuccess ? kLnaSuccessInfo : back;
  }
  // Runs only after the server took the value, so a refused rowset size or cursor type leaves the
  // former one in force.
  if (okResult(rc) && integer) {
    keep(s, attribute, kept, optionForm);
    s->settledValue = kept;
  }
  return LnaFrameLeave(c, procedure, rc);
}

int32_t getStmt(LnaStatement* s, int32_t attribute, void* buffer, uint16_t* type, uint32_t bufferLength,
                uint32_t* valueLength, bool bounded) {
  int32_t rc = enter(s, kLocGetBroken);
  if (rc == kLnaSuccess) rc = onServer(s);
  if (rc != kLnaSuccess) return rc;
  LnaConnection* c = s->connection;
  LnaValue* values = nullptr;
  uint32_t count = 0;
  rc = _rpcLnaGetStmtAttrSP(c->session, sid(s), static_cast<uint16_t>(attribute), &values, &count);
  if (okResult(rc))
    lnareq::StoreValue(count > 0 ? values : nullptr, buffer, type, bufferLength, valueLength, bounded, false);
  // Runs on failure too, and only after StoreValue has read the values.
  LnaValuesFree(values, count);
  return LnaFrameLeave(c, lnawire::kProcGetStmtAttr, rc);
}

// Procedure 76 as an asynchronous statement request.
struct MoreCall {
  // The caller's own variables. They are reached only while a call from the application is under
  // way; a worker fills a MoreBlock instead.
  ServerColumnDesc** columns;
  uint16_t* columnCount;
  uint32_t* rowCount;
};
struct MoreBlock {
  // Must stay the first member: the hooks get an LnaAsyncBlock pointer and cast it to the whole
  // block.
  LnaAsyncBlock head;
  ServerColumnDesc* columns;
  uint16_t columnCount;
  uint32_t rowCount;
};
// The request has only outputs, so there is no input to copy into the block.
int moreFill(LnaAsyncBlock*, const void*) { return 1; }
int32_t moreRun(LnaStatement* s, void* call, uint32_t async) {
  auto* m = static_cast<MoreCall*>(call);
  // Here the stub writes straight into the caller's variables.
  return _rpcLnaMoreResultsMP(s->connection->session, sid(s), m->columns, m->columnCount, m->rowCount, async);
}
int32_t moreRunBlock(LnaAsyncBlock* b) {
  auto* m = reinterpret_cast<MoreBlock*>(b);
  LnaStatement* s = b->statement;
  // The outputs go into the block, because the caller's variables may be gone by the time the
  // worker writes. The statement id and session are read from the statement, which must therefore
  // outlive the worker.
  return _rpcLnaMoreResultsMP(s->connection->session, sid(s), &m->columns, &m->columnCount, &m->rowCount, 1);
}
void moreDeliver(LnaAsyncBlock* b, void* call) {
  auto* m = reinterpret_cast<MoreBlock*>(b);
  auto* out = static_cast<MoreCall*>(call);
  // No data counts as a delivered result as well. After other codes the caller's outputs keep the
  // cleared values LnaMoreResultsMP gave them.
  const int32_t result = b->statement->workerResult;
  if (result == kLnaSuccess || result == kLnaSuccessInfo || result == kLnaNoData) {
    *out->columns = m->columns;
    *out->columnCount = m->columnCount;
    *out->rowCount = m->rowCount;
    // The column array now belongs to the caller; without this moreDrop would free it a second
    // time.
    m->columns = nullptr;
  }
}
int32_t moreComplete(LnaStatement* s, void* call, int32_t) {
  auto* m = static_cast<MoreCall*>(call);
  s->resultState = 1;
  // Must come before the new columns are set. The reset puts the server's row size back while
  // cacheActive still tells which cache was in use; LnaSetResultColumns just clears that field. A
  // result without columns ends with an empty summary.
  LnaResetResultState(s);
  if (*m->columnCount != 0) return LnaSetResultColumns(s, *m->columnCount, *m->columns);
  return kLnaSuccess;
}
void moreDrop(LnaAsyncBlock* b) {
  auto* m = reinterpret_cast<MoreBlock*>(b);
  MemFree(m->columns);
  m->columns = nullptr;
}
// The size is that of MoreBlock, not of its head, so that the block has room for the outputs
// behind it.
const LnaStmtRequest kMoreResultsMP = {lnawire::kProcMoreResultsMP, kLocMoreBroken, kLocMoreMemory,
                                       sizeof(MoreBlock),            moreFill,       moreRun,
                                       moreRunBlock,                 moreDeliver,    moreComplete,
                                       moreDrop};

}  // namespace

// ---------------------------------------------------------------------------
// The list

void LnaStmtListInit() {
  // The lock is a static of this library.
}

void LnaStmtListTerm() {
  std::lock_guard<std::mutex> hold(gStmts.lock);
  gStmts.dropIfEmpty();
}

uint32_t LnaStmtListCount() { return gStmts.count(); }

int32_t LnaAllocStmtSP(LnaConnection* c, LnaStatement** out) {
  // Cleared ahead of the checks, so a caller that ignores the return code finds null and not an
  // old pointer.
  if (out != nullptr) *out = nullptr;
  if (c == nullptr || out == nullptr) return kLnaInvalid;
  LnaStatement* s = nullptr;
  {
    std::lock_guard<std::mutex> hold(gStmts.lock);
    int step = 0;
    if (!gStmts.ensure(&step)) {
      // ensure reports through step how far it got, and the location in the error tells the two
      // cases apart: step 1 gives 9602, otherwise 9603.
      LnaPostError(c, nullptr, kMsgNoMemory, 0, step == 1 ? kLocPool : kLocArray);
      return kLnaFailure;
    }
    s = static_cast<LnaStatement*>(gStmts.append());
    if (s == nullptr) {
      LnaPostError(c, nullptr, kMsgNoMemory, 0, kLocAppend);
      return kLnaFailure;
    }
  }
  // The server statement comes with the statement's first request
  // (LnaEnsureServerStatement): an application that allocates and frees
  // costs no round trip, and a connection busy with an asynchronous call or
  // without its session gets its record all the same.
  s->connection = c;
  s->serverStatementId = 0;
  // These are ODBC's defaults: one row, one parameter set, read-only (1), forward-only (0), no
  // bookmarks (0). They are not sent, so they have to agree with what a new server statement
  // starts with.
  s->rowsetSize = 1;
  s->rowArraySize = 1;
  s->paramsetSize = 1;
  s->concurrency = 1;
  s->cursorType = 0;
  s->useBookmarks = 0;
  s->resultState = 1;
  *out = s;
  return kLnaSuccess;
}

int32_t LnaCancelSP(LnaStatement* s) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  LnaConnection* c = s->connection;
  if (c->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocCancelBroken);
    // On a broken connection there is nothing to cancel at the server. The running call is
    // released and the asynchronous state reset, so the connection no longer counts as busy.
    if (c->runningStatement != nullptr) LnaAsyncRelease(c->runningStatement);
    c->runningStatement = nullptr;
    c->asyncState = 0;
    return kLnaFailure;
  }
  int32_t rc = kLnaSuccess;
  uint32_t procedure = lnawire::kProcCancelStmt;
  if (c->asyncState == 0) {
    // Nothing of the statement runs on the server before it has an id.
    if (s->serverStatementId == 0) return kLnaSuccess;
    LnaSetErrorContext(nullptr, s);
    rc = _rpcLnaCancelStmtSP(c->session, sid(s));
  } else {
    // While a call runs, only its own statement may be cancelled; another statement of the same
    // connection gets an error and the call goes on.
    if (c->runningStatement != s) {
      LnaPostError(nullptr, s, kMsgGeneral, kMsgAsyncCollectText, kLocCancelOther);
      return kLnaFailure;
    }
    // The worker is already done, so there is nothing to stop. The asynchronous state stays as it
    // is, since the result has yet to be collected.
    if (std::atomic_ref<uint32_t>(s->workerFinished).load(std::memory_order_acquire) == 1) return kLnaSuccess;
    // The connection's session is busy with the running call.
    procedure = lnawire::kProcCancel;
    LnaSetErrorContext(nullptr, s);
    rc = _rpcLnaCancelSP(c->serverAddress, &c->openOptions, c->serverSubId, sid(s));
  }
  if (rc == kLnaFailure) LnaPostCommError(procedure);
  return rc;
}

int32_t LnaGetStmtAttrSP(LnaStatement* s, int32_t attribute, void* buffer, uint16_t* type, uint32_t bufferLength,
                         uint32_t* valueLength) {
  return getStmt(s, attribute, buffer, type, bufferLength, valueLength, true);
}

int32_t LnaGetStmtOptionSP(LnaStatement* s, uint16_t option, void* buffer, uint16_t* type) {
  // The option form has no buffer length, so nothing bounds the copy: the caller's buffer must be
  // large enough for the option's value.
  return getStmt(s, option, buffer, type, 0, nullptr, false);
}

int32_t LnaSetStmtAttrSP(LnaStatement* s, uint32_t attribute, const void* value, int16_t type, int32_t length) {
  return setStmt(s, attribute, value, type, length, false);
}

int32_t LnaSetStmtOptionSP(LnaStatement* s, uint16_t option, const void* value, int16_t type) {
  // Options carry no length either, so a string value must end with a null.
  return setStmt(s, option, value, type, kLengthNullTerminated, true);
}

int32_t LnaSetCursorNameSP(LnaStatement* s, const char* cursorName) {
  int32_t rc = enter(s, kLocCursorBroken);
  if (rc == kLnaSuccess) rc = onServer(s);
  if (rc != kLnaSuccess) return rc;
  // Sends the name only. The local copy that LnaPositionNamedCursor compares is set by
  // LnaSetStmtCursorInfo.
  rc = _rpcLnaSetCursorNameSP(s->connection->session, sid(s), cursorName);
  return LnaFrameLeave(s->connection, lnawire::kProcSetCursorName, rc);
}

int32_t LnaMoreResultsSP(LnaStatement* s, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  LnaConnection* c = s->connection;
  // The checks stand here and not in enter, whose frame is for requests that never run
  // asynchronously.
  if (c->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocMoreBroken);
    return kLnaFailure;
  }
  int32_t rc = LnaEnsureServerStatement(s);
  if (rc != kLnaSuccess) return rc;
  LnaSetErrorContext(nullptr, s);
  rc = _rpcLnaMoreResultsSP(c->session, sid(s), async);
  // Only a finished call that succeeded drops the old result's state; with another code, caches
  // and summary stay as they were.
  if (okResult(rc)) {
    s->resultState = 1;
    LnaResetResultState(s);
  }
  return LnaFrameLeave(c, lnawire::kProcMoreResults, rc);
}

int32_t LnaMoreResultsMP(LnaStatement* s, ServerColumnDesc** columns, uint16_t* columnCount, uint32_t* rowCount,
                         uint32_t async) {
  // Each output that is there is cleared before a missing one is refused, so the caller does not
  // read old values after a failure.
  if (columns != nullptr) *columns = nullptr;
  if (columnCount != nullptr) *columnCount = 0;
  if (rowCount != nullptr) *rowCount = 0;
  if (columns == nullptr || columnCount == nullptr || rowCount == nullptr) return kLnaInvalid;
  MoreCall call{columns, columnCount, rowCount};
  return LnaStmtRequestRun(s, &kMoreResultsMP, &call, async);
}

int32_t LnaFreeStmtSP(LnaStatement* s, uint16_t option) {
  if (s == nullptr) return kLnaInvalid;
  LnaConnection* c = s->connection;
  // A statement dropped while its own call runs waits for the worker.
  if (option == 1 && c != nullptr && c->runningStatement == s) LnaAsyncRelease(s);
  int32_t rc = LnaCheckIdle(c, s);
  if (rc != kLnaSuccess) return rc;
  // With a broken connection, or a statement the server never saw, the local part below still
  // runs, so the record can be freed without a server.
  if (c != nullptr && !c->broken && s->serverStatementId != 0) {
    LnaSetErrorContext(nullptr, s);
    rc = _rpcLnaFreeStmtSP(c->session, sid(s), option);
    if (rc == kLnaInvalid) {
      // Returns with the local record intact. As the connection is now marked broken, a second
      // call skips the server and frees the record.
      c->broken = 1;
      LnaPostCommError(lnawire::kProcFreeStmt);
      return kLnaFailure;
    }
    if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcFreeStmt);
    if (!okResult(rc)) return rc;
  }
  LnaDropBlockCache(s);
  LnaDropScrollCache(s);
  // The numbers are ODBC's: 0 closes the cursor, 1 drops the statement, 2 unbinds the columns.
  // Resetting the parameters (3) needs nothing here beyond the cache drops above. Closing keeps
  // bindings and summary; after a drop s must not be touched again.
  switch (option) {
    case 0:
      s->resultState = 1;
      break;
    case 1:
      LnaDropStmt(s);
      break;
    case 2:
      LnaCloseBlockCache(s);
      LnaCloseScrollCache(s);
      freeSummary(s);
      break;
    default:
      break;
  }
  return rc;
}

void LnaSetStmtCursorInfo(LnaStatement* s, uint16_t kind, uint16_t subKind, const char* cursorName,
                          const char* targetCursorName) {
  if (s == nullptr) return;
  s->kind = kind;
  s->subKind = subKind;
  // A name that does not fit is left out, not cut, and the former one stays: a shortened name
  // could match another statement's cursor in LnaPositionNamedCursor.
  if (cursorName != nullptr && std::strlen(cursorName) < kCursorNameSize)
    StrCopyN(s->cursorName, cursorName, kCursorNameSize - 1);
  if (targetCursorName != nullptr && std::strlen(targetCursorName) < kCursorNameSize)
    StrCopyN(s->targetCursorName, targetCursorName, kCursorNameSize - 1);
}

// The last integer value that was set, after any replacement by the server; setStmt stores it also
// when only the local value changed.
uint32_t LnaStmtSettledValue(const LnaStatement* s) { return s != nullptr ? s->settledValue : 0; }

int32_t LnaStmtRowArraySize(const LnaStatement* s) { return s != nullptr ? s->rowArraySize : 0; }

void LnaResetResultState(LnaStatement* s) {
  if (s == nullptr) return;
  // Drops and does not close: the cache bindings survive, and LnaSetResultColumns releases them
  // when new columns come.
  LnaDropBlockCache(s);
  LnaDropScrollCache(s);
  freeSummary(s);
}

int32_t LnaDropStmt(LnaStatement* s) {
  if (s == nullptr) return kLnaSuccess;
  // The worker uses the statement, so it has to be finished with before anything is freed. The
  // caches go next, as dropping them may still need the connection and the server id; the record
  // leaves the list last, and the pointer is invalid from then on.
  LnaAsyncRelease(s);
  LnaCloseBlockCache(s);
  LnaCloseScrollCache(s);
  freeSummary(s);
  MemFree(s->inputParams);
  MemFree(s->outputParams);
  s->inputParams = nullptr;
  s->outputParams = nullptr;
  gStmts.remove(s);
  return kLnaSuccess;
}

int32_t LnaSetResultColumns(LnaStatement* s, uint16_t columnCount, const ServerColumnDesc* columns) {
  MemFree(s->columnSummary);
  s->columnSummary = nullptr;
  if (columnCount > 0) {
    s->columnSummary = static_cast<LnaColumnSummary*>(MemCalloc(sizeof(LnaColumnSummary) * columnCount));
    if (s->columnSummary == nullptr) {
      // The old summary is already gone, so the count must not go on describing it.
      s->resultColumnCount = 0;
      LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocResultColumns);
      return kLnaFailure;
    }
  }
  // The caches belong to the result before.
  freeCacheBindings(s);
  s->bookmarkSummary = LnaColumnSummary{};
  s->bindingsChanged = 1;
  s->summaryResend = 1;
  s->resultState = 1;
  s->resultColumnCount = columnCount;
  s->hasLongColumn = 0;
  // The summary starts zeroed, so only long columns need marking. With three columns and
  // SQL_LONGVARCHAR as the second, columnSummary[1].longData and hasLongColumn become 1. Without
  // descriptions the entries stay zero.
  for (uint16_t i = 0; columns != nullptr && i < columnCount; ++i) {
    if (columns[i].sqlType == kSqlLongChar || columns[i].sqlType == kSqlLongBinary) {
      s->columnSummary[i].longData = 1;
      s->hasLongColumn = 1;
    }
  }
  s->blockFetchStarted = 0;
  // Cleared without telling the server, so a cache still active must have been dropped before, as
  // moreComplete does.
  s->cacheActive = 0;
  s->firstRowsPending = 0;
  s->firstBlockShape = 0;
  s->firstBlockUses = 0;
  MemFree(s->cacheRowStatus);
  s->cacheRowStatus = nullptr;
  MemFree(s->cacheBuffer);
  s->cacheBuffer = nullptr;
  return kLnaSuccess;
}

// The two kinds share one body because cacheActive tells which one is in use; calling both in
// either order gives the same result.
void LnaDropBlockCache(LnaStatement* s) { dropCache(s); }
void LnaDropScrollCache(LnaStatement* s) { dropCache(s); }
void LnaCloseBlockCache(LnaStatement* s) { closeCache(s); }
void LnaCloseScrollCache(LnaStatement* s) { closeCache(s); }

int32_t LnaPositionNamedCursor(LnaStatement* s, uint32_t async) {
  if (s == nullptr || (s->kind != 4 && s->kind != 6) || s->targetCursorName[0] == '\0') return kLnaSuccess;
  // Held through LnaSetPosRows below, so nothing that call reaches may take this lock again:
  // std::mutex is not recursive. Allocations wait meanwhile.
  std::lock_guard<std::mutex> hold(gStmts.lock);
  if (gStmts.array == nullptr) return kLnaSuccess;
  for (uint32_t i = 0; i < RecArrayCount(gStmts.array); ++i) {
    auto* o = static_cast<LnaStatement*>(gStmts.array->slots[i]);
    // The target must be another statement of the same connection, and names compare without
    // regard to case: "C1" finds "c1".
    if (o == s || o->connection != s->connection || o->kind != 100 || o->subKind != 1 ||
        strcasecmp(o->cursorName, s->targetCursorName) != 0)
      continue;
    // Through the cache the server's cursor stands on the block's last
    // row, not on the row the application sees: put it there first.
    if (o->cacheActive == 0 || o->cacheRowStatus == nullptr) return kLnaSuccess;
    return LnaSetPosRows(o, static_cast<uint16_t>(o->nextCacheRow), 0, 0, o->cacheRowStatus, 0, nullptr, nullptr,
                         nullptr, 0, nullptr, 0, async);
  }
  // No matching cursor is no error: there is simply no position to correct.
  return kLnaSuccess;
}
