// getString on the general message bundle "DTMSG", as its callers reach it
// (the registered plug-in of the build, by ProgID), against a
// std::unordered_map<std::u16string, std::u16string> of the same rows.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <qxcore/qxmodule.h>


#include <qx/i18n/StringBundle.h>

#include "../bundles/common/message_bundle.h"

namespace {

#include "../bundles/qlmessages/qlmessages_tables.inc"

// Measures looking up the keys of the en_US message table, once through the registered plug-in's
// StringBundle and once through a hash map filled from that table. openBundle registers the
// plug-in on its first call and opens the bundle for a locale; lookUpAll then times getString over
// the keys collected here. A table has no stored count: it ends at the row whose key text is null.
std::vector<std::u16string> keysOf(const qlbundles::MessageRow* table) {
  std::vector<std::u16string> keys;
  for (const qlbundles::MessageRow* row = table; row->key.text != nullptr; ++row)
    keys.emplace_back(row->key.text, static_cast<size_t>(row->key.length));
  return keys;
}

// The plug-in of the build folder (bench/bin/../../bin), registered into a
// store of the benchmark's own.
qx::Reference<qx::i18n::StringBundle> openBundle(const char16_t* locale) {
  // Runs once per process, and its result is kept: after a failure later calls return an empty
  // reference without trying again.
  static const bool registered = [] {
    // The library is located from the executable's own path, so the benchmark can be started from
    // any working directory.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string library = (self.parent_path() / "../../bin/libqlmessages.so").lexically_normal();
    // Static because mkdtemp writes the final name into it and the exit handler, which captures
    // nothing, still reads it after this lambda has returned.
    static char dir[] = "/tmp/qx_bundle_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    // Must come before DllRegisterServer is called, so that the registration goes to the scratch
    // folder.
    setenv("QX_REGISTRY_DIR", dir, 1);
    std::atexit([] {
      // With an error_code, remove_all reports a failed removal there instead of throwing a
      // filesystem error during exit.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror() can be printed, and not at a
    // later call. The handle stays open because the bundle's code lives in the library.
    void* plugin = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return false;
    }
    auto registerServer = reinterpret_cast<QXRESULT (*)()>(dlsym(plugin, "DllRegisterServer"));
    return registerServer != nullptr && registerServer() == S_OK;
  }();
  if (!registered) return {};
  qx::Reference<qx::i18n::Locale> where(new qx::i18n::Locale(locale));
  return qx::i18n::StringBundle::getBundle(qx::String(u"DTMSG"), where.get());
}

void lookUpAll(benchmark::State& state, const char16_t* locale) {
  qx::Reference<qx::i18n::StringBundle> bundle = openBundle(locale);
  if (!bundle) {
    state.SkipWithError("the DTMSG plug-in could not be registered");
    return;
  }
  std::vector<qx::String> keys;
  // The keys come from the English table for either locale, so both benchmarks ask for the same
  // list.
  for (const std::u16string& key : keysOf(kDTMSG_en_US)) keys.emplace_back(key.c_str());
  for (auto _ : state) {
    for (const qx::String& key : keys) {
      // Creating and destroying the returned String is part of the lookup's time.
      qx::String text = bundle->getString(key);
      benchmark::DoNotOptimize(text);
    }
  }
  // One pass counts as keys.size() items, which makes the rate one of lookups, comparable with the
  // map's.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_DtmsgGetString(benchmark::State& state) { lookUpAll(state, u"en_US"); }
BENCHMARK(BM_DtmsgGetString);

// Japanese rows are found in the Japanese table; its parent is not asked.
void BM_DtmsgGetStringJapanese(benchmark::State& state) { lookUpAll(state, u"ja_JP"); }
BENCHMARK(BM_DtmsgGetStringJapanese);

void BM_StdUnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::u16string, std::u16string> map;
  for (const qlbundles::MessageRow* row = kDTMSG_en_US; row->key.text != nullptr; ++row)
    map.emplace(std::u16string(row->key.text, static_cast<size_t>(row->key.length)),
                std::u16string(row->text.text, static_cast<size_t>(row->text.length)));
  const std::vector<std::u16string> keys = keysOf(kDTMSG_en_US);
  for (auto _ : state) {
    size_t length = 0;
    // find() needs no check against end(), since map and keys are filled from the same table. The
    // text's length is read but no string is copied.
    for (const std::u16string& key : keys) length += map.find(key)->second.size();
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_StdUnorderedMapFind);

}  // namespace

BENCHMARK_MAIN();
