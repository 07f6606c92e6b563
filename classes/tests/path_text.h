// Texts of the path tests: written narrow, with '/' where the result has
// backslashes, for readable tables.
#ifndef QX_TESTS_PATH_TEXT_H
#define QX_TESTS_PATH_TEXT_H

#include <qx/lang/String.h>

#include <string>

namespace {

qx::String w(const std::string& s) {
  std::u16string u(s.begin(), s.end());
  return qx::String(u.c_str(), static_cast<int32_t>(u.size()));
}

// Non-ASCII units show as '?'.
std::string a(const qx::String& s) {
  std::string out;
  for (int32_t i = 0; i < s.getLength(); ++i) {
    const char16_t c = s.getCharAt(i);
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string bs(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

#endif  // QX_TESTS_PATH_TEXT_H
