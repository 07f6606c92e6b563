// The statement list and the statement requests against the SQL test
// engine: lazy allocation of the server statement, attributes kept and
// read back, cancel on a session of its own, next result, free, and the
// statement id the engine must never give.
#include <qlodbcbase/messages.h>
#include <qlodbcproto/requests.h>

#include <gtest/gtest.h>

#include <string>

#include "lnatest.h"
#include "odbctest.h"

namespace {

using lnatest::address;
using lnatest::connect;
using lnatest::engine;
using lnatest::prepareStore;

const void* integer(uintptr_t v) { return reinterpret_cast<const void*>(v); }

using lnatest::Conn;

class OdbcStmtList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ThreadErrorInit(), 0);
    MemPoolInit();
  }
  void TearDown() override { MemPoolTerm(); }
};

// Records without a session: their defaults, the local results, and the
// list that goes with its last record.
TEST_F(OdbcStmtList, RecordsWithoutASession) {
  LnaConnection c{};
  LnaStatement* a = nullptr;
  LnaStatement* b = nullptr;
  EXPECT_EQ(LnaAllocStmtSP(nullptr, &a), kLnaInvalid);
  ASSERT_EQ(LnaAllocStmtSP(&c, &a), 0);
  ASSERT_EQ(LnaAllocStmtSP(&c, &b), 0);
  EXPECT_EQ(LnaStmtListCount(), 2u);
  EXPECT_EQ(a->serverStatementId, 0u);
  EXPECT_EQ(a->rowsetSize, 1);
  EXPECT_EQ(a->rowArraySize, 1);
  EXPECT_EQ(a->paramsetSize, 1u);
  EXPECT_EQ(a->concurrency, 1u);
  EXPECT_EQ(a->resultState, 1);
  // Cursor names of 18 characters are kept, longer ones leave the field.
  LnaSetStmtCursorInfo(a, 100, 1, "c23456789012345678", "t23456789012345678");
  EXPECT_STREQ(a->cursorName, "c23456789012345678");
  LnaSetStmtCursorInfo(a, 4, 0, "c234567890123456789", nullptr);
  EXPECT_STREQ(a->cursorName, "c23456789012345678");
  EXPECT_STREQ(a->targetCursorName, "t23456789012345678");
  EXPECT_EQ(a->kind, 4);
  // Asynchronous enable never travels; no session: the lazy allocation fails.
  EXPECT_EQ(LnaSetStmtAttrSP(a, 4, integer(1), kValueInt32, 0), 0);
  EXPECT_EQ(LnaSetStmtAttrSP(a, 27, integer(5), kValueInt32, 0), kLnaFailure);
  EXPECT_EQ(a->rowArraySize, 1);
  // A free of a statement the server never had is local.
  EXPECT_EQ(LnaFreeStmtSP(a, 0), 0);
  EXPECT_EQ(LnaFreeStmtSP(a, 1), 0);
  EXPECT_EQ(LnaStmtListCount(), 1u);
  // Cancel of a statement other than the running one.
  c.asyncState = 1;
  c.runningStatement = a;
  EXPECT_EQ(LnaCancelSP(b), kLnaFailure);
  EXPECT_EQ(b->diag.nativeError, 9606u);
  c.asyncState = 0;
  c.runningStatement = nullptr;
  // Broken: cancel posts at 9605, get at 9608, set at 9607.
  c.broken = 1;
  EXPECT_EQ(LnaCancelSP(b), kLnaFailure);
  EXPECT_EQ(b->diag.nativeError, 9605u);
  uint32_t v = 0;
  EXPECT_EQ(LnaGetStmtAttrSP(b, 27, &v, nullptr, 4, nullptr), kLnaFailure);
  EXPECT_EQ(b->diag.nativeError, 9608u);
  EXPECT_EQ(LnaSetStmtOptionSP(b, 9, integer(2), kValueInt32), kLnaFailure);
  EXPECT_EQ(b->diag.nativeError, 9607u);
  EXPECT_EQ(LnaSetCursorNameSP(b, "c"), kLnaFailure);
  EXPECT_EQ(b->diag.nativeError, 9609u);
  EXPECT_EQ(LnaMoreResultsSP(b, 0), kLnaFailure);
  EXPECT_EQ(b->diag.nativeError, 9610u);
  EXPECT_EQ(LnaFreeStmtSP(b, 1), 0) << "a broken connection frees locally";
  EXPECT_EQ(LnaStmtListCount(), 0u);
  ASSERT_EQ(LnaAllocStmtSP(&c, &a), 0) << "the list is made again";
  EXPECT_EQ(LnaStmtListCount(), 1u);
  LnaDropStmt(a);
}

