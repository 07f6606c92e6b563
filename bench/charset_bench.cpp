// The built-in converters against glibc's iconv on the same 1 MiB of text:
// decode and encode of UTF-8, CP1252 and UTF-16LE, of CP1250 and CP1251
// through the single-byte codec plug-in, and of EUC-JP and CP932 through
// the Japanese codec plug-ins (registered into a store of the benchmark's
// own). Each of our benchmarks also reports "vs_iconv", its throughput over
// iconv's on the same job. The "ItemByItem" rows run the plug-in's codec
// through IQXCharCodec alone, without its run face.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <qx/lang/Object.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>
#include <qx/text/charset/CodecManager.h>
#include <qx/text/charset/EncInfo.h>
#include <qxcore/qxmodule.h>

#include "plain_codec.h"

using namespace qx::text::charset;

namespace {

constexpr size_t kTextBytes = 1 << 20;

// The same numbers on every run: a linear congruential generator.
struct Lcg {
  uint32_t seed;
  uint32_t operator()() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  }
};

// Deterministic text: mostly ASCII words with accented Latin letters, and
// for UTF-8 also Greek, CJK and the odd emoji.
std::u16string makeText(bool cp1252Only) {
  static const char16_t kLatin[] = u"\u00E9\u00E8\u00FC\u00F6\u00E4\u00DF\u00E7\u20AC\u2019";
  static const char16_t kWide[] = u"\u03B1\u03B2\u4E2D\u6587\u65E5";
  std::u16string text;
  Lcg next{12345u};
  while (text.size() < kTextBytes / 2) {
    uint32_t r = next() % 100;
    if (r < 80) {
      text.push_back(static_cast<char16_t>(u'a' + next() % 26));
    } else if (r < 88) {
      text.push_back(u' ');
    } else if (r < 96 || cp1252Only) {
      text.push_back(kLatin[next() % 9]);
    } else if (r < 99) {
      text.push_back(kWide[next() % 5]);
    } else {
      text.append(u"\U0001F600");
    }
  }
  return text;
}

// Seeded words of a page's own letters between blanks and punctuation.
std::u16string makeLetterText(const char16_t* letters) {
  const size_t n = std::char_traits<char16_t>::length(letters);
  std::u16string text;
  Lcg next{4711u};
  while (text.size() < kTextBytes) {
    const uint32_t r = next() % 100;
    if (r < 84) {
      text.push_back(letters[next() % n]);
    } else if (r < 97) {
      text.push_back(u' ');
    } else {
      text.push_back(u",.;!?"[next() % 5]);
    }
  }
  return text;
}

// Seeded Japanese text: hiragana, katakana and kanji with ASCII words and
// half-width katakana between them, and for EUC-JP the odd JIS X 0212 kanji.
std::u16string makeJapaneseText(bool jisX0212) {
  static const char16_t kKanji[] = u"\u65E5\u672C\u8A9E\u6587\u5B57\u5217\u5909\u63DB\u6F22\u5B57\u4EEE\u540D"
                                   u"\u6771\u4EAC\u5927\u962A\u4F1A\u793E\u60C5\u5831\u51E6\u7406\u691C\u7D22"
                                   u"\u7BA1\u7406\u8A2D\u5B9A\u63A5\u7D9A\u756A\u53F7\u5024\u6642\u9593\u5E74";
  static const char16_t kJisX0212[] = u"\u4E02\u4E04\u4E05\u4E0C\u4E12\u4E1F";
  std::u16string text;
  Lcg next{932u};
  while (text.size() < kTextBytes / 2) {
    const uint32_t r = next() % 100;
    if (r < 35) {
      text.push_back(static_cast<char16_t>(0x3041 + next() % 83));  // hiragana
    } else if (r < 50) {
      text.push_back(static_cast<char16_t>(0x30A1 + next() % 86));  // katakana
    } else if (r < 75) {
      text.push_back(kKanji[next() % 36]);
    } else if (r < 93) {
      text.push_back(static_cast<char16_t>(r < 90 ? u'a' + next() % 26 : u' '));
    } else if (r < 98 || !jisX0212) {
      text.push_back(static_cast<char16_t>(0xFF66 + next() % 56));  // half-width katakana
    } else {
      text.push_back(kJisX0212[next() % 6]);
    }
  }
  return text;
}

