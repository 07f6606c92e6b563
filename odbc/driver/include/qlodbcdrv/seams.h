// The interface between the driver's two halves under the names the entry
// points and the internals know each other by. Most are the internals
// themselves (declared in their own headers); these are the ones whose
// body lives under another name, each a thin form of it.
#ifndef QLODBCDRV_SEAMS_H
#define QLODBCDRV_SEAMS_H

#include <qlodbcdrv/catalog.h>
#include <qlodbcdrv/stmt.h>

#include <cstdint>

// Gives the calling half of the driver a list of plain functions to call down into the other half,
// and holds no state or inline code itself. A call passes a connection or statement record, and
// answers come back as the return value or through out pointers. ResultColumn, TraceChannel and
// InfoValue are only named here, which is enough for pointers; code that touches their fields
// needs the defining header. The first four functions take the statement as void*, so the compiler
// accepts a pointer of another kind without complaint.
struct ResultColumn;

// Statement support.
int32_t BindParameterInternal(void* stmt, uint16_t number, int16_t ioType, int16_t cType, int16_t sqlType,
                              uint64_t columnSize, int16_t digits, void* data, int64_t bufferLength,
                              int64_t* indicator);
int32_t StoreBoundValue(void* stmt, uint32_t row, uint16_t column, int16_t cType, const void* data,
                        int64_t bufferLength, int32_t indicator, int32_t checked);
int32_t ColumnIsBound(void* stmt, uint16_t column);
void CopyRowStatus(void* stmt, uint16_t* status, int32_t flag);
uint32_t ClientCharLength(uint32_t codePages, int16_t sqlType, uint32_t length);
// Takes the arguments of ScaleCharLength, where the option packs two code pages as first x 10000 +
// second: 850 and 1252 give 8501252.
uint32_t ServerCharLength(uint32_t codePages, int16_t sqlType, uint32_t length);

// The server type table.
int32_t ServerTypeByTypeAndSize(const ConnRecord* conn, int32_t list, uint16_t sqlType, int32_t size, int16_t digits,
                                int32_t wantUnsigned, uint16_t* index);
// The type is unsigned here but signed in ServerTypeSqlType and ServerHasType, so a negative SQL
// type changes its value on the way in: -9 arrives as 65527.
int32_t ServerTypeByName(const ConnRecord* conn, int32_t list, uint16_t sqlType, const char* name, ResultColumn* entry);
int32_t ServerTypeSqlType(const ConnRecord* conn, uint16_t index, int16_t* sqlType);
int16_t ServerTypeDefaultCType(const ConnRecord* conn, uint16_t index);
int32_t ServerHasType(const ConnRecord* conn, int16_t sqlType);
// An ODBC 2 application knows the date type as 9 and an ODBC 3 one as 91, so the same column needs
// a different code per version.
int16_t SqlTypeForVersion(int16_t sqlType, int32_t odbcVersion);

// Strings and handles.
int32_t CopyInputString(StmtRecord* stmt, ArgText* out, const char* text, int32_t length, int32_t maximum,
                        char escape);
void FreeInputStrings(ArgText* args, uint32_t count);
int32_t EnvAlloc(EnvRecord** out);
void EnvFree(EnvRecord* env);
int32_t ConnectToServer(ConnRecord* conn);
int32_t DriverConnectPrompt(ConnRecord* conn, void* window, int32_t completion);
int32_t DisconnectFromServer(ConnRecord* conn);
// commit 1: commit, else roll back.
int32_t EndTransaction(ConnRecord* conn, int32_t commit);
struct TraceChannel;
// Repeats the declaration in startup.h. The two must keep the same parameter list, since a change
// in just one would declare an overload instead of raising an error here.
TraceChannel* OpenDsnTrace(const char* path, const char* section, const char* valueName, uint32_t* level);
uint32_t FindEncoding(const char* name);
struct InfoValue;
// The caller owns the InfoValue. If its text points into its own area, a plain copy of the struct
// still points into the first one.
int32_t DriverGetInfo(ConnRecord* conn, int32_t type, InfoValue* out);

// Statement internals.
int32_t AllocStatement(ConnRecord* conn, StmtRecord** out);
int32_t SetCursorNameRequest(StmtRecord* stmt, const char* name, int16_t length);
int32_t CloseStatementRequest(StmtRecord* stmt);
int32_t FreeDescription(StmtRecord* stmt);
int32_t DropStatementRequest(StmtRecord* stmt);
int32_t CancelStatement(StmtRecord* stmt);
void FreeParameterBuffers(StmtRecord* stmt);
void ResetResults(StmtRecord* stmt);
int32_t ClassifyStatement(StmtRecord* stmt, const char* text);
// No buffer size is passed, so the caller must provide enough room beforehand.
int32_t CopyStatementText(ConnRecord* conn, StmtRecord* stmt, const char* text, char* buffer);
const char* FindOutsideLiterals(const char* text, const char* word);
int32_t PrepareRequest(StmtRecord* stmt, const char* text);
int32_t ExecuteRequest(StmtRecord* stmt);
int32_t ExecDirectRequest(StmtRecord* stmt, const char* text);
int32_t ExtendedFetchRequest(StmtRecord* stmt, int16_t type, int32_t offset, uint32_t* rowsFetched, uint16_t* status);
// Neither fetch form has the scroll argument of FetchInternal; the caller chooses the kind of
// fetch by the function it calls.
int32_t FetchScrollRequest(StmtRecord* stmt, int16_t type, int32_t offset, uint32_t* rowsFetched, uint16_t* status);
int32_t ConvertColumnValue(StmtRecord* stmt, uint32_t row, uint16_t column, int16_t cType, void* buffer,
                           uint32_t bufferLength, int32_t* outLength);
int32_t PositionedRequest(StmtRecord* stmt, uint16_t row, uint16_t operation, uint16_t lockType);
// Operation numbers differ from SetPosInternal's: an update is 2 there but 5 in
// BulkOperationsInternal, a delete 3 against 6, while 4 adds in both.
int32_t BulkRequest(StmtRecord* stmt, uint16_t operation);
// The C type comes before the data here, but last in StoreRowBufferValue.
int32_t PutRowValue(StmtRecord* stmt, uint32_t row, uint16_t column, int16_t cType, const void* data,
                    int64_t bufferLength, int32_t length);
int32_t MarshalParameter(StmtRecord* stmt, uint32_t index);
int32_t PutLongDataRequest(StmtRecord* stmt, uint32_t index, const void* data, int32_t length);
int32_t NextResultRequest(StmtRecord* stmt);
int32_t CountBoundColumns(StmtRecord* stmt);

// The catalog requests.
int32_t ColumnsRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                       const char* column);
int32_t TablesRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, uint32_t types);
int32_t CatalogListRequest(StmtRecord* stmt);
int32_t SchemaListRequest(StmtRecord* stmt);
int32_t StatisticsRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                          uint16_t unique, uint16_t accuracy);
int32_t PrimaryKeysRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name);
// All six names have the same type, so swapping the primary and foreign key triples still
// compiles.
int32_t ForeignKeysRequest(StmtRecord* stmt, const char* pkQualifier, const char* pkOwner, const char* pkName,
                           const char* fkQualifier, const char* fkOwner, const char* fkName);
int32_t ProceduresRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name);
int32_t ProcedureColumnsRequest(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                                const char* column);
int32_t SpecialColumnsRequest(StmtRecord* stmt, uint16_t identifierType, const char* qualifier, const char* owner,
                              const char* name, uint16_t scope, uint16_t nullable);

#endif  // QLODBCDRV_SEAMS_H
