// pyodbc against the SQL test engine as a new user meets it: long values
// whole, empty values not null, integers at their bounds, row counts,
// declared column types, the application's characters in SQLite, two
// connections side by side, expression columns typed by their values, and
// a single-row SELECT in two requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lnatest.h"
#include "managertest.h"

namespace {

// Runs Python scripts under pyodbc against an engine started for the test, then checks the result
// from outside the driver as well. In the long script, report() prints name=True or name=False and
// carries on after a mismatch, so one run shows the differing values of several steps. Later steps
// read tables that earlier ones filled (u, tx), so their order matters, and the report names must
// match the strings the C++ test looks for. That test also reads the engine's dump and its record
// of requests, which show what was stored and sent whatever the driver reports back.
constexpr char kScript[] = R"py(
import pyodbc

def report(name, want, got):
    print("%s=%s" % (name, want == got))
    if want != got:
        print("  want %r\n  got  %r" % (want, got))

connect = "DSN=t;UID=u1;PWD=p1"
c = pyodbc.connect(connect, autocommit=True)
cur = c.cursor()

# Long values through parameters read back whole.
text = "".join(chr(0x61 + k % 26) for k in range(70000))
blob = bytes(k % 251 for k in range(70000))
cur.execute("CREATE TABLE big (t TEXT, b BLOB)")
cur.execute("INSERT INTO big VALUES (?, ?)", text, blob)
t, b = cur.execute("SELECT t, b FROM big").fetchone()
report("longText", (70000, True), (len(t), t == text))
report("longBlob", (70000, True), (len(b), b == blob))

# Binary values of several sizes and an empty text: empty is not null.
cur.execute("CREATE TABLE e (k INTEGER, s TEXT, v VARCHAR(10), b BLOB)")
sizes = (0, 1, 1024, 4000)
for k, n in enumerate(sizes):
    cur.execute("INSERT INTO e VALUES (?, ?, ?, ?)", k, "" if n == 0 else "x", "" if n == 0 else "y", blob[:n])
want = [(k, "" if n == 0 else "x", "" if n == 0 else "y", blob[:n]) for k, n in enumerate(sizes)]
report("sizes", want, [tuple(r) for r in cur.execute("SELECT k, s, v, b FROM e ORDER BY k").fetchall()])
report("emptyInSqlite", [(0, 0, 0)], [tuple(r) for r in cur.execute(
    "SELECT k, length(s), length(b) FROM e WHERE s IS NOT NULL AND b IS NOT NULL AND s = '' ORDER BY k").fetchall()])

# Integers at their bounds and negative.
cur.execute("CREATE TABLE n (s SMALLINT, i INTEGER, b BIGINT)")
bounds = [(-32768, -2147483648, -9223372036854775808), (32767, 2147483647, 9223372036854775807), (-1, -1, -1)]
for row in bounds:
    cur.execute("INSERT INTO n VALUES (?, ?, ?)", *row)
report("integers", bounds, [tuple(r) for r in cur.execute("SELECT s, i, b FROM n ORDER BY rowid").fetchall()])

# Row counts: the rows a DELETE removed, 0 after DDL.
cur.execute("CREATE TABLE d (x INTEGER)")
for x in range(3):
    cur.execute("INSERT INTO d VALUES (?)", x)
cur.execute("DELETE FROM d")
report("deleteCount", 3, cur.rowcount)
cur.execute("DROP TABLE d")
report("dropCount", 0, cur.rowcount)

# The catalog's types are the declarations'.
cur.execute("CREATE TABLE ty (i INTEGER, b BIGINT, v VARCHAR(20), t TEXT, bl BLOB, d DOUBLE)")
report("columns", [("i", 4, 10), ("b", -5, 19), ("v", 12, 20), ("t", -1, 1000000000), ("bl", -4, 1000000000),
                   ("d", 8, 15)],
       [(r[3], r[4], r[6]) for r in cur.columns(table="ty")])

# Non-ASCII text: the same characters back, and SQLite counts characters.
word = "\u00e9\u6f22\U0001d11e"
cur.execute("CREATE TABLE u (s VARCHAR(20))")
cur.execute("INSERT INTO u VALUES (?)", word)
report("nonAscii", word, cur.execute("SELECT s FROM u").fetchone()[0])
report("sqliteLength", 3, cur.execute("SELECT length(s) FROM u").fetchone()[0])

# Two connections: a reader beside an open transaction reads the
# committed rows, without an error; after the commit it reads the new row.
cur.execute("CREATE TABLE tx (x INTEGER)")
cur.execute("INSERT INTO tx VALUES (1)")
writer = pyodbc.connect(connect, autocommit=False)
writer.cursor().execute("INSERT INTO tx VALUES (2)")
report("beside", [(1,)], [tuple(r) for r in cur.execute("SELECT x FROM tx ORDER BY x").fetchall()])
writer.commit()
report("committed", [(1,), (2,)], [tuple(r) for r in cur.execute("SELECT x FROM tx ORDER BY x").fetchall()])
writer.close()

# Expression columns typed by SQLite's values: COUNT(*) through a prepared
# statement (pyodbc prepares a text with parameters) is an integer.
n = cur.execute("SELECT COUNT(*) AS N FROM tx WHERE x > ?", 0).fetchone()[0]
report("count", (int, 2), (type(n), n))
report("expressions", [(2, 5, 1.5)], [tuple(r) for r in cur.execute("SELECT 1 + 1, length('abcde'), 3 / 2.0").fetchall()])

# A single-row SELECT on a connection of its own (the record shows its
# requests).
one = pyodbc.connect(connect, autocommit=True)
o = one.cursor()
o.execute("SELECT s FROM u WHERE s IS NOT NULL")
report("single", [(word,)], [tuple(r) for r in o.fetchall()])
o.close()
one.close()
c.close()
print("done")
)py";