// The store of the benchmark's own, removed when the program ends.
struct ScratchStore {
  std::string path;
  ~ScratchStore() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// The code-page codec plug-ins of the build, registered into a store of
// the benchmark's own.
bool registerCodecPlugin() {
  static ScratchStore store;
  char dir[] = "/tmp/qx_charset_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  store.path = dir;
  setenv("QX_REGISTRY_DIR", dir, 1);
  for (const char* plugin : {"/libqxeurocodecs.so", "/libqxeucjp.so", "/libqxcp932.so"}) {
    void* library = dlopen((std::string(QX_BENCH_INSTALL_DIR) + plugin).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    auto registerServer = reinterpret_cast<QXRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    if (registerServer == nullptr || registerServer() != S_OK) return false;
  }
  return true;
}

bool codecPluginRegistered() {
  static const bool registered = registerCodecPlugin();
  return registered;
}

constexpr int kFirstCodecJob = 3;

struct Job {
  const char16_t* name;
  const char* iconvName;
  std::vector<char> bytes;    // about 1 MiB in the encoding
  std::u16string text;        // the same text as UTF-16
};

Job makeJob(const char16_t* name, const char* iconvName, std::u16string text) {
  Job job{name, iconvName, {}, std::move(text)};
  qx::Reference<CharToByteConverter> enc(CharToByteConverter::getConverter(name));
  job.bytes.resize(job.text.size() * static_cast<size_t>(enc->getMaxBytesPerChar()));
  int32_t ip = 0, op = 0;
  enc->convert(job.text.data(), &ip, static_cast<int32_t>(job.text.size()),
               reinterpret_cast<signed char*>(job.bytes.data()), &op, static_cast<int32_t>(job.bytes.size()));
  job.bytes.resize(static_cast<size_t>(op));
  return job;
}

// Jobs of the code-page codecs are empty when the plug-in could not be
// registered.
Job& job(int which) {
  static Job jobs[] = {
      makeJob(u"UTF-8", "UTF-8", makeText(false)),
      makeJob(u"CP1252", "CP1252", makeText(true)),
      makeJob(u"UTF-16LE", "UTF-16LE", makeText(false)),
      codecPluginRegistered()
          ? makeJob(u"CP1250", "CP1250",
                    makeLetterText(u"abcdefghijklmnoprstuvwyzABCDEFGHIJKLMNOPRSTUVWZ\u0105\u0107\u0119\u0142\u0144"
                                   u"\u00F3\u015B\u017A\u017C\u010D\u0159\u0161\u017E\u00E1\u00ED\u00E9\u016F"))
          : Job{u"CP1250", "CP1250", {}, {}},
      codecPluginRegistered()
          ? makeJob(u"CP1251", "CP1251",
                    makeLetterText(u"\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438\u0439\u043A\u043B"
                                   u"\u043C\u043D\u043E\u043F\u0440\u0441\u0442\u0443\u0444\u0445\u0446\u0447"
                                   u"\u0448\u0449\u044B\u044C\u044D\u044E\u044F\u0410\u0411\u0412\u0413\u0414"
                                   u"\u0415\u041A\u041C\u041D\u041F\u0421\u0422"))
          : Job{u"CP1251", "CP1251", {}, {}},
      codecPluginRegistered() ? makeJob(u"EUC-JP", "EUC-JP", makeJapaneseText(true)) : Job{u"EUC-JP", "EUC-JP", {}, {}},
      codecPluginRegistered() ? makeJob(u"CP932", "CP932", makeJapaneseText(false)) : Job{u"CP932", "CP932", {}, {}},
  };
  return jobs[which];
}

// False (and the benchmark skipped) for a codec job without the plug-in.
bool ready(benchmark::State& state, int which) {
  if (which >= kFirstCodecJob && !codecPluginRegistered()) {
    state.SkipWithError("cannot register the codec plug-ins");
    return false;
  }
  return true;
}

size_t iconvRun(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t left = inBytes, room = outBytes;
  iconv(cd, &src, &left, &dst, &room);
  return outBytes - room;
}

// Input bytes per second of a job run warm, many times over: the same
// measure for both sides of the ratio.
template <class F>
double rate(size_t inBytes, F&& run) {
  for (int i = 0; i < 3; ++i) run();
  const int reps = 40;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) run();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s > 0 ? reps * static_cast<double>(inBytes) / s : 0;
}

double iconvRate(const char* to, const char* from, const char* in, size_t inBytes, size_t outBytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  std::vector<char> out(outBytes);
  double r = rate(inBytes, [&] { benchmark::DoNotOptimize(iconvRun(cd, in, inBytes, out.data(), out.size())); });
  iconv_close(cd);
  return r;
}

void decodeWith(benchmark::State& state, ByteToCharConverter* dec, Job& j) {
  std::u16string out(j.bytes.size() * static_cast<size_t>(dec->getMaxCharsPerByte()) + 1, u'\0');
  auto run = [&] {
    int32_t ip = 0, op = 0;
    dec->convert(reinterpret_cast<const signed char*>(j.bytes.data()), &ip, static_cast<int32_t>(j.bytes.size()),
                 out.data(), &op, static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(op);
  };
  for (auto _ : state) run();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.bytes.size()));
  state.SetLabel(std::string(j.iconvName) + " -> UTF-16");
  const double ours = rate(j.bytes.size(), run);
  const double theirs = iconvRate("UTF-16LE", j.iconvName, j.bytes.data(), j.bytes.size(), out.size() * 2);
  state.counters["vs_iconv"] = theirs > 0 ? ours / theirs : 0;
}

void BM_QxDecode(benchmark::State& state) {
  if (!ready(state, static_cast<int>(state.range(0)))) return;
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<ByteToCharConverter> dec(ByteToCharConverter::getConverter(j.name));
  decodeWith(state, dec.get(), j);
}

