// SQLGetInfo on a connection to the SQL test engine: the driver's own
// constants, the values of the connect reply, the two values asked at the
// call, truncation, the widths written and the refused types.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drvtest.h"
#include "lnatest.h"
#include "odbctest.h"

namespace {

struct Connected : drvtest::Handles {
  std::string text(SQLUSMALLINT type, SQLSMALLINT size = 256, SQLRETURN* rc = nullptr, SQLSMALLINT* length = nullptr) {
    char buffer[512];
    std::memset(buffer, 'x', sizeof buffer);
    SQLSMALLINT n = -1;
    const SQLRETURN r = SQLGetInfo(dbc, type, buffer, size, &n);
    if (rc != nullptr) *rc = r;
    if (length != nullptr) *length = n;
    return r == SQL_ERROR ? "<error>" : std::string(buffer);
  }
  std::string state() { return firstState(); }
  // Connected through the data source "Eng" to an engine started with
  // `script`, which *e keeps.
  void open(const std::string& dir, const std::string& script, std::unique_ptr<qxtest::SqlEngine>* e) {
    lnatest::prepareStore(dir);
    *e = lnatest::engine(dir, script);
    ASSERT_TRUE(*e);
    qlodbctest::writeFile(dir + "/odbc.ini", "[Eng]\nServerName = 127.0.0.1." + std::to_string((*e)->port4()) +
                                                 "\nLoopBack = Yes\nUID = u1\nPWD = p1\n");
    ASSERT_EQ(ParseConnectionString(conn, "DSN=Eng"), 0);
    ASSERT_EQ(ConnectCore(conn), 0) << state();
  }
};

ODBC_CHILD_TEST(DriverGetInfo, AnswersOfAConnection) {
  std::unique_ptr<qxtest::SqlEngine> e;
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.open(dir, R"js("info": {"1": 7, "17": "SQLite engine"})js", &e));

  EXPECT_EQ(c.text(SQL_DRIVER_VER), "11.30.0051 000");
  EXPECT_EQ(c.text(SQL_DRIVER_NAME), "libqlodbcdrv.so");
  EXPECT_EQ(c.text(SQL_DRIVER_ODBC_VER), "03.52");
  EXPECT_EQ(c.text(SQL_DATA_SOURCE_NAME), "Eng");
  EXPECT_EQ(c.text(SQL_DBMS_NAME), "SQLite engine");

  // Sixteen bits from the block and from the driver.
  SQLUSMALLINT small[2] = {0xFFFF, 0xFFFF};
  SQLSMALLINT length = -1;
  ASSERT_EQ(SQLGetInfo(c.dbc, SQL_ACTIVE_STATEMENTS, small, sizeof small, &length), SQL_SUCCESS);
  EXPECT_EQ(small[0], 7);
  EXPECT_EQ(small[1], 0xFFFF);
  EXPECT_EQ(length, 2);
  ASSERT_EQ(SQLGetInfo(c.dbc, SQL_MAX_CURSOR_NAME_LEN, small, sizeof small, &length), SQL_SUCCESS);
  EXPECT_EQ(small[0], 18);
  // 32 bits, the types of 10000 and above among them.
  for (SQLUSMALLINT type : {SQLUSMALLINT(10001), SQLUSMALLINT(115), SQLUSMALLINT(148)}) {
    SQLUINTEGER wide[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
    ASSERT_EQ(SQLGetInfo(c.dbc, type, wide, sizeof wide, &length), SQL_SUCCESS) << type;
    EXPECT_EQ(length, 4) << type;
    EXPECT_NE(wide[0], 0xAAAAAAAAu) << type;
    EXPECT_EQ(wide[1], 0xAAAAAAAAu) << type;
  }
  SQLUINTEGER conformance = 0;
  SQLGetInfo(c.dbc, 148, &conformance, sizeof conformance, nullptr);
  EXPECT_EQ(conformance, 3u);

  // The database name asked at the call, into a buffer of one byte.
  SQLRETURN rc = 0;
  EXPECT_EQ(c.text(SQL_DATABASE_NAME, 1, &rc, &length), "");
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(c.state(), "01004");
  EXPECT_EQ(length, 0);
  const std::string name = c.text(SQL_DATABASE_NAME, 256, &rc, &length);
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(name.size()));

  // A text cut to the buffer.
  EXPECT_EQ(c.text(SQL_DRIVER_VER, 6, &rc, &length), "11.30");
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 5);
  // Without a buffer: the full length.
  ASSERT_EQ(SQLGetInfo(c.dbc, SQL_DRIVER_VER, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 14);

  // Refused types and types in no list.
  for (SQLUSMALLINT type : {SQLUSMALLINT(118), SQLUSMALLINT(122), SQLUSMALLINT(160), SQLUSMALLINT(9999)}) {
    EXPECT_EQ(c.text(type, 256, &rc), "<error>") << type;
    EXPECT_EQ(c.state(), "HYC00") << type;
  }
}

