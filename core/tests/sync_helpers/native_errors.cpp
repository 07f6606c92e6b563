// Native-error helpers for the tests' own copy of the named-object sources:
// the library's versions are hidden inside it. Only the errno values those
// sources meet are told apart.
#include <qxcore/qxmem.h>

#include <cerrno>

#include "qxinternal.h"

namespace qx::core {
namespace {
thread_local uint32_t t_lastError = 0;
}

void setLastNativeError(uint32_t winError) { t_lastError = winError; }
uint32_t lastNativeError() { return t_lastError; }

uint32_t winErrorFromErrno(int err, ErrnoContext) {
  switch (err) {
    case 0: return QX_ERROR_SUCCESS;
    case ENOENT: return QX_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return QX_ERROR_ACCESS_DENIED;
    case EEXIST: return QX_ERROR_ALREADY_EXISTS;
    case ENOMEM: return QX_ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return QX_ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL: return QX_ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return QX_ERROR_FILENAME_EXCED_RANGE;
    default: return QX_ERROR_INVALID_FUNCTION;
  }
}

QXRESULT resultFromErrno(int err, ErrnoContext context) {
  const uint32_t winError = winErrorFromErrno(err, context);
  setLastNativeError(winError);
  return winError == 0 ? QX_S_OK : QX_RC(0x80070000u | winError);
}

QXRESULT failWin(uint32_t winError) {
  setLastNativeError(winError);
  return QXResultFromNative(winError);
}

void throwErrno(int err) { throw EQXCoreException(resultFromErrno(err)); }
}  // namespace qx::core
