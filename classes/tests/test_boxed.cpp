// Boxed numbers: conversions, comparisons, text and parsing.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <qx/lang/Double.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Float.h>
#include <qx/lang/Integer16.h>
#include <qx/lang/Integer32.h>
#include <qx/lang/Integer64.h>
#include <qx/lang/Integer8.h>
#include <qx/lang/UInteger16.h>
#include <qx/lang/UInteger32.h>
#include <qx/lang/UInteger64.h>
#include <qx/lang/UInteger8.h>
#include <qx/math/BigDecimal.h>
#include <qx/math/BigInteger.h>

#include "lang/number_locale.h"
#include "qxtest_text.h"

using namespace qx;

namespace {

// Widens plain ASCII text. `c_str()` passes no length, so text holding a NUL would be cut there.
String S(const std::string& text) { return String(std::u16string(text.begin(), text.end()).c_str()); }

std::string N(const String& text) {
  std::string out;
  for (int32_t i = 0; i < text.getLength(); ++i) out += static_cast<char>(text.getData()[i]);
  return out;
}

// Gives an argument the static type `Object`, so the call resolves to the `compareTo` that takes
// an `Object` and not to an overload for the concrete type.
const Object& O(const Object& o) { return o; }

}  // namespace

TEST(BoxedConvert, NarrowingKeepsLowBits) {
  EXPECT_EQ(static_cast<int8_t>(Integer8(Integer32(300))), 44);
  EXPECT_EQ(static_cast<int16_t>(Integer16(S("70000"))), 4464);
  // The 32-bit text constructors are lenient: they stop at the first character that is no digit,
  // and text without a leading number reads as 0.
  EXPECT_EQ(static_cast<int32_t>(Integer32(S("12abc"))), 12);
  EXPECT_EQ(static_cast<int32_t>(Integer32(S("abc"))), 0);
  EXPECT_EQ(static_cast<uint32_t>(UInteger32(S("4294967295"))), 4294967295u);
  EXPECT_EQ(N(UInteger32(S("4294967295")).toString()), "4294967295");
  Integer64 wide(int64_t{0x123456789abcdef0});
  EXPECT_EQ(wide.toInt8(), static_cast<int8_t>(0xf0));
  EXPECT_EQ(wide.toUInt16(), 0xdef0);
  EXPECT_EQ(wide.toInt32(), static_cast<int32_t>(0x9abcdef0));
  EXPECT_EQ(wide.hashCode(), 0x9abcdef0u);
  // A signed source is sign-extended, so -1 fills all 64 bits; an unsigned 255 stays 255.
  EXPECT_EQ(Integer8(-1).toUInt64(), UINT64_MAX);
  EXPECT_EQ(UInteger8(255).toInt64(), 255);
}

// A plain C++ cast of NaN or of a double beyond the target range is undefined, so these rows fix
// the answers: cut towards zero, NaN to 0, and the nearest limit when out of range.
// 9223372036854775808.0 is 2^63, one past INT64_MAX, while its negative is INT64_MIN exactly.
TEST(BoxedConvert, DoublesToIntegersAreDefined) {
  struct Case {
    double value;
    int64_t expected;
  } cases[] = {{2.7, 2},          {-2.7, -2},        {NAN, 0},           {1e300, INT64_MAX}, {-1e300, INT64_MIN},
               {INFINITY, INT64_MAX}, {-INFINITY, INT64_MIN}, {9223372036854775808.0, INT64_MAX},
               {-9223372036854775808.0, INT64_MIN}};
  for (const auto& c : cases) {
    EXPECT_EQ(Double(c.value).toInt64(), c.expected) << c.value;
  }
  EXPECT_EQ(Double(2.7).hashCode(), 2u);
  EXPECT_EQ(Float(-3.5f).toInt64(), -3);
  EXPECT_EQ(Float(1e30f).toInt64(), INT64_MAX);
}

