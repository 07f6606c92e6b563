// Growable buffers with a reader-writer lock of their own, for a buffer
// that several threads read and fill.
//
// Only the lock operations differ from the RW buffers: getLength, getData,
// isWritable, ensureCapacity (and GetLength, GetData) take no lock, so a
// caller that needs a consistent view takes the read lock first, and only
// a holder of the write lock calls ensureCapacity. Lock holds belong to the
// thread that took them, as with qx::sync::ReaderWriterLock.
#ifndef QX_UTIL_TSBUFFERS_H
#define QX_UTIL_TSBUFFERS_H

#include <atomic>

#include <qx/sync/ReaderWriterLock.h>
#include <qx/util/ByteBuffers.h>
#include <qx/util/CharBuffers.h>

namespace qx::util {

namespace detail {
// The buffers' reader-writer lock, which also knows the thread that holds
// it for writing, so that a release from any other thread changes nothing.
class TSBufferLock {
 public:
  TSBufferLock();
  TSBufferLock(const TSBufferLock&) = delete;
  TSBufferLock& operator=(const TSBufferLock&) = delete;
  ~TSBufferLock();

  void readLock() const;
  void readUnlock() const;
  void writeLock();
  void writeUnlock();
  // qx::ResultException (E_FAIL) unless the caller holds the write lock.
  void checkWriter() const;

 private:
  Reference<qx::sync::ReaderWriterLock> m_lock;
  std::atomic<uint32_t> m_writer;  // core thread id, 0 = none
  int32_t m_writeDepth;            // touched by the writer only
};
}  // namespace detail

class QXCLASSES_API MTCharBuffer : public RWCharBuffer {
 public:
  MTCharBuffer();
  explicit MTCharBuffer(int32_t capacity);
  MTCharBuffer(const char16_t* data, int32_t length, int32_t capacity);
  // The source is read without its lock.
  MTCharBuffer(const MTCharBuffer& other);
  // Under this buffer's write lock; the source is read without its lock.
  // Assigning a buffer to itself takes no lock.
  MTCharBuffer& operator=(const MTCharBuffer& other);
  ~MTCharBuffer() override;

  // Shared hold.
  const char16_t* getReadLock() const override;
  void releaseReadLock() const override;
  // Exclusive hold; a failed growth gives the lock back before it goes on.
  char16_t* getWriteLock(int32_t minimumLength) override;
  // Ends the exclusive hold, also when the length is refused. From a thread
  // that does not hold it: qx::ResultException (E_FAIL), nothing changed.
  void releaseWriteLock(int32_t length) override;
  void freeExtra() override;

 private:
  detail::TSBufferLock m_lock;
};

class QXCLASSES_API MTByteBuffer : public RWByteBuffer {
 public:
  MTByteBuffer();
  explicit MTByteBuffer(int32_t capacity);
  MTByteBuffer(const int8_t* data, int32_t length, int32_t capacity);
  MTByteBuffer(const MTByteBuffer& other);
  MTByteBuffer& operator=(const MTByteBuffer& other);
  ~MTByteBuffer() override;

  const int8_t* getReadLock() const override;
  void releaseReadLock() const override;
  int8_t* getWriteLock(int32_t minimumLength) override;
  void releaseWriteLock(int32_t length) override;
  void freeExtra() override;

 private:
  detail::TSBufferLock m_lock;
};

}  // namespace qx::util

#endif  // QX_UTIL_TSBUFFERS_H
