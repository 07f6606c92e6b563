// Standard streams and the masked console input.
#include <qx/io/ConsoleStreams.h>

#include <qxcore/qxdialog.h>
#include <qxcore/qxfile.h>

#include <cstring>

#include <unistd.h>

#include "io_internal.h"
#include "internal/syncutil.h"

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
  // A short count is a failure even when the call itself succeeded. The stdio error flag stays set
  // until cleared, so an earlier failed buffered write on the same FILE is reported here too.
  if (QX_FAILED(hr) || written < static_cast<uint32_t>(length) || ferror(file))
    ioFailure(u"stream write error");
}

// Goes through the stdio buffer, unlike writeDescriptor, so a flush between the two keeps their
// output in order.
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
  // fgetc answers EOF both for an error and for the end of input; the error flag tells them apart,
  // and only the end becomes -1.
  if (ferror(stdin)) ioFailure(u"stream read error");
  return c == EOF ? -1 : c;
}

int32_t StdioInputStream::read(signed char* buffer, int32_t length) {
  if (length <= 0) return 0;
  char* text = reinterpret_cast<char*>(buffer);
  // fgets stores at most length - 1 characters, stops after a newline and adds a terminator. With
  // length 8 and the input "abc" plus newline, the buffer holds four characters and a zero, and
  // the result is 4.
  const char* got = fgets(text, length, stdin);
  if (ferror(stdin)) ioFailure(u"stream read error");
  if (!got) return -1;
  return static_cast<int32_t>(strlen(text));
}

// Needs a seekable standard input: on a pipe or terminal ftell fails and the call ends as a seek
// error. The result is the difference in position, so going from 100 to 120 gives 20, and a
// backward move gives a negative number.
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

// Passing false for ownership makes close() a no-op and keeps the destructor from closing the
// process-wide stderr.
Reference<StdioFileOutputStream> StdioOutputStream::getStdErrorStream() {
  return Reference<StdioFileOutputStream>(new StdioFileOutputStream(stderr, false));
}

StdioFileOutputStream::StdioFileOutputStream(FILE* file, bool owns) noexcept : m_file(file), m_owns(owns) {}

StdioFileOutputStream::~StdioFileOutputStream() {
  // A destructor must not throw, so a failing fclose is only traced here, while close() reports it
  // to the caller.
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
  // A stream that does not own its FILE stays usable after close(), because m_file is left in
  // place.
  if (!m_owns) return;
  FILE* file = m_file;
  // The stream is gone after fclose whatever it answers.
  m_file = nullptr;
  // Both fields are cleared before fclose, so the destructor cannot close the FILE a second time
  // if the failure below throws. Later writes and flushes then fail on the null m_file, and
  // another close() returns at once.
  m_owns = false;
  if (file && fclose(file) != 0) ioFailure(u"stream write error");
}

// ---------------------------------------------------------------------------
// Masked console: the core's unechoed terminal read.

MaskedConsoleInputStream::MaskedConsoleInputStream() noexcept : m_descriptor(STDIN_FILENO) {}
MaskedConsoleInputStream::MaskedConsoleInputStream(int descriptor) noexcept : m_descriptor(descriptor) {}
MaskedConsoleInputStream::~MaskedConsoleInputStream() = default;

int32_t MaskedConsoleInputStream::read(signed char* buffer, int32_t length) {
  if (length <= 0) return 0;
  uint32_t count = 0;
  const QXRESULT hr = QXTerminalReadLine(m_descriptor, reinterpret_cast<char*>(buffer),
                                         static_cast<uint32_t>(length), QX_TERMINAL_NOECHO, &count);
  // Tested ahead of the general failure check so that an abort reaches the caller as its own
  // exception type and not as a read error.
  if (hr == QX_E_ABORT) throw UserAbortException();
  if (QX_FAILED(hr)) ioFailure(u"stream read error");
  // No characters at all is reported as -1, the end-of-input answer, so 0 comes back only for a
  // length that is not positive.
  return count != 0 ? static_cast<int32_t>(count) : -1;
}

}  // namespace qx::io
