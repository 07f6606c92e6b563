// The EUC-JP codec code by code and character by character against
// Python's euc_jp and glibc's EUC-JP, its edge cases at IQXCharCodec, its
// table, and the linking of the table by threads that create codecs at once.
#include <latch>
#include <thread>

#include "jp_fixture.h"
#include "qxeucjp/eucjpcodec.h"

namespace {

using namespace codectest;

// Where the product differs from Python's euc_jp on purpose.
const std::map<std::string, uint32_t> kEucJpRows = {{"\xA1\xC2", 0x2225}, {"\x8F\xA2\xB7", 0xFF5E}};

// Every sequence the codec reads: one byte below 0x80, three after 0x8F,
// two after any other byte.
std::vector<std::string> eucJpSequences() {
  std::vector<std::string> all;
  for (int b = 0; b < 0x80; ++b) all.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = 0x80; lead < 0x100; ++lead) {
    if (lead == 0x8F) continue;
    for (int t = 0; t < 0x100; ++t) all.push_back({static_cast<char>(lead), static_cast<char>(t)});
  }
  for (int a = 0; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) all.push_back({'\x8F', static_cast<char>(a), static_cast<char>(b)});
  }
  return all;
}

TEST(EucJpCodec, DecodesEveryCodeAsPythonAndGlibcAndRefusesEveryOtherSequence) {
  qx::Reference<IQXCharCodec> codec = createCodec("EucJp");
  ASSERT_NE(codec.get(), nullptr);
  const PythonCodec& python = pythonCodec("euc_jp");
  ASSERT_EQ(python.decode.size(), 13137u);
  iconv_t glibc = iconv_open("UCS-4BE", "EUC-JP");
  ASSERT_NE(glibc, reinterpret_cast<iconv_t>(-1));
  int decoded = 0;
  int mismatches = 0;
  for (const std::string& seq : eucJpSequences()) {
    if (mismatches > 10) break;
    const Decoded d = decodeOne(codec.get(), seq);
    const auto row = kEucJpRows.find(seq);
    const auto py = python.decode.find(seq);
    const int32_t length = static_cast<int32_t>(seq.size());
    bool ok;
    if (row != kEucJpRows.end() || py != python.decode.end()) {
      const uint32_t expected = row != kEucJpRows.end() ? row->second : py->second;
      ok = d.result == S_OK && d.cp == expected && d.count == length;
      ++decoded;
    } else {
      // Refused, the whole sequence taken with its first byte.
      ok = d.result == E_FAIL && d.cp == 0xFFFD && d.count == length;
    }
    // glibc reads 0x80-0x8D and 0x90-0x9F as C1 controls and keeps Unicode's
    // mapping of 0xA1C2; otherwise it decodes exactly what the codec does.
    const unsigned char first = static_cast<unsigned char>(seq[0]);
    const bool c1 = first >= 0x80 && first <= 0x9F && first != 0x8E && first != 0x8F;
    if (ok && !c1 && seq != "\xA1\xC2") {
      ok = iconvOne(glibc, seq) == (d.result == S_OK ? ucs4(d.cp) : std::string());
    }
    if (!ok) {
      ++mismatches;
      ADD_FAILURE() << hex(seq) << ": result " << std::hex << d.result << " U+" << d.cp << " count " << d.count;
    }
  }
  EXPECT_EQ(decoded, 13137);
  iconv_close(glibc);
}

