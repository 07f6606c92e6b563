// qx::String operations: comparisons, searches, edits, trim, substring and
// valueOf (checked against Python, also under other host locales).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/CharBuffers.h>

#include <python_oracle.h>

#include "qxtest_text.h"

namespace {

using qx::String;

using qxtest::text;

// Compares twice: the ASCII rendering gives a readable failure message, and the direct comparison
// settles the exact units. It also checks that a 0 follows the text, so the callers cover
// termination along with the content.
void expectText(const std::u16string& expected, const String& s) {
  EXPECT_EQ(qxtest::ascii(expected), qxtest::ascii(text(s)));
  EXPECT_EQ(expected, text(s));
  // Stops this helper before the next line reads through a null pointer. The calling test goes on.
  ASSERT_NE(nullptr, s.getData());
  EXPECT_EQ(0, s.getData()[s.getLength()]) << "not terminated";
}

// ---------------------------------------------------------------------------
// Comparison

TEST(StringOpsCompare, EqualsAndCompareWithAndWithoutCase) {
  struct Case {
    const char16_t* subject;
    const char16_t* other;
    bool ignoreCase;
    bool equal;
    int sign;        // of compare: -1, 0, 1
    int32_t exact;   // compare's exact value when `sign` is from a length difference, else INT32_MIN
  };
  // A differing unit answers -1 or 1, not the distance: "H" and "h" are 32 apart, yet the result
  // is -1. When one text is a prefix of the other, the answer is the length difference, so "ab"
  // against "abcd" gives -2. INT32_MIN leaves the exact value unchecked.
  const Case cases[] = {
      {u"Hello", u"hello", true, true, 0, 0},
      {u"Hello", u"hello", false, false, -1, -1},
      {u"abc", u"ABD", true, false, -1, INT32_MIN},
      {u"abc", u"abd", false, false, -1, -1},
      {u"ab", u"abcd", false, false, -1, -2},
      {u"abcd", u"ab", true, false, 1, 2},
      {u"b", u"a", false, false, 1, 1},
      {u"", u"", false, true, 0, 0},
      {u"", u"a", true, false, -1, -1},
      // Units compare unsigned: U+FFFF sorts after 'a'.
      {u"\xFFFF", u"a", false, false, 1, 1},
      {u"ID", u"id", true, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.subject) + " vs " + qxtest::ascii(c.other) + (c.ignoreCase ? " nocase" : ""));
    String s(c.subject);
    String o(c.other);
    EXPECT_EQ(c.equal, s.equals(c.other, -1, c.ignoreCase));
    EXPECT_EQ(c.equal, s.equals(o, c.ignoreCase));
    int32_t r1 = s.compare(c.other, -1, c.ignoreCase);
    int32_t r2 = s.compare(o, c.ignoreCase);
    // Reduces the result to -1, 0 or 1, so it can be compared with the sign in the table.
    EXPECT_EQ((r1 > 0) - (r1 < 0), c.sign);
    EXPECT_EQ(r1, r2);
    if (c.exact != INT32_MIN) {
      EXPECT_EQ(c.exact, r1);
    }
  }
}

// A NUL inside a string is a unit like any other, also without case.
TEST(StringOpsCompare, UnitsAfterAnInnerNulCount) {
  // The length must be given, because with -1 the text would end at the inner 0 and the three
  // strings would be equal.
  const String x(u"a\0X", 3), y(u"a\0y", 3), lowerX(u"a\0x", 3);
  EXPECT_FALSE(x.equals(y, true));
  EXPECT_LT(x.compare(y, true), 0);
  EXPECT_TRUE(x.equals(lowerX, true));
  EXPECT_EQ(x.compare(lowerX, true), 0);
  String edited(u"A\0BC", 4);
  expectText(std::u16string(u"a\0bc", 4), edited.toLower());
  // Works on the lower-case result of the line before, so the units after the inner 0 are changed
  // in both directions.
  expectText(std::u16string(u"A\0BC", 4), edited.toUpper());
}

