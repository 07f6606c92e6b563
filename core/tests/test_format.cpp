// The UTF-16 formatter and its narrow twin.
#include "qxformat.h"
#include "qxlocale.h"
#include "qxutf.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <python_oracle.h>

using qx::core::formatW;
using qx::core::utf16ToUtf8;

namespace {

// Hands its variadic arguments to vformatA as a va_list, so the narrow formatter can be called
// like printf. Nothing checks the arguments against the format; each call must pass what the
// directive reads.
std::string fmtA(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  std::string s = qx::core::vformatA(f, ap);
  va_end(ap);
  return s;
}

// Results are compared as UTF-8 so that they can be held against Python's output lines, which are
// narrow.
std::string u8(const std::u16string& s) { return utf16ToUtf8(s); }

std::vector<std::string> runPython(const std::string& code) { return qxtest::runPython(code).lines(); }

}  // namespace

TEST(StringFormat, TextConversionsFollowTheWindowsConventions) {
  // %s is wide in wide output, %hs and %S narrow; %ls/%ws wide.
  EXPECT_EQ(formatW(u"%s|%hs|%S|%ls|%ws", u"wide", "narrow", "upper", u"ell", u"dub"),
            u"wide|narrow|upper|ell|dub");
  // The narrow twin turns it around: %s narrow, %ls/%S wide.
  EXPECT_EQ(fmtA("%s|%ls|%S|%hs", "n", u"w", u"W", "h"), "n|w|W|h");
  EXPECT_EQ(formatW(u"[%c][%hc][%C][%lc]", static_cast<int>(u'\u00e9'), 'a', 'b', u'z'),
            u"[\u00e9][a][b][z]");
  EXPECT_EQ(fmtA("[%c][%lc][%C]", 'q', static_cast<int>(u'r'), static_cast<int>(u's')), "[q][r][s]");
  EXPECT_EQ(formatW(u"%s and %hs", static_cast<const char16_t*>(nullptr),
                    static_cast<const char*>(nullptr)),
            u"(null) and (null)");
  // Precision cuts the placeholder like any other text: three of the six characters of (null)
  // remain.
  EXPECT_EQ(formatW(u"[%.3s]", static_cast<const char16_t*>(nullptr)), u"[(nu]");
  EXPECT_EQ(formatW(u"100%%"), u"100%");
}

TEST(StringFormat, NonAsciiNarrowTextCrossesTheAnsiCodePage) {
  if (qx::core::ansiCodePage() != 65001) GTEST_SKIP() << "needs a UTF-8 ANSI code page";
  EXPECT_EQ(formatW(u"<%hs>", "caf\xC3\xA9 \xF0\x9F\x98\x80"), u"<caf\u00e9 \U0001F600>");
  EXPECT_EQ(fmtA("<%ls>", u"caf\u00e9 \U0001F600"), "<caf\xC3\xA9 \xF0\x9F\x98\x80>");
  // Width counts output units.
  EXPECT_EQ(formatW(u"[%5hs]", "\xC3\xA9"), u"[    \u00e9]");
}

