// The request functions of the connection and its statements: the
// connection list and the connect, disconnect, attribute, information and
// transaction requests; the statement list and the requests on a
// statement as a whole (allocation, cancel, attributes and options, cursor
// name, next result, free); and the eight catalog requests. Each wraps one
// procedure stub in the request-layer frame and returns a request-layer
// code (reqframe.h): 0, 1, -14, -16, -17, -18, -20.
#ifndef QLODBCPROTO_REQUESTS_H
#define QLODBCPROTO_REQUESTS_H

#include <qlodbcproto/reqframe.h>

#include <cstdint>

// Value types of attributes and options.
enum : uint16_t {
  kValueString = 1,
  kValueInt32 = 4,
  kValueInt16 = 5,
};
constexpr int32_t kLengthNullTerminated = -3;

// --- the connection list and connection-level requests -----------------------

void LnaConnListInit();
void LnaConnListTerm();
// A new zero-filled record in the connection list: 0, or -18.
int32_t LnaAllocConnect(LnaConnection** connection);
void LnaFreeConnect(LnaConnection* connection);
// Records in the list now (0 without a list).
uint32_t LnaConnListCount();

// The value of `key` in the connection text into buffer (size bytes):
// 0 with the value or an empty text when the key is absent; -20 with a
// record posted (5177 a key without '=', 5175 a value that does not fit).
int32_t LnaGetConnStrValue(LnaConnection* connection, LnaStatement* statement, const char* key, const char* text,
                           char* buffer, uint32_t size);
// 1 for a value starting with 1, t, T, y, Y or spelled yes, true or on;
// else 0 (also for a missing key).
int32_t LnaGetConnStrBool(LnaConnection* connection, LnaStatement* statement, const char* key, const char* text,
                          uint32_t* out);

// Opens the connection from the server connection text: ServerName (else
// ClntHostName, else localhost:1583) with its TransportHint, procedure 65
// with the text, and the settings the connection keeps (array fetch,
// AsyncEnable, capability flags, feature word). The reply's records stay
// in *reply for the caller (LnaConnectReplyFree); *callerFlags gets 0x10
// on a connection with a server handle.
int32_t LnaConnectSP(LnaConnection* connection, const char* text, const LnaOpenOptions* options,
                     uint32_t odbcVersion, char* returnedText, uint32_t returnedSize, LnaConnectReply* reply,
                     uint32_t* callerFlags);
// Procedure 10; the session is closed whatever the server answers (a
// broken connection closes it without an exchange and returns 1).
int32_t LnaDisconnectSP(LnaConnection* connection);
// value: the text of a string value, else the integer itself.
int32_t LnaSetConnectAttrSP(LnaConnection* connection, uint32_t attribute, const void* value, uint16_t type,
                            int32_t length);
int32_t LnaSetConnectOptionSP(LnaConnection* connection, uint16_t option, const void* value, uint16_t type);
int32_t LnaGetConnectAttrSP(LnaConnection* connection, uint32_t attribute, void* buffer, uint16_t* type,
                            uint32_t bufferLength, uint32_t* valueLength);
int32_t LnaGetConnectOptionSP(LnaConnection* connection, uint16_t option, void* buffer, uint16_t* type);
int32_t LnaGetInfoSP(LnaConnection* connection, uint16_t infoType, void* buffer, uint32_t bufferLength,
                     uint32_t* valueLength, uint16_t* type);
int32_t LnaTransactSP(LnaConnection* connection, uint16_t completionType);
int32_t LnaIsConnected(const LnaConnection* connection);
// The application's connection time-out (seconds, 0: none): the bound of
// every later wait for a reply on the connection.
void LnaSetReplyTimeout(LnaConnection* connection, uint32_t seconds);
int32_t LnaServerSupportsMP(const LnaStatement* statement);

// --- the statement list and statement requests -------------------------------

void LnaStmtListInit();
void LnaStmtListTerm();
uint32_t LnaStmtListCount();
int32_t LnaAllocStmtSP(LnaConnection* connection, LnaStatement** statement);
int32_t LnaCancelSP(LnaStatement* statement);
int32_t LnaGetStmtAttrSP(LnaStatement* statement, int32_t attribute, void* buffer, uint16_t* type,
                         uint32_t bufferLength, uint32_t* valueLength);
int32_t LnaGetStmtOptionSP(LnaStatement* statement, uint16_t option, void* buffer, uint16_t* type);
int32_t LnaSetStmtAttrSP(LnaStatement* statement, uint32_t attribute, const void* value, int16_t type,
                         int32_t length);
