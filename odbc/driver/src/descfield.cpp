// The getters and setters of descriptor fields, one pair per kind of
// descriptor: explicit descriptors and the application descriptors keep
// records of their own (the statement's bindings for the implicit ones);
// the implementation descriptors read the statement's result columns and
// parameter descriptions.
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include "descfield.h"
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcproto/requests.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>

namespace {

// Reads and writes single descriptor fields, choosing the storage by descKind. DescGetField and
// DescSetField clear the descriptor's diagnostics first, then branch: explicit, ARD and APD
// descriptors go through getApp and setApp, which use this test to part record fields from header
// fields. An implicit application descriptor keeps its header in the StmtRecord, an explicit one
// in the DescRecord. The IRD answers from ColAttributeCore, the IPD from bound parameters combined
// with the server's parameter descriptions. Refusals are posted on the descriptor by fail, and
// writes to ARD records also raise the statement's bindingsChanged.
bool isRecordField(int16_t f) {
  switch (f) {
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_PRECISION: case SQL_DESC_SCALE:
    case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_INDICATOR_PTR: case SQL_DESC_DATA_PTR: case SQL_DESC_OCTET_LENGTH: case SQL_DESC_NUM_PREC_RADIX:
      return true;
    default:
      return false;
  }
}

// Posts the message on the descriptor, not on its statement, and hands back SQL_ERROR so that a
// caller can refuse a field in one return statement.
int32_t fail(DescRecord* d, int32_t message) {
  PostDescDiag(d, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// The caller names T explicitly, and T alone decides how many bytes the application's buffer must
// hold: put<int64_t> writes 8 bytes and reports 8. No buffer length is checked for these
// fixed-size fields.
template <typename T>
int32_t put(void* value, int32_t* outLength, T v) {
  // memcpy works for a buffer of any alignment, and a null buffer still gets the length reported
  // below.
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
  if (outLength != nullptr) *outLength = static_cast<int32_t>(sizeof v);
  return 0;
}

// The reported length is that of the whole text, not of the part copied. "INTEGER" into a 4-byte
// buffer leaves "INT" and a terminator, reports 7 and returns SQL_SUCCESS_WITH_INFO.
int32_t putText(DescRecord* d, void* value, int32_t bufferLength, int32_t* outLength, const char* text) {
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  if (outLength != nullptr) *outLength = static_cast<int32_t>(n);
  // A null buffer is a plain length query and succeeds. A real buffer with no room counts as
  // truncation when there is text, and nothing is written to it, not even a terminator.
  if (value == nullptr || bufferLength <= 0) {
    if (n == 0 || value == nullptr) return SQL_SUCCESS;
    PostDescDiag(d, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS_WITH_INFO;
  }
  // One byte is kept back for the terminator; bufferLength is at least 1 here, so the subtraction
  // cannot wrap.
  const size_t room = static_cast<size_t>(bufferLength) - 1;
  const size_t copy = n < room ? n : room;
  std::memcpy(value, text, copy);
  static_cast<char*>(value)[copy] = '\0';
  if (copy < n) {
    PostDescDiag(d, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    // 1 is the value of SQL_SUCCESS_WITH_INFO.
    return 1;
  }
  return 0;
}

// The radix of a type's precision: 10 for exact numbers, 2 for floating
// ones (C and SQL codes alike).
int32_t radixOf(int16_t t) {
  // C codes such as SQL_C_LONG, SQL_C_FLOAT and SQL_C_DOUBLE have the same values as SQL_INTEGER,
  // SQL_REAL and SQL_DOUBLE, so they are covered already, and a case of their own would be a
  // duplicate label. Types without a radix, text and dates among them, give 0.
  switch (t) {
    case SQL_C_UTINYINT: case SQL_C_UBIGINT: case SQL_C_STINYINT: case SQL_C_SBIGINT:
    case SQL_C_ULONG: case SQL_C_USHORT: case SQL_C_SLONG: case SQL_C_SSHORT:
    case SQL_TINYINT: case SQL_BIGINT: case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT:
      return 10;
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
      return 2;
    default:
      return 0;
  }
}

// The interval code of a date, time or timestamp type in either code.
int16_t intervalOf(int16_t t) {
  // The codes start at 1, so callers also use the result as a test: 0 means the type is not a date
  // or time type.
  if (t == SQL_DATE || t == SQL_TYPE_DATE) return SQL_CODE_DATE;
  if (t == SQL_TIME || t == SQL_TYPE_TIME) return SQL_CODE_TIME;
  if (t == SQL_TIMESTAMP || t == SQL_TYPE_TIMESTAMP) return SQL_CODE_TIMESTAMP;
  return 0;
}

// ODBC passes integer field values in the pointer argument itself, so the pointer is converted and
// never dereferenced. The result is signed, which lets callers catch zero and negative values
// before they narrow it.
intptr_t asInt(const void* value) { return reinterpret_cast<intptr_t>(value); }

// A statement attribute written for a descriptor header field; the
// statement's diagnostics are cleared afterwards.
int32_t stmtAttr(StmtRecord* s, int32_t attribute, uintptr_t value) {
  // The return code has to be taken before the clearing; it is all that the caller learns of the
  // outcome.
  const int32_t rc = DescApplyStmtAttr(s, attribute, value);
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  return rc;
}

// --- record 0 of a row descriptor -------------------------------------------

DescField bookmarkOf(const StmtRecord* s) {
  // Builds a temporary record from the statement's bookmark binding so that record 0 can use the
  // same getter and setter as the other records. Changes to it reach the statement only through
  // storeBookmark.
  DescField f = DescFieldNew();
  const BookmarkBinding& b = s->bookmarkBinding;
  // With no C type bound, the record keeps the types that DescFieldNew gave it.
  if (b.cType != 0) f.conciseType = f.type = b.cType;
  f.dataPtr = b.data;
  f.octetLength = b.bufferLength;
  f.octetLengthPtr = b.lengthPtr;
  f.indicatorPtr = b.indicatorPtr;
  return f;
}
// The way back from bookmarkOf. The binding has one type member, filled from conciseType, so the
// verbose type and interval code are not stored.
void storeBookmark(StmtRecord* s, const DescField& f) {
  BookmarkBinding& b = s->bookmarkBinding;
  b.cType = f.conciseType;
  b.data = f.dataPtr;
  b.bufferLength = f.octetLength;
  b.lengthPtr = f.octetLengthPtr;
  b.indicatorPtr = f.indicatorPtr;
  s->bindingsChanged = 1;
}

// --- application records -----------------------------------------------------

int32_t getAppRecord(DescRecord* d, const DescField& f, int16_t field, void* value, int32_t* outLength) {
  // Handles the same set of fields as isRecordField lets through, so a field added to one must be
  // added to the other and to setAppRecord. The template arguments fix the width the application
  // reads: 16 bits for types, 64 bits for lengths.
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: return put<int16_t>(value, outLength, f.conciseType);
    case SQL_DESC_TYPE: return put<int16_t>(value, outLength, f.type);
    case SQL_DESC_LENGTH: return put<int64_t>(value, outLength, f.length);
    case SQL_DESC_OCTET_LENGTH_PTR: return put<void*>(value, outLength, f.octetLengthPtr);
    case SQL_DESC_PRECISION: return put<int16_t>(value, outLength, f.precision);
    case SQL_DESC_SCALE: return put<int16_t>(value, outLength, f.scale);
    case SQL_DESC_DATETIME_INTERVAL_CODE: return put<int16_t>(value, outLength, f.intervalCode);
    case SQL_DESC_INDICATOR_PTR: return put<void*>(value, outLength, f.indicatorPtr);
    case SQL_DESC_DATA_PTR: return put<void*>(value, outLength, f.dataPtr);
    case SQL_DESC_OCTET_LENGTH: return put<int64_t>(value, outLength, f.octetLength);
    // The radix is worked out from the concise type at each read; setAppRecord accepts a written
    // radix and drops it.
    case SQL_DESC_NUM_PREC_RADIX: return put<int32_t>(value, outLength, radixOf(f.conciseType));
    default: return fail(d, kMsgBadField);
  }
}

// The connection's type table holds the SQL type (a date or time type in
// either of its codes).
bool serverHolds(const ConnRecord* conn, int16_t type) {
  // Without a connection or its server state no type counts as held, so ladderType ends with -1
  // for a C type that has a ladder.
  if (conn == nullptr || conn->server == nullptr) return false;
  // Maps the older codes 9 to 11 onto 91 to 93: SQL_TIME is 10, and 10 + 91 - 9 gives 92,
  // SQL_TYPE_TIME. The mapping goes one way only, which suits the ladders, since they list the
  // older codes.
  const int16_t other =
      type >= SQL_DATE && type <= SQL_TIMESTAMP ? static_cast<int16_t>(type + SQL_TYPE_DATE - SQL_DATE) : type;
  for (uint32_t i = 0; i < conn->server->typeCount; ++i) {
    const int16_t t = conn->server->types[i].sqlType;
    if (t == type || t == other) return true;
  }
  return false;
}

// The SQL type a parameter of C type c gets from the first type of its
// replacement ladder that the server holds (column size 0: unchanged).
// 1 found, 0 no ladder, -1 none held.
int32_t ladderType(const ConnRecord* conn, int16_t c, int16_t* sqlType, uint32_t* columnSize) {
  static const int16_t kExact[] = {SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER, SQL_DECIMAL, SQL_NUMERIC};
  static const int16_t kBinary[] = {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY};
  static const int16_t kText[] = {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR};
  static const int16_t kFloating[] = {SQL_REAL, SQL_FLOAT, SQL_DOUBLE};
  static const int16_t kDate[] = {SQL_DATE, SQL_TIMESTAMP};
  static const int16_t kTime[] = {SQL_TIME, SQL_TIMESTAMP};
  const int16_t* steps = nullptr;
  // count is the end index into the ladder, not the number of steps, so the loop tries the steps
  // from `from` up to count - 1.
  size_t from = 0, count = 0;
  uint32_t size = 0;
  switch (c) {
    // Starts at index 2, so the tries are SQL_INTEGER, SQL_DECIMAL, then SQL_NUMERIC; the two
    // narrower integer types are passed over. Whichever is found, the column size becomes 15.
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: steps = kExact, from = 2, count = 5, size = 15; break;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: steps = kExact, from = 1, count = 5, size = 5; break;
    case SQL_C_BINARY: steps = kBinary, count = 3; break;
    case SQL_C_CHAR: steps = kText, count = 3; break;
    case SQL_C_FLOAT: steps = kFloating, count = 3; break;
    // Begins at SQL_FLOAT, so a double is never matched to SQL_REAL.
    case SQL_C_DOUBLE: steps = kFloating, from = 1, count = 3; break;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: steps = kDate, count = 2, size = 6; break;
    case SQL_C_TIME: case SQL_C_TYPE_TIME: steps = kTime, count = 2, size = 6; break;
    default: return 0;
  }
  for (size_t i = from; i < count; ++i) {
    if (!serverHolds(conn, steps[i])) continue;
    *sqlType = steps[i];
    if (size != 0) *columnSize = size;
    return 1;
  }
  // Neither output has been written when this is reached.
  return -1;
}

// f may be a record of d, the bookmark of an explicit descriptor, or the temporary copy from
// bookmarkOf. Integer fields arrive in the pointer value itself. The record number is used only to
// fill paramNumber when data is bound.
int32_t setAppRecord(DescRecord* d, DescField* f, uint32_t number, int16_t field, const void* value) {
  // precisionSet and scaleSet mark values the application wrote itself; for an APD the values are
  // stored without the marks.
  const bool keepsFlags = d->descKind == kDescExplicit || d->descKind == kDescArd;
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: {
      const auto t = static_cast<int16_t>(asInt(value));
      f->conciseType = t;
      f->type = t;
      f->intervalCode = 0;
      // For SQL_TYPE_TIMESTAMP (93) the concise type stays 93, the type becomes SQL_DATETIME and
      // the interval code 3. For other types the type equals the concise type and the code is 0.
      if (const int16_t code = intervalOf(t)) f->type = SQL_DATETIME, f->intervalCode = code;
      DescDefaultPrecision(f);
      return 0;
    }
    case SQL_DESC_TYPE: {
      const auto t = static_cast<int16_t>(asInt(value));
      f->type = t;
      // SQL_DATETIME alone does not say which date or time type is meant, so the concise type
      // stays 0 until SQL_DESC_DATETIME_INTERVAL_CODE is written and fills it in. The type
      // therefore has to be set before the code, because setting the type resets the code.
      f->conciseType = t == SQL_DATETIME ? 0 : t;
      f->intervalCode = 0;
      DescDefaultPrecision(f);
      // The order of the tests matters, because ladderType writes sqlType and columnSize. It runs
      // only for an APD record that has no SQL type yet, so a type chosen earlier is kept. A
      // result of 0, no ladder for this C type, is not an error.
      if (d->descKind == kDescApd && f->sqlType == 0 && ladderType(d->conn, t, &f->sqlType, &f->columnSize) == -1)
        return fail(d, kMsgNotCapable);
      return 0;
    }
    case SQL_DESC_DATETIME_INTERVAL_CODE: {
      const auto code = static_cast<int16_t>(asInt(value));
      f->intervalCode = code;
      // Codes 1 to 3 give concise types 91 to 93: for SQL_CODE_TIME, 91 - 1 + 2 is 92. Any other
      // code is stored without touching the types.
      if (code >= SQL_CODE_DATE && code <= SQL_CODE_TIMESTAMP) {
        f->type = SQL_DATETIME;
        f->conciseType = static_cast<int16_t>(SQL_TYPE_DATE - SQL_CODE_DATE + code);
      }
      return 0;
    }
    case SQL_DESC_LENGTH: f->length = static_cast<int64_t>(asInt(value)); return 0;
    case SQL_DESC_OCTET_LENGTH: f->octetLength = static_cast<int64_t>(asInt(value)); return 0;
    case SQL_DESC_OCTET_LENGTH_PTR: f->octetLengthPtr = static_cast<int64_t*>(const_cast<void*>(value)); return 0;
    case SQL_DESC_INDICATOR_PTR: f->indicatorPtr = static_cast<int64_t*>(const_cast<void*>(value)); return 0;
    case SQL_DESC_PRECISION:
      f->precision = static_cast<int16_t>(asInt(value));
      if (keepsFlags) f->precisionSet = 1;
      return 0;
    case SQL_DESC_SCALE:
      f->scale = static_cast<int16_t>(asInt(value));
      if (keepsFlags) f->scaleSet = 1;
      return 0;
    // Accepted so that a caller writing all fields in turn is not refused; nothing is stored, as
    // the getter derives the radix from the type.
    case SQL_DESC_NUM_PREC_RADIX: return 0;
    case SQL_DESC_DATA_PTR: {
      f->dataPtr = const_cast<void*>(value);
      // A null pointer unbinds the data without a consistency check, and the parameter members set
      // below stay as they were.
      if (value == nullptr) return 0;
      // The check runs with the new pointer already in the record. If it fails the record is left
      // unbound; the earlier pointer is not restored.
      if (DescCheckConsistency(f) != 0) {
        f->dataPtr = nullptr;
        return fail(d, kMsgInconsistent);
      }
      // Only descriptors that can serve as an APD carry parameter data. The type defaults to input
      // only when none was set, so binding new data keeps an input/output or output parameter as
      // it was.
      if (d->descKind == kDescExplicit || d->descKind == kDescApd) {
        f->paramFlags |= kParamBound;
        if (f->paramType == 0) f->paramType = SQL_PARAM_INPUT;
        f->boundData = f->dataPtr;
        f->paramNumber = number;
      }
      return 0;
    }
    default:
      return fail(d, kMsgBadField);
  }
}

// The record to write, grown to `number` records when needed.
DescField* recordForSet(DescRecord* d, uint32_t number, int32_t* rc) {
  // Records are numbered from 1 and kept at slots[number - 1], so number must be at least 1;
  // callers deal with record 0 and negative numbers first. On failure the result is null, with the
  // diagnostic posted and its code in *rc.
  RecArray* records = DescRecordsOf(d, true);
  if (records == nullptr) {
    *rc = fail(d, kMsgNoMemory);
    return nullptr;
  }
  // Writing record 5 of a descriptor that has 2 appends records 3, 4 and 5. If an append fails,
  // the ones already added stay.
  while (RecArrayCount(records) < number) {
    const DescField fresh = DescFieldNew();
    if (RecArrayAppend(records, &fresh) != kRecOk) {
      *rc = fail(d, kMsgNoMemory);
      return nullptr;
    }
  }
  auto* f = static_cast<DescField*>(records->slots[number - 1]);
  // A slot not marked present starts again from the defaults, so values left in it do not show up
  // beside the newly written field.
  if (f->present == 0) *f = DescFieldNew();
  *rc = 0;
  return f;
}

// Sets the number of records: those above the count are removed from the end, and missing ones are
// added by recordForSet. Going from 5 to 3 removes record 5, then 4. A count of zero or less
// removes them all.
int32_t setCount(DescRecord* d, intptr_t count) {
  RecArray* records = DescRecordsOf(d, true);
  if (records == nullptr) return fail(d, kMsgNoMemory);
  const uint32_t want = count > 0 ? static_cast<uint32_t>(count) : 0;
  while (RecArrayCount(records) > want) RecArrayRemoveAt(records, RecArrayCount(records) - 1);
  int32_t rc = 0;
  // Asking for the last wanted record is enough to create every missing one before it. It is
  // skipped for 0, since slots[want - 1] would then lie outside the array.
  if (want > 0 && recordForSet(d, want, &rc) == nullptr) return rc;
  if (d->descKind == kDescArd && DescStmt(d) != nullptr) DescStmt(d)->bindingsChanged = 1;
  return 0;
}

// Array size and bind type of an explicit descriptor reach the first
// statement of its list that uses it.
int32_t propagate(DescRecord* d, int16_t field, uintptr_t value) {
  // The slots hold the address of a StmtRecord pointer, hence the double indirection. The row role
  // is tested first, so a descriptor that one statement uses as both ARD and APD passes on the row
  // attribute only.
  for (uint32_t i = 0; i < RecArrayCount(d->statements); ++i) {
    StmtRecord* s = *static_cast<StmtRecord**>(d->statements->slots[i]);
    int32_t attribute = 0;
    if (s->explicitArd == d) attribute = field == SQL_DESC_ARRAY_SIZE ? SQL_ATTR_ROW_ARRAY_SIZE : SQL_ATTR_ROW_BIND_TYPE;
    else if (s->explicitApd == d) attribute = field == SQL_DESC_ARRAY_SIZE ? SQL_ATTR_PARAMSET_SIZE : SQL_ATTR_PARAM_BIND_TYPE;
    else continue;
    // Any nonzero result becomes 1, SQL_SUCCESS_WITH_INFO: the descriptor's own value is already
    // stored at this point, so the write itself took place.
    return stmtAttr(s, attribute, value) != 0 ? 1 : 0;
  }
  return 0;
}

// For each header field the ARD and APD read the statement's member and an explicit descriptor
// reads its own. The statement is dereferenced only for the two implicit kinds.
int32_t getAppHeader(DescRecord* d, int16_t field, void* value, int32_t* outLength) {
  StmtRecord* s = DescStmt(d);
  const bool ard = d->descKind == kDescArd, apd = d->descKind == kDescApd;
  switch (field) {
    case SQL_DESC_COUNT:
      // The count comes from DescBoundCount over the records, not from the length of the array
      // that setCount changes.
      return put<int16_t>(value, outLength, static_cast<int16_t>(DescBoundCount(DescRecordsOf(d, false))));
    case SQL_DESC_ARRAY_SIZE:
      return put<uint64_t>(value, outLength, ard ? s->rowArraySize : apd ? s->paramsetSize : d->arraySize);
    case SQL_DESC_ARRAY_STATUS_PTR:
      return put<void*>(value, outLength, ard ? s->rowOperationPtr : apd ? s->paramOperationPtr : d->arrayStatusPtr);
    case SQL_DESC_BIND_OFFSET_PTR:
      return put<void*>(value, outLength, ard ? s->rowBindOffsetPtr : apd ? s->paramBindOffsetPtr : d->bindOffsetPtr);
    case SQL_DESC_BIND_TYPE:
      return put<int32_t>(value, outLength,
                          static_cast<int32_t>(ard ? s->rowBindType : apd ? s->paramBindType : d->bindType));
    case SQL_DESC_ALLOC_TYPE:
      return put<int16_t>(value, outLength, d->allocType == kDescAllocExplicit ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_ROWVER:
      return fail(d, kMsgFixedField);
    default:
      return fail(d, kMsgBadField);
  }
}

int32_t setAppHeader(DescRecord* d, int16_t field, const void* value) {
  // Used only when ard or apd holds; the branches for explicit descriptors do not touch it.
  StmtRecord* s = DescStmt(d);
  const bool ard = d->descKind == kDescArd, apd = d->descKind == kDescApd;
  switch (field) {
    case SQL_DESC_COUNT:
      return setCount(d, asInt(value));
    case SQL_DESC_ARRAY_SIZE: {
      const auto want = static_cast<uint64_t>(asInt(value));
      if (!ard && !apd) {
        int32_t rc = 0;
        d->arraySize = want;
        // The test is on the signed value: as an unsigned number, -1 would look like a huge array
        // size. Zero or less is stored as 1, with a message that the value was changed.
        if (asInt(value) < 1) {
          d->arraySize = 1;
          PostDescDiag(d, kMsgValueChanged, 0, nullptr, SQL_SUCCESS_WITH_INFO);
          rc = 1;
        }
        // The corrected size is passed on, not the one asked for. Both a corrected value and a
        // trouble with the statement end as 1.
        return propagate(d, field, static_cast<uintptr_t>(d->arraySize)) != 0 ? 1 : rc;
      }
      uint32_t& current = ard ? s->rowArraySize : s->paramsetSize;
      // An unchanged row array size returns before the statement attribute is set. An APD does not
      // take this shortcut.
      if (ard && want == current && want >= 1) return 0;
      int32_t rc = 0;
      uint64_t stored = want;
      if (asInt(value) < 1) {
        stored = 1;
        PostDescDiag(d, kMsgValueChanged, 0, nullptr, SQL_SUCCESS_WITH_INFO);
        rc = 1;
      }
      // stmtAttr clears the statement's diagnostics only, so the value-changed message posted on
      // the descriptor survives this call.
      const int32_t set = stmtAttr(s, ard ? SQL_ATTR_ROW_ARRAY_SIZE : SQL_ATTR_PARAMSET_SIZE, static_cast<uintptr_t>(stored));
      // A nonzero result from the statement takes precedence over the 1 for a corrected value.
      return set != 0 ? set : rc;
    }
    case SQL_DESC_ARRAY_STATUS_PTR: {
      // The conditional below selects the member itself, not a copy of it, so the assignment lands
      // in the statement for ARD and APD and in the descriptor otherwise.
      auto* p = static_cast<uint16_t*>(const_cast<void*>(value));
      (ard ? s->rowOperationPtr : apd ? s->paramOperationPtr : d->arrayStatusPtr) = p;
      return 0;
    }
    case SQL_DESC_BIND_OFFSET_PTR: {
      auto* p = static_cast<int64_t*>(const_cast<void*>(value));
      (ard ? s->rowBindOffsetPtr : apd ? s->paramBindOffsetPtr : d->bindOffsetPtr) = p;
      return 0;
    }
    case SQL_DESC_BIND_TYPE: {
      const auto type = static_cast<uint32_t>(asInt(value));
      if (apd) {
        // Parameters of an implicit APD are bound by column only, and a row-wise structure size is
        // refused.
        if (type != 0) return fail(d, kMsgRowWiseParams);
        return stmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN);
      }
      if (ard) return type == s->rowBindType ? 0 : stmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, type);
      d->bindType = type;
      return propagate(d, field, type);
    }
    // The rows-processed pointer belongs to the implementation descriptors, where setIrd and
    // setIpd accept it.
    case SQL_DESC_ROWS_PROCESSED_PTR: case SQL_DESC_ALLOC_TYPE:
      return fail(d, kMsgBadField);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_ROWVER:
      return fail(d, kMsgFixedField);
    default:
      return fail(d, kMsgBadField);
  }
}

// Header fields are answered before the record number is looked at, so any number will do for
// them. Only record fields go on to the checks on number.
int32_t getApp(DescRecord* d, int16_t number, int16_t field, void* value, int32_t* outLength) {
  if (!isRecordField(field)) return getAppHeader(d, field, value, outLength);
  if (number < 0) return fail(d, kMsgBadIndex);
  if (number == 0) {
    if (d->descKind == kDescExplicit) return getAppRecord(d, d->bookmark, field, value, outLength);
    // Parameters have no record 0. For an ARD it exists only while the statement uses bookmarks.
    // The APD test comes first, so useBookmarks is read for an ARD only.
    if (d->descKind == kDescApd || DescStmt(d)->useBookmarks == 0) return fail(d, kMsgBadIndex);
    return getAppRecord(d, bookmarkOf(DescStmt(d)), field, value, outLength);
  }
  const DescField* f = DescFieldAt(DescRecordsOf(d, false), static_cast<uint32_t>(number));
  // A record that does not exist is reported as SQL_NO_DATA and posts no diagnostic, unlike a bad
  // index.
  if (f == nullptr) return SQL_NO_DATA;
  return getAppRecord(d, *f, field, value, outLength);
}

int32_t setApp(DescRecord* d, int16_t number, int16_t field, const void* value) {
  if (!isRecordField(field)) return setAppHeader(d, field, value);
  if (number < 0) return fail(d, kMsgBadIndex);
  if (number == 0) {
    // A write to record 0 of an APD is accepted and ignored, whereas reading it is refused.
    if (d->descKind == kDescApd) return 0;
    if (d->descKind == kDescExplicit) {
      d->bookmark.present = 1;
      return setAppRecord(d, &d->bookmark, 0, field, value);
    }
    if (DescStmt(d)->useBookmarks == 0) return fail(d, kMsgBadIndex);
    // Reads the binding into a record, changes one field and writes it back. The write-back
    // happens on failure too, so a data pointer that setAppRecord cleared as inconsistent is also
    // cleared in the statement.
    DescField f = bookmarkOf(DescStmt(d));
    const int32_t rc = setAppRecord(d, &f, 0, field, value);
    storeBookmark(DescStmt(d), f);
    return rc;
  }
  int32_t rc = 0;
  DescField* f = recordForSet(d, static_cast<uint32_t>(number), &rc);
  if (f == nullptr) return rc;
  rc = setAppRecord(d, f, static_cast<uint32_t>(number), field, value);
  // Raised whatever the result, because a refused data pointer still changes the record by
  // unbinding it.
  if (d->descKind == kDescArd) DescStmt(d)->bindingsChanged = 1;
  return rc;
}

// --- the implementation row descriptor ---------------------------------------

const ResultColumn* resultColumn(const StmtRecord* s, uint32_t n) {
  // Column numbers start at 1, so column 1 is slots[0]. Null stands for no result columns, column
  // 0 or a number past the end.
  if (s->resultColumns == nullptr || n == 0 || n > RecArrayCount(s->resultColumns)) return nullptr;
  return static_cast<const ResultColumn*>(s->resultColumns->slots[n - 1]);
}

// Unlike column and parameter numbers, the index starts at 0. Null comes back when there is no
// connection, server state or type table, or when the index is past the end.
const ServerTypeRow* typeRow(const StmtRecord* s, uint32_t index) {
  const ConnServerState* server = s->conn != nullptr ? s->conn->server : nullptr;
  if (server == nullptr || server->types == nullptr || index >= server->typeCount) return nullptr;
  return &server->types[index];
}

// Names the fields that depend on a described result. The status and rows-processed pointers and
// the allocation type are not among them, so getIrd answers those in any statement state.
bool needsPrepared(int16_t f) {
  switch (f) {
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_UPDATABLE: case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_SEARCHABLE:
    case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_COUNT: case SQL_DESC_TYPE:
    case SQL_DESC_LENGTH: case SQL_DESC_PRECISION: case SQL_DESC_SCALE: case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_NULLABLE: case SQL_DESC_NAME: case SQL_DESC_UNNAMED: case SQL_DESC_OCTET_LENGTH:
      return true;
    default:
      return false;
  }
}

// Decides which output getIrd takes from ColAttributeCore: the text buffer for these fields, the
// numeric value for the others.
bool isTextField(int16_t f) {
  switch (f) {
    case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_NAME:
      return true;
    default:
      return false;
  }
}

// The statement's records of a failed column-attribute read, moved to the
// descriptor.
int32_t movedFailure(DescRecord* d, StmtRecord* s, int32_t rc) {
  // Also used for warnings such as truncation, as getIrd calls it for any nonzero code. The array
  // on the descriptor is created only when there is a record to move.
  for (uint32_t i = 0; s->diagnostics != nullptr && i < RecArrayCount(s->diagnostics); ++i) {
    if (d->diagnostics == nullptr) d->diagnostics = RecArrayCreate(3, sizeof(DiagRecord), 0, 0);
    // The moved record takes over the text, so the pointer in the statement's record is nulled
    // before ClearDiagnostics runs; otherwise both records would refer to the same text. A record
    // that could not be appended keeps its text and is cleared with the statement.
    if (d->diagnostics != nullptr && RecArrayAppend(d->diagnostics, s->diagnostics->slots[i]) == kRecOk)
      static_cast<DiagRecord*>(s->diagnostics->slots[i])->text = nullptr;
  }
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  if (rc == 1) return 1;
  return rc;
}

// Record 0 has no result column behind it, so the answers are constants. Only the type, its name,
// the unsigned flag and the literal quotes depend on whether the bookmark is variable-length.
int32_t getIrdBookmark(DescRecord* d, int16_t field, void* value, int32_t bufferLength, int32_t* outLength) {
  const bool variable = DescStmt(d)->useBookmarks == SQL_UB_VARIABLE;
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: return put<int16_t>(value, outLength, variable ? SQL_BINARY : SQL_INTEGER);
    case SQL_DESC_DISPLAY_SIZE: return put<int64_t>(value, outLength, 11);
    case SQL_DESC_UNSIGNED: return put<int16_t>(value, outLength, variable ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_FIXED_PREC_SCALE: case SQL_DESC_UPDATABLE: return put<int16_t>(value, outLength, 0);
    case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: return put<int32_t>(value, outLength, 0);
    case SQL_DESC_SEARCHABLE: return put<int16_t>(value, outLength, SQL_PRED_BASIC);
    case SQL_DESC_TYPE_NAME: return putText(d, value, bufferLength, outLength, variable ? "BINARY" : "INTEGER");
    case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: return putText(d, value, bufferLength, outLength, variable ? "'" : "");
    case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME: case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME: case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_NAME:
      return putText(d, value, bufferLength, outLength, "");
    case SQL_DESC_NUM_PREC_RADIX: return put<int32_t>(value, outLength, 10);
    case SQL_DESC_LENGTH: return put<int64_t>(value, outLength, 4);
    case SQL_DESC_PRECISION: return put<int16_t>(value, outLength, 10);
    case SQL_DESC_SCALE: case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_NULLABLE: return put<int16_t>(value, outLength, 0);
    case SQL_DESC_UNNAMED: return put<int16_t>(value, outLength, SQL_UNNAMED);
    case SQL_DESC_OCTET_LENGTH: return put<int64_t>(value, outLength, 0);
    default: return fail(d, kMsgBadField);
  }
}

int32_t getIrd(DescRecord* d, int16_t number, int16_t field, void* value, int32_t bufferLength, int32_t* outLength) {
  StmtRecord* s = DescStmt(d);
  // A range check on the state, so it relies on the order of the state constants from
  // kStmtPrepared to kStmtOnRow. It comes before everything else, so even the column count is
  // refused outside that range.
  if (needsPrepared(field) && (s->state < kStmtPrepared || s->state > kStmtOnRow)) return fail(d, kMsgNotPrepared);
  switch (field) {
    case SQL_DESC_COUNT: return put<int16_t>(value, outLength, static_cast<int16_t>(RecArrayCount(s->resultColumns)));
    case SQL_DESC_ARRAY_STATUS_PTR: return put<void*>(value, outLength, s->rowStatusPtr);
    case SQL_DESC_ROWS_PROCESSED_PTR: return put<void*>(value, outLength, s->rowsFetchedPtr);
    case SQL_DESC_ALLOC_TYPE: return put<int16_t>(value, outLength, SQL_DESC_ALLOC_AUTO);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_ROWVER: return fail(d, kMsgFixedField);
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_BIND_OFFSET_PTR: case SQL_DESC_BIND_TYPE: case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_DATA_PTR: case SQL_DESC_PARAMETER_TYPE:
      return fail(d, kMsgBadField);
    default: break;
  }
  if (number < 0) return fail(d, kMsgBadIndex);
  if (number == 0) {
    if (s->useBookmarks == 0) return fail(d, kMsgBadIndex);
    return getIrdBookmark(d, field, value, bufferLength, outLength);
  }
  // Checks that the column exists before ColAttributeCore is asked, so a number past the end gives
  // SQL_NO_DATA and not an error.
  if (resultColumn(s, static_cast<uint32_t>(number)) == nullptr) return SQL_NO_DATA;
  const auto column = static_cast<uint16_t>(number);
  int32_t numeric = 0;
  // The interval code is derived from the column's concise type: SQL_TYPE_TIMESTAMP gives 3, a
  // type that is no date or time gives 0.
  if (field == SQL_DESC_DATETIME_INTERVAL_CODE) {
    const int32_t rc = ColAttributeCore(s, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &numeric);
    if (rc != 0) return movedFailure(d, s, rc);
    return put<int16_t>(value, outLength, intervalOf(static_cast<int16_t>(numeric)));
  }
  if (isTextField(field)) {
    int16_t length = 0;
    // ColAttributeCore takes a 16-bit buffer length, so a larger one is capped: 40000 is passed as
    // 32767. A plain cast would turn it negative.
    const int32_t rc = ColAttributeCore(s, column, static_cast<uint16_t>(field), value,
                                        static_cast<int16_t>(bufferLength > INT16_MAX ? INT16_MAX : bufferLength),
                                        &length, nullptr);
    // Set before the result is examined, so the application also learns the length when the text
    // was truncated.
    if (outLength != nullptr) *outLength = length;
    return rc == 0 ? 0 : movedFailure(d, s, rc);
  }
  const int32_t rc = ColAttributeCore(s, column, static_cast<uint16_t>(field), nullptr, 0, nullptr, &numeric);
  if (rc != 0) return movedFailure(d, s, rc);
  // ColAttributeCore delivers every number as 32 bits; the field decides whether 8, 4 or 2 bytes
  // are written to the application.
  switch (field) {
    case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH: case SQL_DESC_DISPLAY_SIZE: return put<int64_t>(value, outLength, numeric);
    case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_NUM_PREC_RADIX: return put<int32_t>(value, outLength, numeric);
    default: return put<int16_t>(value, outLength, static_cast<int16_t>(numeric));
  }
}

// Only the two pointers that belong to the statement can be written; the column descriptions are
// read-only. The record number is not passed in, since both are header fields.
int32_t setIrd(DescRecord* d, int16_t field, const void* value) {
  StmtRecord* s = DescStmt(d);
  switch (field) {
    case SQL_DESC_ARRAY_STATUS_PTR: s->rowStatusPtr = static_cast<uint16_t*>(const_cast<void*>(value)); return 0;
    case SQL_DESC_ROWS_PROCESSED_PTR: s->rowsFetchedPtr = const_cast<void*>(value); return 0;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_ROWVER: return fail(d, kMsgFixedField);
    default: return fail(d, kMsgIrdTarget);
  }
}

// --- the implementation parameter descriptor ---------------------------------

const DescField* boundParam(StmtRecord* s, uint32_t n) {
  // An explicit APD assigned to the statement replaces its own parameter bindings entirely; the
  // two are not merged.
  RecArray* records = s->explicitApd != nullptr ? s->explicitApd->records : s->paramBindings;
  return DescFieldAt(records, n);
}

const ParamDescEntry* paramDesc(const StmtRecord* s, uint32_t n) {
  if (s->paramDescs == nullptr || n == 0 || n > RecArrayCount(s->paramDescs)) return nullptr;
  return static_cast<const ParamDescEntry*>(s->paramDescs->slots[n - 1]);
}

// Answers from two sources: p, the application's binding, gives the SQL type, size and parameter
// type, while e, the server's description, gives the flags, type name and octet length. Either may
// be missing.
int32_t getIpd(DescRecord* d, int16_t number, int16_t field, void* value, int32_t bufferLength, int32_t* outLength) {
  StmtRecord* s = DescStmt(d);
  switch (field) {
    case SQL_DESC_COUNT:
      // Without descriptions from the server, the count falls back to the statement's paramCount.
      return put<int16_t>(value, outLength,
                          static_cast<int16_t>(s->paramDescs != nullptr ? RecArrayCount(s->paramDescs) : s->paramCount));
    case SQL_DESC_ARRAY_STATUS_PTR: return put<void*>(value, outLength, s->paramStatusPtr);
    case SQL_DESC_ROWS_PROCESSED_PTR: return put<void*>(value, outLength, s->paramsProcessedPtr);
    case SQL_DESC_ALLOC_TYPE: return put<int16_t>(value, outLength, SQL_DESC_ALLOC_AUTO);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_ROWVER: return fail(d, kMsgFixedField);
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_BIND_OFFSET_PTR: case SQL_DESC_BIND_TYPE: case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_DATA_PTR:
      return fail(d, kMsgBadField);
    default: break;
  }
  if (number <= 0) return fail(d, kMsgBadIndex);
  const DescField* p = boundParam(s, static_cast<uint32_t>(number));
  const ParamDescEntry* e = paramDesc(s, static_cast<uint32_t>(number));
  // One source is enough for an answer; only a parameter that is neither bound nor described gives
  // SQL_NO_DATA.
  if (p == nullptr && e == nullptr) return SQL_NO_DATA;
  // An empty record takes the place of a missing binding, so the cases below need no null test for
  // p. Its SQL type and sizes read as 0.
  const DescField none{};
  if (p == nullptr) p = &none;
  const ServerTypeRow* row = e != nullptr ? typeRow(s, e->serverTypeIndex) : nullptr;
  const int16_t serverType = row != nullptr ? row->sqlType : 0;
  const uint32_t size = e != nullptr ? e->columnSize : 0;
  const int16_t t = p->sqlType;
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: return put<int16_t>(value, outLength, t);
    case SQL_DESC_TYPE: return put<int16_t>(value, outLength, intervalOf(t) != 0 ? SQL_DATETIME : t);
    case SQL_DESC_LENGTH: return put<int64_t>(value, outLength, p->columnSize);
    case SQL_DESC_PRECISION: {
      // The binding's type decides first: SQL_DECIMAL with column size 12 gives 12,
      // SQL_TYPE_TIMESTAMP with 3 decimal digits gives 3. For other types the server's type
      // decides: the listed character and binary types give 0, the rest the server's column size.
      int16_t v;
      if (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE)
        v = static_cast<int16_t>(p->columnSize);
      else if (t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP)
        v = p->decimalDigits;
      else if (serverType == SQL_GUID || serverType == SQL_LONGVARBINARY || serverType == SQL_BINARY ||
               serverType == SQL_LONGVARCHAR || serverType == SQL_CHAR || serverType == SQL_VARCHAR)
        v = 0;
      else v = static_cast<int16_t>(size);
      return put<int16_t>(value, outLength, v);
    }
    case SQL_DESC_SCALE:
      return put<int16_t>(value, outLength,
                          t == SQL_NUMERIC || t == SQL_DECIMAL ? p->decimalDigits : static_cast<int16_t>(e != nullptr ? e->decimalDigits : 0));
    case SQL_DESC_DATETIME_INTERVAL_CODE: return put<int16_t>(value, outLength, intervalOf(t));
    case SQL_DESC_NULLABLE: return put<int16_t>(value, outLength, SQL_NULLABLE);
    case SQL_DESC_UNNAMED: return put<int16_t>(value, outLength, SQL_UNNAMED);
    case SQL_DESC_NAME: case SQL_DESC_LOCAL_TYPE_NAME: return putText(d, value, bufferLength, outLength, "");
    case SQL_DESC_OCTET_LENGTH: {
      // Only character and binary server types report a length, the server's column size; an
      // undescribed parameter has server type 0 and so reports 0.
      const bool sized = serverType == SQL_LONGVARBINARY || serverType == SQL_VARBINARY || serverType == SQL_BINARY ||
                         serverType == SQL_LONGVARCHAR || serverType == SQL_CHAR || serverType == SQL_VARCHAR;
      return put<int64_t>(value, outLength, sized ? size : 0);
    }
    // Signed (bit 6) and updatable (bit 10) as the server describes the parameter.
    case SQL_DESC_UNSIGNED: return put<int16_t>(value, outLength, e != nullptr && (e->flags & 0x40u) != 0 ? 0 : 1);
    case SQL_DESC_FIXED_PREC_SCALE: return put<int16_t>(value, outLength, radixOf(t) == 10 ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_UPDATABLE: return put<int16_t>(value, outLength, e != nullptr && (e->flags & 0x400u) != 0 ? 1 : 0);
    case SQL_DESC_CASE_SENSITIVE: return put<int32_t>(value, outLength, e != nullptr ? static_cast<int32_t>(e->flags & 4) : 0);
    case SQL_DESC_TYPE_NAME: return putText(d, value, bufferLength, outLength, row != nullptr ? row->typeName : "");
    case SQL_DESC_NUM_PREC_RADIX: return put<int32_t>(value, outLength, radixOf(t));
    case SQL_DESC_PARAMETER_TYPE: return put<int16_t>(value, outLength, p->paramType);
    default: return fail(d, kMsgBadField);
  }
}

int32_t setIpd(DescRecord* d, int16_t field, const void* value) {
  StmtRecord* s = DescStmt(d);
  switch (field) {
    case SQL_DESC_ARRAY_STATUS_PTR: s->paramStatusPtr = static_cast<uint16_t*>(const_cast<void*>(value)); return 0;
    case SQL_DESC_ROWS_PROCESSED_PTR: s->paramsProcessedPtr = const_cast<void*>(value); return 0;
    // The name fields are accepted and dropped: getIpd goes on reporting an empty name and
    // SQL_UNNAMED.
    case SQL_DESC_NAME: case SQL_DESC_UNNAMED: return 0;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: case SQL_DESC_ROWVER: return fail(d, kMsgFixedField);
    default: return fail(d, kMsgBadField);
  }
}

}  // namespace

int32_t DescApplyStmtAttr(StmtRecord* s, int32_t attribute, uintptr_t value) {
  // Goes through the ODBC entry point, so the attribute gets the same treatment as one set by the
  // application. The value travels in the pointer, and the length argument is 0 because it is not
  // a string.
  return SQLSetStmtAttr(s, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
}

int32_t DescGetField(DescRecord* d, int16_t number, int16_t field, void* value, int32_t bufferLength,
                     int32_t* outLength) {
  // Clearing first means that the diagnostics found afterwards belong to this call alone. d is
  // dereferenced without a test, so callers must pass a valid descriptor.
  ClearDiagnostics(nullptr, nullptr, nullptr, d);
  switch (d->descKind) {
    // bufferLength is not passed on, since application descriptors have no text fields.
    case kDescExplicit: case kDescArd: case kDescApd: return getApp(d, number, field, value, outLength);
    case kDescIrd: return getIrd(d, number, field, value, bufferLength, outLength);
    case kDescIpd: return getIpd(d, number, field, value, bufferLength, outLength);
    default: return fail(d, kMsgGeneral);
  }
}

int32_t DescSetField(DescRecord* d, int16_t number, int16_t field, const void* value) {
  ClearDiagnostics(nullptr, nullptr, nullptr, d);
  switch (d->descKind) {
    case kDescExplicit: case kDescArd: case kDescApd: return setApp(d, number, field, value);
    // The number is dropped for both implementation descriptors, so a write to them is judged by
    // its field alone.
    case kDescIrd: return setIrd(d, field, value);
    case kDescIpd: return setIpd(d, field, value);
    default: return fail(d, kMsgGeneral);
  }
}

// Clears just the data pointer: the record, its types and its length pointers stay, and the array
// does not shrink. Record 0, negative numbers and implementation descriptors are ignored silently,
// and existing diagnostics are left alone.
void DescUnbindRecord(DescRecord* d, int16_t number) {
  if (number < 1 || (d->descKind != kDescExplicit && d->descKind != kDescArd && d->descKind != kDescApd)) return;
  if (DescField* f = DescFieldAt(DescRecordsOf(d, false), static_cast<uint32_t>(number))) {
    f->dataPtr = nullptr;
    if (d->descKind == kDescArd) DescStmt(d)->bindingsChanged = 1;
  }
}
