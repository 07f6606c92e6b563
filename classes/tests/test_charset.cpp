// The built-in converters: the edge cases of every family in tables,
// conversions that resume across calls (full output, split input), the
// substitution settings, and a comparison with Python's codecs module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <qx/lang/String.h>
#include <qx/text/charset/AMP7Converters.h>
#include <qx/text/charset/SingleByteConverters.h>
#include <qx/text/charset/UTFConverters.h>

#include <python_oracle.h>

#include "qxtest_text.h"

using namespace qx::text::charset;

namespace {

using Bytes = std::vector<signed char>;

// Reads bytes written as hex words separated by spaces, and an empty text gives no bytes. Values
// above 127 wrap to negative ones in signed char: E2 is stored as -30.
Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(static_cast<signed char>(std::stoul(word, nullptr, 16)));
  return out;
}

// Copies character by character, for the AMP-7 rows whose encoded form is readable text.
Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The cast to unsigned char prevents sign extension: -30 prints as E2 and not as FFFFFFE2. Two
// digits, a space and the terminator fill buf exactly.
std::string showBytes(const Bytes& b) {
  std::string s;
  char buf[4];
  for (signed char c : b) {
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
    s += buf;
  }
  return s;
}

// Prints code units and not characters, so unpaired surrogates, which have no valid text form, can
// still be compared and shown.
std::string showUnits(const std::u16string& u) {
  std::string s;
  char buf[8];
  for (char16_t c : u) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
    s += buf;
  }
  return s;
}

// Puts the raw pointer from the lookup into a Reference, so the tests need no release of their
// own.
qx::Reference<ByteToCharConverter> decoder(const char16_t* name) {
  return qx::Reference<ByteToCharConverter>(ByteToCharConverter::getConverter(name));
}

qx::Reference<CharToByteConverter> encoder(const char16_t* name) {
  return qx::Reference<CharToByteConverter>(CharToByteConverter::getConverter(name));
}

using qxtest::narrow;

// What one conversion left behind. After an exception the output and inPos still tell how far it
// got, while written stays 0 because convert did not return a value.
struct Outcome {
  std::u16string chars;
  Bytes bytes;
  // The chunked helpers use this field differently: they store the number of input elements left
  // over at the end.
  int32_t inPos = 0;
  int32_t written = 0;
  QXRESULT error = 0;
  std::u16string description;
};

// Takes the length from the string itself, so the comparison covers the whole description.
std::u16string describe(const qx::Exception& e) {
  qx::String d = e.getDescription();
  return std::u16string(d.getData(), static_cast<size_t>(d.getLength()));
}

// One convert call over all of the input into `room` units (-1: plenty).
Outcome decodeOnce(ByteToCharConverter& c, const Bytes& in, int32_t room = -1) {
  Outcome r;
  // The worst case for the input plus one unit: 3 bytes at one unit per byte give a room of 4. The
  // extra unit leaves some room even for empty input.
  if (room < 0) room = static_cast<int32_t>(in.size()) * c.getMaxCharsPerByte() + 1;
  // One element more than the room passed to convert, so the vector of units is not empty when a
  // case asks for a room of 0.
  std::u16string out(static_cast<size_t>(room) + 1, u'\0');
  int32_t op = 0;
  try {
    // Both positions are passed by pointer and live outside the call, which is why they can still
    // be read after it throws.
    r.written = c.convert(in.data(), &r.inPos, static_cast<int32_t>(in.size()), out.data(), &op, room);
  } catch (const qx::Exception& e) {
    r.error = e.getResult();
    r.description = describe(e);
  }
  // Keeps what was written before an error too: 41 80 in strict ASCII gives "A" together with the
  // error.
  r.chars = out.substr(0, static_cast<size_t>(op));
  return r;
}

// The counterpart of decodeOnce, with the room counted in bytes. It makes a single convert call
// and does not flush, so a high surrogate at the end of the input can still be waiting in the
// converter afterwards.
Outcome encodeOnce(CharToByteConverter& c, const std::u16string& in, int32_t room = -1) {
  Outcome r;
  if (room < 0) room = static_cast<int32_t>(in.size()) * c.getMaxBytesPerChar() + 1;
  Bytes out(static_cast<size_t>(room) + 1, 0);
  int32_t op = 0;
  try {
    r.written = c.convert(in.data(), &r.inPos, static_cast<int32_t>(in.size()), out.data(), &op, room);
  } catch (const qx::Exception& e) {
    r.error = e.getResult();
    r.description = describe(e);
  }
  // Uses op and not written, since written is still 0 after an exception.
  r.bytes.assign(out.begin(), out.begin() + op);
  return r;
}

// In the tables this goes with malformed UTF-8 and with surrogates out of place.
constexpr QXRESULT kInvalid = QX_E_CHARSET_INVALID_CHARACTER;
// In the tables this appears in strict mode alone, such as for byte 80 in ASCII; with substitution
// on, the same item is replaced.
constexpr QXRESULT kUnmappable = QX_E_CHARSET_UNMAPPABLE_CHARACTER;

// ---------------------------------------------------------------------------
// Decoders

struct DecodeCase {
  const char16_t* encoding;
  Bytes in;
  bool substitution;
  int32_t room;  // -1: plenty
  std::u16string out;
  // Where reading must stop. An incomplete or failing item does not count as consumed, so 41 E2 82
  // stops at 1 and the last two bytes can be passed again.
  int32_t inPos;
  QXRESULT error;
  // Compared in every row, so an empty text here means that the exception must carry no
  // description or that none is thrown.
  std::u16string description;
};

