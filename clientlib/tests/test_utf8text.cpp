// UTF-8 and code-page helpers.
#include <qlclient/utf8text.h>

#include <qxcore/qxstring.h>

#include <cstring>
#include <string>

#include "clientref.h"
#include "clienttest.h"

using namespace qltest;

namespace {

// Checks the UTF-8 primitives and the code-page converter, with fixed rows and with reference
// lines from clientReference. decode and encode wrap the single-character calls: decode passes the
// string's own end as the limit, and encode returns a '#'-filled buffer in which untouched bytes
// show. The tests climb from single characters through folding, comparing, copying and stepping to
// whole-buffer conversion and the process-wide charset names. The last two belong together: the
// disabled one holds the checks, and the other runs it through runChild under a different code
// page.
uint32_t decode(const std::string& bytes) {
  return xUtf8DecodeChar(bytes.c_str(), bytes.c_str() + bytes.size());
}

// The first four bytes come back whatever was written, so "####" means nothing was, and a
// three-byte character is followed by a '#' that callers cut off with substr(0, 3). room must stay
// within the eight bytes of out.
std::string encode(uint32_t c, size_t room, int32_t* result) {
  char out[8];
  std::memset(out, '#', sizeof out);
  *result = xUtf8EncodeChar(c, out, out + room);
  return std::string(out, 4);
}

}  // namespace

// Zero is the answer for a refused sequence: overlong forms, stray continuation bytes, five-byte
// leads and anything above 0x10FFFF. E0 80 80 is overlong and refused, while E0 A0 80 is the
// smallest three-byte form and gives 0x800. Encoded surrogates pass: ED A0 80 gives 0xD000 + (0x20
// << 6) = 0xD800.
TEST(Utf8Decode, ThePartsRules) {
  struct Row {
    std::string bytes;
    uint32_t expected;
  } rows[] = {
      {"\xC0\x80", 0},         {"\xE0\x80\x80", 0},     {"\xF0\x80\x80\x80", 0}, {"\xF4\x90\x80\x80", 0},
      {"\xF5\x80\x80\x80", 0}, {"\xF8\x88\x80\x80\x80", 0}, {"\xED\xA0\x80", 0xD800}, {"\xC3\xA9", 0xE9},
      {"\xE2\x82\xAC", 0x20AC}, {"\xF4\x8F\xBF\xBF", 0x10FFFF}, {"\xF0\x9F\x98\x80", 0x1F600}, {"A", 'A'},
      {"\xC1\xBF", 0},         {"\x80", 0},             {"\xE0\xA0\x80", 0x800},
  };
  for (const auto& row : rows) EXPECT_EQ(decode(row.bytes), row.expected) << toHex(row.bytes);
  // A two-byte lead right before the terminating zero.
  const char cut[] = "\xC3";
  // The limit is the address of the terminator, so the lead byte has no continuation byte inside
  // the range.
  EXPECT_EQ(xUtf8DecodeChar(cut, cut + 1), 0u);
  const char cutEarly[] = "\xE2\x82";
  EXPECT_EQ(xUtf8DecodeChar(cutEarly, cutEarly + 2), 0u);
}

TEST(Utf8Decode, AgreesWithPythonsStrictDecoderExceptOnEncodedSurrogates) {
  const auto lines = clientReference("utf8 2207 20000");
  ASSERT_EQ(lines.size(), 20000u);
  int valid = 0, surrogates = 0, others = 0;
  for (const auto& line : lines) {
    // A line holds the bytes in hex and the expected code point in decimal, with 0 for a sequence
    // that the reference refuses.
    ASSERT_EQ(line.size(), 2u);
    const std::string bytes = fromHex(line[0]);
    const uint32_t expected = static_cast<uint32_t>(std::stoul(line[1]));
    const uint32_t got = decode(bytes);
    if (expected) ++valid;
    if (got == expected) continue;
    // The one difference allowed: the reference refuses an encoded surrogate, and the decoder here
    // returns its value.
    if (expected == 0 && got >= 0xD800 && got <= 0xDFFF) {
      ++surrogates;
      continue;
    }
    ++others;
    ADD_FAILURE() << line[0] << " python " << expected << " here " << got;
    // Leaves after the eleventh mismatch, so that a broken decoder does not flood the log.
    if (others > 10) break;
  }
  EXPECT_EQ(others, 0);
  // These two keep the loop from passing for want of material: the sample must hold plenty of
  // decodable characters and at least one surrogate.
  EXPECT_GT(valid, 2000);
  EXPECT_GT(surrogates, 0);
}

