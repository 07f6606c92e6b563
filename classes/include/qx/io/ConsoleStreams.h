// The standard streams and the unechoed console input for passwords.
#ifndef QX_IO_CONSOLESTREAMS_H
#define QX_IO_CONSOLESTREAMS_H

#include <cstdio>

#include <qx/io/InputStream.h>

namespace qx::io {

// The process's standard input. Never closes it.
class QXCLASSES_API StdioInputStream : public InputStream {
 public:
  StdioInputStream() noexcept;
  ~StdioInputStream() override;

  // One line of at most length - 1 bytes, its line end kept; -1 when
  // nothing was read.
  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override;
  int32_t read() override;
  // Seeks forward; the distance actually moved.
  int32_t skip(int32_t count) override;
};

class StdioFileOutputStream;

// The process's standard output. Arrays go straight to the descriptor,
// single bytes through the library's buffer: flush between the two to keep
// their order.
class QXCLASSES_API StdioOutputStream : public OutputStream {
 public:
  StdioOutputStream() noexcept;
  ~StdioOutputStream() override;

  using OutputStream::write;
  void write(const signed char* data, int32_t length) override;
  void write(signed char byte) override;
  void flush() override;

  // A new stream over standard error that does not own it.
  static Reference<StdioFileOutputStream> getStdErrorStream();

 protected:
  explicit StdioOutputStream(FILE* file) noexcept;
  FILE* m_file;
};

class QXCLASSES_API StdioFileOutputStream : public OutputStream {
 public:
  StdioFileOutputStream(FILE* file, bool owns) noexcept;
  StdioFileOutputStream(const StdioFileOutputStream&) = delete;
  StdioFileOutputStream& operator=(const StdioFileOutputStream&) = delete;
  // Closes an owned stream.
  ~StdioFileOutputStream() override;

  using OutputStream::write;
  void write(const signed char* data, int32_t length) override;
  void write(signed char byte) override;
  void flush() override;
  void close() override;

 private:
  FILE* m_file;
  bool m_owns;
};

// Keystrokes from the terminal without echo. Ctrl+Z or Ctrl+D ends the
// input, Ctrl+C throws qx::UserAbortException, backspace removes the last
// key kept, Enter is stored as 10 and ends the line. The terminal is put
// back on every way out, a SIGINT or SIGTERM during the read included.
class QXCLASSES_API MaskedConsoleInputStream : public InputStream {
 public:
  MaskedConsoleInputStream() noexcept;
  // Reads from this descriptor instead of standard input.
  explicit MaskedConsoleInputStream(int descriptor) noexcept;
  ~MaskedConsoleInputStream() override;

  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override;

 private:
  int m_descriptor;
};

}  // namespace qx::io

#endif  // QX_IO_CONSOLESTREAMS_H