int32_t LnaSetStmtOptionSP(LnaStatement* statement, uint16_t option, const void* value, int16_t type);
// The integer value the last successful set request kept: the server's
// when it answered 1 and gave another on reading back.
uint32_t LnaStmtSettledValue(const LnaStatement* statement);
// The row array size (attribute 27) the server holds for the
// application (the local value while a row cache is active).
int32_t LnaStmtRowArraySize(const LnaStatement* statement);
int32_t LnaSetCursorNameSP(LnaStatement* statement, const char* cursorName);
int32_t LnaMoreResultsSP(LnaStatement* statement, uint32_t async);
int32_t LnaMoreResultsMP(LnaStatement* statement, ServerColumnDesc** columns, uint16_t* columnCount,
                         uint32_t* rowCount, uint32_t async);
// option: 0 close, 1 drop (the record leaves the list), 2 unbind, 3 reset
// parameters.
int32_t LnaFreeStmtSP(LnaStatement* statement, uint16_t option);
void LnaSetStmtCursorInfo(LnaStatement* statement, uint16_t kind, uint16_t subKind, const char* cursorName,
                          const char* targetCursorName);
void LnaResetResultState(LnaStatement* statement);
int32_t LnaDropStmt(LnaStatement* statement);

// The result columns of a new result: the column summary (long-data flags
// from the SQL types), the flags that make the next fetch resend it, and
// the caches cleared. 0, or -20 with 5136 posted.
int32_t LnaSetResultColumns(LnaStatement* statement, uint16_t columnCount, const ServerColumnDesc* columns);
// The row caches' release (the active one restores the server's rowset
// size, option 9, or row array size, attribute 27); the close forms also
// free the cache bindings.
void LnaDropBlockCache(LnaStatement* statement);
void LnaDropScrollCache(LnaStatement* statement);
void LnaCloseBlockCache(LnaStatement* statement);
void LnaCloseScrollCache(LnaStatement* statement);

// --- catalog requests --------------------------------------------------------
// Each opens a result on the statement: *columns (MemCalloc; the caller
// frees) and *columnCount describe it. async 1 asks for a worker (-14
// until a later call with the same statement collects it).

int32_t LnaColumnsSP(LnaStatement* statement, const char* qualifier, const char* owner, const char* table,
                     const char* column, ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);
int32_t LnaTablesSP(LnaStatement* statement, const char* qualifier, const char* owner, const char* table,
                    uint32_t tableTypes, ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);
int32_t LnaSpecialColumnsSP(LnaStatement* statement, uint16_t identifierType, const char* qualifier,
                            const char* owner, const char* table, uint16_t scope, uint16_t nullable,
                            ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);
int32_t LnaStatisticsSP(LnaStatement* statement, const char* qualifier, const char* owner, const char* table,
                        uint16_t unique, uint16_t accuracy, ServerColumnDesc** columns, uint16_t* columnCount,
                        uint32_t async);
int32_t LnaPrimaryKeysSP(LnaStatement* statement, const char* qualifier, const char* owner, const char* table,
                         ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);
int32_t LnaForeignKeysSP(LnaStatement* statement, const char* pkQualifier, const char* pkOwner, const char* pkTable,
                         const char* fkQualifier, const char* fkOwner, const char* fkTable, ServerColumnDesc** columns,
                         uint16_t* columnCount, uint32_t async);
int32_t LnaProcedureColumnsSP(LnaStatement* statement, const char* qualifier, const char* owner,
                              const char* procedure, const char* column, ServerColumnDesc** columns,
                              uint16_t* columnCount, uint32_t async);
int32_t LnaProceduresSP(LnaStatement* statement, const char* qualifier, const char* owner, const char* procedure,
                        ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);

// --- preparation, execution and long data ------------------------------------

// A parameter as the driver binds it: number (1-based), type (1 input, 2
// input/output, 4 output, 5 return value), C and SQL types, column size,
// decimal digits, the value (one element, or paramset-size elements of
// bufferLength bytes each for character and binary data and of the C
// type's size otherwise), the length or indicator, and for parameter sets
// one length or indicator per row (null: `length` for every row).
struct LnaDriverParam {
  uint16_t paramNumber;
  uint16_t paramType;
  int16_t cType;
  int16_t sqlType;
  uint32_t columnSize;
  uint16_t decimalDigits;
  void* value;
  uint32_t bufferLength;
  int32_t length;
  uint32_t valueOwned;
  int32_t* rowLengths;
};

// Native size of a C type's value; 0 for character, binary and unknown types.
uint32_t LnaCTypeSize(int16_t cType);
int32_t LnaBuildInputParams(LnaStatement* statement, uint16_t count, const LnaDriverParam* params);
int32_t LnaBuildOutputParams(LnaStatement* statement, uint16_t count, const LnaDriverParam* params);
void LnaFreeParamLists(LnaStatement* statement);
void LnaReturnOutputParams(const LnaParamList* list, LnaDriverParam* params, uint16_t count);
void LnaCopyParamValue(int16_t cType, LnaValue* descriptor, const void* value, int32_t length, uint32_t columnSize,
                       uint16_t decimalDigits);
