// Every page byte for byte and character for character against Python's
// codecs and glibc's iconv, at the codec itself.
#include <map>

#include "codec_fixture.h"

namespace {

using namespace codectest;

// The bytes each page leaves undefined, as the product defines them. Python
// leaves the same bytes undefined and maps every other byte alike.
const std::map<std::string, std::vector<int>> kUndefined = {
    {"CP1250", {0x81, 0x83, 0x88, 0x90, 0x98}},
    {"CP1251", {0x98}},
    {"CP1253", {0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xAA, 0xD2, 0xFF}},
    {"CP1254", {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}},
    {"CP1255", {0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F,
                0xCA, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFB, 0xFC, 0xFF}},
    {"CP1256", {}},
    {"CP1257", {0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F, 0xA1, 0xA5}},
    {"CP1258", {0x81, 0x8A, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9D, 0x9E}},
    {"CP737", {}},
    {"CP775", {}},
    {"CP850", {}},
    {"CP852", {}},
    {"CP855", {}},
    {"CP857", {0xD5, 0xE7, 0xF2}},
    {"CP858", {}},
    {"CP862", {}},
    {"CP866", {}},
};

struct Page {
  uint32_t decode[256];           // U+FFFD: undefined
  std::map<uint32_t, int> encode;  // character -> byte
};

// Python's answers for every page, from one run of the reference script.
const std::map<std::string, Page>& pythonPages() {
  static const std::map<std::string, Page> pages = [] {
    std::map<std::string, Page> all;
    std::vector<std::string> args = {"tables"};
    for (const char* p : kPages) args.push_back(p);
    const qxtest::PythonRun run = qxtest::runPythonScript("codecs/tests/reference.py", args);
    EXPECT_TRUE(run.ok()) << run.out;
    for (const char* p : kPages) std::fill(std::begin(all[p].decode), std::end(all[p].decode), 0xFFFD);
    for (const auto& f : run.fields()) {
      if (f.size() != 4) continue;
      Page& page = all[f[1]];
      if (f[0] == "D") page.decode[std::stoi(f[2], nullptr, 16)] = static_cast<uint32_t>(std::stoul(f[3], nullptr, 16));
      if (f[0] == "E" && f[3].size() == 2) page.encode[static_cast<uint32_t>(std::stoul(f[2], nullptr, 16))] = std::stoi(f[3], nullptr, 16);
      if (f[0] == "E" && f[3].size() != 2) ADD_FAILURE() << "Python encodes U+" << f[2] << " in " << f[1] << " to " << f[3];
    }
    return all;
  }();
  return pages;
}

// The codec's answer for one byte, with the count it consumed.
std::pair<uint32_t, int32_t> decodeOne(IQXCharCodec* codec, int byte) {
  const signed char b = static_cast<signed char>(byte);
  int32_t count = 1;
  uint32_t cp = 0xFFFD;
  EXPECT_EQ(codec->DecodeChar(&b, &count, &cp), S_OK);
  return {cp, count};
}

// The codec's bytes for one character, or -1 for a refusal (the buffer,
// preset to "#", must then be as it was).
int encodeOne(IQXCharCodec* codec, qx::util::RWByteBuffer* buffer, uint32_t c) {
  buffer->getWriteLock(1)[0] = '#';
  buffer->releaseWriteLock(1);
  const QXRESULT hr = codec->EncodeChar(c, buffer->asByteBuffer());
  if (QX_FAILED(hr)) {
    EXPECT_EQ(hr, static_cast<QXRESULT>(0x8BB34102)) << std::hex << c;
    EXPECT_EQ(contentOf(*buffer), "#") << std::hex << c;
    return -1;
  }
  EXPECT_EQ(buffer->getLength(), 1) << std::hex << c;
  return buffer->getLength() == 1 ? static_cast<unsigned char>(buffer->getData()[0]) : -2;
}

class EuroCodecPage : public ::testing::TestWithParam<const char*> {};

TEST_P(EuroCodecPage, DecodesEveryByteAsPythonAndLeavesUndefinedExactlyTheListedBytes) {
  const std::string page = GetParam();
  const Page& python = pythonPages().at(page);
  qx::Reference<IQXCharCodec> codec = createCodec(page);
  ASSERT_NE(codec.get(), nullptr);
  std::vector<int> undefined;
  for (int b = 0; b < 256; ++b) {
    const auto [cp, count] = decodeOne(codec.get(), b);
    EXPECT_EQ(count, 1) << std::hex << b;
    EXPECT_EQ(cp, python.decode[b]) << page << " byte 0x" << std::hex << b;
    if (cp == 0xFFFD) undefined.push_back(b);
  }
  EXPECT_EQ(undefined, kUndefined.at(page));
}

TEST_P(EuroCodecPage, EncodesEveryBmpCharacterAsPythonOrRefusesIt) {
  const std::string page = GetParam();
  const Page& python = pythonPages().at(page);
  qx::Reference<IQXCharCodec> codec = createCodec(page);
  ASSERT_NE(codec.get(), nullptr);
  qx::Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer(16));
  int mismatches = 0;
  for (uint32_t c = 0; c <= 0xFFFF && mismatches < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto it = python.encode.find(c);
    const int expected = it == python.encode.end() ? -1 : it->second;
    const int got = encodeOne(codec.get(), buffer.get(), c);
    if (got != expected) {
      ++mismatches;
      ADD_FAILURE() << page << " U+" << std::hex << c << ": " << got << ", Python " << expected;
    }
  }
}

