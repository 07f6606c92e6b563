// The terminal reader over a pseudo-terminal of this process.
#include <qxcore/qxdialog.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Gives each test a fresh pseudo-terminal pair: the test types into the master as a user would,
// while the reader under test works on the slave. Whatever the terminal echoes comes back on the
// master, so one process can check both the line that was read and what would have shown on
// screen.
class TerminalPty : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    if (m_master >= 0) close(m_master);
    if (m_slave >= 0) close(m_slave);
  }
  // Needs both flags, so a reader that put back only echo or only line mode after its read fails
  // the check.
  bool echoes() const {
    termios t;
    return tcgetattr(m_slave, &t) == 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ICANON) != 0;
  }
  // Until the reader has switched the terminal off (bounded).
  bool waitUnechoed() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (echoes()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void send(const std::string& keys) const {
    ASSERT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the terminal echoed back to the master side so far.
  std::string echoed() const {
    std::string out;
    char buf[256];
    for (;;) {
      pollfd p{m_master, POLLIN, 0};
      // The zero timeout takes only what is already there; a blocking read would hang when nothing
      // was echoed.
      if (poll(&p, 1, 0) <= 0) break;
      const ssize_t n = read(m_master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int m_master = -1;
  int m_slave = -1;
};

struct Read {
  QXRESULT hr = QX_E_FAIL;
  std::string text;
};

Read readLine(int fd, uint32_t size, uint32_t flags) {
  Read r;
  std::string buf(size, '\0');
  // Starts above the sizes used here, so a call that leaves the count unset yields an empty text
  // and not a read past buf.
  uint32_t n = 0xFFFFFFFFu;
  r.hr = QXTerminalReadLine(fd, buf.data(), size, flags, &n);
  if (n <= size) r.text.assign(buf.data(), n);
  return r;
}

}  // namespace

TEST_F(TerminalPty, IsAttachedOnlyForATerminal) {
  EXPECT_EQ(QXTerminalIsAttached(m_slave), 1);
  EXPECT_EQ(QXTerminalIsAttached(m_master), 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(QXTerminalIsAttached(fds[0]), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(QXTerminalIsAttached(-1), 0);
}

TEST_F(TerminalPty, UnechoedLineIsEditedAndTheTerminalPutBack) {
  struct Case {
    const char* name;
    std::string keys;
    uint32_t size;
    QXRESULT hr;
    std::string text;
  };
  // "ab\bc\r" stores a and b, drops b, adds c and turns the carriage return into a newline:
  // "ac\n". The literals split after \x7f because the c would otherwise count as a further hex
  // digit.
  const Case cases[] = {
      {"edit", "ab\bc\r", 16, QX_S_OK, "ac\n"},
      {"delete-key", "ab\x7f" "c\n", 16, QX_S_OK, "ac\n"},
      {"backspace-at-start", "\b\bx\r", 16, QX_S_OK, "x\n"},
      {"ctrl-z-first", "\x1a", 16, QX_S_OK, ""},
      {"ctrl-d", "pw\x04", 16, QX_S_OK, "pw"},
      {"ctrl-c", "se\x03", 16, QX_E_ABORT, ""},
      {"buffer-full", "abcdef", 3, QX_S_OK, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r;
    std::thread reader([&] { r = readLine(m_slave, c.size, QX_TERMINAL_NOECHO); });
    // Keys sent earlier would meet the terminal's own echo and line editing instead of the
    // reader's.
    ASSERT_TRUE(waitUnechoed());
    send(c.keys);
    reader.join();
    EXPECT_EQ(r.hr, c.hr);
    EXPECT_EQ(r.text, c.text);
    EXPECT_TRUE(echoes());
    EXPECT_EQ(echoed(), "");
    tcflush(m_slave, TCIFLUSH);  // keys past a full buffer
  }
}

TEST_F(TerminalPty, EchoedLineUsesTheTerminalsEditing) {
  // Both lines are queued before any read. One call takes one line, so "rest\n" must still be
  // there for the second.
  send("ab\x7f" "c\n" "rest\n");
  const Read r = readLine(m_slave, 64, 0);
  EXPECT_EQ(r.hr, QX_S_OK);
  EXPECT_EQ(r.text, "ac\n");
  EXPECT_TRUE(echoes());
  EXPECT_NE(echoed().find("rest"), std::string::npos);  // the terminal echoed the keys
  EXPECT_EQ(readLine(m_slave, 64, 0).text, "rest\n");
}

TEST(Terminal, ReadLineArgumentsAndEndOfInput) {
  uint32_t n = 7;
  char buf[8];
  EXPECT_EQ(QXTerminalReadLine(0, buf, sizeof buf, 0x2u, &n), QX_E_INVALIDARG);
  EXPECT_EQ(QXTerminalReadLine(0, nullptr, sizeof buf, 0, &n), QX_E_INVALIDARG);
  EXPECT_EQ(QXTerminalReadLine(0, buf, sizeof buf, 0, nullptr), QX_E_INVALIDARG);
  // A size of zero is a success with nothing read, unlike the null pointers above.
  EXPECT_EQ(QXTerminalReadLine(0, buf, 0, QX_TERMINAL_NOECHO, &n), QX_S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(QX_FAILED(QXTerminalReadLine(-1, buf, sizeof buf, 0, &n)));
  // A pipe is no terminal: the keys are taken as they come, the end of the
  // input ends the line.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k\by", 3), 3);
  // Without this close the reader would wait for more keys after the third byte.
  close(fds[1]);
  EXPECT_EQ(QXTerminalReadLine(fds[0], buf, sizeof buf, QX_TERMINAL_NOECHO, &n), QX_S_OK);
  // The k is stored, the backspace removes it and y remains, so n is 1.
  EXPECT_EQ(std::string(buf, n), "y");
  EXPECT_EQ(QXTerminalReadLine(fds[0], buf, sizeof buf, QX_TERMINAL_NOECHO, &n), QX_S_OK);
  EXPECT_EQ(n, 0u);
  close(fds[0]);
}
