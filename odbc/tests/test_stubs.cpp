// The procedure stubs against the SQL test engine, whose decoder of every
// procedure is its own: each request as the engine read it, each reply as
// the stub handed it on, and the replies a stub must refuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "stubtest.h"

namespace {

// The value borrows the text rather than copying it, so the text must outlive it and the value
// must not go to a freeing function. The const_cast only suits the non-const field. A negative
// length is passed through as a marker: -3 stands for zero-terminated text, -1 for null.
LnaValue charValue(const char* text, int32_t length) {
  LnaValue v{};
  v.cType = kCChar;
  v.length = length;
  v.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  return v;
}

// Four bytes of data with their matching length. Cases that need a null or a deferred long take
// this value and overwrite length with -1 or -2 afterwards, leaving the number in place.
LnaValue longValue(uint32_t x) {
  LnaValue v{};
  v.cType = kCLong;
  v.length = 4;
  v.value.u32 = x;
  return v;
}

// A null pointer becomes a readable word, because building a std::string from null is undefined
// and would end the run instead of failing one check. The bytes are read up to their first zero.
std::string text(const uint8_t* bytes) { return bytes != nullptr ? reinterpret_cast<const char*>(bytes) : "<null>"; }

// Joins the names with commas so one comparison covers both the order and the number of columns:
// two columns a and b give "a,b". With n at zero the array is not touched, so a null array is fine
// then.
std::string names(const ServerColumnDesc* c, uint16_t n) {
  std::string out;
  for (uint16_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + c[i].name;
  return out;
}

// One table entry, used in two passes: call runs first for every entry, and procedure and decoded
// are compared afterwards by position. An entry therefore has to send exactly one request, or
// every later comparison is shifted.
struct Case {
  const char* what;
  uint32_t procedure;
  const char* decoded;  // the engine's reading of the request
  std::function<void(LnaSession*)> call;  // runs the stub and checks what it handed on
};

}  // namespace

// All cases share one session and one engine, so their order matters. Statement 5 keeps its state
// from case to case, the table t1 made by one case is filled and read by later ones, and the
// diagnostics case counts the failures before it.
ODBC_CHILD_TEST(OdbcStubs, EveryRequestAsTheEngineReadsItAndEveryReply) {
  stubtest::prepareStore();
  // The two options answer the read cases below: 101 comes back as the text "on" and 9 as the long
  // 42. The earlier case that sets 101 to 'abc' does not change the answer expected for 101.
  auto e = stubtest::startEngine(dir, R"("options": {"101": "on", "9": 42})");
  ASSERT_TRUE(e);
  // The engine's port is known only once it has started, and the session is opened by name, so the
  // mapping has to be made between the two.
  stubtest::mapName("srv", e->port4());
  LnaSession* s = stubtest::openSession("srv");
  ASSERT_NE(s, nullptr) << GetThreadErrorCode();

  // Static because the case lambdas capture nothing and can only name objects with static storage.
  // The bytes are already in wire order and reach the engine unchanged as x'000100020003'.
  static uint8_t ops[6] = {0, 1, 0, 2, 0, 3};  // three u16 elements as the caller lays them out
  const std::vector<Case> cases = {
      {"allocate", 1, "[7]",
       [](LnaSession* s) {
         // Zero beforehand, so a handle of at least 1 proves the stub stored the reply. The later
         // cases do not use this handle; they pass the fixed statement number 5.
         uint32_t h = 0;
         EXPECT_EQ(_rpcLnaAllocStmtSP(s, 7, &h), 0);
         EXPECT_GE(h, 1u);
       }},
      {"cancel statement", 4, "[5]", [](LnaSession* s) { EXPECT_EQ(_rpcLnaCancelStmtSP(s, 5), 0); }},
      {"free", 18, "[5 2]", [](LnaSession* s) { EXPECT_EQ(_rpcLnaFreeStmtSP(s, 5, 2), 0); }},
      {"transact", 46, "[7 1]", [](LnaSession* s) { EXPECT_EQ(_rpcLnaTransactSP(s, 7, 1), 0); }},
      {"cursor name", 34, "[5 'C1']", [](LnaSession* s) { EXPECT_EQ(_rpcLnaSetCursorNameSP(s, 5, "C1"), 0); }},
      {"null cursor name", 34, "[5 null]",
       [](LnaSession* s) { EXPECT_EQ(_rpcLnaSetCursorNameSP(s, 5, nullptr), 0); }},
      {"connect option, zero-terminated text", 33, "[7 101 ('value' 1 -3 'abc')]",
       [](LnaSession* s) {
         // The marker -3 itself travels as the length, and the stub measures the text on its own:
         // the engine reads -3 followed by the three characters.
         const LnaValue v = charValue("abc", -3);
         EXPECT_EQ(_rpcLnaSetConnectOptionSP(s, 7, 101, &v), 0);
       }},
      {"connect attribute", 83, "[7 102 ('value' 4 4 5) 4]",
       [](LnaSession* s) {
         // In the engine's reading the first 4 is the C type, the second the value's length and 5
         // the number. The 4 after the bracket is the call's last argument, sent as a field of its
         // own.
         const LnaValue v = longValue(5);
         EXPECT_EQ(_rpcLnaSetConnectAttrSP(s, 7, 102, &v, 4), 0);
       }},
      {"statement option, null text", 35, "[5 0 ('value' 1 -1 null)]",
       [](LnaSession* s) {
         // The length -1 wins over the pointer: the engine reads null, and the word passed here
         // must not show up in the request.
         const LnaValue v = charValue("ignored", -1);
         EXPECT_EQ(_rpcLnaSetStmtOptionSP(s, 5, 0, &v), 0);
       }},
      {"statement attribute 19, array form", 81, "[5 19 ('values' -17 2 x'000100020003') 6]",
       [](LnaSession* s) {
         // Three elements of 2 bytes make the 6 passed as the last argument. The element count
         // turns the reading from 'value' into 'values', where one type and one element length
         // precede a single block of bytes.
         LnaValue v{};
         v.cType = kCUShort;
         v.length = 2;
         v.elementCount = 3;
         v.value.bytes = ops;
         EXPECT_EQ(_rpcLnaSetStmtAttrSP(s, 5, 19, &v, 6), 0);
       }},
      {"statement attribute, null long still carries its bytes", 81, "[5 4 ('value' 4 -1 9) 4]",
       [](LnaSession* s) {
         // Unlike null text, a null number still sends its four bytes, so the engine reads -1 and
         // then 9. A reader that skipped them would misplace every field that follows.
         LnaValue v = longValue(9);
         v.length = -1;
         EXPECT_EQ(_rpcLnaSetStmtAttrSP(s, 5, 4, &v, 4), 0);
       }},
      {"long data", 32, "[5 ('value' 1 3 'xyz') 1]",
       [](LnaSession* s) {
         // With a length of zero or more, that many bytes are sent and no terminator is looked
         // for.
         const LnaValue v = charValue("xyz", 3);
         EXPECT_EQ(_rpcLnaPutLongDataSP(s, 5, &v, 1), 0);
       }},
      {"connect option read", 19, "[7 101]",
       [](LnaSession* s) {
         // The stub allocates the array and the caller owns it, so it is released with the count
         // that came with it. A failing ASSERT inside the lambda leaves only this case; the loop
         // carries on with the next.
         LnaValue* v = nullptr;
         uint32_t n = 0;
         EXPECT_EQ(_rpcLnaGetConnectOptionSP(s, 7, 101, &v, &n), 0);
         ASSERT_EQ(n, 1u);
         EXPECT_EQ(v[0].cType, kCChar);
         EXPECT_EQ(v[0].length, 2);
         EXPECT_EQ(text(v[0].value.bytes), "on");
         LnaValuesFree(v, n);
       }},
      {"information", 20, "[7 16 256]",
       [](LnaSession* s) {
         // The length is an output separate from the value: 4 for "main", which leaves out the
         // terminator.
         LnaValue* v = nullptr;
         uint32_t n = 0, length = 0;
         EXPECT_EQ(_rpcLnaGetInfoSP(s, 7, 16, 256, &v, &n, &length), 0);
         ASSERT_EQ(n, 1u);
         EXPECT_EQ(text(v[0].value.bytes), "main");
         EXPECT_EQ(length, 4u);
         LnaValuesFree(v, n);
       }},
      {"statement attribute read", 22, "[5 9]",
       [](LnaSession* s) {
         LnaValue* v = nullptr;
         uint32_t n = 0;
         EXPECT_EQ(_rpcLnaGetStmtAttrSP(s, 5, 9, &v, &n), 0);
         ASSERT_EQ(n, 1u);
         EXPECT_EQ(v[0].cType, kCLong);
         EXPECT_EQ(v[0].value.u32, 42u);
         LnaValuesFree(v, n);
       }},
      {"long data read", 21, "[5 2 1 100 0]",
       [](LnaSession* s) {
         // Here the caller supplies the value itself and the stub fills it, instead of returning
         // an array. In the reading, 2 is followed by the C type 1, the size 100 and the final 0.
         LnaValue v{};
         uint32_t length = 0;
         EXPECT_EQ(_rpcLnaGetLongDataSP(s, 5, 2, kCChar, 100, &v, &length, 0), 0);
         EXPECT_EQ(text(v.value.bytes), "long data");
         EXPECT_EQ(length, 9u);
         // Releases the data the value points to; the value is a local and must not be freed
         // itself.
         LnaValueFreeData(&v, 0);
       }},
      {"next result", 23, "[5 1]", [](LnaSession* s) { EXPECT_EQ(_rpcLnaMoreResultsSP(s, 5, 1), -16); }},
      {"next result with description", 76, "[5 0]",
       [](LnaSession* s) {
         // A pointer of 1 and a count of 9 are marks that are never dereferenced. They show that
         // the outputs are cleared even though the call ends with -16 rather than 0.
         ServerColumnDesc* c = reinterpret_cast<ServerColumnDesc*>(1);
         uint16_t n = 9;
         uint32_t rows = 9;
         EXPECT_EQ(_rpcLnaMoreResultsMP(s, 5, &c, &n, &rows, 0), -16);
         EXPECT_EQ(c, nullptr);
         EXPECT_EQ(n, 0);
       }},
      {"data at execution, positioned", 24, "[5 1 2 ('data' 3 x'616263')]",
       [](LnaSession* s) {
         // A call with a block also sends the 1 and the 2. The next case passes no block, and then
         // the statement number alone goes out although the same two arguments exist.
         LnaDataBlock b = stubtest::dataBlock("abc");
         uint32_t number = 9;
         LnaDataBlock reply{};
         EXPECT_EQ(_rpcLnaParamDataSP(s, 5, 1, 2, &b, &number, &reply), 0);
         EXPECT_EQ(b.bytes, nullptr);  // the stub took the sent block
         EXPECT_EQ(number, 0u);
         EXPECT_EQ(reply.bytes, nullptr);
       }},
      {"data at execution", 24, "[5]",
       [](LnaSession* s) { EXPECT_EQ(_rpcLnaParamDataSP(s, 5, 0, 0, nullptr, nullptr, nullptr), 0); }},
      {"prepare", 25, "[5 'SELECT ? FROM t1' 0]",
       [](LnaSession* s) {
         ServerColumnDesc* c = nullptr;
         ServerParamDesc* p = nullptr;
         // The counts start at values the reply does not contain, so a stub that left one alone
         // would be noticed. No earlier case has created t1, and still the call succeeds with one
         // parameter and no columns.
         uint16_t nc = 9, np = 0, kind = 9;
         EXPECT_EQ(_rpcLnaPrepareMP(s, 5, "SELECT ? FROM t1", &c, &nc, &p, &np, &kind, 0), 0);
         EXPECT_EQ(c, nullptr);
         EXPECT_EQ(nc, 0);
         // Stops the case before p[0] is read if no parameter description came.
         ASSERT_EQ(np, 1);
         EXPECT_EQ(p[0].sqlType, 12);
         EXPECT_EQ(p[0].size, 255u);
         EXPECT_EQ(p[0].nullable, 1);
         EXPECT_EQ(kind, 0);
         MemFree(p);
       }},
      {"direct execution with a parameter", 13,
       "[5 'CREATE TABLE t1 (a INTEGER, b VARCHAR(10))' ('list' 1 [('param' 1 1 4 10 0 4 ('value' 4 4 9))]) "
       "('list' 0 null) 0]",
       [](LnaSession* s) {
         // The record's fields appear in the reading in this order, except for the trailing 0,
         // which is not among them. The second list is left empty and reads as a count of 0 and
         // null.
         LnaParamRecord r{1, 1, 4, 10, 0, 4, longValue(9), 0};
         LnaParamList params{1, &r, 0, 1}, second{};
         LnaParamList* lists = nullptr;
         uint32_t nLists = 9, rows = 0;
         EXPECT_EQ(_rpcLnaExecDirectMP(s, 5, "CREATE TABLE t1 (a INTEGER, b VARCHAR(10))", &params, &second, nullptr,
                                       nullptr, nullptr, nullptr, &lists, &nLists, &rows, nullptr, 0),
                   0);
         // Neither 0 nor 1 from the initializer is 4, so the call writes to the caller's own list.
         // That list therefore has to be modifiable.
         EXPECT_EQ(params.formatLevel, 4);
         EXPECT_EQ(lists, nullptr);
         EXPECT_EQ(nLists, 0u);
       }},
      {"direct execution, insert", 13, "[5 'INSERT INTO t1 VALUES (1, 'x')' ('list' 0 null) ('list' 0 null) 0]",
       [](LnaSession* s) {
         // Null list pointers give the same request as empty lists, ('list' 0 null). The row
         // inserted here is the one that the SELECT, the second execute form and the block fetch
         // later count on.
         uint32_t rows = 0;
         EXPECT_EQ(_rpcLnaExecDirectMP(s, 5, "INSERT INTO t1 VALUES (1, 'x')", nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, &rows, nullptr, 0),
                   0);
         EXPECT_EQ(rows, 1u);
       }},
      {"direct execution, second form", 49, "[5 'SELECT a, b FROM t1' ('list' 0 null) ('list' 0 null) 1]",
       [](LnaSession* s) {
         // The second form can return rows along with the reply, through the extra row block. The
         // column array and the block's bytes are separate allocations, so each needs its own
         // MemFree.
         ServerColumnDesc* c = nullptr;
         uint16_t n = 0;
         uint32_t rows = 0;
         LnaRowBlock first{};
         EXPECT_EQ(_rpcLnaExecDirect2MP(s, 5, "SELECT a, b FROM t1", nullptr, nullptr, &c, &n, nullptr, nullptr,
                                        nullptr, nullptr, &rows, &first, nullptr, 1),
                   0);
         ASSERT_EQ(n, 2);
         EXPECT_EQ(names(c, n), "a,b");
         EXPECT_EQ(c[0].sqlType, 4);
         EXPECT_EQ(c[1].sqlType, 12);
         EXPECT_STREQ(c[1].typeName, "VARCHAR");
         EXPECT_EQ(rows, 0u);  // a SELECT changes no rows
         // The first rows come with the reply: the one row, none after it.
         EXPECT_NE(first.bytes, nullptr);
         // One row of the two columns a and b gives two values.
         EXPECT_EQ(first.valueCount, 2);
         EXPECT_EQ(first.status, -16);
         MemFree(first.bytes);
         MemFree(c);
       }},
      {"execute", 14, "[5 ('list' 0 null) ('list' 0 null) 1]",
       [](LnaSession* s) {
         // The request carries no SQL text, so statement 5 runs the SELECT left by the case
         // before. Empty lists are passed by address here and read the same as null ones.
         LnaParamList empty{};
         uint32_t rows = 9;
         EXPECT_EQ(_rpcLnaExecuteMP(s, 5, &empty, &empty, nullptr, nullptr, &rows, 1), 0);
         EXPECT_EQ(rows, 0u);  // a SELECT changes no rows
       }},
      {"execute, second form", 50, "[5 ('list' 0 null) ('list' 0 null) 0]",
       [](LnaSession* s) {
         // Every output but the row block is null, which tells the stub to decode those parts of
         // the reply without handing them on.
         LnaRowBlock first{};
         EXPECT_EQ(_rpcLnaExecute2MP(s, 5, nullptr, nullptr, nullptr, nullptr, nullptr, &first, 0), 0);
         EXPECT_EQ(first.status, -16);  // the one row came, none follows
         MemFree(first.bytes);
       }},
      {"columns, null patterns", 56, "[5 null null 't1' null 1]",
       [](LnaSession* s) {
         // A null pattern reaches the engine as null, while the tables case below sends an empty
         // one as ''. The two must stay distinct, since they are different requests.
         ServerColumnDesc* c = nullptr;
         uint16_t n = 0;
         EXPECT_EQ(_rpcLnaColumnsSP(s, 5, nullptr, nullptr, "t1", nullptr, &c, &n, 1), 0);
         EXPECT_EQ(names(c, n),
                   "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,"
                   "DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,"
                   "CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE");
         MemFree(c);
       }},
      {"foreign keys", 57, "[5 'a' 'b' 'c' 'd' 'e' 'f' 0]",
       [](LnaSession* s) {
         // Six different letters, so two arguments swapped on the way would show in the reading.
         // The column array is not wanted, yet its count of 14 is still delivered.
         uint16_t n = 0;
         EXPECT_EQ(_rpcLnaForeignKeysSP(s, 5, "a", "b", "c", "d", "e", "f", nullptr, &n, 0), 0);
         EXPECT_EQ(n, 14);
       }},
      {"primary keys", 58, "[5 'q' 'o' 't' 0]",
       [](LnaSession* s) { EXPECT_EQ(_rpcLnaPrimaryKeysSP(s, 5, "q", "o", "t", nullptr, nullptr, 0), 0); }},
      {"procedure columns", 59, "[5 'q' 'o' 'p' 'c' 1]",
       [](LnaSession* s) {
         EXPECT_EQ(_rpcLnaProcedureColumnsSP(s, 5, "q", "o", "p", "c", nullptr, nullptr, 1), 0);
       }},
      {"procedures", 60, "[5 'q' 'o' 'p' 0]",
       [](LnaSession* s) { EXPECT_EQ(_rpcLnaProceduresSP(s, 5, "q", "o", "p", nullptr, nullptr, 0), 0); }},
      {"special columns", 61, "[5 1 'q' 'o' 't' 2 1 0]",
       [](LnaSession* s) {
         // The arguments lie on both sides of the names: 1 comes before 'q', while 2 and 1 follow
         // 't' and come ahead of the closing 0.
         ServerColumnDesc* c = nullptr;
         uint16_t n = 0;
         EXPECT_EQ(_rpcLnaSpecialColumnsSP(s, 5, 1, "q", "o", "t", 2, 1, &c, &n, 0), 0);
         EXPECT_EQ(names(c, n),
                   "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,PSEUDO_COLUMN");
         MemFree(c);
       }},
      {"statistics", 62, "[5 'q' 'o' 't' 0 1 0]",
       [](LnaSession* s) { EXPECT_EQ(_rpcLnaStatisticsSP(s, 5, "q", "o", "t", 0, 1, nullptr, nullptr, 0), 0); }},
      {"tables", 64, "[5 '' 'o' 't%' 3 1]",
       [](LnaSession* s) {
         uint16_t n = 0;
         EXPECT_EQ(_rpcLnaTablesSP(s, 5, "", "o", "t%", 3, nullptr, &n, 1), 0);
         EXPECT_EQ(n, 5);
       }},
      {"block fetch without bindings ends at the count", 66, "[5 1 0 0 0 0]",
       [](LnaSession* s) {
         // With no bindings the request ends after the numbers, and no empty arrays are sent. The
         // 9 is there to be replaced by the one row fetched.
         uint32_t rows = 9;
         LnaDataBlock b{};
         EXPECT_EQ(_rpcLnaExtendedFetchMP(s, 5, 1, 0, 0, 0, 0, nullptr, nullptr, &rows, &b), 0);
         EXPECT_EQ(rows, 1u);
         EXPECT_EQ(b.length, 2u);  // the row's status; no column is bound
         LnaDataBlockFree(&b);
       }},
      {"block fetch with bindings", 66, "[5 2 7 1 0 2 [('bind' 1 10 0) ('bind' 4 4 1)] [('bind' -2 8 0)]]",
       [](LnaSession* s) {
         // The 2 before the array in the call has to match its size, as the pointer does not tell.
         // The bookmark's binding, for column -2, is sent as a list of its own after the others.
         LnaBindRecord bind[2] = {{1, 10, 0}, {4, 4, 1}};
         LnaBindRecord bookmark{-2, 8, 0};
         EXPECT_EQ(_rpcLnaExtendedFetchMP(s, 5, 2, 7, 1, 0, 2, bind, &bookmark, nullptr, nullptr), 0);
       }},
      {"scrolling fetch by bookmark", 80, "[5 8 3 0 1 0 1 ('data' 4 x'01020304')]",
       [](LnaSession* s) {
         // The block is handed over even when nothing is found: its pointer is null after a result
         // of -16, so the caller has nothing left to free.
         LnaDataBlock mark = stubtest::dataBlock(std::string("\x01\x02\x03\x04", 4));
         // No row has that bookmark.
         EXPECT_EQ(_rpcLnaFetchScrollMP(s, 5, 8, 3, 0, 1, 0, 1, &mark, nullptr, nullptr, nullptr, nullptr), -16);
         EXPECT_EQ(mark.bytes, nullptr);
       }},
      {"scrolling fetch, no bookmark for another orientation", 80, "[5 1 0 0 0 1 2 [('bind' 1 10 0)] null]",
       [](LnaSession* s) {
         // With a binding present the place of the bookmark's binding is sent as null. In the case
         // above, without bindings, neither place appears in the request.
         LnaBindRecord bind{1, 10, 0};
         EXPECT_EQ(_rpcLnaFetchScrollMP(s, 5, 1, 0, 0, 0, 1, 2, nullptr, &bind, nullptr, nullptr, nullptr), -16);
       }},
      {"positioned operation", 67, "[5 1 0 0 1 ('list' 0 null) 0 null null 2 [0 1] ('data' 2 x'6162')]",
       [](LnaSession* s) {
         // The stub's argument order is not the wire's: the last argument, 1, is read fifth, ahead
         // of the parameter list. The 2 is the number of elements in rowOps and goes out just
         // before them.
         const uint16_t rowOps[2] = {0, 1};
         LnaDataBlock rows = stubtest::dataBlock("ab");
         LnaDataBlock reply{};
         EXPECT_EQ(_rpcLnaSetPosMP(s, 5, 1, 0, 0, nullptr, 0, nullptr, nullptr, 2, rowOps, &rows, &reply, 1), 0);
         EXPECT_EQ(rows.bytes, nullptr);
         LnaDataBlockFree(&reply);
       }},
      {"bulk operation carries bindings and block twice", 82,
       "[5 4 0 ('list' 0 null) 1 [('bind' 1 10 0)] null ('data' 1 x'7a') [('bind' 1 10 0)] null ('data' 1 x'7a')]",
       [](LnaSession* s) {
         // One binding and one block are passed, and the stub writes both into the request a
         // second time. The final argument, 0, is read third. The failure leaves a diagnostic
         // record that a later case collects.
         LnaBindRecord bind{1, 10, 0};
         LnaDataBlock rows = stubtest::dataBlock("z");
         // "z" is no row block: the engine refuses the add.
         EXPECT_EQ(_rpcLnaBulkOperationsMP(s, 5, 4, nullptr, 1, &bind, nullptr, &rows, nullptr, 0), -20);
       }},
      {"diagnostics of a failed statement", 13, "[5 'SELECT * FROM missing' ('list' 0 null) ('list' 0 null) 0]",
       [](LnaSession* s) {
         // All outputs are null, so only the return value and the thread's code are left to tell a
         // refusal by the server from a broken connection.
         EXPECT_EQ(_rpcLnaExecDirectMP(s, 5, "SELECT * FROM missing", nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, 0),
                   -20);
         EXPECT_EQ(GetThreadErrorCode(), 0);  // the server's failure, not the wire's
       }},
      {"the server's records", 12, "[0 5]",
       [](LnaSession* s) {
         // The two records expected are those of the two failing cases just above. A further case
         // that fails on statement 5 ahead of this one would change the count and the index used
         // below.
         LnaDiagRecord d[4] = {};
         uint16_t n = 0;
         EXPECT_EQ(_rpcLnaErrorSP(s, 0, 5, d, 4, &n), 0);
         // The refused bulk add's record, then the missing table's.
         ASSERT_EQ(n, 2);
         EXPECT_STREQ(d[1].sqlState, "S0002");
         EXPECT_NE(std::string(d[1].message).find("no such table"), std::string::npos) << d[1].message;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call(s);
  }
  // The cancel travels on a session of its own, the disconnect closes ours.
  EXPECT_EQ(_rpcLnaCancelSP("srv", nullptr, 0x101, 5), 0);
  // Last use of s: the disconnect ends the session, which is why no LnaSessionClose follows here
  // as it does in the other tests.
  EXPECT_EQ(_rpcLnaDisconnectSP(s, 7), 0);

  // The engine runs apart from the test, so its log is read only once everything has arrived. The
  // number waited for is two above the requests compared below, because not every message received
  // is a procedure request.
  ASSERT_TRUE(e->waitReceived(cases.size() + 4));
  const auto got = stubtest::requests(*e);
  // An ASSERT, since the indexes below rely on it: one request per case in table order, then the
  // cancel and the disconnect.
  ASSERT_EQ(got.size(), cases.size() + 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].number("procedure"), static_cast<long>(cases[i].procedure));
    // If the engine could not read a request, its own explanation is printed next to the mismatch.
    EXPECT_EQ(got[i].field("decoded"), cases[i].decoded) << got[i].field("decode_error");
  }
  // 0x101 is 257 in the engine's decimal reading.
  EXPECT_EQ(got[cases.size()].field("decoded"), "[257 5]");
  // A different connection number proves that the cancel did not go over the session it is meant
  // to interrupt.
  EXPECT_NE(got[cases.size()].number("conn"), got[0].number("conn"));
  EXPECT_EQ(got[cases.size() + 1].field("decoded"), "[7]");
  NetNameServiceUnbind();
}

// The bytes the Part's examples give, straight from the codecs.
TEST(OdbcValues, WireBytesOfValuesAndLists) {
  ThreadErrorInit();
  struct Row {
    const char* what;
    std::function<int(LnaMsgBuf*)> put;
    // The literals are split where fields meet. For the text of length -3 they are the type 0001,
    // the length fffffffd, then the byte count 00000003 with 616263 for "abc".
    std::string hex;
  };
  // Static for the lambdas that capture nothing, and laid out high byte first, as the array form
  // copies it without converting.
  static uint8_t dozen[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  const std::vector<Row> rows = {
      {"text of length -3", [](LnaMsgBuf* b) { const auto v = charValue("abc", -3); return LnaPutValue(b, &v); },
       "0001" "fffffffd" "00000003616263"},
      {"null text", [](LnaMsgBuf* b) { const auto v = charValue("abc", -1); return LnaPutValue(b, &v); },
       "0001ffffffff"},
      {"null long keeps its bytes",
       [](LnaMsgBuf* b) {
         // Type 4, length ffffffff, then the 7 all the same. The null text above stops right after
         // its length.
         LnaValue v = longValue(7);
         v.length = -1;
         return LnaPutValue(b, &v);
       },
       "0004ffffffff00000007"},
      {"timestamp",
       [](LnaMsgBuf* b) {
         // The length 0x10 covers six 2-byte fields and one 4-byte field, 12 + 4 = 16. Thus 2026
         // becomes 07ea, 21 becomes 0015 and the fraction 500 becomes 000001f4.
         LnaValue v{};
         v.cType = kCTypeTimestamp;
         v.length = 16;
         v.value.timestamp = {2026, 12, 17, 21, 5, 9, 500};
         return LnaPutValue(b, &v);
       },
       "005d00000010" "07ea000c0011001500050009" "000001f4"},
      {"double 1.0",
       [](LnaMsgBuf* b) {
         // The eight bytes are the IEEE 754 form, high byte first.
         LnaValue v{};
         v.cType = kCDouble;
         v.length = 8;
         v.value.f64 = 1.0;
         return LnaPutValue(b, &v);
       },
       "000800000008" "3ff0000000000000"},
      {"array of three longs in one block",
       [](LnaMsgBuf* b) {
         // longValue supplies only the type and the element length here; the data come from the
         // block. Its size is written before it: 3 elements of 4 bytes give 0000000c.
         LnaValue v = longValue(0);
         v.elementCount = 3;
         v.value.bytes = dozen;
         return LnaPutValueArray(b, &v);
       },
       "000400000004" "0000000c000000010000000200000003"},
      {"data at execution stays a basic value in an array",
       [](LnaMsgBuf* b) {
         // The length -2 takes precedence over the element count: the 8 is written as a plain
         // value, with no block size and without following a pointer.
         LnaValue v = longValue(8);
         v.length = -2;
         v.elementCount = 3;
         return LnaPutValueArray(b, &v);
       },
       "0004fffffffe00000008"},
      {"empty parameter list", [](LnaMsgBuf* b) { LnaParamList l{}; return LnaPutParamList(b, &l); },
       "0000ffffffff"},
      {"data block: the length twice",
       [](LnaMsgBuf* b) {
         LnaDataBlock d{2, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("hi"))};
         return LnaPutDataBlock(b, &d);
       },
       "00000002" "00000002" "6869"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh buffer per row, so the comparison sees only that row's bytes.
    LnaMsgBuf* b = LnaMsgBufCreate();
    ASSERT_EQ(r.put(b), 1);
    EXPECT_EQ(qxtest::hex(b->data, b->length), r.hex);
    LnaMsgBufFree(b);
  }
  // A C type the wire does not know is refused both ways.
  LnaMsgBuf* b = LnaMsgBufCreate();
  LnaValue odd{};
  odd.cType = 99;
  // Zero is the failure result, against 1 for the rows above; the reason is left in the thread's
  // error code.
  EXPECT_EQ(LnaPutValue(b, &odd), 0);
  EXPECT_EQ(GetThreadErrorCode(), kErrPutFailed);
  LnaMsgBufFree(b);
}

// Replies that decode to something else than their layout: refused as a
// whole with error word 7, the thread's code from the buffer, nothing
// handed on.
ODBC_CHILD_TEST(OdbcStubs, RepliesTheStubsRefuse) {
  stubtest::prepareStore();
  auto e = stubtest::startEngine(dir);
  ASSERT_TRUE(e);
  stubtest::mapName("srv", e->port4());
  LnaSession* s = stubtest::openSession("srv");
  ASSERT_NE(s, nullptr) << GetThreadErrorCode();
  // The control socket takes one line per request.
  auto script = [&](std::string body) {
    // The scripts below are raw strings that run over several lines. Between JSON tokens a space
    // means the same as a line break, so replacing it keeps the content.
    for (char& ch : body)
      if (ch == '\n') ch = ' ';
    // The body becomes the inside of the script object, so callers pass members such as "errors":
    // [...] without outer braces.
    const std::string answer = e->control("{\"op\": \"script\", \"script\": {\"resume\": false, " + body + "}}");
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test. The whole answer is shown if it fails.
    ASSERT_EQ(answer.rfind("{\"ok\": true", 0), 0u) << answer;
  };
  auto refused = [&](int32_t rc) {
    EXPECT_EQ(rc, -20);
    EXPECT_EQ(s->errorWord, 7u);
    EXPECT_EQ(GetThreadErrorCode(), kErrDecode);
    // Cleared so that the next refusal has to set it anew, and so that the last check on this
    // session can expect zero.
    s->errorWord = 0;
  };
  // One byte more than each stub reads.
  script(R"("procedures": {"AllocStmt": {"extra": true}, "Columns": {"extra": true}, "GetInfo": {"extra": true},
            "Error": {"extra": true}, "FetchScroll": {"extra": true}, "Prepare": {"extra": true}})");
  uint32_t h = 9;
  refused(_rpcLnaAllocStmtSP(s, 1, &h));
  EXPECT_EQ(h, 0u);
  // Marks that must be replaced by null: a caller that frees or reads its output after a refusal
  // would otherwise follow a stray pointer.
  ServerColumnDesc* c = reinterpret_cast<ServerColumnDesc*>(1);
  uint16_t n = 0;
  refused(_rpcLnaColumnsSP(s, 5, nullptr, nullptr, nullptr, nullptr, &c, &n, 0));
  EXPECT_EQ(c, nullptr);
  LnaValue* v = reinterpret_cast<LnaValue*>(1);
  uint32_t nv = 0, len = 0;
  refused(_rpcLnaGetInfoSP(s, 1, 16, 256, &v, &nv, &len));
  EXPECT_EQ(v, nullptr);
  LnaDiagRecord d[2];
  refused(_rpcLnaErrorSP(s, 1, 0, d, 2, &n));
  EXPECT_EQ(n, 0);
  // Null outputs do not spare the stub from decoding: the extra byte is still found and the reply
  // refused.
  refused(_rpcLnaFetchScrollMP(s, 5, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
  refused(_rpcLnaPrepareMP(s, 5, "x", nullptr, nullptr, nullptr, nullptr, nullptr, 0));

  // Procedure 12's bounds: more records than the area, a state of six
  // characters, a text of 269; 268 characters fit.
  const std::string long268(268, 'm');
  // The area d holds two records and three come. The reply is refused rather than cut to the first
  // two.
  script(R"("errors": [{"state": "01000", "text": "a"}, {"state": "01000", "text": "b"},
                       {"state": "01000", "text": "c"}])");
  refused(_rpcLnaErrorSP(s, 1, 0, d, 2, &n));
  script(R"("errors": [{"state": "010000", "text": "a"}])");
  refused(_rpcLnaErrorSP(s, 1, 0, d, 2, &n));
  // The raw string ends inside the JSON text value. The 268 characters and one more "m" are
  // appended, then the quote and brackets are closed, which gives 269.
  script(R"("errors": [{"state": "01000", "text": ")" + long268 + "m\"}]");
  refused(_rpcLnaErrorSP(s, 1, 0, d, 2, &n));
  script(R"("errors": [{"state": "01000", "native": -7, "text": ")" + long268 + "\"}]");
  EXPECT_EQ(_rpcLnaErrorSP(s, 1, 0, d, 2, &n), 0);
  ASSERT_EQ(n, 1);
  // Reading the message as a plain string also shows that a terminator follows the 268 characters.
  EXPECT_EQ(std::string(d[0].message), long268);
  // The field is converted back to signed to see that a negative native code survives the trip.
  EXPECT_EQ(static_cast<int32_t>(d[0].nativeError), -7);

