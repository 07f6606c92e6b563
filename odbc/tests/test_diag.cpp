// Diagnostic records through the driver's three exports: the ODBC 3 order
// and state map, the ODBC 2 reading of SQLError, truncation, duplicates
// and the fields of SQLGetDiagField.
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/messages.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

namespace {

// The driver puts this in front of the texts it returns, server texts included, so it counts
// towards the lengths: these are 32 characters.
const std::string kPrefix = "[Quillet][ODBC Client Interface]";

// An environment at an ODBC version, a connection and a statement on it.
class DriverDiagnostics : public ::testing::Test {
 protected:
  // Builds the three levels the tests post on. The version is written straight into the
  // environment record. The statement is a plain member and not an allocated handle; its signature
  // and connection are what let &stmt pass as a statement handle.
  void open(int32_t version) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envHandle), SQL_SUCCESS);
    env = static_cast<EnvRecord*>(envHandle);
    env->odbcVersion = version;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, envHandle, &connHandle), SQL_SUCCESS);
    conn = static_cast<ConnRecord*>(connHandle);
    stmt.signature = kStmtSignature;
    stmt.conn = conn;
  }
  void SetUp() override { open(SQL_OV_ODBC3); }
  // The statement never goes through SQLFreeHandle, so its records are freed by hand. The
  // connection is freed before its environment, as ODBC requires.
  void TearDown() override {
    DiagListFree(&stmt.diagnostics);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, connHandle), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, envHandle), SQL_SUCCESS);
  }
  // The old records are freed before the statement is overwritten, as the assignment would
  // otherwise lose the list. The env and conn pointers change too, so a test must not keep copies
  // of them across this call.
  void reopen(int32_t version) {
    TearDown();
    stmt = StmtRecord{};
    open(version);
  }

  // Record n of the statement: state, native, text; the result.
  SQLRETURN rec(int n, std::string* state, SQLINTEGER* native = nullptr, std::string* text = nullptr) {
    SQLCHAR s[6] = {};
    SQLCHAR t[512] = {};
    SQLINTEGER nat = 0;
    SQLSMALLINT len = 0;
    const SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, &stmt, static_cast<SQLSMALLINT>(n), s, &nat, t, sizeof t, &len);
    *state = reinterpret_cast<char*>(s);
    if (native) *native = nat;
    if (text) *text = reinterpret_cast<char*>(t);
    return rc;
  }
  // The record count is a header field, hence record number 0. It does not remove anything, unlike
  // error() below, which takes a record off the list with each successful call.
  SQLINTEGER number(SQLSMALLINT type, SQLHANDLE h) {
    SQLINTEGER n = -1;
    EXPECT_EQ(SQLGetDiagField(type, h, 0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    return n;
  }
  // SQLError on the statement: state, native, text; the result.
  SQLRETURN error(std::string* state, SQLINTEGER* native = nullptr, std::string* text = nullptr) {
    SQLCHAR s[6] = {};
    SQLCHAR t[512] = {};
    SQLINTEGER nat = 0;
    SQLSMALLINT len = 0;
    const SQLRETURN rc = SQLError(envHandle, connHandle, &stmt, s, &nat, t, sizeof t, &len);
    *state = reinterpret_cast<char*>(s);
    if (native) *native = nat;
    if (text) *text = reinterpret_cast<char*>(t);
    return rc;
  }

  SQLHANDLE envHandle = nullptr;
  SQLHANDLE connHandle = nullptr;
  EnvRecord* env = nullptr;
  ConnRecord* conn = nullptr;
  StmtRecord stmt{};
};

// A stored state as the two kinds of application read it.
TEST_F(DriverDiagnostics, StateMapForOdbc3AndOdbc2) {
  // Two stored states depend on the context. 22003 reads as HY019 only for a piece of put data,
  // and 24000 reads as 07005 only for a describe. The other rows have one ODBC 3 state each, and
  // several stored states may share one, as S1002 and S1093 share 07009.
  const struct {
    const char* stored;
    uint32_t context;
    const char* odbc3;
  } cases[] = {
      {"S1009", kDiagContextNone, "HY024"},       {"S0002", kDiagContextNone, "42S02"},
      {"37000", kDiagContextNone, "42000"},       {"22003", kDiagContextNone, "22003"},
      {"22003", kDiagContextPutDataPiece, "HY019"}, {"22003", kDiagContextDescribe, "22003"},
      {"24000", kDiagContextNone, "24000"},       {"24000", kDiagContextDescribe, "07005"},
      {"24000", kDiagContextPutDataPiece, "24000"}, {"01S04", kDiagContextNone, "01001"},
      {"01S03", kDiagContextNone, "01001"},       {"S1000", kDiagContextNone, "HY000"},
      {"S1001", kDiagContextNone, "HY001"},       {"S1002", kDiagContextNone, "07009"},
      {"S1093", kDiagContextNone, "07009"},       {"S0022", kDiagContextNone, "42S22"},
      {"25000", kDiagContextNone, "25S01"},       {"22005", kDiagContextNone, "22018"},
      {"08S01", kDiagContextNone, "08S01"},       {"23000", kDiagContextNone, "23000"},
      {"28000", kDiagContextNone, "28000"},       {"S1C00", kDiagContextNone, "HYC00"},
  };
  for (int32_t version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    reopen(version);
    for (const auto& c : cases) {
      ClearDiagnostics(nullptr, nullptr, &stmt, nullptr);
      DiagRecord templ{};
      // A row or column of -1 means that the record belongs to none. The zero that the
      // initialisation leaves would be a number.
      templ.row = templ.column = -1;
      templ.context = c.context;
      ASSERT_EQ(AddDiagRecord(&stmt.diagnostics, 0, c.stored, 7, "server text", &templ, version, SQL_ERROR), 0);
      std::string state;
      ASSERT_EQ(rec(1, &state), SQL_SUCCESS);
      // The stored state is the ODBC 2 one, so an ODBC 2 environment gets it unchanged, and the
      // mapping applies to ODBC 3 alone: S0002 reads as S0002 there and as 42S02 here.
      EXPECT_EQ(state, version == SQL_OV_ODBC2 ? c.stored : c.odbc3) << c.stored << " in context " << c.context;
    }
  }
}

// Records posted by message number carry the message's stored state; the
// context the poster names travels with them.
TEST_F(DriverDiagnostics, MessageRecordsMapTheirStoredState) {
  const struct {
    int32_t message;
    uint32_t context;
    const char* odbc3;
    const char* odbc2;
  } cases[] = {
      {kMsgNoMemory, kDiagContextNone, "HY001", "S1001"},
      {5143, kDiagContextNone, "HY024", "S1009"},
      {5116, kDiagContextNone, "22003", "22003"},
      {5116, kDiagContextPutDataPiece, "HY019", "22003"},
      {kMsgCommLink, kDiagContextNone, "08S01", "08S01"},
      {0, kDiagContextNone, "HY000", "S1000"},  // no message: 5135's state
  };
  for (int32_t version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    reopen(version);
    for (const auto& c : cases) {
      ClearDiagnostics(nullptr, nullptr, &stmt, nullptr);
      // With a null text the record takes the driver's own text for the message number, while the
      // native error 9 is the caller's and passes through as it is.
      PostStmtContextDiag(&stmt, c.message, 9, nullptr, c.context, SQL_ERROR);
      std::string state, text;
      SQLINTEGER native = 0;
      ASSERT_EQ(rec(1, &state, &native, &text), SQL_SUCCESS);
      EXPECT_EQ(state, version == SQL_OV_ODBC2 ? c.odbc2 : c.odbc3) << c.message;
      EXPECT_EQ(native, 9);
      const char* message = DriverMessageText(c.message != 0 ? c.message : kMsgGeneral);
      // The addition moves the pointer: the first five characters of the message string are
      // skipped, and the rest follows the prefix. Message number 0 has no string of its own and
      // uses that of kMsgGeneral.
      EXPECT_EQ(text, kPrefix + (message + 5)) << c.message;
    }
  }
}

// A warning posted first and an error second: ODBC 3 reads the error as
// record 1; SQLError takes the most recent first, whatever was read before.
TEST_F(DriverDiagnostics, RankOrderAndSqlErrorOrder) {
  // By rank the error (2) comes before the warning (7), whatever the order of posting, so the
  // second record posted is read as record 1.
  PostStmtServerDiag(&stmt, "01004", 1, "warning", SQL_SUCCESS_WITH_INFO);
  PostStmtServerDiag(&stmt, "S1000", 2, "error", SQL_ERROR);
  std::string state, text;
  SQLINTEGER native = 0;
  ASSERT_EQ(rec(1, &state, &native, &text), SQL_SUCCESS);
  EXPECT_EQ(state, "HY000");
  EXPECT_EQ(native, 2);
  EXPECT_EQ(text, kPrefix + "error");
  ASSERT_EQ(rec(2, &state, &native), SQL_SUCCESS);
  EXPECT_EQ(state, "01004");
  EXPECT_EQ(rec(3, &state), SQL_NO_DATA);
  EXPECT_EQ(state, "00000");

  // The environment is an ODBC 3 one, yet SQLError answers with S1000, where SQLGetDiagRec gave
  // HY000 for the same record. Its order is newest first, which here happens to agree with the
  // rank order.
  ASSERT_EQ(error(&state, &native, &text), SQL_SUCCESS);
  EXPECT_EQ(state, "S1000") << "SQLError returns the state as stored";
  EXPECT_EQ(native, 2);
  EXPECT_EQ(text, kPrefix + "error");
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 1) << "SQLError removes what it returns";
  ASSERT_EQ(error(&state, &native), SQL_SUCCESS);
  EXPECT_EQ(state, "01004");
  EXPECT_EQ(native, 1);
  // On an empty list the outputs are still written: state 00000, native error 0 and an empty text,
  // so a caller never sees values from the call before.
  EXPECT_EQ(error(&state, &native, &text), SQL_NO_DATA);
  EXPECT_EQ(state, "00000");
  EXPECT_EQ(native, 0);
  EXPECT_EQ(text, "");
}

