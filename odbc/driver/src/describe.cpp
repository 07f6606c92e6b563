// Result description entry points and the type routines the statement
// calls share.
#include <qlodbcdrv/describe.h>

#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/trace.h>
#include <qlodbcbase/textutil.h>

// The manager's declarations, with the visibility of exports.
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// ---------------------------------------------------------------------------
// The data-type table

namespace {
// A non-null result promises both the server state and its type array, so the lookups that go
// through here test one pointer before they index the table.
const ConnServerState* serverOf(const ConnRecord* conn) {
  return conn != nullptr && conn->server != nullptr && conn->server->types != nullptr ? conn->server : nullptr;
}
}  // namespace

// Returns the first match among the leading serverTypeCount rows, not the whole table, or -1 when
// there is no type table or no match. The index is valid for `types` and `cTypeMap` alike, which
// run in parallel.
int32_t TypeIndexBySqlType(const ConnRecord* conn, int16_t sqlType) {
  const ConnServerState* s = serverOf(conn);
  if (s == nullptr) return -1;
  // Under any version but 3 the date and time codes are looked up by their older numbers: 91, 92
  // and 93 become 9, 10 and 11 (93 - 82 = 11).
  if (s->odbcVersion != 3 && sqlType >= 91 && sqlType <= 93) sqlType = static_cast<int16_t>(sqlType - 82);
  for (uint32_t i = 0; i < s->serverTypeCount; ++i)
    if (static_cast<int16_t>(s->cTypeMap[i][0]) == sqlType) return static_cast<int32_t>(i);
  return -1;
}

// Picks the first row of the type that can hold the size and scale. With rows of sizes 10 and 255,
// a request for 100 returns the second row. Table order decides between several fitting rows, and
// `all` widens the search from serverTypeCount to typeCount rows.
int32_t TypeIndexByTypeAndSize(const ConnRecord* conn, int16_t sqlType, uint32_t size, int16_t scale, bool all,
                               bool wantUnsigned) {
  const ConnServerState* s = serverOf(conn);
  if (s == nullptr) return -1;
  const uint32_t n = all ? s->typeCount : s->serverTypeCount;
  int32_t first = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const ServerTypeRow& t = s->types[i];
    if (t.sqlType != sqlType) continue;
    // Flag 0x20 is needed only when the caller wants unsigned; without that wish, rows of both
    // sorts qualify.
    if (wantUnsigned && (t.flags & 0x20) == 0) continue;
    // Remembers the first row of the right type as a fallback. With sizes 10 and 255, a request
    // for 300 still returns the first row, so a result of 0 or more does not prove that the value
    // fits; -1 means the type has no usable row at all.
    if (first < 0) first = static_cast<int32_t>(i);
    if (t.columnSize2 >= size && t.maximumScale >= scale) return static_cast<int32_t>(i);
  }
  return first;
}

// Both the type code and the name must match, the name without regard to case. The search covers
// the full typeCount rows, so it can return an index that TypeIndexBySqlType would not reach.
int32_t TypeIndexByTypeAndName(const ConnRecord* conn, int16_t sqlType, const char* name) {
  const ConnServerState* s = serverOf(conn);
  if (s == nullptr || name == nullptr) return -1;
  for (uint32_t i = 0; i < s->typeCount; ++i) {
    const ServerTypeRow& t = s->types[i];
    if (t.sqlType == sqlType && t.typeName != nullptr && strcasecmp(t.typeName, name) == 0)
      return static_cast<int32_t>(i);
  }
  return -1;
}

int16_t TypeSqlOfIndex(const ConnRecord* conn, int32_t index) {
  const ConnServerState* s = serverOf(conn);
  // The negative test must come before the cast to unsigned comparison; the index often comes
  // straight from a result column and may be the -1 of a failed lookup.
  if (s == nullptr || index < 0 || static_cast<uint32_t>(index) >= s->typeCount) return -1;
  return static_cast<int16_t>(s->cTypeMap[index][0]);
}

// Gives 0 rather than -1 when the index is out of range, unlike TypeSqlOfIndex.
int16_t TypeDefaultCOfIndex(const ConnRecord* conn, int32_t index) {
  const ConnServerState* s = serverOf(conn);
  if (s == nullptr || index < 0 || static_cast<uint32_t>(index) >= s->typeCount) return 0;
  return static_cast<int16_t>(s->cTypeMap[index][1]);
}

// ---------------------------------------------------------------------------
// Type classes

int16_t DateTimeCodeForVersion(int16_t type, int32_t odbcVersion) {
  // Either spelling of a date or time code is accepted and mapped to the one the version uses: 91
  // under version 2 gives 9, 11 under version 3 gives 93. Applying it twice changes nothing, and
  // other codes pass through.
  const bool v3 = odbcVersion == 3;
  switch (type) {
    case 9:
    case 91: return v3 ? 91 : 9;
    case 10:
    case 92: return v3 ? 92 : 10;
    case 11:
    case 93: return v3 ? 93 : 11;
    default: return type;
  }
}

// Only character (1) and binary (-2) C data count as variable in length; any other code is treated
// as fixed.
bool CTypeIsFixed(int16_t cType) { return cType != 1 && cType != -2; }

