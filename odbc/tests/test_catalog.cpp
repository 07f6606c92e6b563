// The catalog requests against the SQL test engine: the columns the engine
// derives from SQLite for t(a INTEGER PRIMARY KEY, b TEXT) and a table
// that refers to it, names that stay names, and an asynchronous call.
#include <qlodbcproto/requests.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lnatest.h"
#include "odbctest.h"

namespace {

using lnatest::address;
using lnatest::connect;
using lnatest::engine;
using lnatest::prepareStore;

// This is a list of JSON members without the outer braces, so a test can append more members to
// it, as AsynchronousRequests does. The tests depend on its details: u refers to t for the
// foreign-key row, u_note gives the index row, v is what the view mask finds, and the row 'one' is
// looked for in the dump.
const char* const kSchema =
    R"js("sql": ["CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)",
                 "CREATE TABLE u (id INTEGER PRIMARY KEY, t_a INTEGER REFERENCES t(a), note TEXT)",
                 "CREATE UNIQUE INDEX u_note ON u (note)", "CREATE VIEW v AS SELECT b FROM t",
                 "INSERT INTO t VALUES (1, 'one')"])js";

// Joins the names with commas and gives an empty text for n = 0. Comparing the joined text checks
// the number and order of the columns as well as their names.
std::string names(const ServerColumnDesc* c, uint16_t n) {
  std::string out;
  for (uint16_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(c[i].name);
  return out;
}

using lnatest::Conn;

using Request = std::function<int32_t(LnaStatement*, ServerColumnDesc**, uint16_t*)>;

// One catalog request with its expected outcome under both ODBC versions.
struct Case {
  const char* what;
  // The number under which the engine logs the request; the test counts frames by it.
  long procedure;
  // Hides the differing argument lists behind one signature: the lambda fixes the names and
  // options and leaves the statement and the two outputs to the loop.
  Request call;
  const char* odbc3;  // the result's column names
  const char* odbc2;
  const char* rows;  // the rows as the engine's JSON shows them (ODBC 3)
};

// The last argument of the calls is 0, which makes them synchronous, so columns and rows can be
// checked right after the return. The expected rows must match the engine's JSON to the character,
// including the space after each comma.
const Case kCases[] = {
    {"tables", 64,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) { return LnaTablesSP(s, nullptr, nullptr, "%", 1, d, n, 0); },
     "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS", "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,TABLE_TYPE,REMARKS",
     R"([[null, null, "t", "TABLE", null], [null, null, "u", "TABLE", null]])"},
    {"columns", 56,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) { return LnaColumnsSP(s, nullptr, nullptr, "t", nullptr, d, n, 0); },
     "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,"
     "NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_POSITION,"
     "IS_NULLABLE",
     "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,LENGTH,SCALE,RADIX,NULLABLE,"
     "REMARKS",
     R"([[null, null, "t", "a", 4, "INTEGER", 10, 4, 0, 10, 0, null, null, 4, null, null, 1, "NO"], )"
     R"([null, null, "t", "b", -1, "LONGVARCHAR", 1000000000, 1000000000, null, null, 1, null, null, -1, null, )"
     R"(1000000000, 2, "YES"]])"},
    {"primary keys", 58,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) { return LnaPrimaryKeysSP(s, nullptr, nullptr, "t", d, n, 0); },
     "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME",
     "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME", R"([[null, null, "t", "a", 1, null]])"},
    {"foreign keys", 57,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) {
       // Just the primary-key table is named, so the answer lists the keys that refer to t, here
       // u.t_a. ODBC 3 names 14 columns and ODBC 2 names 13, as DEFERRABILITY is missing there.
       return LnaForeignKeysSP(s, nullptr, nullptr, "t", nullptr, nullptr, nullptr, d, n, 0);
     },
     "PKTABLE_CAT,PKTABLE_SCHEM,PKTABLE_NAME,PKCOLUMN_NAME,FKTABLE_CAT,FKTABLE_SCHEM,FKTABLE_NAME,FKCOLUMN_NAME,"
     "KEY_SEQ,UPDATE_RULE,DELETE_RULE,FK_NAME,PK_NAME,DEFERRABILITY",
     "PKTABLE_QUALIFIER,PKTABLE_OWNER,PKTABLE_NAME,PKCOLUMN_NAME,FKTABLE_QUALIFIER,FKTABLE_OWNER,FKTABLE_NAME,"
     "FKCOLUMN_NAME,KEY_SEQ,UPDATE_RULE,DELETE_RULE,FK_NAME,PK_NAME",
     R"([[null, null, "t", "a", null, null, "u", "t_a", 1, 3, 3, null, null, 7]])"},
    {"statistics", 62,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) { return LnaStatisticsSP(s, nullptr, nullptr, "u", 1, 0, d, n, 0); },
     "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,ORDINAL_POSITION,COLUMN_NAME,"
     "ASC_OR_DESC,CARDINALITY,PAGES,FILTER_CONDITION",
     "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,SEQ_IN_INDEX,COLUMN_NAME,"
     "COLLATION,CARDINALITY,PAGES,FILTER_CONDITION",
     R"([[null, null, "u", null, null, null, 0, null, null, null, null, null, null], )"
     R"([null, null, "u", 0, null, "u_note", 3, 1, "note", "A", null, null, null]])"},
    {"special columns", 61,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) {
       // The expected row carries 2 in SCOPE, the same value as the scope passed here, and names
       // a, the primary key of t.
       return LnaSpecialColumnsSP(s, 1, nullptr, nullptr, "t", 2, 1, d, n, 0);
     },
     "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,PSEUDO_COLUMN",
     "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,PRECISION,LENGTH,SCALE,PSEUDO_COLUMN",
     R"([[2, "a", 4, "INTEGER", 10, 4, 0, 1]])"},
    {"procedures", 60,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) { return LnaProceduresSP(s, nullptr, nullptr, "%", d, n, 0); },
     "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,NUM_INPUT_PARAMS,NUM_OUTPUT_PARAMS,NUM_RESULT_SETS,REMARKS,"
     "PROCEDURE_TYPE",
     "PROCEDURE_QUALIFIER,PROCEDURE_OWNER,PROCEDURE_NAME,NUM_INPUT_PARAMS,NUM_OUTPUT_PARAMS,NUM_RESULT_SETS,REMARKS,"
     "PROCEDURE_TYPE",
     "[]"},
    {"procedure columns", 59,
     [](LnaStatement* s, ServerColumnDesc** d, uint16_t* n) {
       // Both patterns match anything, so the empty result shows that SQLite has no stored
       // procedures, not that a name failed to match.
       return LnaProcedureColumnsSP(s, nullptr, nullptr, "%", "%", d, n, 0);
     },
     "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,"
     "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,"
     "CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE",
     "PROCEDURE_QUALIFIER,PROCEDURE_OWNER,PROCEDURE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,TYPE_NAME,PRECISION,LENGTH,"
     "SCALE,RADIX,NULLABLE,REMARKS",
     "[]"},
};

