// The router's own cost per call: operation 46, which the handler table
// sends to the invalid-operation handler, against a peer library that takes
// the same seven arguments, one mutex and a 100-entry handler table.
#include <benchmark/benchmark.h>

#include <qlrouter/qlrouter.h>
#include <qxcore/qxregistry.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "benchwire.h"

extern "C" uint16_t PeerCall(uint16_t operation, void* posBlock, void* data, uint16_t* dataLength, void* key,
                             uint8_t keyLength, uint8_t keyNumber);

namespace {

void BM_Peer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PeerCall(46, nullptr, nullptr, nullptr, nullptr, 0, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer)->UseRealTime();
BENCHMARK(BM_Peer)->Threads(16)->UseRealTime();

void BM_RouterDefaultClient(benchmark::State& state) {
  for (auto _ : state) {
    if (ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0) != 1) state.SkipWithError("status");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouterDefaultClient)->UseRealTime();
// Every thread waits its turn on the one default client, in the router's
// 55 ms steps: a figure only.
BENCHMARK(BM_RouterDefaultClient)->Threads(16)->Iterations(20)->UseRealTime();

void BM_RouterOwnClients(benchmark::State& state) {
  T_CLIENTID id{};
  std::memcpy(&id.tag, "BN", 2);
  id.id = static_cast<uint16_t>(state.thread_index() + 1);
  for (auto _ : state) {
    if (ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id) != 1) state.SkipWithError("status");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouterOwnClients)->UseRealTime();
BENCHMARK(BM_RouterOwnClients)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qxbench::Store store("qlrouter_bench");
  if (store.dir.empty()) return 1;
  // The event log goes to the run's folder.
  const std::string log = store.dir + "/log";
  const std::u16string folder(log.begin(), log.end());
  QXRegistrySetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet Software\\Event Log\\Version 11\\Settings",
                     u"EventLogDirectory", QX_REG_TYPE_STRING, folder.c_str(),
                     static_cast<QXDWORD>((folder.size() + 1) * 2));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
