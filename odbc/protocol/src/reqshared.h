// What the connection and the statement requests share: the typed values
// of attributes and options, and a list of records that owns their
// memory (a RecArray in a pool of its own, made by the first record and
// destroyed with the last).
#ifndef QLODBCPROTO_REQSHARED_H
#define QLODBCPROTO_REQSHARED_H

#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/requests.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace lnareq {

// The list's lock lives from library load to unload.
struct RecordList {
  std::mutex lock;
  RecArray* array = nullptr;
  MemPoolHandle pool = 0;
  uint32_t recordSize;
  explicit RecordList(uint32_t size) : recordSize(size) {}

  // Under the lock. 1 when the list exists (made now if needed); 0 and
  // *step (1 the pool, 2 the array) when it cannot be made.
  int ensure(int* step) {
    if (array != nullptr) return 1;
    pool = MemPoolCreate();
    if (pool == 0) {
      *step = 1;
      return 0;
    }
    array = RecArrayCreate(4, recordSize, 0, pool);
    if (array == nullptr) {
      MemPoolDestroy(pool);
      pool = 0;
      *step = 2;
      return 0;
    }
    return 1;
  }
  // Under the lock: a new zero-filled record, or null.
  void* append() {
    std::vector<uint8_t> zero(recordSize, 0);
    if (RecArrayAppend(array, zero.data()) != kRecOk) {
      dropIfEmpty();
      return nullptr;
    }
    return array->slots[RecArrayCount(array) - 1];
  }
  void remove(const void* record) {
    std::lock_guard<std::mutex> hold(lock);
    if (array == nullptr) return;
    uint32_t index = 0;
    if (RecArrayFindPtr(array, record, &index) == kRecOk) RecArrayRemoveAt(array, index);
    dropIfEmpty();
  }
  void dropIfEmpty() {
    if (array == nullptr || RecArrayCount(array) != 0) return;
    RecArrayDestroy(array);
    MemPoolDestroy(pool);
    array = nullptr;
    pool = 0;
  }
  uint32_t count() {
    std::lock_guard<std::mutex> hold(lock);
    return array != nullptr ? RecArrayCount(array) : 0;
  }
};

// The typed value of an attribute or option; false for a type that has
// no wire form. `value` is the text of a string, else the integer.
inline bool BuildValue(LnaValue* v, const void* value, int32_t type, int32_t length, bool optionForm) {
  *v = LnaValue{};
  switch (type) {
    case kValueString: {
      const char* text = static_cast<const char*>(value);
      const int32_t whole = text != nullptr ? static_cast<int32_t>(std::strlen(text)) + 1 : 0;
      v->cType = kCChar;
      v->length = optionForm || length < 0 ? whole : length;
      v->value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
      if (text == nullptr) v->length = 0;
      return true;
    }
    case kValueInt32:
      v->cType = kCLong;
      v->length = 4;
      v->value.u32 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
      return true;
    case kValueInt16:
      v->cType = kCShort;
      v->length = 2;
      v->value.u16 = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(value));
      return true;
    default:
      return false;
  }
}

inline uint16_t TypeOf(const LnaValue& v) {
  switch (v.cType) {
    case kCChar:
      return kValueString;
    case kCLong:
    case kCSLong:
    case kCULong:
      return kValueInt32;
    case kCShort:
    case kCSShort:
    case kCUShort:
      return kValueInt16;
    default:
      return static_cast<uint16_t>(v.cType);
  }
}

// The text of a received string value: its bytes up to a terminator.
inline size_t TextLength(const LnaValue& v) {
  if (v.value.bytes == nullptr || v.length <= 0) return 0;
  const void* nul = std::memchr(v.value.bytes, 0, static_cast<size_t>(v.length));
  return nul != nullptr ? size_t(static_cast<const uint8_t*>(nul) - v.value.bytes) : size_t(v.length);
}

// A received value into the caller's buffer: strings cut to bufferLength
// (bounded) or whole (the option forms, whose callers size the buffer for
// any value), 32 and 16 bits by value. *valueLength: the value's length,
// at most bufferLength with clampLength. No value: type 0, length 0.
inline void StoreValue(const LnaValue* v, void* buffer, uint16_t* type, uint32_t bufferLength, uint32_t* valueLength,
                       bool bounded, bool clampLength) {
  if (v == nullptr) {
    if (type != nullptr) *type = 0;
    if (valueLength != nullptr) *valueLength = 0;
    return;
  }
  const uint16_t t = TypeOf(*v);
  if (type != nullptr) *type = t;
  uint32_t length = v->length > 0 ? static_cast<uint32_t>(v->length) : 0;
  if (buffer != nullptr) {
    if (t == kValueString) {
      size_t n = TextLength(*v);
      if (bounded) n = bufferLength == 0 ? 0 : (n < bufferLength - 1 ? n : bufferLength - 1);
      if (!bounded || bufferLength > 0) {
        if (n > 0) std::memcpy(buffer, v->value.bytes, n);
        static_cast<char*>(buffer)[n] = '\0';
      }
    } else if (t == kValueInt32) {
      if (!bounded || bufferLength >= 4) std::memcpy(buffer, &v->value.u32, 4);
      length = 4;
    } else if (t == kValueInt16) {
      if (!bounded || bufferLength >= 2) std::memcpy(buffer, &v->value.u16, 2);
      length = 2;
    }
  }
  if (valueLength != nullptr) *valueLength = clampLength && bufferLength < length ? bufferLength : length;
}

}  // namespace lnareq

#endif  // QLODBCPROTO_REQSHARED_H
