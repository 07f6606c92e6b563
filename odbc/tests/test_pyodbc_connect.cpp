// pyodbc (Debian's python3-pyodbc, default settings) connects to the SQL
// test engine through the registered driver: by data source and by driver
// name, reads the driver's version and file name, turns autocommit off,
// and meets a connection string it must refuse with the environment left
// usable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lnatest.h"
#include "managertest.h"

namespace {

constexpr char kScript[] = R"py(
import sys
import pyodbc
port = sys.argv[1]
c = pyodbc.connect("DSN=t;UID=u1;PWD=p1")
print("version=" + c.getinfo(pyodbc.SQL_DRIVER_VER))
print("name=" + c.getinfo(pyodbc.SQL_DRIVER_NAME))
c.autocommit = False
print("autocommit=" + str(c.autocommit))
c.close()
c = pyodbc.connect("DRIVER={Quillet ODBC Client Interface};ServerName=127.0.0.1." + port +
                   ";LoopBack=Yes;UID=u1;PWD=p1")
print("by driver=" + c.getinfo(pyodbc.SQL_DRIVER_NAME))
c.close()
try:
    pyodbc.connect("DSN=t;UID=a=b")
    print("refused=no")
except pyodbc.Error as x:
    print("refused=" + x.args[0])
c = pyodbc.connect("DSN=t;UID=u1;PWD=p1")
print("again=" + c.getinfo(pyodbc.SQL_DRIVER_NAME))
c.close()
)py";

ODBC_CHILD_TEST(DriverPyodbc, ConnectGetInfoAutocommitAndARefusedString) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  qlodbctest::writeFile(dir + "/connect.py", kScript);
  const managertest::Run r =
      managertest::run({"/usr/bin/python3", "-I", dir + "/connect.py", std::to_string(e->port4())});
  ASSERT_EQ(r.status, 0) << r.output;
  // The state an ODBC 3 application reads for a reserved character (5181).
  const std::string refused = "refused=HY009";
  for (const std::string line : {"version=11.30.0051 000", "name=libqlodbcdrv.so", "autocommit=False",
                                 "by driver=libqlodbcdrv.so", refused.c_str(), "again=libqlodbcdrv.so"})
    EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << line << " in\n" << r.output;
  // Autocommit off reached the engine: pyodbc sets it after the connect,
  // so it goes as the attribute request at once.
  std::string autocommit;
  for (const auto& l : lnatest::frames(*e, lnawire::kProcSetConnectAttr)) autocommit += l.field("decoded") + "|";
  EXPECT_NE(autocommit.find(" 102 ('value' 4 4 0)"), std::string::npos) << autocommit;
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcConnect).size(), 3u) << "the refused string never reached it";
}

}  // namespace

namespace {
size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}
}  // namespace

// A refused loopback port: every connect call of the application tries the
// address three times (three event-log lines). pyodbc's default connect
// makes two calls, the wide one and, when that fails, the narrow one (the
// manager's trace shows both); with ansi=True it makes one.
ODBC_CHILD_TEST(DriverPyodbc, RefusedPortThreeAttemptsPerConnectCall) {
  lnatest::prepareStore(dir);
  ASSERT_TRUE(managertest::registerDriver(dir));
  const uint16_t port = qlodbctest::closedLoopbackPort();
  ASSERT_NE(port, 0);
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", port));
  const std::string trace = dir + "/manager.log";
  qlodbctest::writeFile(dir + "/odbcinst.ini", qlodbctest::readFile(dir + "/odbcinst.ini") +
                                                   "\n[ODBC]\nTrace = Yes\nTraceFile = " + trace + "\n");
  qlodbctest::writeFile(dir + "/connect.py", R"py(
import sys
import pyodbc
try:
    pyodbc.connect("DSN=t;UID=u1;PWD=p1", ansi=(sys.argv[1] == "ansi"))
    print("connected")
except pyodbc.Error as x:
    print("refused=" + x.args[0])
)py");
  const std::string log = dir + "/logs/qltn.log";
  const struct {
    const char* mode;
    size_t wide, narrow;
  } cases[] = {{"default", 1, 1}, {"ansi", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const size_t linesBefore = occurrences(qlodbctest::readFile(log), "rcWinSock=");
    std::remove(trace.c_str());
    const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/connect.py", c.mode});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("refused=08S01\n"), std::string::npos) << r.output;
    const std::string calls = qlodbctest::readFile(trace);
    // Each call's entry and exit lines name its source file.
    EXPECT_EQ(occurrences(calls, "SQLDriverConnectW.c]"), 2 * c.wide) << calls;
    EXPECT_EQ(occurrences(calls, "SQLDriverConnect.c]"), 2 * c.narrow) << calls;
    EXPECT_EQ(occurrences(qlodbctest::readFile(log), "rcWinSock=") - linesBefore, 3 * (c.wide + c.narrow));
  }
}
