// The code-page codec plug-in through the class library's converters
// (getConverter by page name) against glibc's iconv on the same 1 MiB:
// decode and encode of CP1250 and CP1251 text. Each of our benchmarks also
// reports "vs_iconv", its throughput over iconv's on the same job. The
// "ItemByItem" rows run the same codec through IQXCharCodec alone, without
// its run face.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <qxcore/qxmodule.h>

#include <qx/lang/Object.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>
#include <qx/text/charset/CodecManager.h>

using namespace qx::text::charset;

namespace {

// Compares the CP1250 and CP1251 codecs of a plug-in with iconv, in both directions, on about a
// million generated characters per page. A benchmark registers the plug-in, fetches its Job, gets
// a converter and passes both to decodeWith or encodeWith, which run the timed loop and then
// measure the ratio to iconv separately. Registration has to come before a converter or codec is
// requested. The jobs are built once and shared; their bytes come from iconv, so the iconv
// benchmarks need no plug-in.
constexpr size_t kTextChars = 1 << 20;

// The plug-in registered into a store of the benchmark's own.
bool registerPlugin() {
  // Registration is tried once per process and the outcome is kept, so each benchmark can ask for
  // it at no cost.
  static const bool done = [] {
    char dir[] = "/tmp/qx_codecs_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    // setenv copies the string, so the local array may go out of scope. The variable must be set
    // before DllRegisterServer runs.
    setenv("QX_REGISTRY_DIR", dir, 1);
    // The path is joined by literal concatenation, so QX_BENCH_INSTALL_DIR has to be a string
    // literal.
    void* library = dlopen(QX_BENCH_INSTALL_DIR "/libqxeurocodecs.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    auto registerServer = reinterpret_cast<QXRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    return registerServer != nullptr && registerServer() == S_OK;
  }();
  return done;
}

// Seeded words of the page's own letters between ASCII blanks and
// punctuation.
std::u16string makeText(const char16_t* letters) {
  const size_t n = std::char_traits<char16_t>::length(letters);
  std::u16string text;
  uint32_t seed = 4711;
  auto next = [&seed]() {
    // Unsigned arithmetic wraps modulo 2^32. The result is taken from bits 16 to 30, since the low
    // bits of such a generator repeat after short periods. From seed 4711 the first draw is 26701,
    // so r is 1 and a letter follows.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  while (text.size() < kTextChars) {
    // 0 to 83 choose a letter, 84 to 96 a blank and 97 to 99 punctuation, roughly 84, 13 and 3
    // percent.
    const uint32_t r = next() % 100;
    if (r < 84) {
      text.push_back(letters[next() % n]);
    } else if (r < 97) {
      text.push_back(u' ');
    } else {
      // The remainder stays within the five marks and never reaches the literal's closing NUL.
      text.push_back(u",.;!?"[next() % 5]);
    }
  }
  return text;
}

// The same text in two forms: text is the encoders' input, bytes the decoders'.
struct Job {
  const char16_t* name;
  const char* iconvName;
  std::u16string text;
  std::vector<char> bytes;
};

Job makeJob(const char16_t* name, const char* iconvName, const char16_t* letters) {
  Job job{name, iconvName, makeText(letters), {}};
  // One byte per character is enough, as both pages are single-byte. A multi-byte page would need
  // more room here and in the output buffers below.
  job.bytes.resize(job.text.size());
  // With the byte order named, iconv neither expects nor writes a byte order mark. The char16_t
  // data matches it on a little-endian host.
  iconv_t cd = iconv_open(iconvName, "UTF-16LE");
  char* src = reinterpret_cast<char*>(job.text.data());
  char* dst = job.bytes.data();
  // iconv counts bytes, not characters: 1048576 characters are 2097152 bytes of input.
  size_t left = job.text.size() * 2, room = job.bytes.size();
  iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  return job;
}

// Both jobs are built at the first call, which the benchmarks make before their timed loops. The
// index is not checked and must be 0 or 1.
Job& job(int which) {
  static Job jobs[] = {
      makeJob(u"CP1250", "CP1250",
              u"abcdefghijklmnoprstuvwyzABCDEFGHIJKLMNOPRSTUVWZ\u0105\u0107\u0119\u0142\u0144\u00F3\u015B\u017A"
              u"\u017C\u010D\u0159\u0161\u017E\u00E1\u00ED\u00E9\u016F"),
      makeJob(u"CP1251", "CP1251",
              u"\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438\u0439\u043A\u043B\u043C\u043D\u043E\u043F"
              u"\u0440\u0441\u0442\u0443\u0444\u0445\u0446\u0447\u0448\u0449\u044B\u044C\u044D\u044E\u044F"
              u"\u0410\u0411\u0412\u0413\u0414\u0415\u041A\u041C\u041D\u041F\u0421\u0422"),
  };
  return jobs[which];
}

// Forwards IQXCharCodec and answers nothing else: the adapters then convert
// item by item.
class PlainCodec final : public IQXCharCodec {
 public:
  // Holds its own reference to the inner codec until the destructor gives it back.
  explicit PlainCodec(IQXCharCodec* inner) : m_inner(inner) { m_inner->AddRef(); }
  ~PlainCodec() { m_inner->Release(); }
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    // Any other interface is refused, and that refusal is what sends the adapters down the
    // item-by-item path.
    if (std::memcmp(&iid, &IID_IQXCharCodec, sizeof iid) != 0 && std::memcmp(&iid, &IID_IQXUnknown, sizeof iid) != 0) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    return S_OK;
  }
  // The counts are constants because the object lives on the stack and must not be deleted by a
  // Release. It therefore has to outlive the converter that uses it.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  QXRESULT GetName(IQXCharBuffer* name) override { return m_inner->GetName(name); }
  QXRESULT GetMaxBytesPerChar(int32_t* v) override { return m_inner->GetMaxBytesPerChar(v); }
  QXRESULT GetMaxCharsPerByte(int32_t* v) override { return m_inner->GetMaxCharsPerByte(v); }
  QXRESULT DecodeChar(const signed char* b, int32_t* n, uint32_t* c) override { return m_inner->DecodeChar(b, n, c); }
  QXRESULT EncodeChar(uint32_t c, IQXByteBuffer* b) override { return m_inner->EncodeChar(c, b); }

 private:
  IQXCharCodec* m_inner;
};

// Finds the class by prefix plus page name and creates the codec. Returns null if either step
// fails; otherwise the caller owns one reference.
IQXCharCodec* createCodec(const char16_t* name) {
  std::u16string progId = std::u16string(QX_CHARCODEC_PROGID_PREFIX) + name;
  QXCLSID clsid;
  void* out = nullptr;
  if (QX_FAILED(QXComClassIDFromProgID(progId.c_str(), &clsid)) ||
      QX_FAILED(QXComCreateObject(clsid, nullptr, IID_IQXCharCodec, &out)))
    return nullptr;
  return static_cast<IQXCharCodec*>(out);
}

size_t iconvRun(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes) {
  // The call with null buffers puts the descriptor back into its initial state, so a run does not
  // depend on the one before.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t left = inBytes, room = outBytes;
  // iconv lowers room by what it writes, so the difference below is the number of bytes produced,
  // also when it stops early.
  iconv(cd, &src, &left, &dst, &room);
  return outBytes - room;
}

// Input bytes per second of a job run warm, many times over: the same
// measure for both sides of the ratio.
template <class F>
double rate(size_t inBytes, F&& run) {
  // Three unmeasured runs first, so that caches and freshly allocated pages do not burden the
  // measurement.
  for (int i = 0; i < 3; ++i) run();
  const int reps = 20;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) run();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Twenty runs over 1048576 bytes in 0.01 s give about 2.1e9 bytes per second. A measured time of
  // zero yields 0 and avoids the division.
  return s > 0 ? reps * static_cast<double>(inBytes) / s : 0;
}

