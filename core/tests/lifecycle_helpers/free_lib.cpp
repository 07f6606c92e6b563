// Frees what another library allocated through the core.
#include <cstring>

#include "crosslib.h"

namespace {
// Stops at the first byte that differs; a size of 0 gives 1 without reading p.
int intact(const void* p, size_t size) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < size; ++i)
    if (b[i] != static_cast<unsigned char>((i * 7 + 3) & 0xFF)) return 0;
  return 1;
}
}  // namespace

int qxtestOperatorDeleteBlock(void* p, size_t size) {
  // Must come before the free: the block's bytes may not be read afterwards.
  int ok = intact(p, size);
  qxcore::operatorDelete(p);
  return ok;
}

int qxtestFreeBlock(void* p, size_t size) {
  int ok = intact(p, size);
  QXFree(p);
  return ok;
}

int qxtestDeletePayload(CrossPayload* p) {
  // The text is compared only once the magic matches.
  int ok = p->magic == kCrossMagic && std::strcmp(p->text, "made in qxtest_alloc") == 0;
  delete p;
  return ok;
}
