// The class-library kernel against the standard library: reference counts,
// interface lookup, string copies and appends.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/util/CharBuffers.h>

namespace {

// Small operations are timed one per iteration, with class-library and standard versions
// registered next to each other. The reference, lookup and copy runs create their source object
// before the loop, so only the operation and its cleanup are measured. The append runs build a new
// string inside the loop and add the same six characters 64 times.
void BM_AddRefReleasePair(benchmark::State& state) {
  qx::Reference<qx::Object> object(new qx::Object);
  for (auto _ : state) {
    // The outer reference keeps the count above zero, so this Release never destroys the object.
    object->AddRef();
    benchmark::DoNotOptimize(object->Release());
  }
}
BENCHMARK(BM_AddRefReleasePair);

void BM_SharedPtrCopy(benchmark::State& state) {
  auto object = std::make_shared<int>(1);
  for (auto _ : state) {
    // The copy dies at the end of the pass, so one increment and one decrement are timed, matching
    // the pair above.
    std::shared_ptr<int> copy(object);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedPtrCopy);

// IQXComparable of a char buffer is answered through its chain row.
void BM_QueryInterfaceThroughChain(benchmark::State& state) {
  qx::Reference<qx::util::RWCharBuffer> buffer(new qx::util::RWCharBuffer(16));
  IQXUnknown* unknown = buffer->GetUnknown();
  for (auto _ : state) {
    void* out = nullptr;
    unknown->QueryInterface(IID_IQXComparable, &out);
    // A successful QueryInterface hands back a counted reference. It must be released each pass or
    // the count would keep growing, so the timing includes that release.
    static_cast<IQXUnknown*>(out)->Release();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_QueryInterfaceThroughChain);

void BM_DynamicCast(benchmark::State& state) {
  qx::Reference<qx::util::RWCharBuffer> buffer(new qx::util::RWCharBuffer(16));
  IQXUnknown* unknown = buffer->GetUnknown();
  for (auto _ : state) {
    // Unlike QueryInterface, a cast takes no reference, so there is nothing to release.
    IQXComparable* face = dynamic_cast<IQXComparable*>(unknown);
    benchmark::DoNotOptimize(face);
  }
}
BENCHMARK(BM_DynamicCast);

// At forty characters the text exceeds the small-string buffer of common std::u16string
// implementations, so the standard copy has to allocate.
const char16_t kText[] = u"a string of some forty characters, or so";

void BM_StringCopy(benchmark::State& state) {
  qx::String text(kText);
  for (auto _ : state) {
    qx::String copy(text);
    benchmark::DoNotOptimize(copy.getData());
  }
}
BENCHMARK(BM_StringCopy);

void BM_U16StringCopy(benchmark::State& state) {
  std::u16string text(kText);
  for (auto _ : state) {
    std::u16string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_U16StringCopy);

void BM_StringAppend(benchmark::State& state) {
  for (auto _ : state) {
    qx::String text;
    for (int i = 0; i < 64; ++i) text.replace(-1, 0, u"append", 6);
    benchmark::DoNotOptimize(text.getData());
  }
}
BENCHMARK(BM_StringAppend);

// The same with the final size asked for first: no growth on the way.
void BM_StringAppendReserved(benchmark::State& state) {
  for (auto _ : state) {
    // The appends add 64 * 6 = 384 characters, so the 385 requested cover them with one to spare.
    qx::String text(static_cast<int32_t>(64 * 6 + 1));
    for (int i = 0; i < 64; ++i) text.replace(-1, 0, u"append", 6);
    benchmark::DoNotOptimize(text.getData());
  }
}
BENCHMARK(BM_StringAppendReserved);

void BM_U16StringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string text;
    for (int i = 0; i < 64; ++i) text.append(u"append", 6);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_U16StringAppend);

}  // namespace

BENCHMARK_MAIN();
