// Scope guards over a buffer's read or write lock: an exception that
// leaves the scope releases the lock.
#ifndef QX_UTIL_BUFFERLOCK_H
#define QX_UTIL_BUFFERLOCK_H

#include <qx/lang/Exception.h>
#include <qx/util/IQXBuffer.h>

namespace qx::util {

// Reads the length, then takes the read lock of a char or byte buffer.
class BufferReadLock {
 public:
  explicit BufferReadLock(const ICharBuffer* buffer)
      : m_chars(buffer), m_bytes(nullptr), m_data(nullptr), m_length(buffer->GetLength()) {
    const QXWCHAR* data = nullptr;
    checkResult(buffer->GetReadLock(&data));
    m_data = data;
  }
  explicit BufferReadLock(const IByteBuffer* buffer)
      : m_chars(nullptr), m_bytes(buffer), m_data(nullptr), m_length(buffer->GetLength()) {
    const int8_t* data = nullptr;
    checkResult(buffer->GetReadLock(&data));
    m_data = data;
  }
  BufferReadLock(const BufferReadLock&) = delete;
  BufferReadLock& operator=(const BufferReadLock&) = delete;
  // A failure here is traced, never thrown: another may be on its way.
  ~BufferReadLock() {
    if (isHeld()) {
      QXRESULT hr = unlock();
      if (QX_FAILED(hr)) QXTrace(u"BufferReadLock: release failed 0x%08x\n", static_cast<uint32_t>(hr));
    }
  }

  const QXWCHAR* getData() const noexcept { return static_cast<const QXWCHAR*>(m_data); }
  const int8_t* getBytes() const noexcept { return static_cast<const int8_t*>(m_data); }
  int32_t getLength() const noexcept { return m_length; }
  bool isHeld() const noexcept { return m_chars != nullptr || m_bytes != nullptr; }

  // Releases now; a failure is thrown as qx::ResultException.
  void release() { checkResult(unlock()); }

 private:
  QXRESULT unlock() noexcept {
    QXRESULT hr = m_chars ? m_chars->ReleaseReadLock() : m_bytes ? m_bytes->ReleaseReadLock() : S_OK;
    m_chars = nullptr;
    m_bytes = nullptr;
    return hr;
  }

  const ICharBuffer* m_chars;
  const IByteBuffer* m_bytes;
  const void* m_data;
  int32_t m_length;
};

// Reads the current length, then takes the write lock of a char buffer
// with a minimum length. The holder stores the new length after writing;
// the release passes it to ReleaseWriteLock.
class BufferWriteLock {
 public:
  BufferWriteLock(ICharBuffer* buffer, int32_t minimumLength)
      : m_buffer(buffer), m_data(nullptr), m_length(buffer->GetLength()) {
    QXWCHAR* data = nullptr;
    QXRESULT hr = buffer->GetWriteLock(minimumLength, &data);
    if (QX_FAILED(hr)) {
      m_buffer = nullptr;
      throwResult(hr);
    }
    m_data = data;
  }
  BufferWriteLock(const BufferWriteLock&) = delete;
  BufferWriteLock& operator=(const BufferWriteLock&) = delete;
  ~BufferWriteLock() {
    if (m_buffer) {
      QXRESULT hr = unlock();
      if (QX_FAILED(hr)) QXTrace(u"BufferWriteLock: release failed 0x%08x\n", static_cast<uint32_t>(hr));
    }
  }

  QXWCHAR* getData() const noexcept { return m_data; }
  int32_t getLength() const noexcept { return m_length; }
  void setLength(int32_t length) noexcept { m_length = length; }
  // After the buffer moved its block (EnsureCapacity under the lock).
  void setData(QXWCHAR* data) noexcept { m_data = data; }
  bool isHeld() const noexcept { return m_buffer != nullptr; }

  void release() { checkResult(unlock()); }

 private:
  QXRESULT unlock() noexcept {
    QXRESULT hr = m_buffer ? m_buffer->ReleaseWriteLock(m_length) : S_OK;
    m_buffer = nullptr;
    return hr;
  }

  ICharBuffer* m_buffer;
  QXWCHAR* m_data;
  int32_t m_length;
};

}  // namespace qx::util

#endif  // QX_UTIL_BUFFERLOCK_H
