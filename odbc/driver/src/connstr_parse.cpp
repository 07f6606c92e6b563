// Connection strings: the pair tokenizer, how pairs land in the attribute
// block, the value lookup in a built text, and the builder of the
// completed connection string and the browse result. Connection strings
// are outside input: pairs split as every reader of the built text splits
// them (a ';' inside double quotes separates nothing), and a value never
// holds a pair separator or an open quote, so no value can add a keyword
// of its own to the text sent to the server or hide one.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcproto/connstr.h>
#include <qlodbcbase/messages.h>

#include <sql.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {
bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The keyword is not terminated, so length decides where it ends. It matches when it is a leading
// part of word, in either case: "db" matches "DBQ", while "DBQX" is longer than the word and does
// not.
bool prefixOf(const char* word, const char* keyword, uint32_t length) {
  return length <= std::strlen(word) && strncasecmp(word, keyword, length) == 0;
}
}  // namespace

// Splits the text without copying it: the pairs point into text, so text must outlive the array.
// "DSN = a ;UID=b" gives DSN with a value of length 1, then UID with b. Returns -8 for a missing
// keyword, -9 for a keyword without '=', -10 when the append fails; pairs found before a failure
// stay in the array.
int32_t ParseKeyValuePairs(RecArray* pairs, const char* text) {
  const char* p = text;
  bool keepBlanks = false;
  while (space(*p)) ++p;
  while (*p != '\0') {
    ConnPair pair{};
    pair.keyword = p;
    while (*p != '\0' && *p != '=' && !space(*p)) ++p;
    pair.keywordLength = static_cast<uint32_t>(p - pair.keyword);
    // Text that ends right behind the keyword, as "DSN" does, gives -8. With a blank behind it,
    // "DSN " gets past this test and gives -9 below.
    if (*p == '\0' || pair.keywordLength == 0) return -8;
    // From the password on, blanks at the end of a value belong to it.
    if (pair.keywordLength == 3 && std::strncmp(pair.keyword, "PWD", 3) == 0) keepBlanks = true;
    while (space(*p)) ++p;
    if (*p != '=') return -9;
    ++p;
    while (space(*p)) ++p;
    pair.value = p;
    // The value ends where the readers of the built text end it.
    p = LnaConnStrPairEnd(p);
    const char* end = p;
    if (!keepBlanks)
      while (end > pair.value && end[-1] == ' ') --end;
    pair.valueLength = static_cast<uint32_t>(end - pair.value);
    if (RecArrayAppend(pairs, &pair) != kRecOk) return -10;
    while (space(*p)) ++p;
    // The separator is optional because the last value may end at the terminator instead.
    if (*p == ';') ++p;
    while (space(*p)) ++p;
  }
  return 0;
}

// Returns 1 for a value that must not be stored. A ';' inside double quotes gets through the
// tokenizer but is refused here all the same. Text that is malformed in the current locale's
// encoding also counts as reserved, since mbstowcs fails on it.
int32_t ValueHasReservedChars(const char* keyword, const char* value) {
  const std::size_t n = std::mbstowcs(nullptr, value, 0);
  if (n == static_cast<std::size_t>(-1)) return 1;
  const char* reserved = strcasecmp(keyword, "DSN") == 0 ? "[]{}(),;*=!@" : ";=";
  if (std::strpbrk(value, reserved) != nullptr) return 1;
  // A quote left open would hide the pairs after it in the built text.
  size_t quotes = 0;
  // The value a"b counts one quote and is refused; "a b" with both its quotes counts two and
  // passes.
  for (const char* p = value; *p != '\0'; ++p) quotes += *p == '"' ? 1 : 0;
  return quotes % 2 != 0 ? 1 : 0;
}

// On success the caller owns the array and must destroy it. A null result means the diagnostic is
// already posted, so the caller only returns its error.
RecArray* ParsePairsPosting(ConnRecord* conn, const char* text) {
  RecArray* pairs = RecArrayCreate(4, sizeof(ConnPair), 0, 0);
  if (pairs == nullptr) {
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return nullptr;
  }
  int32_t message = 0;
  const int32_t parsed = ParseKeyValuePairs(pairs, text);
  if (parsed != 0) message = parsed == -10 ? kMsgNoMemory : parsed == -9 ? kMsgKeyWithoutEquals : kMsgEmptyKeyword;
  // Lengths are checked for the whole list before the caller stores a value, so one over-long
  // value leaves the attribute block as it was.
  for (uint32_t i = 0; message == 0 && i < RecArrayCount(pairs); ++i) {
    ConnPair p{};
    RecArrayGetAt(pairs, &p, i);
    if (p.valueLength > kAttrValueMax) message = kMsgValueOverLimit;
  }
  if (message != 0) {
    PostConnDiag(conn, message, 0, nullptr, SQL_ERROR);
    RecArrayDestroy(pairs);
    return nullptr;
  }
  return pairs;
}

