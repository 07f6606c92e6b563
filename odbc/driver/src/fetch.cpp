// Fetching rowsets into the application's bound buffers: SQLFetch,
// SQLFetchScroll and SQLExtendedFetch, the element addresses of row-wise
// and column-wise bindings, and the column transfer that SQLGetData uses
// too.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/fetch.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/trace.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcproto/requests.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstdio>
#include <cstring>

namespace {

// Stored in pendingFunction while a call is still executing. SQLFetch forwards to SQLFetchScroll
// and shares its code, so either of them resumes the other.
constexpr uint32_t kFunctionFetchScroll = 1021;
constexpr uint32_t kFunctionExtendedFetch = 59;
constexpr uint32_t kFunctionGetData = 13;
// Success has to be 0, because the status array is zeroed before each fetch and transferRows moves
// values only for rows that still hold that value.
constexpr uint16_t kRowSuccess = 0;
constexpr uint16_t kRowError = 5;
constexpr uint16_t kRowSuccessInfo = 6;

SQLRETURN refuse(StmtRecord* s, int32_t message) {
  PostStmtDiag(s, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// Types listed here are exempt from the statement's maximum length. Types 2 and 3 are not listed,
// so the limit does apply to them.
bool fixedSqlType(int16_t t) {
  return t == -7 || t == -6 || t == 5 || t == 4 || t == -5 || t == 6 || t == 7 || t == 8 || t == 9 || t == 10 ||
         t == 11 || t == 91 || t == 92 || t == 93 || t == -11;
}

// The character, binary and default codes are ruled out before the size is asked for; the default
// type has no size of its own until it is resolved.
bool fixedCType(int16_t t) { return t != 1 && t != -2 && t != -8 && t != 99 && CTypeFixedSize(nullptr, t) != 0; }

// Without an environment to ask, version 3 behaviour is assumed.
int32_t odbcVersionOf(const StmtRecord* s) {
  return s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
}

// Columns count from 1, so column 1 is slot 0. Null comes back for column 0, the bookmark, as well
// as for a number past the result.
const ResultColumn* columnAt(const StmtRecord* s, uint32_t n) {
  if (s->resultColumns == nullptr || n == 0 || n > RecArrayCount(s->resultColumns)) return nullptr;
  return static_cast<const ResultColumn*>(s->resultColumns->slots[n - 1]);
}

// After-the-end handling of the fetch direction.
void direction(StmtRecord* s, bool fetched, int16_t* type, int64_t offset) {
  const int16_t t = *type;
  // Applies only once this function has fetched from the result and the cursor has run off one
  // end. Going back from past the last row turns "prior" (4) into "last" (3); going forward from
  // before the first row turns "next" (1) into "first" (2).
  if (fetched && s->cursorState == kCursorAtEnd &&
      (t == 2 || t == 3 || t == 8 || (t == 4 && s->fetchDirection == 1) || (t == 1 && s->fetchDirection == 0) ||
       t == 5 || t == 6)) {
    s->cursorState = kCursorBeforeEnd;
    if (t == 4 && s->fetchDirection == 1) {
      *type = 3;
      s->fetchDirection = 0;
    } else if (t == 1 && s->fetchDirection == 0) {
      *type = 2;
      s->fetchDirection = 1;
    }
    // Other fetch types in this branch only bring the cursor back inside; fetchDirection keeps its
    // old value for them.
    return;
  }
  // 1 stands for forward and 0 for backward. An absolute or relative fetch goes by the sign of its
  // offset, so a relative -3 sets 0; a bookmark fetch changes nothing.
  if (t == 1 || t == 2 || ((t == 5 || t == 6) && offset > 0)) s->fetchDirection = 1;
  else if (t == 3 || t == 4 || t == 5 || t == 6) s->fetchDirection = 0;
}

// A bound column's transfer for the rows of its rowsets, made from the
// fields of its key and made again when any of them changes, so that a row
// costs its conversions. The SQLGetData road (ColumnTransfer) still serves
// what the plan does not: the bookmark column, values that are not in the
// row buffer (long columns, read from the server), a maximum length,
// character data through a translation library, asynchronous statements,
// and column-wise elements without a fixed stride (buffer length 0 with a
// length array, or zero-terminated texts packed one after another).
struct PlanKey {
  int16_t conciseType;
  void* dataPtr;
  int64_t octetLength;
  int64_t* octetLengthPtr;
  int64_t* indicatorPtr;
  int16_t precision;
  int16_t scale;
  int32_t precisionSet;
  int32_t scaleSet;
  uint32_t bindType;
  // This pointer and the others in the key are compared as addresses; what they point to takes no
  // part in the comparison.
  const ResultColumn* column;
  int16_t sqlType;
  uint32_t flags;
  uint32_t columnSize;
  int16_t decimalDigits;
  int16_t sourceType;
  uint32_t sourceLength;
  uint32_t maxLength;
  uint32_t asyncEnable;
  int32_t odbcVersion;
  // Zero sends the column down the SQLGetData road.
  int32_t inRow;
  int32_t translation;
  int32_t decimalComma;
  int32_t serverComma;
  int32_t millis;
  const char* encoding;
};
// Bytes compared: a padding byte that differs only makes the plan again.
bool sameKey(const PlanKey& a, const PlanKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The SQLGetData road is 0, so a zeroed plan uses it until planMake decides otherwise.
enum : uint8_t { kRoadGetData = 0, kRoadPlan = 1 };

struct ColumnPlan {
  PlanKey key;
  // Zero both before the first check and for a column that is not bound; transferRows skips such a
  // column.
  uint8_t made;
  uint8_t road;
  uint8_t strided;  // the element addresses step by a fixed number of bytes
  uint8_t fixedC;
  uint8_t charTarget;
  int16_t cType;  // the default C type resolved
  uint32_t fixedSize;
  uint32_t bufferLength;
  // May be 0 for a strided plan, in which case every row is written to the same place.
  int64_t dataStep;
  int64_t lengthStep;
  RowValuePlan value;
};

PlanKey planKey(StmtRecord* s, const RowBindView& v, const DescField& f, uint16_t n, const LnaBinding& b) {
  const ResultColumn* c = columnAt(s, n);
  const ConnRecord* conn = s->conn;
  PlanKey k;
  // Clears the padding too, since sameKey compares raw bytes and stray ones would force the plan
  // to be made again.
  std::memset(&k, 0, sizeof k);
  k.conciseType = f.conciseType;
  k.dataPtr = f.dataPtr;
  k.octetLength = f.octetLength;
  k.octetLengthPtr = f.octetLengthPtr;
  k.indicatorPtr = f.indicatorPtr;
  k.precision = f.precision;
  k.scale = f.scale;
  k.precisionSet = f.precisionSet;
  k.scaleSet = f.scaleSet;
  k.bindType = v.bindType;
  // The column is used without a null test, so n must name a column of the result. transferRows
  // keeps to that by stopping at the smaller of the bound and the result columns.
  k.column = c;
  k.sqlType = c->sqlType;
  k.flags = c->flags;
  k.columnSize = c->columnSize;
  k.decimalDigits = c->decimalDigits;
  k.sourceType = b.cType;
  k.sourceLength = b.bufferLength;
  k.maxLength = s->maxLength;
  k.asyncEnable = s->asyncEnable;
  k.odbcVersion = odbcVersionOf(s);
  k.inRow = LnaRowStatusIsSet(s->protocol, n);
  // The default type is included because it may turn out to be character data once it is resolved.
  k.translation = f.conciseType == SQL_C_CHAR || f.conciseType == SQL_C_DEFAULT ? TranslationLoaded(conn) : 0;
  k.decimalComma = conn != nullptr ? conn->decimalComma : 0;
  k.serverComma = conn != nullptr ? conn->decimalSeparatorComma : 0;
  k.millis = conn != nullptr ? conn->dateTimeMillis : 0;
  k.encoding = conn != nullptr && conn->attrs != nullptr && conn->attrCount > kAttrDtClientEncoding
                   ? conn->attrs[kAttrDtClientEncoding].value
                   : nullptr;
  return k;
}

void planMake(StmtRecord* s, const PlanKey& k, uint16_t n, ColumnPlan* p) {
  *p = ColumnPlan{};
  // Copied as bytes so that the cleared padding comes along, which an ordinary assignment need not
  // do.
  std::memcpy(&p->key, &k, sizeof k);
  p->made = 1;
  const ResultColumn* c = k.column;
  int16_t cType = k.conciseType;
  if (cType == SQL_C_DEFAULT) cType = DefaultCTypeForSqlType(c->sqlType, k.odbcVersion, (c->flags & 0x20) != 0 ? 1 : 0);
  p->cType = cType;
  p->fixedC = fixedCType(cType) ? 1 : 0;
  p->fixedSize = CTypeFixedSize(nullptr, cType);
  p->charTarget = cType == 1 || cType == 12 || cType == -1 ? 1 : 0;
  // ColumnTransfer's length as GetDataInternal takes it.
  p->bufferLength = static_cast<uint32_t>(k.octetLength < 0 ? 0 : k.octetLength);
  if (k.bindType > 0) {
    // Row-wise binding: data and lengths both step by the size of the application's row. With 48
    // bytes, the third row starts 96 bytes in.
    p->strided = 1;
    p->dataStep = p->lengthStep = k.bindType;
  } else {
    // Column-wise binding: length and indicator arrays hold 8-byte entries, whatever the step of
    // the data.
    p->lengthStep = 8;
    if (k.octetLength > 0) {
      p->strided = 1;
      p->dataStep = k.octetLength;
    } else if (k.octetLengthPtr == nullptr && fixedCType(k.conciseType)) {
      p->strided = 1;
      // Without a buffer length or a length array, fixed-size elements lie side by side, each as
      // wide as its own type. The bound type is used, not the resolved one, to agree with
      // BindingAddress.
      p->dataStep = CTypeFixedSize(nullptr, k.conciseType);
    } else if (k.octetLengthPtr == nullptr && k.conciseType != SQL_C_CHAR) {
      p->strided = 1;
      // Nothing gives a distance between elements, so all rows share one address, as in the last
      // case of BindingAddress.
      p->dataStep = 0;
    }
  }
  const bool limited = s->maxLength != 0 && !fixedSqlType(c->sqlType);
  const bool translated = cType == SQL_C_CHAR && k.translation != 0;
  // Leaving here keeps the zeroed road, so the column goes through ColumnTransfer. The plan still
  // counts as made and is not worked out again until its key changes.
  if (!p->strided || limited || translated || k.asyncEnable != 0 || k.inRow == 0) return;
  RowValuePlanMake(s, n, cType, p->bufferLength, &p->value);
  p->road = kRoadPlan;
}

// The plans of columns 1..count, checked against their keys: made again
// where a key changed. Null when no memory: every column takes the
// SQLGetData road.
ColumnPlan* plansFor(StmtRecord* s, RowBuffer* rb, const RowBindView& v, uint32_t count) {
  // Allocated once and kept with the row buffer. The zeroed memory matters: it makes each plan
  // start out as not made.
  if (rb->plans == nullptr) rb->plans = MemCalloc(sizeof(ColumnPlan) * (size_t{rb->columnCount} + 1));
  auto* plans = static_cast<ColumnPlan*>(rb->plans);
  if (plans == nullptr) return nullptr;
  for (uint32_t n = 1; n <= count && n <= rb->columnCount; ++n) {
    const DescField* f = DescFieldAt(v.records, n);
    ColumnPlan& p = plans[n - 1];
    if (f == nullptr || f->dataPtr == nullptr) {
      // Unbinding a column drops its plan, so binding it again makes a new one even if the key is
      // the same.
      p.made = 0;
      continue;
    }
    const PlanKey k = planKey(s, v, *f, static_cast<uint16_t>(n), rb->columns[n - 1]);
    if (p.made == 0 || !sameKey(p.key, k)) planMake(s, k, static_cast<uint16_t>(n), &p);
  }
  return plans;
}

// ColumnTransfer of a column's value on a row whose pieces are all still
// to give, by the column's plan.
int32_t planTransfer(StmtRecord* s, RowBuffer* rb, const ColumnPlan& p, uint32_t row, uint16_t n, void* buffer,
                     int64_t* outLength) {
  // The same answer ColumnTransfer gives for a column whose value was already handed out in full.
  if (rb->done[n] != 0) return SQL_NO_DATA;
  int32_t out = 0;
  int32_t rc = SQL_SUCCESS;
  // Rows count from 1 here, while the length array below is indexed from 0.
  if (row == 0 || row > rb->rows) {
    PostStmtDiag(s, kMsgSequence, 0, nullptr, SQL_ERROR);
    rc = SQL_ERROR;
  } else {
    const LnaBinding& b = rb->columns[n - 1];
    // A null is recognised from the length array alone, and no conversion is run for it.
    if (b.lengths != nullptr && b.lengths[row - 1] == SQL_NULL_DATA) out = SQL_NULL_DATA;
    else rc = RowValueTransfer(s, p.value, row, n, buffer, p.bufferLength, &out);
  }
  s->pendingFlag = 0;
  s->pendingFunction = 0;
  if (rc == SQL_ERROR) {
    // After an error the column counts as finished, so asking again on this row gives SQL_NO_DATA,
    // not a second attempt.
    rb->done[n] = 1;
    return rc;
  }
  *outLength = out;
  if (out == SQL_NULL_DATA) {
    rb->done[n] = 1;
    // A null still leaves a terminated empty string in a character buffer that has room for it.
    if (p.charTarget != 0 && buffer != nullptr && p.bufferLength >= 1) static_cast<char*>(buffer)[0] = '\0';
    return SQL_SUCCESS;
  }
  if (p.fixedC != 0) *outLength = p.fixedSize;
  const bool cut = rc == SQL_SUCCESS_WITH_INFO;
  // A text that was cut stays unfinished, so that the rest can still be read. Fixed-size targets
  // and SQL types 2 and 3 are not given in pieces and are finished even when cut.
  if (!cut || p.fixedC != 0 || p.key.sqlType == 2 || p.key.sqlType == 3) rb->done[n] = 1;
  if (!cut) return SQL_SUCCESS;
  char native[64];
  std::snprintf(native, sizeof native, DriverMessageText(kMsgColumnCut), static_cast<int>(n));
  PostStmtRowDiag(s, kMsgTruncated, 0, native, static_cast<int16_t>(row), static_cast<int16_t>(n),
                  SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS_WITH_INFO;
}

// The rowset's bound values, row after row. Rows whose transfer failed get
// the error status and a diagnostic naming the row; the others stay.
int32_t transferRows(StmtRecord* s, uint32_t rows, bool scroll) {
  const RowBindView v = StmtRowBindings(s);
  const uint32_t bound = BoundColumnCount(s);
  const uint32_t columns = RecArrayCount(s->resultColumns);
  // The bookmark is column 0 and has its own field, apart from the bound columns.
  const DescField mark = RowBookmarkField(s);
  const bool any = bound > 0 || mark.dataPtr != nullptr;
  RowBuffer* rb = RowBufferOf(s);
  const bool retrieve = s->retrieveData != 0;
  const bool transfer = (any && retrieve) || (s->useBookmarks == 1 && s->cursorType != 0);
  // Bindings beyond the last result column are ignored: five bound columns over a result of three
  // give 3.
  const uint32_t last = bound < columns ? bound : columns;
  // Null when nothing is to be transferred or there is no memory; the loop then works out each
  // address with BindingAddress.
  ColumnPlan* plans = transfer && retrieve && rb != nullptr ? plansFor(s, rb, v, last) : nullptr;
  const int64_t o = v.bindOffsetPtr != nullptr ? *v.bindOffsetPtr : 0;
  int32_t result = SQL_SUCCESS;
  uint32_t failed = 0;
  s->rowsInRowset = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    // Done for each row before its columns are moved, because the finished marks belong to one row
    // and would otherwise hide the values of the next.
    RowBufferClearPieces(s);
    ++s->rowCount;
    s->state = kStmtOnRow;
    // A reference into the status array, so the assignments below change what copyStatuses hands
    // out later.
    uint16_t& status = s->rowStatusInternal[r];
    bool rowFailed = false;
    if (transfer) {
      // A row that came with another status is left alone. It has been added to rowCount but not
      // to rowsInRowset.
      if (status != kRowSuccess) continue;
      // Starts at 0 for the bookmark and stops at the first column that fails; columns already
      // written keep their values.
      for (uint32_t n = 0; n <= last && !rowFailed; ++n) {
        const ColumnPlan* p = n > 0 && plans != nullptr ? &plans[n - 1] : nullptr;
        ElementAddress addr;
        int64_t length = 0;
        int32_t rc;
        if (p != nullptr && p->made == 0) continue;
        if (p != nullptr && p->road == kRoadPlan) {
          const auto* k = &p->key;
          // Gives the same addresses as BindingAddress, but from the plan's fixed steps, without
          // looking at earlier rows.
          const int64_t step = o + p->lengthStep * int64_t{r};
          addr.data = static_cast<uint8_t*>(k->dataPtr) + o + p->dataStep * int64_t{r};
          addr.length = k->octetLengthPtr != nullptr
                            ? reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(k->octetLengthPtr) + step)
                            : nullptr;
          addr.indicator = k->indicatorPtr != nullptr
                               ? reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(k->indicatorPtr) + step)
                               : nullptr;
          rc = planTransfer(s, rb, *p, r + 1, static_cast<uint16_t>(n), addr.data, &length);
        } else {
          const DescField* f = n == 0 ? (mark.dataPtr != nullptr ? &mark : nullptr) : DescFieldAt(v.records, n);
          // Column 0 passes even when data retrieval is off, provided that a bookmark is bound.
          if (f == nullptr || f->dataPtr == nullptr || (n > 0 && !retrieve)) continue;
          addr = BindingAddress(v, *f, r);
          rc = ColumnTransfer(s, r + 1, static_cast<uint16_t>(n), f->conciseType, addr.data, f->octetLength, &length);
        }
        if (rc == SQL_ERROR) {
          rowFailed = true;
          break;
        }
        // A column with no data, or one still executing, writes neither length nor indicator.
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) continue;
        // SQLFetchScroll needs an indicator to report a null, so the row fails without one.
        // SQLExtendedFetch writes the null mark to the length instead.
        if (scroll && length == SQL_NULL_DATA && addr.indicator == nullptr) {
          PostStmtRowDiag(s, kMsgNeedIndicator, 0, nullptr, static_cast<int16_t>(r + 1), static_cast<int16_t>(n),
                          SQL_ERROR);
          rowFailed = true;
          break;
        }
        if (addr.length != nullptr) *addr.length = length;
        // When length and indicator share one address only the length is written, since a 0 stored
        // afterwards would wipe it out.
        if (scroll && addr.indicator != nullptr && addr.indicator != addr.length)
          *addr.indicator = length == SQL_NULL_DATA ? SQL_NULL_DATA : 0;
        if (rc == SQL_SUCCESS_WITH_INFO) {
          result = SQL_SUCCESS_WITH_INFO;
          status = kRowSuccessInfo;
        }
      }
    }
    if (rowFailed) {
      status = kRowError;
      ++failed;
      // Failed rows stay out of rowsInRowset, but the loop goes on with the next row.
      continue;
    }
    ++s->rowsInRowset;
  }
  // One failed row out of four gives SQL_SUCCESS_WITH_INFO; all four failed give SQL_ERROR.
  if (failed > 0) result = failed == rows ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
  return result;
}

// Copies count entries, so the application's array must hold a full rowset even when fewer rows
// arrived.
void copyStatuses(StmtRecord* s, uint16_t* target, uint32_t count) {
  if (target != nullptr && s->rowStatusInternal != nullptr)
    std::memcpy(target, s->rowStatusInternal, sizeof(uint16_t) * count);
}

// The shared body of SQLFetchScroll (scroll) and SQLExtendedFetch.
SQLRETURN fetchBody(StmtRecord* s, bool scroll, int16_t type, int64_t offset, SQLULEN* rowCount, uint16_t* statusArg) {
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  const RowBindView v = StmtRowBindings(s);
  // The two functions take their rowset size from different settings, and a size of 0 counts as
  // one row in both.
  const uint32_t n = scroll ? static_cast<uint32_t>(v.arraySize > 0 ? v.arraySize : 1)
                            : (s->rowsetSize > 0 ? s->rowsetSize : 1);
  // The status array must have room for the rowset before it is zeroed and filled further down.
  if (!RowStatusRoom(s, n)) return refuse(s, kMsgNoMemory);
  const uint32_t function = scroll ? kFunctionFetchScroll : kFunctionExtendedFetch;
  // Only the function that left the call pending may resume it. A resumed call skips the checks
  // below, so the fetch type is not adjusted a second time.
  const bool resume = s->pendingFlag != 0 && s->pendingFunction == function;
  if (s->pendingFlag != 0 && !resume) return refuse(s, kMsgPending);
  SQLULEN scratch = 0;
  // Lets the rest of the body write the row count without testing for null.
  if (!scroll && rowCount == nullptr) rowCount = &scratch;
  if (!resume) {
    const DescField mark = RowBookmarkField(s);
    const bool markBound = mark.dataPtr != nullptr;
    const bool forward = s->cursorType == SQL_CURSOR_FORWARD_ONLY;
    if (s->kind < kStmtKindResult || (!scroll && type == SQL_FETCH_BOOKMARK && s->state <= kStmtPastEnd && s->cursorState != kCursorAtEnd))
      return refuse(s, kMsgSequence);
    // SQLFetchScroll and SQLExtendedFetch may not be mixed on one result; whichever fetched first
    // rules the other out.
    if (scroll ? s->fetchedByExtended != 0 : s->fetchedByScroll != 0) return refuse(s, kMsgPending);
    if (forward && type != SQL_FETCH_NEXT) return refuse(s, kMsgFetchType);
    if (scroll && markBound && (s->useBookmarks == 0 || forward)) return refuse(s, kMsgBadIndex);
    if (!scroll) *rowCount = 0;
    if (type <= 0) return refuse(s, kMsgFetchType);
    // Row 0 lies before the first row. The cursor is put at that end with a backward direction,
    // and the server is not asked.
    if (type == SQL_FETCH_ABSOLUTE && offset == 0) {
      s->fetchDirection = 0;
      s->cursorState = kCursorAtEnd;
      return SQL_NO_DATA;
    }
    if (scroll && type == SQL_FETCH_BOOKMARK && s->useBookmarks == 2 && s->fetchBookmarkPtr == nullptr)
      return refuse(s, kMsgNoBookmarkPtr);
    // Type 7 and anything above SQL_FETCH_BOOKMARK are refused here; zero and negative types were
    // refused above.
    if (type == 7 || type > SQL_FETCH_BOOKMARK) return refuse(s, kMsgFetchType);
    if (markBound && (s->useBookmarks == 0 || forward)) return refuse(s, kMsgBadColumn);
    // A keyset must cover at least one rowset: a size of 5 with a rowset of 10 is refused, while 0
    // means that no size was set.
    if (s->cursorType == SQL_CURSOR_KEYSET_DRIVEN && s->keysetSize != 0 && s->keysetSize < n)
      return refuse(s, kMsgKeyset);
    // Comes last because it may replace the type, and the checks above must see the one the
    // application passed.
    direction(s, scroll ? s->fetchedByScroll != 0 : s->fetchedByExtended != 0, &type, offset);
  }
  // A forward cursor whose last rowset came short has no more rows.
  const bool forwardNext = s->cursorType == SQL_CURSOR_FORWARD_ONLY && type == SQL_FETCH_NEXT;
  // The end was already seen, so the answer is given without another request, with the row counts
  // set to 0.
  if (forwardNext && RowBufferOf(s) != nullptr && RowBufferOf(s)->endSeen != 0) {
    if (!scroll) *rowCount = 0;
    if (scroll && s->rowsFetchedPtr != nullptr) *static_cast<SQLULEN*>(s->rowsFetchedPtr) = 0;
    s->state = scroll ? kStmtPastEnd : kStmtExecuted;
    s->cursorState = kCursorAtEnd;
    return SQL_NO_DATA;
  }
  // The row counter counts the rows of this result given out.
  if (RowBufferOf(s) == nullptr) s->rowCount = 0;
  uint32_t fetched = 0;
  // Clears the whole capacity, not just this rowset, so nothing is left from a larger earlier one.
  std::memset(s->rowStatusInternal, 0, sizeof(uint16_t) * s->rowStatusCapacity);
  // The offset is narrowed to 32 bits; the exported functions have refused larger values before
  // calling this body.
  int32_t rc = FetchInternal(s, scroll, type, static_cast<int32_t>(offset), &fetched, s->rowStatusInternal);
  // A count from the wire never reaches past the rowset's rows.
  if (fetched > n) fetched = n;
  if (scroll && s->rowsFetchedPtr != nullptr) *static_cast<SQLULEN*>(s->rowsFetchedPtr) = fetched;
  if (!scroll) *rowCount = fetched;
  // Copied now so that the application has statuses even if the fetch did not succeed; after a
  // transfer they are copied again with the per-row results.
  if (scroll) copyStatuses(s, s->rowStatusPtr, n);
  if (rc == SQL_STILL_EXECUTING) {
    s->pendingFlag = 1;
    s->pendingFunction = function;
    if (s->cursorState == kCursorSingleRow) {
      s->state = scroll ? kStmtPastEnd : kStmtExecuted;
      s->cursorState = kCursorAtEnd;
    }
    return SQL_STILL_EXECUTING;
  }
  const bool wasPending = s->pendingFlag != 0;
  s->pendingFlag = 0;
  s->pendingFunction = 0;
  // A fetch that fails after having been pending closes the cursor; one that fails on its first
  // call does not.
  if (rc == SQL_ERROR && wasPending) StmtCloseCursor(s);
  // A short rowset marks the end: 7 rows for a rowset of 10 make the next forward fetch answer
  // SQL_NO_DATA at once.
  if (forwardNext && RowBufferOf(s) != nullptr && (rc == SQL_NO_DATA || ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && fetched < n)))
    RowBufferOf(s)->endSeen = 1;
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    (scroll ? s->fetchedByScroll : s->fetchedByExtended) = 1;
    s->currentRow = 1;
  } else {
    if (rc == SQL_NO_DATA || s->cursorState == kCursorSingleRow) {
      s->state = scroll ? kStmtPastEnd : kStmtExecuted;
      s->cursorState = kCursorAtEnd;
    }
    if (!scroll) copyStatuses(s, statusArg, n);
    return static_cast<SQLRETURN>(rc);
  }
  s->cursorState = kCursorBeforeEnd;
  const int32_t moved = transferRows(s, fetched, scroll);
  // A failed transfer overrides the fetch's result, but a warning only replaces plain success.
  if (moved == SQL_ERROR || (moved == SQL_SUCCESS_WITH_INFO && rc == SQL_SUCCESS)) rc = moved;
  // Keeps the size that was asked for, not the number of rows that arrived.
  s->lastFetchRowsetSize = n;
  if (scroll) {
    copyStatuses(s, s->rowStatusPtr, n);
  } else {
    copyStatuses(s, statusArg, n);
    if (statusArg != nullptr) s->rowStatusPtr = statusArg;
  }
  return static_cast<SQLRETURN>(rc);
}

