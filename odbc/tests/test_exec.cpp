// Preparation, execution, data at execution and long data against the SQL
// test engine's SQLite database: what arrives in the table, which execute
// form travels, and the pieces a long value is read back in.
#include <qlodbcproto/requests.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exectest.h"
#include "lnatest.h"
#include "odbctest.h"

namespace {

using lnatest::address;
using lnatest::connect;
using lnatest::Conn;
using lnatest::engine;
using lnatest::prepareStore;

// A piece of the engine's JSON script without the outer braces. Tests append further members to
// it, so each addition has to start with a comma.
const char* const kSchema =
    R"js("sql": ["CREATE TABLE t (id INTEGER, body TEXT)", "CREATE TABLE p (id INTEGER, name VARCHAR(20))"])js";

// Builds an input parameter with all other fields zero. A single row uses length; an array of rows
// passes rowLengths, with one entry for each row.
LnaDriverParam input(uint16_t number, int16_t cType, void* value, uint32_t bufferLength, int32_t length,
                     int32_t* rowLengths = nullptr) {
  LnaDriverParam p{};
  p.paramNumber = number;
  p.paramType = 1;
  p.cType = cType;
  // Text gets 12 and every other C type gets 4, so the helper suits only strings and 32-bit
  // integers.
  p.sqlType = cType == kCChar ? 12 : 4;
  p.columnSize = bufferLength;
  p.value = value;
  p.bufferLength = bufferLength;
  p.length = length;
  p.rowLengths = rowLengths;
  return p;
}

// With async set to 1 the same call first starts the request and then, repeated, polls for its
// result.
int32_t run(LnaStatement* s, const std::string& sql, uint16_t n = 0, const LnaDriverParam* params = nullptr,
            uint32_t async = 0) {
  return exectest::execDirect(s, sql, n, params, async);
}

// The rows of the statement's result as the engine's JSON.
std::string rowsOf(const qxtest::SqlEngine& e, LnaStatement* s) {
  const std::string r = lnatest::result(e, s->serverStatementId);
  const size_t at = r.find("\"rows\": ");
  // Without a rows member the whole reply is returned, so the failed comparison prints what the
  // engine said.
  if (at == std::string::npos) return r;
  const size_t end = r.rfind(']');
  // The 8 skips the marker and the length takes in the closing bracket: with the marker at 10 and
  // the last ']' at 20, it copies 3 characters, 18 to 20.
  return r.substr(at + 8, end < at + 8 ? std::string::npos : end - at - 7);
}

// The engine, a connection to it and a statement; the holder comes after
// the store and the pools are ready.
struct Fixture {
  // Declared before holder and so destroyed after it: the connection closes while its engine still
  // exists.
  std::unique_ptr<qxtest::SqlEngine> e;
  std::unique_ptr<Conn> holder;
  Conn& h() { return *holder; }
  // Returns false at the first step that fails, and the caller asserts on it. text is the
  // connection string; extra goes into the engine's script behind the schema.
  bool open(const std::string& dir, const std::string& text = "UID=u1;PWD=p1;", const std::string& extra = "") {
    prepareStore(dir);
    e = engine(dir, std::string(kSchema) + extra);
    if (!e) return false;
    holder = std::make_unique<Conn>();
    if (connect(holder->c, address(e->port4()), text) != kLnaSuccess) return false;
    return LnaAllocStmtSP(holder->c, &holder->s) == kLnaSuccess;
  }
};

// A 70 000-byte text sent as data at execution in pieces arrives whole.
ODBC_CHILD_TEST(OdbcExec, LongTextInPieces) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  std::string text;
  // The alphabet repeats every 26 letters and a piece is 16384 long, which leaves 4 over, so a
  // lost, doubled or swapped piece changes the letters at its boundary.
  for (int i = 0; i < 70000; ++i) text += static_cast<char>('a' + i % 26);
  int32_t token = 0;
  // The length -2 marks data at execution: token only fills the value pointer, its content is not
  // the text, and the execute answers that it needs data.
  const LnaDriverParam p = input(1, kCChar, &token, 0, -2);
  ASSERT_EQ(run(f.h().s, "INSERT INTO t VALUES (7, ?)", 1, &p), kLnaNeedData);
  uint32_t number = 0;
  // The first call names the parameter that waits for data. The second, after the last piece,
  // finds none waiting and returns the result of the execute.
  ASSERT_EQ(LnaParamDataSP(f.h().s, &number, 0, 0, nullptr, 0), kLnaNeedData);
  EXPECT_EQ(number, 1u);
  // 70000 bytes make four pieces of 16384 and one of 4464, the five frames counted below.
  for (size_t at = 0; at < text.size(); at += 16384) {
    const size_t n = std::min<size_t>(16384, text.size() - at);
    ASSERT_EQ(LnaPutLongDataSP(f.h().s, kCChar, text.data() + at, static_cast<int32_t>(n), 0), kLnaSuccess);
  }
  ASSERT_EQ(LnaParamDataSP(f.h().s, &number, 0, 0, nullptr, 0), kLnaSuccess);
  // Around the piece boundaries and at the end.
  ASSERT_EQ(run(f.h().s, "SELECT id, length(body), substr(body, 16380, 10), substr(body, 69995) FROM t"), kLnaSuccess);
  // SQLite counts characters from 1 and std::string from 0, hence 16380 against 16379. The ten
  // characters run across the first boundary, after character 16384; the last six end the text.
  EXPECT_EQ(rowsOf(*f.e, f.h().s), "[[7, 70000, \"" + text.substr(16379, 10) + "\", \"" + text.substr(69994) + "\"]]");
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcPutLongData).size(), 5u);
  // Data of a fixed-size type is not sent in pieces.
  const size_t before = lnatest::frames(*f.e, lnawire::kProcPutLongData).size();
  // The call succeeds but leaves the frame count as it was, so a caller cannot tell from the
  // return code whether anything travelled.
  int32_t four = 4;
  EXPECT_EQ(LnaPutLongDataSP(f.h().s, kCLong, &four, 4, 0), kLnaSuccess);
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcPutLongData).size(), before);
}