// Every request with an ODBC 3 and an ODBC 2 connect: its procedure, the
// engine's columns and rows, the statement's result columns.
ODBC_CHILD_TEST(OdbcCatalog, EightRequestsFromSqlite) {
  prepareStore(dir);
  auto e = engine(dir, kSchema);
  ASSERT_TRUE(e);
  // Both rounds use the same engine, so its log keeps growing from the first round into the
  // second.
  for (uint32_t version : {3u, 2u}) {
    Conn h;
    // The version is given at connect, hence a new connection and statement in each round.
    ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;", version), kLnaSuccess);
    ASSERT_EQ(LnaAllocStmtSP(h.c, &h.s), 0);
    for (const Case& k : kCases) {
      SCOPED_TRACE(std::string(k.what) + " ODBC " + std::to_string(version));
      // Counted afresh before the call because the log also holds earlier rounds: in the ODBC 2
      // round the count already starts above zero, and just the increase by one is meaningful.
      const size_t before = lnatest::frames(*e, k.procedure).size();
      ServerColumnDesc* d = nullptr;
      uint16_t n = 0;
      ASSERT_EQ(k.call(h.s, &d, &n), 0);
      EXPECT_EQ(names(d, n), version == 2 ? k.odbc2 : k.odbc3);
      EXPECT_EQ(h.s->resultColumnCount, n);
      EXPECT_EQ(lnatest::frames(*e, k.procedure).size(), before + 1);
      // Looked up by the server's statement id, so the rows are those of this statement's latest
      // request.
      const std::string r = lnatest::result(*e, h.s->serverStatementId);
      // The expected rows are written for ODBC 3. The leading key and the closing brace make the
      // search cover the whole member, so a surplus row before or after the expected ones fails
      // the test.
      if (version == 3) {
        EXPECT_NE(r.find("\"rows\": " + std::string(k.rows) + "}"), std::string::npos) << r;
      }
      // The caller owns the column array and frees it once the names have been read.
      MemFree(d);
    }
  }
}