double iconvRate(const char* to, const char* from, const char* in, size_t inBytes, size_t outBytes) {
  iconv_t cd = iconv_open(to, from);
  // An encoding iconv does not know yields rate 0, which the callers report as a ratio of 0.
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  std::vector<char> out(outBytes);
  double r = rate(inBytes, [&] { benchmark::DoNotOptimize(iconvRun(cd, in, inBytes, out.data(), out.size())); });
  iconv_close(cd);
  return r;
}

void decodeWith(benchmark::State& state, ByteToCharConverter* dec, Job& j) {
  // A single-byte page decodes to one UTF-16 unit per byte, so the input's length is sufficient.
  std::u16string out(j.bytes.size() + 1, u'\0');
  auto run = [&] {
    // convert advances both offsets, so they start from zero again in each run.
    int32_t ip = 0, op = 0;
    dec->convert(reinterpret_cast<const signed char*>(j.bytes.data()), &ip, static_cast<int32_t>(j.bytes.size()),
                 out.data(), &op, static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(op);
  };
  for (auto _ : state) run();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.bytes.size()));
  state.SetLabel(std::string(j.iconvName) + " -> UTF-16");
  // Taken after the benchmark loop with the same lambda, so it does not enter the reported time.
  const double ours = rate(j.bytes.size(), run);
  const double theirs = iconvRate("UTF-16LE", j.iconvName, j.bytes.data(), j.bytes.size(), out.size() * 2);
  state.counters["vs_iconv"] = theirs > 0 ? ours / theirs : 0;
}

