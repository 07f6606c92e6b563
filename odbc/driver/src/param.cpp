// Parameter binding (SQLBindParameter, SQLBindParam, SQLSetParam,
// SQLParamOptions), the check of the bound parameters before an
// execution, and the data-at-execution dialogue of SQLParamData and
// SQLPutData. Character and binary values supplied at execution are
// streamed: the execution goes first, then each value in the pieces
// SQLPutData hands over. Others are collected by the driver and sent with
// the execution once the last one is in.
#include "param.h"

#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/describe.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/startup.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/trace.h>
#include <qlodbcproto/requests.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
constexpr int16_t kCDefault = 99;
// Lengths of this type arrive in bytes, while column sizes count characters, so the checks below
// halve them.
constexpr int16_t kCWide = -8;
// These four codes go into pendingFunction, by which a repeated call recognises the request that
// is still executing.
constexpr uint32_t kFnExecDirect = 11;
constexpr uint32_t kFnExecute = 12;
constexpr uint32_t kFnParamData = 48;
constexpr uint32_t kFnPutData = 49;

// A value collected by SQLPutData.
struct Collected {
  // Successive pieces are appended here, so the value is complete only when SQLParamData moves on.
  std::string bytes;
  // Parameters with ordinary values keep an entry with this flag off, so that an entry's index is
  // the parameter number less one.
  bool atExec = false;
  // Set by the first accepted piece or a null. SQLParamData does not go past a parameter that
  // lacks it.
  bool supplied = false;
  bool isNull = false;
  bool streamed = false;  // its pieces go to the server as they come
};

// The dialogue of one statement: mode 0 none, 1 an execution of the
// prepared statement, 2 a direct execution of `sql`.
// `stream`: the values go to the server piece by piece; `sending`: the
// execution that opens the stream runs; `next`: the parameter a pending
// request resumes on (-1: the finishing one); `info`: a 1 to report.
struct AtExec {
  std::vector<Collected> values;
  // An own copy, since the statement text is needed again at a later SQLParamData, after the call
  // that passed it has returned.
  std::string sql;
  // The value 3 is also used: a positioned operation, which is already on the server when the
  // dialogue starts.
  int mode = 0;
  // Set once all values are collected. ParamCollectedValue answers only while it is on.
  bool running = false;
  bool stream = false;
  bool sending = false;
  bool info = false;
  int32_t next = -1;
};

// The statement owns the record through an untyped pointer, so it must be freed by
// ParamAtExecRelease, which knows the type.
AtExec* dialogue(StmtRecord* s, bool create) {
  if (s->atExec == nullptr && create) s->atExec = new AtExec();
  return static_cast<AtExec*>(s->atExec);
}

// A statement without a connection or environment is treated as ODBC 3.
int32_t versionOf(const StmtRecord* s) {
  return s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
}

// Picks the list that binding, checking and execution all work on: the positioned one while its
// flag is set, then an application's own descriptor, then the statement's bindings. Without
// `create` the result may be null.
RecArray* paramList(StmtRecord* s, bool create) {
  if (s->positionedData != 0) {
    if (s->positionedList == nullptr && create) s->positionedList = RecArrayCreate(5, sizeof(DescField), 0, 0);
    return s->positionedList;
  }
  if (s->explicitApd != nullptr) return create ? DescRecordsOf(s->explicitApd, true) : s->explicitApd->records;
  return s->paramBindings;
}

int64_t* shifted(const StmtRecord* s, int64_t* p) {
  // The positioned list points at the row's own elements already.
  if (p == nullptr || s->positionedData != 0) return p;
  // The offset is read at each use, so the application can move all its bindings between
  // executions by changing one variable. It counts bytes: an offset of 64 moves the pointer by
  // eight 8-byte elements.
  const int64_t* offset = s->explicitApd != nullptr ? s->explicitApd->bindOffsetPtr : s->paramBindOffsetPtr;
  return offset == nullptr ? p : reinterpret_cast<int64_t*>(reinterpret_cast<char*>(p) + *offset);
}

// The length or indicator variable's value (null: none); applications
// may pack their rows, so it is read without alignment.
const int64_t* lengthVariable(const StmtRecord* s, const DescField& f, int64_t* value) {
  // A separate indicator wins over the length. SQLBindParameter sets both to the same address, so
  // the two differ only when they were set elsewhere.
  const int64_t* p = shifted(s, f.indicatorPtr != nullptr ? f.indicatorPtr : f.octetLengthPtr);
  if (p == nullptr) return nullptr;
  std::memcpy(value, p, sizeof *value);
  return value;
}

