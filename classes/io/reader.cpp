// Reader root, filtering and buffered readers, and the decoding bridge.
#include <qx/io/BufferedReader.h>
#include <qx/io/FilterReader.h>
#include <qx/io/InputStreamReader.h>
#include <qx/text/charset/ByteToCharConverter.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io_internal.h"

namespace qx::io {

namespace {

using io_internal::allocArray;
using io_internal::ioFailure;
using io_internal::retained;
using Window = detail::ReadWindow<BufferedReader, char16_t>;

}  // namespace

// ---------------------------------------------------------------------------
// Root

Reader::Reader() noexcept = default;
Reader::Reader(const Reader&) noexcept : Object() {}
Reader::~Reader() = default;

// The unit 0xFFFF comes back as 65535 and so stays apart from -1. A bulk read that returns 0 is
// reported as -1 too.
int32_t Reader::read() {
  char16_t c = 0;
  if (read(&c, 1) <= 0) return -1;
  return c;
}

// Reads and drops up to 256 characters at a time: skip(600) asks for 256, 256 and 88. The result
// is smaller than count when the source runs out.
int32_t Reader::skip(int32_t count) {
  char16_t scratch[256];
  int32_t skipped = 0;
  while (skipped < count) {
    const int32_t n = read(scratch, std::min<int32_t>(count - skipped, 256));
    // 0 would loop for ever on a reader that has nothing now.
    if (n <= 0) break;
    skipped += n;
  }
  return skipped;
}

int32_t Reader::available() { return 0; }
void Reader::close() {}
bool Reader::markSupported() { return false; }
void Reader::mark(int32_t) {}
void Reader::reset() { ioFailure(u"mark/reset not supported"); }

// ---------------------------------------------------------------------------
// Filter

FilterReader::FilterReader(Reader* in) : m_in(retained(in)) {}
FilterReader::FilterReader(const FilterReader& other) : Reader(other), m_in(retained(other.m_in)) {}
FilterReader& FilterReader::operator=(const FilterReader& other) {
  Reader* old = m_in;
  // The new reader is retained before the old one is released, so assigning a filter to itself
  // cannot drop the last reference in between, and a failure here leaves m_in as it was.
  m_in = retained(other.m_in);
  old->Release();
  return *this;
}
FilterReader::~FilterReader() { m_in->Release(); }

int32_t FilterReader::read(char16_t* buffer, int32_t length) { return m_in->read(buffer, length); }
int32_t FilterReader::read() { return m_in->read(); }
int32_t FilterReader::skip(int32_t count) { return m_in->skip(count); }
int32_t FilterReader::available() { return m_in->available(); }
void FilterReader::close() { m_in->close(); }
bool FilterReader::markSupported() { return m_in->markSupported(); }
void FilterReader::mark(int32_t readLimit) { m_in->mark(readLimit); }
void FilterReader::reset() { m_in->reset(); }

// ---------------------------------------------------------------------------
// Buffered

BufferedReader::BufferedReader(Reader* in, int32_t size)
    : m_in(retained(in)),
      m_size(std::max(size, 16)),
      m_buffer(nullptr),
      m_position(0),
      m_count(0),
      m_markLimit(0),
      m_markPosition(-1) {
  try {
    m_buffer = allocArray<char16_t>(m_size);
  } catch (...) {
    m_in->Release();
    throw;
  }
}

BufferedReader::~BufferedReader() {
  std::free(m_buffer);
  m_in->Release();
}

int32_t BufferedReader::read() { return Window::readOne(*this); }

int32_t BufferedReader::read(char16_t* buffer, int32_t length) { return Window::read(*this, buffer, length); }

int32_t BufferedReader::skip(int32_t count) { return Window::skip(*this, count); }

int32_t BufferedReader::available() { return Window::available(*this); }

void BufferedReader::close() { Window::close(*this); }

bool BufferedReader::markSupported() {
  Window::ensureOpen(*this);
  return true;
}

// The limit is checked only when the window is refilled. After mark(4) at position 10, a refill at
// 16 would have to keep 6 characters; that is not below 4, so the mark is dropped and reset fails.
// Without a refill, reset would still work.
void BufferedReader::mark(int32_t readLimit) { Window::mark(*this, readLimit); }

// The mark stays in place, so the same stretch can be read again more than once.
void BufferedReader::reset() { Window::reset(*this); }

// Stores the line without its terminator and returns its length, so 0 is an empty line and -1 the
// end of the input. For "ab\r\ncd" the calls return 2, 2 and -1: the last line needs no
// terminator.
int32_t BufferedReader::readLine(String& line) {
  Window::ensureOpen(*this);
  line.clear();
  int32_t count = 0;
  char16_t terminator = 0;
  // Each pass handles what one window holds, so a line longer than the buffer is put together from
  // pieces. Zero can stand for "none found", since only LF or CR is ever stored in terminator.
  while (terminator == 0) {
    if (m_position >= m_count) {
      Window::fill(*this);
      if (m_position >= m_count) return count > 0 ? count : -1;
    }
    const char16_t* begin = m_buffer + m_position;
    const char16_t* end = m_buffer + m_count;
    const char16_t* stop = begin;
    while (stop < end && *stop != u'\n' && *stop != u'\r') ++stop;
    const int32_t n = static_cast<int32_t>(stop - begin);
    if (n > 0) {
      line.append(begin, n);
      count += n;
    }
    m_position += n;
    if (stop < end) terminator = *stop;
  }
  ++m_position;
  if (terminator == u'\r') {
    // The LF of a CR LF pair may arrive with the next fill.
    if (m_position >= m_count) {
      Window::fill(*this);
      if (m_position >= m_count) return count;
    }
    if (m_buffer[m_position] == u'\n') ++m_position;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Decoding bridge

InputStreamReader::InputStreamReader(InputStream* in, const char16_t* encoding, int32_t size)
    : m_in(retained(in)),
      m_decoder(nullptr),
      m_size(std::max(size, 6)),
      m_bytes(nullptr),
      m_position(0),
      m_count(0),
      m_held(),
      m_heldStart(0),
      m_heldEnd(0) {
  // m_decoder is still null if the lookup throws, so the handler below releases only what was
  // really taken.
  try {
    m_decoder = text::charset::ByteToCharConverter::getConverter(encoding);
    m_decoder->AddRef();
    m_bytes = allocArray<signed char>(m_size);
  } catch (...) {
    if (m_decoder) m_decoder->Release();
    m_in->Release();
    throw;
  }
}

InputStreamReader::~InputStreamReader() {
  std::free(m_bytes);
  if (m_decoder) m_decoder->Release();
  m_in->Release();
}

void InputStreamReader::ensureOpen() const {
  if (!m_decoder) ioFailure(u"stream closed");
}

void InputStreamReader::takeHeld(char16_t* out, int32_t& count, int32_t n) {
  const int32_t k = std::min(n - count, m_heldEnd - m_heldStart);
  std::memcpy(out + count, m_held + m_heldStart, static_cast<size_t>(k) * sizeof(char16_t));
  count += k;
  m_heldStart += k;
  if (m_heldStart == m_heldEnd) m_heldStart = m_heldEnd = 0;
}

// Used when the caller's room is too small for the next item. If a read of 1 character meets an
// item of two units, the first is handed out now and the second by the next read.
bool InputStreamReader::decodeIntoHeld() {
  int32_t produced = 0;
  m_decoder->convert(m_bytes, &m_position, m_count, m_held, &produced, kHeldRoom);
  m_heldStart = 0;
  m_heldEnd = produced;
  return produced > 0;
}

// Moves the undecoded bytes to the front and reads on behind them. With m_size 8 and an unfinished
// sequence in bytes 6 and 7, those two move to 0 and 1 and up to 6 more are read. False means the
// source has ended; m_count then covers just the kept bytes.
bool InputStreamReader::refill(int32_t keep) {
  if (keep > 0 && m_position > 0) std::memmove(m_bytes, m_bytes + m_position, static_cast<size_t>(keep));
  m_position = 0;
  const int32_t n = m_in->read(m_bytes + keep, m_size - keep);
  if (n < 0) {
    m_count = keep;
    return false;
  }
  m_count = keep + n;
  return true;
}

void InputStreamReader::holdTruncated() {
  if (!m_decoder->getSubstitutionMode()) {
    throw text::charset::InvalidCharacterException(String(u"incomplete sequence at the end of the input"));
  }
  m_heldStart = 0;
  m_heldEnd = m_decoder->getSubstitutionChars(m_held, kHeldRoom);
}

int32_t InputStreamReader::read(char16_t* out, int32_t n) {
  ensureOpen();
  int32_t count = 0;
  if (n <= 0) return 0;
  if (m_heldEnd > m_heldStart) takeHeld(out, count, n);
  // An m_count of -1 records that the source has ended, so later calls skip the loop and go
  // straight to the decoder's flush.
  while (count < n && m_count >= 0) {
    if (m_position >= m_count) {
      if (count > 0 && m_in->available() == 0) return count;
      if (!refill(0)) {
        m_count = -1;
        break;
      }
      continue;
    }
    const int32_t before = m_position;
    const int32_t produced = m_decoder->convert(m_bytes, &m_position, m_count, out, &count, n);
    // Bytes can be consumed without giving a character yet, so a moved position counts as progress
    // as well.
    if (produced > 0 || m_position != before) continue;
    // No progress: either the caller's room cannot take the next item, or
    // the buffer ends inside a sequence whose rest is still unread.
    if (count > 0) return count;
    if (decodeIntoHeld()) {
      takeHeld(out, count, n);
      return count;
    }
    const int32_t keep = m_count - m_position;
    if (keep < m_size && refill(keep)) continue;
    // Nothing will complete the sequence: it is malformed. A full buffer
    // cannot be one sequence of any decoder; the end of the input is final.
    m_position = m_count;
    // The indexes are settled before holdTruncated may throw, so a caller that catches the
    // exception and reads again does not meet the same bytes.
    if (keep < m_size) m_count = -1;
    holdTruncated();
    takeHeld(out, count, n);
  }
  if (m_count < 0 && count < n) m_decoder->flush(out, &count, n);
  return count > 0 ? count : -1;
}

// An estimate that counts each undecoded byte at the widest encoding. With 2 held characters, 10
// bytes and at most 3 bytes per character, the answer is 2 + 10 / 3 = 5.
int32_t InputStreamReader::available() {
  ensureOpen();
  int32_t bytes = m_in->available();
  if (m_count > 0) bytes += m_count - m_position;
  return (m_heldEnd - m_heldStart) + bytes / std::max(1, m_decoder->getMaxBytesPerChar());
}

void InputStreamReader::close() {
  if (m_decoder) {
    m_decoder->Release();
    m_decoder = nullptr;
  }
  std::free(m_bytes);
  m_bytes = nullptr;
  m_heldStart = m_heldEnd = 0;
  m_in->close();
}

const char16_t* InputStreamReader::getEncodingName() {
  ensureOpen();
  return m_decoder->getEncodingName();
}

}  // namespace qx::io