TEST(BoxedConvert, UnsignedSixtyFourKeepsTheFullRange) {
  UInteger64 top(UINT64_MAX);
  EXPECT_EQ(N(top.toString()), "18446744073709551615");
  EXPECT_EQ(N(top.toString(16)), "ffffffffffffffff");
  // UINT64_MAX has no exact double and rounds up to 2^64; a detour through a signed 64-bit value
  // would give -1 instead.
  EXPECT_EQ(top.toDouble(), 18446744073709551616.0);
  EXPECT_EQ(UInteger64(uint64_t{1} << 63).toDouble(), 9223372036854775808.0);
  EXPECT_EQ(N(top.toBigInteger().toString()), "18446744073709551615");
  EXPECT_EQ(Number::parseUInt64(S("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(Number::parseUInt64(S("8000000000000000"), 16), uint64_t{1} << 63);
  EXPECT_EQ(Number::parseUInt64(S("-1")), UINT64_MAX);
  EXPECT_EQ(static_cast<uint64_t>(UInteger64(S("18446744073709551615"))), UINT64_MAX);
  // The 64-bit reading is strict: trailing text throws, where `Integer32` took "12abc" as 12.
  EXPECT_THROW(UInteger64(S("12x")), Exception);
  EXPECT_THROW(top.toString(1), RangeErrorException);
  EXPECT_THROW(top.toString(37), RangeErrorException);
}

TEST(BoxedCompare, ResultsAndAsymmetry) {
  EXPECT_LT(Integer32(INT32_MIN).compareTo(Integer32(1)), 0);
  EXPECT_LT(UInteger32(0).compareTo(UInteger32(3000000000u)), 0);
  // `Integer16` answers with the difference, 5 - 3 = 2, but `Integer64` with 1, so callers may
  // rely on the sign and not on the size.
  EXPECT_EQ(Integer16(5).compareTo(Integer16(3)), 2);
  EXPECT_EQ(Integer64(5).compareTo(Integer64(3)), 1);
  EXPECT_EQ(UInteger64(UINT64_MAX).compareTo(UInteger64(1)), 1);
  Double nan(NAN);
  // NaN compares as greater, even against another NaN; the same instance passed as an `Object`
  // gives 0.
  EXPECT_EQ(nan.compareTo(Double(NAN)), 1);
  EXPECT_EQ(nan.compareTo(Integer32(0)), 1);
  EXPECT_EQ(nan.compareTo(O(nan)), 0);
  EXPECT_EQ(Double(1.0).compareTo(Double(2.0)), -1);
  // Each side converts the other to its own type.
  EXPECT_TRUE(Integer32(5).equals(Double(5.5)));
  // 5.5 becomes the integer 5 and matches, but 5 becomes 5.0 and does not, so swapping the two
  // sides can change the answer.
  EXPECT_FALSE(Double(5.5).equals(Integer32(5)));
  EXPECT_TRUE(Integer32(7).equals(UInteger8(7)));
  EXPECT_THROW(Integer32(7).compareTo(O(S("7"))), CastFailedException);
  EXPECT_TRUE(Integer64(int64_t{-9000000000}).equals(math::BigInteger(int64_t{-9000000000})));
}

TEST(BoxedText, FormatsAndRoundTrips) {
  EXPECT_EQ(N(Integer64(S("-9876543210")).toString()), "-9876543210");
  EXPECT_EQ(N(UInteger64(UINT64_MAX).toString()), "18446744073709551615");
  // INT64_MIN has no positive counterpart in 64 bits, so code that negates first and then prints
  // digits would overflow.
  EXPECT_EQ(N(Integer64(INT64_MIN).toString()), "-9223372036854775808");
  EXPECT_EQ(N(Integer8(-128).toString()), "-128");
  EXPECT_EQ(N(UInteger16(65535).toString()), "65535");
  EXPECT_EQ(N(Integer32(INT32_MIN).toString()), "-2147483648");
  // "%g" as the C library writes it in its own locale.
  for (double v : {0.0, -0.0, 0.5, 0.1, 1e-5, 123456.0, 1234567.0, 1e100, -2.5e-300, 999999.5, double{NAN}, double{INFINITY}}) {
    char expected[64];
    // %g keeps six significant digits: 1234567.0 gives 1.23457e+06 and 999999.5 rounds up to
    // 1e+06.
    std::snprintf(expected, sizeof expected, "%g", v);
    EXPECT_EQ(N(Double(v).toString()), expected) << v;
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "%g", static_cast<double>(0.1f));
  EXPECT_EQ(N(Float(0.1f).toString()), expected);
}

TEST(BoxedParse, LenientAndStrictReadings) {
  EXPECT_EQ(Number::parseInt(S("  -12abc")), -12);
  EXPECT_EQ(Number::parseInt(S("99999999999")), INT32_MAX);
  EXPECT_EQ(Number::parseUInt(S("ff"), 16), 255u);
  // A minus sign negates modulo 2^32, so -1 reads as the largest value.
  EXPECT_EQ(Number::parseUInt(S("-1")), 4294967295u);
  EXPECT_EQ(Number::parseUByte(S("101"), 2), 5);
  for (int32_t radix : {0, 1, 37, -10}) EXPECT_THROW(Number::parseUInt(S("1"), radix), RangeErrorException);
  EXPECT_EQ(Number::parseInt64(S("-9223372036854775807")), -INT64_MAX);
  for (const char* bad : {"12x45", "-1-2", "", "-", "1 "})
    EXPECT_THROW(Number::parseInt64(S(bad)), Exception) << bad;
  EXPECT_EQ(Number::parseDouble(S(" 2.5e3x")), 2500.0);
  EXPECT_EQ(Number::parseDouble(S("abc")), 0.0);
  EXPECT_EQ(Number::parseDouble(S("1e400")), HUGE_VAL);
  EXPECT_EQ(Number::parseDouble(S("-0.125")), -0.125);
  // The 1 stands at decimal place 401 and is scaled by 10^401, so the value is exactly 1. Taken
  // apart, 1e-401 underflows and 1e401 overflows; a parser has to combine digits and exponent
  // first.
  EXPECT_EQ(Number::parseDouble(S("0." + std::string(400, '0') + "1e401")), 1.0);
  EXPECT_EQ(Number::parseFloat(S("0.1")), 0.1f);
  EXPECT_EQ(static_cast<double>(Double(S("1.5"))), 1.5);
  EXPECT_EQ(N(Number::parseBigDecimal(S("12.500")).toString()), "12.5");
  EXPECT_EQ(N(Number::parseBigInteger(S("-0012")).toString()), "-12");
}

// The strict 64-bit readings take their whole range and refuse one past
// either end; the lenient 32-bit ones saturate there, and the narrow ones
// keep the low bits of that reading.
TEST(BoxedParse, SixtyFourBitEdges) {
  const std::string tooBig64 = "18446744073709551616";  // 2^64
  struct Signed {
    const char* text;
    bool ok;
    int64_t value;
  } signedRows[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"-0009223372036854775808", true, INT64_MIN},
      {"-0", true, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"9223372036854775809", false, 0},
      {"18446744073709551615", false, 0},
      {"-18446744073709551616", false, 0},
      {"100000000000000000000000000000", false, 0},
  };
  for (const auto& row : signedRows) {
    SCOPED_TRACE(row.text);
    if (row.ok) {
      EXPECT_EQ(Number::parseInt64(S(row.text)), row.value);
      EXPECT_EQ(Integer64(S(row.text)).toInt64(), row.value);
    } else {
      EXPECT_THROW(Number::parseInt64(S(row.text)), Exception);
      EXPECT_THROW(Integer64{S(row.text)}, Exception);
    }
  }
  // Digits from Python's int(text, radix); a minus negates modulo 2^64.
  struct Unsigned {
    const char* text;
    int32_t radix;
    bool ok;
    uint64_t value;
  } unsignedRows[] = {
      {"18446744073709551615", 10, true, UINT64_MAX},
      {"18446744073709551616", 10, false, 0},
      {"ffffffffffffffff", 16, true, UINT64_MAX},
      {"FFFFFFFFFFFFFFFF", 16, true, UINT64_MAX},
      {"10000000000000000", 16, false, 0},
      {"1777777777777777777777", 8, true, UINT64_MAX},
      {"2000000000000000000000", 8, false, 0},
      {"1111111111111111111111111111111111111111111111111111111111111111", 2, true, UINT64_MAX},
      {"10000000000000000000000000000000000000000000000000000000000000000", 2, false, 0},
      {"3w5e11264sgsf", 36, true, UINT64_MAX},
      {"3w5e11264sgsg", 36, false, 0},
      {"-18446744073709551615", 10, true, 1},
      {"-18446744073709551616", 10, false, 0},
      {"0", 10, true, 0},
  };
  // For a negative text the size is checked before the sign is applied: -18446744073709551615
  // becomes 2^64 - (2^64 - 1) = 1, while -18446744073709551616 is refused although its negation
  // would wrap to 0.
  for (const auto& row : unsignedRows) {
    SCOPED_TRACE(std::string(row.text) + " radix " + std::to_string(row.radix));
    if (row.ok) {
      EXPECT_EQ(Number::parseUInt64(S(row.text), row.radix), row.value);
    } else {
      EXPECT_THROW(Number::parseUInt64(S(row.text), row.radix), Exception);
    }
  }
  EXPECT_EQ(UInteger64(S("18446744073709551615")).toUInt64(), UINT64_MAX);
  EXPECT_THROW(UInteger64{S(tooBig64)}, Exception);
}

TEST(BoxedParse, ThirtyTwoBitEdgesSaturate) {
  // The value is first held to 32 bits and then narrowed: 2147483648 becomes 0x7FFFFFFF, whose low
  // bits read as -1 and not 0. -129 ends in the byte 0x7F, hence 127.
  struct Row {
    const char* text;
    int64_t asInt, asShort, asByte;
  } rows[] = {
      {"2147483647", INT32_MAX, -1, -1},
      {"2147483648", INT32_MAX, -1, -1},
      {"-2147483648", INT32_MIN, 0, 0},
      {"-2147483649", INT32_MIN, 0, 0},
      {"32767", 32767, 32767, -1},
      {"32768", 32768, -32768, 0},
      {"-129", -129, -129, 127},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Number::parseInt(S(row.text)), row.asInt);
    EXPECT_EQ(Number::parseInt32(S(row.text)), row.asInt);
    // `parseLong` is a 32-bit reading here and saturates like `parseInt`.
    EXPECT_EQ(Number::parseLong(S(row.text)), row.asInt);
    EXPECT_EQ(Number::parseShort(S(row.text)), row.asShort);
    EXPECT_EQ(Number::parseInt16(S(row.text)), row.asShort);
    EXPECT_EQ(Number::parseByte(S(row.text)), row.asByte);
    EXPECT_EQ(Number::parseInt8(S(row.text)), row.asByte);
  }
  // 1z141z3 is 2^32 - 1 in radix 36, and the next value up saturates. In radix 35 the reading
  // stops at z and keeps the 1 before it.
  struct URow {
    const char* text;
    int32_t radix;
    uint32_t value;
  } urows[] = {
      {"4294967295", 10, UINT32_MAX},
      {"4294967296", 10, UINT32_MAX},
      {"ffffffff", 16, UINT32_MAX},
      {"100000000", 16, UINT32_MAX},
      {"1z141z3", 36, UINT32_MAX},
      {"1z141z4", 36, UINT32_MAX},
      {"1z141z3", 35, 1},  // "z" is no digit of radix 35
  };
  for (const auto& row : urows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Number::parseUInt(S(row.text), row.radix), row.value);
    EXPECT_EQ(Number::parseULong(S(row.text), row.radix), row.value);
    EXPECT_EQ(Number::parseUShort(S(row.text), row.radix), static_cast<uint16_t>(row.value));
    EXPECT_EQ(Number::parseUByte(S(row.text), row.radix), static_cast<uint8_t>(row.value));
  }
}

