// Environment, connection and statement attributes on the driver itself:
// what is kept, what reaches the engine and when, and the translation
// library that attribute 106 loads.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcdrv/translate.h>
#include <qxcore/qxregistry.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drvtest.h"
#include "lnatest.h"
#include "odbctest.h"
#include "qxtest_text.h"

namespace {

using drvtest::Handles;
using drvtest::odbcState;

SQLCHAR* text(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }

SQLRETURN connect(const Handles& h, std::string dsn) {
  std::string u = "u1", p = "p1";
  return SQLConnect(h.dbc, text(dsn), SQL_NTS, text(u), SQL_NTS, text(p), SQL_NTS);
}

std::string engineIni(const qxtest::SqlEngine& e, const std::string& name, const std::string& extra = "") {
  return "[" + name + "]\nServerName = 127.0.0.1." + std::to_string(e.port4()) + "\nLoopBack = Yes\n" + extra + "\n";
}

// An engine without a script, the data source "Eng" on it.
std::unique_ptr<qxtest::SqlEngine> engineAsEng(const std::string& dir) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  if (e) qlodbctest::writeFile(dir + "/odbc.ini", engineIni(*e, "Eng"));
  return e;
}

// The decoded requests of one procedure, joined.
std::string sent(const qxtest::SqlEngine& e, long procedure) {
  std::string out;
  for (const auto& l : lnatest::frames(e, procedure)) out += l.field("decoded") + "|";
  return out;
}

std::string stateOf(const Handles& h, std::string* message = nullptr) { return const_cast<Handles&>(h).firstState(message); }

// A statement on a connection to "Eng", an engine without a script behind it.
struct EngStatement {
  std::unique_ptr<qxtest::SqlEngine> e;
  Handles h;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  void open(const std::string& dir) {
    e = engineAsEng(dir);
    ASSERT_TRUE(e);
    ASSERT_EQ(connect(h, "Eng"), SQL_SUCCESS) << stateOf(h);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &stmt), SQL_SUCCESS);
  }
};

std::string connectAttrText(const Handles& h, SQLINTEGER attribute) {
  char value[512] = {};
  SQLINTEGER length = -1;
  EXPECT_EQ(SQLGetConnectAttr(h.dbc, attribute, value, sizeof value, &length), SQL_SUCCESS);
  return value;
}

SQLUINTEGER connectAttrNumber(const Handles& h, SQLINTEGER attribute) {
  SQLUINTEGER value = 0xFFFFFFFFu;
  EXPECT_EQ(SQLGetConnectAttr(h.dbc, attribute, &value, 0, nullptr), SQL_SUCCESS);
  return value;
}

