// A reader with a character buffer, marks and line reading.
#ifndef QX_IO_BUFFEREDREADER_H
#define QX_IO_BUFFEREDREADER_H

#include <qx/io/BufferWindows.h>
#include <qx/io/Reader.h>

namespace qx::io {

class QXCLASSES_API BufferedReader : public Reader {
 public:
  // The buffer holds max(size, 16) characters.
  BufferedReader(Reader* in, int32_t size);
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;
  ~BufferedReader() override;

  int32_t read(char16_t* buffer, int32_t length) override;
  int32_t read() override;
  int32_t skip(int32_t count) override;
  int32_t available() override;
  // Frees the buffer (later calls throw "stream closed") and closes the
  // wrapped reader.
  void close() override;
  bool markSupported() override;
  void mark(int32_t readLimit) override;
  // "mark invalid" after the reader passed the limit, "stream not marked"
  // without a mark.
  void reset() override;

  // The next line without its terminator (CR, LF or CR LF) into line; the
  // number of characters placed there, or -1 at the end of the input.
  virtual int32_t readLine(String& line);

 private:
  friend struct detail::ReadWindow<BufferedReader, char16_t>;

  Reader* m_in;
  int32_t m_size;
  char16_t* m_buffer;
  int32_t m_position;
  int32_t m_count;
  int32_t m_markLimit;
  int32_t m_markPosition;  // -1 none, -2 dropped
};

}  // namespace qx::io

#endif  // QX_IO_BUFFEREDREADER_H
