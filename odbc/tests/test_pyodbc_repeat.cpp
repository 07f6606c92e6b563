// pyodbc through unixODBC running one statement again and again on one
// cursor: a parameterised SELECT, a prepared INSERT after nextset(), and
// results of 0 to 100 rows, against an engine that sends no first rows
// and against one that sends one or two with each execute; and every row
// of a result whose execute the engine answers with a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lnatest.h"
#include "managertest.h"

namespace {

// Table r holds rows (i, 'n' || i) for i = 1 to 100.
constexpr char kTable[] = R"js("sql": ["CREATE TABLE r (id INTEGER, name VARCHAR(20))",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO r SELECT i, 'n' || i FROM n",
    "CREATE TABLE w (k INTEGER, s VARCHAR(10))"])js";

// Each check prints its verdict as name=True or name=False, then the values it got, so check() can
// search for the verdict while a failure still shows the data. The sizes loop goes from 100 rows
// down to 3 and 0 on the same cursor, so rows left over from a longer result would show up in a
// shorter one. Its indented "rows" line appears only on a mismatch.
constexpr char kRepeat[] = R"py(
import pyodbc

c = pyodbc.connect("DSN=t;UID=u1;PWD=p1", autocommit=True)
cur = c.cursor()


def ids(rows):
    return [int(r[0]) for r in rows]


# The same parameterised SELECT three times.
got = [ids(cur.execute("SELECT id, name FROM r WHERE id <= ? ORDER BY id", 3).fetchall()) for _ in range(3)]
print("select3=%s %r" % (got == [[1, 2, 3]] * 3, got))

# One prepared text, four values.
got = [int(cur.execute("SELECT ? + 1", k).fetchone()[0]) for k in range(4)]
print("plus1=%s %r" % (got == [1, 2, 3, 4], got))

# Results of 0, 1, 2, 3 and 100 rows, each twice, direct and prepared.
ok = True
for n in (0, 1, 2, 3, 100, 3, 0, 100):
    for _ in range(2):
        direct = ids(cur.execute("SELECT id FROM r WHERE id <= %d ORDER BY id" % n).fetchall())
        prepared = ids(cur.execute("SELECT id FROM r WHERE id <= ? ORDER BY id", n).fetchall())
        if direct != list(range(1, n + 1)) or prepared != direct:
            ok = False
            print("  rows %d: %r %r" % (n, direct, prepared))
print("sizes=%s" % ok)

# nextset() asks for the next result (SQLMoreResults): none, and the
# prepared statement keeps its parameters and its columns.
cur.execute("INSERT INTO w VALUES (?, ?)", 1, "a")
print("nextset=%s" % bool(cur.nextset()))
cur.execute("INSERT INTO w VALUES (?, ?)", 2, "b")
cur.nextset()
got = [tuple(r) for r in cur.execute("SELECT k, s FROM w ORDER BY k").fetchall()]
print("inserted=%s %r" % (got == [(1, "a"), (2, "b")], got))
got = []
for _ in range(2):
    cur.execute("SELECT id FROM r WHERE id <= ? ORDER BY id", 2)
    got.append(ids(cur.fetchall()))
    cur.nextset()
print("again=%s %r" % (got == [[1, 2]] * 2, got))
c.close()
)py";

// The printed name carries the number of arguments: the direct text with () gives rows0 and the
// parameterised one with (3,) gives rows1. Each text runs twice, so the second execute follows one
// that was already answered with a warning.
constexpr char kWarned[] = R"py(
import pyodbc

c = pyodbc.connect("DSN=t;UID=u1;PWD=p1", autocommit=True)
cur = c.cursor()
for text, args in (("SELECT id FROM r WHERE id <= 3 ORDER BY id", ()),
                   ("SELECT id FROM r WHERE id <= ? ORDER BY id", (3,))):
    got = []
    for _ in range(2):
        got.append([int(r[0]) for r in cur.execute(text, *args).fetchall()])
    print("rows%d=%s %r" % (len(args), got == [[1, 2, 3]] * 2, got))
c.close()
)py";

struct Case {
  // Goes into the engine's settings as "first_rows"; 0 makes the engine send no rows with the
  // execute.
  int firstRows;
  bool warned;  // the execute answered 1 with a warning record
};

// Returns the script's exit status on the first line and its output after it. A setup failure
// returns a text without "status", which check() rejects and prints.
std::string runScript(const std::string& dir, const Case& c) {
  lnatest::prepareStore(dir);
  // kTable is a bare JSON member without braces, so further members are appended after a comma:
  // for firstRows 2 the text ends in "first_rows": 2.
  std::string engine = std::string(kTable) + ", \"first_rows\": " + std::to_string(c.firstRows);
  if (c.warned)
    engine += R"js(, "procedures": {"49": {"rc": 1}, "50": {"rc": 1}},
                   "errors": [{"state": "01000", "native": 7, "text": "[sqlengine] a warning"}])js";
  auto e = lnatest::engine(dir, engine);
  if (!e) return "no engine";
  if (!managertest::registerDriver(dir)) return "no driver";
  // The port is known only once the engine runs, so the data source is written after the start.
  // Its name "t" must match DSN=t in both scripts.
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  qlodbctest::writeFile(dir + "/run.py", c.warned ? kWarned : kRepeat);
  // The option -I runs Python isolated from PYTHON* variables and the user's own site directory.
  // The engine is held by e, which lives until this function returns and so outlasts the script.
  const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/run.py"});
  return "status " + std::to_string(r.status) + "\n" + r.output;
}

void check(const std::string& dir, const Case& c) {
  const std::string out = runScript(dir, c);
  // rfind with position 0 is a prefix test. It stops here on a failed script, since searching its
  // partial output would only add noise.
  ASSERT_EQ(out.rfind("status 0\n", 0), 0u) << out;
  const std::vector<const char*> lines =
      c.warned ? std::vector<const char*>{"rows0=True", "rows1=True"}
               : std::vector<const char*>{"select3=True", "plus1=True",    "sizes=True",
                                          "nextset=False", "inserted=True", "again=True"};
  for (const char* line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
}

}  // namespace

ODBC_CHILD_TEST(DriverPyodbcRepeat, NoFirstRows) { check(dir, {0, false}); }
ODBC_CHILD_TEST(DriverPyodbcRepeat, OneFirstRow) { check(dir, {1, false}); }
// With two first rows, results of 1 and 2 rows can arrive whole with the execute, while those of 3
// and 100 rows need more fetched, so the sizes check covers both sides of the limit.
ODBC_CHILD_TEST(DriverPyodbcRepeat, TwoFirstRows) { check(dir, {2, false}); }
ODBC_CHILD_TEST(DriverPyodbcRepeat, WarnedWithoutFirstRows) { check(dir, {0, true}); }
ODBC_CHILD_TEST(DriverPyodbcRepeat, WarnedWithOneFirstRow) { check(dir, {1, true}); }
ODBC_CHILD_TEST(DriverPyodbcRepeat, WarnedWithTwoFirstRows) { check(dir, {2, true}); }