// Names travel as names: a table name holding SQL lists nothing and drops
// nothing; null patterns list everything.
ODBC_CHILD_TEST(OdbcCatalog, NamesStayNames) {
  prepareStore(dir);
  auto e = engine(dir, kSchema);
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  ASSERT_EQ(LnaAllocStmtSP(h.c, &h.s), 0);
  ServerColumnDesc* d = nullptr;
  uint16_t n = 0;
  // Pasted into SQL text, the quote would end the literal, the next statement would drop t, and
  // the dashes would turn the rest into a comment.
  const char* hostile = "'; DROP TABLE t; --";
  // The lambdas capture by reference and share d and n, so the array must be freed after one call
  // and before the next. The third call pairs the real table t with the odd column name, which
  // tests the column pattern by itself.
  const std::function<int32_t()> calls[] = {
      [&] { return LnaTablesSP(h.s, nullptr, nullptr, hostile, 0, &d, &n, 0); },
      [&] { return LnaColumnsSP(h.s, nullptr, nullptr, hostile, nullptr, &d, &n, 0); },
      [&] { return LnaColumnsSP(h.s, nullptr, nullptr, "t", hostile, &d, &n, 0); },
      [&] { return LnaPrimaryKeysSP(h.s, nullptr, nullptr, hostile, &d, &n, 0); },
      [&] { return LnaStatisticsSP(h.s, nullptr, nullptr, hostile, 1, 0, &d, &n, 0); },
      [&] { return LnaForeignKeysSP(h.s, nullptr, nullptr, hostile, nullptr, nullptr, hostile, &d, &n, 0); },
      [&] { return LnaSpecialColumnsSP(h.s, 1, nullptr, nullptr, hostile, 2, 1, &d, &n, 0); },
  };
  // Such a name is no error: the request must succeed and yield an empty row list.
  for (const auto& call : calls) {
    ASSERT_EQ(call(), 0);
    MemFree(d);
    const std::string r = lnatest::result(*e, h.s->serverStatementId);
    EXPECT_NE(r.find("\"rows\": []"), std::string::npos) << r;
  }
  // The dump shows that both the table and its row survived. The space after t in the search text
  // keeps a longer table name from matching.
  const std::string dump = lnatest::dump(*e);
  EXPECT_NE(dump.find("CREATE TABLE t "), std::string::npos) << dump;
  EXPECT_NE(dump.find("'one'"), std::string::npos) << dump;
  // Null patterns: both tables' columns; the table-type mask picks views.
  ASSERT_EQ(LnaColumnsSP(h.s, nullptr, nullptr, nullptr, nullptr, &d, &n, 0), 0);
  MemFree(d);
  const std::string all = lnatest::result(*e, h.s->serverStatementId);
  // The quotes belong to the search text, so "a" is not found inside "t_a". Columns of both t and
  // u must appear.
  for (const char* column : {"\"a\"", "\"b\"", "\"id\"", "\"t_a\"", "\"note\""})
    EXPECT_NE(all.find(column), std::string::npos) << column;
  // Mask 2 yields the view alone, whereas mask 1 in kCases yields the two tables.
  ASSERT_EQ(LnaTablesSP(h.s, nullptr, nullptr, nullptr, 2, &d, &n, 0), 0);
  MemFree(d);
  EXPECT_NE(lnatest::result(*e, h.s->serverStatementId).find(R"("rows": [[null, null, "v", "VIEW", null]])"),
            std::string::npos);
  // The mask travels as given.
  const auto tables = lnatest::frames(*e, lnawire::kProcTables);
  // The last frame is taken because the first call of the list above also sent a tables request.
  // The final 0 is the asynchronous argument; the foreign-key call below shows 1 in that place.
  EXPECT_EQ(tables.back().field("decoded"), "[" + std::to_string(h.s->serverStatementId) + " null null null 2 0]");
}

