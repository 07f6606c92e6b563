// The pages through the class library's converters, found by name as any
// caller finds them: whole texts against Python, the edge cases of the
// codec contract, and the run face against character-by-character
// conversion.
#include <fstream>
#include <random>

#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>
#include <qx/text/charset/CodecManager.h>

#include "chunked_convert.h"
#include "codec_fixture.h"
#include "plain_codec.h"

namespace {

using namespace codectest;
using qx::Reference;
using qx::text::charset::ByteToCharConverter;
using qx::text::charset::CharToByteConverter;
using qx::text::charset::InvalidCharacterException;
using qx::text::charset::UnmappableCharacterException;

// Expected for a surrogate without its partner: 0xDE00 alone at the codec, or 0xD83D followed by
// 'y' through a converter.
constexpr QXRESULT kInvalid = static_cast<QXRESULT>(0x8BB34101);
// Expected for a character the page has no byte for, such as U+4E00 in CP1250; a converter throws
// it only with substitution off.
constexpr QXRESULT kUnmappable = static_cast<QXRESULT>(0x8BB34102);

// An unknown name surfaces as an UnknownEncodingException, not as a null reference. The widened
// name is a local because getConverter takes a bare pointer, which must stay valid during the
// call.
Reference<ByteToCharConverter> decoder(const std::string& name) {
  const std::u16string n = wide(name);
  return Reference<ByteToCharConverter>(ByteToCharConverter::getConverter(n.c_str()));
}

Reference<CharToByteConverter> encoder(const std::string& name) {
  const std::u16string n = wide(name);
  return Reference<CharToByteConverter>(CharToByteConverter::getConverter(n.c_str()));
}

// Converts everything in one call and cuts the result to the units written. The buffer is sized
// for pages that give at most one UTF-16 unit per byte; the extra unit keeps it non-empty for
// empty input. An input index short of the end is reported as a failure.
std::u16string decodeAll(ByteToCharConverter* dec, const std::string& bytes) {
  std::u16string out(bytes.size() + 1, u'\0');
  int32_t ip = 0, op = 0;
  dec->convert(reinterpret_cast<const signed char*>(bytes.data()), &ip, static_cast<int32_t>(bytes.size()),
               out.data(), &op, static_cast<int32_t>(out.size()));
  EXPECT_EQ(ip, static_cast<int32_t>(bytes.size()));
  out.resize(static_cast<size_t>(op));
  return out;
}

// The reverse of decodeAll, with eight spare bytes beyond one per UTF-16 unit. A conversion that
// throws leaves this function without returning the partial output.
std::string encodeAll(CharToByteConverter* enc, const std::u16string& text) {
  std::string out(text.size() + 8, '\0');
  int32_t ip = 0, op = 0;
  enc->convert(text.data(), &ip, static_cast<int32_t>(text.size()), reinterpret_cast<signed char*>(out.data()), &op,
               static_cast<int32_t>(out.size()));
  EXPECT_EQ(ip, static_cast<int32_t>(text.size()));
  out.resize(static_cast<size_t>(op));
  return out;
}

// A file that cannot be opened gives an empty string and no failure here; the comparison with the
// expected text has to catch it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Seeded text of the page's defined bytes, 1 MiB.
std::string pageText(const std::string& page, uint32_t seed) {
  // Each byte is decoded by itself, and those that come out as U+FFFD are left out: a replaced
  // byte could not be recovered when the text is encoded again.
  Reference<ByteToCharConverter> dec = decoder(page);
  std::vector<char> defined;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    if (decodeAll(dec.get(), one) != u"\uFFFD") defined.push_back(static_cast<char>(b));
  }
  // The standard fixes the output of mt19937, and a plain remainder is used on it, so a seed gives
  // the same text with every standard library.
  std::mt19937 random(seed);
  std::string text(1 << 20, '\0');
  for (char& c : text) c = defined[random() % defined.size()];
  return text;
}

