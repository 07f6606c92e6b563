// A management tool's pass over the settings catalogue: every setting's
// availability probe and, where available, its value read by type, from
// the record-level test engine over loopback TCP; against the same
// requests made as raw DBUGetInfo calls of 306-byte records.
#include <benchmark/benchmark.h>
#include <qladmin/dtsettings.h>
#include <qlnet/qlnet.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "benchnet.h"
#include "qxtest_nladdress.h"
#include "qxtest_rlengine.h"

namespace {

constexpr uint32_t kRecord = 306;

std::unique_ptr<qxtest::RlEngine> g_engine;
int32_t g_connection = -1;
std::vector<int32_t> g_ids;
// The (component, option) of every request the pass sends, in order.
std::vector<std::pair<uint16_t, uint16_t>> g_requests;

int32_t typeOf(int32_t id) {
  DtSettingInfo info{};
  return DtGetSettingInfo(g_connection, id, &info) == 0 ? info.type : -1;
}

// One setting's value as a tool reads it.
bool readValue(int32_t id, int32_t type) {
  uint16_t flag = 0;
  int32_t number = 0;
  uint32_t size = 160, count = 400;
  char text[160];
  int32_t indexes[100];
  switch (type) {
    case DT_TYPE_BOOLEAN: return DtGetBooleanValue(g_connection, id, &flag, DT_VALUE_CURRENT) == 0;
    case DT_TYPE_NUMBER: return DtGetLongValue(g_connection, id, &number, DT_VALUE_CURRENT) == 0;
    case DT_TYPE_STRING: return DtGetStringValue(g_connection, id, &size, text, DT_VALUE_CURRENT) == 0;
    default: return DtGetSelectionValue(g_connection, id, &count, indexes, DT_VALUE_CURRENT) == 0;
  }
}

void BM_SettingsPass(benchmark::State& state) {
  std::vector<int32_t> types;
  for (int32_t id : g_ids) types.push_back(typeOf(id));
  for (auto _ : state) {
    for (size_t i = 0; i < g_ids.size(); ++i)
      if (DtIsSettingAvailable(g_connection, g_ids[i])) benchmark::DoNotOptimize(readValue(g_ids[i], types[i]));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_requests.size()));
}
BENCHMARK(BM_SettingsPass)->UseRealTime();

void BM_RawGetInfo(benchmark::State& state) {
  std::vector<uint8_t> record(kRecord);
  for (auto _ : state) {
    for (const auto& [component, option] : g_requests)
      benchmark::DoNotOptimize(DBUGetInfo(g_connection, component, option, 0, nullptr, kRecord, record.data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_requests.size()));
}
BENCHMARK(BM_RawGetInfo)->UseRealTime();

// The engine holds a value for every setting offered on another computer.
std::string script() {
  std::string s;
  std::set<std::pair<uint16_t, uint16_t>> done;
  for (int32_t id : g_ids) {
    uint16_t component = 0, option = 0;
    DtSettingInfo info{};
    if (DtGetSettingMap(id, &component, &option) || DtGetSettingInfo(LOCAL_DB_CONNECTION, id, &info) ||
        !info.remote || !done.insert({component, option}).second)
      continue;
    static const char* const kValues[] = {"bool 1 0", "long 5 0 -1 5", "text value -", "sel 0 0", "multi 1 4"};
    s += "admin-setting " + std::to_string(component) + " " + std::to_string(option) + " " + kValues[info.type] + "\n";
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  qxbench::Store store("qladmin_settings_bench");
  if (!qxbench::prepareLayerRun(store, "settings_bench")) return 1;
  if (DBUStart() != 0) return 1;
  for (uint32_t category = 1; category <= 14; ++category) {
    uint32_t count = 200;
    int32_t ids[200];
    if (DtGetSettingList(LOCAL_DB_CONNECTION, category, &count, ids) != 0) return 1;
    g_ids.insert(g_ids.end(), ids, ids + count);
  }
  qxtest::RlEngineConfig config;
  config.mode = "none";
  config.tcp = true;
  config.version = "11.30";
  config.record = false;
  config.script = script();
  std::string error;
  g_engine = qxtest::RlEngine::start(config, store.dir, &error);
  if (!g_engine) {
    std::fprintf(stderr, "settings_bench: %s\n", error.c_str());
    return 1;
  }
  NL_NET_ADDRESS a = qxtest::tcpAddress(g_engine->port4());
  if (nlAddCacheEntry("settings", 0, 0, &a) != 0 || DBUConnect2(0, "settings", "u", "p", &g_connection) != 0) {
    std::fprintf(stderr, "settings_bench: no connection to the engine\n");
    return 1;
  }
  // The requests of one pass: a probe per setting that is not excluded,
  // a read per available one (excluded settings send nothing).
  std::set<int32_t> listed;
  for (uint32_t category = 1; category <= 14; ++category) {
    uint32_t count = 200;
    int32_t ids[200];
    if (DtGetSettingList(g_connection, category, &count, ids) == 0) listed.insert(ids, ids + count);
  }
  for (int32_t id : g_ids) {
    uint16_t component = 0, option = 0;
    DtGetSettingMap(id, &component, &option);
    DtSettingInfo info{};
    DtGetSettingInfo(g_connection, id, &info);
    if (info.remote && !listed.count(id)) continue;
    g_requests.emplace_back(component, option);
    if (DtIsSettingAvailable(g_connection, id)) g_requests.emplace_back(component, option);
  }
  std::fprintf(stderr, "settings_bench: %zu settings, %zu requests a pass\n", g_ids.size(), g_requests.size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DBUDisconnect(&g_connection);
  DBUStop();
  g_engine->stop();
  g_engine.reset();
  return 0;
}
