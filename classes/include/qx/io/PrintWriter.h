// Text forms of values written through a wrapped writer. Records no error
// state: failures of the wrapped writer pass through.
#ifndef QX_IO_PRINTWRITER_H
#define QX_IO_PRINTWRITER_H

#include <qx/io/FilterWriter.h>

namespace qx::io {

class QXCLASSES_API PrintWriter : public FilterWriter {
 public:
  // With autoFlush every println flushes the wrapped writer.
  PrintWriter(Writer* out, bool autoFlush);
  PrintWriter(const PrintWriter& other);
  PrintWriter& operator=(const PrintWriter& other);
  ~PrintWriter() override;

  virtual void print(const String& text);
  // Narrow text in the default encoding.
  virtual void print(const char* text);
  virtual void print(const char16_t* text);
  virtual void print(double value);
  virtual void print(float value);
  virtual void print(int64_t value);
  virtual void print(int32_t value);
  virtual void print(char16_t ch);
  virtual void print(bool value);
  // The same followed by one LF (no CR).
  virtual void println(const String& text);
  virtual void println(const char* text);
  virtual void println(const char16_t* text);
  virtual void println(double value);
  virtual void println(float value);
  virtual void println(int64_t value);
  virtual void println(int32_t value);
  virtual void println(char16_t ch);
  virtual void println(bool value);
  virtual void println();

 private:
  void endLine();

  bool m_autoFlush;
};

}  // namespace qx::io

#endif  // QX_IO_PRINTWRITER_H
