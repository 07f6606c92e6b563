// The catalog wrappers (one server request each, its result mapped and the
// statement's result columns built from the answer's descriptions), the
// preparation of their text arguments and the table-type mask.
#include <qlodbcdrv/catalog.h>

#include <qlodbcdrv/connect.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcproto/requests.h>
#include <qlodbcbase/messages.h>

#include <sql.h>

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Turns a text argument into a terminated string for a request. When owned is 1 the caller has to
// free text; when it is 0, text is null or still the application's own buffer. Null text or length
// -1 succeeds with a null result, which keeps "not given" apart from an empty string.
int32_t prepare(StmtRecord* stmt, ArgText* out, const char* text, int32_t length, int32_t maximum, char escape) {
  // Cleared before any check, so an early return leaves nothing to free.
  out->text = nullptr;
  out->owned = 0;
  if (text == nullptr || length == -1) return kMsgNoError;
  if (length < 0 && length != kLengthNullTerminated) return kMsgBadLength;
  ConnRecord* conn = stmt != nullptr ? stmt->conn : nullptr;
  // Without a statement there is no connection, and the text is then used untranslated.
  const bool translate = conn != nullptr && TranslationLoaded(conn) != 0;
  if (length == kLengthNullTerminated) {
    length = static_cast<int32_t>(std::strlen(text));
    // The one case without a copy: the text is already terminated, has no limit and needs no
    // translation. It must outlive its use through out.
    if (!translate && maximum == -1) {
      out->text = const_cast<char*>(text);
      return kMsgNoError;
    }
  }
  // An escape followed by the escape, "_" or "%" is one character.
  int32_t count = length;
  // A zero or blank escape means there is none, and each byte counts. With a backslash as escape,
  // my\_tab has 7 bytes but counts as 6, so it passes a maximum of 6. Only the count changes; the
  // escapes stay in the text sent on.
  if (escape != '\0' && escape != ' ') {
    count = 0;
    for (int32_t i = 0; i < length; ++i, ++count)
      if (text[i] == escape && i + 1 < length && (text[i + 1] == escape || text[i + 1] == '_' || text[i + 1] == '%'))
        ++i;
  }
  // A maximum of 0 refuses the argument even when it is empty, while -1 means no limit.
  if (maximum == 0) return kMsgNotCapable;
  if (maximum != -1 && count > maximum) return kMsgBadLength;
  if (translate) {
    // Room for each byte to grow to three, plus a terminator: 10 bytes of text get 31.
    const int32_t room = 3 * length + 1;
    auto* copy = static_cast<char*>(MemCalloc(static_cast<size_t>(room)));
    if (copy == nullptr) return kMsgNoMemory;
    int32_t outLength = 0;
    if (TranslateToDataSource(conn, nullptr, 1, text, length, copy, room, &outLength) != 0) {
      // The buffer isn't in out yet, so it has to be freed here.
      MemFree(copy);
      return kMsgTranslate;
    }
    out->text = copy;
    out->owned = 1;
    return kMsgNoError;
  }
  // Text given with a length need not be terminated, hence the copy with one byte more. Length 0
  // gives an empty string, not null.
  auto* copy = static_cast<char*>(MemCalloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return kMsgNoMemory;
  std::memcpy(copy, text, static_cast<size_t>(length));
  out->text = copy;
  out->owned = 1;
  return kMsgNoError;
}

// The answer of a request as the statement's result.
int32_t finish(StmtRecord* stmt, int32_t raw, ServerColumnDesc* columns, uint16_t count, bool columnsCall) {
  // Takes over columns: both the early return and the normal path free it, so callers must not
  // touch it afterwards.
  const int32_t rc = MapServerResult(stmt, raw);
  if (rc == SQL_ERROR || rc == SQL_STILL_EXECUTING) {
    MemFree(columns);
    return rc;
  }
  // Only CatColumns asks for this. An 18-column answer from a SQL Server host loses its last
  // column; other counts pass unchanged.
  if (columnsCall && stmt->conn->server != nullptr && stmt->conn->server->hostIsSqlServer != 0 && count == 18)
    count = 17;
  const int32_t built = BuildResultColumnTable(stmt, columns, count);
  MemFree(columns);
  // A failure to build the table replaces the server's result, even a successful one.
  if (built != 0) return built;
  return rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

uint32_t async(const StmtRecord* stmt) { return StmtIsAsync(stmt) != 0 ? 1u : 0u; }
}  // namespace

int32_t ArgPrepare(StmtRecord* stmt, ArgText* out, const char* text, int32_t length, int32_t maximum, char escape) {
  return prepare(stmt, out, text, length, maximum, escape);
}

// With no statement the text is never translated, but the length, escape and copy rules are the
// same.
int32_t ArgPrepareNoStmt(ArgText* out, const char* text, int32_t length, int32_t maximum, char escape) {
  return prepare(nullptr, out, text, length, maximum, escape);
}

int32_t CatColumns(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, const char* column) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  // The raw result isn't tested here, since finish maps it and also releases the descriptions. The
  // other wrappers follow the same pattern.
  const int32_t raw = LnaColumnsSP(stmt->protocol, qualifier, owner, name, column, &c, &n, async(stmt));
  return finish(stmt, raw, c, n, true);
}

