// Reader-writer lock from two core mutexes and a gate: m_lock is held by the
// writer for as long as it writes and briefly by each new reader, so new
// readers queue behind a waiting writer; the gate is open while nobody reads
// and is what a writer waits on for the readers to leave.
#include <qxcore/qxdiag.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsync.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "qxinternal.h"
#include "qxsystem_internal.h"

using qx::core::currentThreadId;

namespace {

struct ReaderEntry {
  uint32_t thread;
  int32_t holds;
};

class CQXRWLockImpl {
 public:
  ~CQXRWLockImpl() {
    if (m_arrayLock != QX_INVALID_HANDLE) QXMutexDestroy(m_arrayLock);
    if (m_lock != QX_INVALID_HANDLE) QXMutexDestroy(m_lock);
    QXGateDestroy(m_writerGate);
  }

  QXRESULT init(const char* name, uint32_t flags);
  QXRESULT acquireRead(bool tryOnly);
  QXRESULT acquireWrite();
  QXRESULT tryAcquireWrite();
  QXRESULT releaseRead();
  QXRESULT releaseWrite();

 private:
  // Index of the thread's entry, or -1. Under m_arrayLock.
  int32_t find(uint32_t thread) const {
    for (size_t i = 0; i < m_readers.size(); ++i)
      if (m_readers[i].thread == thread) return static_cast<int32_t>(i);
    return -1;
  }
  void append(uint32_t thread, int32_t holds) {
    if (m_readers.size() == m_readers.capacity()) m_readers.reserve(m_readers.capacity() * 3 / 2 + 1);
    m_readers.push_back({thread, holds});
  }
  // May `thread`, holding m_lock, start writing without waiting for the
  // gate? Under m_arrayLock.
  bool mayWriteAtOnce(uint32_t thread) const {
    return m_readers.empty() || (m_readers.size() == 1 && m_readers[0].thread == thread);
  }
  bool isWriter(uint32_t thread) const {
    return m_writer.load(std::memory_order_acquire) && m_writerThread.load(std::memory_order_relaxed) == thread;
  }
  void becomeWriter(uint32_t thread) {
    m_nestedReadCount.store(m_holdCount.load());
    m_holdCount.store(1);
    m_writerThread.store(thread, std::memory_order_relaxed);
    m_pendingWriter.store(0);
    m_writer.store(true, std::memory_order_release);
  }

