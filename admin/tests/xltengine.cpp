// A stand-in engine library that runs the administration library in its
// own process: its translation entry answers every request block in place
// as a version probe of a 10.10 engine would be answered, and counts them.
#include <qladmin/adminwire.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#define XLT_API extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<uint32_t> s_calls{0};
}  // namespace

XLT_API uint32_t xltCalls() { return s_calls; }

XLT_API uint32_t SRBDBUProcessNGX(void* block, uint32_t capacity) {
  ++s_calls;
  uint8_t* b = static_cast<uint8_t*>(block);
  uint8_t* h = b + DBU_BLOCK_HEADER;
  if (capacity < DBU_DATA_AREA(DBU_HEADER_SIZE) + DBU_VERSION_RECORD_SIZE) return 1;
  const uint16_t kind = static_cast<uint16_t>((h[4] | (h[5] << 8)) & 0xFF);
  h[8] = h[9] = 0;
  const uint32_t area = DBU_DATA_AREA(DBU_HEADER_SIZE);
  uint32_t total = area;
  if (kind == DBU_KIND_VERSION || kind == DBU_KIND_VERSION_NEW) {
    const DbuVersionRecord v = {2, 10, 10, 7, {'X', 'L', 'T', 'E'}};
    std::memcpy(b + area, &v, sizeof v);
    const uint32_t size = sizeof v;
    std::memcpy(h + 28, &size, 4);
    total += size;
  }
  b[0] = static_cast<uint8_t>(total);
  b[1] = static_cast<uint8_t>(total >> 8);
  return 0;
}
