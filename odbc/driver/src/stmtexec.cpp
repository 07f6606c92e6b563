// Statement execution internals: the result description and the
// parameter data entries a statement keeps between requests.
#include <qlodbcdrv/stmtexec.h>

#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcproto/records.h>
#include <qlodbcproto/requests.h>
#include <qlodbcbase/messages.h>

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

// Carries SQL text from classification through prepare or execution to the descriptions and row
// counts a statement keeps. ClassifySqlText sets the kind that later steps branch on; the request
// functions send the text, translate the answer with MapServerResult and rebuild the column and
// parameter tables from the reply. An asynchronous prepare or execution is resumed by calling the
// same function again: pendingOperation marks it, so classification and parameter building are not
// redone. The routines at the end find double-byte characters and quote the words that hold them.
void StmtResetResults(StmtRecord* stmt) {
  if (stmt->rowBufferRelease != nullptr) stmt->rowBufferRelease(stmt);
  stmt->bookmarkBinding.data = nullptr;
  stmt->bookmarkBinding.indicatorPtr = nullptr;
  // The columns' texts live in the string pool, so both go together. Each pointer is cleared
  // because a later call, from MoreResultsInternal or releaseRecord, passes through here again.
  RecArrayDestroy(stmt->resultColumns);
  stmt->resultColumns = nullptr;
  if (stmt->stringPool != 0) MemPoolDestroy(stmt->stringPool);
  stmt->stringPool = 0;
  RecArrayDestroy(stmt->paramDescs);
  stmt->paramDescs = nullptr;
  stmt->paramCount = 0;
  stmt->fetchedByExtended = 0;
  stmt->fetchedByScroll = 0;
  stmt->rowsInRowset = 0;
}

namespace {
void freeEntries(LnaDriverParam** entries, uint32_t* count) {
  if (*entries != nullptr) {
    for (uint32_t i = 0; i < *count; ++i) {
      // Only a value marked as owned is freed, since any other pointer belongs to someone else;
      // the row lengths are always the entry's own.
      if ((*entries)[i].valueOwned != 0) MemFree((*entries)[i].value);
      MemFree((*entries)[i].rowLengths);
    }
    MemFree(*entries);
  }
  *entries = nullptr;
  *count = 0;
}
}  // namespace

void StmtFreeParamEntries(StmtRecord* stmt) {
  freeEntries(&stmt->inputEntries, &stmt->inputEntryCount);
  freeEntries(&stmt->outputEntries, &stmt->outputEntryCount);
  stmt->paramCopiesReady = 0;
}

namespace {

// The server's pending records on the statement, every one; false when
// none came.
bool postPending(StmtRecord* stmt, int32_t rc) {
  if (stmt->protocol == nullptr) return false;
  LnaDiagRecord* records = nullptr;
  uint16_t count = 0;
  const int32_t got = LnaGetErrorAllSP(nullptr, stmt->protocol, &records, &count);
  if (got != 0 || count == 0 || records == nullptr) {
    MemFree(records);
    return false;
  }
  // The request layer's own records carry the driver's prefix, which
  // reading the record adds again.
  char prefix[kMessageArea] = {};
  LoadMessageString(static_cast<int32_t>(0x80000000u | 8001u), prefix, sizeof prefix);
  const size_t prefixLength = std::strlen(prefix);
  for (uint16_t i = 0; i < count; ++i) {
    const char* text = records[i].message;
    if (prefixLength > 0 && std::strncmp(text, prefix, prefixLength) == 0) text += prefixLength;
    PostStmtServerDiag(stmt, records[i].sqlState, static_cast<int32_t>(records[i].nativeError), text, rc);
  }
  MemFree(records);
  return true;
}
}  // namespace

