// The request-layer frame: local records and the communication texts,
// the idle and asynchronous checks, worker threads of a statement request
// (with a request whose stub the test holds at a gate), and, against the
// SQL test engine, connects that fail, the password rule and an
// asynchronous catalog request while the engine delays.
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/drvmem.h>
#include <qlodbcdrv/messages.h>
#include <qlodbcproto/reqframe.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qxtest_child.h"

namespace {

std::string text(int32_t number) {
  const char* t = DriverMessageText(number);
  return t != nullptr ? t : "";
}
const std::string kLocal = text(LnaDialogMessage(8001));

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

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ThreadErrorInit(), 0);
    SetThreadErrorCode(0);
    LnaSetErrorContext(nullptr, nullptr);
  }
  void TearDown() override {
    SetThreadErrorCode(0);
    LnaSetErrorContext(nullptr, nullptr);
  }
};

TEST_F(Frame, PostErrorWritesStateLocationAndPrefixedText) {
  Records r;
  LnaPostError(&r.conn, nullptr, kMsgCommLink, kMsgBrokenText, 9108);
  EXPECT_EQ(r.conn.pendingDiag, 1);
  EXPECT_STREQ(r.conn.diag.sqlState, "08S01");
  EXPECT_EQ(r.conn.diag.nativeError, 9108u);
  EXPECT_EQ(r.conn.diag.message, kLocal + text(kMsgBrokenText));
  // Without a text message the rest of the primary one; a statement wins.
  LnaPostError(&r.conn, &r.stmt, kMsgNoMemory, 0, 9604);
  EXPECT_EQ(r.stmt.pendingDiag, 1);
  EXPECT_STREQ(r.stmt.diag.sqlState, "S1001");
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgNoMemory).substr(5));
  EXPECT_EQ(r.conn.diag.nativeError, 9108u) << "the connection's record stays";
  // Neither: nothing, and no crash.
  LnaPostError(nullptr, nullptr, kMsgGeneral, 0, 1);
}

// The text of every thread error code, the state of 8106 (2: 5136 whole),
// native error 10000 + procedure, and the connection marked broken.
TEST_F(Frame, PostCommErrorByThreadErrorCode) {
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
  LnaSetErrorContext(nullptr, &r.stmt);
  SetThreadErrorCode(kErrNoMemory);
  LnaPostCommError(64);
  EXPECT_STREQ(r.stmt.diag.sqlState, "S1001");
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgNoMemory).substr(5));
  EXPECT_EQ(r.stmt.diag.nativeError, 10064u);
  EXPECT_EQ(r.conn.pendingDiag, 0);
  EXPECT_EQ(r.conn.broken, 1u) << "the statement's connection";
}

TEST_F(Frame, PostCommErrorUnknownCodeAndCodeZero) {
  Records r;
  LnaSetErrorContext(&r.conn, nullptr);
  SetThreadErrorCode(0);
  LnaPostCommError(13);
  EXPECT_EQ(r.conn.pendingDiag, 0);
  EXPECT_EQ(r.conn.broken, 0u);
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

TEST_F(Frame, PlainPasswordRefusalIsTheDriversConnectState) {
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
TEST_F(Frame, LongLocalTextIsCutAndTerminated) {
  Records r;
  r.conn.serverAddress[sizeof r.conn.serverAddress - 1] = '\0';
  std::memset(r.conn.serverAddress, 'a', sizeof r.conn.serverAddress - 1);
  LnaSetErrorContext(&r.conn, nullptr);
  SetThreadErrorCode(kErrPlainPassword);
  LnaPostCommError(65);
  EXPECT_EQ(std::strlen(r.conn.diag.message), kDiagMessageSize - 1);
  EXPECT_EQ(std::string(r.conn.diag.message).substr(0, kLocal.size()), kLocal);
}

TEST_F(Frame, IdleCheckAndAsyncProcedures) {
  Records r;
  EXPECT_EQ(LnaCheckIdle(nullptr, nullptr), kLnaFailure);
  EXPECT_EQ(LnaCheckIdle(&r.conn, nullptr), kLnaSuccess);
  r.conn.asyncState = 1;
  r.conn.runningStatement = &r.other;
  EXPECT_EQ(LnaCheckIdle(&r.conn, nullptr), kLnaFailure);
  EXPECT_STREQ(r.conn.diag.sqlState, "S1000");
  EXPECT_EQ(r.conn.diag.nativeError, kLocAsyncBusy);
  EXPECT_EQ(r.conn.diag.message, kLocal + text(kMsgAsyncBusyText));
  EXPECT_EQ(LnaCheckIdle(nullptr, &r.stmt), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncBusy) << "on the statement when one is given";
  for (uint16_t p = 0; p < 100; ++p) {
    const bool listed = p == 13 || p == 14 || p == 15 || p == 20 || p == 24 || p == 25 || p == 32 ||
                        (p >= 55 && p <= 64) || p == 67 || p == 76 || p == 80;
    EXPECT_EQ(LnaIsAsyncProc(p), listed ? 1 : 0) << p;
  }
}

TEST_F(Frame, CheckStmtAsyncStates) {
  Records r;
  uint32_t running = 9;
  EXPECT_EQ(_rcLnaCheckStmtAsync(nullptr, 64, 1, &running), kLnaInvalid);
  // Procedure 21 is never asynchronous; an off AsyncEnable neither.
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 21, 1, &running), kLnaSuccess);
  EXPECT_EQ(running, 0u);
  r.conn.asyncDisabled = 1;
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 1, &running), kLnaSuccess);
  EXPECT_EQ(running, 0u);
  r.conn.asyncDisabled = 0;
  EXPECT_EQ(_rcLnaCheckStmtAsync(&r.stmt, 64, 0, &running), kLnaSuccess);
  EXPECT_EQ(running, 0u);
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