// Encoded surrogates have a text of their own, apart from the one for other malformed sequences;
// the result code is the same.
const std::u16string kUtf8Surrogate = u"Invalid UTF-8 sequence (decoded chars in surrogate range)";
const std::u16string kUtf8Invalid = u"Invalid UTF-8 sequence";

// An incomplete tail is no error: it stays unread, as with E2 82. A full output stops before an
// item that does not fit, so F0 9F 98 80, which needs two units, yields nothing with room for one.
// A bad item throws in strict mode with the position at its start, and otherwise becomes U+FFFD.
// Substitution has a limit: UTF-8 replaces an encoded surrogate, while UTF-32 and AMP-7 throw for
// one in either mode.
std::vector<DecodeCase> decodeCases() {
  return {
      // Single-byte pages.
      {u"ISO8859_1", hex("E9"), true, -1, u"\u00E9", 1, 0, u""},
      {u"ISO8859_1", hex("41 42 43"), true, 2, u"AB", 2, 0, u""},
      {u"ASCII", hex("41 80 42"), false, -1, u"A", 1, kUnmappable, u""},
      {u"ASCII", hex("41 80 42"), true, -1, u"A\uFFFDB", 3, 0, u""},
      {u"ASCII", hex("41 FF"), true, 1, u"A", 1, 0, u""},
      {u"CP1252", hex("80 81 9F"), true, -1, u"\u20AC\uFFFD\u0178", 3, 0, u""},
      {u"CP1252", hex("8D"), false, -1, u"", 0, kUnmappable, u""},
      {u"CP437", hex("80 B0 E0 FF"), true, -1, u"\u00C7\u2591\u03B1\u00A0", 4, 0, u""},
      // UTF-8: complete, incomplete and full output.
      {u"UTF-8", hex("E2 82"), true, -1, u"", 0, 0, u""},
      {u"UTF-8", hex("41 E2 82"), true, -1, u"A", 1, 0, u""},
      {u"UTF-8", hex("E2 82 AC"), true, -1, u"\u20AC", 3, 0, u""},
      {u"UTF-8", hex("C3 A9 7F"), true, -1, u"\u00E9\u007F", 3, 0, u""},
      {u"UTF-8", hex("F0 9F 98 80"), true, -1, u"\U0001F600", 4, 0, u""},
      {u"UTF-8", hex("F4 8F BF BF"), true, -1, u"\U0010FFFF", 4, 0, u""},
      {u"UTF-8", hex("F0 9F 98 80"), true, 1, u"", 0, 0, u""},
      {u"UTF-8", hex("EF BF BD"), false, -1, u"\uFFFD", 3, 0, u""},
      // UTF-8: encoded surrogates, beyond U+10FFFF, overlong forms, broken
      // sequences: one malformed item each.
      {u"UTF-8", hex("ED A0 80"), false, -1, u"", 0, kInvalid, kUtf8Surrogate},
      {u"UTF-8", hex("41 ED A0 80 42"), false, -1, u"A", 1, kInvalid, kUtf8Surrogate},
      {u"UTF-8", hex("ED A0 80 42"), true, -1, u"\uFFFDB", 4, 0, u""},
      {u"UTF-8", hex("F4 90 80 80"), true, -1, u"\uFFFD", 4, 0, u""},
      {u"UTF-8", hex("F4 90 80 80"), false, -1, u"", 0, kInvalid, kUtf8Invalid},
      {u"UTF-8", hex("C0 AF"), true, -1, u"\uFFFD", 2, 0, u""},
      {u"UTF-8", hex("2F C0 AF"), false, -1, u"/", 1, kInvalid, kUtf8Invalid},
      {u"UTF-8", hex("C1 9C"), true, -1, u"\uFFFD", 2, 0, u""},
      {u"UTF-8", hex("E0 80 AF"), true, -1, u"\uFFFD", 3, 0, u""},
      {u"UTF-8", hex("F0 80 80 AF"), true, -1, u"\uFFFD", 4, 0, u""},
      {u"UTF-8", hex("F8 88 80 80 80 41"), true, -1, u"\uFFFDA", 6, 0, u""},
      {u"UTF-8", hex("FC 84 80 80 80 80"), true, -1, u"\uFFFD", 6, 0, u""},
      {u"UTF-8", hex("80 BF"), true, -1, u"\uFFFD\uFFFD", 2, 0, u""},
      {u"UTF-8", hex("C3 41"), true, -1, u"\uFFFDA", 2, 0, u""},
      {u"UTF-8", hex("E2 82 41"), true, -1, u"\uFFFDA", 3, 0, u""},
      {u"UTF-8", hex("C3 41"), false, -1, u"", 0, kInvalid, kUtf8Invalid},
      {u"UTF-8", hex("C0 AF"), true, 0, u"", 0, 0, u""},
      // UTF-16: whole units, surrogates untouched, odd byte left over.
      {u"UTF-16BE", hex("00 41"), true, -1, u"A", 2, 0, u""},
      {u"UTF-16LE", hex("41 00"), true, -1, u"A", 2, 0, u""},
      {u"UTF-16LE", hex("41 00 42"), true, -1, u"A", 2, 0, u""},
      {u"UTF-16LE", hex("00 D8 41 00"), true, -1, u"\xD800" u"A", 4, 0, u""},
      {u"UTF-16BE", hex("DC 00 D8 3D"), true, -1, u"\xDC00\xD83D", 4, 0, u""},
      {u"UTF-16BE", hex("00 41 00 42"), true, 1, u"A", 2, 0, u""},
      // UTF-32.
      {u"UTF-32LE", hex("00 D8 00 00"), true, -1, u"", 0, kInvalid, u"Illegal UTF-32 char in surrogate range"},
      {u"UTF-32LE", hex("41 00 00 00 42 00"), true, -1, u"A", 4, 0, u""},
      {u"UTF-32LE", hex("41 00 00"), true, -1, u"", 0, 0, u""},
      {u"UTF-32BE", hex("00 01 F6 00"), true, -1, u"\U0001F600", 4, 0, u""},
      {u"UTF-32BE", hex("00 01 F6 00"), true, 1, u"", 0, 0, u""},
      {u"UTF-32LE", hex("00 00 11 00 41 00 00 00"), true, -1, u"\uFFFDA", 8, 0, u""},
      {u"UTF-32LE", hex("00 00 11 00"), false, -1, u"", 0, kUnmappable, u""},
      // AMP-7.
      {u"AMP-7", ascii("&_e9;"), true, -1, u"\u00E9", 5, 0, u""},
      {u"AMP-7", ascii("&_E9;x"), true, -1, u"\u00E9x", 6, 0, u""},
      {u"AMP-7", ascii("&QUOT;&APOS;&AMP;"), true, -1, u"\"'&", 17, 0, u""},
      {u"AMP-7", ascii("&amp;"), true, -1, u"\uFFFDamp;", 5, 0, u""},
      {u"AMP-7", ascii("&amp;"), false, -1, u"", 0, kUnmappable, u""},
      {u"AMP-7", ascii("a&AM"), true, -1, u"a", 1, 0, u""},
      {u"AMP-7", ascii("a&_1F"), true, -1, u"a", 1, 0, u""},
      {u"AMP-7", ascii("&"), true, -1, u"", 0, 0, u""},
      {u"AMP-7", ascii("&_;"), true, -1, std::u16string(1, u'\0'), 3, 0, u""},
      {u"AMP-7", ascii("&_1F600;"), true, -1, u"\U0001F600", 8, 0, u""},
      {u"AMP-7", ascii("&_FFFFF;"), true, -1, u"\U000FFFFF", 8, 0, u""},
      {u"AMP-7", ascii("&_123456;"), true, -1, u"\uFFFD_123456;", 9, 0, u""},
      {u"AMP-7", ascii("&_12g;"), true, -1, u"\uFFFD_12g;", 6, 0, u""},
      {u"AMP-7", ascii("&X;"), true, -1, u"\uFFFDX;", 3, 0, u""},
      {u"AMP-7", ascii("&_D800;"), true, -1, u"", 0, kInvalid,
       u"Invalid AMP-7 sequence (decoded chars in surrogate range)"},
      {u"AMP-7", hex("41 C3 A9"), true, -1, u"A\uFFFD\uFFFD", 3, 0, u""},
      {u"AMP-7", ascii("&_1F600;"), true, 1, u"", 0, 0, u""},
      {u"AMP-7", ascii("\t\x7f"), true, -1, u"\t\x7f", 2, 0, u""},
  };
}

