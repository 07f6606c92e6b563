// The catalog entry points (SQLTables, SQLColumns, SQLStatistics,
// SQLPrimaryKeys, SQLForeignKeys, SQLProcedures, SQLProcedureColumns,
// SQLSpecialColumns, SQLGetTypeInfo) and the values of the two lists the
// driver builds itself: the table types and the data types the connect
// brought.
#include <qlodbcdrv/catalog.h>

#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/startup.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/trace.h>
#include <qlodbcproto/requests.h>
#include <qlodbcbase/messages.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
// Answers the ODBC catalog calls on a statement handle, either by a server request or from lists
// the connection already holds. Server requests go through runCatalog, which checks the statement,
// copies the text arguments, runs the request and then opens the cursor. Table types and data
// types need no request: tableTypeList and getTypeInfo only describe the columns, and
// CatalogListFetchRaw later writes the rows into the row buffer. The statement's subKind ties the
// two halves together, and bookmarkValue is the read position within a driver-built list. A call
// still executing must be repeated with the same function, which pendingFunction checks.
constexpr uint16_t kSubTables = 2, kSubCatalogs = 3, kSubSchemas = 4, kSubTableTypes = 5, kSubColumns = 6,
                   kSubStatistics = 7, kSubPrimaryKeys = 8, kSubTypeInfo = 9, kSubSpecialColumns = 10,
                   kSubProcedures = 11, kSubProcedureColumns = 12, kSubForeignKeys = 13;
// ODBC function numbers, kept in pendingFunction while a request is executing. Two functions must
// not share a number, or a call of one would pass as the repetition of the other.
constexpr uint32_t kFnColumns = 40, kFnStatistics = 53, kFnPrimaryKeys = 65, kFnSpecialColumns = 52,
                   kFnProcedures = 67, kFnProcedureColumns = 66, kFnForeignKeys = 60, kFnTables = 54;
// A mask bit no table type holds: a table-type text naming no known type
// selects no table.
constexpr uint32_t kNoTableType = 0x80000000u;

