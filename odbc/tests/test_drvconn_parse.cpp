// Connection strings into a connection's attribute block, the block's
// odbc.ini fill and server attributes, the value lookup in built texts,
// and the completed connection string and browse result.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcproto/connstr.h>

#include <gtest/gtest.h>

#include <qxcore/qxstring.h>
#include <qxcore/qxutf8.h>

#include <sql.h>
#include <sqlext.h>

#include "odbctest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pair arrays live in the driver's pools.
class Pools : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MemPoolInit(), 1); }
  void TearDown() override { MemPoolTerm(); }
};
using ConnStringPairs = Pools;
using ConnStringValue = Pools;

class ConnStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envHandle), SQL_SUCCESS);
    static_cast<EnvRecord*>(envHandle)->odbcVersion = SQL_OV_ODBC3;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, envHandle, &connHandle), SQL_SUCCESS);
    conn = static_cast<ConnRecord*>(connHandle);
  }
  void TearDown() override {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, connHandle), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, envHandle), SQL_SUCCESS);
  }
  // The states of the connection's records, in order.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (SQLSMALLINT n = 1;; ++n) {
      SQLCHAR s[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR text[512];
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, connHandle, n, s, &native, text, sizeof text, &len))) break;
      out.emplace_back(reinterpret_cast<char*>(s));
    }
    return out;
  }
  // The message number of the first record (0 when none).
  int32_t message() {
    if (conn->diagnostics == nullptr || RecArrayCount(conn->diagnostics) == 0) return 0;
    DiagRecord r{};
    RecArrayGetAt(conn->diagnostics, &r, 0);
    return r.message;
  }
  std::string value(uint32_t index) { return conn->attrs[index].value; }
  std::string built(int32_t browse, int32_t* rc = nullptr) {
    char out[4096] = {};
    int32_t length = -1;
    const int32_t r = BuildConnectionString(conn, out, sizeof out, &length, browse);
    if (rc != nullptr) *rc = r;
    EXPECT_EQ(length, static_cast<int32_t>(std::string(out).size()));
    return out;
  }

  SQLHANDLE envHandle = SQL_NULL_HANDLE;
  SQLHANDLE connHandle = SQL_NULL_HANDLE;
  ConnRecord* conn = nullptr;
};

TEST_F(ConnStringPairs, TokenizerTable) {
  const struct {
    const char* text;
    int32_t rc;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"", 0, {}},
      {"  A = 1 ; B=2;", 0, {{"A", "1"}, {"B", "2"}}},
      {"A=x  ;B=", 0, {{"A", "x"}, {"B", ""}}},
      {"A=1;;B=2", 0, {{"A", "1"}, {";B", "2"}}},  // one ';' separates; the next starts a keyword
      {"A=1;B", -8, {}},            // the text ends inside a keyword
      {"=1", -8, {}},
      {"A 1", -9, {}},
      // A ';' inside double quotes ends nothing, as for the readers of a
      // built text; an open quote runs to the end.
      {"A=x\"y;z\";B=2", 0, {{"A", "x\"y;z\""}, {"B", "2"}}},
      {"A=\"x;B=2", 0, {{"A", "\"x;B=2"}}},
  };
  for (const auto& c : cases) {
    RecArray* pairs = RecArrayCreate(4, sizeof(ConnPair), 0, 0);
    ASSERT_NE(pairs, nullptr);
    const int32_t rc = ParseKeyValuePairs(pairs, c.text);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 0) {
      ASSERT_EQ(RecArrayCount(pairs), c.pairs.size()) << c.text;
      for (uint32_t i = 0; i < c.pairs.size(); ++i) {
        ConnPair p{};
        RecArrayGetAt(pairs, &p, i);
        EXPECT_EQ(std::string(p.keyword, p.keywordLength), c.pairs[i].first) << c.text;
        EXPECT_EQ(std::string(p.value, p.valueLength), c.pairs[i].second) << c.text;
      }
    }
    RecArrayDestroy(pairs);
  }
}

