// Seeing another thread or process blocked, instead of sleeping and hoping
// it got there: the kernel's view of the task (/proc) says whether it is
// asleep inside a system call. Every wait is bounded.
#ifndef QXTEST_BLOCKED_H
#define QXTEST_BLOCKED_H

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qxtest {

constexpr std::chrono::milliseconds kBlockedLimit{20000};

// The state letter of a task ("R", "S", "D", ...) from its stat file, 0
// when the task is gone. The name in parentheses may hold anything, so
// the state is read after the last ')'.
inline char taskState(const std::string& taskDir) {
  std::ifstream in(taskDir + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

// Whether the task sleeps in a system call: asleep (S or D) and, where the
// kernel tells it, stopped inside a call rather than running or faulting.
inline bool taskBlocked(const std::string& taskDir) {
  const char state = taskState(taskDir);
  if (state != 'S' && state != 'D') return false;
  std::ifstream in(taskDir + "/syscall");
  std::string first;
  if (!(in >> first)) return true;  // not shown to us: the state must do
  return first != "running" && first != "-1";
}

// True once the task is seen blocked, false when it is gone or `limit`
// passed first.
inline bool waitTaskBlocked(const std::string& taskDir, std::chrono::milliseconds limit = kBlockedLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (taskBlocked(taskDir)) return true;
    if (taskState(taskDir) == 0 || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
}

// A child (or any) process whose only or main thread should block.
inline bool waitProcessBlocked(pid_t pid, std::chrono::milliseconds limit = kBlockedLimit) {
  return waitTaskBlocked("/proc/" + std::to_string(pid), limit);
}

// A thread of this process that is about to make a call that should block:
// it says so with entering() right before the call, the test waits with
// waitBlocked() before it looks at what the call must not have done yet.
class BlockedWatch {
 public:
  void entering() noexcept { m_tid.store(::gettid(), std::memory_order_release); }
  bool waitBlocked(std::chrono::milliseconds limit = kBlockedLimit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    pid_t tid;
    while ((tid = m_tid.load(std::memory_order_acquire)) == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return waitTaskBlocked("/proc/self/task/" + std::to_string(tid), left);
  }

 private:
  std::atomic<pid_t> m_tid{0};
};

}  // namespace qxtest

#endif  // QXTEST_BLOCKED_H
