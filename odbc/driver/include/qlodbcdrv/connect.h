// The connect sequence: the attribute block completed, the server connect
// string built from it (transport, address, client identity, host
// program), the protocol's connect, and what the server answers kept on
// the connection (information values, type table, names, defaults).
#ifndef QLODBCDRV_CONNECT_H
#define QLODBCDRV_CONNECT_H

#include <qlodbcdrv/handles.h>
#include <qlodbcproto/requests.h>
#include <qlodbcproto/stubs.h>

#include <cstdint>
#include <string>

struct TraceChannel;

// A translation library's entry (the ODBC translation interface): TRUE
// (nonzero) on success.
typedef int (*TranslateFn)(uint32_t option, int16_t sqlType, void* in, int32_t inLength, void* out,
                           int32_t outMax, int32_t* outLength, unsigned char* message, int16_t messageMax,
                           int16_t* messageLength);

// A connection attribute set before the connect, applied by it.
struct DeferredOption {
  uint16_t attribute;
  uint16_t kind;  // 1 text, 4 32-bit, 5 16-bit
  char text[256];
  uint64_t number;
};

// A row of the server's type table.
struct ServerTypeRow {
  int16_t sqlType;
  const char* typeName;  // in the connection pool; null when empty
  const char* literalPrefix;
  const char* literalSuffix;
  const char* createParams;
  uint32_t flags;
  uint32_t columnSize;
  int16_t maximumScale;
  uint32_t columnSize2;
  const char* localTypeName;
  int16_t minimumScale;
};

struct ServerNameRow {
  const char* text;
  uint32_t number;
};

// What a connect leaves on the connection.
struct ConnServerState {
  LnaConnection* protocol;
  int32_t odbcVersion;
  uint32_t accessMode, autocommit, loginTimeout, txnIsolation, packetSize;
  char currentCatalog[257];
  uint32_t stmtDefaults[13];
  int32_t cursorSensitivity, cursorScrollable;  // attributes -2 and -1 for statements allocated later
  uint32_t stmtFlagsDefault;
  uint16_t functions[100];
  LnaInfoBlock info;
  MemPoolHandle pool;
  ServerTypeRow* types;
  uint16_t (*cTypeMap)[4];
  uint32_t typeCount, serverTypeCount;
  ServerNameRow* names;
  uint32_t nameCount;
  int32_t hostIsSqlServer;
  int32_t connected;

  // The translation library (attribute 106) and its option (107).
  char* translationPath;  // MemFree'd; null when none
  QXHandle translationModule;
  TranslateFn toDriver;      // SQLDataSourceToDriver
  TranslateFn toDataSource;  // SQLDriverToDataSource
  uint32_t translateOption;

  uint32_t odbcCursors, connectionTimeout, connectionDead;
  uint64_t quietMode;
  RecArray* deferred;  // DeferredOption records; null when none

  TraceChannel* trace;  // opened at connect, closed at disconnect
  uint32_t traceLevel;
};

// The protocol connection of a new handle: 0, or -1.
int32_t ConnServerInit(ConnRecord* conn);
void ConnServerFree(ConnRecord* conn);

// 0, 1 success with information, -1 error (posted).
int32_t ConnectCore(ConnRecord* conn);
int32_t DisconnectCore(ConnRecord* conn);
// The transaction request: 0 commit, 1 roll back; mapped.
int32_t CommitCore(ConnRecord* conn);
int32_t RollbackCore(ConnRecord* conn);
// The options set before the connect, through SQLSetConnectOption, once a
// connect has succeeded: 0, or 1 when one of them did not give 0. The list
// is released.
int32_t ApplyDeferredOptions(ConnRecord* conn);
void DeferredOptionsFree(ConnRecord* conn);
// After a connect: a server of DBMS version 8 or later clears the
// AutoDoubleQuote flag.
void ApplyDbmsVersionRule(ConnRecord* conn);
// A protocol result as an ODBC return code, with the server's records
// posted on the connection.
int32_t MapConnResult(ConnRecord* conn, int32_t result);

// The steps of the server connect string, on a growing text.
void NormalizeServerAddress(std::string& text, const char* serverName);
// The transport code: 6 shared memory, else from the hint.
int32_t AppendDsnExtras(ConnRecord* conn, std::string& text, uint32_t* transport);
int32_t AppendClientIdentity(std::string& text, uint32_t transport);
int32_t AppendHostProgram(ConnRecord* conn, std::string& text);

#endif  // QLODBCDRV_CONNECT_H
