// Flat handles over the named cross-process mutexes and events.
#include <qxcore/qxsync.h>

#include <memory>
#include <new>

#include "qxinternal.h"
#include "qxnamedsync.h"

using namespace qx::core;

namespace {

// Tags tell a handle of one family from another's (or a stray pointer that
// happens to be readable) before anything is done with it.
constexpr uint32_t kMutexTag = 0x4D584E51u;  // "QNXM"
constexpr uint32_t kEventTag = 0x45584E51u;  // "QNXE"

// The address of this object is the handle given to callers. Both handle structs begin with the
// tag, so fromHandle finds it in the same place whichever family the handle belongs to.
struct MutexHandle {
  uint32_t tag = kMutexTag;
  std::unique_ptr<NamedMutex> mutex;
  ~MutexHandle() { tag = 0; }
};

struct EventHandle {
  uint32_t tag = kEventTag;
  std::unique_ptr<NamedEvent> event;
  ~EventHandle() { tag = 0; }
};

// Zero and QX_INVALID_HANDLE are refused before anything is read. Any other value is dereferenced
// to compare the tag, so it has to point to readable memory; an event handle passed to a mutex
// function then yields null.
template <class T>
T* fromHandle(QXHandle h, uint32_t tag) {
  if (h == 0 || h == QX_INVALID_HANDLE) return nullptr;
  T* p = reinterpret_cast<T*>(h);
  return p->tag == tag ? p : nullptr;
}

MutexHandle* mutexOf(QXHandle h) { return fromHandle<MutexHandle>(h, kMutexTag); }
EventHandle* eventOf(QXHandle h) { return fromHandle<EventHandle>(h, kEventTag); }

QXRESULT invalidHandle() { return resultFromWinError(QX_ERROR_INVALID_HANDLE); }

}  // namespace

// The output is set to QX_INVALID_HANDLE before the remaining checks, so a failure after the null
// test leaves the caller with a handle that close accepts.
QXCORE_API QXRESULT QXNamedMutexCreate(const char* name, QXBOOL16 initialOwner, QXNamedMutexHandle* mutex) {
  if (!mutex) return QX_E_POINTER;
  *mutex = QX_INVALID_HANDLE;
  if (!name) return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  QX_CORE_TRY
  auto h = std::make_unique<MutexHandle>();
  QXRESULT hr = NamedMutex::create(name, h->mutex, initialOwner != 0);
  // The unique_ptr frees the wrapper on this path; ownership passes to the caller only through
  // release() below.
  if (QX_FAILED(hr)) return hr;
  *mutex = reinterpret_cast<QXNamedMutexHandle>(h.release());
  // Returns hr rather than QX_S_OK, so that a distinct success code from create reaches the
  // caller.
  return hr;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXNamedMutexOpen(const char* name, QXNamedMutexHandle* mutex) {
  if (!mutex) return QX_E_POINTER;
  *mutex = QX_INVALID_HANDLE;
  if (!name) return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  QX_CORE_TRY
  auto h = std::make_unique<MutexHandle>();
  QXRESULT hr = NamedMutex::open(name, h->mutex);
  if (QX_FAILED(hr)) return hr;
  *mutex = reinterpret_cast<QXNamedMutexHandle>(h.release());
  // Unlike create, any success of open is reported as plain QX_S_OK.
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXNamedMutexWait(QXNamedMutexHandle mutex, uint32_t milliseconds) {
  MutexHandle* h = mutexOf(mutex);
  if (!h) return invalidHandle();
  // The result of the wait is passed on unchanged, so callers see whatever code NamedMutex::wait
  // uses.
  return h->mutex->wait(milliseconds);
}

QXCORE_API QXRESULT QXNamedMutexRelease(QXNamedMutexHandle mutex) {
  MutexHandle* h = mutexOf(mutex);
  if (!h) return invalidHandle();
  return h->mutex->release();
}

QXCORE_API QXRESULT QXNamedMutexClose(QXNamedMutexHandle mutex) {
  // Closing a handle that was never filled in is a success, whereas the other mutex calls reject
  // the same values as invalid.
  if (mutex == 0 || mutex == QX_INVALID_HANDLE) return QX_S_OK;
  MutexHandle* h = mutexOf(mutex);
  if (!h) return invalidHandle();
  // Has to run before the delete, while the mutex object still exists, so that a caller that
  // closes while owning it gives it up first.
  h->mutex->releaseIfOwned();
  delete h;
  return QX_S_OK;
}

QXCORE_API QXRESULT QXNamedMutexCreatorAlive(QXNamedMutexHandle mutex) {
  MutexHandle* h = mutexOf(mutex);
  if (!h) return invalidHandle();
  // Both answers are success codes, so a caller has to compare with QX_S_OK; testing for failure
  // only detects a bad handle.
  return h->mutex->creatorHolds() ? QX_S_OK : QX_S_FALSE;
}

QXCORE_API QXRESULT QXNamedEventCreate(const char* name, QXBOOL16 manualReset, QXBOOL16 initialState,
                                       QXNamedEventHandle* event) {
  if (!event) return QX_E_POINTER;
  *event = QX_INVALID_HANDLE;
  if (!name) return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  QX_CORE_TRY
  auto h = std::make_unique<EventHandle>();
  // Any nonzero QXBOOL16 counts as true for both options.
  QXRESULT hr = NamedEvent::create(name, manualReset != 0, initialState != 0, h->event);
  if (QX_FAILED(hr)) return hr;
  *event = reinterpret_cast<QXNamedEventHandle>(h.release());
  // As with the mutex, the success code of create is kept for the caller.
  return hr;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXNamedEventOpen(const char* name, QXNamedEventHandle* event) {
  if (!event) return QX_E_POINTER;
  *event = QX_INVALID_HANDLE;
  if (!name) return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  QX_CORE_TRY
  auto h = std::make_unique<EventHandle>();
  QXRESULT hr = NamedEvent::open(name, h->event);
  if (QX_FAILED(hr)) return hr;
  *event = reinterpret_cast<QXNamedEventHandle>(h.release());
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXNamedEventSet(QXNamedEventHandle event) {
  // A mutex handle fails the tag comparison here and is answered with the invalid handle error.
  EventHandle* h = eventOf(event);
  if (!h) return invalidHandle();
  return h->event->set();
}

QXCORE_API QXRESULT QXNamedEventReset(QXNamedEventHandle event) {
  EventHandle* h = eventOf(event);
  if (!h) return invalidHandle();
  return h->event->reset();
}

QXCORE_API QXRESULT QXNamedEventWait(QXNamedEventHandle event, uint32_t milliseconds) {
  EventHandle* h = eventOf(event);
  if (!h) return invalidHandle();
  return h->event->wait(milliseconds);
}

QXCORE_API QXRESULT QXNamedEventClose(QXNamedEventHandle event) {
  // The same rule as for mutexes: zero and QX_INVALID_HANDLE close successfully.
  if (event == 0 || event == QX_INVALID_HANDLE) return QX_S_OK;
  EventHandle* h = eventOf(event);
  if (!h) return invalidHandle();
  // An event has no owner, so nothing is released first; deleting the wrapper destroys the
  // NamedEvent it holds.
  delete h;
  return QX_S_OK;
}

QXCORE_API QXRESULT QXNamedEventCreatorAlive(QXNamedEventHandle event) {
  EventHandle* h = eventOf(event);
  if (!h) return invalidHandle();
  // QX_S_FALSE is the negative answer, not an error.
  return h->event->creatorHolds() ? QX_S_OK : QX_S_FALSE;
}
