// System-wide semaphores and shared-memory sections over the core's named
// objects.
#include <qx/ipc/Semaphore.h>
#include <qx/ipc/SharedMemory.h>
#include <qx/lang/Exception.h>
#include <qxcore/qxsystem.h>

#include "internal/syncutil.h"

namespace qx::ipc {

using qx::sync::traceIgnoredFailure;

// Wraps the core's named semaphores and shared-memory sections in objects whose constructor opens
// a handle and whose destructor closes it. A failing core call becomes an exception, except in the
// destructors and in the try calls, which answer false. SemaphoreR makes Semaphore re-entrant: a
// thread's first wait() takes a count from the named object, further waits raise a counter in this
// object, and the last matching signal() posts the count back. Once constructed, its owner and
// counter are read and written under m_mutex.
Semaphore::Semaphore(const char* name, uint32_t initialCount) : m_handle(QX_INVALID_HANDLE) {
  checkResult(QXNamedSemOpen(name, initialCount, &m_handle));
}

// The close result goes to the trace, since an exception leaving a destructor would end the
// program.
Semaphore::~Semaphore() {
  QXRESULT hr = QXNamedSemClose(m_handle);
  if (QX_FAILED(hr)) traceIgnoredFailure(u"qx::ipc::Semaphore", hr);
}

void Semaphore::wait() { checkResult(QXSemaphoreWait(m_handle)); }
// Every failing result gives false, not just a count of zero.
bool Semaphore::tryWait() { return QX_SUCCEEDED(QXSemaphoreTryWait(m_handle)); }
void Semaphore::signal() { checkResult(QXSemaphorePost(m_handle)); }

int32_t Semaphore::getValue() {
  int32_t value = 0;
  checkResult(QXSemaphoreGetValue(m_handle, &value));
  return value;
}

// ---------------------------------------------------------------------------

namespace {

// Holds a mutex for a scope; a failing release cannot leave the destructor.
class MutexHold {
 public:
  explicit MutexHold(qx::sync::Mutex* mutex) : m_mutex(mutex) { m_mutex->wait(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  ~MutexHold() {
    try {
      m_mutex->signal();
    } catch (...) {
      qx::sync::traceIgnoredException(u"qx::ipc::SemaphoreR mutex release");
    }
  }

 private:
  qx::sync::Mutex* m_mutex;
};

}  // namespace

SemaphoreR::SemaphoreR(const char* name, uint32_t initialCount, qx::sync::Mutex* mutex)
    : Semaphore(name, initialCount), m_owner(0), m_holdCount(0) {
  // With no mutex from the caller the object makes its own, so the other methods can lock m_mutex
  // without a null check.
  m_mutex = mutex ? mutex : new qx::sync::Mutex(nullptr, 0);
}

SemaphoreR::~SemaphoreR() { m_mutex.reset(); }

// Two waits by one thread take one count and leave m_holdCount at 2; the first signal() then
// lowers it to 1 and the second posts.
void SemaphoreR::wait() {
  // The reference keeps a shared mutex alive for the whole call.
  Reference<qx::sync::Mutex> mutex(m_mutex);
  const uint32_t self = QXThreadGetID();
  {
    MutexHold hold(mutex.get());
    if (m_owner == self) {
      ++m_holdCount;
      return;
    }
  }
  // Blocking with the mutex held would keep the holder out of signal().
  Semaphore::wait();
  MutexHold hold(mutex.get());
  m_owner = self;
  m_holdCount = 1;
}

bool SemaphoreR::tryWait() {
  try {
    Reference<qx::sync::Mutex> mutex(m_mutex);
    const uint32_t self = QXThreadGetID();
    MutexHold hold(mutex.get());
    if (m_owner == self) {
      ++m_holdCount;
      return true;
    }
    // The try never blocks, so it may run under the mutex.
    if (!Semaphore::tryWait()) return false;
    m_owner = self;
    m_holdCount = 1;
    return true;
  } catch (...) {
    return false;
  }
}

void SemaphoreR::signal() {
  Reference<qx::sync::Mutex> mutex(m_mutex);
  const uint32_t self = QXThreadGetID();
  MutexHold hold(mutex.get());
  // A thread that is not the recorded owner returns here with no post and no error.
  if (m_owner == 0 || m_owner != self) return;
  if (m_holdCount < 2) {
    // Posted first: when the post fails the hold stays as it was.
    Semaphore::signal();
    // The mutex is still held, so a thread woken by the post cannot record itself before these two
    // lines and then have its ownership wiped.
    m_owner = 0;
    m_holdCount = 0;
  } else {
    --m_holdCount;
  }
}

uint32_t SemaphoreR::getOwner() const {
  MutexHold hold(m_mutex.get());
  return m_owner;
}

int32_t SemaphoreR::getHoldCount() const {
  MutexHold hold(m_mutex.get());
  return m_holdCount;
}

// ---------------------------------------------------------------------------

SharedMemory::SharedMemory(const char* name, uint32_t size, uint32_t flags, uint32_t mode)
    : m_handle(QX_INVALID_HANDLE), m_address(nullptr) {
  QXRESULT hr = QXSharedMemOpen(name, flags, mode, size, &m_handle);
  if (QX_FAILED(hr)) {
    m_handle = QX_INVALID_HANDLE;
    throw ResultException(hr, String(u"Failed to open shared memory."));
  }
  hr = QXSharedMemAttach(m_handle, QX_OPEN_READ | QX_OPEN_WRITE, &m_address);
  if (QX_FAILED(hr)) {
    // No destructor runs for an object whose constructor throws, so the open handle has to be
    // closed here.
    QXSharedMemClose(m_handle);
    m_handle = QX_INVALID_HANDLE;
    m_address = nullptr;
    throw ResultException(hr, String(u"Failed to attach shared memory"));
  }
}

SharedMemory::~SharedMemory() {
  // The mapping goes before the handle it came from, the reverse of the constructor's order.
  if (m_address) QXSharedMemDetach(m_address);
  if (m_handle != QX_INVALID_HANDLE) QXSharedMemClose(m_handle);
}

}  // namespace qx::ipc