// Rows ending in |%d check argument consumption: the last number comes out right if the directives
// before it took their own arguments and no more. %hd and %hu keep the low 16 bits, so 65535
// (0xFFFF) prints as -1 and 65537 (0x10001) as 1. %p gives 16 upper-case digits without a prefix,
// and a width of 20 then adds four spaces.
TEST(StringFormat, IntegerSizes) {
  struct Case {
    std::u16string got;
    const char16_t* want;
  } cases[] = {
      {formatW(u"%d %i", INT_MIN, INT_MAX), u"-2147483648 2147483647"},
      {formatW(u"%u %x %X %o", 4294967295u, 0xbeefu, 0xbeefu, 8u), u"4294967295 beef BEEF 10"},
      // Windows long is 32-bit: %ld reads an int.
      {formatW(u"%ld %lu %lx|%d", -5, 4000000000u, 0xabcdu, 7), u"-5 4000000000 abcd|7"},
      {formatW(u"%lld %llu", LLONG_MIN, ULLONG_MAX), u"-9223372036854775808 18446744073709551615"},
      {formatW(u"%I64d %I64u %I64x %I64X|%d", static_cast<int64_t>(-1), static_cast<uint64_t>(1) << 40,
               static_cast<uint64_t>(0xdeadbeefcafeull), static_cast<uint64_t>(0xdeadbeefcafeull), 3),
       u"-1 1099511627776 deadbeefcafe DEADBEEFCAFE|3"},
      {formatW(u"%zd %zu %Iu", static_cast<ptrdiff_t>(-9), static_cast<size_t>(1) << 33,
               static_cast<size_t>(12)),
       u"-9 8589934592 12"},
      {formatW(u"%hd %hu %I32d", 65535, 65537, -3), u"-1 1 -3"},
      {formatW(u"%p|%p", reinterpret_cast<void*>(0x12abULL), nullptr), u"00000000000012AB|0000000000000000"},
      {formatW(u"[%20p]", reinterpret_cast<void*>(0xfULL)), u"[    000000000000000F]"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(c.got), u8(c.want));
}

TEST(StringFormat, FlagsWidthAndPrecisionMatchPython) {
  // Python's %-operator follows C for these directives.
  const char* specs[] = {"%d",  "%5d",   "%-6d|", "%05d",  "%+d",   "% d",  "%+06d",
                         "%.3d", "%8.3d", "%-8.3d|", "%-05d|"};
  const int values[] = {0, 7, -42, 123456, INT_MIN, INT_MAX};
  // The script loops over specs outside and values inside. The C++ loops below must keep that
  // order, because line k of the output is matched to the k-th pair. The | after left-justified
  // specs keeps the padding from ending the line.
  std::string py = "import sys\nfor s in [";
  for (const char* s : specs) py += std::string("\"") + s + "\",";
  py += "]:\n for v in [";
  for (int v : values) py += std::to_string(v) + ",";
  py += "]: print(s % v)";
  std::vector<std::string> want = runPython(py);
  // 11 specs times 6 values make 66 lines. Stopping here on any other count keeps want[k] in range
  // and the pairs aligned.
  ASSERT_EQ(want.size(), std::size(specs) * std::size(values));
  size_t k = 0;
  for (const char* s : specs) {
    std::u16string f = qx::core::utf8ToUtf16(s);
    for (int v : values) {
      EXPECT_EQ(u8(formatW(f.c_str(), v)), want[k]) << s << " " << v;
      EXPECT_EQ(fmtA(s, v), want[k]) << s << " " << v;
      ++k;
    }
  }
  const char* hexSpecs[] = {"%x", "%#x", "%08X", "%#010x", "%-#8x|", "%.6x", "%o", "%5o"};
  // Zero is missing because %#x of 0 is 0 in C but 0x0 in Python. The script below spells these
  // values out again, so both lists must change together.
  const unsigned hexValues[] = {1, 255, 0xdeadbeef};
  py = "for s in [";
  for (const char* s : hexSpecs) py += std::string("\"") + s + "\",";
  py += "]:\n for v in [1, 255, 0xdeadbeef]: print(s % v)";
  want = runPython(py);
  ASSERT_EQ(want.size(), std::size(hexSpecs) * std::size(hexValues));
  k = 0;
  for (const char* s : hexSpecs) {
    std::u16string f = qx::core::utf8ToUtf16(s);
    for (unsigned v : hexValues) EXPECT_EQ(u8(formatW(f.c_str(), v)), want[k++]) << s << " " << v;
  }
}

TEST(StringFormat, CFormsPythonDoesNotShare) {
  // A zero gets no 0x prefix, %#o of 0 stays a single 0, and precision 0 prints nothing at all for
  // the value 0.
  EXPECT_EQ(formatW(u"%#x|%#o|%#o|%.0d|%.0x|", 0, 8, 0, 0, 0), u"0|010|0|||");
  // With a precision the 0 flag is ignored (Python pads anyway).
  EXPECT_EQ(formatW(u"[%08.3d][%08.3x]", -42, 255), u"[    -042][     0ff]");
  // Zero padding never applies to infinities.
  EXPECT_EQ(formatW(u"[%010.2f][%010.2f]", -1.5, HUGE_VAL), u"[-000001.50][       inf]");
  EXPECT_EQ(formatW(u"%x %o", -1, -1), u"ffffffff 37777777777");
  // A negative width taken from an argument means left-justify: -4 with 2 gives the digit and
  // three spaces.
  EXPECT_EQ(formatW(u"[%*d][%-*d][%*d]", 5, 42, 4, 1, -4, 2), u"[   42][1   ][2   ]");
  // A negative precision from an argument counts as none given, so 6 is printed without zeros.
  EXPECT_EQ(formatW(u"[%.*d][%.*d]", 4, 5, -1, 6), u"[0005][6]");
  EXPECT_EQ(formatW(u"[%.*s][%-6.2s][%6s]", 3, u"abcdef", u"xyz", u"ab"), u"[abc][xy    ][    ab]");
}

TEST(StringFormat, FloatsMatchPython) {
  const char* specs[] = {"%f",     "%.2f", "%10.3f", "%-10.1f|", "%+.3e", "%E",    "%g",
                         "%.10g",  "%#g",  "%G",     "% f",   "%.0f",  "%#.0f",
                         "%.15g",  "%e"};
  // 0.5, 1.5 and 2.5 are exact ties for %.0f and go to the even neighbour: 0, 2 and 2. -0.0 must
  // keep its sign, and 1e300 under %f needs 301 digits before the point.
  const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -1234.5678, 1e-10, 3.14159265358979,
                           1e300, 123456789.0, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  std::string py = "for s in [";
  for (const char* s : specs) py += std::string("\"") + s + "\",";
  py += "]:\n for v in [0.0, -0.0, 0.5, 1.5, 2.5, -1234.5678, 1e-10, 3.14159265358979, 1e300, "
        "123456789.0, float(\"inf\"), float(\"-inf\")]: print(s % v)";
  std::vector<std::string> want = runPython(py);
  ASSERT_EQ(want.size(), std::size(specs) * std::size(values));
  size_t k = 0;
  for (const char* s : specs) {
    std::u16string f = qx::core::utf8ToUtf16(s);
    for (double v : values) {
      EXPECT_EQ(u8(formatW(f.c_str(), v)), want[k]) << s << " " << v;
      ++k;
    }
  }
  EXPECT_EQ(formatW(u"%Lf|%d", 2.25L, 9), u"2.250000|9");
  EXPECT_EQ(formatW(u"[%*.*f]", 8, 2, 3.14159), u"[    3.14]");
}

TEST(StringFormat, NumbersIgnoreTheThreadsLocale) {
  locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  ASSERT_NE(de, nullptr) << "the locale de_DE.UTF-8 must be generated on this machine";
  locale_t old = uselocale(de);
  // Holds two strings: snprintf's result before the formatter runs, and from offset 16 its result
  // afterwards.
  char host[32];
  std::snprintf(host, sizeof host, "%.1f", 0.5);
  std::u16string w = formatW(u"%.1f %g %d", 0.5, 1234.5, 1234567);
  std::string a = fmtA("%.2e", 0.5);
  // The formatter must leave the caller's thread locale as it found it.
  std::snprintf(host + 16, 16, "%.1f", 0.5);
  // The old locale is restored before the checks, and before de is freed, since a locale in use
  // must not be freed. The call returns the locale that was active, which shows whether the
  // formatter switched it.
  locale_t after = uselocale(old);
  freelocale(de);
  EXPECT_STREQ(host, "0,5");  // the locale really is German here
  EXPECT_EQ(w, u"0.5 1234.5 1234567");
  EXPECT_EQ(a, "5.00e-01");
  EXPECT_STREQ(host + 16, "0,5");
  EXPECT_EQ(after, de);
}

TEST(StringFormat, NeverReadsPastItsArguments) {
  // Precision bounds what is read of an unterminated array.
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  const char narrow[2] = {'x', 'y'};
  EXPECT_EQ(formatW(u"%.3s|%.2hs", unterminated, narrow), u"abc|xy");
  // Unknown conversions and a directive cut off by the end stay as text
  // and consume nothing.
  EXPECT_EQ(formatW(u"%y %d", 5), u"%y 5");
  // Flags and width of an unknown conversion are copied too, and 6 is still there for %d.
  EXPECT_EQ(formatW(u"%-5k|%d", 6), u"%-5k|6");
  EXPECT_EQ(formatW(u"tail %"), u"tail %");
  EXPECT_EQ(formatW(u"tail %-08"), u"tail %-08");
  // %n writes nothing anywhere; its pointer is consumed.
  int target = 77;
  // The 3 reaches %d because %n has taken &target off the argument list.
  EXPECT_EQ(formatW(u"a%nb%d", &target, 3), u"ab3");
  EXPECT_EQ(target, 77);
  EXPECT_EQ(formatW(nullptr), u"");
  EXPECT_EQ(formatW(u"%3000d", 1).size(), 3000u);
}
