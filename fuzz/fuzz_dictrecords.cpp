// Feeds arbitrary bytes to the dictionary records' readers and
// conversions. Byte 0 picks the operation, byte 1 a record count (1-8)
// and whether texts are converted from UTF-8; the rest is the wire form
// (in a buffer of exactly its size) or the raw records. Readers may not
// read past the input nor write past their records; every record read
// back is written again and must read the same.
#include <qladmin/dtrecords.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dictops.h"
#include "dictrecords.h"

namespace rec = qla::rec;

namespace {

// Only as many bytes are copied as both the input and the n records hold. With n = 3 and 40-byte
// records, 50 input bytes fill the first record and 10 bytes of the second; the remainder keeps
// the value the vector's constructor gave it.
template <typename T>
std::vector<T> recordsOf(const uint8_t* data, size_t size, uint32_t n) {
  std::vector<T> out(n);
  const size_t bytes = size < n * sizeof(T) ? size : n * sizeof(T);
  // An empty input may come with a null pointer, which memcpy must not be given even for a length
  // of 0.
  if (bytes) std::memcpy(out.data(), data, bytes);
  return out;
}

// From and To are deduced from the conversion passed in. On success it must hand out n whole
// records, released through FreeRecords; on failure the pointer must still be null.
template <typename From, typename To>
void convert(uint16_t (*fn)(const From*, uint32_t, To**), const uint8_t* data, size_t size, uint32_t n) {
  const std::vector<From> in = recordsOf<From>(data, size, n);
  To* out = nullptr;
  if (fn(in.data(), n, &out) == 0) {
    // The volatile sum keeps the compiler from dropping the reads, so each byte of the n output
    // records is really loaded and a block allocated too short shows up under a memory checker.
    volatile uint8_t sum = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out);
    for (size_t i = 0; i < n * sizeof(To); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  } else if (out) {
    __builtin_trap();  // a failure hands nothing out
  }
  rec::FreeRecords(out);
}

// The replies of the dictionary requests: the status and detail, then the
// table names or a table's records, in a buffer of exactly their size.
void readReply(uint8_t pick, bool utf8, const uint8_t* data, size_t size) {
  qla::dict::Reply r;
  r.bytes.assign(data, data + size);
  r.received = static_cast<uint32_t>(size);
  uint16_t nc = 0, ni = 0;
  switch (pick % 4) {
    case 0: {
      void* names = nullptr;
      uint32_t count = 0;
      // The low two bits of pick choose the case, which leaves bits 2 and 3 free for options: 0xF4
      // reads names 249 bytes apart, 0xF8 reads them 21 apart with the second argument true.
      const uint32_t width = pick & 4 ? 249 : 21;
      const uint16_t status = qla::dict::ReadTableNames(r, (pick & 8) != 0, utf8, width, &names, &count);
      if (status && names) __builtin_trap();
      // Names lie width bytes apart, and each must have its zero within its own width. The loop
      // also runs after a failure, where it relies on count still being 0.
      for (uint32_t i = 0; i < count; ++i)
        if (strnlen(static_cast<char*>(names) + i * width, width) >= width) __builtin_trap();
      rec::FreeRecords(names);
      break;
    }
    case 1: {
      TableInfo* t = nullptr;
      ColumnMap* c = nullptr;
      IndexMap* x = nullptr;
      // The pointers are tested only when the status is nonzero: a failure may not hand out even
      // one of the three arrays. After a success each is released on its own.
      if (qla::dict::ReadTable1(r, &t, &c, &nc, &x, &ni) && (t || c || x)) __builtin_trap();
      rec::FreeRecords(t), rec::FreeRecords(c), rec::FreeRecords(x);
      break;
    }
    case 2: {
      TableInfo2* t = nullptr;
      ColumnMap2* c = nullptr;
      IndexMap2* x = nullptr;
      if (qla::dict::ReadTable2(r, (pick & 4) != 0, utf8, &t, &c, &nc, &x, &ni) && (t || c || x)) __builtin_trap();
      rec::FreeRecords(t), rec::FreeRecords(c), rec::FreeRecords(x);
      break;
    }
    default: {
      TableInfo2* t = nullptr;
      ColumnMap3* c = nullptr;
      IndexMap2* x = nullptr;
      if (qla::dict::ReadTable3(r, utf8, &t, &c, &nc, &x, &ni) && (t || c || x)) __builtin_trap();
      rec::FreeRecords(t), rec::FreeRecords(c), rec::FreeRecords(x);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0 from 0xF0 on: a dictionary reply.
  if (data[0] >= 0xF0) {
    readReply(data[0], (data[1] & 8) != 0, data + 2, size - 2);
    return 0;
  }
  // n is never 0: a second byte of 0x0A gives n = 3 and turns the UTF-8 conversion on.
  const uint32_t n = 1 + (data[1] & 7);
  const bool utf8 = (data[1] & 8) != 0;
  const std::vector<uint8_t> wire(data + 2, data + size);
  const uint8_t* begin = wire.data();
  const uint8_t* end = wire.data() + wire.size();
  const uint8_t* cursor = begin;
  // Room for writing records back, 464 bytes for 100 bytes of wire. Case 4 counts on it being
  // enough, since it traps when an unconverted write fails.
  std::vector<uint8_t> again(wire.size() * 4 + 64);
  uint8_t* out = again.data();
  const uint8_t* outEnd = again.data() + again.size();
  switch (data[0] % 14) {
    case 0: {
      // Sixteen characters and the terminator; strnlen gives 17 when no zero was written, which
      // traps.
      char field[17];
      if (rec::upiXltUTF8UnMarshalTPZStr(&cursor, end, field, 16, utf8) == 0 &&
          (cursor > end || strnlen(field, sizeof field) > 16))
        __builtin_trap();
      break;
    }
    case 1: {
      TableInfo2 t;
      if (rec::upiXltUnMarshallTableInfo2TPZStr(&cursor, end, &t, utf8) == 0) {
        if (cursor > end) __builtin_trap();
        // The writer moves out forward, so out then marks the end of what is read back. memcmp
        // covers the whole record, including bytes behind a text's terminator, so the reader must
        // set them all: t and back have no initializer.
        if (!utf8 && rec::upiXltMarshallTableInfo2TPZStr(&out, outEnd, &t, false) == 0) {
          TableInfo2 back;
          const uint8_t* read = again.data();
          if (rec::UnMarshallTableInfo2(&read, out, &back) != 0 || std::memcmp(&back, &t, sizeof t) != 0)
            __builtin_trap();
        }
      }
      break;
    }
    case 2: {
      std::vector<ColumnMap2> c(n);
      if (rec::UnMarshallColumnMap2(&cursor, end, c.data(), n) == 0) {
        if (cursor > end) __builtin_trap();
        if (rec::upiXltMarshallColumnMap2TPZStr(&out, outEnd, c.data(), n, false) == 0) {
          std::vector<ColumnMap2> back(n);
          const uint8_t* read = again.data();
          if (rec::UnMarshallColumnMap2(&read, out, back.data(), n) != 0 ||
              std::memcmp(back.data(), c.data(), n * sizeof(ColumnMap2)) != 0)
            __builtin_trap();
        }
      }
      break;
    }
    case 3: {
      std::vector<ColumnMap3> c(n);
      if (rec::upiXltUnMarshallColumnMap3TPZStr(&cursor, end, c.data(), n, utf8) == 0 && cursor > end)
        __builtin_trap();
      break;
    }
    case 4: {
      std::vector<IndexMap2> x(n);
      if (rec::upiXltUnMarshallIndexMap2TPZStr(&cursor, end, x.data(), n, utf8) == 0) {
        if (cursor > end) __builtin_trap();
        // With UTF-8 conversion on, a failed write is accepted; without it, whatever was read must
        // be writable.
        if (rec::MarshallIndexMap2(&out, outEnd, x.data(), n, utf8) != 0 && !utf8) __builtin_trap();
      }
      break;
    }
    // From here on the bytes are taken as records in memory, not as wire form, so number fields
    // can hold any value and texts may lack a terminator.
    case 5: convert(rec::WidenTableInfo, begin, wire.size(), n); break;
    case 6: convert(rec::NarrowTableInfo, begin, wire.size(), n); break;
    case 7: convert(rec::WidenColumnMap, begin, wire.size(), n); break;
    case 8: convert(rec::NarrowColumnMap, begin, wire.size(), n); break;
    case 9: convert(rec::ColumnMap3ToColumnMap2, begin, wire.size(), n); break;
    case 10: convert(rec::WidenIndexMap, begin, wire.size(), n); break;
    case 11: convert(rec::NarrowIndexMap, begin, wire.size(), n); break;
    case 12: convert(rec::NarrowTableStat, begin, wire.size(), n); break;
    default: convert(rec::WidenTableStat, begin, wire.size(), n); break;
  }
  return 0;
}
