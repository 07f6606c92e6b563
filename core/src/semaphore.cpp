// Counting semaphores behind QXSemaphoreHandle: a private record, or the
// named cross-process semaphore "SEM:" + name.
#include <qxcore/qxsync.h>

#include <memory>
#include <string>

#include "qxinternal.h"
#include "qxnamedobj.h"
#include "qxnamedsync.h"

using namespace qx::core;

namespace {

// Puts one interface over two kinds of semaphore: a handle is the address of a heap object whose
// record pointer leads to the counter in use. createSemaphore chooses the kind from the flags and
// sets that pointer, after which waits and posts go through it without asking which kind it is.
// The QXSemaphore and QXNamedSem functions share the same helpers, and differ mainly in the flags
// they pass and the results they report. Destroying a handle deletes the object, so no thread may
// still be using it then.
struct CQXSemaphore {
  std::string name;
  uint32_t flags = 0;
  SemaphoreRecord local;                  // used when not system-wide
  std::unique_ptr<NamedSemaphore> named;  // the system-wide one
  // Points at local or at the record inside named. It stays null until that record is ready, and
  // the destructor relies on this.
  SemaphoreRecord* record = nullptr;

  ~CQXSemaphore() {
    // A failed creation leaves record null, so a local that was never initialized is not
    // destroyed. The system-wide record is left to named.
    if (!named && record) local.destroy();
  }
};

CQXSemaphore* fromHandle(QXSemaphoreHandle h) {
  // Both 0 and QX_INVALID_HANDLE count as no handle. Any other value must come from
  // createSemaphore and not yet be destroyed, since it is cast straight back to a pointer.
  if (h == 0 || h == QX_INVALID_HANDLE) return nullptr;
  return reinterpret_cast<CQXSemaphore*>(h);
}

// QX_S_CREATED goes to `created` only: the create functions answer 0.
QXRESULT createSemaphore(uint32_t initialCount, const char* name, uint32_t flags, QXSemaphoreHandle* out,
                         bool* created = nullptr) {
  if (!out) return QX_E_POINTER;
  *out = QX_INVALID_HANDLE;
  QX_CORE_TRY
  if (initialCount > static_cast<uint32_t>(kSemaphoreMaxCount))
    return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  // Owned here until release() hands it to the caller, so each early return below frees it.
  auto sem = std::make_unique<CQXSemaphore>();
  sem->name = name ? name : "";
  sem->flags = flags;
  if (flags & QX_SEM_SYSTEM_WIDE) {
    // Mode 0600 stands for the access list that grants the machine's users
    // full access; the first creator's count wins. The session prefix goes
    // before the kind's, as for every named object.
    const std::string system = "SEM:" + std::string(sessionFreeName(sem->name));
    QXRESULT hr = NamedSemaphore::create(system, static_cast<int32_t>(initialCount), kSemaphoreMaxCount,
                                         sem->named);
    if (QX_FAILED(hr)) return hr;
    // Written only on this path and only after success, so the caller must set its flag
    // beforehand.
    if (created) *created = hr == QX_S_CREATED;
    sem->record = sem->named->record();
  } else {
    int rc = sem->local.init(false, static_cast<int32_t>(initialCount), kSemaphoreMaxCount);
    if (rc) return resultFromPthread(rc);
    sem->record = &sem->local;
  }
  *out = reinterpret_cast<QXSemaphoreHandle>(sem.release());
  return QX_S_OK;
  QX_CORE_CATCH
}

QXRESULT waitSemaphore(QXSemaphoreHandle h) {
  CQXSemaphore* s = fromHandle(h);
  if (!s) return QX_E_HANDLE;
  return s->record->wait(kWaitInfinite);
}

// A zero timeout makes the wait a poll. A count of 0 is reported as QX_E_FAIL instead of
// QX_E_TIMEOUT, while other results pass through.
QXRESULT tryWaitSemaphore(QXSemaphoreHandle h) {
  CQXSemaphore* s = fromHandle(h);
  if (!s) return QX_E_HANDLE;
  QXRESULT hr = s->record->wait(0);
  return hr == QX_E_TIMEOUT ? QX_E_FAIL : hr;
}

// Adds one to the count. A post refused because the count is at its maximum comes back as
// QX_E_FAIL.
QXRESULT postSemaphore(QXSemaphoreHandle h) {
  CQXSemaphore* s = fromHandle(h);
  if (!s) return QX_E_HANDLE;
  QXRESULT hr = s->record->post(1, nullptr);
  return hr == QX_E_TOO_MANY_POSTS ? QX_E_FAIL : hr;
}

// The count is not reported: the handle is ignored and the value is -1, so success here says
// nothing about the handle.
QXRESULT getSemaphoreValue(QXSemaphoreHandle, int32_t* value) {
  if (value) *value = -1;
  return QX_S_OK;
}

QXRESULT destroySemaphore(QXSemaphoreHandle h) {
  delete fromHandle(h);
  return QX_S_OK;
}

}  // namespace