  QXMutexHandle m_lock = QX_INVALID_HANDLE;
  QXGateHandle m_writerGate = QX_INVALID_HANDLE;
  std::atomic<int32_t> m_holdCount{0};
  std::atomic<int32_t> m_nestedReadCount{0};
  std::vector<ReaderEntry> m_readers;
  std::atomic<uint32_t> m_pendingWriter{0};
  QXMutexHandle m_arrayLock = QX_INVALID_HANDLE;
  std::atomic<bool> m_writer{false};
  std::string m_name;
  uint32_t m_flags = 0;
  // Which thread writes: releases by any other thread are refused, so they
  // cannot take the writer's holds.
  std::atomic<uint32_t> m_writerThread{0};
  // Readers inside acquireWrite (under m_arrayLock): two of them wait for
  // each other for ever.
  int32_t m_upgrading = 0;
};

QXRESULT CQXRWLockImpl::init(const char* name, uint32_t flags) {
  m_name = name ? name : "";
  m_flags = flags;
  QXRESULT hr = QXGateCreate((m_name + "::CQXRWLockImpl::m_writerGate").c_str(), 0, &m_writerGate);
  if (QX_FAILED(hr)) return hr;
  m_readers.reserve(8);
  // A lock without its mutexes would fail on every use; refuse it here.
  hr = QXMutexCreate((m_name + "::CQXRWLockImpl::m_lock").c_str(), 0, &m_lock);
  if (QX_FAILED(hr)) return hr;
  hr = QXMutexCreate((m_name + "::CQXRWLockImpl::m_arrayLock").c_str(), 0, &m_arrayLock);
  if (QX_FAILED(hr)) return hr;
  return QXGateOpen(m_writerGate);
}

QXRESULT CQXRWLockImpl::acquireRead(bool tryOnly) {
  const uint32_t self = currentThreadId();
  auto take = [tryOnly](QXMutexHandle m) {
    if (tryOnly) return QX_SUCCEEDED(QXMutexTryAcquire(m));
    return QX_SUCCEEDED(QXMutexAcquire(m));
  };

  // A thread that already reads goes on at once, even past a waiting
  // writer: its nested read must not deadlock against it.
  if (!take(m_arrayLock)) return QX_E_FAIL;
  int32_t i = find(self);
  if (i >= 0) {
    if (m_writer.load()) {
      m_nestedReadCount.fetch_add(1);
    } else {
      m_holdCount.fetch_add(1);
      m_readers[i].holds += 1;
    }
    QXMutexRelease(m_arrayLock);
    return QX_S_OK;
  }
  QXMutexRelease(m_arrayLock);

  if (!take(m_lock)) return QX_E_FAIL;
  if (!take(m_arrayLock)) {
    QXMutexRelease(m_lock);
    return QX_E_FAIL;
  }
  QXRESULT hr = QX_S_OK;
  if (!m_writer.load()) {
    if (m_holdCount.fetch_add(1) == 0) hr = QXGateClose(m_writerGate);
    if (QX_SUCCEEDED(hr)) {
      append(self, 1);
    } else {
      m_holdCount.fetch_sub(1);
    }
  } else {
    // Only the writer itself gets here: it holds m_lock.
    m_nestedReadCount.fetch_add(1);
  }
  QXMutexRelease(m_arrayLock);
  QXMutexRelease(m_lock);
  return hr;
}

QXRESULT CQXRWLockImpl::acquireWrite() {
  const uint32_t self = currentThreadId();
  bool upgrading = false;
  QXMutexAcquire(m_arrayLock);
  if (!isWriter(self) && find(self) >= 0) {
    // A writer that waits (or a reader about to) holds or wants m_lock and
    // waits for this thread's reads to end, while this thread waits for
    // m_lock: neither ever goes on.
    [[maybe_unused]] const uint32_t pending = m_pendingWriter.load();
    QX_ASSERT(m_upgrading == 0 && (pending == 0 || pending == self) &&
              "a reader takes the write lock while another thread waits to write: deadlock");
    ++m_upgrading;
    upgrading = true;
  }
  QXMutexRelease(m_arrayLock);

  QXMutexAcquire(m_lock);
  if (m_writer.load()) {  // the caller itself: it holds m_lock
    m_holdCount.fetch_add(1);
    return QX_S_OK;
  }
  m_pendingWriter.store(self);
  QXMutexAcquire(m_arrayLock);
  const bool atOnce = mayWriteAtOnce(self);
  QX_ASSERT((atOnce || m_upgrading == (upgrading ? 1 : 0)) &&
            "a reader takes the write lock while another thread waits to write: deadlock");
  QXMutexRelease(m_arrayLock);

  QXRESULT hr = atOnce ? QX_S_OK : QXGateWait(m_writerGate);

  QXMutexAcquire(m_arrayLock);
  if (upgrading) --m_upgrading;
  if (QX_SUCCEEDED(hr)) {
    becomeWriter(self);
  } else {
    m_pendingWriter.store(0);
  }
  QXMutexRelease(m_arrayLock);
  if (QX_FAILED(hr)) QXMutexRelease(m_lock);
  return hr;
}

QXRESULT CQXRWLockImpl::tryAcquireWrite() {
  const uint32_t self = currentThreadId();
  if (QX_FAILED(QXMutexTryAcquire(m_lock))) return QX_E_FAIL;
  if (m_writer.load()) {
    m_holdCount.fetch_add(1);
    return QX_S_OK;
  }
  // Pending only while m_arrayLock is held: nobody can see this writer as
  // waiting, since it never waits.
  if (QX_SUCCEEDED(QXMutexTryAcquire(m_arrayLock))) {
    m_pendingWriter.store(self);
    if (mayWriteAtOnce(self) || QX_SUCCEEDED(QXGateTryWait(m_writerGate))) {
      becomeWriter(self);
      QXMutexRelease(m_arrayLock);
      return QX_S_OK;
    }
    m_pendingWriter.store(0);
    QXMutexRelease(m_arrayLock);
  }
  QXMutexRelease(m_lock);
  return QX_E_FAIL;
}

QXRESULT CQXRWLockImpl::releaseRead() {
  const uint32_t self = currentThreadId();
  if (m_writer.load()) {
    // While a writer is active, only the writer can hold reads.
    if (!isWriter(self)) return QX_E_FAIL;
    int32_t n = m_nestedReadCount.load();
    if (n <= 0) return QX_E_FAIL;
    m_nestedReadCount.store(n - 1);
    return QX_S_OK;
  }

  QXMutexAcquire(m_arrayLock);
  int32_t i = find(self);
  if (i < 0) {
    QXMutexRelease(m_arrayLock);
    return QX_E_FAIL;
  }
  if (--m_readers[i].holds == 0) m_readers.erase(m_readers.begin() + i);
  const int32_t left = m_holdCount.fetch_sub(1) - 1;
  const uint32_t pending = m_pendingWriter.load();
  QXRESULT hr = QX_S_OK;
  if (left == 0 || (pending != 0 && mayWriteAtOnce(pending))) hr = QXGateOpen(m_writerGate);
  QXMutexRelease(m_arrayLock);
  return hr;
}

QXRESULT CQXRWLockImpl::releaseWrite() {
  const uint32_t self = currentThreadId();
  if (!isWriter(self)) return QX_E_FAIL;
  const int32_t left = m_holdCount.fetch_sub(1) - 1;
  if (left > 0) {
    QXMutexRelease(m_lock);
    return QX_S_OK;
  }
  if (left < 0) {
    m_holdCount.fetch_add(1);
    return QX_E_FAIL;
  }

  // The writer's reads turn back into ordinary read holds.
  QXMutexAcquire(m_arrayLock);
  const int32_t reads = m_nestedReadCount.load();
  m_holdCount.store(reads);
  int32_t i = find(self);
  if (reads > 0) {
    // A writer that read only while writing has no entry yet: give it one,
    // or its reads could never be released.
    if (i >= 0) m_readers[i].holds = reads;
    else append(self, reads);
  } else if (i >= 0) {
    m_readers.erase(m_readers.begin() + i);
  }
  // The gate follows the reads: closed while the former writer still
  // reads (a later writer must wait for it), open once nobody does.
  QXRESULT hr = reads > 0 ? QXGateClose(m_writerGate) : QXGateOpen(m_writerGate);
  m_nestedReadCount.store(0);
  m_writerThread.store(0, std::memory_order_relaxed);
  m_writer.store(false, std::memory_order_release);
  QXMutexRelease(m_arrayLock);
  QXMutexRelease(m_lock);
  return hr;
}

CQXRWLockImpl* fromHandle(QXRWLockHandle h) {
  if (h == 0 || h == QX_INVALID_HANDLE) return nullptr;
  return reinterpret_cast<CQXRWLockImpl*>(h);
}

}  // namespace

