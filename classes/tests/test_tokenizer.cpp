// qx::util::StringTokenizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/StringTokenizer.h>

#include "qxtest_text.h"

namespace {

using qx::String;
using qx::util::StringTokenizer;

using qxtest::text;

// Checks the end state twice over: the count is 0, the exception carries its fixed text, and a
// second call throws again. The repeat shows that a failed nextToken leaves the tokenizer where it
// was.
void expectExhausted(StringTokenizer& t) {
  EXPECT_FALSE(t.hasMoreTokens());
  EXPECT_EQ(0, t.getTokenCount());
  try {
    t.nextToken();
    ADD_FAILURE() << "no exception past the last token";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(u"No such element", text(e.getDescription()));
  }
  // Still at the end afterwards.
  EXPECT_FALSE(t.hasMoreTokens());
  EXPECT_THROW(t.nextToken(), qx::Exception);
}

TEST(UtilTokenizer, TokensWithAndWithoutReturnedDelimiters) {
  struct Case {
    const char16_t* text;
    const char16_t* delimiters;  // null: the defaults
    bool returnDelimiters;
    std::vector<std::u16string> tokens;
  };
  // Runs of delimiters give no empty tokens: "a,,b" yields a and b, or four tokens when the commas
  // are returned too. Matching is case-sensitive, and an empty set, unlike a null one, leaves "a
  // b" whole.
  const Case cases[] = {
      {u"a b\tc", nullptr, false, {u"a", u"b", u"c"}},
      {u"  a  ", nullptr, false, {u"a"}},
      {u"", nullptr, false, {}},
      {u" \r\n\t\f", nullptr, false, {}},
      {u"one\ftwo\r\nthree", nullptr, false, {u"one", u"two", u"three"}},
      {u"a,,b", u",", true, {u"a", u",", u",", u"b"}},
      {u"a,,b", u",", false, {u"a", u"b"}},
      {u",a,", u",", true, {u",", u"a", u","}},
      {u"", u",", true, {}},
      {u"k=v;x=y", u"=;", false, {u"k", u"v", u"x", u"y"}},
      {u"k=v;x=y", u"=;", true, {u"k", u"=", u"v", u";", u"x", u"=", u"y"}},
      {u"aXb", u"x", false, {u"aXb"}},
      {u"axb", u"x", false, {u"a", u"b"}},
      {u"a b", u"", false, {u"a b"}},
      {u"a b", u"", true, {u"a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.text) + (c.returnDelimiters ? " returning delimiters" : ""));
    // Driven with hasMoreTokens before every token.
    StringTokenizer t(String(c.text), c.delimiters, c.returnDelimiters);
    EXPECT_EQ(static_cast<int32_t>(c.tokens.size()), t.getTokenCount());
    std::vector<std::u16string> got;
    // The size bound stops the loop after one surplus token, so a tokenizer that never ends fails
    // the comparison below instead of hanging.
    while (t.hasMoreTokens() && got.size() <= c.tokens.size()) {
      // getTokenCount must count what is left without consuming it: 4, 3, 2, 1 for "a,,b" with
      // returned commas.
      EXPECT_EQ(static_cast<int32_t>(c.tokens.size() - got.size()), t.getTokenCount());
      got.push_back(text(t.nextToken()));
    }
    EXPECT_EQ(c.tokens, got);
    expectExhausted(t);

    // Driven by nextToken alone.
    StringTokenizer u(String(c.text), c.delimiters, c.returnDelimiters);
    std::vector<std::u16string> direct;
    for (size_t i = 0; i < c.tokens.size(); ++i) direct.push_back(text(u.nextToken()));
    EXPECT_EQ(c.tokens, direct);
    expectExhausted(u);
  }
}

TEST(UtilTokenizer, NewDelimitersPerCall) {
  StringTokenizer t(String(u"a,b c"));
  EXPECT_EQ(u"a,b", text(t.nextToken()));
  EXPECT_EQ(u"c", text(t.nextToken()));

  StringTokenizer u(String(u"a,b c"));
  // The new set stays in force after this call. The position rests on the comma, which the next
  // call skips, and "b c" stays whole because the space no longer separates.
  EXPECT_EQ(u"a", text(u.nextToken(u",")));
  EXPECT_EQ(1, u.getTokenCount());
  EXPECT_EQ(u"b c", text(u.nextToken()));
  expectExhausted(u);

  // A start found by hasMoreTokens is dropped when the delimiters change.
  StringTokenizer v(String(u";;x;y z"), u";");
  // With ";" the next start is x, at index 2. Switching to a space must begin again at index 0, so
  // both semicolons belong to the token.
  EXPECT_TRUE(v.hasMoreTokens());
  EXPECT_EQ(u";;x;y", text(v.nextToken(u" ")));
  EXPECT_EQ(u" z", text(v.nextToken(u";")));
  expectExhausted(v);
}

TEST(UtilTokenizer, TextIsSharedButLaterEditsOfTheCallerDoNotShow) {
  String source(u"a b");
  StringTokenizer t(source);
  source.append(u" c");
  source.setCharAt(0, u'z');
  // Reading the edited source "z b c" would give 3 here.
  EXPECT_EQ(2, t.getTokenCount());
  EXPECT_EQ(u"a", text(t.nextToken()));
  EXPECT_EQ(u"b", text(t.nextToken()));
  EXPECT_FALSE(t.hasMoreTokens());
}

TEST(UtilTokenizer, DefaultDelimiters) {
  const STRUCT_QX_STR_LIT_INFO& d = StringTokenizer::s_defaultDelims;
  ASSERT_EQ(5, d.length);
  EXPECT_EQ(std::u16string(u" \r\n\t\f"), std::u16string(d.text, 5));
  EXPECT_EQ(0, d.text[5]);
}

}  // namespace
