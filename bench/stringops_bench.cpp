// valueOf(int) beside std::to_chars into a stack buffer, and the same text
// widened into a std::u16string, over a spread of magnitudes and signs.
#include <benchmark/benchmark.h>
#include <qx/lang/String.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace {

constexpr int32_t kValues[] = {0, 7, -42, 1234, -98765, 2147483647, -2147483647 - 1, 314159};
constexpr int kCount = sizeof(kValues) / sizeof(kValues[0]);

void BM_ValueOfInt(benchmark::State& state) {
  for (auto _ : state) {
    for (int32_t v : kValues) {
      qx::String s = qx::String::valueOf(v);
      benchmark::DoNotOptimize(s.getData());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ValueOfInt);

void BM_ToChars(benchmark::State& state) {
  char text[16];
  for (auto _ : state) {
    for (int32_t v : kValues) {
      auto r = std::to_chars(text, text + sizeof(text), v);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ToChars);

// What an owning wide result costs on top of the digits.
void BM_ToCharsIntoU16String(benchmark::State& state) {
  char text[16];
  for (auto _ : state) {
    for (int32_t v : kValues) {
      auto r = std::to_chars(text, text + sizeof(text), v);
      std::u16string s(text, r.ptr);
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ToCharsIntoU16String);

}  // namespace

BENCHMARK_MAIN();
