// A boxed unsigned 8-bit integer.
#ifndef QX_LANG_UINTEGER8_H
#define QX_LANG_UINTEGER8_H

#include <qx/lang/UnsignedInteger.h>

namespace qx {

class QXCLASSES_API UInteger8 : public UnsignedInteger {
 public:
  UInteger8(uint8_t value = 0) noexcept : m_value(value) {}
  UInteger8(const UInteger8& other) noexcept : UnsignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit UInteger8(const Number& other);
  // The core's lenient decimal reading, cut to the width.
  explicit UInteger8(const String& text);
  ~UInteger8() override;

  UInteger8& operator=(uint8_t value) noexcept {
    m_value = value;
    return *this;
  }
  UInteger8& operator=(const UInteger8& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator uint8_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  using UnsignedInteger::toString;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  uint8_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_UINTEGER8_H