TEST(EucJpCodec, EncodesEveryCharacterAsPythonAndGlibcButTheProductsRows) {
  qx::Reference<IQXCharCodec> codec = createCodec("EucJp");
  ASSERT_NE(codec.get(), nullptr);
  const PythonCodec& python = pythonCodec("euc_jp");
  iconv_t glibc = iconv_open("EUC-JP", "UCS-4BE");
  ASSERT_NE(glibc, reinterpret_cast<iconv_t>(-1));
  // Python's mapping of these characters is replaced by the product's rows.
  const std::map<uint32_t, std::string> rows = {{0x2225, "\xA1\xC2"}, {0x2016, ""}, {0xFF5E, "\x8F\xA2\xB7"}};
  qx::Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer(16));
  int encodable = 0;
  int mismatches = 0;
  for (uint32_t c = 0; c <= 0x10000 && mismatches < 10; ++c) {
    const Encoded e = encodeOne(codec.get(), buffer.get(), c);
    std::string expected;
    if (const auto row = rows.find(c); row != rows.end()) {
      expected = row->second;
    } else if (const auto py = python.encode.find(c); py != python.encode.end()) {
      expected = py->second;
    }
    // A refusal leaves the buffer as it was.
    bool ok = expected.empty() ? e.result == E_FAIL && e.bytes == "#" : e.result == S_OK && e.bytes == expected;
    if (!expected.empty()) ++encodable;
    // glibc: the C1 controls as single bytes, U+2016 as 0xA1C2.
    if (ok && c < 0xD800 && !(c >= 0x80 && c <= 0x9F) && c != 0x2016 && c != 0x2225) {
      ok = iconvOne(glibc, ucs4(c)) == expected;
    }
    if (!ok) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << c << ": result " << e.result << " bytes " << hex(e.bytes) << ", expected "
                    << hex(expected);
    }
  }
  EXPECT_EQ(encodable, 13139);
  iconv_close(glibc);
}

TEST(EucJpCodec, EdgeCases) {
  qx::Reference<IQXCharCodec> codec = createCodec("EucJp");
  ASSERT_NE(codec.get(), nullptr);
  const DecodeCase decodes[] = {
      {"\xA4\xA2", 2, S_OK, 0x3042, 2},
      {"\x8E\xB1", 2, S_OK, 0xFF71, 2},              // half-width katakana
      {"\x8F\xA2\xAF", 3, S_OK, 0x02D8, 3},          // JIS X 0212
      {"\x5C", 1, S_OK, 0x005C, 1},
      {"\x7E", 1, S_OK, 0x007E, 1},
      {"\x7F", 1, S_OK, 0x007F, 1},
      {"\xA1\xC0", 2, S_OK, 0xFF3C, 2},
      {"\xA1\xC1", 2, S_OK, 0x301C, 2},
      {"\xA1\xC2", 2, S_OK, 0x2225, 2},
      {"\x8F\xA2\xB7", 3, S_OK, 0xFF5E, 3},
      {"\xA1\xDD", 2, S_OK, 0x2212, 2},
      {"\xA2\xCC", 2, S_OK, 0x00AC, 2},
      {"\xA4\xA2\x41\x42\x43", 5, S_OK, 0x3042, 2},  // one character of five bytes
      // Cut by the end of the bytes: nothing taken, more needed.
      {"\xA4", 1, S_OK, 0xFFFD, 0},
      {"\x8F\xA2", 2, S_OK, 0xFFFD, 0},
      {"\x8E", 1, S_OK, 0xFFFD, 0},
      {"\x80", 1, S_OK, 0xFFFD, 0},
      {"", 0, S_OK, 0xFFFD, 0},
      // No mapping: the whole length of the first byte's sequence goes.
      {"\xA4\x41", 2, E_FAIL, 0xFFFD, 2},
      {"\xAD\xA1", 2, E_FAIL, 0xFFFD, 2},            // row 13 is not mapped
      {"\xA9\xA1", 2, E_FAIL, 0xFFFD, 2},
      {"\xF5\xA1", 2, E_FAIL, 0xFFFD, 2},
      {"\x8E\xE0", 2, E_FAIL, 0xFFFD, 2},
      {"\x80\x41", 2, E_FAIL, 0xFFFD, 2},            // invalid first bytes
      {"\x9F\xA1", 2, E_FAIL, 0xFFFD, 2},
      {"\xA0\xA1", 2, E_FAIL, 0xFFFD, 2},
      {"\xFF\xFF", 2, E_FAIL, 0xFFFD, 2},
      {"\x8F\xA1\xA1", 3, E_FAIL, 0xFFFD, 3},
  };
  expectDecodes(codec.get(), decodes);
  const EncodeCase encodes[] = {
      {0x3042, S_OK, "\xA4\xA2"},
      {0x02D8, S_OK, "\x8F\xA2\xAF"},
      {0xFF71, S_OK, "\x8E\xB1"},
      {0x005C, S_OK, "\x5C"},
      {0x00A5, S_OK, "\x5C"},  // one way
      {0x203E, S_OK, "\x7E"},  // one way
      {0x2225, S_OK, "\xA1\xC2"},
      {0xFF5E, S_OK, "\x8F\xA2\xB7"},
      {0x2016, E_FAIL, "#"},
      {0x1F600, E_FAIL, "#"},
      {0xD83D, E_FAIL, "#"},  // no bytes: the caller holds a leading surrogate
      {0xFFFD, E_FAIL, "#"},
      {0x13042, E_FAIL, "#"},  // the whole value is compared, not its low bits
  };
  expectEncodes(codec.get(), encodes);
  int32_t count = 1;
  EXPECT_EQ(codec->DecodeChar(nullptr, &count, nullptr), E_POINTER);
}

