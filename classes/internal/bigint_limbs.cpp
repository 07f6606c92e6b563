// Word-level multiplication, long division and digit writing of the big
// integers.
#include "internal/bigint_limbs.h"

#include <algorithm>

namespace qx {
namespace math {
namespace limbs {

namespace {

// Below this many words per operand the schoolbook product is faster.
constexpr int32_t kKaratsubaWords = 40;

// r[0 .. 2n) += a * b for two n-word operands, r zeroed on entry:
// a0 b0 + (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 shifted + a1 b1.
void karatsuba(Limb* r, const Limb* a, const Limb* b, int32_t n) {
  if (n < kKaratsubaWords) {
    multiplyAdd(r, a, n, b, n);
    return;
  }
  int32_t h = n / 2, hi = n - h;  // low and high part lengths, hi >= h
  karatsuba(r, a, b, h);
  karatsuba(r + 2 * h, a + h, b + h, hi);
  ScratchBuffer<Limb> buffer(static_cast<size_t>(2 * (hi + 1) + 2 * (hi + 1)));
  Limb* sa = buffer.data();
  Limb* sb = sa + (hi + 1);
  Limb* mid = sb + (hi + 1);  // 2 (hi + 1) words
  add(sa, a + h, hi, a, h);
  add(sb, b + h, hi, b, h);
  std::memset(mid, 0, sizeof(Limb) * 2 * static_cast<size_t>(hi + 1));
  karatsuba(mid, sa, sb, hi + 1);
  int32_t midN = 2 * (hi + 1);
  subtract(mid, mid, midN, r, 2 * h);
  subtract(mid, mid, midN, r + 2 * h, 2 * hi);
  // r += mid B^h; the true sum fits 2n words.
  int32_t room = 2 * n - h;
  while (midN > room) --midN;  // the words beyond are zero
  Limb carry = 0;
  int32_t i = 0;
  for (; i < midN; ++i) {
    DLimb s = static_cast<DLimb>(r[h + i]) + mid[i] + carry;
    r[h + i] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> 64);
  }
  for (int32_t k = h + i; carry != 0 && k < 2 * n; ++k) {
    Limb s = r[k] + carry;
    carry = s < carry;
    r[k] = s;
  }
}

}  // namespace

void multiply(Limb* r, const Limb* a, int32_t an, const Limb* b, int32_t bn) {
  if (an < bn) {
    std::swap(a, b);
    std::swap(an, bn);
  }
  if (bn < kKaratsubaWords) {
    multiplyAdd(r, a, an, b, bn);
    return;
  }
  // Balanced pieces of bn words of the longer operand, each a Karatsuba
  // product added in at its place; a shorter last piece is a product of
  // its own, which splits the other way (a schoolbook tail would make
  // the whole quadratic).
  ScratchBuffer<Limb> part(static_cast<size_t>(2 * bn));
  for (int32_t at = 0; at < an; at += bn) {
    int32_t len = std::min(bn, an - at);
    if (len < kKaratsubaWords) {
      multiplyAdd(r + at, b, bn, a + at, len);
      continue;
    }
    std::memset(part.data(), 0, sizeof(Limb) * 2 * static_cast<size_t>(bn));
    if (len < bn)
      multiply(part.data(), b, bn, a + at, len);
    else
      karatsuba(part.data(), a + at, b, bn);
    Limb carry = 0;
    int32_t i = 0;
    for (; i < len + bn; ++i) {
      DLimb s = static_cast<DLimb>(r[at + i]) + part.data()[i] + carry;
      r[at + i] = static_cast<Limb>(s);
      carry = static_cast<Limb>(s >> 64);
    }
    for (int32_t k = at + i; carry != 0 && k < an + bn; ++k) {
      Limb s = r[k] + carry;
      carry = s < carry;
      r[k] = s;
    }
  }
}

void divide(Limb* q, Limb* rest, const Limb* a, int32_t an, const Limb* b, int32_t bn) {
  if (bn == 1) {
    rest[0] = divideSmall(q, a, an, b[0]);
    return;
  }
  // Knuth's algorithm D: normalise so that the divisor's top bit is set,
  // estimate each quotient word from the top two words, correct at most
  // twice, multiply and subtract, add back on the rare overshoot.
  int s = std::countl_zero(b[bn - 1]);
  ScratchBuffer<Limb> vBuf(static_cast<size_t>(bn));
  ScratchBuffer<Limb> uBuf(static_cast<size_t>(an) + 1);
  Limb* v = vBuf.data();
  Limb* u = uBuf.data();
  for (int32_t i = bn - 1; i > 0; --i) v[i] = s ? (b[i] << s) | (b[i - 1] >> (64 - s)) : b[i];
  v[0] = b[0] << s;
  u[an] = s ? a[an - 1] >> (64 - s) : 0;
  for (int32_t i = an - 1; i > 0; --i) u[i] = s ? (a[i] << s) | (a[i - 1] >> (64 - s)) : a[i];
  u[0] = a[0] << s;

  const DLimb base = static_cast<DLimb>(1) << 64;
  for (int32_t j = an - bn; j >= 0; --j) {
    DLimb num = (static_cast<DLimb>(u[j + bn]) << 64) | u[j + bn - 1];
    DLimb qhat = num / v[bn - 1];
    DLimb rhat = num % v[bn - 1];
    while (qhat >= base || qhat * v[bn - 2] > ((rhat << 64) | u[j + bn - 2])) {
      --qhat;
      rhat += v[bn - 1];
      if (rhat >= base) break;
    }
    // u[j .. j + bn] -= qhat * v.
    Limb borrow = 0, carry = 0;
    for (int32_t i = 0; i < bn; ++i) {
      DLimb p = qhat * v[i] + carry;
      carry = static_cast<Limb>(p >> 64);
      Limb low = static_cast<Limb>(p);
      Limb x = u[i + j];
      Limb d = x - low - borrow;
      borrow = (x < low) || (x - low < borrow);
      u[i + j] = d;
    }
    Limb x = u[j + bn];
    Limb d = x - carry - borrow;
    bool negative = (x < carry) || (x - carry < borrow);
    u[j + bn] = d;
    Limb qword = static_cast<Limb>(qhat);
    if (negative) {
      // One too many: add the divisor back.
      --qword;
      Limb c = 0;
      for (int32_t i = 0; i < bn; ++i) {
        DLimb t = static_cast<DLimb>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<Limb>(t);
        c = static_cast<Limb>(t >> 64);
      }
      u[j + bn] += c;
    }
    q[j] = qword;
  }
  for (int32_t i = 0; i < bn; ++i) rest[i] = s ? (u[i] >> s) | (u[i + 1] << (64 - s)) : u[i];
}

const ChunkRadix& chunkRadix(int32_t radix) noexcept {
  static const struct Table {
    ChunkRadix rows[37];
    Table() : rows{} {
      for (int32_t r = 2; r <= 36; ++r) {
        Limb power = static_cast<Limb>(r);
        int32_t digits = 1;
        while (power <= ~Limb{0} / static_cast<Limb>(r)) {
          power *= static_cast<Limb>(r);
          ++digits;
        }
        rows[r] = {power, digits};
      }
    }
  } table;
  return table.rows[radix];
}

char16_t* writeDigits(char16_t* end, uint64_t value, int32_t radix) noexcept {
  static const char16_t kDigits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char16_t* p = end;
  if (radix == 10) {
    while (value >= 100) {
      unsigned pair = static_cast<unsigned>(value % 100) * 2;
      value /= 100;
      *--p = static_cast<char16_t>(kPairs[pair + 1]);
      *--p = static_cast<char16_t>(kPairs[pair]);
    }
    if (value >= 10) {
      unsigned pair = static_cast<unsigned>(value) * 2;
      *--p = static_cast<char16_t>(kPairs[pair + 1]);
      *--p = static_cast<char16_t>(kPairs[pair]);
    } else {
      *--p = static_cast<char16_t>(u'0' + value);
    }
    return p;
  }
  if ((radix & (radix - 1)) == 0) {
    int shift = std::countr_zero(static_cast<unsigned>(radix));
    do {
      *--p = kDigits[value & static_cast<unsigned>(radix - 1)];
      value >>= shift;
    } while (value != 0);
    return p;
  }
  do {
    *--p = kDigits[value % static_cast<unsigned>(radix)];
    value /= static_cast<unsigned>(radix);
  } while (value != 0);
  return p;
}

}  // namespace limbs
}  // namespace math
}  // namespace qx
