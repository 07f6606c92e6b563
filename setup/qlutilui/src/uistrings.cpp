// Status texts: the code's text (id code + 300), its category phrase, and
// the fallback for codes without either.
#include "uistrings.h"

#include <qlutilui/qlutilui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qlutilui {
namespace {

struct Category {
  int16_t low;
  int16_t high;
  uint16_t stringId;
};

// The ranges do not overlap; 43 and 44 have no text, so their codes fall
// back. 4000-4118 never get here (no phrase for them).
constexpr Category kCategories[] = {
    {1, 199, 20},       {1000, 1099, 21}, {2000, 2099, 22}, {-199, -100, 23}, {200, 399, 24},
    {500, 799, 25},     {800, 999, 26},   {2100, 2199, 27}, {2200, 2299, 28}, {2300, 2399, 29},
    {2500, 2599, 30},   {2600, 2699, 31}, {2900, 2999, 36}, {4000, 4499, 32}, {3000, 3099, 38},
    {3100, 3199, 39},   {7000, 7013, 40}, {8000, 8099, 41}, {8200, 8299, 42}, {8500, 8589, 43},
    {8590, 8599, 44},
};

constexpr size_t kWork = QL_UI_STRING_SIZE;

int32_t Fallback(int16_t code, char* buffer) {
  std::snprintf(buffer, kWork, "An internal status code %d occurred.  Refer to the documentation for further assistance.",
                static_cast<int>(code));
  return 1;
}

// Appends up to the room left, never splitting a UTF-8 character.
class Bounded {
 public:
  Bounded(char* out, size_t size) : m_out(out), m_room(size ? size - 1 : 0) {
    if (size) out[0] = '\0';
  }
  void append(const char* text, size_t length) {
    if (m_full) return;
    size_t take = std::min(length, m_room - m_used);
    if (take < length) {
      // Back up to the start of the character that does not fit whole.
      while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
      m_full = true;
    }
    std::memcpy(m_out + m_used, text, take);
    m_used += take;
    m_out[m_used] = '\0';
  }

 private:
  char* m_out;
  size_t m_room;
  size_t m_used = 0;
  bool m_full = false;
};

}  // namespace

const char* FindString(UiStringTable table, uint16_t id) {
  const UiString* end = table.rows + table.count;
  const UiString* row =
      std::lower_bound(table.rows, end, id, [](const UiString& r, uint16_t key) { return r.id < key; });
  return row != end && row->id == id ? row->text : nullptr;
}

uint16_t CategoryStringId(int16_t code) {
  for (const Category& c : kCategories)
    if (code >= c.low && code <= c.high) return c.stringId;
  return 0;
}

void FillFormat(const char* format, int16_t code, const char* insert, char* out, size_t size) {
  Bounded result(out, size);
  char number[8];
  const int digits = std::snprintf(number, sizeof number, "%d", static_cast<int>(code));
  const char* run = format;
  const char* p = format;
  while (*p) {
    if (p[0] == '%' && (p[1] == 'd' || (p[1] == 's' && insert))) {
      result.append(run, static_cast<size_t>(p - run));
      if (p[1] == 'd') {
        result.append(number, static_cast<size_t>(digits));
      } else {
        result.append(insert, std::strlen(insert));
      }
      p += 2;
      run = p;
      continue;
    }
    ++p;
  }
  result.append(run, static_cast<size_t>(p - run));
}

int32_t GetStatusString(UiStringTable table, int16_t code, char* buffer, uint16_t flags) {
  if (!buffer) return 1;
  bool wantText = (flags & QL_UI_STATUS_TEXT) != 0;
  bool wantCategory = (flags & QL_UI_STATUS_CATEGORY) != 0;
  if (wantCategory && code >= 4000 && code <= 4118) wantCategory = false;
  if (!wantText && !wantCategory) return Fallback(code, buffer);

  const char* text = "";
  if (wantText) {
    text = FindString(table, static_cast<uint16_t>(code + 300));
    if (!text) return Fallback(code, buffer);
  }
  char result[kWork];
  if (wantCategory) {
    const uint16_t id = CategoryStringId(code);
    const char* format = id ? FindString(table, id) : nullptr;
    if (!format) return Fallback(code, buffer);
    // The text goes in whole as the insert: a "%" in it is never a format.
    FillFormat(format, code, text, result, sizeof result);
  } else {
    FillFormat(text, code, nullptr, result, sizeof result);
  }
  std::memcpy(buffer, result, std::strlen(result) + 1);
  return 0;
}

}  // namespace qlutilui
