// The number base: conversion chain, parse functions and the registry rows
// of the number classes.
#include <qx/lang/Number.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>

#include <qx/lang/Double.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Float.h>
#include <qx/lang/Integer16.h>
#include <qx/lang/Integer32.h>
#include <qx/lang/Integer64.h>
#include <qx/lang/Integer8.h>
#include <qx/lang/UInteger16.h>
#include <qx/lang/UInteger32.h>
#include <qx/lang/UInteger64.h>
#include <qx/lang/UInteger8.h>
#include <qx/math/BigDecimal.h>
#include <qx/math/BigInteger.h>

#include "lang/number_locale.h"

namespace qx {

Number::~Number() = default;

// Follows compareTo() in everything, including the exception the boxes throw when the other object
// is not a Number.
bool Number::equals(const Object& other) const { return compareTo(other) == 0; }

// Through the default chain this is the low 32 bits of the integer value, so 5 and 2^32 + 5 share
// a hash, as do the doubles 1.2 and 1.9.
uint32_t Number::hashCode() const { return toULong(); }

int8_t Number::toByte() const { return toInt8(); }
int16_t Number::toShort() const { return toInt16(); }
int32_t Number::toInt() const { return toInt32(); }
int32_t Number::toLong() const { return toInt32(); }
uint8_t Number::toUByte() const { return toUInt8(); }
uint16_t Number::toUShort() const { return toUInt16(); }
uint32_t Number::toUInt() const { return toUInt32(); }
uint32_t Number::toULong() const { return toUInt32(); }
float Number::toFloat() const { return static_cast<float>(toDouble()); }
// Goes through toInt64(), so a fraction is dropped; classes whose values exceed that range need
// their own version, as UnsignedInteger has.
math::BigInteger Number::toBigInteger() const { return math::BigInteger(toInt64()); }
math::BigDecimal Number::toBigDecimal() const { return math::BigDecimal(toDouble()); }
// The narrowing casts keep the low bits and do not clamp: 300 becomes 44, since 300 - 256 = 44.
int8_t Number::toInt8() const { return static_cast<int8_t>(toInt64()); }
int16_t Number::toInt16() const { return static_cast<int16_t>(toInt64()); }
int32_t Number::toInt32() const { return static_cast<int32_t>(toInt64()); }
uint8_t Number::toUInt8() const { return static_cast<uint8_t>(toUInt64()); }
uint16_t Number::toUInt16() const { return static_cast<uint16_t>(toUInt64()); }
uint32_t Number::toUInt32() const { return static_cast<uint32_t>(toUInt64()); }
// The link between the unsigned and signed sides. A negative value wraps, so -1 gives 2^64 - 1
// here and 255 from toUInt8().
uint64_t Number::toUInt64() const { return static_cast<uint64_t>(toInt64()); }

// ---------------------------------------------------------------------------
// Parsing

namespace {

// Gives the readers below a terminated text even when the string has no data.
const char16_t* textOf(const String& text) noexcept {
  const char16_t* p = text.getData();
  return p != nullptr ? p : u"";
}

int32_t readInt(const String& text) { return QXStrToIW(textOf(text)); }

// The radix is checked before the core sees it. The null end pointer means that the place where
// reading stopped is not reported.
uint32_t readUInt(const String& text, int32_t radix) {
  if (radix < 2 || radix > 36) throw RangeErrorException(String(u"Radix out of range."));
  return QXStrToULW(textOf(text), nullptr, radix);
}

locale_t makeCLocale() { return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)); }

// The maker replaces makeCLocale() when set. The second atomic caches the locale, with null
// meaning that none has been made yet.
std::atomic<numberlocale::Maker> s_maker{nullptr};
std::atomic<locale_t> s_cLocale{static_cast<locale_t>(nullptr)};

// The "C" locale of our own: the host's LC_NUMERIC never reaches the
// reading of a decimal point. A failed creation is tried again next time.
locale_t cLocale() {
  locale_t locale = s_cLocale.load(std::memory_order_acquire);
  if (locale != static_cast<locale_t>(nullptr)) return locale;
  numberlocale::Maker maker = s_maker.load(std::memory_order_acquire);
  // Cleared so that an ENOMEM left by an earlier call is not taken for the cause of this failure.
  errno = 0;
  locale_t made = maker != nullptr ? maker() : makeCLocale();
  if (made == static_cast<locale_t>(nullptr)) {
    if (errno == ENOMEM) throw OutOfMemoryException();
    throw ResultException(E_FAIL, String(u"The C locale for reading numbers could not be made."));
  }
  locale_t expected = static_cast<locale_t>(nullptr);
  // Two threads may both make a locale; one publishes it, and the loser frees its own and returns
  // the winner's, which the failed exchange has put in expected. The strong form matters: a
  // spurious failure would leave expected null, and that null would be returned.
  if (!s_cLocale.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    freelocale(made);
    return expected;
  }
  return made;
}

[[noreturn]] void formatError() { throw Exception(String(u"Number Format Exception")); }

// The value's magnitude when it fits 64 bits, else the format error.
uint64_t magnitude64(const math::BigInteger& value) {
  // This check comes before the copy, whose target has room for eight bytes.
  if (value.getBitCount() > 64) formatError();
  // Starts at zero because a short value fills just some of the eight bytes. The copied bytes form
  // the number when both the data and the host put the least significant byte first.
  uint64_t low = 0;
  std::memcpy(&low, value.getData(), static_cast<size_t>(value.getSize()));
  return low;
}

}  // namespace

