// The driver's statement record: one per statement handle, zero-filled at
// allocation, owned by its connection's statement list. Every statement
// entry point (execution, description, binding, fetching, attributes,
// descriptors) reads and writes these fields.
#ifndef QLODBCDRV_STMT_H
#define QLODBCDRV_STMT_H

#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/handles.h>

#include <cstddef>
#include <cstdint>

constexpr uint32_t kStmtSignature = 0x53544d31u;  // "STM1"
constexpr uint32_t kStmtCursorNameMax = 18;

struct DescRecord;
struct LnaStatement;
struct LnaDriverParam;

// Statement kinds.
enum : uint16_t {
  kStmtKindEmpty = 0,
  kStmtKindPlain = 1,
  kStmtKindPositionedUpdate = 4,
  kStmtKindPositionedDelete = 6,
  kStmtKindClientSetting = 14,
  kStmtKindProcedureCall = 32,
  kStmtKindResult = 100,
};

// Statement states (StmtRecord::state), ordered as the calls move a
// statement along: comparisons such as "kStmtExecuted or later" rely on it.
enum : int16_t {
  kStmtAllocated = 1,   // no plan, no result
  kStmtPrepared = 2,    // a plan made by SQLPrepare, not yet executed
  kStmtExecuted = 3,    // executed, no cursor to fetch from (or its end reached
                        // by SQLExtendedFetch or SQLSetPos)
  kStmtCursorOpen = 4,  // a result's cursor open, no row fetched yet
  kStmtPastEnd = 5,     // SQLFetch or SQLFetchScroll went past the last row;
                        // the cursor stays open
  kStmtOnRow = 6,       // positioned on a fetched row
};

// Cursor states (StmtRecord::cursorState).
enum : int16_t {
  kCursorBeforeEnd = 0,  // rows may follow
  kCursorSingleRow = 1,  // a list of one row: a fetch that does not give it ends the result
  kCursorAtEnd = 2,      // the end of the result was reached, or there is no row at all
};

// The data-at-execution dialogue (StmtRecord::needData).
enum : int16_t {
  kNeedDataNone = 0,
  kNeedDataSupplied = 1,  // every value in: the execution runs, or ran, with them
  kNeedDataWaiting = 2,   // waiting for data-at-execution values
};

// Asynchronous operations a later call resumes.
enum : uint32_t {
  kStmtPendingNone = 0,
  kStmtPendingPrepare = 1,
  kStmtPendingExecute = 2,
  kStmtPendingExecDirect = 3,
  kStmtPendingGetData = 4,
};

// A result column as the description calls and the fetches read it.
struct ResultColumn {
  uint16_t serverTypeIndex;  // row of the connection's type table
  uint32_t length;
  uint32_t displaySize;
  uint32_t columnSize;
  int16_t decimalDigits;  // kNoDecimalDigits: none
  uint32_t flags;         // the server's, bit 1 set: bit 0 (nullable) is valid
  const char* label;      // texts in the statement's string pool
  const char* typeName;
  const char* tableName;
  const char* catalogName;
  const char* columnName;
  int16_t sqlType;
  uint32_t dataOffset;  // bytes of the current row's value already given out
};
constexpr int16_t kNoDecimalDigits = -10000;

// A parameter as the server described it.
struct ParamDescEntry {
  uint16_t serverTypeIndex;
  uint32_t columnSize;
  uint16_t decimalDigits;
  uint32_t flags;  // bit 1: nullability known, bit 0: nullable
};

// The bookmark column's binding of the implicit row descriptor.
struct BookmarkBinding {
  int16_t cType;
  void* data;
  int64_t bufferLength;
  int64_t* lengthPtr;
  int64_t* indicatorPtr;
};

// The fields the failed request puts back (see StmtSnapshotTake).
struct StmtSnapshot {
  int16_t state;
  uint16_t kind;
  uint16_t subKind;
  uint32_t prepared;
  uint32_t paramCount;
  int64_t rowCount;
  int16_t cursorState;
};