bool outside32(int64_t v) { return v < INT32_MIN || v > INT32_MAX; }

}  // namespace

ElementAddress BindingAddress(const RowBindView& v, const DescField& f, uint32_t r) {
  // The bind offset is read through its pointer at each call, so the application can move all its
  // buffers by changing one value.
  const int64_t o = v.bindOffsetPtr != nullptr ? *v.bindOffsetPtr : 0;
  auto* data = static_cast<uint8_t*>(f.dataPtr);
  auto* length = reinterpret_cast<uint8_t*>(f.octetLengthPtr);
  auto* indicator = reinterpret_cast<uint8_t*>(f.indicatorPtr);
  ElementAddress out{};
  const int64_t B = v.bindType, L = f.octetLength;
  if (B > 0) {
    // The offset and the row step apply alike to data, length and indicator, since all three lie
    // inside the same application row.
    const int64_t step = o + B * int64_t{r};
    out.data = data != nullptr ? data + step : nullptr;
    out.length = length != nullptr ? reinterpret_cast<int64_t*>(length + step) : nullptr;
    out.indicator = indicator != nullptr ? reinterpret_cast<int64_t*>(indicator + step) : nullptr;
    return out;
  }
  const int64_t lengthStep = int64_t{8} * r + o;
  out.length = length != nullptr ? reinterpret_cast<int64_t*>(length + lengthStep) : nullptr;
  out.indicator = indicator != nullptr ? reinterpret_cast<int64_t*>(indicator + lengthStep) : nullptr;
  if (data == nullptr) return out;
  if (L > 0) {
    // With elements of 20 bytes and no offset, row 3 starts 60 bytes in.
    out.data = data + L * int64_t{r} + o;
  } else if (length != nullptr) {
    // Elements of varying size are packed by the lengths already written for earlier rows, so rows
    // must be transferred in order. Lengths of 5, null and 3 put the fourth row at byte 8.
    int64_t at = o;
    for (uint32_t i = 0; i < r; ++i) {
      const int64_t n = *reinterpret_cast<const int64_t*>(length + int64_t{8} * i + o);
      if (n != SQL_NULL_DATA && n > 0) at += n;
    }
    out.data = data + at;
  } else if (const uint32_t size = fixedCType(f.conciseType) ? CTypeFixedSize(nullptr, f.conciseType) : 0) {
    out.data = data + int64_t{size} * r + o;
  } else if (f.conciseType == SQL_C_CHAR) {
    uint8_t* p = data + o;
    // Steps over the texts of the earlier rows, terminators included. After "ab" and "c" the third
    // row starts at byte 5, so those rows must have been written first.
    for (uint32_t i = 0; i < r; ++i) p += std::strlen(reinterpret_cast<const char*>(p)) + 1;
    out.data = p;
  } else {
    out.data = data + o;
  }
  return out;
}

