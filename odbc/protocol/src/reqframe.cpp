// The request-layer frame: checks, error context, asynchronous workers and
// the local diagnostic records.
#include <qlodbcproto/reqframe.h>

#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcbase/textutil.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Each thread has its own pair, so a worker must set it for itself. LnaPostCommError takes the
// target of its record from here, so the pair has to be set before a request runs.
thread_local LnaConnection* tlsConnection = nullptr;
thread_local LnaStatement* tlsStatement = nullptr;

// When set, startWorker calls this instead of QXThreadCreate. It is atomic because it may be
// changed while other threads start workers.
std::atomic<LnaWorkerStartFn> gWorkerStart{nullptr};

// Procedures that may run on a worker. LnaIsAsyncProc answers from this list alone; onWorker adds
// the bulk operations.
constexpr uint16_t kAsyncProcs[] = {13, 14, 15, 20, 24, 25, 32, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 67, 76, 80};

// Bulk operations run on a worker too, collected by the poll like the
// others: starting one per poll would repeat the operation.
bool onWorker(uint16_t procedure) { return LnaIsAsyncProc(procedure) != 0 || procedure == lnawire::kProcBulkOperations; }

// Codes from first to last, both included, share one message; a single code has the two equal.
struct CommText {
  int32_t first;
  int32_t last;
  int32_t message;
};
// Thread error codes and the texts they post.
constexpr CommText kCommTexts[] = {
    {3, 4, kMsgNetSubsystemText},
    {106, 106, kMsgNoBuffersText},
    {127, 127, kMsgNoBuffersText},
    {139, 140, kMsgNoBuffersText},
    {115, 115, kMsgFamilyText},
    {118, 119, kMsgFamilyText},
    {120, 120, kMsgAddressInUseText},
    {122, 122, kMsgNetDownText},
    {123, 123, kMsgNetUnreachableText},
    {137, 137, kMsgNetUnreachableText},
    {124, 124, kMsgResetText},
    {125, 125, kMsgAbortedText},
    {126, 126, kMsgServerClosed},
    {130, 130, kMsgServerClosed},
    {152, 152, kMsgServerClosed},
    {132, 132, kMsgTimedOutText},
    {136, 136, kMsgTimedOutText},
    {133, 133, kMsgRefusedText},
    {145, 145, kMsgNetNotReadyText},
    {146, 146, kMsgNetVersionText},
    {148, 148, kMsgHostUnresolvedText},
    {150, 151, kMsgHostUnresolvedText},
    {149, 149, kMsgTryAgainText},
    {162, 162, kMsgUnknownServerText},
    {163, 163, kMsgNoServerAddressText},
    {164, 164, kMsgLookupFailedText},
    {165, 165, kMsgBadServerNameText},
    {166, 166, kMsgNameServiceText},
    {167, 167, kMsgLookupTimeoutText},
    {168, 168, kMsgLookupRefusedText},
    {201, 201, kMsgAddValueText},
    {202, 202, kMsgNoStatementText},
};
// 169 to 175: the shared-memory texts in order.
constexpr int32_t kShmFirstCode = 169;
constexpr int32_t kShmLastCode = 175;

std::string loadMessage(int32_t number) {
  // Zero-filled, so that the result is an empty string if the load writes nothing.
  char area[kMessageArea] = {};
  LoadMessageString(number, area, sizeof area);
  return area;
}

// A message used as a format: each "%d" or "%s" takes the next argument.
std::string fill(const std::string& format, std::initializer_list<std::string> args) {
  // Too few arguments leave the remaining placeholders as they are, and surplus ones are ignored:
  // "%s: %d" with just "a" gives "a: %d". Inserted text goes straight to the output, so a percent
  // sign inside an argument is not expanded.
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's') &&
        next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// State, native error and the prefixed text into the record, cut to its
