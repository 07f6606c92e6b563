// The type and metadata routines of result and parameter descriptions:
// look-ups in the connection's data-type table, date and time codes per
// ODBC version, type classes, character lengths scaled between
// code pages, and the fixed column tables of catalog results.
#ifndef QLODBCDRV_DESCRIBE_H
#define QLODBCDRV_DESCRIBE_H

#include <qlodbcdrv/handles.h>

#include <cstdint>

// Entries of the connection's data-type table; -1 when none fits.
int32_t TypeIndexBySqlType(const ConnRecord* conn, int16_t sqlType);
// `all`: the fallback entries count too; `wantUnsigned`: the unsigned bit.
int32_t TypeIndexByTypeAndSize(const ConnRecord* conn, int16_t sqlType, uint32_t size, int16_t scale, bool all,
                               bool wantUnsigned);
int32_t TypeIndexByTypeAndName(const ConnRecord* conn, int16_t sqlType, const char* name);
int16_t TypeSqlOfIndex(const ConnRecord* conn, int32_t index);
int16_t TypeDefaultCOfIndex(const ConnRecord* conn, int32_t index);

// 9/91, 10/92, 11/93 as the ODBC version names them.
int16_t DateTimeCodeForVersion(int16_t type, int32_t odbcVersion);
bool CTypeIsFixed(int16_t cType);
bool SqlTypeIsFixedLength(int16_t sqlType);
bool SqlTypeIsChar(int16_t sqlType);
bool SqlTypeIsBinary(int16_t sqlType);
bool SqlTypeIsNumeric(int16_t sqlType);
bool CharPairing(int16_t cType, int16_t sqlType);

// A server length of a character type as the client sees it, under the
// translation option (first code page x 10000 + second); `reverse` scales a
// client length to the server's.
uint32_t ScaleCharLength(uint32_t option, int16_t sqlType, uint32_t length, bool reverse = false);
// The connection's translation option; 0 without one.
uint32_t ConnTranslationOption(const ConnRecord* conn);

// A catalog result's fixed column.
struct CatalogColumn {
  const char* name;
  int16_t sqlType;
  uint32_t size;
  bool nullable;
};
// The fixed table of a catalog sub-kind (2 to 13); null for others.
const CatalogColumn* CatalogColumns(uint16_t subKind, uint32_t* count);

struct StmtRecord;
// The body of SQLColAttribute with a 32-bit numeric out value; the
// descriptor side reads implementation row descriptor fields through it.
int32_t ColAttributeCore(StmtRecord* stmt, uint16_t number, uint16_t field, void* buffer, int16_t bufferLength,
                         int16_t* stringLength, int32_t* numeric);

#endif  // QLODBCDRV_DESCRIBE_H
