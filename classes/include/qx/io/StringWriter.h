// A writer that collects what it is given into a string.
#ifndef QX_IO_STRINGWRITER_H
#define QX_IO_STRINGWRITER_H

#include <qx/io/Writer.h>
#include <qx/lang/String.h>

namespace qx::io {

class QXCLASSES_API StringWriter : public Writer {
 public:
  explicit StringWriter(int32_t initialCapacity = 0);
  StringWriter(const StringWriter& other);
  StringWriter& operator=(const StringWriter& other);
  ~StringWriter() override;

  using Writer::write;
  void write(const char16_t* chars, int32_t length) override;
  // A copy of the collected text.
  String toString() const override;

 private:
  String m_text;
};

}  // namespace qx::io

#endif  // QX_IO_STRINGWRITER_H
