// The request-layer frame: local records and the communication texts,
// the idle and asynchronous checks, worker threads of a statement request
// (with a request whose stub the test holds at a gate), and, against the
// SQL test engine, connects that fail, the password rule and an
// asynchronous catalog request while the engine delays.
#include <qlclient/eventlog.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcproto/requests.h>
#include <qlodbcproto/transport.h>
#include <qxcore/qxregistry.h>
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "lnatest.h"
#include "odbctest.h"
#include "qxtest_child.h"
#include "qxtest_plugins.h"
#include "qxtest_sqlengine.h"
#include "qxtest_text.h"

namespace {

// A number without a text gives an empty string, because building a std::string from a null
// pointer is undefined.
std::string text(int32_t number) {
  const char* t = DriverMessageText(number);
  return t != nullptr ? t : "";
}
// Prefix the tests expect in front of texts the request layer makes itself; records that come from
// the engine are checked without it.
const std::string kLocal = text(LnaDialogMessage(8001));

// One connection with two statements and no session, for tests that never reach a server. The
// statement ids are nonzero, as if the server had already allocated both, so a request need not
// allocate one first. The statements point into this same object, so a copy would still refer to
// the original's connection.
struct Records {
  LnaConnection conn{};
  LnaStatement stmt{};
  LnaStatement other{};
  Records() {
    stmt.connection = &conn;
    other.connection = &conn;
    stmt.serverStatementId = 11;
    other.serverStatementId = 12;
  }
};

class RequestFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread error code and the error context outlive a single test, so both are set to a
    // known empty state before each one.
    ASSERT_EQ(ThreadErrorInit(), 0);
    SetThreadErrorCode(0);
    LnaSetErrorContext(nullptr, nullptr);
  }
  void TearDown() override {
    SetThreadErrorCode(0);
    // The context may still point at a Records object local to the test body, which is destroyed
    // by now; clearing it keeps a later post from writing through a dangling pointer.
    LnaSetErrorContext(nullptr, nullptr);
  }
};

TEST_F(RequestFrame, PostErrorWritesStateLocationAndPrefixedText) {
  Records r;
  // Three sources make up the record: the first message number gives the state 08S01, the second
  // gives the text, and the last argument becomes the native error unchanged.
  LnaPostError(&r.conn, nullptr, kMsgCommLink, kMsgBrokenText, 9108);
  EXPECT_EQ(r.conn.pendingDiag, 1);
  EXPECT_STREQ(r.conn.diag.sqlState, "08S01");
  EXPECT_EQ(r.conn.diag.nativeError, 9108u);
  EXPECT_EQ(r.conn.diag.message, kLocal + text(kMsgBrokenText));
  // Without a text message the rest of the primary one; a statement wins.
  LnaPostError(&r.conn, &r.stmt, kMsgNoMemory, 0, 9604);
  EXPECT_EQ(r.stmt.pendingDiag, 1);
  EXPECT_STREQ(r.stmt.diag.sqlState, "S1001");
  // A message with a state begins with its five characters, here S1001, so substr(5) leaves the
  // text alone.
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgNoMemory).substr(5));
  EXPECT_EQ(r.conn.diag.nativeError, 9108u) << "the connection's record stays";
  // Neither: nothing, and no crash.
  LnaPostError(nullptr, nullptr, kMsgGeneral, 0, 1);
}

// The text of every thread error code, the state of 8106 (2: 5136 whole),
// native error 10000 + procedure, and the connection marked broken.
TEST_F(RequestFrame, PostCommErrorByThreadErrorCode) {
  // Pairs a thread error code with the message whose text must appear. Several codes share one
  // text, such as 3 and 4 with 8131, and 8113 is used directly as a message number without
  // LnaDialogMessage.
  const struct {
    int32_t code;
    int32_t textMessage;
  } cases[] = {
      {3, LnaDialogMessage(8131)},   {4, LnaDialogMessage(8131)},   {106, LnaDialogMessage(8142)},
      {140, LnaDialogMessage(8142)}, {118, LnaDialogMessage(8140)}, {120, LnaDialogMessage(8146)},
      {123, LnaDialogMessage(8111)}, {137, LnaDialogMessage(8111)}, {126, 8113},
      {152, 8113},                   {133, LnaDialogMessage(8112)}, {136, LnaDialogMessage(8141)},
      {148, LnaDialogMessage(8110)}, {151, LnaDialogMessage(8110)}, {149, LnaDialogMessage(8145)},
      {162, LnaDialogMessage(8134)}, {166, LnaDialogMessage(8133)}, {168, LnaDialogMessage(8139)},
      {169, LnaDialogMessage(8150)}, {175, LnaDialogMessage(8156)}, {201, LnaDialogMessage(8128)},
      {202, LnaDialogMessage(8129)},
  };
  for (const auto& c : cases) {
    // A fresh connection for each code, so a record or broken mark from the code before can't
    // satisfy these checks.
    Records r;
    LnaSetErrorContext(&r.conn, nullptr);
    SetThreadErrorCode(c.code);
    LnaPostCommError(65);
    EXPECT_EQ(r.conn.pendingDiag, 1) << c.code;
    EXPECT_STREQ(r.conn.diag.sqlState, "08S01") << c.code;
    EXPECT_EQ(r.conn.diag.nativeError, 10065u);
    EXPECT_EQ(r.conn.diag.message, kLocal + text(c.textMessage)) << c.code;
    EXPECT_EQ(r.conn.broken, 1u);
  }
  // No memory: 5136's state and text, on the statement of the context.
  Records r;
  // Only the statement is in the context. The record goes there, the connection is found through
  // stmt.connection and marked broken, and the connection's own record stays empty.
  LnaSetErrorContext(nullptr, &r.stmt);
  SetThreadErrorCode(kErrNoMemory);
  LnaPostCommError(64);
  EXPECT_STREQ(r.stmt.diag.sqlState, "S1001");
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgNoMemory).substr(5));
  EXPECT_EQ(r.stmt.diag.nativeError, 10064u);
  EXPECT_EQ(r.conn.pendingDiag, 0);
  EXPECT_EQ(r.conn.broken, 1u) << "the statement's connection";
}

