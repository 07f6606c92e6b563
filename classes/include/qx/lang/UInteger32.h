// A boxed unsigned 32-bit integer.
#ifndef QX_LANG_UINTEGER32_H
#define QX_LANG_UINTEGER32_H

#include <qx/lang/UnsignedInteger.h>

namespace qx {

class QXCLASSES_API UInteger32 : public UnsignedInteger {
 public:
  UInteger32(uint32_t value = 0) noexcept : m_value(value) {}
  UInteger32(const UInteger32& other) noexcept : UnsignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit UInteger32(const Number& other);
  // The core's lenient decimal reading, cut to the width.
  explicit UInteger32(const String& text);
  ~UInteger32() override;

  UInteger32& operator=(uint32_t value) noexcept {
    m_value = value;
    return *this;
  }
  UInteger32& operator=(const UInteger32& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator uint32_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  using UnsignedInteger::toString;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  uint32_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_UINTEGER32_H
