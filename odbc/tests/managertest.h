// Programs that load the driver through unixODBC (isql, pyodbc): the
// driver registered by the project's script in a child's ODBCSYSINI, data
// sources on the SQL test engine, and the program run with standard input
// empty and its output (both streams) read back within a time limit.
#ifndef QLODBC_MANAGERTEST_H
#define QLODBC_MANAGERTEST_H

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbctest.h"

namespace managertest {

inline const char kDriverName[] = "Quillet ODBC Client Interface";

// Registers the build's driver in dir/odbcinst.ini (dir is ODBCSYSINI).
inline bool registerDriver(const std::string& dir) {
  const std::string script = qxtest::sourcePath("scripts/register-odbc.sh");
  return qlodbctest::runProgram({"/bin/bash", script, QX_TEST_INSTALL_DIR, dir}).first == 0;
}

// A data source of the driver on the engine's IPv4 port.
inline std::string dataSource(const std::string& name, uint16_t port, const std::string& extra = "") {
  return "[" + name + "]\nDriver = " + kDriverName + "\nServerName = 127.0.0.1." + std::to_string(port) +
         "\nLoopBack = Yes\n" + extra + "\n";
}

// The sanitizer runtimes this process runs with: a program that loads the
// sanitized driver needs them loaded first.
inline std::string sanitizerPreload() {
  std::string out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        if (name != nullptr && (std::strstr(name, "libasan.so") != nullptr || std::strstr(name, "libubsan.so") != nullptr)) {
          auto* text = static_cast<std::string*>(data);
          if (!text->empty()) *text += ":";
          *text += name;
        }
        return 0;
      },
      &out);
  return out;
}

// The manager's library, its functions bound at run time so that a test
// binary's own copies of the entry points never stand in for the
// manager's. The manager stays loaded, as in an application that links it:
// unloading it would drop what unixODBC itself keeps for the process, and
// the leak check at exit would report that instead of what the driver
// leaves behind once the manager has unloaded it.
struct Library {
  void* lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(dlsym(lib, name));
  }
  // An ODBC 3 environment and a connection handle in it.
  void allocate(SQLHENV* env, SQLHDBC* dbc) const {
    auto alloc = fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle");
    auto setEnv = fn<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
    EXPECT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env), SQL_SUCCESS);
    setEnv(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    EXPECT_EQ(alloc(SQL_HANDLE_DBC, *env, dbc), SQL_SUCCESS);
  }
};

// A connection through the manager to the data source "t" as u1, ended and
// freed with the object (after what a derived test session frees first).
struct Connection {
  const Library& m;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  bool connected = false;
  explicit Connection(const Library& lib) : m(lib) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    auto release = m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
    if (connected) m.fn<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect")(dbc);
    if (dbc != nullptr) release(SQL_HANDLE_DBC, dbc);
    if (env != nullptr) release(SQL_HANDLE_ENV, env);
  }
  bool connect() {
    auto connectFn = m.fn<SQLRETURN (*)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT)>(
        "SQLConnect");
    if (m.lib == nullptr || connectFn == nullptr) return false;
    m.allocate(&env, &dbc);
    if (dbc == nullptr) return false;
    SQLCHAR dsn[] = "t", user[] = "u1", password[] = "p1";
    connected = SQL_SUCCEEDED(connectFn(dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS));
    return connected;
  }
};

struct Run {
  int status = -1;  // exit code; -1 killed or not started
  std::string output;
};

// The program with `env` added to this process's environment, at most
// `seconds` long (then killed); standard input from `input` (a file name)
// when one is given.
inline Run run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int seconds = 60,
               const std::string& input = "") {
  Run r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const std::string preload = sanitizerPreload();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    for (const auto& e : env) putenv(strdup(e.c_str()));
    if (!preload.empty()) {
      setenv("LD_PRELOAD", preload.c_str(), 1);
      // The programs' own allocations are not the driver's leaks.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

}  // namespace managertest

#endif  // QLODBC_MANAGERTEST_H
