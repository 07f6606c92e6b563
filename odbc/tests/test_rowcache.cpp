// The scroll cache against the SQL test engine: its capacity, a short
// result served from one fill, and the requests a long result costs.
#include <qlodbcproto/requests.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "exectest.h"
#include "lnatest.h"
#include "odbctest.h"

namespace {

using lnatest::Conn;

struct Cached {
  std::unique_ptr<qxtest::SqlEngine> e;
  std::unique_ptr<Conn> holder;
  LnaStatement* s = nullptr;
  // firstRows: rows the execute reply brings (the engine's "first_rows").
  // script: more of the engine's script, ending in ", ".
  bool open(const std::string& dir, int rows, int firstRows = 0, const std::string& script = "") {
    lnatest::prepareStore(dir);
    e = lnatest::engine(dir, script + "\"first_rows\": " + std::to_string(firstRows) + R"js(, "sql": ["CREATE TABLE w (a VARCHAR(20), b VARCHAR(20))",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )js" +
                                     std::to_string(rows) + R"js() INSERT INTO w SELECT 'a' || i, 'b' || i FROM n"])js");
    if (!e) return false;
    holder = std::make_unique<Conn>();
    if (lnatest::connect(holder->c, lnatest::address(e->port4()), "UID=u1;PWD=p1;ArrayFetchOn=1;") != kLnaSuccess)
      return false;
    if (LnaAllocStmtSP(holder->c, &holder->s) != kLnaSuccess) return false;
    s = holder->s;
    return exectest::execDirect(s, "SELECT a, b FROM w ORDER BY rowid") == kLnaSuccess;
  }
};

// Two 20-byte text columns: 48 bytes a row.
struct Row {
  char a[20] = {}, b[20] = {};
  int32_t la = 0, lb = 0;
  uint16_t status = 9;
  LnaBinding bind[2] = {{kCChar, a, 20, &la, nullptr, nullptr, 0, nullptr},
                        {kCChar, b, 20, &lb, nullptr, nullptr, 0, nullptr}};
};

TEST(OdbcRowCacheValues, Capacity) {
  LnaConnection c{};
  c.arrayBufferSize = 8192;
  LnaStatement s{};
  s.connection = &c;
  s.resultColumnCount = 2;
  struct Case {
    uint32_t width;
    int32_t capacity;
  };
  const Case cases[] = {{20, 100}, {200, 19}, {1500, kLnaCacheTooSmall}};
  for (const Case& k : cases) {
    LnaBinding b[2] = {{kCChar, nullptr, k.width, nullptr, nullptr, nullptr, 0, nullptr},
                       {kCChar, nullptr, k.width, nullptr, nullptr, nullptr, 0, nullptr}};
    EXPECT_EQ(LnaCacheCapacity(&s, b, nullptr), k.capacity) << k.width;
  }
}

// The two caches: the scrollable fetch's (80, the row array size by
// attribute 27 once) and the block fetch's (66, the rowset size by option
// 9 at every fill).
struct Kind {
  const char* name;
  long fetch;
  long raise;
  int32_t (*next)(LnaStatement*, Row&, uint32_t*);
};
const Kind kKinds[] = {
    {"scroll", lnawire::kProcFetchScroll, lnawire::kProcSetStmtAttr,
     [](LnaStatement* s, Row& r, uint32_t* fetched) {
       return LnaFetchScrollMP(s, 1, 0, fetched, &r.status, 0, r.bind, nullptr, nullptr, 0, 0);
     }},
    {"block", lnawire::kProcExtendedFetch, lnawire::kProcSetStmtOption,
     [](LnaStatement* s, Row& r, uint32_t* fetched) {
       return LnaExtendedFetchMP(s, 1, 0, fetched, &r.status, 0, r.bind, nullptr, 0);
     }},
};

