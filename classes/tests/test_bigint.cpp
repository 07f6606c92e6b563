// Big integers: Python's int as the reference on seeded random operands,
// then the parse, text, error and aliasing rules one by one.
#include "python_ref.h"
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/math/BigInteger.h>

using qx::String;
using qx::math::BigInteger;

namespace {

String S(const std::string& text) { return String(std::u16string(text.begin(), text.end()).c_str()); }

std::string N(const String& text) {
  std::string out;
  for (int32_t i = 0; i < text.getLength(); ++i) out += static_cast<char>(text.getData()[i]);
  return out;
}

// Hex text with an optional leading minus, the form in which the generator writes its numbers.
BigInteger H(const std::string& hex) { return BigInteger(S(hex), 16); }

std::string hex(const BigInteger& n) { return N(n.toString(16)); }

// Lines of the reference generator beside this file, split at blanks.
std::vector<std::vector<std::string>> reference(const std::string& args) {
  return pythonReference("bignum_ref.py", args);
}

std::string description(const qx::Exception& e) { return N(e.getDescription()); }

// Returns the description of a qx::Exception, or a fixed text if nothing was thrown. Other types,
// such as std::bad_alloc, are not caught here, so tests that expect one use EXPECT_THROW.
template <class F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (const qx::Exception& e) {
    return description(e);
  }
  return "(nothing thrown)";
}

}  // namespace

// Field 0 is the operation and field 1 the first operand in hex; what follows depends on the
// operation, with the expected results at the end. The lower bound on the line count catches a
// generator that stopped early, and an unknown operation fails instead of being skipped.
TEST(BigIntDiff, AgainstPythonInt) {
  auto lines = reference("int 20261216 60");
  ASSERT_GT(lines.size(), 600u);
  for (const auto& f : lines) {
    const std::string& op = f[0];
    BigInteger a = H(f[1]);
    SCOPED_TRACE(op + " " + f[1].substr(0, 40) + (f.size() > 2 ? " " + f[2].substr(0, 40) : ""));
    // The operations overwrite the object they are called on, so a holds the result afterwards.
    if (op == "add" || op == "sub" || op == "mul" || op == "gcd") {
      BigInteger b = H(f[2]);
      if (op == "add") a.add(b);
      if (op == "sub") a.subtract(b);
      if (op == "mul") a.multiply(b);
      if (op == "gcd") a.gcd(b);
      EXPECT_EQ(hex(a), f[3]);
    } else if (op == "div") {
      // The dividend is copied because divide leaves the quotient in a and the remainder in r.
      // Besides matching the reference, the results must satisfy q * d + r = n, as in -3 * 2 + -1
      // = -7.
      BigInteger n(a), d = H(f[2]), r;
      a.divide(d, r);
      EXPECT_EQ(hex(a), f[3]);
      EXPECT_EQ(hex(r), f[4]);
      a.multiply(d);
      a.add(r);
      EXPECT_EQ(a.compareTo(n), 0) << "q * d + r != n";
    } else if (op == "mod") {
      a.mod(H(f[2]));
      EXPECT_EQ(hex(a), f[3]);
    } else if (op == "inv") {
      // The generator writes "none" where the operand and the modulus share a factor, so that no
      // inverse exists.
      if (f[3] == "none") {
        EXPECT_EQ(thrownText([&] { a.modInverse(H(f[2])); }), "Not invertible.");
      } else {
        a.modInverse(H(f[2]));
        EXPECT_EQ(hex(a), f[3]);
      }
    } else if (op == "pow") {
      a.modPow(H(f[2]), H(f[3]));
      EXPECT_EQ(hex(a), f[4]);
    } else if (op == "bits") {
      EXPECT_EQ(a.getBitCount(), std::stoi(f[2]));
    } else if (op == "dbl") {
      // The bit patterns are compared, so the conversion must round to exactly the same double as
      // Python.
      double v = a.toDouble();
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      EXPECT_EQ(bits, std::stoull(f[2], nullptr, 16));
    } else if (op == "bytes") {
      // Zero has no magnitude bytes, and since lines are split at blanks an empty field would get
      // lost; "-" stands for it.
      std::string expected = f[2] == "-" ? "" : f[2];
      ASSERT_EQ(a.getSize() * 2, static_cast<int32_t>(expected.size()));
      std::string got;
      char two[3];
      for (int32_t i = 0; i < a.getSize(); ++i) {
        // Without the cast a negative signed char would be widened to an int and print as
        // ffffffxx, cut off by the buffer.
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(a.getData()[i]));
        got += two;
      }
      EXPECT_EQ(got, expected);
    } else if (op == "text") {
      int32_t radix = std::stoi(f[2]);
      EXPECT_EQ(N(a.toString(radix)), f[3]);
      // The expected text is parsed, not the produced one, so a formatting mistake can't cancel
      // out a parsing mistake.
      EXPECT_EQ(BigInteger(S(f[3]), radix).compareTo(a), 0) << "parse back";
    } else {
      ADD_FAILURE() << "unknown case " << op;
    }
  }
}

