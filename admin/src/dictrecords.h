// The wire forms of the dictionary records and the conversions between
// their versions. Each marshalling routine writes or reads one item at a
// cursor and moves it; the end of the buffer is passed in. Statuses: 27 a
// text longer than its field or limit, or no room to write; 28 a
// malformed or short wire form; a conversion failure gives the
// converter's status.
#ifndef QLADMIN_SRC_DICTRECORDS_H
#define QLADMIN_SRC_DICTRECORDS_H

#include <qladmin/dtrecords.h>

#include <cstdint>

namespace qla::rec {

constexpr uint16_t kTooLong = 27;
constexpr uint16_t kMalformed = 28;
constexpr uint32_t kNoMaximum = 0xFFFFFFFFu;

// How the texts of a record cross the wire: unchanged, or between the
// local code page and UTF-8 in either direction. `true` is the local
// caller's road to a server that takes UTF-8.
struct Conversion {
  enum Way : uint8_t { kNone, kLocalToUtf8, kUtf8ToLocal };
  Way way = kNone;
  constexpr Conversion(bool localToUtf8 = false) : way(localToUtf8 ? kLocalToUtf8 : kNone) {}  // NOLINT
  constexpr Conversion(Way w) : way(w) {}  // NOLINT
  explicit constexpr operator bool() const { return way != kNone; }
  // Whether the text written (sent) is UTF-8.
  constexpr bool sendsUtf8() const { return way == kLocalToUtf8; }
};

// ZString: u16 L = text + 3, the text, a zero; the next item starts L
// bytes after the length word. `capacity` is the field's room for text
// (its size less the terminator).
uint16_t MarshallZString(uint8_t** cursor, const uint8_t* end, const char* text, uint32_t maximum);
uint16_t UnMarshallZString(const uint8_t** cursor, const uint8_t* end, char* field, uint32_t capacity);
// As the two above, the text converted as `utf8` says: the writer from
// the caller's encoding to the server's, the reader back.
uint16_t upiXltUTF8MarshallTPZString(uint8_t** cursor, const uint8_t* end, const char* text, uint32_t maximum,
                                     Conversion utf8);
uint16_t upiXltUTF8UnMarshalTPZStr(const uint8_t** cursor, const uint8_t* end, char* field, uint32_t capacity,
                                   Conversion utf8);

uint16_t upiXltMarshallTableInfo2TPZStr(uint8_t** cursor, const uint8_t* end, const TableInfo2* record, Conversion utf8);
uint16_t upiXltMarshallColumnMap2TPZStr(uint8_t** cursor, const uint8_t* end, const ColumnMap2* records, uint32_t n,
                                        Conversion utf8);
uint16_t MarshallIndexMap2(uint8_t** cursor, const uint8_t* end, const IndexMap2* records, uint32_t n, Conversion utf8);

uint16_t UnMarshallTableInfo2(const uint8_t** cursor, const uint8_t* end, TableInfo2* record);
uint16_t UnMarshallColumnMap2(const uint8_t** cursor, const uint8_t* end, ColumnMap2* records, uint32_t n);
uint16_t UnMarshallIndexMap2(const uint8_t** cursor, const uint8_t* end, IndexMap2* records, uint32_t n);
uint16_t upiXltUnMarshallTableInfo2TPZStr(const uint8_t** cursor, const uint8_t* end, TableInfo2* record,
                                          Conversion utf8);
uint16_t upiXltUnMarshallColumnMap3TPZStr(const uint8_t** cursor, const uint8_t* end, ColumnMap3* records,
                                          uint32_t n, Conversion utf8);
uint16_t upiXltUnMarshallIndexMap2TPZStr(const uint8_t** cursor, const uint8_t* end, IndexMap2* records,
                                         uint32_t n, Conversion utf8);

// Conversions over n records into a new array from the core's heap (free
// it with FreeRecords); on failure nothing is handed out.
uint16_t WidenTableInfo(const TableInfo* in, uint32_t n, TableInfo2** out);
uint16_t NarrowTableInfo(const TableInfo2* in, uint32_t n, TableInfo** out);
uint16_t WidenColumnMap(const ColumnMap* in, uint32_t n, ColumnMap2** out);
uint16_t NarrowColumnMap(const ColumnMap2* in, uint32_t n, ColumnMap** out);
uint16_t ColumnMap3ToColumnMap2(const ColumnMap3* in, uint32_t n, ColumnMap2** out);
uint16_t WidenIndexMap(const IndexMap* in, uint32_t n, IndexMap2** out);
uint16_t NarrowIndexMap(const IndexMap2* in, uint32_t n, IndexMap** out);
uint16_t NarrowTableStat(const TableStat2* in, uint32_t n, TableStat** out);
uint16_t WidenTableStat(const TableStat* in, uint32_t n, TableStat2** out);
void FreeRecords(void* records);

// The version byte of a file version and back.
uint8_t VersionByte(float version);
float VersionOfByte(uint8_t byte);

}  // namespace qla::rec

#endif  // QLADMIN_SRC_DICTRECORDS_H
