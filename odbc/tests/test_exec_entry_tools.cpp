// Statements run through unixODBC's isql and through pyodbc against the SQL
// test engine, the driver registered in the child's own odbcinst.ini.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "lnatest.h"
#include "odbctest.h"
#include "qxtest_child.h"

namespace {
// Checks the installed driver from the outside, by running isql and a pyodbc script as separate
// programs. Each test prepares a store, starts an engine on it, and only then writes the ini
// files, because the data source names the port the engine listens on. The programs' printed text
// is searched for fixed fragments, and at the end the engine's own dump is read, so a row counts
// as stored only when both sides show it.
const std::string kBin = QX_TEST_INSTALL_DIR;
const char kName[] = "Quillet ODBC Client Interface";

#if defined(__SANITIZE_ADDRESS__)
// Declared only so that their addresses can be taken; neither is called here.
extern "C" void __asan_init();
extern "C" void __ubsan_handle_add_overflow();
// A sanitized driver loaded by a program that is not: the programs run
// with the sanitizers' runtimes preloaded, and without the leak check of
// programs that are not ours.
void preloadSanitizers() {
  std::string preload;
  for (void* symbol : {reinterpret_cast<void*>(&__asan_init), reinterpret_cast<void*>(&__ubsan_handle_add_overflow)}) {
    Dl_info info{};
    // dladdr names the library that holds the symbol. A failed lookup adds nothing, and a colon
    // goes only between two paths.
    if (dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) preload += std::string(preload.empty() ? "" : ":") + info.dli_fname;
  }
  // Takes effect in programs started after this point, since the loader reads the variable at
  // program start.
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // Without verify_asan_link_order=0 the runtime may stop a program in which it is not the first
  // library loaded.
  setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
}
#else
void preloadSanitizers() {}
#endif

// Data source "t" on the engine.
void registerSource(const std::string& dir, uint16_t port) {
  preloadSanitizers();
  // The section name must equal the Driver value in odbc.ini, through which unixODBC finds the
  // library path.
  qlodbctest::writeFile(dir + "/odbcinst.ini", std::string("[") + kName + "]\nDriver = " + kBin + "/libqlodbcdrv.so\n");
  // The port follows the address after a dot: port 4000 gives 127.0.0.1.4000.
  qlodbctest::writeFile(dir + "/odbc.ini", std::string("[t]\nDriver = ") + kName + "\nServerName = 127.0.0.1." +
                                               std::to_string(port) + "\nLoopBack = Yes\n");
}

// A program fed `input` on its standard input; its exit code and output
// (standard error joined).
std::pair<int, std::string> feed(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& input) {
  qlodbctest::writeFile(dir + "/input.txt", input);
  // With -c, argv[1] is the input path and argv[2:] the program to run. A program that hangs for
  // 60 seconds is killed and the uncaught exception makes the exit code nonzero; one ended by
  // signal 11 returns -11, seen here as 245.
  std::vector<std::string> run = {"/usr/bin/python3", "-I", "-c",
                                  "import subprocess, sys\n"
                                  "p = subprocess.run(sys.argv[2:], stdin=open(sys.argv[1], 'rb'),\n"
                                  "                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)\n"
                                  "sys.stdout.write(p.stdout.decode('utf-8', 'replace'))\n"
                                  "sys.exit(p.returncode)\n",
                                  dir + "/input.txt"};
  run.insert(run.end(), args.begin(), args.end());
  return qlodbctest::runProgram(run);
}

ODBC_CHILD_TEST(OdbcExecTools, IsqlRunsStatementsAndReportsFailures) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  registerSource(dir, e->port4());
  auto [code, out] = feed(dir, {"/usr/bin/isql", "-v", "-b", "t", "u1", "p1"},
                          "CREATE TABLE t(a INTEGER, b VARCHAR(40))\n"
                          "INSERT INTO t VALUES(1,'x')\n"
                          "SELECT a FROM t\n");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("SQLRowCount returns 1"), std::string::npos) << out;
  // The column's name over its row.
  const size_t header = out.find("| a ");
  EXPECT_NE(header, std::string::npos) << out;
  // Searching from the header on keeps an earlier match from counting; with no header this check
  // fails too.
  EXPECT_NE(out.find("| 1 ", header), std::string::npos) << out;
  EXPECT_NE(out.find("1 rows fetched"), std::string::npos) << out;

  // A syntax error, with the engine's text; the rows stay. isql reads the
  // records with SQLError, which gives the states as stored.
  std::tie(code, out) = feed(dir, {"/usr/bin/isql", "-v", "-b", "t", "u1", "p1"}, "SELEC 1\n");
  // The same error reaches pyodbc as 42000 in the test below.
  EXPECT_NE(out.find("[37000]"), std::string::npos) << out;
  EXPECT_NE(out.find("syntax error"), std::string::npos) << out;
  std::tie(code, out) = feed(dir, {"/usr/bin/isql", "-v", "-b", "t", "u1", "p1"}, "SELECT a FROM missing\n");
  EXPECT_NE(out.find("[S0002]"), std::string::npos) << out;
  EXPECT_NE(out.find("no such table"), std::string::npos) << out;
  const std::string dump = lnatest::dump(*e);
  EXPECT_NE(dump.find("1,'x'"), std::string::npos) << dump;
}

