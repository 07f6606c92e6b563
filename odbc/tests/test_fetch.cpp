// Block and scrollable fetches against the SQL test engine's SQLite rows,
// and the wire form of one column value read into a binding.
#include <qlodbcproto/requests.h>

#include <gtest/gtest.h>

#include <cstring>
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

const char* const kSchema =
    R"js("sql": ["CREATE TABLE r (id INTEGER, name TEXT)",
                 "INSERT INTO r VALUES (1, 'one'), (2, 'two'), (3, NULL), (4, 'a rather long name'), (5, 'five')"])js";

// Bindings of the two columns for up to 4 rows: a 32-bit integer and a
// 10-byte text.
struct Rows {
  int32_t ids[4] = {};
  char names[4][10] = {};
  int32_t idLengths[4] = {};
  int32_t nameLengths[4] = {};
  uint16_t status[4] = {9, 9, 9, 9};
  LnaBinding b[2] = {};
  Rows() {
    b[0] = {kCLong, ids, 4, idLengths, nullptr, nullptr, 0, nullptr};
    b[1] = {kCChar, names, 10, nameLengths, nullptr, nullptr, 0, nullptr};
  }
};

struct Fixture {
  std::unique_ptr<qxtest::SqlEngine> e;
  std::unique_ptr<Conn> holder;
  LnaStatement* s = nullptr;
  bool open(const std::string& dir) {
    prepareStore(dir);
    e = engine(dir, kSchema);
    if (!e) return false;
    holder = std::make_unique<Conn>();
    if (connect(holder->c, address(e->port4()), "UID=u1;PWD=p1;") != kLnaSuccess) return false;
    if (LnaAllocStmtSP(holder->c, &holder->s) != kLnaSuccess) return false;
    s = holder->s;
    return exectest::execDirect(s, "SELECT id, name FROM r ORDER BY id") == kLnaSuccess && s->resultColumnCount == 2;
  }
};

// Rowsets of 2 by block fetch: the values, the NULL's indicator, a text
// cut to its slot (its length the whole value's, as the server sends it),
// the missing row's status, then no data; the summary travels with the
// first fetch only.
ODBC_CHILD_TEST(OdbcFetch, BlockFetchRowsets) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  ASSERT_EQ(LnaSetStmtOptionSP(f.s, 9, reinterpret_cast<void*>(uintptr_t{2}), kValueInt32), kLnaSuccess);
  struct Step {
    int32_t rc;
    uint32_t fetched;
    int32_t ids[2];
    const char* names[2];
    int32_t nameLengths[2];
    uint16_t status[2];
  };
  const Step steps[] = {
      {0, 2, {1, 2}, {"one", "two"}, {3, 3}, {0, 0}},
      {0, 2, {3, 4}, {"", "a rather "}, {-1, 18}, {0, 0}},
      {0, 1, {5, 0}, {"five", ""}, {4, 0}, {0, 3}},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.ids[0]);
    Rows r;
    uint32_t fetched = 0;
    ASSERT_EQ(LnaExtendedFetchMP(f.s, 1, 0, &fetched, r.status, 0, r.b, nullptr, 0), k.rc);
    EXPECT_EQ(fetched, k.fetched);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(r.status[i], k.status[i]);
      if (k.status[i] != 0) continue;
      EXPECT_EQ(r.ids[i], k.ids[i]);
      EXPECT_EQ(r.nameLengths[i], k.nameLengths[i]);
      if (k.nameLengths[i] >= 0) {
        EXPECT_STREQ(r.names[i], k.names[i]);
      }
    }
  }
  Rows r;
  uint32_t fetched = 9;
  EXPECT_EQ(LnaExtendedFetchMP(f.s, 1, 0, &fetched, r.status, 0, r.b, nullptr, 0), kLnaNoData);
  const auto frames = lnatest::frames(*f.e, lnawire::kProcExtendedFetch);
  ASSERT_EQ(frames.size(), 4u);
  const std::string id = std::to_string(f.s->serverStatementId);
  EXPECT_EQ(frames[0].field("decoded"), "[" + id + " 1 0 0 0 2 [('bind' 4 4 0) ('bind' 1 10 0)] [('bind' 0 0 0)]]");
  EXPECT_EQ(frames[1].field("decoded"), "[" + id + " 1 0 0 0 2]");
}

