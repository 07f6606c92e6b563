// Diagnostic records of the handles and the three exports that read them.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>

#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcbase/messages.h>
#include <qlodbcbase/textutil.h>

// The manager's declarations, with the visibility of exports.
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>

namespace {
// Starting size of a record list. A list comes into being at the first post on its handle, so a
// null list is normal and means no records. The Post functions all add through AddDiagRecord, and
// the exports read the list by way of resolve and a Target.
constexpr uint32_t kListRoom = 4;
// SQLError builds its text in an area of this size.
constexpr uint32_t kErrorArea = 1024;

// One rewrite of a stored state into its ODBC 3 form, optionally tied to the context the record
// was posted with.
struct StateRow {
  const char* stored;
  const char* odbc3;
  uint32_t context;  // kDiagContextNone: everywhere
};
// DiagMapState searches this table before its general prefix rules, so it holds the states those
// rules would get wrong. S1002 must become 07009, for example, where the S1 rule alone would give
// HY002.
constexpr StateRow kStateMap[] = {
    {"S1002", "07009", kDiagContextNone}, {"25000", "25S01", kDiagContextNone},
    {"01002", "25S03", kDiagContextNone}, {"23002", "40002", kDiagContextNone},
    {"70100", "HY018", kDiagContextNone}, {"S1009", "HY024", kDiagContextNone},
    {"S1103", "HY103", kDiagContextNone}, {"37000", "42000", kDiagContextNone},
    {"24000", "07005", kDiagContextDescribe}, {"22005", "22018", kDiagContextNone},
    {"22008", "22007", kDiagContextNone}, {"22003", "HY019", kDiagContextPutDataPiece},
    {"01S04", "01001", kDiagContextNone}, {"01S03", "01001", kDiagContextNone},
    {"S1093", "07009", kDiagContextNone}, {"07001", "07002", kDiagContextNone},
};

// States whose subclass SQL_DIAG_SUBCLASS_ORIGIN reports as "ODBC 3.0". They are compared with the
// state as already converted for the handle's version, not with the stored one.
constexpr const char* kOdbcSubclasses[] = {
    "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01", "21S02", "25S01", "25S02",
    "25S03", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22", "HY095", "HY097", "HY098", "HY099",
    "HY100", "HY101", "HY105", "HY107", "HY109", "HY110", "HY111", "HYT00", "HYT01", "IM001", "IM002",
    "IM003", "IM004", "IM005", "IM006", "IM007", "IM008", "IM010", "IM011", "IM012",
};

// Ties a statement's typeCode to the text and the code that the two dynamic function header fields
// return.
struct DynamicFunction {
  uint16_t serverType;
  const char* text;
  int32_t code;
};
// The search takes the first row whose serverType matches. Several types may share one result, as
// 28 and 102 both do with CALL. Type 1 yields the same empty text and 0 that the callers use for a
// type without a row.
constexpr DynamicFunction kDynamicFunctions[] = {
    {7, "ALTER TABLE", 4},
    {8, "CREATE INDEX", -1},
    {9, "CREATE TABLE", 77},
    {12, "CREATE VIEW", 84},
    {100, "SELECT CURSOR", 85},
    {6, "DYNAMIC DELETE CURSOR", 38},
    {5, "DELETE WHERE", 19},
    {10, "DROP INDEX", -2},
    {11, "DROP TABLE", 32},
    {13, "DROP VIEW", 36},
    {2, "INSERT", 50},
    {4, "DYNAMIC UPDATE CURSOR", 81},
    {3, "UPDATE WHERE", 82},
    {20, "REVOKE", 59},
    {28, "CALL", 7},
    {102, "CALL", 7},
    {19, "GRANT", 48},
    {1, "", 0},
};

// Decides the reading order only. A version of 0 fails this test and reads newest first, while
// DiagStateText compares with SQL_OV_ODBC2 and so still gives ODBC 3 states for 0.
bool isOdbc3(int32_t version) { return version == SQL_OV_ODBC3 || version == SQL_OV_ODBC3_80; }

int32_t envVersion(const EnvRecord* env) { return env != nullptr ? env->odbcVersion : 0; }
// Follows the connection to its environment, the one place the version is kept. A missing link
// gives 0, which equals none of the SQL_OV_ constants.
int32_t connVersion(const ConnRecord* conn) { return conn != nullptr ? envVersion(conn->env) : 0; }

// Reads the signature through the pointer, so a non-null handle must point to readable memory; a
// record of another kind gives null.
StmtRecord* asStmt(SQLHANDLE h) {
  auto* stmt = static_cast<StmtRecord*>(h);
  return stmt != nullptr && stmt->signature == kStmtSignature ? stmt : nullptr;
}
DescRecord* asDesc(SQLHANDLE h) {
  auto* desc = static_cast<DescRecord*>(h);
  return desc != nullptr && desc->signature == kDescSignature ? desc : nullptr;
}

// The list a handle keeps and what reading it needs.
struct Target {
  RecArray** list = nullptr;
  int32_t* storeFailed = nullptr;
  int32_t odbcVersion = 0;
  StmtRecord* stmt = nullptr;
  ConnRecord* conn = nullptr;  // the handle's connection (none for an environment)
};

// Turns a handle type and a handle into a Target. The type selects which signature is tested, so a
// statement handle passed as SQL_HANDLE_DBC is refused. The target is written only on success, and
// its stmt is set only for statements, which is how later code refuses statement-only fields on
// other handles.
bool resolve(SQLSMALLINT type, SQLHANDLE handle, Target* t) {
  switch (type) {
    case SQL_HANDLE_ENV:
      if (EnvRecord* env = EnvFromHandle(handle)) {
        *t = {&env->diagnostics, &env->diagnosticStoreFailed, env->odbcVersion, nullptr};
        return true;
      }
      return false;
    case SQL_HANDLE_DBC:
      if (ConnRecord* conn = ConnFromHandle(handle)) {
        *t = {&conn->diagnostics, &conn->diagnosticStoreFailed, connVersion(conn), nullptr, conn};
        return true;
      }
      return false;
    case SQL_HANDLE_STMT:
      if (StmtRecord* stmt = asStmt(handle)) {
        *t = {&stmt->diagnostics, &stmt->diagnosticStoreFailed, connVersion(stmt->conn), stmt, stmt->conn};
        return true;
      }
      return false;
    case SQL_HANDLE_DESC:
      if (DescRecord* desc = asDesc(handle)) {
        *t = {&desc->diagnostics, &desc->diagnosticStoreFailed, connVersion(desc->conn), nullptr};
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The list must exist and the index must be below its count; neither is tested here.
const DiagRecord* at(const RecArray* list, uint32_t index) { return static_cast<const DiagRecord*>(list->slots[index]); }

bool allRanksEqual(const RecArray* list) {
  for (uint32_t i = 1; i < list->count; ++i)
    if (at(list, i)->rank != at(list, 0)->rank) return false;
  return true;
}

// Whether record a comes before record b in the ODBC 3 order: rank, then
// row, then the order of posting.
bool before(const RecArray* list, uint32_t a, uint32_t b) {
  // Rows compare as numbers, so a record without a row, stored as -1, comes before those for row 1
  // and up within the same rank. The index as last key leaves no ties between two different
  // records.
  const DiagRecord* x = at(list, a);
  const DiagRecord* y = at(list, b);
  if (x->rank != y->rank) return x->rank < y->rank;
  if (x->row != y->row) return x->row < y->row;
  return a < b;
}

// The list index of record number n (from 1) as the handle's version reads
// it. The order is computed, never stored: SQLError still takes the most
// recent record after an ODBC 3 read.
uint32_t indexOfRecord(const RecArray* list, uint32_t n, int32_t version) {
  const uint32_t count = list->count;
  // Newest first: with three records, number 1 is index 2 and number 3 is index 0. The number must
  // lie in 1 to count, since the unsigned subtraction would wrap otherwise; both callers test that
  // first.
  if (!isOdbc3(version)) return count - n;
  if (allRanksEqual(list)) return n - 1;
  // Finds the record that has exactly n - 1 others ahead of it. With ranks 5, 2, 7 at indexes 0,
  // 1, 2, the counts ahead are 1, 0, 2, so record 1 is index 1, record 2 is index 0 and record 3
  // is index 2. The order has no ties, so exactly one index fits each valid n and the return after
  // the loop is not reached for one.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t ahead = 0;
    for (uint32_t j = 0; j < count; ++j)
      if (j != i && before(list, j, i)) ++ahead;
    if (ahead == n - 1) return i;
  }
  return n - 1;
}

// Lets the exports treat a list that was never created like an empty one.
uint32_t recordCount(const RecArray* const* list) { return *list == nullptr ? 0 : (*list)->count; }

// The texts are separate blocks owned by the records, and the list knows its elements only by
// size. This must therefore run before the list is cleared or destroyed, or the last pointers to
// the texts are lost.
void freeTexts(RecArray* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->count; ++i) {
    auto* r = static_cast<DiagRecord*>(list->slots[i]);
    MemFree(r->text);
    r->text = nullptr;
  }
}

// Posting has no result of its own. A failure is kept in the handle's flag instead, and the three
// exports then answer SQL_ERROR until ClearDiagnostics resets it, rather than present an
// incomplete list.
void post(RecArray** list, int32_t* storeFailed, int32_t message, const char* state, int32_t native, const char* text,
          const DiagRecord* templ, int32_t version, int32_t rc) {
  if (AddDiagRecord(list, message, state, native, text, templ, version, rc) != 0) *storeFailed = 1;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// SQLSMALLINT ends at 32767, so a longer length is capped there: 40000 is reported as 32767, where
// a plain cast would give a negative number.
SQLSMALLINT smallLength(uint32_t length) { return static_cast<SQLSMALLINT>(length > 32767 ? 32767 : length); }

// A text result of SQLGetDiagField: cut to the buffer, the full length out.
SQLRETURN putText(const char* text, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  if (bufferLength < 0) return SQL_ERROR;
  uint32_t full = 0;
  // A first pass without a buffer only measures, so the full length is known even when value is
  // null or too short.
  CopyTextTrunc(nullptr, text, 0, &full);
  if (value != nullptr) CopyTextTrunc(static_cast<char*>(value), text, static_cast<uint32_t>(bufferLength), nullptr);
  if (length != nullptr) *length = smallLength(full);
  // The terminator needs a byte too, hence the test for equality: "ISO 9075" has 8 characters, so
  // a buffer of 8 gives SQL_SUCCESS_WITH_INFO and one of 9 gives SQL_SUCCESS. The result is the
  // same when value is null.
  return full >= static_cast<uint32_t>(bufferLength) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The prefix and the record's text in a new block; null when out of memory.
char* fullText(const DiagRecord* r) {
  char maker[kMessageArea] = {};
  char component[kMessageArea] = {};
  LoadMessageString(kMsgPrefixMaker, maker, sizeof maker);
  LoadMessageString(kMsgPrefixComponent, component, sizeof component);
  char message[kMessageArea] = {};
  const char* body = r->text;
  // A record without its own text takes it from the message table, where the first five characters
  // of a string are its state. From "S1010Sequence error" the body would be "Sequence error"; a
  // string of five characters or fewer gives an empty body.
  if (body == nullptr) {
    LoadMessageString(r->message != 0 ? r->message : kMsgGeneral, message, sizeof message);
    body = std::strlen(message) > 5 ? message + 5 : "";
  }
  const size_t a = std::strlen(maker), b = std::strlen(component), c = std::strlen(body);
  // The three copies below write no terminator. The extra byte ends the text because MemCalloc is
  // relied on to return zeroed memory.
  auto* out = static_cast<char*>(MemCalloc(a + b + c + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, maker, a);
  std::memcpy(out + a, component, b);
  std::memcpy(out + a + b, body, c);
  return out;
}

// Returns null for a type without a row; both callers turn that into the empty text or 0.
const DynamicFunction* dynamicFunction(const StmtRecord* stmt) {
  for (const DynamicFunction& f : kDynamicFunctions)
    if (f.serverType == stmt->typeCode) return &f;
  return nullptr;
}

// Serves the fields that belong to a single record; SQLGetDiagField has already handled the header
// fields. Text fields go through putText and report a length, while the numeric ones write a fixed
// type to value and leave length untouched. A null value is accepted for the numeric fields and
// still gives SQL_SUCCESS.
SQLRETURN recordField(const Target& t, const DiagRecord* r, SQLSMALLINT field, SQLPOINTER value,
                      SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  char state[6];
  // Converted before the switch because the two origin fields depend on the state as the
  // application sees it.
  DiagStateText(r, state, t.odbcVersion);
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return putText(state, value, bufferLength, length);
    case SQL_DIAG_NATIVE:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = r->native;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: {
      if (bufferLength < 0) return SQL_ERROR;
      uint32_t full = 0;
      const int32_t rc = DiagMessageText(static_cast<char*>(value), static_cast<uint32_t>(bufferLength), r, &full);
      if (rc < 0) return SQL_ERROR;
      if (length != nullptr) *length = smallLength(full);
      // A result of 1 from DiagMessageText means the text was cut.
      return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    case SQL_DIAG_CLASS_ORIGIN:
      return putText(startsWith(state, "IM") ? "ODBC 3.0" : "ISO 9075", value, bufferLength, length);
    case SQL_DIAG_SUBCLASS_ORIGIN: {
      const char* origin = "ISO 9075";
      for (const char* s : kOdbcSubclasses)
        if (std::strcmp(s, state) == 0) origin = "ODBC 3.0";
      return putText(origin, value, bufferLength, length);
    }
    case SQL_DIAG_CONNECTION_NAME:
      return putText(t.conn != nullptr && t.conn->attrs != nullptr ? t.conn->attrs[kAttrDsn].value : "", value,
                     bufferLength, length);
    case SQL_DIAG_SERVER_NAME:
      return putText(t.conn != nullptr && t.conn->server != nullptr ? t.conn->server->currentCatalog : "", value,
                     bufferLength, length);
    case SQL_DIAG_ROW_NUMBER:
      // Rows and columns are reported for statements only. For a record posted without a position
      // the value is -1, which is ODBC's SQL_NO_ROW_NUMBER and SQL_NO_COLUMN_NUMBER.
      if (t.stmt == nullptr) return SQL_ERROR;
      if (value != nullptr) *static_cast<SQLLEN*>(value) = r->row;
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      if (t.stmt == nullptr) return SQL_ERROR;
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = r->column;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Records

int16_t DiagRank(int32_t rc, const char* state) {
  const char* s = state != nullptr ? state : "";
  switch (rc) {
    case SQL_INVALID_HANDLE:
      return 1;
    case SQL_ERROR:
    case SQL_STILL_EXECUTING:
    case SQL_NEED_DATA:
    case SQL_NO_DATA:
      if (startsWith(s, "IM")) return 3;
      if (startsWith(s, "02")) return 4;
      return 2;
    case SQL_SUCCESS_WITH_INFO:
      if (startsWith(s, "IM")) return 6;
      if (startsWith(s, "01")) return 7;
      return 5;
    default:
      return 0;
  }
}

// Converts a stored state to its ODBC 3 form in out, which needs six bytes. A state that matches
// neither the table nor a prefix rule is copied unchanged.
void DiagMapState(const char* stored, uint32_t context, char out[6]) {
  StrCopyN(out, stored, 5);
  out[5] = '\0';
  for (const StateRow& row : kStateMap) {
    if (std::strcmp(row.stored, out) != 0) continue;
    // A table hit ends the search even when its context does not fit. 24000 becomes 07005 only for
    // a record posted with kDiagContextDescribe and stays 24000 for the others. The six bytes
    // copied include the terminator.
    if (row.context == kDiagContextNone || row.context == context) std::memcpy(out, row.odbc3, 6);
    return;
  }
  // The general rules keep the digits that follow: S1000 becomes HY000, and S0002 becomes 42S02,
  // with its last two characters left in place.
  if (out[0] == 'S' && out[1] == '1') {
    out[0] = 'H';
    out[1] = 'Y';
  } else if (out[0] == 'S' && out[1] == '0' && out[2] == '0') {
    out[0] = '4';
    out[1] = '2';
    out[2] = 'S';
  }
}

// A state stored in the record wins; otherwise the first five characters of its message string
// serve. Conversion happens at reading, so the list keeps the stored form and the same record can
// be shown either way.
void DiagStateText(const DiagRecord* record, char out[6], int32_t odbcVersion) {
  char stored[6] = {};
  if (record->state[0] != '\0') {
    std::memcpy(stored, record->state, 6);
  } else {
    char message[kMessageArea] = {};
    LoadMessageString(record->message != 0 ? record->message : kMsgGeneral, message, sizeof message);
    StrCopyN(stored, message, 5);
  }
  stored[5] = '\0';
  if (odbcVersion == SQL_OV_ODBC2) {
    std::memcpy(out, stored, 6);
  } else {
    DiagMapState(stored, record->context, out);
  }
}

// Returns -1 when the text could not be built and otherwise the result of the copy, where callers
// read 1 as cut. The length counts the two prefixes as well as the body and is the full one even
// when the buffer is short.
int32_t DiagMessageText(char* buffer, uint32_t size, const DiagRecord* record, uint32_t* length) {
  char* text = fullText(record);
  if (text == nullptr) return -1;
  uint32_t full = 0;
  CopyTextTrunc(nullptr, text, 0, &full);
  const int32_t rc = CopyTextTrunc(buffer, text, size, nullptr);
  MemFree(text);
  if (length != nullptr) *length = full;
  return rc;
}

// Copies the text, then either merges the record with an equal one or appends it. Returns 0 on
// both of these paths and -1 when memory runs out. The list may be null on entry and is created
// here.
int32_t AddDiagRecord(RecArray** list, int32_t message, const char* state, int32_t native, const char* text,
                      const DiagRecord* templ, int32_t odbcVersion, int32_t rc) {
  DiagRecord r{};
  r.message = message;
  r.native = native;
  if (state != nullptr) StrCopyN(r.state, state, 5);
  r.state[5] = '\0';
  // Without a template the record has no position, marked by -1 in both fields.
  r.row = templ != nullptr ? templ->row : -1;
  r.column = templ != nullptr ? templ->column : -1;
  r.context = templ != nullptr ? templ->context : kDiagContextNone;
  // Fixed at posting because the return code is not kept in the record.
  r.rank = DiagRank(rc, r.state);
  if (text != nullptr) {
    const size_t n = std::strlen(text);
    r.text = static_cast<char*>(MemCalloc(n + 1));
    if (r.text == nullptr) return -1;
    std::memcpy(r.text, text, n);
  }
  if (*list == nullptr && (*list = RecArrayCreate(kListRoom, sizeof(DiagRecord), 0, 0)) == nullptr) {
    MemFree(r.text);
    return -1;
  }
  RecArray* a = *list;
  // Looks for an earlier record with the same message, native code and state. Unless the version
  // is SQL_OV_ODBC2, row and column must match too, so the same error on rows 3 and 4 leaves two
  // records for an ODBC 3 application and one for an ODBC 2 application.
  for (uint32_t i = 0; i < a->count; ++i) {
    auto* old = static_cast<DiagRecord*>(a->slots[i]);
    if (old->message != r.message || old->native != r.native || std::strcmp(old->state, r.state) != 0) continue;
    if (odbcVersion != SQL_OV_ODBC2 && (old->row != r.row || old->column != r.column)) continue;
    if (r.text == nullptr && old->text == nullptr) return 0;
    // The new text replaces the old, and the record keeps its place and rank: two posts of state
    // 42000 with native code 5 and no position leave one record holding the second text. The block
    // changes owner here, so it must not be freed. A post without text does not match a record
    // that has one, and the search goes on.
    if (r.text != nullptr) {
      MemFree(old->text);
      old->text = r.text;
      return 0;
    }
  }
  // The list takes its own copy of the local record, and with it ownership of the text. Only on
  // failure does the text still belong to this function.
  if (RecArrayAppend(a, &r) != kRecOk) {
    MemFree(r.text);
    return -1;
  }
  return 0;
}

// Passes a message number and no state, so the state, and the text if none is given, come from the
// message table at reading. A null handle is ignored, as in the other Post functions.
void PostEnvDiag(EnvRecord* env, int32_t message, int32_t native, const char* text, int32_t rc) {
  if (env == nullptr) return;
  post(&env->diagnostics, &env->diagnosticStoreFailed, message, nullptr, native, text, nullptr, env->odbcVersion, rc);
}

void PostConnDiag(ConnRecord* conn, int32_t message, int32_t native, const char* text, int32_t rc) {
  if (conn == nullptr) return;
  post(&conn->diagnostics, &conn->diagnosticStoreFailed, message, nullptr, native, text, nullptr, connVersion(conn),
       rc);
}

void PostStmtDiag(StmtRecord* stmt, int32_t message, int32_t native, const char* text, int32_t rc) {
  PostStmtContextDiag(stmt, message, native, text, kDiagContextNone, rc);
}

// Carries a row and column in a template, which lets repeated errors on different rows stay apart
// and sorts them by row within unequal ranks.
void PostStmtRowDiag(StmtRecord* stmt, int32_t message, int32_t native, const char* text, int16_t row, int16_t column,
                     int32_t rc) {
  if (stmt == nullptr) return;
  DiagRecord templ{};
  templ.row = row;
  templ.column = column;
  post(&stmt->diagnostics, &stmt->diagnosticStoreFailed, message, nullptr, native, text, &templ,
       connVersion(stmt->conn), rc);
}

// The context travels with the record and takes effect only at reading, when DiagMapState compares
// it with the rows tied to one.
void PostStmtContextDiag(StmtRecord* stmt, int32_t message, int32_t native, const char* text, uint32_t context,
                         int32_t rc) {
  if (stmt == nullptr) return;
  DiagRecord templ{};
  templ.row = -1;
  templ.column = -1;
  templ.context = context;
  post(&stmt->diagnostics, &stmt->diagnosticStoreFailed, message, nullptr, native, text, &templ,
       connVersion(stmt->conn), rc);
}

void PostDescDiag(DescRecord* desc, int32_t message, int32_t native, const char* text, int32_t rc) {
  if (desc == nullptr) return;
  post(&desc->diagnostics, &desc->diagnosticStoreFailed, message, nullptr, native, text, nullptr,
       connVersion(desc->conn), rc);
}

// For diagnostics that bring their own state: the message number is 0, so state and text come from
// the arguments, and kMsgGeneral stands in for whichever is absent.
void PostConnServerDiag(ConnRecord* conn, const char* state, int32_t native, const char* text, int32_t rc) {
  if (conn == nullptr) return;
  post(&conn->diagnostics, &conn->diagnosticStoreFailed, 0, state, native, text, nullptr, connVersion(conn), rc);
  // 40001 is the standard's serialization failure. It moves the connection to kConnConnected
  // whatever state it was in.
  if (state != nullptr && std::strncmp(state, "40001", 5) == 0) conn->state = kConnConnected;
}

void PostStmtServerDiag(StmtRecord* stmt, const char* state, int32_t native, const char* text, int32_t rc) {
  if (stmt == nullptr) return;
  post(&stmt->diagnostics, &stmt->diagnosticStoreFailed, 0, state, native, text, nullptr, connVersion(stmt->conn),
       rc);
  // The same rule as for a connection, applied to the statement's connection if it has one.
  if (state != nullptr && std::strncmp(state, "40001", 5) == 0 && stmt->conn != nullptr) stmt->conn->state = kConnConnected;
}

// Empties the lists of the handles given and skips null ones. The list itself is kept for later
// posts. The flag is reset even when no list exists, because creating the list may be what failed.
void ClearDiagnostics(EnvRecord* env, ConnRecord* conn, StmtRecord* stmt, DescRecord* desc) {
  auto clear = [](RecArray* list, int32_t* failed) {
    if (list != nullptr) {
      freeTexts(list);
      RecArrayClear(list);
    }
    *failed = 0;
  };
  if (env != nullptr) clear(env->diagnostics, &env->diagnosticStoreFailed);
  if (conn != nullptr) clear(conn->diagnostics, &conn->diagnosticStoreFailed);
  if (stmt != nullptr) clear(stmt->diagnostics, &stmt->diagnosticStoreFailed);
  if (desc != nullptr) clear(desc->diagnostics, &desc->diagnosticStoreFailed);
}

// For the release of a handle. Setting the pointer to null makes the handle read as having no
// records.
void DiagListFree(RecArray** list) {
  freeTexts(*list);
  RecArrayDestroy(*list);
  *list = nullptr;
}

// ---------------------------------------------------------------------------
// The exports

extern "C" {

// Header fields are answered first, before the record number is checked, so they work on an empty
// list. Any other field needs a record from 1 up to the count. Reading neither removes nor
// reorders records, so a field can be fetched again.
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                  SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* length) {
  QL_ODBC_TRY
  Target t;
  if (!resolve(handleType, handle, &t)) return SQL_INVALID_HANDLE;
  // Checked ahead of the count, since after a failed post even the number of records would be
  // misleading.
  if (*t.storeFailed) return SQL_ERROR;
  const uint32_t count = recordCount(t.list);
  switch (field) {
    case SQL_DIAG_NUMBER:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(count);
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
      if (t.stmt == nullptr) return SQL_ERROR;
      if (value != nullptr) *static_cast<SQLLEN*>(value) = t.stmt->rowCount;
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      // The one header field here that insists on record number 0. The answer is the constant -1,
      // not a count.
      if (t.stmt == nullptr || recNumber != 0) return SQL_ERROR;
      if (value != nullptr) *static_cast<SQLLEN*>(value) = -1;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION: {
      if (t.stmt == nullptr) return SQL_ERROR;
      const DynamicFunction* f = dynamicFunction(t.stmt);
      return putText(f != nullptr ? f->text : "", value, bufferLength, length);
    }
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE: {
      if (t.stmt == nullptr) return SQL_ERROR;
      const DynamicFunction* f = dynamicFunction(t.stmt);
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = f != nullptr ? f->code : 0;
      return SQL_SUCCESS;
    }
    default:
      break;
  }
  if (recNumber < 1) return SQL_ERROR;
  // A number past the end is SQL_NO_DATA, not an error, which lets an application loop upwards
  // until it stops.
  if (static_cast<uint32_t>(recNumber) > count) return SQL_NO_DATA;
  const DiagRecord* r = at(*t.list, indexOfRecord(*t.list, static_cast<uint32_t>(recNumber), t.odbcVersion));
  return recordField(t, r, field, value, bufferLength, length);
  QL_ODBC_CATCH(0, handle)
}

// Returns state, native code and text of one record together and leaves the list unchanged. The
// arguments are checked before the handle, so record number 0 gives SQL_ERROR even with an invalid
// handle.
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  QL_ODBC_TRY
  if (recNumber < 1 || bufferLength < 0) return SQL_ERROR;
  Target t;
  if (!resolve(handleType, handle, &t)) return SQL_INVALID_HANDLE;
  if (*t.storeFailed) return SQL_ERROR;
  if (static_cast<uint32_t>(recNumber) > recordCount(t.list)) {
    // The outputs are still filled in, with 00000, 0 and an empty text. The state buffer must hold
    // six bytes, terminator included.
    if (state != nullptr) std::memcpy(state, "00000", 6);
    if (native != nullptr) *native = 0;
    if (text != nullptr && bufferLength > 0) text[0] = '\0';
    if (length != nullptr) *length = 0;
    return SQL_NO_DATA;
  }
  const DiagRecord* r = at(*t.list, indexOfRecord(*t.list, static_cast<uint32_t>(recNumber), t.odbcVersion));
  // State and native code are written before the text is built, so they are already set if that
  // runs out of memory.
  if (state != nullptr) DiagStateText(r, reinterpret_cast<char*>(state), t.odbcVersion);
  if (native != nullptr) *native = r->native;
  uint32_t full = 0;
  const int32_t rc = DiagMessageText(reinterpret_cast<char*>(text), static_cast<uint32_t>(bufferLength), r, &full);
  if (rc < 0) return SQL_ERROR;
  if (length != nullptr) *length = smallLength(full);
  return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  QL_ODBC_CATCH(0, handle)
}

// The ODBC 2 way of reading: each successful call hands out the newest record and removes it, so
// repeated calls drain the list until SQL_NO_DATA.
SQLRETURN SQL_API SQLError(SQLHENV envHandle, SQLHDBC connHandle, SQLHSTMT stmtHandle, SQLCHAR* state,
                           SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  QL_ODBC_TRY
  Target t;
  // The most specific handle given wins: statement, then connection, then environment. The others
  // are not looked at, even when the chosen handle has no records.
  if (stmtHandle != SQL_NULL_HSTMT) {
    if (!resolve(SQL_HANDLE_STMT, stmtHandle, &t)) return SQL_INVALID_HANDLE;
  } else if (connHandle != SQL_NULL_HDBC) {
    if (!resolve(SQL_HANDLE_DBC, connHandle, &t)) return SQL_INVALID_HANDLE;
  } else if (!resolve(SQL_HANDLE_ENV, envHandle, &t)) {
    return SQL_INVALID_HANDLE;
  }
  if (*t.storeFailed || bufferLength < 0) return SQL_ERROR;
  const uint32_t count = recordCount(t.list);
  if (count == 0) {
    if (state != nullptr) std::memcpy(state, "00000", 6);
    if (native != nullptr) *native = 0;
    if (text != nullptr && bufferLength > 0) text[0] = '\0';
    if (length != nullptr) *length = 0;
    return SQL_NO_DATA;
  }
  RecArray* list = *t.list;
  auto* r = static_cast<DiagRecord*>(list->slots[count - 1]);
  char* full = fullText(r);
  // Leaves before anything is removed, so the record can still be read by a later call.
  if (full == nullptr) return SQL_ERROR;
  char area[kErrorArea];
  uint32_t areaLength = 0;
  // The text is cut to the area first and to the caller's buffer afterwards. Either cut gives
  // SQL_SUCCESS_WITH_INFO.
  SQLRETURN rc = CopyTextTrunc(area, full, kErrorArea, &areaLength) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  MemFree(full);
  // Always the stored, unconverted state, whatever version the environment has.
  if (state != nullptr) DiagStateText(r, reinterpret_cast<char*>(state), SQL_OV_ODBC2);
  if (native != nullptr) *native = r->native;
  if (text != nullptr) {
    if (CopyTextTrunc(reinterpret_cast<char*>(text), area, static_cast<uint32_t>(bufferLength), nullptr))
      rc = SQL_SUCCESS_WITH_INFO;
  } else if (areaLength >= static_cast<uint32_t>(bufferLength)) {
    rc = SQL_SUCCESS_WITH_INFO;
  }
  if (length != nullptr) *length = smallLength(areaLength);
  // The text goes first, because removing the record drops the only pointer to it. The record is
  // removed even when its text was cut, so the rest cannot be fetched by calling again.
  MemFree(r->text);
  r->text = nullptr;
  RecArrayRemoveAt(list, count - 1);
  return rc;
  // Picks the handle in the same order as the body, so a caught exception is reported against the
  // handle that was being read.
  QL_ODBC_CATCH(stmtHandle != nullptr ? SQL_HANDLE_STMT : connHandle != nullptr ? SQL_HANDLE_DBC : SQL_HANDLE_ENV,
                stmtHandle != nullptr ? stmtHandle : connHandle != nullptr ? connHandle : envHandle)
}

}  // extern "C"