QXCORE_API QXRESULT QXSemaphoreCreate(uint32_t initialCount, const char* name, uint32_t flags,
                                      QXSemaphoreHandle* semaphore) {
  return createSemaphore(initialCount, name, flags, semaphore);
}
QXCORE_API QXRESULT QXSemaphoreWait(QXSemaphoreHandle h) { return waitSemaphore(h); }
QXCORE_API QXRESULT QXSemaphoreTryWait(QXSemaphoreHandle h) { return tryWaitSemaphore(h); }
QXCORE_API QXRESULT QXSemaphorePost(QXSemaphoreHandle h) { return postSemaphore(h); }
QXCORE_API QXRESULT QXSemaphoreGetValue(QXSemaphoreHandle h, int32_t* value) { return getSemaphoreValue(h, value); }
QXCORE_API QXRESULT QXSemaphoreDestroy(QXSemaphoreHandle h) { return destroySemaphore(h); }

QXCORE_API QXRESULT QXNamedSemOpen(const char* name, uint32_t initialCount, QXSemaphoreHandle* semaphore) {
  // Cleared before the name is checked, so a null name also leaves an invalid handle behind.
  if (semaphore) *semaphore = QX_INVALID_HANDLE;
  if (!name) return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  return createSemaphore(initialCount, name, QX_SEM_SYSTEM_WIDE | 0x1u, semaphore);
}
QXCORE_API QXRESULT QXNamedSemCreate(const char* name, uint32_t initialCount, QXSemaphoreHandle* semaphore) {
  if (semaphore) *semaphore = QX_INVALID_HANDLE;
  if (!name) return resultFromWinError(QX_ERROR_INVALID_PARAMETER);
  bool created = false;
  // createSemaphore answers QX_S_OK for a new and for an existing semaphore alike; the flag is
  // what tells them apart.
  const QXRESULT hr = createSemaphore(initialCount, name, QX_SEM_SYSTEM_WIDE | 0x1u, semaphore, &created);
  if (QX_FAILED(hr)) return hr;
  return created ? QX_S_CREATED : QX_S_OK;
}
QXCORE_API QXRESULT QXNamedSemWait(QXSemaphoreHandle h) { return waitSemaphore(h); }
QXCORE_API QXRESULT QXNamedSemTryWait(QXSemaphoreHandle h) { return tryWaitSemaphore(h); }
QXCORE_API QXRESULT QXNamedSemPost(QXSemaphoreHandle h) { return postSemaphore(h); }
QXCORE_API QXRESULT QXNamedSemGetValue(QXSemaphoreHandle h, int32_t* value) { return getSemaphoreValue(h, value); }
QXCORE_API QXRESULT QXNamedSemClose(QXSemaphoreHandle h) { return destroySemaphore(h); }
QXCORE_API QXRESULT QXNamedSemTimedWait(QXSemaphoreHandle h, uint32_t milliseconds) {
  CQXSemaphore* s = fromHandle(h);
  if (!s) return QX_E_HANDLE;
  // The result is passed on unchanged, so a time-out stays QX_E_TIMEOUT here, unlike in the try
  // functions.
  return s->record->wait(milliseconds);
}