// Moves one value, or its next piece, into an application buffer. Rows and columns count from 1,
// with column 0 for the bookmark, which has no result column and no finished mark.
int32_t ColumnTransfer(StmtRecord* s, uint32_t row, uint16_t n, int16_t cType, void* buffer, int64_t bufferLength,
                       int64_t* outLength) {
  int64_t scratch = 0;
  if (outLength == nullptr) outLength = &scratch;
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr) return refuse(s, kMsgSequence);
  const ResultColumn* c = columnAt(s, n);
  if (n >= 1 && c == nullptr) return refuse(s, kMsgBadColumn);
  if (n >= 1 && rb->done[n] != 0) return SQL_NO_DATA;
  const int16_t sqlType = c != nullptr ? c->sqlType : -2;
  // Read before the transfer, so the limit arithmetic below works from where this piece began.
  const uint32_t pieceOffset = c != nullptr ? c->dataOffset : 0;
  if (cType == SQL_C_DEFAULT && c != nullptr)
    cType = DefaultCTypeForSqlType(sqlType, odbcVersionOf(s), (c->flags & 0x20) != 0 ? 1 : 0);
  if (bufferLength < 0) bufferLength = 0;
  // A maximum length limits variable-length values.
  const bool limited = n >= 1 && s->maxLength != 0 && !fixedSqlType(sqlType);
  int64_t limit = 0;
  int64_t length = bufferLength;
  if (limited) {
    const bool withTerminator = (sqlType == -1 || sqlType == 1 || sqlType == 2 || sqlType == 3 || sqlType == 12) &&
                                s->maxLength != 2147483647u;
    // Character and numeric text types get one byte more for the terminator, except at the largest
    // maximum, where it is not added.
    limit = int64_t{s->maxLength} + (withTerminator ? 1 : 0);
    // With a maximum of 10 the limit is 11: a buffer of 100 is treated as 11 bytes at the start of
    // the value, and as 5 bytes once 6 have been given.
    if (pieceOffset + bufferLength > limit) length = limit > pieceOffset ? limit - pieceOffset : 0;
  }
  int32_t out = 0;
  const int32_t rc = GetDataTranslated(s, row, n, cType, buffer, static_cast<uint32_t>(length), &out);
  if (rc == SQL_STILL_EXECUTING) {
    // Recorded under SQLGetData's code, whichever function asked for the value.
    s->pendingFlag = 1;
    s->pendingFunction = kFunctionGetData;
    return rc;
  }
  s->pendingFlag = 0;
  s->pendingFunction = 0;
  if (rc == SQL_ERROR || rc == SQL_NO_DATA) {
    // Marks the column finished after an error or the end of its data, so that later calls stop at
    // the check near the top.
    if (n >= 1) rb->done[n] = 1;
    return rc;
  }
  *outLength = out;
  if (out == SQL_NULL_DATA) {
    if (n >= 1) rb->done[n] = 1;
    if ((cType == 1 || cType == 12 || cType == -1) && buffer != nullptr && length >= 1)
      static_cast<char*>(buffer)[0] = '\0';
    return SQL_SUCCESS;
  }
  // A fixed-size value's length is its type's size.
  if (fixedCType(cType)) *outLength = CTypeFixedSize(nullptr, cType);
  const bool cut = rc == SQL_SUCCESS_WITH_INFO;
  if (n >= 1 && (!cut || fixedCType(cType) || sqlType == 2 || sqlType == 3)) rb->done[n] = 1;
  if (limited && (cut || length < bufferLength)) {
    // The reported length never exceeds what the maximum still allows: a value of 25 bytes under a
    // maximum of 10 reports 10.
    const int64_t capped = int64_t{s->maxLength} - pieceOffset;
    if (*outLength > capped) *outLength = capped;
    // The buffer reached the limit, so the maximum cut the value and not the buffer, and that is
    // plain success. With a maximum of 10, a buffer of 5 falls through to the truncation warning.
    if (pieceOffset + bufferLength >= limit) {
      if (n >= 1) rb->done[n] = 1;
      return SQL_SUCCESS;
    }
  }
  if (!cut) return SQL_SUCCESS;
  char native[64];
  std::snprintf(native, sizeof native, DriverMessageText(kMsgColumnCut), static_cast<int>(n));
  PostStmtRowDiag(s, kMsgTruncated, 0, native, static_cast<int16_t>(row), static_cast<int16_t>(n),
                  SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS_WITH_INFO;
}

