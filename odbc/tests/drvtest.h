// An environment and a connection of the driver for the connection tests:
// ODBC 3, disconnected and freed at the end.
#ifndef QLODBC_DRVTEST_H
#define QLODBC_DRVTEST_H

#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/handles.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace drvtest {

// The state an ODBC 3 application reads for a message of the driver's table.
inline std::string odbcState(int32_t message) {
  DiagRecord r{};
  r.message = message;
  char state[6] = {};
  DiagStateText(&r, state, SQL_OV_ODBC3);
  return state;
}

struct Handles {
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ConnRecord* conn = nullptr;
  Handles() {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    static_cast<EnvRecord*>(env)->odbcVersion = SQL_OV_ODBC3;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    conn = static_cast<ConnRecord*>(dbc);
  }
  ~Handles() {
    if (conn->server->connected) DisconnectCore(conn);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  // The state of the connection's first record ("" when none), and its
  // text.
  std::string firstState(std::string* message = nullptr) {
    SQLCHAR s[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT len = 0;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, s, &native, text, sizeof text, &len);
    if (message != nullptr) *message = reinterpret_cast<char*>(text);
    return reinterpret_cast<char*>(s);
  }
};

}  // namespace drvtest

#endif  // QLODBC_DRVTEST_H
