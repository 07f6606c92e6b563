// The settings catalogue: the generated table, the texts that the bundle
// gives its placeholders, the version rules and the readers of the value
// records.
#include <qlclient/byteorder.h>
#include <qx/i18n/StringBundle.h>
#include <qxcore/qxstring.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "settings.h"

namespace qla::settings {

namespace {

#include "settings_table.inc"

// The row count comes from the generated table, so adding or removing a row stops the build at the
// next check until the expected number is changed with it.
constexpr uint32_t kRows = sizeof kSettingRows / sizeof kSettingRows[0];
static_assert(kRows == 148, "the catalogue's records");
static_assert(sizeof kCategoryNames / sizeof kCategoryNames[0] == kCategoryCount, "the categories");
// Callers allocate these two records themselves, so a changed size would break them; the check
// turns that into a build error.
static_assert(sizeof(DtCategoryRecord) == 260 && sizeof(DtSettingInfo) == 268, "the exported records");

using qx::i18n::StringBundle;

// The texts of one process, made at the first access.
struct Texts {
  // Runs parallel to kSettingRows: the name at position i belongs to row i, which is why
  // DisplayName goes through IndexOf.
  std::vector<std::string> names;
  std::string categories[kCategoryCount];
  // Counts the rows per category with no regard to engine or connection. Categories count from 1,
  // so category 3 sits at index 2, here and in the names.
  uint32_t totals[kCategoryCount] = {};
  // Per list (units lists first, then the selection lists), per item.
  std::vector<std::vector<std::string>> units, selections;
};

std::once_flag s_once;
Texts* s_texts = nullptr;  // lives until the process ends
// Atomic because TextLoads reads it without passing through the once flag.
std::atomic<uint32_t> s_loads{0};

std::once_flag s_bundleOnce;
qx::Reference<StringBundle>* s_bundle = nullptr;  // null when there is none

// The lambda swallows its exceptions, so call_once counts a failed search as done: a process that
// finds no bundle at first use does not search again.
StringBundle* bundle() {
  std::call_once(s_bundleOnce, [] {
    try {
      qx::Reference<StringBundle> found = StringBundle::getBundle(qx::String(u"UPIResourceBundle"), nullptr);
      if (found) s_bundle = new qx::Reference<StringBundle>(found);
    } catch (...) {
      // No bundle: the placeholders stay.
    }
  });
  return s_bundle ? s_bundle->get() : nullptr;
}

}  // namespace

// The bundle's text of a key in the local code page, cut to `limit` bytes
// (0: whole); false when there is none.
bool BundleText(const char* key, uint32_t limit, std::string* out) {
  // Works in two passes: the first conversion has no target and measures, the second fills a
  // buffer of the measured size, cut to `limit`. `out` is assigned only at the end, so it keeps
  // its old content when the answer is false. `key` must not be null.
  StringBundle* b = bundle();
  if (!b) return false;
  try {
    // Widens the key byte by byte, which is right for plain ASCII keys such as UPI_STR_12.
    std::u16string wide(key, key + std::strlen(key));
    const qx::String text = b->getString(qx::String(wide.c_str()));
    const size_t needed = QXUnicodeToAnsi(nullptr, text.getData(), static_cast<size_t>(-1));
    if (needed == static_cast<size_t>(-1)) return false;
    const size_t take = limit && needed > limit ? limit : needed;
    std::string bytes(take + 1, '\0');
    const size_t written = QXUnicodeToAnsi(bytes.data(), text.getData(), take);
    if (written == static_cast<size_t>(-1)) return false;
    bytes.resize(written);
    *out = std::move(bytes);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// Only a text that begins with '@' is looked up. When the bundle has nothing for the key, the
// placeholder itself is returned, with its leading signs.
std::string replaced(const char* text, const std::string& key) {
  std::string found;
  if (text[0] == '@' && BundleText(key.c_str(), kTextLimit, &found)) return found;
  return text;
}

// Keeps the order of the lists and of their items, so ItemText can use the same two positions for
// the constant table and for these strings.
std::vector<std::vector<std::string>> listTexts(const ListRef* lists, size_t count) {
  std::vector<std::vector<std::string>> out(count);
  for (size_t l = 0; l < count; ++l)
    for (uint32_t i = 0; i < lists[l].count; ++i) {
      const ListItem& item = lists[l].items[i];
      out[l].push_back(item.key ? replaced(item.text, item.key) : item.text);
    }
  return out;
}

// Builds everything in a local object and publishes the pointer last. If building throws,
// call_once leaves the flag open and the next access tries again; s_loads then counts just the
// load that finished.
const Texts& texts() {
  std::call_once(s_once, [] {
    auto* t = new Texts;
    for (uint32_t c = 0; c < kCategoryCount; ++c)
      t->categories[c] = replaced(kCategoryNames[c], "UPI_CATEGORYINFO_" + Decimal(c + 1));
    for (const SettingRow& row : kSettingRows) {
      t->names.push_back(replaced(row.name, "UPI_STR_" + Decimal(row.textId)));
      // Relies on the table holding categories 1 to 14; another number would index outside the
      // array.
      ++t->totals[row.category - 1];
    }
    t->units = listTexts(kUnitLists, sizeof kUnitLists / sizeof kUnitLists[0]);
    t->selections = listTexts(kSelectionLists, sizeof kSelectionLists / sizeof kSelectionLists[0]);
    s_texts = t;
    s_loads.fetch_add(1);
  });
  return *s_texts;
}

bool inList(uint16_t value, std::initializer_list<uint16_t> list) {
  for (uint16_t v : list)
    if (v == value) return true;
  return false;
}

}  // namespace

const SettingRow* Rows() { return kSettingRows; }
uint32_t RowCount() { return kRows; }

// Linear search; if two rows had the same number, the first would win. The pointer leads into the
// constant table and stays valid, and IndexOf depends on getting exactly such a pointer.
const SettingRow* Find(int32_t id) {
  for (const SettingRow& row : kSettingRows)
    if (row.id == id) return &row;
  return nullptr;
}

// A pointer difference, so a copy of a row gives a meaningless position.
uint32_t IndexOf(const SettingRow* row) { return static_cast<uint32_t>(row - kSettingRows); }

const std::string& DisplayName(const SettingRow* row) { return texts().names[IndexOf(row)]; }
// The category is not checked here: callers must pass 1 to 14, as DtGetCategoryInfo makes sure
// before it asks.
const std::string& CategoryName(uint32_t category) { return texts().categories[category - 1]; }
uint32_t CategoryTotal(uint32_t category) { return texts().totals[category - 1]; }
uint32_t TextLoads() { return s_loads.load(); }

// Finds the list by its address, not by its content, so the caller must pass a pointer into one of
// the constant tables. The index is not checked against the list's count. An unknown list gives an
// empty string.
const std::string& ItemText(const ListRef* list, uint32_t index) {
  const Texts& t = texts();
  for (size_t l = 0; l < sizeof kUnitLists / sizeof kUnitLists[0]; ++l)
    if (list == &kUnitLists[l]) return t.units[l][index];
  for (size_t l = 0; l < sizeof kSelectionLists / sizeof kSelectionLists[0]; ++l)
    if (list == &kSelectionLists[l]) return t.selections[l][index];
  // The file-version lists hold no placeholders; their texts are kept
  // beside the constant ones so that every answer is a string.
  static const std::vector<std::vector<std::string>> versions =
      listTexts(kFileVersionLists, sizeof kFileVersionLists / sizeof kFileVersionLists[0]);
  for (size_t l = 0; l < sizeof kFileVersionLists / sizeof kFileVersionLists[0]; ++l)
    if (list == &kFileVersionLists[l]) return versions[l][index];
  static const std::string none;
  return none;
}

bool IsFileVersionList(const ListRef* list) { return list && list->items == kFList; }

// For example 7.94 gives the first list, 8.15 the second and 9.39 the third; 9.40 and 10.0 give
// null, which makes ListInEffect keep the row's own list.
const ListRef* FileVersionsFor(uint32_t major, uint32_t minor) {
  if (major < 8) return &kFileVersionLists[0];
  if (major == 8) return &kFileVersionLists[1];
  if (major == 9 && minor < 40) return &kFileVersionLists[2];
  return nullptr;
}

bool Excluded(const SettingRow& row, const Engine& engine) {
  // Without a known engine nothing is excluded, so the settings stay visible rather than vanish.
  if (!engine.known) return false;
  const uint32_t major = engine.major;
  if (inList(row.option, {1000, 1001, 1009, 1102, 1103, 1300, 3005}))
    return major > 7 || (major == 7 && (engine.minor == 94 || engine.minor == 90));
  // Options 1100 and 1106 split at major 10: a 9.x engine gets 1100 without 1106, a 10.x engine
  // 1106 without 1100.
  if (row.option == 1100) return major >= 10;
  if (row.option == 1106) return major <= 9;
  return false;
}

const ListRef* ListInEffect(const SettingRow& row, const Engine& engine) {
  // On platform 2 the NetWare list is taken even when it is null, with no way back to the general
  // list; callers must handle a null answer.
  const ListRef* list = engine.known && engine.platform == 2 ? row.netwareSelections : row.selections;
  if (list && IsFileVersionList(list) && engine.known) {
    const ListRef* replacement = FileVersionsFor(engine.major, engine.minor);
    if (replacement) list = replacement;
  }
  return list;
}

// ---------------------------------------------------------------------------
// Value records.

namespace {

uint16_t u16At(const uint8_t* p) { return GetLE16(p); }
int32_t i32At(const uint8_t* p) { return static_cast<int32_t>(GetLE32(p)); }

// The index of the item whose value text is `value`, or -1.
int32_t indexOfValue(const ListRef& list, int64_t value) {
  // Compares numbers, not texts, so "07" would match 7. Items whose value is no number are passed
  // over, and the first match wins.
  for (uint32_t i = 0; i < list.count; ++i) {
    int64_t number = 0;
    if (ParseDecimal(list.items[i].value, &number) && number == value) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

bool ReadBoolean(const uint8_t* record, uint16_t which, uint16_t* value) {
  *value = record[which == 1 ? 7 : 6];
  return true;
}

// The record holds four 32-bit numbers in a row: current at 6, minimum at 10, maximum at 14 and
// default at 18.
int32_t ReadLong(const uint8_t* record, uint16_t which) { return i32At(record + (which == 1 ? 18 : 6)); }

void ReadLimits(const uint8_t* record, int32_t* maximum, int32_t* minimum) {
  *maximum = i32At(record + 14);
  *minimum = i32At(record + 10);
}

bool ReadText(const uint8_t* record, uint16_t which, const char** text, uint32_t* length) {
  if (which != 1 && which != 2) return false;
  const char* field = reinterpret_cast<const char*>(record + (which == 2 ? 6 : 156));
  // A text that fills its field without a terminator ends with the field.
  const void* end = std::memchr(field, 0, kTextField);
  *text = field;
  *length = end ? static_cast<uint32_t>(static_cast<const char*>(end) - field) : kTextField;
  return true;
}

uint16_t DecodeSelection(const uint8_t* record, int32_t type, uint16_t which, const ListRef& list, uint32_t* count,
                         int32_t* indexes) {
  if (type == kSingle) {
    // On the way in `count` is a size in bytes, four per index; on the way out of a success it is
    // a number of items.
    if (*count < 4) {
      *count = 4;
      return D_E_BUFFER_TOO_SMALL;
    }
    if (which != 1 && which != 2) return D_E_FAILURE;
    const int32_t index = indexOfValue(list, u16At(record + (which == 2 ? 6 : 8)));
    if (index < 0) return D_E_FAILURE;
    *count = 1;
    indexes[0] = index;
    return 0;
  }
  if (type != kMultiple) return D_E_WRONG_TYPE;
  const uint32_t selected = u16At(record + 6);
  // Three selected items need 12 bytes. The needed size goes back before any index is written, so
  // the caller can come again with a larger array.
  if (*count < 4 * selected) {
    *count = 4 * selected;
    return D_E_BUFFER_TOO_SMALL;
  }
  // The count 100 stands for the whole list, so no item bytes are read and the indexes are simply
  // numbered from 0.
  if (selected == kAllSelected) {
    for (uint32_t i = 0; i < list.count; ++i) indexes[i] = static_cast<int32_t>(i);
    *count = list.count;
    return 0;
  }
  // The selected bytes follow the count; a count past the record is a
  // broken answer.
  if (selected > kValueRecordSize - 8) return D_E_FAILURE;
  for (uint32_t i = 0; i < selected; ++i) {
    // The byte is read as signed, so 0xFF looks for the value -1, not 255. One value missing from
    // the list fails the whole answer, and `count` is then left as it was.
    const int32_t index = indexOfValue(list, static_cast<int8_t>(record[8 + i]));
    if (index < 0) return D_E_FAILURE;
    indexes[i] = index;
  }
  *count = selected;
  return 0;
}

std::string Decimal(int64_t value) {
  char digits[24];
  char* at = digits + sizeof digits;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not fit the signed type.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits are written from the back: -305 stores 5, 0, 3 and then the sign. The loop runs at
  // least once, so 0 gives "0"; 24 bytes hold the longest result of 20 characters.
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--at = '-';
  return std::string(at, digits + sizeof digits);
}

bool ParseDecimal(const char* text, int64_t* value) {
  bool negative = *text == '-';
  if (negative) ++text;
  // Rejects both an empty text and a lone minus sign. A plus sign or a blank fails in the loop.
  if (!*text) return false;
  int64_t number = 0;
  for (; *text; ++text) {
    // The bound is tested before the multiplication, so the number stays far below the int64_t
    // limit. `value` is written only on success.
    if (*text < '0' || *text > '9' || number > 100000000000LL) return false;
    number = number * 10 + (*text - '0');
  }
  *value = negative ? -number : number;
  return true;
}

}  // namespace qla::settings
