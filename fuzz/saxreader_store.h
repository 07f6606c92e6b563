// For the XML fuzzers: a registry store of the process's own, under a
// fresh directory made from `dirTemplate` (which mkdtemp fills in), with the
// parser component plug-in registered into it. Any failure stops the run.
#ifndef FUZZ_SAXREADER_STORE_H
#define FUZZ_SAXREADER_STORE_H

#include <dlfcn.h>
#include <stdlib.h>

#include <qxcore/qxtypes.h>

inline void registerSaxReaderInOwnStore(char* dirTemplate) {
  if (mkdtemp(dirTemplate) == nullptr) __builtin_trap();
  setenv("QX_REGISTRY_DIR", dirTemplate, 1);
  void* parser = dlopen(QXSAXREADER_LIBRARY, RTLD_NOW);
  if (parser == nullptr) __builtin_trap();
  auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(parser, "DllRegisterServer"));
  if (reg == nullptr || reg() != S_OK) __builtin_trap();
}

#endif  // FUZZ_SAXREADER_STORE_H
