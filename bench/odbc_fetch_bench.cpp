// The ODBC driver beside its peers, as a user choosing a driver would see
// them: the same C code through unixODBC for every driver, each fetch in a
// client process of its own, the arms interleaved round by round.
//
// Arms: ours against the replay server (bench/odbc_replay: the SQL test
// engine's replies of one recorded session, served from a process of its
// own that only cuts the requests apart and answers them in order), ours
// against the SQL test engine itself (its Python sets that figure), the
// PostgreSQL ODBC driver against a private PostgreSQL 15 on 127.0.0.1
// (its defaults, and UseDeclareFetch=1;Fetch=100), and the SQLite ODBC
// driver on a file database (whose figure holds its whole SQL engine).
//
// Figures: client CPU (getrusage of the client process, from the execute
// to the last fetch) per row and rows/s for 10 000, 100 000 and 1 000 000
// rows of (INTEGER, VARCHAR(20), DOUBLE), bound columns in 100-row rowsets,
// bound columns with rowset 1, and SQLGetData; the ratio of each round's
// CPU per row to the PostgreSQL driver's with its defaults in the same
// round, median and range. Small statements: SELECT ? + 1 prepared once
// and executed, or executed directly, with one integer parameter, fetched
// with SQLGetData and closed, the CPU and the requests per statement (the
// round trips for the PostgreSQL driver). Memory: the client's resident
// memory per open connection and per statement with 100 and 1 000 of them.
//
// usage: bench_odbc_fetch [--rows=10000,100000,1000000] [--rounds=7]
//          [--engine-max=ROWS] [--statements=3000] [--connections=100,1000]
//          [--parts=fetch,small,memory]
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchnet.h"
#include "odbc_replay/turns.h"
#include "qxtest_sqlengine.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------------------
// The client: one fetch, one statement loop or one memory count per process.

long cpuNs() {
  // User and system time of the whole process, threads included, in nanoseconds. The system
  // reports microseconds, hence the factor 1000: 1 s and 250000 us give 1250000000.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000L;
}

long wallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Prints the handle's first diagnostic record only. The buffers start zeroed, so that a handle
// without a record prints empty text and not stray bytes.
void diag(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT n = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &n);
  std::fprintf(stderr, "%s: %s %s\n", what, state, text);
}

// Owns the handles of one ODBC connection with one statement. Each handle starts as null and the
// destructor frees only what was made, so an open that fails halfway needs no cleanup by the
// caller.
struct Connection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  bool open(const std::string& connect) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The driver manager wants the ODBC version set before a connection handle is allocated from
    // the environment; without it the next call fails.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT))) {
      diag(SQL_HANDLE_DBC, dbc, "connect");
      return false;
    }
    return SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
  }
  // Frees in the reverse order of creation, as ODBC requires: the statement, then the connection
  // after its disconnect, then the environment. In clientMemory env stays null in the added
  // connections, so the shared environment is not freed here.
  ~Connection() {
    if (st != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// "rows cpu_ns wall_ns" of one fetch of the table in the form.
int clientFetch(const std::string& connect, const std::string& table, const std::string& form, long expected) {
  Connection c;
  if (!c.open(connect)) return 1;
  const std::string select = "SELECT i, s, d FROM " + table;
  constexpr int kSet = 100;
  // The form "rowset100" fetches 100 rows per call; "rowset1" and "getdata" fetch one. The arrays
  // below are sized for the largest case, and the other two use just their first element.
  const int rowset = form == "rowset100" ? kSet : 1;
  SQLINTEGER i[kSet];
  SQLCHAR s[kSet][21];
  double d[kSet];
  SQLLEN li[kSet], ls[kSet], ld[kSet];
  SQLULEN fetched = 0;
  // Attributes and bindings are set before the clocks start, so they are not in the figure. The
  // getdata form binds nothing, as it reads the columns itself after each fetch.
  if (form != "getdata") {
    SQLSetStmtAttr(c.st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rowset)), 0);
    // The driver writes here how many rows a fetch returned. The last rowset may be short: 250
    // rows come as 100, 100 and 50, and the loop must not read beyond that.
    SQLSetStmtAttr(c.st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(c.st, 1, SQL_C_SLONG, i, 0, li);
    // Columns are bound column-wise, so the buffer length is also the step from one row's text to
    // the next: 21 bytes, 20 characters and the closing zero.
    SQLBindCol(c.st, 2, SQL_C_CHAR, s, sizeof s[0], ls);
    SQLBindCol(c.st, 3, SQL_C_DOUBLE, d, 0, ld);
  }
  const long cpu0 = cpuNs(), wall0 = wallNs();
  long rows = 0;
  double sum = 0;
  if (!SQL_SUCCEEDED(SQLExecDirect(c.st, (SQLCHAR*)select.c_str(), SQL_NTS))) {
    diag(SQL_HANDLE_STMT, c.st, "execute");
    return 1;
  }
  for (;;) {
    const SQLRETURN rc = SQLFetch(c.st);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      diag(SQL_HANDLE_STMT, c.st, "fetch");
      return 1;
    }
    if (form == "getdata") {
      SQLGetData(c.st, 1, SQL_C_SLONG, &i[0], 0, &li[0]);
      SQLGetData(c.st, 2, SQL_C_CHAR, s[0], sizeof s[0], &ls[0]);
      SQLGetData(c.st, 3, SQL_C_DOUBLE, &d[0], 0, &ld[0]);
      fetched = 1;
    }
    // Uses a value of every column in each row, and the sum is handed to DoNotOptimize later, so
    // that the compiler cannot drop the reads.
    for (SQLULEN r = 0; r < fetched; ++r) sum += i[r] + d[r] + static_cast<double>(s[r][0]);
    rows += static_cast<long>(fetched);
  }
  const long cpu = cpuNs() - cpu0, wall = wallNs() - wall0;
  benchmark::DoNotOptimize(sum);
  // A short or long result ends the process with 1, which client() turns into an empty list; a
  // fast but incomplete fetch therefore never enters the medians.
  if (rows != expected) {
    std::fprintf(stderr, "fetch of %s: %ld rows of %ld\n", table.c_str(), rows, expected);
    return 1;
  }
  std::printf("RESULT %ld %ld %ld\n", rows, cpu, wall);
  return 0;
}

