// Streams of single bits and bit fields, most significant bit first.
#ifndef QX_IO_BITSTREAMS_H
#define QX_IO_BITSTREAMS_H

#include <qx/io/Streams.h>

namespace qx::io {

class QXCLASSES_API BitInputStream : public FilterInputStream {
 public:
  explicit BitInputStream(InputStream* in);
  BitInputStream(const BitInputStream&) = delete;
  BitInputStream& operator=(const BitInputStream&) = delete;
  ~BitInputStream() override;

  using FilterInputStream::read;
  // Bytes assembled from the next 8 bits each; the count, or -1 when none.
  int32_t read(signed char* buffer, int32_t length) override;
  // The next 8 bits as 0 to 255, or -1 at the end.
  int32_t read() override;
  // The next bitCount bits (1 to 32, else qx::ResultException
  // E_INVALIDARG) as an unsigned value, or -1 when the stream ends first.
  virtual int64_t read(int32_t bitCount);
  // 0 or 1, or -1 at the end.
  virtual int32_t readBit();

 private:
  uint32_t m_current;
  uint32_t m_bitsLeft;  // unread bits of m_current, 0 to 8
};

class QXCLASSES_API BitOutputStream : public FilterOutputStream {
 public:
  explicit BitOutputStream(OutputStream* out);
  BitOutputStream(const BitOutputStream&) = delete;
  BitOutputStream& operator=(const BitOutputStream&) = delete;
  ~BitOutputStream() override;

  using FilterOutputStream::write;
  void write(const signed char* data, int32_t length) override;
  // The byte's 8 bits.
  void write(signed char byte) override;
  // The low bitCount bits of value, highest first. A bitCount outside 1 to
  // 32 throws qx::ResultException (E_INVALIDARG); a value that does not
  // fit throws qx::RangeErrorException "Number out of range".
  virtual void write(uint32_t value, int32_t bitCount);
  virtual void writeBit(bool bit);
  // Pads the pending bits with zeros to a byte, writes it, and flushes the
  // wrapped stream.
  void flush() override;

 private:
  uint8_t m_pending;
  uint32_t m_count;  // pending bits, 0 to 7
};

}  // namespace qx::io

#endif  // QX_IO_BITSTREAMS_H