TEST(StringOpsCompare, RegionsAndAffixes) {
  String abc(u"abc");
  // The arguments are start and count in this string, then the text, its length and, optionally,
  // the start within the text.
  EXPECT_EQ(-1, abc.regionCompare(0, 3, u"abd", -1));
  EXPECT_EQ(0, abc.regionCompare(1, 2, u"xbc", -1, 1));
  // The text region starts at textStart and runs to textLength.
  EXPECT_TRUE(String(u"hello").regionMatches(1, 3, u"xellx", 4, 1));
  // textLength is an end position and not a count: from index 1 to 5 the text region has four
  // units against the three asked for, so the regions differ. With 4, as above, the region is
  // "ell".
  EXPECT_FALSE(String(u"hello").regionMatches(1, 3, u"xellx", 5, 1));
  EXPECT_TRUE(String(u"hello").regionMatches(1, 3, String(u"XELL"), 1, true));
  // Count -1 runs to the end; the region lengths must agree.
  EXPECT_TRUE(String(u"hello").regionMatches(3, -1, u"lo", -1));
  EXPECT_FALSE(String(u"hello").regionMatches(3, -1, u"l", -1));
  // A compare of equal prefixes answers the length difference of the regions.
  EXPECT_EQ(-3, String(u"hello").regionCompare(3, -1, u"loxyz", -1));
  // Just the first three units of the argument take part, which makes "abcdef" equal to "abc".
  EXPECT_TRUE(abc.equals(u"abcdef", 3));

  struct Affix {
    const char16_t* subject;
    const char16_t* text;
    int32_t length;
    bool ignoreCase;
    bool starts;
    bool ends;
  };
  // An empty affix matches both ends of any subject, the empty one included, and an affix longer
  // than the subject matches neither. With length 2, "abx" counts as "ab" and "bcx" as "bc".
  const Affix affixes[] = {
      {u"ab", u"abc", -1, false, false, false},
      {u"abc", u"ab", -1, false, true, false},
      {u"abc", u"bc", -1, false, false, true},
      {u"abc", u"", -1, false, true, true},
      {u"", u"", -1, false, true, true},
      {u"abc", u"ABC", -1, true, true, true},
      {u"abc", u"ABC", -1, false, false, false},
      {u"abc", u"abx", 2, false, true, false},
      {u"abc", u"bcx", 2, false, false, true},
  };
  for (const Affix& a : affixes) {
    SCOPED_TRACE(qxtest::ascii(a.subject) + " / " + qxtest::ascii(a.text));
    String s(a.subject);
    EXPECT_EQ(a.starts, s.startsWith(a.text, a.length, a.ignoreCase));
    EXPECT_EQ(a.ends, s.endsWith(a.text, a.length, a.ignoreCase));
    // The String form carries its own length, so it must agree with the pointer form for each row.
    String t(a.text, a.length);
    EXPECT_EQ(a.starts, s.startsWith(t, a.ignoreCase));
    EXPECT_EQ(a.ends, s.endsWith(t, a.ignoreCase));
  }
  // An empty text is not contained, although startsWith and endsWith accept it. This matches
  // indexOf, which answers -1 for an empty needle.
  EXPECT_FALSE(String(u"hello").contains(u"", -1));
  EXPECT_TRUE(String(u"hello").contains(u"LL", -1, true));
  EXPECT_FALSE(String(u"hello").contains(String(u"LL")));
}

// ---------------------------------------------------------------------------
// Searches

enum class Find { Char, Text, LastChar, LastText, FirstOf, FirstOfCase, FirstNotOf, LastOf, LastNotOf };

struct SearchCase {
  const char16_t* subject;
  Find kind;
  const char16_t* needle;  // the character is needle[0]
  int32_t needleLength;
  // In forward searches this is the first index looked at. In backward ones it is the last index
  // that a match may touch, and -1 means the end: "ll" fills indexes 2 and 3 of "hello", so it is
  // found from 3 but not from 2.
  int32_t start;
  bool ignoreCase;
  int32_t expected;
};

