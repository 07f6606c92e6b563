// A connected driver handle pair against the SQL test engine, statements
// on it, and the first diagnostic of a handle: what the fetch, get-data and
// descriptor tests set their results up with.
#ifndef QLODBC_FETCHTEST_H
#define QLODBC_FETCHTEST_H

#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "drvtest.h"
#include "lnatest.h"
#include "odbctest.h"

namespace fetchtest {

struct Live : drvtest::Handles {
  std::unique_ptr<qxtest::SqlEngine> engine;
  // The statements and descriptors go with the connection.
  ~Live() {
    if (conn->state >= 3) SQLDisconnect(dbc);
  }
  bool open(const std::string& dir, const std::string& script, const std::string& extra = "") {
    lnatest::prepareStore(dir);
    engine = lnatest::engine(dir, script);
    if (!engine) return false;
    qlodbctest::writeFile(dir + "/odbc.ini", "[Eng]\nServerName = 127.0.0.1." + std::to_string(engine->port4()) +
                                                 "\nLoopBack = Yes\nUID = u1\nPWD = p1\n" + extra);
    if (ParseConnectionString(conn, "DSN=Eng") != 0 || ConnectCore(conn) != 0) return false;
    conn->state = 3;
    return true;
  }
  SQLHSTMT stmt() {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    return s;
  }
};

// The connection's server type table without the rows of these SQL types,
// as a server that lacks them sends it.
inline void withoutServerTypes(ConnRecord* conn, std::initializer_list<int16_t> gone) {
  ConnServerState* t = conn->server;
  uint32_t kept = 0, keptOfServer = 0;
  for (uint32_t i = 0; i < t->typeCount; ++i) {
    const bool ofServer = i < t->serverTypeCount;
    if (ofServer && std::find(gone.begin(), gone.end(), t->types[i].sqlType) != gone.end()) continue;
    t->types[kept] = t->types[i];
    std::memcpy(t->cTypeMap[kept], t->cTypeMap[i], sizeof t->cTypeMap[i]);
    ++kept;
    if (ofServer) ++keptOfServer;
  }
  t->typeCount = kept;
  t->serverTypeCount = keptOfServer;
}

inline SQLRETURN run(SQLHSTMT s, const std::string& sql) {
  return SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

// The state of record n of a handle ("" when none).
inline std::string state(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1, SQLLEN* row = nullptr) {
  SQLCHAR s[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[512] = {};
  SQLSMALLINT len = 0;
  if (SQLGetDiagRec(type, h, n, s, &native, text, sizeof text, &len) != SQL_SUCCESS) return "";
  if (row != nullptr) SQLGetDiagField(type, h, n, SQL_DIAG_ROW_NUMBER, row, 0, nullptr);
  return reinterpret_cast<char*>(s);
}

}  // namespace fetchtest

#endif  // QLODBC_FETCHTEST_H