QXCORE_API QXRESULT QXRWLockCreate(const char* name, uint32_t flags, QXRWLockHandle* lock) {
  if (!lock) return QX_E_POINTER;
  *lock = QX_INVALID_HANDLE;
  QX_CORE_TRY
  auto impl = std::make_unique<CQXRWLockImpl>();
  QXRESULT hr = impl->init(name, flags);
  if (QX_FAILED(hr)) return hr;
  *lock = reinterpret_cast<QXRWLockHandle>(impl.release());
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRWLockAcquireRead(QXRWLockHandle h) {
  CQXRWLockImpl* l = fromHandle(h);
  if (!l) return QX_E_HANDLE;
  QX_CORE_TRY
  return l->acquireRead(false);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRWLockTryAcquireRead(QXRWLockHandle h) {
  CQXRWLockImpl* l = fromHandle(h);
  if (!l) return QX_E_HANDLE;
  QX_CORE_TRY
  return l->acquireRead(true);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRWLockAcquireWrite(QXRWLockHandle h) {
  CQXRWLockImpl* l = fromHandle(h);
  if (!l) return QX_E_HANDLE;
  QX_CORE_TRY
  return l->acquireWrite();
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRWLockTryAcquireWrite(QXRWLockHandle h) {
  CQXRWLockImpl* l = fromHandle(h);
  if (!l) return QX_E_HANDLE;
  QX_CORE_TRY
  return l->tryAcquireWrite();
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRWLockReleaseRead(QXRWLockHandle h) {
  CQXRWLockImpl* l = fromHandle(h);
  if (!l) return QX_E_HANDLE;
  QX_CORE_TRY
  return l->releaseRead();
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRWLockReleaseWrite(QXRWLockHandle h) {
  CQXRWLockImpl* l = fromHandle(h);
  if (!l) return QX_E_HANDLE;
  QX_CORE_TRY
  return l->releaseWrite();
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXRWLockDestroy(QXRWLockHandle h) {
  delete fromHandle(h);
  return QX_S_OK;
}
