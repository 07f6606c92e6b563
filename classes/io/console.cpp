// Standard streams and the masked console input.
#include <qx/io/ConsoleStreams.h>

#include <qxcore/qxfile.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <termios.h>
#include <unistd.h>

#include "io_internal.h"
#include "sync/syncutil.h"

namespace qx::io {

namespace {

using io_internal::ioFailure;

// Straight to the descriptor, past the library's buffer; SIGPIPE is kept
// off by the core.
void writeDescriptor(FILE* file, const signed char* data, int32_t length) {
  if (length <= 0) return;
  const int fd = fileno(file);
  if (fd < 0) ioFailure(u"stream write error");
  uint32_t written = 0;
  const QXRESULT hr = QXFileWrite(fd, data, static_cast<uint32_t>(length), &written);
  if (QX_FAILED(hr) || written < static_cast<uint32_t>(length) || ferror(file))
    ioFailure(u"stream write error");
}

void writeByte(FILE* file, signed char byte) {
  if (fputc(static_cast<unsigned char>(byte), file) == EOF) ioFailure(u"stream write error");
}

void flushFile(FILE* file) {
  if (fflush(file) != 0) ioFailure(u"stream flush error");
}

}  // namespace

// ---------------------------------------------------------------------------
// Standard input

StdioInputStream::StdioInputStream() noexcept = default;
StdioInputStream::~StdioInputStream() = default;

int32_t StdioInputStream::read() {
  const int c = fgetc(stdin);
  if (ferror(stdin)) ioFailure(u"stream read error");
  return c == EOF ? -1 : c;
}

int32_t StdioInputStream::read(signed char* buffer, int32_t length) {
  if (length <= 0) return 0;
  char* text = reinterpret_cast<char*>(buffer);
  const char* got = fgets(text, length, stdin);
  if (ferror(stdin)) ioFailure(u"stream read error");
  if (!got) return -1;
  return static_cast<int32_t>(strlen(text));
}

int32_t StdioInputStream::skip(int32_t count) {
  const long before = ftell(stdin);
  if (before < 0 || fseek(stdin, count, SEEK_CUR) != 0) ioFailure(u"stream seek error");
  const long after = ftell(stdin);
  if (after < 0 || ferror(stdin)) ioFailure(u"stream seek error");
  return static_cast<int32_t>(after - before);
}

// ---------------------------------------------------------------------------
// Standard output and error

StdioOutputStream::StdioOutputStream() noexcept : m_file(stdout) {}
StdioOutputStream::StdioOutputStream(FILE* file) noexcept : m_file(file) {}
StdioOutputStream::~StdioOutputStream() = default;

void StdioOutputStream::write(const signed char* data, int32_t length) { writeDescriptor(m_file, data, length); }
void StdioOutputStream::write(signed char byte) { writeByte(m_file, byte); }
void StdioOutputStream::flush() { flushFile(m_file); }

Reference<StdioFileOutputStream> StdioOutputStream::getStdErrorStream() {
  return Reference<StdioFileOutputStream>(new StdioFileOutputStream(stderr, false));
}

StdioFileOutputStream::StdioFileOutputStream(FILE* file, bool owns) noexcept : m_file(file), m_owns(owns) {}

StdioFileOutputStream::~StdioFileOutputStream() {
  if (m_owns && m_file && fclose(m_file) != 0) sync::traceIgnoredFailure(u"StdioFileOutputStream close", E_FAIL);
}

void StdioFileOutputStream::write(const signed char* data, int32_t length) {
  if (!m_file) ioFailure(u"stream write error");
  writeDescriptor(m_file, data, length);
}

void StdioFileOutputStream::write(signed char byte) {
  if (!m_file) ioFailure(u"stream write error");
  writeByte(m_file, byte);
}

void StdioFileOutputStream::flush() {
  if (!m_file) ioFailure(u"stream flush error");
  flushFile(m_file);
}

void StdioFileOutputStream::close() {
  if (!m_owns) return;
  FILE* file = m_file;
  // The stream is gone after fclose whatever it answers.
  m_file = nullptr;
  m_owns = false;
  if (file && fclose(file) != 0) ioFailure(u"stream write error");
}

// ---------------------------------------------------------------------------
// Masked console

namespace {

// One masked read at a time in the process: the signal handlers restore
// the terminal settings kept here.
std::mutex g_consoleMutex;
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

// Puts the terminal into unechoed key-at-a-time mode for one read and
// back on every way out of it.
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

}  // namespace

MaskedConsoleInputStream::MaskedConsoleInputStream() noexcept : m_descriptor(STDIN_FILENO) {}
MaskedConsoleInputStream::MaskedConsoleInputStream(int descriptor) noexcept : m_descriptor(descriptor) {}
MaskedConsoleInputStream::~MaskedConsoleInputStream() = default;

int32_t MaskedConsoleInputStream::read(signed char* buffer, int32_t length) {
  if (length <= 0) return 0;
  std::lock_guard<std::mutex> one(g_consoleMutex);
  RawTerminal raw(m_descriptor);
  int32_t i = 0;
  while (i < length) {
    unsigned char key = 0;
    ssize_t n;
    do {
      n = ::read(m_descriptor, &key, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) ioFailure(u"stream read error");
    // A closed input ends the keys as Ctrl+Z does.
    if (n == 0 || key == kCtrlZ || key == kCtrlD) break;
    if (key == kCtrlC) throw UserAbortException();
    // Terminals here send DEL for the backspace key.
    if (key == kBackspace || key == kDelete) {
      if (i > 0) --i;
      continue;
    }
    if (key == '\r') key = '\n';
    buffer[i++] = static_cast<signed char>(key);
    if (key == '\n') break;
  }
  return i != 0 ? i : -1;
}

}  // namespace qx::io