int32_t CatTables(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, uint32_t types) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  const int32_t raw = LnaTablesSP(stmt->protocol, qualifier, owner, name, types, &c, &n, async(stmt));
  return finish(stmt, raw, c, n, false);
}

// By the SQLTables convention, "%" in one argument with empty strings in the others asks for a
// list of catalogs, or of schemas below. The others must be empty, not null.
int32_t CatListCatalogs(StmtRecord* stmt) { return CatTables(stmt, "%", "", "", 0); }
int32_t CatListSchemas(StmtRecord* stmt) { return CatTables(stmt, "", "%", "", 0); }

int32_t CatSpecialColumns(StmtRecord* stmt, uint16_t identifierType, const char* qualifier, const char* owner,
                          const char* name, uint16_t scope, uint16_t nullable) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  // The identifier type, scope and nullable values go to the request unchanged, so they need
  // checking before this call.
  const int32_t raw = LnaSpecialColumnsSP(stmt->protocol, identifierType, qualifier, owner, name, scope, nullable, &c,
                                          &n, async(stmt));
  return finish(stmt, raw, c, n, false);
}

int32_t CatStatistics(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name, uint16_t unique,
                      uint16_t accuracy) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  const int32_t raw =
      LnaStatisticsSP(stmt->protocol, qualifier, owner, name, unique, accuracy, &c, &n, async(stmt));
  return finish(stmt, raw, c, n, false);
}

int32_t CatPrimaryKeys(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  const int32_t raw = LnaPrimaryKeysSP(stmt->protocol, qualifier, owner, name, &c, &n, async(stmt));
  return finish(stmt, raw, c, n, false);
}

int32_t CatForeignKeys(StmtRecord* stmt, const char* pkQualifier, const char* pkOwner, const char* pkName,
                       const char* fkQualifier, const char* fkOwner, const char* fkName) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  // The primary key table's three names come before the foreign key table's. All six have the same
  // type, so the compiler won't notice a swap.
  const int32_t raw = LnaForeignKeysSP(stmt->protocol, pkQualifier, pkOwner, pkName, fkQualifier, fkOwner, fkName, &c,
                                       &n, async(stmt));
  return finish(stmt, raw, c, n, false);
}

int32_t CatProcedureColumns(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name,
                            const char* column) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  const int32_t raw = LnaProcedureColumnsSP(stmt->protocol, qualifier, owner, name, column, &c, &n, async(stmt));
  // Passing false keeps all the columns of the answer, whatever their number.
  return finish(stmt, raw, c, n, false);
}

int32_t CatProcedures(StmtRecord* stmt, const char* qualifier, const char* owner, const char* name) {
  ServerColumnDesc* c = nullptr;
  uint16_t n = 0;
  const int32_t raw = LnaProceduresSP(stmt->protocol, qualifier, owner, name, &c, &n, async(stmt));
  return finish(stmt, raw, c, n, false);
}

// Returns the combined type bits, 0 for no restriction, or -1 when text is null or no named type
// is known. The 64-bit result keeps -1 apart from a mask with all 32 bits set.
int64_t TableTypeMask(const ConnRecord* conn, const char* text) {
  if (text == nullptr) return -1;
  auto trim = [](std::string s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
  };
  const std::string all = trim(text);
  // No text names no type to select by: every type.
  if (all.empty()) return 0;
  const ConnServerState* server = conn != nullptr ? conn->server : nullptr;
  uint32_t mask = 0;
  bool known = false, named = false;
  size_t at = 0;
  // The end position is included so that the text after the last comma is handled. "TABLE, VIEW"
  // has 11 characters: the items start at 0 and 6, then at becomes 12 and the loop stops.
  while (at <= all.size()) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string item = trim(all.substr(at, comma - at));
    at = comma + 1;
    // Blank and '' items don't count as named, so a list of nothing else selects every type.
    if (item == "''" || item.empty()) continue;
    named = true;
    // The size test keeps a lone quote from being taken as a pair. Blanks inside the quotes stay
    // and take part in the comparison.
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') item = item.substr(1, item.size() - 2);
    // Without server state nothing can match, so a named type gives -1. The loop goes on after a
    // match, so entries sharing a name all add their bits.
    for (uint32_t i = 0; server != nullptr && i < server->nameCount; ++i) {
      if (server->names[i].text != nullptr && strcasecmp(server->names[i].text, item.c_str()) == 0) {
        mask |= server->names[i].number;
        known = true;
      }
    }
  }
  if (!named) return 0;
  // Unknown names are ignored as long as one is known. If TABLE had number 1, "TABLE,FOO" would
  // give 1 and "FOO" alone -1.
  return known ? static_cast<int64_t>(mask) : -1;
}