// A 25-character value read in 10-byte pieces: 9 characters and the
// terminator each time, 1 while more remains, then no data.
ODBC_CHILD_TEST(OdbcExec, LongValueReadInPieces) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  ASSERT_EQ(run(f.h().s, "INSERT INTO t VALUES (1, 'abcdefghijklmnopqrstuvwxy')"), kLnaSuccess);
  ASSERT_EQ(run(f.h().s, "SELECT body FROM t"), kLnaSuccess);
  uint32_t fetched = 0;
  LnaDataBlock rows{};
  // Puts the cursor on the row with the bare request, because a long value is read from the
  // current row. The row's own data is not needed and is freed at once.
  ASSERT_EQ(_rpcLnaFetchScrollMP(f.h().c->session, static_cast<uint32_t>(f.h().s->serverStatementId), 1, 0, 0, 0, 0, 0,
                                 nullptr, nullptr, nullptr, &fetched, &rows),
            0);
  LnaDataBlockFree(&rows);
  struct Piece {
    int32_t rc;
    const char* text;
    // What was left before this read, terminator not counted: 25, then 25 - 9 = 16, then 16 - 9 =
    // 7.
    uint32_t total;
  };
  const Piece pieces[] = {{1, "abcdefghi", 25}, {1, "jklmnopqr", 16}, {0, "stuvwxy", 7}};
  for (const Piece& p : pieces) {
    char buffer[10];
    // Filler without a zero byte, so a missing terminator shows up in the string comparison.
    std::memset(buffer, '#', sizeof buffer);
    uint32_t total = 0;
    EXPECT_EQ(LnaGetLongDataSP(f.h().s, 1, kCChar, buffer, sizeof buffer, &total, 0), p.rc);
    EXPECT_STREQ(buffer, p.text);
    EXPECT_EQ(total, p.total);
  }
  char buffer[10];
  uint32_t total = 0;
  EXPECT_EQ(LnaGetLongDataSP(f.h().s, 1, kCChar, buffer, sizeof buffer, &total, 0), kLnaNoData);
  const auto frames = lnatest::frames(*f.e, lnawire::kProcGetLongData);
  // The read that ends in no data goes to the server as well, which makes four frames for three
  // pieces.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].field("decoded"), "[" + std::to_string(f.h().s->serverStatementId) + " 1 1 10 0]");
}

