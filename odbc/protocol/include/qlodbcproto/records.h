// The request layer's connection and statement records: what it keeps
// between requests. Plain records, zero-filled when they are made; the
// fields stand in their fixed order, and the connection list and the
// statement list own the memory.
#ifndef QLODBCPROTO_RECORDS_H
#define QLODBCPROTO_RECORDS_H

#include <qlodbcproto/session.h>
#include <qlodbcproto/stubs.h>
#include <qxcore/qxthread.h>

#include <cstdint>

struct LnaStatement;
struct LnaAsyncBlock;

constexpr uint32_t kServerAddressSize = 256;

struct LnaConnection {
  char serverAddress[kServerAddressSize];  // host:port, or host:port[hint]
  LnaSession* session;                     // null when there is none
  uint64_t serverHandle;                   // from procedure 65; 0: none
  uint16_t pendingDiag;                    // 1 while `diag` is unread
  LnaDiagRecord diag;
  uint32_t broken;                 // 1 when the session is unusable
  uint32_t asyncState;             // 0 idle, 1 an asynchronous call in progress
  LnaStatement* runningStatement;  // whose asynchronous call is in progress
  uint16_t serverSubId;            // from procedure 65; the cancel of a running call sends it
  uint32_t asyncDisabled;          // "AsyncEnable" said no
};

struct LnaStatement {
  LnaConnection* connection;
  uint64_t serverStatementId;  // 0 until procedure 1 allocated it
  uint16_t pendingDiag;
  LnaDiagRecord diag;
  uint16_t asyncProcedure;     // the procedure of the call in progress
  // Written by the worker: result and error code first, then the finished
  // flag with release order (the poller reads it with acquire order).
  uint32_t workerFinished;
  int32_t workerResult;
  int32_t workerErrorCode;     // the worker's thread error code at its end
  LnaAsyncBlock* asyncBlock;   // owned from the call's start to its collection
  QXThreadHandle workerThread; // joined when the call is collected
  uint32_t workerJoinable;     // 1 while workerThread is to be joined
};

#endif  // QLODBCPROTO_RECORDS_H
