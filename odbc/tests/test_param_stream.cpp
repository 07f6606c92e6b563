// Values supplied at execution against the SQL test engine: character and
// binary values stream to the server (the execution first, then the
// parameter-data and long-data requests with each piece), other values are
// collected by the driver and travel with the execution.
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

const char* const kTable =
    R"js("datetime_types": true, "binary_types": true, "sql": ["CREATE TABLE p (id INTEGER PRIMARY KEY, name VARCHAR(200), big LONG VARCHAR, raw BLOB)"])js";

size_t count(Live& f, long procedure) { return lnatest::frames(*f.engine, procedure).size(); }

// One column of the row with id `id` as text (length first, then the value).
std::string column(SQLHSTMT s, const std::string& name, int id) {
  EXPECT_EQ(run(s, "SELECT length(" + name + "), hex(" + name + ") FROM p WHERE id = " + std::to_string(id)),
            SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
  SQLLEN n = 0;
  SQLINTEGER length = -1;
  SQLGetData(s, 1, SQL_C_SLONG, &length, 0, &n);
  std::string hex;
  if (n != SQL_NULL_DATA) {
    std::vector<char> back(1024);
    EXPECT_EQ(SQLGetData(s, 2, SQL_C_CHAR, back.data(), static_cast<SQLLEN>(back.size()), &n), SQL_SUCCESS);
    hex = back.data();
  }
  SQLCloseCursor(s);
  return n == SQL_NULL_DATA ? "NULL" : std::to_string(length) + ":" + hex;
}

std::string hexOf(const std::string& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A 1 MB text in 64 KB pieces, by direct execution and by a prepared
// statement: the execution goes first, the pieces follow through the
// long-data request, the last parameter-data request runs the statement
// and its row count comes back.
ODBC_CHILD_TEST(DriverParamStream, LongTextStreamsInPieces) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  std::string text(1 << 20, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  SQLINTEGER id = 0;
  SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(text.size()));
  char token = 0;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, text.size(), 0, &token, 0, &atExec),
            SQL_SUCCESS);
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    id = prepared ? 10 : 9;
    // A direct execution that waits for values runs the prepared plan.
    auto executions = [&] {
      return count(f, lnawire::kProcExecute) + count(f, lnawire::kProcExecute2) + count(f, lnawire::kProcExecDirect) +
             count(f, lnawire::kProcExecDirect2);
    };
    const size_t executed = executions();
    const size_t prepares = count(f, lnawire::kProcPrepare);
    const size_t opened = count(f, lnawire::kProcParamData);
    const size_t pieces = count(f, lnawire::kProcPutLongData);
    const std::string sql = "INSERT INTO p (id, big) VALUES (?, ?)";
    if (prepared) {
      ASSERT_EQ(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_SUCCESS);
      ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
    } else {
      ASSERT_EQ(run(s, sql), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
    }
    // Only the text has gone to the server yet.
    EXPECT_EQ(executions(), executed);
    EXPECT_EQ(count(f, lnawire::kProcPrepare), prepares + 1);
    SQLPOINTER which = nullptr;
    ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
    EXPECT_EQ(which, &token);
    EXPECT_EQ(executions(), executed + 1);
    EXPECT_EQ(count(f, lnawire::kProcParamData), opened + 1);
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < text.size(); at += kPiece)
      ASSERT_EQ(SQLPutData(s, text.data() + at, static_cast<SQLLEN>(kPiece)), SQL_SUCCESS) << at;
    EXPECT_EQ(count(f, lnawire::kProcPutLongData), pieces + text.size() / kPiece);
    ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
    EXPECT_EQ(count(f, lnawire::kProcParamData), opened + 2);
    EXPECT_EQ(executions(), executed + 1);
    SQLLEN rows = -5;
    EXPECT_EQ(SQLRowCount(s, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    // The dialogue is over.
    EXPECT_EQ(SQLParamData(s, &which), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
  }
  SQLHSTMT q = f.stmt();
  for (const int row : {9, 10}) {
    ASSERT_EQ(run(q, "SELECT length(big), big FROM p WHERE id = " + std::to_string(row)), SQL_SUCCESS)
        << state(SQL_HANDLE_STMT, q);
    ASSERT_EQ(SQLFetch(q), SQL_SUCCESS);
    SQLINTEGER length = 0;
    SQLGetData(q, 1, SQL_C_SLONG, &length, 0, nullptr);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(text.size()));
    std::vector<char> back(text.size() + 1);
    SQLLEN n = 0;
    ASSERT_EQ(SQLGetData(q, 2, SQL_C_CHAR, back.data(), static_cast<SQLLEN>(back.size()), &n), SQL_SUCCESS);
    EXPECT_TRUE(std::string(back.data()) == text) << row;
    SQLCloseCursor(q);
  }
}

