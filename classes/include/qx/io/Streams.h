// Filtering, byte-array, buffered and discarding streams. A stream that
// wraps another holds a counted reference to it; close() closes the
// wrapped stream too, while destroying only releases it. Nothing flushes
// in close() or in a destructor: callers flush first.
#ifndef QX_IO_STREAMS_H
#define QX_IO_STREAMS_H

#include <qx/io/BufferWindows.h>
#include <qx/io/InputStream.h>

namespace qx::io {

class QXCLASSES_API FilterInputStream : public InputStream {
 public:
  // The wrapped stream must not be null.
  explicit FilterInputStream(InputStream* in);
  FilterInputStream(const FilterInputStream& other);
  FilterInputStream& operator=(const FilterInputStream& other);
  ~FilterInputStream() override;

  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override;
  int32_t read() override;
  int32_t skip(int32_t count) override;
  int32_t available() override;
  void close() override;
  bool markSupported() override;
  void mark(int32_t readLimit) override;
  void reset() override;

 protected:
  InputStream* m_in;  // one reference held
};

class QXCLASSES_API FilterOutputStream : public OutputStream {
 public:
  explicit FilterOutputStream(OutputStream* out);
  FilterOutputStream(const FilterOutputStream& other);
  FilterOutputStream& operator=(const FilterOutputStream& other);
  ~FilterOutputStream() override;

  using OutputStream::write;
  void write(const signed char* data, int32_t length) override;
  void write(signed char byte) override;
  void flush() override;
  void close() override;

 protected:
  OutputStream* m_out;  // one reference held
};

class QXCLASSES_API ByteArrayInputStream : public InputStream {
 public:
  // Copies the bytes.
  ByteArrayInputStream(const signed char* data, int32_t length);
  ByteArrayInputStream(const ByteArrayInputStream&) = delete;
  ByteArrayInputStream& operator=(const ByteArrayInputStream&) = delete;
  ~ByteArrayInputStream() override;

  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override;

 private:
  signed char* m_data;
  int32_t m_length;
  int32_t m_position;
};

class QXCLASSES_API ByteArrayOutputStream : public OutputStream {
 public:
  explicit ByteArrayOutputStream(int32_t initialCapacity = 256);
  ByteArrayOutputStream(const ByteArrayOutputStream&) = delete;
  ByteArrayOutputStream& operator=(const ByteArrayOutputStream&) = delete;
  ~ByteArrayOutputStream() override;

  using OutputStream::write;
  void write(const signed char* data, int32_t length) override;

  // Decodes the bytes in the default encoding.
  String toString() const override;
  // Decodes them in the named encoding (null: the default one).
  String toString(const QXWCHAR* encoding) const;

  // Count 0; the array is kept.
  void reset() noexcept { m_count = 0; }
  int32_t getSize() const noexcept { return m_count; }
  int32_t getCapacity() const noexcept { return m_capacity; }
  const signed char* getBytes() const noexcept { return m_data; }
  // Copies min(max, count) bytes; returns that number.
  int32_t getBytes(signed char* destination, int32_t max) const;
  // All held bytes in one write.
  void writeTo(OutputStream* out) const;

 protected:
  // Grows to n * 5 / 4 when the capacity is below n.
  void ensureCapacity(int32_t n);
  // Exactly n; keeps min(count, n) bytes.
  void reallocBuffer(int32_t n);

 private:
  signed char* m_data;
  int32_t m_count;
  int32_t m_capacity;
};

class QXCLASSES_API BufferedInputStream : public InputStream {
 public:
  // The buffer holds max(size, 16) bytes.
  BufferedInputStream(InputStream* in, int32_t size);
  BufferedInputStream(const BufferedInputStream&) = delete;
  BufferedInputStream& operator=(const BufferedInputStream&) = delete;
  ~BufferedInputStream() override;

  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override;
  int32_t read() override;
  int32_t skip(int32_t count) override;
  int32_t available() override;
  // Frees the buffer (later calls throw "stream closed") and closes the
  // wrapped stream.
  void close() override;
  bool markSupported() override;
  void mark(int32_t readLimit) override;
  // "mark invalid" after the reader passed the limit, "stream not marked"
  // without a mark.
  void reset() override;

 private:
  friend struct detail::ReadWindow<BufferedInputStream, signed char>;

  InputStream* m_in;
  int32_t m_size;
  signed char* m_buffer;
  int32_t m_position;
  int32_t m_count;
  int32_t m_markLimit;
  int32_t m_markPosition;  // -1 none, -2 dropped
};

class QXCLASSES_API BufferedOutputStream : public OutputStream {
 public:
  BufferedOutputStream(OutputStream* out, int32_t size);
  BufferedOutputStream(const BufferedOutputStream&) = delete;
  BufferedOutputStream& operator=(const BufferedOutputStream&) = delete;
  ~BufferedOutputStream() override;

  using OutputStream::write;
  void write(const signed char* data, int32_t length) override;
  void write(signed char byte) override;
  void flush() override;
  // Drops what the buffer holds, then closes the wrapped stream.
  void close() override;

 private:
  friend struct detail::WriteWindow<BufferedOutputStream, signed char>;

  OutputStream* m_out;
  int32_t m_size;
  signed char* m_buffer;
  int32_t m_count;
};

class QXCLASSES_API NullOutputStream : public OutputStream {
 public:
  NullOutputStream() noexcept;
  ~NullOutputStream() override;

  using OutputStream::write;
  void write(const signed char* data, int32_t length) override;
  void write(signed char byte) override;
  void flush() override;
  void close() override;
};

}  // namespace qx::io

#endif  // QX_IO_STREAMS_H