// Turns a request-layer code into an ODBC return code and posts diagnostics for information and
// failure. The server's own records come first; the driver's general or memory message is posted
// only when there are none, so that a failure does not come without an explanation.
int32_t MapServerResult(StmtRecord* stmt, int32_t result) {
  switch (result) {
    case kLnaSuccess:
      return SQL_SUCCESS;
    case kLnaSuccessInfo:
      postPending(stmt, 1);
      return SQL_SUCCESS_WITH_INFO;
    case kLnaStillExecuting:
      return SQL_STILL_EXECUTING;
    case kLnaNeedData:
      return SQL_NEED_DATA;
    case kLnaNoData:
      return SQL_NO_DATA;
    case kLnaNoMemory:
      if (!postPending(stmt, -1)) PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    default:
      // Every other code is a failure, whether the server said why or not.
      if (!postPending(stmt, -1)) PostStmtDiag(stmt, kMsgGeneral, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Classification

namespace {
// The character after the word must not continue it: SELECT( and a SELECT that ends the text
// match, SELECTED and SELECT_1 do not. text[n] is readable because the first n characters matched
// and held no NUL.
bool startsWord(const char* text, const char* word) {
  const size_t n = std::strlen(word);
  if (strncasecmp(text, word, n) != 0) return false;
  const unsigned char next = static_cast<unsigned char>(text[n]);
  return !(std::isalnum(next) || next == '_');
}

const char* skipSpace(const char* p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}
}  // namespace

uint32_t CountParamMarkers(const char* sql) {
  uint32_t count = 0;
  for (const char* hit = FindKeywordInSql(sql, "?"); hit != nullptr; hit = FindKeywordInSql(hit + 1, "?")) ++count;
  return count;
}

// Decides the kind from the leading word, tried in order: empty text, SELECT, SET, EXEC with a
// parenthesis, then a WHERE CURRENT OF further on. What fits none stays plain, and
// takeDescriptions may still turn it into a result when the reply has columns. Returns -1 only
// when the copy of a procedure call's text cannot be allocated.
int32_t ClassifySqlText(StmtRecord* stmt, const char* sql) {
  const char* text = skipSpace(sql != nullptr ? sql : "");
  stmt->paramCount = CountParamMarkers(text);
  stmt->kind = kStmtKindPlain;
  stmt->subKind = 0;
  stmt->positionedCursorName[0] = '\0';
  if (*text == '\0') {
    stmt->kind = kStmtKindEmpty;
    stmt->cursorState = kCursorAtEnd;
    stmt->rowCount = 0;
    if (stmt->paramsProcessedPtr != nullptr) *static_cast<uint64_t*>(stmt->paramsProcessedPtr) = 0;
    return 0;
  }
  if (startsWord(text, "SELECT")) {
    stmt->kind = kStmtKindResult;
    stmt->subKind = 1;
    return 0;
  }
  if (startsWord(text, "SET")) {
    const char* rest = skipSpace(text + 3);
    // Marking these two makes an execution read the settings back from the server; another SET
    // stays plain.
    if (strncasecmp(rest, "DECIMALSEPARATORCOMMA", 21) == 0 || strncasecmp(rest, "DATETIMEMILLISECONDS", 20) == 0)
      stmt->kind = kStmtKindClientSetting;
    return 0;
  }
  if (strncasecmp(text, "EXEC", 4) == 0) {
    const char* rest = skipSpace(text + (strncasecmp(text, "EXECUTE", 7) == 0 ? 7 : 4));
    if (*rest == '(') {
      stmt->kind = kStmtKindProcedureCall;
      // PrepareInternal sends nothing for this kind, so the whole text is kept for the execution
      // unless directExecMark is set.
      if (stmt->directExecMark == 0) {
        MemFree(stmt->procedureText);
        const size_t n = std::strlen(sql);
        stmt->procedureText = static_cast<char*>(MemCalloc(n + 1));
        if (stmt->procedureText == nullptr) {
          PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
          return -1;
        }
        std::memcpy(stmt->procedureText, sql, n);
      }
      return 0;
    }
  }
  const char* current = FindTextNoCase(text, "CURRENT", 7);
  if (current != nullptr && current > text) {
    // From CURRENT the pointer steps back over the spaces and then over one word, which must be
    // WHERE. In UPDATE t SET a = 1 WHERE CURRENT OF c1 it stops at WHERE, rest moves on to OF and
    // then to c1, and c1 becomes the positioned cursor name.
    const char* p = current;
    while (p > text && std::isspace(static_cast<unsigned char>(p[-1]))) --p;
    while (p > text && !std::isspace(static_cast<unsigned char>(p[-1]))) --p;
    if (strncasecmp(p, "WHERE", 5) == 0) {
      const char* rest = skipSpace(current + 7);
      if (strncasecmp(rest, "OF", 2) == 0) {
        if (startsWord(text, "UPDATE")) stmt->kind = kStmtKindPositionedUpdate;
        else if (startsWord(text, "DELETE")) stmt->kind = kStmtKindPositionedDelete;
        rest = skipSpace(rest + 2);
        size_t n = 0;
        while (rest[n] != '\0' && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
        if (n > 0 && n <= kStmtCursorNameMax) {
          std::memcpy(stmt->positionedCursorName, rest, n);
          stmt->positionedCursorName[n] = '\0';
        }
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Result and parameter descriptions

namespace {
char* poolCopy(MemPoolHandle pool, const char* text, bool* failed) {
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MemPoolAlloc(pool, static_cast<uint32_t>(n + 1)));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, text, n + 1);
  return copy;
}

bool isIntegerType(int16_t t) { return t == -6 || t == -5 || t == 4 || t == 5; }
}  // namespace

// Replaces the statement's column table with one built from the reply. The texts are copied into a
// new pool, so the caller may free the reply afterwards. On failure table and pool are both gone
// and a message is posted; a count of 0 gives an empty table rather than none.
int32_t BuildResultColumnTable(StmtRecord* stmt, const ServerColumnDesc* columns, uint16_t count) {
  if (stmt->stringPool != 0) MemPoolDestroy(stmt->stringPool);
  RecArrayDestroy(stmt->resultColumns);
  stmt->resultColumns = nullptr;
  stmt->stringPool = MemPoolCreate();
  if (stmt->stringPool != 0) stmt->resultColumns = RecArrayCreate(count > 0 ? count : 1, sizeof(ResultColumn), 0, 0);
  auto fail = [stmt](int32_t message) {
    if (message != 0) PostStmtDiag(stmt, message, 0, nullptr, SQL_ERROR);
    RecArrayDestroy(stmt->resultColumns);
    stmt->resultColumns = nullptr;
    if (stmt->stringPool != 0) MemPoolDestroy(stmt->stringPool);
    stmt->stringPool = 0;
    return -1;
  };
  if (stmt->resultColumns == nullptr) return fail(kMsgNoMemory);
  bool failed = false;
  for (uint16_t i = 0; i < count; ++i) {
    const ServerColumnDesc& c = columns[i];
    ResultColumn r{};
    r.length = c.length;
    r.displaySize = c.displaySize;
    r.columnSize = c.columnSize;
    r.decimalDigits = static_cast<int16_t>(c.decimalDigits);
    r.sqlType = c.sqlType;
    // Three lookups, each tried only when the one before gave a negative index: by type and server
    // name, by type and size, and by type and size again with the fifth argument turned to true.
    int32_t index = TypeIndexByTypeAndName(stmt->conn, c.sqlType, c.typeName);
    if (index < 0)
      index = TypeIndexByTypeAndSize(stmt->conn, c.sqlType, c.columnSize, r.decimalDigits, false,
                                     isIntegerType(c.sqlType) && (c.flags & 0x20) != 0);
    if (index < 0) index = TypeIndexByTypeAndSize(stmt->conn, c.sqlType, c.columnSize, r.decimalDigits, true, false);
    // A type the connection does not know cannot be described or fetched.
    if (index < 0) return fail(kMsgGeneral);
    r.serverTypeIndex = static_cast<uint16_t>(index);
    // Bit 0 is rebuilt from nullable, whatever the server sent in it, and bit 1 is always set:
    // flags 0x21 become 0x22 with nullable 0 and 0x23 with nullable 1.
    r.flags = (c.flags & ~1u) | 0x2u | (c.nullable != 0 ? 1u : 0u);
    r.label = poolCopy(stmt->stringPool, c.label, &failed);
    r.typeName = poolCopy(stmt->stringPool, c.typeName, &failed);
    r.tableName = poolCopy(stmt->stringPool, c.table, &failed);
    r.catalogName = poolCopy(stmt->stringPool, c.catalog, &failed);
    r.columnName = c.name[0] != '\0' ? poolCopy(stmt->stringPool, c.name, &failed) : nullptr;
    if (failed) return fail(kMsgNoMemory);
    if (RecArraySetAt(stmt->resultColumns, &r, i) != kRecOk) return fail(kMsgNoMemory);
  }
  return 0;
}

int32_t BuildParamDescTable(StmtRecord* stmt, uint16_t count, const ServerParamDesc* descs) {
  RecArrayDestroy(stmt->paramDescs);
  stmt->paramDescs = nullptr;
  stmt->paramCount = count;
  if (count == 0 || descs == nullptr) return 0;
  stmt->paramDescs = RecArrayCreate(count, sizeof(ParamDescEntry), 0, 0);
  if (stmt->paramDescs == nullptr) {
    PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return -1;
  }
  for (uint16_t i = 0; i < count; ++i) {
    ParamDescEntry e{};
    const int32_t index =
        TypeIndexByTypeAndSize(stmt->conn, descs[i].sqlType, descs[i].size, static_cast<int16_t>(descs[i].decimalDigits),
                               true, false);
    // Unlike a result column, a parameter whose type is not found is no error: it gets index
    // 0xFFFF.
    e.serverTypeIndex = static_cast<uint16_t>(index < 0 ? 0xFFFF : index);
    e.columnSize = descs[i].size;
    e.decimalDigits = descs[i].decimalDigits;
    // Bit 1 says that nullability is known and bit 0 that null is allowed, so 0 gives 2, 1 gives 3
    // and any other value 0.
    e.flags = descs[i].nullable == 0 ? 2u : descs[i].nullable == 1 ? 3u : 0u;
    if (RecArrayAppend(stmt->paramDescs, &e) != kRecOk) {
      PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
      return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Requests

namespace {
uint32_t asyncFlag(const StmtRecord* stmt) { return stmt->asyncEnable == 1 ? 1u : 0u; }

// A call resumes only the operation it started itself, and only while the statement is still
// asynchronous; otherwise it begins afresh.
bool pendingOn(const StmtRecord* stmt, uint32_t operation) {
  return stmt->asyncEnable == 1 && stmt->pendingOperation == operation;
}

// Server options 1154 and 1155 after a client setting statement or a new result.
void readClientSettings(StmtRecord* stmt) {
  if (stmt->protocol == nullptr) return;
  uint32_t value = 0;
  uint16_t type = 0;
  if (LnaGetStmtOptionSP(stmt->protocol, 1154, &value, &type) == kLnaSuccess)
    stmt->conn->decimalSeparatorComma = value != 0 ? 1 : 0;
  // Cleared so that the first option's value cannot pass for the second's. A failed read leaves
  // the setting as it was; both settings sit on the connection and so hold for all its statements.
  value = 0;
  if (LnaGetStmtOptionSP(stmt->protocol, 1155, &value, &type) == kLnaSuccess)
    stmt->conn->dateTimeMillis = static_cast<int32_t>(value);
}

void applyBookmarks(StmtRecord* stmt) {
  if (stmt->useBookmarks == 1 || stmt->useBookmarks == 2) {
    stmt->bookmarkLength = 4;
    stmt->bookmarkType = stmt->useBookmarks == 1 ? -27 : -2;
  }
}

int64_t reportedRows(const StmtRecord* stmt, int32_t rows) {
  // -1 is the sign for no count: a result set reports 0, anything else -1. Other values are read
  // as unsigned, so -2 becomes 4294967294 and counts above 2147483647 survive the 32-bit field.
  if (rows == -1) return stmt->kind == kStmtKindResult ? 0 : -1;
  return static_cast<int64_t>(static_cast<uint32_t>(rows));
}

// Kind, result columns and parameter descriptions from a reply.
int32_t takeDescriptions(StmtRecord* stmt, const ServerColumnDesc* columns, uint16_t columnCount,
                         const ServerParamDesc* params, uint16_t paramCount, bool withParams) {
  if (stmt->kind == kStmtKindClientSetting) return 0;
  if (columnCount > 0) {
    stmt->kind = kStmtKindResult;
    stmt->subKind = 1;
    if (BuildResultColumnTable(stmt, columns, columnCount) != 0) return -1;
  } else if (stmt->kind != kStmtKindProcedureCall) {
    // Without a column the reply overrules the text, so even a SELECT guess becomes plain; only a
    // procedure call keeps its kind.
    stmt->kind = kStmtKindPlain;
    stmt->subKind = 0;
  }
  if (withParams) return BuildParamDescTable(stmt, paramCount, params);
  return 0;
}

// What an execution needs before its request: the server statement, the
// parameter entries (not on a resumed call), the statement's kind and names
// on the protocol side, the bookmark description. 0, or -1 (posted).
int32_t startExecution(StmtRecord* stmt, bool resumed) {
  if (stmt->protocol == nullptr) {
    PostStmtDiag(stmt, kMsgGeneral, 0, nullptr, SQL_ERROR);
    return -1;
  }
  if (!resumed) {
    if (RowBuffer* rb = RowBufferOf(stmt)) rb->endSeen = 0;  // a new result
    if (PrepareAllParamData(stmt) != 0) return -1;
    // A whole array goes with its operation array (all sets proceed when
    // the application gave none): the server skips the ignored sets.
    const uint32_t count = stmt->protocol->paramsetSize;
    if (count > 1 && stmt->paramCount > 0) {
      const ParamSetView sets = StmtParamSets(stmt);
      // Sets that the application's array does not reach proceed too: with 5 sets sent and 3
      // given, the last two keep SQL_PARAM_PROCEED, and 2 * 5 = 10 bytes are announced.
      std::vector<uint16_t> operations(count, SQL_PARAM_PROCEED);
      if (sets.operations != nullptr)
        std::memcpy(operations.data(), sets.operations, sizeof(uint16_t) * (sets.sets < count ? sets.sets : count));
      if (MapServerResult(stmt, LnaSetStmtAttrSP(stmt->protocol, SQL_ATTR_PARAM_OPERATION_PTR, operations.data(),
                                                 kValueInt16, static_cast<int32_t>(2 * count))) == -1)
        return -1;
    }
    LnaSetStmtCursorInfo(stmt->protocol, stmt->kind, stmt->subKind, stmt->cursorName, stmt->positionedCursorName);
  }
  applyBookmarks(stmt);
  return 0;
}

// Ranks error over information over the rest, where a wins: worse(SQL_NO_DATA, SQL_SUCCESS) is
// SQL_NO_DATA. The -1 that takeDescriptions returns counts as SQL_ERROR.
int32_t worse(int32_t a, int32_t b) {
  if (a == SQL_ERROR || b == SQL_ERROR) return SQL_ERROR;
  return (a == SQL_SUCCESS_WITH_INFO || b == SQL_SUCCESS_WITH_INFO) ? SQL_SUCCESS_WITH_INFO : a;
}
}  // namespace

void StmtExecutedConnState(StmtRecord* stmt) {
  ConnRecord* conn = stmt->conn;
  if (conn == nullptr || conn->server == nullptr) return;
  conn->state = conn->server->autocommit != 0 ? kConnConnected : kConnInTransaction;
}

int32_t PrepareInternal(StmtRecord* stmt, const char* sql) {
  // A resumed prepare skips classification, which would reset the kind and names the first call
  // set.
  if (!pendingOn(stmt, kStmtPendingPrepare)) {
    const int32_t rc = ClassifySqlText(stmt, sql);
    if (rc != SQL_SUCCESS || stmt->kind == kStmtKindProcedureCall) return rc;
  }
  if (stmt->protocol == nullptr) {
    PostStmtDiag(stmt, kMsgGeneral, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  ServerColumnDesc* columns = nullptr;
  ServerParamDesc* params = nullptr;
  uint16_t columnCount = 0, paramCount = 0;
  int16_t typeCode = 0;
  const int32_t lrc = LnaPrepareMP(stmt->protocol, sql != nullptr ? sql : "", &columns, &columnCount, &params,
                                   &paramCount, asyncFlag(stmt), &typeCode);
  int32_t rc = MapServerResult(stmt, lrc);
  if (rc == SQL_STILL_EXECUTING) {
    stmt->pendingOperation = kStmtPendingPrepare;
    MemFree(columns);
    MemFree(params);
    return SQL_STILL_EXECUTING;
  }
  stmt->pendingOperation = kStmtPendingNone;
  if (rc != SQL_ERROR) {
    stmt->typeCode = static_cast<uint16_t>(typeCode);
    rc = worse(rc, takeDescriptions(stmt, columns, columnCount, params, paramCount, true));
  }
  MemFree(columns);
  MemFree(params);
  return rc;
}

// Once the server has answered, the parameter entries are kept only for still-executing and
// need-data, where a later call goes on with them.
int32_t ExecuteInternal(StmtRecord* stmt) {
  const bool resumed = pendingOn(stmt, kStmtPendingExecute);
  if (!resumed && stmt->kind == kStmtKindEmpty) {
    StmtFreeParamEntries(stmt);
    return SQL_SUCCESS;
  }
  if (startExecution(stmt, resumed) != 0) return SQL_ERROR;
  int32_t rows = 0;
  const int32_t lrc = LnaExecuteMP(stmt->protocol, static_cast<uint16_t>(stmt->inputEntryCount), stmt->inputEntries,
                                   static_cast<uint16_t>(stmt->outputEntryCount), stmt->outputEntries, &rows,
                                   asyncFlag(stmt));
  int32_t rc = MapServerResult(stmt, lrc);
  if (rc == SQL_STILL_EXECUTING) {
    stmt->pendingOperation = kStmtPendingExecute;
    return SQL_STILL_EXECUTING;
  }
  stmt->pendingOperation = kStmtPendingNone;
  if (rc == SQL_NEED_DATA) return rc;
  if (rc == SQL_ERROR) {
    StmtFreeParamEntries(stmt);
    return rc;
  }
  stmt->rowCount = reportedRows(stmt, rows);
  if (stmt->kind == kStmtKindClientSetting) readClientSettings(stmt);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) StmtExecutedConnState(stmt);
  // The output values sit in the entries, so they are returned before those are freed.
  rc = worse(rc, ReturnOutputParams(stmt));
  StmtFreeParamEntries(stmt);
  return rc;
}

// Classifies and executes with one request. The reply brings the columns along with the row count,
// so the descriptions that ExecuteInternal leaves to the prepare are taken here. Empty text
// succeeds without reaching the server.
int32_t ExecDirectInternal(StmtRecord* stmt, const char* sql) {
  const bool resumed = pendingOn(stmt, kStmtPendingExecDirect);
  if (!resumed) {
    const int32_t rc = ClassifySqlText(stmt, sql);
    if (rc != SQL_SUCCESS) return rc;
    if (stmt->kind == kStmtKindEmpty) return SQL_SUCCESS;
  }
  if (startExecution(stmt, resumed) != 0) return SQL_ERROR;
  ServerColumnDesc* columns = nullptr;
  ServerParamDesc* params = nullptr;
  uint16_t columnCount = 0, paramCount = 0, typeCode = 0;
  int32_t rows = 0;
  const int32_t lrc = LnaExecDirectMP(stmt->protocol, sql != nullptr ? sql : "", &columns, &columnCount, &params,
                                      &paramCount, static_cast<uint16_t>(stmt->inputEntryCount), stmt->inputEntries,
                                      static_cast<uint16_t>(stmt->outputEntryCount), stmt->outputEntries, &rows,
                                      asyncFlag(stmt), &typeCode);
  int32_t rc = MapServerResult(stmt, lrc);
  if (rc == SQL_STILL_EXECUTING) {
    stmt->pendingOperation = kStmtPendingExecDirect;
    MemFree(columns);
    MemFree(params);
    return SQL_STILL_EXECUTING;
  }
  stmt->pendingOperation = kStmtPendingNone;
  if (rc != SQL_ERROR && rc != SQL_NEED_DATA) {
    stmt->typeCode = typeCode;
    // The parameter count stays the text's: a direct execution describes
    // no parameters.
    const uint32_t markers = stmt->paramCount;
    rc = worse(rc, takeDescriptions(stmt, columns, columnCount, params, paramCount, paramCount > 0));
    if (paramCount == 0) stmt->paramCount = markers;
    stmt->rowCount = reportedRows(stmt, rows);
    if (stmt->kind == kStmtKindClientSetting) readClientSettings(stmt);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) StmtExecutedConnState(stmt);
    if (rc != SQL_ERROR) rc = worse(rc, ReturnOutputParams(stmt));
  }
  MemFree(columns);
  MemFree(params);
  if (rc != SQL_STILL_EXECUTING && rc != SQL_NEED_DATA) StmtFreeParamEntries(stmt);
  return rc;
}

// Moves to the next result of the same execution. The old result stays whole until the server has
// delivered a new one: still-executing, no-data and errors return before StmtResetResults. A
// server without the MP form gets the plain request, and only its result code is passed on.
int32_t MoreResultsInternal(StmtRecord* stmt) {
  if (stmt->protocol == nullptr) return SQL_NO_DATA;
  if (!LnaServerSupportsMP(stmt->protocol)) return MapServerResult(stmt, LnaMoreResultsSP(stmt->protocol, asyncFlag(stmt)));
  ServerColumnDesc* columns = nullptr;
  uint16_t columnCount = 0;
  uint32_t rows = 0;
  const int32_t rc = MapServerResult(stmt, LnaMoreResultsMP(stmt->protocol, &columns, &columnCount, &rows,
                                                            asyncFlag(stmt)));
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    MemFree(columns);
    return rc;
  }
  StmtResetResults(stmt);
  stmt->rowCount = rows == 0xFFFFFFFFu ? 0 : rows;
  int32_t out = rc;
  if (columnCount > 0) {
    readClientSettings(stmt);
    stmt->cursorState = kCursorBeforeEnd;
    stmt->kind = kStmtKindResult;
    stmt->subKind = 1;
    if (BuildResultColumnTable(stmt, columns, columnCount) != 0) out = SQL_ERROR;
  } else if (stmt->kind != kStmtKindProcedureCall) {
    stmt->kind = kStmtKindPlain;
    stmt->subKind = 0;
  }
  stmt->paramCount = 0;
  if (out != SQL_ERROR) StmtExecutedConnState(stmt);
  MemFree(columns);
  return out;
}

// ---------------------------------------------------------------------------
// Double-byte words

bool IsDbcsLeadByte(uint32_t codePage, unsigned char b) {
  switch (codePage) {
    case 932:
      // The gap from 0xA0 to 0xDF holds no lead bytes: 0xB1 gives false here and true under 936.
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

// The scan stops at the first lead byte, so a trail byte is not tested as one. A negative length
// means text ending in NUL; a given length is scanned in full, embedded NULs included.
bool HasLeadByte(uint32_t codePage, const char* text, int64_t length) {
  if (text == nullptr) return false;
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  for (size_t i = 0; i < n && (length >= 0 || text[i] != '\0'); ++i)
    if (IsDbcsLeadByte(codePage, static_cast<unsigned char>(text[i]))) return true;
  return false;
}

namespace {
// strchr also finds the terminating NUL of its string, so c is tested for it separately.
bool isDelimiter(char c) { return std::strchr(" \t(),;.=><+-*/{}\r\n", c) != nullptr && c != '\0'; }
}  // namespace

// Copies SQL text and puts double quotes around a bare word that contains a double-byte character;
// text that opens with a quote is copied as it stands up to its closing quote. Under 932 the four
// bytes a, =, 0x83, 0x7B grow to six, with a quote before 0x83 and one after 0x7B. out must not
// overlap text and needs two extra bytes for each quoted word plus the NUL; 3 * length + 1 is
// always enough. Returns the length without the NUL.
size_t QuoteDbcsWords(uint32_t codePage, const char* text, size_t length, char* out) {
  size_t o = 0;
  size_t i = 0;
  while (i < length) {
    const char c = text[i];
    if (c == '"') {
      // A quoted identifier, through its closing quote ("" stays inside).
      out[o++] = text[i++];
      while (i < length) {
        if (text[i] == '"') {
          if (i + 1 < length && text[i + 1] == '"') {
            out[o++] = text[i++];
            out[o++] = text[i++];
            continue;
          }
          out[o++] = text[i++];
          break;
        }
        out[o++] = text[i++];
      }
      continue;
    }
    if (c == '\'') {
      out[o++] = text[i++];
      while (i < length) {
        const char d = text[i];
        out[o++] = text[i++];
        // A doubled '' closes the literal here and opens a new one on the next pass, with the same
        // bytes copied. Going byte by byte works because no trail byte of these code pages equals
        // a quote.
        if (d == '\'') break;
      }
      continue;
    }
    size_t end = i;
    bool lead = false;
    while (end < length && !isDelimiter(text[end]) && text[end] != '"') {
      // The trail byte is stepped over untested, since its value can equal a delimiter: 0x7B is an
      // opening brace by itself but the second half of 0x83 0x7B under 932.
      if (IsDbcsLeadByte(codePage, static_cast<unsigned char>(text[end]))) {
        lead = true;
        // The trail byte belongs to the character, within the text only.
        end += end + 1 < length ? 2 : 1;
      } else {
        ++end;
      }
    }
    if (lead) {
      out[o++] = '"';
      while (i < end) out[o++] = text[i++];
      out[o++] = '"';
    } else {
      // Only one byte moves here, be it a delimiter or the start of a plain word. The rest of the
      // word is scanned again, and on a delimiter, where the scan covers nothing, this copy is
      // what moves the loop on.
      out[o++] = text[i++];
    }
  }
  out[o] = '\0';
  return o;
}
