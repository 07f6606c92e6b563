// Operation 26 (the engine's version, and the capabilities record of 8.15
// and later) and the reset operation 28.
#include <cstring>

#include "engine.h"

namespace rle {

namespace {

constexpr uint32_t kKDataOffset = 32, kKDataLength = 36, kKPayload = 60;
constexpr uint32_t kNDataOffset = 40, kNDataLength = 44, kNPayload = 88;

void putVersion(const Config& c, uint8_t* at) {
  putU16(at, c.major);
  putU16(at + 2, c.minor);
  at[4] = static_cast<uint8_t>(c.letter);
}

uint16_t version(Engine& engine, Block& b) {
  const Config& c = engine.config();
  if (b.kind() == kKindK) {
    // The record at 60 and its offset at 32: both the offset reader and a
    // reader of fixed offsets find it.
    if (b.capacity < kKPayload + 5) return 22;
    putVersion(c, b.bytes + kKPayload);
    uint32_t offset = kKPayload;
    // The setting moves only the announced offset; the 5 bytes stay at 60.
    offset = engine.script().setting("tcp-version-offset", kKPayload);
    putU32(b.bytes + kKDataOffset, offset);
    putU16(b.bytes + kKDataLength, 5);
    b.setLength(kKPayload + 5);
    return 0;
  }
  if (b.kind() != kKindN || b.length < kNPayload) return 1;
  uint32_t at = getU32(b.bytes + kNDataOffset);
  // An offset inside the fixed part or past the buffer falls back to 88. One equal to the capacity
  // is kept and ends in 22 below.
  if (at < kNPayload || at > b.capacity) at = kNPayload;
  const uint32_t sent = getU32(b.bytes + kNDataLength);
  // The tag must lie within the received length, so leftover bytes behind the request cannot pass
  // for it. Below 8.15 the tag is ignored and the 5-byte version goes out.
  const bool kver = sent >= 4 && at + 4 <= b.length && std::memcmp(b.bytes + at, "KVER", 4) == 0;
  if (kver && c.version() >= 815) {
    if (b.capacity - at < 16) return 22;
    // The tag stays in place and the flags take the last 4 of the 16 bytes: with data at 88 they
    // land at 100 and the block ends at 104.
    std::memset(b.bytes + at + 4, 0, 12);
    putU32(b.bytes + at + 12, c.kverFlags);
    putU32(b.bytes + kNDataOffset, at);
    putU32(b.bytes + kNDataLength, 16);
    b.setLength(at + 16);
    return 0;
  }
  if (b.capacity - at < 5) return 22;
  putVersion(c, b.bytes + at);
  putU32(b.bytes + kNDataOffset, at);
  putU32(b.bytes + kNDataLength, 5);
  b.setLength(at + 5);
  return 0;
}

// Zeroes the announced data length but keeps the block's length; a short block or another kind is
// left as it is and still answers 0.
uint16_t reset(Block& b) {
  if (b.kind() == kKindK && b.length >= kKPayload) putU16(b.bytes + kKDataLength, 0);
  if (b.kind() == kKindN && b.length >= kNPayload) putU32(b.bytes + kNDataLength, 0);
  return 0;
}

}  // namespace

void registerVersionOperations(Engine& engine) {
  engine.on(26, [&engine](Block& b) { return version(engine, b); });
  engine.on(28, [](Block& b) { return reset(b); });
}

}  // namespace rle