// area; the record is then pending.
void writeRecord(uint16_t* pending, LnaDiagRecord* record, const std::string& state, uint32_t native,
                 const std::string& text) {
  // A target holds one local record, so a new error replaces one still waiting. Clearing the
  // record and copying at most size - 1 characters keeps both texts terminated.
  std::memset(record, 0, sizeof *record);
  StrCopyN(record->sqlState, state.c_str(), kDiagStateSize - 1);
  record->nativeError = native;
  const std::string whole = loadMessage(kMsgLocalPrefix) + text;
  StrCopyN(record->message, whole.c_str(), kDiagMessageSize - 1);
  *pending = 1;
}

bool targetOf(LnaConnection* connection, LnaStatement* statement, uint16_t** pending, LnaDiagRecord** record) {
  // The statement wins when both are given. With neither, the result is false and the output
  // pointers stay unset, so callers must leave at once.
  if (statement != nullptr) {
    *pending = &statement->pendingDiag;
    *record = &statement->diag;
    return true;
  }
  if (connection != nullptr) {
    *pending = &connection->pendingDiag;
    *record = &connection->diag;
    return true;
  }
  return false;
}

uint32_t finished(LnaStatement* s) {
  // Pairs with the release store in asyncWorker: a thread that reads 1 here also sees the worker's
  // result and error code.
  return std::atomic_ref<uint32_t>(s->workerFinished).load(std::memory_order_acquire);
}

void joinWorker(LnaStatement* s) {
  // The flag makes a second join harmless, and it skips a block whose worker was not started.
  if (!s->workerJoinable) return;
  QXThreadJoin(s->workerThread, nullptr);
  s->workerJoinable = 0;
}

void freeBlock(LnaAsyncBlock* block, uint16_t procedure) {
  for (char*& text : block->strings) {
    MemFree(text);
    text = nullptr;
  }
  // The procedure must be the one the block was filled for, since it decides whether value belongs
  // to the block. The value's bytes are freed for the character and binary types alone.
  if (procedure == lnawire::kProcPutLongData && block->value != nullptr) {
    if (block->value->cType == kCChar || block->value->cType == kCBinary) MemFree(block->value->value.bytes);
    MemFree(block->value);
  }
  block->value = nullptr;
  MemFree(block);
}

// The worker of every asynchronous request: the stub from the block, then
// the result, and last the finished flag.
uint32_t asyncWorker(void* arg) {
  auto* block = static_cast<LnaAsyncBlock*>(arg);
  LnaStatement* s = block->statement;
  // A new thread starts with an empty context of its own, so errors raised while the request runs
  // would otherwise have no target.
  LnaSetErrorContext(nullptr, s);
  // Cleared so that the code read after the run belongs to this request.
  SetThreadErrorCode(0);
  const int32_t rc = block->request->runBlock(block);
  s->workerErrorCode = GetThreadErrorCode();
  s->workerResult = rc;
  // This has to stay the last store. LnaStmtRequestRun reads the block and workerErrorCode as soon
  // as it sees the flag, before it joins the thread, so anything written later could be missed.
  std::atomic_ref<uint32_t>(s->workerFinished).store(1, std::memory_order_release);
  return 3;
}

QXRESULT startWorker(void* block, QXThreadHandle* handle) {
  if (LnaWorkerStartFn start = gWorkerStart.load()) return start(asyncWorker, block, handle);
  uint32_t id = 0;
  return QXThreadCreate(asyncWorker, block, 0, 0, handle, &id);
}
}  // namespace

// ---------------------------------------------------------------------------
// Error context and local records

void LnaSetErrorContext(LnaConnection* connection, LnaStatement* statement) {
  tlsConnection = connection;
  tlsStatement = statement;
}

void LnaGetErrorContext(LnaConnection** connection, LnaStatement** statement) {
  *connection = tlsConnection;
  *statement = tlsStatement;
}

