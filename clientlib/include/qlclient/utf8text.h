// UTF-8 strings and code pages: measuring, stepping, comparing and copying
// NUL-terminated UTF-8 without splitting a character, single code points,
// a fixed case-folding table, and whole-string conversion between the
// local code page, the OEM code page and UTF-8.
//
// Nothing here traces or throws; only xCharsetConvert allocates (its two
// converters, for one call).
#ifndef QLCLIENT_UTF8TEXT_H
#define QLCLIENT_UTF8TEXT_H

#include <qxcore/qxtypes.h>

#include <cstdint>

// Sequence length of a lead byte: 1 for 0x00-0x7F, 0 for a continuation
// byte, 2 to 6 for 0xC0-0xFF.
uint8_t xUtf8SeqLen(uint8_t byte);

int32_t xUtf8StrLen(const char* s);
// -1, 0 or 1 in byte order (code-point order for well-formed UTF-8).
int32_t xUtf8StrCmp(const char* s1, const char* s2);
// 0 when equal after folding, else non-zero.
int32_t xUtf8StrICmp(const char* s1, const char* s2);
int32_t xUtf8StrNICmp(const char* s1, const char* s2, size_t n);
// Copies at most size - 1 bytes without splitting a character; the
// destination always ends with a NUL (size at least 1).
void xUtf8StrNCpy(char* d, const char* s, size_t size);
const char* xUtf8CharNext(const char* p);
// Null when p is at or before start.
const char* xUtf8CharPrev(const char* start, const char* p);
// The bytes of the character n characters on, first byte lowest; 0 at the
// end or at a byte that begins no sequence of 1 to 4 bytes.
uint32_t xUtf8CharAt(const char* s, int32_t n);
// The code point at p, or 0 when no well-formed sequence ends by `end`
// (the last byte a sequence may use). Encoded surrogates decode.
uint32_t xUtf8DecodeChar(const char* p, const char* end);
// 0 written; -1 for a surrogate; -2 when it does not fit before end (one
// past the last writable byte). 0x200000 and above write U+FFFD.
int32_t xUtf8EncodeChar(uint32_t c, char* d, const char* end);
int32_t xUnicodeFoldCase(int32_t c);

// Bytes written to dst, or -1 on failure (dst then holds what was written
// before it). The output is terminated only by a zero of the source.
int32_t xCharsetConvert(const char* src, int32_t srcLen, const QXWCHAR* fromName, char* dst, int32_t dstCap,
                        const QXWCHAR* toName);
// The destination must hold 3 * (strlen(src) + 1) bytes and not overlap
// the source; it is always terminated, after a failed conversion with
// what was written before the failure.
char* xLocalToUtf8(char* dst, const char* src);
char* xUtf8ToLocal(char* dst, const char* src);
char* xOemToUtf8(char* dst, const char* src);
char* xUtf8ToOem(char* dst, const char* src);

int32_t xInitCharset(const char* module);  // 0
int32_t xIsCharsetInitialized();
int32_t xResetCharsetInitialized();  // 0
// The encoding names xInitCharset chose (empty before).
const QXWCHAR* xLocalCharsetName();
const QXWCHAR* xOemCharsetName();

// Blocks of the library's C run-time heap (the 780-byte work areas).
void* xAllocWorkArea(size_t size);
void* xFreeAndNull(void* block);  // null

#endif  // QLCLIENT_UTF8TEXT_H
