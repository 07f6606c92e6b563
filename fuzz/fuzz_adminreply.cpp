// Feeds arbitrary reply blocks to the administration library's reply
// reader and string-element reader. Byte 0 picks the request kind, bytes
// 1-2 the caller's receive size; the rest is the reply as received, in a
// buffer of exactly its size. Nothing may be read outside the reply or
// written outside the receive buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "admin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint32_t kinds[] = {DBU_KIND_GET, DBU_KIND_SET, DBU_KIND_VERSION, DBU_KIND_SHORT3,
                                   DBU_KIND_LOGIN, DBU_KIND_SHORT5, DBU_KIND_VERSION_NEW};
  const uint32_t kind = kinds[data[0] % 7];
  const uint32_t receiveSize = static_cast<uint32_t>(data[1] | (data[2] << 8)) % 2048;
  std::vector<uint8_t> reply(data + 3, data + size);
  std::vector<uint8_t> receive(receiveSize);
  DbuRequestHeader h{};
  std::memcpy(&h.magic, DBU_MAGIC_BYTES, 4);
  h.kind = static_cast<uint16_t>(kind);
  h.status = DBU_STATUS_PENDING;
  h.component = 1;
  h.receiveSize = receiveSize;
  const uint16_t status =
      qla::UnmarshalReply(kind, reply.data(), static_cast<uint32_t>(reply.size()), &h, receive.data());
  if (status == 0 && kind != DBU_KIND_SET && kind != DBU_KIND_LOGIN && h.status == 0 && receiveSize &&
      h.receiveSize > 0x7FFFFFFFu)
    __builtin_trap();  // a success never reports a size it did not check

  // The same bytes as a run of string elements, read until one fails.
  const uint8_t* at = reply.data();
  const uint8_t* end = reply.data() + reply.size();
  char text[64];
  for (int i = 0; i < 64 && at < end; ++i) {
    const uint8_t* before = at;
    if (qla::ReadStringElement(LOCAL_DB_CONNECTION, &at, end, (i & 1) ? text : nullptr, sizeof text) != 0) break;
    if (at <= before || at > end) __builtin_trap();
  }
  return 0;
}
