// Walking the handles of an open file with DtGetFileHandleInfo (every
// position, the handle list not yet fetched), against one fetch of the same list's
// chunks through DBUGetInfo, for 1,000 and 10,000 handles.
#include <benchmark/benchmark.h>
#include <qladmin/dtmonitor.h>
#include <qladmin/qladmin.h>
#include <qlnet/qlnet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchnet.h"
#include "qxtest_nladdress.h"
#include "qxtest_rlengine.h"

namespace {

std::unique_ptr<qxtest::RlEngine> g_engines[2];
int32_t g_connection[2];
const char* const kFile = "BIG.MKD";

// Gives the index under which main started the engine for that handle count: 1000 is slot 0,
// anything else slot 1, so the benchmark arguments must stay in step with the sizes array in main.
int slotOf(int64_t n) { return n == 1000 ? 0 : 1; }

void BM_WalkFileHandles(benchmark::State& state) {
  const int32_t h = g_connection[slotOf(state.range(0))];
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  FileHandleInfo info;
  for (auto _ : state) {
    // The application's open-file list comes first, untimed: the walk is
    // the handle list's fetch and the reads by position.
    state.PauseTiming();
    // Freed and fetched again in each iteration, so that a walk does not start from the lists the
    // one before it left behind.
    DtFreeOpenFilesData(h);
    uint32_t files = 0;
    if (DtGetOpenFilesData(h, &files) != 0) {
      state.SkipWithError("DtGetOpenFilesData failed");
      return;
    }
    state.ResumeTiming();
    for (uint32_t i = 0; i < n; ++i)
      if (DtGetFileHandleInfo(h, kFile, i, &info) != 0) {
        state.SkipWithError("DtGetFileHandleInfo failed");
        return;
      }
  }
}
BENCHMARK(BM_WalkFileHandles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchHandleChunks(benchmark::State& state) {
  const int32_t h = g_connection[slotOf(state.range(0))];
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  // A 16-byte head, then the file name and a zero: 16 + 7 + 1 = 24 bytes for BIG.MKD. Bytes 0 to 3
  // hold the total, 4 to 7 the id, 8 to 11 the position set in the loop; bytes 12 to 15 and the
  // name's end stay zero from the fill.
  std::vector<uint8_t> body(16 + std::strlen(kFile) + 1, 0);
  const uint32_t total = static_cast<uint32_t>(body.size());
  std::memcpy(body.data(), &total, 4);
  const uint32_t id = 100;
  std::memcpy(body.data() + 4, &id, 4);
  std::memcpy(body.data() + 16, kFile, std::strlen(kFile));
  // Capped at 65116 bytes. Both arguments reach the cap: 1000 handles would ask for 1020 * 74 =
  // 75480 bytes, so even the smaller list is read with the largest buffer.
  const uint32_t size = (n + 20) * 74 > 65116 ? 65116 : (n + 20) * 74;
  std::vector<uint8_t> reply(size);
  for (auto _ : state) {
    // Each walk through the list starts from -1. While the status is DBU_MORE_DATA, the four bytes
    // at offset 16 of the reply go back into the next request at offset 8; status 0 ends the walk.
    int32_t last = -1;
    for (;;) {
      std::memcpy(body.data() + 8, &last, 4);
      const DbuStatus status = DBUGetInfo(h, 1, 14, static_cast<uint32_t>(body.size()), body.data(), size, reply.data());
      if (status == 0) break;
      if (status != DBU_MORE_DATA) {
        state.SkipWithError("DBUGetInfo failed");
        return;
      }
      std::memcpy(&last, reply.data() + 16, 4);
    }
  }
}
BENCHMARK(BM_FetchHandleChunks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qxbench::Store store("qlmonitor_bench");
  if (!qxbench::prepareLayerRun(store, "monitor_bench")) return 1;
  if (DBUStart() != 0) return 1;
  const uint32_t sizes[2] = {1000, 10000};
  for (int i = 0; i < 2; ++i) {
    qxtest::RlEngineConfig config;
    config.mode = "none";
    config.tcp = true;
    config.version = "10.10";
    config.record = false;
    // The script names the file as kFile does and gives it 1000 or 10000 handles. Both benchmarks
    // ask for kFile, so the two names must change together.
    config.script = "admin-version 1 10.10 LUVS\nadmin-file BIG.MKD " + std::to_string(sizes[i]) + "\n";
    std::string error;
    g_engines[i] = qxtest::RlEngine::start(config, store.dir, &error);
    if (!g_engines[i]) {
      std::fprintf(stderr, "monitor_bench: %s\n", error.c_str());
      return 1;
    }
    NL_NET_ADDRESS a = qxtest::tcpAddress(g_engines[i]->port4());
    const std::string name = "monitor" + std::to_string(i);
    // The engine's address is entered under a name first, because the connection is then made by
    // that name.
    if (nlAddCacheEntry(name.c_str(), 0, 0, &a) != 0 || DBUConnect2(0, name.c_str(), "u", "p", &g_connection[i]) != 0) {
      std::fprintf(stderr, "monitor_bench: no connection to the engine\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The connection is closed while its engine still runs; the administration layer is stopped
  // after both are gone.
  for (int i = 0; i < 2; ++i) {
    DBUDisconnect(&g_connection[i]);
    g_engines[i]->stop();
    g_engines[i].reset();
  }
  DBUStop();
  return 0;
}