// The database and user names come from the server with its warning,
// which the call returns and leaves readable.
ODBC_CHILD_TEST(DriverGetInfo, ServerWarningOfTheNamesStays) {
  std::unique_ptr<qxtest::SqlEngine> e;
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.open(dir, R"js("procedures": {"20": {"rc": 1}},
                                     "errors": [{"state": "01000", "native": 7, "text": "name from a replica"}])js", &e));
  for (const SQLUSMALLINT type : {SQLUSMALLINT(SQL_DATABASE_NAME), SQLUSMALLINT(SQL_USER_NAME)}) {
    SQLRETURN rc = 0;
    SQLSMALLINT length = -1;
    const std::string name = c.text(type, 256, &rc, &length);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << type;
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(name.size())) << type;
    EXPECT_FALSE(name.empty()) << type;
    SQLCHAR state[6] = {}, message[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, c.dbc, 1, state, &native, message, sizeof message, &n), SQL_SUCCESS)
        << type;
    EXPECT_EQ(native, 7) << type;
    EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find("name from a replica"), std::string::npos) << message;
  }
}

// Every text of the connect reply as long as its area allows, each its
// own: read back whole, cut to a buffer one short; one byte more refuses
// the connect.
ODBC_CHILD_TEST(DriverGetInfo, TextsAtTheirLimit) {
  const int kTypes[] = {10000, 10002, 10003, 10004, 11, 13, 14, 17, 18, 19, 20, 21, 25, 27, 29, 36,
                        37,    38,    39,    40,    41, 42, 45, 73, 87, 89, 90, 94, 103, 111, 113};
  static_assert(sizeof kTypes / sizeof kTypes[0] == kInfoTexts);
  auto textOf = [](size_t i, size_t length) {
    std::string t(length, static_cast<char>('A' + i % 26));
    t[0] = static_cast<char>('a' + i % 26);
    if (length > 2) t[length / 2] = static_cast<char>('0' + i % 10);
    return t;
  };
  auto script = [&](size_t longest) {
    std::string info;
    for (size_t i = 0; i < kInfoTexts; ++i)
      info += (i == 0 ? "" : ", ") + std::string("\"") + std::to_string(kTypes[i]) + "\": \"" +
              textOf(i, i == 5 ? 0 : i == 6 ? longest : kInfoTextArea - 1) + "\"";
    return "\"info\": {" + info + "}";
  };
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, script(kInfoTextArea - 1));
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", "[Eng]\nServerName = 127.0.0.1." + std::to_string(e->port4()) +
                                               "\nLoopBack = Yes\nUID = u1\nPWD = p1\n");
  {
    Connected c;
    ASSERT_EQ(ParseConnectionString(c.conn, "DSN=Eng"), 0);
    ASSERT_EQ(ConnectCore(c.conn), 0) << c.state();
    std::vector<char> buffer(kInfoTextArea + 8);
    for (size_t i = 0; i < kInfoTexts; ++i) {
      const std::string want = textOf(i, i == 5 ? 0 : kInfoTextArea - 1);
      const auto type = static_cast<SQLUSMALLINT>(kTypes[i]);
      SQLSMALLINT length = -1;
      std::fill(buffer.begin(), buffer.end(), 'x');
      ASSERT_EQ(SQLGetInfo(c.dbc, type, buffer.data(), static_cast<SQLSMALLINT>(want.size() + 1), &length),
                SQL_SUCCESS)
          << type;
      EXPECT_EQ(std::string(buffer.data()), want) << type;
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(want.size())) << type;
      if (want.empty()) continue;
      std::fill(buffer.begin(), buffer.end(), 'x');
      ASSERT_EQ(SQLGetInfo(c.dbc, type, buffer.data(), static_cast<SQLSMALLINT>(want.size()), &length),
                SQL_SUCCESS_WITH_INFO)
          << type;
      EXPECT_EQ(std::string(buffer.data()), want.substr(0, want.size() - 1)) << type;
      EXPECT_EQ(c.state(), "01004") << type;
    }
    DisconnectCore(c.conn);
  }
  ASSERT_TRUE(e->setScript("{\"resume\": false, " + script(kInfoTextArea) + "}"));
  Connected c;
  ASSERT_EQ(ParseConnectionString(c.conn, "DSN=Eng"), 0);
  EXPECT_EQ(ConnectCore(c.conn), -1);
}

TEST(DriverGetInfoOffline, DataSourceNameAfterDriverOnly) {
  Connected c;
  ASSERT_EQ(ParseConnectionString(c.conn, "DRIVER=Quillet"), 0);
  SQLRETURN rc = 0;
  EXPECT_EQ(c.text(SQL_DATA_SOURCE_NAME, 64, &rc), "");
  EXPECT_EQ(rc, SQL_SUCCESS);
}

}  // namespace
