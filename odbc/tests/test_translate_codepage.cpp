// Character values through a translation library that changes their
// length (the data source in UTF-8, the application in ISO 8859-1), with
// glibc's iconv as the reference: values sent get longer and have the room
// for it, values read get shorter and report the converted length, a
// fixed-width value keeps its width, output parameters come back
// converted, and a library that reports more than its room is clamped.
#include <qlodbcdrv/stmt.h>
#include <qlodbcdrv/translate.h>

#include <gtest/gtest.h>

#include <iconv.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "fetchtest.h"

namespace {

using fetchtest::Live;
using fetchtest::run;
using fetchtest::state;

// The driver's side ISO 8859-1 (1252), the data source's UTF-8 (9001).
constexpr uintptr_t kCodePages = 12529001;

// The engine holds characters and sends them in UTF-8, the data source's
// code page.
const char* const kTable = R"js("sql": ["CREATE TABLE c (id INTEGER, fixed CHAR(11), name VARCHAR(40))",
    "INSERT INTO c VALUES (1, 'd\u00e9j\u00e0 vu  ', 'caf\u00e9 cr\u00e8me')"],
    "calls": {"echo": "SELECT ?1, ?1 || 'r\u00e9'"})js";

std::string convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}
std::string latin1(const std::string& utf8) { return convert("ISO-8859-1", "UTF-8", utf8); }
std::string utf8(const std::string& latin) { return convert("UTF-8", "ISO-8859-1", latin); }

std::string hexOf(const std::string& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool translated(Live& live) {
  return SQLSetConnectAttr(live.dbc, SQL_ATTR_TRANSLATE_OPTION, reinterpret_cast<SQLPOINTER>(kCodePages), 0) ==
             SQL_SUCCESS &&
         SQLSetConnectAttr(live.dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>(QLODBCTEST_TRANSLATE_CODEPAGE),
                           SQL_NTS) == SQL_SUCCESS;
}

const std::string kName = "caf\xc3\xa9 cr\xc3\xa8me";  // UTF-8, 12 bytes
const std::string kFixed = "d\xc3\xa9j\xc3\xa0 vu  ";  // UTF-8, 11 bytes

// Read values get shorter: the converted length is reported, the rest of
// the buffer is zeros, and a value that filled its buffer up to a blank
// and the terminator is padded back to its width with blanks.
ODBC_CHILD_TEST(OdbcTranslateCodePage, ValuesReadComeShorter) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable));
  ASSERT_TRUE(translated(live));
  SQLHSTMT s = live.stmt();
  ASSERT_EQ(run(s, "SELECT fixed, name FROM c"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  const std::string name = latin1(kName);
  ASSERT_EQ(name.size(), 10u);
  char buffer[40];
  std::memset(buffer, 'x', sizeof buffer);
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(s, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(std::string(buffer), name);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(std::string(buffer + 10, sizeof buffer - 10), std::string(sizeof buffer - 10, '\0'));
  // Eleven bytes and the terminator fill twelve: the shorter text is
  // padded with blanks to the same eleven.
  char fixed[12];
  std::memset(fixed, 'x', sizeof fixed);
  ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, fixed, sizeof fixed, &length), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  const std::string width = latin1(kFixed);
  ASSERT_EQ(width.size(), 9u);
  EXPECT_EQ(std::string(fixed), width + "  ");
  EXPECT_EQ(length, 11);
  ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);

  // A bound column the same way.
  char bound[40];
  std::memset(bound, 'x', sizeof bound);
  SQLLEN boundLength = 0;
  ASSERT_EQ(run(s, "SELECT name FROM c"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, bound, sizeof bound, &boundLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(std::string(bound), name);
  EXPECT_EQ(boundLength, 10);
  EXPECT_EQ(bound[sizeof bound - 1], '\0');
}

// Values sent get longer: a bound parameter reaches the server converted
// whole (twice its bytes here), and an output parameter comes back in the
// application's characters with its converted length.
ODBC_CHILD_TEST(OdbcTranslateCodePage, ParametersSentComeLongerAndReturnConverted) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable));
  ASSERT_TRUE(translated(live));
  SQLHSTMT s = live.stmt();
  std::string value(20, '\xe9');
  SQLLEN nts = SQL_NTS;
  SQLINTEGER id = 2;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, value.data(), 21, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(run(s, "INSERT INTO c (id, name) VALUES (?, ?)"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
  // The engine decodes the UTF-8 it received: twenty "é" (its hex() shows
  // them in SQLite's UTF-8).
  ASSERT_EQ(run(s, "SELECT length(name), hex(name) FROM c WHERE id = 2"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  SQLINTEGER bytes = 0;
  char hex[256] = {};
  ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &bytes, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(s, 2, SQL_C_CHAR, hex, sizeof hex, nullptr), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(bytes, 20);
  EXPECT_EQ(std::string(hex), hexOf(utf8(value)));
  ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);

  // The call gives back its input and the input with a UTF-8 "ré" added.
  char in[8] = "caf\xe9";
  char out[20];
  std::memset(out, 'x', sizeof out);
  SQLLEN outLength = 0;
  char small[6];
  SQLLEN smallLength = 0;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, in, sizeof in, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, out, sizeof out, &outLength),
            SQL_SUCCESS);
  ASSERT_EQ(run(s, "{call echo(?, ?)}"), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  const std::string echoed = latin1("caf\xc3\xa9r\xc3\xa9");
  EXPECT_EQ(std::string(out), echoed);
  EXPECT_EQ(outLength, static_cast<SQLLEN>(echoed.size()));
  // Into a buffer too small for the converted text: cut, with its whole
  // converted length.
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, small, sizeof small,
                             &smallLength),
            SQL_SUCCESS);
  ASSERT_EQ(run(s, "{call echo(?, ?)}"), SQL_SUCCESS_WITH_INFO) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "01004");
  EXPECT_EQ(std::string(small), echoed.substr(0, sizeof small - 1));
  EXPECT_EQ(smallLength, static_cast<SQLLEN>(echoed.size()));
}

// A library that reports a converted length above the room it had: the
// driver places only what fits, terminates it and says so, both ways.
ODBC_CHILD_TEST(OdbcTranslateCodePage, ReportedLengthAboveTheRoomIsClamped) {
  Live live;
  ASSERT_TRUE(live.open(dir, kTable));
  ASSERT_TRUE(translated(live));
  char area[16];
  std::memset(area, '#', sizeof area);
  int32_t length = -1, reported = -1;
  ASSERT_EQ(TranslateToDriver(live.conn, nullptr, SQL_VARCHAR, kName.data(), static_cast<int32_t>(kName.size()), area,
                              6, &length, &reported),
            0);
  EXPECT_EQ(reported, 10);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(area), latin1(kName).substr(0, 5));
  EXPECT_EQ(std::string(area + 6, sizeof area - 6), std::string(sizeof area - 6, '#')) << "nothing past the room";
  std::memset(area, '#', sizeof area);
  const std::string latin(6, '\xe9');
  ASSERT_EQ(TranslateToDataSource(live.conn, nullptr, SQL_VARCHAR, latin.data(), 6, area, 8, &length, &reported), 0);
  EXPECT_EQ(reported, 12);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::string(area, 7), utf8(latin).substr(0, 7));
  EXPECT_EQ(area[7], '\0');
  EXPECT_EQ(area[8], '#');
}

}  // namespace