ODBC_CHILD_TEST(OdbcExecTools, PyodbcExecutesAndDescribes) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  registerSource(dir, e->port4());
  // pyodbc starts with autocommit off, hence the explicit commits. Row 1 is committed before the
  // two bad statements, and row 2 shows that the cursor still works after them. An exception of
  // another class than expected ends the script with a nonzero code.
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=t;UID=u1;PWD=p1')\n"
      "cur = c.cursor()\n"
      "cur.execute('CREATE TABLE t(a INTEGER, b VARCHAR(40))')\n"
      "cur.execute(\"INSERT INTO t VALUES(1,'x')\")\n"
      "print('rowcount', cur.rowcount)\n"
      "c.commit()\n"
      "cur.execute('SELECT a, b FROM t')\n"
      "for d in cur.description:\n"
      "    print('column', d[0], d[1].__name__, d[3])\n"
      "print('rows', [tuple(r) for r in cur.fetchall()])\n"
      "for bad, expected in (('SELEC 1', pyodbc.ProgrammingError), ('SELECT a FROM missing', pyodbc.Error)):\n"
      "    try:\n"
      "        cur.execute(bad)\n"
      "        print('no error', bad)\n"
      "    except expected as x:\n"
      "        print('error', type(x).__name__, x.args[0])\n"
      "cur.execute(\"INSERT INTO t VALUES(2,'y')\")\n"
      "print('after', cur.rowcount)\n"
      "c.commit()\n"
      "c.close()\n";
  qlodbctest::writeFile(dir + "/client.py", script);
  auto [code, out] = qlodbctest::runProgram({"/usr/bin/python3", "-I", dir + "/client.py"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("rowcount 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("column a int"), std::string::npos) << out;
  // The 40 is the internal size in the cursor's description, from VARCHAR(40).
  EXPECT_NE(out.find("column b str 40"), std::string::npos) << out;
  EXPECT_NE(out.find("rows [(1, 'x')]"), std::string::npos) << out;
  EXPECT_NE(out.find("error ProgrammingError 42000"), std::string::npos) << out;
  EXPECT_NE(out.find("42S02"), std::string::npos) << out;
  EXPECT_NE(out.find("after 1"), std::string::npos) << out;
  const std::string dump = lnatest::dump(*e);
  EXPECT_NE(dump.find("1,'x'"), std::string::npos) << dump;
  EXPECT_NE(dump.find("2,'y'"), std::string::npos) << dump;
}

}  // namespace