TEST_F(RequestFrame, PostCommErrorUnknownCodeAndCodeZero) {
  Records r;
  LnaSetErrorContext(&r.conn, nullptr);
  // Code 0 means no transport error happened, so nothing may be posted and the connection must
  // stay usable.
  SetThreadErrorCode(0);
  LnaPostCommError(13);
  EXPECT_EQ(r.conn.pendingDiag, 0);
  EXPECT_EQ(r.conn.broken, 0u);
  // None of these codes has a text in the table above, so the fallback text names the procedure
  // and the code: 250 in procedure 13 gives "procedure 13 (code 250)" and native error 10013.
  for (int32_t code : {250, 100, 5}) {
    SetThreadErrorCode(code);
    LnaPostCommError(13);
    EXPECT_STREQ(r.conn.diag.sqlState, "08S01");
    EXPECT_EQ(r.conn.diag.nativeError, 10013u);
    EXPECT_EQ(r.conn.diag.message,
              kLocal + "Communication failure in procedure 13 (code " + std::to_string(code) + ")");
    EXPECT_EQ(r.conn.broken, 1u);
  }
  // Without a context nothing is posted.
  Records q;
  LnaSetErrorContext(nullptr, nullptr);
  LnaPostCommError(13);
  EXPECT_EQ(q.conn.pendingDiag, 0);
}

// This one code leaves the usual 08S01 for 08001, and its text is composed at run time from the
// server address and the setting to change, so the parts are searched for one by one.
TEST_F(RequestFrame, PlainPasswordRefusalIsTheDriversConnectState) {
  Records r;
  std::snprintf(r.conn.serverAddress, sizeof r.conn.serverAddress, "db.example:1583");
  LnaSetErrorContext(&r.conn, nullptr);
  SetThreadErrorCode(kErrPlainPassword);
  LnaPostCommError(65);
  EXPECT_STREQ(r.conn.diag.sqlState, "08001");
  const std::string message = r.conn.diag.message;
  EXPECT_NE(message.find("db.example:1583"), std::string::npos) << message;
  EXPECT_NE(message.find("\"Wire Encryption\" to ALWAYS"), std::string::npos) << message;
  EXPECT_NE(message.find("offers encryption"), std::string::npos) << message;
}

// A text longer than the record's area is cut and stays terminated.
TEST_F(RequestFrame, LongLocalTextIsCutAndTerminated) {
  Records r;
  r.conn.serverAddress[sizeof r.conn.serverAddress - 1] = '\0';
  // Fills the address up to its last byte, which stays the terminator. The refusal text includes
  // the address, so it outgrows the record and must end at kDiagMessageSize - 1 characters with
  // its prefix intact.
  std::memset(r.conn.serverAddress, 'a', sizeof r.conn.serverAddress - 1);
  LnaSetErrorContext(&r.conn, nullptr);
  SetThreadErrorCode(kErrPlainPassword);
  LnaPostCommError(65);
  EXPECT_EQ(std::strlen(r.conn.diag.message), kDiagMessageSize - 1);
  EXPECT_EQ(std::string(r.conn.diag.message).substr(0, kLocal.size()), kLocal);
}

TEST_F(RequestFrame, IdleCheckAndAsyncProcedures) {
  Records r;
  EXPECT_EQ(LnaCheckIdle(nullptr, nullptr), kLnaFailure);
  EXPECT_EQ(LnaCheckIdle(&r.conn, nullptr), kLnaSuccess);
  // Sets up by hand the state a running call leaves behind: the connection is busy with the
  // statement `other`.
  r.conn.asyncState = 1;
  r.conn.runningStatement = &r.other;
  EXPECT_EQ(LnaCheckIdle(&r.conn, nullptr), kLnaFailure);
  EXPECT_STREQ(r.conn.diag.sqlState, "S1000");
  EXPECT_EQ(r.conn.diag.nativeError, kLocAsyncBusy);
  EXPECT_EQ(r.conn.diag.message, kLocal + text(kMsgAsyncBusyText));
  // With only a statement given, the busy connection is found through it, and the refusal is
  // posted on that statement.
  EXPECT_EQ(LnaCheckIdle(nullptr, &r.stmt), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncBusy) << "on the statement when one is given";
  // Checks every number from 0 to 99, so adding or removing an asynchronous procedure means
  // changing this list too. For example 64 falls in 55 to 64 and gives 1, while 21 gives 0 and
  // therefore runs synchronously even when asked otherwise.
  for (uint16_t p = 0; p < 100; ++p) {
    const bool listed = p == 13 || p == 14 || p == 15 || p == 20 || p == 24 || p == 25 || p == 32 ||
                        (p >= 55 && p <= 64) || p == 67 || p == 76 || p == 80;
    EXPECT_EQ(LnaIsAsyncProc(p), listed ? 1 : 0) << p;
  }
}

// Walks through the states without any thread: idle, started, still running, finished and ready to
// collect. The return value tells the caller what to do, and `running` tells it whether this call
// has just been marked as started.
TEST_F(RequestFrame, CheckStmtAsyncStates) {
  Records r;
  // Starts at 9, a value the function doesn't give, so a later 0 proves that it was written.
  uint32_t running = 9;
  EXPECT_EQ(_rcLnaCheckStmtAsync(nullptr, 64, 1, &running), kLnaInvalid);
  // Procedure 21 is never asynchronous; an off AsyncEnable neither.
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 21, 1, &running), kLnaSuccess);
  EXPECT_EQ(running, 0u);
  r.conn.asyncDisabled = 1;
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 1, &running), kLnaSuccess);
  EXPECT_EQ(running, 0u);
  r.conn.asyncDisabled = 0;
  // The third argument is the caller's wish for an asynchronous call; 0 leaves the connection idle
  // even though 64 would be allowed.
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 0, &running), kLnaSuccess);
  EXPECT_EQ(running, 0u);
  // All conditions hold now, so the connection is marked busy and remembers both the statement and
  // the procedure. Later calls are compared with these two to tell a poll from a foreign request.
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 1, &running), kLnaSuccess);
  EXPECT_EQ(running, 1u);
  EXPECT_EQ(r.conn.asyncState, 1u);
  EXPECT_EQ(r.conn.runningStatement, &r.stmt);
  EXPECT_EQ(r.stmt.asyncProcedure, 64);
  // Polls before and after the worker's end.
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 1, &running), kLnaStillExecuting);
  // Another procedure of the statement, or another statement.
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 56, 1, nullptr), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncOther);
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgAsyncOtherText));
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.other, 64, 1, nullptr), kLnaFailure);
  EXPECT_EQ(r.other.diag.nativeError, kLocAsyncOther);
  // Plays the worker's part. The next poll is told to collect, and the busy state is cleared at
  // the same time so the connection can take other requests.
  r.stmt.workerFinished = 1;
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 1, &running), kLnaCollect);
  EXPECT_EQ(r.conn.asyncState, 0u);
  EXPECT_EQ(r.stmt.asyncProcedure, 0);
  // A state that is neither.
  r.conn.asyncState = 7;
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 1, nullptr), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncState);
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgAsyncStateText));
}

