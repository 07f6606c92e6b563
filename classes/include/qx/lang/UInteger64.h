// A boxed unsigned 64-bit integer.
#ifndef QX_LANG_UINTEGER64_H
#define QX_LANG_UINTEGER64_H

#include <qx/lang/UnsignedInteger.h>

namespace qx {

class QXCLASSES_API UInteger64 : public UnsignedInteger {
 public:
  UInteger64(uint64_t value = 0) noexcept : m_value(value) {}
  UInteger64(const UInteger64& other) noexcept : UnsignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit UInteger64(const Number& other);
  // Strict decimal (parseUInt64): malformed text throws.
  explicit UInteger64(const String& text);
  ~UInteger64() override;

  UInteger64& operator=(uint64_t value) noexcept {
    m_value = value;
    return *this;
  }
  UInteger64& operator=(const UInteger64& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator uint64_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  using UnsignedInteger::toString;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  uint64_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_UINTEGER64_H
