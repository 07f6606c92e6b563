// The get block the administration library sends for a component's
// option, built by hand for the benchmarks that send the same bytes
// without the library.
#ifndef QX_BENCH_ADMINBLOCK_H
#define QX_BENCH_ADMINBLOCK_H

#include <qladmin/adminwire.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qxbench {

// DBU_BLOCK_CAPACITY bytes, the block at 0.
inline std::vector<uint8_t> adminGetBlock(uint16_t component, uint16_t option, uint32_t receiveSize,
                                          uint32_t session) {
  std::vector<uint8_t> b(DBU_BLOCK_CAPACITY, 0);
  b[DBU_BLOCK_COMPONENT + 1] = static_cast<uint8_t>(component);
  b[DBU_BLOCK_HEADER_OFFSET] = DBU_BLOCK_HEADER;
  b[DBU_BLOCK_CLASS] = DBU_BLOCK_CLASS_ADMIN;
  b[DBU_BLOCK_CLIENT_TAG] = 'U';
  b[DBU_BLOCK_CLIENT_TAG + 1] = 'R';
  DbuRequestHeader h{};
  std::memcpy(&h.magic, DBU_MAGIC_BYTES, 4);
  h.kind = DBU_KIND_GET;
  h.status = DBU_STATUS_PENDING;
  h.terminalSession = DBU_NO_TERMINAL_SESSION;
  h.session = session;
  h.component = component;
  h.option = option;
  h.receiveSize = receiveSize;
  std::memcpy(b.data() + DBU_BLOCK_HEADER, &h, sizeof h);
  b[0] = static_cast<uint8_t>(DBU_DATA_AREA(DBU_HEADER_SIZE));
  return b;
}

}  // namespace qxbench

#endif  // QX_BENCH_ADMINBLOCK_H
