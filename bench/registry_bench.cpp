// QXRegistryGetValue on a warm store, beside a direct SQLite read of the same
// row through a prepared statement (SQLite is loaded by name so the bench
// needs nothing beyond the core library); and six processes writing one
// store at once.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <qxcore.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The library is opened when an object is created. If that fails, lib stays null and fn returns
// null for any name, so a caller checks the pointers before calling through them.
struct Sqlite {
  void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F fn(const char* name) {
    // The test on lib matters: glibc's dlsym takes a null handle as RTLD_DEFAULT and would search
    // the symbols already loaded in the process.
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  }
};

// The first call makes the directory, points QX_REGISTRY_DIR at it and writes the InstallPath
// value; later calls only return the path. A benchmark calls it before its first registry access,
// so it also works when a filter runs it alone.
const std::string& storeDir() {
  static std::string dir = [] {
    std::string t = "/tmp/qxreg_bench_" + std::to_string(getpid()) + "_XXXXXX";
    if (!mkdtemp(t.data())) abort();
    setenv("QX_REGISTRY_DIR", t.c_str(), 1);
    // atexit takes a plain function pointer, so the lambda can't capture the path and reads this
    // static instead. Being constructed before the handler is registered, it is destroyed only
    // after the handler has run.
    static std::string cleanup = t;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(cleanup, ec);
    });
    const char16_t text[] = u"C:\\Program Files\\Quillet\\bin\\qlnet.dll";
    // sizeof text counts the terminating null: 38 characters and the null make 78 bytes.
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
    // Set anew in each round, because the call gets its address and may overwrite the capacity
    // with the value's length.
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
  // storeDir() also puts the row to be read into the store, so it has to run before the file is
  // opened.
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
  // Bound as blobs, so the comparison is on the raw UTF-16 bytes without a terminator: INSTALLPATH
  // is 11 characters, 22 bytes.
  const std::u16string upath = u"64\\SOFTWARE\\QUILLET SOFTWARE\\CLIENT\\SETTINGS";
  const std::u16string uname = u"INSTALLPATH";
  char16_t buf[256];
  for (auto _ : state) {
    // The null destructor is SQLITE_STATIC: SQLite keeps the pointer and makes no copy, so both
    // strings must outlive their use by the statement.
    bind(st, 1, upath.data(), int(upath.size() * 2), nullptr);
    bind(st, 2, uname.data(), int(uname.size() * 2), nullptr);
    if (step(st) == 100 /* SQLITE_ROW */) {
      int n = bytes(st, 1);
      // Copied before the reset, which ends the life of the column's pointer, and cut to the 512
      // bytes of buf.
      memcpy(buf, blob(st, 1), size_t(n) < sizeof buf ? size_t(n) : sizeof buf);
    }
    // A statement that has been stepped must be reset before the next round can bind to it again.
    reset(st);
    benchmark::DoNotOptimize(buf);
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one open.
  fin(st);
  close(db);
}
BENCHMARK(BM_SqlitePreparedRead);

// Six writer processes on one fresh store, each writing its own values as
// fast as it can for a fixed time; with the argument 1, one of them is
// killed (SIGKILL) halfway. Reported: every writer's count of writes, the
// lowest and highest count, and the worst and 99th-percentile single write
// over all writers.
constexpr int kWriters = 6;

// Runs in the forked child and never returns. Exit code 1 means a failed registry write, 3 a
// failed latency record.
void writerChild(int index, int latencyFd, double seconds) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration<double>(seconds);
  const std::u16string data(200, u'.');
  for (long i = 0; clock::now() < end; ++i) {
    // The writer's index keeps names apart, as in W2_17, so no writer overwrites another's value.
    std::string n = "W" + std::to_string(index) + "_" + std::to_string(i);
    std::u16string name(n.begin(), n.end());
    // Only the registry call is timed; building the name and recording the latency stay outside.
    auto t0 = clock::now();
    QXRESULT r = QXRegistrySetValue(QX_HKEY_CONFIG_64, u"Writers", name.c_str(), QX_REG_TYPE_STRING,
                                    data.c_str(), QXDWORD((data.size() + 1) * 2));
    uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count());
    if (r != 0) _exit(1);
    // Recorded at once as 8 raw bytes, so a killed writer's finished writes still count.
    if (write(latencyFd, &ns, sizeof ns) != sizeof ns) _exit(3);
  }
  // _exit skips the atexit handlers inherited from the parent, one of which may delete the store
  // of storeDir().
  _exit(0);
}