// Decimal (3) is grouped with the character and binary types here, while numeric (2) counts as
// fixed. Code that treats the two alike must not rely on this test.
bool SqlTypeIsFixedLength(int16_t t) {
  return !(t == 1 || t == 12 || t == -1 || t == 3 || t == -2 || t == -3 || t == -4);
}
bool SqlTypeIsChar(int16_t t) { return t == 1 || t == 12 || t == -1; }
bool SqlTypeIsBinary(int16_t t) { return t == -2 || t == -3 || t == -4; }
// Bit (-7) counts as numeric; the date and time codes do not.
bool SqlTypeIsNumeric(int16_t t) {
  switch (t) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case -5: case -6: case -7: return true;
    default: return false;
  }
}

// True for two character types, or for character on one side and 99 (the default C type) on the
// other. Two 99s are not a pairing.
bool CharPairing(int16_t cType, int16_t sqlType) {
  if (SqlTypeIsChar(cType) && SqlTypeIsChar(sqlType)) return true;
  return (cType == 1 && sqlType == 99) || (cType == 99 && sqlType == 1);
}

// Adjusts a character length for a change of code page. The option packs two codes as first *
// 10000 + second: 90010932 splits into 9001 and 932, so a length of 10 becomes 30. With `reverse`
// the codes swap and the same length stays 10.
uint32_t ScaleCharLength(uint32_t option, int16_t sqlType, uint32_t length, bool reverse) {
  uint32_t first = option / 10000, second = option % 10000;
  if (reverse) std::swap(first, second);
  // Equal codes mean no conversion, which also covers option 0, the value ConnTranslationOption
  // returns when nothing is set.
  if (!SqlTypeIsChar(sqlType) || first == second) return length;
  if (first == 9001) return length * 3;
  if (first == 932 || first == 9000) return second == 9001 ? length : length * 2;
  return length;
}

// A non-zero option in the server state wins over the connection attribute; zero there means "not
// set" and falls through to the attribute.
uint32_t ConnTranslationOption(const ConnRecord* conn) {
  if (conn == nullptr) return 0;
  if (conn->server != nullptr && conn->server->translateOption != 0) return conn->server->translateOption;
  if (conn->attrs == nullptr) return 0;
  const ConnAttr& a = conn->attrs[kAttrTranslationOption];
  if (!a.given || a.value[0] == '\0') return 0;
  // strtoul stops at the first character that is not a digit, so text that does not begin with a
  // number yields 0, the same as no option.
  return static_cast<uint32_t>(std::strtoul(a.value, nullptr, 10));
}

// ---------------------------------------------------------------------------
// Catalog column tables

