// Big-integer multiply, to-text and from-text against GMP, and the
// small-value text path against snprintf.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <qx/math/BigDecimal.h>
#include <qx/math/BigInteger.h>

namespace {

// Times multiplication, conversion to text, parsing and conversion to double of large random
// numbers, with GMP doing the first three on the same values, and then a 17-digit value beside
// snprintf. The byte vector made here is a little-endian magnitude: a Qx benchmark gives it
// straight to BigInteger, its GMP partner goes through toMpz, and equal seeds give both the same
// number. The last byte gets its top bit set, so 1024 bits are 128 bytes without a leading zero;
// bits must be at least 8. Operands are built before the timed loops.
std::vector<signed char> randomBytes(int bits, unsigned seed) {
  std::mt19937 r(seed);
  std::vector<signed char> bytes(static_cast<size_t>(bits / 8));
  for (auto& b : bytes) b = static_cast<signed char>(r());
  bytes.back() = static_cast<signed char>(bytes.back() | 0x80);
  return bytes;
}

// Order -1 takes the first byte as the least significant one, in words of one byte. The result is
// never negative, and out must already be initialised.
void toMpz(mpz_t out, const std::vector<signed char>& bytes) {
  mpz_import(out, bytes.size(), -1, 1, 0, 0, bytes.data());
}

void QxMultiply(benchmark::State& state) {
  auto a = randomBytes(static_cast<int>(state.range(0)), 1), b = randomBytes(static_cast<int>(state.range(0)), 2);
  qx::math::BigInteger x(a.data(), static_cast<int32_t>(a.size()), false), y(b.data(), static_cast<int32_t>(b.size()), false);
  for (auto _ : state) {
    // multiply() leaves the product in the object it is called on, so x is copied afresh for each
    // pass and stays the same operand. The copy is part of the measured time.
    qx::math::BigInteger p(x);
    p.multiply(y);
    benchmark::DoNotOptimize(p.getData());
  }
}

void GmpMultiply(benchmark::State& state) {
  mpz_t x, y, p;
  mpz_inits(x, y, p, nullptr);
  toMpz(x, randomBytes(static_cast<int>(state.range(0)), 1));
  toMpz(y, randomBytes(static_cast<int>(state.range(0)), 2));
  for (auto _ : state) {
    // p keeps its storage from pass to pass, so once it has grown to the product's size GMP need
    // not allocate for it again.
    mpz_mul(p, x, y);
    benchmark::DoNotOptimize(p);
  }
  mpz_clears(x, y, p, nullptr);
}

void QxToText(benchmark::State& state) {
  auto a = randomBytes(static_cast<int>(state.range(0)), 3);
  qx::math::BigInteger x(a.data(), static_cast<int32_t>(a.size()), false);
  for (auto _ : state) benchmark::DoNotOptimize(x.toString());
}

void GmpToText(benchmark::State& state) {
  mpz_t x;
  mpz_init(x);
  toMpz(x, randomBytes(static_cast<int>(state.range(0)), 3));
  // The two extra characters are for a minus sign and the closing NUL, as mpz_get_str requires of
  // a caller's buffer.
  std::vector<char> text(mpz_sizeinbase(x, 10) + 2);
  for (auto _ : state) benchmark::DoNotOptimize(mpz_get_str(text.data(), 10, x));
  mpz_clear(x);
}

// Long values by their decimal digit count: to text, from text, and a big
// decimal's double, beside GMP's mpz_get_str and mpz_set_str.
int bitsOfDigits(int64_t digits) { return static_cast<int>(static_cast<double>(digits) * 3.3219280948873623) / 8 * 8; }

void QxToTextDigits(benchmark::State& state) {
  // 10000 digits give 33219 bits, rounded down to 33216 so that they fill 4152 whole bytes. The
  // count stays a decimal one under another radix: the same value has 8304 digits in radix 16.
  auto a = randomBytes(bitsOfDigits(state.range(0)), 4);
  qx::math::BigInteger x(a.data(), static_cast<int32_t>(a.size()), false);
  int32_t radix = static_cast<int32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(x.toString(radix));
}

void GmpToTextDigits(benchmark::State& state) {
  mpz_t x;
  mpz_init(x);
  toMpz(x, randomBytes(bitsOfDigits(state.range(0)), 4));
  int radix = static_cast<int>(state.range(1));
  std::vector<char> text(mpz_sizeinbase(x, radix) + 2);
  for (auto _ : state) benchmark::DoNotOptimize(mpz_get_str(text.data(), radix, x));
  mpz_clear(x);
}

std::string decimalDigits(int64_t digits) {
  std::mt19937 r(5);
  std::string text(static_cast<size_t>(digits), '0');
  for (auto& c : text) c = static_cast<char>('0' + r() % 10);
  // A leading zero would make the number shorter than its text, so the first digit is fixed and
  // the value has exactly the requested length.
  text[0] = '7';
  return text;
}

void QxFromTextDigits(benchmark::State& state) {
  std::string narrow = decimalDigits(state.range(0));
  // ASCII digits have the same codes in UTF-16, so widening char by char is enough.
  std::u16string wide(narrow.begin(), narrow.end());
  qx::String text(wide.data(), static_cast<int32_t>(wide.size()));
  // The temporary lives until the end of the full expression, so the pointer is still valid inside
  // DoNotOptimize. Its construction and destruction are both timed.
  for (auto _ : state) benchmark::DoNotOptimize(qx::math::BigInteger(text, 10).getData());
}

void GmpFromTextDigits(benchmark::State& state) {
  std::string text = decimalDigits(state.range(0));
  mpz_t x;
  mpz_init(x);
  for (auto _ : state) {
    mpz_set_str(x, text.c_str(), 10);
    benchmark::DoNotOptimize(x);
  }
  mpz_clear(x);
}

void QxDecimalToDouble(benchmark::State& state) {
  auto a = randomBytes(bitsOfDigits(state.range(0)), 6);
  // The second argument follows the size of the number: 9995 for 10000 digits.
  qx::math::BigDecimal d(qx::math::BigInteger(a.data(), static_cast<int32_t>(a.size()), false),
                         static_cast<int32_t>(state.range(0) - 5));
  for (auto _ : state) benchmark::DoNotOptimize(d.toDouble());
}

// A 17-digit value, as a log time stamp gives it.
void QxSmallText(benchmark::State& state) {
  qx::math::BigInteger x(int64_t{13412345678901234});
  for (auto _ : state) benchmark::DoNotOptimize(x.toString());
}

void QxSmallFromValueText(benchmark::State& state) {
  // The value changes with each pass and a new BigInteger is built from it, so construction is
  // timed here, unlike in QxSmallText.
  int64_t v = 13412345678901234;
  for (auto _ : state) benchmark::DoNotOptimize(qx::math::BigInteger(v++).toString());
}

void SnprintfSmallText(benchmark::State& state) {
  unsigned long long v = 13412345678901234ULL;
  // The longest 64-bit value has 20 digits, so 32 characters leave room for the NUL.
  char text[32];
  for (auto _ : state) {
    std::snprintf(text, sizeof text, "%llu", v++);
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

BENCHMARK(QxMultiply)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(GmpMultiply)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(QxToText)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(GmpToText)->Arg(64)->Arg(1024)->Arg(4096);
// Gives seven runs: three sizes in radix 10, the same three in 16, and the largest in 7, which is
// not a power of two. The benchmarks read range(0) as digits and range(1) as radix, so the order
// in Args matters.
void digitArgs(benchmark::internal::Benchmark* b) {
  for (int64_t radix : {10, 16})
    for (int64_t digits : {10000, 100000, 1000000}) b->Args({digits, radix});
  b->Args({1000000, 7})->Unit(benchmark::kMillisecond);
}
// Sets range(0) alone, so it suits benchmarks that do not read range(1).
void digitCounts(benchmark::internal::Benchmark* b) {
  for (int64_t digits : {10000, 100000, 1000000}) b->Arg(digits);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(QxToTextDigits)->Apply(digitArgs);
BENCHMARK(GmpToTextDigits)->Apply(digitArgs);
BENCHMARK(QxFromTextDigits)->Apply(digitCounts);
BENCHMARK(GmpFromTextDigits)->Apply(digitCounts);
BENCHMARK(QxDecimalToDouble)->Apply(digitCounts);
BENCHMARK(QxSmallText);
BENCHMARK(QxSmallFromValueText);
BENCHMARK(SnprintfSmallText);
BENCHMARK_MAIN();