// Sends one table row to the method its kind names, through the pointer form or the String form.
// The two character kinds have no String form and use the first unit of the needle in both passes.
int32_t search(const String& s, const SearchCase& c, bool stringForm) {
  String needle(c.needle, c.needleLength);
  const char16_t* p = c.needle;
  int32_t n = c.needleLength;
  switch (c.kind) {
    case Find::Char: return s.indexOf(p[0], c.start, c.ignoreCase);
    case Find::LastChar: return s.lastIndexOf(p[0], c.start, c.ignoreCase);
    case Find::Text: return stringForm ? s.indexOf(needle, c.start, c.ignoreCase) : s.indexOf(p, n, c.start, c.ignoreCase);
    case Find::LastText:
      return stringForm ? s.lastIndexOf(needle, c.start, c.ignoreCase) : s.lastIndexOf(p, n, c.start, c.ignoreCase);
    case Find::FirstOf:
      return stringForm ? s.findFirstOf(needle, c.start, c.ignoreCase) : s.findFirstOf(p, n, c.start, c.ignoreCase);
    // This method has no parameter for case, so the row's ignoreCase is not used.
    case Find::FirstOfCase: return stringForm ? s.findFirstOfCase(needle, c.start) : s.findFirstOfCase(p, n, c.start);
    case Find::FirstNotOf:
      return stringForm ? s.findFirstNotOf(needle, c.start, c.ignoreCase) : s.findFirstNotOf(p, n, c.start, c.ignoreCase);
    case Find::LastOf:
      return stringForm ? s.findLastOf(needle, c.start, c.ignoreCase) : s.findLastOf(p, n, c.start, c.ignoreCase);
    case Find::LastNotOf:
      return stringForm ? s.findLastNotOf(needle, c.start, c.ignoreCase) : s.findLastNotOf(p, n, c.start, c.ignoreCase);
  }
  // No row expects -2, so a kind without a branch above fails its test instead of passing as "not
  // found", which is -1.
  return -2;
}

TEST(StringOpsSearch, CharactersTextsAndSetsInBothDirections) {
  // An empty needle or set answers -1 in both directions. That includes the "not of" searches,
  // where each character would otherwise qualify. A start past the end finds nothing going
  // forward, but going backward it covers the whole string: "h" from 99 is found at 0.
  const SearchCase cases[] = {
      {u"hello", Find::Char, u"l", -1, 0, false, 2},
      {u"hello", Find::Char, u"l", -1, 3, false, 3},
      {u"hello", Find::Char, u"L", -1, 0, false, -1},
      {u"hello", Find::Char, u"L", -1, 0, true, 2},
      {u"hello", Find::Char, u"o", -1, 5, false, -1},
      {u"hello", Find::Char, u"o", -1, 99, false, -1},
      {u"", Find::Char, u"a", -1, 0, false, -1},
      {u"hello", Find::Text, u"lo", -1, 0, false, 3},
      {u"hello", Find::Text, u"lo", -1, 4, false, -1},
      {u"hello", Find::Text, u"", -1, 0, false, -1},
      {u"hello", Find::Text, u"LO", -1, 0, true, 3},
      {u"hello", Find::Text, u"LO", -1, 0, false, -1},
      {u"hello", Find::Text, u"hello!", -1, 0, false, -1},
      {u"hello", Find::Text, u"o", -1, 4, false, 4},
      {u"hello", Find::Text, u"lx", 1, 0, false, 2},  // only the given length counts
      {u"aaa", Find::Text, u"aa", -1, 1, false, 1},
      {u"hello", Find::LastChar, u"l", -1, -1, false, 3},
      {u"hello", Find::LastChar, u"l", -1, 2, false, 2},
      {u"hello", Find::LastChar, u"l", -1, 1, false, -1},
      {u"hello", Find::LastChar, u"h", -1, 99, false, 0},
      {u"hello", Find::LastChar, u"H", -1, -1, true, 0},
      {u"", Find::LastChar, u"a", -1, -1, false, -1},
      {u"hello", Find::LastText, u"ll", -1, 2, false, -1},
      {u"hello", Find::LastText, u"ll", -1, 3, false, 2},
      {u"hello", Find::LastText, u"ll", -1, -1, false, 2},
      {u"hello", Find::LastText, u"hello", -1, -1, false, 0},
      {u"hello", Find::LastText, u"LL", -1, -1, true, 2},
      {u"hello", Find::LastText, u"", -1, -1, false, -1},
      {u"abab", Find::LastText, u"ab", -1, -1, false, 2},
      {u"abab", Find::LastText, u"ab", -1, 2, false, 0},
      {u"hello", Find::FirstOf, u"lo", -1, 0, false, 2},
      {u"hello", Find::FirstOf, u"lo", -1, 4, false, 4},
      {u"hello", Find::FirstOf, u"L", -1, 0, true, 2},
      {u"hello", Find::FirstOf, u"L", -1, 0, false, -1},
      {u"hello", Find::FirstOf, u"xo", 1, 0, false, -1},  // the set is only x
      {u"hello", Find::FirstOf, u"", -1, 0, false, -1},
      {u"hello", Find::FirstOfCase, u"L", -1, 0, false, -1},
      {u"hello", Find::FirstOfCase, u"l", -1, 0, false, 2},
      {u"hello", Find::FirstOfCase, u"", -1, 0, false, -1},
      {u"hello", Find::FirstNotOf, u"he", -1, 0, false, 2},
      {u"hello", Find::FirstNotOf, u"HE", -1, 0, true, 2},
      {u"hello", Find::FirstNotOf, u"helo", -1, 0, false, -1},
      {u"hello", Find::FirstNotOf, u"", -1, 0, false, -1},
      {u"hello", Find::LastOf, u"lo", -1, -1, false, 4},
      {u"hello", Find::LastOf, u"lo", -1, 3, false, 3},
      {u"hello", Find::LastOf, u"h", -1, -1, false, 0},
      {u"hello", Find::LastOf, u"", -1, -1, false, -1},
      {u"hello", Find::LastNotOf, u"lo", -1, -1, false, 1},
      {u"hello", Find::LastNotOf, u"LO", -1, -1, true, 1},
      {u"hello", Find::LastNotOf, u"", -1, -1, false, -1},
      {u"hello", Find::LastNotOf, u"helo", -1, -1, false, -1},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.subject) + " kind " + std::to_string(static_cast<int>(c.kind)) + " needle " +
                 qxtest::ascii(c.needle) + " start " + std::to_string(c.start) + (c.ignoreCase ? " nocase" : ""));
    String s(c.subject);
    EXPECT_EQ(c.expected, search(s, c, false));
    EXPECT_EQ(c.expected, search(s, c, true)) << "String form";
  }
}

