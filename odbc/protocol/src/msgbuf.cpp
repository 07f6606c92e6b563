// Big-endian message buffer.
#include <qlodbcproto/msgbuf.h>

#include <qlodbcbase/drvmem.h>

#include <cstring>

namespace {
// Starting size from LnaMsgBufCreate. Since grow doubles, a message that needs 3000 bytes takes
// the block from 1024 through 2048 to 4096.
constexpr uint32_t kInitialCapacity = 1024;

// Gives 0 so that a caller can set the code and leave in one statement. The put and get functions
// here return 1 on success and 0 on failure, with the reason in the thread error code.
int fail(int32_t code) {
  SetThreadErrorCode(code);
  return 0;
}
// A put of a fixed-size value or a count word that found no room: the
// thread reads 201 (after 2).
int failPut() {
  SetThreadErrorCode(kErrNoMemory);
  return fail(kErrPutFailed);
}

// Unread bytes. The comparison keeps the unsigned subtraction from wrapping to a huge number if
// readPos is past length, which would defeat the bounds checks built on it.
uint32_t left(const LnaMsgBuf* b) { return b->readPos <= b->length ? b->length - b->readPos : 0; }

// Room for n more bytes; the capacity doubles until they fit, stopping at
// the 32-bit range. Failure leaves block, capacity and length as they were.
bool grow(LnaMsgBuf* b, uint32_t n) {
  // Written as a subtraction because length + n could wrap in 32 bits; it relies on length never
  // exceeding capacity.
  if (b->capacity - b->length >= n) return true;
  const uint64_t need = uint64_t{b->length} + n;
  if (need > UINT32_MAX) return false;
  // A capacity of 0 starts from 1, because doubling 0 would loop forever.
  uint64_t cap = b->capacity == 0 ? 1 : b->capacity;
  while (cap < need) cap *= 2;
  // Doubling can land on 2^32, which the 32-bit capacity can't hold. With a capacity of 2^31 and a
  // need of 2^31 + 1, cap becomes 2^32 and falls back to the exact need, already checked to fit.
  if (cap > UINT32_MAX) cap = need;
  // The resize works on a local pointer and may hand back another block, so addresses into b->data
  // must not be kept across a put.
  void* data = b->data;
  if (MemResize(&data, static_cast<size_t>(cap)) != 0) return false;
  b->data = static_cast<uint8_t*>(data);
  b->capacity = static_cast<uint32_t>(cap);
  return true;
}

template <typename T>
int putBig(LnaMsgBuf* b, T value) {
  // Room is made for the whole value first, so a failed put leaves no partial value behind.
  if (!grow(b, sizeof(T))) return failPut();
  // The highest byte goes first whatever the host's byte order: 0x01020304 is shifted by 24, 16, 8
  // and 0 and stored as 01 02 03 04.
  for (size_t i = 0; i < sizeof(T); ++i)
    b->data[b->length + i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  b->length += sizeof(T);
  return 1;
}

template <typename T>
int getBig(LnaMsgBuf* b, T* value) {
  // A short read fails before readPos or *value changes.
  if (left(b) < sizeof(T)) return fail(kErrDecode);
  T v = 0;
  // Each step moves the earlier bytes up by eight bits: the bytes 01 02 give 0x01, then 0x0102.
  // The cast is needed because the shift promotes narrow types to int.
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | b->data[b->readPos + i]);
  b->readPos += sizeof(T);
  *value = v;
  return 1;
}

// A count of -1 goes out as FF FF FF FF, which getCount reads back as absent.
int putCount(LnaMsgBuf* b, int32_t count) { return putBig<uint32_t>(b, static_cast<uint32_t>(count)); }

// Reads a count or length word: -1 is absent, other negative values are
// malformed (202), and a count needing more than the bytes left (each
// element at least `unit` bytes) is malformed too.
enum class Count { absent, value, bad };
// *count is written for Count::value alone, so callers preset it. The word itself is consumed even
// when its value is then rejected.
Count getCount(LnaMsgBuf* b, uint32_t unit, int32_t* count) {
  uint32_t raw;
  if (!getBig(b, &raw)) return Count::bad;
  const auto c = static_cast<int32_t>(raw);
  if (c == -1) return Count::absent;
  // The product is taken in 64 bits so that it can't wrap. A count of 100 with a unit of 4 needs
  // 400 bytes and is refused when 399 are left, which bounds later allocations by the data really
  // received.
  if (c < 0 || uint64_t(uint32_t(c)) * (unit == 0 ? 1 : unit) > left(b)) {
    SetThreadErrorCode(kErrDecode);
    return Count::bad;
  }
  *count = c;
  return Count::value;
}

// A negative offset means that the element has no such field. The bytes are copied with memcpy
// because the offset need not be aligned for the type.
void storeField16(void* element, int32_t offset, uint32_t elementSize, uint16_t v) {
  if (offset >= 0 && uint64_t(offset) + sizeof v <= elementSize)
    std::memcpy(static_cast<uint8_t*>(element) + offset, &v, sizeof v);
}
void storeField32(void* element, int32_t offset, uint32_t elementSize, uint32_t v) {
  if (offset >= 0 && uint64_t(offset) + sizeof v <= elementSize)
    std::memcpy(static_cast<uint8_t*>(element) + offset, &v, sizeof v);
}
// Element i takes the format level and the row count of element 0.
void copyCarried(void* first, void* element, const LnaElementCodec* c, uint32_t elementSize) {
  // LnaForEachElement calls this from the second element on, so element 0 has already been through
  // its codec and its fields are copied as that left them.
  const auto* src = static_cast<const uint8_t*>(first);
  if (c->formatLevelOffset >= 0 && uint64_t(c->formatLevelOffset) + 2 <= elementSize)
    std::memcpy(static_cast<uint8_t*>(element) + c->formatLevelOffset, src + c->formatLevelOffset, 2);
  if (c->rowCountOffset >= 0 && uint64_t(c->rowCountOffset) + 4 <= elementSize)
    std::memcpy(static_cast<uint8_t*>(element) + c->rowCountOffset, src + c->rowCountOffset, 4);
}

// A string or block: the count, then a new zero-filled block of count + 1
// bytes holding the bytes. An empty block is absent; an empty string is
// an empty text.
int getCountedAlloc(LnaMsgBuf* b, uint8_t** out, bool emptyIsAbsent, uint8_t* spare = nullptr) {
  *out = nullptr;
  int32_t count = 0;
  Count got = getCount(b, 1, &count);
  if (got == Count::value && count == 0 && emptyIsAbsent) got = Count::absent;
  // One byte more than the count, for the terminator: a count of 5 needs a block of 6.
  const size_t need = size_t(uint32_t(count)) + 1;
  // The spare is used up on every path: it either becomes *out or is freed here, also when the
  // count is absent or malformed. The caller must not touch it afterwards.
  if (got != Count::value || MemBlockSize(spare) < need) {
    MemFree(spare);
    spare = nullptr;
  }
  switch (got) {
    case Count::bad: return 0;
    case Count::absent: return 1;
    case Count::value: break;
  }
  auto* block = spare != nullptr ? spare : static_cast<uint8_t*>(MemCalloc(need));
  if (block == nullptr) return fail(kErrNoMemory);
  *out = block;
  std::memcpy(block, b->data + b->readPos, uint32_t(count));
  // A reused spare still holds old bytes, so the terminator has to be written explicitly.
  block[count] = 0;
  b->readPos += uint32_t(count);
  return 1;
}

int getArray(LnaMsgBuf* b, void** out, uint16_t formatLevel, const uint32_t* rowCount, const LnaElementCodec* c,
             uint32_t elementSize) {
  *out = nullptr;
  int32_t count = 0;
  switch (getCount(b, c->minWireSize, &count)) {
    case Count::bad: return 0;
    case Count::absent: return 1;
    case Count::value: break;
  }
  // An empty array gives the same result as an absent one: a null pointer and success.
  if (count == 0) return 1;
  const uint64_t bytes = uint64_t(uint32_t(count)) * elementSize;
  if (elementSize == 0 || bytes > UINT32_MAX) return fail(kErrDecode);
  void* block = MemCalloc(static_cast<size_t>(bytes));
  if (block == nullptr) return fail(kErrNoMemory);
  *out = block;
  // Element 0 gets its level and row count before decoding starts; copyCarried hands them on to
  // the later elements.
  storeField16(block, c->formatLevelOffset, elementSize, formatLevel);
  if (rowCount != nullptr) storeField32(block, c->rowCountOffset, elementSize, *rowCount);
  // *out is already set, so when an element fails to decode the caller still receives the partly
  // filled block and has to free it.
  return LnaForEachElement(b, block, c, elementSize, count);
}
}  // namespace