void LnaPostError(LnaConnection* connection, LnaStatement* statement, int32_t message, int32_t text,
                  uint32_t location) {
  uint16_t* pending;
  LnaDiagRecord* record;
  // With no target the error is dropped without a trace.
  if (!targetOf(connection, statement, &pending, &record)) return;
  // The first five characters of a message are the SQL state and the rest is its text. A message
  // "HY000General error" would give the state HY000 and the text "General error".
  const std::string primary = loadMessage(message);
  // A separate text replaces the body while the state still comes from the message. The size check
  // avoids substr throwing on a string shorter than 5.
  const std::string body = text != 0 ? loadMessage(text) : (primary.size() > 5 ? primary.substr(5) : "");
  // The location goes out as the native error, which tells apart the places that post the same
  // message.
  writeRecord(pending, record, primary.substr(0, 5), location, body);
}

int32_t LnaCommErrorText(int32_t code) {
  // The named codes are tested before the ranges and the table, so they win if they overlap. A
  // result of 0 means that there is no text of its own for the code.
  if (code == kErrNoMemory) return kMsgNoMemory;
  if (code == kErrPlainPassword) return kMsgPlainPasswordText;
  if (code == kErrReplyTimeout) return kMsgReplyTimeoutText;
  if (code == kErrNoEncryptionOffered) return kMsgNoEncryptionText;
  if (code == kErrNegotiation) return kMsgNegotiationText;
  if (code == kErrCryptoManager) return kMsgCryptoManagerText;
  if (code == kErrSilentPeer) return kMsgSilentPeerText;
  if (code == kErrConnectTextTooLong) return kMsgConnectTextText;
  // Code 171 gives kMsgShmStartText + 2, so those message numbers must stay consecutive and in the
  // order of the codes.
  if (code >= kShmFirstCode && code <= kShmLastCode)
    return kMsgShmStartText + (code - kShmFirstCode);
  for (const CommText& t : kCommTexts)
    if (code >= t.first && code <= t.last) return t.message;
  return 0;
}

void LnaPostCommError(uint32_t procedure) {
  const int32_t code = GetThreadErrorCode();
  // A request can fail without a transport error. Callers report each kLnaFailure here, and this
  // test keeps such a failure from posting a record or marking the connection broken.
  if (code == 0) return;
  LnaConnection* connection = tlsConnection;
  LnaStatement* statement = tlsStatement;
  // A worker or a statement request sets just the statement. The connection is still needed for
  // the texts and the broken mark, while the record goes to the statement.
  if (connection == nullptr && statement != nullptr) connection = statement->connection;
  uint16_t* pending;
  LnaDiagRecord* record;
  if (!targetOf(connection, statement, &pending, &record)) return;
  // The default state; several of the branches below replace it.
  std::string state = loadMessage(kMsgCommState).substr(0, 5);
  std::string text;
  const int32_t message = LnaCommErrorText(code);
  if (message == kMsgNoMemory) {
    const std::string m = loadMessage(kMsgNoMemory);
    state = m.substr(0, 5);
    text = m.size() > 5 ? m.substr(5) : "";
  } else if (message == kMsgPlainPasswordText) {
    // The connect was refused before anything was sent: the driver's own
    // state of a connection that could not be made.
    state = loadMessage(kMsgConnectRefused).substr(0, 5);
    const char* address =
        connection != nullptr && connection->serverAddress[0] != '\0' ? connection->serverAddress : "the server";
    text = fill(loadMessage(message), {address});
  } else if (code == kErrReplyTimeout) {
    state = loadMessage(kMsgReplyTimeout).substr(0, 5);
    // Without a connection the text reports 0 seconds.
    const uint32_t seconds = connection != nullptr ? connection->openOptions.replyTimeout : 0;
    text = fill(loadMessage(message), {std::to_string(seconds)});
  } else if (code == kErrNoEncryptionOffered || code == kErrNegotiation || code == kErrCryptoManager) {
    // Nothing was sent yet: the connection could not be made.
    state = loadMessage(kMsgConnectRefused).substr(0, 5);
    const char* address =
        connection != nullptr && connection->serverAddress[0] != '\0' ? connection->serverAddress : "the server";
    const LnaCryptoFailure f = LnaLastCryptoFailure();
    char status[16];
    // The hexadecimal form is for kErrCryptoManager alone. The negotiation text takes the same
    // status as a signed decimal, so 0xFFFFFFFF would read as -1 there.
    std::snprintf(status, sizeof status, "0x%08X", f.status);
    if (code == kErrNoEncryptionOffered) text = fill(loadMessage(message), {address});
    else if (code == kErrNegotiation)
      text = fill(loadMessage(message), {address, f.step, std::to_string(static_cast<int32_t>(f.status))});
    else text = fill(loadMessage(message), {status});
  } else if (code == kErrConnectTextTooLong) {
    // Nothing was sent: the connection could not be made.
    state = loadMessage(kMsgConnectRefused).substr(0, 5);
    text = fill(loadMessage(message), {std::to_string(kConnectTextRoom)});
  } else if (code == kErrSilentPeer) {
    const uint32_t window = connection != nullptr && connection->session != nullptr ? connection->session->resumeWindow : 0;
    text = fill(loadMessage(message), {std::to_string(window)});
  } else if (message != 0) {
    text = loadMessage(message);
  } else {
    // A code without a text of its own is reported by number, along with the procedure that met
    // it.
    text = fill(loadMessage(kMsgCommFormatText), {std::to_string(procedure), std::to_string(code)});
  }
  // The procedure can be read back from the native error by subtracting kCommNativeBase.
  writeRecord(pending, record, state, kCommNativeBase + procedure, text);
  // Any code that gets this far breaks the connection, running out of memory included.
  // LnaFrameEnter and LnaStmtRequestRun then refuse further requests on it.
  if (connection != nullptr) connection->broken = 1;
}

