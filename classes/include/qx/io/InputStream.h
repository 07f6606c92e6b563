// The two roots of the byte streams. Reads return a count, or -1 at the
// end of the data; lengths and counts are signed 32-bit.
#ifndef QX_IO_INPUTSTREAM_H
#define QX_IO_INPUTSTREAM_H

#include <qx/io/IoException.h>

namespace qx::io {

class QXCLASSES_API InputStream : public Object {
 public:
  InputStream() noexcept;
  InputStream(const InputStream& other) noexcept;
  InputStream& operator=(const InputStream&) noexcept { return *this; }
  ~InputStream() override;

  // Both forward to the signed form.
  virtual int32_t read(char* buffer, int32_t length);
  virtual int32_t read(unsigned char* buffer, int32_t length);
  // Up to length bytes; the number read, or -1 at the end.
  virtual int32_t read(signed char* buffer, int32_t length) = 0;
  // One byte as 0..255, or -1 at the end.
  virtual int32_t read();
  // Discards through a small scratch area; the number skipped.
  virtual int32_t skip(int32_t count);
  virtual int32_t available();
  virtual void close();
  virtual bool markSupported();
  virtual void mark(int32_t readLimit);
  // IoException "mark/reset not supported".
  virtual void reset();
};

class QXCLASSES_API OutputStream : public Object {
 public:
  OutputStream() noexcept;
  OutputStream(const OutputStream& other) noexcept;
  OutputStream& operator=(const OutputStream&) noexcept { return *this; }
  ~OutputStream() override;

  virtual void write(const char* data, int32_t length);
  virtual void write(const unsigned char* data, int32_t length);
  virtual void write(const signed char* data, int32_t length) = 0;
  virtual void write(signed char byte);
  virtual void flush();
  virtual void close();
};

}  // namespace qx::io

#endif  // QX_IO_INPUTSTREAM_H
