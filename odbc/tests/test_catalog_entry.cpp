// The catalog entry points against the SQL test engine: tables, columns
// and keys of SQLite's tables, the table-type selection, names that stay
// names (never SQL), the lists the driver builds itself (table types, data
// types), and the refusals of the family.
#include <qlodbcdrv/catalog.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "fetchtest.h"

namespace {

using fetchtest::Live;
using fetchtest::run;
using fetchtest::state;

// No rows are inserted, so a SELECT on t opens an empty result, which still counts as open in
// Refusals. The column t_id has an underscore for the escape test, and the tables and the view
// have one-letter names for the "_" pattern.
const char* const kSchema =
    R"js("sql": ["CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL)",
                 "CREATE TABLE u (k INTEGER PRIMARY KEY, t_id INTEGER REFERENCES t(id))",
                 "CREATE UNIQUE INDEX u_t ON u (t_id)",
                 "CREATE VIEW w AS SELECT id FROM t"])js";

// ODBC declares its input strings as non-const. The cast is for arguments the driver just reads,
// since most of the texts passed are literals that must not be written.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// Columns `columns` (1-based) of every row, "|" between values, ";" after rows.
std::string rowsOf(SQLHSTMT s, std::vector<SQLUSMALLINT> columns) {
  // Turns a whole result into one text: two tables read from columns 3 and 4 give
  // "t|TABLE;u|TABLE;", and a result without rows gives an empty text.
  std::string out;
  SQLRETURN rc;
  while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    for (size_t i = 0; i < columns.size(); ++i) {
      char v[256] = {};
      SQLLEN n = 0;
      // Values are fetched as text whatever their type, so numbers can be compared in the same
      // string.
      SQLGetData(s, columns[i], SQL_C_CHAR, v, sizeof v, &n);
      out += (i > 0 ? "|" : "") + std::string(n == SQL_NULL_DATA ? "NULL" : v);
    }
    out += ";";
  }
  // The loop also ends on an error, which would otherwise pass for a short or empty result.
  EXPECT_EQ(rc, SQL_NO_DATA) << state(SQL_HANDLE_STMT, s);
  // Closing the cursor frees the statement for the next catalog call; Refusals shows that an open
  // result blocks it.
  SQLCloseCursor(s);
  return out;
}

ODBC_CHILD_TEST(DriverCatalog, TablesAndTheirTypes) {
  Live f;
  ASSERT_TRUE(f.open(dir, kSchema));
  SQLHSTMT s = f.stmt();
  struct Case {
    const char* table;
    const char* types;
    const char* rows;
  };
  // Known types in quotes or other case add their bits; an unknown type,
  // alone, selects no table; a text naming nothing selects every type.
  for (const Case& c : {Case{"%", nullptr, "t|TABLE;u|TABLE;w|VIEW;"}, Case{"%", "'TABLE'", "t|TABLE;u|TABLE;"},
                        Case{"%", " view , '' ", "w|VIEW;"}, Case{"%", "'table',View", "t|TABLE;u|TABLE;w|VIEW;"},
                        Case{"%", "SYNONYM", ""}, Case{"%", "", "t|TABLE;u|TABLE;w|VIEW;"},
                        Case{"%", "  ", "t|TABLE;u|TABLE;w|VIEW;"}, Case{"%", "''", "t|TABLE;u|TABLE;w|VIEW;"},
                        Case{"_", nullptr, "t|TABLE;u|TABLE;w|VIEW;"},
                        Case{"t", nullptr, "t|TABLE;"}}) {
    // The pattern "_" matches any one character and so finds t, u and w. In " view , '' " the
    // blanks and the empty item are ignored and leave the view alone.
    ASSERT_EQ(SQLTables(s, nullptr, 0, nullptr, 0, text(c.table), SQL_NTS, c.types == nullptr ? nullptr : text(c.types),
                        SQL_NTS),
              SQL_SUCCESS)
        << c.table << " " << state(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rowsOf(s, {3, 4}), c.rows) << c.table << " / " << (c.types != nullptr ? c.types : "none");
  }
  // The table-type list is the connection's, without a request.
  auto tableRequests = [&f] {
    // Counts the tables requests, number 64, in the engine's log.
    size_t n = 0;
    for (long p : lnatest::procedures(*f.engine)) n += p == 64 ? 1 : 0;
    return n;
  };
  // Taken after the loop, whose calls have sent tables requests of their own.
  const size_t before = tableRequests();
  // With "%" as the type and the other three names given with length 0, ODBC asks for the list of
  // table types instead of tables. Just the type column is filled; the others are NULL.
  ASSERT_EQ(SQLTables(s, text(""), 0, text(""), 0, text(""), 0, text("%"), SQL_NTS), SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, s);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 5);
  EXPECT_EQ(rowsOf(s, {1, 3, 4}), "NULL|NULL|TABLE;NULL|NULL|VIEW;");
  EXPECT_EQ(tableRequests(), before);
}