// Leading zeros vanish, letters count in either case, and "-0" becomes plain zero.
// 18446744073709551616 is 2^64, the first value that needs more than 64 bits.
TEST(BigIntParse, ValidTextTable) {
  struct Case {
    const char* text;
    int32_t radix;
    const char* decimal;
  } cases[] = {
      {"-0012", 10, "-12"},   {"000", 10, "0"},        {"0", 10, "0"},           {"-0", 10, "0"},
      {"ff", 16, "255"},      {"FF", 16, "255"},       {"0001234", 10, "1234"},  {"-001234567", 10, "-1234567"},
      {"zz", 36, "1295"},     {"101", 2, "5"},         {"18446744073709551616", 10, "18446744073709551616"},
      {"1000000", 10, "1000000"},
  };
  for (const auto& c : cases) {
    BigInteger n(S(c.text), c.radix);
    EXPECT_EQ(N(n.toString()), c.decimal) << c.text;
    EXPECT_FALSE(n.isZero() && n.isNegative()) << c.text;
  }
}

// A digit must be smaller than the radix, so "2" fails in radix 2 and "g" in radix 16. Prefixes
// such as "0x", a plus sign, blanks on either side and a second or misplaced minus are refused
// too.
TEST(BigIntParse, MalformedTextThrows) {
  struct Case {
    const char* text;
    int32_t radix;
  } cases[] = {{"-", 10},  {"", 10},   {"12-3", 10}, {"12x45", 10}, {"-1-2", 10}, {" 12", 10}, {"12 ", 10},
               {"+5", 10}, {"g", 16},  {"2", 2},     {"1.5", 10},  {"--1", 10},  {"0x10", 16}};
  for (const auto& c : cases)
    EXPECT_EQ(thrownText([&] { BigInteger n(S(c.text), c.radix); }), "Number Format Exception") << c.text;
}

// Ten digits and 26 letters allow 36 at most. The radix is checked when parsing and when
// formatting.
TEST(BigIntParse, RadixOutsideTwoToThirtySixThrows) {
  for (int32_t radix : {-1, 0, 1, 37, 100}) {
    EXPECT_THROW(BigInteger(S("1"), radix), qx::RangeErrorException) << radix;
    EXPECT_THROW(BigInteger(255).toString(radix), qx::RangeErrorException) << radix;
  }
}

