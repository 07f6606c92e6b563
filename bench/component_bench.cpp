// Creating a component whose class object is cached, by ProgID, beside a
// direct CreateInstance call on a factory already held.
//
// The test plug-in is taken from QX_BENCH_PLUGIN, else from the build's
// test folder. It is registered in a temporary store.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The test plug-in's class and the interface its objects answer.
constexpr QXCLSID kClsid = {0x5E0A17C3, 0x92B4, 0x4D1F, {0x8A, 0x6E, 0x31, 0xC0, 0x7B, 0x24, 0xD9, 0x05}};
constexpr QXIID kIidInfo = {0x5E0A17C3, 0x92B4, 0x4D1F, {0x8A, 0x6E, 0x31, 0xC0, 0x7B, 0x24, 0xD9, 0x07}};
constexpr char16_t kProgId[] = u"QxTest.Plugin.1";

std::string pluginPath() {
  if (const char* p = getenv("QX_BENCH_PLUGIN"); p && *p) return p;
  return std::string(QX_BENCH_TEST_BIN_DIR) + "/libqxtest_plugin.so";
}

bool setUp(std::string* storeDir) {
  char tmpl[] = "/tmp/qxbench_component_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  *storeDir = tmpl;
  setenv("QX_REGISTRY_DIR", tmpl, 1);
  void* h = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  bool ok = reg && QX_SUCCEEDED(reg());
  dlclose(h);
  return ok;
}

void BM_CreateObjectByProgIdCached(benchmark::State& state) {
  void* warm = nullptr;
  if (QX_FAILED(QXComCreateObjectByProgID(kProgId, nullptr, kIidInfo, &warm))) {
    state.SkipWithError("the test plug-in cannot be created");
    return;
  }
  static_cast<IQXUnknown*>(warm)->Release();
  for (auto _ : state) {
    void* out = nullptr;
    QXComCreateObjectByProgID(kProgId, nullptr, kIidInfo, &out);
    benchmark::DoNotOptimize(out);
    static_cast<IQXUnknown*>(out)->Release();
  }
}
BENCHMARK(BM_CreateObjectByProgIdCached);

// The same creation by CLSID: the cache without the ProgID's registry read.
void BM_CreateObjectByClsidCached(benchmark::State& state) {
  for (auto _ : state) {
    void* out = nullptr;
    if (QX_FAILED(QXComCreateObject(kClsid, nullptr, kIidInfo, &out))) {
      state.SkipWithError("the test plug-in cannot be created");
      return;
    }
    benchmark::DoNotOptimize(out);
    static_cast<IQXUnknown*>(out)->Release();
  }
}
BENCHMARK(BM_CreateObjectByClsidCached);

// The natural peer: the factory is already held, one virtual call.
void BM_CreateInstanceOnHeldFactory(benchmark::State& state) {
  void* factory = nullptr;
  if (QX_FAILED(QXComGetClassObject(kClsid, IID_IQXClassFactory, &factory))) {
    state.SkipWithError("the test plug-in cannot be created");
    return;
  }
  auto* cf = static_cast<IQXClassFactory*>(factory);
  for (auto _ : state) {
    void* out = nullptr;
    cf->CreateInstance(nullptr, kIidInfo, &out);
    benchmark::DoNotOptimize(out);
    static_cast<IQXUnknown*>(out)->Release();
  }
  cf->Release();
}
BENCHMARK(BM_CreateInstanceOnHeldFactory);

}  // namespace

int main(int argc, char** argv) {
  std::string storeDir;
  bool ready = setUp(&storeDir);
  benchmark::Initialize(&argc, argv);
  if (!ready) fprintf(stderr, "component_bench: cannot register %s\n", pluginPath().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QXComFlushFactoryCache();
  std::error_code ec;
  if (!storeDir.empty()) std::filesystem::remove_all(storeDir, ec);
  return 0;
}