// Scrollable fetches with a row array of 3: absolute, first, prior past
// the start; rows that a fetch does not find keep their bindings.
ODBC_CHILD_TEST(OdbcFetch, ScrollableFetch) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  ASSERT_EQ(LnaSetStmtAttrSP(f.s, 27, reinterpret_cast<void*>(uintptr_t{3}), kValueInt32, 0), kLnaSuccess);
  Rows r;
  uint32_t fetched = 0;
  ASSERT_EQ(LnaFetchScrollMP(f.s, 5, 4, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(r.ids[0], 4);
  EXPECT_EQ(r.ids[1], 5);
  EXPECT_EQ(r.status[2], 3);
  r.ids[2] = 77;
  ASSERT_EQ(LnaFetchScrollMP(f.s, 2, 0, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(r.ids[2], 3);
  EXPECT_EQ(r.nameLengths[2], -1);
  EXPECT_EQ(LnaFetchScrollMP(f.s, 4, 0, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaNoData);
}

// The wire form of one value: big-endian classes to their native image,
// character data cut to the slot with its terminator, a zero-terminated
// value, no-value lengths, and values that run past the block.
TEST(OdbcFetchValues, UnpackValue) {
  auto be = [](int32_t n) {
    const auto u = static_cast<uint32_t>(n);
    return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u)};
  };
  char text[2][6];
  int32_t lengths[2] = {};
  LnaBinding c{kCChar, text, 6, lengths, nullptr, nullptr, 0, nullptr};
  const std::string longText = be(9) + "abcdefghi";
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(LnaUnpackValue(1, &c, reinterpret_cast<const uint8_t*>(longText.data()), 13, nullptr), 13);
  EXPECT_STREQ(text[1], "abcde");
  EXPECT_EQ(lengths[1], 9);
  EXPECT_EQ(text[0][0], '#');  // the other row's slot stays
  const std::string nul = be(-3) + std::string("xy\0z", 4);
  EXPECT_EQ(LnaUnpackValue(0, &c, reinterpret_cast<const uint8_t*>(nul.data()), 8, nullptr), 7);
  EXPECT_STREQ(text[0], "xy");
  EXPECT_EQ(lengths[0], 3);
  const std::string null = be(-1);
  EXPECT_EQ(LnaUnpackValue(0, &c, reinterpret_cast<const uint8_t*>(null.data()), 4, nullptr), 4);
  EXPECT_EQ(lengths[0], -1);
  // Past the block: a length beyond what remains, a string without end.
  EXPECT_EQ(LnaUnpackValue(0, &c, reinterpret_cast<const uint8_t*>(longText.data()), 12, nullptr), -1);
  EXPECT_EQ(LnaUnpackValue(0, &c, reinterpret_cast<const uint8_t*>(nul.data()), 6, nullptr), -1);
  EXPECT_EQ(LnaUnpackValue(0, &c, reinterpret_cast<const uint8_t*>(null.data()), 3, nullptr), -1);

  double d = 0;
  int32_t dl = 0;
  LnaBinding db{kCDouble, &d, 8, &dl, nullptr, nullptr, 0, nullptr};
  const std::string dw = be(8) + std::string("\x40\x09\x21\xfb\x54\x44\x2d\x18", 8);
  EXPECT_EQ(LnaUnpackValue(0, &db, reinterpret_cast<const uint8_t*>(dw.data()), 12, nullptr), 12);
  EXPECT_DOUBLE_EQ(d, 3.141592653589793);
  LnaTimestamp ts{};
  LnaBinding tb{kCTypeTimestamp, &ts, sizeof ts, nullptr, nullptr, nullptr, 0, nullptr};
  const std::string tw = be(16) + std::string("\x07\xea\x00\x0c\x00\x11\x00\x16\x00\x0f\x00\x1e\x00\x00\x00\x07", 16);
  EXPECT_EQ(LnaUnpackValue(0, &tb, reinterpret_cast<const uint8_t*>(tw.data()), 20, nullptr), 20);
  EXPECT_EQ(ts.year, 2026);
  EXPECT_EQ(ts.day, 17);
  EXPECT_EQ(ts.fraction, 7u);
  EXPECT_EQ(LnaUnpackValue(0, &tb, reinterpret_cast<const uint8_t*>(tw.data()), 19, nullptr), -1);
  // The cache's form: a whole slot with the length beside it.
  const int32_t cached = 2;
  EXPECT_EQ(LnaUnpackValue(0, &c, reinterpret_cast<const uint8_t*>("hi\0\0\0\0"), 6, &cached), 6);
  EXPECT_STREQ(text[0], "hi");
  EXPECT_EQ(lengths[0], 2);
}

}  // namespace

namespace {

// A bulk add of the row array inserts its rows into the result's table
// and no others, on the caller's thread without the asynchronous flag.
ODBC_CHILD_TEST(OdbcFetch, BulkAdd) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  ASSERT_EQ(LnaSetStmtAttrSP(f.s, 27, reinterpret_cast<void*>(uintptr_t{3}), kValueInt32, 0), kLnaSuccess);
  Rows r;
  const int32_t ids[3] = {10, 11, 12};
  const char* names[3] = {"ten", nullptr, "twelve"};
  for (int i = 0; i < 3; ++i) {
    r.ids[i] = ids[i];
    r.idLengths[i] = 4;
    if (names[i] != nullptr) std::strcpy(r.names[i], names[i]);
    r.nameLengths[i] = names[i] != nullptr ? kLengthNullTerminated : -1;
    r.status[i] = 0;
  }
  ASSERT_EQ(LnaBulkOperationsMP(f.s, 4, r.status, 0, nullptr, r.b, nullptr, 0), kLnaSuccess);
  EXPECT_EQ(r.status[0], 4);
  EXPECT_EQ(r.status[2], 4);
  EXPECT_EQ(f.s->connection->asyncState, 0u);
  EXPECT_EQ(f.s->asyncBlock, nullptr);
  EXPECT_EQ(lnatest::frames(*f.e, lnawire::kProcBulkOperations).size(), 1u);
  ASSERT_EQ(exectest::execDirect(f.s, "SELECT id, name FROM r ORDER BY id"), kLnaSuccess);
  const std::string rows = lnatest::result(*f.e, f.s->serverStatementId);
  EXPECT_NE(rows.find(R"([5, "five"], [10, "ten"], [11, null], [12, "twelve"]])"), std::string::npos) << rows;
}

// Packing: a length of -4 in a 20-byte character binding sends 19 bytes,
// -95 repeats the first row, NULL sends its length alone, fixed classes
// go big-endian.
TEST(OdbcFetchValues, PackValue) {
  uint8_t out[64];
  LnaDataBlock d{0, out};
  char text[20] = "0123456789012345678";
  int32_t lengths[2] = {-4, -1};
  LnaBinding c{kCChar, text, 20, lengths, nullptr, nullptr, 0, nullptr};
  ASSERT_EQ(LnaPackValue(0, &d, sizeof out, &c), 1);
  EXPECT_EQ(d.length, 23u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\0\0\0\x13", 4));
  ASSERT_EQ(LnaPackValue(1, &d, sizeof out, &c), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 23), 4), std::string("\xff\xff\xff\xff", 4));
  int32_t same[2] = {-95, 4};
  LnaBinding rep{kCChar, text, 20, same, nullptr, nullptr, 0, nullptr};
  d.length = 0;
  ASSERT_EQ(LnaPackValue(1, &d, sizeof out, &rep), 1);
  EXPECT_EQ(d.length, 4u);  // the first row's length: -95 carries no value
  int32_t number = 0x01020304;
  int32_t four = 4;
  LnaBinding n{kCLong, &number, 4, &four, nullptr, nullptr, 0, nullptr};
  d.length = 0;
  ASSERT_EQ(LnaPackValue(0, &d, sizeof out, &n), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string("\0\0\0\x04\x01\x02\x03\x04", 8));
  d.length = 60;
  EXPECT_EQ(LnaPackValue(0, &d, sizeof out, &n), 0);  // no room
}

