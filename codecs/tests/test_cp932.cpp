// The CP932 codec code by code against Python's cp932 and glibc's CP932,
// character by character against glibc's CP932, and its edge cases at
// IQXCharCodec.
#include "jp_fixture.h"

namespace {

using namespace codectest;

bool isLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isTrail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// The bytes of a code of the page.
std::string codeBytes(uint32_t code) {
  if (code < 0x100) return std::string(1, static_cast<char>(code));
  return {static_cast<char>(code >> 8), static_cast<char>(code)};
}

// What glibc's CP932 encodes beyond the page: best-fit characters, and the
// user-defined area as U+E000-U+E757.
bool glibcExtra(uint32_t c) {
  static const std::set<uint32_t> bestFit = {0x00A2, 0x00A3, 0x00A5, 0x00AC, 0x2014,
                                             0x2016, 0x203E, 0x2212, 0x301C};
  return bestFit.count(c) != 0 || (c >= 0xE000 && c <= 0xE757);
}

TEST(CP932Codec, DecodesEveryCodeOfThePageAsPythonAndGlibc) {
  qx::Reference<IQXCharCodec> codec = createCodec("CP932");
  ASSERT_NE(codec.get(), nullptr);
  const PythonCodec& python = pythonCodec("cp932");
  ASSERT_FALSE(python.decode.empty());
  iconv_t glibc = iconv_open("UCS-4BE", "CP932");
  ASSERT_NE(glibc, reinterpret_cast<iconv_t>(-1));
  int decodable = 0;
  int mismatches = 0;
  for (uint32_t code = 0; code <= 0xFCFC && mismatches < 10; ++code) {
    const int b0 = static_cast<int>(code < 0x100 ? code : code >> 8);
    const int b1 = static_cast<int>(code & 0xFF);
    if (code >= 0x100 && !isLead(b0)) continue;
    const std::string seq = codeBytes(code);
    const Decoded d = decodeOne(codec.get(), seq);
    const auto py = python.decode.find(seq);
    std::string why;
    if (code < 0x100 && isLead(b0)) {
      // A lead byte alone: more is needed.
      if (d.result != S_OK || d.count != 0 || d.cp != 0xFFFD) why = "lead byte alone";
    } else if (d.result == S_OK) {
      ++decodable;
      if (d.count != static_cast<int32_t>(seq.size())) why = "count";
      if (py == python.decode.end() || py->second != d.cp) why = "Python differs";
      if (iconvOne(glibc, seq) != ucs4(d.cp)) why = "glibc differs";
    } else {
      // Refused: an invalid byte, or a lead byte before no trail byte, takes
      // one byte; a pair of lead and trail bytes without a character two.
      const int32_t count = code < 0x100 || !isTrail(b1) ? 1 : 2;
      if (d.result != E_FAIL || d.count != count || d.cp != 0xFFFD) why = "refusal";
      // Python has no character for it, but for its extra single bytes and the
      // user-defined area, where glibc has the same private-use characters.
      const bool userDefined = code >= 0xF040 && code <= 0xF9FC && isTrail(b1);
      const bool pythonExtra = code == 0x80 || code == 0xA0 || (code >= 0xFD && code <= 0xFF);
      if (py != python.decode.end() && !userDefined && !pythonExtra) why = "Python decodes it";
      if (userDefined && (py == python.decode.end() || py->second < 0xE000 || py->second > 0xE757)) {
        why = "Python's user-defined area";
      }
      if (!userDefined && seq.size() == 2 && !isTrail(b1)) {
        // glibc is not asked for a pair whose second byte starts afresh.
      } else if (!userDefined && !iconvOne(glibc, seq).empty()) {
        why = "glibc decodes it";
      }
    }
    if (!why.empty()) {
      ++mismatches;
      ADD_FAILURE() << hex(seq) << ": " << why << ", result " << std::hex << d.result << " U+" << d.cp << " count "
                    << d.count;
    }
  }
  EXPECT_EQ(decodable, 7915);
  iconv_close(glibc);
}

TEST(CP932Codec, EncodesEveryCharacterAsGlibcWithoutItsExtrasAndBackToItself) {
  qx::Reference<IQXCharCodec> codec = createCodec("CP932");
  ASSERT_NE(codec.get(), nullptr);
  const PythonCodec& python = pythonCodec("cp932");
  iconv_t glibc = iconv_open("CP932", "UCS-4BE");
  ASSERT_NE(glibc, reinterpret_cast<iconv_t>(-1));
  qx::Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer(16));
  int encodable = 0;
  int mismatches = 0;
  for (uint32_t c = 0; c <= 0x10000 && mismatches < 10; ++c) {
    const Encoded e = encodeOne(codec.get(), buffer.get(), c);
    std::string why;
    if (e.result == S_OK) {
      ++encodable;
      // The code decodes back to the character, by the codec and by Python.
      const Decoded back = decodeOne(codec.get(), e.bytes);
      if (back.result != S_OK || back.cp != c) why = "does not decode back";
      const auto py = python.decode.find(e.bytes);
      if (py == python.decode.end() || py->second != c) why = "Python decodes it otherwise";
    } else if (e.result != E_FAIL || e.bytes != "#") {
      why = "refusal";
    }
    if ((c < 0xD800 || (c > 0xDFFF && c <= 0xFFFF)) && !glibcExtra(c)) {
      if (iconvOne(glibc, ucs4(c)) != (e.result == S_OK ? e.bytes : std::string())) why = "glibc differs";
    }
    if (!why.empty()) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << c << ": " << why << ", bytes " << hex(e.bytes);
    }
  }
  EXPECT_EQ(encodable, 7517);
  iconv_close(glibc);
}

