// A boxed signed 16-bit integer.
#ifndef QX_LANG_INTEGER16_H
#define QX_LANG_INTEGER16_H

#include <qx/lang/SignedInteger.h>

namespace qx {

class QXCLASSES_API Integer16 : public SignedInteger {
 public:
  Integer16(int16_t value = 0) noexcept : m_value(value) {}
  Integer16(const Integer16& other) noexcept : SignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit Integer16(const Number& other);
  // The core's lenient decimal reading, cut to the width.
  explicit Integer16(const String& text);
  ~Integer16() override;

  Integer16& operator=(int16_t value) noexcept {
    m_value = value;
    return *this;
  }
  Integer16& operator=(const Integer16& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator int16_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  int16_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_INTEGER16_H