// A result of one integer column unpacked into three ids, each -7 until
// a row writes it.
struct OneIntColumn {
  LnaColumnSummary summary[1] = {{kCLong, 4, 0}};
  LnaStatement s{};
  int32_t ids[3] = {-7, -7, -7};
  int32_t lengths[3] = {};
  LnaBinding b{kCLong, ids, 4, lengths, nullptr, nullptr, 0, nullptr};
  OneIntColumn() {
    s.resultColumnCount = 1;
    s.columnSummary = summary;
  }
  int32_t unpack(const std::string& block, uint32_t rows, uint16_t* status) {
    return LnaUnpackRows(&s, reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()),
                         rows, status, &b, nullptr);
  }
};

// A row whose status is not 0 leaves its bindings as they were.
TEST(OdbcFetchValues, UnpackRowsSkipsRowsNotFound) {
  OneIntColumn c;
  const std::string block = std::string("\0\0\0\0\0\x01", 6) + std::string("\0\0\0\x04\0\0\0\x05", 8) +
                            std::string("\0\0\0\x04\0\0\0\x06", 8);
  uint16_t status[3] = {};
  ASSERT_EQ(c.unpack(block, 3, status), 0);
  EXPECT_EQ(c.ids[0], 5);
  EXPECT_EQ(c.ids[1], 6);
  EXPECT_EQ(c.ids[2], -7);
  EXPECT_EQ(status[2], 1);
  EXPECT_EQ(c.unpack(block.substr(0, 13), 3, status), -1);
}

// Areas made for two rows take no third, whatever count comes: the rows
// are refused before one is written, and a value beyond them too.
TEST(OdbcFetchValues, UnpackStaysInsideTheAreas) {
  OneIntColumn c;
  uint16_t status[3] = {9, 9, 9};
  c.b.capacity = 2;
  const std::string value("\0\0\0\x04\0\0\0\x05", 8);
  EXPECT_EQ(c.unpack(std::string(6, '\0') + value + value + value, 3, status), -1);
  EXPECT_EQ(status[0], 9);
  EXPECT_EQ(c.ids[0], -7);
  EXPECT_EQ(c.unpack(std::string(4, '\0') + value + value, 2, status), 0);
  EXPECT_EQ(c.ids[1], 5);
  EXPECT_EQ(LnaUnpackValue(2, &c.b, reinterpret_cast<const uint8_t*>(value.data()), 8, nullptr), -1);
  EXPECT_EQ(c.ids[2], -7);
}

}  // namespace

