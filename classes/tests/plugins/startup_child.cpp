// Loads libqxclasses.so into a process that is not linked with it, and
// walks its start and stop counts. Exit code 0 when every step held; else
// the number of the step that failed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <qxcore/qxthread.h>
#include <qxcore/qxtypes.h>

namespace {

using Entry = QXRESULT (*)();

// The process's own allocation-failure handler, in place before the load.
void hostHandler() { abort(); }

int fail(int step, const char* what) {
  fprintf(stderr, "step %d: %s\n", step, what);
  return step;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* path = argv[1];
  QXSetNewHandler(&hostHandler);
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return fail(3, dlerror());
  // The library's handler while it is loaded.
  QXNewHandler loaded = QXSetNewHandler(&hostHandler);
  QXSetNewHandler(loaded);
  if (loaded == &hostHandler || loaded == nullptr) return fail(5, "no handler of the library");
  auto lock = static_cast<void**>(dlsym(h, "g_pGlobalLock"));
  auto init = reinterpret_cast<Entry>(dlsym(h, "QXCLLibInit"));
  auto uninit = reinterpret_cast<Entry>(dlsym(h, "QXCLLibUninit"));
  if (!lock || !init || !uninit) return fail(4, "missing exports");

  void* first = *lock;
  if (first == nullptr) return fail(10, "no global lock after load");
  if (init() != QX_S_OK || *lock != first) return fail(11, "nested start");
  if (uninit() != QX_S_OK || *lock != first) return fail(12, "nested stop freed the lock");
  if (uninit() != QX_S_OK || *lock != nullptr) return fail(13, "last stop kept the lock");
  if (QXSetNewHandler(&hostHandler) != &hostHandler) return fail(13, "last stop kept the handler");
  if (uninit() != QX_E_FAIL || *lock != nullptr) return fail(14, "stop without start");
  if (init() != QX_S_OK || *lock == nullptr) return fail(15, "start after stop");

  if (dlclose(h) != 0) return fail(16, "dlclose");
  void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (still != nullptr) return fail(17, "library stayed loaded");
  // The unload ran the shut-down to its end: the handler it replaced is
  // back (a handler left behind would point into unmapped code).
  if (QXSetNewHandler(&hostHandler) != &hostHandler) return fail(20, "unload left the library's handler");

  h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return fail(18, dlerror());
  lock = static_cast<void**>(dlsym(h, "g_pGlobalLock"));
  if (lock == nullptr || *lock == nullptr) return fail(19, "no global lock after reload");
  return 0;
}
