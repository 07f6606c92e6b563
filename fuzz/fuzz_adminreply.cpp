// Feeds arbitrary reply blocks to the administration library's reply
// reader and string-element reader. Byte 0 picks the request kind, bytes
// 1-2 the caller's receive size; the rest is the reply as received, in a
// buffer of exactly its size. Nothing may be read outside the reply or
// written outside the receive buffer. A get's receive buffer is then read
// as a settings value record (306 bytes, zero beyond what came) by every
// reader of the settings exports, for every selection list.
#include <cstdint>
#include <cstring>
#include <vector>

#include "admin.h"
#include "settings.h"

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

  if (status == 0 && kind == DBU_KIND_GET) {
    namespace st = qla::settings;
    uint8_t record[st::kValueRecordSize] = {};
    if (!receive.empty())
      std::memcpy(record, receive.data(), receive.size() < sizeof record ? receive.size() : sizeof record);
    uint16_t flag = 0;
    int32_t maximum = 0, minimum = 0;
    st::ReadBoolean(record, 1, &flag);
    st::ReadLimits(record, &maximum, &minimum);
    (void)st::ReadLong(record, 2);
    for (uint16_t which : {1, 2}) {
      const char* text = nullptr;
      uint32_t length = 0;
      if (st::ReadText(record, which, &text, &length) &&
          (text < reinterpret_cast<const char*>(record) || text + length > reinterpret_cast<const char*>(record + sizeof record)))
        __builtin_trap();
    }
    // Each selection setting's lists, for the engines that change them.
    static const st::Engine engines[] = {{}, {true, 2, 7, 0, 3}, {true, 2, 9, 10, 2}, {true, 2, 11, 30, 7}};
    for (uint32_t i = 0; i < st::RowCount(); ++i) {
      const st::SettingRow& row = st::Rows()[i];
      if (row.type != st::kSingle && row.type != st::kMultiple) continue;
      for (const st::Engine& engine : engines) {
        const st::ListRef* list = st::ListInEffect(row, engine);
        if (!list) continue;
        for (uint16_t which : {0, 1, 2}) {
          // The caller's array is exactly as large as it says (in bytes).
          const uint32_t room = data[0] & 0x80 ? 4 * (data[1] % 120u) : 1200u;
          std::vector<int32_t> indexes(room / 4);
          uint32_t count = room;
          const uint16_t decoded = st::DecodeSelection(record, row.type, which, *list, &count, indexes.data());
          if (decoded == 0 && count > indexes.size()) __builtin_trap();
          for (uint32_t k = 0; decoded == 0 && k < count; ++k)
            if (indexes[k] < 0 || static_cast<uint32_t>(indexes[k]) >= list->count) __builtin_trap();
        }
      }
    }
  }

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
