// A boxed signed 8-bit integer.
#ifndef QX_LANG_INTEGER8_H
#define QX_LANG_INTEGER8_H

#include <qx/lang/SignedInteger.h>

namespace qx {

class QXCLASSES_API Integer8 : public SignedInteger {
 public:
  Integer8(int8_t value = 0) noexcept : m_value(value) {}
  Integer8(const Integer8& other) noexcept : SignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit Integer8(const Number& other);
  // The core's lenient decimal reading, cut to the width.
  explicit Integer8(const String& text);
  ~Integer8() override;

  Integer8& operator=(int8_t value) noexcept {
    m_value = value;
    return *this;
  }
  Integer8& operator=(const Integer8& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator int8_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  int8_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_INTEGER8_H
