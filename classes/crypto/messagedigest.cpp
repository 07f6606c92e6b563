/*
 * Computes MD5 digests over data that arrives in pieces of any size. update() gathers bytes in a
 * 64-byte buffer and passes each full block to transform(), which mixes it into four 32-bit state
 * words. getDigest() pads the message, appends its length in bits, writes the state out as 16
 * bytes and resets the object for the next message. The bit count doubles as the buffer's fill
 * level, so the two must always change together. Nothing here locks, so calls on one object must
 * not overlap.
 */
#include <qx/crypto/MessageDigest.h>

#include <string.h>

#include <cstring>

namespace qx::crypto {

MessageDigest::MessageDigest() noexcept = default;
MessageDigest::MessageDigest(const MessageDigest& other) noexcept : Object(other) {}
MessageDigest::~MessageDigest() = default;

namespace {

// Builds the word from single bytes, so neither the host's byte order nor the alignment of b
// matters: 01 02 03 04 gives 0x04030201. Each byte is widened before its shift, as shifting a
// promoted int by 24 could reach the sign bit.
inline uint32_t loadLE(const unsigned char* b) noexcept {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

inline void storeLE(unsigned char* b, uint32_t v) noexcept {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

// n must lie between 1 and 31, because a shift by 32 is undefined. The rounds below use 4 to 23.
inline uint32_t rotl(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

}  // namespace

MD5Digest::MD5Digest() noexcept { reset(); }

// Copies a digest in mid-message: both objects can then go on from the same prefix independently.
MD5Digest::MD5Digest(const MD5Digest& other) noexcept
    : MessageDigest(other),
      m_bitCount(other.m_bitCount),
      m_a(other.m_a),
      m_b(other.m_b),
      m_c(other.m_c),
      m_d(other.m_d) {
  std::memcpy(m_buffer, other.m_buffer, sizeof m_buffer);
  std::memcpy(m_scratch, other.m_scratch, sizeof m_scratch);
}

MD5Digest& MD5Digest::operator=(const MD5Digest& other) noexcept {
  // Self-assignment is skipped, since memcpy must not be given overlapping memory.
  if (this != &other) {
    m_bitCount = other.m_bitCount;
    m_a = other.m_a;
    m_b = other.m_b;
    m_c = other.m_c;
    m_d = other.m_d;
    std::memcpy(m_buffer, other.m_buffer, sizeof m_buffer);
    std::memcpy(m_scratch, other.m_scratch, sizeof m_scratch);
  }
  return *this;
}

// explicit_bzero is used because a compiler may drop an ordinary memset on an object that is about
// to end. The state and the buffered bytes both derive from the message.
MD5Digest::~MD5Digest() {
  explicit_bzero(&m_bitCount, sizeof m_bitCount);
  explicit_bzero(&m_a, sizeof m_a);
  explicit_bzero(&m_b, sizeof m_b);
  explicit_bzero(&m_c, sizeof m_c);
  explicit_bzero(&m_d, sizeof m_d);
  explicit_bzero(m_buffer, sizeof m_buffer);
  explicit_bzero(m_scratch, sizeof m_scratch);
}

// Sets the standard MD5 starting words. A bit count of 0 also marks the buffer as empty.
void MD5Digest::reset() {
  m_bitCount = 0;
  m_a = 0x67452301u;
  m_b = 0xEFCDAB89u;
  m_c = 0x98BADCFEu;
  m_d = 0x10325476u;
  std::memset(m_buffer, 0, sizeof m_buffer);
  std::memset(m_scratch, 0, sizeof m_scratch);
}

int32_t MD5Digest::getLength() const { return 16; }

String MD5Digest::getName() const { return String(u"MD5"); }

void MD5Digest::update(const signed char* data, int32_t length) {
  if (length < 0) throwResult(E_INVALIDARG);
  // Returns before data is looked at, so a null pointer is fine with length 0.
  if (length == 0) return;
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  // The buffer fill is the bit count before this update, modulo 512 bits.
  size_t held = static_cast<size_t>((m_bitCount >> 3) & 63);
  // Counts bits, eight per byte, and wraps modulo 2^64, which is how MD5 defines its length field.
  m_bitCount += static_cast<uint64_t>(length) << 3;
  size_t n = static_cast<size_t>(length);
  if (held != 0) {
    // Tops up a partly filled buffer first. With 60 bytes held and 10 arriving, 4 complete the
    // block, transform() runs, and the other 6 go to the start of the buffer below.
    const size_t take = n < 64 - held ? n : 64 - held;
    std::memcpy(m_buffer + held, in, take);
    in += take;
    n -= take;
    held += take;
    // The block is still incomplete and the input is used up; transform() must only see full
    // blocks.
    if (held < 64) return;
    transform(m_buffer);
  }
  // Full blocks are hashed straight from the input without passing through the buffer.
  for (; n >= 64; n -= 64, in += 64) transform(in);
  // At most 63 bytes are left, and the buffer is empty at this point, so they go to its start.
  if (n != 0) std::memcpy(m_buffer, in, n);
}

void MD5Digest::getDigest(signed char* output, int32_t size) {
  // Checked before any state changes, so the caller can try again with a larger buffer and lose
  // nothing.
  if (size < 16) throwResult(QX_E_BUFFER_TOO_SMALL);
  // Saved first, because the update() call for the padding also raises m_bitCount, while the
  // length field must describe the message alone.
  const uint64_t bits = m_bitCount;
  static const unsigned char kPadding[64] = {0x80};
  const size_t held = static_cast<size_t>((bits >> 3) & 63);
  // Pads so that 56 bytes are held, leaving 8 for the length. With 3 held the pad is 53; with 55
  // it is 1; with 56 there is no room left, so it is 64 and runs into a further block. The pad is
  // thus 1 to 64 bytes and never exceeds kPadding.
  const size_t pad = held < 56 ? 56 - held : 120 - held;
  update(kPadding, static_cast<int32_t>(pad));
  // The length goes in low byte first: for a 3-byte message, byte 56 is 24 and the rest are 0.
  for (int i = 0; i < 8; ++i) m_buffer[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
  transform(m_buffer);
  auto* out = reinterpret_cast<unsigned char*>(output);
  storeLE(out, m_a);
  storeLE(out + 4, m_b);
  storeLE(out + 8, m_c);
  storeLE(out + 12, m_d);
  reset();
}

// Expands to two statements, so it must not stand as the body of an if or loop without braces.
#define QX_MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);              \
  a = rotl(a, s) + (b)

// G's two terms never share a bit, so they may be added: the term of the
// older word d then leaves the chain through b.
#define QX_MD5_STEP_G(a, b, c, d, x, t, s)      \
  a += ((c) & ~(d)) + (x) + (t) + ((b) & (d)); \
  a = rotl(a, s) + (b)

// Picks bit by bit: where x is 1 the result is y's bit, where x is 0 it is z's. This form needs
// three operations instead of four.
#define QX_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QX_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QX_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void MD5Digest::transform(const unsigned char* block) noexcept {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLE(block + 4 * i);
  // The rounds work on copies, as the old state is needed again for the final addition.
  uint32_t a = m_a, b = m_b, c = m_c, d = m_d;

  // Each step changes only its first argument. Rotating the names from call to call replaces
  // moving the values, and after four steps the order is back at a, b, c, d.
  QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
  QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
  QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
  QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
  QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
  QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
  QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
  QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
  QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
  QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
  QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
  QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
  QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
  QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
  QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
  QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

  // The second round takes the words in steps of 5 modulo 16, starting at 1: 1, 6, 11, 0 and so
  // on.
  QX_MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
  QX_MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
  QX_MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
  QX_MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
  QX_MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
  QX_MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
  QX_MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
  QX_MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  QX_MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
  QX_MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
  QX_MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
  QX_MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
  QX_MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
  QX_MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
  QX_MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
  QX_MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);

  // The third round starts at word 5 and moves by 3 modulo 16.
  QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
  QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
  QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
  QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
  QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
  QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
  QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
  QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
  QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
  QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
  QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
  QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
  QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
  QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
  QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
  QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

  // The fourth round starts at word 0 and moves by 7 modulo 16.
  QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
  QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
  QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
  QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
  QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
  QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
  QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
  QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
  QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
  QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
  QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
  QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
  QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
  QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

  // Added to the old state, not assigned, so that each block's result depends on all blocks before
  // it.
  m_a += a;
  m_b += b;
  m_c += c;
  m_d += d;
  // The message words are the caller's data: leave none on the stack.
  explicit_bzero(x, sizeof x);
}

#undef QX_MD5_STEP
#undef QX_MD5_F
#undef QX_MD5_STEP_G
#undef QX_MD5_H
#undef QX_MD5_I

}  // namespace qx::crypto