// ---------------------------------------------------------------------------
// Edits

TEST(StringOpsEdit, EditsLeaveSharersAndLiteralsUnchanged) {
  struct Case {
    const char16_t* initial;
    std::function<void(String&)> edit;
    const char16_t* expected;
  };
  // An insert position of -1 or beyond the end appends, and a remove count of -1 or one too large
  // runs to the end. In translate, units without a partner in the second set stay: with "abn" and
  // "A", "banana" becomes "bAnAnA". An empty trim set removes nothing.
  const Case cases[] = {
      {u"abc", [](String& s) { s.append(u"def"); }, u"abcdef"},
      {u"abc", [](String& s) { s.append(u"defg", 2); }, u"abcde"},
      {u"abc", [](String& s) { s.append(u'x', 0); }, u"abc"},
      {u"abc", [](String& s) { s.append(u'x', 3); }, u"abcxxx"},
      {u"abc", [](String& s) { s.append(String(u"!")); }, u"abc!"},
      {u"abc", [](String& s) { s += String(u"de"); }, u"abcde"},
      {u"abc", [](String& s) { s += u"de"; }, u"abcde"},
      {u"abc", [](String& s) { s += u'd'; }, u"abcd"},
      {u"abc", [](String& s) { s.prepend(u"xy"); }, u"xyabc"},
      {u"abc", [](String& s) { s.prepend(u'-', 2); }, u"--abc"},
      {u"abc", [](String& s) { s.prepend(String(u">")); }, u">abc"},
      {u"abc", [](String& s) { s.insert(-1, u"x"); }, u"abcx"},
      {u"abc", [](String& s) { s.insert(1, u"XY"); }, u"aXYbc"},
      {u"abc", [](String& s) { s.insert(0, String(u"0")); }, u"0abc"},
      {u"abc", [](String& s) { s.insert(99, u"z"); }, u"abcz"},
      {u"hello", [](String& s) { s.remove(1, -1); }, u"h"},
      {u"hello", [](String& s) { s.remove(1, 2); }, u"hlo"},
      {u"hello", [](String& s) { s.remove(3, 99); }, u"hel"},
      {u"hello", [](String& s) { s.remove(0, 0); }, u"hello"},
      {u"ab", [](String& s) { s.resize(5, u'*'); }, u"ab***"},
      {u"ab", [](String& s) { s.resize(1, u'*'); }, u"a"},
      {u"ab", [](String& s) { s.resize(2, u'*'); }, u"ab"},
      {u"ab", [](String& s) { s.clear(); }, u""},
      {u"abc", [](String& s) { s.setCharAt(1, u'X'); }, u"aXc"},
      {u"banana", [](String& s) { s.translate(u'a', u'o'); }, u"bonono"},
      {u"banana", [](String& s) { s.translate(u"an", -1, u"AN", -1); }, u"bANANA"},
      {u"banana", [](String& s) { s.translate(String(u"abn"), String(u"A")); }, u"bAnAnA"},
      {u"MiXed 1", [](String& s) { s.toLower(); }, u"mixed 1"},
      {u"MiXed 1", [](String& s) { s.toUpper(); }, u"MIXED 1"},
      {u" \t ab \r\n", [](String& s) { s.trim(); }, u"ab"},
      {u" \t ab \r\n", [](String& s) { s.trim(String::TrimLeading); }, u"ab \r\n"},
      {u" \t ab \r\n", [](String& s) { s.trim(String::TrimTrailing); }, u" \t ab"},
      {u"a b", [](String& s) { s.trim(); }, u"a b"},
      {u" \t\r\n", [](String& s) { s.trim(); }, u""},
      {u"xxaxx", [](String& s) { s.trim(u'x', String::TrimLeading); }, u"axx"},
      {u"xxaxx", [](String& s) { s.trim(u'x', String::TrimTrailing); }, u"xxa"},
      {u"xxaxx", [](String& s) { s.trim(u'x'); }, u"a"},
      {u"xyaxy", [](String& s) { s.trim(u"yx", -1); }, u"a"},
      {u"xyax", [](String& s) { s.trim(u"xy", 1); }, u"ya"},  // the set is only x
      {u"xyax", [](String& s) { s.trim(String(u"xy")); }, u"a"},
      {u"xyax", [](String& s) { s.trim(u"", -1); }, u"xyax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.initial) + " -> " + qxtest::ascii(c.expected));
    // A string over literal memory and one copy sharing its storage.
    const size_t n = std::char_traits<char16_t>::length(c.initial);
    // Takes n + 1 units so that the terminator is included. This memory is an ordinary writable
    // copy, so a stray write shows up in the comparison below instead of ending the process.
    std::vector<char16_t> literal(c.initial, c.initial + n + 1);
    // Refers to the vector's memory and does not copy it. The vector is declared first and so
    // outlives both strings.
    String original(STRUCT_QX_STR_LIT_INFO{literal.data(), static_cast<int32_t>(n)});
    String copy(original);
    // Edits that change no unit, such as append(u'x', 0) or remove(0, 0), must separate the copy
    // from the original too, because the storage check below runs for each row.
    c.edit(copy);
    expectText(c.expected, copy);
    expectText(c.initial, original);
    EXPECT_EQ(std::u16string(c.initial), std::u16string(literal.data())) << "literal memory written";
    // The edited string owns its storage: a second edit is in place.
    EXPECT_NE(original.getStorage(), copy.getStorage());
  }
}

TEST(StringOpsEdit, ClearOfALiteralGivesAPrivateEmptyBuffer) {
  static const char16_t lit[] = u"abc";
  String s(QX_STR_LIT(lit));
  // The string refers to static text that must not be written, so clearing it cannot simply put a
  // 0 at the front.
  s.clear();
  expectText(u"", s);
  // The cleared string has a buffer of its own and not the one a default string uses, and it can
  // be written straight away.
  EXPECT_NE(String().getStorage(), s.getStorage());
  EXPECT_EQ(1, s.getStorage()->IsWritable());
}

TEST(StringOpsEdit, CharacterAccess) {
  String s(u"abc");
  EXPECT_EQ(u'a', s.getCharAt(0));
  EXPECT_EQ(u'c', s[2]);
  String copy(s);
  // The write has to separate the copy first, otherwise s[0] would change with it.
  copy.setCharAt(0, u'z');
  EXPECT_EQ(u'a', s[0]);
  EXPECT_EQ(u'z', copy[0]);
}

TEST(StringOpsTrim, ZeroUnitsAreNotMembersAndTheSetIsReadOnlyToItsLength) {
  // A set exactly two units long, with nothing after it: reading past it
  // is caught by the address sanitizer.
  std::unique_ptr<char16_t[]> set(new char16_t[2]{u'x', u'y'});
  String s(u"xyaxy");
  s.trim(set.get(), 2);
  expectText(u"a", s);

  // A string holding 0 units: the 0 is text, not a member of any set.
  const char16_t withZero[] = {u'x', 0, u'a', u'x', 0, u'x'};
  String z(withZero, 6);
  z.trim(u"x", -1);
  // The units are x, 0, a, x, 0, x. Trimming takes the outer x on each side and stops at the
  // zeros, which leaves the four units from index 1.
  EXPECT_EQ(std::u16string(withZero + 1, 4), text(z));
  const char16_t setWithZero[] = {u'x', 0, u'y'};
  String z2(withZero, 6);
  // Listing the 0 in the set changes nothing: it is still not stripped, so the result is the same
  // as for the set "x". The single-character form below follows the same rule and keeps all three
  // units.
  z2.trim(setWithZero, 3);
  EXPECT_EQ(std::u16string(withZero + 1, 4), text(z2));
  String z3(u"\0ab", 3);
  z3.trim(u'\0');
  EXPECT_EQ(3, z3.getLength());
}

TEST(StringOpsTrim, SetTakenFromTheStringItself) {
  String s(u"xx");
  // Set and subject are the same object, so the range to keep must be worked out before the text
  // is changed.
  s.trim(s);
  expectText(u"", s);
  String t(u"abcab");
  // From the front "a" and "b" are stripped, from the back "b" and "a", which leaves "c". The set
  // must stay readable until both ends are found.
  t.trim(t.getData(), 2);  // the set "ab" lies in t's own storage
  expectText(u"c", t);
}

TEST(StringOpsSubstring, Ranges) {
  struct Case {
    int32_t start;
    int32_t end;
    const char16_t* expected;
  };
  // An end of -1 or past the text means its end. An end before the start gives an empty result and
  // the two are not swapped. A start equal to the length is valid and gives an empty text.
  const Case cases[] = {
      {1, 3, u"el"}, {3, -1, u"lo"}, {4, 2, u""}, {0, 99, u"hello"}, {5, -1, u""}, {0, -1, u"hello"}, {2, 2, u""},
  };
  String hello(u"hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    String sub = hello.substring(c.start, c.end);
    expectText(c.expected, sub);
    // Empty results use the common empty buffer. The others have storage separate from the source,
    // even when the range covers all of "hello".
    if (sub.getLength() == 0) {
      EXPECT_EQ(String().getStorage(), sub.getStorage());
    } else {
      EXPECT_NE(hello.getStorage(), sub.getStorage());
    }
  }
}

// ---------------------------------------------------------------------------
// valueOf

TEST(StringOpsValueOf, BooleansAndCharacters) {
  expectText(u"true", String::valueOf(true));
  expectText(u"false", String::valueOf(false));
  // Static text: read-only, nothing allocated for it.
  EXPECT_EQ(0, String::valueOf(true).getStorage()->IsWritable());
  // Equal addresses from two calls show that both results refer to the same static text.
  EXPECT_EQ(String::valueOf(true).getData(), String::valueOf(true).getData());
  expectText(u"x", String::valueOf(u'x'));
  expectText(std::u16string(1, u'\x263A'), String::valueOf(u'\x263A'));
}

// Runs python3 with `script` and the arguments; one output line each.
std::vector<std::string> python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> lines = qxtest::runPython(script, args).lines();
  // Where the output lines end in CR LF, the CR is still attached and would spoil the comparison
  // with the expected text.
  for (std::string& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return lines;
}

// The exact value as Python's float.fromhex reads it, written without the
// host locale.
std::string hexOf(double value) {
  char text[64];
  // to_chars writes no terminator, so the string is built from the end pointer it returns. 0.5 is
  // written as "1p-1", without a 0x prefix, which float.fromhex accepts. Hex digits carry the
  // value exactly, so Python formats the same number.
  auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::hex);
  return std::string(text, r.ptr);
}