TEST(CharsetDecode, EdgeCases) {
  for (const DecodeCase& c : decodeCases()) {
    // The rows have no names, so a failure is identified by encoding, input and mode.
    SCOPED_TRACE(narrow(c.encoding) + " in: " + showBytes(c.in) + (c.substitution ? "(subst)" : "(strict)"));
    auto conv = decoder(c.encoding);
    conv->setSubstitutionMode(c.substitution);
    Outcome r = decodeOnce(*conv, c.in, c.room);
    // Compares the dumps and not the strings, so a mismatch is shown as code units.
    EXPECT_EQ(showUnits(r.chars), showUnits(c.out));
    EXPECT_EQ(r.inPos, c.inPos);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(narrow(r.description), narrow(c.description));
    // After an exception there is no return value to compare. Otherwise it equals the output size,
    // because the helper starts writing at 0.
    if (c.error == 0) {
      EXPECT_EQ(r.written, static_cast<int32_t>(c.out.size()));
    }
  }
}

// ---------------------------------------------------------------------------
// Encoders

struct EncodeCase {
  const char16_t* encoding;
  std::u16string in;
  bool substitution;
  int32_t room;
  Bytes out;
  // A high surrogate that the converter holds counts as consumed. In CP1252, a, D83D, b stops at
  // 2, just before the b that fails to complete the pair.
  int32_t inPos;
  QXRESULT error;
  std::u16string description;
  QXRESULT flushError;  // of a flush after a successful convert
};

