// A statement prepared once and executed again and again through unixODBC,
// its values read with SQLGetData: a long column's value read in a C type
// other than text arrives converted and leaves the connection usable, and
// an arithmetic column is described as the number it yields.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lnatest.h"
#include "managertest.h"
#include "odbctest.h"

namespace {

using Manager = managertest::Library;

struct Api {
  SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
  SQLRETURN (*release)(SQLSMALLINT, SQLHANDLE);
  SQLRETURN (*prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
  SQLRETURN (*execute)(SQLHSTMT);
  SQLRETURN (*describe)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                        SQLSMALLINT*, SQLSMALLINT*);
  SQLRETURN (*bindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                             SQLPOINTER, SQLLEN, SQLLEN*);
  SQLRETURN (*fetch)(SQLHSTMT);
  SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
  SQLRETURN (*closeCursor)(SQLHSTMT);
  SQLRETURN (*diag)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
  explicit Api(const Manager& m)
      : alloc(m.fn<decltype(alloc)>("SQLAllocHandle")),
        release(m.fn<decltype(release)>("SQLFreeHandle")),
        prepare(m.fn<decltype(prepare)>("SQLPrepare")),
        execute(m.fn<decltype(execute)>("SQLExecute")),
        describe(m.fn<decltype(describe)>("SQLDescribeCol")),
        bindParameter(m.fn<decltype(bindParameter)>("SQLBindParameter")),
        fetch(m.fn<decltype(fetch)>("SQLFetch")),
        getData(m.fn<decltype(getData)>("SQLGetData")),
        closeCursor(m.fn<decltype(closeCursor)>("SQLCloseCursor")),
        diag(m.fn<decltype(diag)>("SQLGetDiagRec")) {}
  bool complete() const {
    return alloc && release && prepare && execute && describe && bindParameter &&
           fetch && getData && closeCursor && diag;
  }
};

struct Session : managertest::Connection {
  Api api;
  SQLHSTMT st = nullptr;
  explicit Session(const Manager& m) : Connection(m), api(m) {}
  ~Session() {
    if (st != nullptr) api.release(SQL_HANDLE_STMT, st);
  }
  bool open() { return api.complete() && connect() && api.alloc(SQL_HANDLE_STMT, dbc, &st) == SQL_SUCCESS; }
  bool prepare(const char* text) {
    std::string sql = text;
    return api.prepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS) == SQL_SUCCESS;
  }
  // The statement's first record: "SQLSTATE text", empty when none.
  std::string record() {
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(api.diag(SQL_HANDLE_STMT, st, 1, state, &native, message, sizeof message, &length))) return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }
  // The column's SQL type as described after the prepare.
  SQLSMALLINT describedType(SQLUSMALLINT column) {
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(api.describe(st, column, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    return type;
  }
};

bool setUp(const std::string& dir) {
  lnatest::prepareStore(dir);
  return managertest::registerDriver(dir);
}

// The procedures the engine received after the first `skip` frames.
std::vector<long> proceduresAfter(const qxtest::SqlEngine& e, size_t skip) {
  std::vector<long> out;
  size_t n = 0;
  for (const auto& l : e.received())
    if (l.kind() == "frame" && n++ >= skip) out.push_back(l.number("procedure"));
  return out;
}

size_t frames(const qxtest::SqlEngine& e) { return proceduresAfter(e, 0).size(); }

}  // namespace

