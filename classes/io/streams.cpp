// Stream roots, filters, byte-array, buffered and discarding streams.
#include <qx/io/Streams.h>

#include <qx/text/charset/ByteToCharConverter.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io_internal.h"

namespace qx::io {

// Base must be the direct base class, since its constructor is called in the initializer list.
#define QX_DEFINE_IO_EXCEPTION(Name, Base)                     \
  Name::Name() = default;                                      \
  Name::Name(const String& description) : Base(description) {} \
  Name::Name(const Name& other) = default;                     \
  Name& Name::operator=(const Name& other) {                   \
    Base::operator=(other);                                    \
    return *this;                                              \
  }                                                            \
  Name::~Name() = default;

// UnexpectedEOFException derives from Exception, not from IoException, so a handler for
// IoException catches TimeoutException but not this one.
QX_DEFINE_IO_EXCEPTION(IoException, Exception)
QX_DEFINE_IO_EXCEPTION(TimeoutException, IoException)
QX_DEFINE_IO_EXCEPTION(UnexpectedEOFException, Exception)

#undef QX_DEFINE_IO_EXCEPTION

namespace {

using io_internal::allocArray;
using io_internal::ioFailure;
using io_internal::retained;
using Window = detail::ReadWindow<BufferedInputStream, signed char>;
using WWindow = detail::WriteWindow<BufferedOutputStream, signed char>;

}  // namespace

// ---------------------------------------------------------------------------
// Roots

InputStream::InputStream() noexcept = default;
InputStream::InputStream(const InputStream&) noexcept : Object() {}
InputStream::~InputStream() = default;

// The char and unsigned char forms only cast the pointer, so a derived stream needs to supply just
// the signed char form.
int32_t InputStream::read(char* buffer, int32_t length) {
  return read(reinterpret_cast<signed char*>(buffer), length);
}
int32_t InputStream::read(unsigned char* buffer, int32_t length) {
  return read(reinterpret_cast<signed char*>(buffer), length);
}

// The cast to unsigned char returns the byte 0xFF as 255; without it that byte would look like -1,
// the end of the input.
int32_t InputStream::read() {
  signed char b = 0;
  if (read(&b, 1) <= 0) return -1;
  return static_cast<unsigned char>(b);
}

int32_t InputStream::skip(int32_t count) {
  signed char scratch[256];
  int32_t skipped = 0;
  while (skipped < count) {
    const int32_t n = read(scratch, std::min<int32_t>(count - skipped, sizeof scratch));
    // 0 would loop for ever on a stream that has nothing now.
    if (n <= 0) break;
    skipped += n;
  }
  return skipped;
}

int32_t InputStream::available() { return 0; }
void InputStream::close() {}
bool InputStream::markSupported() { return false; }
// A mark is ignored here without an error and it is reset that throws, so callers should ask
// markSupported first.
void InputStream::mark(int32_t) {}
void InputStream::reset() { ioFailure(u"mark/reset not supported"); }

OutputStream::OutputStream() noexcept = default;
OutputStream::OutputStream(const OutputStream&) noexcept : Object() {}
OutputStream::~OutputStream() = default;

void OutputStream::write(const char* data, int32_t length) {
  write(reinterpret_cast<const signed char*>(data), length);
}
void OutputStream::write(const unsigned char* data, int32_t length) {
  write(reinterpret_cast<const signed char*>(data), length);
}
void OutputStream::write(signed char byte) { write(&byte, 1); }
void OutputStream::flush() {}
void OutputStream::close() {}

// ---------------------------------------------------------------------------
// Filters

FilterInputStream::FilterInputStream(InputStream* in) : m_in(retained(in)) {}
// The copy shares the wrapped stream and holds its own reference to it, so reading through one
// filter moves the other along too.
FilterInputStream::FilterInputStream(const FilterInputStream& other)
    : InputStream(other), m_in(retained(other.m_in)) {}
FilterInputStream& FilterInputStream::operator=(const FilterInputStream& other) {
  InputStream* old = m_in;
  m_in = retained(other.m_in);
  old->Release();
  return *this;
}
FilterInputStream::~FilterInputStream() { m_in->Release(); }

// Each call goes to its counterpart on the wrapped stream instead of InputStream's default, so
// that stream's own read, skip and mark are the ones used.
int32_t FilterInputStream::read(signed char* buffer, int32_t length) { return m_in->read(buffer, length); }
int32_t FilterInputStream::read() { return m_in->read(); }
int32_t FilterInputStream::skip(int32_t count) { return m_in->skip(count); }
int32_t FilterInputStream::available() { return m_in->available(); }
void FilterInputStream::close() { m_in->close(); }
bool FilterInputStream::markSupported() { return m_in->markSupported(); }
void FilterInputStream::mark(int32_t readLimit) { m_in->mark(readLimit); }
void FilterInputStream::reset() { m_in->reset(); }

FilterOutputStream::FilterOutputStream(OutputStream* out) : m_out(retained(out)) {}
FilterOutputStream::FilterOutputStream(const FilterOutputStream& other)
    : OutputStream(other), m_out(retained(other.m_out)) {}
FilterOutputStream& FilterOutputStream::operator=(const FilterOutputStream& other) {
  OutputStream* old = m_out;
  m_out = retained(other.m_out);
  old->Release();
  return *this;
}
FilterOutputStream::~FilterOutputStream() { m_out->Release(); }

void FilterOutputStream::write(const signed char* data, int32_t length) { m_out->write(data, length); }
void FilterOutputStream::write(signed char byte) { m_out->write(byte); }
void FilterOutputStream::flush() { m_out->flush(); }
void FilterOutputStream::close() { m_out->close(); }

// ---------------------------------------------------------------------------
// Byte arrays

ByteArrayInputStream::ByteArrayInputStream(const signed char* data, int32_t length)
    : m_data(nullptr), m_length(length > 0 ? length : 0), m_position(0) {
  // The bytes are copied, so the caller's array need not outlive the stream. A negative length
  // counts as 0, and data is then not touched.
  m_data = allocArray<signed char>(m_length);
  if (m_length) std::memcpy(m_data, data, static_cast<size_t>(m_length));
}

ByteArrayInputStream::~ByteArrayInputStream() { std::free(m_data); }

// The end is tested before the length, so an exhausted stream returns -1 even when no bytes are
// asked for. With 10 bytes and position 8, a read of 5 returns 2 and the next one -1.
int32_t ByteArrayInputStream::read(signed char* buffer, int32_t length) {
  if (m_position >= m_length) return -1;
  if (length <= 0) return 0;
  const int32_t n = std::min(length, m_length - m_position);
  std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
  m_position += n;
  return n;
}

ByteArrayOutputStream::ByteArrayOutputStream(int32_t initialCapacity)
    : m_data(nullptr), m_count(0), m_capacity(initialCapacity > 0 ? initialCapacity : 0) {
  m_data = allocArray<signed char>(m_capacity);
}

ByteArrayOutputStream::~ByteArrayOutputStream() { std::free(m_data); }

void ByteArrayOutputStream::write(const signed char* data, int32_t length) {
  if (length <= 0) return;
  // A count that would pass 2^31 cannot be held.
  if (length > INT32_MAX - m_count) throw std::bad_alloc();
  const int32_t need = m_count + length;
  if (need > m_capacity) {
    // A quarter is added so that many small writes do not reallocate each time: a need of 100
    // bytes allocates 125. The product is taken in 64 bits because need * 5 leaves the int32_t
    // range from about 429 million.
    const int64_t grown = static_cast<int64_t>(need) * 5 / 4;
    reallocBuffer(static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX)));
  }
  std::memcpy(m_data + m_count, data, static_cast<size_t>(length));
  m_count = need;
}