namespace {
// Each row gives name, SQL type, size and nullability. Row order is the column number: the getters
// read row number - 1 and pair it with the server's result column of the same number, so rows must
// stay in the order the server delivers them. Sizes of integer types are bytes (4 or 2); the
// getters turn them into digits.
constexpr CatalogColumn kTables[] = {
    {"TABLE_QUALIFIER", 12, 128, true}, {"TABLE_OWNER", 12, 128, true}, {"TABLE_NAME", 12, 128, true},
    {"TABLE_TYPE", 12, 128, true},      {"REMARKS", 12, 254, true},
};
constexpr CatalogColumn kColumns[] = {
    {"TABLE_QUALIFIER", 12, 128, true}, {"TABLE_OWNER", 12, 128, true}, {"TABLE_NAME", 12, 128, false},
    {"COLUMN_NAME", 12, 128, false},    {"DATA_TYPE", 5, 2, false},     {"TYPE_NAME", 12, 128, false},
    {"PRECISION", 4, 4, true},          {"LENGTH", 4, 4, true},         {"SCALE", 5, 2, true},
    {"RADIX", 5, 2, true},              {"NULLABLE", 5, 2, false},      {"REMARKS", 12, 254, true},
    {"COLUMN_DEF", 12, 254, true},      {"SQL_DATA_TYPE", 5, 2, false}, {"SQL_DATETIME_SUB", 5, 2, true},
    {"CHAR_OCTET_LENGTH", 4, 4, true},  {"ORDINAL_POSITION", 4, 4, false}, {"IS_NULLABLE", 12, 128, true},
};
constexpr CatalogColumn kStatistics[] = {
    {"TABLE_QUALIFIER", 12, 128, true}, {"TABLE_OWNER", 12, 128, true}, {"TABLE_NAME", 12, 128, false},
    {"NON_UNIQUE", 5, 2, true},         {"INDEX_QUALIFIER", 12, 128, true}, {"INDEX_NAME", 12, 128, true},
    {"TYPE", 5, 2, false},              {"SEQ_IN_INDEX", 5, 2, true},   {"COLUMN_NAME", 12, 128, true},
    {"COLLATION", 1, 1, true},          {"CARDINALITY", 4, 4, true},    {"PAGES", 4, 4, true},
    {"FILTER_CONDITION", 12, 128, true},
};
constexpr CatalogColumn kPrimaryKeys[] = {
    {"TABLE_QUALIFIER", 12, 128, true}, {"TABLE_OWNER", 12, 128, true}, {"TABLE_NAME", 12, 128, false},
    {"COLUMN_NAME", 12, 128, false},    {"KEY_SEQ", 5, 2, false},       {"PK_NAME", 12, 128, true},
};
constexpr CatalogColumn kTypeInfo[] = {
    {"TYPE_NAME", 12, 128, false},        {"DATA_TYPE", 5, 2, false},        {"COLUMN_SIZE", 4, 4, true},
    {"LITERAL_PREFIX", 12, 128, true},    {"LITERAL_SUFFIX", 12, 128, true}, {"CREATE_PARAMS", 12, 128, true},
    {"NULLABLE", 5, 2, false},            {"CASE_SENSITIVE", 5, 2, false},   {"SEARCHABLE", 5, 2, false},
    {"UNSIGNED_ATTRIBUTE", 5, 2, true},   {"FIXED_PREC_SCALE", 5, 2, false}, {"AUTO_UNIQUE_VALUE", 5, 2, true},
    {"LOCAL_TYPE_NAME", 12, 128, true},   {"MINIMUM_SCALE", 4, 4, true},     {"MAXIMUM_SCALE", 4, 4, true},
    {"SQL_DATA_TYPE", 5, 2, false},       {"SQL_DATETIME_SUB", 5, 2, true},  {"NUM_PREC_RADIX", 4, 4, true},
    {"INTERVAL_PRECISION", 5, 2, true},
};
constexpr CatalogColumn kSpecialColumns[] = {
    {"SCOPE", 5, 2, true},      {"COLUMN_NAME", 12, 128, false}, {"DATA_TYPE", 5, 2, false},
    {"TYPE_NAME", 12, 128, false}, {"PRECISION", 4, 4, true},    {"LENGTH", 4, 4, true},
    {"SCALE", 5, 2, true},      {"PSEUDO_COLUMN", 5, 2, true},
};
constexpr CatalogColumn kProcedures[] = {
    {"PROCEDURE_QUALIFIER", 12, 128, true}, {"PROCEDURE_OWNER", 12, 128, true}, {"PROCEDURE_NAME", 12, 128, false},
    {"NUM_INPUT_PARAMS", 5, 2, true},       {"NUM_OUTPUT_PARAMS", 5, 2, true},  {"NUM_RESULT_SETS", 5, 2, true},
    {"REMARKS", 12, 254, true},             {"PROCEDURE_TYPE", 5, 2, true},
};
constexpr CatalogColumn kProcedureColumns[] = {
    {"PROCEDURE_QUALIFIER", 12, 128, true}, {"PROCEDURE_OWNER", 12, 128, true}, {"PROCEDURE_NAME", 12, 128, false},
    {"COLUMN_NAME", 12, 128, false},        {"COLUMN_TYPE", 5, 2, false},       {"DATA_TYPE", 5, 2, false},
    {"TYPE_NAME", 12, 128, false},          {"PRECISION", 4, 4, true},          {"LENGTH", 4, 4, true},
    {"SCALE", 5, 2, true},                  {"RADIX", 5, 2, true},              {"NULLABLE", 5, 2, false},
    {"REMARKS", 12, 254, true},             {"COLUMN_DEF", 12, 254, true},      {"SQL_DATA_TYPE", 5, 2, false},
    {"SQL_DATETIME_SUB", 5, 2, true},       {"CHAR_OCTET_LENGTH", 4, 4, true},  {"ORDINAL_POSITION", 4, 4, false},
    {"IS_NULLABLE", 12, 128, true},
};
constexpr CatalogColumn kForeignKeys[] = {
    {"PKTABLE_QUALIFIER", 12, 128, true}, {"PKTABLE_OWNER", 12, 128, true}, {"PKTABLE_NAME", 12, 128, false},
    {"PKCOLUMN_NAME", 12, 128, false},    {"FKTABLE_QUALIFIER", 12, 128, true}, {"FKTABLE_OWNER", 12, 128, true},
    {"FKTABLE_NAME", 12, 128, false},     {"FKCOLUMN_NAME", 12, 128, false}, {"KEY_SEQ", 5, 2, false},
    {"UPDATE_RULE", 5, 2, true},          {"DELETE_RULE", 5, 2, true},      {"FK_NAME", 12, 128, true},
    {"PK_NAME", 12, 128, true},           {"DEFERRABILITY", 5, 2, true},
};

// The count is deduced from the array itself, so adding a row to a table changes the reported
// number of columns without any other edit.
template <size_t N>
const CatalogColumn* table(const CatalogColumn (&t)[N], uint32_t* count) {
  *count = N;
  return t;
}
}  // namespace

