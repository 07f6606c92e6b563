// Session token look-ups under the token table's reader/writer lock
// (per-processor reader counts, futex waits) against std::shared_mutex
// over std::unordered_map, with one write (a register and a remove) every
// 1,000 look-ups (the locks alone: bench_rwlock_bench). Then rights checks
// through the manager against the same no-op fake authorizer called
// directly, and logins with a no-op fake authenticator.
//
// Both look-up arms do the same work per call: find one of 256 counted
// tokens (the same keys), add a reference to the one session entity they
// all name, drop it. The maps differ: the token table is its own open
// addressing map from a token to a session record (which holds the
// entity), the other arm std::unordered_map from a token to the entity;
// and the table's writer also builds the session record of the entity.
// Run with --benchmark_enable_random_interleaving: on a shared or virtual
// machine the arms then meet the same neighbours.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <qxcore/qxmodule.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "csifake.h"
#include "csimgr.h"
#include "entity.h"
#include "tokens.h"

namespace {

constexpr int kTokens = 256;
constexpr int kWriteEvery = 1000;

qx::Reference<CQXAuthenticEntity> makeSession() {
  qx::Reference<CCsiEntity> entity = csimgr::buildEntity1(0, qx::String(u"BENCH"));
  return CQXAuthenticEntity::create(entity.get());
}

struct TableFixture {
  qx::Reference<CQXAuthenticEntity> session = makeSession();
  std::vector<int32_t> tokens;
  // Counted tokens, as the other arm's keys: the same key pattern in both
  // maps, and the writer draws no random number the other does not.
  TableFixture() {
    CTokenManager::useCountedTokens(true);
    CTokenManager::drop();
    CTokenManager* table = CTokenManager::instance();
    for (int i = 0; i < kTokens; ++i) tokens.push_back(table->registerEntity(session.get()));
  }
  ~TableFixture() {
    CTokenManager::useCountedTokens(false);
    CTokenManager::drop();
  }
};

void BM_TokenLookUp_CRWLock(benchmark::State& state) {
  static TableFixture* fixture = nullptr;
  if (state.thread_index() == 0) fixture = new TableFixture();
  CTokenManager* table = CTokenManager::instance();
  size_t i = static_cast<size_t>(state.thread_index()) * 17;
  int64_t n = 0;
  for (auto _ : state) {
    if (state.thread_index() == 0 && ++n % kWriteEvery == 0) {
      table->remove(table->registerEntity(fixture->session.get()));
    } else {
      benchmark::DoNotOptimize(table->lookUp(fixture->tokens[i++ % kTokens]).get());
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) delete fixture;
}
BENCHMARK(BM_TokenLookUp_CRWLock)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

struct SharedMutexTable {
  std::shared_mutex lock;
  std::unordered_map<int32_t, qx::Reference<IQXAuthenticEntity>> map;
  qx::Reference<CQXAuthenticEntity> session = makeSession();
  std::vector<int32_t> tokens;
  int32_t next = 1;
  SharedMutexTable() {
    for (int i = 0; i < kTokens; ++i) {
      tokens.push_back(next);
      map.emplace(next++, session.get());
    }
  }
};

void BM_TokenLookUp_SharedMutex(benchmark::State& state) {
  static SharedMutexTable* table = nullptr;
  if (state.thread_index() == 0) table = new SharedMutexTable();
  size_t i = static_cast<size_t>(state.thread_index()) * 17;
  int64_t n = 0;
  for (auto _ : state) {
    if (state.thread_index() == 0 && ++n % kWriteEvery == 0) {
      std::unique_lock<std::shared_mutex> w(table->lock);
      const int32_t t = table->next++;
      table->map.emplace(t, table->session.get());
      table->map.erase(t);
    } else {
      qx::Reference<IQXAuthenticEntity> found;
      {
        std::shared_lock<std::shared_mutex> r(table->lock);
        auto it = table->map.find(table->tokens[i++ % kTokens]);
        if (it != table->map.end()) found = it->second;
      }
      benchmark::DoNotOptimize(found.get());
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) delete table;
}
BENCHMARK(BM_TokenLookUp_SharedMutex)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// ---------------------------------------------------------------------------
// The manager over the quiet fakes, registered into a store of its own.

struct ManagerFixture {
  qx::Reference<IDBAuth> auth;
  qx::Reference<IQXAuthorizer> direct;
  qx::Reference<IQXAuthenticEntity> session;
  qx::Reference<CCsiPermissions> requested = csimgr::permissionsFromMask(1);
  int32_t token = -1;
  bool ready = false;

  ManagerFixture() {
    static char dir[] = "/tmp/qx_csibench_XXXXXX";
    static bool made = mkdtemp(dir) != nullptr;
    if (!made) return;
    setenv("QX_REGISTRY_DIR", dir, 1);
    void* fakes = dlopen(QLCSI_FAKE_PLUGINS, RTLD_NOW);
    if (fakes == nullptr) return;
    auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(fakes, "DllRegisterServer"));
    auto control = reinterpret_cast<CsiFakeControlFn>(dlsym(fakes, CSI_FAKE_CONTROL));
    if (reg == nullptr || control == nullptr || reg() != S_OK) return;
    control("clear", nullptr, 0);
    control("script\nquiet\n", nullptr, 0);
    void* out = nullptr;
    if (qx::qcom::createAggObject<CDBCsiMgr>(nullptr, nullptr, IID_IDBAuth, &out) != S_OK) return;
    auth.attach(static_cast<IDBAuth*>(out));
    // Slot 2: the dictionary plug-in authorizes, with the key "1\nEMP".
    if (auth->Login(u"BENCH", u"ann", u"pw", 0, 2, 0, &token) != S_OK) return;
    session = CTokenManager::instance()->lookUp(token);
    if (QXComCreateObjectByProgID(CSI_PROGID_DDFSECURITY, nullptr, IID_IQXAuthorizer, &out) != S_OK) return;
    direct.attach(static_cast<IQXAuthorizer*>(out));
    ready = true;
  }
};

// The fixture with a live token: the look-up benchmarks drop the token
// table, taking the login's token with it, so a run that finds its token
// gone (they may run in between, interleaved) logs in again. Every thread
// of a run calls this before its loop.
ManagerFixture& managerFixture() {
  static ManagerFixture* fixture = new ManagerFixture();
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  ManagerFixture& f = *fixture;
  if (f.ready && !CTokenManager::instance()->lookUp(f.token)) {
    int32_t token = -1;
    f.ready = f.auth->Login(u"BENCH", u"ann", u"pw", 0, 2, 0, &token) == S_OK;
    f.token = token;
    if (f.ready) f.session = CTokenManager::instance()->lookUp(token);
    f.ready = f.ready && static_cast<bool>(f.session);
  }
  return f;
}

void BM_Authorize_Manager(benchmark::State& state) {
  ManagerFixture& f = managerFixture();
  if (!f.ready) {
    state.SkipWithError("the fake plug-ins could not be set up");
    return;
  }
  for (auto _ : state) {
    if (f.auth->Authorize(f.token, 1, u"emp", 1) != S_OK) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Authorize_Manager)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_Authorize_DirectCheckAccess(benchmark::State& state) {
  ManagerFixture& f = managerFixture();
  if (!f.ready) {
    state.SkipWithError("the fake plug-ins could not be set up");
    return;
  }
  for (auto _ : state) {
    if (f.direct->CheckAccess(f.session.get(), u"1\nEMP", f.requested.get()) != S_OK) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Authorize_DirectCheckAccess)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// A login and its logout, on slot 0 (the authenticator answers at once).
void BM_LoginLogout(benchmark::State& state) {
  ManagerFixture& f = managerFixture();
  if (!f.ready) {
    state.SkipWithError("the fake plug-ins could not be set up");
    return;
  }
  for (auto _ : state) {
    int32_t token = -1;
    if (f.auth->Login(u"BENCH", u"ann", u"pw", 0, 0, 0, &token) != S_OK) state.SkipWithError("refused");
    f.auth->Logout(static_cast<uint32_t>(token));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginLogout)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