// Here n is the total wanted, including the bytes already held, not the room to add.
void ByteArrayOutputStream::ensureCapacity(int32_t n) {
  if (m_capacity < n) reallocBuffer(static_cast<int32_t>(std::min<int64_t>(int64_t{n} * 5 / 4, INT32_MAX)));
}

// The new block is allocated before the old one is freed, so a failed allocation leaves the
// contents as they were. An n below m_count cuts the contents to n bytes.
void ByteArrayOutputStream::reallocBuffer(int32_t n) {
  if (n < 0) n = 0;
  signed char* fresh = allocArray<signed char>(n);
  const int32_t keep = std::min(m_count, n);
  if (keep) std::memcpy(fresh, m_data, static_cast<size_t>(keep));
  std::free(m_data);
  m_data = fresh;
  m_capacity = n;
  m_count = keep;
}

// Copies from the start and removes nothing; a negative max copies nothing and returns 0.
int32_t ByteArrayOutputStream::getBytes(signed char* destination, int32_t max) const {
  const int32_t n = std::max(0, std::min(max, m_count));
  if (n) std::memcpy(destination, m_data, static_cast<size_t>(n));
  return n;
}

void ByteArrayOutputStream::writeTo(OutputStream* out) const { out->write(m_data, m_count); }

String ByteArrayOutputStream::toString() const { return toString(nullptr); }