// An asynchronous request: -14 first, then the columns once, and six
// string copies of a foreign-key call released at collection.
ODBC_CHILD_TEST(OdbcCatalog, AsynchronousRequests) {
  prepareStore(dir);
  std::string script = kSchema;
  // The delays hold back the answers to both requests, so the first calls find them pending. The
  // text starts with a comma because it continues the member list of kSchema.
  script += R"js(, "procedures": {"57": {"delay": 300}, "64": {"delay": 300}})js";
  auto e = engine(dir, script);
  ASSERT_TRUE(e);
  Conn h;
  ASSERT_EQ(connect(h.c, address(e->port4()), "UID=u1;PWD=p1;"), kLnaSuccess);
  ASSERT_EQ(LnaAllocStmtSP(h.c, &h.s), 0);
  ServerColumnDesc* d = nullptr;
  uint16_t n = 0;
  ASSERT_EQ(LnaTablesSP(h.s, nullptr, nullptr, "t", 0, &d, &n, 1), kLnaStillExecuting);
  // The pending call is kept on the statement, which is how the next call recognises a poll.
  ASSERT_NE(h.s->asyncBlock, nullptr);
  int32_t rc = kLnaStillExecuting;
  // The poll passes a null table name, yet the result checked below contains "t": the arguments of
  // the first call count. The lambda stores each return code in rc, so the final one is still
  // there after the wait.
  ASSERT_TRUE(qxtest::waitUntil(
      [&] { return (rc = LnaTablesSP(h.s, nullptr, nullptr, nullptr, 0, &d, &n, 1)) != kLnaStillExecuting; },
      20000));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n, 5);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d[2].name, "TABLE_NAME");
  EXPECT_EQ(h.s->resultColumnCount, 5);
  MemFree(d);
  // Collecting the answer clears the pending call, which lets the statement start the foreign-key
  // request below.
  EXPECT_EQ(h.s->asyncBlock, nullptr);
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcTables).size(), 1u) << "the polls sent nothing";
  EXPECT_NE(lnatest::result(*e, h.s->serverStatementId).find("\"t\""), std::string::npos);
  // Six copies of the foreign-key call.
  const std::string pk = "t", fk = "u";
  ASSERT_EQ(LnaForeignKeysSP(h.s, "a", "b", pk.c_str(), "d", "e", fk.c_str(), &d, &n, 1), kLnaStillExecuting);
  // The slots follow the argument order, so slot 2 holds the primary-key table and slot 5 the
  // foreign-key table.
  for (uint32_t i = 0; i < 6; ++i) ASSERT_NE(h.s->asyncBlock->strings[i], nullptr) << i;
  // Compares pointers, not text: the pending call must hold its own copy, because the caller may
  // change or release its string before the answer arrives.
  EXPECT_NE(h.s->asyncBlock->strings[2], pk.c_str());
  ASSERT_TRUE(qxtest::waitUntil(
      [&] {
        return (rc = LnaForeignKeysSP(h.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &n, 1)) !=
               kLnaStillExecuting;
      },
      20000));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n, 14);
  MemFree(d);
  // The frame carries the six names of the first call in order, although the polls passed nulls.
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcForeignKeys)[0].field("decoded"),
            "[" + std::to_string(h.s->serverStatementId) + " 'a' 'b' 't' 'd' 'e' 'u' 1]");
  // AsyncEnable off: the same request runs at once.
  Conn off;
  // The last argument below is still 1, but the connection's setting overrides it: the call
  // returns 0 with the columns, despite the engine's delay.
  ASSERT_EQ(connect(off.c, address(e->port4()), "UID=u1;PWD=p1;AsyncEnable=off;"), kLnaSuccess);
  ASSERT_EQ(LnaAllocStmtSP(off.c, &off.s), 0);
  EXPECT_EQ(LnaTablesSP(off.s, nullptr, nullptr, "t", 0, &d, &n, 1), 0);
  MemFree(d);
  // Broken: 5112 at the request's location, nothing sent.
  off.c->broken = 1;
  EXPECT_EQ(LnaColumnsSP(off.s, nullptr, nullptr, "t", nullptr, &d, &n, 0), kLnaFailure);
  // The flag sits on the connection, but the error is recorded with the statement that made the
  // request.
  EXPECT_EQ(off.s->diag.nativeError, 9801u);
  // Cleared before off goes out of scope, so that its teardown does not meet a connection marked
  // as broken.
  off.c->broken = 0;
}

}  // namespace