TEST(EucJpTable, HoldsTheRecordsSortedByUnicodeValue) {
  const qxeucjp::CharMapRecord* records = qxeucjp::CQXCharCodecEucJp::records();
  const size_t n = qxeucjp::CQXCharCodecEucJp::recordCount();
  ASSERT_EQ(n, 13139u);
  EXPECT_EQ(records[0].unicode, 0u);
  EXPECT_EQ(records[n - 1].unicode, 0xFFE5u);
  for (size_t i = 1; i < n; ++i) ASSERT_LT(records[i - 1].unicode, records[i].unicode) << i;
  // The one-way records come after the ASCII ones, whose codes they share.
  std::map<uint32_t, size_t> firstOfCode;
  for (size_t i = 0; i < n; ++i) firstOfCode.emplace(records[i].code, i);
  for (uint32_t c : {0x00A5u, 0x203Eu}) {
    const auto it = std::find_if(records, records + n, [c](const qxeucjp::CharMapRecord& r) { return r.unicode == c; });
    ASSERT_NE(it, records + n);
    EXPECT_LT(firstOfCode.at(it->code), static_cast<size_t>(it - records));
    EXPECT_EQ(records[firstOfCode.at(it->code)].unicode, it->code);
  }
  EXPECT_EQ(firstOfCode.size(), n - 2);
}

// The table's first construction in this process; nothing else in the
// suite constructs one.
TEST(CodecEucJpLinking, EightThreadsCreatingCodecsAtOnceLinkTheTableOnce) {
  ASSERT_EQ(qxeucjp::CQXCharCodecEucJp::linkCount(), 0);
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      qx::Reference<IQXCharCodec> codec(new qx::qcom::AggObject<qxeucjp::CQXCharCodecEucJp>(nullptr));
      const std::string bytes = "\xA4\xA2\x8F\xA2\xAF\x8E\xB1";
      int32_t count = static_cast<int32_t>(bytes.size());
      uint32_t cp = 0xFFFD;
      codec->DecodeChar(reinterpret_cast<const signed char*>(bytes.data()), &count, &cp);
      qx::Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer(4));
      if (cp == 0x3042 && count == 2 && codec->EncodeChar(0x02D8, buffer->asByteBuffer()) == S_OK &&
          contentOf(*buffer) == "\x8F\xA2\xAF")
        ++right;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(right.load(), kThreads);
  EXPECT_EQ(qxeucjp::CQXCharCodecEucJp::linkCount(), 1);
}

}  // namespace
