// The descriptor entry points: fields and records read and written, a
// descriptor copied into another, and the descriptor branch of handle
// allocation and release.
#include <qlodbcdrv/desc.h>
#include "descentry.h"
#include "descfield.h"
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/trace.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>
#include <iterator>

namespace {


// Compares against kDescApd as the highest kind, so it depends on how the kinds are numbered.
bool knownKind(const DescRecord* d) { return d->descKind <= kDescApd; }

// The entry points call this before their bodies check the handle, so an invalid handle must yield
// a null channel here and not be followed.
TraceChannel* traceOf(void* handle) {
  const DescRecord* d = DescFromHandle(handle);
  return d != nullptr ? ConnTraceChannel(d->conn) : nullptr;
}

// The entry's form of a field write: record fields other than the three
// pointers and the bind offset unbind the record first.
int32_t setThroughEntry(DescRecord* d, int16_t number, int16_t field, const void* value) {
  if (number >= 1 && field != SQL_DESC_DATA_PTR && field != SQL_DESC_OCTET_LENGTH_PTR &&
      field != SQL_DESC_INDICATOR_PTR && field != SQL_DESC_BIND_OFFSET_PTR)
    DescUnbindRecord(d, number);
  // Header writes, with number 0, arrive here without an unbind. SetDescRecBody calls DescSetField
  // directly and so skips this step.
  return DescSetField(d, number, field, value);
}

// These are the kinds for which DescRecordsOf can supply a record array.
bool isApplication(const DescRecord* d) {
  return d->descKind == kDescExplicit || d->descKind == kDescArd || d->descKind == kDescApd;
}

// Copy orders: header fields, then record fields. For the application
// kinds the type goes first: written after the concise type it would
// reset a datetime record's interval code.
constexpr int16_t kIrdHeader[] = {21, 34, 1001};
constexpr int16_t kIrdRecord[] = {11, 22, 23, 17, 16, 18, 27, 28, 15, 14, 1011, 12, 2, 1007,
                                  6,  9,  1003, 29, 1008, 32, 1013, 1005, 1006, 13, 1002, 1012, 8, 10};
// 1001 is SQL_DESC_COUNT. Each header list needs it, because DescCopy learns from it how many
// records to copy; without it the count would stay 0 and no record would follow.
constexpr int16_t kIpdHeader[] = {21, 34, 1001};
constexpr int16_t kIpdRecord[] = {12, 2, 1007, 9, 1003, 29, 1011, 1008, 32, 33, 1005, 1006, 1002, 14, 1012, 8, 10, 1013};
constexpr int16_t kAppHeader[] = {20, 21, 24, 25, 1001};
// 1010, the data pointer, must stay last: setThroughEntry unbinds the record for each non-pointer
// record field, so one written later would undo the binding just copied.
constexpr int16_t kAppRecord[] = {1002, 2, 1007, 1003, 32, 1013, 1004, 1005, 1006, 1009, 1010};

}  // namespace

// The output is written only once the connection handle has proved valid. After a failed
// allocation it receives null, since DescAllocExplicit clears its result first.
int32_t DescAllocHandle(void* input, void** output) {
  ConnRecord* conn = ConnFromHandle(input);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  DescRecord* d = nullptr;
  const int32_t rc = DescAllocExplicit(conn, &d);
  *output = d;
  return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
}