// bufferLength bounds character and binary copies (with the terminator).
void LnaCopyValueOut(int16_t cType, void* destination, const LnaValue* value, int32_t length, uint32_t bufferLength);

int32_t LnaPrepareMP(LnaStatement* statement, const char* sql, ServerColumnDesc** columns, uint16_t* columnCount,
                     ServerParamDesc** paramDescs, uint16_t* paramCount, uint32_t async, int16_t* kind);
// *procedureUsed (may be null) tells 13 from 49, or 14 from 50.
int32_t LnaExecDirectMP(LnaStatement* statement, const char* sql, ServerColumnDesc** columns, uint16_t* columnCount,
                        ServerParamDesc** paramDescs, uint16_t* paramCount, uint16_t inputCount,
                        const LnaDriverParam* inputs, uint16_t outputCount, LnaDriverParam* outputs,
                        int32_t* rowCount, uint32_t async, uint16_t* kind);
int32_t LnaExecuteMP(LnaStatement* statement, uint16_t inputCount, const LnaDriverParam* inputs, uint16_t outputCount,
                     LnaDriverParam* outputs, int32_t* rowCount, uint32_t async);
int32_t LnaParamDataSP(LnaStatement* statement, uint32_t* paramNumber, uint32_t positioned, uint16_t row,
                       uint16_t* rowStatus, uint32_t rowStatusCount);
int32_t LnaPutLongDataSP(LnaStatement* statement, int16_t cType, const void* data, int32_t length, uint32_t async);
int32_t LnaGetLongDataSP(LnaStatement* statement, uint16_t column, int16_t cType, void* buffer, uint32_t bufferLength,
                         uint32_t* totalLength, uint32_t async);
// A positioned update or delete (kind 4 or 6) whose target cursor is read
// through the row cache: the server's cursor is put on the row the
// application last received (procedure 67, operation 0). 0 otherwise.
int32_t LnaPositionNamedCursor(LnaStatement* statement, uint32_t async);
// First-block shape of v values against n columns; `current` when v > 2n.
int32_t LnaFirstBlockShape(uint32_t values, uint32_t columns, int32_t current);

// --- column summary and fetches ------------------------------------------------

// The summary from the bindings (one per result column; bookmark may be
// null), while the bindings-changed flag is set.
void LnaRefreshColumnSummary(LnaStatement* statement, const LnaBinding* bindings, const LnaBinding* bookmark);
int32_t LnaRowStatusIsSet(const LnaStatement* statement, uint16_t column);
// One value into row `row` of the binding: the wire form (lengthSource
// null: a big-endian length, then the value) or the cache's form (a whole
// slot, its length from lengthSource). Character and binary data are cut
// to the slot. Bytes consumed from source, or -1 when the value does not
// fit in the `available` bytes.
int32_t LnaUnpackValue(uint32_t row, LnaBinding* binding, const uint8_t* source, uint32_t available,
                       const int32_t* lengthSource);
// A fetch reply's row block: `rows` big-endian statuses into status (may
// be null), then the values of the rows whose status is 0 (bookmark when
// its binding has data, the columns the summary says travel). 0, or -1
// when the block does not hold what it says.
int32_t LnaUnpackRows(const LnaStatement* statement, const uint8_t* bytes, uint32_t length, uint32_t rows,
                      uint16_t* status, LnaBinding* bindings, LnaBinding* bookmark);
// The values of a first-rows block (at most two rows, column after
// column) into row 0 of the bindings: the values read, or -1.
int32_t LnaUnpackFirstRows(const LnaStatement* statement, const uint8_t* values, uint32_t length,
                           uint16_t valueCount, LnaBinding* bindings);
// Direct fetches (procedures 66 and 80): the reply's statuses into
// rowStatus (rowset size or row array size entries) and the rows found
// into the bindings (one per result column). 80 with async 1 runs on a
// worker (-14 until a repeated call collects it); 66 always on the
// caller's thread. The dispatchers (LnaExtendedFetchMP,
// LnaFetchScrollMP) serve the first rows of an execute reply, then the
// row cache, and otherwise move the server's cursor from where the
// first-rows block left it.
int32_t LnaExtendedFetchRows(LnaStatement* statement, uint16_t orientation, int32_t offset, uint32_t* rowsFetched,
                             uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                             uint32_t async);
int32_t LnaFetchScrollRows(LnaStatement* statement, int16_t orientation, int32_t offset, uint32_t* rowsFetched,
                           uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                           const void* fetchBookmark, uint32_t useBookmarks, uint32_t async);
int32_t LnaExtendedFetchMP(LnaStatement* statement, uint16_t orientation, int32_t offset, uint32_t* rowsFetched,
                           uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                           uint32_t async);
