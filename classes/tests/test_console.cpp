// Standard streams and the masked console over a pseudo-terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <qx/io/ConsoleStreams.h>

#include "qxtest_child.h"
#include "qxtest_text.h"

using qx::Reference;
using namespace qx::io;

namespace {

#if defined(__SANITIZE_THREAD__)
#define QX_TEST_DEFERRED_SIGNALS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_TEST_DEFERRED_SIGNALS 1
#endif
#endif
// ThreadSanitizer holds back a signal that arrives outside a blocking call
// until the thread leaves its next intercepted call. One that arrives just
// before the key read is only handled once a key ends that read.
#ifdef QX_TEST_DEFERRED_SIGNALS
constexpr bool kSignalsWaitForAKey = true;
#else
constexpr bool kSignalsWaitForAKey = false;
#endif

// Long enough for any loaded machine; a child past it is stuck.
constexpr int kChildMilliseconds = 20000;

// The child's wait status once it has ended, within the time; false, with
// the child left to its owner, when it is still running.
bool reap(pid_t pid, int* status) {
  return qxtest::waitUntil([&] { return waitpid(pid, status, WNOHANG) == pid; }, kChildMilliseconds);
}

// Ends and reaps a child that may still run.
void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string helperPath() {
  return (qxtest::hasEnv("QX_TEST_BIN_DIR") ? qxtest::env("QX_TEST_BIN_DIR") : std::string(".")) + "/qxtest_io_helper";
}

// The helper's masked console read on the slave side of a pty.
class ConsoleChild {
 public:
  ConsoleChild() {
    const std::string helper = helperPath();
    m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
      // A SIGINT or SIGTERM ignored or blocked by whoever started the tests
      // would stay so in the helper, which then never ends on one.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execl(helper.c_str(), helper.c_str(), "console", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ConsoleChild() {
    if (m_pid > 0) killAndReap(m_pid);
    if (m_master >= 0) close(m_master);
  }
  bool ok() const { return m_pid > 0 && m_master >= 0; }

  // Reads output until `token` appears or the child's side closes.
  std::string readUntil(const std::string& token) {
    while (m_out.find(token) == std::string::npos) {
      pollfd p{m_master, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      char buf[256];
      ssize_t n = ::read(m_master, buf, sizeof buf);
      if (n <= 0) break;
      m_out.append(buf, n);
    }
    return m_out;
  }
  // Waits until the terminal has been switched to unechoed mode.
  bool waitRaw() {
    for (int i = 0; i < 20000; ++i) {
      termios t;
      if (tcgetattr(m_master, &t) == 0 && !(t.c_lflag & ECHO)) return true;
      usleep(1000);
    }
    return false;
  }
  void send(const std::string& keys) { ASSERT_EQ(::write(m_master, keys.data(), keys.size()), (ssize_t)keys.size()); }
  void signal(int sig) { kill(m_pid, sig); }
  // The wait status, or -1 when the child did not end in time (it is
  // killed with the object).
  int waitExit() {
    int status = 0;
    if (!reap(m_pid, &status)) return -1;
    m_pid = -1;
    return status;
  }
  bool terminalEchoes() {
    termios t;
    return tcgetattr(m_master, &t) == 0 && (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
  }

 private:
  pid_t m_pid = -1;
  int m_master = -1;
  std::string m_out;
};

}  // namespace

TEST(IoConsole, MaskedKeysOverAPseudoTerminal) {
  struct Case {
    const char* name;
    std::string keys;
    const char* expected;
  };
  const Case cases[] = {
      {"edit", std::string("ab\bc\r"), "n=3 bytes=61630a echo=1 icanon=1"},
      {"delete-key", std::string("ab\x7f" "c\n"), "n=3 bytes=61630a echo=1 icanon=1"},
      {"backspace-at-start", std::string("\b\bx\r"), "n=2 bytes=780a echo=1 icanon=1"},
      {"ctrl-z", std::string("\x1a"), "n=-1 bytes= echo=1 icanon=1"},
      {"ctrl-d", std::string("pw\x04"), "n=2 bytes=7077 echo=1 icanon=1"},
      {"ctrl-c", std::string("se\x03"), "abort echo=1 icanon=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleChild child;
    ASSERT_TRUE(child.ok());
    child.readUntil("ready");
    ASSERT_TRUE(child.waitRaw());
    child.send(c.keys);
    const std::string out = child.readUntil("icanon=");
    child.readUntil("\n");
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    // Nothing typed was echoed.
    EXPECT_EQ(out.find("se"), std::string::npos);
    const int status = child.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A SIGINT from outside during the read: the terminal is put back before
// the signal ends the process.
TEST(IoConsole, InterruptRestoresTheTerminal) {
  ConsoleChild child;
  ASSERT_TRUE(child.ok());
  child.readUntil("ready");
  ASSERT_TRUE(child.waitRaw());
  EXPECT_FALSE(child.terminalEchoes());
  child.signal(SIGINT);
  // The key ends a read that holds the signal back; the handler then ends
  // the process before the key counts.
  if (kSignalsWaitForAKey) child.send("x");
  const int status = child.waitExit();
  ASSERT_NE(status, -1) << "the helper did not end on SIGINT";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(child.terminalEchoes());
}

TEST(IoConsole, ZeroLengthReadsNothing) {
  Reference<MaskedConsoleInputStream> in(new MaskedConsoleInputStream());
  signed char b;
  EXPECT_EQ(in->read(&b, 0), 0);
}

TEST(IoConsole, StdioInputReadsOneLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    close(fds[1]);
    Reference<StdioInputStream> in(new StdioInputStream());
    signed char buf[10];
    int32_t n = in->read(buf, 10);
    bool ok = n == 4 && std::memcmp(buf, "abc\n", 4) == 0;
    ok = ok && in->read() == 'x';
    ok = ok && in->read(buf, 10) == 1;  // "y" then the end of input
    ok = ok && in->read(buf, 10) == -1 && in->read() == -1;
    _exit(ok ? 0 : 1);
  }
  close(fds[0]);
  ASSERT_EQ(::write(fds[1], "abc\nxy", 6), 6);
  close(fds[1]);
  int status = 0;
  if (!reap(pid, &status)) {
    killAndReap(pid);
    FAIL() << "the reading child did not end";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(IoConsole, StdioOutputWritesAndStdErrorIsNotOwned) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    Reference<StdioOutputStream> out(new StdioOutputStream());
    out->write(static_cast<signed char>('1'));
    out->flush();
    out->write("23", 2);
    out->close();
    {
      Reference<StdioFileOutputStream> err = StdioOutputStream::getStdErrorStream();
      err->write("4", 1);
      err->close();
    }
    std::fputs("5", stderr);  // still open
    std::fflush(stderr);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, kChildMilliseconds) <= 0) break;
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (!reap(pid, &status)) {
    killAndReap(pid);
    FAIL() << "the writing child did not end; read " << got;
  }
  EXPECT_EQ(got, "12345");
}