struct StmtRecord {
  uint32_t signature;
  ConnRecord* conn;
  RecArray* diagnostics;
  int32_t diagnosticStoreFailed;
  int64_t rowCount;   // what SQLRowCount reports
  uint16_t typeCode;  // the server's statement type (the diagnostics' dynamic function)

  // State and result description.
  int16_t state;     // kStmtAllocated .. kStmtOnRow
  uint16_t kind;     // kStmtKind*
  uint16_t subKind;  // 1 statement result; 2..13 catalog results
  RecArray* resultColumns;  // ResultColumn; null when there is no result
  MemPoolHandle stringPool; // texts of the result columns
  uint32_t dataOffsetsDirty;

  // Bindings of the implicit descriptors and the parameter descriptions.
  RecArray* rowBindings;    // implicit ARD records
  uint32_t bindingsChanged;
  RecArray* paramBindings;  // implicit APD records
  RecArray* paramDescs;     // ParamDescEntry
  uint32_t paramCount;
  int32_t currentDataAtExecParam;  // -1 none
  int16_t needData;                // kNeedData*
  uint32_t directExecMark;
  uint32_t prepared;  // 1 while a plan made by SQLPrepare is held

  // Cursor names.
  char cursorName[kStmtCursorNameMax + 1];
  uint32_t cursorNameSet;
  char positionedCursorName[kStmtCursorNameMax + 1];  // of a WHERE CURRENT OF

  int16_t cursorState;  // kCursor*
  int16_t typeFilter;   // the type-information list's filter

  // Statement attributes in the order of the connection's defaults
  // (ConnServerState::stmtDefaults): copied as one block.
  uint32_t queryTimeout;
  uint32_t maxRows;
  uint32_t maxLength;
  uint32_t asyncEnable;
  uint32_t noScan;
  uint32_t rowBindType;  // row-wise bind size; 0 column-wise
  uint32_t concurrency;
  uint32_t rowsetSize;  // SQL_ROWSET_SIZE
  uint32_t keysetSize;
  uint32_t cursorType;
  uint32_t retrieveData;
  uint32_t simulateCursor;
  uint32_t useBookmarks;  // 1 fixed, 2 variable

  uint32_t bookmarkValue;  // the fixed bookmark value; also a driver list's position
  int32_t cursorSensitivity;
  int32_t cursorScrollable;
  void* fetchBookmarkPtr;
  int64_t fetchBookmarkLength;
  uint32_t bookmarkLength;  // column 0's description
  int16_t bookmarkType;

  uint32_t currentRow;        // the rowset row SQLGetData reads
  void* rowsFetchedPtr;       // SQLULEN*
  uint16_t* rowStatusPtr;     // the application's row status array
  uint16_t* rowStatusInternal;  // the driver's, handed to the request layer
  uint32_t rowStatusCapacity;
  uint32_t fetchDirection;
  uint32_t rowsInRowset;
  uint32_t paramsetSize;
  void* paramsProcessedPtr;  // SQLULEN*

  // Asynchronous calls: the entry point that returned 2 and the operation
  // that resumes.
  uint32_t pendingFlag;
  uint32_t pendingFunction;  // ODBC function number
  uint32_t pendingOperation;  // kStmtPending*
  uint32_t executePhase;

  uint32_t fetchedByScroll;
  uint32_t fetchedByExtended;
  uint32_t positionedData;  // set-position waits for data-at-execution columns
  uint32_t bulkData;        // ... of a bulk operation
  RecArray* positionedList; // parameter records built from those columns
  uint32_t positionedCount;
  uint16_t savedSetPos[3];  // row, operation, lock of the waiting operation

  BookmarkBinding bookmarkBinding;

