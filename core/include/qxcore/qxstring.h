// Strings, character conversion and locale of the core library.
//
// Narrow text (A forms) is in the ANSI code page of the user's default
// locale; wide text (W forms) is UTF-16 in char16_t units, and every count
// of wide characters counts 16-bit units. The string functions trust their
// arguments: valid, terminated strings and destinations with room (the N
// and NZ forms are the ones to use when room is limited).
//
// The locale is the core's own, made from the environment (LC_ALL, LC_*,
// LANG) when first needed; the library never calls setlocale. C and POSIX
// are taken as C.UTF-8. ASCII letters always map by ASCII rules; wide case
// mapping is the locale-free Unicode simple case map, one unit at a time.
#ifndef QXCORE_QXSTRING_H
#define QXCORE_QXSTRING_H

#include <qxcore/qxtypes.h>

// ---------------------------------------------------------------------------
// Length and comparison. Comparisons answer negative, 0 or positive.

QXCORE_API size_t QXStrLenA(const char* s);
QXCORE_API size_t QXStrLenW(const char16_t* s);
QXCORE_API uint32_t QXStrLenA_32(const char* s);  // low 32 bits of the length
QXCORE_API uint32_t QXStrLenW_32(const char16_t* s);
// At most n; reads no further than n characters.
QXCORE_API size_t QXStrNLenA(const char* s, size_t n);
QXCORE_API size_t QXStrNLenW(const char16_t* s, size_t n);
// Unsigned character values; exactly -1, 0 or 1.
QXCORE_API int32_t QXStrCmpA(const char* a, const char* b);
QXCORE_API int32_t QXStrCmpW(const char16_t* a, const char16_t* b);
QXCORE_API int32_t QXStrNCmpA(const char* a, const char* b, size_t n);
QXCORE_API int32_t QXStrNCmpW(const char16_t* a, const char16_t* b, size_t n);
// Both characters mapped to lower case, then compared unsigned.
QXCORE_API int32_t QXStrICmpA(const char* a, const char* b);
QXCORE_API int32_t QXStrICmpW(const char16_t* a, const char16_t* b);
QXCORE_API int32_t QXStrNICmpA(const char* a, const char* b, size_t n);
QXCORE_API int32_t QXStrNICmpW(const char16_t* a, const char16_t* b, size_t n);

// ---------------------------------------------------------------------------
// Search. The A forms compare the low 8 bits of the character, the W forms
// the low 16; searching for 0 finds the terminator.

QXCORE_API char* QXStrChrA(const char* s, int32_t c);
QXCORE_API char16_t* QXStrChrW(const char16_t* s, int32_t c);
QXCORE_API char* QXStrRChrA(const char* s, int32_t c);
QXCORE_API char16_t* QXStrRChrW(const char16_t* s, int32_t c);
// An empty needle gives the haystack; null when absent.
QXCORE_API char* QXStrStrA(const char* haystack, const char* needle);
QXCORE_API char16_t* QXStrStrW(const char16_t* haystack, const char16_t* needle);

// ---------------------------------------------------------------------------
// Copy and append. Each returns the destination, except the NZCat forms.

QXCORE_API char* QXStrCpyA(char* dst, const char* src);
QXCORE_API char16_t* QXStrCpyW(char16_t* dst, const char16_t* src);
// strncpy: at most n characters, filled with 0 up to n; no terminator when
// the source has n or more characters.
QXCORE_API char* QXStrNCpyA(char* dst, const char* src, size_t n);
QXCORE_API char16_t* QXStrNCpyW(char16_t* dst, const char16_t* src, size_t n);
// m = min(size - 1, n) characters as strncpy copies them, then a terminator
// at index m. size counts characters and is at least 1.
QXCORE_API char* QXStrNZCpyA(char* dst, size_t size, const char* src, size_t n);
QXCORE_API char16_t* QXStrNZCpyW(char16_t* dst, size_t size, const char16_t* src, size_t n);
QXCORE_API char* QXStrCatA(char* dst, const char* src);
QXCORE_API char16_t* QXStrCatW(char16_t* dst, const char16_t* src);
// strncat: at most n characters and always a terminator.
QXCORE_API char* QXStrNCatA(char* dst, const char* src, size_t n);
QXCORE_API char16_t* QXStrNCatW(char16_t* dst, const char16_t* src, size_t n);
// Appends at most n characters within a destination of size characters and
// always terminates; returns where the appended text begins. A destination
// without a terminator within size is cut to size - 1 characters.
QXCORE_API char* QXStrNZCatA(char* dst, size_t size, const char* src, size_t n);
QXCORE_API char16_t* QXStrNZCatW(char16_t* dst, size_t size, const char16_t* src, size_t n);

// ---------------------------------------------------------------------------
// Re-entrant tokenizer: *cursor points into a writable string and is
// advanced; it becomes null after the last token. Consecutive delimiters
// never give empty tokens.

QXCORE_API char* QXStrTokA(char** cursor, const char* delimiters);
QXCORE_API char16_t* QXStrTokW(char16_t** cursor, const char16_t* delimiters);

