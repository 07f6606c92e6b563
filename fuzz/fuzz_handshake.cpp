// Feeds arbitrary handshake messages to contexts of the crypto manager: to
// AcceptContext as a client hello, and to ConnectContext (after its hello)
// as the server's answer. The first byte chooses the side, the level
// override and the output's room; the rest is the message, in memory of its
// own size. Every answer must be one a context can give, and a context that
// agreed on encryption must open what it seals.
#include <qxcore/qxmodule.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../crypto/manager/manager.h"

namespace {

qlcryptmgr::CQXCSingletonManagerBase* g_manager = nullptr;
IQXCCredential* g_credential = nullptr;

// The provider plug-in beside this program, registered into a store of
// the run's own.
void setUp() {
  char store[] = "/tmp/qxfuzz_handshake.XXXXXX";
  if (mkdtemp(store) == nullptr) abort();
  setenv("QX_REGISTRY_DIR", store, 1);
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) abort();
  exe[n] = 0;
  std::string path(exe);
  path = path.substr(0, path.rfind('/')) + "/libqlcryptprov.so";
  void* provider = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (provider == nullptr) abort();
  auto reg = reinterpret_cast<QXRESULT (*)(const char16_t*)>(dlsym(provider, "QXDllRegisterServer"));
  if (reg == nullptr || reg(std::u16string(path.begin(), path.end()).c_str()) != S_OK) abort();
  g_manager = qlcryptmgr::AcquireManager();
  if (g_manager->CreateCredential(nullptr, &g_credential, 0, 0) != S_OK) abort();
}

bool isStatus(QXRESULT hr) { return hr >= 5000 && hr <= 5008; }

void check(bool ok) {
  if (!ok) abort();
}

// Seals and opens a body with the context's own key.
void roundTrip(IQXCContext* context, const uint8_t* data, size_t size) {
  std::vector<uint8_t> plain(data, data + (size > 100 ? 100 : size));
  std::vector<uint8_t> sealed(plain.size() + 8);
  std::vector<uint8_t> opened(plain.size() + 8);
  QxcBufferDesc p{static_cast<uint32_t>(plain.size()), 1, {static_cast<uint32_t>(plain.size()), QXC_BUFFER_DATA, plain.data()}};
  QxcBufferDesc s{0, 1, {static_cast<uint32_t>(sealed.size()), QXC_BUFFER_EMPTY, sealed.data()}};
  check(context->EncryptMessage(&p, &s) == S_OK);
  QxcBufferDesc e{s.buffer.length, 1, {s.buffer.length, QXC_BUFFER_ENCRYPTED, sealed.data()}};
  QxcBufferDesc o{0, 1, {static_cast<uint32_t>(opened.size()), QXC_BUFFER_EMPTY, opened.data()}};
  check(context->DecryptMessage(&e, &o) == S_OK);
  check(o.buffer.length == plain.size() && memcmp(opened.data(), plain.data(), plain.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const bool accept = choice & 1;
  const int32_t levelOverride = (choice >> 1) & 3;
  const uint32_t capacity = (choice & 8) ? 40 : 2048;
  const size_t length = size - 1;
  std::unique_ptr<uint8_t[]> message(new uint8_t[length]);
  if (length > 0) memcpy(message.get(), data + 1, length);

  IQXCContext* context = nullptr;
  check(g_manager->CreateContext(g_credential, &context, nullptr, levelOverride) == S_OK);
  std::vector<uint8_t> out(capacity);
  QxcBufferDesc in{static_cast<uint32_t>(length), 1, {static_cast<uint32_t>(length), QXC_BUFFER_TOKEN, message.get()}};
  QxcBufferDesc o{capacity, 1, {capacity, QXC_BUFFER_EMPTY, out.data()}};
  QXRESULT hr;
  if (accept) {
    hr = context->AcceptContext(&in, &o);
    check(hr == S_OK || isStatus(hr));
    if (hr == S_OK) check(o.buffer.length == 28 || (o.buffer.length > 36 && o.buffer.length <= capacity));
  } else {
    check(context->ConnectContext(nullptr, &o) == QXC_S_CONTINUE_NEEDED);
    o = QxcBufferDesc{capacity, 1, {capacity, QXC_BUFFER_EMPTY, out.data()}};
    hr = context->ConnectContext(&in, &o);
    check(hr == S_OK || (isStatus(hr) && hr != QXC_S_CONTINUE_NEEDED));
    check(o.totalLength == 0);
  }
  uint32_t status = 0;
  check(context->GetStatus(&status) == S_OK);
  if (hr == S_OK) {
    check(status == 0);
    uint32_t mode = 0;
    check(context->GetAttribute(QXC_ATTR_MODE, &mode) == S_OK);
    if (mode != QXC_MODE_NEVER) roundTrip(context, data, size);
  } else if (hr != QXC_S_BUFFER_TOO_SMALL) {
    check(status == static_cast<uint32_t>(hr));
  }
  context->Release();
  return 0;
}