void BM_SixWriterProcesses(benchmark::State& state) {
  const bool killOne = state.range(0) != 0;
  const double seconds = 20;
  for (auto _ : state) {
    std::string dir = "/tmp/qxreg_writers_" + std::to_string(getpid()) + "_XXXXXX";
    if (!mkdtemp(dir.data())) {
      state.SkipWithError("mkdtemp");
      return;
    }
    // Copied into a string because the setenv below may invalidate getenv's pointer.
    std::string oldEnv = getenv("QX_REGISTRY_DIR") ? getenv("QX_REGISTRY_DIR") : "";
    setenv("QX_REGISTRY_DIR", dir.c_str(), 1);
    // The store exists before the writers start: they measure writes only.
    const char16_t one[] = u"1";
    QXRegistrySetValue(QX_HKEY_CONFIG_64, u"Writers", u"start", QX_REG_TYPE_STRING, one, sizeof one);
    pid_t pids[kWriters];
    std::string files[kWriters];
    for (int w = 0; w < kWriters; ++w) {
      files[w] = dir + "/lat" + std::to_string(w);
      int fd = ::open(files[w].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      pids[w] = fork();
      if (pids[w] == 0) writerChild(w, fd, seconds);
      ::close(fd);
    }
    if (killOne) {
      // Half of 20 seconds is 10,000,000 microseconds.
      usleep(useconds_t(seconds / 2 * 1e6));
      kill(pids[0], SIGKILL);
    }
    int failed = 0;
    for (pid_t p : pids) {
      int status = 0;
      waitpid(p, &status, 0);
      // Death by signal is accepted only from the writer killed on purpose.
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) &&
          !(killOne && p == pids[0] && WIFSIGNALED(status)))
        ++failed;
    }
    std::vector<uint64_t> all;
    int64_t lo = INT64_MAX, hi = 0;
    for (int w = 0; w < kWriters; ++w) {
      std::ifstream in(files[w], std::ios::binary);
      std::vector<uint64_t> lat;
      uint64_t ns;
      while (in.read(reinterpret_cast<char*>(&ns), sizeof ns)) lat.push_back(ns);
      state.counters["w" + std::to_string(w)] = double(lat.size());
      // The killed writer had about half the time, so it is left out of the lowest and highest
      // count; its latencies still join the others.
      if (!(killOne && w == 0)) {
        lo = std::min<int64_t>(lo, int64_t(lat.size()));
        hi = std::max<int64_t>(hi, int64_t(lat.size()));
      }
      all.insert(all.end(), lat.begin(), lat.end());
    }
    std::sort(all.begin(), all.end());
    state.counters["min_count"] = double(lo);
    state.counters["max_count"] = double(hi);
    state.counters["worst_ms"] = all.empty() ? 0 : double(all.back()) / 1e6;
    // With 1000 writes this takes index 990; the index stays below the size for any non-empty
    // list.
    state.counters["p99_ms"] = all.empty() ? 0 : double(all[all.size() * 99 / 100]) / 1e6;
    state.counters["failed"] = failed;
    // Puts back the directory storeDir() may have set, since it sets the variable only once.
    if (oldEnv.empty()) unsetenv("QX_REGISTRY_DIR");
    else setenv("QX_REGISTRY_DIR", oldEnv.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}
// One iteration is already a whole timed run, so the count is fixed at one for each argument.
BENCHMARK(BM_SixWriterProcesses)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
