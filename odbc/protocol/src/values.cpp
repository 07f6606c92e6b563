// Codecs of the compound values that the procedures carry. A reply is
// outside input: every count that a caller will later walk (a list's
// record count, a block's length) must agree with what was received.
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/stubs.h>

#include <cstring>

namespace {

// Returns 0, the failure result throughout these codecs, so a caller can set the thread's error
// code and leave in one statement.
int fail(int32_t code) {
  SetThreadErrorCode(code);
  return 0;
}

// The i32 count at the read position (-1 when fewer than 4 bytes are left:
// the read that follows fails on its own).
int32_t peekCount(const LnaMsgBuf* b) {
  // The position is compared with the length first so that the subtraction below cannot go under
  // zero. Nothing is consumed, so the read that follows sees the same four bytes.
  if (b->readPos > b->length || b->length - b->readPos < 4) return -1;
  const uint8_t* p = b->data + b->readPos;
  // The count is big-endian: bytes 00 00 01 02 give 258. FF FF FF FF gives -1, the same result as
  // a message that is too short, so callers treat any count not above zero as no data.
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

int getU8(LnaMsgBuf* b, uint8_t* v) { return LnaGetBytes(b, v, 1); }
// Reads through an unsigned temporary, because the buffer layer only has unsigned readers. On
// failure *v keeps its old value.
int getI16(LnaMsgBuf* b, int16_t* v) {
  uint16_t u = 0;
  if (!LnaGetU16(b, &u)) return 0;
  *v = static_cast<int16_t>(u);
  return 1;
}
int getI32(LnaMsgBuf* b, int32_t* v) {
  uint32_t u = 0;
  if (!LnaGetU32(b, &u)) return 0;
  *v = static_cast<int32_t>(u);
  return 1;
}

// These two types have bytes of variable length, chosen by the value's length field. The other
// types have a fixed wire size in putFixed and getFixed, and in the plain form their length field
// does not affect how many bytes are read.
bool isCharOrBinary(int16_t t) { return t == kCChar || t == kCBinary; }
// The array form carries all elements in one block.
bool arrayBlock(const LnaValue* v) { return v->elementCount > 1 && v->length != -2 && v->length >= -99; }

// The value bytes after the C type and the length, by C type.
int putFixed(LnaMsgBuf* b, const LnaValue* v) {
  const auto& x = v->value;
  switch (v->cType) {
    case kCUTinyInt:
    case kCSTinyInt:
    case kCBit:
    // Signed and unsigned types of one width share a case, since the wire carries the same bits
    // for both.
    case kCTinyInt: return LnaPutU8(b, x.u8);
    case kCUShort:
    case kCSShort:
    case kCShort: return LnaPutU16(b, x.u16);
    case kCULong:
    case kCSLong:
    case kCLong: return LnaPutU32(b, x.u32);
    case kCUBigInt:
    case kCSBigInt: return LnaPutU64(b, x.u64);
    case kCDouble: return LnaPutF64(b, x.f64);
    case kCFloat: return LnaPutF32(b, x.f32);
    case kCGuid:
      // Structures go out field by field, never as raw memory, so neither padding nor the host's
      // byte order reaches the wire. A GUID takes 4 + 2 + 2 + 8 = 16 bytes.
      return LnaPutU32(b, x.guid.data1) && LnaPutU16(b, x.guid.data2) && LnaPutU16(b, x.guid.data3) &&
             LnaPutBytes(b, x.guid.data4, 8);
    case kCNumeric:
      return LnaPutU8(b, x.numeric.precision) && LnaPutU8(b, x.numeric.scale) && LnaPutU8(b, x.numeric.sign) &&
             LnaPutBytes(b, x.numeric.value, 16);
    case kCDate:
    case kCTypeDate:
    case kCTime:
    case kCTypeTime: return LnaPutU16List(b, x.dateTime.part, 3);
    case kCTimestamp:
    case kCTypeTimestamp: {
      // The list writer needs adjacent 16-bit values, so the fields are gathered first. Their
      // order must stay the one in which getFixed reads them: six parts, then the 32-bit fraction,
      // 16 bytes in all.
      const uint16_t parts[6] = {x.timestamp.year, x.timestamp.month,  x.timestamp.day,
                                 x.timestamp.hour, x.timestamp.minute, x.timestamp.second};
      return LnaPutU16List(b, parts, 6) && LnaPutU32(b, x.timestamp.fraction);
    }
    default: return fail(kErrPutFailed);  // a C type the wire cannot carry
  }
}

// Mirror of putFixed: a type added to one switch needs the same fields in the same order in the
// other. v->cType must already be set, which getHead does.
int getFixed(LnaMsgBuf* b, LnaValue* v) {
  auto& x = v->value;
  switch (v->cType) {
    case kCUTinyInt:
    case kCSTinyInt:
    case kCBit:
    case kCTinyInt: return getU8(b, &x.u8);
    case kCUShort:
    case kCSShort:
    case kCShort: return LnaGetU16(b, &x.u16);
    case kCULong:
    case kCSLong:
    case kCLong: return LnaGetU32(b, &x.u32);
    case kCUBigInt:
    case kCSBigInt: return LnaGetU64(b, &x.u64);
    case kCDouble: {
      // The eight bytes arrive as an integer and their bit pattern is copied, because an
      // assignment would convert the number instead.
      uint64_t bits = 0;
      if (!LnaGetU64(b, &bits)) return 0;
      std::memcpy(&x.f64, &bits, sizeof bits);
      return 1;
    }
    case kCFloat: return LnaGetF32(b, &x.f32);
    case kCGuid:
      return LnaGetU32(b, &x.guid.data1) && LnaGetU16(b, &x.guid.data2) && LnaGetU16(b, &x.guid.data3) &&
             LnaGetBytes(b, x.guid.data4, 8);
    case kCNumeric:
      return getU8(b, &x.numeric.precision) && getU8(b, &x.numeric.scale) && getU8(b, &x.numeric.sign) &&
             LnaGetBytes(b, x.numeric.value, 16);
    case kCDate:
    case kCTypeDate:
    case kCTime:
    case kCTypeTime:
      return LnaGetU16(b, &x.dateTime.part[0]) && LnaGetU16(b, &x.dateTime.part[1]) &&
             LnaGetU16(b, &x.dateTime.part[2]);
    case kCTimestamp:
    case kCTypeTimestamp:
      return LnaGetU16(b, &x.timestamp.year) && LnaGetU16(b, &x.timestamp.month) &&
             LnaGetU16(b, &x.timestamp.day) && LnaGetU16(b, &x.timestamp.hour) &&
             LnaGetU16(b, &x.timestamp.minute) && LnaGetU16(b, &x.timestamp.second) &&
             LnaGetU32(b, &x.timestamp.fraction);
    // A type without a case has no known size, so the reader could not find where the next field
    // starts. The whole decode has to stop.
    default: return fail(kErrDecode);
  }
}

// For character and binary data the length picks the form: -3 sends a string up to its terminator,
// a positive length sends a counted block, and 0 or any other negative length sends nothing after
// the head. getBasicBytes makes the same choice from the length it received.
int putBasicBytes(LnaMsgBuf* b, const LnaValue* v) {
  if (isCharOrBinary(v->cType)) {
    if (v->length == -3) return LnaPutString(b, reinterpret_cast<const char*>(v->value.bytes));
    if (v->length <= 0) return 1;
    return LnaPutBlock(b, v->value.bytes, v->length);
  }
  return putFixed(b, v);
}

// A counted block whose count must be `expected` bytes (absent only when
// nothing was expected).
int getExactBlock(LnaMsgBuf* b, uint8_t** out, int64_t expected, uint8_t* spare = nullptr) {
  // The count has to be taken before the read, which moves past it and hands back only the
  // pointer.
  const int32_t count = peekCount(b);
  if (!LnaGetBlockInto(b, out, spare)) return 0;
  const int64_t got = *out != nullptr ? count : 0;
  // An expected length of zero or less counts as zero. With 10 expected, a block of 8 bytes fails,
  // and so does an absent one, for which got is 0.
  if (got != (expected > 0 ? expected : 0)) {
    // The block is released and the pointer cleared before failing, so the caller has nothing to
    // free. A spare buffer passed in must therefore be memory that MemFree can release.
    MemFree(*out);
    *out = nullptr;
    return fail(kErrDecode);
  }
  return 1;
}

int getBasicBytes(LnaMsgBuf* b, LnaValue* v) {
  // Cleared before any branch, so an empty value or a failed read of a string or block does not
  // leave a stale pointer for the free functions.
  v->value.bytes = nullptr;
  if (isCharOrBinary(v->cType)) {
    if (v->length == -3) return LnaGetStringAlloc(b, reinterpret_cast<char**>(&v->value.bytes));
    if (v->length <= 0) return 1;
    return getExactBlock(b, &v->value.bytes, v->length);
  }
  return getFixed(b, v);
}

// The head is 2 + 4 = 6 bytes, the smallest size a value can have. A negative length survives the
// cast: -3 travels as FFFFFFFD and getHead turns it back into -3.
int putHead(LnaMsgBuf* b, const LnaValue* v) {
  return LnaPutU16(b, static_cast<uint16_t>(v->cType)) && LnaPutU32(b, static_cast<uint32_t>(v->length));
}

int getHead(LnaMsgBuf* b, LnaValue* v) { return getI16(b, &v->cType) && getI32(b, &v->length); }

// --- element codecs --------------------------------------------------------

int putColumnDesc(LnaMsgBuf* b, void* e) {
  auto* c = static_cast<ServerColumnDesc*>(e);
  return LnaPutU32(b, c->displaySize) && LnaPutU32(b, c->length) && LnaPutU32(b, c->flags) &&
         LnaPutU16(b, static_cast<uint16_t>(c->sqlType)) && LnaPutU32(b, c->columnSize) &&
         LnaPutU16(b, c->decimalDigits) && LnaPutU16(b, c->nullable) && LnaPutString(b, c->label) &&
         LnaPutString(b, c->name) && LnaPutString(b, c->table) && LnaPutString(b, c->typeName) &&
         LnaPutString(b, c->catalog);
}

// The strings land in arrays inside the structure, each limited by its sizeof, so a received
// column array owns no further memory and one MemFree releases it.
int getColumnDesc(LnaMsgBuf* b, void* e) {
  auto* c = static_cast<ServerColumnDesc*>(e);
  return LnaGetU32(b, &c->displaySize) && LnaGetU32(b, &c->length) && LnaGetU32(b, &c->flags) &&
         getI16(b, &c->sqlType) && LnaGetU32(b, &c->columnSize) && LnaGetU16(b, &c->decimalDigits) &&
         LnaGetU16(b, &c->nullable) && LnaGetStringFixed(b, c->label, sizeof c->label) &&
         LnaGetStringFixed(b, c->name, sizeof c->name) && LnaGetStringFixed(b, c->table, sizeof c->table) &&
         LnaGetStringFixed(b, c->typeName, sizeof c->typeName) &&
         LnaGetStringFixed(b, c->catalog, sizeof c->catalog);
}

int putParamDesc(LnaMsgBuf* b, void* e) {
  auto* p = static_cast<ServerParamDesc*>(e);
  return LnaPutU16(b, static_cast<uint16_t>(p->sqlType)) && LnaPutU32(b, p->size) &&
         LnaPutU16(b, p->decimalDigits) && LnaPutU16(b, p->nullable);
}

int getParamDesc(LnaMsgBuf* b, void* e) {
  auto* p = static_cast<ServerParamDesc*>(e);
  return getI16(b, &p->sqlType) && LnaGetU32(b, &p->size) && LnaGetU16(b, &p->decimalDigits) &&
         LnaGetU16(b, &p->nullable);
}

int putDiag(LnaMsgBuf* b, void* e) {
  auto* d = static_cast<LnaDiagRecord*>(e);
  return LnaPutString(b, d->sqlState) && LnaPutU32(b, d->nativeError) && LnaPutString(b, d->message);
}

int getDiag(LnaMsgBuf* b, void* e) {
  auto* d = static_cast<LnaDiagRecord*>(e);
  return LnaGetStringFixed(b, d->sqlState, sizeof d->sqlState) && LnaGetU32(b, &d->nativeError) &&
         LnaGetStringFixed(b, d->message, sizeof d->message);
}

// These wrappers only give the typed functions the void* signature that LnaElementCodec needs. The
// element must really be of the type the wrapper casts to.
int putValueElement(LnaMsgBuf* b, void* e) { return LnaPutValue(b, static_cast<LnaValue*>(e)); }
int getValueElement(LnaMsgBuf* b, void* e) { return LnaGetValue(b, static_cast<LnaValue*>(e)); }
int putValueArrayElement(LnaMsgBuf* b, void* e) { return LnaPutValueArray(b, static_cast<LnaValue*>(e)); }
int getValueArrayElement(LnaMsgBuf* b, void* e) { return LnaGetValueArray(b, static_cast<LnaValue*>(e)); }

// The value goes last and in array form. Neither the record's formatLevel nor the value's
// elementCount is sent, so the receiving side must know both already.
int putParamRecord(LnaMsgBuf* b, void* e) {
  auto* r = static_cast<LnaParamRecord*>(e);
  return LnaPutU16(b, r->paramNumber) && LnaPutU16(b, r->paramType) && LnaPutU16(b, static_cast<uint16_t>(r->sqlType)) &&
         LnaPutU32(b, r->columnSize) && LnaPutU16(b, r->decimalDigits) && LnaPutU32(b, r->bufferLength) &&
         LnaPutValueArray(b, &r->value);
}

// value.elementCount must be in place before this runs, because LnaGetValueArray uses it to tell
// one value from a block of many.
int getParamRecord(LnaMsgBuf* b, void* e) {
  auto* r = static_cast<LnaParamRecord*>(e);
  return LnaGetU16(b, &r->paramNumber) && LnaGetU16(b, &r->paramType) && getI16(b, &r->sqlType) &&
         LnaGetU32(b, &r->columnSize) && LnaGetU16(b, &r->decimalDigits) && LnaGetU32(b, &r->bufferLength) &&
         LnaGetValueArray(b, &r->value);
}

int putParamListElement(LnaMsgBuf* b, void* e) { return LnaPutParamList(b, static_cast<LnaParamList*>(e)); }
int getParamListElement(LnaMsgBuf* b, void* e) { return LnaGetParamList(b, static_cast<LnaParamList*>(e)); }

int putBind(LnaMsgBuf* b, void* e) {
  auto* r = static_cast<LnaBindRecord*>(e);
  return LnaPutU16(b, static_cast<uint16_t>(r->cType)) && LnaPutU32(b, r->boundLength) && LnaPutU16(b, r->longData);
}

// Offsets of the level and row count fields, which let the generic array code reach them without
// knowing the element type. Codecs that name no such field hold -1.
constexpr int32_t kRecordLevel = static_cast<int32_t>(offsetof(LnaParamRecord, formatLevel));
constexpr int32_t kRecordRows =
    static_cast<int32_t>(offsetof(LnaParamRecord, value) + offsetof(LnaValue, elementCount));
constexpr int32_t kListLevel = static_cast<int32_t>(offsetof(LnaParamList, formatLevel));
constexpr int32_t kListRows = static_cast<int32_t>(offsetof(LnaParamList, rowCount));

}  // namespace

// Fewest wire bytes: a column 22 + 5 string counts, a parameter 10, a
// diagnostic 12, a value 6, a parameter record 22, a list 6, a binding 8.
const LnaElementCodec kPutColumnDesc{putColumnDesc, -1, -1, 42};
const LnaElementCodec kGetColumnDesc{getColumnDesc, -1, -1, 42};
const LnaElementCodec kPutParamDesc{putParamDesc, -1, -1, 10};
const LnaElementCodec kGetParamDesc{getParamDesc, -1, -1, 10};
const LnaElementCodec kPutDiagRecord{putDiag, -1, -1, 12};
const LnaElementCodec kGetDiagRecord{getDiag, -1, -1, 12};
const LnaElementCodec kPutValue{putValueElement, -1, -1, 6};
const LnaElementCodec kGetValue{getValueElement, -1, -1, 6};
const LnaElementCodec kPutValueArray{putValueArrayElement, -1, -1, 6};
const LnaElementCodec kGetValueArray{getValueArrayElement, -1, -1, 6};
// The 22 is 16 bytes of the record's own fields (2 + 2 + 2 + 4 + 2 + 4) plus the 6-byte head of
// its value. A field added to the record codecs changes this minimum.
const LnaElementCodec kPutParamRecord{putParamRecord, kRecordLevel, kRecordRows, 22};
const LnaElementCodec kGetParamRecord{getParamRecord, kRecordLevel, kRecordRows, 22};
const LnaElementCodec kPutParamList{putParamListElement, kListLevel, kListRows, 6};
const LnaElementCodec kGetParamList{getParamListElement, kListLevel, kListRows, 6};
const LnaElementCodec kPutBindRecord{putBind, -1, -1, 8};

// arrayForm must match the codec that filled the value. Three kCLong elements of length 4 are one
// allocated block in array form, but the same type and length in plain form mean a number stored
// in place, which must not be freed.
int LnaValueHoldsPointer(const LnaValue* v, int arrayForm) {
  if (arrayForm && arrayBlock(v)) return 1;
  return isCharOrBinary(v->cType) && (v->length == -3 || v->length > 0) ? 1 : 0;
}

// The head comes first because the reader needs the type and length to know what follows.
int LnaPutValue(LnaMsgBuf* b, const LnaValue* v) { return putHead(b, v) && putBasicBytes(b, v); }

int LnaGetValue(LnaMsgBuf* b, LnaValue* v) { return getHead(b, v) && getBasicBytes(b, v); }

int LnaPutValueArray(LnaMsgBuf* b, const LnaValue* v) {
  if (!putHead(b, v)) return 0;
  if (!arrayBlock(v)) return putBasicBytes(b, v);
  // Multiplied in 64 bits, since a block count is a signed 32-bit number: 70000 elements of 40000
  // bytes make 2800000000, which is refused here instead of wrapping.
  const int64_t bytes = int64_t{v->elementCount} * v->length;
  if (bytes > INT32_MAX) return fail(kErrPutFailed);
  return LnaPutBlock(b, v->value.bytes, static_cast<int32_t>(bytes));
}

// elementCount is not in the message; the caller must set it beforehand. With 4 elements and a
// received length of 10, the block has to hold exactly 40 bytes.
int LnaGetValueArray(LnaMsgBuf* b, LnaValue* v) {
  if (!getHead(b, v)) return 0;
  if (!arrayBlock(v)) return getBasicBytes(b, v);
  v->value.bytes = nullptr;
  return getExactBlock(b, &v->value.bytes, int64_t{v->elementCount} * v->length);
}

void LnaValueFreeData(LnaValue* v, int arrayForm) {
  if (v == nullptr || !LnaValueHoldsPointer(v, arrayForm)) return;
  MemFree(v->value.bytes);
  v->value.bytes = nullptr;
}

// Frees each value in plain form and then the array itself, so it suits values read by
// LnaGetValue, not those read by LnaGetValueArray.
void LnaValuesFree(LnaValue* values, uint32_t count) {
  if (values == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) LnaValueFreeData(&values[i], 0);
  MemFree(values);
}

int LnaPutParamList(LnaMsgBuf* b, LnaParamList* list) {
  // A list without records still sends both fields: its count, or 0 for a null list, and then the
  // count -1 that marks an absent array.
  if (list == nullptr || list->records == nullptr || list->count == 0)
    return LnaPutU16(b, list != nullptr ? list->count : 0) && LnaPutU32(b, 0xFFFFFFFFu);
  return LnaPutU16(b, list->count) &&
         LnaPutArray(b, list->records, &kPutParamRecord, sizeof(LnaParamRecord), list->count, list->formatLevel);
}

// The caller must set formatLevel and rowCount first, as neither is in the message. The record
// count arrives twice, once in the list and once in the array, and both must agree because later
// loops walk records by list->count.
int LnaGetParamList(LnaMsgBuf* b, LnaParamList* list) {
  list->records = nullptr;
  if (!LnaGetU16(b, &list->count)) return 0;
  const int32_t arrayCount = peekCount(b);
  void* records = nullptr;
  // Below two rows each record holds a single value and the plain reader will do. From two rows
  // on, the row count goes along so that the values are read as blocks.
  const int ok = list->rowCount < 2
                     ? LnaGetArray(b, &records, list->formatLevel, &kGetParamRecord, sizeof(LnaParamRecord))
                     : LnaGetArrayRows(b, &records, list->formatLevel, list->rowCount, &kGetParamRecord,
                                       sizeof(LnaParamRecord));
  list->records = static_cast<LnaParamRecord*>(records);
  // Stays 0 when no array was stored, so the cleanup loop below never touches a null pointer.
  const uint32_t received = records != nullptr && arrayCount > 0 ? uint32_t(arrayCount) : 0;
  if (ok && received == list->count) return 1;
  // The records read so far are freed by the array's own count, never by a
  // count the peer chose.
  for (uint32_t i = 0; i < received; ++i) LnaValueFreeData(&list->records[i].value, 1);
  MemFree(list->records);
  list->records = nullptr;
  list->count = 0;
  // A failed read keeps the error code it already has; only a disagreement between two readable
  // counts is reported as a decode error here.
  return ok ? fail(kErrDecode) : 0;
}

// Releases the values, then the records, but not the list structure, which stays with the caller.
// The values are freed in array form because LnaGetParamList read them that way.
void LnaParamListFreeReceived(LnaParamList* list) {
  if (list == nullptr) return;
  if (list->records != nullptr)
    for (uint32_t i = 0; i < list->count; ++i) LnaValueFreeData(&list->records[i].value, 1);
  // Reached with null records too, so MemFree has to accept null.
  MemFree(list->records);
  list->records = nullptr;
  list->count = 0;
}

// Unlike the function above, this also frees the array that holds the lists, so it must be an
// allocation of its own.
void LnaParamListsFree(LnaParamList* lists, uint32_t count) {
  if (lists == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) LnaParamListFreeReceived(&lists[i]);
  MemFree(lists);
}

// The length goes out twice, as a field and as the block's own count, and the readers below
// compare the two. A null block is sent as length 0.
int LnaPutDataBlock(LnaMsgBuf* b, const LnaDataBlock* block) {
  const uint32_t length = block != nullptr ? block->length : 0;
  const uint8_t* bytes = block != nullptr ? block->bytes : nullptr;
  if (length > INT32_MAX) return fail(kErrPutFailed);
  return LnaPutU32(b, length) && LnaPutBlock(b, bytes, static_cast<int32_t>(length));
}

// The unsigned length is widened to 64 bits for the comparison, so FFFFFFFF means 4294967295 and
// can match no block. After a failure length may still hold the received number although bytes is
// null.
int LnaGetDataBlock(LnaMsgBuf* b, LnaDataBlock* block) {
  block->bytes = nullptr;
  return LnaGetU32(b, &block->length) && getExactBlock(b, &block->bytes, block->length);
}

int LnaGetDataBlockInto(LnaMsgBuf* b, LnaDataBlock* block, uint8_t* spare) {
  block->bytes = nullptr;
  if (!LnaGetU32(b, &block->length)) {
    // The spare buffer is given up even when the length cannot be read, so the caller must not use
    // or free it after a failure.
    MemFree(spare);
    return 0;
  }
  return getExactBlock(b, &block->bytes, block->length, spare);
}

int LnaGetRowBlock(LnaMsgBuf* b, LnaRowBlock* block) {
  block->bytes = nullptr;
  block->blockLength = 0;
  if (!getI16(b, &block->status) || !LnaGetU16(b, &block->valueCount) || !LnaGetU32(b, &block->value)) return 0;
  // Peeked only after the three fields before it, when the read position stands on the block's
  // count.
  const int32_t count = peekCount(b);
  if (!LnaGetBlockAlloc(b, &block->bytes)) return 0;
  // blockLength is taken from the block itself; valueCount and value are separate fields and are
  // not checked against it.
  block->blockLength = block->bytes != nullptr ? uint32_t(count) : 0;
  return 1;
}

int LnaGetArrayCounted(LnaMsgBuf* b, void** out, uint32_t* count, uint16_t formatLevel, const LnaElementCodec* codec,
                       uint32_t elementSize) {
  const int32_t n = peekCount(b);
  const int ok = LnaGetArray(b, out, formatLevel, codec, elementSize);
  *count = *out != nullptr && n > 0 ? uint32_t(n) : 0;
  // The count is set on failure as well, so the caller can release whatever *out holds.
  return ok;
}

// Frees the bytes but not the structure. Clearing pointer and length together keeps a later reader
// from walking memory that is gone.
void LnaDataBlockFree(LnaDataBlock* block) {
  if (block == nullptr) return;
  MemFree(block->bytes);
  block->bytes = nullptr;
  block->length = 0;
}

// Only the bytes and their length are reset; status, valueCount and value keep what was received.
void LnaRowBlockFree(LnaRowBlock* block) {
  if (block == nullptr) return;
  MemFree(block->bytes);
  block->bytes = nullptr;
  block->blockLength = 0;
}
