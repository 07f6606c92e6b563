// Conversions checked against Python: decimal, int, '%.15g' and '%.7g',
// float(), binascii, uuid, calendar.isleap and the UTF codecs.
#include <qlodbcdrv/convert.h>

#include <gtest/gtest.h>

#include "python_oracle.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One Python process gets the arguments of a whole test and answers with its output split into
// lines. A failed run is recorded with EXPECT, so it does not stop the caller. That is why each
// test asserts the number of lines before it indexes them: short output ends the test there
// instead of reading past the vector.
std::vector<std::string> oracle(const std::string& program, const std::vector<std::string>& args) {
  const qxtest::PythonRun run = qxtest::pythonCached(program, args);
  EXPECT_TRUE(run.ok()) << run.out;
  return run.lines();
}

// Gives two lower-case digits per byte in memory order, the form Python's hex() prints, and an
// empty string for n = 0. When p points to a number the result depends on the byte order of the
// machine, and the '<d' and '<f' packing in the Python programs expects the lowest byte first.
std::string hexOf(const void* p, size_t n) {
  std::string s;
  // Two digits and the terminator that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(p)[i]);
    s += b;
  }
  return s;
}

// Status and text are joined into one string, so a right value with a wrong status fails too.
// "1.239" at precision 5 and scale 2 becomes 1.23 in Python, which differs from the input, so the
// line is "trunc 1.23" and the converter must return kCvTruncated with "1.23".
TEST(ConvOracle, DecimalTextTruncatesAsDecimalRoundDown) {
  struct Case {
    const char* text;
    int precision, scale;
  };
  // "99999" fills the five whole digits that precision 5 and scale 0 allow, and "100000" is one
  // digit too many. "12345.6" has five whole digits where 5 - 2 = 3 are allowed, so it is a range
  // error, not a cut. "-0.001" and "-0.5" are cut to zero but keep their minus sign: "-0.00" and
  // "-0".
  const std::vector<Case> cases = {{"123", 5, 2},          {"12345.6", 5, 2},   {"1.239", 5, 2},
                                   {"-0.001", 10, 2},      {"1e3", 10, 2},      {"0.000123", 10, 2},
                                   {"98.7654321", 10, 2},  {"-5", 10, 3},       {"1.5E-2", 10, 3},
                                   {"0012.3400", 10, 2},   {"123.9", 10, 0},    {"-0.5", 10, 0},
                                   {"99999", 5, 0},        {"100000", 5, 0},    {"-987.65e1", 12, 4},
                                   {"3.14159265358979", 20, 10}};
  // Three arguments per case, which the Python loop reads back in steps of three.
  std::vector<std::string> args;
  for (const Case& c : cases) {
    args.push_back(c.text);
    args.push_back(std::to_string(c.precision));
    args.push_back(std::to_string(c.scale));
  }
  // Whole digits are counted after the cut, and a zero whole part counts as none. A value below
  // one therefore passes even where precision equals scale. The large context precision keeps
  // quantize from failing on its own digit limit, so the precision and scale of the case alone
  // decide.
  const std::vector<std::string> lines = oracle(
      "import sys\n"
      "from decimal import Decimal, ROUND_DOWN, getcontext\n"
      "getcontext().prec = 200\n"
      "a = sys.argv[1:]\n"
      "for i in range(0, len(a), 3):\n"
      "    v = Decimal(a[i]); p = int(a[i+1]); s = int(a[i+2])\n"
      "    q = v.quantize(Decimal(1).scaleb(-s), rounding=ROUND_DOWN)\n"
      "    whole = len(str(abs(int(q)))) if int(q) != 0 else 0\n"
      "    if whole > p - s:\n"
      "        print('range -')\n"
      "    else:\n"
      "        print(('ok ' if q == v else 'trunc ') + format(q, 'f'))\n",
      args);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    char out[64];
    uint32_t length = 0;
    const int32_t st = ConvertValue(cases[i].text, 1, kLengthNts, 0, out, 3, sizeof out, cases[i].precision,
                                    cases[i].scale, &length, 0, 0);
    // The text is added in the second branch alone, so out is not read after a range error.
    const std::string got = st == kCvRange ? "range -" : (st == kCvOk ? "ok " : st == kCvTruncated ? "trunc " : "?") +
                                                             std::string(out);
    EXPECT_EQ(got, lines[i]);
  }
}