// Equal ranks keep the order of posting; rows order records of one rank;
// an ODBC 2 environment reads the most recent record first.
TEST_F(DriverDiagnostics, OrderWithinRankAndForOdbc2) {
  PostStmtRowDiag(&stmt, kMsgTruncated, 1, nullptr, 5, 2, SQL_SUCCESS_WITH_INFO);
  PostStmtRowDiag(&stmt, kMsgGeneral, 2, nullptr, 7, -1, SQL_ERROR);
  PostStmtRowDiag(&stmt, kMsgNoMemory, 3, nullptr, 3, -1, SQL_ERROR);
  PostStmtRowDiag(&stmt, kMsgCommLink, 4, nullptr, 3, -1, SQL_ERROR);
  // The native errors number the posts. The three errors come before warning 1, although its row 5
  // is lower than 7. Among the errors, row 3 precedes row 7, and 3 and 4 share row 3 and so stay
  // in order of posting.
  const SQLINTEGER odbc3[] = {3, 4, 2, 1};
  const SQLLEN rows[] = {3, 3, 7, 5};
  const SQLINTEGER columns[] = {-1, -1, -1, 2};
  for (int i = 0; i < 4; ++i) {
    SQLINTEGER native = 0;
    std::string state;
    ASSERT_EQ(rec(i + 1, &state, &native), SQL_SUCCESS);
    EXPECT_EQ(native, odbc3[i]) << i + 1;
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, static_cast<SQLSMALLINT>(i + 1), SQL_DIAG_ROW_NUMBER, &row, 0,
                              nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, static_cast<SQLSMALLINT>(i + 1), SQL_DIAG_COLUMN_NUMBER,
                              &column, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(row, rows[i]);
    EXPECT_EQ(column, columns[i]);
  }
  // The records are not posted again, so the switch shows that the order depends on the version at
  // the time of reading: the same list now gives 4, 3, 2, 1, with ranks and rows ignored.
  env->odbcVersion = SQL_OV_ODBC2;
  for (int i = 0; i < 4; ++i) {
    SQLINTEGER native = 0;
    std::string state;
    ASSERT_EQ(rec(i + 1, &state, &native), SQL_SUCCESS);
    EXPECT_EQ(native, 4 - i) << i + 1;
  }
}

