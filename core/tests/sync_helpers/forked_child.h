// A child made by fork that runs one function and reports through a pipe:
// the test waits for its bytes with a time-out, kills it, and reaps it.
// The child only calls what the test gives it and ends with _exit.
#ifndef QXCORE_TESTS_FORKED_CHILD_H
#define QXCORE_TESTS_FORKED_CHILD_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qxtest {

class ForkedChild {
 public:
  // body gets the write end of the report pipe; its return value is the
  // child's exit code.
  explicit ForkedChild(const std::function<int(int reportFd)>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      _exit(body(fds[1]));
    }
    close(fds[1]);
    m_report = fds[0];
  }
  ~ForkedChild() {
    if (m_pid > 0) kill9();
    if (m_report >= 0) close(m_report);
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  // The next report byte, or -1 when none came in time or the child ended.
  int next(int timeoutMs = 10000) {
    pollfd p{m_report, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    unsigned char c;
    return read(m_report, &c, 1) == 1 ? c : -1;
  }

  // The exit code, waiting at most timeoutMs; -1 when killed or late.
  int exitCode(int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) break;
      if (r < 0 || std::chrono::steady_clock::now() > end) {
        kill9();
        return -1;
      }
      // Not a wait for another thread to block: polling the child's end.
      usleep(2000);
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill9() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_report = -1;
};

inline void report(int fd, unsigned char c) { (void)!write(fd, &c, 1); }

// In a child: becomes the user nobody (group and supplementary groups
// too). False when that is not possible.
inline bool dropToNobody() {
  const passwd* pw = getpwnam("nobody");
  if (!pw) return false;
  if (setgroups(0, nullptr) != 0) return false;
  if (setgid(pw->pw_gid) != 0) return false;
  return setuid(pw->pw_uid) == 0;
}

// The id of nobody, or -1.
inline int64_t nobodyUid() {
  const passwd* pw = getpwnam("nobody");
  return pw ? static_cast<int64_t>(pw->pw_uid) : -1;
}

}  // namespace qxtest

#endif  // QXCORE_TESTS_FORKED_CHILD_H
