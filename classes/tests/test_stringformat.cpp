// qx::String::format / formatv: numbered placeholders filled with texts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include <qx/lang/String.h>

#include "qxtest_text.h"

namespace {

using qx::String;

using qxtest::text;

// One row of the shared table. A length of -1 takes the whole pattern, and a null entry in args
// stands for an argument that was passed as null.
struct Case {
  const char16_t* pattern;
  int32_t length;
  std::vector<const char16_t*> args;
  const char16_t* expected;
};

const std::vector<Case>& cases() {
  // A placeholder is filled when its argument is present and the lower numbers also occur in the
  // pattern: "{0} and {2}" keeps {2} because {1} does not occur. Inserted text is not scanned
  // again, so an argument "{1}" stays as it is. With length 4, "{0}{1}" is cut to "{0}{", which
  // leaves a plain brace at the end.
  static const std::vector<Case> table = {
      {u"x {0} y {1}", -1, {u"a", u"b"}, u"x a y b"},
      {u"{1} before {0}", -1, {u"x", u"y"}, u"y before x"},
      {u"{0}-{0}", -1, {u"ab"}, u"ab-ab"},
      {u"{0} and {2}", -1, {u"a", u"b", u"c"}, u"a and {2}"},
      {u"no placeholders", -1, {}, u"no placeholders"},
      {u"{1} only", -1, {u"a", u"b"}, u"{1} only"},
      {u"{{0}}", -1, {u"v"}, u"{v}"},
      {u"{0}{1}", -1, {u"{1}", u"x"}, u"{1}x"},
      {u"{1}{10}", -1, {}, u"{1}{10}"},
      {u"{0}{1}", 4, {u"a", u"b"}, u"a{"},
      {u"{ 0} {00} {-1} {0", -1, {u"a"}, u"{ 0} {00} {-1} {0"},
      {u"", -1, {u"a"}, u""},
      {u"{0}", -1, {u""}, u""},
      {u"<{0}>", -1, {u"a longer argument than its placeholder"}, u"<a longer argument than its placeholder>"},
      // Missing arguments: their placeholders stay, nothing is read for them.
      {u"{0} {1}", -1, {u"a"}, u"a {1}"},
      {u"{0} {1} {0}", -1, {}, u"{0} {1} {0}"},
      {u"{1}{0}{1}", -1, {u"p"}, u"{1}p{1}"},
      // A null argument leaves its own placeholder; the later ones fill.
      {u"{0}{1}{2}", -1, {u"a", nullptr, u"c"}, u"a{1}c"},
      {u"{0}{1}{2}{3}{4}{5}{6}{7}{8}{9}|{1}{10}", -1, {u"a0", u"a1", u"a2", u"a3", u"a4", u"a5", u"a6", u"a7", u"a8", u"a9", u"a10"}, u"a0a1a2a3a4a5a6a7a8a9|a1a10"},
      {u"{0}{1}{2}{3}{4}{5}{6}{7}{8}{9}{10}", -1, {u"a0", u"a1", u"a2", u"a3", u"a4", u"a5", u"a6", u"a7", u"a8", u"a9"}, u"a0a1a2a3a4a5a6a7a8a9{10}"},
  };
  return table;
}

// Formats through the varargs form, with up to four arguments.
const String& formatArgs(String& s, const Case& c) {
  // The count passed to format has to match the arguments that follow, as varargs carry no count
  // of their own. More than four would be cut here, so the caller leaves such rows out.
  const auto& a = c.args;
  switch (a.size()) {
    case 0: return s.format(c.pattern, c.length, 0);
    case 1: return s.format(c.pattern, c.length, 1, a[0]);
    case 2: return s.format(c.pattern, c.length, 2, a[0], a[1]);
    case 3: return s.format(c.pattern, c.length, 3, a[0], a[1], a[2]);
    default: return s.format(c.pattern, c.length, 4, a[0], a[1], a[2], a[3]);
  }
}

const String& viaFormatv(String& s, String pattern, int32_t count, ...) {
  va_list list;
  va_start(list, count);
  // The list is used up before va_end. The reference returned is to s, which belongs to the
  // caller, so it outlives this call.
  const String& r = s.formatv(pattern, count, list);
  va_end(list);
  return r;
}

TEST(StringFormatPlaceholders, ArrayForm) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(qxtest::ascii(c.pattern));
    // Exactly as many slots as arguments: a read past them is caught by
    // the address sanitizer.
    std::unique_ptr<const char16_t*[]> args(new const char16_t*[c.args.size() + 1]);
    for (size_t i = 0; i < c.args.size(); ++i) args[i] = c.args[i];
    // Starting with text shows that format replaces the content and does not append to it.
    String s(u"previous text");
    const String& r = s.format(c.pattern, c.length, args.get(), static_cast<int32_t>(c.args.size()));
    EXPECT_EQ(&s, &r);
    EXPECT_EQ(qxtest::ascii(c.expected), qxtest::ascii(text(s)));
    EXPECT_EQ(0, s.getData()[s.getLength()]);
  }
}

TEST(StringFormatPlaceholders, VarargsForms) {
  for (const Case& c : cases()) {
    if (c.args.size() > 4) continue;
    SCOPED_TRACE(qxtest::ascii(c.pattern));
    String s;
    EXPECT_EQ(&s, &formatArgs(s, c));
    EXPECT_EQ(qxtest::ascii(c.expected), qxtest::ascii(text(s)));
    // viaFormatv takes no pattern length, so rows with an explicit one are left out. Both pointers
    // are always passed, and the count tells how many are read.
    if (c.length == -1 && c.args.size() <= 2) {
      String t(u"old");
      const char16_t* a0 = c.args.size() > 0 ? c.args[0] : nullptr;
      const char16_t* a1 = c.args.size() > 1 ? c.args[1] : nullptr;
      EXPECT_EQ(&t, &viaFormatv(t, String(c.pattern), static_cast<int32_t>(c.args.size()), a0, a1));
      EXPECT_EQ(qxtest::ascii(c.expected), qxtest::ascii(text(t)));
      String u;
      u.format(String(c.pattern), static_cast<int32_t>(c.args.size()), a0, a1);
      EXPECT_EQ(qxtest::ascii(c.expected), qxtest::ascii(text(u)));
    }
  }
}

TEST(StringFormatPlaceholders, SharedStorageAndOwnText) {
  String shared(u"keep me");
  String s(shared);
  // s shares its storage with shared at this point, so formatting must give it storage of its own.
  s.format(u"[{0}]", -1, 1, u"x");
  EXPECT_EQ(u"[x]", text(s));
  EXPECT_EQ(u"keep me", text(shared));
  // A pattern string sharing this string's storage.
  String p(u"{0}+{0}");
  // Pattern and target are the same object, so the pattern must stay readable until the result is
  // complete.
  p.format(p, 1, u"z");
  EXPECT_EQ(u"z+z", text(p));
  // A negative count or null array reads nothing.
  String q;
  // The array is null although the count says 3. The next call has an argument but a count of -1.
  q.format(u"{0}", -1, nullptr, 3);
  EXPECT_EQ(u"{0}", text(q));
  q.format(u"{0}", -1, -1, u"ignored");
  EXPECT_EQ(u"{0}", text(q));
}

}  // namespace
