// Narrow/wide conversion and the locale-dependent string functions under
// several locales. The core takes its locale from the environment once, so
// each locale runs in a child process: the parent test starts this test
// binary again with a filter and the locale's environment, and the child
// suite StringLocaleChild does the checking.
#include <qxcore/qxstring.h>

#include "qxformat.h"
#include "qxlocale.h"
#include "qxutf.h"

#include <gtest/gtest.h>

#include "qxtest_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <python_oracle.h>

#include "qxtest_text.h"

extern char** environ;

namespace {

std::string u8(const char16_t* s) { return qx::core::utf16ToUtf8(s); }
std::string u8(const std::u16string& s) { return qx::core::utf16ToUtf8(s); }

std::string hex(const std::string& bytes) { return qxtest::hex(bytes); }

// Python's codecs give the reference bytes of a text in an encoding.
std::string pythonEncodeHex(const std::string& utf8Text, const char* codec) {
  // The text travels as hex: the child's locale must not decode it.
  std::string out = qxtest::runPython("import sys; print(bytes.fromhex(sys.argv[1]).decode(\"utf-8\").encode(\"" +
                                          std::string(codec) + "\").hex())",
                                      {hex(utf8Text)})
                        .out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string toAnsi(const char16_t* s) {
  size_t n = QXUnicodeToAnsi(nullptr, s, 0);
  if (n == static_cast<size_t>(-1)) return "<invalid>";
  std::string out(n + 1, '\0');
  EXPECT_EQ(QXUnicodeToAnsi(out.data(), s, n + 1), n);
  out.resize(n);
  return out;
}

std::u16string fromAnsi(const char* s) {
  size_t n = QXAnsiToUnicode(nullptr, s, 0);
  if (n == static_cast<size_t>(-1)) return u"<invalid>";
  std::u16string out(n + 1, u'\0');
  EXPECT_EQ(QXAnsiToUnicode(out.data(), s, n + 1), n);
  out.resize(n);
  return out;
}

std::string defaultEncoding() {
  char16_t buf[16];
  EXPECT_EQ(QXGetDefaultCharEncoding(buf, 16), QX_S_OK);
  return u8(buf);
}

std::string defaultLocale() {
  char16_t buf[32];
  EXPECT_EQ(QXGetDefaultLocale(buf, 32), QX_S_OK);
  return u8(buf);
}

bool inChild() { return std::getenv("QX_STRING_CHILD") != nullptr; }

#define CHILD_ONLY() \
  if (!inChild()) GTEST_SKIP() << "runs in a child process under its own locale"

// Runs this binary's test `name` of StringLocaleChild with LC_ALL set to
// the locale and the extra variables given; expects it to run and pass.
void runChild(const char* name, const char* lcAll, std::vector<std::string> extra = {}) {
  locale_t probe = newlocale(LC_ALL_MASK, lcAll, nullptr);
  ASSERT_NE(probe, nullptr) << "the locale " << lcAll << " must be generated on this machine";
  freelocale(probe);
  extra.push_back(std::string("LC_ALL=") + lcAll);
  extra.push_back("QX_STRING_CHILD=1");
  const qxtest::ChildRun run = qxtest::runSelf(std::string("StringLocaleChild.") + name, extra, {"LC_", "LANG=", "LANGUAGE=", "QX_ANSI_CODEPAGE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parents: one per locale.

TEST(StringLocale, Utf8Locale) { runChild("Utf8", "de_DE.UTF-8"); }
TEST(StringLocale, Latin1Locale) { runChild("Latin1", "de_DE.ISO-8859-1"); }
TEST(StringLocale, EucJpLocale) { runChild("EucJp", "ja_JP.eucjp"); }
TEST(StringLocale, TurkishLocale) { runChild("Turkish", "tr_TR.UTF-8"); }
TEST(StringLocale, PlainCLocaleIsUtf8) { runChild("PlainC", "C"); }
TEST(StringLocale, CodePageOverride) {
  runChild("Override1252", "C.UTF-8", {"QX_ANSI_CODEPAGE=1252"});
}
TEST(StringLocale, CodePageWithoutConverterFallsBackToUtf8) {
  runChild("PlainC", "C", {"QX_ANSI_CODEPAGE=4242"});
}
TEST(StringLocale, StrictConversionLimits) { runChild("StrictLimits", "en_US.UTF-8"); }

// ---------------------------------------------------------------------------
// Children.

TEST(StringLocaleChild, Utf8) {
  CHILD_ONLY();
  EXPECT_EQ(defaultEncoding(), "CP65001");
  EXPECT_EQ(defaultLocale(), "de_DE");

  const char16_t* text = u"caf\u00e9 \U0001F600";
  std::string bytes = toAnsi(text);
  EXPECT_EQ(hex(bytes), pythonEncodeHex(u8(text), "utf-8"));
  EXPECT_EQ(fromAnsi(bytes.c_str()), text);
  EXPECT_EQ(QXAnsiToUnicode(nullptr, bytes.c_str(), 0), 7u);  // the pair is 2 units

  // Invalid sequences: a cut sequence, an encoded surrogate, an overlong
  // form, a byte that never starts a character, past U+10FFFF.
  for (const char* bad : {"a\xC3(", "\xED\xA0\x80", "\xC0\xAF", "\xFF", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_EQ(QXAnsiToUnicode(nullptr, bad, 0), static_cast<size_t>(-1)) << hex(bad);
  }
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(QXUnicodeToAnsi(nullptr, lone, 0), static_cast<size_t>(-1));
  // The core's own conversions never fail: they replace.
  EXPECT_EQ(qx::core::ansiToUtf16("a\xFF"), u"a\uFFFD");
  EXPECT_EQ(qx::core::utf16ToAnsi(lone), "a\xEF\xBF\xBD" "b");

  // Narrow case mapping in UTF-8 touches only ASCII bytes; wide text maps.
  EXPECT_EQ(QXStrICmpW(u"\u00c9T\u00c9", u"\u00e9t\u00e9"), 0);
  char mixed[] = "caf\xC3\xA9";
  EXPECT_STREQ(QXStrToUpperA(mixed), "CAF\xC3\xA9");

  // strtod reads the locale's decimal point; the formatter and the host's
  // own locale stay untouched.
  char* end = nullptr;
  const char* num = "1,5";
  EXPECT_DOUBLE_EQ(QXStrToDA(num, &end), 1.5);
  EXPECT_EQ(end, num + 3);
  EXPECT_EQ(qx::core::formatW(u"%.1f", 0.5), u"0.5");
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
  char host[16];
  std::snprintf(host, sizeof host, "%.1f", 0.5);
  EXPECT_STREQ(host, "0.5");
}

TEST(StringLocaleChild, Latin1) {
  CHILD_ONLY();
  EXPECT_EQ(defaultEncoding(), "CP28591");
  EXPECT_EQ(defaultLocale(), "de_DE");

  EXPECT_EQ(hex(toAnsi(u"caf\u00e9")), pythonEncodeHex("caf\xC3\xA9", "latin-1"));
  EXPECT_EQ(fromAnsi("caf\xE9"), u"caf\u00e9");
  // Every byte is a character of Latin-1: the code points are the bytes.
  char all[256];
  for (int i = 1; i < 256; ++i) all[i - 1] = static_cast<char>(i);
  all[255] = 0;
  std::u16string wide = fromAnsi(all);
  ASSERT_EQ(wide.size(), 255u);
  for (int i = 1; i < 256; ++i) EXPECT_EQ(wide[static_cast<size_t>(i - 1)], static_cast<char16_t>(i));
  EXPECT_EQ(toAnsi(wide.c_str()), std::string(all));

  // A surrogate pair has no Latin-1 form: the strict form fails, the
  // core's own conversion writes one '?' for the character.
  EXPECT_EQ(QXUnicodeToAnsi(nullptr, u"x\U0001F600", 0), static_cast<size_t>(-1));
  EXPECT_EQ(qx::core::utf16ToAnsi(u"x\U0001F600y\u20ac"), "x?y?");
  EXPECT_EQ(qx::core::ansiToUtf16("\xE9t\xE9"), u"\u00e9t\u00e9");
  EXPECT_EQ(qx::core::formatW(u"%hs", "\xE9"), u"\u00e9");

  // Case and classes of the locale's bytes.
  EXPECT_EQ(QXStrICmpA("\xC9T\xC9", "\xE9t\xE9"), 0);
  char up[] = "\xE9t\xE9";
  EXPECT_STREQ(QXStrToUpperA(up), "\xC9T\xC9");
  EXPECT_EQ(QXToLowerA('\xC0'), '\xE0');
  EXPECT_NE(QXIsAlphaA('\xE9'), 0);
  EXPECT_EQ(QXIsAlphaA('\xD7'), 0);  // the multiplication sign
  EXPECT_DOUBLE_EQ(QXStrToDA("2,5", nullptr), 2.5);
}

TEST(StringLocaleChild, EucJp) {
  CHILD_ONLY();
  EXPECT_EQ(defaultEncoding(), "CP20932");
  EXPECT_EQ(defaultLocale(), "ja_JP");
  for (const char16_t* text : {u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", u"a\u00e9b", u"x\uff21y"}) {
    std::string bytes = toAnsi(text);
    EXPECT_EQ(hex(bytes), pythonEncodeHex(u8(text), "euc_jp")) << u8(text);
    EXPECT_EQ(u8(fromAnsi(bytes.c_str())), u8(text));
  }
  // A lead byte without its trail byte is invalid.
  EXPECT_EQ(QXAnsiToUnicode(nullptr, "a\xC6", 0), static_cast<size_t>(-1));
  EXPECT_EQ(qx::core::ansiToUtf16("a\xC6"), u"a\uFFFD");
  // Multi-byte characters are never split by the byte limit.
  char out[8];
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(QXUnicodeToAnsi(out, u"a\u65e5", 2), 1u);
  EXPECT_EQ(out[1], 'Z');
}

TEST(StringLocaleChild, Turkish) {
  CHILD_ONLY();
  EXPECT_EQ(defaultLocale(), "tr_TR");
  // ASCII names must match without case in every locale (registry keys,
  // encoding names): the dotted/dotless i rules apply to no ASCII letter.
  EXPECT_EQ(QXStrICmpA("FILE", "file"), 0);
  EXPECT_EQ(QXStrICmpW(u"FILE", u"file"), 0);
  EXPECT_EQ(QXStrNICmpW(u"ISO-8859-1", u"iso-8859-1", 99), 0);
  EXPECT_EQ(QXToUpperA('i'), 'I');
  EXPECT_EQ(QXToLowerW(u'I'), u'i');
  EXPECT_EQ(QXToUpperW(u'i'), u'I');
  char16_t s[] = u"ini";
  EXPECT_EQ(std::u16string(QXStrToUpperW(s)), u"INI");
}

TEST(StringLocaleChild, PlainC) {
  CHILD_ONLY();
  EXPECT_EQ(defaultEncoding(), "CP65001");
  EXPECT_EQ(defaultLocale(), "en_US");
  EXPECT_EQ(fromAnsi("\xC3\xA9\xF0\x9F\x98\x80"), u"\u00e9\U0001F600");
  EXPECT_NE(QXIsAlphaW(u'\u00e9'), 0);  // taken as C.UTF-8
}

TEST(StringLocaleChild, Override1252) {
  CHILD_ONLY();
  EXPECT_EQ(defaultEncoding(), "CP1252");
  const char16_t* text = u"\u20ac5 \u00e9\u2019";
  std::string bytes = toAnsi(text);
  EXPECT_EQ(hex(bytes), pythonEncodeHex(u8(text), "cp1252"));
  EXPECT_EQ(fromAnsi(bytes.c_str()), text);
}

TEST(StringLocaleChild, StrictLimits) {
  CHILD_ONLY();
  char16_t w[8];
  auto reset = [&w] {
    for (auto& c : w) c = u'Z';
  };
  using U = std::u16string;
  struct Case {
    const char* src;
    size_t n;
    size_t want;
    U buffer;  // the buffer afterwards; Z is untouched
  } cases[] = {
      {"abc", 2, 2, U(u"abZZ", 4)},
      {"abc", 3, 3, U(u"abcZ", 4)},  // no room for the terminator
      {"abc", 4, 3, U(u"abc\0", 4)},
      {"\xF0\x9F\x98\x80", 1, 0, U(u"ZZ", 2)},  // half a pair is never written
      {"\xF0\x9F\x98\x80", 3, 2, U(u"\xD83D\xDE00\0Z", 4)},
      {"ab\xFF", 2, 2, U(u"abZZ", 4)},  // the invalid byte is never reached
      {"ab\xFF", 3, static_cast<size_t>(-1), U()},
  };
  for (const auto& c : cases) {
    reset();
    EXPECT_EQ(QXAnsiToUnicode(w, c.src, c.n), c.want) << hex(c.src) << " n=" << c.n;
    EXPECT_EQ(U(w, c.buffer.size()), c.buffer) << hex(c.src) << " n=" << c.n;
  }
  char b[8];
  std::memset(b, 'Z', sizeof b);
  EXPECT_EQ(QXUnicodeToAnsi(b, u"\u00e9", 1), 0u);  // two bytes do not fit in one
  EXPECT_EQ(b[0], 'Z');
  EXPECT_EQ(QXUnicodeToAnsi(b, u"\u00e9", 2), 2u);
  EXPECT_EQ(b[2], 'Z');
  EXPECT_EQ(QXUnicodeToAnsi(b, u"\u00e9", 3), 2u);
  EXPECT_EQ(b[2], 0);
}