// Collects the test values and their valueOf results in two parallel lists, passes the values to
// one Python process and compares the answers by index. The two lists must therefore grow
// together.
void expectValuesMatchPython() {
  std::vector<std::string> args;
  std::vector<String> ours;
  // The generic parameter keeps the type of v, so std::to_string picks the matching signed or
  // unsigned overload and the 64-bit limits are not narrowed.
  auto integer = [&](auto v, String s) {
    args.push_back("i:" + std::to_string(v));
    ours.push_back(s);
  };
  // The braced types select the valueOf overload under test. A bare literal would leave that
  // choice to its own type.
  integer(0, String::valueOf(int32_t{0}));
  integer(-5, String::valueOf(int32_t{-5}));
  integer(INT32_MIN, String::valueOf(int32_t{INT32_MIN}));
  integer(INT32_MAX, String::valueOf(int32_t{INT32_MAX}));
  integer(UINT32_MAX, String::valueOf(uint32_t{UINT32_MAX}));
  integer(INT64_MIN, String::valueOf(int64_t{INT64_MIN}));
  integer(INT64_MAX, String::valueOf(int64_t{INT64_MAX}));
  integer(UINT64_MAX, String::valueOf(uint64_t{UINT64_MAX}));
  integer(int64_t{-1234567890123}, String::valueOf(int64_t{-1234567890123}));

  // Several values sit where six-digit formatting changes shape. 999999.5 rounds up to 1e+06,
  // while 9.9999949e5 stays 999999, and 0.000099999951 rounds to 0.0001 and so leaves exponent
  // form. The rest cover signed zero, the smallest denormal, the largest finite value and both
  // infinities.
  const double doubles[] = {0.5,     0.1,         -0.0,       0.0,      1.0,       -2.5,     100000.0,
                            1e6,     999999.5,    1234567.0,  123456.0, 1e20,      1e-5,     0.0001,
                            0.00001234567, 3.14159265358979, 2.5e-308, 5e-324, DBL_MAX, -DBL_MIN,
                            1.0 / 3, 0.000099999951, 9.9999949e5, HUGE_VAL, -HUGE_VAL};
  for (double d : doubles) {
    args.push_back("f:" + hexOf(d));
    ours.push_back(String::valueOf(d));
  }
  const float floats[] = {0.1f, 1.0f / 3, 16777217.0f, 1e-10f, FLT_MAX, -0.5f, 123.456f};
  for (float f : floats) {
    // Widening a float to double is exact, so Python sees the value the float holds. 16777217 does
    // not fit a float and is already 16777216 here.
    args.push_back("f:" + hexOf(static_cast<double>(f)));
    ours.push_back(String::valueOf(f));
  }
  // The prefix tells integers from floating-point values. Integers are printed with %d, which
  // Python does at full size, and the others with %g. Infinities are not in hex form and go
  // through float() instead.
  const std::string script =
      "import sys\n"
      "for a in sys.argv[1:]:\n"
      "    k, v = a.split(\":\", 1)\n"
      "    print(\"%d\" % int(v) if k == \"i\" else \"%g\" % float.fromhex(v) if v not in (\"inf\", \"-inf\") "
      "else \"%g\" % float(v))\n";
  std::vector<std::string> expected = python(script, args);
  // Without Python there are too few answers. Stopping here keeps the loop from reading past the
  // expected lines.
  ASSERT_EQ(args.size(), expected.size()) << "python3 did not answer";
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(expected[i], qxtest::ascii(text(ours[i]))) << args[i];
    // Text and string are the same here, so this adds just the checks for a non-null pointer and
    // the terminator.
    expectText(text(ours[i]), ours[i]);
  }
}

