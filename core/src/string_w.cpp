// The string families that follow the locale: case-insensitive comparison,
// case mapping, character classes and floating-point parsing, for both
// widths; narrow/wide conversion, the full-path expansion and the defaults.
#include <qxcore/qxmem.h>
#include <qxcore/qxstring.h>

#include "qxinternal.h"
#include "qxlocale.h"
#include "qxutf.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

using namespace qx::core;

namespace {

// Compares, case-maps, classifies and parses text in 8-bit and 16-bit units, then converts between
// widths, expands paths and reports defaults. Case work goes one unit at a time through the lower
// and upper helpers, so no string changes length. Character classes and number parsing pass
// coreLocale() explicitly instead of relying on the process locale. The functions that take a
// buffer size check it before they write and return QX_E_BUFFER_TOO_SMALL if the text and its
// terminator do not fit.
int lowerOf(char c) { return toLowerByte(static_cast<unsigned char>(c)); }
int lowerOf(char16_t c) { return toLowerUnit(c); }

// Returns the difference of the first lowered pair that differs, so callers may rely on the sign
// only: "ab" against "AC" compares 98 with 99 and gives -1.
template <typename C>
int32_t nicmp(const C* a, const C* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int x = lowerOf(a[i]), y = lowerOf(b[i]);
    if (x != y) return x - y;
    // Equal and zero means both strings ended together; without this stop the loop would read past
    // the terminators.
    if (!x) return 0;
  }
  return 0;
}

}  // namespace

// SIZE_MAX leaves the terminator as the only practical stop, so both strings must have one.
int32_t QXStrICmpA(const char* a, const char* b) { return nicmp(a, b, SIZE_MAX); }
int32_t QXStrICmpW(const char16_t* a, const char16_t* b) { return nicmp(a, b, SIZE_MAX); }
int32_t QXStrNICmpA(const char* a, const char* b, size_t n) { return nicmp(a, b, n); }
int32_t QXStrNICmpW(const char16_t* a, const char16_t* b, size_t n) { return nicmp(a, b, n); }

char* QXStrToUpperA(char* s) {
  // The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
  for (char* p = s; *p; ++p) *p = static_cast<char>(toUpperByte(static_cast<unsigned char>(*p)));
  return s;
}
char16_t* QXStrToUpperW(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = toUpperUnit(*p);
  return s;
}
char* QXStrToLowerA(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(toLowerByte(static_cast<unsigned char>(*p)));
  return s;
}
char16_t* QXStrToLowerW(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = toLowerUnit(*p);
  return s;
}

// The class functions return any nonzero value for a match; callers here get exactly 1 or 0.
int32_t QXIsDigitA(char c) { return isdigit_l(static_cast<unsigned char>(c), coreLocale()) ? 1 : 0; }
int32_t QXIsDigitW(char16_t c) { return iswdigit_l(c, coreLocale()) ? 1 : 0; }
int32_t QXIsAlphaA(char c) { return isalpha_l(static_cast<unsigned char>(c), coreLocale()) ? 1 : 0; }
int32_t QXIsAlphaW(char16_t c) {
  // A lone surrogate unit is no letter.
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  return iswalpha_l(c, coreLocale()) ? 1 : 0;
}
char QXToUpperA(char c) { return static_cast<char>(toUpperByte(static_cast<unsigned char>(c))); }
char16_t QXToUpperW(char16_t c) { return toUpperUnit(c); }
char QXToLowerA(char c) { return static_cast<char>(toLowerByte(static_cast<unsigned char>(c))); }
char16_t QXToLowerW(char16_t c) { return toLowerUnit(c); }

double QXStrToDA(const char* s, char** end) { return strtod_l(s, end, coreLocale()); }

double QXStrToDW(const char16_t* s, char16_t** end) {
  // Number text is ASCII (the locale's decimal point included), so the
  // ASCII prefix is all strtod can read.
  std::string narrow;
  for (const char16_t* p = s; *p && *p < 0x80; ++p) narrow.push_back(static_cast<char>(*p));
  char* stop = nullptr;
  double v = strtod_l(narrow.c_str(), &stop, coreLocale());
  // One byte was copied per unit, so an offset in the narrow copy is the same offset in s. For
  // "12.5kg" parsing stops at 4 and *end is s + 4; with no number at all, *end is s.
  if (end) *end = const_cast<char16_t*>(s) + (stop - narrow.c_str());
  return v;
}