LnaMsgBuf* LnaMsgBufCreate() {
  auto* b = static_cast<LnaMsgBuf*>(MemCalloc(sizeof(LnaMsgBuf)));
  if (b == nullptr) {
    fail(kErrNoMemory);
    return nullptr;
  }
  b->data = static_cast<uint8_t*>(MemCalloc(kInitialCapacity));
  if (b->data == nullptr) {
    MemFree(b);
    fail(kErrNoMemory);
    return nullptr;
  }
  // length and readPos start at 0 from the zero-filled allocation.
  b->capacity = kInitialCapacity;
  return b;
}

void LnaMsgBufFree(LnaMsgBuf* b) {
  if (b == nullptr) return;
  MemFree(b->data);
  MemFree(b);
}

// The size counts from the current length, not from the start of the block. Failure reads as
// kErrNoMemory here, not as the put error of failPut.
int LnaMsgBufReserve(LnaMsgBuf* b, uint32_t needed) { return grow(b, needed) ? 1 : fail(kErrNoMemory); }

// For use after decoding: bytes left over mean that reader and message disagree, which is reported
// as kErrDecode.
int LnaMsgBufAtEnd(LnaMsgBuf* b) { return b->readPos >= b->length ? 1 : fail(kErrDecode); }

int LnaPutU8(LnaMsgBuf* b, uint8_t v) { return putBig(b, v); }
int LnaPutU16(LnaMsgBuf* b, uint16_t v) { return putBig(b, v); }
int LnaPutU32(LnaMsgBuf* b, uint32_t v) { return putBig(b, v); }
int LnaPutU64(LnaMsgBuf* b, uint64_t v) { return putBig(b, v); }

