// pyodbc with its default settings through unixODBC: parameters of every
// Python type, executemany in both forms, results, transactions, the
// catalog calls and an engine error, each compared with what Python's
// sqlite3 gives for the same statements. isql lists tables and columns.
#include <gtest/gtest.h>

#include <string>

#include "lnatest.h"
#include "managertest.h"

namespace {

// Sends the same statements to the driver and to an in-memory sqlite3 database, ref, and compares
// the answers step by step. Both sides must stay in step: a table, row or index added to one has
// to be added to the other, because the later catalog and transaction checks read what earlier
// steps left. ref is opened with isolation_level=None, so sqlite3 starts no transaction itself and
// the script issues BEGIN, COMMIT and ROLLBACK beside pyodbc's calls. The C++ side checks the
// printed verdicts and then the engine's own dump; a separate test covers isql's catalog commands.
constexpr char kScript[] = R"py(
import datetime
import decimal
import sqlite3
import sys
import pyodbc

create = "CREATE TABLE v (i INTEGER PRIMARY KEY, s VARCHAR(40), d DOUBLE, n INTEGER, day DATE, at TIMESTAMP, dec VARCHAR(20))"
insert = "INSERT INTO v (i, s, d, n, day, at, dec) VALUES (?, ?, ?, ?, ?, ?, ?)"
values = [
    (1, "plain", 1.5, None, datetime.date(2024, 1, 31), datetime.datetime(2024, 1, 31, 8, 9, 10, 250000), decimal.Decimal("12.50")),
    (2, "caf\u00e9 cr\u00e8me \u00fcber", -2.25, 7, datetime.date(1999, 12, 31), datetime.datetime(1999, 12, 31, 23, 59, 59), decimal.Decimal("-0.001")),
    (3, "\u4e2d\u6587", 1e300, None, None, None, None),
]
query = "SELECT i, s, d, n, day, at, dec FROM v ORDER BY i"


def report(name, want, got):
    print("%s=%s" % (name, want == got))
    if want != got:
        print("  want %r\n  got  %r" % (want, got))


def sqlite_rows(rows):
    out = []
    for i, s, d, n, day, at, dec in rows:
        day = datetime.date.fromisoformat(day) if day is not None else None
        at = datetime.datetime.fromisoformat(at) if at is not None else None
        out.append((i, s, d, n, day, at, dec))
    return out


ref = sqlite3.connect(":memory:", isolation_level=None)
ref.execute(create)
for row in values:
    ref.execute(insert, tuple(str(x) if isinstance(x, (decimal.Decimal, datetime.date)) else x for x in row))
want = sqlite_rows(ref.execute(query).fetchall())

c = pyodbc.connect("DSN=t;UID=u1;PWD=p1", autocommit=True)
cur = c.cursor()
cur.execute(create)
for row in values:
    cur.execute(insert, *row)
    print("rowcount=%d" % cur.rowcount)
cur.execute(query)
report("description", [d[0] for d in ref.execute(query).description], [d[0] for d in cur.description])
got = [tuple(r) for r in cur.fetchall()]
# Decimals as numbers: the text of one value differs between the two.
got = [r[:6] + (decimal.Decimal(r[6]) if r[6] is not None else None,) for r in got]
want = [r[:6] + (decimal.Decimal(r[6]) if r[6] is not None else None,) for r in want]
report("params", want, got)
report("nextset", False, bool(cur.nextset()))

# Bytes, with a zero byte and a null.
ref.execute("CREATE TABLE b (i INTEGER, data BLOB)")
cur.execute("CREATE TABLE b (i INTEGER, data BLOB)")
for row in ((1, b"\x00\x01\xfe\xff bytes"), (2, None)):
    ref.execute("INSERT INTO b VALUES (?, ?)", row)
    cur.execute("INSERT INTO b VALUES (?, ?)", *row)
q = "SELECT i, data FROM b ORDER BY i"
report("bytes", ref.execute(q).fetchall(), [tuple(r) for r in cur.execute(q).fetchall()])

# executemany, both forms; a broken key at row 50 of 100 keeps rows 1 to 49.
for fast in (False, True):
    table = "m%d" % fast
    cur.fast_executemany = fast
    ref.execute("CREATE TABLE %s (k INTEGER PRIMARY KEY, s VARCHAR(20))" % table)
    cur.execute("CREATE TABLE %s (k INTEGER PRIMARY KEY, s VARCHAR(20))" % table)
    rows = [(k, "r%d" % k) for k in range(1, 101)]
    rows[49] = (1, "dup")
    sql = "INSERT INTO %s (k, s) VALUES (?, ?)" % table
    for k, s in rows:
        try:
            ref.execute(sql, (k, s))
        except sqlite3.IntegrityError:
            break
    try:
        cur.executemany(sql, rows)
        print("executemany%d=no error" % fast)
    except pyodbc.IntegrityError as x:
        print("executemany%d=IntegrityError %s" % (fast, x.args[0]))
    q = "SELECT k, s FROM %s ORDER BY k" % table
    report("kept%d" % fast, ref.execute(q).fetchall(), [tuple(r) for r in cur.execute(q).fetchall()])
cur.fast_executemany = False

# Commit and roll back.
c.autocommit = False
ref.execute("BEGIN")
for sql in ("INSERT INTO m0 VALUES (200, 'kept')",):
    cur.execute(sql)
    ref.execute(sql)
c.commit()
ref.execute("COMMIT")
ref.execute("BEGIN")
for sql in ("INSERT INTO m0 VALUES (201, 'gone')",):
    cur.execute(sql)
    ref.execute(sql)
c.rollback()
ref.execute("ROLLBACK")
c.autocommit = True
q = "SELECT k, s FROM m0 WHERE k >= 200 ORDER BY k"
report("transactions", ref.execute(q).fetchall(), [tuple(r) for r in cur.execute(q).fetchall()])

# The catalog against SQLite's own tables.
names = [r[0] for r in ref.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
report("tables", names, sorted(r.table_name for r in cur.tables(tableType="TABLE")))
info = ref.execute("PRAGMA table_info(v)").fetchall()
report("columns", [r[1] for r in info], [r.column_name for r in cur.columns(table="v")])
report("primaryKeys", [r[1] for r in info if r[5]], [r.column_name for r in cur.primaryKeys("v")])
ref.execute("CREATE UNIQUE INDEX v_s ON v (s)")
cur.execute("CREATE UNIQUE INDEX v_s ON v (s)")
indexes = [r[1] for r in ref.execute("PRAGMA index_list(v)").fetchall() if r[2]]
report("statistics", indexes, [r.index_name for r in cur.statistics("v", unique=True) if r.index_name])
types = [r.type_name for r in cur.getTypeInfo()]
print("types=" + ",".join(types))
report("typeInfoOne", ["VARCHAR"], [r.type_name for r in cur.getTypeInfo(pyodbc.SQL_VARCHAR)])

# An engine error with its state.
try:
    cur.execute("SELECT * FROM missing_table")
    print("error=none")
except pyodbc.Error as x:
    try:
        ref.execute("SELECT * FROM missing_table")
    except sqlite3.OperationalError:
        print("error=%s both" % x.args[0])
c.close()
)py";

// Dates, datetimes and Decimals go to ref as str(x), since the driver's side is expected to store
// the same text; datetime is a subclass of date, so one isinstance test covers both. The rows read
// from ref are turned back into objects before the comparison. For executemany, rows[49] is
// replaced by (1, 'dup'), which clashes with the key of the first row. The reference loop breaks
// there and holds keys 1 to 49, so the driver must also stop at that row, both with and without
// fast_executemany.
ODBC_CHILD_TEST(DriverPyodbcParams, EveryCallEqualsSqlite) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  // The second row has accented letters and the third Chinese ones, so the parameters are compared
  // under this encoding setting.
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4(), "DtClientEncoding = UTF-8"));
  qlodbctest::writeFile(dir + "/params.py", kScript);
  const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/params.py"}, {}, 120);
  ASSERT_EQ(r.status, 0) << r.output;
  // report() prints whether want equals got, not the value itself: nextset=True means that
  // cur.nextset() was false, as it should be with no further result.
  EXPECT_EQ(r.output.find("=False"), std::string::npos) << r.output;
  // The types line fixes the order as well as the set. ODBC sorts type information by type code,
  // so BIT (-7) comes first, LONGVARCHAR (-1) stands before CHAR (1), and VARCHAR (12) comes after
  // DOUBLE (8) and before DATE (91). State 23000 is the integrity violation that pyodbc raises as
  // IntegrityError, and 42S02 is a table not found; "both" is printed only if sqlite3 refuses the
  // same SELECT.
  for (const char* line : {"rowcount=1\n", "description=True\n", "params=True\n", "nextset=True\n",
                           "executemany0=IntegrityError 23000\n", "kept0=True\n", "executemany1=IntegrityError 23000\n",
                           "kept1=True\n", "transactions=True\n", "tables=True\n", "columns=True\n",
                           "primaryKeys=True\n", "statistics=True\n", "types=BIT,TINYINT,BIGINT,LONGVARBINARY,VARBINARY,BINARY,LONGVARCHAR,CHAR,NUMERIC,DECIMAL,INTEGER,"
                           "SMALLINT,FLOAT,REAL,DOUBLE,VARCHAR,DATE,TIME,TIMESTAMP\n", "bytes=True\n",
                           "typeInfoOne=True\n", "error=42S02 both\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
  // The engine holds rows 1 to 49 of each executemany, and none after the
  // broken key.
  const std::string dump = lnatest::dump(*e);
  // The dump is read from the engine, so these checks do not depend on the driver's fetch. r49 is
  // the last row before the broken key.
  EXPECT_NE(dump.find("r49"), std::string::npos) << dump;
  // r51 is the first row after the broken one and would show that the batch had gone on. r50 would
  // prove nothing, because the script replaced that row before sending it.
  EXPECT_EQ(dump.find("r51"), std::string::npos) << dump;
  // The refused row must leave no trace in m0 or m1.
  EXPECT_EQ(dump.find("dup"), std::string::npos) << dump;
}

// isql turns "help" into a call for the table list and "help t" into one for the columns of t, so
// this reaches the catalog functions without any SQL from the application.
ODBC_CHILD_TEST(DriverIsqlCatalog, HelpListsTablesAndColumns) {
  lnatest::prepareStore(dir);
  // There are two tables so that the plain help has to list more than the one named in the second
  // command.
  auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE t (a INTEGER, b VARCHAR(20))", "CREATE TABLE other (x INTEGER)"])js");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  // isql takes one command per line, so the final newline ends the second one.
  qlodbctest::writeFile(dir + "/help.sql", "help\nhelp t\n");
  const managertest::Run r = managertest::run({"/usr/bin/isql", "-b", "-c", "-d,", "t", "u1", "p1"}, {}, 60,
                                              dir + "/help.sql");
  ASSERT_EQ(r.status, 0) << r.output;
  // The strings follow the column order of the ODBC catalog results. The two leading commas are an
  // empty catalog and schema; then come the table name and TABLE, or the table, column, type code
  // and type name, with 4 for INTEGER and 12 for VARCHAR. Each string stops at a comma, which
  // leaves the remaining columns of the line unchecked.
  for (const char* line : {",,other,TABLE,", ",,t,TABLE,", ",,t,a,4,INTEGER,", ",,t,b,12,VARCHAR,"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
}

}  // namespace
