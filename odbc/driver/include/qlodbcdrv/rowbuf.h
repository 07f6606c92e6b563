// The row buffer of a statement with a result set: one fixed transfer type
// per result column and room for the values and 32-bit indicators of a
// rowset, filled by the request layer's fetches and read by the column
// transfers of fetch and SQLGetData.
#ifndef QLODBCDRV_ROWBUF_H
#define QLODBCDRV_ROWBUF_H

#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcproto/records.h>

#include <cstdint>
#include <string>

struct ResultColumn;

struct RowBuffer {
  LnaBinding* columns;  // one per result column (the request layer's binding records)
  uint16_t columnCount;
  LnaBinding bookmark;
  uint32_t bookmarkSlot;  // 1 when the bookmark has room in the block
  uint8_t* block;
  uint32_t rows;
  uint8_t* done;  // per column: the value of the current row was given out whole
  uint32_t endSeen;  // a forward cursor's last rowset came short: no more rows
  // A long value read as wide text: converted whole once, given out in
  // pieces from wideAt (UTF-16 units).
  std::u16string* wide;
  uint16_t wideColumn;  // 0: none
  uint32_t wideRow;
  size_t wideAt;
  // The fetch's transfer plans of the bound columns (fetch.cpp), one per
  // result column, made at the first fetch that needs them.
  void* plans;
};

// Forgets the wide text of the current row (a new row is current).
void RowBufferForgetWide(RowBuffer* rb);

// The transfer type and the bytes per row of a result column; *longColumn
// set for the long types.
void RowTransferType(const ResultColumn* column, int16_t* type, uint32_t* length, bool* longColumn);

RowBuffer* RowBufferOf(StmtRecord* stmt);
// Descriptors for every result column, then the block for `rows` rows (0:
// the statement's rowset size for its fetch kind). 0, or -1 with 5120 (no
// result columns) or 5136 posted.
int32_t RowBufferSetup(StmtRecord* stmt, uint32_t rows);
int32_t RowBufferAlloc(StmtRecord* stmt, uint32_t rows);
int32_t RowBufferRealloc(StmtRecord* stmt, uint32_t rows);
// Every data and indicator pointer back to its saved copy.
void RowBufferRestore(StmtRecord* stmt);
void RowBufferRelease(StmtRecord* stmt);
// The highest column with a bound data pointer (0 with an explicit row
// descriptor that the application did not allocate).
uint32_t BoundColumnCount(StmtRecord* stmt);

// The block fetch of SQLExtendedFetch (scroll false, fetch kind 0) or of
// SQLFetch / SQLFetchScroll (fetch kind 1) into the row buffer. ODBC codes.
int32_t FetchInternal(StmtRecord* stmt, bool scroll, int16_t orientation, int32_t offset, uint32_t* rowsFetched,
                      uint16_t* rowStatus);

// Column c (0: the bookmark) of rowset row n (1-based) converted into the
// buffer as C type `cType` from the column's data offset on; *outLength
// gets the length of what remained (-1 null, -4 unknown). A cut value
// moves the data offset past what was given out. 0, 1 cut, 2 still
// executing, -1 with a diagnostic posted.
int32_t GetDataInternal(StmtRecord* stmt, uint32_t row, uint16_t column, int16_t cType, void* buffer,
                        uint32_t bufferLength, int32_t* outLength);
// What converting a column's row-buffer values into one C type and buffer
// length takes besides the value: made for each SQLGetData call, and once
// for all the rows of a bound column's rowsets.
struct RowValuePlan {
  ResultColumn* column;  // null for the bookmark
  int16_t source;  // the row buffer's type
  int16_t sqlType;
  int16_t target;
  int32_t room;
  uint32_t fixed;
  uint32_t precision;
  uint32_t scale;
  int32_t unsignedFlag;
  uint32_t ignoreTruncation;
  bool decimalComma;
  bool serverComma;
  bool millis;
  const char* encoding;
  ConvPlan conv;
};
void RowValuePlanMake(StmtRecord* stmt, uint16_t column, int16_t cType, uint32_t bufferLength, RowValuePlan* plan);
// The value of column c (values in the row buffer) of row n by its plan:
// GetDataInternal's results.
int32_t RowValueTransfer(StmtRecord* stmt, const RowValuePlan& plan, uint32_t row, uint16_t column, void* buffer,
                         uint32_t bufferLength, int32_t* outLength);
// GetDataInternal, then a character value through the connection's
// translation library into the driver's form (failure: 5186 and -1).
int32_t GetDataTranslated(StmtRecord* stmt, uint32_t row, uint16_t column, int16_t cType, void* buffer,
                          uint32_t bufferLength, int32_t* outLength);

// Every column's piece offset and done mark back to the value's start.
void RowBufferClearPieces(StmtRecord* stmt);
// The first indicator of each column: the bound buffer length for columns
// up to the highest bound one (long columns keep theirs), 0 after them.
void RowBufferSeedIndicators(StmtRecord* stmt);
// The bookmark binding of the row descriptor in use, as a record.
DescField RowBookmarkField(StmtRecord* stmt);
// Room for n entries in the driver's row status array; false: no memory.
bool RowStatusRoom(StmtRecord* stmt, uint32_t n);

// An application value (length -3: zero-terminated text; -1, -6, -95 and
// the at-execution lengths are stored as they are) converted into column c
// (0: the bookmark) of row buffer row n (1-based). 0; 1 cut (warning
// posted); -1 posted.
int32_t StoreRowBufferValue(StmtRecord* stmt, uint32_t row, uint16_t column, const void* data, int32_t length,
                            int16_t cType);
// Row `row` of the rowset (0: all) positioned (0), refreshed (1), updated
// (2), deleted (3) or added (4) with the bound values. ODBC codes.
int32_t SetPosInternal(StmtRecord* stmt, uint16_t row, uint16_t operation, uint16_t lockType);
// The row array added (4), updated (5), deleted (6) or fetched (7) by its
// bookmarks. ODBC codes.
int32_t BulkOperationsInternal(StmtRecord* stmt, uint16_t operation);

#endif  // QLODBCDRV_ROWBUF_H