// ---------------------------------------------------------------------------
// Numbers. The integers are 32-bit and clamped to their extremes on
// overflow; digits are ASCII in every locale. strtod's decimal point is the
// locale's.

QXCORE_API int32_t QXStrToIA(const char* s);
QXCORE_API int32_t QXStrToIW(const char16_t* s);
QXCORE_API int32_t QXStrToLA(const char* s, char** end, int32_t base);
QXCORE_API int32_t QXStrToLW(const char16_t* s, char16_t** end, int32_t base);
// A leading minus negates modulo 2^32; 4294967295 on overflow.
QXCORE_API uint32_t QXStrToULA(const char* s, char** end, int32_t base);
QXCORE_API uint32_t QXStrToULW(const char16_t* s, char16_t** end, int32_t base);
QXCORE_API double QXStrToDA(const char* s, char** end);
QXCORE_API double QXStrToDW(const char16_t* s, char16_t** end);
// Radix 2 to 36, digits 0-9 then a-z. A minus sign only in radix 10; other
// radixes write the two's-complement pattern. Room: 33 characters
// (QXLToStr) or 65 (QXInt64ToStr) for radix 2.
QXCORE_API char* QXLToStrA(int32_t value, char* buffer, int32_t radix);
QXCORE_API char16_t* QXLToStrW(int32_t value, char16_t* buffer, int32_t radix);
QXCORE_API char* QXInt64ToStrA(int64_t value, char* buffer, int32_t radix);
QXCORE_API char16_t* QXInt64ToStrW(int64_t value, char16_t* buffer, int32_t radix);

// ---------------------------------------------------------------------------
// Case mapping (in place) and duplication.

QXCORE_API char* QXStrToUpperA(char* s);
QXCORE_API char16_t* QXStrToUpperW(char16_t* s);
QXCORE_API char* QXStrToLowerA(char* s);
QXCORE_API char16_t* QXStrToLowerW(char16_t* s);
// Null gives null. The copy comes from qxcore::operatorNew and is freed
// with QXStrFreeA / QXStrFreeW; out of memory throws std::bad_alloc.
QXCORE_API char* QXStrDupA(const char* s);
QXCORE_API char16_t* QXStrDupW(const char16_t* s);
// The first min(length, n) characters and a terminator.
QXCORE_API char* QXStrNDupA(const char* s, uint32_t n);
QXCORE_API char16_t* QXStrNDupW(const char16_t* s, uint32_t n);
QXCORE_API void QXStrFreeA(char* s);
QXCORE_API void QXStrFreeW(char16_t* s);

// ---------------------------------------------------------------------------
// Characters. Narrow characters are taken as unsigned bytes (0 to 255),
// wide ones as 16-bit units. The class tests answer non-zero or 0.

QXCORE_API int32_t QXIsDigitA(char c);
QXCORE_API int32_t QXIsDigitW(char16_t c);
QXCORE_API int32_t QXIsAlphaA(char c);
QXCORE_API int32_t QXIsAlphaW(char16_t c);
QXCORE_API char QXToUpperA(char c);
QXCORE_API char16_t QXToUpperW(char16_t c);
QXCORE_API char QXToLowerA(char c);
QXCORE_API char16_t QXToLowerW(char16_t c);

// ---------------------------------------------------------------------------
// Narrow and wide text, with mbstowcs / wcstombs rules: converts up to the
// source's terminator, writing at most n units (bytes); the terminator only
// when it fits within n; a null destination only measures. Returns the
// count written without the terminator, or (size_t)-1 when the source holds
// a sequence that is invalid in (or, for wide text, cannot be written in)
// the ANSI code page. A surrogate pair or a multi-byte character is never
// split.

QXCORE_API size_t QXAnsiToUnicode(char16_t* dst, const char* src, size_t n);
QXCORE_API size_t QXUnicodeToAnsi(char* dst, const char16_t* src, size_t n);

// ---------------------------------------------------------------------------
// Paths and defaults.

// The full path of the name: relative to the current directory, "." and
// ".." resolved, no check that it exists. 0; QX_E_BUFFER_TOO_SMALL when
// the path and its terminator do not fit (nothing written); otherwise the
// result of the native error.
QXCORE_API QXRESULT QXPathExpand(const char16_t* name, char16_t* buffer, uint32_t size);
// "CP" and the ANSI code page number ("CP65001" on a UTF-8 system). A size
// below 8 gives QX_E_BUFFER_TOO_SMALL and writes nothing.
QXCORE_API QXRESULT QXGetDefaultCharEncoding(char16_t* buffer, uint32_t size);
// The user's default locale name ("de_DE", "ja_JP"; "en_US" when the
// locale is not one the system names), the rest of the buffer filled with
// 0. QX_E_BUFFER_TOO_SMALL, writing nothing, unless the name is shorter
// than size.
QXCORE_API QXRESULT QXGetDefaultLocale(char16_t* buffer, uint32_t size);

#endif  // QXCORE_QXSTRING_H