// "statements cpu_ns wall_ns wrong": SELECT ? + 1, prepared once or direct.
int clientSmall(const std::string& connect, const std::string& form, long count) {
  Connection c;
  if (!c.open(connect)) return 1;
  const char* text = "SELECT ? + 1";
  const bool prepared = form == "prepared";
  // The one preparation lies before the clocks, so the prepared form measures binding, execution,
  // fetch and close alone. The direct form sends the text each time inside the loop.
  if (prepared && !SQL_SUCCEEDED(SQLPrepare(c.st, (SQLCHAR*)text, SQL_NTS))) {
    diag(SQL_HANDLE_STMT, c.st, "prepare");
    return 1;
  }
  long wrong = 0;
  const long cpu0 = cpuNs(), wall0 = wallNs();
  for (long n = 0; n < count; ++n) {
    // The expected answer is n + 1, at least 1, so the starting value -1 of out cannot pass for a
    // right one when the driver leaves it untouched.
    SQLINTEGER in = static_cast<SQLINTEGER>(n), out = -1;
    SQLLEN inLength = 0, outLength = 0;
    SQLBindParameter(c.st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inLength);
    const SQLRETURN rc = prepared ? SQLExecute(c.st) : SQLExecDirect(c.st, (SQLCHAR*)text, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      diag(SQL_HANDLE_STMT, c.st, "execute");
      return 1;
    }
    // A wrong or absent answer is counted and the loop goes on, while a failed execute ends the
    // process. The count reaches the table's "wrong" column.
    if (!SQL_SUCCEEDED(SQLFetch(c.st)) || !SQL_SUCCEEDED(SQLGetData(c.st, 1, SQL_C_SLONG, &out, 0, &outLength)) ||
        out != in + 1)
      ++wrong;
    // The cursor must be closed before the next round: executing again on a statement with an open
    // cursor is an invalid cursor state.
    SQLCloseCursor(c.st);
  }
  const long cpu = cpuNs() - cpu0, wall = wallNs() - wall0;
  std::printf("RESULT %ld %ld %ld %ld\n", count, cpu, wall, wrong);
  return 0;
}

// "kib_warm kib_connections kib_statements": one connection with a
// statement first (the driver's libraries loaded), then n more
// connections, then a statement on each.
int clientMemory(const std::string& connect, long n) {
  // Opened first so that loading the driver and its one-time allocations fall before the base
  // reading and are not charged to the n connections.
  Connection warm;
  if (!warm.open(connect)) return 1;
  std::vector<std::unique_ptr<Connection>> all;  // ended before the warm one's environment
  const long base = qxbench::residentKiB();
  for (long k = 0; k < n; ++k) {
    // The warm connection's environment: an application has one.
    auto c = std::make_unique<Connection>();
    SQLAllocHandle(SQL_HANDLE_DBC, warm.env, &c->dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(c->dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT))) {
      diag(SQL_HANDLE_DBC, c->dbc, "connect");
      return 1;
    }
    all.push_back(std::move(c));
  }
  const long connected = qxbench::residentKiB();
  // Statements are allocated in a pass of their own after all connections stand, so that the two
  // differences, connected - base and statements - connected, separate the two costs.
  for (auto& c : all)
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &c->st))) return 1;
  const long statements = qxbench::residentKiB();
  std::printf("RESULT %ld %ld %ld\n", base, connected, statements);
  std::fflush(stdout);
  return 0;
}

// Receives the arguments after "--client": the mode, the connection string and the mode's own
// values. The counts checked here must match the lists main builds in its sessions map; a mismatch
// returns 2.
int clientMain(int argc, char** argv) {
  QXTestHookResolver(&qxbench::numericOnly);
  const std::string mode = argc > 0 ? argv[0] : "";
  if (mode == "fetch" && argc == 5) return clientFetch(argv[1], argv[2], argv[3], std::atol(argv[4]));
  if (mode == "small" && argc == 4) return clientSmall(argv[1], argv[2], std::atol(argv[3]));
  if (mode == "memory" && argc == 3) return clientMemory(argv[1], std::atol(argv[2]));
  std::fprintf(stderr, "bench_odbc_fetch --client: bad arguments\n");
  return 2;
}

// ---------------------------------------------------------------------------
// Programs started without a shell, ended by their pid.

std::string g_self;

