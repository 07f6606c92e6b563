// What the allocating and the freeing test libraries share.
#ifndef QXTEST_CROSSLIB_H
#define QXTEST_CROSSLIB_H

#include <qxcore/qxmem.h>

#include <cstddef>
#include <cstdint>

struct CrossPayload : qxcore::CoreAllocated {
  uint32_t magic;
  char text[40];
};

constexpr uint32_t kCrossMagic = 0x51584331u;

// alloc_lib: blocks filled with (i * 7 + 3) & 0xFF.
extern "C" QX_EXPORT void* qxtestOperatorNewBlock(size_t size);
extern "C" QX_EXPORT void* qxtestMallocBlock(size_t size);
extern "C" QX_EXPORT CrossPayload* qxtestNewPayload();

// free_lib: 1 when the pattern is intact; frees the block in any case.
extern "C" QX_EXPORT int qxtestOperatorDeleteBlock(void* p, size_t size);
extern "C" QX_EXPORT int qxtestFreeBlock(void* p, size_t size);
extern "C" QX_EXPORT int qxtestDeletePayload(CrossPayload* p);

#endif