// Each text gives one row of eight cells, either the value as read back from the target or
// "range". For "128" the row starts with "range" for signed 8 bits, and the other seven cells are
// 128.
TEST(ConvOracle, IntegerRangesAsPythonInt) {
  // The values lie at and just beyond the limits of the integer widths, and -1 is the first value
  // below the unsigned ranges.
  const std::vector<std::string> texts = {"0", "127", "128", "-128", "-129", "255", "256", "-1", "32767", "32768",
                                          "-32769", "65535", "65536", "2147483647", "2147483648", "-2147483648",
                                          "-2147483649", "4294967295", "4294967296", "9223372036854775807",
                                          "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                                          "18446744073709551615", "18446744073709551616"};
  struct Target {
    int16_t type;
    int bits;
    bool isSigned;
  };
  // Cells are matched by position, so this order has to stay that of the (bits, signed) pairs in
  // the Python program.
  const std::vector<Target> targets = {{-6, 8, true},   {-28, 8, false}, {5, 16, true},   {-17, 16, false},
                                       {4, 32, true},   {-18, 32, false}, {-25, 64, true}, {-27, 64, false}};
  const std::vector<std::string> lines = oracle(
      "import sys\n"
      "for t in sys.argv[1:]:\n"
      "    v = int(t)\n"
      "    row = []\n"
      "    for bits, signed in ((8,1),(8,0),(16,1),(16,0),(32,1),(32,0),(64,1),(64,0)):\n"
      "        lo, hi = (-2**(bits-1), 2**(bits-1)-1) if signed else (0, 2**bits-1)\n"
      "        row.append(str(v) if lo <= v <= hi else 'range')\n"
      "    print(' '.join(row))\n",
      texts);
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string row;
    for (const Target& t : targets) {
      unsigned char buf[8] = {};
      const int32_t st = ConvertValue(texts[i].c_str(), 1, kLengthNts, 0, buf, t.type, 8, 0, 0, nullptr, 0, 0);
      std::string cell;
      if (st == kCvRange) {
        cell = "range";
      } else if (st != kCvOk) {
        cell = "status" + std::to_string(st);
      } else {
        // The target's bytes land in the low end of u and the rest stays zero, which relies on the
        // lowest byte being stored first.
        uint64_t u = 0;
        std::memcpy(&u, buf, static_cast<size_t>(t.bits / 8));
        // Extends the sign of a narrow result. For -128 in 8 bits u is 0x80, bit 7 is set, and the
        // OR with ~0ull << 8 makes it -128 in 64 bits. The test for fewer than 64 bits comes first
        // because a shift by 64 is undefined.
        if (t.isSigned && t.bits < 64 && (u >> (t.bits - 1)) != 0) u |= ~0ull << t.bits;
        cell = t.isSigned ? std::to_string(static_cast<int64_t>(u)) : std::to_string(u);
      }
      row += (row.empty() ? "" : " ") + cell;
    }
    EXPECT_EQ(row, lines[i]) << texts[i];
  }

  // The same ranges from a BIGINT source (range-checked integer copies).
  for (size_t i = 0; i < texts.size(); ++i) {
    int64_t source = 0;
    // Texts outside the signed 64-bit range, such as 9223372036854775808, have no BIGINT form and
    // are left out of this second pass.
    if (ConvertValue(texts[i].c_str(), 1, kLengthNts, 0, &source, -25, 8, 0, 0, nullptr, 0, 0) != kCvOk) continue;
    // Wrapping the line in a PythonRun reuses its field splitting; the one record it holds gives
    // the eight cells of this text.
    const std::vector<std::string> cells = qxtest::PythonRun{0, lines[i]}.fields()[0];
    for (size_t k = 0; k < targets.size(); ++k) {
      // The two 64-bit targets are passed over here, so the loop covers narrowing alone.
      if (targets[k].type == -25 || targets[k].type == -27) continue;
      unsigned char buf[8] = {};
      const int32_t st = ConvertValue(&source, -25, 8, 0, buf, targets[k].type, 8, 0, 0, nullptr, 0, 0);
      // Compares whether a range error came back, not the copied value, which the text pass above
      // has covered.
      EXPECT_EQ(st == kCvRange, cells[k] == "range") << texts[i] << " to " << targets[k].type;
    }
  }
}

