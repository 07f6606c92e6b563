// qxregsvr [-u] <library path>
//
// Registers a plug-in in the registry store (QX_REGISTRY_DIR when set) by
// calling its DllRegisterServer, or unregisters it with -u through its
// DllUnregisterServer. The library is loaded by its absolute path, so the
// path it registers for itself is absolute too.
//
// Exit codes: 0 done, 1 usage, 2 the library cannot be loaded, 3 it lacks
// the entry point, 4 the entry point failed.
#include <dlfcn.h>
#include <qxcore/qxtypes.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using EntryPoint = QXRESULT (*)();

int usage() {
  fprintf(stderr, "usage: qxregsvr [-u] <library path>\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-u") == 0 && !library) {
      unregister = true;
    } else if (!library && argv[i][0] != '-') {
      library = argv[i];
    } else {
      return usage();
    }
  }
  if (!library) return usage();

  char resolved[PATH_MAX];
  if (!realpath(library, resolved)) {
    fprintf(stderr, "qxregsvr: %s: %s\n", library, strerror(errno));
    return 2;
  }
  void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    fprintf(stderr, "qxregsvr: cannot load %s: %s\n", resolved, why ? why : "unknown error");
    return 2;
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, entryName));
  if (!entry) {
    fprintf(stderr, "qxregsvr: %s has no %s\n", resolved, entryName);
    dlclose(handle);
    return 3;
  }
  QXRESULT hr = entry();
  dlclose(handle);
  if (QX_FAILED(hr)) {
    fprintf(stderr, "qxregsvr: %s in %s failed with 0x%08X\n", entryName, resolved, unsigned(hr));
    return 4;
  }
  printf("qxregsvr: %s in %s succeeded\n", entryName, resolved);
  return 0;
}
