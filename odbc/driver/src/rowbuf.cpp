
/*
 * Keeps fetched rows in one block of per-column arrays and moves single values between it and the
 * application. RowBufferSetup chooses a transfer type for each result column, RowBufferAlloc lays
 * out values and indicators, and FetchInternal has them filled. GetDataInternal converts a value
 * from the block or reads a long one from the server, with a data offset per column remembering
 * what was already given out. SetPosInternal and BulkOperationsInternal work the other way: they
 * convert bound values into the block, then send the request. Regrowing the buffer drops its
 * contents, so it happens before values are stored.
 */
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop
// The row buffer, the block fetch into it, and the conversion of one of
// its values into an application buffer.
#include <qlodbcdrv/catalog.h>
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/fetch.h>
#include <qlodbcbase/messages.h>
#include "param.h"
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcproto/requests.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The text length is one byte more than the binary one, which leaves room for the terminator.
constexpr uint32_t kLongBinaryLength = 31744;
constexpr uint32_t kLongTextLength = 31745;
constexpr uint32_t kUnsignedFlag = 0x20;
constexpr int16_t kCBookmark = -27;
constexpr uint32_t kAttrRowArraySize = SQL_ATTR_ROW_ARRAY_SIZE;

// Column numbers start at 1, so column 3 is slot 2. Column 0, the bookmark, and numbers past the
// end give null.
const ResultColumn* columnOf(const StmtRecord* s, uint32_t n) {
  if (s->resultColumns == nullptr || n == 0 || n > RecArrayCount(s->resultColumns)) return nullptr;
  return static_cast<const ResultColumn*>(s->resultColumns->slots[n - 1]);
}

ResultColumn* columnOf(StmtRecord* s, uint32_t n) {
  return const_cast<ResultColumn*>(columnOf(const_cast<const StmtRecord*>(s), n));
}

uint32_t columnCount(const StmtRecord* s) { return RecArrayCount(s->resultColumns); }

// Null when there is no connection or its attribute array does not reach this entry.
const char* clientEncoding(const StmtRecord* s) {
  const ConnRecord* c = s->conn;
  if (c == nullptr || c->attrs == nullptr || c->attrCount <= kAttrDtClientEncoding) return nullptr;
  return c->attrs[kAttrDtClientEncoding].value;
}

// Depends on fetchKind, which must therefore be set before the buffer is sized: kind 0 takes the
// statement's rowset size, the other the array size of the row descriptor. Never less than 1.
uint32_t defaultRows(StmtRecord* s) {
  if (s->fetchKind == 0) return s->rowsetSize > 0 ? s->rowsetSize : 1;
  const RowBindView v = StmtRowBindings(s);
  return v.arraySize > 0 ? static_cast<uint32_t>(v.arraySize) : 1;
}

// Stored in the statement as its release hook, so the buffer can be freed without knowing its
// type.
void releaseBuffer(StmtRecord* s) { RowBufferRelease(s); }

}  // namespace

// Chooses the C type and the bytes per row in which a column travels. Small integers are widened
// to two bytes, and text gets one byte more for its terminator. Long columns get a fixed size and
// set `longColumn`. An unlisted SQL type gives type 0 with the column's own length.
void RowTransferType(const ResultColumn* c, int16_t* type, uint32_t* length, bool* longColumn) {
  const uint32_t L = c->length, C = c->columnSize;
  // An unset number of digits counts as scale 0, so such a column can still travel as an integer.
  const int32_t S = c->decimalDigits == kNoDecimalDigits ? 0 : c->decimalDigits;
  *longColumn = false;
  switch (c->sqlType) {
    case -11: *type = -11; *length = 16; return;
    case -7: case -6: case 5: *type = 5; *length = 2; return;
    case -5: *type = (c->flags & kUnsignedFlag) != 0 ? -27 : -25; *length = 8; return;
    case -4: *type = -2; *length = kLongBinaryLength; *longColumn = true; return;
    case -3: case -2: *type = -2; *length = L; return;
    case -1: *type = 1; *length = kLongTextLength; *longColumn = true; return;
    case 1: case 12: *type = 1; *length = L + 1; return;
    case 2: case 3:
      // Whole numbers travel as integers only while they surely fit: 4 digits in two bytes (9999),
      // 9 digits in four (999999999). Otherwise they go as text: precision 10 with scale 2 takes
      // 13 bytes, for 10 digits, sign, point and terminator.
      if (S != 0 || C > 9) *type = 1, *length = C + 3;
      else if (C < 5) *type = 5, *length = 2;
      else *type = 4, *length = 4;
      return;
    case 4: *type = 4; *length = 4; return;
    case 6: case 8: *type = 8; *length = 8; return;
    case 7: *type = 7; *length = 4; return;
    case 9: case 91: case 10: case 92: *type = c->sqlType; *length = 6; return;
    case 11: case 93: *type = c->sqlType; *length = 16; return;
    default: *type = 0; *length = L; return;
  }
}

RowBuffer* RowBufferOf(StmtRecord* s) { return static_cast<RowBuffer*>(s->rowBuffer); }

