// The dictionary's table, column, index and statistics records as the
// dictionary exports exchange them with callers: version 1 for engines
// before 9.50 (short names), version 2 for 9.50 and later (long names), a
// version 3 column record for 10.10 and later. Texts are zero-terminated;
// padding bytes are zero; numbers are little-endian.
#ifndef QLADMIN_DTRECORDS_H
#define QLADMIN_DTRECORDS_H

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
// The texts take 86 bytes (21 + 65), so number32 reaches byte 88 without padding.
typedef struct TableInfo {
  char name[21];
  char text[65];
  uint16_t number16;
  uint32_t number32;
} TableInfo;

// Not TableInfo with longer texts alone: two pad bytes after number16 bring number32 to byte 504,
// so convert between the versions field by field.
typedef struct TableInfo2 {
  char name[249];
  char text[251];
  uint16_t number16;
  uint8_t pad[2];
  uint32_t number32;
} TableInfo2;

// pad1 brings the numbers to an even offset (2 + 21 + 1 = 24), and pad2 makes the record 50 bytes,
// so they stay even throughout an array.
typedef struct ColumnMap {
  uint16_t n0;
  char name[21];
  uint8_t pad1;
  uint16_t n1, n2, n3, n4;
  char text[17];
  uint8_t pad2;
} ColumnMap;

typedef struct ColumnMap2 {
  uint16_t n0;
  char name[249];
  uint8_t pad1;
  uint16_t n1, n2, n3, n4;
  char text[17];
  uint8_t pad2;
} ColumnMap2;

// x stands between n2 and n3 and pushes n3, n4 and text two bytes on. Read as a ColumnMap2, this
// record would show x as n3.
typedef struct ColumnMap3 {
  uint16_t n0;
  char name[249];
  uint8_t pad1;
  uint16_t n1, n2, x, n3, n4;
  char text[17];
  uint8_t pad2;
} ColumnMap3;

// Needs no padding: the two odd-sized texts together take 42 bytes, so m2 lands on the even offset
// 46.
typedef struct IndexMap {
  uint16_t m0, m1;
  char textA[21];
  char textB[21];
  uint16_t m2;
} IndexMap;

typedef struct IndexMap2 {
  uint16_t m0, m1;
  char textA[249];
  char textB[249];
  uint16_t m2;
} IndexMap2;

typedef struct TableStat {
  char text1[21];
  char text2[65];
  char text3[66];
  // A binary float holds 9.5 exactly but 10.1 only approximately, so comparing this field with the
  // double 10.1 fails.
  float version;        // major.minor, for example 9.5
  uint16_t s0, s1;
  // Has 16 bits here and 32 in TableStat2, where it also comes after percent; a value above 65535
  // fits the later record only.
  uint16_t s2;
  uint16_t s3, s4, s5;
  char f1, f2, f3, f4, f5;  // 'Y' or 'N'
  // Five bytes take the longest usual text, "100%", with its terminator.
  char percent[5];      // decimal text and a percent sign
  char f6, f7;
} TableStat;

// The fields are reordered as well as widened: percent is a number instead of text, the flags
// follow one another, and f8 has no counterpart in TableStat.
typedef struct TableStat2 {
  char text1[256];
  char text2[256];
  char text3[256];
  uint16_t s0, s1, s3, s4, s5;
  uint8_t pad1[2];
  int32_t percent;
  uint32_t s2;
  // Version 9.5 is 0x95: 9 * 16 + 5 = 149. Four bits limit major and minor to 15 each.
  uint8_t version;      // major in the high four bits, minor in the low four
  uint8_t f1, f2, f3, f4, f5, f6, f7, f8;
  uint8_t pad2[3];
} TableStat2;
#pragma pack(pop)

#ifdef __cplusplus
// The sizes matter as much as the offsets, since callers step through arrays of these records by
// sizeof.
static_assert(sizeof(TableInfo) == 92 && offsetof(TableInfo, number16) == 86 && offsetof(TableInfo, number32) == 88,
              "TableInfo layout");
static_assert(sizeof(TableInfo2) == 508 && offsetof(TableInfo2, number16) == 500 &&
                  offsetof(TableInfo2, number32) == 504,
              "TableInfo2 layout");
static_assert(sizeof(ColumnMap) == 50 && offsetof(ColumnMap, n1) == 24 && offsetof(ColumnMap, text) == 32,
              "ColumnMap layout");
static_assert(sizeof(ColumnMap2) == 278 && offsetof(ColumnMap2, n1) == 252 && offsetof(ColumnMap2, n4) == 258 &&
                  offsetof(ColumnMap2, text) == 260,
              "ColumnMap2 layout");
static_assert(sizeof(ColumnMap3) == 280 && offsetof(ColumnMap3, x) == 256 && offsetof(ColumnMap3, n3) == 258 &&
                  offsetof(ColumnMap3, text) == 262,
              "ColumnMap3 layout");
static_assert(sizeof(IndexMap) == 48 && offsetof(IndexMap, textB) == 25 && offsetof(IndexMap, m2) == 46,
              "IndexMap layout");
static_assert(sizeof(IndexMap2) == 504 && offsetof(IndexMap2, textB) == 253 && offsetof(IndexMap2, m2) == 502,
              "IndexMap2 layout");
static_assert(sizeof(TableStat) == 180 && offsetof(TableStat, version) == 152 && offsetof(TableStat, s2) == 160 &&
                  offsetof(TableStat, f1) == 168 && offsetof(TableStat, percent) == 173 &&
                  offsetof(TableStat, f6) == 178,
              "TableStat layout");
static_assert(sizeof(TableStat2) == 800 && offsetof(TableStat2, s0) == 768 && offsetof(TableStat2, s5) == 776 &&
                  offsetof(TableStat2, percent) == 780 && offsetof(TableStat2, s2) == 784 &&
                  offsetof(TableStat2, version) == 788 && offsetof(TableStat2, f1) == 789 &&
                  offsetof(TableStat2, f6) == 794 && offsetof(TableStat2, f8) == 796,
              "TableStat2 layout");
#endif

#endif  // QLADMIN_DTRECORDS_H