// The result columns of a result: long-data flags and the flags the next
// fetch reads.
TEST_F(OdbcStmtList, ResultColumns) {
  LnaStatement s{};
  ServerColumnDesc d[3] = {};
  d[0].sqlType = 4;
  d[1].sqlType = -1;
  d[2].sqlType = -4;
  s.cacheActive = 1;
  s.firstRowsPending = 1;
  ASSERT_EQ(LnaSetResultColumns(&s, 3, d), 0);
  EXPECT_EQ(s.resultColumnCount, 3);
  ASSERT_NE(s.columnSummary, nullptr);
  EXPECT_EQ(s.columnSummary[0].longData, 0);
  EXPECT_EQ(s.columnSummary[1].longData, 1);
  EXPECT_EQ(s.columnSummary[2].longData, 1);
  EXPECT_EQ(s.hasLongColumn, 1u);
  EXPECT_EQ(s.bindingsChanged, 1u);
  EXPECT_EQ(s.summaryResend, 1u);
  EXPECT_EQ(s.cacheActive, 0u);
  EXPECT_EQ(s.firstRowsPending, 0u);
  LnaResetResultState(&s);
  EXPECT_EQ(s.resultColumnCount, 0);
  EXPECT_EQ(s.columnSummary, nullptr);
}

// A column bound longer than the array buffer allows is summarised with
// length 0; a server whose feature word has neither of its low two bits
// (whatever its capability flags) then gets every later column as 0 too.
TEST(OdbcColumnSummary, OlderServerCutsAfterTheFirstLongColumn) {
  for (const uint32_t features : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(features);
    LnaConnection c{};
    c.arrayBufferSize = 64;
    c.capabilityFlags = 0x17;  // every capability: the feature word decides
    c.featureWord = features;
    LnaStatement s{};
    s.connection = &c;
    ServerColumnDesc d[3] = {};
    d[0].sqlType = 4;
    d[1].sqlType = 12;
    d[2].sqlType = 4;
    ASSERT_EQ(LnaSetResultColumns(&s, 3, d), 0);
    int32_t a = 0, b = 0;
    char text[100];
    LnaBinding bound[3] = {{4, &a, 4, nullptr, nullptr, nullptr, 0, nullptr},
                           {1, text, sizeof text, nullptr, nullptr, nullptr, 0, nullptr},
                           {4, &b, 4, nullptr, nullptr, nullptr, 0, nullptr}};
    LnaRefreshColumnSummary(&s, bound, nullptr);
    EXPECT_EQ(s.hasLongColumn, 1u);
    EXPECT_EQ(s.columnSummary[0].boundLength, 4u);
    EXPECT_EQ(s.columnSummary[1].boundLength, 0u);
    EXPECT_EQ(s.columnSummary[2].boundLength, (features & 3u) == 0 ? 0u : 4u);
    LnaResetResultState(&s);
  }
}

// ---------------------------------------------------------------------------
// Against the SQL test engine

// The server statement comes with the first request: procedure 1 right
// before 34; freeing sends 18 with the option.
ODBC_CHILD_TEST(OdbcStmtReq, LazyAllocationAndFree) {
  prepareStore(dir);
  auto e = engine(dir, "");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement* s = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(h.c, &s), 0);
  EXPECT_EQ(s->serverStatementId, 0u);
  EXPECT_TRUE(lnatest::frames(*e, lnawire::kProcAllocStmt).empty());
  ASSERT_EQ(LnaSetCursorNameSP(s, "orders_cursor"), 0);
  EXPECT_NE(s->serverStatementId, 0u);
  ASSERT_EQ(LnaFreeStmtSP(s, 0), 0);
  ASSERT_EQ(LnaSetCursorNameSP(s, "again"), 0);
  const std::vector<long> expected = {lnawire::kProcConnect, lnawire::kProcAllocStmt, lnawire::kProcSetCursorName,
                                      lnawire::kProcFreeStmt, lnawire::kProcSetCursorName};
  EXPECT_EQ(lnatest::procedures(*e), expected);
  const std::string id = std::to_string(s->serverStatementId);
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcSetCursorName)[0].field("decoded"), "[" + id + " 'orders_cursor']");
  ASSERT_EQ(LnaFreeStmtSP(s, 1), 0);
  const auto frees = lnatest::frames(*e, lnawire::kProcFreeStmt);
  ASSERT_EQ(frees.size(), 2u);
  EXPECT_EQ(frees[0].field("decoded"), "[" + id + " 0]");
  EXPECT_EQ(frees[1].field("decoded"), "[" + id + " 1]");
  EXPECT_EQ(LnaStmtListCount(), 0u);
}

