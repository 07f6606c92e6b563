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

enum : int16_t {
  kFCount = 1001,
  kFArraySize = 20,
  kFArrayStatus = 21,
  kFBindOffset = 24,
  kFBindType = 25,
  kFRowsProcessed = 34,
  kFAllocType = 1099,
  kFConcise = 2,
  kFType = 1002,
  kFLength = 1003,
  kFOctetLengthPtr = 1004,
  kFPrecision = 1005,
  kFScale = 1006,
  kFInterval = 1007,
  kFNullable = 1008,
  kFIndicatorPtr = 1009,
  kFDataPtr = 1010,
  kFName = 1011,
  kFUnnamed = 1012,
  kFOctetLength = 1013,
  kFRadix = 32,
  kFParamType = 33,
};


bool isRecordField(int16_t f) {
  switch (f) {
    case kFConcise: case kFType: case kFLength: case kFOctetLengthPtr: case kFPrecision: case kFScale:
    case kFInterval: case kFIndicatorPtr: case kFDataPtr: case kFOctetLength: case kFRadix:
      return true;
    default:
      return false;
  }
}

int32_t fail(DescRecord* d, int32_t message) {
  PostDescDiag(d, message, 0, nullptr, -1);
  return -1;
}

template <typename T>
int32_t put(void* value, int32_t* outLength, T v) {
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
  if (outLength != nullptr) *outLength = static_cast<int32_t>(sizeof v);
  return 0;
}

int32_t putText(DescRecord* d, void* value, int32_t bufferLength, int32_t* outLength, const char* text) {
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  if (outLength != nullptr) *outLength = static_cast<int32_t>(n);
  if (value == nullptr || bufferLength <= 0) return n > 0 && value != nullptr ? (PostDescDiag(d, kMsgTruncated, 0, nullptr, 1), 1) : 0;
  const size_t room = static_cast<size_t>(bufferLength) - 1;
  const size_t copy = n < room ? n : room;
  std::memcpy(value, text, copy);
  static_cast<char*>(value)[copy] = '\0';
  if (copy < n) {
    PostDescDiag(d, kMsgTruncated, 0, nullptr, 1);
    return 1;
  }
  return 0;
}

int32_t radixOf(int16_t t) {
  if ((t >= -28 && t <= -25) || (t >= -18 && t <= -15) || t == -6 || t == -5 || (t >= 2 && t <= 5)) return 10;
  if (t >= 6 && t <= 8) return 2;
  return 0;
}

intptr_t asInt(const void* value) { return reinterpret_cast<intptr_t>(value); }

// A statement attribute written for a descriptor header field; the
// statement's diagnostics are cleared afterwards.
int32_t stmtAttr(StmtRecord* s, int32_t attribute, uintptr_t value) {
  const int32_t rc = DescApplyStmtAttr(s, attribute, value);
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  return rc;
}

// --- record 0 of a row descriptor -------------------------------------------

DescField bookmarkOf(const StmtRecord* s) {
  DescField f = DescFieldNew();
  const BookmarkBinding& b = s->bookmarkBinding;
  if (b.cType != 0) f.conciseType = f.type = b.cType;
  f.dataPtr = b.data;
  f.octetLength = b.bufferLength;
  f.octetLengthPtr = b.lengthPtr;
  f.indicatorPtr = b.indicatorPtr;
  return f;
}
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
  switch (field) {
    case kFConcise: return put<int16_t>(value, outLength, f.conciseType);
    case kFType: return put<int16_t>(value, outLength, f.type);
    case kFLength: return put<int64_t>(value, outLength, f.length);
    case kFOctetLengthPtr: return put<void*>(value, outLength, f.octetLengthPtr);
    case kFPrecision: return put<int16_t>(value, outLength, f.precision);
    case kFScale: return put<int16_t>(value, outLength, f.scale);
    case kFInterval: return put<int16_t>(value, outLength, f.intervalCode);
    case kFIndicatorPtr: return put<void*>(value, outLength, f.indicatorPtr);
    case kFDataPtr: return put<void*>(value, outLength, f.dataPtr);
    case kFOctetLength: return put<int64_t>(value, outLength, f.octetLength);
    case kFRadix: return put<int32_t>(value, outLength, radixOf(f.conciseType));
    default: return fail(d, kMsgBadField);
  }
}

