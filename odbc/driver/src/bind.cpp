// SQLBindCol: a column's binding record in the row descriptor in use (the
// explicit one when the application set one), or the bookmark binding for
// column 0.
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/trace.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

namespace {

constexpr int32_t kInfoBookmarkPersistence = 82;
constexpr int32_t kInfoMaxColumnsInSelect = 101;
constexpr uint32_t kBookmarkScroll = 0x40;

// Posting the message and returning SQL_ERROR together lets each check in bindColumn end the call
// in one statement.
SQLRETURN refuse(StmtRecord* s, int32_t message) {
  PostStmtDiag(s, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// A failed lookup reads as 0. For the bookmark check that means the needed bit is missing, and for
// the column limit it means no limit.
uint32_t infoNumber(StmtRecord* s, int32_t type) {
  InfoValue v{};
  return GetInfoValue(s->conn, type, &v) == 0 ? v.number : 0;
}

// Column numbers start at 1 and slots at 0, so column 3 is slots[2]. Null means there is no such
// result column, for instance when a column is bound before a result exists.
const ResultColumn* columnAt(const StmtRecord* s, uint32_t n) {
  if (s->resultColumns == nullptr || n == 0 || n > RecArrayCount(s->resultColumns)) return nullptr;
  return static_cast<const ResultColumn*>(s->resultColumns->slots[n - 1]);
}

// Precision, scale, length and interval code that the C type gives.
void shapeOf(StmtRecord* s, uint16_t column, DescField* f) {
  const int16_t t = f->conciseType;
  f->intervalCode = 0;
  f->precision = 0;
  f->scale = 0;
  switch (t) {
    case -28: case -27: case -26: case -25: case -18: case -17: case -16: case -15: case -11: case -7: case -2:
    case 2: case 4: case 5: case 99: {
      // A known result column decides the precision. The digit counts further down stand in only
      // when the column can't be found.
      if (const ResultColumn* c = columnAt(s, column)) {
        f->precision = static_cast<int16_t>(c->columnSize & 0xFFFF);
        // A column without decimal digits gets scale 0, so the marker value never reaches the
        // descriptor.
        if (t == 2) f->scale = c->decimalDigits == kNoDecimalDigits ? 0 : c->decimalDigits;
      } else if (t == -5 || t == -27 || t == -25) {
        // These fallbacks hold the digits of the largest unsigned value of that width:
        // 18446744073709551615 has 20, 4294967295 has 10, 65535 has 5 and 255 has 3.
        f->precision = 20;
      } else if (t == 4 || t == -18 || t == -16) {
        f->precision = 10;
      } else if (t == 2) {
        f->precision = 38;
      } else if (t == 5 || t == -17 || t == -15) {
        f->precision = 5;
      } else if (t == -6 || t == -28 || t == -26) {
        f->precision = 3;
      }
      // This runs after either branch, so a binary binding gets length 1 whether or not its result
      // column is known.
      if (t == -2) f->length = 1;
      return;
    }
    case 1: f->length = 1; return;
    case 7: f->precision = 23; return;
    case 8: f->precision = 52; return;
    // The older and newer type codes (9 and 91, 10 and 92, 11 and 93) share one shape. The lengths
    // are those of the text forms: yyyy-mm-dd is 10 characters, hh:mm:ss is 8.
    case 9: case 91: f->intervalCode = 1; f->length = 10; return;
    case 10: case 92: f->intervalCode = 2; f->length = 8; return;
    case 11: case 93: f->precision = 7; f->intervalCode = 3; f->length = 23; return;
    default: return;
  }
}

// Declared ahead because the exported entry point stands before the definition.
SQLRETURN bindColumn(StmtRecord* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data, SQLLEN bufferLength,
                     SQLLEN* lengthPtr);

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                             SQLLEN bufferLength, SQLLEN* lengthPtr) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  // Without a statement there is neither a connection to trace on nor a record to hold a
  // diagnostic, so this test must come first.
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = ConnTraceChannel(s->conn);
  TraceEnter(trace, "SQLBindCol(0x%08lx, %u, %d, 0x%08lx, %ld, 0x%08lx)", TraceHandle(s), column, cType,
             TraceHandle(data), static_cast<long>(bufferLength), TraceHandle(lengthPtr));
  const SQLRETURN rc = bindColumn(s, column, cType, data, bufferLength, lengthPtr);
  TraceReturn(trace, "SQLBindCol", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"

namespace {

SQLRETURN bindColumn(StmtRecord* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data, SQLLEN bufferLength,
                     SQLLEN* lengthPtr) {
  // Old diagnostics go first, so that a message posted by refuse belongs to this call.
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  // The length is tested as passed, before fixed-size types replace it. A length of 3000000000 is
  // therefore refused even for a type that ignores it.
  if (bufferLength < INT32_MIN || bufferLength > INT32_MAX) return refuse(s, kMsgRange);
  // Character, wide, binary and default buffers keep their length; the
  // others hold one value of the type's size.
  if (cType != SQL_C_CHAR && cType != SQL_C_BINARY && cType != SQL_C_DEFAULT && cType != SQL_C_WCHAR)
    bufferLength = CTypeFixedSize(nullptr, cType);
  if (s->asyncEnable != 0 && s->pendingFlag != 0) return refuse(s, kMsgPending);
  // Both tests also apply when data is null, so removing a bookmark binding needs one of the two
  // accepted C types as well.
  if (column == 0) {
    if ((infoNumber(s, kInfoBookmarkPersistence) & kBookmarkScroll) == 0) return refuse(s, kMsgNotCapable);
    if (cType != SQL_C_UBIGINT && cType != SQL_C_VARBOOKMARK) return refuse(s, kMsgBadCType);
  }
  const uint32_t most = infoNumber(s, kInfoMaxColumnsInSelect);
  // A limit of 0 means none is known, and the column number then goes unchecked.
  if (most != 0 && column > most) return refuse(s, kMsgBadColumn);

  // With null data the record keeps its initial values, and storing it below is what unbinds the
  // column.
  DescField f = DescFieldNew();
  if (data != nullptr) {
    // A bookmark bound as SQL_C_UBIGINT is recorded as SQL_C_ULONG, while octetLength keeps the
    // size worked out from the type passed in.
    f.conciseType = f.type = column == 0 && cType == SQL_C_UBIGINT ? SQL_C_ULONG : cType;
    f.dataPtr = data;
    f.octetLength = bufferLength;
    f.octetLengthPtr = lengthPtr;
    if (column > 0) {
      // One application pointer serves as both length and indicator. A bookmark binding gets only
      // the length pointer.
      f.indicatorPtr = lengthPtr;
      shapeOf(s, column, &f);
    }
  }
  // Set only after the argument checks, so a call they refuse leaves the flag as it was.
  s->bindingsChanged = 1;
  if (column == 0) {
    if (DescRecord* d = s->explicitArd) {
      d->bookmark = f;
      // The record alone doesn't tell a bound bookmark from a removed one, so the flag is set from
      // data.
      d->bookmark.present = data != nullptr ? 1 : 0;
    } else {
      s->bookmarkBinding = BookmarkBinding{f.conciseType, f.dataPtr, f.octetLength, f.octetLengthPtr, nullptr};
      if (data == nullptr) s->bookmarkBinding = BookmarkBinding{};
    }
    return SQL_SUCCESS;
  }
  DescRecord* owner = s->explicitArd != nullptr ? s->explicitArd : s->implicitArd;
  RecArray* records = owner != nullptr ? DescRecordsOf(owner, true) : nullptr;
  if (records == nullptr) return refuse(s, kMsgNoMemory);
  const DescField fresh = DescFieldNew();
  // Binding column 5 on an empty array appends five records. The first four stay unbound until
  // their own calls, and unbinding a high column grows the array too.
  while (RecArrayCount(records) < column)
    if (RecArrayAppend(records, &fresh) != kRecOk) return refuse(s, kMsgNoMemory);
  // The whole record is replaced, so nothing of an earlier binding of this column survives.
  auto* slot = static_cast<DescField*>(records->slots[column - 1u]);
  *slot = f;
  return SQL_SUCCESS;
}

}  // namespace