// Row array size 27 and rowset size 9 through procedure 81 and back
// through 22; the values the request layer keeps.
ODBC_CHILD_TEST(OdbcStmtReq, AttributesRoundTrip) {
  prepareStore(dir);
  auto e = engine(dir, "");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement* s = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(h.c, &s), 0);
  ASSERT_EQ(LnaSetStmtAttrSP(s, 27, integer(27), kValueInt32, 0), 0);
  EXPECT_EQ(s->rowArraySize, 27);
  EXPECT_EQ(s->summaryResend, 1u);
  ASSERT_EQ(LnaSetStmtAttrSP(s, 9, integer(9), kValueInt32, 0), 0);
  EXPECT_EQ(s->rowsetSize, 9);
  ASSERT_EQ(LnaSetStmtOptionSP(s, 7, integer(2), kValueInt16), 0);
  EXPECT_EQ(s->concurrency, 2u);
  uint32_t value = 0;
  uint16_t type = 0;
  uint32_t length = 0;
  ASSERT_EQ(LnaGetStmtAttrSP(s, 27, &value, &type, 4, &length), 0);
  EXPECT_EQ(value, 27u);
  EXPECT_EQ(type, kValueInt32);
  EXPECT_EQ(length, 4u);
  ASSERT_EQ(LnaGetStmtOptionSP(s, 9, &value, &type), 0);
  EXPECT_EQ(value, 9u);
  const std::string id = std::to_string(s->serverStatementId);
  const auto sets = lnatest::frames(*e, lnawire::kProcSetStmtAttr);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].field("decoded"), "[" + id + " 27 ('value' 4 4 27) 0]");
  EXPECT_EQ(sets[1].field("decoded"), "[" + id + " 9 ('value' 4 4 9) 0]");
  // While the row cache is active the size changes only here.
  s->cacheActive = kCacheScrollActive;
  ASSERT_EQ(LnaSetStmtAttrSP(s, 27, integer(40), kValueInt32, 0), 0);
  EXPECT_EQ(s->rowArraySize, 40);
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcSetStmtAttr).size(), 2u);
  // Dropping the active cache puts the server's value back.
  LnaDropScrollCache(s);
  EXPECT_EQ(s->cacheActive, 0u);
  const auto after = lnatest::frames(*e, lnawire::kProcSetStmtAttr);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].field("decoded"), "[" + id + " 27 ('value' 4 4 40) 0]");
  LnaDropStmt(s);
}

// Success with information on the cursor type: the server's own value is
// read back and kept.
ODBC_CHILD_TEST(OdbcStmtReq, SubstitutedValueIsReadBack) {
  prepareStore(dir);
  auto e = engine(dir, R"js("procedures": {"81": {"rc": 1, "reply": ""}}, "options": {"6": 2})js");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement* s = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(h.c, &s), 0);
  EXPECT_EQ(LnaSetStmtAttrSP(s, 6, integer(3), kValueInt32, 0), kLnaSuccessInfo);
  EXPECT_EQ(s->cursorType, 2u);
  ASSERT_EQ(lnatest::frames(*e, lnawire::kProcGetStmtAttr).size(), 1u);
  // Attribute 12 is not one the server substitutes: kept as sent.
  EXPECT_EQ(LnaSetStmtAttrSP(s, 12, integer(1), kValueInt32, 0), kLnaSuccessInfo);
  EXPECT_EQ(s->useBookmarks, 1u);
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcGetStmtAttr).size(), 1u);
  LnaDropStmt(s);
}

