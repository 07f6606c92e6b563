// UTF-16, UTF-32 and UTF-8.
#include <algorithm>
#include <bit>
#include <cstring>

#include <qx/text/charset/UTFConverters.h>

namespace qx::text::charset {

namespace {

// Decides at compile time which of the byte orders below needs swapping; the other one passes
// values through unchanged.
constexpr bool kHostLittle = std::endian::native == std::endian::little;

// The shift works on an int, and the cast cuts off what goes beyond 16 bits: 0x0102 becomes
// 0x10200 | 0x01 and then 0x0201.
inline char16_t swap16(char16_t c) { return static_cast<char16_t>((c >> 8) | (c << 8)); }

// Reverses all four bytes, so 0x0000FFFD becomes 0xFDFF0000. Applying it twice gives the first
// value back.
inline uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Writes a code point up to U+10FFFF as one unit or a pair; false when it
// does not fit.
inline bool putCodePoint(uint32_t cp, char16_t* out, int32_t& op, int32_t outEnd) {
  // Surrogate values would pass as ordinary units here; the decoders test for them before they
  // call.
  if (cp <= 0xFFFF) {
    if (op >= outEnd) return false;
    out[op++] = static_cast<char16_t>(cp);
    return true;
  }
  // Both halves are written or neither, so a full buffer never ends in half of a pair made here.
  if (outEnd - op < 2) return false;
  // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits 0x200
  // give 0xDE00.
  out[op++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
  out[op++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return true;
}

// The reverse of the split in putCodePoint: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
// 0x1F600. The callers make sure first that the units are a high and a low half.
inline uint32_t joinPair(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (low - 0xDC00u);
}

}  // namespace

// ---------------------------------------------------------------------------
// The UTF pair

ByteToCharUTF::ByteToCharUTF() noexcept = default;
ByteToCharUTF::~ByteToCharUTF() = default;
int32_t ByteToCharUTF::flush(char16_t*, int32_t*, int32_t) { return 0; }
void ByteToCharUTF::reset() {}

// Copies 16-bit units and, when asked, reverses their bytes. Surrogates are not examined, so pairs
// and single halves go through as they come.
int32_t ByteToCharUTF::sameEncodingConvert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out,
                                           int32_t* outPos, int32_t outEnd, bool swap) {
  const int32_t ip = *inPos;
  const int32_t op = *outPos;
  // Only whole units count: 7 bytes with enough room give 3 units, and the last byte stays
  // unconsumed until its other half is supplied.
  const int32_t n = std::max(0, std::min((inEnd - ip) / 2, outEnd - op));
  const signed char* src = in + ip;
  char16_t* dst = out + op;
  // A byte buffer may start at an odd address, so the units are copied as bytes instead of being
  // read through a char16_t pointer.
  std::memcpy(dst, src, static_cast<size_t>(n) * 2);
  // The swap runs over the output after the copy, which leaves the input untouched.
  if (swap) {
    for (int32_t i = 0; i < n; ++i) dst[i] = swap16(dst[i]);
  }
  *inPos = ip + 2 * n;
  *outPos = op + n;
  return n;
}

CharToByteUTF::CharToByteUTF() noexcept = default;
CharToByteUTF::~CharToByteUTF() = default;
int32_t CharToByteUTF::flush(signed char*, int32_t*, int32_t) { return 0; }
void CharToByteUTF::reset() {}

// The opposite direction, with the same rule of whole units: an odd byte of room at the end of the
// output stays unused. The result counts bytes, twice the units consumed.
int32_t CharToByteUTF::sameEncodingConvert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out,
                                           int32_t* outPos, int32_t outEnd, bool swap) {
  const int32_t ip = *inPos;
  const int32_t op = *outPos;
  const int32_t n = std::max(0, std::min(inEnd - ip, (outEnd - op) / 2));
  signed char* dst = out + op;
  if (swap) {
    for (int32_t i = 0; i < n; ++i) {
      // Each swapped unit goes through a local and memcpy because the byte output need not be
      // aligned for char16_t.
      const char16_t c = swap16(in[ip + i]);
      std::memcpy(dst + 2 * i, &c, 2);
    }
  } else {
    std::memcpy(dst, in + ip, static_cast<size_t>(n) * 2);
  }
  *inPos = ip + n;
  *outPos = op + 2 * n;
  return 2 * n;
}

// ---------------------------------------------------------------------------
// UTF-16

BTCUTF16::BTCUTF16() noexcept = default;
BTCUTF16::~BTCUTF16() = default;
// The argument 0x0102 is a probe whose two bytes differ, so the answer 0x0201 shows that the
// virtual convertChar of the subclass swaps. On a little-endian host that holds for BTCUTF16BE and
// not for BTCUTF16LE.
int32_t BTCUTF16::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                          int32_t outEnd) {
  // What the byte-order step does is asked once per run, not per unit.
  return sameEncodingConvert(in, inPos, inEnd, out, outPos, outEnd, convertChar(0x0102) == 0x0201);
}
int32_t BTCUTF16::getMaxBytesPerChar() const { return 4; }
int32_t BTCUTF16::getMaxCharsPerByte() const { return 4; }

