// How the channel benchmarks are run for measurement: a fixed count of
// iterations (BENCH_ITERATIONS, per thread), so that syscall and
// instruction counts divide by a known number of requests, and the peer
// processes (engine, echo peer, ping peer) on CPUs of their own
// (BENCH_PEER_CPUS, a list such as "1" or "2-5,7"), away from the client,
// which the caller pins with taskset.
#ifndef QX_BENCH_BENCHRUN_H
#define QX_BENCH_BENCHRUN_H

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>

namespace qxbench {

// A benchmark by name; threads 0 runs it on the caller's thread alone.
inline void registerRun(const std::string& name, void (*fn)(benchmark::State&), int threads = 0) {
  benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), fn);
  if (threads > 0) b->Threads(threads);
  b->UseRealTime();
  if (const char* text = getenv("BENCH_ITERATIONS"))
    if (const long n = std::strtol(text, nullptr, 10); n > 0) b->Iterations(n);
}

// "1", "2-5,7": false when the text names no CPU.
inline bool parseCpus(const char* text, cpu_set_t* set) {
  CPU_ZERO(set);
  bool any = false;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    if (end == p) return false;
    long last = first;
    if (*end == '-') {
      p = end + 1;
      last = std::strtol(p, &end, 10);
      if (end == p) return false;
    }
    for (long c = first; c <= last && c < CPU_SETSIZE; ++c) {
      CPU_SET(static_cast<int>(c), set);
      any = true;
    }
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  return any;
}

// Moves every thread of a peer process that is already running (threads
// it starts later take the CPUs of the thread that starts them).
inline void pinPeer(pid_t pid) {
  const char* text = getenv("BENCH_PEER_CPUS");
  cpu_set_t set;
  if (!text || pid <= 0 || !parseCpus(text, &set)) return;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') sched_setaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof set, &set);
  closedir(d);
}

// The same for a forked peer, from inside it, before it starts threads.
inline void pinSelfAsPeer() {
  const char* text = getenv("BENCH_PEER_CPUS");
  cpu_set_t set;
  if (text && parseCpus(text, &set)) sched_setaffinity(0, sizeof set, &set);
}

}  // namespace qxbench

#endif  // QX_BENCH_BENCHRUN_H