TEST_F(RequestFrame, AsyncFinishCollectAndReset) {
  Records r;
  uint32_t pending = 9;
  // On an idle connection the result 1 passes through and nothing is pending. Once asyncState is
  // 1, the same function answers still executing whatever result it is given.
  EXPECT_EQ(LnaAsyncFinish(&r.stmt, 1, &pending), 1);
  EXPECT_EQ(pending, 0u);
  r.conn.asyncState = 1;
  EXPECT_EQ(LnaAsyncFinish(&r.stmt, 0, &pending), kLnaStillExecuting);
  EXPECT_EQ(pending, 1u);
  r.conn.runningStatement = &r.stmt;
  r.stmt.asyncProcedure = 64;
  // A reset must clear both sides, the connection's state and running statement as well as the
  // statement's procedure; a remainder on either would make the next request look like a foreign
  // one.
  EXPECT_EQ(LnaAsyncReset(&r.stmt), 0);
  EXPECT_EQ(r.conn.asyncState, 0u);
  EXPECT_EQ(r.conn.runningStatement, nullptr);
  EXPECT_EQ(r.stmt.asyncProcedure, 0);
  // Collection frees the block's copies and hands over the worker result;
  // 15, 20 and 24 only clear; an unknown procedure is refused.
  const struct {
    int16_t procedure;
    int32_t rc;
  } cases[] = {{64, -20}, {13, 1}, {57, 0}, {32, -20}, {20, 0}, {24, 0}, {21, -20}, {99, -20}};
  for (const auto& c : cases) {
    // Taken from MemCalloc because the collection frees the block and everything it owns; a block
    // on the stack could not be used here.
    auto* block = static_cast<LnaAsyncBlock*>(MemCalloc(sizeof(LnaAsyncBlock)));
    ASSERT_NE(block, nullptr);
    for (uint32_t i = 0; i < kAsyncStrings; ++i) ASSERT_EQ(LnaAsyncCopyString(block, i, "copy"), 1);
    // Procedure 32 carries a value that owns a byte buffer of its own, so there are three levels
    // to free: the bytes, the value and the block.
    if (c.procedure == 32) {
      block->value = static_cast<LnaValue*>(MemCalloc(sizeof(LnaValue)));
      block->value->cType = kCBinary;
      block->value->value.bytes = static_cast<uint8_t*>(MemCalloc(16));
    }
    r.stmt.asyncBlock = block;
    r.stmt.workerFinished = 1;
    const bool clearsOnly = c.procedure == 20 || c.procedure == 24;
    const bool refused = c.procedure == 21 || c.procedure == 99;
    // The worker's result is chosen to differ from the expected one wherever it must not be handed
    // over: 20 and 24 get -20 but have to return 0, and the refused 21 and 99 get 1 but have to
    // return -20. Elsewhere the two are equal.
    r.stmt.workerResult = clearsOnly ? -20 : refused ? 1 : c.rc;
    r.stmt.pendingDiag = 0;
    EXPECT_EQ(LnaAsyncCollect(&r.stmt, c.procedure), c.rc) << c.procedure;
    EXPECT_EQ(r.stmt.asyncBlock, nullptr);
    EXPECT_EQ(r.stmt.workerFinished, 0u);
    EXPECT_EQ(r.stmt.workerResult, 0);
    EXPECT_EQ(r.stmt.pendingDiag, refused ? 1 : 0) << c.procedure;
    if (refused) {
      EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncCollect);
    }
  }
}

TEST_F(RequestFrame, GetErrorHandsOverThePendingRecordOrTheBrokenOne) {
  Records r;
  LnaDiagRecord out[4] = {};
  uint16_t count = 9;
  EXPECT_EQ(LnaGetErrorSP(nullptr, nullptr, out, 4, &count), kLnaFailure);
  LnaPostError(&r.conn, nullptr, kMsgGeneral, kMsgAsyncCollectText, 1234);
  // Reading hands the record over and clears the pending mark, so a second read can't return the
  // same record.
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 4, &count), kLnaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0].nativeError, 1234u);
  EXPECT_EQ(r.conn.pendingDiag, 0) << "read once";
  // Broken, nothing pending: 5112/8124 at 9202 (9201 for a statement),
  // without a request (there is no session to send one on).
  r.conn.broken = 1;
  // A nonzero handle makes the connection look logged in although its session is null, so the
  // broken mark has to be honoured before any request is tried.
  r.conn.serverHandle = 5;
  count = 0;
  // The call reports failure and still fills one record, so callers must go by the count and not
  // only by the return value.
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 4, &count), kLnaFailure);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(out[0].sqlState, "08S01");
  EXPECT_EQ(out[0].nativeError, kLocGetErrorConn);
  EXPECT_EQ(std::string(out[0].message), kLocal + text(kMsgBrokenText));
  EXPECT_EQ(LnaGetErrorSP(nullptr, &r.stmt, out, 4, &count), kLnaFailure);
  EXPECT_EQ(out[0].nativeError, kLocGetErrorStmt);
  // While an asynchronous call runs: the idle check's refusal.
  r.conn.asyncState = 1;
  // broken is still 1 here, so a running call is checked for first. The refusal lands in the
  // connection's own record, which the next read can fetch.
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 4, &count), kLnaFailure);
  EXPECT_EQ(r.conn.diag.nativeError, kLocAsyncBusy);
}

// LnaFrameEnter runs before a request and LnaFrameLeave after it. The first sets the error context
// and refuses unusable connections, the second turns a lost session into a posted record. The
// third argument of the first is the location that becomes the native error of a refusal.
TEST_F(RequestFrame, ConnectionFrameHalves) {
  Records r;
  EXPECT_EQ(LnaFrameEnter(nullptr, nullptr, 9114), kLnaInvalid);
  EXPECT_EQ(LnaFrameEnter(&r.conn, nullptr, 9114), kLnaSuccess);
  LnaConnection* c = nullptr;
  // Set to a statement beforehand, so the null read back below proves that the context holds no
  // statement.
  LnaStatement* s = &r.stmt;
  LnaGetErrorContext(&c, &s);
  EXPECT_EQ(c, &r.conn);
  EXPECT_EQ(s, nullptr);
  // A lost session: broken, -20, and the thread's code posted.
  SetThreadErrorCode(kErrPeerClosed);
  // kLnaInvalid from the call together with a thread error code means the session was lost. The
  // caller sees kLnaFailure instead, and procedure 46 gives native error 10046.
  EXPECT_EQ(LnaFrameLeave(&r.conn, 46, kLnaInvalid), kLnaFailure);
  EXPECT_EQ(r.conn.broken, 1u);
  EXPECT_EQ(r.conn.diag.nativeError, 10046u);
  EXPECT_EQ(r.conn.diag.message, kLocal + text(8113));
  // Server results pass unchanged; a server's -20 posts nothing.
  r.conn.pendingDiag = 0;
  SetThreadErrorCode(0);
  EXPECT_EQ(LnaFrameLeave(&r.conn, 46, kLnaFailure), kLnaFailure);
  EXPECT_EQ(r.conn.pendingDiag, 0);
  EXPECT_EQ(LnaFrameLeave(&r.conn, 46, 1), 1);
  // Broken now: every request fails at once with 5112/8124 at its location.
  EXPECT_EQ(LnaFrameEnter(&r.conn, nullptr, 9114), kLnaFailure);
  EXPECT_EQ(r.conn.diag.nativeError, 9114u);
  EXPECT_STREQ(r.conn.diag.sqlState, "08S01");
  r.conn.broken = 0;
  r.conn.asyncState = 1;
  EXPECT_EQ(LnaFrameEnter(&r.conn, &r.stmt, 9114), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncBusy);
}

