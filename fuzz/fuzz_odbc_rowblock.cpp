// The readers of fetched rows from the peer: a fetch reply's row block, a
// first-rows block (whole, and row by row as fetches serve it) and single
// values, against a column summary and bindings that the input shapes. Byte 0: column count (1-4) and the
// reader; then per column a C type index and a slot length; byte 2+n: row
// count (1-4); the rest is the block. The bindings' areas are exactly
// their size, so that a write past a slot is seen.
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/requests.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const int16_t kTypes[] = {kCChar,  kCBinary, kCLong, kCShort,     kCDouble, kCFloat,  kCTinyInt, kCSBigInt,
                          kCGuid,  kCNumeric, kCDate, kCTimestamp, kCBit,    kCULong, kCTypeTime, 200};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ThreadErrorInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t columns = static_cast<uint16_t>(data[0] % 4 + 1);
  const uint8_t reader = data[0] >> 2 & 3;
  size_t at = 1;
  if (size < at + 2u * columns + 1) return 0;
  std::vector<LnaColumnSummary> summary(columns);
  std::vector<LnaBinding> bindings(columns);
  std::vector<std::unique_ptr<uint8_t[]>> areas;
  std::vector<std::unique_ptr<int32_t[]>> lengths;
  const uint32_t rows = data[at + 2u * columns] % 4 + 1;
  for (uint16_t c = 0; c < columns; ++c) {
    const int16_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    const uint32_t slot = data[at + 1] % 40;  // 0: the column is not bound
    at += 2;
    const uint32_t need = LnaCTypeSize(type);
    const uint32_t room = slot == 0 ? 0 : (need != 0 && slot < need ? need : slot);
    summary[c] = {static_cast<uint16_t>(type), room, 0};
    areas.emplace_back(new uint8_t[size_t{rows} * (room == 0 ? 1 : room)]);
    lengths.emplace_back(new int32_t[rows]);
    bindings[c] = {type, room == 0 ? nullptr : areas.back().get(), room, lengths.back().get(), nullptr, nullptr, 0,
                   nullptr};
  }
  ++at;
  const uint8_t* block = data + at;
  const auto length = static_cast<uint32_t>(size - at);
  LnaStatement s{};
  s.resultColumnCount = columns;
  s.columnSummary = summary.data();
  switch (reader) {
    case 0: {
      std::vector<uint16_t> status(rows);
      LnaUnpackRows(&s, block, length, rows, status.data(), bindings.data(), nullptr);
      break;
    }
    case 1: {
      // A first-rows block: status, value count, then the values.
      if (length < 4) return 0;
      const uint16_t count = static_cast<uint16_t>(block[2] << 8 | block[3]);
      const int32_t n = LnaUnpackFirstRows(&s, block + 4, length - 4, count, bindings.data());
      check(n <= 2 * columns && n <= count);
      break;
    }
    case 3: {
      // A first-rows block served one row per fetch: status, value count,
      // then the values (a copy of exactly their size).
      if (length < 4) return 0;
      const size_t n = length - 4;
      std::unique_ptr<uint8_t[]> values(new uint8_t[n == 0 ? 1 : n]);
      if (n != 0) std::memcpy(values.get(), block + 4, n);
      LnaFirstRows& f = s.firstRows;
      f.status = static_cast<int16_t>(block[0] << 8 | block[1]);
      f.valueCount = static_cast<uint16_t>(block[2] << 8 | block[3]);
      f.values = n != 0 ? values.get() : nullptr;
      f.valuesLength = static_cast<uint32_t>(n);
      f.valuesInBlock = f.valueCount;
      f.savedStatus = f.status;
      f.readPointer = f.values;
      s.firstRowsPending = 1;
      s.resultState = 2;
      for (int row = 0; row < 3; ++row) {
        const int32_t rc = LnaFirstRowsRow(&s, bindings.data());
        check(f.readPointer == nullptr || (f.readPointer >= f.values && f.readPointer <= f.values + n));
        check(f.valuesRead <= f.valuesInBlock);
        if (rc != kLnaSuccess) {
          check(rc == kLnaBlockUsedUp || rc == kLnaFailure || rc == f.savedStatus);
          break;
        }
      }
      s.firstRows.values = nullptr;
      break;
    }
    default: {
      // Values one after another into the rows of the first bound column.
      LnaBinding* b = &bindings[0];
      uint32_t used = 0;
      for (uint32_t r = 0; used < length; r = (r + 1) % rows) {
        const int32_t n = LnaUnpackValue(r, b, block + used, length - used, nullptr);
        if (n < 0) break;
        check(n >= 4 && static_cast<uint32_t>(n) <= length - used);
        used += static_cast<uint32_t>(n);
      }
      break;
    }
  }
  return 0;
}