// Both sides format the same bits: values travel to Python as the integer of their bit pattern,
// since decimal text would bring in a rounding of its own. The fixed seed makes the random part
// repeat from run to run.
TEST(ConvOracle, FloatingTextAsPrintfG) {
  std::mt19937_64 rng(4711);
  // 1e15 has exponent 15, which equals the precision of %.15g, so it is printed as 1e+15. 2.5e-310
  // is subnormal, and 9007199254740993 is 2^53 + 1, which a double cannot hold and which is stored
  // as 9007199254740992.
  std::vector<double> doubles = {0.0, -0.0, 1.0, 0.1, 1.0 / 3, 123456789012345678.0, 1e-300, 2.5e-310,
                                 1e21, 1e15, 1e16, -4.75, 1234.5678, 9007199254740993.0};
  // The same edges for %.7g: 1e7f is printed as 1e+07 and 1e-5f as 1e-05, 1e-40f is subnormal, and
  // 16777217 is stored as 16777216.
  std::vector<float> floats = {0.0f, 1.0f, 0.1f, 1.0f / 3, 3.4028234e38f, 1e-40f, -2.5f, 16777217.0f, 1e7f, 1e-5f};
  for (int i = 0; i < 40; ++i) {
    // Random bits, unlike random values from an interval, spread over the whole range of
    // exponents. They can also form infinities and NaNs, which are dropped, so the number of
    // values added may be below 40 for either type.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) doubles.push_back(d);
    uint32_t fbits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &fbits, 4);
    if (std::isfinite(f)) floats.push_back(f);
  }
  std::vector<std::string> args;
  for (double d : doubles) {
    uint64_t bits;
    // The bit pattern also carries the sign of -0.0, for which "-0" is expected.
    std::memcpy(&bits, &d, 8);
    args.push_back("d" + std::to_string(bits));
  }
  for (float f : floats) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    args.push_back("f" + std::to_string(bits));
  }
  const std::vector<std::string> lines = oracle(
      "import sys, struct\n"
      "for a in sys.argv[1:]:\n"
      "    if a[0] == 'd':\n"
      "        print('%.15g' % struct.unpack('<d', struct.pack('<Q', int(a[1:])))[0])\n"
      "    else:\n"
      "        print('%.7g' % struct.unpack('<f', struct.pack('<I', int(a[1:])))[0])\n",
      args);
  ASSERT_EQ(lines.size(), doubles.size() + floats.size());
  // Runs on through both loops, which must go through doubles and then floats in the order in
  // which the arguments were added.
  size_t line = 0;
  for (double d : doubles) {
    char out[64];
    ASSERT_EQ(ConvertValue(&d, 8, 8, 0, out, 1, sizeof out, 0, 0, nullptr, 0, 0), kCvOk);
    EXPECT_EQ(std::string(out), lines[line++]);
  }
  for (float f : floats) {
    char out[64];
    ASSERT_EQ(ConvertValue(&f, 7, 4, 0, out, 1, sizeof out, 0, 0, nullptr, 0, 0), kCvOk);
    EXPECT_EQ(std::string(out), lines[line++]);
  }
}

// Results are compared byte by byte, so an error in the last bit or a lost sign of zero shows up.
// Overflow must be a range error, while underflow is accepted: "-1e-400" has to give kCvOk and a
// negative zero.
TEST(ConvOracle, TextToDoubleAsPythonFloat) {
  // "1.7976931348623159e308" lies just far enough above the largest double to round to infinity.
  // "3.4028236e38" and "1e39" fit a double but not a float, so one line holds a value and "range".
  // "-1e-50" is an ordinary double and a negative zero as a float.
  const std::vector<std::string> texts = {"1.5", "  -2.25e10", "1e-320", "1e-400", "-1e-400",
                                          "123456789012345678901234567890", "0.1", "3.14159265358979323846",
                                          "1E308", "2.2250738585072014e-308", "4.9406564584124654e-324",
                                          "9007199254740993", "1e400", "-1e400", "1.7976931348623159e308",
                                          ".5", "5.", "+7", "0.000000000000000000000000000001e30",
                                          "1e39", "3.4028236e38", "-1e-50"};
  // struct.pack raises OverflowError for a finite value too large for a float but packs an
  // infinity without complaint, hence the separate isinf test. The expected float is narrowed from
  // the parsed double, not read from the text directly.
  const std::vector<std::string> lines = oracle(
      "import sys, struct, math\n"
      "for t in sys.argv[1:]:\n"
      "    v = float(t)\n"
      "    d = 'range' if math.isinf(v) else struct.pack('<d', v).hex()\n"
      "    try:\n"
      "        f = struct.pack('<f', v).hex() if not math.isinf(v) else 'range'\n"
      "    except OverflowError:\n"
      "        f = 'range'\n"
      "    print(d, f)\n",
      texts);
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    double d = 0;
    float f = 0;
    const int32_t sd = ConvertValue(texts[i].c_str(), 1, kLengthNts, 0, &d, 8, 8, 0, 0, nullptr, 0, 0);
    const int32_t sf = ConvertValue(texts[i].c_str(), 1, kLengthNts, 0, &f, 7, 4, 0, 0, nullptr, 0, 0);
    // Any status other than success or range appears as a number in the result, so it cannot match
    // Python's line and is visible in the failure message.
    const std::string got = (sd == kCvRange ? "range" : sd == kCvOk ? hexOf(&d, 8) : "status" + std::to_string(sd)) +
                            " " + (sf == kCvRange ? "range" : sf == kCvOk ? hexOf(&f, 4) : "status" + std::to_string(sf));
    EXPECT_EQ(got, lines[i]);
  }
}