void encodeWith(benchmark::State& state, CharToByteConverter* enc, Job& j) {
  std::vector<signed char> out(j.text.size() + 1);
  auto run = [&] {
    int32_t ip = 0, op = 0;
    enc->convert(j.text.data(), &ip, static_cast<int32_t>(j.text.size()), out.data(), &op,
                 static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(op);
  };
  for (auto _ : state) run();
  // Throughput counts the UTF-16 input, 2 bytes per character. A pass thus counts 2097152 bytes
  // here but 1048576 when decoding, so rates of the two directions are not directly comparable.
  const size_t inBytes = j.text.size() * 2;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
  state.SetLabel(std::string("UTF-16 -> ") + j.iconvName);
  const double ours = rate(inBytes, run);
  const double theirs =
      iconvRate(j.iconvName, "UTF-16LE", reinterpret_cast<const char*>(j.text.data()), inBytes, out.size());
  state.counters["vs_iconv"] = theirs > 0 ? ours / theirs : 0;
}

void BM_CodecDecode(benchmark::State& state) {
  // SkipWithError returns void, so it can be returned from a void function.
  if (!registerPlugin()) return state.SkipWithError("cannot register libqxeurocodecs.so");
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<ByteToCharConverter> dec(ByteToCharConverter::getConverter(j.name));
  decodeWith(state, dec.get(), j);
}

void BM_CodecEncode(benchmark::State& state) {
  if (!registerPlugin()) return state.SkipWithError("cannot register libqxeurocodecs.so");
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<CharToByteConverter> enc(CharToByteConverter::getConverter(j.name));
  encodeWith(state, enc.get(), j);
}

void BM_CodecDecodeItemByItem(benchmark::State& state) {
  if (!registerPlugin()) return state.SkipWithError("cannot register libqxeurocodecs.so");
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<IQXCharCodec> codec(createCodec(j.name));
  // The Reference holds its own count, so this gives up the one that came from createCodec.
  codec->Release();
  // Declared before dec and so destroyed after it: the converter never outlives the codec it
  // points to.
  PlainCodec plain(codec.get());
  qx::Reference<ByteToCharConverter> dec(new BTCCom(&plain));
  decodeWith(state, dec.get(), j);
}

void BM_CodecEncodeItemByItem(benchmark::State& state) {
  if (!registerPlugin()) return state.SkipWithError("cannot register libqxeurocodecs.so");
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<IQXCharCodec> codec(createCodec(j.name));
  codec->Release();
  // The same order of declaration matters here: enc goes first, then plain, then codec.
  PlainCodec plain(codec.get());
  qx::Reference<CharToByteConverter> enc(new CTBCom(&plain));
  encodeWith(state, enc.get(), j);
}

void BM_IconvDecode(benchmark::State& state) {
  Job& j = job(static_cast<int>(state.range(0)));
  iconv_t cd = iconv_open("UTF-16LE", j.iconvName);
  // Each byte becomes one UTF-16 unit of two bytes.
  std::vector<char> out(j.bytes.size() * 2 + 2);
  for (auto _ : state) benchmark::DoNotOptimize(iconvRun(cd, j.bytes.data(), j.bytes.size(), out.data(), out.size()));
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.bytes.size()));
  state.SetLabel(std::string(j.iconvName) + " -> UTF-16");
}

void BM_IconvEncode(benchmark::State& state) {
  Job& j = job(static_cast<int>(state.range(0)));
  iconv_t cd = iconv_open(j.iconvName, "UTF-16LE");
  // Encoding goes the other way, so one byte per character is enough.
  std::vector<char> out(j.text.size() + 2);
  const size_t inBytes = j.text.size() * 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(iconvRun(cd, reinterpret_cast<const char*>(j.text.data()), inBytes, out.data(), out.size()));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
  state.SetLabel(std::string("UTF-16 -> ") + j.iconvName);
}

// 0 CP1250, 1 CP1251.
BENCHMARK(BM_CodecDecode)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconvDecode)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecEncode)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconvEncode)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
// These rows use the same jobs as the ones above, so the difference shows what the run face
// contributes.
BENCHMARK(BM_CodecDecodeItemByItem)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecEncodeItemByItem)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