TEST(StringOpsValueOf, SpecExamples) {
  expectText(u"-5", String::valueOf(int32_t{-5}));
  expectText(u"0.5", String::valueOf(0.5));
  // The float nearest to 0.1 is about 0.10000000149, which six significant digits shorten to
  // "0.1".
  expectText(u"0.1", String::valueOf(0.1f));
  expectText(u"-9223372036854775808", String::valueOf(std::numeric_limits<int64_t>::min()));
  expectText(u"18446744073709551615", String::valueOf(std::numeric_limits<uint64_t>::max()));
}

// Also run by the next tests in a child process under another host locale.
TEST(StringOpsValueOf, MatchesPythonInTheHostLocale) {
  if (qxtest::hasEnv("QX_SO_LOCALE_CHILD")) {
    // The child takes on the environment's locale as a host program would.
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "")) << "locale not installed";
    char probe[16];
    // Shows that the locale really took effect. Without a decimal comma in the C library's own
    // output, the comparison below would pass without testing anything.
    std::snprintf(probe, sizeof(probe), "%g", 0.5);
    ASSERT_STREQ("0,5", probe) << "the host locale should use a decimal comma";
  }
  expectValuesMatchPython();
  // Restores the plain locale, so that nothing run later in this process inherits it.
  if (qxtest::hasEnv("QX_SO_LOCALE_CHILD")) std::setlocale(LC_ALL, "C");
}

