// The stub context of the stub fuzzers: every object gets a key of 8
// bytes; with `lie` the length in between is one short, to reach the
// stub's check.
#ifndef QX_FUZZ_STUBCONTEXT_H
#define QX_FUZZ_STUBCONTEXT_H

#include <cstring>

#include "csiproxy.h"

class FuzzStubContext final : public IQcomStubContext {
 public:
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QXRESULT HostMethod() override { return 0; }
  QXRESULT MarshalObject(IQXUnknown*, uint8_t* destination, uint32_t* length) override {
    if (destination == nullptr) {
      *length = 8;
      return S_OK;
    }
    if (*length < 8) __builtin_trap();
    std::memset(destination, 0x42, 8);
    *length = lie ? 7 : 8;
    return S_OK;
  }
  bool lie = false;
};

#endif  // QX_FUZZ_STUBCONTEXT_H
