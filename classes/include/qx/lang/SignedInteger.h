// The abstract base of the signed integer boxes.
#ifndef QX_LANG_SIGNEDINTEGER_H
#define QX_LANG_SIGNEDINTEGER_H

#include <qx/lang/Number.h>

namespace qx {

class QXCLASSES_API SignedInteger : public Number {
 public:
  SignedInteger() noexcept = default;
  SignedInteger(const SignedInteger& other) noexcept : Number(other) {}
  SignedInteger& operator=(const SignedInteger&) noexcept { return *this; }
  ~SignedInteger() override;

  // toInt64 in decimal.
  String toString() const override;
};

}  // namespace qx

#endif  // QX_LANG_SIGNEDINTEGER_H
