// The string families that do not depend on the locale, for both widths:
// length, comparison, search, copy, append, tokens, integer conversion and
// duplication. Integer text is ASCII in every locale.
#include <qxcore/qxmem.h>
#include <qxcore/qxstring.h>

#include <climits>
#include <cstring>
#include <type_traits>

namespace {

// Each operation is written once as a template over the character type, and the exported A and W
// functions instantiate it for char and char16_t. U gives the unsigned type that comparisons use,
// so that bytes above 0x7F sort after ASCII even where char is signed. The bounded copies build on
// ncpy and nlen, both signed and unsigned parsing go through parseInt, and all integer printing
// goes through toStr. Nothing is kept between calls: the tokenizer's position lives in the
// caller's cursor. Only the duplicating functions allocate, and their results go back through
// QXStrFreeA or QXStrFreeW.
template <typename C>
using U = std::conditional_t<sizeof(C) == 1, unsigned char, char16_t>;

template <typename C>
size_t len(const C* s) {
  const C* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

// Reads at most n characters, so the text needs no terminator within them; the result is then n.
template <typename C>
size_t nlen(const C* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i]) ++i;
  return i;
}

template <typename C>
int32_t cmp(const C* a, const C* b) {
  for (;; ++a, ++b) {
    U<C> x = static_cast<U<C>>(*a), y = static_cast<U<C>>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

template <typename C>
int32_t ncmp(const C* a, const C* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    U<C> x = static_cast<U<C>>(a[i]), y = static_cast<U<C>>(b[i]);
    // The answer is exactly -1, 0 or 1, not the difference of the characters.
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

template <typename C>
C* chr(const C* s, C c) {
  for (;; ++s) {
    // Tested before the terminator, so searching for 0 finds the end of the string instead of
    // giving null. rchr keeps the same order.
    if (*s == c) return const_cast<C*>(s);
    if (!*s) return nullptr;
  }
}

template <typename C>
C* rchr(const C* s, C c) {
  const C* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) return const_cast<C*>(found);
  }
}

template <typename C>
C* str(const C* h, const C* needle) {
  if (!*needle) return const_cast<C*>(h);
  size_t n = len(needle);
  for (; *h; ++h) {
    // ncmp cannot run past the end of h: the terminator there differs from the needle's character
    // and stops it.
    if (*h == *needle && ncmp(h, needle, n) == 0) return const_cast<C*>(h);
  }
  return nullptr;
}

template <typename C>
C* cpy(C* dst, const C* src) {
  C* d = dst;
  while ((*d++ = *src++)) {
  }
  return dst;
}

template <typename C>
C* ncpy(C* dst, const C* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  // Fills the rest of the n characters with zeros. When src has n characters or more, nothing is
  // left to fill and dst gets no terminator.
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

template <typename C>
C* nzcpy(C* dst, size_t size, const C* src, size_t n) {
  // size counts the whole buffer and must be at least 1. With size 4, n 10 and "abcdef", m is 3
  // and the result is "abc" with its terminator.
  size_t m = size - 1 < n ? size - 1 : n;
  ncpy(dst, src, m);
  dst[m] = 0;
  return dst;
}

// dst needs room for its own text, up to n more characters and a terminator, which is written even
// when src is cut at n.
template <typename C>
C* ncat(C* dst, const C* src, size_t n) {
  C* d = dst + len(dst);
  size_t i = 0;
  for (; i < n && src[i]; ++i) d[i] = src[i];
  d[i] = 0;
  return dst;
}

template <typename C>
C* nzcat(C* dst, size_t size, const C* src, size_t n) {
  size_t i = nlen(dst, size);
  size_t room;
  // No terminator within size: nothing is appended, and the last character is replaced by a
  // terminator.
  if (i == size) {
    i = size - 1;
    room = 0;
  } else {
    room = size - i - 1;
  }
  size_t m = room < n ? room : n;
  ncpy(dst + i, src, m);
  dst[i + m] = 0;
  // Returns the place where the appended text starts, not dst as ncat does.
  return dst + i;
}

template <typename C>
bool inSet(C c, const C* set) {
  for (; *set; ++set) {
    if (*set == c) return true;
  }
  return false;
}

// Cuts tokens out of the caller's text by writing a terminator over the delimiter that ends each
// one, so the text must be writable. Runs of delimiters count as one: "a,,b" with "," gives "a",
// then "b", then null. The cursor becomes null once the text is used up, and later calls then
// return null.
template <typename C>
C* tok(C** cursor, const C* delims) {
  if (!cursor || !*cursor) return nullptr;
  C* p = *cursor;
  while (*p && inSet(*p, delims)) ++p;
  if (!*p) {
    *cursor = nullptr;
    return nullptr;
  }
  C* start = p;
  while (*p && !inSet(*p, delims)) ++p;
  if (*p) {
    *p = 0;
    *cursor = p + 1;
  } else {
    *cursor = nullptr;
  }
  return start;
}

// The C library's white space of the "C" locale.
template <typename C>
bool isSpace(C c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

template <typename C>
int digitValue(C c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the highest base, 36, so it ends the number in any base.
  return 99;
}

// strtol/strtoul on 32-bit values. Returns the magnitude (saturated at
// limit + 1 to flag overflow), the sign, and where parsing stopped.
template <typename C>
uint64_t parseInt(const C* s, C** end, int32_t base, bool& negative, bool& any) {
  negative = false;
  any = false;
  const C* p = s;
  if (base != 0 && (base < 2 || base > 36)) {
    if (end) *end = const_cast<C*>(s);
    return 0;
  }
  while (isSpace(*p)) ++p;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The prefix counts only when a hexadecimal digit follows it. "0x1F" skips two characters, while
  // "0xg" is read as "0" and parsing stops at the x.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      digitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    // The leading 0 is not skipped: it is read as an octal digit, so a lone "0" still counts as a
    // number.
    base = p[0] == '0' ? 8 : 10;
  }
  const uint64_t cap = 0x100000000ull;  // anything above 32 bits overflows
  uint64_t v = 0;
  for (;; ++p) {
    int d = digitValue(*p);
    if (d >= base) break;
    any = true;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Holding v at the cap keeps the next multiplication within 64 bits, and digits go on being
    // consumed, so the end pointer lands after the whole number.
    if (v > cap) v = cap;
  }
  // Without a digit the end is the original start, before any white space or sign that was
  // skipped.
  if (end) *end = const_cast<C*>(any ? p : s);
  return v;
}

template <typename C>
int32_t toL(const C* s, C** end, int32_t base) {
  bool neg, any;
  uint64_t v = parseInt(s, end, base, neg, any);
  // The negative side reaches one further: 0x80000000 converts to exactly INT32_MIN, and anything
  // larger is held there.
  if (neg) return v > 0x80000000ull ? INT32_MIN : static_cast<int32_t>(0 - v);
  return v > 0x7FFFFFFFull ? INT32_MAX : static_cast<int32_t>(v);
}

template <typename C>
uint32_t toUL(const C* s, C** end, int32_t base) {
  bool neg, any;
  uint64_t v = parseInt(s, end, base, neg, any);
  // Overflow is decided before the sign. Within range a minus wraps around, so "-1" gives
  // 0xFFFFFFFF.
  if (v > 0xFFFFFFFFull) return UINT32_MAX;
  uint32_t r = static_cast<uint32_t>(v);
  return neg ? 0u - r : r;
}

template <typename C>
C* toStr(uint64_t magnitude, bool minus, C* buffer, int32_t radix) {
  // Room for the 64 digits of a 64-bit value in radix 2, which come out lowest first and are
  // copied back in reverse. The caller's buffer must hold the digits, any minus and the
  // terminator.
  C tmp[66];
  size_t n = 0;
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return buffer;
  }
  // Runs at least once, so that 0 prints as "0".
  do {
    int d = static_cast<int>(magnitude % static_cast<uint64_t>(radix));
    tmp[n++] = static_cast<C>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<uint64_t>(radix);
  } while (magnitude);
  C* p = buffer;
  if (minus) *p++ = '-';
  while (n) *p++ = tmp[--n];
  *p = 0;
  return buffer;
}

// Copies at most n characters and always terminates the copy; a null source gives null.
template <typename C>
C* ndup(const C* s, size_t n) {
  if (!s) return nullptr;
  size_t l = nlen(s, n);
  C* copy = static_cast<C*>(qxcore::operatorNew((l + 1) * sizeof(C)));
  if (l) std::memcpy(copy, s, l * sizeof(C));
  copy[l] = 0;
  return copy;
}

}  // namespace

