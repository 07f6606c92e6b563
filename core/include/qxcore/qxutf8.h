// UTF-16 <-> UTF-8 for C++ callers of every deliverable: what leaves as
// bytes (file names, sockets, payloads) and what comes back. Header-only, so
// the core exports nothing for it and its C interface stays C.
//
// Nothing is refused: an unpaired surrogate has no UTF-8 form and becomes
// U+FFFD; a malformed, overlong, surrogate or out-of-range UTF-8 sequence
// becomes one U+FFFD and decoding goes on at the next byte that is not a
// continuation byte of it.
#ifndef QXCORE_QXUTF8_H
#define QXCORE_QXUTF8_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxcore {

inline std::string utf16ToUtf8(const char16_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string utf16ToUtf8(std::u16string_view s) { return utf16ToUtf8(s.data(), s.size()); }

inline std::u16string utf8ToUtf16(const char* s, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  std::u16string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    uint32_t c = p[i++];
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      out += u'\uFFFD';
      continue;
    }
    if (extra > 0) c &= 0x3Fu >> extra;
    bool ok = true;
    for (int k = 0; k < extra; ++k) {
      if (i >= n || (p[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (p[i++] & 0x3F);
    }
    const uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (!ok || (extra > 0 && c < min) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
    } else if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

inline std::u16string utf8ToUtf16(std::string_view s) { return utf8ToUtf16(s.data(), s.size()); }

}  // namespace qxcore
#endif  // __cplusplus

#endif  // QXCORE_QXUTF8_H