TEST(EuroCodecConverters, WholeTextsByNameAndAliasEqualPythonBothWays) {
  qxtest::TempDir dir("qxeurocodecs_text");
  ASSERT_TRUE(dir.valid());
  std::vector<std::string> args = {"roundtrip", dir.path()};
  std::map<std::string, std::string> bytes;
  uint32_t seed = 1;
  for (const char* page : kPages) {
    // Each page gets a seed of its own, and the bytes are kept for comparison after Python has
    // run.
    bytes[page] = pageText(page, seed++);
    dir.write(std::string(page) + ".bin", bytes[page]);
    args.push_back(page);
  }
  // One Python run handles all the pages: it is given the folder with the .bin files, and its
  // decoded text is read back below from .u16 files in the same folder.
  const qxtest::PythonRun run = qxtest::runPythonScript("codecs/tests/reference.py", args);
  ASSERT_TRUE(run.ok()) << run.out;
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    EXPECT_NE(run.out.find(std::string("ok ") + page + "\n"), std::string::npos);
    const std::string u16 = readFile(dir.file(std::string(page) + ".u16"));
    std::u16string python(u16.size() / 2, u'\0');
    // The file is taken as UTF-16 in the byte order of this machine, without conversion. A byte
    // order mark would count as a character and break the comparison.
    std::memcpy(python.data(), u16.data(), python.size() * 2);
    std::vector<std::string> names = {page};
    // rfind with position 0 tests for a prefix: CP1250 also gets the name WINDOWS-1250, while
    // CP850 gets only its lower-case form.
    if (std::string(page).rfind("CP125", 0) == 0) names.push_back("WINDOWS-" + std::string(page).substr(2));
    names.push_back(lower(page));
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      Reference<ByteToCharConverter> dec = decoder(name);
      Reference<CharToByteConverter> enc = encoder(name);
      ASSERT_NE(dec.get(), nullptr);
      ASSERT_NE(enc.get(), nullptr);
      // Whichever alias found the converter, it reports the page's own name.
      EXPECT_EQ(qxtest::narrow(dec->getEncodingName()), page);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing texts of a million characters.
      EXPECT_TRUE(decodeAll(dec.get(), bytes[page]) == python);
      EXPECT_TRUE(encodeAll(enc.get(), python) == bytes[page]);
    }
  }
}

// 1249 and 1259 lie just outside the 1250 to 1258 range.
TEST(EuroCodecConverters, UnknownPageNamesFindNoConverter) {
  EXPECT_THROW(decoder("CP1249"), qx::text::charset::UnknownEncodingException);
  EXPECT_THROW(encoder("WINDOWS-1259"), qx::text::charset::UnknownEncodingException);
}

// ---------------------------------------------------------------------------
// The codec contract's edge cases, at the codec and through the converters.

TEST(EuroCodecContract, DecodeCharConsumesOneByteOrNothing) {
  Reference<IQXCharCodec> cp1250 = createCodec("CP1250");
  struct Case {
    std::string bytes;
    int32_t available;
    uint32_t cp;
    int32_t consumed;
  };
  const Case cases[] = {
      {"\x80", 1, 0x20AC, 1},         // the euro sign
      {"\x81", 1, 0xFFFD, 1},         // undefined: replaced, and stepped over
      {"\x8A\x41\x42\x43\x44", 5, 0x0160, 1},
      {"A", 0, 0xFFFD, 0},            // nothing available
      {"A", -3, 0xFFFD, 0},
  };
  for (const Case& c : cases) {
    // The count goes in as the bytes offered and comes back as the bytes consumed, so it is set
    // anew for each call.
    int32_t count = c.available;
    // A preset other than U+FFFD proves that the codec itself writes the replacement, even when it
    // consumes nothing.
    uint32_t cp = 0x1234;
    EXPECT_EQ(cp1250->DecodeChar(reinterpret_cast<const signed char*>(c.bytes.data()), &count, &cp), S_OK);
    EXPECT_EQ(cp, c.cp) << c.available;
    EXPECT_EQ(count, c.consumed) << c.available;
  }
  // CP1256 defines all 256 bytes, so none may leave or produce U+FFFD.
  Reference<IQXCharCodec> cp1256 = createCodec("CP1256");
  for (int b = 0; b < 256; ++b) {
    const signed char byte = static_cast<signed char>(b);
    int32_t count = 1;
    uint32_t cp = 0xFFFD;
    cp1256->DecodeChar(&byte, &count, &cp);
    EXPECT_NE(cp, 0xFFFDu) << b;
  }
}

