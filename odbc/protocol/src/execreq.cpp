// Preparation and execution of SQL text with its parameters, data at
// execution and long data. The descriptors the server receives are built
// from the driver's parameter records for the length of one request and
// freed at its end (a running worker keeps them until it is collected).
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcproto/requests.h>

#include "rowwire.h"

#include <cstring>

namespace {

// Builds the parameter descriptors of a request, sends prepare, execute, parameter-data and
// long-data requests, and hands the results to the statement and the caller. Prepare, both
// executes and long-data sends go through LnaStmtRequestRun with a table of callbacks: run works
// on the caller's variables, while fill, run-block and deliver carry arguments and results through
// a heap block for a worker. The descriptor lists hang on the statement, so a call repeated while
// its worker runs must leave them alone, and polling tells that case apart. First rows that arrive
// with an execute reply are parked in the statement for later fetches.
constexpr uint32_t kLocPrepareBroken = 9301;
constexpr uint32_t kLocInputParams = 9302;
constexpr uint32_t kLocOutputParams = 9303;
constexpr uint32_t kLocExecuteBroken = 9304;
constexpr uint32_t kLocExecDirectBroken = 9305;
constexpr uint32_t kLocWorkerBlock = 9307;
constexpr uint32_t kLocGetLongBroken = 9701;
constexpr uint32_t kLocPutLongBroken = 9702;
constexpr uint32_t kLocParamDataBroken = 9703;
constexpr uint32_t kLocLongCopy = 9704;
constexpr uint16_t kFormatLevel = 4;
constexpr uint32_t kConcurrencyReadOnly = 1;
constexpr uint32_t kCursorForwardOnly = 0;

uint32_t sid(const LnaStatement* s) { return static_cast<uint32_t>(s->serverStatementId); }
bool ok(int32_t rc) { return rc == kLnaSuccess || rc == kLnaSuccessInfo; }
// The ODBC markers for a parameter whose data comes later: -2, or -100 minus the announced length,
// so 50 bytes appear as -150. buildParams keeps the marker in the record's length and leaves its
// value null.
bool atExecution(int32_t length) { return length == -2 || length <= -100; }

using lnarow::putBig;

// A parameter set: per row a big-endian i32 length or indicator and the
// element (stride bytes, in its wire form), so that NULLs and lengths of
// every row reach the server.
uint8_t* packRows(const LnaDriverParam& p, uint32_t rows, uint32_t stride) {
  // Size 0 marks a variable-length type. Such elements are copied as bytes up to the stride, while
  // fixed types are converted to wire form at their full size.
  const uint32_t size = LnaCTypeSize(p.cType);
  // Zeroed memory keeps the unused tail of a short element and the element of a NULL row at zero.
  // With a stride of 10 each row takes 14 bytes, so three rows need 42 and the third starts at
  // byte 28.
  auto* packed = static_cast<uint8_t*>(MemCalloc(size_t{rows} * (4 + stride)));
  if (packed == nullptr) return nullptr;
  const auto* in = static_cast<const uint8_t*>(p.value);
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* row = packed + size_t{r} * (4 + stride);
    int32_t length = p.rowLengths != nullptr ? p.rowLengths[r] : p.length;
    const uint8_t* element = in != nullptr ? in + size_t{r} * stride : nullptr;
    // A terminated string is searched within its own stride only, because an element that fills
    // the stride has no terminator. With a stride of 10, "abc" gives 3 and ten characters without
    // a NUL give 10.
    if (length == kLengthNullTerminated && element != nullptr && size == 0) {
      const void* nul = std::memchr(element, 0, stride);
      length = static_cast<int32_t>(nul != nullptr ? static_cast<const uint8_t*>(nul) - element : stride);
    }
    // A length above the stride would make the copy below read into the next element and write
    // over the next row's indicator.
    if (size == 0 && length > static_cast<int32_t>(stride)) length = static_cast<int32_t>(stride);
    putBig(row, static_cast<uint32_t>(length), 4);
    // The indicator is already written, so a NULL row is complete here: -1 followed by zero bytes.
    if (element == nullptr || length == -1) continue;
    if (size != 0)
      lnarow::convert(p.cType, element, row + 4, size, true);
    else if (length > 0)
      std::memcpy(row + 4, element, static_cast<size_t>(length));
  }
  return packed;
}

// Tells a buffer made by packRows from a pointer into the application's memory, which must not be
// freed. Packing happens only for sets of two or more rows and leaves a positive length of 4 plus
// the stride. A data-at-execution record in such a set has a negative length and no bytes.
bool ownsPacked(const LnaParamRecord& r) {
  return r.value.elementCount >= 2 && r.value.length > 0 && r.value.value.bytes != nullptr;
}