// Builds a new buffer for the current result columns, replacing an old one. The record is attached
// to the statement only after its three parts were allocated, so a failure there leaves no
// half-built buffer. Gives 0, or -1 with a record posted; a statement without result columns is a
// sequence error.
int32_t RowBufferSetup(StmtRecord* s, uint32_t rows) {
  const uint32_t n = columnCount(s);
  if (n == 0) {
    PostStmtDiag(s, kMsgSequence, 0, nullptr, SQL_ERROR);
    return -1;
  }
  RowBufferRelease(s);
  auto* rb = static_cast<RowBuffer*>(MemCalloc(sizeof(RowBuffer)));
  LnaBinding* columns = static_cast<LnaBinding*>(MemCalloc(sizeof(LnaBinding) * n));
  // One entry more than there are columns, because it is indexed by column number and 0 is the
  // bookmark.
  uint8_t* done = static_cast<uint8_t*>(MemCalloc(n + 1));
  if (rb == nullptr || columns == nullptr || done == nullptr) {
    MemFree(rb);
    MemFree(columns);
    MemFree(done);
    PostStmtDiag(s, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return -1;
  }
  rb->columns = columns;
  rb->columnCount = static_cast<uint16_t>(n);
  rb->done = done;
  s->longColumn = 0;
  for (uint32_t i = 0; i < n; ++i) {
    bool longColumn = false;
    uint32_t length = 0;
    RowTransferType(columnOf(s, i + 1), &columns[i].cType, &length, &longColumn);
    columns[i].bufferLength = length;
    if (longColumn) s->longColumn = 1;
  }
  const DescField b = RowBookmarkField(s);
  rb->bookmark.cType = b.conciseType;
  rb->bookmark.bufferLength = static_cast<uint32_t>(b.octetLength);
  // A bookmark bound by the application keeps its own type and length. Without one, a statement
  // that uses bookmarks and retrieves data still gets a four-byte slot, so that column 0 can be
  // read after the fetch.
  if (b.dataPtr != nullptr) {
    rb->bookmarkSlot = 1;
  } else if ((s->useBookmarks == 1 || s->useBookmarks == 2) && s->retrieveData != 0) {
    rb->bookmarkSlot = 1;
    rb->bookmark.bufferLength = 4;
    rb->bookmark.cType = s->useBookmarks == 1 ? kCBookmark : -2;
  }
  // The unsigned 32-bit C type, -18, is replaced by the bookmark type used in the rest of the
  // buffer.
  if (rb->bookmarkSlot != 0 && rb->bookmark.cType == -18) rb->bookmark.cType = kCBookmark;
  s->rowBuffer = rb;
  s->rowBufferRelease = releaseBuffer;
  return RowBufferAlloc(s, rows);
}

// Zero rows means the default for the current fetch kind. A single block holds, column by column,
// the values of the rows and then their indicators, with the bookmark last. The columns' types and
// lengths must already be set.
int32_t RowBufferAlloc(StmtRecord* s, uint32_t rows) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr) return -1;
  if (rows == 0) rows = defaultRows(s);
  // Each area starts on an 8-byte boundary: the request layer and the
  // conversions read the values and indicators in place.
  auto area = [](uint64_t n) { return (n + 7) & ~uint64_t{7}; };
  // Summed in 64 bits before anything is allocated. With 3 rows, a column of 5-byte values takes
  // 15 bytes rounded to 16, and its indicators 12 rounded to 16.
  uint64_t size = 0;
  for (uint16_t i = 0; i < rb->columnCount; ++i)
    size += area(uint64_t{rb->columns[i].bufferLength} * rows) + area(uint64_t{4} * rows);
  if (rb->bookmarkSlot != 0) size += area(uint64_t{rb->bookmark.bufferLength} * rows) + area(uint64_t{4} * rows);
  // A total beyond 32 bits is refused in the same way as a failed allocation.
  uint8_t* block = size <= UINT32_MAX ? static_cast<uint8_t*>(MemCalloc(static_cast<size_t>(size))) : nullptr;
  if (block == nullptr) {
    PostStmtDiag(s, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return -1;
  }
  // The old block goes only after the new one is there, so a failure here leaves the bindings
  // pointing at valid memory.
  MemFree(rb->block);
  rb->block = block;
  rb->rows = rows;
  uint64_t at = 0;
  // Must walk the columns in the same order and with the same rounding as the sum above, or the
  // last areas would run past the block. The saved pointers are what RowBufferRestore goes back
  // to.
  auto place = [&](LnaBinding* b) {
    b->data = block + at;
    at += area(uint64_t{b->bufferLength} * rows);
    b->lengths = reinterpret_cast<int32_t*>(block + at);
    at += area(uint64_t{4} * rows);
    b->savedData = b->data;
    b->savedLengths = b->lengths;
    b->capacity = rows;
  };
  for (uint16_t i = 0; i < rb->columnCount; ++i) place(&rb->columns[i]);
  if (rb->bookmarkSlot != 0) place(&rb->bookmark);
  return 0;
}

// Frees the old block first, so its values are lost and both blocks never exist together. Without
// a buffer it does the whole setup instead.
int32_t RowBufferRealloc(StmtRecord* s, uint32_t rows) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr) return RowBufferSetup(s, rows);
  MemFree(rb->block);
  // Keeps RowBufferAlloc from freeing the same block a second time.
  rb->block = nullptr;
  return RowBufferAlloc(s, rows);
}

// Points the bindings back at the areas RowBufferAlloc gave them, undoing any change made to the
// pointers since. The values themselves are not touched.
void RowBufferRestore(StmtRecord* s) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr) return;
  for (uint16_t i = 0; i < rb->columnCount; ++i) {
    rb->columns[i].data = rb->columns[i].savedData;
    rb->columns[i].lengths = rb->columns[i].savedLengths;
  }
  rb->bookmark.data = rb->bookmark.savedData;
  rb->bookmark.lengths = rb->bookmark.savedLengths;
}

// Drops the cached wide text of a long value. Column 0 and row 0 mark the cache as belonging to no
// value.
void RowBufferForgetWide(RowBuffer* rb) {
  if (rb == nullptr) return;
  delete rb->wide;
  rb->wide = nullptr;
  rb->wideColumn = 0;
  rb->wideRow = 0;
  rb->wideAt = 0;
}

// The parts go before the record that holds their pointers. Clearing the statement's pointer turns
// a second call into a no-op.
void RowBufferRelease(StmtRecord* s) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr) return;
  RowBufferForgetWide(rb);
  MemFree(rb->plans);
  MemFree(rb->block);
  MemFree(rb->columns);
  MemFree(rb->done);
  MemFree(rb);
  s->rowBuffer = nullptr;
  s->rowBufferRelease = nullptr;
}

// Counts as nothing bound when the descriptor in use was set explicitly but is not of the explicit
// allocation kind.
uint32_t BoundColumnCount(StmtRecord* s) {
  const RowBindView v = StmtRowBindings(s);
  if (v.explicitArd != nullptr && v.explicitArd->allocType != kDescAllocExplicit) return 0;
  return DescBoundCount(v.records);
}

