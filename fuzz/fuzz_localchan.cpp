// Feeds arbitrary bytes to the local engine channel's readers of what the
// engine wrote: a function reply (its length chosen by the input), the
// initialisation block's header and every slot the block offers. Nothing
// may be read outside the bytes given, and every name read is a terminated
// text of at most 47 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "localeng_host.h"

namespace {

constexpr uint32_t kReplyArea = 226;

void checkName(const char (&name)[qlr::kLocalNameSize + 1]) {
  if (std::strlen(name) > qlr::kLocalNameSize - 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 300000) return 0;
  // Bytes 0-1: the reply length the engine reports; then the reply area,
  // then the initialisation block, each a buffer of exactly its size.
  const uint32_t reported = static_cast<uint32_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  const uint32_t area = size < kReplyArea ? static_cast<uint32_t>(size) : kReplyArea;
  // A reply area is always whole; what the input leaves out of it is zero.
  uint8_t reply[kReplyArea] = {};
  std::memcpy(reply, data, area);
  const uint32_t length = reported < area ? reported : area;
  uint8_t copy[kReplyArea];
  const ZLK_STATUS status = qlr::ReadFunctionReply(reply, length, kReplyArea, copy);
  if (status != ZERR_SESSION_INVALID || length >= 2) {
    if (status != static_cast<ZLK_STATUS>(reply[0] | (reply[1] << 8))) abort();
    if (std::memcmp(copy, reply, length) != 0) abort();
    for (uint32_t i = length; i < kReplyArea; ++i)
      if (copy[i] != 0) abort();
  }
  char name[qlr::kLocalNameSize + 1];
  qlr::ReadLocalName(reply + 2, name);
  checkName(name);

  const size_t blockSize = size - area;
  std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize ? blockSize : 1]);
  if (blockSize) std::memcpy(block.get(), data + area, blockSize);
  qlr::LocalInitHeader header;
  if (qlr::ReadLocalInitHeader(block.get(), blockSize, &header) == 0) {
    if (header.version != 0 || header.slotBufferSize < 355 || header.slotBufferSize > 0x7FFFFFFFu + 355u) abort();
  } else if (header.version == 0 && blockSize >= 34 && block[26 + 3] < 0x80) {
    abort();  // refused with the version and the data size both right
  }
  const uint32_t slots = qlr::LocalUsableSlots(block.get(), blockSize);
  if (slots > 1024) abort();
  for (uint32_t i = 0; i < slots; ++i) {
    qlr::LocalSlotFields fields;
    if (!qlr::ReadLocalSlot(block.get(), blockSize, i, &fields)) {
      if (fields.dsVersion == 0) abort();  // a usable slot's fields are in the block
      continue;
    }
    checkName(fields.buffer);
    checkName(fields.submit);
    checkName(fields.ret);
    checkName(fields.attach);
  }
  // A slot past the block's fields is refused, not read.
  qlr::LocalSlotFields past;
  const uint64_t fit = blockSize < 248 ? 0 : (blockSize - 248) / 228 + 1;
  if (qlr::ReadLocalSlot(block.get(), blockSize, static_cast<uint32_t>(fit), &past)) abort();
  return 0;
}
