// The multi-byte pair: item by item through convertBytes / convertChar.
#include <cstring>

#include <qx/text/charset/MultiByteConverters.h>

namespace qx::text::charset {

BTCMultiByte::BTCMultiByte() : m_maxBytesPerChar(-1), m_maxCharsPerByte(-1) {}
BTCMultiByte::~BTCMultiByte() = default;

// Each round hands the remaining bytes to convertBytes(), which returns a code point and sets
// length to the bytes it used. Positions advance past whole items only, so a stop for lack of room
// or input can be resumed. The result counts the characters written by this call.
int32_t BTCMultiByte::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out,
                              int32_t* outPos, int32_t outEnd) {
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (ip < inEnd) {
    const int32_t available = inEnd - ip;
    int32_t length = available;
    const uint32_t cp = convertBytes(in + ip, length);
    // A step that claims more than it was given cannot move past the input.
    if (length > available) length = available;
    // The code point separates two cases of zero length: 0xFFFD is a refusal and gets substituted,
    // while another value means the item needs more bytes.
    if (cp == 0xFFFD || length <= 0) {
      if (cp != 0xFFFD) break;  // incomplete: left for the next call
      if (!substitute(inPos, ip, out, outPos, op, outEnd)) break;
      // A refusal that consumed nothing steps over one byte, so the
      // conversion always progresses.
      ip += length > 0 ? length : 1;
      continue;
    }
    if (isSurrogate(cp)) {
      throwInvalidCharacter(inPos, ip, outPos, op, u"Invalid byte sequence (decoded chars in surrogate range)");
    }
    if (cp <= 0xFFFF) {
      if (op >= outEnd) break;
      out[op++] = static_cast<char16_t>(cp);
    } else if (cp <= 0x10FFFF) {
      // A surrogate pair is written whole or not at all, so the output is not cut between its
      // halves.
      if (outEnd - op < 2) break;
      // For 0x1F600 the offset is 0xF600; its upper part 0x3D gives 0xD83D and its low ten bits
      // 0x200 give 0xDE00.
      out[op++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[op++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else if (!substitute(inPos, ip, out, outPos, op, outEnd)) {
      break;
    }
    ip += length;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

int32_t BTCMultiByte::flush(char16_t*, int32_t*, int32_t) { return 0; }
void BTCMultiByte::reset() {}
const char16_t* BTCMultiByte::getEncodingName() const { return m_encodingName.getData(); }
int32_t BTCMultiByte::getMaxBytesPerChar() const { return m_maxBytesPerChar; }
int32_t BTCMultiByte::getMaxCharsPerByte() const { return m_maxCharsPerByte; }

CTBMultiByte::CTBMultiByte() : m_pendingHigh(0), m_maxBytesPerChar(-1), m_maxCharsPerByte(-1) {}
CTBMultiByte::~CTBMultiByte() = default;

// A high surrogate at the end of one buffer is kept in m_pendingHigh and joined with the first
// character of the next call, so one converter must not mix separate texts without a reset().
int32_t CTBMultiByte::convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out,
                              int32_t* outPos, int32_t outEnd) {
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  signed char scratch[kScratchBytes];
  while (ip < inEnd) {
    const char16_t c = in[ip];
    uint32_t cp = c;
    if (m_pendingHigh != 0) {
      // The pending half stays set when this throws; reset() clears it before other input is
      // converted.
      if (!isLowSurrogate(c)) throwInvalidCharacter(inPos, ip, outPos, op, kLeadingSurrogate);
      // 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600.
      cp = 0x10000 + ((static_cast<uint32_t>(m_pendingHigh) - 0xD800) << 10) + (c - 0xDC00);
    }
    int32_t n = convertChar(cp, scratch, kScratchBytes);
    if (n > kScratchBytes) n = 0;  // more than it was given room for: no usable mapping
    if (n > 0) {
      // Leaving before m_pendingHigh is cleared lets the next call read the low half again and
      // rebuild the same pair.
      if (outEnd - op < n) break;
      std::memcpy(out + op, scratch, static_cast<size_t>(n));
      op += n;
      m_pendingHigh = 0;
    } else if (m_pendingHigh == 0 && isHighSurrogate(c)) {
      // Reached only after convertChar() found no mapping for the lone half. It counts as consumed
      // although nothing has been written yet.
      m_pendingHigh = c;
    } else if (m_pendingHigh == 0 && isLowSurrogate(c)) {
      throwInvalidCharacter(inPos, ip, outPos, op, kTrailingSurrogate);
    } else {
      // A complete pair without a mapping gets one substitution, not one for each half.
      if (!substitute(inPos, ip, out, outPos, op, outEnd)) break;
      m_pendingHigh = 0;
    }
    ++ip;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

// Call at the end of the text: a high surrogate still waiting has no partner and is reported here.
// It stays pending until reset().
int32_t CTBMultiByte::flush(signed char*, int32_t*, int32_t) {
  if (m_pendingHigh != 0) throw InvalidCharacterException(String(kLeadingSurrogate));
  return 0;
}

void CTBMultiByte::reset() { m_pendingHigh = 0; }
const char16_t* CTBMultiByte::getEncodingName() const { return m_encodingName.getData(); }
int32_t CTBMultiByte::getMaxBytesPerChar() const { return m_maxBytesPerChar; }
int32_t CTBMultiByte::getMaxCharsPerByte() const { return m_maxCharsPerByte; }

}  // namespace qx::text::charset
