// The class library's arbitrary-precision decimal: an unscaled big integer
// and a scale, the value being unscaled * 10^-scale. There is no
// normalisation: 1.5 (15, scale 1) and 1.50 (150, scale 2) are different
// representations of one value. Arithmetic works in place.
//
// A scale that would leave the 32-bit range throws qx::RangeErrorException.
#ifndef QX_MATH_BIGDECIMAL_H
#define QX_MATH_BIGDECIMAL_H

#include <qx/math/BigInteger.h>

namespace qx {
namespace math {

class QXCLASSES_API BigDecimal : public Number {
  template <class T>
  static constexpr bool isOtherInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                         !std::is_same_v<T, int32_t> && !std::is_same_v<T, uint32_t>;

 public:
  BigDecimal() noexcept;
  BigDecimal(const BigDecimal& other);
  BigDecimal(BigDecimal&& other) noexcept;
  BigDecimal(const BigInteger& unscaled, int32_t scale);
  BigDecimal(int32_t value) noexcept;
  BigDecimal(uint32_t value) noexcept;
  template <class T, std::enable_if_t<isOtherInteger<T>, int> = 0>
  BigDecimal(T value) noexcept : m_unscaled(value), m_scale(0) {}
  // [-]digits[.digits]; "Number Format Exception" otherwise.
  explicit BigDecimal(const String& text);
  // Every significant digit of the value's shortest round-trip text, and
  // at least one fraction digit (2.0 is 20, scale 1). NaN and infinities
  // throw the number-format exception.
  BigDecimal(float value);
  BigDecimal(double value);
  ~BigDecimal() override;

  BigDecimal& operator=(const BigDecimal& other);
  BigDecimal& operator=(BigDecimal&& other) noexcept;
  BigDecimal& operator=(int32_t value) noexcept;
  BigDecimal& operator=(uint32_t value) noexcept;
  BigDecimal& operator=(double value);

  bool isNegative() const noexcept { return m_unscaled.isNegative(); }
  int32_t getScale() const noexcept { return m_scale; }
  virtual int32_t getSize() const;
  const signed char* getData() const noexcept { return m_unscaled.getData(); }
  // The magnitude of the unscaled value.
  BigInteger abs() const;

  // By value: -1, 0 or 1.
  int32_t compareTo(const BigDecimal& other) const;
  // The other number's toBigDecimal; qx::CastFailedException for an
  // object that is not a number.
  int32_t compareTo(const Object& other) const override;

  String toString() const override;
  // Truncated toward zero.
  BigInteger toBigInteger() const override;
  BigDecimal toBigDecimal() const override;
  // The nearest double to the whole decimal text.
  double toDouble() const override;
  // toDouble truncated toward zero, saturated to the 64-bit range.
  int64_t toInt64() const override;

  void negate() noexcept;
  // A smaller scale truncates toward zero.
  void setScale(int32_t scale);
  void add(const BigDecimal& other);
  void subtract(const BigDecimal& other);
  void multiply(const BigDecimal& other);
  // Exactly `scale` fraction digits, rounded half away from zero.
  void divide(const BigDecimal& divisor, int32_t scale);

 protected:
  void parseDecimal(const String& text);

 private:
  void setFromShortestText(const char* text, int32_t length);

  BigInteger m_unscaled;
  int32_t m_scale;
};

}  // namespace math
}  // namespace qx

#endif  // QX_MATH_BIGDECIMAL_H