// Three rows of parameters with a NULL in row 2 insert three rows, the
// NULL in its place.
ODBC_CHILD_TEST(OdbcExec, ParameterSetWithNull) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  // The number 3 travels in the pointer argument itself and is not an address. From now on an
  // execute takes three rows from every parameter array.
  ASSERT_EQ(LnaSetStmtAttrSP(f.h().s, 22, reinterpret_cast<void*>(uintptr_t{3}), kValueInt32, 0), kLnaSuccess);
  int32_t ids[3] = {1, 2, 3};
  char names[3][8] = {"one", "xx", "three"};
  // One row of each kind: an explicit length, a NULL, whose buffer "xx" must not reach the table,
  // and a length found from the terminator.
  int32_t lengths[3] = {3, -1, kLengthNullTerminated};
  // The buffer length is also the step from row to row: row 3 of names starts at byte 16. The
  // integers have no row lengths, so all three use the 4.
  const LnaDriverParam p[2] = {input(1, kCLong, ids, 4, 4), input(2, kCChar, names, 8, 0, lengths)};
  ASSERT_EQ(run(f.h().s, "INSERT INTO p VALUES (?, ?)", 2, p), kLnaSuccess);
  // The setting stays with the statement, so it goes back to one row before the SELECT.
  ASSERT_EQ(LnaSetStmtAttrSP(f.h().s, 22, reinterpret_cast<void*>(uintptr_t{1}), kValueInt32, 0), kLnaSuccess);
  ASSERT_EQ(run(f.h().s, "SELECT id, name FROM p ORDER BY id"), kLnaSuccess);
  EXPECT_EQ(rowsOf(*f.e, f.h().s), R"([[1, "one"], [2, null], [3, "three"]])");
}

// Prepare once, execute twice with other values; a prepared SELECT
// describes its columns.
ODBC_CHILD_TEST(OdbcExec, PrepareAndExecute) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  ServerColumnDesc* columns = nullptr;
  ServerParamDesc* descs = nullptr;
  uint16_t columnCount = 0, paramCount = 0;
  int16_t kind = 0;
  ASSERT_EQ(LnaPrepareMP(f.h().s, "INSERT INTO p VALUES (?, ?)", &columns, &columnCount, &descs, &paramCount, 0, &kind),
            kLnaSuccess);
  EXPECT_EQ(paramCount, 2);
  // Both description arrays belong to the caller, who releases them with MemFree after every
  // prepare.
  MemFree(columns);
  MemFree(descs);
  // The statement is prepared once; each round passes fresh descriptors, with a new address and
  // value for the id.
  for (int32_t id : {10, 20}) {
    char name[8] = "n";
    const LnaDriverParam p[2] = {input(1, kCLong, &id, 4, 4), input(2, kCChar, name, 8, kLengthNullTerminated)};
    int32_t rows = 0;
    ASSERT_EQ(LnaExecuteMP(f.h().s, 2, p, 0, nullptr, &rows, 0), kLnaSuccess);
    EXPECT_EQ(rows, 1);
  }
  EXPECT_EQ(f.h().s->inputParams, nullptr);  // the descriptors last one request
  // Preparing again on the same statement replaces the INSERT.
  ASSERT_EQ(LnaPrepareMP(f.h().s, "SELECT id, name FROM p WHERE id > ?", &columns, &columnCount, &descs, &paramCount,
                         0, &kind),
            kLnaSuccess);
  EXPECT_EQ(columnCount, 2);
  // The count is returned to the caller and also kept in the statement.
  EXPECT_EQ(f.h().s->resultColumnCount, 2);
  MemFree(columns);
  MemFree(descs);
  // Lies between the two ids inserted, so only the row with 20 may come back.
  int32_t low = 15;
  const LnaDriverParam q = input(1, kCLong, &low, 4, 4);
  int32_t rows = 0;
  ASSERT_EQ(LnaExecuteMP(f.h().s, 1, &q, 0, nullptr, &rows, 0), kLnaSuccess);
  EXPECT_EQ(rowsOf(*f.e, f.h().s), R"([[20, "n"]])");
}

