// An explicit row descriptor through unixODBC: the rowset size it holds
// is the one the statement fetches by and the server fills, whichever of
// descriptor and size the application sets first, and no fetch writes past
// the rows the application's buffers and the driver's own areas hold.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "lnatest.h"
#include "managertest.h"
#include "odbctest.h"

namespace {

using Manager = managertest::Library;

struct Api {
  SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
  SQLRETURN (*release)(SQLSMALLINT, SQLHANDLE);
  SQLRETURN (*execDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
  SQLRETURN (*setStmt)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  SQLRETURN (*getStmt)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
  SQLRETURN (*setDesc)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER);
  SQLRETURN (*bindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
  SQLRETURN (*fetch)(SQLHSTMT);
  SQLRETURN (*closeCursor)(SQLHSTMT);
  explicit Api(const Manager& m)
      : alloc(m.fn<decltype(alloc)>("SQLAllocHandle")),
        release(m.fn<decltype(release)>("SQLFreeHandle")),
        execDirect(m.fn<decltype(execDirect)>("SQLExecDirect")),
        setStmt(m.fn<decltype(setStmt)>("SQLSetStmtAttr")),
        getStmt(m.fn<decltype(getStmt)>("SQLGetStmtAttr")),
        setDesc(m.fn<decltype(setDesc)>("SQLSetDescField")),
        bindCol(m.fn<decltype(bindCol)>("SQLBindCol")),
        fetch(m.fn<decltype(fetch)>("SQLFetch")),
        closeCursor(m.fn<decltype(closeCursor)>("SQLCloseCursor")) {}
  bool complete() const {
    return alloc && release && execDirect && setStmt && getStmt && setDesc &&
           bindCol && fetch && closeCursor;
  }
};

// Rows of 5 with an id and a name, column-wise, with room for exactly
// five rows (a write past them is the sanitizer's to see).
struct Block {
  SQLINTEGER* ids = new SQLINTEGER[5]();
  SQLLEN* idLengths = new SQLLEN[5]();
  char* names = new char[5 * 8]();
  SQLLEN* nameLengths = new SQLLEN[5]();
  SQLULEN fetched = 0;
  ~Block() {
    delete[] ids;
    delete[] idLengths;
    delete[] names;
    delete[] nameLengths;
  }
  // The rows fetched as "id:name" lines.
  std::string rows() const {
    std::string out;
    for (SQLULEN r = 0; r < fetched && r < 5; ++r)
      out += std::to_string(ids[r]) + ":" + std::string(names + 8 * r) + " ";
    return out;
  }
};

struct Session : managertest::Connection {
  Api api;
  explicit Session(const Manager& m) : Connection(m), api(m) {}
  bool open() { return api.complete() && connect(); }
  // A statement reading r, its columns bound into the block through the
  // descriptor `ard` (set before or after the row array size of 5).
  SQLHSTMT select(SQLHDESC ard, bool descriptorFirst, Block* b) {
    SQLHSTMT s = nullptr;
    if (api.alloc(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS) return nullptr;
    auto size = [&] { EXPECT_EQ(api.setStmt(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS); };
    if (!descriptorFirst) size();
    EXPECT_EQ(api.setStmt(s, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    if (descriptorFirst) size();
    EXPECT_EQ(api.setStmt(s, SQL_ATTR_ROWS_FETCHED_PTR, &b->fetched, 0), SQL_SUCCESS);
    SQLCHAR sql[] = "SELECT id, name FROM r ORDER BY id";
    EXPECT_EQ(api.execDirect(s, sql, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(api.bindCol(s, 1, SQL_C_SLONG, b->ids, 4, b->idLengths), SQL_SUCCESS);
    EXPECT_EQ(api.bindCol(s, 2, SQL_C_CHAR, b->names, 8, b->nameLengths), SQL_SUCCESS);
    return s;
  }
  SQLULEN arraySize(SQLHSTMT s) {
    SQLULEN n = 0;
    EXPECT_EQ(api.getStmt(s, SQL_ATTR_ROW_ARRAY_SIZE, &n, 0, nullptr), SQL_SUCCESS);
    return n;
  }
};

// A statement reading r through an explicit row descriptor of its own
// (Session::select), both freed at the end.
struct DescribedSelect {
  Session& c;
  SQLHDESC ard = nullptr;
  SQLHSTMT s = nullptr;
  Block b;
  explicit DescribedSelect(Session& session) : c(session) {}
  ~DescribedSelect() {
    if (s != nullptr) c.api.release(SQL_HANDLE_STMT, s);
    if (ard != nullptr) c.api.release(SQL_HANDLE_DESC, ard);
  }
  ::testing::AssertionResult open(bool descriptorFirst) {
    if (c.api.alloc(SQL_HANDLE_DESC, c.dbc, &ard) != SQL_SUCCESS)
      return ::testing::AssertionFailure() << "no descriptor";
    s = c.select(ard, descriptorFirst, &b);
    if (s == nullptr) return ::testing::AssertionFailure() << "no statement";
    return ::testing::AssertionSuccess();
  }
};

bool setUp(const std::string& dir) {
  lnatest::prepareStore(dir);
  return managertest::registerDriver(dir);
}

}  // namespace

ODBC_CHILD_TEST(DriverUnixOdbcRowDesc, ExplicitDescriptorFetchesItsRowset) {
  ASSERT_TRUE(setUp(dir));
  auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE r (id INTEGER, name VARCHAR(6))",
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) INSERT INTO r SELECT i, 'n' || i FROM n"])js");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  Manager m;
  ASSERT_NE(m.lib, nullptr) << dlerror();
  Session c(m);
  ASSERT_TRUE(c.open());
  const char* const first5 = "1:n1 2:n2 3:n3 4:n4 5:n5 ";
  const char* const next5 = "6:n6 7:n7 8:n8 9:n9 10:n10 ";
  const char* const last2 = "11:n11 12:n12 ";

  // The descriptor, then the size: both the descriptor's and the
  // statement's, five rows per fetch.
  {
    DescribedSelect d(c);
    ASSERT_TRUE(d.open(true));
    EXPECT_EQ(c.arraySize(d.s), 5u);
    for (const char* want : {first5, next5, last2}) {
      ASSERT_EQ(c.api.fetch(d.s), SQL_SUCCESS);
      EXPECT_EQ(d.b.rows(), want);
    }
    EXPECT_EQ(c.api.fetch(d.s), SQL_NO_DATA);
  }
  // The size, then the descriptor: the descriptor's own size (1) is the
  // rowset until the descriptor's array size says 5.
  {
    DescribedSelect d(c);
    ASSERT_TRUE(d.open(false));
    EXPECT_EQ(c.arraySize(d.s), 1u);
    ASSERT_EQ(c.api.fetch(d.s), SQL_SUCCESS);
    EXPECT_EQ(d.b.rows(), "1:n1 ");
    ASSERT_EQ(c.api.setDesc(d.ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    EXPECT_EQ(c.arraySize(d.s), 5u);
    ASSERT_EQ(c.api.fetch(d.s), SQL_SUCCESS);
    EXPECT_EQ(d.b.rows(), "2:n2 3:n3 4:n4 5:n5 6:n6 ");
    // Back on the implicit descriptor, whose size is still 5.
    ASSERT_EQ(c.api.closeCursor(d.s), SQL_SUCCESS);
    ASSERT_EQ(c.api.setStmt(d.s, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(c.arraySize(d.s), 5u);
  }
  // Row-wise: the bind type set on the statement lands in the descriptor.
  {
    struct Row {
      SQLINTEGER id;
      SQLLEN idLength;
      char name[8];
      SQLLEN nameLength;
    };
    Row* rows = new Row[5]();
    SQLHDESC ard = nullptr;
    ASSERT_EQ(c.api.alloc(SQL_HANDLE_DESC, c.dbc, &ard), SQL_SUCCESS);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(c.api.alloc(SQL_HANDLE_STMT, c.dbc, &s), SQL_SUCCESS);
    ASSERT_EQ(c.api.setStmt(s, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    ASSERT_EQ(c.api.setStmt(s, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0), SQL_SUCCESS);
    ASSERT_EQ(c.api.setStmt(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    SQLULEN fetched = 0;
    ASSERT_EQ(c.api.setStmt(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    SQLCHAR sql[] = "SELECT id, name FROM r WHERE id > 7 ORDER BY id";
    ASSERT_EQ(c.api.execDirect(s, sql, SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(c.api.bindCol(s, 1, SQL_C_SLONG, &rows[0].id, 4, &rows[0].idLength), SQL_SUCCESS);
    ASSERT_EQ(c.api.bindCol(s, 2, SQL_C_CHAR, rows[0].name, 8, &rows[0].nameLength), SQL_SUCCESS);
    ASSERT_EQ(c.api.fetch(s), SQL_SUCCESS);
    std::string got;
    for (SQLULEN r = 0; r < fetched && r < 5; ++r) got += std::to_string(rows[r].id) + ":" + rows[r].name + " ";
    EXPECT_EQ(got, "8:n8 9:n9 10:n10 11:n11 12:n12 ");
    c.api.release(SQL_HANDLE_STMT, s);
    c.api.release(SQL_HANDLE_DESC, ard);
    delete[] rows;
  }
}