// ---------------------------------------------------------------------------
// Worker threads, with a request whose stub waits at a gate.

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  // Counts the arrival and wakes waitEntered, then blocks until the gate opens. The wait ends
  // after 20 s at the latest, so a test that fails before opening the gate can't hang the worker
  // for good.
  void pass() {
    std::unique_lock<std::mutex> hold(m);
    ++entered;
    cv.notify_all();
    cv.wait_for(hold, std::chrono::seconds(20), [&] { return open; });
  }
  // Sets the flag under the lock, so a worker between testing it and going to sleep can't miss the
  // wake-up. The gate then stays open for later arrivals until a test sets `open` back to false.
  void release() {
    std::lock_guard<std::mutex> hold(m);
    open = true;
    cv.notify_all();
  }
  // Returns false when n arrivals have not happened within 20 s. The count covers the gate's whole
  // life and is never reset.
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(20), [&] { return entered >= n; });
  }
};

Gate* gGate = nullptr;
// Thread error code the worker leaves behind. It must be set before the request starts, because
// the worker reads it without a lock.
int32_t gWorkerCode = 0;
int gCompletions = 0;
int gSyncRuns = 0;
bool gFailFill = false;
// Written by the worker and read by the test's thread, hence atomic.
std::atomic<bool> gWorkerDone{false};

// The caller's side of a request: `table` and `result` go in, `out` comes back. The worker never
// sees this object, only the block filled from it.
struct TestCall {
  const char* table;
  int32_t result;
  size_t out;
};
struct TestBlock {
  // Must stay the first member: the request layer passes an LnaAsyncBlock pointer and the
  // callbacks cast it to TestBlock.
  LnaAsyncBlock head;
  int32_t result;
  size_t out;
};

// Runs on the caller's thread before the worker starts and copies what the worker will need, so
// the caller's strings may change meanwhile. Returning 0 means no memory.
int testFill(LnaAsyncBlock* b, const void* call) {
  auto* c = static_cast<const TestCall*>(call);
  reinterpret_cast<TestBlock*>(b)->result = c->result;
  if (!LnaAsyncCopyString(b, 0, "qualifier")) return 0;
  // Fails after the first string was copied, so the request layer has to release a half-filled
  // block.
  if (gFailFill) return 0;
  return LnaAsyncCopyString(b, 2, c->table);
}
// The synchronous road works directly on the caller's object. It sets the plain length, 6 for
// "orders", while the worker's road adds 100 and gives 106, so `out` shows which road was taken.
int32_t testRun(LnaStatement*, void* call, uint32_t) {
  auto* c = static_cast<TestCall*>(call);
  ++gSyncRuns;
  c->out = std::strlen(c->table);
  return c->result;
}
// Runs on the worker's thread and may use only the block. It waits at the gate first, which lets a
// test look at the running state for as long as it likes.
int32_t testRunBlock(LnaAsyncBlock* b) {
  if (gGate != nullptr) gGate->pass();
  auto* t = reinterpret_cast<TestBlock*>(b);
  t->out = std::strlen(b->strings[2]) + 100;
  // The code belongs to the thread that sets it, so the request layer must carry it over to the
  // thread that collects.
  SetThreadErrorCode(gWorkerCode);
  gWorkerDone = true;
  return t->result;
}
// Called when a poll collects the finished call, so the output goes into the object passed with
// that poll.
void testDeliver(LnaAsyncBlock* b, void* call) { static_cast<TestCall*>(call)->out = reinterpret_cast<TestBlock*>(b)->out; }
int32_t testComplete(LnaStatement*, void*, int32_t) {
  ++gCompletions;
  return 0;
}
// Procedure 64 with its two locations: 9301 is the native error on a broken connection, 9302 the
// one when the block can't be filled. The null at the end says the block owns nothing beyond its
// strings that would need dropping.
const LnaStmtRequest kTestRequest = {64,      9301,         9302,        sizeof(TestBlock), testFill,
                                     testRun, testRunBlock, testDeliver, testComplete,      nullptr};

QXRESULT refuseStart(QXThreadFunction, void*, QXThreadHandle*) { return E_FAIL; }

class RequestFrameWorker : public RequestFrame {
 protected:
  void SetUp() override {
    RequestFrame::SetUp();
    gGate = &gate;
    gWorkerCode = 0;
    gCompletions = 0;
    gSyncRuns = 0;
    gFailFill = false;
    gWorkerDone = false;
  }
  void TearDown() override {
    // The gate opens before the release, since the release waits for a worker that may still stand
    // at it. gGate is cleared only afterwards, when no worker can use it any more.
    gate.release();
    LnaAsyncRelease(&r.stmt);
    gGate = nullptr;
    LnaSetWorkerStart(nullptr);
    RequestFrame::TearDown();
  }
  // Polls until the call is no longer running (bounded).
  int32_t pollUntilDone(TestCall* call) {
    int32_t rc = kLnaStillExecuting;
    EXPECT_TRUE(qxtest::waitUntil(
        [&] { return (rc = LnaStmtRequestRun(&r.stmt, &kTestRequest, call, 1)) != kLnaStillExecuting; }, 20000));
    return rc;
  }
  Gate gate;
  Records r;
};

