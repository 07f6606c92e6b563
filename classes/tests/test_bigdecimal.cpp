// Big decimals: Python's decimal (and an exact fractions bound for
// division) on seeded random operands, then the text and scale rules.
#include "python_ref.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/math/BigDecimal.h>

using qx::String;
using qx::math::BigDecimal;
using qx::math::BigInteger;

namespace {

// Widens byte by byte, which is right only for ASCII text.
String S(const std::string& text) { return String(std::u16string(text.begin(), text.end()).c_str()); }

std::string N(const String& text) {
  std::string out;
  for (int32_t i = 0; i < text.getLength(); ++i) out += static_cast<char>(text.getData()[i]);
  return out;
}

std::string T(const BigDecimal& d) { return N(d.toString()); }

std::vector<std::vector<std::string>> reference(const std::string& args) {
  return pythonReference("bignum_ref.py", args);
}

// The value is the unscaled integer times 10 to the power of minus scale: hex "7b" (123) with
// scale "3" is 0.123.
BigDecimal D(const std::string& unscaledHex, const std::string& scale) {
  return BigDecimal(BigInteger(S(unscaledHex), 16), std::stoi(scale));
}

// Comparing bits instead of values tells 0.0 from -0.0 and shows a difference in the last place.
uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// A missing throw comes back as a text of its own, so it fails the caller's comparison with a
// readable message. Exceptions of other types pass through to the test framework.
std::string thrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const qx::Exception& e) {
    return N(e.getDescription());
  }
  return "(nothing thrown)";
}

}  // namespace

// Field 0 of a line names the operation, then come the operands as pairs of hex unscaled value and
// decimal scale, and the expected result is last. The lower bound on the line count keeps the test
// from passing on empty or cut-off generator output.
TEST(BigDecDiff, AgainstPythonDecimal) {
  auto lines = reference("dec 424242 150");
  ASSERT_GT(lines.size(), 800u);
  for (const auto& f : lines) {
    const std::string& op = f[0];
    SCOPED_TRACE(op + " " + f[1] + " " + f[2]);
    // Here the operand is the bit pattern of a double in hex, so it arrives without any decimal
    // rounding.
    if (op == "dflt") {
      double v;
      uint64_t bits = std::stoull(f[1], nullptr, 16);
      std::memcpy(&v, &bits, 8);
      EXPECT_EQ(T(BigDecimal(v)), f[2]);
      continue;
    }
    if (op == "dset") {
      BigDecimal a = D(f[1], f[2]);
      a.setScale(std::stoi(f[3]));
      EXPECT_EQ(T(a), f[4]);
      EXPECT_EQ(a.getScale(), std::stoi(f[3]));
      continue;
    }
    BigDecimal a = D(f[1], f[2]), b = D(f[3], f[4]);
    if (op == "dadd") {
      a.add(b);
      EXPECT_EQ(T(a), f[5]);
    } else if (op == "dsub") {
      a.subtract(b);
      EXPECT_EQ(T(a), f[5]);
    } else if (op == "dmul") {
      a.multiply(b);
      EXPECT_EQ(T(a), f[5]);
    } else if (op == "dcmp") {
      EXPECT_EQ(a.compareTo(b), std::stoi(f[5]));
    } else if (op == "ddiv") {
      // Field 5 is the scale wanted for the quotient, which moves the expected text to field 6.
      a.divide(b, std::stoi(f[5]));
      EXPECT_EQ(T(a), f[6]);
    } else if (op == "dtod") {
      EXPECT_EQ(bitsOf(a.toDouble()), std::stoull(f[5], nullptr, 16));
    } else {
      ADD_FAILURE() << "unknown case " << op;
    }
  }
}

// Parsing drops trailing zeros of the fraction but keeps one digit if the text had any: "3.000"
// becomes "3.0" with scale 1, while "7." has no fraction digit and gets scale 0.
TEST(BigDecParse, TextTable) {
  struct Case {
    const char* text;
    const char* out;
    int32_t scale;
  } cases[] = {
      {"12.500", "12.5", 1}, {"7.", "7", 0},        {".5", "0.5", 1},   {"-0.05", "-0.05", 2}, {"0", "0", 0},
      {"0.0", "0.0", 1},     {"3.000", "3.0", 1},   {"-.5", "-0.5", 1}, {"-007.250", "-7.25", 2},
  };
  for (const auto& c : cases) {
    BigDecimal d(S(c.text));
    EXPECT_EQ(T(d), c.out) << c.text;
    EXPECT_EQ(d.getScale(), c.scale) << c.text;
  }
  // Digits may be missing on one side of the point but not on both; exponents, blanks, a plus sign
  // and a comma are refused.
  for (const char* bad : {"", "-", ".", "-.", "1.2.3", "abc", "1e5", "12x.5", "1.5x", " 1.5", "+1.5", "1,5"})
    EXPECT_EQ(thrownText([&] { BigDecimal d{S(bad)}; }), "Number Format Exception") << bad;
}