// An implicit descriptor is a valid handle but not one the application may free, so it ends as
// SQL_ERROR and not as SQL_INVALID_HANDLE.
int32_t DescFreeHandle(void* handle) {
  DescRecord* d = DescFromHandle(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  return DescFreeExplicit(d) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

// Reads one field at a time from the source with DescGetField and writes it to the target. A
// failed read ends the copy at once and leaves the fields already written in place; a refused
// write is only noted.
int32_t DescCopy(DescRecord* source, DescRecord* target) {
  ClearDiagnostics(nullptr, nullptr, nullptr, target);
  if (!knownKind(source)) {
    PostDescDiag(target, kMsgGeneral, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // The columns of an implementation row descriptor can be read only while the statement is
  // between kStmtPrepared and kStmtOnRow. The kind is tested first, so DescStmt is called for that
  // kind alone.
  if (source->descKind == kDescIrd && (DescStmt(source)->state < kStmtPrepared || DescStmt(source)->state > kStmtOnRow)) {
    PostDescDiag(target, kMsgNotPrepared, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // Neither implementation descriptor can be the target of a copy, whatever the source is.
  if (target->descKind == kDescIrd || target->descKind == kDescIpd) {
    PostDescDiag(target, target->descKind == kDescIrd ? kMsgIrdTarget : kMsgIpdTarget, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  const int16_t *header, *headerEnd, *record, *recordEnd;
  // The source's kind picks the lists, not the target's; fields the target will not take show up
  // as its refusals.
  if (source->descKind == kDescIrd) {
    header = std::begin(kIrdHeader), headerEnd = std::end(kIrdHeader);
    record = std::begin(kIrdRecord), recordEnd = std::end(kIrdRecord);
  } else if (source->descKind == kDescIpd) {
    header = std::begin(kIpdHeader), headerEnd = std::end(kIpdHeader);
    record = std::begin(kIpdRecord), recordEnd = std::end(kIpdRecord);
  } else {
    header = std::begin(kAppHeader), headerEnd = std::end(kAppHeader);
    record = std::begin(kAppRecord), recordEnd = std::end(kAppRecord);
  }
  // Refusals of the target stay on it and the copy goes on.
  int32_t result = SQL_SUCCESS;
  // Filled while the header is copied and read by the record loop, so the header has to go first.
  int16_t count = 0;
  bool refused = false;
  auto copyOne = [&](int16_t number, int16_t field) -> bool {
    int64_t temp = 0;
    int32_t length = 0;
    const int32_t got = DescGetField(source, number, field, &temp, 0, &length);
    if (got != SQL_SUCCESS && got != SQL_SUCCESS_WITH_INFO) {
      result = got;
      return false;
    }
    if (field == SQL_DESC_COUNT) count = static_cast<int16_t>(temp);
    // DescSetField takes integers packed into the pointer value itself, so the number is turned
    // into a pointer and not passed by address.
    const void* value = reinterpret_cast<const void*>(static_cast<intptr_t>(temp));
    // The getter fills only the low bytes of the zeroed temp, so a negative short would come out
    // positive: -1 is read as 65535 on a little-endian machine. Narrowing to the reported length
    // and widening again restores -1.
    if (length == 2) value = reinterpret_cast<const void*>(static_cast<intptr_t>(static_cast<int16_t>(temp)));
    if (length == 4) value = reinterpret_cast<const void*>(static_cast<intptr_t>(static_cast<int32_t>(temp)));
    // Diagnostics the target posts are collected across the copy.
    RecArray* before = target->diagnostics;
    // The list is detached so that this write starts with none, and whatever is there afterwards
    // was posted by this field alone. The earlier entries are out of its reach meanwhile.
    target->diagnostics = nullptr;
    if (field == SQL_DESC_BIND_OFFSET_PTR)
      DescSetField(target, number, field, value);
    else
      setThroughEntry(target, number, field, value);
    RecArray* posted = target->diagnostics;
    target->diagnostics = before;
    if (posted != nullptr && RecArrayCount(posted) > 0) refused = true;
    // An appended entry shares its text pointer with the original, so the original gives it up
    // before DiagListFree. When an append fails, the text stays with the posted entry and is freed
    // with it.
    for (uint32_t i = 0; posted != nullptr && i < RecArrayCount(posted); ++i)
      if (RecArrayAppend(target->diagnostics, posted->slots[i]) == kRecOk)
        static_cast<DiagRecord*>(posted->slots[i])->text = nullptr;  // the text moved with it
    DiagListFree(&posted);
    // Holds the outcome of the latest read. The return value of a write is not looked at; a
    // refusal counts through its diagnostics.
    result = got;
    return true;
  };
  // copyOne appends to this list, so it must exist before the first field is copied.
  if (target->diagnostics == nullptr) target->diagnostics = RecArrayCreate(3, sizeof(DiagRecord), 0, 0);
  for (const int16_t* f = header; f != headerEnd; ++f)
    if (!copyOne(0, *f)) return result;
  // Goes field by field across the records: with a count of 2, the first field is written to
  // records 1 and 2 before the second field is touched. The order of the list still holds within
  // each record.
  for (const int16_t* f = record; f != recordEnd; ++f)
    for (int16_t n = 1; n <= count; ++n)
      if (!copyOne(n, *f)) return result;
  // A warning, so that the refusals on the target can be read.
  if (refused && result == SQL_SUCCESS) return SQL_SUCCESS_WITH_INFO;
  return result;
}

extern "C" {

// An unknown kind is answered with SQL_INVALID_HANDLE although the diagnostic is posted on the
// descriptor; the write entry returns SQL_ERROR for the same case.
static SQLRETURN GetDescFieldBody(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER bufferLength, SQLINTEGER* outLength) {
  DescRecord* d = DescFromHandle(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  if (!knownKind(d)) {
    PostDescDiag(d, kMsgGeneral, 0, nullptr, SQL_INVALID_HANDLE);
    return SQL_INVALID_HANDLE;
  }
  int32_t length = 0;
  const int32_t rc = DescGetField(d, record, field, value, bufferLength, &length);
  // The length goes through a local, so the caller's variable is left untouched when the read
  // fails.
  if (outLength != nullptr && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) *outLength = length;
  return static_cast<SQLRETURN>(rc);
}

// The buffer length is not used: it has no name here and nothing passes it on to DescSetField.
static SQLRETURN SetDescFieldBody(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER) {
  DescRecord* d = DescFromHandle(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  if (!knownKind(d)) {
    PostDescDiag(d, kMsgGeneral, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  return static_cast<SQLRETURN>(setThroughEntry(d, record, field, value));
}

// Each output is optional and is read by its own getter call. The first failure clears go, which
// skips the remaining reads, while outputs already filled keep their values.
static SQLRETURN GetDescRecBody(SQLHDESC handle, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT bufferLength,
                                SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  DescRecord* d = DescFromHandle(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  if (!knownKind(d)) {
    PostDescDiag(d, kMsgGeneral, 0, nullptr, SQL_INVALID_HANDLE);
    return SQL_INVALID_HANDLE;
  }
  if (record < 0) {
    ClearDiagnostics(nullptr, nullptr, nullptr, d);
    PostDescDiag(d, kMsgBadIndex, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  const bool implementation = d->descKind == kDescIrd || d->descKind == kDescIpd;
  int32_t result = SQL_SUCCESS;
  RecArray* collected = nullptr;
  // Every getter clears the descriptor's list: the warnings of the
  // earlier ones are kept aside and put back at the end.
  auto step = [&](int16_t field, void* out, int32_t size) -> bool {
    int32_t len = 0;
    const int32_t rc = DescGetField(d, record, field, out, size, &len);
    if (rc == SQL_SUCCESS_WITH_INFO) {
      // Taking the list over leaves the descriptor without one, so the next getter has nothing of
      // these warnings to clear.
      if (collected == nullptr) collected = d->diagnostics, d->diagnostics = nullptr;
      result = SQL_SUCCESS_WITH_INFO;
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      result = rc;
      return false;
    }
    if (field == SQL_DESC_NAME && nameLength != nullptr) *nameLength = static_cast<SQLSMALLINT>(len);
    return true;
  };
  bool go = true;
  // The name is read only for implementation descriptors and only when both the buffer and the
  // length pointer are given; with either one missing, neither is written.
  if (implementation && name != nullptr && nameLength != nullptr) go = step(SQL_DESC_NAME, name, bufferLength);
  if (go && type != nullptr) {
    int16_t t = 0;
    go = step(SQL_DESC_TYPE, &t, 2);
    if (go) {
      *type = t;
      if (subType != nullptr) {
        int16_t code = 0;
        // Only type 9, the ODBC datetime type, has an interval code to read. For the others the
        // subtype is set to 0.
        if (t == 9) go = step(SQL_DESC_DATETIME_INTERVAL_CODE, &code, 2);
        *subType = code;
      }
    }
  }
  if (go && length != nullptr) {
    int64_t v = 0;
    go = step(SQL_DESC_OCTET_LENGTH, &v, 8);
    // Keeps the low 32 bits and extends their sign: if these are all ones the caller gets -1,
    // whatever the upper half of v holds.
    if (go) *length = static_cast<SQLLEN>(static_cast<int32_t>(v));
  }
  if (go && precision != nullptr) go = step(SQL_DESC_PRECISION, precision, 2);
  if (go && scale != nullptr) go = step(SQL_DESC_SCALE, scale, 2);
  if (go && implementation && nullable != nullptr) go = step(SQL_DESC_NULLABLE, nullable, 2);
  // Puts the kept warnings first and adds what the later getters posted, including the error of a
  // failed one. Texts change owner as in DescCopy, then the emptied list is freed before the
  // collected one takes its place.
  if (collected != nullptr) {
    for (uint32_t i = 0; d->diagnostics != nullptr && i < RecArrayCount(d->diagnostics); ++i)
      if (RecArrayAppend(collected, d->diagnostics->slots[i]) == kRecOk)
        static_cast<DiagRecord*>(d->diagnostics->slots[i])->text = nullptr;
    DiagListFree(&d->diagnostics);
    d->diagnostics = collected;
  }
  return static_cast<SQLRETURN>(result);
}

// Writes the record as a series of field writes and stops at the first one that fails. Fields
// written before that stay changed; there is no way back to the old record.
static SQLRETURN SetDescRecBody(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType,
                                SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr) {
  DescRecord* d = DescFromHandle(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, nullptr, d);
  if (!knownKind(d)) {
    PostDescDiag(d, kMsgGeneral, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // Record 0 passes this test. A negative number is reported as a bad index even on an
  // implementation row descriptor.
  if (record < 0 || d->descKind == kDescIrd) {
    PostDescDiag(d, record < 0 ? kMsgBadIndex : kMsgIrdTarget, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  int32_t result = SQL_SUCCESS;
  auto step = [&](int16_t field, const void* value) -> bool {
    const int32_t rc = DescSetField(d, record, field, value);
    // A warning is remembered, and a later plain success does not reset it, so the call ends with
    // SQL_SUCCESS_WITH_INFO.
    if (rc == SQL_SUCCESS_WITH_INFO) result = rc;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      result = rc;
      return false;
    }
    return true;
  };
  auto asValue = [](intptr_t v) { return reinterpret_cast<const void*>(v); };
  if (isApplication(d)) {
    RecArray* records = DescRecordsOf(d, false);
    // Raises the count first when the record lies past the end: with 2 records, a write to record
    // 5 sets SQL_DESC_COUNT to 5 before the type is written.
    if (record > static_cast<int16_t>(RecArrayCount(records)) && !step(SQL_DESC_COUNT, asValue(record)))
      return static_cast<SQLRETURN>(result);
  }
  if (!step(SQL_DESC_TYPE, asValue(type))) return static_cast<SQLRETURN>(result);
  // The interval code follows the type because writing the type resets it. For types other than
  // SQL_DATETIME the caller's subtype is ignored.
  if (type == SQL_DATETIME && !step(SQL_DESC_DATETIME_INTERVAL_CODE, asValue(subType)))
    return static_cast<SQLRETURN>(result);
  // An implementation parameter descriptor takes no octet length here, so the caller's length has
  // no effect on it.
  if (d->descKind != kDescIpd && !step(SQL_DESC_OCTET_LENGTH, asValue(length))) return static_cast<SQLRETURN>(result);
  if (!step(SQL_DESC_PRECISION, asValue(precision)) || !step(SQL_DESC_SCALE, asValue(scale)))
    return static_cast<SQLRETURN>(result);
  // Such a descriptor has no buffers to bind, so it ends here and the three pointers are ignored.
  if (d->descKind == kDescIpd) return static_cast<SQLRETURN>(result);
  if (!step(SQL_DESC_OCTET_LENGTH_PTR, octetLengthPtr) || !step(SQL_DESC_INDICATOR_PTR, indicatorPtr))
    return static_cast<SQLRETURN>(result);
  // The data pointer goes last, so the record is bound only after its type, sizes and other
  // pointers are in place. Its outcome reaches the caller through result, which step has captured
  // by reference.
  step(SQL_DESC_DATA_PTR, data);
  return static_cast<SQLRETURN>(result);
}

// With either handle invalid nothing is posted, not even on the valid one. Past this check,
// DescCopy leaves its diagnostics on the target.
static SQLRETURN CopyDescBody(SQLHDESC source, SQLHDESC target) {
  DescRecord* s = DescFromHandle(source);
  DescRecord* t = DescFromHandle(target);
  if (s == nullptr || t == nullptr) return SQL_INVALID_HANDLE;
  return static_cast<SQLRETURN>(DescCopy(s, t));
}

SQLRETURN SQL_API SQLGetDescField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER bufferLength, SQLINTEGER* outLength) {
  QL_ODBC_TRY
  TraceChannel* trace = traceOf(handle);
  // Negative shorts are sign-extended by the cast, so record -1 appears in the trace as
  // 4294967295.
  TraceEnter(trace, "SQLGetDescField(0x%08lx, %u, %u, 0x%08lx,%u,)", TraceHandle(handle),
             static_cast<unsigned>(record), static_cast<unsigned>(field), TraceHandle(value),
             static_cast<unsigned>(bufferLength));
  const SQLRETURN rc = GetDescFieldBody(handle, record, field, value, bufferLength, outLength);
  TraceReturn(trace, "SQLGetDescField", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_DESC, handle)
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER bufferLength) {
  // The trace channel is looked up inside the guarded part, before the handle has been checked by
  // the body; the entry and return lines then share it.
  QL_ODBC_TRY
  TraceChannel* trace = traceOf(handle);
  TraceEnter(trace, "SQLSetDescField(0x%08lx, %u, %u, 0x%08lx,%u)", TraceHandle(handle),
             static_cast<unsigned>(record), static_cast<unsigned>(field), TraceHandle(value),
             static_cast<unsigned>(bufferLength));
  const SQLRETURN rc = SetDescFieldBody(handle, record, field, value, bufferLength);
  TraceReturn(trace, "SQLSetDescField", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_DESC, handle)
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC handle, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT bufferLength,
                                SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  QL_ODBC_TRY
  TraceChannel* trace = traceOf(handle);
  // Traces the addresses of the outputs and not their contents, which are not filled in at this
  // point.
  TraceEnter(trace, "SQLGetDescRec(0x%08lx,%u,0x%08lx, %u,0x%08lx,0x%08lx,0x%08lx,0x%08lx,0x%08lx,0x%08lx,0x%08lx)",
             TraceHandle(handle), static_cast<unsigned>(record), TraceHandle(name),
             static_cast<unsigned>(bufferLength), TraceHandle(nameLength), TraceHandle(type), TraceHandle(subType),
             TraceHandle(length), TraceHandle(precision), TraceHandle(scale), TraceHandle(nullable));
  const SQLRETURN rc =
      GetDescRecBody(handle, record, name, bufferLength, nameLength, type, subType, length, precision, scale, nullable);
  TraceReturn(trace, "SQLGetDescRec", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_DESC, handle)
}

SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType,
                                SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr) {
  QL_ODBC_TRY
  TraceChannel* trace = traceOf(handle);
  // The length is cut to 32 bits for the trace only; the body receives the full SQLLEN.
  TraceEnter(trace, "SQLSetDescRec(0x%08lx,%u,%u,%u,%u,%u,%u,0x%08lx,0x%08lx,0x%08lx)", TraceHandle(handle),
             static_cast<unsigned>(record), static_cast<unsigned>(type), static_cast<unsigned>(subType),
             static_cast<unsigned>(length), static_cast<unsigned>(precision), static_cast<unsigned>(scale),
             TraceHandle(data), TraceHandle(octetLengthPtr), TraceHandle(indicatorPtr));
  const SQLRETURN rc =
      SetDescRecBody(handle, record, type, subType, length, precision, scale, data, octetLengthPtr, indicatorPtr);
  TraceReturn(trace, "SQLSetDescRec", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_DESC, handle)
}

// The trace channel and the handle given to the catch macro are the target's, in line with
// DescCopy, which posts there too. An invalid target therefore gives a null channel even if the
// source is valid.
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  QL_ODBC_TRY
  TraceChannel* trace = traceOf(target);
  TraceEnter(trace, "SQLCopyDesc(0x%08lx,0x%08lx)", TraceHandle(source), TraceHandle(target));
  const SQLRETURN rc = CopyDescBody(source, target);
  TraceReturn(trace, "SQLCopyDesc", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_DESC, target)
}

}  // extern "C"
