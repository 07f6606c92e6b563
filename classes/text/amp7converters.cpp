// AMP-7.
#include <cstring>

#include <qx/text/charset/AMP7Converters.h>

namespace qx::text::charset {

namespace {

// What parseEscape found: Complete sets the length and the code point, Incomplete means that more
// bytes could still complete the escape, and Invalid means that no further bytes could. For the
// last two the outputs are not set.
enum class Escape { Complete, Incomplete, Invalid };

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct Named {
  const char* text;  // after the "&"
  char16_t value;
};

// Upper case only.
constexpr Named kNamed[] = {{"AMP;", u'&'}, {"APOS;", u'\''}, {"QUOT;", u'"'}};

// s[0] is "&"; available > 0 bytes from there.
Escape parseEscape(const unsigned char* s, int32_t available, int32_t& length, uint32_t& cp) {
  if (available < 2) return Escape::Incomplete;
  if (s[1] == '_') {
    uint32_t value = 0;
    int digits = 0;
    for (int32_t i = 2;; ++i) {
      // Running out of bytes before the ";" is not an error, as the rest may come with the next
      // call.
      if (i >= available) return Escape::Incomplete;
      if (s[i] == ';') {
        length = i + 1;
        cp = value;
        return Escape::Complete;
      }
      const int h = hexValue(s[i]);
      // The ";" is tested first, so five digits are accepted and a sixth is refused. The value
      // thus stays at or below 0xFFFFF.
      if (h < 0 || digits == 5) return Escape::Invalid;
      value = (value << 4) | static_cast<uint32_t>(h);
      ++digits;
    }
  }
  for (const Named& named : kNamed) {
    const int32_t n = static_cast<int32_t>(std::strlen(named.text));
    // Compares only the bytes present. After "&AP" the entry "AMP;" fails on its second letter,
    // while "APOS;" matches both letters so far and gives Incomplete.
    const int32_t have = available - 1 < n ? available - 1 : n;
    if (std::memcmp(s + 1, named.text, static_cast<size_t>(have)) != 0) continue;
    if (have < n) return Escape::Incomplete;
    length = n + 1;
    cp = named.value;
    return Escape::Complete;
  }
  return Escape::Invalid;
}

}  // namespace

BTCAMP7::BTCAMP7() noexcept = default;
BTCAMP7::~BTCAMP7() = default;

int32_t BTCAMP7::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                         int32_t outEnd) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (ip < inEnd) {
    const unsigned char b = s[ip];
    // Every byte below 0x80 except "&" stands for itself; bytes from 0x80 up fall through and
    // count as Invalid.
    if (b < 0x80 && b != '&') {
      if (op >= outEnd) break;
      out[op++] = b;
      ++ip;
      continue;
    }
    int32_t length = 1;
    uint32_t cp = 0;
    Escape kind = b == '&' ? parseEscape(s + ip, inEnd - ip, length, cp) : Escape::Invalid;
    if (kind == Escape::Incomplete) break;  // the "&" waits for the rest
    // Code points above 0xFFFF are written as one escape, so an escape that names a surrogate is
    // refused, not paired with a neighbour.
    if (kind == Escape::Complete && isSurrogate(cp)) {
      throwInvalidCharacter(inPos, ip, outPos, op, u"Invalid AMP-7 sequence (decoded chars in surrogate range)");
    }
    if (kind == Escape::Invalid || cp == 0xFFFD) {
      // An invalid item is its first byte only; an escape of U+FFFD is
      // unmappable as a whole.
      if (kind == Escape::Invalid) length = 1;
      if (!substitute(inPos, ip, out, outPos, op, outEnd)) break;
    } else if (cp <= 0xFFFF) {
      if (op >= outEnd) break;
      out[op++] = static_cast<char16_t>(cp);
    } else {
      // Both halves must fit, or neither is written and the escape stays unread for a call with
      // more room.
      if (outEnd - op < 2) break;
      // For "&_1F600;" the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten
      // bits 0x200 give 0xDE00.
      out[op++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[op++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    ip += length;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

// convert leaves an unfinished escape in the caller's input by not moving inPos past it, so there
// is nothing to write out here or to clear in reset.
int32_t BTCAMP7::flush(char16_t*, int32_t*, int32_t) { return 0; }
void BTCAMP7::reset() {}
const char16_t* BTCAMP7::getEncodingName() const { return u"AMP-7"; }
int32_t BTCAMP7::getMaxBytesPerChar() const { return 8; }
int32_t BTCAMP7::getMaxCharsPerByte() const { return 1; }

CTBAMP7::CTBAMP7() noexcept = default;
CTBAMP7::~CTBAMP7() = default;

int32_t CTBAMP7::convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                         int32_t outEnd) {
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (ip < inEnd) {
    const char16_t c = in[ip];
    uint32_t cp = c;
    int32_t units = 1;
    if (isHighSurrogate(c)) {
      if (ip + 1 >= inEnd) break;  // its partner comes with the next call
      const char16_t low = in[ip + 1];
      if (!isLowSurrogate(low)) throwInvalidCharacter(inPos, ip, outPos, op, kLeadingSurrogate);
      // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (low - 0xDC00u);
      units = 2;
    }
    char bytes[9];
    int32_t n = 0;
    if (cp == '&') {
      std::memcpy(bytes, "&AMP;", 5);
      // The escape character itself must be escaped, or the decoder would take it for the start of
      // a sequence. Quotes go out as they are, although the decoder also knows names for them.
      n = 5;
    } else if (cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E)) {
      bytes[0] = static_cast<char>(cp);
      n = 1;
    } else if (cp < 0xFFFFF) {
      static const char kHex[] = "0123456789ABCDEF";
      char digits[5];
      int count = 0;
      // Collects the digits from the lowest up, and the loop that copies them reverses the order:
      // 0x20AC is stored as C, A, 0, 2 and written as "&_20AC;". The test on count gives zero its
      // one digit, "&_0;".
      for (uint32_t v = cp; count == 0 || v != 0; v >>= 4) digits[count++] = kHex[v & 0xF];
      bytes[n++] = '&';
      bytes[n++] = '_';
      while (count > 0) bytes[n++] = digits[--count];
      bytes[n++] = ';';
    } else {
      if (!substitute(inPos, ip, out, outPos, op, outEnd)) break;
      ip += units;
      continue;
    }
    // Checked for the whole item at once, so an escape is not split between two output buffers.
    if (outEnd - op < n) break;
    std::memcpy(out + op, bytes, static_cast<size_t>(n));
    op += n;
    ip += units;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

int32_t CTBAMP7::flush(signed char*, int32_t*, int32_t) { return 0; }
void CTBAMP7::reset() {}
const char16_t* CTBAMP7::getEncodingName() const { return u"AMP-7"; }
// The longest item is "&_", five hex digits and ";", which makes 8 bytes.
int32_t CTBAMP7::getMaxBytesPerChar() const { return 8; }
int32_t CTBAMP7::getMaxCharsPerByte() const { return 1; }

}  // namespace qx::text::charset