// Lone surrogates set the families apart. ASCII, UTF-8 and UTF-32 take a high one at the end of
// the input, report success and fail at the flush. AMP-7 leaves it unread, so its flush has
// nothing to report, and UTF-16 writes it as it is. A lone low one is refused by ASCII but written
// by UTF-8 as ED B0 80 and by AMP-7 as &_DC00;.
std::vector<EncodeCase> encodeCases() {
  // The text for a high surrogate that is not followed by a low one; the next is for a low one
  // with no high one before it.
  const std::u16string lead = kLeadingSurrogate;
  const std::u16string trail = kTrailingSurrogate;
  return {
      {u"ISO8859_1", u"\u00E9\u0100", true, -1, hex("E9 3F"), 2, 0, u"", 0},
      {u"CP1252", u"\u20AC\u0081\u0178", true, -1, hex("80 3F 9F"), 3, 0, u"", 0},
      {u"CP437", u"\u00C7\u2591\u03B1\u20AC", true, -1, hex("80 B0 E0 3F"), 4, 0, u"", 0},
      {u"ASCII", u"a\u00E9b", false, -1, hex("61"), 1, kUnmappable, u"", 0},
      {u"ASCII", u"\U0001F600", true, -1, hex("3F"), 2, 0, u"", 0},
      {u"ASCII", u"\U0001F600", false, -1, hex(""), 1, kUnmappable, u"", 0},
      {u"ASCII", u"\xDC00", true, -1, hex(""), 0, kInvalid, trail, 0},
      {u"CP1252", u"a\xD83D" u"b", true, -1, hex("61"), 2, kInvalid, lead, 0},
      {u"ASCII", u"\xD83D", true, -1, hex(""), 1, 0, u"", kInvalid},
      {u"ASCII", std::u16string(u"\0a", 2), true, -1, hex("00 61"), 2, 0, u"", 0},
      // UTF-8.
      {u"UTF-8", u"\U0001F600", true, -1, hex("F0 9F 98 80"), 2, 0, u"", 0},
      {u"UTF-8", u"A\u00E9\u20AC\U0010FFFF", true, -1, hex("41 C3 A9 E2 82 AC F4 8F BF BF"), 5, 0, u"", 0},
      {u"UTF-8", u"\xD83D", true, -1, hex(""), 1, 0, u"", kInvalid},
      {u"UTF-8", u"\xD83D" u"A", true, -1, hex(""), 1, kInvalid, lead, 0},
      {u"UTF-8", u"\xDC00", true, -1, hex("ED B0 80"), 1, 0, u"", 0},
      {u"UTF-8", u"\u20AC", true, 2, hex(""), 0, 0, u"", 0},
      {u"UTF-8", u"\xD83D", true, 0, hex(""), 1, 0, u"", kInvalid},
      // UTF-16: no surrogate checks, whole units only.
      {u"UTF-16LE", u"A\xD800", true, -1, hex("41 00 00 D8"), 2, 0, u"", 0},
      {u"UTF-16BE", u"A\xD800", true, -1, hex("00 41 D8 00"), 2, 0, u"", 0},
      {u"UTF-16BE", u"AB", true, 3, hex("00 41"), 1, 0, u"", 0},
      // UTF-32: four bytes of room before each unit is taken.
      {u"UTF-32LE", u"\U0001F600", true, -1, hex("00 F6 01 00"), 2, 0, u"", 0},
      {u"UTF-32BE", u"A\xDC00", true, -1, hex("00 00 00 41 00 00 DC 00"), 2, 0, u"", 0},
      {u"UTF-32BE", u"\U0001F600", true, 3, hex(""), 0, 0, u"", 0},
      {u"UTF-32LE", u"\xD83D" u"A", true, -1, hex(""), 1, kInvalid, lead, 0},
      {u"UTF-32LE", u"\xD83D", true, -1, hex(""), 1, 0, u"", kInvalid},
      // AMP-7.
      {u"AMP-7", u"a&b", true, -1, ascii("a&AMP;b"), 3, 0, u"", 0},
      {u"AMP-7", u"\u00E9", true, -1, ascii("&_E9;"), 1, 0, u"", 0},
      {u"AMP-7", u"\U0001F600", true, -1, ascii("&_1F600;"), 2, 0, u"", 0},
      {u"AMP-7", u"\U0010FFFF", true, -1, ascii("?"), 2, 0, u"", 0},
      {u"AMP-7", u"\U0010FFFF", false, -1, ascii(""), 0, kUnmappable, u"", 0},
      {u"AMP-7", u"\U000FFFFE\U000FFFFF", true, -1, ascii("&_FFFFE;?"), 4, 0, u"", 0},
      {u"AMP-7", std::u16string(u"\0\t\n\r \x7f~", 7), true, -1, ascii("&_0;\t\n\r &_7F;~"), 7, 0, u"", 0},
      {u"AMP-7", u"\xDC00", true, -1, ascii("&_DC00;"), 1, 0, u"", 0},
      {u"AMP-7", u"a\xD83D", true, -1, ascii("a"), 1, 0, u"", 0},
      {u"AMP-7", u"a\xD83D" u"b", true, -1, ascii("a"), 1, kInvalid, lead, 0},
      {u"AMP-7", u"\u00E9", true, 4, ascii(""), 0, 0, u"", 0},
  };
}

TEST(CharsetEncode, EdgeCases) {
  for (const EncodeCase& c : encodeCases()) {
    SCOPED_TRACE(narrow(c.encoding) + " in: " + showUnits(c.in) + (c.substitution ? "(subst)" : "(strict)"));
    auto conv = encoder(c.encoding);
    conv->setSubstitutionMode(c.substitution);
    Outcome r = encodeOnce(*conv, c.in, c.room);
    EXPECT_EQ(showBytes(r.bytes), showBytes(c.out));
    EXPECT_EQ(r.inPos, c.inPos);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(narrow(r.description), narrow(c.description));
    // The flush below is checked only after a successful convert, so flushError has no meaning in
    // rows that expect an error.
    if (c.error != 0) continue;
    EXPECT_EQ(r.written, static_cast<int32_t>(c.out.size()));
    signed char tail[8];
    int32_t op = 0;
    QXRESULT flushError = 0;
    try {
      // No row expects bytes from a flush. What it can do here is report a high surrogate that is
      // still waiting for its other half.
      EXPECT_EQ(conv->flush(tail, &op, 8), 0);
    } catch (const InvalidCharacterException& e) {
      flushError = e.getResult();
      // The flush uses the same text as a convert that meets a wrong unit after the high
      // surrogate.
      EXPECT_EQ(narrow(describe(e)), narrow(kLeadingSurrogate));
    }
    EXPECT_EQ(flushError, c.flushError);
    // Holds for a failed flush as well: it writes nothing before it throws.
    EXPECT_EQ(op, 0);
  }
}

