// Feeds arbitrary SQL texts to the driver's statement classification and
// to the double-quoting of double-byte words: the kind is one of the
// known ones, the marker count never exceeds the text's "?" characters, a
// positioned cursor name has at most 18 characters and comes from the
// text; the quoted form fits twice the length and three bytes, keeps every
// byte of the text in order, and only ever adds double quotes.
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcdrv/stmtexec.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
void check(bool condition) {
  if (!condition) abort();
}
constexpr uint32_t kCodePages[] = {932, 936, 949, 950, 1252};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    ThreadErrorInit();
    MemPoolInit();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint32_t cp = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* t = text.c_str();  // the classification reads up to a zero byte

  StmtRecord stmt{};
  stmt.directExecMark = data[0] & 0x80 ? 1 : 0;
  check(ClassifySqlText(&stmt, t) == 0);
  const uint16_t kinds[] = {0, 1, 4, 6, 14, 32, 100};
  check(std::find(std::begin(kinds), std::end(kinds), stmt.kind) != std::end(kinds));
  check(stmt.paramCount <= static_cast<uint32_t>(std::count(t, t + std::strlen(t), '?')));
  check(stmt.paramCount == CountParamMarkers(t));
  const size_t nameLength = std::strlen(stmt.positionedCursorName);
  check(nameLength <= kStmtCursorNameMax);
  if (nameLength > 0) check(std::strstr(t, stmt.positionedCursorName) != nullptr);
  if (stmt.procedureText != nullptr) check(std::strcmp(stmt.procedureText, t) == 0);
  MemFree(stmt.procedureText);

  std::vector<char> out(text.size() * 2 + 3, '\x7f');
  const size_t n = QuoteDbcsWords(cp, text.data(), text.size(), out.data());
  check(n + 1 <= out.size());
  check(out[n] == '\0');
  check(n >= text.size());
  // The text is a subsequence of the output; everything else is a quote.
  size_t i = 0;
  for (size_t o = 0; o < n; ++o) {
    if (i < text.size() && out[o] == text[i]) {
      ++i;
    } else {
      check(out[o] == '"');
    }
  }
  check(i == text.size());
  if (!HasLeadByte(cp, text.data(), static_cast<int64_t>(text.size()))) check(n == text.size());
  return 0;
}
