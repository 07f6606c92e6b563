// Arbitrary-precision integers. The magnitude is kept in 64-bit words
// whose bytes, on a little-endian host, are exactly the little-endian
// magnitude bytes that getData hands out; the word arithmetic below is
// therefore the byte arithmetic of the class, only eight bytes at a time.
#include <qx/math/BigDecimal.h>
#include <qx/math/BigInteger.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <qx/lang/Exception.h>

#include "internal/bigint_limbs.h"

// setBit, clearBit, setByteArray and truncateZeroBytes reach into the words through byte pointers,
// so byte k of the buffer must hold bits 8k to 8k + 7 of the magnitude. With another byte order,
// bit 8 would land elsewhere in the word.
static_assert(std::endian::native == std::endian::little,
              "the magnitude words double as the magnitude bytes");

namespace qx {
namespace math {

using namespace limbs;

namespace {

// The size field is 32-bit; keep whole words below its limit.
constexpr int32_t kMaxBytes = std::numeric_limits<int32_t>::max() & ~7;

[[noreturn]] void fail(const char16_t* text) { throw Exception(String(text)); }

[[noreturn]] void tooLarge() { throw OutOfMemoryException(); }

// Rounds up, so 9 bytes take 2 words. The sum cannot overflow for sizes up to kMaxBytes, which
// lies 7 below the int32_t limit.
int32_t wordsOf(int32_t bytes) noexcept { return (bytes + 7) / 8; }

// Byte length of the magnitude in the first n words.
int32_t byteLength(const Limb* d, int32_t n) noexcept {
  while (n > 0 && d[n - 1] == 0) --n;
  if (n == 0) return 0;
  // 71 is 64 plus the 7 that rounds bits up to bytes: a top word of 0x100 has 55 leading zeros,
  // and (71 - 55) / 8 gives 2 bytes.
  return (n - 1) * 8 + (71 - std::countl_zero(d[n - 1])) / 8;
}

}  // namespace

const BigInteger BigInteger::ONE(static_cast<int32_t>(1));
const BigInteger BigInteger::ZERO;

// ---------------------------------------------------------------------------
// Storage

BigInteger::BigInteger() noexcept : m_data(m_inline), m_size(0), m_capacity(sizeof m_inline), m_negative(false), m_inline{0, 0} {}

BigInteger::BigInteger(const BigInteger& other) : BigInteger() { *this = other; }

BigInteger::BigInteger(BigInteger&& other) noexcept : BigInteger() { take(other); }

BigInteger::BigInteger(int32_t value) noexcept : BigInteger() {
  // The value is widened and then negated as unsigned, which keeps the lowest one valid:
  // -2147483648 becomes the magnitude 2147483648, which int32_t cannot hold.
  setMagnitude64(value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint64_t>(value),
                 value < 0);
}

BigInteger::BigInteger(uint32_t value) noexcept : BigInteger() { setMagnitude64(value, false); }

BigInteger::BigInteger(int64_t value) noexcept : BigInteger() {
  setMagnitude64(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), value < 0);
}

BigInteger::BigInteger(uint64_t value) noexcept : BigInteger() { setMagnitude64(value, false); }

BigInteger::BigInteger(const signed char* bytes, int32_t length, bool negative) : BigInteger() {
  setByteArray(bytes, length, negative);
}

BigInteger::~BigInteger() { freeBuffer(); }

// Leaves a valid zero in the inline words, not just a released block. They are cleared because
// later code counts on every byte beyond the size being zero.
void BigInteger::freeBuffer() noexcept {
  if (m_data != m_inline) qxcore::operatorDelete(m_data);
  m_data = m_inline;
  m_inline[0] = m_inline[1] = 0;
  m_capacity = sizeof m_inline;
  m_size = 0;
  m_negative = false;
}

// A heap block changes owner, but inline words must be copied, as a pointer to them would still
// lead into the other object. The other object ends as a usable zero. Arithmetic below builds its
// result in a local and calls this last, so an operand may be the same object as the target.
void BigInteger::take(BigInteger& other) noexcept {
  if (this == &other) return;
  freeBuffer();
  if (other.m_data == other.m_inline) {
    m_inline[0] = other.m_inline[0];
    m_inline[1] = other.m_inline[1];
  } else {
    m_data = other.m_data;
    m_capacity = other.m_capacity;
    other.m_data = other.m_inline;
    other.m_capacity = sizeof other.m_inline;
  }
  m_size = other.m_size;
  m_negative = other.m_negative;
  other.m_inline[0] = other.m_inline[1] = 0;
  other.m_size = 0;
  other.m_negative = false;
}

// Needs no allocation, since even the inline buffer has room for one word. The old words are
// cleared first, or a longer earlier value would leave bits above the new size. A zero magnitude
// drops the sign, so there is no negative zero.
void BigInteger::setMagnitude64(uint64_t magnitude, bool negative) noexcept {
  std::memset(m_data, 0, static_cast<size_t>(wordsOf(m_size)) * 8);
  m_data[0] = magnitude;
  m_size = byteLength(m_data, 1);
  m_negative = negative && m_size != 0;
}

// Grows only, keeping value and sign. The new tail is zeroed because the arithmetic reads whole
// words, including the bytes between the size and the end of the last word.
void BigInteger::ensureCapacity(int32_t n) {
  if (n <= m_capacity) return;
  if (n > kMaxBytes) tooLarge();
  int32_t words = wordsOf(n);
  auto* block = static_cast<Limb*>(qxcore::operatorNew(static_cast<size_t>(words) * 8));
  int32_t used = wordsOf(m_size);
  std::memcpy(block, m_data, static_cast<size_t>(used) * 8);
  std::memset(block + used, 0, static_cast<size_t>(words - used) * 8);
  if (m_data != m_inline) qxcore::operatorDelete(m_data);
  m_data = block;
  m_capacity = words * 8;
}

// Growing counts zero bytes at the top as part of the size until the caller fills them, as setBit
// does at once. Shrinking cuts high bytes off the magnitude, and a size of 0 also clears the sign.
void BigInteger::setSize(int32_t n) {
  if (n < 0) n = 0;
  ensureCapacity(n);
  // Bytes beyond the size are kept zero, so only a shrink has to clear.
  if (n < m_size) {
    auto* bytes = reinterpret_cast<unsigned char*>(m_data);
    std::memset(bytes + n, 0, static_cast<size_t>(m_size - n));
  }
  m_size = n;
  if (m_size == 0) m_negative = false;
}

void BigInteger::truncateZeroBytes() noexcept {
  // The bytes dropped from the size are zero already, so nothing has to be cleared here.
  auto* bytes = reinterpret_cast<const unsigned char*>(m_data);
  while (m_size > 0 && bytes[m_size - 1] == 0) --m_size;
  if (m_size == 0) m_negative = false;
}

// The input is the magnitude with its lowest byte first: bytes 0, 1 mean 256. A negative length or
// a null pointer gives zero. The bytes are copied into a local before the old buffer goes, so they
// may lie inside this object's own storage.
void BigInteger::setByteArray(const signed char* bytes, int32_t length, bool negative) {
  if (length < 0 || (length > 0 && bytes == nullptr)) length = 0;
  BigInteger result;
  result.ensureCapacity(length);
  if (length > 0) std::memcpy(result.m_data, bytes, static_cast<size_t>(length));
  result.m_size = length;
  result.m_negative = negative;
  result.truncateZeroBytes();
  take(result);
}

BigInteger& BigInteger::operator=(const BigInteger& other) {
  if (this == &other) return *this;
  // When the buffer is too small, the copy is made on the side and then taken over, so the old
  // value stays until the new one is complete.
  if (other.m_size > m_capacity) {
    BigInteger copy;
    copy.ensureCapacity(other.m_size);
    std::memcpy(copy.m_data, other.m_data, static_cast<size_t>(wordsOf(other.m_size)) * 8);
    copy.m_size = other.m_size;
    copy.m_negative = other.m_negative;
    take(copy);
    return *this;
  }
  // Clears the old bytes before the copy, which may cover fewer words than were in use.
  setSize(0);
  std::memcpy(m_data, other.m_data, static_cast<size_t>(wordsOf(other.m_size)) * 8);
  m_size = other.m_size;
  m_negative = other.m_negative;
  return *this;
}

BigInteger& BigInteger::operator=(BigInteger&& other) noexcept {
  take(other);
  return *this;
}

BigInteger& BigInteger::operator=(int32_t value) noexcept { return *this = static_cast<int64_t>(value); }

BigInteger& BigInteger::operator=(uint32_t value) noexcept { return *this = static_cast<uint64_t>(value); }

BigInteger& BigInteger::operator=(int64_t value) noexcept {
  setMagnitude64(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), value < 0);
  return *this;
}

