// Helpers shared by the stream, reader and writer classes, and the buffer
// windows that the buffered byte and character classes have in common.
#ifndef QX_IO_IO_INTERNAL_H
#define QX_IO_IO_INTERNAL_H

#include <qx/io/IoException.h>
#include <qx/lang/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace qx::io {

namespace io_internal {

[[noreturn]] inline void ioFailure(const char16_t* message) { throw IoException(String(message)); }

template <class T>
T* retained(T* p) {
  if (!p) throwResult(E_POINTER);
  p->AddRef();
  return p;
}

template <class T>
T* allocArray(int32_t n) {
  void* p = std::malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(T));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

}  // namespace io_internal

namespace detail {

// A read window over a wrapped source, with mark and reset. The owner
// (a buffered reader of characters or a buffered stream of bytes) holds
// m_in, m_size, m_buffer, m_position, m_count, m_markLimit and
// m_markPosition (-1 no mark, -2 mark dropped); a closed owner has no
// buffer.
template <class Owner, class T>
struct ReadWindow {
  static void ensureOpen(const Owner& s) {
    if (!s.m_buffer) io_internal::ioFailure(u"stream closed");
  }

  // Refills the window, keeping the marked part while it is within the
  // mark's limit (growing the buffer to the limit if need be).
  static void fill(Owner& s) {
    int32_t start = 0;
    if (s.m_markPosition >= 0) {
      const int32_t kept = s.m_position - s.m_markPosition;
      if (kept < s.m_markLimit) {
        if (s.m_size < s.m_markLimit) {
          T* bigger = io_internal::allocArray<T>(s.m_markLimit);
          std::memcpy(bigger, s.m_buffer + s.m_markPosition, static_cast<size_t>(kept) * sizeof(T));
          std::free(s.m_buffer);
          s.m_buffer = bigger;
          s.m_size = s.m_markLimit;
        } else {
          std::memmove(s.m_buffer, s.m_buffer + s.m_markPosition, static_cast<size_t>(kept) * sizeof(T));
        }
        s.m_markPosition = 0;
        s.m_position = s.m_count = kept;
        start = kept;
      } else {
        s.m_markPosition = -2;
      }
    }
    const int32_t n = s.m_in->read(s.m_buffer + start, s.m_size - start);
    if (n > 0) {
      s.m_position = start;
      s.m_count = start + n;
    }
  }

  // The next element, or -1 at the end.
  static int32_t readOne(Owner& s) {
    ensureOpen(s);
    if (s.m_position >= s.m_count) {
      fill(s);
      if (s.m_position >= s.m_count) return -1;
    }
    return static_cast<int32_t>(static_cast<std::make_unsigned_t<T>>(s.m_buffer[s.m_position++]));
  }

  static int32_t read(Owner& s, T* buffer, int32_t length) {
    ensureOpen(s);
    int32_t total = 0;
    while (length > 0) {
      if (s.m_position >= s.m_count) {
        if (total > 0 && s.m_in->available() == 0) break;
        // Large reads without a mark go straight to the wrapped source.
        if (length >= s.m_size && s.m_markPosition < 0) {
          const int32_t n = s.m_in->read(buffer + total, length);
          if (n < 1 && total > 0) return total;
          return total + n;
        }
        fill(s);
        if (s.m_position >= s.m_count) return total > 0 ? total : -1;
      }
      const int32_t n = std::min(length, s.m_count - s.m_position);
      std::memcpy(buffer + total, s.m_buffer + s.m_position, static_cast<size_t>(n) * sizeof(T));
      s.m_position += n;
      total += n;
      length -= n;
    }
    return total;
  }

  static int32_t skip(Owner& s, int32_t count) {
    ensureOpen(s);
    int32_t skipped = 0;
    while (count > 0) {
      if (s.m_position >= s.m_count) {
        fill(s);
        if (s.m_position >= s.m_count) break;
      }
      const int32_t n = std::min(count, s.m_count - s.m_position);
      s.m_position += n;
      skipped += n;
      count -= n;
    }
    return skipped;
  }

  static int32_t available(Owner& s) {
    ensureOpen(s);
    return s.m_in->available() + (s.m_count - s.m_position);
  }

  static void close(Owner& s) {
    std::free(s.m_buffer);
    s.m_buffer = nullptr;
    s.m_in->close();
  }

  static void mark(Owner& s, int32_t readLimit) {
    ensureOpen(s);
    s.m_markLimit = readLimit;
    s.m_markPosition = s.m_position;
  }

  static void reset(Owner& s) {
    ensureOpen(s);
    if (s.m_markPosition == -2) io_internal::ioFailure(u"mark invalid");
    if (s.m_markPosition < 0) io_internal::ioFailure(u"stream not marked");
    s.m_position = s.m_markPosition;
  }
};

// A write window in front of a wrapped sink: m_out, m_size, m_buffer and
// m_count of the owner.
template <class Owner, class T>
struct WriteWindow {
  static void ensureOpen(const Owner& s) {
    if (!s.m_buffer) io_internal::ioFailure(u"stream closed");
  }

  static void flushBuffer(Owner& s) {
    if (s.m_count > 0) {
      s.m_out->write(s.m_buffer, s.m_count);
      s.m_count = 0;
    }
  }

  static void writeOne(Owner& s, T element) {
    ensureOpen(s);
    if (s.m_count >= s.m_size) flushBuffer(s);
    s.m_buffer[s.m_count++] = element;
  }

  static void write(Owner& s, const T* data, int32_t length) {
    ensureOpen(s);
    if (length <= 0) return;
    if (length < s.m_size) {
      if (s.m_count + length > s.m_size) flushBuffer(s);
      std::memcpy(s.m_buffer + s.m_count, data, static_cast<size_t>(length) * sizeof(T));
      s.m_count += length;
    } else {
      // At least one buffer's worth goes straight through, after what is held.
      flushBuffer(s);
      s.m_out->write(data, length);
    }
  }

  static void flush(Owner& s) {
    ensureOpen(s);
    flushBuffer(s);
    s.m_out->flush();
  }

  static void close(Owner& s) {
    std::free(s.m_buffer);
    s.m_buffer = nullptr;
    s.m_count = 0;
    s.m_out->close();
  }
};

}  // namespace detail

}  // namespace qx::io

#endif  // QX_IO_IO_INTERNAL_H
