// The single-byte converters and the tables of CP1252 and CP437.
#include <algorithm>
#include <array>

#include <qx/text/charset/SingleByteConverters.h>
#include <qx/text/charset/SingleByteTables.h>

namespace qx::text::charset {

namespace {

// One byte per character is what the single-byte converters promise to
// callers that size buffers: only a substitution of exactly one element
// is written; with any other length the item is consumed silently.
template <class Unit>
bool substituteOne(bool mode, const Unit* sub, int32_t subLength, int32_t* inPos, int32_t ip, Unit* out,
                   int32_t* outPos, int32_t& op, int32_t outEnd) {
  // The running ip and op go along with the caller's pointers because convert stores its positions
  // only at its end, so *inPos and *outPos are still the old ones here.
  if (!mode) throwUnmappableCharacter(inPos, ip, outPos, op);
  // No room is needed on this path, so it succeeds even when the output is full.
  if (subLength != 1) return true;
  // False makes the caller stop before it steps past the item, so the same item is tried again
  // once there is more room.
  if (op >= outEnd) return false;
  out[op++] = sub[0];
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

BTCSingleByte::BTCSingleByte() noexcept = default;
BTCSingleByte::~BTCSingleByte() = default;

// Each byte goes through the virtual convertByte, which a subclass supplies. The loop works on
// local positions and stores them at the end. The result counts characters written, which is less
// than the bytes consumed when a substitution is dropped.
int32_t BTCSingleByte::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out,
                               int32_t* outPos, int32_t outEnd) {
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (ip < inEnd) {
    char16_t c = convertByte(in[ip]);
    // U+FFFD is how convertByte reports a byte without a character. Byte 0x81 in CP1252 gives it
    // and goes to the substitution.
    if (c != 0xFFFD) {
      // Leaving before ++ip keeps the byte unconsumed, so the next call starts with it.
      if (op >= outEnd) break;
      out[op++] = c;
    } else if (!substituteOne(m_substitutionMode, m_substitutionChars, m_substitutionLength, inPos, ip, out,
                              outPos, op, outEnd)) {
      break;
    }
    ++ip;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

// Each byte decodes on its own, so nothing is held between calls and there is nothing to write or
// reset.
int32_t BTCSingleByte::flush(char16_t*, int32_t*, int32_t) { return 0; }
void BTCSingleByte::reset() {}
int32_t BTCSingleByte::getMaxBytesPerChar() const { return 1; }
int32_t BTCSingleByte::getMaxCharsPerByte() const { return 1; }

BTCASCII::BTCASCII() noexcept = default;
BTCASCII::~BTCASCII() = default;
const char16_t* BTCASCII::getEncodingName() const { return u"ASCII"; }
// Bytes 0x80 to 0xFF are negative as signed char, so the sign test alone finds them: 0xE9 arrives
// as -23 and yields U+FFFD.
char16_t BTCASCII::convertByte(signed char b) { return b >= 0 ? static_cast<char16_t>(b) : char16_t(0xFFFD); }

BTCISO8859_1::BTCISO8859_1() noexcept = default;
BTCISO8859_1::~BTCISO8859_1() = default;
const char16_t* BTCISO8859_1::getEncodingName() const { return u"ISO8859_1"; }
// The cast stops sign extension: byte 0xE9 must give U+00E9, while a direct conversion of -23
// would give U+FFE9.
char16_t BTCISO8859_1::convertByte(signed char b) { return static_cast<unsigned char>(b); }

// Replaces the byte-by-byte loop of the base class. Each byte value equals its character here, so
// no substitution can occur and the run can be copied in one go.
int32_t BTCISO8859_1::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out,
                              int32_t* outPos, int32_t outEnd) {
  const int32_t ip = *inPos;
  const int32_t op = *outPos;
  // The shorter of input and room decides: 10 bytes left and room for 4 gives 4. The lower bound
  // of 0 keeps the positions from moving backwards when one is already past its end.
  const int32_t n = std::max(0, std::min(inEnd - ip, outEnd - op));
  const unsigned char* src = reinterpret_cast<const unsigned char*>(in) + ip;
  char16_t* dst = out + op;
  for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
  *inPos = ip + n;
  *outPos = op + n;
  return n;
}

// The table needs an entry for each of the 256 byte values, since convertByte indexes it without a
// check. U+FFFD marks the bytes that have no character.
BTCSingleByteTable::BTCSingleByteTable(const char16_t* name, const char16_t* table) noexcept
    : m_name(name), m_table(table) {}
BTCSingleByteTable::~BTCSingleByteTable() = default;
const char16_t* BTCSingleByteTable::getEncodingName() const { return m_name; }
char16_t BTCSingleByteTable::convertByte(signed char b) { return m_table[static_cast<unsigned char>(b)]; }

// ---------------------------------------------------------------------------
// Encoding

CTBSingleByte::CTBSingleByte() noexcept : m_pendingHigh(0) {}
CTBSingleByte::~CTBSingleByte() = default;

// m_pendingHigh carries the first half of a surrogate pair from one iteration to the next and also
// from one call to the next, so a pair may be split over two input buffers.
int32_t CTBSingleByte::convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out,
                               int32_t* outPos, int32_t outEnd) {
  int32_t ip = *inPos;
  int32_t op = *outPos;
  const int32_t start = op;
  while (ip < inEnd) {
    const char16_t c = in[ip];
    if (m_pendingHigh == 0) {
      const signed char d = convertChar(c);
      // convertChar returns 0 both for a character without a byte and for U+0000 itself; the test
      // of c tells the two apart.
      if (d != 0 || c == 0) {
        if (op >= outEnd) break;
        out[op++] = d;
      } else if (isHighSurrogate(c)) {
        // The high half is consumed without any output; what to write is settled when the next
        // unit arrives.
        m_pendingHigh = c;
      } else if (isLowSurrogate(c)) {
        // A low half with nothing pending is refused whatever the substitution mode is.
        throwInvalidCharacter(inPos, ip, outPos, op, kTrailingSurrogate);
      } else if (!substituteOne(m_substitutionMode, m_substitutionBytes, m_substitutionLength, inPos, ip, out,
                                outPos, op, outEnd)) {
        break;
      }
    } else {
      // Only a low half may follow a pending high half. Here too the substitution mode is not
      // asked.
      if (!isLowSurrogate(c)) throwInvalidCharacter(inPos, ip, outPos, op, kLeadingSurrogate);
      // No single-byte page holds a supplementary character. The high half
      // stays pending until the substitution is written.
      if (!substituteOne(m_substitutionMode, m_substitutionBytes, m_substitutionLength, inPos, ip, out, outPos,
                         op, outEnd)) {
        break;
      }
      // Cleared only now, after success. The pair U+D83D U+DE00 thus costs one substitution byte,
      // not two.
      m_pendingHigh = 0;
    }
    ++ip;
  }
  *inPos = ip;
  *outPos = op;
  return op - start;
}

// Throws when the input ended between the halves of a pair. The pending half stays set, so reset()
// has to come before the converter is used on new text.
int32_t CTBSingleByte::flush(signed char*, int32_t*, int32_t) {
  if (m_pendingHigh != 0) throw InvalidCharacterException(String(kLeadingSurrogate));
  return 0;
}

void CTBSingleByte::reset() { m_pendingHigh = 0; }
int32_t CTBSingleByte::getMaxBytesPerChar() const { return 1; }
int32_t CTBSingleByte::getMaxCharsPerByte() const { return 1; }

CTBASCII::CTBASCII() noexcept = default;
CTBASCII::~CTBASCII() = default;
const char16_t* CTBASCII::getEncodingName() const { return u"ASCII"; }
// 0 stands for no byte: U+00E9 returns 0 and convert then substitutes.
signed char CTBASCII::convertChar(char16_t c) { return c < 0x80 ? static_cast<signed char>(c) : 0; }

CTBISO8859_1::CTBISO8859_1() noexcept = default;
CTBISO8859_1::~CTBISO8859_1() = default;
const char16_t* CTBISO8859_1::getEncodingName() const { return u"ISO8859_1"; }
signed char CTBISO8859_1::convertChar(char16_t c) {
  return c < 0x100 ? static_cast<signed char>(static_cast<unsigned char>(c)) : 0;
}

// pageIndex needs 256 entries, one for each high byte of a character. Each entry is an offset into
// pages at which 256 bytes must follow.
CTBSingleByteTable::CTBSingleByteTable(const char16_t* name, const int32_t* pageIndex,
                                       const unsigned char* pages) noexcept
    : m_name(name), m_pageIndex(pageIndex), m_pages(pages) {}
CTBSingleByteTable::~CTBSingleByteTable() = default;
const char16_t* CTBSingleByteTable::getEncodingName() const { return m_name; }
signed char CTBSingleByteTable::convertChar(char16_t c) {
  // The high byte of the character selects a page and the low byte an entry in it. For U+20AC the
  // entry is pageIndex[0x20] + 0xAC, which holds 0x80 in CP1252. An entry of 0 reads as no byte in
  // convert.
  return static_cast<signed char>(m_pages[m_pageIndex[c >> 8] + (c & 0xFF)]);
}

// ---------------------------------------------------------------------------
// The code page tables. The encoding tables are built at compile time as
// the exact inverse of the decoding tables.

namespace {

// Bytes 0x80 to 0xFF.
constexpr char16_t kCP1252High[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Bytes 0x80 to 0xFF.
constexpr char16_t kCP437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

using sbtables::countPages;
using sbtables::decodingTable;
using sbtables::encodingTable;

// These tables have static storage, so the pointers that the constructors below hand to their base
// classes stay valid however long a converter lives.
constexpr std::array<char16_t, 256> kCP1252Decode = decodingTable(kCP1252High);
// The page count is a template argument and so must be known at compile time, which is why the
// decoding table is constexpr as well.
constexpr auto kCP1252Encode = encodingTable<countPages(kCP1252Decode)>(kCP1252Decode);
constexpr std::array<char16_t, 256> kCP437Decode = decodingTable(kCP437High);
constexpr auto kCP437Encode = encodingTable<countPages(kCP437Decode)>(kCP437Decode);

}  // namespace

BTCCP1252::BTCCP1252() noexcept : BTCSingleByteTable(u"CP1252", kCP1252Decode.data()) {}
BTCCP1252::~BTCCP1252() = default;
CTBCP1252::CTBCP1252() noexcept : CTBSingleByteTable(u"CP1252", kCP1252Encode.index, kCP1252Encode.pages) {}
CTBCP1252::~CTBCP1252() = default;

// None of the 128 upper entries of this page is U+FFFD, so bytes from 0x80 up do not reach the
// substitution, unlike in CP1252.
BTCCP437::BTCCP437() noexcept : BTCSingleByteTable(u"CP437", kCP437Decode.data()) {}
BTCCP437::~BTCCP437() = default;
CTBCP437::CTBCP437() noexcept : CTBSingleByteTable(u"CP437", kCP437Encode.index, kCP437Encode.pages) {}
CTBCP437::~CTBCP437() = default;

}  // namespace qx::text::charset
