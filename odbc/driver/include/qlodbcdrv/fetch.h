// The fetch side's routines that binding, SQLGetData and the positioned
// operations share: the addresses of a bound column's elements for a
// rowset row, and the column transfer from the row buffer.
#ifndef QLODBCDRV_FETCH_H
#define QLODBCDRV_FETCH_H

#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/stmt.h>

#include <cstdint>

struct ElementAddress {
  void* data;
  int64_t* length;     // null: none bound
  int64_t* indicator;  // null: none bound
};

// Row r (0-based) of the binding: row-wise (bind type above 0) at bind
// type x r, column-wise at the buffer length x r (8 x r for lengths and
// indicators), packed after the earlier rows' lengths when the buffer
// length is 0; the bind offset is added to every address.
ElementAddress BindingAddress(const RowBindView& view, const DescField& field, uint32_t r);

// Column n (0: the bookmark) of rowset row `row` (1-based) into the buffer
// as `cType`, from where the last call for it stopped. 0; 1 cut (5102 with
// the row and column posted); 100 once the value was given out whole; 2
// still executing; -1.
int32_t ColumnTransfer(StmtRecord* stmt, uint32_t row, uint16_t n, int16_t cType, void* buffer, int64_t bufferLength,
                       int64_t* outLength);

#endif  // QLODBCDRV_FETCH_H
