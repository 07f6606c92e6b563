// A boxed 64-bit IEEE double.
#ifndef QX_LANG_DOUBLE_H
#define QX_LANG_DOUBLE_H

#include <qx/lang/Number.h>

namespace qx {

class QXCLASSES_API Double : public Number {
 public:
  Double(double value = 0) noexcept : m_value(value) {}
  Double(const Double& other) noexcept : Number(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit Double(const Number& other);
  // The string is parsed as parseDouble reads it.
  explicit Double(const String& text);
  ~Double() override;

  Double& operator=(double value) noexcept {
    m_value = value;
    return *this;
  }
  Double& operator=(const Double& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator double() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  double m_value;
};

}  // namespace qx

#endif  // QX_LANG_DOUBLE_H