// Fills the statement's input or output list with one record for each driver parameter. An input
// ends up left open for data at execution, packed for a set of rows, as a bare NULL length, or as
// a single value. On failure the list stays on the statement partly filled, and the caller
// releases it with LnaFreeParamLists.
int32_t buildParams(LnaStatement* s, uint16_t count, const LnaDriverParam* params, bool input) {
  uint16_t& n = input ? s->inputParamCount : s->outputParamCount;
  LnaParamRecord*& list = input ? s->inputParams : s->outputParams;
  // The old pointer is overwritten here, not freed, so earlier lists must have been released
  // before this call.
  n = 0;
  list = nullptr;
  if (count == 0 || params == nullptr) return kLnaSuccess;
  list = static_cast<LnaParamRecord*>(MemCalloc(sizeof(LnaParamRecord) * count));
  if (list == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, input ? kLocInputParams : kLocOutputParams);
    return kLnaFailure;
  }
  // The count is set before the loop so that freeList can walk a list that failed halfway. Records
  // not yet reached are zeroed and own nothing.
  n = count;
  for (uint16_t i = 0; i < count; ++i) {
    const LnaDriverParam& p = params[i];
    LnaParamRecord& r = list[i];
    r.paramNumber = p.paramNumber;
    r.paramType = p.paramType;
    r.sqlType = p.sqlType;
    r.columnSize = p.columnSize;
    r.decimalDigits = p.decimalDigits;
    r.bufferLength = p.bufferLength;
    r.value.cType = p.cType;
    r.value.length = p.length;
    r.formatLevel = kFormatLevel;
    // An output record says only whether the driver gave a buffer: length 1 without one, 0 with
    // one.
    if (!input) {
      // Only the flag: the value field would be read as a pointer to
      // character data by the encoder.
      r.value.length = p.value == nullptr ? 1 : 0;
      r.value.cType = p.cType;
      continue;
    }
    r.value.elementCount = s->paramsetSize;
    if (atExecution(p.length)) continue;
    if (s->paramsetSize >= 2) {
      const uint32_t size = LnaCTypeSize(p.cType);
      // The application's array is spaced by the type's size for fixed types and by bufferLength
      // for variable ones. packRows uses this step for reading as well as writing.
      const uint32_t stride = size != 0 ? size : p.bufferLength;
      r.value.value.bytes = packRows(p, s->paramsetSize, stride);
      if (r.value.value.bytes == nullptr) {
        LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocInputParams);
        return kLnaFailure;
      }
      // The length now describes one packed row with its indicator, for example 8 for a 4-byte
      // integer. ownsPacked relies on it being positive.
      r.value.length = static_cast<int32_t>(4 + stride);
      continue;
    }
    // A variable-length value is only pointed to, so the application's buffer must stay valid
    // until the request is over. A NULL keeps its length of -1 and gets no value.
    if (p.length != -1) LnaCopyParamValue(p.cType, &r.value, p.value, p.length, p.columnSize, p.decimalDigits);
    // A fixed type given with length 0 gets its own size, for example 8 for a double. A variable
    // type with length 0 remains an empty value.
    if (r.value.length == 0 && LnaCTypeSize(p.cType) != 0) r.value.length = static_cast<int32_t>(LnaCTypeSize(p.cType));
  }
  return kLnaSuccess;
}

// Frees the packed values before the records that point to them, then resets count and pointer so
// that a second call finds nothing to free.
void freeList(uint16_t& n, LnaParamRecord*& list) {
  for (uint16_t i = 0; list != nullptr && i < n; ++i)
    if (ownsPacked(list[i])) MemFree(list[i].value.value.bytes);
  MemFree(list);
  list = nullptr;
  n = 0;
}

// The result borrows the statement's records, so they must outlast the request that uses it. An
// output list is one row deep even when the input is a set of many.
LnaParamList listOf(LnaStatement* s, bool input) {
  LnaParamList l{};
  l.count = input ? s->inputParamCount : s->outputParamCount;
  l.records = input ? s->inputParams : s->outputParams;
  l.formatLevel = kFormatLevel;
  l.rowCount = input ? s->paramsetSize : 1;
  return l;
}

// True when this call repeats a request that a worker of the same statement already runs. The
// preparation done by the first call must then be skipped, because the worker is using the lists
// and state it set up.
bool polling(LnaStatement* s, uint16_t procedure) {
  const LnaConnection* c = s->connection;
  return c->asyncState == 1 && c->runningStatement == s && s->asyncProcedure == procedure &&
         s->asyncBlock != nullptr;
}

// --- prepare (25) ------------------------------------------------------------

