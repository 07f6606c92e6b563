// The example program: creates the greeter by its ProgID, through the
// registration that qxregsvr wrote, and prints its answer.
#include <qxcore.h>

#include <qx/lang/String.h>

#include <cstdio>

#include "greeter.h"

int main(int argc, char** argv) {
  const qx::String name(argc > 1 ? argv[1] : "world", -1, u"UTF-8");
  void* object = nullptr;
  QXRESULT hr = QXComCreateObjectByProgID(kGreeterProgId, nullptr, kIidGreeter, &object);
  if (QX_FAILED(hr)) {
    std::fprintf(stderr, "greet: cannot create %s: 0x%08X\n", "QuilletExample.Greeter.1", static_cast<unsigned>(hr));
    return 1;
  }
  auto* greeter = static_cast<IExampleGreeter*>(object);
  QXWCHAR answer[128];
  hr = greeter->Greet(name.getData(), answer, 128);
  greeter->Release();
  QXComFlushFactoryCache();
  if (QX_FAILED(hr)) {
    std::fprintf(stderr, "greet: Greet failed: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s\n", qx::String(answer).getBytes(u"UTF-8"));
  return 0;
}