// An engine that answers statement 0: refused, never used.
ODBC_CHILD_TEST(OdbcStmtReq, StatementZeroIsRefused) {
  prepareStore(dir);
  auto e = engine(dir, R"js("procedures": {"1": {"reply": "00000000", "times": 1}})js");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement* s = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(h.c, &s), 0);
  EXPECT_EQ(LnaSetCursorNameSP(s, "c"), kLnaFailure);
  EXPECT_EQ(s->serverStatementId, 0u);
  const auto r = lnatest::records(nullptr, s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].nativeError, kLocNoStatementId);
  EXPECT_TRUE(lnatest::frames(*e, lnawire::kProcSetCursorName).empty());
  EXPECT_EQ(h.c->broken, 0u);
  // The next request asks again.
  EXPECT_EQ(LnaSetCursorNameSP(s, "c"), 0);
  EXPECT_NE(s->serverStatementId, 0u);
  LnaDropStmt(s);
}

// Next result: no further result is -16; the multi-part form too.
ODBC_CHILD_TEST(OdbcStmtReq, MoreResults) {
  prepareStore(dir);
  auto e = engine(dir, "");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement* s = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(h.c, &s), 0);
  EXPECT_EQ(LnaMoreResultsSP(s, 0), kLnaNoData);
  ServerColumnDesc* columns = nullptr;
  uint16_t count = 9;
  uint32_t rows = 9;
  EXPECT_EQ(LnaMoreResultsMP(s, &columns, &count, &rows, 0), kLnaNoData);
  EXPECT_EQ(count, 0);
  // A result described by the engine.
  // One column "a" and 7 rows.
  const std::string described = "000000010000000400000004000000000004000000040000000100000001610000000161000000000000000000000000000100000007";
  ASSERT_TRUE(e->setScript(R"js({"resume": false, "procedures": {"76": {"reply": ")js" + described + "\"}}}"));
  EXPECT_EQ(LnaMoreResultsMP(s, &columns, &count, &rows, 0), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rows, 7u);
  EXPECT_EQ(s->resultColumnCount, 1);
  EXPECT_EQ(s->resultState, 1);
  MemFree(columns);
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcMoreResults)[0].field("decoded"),
            "[" + std::to_string(s->serverStatementId) + " 0]");
  LnaDropStmt(s);
}

// A catalog call running on a worker is cancelled by procedure 3 on a
// session of its own, with the connection's server identifier.
ODBC_CHILD_TEST(OdbcStmtReq, CancelOfARunningCall) {
  prepareStore(dir);
  auto e = engine(dir, R"js("procedures": {"64": {"delay": 1500}})js");
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  LnaStatement* s = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(h.c, &s), 0);
  ServerColumnDesc* columns = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(LnaTablesSP(s, nullptr, nullptr, nullptr, 0, &columns, &count, 1), kLnaStillExecuting);
  // The worker's request has reached the engine, which holds its reply.
  ASSERT_TRUE(qxtest::waitUntil([&] { return lnatest::frames(*e, lnawire::kProcTables).size() == 1; }, 10000));
  EXPECT_EQ(LnaCancelSP(s), 0);
  const auto cancels = lnatest::frames(*e, lnawire::kProcCancel);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].field("decoded"),
            "[" + std::to_string(h.c->serverSubId) + " " + std::to_string(s->serverStatementId) + "]");
  const auto tables = lnatest::frames(*e, lnawire::kProcTables);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_NE(cancels[0].number("conn"), tables[0].number("conn")) << "a session of its own";
  int32_t rc = kLnaStillExecuting;
  ASSERT_TRUE(qxtest::waitUntil(
      [&] { return (rc = LnaTablesSP(s, nullptr, nullptr, nullptr, 0, &columns, &count, 1)) != kLnaStillExecuting; },
      20000));
  EXPECT_EQ(rc, 0);
  MemFree(columns);
  // Idle now: the cancel goes on the statement's own session (4).
  EXPECT_EQ(LnaCancelSP(s), 0);
  ASSERT_EQ(lnatest::frames(*e, lnawire::kProcCancelStmt).size(), 1u);
  LnaDropStmt(s);
}

}  // namespace
