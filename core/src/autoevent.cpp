// Auto-reset events: the hidden event record in its auto-reset form behind
// an opaque handle. A set that finds no waiter is kept for the next wait.
#include <qxcore/qxsync.h>

#include <memory>

#include "qxinternal.h"
#include "qxnamedsync.h"

using namespace qx::core;

namespace {

// Owns one event record; ready tells the destructor whether init succeeded, so destroy never runs
// on a record that was not set up.
struct CQXAutoEvent {
  EventRecord event;
  bool ready = false;
  ~CQXAutoEvent() {
    if (ready) event.destroy();
  }
};

// The handle is the object's address. Zero and QX_INVALID_HANDLE give null; any other value is
// cast unchecked, so it must come from QXAutoEventCreate and not yet be destroyed.
CQXAutoEvent* fromHandle(QXAutoEventHandle h) {
  if (h == 0 || h == QX_INVALID_HANDLE) return nullptr;
  return reinterpret_cast<CQXAutoEvent*>(h);
}

}  // namespace

QXCORE_API QXRESULT QXAutoEventCreate(QXAutoEventHandle* out) {
  if (!out) return QX_E_POINTER;
  *out = QX_INVALID_HANDLE;
  QX_CORE_TRY
  auto event = std::make_unique<CQXAutoEvent>();
  int rc = event->event.init(false, false, false);
  // ready is still false here, so the unique_ptr frees the memory without calling destroy, and the
  // caller's handle stays QX_INVALID_HANDLE.
  if (rc) return resultFromPthread(rc);
  event->ready = true;
  *out = reinterpret_cast<QXAutoEventHandle>(event.release());
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXAutoEventSet(QXAutoEventHandle handle) {
  CQXAutoEvent* event = fromHandle(handle);
  if (!event) return QX_E_HANDLE;
  return event->event.set();
}

QXCORE_API QXRESULT QXAutoEventReset(QXAutoEventHandle handle) {
  CQXAutoEvent* event = fromHandle(handle);
  if (!event) return QX_E_HANDLE;
  return event->event.reset();
}

QXCORE_API QXRESULT QXAutoEventWait(QXAutoEventHandle handle, uint32_t milliseconds) {
  CQXAutoEvent* event = fromHandle(handle);
  if (!event) return QX_E_HANDLE;
  return event->event.wait(milliseconds);
}

// Unlike the other calls, this accepts an empty handle as success. No thread may still be using
// the event, since its memory is freed here.
QXCORE_API QXRESULT QXAutoEventDestroy(QXAutoEventHandle handle) {
  if (handle == 0 || handle == QX_INVALID_HANDLE) return QX_S_OK;
  delete fromHandle(handle);
  return QX_S_OK;
}