int LnaPutF32(LnaMsgBuf* b, float v) {
  uint32_t bits;
  // The bit pattern is copied, not the value converted, so the float travels exactly as it is
  // stored.
  std::memcpy(&bits, &v, sizeof bits);
  return putBig(b, bits);
}

int LnaPutF64(LnaMsgBuf* b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return putBig(b, bits);
}

int LnaPutBytes(LnaMsgBuf* b, const void* bytes, uint32_t n) {
  // Returning early allows a null pointer together with a size of 0.
  if (n == 0) return 1;
  if (!grow(b, n)) return fail(kErrNoMemory);
  std::memcpy(b->data + b->length, bytes, n);
  b->length += n;
  return 1;
}

int LnaPutU16List(LnaMsgBuf* b, const uint16_t* values, int32_t n) {
  if (n < 1) return 1;
  // The whole list is reserved up front, so the puts in the loop can't run out of room and their
  // results need no check. No count word is written; the reader must know n by other means.
  if (uint64_t(uint32_t(n)) * 2 > UINT32_MAX || !grow(b, uint32_t(n) * 2)) return failPut();
  for (int32_t i = 0; i < n; ++i) putBig(b, values[i]);
  return 1;
}

int LnaPutString(LnaMsgBuf* b, const char* text) {
  // Null and empty stay distinct: null is sent as -1, "" as a count of 0. The text "abc" becomes
  // 00 00 00 03 61 62 63, without its terminator.
  if (text == nullptr) return putCount(b, -1);
  const size_t len = std::strlen(text);
  if (len > INT32_MAX) return failPut();
  if (!putCount(b, static_cast<int32_t>(len))) return 0;
  return LnaPutBytes(b, text, static_cast<uint32_t>(len));
}

