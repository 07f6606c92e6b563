// Connection records of the driver's environments.
#ifndef QLODBCDRV_HANDLES_H
#define QLODBCDRV_HANDLES_H

#include <qlodbcdrv/startup.h>

constexpr uint32_t kConnSignature = 0x44424331u;  // "DBC1"

// Connection states (ConnRecord::state), ordered: "kConnConnected or later"
// means a live connection.
enum : int32_t {
  kConnAllocated = 1,      // not connected
  kConnNeedData = 2,       // SQLBrowseConnect asked for more attributes
  kConnConnected = 3,      // connected, no statement, no transaction open
  kConnStatements = 4,     // connected with statements allocated
  kConnInTransaction = 5,  // a transaction is open (autocommit off)
};

struct ConnAttr;
struct ConnServerState;

struct ConnRecord {
  uint32_t signature;
  EnvRecord* env;
  int32_t state;           // kConn*
  RecArray* statements;    // statement-handle pointers, unique
  RecArray* diagnostics;
  int32_t diagnosticStoreFailed;
  ConnAttr* attrs;        // the attribute block (connattr.h)
  uint32_t attrCount;
  uint32_t attrCapacity;
  int32_t autoDoubleQuote;
  int32_t decimalComma;
  ConnServerState* server;  // connect.h
  RecArray* explicitDescs;  // descriptors the application allocated (desc.h)
  // The server's statement options 1154 (decimal separator comma) and
  // 1155 (date-time milliseconds), read after a result or a setting.
  int32_t decimalSeparatorComma;
  int32_t dateTimeMillis;
};

// The record behind an environment or connection handle; null when the
// handle is none of the kind.
EnvRecord* EnvFromHandle(void* handle);
ConnRecord* ConnFromHandle(void* handle);

// A connection on the environment, in its list; null when out of memory.
ConnRecord* ConnAlloc(EnvRecord* env);
// Out of its environment's list and freed.
void ConnFree(ConnRecord* conn);

#endif  // QLODBCDRV_HANDLES_H