size_t QXStrLenA(const char* s) { return len(s); }
size_t QXStrLenW(const char16_t* s) { return len(s); }
uint32_t QXStrLenA_32(const char* s) { return static_cast<uint32_t>(len(s)); }
uint32_t QXStrLenW_32(const char16_t* s) { return static_cast<uint32_t>(len(s)); }
size_t QXStrNLenA(const char* s, size_t n) { return nlen(s, n); }
size_t QXStrNLenW(const char16_t* s, size_t n) { return nlen(s, n); }
int32_t QXStrCmpA(const char* a, const char* b) { return cmp(a, b); }
int32_t QXStrCmpW(const char16_t* a, const char16_t* b) { return cmp(a, b); }
int32_t QXStrNCmpA(const char* a, const char* b, size_t n) { return ncmp(a, b, n); }
int32_t QXStrNCmpW(const char16_t* a, const char16_t* b, size_t n) { return ncmp(a, b, n); }

// The cast keeps only the low bits, so 0x141 searches for 'A'.
char* QXStrChrA(const char* s, int32_t c) { return chr(s, static_cast<char>(c)); }
char16_t* QXStrChrW(const char16_t* s, int32_t c) { return chr(s, static_cast<char16_t>(c)); }
char* QXStrRChrA(const char* s, int32_t c) { return rchr(s, static_cast<char>(c)); }
char16_t* QXStrRChrW(const char16_t* s, int32_t c) { return rchr(s, static_cast<char16_t>(c)); }
char* QXStrStrA(const char* h, const char* n) { return str(h, n); }
char16_t* QXStrStrW(const char16_t* h, const char16_t* n) { return str(h, n); }