// Rows `from` to `to` of the result, one a call by the kind's fetch.
void expectRows(const Kind& k, LnaStatement* s, int from, int to) {
  for (int i = from; i <= to; ++i) {
    Row r;
    uint32_t fetched = 0;
    ASSERT_EQ(k.next(s, r, &fetched), kLnaSuccess) << i;
    EXPECT_EQ(fetched, 1u) << i;
    EXPECT_EQ(r.status, 0) << i;
    EXPECT_EQ(std::string(r.a), "a" + std::to_string(i));
    EXPECT_EQ(std::string(r.b), "b" + std::to_string(i));
  }
}

// The sizes the kind's size request gave the server, in order.
void expectSizes(const qxtest::SqlEngine& e, const Kind& k, std::initializer_list<int> values) {
  const auto sizes = lnatest::frames(e, k.raise);
  ASSERT_EQ(sizes.size(), values.size());
  size_t i = 0;
  for (const int v : values) {
    const std::string decoded = sizes[i++].field("decoded");
    EXPECT_NE(decoded.find(" ('value' 4 4 " + std::to_string(v) + ")"), std::string::npos) << decoded;
  }
}

// 37 rows: one fill, every row in order, then no data twice without a
// further request.
ODBC_CHILD_TEST(OdbcRowCache, ShortResultFillsOnce) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Cached f;
    ASSERT_TRUE(f.open(dir, 37));
    ASSERT_NO_FATAL_FAILURE(expectRows(k, f.s, 1, 37));
    EXPECT_EQ(k.fetch == lnawire::kProcFetchScroll ? f.s->scrollCacheCapacity : f.s->blockCacheCapacity, 100u);
    for (int i = 0; i < 2; ++i) {
      Row r;
      uint32_t fetched = 9;
      EXPECT_EQ(k.next(f.s, r, &fetched), kLnaNoData);
      EXPECT_EQ(fetched, 0u);
    }
    EXPECT_EQ(lnatest::frames(*f.e, k.fetch).size(), 1u);
    // The server's size went to the capacity once.
    ASSERT_NO_FATAL_FAILURE(expectSizes(*f.e, k, {100}));
  }
}

// 10 000 rows cost one request per 100 rows, and one more that finds the
// end when the last block is full; a first row from the execute reply
// leaves 9 999 for the cache.
ODBC_CHILD_TEST(OdbcRowCache, RequestsPerRow) {
  struct Case {
    int firstRows;
    size_t requests;
  };
  const Case cases[] = {{0, 101}, {1, 100}};
  for (const Kind& k : kKinds) {
   for (const Case& c : cases) {
    SCOPED_TRACE(std::string(k.name) + " first rows " + std::to_string(c.firstRows));
    Cached f;
    ASSERT_TRUE(f.open(dir, 10000, c.firstRows));
    int rows = 0;
    for (;;) {
      Row r;
      uint32_t fetched = 0;
      const int32_t rc = k.next(f.s, r, &fetched);
      if (rc == kLnaNoData) break;
      ASSERT_EQ(rc, kLnaSuccess);
      ++rows;
      if (rows % 2500 == 0) {
        EXPECT_EQ(std::string(r.a), "a" + std::to_string(rows));
      }
    }
    EXPECT_EQ(rows, 10000);
    EXPECT_EQ(lnatest::frames(*f.e, k.fetch).size(), c.requests);
   }
  }
}

