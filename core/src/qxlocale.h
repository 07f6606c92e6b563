// The core library's own locale. The library never calls setlocale (that
// would change the host application's number formats); it keeps a private
// locale_t made from the user's environment and uses the _l functions.
#ifndef QXCORE_QXLOCALE_H
#define QXCORE_QXLOCALE_H

#include <qxcore/qxtypes.h>

#include <locale.h>

#include <string>
#include <string_view>

namespace qx::core {
// The user's default locale (LC_ALL / LC_* / LANG). C and POSIX are taken as
// C.UTF-8, so the ANSI code page there is UTF-8. Made on first use.
QX_HIDDEN locale_t coreLocale();
// The "C" locale, for number text that must not follow the user's locale.
QX_HIDDEN locale_t cLocale();
// Locale-free Unicode case mapping of wide text (C.UTF-8).
QX_HIDDEN locale_t caseLocale();

// The ANSI code page: from the locale's codeset, or the number in the
// environment variable QX_ANSI_CODEPAGE when that is set.
QX_HIDDEN uint32_t ansiCodePage();
// The iconv name of the ANSI code page ("UTF-8" for 65001).
QX_HIDDEN const char* ansiCodesetName();
// The user's default locale id (the 32-bit id the original platform used),
// derived from the locale's language and territory; 0x0409 when unknown.
QX_HIDDEN uint32_t userDefaultLocaleId();
// The name ("ja_JP", "en_US", ...) of a locale id; "en_US" when not listed.
QX_HIDDEN const char* localeNameFromId(uint32_t lcid);

// Conversion between the ANSI code page and UTF-16 for the core's own use
// (object names, symbol names). Never fails: bytes that are invalid in the
// code page become U+FFFD, characters that it cannot hold become '?' (in
// UTF-8 an unpaired surrogate becomes U+FFFD).
// An input longer than 2147483646 units gives an empty result.
QX_HIDDEN std::u16string ansiToUtf16(std::string_view s);
QX_HIDDEN std::string utf16ToAnsi(std::u16string_view s);
inline std::u16string ansiToUtf16(const char* s) {
  return s ? ansiToUtf16(std::string_view(s)) : std::u16string();
}
QX_HIDDEN std::string utf16ToAnsi(const char16_t* s);
// Text of another codeset (an iconv name), on the same terms.
QX_HIDDEN std::u16string codesetToUtf16(std::string_view s, const char* codeset);

// Strict conversions with the standard library's mbstowcs/wcstombs rules:
// at most n units (bytes) are written to dst, the terminator only when it
// fits; dst null only measures. (size_t)-1 when the input does not convert.
QX_HIDDEN size_t ansiToUtf16Strict(char16_t* dst, const char* src, size_t n);
QX_HIDDEN size_t utf16ToAnsiStrict(char* dst, const char16_t* src, size_t n);

// ASCII letters map by ASCII rules in every locale (the Turkish locales of
// the C library would otherwise break case-insensitive matching of names);
// other bytes follow the core's locale.
QX_HIDDEN int toUpperByte(unsigned char c);
QX_HIDDEN int toLowerByte(unsigned char c);
QX_HIDDEN char16_t toUpperUnit(char16_t c);
QX_HIDDEN char16_t toLowerUnit(char16_t c);
}  // namespace qx::core

#endif  // QXCORE_QXLOCALE_H