BigInteger& BigInteger::operator=(uint64_t value) noexcept {
  setMagnitude64(value, false);
  return *this;
}

// ---------------------------------------------------------------------------
// Queries

int32_t BigInteger::getSize() const { return m_size; }

int32_t BigInteger::getBitCount() const noexcept {
  if (m_size == 0) return 0;
  int32_t n = wordsOf(m_size);
  return (n - 1) * 64 + (64 - std::countl_zero(m_data[n - 1]));
}

// Signs can be compared first because zero is never negative. For two negatives the order of the
// magnitudes is turned round: -5 against -3 compares 5 with 3, gets 1 and returns -1.
int32_t BigInteger::compareTo(const BigInteger& other) const noexcept {
  if (m_negative != other.m_negative) return m_negative ? -1 : 1;
  int32_t c = compare(m_data, wordsOf(m_size), other.m_data, wordsOf(other.m_size));
  return m_negative ? -c : c;
}

// Another Number is converted to a BigInteger first; an object that is no Number at all raises
// CastFailedException.
int32_t BigInteger::compareTo(const Object& other) const {
  if (&other == this) return 0;
  if (auto* big = dynamic_cast<const BigInteger*>(&other)) return compareTo(*big);
  auto* number = dynamic_cast<const Number*>(&other);
  if (number == nullptr) throw CastFailedException();
  return compareTo(number->toBigInteger());
}