int LnaPutBlock(LnaMsgBuf* b, const void* bytes, int32_t count) {
  // An empty block is sent as absent, the same reading that LnaGetBlockAlloc gives to a count of
  // 0.
  if (bytes == nullptr || count <= 0) return putCount(b, -1);
  if (!putCount(b, count)) return 0;
  return LnaPutBytes(b, bytes, static_cast<uint32_t>(count));
}

int LnaPutArray(LnaMsgBuf* b, void* first, const LnaElementCodec* c, uint32_t elementSize, int32_t count,
                uint16_t formatLevel) {
  if (first == nullptr || count <= 0) return putCount(b, -1);
  // This writes into the caller's own element 0, which is why first is not const.
  storeField16(first, c->formatLevelOffset, elementSize, formatLevel);
  if (!putCount(b, count)) return 0;
  return LnaForEachElement(b, first, c, elementSize, count);
}

int LnaGetU16(LnaMsgBuf* b, uint16_t* v) { return getBig(b, v); }
int LnaGetU32(LnaMsgBuf* b, uint32_t* v) { return getBig(b, v); }
int LnaGetU64(LnaMsgBuf* b, uint64_t* v) { return getBig(b, v); }

int LnaGetF32(LnaMsgBuf* b, float* v) {
  uint32_t bits;
  if (!getBig(b, &bits)) return 0;
  std::memcpy(v, &bits, sizeof bits);
  return 1;
}

int LnaGetBytes(LnaMsgBuf* b, void* destination, uint32_t n) {
  if (left(b) < n) return fail(kErrDecode);
  if (n > 0) std::memcpy(destination, b->data + b->readPos, n);
  b->readPos += n;
  return 1;
}

int LnaGetStringFixed(LnaMsgBuf* b, char* destination, uint32_t size) {
  int32_t len = 0;
  switch (getCount(b, 1, &len)) {
    case Count::bad: return 0;
    // An absent string is a success that leaves destination as it was, so the caller must preset
    // it.
    case Count::absent: return 1;
    case Count::value: break;
  }
  // The terminator needs room too: a destination of 10 bytes takes at most 9 characters.
  if (uint64_t(uint32_t(len)) + 1 > size) return fail(kErrDecode);
  std::memcpy(destination, b->data + b->readPos, uint32_t(len));
  destination[len] = '\0';
  b->readPos += uint32_t(len);
  return 1;
}

int LnaGetStringAlloc(LnaMsgBuf* b, char** out) {
  uint8_t* text = nullptr;
  const int ok = getCountedAlloc(b, &text, false);
  *out = reinterpret_cast<char*>(text);
  return ok;
}

int LnaGetBlockAlloc(LnaMsgBuf* b, uint8_t** out) { return getCountedAlloc(b, out, true); }
int LnaGetBlockInto(LnaMsgBuf* b, uint8_t** out, uint8_t* spare) { return getCountedAlloc(b, out, true, spare); }

int LnaGetArray(LnaMsgBuf* b, void** out, uint16_t formatLevel, const LnaElementCodec* c, uint32_t elementSize) {
  // Without a row count, that field keeps the zero of the new block in element 0.
  return getArray(b, out, formatLevel, nullptr, c, elementSize);
}

int LnaGetArrayRows(LnaMsgBuf* b, void** out, uint16_t formatLevel, uint32_t rowCount, const LnaElementCodec* c,
                    uint32_t elementSize) {
  return getArray(b, out, formatLevel, &rowCount, c, elementSize);
}

// Putting and getting share this walk; the direction lies in c->code. It stops at the first
// element that fails and does nothing for a count of 0 or less.
int LnaForEachElement(LnaMsgBuf* b, void* first, const LnaElementCodec* c, uint32_t elementSize, int32_t count) {
  auto* base = static_cast<uint8_t*>(first);
  for (int32_t i = 0; i < count; ++i) {
    void* element = base + size_t(uint32_t(i)) * elementSize;
    if (i > 0) copyCarried(first, element, c, elementSize);
    if (!c->code(b, element)) return 0;
  }
  return 1;
}