// ---------------------------------------------------------------------------
// Checks

int32_t LnaCheckIdle(LnaConnection* connection, LnaStatement* statement) {
  // A given statement overrides the connection argument, so the check is made on the connection
  // that the statement really uses.
  if (statement != nullptr) connection = statement->connection;
  if (connection == nullptr) return kLnaFailure;
  // One asynchronous request occupies the whole connection, so calls for other statements are
  // refused too.
  if (connection->asyncState != 0) {
    LnaPostError(connection, statement, kMsgGeneral, kMsgAsyncBusyText, kLocAsyncBusy);
    return kLnaFailure;
  }
  return kLnaSuccess;
}

int32_t LnaIsAsyncProc(uint16_t procedure) {
  for (uint16_t p : kAsyncProcs)
    if (p == procedure) return 1;
  return 0;
}

int32_t _rcLnaCheckStmtAsync(LnaStatement* statement, uint16_t procedure, uint32_t async, uint32_t* inProgress) {
  // Success means that the caller goes on: with *inProgress at 1 it must start a worker, at 0 it
  // runs the request itself. kLnaStillExecuting and kLnaCollect answer a poll.
  if (statement == nullptr || statement->connection == nullptr) return kLnaInvalid;
  LnaConnection* c = statement->connection;
  uint32_t ignored = 0;
  if (inProgress == nullptr) inProgress = &ignored;
  if (c->asyncState == 1) {
    // A poll is recognised by the same statement repeating the same procedure; any other call
    // during that time is an error.
    if (procedure == statement->asyncProcedure && c->runningStatement == statement) {
      *inProgress = 1;
      if (finished(statement) != 1) return kLnaStillExecuting;
      // The connection is released here, before the result is fetched. kLnaCollect is therefore
      // given once per request, and the caller must follow it with LnaAsyncCollect.
      statement->asyncProcedure = 0;
      c->asyncState = 0;
      return kLnaCollect;
    }
    LnaPostError(nullptr, statement, kMsgGeneral, kMsgAsyncOtherText, kLocAsyncOther);
    return kLnaFailure;
  }
  if (c->asyncState != 0) {
    LnaPostError(nullptr, statement, kMsgGeneral, kMsgAsyncStateText, kLocAsyncState);
    return kLnaFailure;
  }
  // The server statement is allocated before any call needs it, also
  // before one that then runs on a worker.
  const int32_t allocated = LnaEnsureServerStatement(statement);
  if (allocated != kLnaSuccess) return allocated;
  // Where asynchronous running is disabled or the procedure is not eligible, the request simply
  // runs on the calling thread.
  if (async == 1 && c->asyncDisabled == 0 && onWorker(procedure)) {
    // The connection is claimed before the worker exists. A caller that then fails to start one
    // must undo this with LnaAsyncReset, or the connection stays busy.
    statement->asyncProcedure = procedure;
    c->runningStatement = statement;
    c->asyncState = 1;
    *inProgress = 1;
    return kLnaSuccess;
  }
  *inProgress = 0;
  return kLnaSuccess;
}

