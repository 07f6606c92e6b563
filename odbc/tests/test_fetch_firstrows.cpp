// The first rows that the second execute forms bring, the moves a fetch
// makes after them, rowsets handed over inside the row cache, and the
// fetch, positioned and bulk requests on workers, against the SQL test
// engine's SQLite rows.
#include <qlodbcproto/requests.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "exectest.h"
#include "lnatest.h"
#include "odbctest.h"
#include "qxtest_child.h"

namespace {

using lnatest::Conn;

// Table r holds `rows` rows (id i, name 'n' || i).
struct Engine {
  std::unique_ptr<qxtest::SqlEngine> e;
  std::unique_ptr<Conn> holder;
  LnaStatement* s = nullptr;
  bool open(const std::string& dir, int rows, int firstRows, const std::string& text = "ArrayFetchOn=1;") {
    lnatest::prepareStore(dir);
    e = lnatest::engine(dir, "\"first_rows\": " + std::to_string(firstRows) +
                                 R"js(, "sql": ["CREATE TABLE r (id INTEGER, name VARCHAR(20))",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )js" +
                                 std::to_string(rows) + R"js() INSERT INTO r SELECT i, 'n' || i FROM n"])js");
    if (!e) return false;
    holder = std::make_unique<Conn>();
    if (lnatest::connect(holder->c, lnatest::address(e->port4()), "UID=u1;PWD=p1;" + text) != kLnaSuccess)
      return false;
    if (LnaAllocStmtSP(holder->c, &holder->s) != kLnaSuccess) return false;
    s = holder->s;
    return true;
  }
  bool select(const char* sql = "SELECT id, name FROM r ORDER BY id") {
    return exectest::execDirect(s, sql) == kLnaSuccess;
  }
  size_t fetches() const {
    return lnatest::frames(*e, lnawire::kProcFetchScroll).size() +
           lnatest::frames(*e, lnawire::kProcExtendedFetch).size();
  }
  std::string table(const char* sql) {
    LnaStatement* q = nullptr;
    EXPECT_EQ(LnaAllocStmtSP(holder->c, &q), kLnaSuccess);
    EXPECT_EQ(exectest::execDirect(q, sql), kLnaSuccess);
    const std::string r = lnatest::result(*e, q->serverStatementId);
    LnaDropStmt(q);
    const size_t at = r.find("\"rows\": ");
    return at == std::string::npos ? r : r.substr(at + 8, r.rfind(']') - at - 7);
  }
};

// Bindings of id (32-bit) and name (12 bytes) for up to 10 rows.
struct Rows {
  int32_t ids[10] = {};
  char names[10][12] = {};
  int32_t idLengths[10] = {};
  int32_t nameLengths[10] = {};
  uint16_t status[10] = {};
  LnaBinding b[2] = {};
  Rows() {
    b[0] = {kCLong, ids, 4, idLengths, nullptr, nullptr, 0, nullptr};
    b[1] = {kCChar, names, 12, nameLengths, nullptr, nullptr, 0, nullptr};
    for (uint16_t& x : status) x = 9;
  }
  // Row i as the bindings show it now (in the driver's areas or in the
  // cache, wherever the fetch pointed them).
  int32_t id(int i) const { return static_cast<const int32_t*>(b[0].data)[i]; }
  std::string name(int i) const { return static_cast<const char*>(b[1].data) + 12 * i; }
};

struct Kind {
  const char* name;
  bool scroll;
  int32_t (*fetch)(LnaStatement*, Rows&, int16_t, int32_t, uint32_t*, uint32_t);
  int32_t (*size)(LnaStatement*, uint32_t);
};
const Kind kKinds[] = {
    {"scroll", true,
     [](LnaStatement* s, Rows& r, int16_t o, int32_t k, uint32_t* n, uint32_t async) {
       return LnaFetchScrollMP(s, o, k, n, r.status, 0, r.b, nullptr, nullptr, 0, async);
     },
     [](LnaStatement* s, uint32_t n) {
       return LnaSetStmtAttrSP(s, 27, reinterpret_cast<void*>(uintptr_t{n}), kValueInt32, 0);
     }},
    {"block", false,
     [](LnaStatement* s, Rows& r, int16_t o, int32_t k, uint32_t* n, uint32_t async) {
       return LnaExtendedFetchMP(s, static_cast<uint16_t>(o), k, n, r.status, 0, r.b, nullptr, async);
     },
     [](LnaStatement* s, uint32_t n) {
       return LnaSetStmtOptionSP(s, 9, reinterpret_cast<void*>(uintptr_t{n}), kValueInt32);
     }},
};

