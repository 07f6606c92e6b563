// Fetch speed through unixODBC, the same C code for every driver: rows of
// (INTEGER, VARCHAR(40), DOUBLE) timed from SQLExecDirect to the last
// SQLFetch, best of 5, with bound columns and with SQLGetData per column.
// Drivers: ours against the SQL test engine, and a peer on the same rows:
// the PostgreSQL ODBC driver against a private PostgreSQL cluster (its
// defaults, and blocks of 100 rows), else Debian's SQLite ODBC driver over
// a file database. Ours runs twice: against the engine itself (whose Python
// sets that figure) and in prepared-result mode, the engine's answers of
// one run recorded and served from memory. The limit: the same reply bytes
// over a socket to a reader that only reads.
//
// QX_BENCH_ODBC_ROWS sets the row count (1 000 000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchnet.h"
#include "qxtest_sqlengine.h"

extern char** environ;

namespace {

long g_rows = 1000000;
std::map<std::string, double> g_best;  // rows/s by "peer/form"

struct Driver {
  std::string name;
  std::string connect;
};
std::vector<Driver> g_drivers;

std::string selectText() { return "SELECT i, s, d FROM r"; }

// One run: seconds from SQLExecDirect to the last SQLFetch; <0 on failure.
double fetchRun(const std::string& connect, bool bound, long* rows) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  double seconds = -1;
  *rows = 0;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, out, sizeof out, &outLength,
                                     SQL_DRIVER_NOPROMPT)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) {
    SQLINTEGER i = 0;
    SQLCHAR s[41];
    double d = 0;
    SQLLEN li = 0, ls = 0, ld = 0;
    const auto start = std::chrono::steady_clock::now();
    bool ok = SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)selectText().c_str(), SQL_NTS));
    if (ok && bound) {
      SQLBindCol(st, 1, SQL_C_SLONG, &i, 0, &li);
      SQLBindCol(st, 2, SQL_C_CHAR, s, sizeof s, &ls);
      SQLBindCol(st, 3, SQL_C_DOUBLE, &d, 0, &ld);
    }
    double sum = 0;
    while (ok) {
      const SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        ok = false;
        break;
      }
      if (!bound) {
        SQLGetData(st, 1, SQL_C_SLONG, &i, 0, &li);
        SQLGetData(st, 2, SQL_C_CHAR, s, sizeof s, &ls);
        SQLGetData(st, 3, SQL_C_DOUBLE, &d, 0, &ld);
      }
      sum += i + d + static_cast<double>(s[0]);
      ++*rows;
    }
    benchmark::DoNotOptimize(sum);
    const auto end = std::chrono::steady_clock::now();
    if (ok) seconds = std::chrono::duration<double>(end - start).count();
    if (!ok) {
      SQLCHAR state[6] = {}, text[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT n = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, text, sizeof text, &n);
      std::fprintf(stderr, "fetch failed: %s %s\n", state, text);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
  } else {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &n);
    std::fprintf(stderr, "connect failed (%s): %s %s\n", connect.substr(0, connect.find(';')).c_str(), state, text);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return seconds;
}

void BM_Fetch(benchmark::State& state, const Driver* driver, bool bound) {
  const std::string key = driver->name + (bound ? " / SQLBindCol" : " / SQLGetData");
  for (auto _ : state) {
    long rows = 0;
    const double seconds = fetchRun(driver->connect, bound, &rows);
    if (seconds <= 0 || rows != g_rows) {
      state.SkipWithError("the fetch did not complete");
      break;
    }
    state.SetIterationTime(seconds);
    g_best[key] = std::max(g_best[key], static_cast<double>(rows) / seconds);
  }
  state.counters["best rows/s"] = g_best[key];
}

// ---------------------------------------------------------------------------
// Programs started without a shell, ended by their pid.

pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int runToEnd(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = spawn(args, log);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The PostgreSQL cluster of the run: initdb in a temporary folder,
// listening on 127.0.0.1 only, run as "nobody" when started as root.
struct Cluster {
  std::string dir;
  pid_t pid = -1;
  uint16_t port = 0;
  std::string user;

  std::vector<std::string> as(std::vector<std::string> args) const {
    if (geteuid() != 0) return args;
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                        "--"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
  }

  bool start(const std::string& root) {
    const std::string bin = "/usr/lib/postgresql/15/bin";
    if (access((bin + "/initdb").c_str(), X_OK) != 0) return false;
    dir = root + "/pg";
    mkdir(dir.c_str(), 0700);
    user = "postgres";
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
      chown(root.c_str(), nobody->pw_uid, nobody->pw_gid);
      user = "nobody";
    } else if (const passwd* me = getpwuid(geteuid())) {
      user = me->pw_name;
    }
    const std::string log = root + "/pg.log";
    if (runToEnd(as({bin + "/initdb", "-D", dir + "/data", "-A", "trust", "-U", user, "--no-sync"}), log) != 0)
      return false;
    port = static_cast<uint16_t>(20000 + getpid() % 20000);
    pid = spawn(as({bin + "/postgres", "-D", dir + "/data", "-k", dir, "-h", "127.0.0.1", "-p",
                    std::to_string(port), "-c", "fsync=off"}),
                log);
    if (pid <= 0) return false;
    for (int i = 0; i < 200; ++i) {
      if (runToEnd({bin + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port)}, log) == 0) return true;
      usleep(50000);
    }
    return false;
  }

  ~Cluster() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(50000);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

bool execute(const std::string& connect, const std::vector<std::string>& statements) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  bool ok = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                           SQL_DRIVER_NOPROMPT)) &&
            SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
  for (const auto& s : statements) {
    if (!ok) break;
    ok = SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)s.c_str(), SQL_NTS));
    if (!ok) {
      SQLCHAR state[6] = {}, text[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT n = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, text, sizeof text, &n);
      std::fprintf(stderr, "%s: %s %s\n", s.c_str(), state, text);
    }
  }
  if (st != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

std::string rowsSql(const char* seriesHead) {
  return std::string(seriesHead) + std::to_string(g_rows) +
         ") SELECT x, 'row ' || x || ' of the fetch benchmark', x * 0.25 FROM c";
}

// ---------------------------------------------------------------------------
// The limit: a proxy between our driver and the engine records what the
// engine sends; the same bytes then cross a loopback socket to a reader.

// What the driver sends, cut into its messages: the 255-byte hello, then
// frames (plain: 16-byte header with the frame length at 4; encrypted:
// "QXEC" and the body length).
struct ClientUnits {
  std::vector<uint8_t> pending;
  bool helloSeen = false;
  // How many whole messages the bytes completed.
  int feed(const uint8_t* p, size_t n) {
    pending.insert(pending.end(), p, p + n);
    int units = 0;
    for (;;) {
      size_t need = 0;
      if (!helloSeen) {
        need = 255;
      } else if (pending.size() >= 8 && std::memcmp(pending.data(), "QXEC", 4) == 0) {
        need = 8 + (static_cast<size_t>(pending[4]) << 24 | pending[5] << 16 | pending[6] << 8 | pending[7]);
      } else if (pending.size() >= 16) {
        need = static_cast<size_t>(pending[4]) << 24 | pending[5] << 16 | pending[6] << 8 | pending[7];
      } else {
        return units;
      }
      if (need == 0 || pending.size() < need) return units;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(need));
      helloSeen = true;
      ++units;
    }
  }
};

// A listening socket on 127.0.0.1 with a port of the system's choice.
bool listenLoopback(int* fd, uint16_t* port) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (*fd < 0 || bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(*fd, 4) != 0 ||
      getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return false;
  *port = ntohs(a.sin_port);
  return true;
}

// One exchange: the driver's messages, then what the engine answered.
struct Turn {
  int units = 0;
  std::vector<uint8_t> reply;
};

// A proxy between our driver and the engine that records the exchanges.
struct Recorder {
  int listener = -1;
  uint16_t port = 0;
  std::vector<Turn> turns;
  std::thread worker;

