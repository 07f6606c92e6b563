// The process's surroundings: its current directory, its program file and
// the folder the core library was loaded from.
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxthread.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "qxinternal.h"
#include "qxutf.h"

using namespace qx::core;

namespace {

// Size counts UTF-16 units including the terminator, so "/tmp" needs 5. The length is checked
// before the first write, so a buffer that is too small is left untouched.
QXRESULT copyOut(const std::string& utf8, QXWCHAR* buffer, uint32_t size) {
  if (!buffer) return QX_E_POINTER;
  const std::u16string text = utf8ToUtf16(utf8);
  if (text.size() + 1 > size) return QX_E_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
  buffer[text.size()] = 0;
  return QX_S_OK;
}

}  // namespace

QXCORE_API QXRESULT QXDirGetCurrent(QXWCHAR* buffer, uint32_t size) {
  QX_CORE_TRY
  std::vector<char> cwd(256);
  // getcwd fails with ERANGE while the path and its terminator do not fit, so the buffer doubles
  // (256, 512, ...) and any other error ends the loop.
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) return resultFromErrno(errno);
    cwd.resize(cwd.size() * 2);
  }
  return copyOut(cwd.data(), buffer, size);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXDirSetCurrent(const QXWCHAR* path) {
  if (!path) return QX_E_POINTER;
  QX_CORE_TRY
  const std::string target = utf16ToUtf8(path);
  // An empty path never reaches chdir; the last native error is set to match the returned code.
  if (target.empty()) {
    setLastNativeError(QX_ERROR_PATH_NOT_FOUND);
    return QXResultFromNative(QX_ERROR_PATH_NOT_FOUND);
  }
  if (chdir(target.c_str()) != 0) return resultFromErrno(errno);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXProcessGetImagePath(QXWCHAR* buffer, uint32_t size) {
  QX_CORE_TRY
  std::vector<char> path(512);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return resultFromErrno(errno);
    // readlink adds no terminator and cuts a long target silently. A completely filled buffer may
    // therefore hold a truncated path, so 512 bytes read into 512 means another try with 1024.
    if (static_cast<size_t>(n) < path.size()) return copyOut(std::string(path.data(), static_cast<size_t>(n)), buffer, size);
    path.resize(path.size() * 2);
  }
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXLibGetInstallFolder(QXWCHAR* buffer, uint32_t size) {
  QX_CORE_TRY
  std::string hooked;
  if (qx::core::testLibraryFolder(&hooked)) return copyOut(hooked, buffer, size);
  Dl_info info{};
  // dladdr names the loaded object that contains the address of QXLibOpen.
  if (!dladdr(reinterpret_cast<void*>(&QXLibOpen), &info) || !info.dli_fname) return QX_E_FAIL;
  const std::string file(info.dli_fname);
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return QX_E_FAIL;
  // Drops the slash except at the root: "/opt/qx/a.so" gives "/opt/qx", "/a.so" gives "/".
  return copyOut(file.substr(0, slash == 0 ? 1 : slash), buffer, size);
  QX_CORE_CATCH
}