struct PrepareCall {
  const char* sql;
  ServerColumnDesc** columns;
  uint16_t* columnCount;
  ServerParamDesc** params;
  uint16_t* paramCount;
  // Read before the request and overwritten with the server's answer after it, so the caller must
  // set it.
  int16_t* kind;
};
struct PrepareBlock {
  // Must stay the first member, because the callbacks receive a pointer to the head and cast it to
  // the whole block.
  LnaAsyncBlock head;
  ServerColumnDesc* columns;
  uint16_t columnCount;
  ServerParamDesc* params;
  uint16_t paramCount;
  uint16_t kind;
};
// Copies the text and the incoming kind out of the caller's variables, which may be gone before
// the worker has finished.
int prepareFill(LnaAsyncBlock* b, const void* call) {
  auto* c = static_cast<const PrepareCall*>(call);
  reinterpret_cast<PrepareBlock*>(b)->kind = static_cast<uint16_t>(*c->kind);
  return LnaAsyncCopyString(b, 0, c->sql);
}
int32_t prepareRun(LnaStatement* s, void* call, uint32_t async) {
  auto* c = static_cast<PrepareCall*>(call);
  uint16_t kind = static_cast<uint16_t>(*c->kind);
  const int32_t rc = _rpcLnaPrepareMP(s->connection->session, sid(s), c->sql, c->columns, c->columnCount, c->params,
                                      c->paramCount, &kind, async);
  *c->kind = static_cast<int16_t>(kind);
  return rc;
}
// The worker's path keeps text and results in the block. prepareDeliver moves the results to
// whichever call collects them.
int32_t prepareRunBlock(LnaAsyncBlock* b) {
  auto* k = reinterpret_cast<PrepareBlock*>(b);
  LnaStatement* s = b->statement;
  return _rpcLnaPrepareMP(s->connection->session, sid(s), b->strings[0], &k->columns, &k->columnCount, &k->params,
                          &k->paramCount, &k->kind, 1);
}
void prepareDeliver(LnaAsyncBlock* b, void* call) {
  auto* k = reinterpret_cast<PrepareBlock*>(b);
  auto* c = static_cast<PrepareCall*>(call);
  *c->columns = k->columns;
  *c->columnCount = k->columnCount;
  *c->params = k->params;
  *c->paramCount = k->paramCount;
  *c->kind = static_cast<int16_t>(k->kind);
  // The caller owns both arrays from here on. Clearing the pointers keeps prepareDrop from freeing
  // them a second time.
  k->columns = nullptr;
  k->params = nullptr;
}
// Runs on the caller's variables, so it must follow delivery. A statement that returns no columns
// leaves nothing to describe.
int32_t prepareComplete(LnaStatement* s, void* call, int32_t) {
  auto* c = static_cast<PrepareCall*>(call);
  return *c->columnCount > 0 ? LnaSetResultColumns(s, *c->columnCount, *c->columns) : kLnaSuccess;
}
void prepareDrop(LnaAsyncBlock* b) {
  auto* k = reinterpret_cast<PrepareBlock*>(b);
  MemFree(k->columns);
  MemFree(k->params);
  k->columns = nullptr;
  k->params = nullptr;
}
// The size is that of the whole PrepareBlock, since the callbacks write the fields behind its
// head.
const LnaStmtRequest kPrepare = {lnawire::kProcPrepare, kLocPrepareBroken, kLocWorkerBlock, sizeof(PrepareBlock),
                                 prepareFill,           prepareRun,        prepareRunBlock, prepareDeliver,
                                 prepareComplete,       prepareDrop};

// --- execute directly (13, 49) and execute (14, 50) ----------------------------

struct ExecCall {
  bool direct;
  const char* sql;
  ServerColumnDesc** columns;
  uint16_t* columnCount;
  ServerParamDesc** params;
  uint16_t* paramCount;
  int32_t* rowCount;
  // Null when a prepared statement is executed and optional for a direct one, so it is tested
  // before each write.
  uint16_t* kind;
  LnaParamList* output;  // the reply's lists
  uint32_t outputCount;
  uint32_t firstRows;  // 1 when the reply's block holds rows
};
struct ExecBlock {
  LnaAsyncBlock head;
  ServerColumnDesc* columns;
  uint16_t columnCount;
  ServerParamDesc* params;
  uint16_t paramCount;
  uint32_t rowCount;
  uint16_t kind;
  LnaParamList* output;
  uint32_t outputCount;
  uint32_t firstRows;
};

// The second forms serve a read-only forward cursor's first rows with
// the reply; execute also needs a result without long data and single-row
// fetches.
bool secondForm(const LnaStatement* s, bool direct) {
  const LnaConnection* c = s->connection;
  // Both sides have to agree: array fetching is on for the connection and the server announces
  // first rows in its feature word.
  if (c->arrayFetchOn == 0 || (c->featureWord & lnawire::kFeatureFirstRows) == 0) return false;
  if (s->useBookmarks != 0 && s->cursorType != kCursorForwardOnly) return false;
  if (s->concurrency != kConcurrencyReadOnly) return false;
  if (!direct && (s->hasLongColumn != 0 || s->rowsetSize > 1)) return false;
  return true;
}

