// Diagnostic records of the driver's handles: posted by message number
// (SQLSTATE and text from the message table) or with the server's own
// SQLSTATE and text, and read back by SQLGetDiagField, SQLGetDiagRec (ODBC 3:
// ranked, states mapped for ODBC 3 applications) and SQLError (ODBC 2: most
// recent first, removed when read, states as stored).
#ifndef QLODBCDRV_DIAG_H
#define QLODBCDRV_DIAG_H

#include <qlodbcdrv/handles.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/stmt.h>

#include <cstdint>

// Where a stored state means something else to an ODBC 3 application than
// its general mapping says; the poster names it.
enum DiagContext : uint32_t {
  kDiagContextNone = 0,
  kDiagContextPutDataPiece = 1,  // the second-piece check of SQLPutData: 22003 -> HY019
  kDiagContextDescribe = 2,      // describe calls without a result: 24000 -> 07005
};

// One record, kept by value in the handle's list.
struct DiagRecord {
  int32_t message;  // 0: the record carries its own state and text
  int32_t native;
  char state[6];    // empty for message-based records
  char* text;       // owned (MemFree); optional extra text of a message-based record
  uint32_t context; // DiagContext
  int16_t row;      // -1: not about a row
  int16_t column;   // -1: not about a column
  int16_t rank;
};

// Posting; a failed append sets the handle's store-failed flag.
void PostEnvDiag(EnvRecord* env, int32_t message, int32_t native, const char* text, int32_t rc);
void PostConnDiag(ConnRecord* conn, int32_t message, int32_t native, const char* text, int32_t rc);
void PostStmtDiag(StmtRecord* stmt, int32_t message, int32_t native, const char* text, int32_t rc);
void PostStmtRowDiag(StmtRecord* stmt, int32_t message, int32_t native, const char* text, int16_t row, int16_t column,
                     int32_t rc);
// A statement record whose state an ODBC 3 application reads in `context`.
void PostStmtContextDiag(StmtRecord* stmt, int32_t message, int32_t native, const char* text, uint32_t context,
                         int32_t rc);
void PostDescDiag(DescRecord* desc, int32_t message, int32_t native, const char* text, int32_t rc);
// The server's own state and text; 40001 puts the connection back to kConnConnected.
void PostConnServerDiag(ConnRecord* conn, const char* state, int32_t native, const char* text, int32_t rc);
void PostStmtServerDiag(StmtRecord* stmt, const char* state, int32_t native, const char* text, int32_t rc);

// The common routine: 0, or -1 when out of memory. The list is created on
// the first record. `templ` gives row, column and context (null: none).
int32_t AddDiagRecord(RecArray** list, int32_t message, const char* state, int32_t native, const char* text,
                      const DiagRecord* templ, int32_t odbcVersion, int32_t rc);
// Frees the texts and empties the lists of the handles given; clears their
// store-failed flags.
void ClearDiagnostics(EnvRecord* env, ConnRecord* conn, StmtRecord* stmt, DescRecord* desc);
// A list with its texts, when its handle goes.
void DiagListFree(RecArray** list);

// The ordering class of a record posted with `rc`.
int16_t DiagRank(int32_t rc, const char* state);
// The state an ODBC 3 application reads for a stored state.
void DiagMapState(const char* stored, uint32_t context, char out[6]);
// The record's state as read at `odbcVersion` (2: as stored).
void DiagStateText(const DiagRecord* record, char out[6], int32_t odbcVersion);
// The record's full text into the buffer (size - 1 characters at most);
// the full length goes to *length. 0, 1 when cut, -1 when out of memory.
int32_t DiagMessageText(char* buffer, uint32_t size, const DiagRecord* record, uint32_t* length);

#endif  // QLODBCDRV_DIAG_H