// Works on the text alone apart from asking for the working directory, so the path need not exist
// and links are not resolved. From /home/u, "../x/./y/" becomes "/home/x/y/".
QXRESULT QXPathExpand(const char16_t* name, char16_t* buffer, uint32_t size) {
  QX_CORE_TRY
  if (!name) {
    setLastNativeError(QX_ERROR_INVALID_PARAMETER);
    return QXResultFromNative(QX_ERROR_INVALID_PARAMETER);
  }
  std::string path = utf16ToUtf8(name);
  if (path.empty()) {
    setLastNativeError(QX_ERROR_INVALID_NAME);
    return QXResultFromNative(QX_ERROR_INVALID_NAME);
  }
  std::string base;
  if (path[0] != '/') {
    std::vector<char> cwd(256);
    // ERANGE means the directory name did not fit, so the buffer doubles, 256 to 512 and on;
    // another error ends the call.
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) return resultFromErrno(errno);
      cwd.resize(cwd.size() * 2);
    }
    base = cwd.data();
  }
  std::vector<std::string> parts;
  auto addParts = [&parts](const std::string& text) {
    size_t i = 0;
    // Running up to and including text.size() may yield one last empty part, which is dropped
    // below. An empty base therefore adds nothing.
    while (i <= text.size()) {
      size_t j = text.find('/', i);
      if (j == std::string::npos) j = text.size();
      std::string part = text.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();  // never above the root
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      i = j + 1;
    }
  };
  // The base goes first so that a leading ".." in the name removes parts of the working directory.
  addParts(base);
  addParts(path);
  std::string full;
  for (const auto& part : parts) full += "/" + part;
  // A name that ends in a separator names a directory and keeps it.
  if (full.empty()) {
    full = "/";
  } else if (path.back() == '/') {
    full += "/";
  }

  std::u16string wide = utf8ToUtf16(full);
  // The size counts the terminator: "/home" needs 6 units.
  if (!buffer || wide.size() + 1 > size) return QX_E_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < wide.size(); ++i) buffer[i] = wide[i];
  buffer[wide.size()] = 0;
  return QX_S_OK;
  QX_CORE_CATCH
}

size_t QXAnsiToUnicode(char16_t* dst, const char* src, size_t n) {
  return ansiToUtf16Strict(dst, src, n);
}

size_t QXUnicodeToAnsi(char* dst, const char16_t* src, size_t n) {
  return utf16ToAnsiStrict(dst, src, n);
}

QXRESULT QXGetDefaultCharEncoding(char16_t* buffer, uint32_t size) {
  // Eight units hold the longest result, "CP65535" with its terminator; the 16-bit cast below
  // limits the number to five digits.
  if (!buffer || size < 8) return QX_E_BUFFER_TOO_SMALL;
  char16_t digits[8];
  QXLToStrW(static_cast<int32_t>(static_cast<uint16_t>(ansiCodePage())), digits, 10);
  buffer[0] = u'C';
  buffer[1] = u'P';
  size_t i = 0;
  for (; digits[i]; ++i) buffer[2 + i] = digits[i];
  buffer[2 + i] = 0;
  return QX_S_OK;
}

QXRESULT QXGetDefaultLocale(char16_t* buffer, uint32_t size) {
  const char* name = localeNameFromId(userDefaultLocaleId());
  size_t len = std::strlen(name);  // the table's names are ASCII
  if (!buffer || len >= size) return QX_E_BUFFER_TOO_SMALL;
  // Fills the whole buffer, zeros after the name. Since len is below size, at least one zero
  // terminates it.
  for (uint32_t i = 0; i < size; ++i) buffer[i] = i < len ? static_cast<char16_t>(name[i]) : u'\0';
  return QX_S_OK;
}