// The reply's first-rows block into the statement; 1 when it holds rows.
uint32_t keepFirstRows(LnaStatement* s, LnaRowBlock* rows) {
  // Rows kept from an earlier result are freed before the pointer to them is replaced.
  MemFree(s->firstRows.values);
  s->firstRows = LnaFirstRows{};
  s->firstRows.status = rows->status;
  s->firstRows.valueCount = rows->valueCount;
  s->firstRows.values = rows->bytes;
  s->firstRows.valuesLength = rows->bytes != nullptr ? rows->blockLength : 0;
  // The bytes have changed owner without a copy. With the pointer left in place, LnaRowBlockFree
  // in execStub would free rows the statement now holds.
  rows->bytes = nullptr;
  return rows->valueCount != 0 || rows->status != 0 ? 1 : 0;
}

// Shared by the caller's path and the worker's. It picks the request's form, and only the second
// form can report first rows. Column and parameter descriptions are filled by the direct requests
// alone, as a prepared statement got its own from prepare.
int32_t execStub(LnaStatement* s, bool direct, const char* sql, ServerColumnDesc** columns, uint16_t* columnCount,
                 ServerParamDesc** params, uint16_t* paramCount, uint32_t* rowCount, uint16_t* kind,
                 LnaParamList** output, uint32_t* outputCount, uint32_t* firstRows, uint32_t async) {
  LnaSession* session = s->connection->session;
  LnaParamList in = listOf(s, true);
  LnaParamList out = listOf(s, false);
  // Rows of the last result must not serve the new one. execute sets the mark again once the reply
  // has been accepted.
  s->firstRowsPending = 0;
  *firstRows = 0;
  if (secondForm(s, direct)) {
    LnaRowBlock rows{};
    const int32_t rc =
        direct ? _rpcLnaExecDirect2MP(session, sid(s), sql, &in, &out, columns, columnCount, params, paramCount,
                                      output, outputCount, rowCount, &rows, kind, async)
               : _rpcLnaExecute2MP(session, sid(s), &in, &out, output, outputCount, rowCount, &rows, async);
    // Success with information carries its rows too: the server's cursor
    // already stands after them.
    if (rc == kLnaSuccess || rc == kLnaSuccessInfo) *firstRows = keepFirstRows(s, &rows);
    // After a failure this releases rows nobody took. After success keepFirstRows has already
    // moved the bytes out.
    LnaRowBlockFree(&rows);
    return rc;
  }
  return direct ? _rpcLnaExecDirectMP(session, sid(s), sql, &in, &out, columns, columnCount, params, paramCount,
                                      output, outputCount, rowCount, kind, async)
                : _rpcLnaExecuteMP(session, sid(s), &in, &out, output, outputCount, rowCount, async);
}

// Only the text needs copying, because the parameter lists hang on the statement, where execStub
// finds them from the worker too.
int execFill(LnaAsyncBlock* b, const void* call) {
  auto* c = static_cast<const ExecCall*>(call);
  return c->direct ? LnaAsyncCopyString(b, 0, c->sql) : 1;
}
int32_t execRun(LnaStatement* s, void* call, uint32_t async) {
  auto* c = static_cast<ExecCall*>(call);
  uint32_t rows = 0;
  uint16_t kind = 0;
  // Targets for the description arguments of an execute, whose requests carry none. They stay
  // null, so nothing has to be freed.
  ServerColumnDesc* ignoredColumns = nullptr;
  uint16_t ignoredCount = 0;
  ServerParamDesc* ignoredParams = nullptr;
  uint16_t ignoredParamCount = 0;
  const int32_t rc =
      execStub(s, c->direct, c->sql, c->direct ? c->columns : &ignoredColumns,
               c->direct ? c->columnCount : &ignoredCount, c->direct ? c->params : &ignoredParams,
               c->direct ? c->paramCount : &ignoredParamCount, &rows, &kind, &c->output, &c->outputCount,
               &c->firstRows, async);
  *c->rowCount = static_cast<int32_t>(rows);
  if (c->kind != nullptr) *c->kind = kind;
  return rc;
}
int32_t execRunBlock(LnaAsyncBlock* b) {
  auto* k = reinterpret_cast<ExecBlock*>(b);
  // The block has no flag for direct execution, so the procedure number of its request table tells
  // the two kinds apart.
  const bool direct = b->request->procedure == lnawire::kProcExecDirect;
  return execStub(b->statement, direct, b->strings[0], &k->columns, &k->columnCount, &k->params, &k->paramCount,
                  &k->rowCount, &k->kind, &k->output, &k->outputCount, &k->firstRows, 1);
}
void execDeliver(LnaAsyncBlock* b, void* call) {
  auto* k = reinterpret_cast<ExecBlock*>(b);
  auto* c = static_cast<ExecCall*>(call);
  // An execute of a prepared statement passes null description pointers, so these may be written
  // for a direct call only.
  if (c->direct) {
    *c->columns = k->columns;
    *c->columnCount = k->columnCount;
    *c->params = k->params;
    *c->paramCount = k->paramCount;
    k->columns = nullptr;
    k->params = nullptr;
    if (c->kind != nullptr) *c->kind = k->kind;
  }
  *c->rowCount = static_cast<int32_t>(k->rowCount);
  c->output = k->output;
  c->outputCount = k->outputCount;
  c->firstRows = k->firstRows;
  // The lists now belong to the call, and execute frees them after copying the output values.
  k->output = nullptr;
}
void execDrop(LnaAsyncBlock* b) {
  auto* k = reinterpret_cast<ExecBlock*>(b);
  MemFree(k->columns);
  MemFree(k->params);
  LnaParamListsFree(k->output, k->outputCount);
  k->columns = nullptr;
  k->params = nullptr;
  k->output = nullptr;
}
// There is no completion callback, unlike for prepare: execute sets the result columns itself,
// between the reply and the first rows.
const LnaStmtRequest kExecDirect = {lnawire::kProcExecDirect, kLocExecDirectBroken, kLocWorkerBlock,
                                    sizeof(ExecBlock),        execFill,             execRun,
                                    execRunBlock,             execDeliver,          nullptr,
                                    execDrop};
