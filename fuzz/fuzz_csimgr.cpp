// The proxy stubs' Invoke over arbitrary argument bytes with the real
// security manager as the target, over the fake plug-ins: the first byte
// chooses the stub (auth, rights, policy, enumeration), the next two the
// method id and the response capacity. Each input starts from three
// sessions with known tokens: the system session (0x50000000), one on
// slot 2 (0x50000001) and one on slot 0 (0x50000002) of "FUZZ".
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <qxcore/qxmodule.h>

#include "csifake.h"
#include "csimgr.h"
#include "csiproxy.h"
#include "stubcontext.h"
#include "tokens.h"

namespace {


CsiFakeControlFn g_control = nullptr;
IDBAuth* g_auth = nullptr;

// Authenticators and authorizers answer at once; the log of the other
// calls is emptied after every input.
void quiet() {
  g_control("clear", nullptr, 0);
  g_control("script\nquiet\nuser ann pw staff\n", nullptr, 0);
}

template <class Face>
Face* faceOf(const QXIID& iid) {
  void* out = nullptr;
  if (QX_FAILED(g_auth->QueryInterface(iid, &out))) __builtin_trap();
  return static_cast<Face*>(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/qx_fuzzcsi_XXXXXX";
  if (mkdtemp(dir) == nullptr) __builtin_trap();
  setenv("QX_REGISTRY_DIR", dir, 1);
  void* fakes = dlopen(QLCSI_FAKE_PLUGINS, RTLD_NOW);
  if (fakes == nullptr) __builtin_trap();
  auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(fakes, "DllRegisterServer"));
  g_control = reinterpret_cast<CsiFakeControlFn>(dlsym(fakes, CSI_FAKE_CONTROL));
  if (reg == nullptr || g_control == nullptr || reg() != S_OK) __builtin_trap();
  quiet();
  CTokenManager::useCountedTokens(true);
  CTokenManager::drop();
  void* out = nullptr;
  if (qx::qcom::createAggObject<CDBCsiMgr>(nullptr, nullptr, IID_IDBAuth, &out) != S_OK) __builtin_trap();
  g_auth = static_cast<IDBAuth*>(out);
  return 0;
}

constexpr int kFirstStubRow = 5;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int32_t tokens[3] = {-1, -1, -1};
  g_auth->Login(u"<SYSTEM>", nullptr, nullptr, 0, 0, 0, &tokens[0]);
  g_auth->Login(u"FUZZ", u"ann", u"pw", 0, 2, 0, &tokens[1]);
  g_auth->Login(u"fuzz", u"ann", u"pw", 0, 0, 0, &tokens[2]);
  IDBPolicyManager* policy = faceOf<IDBPolicyManager>(IID_IDBPolicyManager);
  IDBRightsManager* rights = faceOf<IDBRightsManager>(IID_IDBRightsManager);
  IDBEnumeration* enumeration = nullptr;
  if (policy->GetPolicy(static_cast<uint32_t>(tokens[1]), 0, &enumeration) != S_OK) __builtin_trap();

  const int which = data[0] % 4;
  const uint32_t method = data[1] % 18;
  const uint32_t capacity = data[2];
  IQXUnknown* targets[] = {g_auth, rights, policy, enumeration};
  FuzzStubContext context;
  fuzzInvokeStub(QCOMSRB::classTable()[kFirstStubRow + which], &context, targets[which], method, capacity, data,
                 size);
  enumeration->Release();
  rights->Release();
  policy->Release();
  // Back to where the next input starts.
  for (int32_t token : tokens) g_auth->Logout(static_cast<uint32_t>(token));
  IQXResettable* reset = faceOf<IQXResettable>(IID_IQXResettable);
  reset->Reset();
  reset->Release();
  quiet();
  return 0;
}