  // Counts that disagree with what came: a column count above the array,
  // a data block shorter than its length, a list whose count is not its
  // array's.
  script(R"("procedures": {"Tables": {"reply": "ffffffff0001"}, "ExtendedFetch": {"reply": "000000000000000500000002aaaa"},
            "Execute": {"reply": "000000010002ffffffff00000000"}})");
  // The bytes ffffffff announce a null array, and 0001 after them claims one column.
  refused(_rpcLnaTablesSP(s, 5, nullptr, nullptr, nullptr, 0, &c, &n, 0));
  LnaDataBlock rows{};
  // The block's length is sent twice and must agree. Here the reply says 00000005, then 00000002,
  // and two bytes follow.
  refused(_rpcLnaExtendedFetchMP(s, 5, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, &rows));
  EXPECT_EQ(rows.bytes, nullptr);
  LnaParamList* lists = nullptr;
  uint32_t nLists = 0;
  // One list is announced, 00000001; its count is 0002 but its array is null, ffffffff.
  refused(_rpcLnaExecuteMP(s, 5, nullptr, nullptr, &lists, &nLists, nullptr, 0));
  EXPECT_EQ(lists, nullptr);

  // A server -20 after an old transport failure: the stub clears the code,
  // so nothing is taken for a communication failure.
  script(R"("procedures": {"Transact": {"rc": -20}})");
  SetThreadErrorCode(133);
  EXPECT_EQ(_rpcLnaTransactSP(s, 1, 0), -20);
  EXPECT_EQ(GetThreadErrorCode(), 0);
  // This separates the two kinds of -20: a reply the stub refuses sets the error word to 7, a
  // failure reported by the server leaves it at zero.
  EXPECT_EQ(s->errorWord, 0u);
  LnaSessionClose(s);
  NetNameServiceUnbind();
}

