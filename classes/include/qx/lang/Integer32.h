// A boxed signed 32-bit integer.
#ifndef QX_LANG_INTEGER32_H
#define QX_LANG_INTEGER32_H

#include <qx/lang/SignedInteger.h>

namespace qx {

class QXCLASSES_API Integer32 : public SignedInteger {
 public:
  Integer32(int32_t value = 0) noexcept : m_value(value) {}
  Integer32(const Integer32& other) noexcept : SignedInteger(other), m_value(other.m_value) {}
  // The other number's conversion to this type.
  explicit Integer32(const Number& other);
  // The core's lenient decimal reading, cut to the width.
  explicit Integer32(const String& text);
  ~Integer32() override;

  Integer32& operator=(int32_t value) noexcept {
    m_value = value;
    return *this;
  }
  Integer32& operator=(const Integer32& other) noexcept {
    m_value = other.m_value;
    return *this;
  }
  operator int32_t() const noexcept { return m_value; }

  int32_t compareTo(const Number& other) const;
  // qx::CastFailedException when the other object is not a number.
  int32_t compareTo(const Object& other) const override;
  String toString() const override;
  int64_t toInt64() const override;
  double toDouble() const override;

 private:
  int32_t m_value;
};

}  // namespace qx

#endif  // QX_LANG_INTEGER32_H
