// A boxed 32-bit IEEE float.
#ifndef QX_LANG_FLOAT_H
#define QX_LANG_FLOAT_H

#include <qx/lang/Number.h>

namespace qx {

class QXCLASSES_API Float : public Number {
 public:
  Float(float value = 0) noexcept : m_value(value) {}
  Float(const Float& other) noexcept : Number(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit Float(const Number& other);
  // The string is parsed as parseFloat reads it.
  explicit Float(const String& text);
  ~Float() override;

  Float& operator=(float value) noexcept {
    m_value = value;
    return *this;
  }
  Float& operator=(const Float& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator float() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  float m_value;
};

}  // namespace qx

#endif  // QX_LANG_FLOAT_H