// Characters glibc encodes that the page itself does not hold: the
// combining tone marks U+0340 and U+0341, which glibc writes as the
// grave and acute accents they are canonically equal to.
const std::map<std::pair<std::string, uint32_t>, int> kIconvExtras = {
    {{"CP1258", 0x0340}, 0xCC},
    {{"CP1258", 0x0341}, 0xEC},
};

TEST_P(EuroCodecPage, AgreesWithIconvCharacterByCharacter) {
  const std::string page = GetParam();
  qx::Reference<IQXCharCodec> codec = createCodec(page);
  ASSERT_NE(codec.get(), nullptr);
  iconv_t toUcs = iconv_open("UCS-4BE", page.c_str());
  iconv_t fromUcs = iconv_open(page.c_str(), "UCS-4BE");
  ASSERT_NE(toUcs, reinterpret_cast<iconv_t>(-1)) << page;
  ASSERT_NE(fromUcs, reinterpret_cast<iconv_t>(-1)) << page;
  for (int b = 0; b < 256; ++b) {
    const std::string theirs = iconvOne(toUcs, std::string(1, static_cast<char>(b)));
    const uint32_t ours = decodeOne(codec.get(), b).first;
    EXPECT_EQ(ours == 0xFFFD ? std::string() : ucs4(ours), theirs) << page << " byte 0x" << std::hex << b;
  }
  qx::Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer(16));
  int mismatches = 0;
  int decomposed = 0;
  for (uint32_t c = 0; c <= 0xFFFF && mismatches < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string theirs = iconvOne(fromUcs, ucs4(c));
    const int ours = encodeOne(codec.get(), buffer.get(), c);
    // glibc writes precomposed Hebrew and Vietnamese letters as a base
    // letter and combining marks; the page itself has no byte for them.
    if (theirs.size() > 1 && (page == "CP1255" || page == "CP1258") && ours == -1) {
      ++decomposed;
      continue;
    }
    const std::string mine = ours < 0 ? std::string() : std::string(1, static_cast<char>(ours));
    const auto extra = kIconvExtras.find({page, c});
    if (extra != kIconvExtras.end()) {
      EXPECT_EQ(theirs, std::string(1, static_cast<char>(extra->second))) << page << " U+" << std::hex << c;
      EXPECT_EQ(ours, -1) << page << " U+" << std::hex << c;
      continue;
    }
    if (mine != theirs) {
      ++mismatches;
      ADD_FAILURE() << page << " U+" << std::hex << c;
    }
  }
  if (page != "CP1255" && page != "CP1258") {
    EXPECT_EQ(decomposed, 0);
  }
  iconv_close(toUcs);
  iconv_close(fromUcs);
}

INSTANTIATE_TEST_SUITE_P(AllPages, EuroCodecPage, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