TEST_F(DriverDiagnostics, OneRecordForOneMessagePostedTwice) {
  PostStmtDiag(&stmt, kMsgGeneral, 9507, nullptr, SQL_ERROR);
  PostStmtDiag(&stmt, kMsgGeneral, 9507, nullptr, SQL_ERROR);
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 1);
  // The later text replaces the earlier one.
  PostStmtDiag(&stmt, kMsgGeneral, 9507, "first", SQL_ERROR);
  // The record without text from the first two posts has been replaced by "first", and that by
  // "second", so the count stays at 1. The reverse does not hold: a post without text, just below,
  // does not merge with a record that has one.
  PostStmtDiag(&stmt, kMsgGeneral, 9507, "second", SQL_ERROR);
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 1);
  std::string state, text;
  ASSERT_EQ(rec(1, &state, nullptr, &text), SQL_SUCCESS);
  EXPECT_EQ(text, kPrefix + "second");
  // A record without text beside one with text is a record of its own.
  PostStmtDiag(&stmt, kMsgGeneral, 9507, nullptr, SQL_ERROR);
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 2);
  // Another native error, or (ODBC 3) another row, is another record.
  PostStmtDiag(&stmt, kMsgGeneral, 9508, nullptr, SQL_ERROR);
  // The count of 4 is made up of the text "second", native 9507 without text, 9508 without a row,
  // and 9508 on row 1.
  PostStmtRowDiag(&stmt, kMsgGeneral, 9508, nullptr, 1, -1, SQL_ERROR);
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 4);
  PostConnServerDiag(conn, "28000", -1903, "unknown user", SQL_ERROR);
  PostConnServerDiag(conn, "28000", -1903, "unknown user", SQL_ERROR);
  EXPECT_EQ(number(SQL_HANDLE_DBC, connHandle), 1);
  // ODBC 2 compares no rows.
  reopen(SQL_OV_ODBC2);
  PostStmtRowDiag(&stmt, kMsgGeneral, 1, nullptr, 1, -1, SQL_ERROR);
  PostStmtRowDiag(&stmt, kMsgGeneral, 1, nullptr, 2, -1, SQL_ERROR);
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 1);
}

