// A translation library for the ODBC driver's tests that really converts:
// the data source holds UTF-8, the driver works in ISO 8859-1. Texts from
// the data source get shorter (two-byte sequences become one byte, a
// character beyond U+00FF becomes "?"), texts to it longer (every byte
// from 0x80 on becomes two). Like many libraries it places what fits and
// reports the whole converted length, which may exceed the room it had.
#include <cstdint>
#include <cstring>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

size_t lengthOf(const void* in, int32_t inLength) {
  if (in == nullptr) return 0;
  if (inLength < 0) return std::strlen(static_cast<const char*>(in));
  return static_cast<size_t>(inLength);
}

// A sequence cut short or malformed gives "?" for its first byte.
std::string fromUtf8(const unsigned char* s, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    uint32_t code = c & (0x3Fu >> extra);
    bool whole = extra > 0;
    for (size_t k = 1; whole && k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) whole = false;
      else code = (code << 6) | (s[i + k] & 0x3Fu);
    }
    if (!whole) {
      out += '?';
      ++i;
      continue;
    }
    out += code <= 0xFF ? static_cast<char>(code) : '?';
    i += extra + 1;
  }
  return out;
}

std::string toUtf8(const unsigned char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < 0x80) {
      out += static_cast<char>(s[i]);
    } else {
      out += static_cast<char>(0xC0 | (s[i] >> 6));
      out += static_cast<char>(0x80 | (s[i] & 0x3F));
    }
  }
  return out;
}

int place(const std::string& text, void* out, int32_t outMax, int32_t* outLength) {
  const size_t room = outMax > 0 ? static_cast<size_t>(outMax) : 0;
  const size_t placed = text.size() < room ? text.size() : room;
  if (placed > 0) std::memcpy(out, text.data(), placed);
  if (outLength != nullptr) *outLength = static_cast<int32_t>(text.size());
  return 1;
}

}  // namespace

EXPORT int SQLDataSourceToDriver(uint32_t, int16_t, void* in, int32_t inLength, void* out, int32_t outMax,
                                 int32_t* outLength, unsigned char*, int16_t, int16_t*) {
  return place(fromUtf8(static_cast<const unsigned char*>(in), lengthOf(in, inLength)), out, outMax, outLength);
}

EXPORT int SQLDriverToDataSource(uint32_t, int16_t, void* in, int32_t inLength, void* out, int32_t outMax,
                                 int32_t* outLength, unsigned char*, int16_t, int16_t*) {
  return place(toUtf8(static_cast<const unsigned char*>(in), lengthOf(in, inLength)), out, outMax, outLength);
}
