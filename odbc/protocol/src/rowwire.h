// The wire form of fixed-size values in rows and parameter sets:
// big-endian per field, GUIDs as 32-, 16- and 16-bit parts and 8 raw
// bytes; shared by the requests that send and read rows.
#ifndef QLODBCPROTO_ROWWIRE_H
#define QLODBCPROTO_ROWWIRE_H

#include <qlodbcproto/requests.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace lnarow {

inline void putBig(uint8_t* out, uint64_t v, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}
inline uint64_t getBig(const uint8_t* p, uint32_t bytes) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// One element of `size` bytes (LnaCTypeSize) between its native image and
// its wire form; toWire chooses the direction.
inline void convert(int16_t cType, const uint8_t* in, uint8_t* out, uint32_t size, bool toWire) {
  auto field = [&](uint32_t at, uint32_t bytes) {
    if (toWire) {
      uint64_t v = 0;
      std::memcpy(&v, in + at, bytes);  // little-endian host
      putBig(out + at, v, bytes);
    } else {
      const uint64_t v = getBig(in + at, bytes);
      std::memcpy(out + at, &v, bytes);
    }
  };
  switch (size) {
    case 8:
    case 4:
    case 2:
      field(0, size);
      return;
    case 6:
      for (uint32_t i = 0; i < 3; ++i) field(2 * i, 2);
      return;
    case 16:
      if (cType == kCGuid) {
        field(0, 4);
        field(4, 2);
        field(6, 2);
        std::memcpy(out + 8, in + 8, 8);
      } else {
        for (uint32_t i = 0; i < 6; ++i) field(2 * i, 2);
        field(12, 4);
      }
      return;
    default:
      std::memcpy(out, in, size);
  }
}

// The column summary as the binding records the fetch, positioned and
// bulk procedures send.
inline std::vector<LnaBindRecord> summaryRecords(const LnaStatement* s) {
  std::vector<LnaBindRecord> out(s->resultColumnCount);
  for (uint16_t i = 0; i < s->resultColumnCount && s->columnSummary != nullptr; ++i)
    out[i] = {static_cast<int16_t>(s->columnSummary[i].cType), s->columnSummary[i].boundLength,
              s->columnSummary[i].longData};
  return out;
}
inline LnaBindRecord bookmarkRecord(const LnaStatement* s) {
  return {static_cast<int16_t>(s->bookmarkSummary.cType), s->bookmarkSummary.boundLength, 0};
}

}  // namespace lnarow

#endif  // QLODBCPROTO_ROWWIRE_H
