// The attribute block of a connection: one entry per connection keyword
// with its current value, filled from the connection string, the connect
// arguments, the login prompt and the data source's odbc.ini section, and
// read back as the server connect string, the completed connection string
// and the browse result.
#ifndef QLODBCDRV_CONNATTR_H
#define QLODBCDRV_CONNATTR_H

#include <qlodbcdrv/handles.h>

#include <cstddef>
#include <cstdint>

constexpr uint32_t kAttrValueMax = 512;  // characters of a value
constexpr uint32_t kAttrBuiltIn = 27;

// Level bits of an entry.
enum : uint16_t {
  kAttrLevelSource = 1,     // DSN, DRIVER
  kAttrLevelRequired = 2,
  kAttrLevelOptional = 4,
  kAttrLevelMask = 0x0FFF,
  kAttrHasChoices = 0x1000,
};

struct ConnAttr {
  const char* keyword;  // static for the built-in entries, owned when keywordOwned
  int32_t prompt;       // message shown in a browse result; 0 none
  int32_t given;
  uint16_t level;
  // At most kAttrValueMax characters, kept at their own length: a shared
  // empty text, or a MemCalloc'd copy of the entry's own (AttrStoreValue).
  const char* value;
  RecArray* choices;    // char* texts offered in a browse result
  int32_t keywordOwned;
};

// Indexes of the built-in entries.
enum AttrIndex : uint32_t {
  kAttrDsn = 0,
  kAttrDriver = 1,
  kAttrServerName = 2,
  kAttrServerDsn = 3,
  kAttrUid = 4,
  kAttrPwd = 5,
  kAttrArrayFetchOn = 6,
  kAttrArrayBufferSize = 7,
  kAttrAsyncEnable = 8,
  kAttrDmAccess = 9,
  kAttrTransportHint = 10,
  kAttrDbq = 11,
  kAttrTranslationDll = 12,
  kAttrTranslationOption = 13,
  kAttrOpenMode = 14,
  kAttrCodePage = 15,
  kAttrMsAccessCompatible = 16,
  kAttrLoopBack = 17,
  kAttrRepl = 18,
  kAttrDecimalSymbol = 19,
  kAttrClientVersion = 20,
  kAttrCodePageConvert = 21,
  kAttrQueryTimeOutAllowed = 22,
  kAttrDtClientEncoding = 23,
  kAttrDtServerEncoding = 24,
  kAttrDtTranslate = 25,
  // Plain frames allowed for a password to an engine that cannot encrypt;
  // read by the client only, never sent.
  kAttrAllowPlainPassword = 26,
};

// The block of a new connection: a copy of the built-in entries. 0, or
// -1 when out of memory.
int32_t AttrBlockInit(ConnRecord* conn);
// The entries added at run time, their keywords and choices, the block.
void AttrBlockFree(ConnRecord* conn);
// After a failed connect or a disconnect: nothing given, values empty.
void AttrBlockReset(ConnRecord* conn);
// The index of the entry whose keyword is the `length` characters at
// `keyword` (case-insensitive); -1 when none.
int32_t AttrFind(const ConnRecord* conn, const char* keyword, size_t length);
// The value (cut at 512 characters), marked given: 0, or -1 out of
// memory (the entry keeps its value).
int32_t AttrSet(ConnRecord* conn, uint32_t index, const char* value);
// The first `length` characters of text (cut at 512) as the entry's value,
// `given` left alone: 0, or -1 out of memory (the entry keeps its value).
// The old value is wiped: it may be a password.
int32_t AttrStoreValue(ConnAttr* a, const char* text, size_t length);
// An empty value, the old one wiped.
void AttrClearValue(ConnAttr* a);
// An entry not given takes the value of the DSN's odbc.ini entry with its
// keyword (empty when absent), marked given when not empty. 0, or -1 out
// of memory.
int32_t AttrFillFromOdbcIni(ConnRecord* conn, uint32_t index);
// 1 when asynchronous execution is allowed.
int32_t AsyncEnableIsOn(const ConnRecord* conn);
// 1 when AllowPlainPassword says Yes (or 1, True).
uint32_t AllowPlainPasswordIsOn(const ConnRecord* conn);
// Unset entries from the DSN's odbc.ini section (nothing when DRIVER is
// given); a non-empty value marks its entry given. 0, or -1 out of memory.
int32_t FillFromOdbcIni(ConnRecord* conn);

