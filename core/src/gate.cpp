// Gates (also offered as events): one manual-reset event, created closed.
#include <qxcore/qxsync.h>

#include <memory>
#include <string>

#include "qxinternal.h"
#include "qxnamedsync.h"

using namespace qx::core;

namespace {

// Wraps an EventRecord in a heap object whose address is handed out as an opaque handle. The gate
// and event entry points share the same create, wait and destroy helpers, so a handle from either
// create call works with both families. Open, close, signal and wait first turn the handle back
// into a pointer and answer QX_E_HANDLE for zero or the invalid value. Destroying frees the
// object, so the handle must not be used afterwards.
struct CQXGate {
  std::string name;
  uint32_t flags = 0;
  EventRecord event;
  // Stays false when init fails, so that the destructor does not destroy an event that was not
  // made.
  bool ready = false;  // the event was made
  ~CQXGate() {
    if (ready) event.destroy();
  }
};

CQXGate* fromHandle(QXGateHandle h) {
  if (h == 0 || h == QX_INVALID_HANDLE) return nullptr;
  return reinterpret_cast<CQXGate*>(h);
}

QXRESULT createGate(const char* name, uint32_t flags, QXGateHandle* out) {
  if (!out) return QX_E_POINTER;
  *out = QX_INVALID_HANDLE;
  QX_CORE_TRY
  auto gate = std::make_unique<CQXGate>();
  gate->name = name ? name : "";
  gate->flags = flags;
  int rc = gate->event.init(false, true, false);
  if (rc) return resultFromPthread(rc);
  gate->ready = true;
  *out = reinterpret_cast<QXGateHandle>(gate.release());
  return QX_S_OK;
  QX_CORE_CATCH
}

QXRESULT waitGate(QXGateHandle h, uint32_t milliseconds) {
  CQXGate* g = fromHandle(h);
  if (!g) return QX_E_HANDLE;
  return g->event.wait(milliseconds);
}

QXRESULT destroyGate(QXGateHandle h) {
  // Deleting null does nothing, so zero and the invalid handle are accepted here and still give
  // QX_S_OK.
  delete fromHandle(h);
  return QX_S_OK;
}

}  // namespace

QXCORE_API QXRESULT QXGateCreate(const char* name, uint32_t flags, QXGateHandle* gate) {
  return createGate(name, flags, gate);
}
QXCORE_API QXRESULT QXEventCreate(const char* name, uint32_t flags, QXGateHandle* gate) {
  return createGate(name, flags, gate);
}

QXCORE_API QXRESULT QXGateOpen(QXGateHandle h) {
  CQXGate* g = fromHandle(h);
  return g ? g->event.set() : QX_E_HANDLE;
}

QXCORE_API QXRESULT QXGateClose(QXGateHandle h) {
  CQXGate* g = fromHandle(h);
  return g ? g->event.reset() : QX_E_HANDLE;
}

QXCORE_API QXRESULT QXEventSignal(QXGateHandle h) {
  CQXGate* g = fromHandle(h);
  return g ? g->event.pulse() : QX_E_HANDLE;
}

QXCORE_API QXRESULT QXGateWait(QXGateHandle h) { return waitGate(h, kWaitInfinite); }
QXCORE_API QXRESULT QXEventWait(QXGateHandle h) { return waitGate(h, kWaitInfinite); }
QXCORE_API QXRESULT QXGateTimedWait(QXGateHandle h, uint32_t milliseconds) { return waitGate(h, milliseconds); }
QXCORE_API QXRESULT QXEventTimedWait(QXGateHandle h, uint32_t milliseconds) { return waitGate(h, milliseconds); }

QXCORE_API QXRESULT QXGateTryWait(QXGateHandle h) {
  QXRESULT hr = waitGate(h, 0);
  // A closed gate is an ordinary answer to a try, so the timeout of the zero wait becomes
  // QX_E_FAIL; other results pass through unchanged.
  return hr == QX_E_TIMEOUT ? QX_E_FAIL : hr;
}

QXCORE_API QXRESULT QXGateDestroy(QXGateHandle h) { return destroyGate(h); }
QXCORE_API QXRESULT QXEventDestroy(QXGateHandle h) { return destroyGate(h); }
