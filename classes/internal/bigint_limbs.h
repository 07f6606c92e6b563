// Word-level magnitude arithmetic of the big integers: unsigned numbers in
// arrays of 64-bit words, least significant word first.
#ifndef QX_MATH_BIGINT_LIMBS_H
#define QX_MATH_BIGINT_LIMBS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qx {
namespace math {
namespace limbs {

using Limb = uint64_t;
using DLimb = unsigned __int128;

// Quotient of (hi:lo) / d, where hi < d.
inline Limb divideWide(Limb hi, Limb lo, Limb d, Limb* rest) noexcept {
#if defined(__x86_64__)
  Limb q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rest = r;
  return q;
#else
  DLimb n = (static_cast<DLimb>(hi) << 64) | lo;
  *rest = static_cast<Limb>(n % d);
  return static_cast<Limb>(n / d);
#endif
}

// Words of the standard heap, on the stack when few.
template <class T>
class ScratchBuffer {
 public:
  explicit ScratchBuffer(size_t n) {
    if (n > sizeof m_local / sizeof m_local[0]) {
      m_heap.reset(new T[n]);
      m_data = m_heap.get();
    } else {
      m_data = m_local;
    }
  }
  T* data() noexcept { return m_data; }

 private:
  T m_local[80];
  std::unique_ptr<T[]> m_heap;
  T* m_data;
};

// -1, 0 or 1; the lengths may count high zero words.
inline int compare(const Limb* a, int32_t an, const Limb* b, int32_t bn) noexcept {
  while (an > 0 && a[an - 1] == 0) --an;
  while (bn > 0 && b[bn - 1] == 0) --bn;
  if (an != bn) return an < bn ? -1 : 1;
  for (int32_t i = an - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// r[0 .. an] = a + b, an >= bn. r may be a.
inline void add(Limb* r, const Limb* a, int32_t an, const Limb* b, int32_t bn) noexcept {
  Limb carry = 0;
  int32_t i = 0;
  for (; i < bn; ++i) {
    DLimb s = static_cast<DLimb>(a[i]) + b[i] + carry;
    r[i] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> 64);
  }
  for (; i < an; ++i) {
    Limb s = a[i] + carry;
    carry = s < carry;
    r[i] = s;
  }
  r[an] = carry;
}

// r[0 .. an) = a - b, a >= b. Returns the final borrow (0 when a >= b).
inline Limb subtract(Limb* r, const Limb* a, int32_t an, const Limb* b, int32_t bn) noexcept {
  Limb borrow = 0;
  int32_t i = 0;
  for (; i < bn; ++i) {
    Limb x = a[i], y = b[i];
    Limb d = x - y - borrow;
    borrow = (x < y) || (x - y < borrow);
    r[i] = d;
  }
  for (; i < an; ++i) {
    Limb x = a[i];
    r[i] = x - borrow;
    borrow = x < borrow;
  }
  return borrow;
}

// a = a * m + addend over n words; returns the word carried out.
inline Limb multiplySmallAdd(Limb* a, int32_t n, Limb m, Limb addend) noexcept {
  Limb carry = addend;
  for (int32_t i = 0; i < n; ++i) {
    DLimb p = static_cast<DLimb>(a[i]) * m + carry;
    a[i] = static_cast<Limb>(p);
    carry = static_cast<Limb>(p >> 64);
  }
  return carry;
}

// q = a / d over n words (q may be a); returns the remainder.
inline Limb divideSmall(Limb* q, const Limb* a, int32_t n, Limb d) noexcept {
  Limb rest = 0;
  for (int32_t i = n - 1; i >= 0; --i) q[i] = divideWide(rest, a[i], d, &rest);
  return rest;
}

// r[0 .. an + bn) += a * b (schoolbook); r must not overlap a or b.
inline void multiplyAdd(Limb* r, const Limb* a, int32_t an, const Limb* b, int32_t bn) noexcept {
  for (int32_t j = 0; j < bn; ++j) {
    Limb m = b[j];
    if (m == 0) continue;
    Limb carry = 0;
    for (int32_t i = 0; i < an; ++i) {
      DLimb p = static_cast<DLimb>(a[i]) * m + r[i + j] + carry;
      r[i + j] = static_cast<Limb>(p);
      carry = static_cast<Limb>(p >> 64);
    }
    for (int32_t k = j + an; carry != 0; ++k) {
      Limb s = r[k] + carry;
      carry = s < carry;
      r[k] = s;
    }
  }
}

// r[0 .. an + bn) = a * b; r zeroed on entry and not overlapping a or b.
void multiply(Limb* r, const Limb* a, int32_t an, const Limb* b, int32_t bn);

// q[0 .. an - bn] = a / b, rest[0 .. bn) = a mod b, for an >= bn >= 1 and
// b[bn - 1] != 0. Neither output may overlap an input.
void divide(Limb* q, Limb* rest, const Limb* a, int32_t an, const Limb* b, int32_t bn);

// The largest power of a radix that fits a word, and its digit count.
struct ChunkRadix {
  Limb power;
  int32_t digits;
};
const ChunkRadix& chunkRadix(int32_t radix) noexcept;

// Writes value's digits (lower-case letters beyond 9) backwards ending
// before `end`; at least one digit. Returns the first digit.
char16_t* writeDigits(char16_t* end, uint64_t value, int32_t radix) noexcept;

// Writes the digits of a[0 .. n) (zero gives "0", no sign) backwards
// ending before `end`, which leaves room for getBitCount / floor(log2
// radix) + 2 + chunk digits of them. Returns the first digit.
char16_t* writeMagnitude(char16_t* end, const Limb* a, int32_t n, int32_t radix);

// The magnitude of `count` digits of the radix (already checked, no
// leading zeros needed) into r[0 .. capacity), which holds it; returns
// the words in use.
int32_t readMagnitude(Limb* r, int32_t capacity, const char16_t* digits, int64_t count, int32_t radix);

}  // namespace limbs
}  // namespace math
}  // namespace qx

#endif  // QX_MATH_BIGINT_LIMBS_H