// The text has just the digits needed to tell the double apart, so 0.1 gives "0.1" and not its
// long binary expansion. Whole values still get one fraction digit, and -0.0 loses its sign.
TEST(BigDecConvert, FromDoubleKeepsEverySignificantDigit) {
  struct Case {
    double value;
    const char* text;
    int32_t scale;
  } cases[] = {
      {0.0, "0.0", 1},   {2.0, "2.0", 1},     {0.1, "0.1", 1},     {1e-7, "0.0000001", 7}, {-2.5, "-2.5", 1},
      {1.0 / 3, "0.3333333333333333", 16}, {1e22, "10000000000000000000000.0", 1}, {-0.0, "0.0", 1},
  };
  for (const auto& c : cases) {
    BigDecimal d(c.value);
    EXPECT_EQ(T(d), c.text) << c.value;
    EXPECT_EQ(d.getScale(), c.scale) << c.value;
  }
  // A float must be converted by its own precision; widened to double first, 0.1f would show
  // digits such as 0.10000000149.
  EXPECT_EQ(T(BigDecimal(0.1f)), "0.1");
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    EXPECT_EQ(thrownText([&] { BigDecimal d(bad); }), "Number Format Exception");
    EXPECT_EQ(thrownText([&] { BigDecimal d; d = bad; }), "Number Format Exception");
  }
  EXPECT_THROW(BigDecimal(static_cast<float>(NAN)), qx::Exception);
}

TEST(BigDecConvert, ToDoubleReadsTheWholeText) {
  // 300 fraction digits: far beyond any 255-character cut.
  std::string text = "0." + std::string(296, '0') + "1234";
  // The digits 1234 end at fraction place 300, so the value is 1234 * 10^-300 = 1.234e-297; a cut
  // before place 297 would read as zero.
  BigDecimal d(S(text));
  EXPECT_EQ(d.toDouble(), 1.234e-297);
  EXPECT_EQ(BigDecimal(S("0.125")).toDouble(), 0.125);
  // 10^400 is beyond the largest double, about 1.8e308, so the result is infinite and keeps the
  // sign.
  EXPECT_EQ(BigDecimal(S("-1" + std::string(400, '0'))).toDouble(), -HUGE_VAL);
  EXPECT_EQ(BigDecimal(S("2.99")).toInt64(), 2);
  EXPECT_EQ(BigDecimal(S("-2.99")).toInt64(), -2);
  // The fraction is cut toward zero for either sign, and a value too large for 64 bits stops at
  // INT64_MAX.
  EXPECT_EQ(BigDecimal(S("1" + std::string(30, '0'))).toInt64(), INT64_MAX);
}

// Long unscaled values with scales inside, at and beyond their digits.
TEST(BigDecConvert, LongValuesAgainstPython) {
  auto lines = reference("dtext 20261217 120");
  ASSERT_EQ(lines.size(), 120u);
  for (const auto& f : lines) {
    ASSERT_EQ(f.size(), 5u);
    SCOPED_TRACE(f[1].substr(0, 40) + " scale " + f[2]);
    BigDecimal d = D(f[1], f[2]);
    // Compared as a bool with shortened texts, so that a failure doesn't print the whole long
    // value.
    EXPECT_TRUE(T(d) == f[3]) << T(d).substr(0, 60) << " against " << f[3].substr(0, 60);
    EXPECT_EQ(bitsOf(d.toDouble()), std::stoull(f[4], nullptr, 16));
    // Compared by value, since parsing drops trailing zeros and may give a smaller scale than d
    // has.
    BigDecimal back(S(f[3]));
    EXPECT_EQ(back.compareTo(d), 0);
  }
}

