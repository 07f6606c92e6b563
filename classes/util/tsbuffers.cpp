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

#define QX_MT_BUF MTCharBuffer
#define QX_RW_BUF RWCharBuffer
#define QX_BUF_ELEMENT char16_t
#include "tsbuffer_family.inc"
#undef QX_MT_BUF
#undef QX_RW_BUF
#undef QX_BUF_ELEMENT

#define QX_MT_BUF MTByteBuffer
#define QX_RW_BUF RWByteBuffer
#define QX_BUF_ELEMENT int8_t
#include "tsbuffer_family.inc"
#undef QX_MT_BUF
#undef QX_RW_BUF
#undef QX_BUF_ELEMENT

}  // namespace qx::util
