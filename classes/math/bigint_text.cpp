// Digits of big magnitudes in both directions. Small numbers go the
// simple way, one word-sized chunk of digits at a time; that costs the
// square of the length, so larger ones are split at a power of the radix
// and each half is done on its own: to text by one division, from text by
// one multiplication. The divisions are by a few fixed powers, each
// divided through a reciprocal made once, so that both directions cost
// a few multiplications per level. A radix that is a power of two needs
// no arithmetic: each digit is a field of bits.
#include "internal/bigint_limbs.h"

#include <algorithm>
#include <vector>

namespace qx {
namespace math {
namespace limbs {

namespace {

// Up to this many words the chunk-by-chunk way is faster.
constexpr int32_t kSimpleWords = 12;
// Divisors of fewer words are divided by the schoolbook way.
constexpr int32_t kReciprocalWords = 200;
// Reciprocals of this many words or fewer come by one long division.
constexpr int32_t kDirectReciprocalWords = 48;

// A magnitude without high zero words; empty for zero.
using Nat = std::vector<Limb>;

void trim(Nat& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int compareNat(const Nat& a, const Nat& b) noexcept {
  return compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}

int32_t size(const Nat& a) noexcept { return static_cast<int32_t>(a.size()); }

Nat multiplyNat(const Limb* a, int32_t an, const Limb* b, int32_t bn) {
  if (an == 0 || bn == 0) return {};
  Nat r(static_cast<size_t>(an) + static_cast<size_t>(bn), 0);
  multiply(r.data(), a, an, b, bn);
  trim(r);
  return r;
}

Nat multiplyNat(const Nat& a, const Nat& b) { return multiplyNat(a.data(), size(a), b.data(), size(b)); }

// a / B^words.
Nat shiftDown(const Nat& a, int32_t words) {
  if (size(a) <= words) return {};
  return Nat(a.begin() + words, a.end());
}

// a * B^words.
Nat shiftUp(const Nat& a, int32_t words) {
  if (a.empty()) return {};
  Nat r(static_cast<size_t>(words), 0);
  r.insert(r.end(), a.begin(), a.end());
  return r;
}

// a -= b, a >= b.
void subtractFrom(Nat& a, const Nat& b) {
  subtract(a.data(), a.data(), size(a), b.data(), size(b));
  trim(a);
}

// a += b.
void addTo(Nat& a, const Nat& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  a.push_back(0);
  add(a.data(), a.data(), size(a) - 1, b.data(), size(b));
  trim(a);
}

void increment(Nat& a) {
  for (Limb& w : a)
    if (++w != 0) return;
  a.push_back(1);
}

// B^words.
Nat wordPower(int32_t words) {
  Nat r(static_cast<size_t>(words) + 1, 0);
  r.back() = 1;
  return r;
}

// floor(B^(2m) / d) for an m-word d, or a few units below it: Newton's
// step from the reciprocal of d's top words. The step never overshoots
// (x + x e / B^(2m) is B^(2m) / d times 1 - err^2, and every cut rounds
// down), so a quotient estimated through it is never too large and the
// division's correction makes it exact.
Nat reciprocal(const Nat& d) {
  int32_t m = size(d);
  if (m <= kDirectReciprocalWords) {
    Nat numerator = wordPower(2 * m);
    Nat q(static_cast<size_t>(m) + 2, 0), rest(static_cast<size_t>(m), 0);
    divide(q.data(), rest.data(), numerator.data(), size(numerator), d.data(), m);
    trim(q);
    return q;
  }
  // Two words beyond half make the step's error a few units at most.
  int32_t h = (m + 1) / 2 + 2;
  Nat top = shiftDown(d, m - h);
  Nat rh = reciprocal(top);  // about B^(2h) / top
  // x = rh B^(m-h) estimates B^(2m) / d; e = B^(2m) - d x; the step adds
  // x e / B^(2m) = rh e / B^(m+h).
  Nat x = shiftUp(rh, m - h);
  Nat dx = shiftUp(multiplyNat(d, rh), m - h);
  Nat full = wordPower(2 * m);
  if (compareNat(dx, full) <= 0) {
    Nat e = full;
    subtractFrom(e, dx);
    addTo(x, shiftDown(multiplyNat(rh, e), m + h));
  } else {
    Nat e = dx;
    subtractFrom(e, full);
    Nat step = shiftDown(multiplyNat(rh, e), m + h);
    increment(step);
    if (compareNat(step, x) >= 0) {
      x.clear();
    } else {
      subtractFrom(x, step);
    }
  }
  return x;
}

// radix^(chunk digits * 2^k) for k = 0, 1, ..., each with its reciprocal
// once a division by it needs one.
class Powers {
 public:
  explicit Powers(int32_t radix) : m_chunk(chunkRadix(radix)) { m_values.push_back(Nat{m_chunk.power}); }

  const ChunkRadix& chunk() const noexcept { return m_chunk; }
  int32_t count() const noexcept { return static_cast<int32_t>(m_values.size()); }
  const Nat& value(int32_t k) const { return m_values[static_cast<size_t>(k)]; }
  int64_t digits(int32_t k) const noexcept { return static_cast<int64_t>(m_chunk.digits) << k; }

  void push() { m_values.push_back(multiplyNat(m_values.back(), m_values.back())); }

  const Nat& reciprocalOf(int32_t k) {
    if (m_reciprocals.size() <= static_cast<size_t>(k)) m_reciprocals.resize(static_cast<size_t>(k) + 1);
    Nat& r = m_reciprocals[static_cast<size_t>(k)];
    if (r.empty()) r = reciprocal(value(k));
    return r;
  }

 private:
  ChunkRadix m_chunk;
  std::vector<Nat> m_values;
  std::vector<Nat> m_reciprocals;
};

// q = a / P_k, r = a mod P_k, for a < P_k^2.
void divideByPower(const Nat& a, Powers& powers, int32_t k, Nat& q, Nat& r) {
  const Nat& d = powers.value(k);
  int32_t m = size(d);
  if (compareNat(a, d) < 0) {
    q.clear();
    r = a;
    return;
  }
  if (m < kReciprocalWords) {
    q.assign(static_cast<size_t>(size(a) - m + 1), 0);
    r.assign(static_cast<size_t>(m), 0);
    divide(q.data(), r.data(), a.data(), size(a), d.data(), m);
    trim(q);
    trim(r);
    return;
  }
  // Barrett: the estimate is at most two below the quotient.
  q = shiftDown(multiplyNat(shiftDown(a, m - 1), powers.reciprocalOf(k)), m + 1);
  r = a;
  subtractFrom(r, multiplyNat(q, d));
  while (compareNat(r, d) >= 0) {
    subtractFrom(r, d);
    increment(q);
  }
}

// Digits of a[0 .. n) chunk by chunk, ending before `end`; at least
// `width` of them (leading zeros) and at least one.
char16_t* writeSimple(char16_t* end, const Limb* a, int32_t n, int32_t radix, int64_t width) {
  const ChunkRadix& chunk = chunkRadix(radix);
  while (n > 0 && a[n - 1] == 0) --n;
  char16_t* start = end;
  if (n > 0) {
    ScratchBuffer<Limb> work(static_cast<size_t>(n));
    std::memcpy(work.data(), a, static_cast<size_t>(n) * 8);
    while (n > 0) {
      Limb rest = divideSmall(work.data(), work.data(), n, chunk.power);
      while (n > 0 && work.data()[n - 1] == 0) --n;
      char16_t* groupEnd = start;
      start = writeDigits(start, rest, radix);
      if (n > 0)
        while (groupEnd - start < chunk.digits) *--start = u'0';
    }
  } else if (width == 0) {
    *--start = u'0';
  }
  while (end - start < width) *--start = u'0';
  return start;
}

// The digits of a, ending before `end`, exactly `width` of them when width
// is not 0 (a below radix^width). Returns the first.
char16_t* writeSplit(char16_t* end, const Nat& a, Powers& powers, int32_t radix, int64_t width) {
  if (size(a) <= kSimpleWords) return writeSimple(end, a.data(), size(a), radix, width);
  // The largest power not above a; a is below its square.
  int32_t k = powers.count() - 1;
  while (k > 0 && compareNat(powers.value(k), a) > 0) --k;
  Nat q, r;
  divideByPower(a, powers, k, q, r);
  int64_t low = powers.digits(k);
  writeSplit(end, r, powers, radix, low);
  if (q.empty()) {
    // Only when a is below P_0, which the simple way already took.
    char16_t* start = end - low;
    while (end - start < width) *--start = u'0';
    return start;
  }
  return writeSplit(end - low, q, powers, radix, width > 0 ? width - low : 0);
}

bool powerOfTwo(int32_t radix) noexcept { return (radix & (radix - 1)) == 0; }

int digitOf(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  return c - u'A' + 10;
}

// value = value * radix^count + the count digits, into used words.
void readSimple(Nat& value, const char16_t* p, int64_t count, int32_t radix) {
  const ChunkRadix& chunk = chunkRadix(radix);
  int32_t used = size(value);
  value.resize(value.size() + static_cast<size_t>(count / chunk.digits) + 2, 0);
  for (int64_t i = 0; i < count;) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk.digits, count - i));
    Limb group = 0, scale = 1;
    for (int32_t k = 0; k < n; ++k) {
      group = group * static_cast<Limb>(radix) + static_cast<Limb>(digitOf(p[i + k]));
      scale *= static_cast<Limb>(radix);
    }
    i += n;
    Limb carry = multiplySmallAdd(value.data(), used, scale, group);
    if (carry != 0) value[static_cast<size_t>(used++)] = carry;
  }
  trim(value);
}

Nat readSplit(const char16_t* p, int64_t count, Powers& powers, int32_t radix) {
  if (count <= static_cast<int64_t>(kSimpleWords) * powers.chunk().digits) {
    Nat value;
    readSimple(value, p, count, radix);
    return value;
  }
  // The low part: the largest power's digits that leaves a high part.
  int32_t k = 0;
  while (powers.digits(k + 1) < count) ++k;
  while (powers.count() <= k) powers.push();
  int64_t low = powers.digits(k);
  Nat value = multiplyNat(readSplit(p, count - low, powers, radix), powers.value(k));
  addTo(value, readSplit(p + (count - low), low, powers, radix));
  return value;
}

}  // namespace

char16_t* writeMagnitude(char16_t* end, const Limb* a, int32_t n, int32_t radix) {
  while (n > 0 && a[n - 1] == 0) --n;
  if (powerOfTwo(radix)) {
    // Each digit is a field of bits: no arithmetic at all.
    static const char16_t kDigits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
    int shift = std::countr_zero(static_cast<unsigned>(radix));
    int64_t bits = n == 0 ? 1 : static_cast<int64_t>(n - 1) * 64 + (64 - std::countl_zero(a[n - 1]));
    char16_t* p = end;
    for (int64_t at = 0; at < bits; at += shift) {
      int64_t word = at / 64;
      int offset = static_cast<int>(at % 64);
      Limb field = word < n ? a[word] >> offset : 0;
      if (offset + shift > 64 && word + 1 < n) field |= a[word + 1] << (64 - offset);
      *--p = kDigits[field & static_cast<Limb>(radix - 1)];
    }
    return p;
  }
  if (n <= kSimpleWords) return writeSimple(end, a, n, radix, 0);
  Nat value(a, a + n);
  Powers powers(radix);
  // Up to the first power whose square is above the value.
  while (2 * size(powers.value(powers.count() - 1)) - 1 <= n) powers.push();
  return writeSplit(end, value, powers, radix, 0);
}

int32_t readMagnitude(Limb* r, int32_t capacity, const char16_t* digits, int64_t count, int32_t radix) {
  std::memset(r, 0, static_cast<size_t>(capacity) * 8);
  if (powerOfTwo(radix)) {
    int shift = std::countr_zero(static_cast<unsigned>(radix));
    int64_t at = 0;
    for (int64_t i = count - 1; i >= 0; --i, at += shift) {
      Limb v = static_cast<Limb>(digitOf(digits[i]));
      int64_t word = at / 64;
      int offset = static_cast<int>(at % 64);
      r[word] |= v << offset;
      if (offset + shift > 64) r[word + 1] |= v >> (64 - offset);
    }
  } else {
    Powers powers(radix);
    Nat value = readSplit(digits, count, powers, radix);
    std::memcpy(r, value.data(), value.size() * 8);
  }
  int32_t n = capacity;
  while (n > 0 && r[n - 1] == 0) --n;
  return n;
}

}  // namespace limbs
}  // namespace math
}  // namespace qx