// Runs one test of this binary in a child process with LC_ALL=locale.
int runInLocale(const char* filter, const char* locale) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("LC_ALL", locale, 1);
    // Tells the new process that it is the child: tests that start children skip themselves, and
    // the selected test adopts the locale.
    setenv("QX_SO_LOCALE_CHILD", locale, 1);
    std::string f = std::string("--gtest_filter=") + filter;
    // After the fork, /proc/self/exe still names this test binary. The argument list is variadic,
    // so the closing null needs the cast to be passed as a pointer.
    execl("/proc/self/exe", "qxclasses_tests", f.c_str(), static_cast<char*>(nullptr));
    // Reached when exec fails. _exit ends the child at once, without running exit handlers or
    // flushing output buffers copied from the parent.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StringOpsValueOf, MatchesPythonUnderGermanLocale) {
  // Keeps the child from starting children of its own.
  if (qxtest::hasEnv("QX_SO_LOCALE_CHILD")) GTEST_SKIP() << "child";
  if (std::setlocale(LC_NUMERIC, nullptr) == nullptr) GTEST_SKIP();
  // The locale must be installed on the host. If it is not, the child stops at its setlocale check
  // and this test fails with it.
  EXPECT_EQ(0, runInLocale("StringOpsValueOf.MatchesPythonInTheHostLocale", "de_DE.UTF-8"));
}

