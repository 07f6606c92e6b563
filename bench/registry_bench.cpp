// QXRegistryGetValue on a warm store, beside a direct SQLite read of the same
// row through a prepared statement (SQLite is loaded by name so the bench
// needs nothing beyond the core library).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <qxcore.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

struct Sqlite {
  void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F fn(const char* name) {
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  }
};

const std::string& storeDir() {
  static std::string dir = [] {
    std::string t = "/tmp/qxreg_bench_" + std::to_string(getpid()) + "_XXXXXX";
    if (!mkdtemp(t.data())) abort();
    setenv("QX_REGISTRY_DIR", t.c_str(), 1);
    static std::string cleanup = t;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(cleanup, ec);
    });
    const char16_t text[] = u"C:\\Program Files\\Quillet\\bin\\qlnet.dll";
    if (QXRegistrySetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet Software\\Client\\Settings",
                           u"InstallPath", QX_REG_TYPE_STRING, text, sizeof text) != 0)
      abort();
    return t;
  }();
  return dir;
}

void BM_QXRegistryGetValue(benchmark::State& state) {
  storeDir();
  char16_t buf[256];
  for (auto _ : state) {
    QXDWORD size = sizeof buf;
    ENUM_QX_REG_TYPE type;
    QXRESULT r = QXRegistryGetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet Software\\Client\\Settings",
                                    u"InstallPath", &type, buf, &size);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_QXRegistryGetValue);

void BM_QXRegistryGetValue_ClassesRoot(benchmark::State& state) {
  storeDir();
  const char16_t text[] = u"{00000000-0000-0000-0000-000000000001}";
  QXRegistrySetValue(QX_HKEY_CLASSES_64, u"Quillet.Bench\\CLSID", u"", QX_REG_TYPE_STRING, text,
                     sizeof text);
  char16_t buf[64];
  for (auto _ : state) {
    QXDWORD size = sizeof buf;
    QXRESULT r = QXRegistryGetValue(QX_HKEY_CLASSES_64, u"Quillet.Bench\\CLSID", u"", nullptr, buf, &size);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_QXRegistryGetValue_ClassesRoot);

// The peer: the same key and value row read by one prepared statement on
// an open connection, with the names already folded.
void BM_SqlitePreparedRead(benchmark::State& state) {
  std::string file = storeDir() + "/machine.qxreg";
  Sqlite s;
  using open_t = int (*)(const char*, void**, int, const char*);
  using prep_t = int (*)(void*, const char*, int, void**, const char**);
  using bind_t = int (*)(void*, int, const void*, int, void (*)(void*));
  using step_t = int (*)(void*);
  using reset_t = int (*)(void*);
  using blob_t = const void* (*)(void*, int);
  using bytes_t = int (*)(void*, int);
  using fin_t = int (*)(void*);
  using close_t = int (*)(void*);
  auto open = s.fn<open_t>("sqlite3_open_v2");
  auto prep = s.fn<prep_t>("sqlite3_prepare_v2");
  auto bind = s.fn<bind_t>("sqlite3_bind_blob");
  auto step = s.fn<step_t>("sqlite3_step");
  auto reset = s.fn<reset_t>("sqlite3_reset");
  auto blob = s.fn<blob_t>("sqlite3_column_blob");
  auto bytes = s.fn<bytes_t>("sqlite3_column_bytes");
  auto fin = s.fn<fin_t>("sqlite3_finalize");
  auto close = s.fn<close_t>("sqlite3_close");
  if (!open || !prep) {
    state.SkipWithError("libsqlite3.so.0 not loadable");
    return;
  }
  void* db = nullptr;
  if (open(file.c_str(), &db, 0x1 /* SQLITE_OPEN_READONLY */, nullptr) != 0) {
    state.SkipWithError("cannot open the store");
    return;
  }
  void* st = nullptr;
  prep(db,
       "SELECT v.type, v.data FROM qx_values v JOIN qx_keys k ON v.key=k.id "
       "WHERE k.upath=?1 AND v.uname=?2",
       -1, &st, nullptr);
  const std::u16string upath = u"64\\SOFTWARE\\QUILLET SOFTWARE\\CLIENT\\SETTINGS";
  const std::u16string uname = u"INSTALLPATH";
  char16_t buf[256];
  for (auto _ : state) {
    bind(st, 1, upath.data(), int(upath.size() * 2), nullptr);
    bind(st, 2, uname.data(), int(uname.size() * 2), nullptr);
    if (step(st) == 100 /* SQLITE_ROW */) {
      int n = bytes(st, 1);
      memcpy(buf, blob(st, 1), size_t(n) < sizeof buf ? size_t(n) : sizeof buf);
    }
    reset(st);
    benchmark::DoNotOptimize(buf);
  }
  fin(st);
  close(db);
}
BENCHMARK(BM_SqlitePreparedRead);

}  // namespace

BENCHMARK_MAIN();
