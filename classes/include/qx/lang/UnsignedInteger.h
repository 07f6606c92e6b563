// The abstract base of the unsigned integer boxes.
#ifndef QX_LANG_UNSIGNEDINTEGER_H
#define QX_LANG_UNSIGNEDINTEGER_H

#include <qx/lang/Number.h>

namespace qx {

class QXCLASSES_API UnsignedInteger : public Number {
 public:
  UnsignedInteger() noexcept = default;
  UnsignedInteger(const UnsignedInteger& other) noexcept : Number(other) {}
  UnsignedInteger& operator=(const UnsignedInteger&) noexcept { return *this; }
  ~UnsignedInteger() override;

  // Made from toUInt64 read as unsigned.
  math::BigInteger toBigInteger() const override;
  // toUInt64 in decimal.
  String toString() const override;
  // toUInt64 in radix 2 to 36 (lower-case letters); another radix throws
  // qx::RangeErrorException.
  virtual String toString(int32_t radix) const;
};

}  // namespace qx

#endif  // QX_LANG_UNSIGNEDINTEGER_H