int64_t BigInteger::toInt64() const {
  uint64_t low = m_data[0] & ~(uint64_t{1} << 63);
  return m_negative ? -static_cast<int64_t>(low) : static_cast<int64_t>(low);
}

double BigInteger::toDouble() const {
  int32_t n = wordsOf(m_size);
  double value;
  if (n <= 1) {
    // Zero comes this way too: it has no words in use, but word 0 still exists and holds 0.
    value = static_cast<double>(m_data[0]);
  } else {
    // The top 64 bits with every lower bit folded into the lowest one:
    // that keeps the one rounding of the conversion to 53 bits exact.
    int s = std::countl_zero(m_data[n - 1]);
    // A shift of 0 is handled apart because the matching right shift by 64 is undefined in C++.
    uint64_t top = s == 0 ? m_data[n - 1] : (m_data[n - 1] << s) | (m_data[n - 2] >> (64 - s));
    bool sticky = s == 0 ? m_data[n - 2] != 0 : (m_data[n - 2] << s) != 0;
    for (int32_t i = 0; i < n - 2 && !sticky; ++i) sticky = m_data[i] != 0;
    if (sticky) top |= 1;
    // Puts back the weight of the bits below the top 64. For 2^64, n is 2 and s is 63, so top is
    // 2^63 and the exponent 64 - 63 = 1 restores the value.
    value = std::ldexp(static_cast<double>(top), (n - 1) * 64 - s);
  }
  return m_negative ? -value : value;
}

BigInteger BigInteger::toBigInteger() const { return *this; }

BigDecimal BigInteger::toBigDecimal() const { return BigDecimal(*this, 0); }

// ---------------------------------------------------------------------------
// Bits and signs

void BigInteger::negate() noexcept {
  if (m_size != 0) m_negative = !m_negative;
}

void BigInteger::abs() noexcept { m_negative = false; }

void BigInteger::setBit(unsigned char* bytes, int32_t length, int32_t bit) noexcept {
  if (bit >= 0 && bit / 8 < length) bytes[bit / 8] = static_cast<unsigned char>(bytes[bit / 8] | (1u << (bit % 8)));
}

void BigInteger::clearBit(unsigned char* bytes, int32_t length, int32_t bit) noexcept {
  if (bit >= 0 && bit / 8 < length) bytes[bit / 8] = static_cast<unsigned char>(bytes[bit / 8] & ~(1u << (bit % 8)));
}

// Works on the magnitude and leaves the sign alone: bit 0 set in -4 gives -5. Bit 9 set in zero
// grows the size to 2 bytes and gives 512.
void BigInteger::setBit(int32_t bit) {
  if (bit < 0) return;
  if (bit / 8 + 1 > m_size) setSize(bit / 8 + 1);
  setBit(reinterpret_cast<unsigned char*>(m_data), m_size, bit);
}