// A text as long as the buffer or longer is cut to size - 1 characters,
// with the full length and 1.
TEST_F(DriverDiagnostics, TruncationGivesFullLengthAndOne) {
  const std::string own(20, 'x');
  PostStmtServerDiag(&stmt, "S1000", 1, own.c_str(), SQL_ERROR);
  const std::string full = kPrefix + own;
  const SQLSMALLINT fullLength = static_cast<SQLSMALLINT>(full.size());
  // The full text is 32 + 20 = 52 characters. A buffer of 52 has no room for the terminator, so it
  // gets 51 characters and a warning, and 53 is the first size that fits. A buffer of 1 gets just
  // the terminator.
  const struct {
    SQLSMALLINT buffer;
    SQLRETURN rc;
  } cases[] = {{20, SQL_SUCCESS_WITH_INFO},
               {1, SQL_SUCCESS_WITH_INFO},
               {fullLength, SQL_SUCCESS_WITH_INFO},
               {static_cast<SQLSMALLINT>(fullLength + 1), SQL_SUCCESS},
               {200, SQL_SUCCESS}};
  for (const auto& c : cases) {
    char text[256];
    // The fill character makes a write past the given size visible: text[c.buffer] is the first
    // byte the driver must leave alone, and the array is longer than the largest buffer tried.
    std::memset(text, '#', sizeof text);
    SQLSMALLINT length = -1;
    SQLCHAR state[6];
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, &stmt, 1, state, nullptr, reinterpret_cast<SQLCHAR*>(text), c.buffer,
                            &length),
              c.rc)
        << c.buffer;
    EXPECT_EQ(length, fullLength);
    EXPECT_EQ(std::string(text), full.substr(0, static_cast<size_t>(c.buffer - 1))) << c.buffer;
    EXPECT_EQ(text[c.buffer], '#') << "nothing written past the buffer";
    std::memset(text, '#', sizeof text);
    length = -1;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, c.buffer, &length), c.rc);
    EXPECT_EQ(length, fullLength);
    EXPECT_EQ(std::string(text), full.substr(0, static_cast<size_t>(c.buffer - 1)));
  }
  // A null buffer still gives the length.
  SQLSMALLINT length = -1;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, 1, SQL_DIAG_MESSAGE_TEXT, nullptr, 0, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, fullLength);
  // SQLError cuts the same way, and removes the record all the same.
  char text[20];
  SQLCHAR state[6];
  // With the environment and connection null, the statement alone selects the list. The rest of a
  // cut text cannot be fetched by a second call, because the record is already gone.
  EXPECT_EQ(SQLError(nullptr, nullptr, &stmt, state, nullptr, reinterpret_cast<SQLCHAR*>(text), sizeof text, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(text), full.substr(0, 19));
  EXPECT_EQ(length, fullLength);
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 0);
}