// The form with first rows travels for a read-only forward cursor with
// array fetch on and the server's feature bit; otherwise the plain form.
ODBC_CHILD_TEST(OdbcExec, ExecuteFormChoice) {
  struct Case {
    const char* text;
    const char* script;
    uint32_t concurrency;
    long procedure;
  };
  // The first row meets all three conditions; each of the others breaks just one: the concurrency,
  // the connection setting, or the feature bits the server reports.
  const Case cases[] = {
      {"UID=u1;PWD=p1;ArrayFetchOn=1;", "", 1, lnawire::kProcExecDirect2},
      {"UID=u1;PWD=p1;ArrayFetchOn=1;", "", 2, lnawire::kProcExecDirect},
      {"UID=u1;PWD=p1;", "", 1, lnawire::kProcExecDirect},
      {"UID=u1;PWD=p1;ArrayFetchOn=1;", R"js(, "features": 1)js", 1, lnawire::kProcExecDirect},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + k.script + " concurrency " + std::to_string(k.concurrency));
    // Every case gets its own engine, so the recorded procedures are those of this case alone.
    Fixture f;
    ASSERT_TRUE(f.open(dir, k.text, k.script));
    // 1 is left as the statement's default and not set.
    if (k.concurrency != 1) {
      ASSERT_EQ(LnaSetStmtAttrSP(f.h().s, 7, reinterpret_cast<void*>(uintptr_t{k.concurrency}), kValueInt32, 0),
                kLnaSuccess);
    }
    ASSERT_EQ(run(f.h().s, "SELECT 1"), kLnaSuccess);
    const std::vector<long> sent = lnatest::procedures(*f.e);
    EXPECT_NE(std::find(sent.begin(), sent.end(), k.procedure), sent.end());
    // The two counts must add up to 1: the driver picks one form and does not try the other as
    // well.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), lnawire::kProcExecDirect) +
                  std::count(sent.begin(), sent.end(), lnawire::kProcExecDirect2),
              1);
  }
}

// An asynchronous execute answers still executing, then its result once;
// its parameters stay with the worker until it is collected.
ODBC_CHILD_TEST(OdbcExec, AsynchronousExecute) {
  Fixture f;
  // The delay holds the reply back, so the first call returns while the request is still on its
  // way.
  ASSERT_TRUE(f.open(dir, "UID=u1;PWD=p1;ArrayFetchOn=1;", R"js(, "procedures": {"49": {"delay": 300}})js"));
  int32_t id = 5;
  const LnaDriverParam p = input(1, kCLong, &id, 4, 4);
  ASSERT_EQ(run(f.h().s, "INSERT INTO p VALUES (?, 'async')", 1, &p, 1), kLnaStillExecuting);
  id = 99;  // the request already holds its value
  int32_t rc = kLnaStillExecuting;
  // The poll repeats the call with other SQL text and the changed id. Neither is used: one frame
  // is recorded and the stored row has 5. The assignment keeps the last return code for the check
  // after the wait.
  ASSERT_TRUE(qxtest::waitUntil([&] { return (rc = run(f.h().s, "ignored", 1, &p, 1)) != kLnaStillExecuting; }, 20000));
  EXPECT_EQ(rc, kLnaSuccess);
  // Collecting the result also drops the statement's reference to the caller's descriptors.
  EXPECT_EQ(f.h().s->inputParams, nullptr);
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcExecDirect2).size(), 1u);
  ASSERT_EQ(run(f.h().s, "SELECT id, name FROM p"), kLnaSuccess);
  EXPECT_EQ(rowsOf(*f.e, f.h().s), R"([[5, "async"]])");
}

TEST(OdbcExecValues, FirstBlockShape) {
  struct Case {
    uint32_t values, columns;
    int32_t shape;
  };
  // Whole rows give their number, an unfinished last row makes it negative: 4 values in 3 columns
  // reach into row 2 and give -2. 7 values reach a third row, and then the third argument, 9,
  // comes back.
  const Case cases[] = {{0, 3, 0}, {2, 3, -1}, {3, 3, 1}, {4, 3, -2}, {6, 3, 2}, {7, 3, 9}};
  for (const Case& k : cases) EXPECT_EQ(LnaFirstBlockShape(k.values, k.columns, 9), k.shape) << k.values;
}

