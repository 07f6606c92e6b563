// Registers the test plug-in given on the command line, creates an object by
// ProgID so that its class object stays cached, and ends the process
// without flushing the cache. Exit code 0 when all of that worked.
#include <dlfcn.h>
#include <qxcore/qxmodule.h>

#include <cstdlib>

#include "testplugin.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!h) return 3;
  auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  if (!reg || QX_FAILED(reg())) return 4;
  dlclose(h);
  void* out = nullptr;
  if (QXComCreateObjectByProgID(qxtestplugin::kProgId, nullptr, qxtestplugin::kIidInfo, &out) != QX_S_OK)
    return 5;
  static_cast<IQXUnknown*>(out)->Release();
  // The plug-in is finalised before the core (it depends on the core); the
  // core's teardown that follows must not call into it.
  exit(0);
}