// Makes the buffer ready, passes it to the scrolling or the extended fetch, and resets the
// piecewise reading state afterwards. Statuses and the row count go straight to the caller's
// pointers. With asynchronous execution on, the result may be SQL_STILL_EXECUTING.
int32_t FetchInternal(StmtRecord* s, bool scroll, int16_t orientation, int32_t offset, uint32_t* rowsFetched,
                      uint16_t* rowStatus) {
  // True until one of the two fetch kinds is marked as used; this method reads the marks but does
  // not set them.
  const bool first = s->fetchedByExtended == 0 && s->fetchedByScroll == 0;
  int32_t setup = SQL_SUCCESS;
  if (RowBufferOf(s) == nullptr) {
    // Set before the setup, because a row count of 0 makes the allocation ask defaultRows, which
    // looks at this field.
    s->fetchKind = scroll ? 1 : 0;
    setup = RowBufferSetup(s, 0);
    if (setup == SQL_ERROR) return SQL_ERROR;
  } else {
    if (s->state == kStmtCursorOpen) RowBufferRestore(s);
    s->fetchKind = scroll ? 1 : 0;
    // A buffer that is too small for the rowset is regrown; a larger one is kept as it is.
    if (RowBufferOf(s)->rows < defaultRows(s) && RowBufferRealloc(s, 0) == -1) return SQL_ERROR;
  }
  RowBuffer* rb = RowBufferOf(s);
  const bool driverList = CatalogIsDriverList(s);
  // The server fills as many rows as it holds for the row array size: the
  // size of the row descriptor in use, whatever changed it last.
  if (scroll && !driverList && s->protocol != nullptr) {
    // The attribute is sent only when the protocol's value differs, so an unchanged rowset size
    // needs no extra call. The number travels in the pointer argument itself.
    const uint32_t wanted = defaultRows(s);
    if (LnaStmtRowArraySize(s->protocol) != static_cast<int32_t>(wanted) &&
        MapServerResult(s, LnaSetStmtAttrSP(s->protocol, kAttrRowArraySize, reinterpret_cast<void*>(uintptr_t{wanted}),
                                            kValueInt32, 4)) == SQL_ERROR)
      return SQL_ERROR;
  }
  if (s->bindingsChanged != 0 || first) RowBufferSeedIndicators(s);
  // Null tells the request that no bookmark is wanted.
  LnaBinding* mark = rb->bookmarkSlot != 0 ? &rb->bookmark : nullptr;
  const uint32_t async = s->asyncEnable != 0 ? 1 : 0;
  // The lists the driver builds are filled here, without the server.
  const int32_t raw = driverList ? CatalogListFetchRaw(s, rowsFetched, rowStatus) :
      scroll ? LnaFetchScrollMP(s->protocol, orientation, offset, rowsFetched, rowStatus, 0, rb->columns, mark,
                                s->fetchBookmarkPtr, s->useBookmarks, async)
             : LnaExtendedFetchMP(s->protocol, static_cast<uint16_t>(orientation), offset, rowsFetched, rowStatus, 0,
                                  rb->columns, mark, async);
  const int32_t rc = MapServerResult(s, raw);
  // After an error or while still executing, the offsets stay as they are. Otherwise the columns
  // start again at byte 0, or SQLGetData would begin in the middle of the new row's values.
  if (rc != SQL_ERROR && rc != SQL_STILL_EXECUTING) {
    if (rc == SQL_NO_DATA) s->cursorState = kCursorAtEnd;
    if (s->dataOffsetsDirty != 0 || first) {
      for (uint32_t n = 1; n <= columnCount(s); ++n) columnOf(s, n)->dataOffset = 0;
      s->dataOffsetsDirty = 0;
    }
  }
  return rc == SQL_SUCCESS && setup == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : rc;
}

namespace {

// Bytes of client text that the first `units` UTF-16 units of its wide
// form take.
uint32_t clientBytesOf(const char* text, uint32_t length, uint32_t units, const char* encoding) {
  // Converted to wide and back because units and bytes differ: in UTF-8 an accented e is one unit
  // but two bytes. A failed conversion gives 0, and a count past the end is cut to the text.
  std::u16string wide;
  if (ClientToWide(text, length, encoding, &wide) != 0) return 0;
  if (units > wide.size()) units = static_cast<uint32_t>(wide.size());
  std::string back;
  if (WideToClient(wide.data(), static_cast<int32_t>(units * 2), encoding, &back) != 0) return 0;
  return static_cast<uint32_t>(back.size());
}

// Type 3 belongs here because RowValuePlanMake uses it as the target for decimal values asked for
// as text.
bool isCharTarget(int16_t t) { return t == 1 || t == 12 || t == -1 || t == 3; }

constexpr uint32_t kLongPiece = 16384;
constexpr uint32_t kNullTotal = 0xFFFFFFFFu;

// A long value as wide text: the server gives it as text in the client
// encoding, read whole at the first call and converted once, so that no
// piece ends inside a character.
int32_t wideLongData(StmtRecord* s, RowBuffer* rb, uint32_t row, uint16_t column, void* buffer, uint32_t bufferLength,
                     int32_t* outLength) {
  // The cache serves one column of one row. Repeated calls for that value go on from wideAt;
  // another column or row discards it and reads anew.
  if (rb->wide == nullptr || rb->wideColumn != column || rb->wideRow != row) {
    RowBufferForgetWide(rb);
    std::string text;
    std::string piece(kLongPiece, '\0');
    for (;;) {
      uint32_t total = 0;
      // If the call writes nothing, the append below then adds nothing left over from the previous
      // piece.
      piece[0] = '\0';
      const int32_t rc = MapServerResult(s, LnaGetLongDataSP(s->protocol, column, kTypeChar, piece.data(), kLongPiece,
                                                             &total, 0));
      if (rc == -1) return -1;
      // No more data ends the loop, as does a plain success, which marks the last piece. Success
      // with information means that more is to come.
      if (rc == 100) break;
      // A null value is reported with length -1 and leaves nothing in the cache.
      if (total == kNullTotal) {
        *outLength = -1;
        return 0;
      }
      // Appended as a zero-terminated string, so the unused tail of the piece is left out.
      text.append(piece.c_str());
      if (rc == 0) break;
    }
    // The pieces read here leave truncation records that are of no concern to the application,
    // whose own buffer has not been filled yet.
    ClearDiagnostics(nullptr, nullptr, s, nullptr);
    auto* wide = new (std::nothrow) std::u16string;
    if (wide == nullptr || ClientToWide(text.data(), text.size(), clientEncoding(s), wide) != 0) {
      delete wide;
      PostStmtDiag(s, wide == nullptr ? kMsgNoMemory : kMsgBadCharValue, 0, nullptr, SQL_ERROR);
      return -1;
    }
    rb->wide = wide;
    rb->wideColumn = column;
    rb->wideRow = row;
    rb->wideAt = 0;
  }
  const std::u16string rest = rb->wide->substr(rb->wideAt);
  uint32_t out = 0;
  const int32_t rc = PutWide(rest, buffer, bufferLength, &out);
  *outLength = static_cast<int32_t>(out);
  if (rc != kCvTruncated) {
    rb->wideAt = rb->wide->size();
    return 0;
  }
  // Counts the units actually placed, up to the terminator. If a 10-byte buffer received 4 units
  // and a terminator, the next call starts 4 units further on.
  size_t units = 0;
  const auto* w = static_cast<const char16_t*>(buffer);
  while (units * 2 + 2 <= bufferLength && w[units] != 0) ++units;
  rb->wideAt += units;
  return 1;
}

}  // namespace