int32_t LnaEnsureServerStatement(LnaStatement* statement) {
  LnaConnection* c = statement->connection;
  // Repeated calls cost nothing once the server has given an id.
  if (statement->serverStatementId != 0) return kLnaSuccess;
  // A transport error in this call goes to the connection's record, not the statement's. The
  // context stays that way, so callers must set it again before their own request.
  LnaSetErrorContext(c, nullptr);
  uint32_t id = 0;
  const int32_t rc =
      c->session != nullptr ? _rpcLnaAllocStmtSP(c->session, static_cast<uint32_t>(c->serverHandle), &id) : kLnaFailure;
  if (rc == kLnaFailure || rc == kLnaInvalid) {
    // A lost session is a broken connection, not an invalid handle.
    if (rc == kLnaInvalid) c->broken = 1;
    LnaPostCommError(lnawire::kProcAllocStmt);
    return kLnaFailure;
  }
  // Remaining codes pass through unchanged, and no id is stored for them.
  if (rc != kLnaSuccess && rc != kLnaSuccessInfo) return rc;
  if (id == 0) {
    // 0 names no statement: every later request would go to nobody.
    LnaPostError(nullptr, statement, kMsgGeneral, kMsgNoStatementText, kLocNoStatementId);
    return kLnaFailure;
  }
  statement->serverStatementId = id;
  return kLnaSuccess;
}

int32_t LnaAsyncReset(LnaStatement* statement) {
  // Frees the claim on the connection and nothing else: the block and the worker are left for
  // joinWorker and LnaAsyncCollect.
  statement->asyncProcedure = 0;
  if (LnaConnection* c = statement->connection) {
    c->runningStatement = nullptr;
    c->asyncState = 0;
  }
  return kLnaSuccess;
}

int32_t LnaAsyncCollect(LnaStatement* statement, int16_t procedure) {
  // The worker uses the block and writes into the statement, so it must have ended before either
  // is cleaned up.
  joinWorker(statement);
  const bool known = procedure >= 0 && onWorker(static_cast<uint16_t>(procedure));
  if (statement->asyncBlock != nullptr) freeBlock(statement->asyncBlock, static_cast<uint16_t>(procedure));
  // Taken before the fields are cleared for the next request.
  int32_t rc = statement->workerResult;
  // No request of this system runs 15, 20 or 24 on a worker.
  if (procedure == 15 || procedure == 20 || procedure == 24) rc = kLnaSuccess;
  statement->asyncBlock = nullptr;
  statement->workerResult = 0;
  statement->workerErrorCode = 0;
  // Relaxed order is enough, since the worker has been joined and no other thread is writing the
  // flag.
  std::atomic_ref<uint32_t>(statement->workerFinished).store(0, std::memory_order_relaxed);
  // Tested after the clean-up, so an unknown procedure is reported without leaving the block
  // behind.
  if (!known) {
    LnaPostError(nullptr, statement, kMsgGeneral, kMsgAsyncCollectText, kLocAsyncCollect);
    return kLnaFailure;
  }
  return rc;
}