TEST_F(RequestFrameWorker, PollsReturnStillExecutingThenTheResultAndOutputs) {
  TestCall call{"orders", 1, 0};
  ASSERT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaStillExecuting);
  // From here the worker is known to stand at the gate, so the next poll must find it running and
  // `out` untouched.
  ASSERT_TRUE(gate.waitEntered(1));
  ASSERT_NE(r.stmt.asyncBlock, nullptr);
  EXPECT_STREQ(r.stmt.asyncBlock->strings[2], "orders");
  EXPECT_NE(r.stmt.asyncBlock->strings[2], call.table) << "a private copy";
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaStillExecuting);
  EXPECT_EQ(call.out, 0u);
  gate.release();
  EXPECT_EQ(pollUntilDone(&call), 1) << "success with information still completes";
  EXPECT_EQ(call.out, 106u);
  EXPECT_EQ(gCompletions, 1);
  EXPECT_EQ(gSyncRuns, 0);
  EXPECT_EQ(r.stmt.asyncBlock, nullptr);
  EXPECT_EQ(r.conn.asyncState, 0u);
  // A further call starts a new request.
  gate.open = false;
  TestCall again{"x", 0, 0};
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &again, 1), kLnaStillExecuting);
  gate.release();
  EXPECT_EQ(pollUntilDone(&again), 0);
  EXPECT_EQ(again.out, 101u);
}

TEST_F(RequestFrameWorker, OtherRequestsWhileTheCallRuns) {
  TestCall call{"orders", 0, 0};
  ASSERT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaStillExecuting);
  ASSERT_TRUE(gate.waitEntered(1));
  // Another statement of the connection: 5135 with 0x80001FB7.
  TestCall second{"other", 0, 0};
  EXPECT_EQ(LnaStmtRequestRun(&r.other, &kTestRequest, &second, 1), kLnaFailure);
  EXPECT_STREQ(r.other.diag.sqlState, "S1000");
  EXPECT_EQ(r.other.diag.message, kLocal + text(kMsgAsyncOtherText));
  // Another procedure on the same statement: refused, and the running
  // worker's block stays.
  LnaStmtRequest columns = kTestRequest;
  // A copy that differs only in its procedure number, so the refusal can come from nothing else.
  columns.procedure = 56;
  LnaAsyncBlock* block = r.stmt.asyncBlock;
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &columns, &second, 1), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncOther);
  EXPECT_EQ(r.stmt.asyncBlock, block);
  // A connection-level request and the diagnostics of the connection.
  EXPECT_EQ(LnaFrameEnter(&r.conn, nullptr, 9114), kLnaFailure);
  EXPECT_EQ(r.conn.diag.message, kLocal + text(kMsgAsyncBusyText));
  // The refusals' records are read while the call runs; only asking the
  // server must wait.
  LnaDiagRecord out[2];
  uint16_t count = 0;
  // A pending record needs no request and can be read during the call. Once it is gone, the same
  // read would have to ask the server and is refused.
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 2, &count), kLnaSuccess);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].nativeError, kLocAsyncBusy);
  EXPECT_EQ(LnaGetErrorSP(nullptr, &r.other, out, 2, &count), kLnaSuccess);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].nativeError, kLocAsyncOther);
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 2, &count), kLnaFailure);
  gate.release();
  EXPECT_EQ(pollUntilDone(&call), 0);
  EXPECT_EQ(call.out, 106u);
  EXPECT_EQ(LnaFrameEnter(&r.conn, nullptr, 9114), kLnaSuccess) << "idle again";
}

TEST_F(RequestFrameWorker, SynchronousWhenNotAskedDisabledOrNotStarted) {
  TestCall call{"orders", 1, 0};
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 0), 1);
  EXPECT_EQ(call.out, 6u);
  r.conn.asyncDisabled = 1;
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), 1);
  r.conn.asyncDisabled = 0;
  LnaStmtRequest longData = kTestRequest;
  longData.procedure = 21;
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &longData, &call, 1), 1);
  // A worker that cannot be started: the request's own result, not -14.
  LnaSetWorkerStart(refuseStart);
  call.out = 0;
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), 1);
  EXPECT_EQ(call.out, 6u);
  EXPECT_EQ(r.stmt.asyncBlock, nullptr);
  EXPECT_EQ(r.conn.asyncState, 0u);
  // One run each for not asked, disabled, procedure 21 and not started. No worker arrived at the
  // gate in any of them.
  EXPECT_EQ(gSyncRuns, 4);
  EXPECT_EQ(gCompletions, 4);
  EXPECT_EQ(gate.entered, 0);
}

TEST_F(RequestFrameWorker, NoMemoryForTheBlock) {
  gFailFill = true;
  TestCall call{"orders", 0, 0};
  // Unlike a worker that can't start, a failed fill does not fall back to the synchronous road:
  // the call fails at location 9302 and testRun is not reached.
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaFailure);
  EXPECT_STREQ(r.stmt.diag.sqlState, "S1001");
  EXPECT_EQ(r.stmt.diag.nativeError, 9302u);
  EXPECT_EQ(r.stmt.asyncBlock, nullptr);
  EXPECT_EQ(r.conn.asyncState, 0u);
  EXPECT_EQ(gSyncRuns, 0);
}

TEST_F(RequestFrameWorker, BrokenConnectionFailsAtOnce) {
  r.conn.broken = 1;
  TestCall call{"orders", 0, 0};
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, 9301u);
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgBrokenText));
  EXPECT_EQ(LnaStmtRequestRun(nullptr, &kTestRequest, &call, 1), kLnaInvalid);
}

// A transport failure on the worker is posted by the thread that collects.
TEST_F(RequestFrameWorker, WorkerTransportFailureIsPostedWhenCollected) {
  // 133 is a code with a known text, 8112. Procedure 64 makes the native error 10064, and a failed
  // result must skip testComplete, whereas result 1 in the first test still ran it.
  gWorkerCode = 133;
  TestCall call{"orders", kLnaFailure, 0};
  ASSERT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaStillExecuting);
  gate.release();
  EXPECT_EQ(pollUntilDone(&call), kLnaFailure);
  EXPECT_EQ(r.stmt.pendingDiag, 1);
  EXPECT_STREQ(r.stmt.diag.sqlState, "08S01");
  EXPECT_EQ(r.stmt.diag.nativeError, 10064u);
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(LnaDialogMessage(8112)));
  EXPECT_EQ(r.conn.broken, 1u);
  EXPECT_EQ(gCompletions, 0);
}

