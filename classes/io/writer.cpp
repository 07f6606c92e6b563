// Writer root, filtering, buffered, printing, collecting and discarding
// writers, and the encoding bridge.
#include <qx/io/BufferedWriter.h>
#include <qx/io/FilterWriter.h>
#include <qx/io/NullWriter.h>
#include <qx/io/OutputStreamWriter.h>
#include <qx/io/PrintWriter.h>
#include <qx/io/StringWriter.h>
#include <qx/text/charset/CharToByteConverter.h>

#include <qxcore/qxstring.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "io_internal.h"

namespace qx::io {

namespace {

using io_internal::allocArray;
using io_internal::ioFailure;
using io_internal::retained;
using WWindow = detail::WriteWindow<BufferedWriter, char16_t>;

// Holds a string's read lock for the length of a block.
class ReadLock {
 public:
  // If the lock is refused the constructor throws, and the destructor, which would release a lock
  // never taken, does not run.
  explicit ReadLock(const String& text) : m_text(text), m_data(nullptr) {
    const QXRESULT result = m_text.GetReadLock(&m_data);
    if (QX_FAILED(result)) throwResult(result);
  }
  // A copy would release the same lock a second time.
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  // Destructors are noexcept by default and a throw from one would end the program;
  // noexcept(false) lets the failure reach the caller.
  ~ReadLock() noexcept(false) {
    const QXRESULT result = m_text.ReleaseReadLock();
    // A failed unlock is reported unless an exception is already on its way.
    if (QX_FAILED(result) && std::uncaught_exceptions() == 0) throwResult(result);
  }
  const char16_t* data() const noexcept { return m_data; }