// ASCII letters fold the same in every locale, Turkish included.
TEST(StringOpsCompare, CaseRulesInTheHostLocale) {
  if (qxtest::hasEnv("QX_SO_LOCALE_CHILD")) {
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "")) << "locale not installed";
  }
  String s(u"FILE id");
  // In Turkish the capital of "i" is U+0130 and the small form of "I" is U+0131. Folding by the
  // host locale would therefore make these two texts differ.
  EXPECT_TRUE(s.equals(u"file ID", -1, true));
  EXPECT_EQ(0, s.compare(u"file ID", -1, true));
  EXPECT_TRUE(s.startsWith(u"fi", -1, true));
  // Finds the capital "I" of "FILE" at index 1. The search for "ID" below must pass over it and
  // match "id" at 5.
  EXPECT_EQ(1, s.indexOf(u'i', 0, true));
  EXPECT_EQ(5, s.indexOf(u"ID", -1, 0, true));
  EXPECT_EQ(1, s.findFirstOf(u"i", -1, 0, true));
  String lower(u"Iii");
  // A Turkish lower-casing would turn the leading "I" into U+0131, and the upper-casing that
  // follows would turn each "i" into U+0130.
  lower.toLower();
  expectText(u"iii", lower);
  lower.toUpper();
  expectText(u"III", lower);
  if (qxtest::hasEnv("QX_SO_LOCALE_CHILD")) std::setlocale(LC_ALL, "C");
}

TEST(StringOpsCompare, CaseRulesUnderTurkishLocale) {
  if (qxtest::hasEnv("QX_SO_LOCALE_CHILD")) GTEST_SKIP() << "child";
  // As with the German locale, the child reports a missing tr_TR.UTF-8 as a failure and not as a
  // skip.
  EXPECT_EQ(0, runInLocale("StringOpsCompare.CaseRulesInTheHostLocale", "tr_TR.UTF-8"));
}

}  // namespace
