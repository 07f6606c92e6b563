// The root of the character input streams: 16-bit characters, reads that
// return a count or -1 at the end of the data.
#ifndef QX_IO_READER_H
#define QX_IO_READER_H

#include <qx/io/IoException.h>

namespace qx::io {

class QXCLASSES_API Reader : public Object {
 public:
  Reader() noexcept;
  Reader(const Reader& other) noexcept;
  Reader& operator=(const Reader&) noexcept { return *this; }
  ~Reader() override;

  // Up to length characters; the number read, or -1 at the end.
  virtual int32_t read(char16_t* buffer, int32_t length) = 0;
  // One character as 0..65535, or -1 at the end.
  virtual int32_t read();
  // Reads and discards in chunks of at most 256; the number skipped.
  virtual int32_t skip(int32_t count);
  virtual int32_t available();
  virtual void close();
  virtual bool markSupported();
  virtual void mark(int32_t readLimit);
  // IoException "mark/reset not supported".
  virtual void reset();
};

}  // namespace qx::io

#endif  // QX_IO_READER_H