TEST(DriverAttrs, KindFromTheStringLength) {
  // Never the value: a standard attribute has its own kind whatever the
  // length (the manager replays numbers with the length 4), and one the
  // driver does not know is a text only when the length says the value is
  // an address.
  const struct {
    int32_t attribute;
    int32_t length;
    uint16_t kind;
  } cases[] = {
      {SQL_ATTR_AUTOCOMMIT, SQL_NTS, 4}, {SQL_ATTR_TXN_ISOLATION, 0, 4}, {SQL_ATTR_CURRENT_CATALOG, SQL_IS_INTEGER, 1},
      {SQL_ATTR_TRANSLATE_LIB, SQL_NTS, 0}, {SQL_ATTR_TRANSLATE_OPTION, 0, 0}, {115, SQL_IS_INTEGER, 4},
      {115, SQL_IS_UINTEGER, 4}, {115, 0, 4}, {115, SQL_IS_POINTER, 4}, {1300, SQL_NTS, 1}, {1300, 12, kConnAttrRefused},
      {1300, SQL_IS_SMALLINT, 5}, {1300, SQL_IS_USMALLINT, 5}, {1209, SQL_NTS, 4}, {10014, 5, 4},
      {SQL_ATTR_CONNECTION_TIMEOUT, 4, 4}, {SQL_ATTR_DISCONNECT_BEHAVIOR, 4, 4}, {116, 4, 4}, {117, 4, 4},
      {SQL_ATTR_ASYNC_ENABLE, 4, 4}, {SQL_ATTR_TRACE, 4, 4}, {SQL_ATTR_TRACEFILE, 4, 1}, {118, 4, kConnAttrRefused},
      {SQL_ATTR_ENLIST_IN_DTC, 4, kConnAttrNotCapable}, {SQL_ATTR_ENLIST_IN_XA, SQL_IS_POINTER, kConnAttrNotCapable},
      {1300, SQL_IS_POINTER, 1}, {1300, SQL_IS_INTEGER, 4}, {1300, 0, 4}, {1300, SQL_LEN_BINARY_ATTR(4), kConnAttrRefused},
      {1300, -7777, kConnAttrRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnAttrKind(c.attribute, c.length), c.kind) << c.attribute << " " << c.length;
}

TEST(DriverAttrs, EnvironmentVersion) {
  SQLHANDLE env = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  const struct {
    SQLINTEGER attribute;
    intptr_t value;
    SQLRETURN rc;
    SQLINTEGER after;
    bool record;
  } cases[] = {
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, SQL_SUCCESS, 3, false},
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_SUCCESS, 2, false},
      {SQL_ATTR_ODBC_VERSION, 7, SQL_ERROR, 2, false},
      {SQL_ATTR_CONNECTION_POOLING, 1, SQL_ERROR, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLSetEnvAttr(env, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), c.rc) << c.value;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_ENV, env, 1, state, &native, nullptr, 0, &length) != SQL_NO_DATA, c.record);
    SQLINTEGER version = 0, stringLength = -1;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 2, &stringLength), SQL_SUCCESS);
    EXPECT_EQ(version, c.after);
    EXPECT_EQ(stringLength, 2) << "the smaller of the buffer and 4";
  }
  SQLINTEGER stringLength = -1;
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, nullptr, 0, &stringLength), SQL_ERROR);
  EXPECT_EQ(stringLength, 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Autocommit set before the connect waits for it (the option request at
// connect), set after it goes at once (the attribute request); an attribute
// the driver does not know is kept by its length alone.
ODBC_CHILD_TEST(DriverAttrs, ConnectionAttributesReachTheEngine) {
  auto e = engineAsEng(dir);
  ASSERT_TRUE(e);
  Handles h;
  ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(h.dbc, 115, reinterpret_cast<SQLPOINTER>(1), SQL_IS_INTEGER), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  EXPECT_EQ(connectAttrNumber(h, SQL_ATTR_AUTOCOMMIT), 0u) << "kept before the connect";
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcConnect).size(), 0u);
  // A failed connect keeps them for the next one.
  std::string dsn = "Eng", user = "u1", wrong = "wrong";
  ASSERT_EQ(SQLConnect(h.dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(wrong), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcSetConnectOption).size(), 0u);
  ASSERT_EQ(connect(h, "Eng"), SQL_SUCCESS) << stateOf(h);
  const std::string options = sent(*e, lnawire::kProcSetConnectOption);
  EXPECT_NE(options.find(" 102 ('value' 4 4 0)]"), std::string::npos) << options;
  EXPECT_NE(options.find(" 115 ('value' 4 4 1)]"), std::string::npos) << options;
  EXPECT_NE(options.find(" 108 ('value' 4 4 2)]"), std::string::npos) << options;
  EXPECT_EQ(h.conn->server->deferred, nullptr) << "released with the connect";
  // After the connect: sent at once, and the engine's transaction follows.
  ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
  EXPECT_NE(sent(*e, lnawire::kProcSetConnectAttr).find(" 102 ('value' 4 4 1) 4]"), std::string::npos)
      << sent(*e, lnawire::kProcSetConnectAttr);
  EXPECT_EQ(connectAttrNumber(h, SQL_ATTR_AUTOCOMMIT), 1u);
  EXPECT_EQ(SQLSetConnectOption(h.dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  SQLUINTEGER option = 9;
  EXPECT_EQ(SQLGetConnectOption(h.dbc, SQL_AUTOCOMMIT, &option), SQL_SUCCESS);
  EXPECT_EQ(option, 0u);
  // Asynchronous execution is chosen per statement: a warning, nothing
  // sent; the ODBC 2 option is refused.
  EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(1), 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stateOf(h), odbcState(5182));
  EXPECT_EQ(SQLSetConnectOption(h.dbc, SQL_ASYNC_ENABLE, 1), SQL_ERROR);
  // A number beyond 32 bits.
  EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(uintptr_t(1) << 40), 0),
            SQL_ERROR);
  EXPECT_EQ(stateOf(h), odbcState(5140));
  EXPECT_EQ(connectAttrNumber(h, SQL_ATTR_TXN_ISOLATION), 2u);
  // The current catalog, asked from the engine, refreshes the kept one.
  char catalog[64] = {};
  EXPECT_EQ(SQLGetConnectOption(h.dbc, SQL_CURRENT_QUALIFIER, catalog), SQL_SUCCESS);
  EXPECT_EQ(connectAttrText(h, SQL_ATTR_CURRENT_CATALOG), catalog);
  EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectOption(h.dbc, SQL_CURRENT_QUALIFIER, catalog), SQL_ERROR);
  EXPECT_EQ(stateOf(h), odbcState(5109));
}