CTBUTF16::CTBUTF16() noexcept {
  // U+FFFD takes two bytes in UTF-16. The length is common to both byte orders and set here; the
  // subclass constructors fill in the bytes.
  m_substitutionLength = 2;
}
CTBUTF16::~CTBUTF16() = default;
int32_t CTBUTF16::convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                          int32_t outEnd) {
  // The same probe as in BTCUTF16::convert; swapping is its own inverse, so one test serves both
  // directions.
  return sameEncodingConvert(in, inPos, inEnd, out, outPos, outEnd, convertChar(0x0102) == 0x0201);
}
int32_t CTBUTF16::getMaxBytesPerChar() const { return 4; }
int32_t CTBUTF16::getMaxCharsPerByte() const { return 4; }

// The encoders write the byte form of U+FFFD as their substitution.
BTCUTF16BE::BTCUTF16BE() noexcept = default;
BTCUTF16BE::~BTCUTF16BE() = default;
const char16_t* BTCUTF16BE::getEncodingName() const { return u"UTF-16BE"; }
// On a little-endian host the bytes 00 41 load as 0x4100, and the swap makes U+0041 of them. On a
// big-endian host the loaded value is already right.
char16_t BTCUTF16BE::convertChar(char16_t c) { return kHostLittle ? swap16(c) : c; }
uint16_t BTCUTF16BE::convertUTF16(uint16_t c) { return convertChar(c); }

BTCUTF16LE::BTCUTF16LE() noexcept = default;
BTCUTF16LE::~BTCUTF16LE() = default;
const char16_t* BTCUTF16LE::getEncodingName() const { return u"UTF-16LE"; }
char16_t BTCUTF16LE::convertChar(char16_t c) { return kHostLittle ? c : swap16(c); }
uint16_t BTCUTF16LE::convertUTF16(uint16_t c) { return convertChar(c); }

CTBUTF16BE::CTBUTF16BE() noexcept {
  // These are output bytes in their final order, high byte first, so they do not depend on the
  // host and are not swapped again.
  m_substitutionBytes[0] = static_cast<signed char>(0xFF);
  m_substitutionBytes[1] = static_cast<signed char>(0xFD);
}
CTBUTF16BE::~CTBUTF16BE() = default;
const char16_t* CTBUTF16BE::getEncodingName() const { return u"UTF-16BE"; }
char16_t CTBUTF16BE::convertChar(char16_t c) { return kHostLittle ? swap16(c) : c; }
uint16_t CTBUTF16BE::convertUTF16(uint16_t c) { return convertChar(c); }

CTBUTF16LE::CTBUTF16LE() noexcept {
  // Low byte first, again independent of the host.
  m_substitutionBytes[0] = static_cast<signed char>(0xFD);
  m_substitutionBytes[1] = static_cast<signed char>(0xFF);
}
CTBUTF16LE::~CTBUTF16LE() = default;
const char16_t* CTBUTF16LE::getEncodingName() const { return u"UTF-16LE"; }
char16_t CTBUTF16LE::convertChar(char16_t c) { return kHostLittle ? c : swap16(c); }
uint16_t CTBUTF16LE::convertUTF16(uint16_t c) { return convertChar(c); }

// ---------------------------------------------------------------------------
// UTF-32

BTCUTF32::BTCUTF32() noexcept = default;
BTCUTF32::~BTCUTF32() = default;

