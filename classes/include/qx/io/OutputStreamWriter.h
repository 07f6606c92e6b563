// Characters encoded onto a byte stream through a character-set encoder.
#ifndef QX_IO_OUTPUTSTREAMWRITER_H
#define QX_IO_OUTPUTSTREAMWRITER_H

#include <qx/io/OutputStream.h>
#include <qx/io/Writer.h>

namespace qx::text::charset {
class CharToByteConverter;
}

namespace qx::io {

class QXCLASSES_API OutputStreamWriter : public Writer {
 public:
  // A null encoding is the default encoding; an unknown one throws
  // qx::text::charset::UnknownEncodingException. The byte buffer holds
  // max(size, 6) bytes.
  OutputStreamWriter(OutputStream* out, const char16_t* encoding, int32_t size);
  OutputStreamWriter(const OutputStreamWriter&) = delete;
  OutputStreamWriter& operator=(const OutputStreamWriter&) = delete;
  ~OutputStreamWriter() override;

  using Writer::write;
  // Bytes may stay in the buffer until a later write or flush().
  void write(const char16_t* chars, int32_t length) override;
  void flush() override;
  // Releases the encoder and drops the buffered bytes, then closes the
  // output stream.
  void close() override;

  // Owned by the encoder; IoException "stream closed" once closed.
  virtual const char16_t* getEncodingName();

 private:
  void ensureOpen() const;
  void writeBuffer();

  OutputStream* m_out;
  text::charset::CharToByteConverter* m_encoder;  // one reference; null once closed
  int32_t m_size;
  signed char* m_bytes;
  int32_t m_count;
};

}  // namespace qx::io

#endif  // QX_IO_OUTPUTSTREAMWRITER_H
