// UTF-8 and code-page helpers.
#include <qlclient/utf8text.h>

#include <qxcore/qxstring.h>

#include <qx/lang/Exception.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

using qx::text::charset::ByteToCharConverter;
using qx::text::charset::CharToByteConverter;

namespace {

#include "casefold_table.inc"

// Length from the first byte alone; 0 marks a continuation byte, which starts nothing. The old 5
// and 6 byte forms are still measured so that they can be stepped over, though xUtf8DecodeChar
// refuses them.
constexpr uint8_t seqLenOf(unsigned b) {
  return b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
}

// The sum of the marker bits left in after the bytes are shifted together, by number of
// continuation bytes. For two bytes it is (0xC0 << 6) + 0x80 = 0x3080.
constexpr uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u};
constexpr uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

inline uint8_t u8(const char* p) { return static_cast<uint8_t>(*p); }
inline bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// One step over a character, never past the terminating zero.
const char* stepChar(const char* p) {
  // p must not stand on the terminator: zero has length 1, and the step would go past it. The
  // callers test for the end first.
  const uint8_t n = seqLenOf(u8(p));
  if (n == 0) return p + 1;
  const char* q = p + 1;
  for (uint8_t i = 1; i < n && *q; ++i) ++q;
  return q;
}

// Encoding names chosen by xInitCharset; empty until then.
QXWCHAR s_localName[40] = {};
QXWCHAR s_oemName[40] = {};
// Set with release order after both names are written, so a thread that reads 1 through
// xIsCharsetInitialized also sees the names.
std::atomic<int32_t> s_initialized{0};

// Both targets hold 40 units: at most 39 are copied, which leaves room for the terminator.
void setName(QXWCHAR* target, const char16_t* text) {
  size_t i = 0;
  for (; text[i] && i < 39; ++i) target[i] = text[i];
  target[i] = 0;
}

const QXWCHAR* nameOrNull(const QXWCHAR* name) { return name[0] ? name : nullptr; }

class Converted {
 public:
  int32_t total = 0;
  bool failed = false;
};

// The conversion loop; the total written survives a failure.
Converted convert(const char* src, int32_t srcLen, const QXWCHAR* fromName, char* dst, int32_t dstCap,
                  const QXWCHAR* toName) {
  Converted r;
  // Bad arguments count as a failure with nothing written.
  if (!src || !dst || srcLen < 0 || dstCap < 0) {
    r.failed = true;
    return r;
  }
  try {
    qx::Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(toName));
    qx::Reference<ByteToCharConverter> decoder(ByteToCharConverter::getConverter(fromName));
    // Without substitution a bad byte raises an exception instead of turning into a replacement
    // character unnoticed.
    decoder->setSubstitutionMode(false);
    signed char input[512];
    char16_t units[512];
    signed char output[512];
    int32_t pending = 0;
    int32_t srcPos = 0;
    // Copies only what still fits, so a full destination may end in the middle of a character.
    auto put = [&](int32_t count) {
      const int32_t room = dstCap - r.total;
      const int32_t n = count < room ? count : room;
      std::memcpy(dst + r.total, output, static_cast<size_t>(n));
      r.total += n;
    };
    for (;;) {
      // Bytes left over from the last round sit at the front of input, and new ones fill the rest.
      // With 2 pending, at most 510 are taken.
      const int32_t take = std::min(512 - pending, srcLen - srcPos);
      if (take <= 0) break;
      std::memcpy(input + pending, src + srcPos, static_cast<size_t>(take));
      srcPos += take;
      const int32_t available = pending + take;
      int32_t inPos = 0, unitPos = 0;
      try {
        decoder->convert(input, &inPos, available, units, &unitPos, 512);
        decoder->flush(units, &unitPos, 512);
      } catch (const qx::text::charset::UnmappableCharacterException&) {
        // If some bytes were used before the bad one, their characters are encoded first and the
        // rest is tried again at the front of the next round. No progress at all means the bad
        // bytes are already at the front, so the conversion ends as failed.
        if (inPos == 0) throw;
      }
      pending = available - inPos;
      std::memmove(input, input + inPos, static_cast<size_t>(pending));
      int32_t unitDone = 0;
      while (unitDone < unitPos) {
        int32_t outPos = 0;
        const int32_t before = unitDone;
        // The output can fill up before the units run out: 512 units of U+20AC make 1536 bytes of
        // UTF-8. The loop therefore goes on from unitDone.
        encoder->convert(units, &unitDone, unitPos, output, &outPos, 512);
        put(outPos);
        // A full destination ends the work without being marked as a failure.
        if (r.total >= dstCap) return r;
        if (unitDone == before && outPos == 0) break;  // nothing moves: give up on this chunk
      }
    }
    // Bytes still pending at the end are a sequence the source cut short:
    // a failure, not a silent loss.
    if (pending > 0) {
      r.failed = true;
      return r;
    }
    if (r.total < dstCap) {
      int32_t outPos = 0;
      encoder->flush(output, &outPos, 512);
      put(outPos);
    }
  } catch (const qx::Exception& e) {
    // An exception whose result code is no failure leaves the call successful, with the bytes
    // written so far.
    if (QX_FAILED(e.getResult())) r.failed = true;
  } catch (...) {
    r.failed = true;
  }
  return r;
}