// Rows count from 1 within the rowset and column 0 is the bookmark. A null is answered from the
// indicator, a long value is read from the server, and the rest is converted from the row buffer.
// Needs a buffer that an earlier fetch has set up.
int32_t GetDataInternal(StmtRecord* s, uint32_t row, uint16_t column, int16_t cType, void* buffer,
                        uint32_t bufferLength, int32_t* outLength) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr || row == 0 || row > rb->rows || column > rb->columnCount) {
    PostStmtDiag(s, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  LnaBinding* b = column == 0 ? &rb->bookmark : &rb->columns[column - 1];
  // A repeated asynchronous call goes straight back to the server read; the null test and the
  // positioning were done the first time.
  const bool resumed = s->pendingOperation == kStmtPendingGetData && s->asyncEnable != 0;
  if (!resumed && (column != 0 || rb->bookmarkSlot != 0) && b->lengths != nullptr && b->lengths[row - 1] == -1) {
    *outLength = -1;
    return SQL_SUCCESS;
  }
  // A column that the protocol does not report as set is read from the server. A bookmark is read
  // there only if the buffer has no slot for it while bookmarks are in use.
  const bool longValue = column != 0 ? LnaRowStatusIsSet(s->protocol, column) == 0
                                     : rb->bookmarkSlot == 0 && s->useBookmarks != 0 && s->retrieveData != 0;
  const uint32_t async = s->asyncEnable != 0 ? 1 : 0;
  if (resumed || longValue) {
    if (!resumed) {
      const uint32_t rows = s->fetchKind == 0 ? s->rowsetSize : s->rowArraySize;
      // With several rows the server's cursor must stand on the wanted row before a long value can
      // be read. A one-row rowset is already there.
      if (!(rows <= 1 && row == 1)) {
        const int32_t placed = MapServerResult(
            s, LnaSetPosMP(s->protocol, static_cast<uint16_t>(row), 0, 0, s->rowStatusInternal, s->rowsInRowset, 0,
                           nullptr, rb->columns, rb->bookmarkSlot != 0 ? &rb->bookmark : nullptr, nullptr, 0, async));
        if (placed != SQL_SUCCESS) return placed;
      }
      s->currentRow = row;
    }
    if (cType == kTypeWChar) return wideLongData(s, rb, row, column, buffer, bufferLength, outLength);
    uint32_t total = 0;
    // The application then finds an empty string if the call writes nothing.
    if (buffer != nullptr && bufferLength > 0) static_cast<char*>(buffer)[0] = '\0';
    const int32_t raw = LnaGetLongDataSP(s->protocol, column, cType, buffer, bufferLength, &total, async);
    const int32_t rc = MapServerResult(s, raw);
    // This mark lets the next call recognize that it continues this one.
    s->pendingOperation = rc == SQL_STILL_EXECUTING ? kStmtPendingGetData : kStmtPendingNone;
    // The all-ones total that stands for null becomes -1 here, the usual null length.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) *outLength = static_cast<int32_t>(total);
    return rc;
  }

  // From the row buffer.
  RowValuePlan plan;
  RowValuePlanMake(s, column, cType, bufferLength, &plan);
  return RowValueTransfer(s, plan, row, column, buffer, bufferLength, outLength);
}

// Gathers what does not depend on the row: source and target type, precision, scale, flags,
// encoding and the prepared conversion. A plan can serve several rows of a column, but no longer
// fits once the binding, the C type or the buffer length changes.
void RowValuePlanMake(StmtRecord* s, uint16_t column, int16_t cType, uint32_t bufferLength, RowValuePlan* p) {
  RowBuffer* rb = RowBufferOf(s);
  const LnaBinding* b = column == 0 ? &rb->bookmark : &rb->columns[column - 1];
  ResultColumn* c = column == 0 ? nullptr : columnOf(s, column);
  p->column = c;
  const int16_t source = b->cType;
  p->source = source;
  p->fixed = CTypeFixedSize(nullptr, source);
  // The most bytes a value can have in its slot. Text leaves out the terminator, so a slot of 21
  // bytes has room for 20.
  p->room = static_cast<int32_t>(source == 1 ? (b->bufferLength > 0 ? b->bufferLength - 1 : 0) : b->bufferLength);
  // The bookmark has no result column and is treated as unsigned binary.
  const int16_t sqlType = c != nullptr ? c->sqlType : -2;
  p->sqlType = sqlType;
  int16_t target = cType;
  p->unsignedFlag = c != nullptr ? ((c->flags & kUnsignedFlag) != 0 ? 1 : 0) : 1;
  p->ignoreTruncation = 0;
  const RowBindView v = StmtRowBindings(s);
  const DescField* binding = column != 0 ? DescFieldAt(v.records, column) : nullptr;
  uint32_t precision = c != nullptr ? c->columnSize : 0;
  uint32_t scale = c != nullptr && c->decimalDigits != kNoDecimalDigits ? static_cast<uint32_t>(c->decimalDigits) : 0;
  // Precision and scale set in the application's descriptor take precedence over those of the
  // column.
  if (binding != nullptr && binding->precisionSet != 0) precision = static_cast<uint32_t>(binding->precision);
  if (binding != nullptr && binding->scaleSet != 0) scale = static_cast<uint32_t>(binding->scale);
  if (cType == 2 && static_cast<int32_t>(scale) >= 0) precision = 64;
  if (target == 1 && (sqlType == 2 || sqlType == 3)) target = 3;
  // A binary request on a real column keeps the transfer type as its target: an integer carried as
  // type 4 is also delivered as type 4.
  if (target == -2 && column != 0) target = source;
  // Type -99 is taken as numeric, with precision and scale from the descriptor. If either was set
  // there, truncation is ignored; if both values are 0, the precision opens to 64.
  if (target == -99) {
    target = 2;
    if (binding != nullptr && (binding->precisionSet != 0 || binding->scaleSet != 0)) p->ignoreTruncation = 1;
    if (precision == 0 && scale == 0) precision = 64;
  }
  p->target = target;
  p->precision = precision;
  p->scale = scale;
  const ConnRecord* conn = s->conn;
  p->decimalComma = conn != nullptr && conn->decimalComma != 0;
  p->serverComma = conn != nullptr && conn->decimalSeparatorComma != 0;
  p->millis = conn != nullptr && conn->dateTimeMillis != 0;
  p->encoding = clientEncoding(s);
  ConvPrepare(source, target, bufferLength, p->unsignedFlag, &p->conv);
}

// Converts from the column's data offset onward and gives 0 when the value is complete, 1 when it
// was cut, or -1 with a record posted. A cut moves the offset, so that the next call for the same
// value delivers what follows.
int32_t RowValueTransfer(StmtRecord* s, const RowValuePlan& p, uint32_t row, uint16_t column, void* buffer,
                         uint32_t bufferLength, int32_t* outLength) {
  RowBuffer* rb = RowBufferOf(s);
  LnaBinding* b = column == 0 ? &rb->bookmark : &rb->columns[column - 1];
  ResultColumn* c = p.column;
  const int16_t source = p.source;
  const int16_t target = p.target;
  const int16_t sqlType = p.sqlType;
  const uint32_t offset = c != nullptr ? c->dataOffset : 0;
  const auto* slot = static_cast<const uint8_t*>(b->data) + size_t{row - 1} * b->bufferLength;
  // The indicator can exceed what the slot holds, so it is limited to the room: 500 with room for
  // 20 becomes 20, and an offset of 8 then leaves 12 bytes. Fixed types use their own size and do
  // not read the indicator here.
  int32_t full = b->lengths[row - 1];
  if (source != 1 && p.fixed != 0) full = static_cast<int32_t>(p.fixed);
  if (full < 0 || full > p.room) full = full < 0 ? 0 : p.room;
  const int32_t sourceLength = full > static_cast<int32_t>(offset) ? full - static_cast<int32_t>(offset) : 0;

  const bool decimalSql = sqlType == 2 || sqlType == 3;
  // The point is replaced in the row buffer itself, so a second reading of the same value finds
  // the comma already there.
  if (p.decimalComma && source == 1 && decimalSql && sourceLength > 0) {
    auto* text = const_cast<uint8_t*>(slot) + offset;
    if (void* point = std::memchr(text, '.', static_cast<size_t>(sourceLength))) *static_cast<uint8_t*>(point) = ',';
  }
  uint32_t out = 0;
  const int32_t rc = ConvRun(p.conv, slot + offset, sourceLength, buffer, bufferLength, p.precision, p.scale, &out,
                             p.ignoreTruncation, p.encoding);
  *outLength = static_cast<int32_t>(out);
  if (rc == kCvOk && (target == 1 || target == 3) && buffer != nullptr && bufferLength > 0) {
    char* text = static_cast<char*>(buffer);
    // Decimal text is adjusted when either comma flag is set, floating-point text only when the
    // two flags differ.
    if (decimalSql && (p.serverComma || p.decimalComma)) SetDecimalChar(text, p.serverComma ? 1 : 0);
    if ((sqlType == 6 || sqlType == 7 || sqlType == 8) && p.decimalComma != p.serverComma)
      SetDecimalChar(text, p.serverComma ? 1 : 0);
    // The cut can shorten the text, so its length is measured again.
    if (target == 1 && p.millis) {
      CutAtPoint(text, 1);
      *outLength = static_cast<int32_t>(std::strlen(text));
    }
  }
  if (rc == kCvOk) return 0;
  if (rc == kCvTruncated) {
    // The bookmark has no column record and so no offset to move; a repeated call starts from its
    // beginning again.
    if (c == nullptr) return 1;
    uint32_t consumed = 0;
    const bool binarySource = source == -2;
    if (binarySource) {
      // As text, a binary byte takes two characters: an 11-byte buffer holds 10 and the
      // terminator, so 5 source bytes are used up.
      consumed = isCharTarget(target) ? (bufferLength - 1) / 2 : target == -2 ? bufferLength : 0;
    } else if (source == 1) {
      // Wide units do not match client bytes, so the units placed are counted and then translated
      // into the number of source bytes they came from.
      if (target == -8) {
        uint32_t units = 0;
        const auto* w = static_cast<const char16_t*>(buffer);
        while (units * 2 + 2 <= bufferLength && w[units] != 0) ++units;
        consumed = clientBytesOf(reinterpret_cast<const char*>(slot + offset), static_cast<uint32_t>(sourceLength),
                                 units, p.encoding);
      } else {
        // A text target loses one byte to the terminator, so a buffer of 11 moves the offset by
        // 10.
        consumed = isCharTarget(target) ? bufferLength - 1 : target == -2 ? bufferLength * 2 : bufferLength;
      }
    }
    c->dataOffset += consumed;
    // Tells the next fetch and RowBufferClearPieces that there are offsets to reset.
    s->dataOffsetsDirty = 1;
    return 1;
  }
  PostStmtDiag(s, ConversionMessage(rc), 0, nullptr, SQL_ERROR);
  return -1;
}

namespace {

constexpr int16_t kCDefault = SQL_C_DEFAULT;
// Held in 64 bits, like the application's lengths, so that comparisons do not cut the value first.
constexpr int64_t kIgnore = SQL_IGNORE;
constexpr int64_t kDefault = -95;
constexpr int64_t kNullData = SQL_NULL_DATA;
constexpr int64_t kNts = SQL_NTS;
constexpr int64_t kDataAtExec = SQL_DATA_AT_EXEC;

// The application's length or indicator for a bound element: the
// indicator when one is bound, else the length; a bound text without
// either is zero-terminated, a fixed type has its size.
int64_t elementLength(const ElementAddress& a, const DescField& f) {
  // Looked at before the length, since a separately bound length would otherwise hide the null.
  if (a.indicator != nullptr && *a.indicator == kNullData) return kNullData;
  if (a.length != nullptr) return *a.length;
  if (a.indicator != nullptr) return *a.indicator;
  const uint32_t fixed = CTypeFixedSize(nullptr, f.conciseType);
  return fixed != 0 ? static_cast<int64_t>(fixed) : kNts;
}

// Lengths below -99 announce a value at execution and are sorted out by the callers beforehand.
// SQL_IGNORE is accepted for SetPosInternal, while BulkOperationsInternal has dealt with it before
// calling.
bool allowedIndicator(int64_t n, bool ignoreAllowed) {
  return n >= 0 || n == kDefault || n == kNullData || n == kNts || (ignoreAllowed && n == kIgnore);
}

// An explicit row descriptor brings its own operation array; otherwise the statement's is used.
// Either may be null, which means that no row is singled out.
uint16_t* rowOperations(StmtRecord* s) {
  return s->explicitArd != nullptr ? s->explicitArd->arrayStatusPtr : s->rowOperationPtr;
}

// Columns without a bound data pointer are sent as "default".
void markUnbound(StmtRecord* s, RowBuffer* rb) {
  const RowBindView v = StmtRowBindings(s);
  for (uint16_t i = 0; i < rb->columnCount; ++i) {
    const DescField* f = DescFieldAt(v.records, i + 1u);
    if (f == nullptr || f->dataPtr == nullptr) rb->columns[i].lengths[0] = static_cast<int32_t>(kDefault);
  }
}


// One bound value of row index r into the row buffer's row r + 1: 0, 1
// (remembered), -1 (posted).
int32_t storeBound(StmtRecord* s, const RowBindView& v, const DescField& f, uint32_t r, uint16_t c, int16_t postRow,
                   int64_t n) {
  const ElementAddress a = BindingAddress(v, f, r);
  const int32_t stored = StoreRowBufferValue(s, r + 1, c, a.data, static_cast<int32_t>(n), f.conciseType);
  // Added after the conversion's own record, to name the row and column it belongs to.
  if (stored != 0)
    PostStmtRowDiag(s, kMsgRowFailed, 0, nullptr, postRow, static_cast<int16_t>(c), stored == 1 ? 1 : -1);
  return stored;
}

// A bound column of row index r given at execution: the next parameter of
// the positioned list. Only character and binary values stream to the
// server, and only on a synchronous statement.
int32_t bindAtExec(StmtRecord* s, const RowBindView& v, const DescField& f, uint32_t r, uint16_t c) {
  const ResultColumn* col = columnOf(s, c);
  const int16_t t = f.conciseType;
  // Refused before anything joins the list. Of the bound C types, 1 is character and -2 is binary.
  if (col == nullptr || s->asyncEnable == 1 || (t != 1 && t != -2)) {
    PostStmtDiag(s, kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return -1;
  }
  const ElementAddress a = BindingAddress(v, f, r);
  const int16_t digits = col->decimalDigits != kNoDecimalDigits ? col->decimalDigits : 0;
  // The count grows with each successful binding, so the next value gets the next number. A result
  // with information counts as success here.
  return ParamBindPositioned(s, static_cast<uint16_t>(s->positionedCount + 1), t, col->sqlType, col->columnSize,
                             digits, a.data, f.octetLength, a.length != nullptr ? a.length : a.indicator) == -1
             ? -1
             : 0;
}

// The positioned list as the request takes it: input values that come at
// execution.
std::vector<LnaDriverParam> positionedParams(StmtRecord* s) {
  std::vector<LnaDriverParam> out(s->positionedCount);
  for (uint32_t i = 0; i < s->positionedCount; ++i) {
    const DescField* f = DescFieldAt(s->positionedList, i + 1);
    LnaDriverParam& e = out[i];
    e.paramNumber = static_cast<uint16_t>(i + 1);
    e.paramType = 1;
    // An entry without a descriptor record keeps just its number and direction, the rest staying
    // zero.
    if (f == nullptr) continue;
    e.cType = f->conciseType;
    e.sqlType = NarrowSqlType(f->sqlType);
    e.columnSize = f->columnSize;
    e.decimalDigits = static_cast<uint16_t>(f->decimalDigits);
    e.bufferLength = f->octetLength > 0 ? static_cast<uint32_t>(f->octetLength) : 0;
    int64_t n = kDataAtExec;
    // Copied bytewise, so the application's pointer need not be aligned. Without a pointer the
    // length stays SQL_DATA_AT_EXEC.
    if (const int64_t* p = f->indicatorPtr != nullptr ? f->indicatorPtr : f->octetLengthPtr) std::memcpy(&n, p, sizeof n);
    // A length announced for execution is negative and can lie below the 32-bit range; it is held
    // at the minimum so that it does not wrap to a positive number.
    e.length = n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
  }
  return out;
}

// A request that asked for the columns given at execution leaves the
// positioned-data flag set; any other answer ends the positioned list.
int32_t afterPositioned(StmtRecord* s, int32_t rc) {
  // 99 is SQL_NEED_DATA. Callers also bring errors found before the request through here, so that
  // a half-built list does not outlive the failed call.
  if (rc != 99) {
    s->positionedData = 0;
    s->bulkData = 0;
    RecArrayDestroy(s->positionedList);
    s->positionedList = nullptr;
    s->positionedCount = 0;
  }
  return rc;
}

}  // namespace

// Makes the next reading of a value start at its beginning: offsets, finished marks and the cached
// wide text all go.
void RowBufferClearPieces(StmtRecord* s) {
  // Only a value given out in pieces moves a data offset, and marks them.
  if (s->dataOffsetsDirty != 0) {
    for (uint32_t n = 1; n <= columnCount(s); ++n) columnOf(s, n)->dataOffset = 0;
    s->dataOffsetsDirty = 0;
  }
  RowBuffer* rb = RowBufferOf(s);
  if (rb != nullptr) std::memset(rb->done, 0, size_t{rb->columnCount} + 1);
  if (rb != nullptr && rb->wide != nullptr) RowBufferForgetWide(rb);
}

// Gives the first row's indicators their starting values: the bound buffer length, or 0 for an
// unbound column. Two-byte integer columns are skipped. It overwrites what is there, so it must
// run before values are stored.
void RowBufferSeedIndicators(StmtRecord* s) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr) return;
  const RowBindView v = StmtRowBindings(s);
  const uint32_t bound = BoundColumnCount(s);
  for (uint16_t i = 0; i < rb->columnCount; ++i) {
    if (rb->columns[i].cType == 5) continue;
    const DescField* f = i < bound ? DescFieldAt(v.records, i + 1u) : nullptr;
    rb->columns[i].lengths[0] = f != nullptr ? static_cast<int32_t>(f->octetLength) : 0;
  }
  s->bindingsChanged = 0;
}

