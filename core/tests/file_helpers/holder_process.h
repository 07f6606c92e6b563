// Starts the shared-memory holder program and talks to it line by line.
#ifndef QXTEST_HOLDER_PROCESS_H
#define QXTEST_HOLDER_PROCESS_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qxtest_text.h"

extern char** environ;

namespace qxtest {

// A namespace of its own for every test process, so that parallel tests
// never meet and leftovers can be counted.
inline std::string ipcNamespace() { return "qxt" + std::to_string(getpid()); }
inline void useOwnIpcNamespace() { setenv("QX_IPC_NAMESPACE", ipcNamespace().c_str(), 1); }

// Entries of /dev/shm that belong to this process's namespace.
inline std::vector<std::string> shmLeftovers() {
  std::vector<std::string> found;
  std::string prefix = ipcNamespace() + ".";
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

// The build's program folder; beside the test binary when no one says.
class HolderProcess {
 public:
  explicit HolderProcess(const std::vector<std::string>& args) {
    std::string path = binDir() + "/qxtest_shm_holder";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    m_toChild = in[1];
    m_fromChild = out[0];
  }
  ~HolderProcess() {
    release();
    wait();
    if (m_fromChild >= 0) close(m_fromChild);
  }
  bool started() const { return m_pid > 0; }

  // The next line the holder printed, without its newline; "" at the end.
  std::string readLine() {
    std::string line;
    char c;
    while (read(m_fromChild, &c, 1) == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }
  // Reads lines until one starts with `key` and returns the rest.
  std::string value(const std::string& key) {
    for (;;) {
      std::string l = readLine();
      if (l.empty()) return "<eof>";
      if (l.rfind(key, 0) == 0) return l.substr(key.size());
    }
  }
  // Lets the holder close what it holds and end.
  void release() {
    if (m_toChild >= 0) close(m_toChild);
    m_toChild = -1;
  }
  void kill9() {
    if (m_pid > 0) kill(m_pid, SIGKILL);
  }
  // The exit status (-1 when killed or not started).
  int wait() {
    if (m_pid <= 0) return m_status;
    int st = 0;
    while (waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  int m_toChild = -1;
  int m_fromChild = -1;
  int m_status = -1;
};

// A test of named sections in a namespace of its own: every test closes
// what it opened, so nothing of the namespace may remain.
class OwnIpcNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override { useOwnIpcNamespace(); }
  void TearDown() override { EXPECT_TRUE(shmLeftovers().empty()); }

  static std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
  }
};

}  // namespace qxtest

#endif