TEST_F(ConnStringPairs, BlanksAfterThePasswordAreKept) {
  RecArray* pairs = RecArrayCreate(4, sizeof(ConnPair), 0, 0);
  ASSERT_EQ(ParseKeyValuePairs(pairs, "UID=u  ;PWD=p  ;X=y  "), 0);
  std::vector<std::string> values;
  for (uint32_t i = 0; i < RecArrayCount(pairs); ++i) {
    ConnPair p{};
    RecArrayGetAt(pairs, &p, i);
    values.emplace_back(p.value, p.valueLength);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"u", "p  ", "y  "}));
  RecArrayDestroy(pairs);
}

TEST_F(ConnStrings, ParseTable) {
  const std::string longValue(513, 'v');
  const std::string fitting(512, 'v');
  const struct {
    std::string text;
    int32_t rc;
    int32_t message;
  } cases[] = {
      {"DSN=a;Frobnicate=1", 1, 5175},
      {"Frobnicate=1;D=2", 0, 0},  // a prefix of DBQ clears the unknown keyword
      {"CODE=1", 0, 0},
      {"DSN=a[b", -1, 5181},
      {"DSN=a(b", -1, 5181},
      {"UID=a=b", -1, 5181},
      {"UID=" + longValue, -1, 5178},
      {"UID=" + fitting, 0, 0},
      {"DSN=a;UID", -1, 5176},
      {"DSN=a;UID x", -1, 5177},
      {"DBQ=with [brackets]", 0, 0},  // only DSN values refuse brackets
  };
  for (const auto& c : cases) {
    AttrBlockReset(conn);
    ClearDiagnostics(nullptr, conn, nullptr, nullptr);
    EXPECT_EQ(ParseConnectionString(conn, c.text.c_str()), c.rc) << c.text.substr(0, 40);
    EXPECT_EQ(message(), c.message) << c.text.substr(0, 40);
  }
  // The unknown keyword is a warning: the record reads back with success.
  AttrBlockReset(conn);
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  EXPECT_EQ(ParseConnectionString(conn, "Nope=1"), 1);
  EXPECT_EQ(states().size(), 1u);
}