extern "C" {

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT type, SQLLEN offset) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = ConnTraceChannel(s->conn);
  TraceEnter(trace, "SQLFetchScroll(0x%08lx, %u, %ld)", TraceHandle(s), static_cast<unsigned>(type),
             static_cast<long>(offset));
  SQLRETURN rc;
  if (outside32(offset)) {
    // fetchBody would clear the old diagnostics, but it is not called on this path.
    ClearDiagnostics(nullptr, nullptr, s, nullptr);
    rc = refuse(s, kMsgRange);
  } else {
    rc = fetchBody(s, true, type, offset, nullptr, nullptr);
  }
  TraceReturn(trace, "SQLFetchScroll", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Runs as SQLFetchScroll, so it also needs an indicator for nulls and is traced under that name.
SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) { return SQLFetchScroll(handle, SQL_FETCH_NEXT, 0); }

SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT handle, SQLUSMALLINT type, SQLLEN offset, SQLULEN* rowCount,
                                   SQLUSMALLINT* rowStatus) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = ConnTraceChannel(s->conn);
  TraceEnter(trace, "SQLExtendedFetch(0x%08lx, %u, %ld, 0x%08lx, 0x%08lx)", TraceHandle(s), type,
             static_cast<long>(offset), TraceHandle(rowCount), TraceHandle(rowStatus));
  SQLRETURN rc;
  if (outside32(offset)) {
    ClearDiagnostics(nullptr, nullptr, s, nullptr);
    rc = refuse(s, kMsgRange);
  } else {
    // Unlike SQLFetchScroll, the row count and the statuses go to the caller's own arguments.
    rc = fetchBody(s, false, static_cast<int16_t>(type), offset, rowCount, rowStatus);
  }
  TraceReturn(trace, "SQLExtendedFetch", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// The cursor's concurrency, type, keyset size and ODBC 2 rowset size in one
// call, through the statement attributes.
SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT handle, SQLUSMALLINT concurrency, SQLLEN keyset,
                                      SQLUSMALLINT rowset) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = ConnTraceChannel(s->conn);
  TraceEnter(trace, "SQLSetScrollOptions(0x%08lx, %u, %ld, %u)", TraceHandle(s), concurrency,
             static_cast<long>(keyset), rowset);
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  SQLRETURN rc = SQL_SUCCESS;
  // A positive keyset size keeps this default; the special values below choose the other cursor
  // types.
  SQLULEN cursor = SQL_CURSOR_KEYSET_DRIVEN;
  if (keyset == SQL_SCROLL_FORWARD_ONLY) cursor = SQL_CURSOR_FORWARD_ONLY;
  else if (keyset == SQL_SCROLL_DYNAMIC) cursor = SQL_CURSOR_DYNAMIC;
  else if (keyset == SQL_SCROLL_STATIC) cursor = SQL_CURSOR_STATIC;
  if (s->asyncEnable != 0 && s->pendingFlag != 0) {
    rc = refuse(s, kMsgPending);
  } else if (s->state != kStmtAllocated) {
    // Scroll options can be set only before the statement is prepared or executed.
    rc = refuse(s, kMsgSequence);
  } else if (keyset < SQL_SCROLL_STATIC || rowset == 0 || (keyset > 0 && keyset < rowset)) {
    rc = refuse(s, kMsgKeyset);
  } else {
    // Only a positive keyset is passed on as a size: 100 with a rowset of 10 sets both numbers,
    // while a special value sets the keyset size to 0.
    const struct {
      SQLINTEGER attribute;
      SQLULEN value;
    } sets[] = {{SQL_ATTR_CONCURRENCY, concurrency},
                {SQL_ATTR_CURSOR_TYPE, cursor},
                {SQL_ATTR_KEYSET_SIZE, keyset > 0 ? static_cast<SQLULEN>(keyset) : 0},
                {SQL_ROWSET_SIZE, rowset}};
    for (const auto& a : sets) {
      const SQLRETURN one = SQLSetStmtAttr(s, a.attribute, reinterpret_cast<SQLPOINTER>(a.value), 0);
      // The first error stops the loop; attributes set before it stay set.
      if (one == SQL_ERROR) {
        rc = one;
        break;
      }
      // A warning is remembered while the remaining attributes are still set, and a later plain
      // success does not erase it.
      if (one == SQL_SUCCESS_WITH_INFO) rc = one;
    }
  }
  TraceReturn(trace, "SQLSetScrollOptions", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