// A forward-only cursor reads its first rows from the execute reply:
// no fetch request until the block is used up; a block that holds the
// whole result answers no data without one; the rest comes from one
// cache fill.
ODBC_CHILD_TEST(OdbcFirstRows, ServedWithoutAFetch) {
  struct Case {
    int rows;
    int firstRows;
    size_t fetches;  // requests for every row and the no data after them
  };
  const Case cases[] = {{1, 1, 0}, {2, 2, 0}, {0, 1, 0}, {5, 1, 1}, {5, 2, 1}, {5, 0, 1}};
  for (const Kind& k : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + " rows " + std::to_string(c.rows) + " first " +
                   std::to_string(c.firstRows));
      Engine f;
      ASSERT_TRUE(f.open(dir, c.rows > 0 ? c.rows : 1, c.firstRows));
      ASSERT_TRUE(f.select(c.rows > 0 ? "SELECT id, name FROM r ORDER BY id" : "SELECT id, name FROM r WHERE id < 1"));
      EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcExecDirect2).size(), 1u);
      EXPECT_EQ(f.s->firstRowsPending, c.firstRows > 0 ? 1u : 0u);
      for (int i = 1; i <= c.rows; ++i) {
        Rows r;
        uint32_t fetched = 0;
        ASSERT_EQ(k.fetch(f.s, r, 1, 0, &fetched, 0), kLnaSuccess) << i;
        EXPECT_EQ(fetched, 1u);
        EXPECT_EQ(r.status[0], 0);
        EXPECT_EQ(r.ids[0], i);
        EXPECT_EQ(r.idLengths[0], 4);
        EXPECT_EQ(std::string(r.names[0]), "n" + std::to_string(i));
        if (i <= c.firstRows) {
          EXPECT_EQ(f.fetches(), 0u) << "row " << i << " came with the execute reply";
        }
      }
      Rows r;
      uint32_t fetched = 9;
      EXPECT_EQ(k.fetch(f.s, r, 1, 0, &fetched, 0), kLnaNoData);
      EXPECT_EQ(f.fetches(), c.fetches);
    }
  }
}

// The orientation a scrollable cursor's fetch goes to the server with
// after first rows: the server's cursor stands on the block's last row.
ODBC_CHILD_TEST(OdbcFirstRows, MovesAfterTheBlock) {
  struct Step {
    int16_t orientation;
    int32_t offset;
    int32_t rc;
    int32_t id;  // of the row fetched
    int sent;    // -1: no request; else the orientation sent with `sentOffset`
    int32_t sentOffset;
  };
  struct Case {
    const char* name;
    int firstRows;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one row, then relative 2", 1, {{1, 0, 0, 1, -1, 0}, {6, 2, 0, 3, 6, 2}}},
      {"one row, then next", 1, {{1, 0, 0, 1, -1, 0}, {1, 0, 0, 2, 1, 0}}},
      {"one row, then prior", 1, {{1, 0, 0, 1, -1, 0}, {4, 0, kLnaNoData, 0, 6, -2}}},
      {"two rows, then relative 3", 2, {{2, 0, 0, 1, -1, 0}, {6, 3, 0, 4, 6, 2}}},
      {"two rows, then next twice", 2, {{1, 0, 0, 1, -1, 0}, {1, 0, 0, 2, -1, 0}, {1, 0, 0, 3, 1, 0}}},
      {"two rows, then prior", 2, {{1, 0, 0, 1, -1, 0}, {4, 0, kLnaNoData, 0, 6, -3}}},
      {"prior first, the block stays", 1, {{4, 0, kLnaNoData, 0, -1, 0}, {1, 0, 0, 1, -1, 0}}},
      {"relative 0 first", 2, {{6, 0, kLnaNoData, 0, -1, 0}, {5, 1, 0, 1, -1, 0}}},
      {"absolute 3 first", 2, {{5, 3, 0, 3, 5, 3}}},
      {"relative 2 first", 2, {{6, 2, 0, 2, 5, 2}}},
      {"next after an unused block", 1, {{3, 0, 0, 5, 3, 0}, {1, 0, kLnaNoData, 0, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine f;
    ASSERT_TRUE(f.open(dir, 5, c.firstRows));
    ASSERT_EQ(LnaSetStmtAttrSP(f.s, 6, reinterpret_cast<void*>(uintptr_t{3}), kValueInt32, 0), kLnaSuccess);
    ASSERT_TRUE(f.select());
    ASSERT_EQ(f.s->firstRowsPending, 1u);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& k = c.steps[i];
      SCOPED_TRACE(i);
      const size_t before = lnatest::frames(*f.e, lnawire::kProcFetchScroll).size();
      Rows r;
      uint32_t fetched = 0;
      EXPECT_EQ(LnaFetchScrollMP(f.s, k.orientation, k.offset, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0),
                k.rc);
      if (k.rc == kLnaSuccess) {
        EXPECT_EQ(r.ids[0], k.id);
      }
      const auto frames = lnatest::frames(*f.e, lnawire::kProcFetchScroll);
      ASSERT_EQ(frames.size(), before + (k.sent < 0 ? 0 : 1));
      if (k.sent < 0) continue;
      std::istringstream decoded(frames.back().field("decoded").substr(1));
      uint64_t statement = 0, offset = 0;
      int orientation = 0;
      decoded >> statement >> orientation >> offset;
      EXPECT_EQ(orientation, k.sent);
      EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(offset)), k.sentOffset);
    }
  }
}

