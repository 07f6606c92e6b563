// The in-process synchronisation wrappers: each owns one core handle for
// its whole life and turns a failed core call into qx::ResultException.
#include <new>

#include <qx/lang/Exception.h>
#include <qx/sync/Sync.h>
#include <qxcore/qxdiag.h>

#include "internal/syncutil.h"

namespace qx::sync {

// Maps the wrapper classes onto the core's handle functions: a constructor creates the handle, the
// blocking and releasing methods pass their result through checkResult, and the destructor
// destroys the handle. Destructors must not throw, so a failure they detect goes to
// traceIgnoredFailure. The try methods that ask the core turn a failure into false, while the
// timed waits of Event and Gate use timedWaitAnswer to keep a timeout apart from an error.
// FakeMutex offers the calls of Mutex without locking anything.
void traceIgnoredFailure(const QXWCHAR* what, QXRESULT result) noexcept {
  // A destructor cannot report: leave a trace for whoever listens.
  QXTrace(u"%s: failure 0x%08X ignored in a destructor\n", what, static_cast<uint32_t>(result));
}

// Call this only from inside a catch block: the bare throw raises the current exception again so
// that the clauses below can sort it by type, and with no exception in flight it would end the
// process through std::terminate. The last clause catches whatever remains, so nothing leaves this
// noexcept function.
void traceIgnoredException(const QXWCHAR* what) noexcept {
  try {
    throw;
  } catch (const qx::Exception& e) {
    traceIgnoredFailure(what, e.getResult());
  } catch (const std::bad_alloc&) {
    traceIgnoredFailure(what, E_OUTOFMEMORY);
  } catch (...) {
    traceIgnoredFailure(what, E_FAIL);
  }
}

Object::Object() noexcept = default;
Object::Object(const Object& other) noexcept : qx::Object(other) {}
Object::~Object() = default;

LockObject::LockObject() noexcept = default;
LockObject::LockObject(const LockObject& other) noexcept : Object(other) {}
LockObject::~LockObject() = default;

Atomic::Atomic() noexcept = default;
Atomic::~Atomic() = default;
FakeAtomic::FakeAtomic() noexcept = default;
FakeAtomic::~FakeAtomic() = default;

// ---------------------------------------------------------------------------

Mutex::Mutex(const char* name, uint32_t flags) : m_handle(QX_INVALID_HANDLE) {
  // If this throws, the object was never fully constructed and its destructor does not run, so no
  // invalid handle reaches QXMutexDestroy. The other constructors here rely on the same rule.
  checkResult(QXMutexCreate(name, flags, &m_handle));
}

Mutex::~Mutex() {
  QXRESULT hr = QXMutexDestroy(m_handle);
  if (QX_FAILED(hr)) traceIgnoredFailure(u"qx::sync::Mutex", hr);
}

void Mutex::wait() { checkResult(QXMutexAcquire(m_handle)); }
// Every failure code reads as false, not just a mutex held elsewhere, so the caller cannot tell
// the reasons apart.
bool Mutex::tryWait() { return QX_SUCCEEDED(QXMutexTryAcquire(m_handle)); }
void Mutex::signal() { checkResult(QXMutexRelease(m_handle)); }

FakeMutex::FakeMutex(const char*, uint32_t) noexcept {}
FakeMutex::~FakeMutex() = default;
void FakeMutex::wait() {}
// Reports success so that callers go on as if they held the lock; nothing is excluded.
bool FakeMutex::tryWait() { return true; }
void FakeMutex::signal() {}

// ---------------------------------------------------------------------------

ReaderWriterLock::ReaderWriterLock(const char* name, uint32_t flags) : m_handle(QX_INVALID_HANDLE) {
  checkResult(QXRWLockCreate(name, flags, &m_handle));
}

ReaderWriterLock::~ReaderWriterLock() {
  QXRESULT hr = QXRWLockDestroy(m_handle);
  if (QX_FAILED(hr)) traceIgnoredFailure(u"qx::sync::ReaderWriterLock", hr);
}

// The unqualified methods take the write side, so code that knows only wait and signal gets
// exclusive access. Reads need the Shared methods, and each side must be released by its own call:
// signal after wait, signalShared after waitShared.
void ReaderWriterLock::wait() { checkResult(QXRWLockAcquireWrite(m_handle)); }
bool ReaderWriterLock::tryWait() { return QX_SUCCEEDED(QXRWLockTryAcquireWrite(m_handle)); }
void ReaderWriterLock::signal() { checkResult(QXRWLockReleaseWrite(m_handle)); }
void ReaderWriterLock::waitShared() { checkResult(QXRWLockAcquireRead(m_handle)); }
bool ReaderWriterLock::tryWaitShared() { return QX_SUCCEEDED(QXRWLockTryAcquireRead(m_handle)); }
void ReaderWriterLock::signalShared() { checkResult(QXRWLockReleaseRead(m_handle)); }

// ---------------------------------------------------------------------------

bool timedWaitAnswer(QXRESULT hr) {
  // A timeout is an ordinary answer here, so it is picked out before checkResult can throw on it.
  // Of the remaining codes, failures throw and a success code other than QX_S_OK still gives
  // false.
  if (hr == QX_E_TIMEOUT) return false;
  checkResult(hr);
  return hr == QX_S_OK;
}

Event::Event(const char* name, uint32_t flags) : m_handle(QX_INVALID_HANDLE) {
  checkResult(QXEventCreate(name, flags, &m_handle));
}

Event::~Event() {
  QXRESULT hr = QXEventDestroy(m_handle);
  if (QX_FAILED(hr)) traceIgnoredFailure(u"qx::sync::Event", hr);
}

void Event::wait() { checkResult(QXEventWait(m_handle)); }
bool Event::tryWait() { return false; }
bool Event::wait(uint32_t milliseconds) { return timedWaitAnswer(QXEventTimedWait(m_handle, milliseconds)); }
void Event::signal() { checkResult(QXEventSignal(m_handle)); }

Gate::Gate(const char* name, uint32_t flags) : m_handle(QX_INVALID_HANDLE) {
  checkResult(QXGateCreate(name, flags, &m_handle));
}

Gate::~Gate() {
  QXRESULT hr = QXGateDestroy(m_handle);
  if (QX_FAILED(hr)) traceIgnoredFailure(u"qx::sync::Gate", hr);
}

void Gate::wait() { checkResult(QXGateWait(m_handle)); }
bool Gate::tryWait() { return QX_SUCCEEDED(QXGateTryWait(m_handle)); }
// True means that the wait ended with QX_S_OK within the given milliseconds, and false covers the
// timeout.
bool Gate::wait(uint32_t milliseconds) { return timedWaitAnswer(QXGateTimedWait(m_handle, milliseconds)); }
void Gate::open() { checkResult(QXGateOpen(m_handle)); }
void Gate::close() { checkResult(QXGateClose(m_handle)); }

// ---------------------------------------------------------------------------

Semaphore::Semaphore(uint32_t initialCount, const char* name, uint32_t flags) : m_handle(QX_INVALID_HANDLE) {
  // The name is only a label here; system-wide semaphores are qx::ipc's.
  checkResult(QXSemaphoreCreate(initialCount, name, flags & ~QX_SEM_SYSTEM_WIDE, &m_handle));
}

Semaphore::~Semaphore() {
  QXRESULT hr = QXSemaphoreDestroy(m_handle);
  if (QX_FAILED(hr)) traceIgnoredFailure(u"qx::sync::Semaphore", hr);
}

void Semaphore::wait() { checkResult(QXSemaphoreWait(m_handle)); }
bool Semaphore::tryWait() { return QX_SUCCEEDED(QXSemaphoreTryWait(m_handle)); }
void Semaphore::signal() { checkResult(QXSemaphorePost(m_handle)); }

int32_t Semaphore::getValue() {
  int32_t value = 0;
  checkResult(QXSemaphoreGetValue(m_handle, &value));
  return value;
}

// ---------------------------------------------------------------------------

Condition::Condition(const char* name, uint32_t flags) : m_handle(QX_INVALID_HANDLE) {
  checkResult(QXConditionCreate(name, flags, &m_handle));
}

Condition::~Condition() { QXConditionDestroy(m_handle); }

// Acquire, release and the waits all work on the one handle, so callers have no separate mutex to
// pass in.
void Condition::acquire() { checkResult(QXConditionAcquire(m_handle)); }
void Condition::release() { checkResult(QXConditionRelease(m_handle)); }
void Condition::wait() { checkResult(QXConditionWait(m_handle)); }
// Unlike the timed waits of Event and Gate, this one returns nothing and does not single out a
// timeout: whatever code the core gives goes straight to checkResult.
void Condition::wait(uint32_t milliseconds) { checkResult(QXConditionTimedWait(m_handle, milliseconds)); }
void Condition::signal() { checkResult(QXConditionSignal(m_handle)); }
void Condition::broadcast() { checkResult(QXConditionBroadcast(m_handle)); }

}  // namespace qx::sync
