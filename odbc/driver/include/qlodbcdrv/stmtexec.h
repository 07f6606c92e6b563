// Statement execution internals: request-layer results as ODBC codes,
// classification of SQL texts, preparation, execution and the result and
// parameter descriptions they leave on the statement.
#ifndef QLODBCDRV_STMTEXEC_H
#define QLODBCDRV_STMTEXEC_H

#include <qlodbcdrv/stmt.h>

#include <cstdint>

struct ServerColumnDesc;
struct ServerParamDesc;

// The one place where a request-layer code becomes an ODBC code for a
// statement: the server's pending records are posted on it (errors, or
// warnings for 1); a failure without records gets a record of its own.
int32_t MapServerResult(StmtRecord* stmt, int32_t result);

// Free-statement close on the server, then the cursor close reset.
int32_t StmtCloseCursor(StmtRecord* stmt);

#endif  // QLODBCDRV_STMTEXEC_H