 private:
  // A reference, so that locking and releasing act on the same object; the String must outlive the
  // lock.
  const String& m_text;
  const QXWCHAR* m_data;
};

}  // namespace

// ---------------------------------------------------------------------------
// Root

Writer::Writer() noexcept = default;
Writer::Writer(const Writer&) noexcept : Object() {}
Writer::~Writer() = default;

// The lock is held until the inner write returns, which covers the whole time the pointer is in
// use.
void Writer::write(const String& text) {
  ReadLock lock(text);
  write(lock.data(), text.getLength());
}

// Null is passed on as a null pointer with length 0, so the form with a length has to accept that
// pair. BufferedWriter, OutputStreamWriter and StringWriter test the length before they touch the
// pointer.
void Writer::write(const char16_t* text) {
  write(text, text ? static_cast<int32_t>(QXStrLenW_32(text)) : 0);
}

void Writer::write(char16_t ch) { write(&ch, 1); }
void Writer::flush() {}
void Writer::close() {}

// ---------------------------------------------------------------------------
// Filter

FilterWriter::FilterWriter(Writer* out) : m_out(retained(out)) {}
FilterWriter::FilterWriter(const FilterWriter& other) : Writer(other), m_out(retained(other.m_out)) {}
FilterWriter& FilterWriter::operator=(const FilterWriter& other) {
  Writer* old = m_out;
  m_out = retained(other.m_out);
  old->Release();
  return *this;
}
FilterWriter::~FilterWriter() { m_out->Release(); }

// Strings and plain text are forwarded in the form they came in, so the wrapped writer's own
// handling of each form is used.
void FilterWriter::write(const String& text) { m_out->write(text); }
void FilterWriter::write(const char16_t* text) { m_out->write(text); }
void FilterWriter::write(const char16_t* chars, int32_t length) { m_out->write(chars, length); }
void FilterWriter::write(char16_t ch) { m_out->write(ch); }
void FilterWriter::flush() { m_out->flush(); }
void FilterWriter::close() { m_out->close(); }

// ---------------------------------------------------------------------------
// Buffered

BufferedWriter::BufferedWriter(Writer* out, int32_t size)
    : m_out(retained(out)), m_size(std::max(size, 16)), m_buffer(nullptr), m_count(0) {
  try {
    m_buffer = allocArray<char16_t>(m_size);
  } catch (...) {
    m_out->Release();
    throw;
  }
}

BufferedWriter::~BufferedWriter() {
  std::free(m_buffer);
  m_out->Release();
}

void BufferedWriter::write(char16_t ch) { WWindow::writeOne(*this, ch); }

// The String and text forms of Writer end in this call as well. Held characters leave before a run
// that bypasses the buffer, which keeps the output in order.
void BufferedWriter::write(const char16_t* chars, int32_t length) { WWindow::write(*this, chars, length); }

void BufferedWriter::flush() { WWindow::flush(*this); }

void BufferedWriter::close() { WWindow::close(*this); }

// ---------------------------------------------------------------------------
// Encoding bridge

OutputStreamWriter::OutputStreamWriter(OutputStream* out, const char16_t* encoding, int32_t size)
    : m_out(retained(out)), m_encoder(nullptr), m_size(std::max(size, 6)), m_bytes(nullptr), m_count(0) {
  try {
    m_encoder = text::charset::CharToByteConverter::getConverter(encoding);
    m_encoder->AddRef();
    m_bytes = allocArray<signed char>(m_size);
  } catch (...) {
    if (m_encoder) m_encoder->Release();
    m_out->Release();
    throw;
  }
}

OutputStreamWriter::~OutputStreamWriter() {
  std::free(m_bytes);
  if (m_encoder) m_encoder->Release();
  m_out->Release();
}

void OutputStreamWriter::ensureOpen() const {
  if (!m_encoder) ioFailure(u"stream closed");
}

void OutputStreamWriter::writeBuffer() {
  if (m_count > 0) {
    m_out->write(m_bytes, m_count);
    m_count = 0;
  }
}

void OutputStreamWriter::write(const char16_t* chars, int32_t length) {
  ensureOpen();
  if (length <= 0) return;
  int32_t position = 0;
  while (position < length) {
    const int32_t before = position;
    const int32_t held = m_count;
    // Encodes what fits and advances position and m_count together. Say m_size is 6, 5 bytes are
    // held and the next character takes 3: nothing is produced, the 5 bytes are written out, and
    // the next pass encodes the character into the empty buffer.
    const int32_t produced = m_encoder->convert(chars, &position, length, m_bytes, &m_count, m_size);
    // No output is an error only if the buffer was empty and position did not move. With bytes
    // held the room may simply have run out, and a moved position means the encoder took input
    // without giving bytes yet.
    if (m_count >= m_size || produced == 0) {
      // An item that fits not even an empty buffer would loop for ever.
      if (produced == 0 && position == before && held == 0) ioFailure(u"character does not fit the buffer");
      writeBuffer();
    }
  }
}

void OutputStreamWriter::flush() {
  ensureOpen();
  // What is encoded leaves first, so that a refusal of the encoder's own
  // flush (a lone high surrogate) keeps no finished bytes back.
  writeBuffer();
  // The encoder may have more to deliver than one buffer takes, so it is asked again until it adds
  // nothing.
  for (;;) {
    m_encoder->flush(m_bytes, &m_count, m_size);
    if (m_count == 0) break;
    writeBuffer();
  }
  m_out->flush();
}

// The null encoder marks the writer closed and keeps the destructor from releasing it twice. m_out
// stays referenced until then, so a second close is simply passed on to it again.
void OutputStreamWriter::close() {
  if (m_encoder) {
    m_encoder->Release();
    m_encoder = nullptr;
  }
  std::free(m_bytes);
  m_bytes = nullptr;
  m_count = 0;
  m_out->close();
}

const char16_t* OutputStreamWriter::getEncodingName() {
  ensureOpen();
  return m_encoder->getEncodingName();
}

// ---------------------------------------------------------------------------
// Printing

PrintWriter::PrintWriter(Writer* out, bool autoFlush) : FilterWriter(out), m_autoFlush(autoFlush) {}
// The copy prints to the same wrapped writer but has its own flush setting.
PrintWriter::PrintWriter(const PrintWriter& other) : FilterWriter(other), m_autoFlush(other.m_autoFlush) {}
PrintWriter& PrintWriter::operator=(const PrintWriter& other) {
  FilterWriter::operator=(other);
  m_autoFlush = other.m_autoFlush;
  return *this;
}
PrintWriter::~PrintWriter() = default;

void PrintWriter::print(const String& text) { write(text); }
void PrintWriter::print(const char* text) { write(String(text, -1, static_cast<const QXWCHAR*>(nullptr))); }
void PrintWriter::print(const char16_t* text) { write(text); }
void PrintWriter::print(double value) { write(String::valueOf(value)); }
void PrintWriter::print(float value) { write(String::valueOf(value)); }
void PrintWriter::print(int64_t value) { write(String::valueOf(value)); }
void PrintWriter::print(int32_t value) { write(String::valueOf(value)); }
void PrintWriter::print(char16_t ch) { write(ch); }
void PrintWriter::print(bool value) { write(String::valueOf(value)); }

// The line end written is a single LF, without a CR. Automatic flushing happens only here, so text
// sent with print alone can stay in a buffer below until a flush or the next println.
void PrintWriter::endLine() {
  write(u'\n');
  if (m_autoFlush) flush();
}

// The text and the LF are separate writes, so other output to the same writer can get in between.
void PrintWriter::println(const String& text) {
  print(text);
  endLine();
}
void PrintWriter::println(const char* text) {
  print(text);
  endLine();
}
void PrintWriter::println(const char16_t* text) {
  print(text);
  endLine();
}
void PrintWriter::println(double value) {
  print(value);
  endLine();
}
void PrintWriter::println(float value) {
  print(value);
  endLine();
}
void PrintWriter::println(int64_t value) {
  print(value);
  endLine();
}
void PrintWriter::println(int32_t value) {
  print(value);
  endLine();
}
void PrintWriter::println(char16_t ch) {
  print(ch);
  endLine();
}
void PrintWriter::println(bool value) {
  print(value);
  endLine();
}
void PrintWriter::println() { endLine(); }

// ---------------------------------------------------------------------------
// Collecting

StringWriter::StringWriter(int32_t initialCapacity) : m_text(initialCapacity > 0 ? initialCapacity : 0) {}
StringWriter::StringWriter(const StringWriter& other) : Writer(other), m_text(other.m_text) {}
StringWriter& StringWriter::operator=(const StringWriter& other) {
  // Without this test, assigning a writer to itself would change m_text while its own locked
  // characters are the source.
  if (this != &other) {
    ReadLock lock(other.m_text);
    m_text.setTo(lock.data(), other.m_text.getLength());
  }
  return *this;
}
StringWriter::~StringWriter() = default;

// A length of 0 or less adds nothing and leaves the pointer unread, so the null text that Writer
// passes on is accepted.
void StringWriter::write(const char16_t* chars, int32_t length) {
  if (length > 0) m_text.append(chars, length);
}

// Builds a new String on each call and leaves the collected text in place, so the writer can go on
// collecting afterwards.
String StringWriter::toString() const { return String(m_text.getData(), m_text.getLength()); }

// ---------------------------------------------------------------------------
// Discarding

NullWriter::NullWriter() noexcept = default;
NullWriter::~NullWriter() = default;
// The String and text forms are overridden too, so no string is locked or measured for output that
// is dropped.
void NullWriter::write(const String&) {}
void NullWriter::write(const char16_t*) {}
void NullWriter::write(const char16_t*, int32_t) {}
void NullWriter::write(char16_t) {}
void NullWriter::flush() {}
void NullWriter::close() {}

}  // namespace qx::io