char* convertString(char* dst, const char* src, const QXWCHAR* fromName, const QXWCHAR* toName) {
  if (!dst) return dst;
  if (!src) {
    dst[0] = 0;
    return dst;
  }
  const int32_t length = QXStrLenA_32(src);
  // dst must have room for three bytes for each source byte, terminator included: 12 bytes for
  // "abc". The size is not passed in, so the caller has to guarantee it.
  const int32_t capacity = 3 * (length + 1);
  // length + 1 sends the terminator through the conversion too, so a complete result normally
  // brings its own.
  const Converted r = convert(src, length + 1, fromName, dst, capacity, toName);
  // Always a terminated string, also after a failure or a cut.
  if (r.failed || r.total == 0 || dst[r.total - 1] != 0) dst[r.total < capacity ? r.total : capacity - 1] = 0;
  return dst;
}

}  // namespace

uint8_t xUtf8SeqLen(uint8_t byte) { return seqLenOf(byte); }

// Counts steps, not valid characters: a stray continuation byte counts as one.
int32_t xUtf8StrLen(const char* s) {
  if (!s) return 0;
  int32_t n = 0;
  while (*s) {
    s = stepChar(s);
    ++n;
  }
  return n;
}

int32_t xUtf8StrCmp(const char* s1, const char* s2) {
  // A null string sorts before any other, and two nulls are equal.
  if (!s1 || !s2) return s1 == s2 ? 0 : (s1 ? 1 : -1);
  // Each character packed with its first byte highest keeps the byte order.
  auto pack = [](const char*& p) -> uint32_t {
    const uint8_t n = seqLenOf(u8(p));
    // A byte that starts no usable sequence packs to 0 and so sorts below every real character.
    if (n == 0 || n > 4) return 0;
    uint32_t v = 0;
    const char* q = p;
    for (uint8_t i = 0; i < n; ++i) {
      if (i > 0 && *q == 0) break;  // cut by the terminator: never past it
      v = (v << 8) | u8(q);
      // U+00E9 is C3 A9 and packs to 0xC3A9, above 0x61 for "a". A longer sequence has a higher
      // first byte, so it also packs higher.
      ++q;
    }
    p = q;
    return v;
  };
  while (*s1 && *s2) {
    const uint8_t n1 = seqLenOf(u8(s1)), n2 = seqLenOf(u8(s2));
    const bool bad1 = n1 == 0 || n1 > 4, bad2 = n2 == 0 || n2 > 4;
    if (bad1 && bad2) {
      // Both begin no sequence here: each side steps one byte, so the
      // comparison ends.
      ++s1;
      ++s2;
      continue;
    }
    const char* p1 = s1;
    const char* p2 = s2;
    const uint32_t v1 = pack(p1), v2 = pack(p2);
    if (v1 != v2) return v1 < v2 ? -1 : 1;
    s1 = p1;
    s2 = p2;
  }
  if (*s1) return 1;
  return *s2 ? -1 : 0;
}

namespace {

// Compares by folded code points and returns their difference, not just 1 or -1. The limit n
// counts characters, not bytes.
int32_t foldCompare(const char* s1, const char* s2, bool limited, size_t n) {
  const char* e1 = s1 + std::strlen(s1);
  const char* e2 = s2 + std::strlen(s2);
  size_t compared = 0;
  while (*s1 && *s2) {
    if (limited && compared >= n) return 0;
    uint32_t c1 = xUtf8DecodeChar(s1, e1), c2 = xUtf8DecodeChar(s2, e2);
    // A sequence that does not decode is compared by its raw first byte, so broken text still gets
    // a result.
    const int32_t v1 = c1 ? xUnicodeFoldCase(static_cast<int32_t>(c1)) : u8(s1);
    const int32_t v2 = c2 ? xUnicodeFoldCase(static_cast<int32_t>(c2)) : u8(s2);
    if (v1 != v2) return v1 - v2;
    s1 = stepChar(s1);
    s2 = stepChar(s2);
    ++compared;
  }
  if (limited && compared >= n) return 0;
  return static_cast<int32_t>(static_cast<int8_t>(*s1)) - static_cast<int32_t>(static_cast<int8_t>(*s2));
}

}  // namespace