TEST(OdbcExecValues, CopyValueOut) {
  const char text[] = "0123456789abc";
  LnaValue v{};
  v.cType = kCChar;
  v.length = 13;
  v.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  // Ten bytes hold 9 of the 13 characters and the terminator. Binary data below gets no
  // terminator, so its 4 bytes are all data.
  char out[10];
  LnaCopyValueOut(kCChar, out, &v, 13, sizeof out);
  EXPECT_STREQ(out, "012345678");
  uint8_t raw[4] = {};
  v.cType = kCBinary;
  LnaCopyValueOut(kCBinary, raw, &v, 13, sizeof raw);
  EXPECT_EQ(std::memcmp(raw, "0123", 4), 0);
  v.cType = kCLong;
  v.value.u32 = 0x01020304;
  uint32_t n = 0;
  LnaCopyValueOut(kCLong, &n, &v, 4, 4);
  EXPECT_EQ(n, 0x01020304u);
  EXPECT_EQ(LnaCTypeSize(kCTypeTimestamp), 16u);
  EXPECT_EQ(LnaCTypeSize(kCNumeric), 19u);
  // Variable-length types and unknown ones both give 0, so the result does not tell them apart.
  EXPECT_EQ(LnaCTypeSize(kCChar), 0u);
  EXPECT_EQ(LnaCTypeSize(200), 0u);
}

}  // namespace