TEST(BigDecArith, ExamplesTable) {
  auto op = [](const char* a, char o, const char* b) {
    BigDecimal x{S(a)};
    BigDecimal y{S(b)};
    if (o == '+') x.add(y);
    if (o == '-') x.subtract(y);
    if (o == '*') x.multiply(y);
    return T(x);
  };
  EXPECT_EQ(op("1.5", '+', "2"), "3.5");
  EXPECT_EQ(op("1.25", '-', "0.5"), "0.75");
  // Multiplying adds the scales, 1 + 1 = 2, and the trailing zero stays: 15 * 2 = 30 with scale 2
  // is "0.30".
  EXPECT_EQ(op("1.5", '*', "0.2"), "0.30");
  // Quotients are rounded to the given scale with halves going away from zero: 1/8 = 0.125 gives
  // 0.13, 10/4 = 2.5 gives 3. A negative quotient that rounds to nothing, as -1/3 at scale 0,
  // prints "0" without a sign.
  struct Div {
    const char* a;
    const char* b;
    int32_t scale;
    const char* out;
  } divs[] = {{"1", "3", 4, "0.3333"},  {"2", "3", 2, "0.67"},  {"-2", "3", 2, "-0.67"}, {"1", "8", 2, "0.13"},
              {"1", "-8", 2, "-0.13"},  {"1.2210", "2", 2, "0.61"}, {"-2", "3", 0, "-1"}, {"-1", "3", 0, "0"},
              {"123.456", "0.001", 0, "123456"}, {"10", "4", 0, "3"}};
  for (const auto& c : divs) {
    BigDecimal x{S(c.a)};
    x.divide(BigDecimal(S(c.b)), c.scale);
    EXPECT_EQ(T(x), c.out) << c.a << "/" << c.b;
    EXPECT_EQ(x.getScale(), c.scale);
  }
  EXPECT_EQ(thrownText([] { BigDecimal(1).divide(BigDecimal(S("0.00")), 2); }), "Divide by zero.");
}

// A larger scale pads with zeros; a smaller one cuts digits toward zero and doesn't round as
// divide does, so 1.99 becomes 1.
TEST(BigDecArith, ScaleRules) {
  BigDecimal a{S("1.5")};
  a.setScale(3);
  EXPECT_EQ(T(a), "1.500");
  BigDecimal b{S("1.99")};
  b.setScale(0);
  EXPECT_EQ(T(b), "1");
  BigDecimal c{S("-1.99")};
  c.setScale(0);
  EXPECT_EQ(T(c), "-1");
  // A negative scale multiplies: 5 * 10^2 = 500.
  BigDecimal neg(BigInteger(5), -2);
  EXPECT_EQ(T(neg), "500");
  EXPECT_EQ(N(neg.toBigInteger().toString()), "500");
  EXPECT_EQ(N(BigDecimal(S("-1.99")).toBigInteger().toString()), "-1");
  EXPECT_EQ(T(BigDecimal(BigInteger(-123), 3)), "-0.123");
  // Scales that would leave the 32-bit range are refused, not wrapped.
  BigDecimal big(BigInteger(1), INT32_MAX);
  EXPECT_THROW(big.multiply(big), qx::RangeErrorException);
  BigDecimal low(BigInteger(1), INT32_MIN);
  EXPECT_THROW(low.multiply(low), qx::RangeErrorException);
}

TEST(BigDecCompare, ValueOrderAndOtherNumbers) {
  EXPECT_EQ(BigDecimal(S("1.50")).compareTo(BigDecimal(S("1.5"))), 0);
  // Parsing "1.50" already trims it to scale 1, so unscaled 150 with scale 2 is built directly to
  // compare two values whose scales really differ.
  EXPECT_EQ(BigDecimal(BigInteger(150), 2).compareTo(BigDecimal(S("1.5"))), 0);
  EXPECT_TRUE(BigDecimal(BigInteger(150), 2).equals(BigDecimal(S("1.5"))));
  EXPECT_EQ(BigDecimal(S("-0.1")).compareTo(BigDecimal(0)), -1);
  // The cast selects the overload for arbitrary objects, which accepts other number types but
  // throws for a string, even one that reads as a number.
  EXPECT_EQ(BigDecimal(S("5.5")).compareTo(static_cast<const qx::Object&>(qx::Integer32(5))), 1);
  EXPECT_THROW(BigDecimal(1).compareTo(static_cast<const qx::Object&>(S("1"))), qx::CastFailedException);
  BigDecimal wide(int64_t{-9000000000});
  EXPECT_EQ(T(wide), "-9000000000");
}