namespace {

// Acts as a locale maker that fails: it returns null and sets `errno`, which decides the
// exception. ENOMEM leads to `OutOfMemoryException`, EINVAL to `ResultException`.
locale_t failNoMemory() {
  errno = ENOMEM;
  return static_cast<locale_t>(nullptr);
}

locale_t failOther() {
  errno = EINVAL;
  return static_cast<locale_t>(nullptr);
}

}  // namespace

// Without its "C" locale a parse cannot tell its decimal point: it throws
// rather than answer 0, and recovers once the locale can be made.
TEST(BoxedParse, DoubleWithoutLocaleThrows) {
  numberlocale::setMaker(&failNoMemory);
  EXPECT_THROW(Number::parseDouble(S("2.5")), OutOfMemoryException);
  EXPECT_THROW(Double{S("2.5")}, OutOfMemoryException);
  numberlocale::setMaker(&failOther);
  EXPECT_THROW(Number::parseFloat(S("2.5")), ResultException);
  // Puts the normal maker back for the tests that follow in this process; the checks above use
  // EXPECT, which does not return early and skip this line. The parse after it shows that an
  // earlier failure is not remembered.
  numberlocale::setMaker(nullptr);
  EXPECT_EQ(Number::parseDouble(S("2.5")), 2.5);
}

