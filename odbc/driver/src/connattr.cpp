// The attribute block of a connection and what fills it besides the
// connection string: the data source's odbc.ini section and the server's
// attributes of a connect reply.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/messages.h>

#include <qxcore/qxstring.h>
#include <qxcore/qxutf8.h>

#pragma GCC visibility push(default)
#include <sql.h>
#pragma GCC visibility pop

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keeps a connection's attributes as one growable block of keyword and value entries.
// AttrBlockInit fills the block from a fixed template, and values then come from AttrSet, from the
// data source's odbc.ini section and from the server's connect reply. The given flag decides
// between sources: the odbc.ini section fills only entries not given yet, and the server's reply
// adds only keywords the block lacks. Each value is either the shared empty text or a copy the
// entry owns, and AttrClearValue relies on that. The encoding table serves ChooseClientEncoding,
// which derives the client encoding from the translation attributes.
struct Template {
  const char* keyword;
  int32_t prompt;
  uint16_t level;
  // A 1 marks the entry as given from the start although its value is empty, so the odbc.ini
  // section does not fill it.
  int32_t given;
};

// A row's position is its attribute index, so the order must match the kAttr constants. Too many
// rows do not compile, but a missing one would leave a null keyword at the end, which AttrFind
// cannot compare.
constexpr Template kTemplate[kAttrBuiltIn] = {
    {"DSN", 0, kAttrLevelSource, 0},
    {"DRIVER", 0, kAttrLevelSource, 0},
    {"ServerName", 20001, kAttrLevelRequired, 0},
    {"ServerDSN", 20002, kAttrLevelOptional, 0},
    {"UID", 20004, kAttrLevelOptional, 0},
    {"PWD", 20005, kAttrLevelOptional, 0},
    {"ArrayFetchOn", 20007, kAttrLevelOptional, 0},
    {"ArrayBufferSize", 20008, kAttrLevelOptional, 0},
    {"AsyncEnable", 20009, kAttrLevelOptional, 0},
    {"DMAccess", 0, kAttrLevelOptional, 0},
    {"TransportHint", 20003, kAttrLevelOptional, 0},
    {"DBQ", 20010, kAttrLevelOptional, 0},
    {"TranslationDLL", 0, kAttrLevelOptional, 0},
    {"TranslationOption", 0, kAttrLevelOptional, 0},
    {"OpenMode", 20011, kAttrLevelOptional, 0},
    {"CODEPAGE", 20012, kAttrLevelOptional, 0},
    {"MSAccessCompatible", 20013, kAttrLevelOptional, 0},
    {"LoopBack", 20017, kAttrLevelOptional, 0},
    {"Repl", 20018, kAttrLevelOptional, 0},
    {"DecimalSymbol", 0, kAttrLevelOptional, 0},
    {"ClientVersion", 0, kAttrLevelOptional, 1},
    {"CodePageConvert", 0, kAttrLevelOptional, 1},
    {"QueryTimeOutAllowed", 0, kAttrLevelOptional, 1},
    {"DtClientEncoding", 20019, kAttrLevelOptional, 0},
    {"DtServerEncoding", 20020, kAttrLevelOptional, 0},
    {"DtTranslate", 20021, kAttrLevelOptional, 0},
    {"AllowPlainPassword", 0, kAttrLevelOptional, 0},
};

// Written as a registry path and passed as it stands to ReadConfigValue, with the data source name
// as the section.
constexpr char kOdbcIniPath[] = "HKEY_CURRENT_USER\\Software\\ODBC\\ODBC.INI";

// The value of every entry that has none of its own.
constexpr char kNoValue[] = "";

// Frees the texts before the array that holds their pointers. The null pointer left behind makes a
// second call harmless.
void freeChoices(ConnAttr* a) {
  if (a->choices == nullptr) return;
  for (uint32_t i = 0; i < RecArrayCount(a->choices); ++i) {
    char* text = nullptr;
    if (RecArrayGetAt(a->choices, &text, i) == kRecOk) MemFree(text);
  }
  RecArrayDestroy(a->choices);
  a->choices = nullptr;
}

