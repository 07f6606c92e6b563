// Loads libqxcore.so by hand (this program is not linked against it), walks
// the counted attach and detach, unloads it, and reports every step on
// stdout. Exit code 0 when every step behaved, 1 otherwise, 2 when the
// library or one of its symbols cannot be had, 3 when everything behaved
// but the library stayed mapped after dlclose.
#include <dlfcn.h>

#include <cstdio>

#include <qxcore/qxmem.h>
#include <qxcore/qxmodule.h>

namespace {

int s_failures = 0;

void check(const char* step, bool ok) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", step);
  if (!ok) ++s_failures;
}

template <typename F>
F symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

const int kMarker = 0;  // the identity this program registers

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::printf("dlopen: %s\n", dlerror());
    return 2;
  }
  auto attach = symbol<decltype(&QXCoreProcessAttach)>(lib, "QXCoreProcessAttach");
  auto detach = symbol<decltype(&QXCoreProcessDetach)>(lib, "QXCoreProcessDetach");
  auto setInitialized = symbol<decltype(&QXModuleSetInitialized)>(lib, "QXModuleSetInitialized");
  if (!attach || !detach || !setInitialized) return 2;
  // Answers QX_E_MODULE_NOT_INITIALIZED for identities outside the set.
  using LibOpen = QXRESULT (*)(QXModuleCallback, const QXWCHAR*, QXHandle*);
  auto moduleLibOpen = symbol<LibOpen>(lib, "QXModuleLibOpen");
  auto registered = [&](QXModuleCallback id) {
    QXHandle h = 12345;
    return moduleLibOpen(id, u"/nonexistent/qxtest-probe.so", &h) != QX_E_MODULE_NOT_INITIALIZED;
  };

  // Loading ran the first attach: the module set is there.
  check("loaded: module set exists", setInitialized(&kMarker, QX_TRUE16) == QX_S_OK);
  check("second attach returns 0", attach() == QX_S_OK);
  if (moduleLibOpen) check("second attach kept the module set", registered(&kMarker));
  check("detach back to one returns 0", detach() == QX_S_OK);
  check("state intact after the inner detach", setInitialized(&kMarker, QX_TRUE16) == QX_S_OK);
  if (moduleLibOpen) check("inner detach kept the module set", registered(&kMarker));

  check("last detach returns 0", detach() == QX_S_OK);
  check("last detach tore the module set down", setInitialized(&kMarker, QX_TRUE16) == QX_E_FAIL);
  check("detach at 0 returns E_FAIL", detach() == QX_E_FAIL);
  check("detach at 0 leaves the count at 0", detach() == QX_E_FAIL);
  check("nothing rebuilt by a refused detach", setInitialized(&kMarker, QX_TRUE16) == QX_E_FAIL);

  check("attach from 0 returns 0", attach() == QX_S_OK);
  if (moduleLibOpen) check("attach from 0 made a new, empty set", !registered(&kMarker));
  check("attach from 0 rebuilt the module set", setInitialized(&kMarker, QX_TRUE16) == QX_S_OK);

  // Unloading runs the last detach (the sanitizer build reports what it
  // would leave behind) and the library really goes away.
  check("dlclose", dlclose(lib) == 0);
  if (s_failures) return 1;
  if (void* still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
    std::printf("still mapped after dlclose\n");
    dlclose(still);
    return 3;
  }
  std::printf("ok   unloaded\n");
  return 0;
}
