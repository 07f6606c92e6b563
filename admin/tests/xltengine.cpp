// A stand-in engine library that runs the administration library in its
// own process: its translation entry answers every request block in place
// as a version probe of a 10.10 engine would be answered, and counts them.
#include <qladmin/adminwire.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "versionreply.h"

#define XLT_API extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<uint32_t> s_calls{0};
}  // namespace

XLT_API uint32_t xltCalls() { return s_calls; }

XLT_API uint32_t SRBDBUProcessNGX(void* block, uint32_t capacity) {
  ++s_calls;
  if (capacity < DBU_DATA_AREA(DBU_HEADER_SIZE) + DBU_VERSION_RECORD_SIZE) return 1;
  AnswerWithVersion(static_cast<uint8_t*>(block), {2, 10, 10, 7, {'X', 'L', 'T', 'E'}});
  return 0;
}