int32_t LnaAsyncFinish(LnaStatement* statement, int32_t rc, uint32_t* stillPending) {
  const bool running = statement->connection != nullptr && statement->connection->asyncState == 1;
  if (stillPending != nullptr) *stillPending = running ? 1 : 0;
  // While a worker is running, its state hides whatever rc the caller brought.
  return running ? kLnaStillExecuting : rc;
}

void LnaAsyncRelease(LnaStatement* statement) {
  // Without a block there is nothing to release, so this can be called on any statement.
  if (statement == nullptr || statement->asyncBlock == nullptr) return;
  const LnaStmtRequest* request = statement->asyncBlock->request;
  // Copied now because LnaAsyncCollect frees the block but still needs the procedure.
  const uint16_t procedure = request->procedure;
  // This waits until the request has ended; it does not cancel it. The result is then dropped
  // instead of delivered.
  joinWorker(statement);
  if (request->drop != nullptr) request->drop(statement->asyncBlock);
  LnaAsyncCollect(statement, static_cast<int16_t>(procedure));
  // The claim is given up only if this statement holds it; otherwise another statement's running
  // request would lose its place.
  if (statement->connection != nullptr && statement->connection->runningStatement == statement)
    LnaAsyncReset(statement);
}

namespace {
// LnaGetErrorSP's steps: the records into records[0 .. capacity-1], or,
// with grown given, every record into an area of their own (*grown).
int32_t getError(LnaConnection* connection, LnaStatement* statement, LnaDiagRecord* records, uint16_t capacity,
                 LnaDiagRecord** grown, uint16_t* count) {
  *count = 0;
  if (statement != nullptr) connection = statement->connection;
  if (connection == nullptr) return kLnaFailure;
  uint16_t* pending;
  LnaDiagRecord* local;
  uint32_t location;
  if (statement != nullptr) {
    pending = &statement->pendingDiag;
    local = &statement->diag;
    location = kLocGetErrorStmt;
  } else {
    pending = &connection->pendingDiag;
    local = &connection->diag;
    location = kLocGetErrorConn;
  }
  if (grown != nullptr) {
    *grown = nullptr;
    // With grown given, the caller's records and capacity play no part.
    records = nullptr;
  } else if (capacity == 0) {
    return kLnaFailure;
  }
  // The local record goes to records[0] or to an area of one.
  auto handLocal = [&]() -> bool {
    if (grown != nullptr) {
      records = static_cast<LnaDiagRecord*>(MemCalloc(sizeof(LnaDiagRecord)));
      // Leaving before the pending flag is cleared keeps the local record for a later call.
      if (records == nullptr) return false;
      *grown = records;
    }
    // Copying and clearing the flag together hands each local record out once.
    records[0] = *local;
    *pending = 0;
    *count = 1;
    return true;
  };
  // A record waiting here needs no request: another statement's call in
  // progress must not hide it.
  if (*pending) return handLocal() ? kLnaSuccess : kLnaFailure;
  const int32_t idle = LnaCheckIdle(connection, statement);
  if (idle != 0) return idle;
  // A connect the server refused leaves its session open without a server
  // handle: the reasons are the server's records on that session.
  const bool refusedConnect = statement == nullptr && connection->session != nullptr && connection->serverHandle == 0;
  if ((connection->broken && !refusedConnect) || connection->session == nullptr) {
    LnaPostError(connection, statement, kMsgCommLink, kMsgBrokenText, location);
    // The record just posted is handed over in the same call, so the caller can receive one record
    // along with kLnaFailure.
    handLocal();
    return kLnaFailure;
  }
  LnaSetErrorContext(connection, statement);
  // A statement is named to the server by its id with a handle of 0, a connection by its handle
  // with an id of 0.
  const uint32_t handle = statement != nullptr ? 0 : static_cast<uint32_t>(connection->serverHandle);
  const uint32_t id = statement != nullptr ? static_cast<uint32_t>(statement->serverStatementId) : 0;
  if (grown != nullptr) return _rpcLnaErrorAllSP(connection->session, handle, id, grown, count);
  return _rpcLnaErrorSP(connection->session, handle, id, records, capacity, count);
}
}  // namespace

