// Arbitrary-precision decimals over a big integer and a decimal scale.
#include <qx/math/BigDecimal.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <qx/lang/Exception.h>

namespace qx {
namespace math {

namespace {

[[noreturn]] void formatError() { throw Exception(String(u"Number Format Exception")); }

// Callers add scales in 64 bits, where two 32-bit values cannot overflow, and narrow the sum here.
int32_t checkedScale(int64_t scale) {
  if (scale < std::numeric_limits<int32_t>::min() || scale > std::numeric_limits<int32_t>::max())
    throw RangeErrorException(String(u"Scale out of range."));
  return static_cast<int32_t>(scale);
}

BigInteger powerOfTen(int64_t exponent) {
  BigInteger power(static_cast<int32_t>(10));
  power.pow(BigInteger(exponent));
  return power;
}

// unscaled * 10^by, by >= 0.
void scaleUp(BigInteger& unscaled, int64_t by) {
  // Zero is zero at every scale, so the power of ten, which may be huge, is not computed for it.
  if (by > 0 && !unscaled.isZero()) unscaled.multiply(powerOfTen(by));
}

}  // namespace

// The value is m_unscaled divided by ten to the power m_scale: 12.34 is 1234 with scale 2. A
// negative scale adds zeros, so 5 with scale -2 is 500. Equal values may have different scales.
BigDecimal::BigDecimal() noexcept : m_scale(0) {}
BigDecimal::BigDecimal(const BigDecimal& other) : Number(other), m_unscaled(other.m_unscaled), m_scale(other.m_scale) {}
BigDecimal::BigDecimal(BigDecimal&& other) noexcept
    : Number(other), m_unscaled(std::move(other.m_unscaled)), m_scale(other.m_scale) {}
BigDecimal::BigDecimal(const BigInteger& unscaled, int32_t scale) : m_unscaled(unscaled), m_scale(scale) {}
BigDecimal::BigDecimal(int32_t value) noexcept : m_unscaled(value), m_scale(0) {}
BigDecimal::BigDecimal(uint32_t value) noexcept : m_unscaled(value), m_scale(0) {}
BigDecimal::BigDecimal(const String& text) : m_scale(0) { parseDecimal(text); }
BigDecimal::~BigDecimal() = default;

BigDecimal::BigDecimal(float value) : m_scale(0) {
  // Infinity and NaN have no decimal digits to store.
  if (!std::isfinite(value)) formatError();
  char text[64];
  // Converted as a float on purpose: widened to double first, 0.1f would give 0.10000000149011612
  // instead of 0.1. The shortest form is far below 64 characters, so the result needs no error
  // check.
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  setFromShortestText(text, static_cast<int32_t>(result.ptr - text));
}

BigDecimal::BigDecimal(double value) : m_scale(0) { *this = value; }

BigDecimal& BigDecimal::operator=(const BigDecimal& other) {
  m_unscaled = other.m_unscaled;
  m_scale = other.m_scale;
  return *this;
}

BigDecimal& BigDecimal::operator=(BigDecimal&& other) noexcept {
  m_unscaled = std::move(other.m_unscaled);
  m_scale = other.m_scale;
  return *this;
}

BigDecimal& BigDecimal::operator=(int32_t value) noexcept {
  m_unscaled = value;
  m_scale = 0;
  return *this;
}

BigDecimal& BigDecimal::operator=(uint32_t value) noexcept {
  m_unscaled = value;
  m_scale = 0;
  return *this;
}

BigDecimal& BigDecimal::operator=(double value) {
  if (!std::isfinite(value)) formatError();
  // The shortest digits that read back as the same double (not the
  // exact binary value, which fixed notation would spell out).
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  setFromShortestText(text, static_cast<int32_t>(result.ptr - text));
  return *this;
}

// From [-]d[.ddd]e(+|-)xx to plain [-]digits.digits.
void BigDecimal::setFromShortestText(const char* text, int32_t length) {
  std::u16string wide;
  int32_t i = 0;
  if (i < length && text[i] == '-') wide += text[i++];
  std::u16string digits;
  for (; i < length && text[i] != 'e'; ++i)
    if (text[i] != '.') digits += static_cast<char16_t>(text[i]);
  int32_t exponent = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  if (i < length) std::from_chars(text + i + 1 + (text[i + 1] == '+'), text + length, exponent);
  int64_t point = static_cast<int64_t>(exponent) + 1;  // digits before the point
  int64_t n = static_cast<int64_t>(digits.size());
  // With digits 15 and exponent -3, point is -2 and the text becomes 0.0015. Digits 125 with
  // exponent 1 take the last branch and give 12.5; digit 1 with exponent 3 takes the middle one
  // and gives 1000.0.
  if (point <= 0) {
    wide += u"0.";
    wide.append(static_cast<size_t>(-point), u'0');
    wide += digits;
  } else if (point >= n) {
    // An integral value still carries one fraction digit, as "2.0" would.
    wide += digits;
    wide.append(static_cast<size_t>(point - n), u'0');
    wide += u".0";
  } else {
    wide.append(digits, 0, static_cast<size_t>(point));
    wide += u'.';
    wide.append(digits, static_cast<size_t>(point), std::u16string::npos);
  }
  parseDecimal(String(wide.data(), static_cast<int32_t>(wide.size())));
}

void BigDecimal::parseDecimal(const String& text) {
  const char16_t* p = text.getData();
  int32_t length = p != nullptr ? text.getLength() : 0;
  int32_t dot = -1;
  for (int32_t i = 0; i < length; ++i) {
    if (p[i] == u'.') {
      dot = i;
      break;
    }
  }
  // Without a point the whole text goes to BigInteger, which decides what counts as a number.
  // Trailing zeros stay and the scale is 0.
  if (dot < 0) {
    BigInteger value(text, 10);
    m_unscaled = std::move(value);
    m_scale = 0;
    return;
  }
  int32_t fractionEnd = length;
  // 1.2500 is cut to 1.25 and stored as 125 with scale 2, while 2.00 keeps one zero and is stored
  // as 20 with scale 1. A text that ends in its point, such as 5., gets scale 0.
  if (fractionEnd > dot + 1) {
    // Trailing zeros go, but one fraction digit stays.
    while (fractionEnd > dot + 2 && p[fractionEnd - 1] == u'0') --fractionEnd;
  }
  // The sign stays in front: -0.5 becomes the digits -05, so -5 with scale 1.
  std::u16string digits(p, p + dot);
  digits.append(p + dot + 1, p + fractionEnd);
  BigInteger value(String(digits.data(), static_cast<int32_t>(digits.size())), 10);
  m_unscaled = std::move(value);
  m_scale = fractionEnd - dot - 1;
}

// ---------------------------------------------------------------------------
// Queries

int32_t BigDecimal::getSize() const { return m_unscaled.getSize(); }

BigInteger BigDecimal::abs() const {
  BigInteger magnitude(m_unscaled);
  magnitude.abs();
  return magnitude;
}

int32_t BigDecimal::compareTo(const BigDecimal& other) const {
  // Different signs settle the order without any scaling.
  if (m_unscaled.isNegative() != other.m_unscaled.isNegative())
    return m_unscaled.isNegative() ? -1 : 1;
  if (m_scale == other.m_scale) return m_unscaled.compareTo(other.m_unscaled);
  // Works on copies, raising the one with the smaller scale so that no digit is lost. For 1.5 and
  // 1.25, 15 becomes 150 and is compared with 125; 1.0 and 1.00 compare as equal.
  BigInteger a(m_unscaled), b(other.m_unscaled);
  if (m_scale < other.m_scale)
    scaleUp(a, static_cast<int64_t>(other.m_scale) - m_scale);
  else
    scaleUp(b, static_cast<int64_t>(m_scale) - other.m_scale);
  return a.compareTo(b);
}

int32_t BigDecimal::compareTo(const Object& other) const {
  if (&other == this) return 0;
  // A BigDecimal is compared directly, another Number after conversion, and an object of a
  // different kind throws.
  if (auto* decimal = dynamic_cast<const BigDecimal*>(&other)) return compareTo(*decimal);
  auto* number = dynamic_cast<const Number*>(&other);
  if (number == nullptr) throw CastFailedException();
  return compareTo(number->toBigDecimal());
}

String BigDecimal::toString() const {
  // The digits are made without a sign so that zeros can go between the sign and the digits.
  BigInteger magnitude(m_unscaled);
  magnitude.abs();
  String digitText = magnitude.toString(10);
  const char16_t* digits = digitText.getData();
  int64_t n = digitText.getLength();
  std::u16string text;
  if (m_unscaled.isNegative()) text += u'-';
  // 1234 with scale 2 gives 12.34. For -5 with scale 3 there are fewer digits than the scale, so
  // two zeros are filled in: -0.005. 5 with scale -2 gives 500. Zeros held by the scale are shown,
  // so 20 with scale 1 reads 2.0.
  if (m_scale == 0) {
    text.append(digits, static_cast<size_t>(n));
  } else if (m_scale > 0 && n > m_scale) {
    text.append(digits, static_cast<size_t>(n - m_scale));
    text += u'.';
    text.append(digits + (n - m_scale), static_cast<size_t>(m_scale));
  } else if (m_scale > 0) {
    text += u"0.";
    text.append(static_cast<size_t>(m_scale - n), u'0');
    text.append(digits, static_cast<size_t>(n));
  } else {
    text.append(digits, static_cast<size_t>(n));
    text.append(static_cast<size_t>(-static_cast<int64_t>(m_scale)), u'0');
  }
  return String(text.data(), static_cast<int32_t>(text.size()));
}

BigInteger BigDecimal::toBigInteger() const {
  BigInteger value(m_unscaled);
  if (m_scale < 0) {
    scaleUp(value, -static_cast<int64_t>(m_scale));
  } else if (m_scale > 0 && !value.isZero()) {
    BigInteger rest;
    // The quotient stays in value. The remainder is the fraction and is dropped without rounding.
    value.divide(powerOfTen(m_scale), rest);
  }
  return value;
}

BigDecimal BigDecimal::toBigDecimal() const { return *this; }

double BigDecimal::toDouble() const {
  String wide = toString();
  const char16_t* p = wide.getData();
  size_t n = static_cast<size_t>(wide.getLength());
  std::unique_ptr<char[]> narrow(new char[n + 1]);
  // toString yields just digits, a minus and a point, so narrowing loses nothing. It writes no
  // exponent either, which suits the fixed format below.
  for (size_t i = 0; i < n; ++i) narrow[i] = static_cast<char>(p[i]);
  double value = 0;
  auto result = std::from_chars(narrow.get(), narrow.get() + n, value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: beyond the range when the
    // integer part is not zero, else below the smallest subnormal.
    bool large = m_scale < static_cast<int64_t>(n);
    double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    value = m_unscaled.isNegative() ? -magnitude : magnitude;
  }
  return value;
}

int64_t BigDecimal::toInt64() const {
  double value = toDouble();
  if (std::isnan(value)) return 0;
  // The bound is 2^63, which a double holds exactly; the largest int64_t is one less and would
  // round up to it. Values outside the range are clamped, and a fraction is cut off toward zero by
  // the cast.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// ---------------------------------------------------------------------------
// Arithmetic

void BigDecimal::negate() noexcept { m_unscaled.negate(); }

// Raising the scale appends zeros and keeps the value. Lowering it drops digits without rounding:
// 1.29 set to scale 1 becomes 1.2. Zero just takes the new scale.
void BigDecimal::setScale(int32_t scale) {
  if (scale > m_scale) {
    scaleUp(m_unscaled, static_cast<int64_t>(scale) - m_scale);
  } else if (scale < m_scale && !m_unscaled.isZero()) {
    BigInteger rest;
    m_unscaled.divide(powerOfTen(static_cast<int64_t>(m_scale) - scale), rest);
  }
  m_scale = scale;
}

void BigDecimal::add(const BigDecimal& other) {
  // The sum takes the larger of the two scales, so it is exact: for 1.5 + 0.25, 15 becomes 150 and
  // 175 with scale 2 is 1.75. The other operand is scaled in a copy because it must not change.
  if (other.m_scale > m_scale) {
    setScale(other.m_scale);
    m_unscaled.add(other.m_unscaled);
  } else if (other.m_scale < m_scale) {
    BigInteger aligned(other.m_unscaled);
    scaleUp(aligned, static_cast<int64_t>(m_scale) - other.m_scale);
    m_unscaled.add(aligned);
  } else {
    m_unscaled.add(other.m_unscaled);
  }
}

void BigDecimal::subtract(const BigDecimal& other) {
  // Negates a copy, so the operand stays as it is, even when a number is subtracted from itself.
  BigDecimal negated(other);
  negated.negate();
  add(negated);
}

void BigDecimal::multiply(const BigDecimal& other) {
  // Checked before anything changes, so a scale out of range leaves this number intact. 1.2 * 0.05
  // is 12 * 5 = 60 with scale 1 + 2 = 3, so 0.060.
  int32_t scale = checkedScale(static_cast<int64_t>(m_scale) + other.m_scale);
  m_unscaled.multiply(other.m_unscaled);
  m_scale = scale;
}

void BigDecimal::divide(const BigDecimal& divisor, int32_t scale) {
  if (divisor.m_unscaled.isZero()) throw Exception(String(u"Divide by zero."));
  // A copy, because setScale below would change the divisor when a number is divided by itself.
  BigInteger d(divisor.m_unscaled);
  // Taken before the division, since a quotient of zero no longer shows the sign. -2 / 3 at scale
  // 0 gives 0 with a remainder, and only this flag makes it round to -1.
  bool negative = m_unscaled.isNegative() != d.isNegative();
  // The scale the dividend needs for the quotient to come out with the wanted one. For 1 / 0.3 at
  // scale 2 it is 3: 1000 / 3 = 333, read as 3.33. If the dividend already has more digits, the
  // divisor is raised instead, because lowering the dividend would lose digits that matter for
  // rounding.
  int64_t target = static_cast<int64_t>(scale) + divisor.m_scale;
  if (target >= m_scale)
    setScale(checkedScale(target));
  else
    scaleUp(d, m_scale - target);
  BigInteger rest;
  m_unscaled.divide(d, rest);
  // Half away from zero: round up the magnitude when 2|r| >= |d|.
  rest.abs();
  // Doubling the remainder avoids halving the divisor. 2 / 3 at scale 2 is 200 / 3 = 66 with
  // remainder 2; 4 >= 3, so the result is 0.67.
  rest.add(rest);
  d.abs();
  if (rest.compareTo(d) >= 0) m_unscaled.add(BigInteger(static_cast<int32_t>(negative ? -1 : 1)));
  // Until here m_scale held the dividend's scale; the quotient has the requested one.
  m_scale = scale;
}

}  // namespace math
}  // namespace qx