const LnaStmtRequest kExecute = {lnawire::kProcExecute, kLocExecuteBroken, kLocWorkerBlock, sizeof(ExecBlock),
                                 execFill,              execRun,           execRunBlock,    execDeliver,
                                 nullptr,               execDrop};

// Common body of both executes. The first call positions a named cursor, clears the old result and
// builds the parameter lists, while a repeated call goes straight to the request. Once the answer
// is in, columns, first rows and output parameters are taken over in that order and the lists are
// freed. kLnaNeedData follows the same path as success, since the server has accepted the request
// and waits for data.
int32_t execute(LnaStatement* s, ExecCall* call, uint16_t inputCount, const LnaDriverParam* inputs,
                uint16_t outputCount, LnaDriverParam* outputs, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  const LnaStmtRequest* request = call->direct ? &kExecDirect : &kExecute;
  if (s->connection->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, request->location);
    return kLnaFailure;
  }
  if (!polling(s, request->procedure)) {
    int32_t rc = LnaPositionNamedCursor(s, async);
    if (!ok(rc)) return rc;
    if (call->direct) {
      LnaResetResultState(s);
    } else {
      // A new result of the prepared statement: its description stays,
      // the first rows and caches of the last one go.
      LnaDropBlockCache(s);
      LnaDropScrollCache(s);
    }
    rc = LnaBuildInputParams(s, inputCount, inputs);
    if (rc == kLnaSuccess) rc = LnaBuildOutputParams(s, outputCount, outputs);
    // The failed build may have left a half-filled list, and the input list may be complete when
    // the output list fails. Both are released together.
    if (rc != kLnaSuccess) {
      LnaFreeParamLists(s);
      return rc;
    }
  }
  int32_t rc = LnaStmtRequestRun(s, request, call, async);
  // The worker still reads the parameter lists, so they stay on the statement until a later call
  // collects the result.
  if (rc == kLnaStillExecuting) return rc;
  if (ok(rc) || rc == kLnaNeedData) {
    // The columns come before the first rows because the block's shape is worked out from
    // resultColumnCount. If they cannot be set, that error replaces rc and the rest is skipped.
    if (call->direct && *call->columnCount > 0) {
      const int32_t done = LnaSetResultColumns(s, *call->columnCount, *call->columns);
      if (done != kLnaSuccess) rc = done;
    }
    if (ok(rc) || rc == kLnaNeedData) {
      // secondForm does not look at long columns for a direct execute, so the test is made here.
      // With a long column the rows are not offered to the fetches.
      if (call->firstRows != 0 && s->hasLongColumn == 0) {
        s->firstRowsPending = 1;
        s->firstBlockShape = LnaFirstBlockShape(s->firstRows.valueCount, s->resultColumnCount, s->firstBlockShape);
      }
      if (call->output != nullptr && call->outputCount > 0) LnaReturnOutputParams(&call->output[0], outputs, outputCount);
      // State 2 is set only while first rows wait and the reply carried no information. Other
      // accepted replies, including one that asks for data, get 1 unless rows wait.
      s->resultState = s->firstRowsPending != 0 && rc != kLnaSuccessInfo ? 2 : 1;
      // bindingsChanged makes the next LnaRefreshColumnSummary rebuild the summary for this
      // result, and summaryResend makes the next direct fetch send it.
      s->bindingsChanged = 1;
      s->summaryResend = 1;
    }
  }
  LnaParamListsFree(call->output, call->outputCount);
  call->output = nullptr;
  LnaFreeParamLists(s);
  return rc;
}

// --- long data (32, 21) and data at execution (24) -------------------------------