TEST(EuroCodecContract, EncodeCharWritesOneByteOrLeavesTheBufferAsItWas) {
  Reference<IQXCharCodec> cp1250 = createCodec("CP1250");
  struct Case {
    uint32_t cp;
    QXRESULT result;
    std::string after;  // the buffer held "##" before
  };
  const Case cases[] = {
      {0x20AC, S_OK, "\x80"},
      {0x0000, S_OK, std::string(1, '\0')},
      {0x0041, S_OK, "A"},
      {0x4E00, kUnmappable, "##"},  // outside the page: reported, not replaced
      {0xD83D, S_OK, ""},           // leading surrogate: the caller holds it
      {0xDE00, kInvalid, "##"},     // trailing surrogate alone
      {0x1F600, E_FAIL, "##"},      // beyond the page's reach
      {0x110000, E_FAIL, "##"},
      {0x0041, S_OK, "A"},          // nothing was held from the calls before
  };
  // The buffer is new for each row but the codec is shared, so a surrogate kept from an earlier
  // row would spoil the last one.
  for (const Case& c : cases) {
    Reference<qx::util::RWByteBuffer> buffer = bytesOf("##");
    EXPECT_EQ(cp1250->EncodeChar(c.cp, buffer->asByteBuffer()), c.result) << std::hex << c.cp;
    EXPECT_EQ(contentOf(*buffer), c.after) << std::hex << c.cp;
  }
  // Two calls for a pair: nothing, then a refusal of the joined character.
  Reference<qx::util::RWByteBuffer> buffer = bytesOf("##");
  EXPECT_EQ(cp1250->EncodeChar(0xD83D, buffer->asByteBuffer()), S_OK);
  // The answer is the one 0xDE00 gets alone in the table, not the E_FAIL that U+1F600 gets when
  // passed whole.
  EXPECT_EQ(cp1250->EncodeChar(0xDE00, buffer->asByteBuffer()), kInvalid);
  EXPECT_EQ(cp1250->EncodeChar(0x41, nullptr), E_POINTER);
}

struct EncodeCase {
  std::u16string text;
  bool substitute;
  std::string bytes;   // with substitution
  QXRESULT thrown;     // 0: none
};