// The tokenizer and the reader of built texts split a text alike: a
// quoted ';' is refused as part of a value, never taken as a separator by
// one of them only; a value accepted reads back the same from the text.
TEST_F(ConnStrings, OneReaderForTheTokenizerAndTheBuiltText) {
  const struct {
    const char* text;
    int32_t rc;
    int32_t message;
  } cases[] = {
      {"UID=u;PWD=\"a;b\"", -1, 5181},
      {"UID=a\";LoopBack=Yes;PWD=b\"", -1, 5181},  // LoopBack inside the quotes
      {"UID=u;PWD=ab\"", -1, 5181},                 // a quote left open
      {"UID=u;PWD=\"ab\";LoopBack=Yes", 0, 0},
      {"UID=u;PWD=a\"\"b;ServerName=h.1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AttrBlockReset(conn);
    ClearDiagnostics(nullptr, conn, nullptr, nullptr);
    EXPECT_EQ(ParseConnectionString(conn, c.text), c.rc);
    EXPECT_EQ(message(), c.message);
    if (c.rc != 0) continue;
    RecArray* pairs = RecArrayCreate(4, sizeof(ConnPair), 0, 0);
    ASSERT_EQ(ParseKeyValuePairs(pairs, c.text), 0);
    for (uint32_t i = 0; i < RecArrayCount(pairs); ++i) {
      ConnPair p{};
      RecArrayGetAt(pairs, &p, i);
      const std::string keyword(p.keyword, p.keywordLength);
      const char* value = nullptr;
      size_t length = 0;
      ASSERT_EQ(LnaConnStrFind(c.text, keyword.c_str(), &value, &length), kConnStrFound) << keyword;
      EXPECT_EQ(std::string(value, length), std::string(p.value, p.valueLength)) << keyword;
    }
    RecArrayDestroy(pairs);
    // The value stands in the built text as it was given.
    char out[512] = {};
    int32_t length = 0;
    ASSERT_EQ(BuildConnectionString(conn, out, sizeof out, &length, 0), 0);
    for (const char* keyword : {"UID", "PWD", "LoopBack", "ServerName"}) {
      const int32_t at = AttrFind(conn, keyword, static_cast<uint32_t>(std::strlen(keyword)));
      if (at < 0 || !conn->attrs[at].given) continue;
      const char* value = nullptr;
      size_t found = 0;
      ASSERT_EQ(LnaConnStrFind(out, keyword, &value, &found), kConnStrFound) << keyword << " in " << out;
      EXPECT_EQ(std::string(value, found), conn->attrs[at].value) << keyword << " in " << out;
    }
  }
}

TEST_F(ConnStrings, FirstOccurrenceWins) {
  ASSERT_EQ(ParseConnectionString(conn, "DSN=a;DSN=b;uid=first;UID=second"), 0);
  EXPECT_EQ(value(kAttrDsn), "a");
  EXPECT_EQ(value(kAttrUid), "first");
  AttrBlockReset(conn);
  // DSN and DRIVER: whichever comes first.
  ASSERT_EQ(ParseConnectionString(conn, "DSN=a;DRIVER=d"), 0);
  EXPECT_TRUE(conn->attrs[kAttrDsn].given);
  EXPECT_FALSE(conn->attrs[kAttrDriver].given);
  AttrBlockReset(conn);
  ASSERT_EQ(ParseConnectionString(conn, "DRIVER=d;DSN=a"), 0);
  EXPECT_FALSE(conn->attrs[kAttrDsn].given);
  EXPECT_EQ(value(kAttrDriver), "d");
}

// The application's text never names a library to load.
TEST_F(ConnStrings, TranslationLibraryOnlyFromTheDataSource) {
  ASSERT_EQ(ParseConnectionString(conn, "TranslationDLL=/tmp/evil.so;TranslationOption=9321252"), 0);
  EXPECT_FALSE(conn->attrs[kAttrTranslationDll].given);
  EXPECT_STREQ(conn->attrs[kAttrTranslationDll].value, "");
  EXPECT_EQ(value(kAttrTranslationOption), "9321252");
}

TEST_F(ConnStrings, ClientEncoding) {
  char16_t wide[32] = {};
  ASSERT_EQ(QXGetDefaultCharEncoding(wide, 32), 0);
  const std::string process = qxcore::utf16ToUtf8(wide);
  const struct {
    const char* dll;
    const char* option;
    const char* translate;
    std::string want;
  } cases[] = {
      {"", "", "", process},
      {"/opt/ql/qlcharconv.dll", "9321252", "", "CP932,CP1252"},
      {"/opt/ql/QLCONVLIB.so", "12521252", "", "CP1252"},
      {"/opt/ql/qlconvlib.so", "90019999", "", "UTF-8,"},
      {"/opt/ql/qlcharconv.dll", "9321252", "auto", process},
      {"/opt/ql/qlcharmap.dll", "", "", std::to_string(DriverAnsiCodePage()) + "," +
                                            std::to_string(DriverAnsiCodePage())},
      {"/opt/ql/other.so", "9321252", "", "kept"},
  };
  for (const auto& c : cases) {
    AttrBlockReset(conn);
    AttrSet(conn, kAttrDtClientEncoding, "kept");
    if (c.dll[0] != '\0') AttrSet(conn, kAttrTranslationDll, c.dll);
    if (c.option[0] != '\0') AttrSet(conn, kAttrTranslationOption, c.option);
    if (c.translate[0] != '\0') AttrSet(conn, kAttrDtTranslate, c.translate);
    ChooseClientEncoding(conn);
    EXPECT_EQ(value(kAttrDtClientEncoding), c.want) << c.dll << " " << c.option;
  }
  // Any DtTranslate but "auto" is dropped.
  AttrSet(conn, kAttrDtTranslate, "yes");
  ChooseClientEncoding(conn);
  EXPECT_FALSE(conn->attrs[kAttrDtTranslate].given);
}

TEST(ConnEncodings, Lookups) {
  EXPECT_STREQ(EncodingCanonicalName(EncodingIndexByName("windows-31j")), "CP932");
  EXPECT_STREQ(EncodingCanonicalName(EncodingIndexByName("cp866")), "CP866");
  EXPECT_STREQ(EncodingCanonicalName(EncodingIndexByName("KOI8-R")), "");
  EXPECT_STREQ(EncodingCanonicalName(EncodingIndexByCodePage(9101)), "ISO8859_1");
  EXPECT_STREQ(EncodingCanonicalName(EncodingIndexByCodePage(65001)), "");
  EXPECT_EQ(EncodingIndexByCodePage(1), EncodingIndexByName("none"));
}

TEST_F(ConnStrings, ReservedCharacters) {
  EXPECT_EQ(ValueHasReservedChars("DSN", "sales"), 0);
  for (const char* v : {"a[", "a]", "{", "}", "(", ")", ",", ";", "*", "=", "!", "@"})
    EXPECT_EQ(ValueHasReservedChars("dsn", v), 1) << v;
  EXPECT_EQ(ValueHasReservedChars("UID", "a@b(c)"), 0);
  EXPECT_EQ(ValueHasReservedChars("UID", "a;b"), 1);
  EXPECT_EQ(ValueHasReservedChars("UID", "a=b"), 1);
}

TEST_F(ConnStringValue, LookupTable) {
  const struct {
    const char* text;
    const char* key;
    uint32_t size;
    const char* want;
  } cases[] = {
      {"A=\"x;ServerName=y\";ServerName=z", "ServerName", 64, "z"},
      {"UID=xServerName=127.0.0.1.1;ServerName=h.2000;", "ServerName", 64, "h.2000"},
      {"servername=abc", "ServerName", 64, "abc"},
      {"ServerName=abcdef", "ServerName", 4, "abc"},
      {"ServerName=abc", "ServerName", 1, ""},
      {"A=\"q\"", "A", 64, "q"},
      {"B=1", "A", 64, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    ConnStrGetValue(c.key, c.text, out, c.size);
    EXPECT_STREQ(out, c.want) << c.text;
  }
}

TEST_F(ConnStringValue, RemoveText) {
  const struct {
    const char* text;
    const char* part;
    const char* want;
  } cases[] = {
      {"A=1;TransportHint=TCP;B=2", "transporthint=TCP", "A=1;B=2"},
      {"A=1;TransportHint=TCP", "TransportHint=TCP", "A=1;"},
      {"A=1", "B=2", "A=1"},
  };
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.text);
    RemoveText(text, c.part);
    EXPECT_STREQ(text, c.want);
  }
}

