// qx::String to and from 1 MiB of UTF-8 against glibc's iconv on the same
// data: a string decoded from the bytes, and its bytes encoded again
// (into a byte buffer, and through the cached form).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include <qx/lang/String.h>
#include <qx/util/ByteBuffers.h>

namespace {

constexpr size_t kTextBytes = 1 << 20;

// Deterministic text: mostly ASCII words, with accented Latin letters,
// Greek, CJK and the odd emoji; about 1 MiB as UTF-8.
const std::string& utf8Text() {
  static const std::string text = [] {
    static const char* const kOthers[] = {"\xC3\xA9", "\xC3\xBC", "\xE2\x82\xAC", "\xCE\xB1", "\xE4\xB8\xAD",
                                          "\xF0\x9F\x98\x80"};
    std::string out;
    uint32_t seed = 4242;
    auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) & 0x7FFF;
    };
    while (out.size() < kTextBytes) {
      const uint32_t r = next() % 100;
      if (r < 82) {
        out += static_cast<char>('a' + next() % 26);
      } else if (r < 90) {
        out += ' ';
      } else {
        out += kOthers[next() % 6];
      }
    }
    return out;
  }();
  return text;
}

const qx::String& wideText() {
  static const qx::String text(utf8Text().data(), static_cast<int32_t>(utf8Text().size()), u"UTF-8");
  return text;
}

size_t iconvRun(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t left = outBytes;
  iconv(cd, &src, &inBytes, &dst, &left);
  return outBytes - left;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(utf8Text().size()));
}

void BM_StringDecodeUtf8(benchmark::State& state) {
  const std::string& bytes = utf8Text();
  for (auto _ : state) {
    qx::String s(bytes.data(), static_cast<int32_t>(bytes.size()), u"UTF-8");
    benchmark::DoNotOptimize(s.getData());
  }
  setBytes(state);
}
BENCHMARK(BM_StringDecodeUtf8);

void BM_IconvDecodeUtf8(benchmark::State& state) {
  const std::string& bytes = utf8Text();
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // Sized as the string sizes its buffer, so both allocate alike.
    std::vector<char16_t> out(bytes.size() * 4 + 1);
    size_t n = iconvRun(cd, bytes.data(), bytes.size(), reinterpret_cast<char*>(out.data()), out.size() * 2);
    benchmark::DoNotOptimize(n);
  }
  iconv_close(cd);
  setBytes(state);
}
BENCHMARK(BM_IconvDecodeUtf8);

void BM_StringEncodeUtf8(benchmark::State& state) {
  const qx::String& s = wideText();
  qx::Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer());
  for (auto _ : state) {
    int32_t n = s.getBytes(buffer->asByteBuffer(), u"UTF-8");
    benchmark::DoNotOptimize(n);
  }
  setBytes(state);
}
BENCHMARK(BM_StringEncodeUtf8);

// A fresh string each time, so that every getBytes makes its cache anew.
void BM_StringEncodeUtf8Cached(benchmark::State& state) {
  for (auto _ : state) {
    qx::String s(wideText());
    benchmark::DoNotOptimize(s.getBytes(u"UTF-8"));
  }
  setBytes(state);
}
BENCHMARK(BM_StringEncodeUtf8Cached);

void BM_IconvEncodeUtf8(benchmark::State& state) {
  const qx::String& s = wideText();
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  std::vector<char> out(static_cast<size_t>(s.getLength()) * 6 + 1);
  for (auto _ : state) {
    size_t n = iconvRun(cd, reinterpret_cast<const char*>(s.getData()), static_cast<size_t>(s.getLength()) * 2,
                        out.data(), out.size());
    benchmark::DoNotOptimize(n);
  }
  iconv_close(cd);
  setBytes(state);
}
BENCHMARK(BM_IconvEncodeUtf8);

}  // namespace

BENCHMARK_MAIN();
