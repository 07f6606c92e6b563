// The shared-memory transport's readers: a section image whose queue
// controls, slot table and data come from the input is read (and written)
// through the same queue code as a live section; then 28 bytes are read as
// a control message. Byte 0: bit 0 spoils the geometry fields too, bits
// 1-7 the read size; byte 1: the start read offset. The image is exactly
// the section's size, so that a read or write past it is seen.
#include <qlodbcproto/shm.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace shmlayout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t sectionBytes = sectionSize(kSlotCount, kSlotSize);
  std::unique_ptr<uint8_t[]> image(new uint8_t[sectionBytes]);
  std::memset(image.get(), 0, sectionBytes);
  if (ShmImageInit(image.get(), sectionBytes) != kShmOk) __builtin_trap();
  const bool geometry = (data[0] & 1) != 0;
  const uint32_t readSize = (data[0] >> 1) * 613u + 1u;
  uint32_t readOffset = data[1];
  size_t at = 2;
  // The header from offset 24 (or all of it), then the table, then data.
  const uint32_t from = geometry ? 0 : kFreeQueue;
  const uint32_t tableEnd = kHeaderSize + kEntrySize * kSlotCount;
  const size_t control = std::min<size_t>(size - at, tableEnd - from);
  std::memcpy(image.get() + from, data + at, control);
  at += control;
  if (at < size) std::memcpy(image.get() + tableEnd, data + at, std::min<size_t>(size - at, sectionBytes - tableEnd));

  std::unique_ptr<uint8_t[]> area(new uint8_t[readSize]);
  for (int round = 0; round < 4; ++round) {
    uint32_t received = 0;
    const uint32_t rc = ShmImageRecv(image.get(), sectionBytes, &readOffset, area.get(), readSize, &received);
    if (rc != kShmOk) break;
    if (received > readSize) __builtin_trap();
    if (ShmImageSend(image.get(), sectionBytes, area.get(), received) != kShmOk) break;
  }
  uint8_t message[kControlSize] = {};
  std::memcpy(message, data, std::min<size_t>(size, kControlSize));
  ShmImageCheckControl(message, kKindReply);
  ShmImageCheckControl(message, kKindConnect);
  return 0;
}
