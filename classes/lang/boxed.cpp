// The ten boxes of primitive numbers.
#include <charconv>
#include <cmath>
#include <limits>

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

#include "internal/bigint_limbs.h"

namespace qx {

namespace {

// Implements the boxes for eight integer types and two floating-point types on top of Number's
// conversions and parse functions. A box is built from another Number by asking it for the box's
// own type, or from text through the matching parse function. compareTo converts its argument in
// the same way, so the receiver decides the type in which two numbers are compared. Text comes
// from signedText, unsignedText or generalText. Comparison with an Object first passes through
// asNumber, which throws CastFailedException for anything that is not a Number.
const Number& asNumber(const Object& other) {
  auto* number = dynamic_cast<const Number*>(&other);
  if (number == nullptr) throw CastFailedException();
  return *number;
}

// Truncation toward zero; NaN gives 0 and values beyond the range its ends.
int64_t truncateToInt64(double value) noexcept {
  // NaN fails both range tests below and would reach the cast, where converting it is undefined.
  if (std::isnan(value)) return 0;
  // The limit is 2^63 written as a double, because the largest int64_t, 2^63 - 1, has no exact
  // double. The test is >= since 2^63 itself is already out of range.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Here the test is a plain <, because -2^63 is a valid int64_t and converts exactly.
  if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// Digits are laid down from the end of the buffer backwards, so the text starts wherever the last
// digit fell and the sign goes in front of it.
String unsignedText(uint64_t value, int32_t radix, bool negative = false) {
  // The longest text is 64 binary digits and a sign, 65 units.
  char16_t buffer[66];
  char16_t* end = buffer + 66;
  char16_t* start = math::limbs::writeDigits(end, value, radix);
  if (negative) *--start = u'-';
  return String(start, static_cast<int32_t>(end - start));
}

String signedText(int64_t value) {
  // Negating as unsigned keeps the smallest value in range: -2^63 has no positive int64_t, but 0 -
  // 2^63 in 64 unsigned bits is 2^63, its magnitude.
  return value < 0 ? unsignedText(0 - static_cast<uint64_t>(value), 10, true)
                   : unsignedText(static_cast<uint64_t>(value), 10);
}

// printf's "%g" in the "C" locale, whatever the host's locale is.
String generalText(double value) {
  char narrow[64];
  // Six significant digits, as %g gives by default: 0.1 becomes 0.1 and 1234567.0 becomes
  // 1.23457e+06. The text is therefore not enough to read the same double back in general.
  auto result = std::to_chars(narrow, narrow + sizeof narrow, value, std::chars_format::general, 6);
  char16_t wide[64];
  int32_t n = static_cast<int32_t>(result.ptr - narrow);
  for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(narrow[i]);
  return String(wide, n);
}

// Answers the sign by comparing, where a 32-bit or 64-bit difference could overflow.
template <class T>
int32_t order(T a, T b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Abstract bases

SignedInteger::~SignedInteger() = default;

String SignedInteger::toString() const { return signedText(toInt64()); }

UnsignedInteger::~UnsignedInteger() = default;

// Number's version goes through toInt64(), which would turn values from 2^63 upwards into negative
// big integers.
math::BigInteger UnsignedInteger::toBigInteger() const { return math::BigInteger(toUInt64()); }

String UnsignedInteger::toString() const { return toString(10); }

String UnsignedInteger::toString(int32_t radix) const {
  // Digits above 9 are letters, and ten digits with 26 letters end at radix 36.
  if (radix < 2 || radix > 36) throw RangeErrorException(String(u"Radix out of range."));
  return unsignedText(toUInt64(), radix);
}

// ---------------------------------------------------------------------------
// Floating-point boxes

Double::Double(const Number& other) : m_value(other.toDouble()) {}
Double::Double(const String& text) : m_value(parseDouble(text)) {}
Double::~Double() = default;

int32_t Double::compareTo(const Number& other) const {
  // The identity test makes a box holding NaN equal to itself, although NaN compares unequal to
  // every value, itself included.
  if (&other == this) return 0;
  double o = other.toDouble();
  if (m_value == o) return 0;
  return m_value < o ? -1 : 1;  // NaN on either side gives 1
}
int32_t Double::compareTo(const Object& other) const {
  return &other == this ? 0 : compareTo(asNumber(other));
}
String Double::toString() const { return generalText(m_value); }
int64_t Double::toInt64() const { return truncateToInt64(m_value); }
double Double::toDouble() const { return m_value; }

// Takes toFloat(), so a Double given here is rounded to float.
Float::Float(const Number& other) : m_value(other.toFloat()) {}
Float::Float(const String& text) : m_value(parseFloat(text)) {}
Float::~Float() = default;

int32_t Float::compareTo(const Number& other) const {
  if (&other == this) return 0;
  // The comparison is made in float: a Float of 0.1 answers 0 against a Double of 0.1, while the
  // Double compares in double, sees the float's slightly larger value and answers -1.
  float o = other.toFloat();
  if (m_value == o) return 0;
  return m_value < o ? -1 : 1;
}
int32_t Float::compareTo(const Object& other) const {
  return &other == this ? 0 : compareTo(asNumber(other));
}
String Float::toString() const { return generalText(static_cast<double>(m_value)); }
int64_t Float::toInt64() const { return truncateToInt64(static_cast<double>(m_value)); }
double Float::toDouble() const { return static_cast<double>(m_value); }

// ---------------------------------------------------------------------------
// Integer boxes

#define QX_BOX_COMMON(Box, conversion, parse)                                          \
  Box::Box(const Number& other) : m_value(other.conversion()) {}                       \
  Box::Box(const String& text) : m_value(parse) {}                                     \
  Box::~Box() = default;                                                               \
  int32_t Box::compareTo(const Object& other) const {                                  \
    return &other == this ? 0 : compareTo(asNumber(other));                            \
  }

// Each line gives one box its two converting constructors, its destructor and the Object overload
// of compareTo. That overload tests identity before the cast, and the Number overload it calls is
// written out per box below. The unsigned parsers also take a radix, fixed here at 10.
QX_BOX_COMMON(Integer8, toInt8, parseInt8(text))
QX_BOX_COMMON(Integer16, toInt16, parseInt16(text))
QX_BOX_COMMON(Integer32, toInt32, parseInt32(text))
QX_BOX_COMMON(Integer64, toInt64, parseInt64(text))
QX_BOX_COMMON(UInteger8, toUInt8, parseUInt8(text, 10))
QX_BOX_COMMON(UInteger16, toUInt16, parseUInt16(text, 10))
QX_BOX_COMMON(UInteger32, toUInt32, parseUInt32(text, 10))
QX_BOX_COMMON(UInteger64, toUInt64, parseUInt64(text, 10))

#undef QX_BOX_COMMON

// The narrow boxes answer the difference, the wider ones only its sign.
int32_t Integer8::compareTo(const Number& other) const {
  // Both operands are widened to int32_t before the subtraction, so it cannot overflow: the
  // extremes are 127 - (-128) = 255 and -255. Callers should test the sign, not compare with 1 or
  // -1.
  return &other == this ? 0 : int32_t{m_value} - int32_t{other.toInt8()};
}
int32_t Integer16::compareTo(const Number& other) const {
  // The widest difference is 32767 - (-32768) = 65535, well inside int32_t.
  return &other == this ? 0 : int32_t{m_value} - int32_t{other.toInt16()};
}
int32_t UInteger8::compareTo(const Number& other) const {
  return &other == this ? 0 : int32_t{m_value} - int32_t{other.toUInt8()};
}
int32_t UInteger16::compareTo(const Number& other) const {
  return &other == this ? 0 : int32_t{m_value} - int32_t{other.toUInt16()};
}
int32_t Integer32::compareTo(const Number& other) const {
  // A difference would not do here: 2147483647 - (-1) does not fit int32_t.
  return &other == this ? 0 : order(m_value, other.toInt32());
}
int32_t UInteger32::compareTo(const Number& other) const {
  return &other == this ? 0 : order(m_value, other.toUInt32());
}
int32_t Integer64::compareTo(const Number& other) const {
  return &other == this ? 0 : order(m_value, other.toInt64());
}
int32_t UInteger64::compareTo(const Number& other) const {
  return &other == this ? 0 : order(m_value, other.toUInt64());
}

String Integer8::toString() const { return signedText(m_value); }
String Integer16::toString() const { return signedText(m_value); }
String Integer32::toString() const { return signedText(m_value); }
// Every value from 0 to 255 is a non-negative int64_t, so the signed helper prints it unchanged.
String UInteger8::toString() const { return signedText(m_value); }
String UInteger16::toString() const { return unsignedText(m_value, 10); }
String UInteger32::toString() const { return unsignedText(m_value, 10); }

int64_t Integer8::toInt64() const { return m_value; }
int64_t Integer16::toInt64() const { return m_value; }
int64_t Integer32::toInt64() const { return m_value; }
int64_t Integer64::toInt64() const { return m_value; }
int64_t UInteger8::toInt64() const { return m_value; }
int64_t UInteger16::toInt64() const { return m_value; }
int64_t UInteger32::toInt64() const { return m_value; }
// Values from 2^63 upwards come out negative, but the bits are kept, so casting the result back to
// uint64_t restores the value.
int64_t UInteger64::toInt64() const { return static_cast<int64_t>(m_value); }

double Integer8::toDouble() const { return m_value; }
double Integer16::toDouble() const { return m_value; }
double Integer32::toDouble() const { return m_value; }
// A double holds 53 significant bits, so larger values may be rounded: 2^53 + 1 becomes 2^53.
double Integer64::toDouble() const { return static_cast<double>(m_value); }
double UInteger8::toDouble() const { return m_value; }
double UInteger16::toDouble() const { return m_value; }
double UInteger32::toDouble() const { return m_value; }
// The full 64 bits, not the 63 that a big integer's toInt64 keeps.
double UInteger64::toDouble() const { return static_cast<double>(m_value); }

}  // namespace qx