void BigInteger::clearBit(int32_t bit) noexcept {
  if (bit < 0 || bit / 8 >= m_size) return;
  clearBit(reinterpret_cast<unsigned char*>(m_data), m_size, bit);
  // The cleared bit may have been the only one in the top byte: 256 without bit 8 must shrink from
  // 2 bytes to zero.
  truncateZeroBytes();
}

// ---------------------------------------------------------------------------
// Arithmetic

void BigInteger::add(const BigInteger& other) { addSigned(other, other.m_negative); }

// Adds other as if its sign were otherNegative, which lets subtract share this code without
// copying the operand. Equal signs add the magnitudes; different signs take the smaller from the
// larger and keep the sign of the larger, so -5 plus 3 computes 5 - 3 and returns -2.
void BigInteger::addSigned(const BigInteger& other, bool otherNegative) {
  int32_t an = wordsOf(m_size), bn = wordsOf(other.m_size);
  BigInteger result;
  if (m_negative == otherNegative) {
    if (an < bn) {
      result.ensureCapacity((bn + 1) * 8);
      limbs::add(result.m_data, other.m_data, bn, m_data, an);
    } else {
      // One word more than the longer operand leaves room for the last carry; byteLength drops it
      // again when it stays zero.
      result.ensureCapacity((an + 1) * 8);
      limbs::add(result.m_data, m_data, an, other.m_data, bn);
    }
    result.m_size = byteLength(result.m_data, std::max(an, bn) + 1);
    result.m_negative = m_negative && result.m_size != 0;
  } else {
    int c = compare(m_data, an, other.m_data, bn);
    // Equal magnitudes with opposite signs cancel out, and zero must come out without a sign.
    if (c == 0) {
      *this = ZERO;
      return;
    }
    const BigInteger& big = c > 0 ? *this : other;
    const BigInteger& small = c > 0 ? other : *this;
    int32_t bigN = wordsOf(big.m_size);
    result.ensureCapacity(bigN * 8);
    limbs::subtract(result.m_data, big.m_data, bigN, small.m_data, wordsOf(small.m_size));
    result.m_size = byteLength(result.m_data, bigN);
    result.m_negative = (c > 0 ? m_negative : otherNegative) && result.m_size != 0;
  }
  take(result);
}

void BigInteger::subtract(const BigInteger& other) {
  if (&other == this) {
    *this = ZERO;
    return;
  }
  // Turns the sign round for the addition, except for zero, which stays non-negative.
  addSigned(other, !other.m_negative && other.m_size != 0);
}

void BigInteger::multiply(const BigInteger& other) {
  int32_t an = wordsOf(m_size), bn = wordsOf(other.m_size);
  if (an == 0 || bn == 0) {
    *this = ZERO;
    return;
  }
  BigInteger result;
  // Tested in 64 bits before the product is turned into an int32_t byte count, where it could
  // overflow.
  if (static_cast<int64_t>(an + bn) * 8 > kMaxBytes) tooLarge();
  result.ensureCapacity((an + bn) * 8);
  limbs::multiply(result.m_data, m_data, an, other.m_data, bn);
  result.m_size = byteLength(result.m_data, an + bn);
  result.m_negative = (m_negative != other.m_negative) && result.m_size != 0;
  take(result);
}

// Leaves the quotient in this object and rounds towards zero; the remainder takes the sign of the
// dividend. So -7 divided by 2 gives -3 and remainder -1. A dividend smaller in magnitude than the
// divisor gives quotient 0 and is itself the remainder.
void BigInteger::divide(const BigInteger& divisor, BigInteger& remainder) {
  if (divisor.isZero()) fail(u"Divide by zero.");
  int32_t an = wordsOf(m_size), bn = wordsOf(divisor.m_size);
  BigInteger q, r;
  if (compare(m_data, an, divisor.m_data, bn) < 0) {
    r = *this;
  } else {
    q.ensureCapacity((an - bn + 1) * 8);
    r.ensureCapacity(bn * 8);
    limbs::divide(q.m_data, r.m_data, m_data, an, divisor.m_data, bn);
    q.m_size = byteLength(q.m_data, an - bn + 1);
    q.m_negative = (m_negative != divisor.m_negative) && q.m_size != 0;
    r.m_size = byteLength(r.m_data, bn);
    r.m_negative = m_negative && r.m_size != 0;
  }
  // Both results are complete in locals by now, so divisor and remainder may be any of the objects
  // involved. If remainder is this object, the quotient is stored last and wins.
  remainder.take(r);
  take(q);
}

