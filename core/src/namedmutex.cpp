// Flat functions over the named cross-process mutex, for libraries above
// the core that share a lock with other processes.
#include <qxcore/qxsync.h>

#include <memory>
#include <new>

#include "qxinternal.h"
#include "qxnamedsync.h"

using qx::core::NamedMutex;

namespace {
// The handle is the address of the NamedMutex itself, with no wrapper or tag. Only zero and
// QX_INVALID_HANDLE are recognised as bad; any other value has to be a mutex not yet closed.
NamedMutex* fromHandle(QXNamedMutexHandle h) {
  return h == QX_INVALID_HANDLE || h == 0 ? nullptr : reinterpret_cast<NamedMutex*>(h);
}
}  // namespace

QXCORE_API QXRESULT QXNamedMutexCreate(const char* name, QXBOOL16 initialOwner, QXNamedMutexHandle* mutex) {
  if (!mutex) return E_POINTER;
  *mutex = QX_INVALID_HANDLE;
  // An empty name is refused just like a null one.
  if (!name || !name[0]) return qx::core::resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  std::unique_ptr<NamedMutex> m;
  const QXRESULT hr = NamedMutex::create(name, m);
  if (QX_FAILED(hr)) return hr;
  // Only the call that created the mutex tries to take it, without waiting; when it already
  // existed, initialOwner has no effect.
  if (hr == QX_S_CREATED && initialOwner) m->wait(0);
  *mutex = reinterpret_cast<QXNamedMutexHandle>(m.release());
  return hr;
}

QXCORE_API QXRESULT QXNamedMutexWait(QXNamedMutexHandle mutex, uint32_t milliseconds) {
  NamedMutex* m = fromHandle(mutex);
  if (!m) return qx::core::resultFromWinError(QX_ERROR_INVALID_HANDLE);
  return m->wait(milliseconds);
}

QXCORE_API QXRESULT QXNamedMutexRelease(QXNamedMutexHandle mutex) {
  NamedMutex* m = fromHandle(mutex);
  if (!m) return qx::core::resultFromWinError(QX_ERROR_INVALID_HANDLE);
  return m->release();
}

QXCORE_API QXRESULT QXNamedMutexClose(QXNamedMutexHandle mutex) {
  // fromHandle turns zero and QX_INVALID_HANDLE into null, and deleting null does nothing, so
  // closing those succeeds.
  delete fromHandle(mutex);
  return S_OK;
}