// Posts the message and returns SQL_ERROR, so that a check can refuse in one statement. Callers
// returning int32_t hand the same value on as their failure.
SQLRETURN refuse(StmtRecord* s, int32_t message) {
  PostStmtDiag(s, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// A cursor counts as open only when all three hold: the statement has run, it is of a kind that
// gives a result, and its result columns exist.
bool openCursor(const StmtRecord* s) { return s->state >= kStmtExecuted && s->kind >= kStmtKindResult && s->resultColumns != nullptr; }

// A statement without a connection or environment is treated as ODBC 3.
int32_t versionOf(const StmtRecord* s) {
  return s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
}

// A text argument with its length and the information item of its maximum.
struct Arg {
  // The application's own pointer; a null pointer means the argument was left out, which is not
  // the same as an empty string.
  const SQLCHAR* text;
  // A byte count, or SQL_NTS for a terminated text.
  SQLSMALLINT length;
  int32_t maxItem;  // 0: no maximum
  bool measured;    // a terminated length is measured before copying
};

// Gives the trace a printable text for a null pointer, which %s must not receive.
const char* shown(const SQLCHAR* t) { return t != nullptr ? reinterpret_cast<const char*>(t) : "NULL"; }

// The family's steps around one request.
SQLRETURN runCatalog(StmtRecord* s, uint32_t function, uint16_t subKind, std::vector<Arg> args,
                     const std::function<int32_t(const std::vector<ArgText>&)>& request) {
  // Old diagnostics go first, so that whatever the checks below post belongs to this call.
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  bool recall = false;
  // While a request is pending, only the same function with asynchronous execution still on may
  // continue it; any other catalog call that comes through here is refused.
  if (s->pendingFlag != 0) {
    if (s->asyncEnable != 1 || s->pendingFunction != function) return refuse(s, kMsgPending);
    recall = true;
  }
  // A repeated call skips this test, because the still-executing return has already put the
  // statement into the cursor-open state further down.
  if (!recall && openCursor(s)) return refuse(s, kMsgSequence);
  // The escape character stays '\0' when the information item cannot be read or has no text.
  InfoValue escapeInfo{};
  char escape = '\0';
  if (GetInfoValue(s->conn, SQL_SEARCH_PATTERN_ESCAPE, &escapeInfo) == 0 && escapeInfo.text != nullptr)
    escape = escapeInfo.text[0];
  // Every copy starts as null, so a failure at argument i can free the whole array, including the
  // entries not yet prepared.
  std::vector<ArgText> copies(args.size(), ArgText{nullptr, 0});
  for (size_t i = 0; i < args.size(); ++i) {
    // The maximum is -1 for an argument without a limit. With a limit item, its number is used,
    // and 255 stands in when the item cannot be read or reads 0.
    int32_t maximum = -1;
    if (args[i].maxItem != 0) {
      InfoValue v{};
      maximum = GetInfoValue(s->conn, args[i].maxItem, &v) == 0 && v.number != 0 ? static_cast<int32_t>(v.number) : 255;
    }
    int32_t length = args[i].length;
    const char* text = reinterpret_cast<const char*>(args[i].text);
    // Only measured arguments get their real length here. For the others SQL_NTS itself goes to
    // ArgPrepare.
    if (length == SQL_NTS && text != nullptr && args[i].measured) length = static_cast<int32_t>(std::strlen(text));
    const int32_t message = ArgPrepare(s, &copies[i], text, length, maximum, escape);
    if (message != kMsgNoError) {
      // The statement's earlier results have not been touched yet, so a refused argument costs
      // only the copies.
      FreeArgTexts(copies.data(), static_cast<uint32_t>(copies.size()));
      return refuse(s, message);
    }
  }
  // A repeated call keeps the results and the protocol state, since they belong to the request it
  // continues.
  if (!recall) {
    StmtResetResults(s);
    // Nothing of the previous result's row caches serves the new one.
    if (s->protocol != nullptr) LnaResetResultState(s->protocol);
  }
  // The snapshot has to be taken before the request, which may change the statement, and it goes
  // back to StmtSnapshotRestore together with the return code.
  StmtSnapshot snap;
  StmtSnapshotTake(s, &snap);
  // Read before the flag is rewritten below, because the error case depends on whether this call
  // continued an earlier one.
  const bool wasPending = s->pendingFlag != 0;
  int32_t rc = request(copies);
  if (rc == SQL_STILL_EXECUTING) {
    // The function number is what lets the next call be recognised as the repetition of this one.
    s->pendingFlag = 1;
    s->pendingFunction = function;
  } else {
    s->pendingFlag = 0;
    s->pendingFunction = 0;
    // When a continued request fails, its half-built result is dropped. The state is set in the
    // snapshot as well as in the statement, so that both say allocated when the restore runs.
    if (rc == SQL_ERROR && wasPending) {
      StmtResetResults(s);
      snap.state = kStmtAllocated;
      s->state = kStmtAllocated;
    }
  }
  StmtSnapshotRestore(s, &snap, rc);
  // Still executing counts as opened here too: the subKind stored now is what tables() reads on
  // the repeated call to choose the same form again. The assignments come after the restore so
  // that it cannot overwrite them.
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_STILL_EXECUTING) {
    s->state = kStmtCursorOpen;
    s->kind = kStmtKindResult;
    s->subKind = subKind;
    s->cursorState = kCursorBeforeEnd;
    s->rowCount = 0;
    s->bookmarkValue = 0;
    s->prepared = 0;
    // The cursor name must be settled before the protocol layer is told of it in the next
    // statement.
    StmtDefaultCursorName(s);
    if (s->protocol != nullptr)
      LnaSetStmtCursorInfo(s->protocol, s->kind, s->subKind, s->cursorName, s->positionedCursorName);
  }
  // The copies are freed even when the request is still executing, as the repeated call prepares
  // new ones from its own arguments.
  FreeArgTexts(copies.data(), static_cast<uint32_t>(copies.size()));
  return static_cast<SQLRETURN>(rc);
}

// True for a text that is present but empty; a null pointer is not empty. For example "" with
// SQL_NTS and "ABC" with length 0 are both empty, while a null pointer with length 0 is not.
bool emptyArg(const SQLCHAR* t, SQLSMALLINT n) { return t != nullptr && (n == 0 || t[0] == '\0'); }
// True only for exactly one percent sign. "%" with SQL_NTS and "%A" with length 1 match, "%A" with
// SQL_NTS does not. The second character is read only for a terminated text.
bool percentArg(const SQLCHAR* t, SQLSMALLINT n) {
  return t != nullptr && t[0] == '%' && ((n == SQL_NTS && t[1] == '\0') || n == 1);
}

// --- the driver-built lists ----------------------------------------------------

// A column of a driver-built list: text (VARCHAR 128), 32-bit or 16-bit.
ServerColumnDesc listColumn(const char* name, int16_t sqlType) {
  // The description starts zeroed, and the copies below stop one byte short of each field, so long
  // names are cut but stay terminated. A type other than SQL_VARCHAR and SQL_INTEGER is described
  // as SMALLINT.
  ServerColumnDesc d{};
  d.sqlType = sqlType;
  d.nullable = 1;
  const char* typeName = sqlType == SQL_VARCHAR ? "VARCHAR" : sqlType == SQL_INTEGER ? "INTEGER" : "SMALLINT";
  d.columnSize = sqlType == SQL_VARCHAR ? 128 : sqlType == SQL_INTEGER ? 10 : 5;
  d.length = sqlType == SQL_VARCHAR ? 128 : sqlType == SQL_INTEGER ? 4 : 2;
  // The display size leaves one place for the sign: 10 digits make 11, and 5 digits make 6.
  d.displaySize = sqlType == SQL_VARCHAR ? 128 : sqlType == SQL_INTEGER ? 11 : 6;
  std::strncpy(d.label, name, sizeof d.label - 1);
  std::strncpy(d.name, name, sizeof d.name - 1);
  std::strncpy(d.typeName, typeName, sizeof d.typeName - 1);
  return d;
}

// Gives the same column descriptions to the statement's column table and to the protocol layer, so
// that both agree on the list's shape. Returns 0 on success and a nonzero value on failure;
// callers must not open the cursor before it returns 0.
int32_t describeList(StmtRecord* s, uint16_t subKind) {
  uint32_t fixed = 0;
  const CatalogColumn* names = CatalogColumns(subKind, &fixed);
  std::vector<ServerColumnDesc> cols;
  for (uint32_t i = 0; i < fixed; ++i) {
    const uint32_t number = i + 1;
    // These types have to agree with what typeInfoRow writes. Column 3, for example, is INTEGER
    // here and is filled by putLong there, while column 2 falls through to SMALLINT and is filled
    // by putShort.
    int16_t t = SQL_SMALLINT;
    // The table type list has the text type for all of its columns.
    if (subKind == kSubTableTypes) t = SQL_VARCHAR;
    else if (number == 1 || number == 4 || number == 5 || number == 6 || number == 13) t = SQL_VARCHAR;
    else if (number == 3 || number == 18) t = SQL_INTEGER;
    cols.push_back(listColumn(names[i].name, t));
  }
  if (BuildResultColumnTable(s, cols.data(), static_cast<uint16_t>(cols.size())) != 0) return -1;
  // The protocol's old result state is cleared before the new columns are set; in the other order
  // the reset would come after them.
  if (s->protocol != nullptr) LnaResetResultState(s->protocol);
  if (s->protocol != nullptr &&
      LnaSetResultColumns(s->protocol, static_cast<uint16_t>(cols.size()), cols.data()) != kLnaSuccess)
    return refuse(s, kMsgNoMemory);
  return 0;
}

// Null without a connection or without server data. The row writers use the result unchecked,
// which holds because listSize gives 0 rows in that case.
const ConnServerState* serverOf(const StmtRecord* s) { return s->conn != nullptr ? s->conn->server : nullptr; }

// The number of rows the current list has in total, whatever has been fetched already. A type list
// chosen by one type has a single row.
uint32_t listSize(const StmtRecord* s) {
  const ConnServerState* server = serverOf(s);
  if (server == nullptr) return 0;
  if (s->subKind == kSubTableTypes) return server->nameCount;
  // getTypeInfo sets this state when the requested type is unknown, which makes the result empty
  // instead of an error.
  if (s->cursorState == kCursorAtEnd) return 0;
  return s->typeFilter >= 0 ? 1 : server->serverTypeCount;
}

// A null or empty text is stored as SQL NULL, so a type without a literal prefix, for example,
// reads as NULL and not as "". Like the other put functions it hands back the result of
// StoreRowBufferValue, where its callers take -1 as failure and 1 as success with information.
int32_t putText(StmtRecord* s, uint32_t row, uint16_t c, const char* text) {
  if (text == nullptr || text[0] == '\0') return StoreRowBufferValue(s, row, c, nullptr, SQL_NULL_DATA, SQL_C_CHAR);
  return StoreRowBufferValue(s, row, c, text, SQL_NTS, SQL_C_CHAR);
}
int32_t putLong(StmtRecord* s, uint32_t row, uint16_t c, int32_t v) {
  return StoreRowBufferValue(s, row, c, &v, 4, SQL_C_SLONG);
}
int32_t putShort(StmtRecord* s, uint32_t row, uint16_t c, int16_t v) {
  return StoreRowBufferValue(s, row, c, &v, 2, SQL_C_SSHORT);
}
// No value goes along with SQL_NULL_DATA, so the one C type given here is used for text and
// integer columns alike.
int32_t putNull(StmtRecord* s, uint32_t row, uint16_t c) {
  return StoreRowBufferValue(s, row, c, nullptr, SQL_NULL_DATA, SQL_C_SSHORT);
}

// The bookmark has room in the row buffer only while bookmarks are on.
bool hasBookmark(StmtRecord* s) { return RowBufferOf(s) != nullptr && RowBufferOf(s)->bookmarkSlot != 0; }

// Writes one data type as a row of the SQLGetTypeInfo result. The row number counts from 1 and the
// entry from 0. The entry must be below serverTypeCount, which is not checked here.
int32_t typeInfoRow(StmtRecord* s, uint32_t row, uint32_t entry) {
  const ServerTypeRow& e = serverOf(s)->types[entry];
  const int32_t version = versionOf(s);
  const uint32_t f = e.flags;
  int16_t dataType = e.sqlType;
  // Date and time codes differ by 82 between the ODBC versions, and the application gets those of
  // its own version. A date listed as 9 becomes 91 for version 3, and a timestamp listed as 93
  // becomes 11 for version 2.
  if (version == 3 && dataType >= 9 && dataType <= 11) dataType = static_cast<int16_t>(dataType + 82);
  if (version != 3 && dataType >= 91 && dataType <= 93) dataType = static_cast<int16_t>(dataType - 82);
  // The server's own code is kept for the later tests, which therefore name both forms of each
  // date and time type.
  const int16_t t = e.sqlType;
  int32_t rc = 0;
  // Keeps the worst result of all columns: -1 stays once it has occurred, and 1 replaces only 0.
  // Later columns are still written after a failure.
  auto add = [&rc](int32_t r) {
    if (r == -1) rc = -1;
    else if (r == 1 && rc == 0) rc = 1;
  };
  // Column 0 carries the entry's index as the bookmark.
  if (hasBookmark(s)) add(putLong(s, row, 0, static_cast<int32_t>(entry)));
  add(putText(s, row, 1, e.typeName));
  add(putShort(s, row, 2, dataType));
  add(putLong(s, row, 3, static_cast<int32_t>(e.columnSize)));
  add(putText(s, row, 4, e.literalPrefix));
  add(putText(s, row, 5, e.literalSuffix));
  add(putText(s, row, 6, e.createParams));
  // Bit 2 says whether nullability is known and bit 1 gives the answer: flags 3 give 1, flags 2
  // give 0, and without bit 2 the value is 2, SQL_NULLABLE_UNKNOWN.
  add(putShort(s, row, 7, static_cast<int16_t>((f & 2u) != 0 ? (f & 1u) : 2)));
  add(putShort(s, row, 8, static_cast<int16_t>((f >> 2) & 1u)));
  // The two flag bits number the search abilities in another order than ODBC, so the middle values
  // change places. Flags 0x08 give index 1 and the value 2, SQL_PRED_BASIC; flags 0x10 give index
  // 2 and the value 1, SQL_PRED_CHAR.
  static const int16_t kSearchable[] = {0, 2, 1, 3};
  add(putShort(s, row, 9, kSearchable[(f >> 3) & 3u]));
  // Two bits make three answers: 0x20 gives 1, 0x40 gives 0, and neither gives NULL for a type to
  // which the question does not apply. 0x20 wins if both are set. Column 12 uses 0x100 and 0x200
  // in the same way.
  if ((f & 0x20u) != 0) add(putShort(s, row, 10, 1));
  else if ((f & 0x40u) != 0) add(putShort(s, row, 10, 0));
  else add(putNull(s, row, 10));
  add(putShort(s, row, 11, static_cast<int16_t>((f >> 7) & 1u)));
  if ((f & 0x100u) != 0) add(putShort(s, row, 12, 1));
  else if ((f & 0x200u) != 0) add(putShort(s, row, 12, 0));
  else add(putNull(s, row, 12));
  add(putText(s, row, 13, e.localTypeName));
  // The value -9999 marks a type without a scale. It becomes NULL, so that a real scale of 0
  // remains distinct.
  if (e.minimumScale == -9999) add(putNull(s, row, 14));
  else add(putShort(s, row, 14, e.minimumScale));
  if (e.maximumScale == -9999) add(putNull(s, row, 15));
  else add(putShort(s, row, 15, e.maximumScale));
  add(putShort(s, row, 16, dataType));
  // The subcode is 1 for dates, 2 for times and 3 for timestamps, under either version's code, and
  // NULL for other types.
  if (t == 9 || t == 91) add(putShort(s, row, 17, 1));
  else if (t == 10 || t == 92) add(putShort(s, row, 17, 2));
  else if (t == 11 || t == 93) add(putShort(s, row, 17, 3));
  else add(putNull(s, row, 17));
  // Exact numbers count their precision in decimal digits, radix 10. Approximate ones (6, 7 and 8)
  // report radix 2 to a version 3 application and 10 to an older one; types that are not numeric
  // get NULL.
  if (t == -6 || t == -5 || t == 2 || t == 3 || t == 4 || t == 5) add(putLong(s, row, 18, 10));
  else if (t == 6 || t == 7 || t == 8) add(putLong(s, row, 18, version == 3 ? 2 : 10));
  else add(putNull(s, row, 18));
  add(putNull(s, row, 19));
  return rc;
}

// Fills only column 4, the table type, and sets the other four to NULL, as ODBC lays down for this
// list. The loop ends at the first column that fails.
int32_t tableTypeRow(StmtRecord* s, uint32_t row, uint32_t entry) {
  int32_t rc = hasBookmark(s) ? putLong(s, row, 0, static_cast<int32_t>(entry)) : 0;
  for (uint16_t c = 1; c <= 5 && rc != -1; ++c)
    rc = c == 4 ? putText(s, row, c, serverOf(s)->names[entry].text) : putNull(s, row, c);
  return rc;
}
}  // namespace

