// Bounded texts and message look-up.
#include <qlodbcbase/textutil.h>

#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>

#include <cctype>
#include <cstring>

namespace {
// toupper is undefined for negative values other than EOF, hence the cast for bytes above 127.
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }
}  // namespace

char* StrCopyN(char* destination, const char* source, uint32_t n) {
  uint32_t i = 0;
  for (; i < n && source[i] != '\0'; ++i) destination[i] = source[i];
  // No terminator is written when the source has n or more characters: "abc" with n 3 fills three
  // bytes and leaves ending the text to the caller.
  if (i < n) destination[i] = '\0';
  return destination;
}

int32_t CopyTextTrunc(char* destination, const char* source, uint32_t size, uint32_t* outLength) {
  // size counts the terminator. "hello" with size 5 is cut: "hell" is stored, the length is 4 and
  // the result is 1.
  const size_t len = std::strlen(source);
  const bool cut = len >= size;
  // Without a destination the full length is reported, so a caller can measure first.
  if (destination == nullptr) {
    if (outLength != nullptr) *outLength = static_cast<uint32_t>(len);
    return cut ? 1 : 0;
  }
  size_t copied = 0;
  if (size > 0) {
    copied = cut ? size - 1 : len;
    std::memcpy(destination, source, copied);
    destination[copied] = '\0';
  }
  if (outLength != nullptr) *outLength = static_cast<uint32_t>(copied);
  return cut ? 1 : 0;
}

const char* FindTextNoCase(const char* text, const char* word, uint32_t n) {
  if (n == 0 || text == nullptr || *text == '\0') return nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    // The end of the text stops the comparison, so nothing beyond it is read.
    uint32_t i = 0;
    while (i < n && p[i] != '\0' && upper(p[i]) == upper(word[i])) ++i;
    if (i == n) return p;
  }
  return nullptr;
}

const char* FindKeywordInSql(const char* sql, const char* word) {
  if (sql == nullptr || word == nullptr) return nullptr;
  const size_t wlen = std::strlen(word);
  const char* p = sql;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0' || wlen == 0) return nullptr;
  while (*p != '\0') {
    // Quoted text and comments are jumped over, so a word inside them doesn't count. In 'it''s'
    // the doubled quote doesn't end the literal.
    if (*p == '\'') {
      // A literal; two quotes inside it are one quote.
      for (++p;; ++p) {
        if (*p == '\0') return nullptr;
        if (*p == '\'') {
          if (p[1] == '\'') {
            ++p;
            continue;
          }
          ++p;
          break;
        }
      }
      continue;
    }
    if (p[0] == '-' && p[1] == '-') {
      p = std::strchr(p, '\n');
      if (p == nullptr) return nullptr;
      continue;
    }
    if (p[0] == '/' && p[1] == '*') {
      p = std::strstr(p + 2, "*/");
      if (p == nullptr) return nullptr;
      p += 2;
      continue;
    }
    size_t i = 0;
    while (i < wlen && p[i] != '\0' && upper(p[i]) == upper(word[i])) ++i;
    if (i == wlen) return p;
    ++p;
  }
  return nullptr;
}

// Cuts the end in place but skips the start by moving the pointer. The result may lie inside text,
// so free the original pointer, not this one.
char* TrimChars(char* text, const char* set) {
  if (text == nullptr || set == nullptr) return nullptr;
  if (*text == '\0' || *set == '\0') return text;
  while (*text != '\0' && std::strchr(set, *text) != nullptr) ++text;
  size_t len = std::strlen(text);
  while (len > 0 && std::strchr(set, text[len - 1]) != nullptr) text[--len] = '\0';
  return text;
}

void FreeArgTexts(ArgText* args, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (args[i].owned) MemFree(args[i].text);
    // Cleared so that a second call on the same array frees nothing twice.
    args[i].text = nullptr;
    args[i].owned = 0;
  }
}

int32_t NumericCopy(const void* source, void* target, int32_t* outLength) {
  std::memcpy(target, source, kNumericSize);
  if (outLength != nullptr) *outLength = kNumericSize;
  return 0;
}

int32_t LoadMessageString(int32_t number, char* buffer, uint32_t size) {
  const char* text = DriverMessageText(number);
  if (text == nullptr) return 0;
  // Texts come through an area of 257 bytes.
  char area[kMessageArea];
  // StrCopyN may leave a long text unterminated; the next line ends it.
  StrCopyN(area, text, kMessageArea - 1);
  area[kMessageArea - 1] = '\0';
  const size_t len = std::strlen(area);
  // All or nothing: a buffer too small for text and terminator is left unwritten.
  if (buffer == nullptr || len + 1 > size) return 0;
  std::memcpy(buffer, area, len + 1);
  return 1;
}

char* LoadMessageAlloc(int32_t number) {
  auto* text = static_cast<char*>(MemCalloc(kMessageArea));
  // The result is ignored because the block is zeroed: an unknown number gives an empty text. Null
  // means no memory. The caller frees the text with MemFree.
  if (text != nullptr) LoadMessageString(number, text, kMessageArea);
  return text;
}
