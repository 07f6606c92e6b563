// The connection entry points: the three connects, disconnect, transaction
// completion and the function list, with the connection's state, the
// translation set-up after a connect and the connection's trace channel.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/prompt.h>
#include <qlodbcdrv/startup.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/trace.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcbase/messages.h>

#include <qlclient/installdir.h>
#include <qxcore/qxutf8.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Written in place of a password: the same whatever the password.
constexpr char kPasswordMask[] = "********";

// A pointer as an unsigned long, to match the %08lx of the trace formats.
unsigned long bits(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// An argument text: null for a null text or the length -1; the length is
// SQL_NTS or a count of bytes. Another negative length is refused.
bool argText(const SQLCHAR* text, SQLSMALLINT length, std::optional<std::string>* out) {
  out->reset();
  // A null text is a valid argument that was not given. It stays apart from an empty one, which
  // storeArg does write to the block.
  if (text == nullptr || length == SQL_NULL_DATA) return true;
  const char* t = reinterpret_cast<const char*>(text);
  // A counted text also ends at an embedded terminator: length 10 over "ab" and its terminator
  // gives "ab", with no read beyond the count.
  if (length == SQL_NTS) *out = std::string(t);
  else if (length >= 0) *out = std::string(t, strnlen(t, static_cast<size_t>(length)));
  else return false;
  return true;
}

// Holds a text that may contain a password and overwrites it when the scope ends, on an early
// return or an exception as well.
struct Secret {
  std::string text;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

// Opens the data source's trace channel unless one is open already, so a repeated connect attempt
// goes on in the same channel. Without a data source name there is no setting to look up and the
// trace stays null.
void openTrace(ConnRecord* conn, const char* dsn) {
  ConnServerState* s = conn->server;
  if (s->trace != nullptr || dsn[0] == '\0') return;
  s->trace = OpenDsnTrace(TraceRootPath(), dsn, "OdbcTrace", &s->traceLevel);
}

// The pointer is cleared so that openTrace can open a channel again and ConnServerFree does not
// close this one twice.
void closeTrace(ConnRecord* conn) {
  if (conn->server->trace != nullptr) TraceClose(conn->server->trace);
  conn->server->trace = nullptr;
}

// Writes the return line of a call and hands the code on, so an entry point can trace and return
// in one statement. An argument such as finishConnect(...) has run to its end before the line is
// written.
SQLRETURN traced(ConnRecord* conn, const char* name, int32_t rc) {
  TraceReturn(conn->server->trace, name, rc);
  return static_cast<SQLRETURN>(rc);
}

// A failed connect, or the end of one: nothing of it stays.
void resetConnection(ConnRecord* conn) {
  // A disconnect failure is not returned from here, as the caller already reports an error, but
  // its records are still posted to the connection.
  if (conn->server->connected) DisconnectCore(conn);
  conn->state = kConnAllocated;
  AttrBlockReset(conn);
}

// Joins the results of two steps: an error wins over a warning, and a warning over success. The 1
// that parseArg gives for an unknown keyword equals SQL_SUCCESS_WITH_INFO and so counts as a
// warning. Any other code, such as SQL_NEED_DATA, would come out as success, so callers deal with
// those first.
int32_t worst(int32_t a, int32_t b) {
  if (a == SQL_ERROR || b == SQL_ERROR) return SQL_ERROR;
  return a == SQL_SUCCESS_WITH_INFO || b == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// A code page of the encoding table as four digits when it has three.
std::string codePageText(const char* name) {
  // The leading zero gives both halves of the option the same width: 850 becomes "0850" while 1252
  // stays as it is.
  std::string text = std::to_string(EncodingCodePage(EncodingIndexByName(name)));
  if (text.size() == 3) text = "0" + text;
  return text;
}

// Sets up translation between the client's and the server's encoding with the installed conversion
// library. Two equal names need none and return before the library is looked for. An unnamed
// server encoding still loads the library, but sets no option.
int32_t setupAutoTranslation(ConnRecord* conn) {
  const ConnAttr* a = conn->attrs;
  const char* client = a[kAttrDtClientEncoding].value;
  const char* server = a[kAttrDtServerEncoding].value;
  std::string option;
  if (server[0] != '\0') {
    if (strcasecmp(client, server) == 0) return SQL_SUCCESS;
    // The option is the client's code page followed by the server's: 1252 and 850 give "12520850".
    // It is read in base 10 below, so a client of 850 with a server of 1252, "08501252", becomes
    // 8501252 and is not taken for octal.
    option = codePageText(client) + codePageText(server);
  }
  // The conversion library comes with an installation; without one the
  // connection stays untranslated, and says so.
  char16_t path[4096] = {};
  if (GetInstallBinPath(u"qlcharconv.dll", 4096, path) != 0) {
    PostConnDiag(conn, kMsgNoTranslateLibrary, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS_WITH_INFO;
  }
  const std::string narrow = qxcore::utf16ToUtf8(path);
  // The option takes the path as an integer holding a pointer, so narrow has to outlive the call.
  int32_t rc = ConnSetOptionBody(conn, SQL_TRANSLATE_DLL, reinterpret_cast<uintptr_t>(narrow.c_str()));
  if (rc == SQL_ERROR) return SQL_ERROR;
  if (!option.empty())
    rc = worst(rc, ConnSetOptionBody(conn, SQL_TRANSLATE_OPTION, std::strtoul(option.c_str(), nullptr, 10)));
  return rc;
}

// After every successful connect.
int32_t setupTranslation(ConnRecord* conn) {
  // The "auto" setting takes over completely: the library and option named by the data source are
  // then not looked at.
  const ConnAttr* a = conn->attrs;
  if (a[kAttrDtTranslate].given && strcasecmp(a[kAttrDtTranslate].value, "auto") == 0)
    return setupAutoTranslation(conn);
  // The library is the data source's own setting (a connection string
  // never names one); the option may come from either.
  int32_t rc = SQL_SUCCESS;
  // The library is set before the option, and a failure to load it ends the set-up with the option
  // untouched.
  if (a[kAttrTranslationDll].given && a[kAttrTranslationDll].value[0] != '\0') {
    rc = ConnSetOptionBody(conn, SQL_TRANSLATE_DLL, reinterpret_cast<uintptr_t>(a[kAttrTranslationDll].value));
    if (rc == SQL_ERROR) return SQL_ERROR;
  }
  if (a[kAttrTranslationOption].given && a[kAttrTranslationOption].value[0] != '\0')
    rc = worst(rc, ConnSetOptionBody(conn, SQL_TRANSLATE_OPTION,
                                     std::strtoul(a[kAttrTranslationOption].value, nullptr, 10)));
  return rc == SQL_ERROR ? SQL_ERROR : rc;
}

// A value for the block from a connect argument: 0, or -1 posted.
int32_t storeArg(ConnRecord* conn, uint32_t index, const std::optional<std::string>& value) {
  // An argument that was not given leaves its place in the block as it was, while an empty text is
  // stored as an empty value.
  if (!value) return SQL_SUCCESS;
  if (value->size() > kAttrValueMax) {
    PostConnDiag(conn, kMsgValueOverLimit, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // The block becomes the server's keyword=value text: a value holding a
  // separator would be read as pairs of its own.
  if (ValueHasReservedChars(conn->attrs[index].keyword, value->c_str())) {
    PostConnDiag(conn, kMsgReservedChar, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  if (AttrSet(conn, index, value->c_str()) != 0) {
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// The completed connection string into the caller's buffer; the full
// length through outLength.
int32_t writeCompleted(ConnRecord* conn, SQLCHAR* out, SQLSMALLINT size, SQLSMALLINT* outLength, int32_t browse) {
  // The first pass has no buffer and measures the whole string. The second writes what fits, and
  // its result is the one returned.
  int32_t full = 0;
  int32_t rc = BuildConnectionString(conn, nullptr, 0, &full, browse);
  if (rc == SQL_ERROR) return SQL_ERROR;
  if (out != nullptr) {
    int32_t placed = 0;
    // A negative buffer size is treated as 0, so it cannot reach the builder as a length.
    rc = BuildConnectionString(conn, reinterpret_cast<char*>(out), std::max<SQLSMALLINT>(size, 0), &placed, browse);
    if (rc == SQL_ERROR) return SQL_ERROR;
    // The caller gets the full length and not the part that was placed, which is how it notices a
    // cut string. The length is held to what SQLSMALLINT can carry: 40000 is reported as 32767.
    if (outLength != nullptr) *outLength = static_cast<SQLSMALLINT>(std::min<int32_t>(full, INT16_MAX));
  } else if (browse && outLength != nullptr) {
    *outLength = static_cast<SQLSMALLINT>(std::min<int32_t>(full, INT16_MAX));
  }
  return rc;
}

// Connect-string arguments: the copy parsed into the block. 0, 1 (unknown
// keyword) or -1.
int32_t parseArg(ConnRecord* conn, SQLCHAR* in, SQLSMALLINT length) {
  std::optional<std::string> text;
  if (!argText(in, length, &text)) {
    PostConnDiag(conn, kMsgBadLength, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // An absent string is parsed as an empty one. The copy is overwritten when the function returns,
  // because a connection string may hold a password.
  Secret copy{text.value_or("")};
  return ParseConnectionString(conn, copy.text.c_str());
}

// A connection string as the trace shows it: the password masked.
std::string masked(SQLCHAR* in, SQLSMALLINT length) {
  std::optional<std::string> text;
  // The result can be ignored: a refused length leaves text without a value, and the trace then
  // shows an empty string.
  argText(in, length, &text);
  if (!text) return std::string();
  Secret plain{*text};
  explicit_bzero(text->data(), text->size());
  return MaskSecrets(plain.text.c_str(), -1);
}

// After a connect succeeded: kConnConnected, the translation set-up and the
// completed connection string; undone when either fails.
int32_t finishConnect(ConnRecord* conn, int32_t result, SQLCHAR* out, SQLSMALLINT size, SQLSMALLINT* outLength) {
  // The state moves on before the translation options are set, and resetConnection puts it back if
  // a later step fails.
  conn->state = kConnConnected;
  const int32_t t = setupTranslation(conn);
  // The string is written only after the translation set-up worked and only for a caller with a
  // buffer; SQLConnect passes none.
  const int32_t w = t == SQL_ERROR || out == nullptr ? SQL_SUCCESS : writeCompleted(conn, out, size, outLength, 0);
  if (t == SQL_ERROR || w == SQL_ERROR) {
    resetConnection(conn);
    return SQL_ERROR;
  }
  return worst(worst(result, t), w);
}

// Commits or rolls back one connection, for SQLEndTran and, through endTranEnv, for a whole
// environment. The connection's old diagnostics are cleared first, so what it holds afterwards
// belongs to this call.
int32_t transact(ConnRecord* conn, SQLSMALLINT completion) {
  TraceEnter(conn->server->trace, "SQLTransact(0x%08lx)", bits(conn));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  int32_t rc;
  // Both conditions count, as the state is the driver's view and connected the session's. The
  // comparison relies on the states being ordered, with those of an open connection from
  // kConnConnected upwards.
  if (conn->state < kConnConnected || !conn->server->connected) {
    PostConnDiag(conn, kMsgNotOpen, 0, nullptr, SQL_ERROR);
    rc = SQL_ERROR;
  } else {
    rc = completion == SQL_COMMIT ? CommitCore(conn) : RollbackCore(conn);
  }
  // A completed transaction takes the connection out of kConnInTransaction, which SQLDisconnect
  // refuses, and the statement list decides which state follows. After a failure the state stays,
  // so the application can try again.
  if (rc != SQL_ERROR && conn->state >= kConnConnected) conn->state = RecArrayCount(conn->statements) > 0 ? kConnStatements : kConnConnected;
  TraceReturn(conn->server->trace, "SQLTransact", rc);
  return rc;
}

// A connection's records go to the end of the environment's list.
void moveToEnv(ConnRecord* conn, EnvRecord* env) {
  if (conn->diagnostics == nullptr) return;
  for (uint32_t i = 0; i < RecArrayCount(conn->diagnostics); ++i) {
    DiagRecord r{};
    if (RecArrayGetAt(conn->diagnostics, &r, i) != kRecOk) continue;
    // A record made from a numbered message passes no state; one without a number hands over the
    // state it holds.
    if (AddDiagRecord(&env->diagnostics, r.message, r.message == 0 ? r.state : nullptr, r.native, r.text, &r,
                      env->odbcVersion, r.rank >= 5 ? 1 : -1) != 0)
      env->diagnosticStoreFailed = 1;
  }
  // Cleared only after the copying, so a record is not reported on both the connection and the
  // environment.
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
}

// Completes the transaction on each open connection of the environment. A failure does not stop
// the loop, so the connections after it are still completed. This is not one atomic transaction:
// with three connections and a failure on the second, the first and third stay committed and the
// call returns SQL_ERROR.
SQLRETURN endTranEnv(EnvRecord* env, SQLSMALLINT completion) {
  ClearDiagnostics(env, nullptr, nullptr, nullptr);
  const uint32_t count = RecArrayCount(env->connections);
  int32_t result = SQL_SUCCESS;
  for (uint32_t i = 0; i < count; ++i) {
    ConnRecord* conn = nullptr;
    if (RecArrayGetAt(env->connections, &conn, i) != kRecOk || conn == nullptr) continue;
    if (conn->state < kConnConnected) continue;  // only connections that are open
    const int32_t rc = transact(conn, completion);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      moveToEnv(conn, env);
      // A failed completion is a failure of the whole call.
      result = SQL_ERROR;
    } else if (rc == SQL_SUCCESS_WITH_INFO && result == SQL_SUCCESS) {
      // A warning raises the result only from plain success, so it cannot hide an error from an
      // earlier connection.
      result = SQL_SUCCESS_WITH_INFO;
    }
  }
  return static_cast<SQLRETURN>(result);
}

// Functions of the driver, by their numbers.
constexpr uint16_t kFunctions[] = {
    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16,   17,
    18,   19,   20,   21,   23,   24,   40,   41,   43,   44,   45,   47,   48,   49,   52,   53,   54,
    55,   58,   59,   60,   61,   63,   65,   66,   67,   68,   69,   72,   1001, 1002, 1003, 1004, 1005,
    1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016, 1017, 1018, 1019, 1020, 1021};

}  // namespace

extern "C" {

// Connects with a data source, user and password given as separate arguments. They are stored in
// the attribute block, ConnectCore opens the session from it, and finishConnect sets the state and
// the translation. A failure on the way resets the block, so the next attempt starts without these
// values.
SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                             SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  std::optional<std::string> d, u, p;
  // Lengths are checked before the trace opens, so a bad one is reported through the diagnostics
  // alone.
  if (!argText(dsn, dsnLength, &d) || !argText(user, userLength, &u) || !argText(password, passwordLength, &p)) {
    PostConnDiag(conn, kMsgBadLength, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // Overwrites the password copy on whichever path leaves the function. It is declared after p and
  // so destroyed before it, which keeps the reference valid.
  struct WipeArg {
    std::optional<std::string>& text;
    ~WipeArg() {
      if (text) explicit_bzero(text->data(), text->size());
    }
  } wipeArg{p};
  // The data source name decides whether there is a trace, so the channel opens before the call is
  // written to it.
  if (d) openTrace(conn, d->c_str());
  TraceEnter(conn->server->trace, "SQLConnect(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d)", bits(handle),
             d ? d->c_str() : "NULL", dsnLength, u ? u->c_str() : "NULL", userLength, p ? kPasswordMask : "NULL",
             passwordLength);
  if (conn->state >= kConnConnected) {
    PostConnDiag(conn, kMsgSequence, 0, nullptr, SQL_ERROR);
    return traced(conn, "SQLConnect", -1);
  }
  // Storing stops at the first refused argument, and resetting the block also removes those
  // already stored.
  if (storeArg(conn, kAttrDsn, d) != 0 || storeArg(conn, kAttrUid, u) != 0 || storeArg(conn, kAttrPwd, p) != 0) {
    AttrBlockReset(conn);
    return traced(conn, "SQLConnect", -1);
  }
  const int32_t rc = ConnectCore(conn);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    AttrBlockReset(conn);
    return traced(conn, "SQLConnect", -1);
  }
  return traced(conn, "SQLConnect", finishConnect(conn, rc, nullptr, 0, nullptr));
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

// Connects from a connection string. The string is parsed into the attribute block, the session is
// opened with or without a prompt, and the completed string goes back to the caller. An unknown
// keyword does not stop the connect; it turns the final result into a warning.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                   SQLSMALLINT outSize, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  if (conn->state >= kConnConnected) {
    PostConnDiag(conn, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  const int32_t parsed = parseArg(conn, in, inLength);
  if (parsed == SQL_ERROR) {
    AttrBlockReset(conn);
    return SQL_ERROR;
  }
  // The data source name is known only after parsing, so a string that fails to parse leaves no
  // line in a newly opened trace.
  openTrace(conn, conn->attrs[kAttrDsn].value);
  // Tested here so that the masked copy of the string is built only when there is a channel to
  // write it to.
  if (conn->server->trace != nullptr)
    TraceEnter(conn->server->trace, "SQLDriverConnect(0x%08lx, 0x%04x, \"%-.600s\", %d, 0x%08lx, %d, 0x%08lx, %d)",
               bits(handle), static_cast<unsigned>(bits(window) & 0xFFFF), masked(in, inLength).c_str(), inLength,
               bits(out), outSize, bits(outLength), completion);
  int32_t rc;
  if (completion == SQL_DRIVER_NOPROMPT) {
    rc = ConnectCore(conn);
  } else if (completion <= SQL_DRIVER_COMPLETE_REQUIRED) {
    rc = PromptAndConnect(conn, window, completion);
  } else {
    PostConnDiag(conn, kMsgArgument, 0, nullptr, SQL_ERROR);
    rc = SQL_ERROR;
  }
  if (rc == SQL_NO_DATA || rc == SQL_NEED_DATA || rc == SQL_ERROR) {
    // Nothing of the attempt stays, the password least of all.
    AttrBlockReset(conn);
    // SQL_NO_DATA is passed on as it is. SQL_NEED_DATA has no meaning for this call's caller and
    // is returned as SQL_ERROR.
    return traced(conn, "SQLDriverConnect", rc == SQL_NO_DATA ? SQL_NO_DATA : SQL_ERROR);
  }
  return traced(conn, "SQLDriverConnect", finishConnect(conn, worst(parsed, rc), out, outSize, outLength));
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

// Connects in rounds. Each call adds its string to the attribute block, which is kept between
// rounds, and the browse string written back tells the application what is still wanted. While
// something is missing the result is 99, SQL_NEED_DATA; once nothing is, ConnectCore opens the
// session.
SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC handle, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                   SQLSMALLINT outSize, SQLSMALLINT* outLength) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  // A connection in the middle of browsing passes this test, so kConnNeedData has to stay below
  // kConnConnected in the order of states.
  if (conn->state >= kConnConnected) {
    PostConnDiag(conn, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  const int32_t parsed = parseArg(conn, in, inLength);
  // The block is not reset here, so what earlier rounds supplied is still there when the
  // application sends a corrected string.
  if (parsed == SQL_ERROR) return SQL_ERROR;
  openTrace(conn, conn->attrs[kAttrDsn].value);
  if (conn->server->trace != nullptr)
    TraceEnter(conn->server->trace, "SQLBrowseConnect(0x%08lx, \"%-.600s\", %d, 0x%08lx, %d, 0x%08lx)", bits(handle),
               masked(in, inLength).c_str(), inLength, bits(out), outSize, bits(outLength));
  const int32_t browse = writeCompleted(conn, out, outSize, outLength, 1);
  if (browse == -1) return traced(conn, "SQLBrowseConnect", -1);
  if (browse == 99) {
    conn->state = kConnNeedData;
    return traced(conn, "SQLBrowseConnect", 99);
  }
  const int32_t rc = ConnectCore(conn);
  if (rc == SQL_NEED_DATA) {
    conn->state = kConnNeedData;
    return traced(conn, "SQLBrowseConnect", writeCompleted(conn, out, outSize, outLength, 1));
  }
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    // The rounds start again.
    conn->state = kConnAllocated;
    AttrBlockReset(conn);
    return traced(conn, "SQLBrowseConnect", -1);
  }
  // Here finishConnect writes the output buffer again, this time with the completed string in
  // place of the browse string.
  return traced(conn, "SQLBrowseConnect",
                finishConnect(conn, worst(worst(parsed, browse), rc), out, outSize, outLength));
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

// Closes the connection: statements are dropped first, then the explicit descriptors, then the
// session. An open transaction refuses the call and leaves the session as it is. A connection
// still browsing has no session, so only its state and attribute block are reset.
SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceEnter(conn->server->trace, "SQLDisconnect(0x%08lx)", bits(handle));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  int32_t rc = SQL_SUCCESS;
  if (conn->state == kConnInTransaction) {
    PostConnDiag(conn, kMsgTransactionState, 0, nullptr, SQL_ERROR);
    rc = SQL_ERROR;
  } else if (conn->state == kConnConnected || conn->state == kConnStatements) {
    rc = LoadTranslationLibrary(conn, "");
    // Dropping a statement takes it off the list, so the first entry is fetched anew each time
    // instead of counting an index.
    while (rc != SQL_ERROR && RecArrayCount(conn->statements) > 0) {
      void* first = nullptr;
      RecArrayGetAt(conn->statements, &first, 0);
      uint32_t at = 0;
      // The drop must also have removed the handle from the list. If it were still there, the loop
      // would fetch the same one for ever, so that counts as a failure too.
      if (SQLFreeStmt(first, SQL_DROP) == SQL_ERROR || RecArrayFind(conn->statements, &first, &at) == kRecOk) {
        char* why = LoadMessageAlloc(kMsgFreeFailed);
        // The text is loaded separately and can be null when memory is short; the message then
        // says so instead.
        PostConnDiag(conn, why != nullptr ? kMsgGeneral : kMsgNoMemory, 0, why, SQL_ERROR);
        MemFree(why);
        rc = SQL_ERROR;
      }
    }
    if (rc != SQL_ERROR) DescFreeAllExplicit(conn);
    if (rc != SQL_ERROR) {
      // A disconnect error is a warning the application must see. The
      // session is closed whatever the last exchange gave, so a failure
      // there still ends the connection: a warning with its records, and
      // the application can free the handle.
      int32_t ended = DisconnectCore(conn);
      if (ended == SQL_ERROR) ended = SQL_SUCCESS_WITH_INFO;
      if (ended == SQL_SUCCESS_WITH_INFO && rc == SQL_SUCCESS) rc = ended;
    }
  }
  // After an error the state and the attributes stay, so the application can deal with the cause
  // and call again.
  if (rc != SQL_ERROR) {
    conn->state = kConnAllocated;
    AttrBlockReset(conn);
  }
  // The return line has to be written before closeTrace, which clears the channel.
  TraceReturn(conn->server->trace, "SQLDisconnect", rc);
  closeTrace(conn);
  return static_cast<SQLRETURN>(rc);
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

// Sends the completion to one connection or to the open connections of an environment. A handle of
// another type is answered with SQL_INVALID_HANDLE.
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  QL_ODBC_TRY
  if (type == SQL_HANDLE_DBC) {
    ConnRecord* conn = ConnFromHandle(handle);
    return conn == nullptr ? SQL_INVALID_HANDLE : static_cast<SQLRETURN>(transact(conn, completion));
  }
  if (type == SQL_HANDLE_ENV) {
    EnvRecord* env = EnvFromHandle(handle);
    return env == nullptr ? SQL_INVALID_HANDLE : endTranEnv(env, completion);
  }
  return SQL_INVALID_HANDLE;
  QL_ODBC_CATCH(type, handle)
}

// The older form of the call has no handle type, so the one to use is worked out from the
// arguments and the work is left to SQLEndTran.
SQLRETURN SQL_API SQLTransact(SQLHENV env, SQLHDBC conn, SQLUSMALLINT completion) {
  QL_ODBC_TRY
  // Without a connection the call is the environment's.
  if (conn != SQL_NULL_HDBC) return SQLEndTran(SQL_HANDLE_DBC, conn, static_cast<SQLSMALLINT>(completion));
  return SQLEndTran(SQL_HANDLE_ENV, env, static_cast<SQLSMALLINT>(completion));
  QL_ODBC_CATCH((conn != nullptr ? SQL_HANDLE_DBC : SQL_HANDLE_ENV), (conn != nullptr ? conn : env))
}

// Answers from a bit map built from kFunctions on each call. The function number selects the form
// of the answer: the whole ODBC 3 map, the ODBC 2 array of flags, or a single flag. The caller's
// array must be large enough for the form it asks for.
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceEnter(conn->server->trace, "SQLGetFunctions(0x%08lx, %u, 0x%08lx)", bits(handle), function, bits(supported));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  // Without a place for the answer there is nothing to write, and the call still succeeds.
  if (supported == nullptr) return traced(conn, "SQLGetFunctions", 0);
  uint16_t map[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  // Sixteen functions share a word: 1001 falls in word 62, as 62 * 16 = 992, at bit 9. This is the
  // layout the SQL_FUNC_EXISTS macro reads.
  for (uint16_t f : kFunctions) map[f / 16] = static_cast<uint16_t>(map[f / 16] | (1u << (f % 16)));
  // The range test comes first because the number may be the caller's own; one of 65535 would
  // otherwise be read far beyond the map.
  auto has = [&map](uint32_t f) { return f < 16u * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE && (map[f / 16] >> (f % 16)) & 1u; };
  if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::memcpy(supported, map, sizeof map);
  } else if (function == SQL_API_ALL_FUNCTIONS) {
    // The ODBC 2 form: one flag word for each of the first 100 numbers.
    for (uint32_t f = 0; f < 100; ++f) supported[f] = has(f) ? SQL_TRUE : SQL_FALSE;
  } else {
    *supported = has(function) ? SQL_TRUE : SQL_FALSE;
  }
  return traced(conn, "SQLGetFunctions", 0);
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

}  // extern "C"