int8_t Number::parseByte(const String& text) { return static_cast<int8_t>(readInt(text)); }
// The cast keeps the low 8 bits of what was read, so 300 comes back as 44 and not as an error.
int8_t Number::parseInt8(const String& text) { return static_cast<int8_t>(readInt(text)); }
int16_t Number::parseShort(const String& text) { return static_cast<int16_t>(readInt(text)); }
int16_t Number::parseInt16(const String& text) { return static_cast<int16_t>(readInt(text)); }
int32_t Number::parseInt(const String& text) { return readInt(text); }
int32_t Number::parseInt32(const String& text) { return readInt(text); }
int32_t Number::parseLong(const String& text) { return readInt(text); }

uint8_t Number::parseUByte(const String& text, int32_t radix) { return static_cast<uint8_t>(readUInt(text, radix)); }
uint8_t Number::parseUInt8(const String& text, int32_t radix) { return static_cast<uint8_t>(readUInt(text, radix)); }
uint16_t Number::parseUShort(const String& text, int32_t radix) {
  return static_cast<uint16_t>(readUInt(text, radix));
}
uint16_t Number::parseUInt16(const String& text, int32_t radix) {
  return static_cast<uint16_t>(readUInt(text, radix));
}
uint32_t Number::parseUInt(const String& text, int32_t radix) { return readUInt(text, radix); }
uint32_t Number::parseUInt32(const String& text, int32_t radix) { return readUInt(text, radix); }
uint32_t Number::parseULong(const String& text, int32_t radix) { return readUInt(text, radix); }

// Unlike the narrower parsers this one reports a value that does not fit, by throwing the format
// error.
int64_t Number::parseInt64(const String& text) {
  math::BigInteger value(text, 10);
  uint64_t magnitude = magnitude64(value);
  // The negative side reaches one further: -9223372036854775808 is accepted, while
  // 9223372036854775808 exceeds the positive limit of 2^63 - 1.
  uint64_t limit = value.isNegative() ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) formatError();
  // The negation is done in unsigned arithmetic, because a magnitude of 2^63 has no positive
  // int64_t to negate.
  return value.isNegative() ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

uint64_t Number::parseUInt64(const String& text, int32_t radix) {
  math::BigInteger value(text, radix);
  uint64_t magnitude = magnitude64(value);
  // A minus sign wraps instead of failing: -1 gives 2^64 - 1. Only the magnitude has to fit 64
  // bits.
  return value.isNegative() ? 0 - magnitude : magnitude;
}

// Copies the leading ASCII part into a char buffer for strtod_l, which ignores what follows the
// number: 1.5x gives 1.5, and text with no number gives 0.
double Number::parseDouble(const String& text) {
  const char16_t* p = textOf(text);
  int32_t length = text.getLength();
  if (p[0] == 0) length = 0;
  // A number is ASCII: the first other unit ends it.
  int32_t ascii = 0;
  while (ascii < length && p[ascii] != 0 && p[ascii] < 0x80) ++ascii;
  char local[128];
  std::unique_ptr<char[]> heap;
  char* narrow = local;
  // The terminator needs a place too, so 127 characters still fit the local buffer and 128 go to
  // the heap.
  if (ascii >= static_cast<int32_t>(sizeof local)) {
    heap.reset(new char[static_cast<size_t>(ascii) + 1]);
    narrow = heap.get();
  }
  for (int32_t i = 0; i < ascii; ++i) narrow[i] = static_cast<char>(p[i]);
  narrow[ascii] = 0;
  return strtod_l(narrow, nullptr, cLocale());
}

float Number::parseFloat(const String& text) { return static_cast<float>(parseDouble(text)); }

math::BigInteger Number::parseBigInteger(const String& text) { return math::BigInteger(text, 10); }

math::BigDecimal Number::parseBigDecimal(const String& text) { return math::BigDecimal(text); }

// ---------------------------------------------------------------------------
// Registry rows: the boxes cannot be made by name; the big numbers can.

namespace {

// Makes the creator function for the two rows below that have one.
template <class T>
Object* create() {
  return new T();
}

// Rows in the form that ClassManagerBase::registerTable() reads, closed by a row with a null type.
// A null creator makes createInstance() throw for that class.
const ClassTableRow s_numberClasses[] = {
    {u"CQXNumber", &typeid(Number), nullptr},
    {u"CQXDouble", &typeid(Double), nullptr},
    {u"CQXFloat", &typeid(Float), nullptr},
    {u"CQXSignedInteger", &typeid(SignedInteger), nullptr},
    {u"CQXUnsignedInteger", &typeid(UnsignedInteger), nullptr},
    {u"CQXInteger8", &typeid(Integer8), nullptr},
    {u"CQXInteger16", &typeid(Integer16), nullptr},
    {u"CQXInteger32", &typeid(Integer32), nullptr},
    {u"CQXInteger64", &typeid(Integer64), nullptr},
    {u"CQXUInteger8", &typeid(UInteger8), nullptr},
    {u"CQXUInteger16", &typeid(UInteger16), nullptr},
    {u"CQXUInteger32", &typeid(UInteger32), nullptr},
    {u"CQXUInteger64", &typeid(UInteger64), nullptr},
    {u"CQXBigInteger", &typeid(math::BigInteger), &create<math::BigInteger>},
    {u"CQXBigDecimal", &typeid(math::BigDecimal), &create<math::BigDecimal>},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const ClassTableRow* numberClassTable() noexcept { return s_numberClasses; }

// Sets the function that makes the next locale; null brings back makeCLocale().
void numberlocale::setMaker(Maker maker) noexcept {
  // The maker is stored before the cache is cleared, so a thread that sees the cleared cache also
  // sees the new maker.
  s_maker.store(maker, std::memory_order_release);
  // The old locale is dropped from the cache but not freed, as another thread may still be reading
  // a number with it.
  s_cLocale.store(static_cast<locale_t>(nullptr), std::memory_order_release);
}

}  // namespace qx
