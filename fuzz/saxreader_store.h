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
#ifdef QXFUZZ_CODEC_LIBRARIES
  // The codec plug-ins, ':' between their paths.
  const char* paths = QXFUZZ_CODEC_LIBRARIES;
  while (*paths != 0) {
    const char* end = paths;
    while (*end != 0 && *end != ':') ++end;
    char path[4096];
    const size_t n = static_cast<size_t>(end - paths) < sizeof path - 1 ? static_cast<size_t>(end - paths) : 0;
    __builtin_memcpy(path, paths, n);
    path[n] = 0;
    void* codec = dlopen(path, RTLD_NOW);
    if (codec == nullptr) __builtin_trap();
    auto regCodec = reinterpret_cast<QXRESULT (*)()>(dlsym(codec, "DllRegisterServer"));
    if (regCodec == nullptr || regCodec() != S_OK) __builtin_trap();
    paths = *end == ':' ? end + 1 : end;
  }
#endif
}

#endif  // FUZZ_SAXREADER_STORE_H