// A pending high surrogate survives a failed flush, and only reset drops it.
TEST(CharsetEncode, PendingSurrogateFlushAndReset) {
  for (const char16_t* name : {u"UTF-8", u"UTF-32LE", u"ASCII", u"CP1252"}) {
    SCOPED_TRACE(narrow(name));
    auto conv = encoder(name);
    const char16_t high = 0xD83D;
    signed char out[8];
    int32_t ip = 0, op = 0;
    // The unit is taken without an error although nothing can be written for it yet, because its
    // other half could come with the next call.
    conv->convert(&high, &ip, 1, out, &op, 8);
    EXPECT_EQ(ip, 1);
    EXPECT_THROW(conv->flush(out, &op, 8), InvalidCharacterException);
    // The second throw shows that the first flush did not clear the waiting surrogate.
    EXPECT_THROW(conv->flush(out, &op, 8), InvalidCharacterException);
    conv->reset();
    EXPECT_EQ(conv->flush(out, &op, 8), 0);
    const char16_t a = u'A';
    ip = 0;
    // An A must now be encoded as if nothing had come before it; a surviving surrogate would make
    // this call throw. UTF-32 writes it in four bytes, the other encodings in one.
    EXPECT_EQ(conv->convert(&a, &ip, 1, out, &op, 8), conv->getMaxBytesPerChar() == 4 ? 4 : 1);
  }
}

// ---------------------------------------------------------------------------
// Resuming

// A pair split by a full output: the high half is taken as pending, the
// call stops before the low half, and the next call with room completes it.
TEST(CharsetResume, SurrogatePairSplitByFullOutput) {
  struct Case {
    const char16_t* encoding;
    // The largest room that still cannot hold the result: 3 for the four bytes of UTF-8, 0 for the
    // single byte of ASCII.
    int32_t firstRoom;
    Bytes whole;
  };
  const Case cases[] = {
      {u"UTF-8", 3, hex("F0 9F 98 80")},
      {u"ASCII", 0, hex("3F")},
  };
  const std::u16string text = u"\U0001F600";
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.encoding));
    auto conv = encoder(c.encoding);
    signed char out[16] = {};
    int32_t ip = 0, op = 0;
    EXPECT_EQ(conv->convert(text.data(), &ip, 2, out, &op, c.firstRoom), 0);
    // Progress without output: the high half now lives in the converter. A caller has to continue
    // from this position with the same converter and must not pass the unit again.
    EXPECT_EQ(ip, 1);
    EXPECT_EQ(op, 0);
    // Goes on at the low half and still writes the whole character, four bytes for UTF-8.
    EXPECT_EQ(conv->convert(text.data(), &ip, 2, out, &op, 16), static_cast<int32_t>(c.whole.size()));
    EXPECT_EQ(ip, 2);
    EXPECT_EQ(showBytes(Bytes(out, out + op)), showBytes(c.whole));
    // The completed pair leaves nothing pending, so the flush does not throw.
    EXPECT_EQ(conv->flush(out, &op, 16), 0);
  }
}

// Decoding through any split of the input and any output size gives what
// one call gives: the caller passes unconsumed bytes again with the next
// chunk, and calls again while the output was full.
Outcome decodeChunked(ByteToCharConverter& c, const Bytes& in, size_t split, int32_t room) {
  Outcome r;
  // Input that convert has not consumed, kept in front of the next chunk. With a split of 1, E2
  // and 82 wait here until AC arrives.
  Bytes pending;
  size_t fed = 0;
  std::vector<char16_t> out(static_cast<size_t>(room));
  while (true) {
    const size_t take = std::min(split, in.size() - fed);
    pending.insert(pending.end(), in.begin() + static_cast<ptrdiff_t>(fed),
                   in.begin() + static_cast<ptrdiff_t>(fed + take));
    fed += take;
    int32_t ip = 0;
    // Drains the current input through the small output. The input position runs on from call to
    // call, while the output position starts at 0 each time because the array is reused.
    while (true) {
      int32_t op = 0;
      c.convert(pending.data(), &ip, static_cast<int32_t>(pending.size()), out.data(), &op, room);
      r.chars.append(out.data(), static_cast<size_t>(op));
      // No output is taken to mean that the rest is incomplete. That holds only if the room fits
      // the largest item; with less, a complete item that does not fit would be mistaken for a
      // tail.
      if (op == 0) break;
    }
    pending.erase(pending.begin(), pending.begin() + ip);
    // Tested after the conversion, so the last chunk is still converted, and empty input goes
    // through convert once.
    if (fed == in.size()) break;
  }
  r.inPos = static_cast<int32_t>(pending.size());  // left over at the end
  return r;
}