// The bookmark binding of the row descriptor in use, as a record.
DescField RowBookmarkField(StmtRecord* s) {
  // An explicit descriptor without a bookmark gives an empty record; the statement's own bookmark
  // binding is not used in its place.
  if (s->explicitArd != nullptr) return s->explicitArd->bookmark.present != 0 ? s->explicitArd->bookmark : DescField{};
  DescField f{};
  const BookmarkBinding& b = s->bookmarkBinding;
  f.conciseType = f.type = b.cType;
  f.dataPtr = b.data;
  f.octetLength = b.bufferLength;
  f.octetLengthPtr = b.lengthPtr;
  f.indicatorPtr = b.indicatorPtr;
  f.present = b.data != nullptr ? 1 : 0;
  return f;
}

// Grows the internal status array and does not keep its old contents. After a failed allocation
// the capacity is 0, so a later call tries again.
bool RowStatusRoom(StmtRecord* s, uint32_t n) {
  if (s->rowStatusInternal != nullptr && s->rowStatusCapacity >= n) return true;
  MemFree(s->rowStatusInternal);
  s->rowStatusInternal = static_cast<uint16_t*>(MemCalloc(sizeof(uint16_t) * n));
  s->rowStatusCapacity = s->rowStatusInternal != nullptr ? n : 0;
  return s->rowStatusInternal != nullptr;
}