TEST_F(ConnStrings, ServerAttributesJoinTheBlock) {
  ASSERT_EQ(MergeServerAttributes(conn, "CODEPAGE=UTF-8;SessionTag=42;UID=ignored"), 0);
  EXPECT_EQ(value(kAttrDtServerEncoding), "UTF-8");
  EXPECT_TRUE(conn->attrs[kAttrDtServerEncoding].given);
  EXPECT_FALSE(conn->attrs[kAttrUid].given);  // present keywords stay as they were
  const int32_t at = AttrFind(conn, "sessiontag", 10);
  ASSERT_GE(at, static_cast<int32_t>(kAttrBuiltIn));
  EXPECT_EQ(value(static_cast<uint32_t>(at)), "42");
  // Sent back with the other given keywords.
  EXPECT_NE(built(0).find("SessionTag=42;"), std::string::npos);
  const struct {
    const char* text;
    int32_t message;
  } bad[] = {{"A", 5176}, {"A x", 5177}, {"=x", 5176}};
  for (const auto& b : bad) {
    ClearDiagnostics(nullptr, conn, nullptr, nullptr);
    EXPECT_EQ(MergeServerAttributes(conn, b.text), -1) << b.text;
    EXPECT_EQ(message(), b.message) << b.text;
  }
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  EXPECT_EQ(MergeServerAttributes(conn, ("Big=" + std::string(513, 'b')).c_str()), -1);
  EXPECT_EQ(message(), 5178);
}

