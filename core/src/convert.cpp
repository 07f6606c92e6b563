// Conversion between the ANSI code page and UTF-16. UTF-8 is converted
// here directly; every other code page goes through iconv.
#include "qxlocale.h"
#include "qxutf.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qx::core {
namespace {

constexpr size_t kMaxInput = 2147483646;

bool isUtf8() { return ansiCodePage() == 65001; }

class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // Converts as much as it can; returns false with errno set on a stop.
  bool run(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
    char* src = const_cast<char*>(in);
    size_t r = iconv(m_cd, &src, &inLeft, &out, &outLeft);
    in = src;
    return r != static_cast<size_t>(-1);
  }
  void finish(char*& out, size_t& outLeft) { iconv(m_cd, nullptr, nullptr, &out, &outLeft); }

 private:
  iconv_t m_cd;
};

void appendUtf16Le(std::u16string& out, const char* bytes, size_t count) {
  for (size_t i = 0; i + 1 < count; i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
}

// Decodes bytes of the codeset into UTF-16. With strict set it stops at
// the first invalid sequence and reports it; otherwise that byte becomes
// U+FFFD.
bool decodeCodeset(std::string_view s, const char* codeset, bool strict, std::u16string& out) {
  Iconv cd("UTF-16LE", codeset);
  if (!cd.ok()) {
    // The code page was checked when the locale was made; a failure here
    // means the system lost its converter. Keep ASCII, replace the rest.
    for (unsigned char c : s) {
      if (c >= 0x80 && strict) return false;
      out.push_back(c < 0x80 ? c : u'\uFFFD');
    }
    return true;
  }
  const char* in = s.data();
  size_t inLeft = s.size();
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    bool done = cd.run(in, inLeft, o, oLeft);
    int err = errno;
    appendUtf16Le(out, buf, static_cast<size_t>(o - buf));
    if (done || err == E2BIG) continue;
    if (strict) return false;
    out.push_back(u'\uFFFD');
    ++in;
    --inLeft;
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  cd.finish(o, oLeft);
  appendUtf16Le(out, buf, static_cast<size_t>(o - buf));
  return true;
}

bool decodeAnsi(std::string_view s, bool strict, std::u16string& out) {
  return decodeCodeset(s, ansiCodesetName(), strict, out);
}

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF. Returns false at the first invalid sequence.
bool decodeUtf8Strict(std::string_view s, std::u16string& out) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// One character (a unit or a surrogate pair) in UTF-8; false for a lone
// surrogate.
bool encodeUtf8(const char16_t* p, size_t units, std::string& out) {
  char32_t cp = p[0];
  if (units == 2) {
    cp = 0x10000 + ((static_cast<char32_t>(p[0]) - 0xD800) << 10) + (p[1] - 0xDC00);
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    return false;
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return true;
}

size_t charUnits(const char16_t* p, size_t left) {
  if (left >= 2 && p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) return 2;
  return 1;
}

// Encodes UTF-16 one character at a time, calling sink(bytes) per character
// (so callers know where characters end). A character the code page cannot
// hold calls sink with null.
template <typename Sink>
void encodeAnsi(std::u16string_view s, Sink&& sink) {
  std::string one;
  if (isUtf8()) {
    for (size_t i = 0; i < s.size();) {
      size_t u = charUnits(s.data() + i, s.size() - i);
      one.clear();
      bool ok = encodeUtf8(s.data() + i, u, one);
      if (!sink(ok ? &one : nullptr)) return;
      i += u;
    }
    return;
  }
  Iconv cd(ansiCodesetName(), "UTF-16LE");
  for (size_t i = 0; i < s.size();) {
    size_t u = charUnits(s.data() + i, s.size() - i);
    char in[4];
    for (size_t k = 0; k < u; ++k) {
      in[2 * k] = static_cast<char>(s[i + k] & 0xFF);
      in[2 * k + 1] = static_cast<char>(s[i + k] >> 8);
    }
    one.clear();
    bool ok = cd.ok();
    if (ok) {
      const char* ip = in;
      size_t inLeft = 2 * u;
      char buf[32];
      char* o = buf;
      size_t oLeft = sizeof buf;
      ok = cd.run(ip, inLeft, o, oLeft) && inLeft == 0;
      one.assign(buf, static_cast<size_t>(o - buf));
    } else if (u == 1 && s[i] < 0x80) {
      one.push_back(static_cast<char>(s[i]));
      ok = true;
    }
    if (!sink(ok ? &one : nullptr)) return;
    i += u;
  }
  if (cd.ok()) {
    char buf[32];
    char* o = buf;
    size_t oLeft = sizeof buf;
    cd.finish(o, oLeft);
    if (o != buf) {
      one.assign(buf, static_cast<size_t>(o - buf));
      sink(&one);
    }
  }
}

}  // namespace

std::u16string ansiToUtf16(std::string_view s) {
  std::u16string out;
  if (s.empty() || s.size() > kMaxInput) return out;
  if (isUtf8()) return utf8ToUtf16(s);
  decodeAnsi(s, false, out);
  return out;
}

std::u16string codesetToUtf16(std::string_view s, const char* codeset) {
  std::u16string out;
  if (s.empty() || s.size() > kMaxInput) return out;
  decodeCodeset(s, codeset, false, out);
  return out;
}

std::string utf16ToAnsi(std::u16string_view s) {
  std::string out;
  if (s.empty() || s.size() > kMaxInput) return out;
  if (isUtf8()) return utf16ToUtf8(s);
  encodeAnsi(s, [&out](const std::string* bytes) {
    if (bytes) {
      out += *bytes;
    } else {
      out.push_back('?');
    }
    return true;
  });
  return out;
}

std::string utf16ToAnsi(const char16_t* s) {
  return s ? utf16ToAnsi(std::u16string_view(s, u16len(s))) : std::string();
}

size_t ansiToUtf16Strict(char16_t* dst, const char* src, size_t n) {
  std::string_view in(src);
  std::u16string out;
  bool ok = isUtf8() ? decodeUtf8Strict(in, out) : decodeAnsi(in, true, out);
  // out holds what converted before any invalid sequence.
  if (!dst) return ok ? out.size() : static_cast<size_t>(-1);
  size_t count = out.size() < n ? out.size() : n;
  if (!ok && count < n) return static_cast<size_t>(-1);
  // Never write half of a surrogate pair.
  if (count > 0 && count < out.size() && out[count - 1] >= 0xD800 && out[count - 1] <= 0xDBFF) {
    --count;
  }
  if (count) std::memcpy(dst, out.data(), count * sizeof(char16_t));
  if (ok && count == out.size() && count < n) dst[count] = 0;
  return count;
}

size_t utf16ToAnsiStrict(char* dst, const char16_t* src, size_t n) {
  size_t written = 0;
  bool failed = false;
  bool full = false;
  encodeAnsi(std::u16string_view(src, u16len(src)), [&](const std::string* bytes) {
    if (!bytes) {
      failed = true;
      return false;
    }
    if (dst) {
      if (written + bytes->size() > n) {
        full = true;
        return false;
      }
      std::memcpy(dst + written, bytes->data(), bytes->size());
    }
    written += bytes->size();
    return true;
  });
  if (failed) return static_cast<size_t>(-1);
  if (dst && !full && written < n) dst[written] = 0;
  return written;
}

}  // namespace qx::core