namespace {

std::string selectRows(Fixture& f, const char* sql) {
  EXPECT_EQ(exectest::execDirect(f.s, sql), kLnaSuccess);
  const std::string r = lnatest::result(*f.e, f.s->serverStatementId);
  const size_t at = r.find("\"rows\": ");
  return at == std::string::npos ? r : r.substr(at + 8, r.rfind(']') - at - 7);
}

// Update of row 2 and delete of row 1 of a fetched rowset change those
// SQLite rows and no others.
ODBC_CHILD_TEST(OdbcFetch, PositionedUpdateAndDelete) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  ASSERT_EQ(LnaSetStmtAttrSP(f.s, 27, reinterpret_cast<void*>(uintptr_t{3}), kValueInt32, 0), kLnaSuccess);
  Rows r;
  uint32_t fetched = 0;
  ASSERT_EQ(LnaFetchScrollMP(f.s, 2, 0, &fetched, r.status, 0, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  std::strcpy(r.names[1], "TWO");
  r.nameLengths[1] = kLengthNullTerminated;
  ASSERT_EQ(LnaSetPosMP(f.s, 2, 2, 0, r.status, 3, 0, nullptr, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  EXPECT_EQ(r.status[1], 2);
  ASSERT_EQ(LnaSetPosMP(f.s, 1, 3, 0, r.status, 3, 0, nullptr, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  EXPECT_EQ(r.status[0], 1);
  EXPECT_EQ(r.status[1], 2);
  EXPECT_EQ(selectRows(f, "SELECT id, name FROM r ORDER BY id"),
            R"([[2, "TWO"], [3, null], [4, "a rather long name"], [5, "five"]])");
}

// While the cache serves a rowset of 5 whose next cache row is 40, row 2
// is the server's row 37 of the cache block; its status goes to cache
// row 37.
ODBC_CHILD_TEST(OdbcFetch, PositionedRowThroughTheCache) {
  Fixture f;
  ASSERT_TRUE(f.open(dir));
  selectRows(f, "INSERT INTO r SELECT id + 5, 'n' FROM r");
  for (int i = 0; i < 2; ++i) selectRows(f, "INSERT INTO r SELECT id + (SELECT max(id) FROM r), 'n' FROM r");
  ASSERT_EQ(selectRows(f, "SELECT count(*) FROM r"), "[[40]]");
  ASSERT_EQ(selectRows(f, "SELECT id, name FROM r ORDER BY id").size() > 0, true);
  ASSERT_EQ(LnaSetStmtAttrSP(f.s, 27, reinterpret_cast<void*>(uintptr_t{40}), kValueInt32, 0), kLnaSuccess);
  std::vector<uint16_t> block(40);
  uint32_t fetched = 0;
  ASSERT_EQ(LnaFetchScrollMP(f.s, 2, 0, &fetched, block.data(), 0, nullptr, nullptr, nullptr, 0, 0), kLnaSuccess);
  ASSERT_EQ(fetched, 40u);
  // The cache's view: the application's rowset of 5 ends at cache row 40.
  f.s->rowArraySize = 5;
  f.s->cacheActive = kCacheScrollActive;
  f.s->nextCacheRow = 40;
  f.s->cacheRowCount = 40;
  f.s->cacheRowStatus = static_cast<uint16_t*>(MemCalloc(40 * sizeof(uint16_t)));
  f.s->bindingsChanged = 1;
  f.s->summaryResend = 1;
  Rows r;
  r.ids[1] = 37;
  std::strcpy(r.names[1], "changed");
  r.nameLengths[1] = kLengthNullTerminated;
  ASSERT_EQ(LnaSetPosMP(f.s, 2, 2, 0, r.status, 5, 0, nullptr, r.b, nullptr, nullptr, 0, 0), kLnaSuccess);
  EXPECT_EQ(f.s->cacheRowStatus[36], 2);
  const auto frames = lnatest::frames(*f.e, lnawire::kProcSetPos);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].field("decoded").rfind("[" + std::to_string(f.s->serverStatementId) + " 37 2 0 0", 0), 0u)
      << frames[0].field("decoded");
  f.s->cacheActive = 0;
  EXPECT_EQ(selectRows(f, "SELECT id, name FROM r WHERE name <> 'n' AND id > 5"), R"([[37, "changed"]])");
}

}  // namespace
