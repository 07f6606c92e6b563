// The abstract base of the boxed numbers and of the big numbers: a fixed
// set of conversions through which any number reads as any primitive type,
// and the parse functions that turn text into numbers.
//
// Text in and out is locale-free: '.' is the only decimal point.
#ifndef QX_LANG_NUMBER_H
#define QX_LANG_NUMBER_H

#include <cstdint>

#include <qx/lang/Class.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx {

namespace math {
class BigInteger;
class BigDecimal;
}  // namespace math

class QXCLASSES_API Number : public Object {
 public:
  Number() noexcept = default;
  Number(const Number& other) noexcept : Object(other) {}
  Number& operator=(const Number&) noexcept { return *this; }
  ~Number() override;

  // compareTo of the other object gives 0. Each side converts the other to
  // its own type, so equality across boxes is not symmetric.
  bool equals(const Object& other) const override;
  // The low 32 bits of toInt64.
  uint32_t hashCode() const override;

  virtual int64_t toInt64() const = 0;
  virtual double toDouble() const = 0;
  virtual int8_t toByte() const;
  virtual int16_t toShort() const;
  virtual int32_t toInt() const;
  virtual int32_t toLong() const;
  virtual uint8_t toUByte() const;
  virtual uint16_t toUShort() const;
  virtual uint32_t toUInt() const;
  virtual uint32_t toULong() const;
  virtual float toFloat() const;
  virtual math::BigInteger toBigInteger() const;
  virtual math::BigDecimal toBigDecimal() const;
  virtual int8_t toInt8() const;
  virtual int16_t toInt16() const;
  virtual int32_t toInt32() const;
  virtual uint8_t toUInt8() const;
  virtual uint16_t toUInt16() const;
  virtual uint32_t toUInt32() const;
  virtual uint64_t toUInt64() const;

  // Decimal, as the core reads it (leading blanks and sign, then digits;
  // no digits give 0, overflow the 32-bit extreme), cut to the width.
  static int8_t parseByte(const String& text);
  static int8_t parseInt8(const String& text);
  static int16_t parseShort(const String& text);
  static int16_t parseInt16(const String& text);
  static int32_t parseInt(const String& text);
  static int32_t parseInt32(const String& text);
  static int32_t parseLong(const String& text);
  // Unsigned 32-bit reading in a radix of 2 to 36 (a leading minus
  // negates modulo 2^32, overflow gives 4294967295), cut to the width.
  // Another radix throws qx::RangeErrorException.
  static uint8_t parseUByte(const String& text, int32_t radix = 10);
  static uint8_t parseUInt8(const String& text, int32_t radix = 10);
  static uint16_t parseUShort(const String& text, int32_t radix = 10);
  static uint16_t parseUInt16(const String& text, int32_t radix = 10);
  static uint32_t parseUInt(const String& text, int32_t radix = 10);
  static uint32_t parseUInt32(const String& text, int32_t radix = 10);
  static uint32_t parseULong(const String& text, int32_t radix = 10);
  // Strict: a sign and the radix's digits only, else the number-format
  // exception (qx::Exception "Number Format Exception"); so is a value
  // outside -2^63 .. 2^63 - 1.
  static int64_t parseInt64(const String& text);
  // Strict as parseInt64, for a magnitude up to 2^64 - 1; a minus negates
  // it modulo 2^64.
  static uint64_t parseUInt64(const String& text, int32_t radix = 10);
  // strtod's reading with '.' as the point: leading blanks, then the
  // longest number; no number gives 0. When the "C" locale of the
  // reading cannot be made: qx::OutOfMemoryException, or
  // qx::ResultException for another cause.
  static double parseDouble(const String& text);
  static float parseFloat(const String& text);
  static math::BigInteger parseBigInteger(const String& text);
  static math::BigDecimal parseBigDecimal(const String& text);
};

// Rows of the number classes for the class registry, ended by a row whose
// type is null.
QXCLASSES_API const ClassTableRow* numberClassTable() noexcept;

}  // namespace qx

#endif  // QX_LANG_NUMBER_H