// The kind is tested first because subKind describes a catalog result only while the statement
// holds a result. Lists that come from the server have the same kind but another subKind.
bool CatalogIsDriverList(const StmtRecord* s) {
  return s->kind >= kStmtKindResult && (s->subKind == kSubTableTypes || s->subKind == kSubTypeInfo);
}

// Fills one rowset from the list, going on where the last fetch stopped. With 7 types and a buffer
// of 3 rows, successive calls deliver 3, 3 and 1 rows and then return kLnaNoData. Success with
// information in one row is reported for the whole fetch, and -1 ends it at once.
int32_t CatalogListFetchRaw(StmtRecord* s, uint32_t* rowsFetched, uint16_t* rowStatus) {
  RowBuffer* rb = RowBufferOf(s);
  if (rb == nullptr) return refuse(s, kMsgSequence);
  // The column summary says every value is in the row buffer.
  if (s->protocol != nullptr) LnaRefreshColumnSummary(s->protocol, rb->columns, hasBookmark(s) ? &rb->bookmark : nullptr);
  const uint32_t total = listSize(s);
  uint32_t filled = 0;
  int32_t rc = 0;
  for (uint32_t r = 0; r < rb->rows; ++r) {
    // The loop goes on past the end of the list so that each remaining status entry is marked as
    // holding no row.
    if (s->bookmarkValue >= total) {
      if (rowStatus != nullptr) rowStatus[r] = SQL_ROW_NOROW;
      continue;
    }
    // With a type filter the position is 0 for the only row, and the filter holds the index of the
    // entry to show. Using the position there would show the first type instead.
    const uint32_t entry = s->subKind == kSubTypeInfo && s->typeFilter >= 0 ? static_cast<uint32_t>(s->typeFilter)
                                                                            : s->bookmarkValue;
    // Rows in the row buffer count from 1, whereas rowStatus counts from 0.
    const int32_t put = s->subKind == kSubTypeInfo ? typeInfoRow(s, r + 1, entry) : tableTypeRow(s, r + 1, entry);
    if (put == -1) return -1;  // posted
    if (put == 1) rc = 1;
    if (rowStatus != nullptr) rowStatus[r] = SQL_ROW_SUCCESS;
    // The position is kept in the statement, which is how the next fetch knows where to continue.
    ++s->bookmarkValue;
    ++filled;
  }
  if (rowsFetched != nullptr) *rowsFetched = filled;
  if (filled == 0) return kLnaNoData;
  return rc == 1 ? kLnaSuccessInfo : kLnaSuccess;
}

