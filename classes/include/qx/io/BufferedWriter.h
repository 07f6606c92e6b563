// A writer that collects characters into a buffer before passing them on.
#ifndef QX_IO_BUFFEREDWRITER_H
#define QX_IO_BUFFEREDWRITER_H

#include <qx/io/BufferWindows.h>
#include <qx/io/Writer.h>

namespace qx::io {

class QXCLASSES_API BufferedWriter : public Writer {
 public:
  // The buffer holds max(size, 16) characters.
  BufferedWriter(Writer* out, int32_t size);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  ~BufferedWriter() override;

  using Writer::write;
  void write(const char16_t* chars, int32_t length) override;
  void write(char16_t ch) override;
  void flush() override;
  // Drops what the buffer holds, then closes the wrapped writer.
  void close() override;

 private:
  friend struct detail::WriteWindow<BufferedWriter, char16_t>;

  Writer* m_out;
  int32_t m_size;
  char16_t* m_buffer;
  int32_t m_count;
};

}  // namespace qx::io

#endif  // QX_IO_BUFFEREDWRITER_H