TEST_F(ConnStrings, CompletedStringAndBrowseResult) {
  int32_t rc = -5;
  // A new connection gives nothing until a connect does (the template's
  // three given entries are cleared with the rest at allocation).
  EXPECT_EQ(built(0, &rc), "");
  ASSERT_EQ(ParseConnectionString(conn, "DSN=sales;UID=u1;PWD=p 1"), 0);
  EXPECT_EQ(built(0, &rc), "DSN=sales;UID=u1;PWD=p 1;");
  EXPECT_EQ(rc, 0);
  // ServerName is required and missing: the browse result asks for it and
  // lists the optional keywords still open, each after an asterisk.
  const std::string browse = built(1, &rc);
  EXPECT_EQ(rc, 99);
  EXPECT_EQ(browse.rfind("ServerName:Server name=?;*ServerDSN:Server data source=?;", 0), 0u) << browse;
  EXPECT_NE(browse.find("*DMAccess=?;"), std::string::npos);
  EXPECT_EQ(browse.find("DSN=?"), std::string::npos);  // DSN given: the source keywords are left out
  EXPECT_EQ(browse.find("UID"), std::string::npos);
  AttrSet(conn, kAttrServerName, "db1");
  EXPECT_EQ(built(1, &rc), "");
  EXPECT_EQ(rc, 0);
  // Nothing given: the source keywords are asked for.
  AttrBlockReset(conn);
  EXPECT_EQ(built(1, &rc).rfind("DSN=?;DRIVER=?;ServerName:", 0), 0u);
  // A cut text posts 5102; the length is what was placed.
  AttrBlockReset(conn);
  AttrSet(conn, kAttrDsn, "abcdef");
  char small[5];
  int32_t length = 0;
  EXPECT_EQ(BuildConnectionString(conn, small, sizeof small, &length, 0), 1);
  EXPECT_STREQ(small, "DSN=");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(message(), 5102);
  EXPECT_EQ(BuildConnectionString(conn, nullptr, 0, &length, 0), 0);
  EXPECT_EQ(length, 11);
}

// Every road into the block keeps a value of 512 characters whole and
// cuts a longer one there; the values stay apart from one another.
TEST_F(ConnStrings, ValuesAtTheirLimit) {
  const std::string uid(kAttrValueMax, 'u'), pwd(kAttrValueMax, 'p'), dbq(kAttrValueMax - 1, 'd');
  ASSERT_EQ(ParseConnectionString(conn, ("UID=" + uid + ";PWD=" + pwd + ";DBQ=" + dbq).c_str()), 0);
  EXPECT_EQ(value(kAttrUid), uid);
  EXPECT_EQ(value(kAttrPwd), pwd);
  EXPECT_EQ(value(kAttrDbq), dbq);
  EXPECT_EQ(built(0), "UID=" + uid + ";PWD=" + pwd + ";DBQ=" + dbq + ";");

  const struct {
    size_t given;
    size_t kept;
  } cuts[] = {{0, 0}, {1, 1}, {kAttrValueMax, kAttrValueMax}, {kAttrValueMax + 1, kAttrValueMax}, {4000, kAttrValueMax}};
  for (const auto& c : cuts) {
    ASSERT_EQ(AttrSet(conn, kAttrServerDsn, std::string(c.given, 's').c_str()), 0) << c.given;
    EXPECT_EQ(value(kAttrServerDsn), std::string(c.kept, 's')) << c.given;
    EXPECT_TRUE(conn->attrs[kAttrServerDsn].given) << c.given;
  }
  // A shorter value replaces a longer one whole.
  ASSERT_EQ(AttrSet(conn, kAttrUid, "v"), 0);
  EXPECT_EQ(value(kAttrUid), "v");

  // The server's attributes: a new keyword and CODEPAGE at the limit.
  const std::string tag(kAttrValueMax, 't'), page(kAttrValueMax, 'c');
  ASSERT_EQ(MergeServerAttributes(conn, ("SessionTag=" + tag + ";CODEPAGE=" + page + ";").c_str()), 0);
  const int32_t at = AttrFind(conn, "SessionTag", 10);
  ASSERT_GE(at, 0);
  EXPECT_EQ(value(static_cast<uint32_t>(at)), tag);
  EXPECT_EQ(value(kAttrDtServerEncoding), page);

  // A reset empties every value, the added entries' among them.
  AttrBlockReset(conn);
  for (uint32_t i = 0; i < conn->attrCount; ++i) EXPECT_STREQ(conn->attrs[i].value, "") << conn->attrs[i].keyword;
  EXPECT_EQ(built(0), "");
}