// Binary becomes upper-case hex text, and the lower-case form of the same bytes must convert back
// to the original blob.
TEST(ConvOracle, BinaryHexAsBinascii) {
  std::mt19937 rng(99);
  std::vector<std::string> blobs;
  for (size_t n : {0, 1, 2, 7, 16, 33}) {
    std::string b;
    for (size_t i = 0; i < n; ++i) b += static_cast<char>(rng() & 0xFF);
    blobs.push_back(b);
  }
  std::vector<std::string> args;
  // The slash keeps the argument for the empty blob from being an empty string; Python strips it
  // again with a[:-1].
  for (const std::string& b : blobs) args.push_back(hexOf(b.data(), b.size()) + "/");
  const std::vector<std::string> lines = oracle(
      "import sys, binascii\n"
      "for a in sys.argv[1:]:\n"
      "    b = binascii.unhexlify(a[:-1])\n"
      "    print(binascii.hexlify(b).decode().upper() + '/' + binascii.hexlify(b).decode().lower())\n",
      args);
  ASSERT_EQ(lines.size(), blobs.size());
  for (size_t i = 0; i < blobs.size(); ++i) {
    const std::string& b = blobs[i];
    // Exactly two digits per byte and a terminator, 67 characters for the 33-byte blob, so success
    // here also shows that no further room is needed.
    std::vector<char> text(2 * b.size() + 1);
    uint32_t out = 0;
    ASSERT_EQ(ConvertValue(b.data(), -2, static_cast<int32_t>(b.size()), 0, text.data(), 1,
                           static_cast<uint32_t>(text.size()), 0, 0, &out, 0, 0),
              kCvOk);
    const std::string upper(text.data());
    // The lower-case half comes from Python's own line, so the comparison below really tests the
    // upper half. The lower half serves as input for the way back.
    const std::string lower = lines[i].substr(lines[i].find('/') + 1);
    EXPECT_EQ(upper + "/" + lower, lines[i]);
    // And back from the lower-case form.
    std::vector<unsigned char> bytes(b.size() + 1);
    // The capacity passed is the exact blob size, 0 for the empty one. The vector is one byte
    // longer so that data() points to real storage even then.
    ASSERT_EQ(ConvertValue(lower.c_str(), 1, kLengthNts, 0, bytes.data(), -3, static_cast<uint32_t>(b.size()), 0, 0,
                           &out, 0, 0),
              kCvOk);
    EXPECT_EQ(out, b.size());
    EXPECT_EQ(std::memcmp(bytes.data(), b.data(), b.size()), 0);
  }
}

