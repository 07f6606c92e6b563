// The interface between the driver's two halves under its own names: thin
// forms of the internals whose bodies live under other names.
#include <qlodbcdrv/seams.h>

#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcdrv/param.h>
#include <qlodbcdrv/prompt.h>
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/startup.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcdrv/textutil.h>
#include <qlodbcdrv/trace.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcproto/requests.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>
#include <new>
#include <string>

namespace {
// Forwards calls from one set of names to the functions that do the work, adapting arguments and
// results on the way: integers are cast, flags become booleans and a failed type lookup becomes
// -1. Lasting state is kept in the StmtRecord and ConnRecord passed in, not here. StoreBoundValue,
// CopyRowStatus and PutLongDataRequest add logic of their own, such as choosing a binding list or
// translating character data. Functions that take a void* resolve it with StmtFromHandle and cope
// with a null result, while those that take a StmtRecord* pass it on or dereference it, so their
// caller must supply a live record.
constexpr int32_t kMsgBadColumn = 5137;
constexpr int32_t kMsgNoMemory = 5136;
// Second place OpenDsnTrace looks, used when the first open yields no channel.
constexpr char kMachineOdbcIni[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI";
}  // namespace

int32_t BindParameterInternal(void* stmt, uint16_t number, int16_t ioType, int16_t cType, int16_t sqlType,
                              uint64_t columnSize, int16_t digits, void* data, int64_t bufferLength,
                              int64_t* indicator) {
  // The cast changes only the pointer type, so it relies on SQLLEN being 64 bits wide like
  // int64_t.
  return SQLBindParameter(stmt, number, ioType, cType, sqlType, columnSize, digits, data, bufferLength,
                          reinterpret_cast<SQLLEN*>(indicator));
}

// A column counts as bound when its data pointer is set, so one with only a length pointer does
// not. An unknown handle gives 0, the same answer as an unbound column.
int32_t ColumnIsBound(void* handle, uint16_t column) {
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return 0;
  // Column 0 is the bookmark, whose field is held apart from the numbered records.
  if (column == 0) return RowBookmarkField(s).dataPtr != nullptr ? 1 : 0;
  const DescField* f = DescFieldAt(StmtRowBindings(s).records, column);
  return f != nullptr && f->dataPtr != nullptr ? 1 : 0;
}

// Stores one value in the row buffer. With checked at 0 a column that the application has bound is
// refused with a diagnostic, and any other value of checked skips that test. The buffer length is
// ignored, and the indicator is what reaches the row buffer as the length.
int32_t StoreBoundValue(void* handle, uint32_t row, uint16_t column, int16_t cType, const void* data,
                        int64_t bufferLength, int32_t indicator, int32_t checked) {
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  if (checked == 0 && ColumnIsBound(handle, column) != 0) {
    PostStmtDiag(s, kMsgBadColumn, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  (void)bufferLength;
  const int32_t rc = StoreRowBufferValue(s, row, column, data, indicator, cType);
  // Assigned after each store, so the call that finally completes clears the flag an earlier
  // SQL_STILL_EXECUTING had set. The refusal above returns before this and leaves the flag as it
  // was.
  s->asyncInProgress = rc == SQL_STILL_EXECUTING ? 1 : 0;
  return rc;
}

// Records the application's status array in the statement as well as filling it. The pointer is
// kept even when it is null, which turns later copies off, and a non-null array must stay valid as
// long as the statement may write to it.
void CopyRowStatus(void* handle, uint16_t* status, int32_t flag) {
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return;
  s->rowStatusPtr = status;
  if (status == nullptr || s->rowStatusInternal == nullptr) return;
  // The entry count follows the kind of fetch, unless flag asks for just the rows in the current
  // rowset.
  uint32_t n = s->fetchKind == 0 ? s->rowsetSize : s->rowArraySize;
  if (flag != 0) n = s->rowsInRowset;
  // The clamp keeps the copy inside the internal array: a rowset size of 100 with a capacity of 64
  // copies 64 entries, or 128 bytes.
  if (n > s->rowStatusCapacity) n = s->rowStatusCapacity;
  std::memcpy(status, s->rowStatusInternal, n * sizeof(uint16_t));
}

// Shares ScaleCharLength with ServerCharLength, and the last argument alone selects the direction.
// PutLongDataRequest sizes its translation buffer with the server form.
uint32_t ClientCharLength(uint32_t codePages, int16_t sqlType, uint32_t length) {
  return ScaleCharLength(codePages, sqlType, length, false);
}
uint32_t ServerCharLength(uint32_t codePages, int16_t sqlType, uint32_t length) {
  return ScaleCharLength(codePages, sqlType, length, true);
}

// Returns 0 with the index stored, or -1 with *index untouched. The type arrives unsigned and is
// cast back to signed, so SQL_LONGVARCHAR (-1), passed as 65535, becomes -1 again. Only a list
// value of 1 turns the fifth lookup argument off.
int32_t ServerTypeByTypeAndSize(const ConnRecord* conn, int32_t list, uint16_t sqlType, int32_t size, int16_t digits,
                                int32_t wantUnsigned, uint16_t* index) {
  const int32_t i = TypeIndexByTypeAndSize(conn, static_cast<int16_t>(sqlType), static_cast<uint32_t>(size), digits,
                                           list != 1, wantUnsigned != 0);
  if (i < 0) return -1;
  if (index != nullptr) *index = static_cast<uint16_t>(i);
  return 0;
}

// The unnamed argument is ignored. On a match only serverTypeIndex of the entry is written, and
// when nothing matches the entry stays as it was.
int32_t ServerTypeByName(const ConnRecord* conn, int32_t, uint16_t sqlType, const char* name, ResultColumn* entry) {
  const int32_t i = TypeIndexByTypeAndName(conn, static_cast<int16_t>(sqlType), name);
  if (i < 0) return -1;
  if (entry != nullptr) entry->serverTypeIndex = static_cast<uint16_t>(i);
  return 0;
}

int32_t ServerTypeSqlType(const ConnRecord* conn, uint16_t index, int16_t* sqlType) {
  // Valid indexes run from 0 to typeCount - 1, so a server with 30 types accepts 29 and rejects
  // 30. A null sqlType makes the call a plain test of the index.
  if (conn == nullptr || conn->server == nullptr || index >= conn->server->typeCount) return -1;
  if (sqlType != nullptr) *sqlType = TypeSqlOfIndex(conn, index);
  return 0;
}

int16_t ServerTypeDefaultCType(const ConnRecord* conn, uint16_t index) { return TypeDefaultCOfIndex(conn, index); }
// Index 0 is a real entry, so the test is for zero or above rather than for nonzero.
int32_t ServerHasType(const ConnRecord* conn, int16_t sqlType) { return TypeIndexBySqlType(conn, sqlType) >= 0 ? 1 : 0; }
int16_t SqlTypeForVersion(int16_t sqlType, int32_t odbcVersion) { return DateTimeCodeForVersion(sqlType, odbcVersion); }

int32_t CopyInputString(StmtRecord* stmt, ArgText* out, const char* text, int32_t length, int32_t maximum,
                        char escape) {
  return ArgPrepare(stmt, out, text, length, maximum, escape);
}
void FreeInputStrings(ArgText* args, uint32_t count) { FreeArgTexts(args, count); }

int32_t EnvAlloc(EnvRecord** out) { return EnvRecordAlloc(out); }
void EnvFree(EnvRecord* env) { EnvRecordFree(env); }
int32_t ConnectToServer(ConnRecord* conn) { return ConnectCore(conn); }
int32_t DriverConnectPrompt(ConnRecord* conn, void* window, int32_t completion) {
  return PromptAndConnect(conn, window, completion);
}
int32_t DisconnectFromServer(ConnRecord* conn) { return DisconnectCore(conn); }
// The flag is a plain boolean and not an ODBC completion code: SQL_COMMIT is 0 and would roll back
// here, so callers must translate it first.
int32_t EndTransaction(ConnRecord* conn, int32_t commit) { return commit != 0 ? CommitCore(conn) : RollbackCore(conn); }

// Tries the given path, or the trace root when path is null, and then the machine-wide key.
// Whatever the second attempt returns goes to the caller, null included.
TraceChannel* OpenDsnTrace(const char* path, const char* section, const char* valueName, uint32_t* level) {
  TraceChannel* channel = TraceOpen(path != nullptr ? path : TraceRootPath(), section, valueName, level);
  return channel != nullptr ? channel : TraceOpen(kMachineOdbcIni, section, valueName, level);
}

uint32_t FindEncoding(const char* name) { return EncodingIndexByName(name); }
int32_t DriverGetInfo(ConnRecord* conn, int32_t type, InfoValue* out) { return GetInfoValue(conn, type, out); }

int32_t AllocStatement(ConnRecord* conn, StmtRecord** out) { return StmtAlloc(conn, out); }

int32_t SetCursorNameRequest(StmtRecord* stmt, const char* name, int16_t length) {
  // ODBC declares the name as non-const although it is input only, hence the const_cast. The
  // record pointer itself serves as the statement handle.
  return SQLSetCursorName(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(name)), length);
}

// A statement without a protocol handle has nothing to close on the server and reports success.
int32_t CloseStatementRequest(StmtRecord* stmt) {
  return stmt->protocol != nullptr ? MapServerResult(stmt, LnaFreeStmtSP(stmt->protocol, 0)) : 0;
}
// This is the full close, not a lighter step that keeps the statement open on the server.
int32_t FreeDescription(StmtRecord* stmt) { return CloseStatementRequest(stmt); }

int32_t DropStatementRequest(StmtRecord* stmt) {
  StmtFree(stmt);
  return 0;
}

int32_t CancelStatement(StmtRecord* stmt) { return SQLCancel(stmt); }

// Releases the driver's own entries first and then the protocol layer's lists, which can exist
// only once there is a protocol handle.
void FreeParameterBuffers(StmtRecord* stmt) {
  StmtFreeParamEntries(stmt);
  if (stmt->protocol != nullptr) LnaFreeParamLists(stmt->protocol);
}

void ResetResults(StmtRecord* stmt) { StmtResetResults(stmt); }
int32_t ClassifyStatement(StmtRecord* stmt, const char* text) { return ClassifySqlText(stmt, text); }

int32_t CopyStatementText(ConnRecord*, StmtRecord*, const char* text, char* buffer) {
  std::strcpy(buffer, text);
  return 0;
}

const char* FindOutsideLiterals(const char* text, const char* word) { return FindKeywordInSql(text, word); }
int32_t PrepareRequest(StmtRecord* stmt, const char* text) { return PrepareInternal(stmt, text); }
int32_t ExecuteRequest(StmtRecord* stmt) { return ExecuteInternal(stmt); }
int32_t ExecDirectRequest(StmtRecord* stmt, const char* text) { return ExecDirectInternal(stmt, text); }
// Shares FetchInternal with FetchScrollRequest, and the boolean is the only difference between the
// two.
int32_t ExtendedFetchRequest(StmtRecord* stmt, int16_t type, int32_t offset, uint32_t* rowsFetched, uint16_t* status) {
  return FetchInternal(stmt, false, type, offset, rowsFetched, status);
}
int32_t FetchScrollRequest(StmtRecord* stmt, int16_t type, int32_t offset, uint32_t* rowsFetched, uint16_t* status) {
  return FetchInternal(stmt, true, type, offset, rowsFetched, status);
}
int32_t ConvertColumnValue(StmtRecord* stmt, uint32_t row, uint16_t column, int16_t cType, void* buffer,
                           uint32_t bufferLength, int32_t* outLength) {
  return GetDataTranslated(stmt, row, column, cType, buffer, bufferLength, outLength);
}
int32_t PositionedRequest(StmtRecord* stmt, uint16_t row, uint16_t operation, uint16_t lockType) {
  return SetPosInternal(stmt, row, operation, lockType);
}
int32_t BulkRequest(StmtRecord* stmt, uint16_t operation) { return BulkOperationsInternal(stmt, operation); }
// Unlike StoreBoundValue, this neither refuses bound columns nor updates asyncInProgress, so the
// caller must handle SQL_STILL_EXECUTING. The 64-bit length is ignored.
int32_t PutRowValue(StmtRecord* stmt, uint32_t row, uint16_t column, int16_t cType, const void* data, int64_t,
                    int32_t length) {
  return StoreRowBufferValue(stmt, row, column, data, length, cType);
}

// The values of every bound parameter are marshalled together.
int32_t MarshalParameter(StmtRecord* stmt, uint32_t) { return PrepareAllParamData(stmt); }

// Sends one piece of a long value. The descriptor field supplies the C type, character pieces are
// translated when the connection has a translator, and everything else goes out unchanged.
int32_t PutLongDataRequest(StmtRecord* stmt, uint32_t index, const void* data, int32_t length) {
  // The positioned list takes precedence while a positioned request is collecting its data, then
  // an explicit application descriptor, then the statement's own bindings.
  RecArray* list = stmt->positionedData != 0    ? stmt->positionedList
                   : stmt->explicitApd != nullptr ? stmt->explicitApd->records
                                                  : stmt->paramBindings;
  // The index counts from 0 and descriptor records from 1, so index 0 reads record 1.
  const DescField* f = DescFieldAt(list, index + 1);
  const int16_t cType = f != nullptr ? f->conciseType : SQL_C_CHAR;
  const ConnRecord* conn = stmt->conn;
  // Declared outside the branch because data may point into it until the send below has finished.
  std::string converted;
  if (cType == SQL_C_CHAR && data != nullptr && length != SQL_NULL_DATA && conn != nullptr &&
      conn->server != nullptr && conn->server->toDataSource != nullptr) {
    // A character piece reaches the server in the data source's characters.
    const int32_t n = length == SQL_NTS ? static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) : length;
    const int16_t sqlType = f != nullptr ? f->sqlType : SQL_LONGVARCHAR;
    // One byte is added to the scaled length, so even an empty piece gets a buffer that is not
    // empty.
    const uint32_t room = ServerCharLength(conn->server->translateOption, sqlType, static_cast<uint32_t>(n)) + 1;
    try {
      converted.resize(room);
    } catch (const std::bad_alloc&) {
      PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    int32_t produced = 0;
    if (TranslateToDataSource(stmt->conn, stmt, sqlType, data, n, converted.data(), static_cast<int32_t>(room),
                              &produced) != 0)
      return SQL_ERROR;
    data = converted.data();
    // The length is now the translated byte count, so SQL_NTS is not sent for a translated piece.
    length = produced;
  }
  return MapServerResult(stmt, LnaPutLongDataSP(stmt->protocol, cType, data, length, StmtIsAsync(stmt) != 0 ? 1 : 0));
}

int32_t NextResultRequest(StmtRecord* stmt) { return MoreResultsInternal(stmt); }
int32_t CountBoundColumns(StmtRecord* stmt) { return static_cast<int32_t>(BoundColumnCount(stmt)); }

// This and the catalog requests below pass their names on unchanged, nulls included, so the
// meaning of a null is settled in the Cat functions.
int32_t ColumnsRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                       const char* column) {
  return CatColumns(stmt, qualifier, owner, name, column);
}
int32_t TablesRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, uint32_t types) {
  return CatTables(stmt, qualifier, owner, name, types);
}
int32_t CatalogListRequest(StmtRecord* stmt) { return CatListCatalogs(stmt); }
int32_t SchemaListRequest(StmtRecord* stmt) { return CatListSchemas(stmt); }
int32_t StatisticsRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                          uint16_t unique, uint16_t accuracy) {
  return CatStatistics(stmt, qualifier, owner, name, unique, accuracy);
}
int32_t PrimaryKeysRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name) {
  return CatPrimaryKeys(stmt, qualifier, owner, name);
}
// All six names have the same type, so the compiler cannot catch a swap: the primary key table
// comes first, then the foreign key table.
int32_t ForeignKeysRequest(StmtRecord* stmt, const char* pkQualifier, const char* pkOwner, const char* pkName,
                           const char* fkQualifier, const char* fkOwner, const char* fkName) {
  return CatForeignKeys(stmt, pkQualifier, pkOwner, pkName, fkQualifier, fkOwner, fkName);
}
int32_t ProceduresRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name) {
  return CatProcedures(stmt, qualifier, owner, name);
}
int32_t ProcedureColumnsRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                                const char* column) {
  return CatProcedureColumns(stmt, qualifier, owner, name, column);
}
int32_t SpecialColumnsRequest(StmtRecord* stmt, uint16_t identifierType, const char* qualifier, const char* owner,
                              const char* name, uint16_t scope, uint16_t nullable) {
  return CatSpecialColumns(stmt, identifierType, qualifier, owner, name, scope, nullable);
}
