// The RW buffers with a reader-writer lock of their own.
#include <qx/lang/Exception.h>
#include <qx/util/TSBuffers.h>
#include <qxcore/qxsystem.h>

namespace qx::util {

namespace detail {

TSBufferLock::TSBufferLock() : m_lock(new qx::sync::ReaderWriterLock(nullptr, 0)), m_writer(0), m_writeDepth(0) {}

TSBufferLock::~TSBufferLock() = default;

void TSBufferLock::readLock() const { m_lock->waitShared(); }
void TSBufferLock::readUnlock() const { m_lock->signalShared(); }

void TSBufferLock::writeLock() {
  m_lock->wait();
  const uint32_t self = QXThreadGetID();
  if (m_writer.load(std::memory_order_relaxed) == self) {
    ++m_writeDepth;  // the core lock is re-entrant for its writer
  } else {
    m_writer.store(self, std::memory_order_relaxed);
    m_writeDepth = 1;
  }
}

void TSBufferLock::writeUnlock() {
  checkWriter();
  if (--m_writeDepth == 0) m_writer.store(0, std::memory_order_relaxed);
  m_lock->signal();
}

void TSBufferLock::checkWriter() const {
  // Only the writer itself can find its own id here.
  if (m_writer.load(std::memory_order_relaxed) != QXThreadGetID()) throwResult(E_FAIL);
}

}  // namespace detail

namespace {

// Runs body under the exclusive hold; the hold ends also when body throws.
template <class F>
void underWriteLock(detail::TSBufferLock& lock, F body) {
  lock.writeLock();
  try {
    body();
  } catch (...) {
    lock.writeUnlock();
    throw;
  }
  lock.writeUnlock();
}

// Ends an exclusive hold after body, which runs only for the holder.
template <class F>
void endingWriteLock(detail::TSBufferLock& lock, F body) {
  lock.checkWriter();
  // The hold ends even when body refuses the length: a caller that gets an
  // error here does not come back to release again.
  try {
    body();
  } catch (...) {
    lock.writeUnlock();
    throw;
  }
  lock.writeUnlock();
}

}  // namespace

MTCharBuffer::MTCharBuffer() : RWCharBuffer() {}
MTCharBuffer::MTCharBuffer(int32_t capacity) : RWCharBuffer(capacity) {}
MTCharBuffer::MTCharBuffer(const char16_t* data, int32_t length, int32_t capacity)
    : RWCharBuffer(data, length, capacity) {}
MTCharBuffer::MTCharBuffer(const MTCharBuffer& other) : RWCharBuffer(other) {}

MTCharBuffer& MTCharBuffer::operator=(const MTCharBuffer& other) {
  if (this != &other) RWCharBuffer::operator=(other);
  return *this;
}

// The lock (a member) goes first, then the RW base frees the block.
MTCharBuffer::~MTCharBuffer() = default;

const char16_t* MTCharBuffer::getReadLock() const {
  m_lock.readLock();
  return m_data;
}

void MTCharBuffer::releaseReadLock() const { m_lock.readUnlock(); }

char16_t* MTCharBuffer::getWriteLock(int32_t minimumLength) {
  m_lock.writeLock();
  try {
    return ensureCapacity(minimumLength);
  } catch (...) {
    m_lock.writeUnlock();
    throw;
  }
}

void MTCharBuffer::releaseWriteLock(int32_t length) {
  endingWriteLock(m_lock, [&] { RWCharBuffer::releaseWriteLock(length); });
}

void MTCharBuffer::freeExtra() {
  underWriteLock(m_lock, [&] { RWCharBuffer::freeExtra(); });
}

// ---------------------------------------------------------------------------

MTByteBuffer::MTByteBuffer() : RWByteBuffer() {}
MTByteBuffer::MTByteBuffer(int32_t capacity) : RWByteBuffer(capacity) {}
MTByteBuffer::MTByteBuffer(const int8_t* data, int32_t length, int32_t capacity)
    : RWByteBuffer(data, length, capacity) {}
MTByteBuffer::MTByteBuffer(const MTByteBuffer& other) : RWByteBuffer(other) {}

MTByteBuffer& MTByteBuffer::operator=(const MTByteBuffer& other) {
  if (this != &other) RWByteBuffer::operator=(other);
  return *this;
}

MTByteBuffer::~MTByteBuffer() = default;

const int8_t* MTByteBuffer::getReadLock() const {
  m_lock.readLock();
  return m_data;
}

void MTByteBuffer::releaseReadLock() const { m_lock.readUnlock(); }

int8_t* MTByteBuffer::getWriteLock(int32_t minimumLength) {
  m_lock.writeLock();
  try {
    return ensureCapacity(minimumLength);
  } catch (...) {
    m_lock.writeUnlock();
    throw;
  }
}

void MTByteBuffer::releaseWriteLock(int32_t length) {
  endingWriteLock(m_lock, [&] { RWByteBuffer::releaseWriteLock(length); });
}

void MTByteBuffer::freeExtra() {
  underWriteLock(m_lock, [&] { RWByteBuffer::freeExtra(); });
}

}  // namespace qx::util