  uint16_t* rowOperationPtr;
  uint16_t* paramOperationPtr;
  uint32_t paramBindType;  // always 0
  uint16_t* paramStatusPtr;
  int64_t* rowBindOffsetPtr;
  int64_t* paramBindOffsetPtr;
  uint32_t rowArraySize;

  // Descriptors: the four implicit ones live and die with the statement;
  // the explicit ones, when set, replace the implicit ARD and APD.
  DescRecord* implicitIrd;
  DescRecord* implicitIpd;
  DescRecord* implicitArd;
  DescRecord* implicitApd;
  DescRecord* explicitArd;
  DescRecord* explicitApd;

  uint32_t currentParamSet;
  uint32_t lastFetchRowsetSize;
  uint32_t fetchKind;  // 0 SQLExtendedFetch, 1 SQLFetch or SQLFetchScroll

  LnaStatement* protocol;
  char* procedureText;  // private copy of a procedure call's text
  void* atExec;         // the data-at-execution dialogue (param.cpp)

  // The row buffer and its caches (owned by the fetch side, which sets the
  // release that a reset of the result calls).
  void* rowBuffer;
  void (*rowBufferRelease)(StmtRecord* stmt);
  uint32_t longColumn;

  // Parameter data entries sent to and received from the server.
  uint32_t dataAtExecActive;
  uint32_t paramCopiesReady;
  uint32_t inputEntryCount;
  LnaDriverParam* inputEntries;
  uint32_t outputEntryCount;
  LnaDriverParam* outputEntries;

  uint32_t localMask;  // statement attributes the driver answers itself
  uint32_t asyncInProgress;
  uint32_t cursorNameNumber;  // the counter behind the default cursor name
};

static_assert(offsetof(StmtRecord, useBookmarks) - offsetof(StmtRecord, queryTimeout) == 12 * sizeof(uint32_t),
              "the statement attributes are one block of 13 values");

// The record behind a statement handle; null when the handle is none.
StmtRecord* StmtFromHandle(void* handle);

// A new statement on the connection: the record with its lists, the four
// implicit descriptors, the connection's attribute defaults, the server
// statement and the default cursor name. 0 or 1 with *out set; -1 with a
// diagnostic on the connection and *out null.
int32_t StmtAlloc(ConnRecord* conn, StmtRecord** out);
// Out of its connection's list and freed with everything it owns; the
// server statement is dropped first (a failed drop still frees it here).
// A connection left without statements returns to kConnConnected.
void StmtFree(StmtRecord* stmt);

// The cursor close reset: counters cleared, kStmtPrepared when prepared, else
// kStmtAllocated.
void StmtCursorReset(StmtRecord* stmt);
void StmtSnapshotTake(const StmtRecord* stmt, StmtSnapshot* snapshot);
// Puts the snapshot back unless `rc` is 0, 1, 99 or 2.
void StmtSnapshotRestore(StmtRecord* stmt, const StmtSnapshot* snapshot, int32_t rc);
// "SQL_CUR" and the statement's number on its connection in hexadecimal,
// when the name is empty.
void StmtDefaultCursorName(StmtRecord* stmt);
struct TraceChannel;
// The trace channel of the statement's connection (null: none), and the
// exit line of an entry point with its result.
TraceChannel* StmtTrace(const StmtRecord* stmt);
int32_t StmtTraced(TraceChannel* channel, const char* function, int32_t rc);
// A handle as the trace lines print it.
unsigned long TraceBits(const void* handle);

// 1 when asynchronous enable is 1.
int32_t StmtIsAsync(const StmtRecord* stmt);
// 1 when another statement of the connection has the name (case ignored).
bool StmtCursorNameTaken(const StmtRecord* stmt, const char* name);
// The result description released: row buffer, result columns and their
// texts, parameter descriptions (count 0), fetch flags.
void StmtResetResults(StmtRecord* stmt);
// The parameter data entries and their owned copies freed.
void StmtFreeParamEntries(StmtRecord* stmt);

#endif  // QLODBCDRV_STMT_H
