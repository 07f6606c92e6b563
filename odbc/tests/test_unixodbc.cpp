// The driver as unixODBC meets it: registered by the project's script and
// loaded by the driver manager from a test odbcinst.ini.
#include <gtest/gtest.h>

#include "managertest.h"
#include "odbctest.h"

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace {
const std::string kBin = QX_TEST_INSTALL_DIR;
const char kName[] = "Quillet ODBC Client Interface";

using Manager = managertest::Library;

// Connects with the connection string; the SQLSTATE of the failure.
std::string connectState(const Manager& m, const std::string& connect, SQLRETURN* rc) {
  auto alloc = m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle");
  auto release = m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
  auto setEnv = m.fn<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
  auto driverConnect = m.fn<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                          SQLSMALLINT*, SQLUSMALLINT)>("SQLDriverConnect");
  auto diag = m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                 SQLSMALLINT*)>("SQLGetDiagRec");
  if (!(alloc && release && setEnv && driverConnect && diag)) return "no manager";
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  if (alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return "no env";
  setEnv(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (alloc(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return "no dbc";
  std::string text = connect;
  SQLCHAR out[256];
  SQLSMALLINT outLen = 0;
  *rc = driverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out, sizeof out, &outLen,
                      SQL_DRIVER_NOPROMPT);
  SQLCHAR state[6] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  diag(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &len);
  release(SQL_HANDLE_DBC, dbc);
  release(SQL_HANDLE_ENV, env);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}
}  // namespace

ODBC_CHILD_TEST(DriverUnixOdbc, ManagerLoadsTheDriverAndAllocatesItsHandles) {
  qlodbctest::writeFile(dir + "/odbcinst.ini", std::string("[") + kName + "]\nDriver = " + kBin +
                                                   "/libqlodbcdrv.so\n\n[Missing Library]\nDriver = " + dir +
                                                   "/nothere.so\n");
  qlodbctest::writeFile(dir + "/odbc.ini", "");
  Manager m;
  ASSERT_NE(m.lib, nullptr) << dlerror();
  SQLRETURN rc = 0;
  // A library that does not load, for contrast: the manager's 01000.
  std::string state = connectState(m, "DRIVER={Missing Library};", &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(state.substr(0, 5), "01000") << state;
  // The driver loads, allocates its environment and connection and answers
  // the connect itself: no crypto plug-in is registered here, which its
  // record names.
  for (int round = 0; round < 3; ++round) {
    state = connectState(m, std::string("DRIVER={") + kName + "};", &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state.substr(0, 5), "08001") << state;
    EXPECT_NE(state.find("wire-encryption manager could not be loaded"), std::string::npos) << state;
    EXPECT_NE(state.find("[Quillet][ODBC Client Interface]"), std::string::npos) << state;
  }
}

ODBC_CHILD_TEST(DriverUnixOdbc, RegisterScriptWritesAndRemovesTheDriverSection) {
  const std::string script = qxtest::sourcePath("scripts/register-odbc.sh");
  const std::string folder = dir + "/odbc";
  ASSERT_EQ(qlodbctest::runProgram({"/bin/bash", script, kBin, folder}).first, 0);
  ASSERT_EQ(qlodbctest::runProgram({"/bin/bash", script, kBin, folder}).first, 0) << "registering again changes nothing";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  auto [listed, drivers] = qlodbctest::runProgram({"/usr/bin/odbcinst", "-q", "-d"});
  EXPECT_EQ(listed, 0);
  EXPECT_NE(drivers.find(std::string("[") + kName + "]"), std::string::npos) << drivers;
  auto [shown, section] = qlodbctest::runProgram({"/usr/bin/odbcinst", "-q", "-d", "-n", kName});
  EXPECT_EQ(shown, 0);
  EXPECT_NE(section.find("Driver=" + kBin + "/libqlodbcdrv.so"), std::string::npos) << section;
  // The setup library of the same build is named beside the driver.
  EXPECT_NE(section.find("Setup=" + kBin + "/libqlodbcsetup.so"), std::string::npos) << section;
  ASSERT_EQ(qlodbctest::runProgram({"/bin/bash", script, "-u", kBin, folder}).first, 0);
  drivers = qlodbctest::runProgram({"/usr/bin/odbcinst", "-q", "-d"}).second;
  EXPECT_EQ(drivers.find(kName), std::string::npos) << drivers;
}

#include "lnatest.h"

// The function list as an application reads it through the manager, on a
// connection to the SQL test engine.
ODBC_CHILD_TEST(DriverUnixOdbc, FunctionListThroughTheManager) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  Manager m;
  ASSERT_NE(m.lib, nullptr) << dlerror();
  auto alloc = m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle");
  auto release = m.fn<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
  auto setEnv = m.fn<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
  auto connect = m.fn<SQLRETURN (*)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT)>(
      "SQLConnect");
  auto functions = m.fn<SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*)>("SQLGetFunctions");
  auto disconnect = m.fn<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect");
  ASSERT_TRUE(alloc && release && setEnv && connect && functions && disconnect);
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  setEnv(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLCHAR dsn[] = "t", user[] = "u1", password[] = "p1";
  ASSERT_EQ(connect(dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS), SQL_SUCCESS);
  SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(functions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all), SQL_SUCCESS);
  // unixODBC answers from the entries the driver exports (and its own,
  // such as SQLDataSources): the connection's are all there.
  for (SQLUSMALLINT f : {SQL_API_SQLCONNECT, SQL_API_SQLDRIVERCONNECT, SQL_API_SQLBROWSECONNECT, SQL_API_SQLDISCONNECT,
                         SQL_API_SQLGETINFO, SQL_API_SQLENDTRAN, SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETCONNECTATTR,
                         SQL_API_SQLSETSTMTATTR, SQL_API_SQLGETSTMTATTR, SQL_API_SQLGETENVATTR})
    EXPECT_TRUE(SQL_FUNC_EXISTS(all, f)) << f;
  for (SQLUSMALLINT f : {SQL_API_SQLNATIVESQL, SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLCOLUMNPRIVILEGES})
    EXPECT_FALSE(SQL_FUNC_EXISTS(all, f)) << f;
  // SQLColAttributes and SQLFetchScroll are the driver's. The manager
  // answers SQLSetParam and SQLGetConnectOption from the driver's exports and
  // SQLDataSources is its own, so they read true here whatever the driver's
  // own list says (which gives them false: DriverConnEntry.FunctionList).
  for (SQLUSMALLINT f : {SQL_API_SQLCOLATTRIBUTES, SQL_API_SQLFETCHSCROLL, SQL_API_SQLSETPARAM,
                         SQL_API_SQLGETCONNECTOPTION, SQL_API_SQLDATASOURCES})
    EXPECT_TRUE(SQL_FUNC_EXISTS(all, f)) << f;
  EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
  release(SQL_HANDLE_DBC, dbc);
  release(SQL_HANDLE_ENV, env);
}
