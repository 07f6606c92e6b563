// The readers of the dictionary replies.
#include "dictops.h"

#include <qlclient/byteorder.h>
#include <qxcore/qxmem.h>

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "dictrecords.h"

namespace qla::dict {

namespace rec = qla::rec;

namespace {

// These repeat the values in dictrecords.h, so a status from a record reader and one decided here
// mean the same to the caller.
constexpr uint16_t kTooLong = 27, kMalformed = 28;

// A count of zero still gets room for one element, so an empty list is a real block that the
// caller must free, not a null pointer. The block is zeroed, and a null from the heap becomes
// std::bad_alloc.
template <typename T>
T* allocate(uint32_t n) {
  void* p = qxcore::operatorNew(static_cast<size_t>(n ? n : 1) * sizeof(T));
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, static_cast<size_t>(n ? n : 1) * sizeof(T));
  return static_cast<T*>(p);
}

using Held = std::unique_ptr<void, void (*)(void*)>;

// The version 2 records of a 4148 or 4165 reply.
template <typename Column>
uint16_t readTable2(const Reply& r, bool three, rec::Conversion utf8, TableInfo2** info, Column** columns,
                    uint16_t* columnCount, IndexMap2** indexes, uint16_t* indexCount) {
  // The column count stands at byte 8, the index count at 10, and the first record at 12.
  if (r.received < 12) return kMalformed;
  const uint32_t nc = GetLE16(r.data() + 8), ni = GetLE16(r.data() + 10);
  // Each record takes at least a few bytes on the wire: counts past the
  // reply are refused before anything is allocated for them.
  if (nc + ni > r.received) return kMalformed;
  const uint8_t* at = r.data() + 12;
  // The holders free all three blocks on an early return. The caller's outputs are set after the
  // last reader has succeeded, so a failure leaves them untouched.
  std::unique_ptr<TableInfo2, void (*)(void*)> t(allocate<TableInfo2>(1), rec::FreeRecords);
  std::unique_ptr<Column, void (*)(void*)> c(allocate<Column>(nc), rec::FreeRecords);
  std::unique_ptr<IndexMap2, void (*)(void*)> x(allocate<IndexMap2>(ni), rec::FreeRecords);
  // The records follow one another without offsets, so the table, the columns and the indexes must
  // be read in this order. Each reader leaves the cursor where the next begins.
  uint16_t status = three ? rec::upiXltUnMarshallTableInfo2TPZStr(&at, r.end(), t.get(), utf8)
                          : rec::UnMarshallTableInfo2(&at, r.end(), t.get());
  if (status) return status;
  // The two readers take different record types, so the choice is made at compile time; the unused
  // call would not compile.
  if constexpr (std::is_same_v<Column, ColumnMap3>)
    status = rec::upiXltUnMarshallColumnMap3TPZStr(&at, r.end(), c.get(), nc, utf8);
  else
    status = rec::UnMarshallColumnMap2(&at, r.end(), c.get(), nc);
  if (status) return status;
  status = three ? rec::upiXltUnMarshallIndexMap2TPZStr(&at, r.end(), x.get(), ni, utf8)
                 : rec::UnMarshallIndexMap2(&at, r.end(), x.get(), ni);
  if (status) return status;
  *info = t.release();
  *columns = c.release();
  *indexes = x.release();
  *columnCount = static_cast<uint16_t>(nc);
  *indexCount = static_cast<uint16_t>(ni);
  return 0;
}

}  // namespace

uint16_t ReadTable1(const Reply& r, TableInfo** info, ColumnMap** columns, uint16_t* columnCount, IndexMap** indexes,
                    uint16_t* indexCount) {
  if (r.received < 104) return kMalformed;
  const uint32_t nc = GetLE16(r.data() + 8), ni = GetLE16(r.data() + 10);
  // The fixed layout puts the columns at 104 and the indexes straight after them. The 104ull makes
  // the sum 64-bit before it is compared with the bytes received.
  if (104ull + nc * sizeof(ColumnMap) + ni * sizeof(IndexMap) > r.received) return kMalformed;
  std::unique_ptr<TableInfo, void (*)(void*)> t(allocate<TableInfo>(1), rec::FreeRecords);
  std::unique_ptr<ColumnMap, void (*)(void*)> c(allocate<ColumnMap>(nc), rec::FreeRecords);
  std::unique_ptr<IndexMap, void (*)(void*)> x(allocate<IndexMap>(ni), rec::FreeRecords);
  // These are plain copies, so the structures must keep exactly the layout of the wire.
  std::memcpy(t.get(), r.data() + 12, sizeof(TableInfo));
  std::memcpy(c.get(), r.data() + 104, nc * sizeof(ColumnMap));
  std::memcpy(x.get(), r.data() + 104 + nc * sizeof(ColumnMap), ni * sizeof(IndexMap));
  *info = t.release();
  *columns = c.release();
  *indexes = x.release();
  *columnCount = static_cast<uint16_t>(nc);
  *indexCount = static_cast<uint16_t>(ni);
  return 0;
}

uint16_t ReadTableNames(const Reply& r, bool newer, rec::Conversion utf8, uint32_t width, void** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  if (r.received < 10 || width < 2) return kMalformed;
  const uint32_t n = GetLE16(r.data() + 8);
  // Every name takes at least three bytes of the reply.
  if (n > r.received) return kMalformed;
  // A names reply has a single count, so its entries start at 10, not 12.
  const uint8_t* at = r.data() + 10;
  Held out(allocate<char>(n * width), rec::FreeRecords);
  char* entries = static_cast<char*>(out.get());
  for (uint32_t i = 0; i < n; ++i) {
    char* entry = entries + static_cast<size_t>(i) * width;
    if (newer) {
      char field[249];
      const uint16_t read = rec::upiXltUTF8UnMarshalTPZStr(&at, r.end(), field, 248, utf8);
      if (read) return read;
      // The local field takes what the wire form allows, and the caller's entry may be narrower.
      // With a width of 21, a name of 20 characters fits with its zero and one of 21 gives 27.
      if (std::strlen(field) >= width) return kTooLong;
      std::strcpy(entry, field);
    } else {
      // The older form has fixed slots of 21 bytes: two names occupy bytes 10 to 51 of the reply.
      if (r.end() - at < 21) return kMalformed;
      std::memcpy(entry, at, 20);
      entry[20] = 0;
      at += 21;
    }
  }
  *names = out.release();
  *count = n;
  return 0;
}

uint16_t ReadTable2(const Reply& r, bool three, rec::Conversion utf8, TableInfo2** info, ColumnMap2** columns,
                    uint16_t* columnCount, IndexMap2** indexes, uint16_t* indexCount) {
  return readTable2(r, three, utf8, info, columns, columnCount, indexes, indexCount);
}

// ColumnMap3 selects the converting column reader, and the `true` selects the converting readers
// for the table and the indexes.
uint16_t ReadTable3(const Reply& r, rec::Conversion utf8, TableInfo2** info, ColumnMap3** columns, uint16_t* columnCount,
                    IndexMap2** indexes, uint16_t* indexCount) {
  return readTable2(r, true, utf8, info, columns, columnCount, indexes, indexCount);
}

}  // namespace qla::dict