// The connection's type table holds the SQL type (a date or time type in
// either of its codes).
bool serverHolds(const ConnRecord* conn, int16_t type) {
  if (conn == nullptr || conn->server == nullptr) return false;
  const int16_t other = type >= 9 && type <= 11 ? static_cast<int16_t>(type + 82) : type;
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
  static const int16_t kExact[] = {-6, 5, 4, 3, 2};
  static const int16_t kBinary[] = {-2, -3, -4};
  static const int16_t kText[] = {1, 12, -1};
  static const int16_t kFloating[] = {7, 6, 8};
  static const int16_t kDate[] = {9, 11};
  static const int16_t kTime[] = {10, 11};
  const int16_t* steps = nullptr;
  size_t from = 0, count = 0;
  uint32_t size = 0;
  switch (c) {
    case 4: case -16: case -18: steps = kExact, from = 2, count = 5, size = 15; break;
    case 5: case -15: case -17: steps = kExact, from = 1, count = 5, size = 5; break;
    case -2: steps = kBinary, count = 3; break;
    case 1: steps = kText, count = 3; break;
    case 7: steps = kFloating, count = 3; break;
    case 8: steps = kFloating, from = 1, count = 3; break;
    case 9: case 91: steps = kDate, count = 2, size = 6; break;
    case 10: case 92: steps = kTime, count = 2, size = 6; break;
    default: return 0;
  }
  for (size_t i = from; i < count; ++i) {
    if (!serverHolds(conn, steps[i])) continue;
    *sqlType = steps[i];
    if (size != 0) *columnSize = size;
    return 1;
  }
  return -1;
}