// A rowset that the full cache holds points the driver's bindings into
// it; one that runs past a full cache block is copied row by row into
// the driver's own areas across the next fill; the last, short block
// points again and marks the missing rows. A single-row fetch then puts
// the driver's pointers back.
ODBC_CHILD_TEST(OdbcFirstRows, RowsetsInTheCache) {
  struct Case {
    int rows;
    int singles;  // rows fetched one at a time first
    uint32_t fetched;
    bool pointed;
  };
  const Case cases[] = {{250, 90, 10, true}, {250, 92, 10, false}, {150, 145, 5, true}};
  for (const Kind& k : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + " after " + std::to_string(c.singles));
      Engine f;
      ASSERT_TRUE(f.open(dir, c.rows, 0));
      ASSERT_TRUE(f.select());
      for (int i = 1; i <= c.singles; ++i) {
        Rows r;
        uint32_t fetched = 0;
        ASSERT_EQ(k.fetch(f.s, r, 1, 0, &fetched, 0), kLnaSuccess);
        ASSERT_EQ(r.ids[0], i);
      }
      ASSERT_EQ(f.s->cacheActive, k.scroll ? kCacheScrollActive : kCacheBlockActive);
      auto sizes = [&] {
        return lnatest::frames(*f.e, lnawire::kProcSetStmtAttr).size() +
               lnatest::frames(*f.e, lnawire::kProcSetStmtOption).size();
      };
      const size_t sizesBefore = sizes();
      ASSERT_EQ(k.size(f.s, 10), kLnaSuccess);
      // The server keeps the cache's size: the change is local.
      EXPECT_EQ(sizes(), sizesBefore);
      Rows r;
      r.b[0].savedData = r.ids;
      r.b[0].savedLengths = r.idLengths;
      r.b[1].savedData = r.names;
      r.b[1].savedLengths = r.nameLengths;
      uint32_t fetched = 0;
      ASSERT_EQ(k.fetch(f.s, r, 1, 0, &fetched, 0), kLnaSuccess);
      EXPECT_EQ(fetched, c.fetched);
      const bool inCache = r.b[0].data != r.ids;
      EXPECT_EQ(inCache, c.pointed);
      EXPECT_EQ(r.b[1].data != r.names, c.pointed);
      for (uint32_t i = 0; i < 10; ++i) {
        if (i >= c.fetched) {
          EXPECT_EQ(r.status[i], 3) << i;
          continue;
        }
        EXPECT_EQ(r.status[i], 0) << i;
        EXPECT_EQ(r.id(static_cast<int>(i)), c.singles + 1 + static_cast<int>(i));
        EXPECT_EQ(r.name(static_cast<int>(i)), "n" + std::to_string(c.singles + 1 + i));
        EXPECT_EQ(r.b[1].lengths[i], static_cast<int32_t>(std::to_string(c.singles + 1 + i).size() + 1));
      }
      if (c.fetched < 10) continue;
      ASSERT_EQ(k.size(f.s, 1), kLnaSuccess);
      ASSERT_EQ(k.fetch(f.s, r, 1, 0, &fetched, 0), kLnaSuccess);
      EXPECT_EQ(r.b[0].data, static_cast<void*>(r.ids));
      EXPECT_EQ(r.b[1].lengths, r.nameLengths);
      EXPECT_EQ(r.ids[0], c.singles + 11);
    }
  }
}