void BigInteger::mod(const BigInteger& m) {
  if (m.isZero()) fail(u"Divide by zero.");
  if (m.isNegative()) fail(u"Modulus can't be negative.");
  BigInteger modulus(m);  // m may be this object
  BigInteger r;
  divide(modulus, r);
  // Lifts the result into 0 to m - 1, as divide leaves a negative remainder for a negative value:
  // -7 mod 3 gives -1 first, then 2.
  if (r.isNegative()) r.add(modulus);
  take(r);
}

// Euclid on the absolute values, so the result is positive: 12 and 18 go through the pairs (18,
// 12) and (12, 6) and end with 6. If this object is zero, the first remainder is zero and the
// result is the magnitude of other.
void BigInteger::gcd(const BigInteger& other) {
  if (other.isZero()) fail(u"Divide by zero.");
  BigInteger a(*this), b(other), r;
  a.abs();
  b.abs();
  while (true) {
    a.divide(b, r);
    if (r.isZero()) break;
    // The quotient that divide left in a is not needed and is overwritten here.
    a.take(b);
    b.take(r);
  }
  take(b);
}

// For 3 modulo 7 the quotients are 2 and 3, t0 and t1 go from (0, 1) to (1, 5) to (5, 0), and the
// answer is 5, since 3 * 5 = 15 = 2 * 7 + 1. This object changes only at the end, so a failure
// leaves it as it was.
void BigInteger::modInverse(const BigInteger& m) {
  if (m.isZero()) fail(u"Divide by zero.");
  if (m.isNegative()) fail(u"Modulus can't be negative.");
  BigInteger modulus(m);
  BigInteger r0(modulus), r1(*this), t0, t1(static_cast<int32_t>(1)), q, rem;
  r1.mod(modulus);
  // Extended Euclid on r0 = m, r1 = this mod m, with the coefficient of
  // this kept reduced modulo m.
  while (!r1.isZero()) {
    // divide overwrites its dividend with the quotient, so it works on a copy of r0, which the
    // next step discards anyway.
    q = r0;
    q.divide(r1, rem);
    r0.take(r1);
    r1.take(rem);
    q.multiply(t1);
    t0.subtract(q);
    t0.mod(modulus);
    std::swap(t0, t1);
  }
  // r0 now holds the greatest common divisor of the value and m; an inverse exists only when that
  // is 1. For 4 modulo 6 it is 2 and the call fails.
  if (r0.compareTo(ONE) != 0) fail(u"Not invertible.");
  t0.mod(modulus);
  take(t0);
}

void BigInteger::pow(const BigInteger& exponent) {
  if (exponent.isNegative()) fail(u"Negative Exponent");
  // Tested before the zero base, so zero to the power zero gives 1.
  if (exponent.isZero()) {
    *this = ONE;
    return;
  }
  if (isZero()) return;
  if (m_size == 1 && m_data[0] == 1) {
    // 1 stays 1; -1 alternates with the parity of the exponent.
    if (m_negative && (exponent.m_data[0] & 1) == 0) m_negative = false;
    return;
  }
  // The result has about exponent * bit count bits: refuse what the
  // 32-bit size cannot hold before spending any time on it.
  if (exponent.m_size > 4 ||
      static_cast<double>(exponent.m_data[0]) * (getBitCount() - 1) > static_cast<double>(kMaxBytes) * 8)
    tooLarge();
  // Square and multiply from the highest exponent bit down: for 3 to the power 5, binary 101, the
  // result goes 3, 9, then 81 * 3 = 243. The exponent may be this object, as it is read throughout
  // the loop and this object is replaced only after it.
  BigInteger base(*this), result(ONE);
  for (int32_t bit = exponent.getBitCount() - 1; bit >= 0; --bit) {
    result.multiply(result);
    if ((exponent.m_data[bit / 64] >> (bit % 64)) & 1) result.multiply(base);
  }
  take(result);
}