TEST(Utf8Encode, LimitsSurrogatesAndRoom) {
  int32_t rc = 0;
  EXPECT_EQ(encode(0x10FFFF, 4, &rc), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(rc, 0);
  // Four bytes carry 21 bits, so 0x1FFFFF is the last value encoded as itself, although Unicode
  // ends at 0x10FFFF. From 0x200000 on, U+FFFD is written instead and the result is still 0.
  EXPECT_EQ(encode(0x1FFFFF, 4, &rc), "\xF7\xBF\xBF\xBF");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(encode(0x200000, 4, &rc).substr(0, 3), "\xEF\xBF\xBD");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(encode(0x80000000u, 4, &rc).substr(0, 3), "\xEF\xBF\xBD");
  // A surrogate gives -1 and a lack of room -2. Neither leaves a partial sequence behind.
  EXPECT_EQ(encode(0xDC00, 4, &rc), "####");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(encode(0x20AC, 2, &rc), "####");
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(encode(0x20AC, 3, &rc).substr(0, 3), "\xE2\x82\xAC");
  EXPECT_EQ(rc, 0);
}

// Folding goes towards the capital and maps one code point to one code point. Rows with two equal
// numbers record what must stay unfolded, such as 0xDF, whose capital form would need two letters.
TEST(Utf8FoldCase, TellingRowsAbsencesAndPageCounts) {
  struct Row {
    int32_t in, out;
  } rows[] = {
      {0x61, 0x41},     {0xE0, 0xC0},     {0xFE, 0xDE},     {0xF7, 0xF7},     {0xFF, 0x178},   {0x131, 0x49},
      {0x17F, 0x53},    {0x1C5, 0x1C4},   {0x1C6, 0x1C4},   {0x345, 0x399},   {0x1FBE, 0x399}, {0x3C2, 0x3A3},
      {0x3F2, 0x3A3},   {0x3D0, 0x392},   {0x1E9B, 0x1E60}, {0x1F80, 0x1F88}, {0x2170, 0x2160}, {0x217F, 0x216F},
      {0x24D0, 0x24B6}, {0x24E9, 0x24CF}, {0xFF41, 0xFF21}, {0xFF5A, 0xFF3A}, {0xB5, 0xB5},    {0xDF, 0xDF},
      {0x149, 0x149},   {0x1F0, 0x1F0},   {0x390, 0x390},   {0x1F9, 0x1F9},   {0x219, 0x219},  {0x450, 0x450},
      {0x10400, 0x10400}, {-1, -1},       {0x41, 0x41},     {0x561, 0x531},
  };
  for (const auto& row : rows) EXPECT_EQ(xUnicodeFoldCase(row.in), row.out) << std::hex << row.in;
  // For these high bytes, counts holds how many of the 256 code points change. The other pages
  // must have none, so a mapping added or lost anywhere below 0x10000 shows up even when no row
  // above names it.
  const int pages[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1E, 0x1F, 0x21, 0x24, 0xFF};
  const int counts[] = {57, 109, 31, 49, 110, 38, 121, 97, 16, 26, 26};
  int total = 0;
  for (int hi = 0; hi < 256; ++hi) {
    int n = 0;
    for (int lo = 0; lo < 256; ++lo) n += xUnicodeFoldCase(hi << 8 | lo) != (hi << 8 | lo);
    total += n;
    int expected = 0;
    for (size_t i = 0; i < 11; ++i)
      if (pages[i] == hi) expected = counts[i];
    EXPECT_EQ(n, expected) << "page " << std::hex << hi;
  }
  EXPECT_EQ(total, 680);
}

// Only equality is checked for the folded compare, not the sign of a difference. Sharp s stays
// different from "SS", as the fold never lengthens a text.
TEST(Utf8Compare, FoldedAndNotFolded) {
  struct Row {
    const char* a;
    const char* b;
    int icmpZero;  // 1: xUtf8StrICmp gives 0
  } rows[] = {
      {"Stra\xC3\x9F" "e", "STRASSE", 0},
      {"\xC3\xA0" "b", "\xC3\x80" "B", 1},
      {"abc", "ABC", 1},
      {"abc", "abd", 0},
      {"", "", 1},
      {"a", "", 0},
      {"\xFF\xFF", "\xFF\xFF", 1},
      {"\xCF\x82", "\xCE\xA3", 1},  // final sigma to capital sigma
  };
  for (const auto& row : rows) EXPECT_EQ(xUtf8StrICmp(row.a, row.b) == 0, row.icmpZero == 1) << row.a << " " << row.b;

  const char* a = "abc\xC3\xA9";
  const char* b = "ABCx";
  EXPECT_EQ(xUtf8StrNICmp(a, b, 3), 0);
  EXPECT_NE(xUtf8StrNICmp(a, b, 4), 0);
  EXPECT_EQ(xUtf8StrNICmp(a, b, 0), 0);
  EXPECT_NE(xUtf8StrNICmp("ab", "abc", 3), 0);  // one ends within n

  // The results are exactly 1, 0 and -1. The lead byte 0xC3 must rank above 'z' (0x7A), which a
  // comparison of signed chars would reverse.
  EXPECT_EQ(xUtf8StrCmp("a\xC3\xA9", "az"), 1);
  EXPECT_EQ(xUtf8StrCmp("az", "a\xC3\xA9"), -1);
  // U+1F600 ranks above U+FFFF by code point. Ordering by UTF-16 units would turn this round,
  // because its first surrogate, 0xD83D, is below 0xFFFF.
  EXPECT_EQ(xUtf8StrCmp("x\xF0\x9F\x98\x80", "x\xEF\xBF\xBF"), 1);
  EXPECT_EQ(xUtf8StrCmp("abc", "abc"), 0);
  EXPECT_EQ(xUtf8StrCmp("ab", "abc"), -1);
  EXPECT_EQ(xUtf8StrCmp("abc", "ab"), 1);
  EXPECT_EQ(xUtf8StrCmp("", ""), 0);
  // Two equal bytes that begin no sequence end the comparison.
  EXPECT_EQ(xUtf8StrCmp("a\x80" "b", "a\x80" "b"), 0);
  EXPECT_EQ(xUtf8StrCmp("\xF8\xFC", "\xF8\xFC"), 0);
  EXPECT_EQ(xUtf8StrCmp("\x80" "a", "\x80" "b"), -1);
  // A sequence cut by the terminator is never read past it.
  EXPECT_EQ(xUtf8StrCmp("a\xE2", "a\xE2"), 0);
}

// The size includes the terminator. With size 3, two bytes are left for text: 'a' fits, the
// two-byte character after it would need a third, and so it is dropped whole. Size 1 leaves room
// for the terminator alone.
TEST(Utf8Copy, NeverSplitsACharacter) {
  struct Row {
    const char* src;
    size_t size;
    const char* expected;
  } rows[] = {
      {"a\xC3\xA9", 3, "a"},
      {"a\xC3\xA9", 4, "a\xC3\xA9"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 1, ""},
      {"abcdef", 4, "abc"},
      {"ab\xE2\x82\xAC", 5, "ab"},
      {"ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80" "z", 4, ""},
      {"short", 64, "short"},
  };
  for (const auto& row : rows) {
    char out[80];
    // The fill keeps a copy without its terminator from passing on a zero that happened to be in
    // the buffer.
    std::memset(out, '#', sizeof out);
    xUtf8StrNCpy(out, row.src, row.size);
    EXPECT_STREQ(out, row.expected) << row.src << " into " << row.size;
    EXPECT_LT(std::strlen(out), row.size);
  }
}

TEST(Utf8Step, NextPrevLengthAndCharAt) {
  const char stray[] = "\x80\x81" "a";
  // A run of stray continuation bytes is one step here, whereas xUtf8StrLen below counts two such
  // bytes as two.
  EXPECT_EQ(xUtf8CharNext(stray), stray + 2);
  const char text[] = "\xE2\x82\xAC" "b";
  EXPECT_EQ(xUtf8CharNext(text), text + 3);
  EXPECT_EQ(xUtf8CharNext(text + 3), text + 4);
  EXPECT_EQ(xUtf8CharNext(text + 4), text + 4);  // at the terminator
  const char cut[] = "\xE2\x82";
  // A cut sequence ends the step at the terminator and not at the length its lead byte announces.
  EXPECT_EQ(xUtf8CharNext(cut), cut + 2);
  // There is nothing before the start, and null says so; a loop walking backwards can end on it.
  EXPECT_EQ(xUtf8CharPrev(text, text), nullptr);
  EXPECT_EQ(xUtf8CharPrev(text, text + 3), text);
  EXPECT_EQ(xUtf8CharPrev(text, text + 4), text + 3);
  EXPECT_EQ(xUtf8StrLen("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4);
  EXPECT_EQ(xUtf8StrLen("\x80\x80"), 2);
  EXPECT_EQ(xUtf8StrLen("\xF8\x88"), 1);  // a five-byte lead cut by the terminator
  // The index counts characters, not bytes: number 2 is the backslash at byte offset 3.
  EXPECT_EQ(xUtf8CharAt("a\xC3\xA9\\x", 2), static_cast<uint32_t>('\\'));
  // The result packs the character's raw bytes with the first one lowest, so C3 A9 gives 0xA9C3
  // and not the code point 0xE9.
  EXPECT_EQ(xUtf8CharAt("a\xC3\xA9", 1), 0xA9C3u);
  EXPECT_EQ(xUtf8CharAt("ab", 5), 0u);
  EXPECT_EQ(xUtf8CharAt("\x80", 0), 0u);
}

TEST(Utf8Convert, EmptyTextAndTermination) {
  ASSERT_EQ(xInitCharset("test"), 0);
  char out[8];
  std::memset(out, '#', sizeof out);
  xLocalToUtf8(out, "");
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], '#');
  // A failed conversion still leaves a terminated string: what was written.
  char bad[3 * 8];
  std::memset(bad, '#', sizeof bad);
  xUtf8ToOem(bad, "ab\xFF" "cd");
  // Must come before the next line, which reads bad as a terminated string.
  ASSERT_NE(std::memchr(bad, 0, sizeof bad), nullptr);
  // find returns 0 for any prefix of "ab", the empty one included, so the test does not fix how
  // much was written before the failure.
  EXPECT_EQ(std::string("ab").find(bad), 0u);
  EXPECT_EQ(xCharsetConvert("ab\xFF" "cd", 5, u"UTF-8", bad, sizeof bad, u"CP437"), -1);
  // A sequence cut short by the end of the source is a failure too.
  EXPECT_EQ(xCharsetConvert("ab\xC3", 3, u"UTF-8", bad, sizeof bad, u"CP437"), -1);
  EXPECT_EQ(xCharsetConvert("ab\xFF", 3, u"UTF-8", bad, sizeof bad, u"CP437"), -1);
  EXPECT_EQ(xCharsetConvert("ab", 2, u"NO-SUCH-CODEPAGE", bad, sizeof bad, u"UTF-8"), -1);
  // The capacity ends the output.
  char small[2];
  // Running out of room is no failure: the result is the count of bytes that fitted.
  EXPECT_EQ(xCharsetConvert("abc", 3, u"UTF-8", small, 2, u"UTF-8"), 2);
}

TEST(Utf8Convert, CodePagesEqualPythonsCodecs) {
  for (const char* name : {"cp1252", "cp437"}) {
    std::u16string wide(name, name + std::strlen(name));
    const auto lines = clientReference(std::string("codec ") + name);
    // Guards against an empty or cut reference. A full 256 is not asked for, since cp1252 leaves a
    // few bytes undefined.
    ASSERT_GT(lines.size(), 200u);
    std::string all;
    std::string expectedAll;
    for (const auto& line : lines) {
      all += static_cast<char>(std::stoi(line[0]));
      expectedAll += fromHex(line[1]);
    }
    // Characters of both pages lie below 0x10000, so three UTF-8 bytes for each source byte are
    // enough.
    std::string out(all.size() * 3 + 1, '\0');
    const int32_t n = xCharsetConvert(all.data(), static_cast<int32_t>(all.size()), wide.c_str(), out.data(),
                                      static_cast<int32_t>(out.size()), u"UTF-8");
    ASSERT_GT(n, 0) << name;
    EXPECT_EQ(toHex(out.substr(0, static_cast<size_t>(n))), toHex(expectedAll)) << name;
    // And back.
    std::string back(all.size() + 1, '\0');
    const int32_t m = xCharsetConvert(expectedAll.data(), static_cast<int32_t>(expectedAll.size()), u"UTF-8",
                                      back.data(), static_cast<int32_t>(back.size()), wide.c_str());
    EXPECT_EQ(toHex(back.substr(0, static_cast<size_t>(m))), toHex(all)) << name;
  }
  // UTF-8 text with characters CP437 lacks: substituted as Python's "replace" does.
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xC3\x9F \xE4\xB8\xAD \xCE\xA9";
  // CP437 has no euro sign and no U+4E2D, and each becomes '?'. A character the target lacks is
  // thus replaced, while a malformed source makes the conversion fail.
  const auto ref = clientReference("encode cp437 " + toHex(text));
  ASSERT_EQ(ref.size(), 1u);
  char out[64];
  const int32_t n =
      xCharsetConvert(text.data(), static_cast<int32_t>(text.size()), u"UTF-8", out, sizeof out, u"CP437");
  EXPECT_EQ(toHex(std::string(out, static_cast<size_t>(n))), ref[0][0]);
  // UTF-8 to UTF-8 over a text longer than one 512-byte pass, with
  // characters cut by the pass borders.
  std::string big;
  for (int i = 0; i < 400; ++i) big += "x\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string copy(big.size() + 1, '\0');
  EXPECT_EQ(xCharsetConvert(big.data(), static_cast<int32_t>(big.size()), u"UTF-8", copy.data(),
                            static_cast<int32_t>(copy.size()), u"UTF-8"),
            static_cast<int32_t>(big.size()));
  EXPECT_EQ(copy.substr(0, big.size()), big);
}

TEST(Utf8Charset, NamesOfTheMachine) {
  ASSERT_EQ(xInitCharset("test"), 0);
  EXPECT_EQ(xIsCharsetInitialized(), 1);
  EXPECT_EQ(std::u16string(xOemCharsetName()), u"CP437");
  QXWCHAR expected[40] = {};
  ASSERT_EQ(QXGetDefaultCharEncoding(expected, 40), 0);
  EXPECT_EQ(std::u16string(xLocalCharsetName()), std::u16string(expected));
  // Resetting clears the flag but not the names, as the last line shows.
  EXPECT_EQ(xResetCharsetInitialized(), 0);
  EXPECT_EQ(xIsCharsetInitialized(), 0);
  EXPECT_EQ(std::u16string(xOemCharsetName()), u"CP437");
}

// The prefix keeps the test out of ordinary runs, and the environment check skips it when disabled
// tests are run without the parent.
TEST(Utf8Charset, DISABLED_ChildWithoutConverter) {
  if (env("QLTEST_CHILD").empty()) GTEST_SKIP();
  QXWCHAR local[40] = {};
  ASSERT_EQ(QXGetDefaultCharEncoding(local, 40), 0);
  // Proves that the setting reached this process; otherwise the fallback checks below would mean
  // nothing.
  ASSERT_EQ(std::u16string(local), u"CP1258");
  EXPECT_EQ(xInitCharset("test"), 0);
  EXPECT_EQ(std::u16string(xLocalCharsetName()), u"ISO-8859-1");
  // Both names fall back together, although only the local code page was changed.
  EXPECT_EQ(std::u16string(xOemCharsetName()), u"ISO-8859-1");
  EXPECT_EQ(xIsCharsetInitialized(), 1);
}

TEST(Utf8Charset, ALocalCodePageWithoutConverterFallsBackToLatin1) {
  TempDir dir;
  const auto run = runChild("Utf8Charset.DISABLED_ChildWithoutConverter", dir.path + "/reg", dir.path,
                            {"QX_ANSI_CODEPAGE=1258"});
  EXPECT_TRUE(run.passedOne()) << run.output;
}