TEST_F(ConnStrings, AsyncEnable) {
  EXPECT_EQ(AsyncEnableIsOn(conn), 1);
  for (const char* off : {"0", "off", "FALSE"}) {
    AttrSet(conn, kAttrAsyncEnable, off);
    EXPECT_EQ(AsyncEnableIsOn(conn), 0) << off;
  }
  AttrSet(conn, kAttrAsyncEnable, "1");
  EXPECT_EQ(AsyncEnableIsOn(conn), 1);
}

ODBC_CHILD_TEST(ConnStringsIni, UnsetEntriesComeFromTheDataSource) {
  qlodbctest::writeFile(dir + "/odbc.ini",
                        "[Sales]\nServerName = 127.0.0.1.1999\nUID = xServerName=127.0.0.1.1\nLoopBack = Yes\n"
                        "ServerDSN = " + std::string(kAttrValueMax, 'n') + "\nDBQ = " + std::string(kAttrValueMax + 40, 'q') +
                            "\n");
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  auto* c = static_cast<ConnRecord*>(dbc);
  // The connection string's ServerName is stored first and wins.
  ASSERT_EQ(ParseConnectionString(c, "DSN=Sales;ServerName=10.0.0.5"), 0);
  ASSERT_EQ(FillFromOdbcIni(c), 0);
  EXPECT_STREQ(c->attrs[kAttrServerName].value, "10.0.0.5");
  EXPECT_STREQ(c->attrs[kAttrUid].value, "xServerName=127.0.0.1.1");
  EXPECT_STREQ(c->attrs[kAttrLoopBack].value, "Yes");
  EXPECT_FALSE(c->attrs[kAttrPwd].given);
  // A UID that looks like a pair is no pair of the built text.
  char out[4096];
  int32_t length = 0;
  ASSERT_EQ(BuildConnectionString(c, out, sizeof out, &length, 0), 0);
  char server[128];
  ConnStrGetValue("ServerName", out, server, sizeof server);
  EXPECT_STREQ(server, "10.0.0.5");
  // Values of the section at the limit and beyond it.
  EXPECT_EQ(std::string(c->attrs[kAttrServerDsn].value), std::string(kAttrValueMax, 'n'));
  EXPECT_EQ(std::string(c->attrs[kAttrDbq].value), std::string(kAttrValueMax, 'q'));
  EXPECT_TRUE(c->attrs[kAttrDbq].given);
  // DRIVER given: odbc.ini is not read.
  AttrBlockReset(c);
  ASSERT_EQ(ParseConnectionString(c, "DRIVER=x;DSN=Sales"), 0);
  FillFromOdbcIni(c);
  EXPECT_FALSE(c->attrs[kAttrServerName].given);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
