// Big-integer multiply and to-text against GMP, and the small-value text
// path against snprintf.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <random>
#include <vector>

#include <qx/math/BigInteger.h>

namespace {

std::vector<signed char> randomBytes(int bits, unsigned seed) {
  std::mt19937 r(seed);
  std::vector<signed char> bytes(static_cast<size_t>(bits / 8));
  for (auto& b : bytes) b = static_cast<signed char>(r());
  bytes.back() = static_cast<signed char>(bytes.back() | 0x80);
  return bytes;
}

void toMpz(mpz_t out, const std::vector<signed char>& bytes) {
  mpz_import(out, bytes.size(), -1, 1, 0, 0, bytes.data());
}

void QxMultiply(benchmark::State& state) {
  auto a = randomBytes(static_cast<int>(state.range(0)), 1), b = randomBytes(static_cast<int>(state.range(0)), 2);
  qx::math::BigInteger x(a.data(), static_cast<int32_t>(a.size()), false), y(b.data(), static_cast<int32_t>(b.size()), false);
  for (auto _ : state) {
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
  std::vector<char> text(mpz_sizeinbase(x, 10) + 2);
  for (auto _ : state) benchmark::DoNotOptimize(mpz_get_str(text.data(), 10, x));
  mpz_clear(x);
}

// A 17-digit value, as a log time stamp gives it.
void QxSmallText(benchmark::State& state) {
  qx::math::BigInteger x(int64_t{13412345678901234});
  for (auto _ : state) benchmark::DoNotOptimize(x.toString());
}

void QxSmallFromValueText(benchmark::State& state) {
  int64_t v = 13412345678901234;
  for (auto _ : state) benchmark::DoNotOptimize(qx::math::BigInteger(v++).toString());
}

void SnprintfSmallText(benchmark::State& state) {
  unsigned long long v = 13412345678901234ULL;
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
BENCHMARK(QxSmallText);
BENCHMARK(QxSmallFromValueText);
BENCHMARK(SnprintfSmallText);
BENCHMARK_MAIN();
