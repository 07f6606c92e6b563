// Reference answers from Python (codecs, struct, decimal, time zones, ...):
// one way to run python3 for every test, with no shell in between, a
// time-out, and a temporary folder that follows TMPDIR.
#ifndef QXTEST_PYTHON_ORACLE_H
#define QXTEST_PYTHON_ORACLE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qxtest_tempdir.h"

extern char** environ;

namespace qxtest {

// A test with a temporary folder of its own.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.valid()) << "cannot make a folder under " << tempRoot(); }
  TempDir tmp;
};

// A file of the source tree, by its path from the top.
inline std::string sourcePath(const std::string& relative) { return std::string(QX_TEST_SOURCE_DIR) + "/" + relative; }

struct PythonRun {
  int status = -1;  // exit code, 128 + signal, or -1 when python3 did not run or timed out
  std::string out;  // standard output (and standard error when merged)
  bool ok() const { return status == 0; }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      v.push_back(out.substr(start, nl - start));
    if (start < out.size()) v.push_back(out.substr(start));
    return v;
  }
  // Each line split at blanks.
  std::vector<std::vector<std::string>> fields() const {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& l : lines()) {
      std::istringstream words(l);
      std::vector<std::string> f;
      for (std::string w; words >> w;) f.push_back(w);
      rows.push_back(f);
    }
    return rows;
  }
};

struct PythonOptions {
  bool mergeErrors = false;  // standard error into `out` as well
  int timeoutSeconds = 120;
  std::vector<std::string> env;  // NAME=value entries set for python3 on top of this environment
};

// Runs python3 with the arguments.  A hung interpreter is killed at the
// time-out and gives status -1.
inline PythonRun spawnPython(std::vector<std::string> argvText, PythonOptions options) {
  PythonRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (options.mergeErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v(*e);
    bool replaced = false;
    for (const std::string& a : options.env) replaced = replaced || v.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0;
    if (!replaced) envText.push_back(v);
  }
  envText.insert(envText.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& v : envText) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool timedOut = false;
  char buf[65536];
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = options.timeoutSeconds * 1000LL - ((now.tv_sec - start.tv_sec) * 1000LL +
                                                              (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) run.status = -1;
  else if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
  return run;
}

// Runs `python3 -c program args...`.
inline PythonRun runPython(const std::string& program, const std::vector<std::string>& args = {},
                           PythonOptions options = {}) {
  std::vector<std::string> argv = {"python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnPython(std::move(argv), options);
}

// Runs a script file (a path of the source tree from the top, or absolute).
inline PythonRun runPythonScript(const std::string& script, const std::vector<std::string>& args = {},
                                 PythonOptions options = {}) {
  std::vector<std::string> argv = {"python3", script.empty() || script[0] == '/' ? script : sourcePath(script)};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnPython(std::move(argv), options);
}

// Reference answers that depend only on the program, its arguments and the
// machine's data (codecs, locales, zone rules) are kept in a file of the
// build: the many processes of a test run (one per test under CTest, and
// their children under other locales) start python3 once between them.
// Only answers of a successful run are kept. The program must not depend
// on the environment it inherits (TZ, LC_ALL, ...): that is not in the key.
inline PythonRun pythonCached(const std::string& program, const std::vector<std::string>& args = {},
                              PythonOptions options = {}) {
#ifdef QX_TEST_CACHE_DIR
  std::string key = program;
  for (const std::string& a : args) key += '\0' + a;
  for (const std::string& e : options.env) key += '\1' + e;
  key += options.mergeErrors ? "\2m" : "\2";
  char name[32];
  std::snprintf(name, sizeof name, "%016zx.out", std::hash<std::string>{}(key));
  const std::string dir = QX_TEST_CACHE_DIR;
  const std::string path = dir + "/" + name;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      PythonRun hit;
      hit.status = 0;
      hit.out = text.str();
      return hit;
    }
  }
  PythonRun run = runPython(program, args, options);
  if (run.ok()) {
    mkdir(dir.c_str(), 0777);
    const std::string part = path + "." + std::to_string(getpid());
    std::ofstream(part, std::ios::binary) << run.out;
    if (std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
  }
  return run;
#else
  return runPython(program, args, options);
#endif
}

}  // namespace qxtest

#endif  // QXTEST_PYTHON_ORACLE_H
