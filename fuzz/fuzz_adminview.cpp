// Feeds arbitrary shared-memory views to the administration library's view
// check, its reads of the three object names and its copy of a reply.
// Bytes 0-1 give the room for the reply; the rest is the view (header and
// data area), in a buffer of exactly its size. Nothing may be read outside
// the view or written outside the room; each name read is exactly the bytes
// of its 48-byte field up to the first NUL there (all 48 without one), and
// the view is refused exactly when its header says so.
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The length of the name in its field: up to a NUL within the 48 bytes.
size_t fieldLength(const uint8_t* field) {
  const void* nul = std::memchr(field, 0, qla::kViewNameBytes);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : qla::kViewNameBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t room = static_cast<uint32_t>(data[0] | (data[1] << 8));
  std::vector<uint8_t> view(data + 2, data + size);
  const size_t viewSize = view.size();
  qla::ViewInfo info;
  std::memset(&info, 0x55, sizeof info);
  const uint16_t checked = qla::CheckView(view.data(), viewSize, &info);

  const uint32_t fields[3] = {qla::kViewRequestEvent, qla::kViewReplyEvent, qla::kViewMutex};
  bool acceptable = viewSize >= qla::kViewData + qla::kReplyAt;
  if (acceptable) {
    acceptable = view[0] == 0 && view[1] == 0 && (view[qla::kViewReady] | view[qla::kViewReady + 1]) != 0;
    for (uint32_t at : fields) acceptable = acceptable && fieldLength(view.data() + at) != 0;
  }
  if ((checked == 0) != acceptable) __builtin_trap();

  if (checked == 0) {
    const char* names[3] = {info.requestEvent, info.replyEvent, info.mutex};
    for (int i = 0; i < 3; ++i) {
      const uint8_t* field = view.data() + fields[i];
      const size_t expected = fieldLength(field);
      const size_t n = strnlen(names[i], qla::kViewNameBytes + 1);
      if (n != expected || std::memcmp(names[i], field, n) != 0) __builtin_trap();
    }
    const uint32_t stated = le32(view.data() + qla::kViewCapacity);
    const uint32_t data_room = static_cast<uint32_t>(viewSize - qla::kViewData);
    if (info.requestRoom != (stated < data_room ? stated : data_room)) __builtin_trap();
  }

  std::vector<uint8_t> reply(room);
  uint32_t length = 0xFFFFFFFFu;
  const uint16_t status = qla::CopyReply(view.data(), viewSize, reply.data(), room, &length);
  if (status == 0) {
    if (length > room) __builtin_trap();
    if (length && std::memcmp(reply.data(), view.data() + qla::kViewData + qla::kReplyAt, length) != 0)
      __builtin_trap();
  }
  if (status != 0 && length != 0) __builtin_trap();
  return 0;
}
