// Statement execution internals: request-layer results as ODBC codes,
// classification of SQL texts, preparation, execution and the result and
// parameter descriptions they leave on the statement.
#ifndef QLODBCDRV_STMTEXEC_H
#define QLODBCDRV_STMTEXEC_H

#include <qlodbcdrv/stmt.h>

#include <cstddef>
#include <cstdint>

struct ServerColumnDesc;
struct ServerParamDesc;

// The one place where a request-layer code becomes an ODBC code for a
// statement: the server's pending records are posted on it (errors, or
// warnings for 1); a failure without records gets a record of its own.
int32_t MapServerResult(StmtRecord* stmt, int32_t result);

// Free-statement close on the server, then the cursor close reset.
int32_t StmtCloseCursor(StmtRecord* stmt);


// Kind, detail, parameter count and positioned cursor name from the text;
// 0, or -1 (posted) when a procedure text cannot be kept.
int32_t ClassifySqlText(StmtRecord* stmt, const char* sql);
// The "?" markers outside literals and comments.
uint32_t CountParamMarkers(const char* sql);

int32_t BuildResultColumnTable(StmtRecord* stmt, const ServerColumnDesc* columns, uint16_t count);
int32_t BuildParamDescTable(StmtRecord* stmt, uint16_t count, const ServerParamDesc* descs);

// The requests with their results read into the statement; ODBC codes.
int32_t PrepareInternal(StmtRecord* stmt, const char* sql);
int32_t ExecuteInternal(StmtRecord* stmt);
int32_t ExecDirectInternal(StmtRecord* stmt, const char* sql);
int32_t MoreResultsInternal(StmtRecord* stmt);

// The parameter data entries of the bound parameters (values copied);
// 0, or -1 (posted). After the execution the output values go back to
// the application's buffers: 0, or 1 when a character value was cut.
int32_t PrepareAllParamData(StmtRecord* stmt);
int32_t ReturnOutputParams(StmtRecord* stmt);

// The connection's state after a successful execution.
void StmtExecutedConnState(StmtRecord* stmt);

// Double-quoting of words holding double-byte characters of the code
// page. HasLeadByte: a lead byte within `length` bytes (negative: up to the
// terminator). QuoteDbcsWords writes into `out` (2 x length + 3 bytes) and
// gives the new length.
bool IsDbcsLeadByte(uint32_t codePage, unsigned char byte);
bool HasLeadByte(uint32_t codePage, const char* text, int64_t length);
size_t QuoteDbcsWords(uint32_t codePage, const char* text, size_t length, char* out);

#endif  // QLODBCDRV_STMTEXEC_H