String ByteArrayOutputStream::toString(const QXWCHAR* encoding) const {
  if (m_count == 0) return String();
  Reference<text::charset::ByteToCharConverter> decoder(text::charset::ByteToCharConverter::getConverter(encoding));
  // Room for the worst case lets a single convert call take all the bytes: 10 bytes at 2
  // characters each give 21, of which the decoder may fill 20.
  const int64_t need = int64_t{m_count} * decoder->getMaxCharsPerByte() + 1;
  if (need > INT32_MAX) throw std::bad_alloc();
  String result(static_cast<int32_t>(need));
  QXWCHAR* out = result.getWriteLock(static_cast<int32_t>(need));
  int32_t in = 0, produced = 0;
  try {
    decoder->convert(m_data, &in, m_count, out, &produced, static_cast<int32_t>(need) - 1);
    decoder->flush(out, &produced, static_cast<int32_t>(need) - 1);
  } catch (...) {
    // The write lock has to be given back on this path too, before result is destroyed.
    result.releaseWriteLock(0);
    throw;
  }
  result.releaseWriteLock(produced);
  return result;
}

// ---------------------------------------------------------------------------
// Buffered input

BufferedInputStream::BufferedInputStream(InputStream* in, int32_t size)
    : m_in(retained(in)),
      m_size(std::max(size, 16)),
      m_buffer(nullptr),
      m_position(0),
      m_count(0),
      m_markLimit(0),
      m_markPosition(-1) {
  // A constructor that throws gets no destructor call, so the reference taken in the initializer
  // list has to be released by hand.
  try {
    m_buffer = allocArray<signed char>(m_size);
  } catch (...) {
    m_in->Release();
    throw;
  }
}

BufferedInputStream::~BufferedInputStream() {
  std::free(m_buffer);
  m_in->Release();
}

int32_t BufferedInputStream::read() { return Window::readOne(*this); }

// May return fewer bytes than asked: once some are copied, it stops at an empty window if the
// source reports nothing available. While nothing is copied yet, it reads the source whatever
// available says.
int32_t BufferedInputStream::read(signed char* buffer, int32_t length) { return Window::read(*this, buffer, length); }

int32_t BufferedInputStream::skip(int32_t count) { return Window::skip(*this, count); }

int32_t BufferedInputStream::available() { return Window::available(*this); }

// The null buffer is what marks the stream closed for the other methods. The wrapped stream is
// closed too but stays referenced until the destructor runs.
void BufferedInputStream::close() { Window::close(*this); }

bool BufferedInputStream::markSupported() {
  Window::ensureOpen(*this);
  return true;
}

// A limit above the buffer size takes effect at the next refill, not here. With a buffer of 16 and
// mark(64) at position 10, the refill at 16 moves the 6 bytes since the mark into a buffer of 64
// and reads up to 58 behind them.
void BufferedInputStream::mark(int32_t readLimit) { Window::mark(*this, readLimit); }

void BufferedInputStream::reset() { Window::reset(*this); }

// ---------------------------------------------------------------------------
// Buffered output

BufferedOutputStream::BufferedOutputStream(OutputStream* out, int32_t size)
    : m_out(retained(out)), m_size(std::max(size, 16)), m_buffer(nullptr), m_count(0) {
  try {
    m_buffer = allocArray<signed char>(m_size);
  } catch (...) {
    m_out->Release();
    throw;
  }
}

BufferedOutputStream::~BufferedOutputStream() {
  std::free(m_buffer);
  m_out->Release();
}

void BufferedOutputStream::write(signed char byte) { WWindow::writeOne(*this, byte); }

// With m_size 16 and 10 bytes held, 6 more just fill the buffer and stay there, while 8 more would
// make 18, so the 10 are written out first and the 8 are held. From 16 bytes on, the data bypasses
// the buffer once the held bytes are out.
void BufferedOutputStream::write(const signed char* data, int32_t length) { WWindow::write(*this, data, length); }

// The held bytes are counted as gone only after the wrapped write returns, so they are still held
// if it throws.
void BufferedOutputStream::flush() { WWindow::flush(*this); }

void BufferedOutputStream::close() { WWindow::close(*this); }

// ---------------------------------------------------------------------------
// Null

NullOutputStream::NullOutputStream() noexcept = default;
NullOutputStream::~NullOutputStream() = default;
void NullOutputStream::write(const signed char*, int32_t) {}
void NullOutputStream::write(signed char) {}
void NullOutputStream::flush() {}
void NullOutputStream::close() {}

}  // namespace qx::io
