// Dictionary records: the ZString, the wire forms of the version 2 and 3
// records, and the conversions between the versions.
#include "dictrecords.h"

#include <qlclient/byteorder.h>
#include <qxcore/qxmem.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "admin.h"

namespace qla::rec {

namespace {

// A field filled to its last byte has no zero; strnlen then gives N instead of reading on into the
// next field.
template <size_t N>
uint32_t textLength(const char (&field)[N]) {
  return static_cast<uint32_t>(strnlen(field, N));
}

// A field's text copied into a field of another size; false when it does
// not fit (the terminator included).
template <size_t To, size_t From>
bool copyText(char (&to)[To], const char (&from)[From]) {
  const uint32_t n = textLength(from);
  // Equality is refused too, as the zero needs a byte: a 4-byte field takes "ABC" and refuses
  // "ABCD". Nothing has been written at this point, so a refused copy leaves the target as it was.
  if (n >= To) return false;
  std::memcpy(to, from, n);
  // The whole tail is cleared, so no earlier bytes stay behind the terminator.
  std::memset(to + n, 0, To - n);
  return true;
}

// The ZString's place: 0 with L and the text, or 28.
uint16_t zstringAt(const uint8_t* at, const uint8_t* end, uint32_t* length) {
  // The order matters: the pointers are compared before they are subtracted. Three bytes is the
  // shortest element, a length word and the zero of an empty text.
  if (!at || at > end || end - at < 3) return kMalformed;
  // The length counts itself and the zero as well as the text: "AB" travels as 05 00 41 42 00, so
  // L is 5 and the text has L - 3 bytes.
  const uint32_t l = GetLE16(at);
  // The zero must be the element's last byte: no copy runs past it.
  if (l < 3 || l > static_cast<uint32_t>(end - at) || at[l - 1] != 0) return kMalformed;
  *length = l;
  return 0;
}

template <typename T>
uint16_t allocate(uint32_t n, T** out) {
  *out = nullptr;
  // No records is a success with a null array, so callers must go by the count and the status, not
  // by the pointer.
  if (n == 0) return 0;
  try {
    void* p = qxcore::operatorNew(static_cast<size_t>(n) * sizeof(T));
    // The converters rely on this clearing: a member they do not set, or a text that copyText
    // refuses, stays zero.
    std::memset(p, 0, static_cast<size_t>(n) * sizeof(T));
    *out = static_cast<T*>(p);
  } catch (const std::bad_alloc&) {
    return DBU_NO_MEMORY;
  }
  return 0;
}

// Runs `each` over the records into a new array; a failing record releases
// what was filled.
template <typename From, typename To, typename Each>
uint16_t convertAll(const From* in, uint32_t n, To** out, Each each) {
  *out = nullptr;
  // A null input is accepted only with a count of zero, which then yields a null array and status
  // 0.
  if (n && !in) return kTooLong;
  To* made = nullptr;
  const uint16_t status = allocate(n, &made);
  if (status) return status;
  for (uint32_t i = 0; i < n; ++i)
    if (!each(in[i], made[i])) {
      // One release is enough, since the texts lie inside the records and no record owns memory of
      // its own.
      FreeRecords(made);
      return kTooLong;
    }
  *out = made;
  return 0;
}

}  // namespace

// Writes one ZString and moves the cursor past it only on success. A null text is written as an
// empty one; `maximum` counts characters without the zero, and kNoMaximum leaves only the buffer
// and the length word as limits.
uint16_t MarshallZString(uint8_t** cursor, const uint8_t* end, const char* text, uint32_t maximum) {
  const size_t n = text ? std::strlen(text) : 0;
  if (maximum != kNoMaximum && n > maximum) return kTooLong;
  uint8_t* at = *cursor;
  // The cursor is compared with the end first, because a negative difference would turn into a
  // huge size in the cast. The length word holds at most 65535, so the longest text is 65532
  // bytes.
  if (at > end || static_cast<size_t>(end - at) < n + 3 || n + 3 > 0xFFFF) return kTooLong;
  PutLE16(at, static_cast<uint32_t>(n + 3));
  if (n) std::memcpy(at + 2, text, n);
  at[2 + n] = 0;
  *cursor = at + n + 3;
  return 0;
}

// `capacity` leaves out the terminator: the field must have capacity + 1 bytes, as the zero may
// land at field[capacity].
uint16_t UnMarshallZString(const uint8_t** cursor, const uint8_t* end, char* field, uint32_t capacity) {
  uint32_t l = 0;
  const uint16_t status = zstringAt(*cursor, end, &l);
  if (status) return status;
  // zstringAt has ensured that L is at least 3, so the subtraction cannot wrap. With a capacity of
  // 16, an L of 19 is the largest accepted.
  if (l - 3 > capacity) return kMalformed;
  const uint8_t* text = *cursor + 2;
  // A zero inside the text ends the copy early, yet the cursor still moves by the full L, so the
  // next element is found in its place.
  const size_t n = strnlen(reinterpret_cast<const char*>(text), l - 2);
  std::memcpy(field, text, n);
  field[n] = 0;
  *cursor += l;
  return 0;
}

// Without a conversion this is MarshallZString. With one, the text is converted straight into the
// buffer behind a gap of two bytes, and the length word is filled in last, when the converted size
// is known.
uint16_t upiXltUTF8MarshallTPZString(uint8_t** cursor, const uint8_t* end, const char* text, uint32_t maximum,
                                     Conversion utf8) {
  if (!utf8) return MarshallZString(cursor, end, text, maximum);
  const size_t n = text ? std::strlen(text) : 0;
  // The limit applies to the text before conversion; the converted text is bounded only by the
  // room below.
  if (maximum != kNoMaximum && n > maximum) return kTooLong;
  uint8_t* at = *cursor;
  if (at > end || end - at < 3) return kTooLong;
  // The converted text and its zero in the room after the length word.
  uint32_t room = static_cast<uint32_t>(end - at) - 3;
  // The cap keeps size + 3 within the 16-bit length word: 65532 + 3 is 65535.
  if (room > 0xFFFF - 3) room = 0xFFFF - 3;
  // Passed in as the room available and read back as the number of bytes converted.
  uint32_t size = room;
  const uint16_t status =
      ConvertText(utf8.sendsUtf8(), reinterpret_cast<char*>(at + 2), &size, !utf8.sendsUtf8(), text ? text : "",
                  static_cast<uint32_t>(n), nullptr);
  if (status) return status;
  at[2 + size] = 0;
  PutLE16(at, size + 3);
  *cursor = at + size + 3;
  return 0;
}

// The directions given to ConvertText are the reverse of the writer's. Here the capacity bounds
// the converted text, so L itself is not compared with it; the field again needs capacity + 1
// bytes.
uint16_t upiXltUTF8UnMarshalTPZStr(const uint8_t** cursor, const uint8_t* end, char* field, uint32_t capacity,
                                   Conversion utf8) {
  if (!utf8) return UnMarshallZString(cursor, end, field, capacity);
  uint32_t l = 0;
  const uint16_t status = zstringAt(*cursor, end, &l);
  if (status) return status;
  const char* text = reinterpret_cast<const char*>(*cursor + 2);
  const uint32_t n = static_cast<uint32_t>(strnlen(text, l - 2));
  uint32_t size = capacity;
  const uint16_t converted = ConvertText(!utf8.sendsUtf8(), field, &size, utf8.sendsUtf8(), text, n, nullptr);
  if (converted) {
    // A failed conversion leaves an empty text, not a partial one, and the cursor stays at the
    // element.
    field[0] = 0;
    return converted;
  }
  field[size] = 0;
  *cursor += l;
  return 0;
}

namespace {

// Returns a status, so a true result at the call sites means that the bytes are not there. The
// whole && chain is the condition of the ?: operator.
uint16_t fixedRoom(const uint8_t* at, const uint8_t* end, uint32_t bytes) {
  return at && at <= end && static_cast<uint32_t>(end - at) >= bytes ? 0 : kMalformed;
}

// A field's text for the writers (a field without its zero is cut).
template <size_t N>
struct FieldText {
  // One byte more than the field, so a field filled to the end keeps all its characters. The
  // writers use it as a temporary, which lives until the call it is passed to has returned.
  char text[N + 1];
  explicit FieldText(const char (&field)[N]) {
    const size_t n = strnlen(field, N);
    std::memcpy(text, field, n);
    text[n] = 0;
  }
};

}  // namespace

// The numbers are packed without padding, the 32-bit one at offset 2, followed by the name and the
// text. A failure in a text leaves the cursor behind the parts already written, so the caller must
// drop the whole buffer.
uint16_t upiXltMarshallTableInfo2TPZStr(uint8_t** cursor, const uint8_t* end, const TableInfo2* r, Conversion utf8) {
  if (fixedRoom(*cursor, end, 6)) return kMalformed;
  PutLE16(*cursor, r->number16);
  PutLE32(*cursor + 2, r->number32);
  *cursor += 6;
  uint16_t status = upiXltUTF8MarshallTPZString(cursor, end, FieldText(r->name).text, 248, utf8);
  if (!status) status = upiXltUTF8MarshallTPZString(cursor, end, FieldText(r->text).text, 250, utf8);
  return status;
}

uint16_t upiXltMarshallColumnMap2TPZStr(uint8_t** cursor, const uint8_t* end, const ColumnMap2* records, uint32_t n,
                                        Conversion utf8) {
  for (uint32_t i = 0; i < n; ++i) {
    const ColumnMap2& r = records[i];
    if (fixedRoom(*cursor, end, 10)) return kMalformed;
    // The words go out in this order at offsets 0, 2, 4, 6 and 8.
    const uint16_t numbers[5] = {r.n0, r.n1, r.n2, r.n3, r.n4};
    for (int k = 0; k < 5; ++k) PutLE16(*cursor + 2 * k, numbers[k]);
    *cursor += 10;
    uint16_t status = upiXltUTF8MarshallTPZString(cursor, end, FieldText(r.name).text, 248, utf8);
    if (!status) status = upiXltUTF8MarshallTPZString(cursor, end, FieldText(r.text).text, 16, utf8);
    if (status) return status;
  }
  return 0;
}

uint16_t MarshallIndexMap2(uint8_t** cursor, const uint8_t* end, const IndexMap2* records, uint32_t n, Conversion utf8) {
  for (uint32_t i = 0; i < n; ++i) {
    const IndexMap2& r = records[i];
    if (fixedRoom(*cursor, end, 6)) return kMalformed;
    PutLE16(*cursor, r.m0);
    PutLE16(*cursor + 2, r.m1);
    PutLE16(*cursor + 4, r.m2);
    *cursor += 6;
    // textB goes before textA on the wire, and upiXltUnMarshallIndexMap2TPZStr reads them in the
    // same order; the two must change together.
    uint16_t status = upiXltUTF8MarshallTPZString(cursor, end, FieldText(r.textB).text, 248, utf8);
    if (!status) status = upiXltUTF8MarshallTPZString(cursor, end, FieldText(r.textA).text, 248, utf8);
    if (status) return status;
  }
  return 0;
}

uint16_t upiXltUnMarshallTableInfo2TPZStr(const uint8_t** cursor, const uint8_t* end, TableInfo2* r, Conversion utf8) {
  if (fixedRoom(*cursor, end, 6)) return kMalformed;
  // Cleared only once the fixed part is known to be there; the readers below write no more than
  // the text and its zero, so the rest of each field stays zero.
  std::memset(r, 0, sizeof *r);
  r->number16 = GetLE16(*cursor);
  r->number32 = GetLE32(*cursor + 2);
  *cursor += 6;
  uint16_t status = upiXltUTF8UnMarshalTPZStr(cursor, end, r->name, 248, utf8);
  if (!status) status = upiXltUTF8UnMarshalTPZStr(cursor, end, r->text, 250, utf8);
  return status;
}

uint16_t UnMarshallTableInfo2(const uint8_t** cursor, const uint8_t* end, TableInfo2* r) {
  // No conversion: the texts are taken as plain ZStrings, each held to its capacity by L.
  return upiXltUnMarshallTableInfo2TPZStr(cursor, end, r, false);
}

namespace {

// The column readers of both versions: X is read only for version 3.
template <typename Column>
uint16_t readColumns(const uint8_t** cursor, const uint8_t* end, Column* records, uint32_t n, Conversion utf8,
                     bool withX) {
  // Six words with X, five without.
  const uint32_t fixed = withX ? 12 : 10;
  for (uint32_t i = 0; i < n; ++i) {
    Column& r = records[i];
    if (fixedRoom(*cursor, end, fixed)) return kMalformed;
    std::memset(&r, 0, sizeof r);
    const uint8_t* at = *cursor;
    uint16_t numbers[6] = {};
    for (uint32_t k = 0; k < fixed / 2; ++k) numbers[k] = GetLE16(at + 2 * k);
    r.n0 = numbers[0];
    r.n1 = numbers[1];
    r.n2 = numbers[2];
    // The type picks the layout here while `withX` picks how many words were read, so both must
    // name the same version. X is the fourth word, which moves n3 from offset 6 to 8 and n4 from 8
    // to 10.
    if constexpr (sizeof(Column) == sizeof(ColumnMap3)) {
      r.x = numbers[3];
      r.n3 = numbers[4];
      r.n4 = numbers[5];
    } else {
      r.n3 = numbers[3];
      r.n4 = numbers[4];
    }
    *cursor += fixed;
    uint16_t status = upiXltUTF8UnMarshalTPZStr(cursor, end, r.name, 248, utf8);
    if (!status) status = upiXltUTF8UnMarshalTPZStr(cursor, end, r.text, 16, utf8);
    if (status) return status;
  }
  return 0;
}

}  // namespace

uint16_t UnMarshallColumnMap2(const uint8_t** cursor, const uint8_t* end, ColumnMap2* records, uint32_t n) {
  return readColumns(cursor, end, records, n, false, false);
}

uint16_t upiXltUnMarshallColumnMap3TPZStr(const uint8_t** cursor, const uint8_t* end, ColumnMap3* records,
                                          uint32_t n, Conversion utf8) {
  return readColumns(cursor, end, records, n, utf8, true);
}

uint16_t upiXltUnMarshallIndexMap2TPZStr(const uint8_t** cursor, const uint8_t* end, IndexMap2* records,
                                         uint32_t n, Conversion utf8) {
  for (uint32_t i = 0; i < n; ++i) {
    IndexMap2& r = records[i];
    if (fixedRoom(*cursor, end, 6)) return kMalformed;
    std::memset(&r, 0, sizeof r);
    r.m0 = GetLE16(*cursor);
    r.m1 = GetLE16(*cursor + 2);
    r.m2 = GetLE16(*cursor + 4);
    *cursor += 6;
    uint16_t status = upiXltUTF8UnMarshalTPZStr(cursor, end, r.textB, 248, utf8);
    if (!status) status = upiXltUTF8UnMarshalTPZStr(cursor, end, r.textA, 248, utf8);
    if (status) return status;
  }
  return 0;
}

uint16_t UnMarshallIndexMap2(const uint8_t** cursor, const uint8_t* end, IndexMap2* records, uint32_t n) {
  return upiXltUnMarshallIndexMap2TPZStr(cursor, end, records, n, false);
}

// ---------------------------------------------------------------------------

uint8_t VersionByte(float version) {
  // In single precision, as the record holds it: 9.2f * 10 is 92, while
  // the double of 9.2f times 10 falls just below.
  const float tenths = version * 10.0f;
  // Written as a negated range so that a NaN, which fails both comparisons, also gives 0.
  if (!(tenths >= 0.0f && tenths < 2560.0f)) return 0;
  const long t = std::lround(tenths);
  // Whole part in the high four bits, tenth in the low four: 9.2 gives 92, then 9 * 16 + 2 = 146,
  // which is 0x92.
  return static_cast<uint8_t>((t / 10) * 16 + t % 10);
}

float VersionOfByte(uint8_t byte) {
  // 0x92 gives 2 / 10 + 9 = 9.2.
  return static_cast<float>(byte & 0x0F) / 10.0f + static_cast<float>(byte >> 4);
}

uint16_t WidenTableInfo(const TableInfo* in, uint32_t n, TableInfo2** out) {
  return convertAll(in, n, out, [](const TableInfo& a, TableInfo2& b) {
    copyText(b.name, a.name);
    copyText(b.text, a.text);
    b.number16 = a.number16;
    b.number32 = a.number32;
    return true;
  });
}

// A single name or text that does not fit the older record fails the whole array with kTooLong; no
// shortened names are handed out.
uint16_t NarrowTableInfo(const TableInfo2* in, uint32_t n, TableInfo** out) {
  return convertAll(in, n, out, [](const TableInfo2& a, TableInfo& b) {
    if (!copyText(b.name, a.name) || !copyText(b.text, a.text)) return false;
    b.number16 = a.number16;
    b.number32 = a.number32;
    return true;
  });
}

namespace {
// Members are matched by name, so this also serves ColumnMap3, whose x is left behind.
template <typename A, typename B>
void columnNumbers(const A& a, B& b) {
  b.n0 = a.n0;
  b.n1 = a.n1;
  b.n2 = a.n2;
  b.n3 = a.n3;
  b.n4 = a.n4;
}
}  // namespace

uint16_t WidenColumnMap(const ColumnMap* in, uint32_t n, ColumnMap2** out) {
  return convertAll(in, n, out, [](const ColumnMap& a, ColumnMap2& b) {
    columnNumbers(a, b);
    copyText(b.name, a.name);
    copyText(b.text, a.text);
    return true;
  });
}

uint16_t NarrowColumnMap(const ColumnMap2* in, uint32_t n, ColumnMap** out) {
  return convertAll(in, n, out, [](const ColumnMap2& a, ColumnMap& b) {
    columnNumbers(a, b);
    // A record left half filled by a failure is never seen, as convertAll releases the array.
    return copyText(b.name, a.name) && copyText(b.text, a.text);
  });
}

uint16_t ColumnMap3ToColumnMap2(const ColumnMap3* in, uint32_t n, ColumnMap2** out) {
  return convertAll(in, n, out, [](const ColumnMap3& a, ColumnMap2& b) {
    columnNumbers(a, b);
    copyText(b.name, a.name);
    copyText(b.text, a.text);
    return true;
  });
}

uint16_t WidenIndexMap(const IndexMap* in, uint32_t n, IndexMap2** out) {
  return convertAll(in, n, out, [](const IndexMap& a, IndexMap2& b) {
    b.m0 = a.m0;
    b.m1 = a.m1;
    b.m2 = a.m2;
    copyText(b.textA, a.textA);
    copyText(b.textB, a.textB);
    return true;
  });
}

uint16_t NarrowIndexMap(const IndexMap2* in, uint32_t n, IndexMap** out) {
  return convertAll(in, n, out, [](const IndexMap2& a, IndexMap& b) {
    b.m0 = a.m0;
    b.m1 = a.m1;
    b.m2 = a.m2;
    return copyText(b.textA, a.textA) && copyText(b.textB, a.textB);
  });
}

uint16_t NarrowTableStat(const TableStat2* in, uint32_t n, TableStat** out) {
  return convertAll(in, n, out, [](const TableStat2& a, TableStat& b) {
    if (!copyText(b.text1, a.text1) || !copyText(b.text2, a.text2) || !copyText(b.text3, a.text3)) return false;
    b.version = VersionOfByte(a.version);
    b.s0 = a.s0;
    b.s1 = a.s1;
    b.s2 = static_cast<uint16_t>(a.s2);
    b.s3 = a.s3;
    b.s4 = a.s4;
    b.s5 = a.s5;
    // Any nonzero flag becomes 'Y'. f8 is not read here, and WidenTableStat sets it to 0, so it
    // does not survive a round trip.
    auto yn = [](uint8_t f) { return f ? 'Y' : 'N'; };
    b.f1 = yn(a.f1);
    b.f2 = yn(a.f2);
    b.f3 = yn(a.f3);
    b.f4 = yn(a.f4);
    b.f5 = yn(a.f5);
    b.f6 = yn(a.f6);
    b.f7 = yn(a.f7);
    // Five bytes with the terminator: a longer number is cut.
    std::snprintf(b.percent, sizeof b.percent, "%d%%", a.percent);
    return true;
  });
}

uint16_t WidenTableStat(const TableStat* in, uint32_t n, TableStat2** out) {
  return convertAll(in, n, out, [](const TableStat& a, TableStat2& b) {
    copyText(b.text1, a.text1);
    copyText(b.text2, a.text2);
    copyText(b.text3, a.text3);
    b.version = VersionByte(a.version);
    b.s0 = a.s0;
    b.s1 = a.s1;
    b.s2 = a.s2;
    b.s3 = a.s3;
    b.s4 = a.s4;
    b.s5 = a.s5;
    // Only a capital 'Y' sets the flag; any other character counts as no.
    auto flag = [](char c) { return static_cast<uint8_t>(c == 'Y' ? 1 : 0); };
    b.f1 = flag(a.f1);
    b.f2 = flag(a.f2);
    b.f3 = flag(a.f3);
    b.f4 = flag(a.f4);
    b.f5 = flag(a.f5);
    b.f6 = flag(a.f6);
    b.f7 = flag(a.f7);
    b.f8 = 0;
    // sscanf needs a terminator, which a full percent field may lack; the extra byte supplies it.
    char percent[sizeof a.percent + 1] = {};
    std::memcpy(percent, a.percent, sizeof a.percent);
    int value = 0;
    // Reading stops at the percent sign, so "85%" gives 85; a field without a leading number gives
    // 0.
    if (std::sscanf(percent, "%d", &value) != 1) value = 0;
    b.percent = value;
    return true;
  });
}

// The counterpart of the operatorNew in allocate. No destructors run, so the record types must
// stay plain data.
void FreeRecords(void* records) { qxcore::operatorDelete(records); }

}  // namespace qla::rec