// Several values at execution: each token in turn, a text given
// null-terminated, a binary value with a zero byte, a null text.
ODBC_CHILD_TEST(DriverParamStream, EveryValueInTurn) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  char nameToken = 0, bigToken = 0, rawToken = 0;
  SQLLEN atExec[3] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(4)};
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, &nameToken, 0, &atExec[0]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, &bigToken, 0, &atExec[1]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 4, 0, &rawToken, 0, &atExec[2]),
            SQL_SUCCESS);
  ASSERT_EQ(run(s, "INSERT INTO p (id, name, big, raw) VALUES (3, ?, ?, ?)"), SQL_NEED_DATA);
  SQLPOINTER which = nullptr;
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(which, &nameToken);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("na"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("me!"), 2), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(which, &bigToken);
  ASSERT_EQ(SQLPutData(s, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(which, &rawToken);
  const char raw[4] = {'\x01', '\0', '\xff', 'A'};
  ASSERT_EQ(SQLPutData(s, const_cast<char*>(raw), 2), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>(raw + 2), 2), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(count(f, lnawire::kProcParamData), 4u);
  EXPECT_EQ(count(f, lnawire::kProcPutLongData), 5u);
  EXPECT_EQ(column(s, "name", 3), "4:6E616D65");
  EXPECT_EQ(column(s, "big", 3), "NULL");
  EXPECT_EQ(column(s, "raw", 3), "4:0100FF41");
}

// A value of a fixed-size type at execution: the driver collects every
// value and sends them with the execution; no piece is streamed.
ODBC_CHILD_TEST(DriverParamStream, FixedSizeValueIsCollected) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  SQLINTEGER idToken = 0;
  char nameToken = 0;
  SQLLEN atExec[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &idToken, 0, &atExec[0]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, &nameToken, 0, &atExec[1]),
            SQL_SUCCESS);
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (?, ?)"), SQL_NEED_DATA);
  SQLPOINTER which = nullptr;
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  EXPECT_EQ(which, &idToken);
  SQLINTEGER id = 44;
  ASSERT_EQ(SQLPutData(s, &id, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  EXPECT_EQ(which, &nameToken);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("forty"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("-four"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(count(f, lnawire::kProcParamData), 0u);
  EXPECT_EQ(count(f, lnawire::kProcPutLongData), 0u);
  EXPECT_EQ(column(s, "name", 44), "10:" + hexOf("forty-four"));
}

// A failed piece ends nothing on its own; an abandoned stream (SQLParamData
// with no piece given) resets the statement, and the next execution of the
// same statement inserts its row.
ODBC_CHILD_TEST(DriverParamStream, AbandonedStreamLeavesTheStatementUsable) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  SQLHSTMT s = f.stmt();
  char token = 0;
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, &token, 0, &atExec), SQL_SUCCESS);
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (5, ?)"), SQL_NEED_DATA);
  SQLPOINTER which = nullptr;
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  EXPECT_EQ(SQLPutData(s, const_cast<char*>("x"), -7), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY090");
  const size_t closed = count(f, lnawire::kProcFreeStmt);
  EXPECT_EQ(SQLParamData(s, &which), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
  // The server's statement that waited for the value is closed.
  EXPECT_EQ(count(f, lnawire::kProcFreeStmt), closed + 1);
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (6, ?)"), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("six"), 3), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  // The abandoned row never ran.
  ASSERT_EQ(run(s, "SELECT count(*) FROM p WHERE id = 5"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  SQLINTEGER n = -1;
  SQLGetData(s, 1, SQL_C_SLONG, &n, 0, nullptr);
  EXPECT_EQ(n, 0);
  SQLCloseCursor(s);
  EXPECT_EQ(column(s, "name", 6), "3:" + hexOf("six"));
}

}  // namespace

namespace {

// A streamed character piece passes the connection's translation library:
// the server receives the data source's form; a library that refuses the
// piece fails that SQLPutData with its own diagnostic (5186).
void translatedPiece(const std::string& dir, const std::string& library, const std::string& want,
                     const char* state5186) {
  Live f;
  ASSERT_TRUE(f.open(dir, kTable));
  ASSERT_EQ(SQLSetConnectAttr(f.dbc, SQL_ATTR_TRANSLATE_OPTION, reinterpret_cast<SQLPOINTER>(12520932), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(f.dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>(library.c_str()), SQL_NTS),
            SQL_SUCCESS)
      << state(SQL_HANDLE_DBC, f.dbc);
  SQLHSTMT s = f.stmt();
  char token = 0;
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, &token, 0, &atExec), SQL_SUCCESS);
  ASSERT_EQ(run(s, "INSERT INTO p (id, name) VALUES (8, ?)"), SQL_NEED_DATA);
  SQLPOINTER which = nullptr;
  ASSERT_EQ(SQLParamData(s, &which), SQL_NEED_DATA) << state(SQL_HANDLE_STMT, s);
  if (state5186 != nullptr) {
    EXPECT_EQ(SQLPutData(s, const_cast<char*>("Piece"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), state5186);
    return;
  }
  ASSERT_EQ(SQLPutData(s, const_cast<char*>("Twenty Characters Ok"), SQL_NTS), SQL_SUCCESS)
      << state(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLParamData(s, &which), SQL_SUCCESS) << state(SQL_HANDLE_STMT, s);
  EXPECT_EQ(column(s, "name", 8), want);
}

}  // namespace

ODBC_CHILD_TEST(DriverParamStream, TranslatedPiece) {
  // The test library marks and lowers what goes to the data source, and
  // marks what comes back (here the hex text of the stored value).
  translatedPiece(dir, QLODBCTEST_TRANSLATE_WHOLE, "30:#12520932#" + hexOf("#12520932#twenty characters ok"), nullptr);
}

ODBC_CHILD_TEST(DriverParamStream, RefusedPiece) {
  translatedPiece(dir, QLODBCTEST_TRANSLATE_REFUSE, "", "HY000");
}