int32_t xUtf8StrICmp(const char* s1, const char* s2) {
  // A single null gives 1 on whichever side it is, so this result says "different" and gives no
  // order.
  if (!s1 || !s2) return s1 == s2 ? 0 : 1;
  return foldCompare(s1, s2, false, 0);
}

int32_t xUtf8StrNICmp(const char* s1, const char* s2, size_t n) {
  if (n == 0) return 0;
  if (!s1 || !s2) return s1 == s2 ? 0 : 1;
  return foldCompare(s1, s2, true, n);
}

// size is the whole buffer with its terminator. Text that is too long is cut between characters,
// not inside one.
void xUtf8StrNCpy(char* d, const char* s, size_t size) {
  if (!d || size == 0) return;
  if (!s) {
    d[0] = 0;
    return;
  }
  size_t length = static_cast<uint32_t>(std::strlen(s));
  // Text of up to size - 4 bytes is copied without looking at its end; only longer text needs the
  // search for the last character.
  const size_t sure = size >= 4 ? size - 4 : 0;
  if (length > sure) {
    if (length >= size) length = size - 1;
    if (length > 0) {
      size_t lead = length - 1;
      while (lead > 0 && isCont(u8(s + lead))) --lead;
      const size_t room = size - 1 - lead;
      // With size 5 and "abc" followed by the three bytes of U+20AC, length is first cut to 4 and
      // lead is 3. One byte of room is less than three, so only "abc" is copied.
      if (seqLenOf(u8(s + lead)) > room) length = lead;
    }
  }
  std::memcpy(d, s, length);
  d[length] = 0;
}

const char* xUtf8CharNext(const char* p) {
  if (!p || !*p) return p;
  // On a stray continuation byte the whole run of them is skipped, where stepChar alone would move
  // a single byte.
  if (seqLenOf(u8(p)) != 0) return stepChar(p);
  const char* q = p + 1;
  while (*q && isCont(u8(q))) ++q;
  return q;
}

// Walks back over continuation bytes to a first byte, but not beyond start. Null means there is
// nothing before p.
const char* xUtf8CharPrev(const char* start, const char* p) {
  if (!start || !p || p <= start) return nullptr;
  const char* q = p - 1;
  while (q > start && isCont(u8(q))) --q;
  return q;
}

uint32_t xUtf8CharAt(const char* s, int32_t n) {
  if (!s) return 0;
  for (int32_t i = 0; i < n && *s; ++i) s = stepChar(s);
  if (!*s) return 0;
  const uint8_t len = seqLenOf(u8(s));
  if (len == 0 || len > 4) return 0;
  uint32_t v = 0;
  for (uint8_t i = 0; i < len; ++i) {
    if (i > 0 && s[i] == 0) break;
    // The first byte goes lowest, the reverse of the packing in xUtf8StrCmp: U+00E9 gives 0xA9C3
    // here. The result is the raw bytes, not a code point.
    v |= static_cast<uint32_t>(u8(s + i)) << (8 * i);
  }
  return v;
}

// Returns 0 for anything malformed, which cannot be told from a real zero character. foldCompare
// passes the terminator's address as end; that byte may be read, and it then fails the
// continuation test.
uint32_t xUtf8DecodeChar(const char* p, const char* end) {
  if (!p || !end) return 0;
  const uint8_t b0 = u8(p);
  const int t = b0 < 0xC0 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : b0 < 0xF8 ? 3 : b0 < 0xFC ? 4 : 5;
  if (p + t > end) return 0;
  if (t > 3) return 0;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  if (t >= 3 && (b[3] < 0x80 || b[3] > 0xBF)) return 0;
  if (t >= 2 && (b[2] < 0x80 || b[2] > 0xBF)) return 0;
  if (t >= 1) {
    const uint8_t b1 = b[1];
    if (b1 > 0xBF) return 0;
    // The narrower ranges after E0 and F0 refuse overlong forms, and the one after F4 refuses
    // values above U+10FFFF.
    if (b0 == 0xE0) {
      if (b1 < 0xA0) return 0;
    } else if (b0 == 0xF0) {
      if (b1 < 0x90) return 0;
    } else if (b0 == 0xF4) {
      if (b1 > 0x8F) return 0;
    }
    if (b1 < 0x80) return 0;
  }
  if ((b0 >= 0x80 && b0 <= 0xC1) || b0 > 0xF4) return 0;
  uint32_t c = 0;
  for (int i = 0; i <= t; ++i) {
    c += b[i];
    if (i < t) c <<= 6;
  }
  // For C3 A9 the loop gives (0xC3 << 6) + 0xA9 = 0x3169, and taking off 0x3080 leaves 0xE9.
  c -= kOffsets[t];
  return c > 0x10FFFF ? 0xFFFD : c;
}