// The empty-value step shows how the reports work: for k = 0 the script binds "" and a zero-length
// blob, and emptyInSqlite expects (0, 0, 0), that is k and both lengths, from a query that drops
// nulls. An empty value stored as null would leave that list empty. In the two-connection step the
// writer's row 2 is uncommitted, so the reader must get [(1,)] at once, and both rows after the
// commit.
ODBC_CHILD_TEST(DriverPyodbcEngine, AnswersAsASqlEngine) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  qlodbctest::writeFile(dir + "/engine.py", kScript);
  // With -I Python ignores PYTHON* variables, the user's site directory and the script's own
  // directory, so neither the environment nor a file in dir can replace a module.
  const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/engine.py"}, {}, 120);
  ASSERT_EQ(r.status, 0) << r.output;
  // Catches a mismatch in any report, listed below or not; the list below catches a report that
  // was not printed at all.
  EXPECT_EQ(r.output.find("=False"), std::string::npos) << r.output;
  // sqliteLength expects 3 because the word has three characters, although it takes 2 + 3 + 4 = 9
  // bytes in UTF-8 and four units in UTF-16; a count of 9 or 4 would mean that SQLite got
  // something other than characters.
  for (const char* line : {"longText=True\n", "longBlob=True\n", "sizes=True\n", "emptyInSqlite=True\n",
                           "integers=True\n", "deleteCount=True\n", "dropCount=True\n", "columns=True\n",
                           "nonAscii=True\n", "sqliteLength=True\n", "beside=True\n",
                           "committed=True\n", "count=True\n", "expressions=True\n", "single=True\n", "done\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
  // SQLite holds the application's characters (the dump's JSON escapes them).
  EXPECT_NE(lnatest::dump(*e).find(R"('\u00e9\u6f22\ud834\udd1e')"), std::string::npos) << lnatest::dump(*e);
  // The single-row SELECT: the second form of execute, then the free.
  long conn = -1;
  // Procedure numbers of the requests on the last SELECT's connection, in the order of the record,
  // beginning with its kProcExecDirect2.
  std::vector<long> after;
  for (const auto& l : e->received()) {
    if (l.kind() != "frame") continue;
    // Only this query has that text, so it identifies the connection that the script opened for
    // it. The conn < 0 test keeps the first match.
    if (conn < 0 && l.field("decoded").find("SELECT s FROM u WHERE s IS NOT NULL") != std::string::npos) conn = l.number("conn");
    // Runs for the matching frame too, so the SELECT's own request can become after[0]. Once the
    // list has an entry, whatever follows on this connection is added.
    if (conn >= 0 && l.number("conn") == conn && (!after.empty() || l.number("procedure") == lnawire::kProcExecDirect2))
      after.push_back(l.number("procedure"));
  }
  // Must stop the test here, as the next lines index both entries. More than two are allowed,
  // since closing the connection comes later.
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0], lnawire::kProcExecDirect2);
  // With the free directly after the execute, no fetch request lies between them, so the row that
  // the script read came with the execute's answer.
  EXPECT_EQ(after[1], lnawire::kProcFreeStmt);
}

// The same characters as a literal of the SQL text reach SQLite as they
// are: the text is the application's, in the client's encoding.
ODBC_CHILD_TEST(DriverPyodbcEngine, SqlTextKeepsItsCharacters) {
  lnatest::prepareStore(dir);
  // The js delimiter is needed: the SQL contains )" and would end a plain raw string early.
  auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE u (s VARCHAR(20))"])js");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  // Reading the word back could hide a conversion that is wrong in both directions. The count
  // compares the stored literal with a bound parameter inside SQLite, so the two paths must also
  // agree with each other.
  qlodbctest::writeFile(dir + "/literal.py", R"py(
import pyodbc
c = pyodbc.connect("DSN=t;UID=u1;PWD=p1", autocommit=True)
cur = c.cursor()
word = "\u00e9\u6f22\U0001d11e"
cur.execute("INSERT INTO u VALUES ('" + word + "')")
print("same=%s" % (cur.execute("SELECT s FROM u").fetchone()[0] == word))
print("count=%d" % cur.execute("SELECT COUNT(*) FROM u WHERE s = ?", word).fetchone()[0])
)py");
  const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/literal.py"}, {}, 60);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("same=True\ncount=1\n"), std::string::npos) << r.output;
  // The raw string keeps the backslashes, as JSON writes them. U+1D11E needs a surrogate pair:
  // 0xD11E above 0x10000 splits into 0x34 and 0x11E, giving d834 and dd1e.
  EXPECT_NE(lnatest::dump(*e).find(R"('\u00e9\u6f22\ud834\udd1e')"), std::string::npos) << lnatest::dump(*e);
}

}  // namespace