// The statement's release waits for a worker that is still running.
TEST_F(RequestFrameWorker, ReleaseWaitsForTheWorker) {
  // Allocated on its own so that it can be deleted right after the release, which is correct only
  // if the worker has finished with it.
  auto* stmt = new LnaStatement{};
  stmt->connection = &r.conn;
  stmt->serverStatementId = 3;
  TestCall call{"orders", 0, 0};
  ASSERT_EQ(LnaStmtRequestRun(stmt, &kTestRequest, &call, 1), kLnaStillExecuting);
  ASSERT_TRUE(gate.waitEntered(1));
  // LnaAsyncRelease blocks this thread until the worker ends, so another thread has to open the
  // gate. The yield only makes it likelier that the release is already waiting; the checks hold in
  // either order.
  std::thread opener([&] {
    std::this_thread::yield();
    gate.release();
  });
  LnaAsyncRelease(stmt);
  EXPECT_TRUE(gWorkerDone) << "released only after the worker's end";
  opener.join();
  EXPECT_EQ(stmt->asyncBlock, nullptr);
  EXPECT_EQ(stmt->workerJoinable, 0u);
  EXPECT_EQ(r.conn.asyncState, 0u);
  EXPECT_EQ(r.conn.runningStatement, nullptr);
  delete stmt;  // the worker is gone: nothing touches this any more
}

// ---------------------------------------------------------------------------
// Against the SQL test engine

using lnatest::address;
using lnatest::engine;
using lnatest::prepareStore;

int32_t connect(LnaConnection* c, const std::string& server, const std::string& text) {
  return lnatest::connect(c, server, text);
}

void disconnect(LnaConnection* c) { LnaDisconnectSP(c); }

// What the driver does with a failed request: the records the request
// layer hands over, posted on the driver's handle.
void postRecords(ConnRecord* dbc, StmtRecord* stmt, LnaConnection* c, LnaStatement* s) {
  LnaDiagRecord records[8] = {};
  uint16_t count = 0;
  // The return value is not looked at, because a broken connection answers with failure and still
  // delivers its record.
  LnaGetErrorSP(c, s, records, 8, &count);
  for (uint16_t i = 0; i < count; ++i) {
    // The target handle depends on `stmt` alone, while `c` and `s` only say where the records are
    // read from. A statement's records can therefore be posted without touching the connection
    // handle.
    if (stmt != nullptr) {
      PostStmtServerDiag(stmt, records[i].sqlState, static_cast<int32_t>(records[i].nativeError), records[i].message,
                         SQL_ERROR);
    } else {
      PostConnServerDiag(dbc, records[i].sqlState, static_cast<int32_t>(records[i].nativeError), records[i].message,
                         SQL_ERROR);
    }
  }
}

struct Diag {
  SQLRETURN rc;
  std::string state;
  SQLINTEGER native;
  std::string text;
};
// Reads record n, counted from 1. The buffers start zeroed, so when there is no such record the
// state and text are empty and `rc` is SQL_NO_DATA.
Diag diagOf(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
  SQLCHAR state[6] = {};
  SQLCHAR text[600] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetDiagRec(type, h, n, state, &native, text, sizeof text, &length);
  return {rc, reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(text)};
}