// Makes room for more entries and sets the new ones to zero; the count itself does not change.
// With 30 entries, room for 32 and 5 more wanted, the capacity becomes 35 and the last 3 are
// cleared. The block may move, so pointers to entries taken before the call must not be used after
// it.
int32_t grow(ConnRecord* conn, uint32_t more) {
  if (conn->attrCount + more <= conn->attrCapacity) return 0;
  void* block = conn->attrs;
  const uint32_t capacity = conn->attrCount + more;
  // The connection keeps its old block when the resize fails, as the new pointer is stored only
  // afterwards.
  if (MemResize(&block, size_t(capacity) * sizeof(ConnAttr)) != 0 || block == nullptr) return -1;
  conn->attrs = static_cast<ConnAttr*>(block);
  std::memset(conn->attrs + conn->attrCapacity, 0, size_t(capacity - conn->attrCapacity) * sizeof(ConnAttr));
  conn->attrCapacity = capacity;
  return 0;
}

// Copies a text that need not be terminated; the extra zeroed byte ends the copy. The caller owns
// the result, which is null when memory runs out.
char* copyText(const char* text, size_t length) {
  auto* copy = static_cast<char*>(MemCalloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// Several names may share a code page and a canonical name: "MS932" and "WINDOWS-31J" both lead to
// 932 and "CP932".
struct EncodingRow {
  uint32_t codePage;
  const char* name;
  const char* canonical;
};

// The driver's own numbers 9000 to 9101 stand for encodings without a
// Windows code page.
constexpr EncodingRow kEncodings[] = {
    {1252, "CP1252", "CP1252"},       {932, "CP932", "CP932"},          {932, "MS932", "CP932"},
    {932, "WINDOWS-31J", "CP932"},    {9000, "EUC-JP", "EUCJP"},        {9000, "EUC_JP", "EUCJP"},
    {9000, "EUCJP", "EUCJP"},         {9001, "UTF-8", "UTF-8"},         {9001, "UTF8", "UTF-8"},
    {9002, "ASCII", "ASCII"},         {9002, "US-ASCII", "ASCII"},      {9101, "ISO8859_1", "ISO8859_1"},
    {9101, "ISO-8859-1", "ISO8859_1"}, {437, "Cp437", "CP437"},         {737, "Cp737", "CP737"},
    {775, "Cp775", "CP775"},          {850, "Cp850", "CP850"},          {852, "Cp852", "CP852"},
    {855, "Cp855", "CP855"},          {857, "Cp857", "CP857"},          {858, "Cp858", "CP858"},
    {862, "Cp862", "CP862"},          {866, "Cp866", "CP866"},          {1250, "Cp1250", "CP1250"},
    {1251, "Cp1251", "CP1251"},       {1253, "Cp1253", "CP1253"},       {1254, "Cp1254", "CP1254"},
    {1255, "Cp1255", "CP1255"},       {1256, "Cp1256", "CP1256"},       {1257, "Cp1257", "CP1257"},
    {1258, "Cp1258", "CP1258"},       {0, "", ""},
};
// Index of the closing row with code page 0 and empty names. The searches stop before it and
// return it for not found, so their result can always be used as an index.
constexpr uint32_t kEncodingEnd = sizeof kEncodings / sizeof kEncodings[0] - 1;

}  // namespace

// Ignores case, so "utf8" finds the row whose canonical name is "UTF-8". An unknown name gives
// kEncodingEnd.
uint32_t EncodingIndexByName(const char* name) {
  for (uint32_t i = 0; i < kEncodingEnd; ++i)
    if (strcasecmp(kEncodings[i].name, name) == 0) return i;
  return kEncodingEnd;
}

// The first row with the number wins, so the order of the table matters where a code page has
// several names.
uint32_t EncodingIndexByCodePage(uint32_t codePage) {
  for (uint32_t i = 0; i < kEncodingEnd; ++i)
    if (kEncodings[i].codePage == codePage) return i;
  return kEncodingEnd;
}

// An index out of range is brought to the closing row and gives 0.
uint32_t EncodingCodePage(uint32_t index) { return kEncodings[index < kEncodingEnd ? index : kEncodingEnd].codePage; }

const char* EncodingCanonicalName(uint32_t index) {
  return kEncodings[index < kEncodingEnd ? index : kEncodingEnd].canonical;
}

// Sets DtClientEncoding from the translation attributes. DtTranslate "auto" or a missing
// translation library selects the process encoding; otherwise the library's name decides. A
// library that fits neither case leaves the attribute as it was.
int32_t ChooseClientEncoding(ConnRecord* conn) {
  ConnAttr* a = conn->attrs;
  std::string first, second;
  const bool option = a[kAttrTranslationOption].given && a[kAttrTranslationOption].value[0] != '\0';
  if (option) {
    // The option packs two code pages into one decimal number: 9321252 gives 932 from the division
    // and 1252 from the remainder, hence "CP932" and "CP1252".
    const unsigned long n = std::strtoul(a[kAttrTranslationOption].value, nullptr, 10);
    first = EncodingCanonicalName(EncodingIndexByCodePage(static_cast<uint32_t>(n / 10000)));
    second = EncodingCanonicalName(EncodingIndexByCodePage(static_cast<uint32_t>(n % 10000)));
  }
  char16_t wide[32] = {};
  std::string process;
  // The process encoding is cut to 9 characters. When it cannot be read or is empty, a name is
  // made from the ANSI code page, such as "CP1252".
  if (QXGetDefaultCharEncoding(wide, 32) == 0) process = qxcore::utf16ToUtf8(wide).substr(0, 9);
  if (process.empty()) process = "CP" + std::to_string(DriverAnsiCodePage());
  bool automatic = false;
  if (a[kAttrDtTranslate].given) {
    // Any other value of DtTranslate is treated as if the attribute had not been given.
    if (strcasecmp(a[kAttrDtTranslate].value, "auto") == 0) automatic = true;
    else a[kAttrDtTranslate].given = 0;
  }
  const char* dll = a[kAttrTranslationDll].value;
  if (automatic || dll[0] == '\0') return AttrSet(conn, kAttrDtClientEncoding, process.c_str());
  if (option && (strcasestr(dll, "qlcharconv.dll") != nullptr || strcasestr(dll, "qlconvlib.so") != nullptr)) {
    // Two equal encodings are written once, two different ones as a pair such as "CP932,CP1252".
    const std::string pair = strcasecmp(first.c_str(), second.c_str()) != 0 ? first + "," + second : first;
    return AttrSet(conn, kAttrDtClientEncoding, pair.c_str());
  }
  if (!option && strcasestr(dll, "qlcharmap.dll") != nullptr) {
    // No separate OEM code page here: the console uses the same one.
    const std::string pages = std::to_string(DriverAnsiCodePage()) + "," + std::to_string(DriverAnsiCodePage());
    return AttrSet(conn, kAttrDtClientEncoding, pages.c_str());
  }
  return 0;
}

// Builds the block with the built-in entries. Their keywords point into the template and are not
// owned, and each value starts as the shared empty text, so readers need no null test. Returns -1
// when memory runs out.
int32_t AttrBlockInit(ConnRecord* conn) {
  conn->attrs = static_cast<ConnAttr*>(MemCalloc(sizeof(ConnAttr) * kAttrBuiltIn));
  if (conn->attrs == nullptr) return -1;
  conn->attrCount = conn->attrCapacity = kAttrBuiltIn;
  for (uint32_t i = 0; i < kAttrBuiltIn; ++i) {
    conn->attrs[i].keyword = kTemplate[i].keyword;
    conn->attrs[i].prompt = kTemplate[i].prompt;
    conn->attrs[i].level = kTemplate[i].level;
    conn->attrs[i].given = kTemplate[i].given;
    conn->attrs[i].value = kNoValue;
  }
  return 0;
}

// Releases what each entry owns before the block itself. A keyword is freed only if it was copied
// for a server attribute; the built-in ones are constants. Without a block it does nothing.
void AttrBlockFree(ConnRecord* conn) {
  if (conn->attrs == nullptr) return;
  for (uint32_t i = 0; i < conn->attrCount; ++i) {
    ConnAttr* a = &conn->attrs[i];
    freeChoices(a);
    AttrClearValue(a);
    if (a->keywordOwned) MemFree(const_cast<char*>(a->keyword));
  }
  explicit_bzero(conn->attrs, size_t(conn->attrCapacity) * sizeof(ConnAttr));
  MemFree(conn->attrs);
  conn->attrs = nullptr;
  conn->attrCount = conn->attrCapacity = 0;
}

// Clears all values and given flags but keeps the entries, including those added from a server
// reply. The flags the template starts at 1 become 0 as well.
void AttrBlockReset(ConnRecord* conn) {
  for (uint32_t i = 0; i < conn->attrCount; ++i) {
    conn->attrs[i].given = 0;
    AttrClearValue(&conn->attrs[i]);
  }
}

// The length is compared first, so the keyword need not be terminated and a mere beginning does
// not match: "UI" with length 2 does not find "UID". Case is ignored, and -1 means not found.
int32_t AttrFind(const ConnRecord* conn, const char* keyword, size_t length) {
  for (uint32_t i = 0; i < conn->attrCount; ++i) {
    const char* k = conn->attrs[i].keyword;
    if (std::strlen(k) == length && strncasecmp(k, keyword, length) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Makes the new copy before clearing the old value. A failed allocation thus leaves the entry
// unchanged, and the text may even be the entry's present value. Texts longer than kAttrValueMax
// are cut, and an empty text becomes the shared empty value.
int32_t AttrStoreValue(ConnAttr* a, const char* text, size_t length) {
  const size_t n = strnlen(text, length < kAttrValueMax ? length : kAttrValueMax);
  char* copy = nullptr;
  if (n > 0) {
    copy = static_cast<char*>(MemCalloc(n + 1));
    if (copy == nullptr) return -1;
    std::memcpy(copy, text, n);
  }
  AttrClearValue(a);
  if (copy != nullptr) a->value = copy;
  return 0;
}

// Compares the pointer and not the content, because the shared empty text must not be written to
// or freed.
void AttrClearValue(ConnAttr* a) {
  if (a->value != nullptr && a->value != kNoValue) {
    char* owned = const_cast<char*>(a->value);
    // A password leaves no copy in freed memory.
    explicit_bzero(owned, std::strlen(owned));
    MemFree(owned);
  }
  a->value = kNoValue;
}

// Marks the attribute as given even when the value is empty, which keeps the odbc.ini section from
// filling it later. The index must be below attrCount.
int32_t AttrSet(ConnRecord* conn, uint32_t index, const char* value) {
  ConnAttr* a = &conn->attrs[index];
  if (AttrStoreValue(a, value, kAttrValueMax) != 0) return -1;
  a->given = 1;
  return 0;
}

// On by default: only "0", "Off" and "False" in any case switch it off, so any other given value
// counts as on.
int32_t AsyncEnableIsOn(const ConnRecord* conn) {
  const ConnAttr& a = conn->attrs[kAttrAsyncEnable];
  if (!a.given) return 1;
  return strcasecmp(a.value, "0") != 0 && strcasecmp(a.value, "Off") != 0 && strcasecmp(a.value, "False") != 0;
}

// Off by default, the opposite of AsyncEnableIsOn: only "Yes", "1" and "True" in any case switch
// it on.
uint32_t AllowPlainPasswordIsOn(const ConnRecord* conn) {
  const ConnAttr& a = conn->attrs[kAttrAllowPlainPassword];
  if (!a.given) return 0;
  return strcasecmp(a.value, "Yes") == 0 || strcasecmp(a.value, "1") == 0 || strcasecmp(a.value, "True") == 0 ? 1 : 0;
}

// Reads one attribute from the data source's section unless it has been given already. Only a
// value that is not empty marks it as given, so an absent key remains open to other sources.
int32_t AttrFillFromOdbcIni(ConnRecord* conn, uint32_t index) {
  ConnAttr* a = &conn->attrs[index];
  if (a->given) return 0;
  // What the section does not hold reads as the empty default.
  char value[kAttrValueMax + 1] = {};
  const uint32_t n = ReadConfigValue(kOdbcIniPath, conn->attrs[kAttrDsn].value, a->keyword, "", value, sizeof value);
  const int32_t rc = AttrStoreValue(a, value, kAttrValueMax);
  if (rc == 0 && n > 0 && value[0] != '\0') a->given = 1;
  // The buffer may have held the password, so it is wiped whether or not the value could be
  // stored.
  explicit_bzero(value, sizeof value);
  return rc;
}

// A connection that names its driver directly takes nothing from odbc.ini. Otherwise every entry
// except DRIVER is tried, and the first failure ends the loop with -1.
int32_t FillFromOdbcIni(ConnRecord* conn) {
  if (conn->attrs[kAttrDriver].given) return 0;
  for (uint32_t i = 0; i < conn->attrCount; ++i)
    if (i != kAttrDriver && AttrFillFromOdbcIni(conn, i) != 0) return -1;
  return 0;
}

// Adds the server's attributes from a connect reply. Keywords the block already has keep their
// value, so what the application or odbc.ini set wins, and of a new keyword sent twice the first
// value counts. Returns 0, or -1 on failure; entries added before a failure stay.
int32_t MergeServerAttributes(ConnRecord* conn, const char* text) {
  RecArray* pairs = ParsePairsPosting(conn, text);
  if (pairs == nullptr) return -1;
  const uint32_t n = RecArrayCount(pairs);
  // Makes room for the worst case, every pair being new, before the loop. The block therefore does
  // not move while entries are being added.
  if (grow(conn, n) != 0) {
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    RecArrayDestroy(pairs);
    return -1;
  }
  int32_t rc = 0;
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    ConnPair p{};
    RecArrayGetAt(pairs, &p, i);
    char value[kAttrValueMax + 1] = {};
    std::memcpy(value, p.value, p.valueLength);
    if (AttrFind(conn, p.keyword, p.keywordLength) < 0) {
      char* keyword = copyText(p.keyword, p.keywordLength);
      if (keyword == nullptr) {
        PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
        rc = -1;
        // Leaves the loop at once, because the message is already posted and the check at the
        // loop's end would post it again.
        break;
      }
      // The entry is counted before its value is set, so that AttrBlockFree also releases its
      // keyword if AttrSet fails.
      ConnAttr* a = &conn->attrs[conn->attrCount++];
      *a = ConnAttr{};
      a->keyword = keyword;
      a->keywordOwned = 1;
      a->level = kAttrLevelOptional;
      a->value = kNoValue;
      if (AttrSet(conn, static_cast<uint32_t>(a - conn->attrs), value) != 0) rc = -1;
    }
    // The server's CODEPAGE also sets DtServerEncoding, replacing any earlier value. This happens
    // even though CODEPAGE is a built-in keyword, whose own entry the merge leaves alone.
    if (rc == 0 && p.keywordLength == 8 && strncasecmp(p.keyword, "CODEPAGE", 8) == 0 &&
        AttrSet(conn, kAttrDtServerEncoding, value) != 0)
      rc = -1;
    if (rc != 0) PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
  }
  RecArrayDestroy(pairs);
  return rc;
}
