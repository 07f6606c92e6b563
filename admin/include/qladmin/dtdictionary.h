// The data dictionary's exports (libqladmin.so): the message text of the
// last failing dictionary operation, looked up in the catalog bundle by
// the engine's detail code.
#ifndef QLADMIN_DTDICTIONARY_H
#define QLADMIN_DTDICTIONARY_H

#include <stdint.h>

#include "dtrecords.h"
#include "qladmin.h"

// *length: the buffer's bytes in, the text's length (without its
// terminator) out; DT_ERROR_TEXT_TOO_LONG when the buffer cannot take the
// text and its terminator. Reading the text does not clear it.
#define DT_ERROR_TEXT_TOO_LONG 17u
QLADMIN_API DtError DtGetError(char* buffer, uint16_t* length);

// A dictionary handle (0 is never one).
typedef uint16_t DtHandle;
// Holds up to 20 bytes and a terminator, the same size as TableInfo's name. Lists are arrays of
// this type, so a pointer steps 21 bytes: names[2] starts at byte 42.
typedef char DtTableName[21];
// The long form holds up to 248 bytes and a terminator, like TableInfo2's name. Here names[2]
// starts at byte 498, so a long list read through DtTableName would give pieces of names.
typedef char DtTableName2[249];

// These small numbers share the DtError type with the 70xx statuses. DT_TEXT_TOO_LONG (27) is a
// different status from DT_ERROR_TEXT_TOO_LONG (17), which belongs to DtGetError.
#define DT_FAILURE 1u
#define DT_NO_MEMORY 2u
#define DT_CLOSE_UNKNOWN 5u
#define DT_UNKNOWN_HANDLE 6u
#define DT_BAD_PATH 19u
#define DT_TEXT_TOO_LONG 27u
#define DT_MALFORMED_REPLY 28u
// This one is from the 70xx series that dtdbnames.h and dtmonitor.h also draw on, so a new number
// there must be free in all three headers.
#define D_E_NEEDS_NEWER_ENGINE 7032u

QLADMIN_API DtError DtOpenDictionary(const char* path, DtHandle* handle, const char* user, const char* password);
QLADMIN_API DtError DtCreateDictionary(const char* path, DtHandle* handle, const char* user, const char* password);
QLADMIN_API DtError DtCloseDictionary(DtHandle handle);
// Starts from a connection and a database name instead of a path, and gives the same DtHandle type
// as DtOpenDictionary. A connection is an int32_t: passed by mistake where a DtHandle is expected
// it still compiles, and loses its upper 16 bits.
QLADMIN_API DtError DtOpenDatabase(int32_t connection, const char* database, const char* user, const char* password,
                                   DtHandle* handle);
QLADMIN_API DtError DtCloseDatabase(DtHandle handle);
// Arrays handed out are freed with DtFreeTableNames and DtFreeTable only.
QLADMIN_API DtError DtGetTableNames(DtHandle handle, DtTableName** names, uint16_t* count);
QLADMIN_API DtError DtGetTableNames1(DtHandle handle, DtTableName** names, uint16_t* count);
QLADMIN_API DtError DtGetTableNames2(DtHandle handle, DtTableName2** names, uint16_t* count);
// The void pointer lets one signature take both name types, so the compiler cannot catch a wrong
// array. Pass the pointer as it was handed out, not one advanced while walking the names.
QLADMIN_API DtError DtFreeTableNames(void* names);
QLADMIN_API DtError DtFreeTableNames1(void* names);
QLADMIN_API DtError DtFreeTableNames2(void* names);
// Hands out three blocks: the table's record, the columns and the indexes. The two counts are in
// records, not bytes, and are needed to walk the arrays, which have no end mark in their types.
QLADMIN_API DtError DtGetTable(DtHandle handle, const char* table, TableInfo** info, ColumnMap** columns,
                               uint16_t* columnCount, IndexMap** indexes, uint16_t* indexCount);
QLADMIN_API DtError DtGetTable1(DtHandle handle, const char* table, TableInfo** info, ColumnMap** columns,
                                uint16_t* columnCount, IndexMap** indexes, uint16_t* indexCount);
QLADMIN_API DtError DtGetTable2(DtHandle handle, const char* table, TableInfo2** info, ColumnMap2** columns,
                                uint16_t* columnCount, IndexMap2** indexes, uint16_t* indexCount);