TEST_F(Frame, AsyncFinishCollectAndReset) {
  Records r;
  uint32_t pending = 9;
  EXPECT_EQ(LnaAsyncFinish(&r.stmt, 1, &pending), 1);
  EXPECT_EQ(pending, 0u);
  r.conn.asyncState = 1;
  EXPECT_EQ(LnaAsyncFinish(&r.stmt, 0, &pending), kLnaStillExecuting);
  EXPECT_EQ(pending, 1u);
  r.conn.runningStatement = &r.stmt;
  r.stmt.asyncProcedure = 64;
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
    auto* block = static_cast<LnaAsyncBlock*>(MemCalloc(sizeof(LnaAsyncBlock)));
    ASSERT_NE(block, nullptr);
    for (uint32_t i = 0; i < kAsyncStrings; ++i) ASSERT_EQ(LnaAsyncCopyString(block, i, "copy"), 1);
    if (c.procedure == 32) {
      block->value = static_cast<LnaValue*>(MemCalloc(sizeof(LnaValue)));
      block->value->cType = kCBinary;
      block->value->value.bytes = static_cast<uint8_t*>(MemCalloc(16));
    }
    r.stmt.asyncBlock = block;
    r.stmt.workerFinished = 1;
    const bool clearsOnly = c.procedure == 20 || c.procedure == 24;
    const bool refused = c.procedure == 21 || c.procedure == 99;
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

TEST_F(Frame, GetErrorHandsOverThePendingRecordOrTheBrokenOne) {
  Records r;
  LnaDiagRecord out[4] = {};
  uint16_t count = 9;
  EXPECT_EQ(LnaGetErrorSP(nullptr, nullptr, out, 4, &count), kLnaFailure);
  LnaPostError(&r.conn, nullptr, kMsgGeneral, kMsgAsyncCollectText, 1234);
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 4, &count), kLnaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0].nativeError, 1234u);
  EXPECT_EQ(r.conn.pendingDiag, 0) << "read once";
  // Broken, nothing pending: 5112/8124 at 9202 (9201 for a statement),
  // without a request (there is no session to send one on).
  r.conn.broken = 1;
  r.conn.serverHandle = 5;
  count = 0;
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 4, &count), kLnaFailure);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(out[0].sqlState, "08S01");
  EXPECT_EQ(out[0].nativeError, kLocGetErrorConn);
  EXPECT_EQ(std::string(out[0].message), kLocal + text(kMsgBrokenText));
  EXPECT_EQ(LnaGetErrorSP(nullptr, &r.stmt, out, 4, &count), kLnaFailure);
  EXPECT_EQ(out[0].nativeError, kLocGetErrorStmt);
  // While an asynchronous call runs: the idle check's refusal.
  r.conn.asyncState = 1;
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 4, &count), kLnaFailure);
  EXPECT_EQ(r.conn.diag.nativeError, kLocAsyncBusy);
}

