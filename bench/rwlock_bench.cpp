// Reader/writer locks on equal work: look-ups in a map of 256 entries with
// one write (an insert and an erase) every 1,000 look-ups, under the class
// library's read-mostly lock (per-processor reader counts, futex waits),
// the core's QXRWLock, std::shared_mutex and the first design of the
// security manager's lock (spin and yield); and the processor time that
// waiting readers burn while a writer holds the lock.
// Run with --benchmark_enable_random_interleaving: on a shared or virtual
// machine the arms then meet the same neighbours.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <qxcore/qxsync.h>

#include <qx/sync/ReadMostlyLock.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKeys = 256;
constexpr int kWriteEvery = 1000;

// The lock as first designed: one reader count and a writer flag, every
// wait a zero-length sleep (sched_yield) and nothing else.
class SpinYieldLock {
 public:
  void lock() {
    while (m_writer.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
    while (m_readers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  void unlock() { m_writer.store(0, std::memory_order_release); }
  void lock_shared() {
    for (;;) {
      if (m_writer.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
        continue;
      }
      m_readers.fetch_add(1, std::memory_order_acq_rel);
      if (m_writer.load(std::memory_order_acquire) == 0) return;
      m_readers.fetch_sub(1, std::memory_order_acq_rel);
      std::this_thread::yield();
    }
  }
  void unlock_shared() { m_readers.fetch_sub(1, std::memory_order_release); }

 private:
  std::atomic<int32_t> m_readers{0};
  std::atomic<int32_t> m_writer{0};
};

// The four locks behind one face: read and write around a body.
struct ReadMostly {
  qx::sync::ReadMostlyLock lock;
  template <class F>
  void read(F&& f) {
    qx::sync::ReadMostlyReadGuard r(lock);
    f();
  }
  template <class F>
  void write(F&& f) {
    qx::sync::ReadMostlyWriteGuard w(lock);
    f();
  }
};

struct CoreRW {
  QXRWLockHandle lock = QX_INVALID_HANDLE;
  CoreRW() { QXRWLockCreate(nullptr, 0, &lock); }
  ~CoreRW() { QXRWLockDestroy(lock); }
  template <class F>
  void read(F&& f) {
    QXRWLockAcquireRead(lock);
    f();
    QXRWLockReleaseRead(lock);
  }
  template <class F>
  void write(F&& f) {
    QXRWLockAcquireWrite(lock);
    f();
    QXRWLockReleaseWrite(lock);
  }
};

template <class M>
struct StdShared {
  M lock;
  template <class F>
  void read(F&& f) {
    std::shared_lock<M> r(lock);
    f();
  }
  template <class F>
  void write(F&& f) {
    std::unique_lock<M> w(lock);
    f();
  }
};
using SharedMutex = StdShared<std::shared_mutex>;
using SpinYield = StdShared<SpinYieldLock>;

template <class Lock>
struct Table {
  Lock lock;
  std::unordered_map<int32_t, int32_t> map;
  int32_t next = kKeys;
  Table() {
    for (int32_t k = 0; k < kKeys; ++k) map.emplace(k, k);
  }
};

template <class Lock>
void BM_MapLookUp(benchmark::State& state) {
  static Table<Lock>* table = nullptr;
  if (state.thread_index() == 0) table = new Table<Lock>();
  int32_t key = state.thread_index() * 17;
  int64_t n = 0;
  for (auto _ : state) {
    if (state.thread_index() == 0 && ++n % kWriteEvery == 0) {
      table->lock.write([&] {
        const int32_t k = table->next++;
        table->map.emplace(k, k);
        table->map.erase(k);
      });
    } else {
      int32_t found = -1;
      table->lock.read([&] {
        auto it = table->map.find(key++ % kKeys);
        if (it != table->map.end()) found = it->second;
      });
      benchmark::DoNotOptimize(found);
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) delete table;
}
BENCHMARK_TEMPLATE(BM_MapLookUp, ReadMostly)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MapLookUp, CoreRW)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MapLookUp, SharedMutex)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MapLookUp, SpinYield)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

double threadCpuMs() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

// Readers that arrive while a writer holds the lock for 5 ms: their
// processor time per millisecond of the hold.
template <class Lock>
void BM_WriterHeld(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  Lock lock;
  double burnt = 0, held = 0;
  for (auto _ : state) {
    std::atomic<int> started{0};
    std::vector<double> cpu(static_cast<size_t>(readers));
    std::vector<std::thread> threads;
    const auto begin = std::chrono::steady_clock::now();
    lock.write([&] {
      for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
          const double before = threadCpuMs();
          ++started;
          lock.read([] {});
          cpu[static_cast<size_t>(r)] = threadCpuMs() - before;
        });
      }
      while (started.load() < readers) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    for (std::thread& t : threads) t.join();
    held += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    for (double c : cpu) burnt += c;
  }
  state.counters["reader_cpu_ms_per_held_ms"] = burnt / held;
}
BENCHMARK_TEMPLATE(BM_WriterHeld, ReadMostly)->Arg(1)->Arg(4)->Iterations(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_WriterHeld, CoreRW)->Arg(1)->Arg(4)->Iterations(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_WriterHeld, SharedMutex)->Arg(1)->Arg(4)->Iterations(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_WriterHeld, SpinYield)->Arg(1)->Arg(4)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