  bool start(uint16_t enginePort) {
    if (!listenLoopback(&listener, &port)) return false;
    worker = std::thread([this, enginePort] {
      const int client = accept(listener, nullptr, nullptr);
      const int engine = qxbench::connectLoopback(enginePort);
      if (client < 0 || engine < 0) return;
      pollfd p[2] = {{client, POLLIN, 0}, {engine, POLLIN, 0}};
      std::vector<uint8_t> buffer(1 << 16);
      ClientUnits units;
      for (;;) {
        if (poll(p, 2, 30000) <= 0) break;
        if (p[0].revents != 0) {
          const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
          if (n <= 0 || !qxbench::sendAll(engine, buffer.data(), static_cast<size_t>(n))) break;
          if (turns.empty() || !turns.back().reply.empty()) turns.emplace_back();
          turns.back().units += units.feed(buffer.data(), static_cast<size_t>(n));
        }
        if (p[1].revents != 0) {
          const ssize_t n = recv(engine, buffer.data(), buffer.size(), 0);
          if (n <= 0) break;
          if (turns.empty()) turns.emplace_back();
          turns.back().reply.insert(turns.back().reply.end(), buffer.begin(), buffer.begin() + n);
          if (!qxbench::sendAll(client, buffer.data(), static_cast<size_t>(n))) break;
        }
      }
      close(client);
      close(engine);
    });
    return true;
  }
  void stop() {
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
    listener = -1;
  }
  ~Recorder() { stop(); }

  std::vector<uint8_t> allReplies() const {
    std::vector<uint8_t> all;
    for (const Turn& t : turns) all.insert(all.end(), t.reply.begin(), t.reply.end());
    return all;
  }
};

// The engine in prepared-result mode: every connection gets the recorded
// answers, each once the driver has sent the messages that asked for it,
// from memory.
struct Replayer {
  const std::vector<Turn>* turns = nullptr;
  int listener = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread worker;

  bool start(const std::vector<Turn>* recorded) {
    turns = recorded;
    if (!listenLoopback(&listener, &port)) return false;
    worker = std::thread([this] {
      while (!stopping.load()) {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0) break;
        const int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve(c);
        close(c);
      }
    });
    return true;
  }
  void serve(int c) {
    ClientUnits units;
    std::vector<uint8_t> buffer(1 << 16);
    int have = 0;
    for (const Turn& t : *turns) {
      while (have < t.units) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return;
        const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        have += units.feed(buffer.data(), static_cast<size_t>(n));
      }
      have -= t.units;
      if (!qxbench::sendAll(c, t.reply.data(), t.reply.size())) return;
    }
    for (pollfd p{c, POLLIN, 0}; poll(&p, 1, 5000) > 0 && recv(c, buffer.data(), buffer.size(), 0) > 0;) {
    }
  }
  ~Replayer() {
    stopping.store(true);
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
  }
};

