// Native errors. Windows error numbers are the core's internal currency:
// Linux failures are translated from errno right after the failing call,
// kept as the thread's last error, and turned into result codes by
// QXResultFromNative.
#include <qxcore/qxmem.h>

#include <cerrno>

#include "qxinternal.h"

QXCORE_API QXRESULT QXResultFromNative(uint32_t nativeError) {
  switch (nativeError) {
    case QX_ERROR_SUCCESS:
      return QX_S_OK;
    case QX_ERROR_FILE_NOT_FOUND:
    case QX_ERROR_PATH_NOT_FOUND:
      return QX_E_FILE_NOT_FOUND;
    case QX_ERROR_ACCESS_DENIED:
      return QX_E_ACCESSDENIED;
    case QX_ERROR_INVALID_HANDLE:
      return QX_E_HANDLE;
    case QX_ERROR_OUTOFMEMORY:
      return QX_E_OUTOFMEMORY;
    case QX_ERROR_ALREADY_EXISTS:
      return QX_E_ALREADY_EXISTS;
    case QX_ERROR_WAIT_TIMEOUT:
      // The wait's own time-out is reported as the time-out error 1460's
      // code, not as the generic form of 258.
      return QX_E_TIMEOUT;
    default:
      return QX_E_FAIL;
  }
}

namespace qx::core {

namespace {
thread_local uint32_t t_lastNativeError = 0;
}

void setLastNativeError(uint32_t winError) { t_lastNativeError = winError; }

uint32_t lastNativeError() { return t_lastNativeError; }

uint32_t winErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return QX_ERROR_SUCCESS;
    case ENOENT:
      return QX_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return QX_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:  // opening a directory as a file is "access denied" there
      return QX_ERROR_ACCESS_DENIED;
    case EROFS:
      return QX_ERROR_WRITE_PROTECT;
    case EBADF:
      return QX_ERROR_INVALID_HANDLE;
    case ENOMEM:
      return QX_ERROR_OUTOFMEMORY;
    case EEXIST:
      return QX_ERROR_ALREADY_EXISTS;
    case EMFILE:
    case ENFILE:
      return QX_ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL:
      return QX_ERROR_INVALID_PARAMETER;
    case ETIMEDOUT:
      // Most timed calls of the core are waits.
      return QX_ERROR_WAIT_TIMEOUT;
    case ENOSPC:
      return QX_ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return QX_ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return QX_ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return QX_ERROR_BUSY;
    case ETXTBSY:
      return QX_ERROR_SHARING_VIOLATION;
    case EPIPE:
      return QX_ERROR_BROKEN_PIPE;
    case ENOSYS:
    case EOPNOTSUPP:
      return QX_ERROR_NOT_SUPPORTED;
    case EFAULT:
      return QX_ERROR_NOACCESS;
    case ERANGE:
      return QX_ERROR_INSUFFICIENT_BUFFER;
    case ENOEXEC:
      return QX_ERROR_BAD_EXE_FORMAT;
    case ECANCELED:
      return QX_ERROR_CANCELLED;
    default:
      // A failure is never reported as success, whatever errno said.
      return QX_ERROR_INVALID_FUNCTION;
  }
}

QXRESULT resultFromErrno(int err) {
  uint32_t winError = winErrorFromErrno(err);
  setLastNativeError(winError);
  return QXResultFromNative(winError);
}

void throwErrno(int err) { throw EQXCoreException(resultFromErrno(err)); }

}  // namespace qx::core

QXCORE_API QXRESULT QXResultFromErrno(int err) { return qx::core::resultFromErrno(err); }