// SQLError builds its text in 1024 bytes: a longer record text is cut.
TEST_F(DriverDiagnostics, SqlErrorCutsAtItsArea) {
  const std::string own(2000, 'y');
  PostConnServerDiag(conn, "S1000", 1, own.c_str(), SQL_ERROR);
  // The caller's buffer is larger than the whole text of 2032 characters, so the cut can only come
  // from the driver's own area. The reported length is then the 1023 characters delivered and not
  // the full length.
  std::string text(3000, '\0');
  SQLSMALLINT length = 0;
  SQLCHAR state[6];
  EXPECT_EQ(SQLError(envHandle, connHandle, SQL_NULL_HSTMT, state, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                     3000, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 1023);
  EXPECT_EQ(std::strlen(text.c_str()), 1023u);
}

TEST_F(DriverDiagnostics, ServerStateFortyThousandOneEndsTheTransaction) {
  // The state is set by hand so that a change is visible. Server state 40001 moves the connection
  // from 4 to 3, whether it is posted on a statement or on the connection itself. 40002 differs in
  // one character and leaves it at 4.
  conn->state = 4;
  PostStmtServerDiag(&stmt, "40001", 1205, "deadlock", SQL_ERROR);
  EXPECT_EQ(conn->state, 3);
  conn->state = 4;
  PostConnServerDiag(conn, "40002", 1, "other", SQL_ERROR);
  EXPECT_EQ(conn->state, 4);
  PostConnServerDiag(conn, "40001", 1205, "deadlock", SQL_ERROR);
  EXPECT_EQ(conn->state, 3);
}

TEST_F(DriverDiagnostics, RecordNumbersAndHandleTypes) {
  PostConnDiag(conn, kMsgCommLink, 9202, nullptr, SQL_ERROR);
  SQLCHAR state[6] = {};
  // The outputs start with values other than the expected ones, so that the 00000 and the zeros
  // after SQL_NO_DATA are known to be written.
  SQLINTEGER native = 5;
  SQLCHAR text[64] = {};
  SQLSMALLINT length = 5;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, connHandle, 2, state, &native, text, sizeof text, &length), SQL_NO_DATA);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "00000");
  EXPECT_EQ(native, 0);
  EXPECT_EQ(length, 0);
  // Record numbers start at 1 for this function, as the header has no state or text. A number
  // below that, or a negative buffer size, is an error, while a number above the count is just no
  // data.
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, connHandle, 0, state, &native, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, connHandle, 1, state, &native, text, -1, &length), SQL_ERROR);
  SQLINTEGER value = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, connHandle, 2, SQL_DIAG_NATIVE, &value, 0, nullptr), SQL_NO_DATA);
  // The native error belongs to a record, so asking for it in the header is refused, whereas
  // SQL_DIAG_NUMBER is read from record 0.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, connHandle, 0, SQL_DIAG_NATIVE, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, connHandle, 1, SQL_DIAG_NATIVE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 9202);
  // The handle type is checked first for being one of the known types and also against the handle
  // itself: a connection passed as a statement or an environment is an invalid handle, not an
  // empty list.
  EXPECT_EQ(SQLGetDiagField(5, connHandle, 1, SQL_DIAG_NATIVE, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, connHandle, 1, SQL_DIAG_NATIVE, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_ENV, connHandle, 1, state, &native, text, sizeof text, &length),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLError(nullptr, nullptr, nullptr, state, &native, text, sizeof text, &length), SQL_INVALID_HANDLE);
  // Statement-only fields on a connection.
  SQLLEN count = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, connHandle, 0, SQL_DIAG_ROW_COUNT, &count, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, connHandle, 1, SQL_DIAG_ROW_NUMBER, &count, 0, nullptr), SQL_ERROR);
  // The environment's and the connection's lists are their own.
  EXPECT_EQ(SQLError(envHandle, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, &native, text, sizeof text, &length),
            SQL_NO_DATA);
  ClearDiagnostics(env, conn, &stmt, nullptr);
  EXPECT_EQ(number(SQL_HANDLE_DBC, connHandle), 0);
}