int32_t setAppRecord(DescRecord* d, DescField* f, uint32_t number, int16_t field, const void* value) {
  const bool keepsFlags = d->descKind == kDescExplicit || d->descKind == kDescArd;
  switch (field) {
    case kFConcise: {
      const auto t = static_cast<int16_t>(asInt(value));
      f->conciseType = t;
      f->type = t;
      f->intervalCode = 0;
      if (t == 9 || t == 91) f->type = 9, f->intervalCode = 1;
      if (t == 10 || t == 92) f->type = 9, f->intervalCode = 2;
      if (t == 11 || t == 93) f->type = 9, f->intervalCode = 3;
      DescDefaultPrecision(f);
      return 0;
    }
    case kFType: {
      const auto t = static_cast<int16_t>(asInt(value));
      f->type = t;
      f->conciseType = t == 9 ? 0 : t;
      f->intervalCode = 0;
      DescDefaultPrecision(f);
      if (d->descKind == kDescApd && f->sqlType == 0 && ladderType(d->conn, t, &f->sqlType, &f->columnSize) == -1)
        return fail(d, kMsgNotCapable);
      return 0;
    }
    case kFInterval: {
      const auto code = static_cast<int16_t>(asInt(value));
      f->intervalCode = code;
      if (code >= 1 && code <= 3) {
        f->type = 9;
        f->conciseType = static_cast<int16_t>(90 + code);
      }
      return 0;
    }
    case kFLength: f->length = static_cast<int64_t>(asInt(value)); return 0;
    case kFOctetLength: f->octetLength = static_cast<int64_t>(asInt(value)); return 0;
    case kFOctetLengthPtr: f->octetLengthPtr = static_cast<int64_t*>(const_cast<void*>(value)); return 0;
    case kFIndicatorPtr: f->indicatorPtr = static_cast<int64_t*>(const_cast<void*>(value)); return 0;
    case kFPrecision:
      f->precision = static_cast<int16_t>(asInt(value));
      if (keepsFlags) f->precisionSet = 1;
      return 0;
    case kFScale:
      f->scale = static_cast<int16_t>(asInt(value));
      if (keepsFlags) f->scaleSet = 1;
      return 0;
    case kFRadix: return 0;
    case kFDataPtr: {
      f->dataPtr = const_cast<void*>(value);
      if (value == nullptr) return 0;
      if (DescCheckConsistency(f) != 0) {
        f->dataPtr = nullptr;
        return fail(d, kMsgInconsistent);
      }
      if (d->descKind == kDescExplicit || d->descKind == kDescApd) {
        f->paramFlags |= kParamBound;
        if (f->paramType == 0) f->paramType = 1;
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
  RecArray* records = DescRecordsOf(d, true);
  if (records == nullptr) {
    *rc = fail(d, kMsgNoMemory);
    return nullptr;
  }
  while (RecArrayCount(records) < number) {
    const DescField fresh = DescFieldNew();
    if (RecArrayAppend(records, &fresh) != kRecOk) {
      *rc = fail(d, kMsgNoMemory);
      return nullptr;
    }
  }
  auto* f = static_cast<DescField*>(records->slots[number - 1]);
  if (f->present == 0) *f = DescFieldNew();
  *rc = 0;
  return f;
}

int32_t setCount(DescRecord* d, intptr_t count) {
  RecArray* records = DescRecordsOf(d, true);
  if (records == nullptr) return fail(d, kMsgNoMemory);
  const uint32_t want = count > 0 ? static_cast<uint32_t>(count) : 0;
  while (RecArrayCount(records) > want) RecArrayRemoveAt(records, RecArrayCount(records) - 1);
  int32_t rc = 0;
  if (want > 0 && recordForSet(d, want, &rc) == nullptr) return rc;
  if (d->descKind == kDescArd && DescStmt(d) != nullptr) DescStmt(d)->bindingsChanged = 1;
  return 0;
}

// Array size and bind type of an explicit descriptor reach the first
// statement of its list that uses it.
int32_t propagate(DescRecord* d, int16_t field, uintptr_t value) {
  for (uint32_t i = 0; i < RecArrayCount(d->statements); ++i) {
    StmtRecord* s = *static_cast<StmtRecord**>(d->statements->slots[i]);
    int32_t attribute = 0;
    if (s->explicitArd == d) attribute = field == kFArraySize ? 27 : 5;
    else if (s->explicitApd == d) attribute = field == kFArraySize ? 22 : 18;
    else continue;
    return stmtAttr(s, attribute, value) != 0 ? 1 : 0;
  }
  return 0;
}

int32_t getAppHeader(DescRecord* d, int16_t field, void* value, int32_t* outLength) {
  StmtRecord* s = DescStmt(d);
  const bool ard = d->descKind == kDescArd, apd = d->descKind == kDescApd;
  switch (field) {
    case kFCount:
      return put<int16_t>(value, outLength, static_cast<int16_t>(DescBoundCount(DescRecordsOf(d, false))));
    case kFArraySize:
      return put<uint64_t>(value, outLength, ard ? s->rowArraySize : apd ? s->paramsetSize : d->arraySize);
    case kFArrayStatus:
      return put<void*>(value, outLength, ard ? s->rowOperationPtr : apd ? s->paramOperationPtr : d->arrayStatusPtr);
    case kFBindOffset:
      return put<void*>(value, outLength, ard ? s->rowBindOffsetPtr : apd ? s->paramBindOffsetPtr : d->bindOffsetPtr);
    case kFBindType:
      return put<int32_t>(value, outLength,
                          static_cast<int32_t>(ard ? s->rowBindType : apd ? s->paramBindType : d->bindType));
    case kFAllocType:
      return put<int16_t>(value, outLength, d->allocType == kDescAllocExplicit ? 2 : 1);
    case 26: case 35:
      return fail(d, kMsgFixedField);
    default:
      return fail(d, kMsgBadField);
  }
}

int32_t setAppHeader(DescRecord* d, int16_t field, const void* value) {
  StmtRecord* s = DescStmt(d);
  const bool ard = d->descKind == kDescArd, apd = d->descKind == kDescApd;
  switch (field) {
    case kFCount:
      return setCount(d, asInt(value));
    case kFArraySize: {
      const auto want = static_cast<uint64_t>(asInt(value));
      if (!ard && !apd) {
        int32_t rc = 0;
        d->arraySize = want;
        if (asInt(value) < 1) {
          d->arraySize = 1;
          PostDescDiag(d, kMsgValueChanged, 0, nullptr, 1);
          rc = 1;
        }
        return propagate(d, field, static_cast<uintptr_t>(d->arraySize)) != 0 ? 1 : rc;
      }
      uint32_t& current = ard ? s->rowArraySize : s->paramsetSize;
      if (ard && want == current && want >= 1) return 0;
      int32_t rc = 0;
      uint64_t stored = want;
      if (asInt(value) < 1) {
        stored = 1;
        PostDescDiag(d, kMsgValueChanged, 0, nullptr, 1);
        rc = 1;
      }
      const int32_t set = stmtAttr(s, ard ? 27 : 22, static_cast<uintptr_t>(stored));
      return set != 0 ? set : rc;
    }
    case kFArrayStatus: {
      auto* p = static_cast<uint16_t*>(const_cast<void*>(value));
      (ard ? s->rowOperationPtr : apd ? s->paramOperationPtr : d->arrayStatusPtr) = p;
      return 0;
    }
    case kFBindOffset: {
      auto* p = static_cast<int64_t*>(const_cast<void*>(value));
      (ard ? s->rowBindOffsetPtr : apd ? s->paramBindOffsetPtr : d->bindOffsetPtr) = p;
      return 0;
    }
    case kFBindType: {
      const auto type = static_cast<uint32_t>(asInt(value));
      if (apd) {
        if (type != 0) return fail(d, kMsgRowWiseParams);
        return stmtAttr(s, 18, 0);
      }
      if (ard) return type == s->rowBindType ? 0 : stmtAttr(s, 5, type);
      d->bindType = type;
      return propagate(d, field, type);
    }
    case kFRowsProcessed: case kFAllocType:
      return fail(d, kMsgBadField);
    case 26: case 35:
      return fail(d, kMsgFixedField);
    default:
      return fail(d, kMsgBadField);
  }
}

int32_t getApp(DescRecord* d, int16_t number, int16_t field, void* value, int32_t* outLength) {
  if (!isRecordField(field)) return getAppHeader(d, field, value, outLength);
  if (number < 0) return fail(d, kMsgBadIndex);
  if (number == 0) {
    if (d->descKind == kDescExplicit) return getAppRecord(d, d->bookmark, field, value, outLength);
    if (d->descKind == kDescApd || DescStmt(d)->useBookmarks == 0) return fail(d, kMsgBadIndex);
    return getAppRecord(d, bookmarkOf(DescStmt(d)), field, value, outLength);
  }
  const DescField* f = DescFieldAt(DescRecordsOf(d, false), static_cast<uint32_t>(number));
  if (f == nullptr) return 100;
  return getAppRecord(d, *f, field, value, outLength);
}

int32_t setApp(DescRecord* d, int16_t number, int16_t field, const void* value) {
  if (!isRecordField(field)) return setAppHeader(d, field, value);
  if (number < 0) return fail(d, kMsgBadIndex);
  if (number == 0) {
    if (d->descKind == kDescApd) return 0;
    if (d->descKind == kDescExplicit) {
      d->bookmark.present = 1;
      return setAppRecord(d, &d->bookmark, 0, field, value);
    }
    if (DescStmt(d)->useBookmarks == 0) return fail(d, kMsgBadIndex);
    DescField f = bookmarkOf(DescStmt(d));
    const int32_t rc = setAppRecord(d, &f, 0, field, value);
    storeBookmark(DescStmt(d), f);
    return rc;
  }
  int32_t rc = 0;
  DescField* f = recordForSet(d, static_cast<uint32_t>(number), &rc);
  if (f == nullptr) return rc;
  rc = setAppRecord(d, f, static_cast<uint32_t>(number), field, value);
  if (d->descKind == kDescArd) DescStmt(d)->bindingsChanged = 1;
  return rc;
}

// --- the implementation row descriptor ---------------------------------------

const ResultColumn* resultColumn(const StmtRecord* s, uint32_t n) {
  if (s->resultColumns == nullptr || n == 0 || n > RecArrayCount(s->resultColumns)) return nullptr;
  return static_cast<const ResultColumn*>(s->resultColumns->slots[n - 1]);
}

const ServerTypeRow* typeRow(const StmtRecord* s, uint32_t index) {
  const ConnServerState* server = s->conn != nullptr ? s->conn->server : nullptr;
  if (server == nullptr || server->types == nullptr || index >= server->typeCount) return nullptr;
  return &server->types[index];
}

bool needsPrepared(int16_t f) {
  return f == 2 || f == 6 || (f >= 8 && f <= 18) || f == 22 || f == 23 || f == 27 || f == 28 || f == 32 ||
         f == 1001 || f == 1002 || f == 1003 || (f >= 1005 && f <= 1008) || (f >= 1011 && f <= 1013);
}

int16_t intervalOf(int16_t t) {
  if (t == 9 || t == 91) return 1;
  if (t == 10 || t == 92) return 2;
  if (t == 11 || t == 93) return 3;
  return 0;
}

bool isTextField(int16_t f) {
  return f == 14 || f == 15 || f == 16 || f == 17 || f == 18 || f == 22 || f == 23 || f == 27 || f == 28 ||
         f == 29 || f == kFName;
}

// The statement's records of a failed column-attribute read, moved to the
// descriptor.
int32_t movedFailure(DescRecord* d, StmtRecord* s, int32_t rc) {
  for (uint32_t i = 0; s->diagnostics != nullptr && i < RecArrayCount(s->diagnostics); ++i) {
    if (d->diagnostics == nullptr) d->diagnostics = RecArrayCreate(3, sizeof(DiagRecord), 0, 0);
    if (d->diagnostics != nullptr && RecArrayAppend(d->diagnostics, s->diagnostics->slots[i]) == kRecOk)
      static_cast<DiagRecord*>(s->diagnostics->slots[i])->text = nullptr;
  }
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  if (rc == 1) return 1;
  return rc;
}

int32_t getIrdBookmark(DescRecord* d, int16_t field, void* value, int32_t bufferLength, int32_t* outLength) {
  const bool variable = DescStmt(d)->useBookmarks == 2;
  switch (field) {
    case kFConcise: case kFType: return put<int16_t>(value, outLength, variable ? -2 : 4);
    case 6: return put<int64_t>(value, outLength, 11);
    case 8: return put<int16_t>(value, outLength, variable ? 1 : 0);
    case 9: case 10: return put<int16_t>(value, outLength, 0);
    case 11: case 12: return put<int32_t>(value, outLength, 0);
    case 13: return put<int16_t>(value, outLength, 2);
    case 14: return putText(d, value, bufferLength, outLength, variable ? "BINARY" : "INTEGER");
    case 27: case 28: return putText(d, value, bufferLength, outLength, variable ? "'" : "");
    case 15: case 16: case 17: case 18: case 22: case 23: case 29: case kFName:
      return putText(d, value, bufferLength, outLength, "");
    case kFRadix: return put<int32_t>(value, outLength, 10);
    case kFLength: return put<int64_t>(value, outLength, 4);
    case kFPrecision: return put<int16_t>(value, outLength, 10);
    case kFScale: case kFInterval: case kFNullable: return put<int16_t>(value, outLength, 0);
    case kFUnnamed: return put<int16_t>(value, outLength, 1);
    case kFOctetLength: return put<int64_t>(value, outLength, 0);
    default: return fail(d, kMsgBadField);
  }
}

int32_t getIrd(DescRecord* d, int16_t number, int16_t field, void* value, int32_t bufferLength, int32_t* outLength) {
  StmtRecord* s = DescStmt(d);
  if (needsPrepared(field) && (s->state < 2 || s->state > 6)) return fail(d, kMsgNotPrepared);
  switch (field) {
    case kFCount: return put<int16_t>(value, outLength, static_cast<int16_t>(RecArrayCount(s->resultColumns)));
    case kFArrayStatus: return put<void*>(value, outLength, s->rowStatusPtr);
    case kFRowsProcessed: return put<void*>(value, outLength, s->rowsFetchedPtr);
    case kFAllocType: return put<int16_t>(value, outLength, 1);
    case 26: case 35: return fail(d, kMsgFixedField);
    case kFArraySize: case kFBindOffset: case kFBindType: case kFOctetLengthPtr: case kFIndicatorPtr:
    case kFDataPtr: case kFParamType:
      return fail(d, kMsgBadField);
    default: break;
  }
  if (number < 0) return fail(d, kMsgBadIndex);
  if (number == 0) {
    if (s->useBookmarks == 0) return fail(d, kMsgBadIndex);
    return getIrdBookmark(d, field, value, bufferLength, outLength);
  }
  if (resultColumn(s, static_cast<uint32_t>(number)) == nullptr) return 100;
  const auto column = static_cast<uint16_t>(number);
  int32_t numeric = 0;
  if (field == kFInterval) {
    const int32_t rc = ColAttributeCore(s, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &numeric);
    if (rc != 0) return movedFailure(d, s, rc);
    return put<int16_t>(value, outLength, intervalOf(static_cast<int16_t>(numeric)));
  }
  if (isTextField(field)) {
    int16_t length = 0;
    const int32_t rc = ColAttributeCore(s, column, static_cast<uint16_t>(field), value,
                                        static_cast<int16_t>(bufferLength > INT16_MAX ? INT16_MAX : bufferLength),
                                        &length, nullptr);
    if (outLength != nullptr) *outLength = length;
    return rc == 0 ? 0 : movedFailure(d, s, rc);
  }
  const int32_t rc = ColAttributeCore(s, column, static_cast<uint16_t>(field), nullptr, 0, nullptr, &numeric);
  if (rc != 0) return movedFailure(d, s, rc);
  switch (field) {
    case kFLength: case kFOctetLength: case 6: return put<int64_t>(value, outLength, numeric);
    case 11: case 12: case kFRadix: return put<int32_t>(value, outLength, numeric);
    default: return put<int16_t>(value, outLength, static_cast<int16_t>(numeric));
  }
}

int32_t setIrd(DescRecord* d, int16_t field, const void* value) {
  StmtRecord* s = DescStmt(d);
  switch (field) {
    case kFArrayStatus: s->rowStatusPtr = static_cast<uint16_t*>(const_cast<void*>(value)); return 0;
    case kFRowsProcessed: s->rowsFetchedPtr = const_cast<void*>(value); return 0;
    case 26: case 35: return fail(d, kMsgFixedField);
    default: return fail(d, kMsgIrdTarget);
  }
}

// --- the implementation parameter descriptor ---------------------------------

const DescField* boundParam(StmtRecord* s, uint32_t n) {
  RecArray* records = s->explicitApd != nullptr ? s->explicitApd->records : s->paramBindings;
  return DescFieldAt(records, n);
}

const ParamDescEntry* paramDesc(const StmtRecord* s, uint32_t n) {
  if (s->paramDescs == nullptr || n == 0 || n > RecArrayCount(s->paramDescs)) return nullptr;
  return static_cast<const ParamDescEntry*>(s->paramDescs->slots[n - 1]);
}

int32_t getIpd(DescRecord* d, int16_t number, int16_t field, void* value, int32_t bufferLength, int32_t* outLength) {
  StmtRecord* s = DescStmt(d);
  switch (field) {
    case kFCount:
      return put<int16_t>(value, outLength,
                          static_cast<int16_t>(s->paramDescs != nullptr ? RecArrayCount(s->paramDescs) : s->paramCount));
    case kFArrayStatus: return put<void*>(value, outLength, s->paramStatusPtr);
    case kFRowsProcessed: return put<void*>(value, outLength, s->paramsProcessedPtr);
    case kFAllocType: return put<int16_t>(value, outLength, 1);
    case 26: case 35: return fail(d, kMsgFixedField);
    case kFArraySize: case kFBindOffset: case kFBindType: case kFOctetLengthPtr: case kFIndicatorPtr:
    case kFDataPtr:
      return fail(d, kMsgBadField);
    default: break;
  }
  if (number <= 0) return fail(d, kMsgBadIndex);
  const DescField* p = boundParam(s, static_cast<uint32_t>(number));
  const ParamDescEntry* e = paramDesc(s, static_cast<uint32_t>(number));
  if (p == nullptr && e == nullptr) return 100;
  const DescField none{};
  if (p == nullptr) p = &none;
  const ServerTypeRow* row = e != nullptr ? typeRow(s, e->serverTypeIndex) : nullptr;
  const int16_t serverType = row != nullptr ? row->sqlType : 0;
  const uint32_t size = e != nullptr ? e->columnSize : 0;
  const int16_t t = p->sqlType;
  switch (field) {
    case kFConcise: return put<int16_t>(value, outLength, t);
    case kFType: return put<int16_t>(value, outLength, intervalOf(t) != 0 ? 9 : t);
    case kFLength: return put<int64_t>(value, outLength, p->columnSize);
    case kFPrecision: {
      int16_t v;
      if (t == 2 || t == 3 || (t >= 6 && t <= 8)) v = static_cast<int16_t>(p->columnSize);
      else if (t == 10 || t == 11 || t == 92 || t == 93) v = p->decimalDigits;
      else if (serverType == -11 || serverType == -4 || serverType == -2 || serverType == -1 || serverType == 1 || serverType == 12) v = 0;
      else v = static_cast<int16_t>(size);
      return put<int16_t>(value, outLength, v);
    }
    case kFScale:
      return put<int16_t>(value, outLength,
                          t == 2 || t == 3 ? p->decimalDigits : static_cast<int16_t>(e != nullptr ? e->decimalDigits : 0));
    case kFInterval: return put<int16_t>(value, outLength, intervalOf(t));
    case kFNullable: case kFUnnamed: return put<int16_t>(value, outLength, 1);
    case kFName: case 29: return putText(d, value, bufferLength, outLength, "");
    case kFOctetLength: {
      const bool sized = serverType == -4 || serverType == -3 || serverType == -2 || serverType == -1 ||
                         serverType == 1 || serverType == 12;
      return put<int64_t>(value, outLength, sized ? size : 0);
    }
    // Signed (bit 6) and updatable (bit 10) as the server describes the parameter.
    case 8: return put<int16_t>(value, outLength, e != nullptr && (e->flags & 0x40u) != 0 ? 0 : 1);
    case 9: return put<int16_t>(value, outLength, radixOf(t) == 10 ? 1 : 0);
    case 10: return put<int16_t>(value, outLength, e != nullptr && (e->flags & 0x400u) != 0 ? 1 : 0);
    case 12: return put<int32_t>(value, outLength, e != nullptr ? static_cast<int32_t>(e->flags & 4) : 0);
    case 14: return putText(d, value, bufferLength, outLength, row != nullptr ? row->typeName : "");
    case kFRadix: return put<int32_t>(value, outLength, radixOf(t));
    case kFParamType: return put<int16_t>(value, outLength, p->paramType);
    default: return fail(d, kMsgBadField);
  }
}

int32_t setIpd(DescRecord* d, int16_t field, const void* value) {
  StmtRecord* s = DescStmt(d);
  switch (field) {
    case kFArrayStatus: s->paramStatusPtr = static_cast<uint16_t*>(const_cast<void*>(value)); return 0;
    case kFRowsProcessed: s->paramsProcessedPtr = const_cast<void*>(value); return 0;
    case kFName: case kFUnnamed: return 0;
    case 26: case 35: return fail(d, kMsgFixedField);
    default: return fail(d, kMsgBadField);
  }
}

}  // namespace

int32_t DescApplyStmtAttr(StmtRecord* s, int32_t attribute, uintptr_t value) {
  return SQLSetStmtAttr(s, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
}

int32_t DescGetField(DescRecord* d, int16_t number, int16_t field, void* value, int32_t bufferLength,
                     int32_t* outLength) {
  ClearDiagnostics(nullptr, nullptr, nullptr, d);
  switch (d->descKind) {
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
    case kDescIrd: return setIrd(d, field, value);
    case kDescIpd: return setIpd(d, field, value);
    default: return fail(d, kMsgGeneral);
  }
}

void DescUnbindRecord(DescRecord* d, int16_t number) {
  if (number < 1 || (d->descKind != kDescExplicit && d->descKind != kDescArd && d->descKind != kDescApd)) return;
  if (DescField* f = DescFieldAt(DescRecordsOf(d, false), static_cast<uint32_t>(number))) {
    f->dataPtr = nullptr;
    if (d->descKind == kDescArd) DescStmt(d)->bindingsChanged = 1;
  }
}
