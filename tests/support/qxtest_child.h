// Child processes of the tests: the running test binary again with an
// environment of its own (for what only shows under another locale, time
// zone or preloaded library, which a process cannot switch for itself),
// and helper programs of the build.
#ifndef QXTEST_CHILD_H
#define QXTEST_CHILD_H

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qxtest {

struct ChildRun {
  int status = -1;  // exit code, 128 + signal, or -1 when it could not run
  std::string output;  // standard output and error together
  // A filter that matched nothing would pass too: the test must have run.
  bool passedOne() const {
    return status == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos &&
           output.find("SKIPPED") == std::string::npos;
  }
};

// A namespace of named objects for the child that runs `test`, apart from
// its parent's, its siblings' and other runs': what one test publishes is
// never found by another running beside it.
inline std::string childIpcNamespace(const std::string& prefix, const std::string& test) {
  return "QX_IPC_NAMESPACE=" + prefix + std::to_string(getpid()) + "_" +
         std::to_string(std::hash<std::string>{}(test) % 100000);
}

// The child gets this process's environment without the GTEST_ variables
// and those starting with any of `drop`, plus `add`.
inline ChildRun runSelf(const std::string& filter, const std::vector<std::string>& add,
                        const std::vector<std::string>& drop = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    bool keep = v.rfind("GTEST_", 0) != 0;
    for (const auto& d : drop) keep = keep && v.rfind(d, 0) != 0;
    if (keep) env.push_back(v);
  }
  for (const auto& a : add) env.push_back(a);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string exe = "/proc/self/exe";
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {exe.data(), filterArg.data(), nullptr};
  ChildRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Starts a helper program of the build with these arguments (the first is
// its path); with stdoutRead, its standard output comes back through a pipe.
inline pid_t spawnProgram(const std::vector<std::string>& args, int* stdoutRead = nullptr) {
  int fds[2] = {-1, -1};
  if (stdoutRead && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (stdoutRead) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (stdoutRead) {
    close(fds[1]);
    *stdoutRead = fds[0];
  }
  return pid;
}

// The program's exit code, -1 when it did not exit by itself.
inline int exitCodeOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a test engine without a shell (posix_spawnp: a bare name is looked
// up in PATH) in this process's environment, its standard error appended to
// errPath, and reads its standard output until ready(text) holds, at most
// `seconds`. The text read; *pid is -1 and *error set when it did not start.
template <typename Ready>
std::string spawnEngine(std::vector<std::string> args, const std::string& errPath, Ready ready, pid_t* pid,
                        std::string* error, int seconds = 10) {
  *pid = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return "";
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string said;
  if (rc != 0) {
    close(fds[0]);
    *pid = -1;
    *error = "cannot start " + args[0] + ": " + std::strerror(rc);
    return said;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready(said)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  return said;
}

// Polls done() every 5 ms until it holds (true) or the time is up (false).
template <typename Done>
bool waitUntil(Done done, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qxtest

#endif  // QXTEST_CHILD_H