// SQL_LEN_DATA_AT_EXEC(n) encodes as -100 - n, so an announced length of 500 arrives as -600 and
// is caught by the second test.
bool atExecLength(int64_t n) { return n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

bool variableCType(int16_t t) { return t == SQL_C_CHAR || t == SQL_C_BINARY || t == kCWide; }

SQLRETURN refuse(StmtRecord* s, int32_t message) {
  PostStmtDiag(s, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// `message` picks the diagnostic, `textMessage` the format that takes the parameter number. Text
// beyond 127 characters is cut.
void postNumbered(StmtRecord* s, int32_t message, int32_t textMessage, uint32_t number) {
  char native[128];
  std::snprintf(native, sizeof native, DriverMessageText(textMessage), static_cast<int>(number));
  PostStmtDiag(s, message, 0, native, SQL_ERROR);
}

bool serverHolds(const ConnRecord* conn, int16_t sqlType) { return TypeIndexBySqlType(conn, sqlType) >= 0; }

// The replacement ladder of a C type: the types tried in order and the
// column size the replacement gets (0: unchanged).
struct Ladder {
  int16_t types[5];
  // How many entries of `types` count; the rest are zero and must not be tried.
  int count;
  // Where the search begins when the requested SQL type is not itself on the ladder.
  int start;
  uint32_t columnSize;
};

// Returns false for a C type without a ladder, which leaves the SQL type as it was requested. C
// type 4 begins at index 2 and so tries 4, 3, 2, never the narrower -6 or 5 before it.
bool ladderOf(int16_t cType, Ladder* l) {
  switch (cType) {
    case 4: case -16: case -18: *l = {{-6, 5, 4, 3, 2}, 5, 2, 15}; return true;
    case 5: case -15: case -17: *l = {{-6, 5, 4, 3, 2}, 5, 1, 5}; return true;
    case -2: *l = {{-2, -3, -4}, 3, 0, 0}; return true;
    case 1: case kCWide: *l = {{1, 12, -1}, 3, 0, 0}; return true;
    case 7: *l = {{7, 6, 8}, 3, 0, 0}; return true;
    case 8: *l = {{7, 6, 8}, 3, 1, 0}; return true;
    case 9: case 91: *l = {{9, 11}, 2, 0, 6}; return true;
    case 10: case 92: *l = {{10, 11}, 2, 0, 6}; return true;
    default: return false;
  }
}

// The binding itself; the positioned list while the positioned-data flag
// is set, else the parameter list.
int32_t bindInto(StmtRecord* s, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                 SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER data, SQLLEN bufferLength, SQLLEN* lengthPtr) {
  // Nothing is stored until every check has passed, so a refused bind leaves the parameter's
  // earlier binding in force.
  if (s->asyncEnable == 1 && s->pendingFlag != 0) return refuse(s, kMsgPending);
  // Parameters are numbered from 1.
  if (number == 0) return refuse(s, kMsgBadColumn);
  // Sizes and lengths are kept in 32 bits further on; a wider value would be cut without notice.
  if (columnSize > 4294967295ull || bufferLength < INT32_MIN || bufferLength > INT32_MAX) return refuse(s, kMsgRange);
  TraceChannel* trace = StmtTrace(s);
  ConnRecord* conn = s->conn;
  const int32_t version = versionOf(s);
  // Wide SQL types are bound as their narrow counterparts, so the lookups below see only those.
  int16_t type = NarrowSqlType(sqlType);
  uint32_t size = static_cast<uint32_t>(columnSize);
  if (!serverHolds(conn, type)) {
    // Date and time codes differ between ODBC versions. The code for the application's version is
    // tried before a replacement is looked for.
    if (type >= 91 && type <= 93) type = DateTimeCodeForVersion(type, version);
    Ladder l{};
    if (!serverHolds(conn, type) && ladderOf(cType, &l)) {
      // A type of the ladder itself starts it where it stands.
      int from = l.start;
      // C type 4 with SQL type 3 starts at index 3: if the server lacks 3, only 2 is left to try.
      // An SQL type outside the ladder keeps the default start.
      for (int i = 0; i < l.count; ++i)
        if (l.types[i] == type) from = i;
      int found = -1;
      // The search only moves forward, so a type ahead of the starting point is not considered
      // even when the server has it.
      for (int i = from; i < l.count && found < 0; ++i)
        if (serverHolds(conn, l.types[i])) found = i;
      if (found < 0) {
        TraceMsg(trace, "SQLBindParameter - Param #%d, Can't handle SQL Type %d.\n", number, sqlType);
        return refuse(s, kMsgNotCapable);
      }
      TraceMsg(trace, "SQLBindParameter - Param #%d, Converted apps C Type %d, SQL Type %d to drivers SQL Type %d.\n",
               number, cType, sqlType, l.types[found]);
      // A number sent as text has room for its sign, a leading zero and its point.
      if ((type == SQL_NUMERIC || type == SQL_DECIMAL) && SqlTypeIsChar(l.types[found])) size += 3;
      // Must follow the size correction, which looks at the type requested: NUMERIC with size 10
      // sent as CHAR becomes size 13.
      type = l.types[found];
      // The date and number ladders set a size of their own, since the requested one described
      // another type.
      if (l.columnSize != 0) size = l.columnSize;
    }
  }
  int32_t rc = SQL_SUCCESS;
  int32_t index = TypeIndexByTypeAndSize(conn, type, size, digits, true, false);
  const ServerTypeRow* entry = nullptr;
  // No row fits both type and size: the row for the type alone is taken, so that the checks below
  // can compare against its maximum.
  if (index < 0) index = TypeIndexBySqlType(conn, type);
  if (index >= 0 && conn->server != nullptr && static_cast<uint32_t>(index) < conn->server->typeCount)
    entry = &conn->server->types[index];
  // Types 11 and 93 go on without a row and skip the scale and size checks; any other type needs
  // one.
  if (entry == nullptr && type != 11 && type != 93) {
    TraceMsg(trace, "SQLBindParameter - cbColDef is greater then Max Precision.\n");
    return refuse(s, kMsgPrecision);
  }
  // A bound of -9999 in the type row means that side is not checked.
  if (entry != nullptr && (type == 2 || type == 3) &&
      ((entry->minimumScale != -9999 && digits < entry->minimumScale) ||
       (entry->maximumScale != -9999 && digits > entry->maximumScale)))
    return refuse(s, kMsgBadScale);
  // SQLBindParam and SQLSetParam pass this value, as they have no buffer length to give; the size
  // checks are skipped for them.
  if (bufferLength == SQL_SETPARAM_VALUE_MAX) {
    TraceMsg(trace, "SQLBindParameter - cbValueMax set to SQL_SETPARAM_VALUE_MAX\n");
  } else if (entry != nullptr) {
    // For these types the column size is not compared with the server's maximum.
    static const int16_t kUnlimited[] = {-7, -6, 5, 4, -5, 7, 6, 8, 9, 91, 10, 92, 11, 93, -11, 2, -1, -4};
    bool unlimited = false;
    for (int16_t t : kUnlimited) unlimited = unlimited || t == type;
    if (type == 12) {
      // A VARCHAR above its maximum is sent as it is, with a warning.
      if (size > entry->columnSize + 1) {
        TraceMsg(trace, "SQLBindParameter - cbColDef is greater then Max Precision.\n");
        PostStmtDiag(s, kMsgPrecision, 0, nullptr, SQL_SUCCESS_WITH_INFO);
        rc = SQL_SUCCESS_WITH_INFO;
      }
    } else if (!unlimited && size > entry->columnSize) {
      TraceMsg(trace, "SQLBindParameter - cbColDef is greater then Max Precision.\n");
      return refuse(s, kMsgPrecision);
    }
  }
  // Resolved only now because it depends on the final SQL type. SQL_C_DEFAULT therefore has no
  // ladder above.
  if (cType == kCDefault) cType = DefaultCTypeForSqlType(type, version, 0);
  // The conversion check is made with the narrow character type in place of the wide one.
  const int16_t convertFrom = cType == kCWide ? SQL_C_CHAR : cType;
  if (ConversionSupported(convertFrom, 0, type) == 0) {
    TraceMsg(trace, "SQLBindParameter - Conversion not support: C Type %d to SQL Type %d.\n", cType, type);
    return refuse(s, kMsgNoConversion);
  }
  RecArray* list = paramList(s, true);
  if (list == nullptr) return refuse(s, kMsgNoMemory);
  DescField f = DescFieldNew();
  f.present = 1;
  f.paramFlags = kParamBound;
  f.paramType = ioType;
  f.decimalDigits = digits;
  f.scale = digits;
  f.dataPtr = data;
  // dataPtr is moved from set to set by RunParamSets. This copy stays at the address the
  // application bound, which SQLParamData returns as its token.
  f.boundData = data;
  f.paramNumber = number;
  f.conciseType = cType;
  f.type = cType;
  f.sqlType = type;
  f.octetLength = bufferLength;
  f.columnSize = size;
  f.octetLengthPtr = reinterpret_cast<int64_t*>(lengthPtr);
  f.indicatorPtr = reinterpret_cast<int64_t*>(lengthPtr);
  DescDefaultPrecision(&f);
  // Binding a number again replaces the earlier entry.
  if (RecArraySetAt(list, &f, number - 1u) != kRecOk) return refuse(s, kMsgNoMemory);
  return rc;
}

// Clearing belongs here and not in bindInto, because ParamBindPositioned calls bindInto several
// times within one operation and must keep the diagnostics already posted.
int32_t bindParameter(StmtRecord* s, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                      SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER data, SQLLEN bufferLength,
                      SQLLEN* lengthPtr) {
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  return bindInto(s, number, ioType, cType, sqlType, columnSize, digits, data, bufferLength, lengthPtr);
}

// Bytes of a value that is not supplied at execution.
bool valueLength(StmtRecord* s, const DescField& f, const int64_t* length, uint32_t number, int64_t* out) {
  // Results are in characters for the wide type and in bytes for the others, to match the bound
  // column size.
  const int16_t t = f.conciseType;
  const void* data = f.dataPtr;
  if (t == SQL_C_CHAR || t == kCWide || t == SQL_C_BINARY) {
    if (length == nullptr || *length == SQL_NTS) {
      // Binary data has no terminator to search for, so it cannot do without a length variable.
      if (t == SQL_C_BINARY && length == nullptr) {
        postNumbered(s, kMsgBadLength, kMsgParamNullPointer, number);
        return false;
      }
      if (t == kCWide) {
        size_t n = 0;
        while (data != nullptr && static_cast<const char16_t*>(data)[n] != 0) ++n;
        *out = static_cast<int64_t>(n);
      } else {
        *out = data != nullptr ? static_cast<int64_t>(std::strlen(static_cast<const char*>(data))) : 0;
      }
      return true;
    }
    // 10 bytes of wide text count as 5 characters. The negative lengths left at this point, such
    // as SQL_DEFAULT_PARAM, count as 0.
    if (*length >= 0) {
      *out = t == kCWide ? *length / 2 : *length;
      return true;
    }
    *out = 0;
    return true;
  }
  *out = CTypeFixedSize(data, t);
  return true;
}

// Tells ParamCheck when the server described the parameter as a date or time; its text is then not
// held to the bound column size. Without a description the answer is false and the length check
// applies.
bool describedDateTime(const StmtRecord* s, uint32_t number) {
  if (s->paramDescs == nullptr || number == 0 || number > RecArrayCount(s->paramDescs)) return false;
  const auto* e = static_cast<const ParamDescEntry*>(s->paramDescs->slots[number - 1]);
  const int16_t t = TypeSqlOfIndex(s->conn, e->serverTypeIndex);
  return (t >= 9 && t <= 11) || (t >= 91 && t <= 93);
}
}  // namespace

int16_t NarrowSqlType(int16_t sqlType) {
  switch (sqlType) {
    case SQL_WCHAR: return SQL_CHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    default: return sqlType;
  }
}

int32_t ParamBindPositioned(StmtRecord* s, uint16_t number, int16_t cType, int16_t sqlType, uint32_t columnSize,
                            int16_t digits, void* data, int64_t bufferLength, int64_t* lengthPtr) {
  const uint32_t flag = s->positionedData;
  // The flag makes bindInto pick the positioned list, and its old value is put back afterwards so
  // that binding alone does not start a positioned operation.
  s->positionedData = 1;
  const int32_t rc = bindInto(s, number, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits, data, bufferLength,
                              reinterpret_cast<SQLLEN*>(lengthPtr));
  s->positionedData = flag;
  // Keeps the highest number bound, which ParamCheck uses as its count. A number left out below it
  // is reported there as unbound.
  if (rc != SQL_ERROR && number > s->positionedCount) s->positionedCount = number;
  return rc;
}

void ParamPositionedEnds(StmtRecord* s) {
  if (s->rowStatusPtr != nullptr && s->rowStatusInternal != nullptr) {
    // A bulk operation covers the whole rowset size, where 0 means one row; others cover only the
    // rows fetched.
    uint32_t n = s->bulkData != 0 ? (s->rowArraySize != 0 ? s->rowArraySize : 1) : s->rowsInRowset;
    // The internal array may be shorter than the rowset, and the copy must not read past it.
    if (n > s->rowStatusCapacity) n = s->rowStatusCapacity;
    std::memcpy(s->rowStatusPtr, s->rowStatusInternal, n * sizeof(uint16_t));
  }
  s->positionedData = 0;
  s->bulkData = 0;
  RecArrayDestroy(s->positionedList);
  s->positionedList = nullptr;
  s->positionedCount = 0;
}

// Decides how an execution proceeds: SQL_SUCCESS lets it run now, SQL_NEED_DATA opens a dialogue
// for SQLParamData, and SQL_ERROR stops it. The loop goes on after a bad parameter, so one call
// reports the problems of all of them.
int32_t ParamCheck(StmtRecord* s, const char* direct) {
  const bool positioned = s->positionedData != 0;
  const uint32_t count = positioned ? s->positionedCount : s->paramCount;
  s->currentDataAtExecParam = -1;
  s->needData = kNeedDataNone;
  if (count == 0) return SQL_SUCCESS;
  RecArray* list = paramList(s, false);
  bool unbound = false, failed = false, needed = false;
  std::vector<Collected> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t number = i + 1;
    DescField* f = DescFieldAt(list, number);
    if (f == nullptr || (f->paramFlags & kParamBound) == 0) {
      postNumbered(s, kMsgUnbound, kMsgParamUnbound, number);
      unbound = true;
      continue;
    }
    int64_t lengthValue = 0;
    const int64_t* length = lengthVariable(s, *f, &lengthValue);
    const bool atExec = length != nullptr && atExecLength(*length);
    if (f->boundData == nullptr && length != nullptr && !atExec && *length != SQL_NULL_DATA) {
      // Without a data pointer, a length of 0 or SQL_DEFAULT_PARAM can still make sense. A length
      // of 5 or SQL_NTS promises data that is not there.
      if (*length != 0 && *length != SQL_DEFAULT_PARAM) {
        postNumbered(s, kMsgUnbound, kMsgParamUnbound, number);
        unbound = true;
        continue;
      }
    }
    values[i].atExec = atExec;
    needed = needed || atExec;
    // Zero length with no data is an empty text or binary value, but a fixed-size type has no
    // empty value.
    if (f->dataPtr == nullptr && !atExec && length != nullptr && *length == 0 && !variableCType(f->conciseType)) {
      PostStmtDiag(s, kMsgBadLength, 0, DriverMessageText(kMsgParamLength), SQL_ERROR);
      failed = true;
      continue;
    }
    // Only the listed negative values have a meaning for variable types; -7, for example, is
    // refused.
    if (length != nullptr && *length < 0 && *length != SQL_NULL_DATA && *length != SQL_NTS &&
        *length != SQL_DEFAULT_PARAM && !atExec && variableCType(f->conciseType)) {
      PostStmtDiag(s, kMsgBadLength, 0, DriverMessageText(kMsgParamNullPointer), SQL_ERROR);
      failed = true;
      continue;
    }
    // Values that come later, only come back, or are null have no length to compare.
    if (atExec || f->paramType == SQL_PARAM_OUTPUT || (length != nullptr && *length == SQL_NULL_DATA)) continue;
    int64_t n = 0;
    if (!valueLength(s, *f, length, number, &n)) {
      failed = true;
      continue;
    }
    const bool counted = length == nullptr || *length > 0 || *length == SQL_NTS;
    // With column size 10, a text of 12 characters is too long. A column size of 0 means no limit,
    // and lengths of 0 or SQL_DEFAULT_PARAM are not compared.
    if (CharPairing(f->conciseType == kCWide ? SQL_C_CHAR : f->conciseType, f->sqlType) && counted &&
        f->columnSize != 0 && n > static_cast<int64_t>(f->columnSize) && !describedDateTime(s, number)) {
      postNumbered(s, kMsgTooLong, kMsgParamTooLong, number);
      failed = true;
    }
  }
  if (unbound || failed) return SQL_ERROR;
  if (!needed) {
    // Drops what an earlier dialogue left behind, so that ParamCollectedValue cannot serve old
    // values to this execution.
    ParamAtExecRelease(s);
    return SQL_SUCCESS;
  }
  // Character and binary values stream when the execution can go ahead of
  // them: one parameter set, no output, a synchronous statement.
  // A positioned operation's columns wait on the server already.
  bool stream = s->protocol != nullptr && s->asyncEnable != 1 &&
                (positioned || (s->paramsetSize <= 1 && StmtParamSets(s).sets <= 1));
  for (uint32_t i = 0; i < count && stream; ++i) {
    const DescField* f = DescFieldAt(list, i + 1);
    // One parameter with output is enough to have all the values collected instead.
    if (f->paramType != SQL_PARAM_INPUT) stream = false;
    // Wide characters are not streamed either: putData gathers them like fixed-size values.
    if (values[i].atExec && f->conciseType != SQL_C_CHAR && f->conciseType != SQL_C_BINARY) stream = false;
  }
  AtExec* d = dialogue(s, true);
  d->values = std::move(values);
  // A positioned operation takes precedence; otherwise the presence of a statement text tells a
  // direct execution from a prepared one.
  d->mode = positioned ? 3 : direct != nullptr ? 2 : 1;
  d->sql = direct != nullptr ? direct : "";
  d->running = false;
  d->stream = stream;
  d->sending = false;
  d->info = false;
  d->next = -1;
  // Zero tells ParamDataRequest that the execution has not been sent yet.
  s->dataAtExecActive = 0;
  return SQL_NEED_DATA;
}

// Lets the execution fetch what SQLPutData gathered. False means the value has to come from the
// binding. The pointer leads into the dialogue's own storage and ends with ParamAtExecRelease.
bool ParamCollectedValue(StmtRecord* s, uint32_t number, const char** data, size_t* size, bool* isNull) {
  AtExec* d = dialogue(s, false);
  if (d == nullptr || !d->running || number == 0 || number > d->values.size()) return false;
  const Collected& c = d->values[number - 1];
  // A streamed value is already on the server, so there are no bytes here to give.
  if (!c.atExec || c.streamed) return false;
  *data = c.bytes.data();
  *size = c.bytes.size();
  *isNull = c.isNull || !c.supplied;
  return true;
}

// True while the dialogue itself calls SQLExecute or SQLExecDirect, which tells such an inner call
// from one made by the application.
bool ParamDialogueRunning(const StmtRecord* s) {
  const auto* d = static_cast<const AtExec*>(s->atExec);
  return d != nullptr && (d->running || d->sending);
}

// Every pointer to the dialogue is dead after this, so callers must read what they still need from
// it beforehand.
void ParamAtExecRelease(StmtRecord* s) {
  delete static_cast<AtExec*>(s->atExec);
  s->atExec = nullptr;
}

// Runs the statement once per parameter set by moving the bound pointers from row to row, so `run`
// sees a single set each time. The pointers are changed in the shared list and must be put back
// before returning.
int32_t RunParamSets(StmtRecord* s, const std::function<int32_t(StmtRecord*)>& run) {
  const ParamSetView view = StmtParamSets(s);
  const uint32_t sets = view.sets;
  const uint32_t bindType = view.bindType;
  RecArray* list = paramList(s, false);
  const uint32_t count = list != nullptr ? RecArrayCount(list) : 0;
  struct Saved {
    void* data;
    int64_t* octet;
    int64_t* indicator;
  };
  std::vector<Saved> saved(count);
  for (uint32_t i = 0; i < count; ++i) {
    const DescField* f = DescFieldAt(list, i + 1);
    if (f != nullptr) saved[i] = {f->dataPtr, f->octetLengthPtr, f->indicatorPtr};
  }
  auto shift = [](void* p, size_t by) -> void* { return p == nullptr ? nullptr : static_cast<char*>(p) + by; };
  int32_t result = SQL_SUCCESS;
  uint32_t processed = 0;
  int64_t rows = 0;  // the row count covers every set
  // The server takes one set per execution meanwhile.
  auto serverSets = [s](uint32_t n) {
    return s->protocol == nullptr ||
           LnaSetStmtAttrSP(s->protocol, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<const void*>(uintptr_t{n}), 4, 4) ==
               kLnaSuccess;
  };
  // Done before any pointer has moved, so a failure can return with nothing to restore.
  if (!serverSets(1)) {
    PostStmtDiag(s, kMsgGeneral, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  for (uint32_t r = 0; r < sets; ++r) {
    if (view.operations != nullptr && view.operations[r] == SQL_PARAM_IGNORE) {
      // An ignored set is marked unused and does not count as processed.
      if (s->paramStatusPtr != nullptr) s->paramStatusPtr[r] = SQL_PARAM_UNUSED;
      continue;
    }
    for (uint32_t i = 0; i < count; ++i) {
      DescField* f = DescFieldAt(list, i + 1);
      if (f == nullptr) continue;
      // Row-wise binding uses the row size for both steps: with a bindType of 48, set 3 lies 144
      // bytes on. Column-wise, a buffer length of 20 puts its data 60 bytes on and its length 24.
      size_t element = bindType;
      size_t lengthElement = bindType;
      if (bindType == 0) {
        element = f->octetLength > 0 ? static_cast<size_t>(f->octetLength) : CTypeFixedSize(nullptr, f->conciseType);
        lengthElement = sizeof(int64_t);
      }
      f->dataPtr = shift(saved[i].data, element * r);
      f->octetLengthPtr = static_cast<int64_t*>(shift(saved[i].octet, lengthElement * r));
      f->indicatorPtr = static_cast<int64_t*>(shift(saved[i].indicator, lengthElement * r));
    }
    const int32_t rc = run(s);
    // A failing set counts as processed too.
    ++processed;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) rows += s->rowCount;
    if (s->paramStatusPtr != nullptr)
      s->paramStatusPtr[r] = rc == SQL_SUCCESS ? SQL_PARAM_SUCCESS : rc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_ERROR;
    // A warning in one set stays the overall result even when later sets succeed; only a failure
    // replaces it.
    if (rc == SQL_SUCCESS_WITH_INFO) result = SQL_SUCCESS_WITH_INFO;
    // Any other result, SQL_NO_DATA included, ends the run, and the sets after it are reported as
    // unused.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      result = rc;
      for (uint32_t q = r + 1; q < sets && s->paramStatusPtr != nullptr; ++q) s->paramStatusPtr[q] = SQL_PARAM_UNUSED;
      break;
    }
  }
  // Also reached after a failed set. Without it the next execution would start from the last row's
  // addresses.
  for (uint32_t i = 0; i < count; ++i) {
    DescField* f = DescFieldAt(list, i + 1);
    if (f != nullptr) {
      f->dataPtr = saved[i].data;
      f->octetLengthPtr = saved[i].octet;
      f->indicatorPtr = saved[i].indicator;
    }
  }
  if (s->paramsProcessedPtr != nullptr) *static_cast<SQLULEN*>(s->paramsProcessedPtr) = processed;
  s->rowCount = rows;
  serverSets(sets);
  return result;
}

namespace {
// The parameter-data request; a positioned operation's carries its row and
// gets the rows' statuses back.
int32_t paramDataCall(StmtRecord* s, const AtExec* d, uint32_t* number) {
  // Only a positioned operation fills rowStatusInternal, which ParamPositionedEnds later copies to
  // the application. Its row is 0 for a bulk operation.
  if (d->mode != 3) return LnaParamDataSP(s->protocol, number, 0, 0, nullptr, 0);
  return LnaParamDataSP(s->protocol, number, 1, s->bulkData != 0 ? 0 : s->savedSetPos[0], s->rowStatusInternal,
                        s->rowStatusCapacity);
}
}  // namespace

// Asks the server to accept the value of parameter `index`, counted from 0, and returns
// SQL_SUCCESS once it does. The server counts from 1: index 2 must be answered with number 3, or
// the two sides are out of step and the request is refused.
int32_t ParamDataRequest(StmtRecord* s, uint32_t index) {
  AtExec* d = dialogue(s, false);
  if (d == nullptr || s->protocol == nullptr) {
    PostStmtDiag(s, kMsgPending, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  if (d->mode == 3) s->dataAtExecActive = 1;  // the operation itself is on the server
  if (s->dataAtExecActive == 0) {
    // The execution goes first, once, with the streamed values marked as
    // coming later.
    d->sending = true;
    const std::string sql = d->sql;
    const SQLRETURN rc = d->mode == 2 ? SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                                      SQL_NTS)
                                      : SQLExecute(s);
    d->sending = false;
    // SQL_NEED_DATA is the expected answer. Anything else goes to the caller with dataAtExecActive
    // still 0, so a repeated call after SQL_STILL_EXECUTING goes through the execution again.
    if (rc != SQL_NEED_DATA) return rc;
    s->dataAtExecActive = 1;
  }
  uint32_t number = 0;
  int32_t rc = MapServerResult(s, paramDataCall(s, d, &number));
  if (rc == SQL_NEED_DATA) {
    // The server must ask for the parameter whose value is coming.
    if (number != index + 1) {
      PostStmtDiag(s, kMsgPending, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    rc = SQL_SUCCESS;
  }
  return rc;
}

namespace {
// The dialogue fails: the statement back to prepared or allocated.
SQLRETURN dialogueFails(StmtRecord* s, int32_t message) {
  // The tests on dataAtExecActive and positionedData must come before those fields are cleared,
  // since they decide what there is to close.
  PostStmtDiag(s, message, 0, nullptr, SQL_ERROR);
  // A stream already open on the server is closed with it.
  if (s->dataAtExecActive != 0 && s->protocol != nullptr) LnaFreeStmtSP(s->protocol, 0);
  if (s->positionedData != 0) ParamPositionedEnds(s);
  StmtFreeParamEntries(s);
  if (s->protocol != nullptr) LnaFreeParamLists(s->protocol);
  s->dataAtExecActive = 0;
  ParamAtExecRelease(s);
  s->needData = kNeedDataNone;
  s->currentDataAtExecParam = -1;
  StmtCursorReset(s);
  return SQL_ERROR;
}

// The dialogue is over: its state and the execution's parameter copies go.
void dialogueEnds(StmtRecord* s) {
  // Deletes the dialogue, so callers must not use their pointer to it afterwards. needData is left
  // to them, because it differs between success and failure.
  if (s->positionedData != 0) ParamPositionedEnds(s);
  StmtFreeParamEntries(s);
  if (s->protocol != nullptr) LnaFreeParamLists(s->protocol);
  ParamAtExecRelease(s);
  s->dataAtExecActive = 0;
  s->currentDataAtExecParam = -1;
}

// Records or clears the pending request and hands the result back unchanged, so it can wrap a
// call.
int32_t pendingOn(StmtRecord* s, int32_t rc, uint32_t function) {
  if (rc == SQL_STILL_EXECUTING) {
    s->pendingFlag = 1;
    s->pendingFunction = function;
  } else {
    s->pendingFlag = 0;
    s->pendingFunction = 0;
  }
  return rc;
}

// The last step of a streamed execution: the server runs the statement with
// every value in and answers with its row count.
int32_t finishStream(StmtRecord* s, AtExec* d) {
  uint32_t count = 0;
  int32_t rc = MapServerResult(s, paramDataCall(s, d, &count));
  // The dialogue is kept, and `next` is still -1, so a repeated SQLParamData comes back to this
  // step.
  if (rc == SQL_STILL_EXECUTING) return pendingOn(s, rc, kFnParamData);
  pendingOn(s, rc, kFnParamData);
  // Read now because dialogueEnds deletes the record.
  const bool info = d->info;
  if (d->mode == 3) {
    // A positioned operation keeps its cursor, row count and parameter state.
    dialogueEnds(s);
    s->needData = kNeedDataSupplied;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) StmtCursorReset(s);
    return rc == SQL_SUCCESS && info ? SQL_SUCCESS_WITH_INFO : rc;
  }
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    // For the finishing request the output number is the count of affected rows, not a parameter
    // number.
    s->rowCount = count;
    StmtExecutedConnState(s);
  }
  // Always 1, since an execution with several parameter sets is not streamed.
  if (s->paramsProcessedPtr != nullptr) *static_cast<SQLULEN*>(s->paramsProcessedPtr) = 1;
  if (s->paramStatusPtr != nullptr)
    s->paramStatusPtr[0] = rc == SQL_SUCCESS ? SQL_PARAM_SUCCESS
                           : rc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_ERROR;
  dialogueEnds(s);
  s->needData = kNeedDataSupplied;
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NEED_DATA) StmtCursorReset(s);
  // A warning given while a parameter was opened would otherwise be lost behind a plain success.
  return rc == SQL_SUCCESS && info ? SQL_SUCCESS_WITH_INFO : rc;
}

// Parameter `index` of a streamed execution opened on the server, the
// execution itself sent first when it has not gone yet.
SQLRETURN openStreamed(StmtRecord* s, AtExec* d, uint32_t index, SQLPOINTER* token) {
  const int32_t rc = ParamDataRequest(s, index);
  // The caller has set `next`, so the repeated SQLParamData resumes on the same parameter.
  if (rc == SQL_STILL_EXECUTING) return static_cast<SQLRETURN>(pendingOn(s, rc, kFnParamData));
  pendingOn(s, rc, kFnParamData);
  if (rc == SQL_ERROR) {
    dialogueEnds(s);
    s->needData = kNeedDataNone;
    StmtCursorReset(s);
    return SQL_ERROR;
  }
  Collected& c = d->values[index];
  c.streamed = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
  // Kept for the end of the dialogue, as this call must answer SQL_NEED_DATA and cannot report the
  // warning itself.
  if (rc == SQL_SUCCESS_WITH_INFO) d->info = true;
  // The parameter starts afresh, so SQLPutData has to supply it before the dialogue can move on.
  c.bytes.clear();
  c.supplied = false;
  c.isNull = false;
  const DescField* f = DescFieldAt(paramList(s, false), index + 1);
  if (token != nullptr) *token = f != nullptr ? f->boundData : nullptr;
  s->needData = kNeedDataWaiting;
  return SQL_NEED_DATA;
}

// The execution with every value in; one still running is finished by
// calling SQLParamData again.
SQLRETURN runWithValues(SQLHSTMT handle, StmtRecord* s, AtExec* d) {
  // The text is copied out so that it stays in place whatever the execution does to the dialogue.
  const std::string sql = d->sql;
  SQLRETURN rc = d->mode == 2 ? SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                              SQL_NTS)
                              : SQLExecute(handle);
  if (rc == SQL_STILL_EXECUTING) {
    // The collected values are still needed, so the dialogue stays. The pending request is put
    // under SQLParamData's code, as that is the call the application will repeat.
    s->pendingFunction = kFnParamData;
    return rc;
  }
  // The values go after a failure as well; a new attempt starts with a new execution.
  ParamAtExecRelease(s);
  s->currentDataAtExecParam = -1;
  return rc;
}

// Moves the dialogue on by one parameter per call. It first resumes a request still executing,
// then checks that the current value was supplied, then either asks for the next one or, when none
// is left, finishes the execution.
SQLRETURN paramData(SQLHSTMT handle, SQLPOINTER* token) {
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  AtExec* d = dialogue(s, false);
  if (s->pendingFlag != 0 && s->pendingFunction == kFnParamData && d != nullptr && d->stream) {
    // The request that answered "still executing" is asked again.
    if (d->next < 0) return static_cast<SQLRETURN>(finishStream(s, d));
    return openStreamed(s, d, static_cast<uint32_t>(d->next), token);
  }
  if (s->pendingFlag != 0 && s->pendingFunction == kFnParamData && d != nullptr && d->running) {
    // The execution with every value in is asked again.
    s->pendingFunction = d->mode == 2 ? kFnExecDirect : kFnExecute;
    return runWithValues(handle, s, d);
  }
  if (s->asyncEnable == 1 && s->pendingFlag != 0) return dialogueFails(s, kMsgPending);
  if (d == nullptr || d->mode == 0) return refuse(s, kMsgPending);
  if (d->mode == 3 && s->positionedData == 0) {
    // The cursor closed under a positioned dialogue: nothing waits any more.
    ParamAtExecRelease(s);
    return refuse(s, kMsgPending);
  }
  const int32_t current = s->currentDataAtExecParam;
  // Moving on without a single SQLPutData ends the whole dialogue, not just this call.
  if (current >= 0 && !d->values[static_cast<uint32_t>(current)].supplied) return dialogueFails(s, kMsgPending);
  if (d->stream) {
    // Entries with ordinary values are passed over: if parameters 1 and 3 are supplied at
    // execution, the index goes from 0 to 2.
    uint32_t i = current < 0 ? 0 : static_cast<uint32_t>(current) + 1;
    while (i < d->values.size() && !d->values[i].atExec) ++i;
    if (i == d->values.size()) {
      // Marks the finishing request, in case it is still executing and has to be resumed.
      d->next = -1;
      return static_cast<SQLRETURN>(finishStream(s, d));
    }
    // Set before the request goes out, since it may answer that it is still executing.
    d->next = static_cast<int32_t>(i);
    s->currentDataAtExecParam = d->next;
    return openStreamed(s, d, i, token);
  }
  RecArray* list = paramList(s, false);
  for (uint32_t i = current < 0 ? 0 : static_cast<uint32_t>(current) + 1; i < d->values.size(); ++i) {
    if (!d->values[i].atExec) continue;
    // SQLPutData finds its target through this index, so it must be set before the application is
    // asked for data.
    s->currentDataAtExecParam = static_cast<int32_t>(i);
    s->needData = kNeedDataWaiting;
    d->values[i].bytes.clear();
    const DescField* f = DescFieldAt(list, i + 1);
    if (token != nullptr) *token = f != nullptr ? f->boundData : nullptr;
    return SQL_NEED_DATA;
  }
  // Every value is in: the execution runs with them.
  d->running = true;
  // From here SQLPutData is refused, as it accepts data only while a value is awaited.
  s->needData = kNeedDataSupplied;
  return runWithValues(handle, s, d);
}

// Takes one piece for the parameter SQLParamData last asked for. A streamed piece is forwarded at
// once; others are checked and appended to the value. A refused piece leaves the bytes gathered so
// far as they were.
SQLRETURN putData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  if (length < INT32_MIN || length > INT32_MAX) return refuse(s, kMsgRange);
  AtExec* d = dialogue(s, false);
  // The data are taken from the repeated call's arguments, so the application has to pass the same
  // piece again.
  if (s->pendingFlag != 0 && s->pendingFunction == kFnPutData && d != nullptr && s->currentDataAtExecParam >= 0) {
    // The piece that answered "still executing" is sent again.
    const uint32_t index = static_cast<uint32_t>(s->currentDataAtExecParam);
    const int32_t rc = pendingOn(s, PutLongDataRequest(s, index, data, static_cast<int32_t>(length)), kFnPutData);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) d->values[index].supplied = true;
    return static_cast<SQLRETURN>(rc);
  }
  if (s->asyncEnable == 1 && s->pendingFlag != 0) return refuse(s, kMsgPending);
  // Only valid between an SQL_NEED_DATA from SQLParamData and the next call to it.
  if (d == nullptr || d->mode == 0 || s->needData != kNeedDataWaiting || s->currentDataAtExecParam < 0)
    return refuse(s, kMsgPending);
  // Null data with a negative length is not refused yet, because SQL_NULL_DATA may come with any
  // pointer.
  if (data != nullptr && length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) return refuse(s, kMsgBadLength);
  const uint32_t number = static_cast<uint32_t>(s->currentDataAtExecParam) + 1;
  const DescField* f = DescFieldAt(paramList(s, false), number);
  if (f == nullptr) return refuse(s, kMsgPending);
  Collected& c = d->values[number - 1];
  const int16_t t = f->conciseType;
  if (c.supplied && !variableCType(t)) {
    // One piece only for a value of fixed size.
    PostStmtContextDiag(s, kMsgNumericRange, 0, nullptr, kDiagContextPutDataPiece, SQL_ERROR);
    return SQL_ERROR;
  }
  if (c.streamed) {
    // The piece goes to the server as it is.
    const int32_t rc = pendingOn(s, PutLongDataRequest(s, number - 1, data, static_cast<int32_t>(length)), kFnPutData);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) c.supplied = true;
    return static_cast<SQLRETURN>(rc);
  }
  // A value declared null takes no further pieces.
  if (c.isNull) return refuse(s, kMsgPending);
  int64_t boundValue = 0;
  const int64_t* bound = lengthVariable(s, *f, &boundValue);
  // There are three ways to say null: the length argument, the bound length variable as it reads
  // now, or no data with length 0. A non-null pointer with length 0 gives an empty value instead.
  if (length == SQL_NULL_DATA || (bound != nullptr && *bound == SQL_NULL_DATA) || (data == nullptr && length == 0)) {
    c.isNull = true;
    c.supplied = true;
    return SQL_SUCCESS;
  }
  if (data == nullptr) return refuse(s, kMsgBadLength);
  int64_t n = length;
  if (!variableCType(t)) {
    // The length argument is ignored for fixed-size types.
    n = CTypeFixedSize(data, t);
  } else if (length == SQL_NTS) {
    if (t == kCWide) {
      size_t u = 0;
      while (static_cast<const char16_t*>(data)[u] != 0) ++u;
      // Kept in bytes, like the lengths the application passes.
      n = static_cast<int64_t>(u * 2);
    } else {
      n = static_cast<int64_t>(std::strlen(static_cast<const char*>(data)));
    }
  }
  // Added in 64 bits, so the sum cannot wrap before it is compared with the limit.
  const int64_t total = static_cast<int64_t>(c.bytes.size()) + n;
  if (total > INT32_MAX) return refuse(s, kMsgTooMuch);
  // Values of a sized character or binary type stay within the bound size.
  const int16_t st = f->sqlType;
  const bool sized = st == SQL_CHAR || st == SQL_VARCHAR || st == SQL_BINARY || st == SQL_VARBINARY;
  // Wide text counts two bytes to a character: with column size 10, a total of 20 bytes fits and
  // 22 bytes, 11 characters, is refused. The test covers all the pieces so far, not just this one.
  const int64_t units = t == kCWide ? total / 2 : total;
  if (variableCType(t) && sized && f->columnSize != 0 && units > static_cast<int64_t>(f->columnSize))
    return refuse(s, kMsgTooLong);
  // Running out of memory becomes an ordinary diagnostic, and the dialogue stays open.
  try {
    c.bytes.append(static_cast<const char*>(data), static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return refuse(s, kMsgNoMemory);
  }
  // Set last, so a refused first piece does not count as a supplied value.
  c.supplied = true;
  return SQL_SUCCESS;
}
}  // namespace