// Takes four bytes at a time and writes one unit or a pair. One to three bytes left at the end are
// not consumed, so the caller has to supply them again together with the rest.
int32_t BTCUTF32::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                          int32_t outEnd) {
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (inEnd - ip >= 4) {
    uint32_t raw;
    // Avoids an unaligned read. The value is in host order only after convertUTF32 has run.
    std::memcpy(&raw, in + ip, 4);
    const uint32_t v = convertUTF32(raw);
    // This test has to come before putCodePoint, which would write such a value as a single
    // surrogate. It throws without asking the substitution mode.
    if (isSurrogate(v)) throwInvalidCharacter(inPos, ip, outPos, op, u"Illegal UTF-32 char in surrogate range");
    // Values such as 0x00110000 lie beyond what a surrogate pair can express and go to the
    // substitution instead.
    if (v <= 0x10FFFF) {
      if (!putCodePoint(v, out, op, outEnd)) break;
    } else if (!substitute(inPos, ip, out, outPos, op, outEnd)) {
      break;
    }
    // Reached only after the output was written or the item dealt with; each break above leaves
    // the four bytes for the next call.
    ip += 4;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

int32_t BTCUTF32::getMaxBytesPerChar() const { return 4; }
int32_t BTCUTF32::getMaxCharsPerByte() const { return 4; }

// The substitution is one whole UTF-32 unit; the subclass constructors supply its bytes in their
// own order.
CTBUTF32::CTBUTF32() noexcept : m_pendingHigh(0) { m_substitutionLength = 4; }
CTBUTF32::~CTBUTF32() = default;

int32_t CTBUTF32::convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                          int32_t outEnd) {
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  // Room for a whole unit is tested before the character is read, so nothing in the body can fail
  // for lack of room and no step has to be undone. With less than four bytes left, even a high
  // half is not consumed.
  while (ip < inEnd && outEnd - op >= 4) {
    const char16_t c = in[ip];
    uint32_t cp = c;
    if (m_pendingHigh != 0) {
      if (!isLowSurrogate(c)) throwInvalidCharacter(inPos, ip, outPos, op, kLeadingSurrogate);
      cp = joinPair(m_pendingHigh, c);
      // It may be cleared before the write because the loop condition has already secured the four
      // bytes.
      m_pendingHigh = 0;
    } else if (isHighSurrogate(c)) {
      // Held over to the next unit, which may come in a later call. Nothing is written for it yet.
      m_pendingHigh = c;
      ++ip;
      continue;
    }
    const uint32_t v = convertUTF32(cp);
    std::memcpy(out + op, &v, 4);
    op += 4;
    ++ip;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

// Throws when the text ended after a high half. The half stays pending until reset().
int32_t CTBUTF32::flush(signed char*, int32_t*, int32_t) {
  if (m_pendingHigh != 0) throw InvalidCharacterException(String(kLeadingSurrogate));
  return 0;
}

void CTBUTF32::reset() { m_pendingHigh = 0; }
int32_t CTBUTF32::getMaxBytesPerChar() const { return 4; }
int32_t CTBUTF32::getMaxCharsPerByte() const { return 4; }

BTCUTF32BE::BTCUTF32BE() noexcept = default;
BTCUTF32BE::~BTCUTF32BE() = default;
const char16_t* BTCUTF32BE::getEncodingName() const { return u"UTF-32BE"; }
char16_t BTCUTF32BE::convertChar(char16_t c) { return kHostLittle ? swap16(c) : c; }
// The bytes 00 01 F6 00 load as 0x00F60100 on a little-endian host and become 0x0001F600.
// BTCUTF32::convert calls this one, not the 16-bit convertChar.
uint32_t BTCUTF32BE::convertUTF32(uint32_t v) { return kHostLittle ? swap32(v) : v; }

BTCUTF32LE::BTCUTF32LE() noexcept = default;
BTCUTF32LE::~BTCUTF32LE() = default;
const char16_t* BTCUTF32LE::getEncodingName() const { return u"UTF-32LE"; }
char16_t BTCUTF32LE::convertChar(char16_t c) { return kHostLittle ? c : swap16(c); }
uint32_t BTCUTF32LE::convertUTF32(uint32_t v) { return kHostLittle ? v : swap32(v); }

CTBUTF32BE::CTBUTF32BE() noexcept {
  // U+FFFD in big-endian order, ready to be written as it stands on either kind of host.
  const signed char sub[4] = {0x00, 0x00, static_cast<signed char>(0xFF), static_cast<signed char>(0xFD)};
  std::memcpy(m_substitutionBytes, sub, 4);
}
CTBUTF32BE::~CTBUTF32BE() = default;
const char16_t* CTBUTF32BE::getEncodingName() const { return u"UTF-32BE"; }
char16_t CTBUTF32BE::convertChar(char16_t c) { return kHostLittle ? swap16(c) : c; }
uint32_t CTBUTF32BE::convertUTF32(uint32_t v) { return kHostLittle ? swap32(v) : v; }

CTBUTF32LE::CTBUTF32LE() noexcept {
  // The same character with its lowest byte first.
  const signed char sub[4] = {static_cast<signed char>(0xFD), static_cast<signed char>(0xFF), 0x00, 0x00};
  std::memcpy(m_substitutionBytes, sub, 4);
}
CTBUTF32LE::~CTBUTF32LE() = default;
const char16_t* CTBUTF32LE::getEncodingName() const { return u"UTF-32LE"; }
char16_t CTBUTF32LE::convertChar(char16_t c) { return kHostLittle ? c : swap16(c); }
uint32_t CTBUTF32LE::convertUTF32(uint32_t v) { return kHostLittle ? v : swap32(v); }

// ---------------------------------------------------------------------------
// UTF-8

namespace {

constexpr const char16_t* kInvalidUtf8 = u"Invalid UTF-8 sequence";
constexpr const char16_t* kUtf8Surrogate = u"Invalid UTF-8 sequence (decoded chars in surrogate range)";

}  // namespace

BTCUTF8::BTCUTF8() noexcept = default;
BTCUTF8::~BTCUTF8() = default;

// Each pass handles either a run of ASCII or one whole sequence: the lead byte sets the length,
// the following bytes are gathered, and the value is then checked and written. No state is kept
// between calls, so a sequence cut off at the end of the input is left for the caller to supply
// again.
int32_t BTCUTF8::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                         int32_t outEnd) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (ip < inEnd) {
    const unsigned b = s[ip];
    if (b < 0x80) {
      // A run of ASCII in one tight loop.
      const int32_t limit = ip + std::min(inEnd - ip, outEnd - op);
      // Without this test a full output would still get one character, since the loop below writes
      // before it checks.
      if (limit <= ip) break;
      do {
        out[op++] = static_cast<char16_t>(s[ip++]);
      } while (ip < limit && s[ip] < 0x80);
      continue;
    }
    // Following bytes by the lead byte; 5- and 6-byte forms and leads
    // beyond U+10FFFF are read whole and refused as one item.
    int32_t need = 0;
    // Here minimum is the smallest code point that needs this many bytes. It catches overlong
    // forms: C0 80 gives 0, which is below 0x80.
    uint32_t cp = 0;
    uint32_t minimum = 0;
    if (b < 0xC0) {
      // The negative count skips the loop below, so length stays 1 and each stray byte is an item
      // of its own.
      need = -1;  // a continuation byte without its lead
    } else if (b < 0xE0) {
      need = 1, cp = b & 0x1F, minimum = 0x80;
    } else if (b < 0xF0) {
      need = 2, cp = b & 0x0F, minimum = 0x800;
    } else if (b < 0xF8) {
      need = 3, cp = b & 0x07, minimum = 0x10000;
    } else if (b < 0xFC) {
      // With this minimum no value can pass: it is either below 0x110000 or above 0x10FFFF, and
      // both are refused below.
      need = 4, cp = b & 0x03, minimum = 0x110000;
    } else {
      need = 5, cp = b & 0x01, minimum = 0x110000;
    }
    // Counts the lead and the continuation bytes accepted so far, and so tells how far to advance.
    // In E2 41 it stays 1, and 41 is then decoded as a character.
    int32_t length = 1;
    bool malformed = need < 0;
    bool incomplete = false;
    for (int32_t i = 1; i <= need; ++i) {
      if (ip + i >= inEnd) {
        incomplete = true;
        break;
      }
      const unsigned cb = s[ip + i];
      // A byte that cannot continue the sequence ends it as malformed and
      // starts the next item: it is never swallowed.
      if ((cb & 0xC0) != 0x80) {
        malformed = true;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cb & 0x3F);
      ++length;
    }
    // Nothing was written and ip still points to the lead byte, so the next call reads the
    // sequence from its start.
    if (incomplete) break;
    const char16_t* fault = nullptr;
    if (malformed || cp < minimum || cp > 0x10FFFF) {
      fault = kInvalidUtf8;  // broken, overlong or beyond U+10FFFF
    } else if (isSurrogate(cp)) {
      // ED A0 80 gives 0xD800, which has the right length for its value and so passes the tests
      // above; it needs a check of its own.
      fault = kUtf8Surrogate;
    }
    if (fault != nullptr) {
      if (!m_substitutionMode) throwInvalidCharacter(inPos, ip, outPos, op, fault);
      // One substitution stands for the whole faulty item, however many bytes it has.
      if (!substitute(inPos, ip, out, outPos, op, outEnd)) break;
    } else if (!putCodePoint(cp, out, op, outEnd)) {
      break;
    }
    ip += length;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

// An unfinished sequence remains in the caller's input, not in this object, so there is nothing to
// report here.
int32_t BTCUTF8::flush(char16_t*, int32_t*, int32_t) { return 0; }
void BTCUTF8::reset() {}
const char16_t* BTCUTF8::getEncodingName() const { return u"UTF-8"; }
// Matches the longest form convert reads, a lead byte and five more.
int32_t BTCUTF8::getMaxBytesPerChar() const { return 6; }
int32_t BTCUTF8::getMaxCharsPerByte() const { return 4; }

CTBUTF8::CTBUTF8() noexcept : m_pendingHigh(0) {}
CTBUTF8::~CTBUTF8() = default;

// Writes one to four bytes for each code point. A high surrogate is consumed and kept in
// m_pendingHigh until its low half comes, possibly in a later call. Room is tested before the
// first byte of a sequence, so no sequence is ever cut.
int32_t CTBUTF8::convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                         int32_t outEnd) {
  unsigned char* d = reinterpret_cast<unsigned char*>(out);
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (ip < inEnd) {
    const char16_t c = in[ip];
    uint32_t cp = c;
    // The second condition matters: an ASCII character after a pending high half has to reach the
    // surrogate check below and not slip through here.
    if (c < 0x80 && m_pendingHigh == 0) {
      const int32_t limit = ip + std::min(inEnd - ip, outEnd - op);
      if (limit <= ip) break;
      do {
        d[op++] = static_cast<unsigned char>(in[ip++]);
      } while (ip < limit && in[ip] < 0x80);
      continue;
    }
    if (m_pendingHigh != 0) {
      if (!isLowSurrogate(c)) throwInvalidCharacter(inPos, ip, outPos, op, kLeadingSurrogate);
      // Unlike in CTBUTF32, the pending half is not cleared yet, because the room for the four
      // bytes is tested only further down. If that test fails, the low half is read and joined
      // again in the next call.
      cp = joinPair(m_pendingHigh, c);
    } else if (isHighSurrogate(c)) {
      m_pendingHigh = c;
      ++ip;
      continue;
    }
    if (cp < 0x80) {
      if (op >= outEnd) break;
      d[op++] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      if (outEnd - op < 2) break;
      // U+00E9 becomes C3 A9: the upper five bits go into the lead and the lower six into the
      // second byte.
      d[op++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      d[op++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
      if (outEnd - op < 3) break;
      // U+20AC becomes E2 82 AC, split into four, six and six bits.
      d[op++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      d[op++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      d[op++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      if (outEnd - op < 4) break;  // the high half stays pending
      // U+1F600 becomes F0 9F 98 80, split into three, six, six and six bits.
      d[op++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      d[op++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      d[op++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      d[op++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      // Only now is the pair finished; a half left pending would be joined with the next
      // character.
      m_pendingHigh = 0;
    }
    ++ip;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

// Throws if the text ended after a high half, which would otherwise be lost without notice.
int32_t CTBUTF8::flush(signed char*, int32_t*, int32_t) {
  if (m_pendingHigh != 0) throw InvalidCharacterException(String(kLeadingSurrogate));
  return 0;
}

void CTBUTF8::reset() { m_pendingHigh = 0; }
const char16_t* CTBUTF8::getEncodingName() const { return u"UTF-8"; }
int32_t CTBUTF8::getMaxBytesPerChar() const { return 6; }
int32_t CTBUTF8::getMaxCharsPerByte() const { return 1; }

}  // namespace qx::text::charset
