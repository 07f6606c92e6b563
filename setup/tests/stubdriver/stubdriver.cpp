// A stand-in ODBC driver for the setup tests: it connects to nothing. Its
// SQLConnect reads the data source's ServerName and DBQ through the
// installer, as the product's driver does, and reports them as the text
// of the error it fails with, so that a driver manager's tool shows them.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define STUB_API extern "C" __attribute__((visibility("default")))

namespace {

struct Handle {
  SQLSMALLINT type;
  std::string message;  // the last error's text
};

Handle* of(SQLHANDLE h) { return static_cast<Handle*>(h); }

std::string readValue(const std::string& dsn, const char* key) {
  char buffer[600] = {};
  SQLGetPrivateProfileString(dsn.c_str(), key, "", buffer, sizeof buffer, "odbc.ini");
  return buffer;
}

SQLSMALLINT copyOut(const std::string& text, SQLCHAR* out, SQLSMALLINT size) {
  if (out && size > 0) {
    const size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size) - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return static_cast<SQLSMALLINT>(text.size());
}

}  // namespace

STUB_API SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE, SQLHANDLE* out) {
  if (!out) return SQL_ERROR;
  *out = new Handle{type, {}};
  return SQL_SUCCESS;
}

STUB_API SQLRETURN SQLFreeHandle(SQLSMALLINT, SQLHANDLE h) {
  delete of(h);
  return SQL_SUCCESS;
}

STUB_API SQLRETURN SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
STUB_API SQLRETURN SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

STUB_API SQLRETURN SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                              SQLSMALLINT) {
  const std::string name = dsnLength == SQL_NTS ? std::string(reinterpret_cast<char*>(dsn))
                                                : std::string(reinterpret_cast<char*>(dsn), dsnLength);
  of(dbc)->message = "stub driver read ServerName=" + readValue(name, "ServerName") +
                     " DBQ=" + readValue(name, "DBQ") + " for " + name;
  return SQL_ERROR;
}

STUB_API SQLRETURN SQLDisconnect(SQLHDBC) { return SQL_SUCCESS; }

STUB_API SQLRETURN SQLGetDiagRec(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT record, SQLCHAR* state, SQLINTEGER* native,
                                 SQLCHAR* text, SQLSMALLINT size, SQLSMALLINT* length) {
  if (!h || record != 1 || of(h)->message.empty()) return SQL_NO_DATA;
  if (state) std::memcpy(state, "HY000", 6);
  if (native) *native = 0;
  const SQLSMALLINT n = copyOut(of(h)->message, text, size);
  if (length) *length = n;
  return SQL_SUCCESS;
}

STUB_API SQLRETURN SQLGetDiagField(SQLSMALLINT, SQLHANDLE h, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER value, SQLSMALLINT, SQLSMALLINT*) {
  if (!h) return SQL_INVALID_HANDLE;
  if (record == 0 && field == SQL_DIAG_NUMBER) {
    *static_cast<SQLINTEGER*>(value) = of(h)->message.empty() ? 0 : 1;
    return SQL_SUCCESS;
  }
  return SQL_NO_DATA;
}

STUB_API SQLRETURN SQLGetInfo(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) { return SQL_ERROR; }

// The connection test's way in: the string is appended to the file that
// QLSETUP_STUB_CONNECT_LOG names. Database DEMODATA connects, INFO
// connects with a warning, anything else fails.
STUB_API SQLRETURN SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                    SQLSMALLINT outSize, SQLSMALLINT* outLength, SQLUSMALLINT) {
  const std::string text = inLength == SQL_NTS ? std::string(reinterpret_cast<char*>(in))
                                               : std::string(reinterpret_cast<char*>(in), inLength);
  if (const char* log = std::getenv("QLSETUP_STUB_CONNECT_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", text.c_str());
      std::fclose(f);
    }
  }
  const SQLSMALLINT n = copyOut(text, out, outSize);
  if (outLength) *outLength = n;
  if (text.find("DBQ=DEMODATA;") != std::string::npos) return SQL_SUCCESS;
  if (text.find("DBQ=INFO;") != std::string::npos) {
    of(dbc)->message = "stub driver warns about INFO";
    return SQL_SUCCESS_WITH_INFO;
  }
  of(dbc)->message = "stub driver refused the connection";
  return SQL_ERROR;
}