struct PutLongCall {
  const LnaValue* value;
};
// Copies header and bytes, because the value LnaPutLongDataSP passes lives on its stack and points
// into the application's buffer, and the worker may run after that call has returned. A length of
// 0 or below, such as NULL, is kept without bytes. Returns 0 when memory runs out.
int putLongFill(LnaAsyncBlock* b, const void* call) {
  const LnaValue* v = static_cast<const PutLongCall*>(call)->value;
  b->value = static_cast<LnaValue*>(MemCalloc(sizeof(LnaValue)));
  if (b->value == nullptr) return 0;
  *b->value = *v;
  // The copied header still holds the application's pointer. It is cleared first, so the block
  // does not refer to that memory even if the allocation below fails.
  b->value->value.bytes = nullptr;
  if (v->length > 0) {
    b->value->value.bytes = static_cast<uint8_t*>(MemCalloc(static_cast<size_t>(v->length)));
    if (b->value->value.bytes == nullptr) return 0;
    std::memcpy(b->value->value.bytes, v->value.bytes, static_cast<size_t>(v->length));
  }
  return 1;
}
int32_t putLongRun(LnaStatement* s, void* call, uint32_t async) {
  return _rpcLnaPutLongDataSP(s->connection->session, sid(s), static_cast<PutLongCall*>(call)->value, async);
}
int32_t putLongRunBlock(LnaAsyncBlock* b) {
  return _rpcLnaPutLongDataSP(b->statement->connection->session, sid(b->statement), b->value, 1);
}
void putLongDeliver(LnaAsyncBlock*, void*) {}
const LnaStmtRequest kPutLongData = {lnawire::kProcPutLongData, kLocPutLongBroken, kLocLongCopy,
                                     sizeof(LnaAsyncBlock),     putLongFill,       putLongRun,
                                     putLongRunBlock,           putLongDeliver,    nullptr,
                                     nullptr};

}  // namespace

// Bytes a fixed-size C type takes, and 0 for anything else, which the callers treat as data of
// variable length. A new fixed type therefore needs a case here before it is converted or copied
// by size. The 19 bytes of a numeric are precision, scale and sign with one byte each and a
// 16-byte value.
uint32_t LnaCTypeSize(int16_t t) {
  switch (t) {
    case kCUBigInt:
    case kCSBigInt:
    case kCDouble:
      return 8;
    case kCULong:
    case kCSLong:
    case kCLong:
    case kCFloat:
      return 4;
    case kCUShort:
    case kCSShort:
    case kCShort:
      return 2;
    case kCUTinyInt:
    case kCSTinyInt:
    case kCBit:
    case kCTinyInt:
      return 1;
    case kCGuid:
      return 16;
    case kCNumeric:
      return 19;
    case kCDate:
    case kCTime:
    case kCTypeDate:
    case kCTypeTime:
      return 6;
    case kCTimestamp:
    case kCTypeTimestamp:
      return 16;
    default:
      return 0;
  }
}

// Sorts a first-rows block of v values for n columns. With three columns, no values give 0, two
// give -1, three give 1, four or five give -2, six give 2, and seven keep the current shape. A
// negative shape means the block ends inside a row, and blockServes refuses it.
int32_t LnaFirstBlockShape(uint32_t v, uint32_t n, int32_t current) {
  if (v == 0) return 0;
  if (v < n) return -1;
  if (v == n) return 1;
  if (v < 2 * n) return -2;
  if (v == 2 * n) return 2;
  return current;
}

// Puts one value into d. A null value leaves d untouched, a variable type only lends its pointer
// and so must outlive d, and a fixed type is copied by its size, whatever length says.
void LnaCopyParamValue(int16_t cType, LnaValue* d, const void* value, int32_t length, uint32_t columnSize,
                       uint16_t decimalDigits) {
  const uint32_t size = LnaCTypeSize(cType);
  if (value == nullptr) return;
  if (size == 0) {
    d->value.bytes = static_cast<uint8_t*>(const_cast<void*>(value));
    return;
  }
  if (cType == kCNumeric) {
    const auto* n = static_cast<const uint8_t*>(value);
    // Precision and scale come from the parameter's column size and decimal digits, not from the
    // struct's first two bytes. Only the sign and the 16 value bytes behind it are taken from the
    // application.
    d->value.numeric.precision = static_cast<uint8_t>(columnSize);
    d->value.numeric.scale = static_cast<uint8_t>(decimalDigits);
    d->value.numeric.sign = n[2];
    std::memcpy(d->value.numeric.value, n + 3, 16);
    return;
  }
  (void)length;
  std::memcpy(&d->value, value, size);
}