extern "C" {

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                   SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER data,
                                   SQLLEN bufferLength, SQLLEN* lengthPtr) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = StmtTrace(s);
  TraceEnter(trace, "SQLBindParameter(0x%08lx, %u, %d, %d, %d, %lu, %d, 0x%08lx, %lu, 0x%08lx)", TraceBits(handle),
             number, ioType, cType, sqlType, static_cast<unsigned long>(columnSize), digits, TraceBits(data),
             static_cast<unsigned long>(bufferLength), TraceBits(lengthPtr));
  return static_cast<SQLRETURN>(StmtTraced(
      trace, "SQLBindParameter",
      bindParameter(s, number, ioType, cType, sqlType, columnSize, digits, data, bufferLength, lengthPtr)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLBindParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType,
                               SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER data, SQLLEN* lengthPtr) {
  QL_ODBC_TRY
  return SQLBindParameter(handle, number, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits, data,
                          SQL_SETPARAM_VALUE_MAX, lengthPtr);
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Unlike SQLBindParam it binds for input and output, so ParamCheck does not stream an execution
// that has such a parameter.
SQLRETURN SQL_API SQLSetParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType,
                              SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER data, SQLLEN* lengthPtr) {
  QL_ODBC_TRY
  return SQLBindParameter(handle, number, SQL_PARAM_INPUT_OUTPUT, cType, sqlType, columnSize, digits, data,
                          SQL_SETPARAM_VALUE_MAX, lengthPtr);
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLParamOptions(SQLHSTMT handle, SQLULEN rows, SQLULEN* processed) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  const SQLRETURN rc = SQLSetStmtAttr(handle, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
  // A refused set size leaves the processed pointer as it was.
  if (rc == SQL_ERROR) return rc;
  const SQLRETURN p = SQLSetStmtAttr(handle, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0);
  return p == SQL_ERROR ? p : rc;
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER* token) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = StmtTrace(s);
  TraceEnter(trace, "SQLParamData(0x%08lx, 0x%08lx)", TraceBits(handle), TraceBits(token));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLParamData", paramData(handle, token)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = StmtTrace(s);
  TraceEnter(trace, "SQLPutData(0x%08lx, 0x%08lx, %ld)", TraceBits(handle), TraceBits(data), static_cast<long>(length));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLPutData", putData(handle, data, length)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
