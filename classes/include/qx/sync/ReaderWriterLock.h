// The reader-writer lock wrapper: wait/tryWait/signal take it exclusively,
// the *Shared forms for reading.
#ifndef QX_SYNC_READERWRITERLOCK_H
#define QX_SYNC_READERWRITERLOCK_H

#include <qxcore/qxsync.h>

#include <qx/sync/LockObject.h>

namespace qx::sync {

// Re-entrant for readers and the writer; the writer may also read; a sole
// reader may take the write lock; new readers queue behind a waiting
// writer. Holds are owned by the thread that took them.
class QXCLASSES_API ReaderWriterLock : public LockObject {
 public:
  explicit ReaderWriterLock(const char* name = nullptr, uint32_t flags = 0);
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;
  ~ReaderWriterLock() override;

  void wait() override;
  bool tryWait() override;
  void signal() override;

  virtual void waitShared();
  virtual bool tryWaitShared();
  virtual void signalShared();

  QXRWLockHandle getHandle() const noexcept { return m_handle; }

 private:
  QXRWLockHandle m_handle;
};

}  // namespace qx::sync

#endif  // QX_SYNC_READERWRITERLOCK_H