TEST(CP932Codec, EdgeCases) {
  qx::Reference<IQXCharCodec> codec = createCodec("CP932");
  ASSERT_NE(codec.get(), nullptr);
  const DecodeCase decodes[] = {
      {"\x82\xA0", 2, S_OK, 0x3042, 2},
      {"\xB1", 1, S_OK, 0xFF71, 1},
      {"\x5C", 1, S_OK, 0x005C, 1},
      {"\x7E", 1, S_OK, 0x007E, 1},
      {"\x87\x90", 2, S_OK, 0x2252, 2},        // NEC row 13
      {"\xED\x40", 2, S_OK, 0x7E8A, 2},        // NEC-selected IBM extension
      {"\xFC\x4B", 2, S_OK, 0x9ED1, 2},        // the page's last code
      {"\x82\xA0\x41\x42", 4, S_OK, 0x3042, 2},
      {"\x41\x42", 2, S_OK, 0x0041, 1},
      {"\xF0\x40", 2, E_FAIL, 0xFFFD, 2},      // user-defined area
      {"\xF9\xFC", 2, E_FAIL, 0xFFFD, 2},
      {"\x85\x40", 2, E_FAIL, 0xFFFD, 2},      // unassigned
      {"\xFC\x4C", 2, E_FAIL, 0xFFFD, 2},      // beyond the table
      {"\xFC\xFC", 2, E_FAIL, 0xFFFD, 2},
      {"\x82", 1, S_OK, 0xFFFD, 0},            // cut: more is needed
      {"\x82\x20", 2, E_FAIL, 0xFFFD, 1},      // the blank is decoded next
      {"\x81\x7F", 2, E_FAIL, 0xFFFD, 1},
      {"\x80", 1, E_FAIL, 0xFFFD, 1},
      {"\xA0", 1, E_FAIL, 0xFFFD, 1},
      {"\xFD\x40", 2, E_FAIL, 0xFFFD, 1},
      {"\xFF", 1, E_FAIL, 0xFFFD, 1},
      {"", 0, E_FAIL, 0xFFFD, 0},
  };
  expectDecodes(codec.get(), decodes);
  const Decoded nul = decodeOne(codec.get(), std::string(1, '\0'));
  EXPECT_EQ(nul.result, S_OK);
  EXPECT_EQ(nul.cp, 0u);
  EXPECT_EQ(nul.count, 1);
  const EncodeCase encodes[] = {
      {0x3042, S_OK, "\x82\xA0"},
      {0xFF71, S_OK, "\xB1"},
      {0x2252, S_OK, "\x81\xE0"},  // JIS X 0208 over NEC row 13
      {0x2170, S_OK, "\xFA\x40"},  // IBM over NEC-selected
      {0x7E8A, S_OK, "\xFA\x5C"},
      {0x2160, S_OK, "\x87\x54"},  // NEC row 13 over IBM
      {0xFFE2, S_OK, "\x81\xCA"},
      {0x2225, S_OK, "\x81\x61"},
      {0xFF5E, S_OK, "\x81\x60"},
      {0x00A5, E_FAIL, "#"},
      {0x00A6, E_FAIL, "#"},
      {0x203E, E_FAIL, "#"},
      {0x301C, E_FAIL, "#"},
      {0x2016, E_FAIL, "#"},
      {0xE000, E_FAIL, "#"},
      {0xFFFD, E_FAIL, "#"},
      {0xFFE6, E_FAIL, "#"},
      {0xD83D, E_FAIL, "#"},
      {0x1F600, E_FAIL, "#"},
  };
  expectEncodes(codec.get(), encodes);
}

}  // namespace