TEST_F(DriverDiagnostics, FieldsOfRecordsAndHeader) {
  stmt.rowCount = 42;
  stmt.typeCode = 100;
  // Posted first but read last: an error whose state begins with IM ranks 3 and the other errors
  // rank 2. The two others have equal rank and keep their order of posting.
  PostStmtServerDiag(&stmt, "IM002", 1, "manager", SQL_ERROR);
  PostStmtServerDiag(&stmt, "S0002", 2, "no table", SQL_ERROR);
  PostStmtServerDiag(&stmt, "23000", 3, "constraint", SQL_ERROR);
  // Ranks: IM after the other errors.
  const struct {
    SQLSMALLINT record;
    SQLSMALLINT field;
    const char* text;
  } texts[] = {
      {1, SQL_DIAG_SQLSTATE, "42S02"},         {1, SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
      {1, SQL_DIAG_SUBCLASS_ORIGIN, "ODBC 3.0"}, {2, SQL_DIAG_SQLSTATE, "23000"},
      {2, SQL_DIAG_SUBCLASS_ORIGIN, "ISO 9075"}, {3, SQL_DIAG_SQLSTATE, "IM002"},
      {3, SQL_DIAG_CLASS_ORIGIN, "ODBC 3.0"},   {3, SQL_DIAG_SUBCLASS_ORIGIN, "ODBC 3.0"},
      {0, SQL_DIAG_DYNAMIC_FUNCTION, "SELECT CURSOR"},
  };
  for (const auto& c : texts) {
    char value[64] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, c.record, c.field, value, sizeof value, &length), SQL_SUCCESS)
        << c.record << " " << c.field;
    EXPECT_STREQ(value, c.text) << c.record << " " << c.field;
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.text)));
  }
  SQLINTEGER code = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(code, SQL_DIAG_SELECT_CURSOR);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows, 42);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &rows, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows, -1);
  EXPECT_EQ(number(SQL_HANDLE_STMT, &stmt), 3);
  // An unknown server type names no function.
  stmt.typeCode = 55;
  // The initial "z" shows that the empty name is really written. An unknown type code is no error:
  // the name is empty and the function code 0.
  char value[8] = "z";
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, value, sizeof value, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, &stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(code, 0);
}

// An entry point starts by clearing the records of the handles it is given.
TEST_F(DriverDiagnostics, EntryPointsClearTheirHandles) {
  PostEnvDiag(env, kMsgNoMemory, 1, nullptr, SQL_ERROR);
  EXPECT_EQ(number(SQL_HANDLE_ENV, envHandle), 1);
  SQLHANDLE second = nullptr;
  // Allocating a connection is given the environment handle, so it clears the record posted there
  // before it does its work.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, envHandle, &second), SQL_SUCCESS);
  EXPECT_EQ(number(SQL_HANDLE_ENV, envHandle), 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
}

// The ranks of the return codes and state classes.
TEST(DriverDiagnosticRanks, ByReturnCodeAndState) {
  // A lower rank is read first. Errors rank 2, or 3 when the state begins with "IM"; an "I" alone
  // is not enough, as "I0000" shows. Warnings rank 5, 6 for "IM" and 7 for "01". Empty and short
  // states are accepted.
  const struct {
    int32_t rc;
    const char* state;
    int16_t rank;
  } cases[] = {{SQL_INVALID_HANDLE, "S1000", 1}, {SQL_ERROR, "IM001", 3}, {SQL_ERROR, "I0000", 2},
               {SQL_NO_DATA, "02000", 4},       {SQL_NEED_DATA, "S1000", 2}, {SQL_ERROR, "", 2},
               {SQL_SUCCESS_WITH_INFO, "IM0", 6}, {SQL_SUCCESS_WITH_INFO, "I", 5},
               {SQL_SUCCESS_WITH_INFO, "01004", 7}, {SQL_SUCCESS_WITH_INFO, "", 5}, {SQL_SUCCESS, "01004", 0}};
  for (const auto& c : cases) EXPECT_EQ(DiagRank(c.rc, c.state), c.rank) << c.rc << " " << c.state;
}

TEST(DriverDiagnosticExports, TheDriverExportsTheThreeReaders) {
  // RTLD_NOW resolves the library's functions at load time, so an unresolved one fails here with a
  // text from dlerror. RTLD_LOCAL keeps its symbols away from those linked into the test, and the
  // lookups below go through the handle.
  void* lib = dlopen(QX_TEST_INSTALL_DIR "/libqlodbcdrv.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"SQLGetDiagField", "SQLGetDiagRec", "SQLError"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "AddDiagRecord"), nullptr) << "internals stay hidden";
  dlclose(lib);
}

}  // namespace