// The counterpart of RowValueTransfer: converts one application value into its slot and sets the
// indicator. Gives 0, 1 when the value was cut, or -1; the last two post a record. Row and column
// must lie within the buffer.
int32_t StoreRowBufferValue(StmtRecord* s, uint32_t row, uint16_t column, const void* data, int32_t length,
                            int16_t cType) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr || row == 0 || row > rb->rows || column > rb->columnCount) {
    PostStmtDiag(s, kMsgSequence, 0, nullptr, SQL_ERROR);
    return -1;
  }
  LnaBinding* b = column == 0 ? &rb->bookmark : &rb->columns[column - 1];
  const ResultColumn* c = column == 0 ? nullptr : columnOf(s, column);
  int32_t* indicator = &b->lengths[row - 1];
  // These lengths carry a meaning instead of a size. They go into the indicator as they are and
  // `data` is not read. Below -99 the value comes at execution: SQL_LEN_DATA_AT_EXEC(500) is -600.
  if (length < -99 || length == kIgnore || length == kDefault || length == kNullData) {
    *indicator = length;
    return 0;
  }
  // The default type depends on the ODBC version of the environment; without an environment,
  // version 3 is assumed.
  if (cType == kCDefault && c != nullptr)
    cType = DefaultCTypeForSqlType(c->sqlType, s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3, (c->flags & kUnsignedFlag) != 0 ? 1 : 0);
  if (length == kNts && cType == 1 && data != nullptr)
    length = static_cast<int32_t>(std::strlen(static_cast<const char*>(data)));
  int16_t target = b->cType;
  if (target == 1 && cType == 3) target = 3;
  const int32_t unsignedFlag = c != nullptr && (c->flags & kUnsignedFlag) != 0 ? 1 : 0;
  uint32_t precision = c != nullptr ? c->columnSize : 0;
  uint32_t scale = c != nullptr && c->decimalDigits != kNoDecimalDigits ? static_cast<uint32_t>(c->decimalDigits) : 0;
  // A numeric value takes its precision and scale from the descriptor where they are set, since
  // the column's need not match the application's.
  if (cType == 2 && column != 0) {
    const RowBindView v = StmtRowBindings(s);
    if (const DescField* f = DescFieldAt(v.records, column)) {
      if (f->precisionSet != 0) precision = static_cast<uint32_t>(f->precision);
      if (f->scaleSet != 0) scale = static_cast<uint32_t>(f->scale);
    }
  }
  auto* slot = static_cast<uint8_t*>(b->data) + size_t{row - 1} * b->bufferLength;
  uint32_t out = 0;
  const int32_t rc = ConvertValue(data, cType, length, 0, slot, target, b->bufferLength, precision, scale, &out,
                                  unsignedFlag, 0, clientEncoding(s));
  *indicator = static_cast<int32_t>(out);
  if (rc == kCvOk) return 0;
  if (rc == kCvTruncated) {
    PostStmtDiag(s, ConversionMessage(rc), 0, nullptr, SQL_SUCCESS_WITH_INFO);
    return 1;
  }
  PostStmtDiag(s, ConversionMessage(rc), 0, nullptr, SQL_ERROR);
  return -1;
}

