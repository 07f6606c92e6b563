// Little-endian fields of wire records and shared mappings, read and
// written a byte at a time (no alignment asked of the pointer). Header
// only; the caller checks that the bytes are there.
#ifndef QLCLIENT_LE_H
#define QLCLIENT_LE_H

#include <cstdint>

namespace qlclient {

inline uint16_t LeGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LeGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LeGet64(const uint8_t* p) {
  return static_cast<uint64_t>(LeGet32(p)) | (static_cast<uint64_t>(LeGet32(p + 4)) << 32);
}
inline void LePut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void LePut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void LePut64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace qlclient

#endif  // QLCLIENT_LE_H