// The first three groups are stored with their bytes reversed and the last two as written:
// 6F9619FF becomes ff 19 96 6f, while B42D stays b4 2d. The way back must give upper-case text
// whatever the case of the input.
TEST(ConvOracle, GuidTextAsUuidBytesLe) {
  const std::vector<std::string> texts = {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "00000000-0000-0000-0000-000000000000",
                                          "ffffffff-ffff-ffff-ffff-ffffffffffff", "01234567-89ab-cdef-0123-456789ABCDEF",
                                          "A0B1C2D3-E4F5-0617-2839-4A5B6C7D8E9F"};
  const std::vector<std::string> lines = oracle(
      "import sys, uuid\n"
      "for t in sys.argv[1:]:\n"
      "    u = uuid.UUID(t)\n"
      "    print(u.bytes_le.hex(), str(uuid.UUID(bytes_le=u.bytes_le)).upper())\n",
      texts);
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    unsigned char g[16];
    uint32_t out = 0;
    ASSERT_EQ(ConvertValue(texts[i].c_str(), 1, kLengthNts, 0, g, -11, 16, 0, 0, &out, 0, 0), kCvOk);
    EXPECT_EQ(out, 16u);
    char text[40];
    ASSERT_EQ(ConvertValue(g, -11, 16, 0, text, 1, sizeof text, 0, 0, &out, 0, 0), kCvOk);
    // The length leaves out the terminator: 32 digits and 4 hyphens.
    EXPECT_EQ(out, 36u);
    EXPECT_EQ(hexOf(g, 16) + " " + text, lines[i]);
  }
}

// Python prints one flag per year in a single line, so the year y is found at index y + 9999:
// -9999 at 0, year 0 at 9999 and 9999 at 19998. Year 0 and negative years follow the same rule,
// and year 0 is a leap year.
TEST(ConvOracle, LeapYearsAsCalendarIsleap) {
  const std::vector<std::string> lines = oracle(
      "import calendar\n"
      "print(''.join('1' if calendar.isleap(y) else '0' for y in range(-9999, 10000)))\n",
      {});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 19999u);
  for (int32_t y = -9999; y <= 9999; ++y) {
    const bool leap = lines[0][static_cast<size_t>(y + 9999)] == '1';
    ASSERT_EQ(IsLeapYear(y), leap) << y;
    ASSERT_EQ(DateIsValid(y, 2, 29), leap) << y;
    const OdbcDate d{static_cast<int16_t>(y), 2, 29};
    OdbcTimestamp ts{};
    // February 29 has to pass or fail in the conversion from date to timestamp just as in the two
    // direct checks. ASSERT ends the test at the first wrong year instead of reporting thousands.
    ASSERT_EQ(ConvertValue(&d, 91, 6, 0, &ts, 93, 16, 0, 0, nullptr, 0, 0) == kCvOk, leap) << y;
  }
}

// One line per text holds its UTF-8 bytes, its Latin-1 bytes or "unmappable", and its UTF-16
// bytes. The slashes keep the columns apart and non-empty for the empty text.
TEST(ConvOracle, Utf16AndClientEncodingsAsPythonCodecs) {
  // The emoji takes two UTF-16 units and four UTF-8 bytes. It and the Chinese and Japanese text
  // have no Latin-1 form, while the accented texts do.
  const std::vector<std::u16string> texts = {u"plain", u"Grüße aus Köln", u"漢字かな交じり", u"emoji \U0001F600 end",
                                             u"ÀÉÎÕÜ àéîõü", u""};
  std::vector<std::string> args;
  for (const std::u16string& t : texts) args.push_back(hexOf(t.data(), 2 * t.size()) + "/");
  const std::vector<std::string> lines = oracle(
      "import sys\n"
      "for a in sys.argv[1:]:\n"
      "    s = bytes.fromhex(a[:-1]).decode('utf-16-le')\n"
      "    try:\n"
      "        l1 = s.encode('latin-1').hex() + '/'\n"
      "    except UnicodeEncodeError:\n"
      "        l1 = 'unmappable'\n"
      "    print(s.encode('utf-8').hex() + '/', l1, s.encode('utf-16-le').hex() + '/')\n",
      args);
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::u16string& t = texts[i];
    // Wide lengths are counted in bytes, not in UTF-16 units.
    const int32_t bytes = static_cast<int32_t>(2 * t.size());
    std::string utf8, latin1;
    ASSERT_EQ(WideToClient(t.data(), bytes, "UTF-8", &utf8), kCvOk);
    // Not asserted, because kCvBadChar is the right answer for some texts and is compared as
    // "unmappable" below.
    const int32_t l1 = WideToClient(t.data(), bytes, "ISO-8859-1", &latin1);
    std::u16string back;
    // Starts from the UTF-8 just produced, so the third column checks the full way there and back.
    ASSERT_EQ(ClientToWide(utf8.data(), utf8.size(), "UTF-8", &back), kCvOk);
    const std::string got = hexOf(utf8.data(), utf8.size()) + "/ " +
                            (l1 == kCvOk ? hexOf(latin1.data(), latin1.size()) + "/" : l1 == kCvBadChar ? "unmappable" : "?") +
                            " " + hexOf(back.data(), 2 * back.size()) + "/";
    EXPECT_EQ(got, lines[i]);

    // Through the converter: wide in, narrow out, and back into a wide
    // buffer.
    std::vector<char> narrow(utf8.size() + 1);
    uint32_t out = 0;
    ASSERT_EQ(ConvertValue(t.data(), kTypeWChar, bytes, 0, narrow.data(), 1, static_cast<uint32_t>(narrow.size()), 0, 0,
                           &out, 0, 0, "UTF-8"),
              kCvOk);
    EXPECT_EQ(std::string(narrow.data()), utf8);
    // One unit more for the terminator; the capacity is passed in bytes, twice the number of
    // units.
    std::vector<char16_t> wide(t.size() + 1);
    ASSERT_EQ(ConvertValue(narrow.data(), 1, kLengthNts, 0, wide.data(), kTypeWChar,
                           static_cast<uint32_t>(2 * wide.size()), 0, 0, &out, 0, 0, "UTF-8"),
              kCvOk);
    EXPECT_EQ(out, static_cast<uint32_t>(bytes));
    EXPECT_EQ(std::u16string(wide.data()), t);
  }
}

}  // namespace

