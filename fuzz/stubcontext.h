// The stub context of the stub fuzzers: every object gets a key of 8
// bytes; with `lie` the length in between is one short, to reach the
// stub's check.
#ifndef QX_FUZZ_STUBCONTEXT_H
#define QX_FUZZ_STUBCONTEXT_H

#include <cstring>
#include <vector>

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

// The stub of the class-table row `row` invoked on `target` with the
// input's bytes past the first three as arguments, in memory of their exact
// sizes; the response's length must stay in bounds, and a failure must
// leave it as it was.
inline void fuzzInvokeStub(const qx::qcom::ClassData& row, IQcomStubContext* context, IQXUnknown* target,
                           uint32_t method, uint32_t capacity, const uint8_t* data, size_t size) {
  void* made = nullptr;
  if (QX_FAILED(row.createObject(nullptr, nullptr, IID_IQcomStub, &made))) __builtin_trap();
  IQcomStub* stub = static_cast<IQcomStub*>(made);
  std::vector<uint8_t> args(data + 3, data + size);
  std::vector<uint8_t> response(capacity);
  uint32_t written = capacity;
  const QXRESULT hr = stub->Invoke(context, target, method, args.data(), static_cast<uint32_t>(args.size()),
                                   response.data(), &written);
  if (hr == S_OK || hr == E_NOTIMPL) {
    if (written > capacity) __builtin_trap();
  } else if (written != capacity) {
    __builtin_trap();
  }
  stub->Release();
}

#endif  // QX_FUZZ_STUBCONTEXT_H