TEST(BoxedClass, RegistryRows) {
  ClassManagerBase::getInstance()->registerTable(numberClassTable());
  Reference<Object> made(Class::forName(u"CQXBigInteger")->createInstance());
  auto* big = dynamic_cast<math::BigInteger*>(made.get());
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->isZero());
  Reference<Object> dec(Class::forName(u"CQXBigDecimal")->createInstance());
  EXPECT_NE(dynamic_cast<math::BigDecimal*>(dec.get()), nullptr);
  // A class can be looked up and still refuse to be created by name, as `CQXInteger32` does.
  EXPECT_THROW(Class::forName(u"CQXInteger32")->createInstance(), IllegalAccessException);
  EXPECT_EQ(Class::forName(u"CQXUInteger64")->getType(), &typeid(UInteger64));
  EXPECT_THROW(Integer32(1).clone(), CloneNotSupportedException);
}

// Under a host locale whose decimal point is ',', the numbers still read and
// write '.': run in a child process that switches its locale.
TEST(BoxedLocale, DecimalPointIgnoresHostLocale) {
  // The environment variable tells the two roles apart: without it the program starts itself again
  // and judges by the exit status; with it the checks below run.
  if (!qxtest::hasEnv("QX_N1_LOCALE_CHILD")) {
    std::string self(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    // `readlink` adds no terminating NUL and returns the length, so the string is cut to it
    // afterwards.
    ASSERT_GT(n, 0);
    self.resize(static_cast<size_t>(n));
    std::string command = "QX_N1_LOCALE_CHILD=1 LC_ALL=de_DE.UTF-8 '" + self +
                          "' --gtest_filter=BoxedLocale.DecimalPointIgnoresHostLocale > /dev/null 2>&1";
    // A skipped test also exits with 0, so the parent passes on a machine without the German
    // locale.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return;
  }
  if (std::setlocale(LC_ALL, "") == nullptr || std::localeconv()->decimal_point[0] != ',')
    GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(N(Double(0.5).toString()), "0.5");
  EXPECT_EQ(N(Float(0.5f).toString()), "0.5");
  EXPECT_EQ(Number::parseDouble(S("0.5")), 0.5);
  // The comma ends the number even in this locale, leaving 0.
  EXPECT_EQ(Number::parseDouble(S("0,5")), 0.0);
  EXPECT_EQ(N(math::BigDecimal(0.5).toString()), "0.5");
  EXPECT_EQ(math::BigDecimal(S("0.5")).toDouble(), 0.5);
  EXPECT_EQ(N(Double(0.5).toBigDecimal().toString()), "0.5");
}