// The counterpart of decodeChunked, with the converter itself carrying a surrogate pair across a
// chunk border. It does not flush, so an unfinished pair at the end would go unreported.
Outcome encodeChunked(CharToByteConverter& c, const std::u16string& in, size_t split, int32_t room) {
  Outcome r;
  std::u16string pending;
  size_t fed = 0;
  std::vector<signed char> out(static_cast<size_t>(room));
  while (true) {
    const size_t take = std::min(split, in.size() - fed);
    pending.append(in, fed, take);
    fed += take;
    int32_t ip = 0;
    while (true) {
      int32_t op = 0;
      const int32_t before = ip;
      c.convert(pending.data(), &ip, static_cast<int32_t>(pending.size()), out.data(), &op, room);
      r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + op);
      // An encoder can take a high surrogate and write nothing, so missing output alone does not
      // end the loop; the input position must stand still as well.
      if (op == 0 && ip == before) break;
    }
    pending.erase(0, static_cast<size_t>(ip));
    if (fed == in.size()) break;
  }
  r.inPos = static_cast<int32_t>(pending.size());
  return r;
}

TEST(CharsetResume, ChunkedEqualsWhole) {
  // Mixes characters of one to four UTF-8 bytes, two surrogate pairs, the & that AMP-7 escapes and
  // characters that the single-byte pages lack. It has 11 units, and a split of 1 cuts both pairs.
  const std::u16string text = u"a&\u00E9\u20AC\U0001F600z\U0010FFFF\u0100\n";
  const char16_t* names[] = {u"UTF-8", u"UTF-16LE", u"UTF-16BE", u"UTF-32LE", u"UTF-32BE", u"AMP-7",
                             u"ISO8859_1", u"CP1252", u"CP437", u"ASCII"};
  for (const char16_t* name : names) {
    auto whole = encoder(name);
    const Outcome once = encodeOnce(*whole, text);
    ASSERT_EQ(once.error, 0) << narrow(name);
    ASSERT_EQ(once.inPos, static_cast<int32_t>(text.size()));
    auto back = decoder(name);
    // The reference for decoding is this result and not the original text, since replaced
    // characters do not come back: é turns into ? in ASCII.
    const Outcome decodedOnce = decodeOnce(*back, once.bytes);
    // The same split counts units for the encoder and bytes for the decoder. In UTF-32 the text
    // takes 36 bytes, so even the largest split, 11, cuts the decoder's input into several chunks.
    for (size_t split = 1; split <= text.size(); ++split) {
      // 8 is the smallest room that works here: the longest item, &_1F600; in AMP-7, needs 8
      // bytes, and the helpers stop once a call makes no progress. 9, 10 and 13 make the output
      // fill up at other places.
      for (int32_t room : {8, 9, 10, 13}) {
        SCOPED_TRACE(narrow(name) + " split " + std::to_string(split) + " room " + std::to_string(room));
        auto enc = encoder(name);
        Outcome r = encodeChunked(*enc, text, split, room);
        EXPECT_EQ(showBytes(r.bytes), showBytes(once.bytes));
        // Both directions must use up all input, so nothing may be left in the pending buffer.
        EXPECT_EQ(r.inPos, 0);
        auto dec = decoder(name);
        Outcome d = decodeChunked(*dec, once.bytes, split, room);
        EXPECT_EQ(showUnits(d.chars), showUnits(decodedOnce.chars));
        EXPECT_EQ(d.inPos, 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Substitution settings

TEST(CharsetSubstitution, Defaults) {
  struct Case {
    const char16_t* encoding;
    Bytes bytes;
  };
  const Case encoders[] = {
      {u"ASCII", hex("3F")},          {u"ISO8859_1", hex("3F")},         {u"CP1252", hex("3F")},
      {u"CP437", hex("3F")},          {u"UTF-8", hex("3F")},             {u"AMP-7", hex("3F")},
      {u"UTF-16BE", hex("FF FD")},    {u"UTF-16LE", hex("FD FF")},       {u"UTF-32BE", hex("00 00 FF FD")},
      {u"UTF-32LE", hex("FD FF 00 00")},
  };
  for (const Case& c : encoders) {
    SCOPED_TRACE(narrow(c.encoding));
    auto enc = encoder(c.encoding);
    EXPECT_TRUE(enc->getSubstitutionMode());
    // A null array with length 0 asks for the length alone.
    const int32_t n = enc->getSubstitutionBytes(nullptr, 0);
    signed char buf[8] = {};
    EXPECT_EQ(enc->getSubstitutionBytes(buf, 8), n);
    EXPECT_EQ(showBytes(Bytes(buf, buf + n)), showBytes(c.bytes));
    auto dec = decoder(c.encoding);
    EXPECT_TRUE(dec->getSubstitutionMode());
    EXPECT_EQ(dec->getSubstitutionChars(nullptr, 0), 1);
    char16_t unit = 0;
    EXPECT_EQ(dec->getSubstitutionChars(&unit, 1), 1);
    // The decoders share U+FFFD, including those whose encoder falls back to a question mark.
    EXPECT_EQ(unit, 0xFFFD);
  }
}

// The multi-unit families write a substitution sequence whole or not at
// all; the single-byte ones keep their one-element-per-item bound and drop
// the item when the substitution is not exactly one element long.
TEST(CharsetSubstitution, SequenceLengths) {
  struct Case {
    const char16_t* encoding;
    Bytes in;
    std::u16string sub;
    std::u16string out;
  };
  const Case cases[] = {
      {u"ASCII", hex("41 80 42"), u"<>", u"AB"},
      {u"CP1252", hex("81 41"), u"[?]", u"A"},
      {u"ASCII", hex("41 80 42"), u"", u"AB"},
      {u"CP437", hex("41"), u"<>", u"A"},
      {u"UTF-8", hex("41 C0 AF 42"), u"<>", u"A<>B"},
      {u"UTF-8", hex("41 C0 AF 42"), u"", u"AB"},
      {u"AMP-7", ascii("&x"), u"##", u"##x"},
      {u"UTF-32LE", hex("00 00 11 00"), u"\U0001F600", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.encoding) + " " + showBytes(c.in));
    auto dec = decoder(c.encoding);
    dec->setSubstitutionChars(c.sub.data(), static_cast<int32_t>(c.sub.size()));
    EXPECT_EQ(dec->getSubstitutionChars(nullptr, 0), static_cast<int32_t>(c.sub.size()));
    // The room is given outright, so a missing substitution cannot be put down to lack of space.
    Outcome r = decodeOnce(*dec, c.in, 16);
    EXPECT_EQ(showUnits(r.chars), showUnits(c.out));
    // An item that is dropped is still consumed: 41 80 42 yields "AB" with the position at 3.
    EXPECT_EQ(r.inPos, static_cast<int32_t>(c.in.size()));
    // The room rule: the whole sequence or nothing.
    const size_t at = c.sub.size() > 1 ? c.out.find(c.sub) : std::u16string::npos;
    // Skips the rows with nothing to cut: an empty sequence, or one that the page dropped, as "<>"
    // does not occur in "AB".
    if (at != std::u16string::npos) {
      auto tight = decoder(c.encoding);
      tight->setSubstitutionChars(c.sub.data(), static_cast<int32_t>(c.sub.size()));
      // Leaves room for all but the last unit of the sequence. For "A<>B" the sequence starts at
      // 1, so the room is 1 + 2 - 1 = 2, and the output must be "A" and not "A<".
      Outcome cut = decodeOnce(*tight, c.in, static_cast<int32_t>(at + c.sub.size() - 1));
      EXPECT_EQ(showUnits(cut.chars), showUnits(c.out.substr(0, at)));
    }
  }
  const signed char sub[] = {'(', '?', ')'};
  auto ascii3 = encoder(u"ASCII");
  ascii3->setSubstitutionBytes(sub, 3);
  // Three bytes are not one element, so ASCII drops both the é and the surrogate pair.
  EXPECT_EQ(showBytes(encodeOnce(*ascii3, u"a\u00E9\U0001F600b", 16).bytes), showBytes(ascii("ab")));
  auto amp3 = encoder(u"AMP-7");
  amp3->setSubstitutionBytes(sub, 3);
  // AMP-7 writes the same three bytes whole in place of the character it cannot express.
  EXPECT_EQ(showBytes(encodeOnce(*amp3, u"a\U0010FFFFb", 16).bytes), showBytes(ascii("a(?)b")));
}

// The arrays hold 3 units and 7 bytes: longer sequences are cut, never
// written past the array.
TEST(CharsetSubstitution, LongerThanArrayIsCut) {
  auto dec = decoder(u"UTF-8");
  const char16_t five[] = u"12345";
  dec->setSubstitutionChars(five, 5);
  EXPECT_EQ(dec->getSubstitutionChars(nullptr, 0), 3);
  char16_t got[5] = {};
  // With less room than the sequence needs, the getter copies what fits and returns that count,
  // not the full length of 3.
  EXPECT_EQ(dec->getSubstitutionChars(got, 2), 2);
  EXPECT_EQ(std::u16string(got, 2), u"12");
  EXPECT_EQ(showUnits(decodeOnce(*dec, hex("80")).chars), showUnits(u"123"));
  auto enc = encoder(u"AMP-7");
  const signed char nine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  enc->setSubstitutionBytes(nine, 9);
  // Nine bytes were passed and seven are kept, and the encoder below writes those seven.
  EXPECT_EQ(enc->getSubstitutionBytes(nullptr, 0), 7);
  Outcome r = encodeOnce(*enc, u"\U0010FFFF");
  EXPECT_EQ(showBytes(r.bytes), showBytes(ascii("1234567")));
}

// Empty input or no room: nothing written; an encoder may still take a
// high surrogate.
TEST(CharsetConvert, EmptyInputOrOutput) {
  for (const char16_t* name : {u"ASCII", u"ISO8859_1", u"CP437", u"UTF-8", u"UTF-16LE", u"UTF-32BE", u"AMP-7"}) {
    SCOPED_TRACE(narrow(name));
    auto dec = decoder(name);
    const Bytes in = ascii("ab");
    char16_t out[4];
    // The input position is already at the end, so there is output room but nothing to read.
    int32_t ip = 2, op = 0;
    EXPECT_EQ(dec->convert(in.data(), &ip, 2, out, &op, 4), 0);
    EXPECT_EQ(ip, 2);
    // The opposite case: input is waiting, but the output position equals its limit. Neither
    // position may move.
    ip = 0, op = 3;
    EXPECT_EQ(dec->convert(in.data(), &ip, 2, out, &op, 3), 0);
    EXPECT_EQ(ip, 0);
    EXPECT_EQ(op, 3);
    auto enc = encoder(name);
    const std::u16string text = u"ab";
    signed char bytes[8];
    // The text has no surrogates, so with a full output the encoder must not take a unit either.
    ip = 0, op = 8;
    EXPECT_EQ(enc->convert(text.data(), &ip, 2, bytes, &op, 8), 0);
    EXPECT_EQ(ip, 0);
    EXPECT_EQ(op, 8);
  }
}

// ---------------------------------------------------------------------------
// Against Python's codecs module

const char kPythonScript[] = R"PY(
import random, sys
random.seed(20260214)
def h(b): return b.hex()
def u16(s): return s.encode('utf-16-le', 'surrogatepass').hex()
def text_of(chars, n): return ''.join(random.choice(chars) for _ in range(n))
single = ['ascii', 'latin-1', 'cp1252', 'cp437']
for enc in single:
    allbytes = bytes(range(256))
    print(enc, 'decode', h(allbytes), u16(allbytes.decode(enc, 'replace')))
    chars = [c for c in allbytes.decode(enc, 'replace') if c != '\ufffd']
    t = text_of(chars, 3000)
    print(enc, 'encode', u16(t), h(t.encode(enc)))
    print(enc, 'decode', h(t.encode(enc)), u16(t))
    # Characters outside the page: errors='replace' gives one '?' each.
    mixed = chars + ['\u0100', '\u20ac', '\u2591', '\U0001F600', '\uffff']
    t = text_of(mixed, 3000)
    print(enc, 'encode', u16(t), h(t.encode(enc, 'replace')))
def rand_cp():
    r = random.random()
    if r < 0.3: return random.randint(0, 0x7f)
    if r < 0.5: return random.randint(0x80, 0x7ff)
    if r < 0.8:
        while True:
            c = random.randint(0x800, 0xffff)
            if not 0xd800 <= c <= 0xdfff: return c
    return random.randint(0x10000, 0x10ffff)
for enc in ['utf-8', 'utf-16-le', 'utf-16-be', 'utf-32-le', 'utf-32-be']:
    for n in (1, 7, 5000):
        t = ''.join(chr(rand_cp()) for _ in range(n))
        print(enc, 'encode', u16(t), h(t.encode(enc)))
        print(enc, 'decode', h(t.encode(enc)), u16(t))
)PY";

// Translates the codec names printed by the script. An unknown name gives null, which the test
// reports as a failure, so a new codec in the script needs a line here.
const char16_t* ourName(const std::string& python) {
  if (python == "ascii") return u"ASCII";
  if (python == "latin-1") return u"ISO8859_1";
  if (python == "cp1252") return u"CP1252";
  if (python == "cp437") return u"CP437";
  if (python == "utf-8") return u"UTF-8";
  if (python == "utf-16-le") return u"UTF-16LE";
  if (python == "utf-16-be") return u"UTF-16BE";
  if (python == "utf-32-le") return u"UTF-32LE";
  if (python == "utf-32-be") return u"UTF-32BE";
  return nullptr;
}

// Two digits make a byte, with no separators, unlike hex(). The bound i + 1 leaves out an odd
// digit at the end.
Bytes fromHex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<signed char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Joins two bytes with the low one first, as the script prints its text in UTF-16 little-endian:
// "4100" gives U+0041.
std::u16string unitsFromHex(const std::string& h) {
  Bytes b = fromHex(h);
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    // The casts to unsigned char matter: a low byte E9 is stored as -23, and its sign bits would
    // overwrite the high byte.
    s.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8)));
  }
  return s;
}

