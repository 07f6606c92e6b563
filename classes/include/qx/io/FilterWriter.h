// A writer that forwards every operation to the writer it wraps.
#ifndef QX_IO_FILTERWRITER_H
#define QX_IO_FILTERWRITER_H

#include <qx/io/Writer.h>

namespace qx::io {

class QXCLASSES_API FilterWriter : public Writer {
 public:
  // The wrapped writer must not be null; one reference is held.
  explicit FilterWriter(Writer* out);
  FilterWriter(const FilterWriter& other);
  FilterWriter& operator=(const FilterWriter& other);
  ~FilterWriter() override;

  void write(const String& text) override;
  void write(const char16_t* text) override;
  void write(const char16_t* chars, int32_t length) override;
  void write(char16_t ch) override;
  void flush() override;
  void close() override;

 protected:
  Writer* m_out;
};

}  // namespace qx::io

#endif  // QX_IO_FILTERWRITER_H
