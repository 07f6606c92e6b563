// The settings catalogue's inside: the constant table, its texts after the
// bundle replaced the placeholders, the version rules, and the pure readers
// of the value records that the exports and the fuzz target share.
#ifndef QLADMIN_SRC_SETTINGS_H
#define QLADMIN_SRC_SETTINGS_H

#include <qladmin/dtsettings.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qla::settings {

struct ListItem {
  const char* value;
  const char* text;  // "@@" + English for a placeholder
  const char* key;   // the bundle key of a placeholder, else null
};
struct ListRef {
  const char* name;
  const ListItem* items;
  uint32_t count;
};
struct SettingRow {
  int32_t id;
  int32_t type;
  const char* name;
  int32_t remote;
  int32_t category;
  int32_t textId;
  uint16_t component;
  uint16_t option;
  int32_t kind;
  const ListRef* units;
  const ListRef* selections;
  const ListRef* netwareSelections;
};

enum Type : int32_t { kBoolean = 0, kNumber = 1, kString = 2, kSingle = 3, kMultiple = 4 };
enum Kind : int32_t { kBoolByte = 0, kLong = 1, kSelection = 4, kText = 5, kMultiSelection = 6, kFilePath = 7,
                      kDirectory = 8 };

constexpr uint32_t kCategoryCount = 14;
constexpr uint32_t kValueRecordSize = 306;
constexpr uint32_t kUpdateRecordSize = 158;
constexpr uint32_t kTextField = 150;
constexpr uint32_t kTextLimit = 255;  // the longest display text taken from the bundle
constexpr uint16_t kAllSelected = 100;
constexpr const char* kBundleName = "UPIResourceBundle";

// The table's rows in order, and their number.
const SettingRow* Rows();
uint32_t RowCount();
// The row of a setting number, or null.
const SettingRow* Find(int32_t id);
// Its position in the table (for the texts).
uint32_t IndexOf(const SettingRow* row);

// The texts after the first load (the placeholders replaced where the
// bundle has a text). The load happens once per process.
const std::string& DisplayName(const SettingRow* row);
const std::string& CategoryName(uint32_t category);  // 1 to 14
const std::string& ItemText(const ListRef* list, uint32_t index);
// The settings of a category over the whole table.
uint32_t CategoryTotal(uint32_t category);
// How many times the texts were loaded (once, after the first access).
uint32_t TextLoads();

// The file-version list for an engine (major, minor); null when the
// documented list itself holds.
const ListRef* FileVersionsFor(uint32_t major, uint32_t minor);
bool IsFileVersionList(const ListRef* list);

// The engine as the version rules see it.
struct Engine {
  bool known = false;
  uint32_t type = 0, major = 0, minor = 0;
  uint16_t platform = 0;  // 2: a NetWare server
};
// true when the row does not apply to that engine.
bool Excluded(const SettingRow& row, const Engine& engine);
// The list in effect for that engine (NetWare list, file-version list).
const ListRef* ListInEffect(const SettingRow& row, const Engine& engine);

// ---------------------------------------------------------------------------
// The value record (306 bytes) as a component answered it. Each reader
// takes the whole record and never reads beyond it.
bool ReadBoolean(const uint8_t* record, uint16_t which, uint16_t* value);
// current (which 0 or 2), default (1).
int32_t ReadLong(const uint8_t* record, uint16_t which);
void ReadLimits(const uint8_t* record, int32_t* maximum, int32_t* minimum);
// The text at 6 (which 2) or 156 (which 1), up to its terminator or the
// field's end; false for another which.
bool ReadText(const uint8_t* record, uint16_t which, const char** text, uint32_t* length);
// The selected items as indexes into `list`. `count` holds the caller's
// count on the way in; 0, 7003 with the needed count, or 7004.
uint16_t DecodeSelection(const uint8_t* record, int32_t type, uint16_t which, const ListRef& list, uint32_t* count,
                         int32_t* indexes);

// The bundle's text of a key in the local code page, cut to `limit`
// bytes (0: whole); false when the bundle or its text is missing. The
// bundle is found once per process.
bool BundleText(const char* key, uint32_t limit, std::string* out);

// Formats a signed number in decimal, without the C runtime's locale.
std::string Decimal(int64_t value);
// The number a value text holds, false when it holds none.
bool ParseDecimal(const char* text, int64_t* value);

}  // namespace qla::settings

#endif  // QLADMIN_SRC_SETTINGS_H