int32_t LnaGetErrorSP(LnaConnection* connection, LnaStatement* statement, LnaDiagRecord* records, uint16_t capacity,
                      uint16_t* count) {
  return getError(connection, statement, records, capacity, nullptr, count);
}

int32_t LnaGetErrorAllSP(LnaConnection* connection, LnaStatement* statement, LnaDiagRecord** records,
                         uint16_t* count) {
  *records = nullptr;
  // A capacity of 0 is fine here, because getError tests it for the fixed area alone. The area
  // returned in *records is the caller's to free.
  return getError(connection, statement, nullptr, 0, records, count);
}

// ---------------------------------------------------------------------------
// Frames

int32_t LnaFrameEnter(LnaConnection* connection, LnaStatement* statement, uint32_t location) {
  if (connection == nullptr) return kLnaInvalid;
  // Tested before the idle check, so a broken connection is reported as such even while it still
  // counts as busy.
  if (connection->broken) {
    LnaPostError(connection, statement, kMsgCommLink, kMsgBrokenText, location);
    return kLnaFailure;
  }
  const int32_t idle = LnaCheckIdle(connection, statement);
  if (idle != 0) return idle;
  // Sets the target for the errors that LnaFrameLeave may post, so the request belongs between the
  // two calls on the same thread.
  LnaSetErrorContext(connection, statement);
  return kLnaSuccess;
}

int32_t LnaFrameLeave(LnaConnection* connection, uint32_t procedure, int32_t rc) {
  if (rc == kLnaInvalid) {
    // From a request, kLnaInvalid means a lost session. The connection is marked here because
    // LnaPostCommError does so only when the thread holds an error code.
    connection->broken = 1;
    rc = kLnaFailure;
  }
  if (rc == kLnaFailure) LnaPostCommError(procedure);
  return rc;
}

