// Terminal input beside the dialog host: the unechoed key reader that the
// console streams and a prompting host share.
#include <qxcore/qxdialog.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "qxinternal.h"

namespace {

// One unechoed read at a time in the process: the signal handlers restore
// the terminal settings kept here.
constinit std::mutex g_rawLock;
volatile sig_atomic_t g_rawActive = 0;
int g_rawDescriptor = -1;
struct termios g_savedTerminal;
struct sigaction g_previousInt;
struct sigaction g_previousTerm;

extern "C" void restoreTerminalOnSignal(int sig) {
  if (g_rawActive) {
    tcsetattr(g_rawDescriptor, TCSANOW, &g_savedTerminal);
    g_rawActive = 0;
  }
  // The signal goes on to what was there before; it is blocked while this
  // handler runs, so it arrives as soon as the handler returns.
  sigaction(sig, sig == SIGINT ? &g_previousInt : &g_previousTerm, nullptr);
  raise(sig);
}

// Puts a terminal into unechoed key-at-a-time mode for one read and back
// on every way out of it; a descriptor that is no terminal is left alone.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : m_active(false) {
    if (!isatty(fd) || tcgetattr(fd, &g_savedTerminal) != 0) return;
    struct termios raw = g_savedTerminal;
    // ISIG off: Ctrl+C and Ctrl+Z arrive as keys, as the console gives them.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = &restoreTerminalOnSignal;
    sigemptyset(&handler.sa_mask);
    g_rawDescriptor = fd;
    sigaction(SIGINT, &handler, &g_previousInt);
    sigaction(SIGTERM, &handler, &g_previousTerm);
    g_rawActive = 1;
    m_active = true;
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) restore();
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() { restore(); }

 private:
  void restore() noexcept {
    if (!m_active) return;
    m_active = false;
    // Handlers off first, so that a late signal does not find the state
    // half gone.
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    if (g_rawActive) {
      g_rawActive = 0;
      tcsetattr(g_rawDescriptor, TCSANOW, &g_savedTerminal);
    }
  }

  bool m_active;
};

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kCtrlD = 4;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kDelete = 127;

// One key; 0 at the end of the input, -1 with errno on failure.
ssize_t readKey(int fd, unsigned char* key) {
  ssize_t n;
  do {
    n = ::read(fd, key, 1);
  } while (n < 0 && errno == EINTR);
  return n;
}

QXRESULT readUnechoed(int fd, char* buffer, uint32_t size, uint32_t* count) {
  std::lock_guard<std::mutex> one(g_rawLock);
  RawTerminal raw(fd);
  uint32_t i = 0;
  while (i < size) {
    unsigned char key = 0;
    const ssize_t n = readKey(fd, &key);
    if (n < 0) {
      *count = i;
      return qx::core::resultFromErrno(errno);
    }
    // A closed input ends the keys as Ctrl+Z does.
    if (n == 0 || key == kCtrlZ || key == kCtrlD) break;
    if (key == kCtrlC) {
      *count = 0;
      return QX_E_ABORT;
    }
    // Terminals here send DEL for the backspace key.
    if (key == kBackspace || key == kDelete) {
      if (i > 0) --i;
      continue;
    }
    if (key == '\r') key = '\n';
    buffer[i++] = static_cast<char>(key);
    if (key == '\n') break;
  }
  *count = i;
  return QX_S_OK;
}

QXRESULT readEchoed(int fd, char* buffer, uint32_t size, uint32_t* count) {
  uint32_t i = 0;
  while (i < size) {
    unsigned char key = 0;
    const ssize_t n = readKey(fd, &key);
    if (n < 0) {
      *count = i;
      return qx::core::resultFromErrno(errno);
    }
    if (n == 0) break;
    buffer[i++] = static_cast<char>(key);
    if (key == '\n') break;
  }
  *count = i;
  return QX_S_OK;
}

}  // namespace

QXCORE_API int32_t QXTerminalIsAttached(int32_t descriptor) { return descriptor >= 0 && isatty(descriptor) ? 1 : 0; }

QXCORE_API QXRESULT QXTerminalReadLine(int32_t descriptor, char* buffer, uint32_t size, uint32_t flags,
                                       uint32_t* count) {
  if (!count || (size > 0 && !buffer) || (flags & ~QX_TERMINAL_NOECHO) != 0) return QX_E_INVALIDARG;
  *count = 0;
  if (size == 0) return QX_S_OK;
  if (descriptor < 0) return qx::core::resultFromErrno(EBADF);
  return (flags & QX_TERMINAL_NOECHO) ? readUnechoed(descriptor, buffer, size, count)
                                      : readEchoed(descriptor, buffer, size, count);
}