namespace {
// Opens the data type list without asking the server. The type is looked up before anything is
// reset, so a refused call leaves the statement's results as they were. Rows are written only when
// they are fetched.
SQLRETURN getTypeInfo(StmtRecord* s, SQLSMALLINT type) {
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  if (openCursor(s)) return refuse(s, kMsgSequence);
  // These starting values stand for the full list; a particular type replaces at least one of
  // them.
  int16_t filter = -1;
  int16_t cursorState = kCursorBeforeEnd;
  if (type != SQL_ALL_TYPES) {
    int32_t index = TypeIndexBySqlType(s->conn, type);
    // Dates and times under either code of the two ODBC versions.
    const ConnServerState* server = serverOf(s);
    const bool datetime = (type >= 9 && type <= 11) || (type >= 91 && type <= 93);
    // Runs only when the direct lookup failed for a date or time code, and stops at the first
    // match. A request for 91 also finds a type listed as 9, since 91 - 82 = 9, and a request for
    // 10 finds one listed as 92.
    for (uint32_t i = 0; index < 0 && datetime && server != nullptr && i < server->serverTypeCount; ++i) {
      const int16_t t = server->types[i].sqlType;
      if (t == type || t == (type < 91 ? type + 82 : type - 82)) index = static_cast<int32_t>(i);
    }
    if (index >= 0) {
      // The index is kept in 16 bits, with -1 reserved for no filter.
      filter = static_cast<int16_t>(index);
      cursorState = kCursorSingleRow;
    } else if (type == 99) {
      // Only code 99 is an error; any other code the server does not list gives an empty result.
      return refuse(s, kMsgTypeRange);
    } else {
      // listSize turns this state into 0 rows, while the columns are still described as usual.
      cursorState = kCursorAtEnd;
    }
  }
  StmtResetResults(s);
  // A failure returns before the state below is set, so the statement is not marked as having an
  // open cursor over columns that were not set up.
  if (describeList(s, kSubTypeInfo) != 0) return SQL_ERROR;
  s->typeFilter = filter;
  s->cursorState = cursorState;
  s->rowCount = 0;
  s->bookmarkValue = 0;
  s->kind = kStmtKindResult;
  s->subKind = kSubTypeInfo;
  s->state = kStmtCursorOpen;
  s->prepared = 0;
  StmtDefaultCursorName(s);
  return SQL_SUCCESS;
}

// Opens the list of table types, with the same order of steps as getTypeInfo but no filter:
// listSize takes the server's name count for this subKind whatever the cursor state. The caller
// must have checked for a pending request and an open cursor.
SQLRETURN tableTypeList(StmtRecord* s) {
  StmtResetResults(s);
  if (describeList(s, kSubTableTypes) != 0) return SQL_ERROR;
  s->cursorState = kCursorBeforeEnd;
  s->rowCount = 0;
  s->bookmarkValue = 0;
  s->kind = kStmtKindResult;
  s->subKind = kSubTableTypes;
  s->state = kStmtCursorOpen;
  s->prepared = 0;
  StmtDefaultCursorName(s);
  return SQL_SUCCESS;
}

// Decides which of four results SQLTables gives: schemas, catalogs, table types or an ordinary
// table search. The special lists need "%" in one argument and empty strings, not null pointers,
// in the others tested. With schema "%" and a null catalog, for example, the call is an ordinary
// search.
SQLRETURN tables(StmtRecord* s, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                 SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types, SQLSMALLINT typesLength) {
  // The same conditions as in runCatalog. If another function is pending this is false, and the
  // refusal comes later.
  const bool recall = s->asyncEnable == 1 && s->pendingFlag != 0 && s->pendingFunction == kFnTables;
  uint16_t form = kSubTables;
  if (recall) {
    // A repeated call takes its form from the first one and not from its arguments. A subKind
    // outside the three server forms falls back to the table search.
    form = s->subKind >= kSubTables && s->subKind <= kSubSchemas ? s->subKind : kSubTables;
  } else if (emptyArg(catalog, catalogLength) && emptyArg(table, tableLength) && percentArg(schema, schemaLength)) {
    form = kSubSchemas;
  } else if (emptyArg(schema, schemaLength) && emptyArg(table, tableLength) && percentArg(catalog, catalogLength)) {
    form = kSubCatalogs;
  } else if (emptyArg(catalog, catalogLength) && emptyArg(schema, schemaLength) && emptyArg(table, tableLength) &&
             percentArg(types, typesLength)) {
    // This branch does not pass through runCatalog, so it clears the diagnostics and makes the two
    // state checks itself. No pending request can be continued by a list that is built locally.
    ClearDiagnostics(nullptr, nullptr, s, nullptr);
    if (s->pendingFlag != 0) return refuse(s, kMsgPending);
    if (openCursor(s)) return refuse(s, kMsgSequence);
    return tableTypeList(s);
  }
  // The schema and catalog lists take no arguments, so nothing is copied and the request ignores
  // its empty vector.
  if (form == kSubSchemas) return runCatalog(s, kFnTables, form, {}, [s](const auto&) { return CatListSchemas(s); });
  if (form == kSubCatalogs) return runCatalog(s, kFnTables, form, {}, [s](const auto&) { return CatListCatalogs(s); });
  return runCatalog(s, kFnTables, kSubTables,
                    {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                     {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                     {table, tableLength, SQL_MAX_TABLE_NAME_LEN, true},
                     {types, typesLength, 0, true}},
                    [s](const std::vector<ArgText>& a) {
                      // A missing type text leaves the mask at 0, while a text without a known
                      // type gets kNoTableType. Keeping the two apart matters, because otherwise
                      // an unknown type name would look like no type argument at all.
                      uint32_t mask = 0;
                      if (a[3].text != nullptr) {
                        const int64_t m = TableTypeMask(s->conn, a[3].text);
                        mask = m < 0 ? kNoTableType : static_cast<uint32_t>(m);
                      }
                      return CatTables(s, a[0].text, a[1].text, a[2].text, mask);
                    });
}
}  // namespace

// Declares s and trace in the scope of the caller and returns from the caller on a bad handle. It
// expands to several statements, so it must not be the body of an if without braces; the last
// semicolon is left to the place of use.
#define CATALOG_STMT(handle)                      \
  StmtRecord* s = StmtFromHandle(handle);         \
  if (s == nullptr) return SQL_INVALID_HANDLE;    \
  TraceChannel* trace = StmtTrace(s)

extern "C" {

// Hands the choice of result to tables(), because the argument values may ask for a list of
// schemas, catalogs or table types instead of tables.
SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                            SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types,
                            SQLSMALLINT typesLength) {
  // The vectors and function objects used below can throw, and an exception must not leave through
  // a C interface; hence the body of each entry point stands between these two macros.
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  // Traced before any check of the statement's state, so that refused calls appear in the trace as
  // well.
  TraceEnter(trace, "SQLTables(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d, \"%s\", %d)", TraceBits(handle),
             shown(catalog), catalogLength, shown(schema), schemaLength, shown(table), tableLength, shown(types),
             typesLength);
  return static_cast<SQLRETURN>(StmtTraced(
      trace, "SQLTables",
      tables(s, catalog, catalogLength, schema, schemaLength, table, tableLength, types, typesLength)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Runs the column search through runCatalog. The position of each entry in the argument list is
// its index in the request, so the two must be changed together.
SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                             SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* column,
                             SQLSMALLINT columnLength) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace, "SQLColumns(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d, \"%s\", %d)", TraceBits(handle),
             shown(catalog), catalogLength, shown(schema), schemaLength, shown(table), tableLength, shown(column),
             columnLength);
  const SQLRETURN rc = runCatalog(s, kFnColumns, kSubColumns,
                                  {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, true},
                                   {column, columnLength, SQL_MAX_COLUMN_NAME_LEN, false}},
                                  [s](const std::vector<ArgText>& a) {
                                    return CatColumns(s, a[0].text, a[1].text, a[2].text, a[3].text);
                                  });
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLColumns", rc));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Takes unique and reserved by value into the request and passes them on unchecked. On a repeated
// call they come from that call, like the texts.
SQLRETURN SQL_API SQLStatistics(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                SQLUSMALLINT reserved) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace, "SQLStatistics(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d, %u, %u)", TraceBits(handle),
             shown(catalog), catalogLength, shown(schema), schemaLength, shown(table), tableLength, unique, reserved);
  const SQLRETURN rc = runCatalog(s, kFnStatistics, kSubStatistics,
                                  {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, true}},
                                  [s, unique, reserved](const std::vector<ArgText>& a) {
                                    return CatStatistics(s, a[0].text, a[1].text, a[2].text, unique, reserved);
                                  });
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLStatistics", rc));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Asks for the primary key of one table; the three texts reach the request in the order in which
// they are listed.
SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace, "SQLPrimaryKeys(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d)", TraceBits(handle), shown(catalog),
             catalogLength, shown(schema), schemaLength, shown(table), tableLength);
  const SQLRETURN rc = runCatalog(s, kFnPrimaryKeys, kSubPrimaryKeys,
                                  {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, true}},
                                  [s](const std::vector<ArgText>& a) {
                                    return CatPrimaryKeys(s, a[0].text, a[1].text, a[2].text);
                                  });
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLPrimaryKeys", rc));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Asks for foreign keys between two tables. All six names are prepared before the request runs, so
// one name that is refused stops the whole call.
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT handle, SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                 SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                                 SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                 SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace,
             "SQLForeignKeys(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d, \"%s\", %d, \"%s\", %d, \"%s\", %d)",
             TraceBits(handle), shown(pkCatalog), pkCatalogLength, shown(pkSchema), pkSchemaLength, shown(pkTable),
             pkTableLength, shown(fkCatalog), fkCatalogLength, shown(fkSchema), fkSchemaLength, shown(fkTable),
             fkTableLength);
  // Copied in the order catalogs, schemas, tables.
  const SQLRETURN rc = runCatalog(s, kFnForeignKeys, kSubForeignKeys,
                                  {{pkCatalog, pkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {fkCatalog, fkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {pkSchema, pkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                                   {fkSchema, fkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                                   {pkTable, pkTableLength, SQL_MAX_TABLE_NAME_LEN, true},
                                   {fkTable, fkTableLength, SQL_MAX_TABLE_NAME_LEN, true}},
                                  [s](const std::vector<ArgText>& a) {
                                    // The list alternates primary and foreign key names, so the
                                    // even indexes 0, 2 and 4 are the primary key's catalog,
                                    // schema and table, and 1, 3 and 5 the foreign key's.
                                    return CatForeignKeys(s, a[0].text, a[2].text, a[4].text, a[1].text, a[3].text,
                                                          a[5].text);
                                  });
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLForeignKeys", rc));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Procedure names have a maximum of their own, SQL_MAX_PROCEDURE_NAME_LEN, in place of the table
// name's.
SQLRETURN SQL_API SQLProcedures(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                SQLSMALLINT schemaLength, SQLCHAR* procedure, SQLSMALLINT procedureLength) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace, "SQLProcedures(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d)", TraceBits(handle), shown(catalog),
             catalogLength, shown(schema), schemaLength, shown(procedure), procedureLength);
  const SQLRETURN rc = runCatalog(s, kFnProcedures, kSubProcedures,
                                  {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                                   {procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, true}},
                                  [s](const std::vector<ArgText>& a) {
                                    return CatProcedures(s, a[0].text, a[1].text, a[2].text);
                                  });
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLProcedures", rc));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Works like SQLColumns, with the procedure in the table's place. The column name is the one text
// besides the catalog that is not measured beforehand.
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                      SQLSMALLINT schemaLength, SQLCHAR* procedure, SQLSMALLINT procedureLength,
                                      SQLCHAR* column, SQLSMALLINT columnLength) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace, "SQLProcedureColumns(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d, \"%s\", %d)", TraceBits(handle),
             shown(catalog), catalogLength, shown(schema), schemaLength, shown(procedure), procedureLength,
             shown(column), columnLength);
  const SQLRETURN rc = runCatalog(s, kFnProcedureColumns, kSubProcedureColumns,
                                  {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, true},
                                   {procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, true},
                                   {column, columnLength, SQL_MAX_COLUMN_NAME_LEN, false}},
                                  [s](const std::vector<ArgText>& a) {
                                    return CatProcedureColumns(s, a[0].text, a[1].text, a[2].text, a[3].text);
                                  });
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLProcedureColumns", rc));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// None of the three texts is measured here, unlike in the other calls, so SQL_NTS reaches
// ArgPrepare for all of them. The identifier type, scope and nullable values are passed on
// unchecked.
SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT handle, SQLUSMALLINT identifierType, SQLCHAR* catalog,
                                    SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                                    SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                    SQLUSMALLINT nullable) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace, "SQLSpecialColumns(0x%08lx, \"%s\", %d, \"%s\", %d, \"%s\", %d, %u, %u)", TraceBits(handle),
             shown(catalog), catalogLength, shown(schema), schemaLength, shown(table), tableLength, scope, nullable);
  const SQLRETURN rc = runCatalog(s, kFnSpecialColumns, kSubSpecialColumns,
                                  {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, false},
                                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, false},
                                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, false}},
                                  [s, identifierType, scope, nullable](const std::vector<ArgText>& a) {
                                    return CatSpecialColumns(s, identifierType, a[0].text, a[1].text, a[2].text, scope,
                                                             nullable);
                                  });
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLSpecialColumns", rc));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Completes within the call and does not return SQL_STILL_EXECUTING, since getTypeInfo works from
// the types the connection already holds.
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT type) {
  QL_ODBC_TRY
  CATALOG_STMT(handle);
  TraceEnter(trace, "SQLGetTypeInfo(0x%08lx, %d)", TraceBits(handle), type);
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLGetTypeInfo", getTypeInfo(s, type)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