// The benchmark's small statement: prepared once, then bound, executed,
// fetched, read and closed again and again, every value right and the
// connection whole to the end.
ODBC_CHILD_TEST(DriverUnixOdbcPrepared, ArithmeticOnAMarkerReExecuted) {
  ASSERT_TRUE(setUp(dir));
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  Manager m;
  ASSERT_NE(m.lib, nullptr) << dlerror();
  Session c(m);
  ASSERT_TRUE(c.open());
  for (const char* text : {"SELECT ? + 1", "SELECT 1 + ?", "SELECT (? + 1) * 2 - 1"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(c.prepare(text)) << c.record();
    // A number, as a server describes the sum of an integer and a marker.
    EXPECT_EQ(c.describedType(1), SQL_INTEGER);
    const bool doubled = std::strchr(text, '*') != nullptr;
    for (SQLINTEGER in = 0; in < 12; ++in) {
      SQLINTEGER out = -1;
      SQLLEN inLength = 0, outLength = 0;
      ASSERT_EQ(c.api.bindParameter(c.st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inLength),
                SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(c.api.execute(c.st))) << in << ": " << c.record();
      ASSERT_EQ(c.api.fetch(c.st), SQL_SUCCESS) << in << ": " << c.record();
      ASSERT_EQ(c.api.getData(c.st, 1, SQL_C_SLONG, &out, 0, &outLength), SQL_SUCCESS) << in << ": " << c.record();
      EXPECT_EQ(out, doubled ? (in + 1) * 2 - 1 : in + 1);
      EXPECT_EQ(outLength, 4);
      ASSERT_EQ(c.api.closeCursor(c.st), SQL_SUCCESS) << c.record();
    }
  }
  // A value the integer column cannot hold is refused, never cut: a real
  // bound to the marker of an integer sum, and a sum past 32 bits.
  ASSERT_TRUE(c.prepare("SELECT ? + 1"));
  for (const double value : {2.5, 4294967296.0}) {
    SCOPED_TRACE(value);
    double real = value;
    SQLLEN realLength = 0;
    ASSERT_EQ(c.api.bindParameter(c.st, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &real, 0, &realLength),
              SQL_SUCCESS);
    EXPECT_EQ(c.api.execute(c.st), SQL_ERROR);
    EXPECT_EQ(c.record().substr(0, 5), "22003") << c.record();
  }
  // A real in the sum makes it a double.
  ASSERT_TRUE(c.prepare("SELECT ? + 0.5"));
  EXPECT_EQ(c.describedType(1), SQL_DOUBLE);
  SQLINTEGER in = 2;
  SQLLEN inLength = 0, outLength = 0;
  double out = 0;
  ASSERT_EQ(c.api.bindParameter(c.st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inLength),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(c.api.execute(c.st))) << c.record();
  ASSERT_EQ(c.api.fetch(c.st), SQL_SUCCESS) << c.record();
  ASSERT_EQ(c.api.getData(c.st, 1, SQL_C_DOUBLE, &out, 0, &outLength), SQL_SUCCESS) << c.record();
  EXPECT_EQ(out, 2.5);
  ASSERT_EQ(c.api.closeCursor(c.st), SQL_SUCCESS);
  // Once described as a number, a statement executed again costs the
  // execute with its first rows and the close.
  const size_t before = frames(*e);
  ASSERT_EQ(c.api.execute(c.st), SQL_SUCCESS) << c.record();
  ASSERT_EQ(c.api.fetch(c.st), SQL_SUCCESS);
  ASSERT_EQ(c.api.getData(c.st, 1, SQL_C_DOUBLE, &out, 0, &outLength), SQL_SUCCESS);
  ASSERT_EQ(c.api.closeCursor(c.st), SQL_SUCCESS);
  const std::vector<long> sent = proceduresAfter(*e, before);
  EXPECT_EQ(std::find(sent.begin(), sent.end(), lnawire::kProcGetLongData), sent.end());
  EXPECT_EQ(sent.front(), lnawire::kProcExecute2);
}

// A long text column read with SQLGetData in C types other than text: the
// server converts, a null keeps its indicator, a value that is no number
// fails alone, and the connection serves the next statement every time.
ODBC_CHILD_TEST(DriverUnixOdbcPrepared, LongTextReadInOtherCTypes) {
  ASSERT_TRUE(setUp(dir));
  auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE t (id INTEGER, v TEXT)",
      "INSERT INTO t VALUES (1, '41'), (2, NULL), (3, '2.5'), (4, 'abc'), (5, '2024-02-29'), (6, '-7')"])js");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  Manager m;
  ASSERT_NE(m.lib, nullptr) << dlerror();
  Session c(m);
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.prepare("SELECT v FROM t WHERE id = ?")) << c.record();
  EXPECT_EQ(c.describedType(1), SQL_LONGVARCHAR);
  struct Case {
    SQLINTEGER id;
    SQLSMALLINT cType;
    SQLRETURN rc;
    SQLLEN length;  // the indicator, or the value's bytes
    std::string value;  // as text; the SQLSTATE's class for a failure
  };
  const Case cases[] = {
      {1, SQL_C_SLONG, SQL_SUCCESS, 4, "41"},
      {6, SQL_C_SSHORT, SQL_SUCCESS, 2, "-7"},
      {1, SQL_C_SBIGINT, SQL_SUCCESS, 8, "41"},
      {3, SQL_C_DOUBLE, SQL_SUCCESS, 8, "2.500000"},
      {2, SQL_C_SLONG, SQL_SUCCESS, SQL_NULL_DATA, ""},
      {2, SQL_C_DOUBLE, SQL_SUCCESS, SQL_NULL_DATA, ""},
      {5, SQL_C_TYPE_DATE, SQL_SUCCESS, 6, "2024-02-29"},
      {3, SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, 4, "2"},
      {4, SQL_C_SLONG, SQL_ERROR, 0, "22"},
      {1, SQL_C_CHAR, SQL_SUCCESS, 2, "41"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.id) + " in C type " + std::to_string(k.cType));
    SQLINTEGER id = k.id;
    SQLLEN idLength = 0, length = 12345;
    ASSERT_EQ(c.api.bindParameter(c.st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(c.api.execute(c.st))) << c.record();
    ASSERT_EQ(c.api.fetch(c.st), SQL_SUCCESS) << c.record();
    union {
      SQLINTEGER i;
      SQLSMALLINT s;
      SQLBIGINT b;
      double d;
      SQL_DATE_STRUCT date;
      char text[16];
    } out;
    std::memset(&out, 0, sizeof out);
    const SQLRETURN rc = c.api.getData(c.st, 1, k.cType, &out, sizeof out, &length);
    EXPECT_EQ(rc, k.rc) << c.record();
    const SQLLEN first = length;
    std::string got;
    if (rc == SQL_ERROR) {
      got = c.record().substr(0, 2);
    } else if (length != SQL_NULL_DATA) {
      char text[32] = {};
      switch (k.cType) {
        case SQL_C_SLONG: got = std::to_string(out.i); break;
        case SQL_C_SSHORT: got = std::to_string(out.s); break;
        case SQL_C_SBIGINT: got = std::to_string(out.b); break;
        case SQL_C_DOUBLE: got = std::to_string(out.d); break;
        case SQL_C_TYPE_DATE:
          std::snprintf(text, sizeof text, "%04d-%02u-%02u", out.date.year, out.date.month, out.date.day);
          got = text;
          break;
        default: got = out.text;
      }
      // A fixed-size value is read whole: a second read has no data.
      if (k.cType != SQL_C_CHAR) {
        EXPECT_EQ(c.api.getData(c.st, 1, k.cType, &out, sizeof out, &length), SQL_NO_DATA);
      }
    }
    EXPECT_EQ(got, k.value);
    if (rc != SQL_ERROR) {
      EXPECT_EQ(first, k.length);
    }
    ASSERT_EQ(c.api.closeCursor(c.st), SQL_SUCCESS) << c.record();
  }
}