TEST(EuroCodecContract, ConvertersSubstituteOrThrowForCharactersOutsideThePage) {
  const EncodeCase cases[] = {
      {u"a\u4E00b", true, "a?b", 0},
      {u"a\u4E00b", false, "a", kUnmappable},
      {u"\U0001F600A", true, "?A", 0},
      {u"\U0001F600A", false, "", kUnmappable},
      {u"\u20AC\U0001F600\u20AC", true, "\x80?\x80", 0},
      {std::u16string{u'x', 0xDE00}, true, "x", kInvalid},        // trailing surrogate alone
      {std::u16string{u'x', 0xD83D, u'y'}, true, "x", kInvalid},  // leading surrogate alone
  };
  for (const EncodeCase& c : cases) {
    // A new converter for each row keeps the substitution mode and any pending leading surrogate
    // from reaching the next.
    Reference<CharToByteConverter> enc = encoder("CP1250");
    enc->setSubstitutionMode(c.substitute);
    std::string out(16, '\0');
    // The indexes live outside the try block because op is still needed after an exception, to cut
    // the output to what was written.
    int32_t ip = 0, op = 0;
    QXRESULT thrown = 0;
    try {
      enc->convert(c.text.data(), &ip, static_cast<int32_t>(c.text.size()), reinterpret_cast<signed char*>(out.data()),
                   &op, static_cast<int32_t>(out.size()));
    } catch (const qx::Exception& e) {
      thrown = e.getResult();
    }
    out.resize(static_cast<size_t>(op));
    EXPECT_EQ(thrown, c.thrown) << qxtest::narrow(c.text);
    EXPECT_EQ(out, c.bytes) << qxtest::narrow(c.text);
  }
  // The exception types callers catch.
  Reference<CharToByteConverter> strict = encoder("CP1251");
  strict->setSubstitutionMode(false);
  const std::u16string han = u"\u4E00";
  signed char byte = 0;
  int32_t ip = 0, op = 0;
  EXPECT_THROW(strict->convert(han.data(), &ip, 1, &byte, &op, 1), UnmappableCharacterException);
  Reference<ByteToCharConverter> dec = decoder("CP1250");
  dec->setSubstitutionMode(false);
  // At the codec, 0x81 succeeds with U+FFFD; with substitution off, the converter has to turn that
  // replacement into an exception.
  const signed char undefined = static_cast<signed char>(0x81);
  char16_t unit = 0;
  ip = op = 0;
  EXPECT_THROW(dec->convert(&undefined, &ip, 1, &unit, &op, 1), UnmappableCharacterException);
}

// ---------------------------------------------------------------------------
// The run face: the adapters over a codec that answers it convert exactly as
// over the same codec reached through IQXCharCodec alone.

TEST(EuroCodecRuns, AdaptersConvertAsCharacterByCharacter) {
  std::mt19937 random(20261217);
  for (const char* page : {"CP1250", "CP1253", "CP1255", "CP857", "CP866"}) {
    SCOPED_TRACE(page);
    Reference<IQXCharCodec> codec = createCodec(page);
    // The wrapper answers no interface beyond IQXCharCodec and IQXUnknown, which hides the run
    // face. It is not reference counted, so it must outlive the converters made over it in the
    // loop.
    PlainCodec plain(codec.get());
    for (int round = 0; round < 200; ++round) {
      // Even rounds substitute and odd rounds are strict, so both modes get 100 rounds per page.
      const bool substitute = round % 2 == 0;
      std::string bytes(static_cast<size_t>(random() % 64), '\0');
      // A quarter of the bytes are forced into the upper half, which raises its share to about
      // five in eight. Lengths run from 0 to 63, so empty input occurs too.
      for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 0x100);
      std::u16string text(static_cast<size_t>(random() % 64), u'\0');
      // The remainder by 9 below must match the number of entries here. The two surrogates land
      // alone or, by chance, as a pair; U+4E00 and U+05D0 lie above the 0x500 limit of the other
      // draws.
      static const char16_t kMix[] = {u'a', u'\u20AC', u'\u4E00', 0xD83D, 0xDE00, u'\u0416', u'\u05D0', u'\u00E7', 0};
      for (char16_t& c : text) c = random() % 3 == 0 ? kMix[random() % 9] : static_cast<char16_t>(random() % 0x500);
      qx::text::charset::BTCCom withRuns(codec.get());
      qx::text::charset::BTCCom without(&plain);
      withRuns.setSubstitutionMode(substitute);
      without.setSubstitutionMode(substitute);
      EXPECT_TRUE(decodeInChunks(&withRuns, bytes, round) == decodeInChunks(&without, bytes, round));
      // These are built anew in each round, so a surrogate left pending at the end of one text
      // cannot affect the next.
      qx::text::charset::CTBCom encWithRuns(codec.get());
      qx::text::charset::CTBCom encWithout(&plain);
      encWithRuns.setSubstitutionMode(substitute);
      encWithout.setSubstitutionMode(substitute);
      EXPECT_TRUE(encodeInChunks(&encWithRuns, text, round) == encodeInChunks(&encWithout, text, round));
    }
  }
}

}  // namespace