char* QXStrCpyA(char* d, const char* s) { return cpy(d, s); }
char16_t* QXStrCpyW(char16_t* d, const char16_t* s) { return cpy(d, s); }
char* QXStrNCpyA(char* d, const char* s, size_t n) { return ncpy(d, s, n); }
char16_t* QXStrNCpyW(char16_t* d, const char16_t* s, size_t n) { return ncpy(d, s, n); }
char* QXStrNZCpyA(char* d, size_t size, const char* s, size_t n) { return nzcpy(d, size, s, n); }
char16_t* QXStrNZCpyW(char16_t* d, size_t size, const char16_t* s, size_t n) {
  return nzcpy(d, size, s, n);
}
char* QXStrCatA(char* d, const char* s) { return ncat(d, s, SIZE_MAX); }
char16_t* QXStrCatW(char16_t* d, const char16_t* s) { return ncat(d, s, SIZE_MAX); }
char* QXStrNCatA(char* d, const char* s, size_t n) { return ncat(d, s, n); }
char16_t* QXStrNCatW(char16_t* d, const char16_t* s, size_t n) { return ncat(d, s, n); }
char* QXStrNZCatA(char* d, size_t size, const char* s, size_t n) { return nzcat(d, size, s, n); }
char16_t* QXStrNZCatW(char16_t* d, size_t size, const char16_t* s, size_t n) {
  return nzcat(d, size, s, n);
}

char* QXStrTokA(char** cursor, const char* delims) { return tok(cursor, delims); }
char16_t* QXStrTokW(char16_t** cursor, const char16_t* delims) { return tok(cursor, delims); }

int32_t QXStrToIA(const char* s) { return toL(s, static_cast<char**>(nullptr), 10); }
int32_t QXStrToIW(const char16_t* s) { return toL(s, static_cast<char16_t**>(nullptr), 10); }
int32_t QXStrToLA(const char* s, char** end, int32_t base) { return toL(s, end, base); }
int32_t QXStrToLW(const char16_t* s, char16_t** end, int32_t base) { return toL(s, end, base); }
uint32_t QXStrToULA(const char* s, char** end, int32_t base) { return toUL(s, end, base); }
uint32_t QXStrToULW(const char16_t* s, char16_t** end, int32_t base) {
  return toUL(s, end, base);
}

char* QXLToStrA(int32_t v, char* b, int32_t radix) {
  // Only radix 10 shows a sign; other radixes print the 32-bit pattern, so -1 in radix 16 is
  // "ffffffff". Widening and negating as unsigned keeps INT32_MIN from overflowing.
  if (radix == 10 && v < 0) return toStr(0 - static_cast<uint64_t>(static_cast<int64_t>(v)), true, b, radix);
  return toStr(static_cast<uint32_t>(v), false, b, radix);
}
char16_t* QXLToStrW(int32_t v, char16_t* b, int32_t radix) {
  if (radix == 10 && v < 0) return toStr(0 - static_cast<uint64_t>(static_cast<int64_t>(v)), true, b, radix);
  return toStr(static_cast<uint32_t>(v), false, b, radix);
}
char* QXInt64ToStrA(int64_t v, char* b, int32_t radix) {
  // Negated as unsigned because INT64_MIN has no positive counterpart in int64_t; its magnitude
  // comes out as 2^63.
  if (radix == 10 && v < 0) return toStr(0 - static_cast<uint64_t>(v), true, b, radix);
  return toStr(static_cast<uint64_t>(v), false, b, radix);
}
char16_t* QXInt64ToStrW(int64_t v, char16_t* b, int32_t radix) {
  if (radix == 10 && v < 0) return toStr(0 - static_cast<uint64_t>(v), true, b, radix);
  return toStr(static_cast<uint64_t>(v), false, b, radix);
}

char* QXStrDupA(const char* s) { return ndup(s, SIZE_MAX); }
char16_t* QXStrDupW(const char16_t* s) { return ndup(s, SIZE_MAX); }
char* QXStrNDupA(const char* s, uint32_t n) { return ndup(s, n); }
char16_t* QXStrNDupW(const char16_t* s, uint32_t n) { return ndup(s, n); }
void QXStrFreeA(char* s) { qxcore::operatorDelete(s); }
void QXStrFreeW(char16_t* s) { qxcore::operatorDelete(s); }
