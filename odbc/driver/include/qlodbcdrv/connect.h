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
};

// The protocol connection of a new handle: 0, or -1.
int32_t ConnServerInit(ConnRecord* conn);
void ConnServerFree(ConnRecord* conn);

// 0, 1 success with information, -1 error (posted).
int32_t ConnectCore(ConnRecord* conn);
int32_t DisconnectCore(ConnRecord* conn);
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