// The client encoding from DtTranslate, TranslationDLL and
// TranslationOption (two code pages packed as first x 10000 + second).
// 0, or -1 out of memory.
int32_t ChooseClientEncoding(ConnRecord* conn);
// The encoding table: a row by name (case-insensitive) or code page; the
// terminating row's index when absent, whose names are empty.
uint32_t EncodingIndexByName(const char* name);
uint32_t EncodingIndexByCodePage(uint32_t codePage);
const char* EncodingCanonicalName(uint32_t index);
// The row's code page; 0 for the terminating row.
uint32_t EncodingCodePage(uint32_t index);

// --- connection texts --------------------------------------------------------

// One keyword=value pair, pointing into the parsed text.
struct ConnPair {
  const char* keyword;
  uint32_t keywordLength;
  const char* value;
  uint32_t valueLength;
};
// Pairs of the text appended to `pairs` (records of ConnPair): 0, -8 an
// empty keyword or a text ending inside a keyword, -9 no '=' after a
// keyword, -10 out of memory. Values run to the next ';': there is no
// quoting.
int32_t ParseKeyValuePairs(RecArray* pairs, const char* text);
// The text's pairs (ConnPair records; the caller destroys the array), or
// null with 5136, 5176, 5177 or 5178 posted.
RecArray* ParsePairsPosting(ConnRecord* conn, const char* text);
// The text's pairs into the block, first occurrence winning: 0, 1 with
// 5175 posted (an unknown keyword), -1 with the error posted.
int32_t ParseConnectionString(ConnRecord* conn, const char* text);
// 1 when the value holds a character the keyword's values may not hold,
// or is no valid multibyte text.
int32_t ValueHasReservedChars(const char* keyword, const char* value);
// The value of the first pair with the keyword, without its double quotes,
// at most size - 1 characters; an empty text when absent.
void ConnStrGetValue(const char* keyword, const char* text, char* out, uint32_t size);
// Removes the first occurrence of part (case-insensitive) and the
// character after it.
void RemoveText(char* text, const char* part);
// The server's attributes of a connect reply: unknown keywords join the
// block, CODEPAGE also sets DtServerEncoding. 0, or -1 with 5136, 5176,
// 5177 or 5178 posted.
int32_t MergeServerAttributes(ConnRecord* conn, const char* text);
// The completed connection string (browse 0: the given entries) or the
// browse result (browse 1: what is still missing) into out (size bytes).
// *outLength: what was placed, or the whole length when out is null.
// 0, 1 cut (5102 posted), 99 a required keyword is missing (browse), -1
// out of memory (5136 posted).
int32_t BuildConnectionString(ConnRecord* conn, char* out, int32_t size, int32_t* outLength, int32_t browse);

// --- connection attributes and options --------------------------------------

// The kind a connection attribute's value travels in: 1 text, 4 32-bit
// number, 5 16-bit number; 0 for the attributes kept by the driver alone
// (106, 107). The standard attributes have their own kind whatever the
// length; 1207 and 1208 are kConnAttrNotCapable. An attribute the driver
// does not know takes its kind from the string length: SQL_NTS or
// SQL_IS_POINTER a terminated text, SQL_IS_SMALLINT or SQL_IS_USMALLINT a
// 16-bit number, SQL_IS_INTEGER, SQL_IS_UINTEGER or 0 a 32-bit number,
// any other length kConnAttrRefused (the value is never read).
constexpr uint16_t kConnAttrRefused = 0xFFFF;
constexpr uint16_t kConnAttrNotCapable = 0xFFFE;
uint16_t ConnAttrKind(int32_t attribute, int32_t length);
// 1 while a statement of the connection runs an asynchronous call.
int32_t StmtAsyncBusy(ConnRecord* conn);
// A statement attribute (below 15) given to the connection: set on every
// statement of it (optionForm: as SQLSetStmtOption does) and kept as the
// default of later ones. 0, 1, or -1 with the failing statement's records
// moved to the connection.
int32_t StmtAttrToStatements(ConnRecord* conn, int32_t attribute, uintptr_t value, int32_t length, bool optionForm);
// The body of SQLSetConnectOption, without clearing the diagnostics or
// tracing: 0, 1 (a warning posted) or -1.
int32_t ConnSetOptionBody(ConnRecord* conn, uint16_t option, uintptr_t value);

#endif  // QLODBCDRV_CONNATTR_H
