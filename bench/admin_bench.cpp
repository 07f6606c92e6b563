// The administration library's cost per request: DBUGetInfo of a 306-byte
// record from the record-level test engine, against nlTransactRequest of
// the same block bytes on a session of the same layer, at 1, 4 and 8
// threads (each thread with its own connection and its own session).
#include <benchmark/benchmark.h>
#include <qladmin/qladmin.h>
#include <qlnet/qlnet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adminblock.h"
#include "benchnet.h"
#include "qxtest_nladdress.h"
#include "qxtest_rlengine.h"

namespace {

// Both arrays below are indexed by benchmark thread number, so this must be at least the largest
// Threads() count registered here.
constexpr int kMaxThreads = 8;
// Must agree with the fill:306 in the engine's script, as both arms ask for this many bytes.
constexpr uint32_t kRecord = 306;

std::unique_ptr<qxtest::RlEngine> g_engine;
int32_t g_connection[kMaxThreads];
uint32_t g_session[kMaxThreads];

// Each thread reuses one handle and one buffer, so connecting and allocating stay outside the
// timed loop.
void BM_DBUGetInfo(benchmark::State& state) {
  const int32_t handle = g_connection[state.thread_index()];
  std::vector<uint8_t> record(kRecord);
  for (auto _ : state) {
    if (DBUGetInfo(handle, 1, 1000, 0, nullptr, kRecord, record.data()) != 0) {
      state.SkipWithError("DBUGetInfo failed");
      break;
    }
  }
}
// Wall time is measured because a thread waiting for the engine's reply uses hardly any CPU time.
BENCHMARK(BM_DBUGetInfo)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_TransactSameBlock(benchmark::State& state) {
  const uint32_t session = g_session[state.thread_index()];
  const std::vector<uint8_t> request = qxbench::adminGetBlock(1, 1000, kRecord, 0);
  std::vector<uint8_t> block(request);
  const size_t length = DBU_DATA_AREA(DBU_HEADER_SIZE);
  for (auto _ : state) {
    // The transact call gets the same buffer for request and reply, so the request must be put
    // back before each pass. Only the bytes before the data area are copied, as this request
    // carries no data.
    std::memcpy(block.data(), request.data(), length);
    if (nlTransactRequest(session, block.data(), block.data(), DBU_BLOCK_CAPACITY) != 0) {
      state.SkipWithError("transact failed");
      break;
    }
  }
}
BENCHMARK(BM_TransactSameBlock)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qxbench::Store store("qladmin_bench");
  if (!qxbench::prepareLayerRun(store, "admin_bench")) return 1;
  qxtest::RlEngineConfig config;
  config.mode = "none";
  config.tcp = true;
  config.version = "11.30";
  config.record = false;
  // Serves component 1, option 1000, the pair both arms request.
  config.script = "admin-value 1 1000 fill:306\n";
  std::string error;
  g_engine = qxtest::RlEngine::start(config, store.dir, &error);
  if (!g_engine) {
    std::fprintf(stderr, "admin_bench: %s\n", error.c_str());
    return 1;
  }
  // The library loads the same layer this program links.
  if (DBUStart() != 0) return 1;
  NL_NET_ADDRESS a = qxtest::tcpAddress(g_engine->port4());
  // Entries admin0 to admin7 all lead to the one engine. Each index gets its own connection and
  // session, so threads share neither.
  for (int i = 0; i < kMaxThreads; ++i) {
    const std::string name = "admin" + std::to_string(i);
    if (nlAddCacheEntry(name.c_str(), 0, 0, &a) != 0 ||
        DBUConnect2(0, name.c_str(), "u", "p", &g_connection[i]) != 0 ||
        nlOpenSessionByName(&g_session[i], name.c_str(), 0, DBU_CLIENT_TAG_WORD, 0) != 0) {
      std::fprintf(stderr, "admin_bench: no connection to the engine\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Connections and sessions are closed while the library and engine still run. The engine is
  // reset here because it is a global, which would otherwise outlive the store whose directory it
  // was started with.
  for (int i = 0; i < kMaxThreads; ++i) {
    DBUDisconnect(&g_connection[i]);
    nlCloseSession(g_session[i]);
  }
  DBUStop();
  g_engine->stop();
  g_engine.reset();
  return 0;
}