// Sub-kinds 2 to 5 share one layout. Values without a layout, including 0 and 1 for ordinary
// results, return null with a count of 0; callers must compare the column number with the count
// before indexing.
const CatalogColumn* CatalogColumns(uint16_t subKind, uint32_t* count) {
  switch (subKind) {
    case 2: case 3: case 4: case 5: return table(kTables, count);
    case 6: return table(kColumns, count);
    case 7: return table(kStatistics, count);
    case 8: return table(kPrimaryKeys, count);
    case 9: return table(kTypeInfo, count);
    case 10: return table(kSpecialColumns, count);
    case 11: return table(kProcedures, count);
    case 12: return table(kProcedureColumns, count);
    case 13: return table(kForeignKeys, count);
    default: *count = 0; return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The entry points

namespace {

uint32_t recordCount(const StmtRecord* stmt) {
  return stmt->resultColumns != nullptr ? RecArrayCount(stmt->resultColumns) : 0;
}

// Columns the application sees.
uint32_t columnCount(const StmtRecord* stmt) {
  // A catalog result shows the smaller of the fixed layout and the columns received. Sub-kind 6
  // has 18 rows: 20 received columns are shown as 18, and 12 as 12. A number up to this count is
  // therefore valid in both arrays.
  const uint32_t records = recordCount(stmt);
  if (stmt->subKind <= 1) return records;
  uint32_t fixed = 0;
  CatalogColumns(stmt->subKind, &fixed);
  return fixed < records ? fixed : records;
}

// Column numbers start at 1 and the array at 0. Testing for 0 first keeps the unsigned subtraction
// from wrapping. Callers check the number against columnCount beforehand, which is 0 when
// resultColumns is null.
bool column(const StmtRecord* stmt, uint16_t number, ResultColumn* out) {
  return number >= 1 && RecArrayGetAt(stmt->resultColumns, out, number - 1u) == kRecOk;
}

// The pointer refers into the connection's type table and is not owned by the caller; null means
// the index has no row.
const ServerTypeRow* typeRow(const StmtRecord* stmt, int32_t index) {
  const ConnServerState* s = serverOf(stmt->conn);
  if (s == nullptr || index < 0 || static_cast<uint32_t>(index) >= s->typeCount) return nullptr;
  return &s->types[index];
}

// Without a connection or environment the version 3 type codes are used.
int32_t odbcVersion(const StmtRecord* stmt) {
  if (stmt->conn != nullptr && stmt->conn->env != nullptr) return stmt->conn->env->odbcVersion;
  return 3;
}

// Bit 2 says whether nullability is known and bit 1 holds the answer. Flags 3 give 1 (nullable), 2
// give 0, and 1 alone gives 2, the ODBC value for unknown.
int16_t nullableOf(uint32_t flags) { return (flags & 2u) != 0 ? static_cast<int16_t>(flags & 1u) : 2; }

// Copies into the application's buffer; 1 (posted) when cut.
SQLRETURN copyOut(StmtRecord* stmt, const char* text, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                  SQLSMALLINT* length) {
  // Null is handled as an empty text, so the field getters may pass on missing names unchecked.
  if (text == nullptr) text = "";
  // The full length is reported before any cut, which lets the application allocate a larger
  // buffer and ask again.
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(std::strlen(text));
  // Without a usable buffer this is a pure length query: it succeeds and posts no truncation
  // diagnostic.
  if (buffer == nullptr || bufferLength <= 0) return SQL_SUCCESS;
  if (CopyTextTrunc(static_cast<char*>(buffer), text, static_cast<uint32_t>(bufferLength), nullptr) == 1) {
    PostStmtDiag(stmt, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Lists the fields whose answer goes to the numeric argument. A new numeric case in the getters
// must be added here too, because colAttributeBody writes the application's number only for these
// fields and field 0.
bool isNumericField(SQLUSMALLINT f) {
  return f == 1001 || f == 1002 || f == 1003 || f == 1005 || f == 1006 || f == 1008 || f == 1012 || f == 1013 ||
         (f >= 2 && f <= 13) || f == 32;
}
// The counterpart for text fields; ColAttributeCore uses it to recognise a call that offers
// neither a buffer nor a length to fill.
bool isCharField(SQLUSMALLINT f) {
  return f == 1 || (f >= 14 && f <= 18) || f == 22 || f == 23 || f == 27 || f == 28 || f == 29 || f == 1011;
}

// Approximate types (6, 7, 8) count precision in bits, exact numbers in decimal digits. The ranges
// -28 to -25 and -18 to -15 are the signed and unsigned C integer codes; types without a radix
// give 0.
int32_t radixOf(int16_t t) {
  if (t == 6 || t == 7 || t == 8) return 2;
  if ((t >= -28 && t <= -25) || (t >= -18 && t <= -15) || t == -6 || t == -5 || t == 2 || t == 3 || t == 4 || t == 5)
    return 10;
  return 0;
}

// The local type name for a SQL type along the fixed search orders.
std::string typeNameFor(const StmtRecord* stmt, int16_t type) {
  const ConnServerState* s = serverOf(stmt->conn);
  // A row whose local name is null yields "", which is still a hit and ends the search. Only a
  // type with no row at all returns null and lets the fallbacks run.
  auto local = [&](int16_t t) -> const char* {
    if (s == nullptr) return nullptr;
    for (uint32_t i = 0; i < s->typeCount; ++i)
      if (s->types[i].sqlType == t) return s->types[i].localTypeName != nullptr ? s->types[i].localTypeName : "";
    return nullptr;
  };
  if (const char* name = local(type)) return name;
  // Substitutes are tried from left to right, so order is preference: if the server has no type 5,
  // the name of type 4 is used, then that of -6, and so on.
  static const int16_t kFor4[] = {5, -6, 2, 6, 7, 8, -2, -4};
  static const int16_t kFor5[] = {4, -6, 2, 6, 7, 8, -2, -4};
  static const int16_t kFor12[] = {1, -1, -2, -4};
  const int16_t* order = nullptr;
  size_t n = 0;
  if (type == 4) order = kFor4, n = 8;
  else if (type == 5) order = kFor5, n = 8;
  else if (type == 12) order = kFor12, n = 4;
  for (size_t i = 0; i < n; ++i)
    if (const char* name = local(order[i])) return name;
  // Reached when neither the type nor a substitute has a row, or when no type table is loaded; the
  // name then comes from the message catalog.
  char text[kMessageArea] = {};
  LoadMessageString(kMsgTypeName, text, sizeof text);
  return text;
}

// Carries one field value from a getter to ColAttributeCore. `text` is borrowed: it points to a
// constant, to column or type data, or into `owned` of the same object. Copying or moving the
// struct could leave `text` pointing into the old object, so it is passed by pointer.
struct AttrOut {
  const char* text = nullptr;
  std::string owned;
  bool isText = false;
  int32_t number = 0;
};

// One field of a statement result's column; false: not handled.
bool statementField(StmtRecord* stmt, const ResultColumn& r, SQLUSMALLINT field, AttrOut* out) {
  const ServerTypeRow* e = typeRow(stmt, r.serverTypeIndex);
  const int16_t t = TypeSqlOfIndex(stmt->conn, r.serverTypeIndex);
  // `t` is the code as stored in the type table and `m` the same code in the application's ODBC
  // version. Fields reported as a type code or a class of types differ in which one they need.
  const int16_t m = DateTimeCodeForVersion(t, odbcVersion(stmt));
  const uint32_t option = ConnTranslationOption(stmt->conn);
  const uint32_t scaled = ScaleCharLength(option, t, r.columnSize);
  auto text = [out](const char* v) {
    out->isText = true;
    out->text = v;
  };
  switch (field) {
    case SQL_DESC_NAME: case SQL_DESC_BASE_COLUMN_NAME: case 1: text(r.columnName); break;
    case SQL_DESC_CONCISE_TYPE: out->number = m; break;
    case SQL_COLUMN_LENGTH: out->number = t == 9 ? 10 : t == 10 ? 8 : t == 11 ? 16 : static_cast<int32_t>(scaled); break;
    // For floating types this is decimal digits: 15 for codes 6 and 8, 7 for code 7. Other types
    // report the column size after code page scaling.
    case SQL_COLUMN_PRECISION: out->number = (m == 6 || m == 8) ? 15 : m == 7 ? 7 : static_cast<int32_t>(scaled); break;
    // Two markers stand for "no decimal digits", and this older field reports both as 0.
    // SQL_DESC_SCALE below reports -9999 instead.
    case SQL_COLUMN_SCALE: out->number = r.decimalDigits == -9999 || r.decimalDigits == kNoDecimalDigits ? 0 : r.decimalDigits; break;
    case SQL_DESC_DISPLAY_SIZE: out->number = static_cast<int32_t>(r.displaySize); break;
    case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE: out->number = nullableOf(r.flags); break;
    // The flag marks signed columns, so the answer is inverted; a column without the flag,
    // including a non-numeric one, reports 1.
    case SQL_DESC_UNSIGNED: out->number = (r.flags & 0x40u) == 0 ? 1 : 0; break;
    case SQL_DESC_FIXED_PREC_SCALE:
      if (t == 3 || t == 6 || t == 7 || t == 8) out->number = r.decimalDigits > 0 ? 1 : 0;
      else out->number = t == 11 ? 1 : 0;
      break;
    case SQL_DESC_UPDATABLE: out->number = (r.flags >> 10) & 1u; break;
    case SQL_DESC_AUTO_UNIQUE_VALUE: out->number = (r.flags >> 8) & 1u; break;
    case SQL_DESC_CASE_SENSITIVE: out->number = (r.flags >> 2) & 1u; break;
    case SQL_DESC_SEARCHABLE: {
      const uint32_t s = r.flags & 0x18u;
      // The two flag bits are exchanged to get the ODBC values: 8 becomes 2 (all but LIKE), 16
      // becomes 1 (LIKE only), both together become 3 and neither becomes 0.
      out->number = s == 0 ? 0 : s == 8 ? 2 : s == 16 ? 1 : 3;
      break;
    }
    case SQL_DESC_TYPE_NAME: text(e != nullptr ? e->typeName : nullptr); break;
    case SQL_DESC_TABLE_NAME: case SQL_DESC_BASE_TABLE_NAME: text(r.tableName); break;
    case SQL_DESC_SCHEMA_NAME: text(""); break;
    case SQL_DESC_CATALOG_NAME: text(r.catalogName); break;
    // An empty label counts as missing, so the application gets the column name in both cases.
    case SQL_DESC_LABEL: text(r.label != nullptr && r.label[0] != '\0' ? r.label : r.columnName); break;
    case SQL_DESC_LITERAL_PREFIX: text(e != nullptr ? e->literalPrefix : nullptr); break;
    case SQL_DESC_LITERAL_SUFFIX: text(e != nullptr ? e->literalSuffix : nullptr); break;
    case SQL_DESC_LOCAL_TYPE_NAME: text(""); break;
    case SQL_DESC_NUM_PREC_RADIX: out->number = radixOf(t); break;
    case SQL_DESC_COUNT: out->number = static_cast<int32_t>(recordCount(stmt)); break;
    // The verbose type merges date, time and timestamp into 9, while the concise type keeps them
    // apart: stored code 93 under version 3 gives 9 here and 93 there.
    case SQL_DESC_TYPE: out->number = ((t >= 9 && t <= 11) || (t >= 91 && t <= 93)) ? 9 : t; break;
    case SQL_DESC_LENGTH:
      // Eight-byte integers and numerics report their column size, dates and times their display
      // width, and the rest the stored length.
      if (m == -5 || m == 2) out->number = static_cast<int32_t>(r.columnSize);
      else if ((m >= 9 && m <= 11) || (m >= 91 && m <= 93)) out->number = static_cast<int32_t>(r.displaySize);
      else out->number = static_cast<int32_t>(r.length);
      break;
    case SQL_DESC_PRECISION: out->number = static_cast<int32_t>(r.columnSize); break;
    case SQL_DESC_SCALE: out->number = r.decimalDigits == kNoDecimalDigits ? -9999 : r.decimalDigits; break;
    case SQL_DESC_UNNAMED: out->number = r.columnName == nullptr ? 1 : 0; break;
    case SQL_DESC_OCTET_LENGTH:
      // The extra 2 makes room for a sign and a decimal point: a precision of 10 gives 12 bytes.
      if (t == 2 || t == 3) out->number = static_cast<int32_t>(r.columnSize) + 2;
      else if (t == 9 || t == 91) out->number = 10;
      else if (t == 10 || t == 92) out->number = 8;
      else if (t == 11 || t == 93) out->number = 23;
      else out->number = static_cast<int32_t>(r.length);
      break;
    default: return false;
  }
  return true;
}

// Combines two sources for a catalog column: name, type, size and nullability come from the fixed
// row `c`, while table names, literals, radix and lengths come from the server's column `r`. Both
// must belong to the same column number.
bool catalogField(StmtRecord* stmt, const CatalogColumn& c, const ResultColumn& r, SQLUSMALLINT field, AttrOut* out) {
  const ServerTypeRow* e = typeRow(stmt, r.serverTypeIndex);
  const int16_t et = TypeSqlOfIndex(stmt->conn, r.serverTypeIndex);
  auto text = [out](const char* v) {
    out->isText = true;
    out->text = v;
  };
  switch (field) {
    case 1: case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_NAME: text(c.name); break;
    case SQL_DESC_CONCISE_TYPE: out->number = c.sqlType; break;
    case SQL_COLUMN_LENGTH: case SQL_DESC_OCTET_LENGTH: out->number = static_cast<int32_t>(c.size); break;
    case SQL_COLUMN_PRECISION:
      // The table stores integer sizes in bytes, so precision is replaced by digits: type 4 gives
      // 10 instead of 4, type 5 gives 5 instead of 2.
      out->number = c.sqlType == -5 ? 20 : c.sqlType == 4 ? 10 : c.sqlType == 5 ? 5 : static_cast<int32_t>(c.size);
      break;
    case SQL_COLUMN_SCALE: case SQL_DESC_UPDATABLE: case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_SCALE:
      out->number = 0;
      break;
    case SQL_DESC_DISPLAY_SIZE:
      // Display width adds one place for the sign to those digits: 11 for type 4 and 6 for type 5.
      out->number = c.sqlType == -5 ? 20 : c.sqlType == 4 ? 11 : c.sqlType == 5 ? 6 : static_cast<int32_t>(c.size);
      break;
    case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE: out->number = c.nullable ? 1 : 0; break;
    case SQL_DESC_UNSIGNED: out->number = SqlTypeIsNumeric(c.sqlType) ? 0 : 1; break;
    case SQL_DESC_FIXED_PREC_SCALE: {
      // Decided by the default C type of the server's column, not by the fixed row: integer and
      // exact numeric codes give 1, others 0.
      const int16_t ct = TypeDefaultCOfIndex(stmt->conn, r.serverTypeIndex);
      out->number = ((ct >= -28 && ct <= -25) || (ct >= -18 && ct <= -15) || ct == -6 || ct == -5 ||
                     (ct >= 2 && ct <= 5))
                        ? 1
                        : 0;
      break;
    }
    case SQL_DESC_CASE_SENSITIVE: out->number = c.sqlType == 12 ? 1 : 0; break;
    // Character columns can be used with every comparison (3), the others with all but LIKE (2).
    case SQL_DESC_SEARCHABLE: out->number = (c.sqlType == 12 || c.sqlType == 1) ? 3 : 2; break;
    case SQL_DESC_TYPE_NAME:
      // The generated name must be stored in `owned` before its pointer is taken; a pointer into
      // the temporary string would dangle before copyOut reads it.
      out->owned = typeNameFor(stmt, c.sqlType);
      text(out->owned.c_str());
      break;
    case SQL_DESC_TABLE_NAME: case SQL_DESC_BASE_TABLE_NAME: text(r.tableName); break;
    case SQL_DESC_SCHEMA_NAME: text(""); break;
    case SQL_DESC_CATALOG_NAME: text(r.catalogName); break;
    case SQL_DESC_LITERAL_PREFIX: text(e != nullptr ? e->literalPrefix : nullptr); break;
    case SQL_DESC_LITERAL_SUFFIX: text(e != nullptr ? e->literalSuffix : nullptr); break;
    case SQL_DESC_LOCAL_TYPE_NAME: text(""); break;
    case SQL_DESC_NUM_PREC_RADIX: out->number = radixOf(et); break;
    case SQL_DESC_TYPE: out->number = DateTimeCodeForVersion(c.sqlType, odbcVersion(stmt)); break;
    case SQL_DESC_LENGTH: {
      const int16_t m = DateTimeCodeForVersion(et, odbcVersion(stmt));
      out->number = ((m >= 9 && m <= 11) || (m >= 91 && m <= 93)) ? static_cast<int32_t>(r.displaySize)
                                                                  : static_cast<int32_t>(r.length);
      break;
    }
    case SQL_DESC_PRECISION: out->number = static_cast<int32_t>(r.columnSize); break;
    case SQL_DESC_UNNAMED: out->number = r.columnName == nullptr ? 1 : 0; break;
    default: return false;
  }
  return true;
}
}  // namespace

// The body behind SQLColAttribute, also for the descriptor side.
int32_t ColAttributeCore(StmtRecord* stmt, uint16_t number, uint16_t field, void* buffer, int16_t bufferLength,
                         int16_t* stringLength, int32_t* numeric) {
  if (stmt->kind < kStmtKindResult) {
    PostStmtDiag(stmt, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // With no place to put the answer the call succeeds at once. This comes before the column check,
  // so a bad column number is not reported in that case.
  if ((isNumericField(field) && numeric == nullptr) ||
      (isCharField(field) && buffer == nullptr && stringLength == nullptr))
    return SQL_SUCCESS;
  AttrOut out;
  // The column count belongs to the whole result, so the column number is ignored. Without result
  // columns the caller's number is left as it was.
  if (field == 0 || field == SQL_DESC_COUNT) {
    if (numeric != nullptr && stmt->resultColumns != nullptr) *numeric = static_cast<int32_t>(columnCount(stmt));
    return SQL_SUCCESS;
  }
  const uint32_t count = columnCount(stmt);
  // Column 0 is the bookmark column of an ordinary result and answers only its length and type.
  // For catalog results 0 falls through and is rejected by column().
  if (stmt->subKind <= 1 && number == 0) {
    if (field == SQL_DESC_OCTET_LENGTH) out.number = static_cast<int32_t>(stmt->bookmarkLength);
    else if (field == SQL_DESC_TYPE) out.number = stmt->bookmarkType;
    else {
      PostStmtDiag(stmt, kMsgBadColumn, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    if (numeric != nullptr) *numeric = out.number;
    return SQL_SUCCESS;
  }
  ResultColumn r{};
  if (number > count || !column(stmt, number, &r)) {
    PostStmtDiag(stmt, kMsgBadColumn, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  bool handled;
  if (stmt->subKind <= 1) {
    handled = statementField(stmt, r, field, &out);
  } else {
    uint32_t fixed = 0;
    // The index is in range because the number was checked against columnCount, which never
    // exceeds the fixed layout. A sub-kind without a layout has count 0 and does not get this far.
    const CatalogColumn* c = CatalogColumns(stmt->subKind, &fixed);
    handled = catalogField(stmt, c[number - 1], r, field, &out);
  }
  if (!handled) {
    PostStmtDiag(stmt, kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // The text may live inside `out`, so it has to be copied to the application before this function
  // returns.
  if (out.isText) return copyOut(stmt, out.text, buffer, bufferLength, stringLength);
  if (numeric != nullptr) *numeric = out.number;
  return SQL_SUCCESS;
}

extern "C" {

static SQLRETURN numResultColsBody(SQLHSTMT handle, SQLSMALLINT* count) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // A statement without result columns succeeds with 0, which is how an application tells such a
  // statement from a query.
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(columnCount(stmt));
  return SQL_SUCCESS;
}

static SQLRETURN describeColBody(SQLHSTMT handle, SQLUSMALLINT number, SQLCHAR* name, SQLSMALLINT bufferLength,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                 SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // Two different failures: a statement not yet prepared is refused here, one that is prepared but
  // yields no result by the kind test that follows.
  if (stmt->state < kStmtPrepared) {
    PostStmtDiag(stmt, kMsgPending, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  if (stmt->kind < kStmtKindResult) {
    PostStmtContextDiag(stmt, kMsgSequence, 0, nullptr, kDiagContextDescribe, SQL_ERROR);
    return SQL_ERROR;
  }
  const uint32_t count = columnCount(stmt);
  const char* text = nullptr;
  int16_t type = 0, digits = 0, null = 0;
  uint64_t size = 0;
  if (stmt->subKind > 1) {
    uint32_t fixed = 0;
    const CatalogColumn* c = CatalogColumns(stmt->subKind, &fixed);
    // This test must precede the indexing, since the layout pointer is null, and the count 0, for
    // a sub-kind without a table.
    if (number > count || number == 0) {
      PostStmtDiag(stmt, kMsgBadColumn, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    const CatalogColumn& col = c[number - 1];
    null = col.nullable ? 1 : 0;
    type = col.sqlType;
    // Integer sizes in the layout are bytes and are replaced by digits, matching the precision
    // that catalogField reports. `digits` stays 0 for catalog columns.
    size = type == -5 ? 20 : type == 4 ? 10 : type == 5 ? 5 : col.size;
    text = col.name;
  } else if (number == 0) {
    // The bookmark column exists while bookmarks are on.
    if (stmt->useBookmarks == 0) {
      PostStmtDiag(stmt, kMsgBadColumn, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    // Variable bookmarks (2) are described as binary, other settings as an eight-byte integer; the
    // size is 8 either way.
    type = stmt->useBookmarks == 2 ? -2 : -5;
    size = 8;
    text = "";
  } else {
    ResultColumn r{};
    if (number > count || !column(stmt, number, &r)) {
      PostStmtDiag(stmt, kMsgBadColumn, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    null = nullableOf(r.flags);
    type = TypeSqlOfIndex(stmt->conn, r.serverTypeIndex);
    // Only character types can grow here; for other types ScaleCharLength returns the size
    // unchanged.
    size = ScaleCharLength(ConnTranslationOption(stmt->conn), type, r.columnSize);
    digits = r.decimalDigits == -9999 || r.decimalDigits == kNoDecimalDigits ? 0 : r.decimalDigits;
    text = r.columnName;
  }
  // Each output is optional. They are filled before the name is copied, so a truncated name still
  // leaves type, size, digits and nullability valid alongside SQL_SUCCESS_WITH_INFO.
  if (dataType != nullptr) *dataType = type;
  if (columnSize != nullptr) *columnSize = size;
  if (decimalDigits != nullptr) *decimalDigits = digits;
  if (nullable != nullptr) *nullable = null;
  return copyOut(stmt, text, name, bufferLength, nameLength);
}

static SQLRETURN colAttributeBody(SQLHSTMT handle, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER buffer,
                                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric) {
  StmtRecord* stmt = StmtFromHandle(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(nullptr, nullptr, stmt, nullptr);
  // The core works with 32 bits while SQLLEN may be wider, so the value goes through a local and
  // is widened with its sign, keeping -9999 intact. Starting at 0 gives a defined count when the
  // statement has no result columns.
  int32_t value = 0;
  const int32_t rc =
      ColAttributeCore(stmt, number, field, buffer, bufferLength, stringLength, numeric != nullptr ? &value : nullptr);
  // Text fields and errors leave the application's number untouched. Truncation is not an error,
  // but it only occurs for text fields.
  if (numeric != nullptr && rc != SQL_ERROR && (isNumericField(field) || field == 0)) *numeric = value;
  return static_cast<SQLRETURN>(rc);
}

// The ODBC 2 call shares the path of its successor; the older field numbers have their own cases
// in the getters. Its trace entry therefore appears under SQLColAttribute.
SQLRETURN SQL_API SQLColAttributes(SQLHSTMT handle, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER buffer,
                                   SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric) {
  QL_ODBC_TRY
  return SQLColAttribute(handle, number, field, buffer, bufferLength, stringLength, numeric);
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLNumResultCols(0x%08lx, 0x%08lx)", TraceBits(handle), TraceBits(count));
  // The body runs while the arguments of StmtTraced are evaluated, so the entry line is traced
  // before the work and the result after it. The body looks the handle up again and returns
  // SQL_INVALID_HANDLE for a bad one.
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLNumResultCols", numResultColsBody(handle, count)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT number, SQLCHAR* name, SQLSMALLINT bufferLength,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                 SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  // Pointer arguments are traced as addresses, so the log shows which outputs were requested, not
  // their contents.
  TraceEnter(trace, "SQLDescribeCol(0x%08lx, %u, 0x%08lx, %d, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx)", TraceBits(handle), number, TraceBits(name), bufferLength, TraceBits(nameLength), TraceBits(dataType), TraceBits(columnSize), TraceBits(decimalDigits), TraceBits(nullable));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLDescribeCol", describeColBody(handle, number, name, bufferLength, nameLength, dataType, columnSize, decimalDigits, nullable)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER buffer,
                                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric) {
  QL_ODBC_TRY
  TraceChannel* trace = StmtTrace(StmtFromHandle(handle));
  TraceEnter(trace, "SQLColAttribute(0x%08lx, %u, %u, 0x%08lx, %d, 0x%08lx, 0x%08lx)", TraceBits(handle), number, field, TraceBits(buffer), bufferLength, TraceBits(stringLength), TraceBits(numeric));
  return static_cast<SQLRETURN>(StmtTraced(trace, "SQLColAttribute", colAttributeBody(handle, number, field, buffer, bufferLength, stringLength, numeric)));
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
