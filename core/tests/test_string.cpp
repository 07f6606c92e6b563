// The A and W string families of the core library.
#include <qxcore/qxmem.h>
#include <qxcore/qxstring.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Widens byte by byte, so it suits ASCII input. The cast keeps a byte such as 0xE9 from being
// sign-extended to 0xFFE9 where char is signed.
std::u16string w(const char* ascii) {
  std::u16string s;
  for (; *ascii; ++ascii) s.push_back(static_cast<unsigned char>(*ascii));
  return s;
}

// Narrows for comparison with plain literals. A unit outside ASCII becomes '?' instead of being
// cut to its low byte, so it cannot pass for an ASCII letter.
std::string a(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

}  // namespace

TEST(StringCore, LengthsAndBoundedLengths) {
  EXPECT_EQ(QXStrLenA(""), 0u);
  EXPECT_EQ(QXStrLenA("abc"), 3u);
  // U+1F600 takes a surrogate pair, two units, and x is the third.
  EXPECT_EQ(QXStrLenW(u"\U0001F600x"), 3u);  // units, not characters
  EXPECT_EQ(QXStrLenA_32("abcd"), 4u);
  EXPECT_EQ(QXStrLenW_32(u"ab"), 2u);
  // The bounded forms read no further than n: an unterminated array is fine.
  const char raw[3] = {'x', 'y', 'z'};
  const char16_t rawW[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(QXStrNLenA(raw, 3), 3u);
  EXPECT_EQ(QXStrNLenW(rawW, 2), 2u);
  // The terminator ends the count before n does.
  EXPECT_EQ(QXStrNLenA("ab", 10), 2u);
}

TEST(StringCore, ComparisonsAreUnsigned) {
  struct Case {
    const char* x;
    const char* y;
    int32_t want;
  } cases[] = {
      {"a", "\xE9", -1},  // bytes compare unsigned
      {"\xE9", "a", 1},   {"abc", "abc", 0}, {"ab", "abc", -1}, {"abd", "abc", 1}, {"", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QXStrCmpA(c.x, c.y), c.want) << c.x << " vs " << c.y;
  // Units above 0x7FFF compare unsigned too, and the answer is exactly -1/1.
  EXPECT_EQ(QXStrCmpW(u"a", u"\uFFFF"), -1);
  // Taken as a signed 16-bit value, 0x8000 would be negative and sort before 'a'.
  EXPECT_EQ(QXStrCmpW(u"\u8000", u"a"), 1);
  EXPECT_EQ(QXStrCmpW(u"same", u"same"), 0);
  // The difference sits at index 3, just outside a count of 3 and just inside a count of 4.
  EXPECT_EQ(QXStrNCmpA("abcX", "abcY", 3), 0);
  EXPECT_LT(QXStrNCmpA("abcX", "abcY", 4), 0);
  EXPECT_GT(QXStrNCmpW(u"b\uFFFF", u"b\u0001", 2), 0);
  // A count beyond both strings is fine: the comparison ends at the terminators.
  EXPECT_EQ(QXStrNCmpW(u"ab", u"ab", 10), 0);
}

TEST(StringCore, CaseInsensitiveComparison) {
  // The last rows tell lower-casing from upper-casing. '[' (0x5B) and '_' (0x5F) lie between 'Z'
  // (0x5A) and 'a' (0x61), so they sort before a letter made lower but after one made upper.
  struct Case {
    const char* x;
    const char* y;
    int sign;
  } cases[] = {
      {"Hello", "hELLO", 0}, {"FILE", "file", 0}, {"abc", "ABD", -1},
      {"abc", "AB", 1},      {"", "", 0},          {"[", "a", -1},  // '[' < 'a' once both are lower
      {"_", "A", -1},
  };
  // Only the sign is checked here, whereas QXStrCmpA and QXStrCmpW above must return exactly -1, 0
  // or 1.
  auto sign = [](int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(QXStrICmpA(c.x, c.y)), c.sign) << c.x << " vs " << c.y;
    EXPECT_EQ(sign(QXStrICmpW(w(c.x).c_str(), w(c.y).c_str())), c.sign) << c.x << " vs " << c.y;
  }
  EXPECT_EQ(QXStrNICmpA("ABCx", "abcY", 3), 0);
  EXPECT_NE(QXStrNICmpA("ABCx", "abcY", 4), 0);
  // The wide form folds case beyond ASCII.
  EXPECT_EQ(QXStrNICmpW(u"\u00C9T\u00C9", u"\u00e9t\u00e9", 3), 0);
  EXPECT_EQ(QXStrICmpW(u"\u0391\u0392", u"\u03b1\u03b2"), 0);  // Greek
  EXPECT_EQ(QXStrICmpW(u"\U0001F600", u"\U0001F600"), 0);
}

TEST(StringCore, Search) {
  const char* s = "abcabc";
  EXPECT_EQ(QXStrChrA(s, 'b'), s + 1);
  EXPECT_EQ(QXStrRChrA(s, 'b'), s + 4);
  EXPECT_EQ(QXStrChrA(s, 'z'), nullptr);
  // Searching for 0 finds the terminator, at index 6, from either direction.
  EXPECT_EQ(QXStrChrA(s, 0), s + 6);
  EXPECT_EQ(QXStrRChrA(s, 0), s + 6);
  // 0x100 + 'c' is 0x163; its low byte 0x63 is 'c' again.
  EXPECT_EQ(QXStrChrA(s, 0x100 + 'c'), s + 2);  // low 8 bits only
  const char16_t* ws = u"x\u00e9y\u00e9";
  EXPECT_EQ(QXStrChrW(ws, 0), ws + 4);
  EXPECT_EQ(QXStrChrW(ws, 0x100e9), ws + 1);  // low 16 bits only
  EXPECT_EQ(QXStrRChrW(ws, 0xe9), ws + 3);
  EXPECT_EQ(QXStrStrA(s, "ca"), s + 2);
  // An empty needle matches at the very start.
  EXPECT_EQ(QXStrStrA(s, ""), s);
  EXPECT_EQ(QXStrStrA(s, "abd"), nullptr);
  const char* aab = "aab";
  EXPECT_EQ(QXStrStrA(aab, "ab"), aab + 1);  // a partial match does not hide the real one
  const char16_t* wh = u"x😀y";
  // The emoji is two units long, and the result points at the first of them.
  EXPECT_EQ(QXStrStrW(wh, u"😀"), wh + 1);
  EXPECT_EQ(QXStrStrW(wh, u""), wh);
}

TEST(StringCore, CopyForms) {
  char buf[16];
  // The 'Z' filler makes every byte that a copy leaves alone visible.
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(QXStrCpyA(buf, "hey"), buf);
  EXPECT_STREQ(buf, "hey");

  // strncpy: fills with 0 up to n, no terminator for long sources.
  std::memset(buf, 'Z', sizeof buf);
  QXStrNCpyA(buf, "ab", 5);
  // The explicit length keeps the embedded zeros in the comparison. "ab" and three zeros make up
  // the 5 bytes, and the 'Z' at index 5 is untouched.
  EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0Z", 6));
  std::memset(buf, 'Z', sizeof buf);
  QXStrNCpyA(buf, "abcdef", 3);
  EXPECT_EQ(std::string(buf, 4), "abcZ");

  // The copy ends at size - 1, at n or at the end of the source, whichever comes first. Size 4
  // with n 10 leaves room for "abc"; size 4 with n 2 gives "ab"; size 1 holds just the terminator.
  struct NZ {
    size_t size;
    const char* src;
    size_t n;
    const char* want;
  } nz[] = {{4, "abcdef", 10, "abc"}, {4, "abcdef", 2, "ab"}, {1, "abc", 5, ""}, {8, "ab", 8, "ab"}};
  for (const auto& c : nz) {
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(QXStrNZCpyA(buf, c.size, c.src, c.n), buf);
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the destination size";
  }
  char16_t wb[8];
  for (auto& ch : wb) ch = u'Z';
  QXStrNZCpyW(wb, 4, u"\u00e9\U0001F600xyz", 10);
  // One unit, a surrogate pair and the terminator fill the 4 units exactly, so "xyz" is dropped
  // and the pair stays whole.
  EXPECT_EQ(std::u16string(wb), u"\u00e9\U0001F600");
  EXPECT_EQ(wb[4], u'Z');
}

TEST(StringCore, AppendForms) {
  char buf[16] = "abc";
  EXPECT_EQ(QXStrCatA(buf, "de"), buf);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(QXStrNCatA(buf, "fghij", 2), buf);
  EXPECT_STREQ(buf, "abcdefg");

  // NZCat returns where the appended text begins.
  char b8[9];
  std::memset(b8, 'Z', sizeof b8);
  std::strcpy(b8, "abc");
  // The size is that of the whole buffer, not the space left. Of 8 bytes 3 are in use and one goes
  // to the terminator, so 4 fit: "defg". The ninth byte of the array is a guard.
  char* at = QXStrNZCatA(b8, 8, "defgh", 9);
  EXPECT_STREQ(b8, "abcdefg");
  EXPECT_EQ(at, b8 + 3);
  EXPECT_EQ(b8[8], 'Z');

  // A full, unterminated destination is cut to size - 1 and terminated.
  char b3[4] = {'x', 'y', 'z', 'Q'};
  at = QXStrNZCatA(b3, 3, "more", 4);
  // Size 3 keeps "xy" and puts the terminator at index 2. Nothing of "more" fits, so the returned
  // start of the appended text is that terminator; 'Q' stands guard behind it.
  EXPECT_EQ(at, b3 + 2);
  EXPECT_EQ(std::string(b3, 4), std::string("xy\0Q", 4));

  std::u16string wbuf(10, u'Z');
  wbuf[0] = u'a';
  wbuf[1] = 0;
  // With one unit in use, 4 units leave room for "bc" and the terminator. The count of 99 may
  // exceed the source.
  char16_t* wat = QXStrNZCatW(wbuf.data(), 4, u"bcdef", 99);
  EXPECT_EQ(wat, wbuf.data() + 1);
  EXPECT_EQ(std::u16string(wbuf.c_str()), u"abc");
  EXPECT_EQ(wbuf[4], u'Z');
  char16_t wcat[12] = u"x";
  QXStrCatW(wcat, u"\u00e9");
  QXStrNCatW(wcat, u"yz", 1);
  EXPECT_EQ(std::u16string(wcat), u"x\u00e9y");
}

TEST(StringCore, Tokenizer) {
  char text[] = "  a,,b ";
  char* cursor = text;
  // Leading separators are skipped and a run of them counts as one, so ",," yields no empty token.
  EXPECT_STREQ(QXStrTokA(&cursor, " ,"), "a");
  EXPECT_STREQ(QXStrTokA(&cursor, " ,"), "b");
  // A separator follows b, so the cursor stays set; the next call finds no further token and sets
  // it to null.
  EXPECT_NE(cursor, nullptr);
  EXPECT_EQ(QXStrTokA(&cursor, " ,"), nullptr);
  EXPECT_EQ(cursor, nullptr);
  // A null cursor is the finished state, and asking again is harmless.
  EXPECT_EQ(QXStrTokA(&cursor, " ,"), nullptr);

  // The last token ends at the terminator: the cursor becomes null at once.
  char16_t wtext[] = u";x;y";
  char16_t* wc = wtext;
  EXPECT_EQ(std::u16string(QXStrTokW(&wc, u";")), u"x");
  EXPECT_EQ(std::u16string(QXStrTokW(&wc, u";")), u"y");
  EXPECT_EQ(wc, nullptr);
  EXPECT_EQ(QXStrTokW(&wc, u";"), nullptr);
  // Even the address of the cursor may be null.
  EXPECT_EQ(QXStrTokA(nullptr, ","), nullptr);

  // Nothing but separators: null comes back on the first call.
  char only[] = ",,,";
  cursor = only;
  EXPECT_EQ(QXStrTokA(&cursor, ","), nullptr);
  EXPECT_EQ(cursor, nullptr);
}

TEST(StringCore, SignedParsingMatchesPythonsInt) {
  // Python's int() gives the exact value; the 32-bit parsers clamp it.
  struct Case {
    // The stop position counts blanks, sign and prefix too: "  -12abc" stops at 5. Digits beyond
    // the range are still consumed, so "99999999999" stops at 11. Without a digit it goes back to
    // 0. "0x" with no hex digit after it is just the number 0 and stops at 1. Base 0 picks the
    // base from the prefix, so "017" is 8 + 7 = 15. Bases 1 and 37 lie outside 2 to 36 and consume
    // nothing.
    const char* text;
    int base;
    int32_t want;
    size_t stop;  // characters consumed
  } cases[] = {
      {"99999999999", 10, INT32_MAX, 11},
      {"  -12abc", 10, -12, 5},
      {"2147483647", 10, 2147483647, 10},
      {"2147483648", 10, INT32_MAX, 10},
      {"-2147483648", 10, INT32_MIN, 11},
      {"-2147483649", 10, INT32_MIN, 11},
      {"-99999999999999999999999", 10, INT32_MIN, 24},
      {"abc", 10, 0, 0},
      {"   ", 10, 0, 0},
      {"-", 10, 0, 0},
      {"+7", 10, 7, 2},
      {"\t\n 42", 10, 42, 5},
      {"0x1F", 16, 31, 4},
      {"0x1F", 0, 31, 4},
      {"017", 0, 15, 3},
      {"0x", 0, 0, 1},
      {"0xg", 16, 0, 1},
      {"z", 36, 35, 1},
      {"-7fffffff", 16, -2147483647, 9},
      {"80000000", 16, INT32_MAX, 8},
      {"101", 2, 5, 3},
      {"12", 1, 0, 0},
      {"12", 37, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts as null, so the offset below is right only if the parser sets it, also when it finds
    // no number.
    char* end = nullptr;
    EXPECT_EQ(QXStrToLA(c.text, &end, c.base), c.want) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop) << c.text;
    std::u16string wt = w(c.text);
    char16_t* wend = nullptr;
    EXPECT_EQ(QXStrToLW(wt.c_str(), &wend, c.base), c.want) << c.text;
    EXPECT_EQ(static_cast<size_t>(wend - wt.c_str()), c.stop) << c.text;
    // The QXStrToI forms take no base, so just the decimal rows apply to them.
    if (c.base == 10) {
      EXPECT_EQ(QXStrToIA(c.text), c.want) << c.text;
      EXPECT_EQ(QXStrToIW(wt.c_str()), c.want) << c.text;
    }
  }
  // The end pointer is optional.
  EXPECT_EQ(QXStrToLA("5", nullptr, 10), 5);
  // Digits are ASCII only: a full-width digit is no digit.
  EXPECT_EQ(QXStrToIW(u"\uFF11"), 0);
}

TEST(StringCore, UnsignedParsing) {
  // A minus sign negates modulo 2^32: "-1" gives 4294967295 and "-4294967295" gives 1. A magnitude
  // that does not fit is clamped to 4294967295 even with a minus, as "-4294967296" shows.
  struct Case {
    const char* text;
    int base;
    uint32_t want;
  } cases[] = {
      {"4294967295", 10, 4294967295u}, {"4294967296", 10, 4294967295u},
      {"-1", 10, 4294967295u},         {"-4294967295", 10, 1u},
      {"-4294967296", 10, 4294967295u}, {"ffffffff", 16, 0xffffffffu},
      {"0x100000000", 0, 4294967295u}, {"  +10", 8, 8u},
      {"nothing", 10, 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QXStrToULA(c.text, nullptr, c.base), c.want) << c.text;
    // The temporary string lasts until the end of the statement, which is enough as no end pointer
    // into it is kept.
    EXPECT_EQ(QXStrToULW(w(c.text).c_str(), nullptr, c.base), c.want) << c.text;
  }
}

TEST(StringCore, IntegerToText) {
  struct Case {
    // Radix 10 writes a sign, whereas the other radices show the two's complement bits. So -255 in
    // radix 16 is "ffffff01" at 32 bits and "ffffffffffffff01" at 64, which is why each row has
    // two results.
    int64_t v;
    int radix;
    const char* want32;
    const char* want64;
  } cases[] = {
      {-255, 16, "ffffff01", "ffffffffffffff01"},
      {-255, 10, "-255", "-255"},
      {0, 2, "0", "0"},
      {0, 36, "0", "0"},
      {-1, 16, "ffffffff", "ffffffffffffffff"},
      {35, 36, "z", "z"},
      {INT32_MIN, 10, "-2147483648", "-2147483648"},
      {INT32_MIN, 2, "10000000000000000000000000000000",
       "1111111111111111111111111111111110000000000000000000000000000000"},
      {255, 8, "377", "377"},
  };
  for (const auto& c : cases) {
    // The longest result is 64 binary digits, and the terminator makes it 65.
    char buf[66];
    char16_t wbuf[66];
    EXPECT_STREQ(QXLToStrA(static_cast<int32_t>(c.v), buf, c.radix), c.want32);
    EXPECT_EQ(a(QXLToStrW(static_cast<int32_t>(c.v), wbuf, c.radix)), c.want32);
    EXPECT_STREQ(QXInt64ToStrA(c.v, buf, c.radix), c.want64);
    EXPECT_EQ(a(QXInt64ToStrW(c.v, wbuf, c.radix)), c.want64);
  }
  char buf[70];
  // The magnitude of INT64_MIN does not fit an int64_t, so simply negating the value would
  // overflow.
  EXPECT_STREQ(QXInt64ToStrA(INT64_MIN, buf, 10), "-9223372036854775808");
  EXPECT_EQ(std::strlen(QXInt64ToStrA(-1, buf, 2)), 64u);
}

TEST(StringCore, CaseMappingOfAsciiAndWideText) {
  char s[] = "MiXeD 123 _[]";
  // The mapping works in place and returns its argument. "_[]" lies between the two letter ranges
  // in ASCII and must stay as it is.
  EXPECT_EQ(QXStrToUpperA(s), s);
  EXPECT_STREQ(s, "MIXED 123 _[]");
  EXPECT_STREQ(QXStrToLowerA(s), "mixed 123 _[]");
  char16_t ws[] = u"\u00e9t\u00e9 \u03b1 \U0001F600 x";
  // The surrogate pair passes through unchanged among letters that do change.
  EXPECT_EQ(std::u16string(QXStrToUpperW(ws)), u"\u00c9T\u00c9 \u0391 \U0001F600 X");
  EXPECT_EQ(std::u16string(QXStrToLowerW(ws)), u"\u00e9t\u00e9 \u03b1 \U0001F600 x");
  EXPECT_EQ(QXToUpperA('q'), 'Q');
  EXPECT_EQ(QXToLowerA('Q'), 'q');
  EXPECT_EQ(QXToUpperA('1'), '1');
  // The upper case of U+00FF lies outside Latin-1, so the result needs more than 8 bits.
  EXPECT_EQ(QXToUpperW(u'\u00ff'), u'\u0178');
  EXPECT_EQ(QXToLowerW(u'\u0130'), u'i');
  EXPECT_EQ(QXToUpperW(u'\xD83D'), u'\xD83D');  // lone surrogate units stay
}

TEST(StringCore, CharacterClasses) {
  // Both families must agree on all of ASCII. The results are compared with 0 because any non-zero
  // value means yes.
  for (int c = 0; c < 128; ++c) {
    bool digit = c >= '0' && c <= '9';
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    EXPECT_EQ(QXIsDigitA(static_cast<char>(c)) != 0, digit) << c;
    EXPECT_EQ(QXIsAlphaA(static_cast<char>(c)) != 0, alpha) << c;
    EXPECT_EQ(QXIsDigitW(static_cast<char16_t>(c)) != 0, digit) << c;
    EXPECT_EQ(QXIsAlphaW(static_cast<char16_t>(c)) != 0, alpha) << c;
  }
  EXPECT_NE(QXIsAlphaW(u'\u00e9'), 0);
  // A letter without case counts as alphabetic too, but half a surrogate pair, on the next line,
  // does not.
  EXPECT_NE(QXIsAlphaW(u'\u65e5'), 0);
  EXPECT_EQ(QXIsAlphaW(u'\xD83D'), 0);
  EXPECT_EQ(QXIsDigitW(u'\u00e9'), 0);
}

TEST(StringCore, Duplicates) {
  // Duplicating null gives null, with a count as well.
  EXPECT_EQ(QXStrDupA(nullptr), nullptr);
  EXPECT_EQ(QXStrNDupW(nullptr, 3), nullptr);
  char* d = QXStrDupA("copy me");
  EXPECT_STREQ(d, "copy me");
  QXStrFreeA(d);
  // Three characters are copied and a terminator is added, though the source goes on.
  char* nd = QXStrNDupA("abcdef", 3);
  EXPECT_STREQ(nd, "abc");
  QXStrFreeA(nd);
  nd = QXStrNDupA("ab", 10);
  EXPECT_STREQ(nd, "ab");
  QXStrFreeA(nd);
  char16_t* wd = QXStrDupW(u"\u00e9\U0001F600");
  EXPECT_EQ(std::u16string(wd), u"\u00e9\U0001F600");
  QXStrFreeW(wd);
  // The count reads no further than n: an unterminated source is fine.
  const char16_t raw[2] = {u'x', u'y'};
  wd = QXStrNDupW(raw, 2);
  EXPECT_EQ(std::u16string(wd), u"xy");
  QXStrFreeW(wd);
  // The copy lives on the core's heap: its delete frees it.
  d = QXStrDupA("x");
  qxcore::operatorDelete(d);
}

TEST(StringCore, FloatingPointParsing) {
  char* end = nullptr;
  const char* t = "  -1.25e2xyz";
  EXPECT_DOUBLE_EQ(QXStrToDA(t, &end), -125.0);
  // Two blanks and the seven characters of "-1.25e2" make 9; parsing stops at the x.
  EXPECT_EQ(end, t + 9);
  const char16_t* wt = u"3.5\u00e9";
  char16_t* wend = nullptr;
  EXPECT_DOUBLE_EQ(QXStrToDW(wt, &wend), 3.5);
  EXPECT_EQ(wend, wt + 3);
  // Without a number the result is 0 and the end pointer goes back to the start of the text.
  EXPECT_DOUBLE_EQ(QXStrToDW(u"\u00e9", &wend), 0.0);
  EXPECT_EQ(*wend, u'\u00e9');
  // Hexadecimal input is accepted: 0x10 is 16.
  EXPECT_DOUBLE_EQ(QXStrToDA("0x10", nullptr), 16.0);
}

TEST(StringCore, PathExpansion) {
  char cwdBuf[4096];
  ASSERT_NE(getcwd(cwdBuf, sizeof cwdBuf), nullptr);
  std::string cwd(cwdBuf);
  std::string parent = cwd.substr(0, cwd.rfind('/'));
  // Directly below the root, as in "/x", the part before the last slash is empty, but the parent
  // is "/".
  if (parent.empty()) parent = "/";
  // Relative paths are joined to the working directory, dots are resolved and doubled slashes
  // merged. A ".." at the root stays there: "/x/y/../../.." climbs three levels from a depth of
  // two and gives "/". A trailing slash is kept, yet "/tmp/dir/.." ends without one.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"file.txt", cwd + "/file.txt"},
      {"./a/./b/../c", cwd + "/a/c"},
      {"..", parent},
      {"/x/y/../../..", "/"},
      {"/", "/"},
      {"/tmp//a///b", "/tmp/a/b"},
      {"/tmp/dir/", "/tmp/dir/"},
      {"/tmp/dir/..", "/tmp"},
  };
  for (const auto& c : cases) {
    // Holds the longest working directory that cwdBuf allows plus the short names from the table.
    char16_t out[4200];
    std::u16string in = w(c.in.c_str());
    ASSERT_EQ(QXPathExpand(in.c_str(), out, 4200), QX_S_OK) << c.in;
    EXPECT_EQ(a(out), c.want) << c.in;
  }
  // Exactly fitting succeeds; one less is too small and leaves the buffer.
  char16_t out[16];
  // "/abc/def" has 8 characters, so 9 units include the terminator.
  ASSERT_EQ(QXPathExpand(u"/abc/def", out, 9), QX_S_OK);
  EXPECT_EQ(std::u16string(out), u"/abc/def");
  for (auto& ch : out) ch = u'Z';
  EXPECT_EQ(QXPathExpand(u"/abc/def", out, 8), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(out[0], u'Z');
  EXPECT_TRUE(QX_FAILED(QXPathExpand(u"", out, 16)));
  EXPECT_TRUE(QX_FAILED(QXPathExpand(nullptr, out, 16)));
}

TEST(StringCore, DefaultCharEncodingBufferSizes) {
  char16_t buf[10];
  for (auto& ch : buf) ch = u'Z';
  // The capacity is checked before anything is written, so the filler survives the refusal.
  EXPECT_EQ(QXGetDefaultCharEncoding(buf, 7), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[0], u'Z');
  ASSERT_EQ(QXGetDefaultCharEncoding(buf, 8), QX_S_OK);
  std::string name = a(buf);
  // "CP" and at least one digit; the last check allows nothing but digits from index 2 on.
  ASSERT_GE(name.size(), 3u);
  EXPECT_EQ(name.substr(0, 2), "CP");
  EXPECT_EQ(name.find_first_not_of("0123456789", 2), std::string::npos);
}

TEST(StringCore, DefaultLocaleBufferSizes) {
  char16_t buf[16];
  ASSERT_EQ(QXGetDefaultLocale(buf, 16), QX_S_OK);
  size_t n = QXStrLenW(buf);
  ASSERT_GT(n, 0u);
  // The whole tail must be zero, not just the terminator at index n.
  for (size_t i = n; i < 16; ++i) EXPECT_EQ(buf[i], 0) << "the rest is filled with 0";
  for (auto& ch : buf) ch = u'Z';
  // The size n has no room for the terminator, while n + 1 just fits.
  EXPECT_EQ(QXGetDefaultLocale(buf, static_cast<uint32_t>(n)), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[0], u'Z');
  EXPECT_EQ(QXGetDefaultLocale(buf, static_cast<uint32_t>(n + 1)), QX_S_OK);
}
