// Feeds arbitrary shared-memory views to the administration library's view
// check, its reads of the three object names and its copy of a reply.
// Bytes 0-1 give the room for the reply; the rest is the view (header and
// data area), in a buffer of exactly its size. Nothing may be read outside
// the view or written outside the room, and every name read ends within
// its 48 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t room = static_cast<uint32_t>(data[0] | (data[1] << 8));
  std::vector<uint8_t> view(data + 2, data + size);
  qla::ViewInfo info;
  std::memset(&info, 0x55, sizeof info);
  if (qla::CheckView(view.data(), view.size(), &info) == 0) {
    for (const char* name : {info.requestEvent, info.replyEvent, info.mutex}) {
      const size_t n = strnlen(name, qla::kViewNameBytes + 1);
      if (n == 0 || n > qla::kViewNameBytes) __builtin_trap();
    }
    if (info.requestRoom > view.size() - qla::kViewData) __builtin_trap();
  }
  std::vector<uint8_t> reply(room);
  uint32_t length = 0xFFFFFFFFu;
  const uint16_t status = qla::CopyReply(view.data(), view.size(), reply.data(), room, &length);
  if (status == 0 && length > room) __builtin_trap();
  if (status != 0 && length != 0) __builtin_trap();
  return 0;
}