// Differs from DtGetTable2 in the column record alone: ColumnMap3 is 280 bytes against 278, so
// walking the columns with the wrong type drifts by two bytes per column.
QLADMIN_API DtError DtGetTable3(DtHandle handle, const char* table, TableInfo2** info, ColumnMap3** columns,
                                uint16_t* columnCount, IndexMap2** indexes, uint16_t* indexCount);
// All three parameters are void pointers, so swapped arguments compile. Keep the order in which
// DtGetTable gives them: info, columns, indexes.
QLADMIN_API DtError DtFreeTable(void* info, void* columns, void* indexes);
QLADMIN_API DtError DtFreeTable1(void* info, void* columns, void* indexes);
QLADMIN_API DtError DtFreeTable2(void* info, void* columns, void* indexes);
QLADMIN_API DtError DtFreeTable3(void* info, void* columns, void* indexes);
// The record is the caller's own, so there is nothing to free afterwards. No size is passed: the
// buffer must be a whole TableStat (180 bytes) here and a whole TableStat2 (800 bytes) for the
// next export.
QLADMIN_API DtError DtGetTableStat(DtHandle handle, const char* table, TableStat* stat);
QLADMIN_API DtError DtGetTableStat2(DtHandle handle, const char* table, TableStat2* stat);
QLADMIN_API DtError DtAddTable(DtHandle handle, const TableInfo* info, const ColumnMap* columns, uint16_t columnCount,
                               const IndexMap* indexes, uint16_t indexCount);
QLADMIN_API DtError DtAddTable1(DtHandle handle, const TableInfo* info, const ColumnMap* columns,
                                uint16_t columnCount, const IndexMap* indexes, uint16_t indexCount);
QLADMIN_API DtError DtAddTable2(DtHandle handle, const TableInfo2* info, const ColumnMap2* columns,
                                uint16_t columnCount, const IndexMap2* indexes, uint16_t indexCount);
// Takes the same mix as DtGetTable3 gives: version 2 table and index records with version 3
// columns.
QLADMIN_API DtError DtAddTable3(DtHandle handle, const TableInfo2* info, const ColumnMap3* columns,
                                uint16_t columnCount, const IndexMap2* indexes, uint16_t indexCount);
QLADMIN_API DtError DtDropTable(DtHandle handle, const char* table, uint16_t option);
QLADMIN_API DtError DtAddIndex(DtHandle handle, const char* table, const IndexMap* indexes, uint16_t count);
QLADMIN_API DtError DtAddIndex1(DtHandle handle, const char* table, const IndexMap* indexes, uint16_t count);
QLADMIN_API DtError DtAddIndex2(DtHandle handle, const char* table, const IndexMap2* indexes, uint16_t count);
QLADMIN_API DtError DtDropIndex(DtHandle handle, const char* table, uint16_t index, uint16_t ignored);
QLADMIN_API DtError DtDropIndexByName(DtHandle handle, const char* table, const char* index);
QLADMIN_API DtError DtCreateUser(DtHandle handle, const char* user, const char* password, const char* third);
QLADMIN_API DtError DtDropUser(DtHandle handle, const char* user);
QLADMIN_API DtError DtAlterUserName(DtHandle handle, const char* user, const char* newName);
QLADMIN_API DtError DtAlterUserPassword(DtHandle handle, const char* user, const char* password);
QLADMIN_API DtError DtCreateGroup(DtHandle handle, const char* group);
QLADMIN_API DtError DtDropGroup(DtHandle handle, const char* group);
QLADMIN_API DtError DtAddUserToGroup(DtHandle handle, const char* user, const char* group);
QLADMIN_API DtError DtRemoveUserFromGroup(DtHandle handle, const char* user, const char* group);
// bufferSize goes in by value and has 16 bits, so a buffer counts for at most 65535 bytes and,
// unlike with DtGetError, no length comes back through it.
QLADMIN_API DtError DtGetZlkdFileList(DtHandle handle, const char* name, uint16_t bufferSize, char* buffer,
                                      uint16_t* value);
// *result (when asked for and the count is not 0) is the caller's, freed
// with free().
QLADMIN_API DtError DtCobolSchemaExec(DtHandle handle, const char* statement, uint32_t* count, char** result);

#endif  // QLADMIN_DTDICTIONARY_H