// Writes one character without a terminator. Returns -1 for a surrogate and -2 when it does not
// fit before end; d is untouched in both cases.
int32_t xUtf8EncodeChar(uint32_t c, char* d, const char* end) {
  if (c >= 0xD800 && c <= 0xDFFF) return -1;
  if (c >= 0x200000) c = 0xFFFD;
  const int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (!d || !end || d + length > end) return -2;
  // Filled from the back, six bits at a time: 0x20AC gives AC, then 82, and the remaining 2 joins
  // 0xE0 to make E2.
  for (int i = length - 1; i > 0; --i) {
    d[i] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  d[0] = static_cast<char>(kFirstByteMark[length] | c);
  return 0;
}

int32_t xUnicodeFoldCase(int32_t c) {
  if (c < 0 || c > 0xFFFF) return c;
  // The table has a page for each high byte. A missing page or a zero entry means the character
  // folds to itself, as does any value beyond 0xFFFF.
  const uint32_t* page = kFoldPages[c >> 8];
  if (!page) return c;
  const uint32_t folded = page[c & 0xFF];
  return folded ? static_cast<int32_t>(folded) : c;
}

int32_t xCharsetConvert(const char* src, int32_t srcLen, const QXWCHAR* fromName, char* dst, int32_t dstCap,
                        const QXWCHAR* toName) {
  // A result equal to dstCap may be an exact fit or a cut. No terminator is added, unlike in
  // convertString.
  const Converted r = convert(src, srcLen, fromName, dst, dstCap, toName);
  return r.failed ? -1 : r.total;
}

char* xLocalToUtf8(char* dst, const char* src) { return convertString(dst, src, nameOrNull(s_localName), u"UTF-8"); }
char* xUtf8ToLocal(char* dst, const char* src) { return convertString(dst, src, u"UTF-8", nameOrNull(s_localName)); }
char* xOemToUtf8(char* dst, const char* src) { return convertString(dst, src, nameOrNull(s_oemName), u"UTF-8"); }
char* xUtf8ToOem(char* dst, const char* src) { return convertString(dst, src, u"UTF-8", nameOrNull(s_oemName)); }

int32_t xInitCharset(const char*) {
  // No setlocale: the core keeps a locale of its own, and the host's number
  // formats must stay as they are.
  QXWCHAR local[40] = {};
  if (QX_SUCCEEDED(QXGetDefaultCharEncoding(local, 40))) setName(s_localName, local);
  // Linux has no OEM code page: engines that want one get CP437.
  setName(s_oemName, u"CP437");
  try {
    // Only tests whether the local encoding has a converter. If not, both names fall back to
    // ISO-8859-1, so later conversions do not fail on the name.
    qx::Reference<CharToByteConverter> probe(CharToByteConverter::getConverter(nameOrNull(s_localName)));
  } catch (...) {
    setName(s_localName, u"ISO-8859-1");
    setName(s_oemName, u"ISO-8859-1");
  }
  s_initialized.store(1, std::memory_order_release);
  return 0;
}

int32_t xIsCharsetInitialized() { return s_initialized.load(std::memory_order_acquire); }

// Clears only the flag; the chosen names stay in use until the next xInitCharset.
int32_t xResetCharsetInitialized() {
  s_initialized.store(0, std::memory_order_release);
  return 0;
}

const QXWCHAR* xLocalCharsetName() { return s_localName; }
const QXWCHAR* xOemCharsetName() { return s_oemName; }

void* xAllocWorkArea(size_t size) { return std::malloc(size); }

// Returns null so that the caller can free and clear a pointer in one assignment.
void* xFreeAndNull(void* block) {
  std::free(block);
  return nullptr;
}
