// The status-text tables and the forming of a status text, shared by the
// library's export and its tests (which hold both languages' tables).
#ifndef QLUTILUI_SRC_UISTRINGS_H
#define QLUTILUI_SRC_UISTRINGS_H

#include <cstddef>
#include <cstdint>

namespace qlutilui {

struct UiString {
  uint16_t id;
  const char* text;
};

struct UiStringTable {
  const UiString* rows;  // sorted by id
  size_t count;
};

// The table this library was built with (QX_UI_LANGUAGE).
UiStringTable BuiltTable();

// The text of the id, or null.
const char* FindString(UiStringTable table, uint16_t id);

// The string id of the code's category format, or 0 when the code is in
// no range.
uint16_t CategoryStringId(int16_t code);

// Fills `format` into out (`size` bytes with the terminator): each "%d"
// becomes the code, each "%s" the insert when there is one; every other
// "%" stays as it stands. The result is cut at a UTF-8 character boundary.
void FillFormat(const char* format, int16_t code, const char* insert, char* out, size_t size);

// DBUGetString over a given table.
int32_t GetStatusString(UiStringTable table, int16_t code, char* buffer, uint16_t flags);

}  // namespace qlutilui

#endif  // QLUTILUI_SRC_UISTRINGS_H
