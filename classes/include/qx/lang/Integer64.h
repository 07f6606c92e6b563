// A boxed signed 64-bit integer.
#ifndef QX_LANG_INTEGER64_H
#define QX_LANG_INTEGER64_H

#include <qx/lang/SignedInteger.h>

namespace qx {

class QXCLASSES_API Integer64 : public SignedInteger {
 public:
  Integer64(int64_t value = 0) noexcept : m_value(value) {}
  Integer64(const Integer64& other) noexcept : SignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit Integer64(const Number& other);
  // Strict decimal (parseInt64): malformed text throws.
  explicit Integer64(const String& text);
  ~Integer64() override;

  Integer64& operator=(int64_t value) noexcept {
    m_value = value;
    return *this;
  }
  Integer64& operator=(const Integer64& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator int64_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  int64_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_INTEGER64_H