void BM_RawLimit(benchmark::State& state, const std::vector<uint8_t>* bytes) {
  const std::string key = "raw limit (replayed reply bytes)";
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("no socket pair");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      qxbench::sendAll(fds[0], bytes->data(), bytes->size());
      shutdown(fds[0], SHUT_WR);
    });
    std::vector<uint8_t> area(1 << 16);
    size_t got = 0;
    for (ssize_t n; (n = recv(fds[1], area.data(), area.size(), 0)) > 0;) got += static_cast<size_t>(n);
    writer.join();
    const auto end = std::chrono::steady_clock::now();
    close(fds[0]);
    close(fds[1]);
    benchmark::DoNotOptimize(got);
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    g_best[key] = std::max(g_best[key], static_cast<double>(g_rows) / seconds);
  }
  state.counters["best rows/s"] = g_best[key];
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* n = std::getenv("QX_BENCH_ODBC_ROWS")) g_rows = std::max(1L, std::atol(n));
  qxbench::Store store("qxbench_odbcfetch");
  if (!qxbench::prepareLayerRun(store, "odbc_fetch_bench")) return 1;

  // Ours: the SQL test engine holding the rows.
  qxtest::SqlEngineConfig config;
  config.record = false;
  config.script = "{\"resume\": false, \"sql\": [\"CREATE TABLE r(i INTEGER, s VARCHAR(40), d DOUBLE)\", \"" +
                  rowsSql("INSERT INTO r WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ") +
                  "\"]}";
  std::string error;
  auto engine = qxtest::SqlEngine::start(config, store.dir, &error);
  if (!engine) {
    std::fprintf(stderr, "the SQL test engine did not start: %s\n", error.c_str());
    return 1;
  }
  const std::string ours = std::string("DRIVER=") + QX_TEST_INSTALL_DIR + "/libqlodbcdrv.so;UID=u1;PWD=p1;LoopBack=Yes;";
  g_drivers.push_back({"Quillet driver, SQL test engine", ours + "ServerName=127.0.0.1." + std::to_string(engine->port4())});

  // One whole fetch recorded: its answers serve the prepared-result runs,
  // their bytes the limit.
  std::vector<uint8_t> recorded;
  std::vector<Turn> turns;
  {
    Recorder recorder;
    if (recorder.start(engine->port4())) {
      long rows = 0;
      fetchRun(ours + "ServerName=127.0.0.1." + std::to_string(recorder.port), true, &rows);
      recorder.stop();
      turns = recorder.turns;
      recorded = recorder.allReplies();
    }
  }
  Replayer replayer;
  if (!turns.empty() && replayer.start(&turns))
    g_drivers.insert(g_drivers.begin(), {"Quillet driver, prepared result (replayed answers)",
                                         ours + "ServerName=127.0.0.1." + std::to_string(replayer.port)});

  // The peer: PostgreSQL, else SQLite.
  std::unique_ptr<Cluster> cluster;
  const std::string psql = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  const std::string sqlite = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  std::string peerNote;
  if (access(psql.c_str(), R_OK) == 0) {
    cluster = std::make_unique<Cluster>();
    if (cluster->start(store.dir)) {
      const std::string c = "DRIVER=" + psql + ";Server=127.0.0.1;Port=" + std::to_string(cluster->port) +
                            ";Database=postgres;Uid=" + cluster->user + ";";
      if (execute(c, {"CREATE TABLE r(i INTEGER, s VARCHAR(40), d DOUBLE PRECISION)",
                      "INSERT INTO r SELECT x, 'row ' || x || ' of the fetch benchmark', x * 0.25 FROM "
                      "generate_series(1, " +
                          std::to_string(g_rows) + ") AS x"})) {
        g_drivers.push_back({"PostgreSQL ODBC driver, defaults", c});
        g_drivers.push_back({"PostgreSQL ODBC driver, blocks of 100", c + "UseDeclareFetch=1;Fetch=100;"});
      } else {
        peerNote = "PostgreSQL started but the rows could not be loaded";
      }
    } else {
      peerNote = "PostgreSQL could not be started";
    }
  } else {
    peerNote = "the PostgreSQL ODBC driver is not installed (scripts/bench-odbc.sh)";
  }
  const auto peers = [] {
    return std::count_if(g_drivers.begin(), g_drivers.end(),
                         [](const Driver& d) { return d.name.rfind("Quillet", 0) != 0; });
  };
  if (peers() == 0 && access(sqlite.c_str(), R_OK) == 0) {
    const std::string c = "DRIVER=" + sqlite + ";Database=" + store.dir + "/rows.db;";
    if (execute(c, {"CREATE TABLE r(i INTEGER, s VARCHAR(40), d DOUBLE)",
                    rowsSql("INSERT INTO r WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ")}))
      g_drivers.push_back({"SQLite ODBC driver (file database)", c});
  }
  if (!peerNote.empty()) std::printf("peer: %s%s\n", peerNote.c_str(), peers() > 0 ? "; SQLite instead" : "");

  for (const Driver& d : g_drivers)
    for (bool bound : {true, false})
      benchmark::RegisterBenchmark((d.name + (bound ? " / SQLBindCol" : " / SQLGetData")).c_str(), BM_Fetch, &d, bound)
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
  if (!recorded.empty())
    benchmark::RegisterBenchmark("raw limit (replayed reply bytes)", BM_RawLimit, &recorded)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%ld rows of (INTEGER, VARCHAR(40), DOUBLE), best of 5:\n", g_rows);
  for (const auto& [key, rate] : g_best) std::printf("  %-60s %12.0f rows/s\n", key.c_str(), rate);
  const std::string mine = g_drivers[0].name;
  for (bool bound : {true, false}) {
    const std::string form = bound ? " / SQLBindCol" : " / SQLGetData";
    for (size_t i = 1; i < g_drivers.size(); ++i) {
      if (g_drivers[i].name.rfind("Quillet", 0) == 0) continue;
      const double peer = g_best[g_drivers[i].name + form];
      if (peer > 0)
        std::printf("  ratio to %s%s: %.2f\n", g_drivers[i].name.c_str(), form.c_str(), g_best[mine + form] / peer);
    }
  }
  return 0;
}
