// Allocates through the core for another library to free.
#include <cstring>

#include "crosslib.h"

namespace {
void fill(void* p, size_t size) {
  auto* b = static_cast<unsigned char*>(p);
  // The byte at index 37 is 37 * 7 + 3 = 262, stored as 6; intact() in free_lib.cpp must keep the
  // same formula.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
}
}  // namespace

void* qxtestOperatorNewBlock(size_t size) {
  void* p = qxcore::operatorNew(size);
  fill(p, size);
  return p;
}

void* qxtestMallocBlock(size_t size) {
  void* p = nullptr;
  if (QX_FAILED(QXMalloc(size, &p))) return nullptr;
  fill(p, size);
  return p;
}

CrossPayload* qxtestNewPayload() {
  auto* p = new CrossPayload;
  p->magic = kCrossMagic;
  // Takes 21 of the 40 bytes, terminator included; qxtestDeletePayload compares with the same
  // literal.
  std::strcpy(p->text, "made in qxtest_alloc");
  return p;
}