TEST(BigIntArith, ExamplesTable) {
  auto text = [](BigInteger n) { return N(n.toString()); };
  // The left operand is taken by value: the operators change it in place, and the copy also lets
  // plain integers be passed.
  auto op = [](BigInteger a, char o, const BigInteger& b) {
    if (o == '+') a.add(b);
    if (o == '-') a.subtract(b);
    if (o == '*') a.multiply(b);
    return a;
  };
  // (2^64 + 1) * (2^64 - 1) = 2^128 - 1, which is 32 hex digits f; a lost carry between words
  // would show up at once.
  BigInteger two64 = H("10000000000000000");
  BigInteger p = two64, m = two64;
  p.add(BigInteger::ONE);
  m.subtract(BigInteger::ONE);
  EXPECT_EQ(hex(op(p, '*', m)), "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(text(op(255, '*', 255)), "65025");
  EXPECT_EQ(text(op(65535, '*', 65535)), "4294836225");
  EXPECT_EQ(text(op(5, '+', -3)), "2");
  EXPECT_EQ(text(op(-5, '+', 3)), "-2");
  EXPECT_EQ(text(op(5, '-', -3)), "8");
  EXPECT_EQ(text(op(3, '-', 5)), "-2");
  // Zero has a single form, without sign and with size 0, however it came about; 0 * -5 must not
  // keep the minus.
  BigInteger zero = op(7, '-', 7);
  EXPECT_TRUE(zero.isZero());
  EXPECT_FALSE(zero.isNegative());
  BigInteger product = op(0, '*', -5);
  EXPECT_FALSE(product.isNegative());
  EXPECT_EQ(product.compareTo(BigInteger::ZERO), 0);
  EXPECT_EQ(product.getSize(), 0);
}

// The quotient is cut toward zero and the remainder takes the dividend's sign: -7 / 2 gives -3 and
// -1, while 7 / -2 gives -3 and 1.
TEST(BigIntArith, DivideTruncatesAndRemainderFollowsDividend) {
  struct Case {
    int64_t n, d, q, r;
  } cases[] = {{-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {7, 2, 3, 1}, {1, 2, 0, 1}, {-1, 2, 0, -1},
               {6, -3, -2, 0},  {-6, 3, -2, 0}};
  for (const auto& c : cases) {
    BigInteger q(c.n), r;
    q.divide(BigInteger(c.d), r);
    EXPECT_EQ(q.toInt64(), c.q) << c.n << "/" << c.d;
    EXPECT_EQ(r.toInt64(), c.r) << c.n << "%" << c.d;
    EXPECT_FALSE(r.isZero() && r.isNegative());
  }
}

// Unlike the remainder of divide, mod lands in 0 to m - 1: -7 + 10 = 3 for modulus 5. The inverse
// of 3 mod 11 is 4 because 3 * 4 = 12 = 1 mod 11, and an exponent of -1 gives that same inverse.
TEST(BigIntArith, ModularExamples) {
  BigInteger a(-7);
  a.mod(5);
  EXPECT_EQ(a.toInt64(), 3);
  a = -10;
  a.mod(5);
  EXPECT_TRUE(a.isZero());
  a = 3;
  a.modInverse(11);
  EXPECT_EQ(a.toInt64(), 4);
  a = 3;
  a.modPow(4, 5);
  EXPECT_EQ(a.toInt64(), 1);
  a = 3;
  a.modPow(-1, 11);
  EXPECT_EQ(a.toInt64(), 4);
  // gcd is never negative, whatever the operands' signs.
  a = 6;
  a.gcd(-3);
  EXPECT_EQ(a.toInt64(), 3);
}

// Even 0 to the power 0 counts as 1 here.
TEST(BigIntArith, ExponentZeroGivesOne) {
  for (int64_t base : {0, 1, -1, 7, -7}) {
    BigInteger a(base);
    a.pow(0);
    EXPECT_EQ(a.toInt64(), 1) << base;
    BigInteger b(base);
    b.modPow(0, 13);
    EXPECT_EQ(b.toInt64(), 1) << base;
  }
  // Modulo 1 every number is 0, so the usual result of 1 has to be reduced as well.
  BigInteger c(5);
  c.modPow(0, 1);
  EXPECT_TRUE(c.isZero());
}

TEST(BigIntArith, HugeExponents) {
  // A 4000-bit exponent costs thousands of steps, not 2^4000.
  BigInteger e = H("1");
  // Sets every seventh bit from 0 up to 3997. Bit 0 makes the exponent odd, which the check with
  // -1 further down relies on.
  for (int i = 0; i < 4000; i += 7) e.setBit(i);
  BigInteger a(3);
  a.modPow(e, 1000003);
  BigInteger expected(3);
  // Fermat: 3^(p-1) = 1 mod p, so the exponent reduces mod p - 1.
  BigInteger reduced(e), rest;
  // 1000003 is prime, and 3 isn't a multiple of it, so the exponent may be reduced by 1000002
  // without changing the result.
  reduced.mod(1000002);
  expected.modPow(reduced, 1000003);
  EXPECT_EQ(a.compareTo(expected), 0);
  // Without a modulus the result could not be held: refused at once.
  BigInteger big(2);
  // The exponent is 2^40, so the result would have about 2^40 bits, or 128 GiB.
  EXPECT_THROW(big.pow(H("10000000000")), std::bad_alloc);
  // 1 and -1 stay small for any exponent.
  BigInteger minusOne(-1);
  // e is odd, so the sign stays.
  minusOne.pow(e);
  EXPECT_EQ(minusOne.toInt64(), -1);
}

// The texts are compared word for word, so rewording a message breaks this test. A zero argument
// is refused by gcd too, although gcd(5, 0) is defined as 5 in mathematics.
TEST(BigIntArith, FailureTexts) {
  BigInteger r;
  EXPECT_EQ(thrownText([&] { BigInteger(5).divide(BigInteger::ZERO, r); }), "Divide by zero.");
  EXPECT_EQ(thrownText([&] { BigInteger(5).mod(0); }), "Divide by zero.");
  EXPECT_EQ(thrownText([&] { BigInteger(5).gcd(0); }), "Divide by zero.");
  EXPECT_EQ(thrownText([&] { BigInteger(5).modInverse(0); }), "Divide by zero.");
  EXPECT_EQ(thrownText([&] { BigInteger(5).modPow(2, 0); }), "Divide by zero.");
  EXPECT_EQ(thrownText([&] { BigInteger(7).mod(-5); }), "Modulus can't be negative.");
  EXPECT_EQ(thrownText([&] { BigInteger(7).modPow(2, -5); }), "Modulus can't be negative.");
  EXPECT_EQ(thrownText([&] { BigInteger(2).modInverse(4); }), "Not invertible.");
  // The negative exponent needs an inverse of 2 mod 4, which doesn't exist because both are even;
  // so modPow fails with modInverse's message.
  EXPECT_EQ(thrownText([&] { BigInteger(2).modPow(-1, 4); }), "Not invertible.");
  EXPECT_EQ(thrownText([&] { BigInteger(2).pow(-1); }), "Negative Exponent");
}

// Each operation reads its argument while it writes its own object. If the two are the same,
// storing partial results too early would corrupt the operand, so the square is checked against a
// product with a separate copy.
TEST(BigIntArith, OperandMayBeTheObjectItself) {
  BigInteger a = H("123456789abcdef0123456789");
  BigInteger expectSquare(a);
  expectSquare.multiply(BigInteger(a));
  BigInteger s(a);
  s.multiply(s);
  EXPECT_EQ(s.compareTo(expectSquare), 0);
  BigInteger d(a);
  d.add(d);
  EXPECT_EQ(hex(d), "2468acf13579bde02468acf12");
  d.subtract(d);
  EXPECT_TRUE(d.isZero());
  BigInteger q(a), r;
  q.divide(q, r);
  EXPECT_EQ(q.toInt64(), 1);
  EXPECT_TRUE(r.isZero());
  BigInteger m(a);
  m.mod(m);
  EXPECT_TRUE(m.isZero());
}

TEST(BigIntText, RadixAndSmallValues) {
  EXPECT_EQ(N(BigInteger(255).toString(16)), "ff");
  EXPECT_EQ(N(BigInteger(-4096).toString()), "-4096");
  EXPECT_EQ(N(BigInteger(1000000).toString()), "1000000");
  EXPECT_EQ(N(BigInteger(0).toString(2)), "0");
  // The magnitude of INT64_MIN is 2^63, which int64_t can't hold, so simply negating the value
  // would overflow.
  EXPECT_EQ(N(BigInteger(INT64_MIN).toString()), "-9223372036854775808");
  EXPECT_EQ(N(BigInteger(UINT64_MAX).toString()), "18446744073709551615");
  EXPECT_EQ(N(BigInteger(UINT64_MAX).toString(36)), "3w5e11264sgsf");
  // Exactly a power of the chunk radix: no leading zeros.
  EXPECT_EQ(N(H("8ac7230489e80000").toString()), "10000000000000000000");
  EXPECT_EQ(N(H("4b3b4ca85a86c47a098a224000000000").toString()), "100000000000000000000000000000000000000");
}

// Lengths on both sides of every switch of the text conversion, powers of
// the radix where a half is all zeros, negatives and zero.
TEST(BigIntText, LongValuesAgainstPython) {
  auto lines = reference("text 20261217 400");
  ASSERT_GT(lines.size(), 400u);
  for (const auto& f : lines) {
    // An assertion and not an expectation, since the fields are indexed right below.
    ASSERT_EQ(f.size(), 4u);
    int32_t radix = std::stoi(f[1]);
    SCOPED_TRACE("radix " + f[1] + " " + f[2].substr(0, 40) + " (" + std::to_string(f[2].size()) + " hex digits)");
    BigInteger a = H(f[2]);
    EXPECT_EQ(N(a.toString(radix)), f[3]);
    // Formatting in hex has to give back the very text that a was parsed from.
    EXPECT_EQ(hex(a), f[2]);
    BigInteger back(S(f[3]), radix);
    EXPECT_EQ(back.compareTo(a), 0) << "parse back";
  }
}

namespace {

// Lets GMP format the same number independently of BigInteger's own text conversion.
std::string gmpText(const BigInteger& a, int radix) {
  mpz_t z;
  mpz_init(z);
  // getData holds the magnitude with the lowest byte first, hence order -1 with words of one byte.
  // The sign isn't part of it and is applied separately.
  mpz_import(z, static_cast<size_t>(a.getSize()), -1, 1, 0, 0, a.getData());
  if (a.isNegative()) mpz_neg(z, z);
  // mpz_sizeinbase counts neither the minus nor the closing NUL, so two more are needed. It may
  // also be one too high if the radix isn't a power of two, which is why the text is cut to its
  // real length afterwards.
  std::string text(mpz_sizeinbase(z, radix) + 2, '\0');
  mpz_get_str(text.data(), radix, z);
  text.resize(std::strlen(text.c_str()));
  mpz_clear(z);
  return text;
}

}  // namespace

// Far beyond the lengths Python writes quickly: against GMP, both ways.
TEST(BigIntText, VeryLongValuesAgainstGmp) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(20261217);
  struct Case {
    int32_t bytes, radix;
  };
  std::vector<Case> cases;
  for (int32_t bytes : {9000, 40000})
    for (int32_t radix : {10, 7, 36, 16, 2}) cases.push_back({bytes, radix});
  cases.push_back({130000, 10});
  for (const Case& c : cases) {
    int32_t bytes = c.bytes, radix = c.radix;
    {
      std::vector<signed char> magnitude(static_cast<size_t>(bytes));
      for (auto& b : magnitude) b = static_cast<signed char>(random());
      // A top byte of zero would be trimmed and make the number shorter than the length under
      // test; setting its lowest bit rules that out.
      magnitude.back() = static_cast<signed char>(magnitude.back() | 1);
      BigInteger a(magnitude.data(), bytes, (random() & 1) != 0);
      SCOPED_TRACE(std::to_string(bytes) + " bytes, radix " + std::to_string(radix));
      std::string expected = gmpText(a, radix);
      std::string text = N(a.toString(radix));
      // Must stop the test on a mismatch: std::mismatch below takes no end for the second range
      // and would read past expected if text were longer.
      ASSERT_EQ(text.size(), expected.size());
      EXPECT_TRUE(text == expected) << "first difference at digit "
                                    << (std::mismatch(text.begin(), text.end(), expected.begin()).first - text.begin());
      EXPECT_EQ(BigInteger(S(expected), radix).compareTo(a), 0) << "parse";
    }
  }
  // 10^200000 - 1 and 10^200000: every split of them has all-nines or
  // all-zeros halves.
  std::string nines(200000, '9');
  BigInteger big(S(nines));
  EXPECT_EQ(gmpText(big, 10), nines);
  EXPECT_TRUE(N(big.toString()) == nines);
  // The carry runs through the whole number, turning 200000 nines into a one and 200000 zeros.
  big.add(BigInteger::ONE);
  std::string power = "1" + std::string(200000, '0');
  EXPECT_TRUE(N(big.toString()) == power);
  EXPECT_EQ(gmpText(big, 10), power);
}

// Unbalanced products whose last piece of the longer operand is itself
// long enough to split.
TEST(BigIntArith, UnbalancedProductsAgainstGmp) {
  std::mt19937_64 random(7);
  // Builds a positive number of exactly the given count of 8-byte words; the lowest bit of the top
  // byte is set so that nothing gets trimmed.
  auto make = [&](int32_t words) {
    std::vector<signed char> bytes(static_cast<size_t>(words) * 8);
    for (auto& b : bytes) b = static_cast<signed char>(random());
    bytes.back() = static_cast<signed char>(bytes.back() | 1);
    return BigInteger(bytes.data(), static_cast<int32_t>(bytes.size()), false);
  };
  for (int32_t shorter : {41, 100, 700}) {
    // For a shorter operand of 100 words the longer ones have 140, 141, 199 and 350. Cut into
    // pieces of 100 words, they leave 40, 41, 99 and 50.
    for (int32_t longer : {shorter + 40, shorter + 41, 2 * shorter - 1, 3 * shorter + 50}) {
      SCOPED_TRACE(std::to_string(longer) + " x " + std::to_string(shorter) + " words");
      BigInteger a = make(longer), b = make(shorter);
      mpz_t x, y, p;
      // The variadic GMP calls find the end of their arguments by the closing nullptr, as does
      // mpz_clears below.
      mpz_inits(x, y, p, nullptr);
      mpz_import(x, static_cast<size_t>(a.getSize()), -1, 1, 0, 0, a.getData());
      mpz_import(y, static_cast<size_t>(b.getSize()), -1, 1, 0, 0, b.getData());
      mpz_mul(p, x, y);
      std::string expected(mpz_sizeinbase(p, 16) + 2, '\0');
      mpz_get_str(expected.data(), 16, p);
      expected.resize(std::strlen(expected.c_str()));
      mpz_clears(x, y, p, nullptr);
      // Both orders are multiplied, so each operand length also occurs on the receiving side.
      // Copies are used because multiply overwrites its object.
      BigInteger ab(a), ba(b);
      ab.multiply(b);
      ba.multiply(a);
      EXPECT_TRUE(hex(ab) == expected);
      EXPECT_TRUE(hex(ba) == expected);
    }
  }
}

TEST(BigIntConvert, IntegerOverloadsAndConversions) {
  // Every integer type has one best constructor; all keep their value.
  EXPECT_EQ(N(BigInteger(-5).toString()), "-5");
  // Above INT32_MAX but within uint32_t: taken as a signed 32-bit value it would turn negative.
  EXPECT_EQ(N(BigInteger(4000000000u).toString()), "4000000000");
  EXPECT_EQ(N(BigInteger(int64_t{-9000000000}).toString()), "-9000000000");
  EXPECT_EQ(N(BigInteger(-9000000000LL).toString()), "-9000000000");
  EXPECT_EQ(N(BigInteger(18000000000000000000ULL).toString()), "18000000000000000000");
  EXPECT_EQ(N(BigInteger(static_cast<short>(-3)).toString()), "-3");
  EXPECT_EQ(N(BigInteger(INT32_MIN).toString()), "-2147483648");
  BigInteger assigned;
  assigned = -7LL;
  EXPECT_EQ(assigned.toInt64(), -7);
  assigned = UINT64_MAX;
  EXPECT_EQ(N(assigned.toString()), "18446744073709551615");

  BigInteger two63 = H("8000000000000000");
  // 2^63 is one more than INT64_MAX. BigInteger gives 0 for such a value, whereas BigDecimal's
  // toInt64 stops at the limit.
  EXPECT_EQ(two63.toInt64(), 0);
  EXPECT_EQ(BigInteger(-INT64_MAX).toInt64(), -INT64_MAX);
  EXPECT_EQ(two63.toDouble(), 9223372036854775808.0);
  EXPECT_EQ(H("-10000000000000000").toDouble(), -18446744073709551616.0);
  BigInteger huge = BigInteger::ONE;
  // Doubles end just below 2^1024, so 2^1100 + 1 becomes infinite.
  huge.setBit(1100);
  EXPECT_EQ(huge.toDouble(), HUGE_VAL);
}

TEST(BigIntBits, SetClearCount) {
  BigInteger a(3);
  a.clearBit(0);
  EXPECT_EQ(a.toInt64(), 2);
  a = 1;
  // Clearing the only set bit has to leave the regular zero, with no bytes at all.
  a.clearBit(0);
  EXPECT_TRUE(a.isZero());
  EXPECT_EQ(a.getSize(), 0);
  a = 1;
  a.setBit(9);
  EXPECT_EQ(a.toInt64(), 513);
  // A bit above the top is already clear; the value must neither change nor grow.
  a.clearBit(200);
  EXPECT_EQ(a.toInt64(), 513);
  EXPECT_EQ(BigInteger(0).getBitCount(), 0);
  EXPECT_EQ(BigInteger(1).getBitCount(), 1);
  // The count is the position of the highest set bit, not the number of ones: 256 is 2^8 and needs
  // 9 bits.
  EXPECT_EQ(BigInteger(256).getBitCount(), 9);
  // Clearing the top bit of a long value trims every emptied byte.
  BigInteger b = BigInteger::ONE;
  // Bit 100 lies in the thirteenth byte, so the value grows to 13 bytes and must shrink back to
  // one.
  b.setBit(100);
  b.clearBit(100);
  EXPECT_EQ(b.getSize(), 1);
}

// Bytes come lowest first and zeros at the high end are dropped: {1, 2, 0, 0} is 1 + 2 * 256 = 513
// in two bytes, negative by the flag. For a magnitude of zero the flag is ignored.
TEST(BigIntBits, ByteFormConstructor) {
  const signed char bytes[] = {1, 2, 0, 0};
  BigInteger a(bytes, 4, true);
  EXPECT_EQ(a.getSize(), 2);
  EXPECT_EQ(a.toInt64(), -513);
  const signed char zeros[] = {0, 0};
  BigInteger z(zeros, 2, true);
  EXPECT_TRUE(z.isZero());
  EXPECT_FALSE(z.isNegative());
}

// The casts select the overload for arbitrary objects, which converts other number types and
// throws for strings. Between negative numbers the larger magnitude is the smaller value.
TEST(BigIntCompare, ObjectsAndOtherNumbers) {
  BigInteger a(7);
  EXPECT_EQ(a.compareTo(static_cast<const qx::Object&>(a)), 0);
  EXPECT_EQ(a.compareTo(static_cast<const qx::Object&>(qx::Integer32(7))), 0);
  EXPECT_EQ(a.compareTo(static_cast<const qx::Object&>(qx::Integer32(9))), -1);
  EXPECT_EQ(BigInteger(-1).compareTo(BigInteger(-2)), 1);
  EXPECT_EQ(H("-100000000000000000").compareTo(BigInteger(-1)), -1);
  EXPECT_THROW(a.compareTo(static_cast<const qx::Object&>(S("7"))), qx::CastFailedException);
  EXPECT_EQ(BigInteger::ONE.toInt64(), 1);
  EXPECT_TRUE(BigInteger::ZERO.isZero());
}