// Statement attributes: the store's rules, the engine's share, and the
// connection passing statement attributes on to its statements.
ODBC_CHILD_TEST(DriverAttrs, StatementAttributes) {
  EngStatement fx;
  ASSERT_NO_FATAL_FAILURE(fx.open(dir));
  Handles& h = fx.h;
  SQLHANDLE stmt = fx.stmt;
  auto* st = static_cast<StmtRecord*>(stmt);
  auto set = [&](SQLINTEGER attribute, uintptr_t value) {
    return SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  };
  auto get = [&](SQLINTEGER attribute) {
    SQLULEN value = 0xDEADBEEF;
    EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &value, 0, nullptr), SQL_SUCCESS) << attribute;
    return value;
  };
  EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(get(SQL_ATTR_ROW_ARRAY_SIZE), 1u);
  EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 25), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_ROW_ARRAY_SIZE), 25u);
  EXPECT_EQ(set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY), SQL_SUCCESS);
  EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
  EXPECT_EQ(st->cursorScrollable, 1);
  EXPECT_EQ(st->cursorSensitivity, SQL_INSENSITIVE);
  EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), SQLULEN(SQL_CURSOR_STATIC)) << "read from the engine";
  EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE), SQL_SUCCESS);
  EXPECT_EQ(st->cursorType, SQLULEN(SQL_CURSOR_FORWARD_ONLY));
  SQLULEN fetched = 0;
  EXPECT_EQ(set(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<uintptr_t>(&fetched)), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_ROWS_FETCHED_PTR), reinterpret_cast<uintptr_t>(&fetched));
  EXPECT_EQ(get(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<uintptr_t>(st->implicitArd));
  EXPECT_EQ(get(SQL_ATTR_IMP_PARAM_DESC), reinterpret_cast<uintptr_t>(st->implicitIpd));
  // Row-wise parameter sets are taken (they run one set per execution).
  EXPECT_EQ(set(SQL_ATTR_PARAM_BIND_TYPE, 16), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_PARAM_BIND_TYPE), 16u);
  EXPECT_EQ(set(SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN), SQL_SUCCESS);
  const struct {
    SQLINTEGER attribute;
    uintptr_t value;
    int32_t message;
  } refused[] = {
      {SQL_ATTR_METADATA_ID, 1, 5149}, {SQL_ATTR_ENABLE_AUTO_IPD, 0, 5149},
      {SQL_GET_BOOKMARK, 1, 5160},          {SQL_ATTR_MAX_ROWS, uintptr_t(1) << 40, 5140},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(set(r.attribute, r.value), SQL_ERROR) << r.attribute;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &length);
    EXPECT_EQ(reinterpret_cast<char*>(state), odbcState(r.message)) << r.attribute;
  }
  // A statement attribute given to the connection reaches its statements
  // and the ones allocated later.
  EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(40), 0), SQL_SUCCESS)
      << stateOf(h);
  EXPECT_EQ(get(SQL_ATTR_MAX_ROWS), 40u);
  SQLHANDLE later = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &later), SQL_SUCCESS);
  EXPECT_EQ(static_cast<StmtRecord*>(later)->maxRows, 40u);
  EXPECT_EQ(SQLSetConnectOption(h.dbc, SQL_MAX_LENGTH, 300), SQL_SUCCESS);
  SQLULEN maxLength = 0;
  EXPECT_EQ(SQLGetStmtOption(later, SQL_MAX_LENGTH, &maxLength), SQL_SUCCESS);
  EXPECT_EQ(maxLength, 300u);
  // So do the cursor's scrollability (-1) and sensitivity (-2).
  EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0),
            SQL_SUCCESS)
      << stateOf(h);
  EXPECT_EQ(static_cast<StmtRecord*>(later)->cursorScrollable, SQL_SCROLLABLE);
  EXPECT_EQ(st->cursorScrollable, SQL_SCROLLABLE);
  EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_CURSOR_SENSITIVITY, reinterpret_cast<SQLPOINTER>(SQL_INSENSITIVE), 0),
            SQL_SUCCESS)
      << stateOf(h);
  EXPECT_EQ(static_cast<StmtRecord*>(later)->cursorSensitivity, SQL_INSENSITIVE);
  EXPECT_EQ(st->cursorSensitivity, SQL_INSENSITIVE);
  // A statement allocated after both takes them, and the cursor they shape,
  // as its elders did.
  SQLHANDLE last = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &last), SQL_SUCCESS);
  for (SQLINTEGER attribute : {SQL_ATTR_CURSOR_SCROLLABLE, SQL_ATTR_CURSOR_SENSITIVITY}) {
    SQLUINTEGER mine = 7, elder = 9;
    EXPECT_EQ(SQLGetStmtAttr(last, attribute, &mine, 0, nullptr), SQL_SUCCESS) << attribute;
    EXPECT_EQ(SQLGetStmtAttr(later, attribute, &elder, 0, nullptr), SQL_SUCCESS) << attribute;
    EXPECT_EQ(mine, elder) << attribute;
  }
  const auto* youngest = static_cast<StmtRecord*>(last);
  EXPECT_EQ(youngest->cursorScrollable, SQL_SCROLLABLE);
  EXPECT_EQ(youngest->cursorSensitivity, SQL_INSENSITIVE);
  EXPECT_EQ(youngest->cursorType, static_cast<StmtRecord*>(later)->cursorType);
  EXPECT_EQ(youngest->cursorType, SQLULEN(SQL_CURSOR_STATIC));
  EXPECT_EQ(youngest->concurrency, SQLULEN(SQL_CONCUR_READ_ONLY));
  // A cursor type set on the connection brings its scrollability along.
  EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
            SQL_SUCCESS)
      << stateOf(h);
  SQLHANDLE forward = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &forward), SQL_SUCCESS);
  EXPECT_EQ(static_cast<StmtRecord*>(forward)->cursorScrollable, SQL_NONSCROLLABLE);
  EXPECT_EQ(static_cast<StmtRecord*>(forward)->cursorType, SQLULEN(SQL_CURSOR_FORWARD_ONLY));
  EXPECT_EQ(youngest->cursorScrollable, SQL_NONSCROLLABLE);
  const std::string attrs = sent(*fx.e, lnawire::kProcSetStmtAttr);
  EXPECT_NE(attrs.find(" 1 ('value' 4 4 40)"), std::string::npos) << attrs;
  EXPECT_EQ(attrs.find(" 26 "), std::string::npos) << "pointers stay in the driver: " << attrs;
  // A call running asynchronously holds the connection's attribute calls.
  st->asyncEnable = 1;
  st->pendingFlag = 1;
  SQLUINTEGER value = 0;
  EXPECT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(stateOf(h), odbcState(5144));
  SQLCHAR name[64];
  EXPECT_EQ(SQLGetInfo(h.dbc, SQL_DRIVER_NAME, name, sizeof name, nullptr), SQL_ERROR);
  EXPECT_EQ(stateOf(h), odbcState(5144));
  st->asyncEnable = 0;
  st->pendingFlag = 0;
  EXPECT_EQ(SQLGetInfo(h.dbc, SQL_DRIVER_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
}

// A change of application descriptor sends the server the new
// descriptor's array size and bind type: the parameter half as the row half.
ODBC_CHILD_TEST(DriverAttrs, DescriptorChangeSendsItsShape) {
  EngStatement fx;
  ASSERT_NO_FATAL_FAILURE(fx.open(dir));
  Handles& h = fx.h;
  SQLHANDLE stmt = fx.stmt;
  const struct {
    SQLINTEGER descriptor, size, bindType;
  } halves[] = {{SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_PARAMSET_SIZE, SQL_ATTR_PARAM_BIND_TYPE},
                {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_ROW_BIND_TYPE}};
  for (const auto& half : halves) {
    SCOPED_TRACE(half.descriptor);
    ASSERT_EQ(SQLSetStmtAttr(stmt, half.size, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    SQLHANDLE desc = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, h.dbc, &desc), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    const size_t before = lnatest::frames(*fx.e, lnawire::kProcSetStmtAttr).size();
    auto since = [&] {
      std::string out;
      const auto f = lnatest::frames(*fx.e, lnawire::kProcSetStmtAttr);
      for (size_t i = before; i < f.size(); ++i) out += f[i].field("decoded") + "|";
      return out;
    };
    ASSERT_EQ(SQLSetStmtAttr(stmt, half.descriptor, desc, 0), SQL_SUCCESS);
    const std::string size = " " + std::to_string(half.size) + " ('value' 4 4 ";
    const std::string bindType = " " + std::to_string(half.bindType) + " ('value' 4 4 0)";
    std::string sent = since();
    EXPECT_NE(sent.find(size + "4)"), std::string::npos) << sent;
    EXPECT_NE(sent.find(bindType), std::string::npos) << sent;
    // Back on the implicit descriptor: the statement's own size again.
    ASSERT_EQ(SQLSetStmtAttr(stmt, half.descriptor, nullptr, 0), SQL_SUCCESS);
    sent = since();
    EXPECT_NE(sent.find(size + "2)"), std::string::npos) << sent;
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
}

void setInstallDir(const std::string& folder) {
  const std::u16string w = qxtest::wide(folder);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Client\\InstallInfo",
                               u"InstallDir64", QX_REG_TYPE_STRING, w.c_str(), static_cast<QXDWORD>((w.size() + 1) * 2)),
            S_OK);
}

// The data source's translation library: loaded after the connect, the
// server's texts and the application's pass through it; a library lacking
// an entry, one that refuses, one named from the current folder.
ODBC_CHILD_TEST(DriverAttrs, TranslationLibrary) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, R"("errors": [{"state": "S1000", "native": 7, "text": "Commit Refused"}])");
  ASSERT_TRUE(e);
  const std::string whole = QLODBCTEST_TRANSLATE_WHOLE;
  qlodbctest::writeFile(
      dir + "/odbc.ini",
      engineIni(*e, "Whole", "TranslationDLL = " + whole + "\nTranslationOption = 12520932") +
          engineIni(*e, "Half", std::string("TranslationDLL = ") + QLODBCTEST_TRANSLATE_HALF) +
          engineIni(*e, "Refuse", std::string("TranslationDLL = ") + QLODBCTEST_TRANSLATE_REFUSE) +
          engineIni(*e, "Relative", "TranslationDLL = fixtures/libqlodbctest_translate_whole.so") +
          engineIni(*e, "Plain") + engineIni(*e, "Auto", "DtTranslate = auto"));
  {
    Handles h;
    ASSERT_EQ(connect(h, "Whole"), SQL_SUCCESS) << stateOf(h);
    EXPECT_EQ(connectAttrText(h, SQL_ATTR_TRANSLATE_LIB), whole);
    EXPECT_EQ(connectAttrNumber(h, SQL_ATTR_TRANSLATE_OPTION), 12520932u);
    // The server's text, in the driver's form.
    ASSERT_TRUE(e->setScript(R"({"procedures": {"46": {"rc": -20}}, )"
                             R"("errors": [{"state": "S1000", "native": 7, "text": "Commit Refused"}]})"));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_ERROR);
    std::string message;
    stateOf(h, &message);
    EXPECT_NE(message.find("#12520932#COMMIT REFUSED"), std::string::npos) << message;
    ASSERT_TRUE(e->setScript("{}"));
    // The application's text, in the data source's form.
    char out[64] = {};
    int32_t length = 0;
    EXPECT_EQ(TranslateToDataSource(h.conn, nullptr, SQL_VARCHAR, "SELECT A FROM T", SQL_NTS, out, sizeof out, &length),
              0);
    EXPECT_STREQ(out, "#12520932#select a from t");
    EXPECT_EQ(length, 25);
    // Another library lacking an entry leaves this one loaded.
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>(QLODBCTEST_TRANSLATE_HALF), SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(stateOf(h), odbcState(5167));
    EXPECT_EQ(connectAttrText(h, SQL_ATTR_TRANSLATE_LIB), whole);
    EXPECT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_TRANSLATE_LIB, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    EXPECT_EQ(h.conn->server->toDriver, nullptr) << "released by the disconnect";
  }
  // Libraries that do not serve: the connect fails and is undone.
  for (const char* dsn : {"Half", "Relative"}) {
    Handles h;
    const size_t disconnects = lnatest::frames(*e, lnawire::kProcDisconnect).size();
    EXPECT_EQ(connect(h, dsn), SQL_ERROR) << dsn;
    EXPECT_EQ(stateOf(h), odbcState(5167)) << dsn;
    EXPECT_EQ(h.conn->state, 1);
    EXPECT_FALSE(h.conn->server->connected);
    EXPECT_EQ(lnatest::frames(*e, lnawire::kProcDisconnect).size(), disconnects + 1) << dsn;
  }
  {
    Handles h;
    ASSERT_EQ(connect(h, "Refuse"), SQL_SUCCESS) << stateOf(h);
    char out[64] = {};
    int32_t length = 0;
    EXPECT_EQ(TranslateToDataSource(h.conn, nullptr, SQL_CHAR, "x", SQL_NTS, out, sizeof out, &length), -1);
    std::string message;
    EXPECT_EQ(stateOf(h, &message), odbcState(5186));
    EXPECT_NE(message.find("the test library refuses every text"), std::string::npos) << message;
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
  }
  // A connection string never names the library.
  {
    Handles h;
    std::string in = "DSN=Plain;UID=u1;PWD=p1;TranslationDLL=" + whole;
    ASSERT_EQ(SQLDriverConnect(h.dbc, nullptr, text(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(connectAttrText(h, SQL_ATTR_TRANSLATE_LIB), "");
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
  }
  // Automatic: without the conversion library of an installation, a
  // warning and no translation; with one, it is loaded with the two code
  // pages (the engine's is UTF-8, 9001).
  {
    Handles h;
    EXPECT_EQ(connect(h, "Auto"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stateOf(h), odbcState(5167));
    EXPECT_EQ(connectAttrText(h, SQL_ATTR_TRANSLATE_LIB), "");
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
  }
  const std::string install = dir + "/install";
  ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((install + "/bin").c_str(), 0700), 0);
  qlodbctest::writeFile(install + "/bin/libqlcharconv.so", qlodbctest::readFile(whole));
  setInstallDir(install);
  {
    Handles h;
    const SQLRETURN rc = connect(h, "Auto");
    if (strcasecmp(h.conn->attrs[kAttrDtClientEncoding].value, "UTF-8") == 0) {
      // The same encoding on both sides: nothing to translate.
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(connectAttrText(h, SQL_ATTR_TRANSLATE_LIB), "");
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS) << stateOf(h);
      EXPECT_EQ(connectAttrText(h, SQL_ATTR_TRANSLATE_LIB), install + "/bin/libqlcharconv.so");
      EXPECT_EQ(connectAttrNumber(h, SQL_ATTR_TRANSLATE_OPTION) % 10000, 9001u);
    }
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
  }
}

}  // namespace