TEST_F(Frame, ConnectionFrameHalves) {
  Records r;
  EXPECT_EQ(LnaFrameEnter(nullptr, nullptr, 9114), kLnaInvalid);
  EXPECT_EQ(LnaFrameEnter(&r.conn, nullptr, 9114), kLnaSuccess);
  LnaConnection* c = nullptr;
  LnaStatement* s = &r.stmt;
  LnaGetErrorContext(&c, &s);
  EXPECT_EQ(c, &r.conn);
  EXPECT_EQ(s, nullptr);
  // A lost session: broken, -20, and the thread's code posted.
  SetThreadErrorCode(kErrPeerClosed);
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
  void pass() {
    std::unique_lock<std::mutex> hold(m);
    ++entered;
    cv.notify_all();
    cv.wait_for(hold, std::chrono::seconds(20), [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(m);
    open = true;
    cv.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(20), [&] { return entered >= n; });
  }
};

Gate* gGate = nullptr;
int32_t gWorkerCode = 0;
int gCompletions = 0;
int gSyncRuns = 0;
bool gFailFill = false;
std::atomic<bool> gWorkerDone{false};

struct TestCall {
  const char* table;
  int32_t result;
  size_t out;
};
struct TestBlock {
  LnaAsyncBlock head;
  int32_t result;
  size_t out;
};

int testFill(LnaAsyncBlock* b, const void* call) {
  auto* c = static_cast<const TestCall*>(call);
  reinterpret_cast<TestBlock*>(b)->result = c->result;
  if (!LnaAsyncCopyString(b, 0, "qualifier")) return 0;
  if (gFailFill) return 0;
  return LnaAsyncCopyString(b, 2, c->table);
}
int32_t testRun(LnaStatement*, void* call, uint32_t) {
  auto* c = static_cast<TestCall*>(call);
  ++gSyncRuns;
  c->out = std::strlen(c->table);
  return c->result;
}
int32_t testRunBlock(LnaAsyncBlock* b) {
  if (gGate != nullptr) gGate->pass();
  auto* t = reinterpret_cast<TestBlock*>(b);
  t->out = std::strlen(b->strings[2]) + 100;
  SetThreadErrorCode(gWorkerCode);
  gWorkerDone = true;
  return t->result;
}
void testDeliver(LnaAsyncBlock* b, void* call) { static_cast<TestCall*>(call)->out = reinterpret_cast<TestBlock*>(b)->out; }
int32_t testComplete(LnaStatement*, void*, int32_t) {
  ++gCompletions;
  return 0;
}
const LnaStmtRequest kTestRequest = {64,       9301,         9302,        sizeof(TestBlock), testFill,
                                     testRun,  testRunBlock, testDeliver, testComplete};

QXRESULT refuseStart(QXThreadFunction, void*, QXThreadHandle*) { return E_FAIL; }

class FrameWorker : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    gGate = &gate;
    gWorkerCode = 0;
    gCompletions = 0;
    gSyncRuns = 0;
    gFailFill = false;
    gWorkerDone = false;
  }
  void TearDown() override {
    gate.release();
    LnaAsyncRelease(&r.stmt);
    gGate = nullptr;
    LnaSetWorkerStart(nullptr);
    Frame::TearDown();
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

TEST_F(FrameWorker, PollsReturnStillExecutingThenTheResultAndOutputs) {
  TestCall call{"orders", 1, 0};
  ASSERT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaStillExecuting);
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

TEST_F(FrameWorker, OtherRequestsWhileTheCallRuns) {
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
  columns.procedure = 56;
  LnaAsyncBlock* block = r.stmt.asyncBlock;
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &columns, &second, 1), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, kLocAsyncOther);
  EXPECT_EQ(r.stmt.asyncBlock, block);
  // A connection-level request and the diagnostics of the connection.
  EXPECT_EQ(LnaFrameEnter(&r.conn, nullptr, 9114), kLnaFailure);
  EXPECT_EQ(r.conn.diag.message, kLocal + text(kMsgAsyncBusyText));
  LnaDiagRecord out[2];
  uint16_t count = 0;
  EXPECT_EQ(LnaGetErrorSP(&r.conn, nullptr, out, 2, &count), kLnaFailure);
  gate.release();
  EXPECT_EQ(pollUntilDone(&call), 0);
  EXPECT_EQ(call.out, 106u);
  EXPECT_EQ(LnaFrameEnter(&r.conn, nullptr, 9114), kLnaSuccess) << "idle again";
}

TEST_F(FrameWorker, SynchronousWhenNotAskedDisabledOrNotStarted) {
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
  EXPECT_EQ(gSyncRuns, 4);
  EXPECT_EQ(gCompletions, 4);
  EXPECT_EQ(gate.entered, 0);
}

TEST_F(FrameWorker, NoMemoryForTheBlock) {
  gFailFill = true;
  TestCall call{"orders", 0, 0};
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaFailure);
  EXPECT_STREQ(r.stmt.diag.sqlState, "S1001");
  EXPECT_EQ(r.stmt.diag.nativeError, 9302u);
  EXPECT_EQ(r.stmt.asyncBlock, nullptr);
  EXPECT_EQ(r.conn.asyncState, 0u);
  EXPECT_EQ(gSyncRuns, 0);
}

TEST_F(FrameWorker, BrokenConnectionFailsAtOnce) {
  r.conn.broken = 1;
  TestCall call{"orders", 0, 0};
  EXPECT_EQ(LnaStmtRequestRun(&r.stmt, &kTestRequest, &call, 1), kLnaFailure);
  EXPECT_EQ(r.stmt.diag.nativeError, 9301u);
  EXPECT_EQ(r.stmt.diag.message, kLocal + text(kMsgBrokenText));
  EXPECT_EQ(LnaStmtRequestRun(nullptr, &kTestRequest, &call, 1), kLnaInvalid);
}

// A transport failure on the worker is posted by the thread that collects.
TEST_F(FrameWorker, WorkerTransportFailureIsPostedWhenCollected) {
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
TEST_F(FrameWorker, ReleaseWaitsForTheWorker) {
  auto* stmt = new LnaStatement{};
  stmt->connection = &r.conn;
  stmt->serverStatementId = 3;
  TestCall call{"orders", 0, 0};
  ASSERT_EQ(LnaStmtRequestRun(stmt, &kTestRequest, &call, 1), kLnaStillExecuting);
  ASSERT_TRUE(gate.waitEntered(1));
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

}  // namespace
