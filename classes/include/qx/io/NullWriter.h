// A writer that discards everything.
#ifndef QX_IO_NULLWRITER_H
#define QX_IO_NULLWRITER_H

#include <qx/io/Writer.h>

namespace qx::io {

// Stands in where a Writer is required but no output is wanted. It overrides the write forms,
// flush and close itself and holds no target writer.
class QXCLASSES_API NullWriter : public Writer {
 public:
  NullWriter() noexcept;
  ~NullWriter() override;

  void write(const String& text) override;
  void write(const char16_t* text) override;
  void write(const char16_t* chars, int32_t length) override;
  void write(char16_t ch) override;
  void flush() override;
  void close() override;
};

}  // namespace qx::io

#endif  // QX_IO_NULLWRITER_H