// Row 0 addresses the whole rowset. For update (2) and add (4) the bound values are converted into
// the buffer first; the other operations go to the server without this. SQL_NEED_DATA leaves the
// positioned list in place for the dialogue, and other results release it.
int32_t SetPosInternal(StmtRecord* s, uint16_t row, uint16_t operation, uint16_t lockType) {
  const RowBindView v = StmtRowBindings(s);
  uint16_t* rowOps = rowOperations(s);
  const uint32_t bound = BoundColumnCount(s);
  RowBuffer* rb = RowBufferOf(s);
  int32_t setup = SQL_SUCCESS;
  // Regrowing drops the buffered values, so it must precede the storing below. Row 0 does not
  // cause it.
  if (rb != nullptr && rb->rows < row) setup = RowBufferRealloc(s, row);
  // Positioning alone (operation 0) does not create a buffer, so without a fetch it ends in the
  // sequence error below.
  if (rb == nullptr && operation != 0) setup = RowBufferSetup(s, row);
  if (setup == SQL_ERROR) return SQL_ERROR;
  rb = RowBufferOf(s);
  if (rb == nullptr) {
    PostStmtDiag(s, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // Numbering of the values given at execution starts again at 1 with each request.
  s->positionedCount = 0;
  if (operation == 1 || operation == 2 || operation == 4) RowBufferSeedIndicators(s);
  bool remembered = false;
  if (operation == 2 || operation == 4) {
    // Indexes count from 0 and `last` is excluded: row 3 handles index 2 alone, while row 0 with 5
    // rows handles 0 to 4.
    const uint32_t first = row == 0 ? 0 : row - 1u;
    const uint32_t last = row == 0 ? s->rowsInRowset : row;
    for (uint32_t r = first; r < last; ++r) {
      for (uint16_t c = 1; c <= bound; ++c) {
        const DescField* f = DescFieldAt(v.records, c);
        if (f == nullptr || f->dataPtr == nullptr) continue;
        const int64_t n = elementLength(BindingAddress(v, *f, r), *f);
        // Tested before ignored rows are skipped, so an invalid length fails the request even in
        // such a row.
        if (n >= -99 && !allowedIndicator(n, true)) {
          PostStmtDiag(s, kMsgBadLength, 0, nullptr, SQL_ERROR);
          return afterPositioned(s, SQL_ERROR);
        }
        if (operation == 2 && row == 0 && rowOps != nullptr && rowOps[r] == 1) continue;
        // An ignored row sends nothing, so asks for nothing either.
        if (n < -99 && bindAtExec(s, v, *f, r, c) == -1) return afterPositioned(s, SQL_ERROR);
        // For a value given at execution, this stores just the announced length in the indicator.
        const int32_t stored = storeBound(s, v, *f, r, c, static_cast<int16_t>(r + 1), n);
        if (stored == 1) remembered = true;
        else if (stored != 0) return afterPositioned(s, stored);
      }
    }
  }
  markUnbound(s, rb);
  // The operation array is sent only for an update or delete of the whole rowset; a single row is
  // addressed by its number.
  const bool sendOps = (operation == 2 || operation == 3) && row == 0 && rowOps != nullptr;
  // Set before the request is sent, because afterPositioned clears the flag again unless the
  // server asks for the values.
  if (s->positionedCount > 0) {
    s->positionedData = 1;
    s->savedSetPos[0] = row;
    s->savedSetPos[1] = operation;
    s->savedSetPos[2] = lockType;
  }
  const std::vector<LnaDriverParam> params = positionedParams(s);
  const int32_t raw = LnaSetPosMP(s->protocol, row, operation, lockType, s->rowStatusInternal, s->rowsInRowset,
                                  static_cast<uint16_t>(params.size()), params.empty() ? nullptr : params.data(),
                                  rb->columns, rb->bookmarkSlot != 0 ? &rb->bookmark : nullptr,
                                  sendOps ? rowOps : nullptr, sendOps ? static_cast<uint16_t>(s->rowsInRowset) : 0,
                                  s->asyncEnable != 0 ? 1 : 0);
  const int32_t rc = afterPositioned(s, MapServerResult(s, raw));
  if (rc != SQL_ERROR && rc != SQL_STILL_EXECUTING) {
    if (rc == SQL_NO_DATA) s->cursorState = kCursorAtEnd;
    // The request may have moved the cursor or changed values, so reading in pieces starts over.
    RowBufferClearPieces(s);
  }
  // A value cut while storing turns a plain success into one with information; other results stand
  // as they are.
  return rc == SQL_SUCCESS && (remembered || setup == SQL_SUCCESS_WITH_INFO) ? SQL_SUCCESS_WITH_INFO : rc;
}

// Works on the whole bound row array. Operations 5 to 7 address rows by bookmark and need those
// stored first; 4 (add) and 5 (update) also send column values. Deleting (6) and fetching (7) by
// bookmark store no columns.
int32_t BulkOperationsInternal(StmtRecord* s, uint16_t operation) {
  const RowBindView v = StmtRowBindings(s);
  const uint32_t rows = v.arraySize > 0 ? static_cast<uint32_t>(v.arraySize) : 1;
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr || rb->rows < rows) {
    if ((rb == nullptr ? RowBufferSetup(s, rows) : RowBufferRealloc(s, rows)) == -1) return SQL_ERROR;
    rb = RowBufferOf(s);
  }
  if (!RowStatusRoom(s, rows)) {
    PostStmtDiag(s, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  s->positionedCount = 0;
  bool remembered = false;
  if (operation >= 5 && operation <= 7) {
    // The bookmarks go into column 0 of the buffer. Without a bound bookmark pointer the loop does
    // not run.
    const DescField f = RowBookmarkField(s);
    for (uint32_t r = 0; r < rows && f.dataPtr != nullptr; ++r) {
      const int32_t stored =
          storeBound(s, v, f, r, 0, static_cast<int16_t>(rows), elementLength(BindingAddress(v, f, r), f));
      if (stored == 1) remembered = true;
      else if (stored != 0) return stored;
    }
  }
  if (operation == 4 || operation == 5) {
    // Overwrites the first row's indicators, so it has to come before the columns are stored.
    RowBufferSeedIndicators(s);
    const uint32_t bound = BoundColumnCount(s);
    for (uint32_t r = 0; r < rows; ++r) {
      // Counted per row over the bound columns: with 3 bound, ignoring 2 is accepted, ignoring 3
      // fails the request.
      uint32_t ignored = 0;
      uint32_t taken = 0;
      for (uint16_t c = 1; c <= bound; ++c) {
        const DescField* f = DescFieldAt(v.records, c);
        if (f == nullptr || f->dataPtr == nullptr) continue;
        ++taken;
        const int64_t n = elementLength(BindingAddress(v, *f, r), *f);
        if (n < -99 && bindAtExec(s, v, *f, r, c) == -1) return afterPositioned(s, SQL_ERROR);
        // The indicator alone tells the server to leave the column out; the application's data is
        // neither read nor converted.
        if (n == kIgnore) {
          ++ignored;
          rb->columns[c - 1].lengths[r] = static_cast<int32_t>(kIgnore);
          continue;
        }
        if (n >= -99 && !allowedIndicator(n, false)) {
          PostStmtDiag(s, kMsgBadLength, 0, nullptr, SQL_ERROR);
          return afterPositioned(s, SQL_ERROR);
        }
        const int32_t stored = storeBound(s, v, *f, r, c, static_cast<int16_t>(r), n);
        if (stored == 1) remembered = true;
        else if (stored != 0) return afterPositioned(s, stored);
      }
      // A row without bound columns is not refused here, because nothing in it was ignored.
      if (taken > 0 && ignored == taken) {
        PostStmtRowDiag(s, kMsgAllIgnored, 0, nullptr, static_cast<int16_t>(rows), 1, SQL_ERROR);
        return afterPositioned(s, SQL_ERROR);
      }
    }
  }
  markUnbound(s, rb);
  if (s->positionedCount > 0) {
    s->positionedData = 1;
    // Marks the open dialogue as belonging to a bulk operation rather than a SetPosInternal call.
    s->bulkData = 1;
    s->savedSetPos[1] = operation;
  }
  const std::vector<LnaDriverParam> params = positionedParams(s);
  const int32_t raw = LnaBulkOperationsMP(s->protocol, operation, s->rowStatusInternal,
                                          static_cast<uint16_t>(params.size()), params.empty() ? nullptr : params.data(),
                                          rb->columns,
                                          rb->bookmarkSlot != 0 ? &rb->bookmark : nullptr,
                                          s->asyncEnable != 0 ? 1 : 0);
  const int32_t rc = afterPositioned(s, MapServerResult(s, raw));
  if (rc == SQL_NO_DATA) s->cursorState = kCursorAtEnd;
  return rc == SQL_SUCCESS && remembered ? SQL_SUCCESS_WITH_INFO : rc;
}

// Runs GetDataInternal and then passes character data through the translation library, if one is
// loaded. Nulls, other C types and empty buffers go back unchanged.
int32_t GetDataTranslated(StmtRecord* s, uint32_t row, uint16_t column, int16_t cType, void* buffer,
                          uint32_t bufferLength, int32_t* outLength) {
  const int32_t rc = GetDataInternal(s, row, column, cType, buffer, bufferLength, outLength);
  if (rc == SQL_ERROR || rc == SQL_STILL_EXECUTING) return rc;
  if (cType == 1 && *outLength != -1 && buffer != nullptr && bufferLength > 0 && TranslationLoaded(s->conn) != 0) {
    const auto* text = static_cast<const char*>(buffer);
    // The translation writes into the same buffer, so its source must be a copy. The length is
    // bounded by the buffer in case no terminator is found.
    const std::string copy(text, strnlen(text, bufferLength));
    int32_t placed = 0, reported = 0;
    if (TranslateToDriver(s->conn, s, 1, copy.data(), static_cast<int32_t>(copy.size()), buffer,
                          static_cast<int32_t>(bufferLength), &placed, &reported) != 0)
      return SQL_ERROR;
    // A whole value reports its converted length; one the conversion made
    // too long for the buffer is cut there, and this piece is its last.
    if (rc == SQL_SUCCESS && *outLength >= 0) {
      *outLength = reported > placed ? reported : placed;
      // With 12 bytes needed and 10 placed, the length reads 12 and the result carries
      // information. The column is marked as done because the data offset did not move, and a
      // further call would start the value again.
      if (reported > placed) {
        RowBuffer* rb = RowBufferOf(s);
        if (rb != nullptr && rb->done != nullptr && column >= 1) rb->done[column] = 1;
        return SQL_SUCCESS_WITH_INFO;
      }
    }
  }
  return rc;
}
