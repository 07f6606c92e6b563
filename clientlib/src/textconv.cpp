#include "textconv.h"

#include <qxcore/qxstring.h>

#include <vector>

namespace qlclient::detail {

namespace {
constexpr size_t kFailed = static_cast<size_t>(-1);
}

size_t wideLength(const QXWCHAR* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

bool toWide(const char* text, std::u16string& out, size_t maxUnits) {
  out.clear();
  if (!text) return false;
  const size_t needed = QXAnsiToUnicode(nullptr, text, kFailed);
  if (needed == kFailed || needed > maxUnits) return false;
  std::vector<char16_t> buffer(needed + 1, 0);
  const size_t written = QXAnsiToUnicode(buffer.data(), text, needed + 1);
  if (written == kFailed) return false;
  out.assign(buffer.data(), written);
  return true;
}

bool toWide(const char* text, size_t length, std::u16string& out) {
  std::string part(text ? text : "", text ? length : 0);
  // An embedded terminator ends the text, as the core's conversion does.
  return toWide(part.c_str(), out);
}

bool toNarrow(const QXWCHAR* text, std::string& out) {
  out.clear();
  if (!text) return false;
  const size_t needed = QXUnicodeToAnsi(nullptr, text, kFailed);
  if (needed == kFailed) return false;
  std::vector<char> buffer(needed + 1, 0);
  const size_t written = QXUnicodeToAnsi(buffer.data(), text, needed + 1);
  if (written == kFailed) return false;
  out.assign(buffer.data(), written);
  return true;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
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

bool localToUtf8(const char* text, std::string& out) {
  std::u16string wide;
  if (!toWide(text, wide)) return false;
  out = utf16ToUtf8(wide);
  return true;
}

std::u16string nativePath(std::u16string path) {
  for (auto& c : path)
    if (c == u'\\') c = u'/';
  return path;
}

std::string nativePath(std::string path) {
  for (auto& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace qlclient::detail
