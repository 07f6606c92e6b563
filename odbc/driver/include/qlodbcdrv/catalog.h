// The catalog functions: argument preparation, the wrappers of the
// server's catalog requests, and the two lists the driver builds itself
// from what the connect brought (table types and data types).
#ifndef QLODBCDRV_CATALOG_H
#define QLODBCDRV_CATALOG_H

#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/textutil.h>

#include <cstdint>

// A text argument ready for a request: absent (null text) for a null
// pointer or length -1; the caller's text for a terminated one without
// translation and without a limit; else an owned copy (translated when the
// connection has a translation library). maximum -1: no limit. The
// message number: 5100 done, 5147 too long or a bad length, 5160 a
// maximum of 0, 5136 no memory, 5186 translation failed.
int32_t ArgPrepare(StmtRecord* stmt, ArgText* out, const char* text, int32_t length, int32_t maximum, char escape);
int32_t ArgPrepareNoStmt(ArgText* out, const char* text, int32_t length, int32_t maximum, char escape);

// The wrappers: request, mapped result, result columns. ODBC codes.
int32_t CatColumns(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, const char* column);
int32_t CatTables(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, uint32_t types);
int32_t CatListCatalogs(StmtRecord* stmt);
int32_t CatListSchemas(StmtRecord* stmt);
int32_t CatSpecialColumns(StmtRecord* stmt, uint16_t identifierType, const char* qualifier, const char* owner,
                          const char* name, uint16_t scope, uint16_t nullable);
int32_t CatStatistics(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, uint16_t unique,
                      uint16_t accuracy);
int32_t CatPrimaryKeys(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name);
int32_t CatForeignKeys(StmtRecord* stmt, const char* pkQualifier, const char* pkOwner, const char* pkName,
                       const char* fkQualifier, const char* fkOwner, const char* fkName);
int32_t CatProcedureColumns(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                            const char* column);
int32_t CatProcedures(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name);

// The table-type text as the connection's mask bits: -1 when no item is
// known (or nothing is left after trimming).
int64_t TableTypeMask(const ConnRecord* conn, const char* text);

// 1 for the lists the driver builds (table types, data types).
bool CatalogIsDriverList(const StmtRecord* stmt);
// The next rowset of a driver-built list into the row buffer, as a
// request-layer code: 0, 1 (a value cut), -16 at the end, -1 (posted).
int32_t CatalogListFetchRaw(StmtRecord* stmt, uint32_t* rowsFetched, uint16_t* rowStatus);

#endif  // QLODBCDRV_CATALOG_H