namespace {

// The request functions the driver's entry points call, each with the
// procedure the engine records for it.
ODBC_CHILD_TEST(OdbcExec, EveryRequestSendsItsProcedure) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  LnaStatement* s = f.h().s;
  LnaConnection* c = f.h().c;
  // Gives the later fetches a row to stand on.
  ASSERT_EQ(run(s, "INSERT INTO p VALUES (1, 'one')"), kLnaSuccess);
  int32_t number = 0;
  char text[16] = "x";
  uint32_t total = 0, fetched = 0;
  uint16_t status[2] = {};
  int32_t ids[2] = {}, idLengths[2] = {};
  // Only the id column is bound, with room for two rows. The second entry is empty; that column is
  // read through LnaGetLongDataSP instead.
  LnaBinding b[2] = {{kCLong, ids, 4, idLengths, nullptr, nullptr, 0, nullptr}, {}};
  ServerColumnDesc* d = nullptr;
  uint16_t n = 0;
  // The request runs while the argument is evaluated, so d already holds its column descriptions
  // when the body frees them. Resetting it to null readies it for the next catalog call.
  auto catalog = [&](int32_t rc) {
    MemFree(d);
    d = nullptr;
    return rc;
  };
  struct Case {
    const char* name;
    long procedure;
    std::function<int32_t()> call;
  };
  // The order matters, as all cases share one statement and connection: prepare comes before
  // execute, a fetch before the long read on its row, a new SELECT before the scroll fetch, and
  // the disconnect last.
  const std::vector<Case> cases = {
      {"LnaPrepareMP", lnawire::kProcPrepare,
       [&] {
         ServerColumnDesc* d = nullptr;
         ServerParamDesc* p = nullptr;
         uint16_t n = 0, m = 0;
         int16_t kind = 0;
         const int32_t rc = LnaPrepareMP(s, "SELECT id, name FROM p", &d, &n, &p, &m, 0, &kind);
         MemFree(d);
         MemFree(p);
         return rc;
       }},
      {"LnaExecuteMP", lnawire::kProcExecute, [&] { return LnaExecuteMP(s, 0, nullptr, 0, nullptr, &number, 0); }},
      {"LnaExtendedFetchMP", lnawire::kProcExtendedFetch,
       [&] { return LnaExtendedFetchMP(s, 1, 0, &fetched, status, 0, b, nullptr, 0); }},
      {"LnaGetLongDataSP", lnawire::kProcGetLongData,
       [&] { return LnaGetLongDataSP(s, 2, kCChar, text, sizeof text, &total, 0); }},
      {"LnaExecDirectMP", lnawire::kProcExecDirect, [&] { return run(s, "SELECT id, name FROM p"); }},
      {"LnaFetchScrollMP", lnawire::kProcFetchScroll,
       [&] { return LnaFetchScrollMP(s, 2, 0, &fetched, status, 0, b, nullptr, nullptr, 0, 0); }},
      {"LnaSetPosMP", lnawire::kProcSetPos,
       [&] { return LnaSetPosMP(s, 1, 1, 0, status, 1, 0, nullptr, b, nullptr, nullptr, 0, 0); }},
      {"LnaBulkOperationsMP", lnawire::kProcBulkOperations,
       [&] {
         // The fetches before this wrote into ids, so the row to be added and its length are set
         // again.
         ids[0] = 2;
         idLengths[0] = 4;
         return LnaBulkOperationsMP(s, 4, status, 0, nullptr, b, nullptr, 0);
       }},
      {"LnaParamDataSP", lnawire::kProcParamData,
       [&] {
         uint32_t n = 0;
         return LnaParamDataSP(s, &n, 0, 0, nullptr, 0);
       }},
      {"LnaPutLongDataSP", lnawire::kProcPutLongData, [&] { return LnaPutLongDataSP(s, kCChar, "ab", 2, 0); }},
      {"LnaSetCursorNameSP", lnawire::kProcSetCursorName, [&] { return LnaSetCursorNameSP(s, "c1"); }},
      {"LnaMoreResultsSP", lnawire::kProcMoreResults,
       [&] {
         // No further result is a fair answer for this statement; what counts is that the request
         // was sent.
         const int32_t rc = LnaMoreResultsSP(s, 0);
         return rc == kLnaNoData ? kLnaSuccess : rc;
       }},
      {"LnaMoreResultsMP", lnawire::kProcMoreResultsMP,
       [&] {
         ServerColumnDesc* d = nullptr;
         uint16_t n = 0;
         uint32_t rows = 0;
         const int32_t rc = LnaMoreResultsMP(s, &d, &n, &rows, 0);
         MemFree(d);
         return rc == kLnaNoData ? kLnaSuccess : rc;
       }},
      {"LnaCancelSP", lnawire::kProcCancelStmt, [&] { return LnaCancelSP(s); }},
      {"LnaGetInfoSP", lnawire::kProcGetInfo,
       [&] {
         char info[64];
         uint32_t length = 0;
         uint16_t type = 0;
         return LnaGetInfoSP(c, 16, info, sizeof info, &length, &type);
       }},
      {"LnaTransactSP", lnawire::kProcTransact, [&] { return LnaTransactSP(c, 0); }},
      {"LnaFreeStmtSP", lnawire::kProcFreeStmt, [&] { return LnaFreeStmtSP(s, 0); }},
      {"LnaColumnsSP", lnawire::kProcColumns, [&] { return catalog(LnaColumnsSP(s, nullptr, nullptr, "p", nullptr, &d, &n, 0)); }},
      {"LnaTablesSP", lnawire::kProcTables, [&] { return catalog(LnaTablesSP(s, nullptr, nullptr, "p", 0, &d, &n, 0)); }},
      {"LnaStatisticsSP", lnawire::kProcStatistics,
       [&] { return catalog(LnaStatisticsSP(s, nullptr, nullptr, "p", 1, 0, &d, &n, 0)); }},
      {"LnaPrimaryKeysSP", lnawire::kProcPrimaryKeys,
       [&] { return catalog(LnaPrimaryKeysSP(s, nullptr, nullptr, "p", &d, &n, 0)); }},
      {"LnaForeignKeysSP", lnawire::kProcForeignKeys,
       [&] { return catalog(LnaForeignKeysSP(s, nullptr, nullptr, "p", nullptr, nullptr, nullptr, &d, &n, 0)); }},
      {"LnaProceduresSP", lnawire::kProcProcedures,
       [&] { return catalog(LnaProceduresSP(s, nullptr, nullptr, "x", &d, &n, 0)); }},
      {"LnaProcedureColumnsSP", lnawire::kProcProcedureColumns,
       [&] { return catalog(LnaProcedureColumnsSP(s, nullptr, nullptr, "x", nullptr, &d, &n, 0)); }},
      {"LnaSpecialColumnsSP", lnawire::kProcSpecialColumns,
       [&] { return catalog(LnaSpecialColumnsSP(s, 1, nullptr, nullptr, "p", 0, 1, &d, &n, 0)); }},
      {"LnaAllocStmtSP", lnawire::kProcAllocStmt,
       [&] {
         // The server statement comes with the statement's first request.
         LnaStatement* other = nullptr;
         // Allocation alone sends nothing for the new statement, so naming its cursor brings the
         // request out. The statement is dropped whatever the result.
         int32_t rc = LnaAllocStmtSP(c, &other);
         if (rc == kLnaSuccess) rc = LnaSetCursorNameSP(other, "c2");
         LnaDropStmt(other);
         return rc;
       }},
      {"LnaDisconnectSP", lnawire::kProcDisconnect, [&] { return LnaDisconnectSP(c); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The engine's record runs on through all cases, so only entries after this mark count; an
    // earlier use of the same procedure cannot pass for this one.
    const size_t before = lnatest::procedures(*f.e).size();
    EXPECT_EQ(k.call(), kLnaSuccess);
    const std::vector<long> sent = lnatest::procedures(*f.e);
    ASSERT_GT(sent.size(), before);
    // A search and not an exact match, since one call may send several requests, as the allocation
    // case does.
    EXPECT_NE(std::find(sent.begin() + static_cast<long>(before), sent.end(), k.procedure), sent.end());
  }
  EXPECT_EQ(lnatest::procedures(*f.e).front(), lnawire::kProcConnect);
  // Uses the statement's server id after the disconnect, so the statement object must outlive it.
  EXPECT_EQ(rowsOf(*f.e, s).empty(), false);
}

}  // namespace

namespace {

// Output parameters of the call form come back into the driver's
// records: values cut to their buffers, lengths as the server gave them,
// NULL as -1 with the buffer untouched; executed directly and prepared.
ODBC_CHILD_TEST(OdbcExec, OutputParameters) {
  // The script stands in for two procedures: column n of the SELECT becomes parameter n, and ?n is
  // the caller's value for it. With 21 and "abc", calc yields 21, 42, abc, ABCxyz and NULL.
  Fixture f;
  ASSERT_TRUE(f.open(dir, "UID=u1;PWD=p1;",
                     R"js(, "calls": {"calc": "SELECT ?1, ?1 * 2, ?3, upper(?3) || 'xyz', NULL",
                                      "ret": "SELECT ?2 + 100, ?2"})js"));
  // Starts from the input form with length 0 and changes the type: 4 for an output parameter, 5
  // for the return value of the call.
  auto output = [](uint16_t number, uint16_t type, int16_t cType, void* value, uint32_t bufferLength) {
    LnaDriverParam p = input(number, cType, value, bufferLength, 0);
    p.paramType = type;
    return p;
  };
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    // Gives both ways of executing one signature, so that the same checks serve each. The
    // descriptions that come back are freed unread.
    auto call = [&](const char* sql, uint16_t n, const LnaDriverParam* in, uint16_t m, LnaDriverParam* out) {
      int32_t rows = 0;
      if (!prepared) {
        ServerColumnDesc* columns = nullptr;
        ServerParamDesc* descs = nullptr;
        uint16_t columnCount = 0, paramCount = 0, kind = 0;
        const int32_t rc = LnaExecDirectMP(f.h().s, sql, &columns, &columnCount, &descs, &paramCount, n, in, m, out,
                                           &rows, 0, &kind);
        MemFree(columns);
        MemFree(descs);
        return rc;
      }
      ServerColumnDesc* columns = nullptr;
      ServerParamDesc* descs = nullptr;
      uint16_t columnCount = 0, paramCount = 0;
      // Signed here and unsigned in the direct branch, because the two functions take different
      // pointer types.
      int16_t kind = 0;
      int32_t rc = LnaPrepareMP(f.h().s, sql, &columns, &columnCount, &descs, &paramCount, 0, &kind);
      MemFree(columns);
      MemFree(descs);
      if (rc == kLnaSuccess) rc = LnaExecuteMP(f.h().s, n, in, m, out, &rows, 0);
      return rc;
    };
    int32_t base = 21;
    char text[8] = "abc";
    // Inputs are 1 and 3, outputs 2, 4 and 5: a parameter is matched by its number, not by its
    // place in the array.
    const LnaDriverParam in[2] = {input(1, kCLong, &base, 4, 4), input(3, kCChar, text, 8, kLengthNullTerminated)};
    int32_t twice = -1;
    char cut[4];
    // The text shows whether a NULL leaves the buffer alone.
    char null[8] = "keep";
    LnaDriverParam out[3] = {output(2, 4, kCLong, &twice, 4), output(4, 4, kCChar, cut, sizeof cut),
                             output(5, 4, kCChar, null, sizeof null)};
    ASSERT_EQ(call("{call calc(?, ?, ?, ?, ?)}", 2, in, 3, out), kLnaSuccess);
    EXPECT_EQ(twice, 42);
    EXPECT_EQ(out[0].length, 4);
    EXPECT_STREQ(cut, "ABC");
    // The full length of ABCxyz, though only three characters fitted; comparing it with the buffer
    // size is how a caller notices the cut.
    EXPECT_EQ(out[1].length, 6);
    EXPECT_STREQ(null, "keep");
    EXPECT_EQ(out[2].length, -1);

    int32_t seven = 7, result = 0;
    const LnaDriverParam arg = input(2, kCLong, &seven, 4, 4);
    LnaDriverParam ret = output(1, 5, kCLong, &result, 4);
    ASSERT_EQ(call("{? = call ret(?)}", 1, &arg, 1, &ret), kLnaSuccess);
    // The single input has number 2, so the return value is 7 + 100.
    EXPECT_EQ(result, 107);
    EXPECT_EQ(f.h().s->outputParams, nullptr);  // the descriptors last one request
  }
  // What the engine received for the output descriptors: the flag only.
  const auto frames = lnatest::frames(*f.e, lnawire::kProcExecDirect);
  ASSERT_FALSE(frames.empty());
  // The first frame belongs to the direct pass. Its value part ends in zeros although twice held
  // -1, so the content of an output buffer is not sent.
  EXPECT_NE(frames[0].field("decoded").find("('param' 2 4 4 4 0 4 ('value' 4 0 0))"), std::string::npos)
      << frames[0].field("decoded");
}

}  // namespace

