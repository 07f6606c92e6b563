// Component HashMap put/get of 100,000 boxed keys against std::unordered_map
// holding the same counted references.
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <qx/collections/HashMap.h>
#include <qx/lang/Integer32.h>

namespace {

// Each iteration covers a whole map lifetime: build it empty, insert every key, look every key up,
// destroy it. Both benchmarks fetch the same key list before their timed loops, so building the
// keys is not measured. Each put and each get counts as one item, giving 200,000 items an
// iteration.
constexpr int32_t kKeys = 100000;

std::vector<qx::Reference<qx::Integer32>> makeKeys() {
  std::vector<qx::Reference<qx::Integer32>> keys;
  keys.reserve(kKeys);
  // The keys are distinct, so no put replaces an earlier one. The largest is 99,999 * 7919 =
  // 791,892,081, which still fits in int32_t.
  for (int32_t i = 0; i < kKeys; ++i) keys.emplace_back(new qx::Integer32(i * 7919));
  return keys;
}

const std::vector<qx::Reference<qx::Integer32>>& keys() {
  static const std::vector<qx::Reference<qx::Integer32>> k = makeKeys();
  return k;
}

void BM_ComponentHashMapPutGet(benchmark::State& state) {
  const auto& k = keys();
  for (auto _ : state) {
    qx::Reference<qx::collections::qcom::HashMap> map(new qx::collections::qcom::HashMap());
    for (const auto& key : k) map->put(key->GetUnknown(), key->GetUnknown());
    int64_t found = 0;
    for (const auto& key : k) found += map->get(key->GetUnknown()) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_ComponentHashMapPutGet)->Unit(benchmark::kMillisecond);

// The same work with the standard map: keys hashed and compared through
// the objects' own hashCode and compareTo, values held by counted references.
struct ObjectHash {
  size_t operator()(const qx::Integer32* p) const { return p->hashCode(); }
};
// Must agree with ObjectHash: keys that compare equal need equal hash codes, or a lookup searches
// the wrong bucket.
struct ObjectEqual {
  bool operator()(const qx::Integer32* a, const qx::Integer32* b) const {
    return a->compareTo(*b) == 0;
  }
};

void BM_StdUnorderedMapPutGet(benchmark::State& state) {
  const auto& k = keys();
  for (auto _ : state) {
    // The map's keys are raw pointers that stay valid because the static key list holds the
    // references.
    std::unordered_map<const qx::Integer32*, qx::Reference<IQXUnknown>, ObjectHash, ObjectEqual> map;
    for (const auto& key : k) map[key.get()] = key->GetUnknown();
    int64_t found = 0;
    for (const auto& key : k) found += map.count(key.get()) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_StdUnorderedMapPutGet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
