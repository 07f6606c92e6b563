// The class library's arbitrary-precision integer: sign and magnitude,
// the magnitude an unsigned number stored least significant byte first
// with no high zero bytes (zero has size 0 and is never negative). Every
// arithmetic operation works in place on the object it is called on.
//
// Failures throw qx::Exception with one of the texts "Divide by zero.",
// "Modulus can't be negative.", "Not invertible.", "Negative Exponent" and
// "Number Format Exception"; a radix outside 2 to 36 throws
// qx::RangeErrorException. An operation that throws leaves its object
// valid with an unspecified value.
#ifndef QX_MATH_BIGINTEGER_H
#define QX_MATH_BIGINTEGER_H

#include <cstdint>
#include <type_traits>

#include <qx/lang/Number.h>

namespace qx {
namespace math {

class BigDecimal;

class QXCLASSES_API BigInteger : public Number {
  // Integer types other than the four the class names, so that every
  // integer argument (long long, short, char ...) has one best match.
  template <class T>
  static constexpr bool isOtherInteger =
      std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int32_t> &&
      !std::is_same_v<T, uint32_t> && !std::is_same_v<T, int64_t> && !std::is_same_v<T, uint64_t>;
  template <class T>
  using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;

 public:
  static const BigInteger ONE;
  static const BigInteger ZERO;

  BigInteger() noexcept;
  BigInteger(const BigInteger& other);
  BigInteger(BigInteger&& other) noexcept;
  BigInteger(int32_t value) noexcept;
  BigInteger(uint32_t value) noexcept;
  BigInteger(int64_t value) noexcept;
  BigInteger(uint64_t value) noexcept;
  template <class T, std::enable_if_t<isOtherInteger<T>, int> = 0>
  BigInteger(T value) noexcept : BigInteger(static_cast<Wide<T>>(value)) {}
  // `length` magnitude bytes, least significant first.
  BigInteger(const signed char* bytes, int32_t length, bool negative);
  // An optional leading '-' and then the radix's digits (either case),
  // nothing else.
  BigInteger(const String& text, int32_t radix = 10);
  ~BigInteger() override;

  BigInteger& operator=(const BigInteger& other);
  BigInteger& operator=(BigInteger&& other) noexcept;
  BigInteger& operator=(int32_t value) noexcept;
  BigInteger& operator=(uint32_t value) noexcept;
  BigInteger& operator=(int64_t value) noexcept;
  BigInteger& operator=(uint64_t value) noexcept;
  template <class T, std::enable_if_t<isOtherInteger<T>, int> = 0>
  BigInteger& operator=(T value) noexcept {
    return *this = static_cast<Wide<T>>(value);
  }

  bool isZero() const noexcept { return m_size == 0; }
  bool isNegative() const noexcept { return m_negative; }
  virtual int32_t getSize() const;
  const signed char* getData() const noexcept { return reinterpret_cast<const signed char*>(m_data); }
  // Bit length of the magnitude; 0 for zero.
  int32_t getBitCount() const noexcept;

  // -1, 0 or 1.
  int32_t compareTo(const BigInteger& other) const noexcept;
  // The other number's toBigInteger; qx::CastFailedException for an
  // object that is not a number.
  int32_t compareTo(const Object& other) const override;

  String toString() const override;
  // Digits 0-9 then lower-case letters; a leading '-' when negative.
  String toString(int32_t radix) const;

  // The low 63 bits of the magnitude, with the sign.
  int64_t toInt64() const override;
  // The nearest double; beyond the double range an infinity.
  double toDouble() const override;
  BigInteger toBigInteger() const override;
  BigDecimal toBigDecimal() const override;

  void negate() noexcept;
  void abs() noexcept;
  void setBit(int32_t bit);
  void clearBit(int32_t bit) noexcept;
  void add(const BigInteger& other);
  void subtract(const BigInteger& other);
  void multiply(const BigInteger& other);
  // Quotient (truncated toward zero) into this, remainder (with the sign
  // of the dividend) into `remainder`: quotient * divisor + remainder is
  // the old value.
  void divide(const BigInteger& divisor, BigInteger& remainder);
  // Into [0, m).
  void mod(const BigInteger& m);
  // Non-negative.
  void gcd(const BigInteger& other);
  // Into [0, m).
  void modInverse(const BigInteger& m);
  // Exponent 0 gives 1.
  void pow(const BigInteger& exponent);
  // Into [0, m); a negative exponent raises the inverse.
  void modPow(const BigInteger& exponent, const BigInteger& m);

 protected:
  // Grows the buffer to at least n bytes, keeping the magnitude.
  void ensureCapacity(int32_t n);
  // Grows when needed, zero-fills from the old to the new size and sets the
  // size without trimming.
  void setSize(int32_t n);
  void setByteArray(const signed char* bytes, int32_t length, bool negative);
  void truncateZeroBytes() noexcept;

 private:
  static void setBit(unsigned char* bytes, int32_t length, int32_t bit) noexcept;
  static void clearBit(unsigned char* bytes, int32_t length, int32_t bit) noexcept;

  void setMagnitude64(uint64_t magnitude, bool negative) noexcept;
  // this + other, with other's sign taken as `otherNegative`.
  void addSigned(const BigInteger& other, bool otherNegative);
  void freeBuffer() noexcept;
  // Takes over the other's value; the other is left zero.
  void take(BigInteger& other) noexcept;

  // The magnitude in 64-bit words (the byte order of the host is little
  // endian, so the words read as the magnitude bytes). Words beyond the
  // size hold zeros; small values live in m_inline without allocation.
  uint64_t* m_data;
  int32_t m_size;      // bytes in use
  int32_t m_capacity;  // bytes allocated, a multiple of 8
  bool m_negative;
  uint64_t m_inline[2];
};

}  // namespace math
}  // namespace qx

#endif  // QX_MATH_BIGINTEGER_H
