// The root of the character output streams.
#ifndef QX_IO_WRITER_H
#define QX_IO_WRITER_H

#include <qx/io/IoException.h>

namespace qx::io {

class QXCLASSES_API Writer : public Object {
 public:
  Writer() noexcept;
  Writer(const Writer& other) noexcept;
  Writer& operator=(const Writer&) noexcept { return *this; }
  ~Writer() override;

  // The string's characters under its read lock (a failing lock throws
  // qx::ResultException with its code).
  virtual void write(const String& text);
  // Up to the terminating 0.
  virtual void write(const char16_t* text);
  virtual void write(const char16_t* chars, int32_t length) = 0;
  virtual void write(char16_t ch);
  virtual void flush();
  virtual void close();
};

}  // namespace qx::io

#endif  // QX_IO_WRITER_H