// Copies a received value into the driver's buffer. A fixed value that does not fit is left out
// rather than cut, and for such types a bufferLength of 0 counts as large enough. For variable
// types 0 means that nothing is written.
void LnaCopyValueOut(int16_t cType, void* destination, const LnaValue* v, int32_t length, uint32_t bufferLength) {
  if (destination == nullptr || v == nullptr) return;
  const uint32_t size = LnaCTypeSize(cType);
  if (size != 0) {
    if (bufferLength == 0 || bufferLength >= size) std::memcpy(destination, &v->value, size);
    return;
  }
  const uint8_t* bytes = v->value.bytes;
  uint32_t n = 0;
  if (bytes != nullptr)
    n = length == kLengthNullTerminated ? static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(bytes)))
                                        : (length > 0 ? static_cast<uint32_t>(length) : 0);
  if (cType == kCChar) {
    if (bufferLength == 0) return;
    // One byte is kept for the terminator, so ten characters for a buffer of eight become seven
    // and a NUL.
    if (n > bufferLength - 1) n = bufferLength - 1;
    if (n > 0) std::memcpy(destination, bytes, n);
    static_cast<char*>(destination)[n] = '\0';
    return;
  }
  if (n > bufferLength) n = bufferLength;
  if (n > 0) std::memcpy(destination, bytes, n);
}

int32_t LnaBuildInputParams(LnaStatement* s, uint16_t count, const LnaDriverParam* params) {
  return buildParams(s, count, params, true);
}
int32_t LnaBuildOutputParams(LnaStatement* s, uint16_t count, const LnaDriverParam* params) {
  return buildParams(s, count, params, false);
}
void LnaFreeParamLists(LnaStatement* s) {
  if (s == nullptr) return;
  freeList(s->inputParamCount, s->inputParams);
  freeList(s->outputParamCount, s->outputParams);
}

// Pairs the reply's records with the driver's parameters by position and stops at the shorter
// list. A NULL leaves the buffer as it was and only sets the length to -1. The length stored is
// the full one, so the caller can recognise a value that was cut.
void LnaReturnOutputParams(const LnaParamList* list, LnaDriverParam* params, uint16_t count) {
  if (list == nullptr || params == nullptr) return;
  for (uint16_t i = 0; i < count && i < list->count && list->records != nullptr; ++i) {
    const LnaValue& v = list->records[i].value;
    if (v.length != -1) LnaCopyValueOut(params[i].cType, params[i].value, &v, v.length, params[i].bufferLength);
    params[i].length = v.length;
  }
}

int32_t LnaPrepareMP(LnaStatement* s, const char* sql, ServerColumnDesc** columns, uint16_t* columnCount,
                     ServerParamDesc** params, uint16_t* paramCount, uint32_t async, int16_t* kind) {
  if (s == nullptr || columns == nullptr || columnCount == nullptr || params == nullptr || paramCount == nullptr ||
      kind == nullptr)
    return kLnaInvalid;
  *columns = nullptr;
  *params = nullptr;
  *columnCount = 0;
  *paramCount = 0;
  // The old result is reset only when a new prepare starts. On a broken connection, or while a
  // running prepare is collected, the statement keeps its state.
  if (s->connection != nullptr && !s->connection->broken && !polling(s, lnawire::kProcPrepare))
    LnaResetResultState(s);
  PrepareCall call{sql, columns, columnCount, params, paramCount, kind};
  return LnaStmtRequestRun(s, &kPrepare, &call, async);
}

// The outputs are cleared before execute runs, so a call that ends before its request leaves null
// arrays and zero counts instead of old values. kind may be null.
int32_t LnaExecDirectMP(LnaStatement* s, const char* sql, ServerColumnDesc** columns, uint16_t* columnCount,
                        ServerParamDesc** params, uint16_t* paramCount, uint16_t inputCount,
                        const LnaDriverParam* inputs, uint16_t outputCount, LnaDriverParam* outputs,
                        int32_t* rowCount, uint32_t async, uint16_t* kind) {
  if (columns == nullptr || columnCount == nullptr || params == nullptr || paramCount == nullptr ||
      rowCount == nullptr)
    return kLnaInvalid;
  *columns = nullptr;
  *params = nullptr;
  *columnCount = 0;
  *paramCount = 0;
  *rowCount = 0;
  ExecCall call{true, sql, columns, columnCount, params, paramCount, rowCount, kind, nullptr, 0, 0};
  return execute(s, &call, inputCount, inputs, outputCount, outputs, async);
}

int32_t LnaExecuteMP(LnaStatement* s, uint16_t inputCount, const LnaDriverParam* inputs, uint16_t outputCount,
                     LnaDriverParam* outputs, int32_t* rowCount, uint32_t async) {
  if (rowCount == nullptr) return kLnaInvalid;
  *rowCount = 0;
  // The description pointers can be null because the callbacks touch them for direct calls only.
  ExecCall call{false, nullptr, nullptr, nullptr, nullptr, nullptr, rowCount, nullptr, nullptr, 0, 0};
  return execute(s, &call, inputCount, inputs, outputCount, outputs, async);
}