// Starts a program and returns its pid, or -1. With out or in given, the caller gets the parent's
// end of a pipe and must close it; otherwise output is appended to the log. Without a log,
// standard error is the parent's. The caller also has to wait for the pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& log, int* out = nullptr, int* in = nullptr) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int o[2] = {-1, -1}, i[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of programs started later; the copy made by dup2 loses
  // that flag, so the child keeps its own end. Were the write end of the replay server's input
  // inherited by another child, closing it here would not end that server.
  if (out != nullptr && pipe2(o, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in != nullptr && pipe2(i, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&fa, i[0], 0);
  if (!log.empty()) posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No search through PATH takes place, so the first argument must be a path to the program; this
  // also holds for a wrapper named in QX_BENCH_ODBC_WRAP.
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up the child's ends. While it held the write end itself, drain() would never
  // see the end of the output.
  if (o[1] >= 0) close(o[1]);
  if (i[0] >= 0) close(i[0]);
  if (out != nullptr) *out = o[0];
  if (in != nullptr) *in = i[1];
  return pid;
}

// Waits for the program and gives its exit code. -1 stands for both a program that did not start
// and one ended by a signal.
int runToEnd(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = spawn(args, log);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the pipe to its end.
std::string drain(int fd) {
  // Takes over the descriptor and closes it. The loop stops at the end of the stream and on a read
  // error alike, returning what came until then.
  std::string text;
  char b[4096];
  for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(n));
  close(fd);
  return text;
}

// A client process of this program; its numbers, empty on failure.
std::vector<long> client(const std::vector<std::string>& args) {
  // QX_BENCH_ODBC_WRAP: a program and its arguments the client runs under
  // (strace, perf), split at blanks; "{n}" is the client's number.
  std::vector<std::string> all;
  if (const char* wrap = std::getenv("QX_BENCH_ODBC_WRAP")) {
    std::istringstream words(wrap);
    static int runs = 0;
    ++runs;
    for (std::string w; words >> w;) {
      // Replaces the first "{n}" of a word by the number of this run, so that each client can
      // write its own trace: on the third client "trace.{n}" becomes "trace.3".
      if (const size_t at = w.find("{n}"); at != std::string::npos) w.replace(at, 3, std::to_string(runs));
      all.push_back(w);
    }
  }
  all.insert(all.end(), {g_self, "--client"});
  all.insert(all.end(), args.begin(), args.end());
  int out = -1;
  const pid_t pid = spawn(all, "", &out);
  if (pid <= 0) return {};
  // Read to the end before waiting: a child whose output fills the pipe would block, and a wait
  // placed first would then never return.
  const std::string text = drain(out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // The numbers of its RESULT line (a wrapping tool may print beside them).
  std::vector<long> numbers;
  // The last "RESULT " counts. In "RESULT 10000 52 61" with its line end at 18, the text starts at
  // 0 + 7 and is 18 - 0 - 7 = 11 characters long, giving 10000, 52 and 61.
  const size_t at = text.rfind("RESULT ");
  if (at == std::string::npos) return {};
  std::istringstream s(text.substr(at + 7, text.find('\n', at) - at - 7));
  for (long v; s >> v;) numbers.push_back(v);
  return numbers;
}

// The PostgreSQL cluster of the run: initdb in a temporary folder,
// listening on 127.0.0.1 only, run as "nobody" when started as root.
struct Cluster {
  std::string dir;
  pid_t pid = -1;
  uint16_t port = 0;
  std::string user;

  // PostgreSQL refuses to run as root, so there the command is put behind setpriv, which changes
  // the user and then becomes the command itself. The pid from spawn is therefore the server's own
  // and can be signalled directly.
  std::vector<std::string> as(std::vector<std::string> args) const {
    if (geteuid() != 0) return args;
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                        "--"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
  }

  // Returns true only once the server accepts connections. A false after the spawn leaves pid set,
  // so the destructor still ends the process.
  bool start(const std::string& root, long connections) {
    const std::string bin = "/usr/lib/postgresql/15/bin";
    if (access((bin + "/initdb").c_str(), X_OK) != 0) return false;
    dir = root + "/pg";
    mkdir(dir.c_str(), 0700);
    user = "postgres";
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
      // The run's folder is handed over as well, since the unprivileged server reaches its data
      // folder through it.
      if (chown(root.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
      user = "nobody";
    } else if (const passwd* me = getpwuid(geteuid())) {
      user = me->pw_name;
    }
    const std::string log = root + "/pg.log";
    if (runToEnd(as({bin + "/initdb", "-D", dir + "/data", "-A", "trust", "-U", user, "--no-sync"}), log) != 0)
      return false;
    // A port from 20000 to 39999 derived from the process id, so that runs side by side seldom
    // meet: pid 54321 gives 20000 + 14321 = 34321. A port already taken shows as a server that
    // does not become ready.
    port = static_cast<uint16_t>(20000 + getpid() % 20000);
    // The Unix socket goes into the run's own folder and not the system's. The limit leaves 20
    // connections above the number asked for; fsync is off, as the data is thrown away after the
    // run.
    pid = spawn(as({bin + "/postgres", "-D", dir + "/data", "-k", dir, "-h", "127.0.0.1", "-p",
                    std::to_string(port), "-c", "fsync=off", "-c",
                    "max_connections=" + std::to_string(connections + 20)}),
                log);
    if (pid <= 0) return false;
    // Asks up to 200 times with 50 ms between, so a server that does not come up is given at least
    // 10 seconds before the run goes on without it.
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

// Runs the statements in order over one connection and stops at the first failure, whose text
// labels the message. ODBC connections commit each statement by default, so the rows are there for
// the client processes that follow.
bool execute(const std::string& connect, const std::vector<std::string>& statements) {
  Connection c;
  if (!c.open(connect)) return false;
  for (const auto& s : statements) {
    if (!SQL_SUCCEEDED(SQLExecDirect(c.st, (SQLCHAR*)s.c_str(), SQL_NTS))) {
      diag(SQL_HANDLE_STMT, c.st, s.c_str());
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Recording: a proxy between a client and a server that keeps the turns
// (the client's messages, then what the server answered) of one connection.

bool listenLoopback(int* fd, uint16_t* port) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left 0, so the system picks a free one, and getsockname reads it back. On failure
  // *fd may already be open; it stays with the caller, and Recorder closes it in stop().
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

// Handles a single connection. The worker thread fills turns and roundTrips without a lock, so
// they may be read only after stop() has joined it.
struct Recorder {
  int listener = -1;
  uint16_t port = 0;
  bool ours = true;  // false: the turns only are counted (a foreign protocol)
  std::vector<qxreplay::Turn> turns;
  size_t roundTrips = 0;
  std::thread worker;

  bool start(uint16_t serverPort, bool ourProtocol) {
    ours = ourProtocol;
    if (!listenLoopback(&listener, &port)) return false;
    worker = std::thread([this, serverPort] {
      const int c = accept(listener, nullptr, nullptr);
      const int server = c >= 0 ? qxbench::connectLoopback(serverPort) : -1;
      if (c < 0 || server < 0) return;
      const int on = 1;
      // Small answers are passed on at once. With Nagle's algorithm they could wait for an
      // acknowledgement, and the proxied session would crawl.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      pollfd p[2] = {{c, POLLIN, 0}, {server, POLLIN, 0}};
      std::vector<uint8_t> buffer(1 << 18);
      qxreplay::ClientUnits units;
      std::vector<uint32_t> arrived;
      bool answered = true;
      for (;;) {
        // A minute without traffic from either side ends the worker, so a stuck session cannot
        // hold up stop() for ever.
        if (poll(p, 2, 60000) <= 0) break;
        if (p[0].revents != 0) {
          const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
          if (n <= 0 || !qxbench::sendAll(server, buffer.data(), static_cast<size_t>(n))) break;
          // Counts one round trip at the first bytes the client sends after an answer. A request
          // that arrives in two pieces is therefore counted once: piece, piece, answer, piece
          // makes 2.
          if (answered) ++roundTrips;
          answered = false;
          arrived.clear();
          if (ours) units.feed(buffer.data(), static_cast<size_t>(n), &arrived);
          for (uint32_t procedure : arrived) {
            // A request opens a new turn only when the last one already has a reply. Request A,
            // reply, requests B and C, reply become two turns, the second holding both B and C.
            if (turns.empty() || !turns.back().reply.empty()) turns.emplace_back();
            turns.back().procedures.push_back(procedure);
          }
        }
        if (p[1].revents != 0) {
          const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
          if (n <= 0) break;
          answered = true;
          if (ours) {
            // A server that speaks first gets a turn without requests, so that its bytes are kept
            // as well.
            if (turns.empty()) turns.emplace_back();
            turns.back().reply.insert(turns.back().reply.end(), buffer.begin(), buffer.begin() + n);
          }
          if (!qxbench::sendAll(c, buffer.data(), static_cast<size_t>(n))) break;
        }
      }
      close(c);
      close(server);
    });
    return true;
  }
  void stop() {
    // Shutting down the listener wakes a worker still blocked in accept, as when the client never
    // connected; otherwise the join would hang. The descriptor is closed after the join, so its
    // number cannot be reused under the worker. A second call finds nothing left to do.
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
    listener = -1;
  }
  ~Recorder() { stop(); }
  size_t requests() const {
    size_t n = 0;
    for (const auto& t : turns) n += t.procedures.size();
    return n;
  }
};

// ---------------------------------------------------------------------------
// The run.

std::vector<long> listOf(const std::string& text) {
  // Empty items are skipped, so "100,,1000" gives 100 and 1000. An item that is not a number
  // becomes 0, as atol has it.
  std::vector<long> out;
  std::istringstream s(text);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) out.push_back(std::atol(item.c_str()));
  return out;
}

// Takes a copy, since it sorts. An even count gives the mean of the middle two: 1, 2, 3 and 10
// give 2.5. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Median, smallest and largest in one text: 0.8, 1.0 and 0.9 print as "0.90 [0.80-1.00]". An arm
// without a ratio in any round prints "-".
std::string ratioText(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.2f [%.2f-%.2f]", median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return b;
}

std::string table(long rows) { return "r" + std::to_string(rows); }

// The rows of a table: (x, 'fetch row x', x * 0.25), x from 1.
std::string fillSql(long rows, bool postgres) {
  // PostgreSQL counts with generate_series, the test engine and SQLite with a recursive query, yet
  // the rows are alike: row 4 is (4, 'fetch row 4', 1). The longest text at a million rows has 17
  // characters and fits VARCHAR(20).
  const std::string t = table(rows);
  if (postgres)
    return "INSERT INTO " + t + " SELECT x, 'fetch row ' || x, x * 0.25 FROM generate_series(1, " +
           std::to_string(rows) + ") AS x";
  return "INSERT INTO " + t + " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(rows) + ") SELECT x, 'fetch row ' || x, x * 0.25 FROM c";
}

std::string createSql(long rows, bool postgres) {
  return "CREATE TABLE " + table(rows) + "(i INTEGER, s VARCHAR(20), d " +
         (postgres ? "DOUBLE PRECISION" : "DOUBLE") + ")";
}

// One driver setup under comparison. connect is called with the session's key because the replay
// server has a port per session; the other arms ignore the key and return a fixed string.
struct Arm {
  std::string name;
  std::function<std::string(const std::string& key)> connect;  // key: what the session does
  bool reference = false;  // the PostgreSQL driver with its defaults
  long maxRows = 0;        // 0: every row count
};

// These words are also the client's form argument, compared there as text; a form added here needs
// its branch in clientFetch and its title in formName.
const char* const kForms[3] = {"rowset100", "rowset1", "getdata"};
const char* formName(const std::string& f) {
  return f == "rowset100" ? "bound, rowset 100" : f == "rowset1" ? "bound, rowset 1" : "SQLGetData";
}

}  // namespace

int main(int argc, char** argv) {
  // The program starts itself again as its own client. This test comes first, so that a client
  // process does not build a store or start engines.
  if (argc > 1 && std::strcmp(argv[1], "--client") == 0) return clientMain(argc - 2, argv + 2);
  std::vector<long> sizes = {10000, 100000, 1000000};
  std::vector<long> connectionCounts = {100, 1000};
  long rounds = 7, statements = 3000, engineMax = 0;
  std::string parts = "fetch,small,memory";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Gives what follows the prefix, or an empty text if the argument does not start with it. An
    // option without a value, such as "--rows=", therefore ends as an unknown argument.
    auto value = [&](const char* name) { return a.rfind(name, 0) == 0 ? a.substr(std::strlen(name)) : ""; };
    if (!value("--rows=").empty()) sizes = listOf(value("--rows="));
    else if (!value("--rounds=").empty()) rounds = std::max(1L, std::atol(value("--rounds=").c_str()));
    else if (!value("--engine-max=").empty()) engineMax = std::atol(value("--engine-max=").c_str());
    else if (!value("--statements=").empty()) statements = std::max(1L, std::atol(value("--statements=").c_str()));
    else if (!value("--connections=").empty()) connectionCounts = listOf(value("--connections="));
    else if (!value("--parts=").empty()) parts = value("--parts=");
    else {
      std::fprintf(stderr, "bench_odbc_fetch: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  const bool doFetch = parts.find("fetch") != std::string::npos;
  const bool doSmall = parts.find("small") != std::string::npos;
  const bool doMemory = parts.find("memory") != std::string::npos;
  char self[4096];
  // readlink adds no closing zero, hence the explicit length below. The absolute path is needed
  // because spawn does not search for programs.
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) return 1;
  g_self.assign(self, static_cast<size_t>(selfLength));
  qxbench::Store store("qxbench_odbcfetch");
  if (!qxbench::prepareLayerRun(store, "odbc_fetch_bench")) return 1;
  const std::string log = store.dir + "/bench.log";

  // The SQL test engine holding the rows.
  qxtest::SqlEngineConfig config;
  config.record = true;
  std::string sql;
  for (long rows : sizes) {
    // The statements go into the JSON text without escaping. That holds as long as createSql and
    // fillSql use single quotes alone, with no double quote or backslash.
    sql += std::string(sql.empty() ? "" : ", ") + "\"" + createSql(rows, false) + "\", \"" + fillSql(rows, false) +
           "\"";
  }
  config.script = "{\"resume\": false, \"sql\": [" + sql + "]}";
  std::string error;
  std::fprintf(stderr, "starting the SQL test engine with the rows\n");
  auto engine = qxtest::SqlEngine::start(config, store.dir, &error);
  if (!engine) {
    std::fprintf(stderr, "the SQL test engine did not start: %s\n", error.c_str());
    return 1;
  }
  // QX_BENCH_ODBC_DRIVER: another build's driver (its installation folder beside it).
  const char* driver = std::getenv("QX_BENCH_ODBC_DRIVER");
  const std::string ours = "DRIVER=" + (driver != nullptr ? std::string(driver) : QX_TEST_INSTALL_DIR "/libqlodbcdrv.so") +
                           ";UID=u1;PWD=p1;LoopBack=Yes;";
  auto oursAt = [&](uint16_t port) { return ours + "ServerName=127.0.0.1." + std::to_string(port); };
  const std::string enginePlace = oursAt(engine->port4());

  // What each session does, as the client's arguments: the replay server
  // serves one recording per session.
  std::map<std::string, std::vector<std::string>> sessions;
  // The second element of each list is an empty place for the connection string, which withConnect
  // fills on a copy; one list thus serves the recording and all arms.
  if (doFetch)
    for (long rows : sizes)
      for (const char* f : kForms)
        sessions["fetch/" + std::to_string(rows) + "/" + f] = {"fetch", "", table(rows), f, std::to_string(rows)};
  if (doSmall)
    for (const char* f : {"prepared", "direct"})
      sessions[std::string("small/") + f] = {"small", "", f, std::to_string(statements)};
  if (doMemory) sessions["memory"] = {"memory", "", "0"};  // one connection: each replayed one is alike
  auto withConnect = [](std::vector<std::string> args, const std::string& connect) {
    args[1] = connect;
    return args;
  };

  // Each session recorded once through the engine, then replayed.
  std::fprintf(stderr, "recording %zu sessions with the SQL test engine\n", sessions.size());
  std::vector<std::string> files;
  std::vector<std::string> keys;
  // files and keys grow together, and only for sessions that were recorded. The replay server's
  // ports are later matched to the keys by this shared position.
  for (const auto& [key, args] : sessions) {
    Recorder recorder;
    if (!recorder.start(engine->port4(), true)) return 1;
    const std::vector<long> got = client(withConnect(args, oursAt(recorder.port)));
    recorder.stop();
    if (got.empty()) {
      std::fprintf(stderr, "the recording of %s failed; the engine's last requests:\n", key.c_str());
      const auto record = engine->received();
      for (size_t i = record.size() > 8 ? record.size() - 8 : 0; i < record.size(); ++i)
        std::fprintf(stderr, "  %s\n", record[i].json.substr(0, 400).c_str());
      std::fprintf(stderr, "%s", engine->complaints().c_str());
      continue;  // its replay arm fails alike and says so
    }
    const std::string file = store.dir + "/" + std::to_string(files.size()) + ".replay";
    if (!qxreplay::writeTurns(file, recorder.turns)) return 1;
    files.push_back(file);
    keys.push_back(key);
  }
  std::map<std::string, uint16_t> replayPorts;
  int replayIn = -1, replayOut = -1;
  std::vector<std::string> replayArgs = {std::string(QX_BENCH_REPLAY_SERVER)};
  replayArgs.insert(replayArgs.end(), files.begin(), files.end());
  const pid_t replay = spawn(replayArgs, log, &replayOut, &replayIn);
  if (replay <= 0) return 1;
  {
    std::string said;
    char b[256];
    // Waits for one line per recording file, as output may arrive in pieces. A timeout or an early
    // end just leaves the loop; the missing line is then noticed while the ports are read.
    while (std::count(said.begin(), said.end(), '\n') < static_cast<long>(files.size())) {
      pollfd p{replayOut, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      const ssize_t n = read(replayOut, b, sizeof b);
      if (n <= 0) break;
      said.append(b, static_cast<size_t>(n));
    }
    std::istringstream lines(said);
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string word;
      unsigned port = 0;
      if (!(lines >> word >> port) || word != "PORT") {
        std::fprintf(stderr, "the replay server did not start (%s)\n", log.c_str());
        return 1;
      }
      replayPorts[keys[i]] = static_cast<uint16_t>(port);
    }
  }

  std::vector<Arm> arms;
  arms.push_back({"ours, replay server", [&](const std::string& key) { return oursAt(replayPorts[key]); }});
  arms.push_back({"ours, SQL test engine", [&](const std::string&) { return enginePlace; }, false, engineMax});
  // QX_BENCH_ODBC_BASELINE: another build's driver beside this one, on the same recordings.
  if (const char* baseline = std::getenv("QX_BENCH_ODBC_BASELINE")) {
    const std::string other = std::string("DRIVER=") + baseline + ";UID=u1;PWD=p1;LoopBack=Yes;";
    // other is captured by value because it ends with this block while the arm is called later;
    // replayPorts lives as long as main and is taken by reference.
    arms.push_back({"ours (baseline build), replay server", [&, other](const std::string& key) {
                      return other + "ServerName=127.0.0.1." + std::to_string(replayPorts[key]);
                    }});
  }

  // The peers.
  const long mostConnections =
      connectionCounts.empty() ? 100 : *std::max_element(connectionCounts.begin(), connectionCounts.end());
  std::unique_ptr<Cluster> cluster;
  const std::string psql = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  const std::string sqlite = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  std::string pgConnect;
  if (access(psql.c_str(), R_OK) == 0) {
    cluster = std::make_unique<Cluster>();
    if (cluster->start(store.dir, mostConnections + 10)) {
      pgConnect = "DRIVER=" + psql + ";Server=127.0.0.1;Port=" + std::to_string(cluster->port) +
                  ";Database=postgres;Uid=" + cluster->user + ";";
      std::vector<std::string> load;
      for (long rows : sizes) load.insert(load.end(), {createSql(rows, true), fillSql(rows, true)});
      if (execute(pgConnect, load)) {
        arms.push_back({"PostgreSQL ODBC, defaults", [pgConnect](const std::string&) { return pgConnect; }, true});
        arms.push_back({"PostgreSQL ODBC, UseDeclareFetch=1;Fetch=100",
                        [pgConnect](const std::string&) { return pgConnect + "UseDeclareFetch=1;Fetch=100;"; }});
      } else {
        std::printf("peer: PostgreSQL started but the rows could not be loaded\n");
        // An empty string here is what turns haveReference off: the ratio columns then show "-",
        // and the PostgreSQL round trips are not counted.
        pgConnect.clear();
      }
    } else {
      std::printf("peer: PostgreSQL 15 could not be started (%s/pg.log)\n", store.dir.c_str());
    }
  } else {
    std::printf("peer: the PostgreSQL ODBC driver is not installed (scripts/bench-odbc.sh installs it)\n");
  }
  if (access(sqlite.c_str(), R_OK) == 0) {
    const std::string c = "DRIVER=" + sqlite + ";Database=" + store.dir + "/rows.db;";
    std::vector<std::string> load;
    for (long rows : sizes) load.insert(load.end(), {createSql(rows, false), fillSql(rows, false)});
    // The rows are written to the database file once, and the client processes later open the same
    // file. If loading fails, the arm is left out.
    if (execute(c, load)) arms.push_back({"SQLite ODBC, file", [c](const std::string&) { return c; }});
  } else {
    std::printf("peer: the SQLite ODBC driver is not installed (scripts/bench-odbc.sh installs it)\n");
  }
  const bool haveReference = !pgConnect.empty();

  // ---- fetch
  if (doFetch) {
    // [rows][form][arm] -> per-round cpu ns/row, rows/s, ratio
    struct Figures {
      std::vector<double> cpu, rate, ratio;
    };
    std::map<std::string, Figures> figures;
    auto keyOf = [](long rows, const std::string& form, size_t arm) {
      return std::to_string(rows) + "/" + form + "/" + std::to_string(arm);
    };
    for (long round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "fetch round %ld of %ld\n", round + 1, rounds);
      for (long rows : sizes) {
        for (const char* form : kForms) {
          const std::string session = "fetch/" + std::to_string(rows) + "/" + form;
          std::map<size_t, double> cpu;
          for (size_t k = 0; k < arms.size(); ++k) {
            // With four arms, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so a slow drift
            // of the machine does not always hit the same driver.
            const size_t a = (k + static_cast<size_t>(round)) % arms.size();  // a rotated order per round
            if (arms[a].maxRows > 0 && rows > arms[a].maxRows) continue;
            const std::vector<long> got =
                client(withConnect(sessions.count(session) ? sessions[session]
                                                           : std::vector<std::string>{"fetch", "", table(rows), form,
                                                                                      std::to_string(rows)},
                                   arms[a].connect(session)));
            if (got.size() != 3) {
              std::fprintf(stderr, "  %s, %s, %ld rows: failed\n", arms[a].name.c_str(), form, rows);
              continue;
            }
            Figures& f = figures[keyOf(rows, form, a)];
            // The second number is the CPU time: 3000000 ns for 10000 rows are 300 ns per row. It
            // is also kept in the round's own map for the ratio below.
            cpu[a] = static_cast<double>(got[1]) / static_cast<double>(rows);
            f.cpu.push_back(cpu[a]);
            // The third number is the wall time: 10000 rows in 5000000 ns are 2000000 rows per
            // second. At least 1 ns is assumed, so that the division is defined.
            f.rate.push_back(static_cast<double>(rows) * 1e9 / static_cast<double>(std::max(1L, got[2])));
          }
          // Ratios wait until all arms of the round are done, since the rotation can put the
          // reference last. An arm that failed, or a round whose reference failed, adds no ratio.
          for (size_t a = 0; a < arms.size(); ++a) {
            const auto ref = std::find_if(arms.begin(), arms.end(), [](const Arm& x) { return x.reference; });
            const size_t r = static_cast<size_t>(ref - arms.begin());
            if (ref != arms.end() && cpu.count(a) && cpu.count(r) && cpu[r] > 0)
              figures[keyOf(rows, form, a)].ratio.push_back(cpu[a] / cpu[r]);
          }
        }
      }
    }
    std::printf("\nFetch of (INTEGER, VARCHAR(20), DOUBLE), a client process per fetch, %ld interleaved rounds:\n"
                "client CPU per row (getrusage, execute to last fetch) and rows/s, medians; ratio: CPU per row over\n"
                "the PostgreSQL ODBC driver's with its defaults in the same round, median [min-max]\n",
                rounds);
    std::printf("%9s  %-18s %-46s %12s %12s  %s\n", "rows", "form", "driver", "CPU ns/row", "rows/s", "CPU ratio");
    for (long rows : sizes)
      for (const char* form : kForms)
        for (size_t a = 0; a < arms.size(); ++a) {
          const auto it = figures.find(keyOf(rows, form, a));
          if (it == figures.end()) continue;
          std::printf("%9ld  %-18s %-46s %12.1f %12.0f  %s\n", rows, formName(form), arms[a].name.c_str(),
                      median(it->second.cpu), median(it->second.rate),
                      haveReference ? ratioText(it->second.ratio).c_str() : "-");
        }
  }

  // ---- small statements
  if (doSmall) {
    // Requests per statement: sessions of 3 and 4 statements through a
    // counting proxy; the procedures of the fourth from the engine's record.
    struct Count {
      double requests = 0, roundTrips = 0;
      std::string procedures;
    };
    std::map<std::string, Count> counts;  // by "arm/form"
    for (const char* form : {"prepared", "direct"}) {
      std::vector<std::pair<std::string, std::pair<uint16_t, bool>>> servers = {{"ours", {engine->port4(), true}}};
      if (haveReference) servers.push_back({"pg", {cluster->port, false}});
      for (const auto& [who, server] : servers) {
        // Index 0 is the run with 3 statements, index 1 the run with 4. Subtracting them removes
        // the connecting, preparing and closing: 14 requests against 17 leave 3 for one statement.
        size_t requests[2] = {}, trips[2] = {};
        std::vector<uint32_t> sequence[2];
        for (int n = 0; n < 2; ++n) {
          Recorder recorder;
          if (!recorder.start(server.first, server.second)) return 1;
          const std::string connect = server.second ? oursAt(recorder.port)
                                                    : "DRIVER=" + psql + ";Server=127.0.0.1;Port=" +
                                                          std::to_string(recorder.port) +
                                                          ";Database=postgres;Uid=" + cluster->user + ";";
          const std::vector<long> got = client({"small", connect, form, std::to_string(3 + n)});
          recorder.stop();
          if (got.size() != 4) break;
          requests[n] = recorder.requests();
          // For PostgreSQL this is the one figure gathered, because the proxy does not take a
          // foreign protocol apart and its turns stay empty.
          trips[n] = recorder.roundTrips;
          for (const auto& t : recorder.turns) sequence[n].insert(sequence[n].end(), t.procedures.begin(), t.procedures.end());
        }
        if (std::getenv("QX_BENCH_ODBC_VERBOSE")) {
          for (int n = 0; n < 2; ++n) {
            std::fprintf(stderr, "%s %s %d statements: %zu requests, %zu round trips:", who.c_str(), form, 3 + n,
                         requests[n], trips[n]);
            for (uint32_t p : sequence[n]) std::fprintf(stderr, " %u", p);
            std::fprintf(stderr, "\n");
          }
        }
        Count& c = counts[who + "/" + form];
        c.requests = static_cast<double>(requests[1]) - static_cast<double>(requests[0]);
        c.roundTrips = static_cast<double>(trips[1]) - static_cast<double>(trips[0]);
        if (server.second) {
          // Finds where the two runs part, which is where the longer one begins its extra
          // statement. With 1 5 6 5 6 5 6 9 against 1 5 6 5 6 5 6 5 6 9 they part at index 7, and
          // the two requests from there are "5 6".
          size_t p = 0;
          while (p < sequence[0].size() && p < sequence[1].size() && sequence[0][p] == sequence[1][p]) ++p;
          for (size_t k = p; k < p + static_cast<size_t>(c.requests) && k < sequence[1].size(); ++k)
            c.procedures += (c.procedures.empty() ? "" : " ") + std::to_string(sequence[1][k]);
        }
      }
    }
    struct Figures {
      std::vector<double> cpu, ratio;
      long wrong = 0;
    };
    std::map<std::string, Figures> figures;
    std::vector<size_t> smallArms;
    // Keeps the arms whose name starts with "ours" and the reference; the SQLite arm and the
    // UseDeclareFetch arm take no part in the small statements.
    for (size_t a = 0; a < arms.size(); ++a)
      if (arms[a].name.rfind("ours", 0) == 0 || arms[a].reference) smallArms.push_back(a);
    for (long round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "small statements round %ld of %ld\n", round + 1, rounds);
      for (const char* form : {"prepared", "direct"}) {
        const std::string session = std::string("small/") + form;
        std::map<size_t, double> cpu;
        for (size_t k = 0; k < smallArms.size(); ++k) {
          const size_t a = smallArms[(k + static_cast<size_t>(round)) % smallArms.size()];
          const std::vector<long> got = client(withConnect(sessions[session], arms[a].connect(session)));
          if (got.size() != 4) {
            std::fprintf(stderr, "  %s, %s: failed\n", arms[a].name.c_str(), form);
            continue;
          }
          // Nanoseconds for the whole loop become microseconds per statement: 150000000 ns over
          // 3000 statements are 50 us.
          cpu[a] = static_cast<double>(got[1]) / static_cast<double>(statements) / 1000.0;
          figures[session + "/" + std::to_string(a)].cpu.push_back(cpu[a]);
          // Wrong answers are added up over the rounds, unlike the times, so that a single one
          // still shows in the table.
          figures[session + "/" + std::to_string(a)].wrong += got[3];
        }
        for (size_t a : smallArms) {
          const auto ref = std::find_if(arms.begin(), arms.end(), [](const Arm& x) { return x.reference; });
          const size_t r = static_cast<size_t>(ref - arms.begin());
          if (ref != arms.end() && cpu.count(a) && cpu.count(r) && cpu[r] > 0)
            figures[session + "/" + std::to_string(a)].ratio.push_back(cpu[a] / cpu[r]);
        }
      }
    }
    std::printf("\nSmall statements: %ld times bind an integer, execute SELECT ? + 1, SQLFetch, SQLGetData,\n"
                "SQLCloseCursor, a client process per loop, %ld interleaved rounds: client CPU per statement\n"
                "(median), its ratio to the PostgreSQL ODBC driver's (median [min-max]); requests per statement\n"
                "(round trips for the PostgreSQL driver) and, for ours, their procedures\n",
                statements, rounds);
    std::printf("%-9s %-46s %12s  %-20s %9s %7s  %s\n", "form", "driver", "CPU us/stmt", "CPU ratio", "requests",
                "wrong", "procedures");
    for (const char* form : {"prepared", "direct"})
      for (size_t a : smallArms) {
        const auto it = figures.find(std::string("small/") + form + "/" + std::to_string(a));
        if (it == figures.end()) continue;
        const Count& c = counts[(arms[a].reference ? std::string("pg/") : std::string("ours/")) + form];
        char requests[32];
        std::snprintf(requests, sizeof requests, "%.0f", arms[a].reference ? c.roundTrips : c.requests);
        std::printf("%-9s %-46s %12.1f  %-20s %9s %7ld  %s\n", form, arms[a].name.c_str(), median(it->second.cpu),
                    haveReference ? ratioText(it->second.ratio).c_str() : "-", requests, it->second.wrong,
                    c.procedures.c_str());
      }
  }

  // ---- memory per connection and statement
  if (doMemory) {
    std::printf("\nClient resident memory (VmRSS) per open connection and per statement (kB), after one warm\n"
                "connection with a statement:\n");
    std::printf("%-46s %12s %14s %14s\n", "driver", "connections", "kB/connection", "kB/statement");
    for (size_t a = 0; a < arms.size(); ++a) {
      if (arms[a].name == "ours, SQL test engine") continue;  // the replay server gives the same sessions
      for (long n : connectionCounts) {
        const std::vector<long> got = client({"memory", arms[a].connect("memory"), std::to_string(n)});
        if (got.size() != 3) {
          std::printf("%-46s %12ld %14s %14s\n", arms[a].name.c_str(), n, "failed", "");
          continue;
        }
        // The readings are totals, so their differences are divided by n: 20000, 28000 and 29000
        // kB with 100 connections give 80.0 per connection and 10.0 per statement.
        std::printf("%-46s %12ld %14.1f %14.1f\n", arms[a].name.c_str(), n,
                    static_cast<double>(got[1] - got[0]) / static_cast<double>(n),
                    static_cast<double>(got[2] - got[1]) / static_cast<double>(n));
      }
    }
  }

  close(replayIn);  // the replay server ends with its input
  int status = 0;
  // Allows up to 100 waits of 20 ms, 2 seconds, for the replay server to leave by itself.
  for (int i = 0; i < 100 && waitpid(replay, &status, WNOHANG) == 0; ++i) usleep(20000);
  // If the loop has already collected the process, this call returns -1 and not 0, so the kill is
  // reached only by a server that still runs.
  if (waitpid(replay, &status, WNOHANG) == 0) {
    kill(replay, SIGKILL);
    waitpid(replay, &status, 0);
  }
  close(replayOut);
  return 0;
}
