// The readers of the dictionary requests' replies: the status and detail,
// then the table names or a table's records. Counts are held to the bytes
// received; arrays come from the core's heap (rec::FreeRecords).
#ifndef QLADMIN_SRC_DICTOPS_H
#define QLADMIN_SRC_DICTOPS_H

#include <qladmin/dtdictionary.h>

#include <cstdint>
#include <vector>

#include "dictrecords.h"

namespace qla::dict {

struct Reply {
  std::vector<uint8_t> bytes;
  uint32_t received = 0;
  uint32_t status = 0;
  int32_t detail = 0;
  const uint8_t* data() const { return bytes.data(); }
  const uint8_t* end() const { return bytes.data() + received; }
};

// The names of a 4135 (21-byte names) or a 4147 (`newer`) reply into
// entries of `width` bytes: 27 for a name wider than the entry, 28 for a
// malformed reply; nothing is handed out on failure.
uint16_t ReadTableNames(const Reply& r, bool newer, rec::Conversion utf8, uint32_t width, void** names, uint32_t* count);
uint16_t ReadTable1(const Reply& r, TableInfo** info, ColumnMap** columns, uint16_t* columnCount, IndexMap** indexes,
                    uint16_t* indexCount);
// `three`: the texts of a marked request, converted when `utf8` is set.
uint16_t ReadTable2(const Reply& r, bool three, rec::Conversion utf8, TableInfo2** info, ColumnMap2** columns,
                    uint16_t* columnCount, IndexMap2** indexes, uint16_t* indexCount);
uint16_t ReadTable3(const Reply& r, rec::Conversion utf8, TableInfo2** info, ColumnMap3** columns, uint16_t* columnCount,
                    IndexMap2** indexes, uint16_t* indexCount);

}  // namespace qla::dict

#endif  // QLADMIN_SRC_DICTOPS_H
