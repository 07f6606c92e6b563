// The Japanese codecs through the class library's converters, found by
// name as any caller finds them: whole texts against Python, also as they
// arrive in small pieces, the recovery from bad input, the run face
// against item-by-item conversion, and what text loses between the pages.
#include <fstream>
#include <random>

#include <qx/lang/String.h>
#include <qx/text/charset/CodecManager.h>

#include "chunked_convert.h"
#include "jp_fixture.h"
#include "plain_codec.h"

namespace {

using namespace codectest;
using qx::Reference;
using qx::text::charset::BTCCom;
using qx::text::charset::CTBCom;

Reference<ByteToCharConverter> decoder(const char16_t* name) {
  return Reference<ByteToCharConverter>(ByteToCharConverter::getConverter(name));
}

Reference<CharToByteConverter> encoder(const char16_t* name) {
  return Reference<CharToByteConverter>(CharToByteConverter::getConverter(name));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Page {
  const char16_t* name;   // as callers ask for it
  const char* progId;     // the codec's ProgID after "Quillet.CharCodec."
  const char* python;     // Python's codec
};

const Page kJpPages[] = {{u"EUC-JP", "EucJp", "euc_jp"}, {u"CP932", "CP932", "cp932"}};

TEST(JpCodecConverters, MegabyteTextsEqualPythonBothWaysAlsoAsTheyArrive) {
  qxtest::TempDir dir("qxjpcodecs_text");
  ASSERT_TRUE(dir.valid());
  const qxtest::PythonRun run = qxtest::runPythonScript("codecs/tests/reference.py", {"jptext", dir.path(), "66"});
  ASSERT_TRUE(run.ok()) << run.out;
  for (const Page& page : kJpPages) {
    SCOPED_TRACE(page.python);
    EXPECT_NE(run.out.find(std::string("ok ") + page.python + "\n"), std::string::npos);
    const std::string bytes = readFile(dir.file(std::string(page.python) + ".bin"));
    const std::string u16 = readFile(dir.file(std::string(page.python) + ".u16"));
    ASSERT_GE(bytes.size(), 1u << 20);
    std::u16string text(u16.size() / 2, u'\0');
    std::memcpy(text.data(), u16.data(), text.size() * 2);
    Outcome decoded;
    decoded.chars = text;
    decoded.inPos = static_cast<int32_t>(bytes.size());
    Outcome encoded;
    encoded.bytes = bytes;
    encoded.inPos = static_cast<int32_t>(text.size());
    // By name (with the codec's run face) and item by item.
    Reference<IQXCharCodec> codec = createCodec(page.progId);
    ASSERT_NE(codec.get(), nullptr);
    PlainCodec plain(codec.get());
    Reference<ByteToCharConverter> decoders[] = {decoder(page.name), Reference<ByteToCharConverter>(new BTCCom(&plain))};
    Reference<CharToByteConverter> encoders[] = {encoder(page.name), Reference<CharToByteConverter>(new CTBCom(&plain))};
    for (int way = 0; way < 2; ++way) {
      SCOPED_TRACE(way == 0 ? "by name" : "item by item");
      EXPECT_TRUE(decodeAsItArrives(decoders[way].get(), bytes, 1, 0) == decoded);
      EXPECT_TRUE(encodeAsItArrives(encoders[way].get(), text, 1, 0) == encoded);
      // Pieces of 1 to 7: a character cut between two pieces is whole in
      // the output.
      EXPECT_TRUE(decodeAsItArrives(decoders[way].get(), bytes, 7 + way, 7) == decoded);
      EXPECT_TRUE(encodeAsItArrives(encoders[way].get(), text, 9 + way, 7) == encoded);
    }
  }
}

TEST(JpCodecConverters, ATailThatTheEndOfTheInputCutsIsOneSubstitution) {
  const struct {
    const char16_t* name;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {u"EUC-JP", "A\xA4", u"A\uFFFD"},
      {u"EUC-JP", "\xA4\xA2\x8F\xA2", u"\u3042\uFFFD"},
      {u"EUC-JP", "\x8E", u"\uFFFD"},
      {u"CP932", "A\x82", u"A\uFFFD"},
      {u"CP932", "\x82\xA0\x82", u"\u3042\uFFFD"},
  };
  for (const auto& c : cases) {
    const qx::String s(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.name);
    EXPECT_TRUE(qxtest::text(s) == c.text) << hex(c.bytes);
  }
}

TEST(JpCodecConverters, BadInputIsSubstitutedAsTheCodecsRecoverFromIt) {
  const struct {
    const char16_t* name;
    std::string bytes;
    std::u16string text;
  } decodes[] = {
      // EUC-JP takes the whole sequence of the first byte.
      {u"EUC-JP", "\xA4\x41\x42", u"\uFFFD" u"B"},
      {u"EUC-JP", "\xAD\xA1\xA4\xA2", u"\uFFFD\u3042"},
      {u"EUC-JP", "\x80\x41\x8F\xA1\xA1z", u"\uFFFD\uFFFDz"},
      // CP932 a lead byte alone when no trail byte follows.
      {u"CP932", "\x82\x20\x41", u"\uFFFD A"},
      {u"CP932", "\xF0\x40\x41", u"\uFFFD" u"A"},
      {u"CP932", "\x80\xA0\xFD\xB1", u"\uFFFD\uFFFD\uFFFD\uFF71"},
  };
  for (const auto& c : decodes) {
    Reference<ByteToCharConverter> dec = decoder(c.name);
    EXPECT_TRUE(decodeAsItArrives(dec.get(), c.bytes, 1, 0).chars == c.text) << hex(c.bytes);
    EXPECT_TRUE(decodeAsItArrives(dec.get(), c.bytes, 2, 3).chars == c.text) << hex(c.bytes);
    // Strict: the first bad item is thrown, the input stopped before it.
    dec->setSubstitutionMode(false);
    const Outcome strict = decodeAsItArrives(dec.get(), c.bytes, 3, 0);
    EXPECT_EQ(strict.thrown, kUnmappable) << hex(c.bytes);
    EXPECT_TRUE(c.text.substr(0, strict.chars.size()) == strict.chars) << hex(c.bytes);
  }
  const struct {
    const char16_t* name;
    std::u16string text;
    std::string bytes;
  } encodes[] = {
      {u"EUC-JP", u"a\u00A5b\u203E", "a\\b~"},  // one way
      {u"EUC-JP", u"\u2016\u3042\U0001F600", "?\xA4\xA2?"},
      {u"CP932", u"a\u00A5b\u203E", "a?b?"},
      {u"CP932", u"\u3042\U0001F600\uFFE2", "\x82\xA0?\x81\xCA"},
  };
  for (const auto& c : encodes) {
    Reference<CharToByteConverter> enc = encoder(c.name);
    EXPECT_EQ(encodeAsItArrives(enc.get(), c.text, 1, 0).bytes, c.bytes) << qxtest::narrow(c.text);
    enc->setSubstitutionMode(false);
    const QXRESULT thrown = c.bytes.find('?') == std::string::npos ? 0 : kUnmappable;
    EXPECT_EQ(encodeAsItArrives(enc.get(), c.text, 1, 0).thrown, thrown) << qxtest::narrow(c.text);
  }
}

TEST(JpCodecRuns, AdaptersConvertAsItemByItem) {
  std::mt19937 random(20261217);
  for (const Page& page : kJpPages) {
    SCOPED_TRACE(page.python);
    Reference<IQXCharCodec> codec = createCodec(page.progId);
    PlainCodec plain(codec.get());
    for (int round = 0; round < 300; ++round) {
      const bool substitute = round % 2 == 0;
      // Bytes mostly of the page's shapes: ASCII, lead bytes and trail bytes.
      std::string bytes(static_cast<size_t>(random() % 64), '\0');
      for (char& b : bytes) {
        const uint32_t r = random() % 8;
        b = static_cast<char>(r < 2 ? random() % 0x80 : r < 4 ? 0x8E + random() % 2 : 0x80 + random() % 0x80);
      }
      std::u16string text(static_cast<size_t>(random() % 48), u'\0');
      static const char16_t kMix[] = {u'a', u'\u3042', u'\u4E00', 0xD83D, 0xDE00, u'\uFF71', u'\u00A5',
                                      u'\u02D8', u'\u2252', u'\uFFE2', u'\u301C', u'\u2016', 0};
      for (char16_t& c : text) c = random() % 2 ? kMix[random() % 13] : static_cast<char16_t>(0x3000 + random() % 0x6000);
      BTCCom withRuns(codec.get());
      BTCCom without(&plain);
      withRuns.setSubstitutionMode(substitute);
      without.setSubstitutionMode(substitute);
      EXPECT_TRUE(decodeInChunks(&withRuns, bytes, round) == decodeInChunks(&without, bytes, round)) << hex(bytes);
      EXPECT_TRUE(decodeAsItArrives(&withRuns, bytes, round, 5) == decodeAsItArrives(&without, bytes, round, 5))
          << hex(bytes);
      CTBCom encWithRuns(codec.get());
      CTBCom encWithout(&plain);
      encWithRuns.setSubstitutionMode(substitute);
      encWithout.setSubstitutionMode(substitute);
      EXPECT_TRUE(encodeInChunks(&encWithRuns, text, round) == encodeInChunks(&encWithout, text, round));
    }
  }
}

// Text between the two pages: a JIS X 0208 character whose code is the
// same in both but whose Unicode value differs is lost or changed.
TEST(JpCodecConverters, BetweenThePagesJisCharactersDifferOnlyInTheListedRows) {
  Reference<IQXCharCodec> eucjp = createCodec("EucJp");
  Reference<IQXCharCodec> cp932 = createCodec("CP932");
  std::map<int, std::pair<uint32_t, uint32_t>> differ;  // JIS code -> (EUC-JP, CP932)
  for (int row = 1; row <= 94; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      const int j1 = row + 0x20, j2 = cell + 0x20;
      const std::string euc = {static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)};
      const int lead = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
      const int trail = j2 + (j1 % 2 ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
      const std::string sjis = {static_cast<char>(lead), static_cast<char>(trail)};
      const Decoded a = decodeOne(eucjp.get(), euc);
      const Decoded b = decodeOne(cp932.get(), sjis);
      if (a.result == S_OK && b.result == S_OK && a.cp != b.cp) differ[j1 << 8 | j2] = {a.cp, b.cp};
      // Row 13 is NEC's in CP932 and empty in EUC-JP, as are rows 89 to 92,
      // where CP932 has the NEC-selected IBM extensions; elsewhere both hold
      // the same codes.
      if (row != 13 && row < 89) {
        EXPECT_EQ(a.result, b.result) << std::hex << (j1 << 8 | j2);
      }
    }
  }
  const std::map<int, std::pair<uint32_t, uint32_t>> listed = {
      {0x2141, {0x301C, 0xFF5E}}, {0x215D, {0x2212, 0xFF0D}}, {0x2171, {0x00A2, 0xFFE0}},
      {0x2172, {0x00A3, 0xFFE1}}, {0x224C, {0x00AC, 0xFFE2}}};
  EXPECT_EQ(differ, listed);
  // Across: CP932's characters of those codes through EUC-JP, and back.
  Reference<ByteToCharConverter> fromCp932 = decoder(u"CP932");
  Reference<CharToByteConverter> toEucJp = encoder(u"EUC-JP");
  const std::u16string windows = decodeAsItArrives(fromCp932.get(), "\x81\x60\x81\x7C\x81\x91\x81\x92\x81\xCA", 1, 0).chars;
  EXPECT_EQ(encodeAsItArrives(toEucJp.get(), windows, 1, 0).bytes, "\x8F\xA2\xB7????");
  Reference<ByteToCharConverter> fromEucJp = decoder(u"EUC-JP");
  Reference<CharToByteConverter> toCp932 = encoder(u"CP932");
  const std::u16string unix = decodeAsItArrives(fromEucJp.get(), "\xA1\xC1\xA1\xDD\xA1\xF1\xA1\xF2\xA2\xCC", 1, 0).chars;
  EXPECT_EQ(encodeAsItArrives(toCp932.get(), unix, 1, 0).bytes, "?????");
  // The tilde's round trip through EUC-JP's override row is whole.
  EXPECT_EQ(encodeAsItArrives(toCp932.get(), decodeAsItArrives(fromEucJp.get(), "\x8F\xA2\xB7", 1, 0).chars, 1, 0).bytes,
            "\x81\x60");
}

}  // namespace