TEST(CharsetPython, MatchesCodecsModule) {
  // Tries a trivial script first, so a machine without Python skips the test, while an error in
  // the real script makes it fail.
  if (!qxtest::runPython("pass").ok()) GTEST_SKIP() << "python3 is not installed";
  const qxtest::PythonRun run = qxtest::runPython(kPythonScript);
  // Stops when the script broke off, as its output could then be an incomplete list that still
  // compares well.
  ASSERT_EQ(run.status, 0);
  const std::string& output = run.out;

  std::istringstream lines(output);
  std::string enc, kind, input, expected;
  int checked = 0;
  // A line has four fields without inner spaces, the texts being hex, so reading by white space
  // splits it correctly.
  while (lines >> enc >> kind >> input >> expected) {
    const char16_t* name = ourName(enc);
    ASSERT_NE(name, nullptr) << enc;
    // Cut to 64 digits because inputs run to thousands of characters.
    SCOPED_TRACE(enc + " " + kind + " input " + input.substr(0, 64));
    if (kind == "decode") {
      auto dec = decoder(name);
      const Bytes in = fromHex(input);
      Outcome r = decodeOnce(*dec, in);
      // No error is expected although some characters are missing from the page: substitution is
      // on by default, and its replacements match those of Python's 'replace' mode.
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(r.inPos, static_cast<int32_t>(in.size()));
      // Compares inside EXPECT_TRUE and prints the first 32 units, so a mismatch does not put a
      // text of thousands of characters into the log.
      EXPECT_TRUE(r.chars == unitsFromHex(expected)) << showUnits(r.chars.substr(0, 32));
    } else {
      auto encd = encoder(name);
      const std::u16string in = unitsFromHex(input);
      Outcome r = encodeOnce(*encd, in);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(r.inPos, static_cast<int32_t>(in.size()));
      // The iterators need the min, because a range of 32 would run past the end of a shorter
      // result.
      EXPECT_TRUE(r.bytes == fromHex(expected)) << showBytes(Bytes(r.bytes.begin(), r.bytes.begin() + std::min<size_t>(r.bytes.size(), 32)));
    }
    ++checked;
  }
  // Without this the test would pass if the script printed nothing, since the loop would not run.
  EXPECT_GT(checked, 0) << "no vectors read";
}

}  // namespace
