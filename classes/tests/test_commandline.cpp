/*
 * Checks how two command-line parsers split a text or an argument vector into elements, and where
 * the two differ. Options are defined first, then parse() fills a list of elements that is read by
 * index, by option name, or by position among the unnamed parameters. Definitions survive another
 * parse, results do not. The helpers turn the library's strings and exceptions into standard
 * strings, so that expectations can be written as plain literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/util/CommandLineOld.h>
#include <qx/util/CommandLineParser.h>

#include "qxtest_text.h"

using qx::String;
using qx::util::CommandLineParser;

namespace {

// Copies by length, so the result neither needs a terminator nor depends on how long s lives.
std::u16string str(const String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }

// For failure messages: the texts of these tests are ASCII.
using qxtest::narrow;

// A template because the two parsers are separate classes whose elements are only known to share
// these calls.
template <class E>
std::vector<std::u16string> valuesOf(const E& e) {
  std::vector<std::u16string> v;
  for (int32_t i = 0; i < e->getValueCount(); ++i) v.push_back(str(e->getValueString(i)));
  return v;
}

template <class F>
std::u16string messageOf(F f) {
  try {
    f();
  } catch (const qx::Exception& e) {
    return str(e.getDescription());
  }
  // A marker that matches none of the expected messages, so a call that fails to throw shows up in
  // the comparison.
  return u"<no exception>";
}

// An empty name stands for a parameter, that is, a token that belongs to no option.
struct Expect {
  std::u16string name;
  std::vector<std::u16string> values;
};

// The shared example: definitions of "n", "files" and "v", then the nine
// arguments, which give six elements.
template <class P>
void checkSixElements(P& p) {
  // The number is how many following tokens an option may take. "files" may take three but stops
  // at "-v" with two, and "v" takes none, so "my file" becomes a parameter.
  p.defineOption(u"n", 1, nullptr);
  p.defineOption(u"files", 3, u"a,b");
  p.defineOption(u"v", 0, nullptr);
  const char* argv[] = {"prog", "-n", "5", "-files", "x", "y", "-v", "my file", "/out=p,q"};
  p.parse(9, argv);
  const std::vector<Expect> want = {{u"", {u"prog"}},      {u"n", {u"5"}},          {u"files", {u"x", u"y"}},
                                    {u"v", {}},            {u"", {u"my file"}},     {u"out", {u"p", u"q"}}};
  // Stops this helper on a wrong count, before the loop reads elements that do not exist.
  ASSERT_EQ(p.getElementCount(), 6);
  for (int32_t i = 0; i < 6; ++i) {
    auto e = p.getElement(i);
    EXPECT_EQ(str(e->getName()), want[i].name) << i;
    EXPECT_EQ(e->getPosition(), i);
    EXPECT_EQ(valuesOf(e), want[i].values) << i;
  }
  // The program name counts as a parameter, so "my file" is number 1 here although its element
  // index is 4.
  EXPECT_EQ(p.getParameterCount(), 2);
  EXPECT_EQ(str(p.getParameter(1)->getValueString(0)), u"my file");
  EXPECT_EQ(p.getValueLong(u"n", 0), 5);
  EXPECT_FALSE(p.isPresent(u"V"));
  // The switch acts on results already parsed; no second parse is needed.
  p.setIgnoreCase(true);
  EXPECT_TRUE(p.isPresent(u"V"));
  EXPECT_EQ(valuesOf(p.getOption(u"FILES")), (std::vector<std::u16string>{u"x", u"y"}));
}

}  // namespace

TEST(UtilCommandLine, SixElementExample) {
  CommandLineParser p;
  checkSixElements(p);
}

TEST(UtilCommandLine, SixElementExampleOlder) {
  CQXCmdLineParser p;
  checkSixElements(p);
}

// A quote inside one argument stays text of that argument: it cannot open
// a token that swallows or injects the following arguments.
TEST(UtilCommandLine, ArgvElementsAreNotResplit) {
  CommandLineParser p;
  const char* argv[] = {"prog", "a\" -evil \"b", "-x", "c d"};
  p.parse(4, argv);
  ASSERT_EQ(p.getElementCount(), 4);
  EXPECT_FALSE(p.isPresent(u"evil"));
  // The argument keeps its quotes and blanks as they are, in one element.
  EXPECT_EQ(str(p.getElement(1)->getValueString(0)), u"a\" -evil \"b");
  EXPECT_EQ(str(p.getElement(3)->getValueString(0)), u"c d");
}

TEST(UtilCommandLine, TextCases) {
  struct Case {
    const char16_t* text;
    std::vector<Expect> elements;
  };
  // Some less obvious rows: a leading slash always starts an option, so a path turns into one
  // named "tmp/x", and "-5" is an option too, not a number. Quotes around "-q" do not make it a
  // parameter. A lone dash is an element with neither name nor value. An unclosed quote at the
  // start of a token runs to the end of the text, but a quote inside a token is plain text, so the
  // blank after it still splits.
  const std::vector<Case> cases = {
      {u"-x=1,2", {{u"x", {u"1", u"2"}}}},
      {u"-x=", {{u"x", {}}}},
      {u"-x=\"a,b\",c", {{u"x", {u"a,b", u"c"}}}},
      {u"/tmp/x -5", {{u"tmp/x", {}}, {u"5", {}}}},
      {u"a   b    \"c d\"", {{u"", {u"a"}}, {u"", {u"b"}}, {u"", {u"c d"}}}},
      {u"a \"open rest -x", {{u"", {u"a"}}, {u"", {u"open rest -x"}}}},
      {u"\"-q\" p", {{u"q", {}}, {u"", {u"p"}}}},
      {u"--verbose - y", {{u"verbose", {}}, {u"", {}}, {u"", {u"y"}}}},
      {u"ab\"c d", {{u"", {u"ab\"c"}}, {u"", {u"d"}}}},
  };
  for (const auto& c : cases) {
    CommandLineParser p;
    p.parse(String(c.text));
    ASSERT_EQ(p.getElementCount(), static_cast<int32_t>(c.elements.size())) << narrow(c.text);
    for (size_t i = 0; i < c.elements.size(); ++i) {
      auto e = p.getElement(static_cast<int32_t>(i));
      EXPECT_EQ(str(e->getName()), c.elements[i].name) << narrow(c.text) << " #" << i;
      EXPECT_EQ(valuesOf(e), c.elements[i].values) << narrow(c.text) << " #" << i;
    }
  }
}

TEST(UtilCommandLine, DefaultsAndDefinitions) {
  CommandLineParser p;
  p.defineOption(u"level", 1, u"3");
  // The default applies when another option follows, when the text ends, and when only blanks
  // follow.
  for (const char16_t* text : {u"-level -v", u"a -level", u"-level    "}) {
    p.parse(String(text));
    EXPECT_TRUE(p.isPresent(u"level")) << narrow(text);
    EXPECT_EQ(str(p.getValueString(u"level", 0)), u"3") << narrow(text);
    EXPECT_GE(p.getOption(u"level")->getPosition(), 0);
  }
  p.parse(String(u"-level 7 rest"));
  // A token that follows replaces the default, and with one value allowed "rest" is left over as a
  // parameter.
  EXPECT_EQ(p.getValueLong(u"level", 0), 7);
  EXPECT_EQ(p.getParameterCount(), 1);
  // Parsing again dropped the earlier results, kept the definition.
  p.parse(String(u"other"));
  EXPECT_FALSE(p.isPresent(u"level"));
  auto d = p.getOption(u"level");
  ASSERT_TRUE(d);
  // An option with defaults that did not occur still yields an element, marked by position -1. Its
  // presence must therefore be asked with isPresent and not by testing getOption.
  EXPECT_EQ(d->getPosition(), -1);
  EXPECT_EQ(str(d->getValueString(0)), u"3");
  // An undefined option takes no following tokens; one without defaults
  // that did not occur has no element.
  p.parse(String(u"-u w"));
  // "-u" and "w" are separate elements, as no definition lets "-u" take a value.
  EXPECT_EQ(p.getElementCount(), 2);
  EXPECT_FALSE(p.getOption(u"nothing"));
  EXPECT_EQ(messageOf([&] { p.getValueString(u"nothing", 0); }), u"Invalid vector index");
  // A repeated option is found at its last occurrence.
  p.parse(String(u"-level 1 -level 2"));
  // Each option and its value form one element, so the second "-level" is at position 1.
  EXPECT_EQ(p.getOption(u"level")->getPosition(), 1);
  EXPECT_EQ(p.getValueLong(u"level", 0), 2);
}

TEST(UtilCommandLine, ErrorsAndConversions) {
  CommandLineParser p;
  // Numbers are read as far as they go: "12abc" gives 12 and "2.5e1x" gives 25, while "abc" has no
  // digits and fails. The prefix picks the base, so "0x1F" is 31 and "010" is 8.
  p.parse(String(u"-a=12abc,abc,0x1F,010,2.5e1x -b"));
  EXPECT_EQ(messageOf([&] { p.getElement(-1); }), u"Invalid vector index");
  EXPECT_EQ(messageOf([&] { p.getElement(2); }), u"Invalid vector index");
  EXPECT_EQ(messageOf([&] { p.getParameter(0); }), u"Invalid vector index");
  EXPECT_EQ(messageOf([&] { p.getElement(0)->getValueString(5); }), u"Invalid vector index");
  EXPECT_EQ(p.getValueLong(u"a", 0), 12);
  EXPECT_EQ(messageOf([&] { p.getValueLong(u"a", 1); }), u"Unable to convert string to long");
  EXPECT_EQ(messageOf([&] { p.getValueDouble(u"a", 1); }), u"Unable to convert string to double");
  EXPECT_EQ(p.getValueLong(u"a", 2), 31);
  EXPECT_EQ(p.getValueLong(u"a", 3), 8);
  EXPECT_DOUBLE_EQ(p.getValueDouble(u"a", 4), 25.0);
}

// Elements outlive the parser that made them.
TEST(UtilCommandLine, ElementsOutliveParser) {
  qx::Reference<CommandLineParser::Element> e;
  {
    CommandLineParser p;
    p.parse(String(u"-k=v"));
    // The counted reference is all that keeps the element once the parser is destroyed.
    e = p.getOption(u"k");
  }
  EXPECT_EQ(str(e->getValueString(0)), u"v");
}

TEST(UtilCommandLineOld, EmptyQuotePairs) {
  CQXCmdLineParser p;
  // In the values after "=": an empty value between the others.
  p.parse(u"-x=a,\"\",b");
  auto x = p.getOption(u"x");
  ASSERT_TRUE(x);
  EXPECT_EQ(valuesOf(x), (std::vector<std::u16string>{u"a", u"", u"b"}));
  // In a list of defaults.
  p.defineOption(u"d", 2, u"\"\",z");
  p.parse(u"-d");
  EXPECT_EQ(valuesOf(p.getOption(u"d")), (std::vector<std::u16string>{u"", u"z"}));
  // Standing alone it is an empty parameter, and an empty value of an option.
  p.defineOption(u"o", 1, nullptr);
  p.parse(u"a \"\" -o \"\" b");
  // The four elements are "a", the empty parameter, "-o" with its empty value, and "b"; three of
  // them are parameters.
  ASSERT_EQ(p.getElementCount(), 4);
  EXPECT_EQ(str(p.getElement(1)->getName()), u"");
  EXPECT_EQ(valuesOf(p.getElement(1)), (std::vector<std::u16string>{u""}));
  EXPECT_EQ(valuesOf(p.getOption(u"o")), (std::vector<std::u16string>{u""}));
  EXPECT_EQ(p.getParameterCount(), 3);
  // The newer parser skips the pair and reads on.
  CommandLineParser n;
  n.parse(String(u"-x=a,\"\",b"));
  // With the pair skipped, the comma behind it becomes the first character of the next value,
  // giving ",b".
  EXPECT_EQ(valuesOf(n.getOption(u"x")), (std::vector<std::u16string>{u"a", u",b"}));
}

TEST(UtilCommandLineOld, CopiesCallerTextAndCounts) {
  std::u16string text = u"-x=1 \"p q\"";
  const std::u16string before = text;
  CQXCmdLineParser p;
  p.parse(text.c_str());
  // The parser gets a pointer to the caller's buffer and must not write into it while splitting.
  EXPECT_EQ(text, before);
  EXPECT_EQ(p.getElementCount(), 2);
  EXPECT_EQ(messageOf([&] { p.getElement(2); }), u"Invalid vector index");
  CQXCmdLineParser copy(p);
  // A copy shares the element objects but has its own list of them, so the empty parse below
  // clears only p.
  EXPECT_EQ(copy.getElement(1).get(), p.getElement(1).get());
  p.parse(u"");
  EXPECT_EQ(p.getElementCount(), 0);
  EXPECT_EQ(copy.getElementCount(), 2);
}
