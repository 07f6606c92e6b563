// The core's heap: the C library's malloc family, shared by every
// deliverable so that any of them may free what another allocated.
#include <qxcore/qxmem.h>

#include <cstdlib>
#include <new>

#include "qxglobal.h"

namespace qxcore {

void* operatorNew(size_t size) {
  // malloc(0) may answer null; operator new must hand out a unique block.
  void* p = std::malloc(size ? size : 1);
  if (p) return p;
  if (QXNewHandler handler = qx::core::currentThreadNewHandler()) handler();
  throw std::bad_alloc();
}

void operatorDelete(void* p) noexcept { std::free(p); }

}  // namespace qxcore

QXCORE_API QXRESULT QXMalloc(uint64_t size, void** block) {
  *block = std::malloc(size);
  return *block ? QX_S_OK : QX_E_OUTOFMEMORY;
}

QXCORE_API QXRESULT QXCalloc(uint64_t count, uint64_t size, void** block) {
  *block = std::calloc(count, size);
  return *block ? QX_S_OK : QX_E_OUTOFMEMORY;
}

QXCORE_API QXRESULT QXRealloc(void** block, uint64_t size) {
  if (size == 0) {
    // Spelled out: what realloc(p, 0) answers differs between C libraries
    // and sanitizers, and the caller is promised a freed block and null.
    std::free(*block);
    *block = nullptr;
    return QX_S_OK;
  }
  void* p = std::realloc(*block, size);
  if (!p) return QX_E_OUTOFMEMORY;
  *block = p;
  return QX_S_OK;
}

QXCORE_API QXRESULT QXFree(void* block) {
  std::free(block);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXComMalloc(uint32_t size, void** block) { return QXMalloc(size, block); }

QXCORE_API QXRESULT QXComRealloc(void** block, uint32_t size) { return QXRealloc(block, size); }

QXCORE_API QXRESULT QXComFree(void* block) { return QXFree(block); }