// The plug-in's codec of a job, as the converters create it: by the name,
// else by the canonical name of an alias ("EUC-JP" is "EUCJP").
qx::Reference<IQXCharCodec> codecOf(const Job& j) {
  QXCLSID clsid;
  void* out = nullptr;
  std::u16string progId = std::u16string(QX_CHARCODEC_PROGID_PREFIX) + j.name;
  STRUCT_QX_ENCINFO info;
  if (QX_FAILED(QXComClassIDFromProgID(progId.c_str(), &clsid))) {
    if (QX_FAILED(QXGetEncInfoByName(j.name, &info)) || info.name == nullptr) return nullptr;
    progId = std::u16string(QX_CHARCODEC_PROGID_PREFIX) + info.name;
    if (QX_FAILED(QXComClassIDFromProgID(progId.c_str(), &clsid))) return nullptr;
  }
  if (QX_FAILED(QXComCreateObject(clsid, nullptr, IID_IQXCharCodec, &out))) return nullptr;
  qx::Reference<IQXCharCodec> codec(static_cast<IQXCharCodec*>(out));
  codec->Release();
  return codec;
}

void BM_QxDecodeItemByItem(benchmark::State& state) {
  if (!ready(state, static_cast<int>(state.range(0)))) return;
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<IQXCharCodec> codec = codecOf(j);
  if (codec.get() == nullptr) return state.SkipWithError("no codec of the job");
  codectest::PlainCodec plain(codec.get());
  qx::Reference<ByteToCharConverter> dec(new BTCCom(&plain));
  decodeWith(state, dec.get(), j);
}

void encodeWith(benchmark::State& state, CharToByteConverter* enc, Job& j) {
  std::vector<signed char> out(j.text.size() * static_cast<size_t>(enc->getMaxBytesPerChar()) + 1);
  auto run = [&] {
    int32_t ip = 0, op = 0;
    enc->convert(j.text.data(), &ip, static_cast<int32_t>(j.text.size()), out.data(), &op,
                 static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(op);
  };
  for (auto _ : state) run();
  const size_t inBytes = j.text.size() * 2;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
  state.SetLabel(std::string("UTF-16 -> ") + j.iconvName);
  const double ours = rate(inBytes, run);
  const double theirs = iconvRate(j.iconvName, "UTF-16LE", reinterpret_cast<const char*>(j.text.data()), inBytes,
                                  out.size());
  state.counters["vs_iconv"] = theirs > 0 ? ours / theirs : 0;
}

void BM_QxEncode(benchmark::State& state) {
  if (!ready(state, static_cast<int>(state.range(0)))) return;
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<CharToByteConverter> enc(CharToByteConverter::getConverter(j.name));
  encodeWith(state, enc.get(), j);
}

void BM_QxEncodeItemByItem(benchmark::State& state) {
  if (!ready(state, static_cast<int>(state.range(0)))) return;
  Job& j = job(static_cast<int>(state.range(0)));
  qx::Reference<IQXCharCodec> codec = codecOf(j);
  if (codec.get() == nullptr) return state.SkipWithError("no codec of the job");
  codectest::PlainCodec plain(codec.get());
  qx::Reference<CharToByteConverter> enc(new CTBCom(&plain));
  encodeWith(state, enc.get(), j);
}

void BM_IconvDecode(benchmark::State& state) {
  if (!ready(state, static_cast<int>(state.range(0)))) return;
  Job& j = job(static_cast<int>(state.range(0)));
  iconv_t cd = iconv_open("UTF-16LE", j.iconvName);
  std::vector<char> out(j.bytes.size() * 4 + 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(iconvRun(cd, j.bytes.data(), j.bytes.size(), out.data(), out.size()));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.bytes.size()));
  state.SetLabel(std::string(j.iconvName) + " -> UTF-16");
}

void BM_IconvEncode(benchmark::State& state) {
  if (!ready(state, static_cast<int>(state.range(0)))) return;
  Job& j = job(static_cast<int>(state.range(0)));
  iconv_t cd = iconv_open(j.iconvName, "UTF-16LE");
  std::vector<char> out(j.text.size() * 4 + 2);
  const size_t inBytes = j.text.size() * 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        iconvRun(cd, reinterpret_cast<const char*>(j.text.data()), inBytes, out.data(), out.size()));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
  state.SetLabel(std::string("UTF-16 -> ") + j.iconvName);
}

// 0 UTF-8, 1 CP1252, 2 UTF-16LE; through the codec plug-ins 3 CP1250,
// 4 CP1251, 5 EUC-JP, 6 CP932.
constexpr int kLastJob = 6;
BENCHMARK(BM_QxDecode)->DenseRange(0, kLastJob)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconvDecode)->DenseRange(0, kLastJob)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QxEncode)->DenseRange(0, kLastJob)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconvEncode)->DenseRange(0, kLastJob)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QxDecodeItemByItem)->DenseRange(kFirstCodecJob, kLastJob)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QxEncodeItemByItem)->DenseRange(kFirstCodecJob, kLastJob)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
