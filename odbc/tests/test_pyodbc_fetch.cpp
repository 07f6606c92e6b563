// Query results through unixODBC: isql shows a SELECT's rows under their
// header, and pyodbc with its default settings fetches the same values as
// Python's sqlite3 reads from the same statements.
#include <gtest/gtest.h>

#include <string>

#include "lnatest.h"
#include "managertest.h"

namespace {

// Reads query results back through two clients of the driver manager. The isql test has the engine
// create the rows and compares the printed text, once as a table and once delimited. The pyodbc
// test sends one list of statements to both the driver and an in-memory sqlite3 database, so its
// expected rows are computed by the script and the C++ side checks only the verdicts it prints.
ODBC_CHILD_TEST(DriverIsqlFetch, SelectShowsRowsAndHeader) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE t (a INTEGER, b VARCHAR(20))",
                                             "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')"])js");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  qlodbctest::writeFile(dir + "/select.sql", "SELECT a, b FROM t ORDER BY a\n");
  // -b stops isql from prompting, and the SQL file named last supplies its input.
  const managertest::Run r =
      managertest::run({"/usr/bin/isql", "-b", "t", "u1", "p1"}, {}, 60, dir + "/select.sql");
  ASSERT_EQ(r.status, 0) << r.output;
  // The table form: a header line, then one line per row.
  // The integer column is as wide as its display size (a sign and ten
  // digits).
  for (const char* line : {"| a          | b                   |\n+-", "| 1          | one                 |\n",
                           "| 2          | two                 |\n", "| 3          | three               |\n",
                           "SQLRowCount returns 3\n3 rows fetched"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
  // -c with a delimiter: the column names, then the rows.
  const managertest::Run c =
      managertest::run({"/usr/bin/isql", "-b", "-c", "-d,", "t", "u1", "p1"}, {}, 60, dir + "/select.sql");
  ASSERT_EQ(c.status, 0) << c.output;
  // The delimited form has no padding, so one search string can cover the header and the rows and
  // fix their order.
  EXPECT_NE(c.output.find("a,b\n1,one\n2,two\n3,three\n"), std::string::npos) << c.output;
}

// sqlite3 returns DATE and TIMESTAMP columns as text while pyodbc returns objects, so expected()
// converts the reference rows first: '2024-01-31 08:09:10.250' becomes a datetime with 250000
// microseconds. The four rows are taken as 1 by fetchone, 2 by fetchmany and 1 by fetchall, so the
// position must carry over between the calls. Autocommit stays off and nothing is committed: the
// script sees its own rows, but they are not there to be checked after it closes.
constexpr char kScript[] = R"py(
import datetime
import sqlite3
import sys
import pyodbc

statements = [
    "CREATE TABLE v (i INTEGER, s VARCHAR(40), d DOUBLE, day DATE, at TIMESTAMP, n INTEGER)",
    "INSERT INTO v VALUES (1, 'plain', 1.5, '2024-01-31', '2024-01-31 08:09:10.250', NULL)",
    "INSERT INTO v VALUES (2, 'caf\u00e9 cr\u00e8me', -2.25, '1999-12-31', '1999-12-31 23:59:59', 7)",
    "INSERT INTO v VALUES (3, '\u4e2d\u6587\u306e\u30c6\u30ad\u30b9\u30c8', 1e300, '2000-02-29', '2000-02-29 00:00:00.5', NULL)",
    "INSERT INTO v VALUES (4, NULL, NULL, NULL, NULL, 4)",
]
query = "SELECT i, s, d, day, at, n FROM v ORDER BY i"

ref = sqlite3.connect(":memory:")
for sql in statements:
    ref.execute(sql)


def expected(row):
    i, s, d, day, at, n = row
    day = datetime.date.fromisoformat(day) if day is not None else None
    at = datetime.datetime.fromisoformat(at) if at is not None else None
    return (i, s, d, day, at, n)


want = [expected(r) for r in ref.execute(query).fetchall()]

c = pyodbc.connect("DSN=t;UID=u1;PWD=p1")
cur = c.cursor()
for sql in statements:
    cur.execute(sql)
cur.execute(query)
got = [tuple(cur.fetchone())]
got += [tuple(r) for r in cur.fetchmany(2)]
got += [tuple(r) for r in cur.fetchall()]
print("rows=%d" % len(got))
for w, g in zip(want, got):
    print("same=%s %r %r" % (w == g, w, g))
print("columns=" + ",".join(d[0] for d in cur.description))

# A long text reads back whole.
long_text = "".join(chr(0x61 + k % 26) for k in range(70000))
cur.execute("CREATE TABLE big (t LONG VARCHAR)")
cur.execute("INSERT INTO big VALUES ('" + long_text + "')")
cur.execute("SELECT t FROM big")
value = cur.fetchone()[0]
print("long=%s %d" % (value == long_text, len(value)))
c.close()
)py";

ODBC_CHILD_TEST(DriverPyodbcFetch, FetchesEqualSqlite) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4(), "DtClientEncoding = UTF-8"));
  qlodbctest::writeFile(dir + "/fetch.py", kScript);
  const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/fetch.py"});
  ASSERT_EQ(r.status, 0) << r.output;
  // Needed beside the same= lines: zip() in the script stops at the shorter list, so a missing row
  // would produce no same=False.
  EXPECT_NE(r.output.find("rows=4\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("same=False"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("columns=i,s,d,day,at,n\n"), std::string::npos) << r.output;
  // 70000 is more than a 16-bit length can hold (65535). The letters repeat every 26, so a lost
  // piece shifts the text or, if it is a multiple of 26, still changes the length.
  EXPECT_NE(r.output.find("long=True 70000\n"), std::string::npos) << r.output;
}

}  // namespace
