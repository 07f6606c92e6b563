/*
 * Converts text between the local code page, UTF-16 and UTF-8, and turns path separators around.
 * The code-page conversions run the core's converter twice, first to measure and then to fill a
 * buffer of that size. UTF-8 is reached by way of UTF-16.
 */
#include "textconv.h"

#include <qxcore/qxstring.h>

#include <vector>

namespace qlclient::detail {

namespace {
// Serves both as the converter's failure result and as the "no limit" count of a measuring call.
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
  // The failure value must be caught before needed + 1, which would wrap to 0.
  if (needed == kFailed || needed > maxUnits) return false;
  std::vector<char16_t> buffer(needed + 1, 0);
  const size_t written = QXAnsiToUnicode(buffer.data(), text, needed + 1);
  if (written == kFailed) return false;
  out.assign(buffer.data(), written);
  return true;
}

bool toWide(const char* text, size_t length, std::u16string& out) {
  // Null text counts as empty and succeeds, unlike in the other overload. Otherwise length bytes
  // must be readable.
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

// On failure out keeps its old content, whereas toWide and toNarrow clear theirs.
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
