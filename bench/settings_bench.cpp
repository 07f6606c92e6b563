// A management tool's pass over the settings catalogue: every setting's
// availability probe and, where available, its value read by type, from
// the record-level test engine over loopback TCP and from the local
// administration component over this computer's engine pipe (-1); against
// the same requests made as raw DBUGetInfo calls of 306-byte records.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <qladmin/dtsettings.h>
#include <qlnet/qlnet.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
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
std::vector<int32_t> g_ids;
// A connection and the (component, option) of every request a pass on it
// sends, in order.
struct Road {
  int32_t handle = -1;
  std::vector<std::pair<uint16_t, uint16_t>> requests;
};
Road g_remote, g_local;

int32_t typeOf(int32_t handle, int32_t id) {
  DtSettingInfo info{};
  return DtGetSettingInfo(handle, id, &info) == 0 ? info.type : -1;
}

// One setting's value as a tool reads it.
bool readValue(int32_t handle, int32_t id, int32_t type) {
  uint16_t flag = 0;
  int32_t number = 0;
  uint32_t size = 160, count = 400;
  char text[160];
  int32_t indexes[100];
  switch (type) {
    case DT_TYPE_BOOLEAN: return DtGetBooleanValue(handle, id, &flag, DT_VALUE_CURRENT) == 0;
    case DT_TYPE_NUMBER: return DtGetLongValue(handle, id, &number, DT_VALUE_CURRENT) == 0;
    case DT_TYPE_STRING: return DtGetStringValue(handle, id, &size, text, DT_VALUE_CURRENT) == 0;
    default: return DtGetSelectionValue(handle, id, &count, indexes, DT_VALUE_CURRENT) == 0;
  }
}

void settingsPass(benchmark::State& state, const Road& road) {
  std::vector<int32_t> types;
  for (int32_t id : g_ids) types.push_back(typeOf(road.handle, id));
  for (auto _ : state) {
    for (size_t i = 0; i < g_ids.size(); ++i)
      if (DtIsSettingAvailable(road.handle, g_ids[i]))
        benchmark::DoNotOptimize(readValue(road.handle, g_ids[i], types[i]));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * road.requests.size()));
}

void rawGetInfo(benchmark::State& state, const Road& road) {
  std::vector<uint8_t> record(kRecord);
  for (auto _ : state) {
    for (const auto& [component, option] : road.requests)
      benchmark::DoNotOptimize(DBUGetInfo(road.handle, component, option, 0, nullptr, kRecord, record.data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * road.requests.size()));
}

void BM_SettingsPassRemote(benchmark::State& state) { settingsPass(state, g_remote); }
void BM_RawGetInfoRemote(benchmark::State& state) { rawGetInfo(state, g_remote); }
void BM_SettingsPassLocalPipe(benchmark::State& state) { settingsPass(state, g_local); }
void BM_RawGetInfoLocalPipe(benchmark::State& state) { rawGetInfo(state, g_local); }
BENCHMARK(BM_SettingsPassRemote)->UseRealTime();
BENCHMARK(BM_RawGetInfoRemote)->UseRealTime();
BENCHMARK(BM_SettingsPassLocalPipe)->UseRealTime();
BENCHMARK(BM_RawGetInfoLocalPipe)->UseRealTime();

// The requests of one pass: a probe per setting that is not excluded, a
// read per available one (excluded settings send nothing).
void plan(Road& road) {
  std::set<int32_t> listed;
  for (uint32_t category = 1; category <= 14; ++category) {
    uint32_t count = 200;
    int32_t ids[200];
    if (DtGetSettingList(road.handle, category, &count, ids) == 0) listed.insert(ids, ids + count);
  }
  for (int32_t id : g_ids) {
    uint16_t component = 0, option = 0;
    DtGetSettingMap(id, &component, &option);
    DtSettingInfo info{};
    DtGetSettingInfo(road.handle, id, &info);
    if ((info.remote || road.handle == LOCAL_DB_CONNECTION) && !listed.count(id)) continue;
    road.requests.emplace_back(component, option);
    if (DtIsSettingAvailable(road.handle, id)) road.requests.emplace_back(component, option);
  }
}

// The engines hold a value for every setting offered on another computer.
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
  if (nlAddCacheEntry("settings", 0, 0, &a) != 0 || DBUConnect2(0, "settings", "u", "p", &g_remote.handle) != 0) {
    std::fprintf(stderr, "settings_bench: no connection to the engine\n");
    return 1;
  }
  // This computer's engine: the local administration component on the
  // engine's pipe, with the same values.
  const std::string scriptPath = store.dir + "/local.script";
  std::ofstream(scriptPath) << config.script;
  pid_t local = -1;
  const std::string said = qxtest::spawnEngine(
      {std::string(QX_BENCH_TEST_BIN_DIR) + "/qltest_adminlocal", "--pipe", "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP",
       "--version", "11.30", "--script", scriptPath},
      store.dir + "/local.err", [](const std::string& t) { return t.find('\n') != std::string::npos; }, &local, &error);
  if (said.find("READY") == std::string::npos) {
    std::fprintf(stderr, "settings_bench: no local component: %s\n", error.c_str());
    return 1;
  }
  g_local.handle = LOCAL_DB_CONNECTION;
  plan(g_remote);
  plan(g_local);
  std::fprintf(stderr, "settings_bench: %zu settings, %zu remote and %zu local requests a pass\n", g_ids.size(),
               g_remote.requests.size(), g_local.requests.size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DBUDisconnect(&g_remote.handle);
  DBUStop();
  kill(local, SIGTERM);
  qxtest::exitCodeOf(local);
  g_engine->stop();
  g_engine.reset();
  return 0;
}
