// Text, hex and environment helpers the test programs of every part share.
// Header-only, and free of the class library: a text type is anything with
// getData() and getLength() (qx::String and its kin).
#ifndef QXTEST_TEXT_H
#define QXTEST_TEXT_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qxtest {

template <class S>
concept TextObject = requires(const S& s) {
  s.getData();
  s.getLength();
};

// The UTF-16 units of a text object (empty for one without data).
template <TextObject S>
std::u16string text(const S& s) {
  return s.getData() ? std::u16string(s.getData(), static_cast<size_t>(s.getLength())) : std::u16string();
}

// Each UTF-16 unit's low byte: the tests' texts are ASCII.
inline std::string narrow(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}
inline std::string narrow(const char16_t* s) { return s ? narrow(std::u16string_view(s)) : std::string(); }
template <TextObject S>
std::string narrow(const S& s) {
  return narrow(text(s));
}

// ASCII as it is, every other unit as '?'.
inline std::string ascii(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}
inline std::string ascii(const char16_t* s) { return s ? ascii(std::u16string_view(s)) : std::string(); }
template <TextObject S>
std::string ascii(const S& s) {
  return ascii(text(s));
}

// Each byte one UTF-16 unit (ASCII and Latin-1 text).
inline std::u16string wide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// Two hex digits a byte, lower case unless `upper`.
inline std::string hex(const void* data, size_t n, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
// Any contiguous byte container (std::string, std::vector<uint8_t>, ...).
template <class Bytes>
  requires requires(const Bytes& b) {
    b.data();
    b.size();
  }
std::string hex(const Bytes& b, bool upper = false) {
  static_assert(sizeof(*b.data()) == 1, "hex of bytes");
  return hex(b.data(), b.size(), upper);
}

// The bytes of pairs of hex digits; a trailing odd digit is ignored.
inline std::string unhex(std::string_view h) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  out.reserve(h.size() / 2);
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(digit(h[i]) << 4 | digit(h[i + 1]));
  return out;
}

// An environment variable, empty when unset.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
inline bool hasEnv(const char* name) { return std::getenv(name) != nullptr; }

// The folder of the test programs and test plug-ins: QX_TEST_BIN_DIR, else
// this program's own folder.
inline std::string binDir() {
  if (hasEnv("QX_TEST_BIN_DIR")) return env("QX_TEST_BIN_DIR");
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace qxtest

#endif  // QXTEST_TEXT_H