int32_t LnaFetchScrollMP(LnaStatement* statement, int16_t orientation, int32_t offset, uint32_t* rowsFetched,
                         uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                         const void* fetchBookmark, uint32_t useBookmarks, uint32_t async);

// --- rows the client sends ---------------------------------------------------

// Row `row` of the binding appended to d (capacity bytes at d->bytes) in
// the wire form: a big-endian length, then the value (fixed classes
// big-endian). 1, or 0 when it does not fit.
int LnaPackValue(uint32_t row, LnaDataBlock* d, uint32_t capacity, const LnaBinding* binding);
// Procedure 82 over the row array (operation 4 add, 5 update, 6 delete, 7
// fetch by bookmark). With async 1 it runs on a worker: -14 until a
// repeated call collects its one result.
int32_t LnaBulkOperationsRows(LnaStatement* statement, uint16_t operation, uint16_t* rowStatus, uint16_t paramCount,
                              const LnaDriverParam* params, LnaBinding* bindings, LnaBinding* bookmark,
                              uint32_t async);
// Procedure 67 on row `row` of the rowset (0: every row; operation 0
// position, 1 refresh, 2 update, 3 delete, 4 add). While the row cache
// serves the rowset, rows are translated to the server's cache block
// (row 0 then sends one request per row, on the caller's thread). With
// async 1 a single request runs on a worker: -14 until a repeated call
// collects it.
int32_t LnaSetPosMP(LnaStatement* statement, uint16_t row, uint16_t operation, uint16_t lockType, uint16_t* rowStatus,
                    uint32_t rowsetSize, uint16_t paramCount, const LnaDriverParam* params, LnaBinding* bindings,
                    LnaBinding* bookmark, const uint16_t* rowOps, uint16_t rowOpCount, uint32_t async);
int32_t LnaSetPosRows(LnaStatement* statement, uint16_t serverRow, uint16_t operation, uint16_t lockType,
                      uint16_t* rowStatus, uint16_t paramCount, const LnaDriverParam* params, LnaBinding* bindings,
                      LnaBinding* bookmark, uint32_t rowsetSize, const uint16_t* rowOps, uint16_t rowOpCount,
                      uint32_t async);
int32_t LnaBulkOperationsMP(LnaStatement* statement, uint16_t operation, uint16_t* rowStatus, uint16_t paramCount,
                            const LnaDriverParam* params, LnaBinding* bindings, LnaBinding* bookmark,
                            uint32_t async);

// --- the row caches ---------------------------------------------------------

constexpr int32_t kLnaCacheTooSmall = -12;  // the array buffer holds fewer than 3 rows
// Rows the cache holds for these bindings (at most 100), or -12.
int32_t LnaCacheCapacity(const LnaStatement* statement, const LnaBinding* bindings, const LnaBinding* bookmark);
int32_t LnaSizeScrollCache(LnaStatement* statement, const LnaBinding* bindings, const LnaBinding* bookmark);
void LnaLayoutScrollCache(LnaStatement* statement, const LnaBinding* bindings, const LnaBinding* bookmark);
// The application's rows from the cache, refilled by one scrollable
// fetch of the capacity whenever it is used up after a full fill.
int32_t LnaFetchScrollCached(LnaStatement* statement, LnaBinding* bindings, uint32_t* rowsFetched, uint16_t* rowStatus,
                             LnaBinding* bookmark, const void* fetchBookmark, uint32_t useBookmarks, uint32_t async);
int32_t LnaSizeBlockCache(LnaStatement* statement, const LnaBinding* bindings, const LnaBinding* bookmark);
void LnaLayoutBlockCache(LnaStatement* statement, const LnaBinding* bindings, const LnaBinding* bookmark);
int32_t LnaExtendedFetchCached(LnaStatement* statement, LnaBinding* bindings, uint32_t* rowsFetched,
                               uint16_t* rowStatus, LnaBinding* bookmark, uint32_t async);
// The next row of the execute reply's first-rows block into row 0 of the
// bindings (null: none bound): 0; the block's status once its values
// are used up (kLnaBlockUsedUp for 0: the server has more rows, first
// rows are no longer pending); -20 when the block does not hold what it
// says.
constexpr int32_t kLnaBlockUsedUp = 5;
int32_t LnaFirstRowsRow(LnaStatement* statement, LnaBinding* bindings);
// The driver's own data and length pointers (savedData, savedLengths)
// back in bindings that a fetch pointed into the row cache. A fetch
// points them there when the cache holds the whole rowset of more than
// one row.
void LnaRestoreBindings(LnaStatement* statement, LnaBinding* bindings, LnaBinding* bookmark);
// 1 when a result's single-row fetches may go through the scroll cache
// (scroll 1) or the block cache (0).
int32_t LnaCacheEligible(const LnaStatement* statement, uint32_t scroll);

#endif  // QLODBCPROTO_REQUESTS_H
