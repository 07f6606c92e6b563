// The frame around every request of the protocol: the precondition checks
// (broken connection, an asynchronous call in progress), the calling
// thread's error context, the worker thread of an asynchronous statement
// request with its collection, and the local diagnostic records that
// communication failures and the frame's own refusals leave on a
// connection or statement for the driver to read (LnaGetErrorSP).
#ifndef QLODBCPROTO_REQFRAME_H
#define QLODBCPROTO_REQFRAME_H

#include <qlodbcproto/records.h>
#include <qlodbcbase/messages.h>

#include <cstdint>

// Return codes of the request layer.
enum : int32_t {
  kLnaSuccess = 0,
  kLnaSuccessInfo = 1,
  kLnaCollect = 3,  // internal: the asynchronous call has finished
  kLnaStillExecuting = -14,
  kLnaNeedData = -15,
  kLnaNoData = -16,
  kLnaInvalid = -17,  // null record, or the session was lost
  kLnaNoMemory = -18,
  kLnaRowError = -19,
  kLnaFailure = -20,  // a diagnostic was posted, or the session is broken
};

// Location codes (the native error of local records).
constexpr uint32_t kLocGetErrorStmt = 9201;
constexpr uint32_t kLocGetErrorConn = 9202;
constexpr uint32_t kLocAsyncOther = 9503;
constexpr uint32_t kLocAsyncState = 9505;
constexpr uint32_t kLocAsyncBusy = 9507;
constexpr uint32_t kLocAsyncCollect = 9508;
constexpr uint32_t kCommNativeBase = 10000;
constexpr uint32_t kLocNoStatementId = 9601;  // the server allocated statement 0

// The calling thread's error context: where LnaPostCommError posts.
void LnaSetErrorContext(LnaConnection* connection, LnaStatement* statement);
void LnaGetErrorContext(LnaConnection** connection, LnaStatement** statement);

// A local record on the statement (when given) or the connection: the
// state of `message`, the text of `text` (0: the rest of `message`)
// behind the local prefix, native error `location`.
void LnaPostError(LnaConnection* connection, LnaStatement* statement, int32_t message, int32_t text,
                  uint32_t location);
// The calling thread's error code as a record on the error context's
// handle (native error 10000 + procedure), which marks the connection
// broken; nothing when the code is 0.
void LnaPostCommError(uint32_t procedure);
// The text message a thread error code posts (0 for the formatted text of
// an unknown code; the code 2 posts message 5136 whole).
int32_t LnaCommErrorText(int32_t code);

// The pending local record, else (unless the connection is broken) the
// server's records of the statement or connection, into records[0 ..
// capacity-1].
int32_t LnaGetErrorSP(LnaConnection* connection, LnaStatement* statement, LnaDiagRecord* records, uint16_t capacity,
                      uint16_t* count);
// The same with every record there is, in an area of the callee's
// (*records, null when none) that the caller frees with MemFree.
int32_t LnaGetErrorAllSP(LnaConnection* connection, LnaStatement* statement, LnaDiagRecord** records,
                         uint16_t* count);
int32_t LnaCheckIdle(LnaConnection* connection, LnaStatement* statement);
int32_t _rcLnaCheckStmtAsync(LnaStatement* statement, uint16_t procedure, uint32_t async, uint32_t* inProgress);
int32_t LnaIsAsyncProc(uint16_t procedure);
// Procedure 1 when the statement has no server statement yet: 0, or the
// failure (posted; a statement id of 0 is refused).
int32_t LnaEnsureServerStatement(LnaStatement* statement);
int32_t LnaAsyncReset(LnaStatement* statement);
int32_t LnaAsyncCollect(LnaStatement* statement, int16_t procedure);
int32_t LnaAsyncFinish(LnaStatement* statement, int32_t rc, uint32_t* stillPending);
// For the statement's release: waits for a worker still running, then
// collects its block and leaves the connection idle.
void LnaAsyncRelease(LnaStatement* statement);

// The connection-level frame, in two halves around the stub:
//   rc = LnaFrameEnter(c, s, location); if (rc != 0) return rc;
//   return LnaFrameLeave(c, procedure, _rpcLnaXxx(c->session, ...));
// `statement` (may be null) is the error target of statement requests that
// never run asynchronously.
int32_t LnaFrameEnter(LnaConnection* connection, LnaStatement* statement, uint32_t location);
int32_t LnaFrameLeave(LnaConnection* connection, uint32_t procedure, int32_t rc);

// The head of every asynchronous argument block; the request's arguments
// and output slots follow it in the request's own block.
constexpr uint32_t kAsyncStrings = 6;
struct LnaStmtRequest;
struct LnaAsyncBlock {
  LnaStatement* statement;
  const LnaStmtRequest* request;
  char* strings[kAsyncStrings];  // copies of the string arguments (MemCalloc)
  LnaValue* value;               // procedure 32: the long-data value record (MemCalloc)
};

// One statement request that may run asynchronously. `call` is the
// request's own record of arguments and out parameters.
struct LnaStmtRequest {
  uint16_t procedure;
  uint32_t location;        // of the broken-connection record
  uint32_t memoryLocation;  // of the no-memory record
  uint32_t blockSize;       // of the request's block (an LnaAsyncBlock first)
  // Copies the arguments into a new zero-filled block: 1, or 0 when
  // memory ran out (what was copied stays for the collection to free).
  int (*fill)(LnaAsyncBlock* block, const void* call);
  // The stub with the call's arguments and out parameters.
  int32_t (*run)(LnaStatement* statement, void* call, uint32_t async);
  // The stub from the block into its output slots (on the worker).
  int32_t (*runBlock)(LnaAsyncBlock* block);
  // The block's outputs to the call's out parameters.
  void (*deliver)(LnaAsyncBlock* block, void* call);
  // After 0 or 1 with nothing pending (null: none): its failure is the result.
  int32_t (*complete)(LnaStatement* statement, void* call, int32_t rc);
  // Frees outputs in the block that were never delivered (a call released
  // with its statement; null: none).
  void (*drop)(LnaAsyncBlock* block);
};
// A private copy of a string argument into block->strings[index]; 1, or 0
// when out of memory. A null text stays null.
int LnaAsyncCopyString(LnaAsyncBlock* block, uint32_t index, const char* text);
// The statement frame with asynchronous execution.
int32_t LnaStmtRequestRun(LnaStatement* statement, const LnaStmtRequest* request, void* call, uint32_t async);

// Tests replace the start of worker threads (null restores QXThreadCreate).
typedef QXRESULT (*LnaWorkerStartFn)(QXThreadFunction fn, void* arg, QXThreadHandle* handle);
void LnaSetWorkerStart(LnaWorkerStartFn start);

#endif  // QLODBCPROTO_REQFRAME_H