int LnaAsyncCopyString(LnaAsyncBlock* block, uint32_t index, const char* text) {
  if (text == nullptr || index >= kAsyncStrings) return 1;
  const size_t n = std::strlen(text);
  // The block needs its own copy, since the caller's text may be gone by the time the worker reads
  // it.
  auto* copy = static_cast<char*>(MemCalloc(n + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, text, n);
  // The old string is freed after the new one is ready, so a failed allocation leaves the slot
  // intact.
  MemFree(block->strings[index]);
  block->strings[index] = copy;
  return 1;
}

int32_t LnaStmtRequestRun(LnaStatement* statement, const LnaStmtRequest* request, void* call, uint32_t async) {
  if (statement == nullptr || statement->connection == nullptr) return kLnaInvalid;
  LnaConnection* c = statement->connection;
  const uint16_t procedure = request->procedure;
  if (c->broken) {
    LnaPostError(nullptr, statement, kMsgCommLink, kMsgBrokenText, request->location);
    return kLnaFailure;
  }
  uint32_t inProgress = 0;
  // Decides which path follows: still running, collect, refused, start a worker, or run here.
  int32_t rc = _rcLnaCheckStmtAsync(statement, procedure, async, &inProgress);
  if (rc == kLnaStillExecuting) return rc;
  if (rc == kLnaCollect) {
    // The results go into the call of this poll, not of the one that started the request. It must
    // happen before LnaAsyncCollect frees the block.
    if (statement->asyncBlock != nullptr) request->deliver(statement->asyncBlock, call);
    // Saved first because LnaAsyncCollect resets it to 0.
    const int32_t workerCode = statement->workerErrorCode;
    rc = LnaAsyncCollect(statement, static_cast<int16_t>(procedure));
    if (rc == kLnaFailure && workerCode != 0) {
      // The worker's transport failure, reported by the thread that
      // collects it.
      SetThreadErrorCode(workerCode);
      // The context is per thread, and the worker's own setting does not reach the thread that
      // polls.
      LnaSetErrorContext(nullptr, statement);
      LnaPostCommError(procedure);
    }
    // A warning still completes the request.
    if (rc != kLnaSuccess && rc != kLnaSuccessInfo) return rc;
  } else if (rc != kLnaSuccess) {
    // A block whose worker still runs stays: its own poll collects it.
    if (async == 1 && statement->asyncBlock != nullptr && c->runningStatement != statement) {
      const LnaStmtRequest* stale = statement->asyncBlock->request;
      joinWorker(statement);
      if (stale->drop != nullptr) stale->drop(statement->asyncBlock);
      LnaAsyncCollect(statement, static_cast<int16_t>(stale->procedure));
    }
    return rc;
  } else if (inProgress == 1) {
    // The size comes from the request, so its block can hold more than the common LnaAsyncBlock
    // part.
    auto* block = static_cast<LnaAsyncBlock*>(MemCalloc(request->blockSize));
    // fill copies what the worker needs out of call, which need not outlive this function. If it
    // fails halfway, drop and freeBlock release what was already copied.
    if (block == nullptr || !request->fill(block, call)) {
      if (block != nullptr && request->drop != nullptr) request->drop(block);
      if (block != nullptr) freeBlock(block, procedure);
      // Gives the connection back; otherwise it would count as busy with no worker to end it.
      LnaAsyncReset(statement);
      LnaPostError(nullptr, statement, kMsgNoMemory, 0, request->memoryLocation);
      return kLnaFailure;
    }
    // All fields are set before the thread starts, because the worker reads statement and request
    // at once. A finished flag left at 1 would make the next poll collect a result that isn't
    // there yet.
    block->statement = statement;
    block->request = request;
    statement->asyncBlock = block;
    statement->workerResult = 0;
    statement->workerErrorCode = 0;
    std::atomic_ref<uint32_t>(statement->workerFinished).store(0, std::memory_order_relaxed);
    QXThreadHandle handle = -1;
    if (!QX_FAILED(startWorker(block, &handle))) {
      statement->workerThread = handle;
      statement->workerJoinable = 1;
      return kLnaStillExecuting;
    }
    // No thread could be started, so the request falls back to running here. The claim goes first
    // so that LnaAsyncFinish does not report it as running; LnaAsyncCollect then frees the block,
    // with no worker to join.
    LnaAsyncReset(statement);
    if (request->drop != nullptr) request->drop(block);
    LnaAsyncCollect(statement, static_cast<int16_t>(procedure));
    LnaSetErrorContext(nullptr, statement);
    rc = request->run(statement, call, async);
  } else {
    LnaSetErrorContext(nullptr, statement);
    rc = request->run(statement, call, async);
  }
  uint32_t pending = 0;
  rc = LnaAsyncFinish(statement, rc, &pending);
  // Reached by requests run here and by collected ones alike, so complete sees both in the same
  // way.
  if ((rc == kLnaSuccess || rc == kLnaSuccessInfo) && pending == 0 && request->complete != nullptr) {
    const int32_t done = request->complete(statement, call, rc);
    // A plain success from complete leaves rc alone, so an earlier kLnaSuccessInfo is not lost.
    if (done != kLnaSuccess) rc = done;
  }
  if (rc == kLnaFailure) LnaPostCommError(procedure);
  return rc;
}

// Passing null brings back QXThreadCreate. Workers already started are not affected.
void LnaSetWorkerStart(LnaWorkerStartFn start) { gWorkerStart.store(start); }
