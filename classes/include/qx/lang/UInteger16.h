// A boxed unsigned 16-bit integer.
#ifndef QX_LANG_UINTEGER16_H
#define QX_LANG_UINTEGER16_H

#include <qx/lang/UnsignedInteger.h>

namespace qx {

class QXCLASSES_API UInteger16 : public UnsignedInteger {
 public:
  UInteger16(uint16_t value = 0) noexcept : m_value(value) {}
  UInteger16(const UInteger16& other) noexcept : UnsignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit UInteger16(const Number& other);
  // The core's lenient decimal reading, cut to the width.
  explicit UInteger16(const String& text);
  ~UInteger16() override;

  UInteger16& operator=(uint16_t value) noexcept {
    m_value = value;
    return *this;
  }
  UInteger16& operator=(const UInteger16& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator uint16_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  using UnsignedInteger::toString;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  uint16_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_UINTEGER16_H