namespace {

// Execute of a prepared SELECT takes the form with first rows for single
// rows (rowset size 1) only, and a fetch then reads its row from the
// reply.
ODBC_CHILD_TEST(OdbcExec, PreparedFormChoice) {
  struct Case {
    uint32_t rowsetSize;
    long procedure;
  };
  // Everything but the rowset size is the same in both cases, so it alone decides the form.
  const Case cases[] = {{1, lnawire::kProcExecute2}, {2, lnawire::kProcExecute}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rowsetSize);
    Fixture f;
    // Array fetch is on and the engine puts one row into its execute reply.
    ASSERT_TRUE(f.open(dir, "UID=u1;PWD=p1;ArrayFetchOn=1;", R"js(, "first_rows": 1)js"));
    LnaStatement* s = f.h().s;
    ASSERT_EQ(run(s, "INSERT INTO p VALUES (4, 'four')"), kLnaSuccess);
    ASSERT_EQ(LnaSetStmtOptionSP(s, 9, reinterpret_cast<void*>(uintptr_t{k.rowsetSize}), kValueInt32), kLnaSuccess);
    ServerColumnDesc* columns = nullptr;
    ServerParamDesc* descs = nullptr;
    uint16_t columnCount = 0, paramCount = 0;
    int16_t kind = 0;
    ASSERT_EQ(LnaPrepareMP(s, "SELECT id, name FROM p", &columns, &columnCount, &descs, &paramCount, 0, &kind),
              kLnaSuccess);
    MemFree(columns);
    MemFree(descs);
    int32_t rows = 0;
    ASSERT_EQ(LnaExecuteMP(s, 0, nullptr, 0, nullptr, &rows, 0), kLnaSuccess);
    // The INSERT above was executed directly and is in neither count.
    EXPECT_EQ(lnatest::frames(*f.e, k.procedure).size(), 1u);
    EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcExecute).size() + lnatest::frames(*f.e, lnawire::kProcExecute2).size(),
              1u);
    // With two rows in the rowset the plain form was sent, so there is no row in the reply to
    // fetch.
    if (k.rowsetSize != 1) continue;
    int32_t id = 0, idLength = 0;
    char name[8] = {};
    int32_t nameLength = 0;
    LnaBinding b[2] = {{kCLong, &id, 4, &idLength, nullptr, nullptr, 0, nullptr},
                       {kCChar, name, 8, &nameLength, nullptr, nullptr, 0, nullptr}};
    uint16_t status = 9;
    uint32_t fetched = 0;
    ASSERT_EQ(LnaExtendedFetchMP(s, 1, 0, &fetched, &status, 0, b, nullptr, 0), kLnaSuccess);
    EXPECT_EQ(id, 4);
    EXPECT_STREQ(name, "four");
    // The row came out of the execute reply: no fetch request was recorded.
    EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcExtendedFetch).size(), 0u);
    // The table has one row, and the end of the result is also known without asking the server.
    EXPECT_EQ(LnaExtendedFetchMP(s, 1, 0, &fetched, &status, 0, b, nullptr, 0), kLnaNoData);
    EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcExtendedFetch).size(), 0u);
  }
}

}  // namespace