// Row 2 of a rowset of 5 that the cache serves with next cache row 40 is
// the server's row 37 of the cache block: an update through the
// bindings (which point into the cache) changes that SQLite row, and its
// status goes to cache row 37.
ODBC_CHILD_TEST(OdbcFirstRows, PositionedRowOfACachedRowset) {
  Engine f;
  ASSERT_TRUE(f.open(dir, 250, 0));
  ASSERT_TRUE(f.select());
  for (int i = 1; i <= 35; ++i) {
    Rows r;
    uint32_t fetched = 0;
    ASSERT_EQ(LnaFetchScrollMP(f.s, 1, 0, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  }
  ASSERT_EQ(LnaSetStmtAttrSP(f.s, 27, reinterpret_cast<void*>(uintptr_t{5}), kValueInt32, 0), kLnaSuccess);
  Rows r;
  uint32_t fetched = 0;
  ASSERT_EQ(LnaFetchScrollMP(f.s, 1, 0, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  ASSERT_EQ(f.s->nextCacheRow, 40u);
  ASSERT_EQ(r.id(1), 37);
  ASSERT_NE(r.b[1].data, static_cast<void*>(r.names));
  std::strcpy(static_cast<char*>(r.b[1].data) + 12, "changed");
  r.b[1].lengths[1] = kLengthNullTerminated;
  ASSERT_EQ(LnaSetPosMP(f.s, 2, 2, 0, r.status, 5, 0, nullptr, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  EXPECT_EQ(r.status[1], 2);
  EXPECT_EQ(f.s->cacheRowStatus[36], 2);
  const auto frames = lnatest::frames(*f.e, lnawire::kProcSetPos);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].field("decoded").rfind("[" + std::to_string(f.s->serverStatementId) + " 37 2 0 0", 0), 0u)
      << frames[0].field("decoded");
  EXPECT_EQ(f.table("SELECT id, name FROM r WHERE id BETWEEN 36 AND 38 ORDER BY id"),
            R"([[36, "n36"], [37, "changed"], [38, "n38"]])");
}

// Workers whose start the test holds until it opens the gate, so that the
// polls before it see the call still running.
std::atomic<bool> gOpen{false};
struct Held {
  QXThreadFunction fn;
  void* arg;
};
uint32_t heldWorker(void* p) {
  auto* h = static_cast<Held*>(p);
  qxtest::waitUntil([] { return gOpen.load(); }, 20000);
  const uint32_t rc = h->fn(h->arg);
  delete h;
  return rc;
}
QXRESULT heldStart(QXThreadFunction fn, void* arg, QXThreadHandle* handle) {
  uint32_t id = 0;
  return QXThreadCreate(heldWorker, new Held{fn, arg}, 0, 0, handle, &id);
}

// `call` polled five times while its worker is held, then until it ends.
int32_t pollFive(const std::function<int32_t()>& call) {
  gOpen = false;
  LnaSetWorkerStart(heldStart);
  int32_t rc = call();
  for (int i = 0; i < 4 && rc == kLnaStillExecuting; ++i) rc = call();
  const int32_t held = rc;
  gOpen = true;
  if (rc == kLnaStillExecuting) qxtest::waitUntil([&] { return (rc = call()) != kLnaStillExecuting; }, 20000);
  LnaSetWorkerStart(nullptr);
  return held == kLnaStillExecuting ? rc : kLnaInvalid;
}

// Bulk add, positioned update and the scroll cache's fill on workers:
// each polled five times does its work once.
ODBC_CHILD_TEST(OdbcFirstRows, WorkersPolledFiveTimes) {
  Engine f;
  ASSERT_TRUE(f.open(dir, 3, 0));
  ASSERT_TRUE(f.select());
  ASSERT_EQ(LnaSetStmtAttrSP(f.s, 27, reinterpret_cast<void*>(uintptr_t{2}), kValueInt32, 0), kLnaSuccess);
  Rows add;
  for (int i = 0; i < 2; ++i) {
    add.ids[i] = 10 + i;
    add.idLengths[i] = 4;
    std::snprintf(add.names[i], sizeof add.names[i], "bulk%d", i);
    add.nameLengths[i] = kLengthNullTerminated;
    add.status[i] = 0;
  }
  EXPECT_EQ(pollFive([&] { return LnaBulkOperationsMP(f.s, 4, add.status, 0, nullptr, add.b, nullptr, 1); }),
            kLnaSuccess);
  EXPECT_EQ(add.status[0], 4);
  EXPECT_EQ(add.status[1], 4);
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcBulkOperations).size(), 1u);
  EXPECT_EQ(f.s->asyncBlock, nullptr);
  EXPECT_EQ(f.table("SELECT id, name FROM r WHERE id >= 10 ORDER BY id"), R"([[10, "bulk0"], [11, "bulk1"]])");

  // A positioned update of row 2 of the rowset.
  ASSERT_TRUE(f.select());
  Rows r;
  uint32_t fetched = 0;
  ASSERT_EQ(LnaFetchScrollMP(f.s, 2, 0, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  std::strcpy(r.names[1], "changed");
  r.nameLengths[1] = kLengthNullTerminated;
  EXPECT_EQ(pollFive([&] { return LnaSetPosMP(f.s, 2, 2, 0, r.status, 2, 0, nullptr, r.b, nullptr, nullptr, 0, 1); }),
            kLnaSuccess);
  EXPECT_EQ(r.status[1], 2);
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcSetPos).size(), 1u);
  EXPECT_EQ(f.table("SELECT id, name FROM r WHERE id < 4 ORDER BY id"),
            R"([[1, "n1"], [2, "changed"], [3, "n3"]])");

  // The scroll cache's first fill, then its rows without a request.
  ASSERT_EQ(LnaSetStmtAttrSP(f.s, 27, reinterpret_cast<void*>(uintptr_t{1}), kValueInt32, 0), kLnaSuccess);
  ASSERT_TRUE(f.select());
  const size_t before = lnatest::frames(*f.e, lnawire::kProcFetchScroll).size();
  Rows one;
  EXPECT_EQ(pollFive([&] { return LnaFetchScrollMP(f.s, 1, 0, &fetched, one.status, 0, one.b, nullptr, nullptr, 0, 1); }),
            kLnaSuccess);
  EXPECT_EQ(one.ids[0], 1);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(f.s->rowArraySize, 1);
  for (int id : {2, 3, 10, 11}) {
    Rows next;
    ASSERT_EQ(LnaFetchScrollMP(f.s, 1, 0, &fetched, next.status, 0, next.b, nullptr, nullptr, 0, 1), kLnaSuccess);
    EXPECT_EQ(next.ids[0], id);
  }
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcFetchScroll).size(), before + 1);
}

// An execute directly on a worker keeps the first rows its reply brings
// once the poll collects it: the fetch reads them without a request.
ODBC_CHILD_TEST(OdbcFirstRows, ExecuteOnAWorker) {
  Engine f;
  ASSERT_TRUE(f.open(dir, 3, 1));
  EXPECT_EQ(pollFive([&] { return exectest::execDirect(f.s, "SELECT id, name FROM r ORDER BY id", 0, nullptr, 1); }),
            kLnaSuccess);
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcExecDirect2).size(), 1u);
  EXPECT_EQ(f.s->resultColumnCount, 2);
  ASSERT_EQ(f.s->firstRowsPending, 1u);
  Rows r;
  uint32_t fetched = 0;
  ASSERT_EQ(LnaFetchScrollMP(f.s, 1, 0, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  EXPECT_EQ(r.ids[0], 1);
  EXPECT_EQ(std::string(r.names[0]), "n1");
  EXPECT_EQ(f.fetches(), 0u);
}

}  // namespace