namespace {

// Numeric structures beyond 64 bits, against Python's int and decimal.
TEST(ConvOracle, NumericStructuresAsPythonInt) {
  struct Case {
    const char* text;
    int precision, scale;
  };
  // The second value has the magnitude 2^128 - 1, the largest that 16 bytes hold. The third is
  // 2^128 and must be refused although precision 39 allows its digits. The last is 2^64, the first
  // magnitude that needs more than eight bytes.
  const std::vector<Case> cases = {{"12345678901234567890123456789012345678", 38, 0},
                                   {"-340282366920938463463374607431768211455", 39, 0},
                                   {"340282366920938463463374607431768211456", 39, 0},
                                   {"-1234567890123456789.0123456789", 38, 10},
                                   {"0.0000000000000000000000000000000000001", 38, 37},
                                   {"18446744073709551616", 20, 0}};
  std::vector<std::string> args;
  for (const Case& c : cases) {
    args.push_back(c.text);
    args.push_back(std::to_string(c.scale));
  }
  // The value is shifted by its scale into a plain integer: -1234567890123456789.0123456789 at
  // scale 10 has the magnitude 12345678901234567890123456789, with the sign kept apart as 0 for
  // negative and 1 otherwise. The raised precision is needed here, since abs() would round to the
  // default 28 digits.
  const std::vector<std::string> lines = oracle(
      "import sys\n"
      "from decimal import Decimal, getcontext\n"
      "getcontext().prec = 200\n"
      "a = sys.argv[1:]\n"
      "for i in range(0, len(a), 2):\n"
      "    v = Decimal(a[i]); s = int(a[i+1])\n"
      "    m = int(abs(v).scaleb(s))\n"
      "    if m >= 2**128:\n"
      "        print('range')\n"
      "    else:\n"
      "        print(m.to_bytes(16, 'little').hex(), '0' if v < 0 else '1', format(v.quantize(Decimal(1).scaleb(-s)), 'f'))\n",
      args);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    OdbcNumeric n{};
    const int32_t st = ConvertValue(cases[i].text, 1, kLengthNts, 0, &n, 2, sizeof n, cases[i].precision,
                                    cases[i].scale, nullptr, 0, 1);
    // A refused value leaves no bytes or text to compare.
    if (lines[i] == "range") {
      EXPECT_EQ(st, kCvRange);
      continue;
    }
    ASSERT_EQ(st, kCvOk);
    char text[80];
    ASSERT_EQ(ConvertValue(&n, 2, 19, 0, text, 1, sizeof text, cases[i].precision, cases[i].scale, nullptr, 0, 0), kCvOk);
    // The bytes are stored lowest first, so 2^64 shows as eight 00, one 01 and seven 00. The text
    // made from the structure checks that sign, scale and digits survive the way back.
    EXPECT_EQ(hexOf(n.value, 16) + " " + std::to_string(n.sign) + " " + text, lines[i]);
  }
}

}  // namespace
