// Fast strings and their hash map beside the standard library: appending
// to and cutting a Str1Fixed<256> against std::u16string, and get/put on
// Str1HashMap against std::unordered_map<std::u16string, ...>.
#include <benchmark/benchmark.h>
#include <qx/lang/Str1.h>
#include <qx/lang/Str1HashMap.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr char16_t kPiece[] = u"Server=db01;";
// Units without the terminator.
constexpr int32_t kPieceLength = 12;

// The last unit, 0x100 + i, makes each key unique, while the letter before it repeats every 26:
// key 27 ends in 'B' and 0x11B. All keys have 17 units and share the first 15, so a comparison of
// two different keys has to go almost to the end. At 10,000 keys the last unit reaches 0x280F,
// still below the surrogates.
std::vector<std::u16string> makeKeys(int n) {
  std::vector<std::u16string> keys;
  keys.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) keys.push_back(u"Connection.Key." + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                             std::u16string(1, static_cast<char16_t>(0x100 + i)));
  return keys;
}

qx::Str1 toStr1(const std::u16string& s) {
  qx::Str1 k;
  k.copy(s.data(), static_cast<int32_t>(s.size()));
  return k;
}

// Twenty pieces: 240 units, within the inline array.
void BM_Str1Fixed_Append(benchmark::State& state) {
  for (auto _ : state) {
    // Built inside the loop, so construction and destruction are timed too, as they are for the
    // standard string, which has to grow on the heap to reach 240 units.
    qx::Str1Fixed<256> s;
    for (int i = 0; i < 20; ++i) s.append(kPiece, kPieceLength);
    benchmark::DoNotOptimize(s.getData0());
  }
}
BENCHMARK(BM_Str1Fixed_Append);

void BM_U16String_Append(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < 20; ++i) s.append(kPiece, kPieceLength);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_U16String_Append);

void BM_Str1Fixed_Substring(benchmark::State& state) {
  qx::Str1Fixed<256> s;
  // The source is built once, outside the timing; only the cutting is measured.
  for (int i = 0; i < 20; ++i) s.append(kPiece, kPieceLength);
  for (auto _ : state) {
    for (int32_t i = 0; i < 20; ++i) {
      // Takes a start and an end, where substr below takes a start and a count: for i = 1 this is
      // 12 to 18, the same six units "Server" as substr(12, 6).
      qx::Str1 sub = s.substring(i * kPieceLength, i * kPieceLength + 6);
      benchmark::DoNotOptimize(sub.getData0());
    }
  }
}
BENCHMARK(BM_Str1Fixed_Substring);

void BM_U16String_Substring(benchmark::State& state) {
  std::u16string s;
  for (int i = 0; i < 20; ++i) s.append(kPiece, kPieceLength);
  for (auto _ : state) {
    for (size_t i = 0; i < 20; ++i) {
      std::u16string sub = s.substr(i * kPieceLength, 6);
      benchmark::DoNotOptimize(sub.data());
    }
  }
}
BENCHMARK(BM_U16String_Substring);

void BM_Str1HashMap_Get(benchmark::State& state) {
  std::vector<std::u16string> raw = makeKeys(static_cast<int>(state.range(0)));
  std::vector<qx::Str1> keys;
  for (const auto& k : raw) keys.push_back(toStr1(k));
  qx::Str1HashMap<void*> map;
  // Values start at 1, so no stored pointer is null and a hit differs from the nullptr that v
  // starts with.
  for (size_t i = 0; i < keys.size(); ++i) map.put(keys[i], reinterpret_cast<void*>(i + 1));
  size_t i = 0;
  for (auto _ : state) {
    void* v = nullptr;
    benchmark::DoNotOptimize(map.get(keys[i], v));
    benchmark::DoNotOptimize(v);
    // Wraps by comparison, which spares the timed loop a division. The keys are asked for in the
    // order they were inserted, and every look-up is for a key that was put in.
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_Str1HashMap_Get)->Arg(100)->Arg(10000);

void BM_UnorderedMap_Get(benchmark::State& state) {
  std::vector<std::u16string> keys = makeKeys(static_cast<int>(state.range(0)));
  std::unordered_map<std::u16string, void*> map;
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], reinterpret_cast<void*>(i + 1));
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(keys[i]);
    benchmark::DoNotOptimize(it);
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_UnorderedMap_Get)->Arg(100)->Arg(10000);

// Filling a fresh map with n keys (growth included).
void BM_Str1HashMap_Put(benchmark::State& state) {
  std::vector<std::u16string> raw = makeKeys(static_cast<int>(state.range(0)));
  std::vector<qx::Str1> keys;
  for (const auto& k : raw) keys.push_back(toStr1(k));
  for (auto _ : state) {
    // A new map for each iteration, so its destruction is part of the time as well.
    qx::Str1HashMap<void*> map;
    for (size_t i = 0; i < keys.size(); ++i) map.put(keys[i], reinterpret_cast<void*>(i + 1));
    benchmark::DoNotOptimize(map.getSize());
  }
  // Counts keys rather than iterations, which makes the rates for 100 and 10,000 keys comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Str1HashMap_Put)->Arg(100)->Arg(10000);

void BM_UnorderedMap_Put(benchmark::State& state) {
  std::vector<std::u16string> keys = makeKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::u16string, void*> map;
    // Copies the key string into the new node, so the figure includes that copy and its
    // allocation.
    for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = reinterpret_cast<void*>(i + 1);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnorderedMap_Put)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