// The engine's failures of SQL text come back as ODBC 2.x states through
// procedure 12, one record per failure, read once.
ODBC_CHILD_TEST(OdbcStubs, SqlFailuresGiveOdbc2States) {
  stubtest::prepareStore();
  // The table already holds the key 1, so the third statement below runs into a duplicate. The js
  // delimiter is needed because the SQL itself contains a parenthesis followed by a quote, which
  // would end a plain raw string.
  auto e = stubtest::startEngine(dir, R"js("sql": ["CREATE TABLE k (a INTEGER PRIMARY KEY)", "INSERT INTO k VALUES (1)"])js");
  ASSERT_TRUE(e);
  stubtest::mapName("srv", e->port4());
  LnaSession* s = stubtest::openSession("srv");
  ASSERT_NE(s, nullptr) << GetThreadErrorCode();
  const struct {
    const char* sql;
    const char* state;
  } rows[] = {{"SELECT * FROM nowhere", "S0002"}, {"SELEC 1", "37000"}, {"INSERT INTO k VALUES (1)", "23000"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sql);
    EXPECT_EQ(_rpcLnaExecDirectMP(s, 1, r.sql, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0),
              -20);
    // New for each statement, so a state left from the previous one cannot pass for this one's.
    LnaDiagRecord d[2] = {};
    uint16_t n = 0;
    EXPECT_EQ(_rpcLnaErrorSP(s, 0, 1, d, 2, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(d[0].sqlState, r.state);
    // The first read removed the record. A second read still succeeds and reports a count of zero,
    // so an empty result is not an error.
    EXPECT_EQ(_rpcLnaErrorSP(s, 0, 1, d, 2, &n), 0);
    EXPECT_EQ(n, 0);
  }
  LnaSessionClose(s);
  NetNameServiceUnbind();
}