// Goes on with a request that waits for data at execution, and the reply names the parameter
// wanted in paramNumber. It uses no request table, so it checks for an idle connection itself.
// With positioned 1 and success the reply also carries row statuses, and the parameter lists are
// released.
int32_t LnaParamDataSP(LnaStatement* s, uint32_t* paramNumber, uint32_t positioned, uint16_t row,
                       uint16_t* rowStatus, uint32_t rowStatusCount) {
  if (s == nullptr || s->connection == nullptr || paramNumber == nullptr) return kLnaInvalid;
  LnaConnection* c = s->connection;
  if (c->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocParamDataBroken);
    return kLnaFailure;
  }
  int32_t rc = LnaCheckIdle(c, s);
  if (rc != kLnaSuccess) return rc;
  rc = LnaEnsureServerStatement(s);
  if (rc != kLnaSuccess) return rc;
  LnaSetErrorContext(nullptr, s);
  LnaDataBlock empty{};
  LnaDataBlock reply{};
  *paramNumber = 0;
  rc = _rpcLnaParamDataSP(c->session, sid(s), positioned, row, &empty, paramNumber, &reply);
  if (positioned == 1 && ok(rc)) {
    if (row <= rowStatusCount && rowStatus != nullptr && reply.bytes != nullptr) {
      // Each status is a big-endian 16-bit number, so the bytes 00 05 give 5. A call for one row
      // stores only the first status, at row - 1. Row 0 stands for the whole set, stored from the
      // start up to the shorter of reply and array.
      const uint32_t n = reply.length / 2;
      auto status = [&](uint32_t i) {
        return static_cast<uint16_t>(reply.bytes[2 * i] << 8 | reply.bytes[2 * i + 1]);
      };
      if (row > 0 && n > 0)
        rowStatus[row - 1] = status(0);
      else if (row == 0)
        for (uint32_t i = 0; i < n && i < rowStatusCount; ++i) rowStatus[i] = status(i);
    }
    LnaFreeParamLists(s);
  }
  LnaDataBlockFree(&reply);
  if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcParamData);
  return rc;
}

int32_t LnaPutLongDataSP(LnaStatement* s, int16_t cType, const void* data, int32_t length, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  // While a worker sends an earlier piece, the repeated call skips these checks and goes on to
  // collect its result.
  if (!polling(s, lnawire::kProcPutLongData)) {
    if (s->connection->broken) {
      LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocPutLongBroken);
      return kLnaFailure;
    }
    // Only character and binary data travel in pieces.
    if (cType != kCChar && cType != kCBinary) return kLnaSuccess;
  }
  LnaValue v{};
  v.cType = cType;
  v.length = length;
  // The wire gets the real length without the terminator, 3 for "abc". Null data is accepted below
  // when the length is 0 or negative, as no bytes are read then.
  if (length == kLengthNullTerminated && data != nullptr)
    v.length = static_cast<int32_t>(std::strlen(static_cast<const char*>(data)));
  if (data == nullptr && v.length > 0) return kLnaInvalid;
  v.value.bytes = static_cast<uint8_t*>(const_cast<void*>(data));
  PutLongCall call{&v};
  return LnaStmtRequestRun(s, &kPutLongData, &call, async);
}

// Fetches one piece of a column. It has no request table either: _rcLnaCheckStmtAsync and
// LnaAsyncFinish stand around the call, and the buffer is written only if pending ends at 0 and
// the column is not NULL.
int32_t LnaGetLongDataSP(LnaStatement* s, uint16_t column, int16_t cType, void* buffer, uint32_t bufferLength,
                         uint32_t* totalLength, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  LnaConnection* c = s->connection;
  if (c->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocGetLongBroken);
    return kLnaFailure;
  }
  uint32_t pending = 0;
  int32_t rc = _rcLnaCheckStmtAsync(s, lnawire::kProcGetLongData, async, &pending);
  if (rc != kLnaSuccess) return rc;
  LnaSetErrorContext(nullptr, s);
  LnaValue v{};
  uint32_t total = 0;
  rc = _rpcLnaGetLongDataSP(c->session, sid(s), column, cType, bufferLength, &v, &total, async);
  if (totalLength != nullptr) *totalLength = total;
  rc = LnaAsyncFinish(s, rc, &pending);
  if ((ok(rc) || rc == kLnaStillExecuting) && pending == 0 && v.length != -1) {
    int32_t length = v.length;
    // Character data that fills the buffer gives up its last byte to the terminator, so 8
    // characters in a buffer of 8 are copied as 7.
    if (cType == kCChar && bufferLength >= 1 && length == static_cast<int32_t>(bufferLength)) --length;
    LnaCopyValueOut(cType, buffer, &v, length, bufferLength);
  }
  LnaValueFreeData(&v, 0);
  if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcGetLongData);
  return rc;
}