// The driver's handles of one test: an ODBC 3 environment and a connection.
struct DriverHandles {
  SQLHANDLE env = nullptr;
  SQLHANDLE dbc = nullptr;
  // Built by hand and not through SQLAllocHandle, so the constructor has to give it the signature
  // and connection that the driver's functions expect of a statement handle.
  StmtRecord stmt{};
  DriverHandles() {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The version is set before the connection is allocated, the order ODBC requires of an
    // application.
    static_cast<EnvRecord*>(env)->odbcVersion = SQL_OV_ODBC3;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    stmt.signature = kStmtSignature;
    stmt.conn = conn();
  }
  ~DriverHandles() {
    // SQLFreeHandle never sees the hand-made statement, so its records are freed here. The
    // connection then goes before its environment.
    DiagListFree(&stmt.diagnostics);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  ConnRecord* conn() const { return static_cast<ConnRecord*>(dbc); }
};

const std::string kDriverPrefix = "[Quillet][ODBC Client Interface]";

ODBC_CHILD_TEST(RequestFrameEngine, RefusedLoginGivesTheEnginesRecord) {
  prepareStore(dir);
  auto e = engine(dir, "");
  ASSERT_TRUE(e);
  DriverHandles h;
  for (const auto& [uid, pwd, native] : {std::tuple<const char*, const char*, int>{"nobody", "p1", -1903},
                                         std::tuple<const char*, const char*, int>{"u1", "wrong", -1905}}) {
    LnaConnection c{};
    EXPECT_EQ(connect(&c, address(e->port4()), std::string("UID=") + uid + ";PWD=" + pwd + ";"), kLnaFailure);
    // A refused login keeps its session open, unlike a refused port, because the engine's record
    // still has to be asked for over it. Only the server handle stays 0.
    ASSERT_NE(c.session, nullptr);
    EXPECT_EQ(c.serverHandle, 0u);
    ClearDiagnostics(nullptr, h.conn(), nullptr, nullptr);
    postRecords(h.conn(), nullptr, &c, nullptr);
    const Diag d = diagOf(SQL_HANDLE_DBC, h.dbc);
    EXPECT_EQ(d.rc, SQL_SUCCESS);
    EXPECT_EQ(d.state, "28000");
    EXPECT_EQ(d.native, native);
    EXPECT_EQ(d.text.rfind(kDriverPrefix, 0), 0u) << d.text;
    EXPECT_GT(d.text.size(), kDriverPrefix.size()) << "the engine's own text follows";
    // The password that was tried must not turn up in a text the application may log.
    EXPECT_EQ(d.text.find(pwd), std::string::npos) << d.text;
    disconnect(&c);
  }
  // The engine was asked for the records on the refused session.
  size_t asked = 0;
  for (const auto& l : e->received())
    if (l.kind() == "frame" && l.number("procedure") == lnawire::kProcError) ++asked;
  // One request for each of the two refused logins.
  EXPECT_EQ(asked, 2u);
  // The right pair connects.
  LnaConnection c{};
  EXPECT_EQ(connect(&c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  EXPECT_NE(c.serverHandle, 0u);
  EXPECT_EQ(c.broken, 0u);
  disconnect(&c);
}

ODBC_CHILD_TEST(RequestFrameEngine, RefusedPortGivesTheCommunicationRecord) {
  prepareStore(dir);
  const uint16_t port = qlodbctest::closedLoopbackPort();
  ASSERT_NE(port, 0);
  DriverHandles h;
  LnaConnection c{};
  EXPECT_EQ(connect(&c, address(port), "UID=u1;PWD=p1;"), kLnaFailure);
  // Nothing was reached, so there is no session, and the record comes from the request layer
  // itself.
  EXPECT_EQ(c.session, nullptr);
  EXPECT_EQ(c.broken, 1u);
  postRecords(h.conn(), nullptr, &c, nullptr);
  const Diag d = diagOf(SQL_HANDLE_DBC, h.dbc);
  EXPECT_EQ(d.rc, SQL_SUCCESS);
  EXPECT_EQ(d.state, text(kMsgCommState).substr(0, 5));
  EXPECT_EQ(d.state, "08S01");
  EXPECT_EQ(d.native, 10065);
  // Two prefixes show the way the text took: the request layer put its own in front, and the
  // driver added another when the record was posted on its handle.
  EXPECT_EQ(d.text, kDriverPrefix + kLocal + text(LnaDialogMessage(8112)));
  EXPECT_EQ(diagOf(SQL_HANDLE_DBC, h.dbc, 2).rc, SQL_NO_DATA);
  // Read once: the broken connection answers with its own record now.
  ClearDiagnostics(nullptr, h.conn(), nullptr, nullptr);
  postRecords(h.conn(), nullptr, &c, nullptr);
  EXPECT_EQ(diagOf(SQL_HANDLE_DBC, h.dbc).native, static_cast<SQLINTEGER>(kLocGetErrorConn));
}

// The test engine listens on a loopback address, so this replacement answers 0 for each peer to
// make the rule for remote peers apply.
int32_t remote(const NetConnection*) { return 0; }

// A password to a peer counted remote, the engine without the encryption
// offer: nothing of the connect is sent.
ODBC_CHILD_TEST(RequestFrameEngine, PasswordRuleRefusesThePlainConnect) {
  prepareStore(dir);
  auto e = engine(dir, R"js("encryption": false, "users": {"u1": "p1", "guest": ""})js");
  ASSERT_TRUE(e);
  NetSetPeerLoopbackTest(remote);
  DriverHandles h;
  LnaConnection c{};
  const std::string server = address(e->port4());
  EXPECT_EQ(connect(&c, server, "UID=u1;PWD=p1;"), kLnaFailure);
  EXPECT_EQ(c.session, nullptr);
  postRecords(h.conn(), nullptr, &c, nullptr);
  const Diag d = diagOf(SQL_HANDLE_DBC, h.dbc);
  EXPECT_EQ(d.state, "08001");
  EXPECT_EQ(d.native, 10065);
  EXPECT_NE(d.text.find(server), std::string::npos) << d.text;
  EXPECT_NE(d.text.find("\"Wire Encryption\" to ALWAYS"), std::string::npos) << d.text;
  EXPECT_EQ(d.text.find("p1"), std::string::npos) << d.text;
  // Waits until the engine has logged something; with an empty log the loop below would pass
  // without checking anything.
  ASSERT_TRUE(e->waitReceived(1));
  for (const auto& l : e->received()) EXPECT_NE(l.kind(), "frame") << l.json;
  // Without a password the same connect goes through in plain frames.
  LnaConnection plain{};
  EXPECT_EQ(connect(&plain, server, "UID=guest;"), kLnaSuccess);
  ASSERT_NE(plain.session, nullptr);
  EXPECT_NE(plain.serverHandle, 0u);
  EXPECT_EQ(plain.session->crypto.state, kPlain);
  size_t connects = 0;
  for (const auto& l : e->received())
    if (l.kind() == "frame" && l.number("procedure") == lnawire::kProcConnect) ++connects;
  EXPECT_EQ(connects, 1u);
  disconnect(&plain);
  NetSetPeerLoopbackTest(nullptr);
}

// A catalog request (procedure 64) as an asynchronous statement request.
struct TablesCall {
  const char* qualifier;
  const char* owner;
  const char* table;
  uint32_t types;
  ServerColumnDesc* columns;
  uint16_t count;
};
struct TablesBlock {
  LnaAsyncBlock head;
  uint32_t types;
  ServerColumnDesc* columns;
  uint16_t count;
};
// The strings keep fixed places: 0 qualifier, 1 owner, 2 table. A null string counts as copied,
// since the test passes a null qualifier and owner and the call still starts.
int tablesFill(LnaAsyncBlock* b, const void* call) {
  auto* c = static_cast<const TablesCall*>(call);
  reinterpret_cast<TablesBlock*>(b)->types = c->types;
  return LnaAsyncCopyString(b, 0, c->qualifier) && LnaAsyncCopyString(b, 1, c->owner) &&
         LnaAsyncCopyString(b, 2, c->table);
}
int32_t tablesRun(LnaStatement* s, void* call, uint32_t async) {
  auto* c = static_cast<TablesCall*>(call);
  return _rpcLnaTablesSP(s->connection->session, static_cast<uint32_t>(s->serverStatementId), c->qualifier, c->owner,
                         c->table, c->types, &c->columns, &c->count, async);
}
// Takes the strings from the block's copies and the session through the block's statement. The
// results stay in the block until a poll delivers them.
int32_t tablesRunBlock(LnaAsyncBlock* b) {
  auto* t = reinterpret_cast<TablesBlock*>(b);
  LnaStatement* s = b->statement;
  return _rpcLnaTablesSP(s->connection->session, static_cast<uint32_t>(s->serverStatementId), b->strings[0],
                         b->strings[1], b->strings[2], t->types, &t->columns, &t->count, 1);
}
void tablesDeliver(LnaAsyncBlock* b, void* call) {
  auto* t = reinterpret_cast<TablesBlock*>(b);
  auto* c = static_cast<TablesCall*>(call);
  c->columns = t->columns;
  c->count = t->count;
  // Ownership has moved to the caller; without this the drop would free the same columns again.
  t->columns = nullptr;
}
// Frees columns that were never delivered, as when a statement is released while its call runs.
void tablesDrop(LnaAsyncBlock* b) {
  auto* t = reinterpret_cast<TablesBlock*>(b);
  MemFree(t->columns);
  t->columns = nullptr;
}
const LnaStmtRequest kTables = {lnawire::kProcTables, 9401,          9402,    sizeof(TablesBlock), tablesFill,
                                tablesRun,            tablesRunBlock, tablesDeliver, nullptr,   tablesDrop};

ODBC_CHILD_TEST(RequestFrameEngine, AsynchronousCatalogRequestWhileTheEngineDelays) {
  prepareStore(dir);
  // The delay of 3000 on procedure 64 keeps the first call running long enough for the poll and
  // both refusals below.
  auto e = engine(dir, R"js("sql": ["CREATE TABLE orders (id INTEGER)"], "procedures": {"64": {"delay": 3000}})js");
  ASSERT_TRUE(e);
  DriverHandles h;
  LnaConnection c{};
  ASSERT_EQ(connect(&c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement s{};
  s.connection = &c;
  LnaStatement s2{};
  s2.connection = &c;
  TablesCall call{nullptr, nullptr, "orders", 0, nullptr, 0};
  // The statement is allocated on the server first, then the call starts.
  ASSERT_EQ(LnaStmtRequestRun(&s, &kTables, &call, 1), kLnaStillExecuting);
  EXPECT_NE(s.serverStatementId, 0u);
  EXPECT_EQ(LnaStmtRequestRun(&s, &kTables, &call, 1), kLnaStillExecuting);
  // Another statement and a connection-level request meanwhile.
  TablesCall other{nullptr, nullptr, "x", 0, nullptr, 0};
  EXPECT_EQ(LnaStmtRequestRun(&s2, &kTables, &other, 1), kLnaFailure);
  EXPECT_EQ(LnaFrameEnter(&c, nullptr, 9114), kLnaFailure);
  // The driver reads the statement's record once the call is over; the
  // connection's record is the idle check's.
  int32_t rc = kLnaStillExecuting;
  ASSERT_TRUE(qxtest::waitUntil(
      [&] { return (rc = LnaStmtRequestRun(&s, &kTables, &call, 1)) != kLnaStillExecuting; }, 30000));
  EXPECT_EQ(rc, kLnaSuccess);
  EXPECT_GT(call.count, 0);
  ASSERT_NE(call.columns, nullptr);
  MemFree(call.columns);
  postRecords(h.conn(), &h.stmt, &c, &s2);
  const Diag d = diagOf(SQL_HANDLE_STMT, &h.stmt);
  // The request layer's S1000 is read as HY000, the ODBC 3 name of the same state, because the
  // environment is set to ODBC 3.
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.native, static_cast<SQLINTEGER>(kLocAsyncOther));
  EXPECT_EQ(d.text, kDriverPrefix + kLocal + text(kMsgAsyncOtherText));
  postRecords(h.conn(), nullptr, &c, nullptr);
  const Diag cd = diagOf(SQL_HANDLE_DBC, h.dbc);
  EXPECT_EQ(cd.state, "HY000");
  EXPECT_EQ(cd.native, static_cast<SQLINTEGER>(kLocAsyncBusy));
  // The engine saw the asynchronous flag; a statement freed while its call
  // runs waits for the worker.
  call = TablesCall{nullptr, nullptr, "orders", 0, nullptr, 0};
  ASSERT_EQ(LnaStmtRequestRun(&s, &kTables, &call, 1), kLnaStillExecuting);
  LnaAsyncRelease(&s);
  EXPECT_EQ(s.asyncBlock, nullptr);
  EXPECT_EQ(c.asyncState, 0u);
  size_t tables = 0;
  for (const auto& l : e->received())
    if (l.kind() == "frame" && l.number("procedure") == lnawire::kProcTables) ++tables;
  // Only the two started calls reached the engine: polls send nothing, and the request on s2 was
  // refused locally.
  EXPECT_EQ(tables, 2u);
  disconnect(&c);
}

// ExecDirect (procedure 13) as a synchronous statement request.
struct ExecCall {
  const char* sql;
};
// Only the result code matters to the test, so everything the call allocated is freed here before
// returning.
int32_t execRun(LnaStatement* s, void* call, uint32_t async) {
  LnaParamList params{};
  LnaParamList second{};
  ServerColumnDesc* columns = nullptr;
  ServerParamDesc* paramDescs = nullptr;
  LnaParamList* lists = nullptr;
  uint16_t columnCount = 0, paramCount = 0, kind = 0;
  uint32_t listCount = 0, rowCount = 0;
  const int32_t rc = _rpcLnaExecDirectMP(s->connection->session, static_cast<uint32_t>(s->serverStatementId),
                                         static_cast<ExecCall*>(call)->sql, &params, &second, &columns, &columnCount,
                                         &paramDescs, &paramCount, &lists, &listCount, &rowCount, &kind, async);
  MemFree(columns);
  MemFree(paramDescs);
  LnaParamListsFree(lists, listCount);
  return rc;
}
// Without a fill and a block function this request can't run on a worker, so it must be started
// with 0 as the last argument. Procedure 13 would otherwise count as asynchronous.
const LnaStmtRequest kExec = {lnawire::kProcExecDirect, 9501, 9502, sizeof(LnaAsyncBlock), nullptr, execRun,
                              nullptr,                  nullptr, nullptr, nullptr};

// The engine's ODBC 2.x states on a statement, as the two kinds of
// application read them.
ODBC_CHILD_TEST(RequestFrameEngine, EngineStatesThroughTheMap) {
  prepareStore(dir);
  auto e = engine(dir, R"js("sql": ["CREATE TABLE t (id INTEGER PRIMARY KEY)", "INSERT INTO t VALUES (1)"])js");
  ASSERT_TRUE(e);
  LnaConnection c{};
  ASSERT_EQ(connect(&c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  // Each statement with the state an ODBC 2 and an ODBC 3 application must read. The third inserts
  // key 1 again, which the engine's setup already stored, and its state is the same in both
  // versions.
  const struct {
    const char* sql;
    const char* odbc2;
    const char* odbc3;
  } cases[] = {{"SELECT * FROM missing", "S0002", "42S02"},
               {"SELEC 1", "37000", "42000"},
               {"INSERT INTO t VALUES (1)", "23000", "23000"}};
  for (int32_t version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    DriverHandles h;
    // Overrides the version chosen by the constructor, and does so before any record is posted on
    // these handles.
    static_cast<EnvRecord*>(h.env)->odbcVersion = version;
    for (const auto& k : cases) {
      LnaStatement s{};
      s.connection = &c;
      ExecCall call{k.sql};
      EXPECT_EQ(LnaStmtRequestRun(&s, &kExec, &call, 0), kLnaFailure) << k.sql;
      EXPECT_NE(s.serverStatementId, 0u);
      EXPECT_EQ(s.pendingDiag, 0) << "a server failure posts nothing locally";
      // Removes the record of the case before, since diagOf reads record 1.
      ClearDiagnostics(nullptr, nullptr, &h.stmt, nullptr);
      postRecords(h.conn(), &h.stmt, &c, &s);
      const Diag d = diagOf(SQL_HANDLE_STMT, &h.stmt);
      EXPECT_EQ(d.rc, SQL_SUCCESS) << k.sql;
      EXPECT_EQ(d.state, version == SQL_OV_ODBC2 ? k.odbc2 : k.odbc3) << k.sql;
      EXPECT_EQ(d.text.rfind(kDriverPrefix + "[sqlengine] ", 0), 0u) << d.text;
    }
  }
  // Errors of a statement leave the connection usable; only transport failures mark it broken.
  EXPECT_EQ(c.broken, 0u);
  disconnect(&c);
}

}  // namespace
