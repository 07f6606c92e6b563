// The answer of the tests' stand-in libraries to a request block: status
// 0 in place, with the version record for version requests.
#ifndef QLADMIN_TESTS_VERSIONREPLY_H
#define QLADMIN_TESTS_VERSIONREPLY_H

#include <qladmin/adminwire.h>

#include <cstdint>
#include <cstring>

inline void AnswerWithVersion(uint8_t* b, const DbuVersionRecord& v) {
  uint8_t* h = b + DBU_BLOCK_HEADER;
  const uint16_t kind = static_cast<uint16_t>((h[4] | (h[5] << 8)) & 0xFF);
  h[8] = h[9] = 0;
  const uint32_t area = DBU_DATA_AREA(DBU_HEADER_SIZE);
  uint32_t total = area;
  if (kind == DBU_KIND_VERSION || kind == DBU_KIND_VERSION_NEW) {
    std::memcpy(b + area, &v, sizeof v);
    const uint32_t size = sizeof v;
    std::memcpy(h + 28, &size, 4);
    total += size;
  }
  b[0] = static_cast<uint8_t>(total);
  b[1] = static_cast<uint8_t>(total >> 8);
}

#endif  // QLADMIN_TESTS_VERSIONREPLY_H