// The first setting wins: "UID=a;UID=b" keeps a, and an attribute already marked given on entry
// keeps its value. On an error the loop stops, and attributes stored from earlier pairs stay set.
int32_t ParseConnectionString(ConnRecord* conn, const char* text) {
  RecArray* pairs = ParsePairsPosting(conn, text);
  if (pairs == nullptr) return SQL_ERROR;
  bool unknown = false;
  int32_t rc = SQL_SUCCESS;
  for (uint32_t i = 0; i < RecArrayCount(pairs); ++i) {
    ConnPair p{};
    RecArrayGetAt(pairs, &p, i);
    const int32_t at = AttrFind(conn, p.keyword, p.keywordLength);
    if (at < 0) {
      unknown = !(prefixOf("DBQ", p.keyword, p.keywordLength) || prefixOf("CODEPAGE", p.keyword, p.keywordLength));
      continue;
    }
    // An application's text never picks a library to load: only the data
    // source's own setting names the translation library.
    if (at == kAttrTranslationDll) continue;
    ConnAttr* a = &conn->attrs[at];
    if (a->given) continue;
    // DSN and DRIVER exclude each other and the earlier one wins: in "DRIVER=x;DSN=y" the DSN is
    // passed over.
    if ((at == kAttrDsn || at == kAttrDriver) && (conn->attrs[kAttrDsn].given || conn->attrs[kAttrDriver].given))
      continue;
    if (AttrStoreValue(a, p.value, p.valueLength) != 0) {
      PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
      rc = SQL_ERROR;
      break;
    }
    // The check needs a terminated string, which the pair's pointer and length are not, so it runs
    // on the stored copy. A refused value is cleared again and given is never set for it.
    if (ValueHasReservedChars(a->keyword, a->value)) {
      AttrClearValue(a);
      PostConnDiag(conn, kMsgReservedChar, 0, nullptr, SQL_ERROR);
      rc = SQL_ERROR;
      break;
    }
    a->given = 1;
  }
  RecArrayDestroy(pairs);
  if (rc == SQL_SUCCESS && unknown) {
    PostConnDiag(conn, kMsgValueTooLong, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

// Copies the value without its double quotes and cuts it silently to size - 1 characters. A
// keyword that is not found leaves an empty string.
void ConnStrGetValue(const char* keyword, const char* text, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  const char* value = nullptr;
  size_t length = 0;
  if (LnaConnStrFind(text, keyword, &value, &length) != kConnStrFound) return;
  uint32_t n = 0;
  for (size_t i = 0; i < length && n + 1 < size; ++i)
    if (value[i] != '"') out[n++] = value[i];
  out[n] = '\0';
}

// Removes the first match in place, in either case, together with the one character behind it,
// taken to be the separator: "DSN=a;UID=b;" without "dsn=a" becomes "UID=b;".
void RemoveText(char* text, const char* part) {
  const size_t n = std::strlen(part);
  if (n == 0) return;
  char* at = const_cast<char*>(FindTextNoCase(text, part, static_cast<uint32_t>(n)));
  if (at == nullptr) return;
  char* after = at + n;
  if (*after != '\0') ++after;
  std::memmove(at, after, std::strlen(after) + 1);
}

// With browse 0 the text lists the attributes that are given, with their values; otherwise it
// lists those still missing, as "KEY:prompt=?;" or "KEY:prompt={a,b};", with "*" before optional
// ones.
int32_t BuildConnectionString(ConnRecord* conn, char* out, int32_t size, int32_t* outLength, int32_t browse) {
  const ConnAttr* attrs = conn->attrs;
  const bool sourceGiven = attrs[kAttrDsn].given || attrs[kAttrDriver].given;
  bool requiredMissing = false;
  // Found before the text is built, because an optional attribute may precede the missing required
  // one and is listed only if there is one.
  if (browse)
    for (uint32_t i = 0; i < conn->attrCount; ++i)
      if ((attrs[i].level & kAttrLevelMask) == kAttrLevelRequired && !attrs[i].given) requiredMissing = true;
  std::string text;
  try {
    for (uint32_t i = 0; i < conn->attrCount; ++i) {
      const ConnAttr& a = attrs[i];
      if (browse ? a.given != 0 : a.given == 0) continue;
      const uint16_t level = a.level & kAttrLevelMask;
      if (level == kAttrLevelSource) {
        if (browse && sourceGiven) continue;
        text.append(a.keyword).append("=").append(browse ? "?" : a.value).append(";");
        continue;
      }
      if (level != kAttrLevelRequired && level != kAttrLevelOptional) continue;
      if (level == kAttrLevelOptional && browse) {
        if (!requiredMissing) continue;
        text.append("*");
      }
      text.append(a.keyword);
      if (browse && a.prompt != 0) {
        char* prompt = LoadMessageAlloc(a.prompt);
        // Thrown so that a failed message load takes the same wipe and diagnostic path as a failed
        // append.
        if (prompt == nullptr) throw std::bad_alloc();
        text.append(":").append(prompt);
        MemFree(prompt);
      }
      text.append("=");
      if (!browse) {
        text.append(a.value);
      } else if ((a.level & kAttrHasChoices) && a.choices != nullptr) {
        text.append("{");
        for (uint32_t c = 0; c < RecArrayCount(a.choices); ++c) {
          char* choice = nullptr;
          RecArrayGetAt(a.choices, &choice, c);
          if (c > 0) text.append(",");
          if (choice != nullptr) text.append(choice);
        }
        text.append("}");
      } else {
        text.append("?");
      }
      text.append(";");
    }
  } catch (const std::bad_alloc&) {
    // The text may hold a password, so it is wiped before the string releases its memory, here and
    // on the normal path.
    explicit_bzero(text.data(), text.size());
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  bool cut = false;
  int32_t placed = static_cast<int32_t>(text.size());
  if (out != nullptr && size > 0) {
    // The terminator needs a byte of its own: "DSN=abc;" has 8 characters, so size 8 already cuts
    // it to 7.
    if (text.size() >= static_cast<size_t>(size)) {
      cut = true;
      placed = size - 1;
    }
    std::memcpy(out, text.data(), static_cast<size_t>(placed));
    out[placed] = '\0';
  }
  explicit_bzero(text.data(), text.size());
  if (outLength != nullptr) *outLength = placed;
  // Takes precedence over truncation: a cut browse result still returns SQL_NEED_DATA, without the
  // truncation diagnostic.
  if (browse && requiredMissing) return SQL_NEED_DATA;
  if (cut) {
    PostConnDiag(conn, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}