ODBC_CHILD_TEST(DriverCatalog, NamesStayNames) {
  Live f;
  ASSERT_TRUE(f.open(dir, kSchema));
  SQLHSTMT s = f.stmt();
  ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, text("t'; DROP TABLE t; --"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, s);
  // The unknown name is a successful request with no rows, not an error.
  EXPECT_EQ(rowsOf(s, {3, 4}), "");
  ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, text("t"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  // Column 11 is NULLABLE: 0 for name, declared NOT NULL, and 0 for the primary key id too.
  EXPECT_EQ(rowsOf(s, {3, 4, 6, 11}), "t|id|INTEGER|0;t|name|VARCHAR|0;");
  // The escape keeps "_" a character of the name.
  ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, text("u"), SQL_NTS, text("t\\_id"), SQL_NTS), SQL_SUCCESS);
  // The driver receives t\_id, the second backslash being C++ notation. The column is found only
  // if the backslash is taken as the escape and not as part of the name.
  EXPECT_EQ(rowsOf(s, {4}), "t_id;");
  ASSERT_EQ(SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, text("u"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(rowsOf(s, {3, 4, 5}), "u|k|1;");
  // Naming just the primary-key table asks which foreign keys refer to it.
  ASSERT_EQ(SQLForeignKeys(s, nullptr, 0, nullptr, 0, text("t"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(rowsOf(s, {3, 4, 7, 8}), "t|id|u|t_id;");
  ASSERT_EQ(SQLStatistics(s, nullptr, 0, nullptr, 0, text("u"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK), SQL_SUCCESS);
  // The first row describes the table itself and has no index or column name; the unique index
  // follows.
  EXPECT_EQ(rowsOf(s, {6, 9}), "NULL|NULL;u_t|t_id;");
  ASSERT_EQ(SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("t"), SQL_NTS, SQL_SCOPE_SESSION,
                              SQL_NULLABLE),
            SQL_SUCCESS);
  EXPECT_EQ(rowsOf(s, {2}), "id;");
  ASSERT_EQ(SQLProcedures(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(rowsOf(s, {3}), "");
  // t is still there.
  ASSERT_EQ(run(s, "SELECT COUNT(*) FROM t"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  SQLCloseCursor(s);
}

ODBC_CHILD_TEST(DriverCatalog, Refusals) {
  Live f;
  ASSERT_TRUE(f.open(dir, kSchema));
  SQLHSTMT s = f.stmt();
  const std::string longName(300, 'n');
  // SQL_NTS leaves it to the driver to measure the name, and 300 characters exceed what it
  // accepts.
  EXPECT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, text(longName.c_str()), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY090");
  // An open result first.
  ASSERT_EQ(run(s, "SELECT id FROM t"), SQL_SUCCESS);
  EXPECT_EQ(SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
  // The type list is refused on an open result as well, although the driver builds it itself.
  EXPECT_EQ(SQLGetTypeInfo(s, SQL_ALL_TYPES), SQL_ERROR);
  ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
  // The same call succeeds once the cursor is closed, so the refusal left the statement usable.
  EXPECT_EQ(SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  SQLCloseCursor(s);
  // 99 is no SQL type and is an error, unlike SQL_GUID in TypeInfoLists, a valid type that yields
  // no rows.
  EXPECT_EQ(SQLGetTypeInfo(s, 99), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY004");
  // The driver's lists are read only, whatever the concurrency.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_ALL_TYPES), SQL_SUCCESS);
  // SQLSetPos works on a row of the current rowset, so one must be fetched first.
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HYC00");
  // Positioning on the same row works, which shows that the delete was refused for its operation
  // and not for want of a row.
  EXPECT_EQ(SQLSetPos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
}

// The data types the connect brought, one row each in the engine's order.
ODBC_CHILD_TEST(DriverCatalog, TypeInfoLists) {
  Live f;
  ASSERT_TRUE(f.open(dir, kSchema));
  SQLHSTMT s = f.stmt();
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_ALL_TYPES), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 19);
  char name[64] = {};
  SQLSMALLINT nameLength = 0;
  ASSERT_EQ(SQLColAttribute(s, 2, SQL_DESC_NAME, name, sizeof name, &nameLength, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "DATA_TYPE");
  // The columns are name, type code, size, literal prefix, nullability, smallest and largest
  // scale, and radix. DECIMAL thus reads as size 15 with scales 0 to 15 in radix 10.
  const std::string all = rowsOf(s, {1, 2, 3, 4, 7, 14, 15, 18});
  // A substring search: it checks that these entries exist, but neither their order nor which
  // other types are listed.
  for (const char* row : {"BIGINT|-5|19|NULL|1|0|0|10;", "INTEGER|4|10|NULL|1|0|0|10;", "SMALLINT|5|5|NULL|1|0|0|10;",
                          "DECIMAL|3|15|NULL|1|0|15|10;", "DOUBLE|8|15|NULL|1|-1|-1|2;", "VARCHAR|12|1000000000|'|1|-1|-1|NULL;",
                          "LONGVARBINARY|-4|1000000000|X'|1|-1|-1|NULL;", "DATE|91|10|'|1|-1|-1|NULL;",
                          "TIMESTAMP|93|23|'|1|0|3|NULL;"})
    EXPECT_NE(all.find(row), std::string::npos) << row << " in " << all;
  // One type: its first entry only; a type the engine lacks: no row.
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_VARCHAR), SQL_SUCCESS);
  EXPECT_EQ(rowsOf(s, {1}), "VARCHAR;");
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_GUID), SQL_SUCCESS);
  EXPECT_EQ(rowsOf(s, {1}), "");
  // Bound columns are filled like those of any result.
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_TYPE_TIMESTAMP), SQL_SUCCESS);
  char typeName[32] = {};
  SQLSMALLINT dataType = 0;
  SQLLEN l1 = 0, l2 = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, typeName, sizeof typeName, &l1), SQL_SUCCESS);
  // A buffer length of 0 is fine here because a short has a fixed size.
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_SSHORT, &dataType, 0, &l2), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_STREQ(typeName, "TIMESTAMP");
  EXPECT_EQ(dataType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
}

ODBC_CHILD_TEST(DriverCatalog, TypeInfoForAnOdbc2Application) {
  Live f;
  // Written straight into the environment record, and before open, so that the connection is made
  // under ODBC 2.
  static_cast<EnvRecord*>(f.env)->odbcVersion = SQL_OV_ODBC2;
  ASSERT_TRUE(f.open(dir, kSchema));
  SQLHSTMT s = f.stmt();
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_TYPE_TIMESTAMP), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  // The request uses the ODBC 3 code 93, but the row reports 11, the ODBC 2 code for a timestamp.
  EXPECT_EQ(rowsOf(s, {1, 2}), "TIMESTAMP|11;");
}

}  // namespace
