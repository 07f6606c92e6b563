// Feeds arbitrary request blocks to the trace dump's masking: the parts it
// masks must lie inside the block, and the dump must leave the block as it
// was. The block is a buffer of exactly its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "localeng_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size > 70000) return 0;
  std::vector<uint8_t> block(input, input + size);
  const uint32_t n = static_cast<uint32_t>(size);
  qlr::SrbMaskRange ranges[qlr::kSrbMaskRangesMax];
  const uint32_t count = qlr::SrbMaskRanges(block.data(), n, ranges);
  if (count > qlr::kSrbMaskRangesMax) abort();
  for (uint32_t i = 0; i < count; ++i)
    if (ranges[i].length == 0 || ranges[i].offset >= n || ranges[i].length > n - ranges[i].offset) abort();
  qlr::SrbTraceMask mask;
  qlr::TraceSrb("FUZZ", block.data(), n, &mask);
  qlr::TraceSrbReply("FUZZ", block.data(), n, mask);
  if (size && std::memcmp(block.data(), input, size) != 0) abort();
  return 0;
}
