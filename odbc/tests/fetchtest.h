// A connected driver handle pair against the SQL test engine, statements
// on it, and the first diagnostic of a handle: what the fetch, get-data and
// descriptor tests set their results up with.
#ifndef QLODBC_FETCHTEST_H
#define QLODBC_FETCHTEST_H

#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/stmt.h>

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

// A rowset of up to five rows of t (id INTEGER, name VARCHAR(12)), bound
// column-wise over "SELECT id, name FROM t ORDER BY id" on the engine that
// `script` starts.
struct Rowset {
  Live live;
  SQLHSTMT s = SQL_NULL_HSTMT;
  StmtRecord* st = nullptr;
  int32_t ids[5] = {};
  SQLLEN idLengths[5] = {};
  char names[5][13] = {};
  SQLLEN nameLengths[5] = {};
  SQLUSMALLINT statuses[5] = {};
  struct Options {
    SQLULEN rows = 3;
    SQLULEN concurrency = 0;  // 0: the statement's default
    bool statusArray = false;
  };
  bool open(const std::string& dir, const char* script, Options o) {
    if (o.rows > 5 || !live.open(dir, script)) return false;
    s = live.stmt();
    st = StmtFromHandle(s);
    const auto iv = [](SQLULEN v) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(v)); };
    if (o.concurrency != 0 && SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, iv(o.concurrency), 0) != SQL_SUCCESS)
      return false;
    if (o.statusArray && SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0) != SQL_SUCCESS) return false;
    return SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, iv(o.rows), 0) == SQL_SUCCESS &&
           run(s, "SELECT id, name FROM t ORDER BY id") == SQL_SUCCESS &&
           SQLBindCol(s, 1, SQL_C_LONG, ids, 0, idLengths) == SQL_SUCCESS &&
           SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths) == SQL_SUCCESS;
  }
  // The table as the engine holds it, "id:name" in id order.
  std::string table() {
    SQLHSTMT q = live.stmt();
    std::string out;
    if (run(q, "SELECT id, name FROM t ORDER BY id") != SQL_SUCCESS) return "select failed";
    while (SQLFetch(q) == SQL_SUCCESS) {
      int32_t id = 0;
      char name[64] = {};
      SQLLEN n = 0;
      SQLGetData(q, 1, SQL_C_LONG, &id, 0, &n);
      SQLGetData(q, 2, SQL_C_CHAR, name, sizeof name, &n);
      out += (out.empty() ? "" : " ") + std::to_string(id) + ":" + (n == SQL_NULL_DATA ? "null" : name);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return out;
  }
};

}  // namespace fetchtest

#endif  // QLODBC_FETCHTEST_H