// The same square and multiply as pow, but reduced after every product, so intermediate values
// stay below the square of the modulus. All three inputs are copied first because exponent or m
// may be this object.
void BigInteger::modPow(const BigInteger& exponent, const BigInteger& m) {
  if (m.isZero()) fail(u"Divide by zero.");
  if (m.isNegative()) fail(u"Modulus can't be negative.");
  BigInteger modulus(m), e(exponent), base(*this);
  // A negative exponent means a power of the inverse, so this fails when the base has none modulo
  // m.
  if (e.isNegative()) {
    base.modInverse(modulus);
    e.negate();
  } else {
    base.mod(modulus);
  }
  BigInteger result(ONE);
  // Matters for modulus 1: with exponent 0 the loop never runs, and the result must still be 0
  // rather than 1.
  result.mod(modulus);
  for (int32_t bit = e.getBitCount() - 1; bit >= 0; --bit) {
    result.multiply(result);
    result.mod(modulus);
    if ((e.m_data[bit / 64] >> (bit % 64)) & 1) {
      result.multiply(base);
      result.mod(modulus);
    }
  }
  take(result);
}

// ---------------------------------------------------------------------------
// Text

namespace {

void checkRadix(int32_t radix) {
  if (radix < 2 || radix > 36) throw RangeErrorException(String(u"Radix out of range."));
}

int digitValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Above every radix that checkRadix lets through, so the caller's single comparison also rejects
  // signs, blanks and other characters.
  return 99;
}

}  // namespace

String BigInteger::toString() const { return toString(10); }

String BigInteger::toString(int32_t radix) const {
  checkRadix(radix);
  int32_t n = wordsOf(m_size);
  if (n <= 1) {
    // Radix 2 is the longest case: 64 digits and a minus sign need 65 places. The digits are
    // written backwards from the end, so the sign goes in last, in front.
    char16_t buffer[66];
    char16_t* end = buffer + sizeof buffer / sizeof buffer[0];
    char16_t* start = writeDigits(end, m_data[0], radix);
    if (m_negative) *--start = u'-';
    return String(start, static_cast<int32_t>(end - start));
  }
  // At least floor(log2 radix) bits per digit.
  const ChunkRadix& chunk = chunkRadix(radix);
  // Rounding the bits per digit down makes the estimate too long rather than too short: radix 10
  // counts 3 bits per digit, so 100 bits give 33 digits before the extra room, while such a number
  // has at most 31. The sign also fits in that extra room.
  int64_t digits = getBitCount() / (std::bit_width(static_cast<uint32_t>(radix)) - 1) + 2 + chunk.digits;
  ScratchBuffer<char16_t> text(static_cast<size_t>(digits));
  char16_t* end = text.data() + digits;
  char16_t* start = writeMagnitude(end, m_data, n, radix);
  if (m_negative) *--start = u'-';
  return String(start, static_cast<int32_t>(end - start));
}

// Accepts an optional minus and then at least one digit, in either letter case. A plus sign,
// blanks or an empty text fail with an exception.
BigInteger::BigInteger(const String& text, int32_t radix) : BigInteger() {
  checkRadix(radix);
  const char16_t* p = text.getData();
  int32_t length = text.getLength();
  if (p == nullptr) length = 0;
  int32_t i = 0;
  bool negative = false;
  if (i < length && p[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i == length) fail(u"Number Format Exception");
  // Every character is checked before any conversion, since the digit reader in readMagnitude
  // takes its input to be valid.
  for (int32_t k = i; k < length; ++k)
    if (digitValue(p[k]) >= radix) fail(u"Number Format Exception");
  while (i < length && p[i] == u'0') ++i;
  // Only zeros were given; the object is already zero, and the minus of a text like -0 is dropped.
  if (i == length) return;
  // Bits needed: up to log2(radix) per digit.
  int64_t bits = static_cast<int64_t>(length - i) * std::bit_width(static_cast<uint32_t>(radix - 1)) + 64;
  if (bits / 8 > kMaxBytes) tooLarge();
  BigInteger value;
  // Twenty decimal digits at 4 bits each plus the spare 64 make 144 bits, hence 3 words. The spare
  // room matters because readMagnitude may touch the word after the one a digit starts in.
  int32_t words = static_cast<int32_t>(bits / 64 + 1);
  value.ensureCapacity(words * 8);
  int32_t used = readMagnitude(value.m_data, words, p + i, length - i, radix);
  value.m_size = byteLength(value.m_data, used);
  value.m_negative = negative && value.m_size != 0;
  take(value);
}

}  // namespace math
}  // namespace qx
