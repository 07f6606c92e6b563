// The parameter data entries of an execution: built from the bound
// parameters (the explicit parameter descriptor's records or the implicit
// ones), with driver copies of the values that must outlive the call, and
// the output values given back to the application afterwards.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include "param.h"
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcproto/requests.h>
#include <qlodbcbase/messages.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>
#include <new>
#include <string>

namespace {
// Size of the buffer made for an output value when the application gave no positive buffer length.
constexpr uint32_t kOutputDefault = 2048;
// With this C type, fill takes the entry's C type from the parameter's SQL type instead.
constexpr int16_t kCDefault = 99;
constexpr int16_t kCWide = -8;
constexpr int64_t kLengthNull = -1;
constexpr int32_t kTranslationFailed = -2;  // posted by the translation call

// The translation library's code-page pair when one converts character
// values, else null.
const uint32_t* translation(const StmtRecord* s) {
  // Null here means that character bytes are copied unchanged. A non-null result points into the
  // server record, so the caller must not free it.
  if (s->conn == nullptr || s->conn->server == nullptr || TranslationLoaded(s->conn) == 0) return nullptr;
  return &s->conn->server->translateOption;
}

// The attribute count is checked before indexing, so a connection with a shorter attribute array
// yields null instead of a read past its end.
const char* ClientEncodingOf(const StmtRecord* s) {
  const ConnRecord* c = s->conn;
  if (c == nullptr || c->attrs == nullptr || c->attrCount <= kAttrDtClientEncoding) return nullptr;
  return c->attrs[kAttrDtClientEncoding].value;
}

// The explicit descriptor wins over the statement's own bindings. bindOffset and the bind type in
// fillArray make the same choice, and the three must agree, or values would be read with another
// descriptor's layout.
RecArray* paramList(StmtRecord* stmt) {
  if (stmt->explicitApd != nullptr) return stmt->explicitApd->records;
  return stmt->paramBindings;
}

// A bound parameter travels even without a data pointer (a null value).
bool sendable(const DescField* f) { return f != nullptr && (f->dataPtr != nullptr || (f->paramFlags & kParamBound) != 0); }

// Type 2 is input and output at once, so it passes both tests and gets an entry in each array.
// Types 4 and 5 only receive values.
bool isInput(int16_t type) { return type == 1 || type == 2; }
bool isOutput(int16_t type) { return type == 2 || type == 4 || type == 5; }

// The application owns the offset and may change it between calls, so it is read through the
// pointer at each use and not stored with the entries.
int64_t* bindOffset(const StmtRecord* stmt) {
  if (stmt->explicitApd != nullptr) return stmt->explicitApd->bindOffsetPtr;
  return stmt->paramBindOffsetPtr;
}

// The entry of binding f in an array of n entries: the first free one or
// the one with its number.
LnaDriverParam* entryFor(LnaDriverParam* entries, uint32_t n, uint16_t number) {
  // Parameter numbers start at 1, so 0 in a zero-filled entry marks it as free. Parameters are
  // visited in ascending order, which packs the entries without gaps.
  for (uint32_t i = 0; i < n; ++i)
    if (entries[i].paramNumber == 0 || entries[i].paramNumber == number) return &entries[i];
  return nullptr;
}

// A parameter array that goes to the server whole: every set's value
// packed at the stride the request layer reads (the C type's size, else
// the buffer length) and every set's own length.
int32_t fillArray(StmtRecord* stmt, LnaDriverParam* e, const DescField& f, uint32_t sets, int64_t shift) {
  // Zero means each parameter has an array of its own. Any other value is the byte size of one
  // application row, and both data and lengths then advance by it.
  const uint32_t bindType = stmt->explicitApd != nullptr ? stmt->explicitApd->bindType : stmt->paramBindType;
  const uint32_t size = LnaCTypeSize(e->cType);
  const size_t stride = size != 0 ? size : e->bufferLength;
  const char* data = static_cast<const char*>(f.dataPtr) + shift;
  const int64_t* indicator = f.indicatorPtr != nullptr ? f.indicatorPtr : f.octetLengthPtr;
  const char* lengths = indicator != nullptr ? reinterpret_cast<const char*>(indicator) + shift : nullptr;
  // The extra byte keeps the request from being empty when the stride is 0.
  MemBlock<char> copy(static_cast<char*>(MemCalloc(sets * stride + 1)));
  MemBlock<int32_t> rowLengths(static_cast<int32_t*>(MemCalloc(sets * sizeof(int32_t))));
  if (copy == nullptr || rowLengths == nullptr) return -1;
  for (uint32_t r = 0; r < sets; ++r) {
    int64_t length = kLengthNullTerminated;
    // The length is copied bytewise because packed rows can leave it unaligned. For set 2, a row
    // size of 24 reads at byte 48, separate arrays at byte 16.
    if (lengths != nullptr)
      std::memcpy(&length, lengths + size_t{r} * (bindType != 0 ? bindType : sizeof(int64_t)), sizeof length);
    if (size != 0 && length != kLengthNull) length = size;
    rowLengths.get()[r] = static_cast<int32_t>(length);
    // Only the source step depends on the binding. For a 4-byte type and set 3, the value always
    // lands at byte 12, but comes from byte 72 with 24-byte rows and from byte 12 with separate
    // arrays.
    if (stride > 0)
      std::memcpy(copy.get() + r * stride, data + size_t{r} * (bindType != 0 ? bindType : stride), stride);
  }
  // The single length field carries the first set's length; the others are found only in
  // rowLengths.
  e->length = rowLengths.get()[0];
  e->value = copy.release();
  e->valueOwned = 1;
  e->rowLengths = rowLengths.release();
  return 0;
}

// Fills one entry for one direction; a type 2 parameter comes here twice. Returns 0 on success,
// kTranslationFailed when the translation call has already posted its diagnostic, and -1 for other
// failures, which the caller still has to report.
int32_t fill(StmtRecord* stmt, LnaDriverParam* e, const DescField& f, uint16_t number, bool output) {
  const int32_t version = stmt->conn != nullptr && stmt->conn->env != nullptr ? stmt->conn->env->odbcVersion : 3;
  e->paramNumber = number;
  e->paramType = static_cast<uint16_t>(f.paramType);
  e->cType = f.conciseType == kCDefault ? DefaultCTypeForSqlType(f.sqlType, version, 0) : f.conciseType;
  e->sqlType = NarrowSqlType(f.sqlType);
  e->columnSize = f.columnSize;
  e->decimalDigits = static_cast<uint16_t>(f.decimalDigits);
  const int64_t* offset = bindOffset(stmt);
  const int64_t shift = offset != nullptr ? *offset : 0;
  auto* data = static_cast<char*>(f.dataPtr);
  if (data != nullptr) data += shift;
  e->bufferLength = static_cast<uint32_t>(f.octetLength > 0 ? f.octetLength : 0);
  const int64_t* indicator = f.indicatorPtr != nullptr ? f.indicatorPtr : f.octetLengthPtr;
  // The offset counts bytes, not elements, hence the cast to a char pointer before adding it. Data
  // and indicator move by the same amount.
  if (indicator != nullptr) indicator = reinterpret_cast<const int64_t*>(reinterpret_cast<const char*>(indicator) + shift);
  int64_t length = kLengthNullTerminated;
  if (indicator != nullptr) std::memcpy(&length, indicator, sizeof length);  // rows may be packed
  // Keeps the application's own length, since the next steps overwrite it and the wide text branch
  // must still know whether the text was null-terminated.
  const int64_t given = length;
  if ((indicator == nullptr || length == kLengthNullTerminated) && data != nullptr)
    length = CTypeFixedSize(data, e->cType);
  // A value of a fixed-size type has its type's size whatever the length says.
  const uint32_t fixed = e->cType != kCChar ? CTypeFixedSize(data, e->cType) : 0;
  // Null and data-at-execution lengths are negative codes and must survive. A 4-byte integer bound
  // with length 100 goes out with length 4.
  if (fixed != 0 && (length >= 0 || length == kLengthNullTerminated)) length = fixed;
  // A value collected at execution replaces the bound one.
  const char* collected = nullptr;
  size_t collectedSize = 0;
  bool collectedNull = false;
  std::string narrow;
  // Only the input side takes collected data. A null one clears the pointer too, so the early
  // return further down leaves nothing to copy.
  if (!output && ParamCollectedValue(stmt, number, &collected, &collectedSize, &collectedNull)) {
    data = collectedNull ? nullptr : const_cast<char*>(collected);
    length = collectedNull ? kLengthNull : static_cast<int64_t>(collectedSize);
  }
  const uint32_t sets = stmt->protocol != nullptr ? stmt->protocol->paramsetSize : 1;
  // fillArray gets the record and the shift, not the already shifted data pointer, because it
  // applies the shift itself.
  if (!output && sets >= 2 && collected == nullptr && f.dataPtr != nullptr && e->cType != kCWide)
    return fillArray(stmt, e, f, sets, shift);
  // Wide text goes to the server as the connection's character text.
  if (e->cType == kCWide && !output) {
    // The entry now describes narrow text. The translation test below looks at the record's type,
    // which is still wide, so this text is not converted a second time.
    e->cType = kCChar;
    if (data != nullptr && length != kLengthNull) {
      int64_t bytes = length;
      // Terminated wide text is measured here in bytes, two per unit, so "ab" gives 4. Collected
      // data already has its exact byte count.
      if (collected == nullptr && (indicator == nullptr || given == kLengthNullTerminated)) {
        bytes = 0;
        while (reinterpret_cast<const char16_t*>(data)[bytes / 2] != 0) bytes += 2;
      }
      if (bytes < 0) bytes = 0;
      if (WideToClient(reinterpret_cast<const char16_t*>(data), static_cast<int32_t>(bytes), ClientEncodingOf(stmt),
                       &narrow) < 0)
        return -1;
      // These bytes live only until this function returns, so the copy made at its end is what the
      // entry must keep.
      data = narrow.data();
      length = static_cast<int64_t>(narrow.size());
    }
  }
  e->length = static_cast<int32_t>(length);
  e->value = data;
  // Character values cross in the data source's characters, which may
  // take more bytes than the application's.
  const uint32_t* pair = f.conciseType == kCChar ? translation(stmt) : nullptr;
  const uint32_t expanded = pair != nullptr ? ScaleCharLength(*pair, f.sqlType, e->bufferLength, true) : e->bufferLength;
  // A pure output parameter has no value to send, so only a buffer is made. Without translation, a
  // buffer length of 20 gives 21 bytes, and 0 gives 2048.
  if (output && !isInput(f.paramType)) {
    // Room for what the server sends back.
    const uint32_t size = e->bufferLength < 1 ? kOutputDefault : expanded + 1;
    e->value = MemCalloc(size);
    if (e->value == nullptr) return -1;
    e->valueOwned = 1;
    e->bufferLength = size;
    return 0;
  }
  if (data == nullptr || length < 0) return 0;  // a null value or data at execution: nothing to copy
  const size_t n = static_cast<size_t>(length);
  if (pair != nullptr) {
    // The converted copy and its length go to the server.
    size_t room = ScaleCharLength(*pair, f.sqlType, static_cast<uint32_t>(n), true) + 1;
    // The room never falls below the source length plus a terminator. For an output entry it also
    // grows to hold the whole converted application buffer, as the server's answer may be longer
    // than the value sent.
    if (room < n + 1) room = n + 1;
    if (output && room < size_t{expanded} + 1) room = e->bufferLength < 1 ? kOutputDefault : size_t{expanded} + 1;
    auto* converted = static_cast<char*>(MemCalloc(room));
    if (converted == nullptr) return -1;
    int32_t produced = 0;
    if (TranslateToDataSource(stmt->conn, stmt, 1, data, static_cast<int32_t>(n), converted,
                              static_cast<int32_t>(room), &produced) != 0) {
      // The entry does not own this block yet, so cleanup of the entries would not reach it.
      MemFree(converted);
      return kTranslationFailed;
    }
    e->value = converted;
    e->valueOwned = 1;
    e->length = produced;
    if (output) e->bufferLength = static_cast<uint32_t>(room);
    return 0;
  }
  const size_t room = output ? (e->bufferLength < 1 ? kOutputDefault : e->bufferLength + 1) : n + 1;
  // The block must hold the value even where the declared buffer is shorter: with buffer length 2
  // and a 5-byte value, room is 3 and 6 bytes are allocated. The zero fill leaves a terminator
  // after the value.
  auto* copy = static_cast<char*>(MemCalloc(room > n ? room : n + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, data, n);
  e->value = copy;
  e->valueOwned = 1;
  if (output) e->bufferLength = static_cast<uint32_t>(room > n ? room : n + 1);
  return 0;
}
}  // namespace

// Works in two passes over the same records: the first counts inputs and outputs to size the
// arrays, the second fills them. Both must apply the same tests, or entryFor could run out of
// entries and return null. Entries of an earlier execution are released first, and a failure
// releases all new ones.
int32_t PrepareAllParamData(StmtRecord* stmt) {
  StmtFreeParamEntries(stmt);
  RecArray* list = paramList(stmt);
  const uint32_t count = stmt->paramCount;
  if (count == 0 || list == nullptr) return 0;
  uint32_t inputs = 0, outputs = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    const DescField* f = DescFieldAt(list, i);
    if (!sendable(f)) continue;
    if (isInput(f->paramType)) ++inputs;
    if (isOutput(f->paramType)) ++outputs;
  }
  if (inputs > 0) stmt->inputEntries = static_cast<LnaDriverParam*>(MemCalloc(inputs * sizeof(LnaDriverParam)));
  if (outputs > 0) stmt->outputEntries = static_cast<LnaDriverParam*>(MemCalloc(outputs * sizeof(LnaDriverParam)));
  if ((inputs > 0 && stmt->inputEntries == nullptr) || (outputs > 0 && stmt->outputEntries == nullptr)) {
    StmtFreeParamEntries(stmt);
    PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return -1;
  }
  stmt->inputEntryCount = inputs;
  stmt->outputEntryCount = outputs;
  stmt->paramCopiesReady = 1;
  for (uint32_t i = 1; i <= count; ++i) {
    const DescField* f = DescFieldAt(list, i);
    if (!sendable(f)) continue;
    const uint16_t number = static_cast<uint16_t>(i);
    int32_t rc = 0;
    // A type 2 parameter gets separate copies in the two arrays, so its output buffer is distinct
    // from the value sent.
    if (isInput(f->paramType)) rc = fill(stmt, entryFor(stmt->inputEntries, inputs, number), *f, number, false);
    if (rc == 0 && isOutput(f->paramType))
      rc = fill(stmt, entryFor(stmt->outputEntries, outputs, number), *f, number, true);
    if (rc != 0) {
      StmtFreeParamEntries(stmt);
      if (rc != kTranslationFailed) PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
      return -1;
    }
  }
  return 0;
}