// Closing the cursor puts back the size of the cache that was active,
// and only that one: the other size never left the application's value.
ODBC_CHILD_TEST(OdbcRowCache, CloseRestoresTheActiveCachesSize) {
  for (size_t i = 0; i < 2; ++i) {
    const Kind& k = kKinds[i];
    const long other = kKinds[1 - i].raise;
    SCOPED_TRACE(k.name);
    Cached f;
    ASSERT_TRUE(f.open(dir, 37));
    ASSERT_NO_FATAL_FAILURE(expectRows(k, f.s, 1, 3));
    const size_t others = lnatest::frames(*f.e, other).size();
    ASSERT_EQ(LnaFreeStmtSP(f.s, 0), kLnaSuccess);
    EXPECT_EQ(f.s->cacheActive, 0u);
    ASSERT_NO_FATAL_FAILURE(expectSizes(*f.e, k, {100, 1}));
    EXPECT_EQ(lnatest::frames(*f.e, other).size(), others);
    // Executed again, a direct fetch gets one row.
    ASSERT_EQ(exectest::execDirect(f.s, "SELECT a, b FROM w ORDER BY rowid"), kLnaSuccess);
    Row r;
    uint32_t fetched = 0;
    LnaRefreshColumnSummary(f.s, r.bind, nullptr);
    ASSERT_EQ(LnaFetchScrollRows(f.s, 1, 0, &fetched, &r.status, 0, r.bind, nullptr, nullptr, 0, 0), kLnaSuccess);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(std::string(r.a), "a1");
  }
}

// A server that puts its limit (50) in place of the cache's capacity gets
// the application's size back, and the rows come by direct fetches.
ODBC_CHILD_TEST(OdbcRowCache, SubstitutedCapacity) {
  const char* const scripts[] = {R"js("limits": {"27": 50}, )js", R"js("limits": {"9": 50}, )js"};
  for (size_t i = 0; i < 2; ++i) {
    const Kind& k = kKinds[i];
    SCOPED_TRACE(k.name);
    Cached f;
    ASSERT_TRUE(f.open(dir, 3, 0, scripts[i]));
    ASSERT_NO_FATAL_FAILURE(expectRows(k, f.s, 1, 3));
    EXPECT_EQ(f.s->cacheActive, 0u);
    EXPECT_EQ(k.fetch == lnawire::kProcFetchScroll ? f.s->rowArraySize : f.s->rowsetSize, 1);
    EXPECT_EQ(lnatest::frames(*f.e, k.fetch).size(), 3u);
    // The capacity, then the application's size again.
    ASSERT_NO_FATAL_FAILURE(expectSizes(*f.e, k, {100, 1}));
  }
}

// A positioned update on a cursor read through the cache first puts the
// server's cursor on the row the application last received; one naming
// a cursor that is not open positions nothing.
ODBC_CHILD_TEST(OdbcRowCache, PositionedUpdatePositionsTheCursor) {
  Cached f;
  ASSERT_TRUE(f.open(dir, 37));
  LnaSetStmtCursorInfo(f.s, 100, 1, "C1", nullptr);
  for (int i = 0; i < 3; ++i) {
    Row r;
    uint32_t fetched = 0;
    ASSERT_EQ(LnaFetchScrollMP(f.s, 1, 0, &fetched, &r.status, 0, r.bind, nullptr, nullptr, 0, 0), kLnaSuccess);
  }
  LnaStatement* u = nullptr;
  ASSERT_EQ(LnaAllocStmtSP(f.holder->c, &u), kLnaSuccess);
  struct Case {
    const char* target;
    size_t positions;
  };
  const Case cases[] = {{"c1", 1}, {"c2", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    const size_t before = lnatest::frames(*f.e, lnawire::kProcSetPos).size();
    LnaSetStmtCursorInfo(u, 4, 0, nullptr, k.target);
    ASSERT_EQ(exectest::execDirect(u, "UPDATE w SET b = 'x' WHERE a = 'a3'"), kLnaSuccess);
    const auto frames = lnatest::frames(*f.e, lnawire::kProcSetPos);
    ASSERT_EQ(frames.size(), before + k.positions);
    if (k.positions != 0) {
      EXPECT_EQ(frames.back().field("decoded").rfind("[" + std::to_string(f.s->serverStatementId) + " 3 0 0 ", 0), 0u)
          << frames.back().field("decoded");
    }
  }
  LnaDropStmt(u);
}

}  // namespace