// Returns 0 when all went well, 1 when a character value was cut, and -1 when a translation
// failed. A failure does not stop the loop, and a later truncation does not replace -1.
int32_t ReturnOutputParams(StmtRecord* stmt) {
  RecArray* list = paramList(stmt);
  int32_t rc = 0;
  for (uint32_t i = 0; i < stmt->outputEntryCount; ++i) {
    const LnaDriverParam& e = stmt->outputEntries[i];
    // Entries are packed, so the record is found by the stored number: if only parameter 2 is an
    // output, it is entry 0.
    const DescField* f = DescFieldAt(list, e.paramNumber);
    if (f == nullptr || f->dataPtr == nullptr) continue;
    const int64_t* offset = bindOffset(stmt);
    const int64_t shift = offset != nullptr ? *offset : 0;
    int64_t* indicator = f->indicatorPtr != nullptr ? f->indicatorPtr : f->octetLengthPtr;
    // A character value comes back in the application's characters, with
    // the length it has once converted.
    int64_t length = e.length;
    const char* value = static_cast<const char*>(e.value);
    std::string converted;
    const uint32_t* pair = e.cType == kCChar && f->conciseType == kCChar ? translation(stmt) : nullptr;
    if (pair != nullptr && length != kLengthNull && value != nullptr) {
      // The search for the terminator is bounded, as a value may fill its buffer completely.
      const size_t n = strnlen(value, e.bufferLength);
      const size_t wider = ScaleCharLength(*pair, f->sqlType, static_cast<uint32_t>(n));
      converted.resize((wider > n ? wider : n) + 1);
      int32_t produced = 0;
      if (TranslateToDriver(stmt->conn, stmt, 12, value, static_cast<int32_t>(n), converted.data(),
                            static_cast<int32_t>(converted.size()), &produced) != 0) {
        rc = -1;
        // Skipping here leaves the application's buffer and indicator for this parameter as they
        // were.
        continue;
      }
      converted.resize(static_cast<size_t>(produced));
      value = converted.c_str();
      length = produced;
    }
    // Written before any copying, so a null value still reports its length code, and a cut value
    // reports its full length.
    if (indicator != nullptr) *reinterpret_cast<int64_t*>(reinterpret_cast<char*>(indicator) + shift) = length;
    if (length < 0 || value == nullptr) continue;
    auto* target = static_cast<char*>(f->dataPtr) + shift;
    if (e.cType == kCChar) {
      // Character values end with a terminator; a cut one warns.
      const size_t room = f->octetLength > 0 ? static_cast<size_t>(f->octetLength) : 0;
      if (room == 0) continue;
      const size_t n = std::strlen(value);
      // One byte is kept for the terminator: a 6-character value and a 5-byte buffer give 4
      // characters plus the terminator, with a warning.
      const size_t copy = n < room ? n : room - 1;
      std::memcpy(target, value, copy);
      target[copy] = '\0';
      if (copy < n) {
        PostStmtDiag(stmt, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
        if (rc != -1) rc = 1;
      }
    } else {
      const uint32_t size = CTypeFixedSize(e.value, e.cType);
      // The fixed size of the type wins over the entry's length, and a positive application buffer
      // length limits the copy.
      const size_t n = size != 0 ? size : static_cast<size_t>(e.length);
      const size_t room = f->octetLength > 0 ? static_cast<size_t>(f->octetLength) : n;
      std::memcpy(target, e.value, n < room ? n : room);
    }
  }
  return rc;
}

// Sends one piece of a value supplied at execution. The index counts from 0 while descriptor
// records count from 1, hence the added 1 in the lookup.
int32_t PutLongDataRequest(StmtRecord* stmt, uint32_t index, const void* data, int32_t length) {
  RecArray* list = stmt->positionedData != 0    ? stmt->positionedList
                   : stmt->explicitApd != nullptr ? stmt->explicitApd->records
                                                  : stmt->paramBindings;
  const DescField* f = DescFieldAt(list, index + 1);
  const int16_t cType = f != nullptr ? f->conciseType : SQL_C_CHAR;
  const ConnRecord* conn = stmt->conn;
  // Declared outside the block because data may point into it until the request has been made.
  std::string converted;
  if (cType == SQL_C_CHAR && data != nullptr && length != SQL_NULL_DATA && conn != nullptr &&
      conn->server != nullptr && conn->server->toDataSource != nullptr) {
    // A character piece reaches the server in the data source's characters.
    const int32_t n = length == SQL_NTS ? static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) : length;
    const int16_t sqlType = f != nullptr ? f->sqlType : SQL_LONGVARCHAR;
    const uint32_t room = ScaleCharLength(conn->server->translateOption, sqlType, static_cast<uint32_t>(n), true) + 1;
    // The string reports lack of memory by throwing, which is turned into a diagnostic here so
    // that no exception leaves the function.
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
    length = produced;
  }
  return MapServerResult(stmt, LnaPutLongDataSP(stmt->protocol, cType, data, length, StmtIsAsync(stmt) != 0 ? 1 : 0));
}
