// The settings catalogue without a server: its categories and counts, the
// checks of the exports, the value-record readers, and the display texts
// with and without a settings bundle in the store (each case in a process
// of its own, since the texts are loaded once per process).
#include <qladmin/dtsettings.h>

#include <atomic>
#include <thread>

#include "admintest.h"
#include "settings.h"
#include "upibundle/upibundle.h"

using namespace qlatest;
namespace st = qla::settings;

namespace {

std::vector<int32_t> settingList(int32_t h, uint32_t category) {
  uint32_t count = 0;
  EXPECT_EQ(DtGetSettingListCount(h, category, &count), 0u);
  std::vector<int32_t> ids(count + 1, -7);
  uint32_t room = static_cast<uint32_t>(ids.size());
  EXPECT_EQ(DtGetSettingList(h, category, &room, ids.data()), 0u);
  EXPECT_EQ(room, count);
  ids.resize(room);
  return ids;
}

void registerTestBundle() {
  char16_t clsid[40];
  QXComStringFromGUID(kTestUpiBundle, clsid, 40);
  const std::string path = QLATEST_UPIBUNDLE;
  const std::u16string widePath(path.begin(), path.end());
  const std::u16string server = u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CLASSES_64, server.c_str(), u"", QX_REG_TYPE_STRING, widePath.c_str(),
                               static_cast<QXDWORD>((widePath.size() + 1) * 2)),
            S_OK);
  const std::u16string progId = u"Quillet.UPIResourceBundle.StringBundle.en_US\\CLSID";
  const std::u16string id(clsid);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CLASSES_64, progId.c_str(), u"", QX_REG_TYPE_STRING, id.c_str(),
                               static_cast<QXDWORD>((id.size() + 1) * 2)),
            S_OK);
}

std::string settingName(int32_t id) {
  DtSettingInfo info{};
  EXPECT_EQ(DtGetSettingInfo(LOCAL_DB_CONNECTION, id, &info), 0u);
  return info.name;
}

std::string categoryName(uint32_t category) {
  DtCategoryRecord record{};
  EXPECT_EQ(DtGetCategoryInfo(LOCAL_DB_CONNECTION, category, &record), 0u);
  return record.name;
}

std::string selectionText(int32_t id, uint32_t index) {
  char text[64] = {};
  uint32_t size = sizeof text;
  EXPECT_EQ(DtGetSelectionString(LOCAL_DB_CONNECTION, id, index, &size, text), 0u);
  return text;
}

std::pair<std::string, std::string> units(int32_t id, int32_t* multiplier) {
  char first[32] = {}, second[32] = {};
  uint32_t a = sizeof first, b = sizeof second;
  EXPECT_EQ(DtGetSettingUnits(LOCAL_DB_CONNECTION, id, &a, first, multiplier, &b, second), 0u);
  return {first, second};
}

std::string help(int32_t id) {
  uint32_t size = 0;
  EXPECT_EQ(DtGetSettingHelpSize(id, &size), 0u);
  std::string text(size, '\0');
  EXPECT_EQ(DtGetSettingHelp(id, &size, text.data()), 0u);
  text.resize(size ? size - 1 : 0);
  return text;
}

}  // namespace

TEST(AdminSettingsTable, FourteenCategoriesHoldTheCatalogue) {
  const uint32_t expected[] = {34, 8, 19, 4, 12, 10, 6, 12, 25, 4, 0, 6, 5, 3};
  uint32_t sum = 0;
  for (uint32_t c = 1; c <= 14; ++c) {
    EXPECT_EQ(st::CategoryTotal(c), expected[c - 1]) << "category " << c;
    sum += st::CategoryTotal(c);
  }
  EXPECT_EQ(sum, 148u);
  EXPECT_EQ(st::RowCount(), 148u);
  // Every placeholder carries its prefix, and the lists name their keys by
  // the text's position in the flat (value, text) sequence.
  for (uint32_t i = 0; i < st::RowCount(); ++i) EXPECT_EQ(std::string(st::Rows()[i].name).substr(0, 2), "@@");
  const st::SettingRow* target = st::Find(17);
  ASSERT_TRUE(target && target->selections);
  EXPECT_STREQ(target->selections->items[2].key, "UPI_DISPINFO_TARGET_ENG_5");
  EXPECT_STREQ(st::Find(87)->selections->items[0].text, "SPXII");
  EXPECT_STREQ(st::Find(87)->netwareSelections->items[0].text, "SPX");
  EXPECT_EQ(st::Find(106)->selections->count, 46u);
}

TEST(AdminSettingsTable, VersionRulesAndListsInEffect) {
  struct Case {
    int32_t id;
    uint32_t major, minor;
    bool excluded;
  } cases[] = {
      {92, 7, 0, false}, {92, 7, 94, true}, {92, 7, 90, true}, {92, 7, 91, false}, {92, 8, 0, true},
      {116, 9, 50, false}, {116, 10, 0, true}, {126, 9, 99, true}, {126, 10, 0, false}, {18, 11, 0, false},
  };
  for (const Case& c : cases) {
    st::Engine e;
    e.known = true;
    e.major = c.major;
    e.minor = c.minor;
    EXPECT_EQ(st::Excluded(*st::Find(c.id), e), c.excluded) << c.id << " at " << c.major << "." << c.minor;
  }
  // Nothing is excluded for an engine that could not be read.
  EXPECT_FALSE(st::Excluded(*st::Find(92), st::Engine{}));

  // The file-version list follows the engine: below 8, 8, 9 before 9.40,
  // else the list itself.
  struct Versions {
    uint32_t major, minor;
    std::vector<std::string> values;
  } versions[] = {
      {7, 0, {"1792", "1536", "1280"}},
      {8, 0, {"2048", "1792", "1536", "1280"}},
      {9, 39, {"2304", "2048", "1792", "1536"}},
      {9, 40, {"2384", "2304", "2048", "1792", "1536"}},
      {11, 30, {"2384", "2304", "2048", "1792", "1536"}},
  };
  for (const Versions& v : versions) {
    st::Engine e;
    e.known = true;
    e.major = v.major;
    e.minor = v.minor;
    const st::ListRef* list = st::ListInEffect(*st::Find(97), e);
    ASSERT_TRUE(list);
    std::vector<std::string> values;
    for (uint32_t i = 0; i < list->count; ++i) values.push_back(list->items[i].value);
    EXPECT_EQ(values, v.values) << v.major << "." << v.minor;
  }
  // A NetWare server gets the record's second list.
  st::Engine netware;
  netware.known = true;
  netware.major = 11;
  netware.platform = 2;
  EXPECT_STREQ(st::ListInEffect(*st::Find(135), netware)->items[0].text, "SPX");
  netware.platform = 7;
  EXPECT_STREQ(st::ListInEffect(*st::Find(135), netware)->items[0].text, "SPXII");
}

TEST(AdminSettingsTable, SelectionDecoderKeepsWithinTheRecord) {
  const st::ListRef& ops = *st::Find(106)->selections;
  uint8_t record[st::kValueRecordSize] = {};
  int32_t indexes[400];
  // 100 selected means every item.
  record[6] = 100;
  uint32_t count = 400;
  ASSERT_EQ(st::DecodeSelection(record, st::kMultiple, 2, ops, &count, indexes), 0u);
  EXPECT_EQ(count, 46u);
  EXPECT_EQ(indexes[45], 45);
  // A count that runs past the record is refused, not read.
  record[6] = 0xFF;
  record[7] = 0x01;
  count = 4 * 511;
  std::vector<int32_t> many(511);
  EXPECT_EQ(st::DecodeSelection(record, st::kMultiple, 2, ops, &count, many.data()), D_E_FAILURE);
  // A value the list does not hold.
  record[6] = 2;
  record[7] = 0;
  record[8] = 21;
  record[9] = 99;
  count = 8;
  EXPECT_EQ(st::DecodeSelection(record, st::kMultiple, 2, ops, &count, indexes), D_E_FAILURE);
  // Signed bytes: no operation code is negative.
  record[9] = 0x80;
  EXPECT_EQ(st::DecodeSelection(record, st::kMultiple, 2, ops, &count, indexes), D_E_FAILURE);
  record[9] = 19;
  ASSERT_EQ(st::DecodeSelection(record, st::kMultiple, 2, ops, &count, indexes), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(indexes[0], 0);
  EXPECT_EQ(indexes[1], 1);
  // A text that fills its field ends with it.
  std::memset(record + 6, 'x', 150);
  const char* text = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(st::ReadText(record, 2, &text, &length));
  EXPECT_EQ(length, 150u);
}

TEST(AdminSettingsTable, NumbersWithoutTheLocale) {
  EXPECT_EQ(st::Decimal(0), "0");
  EXPECT_EQ(st::Decimal(-2147483648LL), "-2147483648");
  EXPECT_EQ(st::Decimal(1234567), "1234567");
  int64_t v = 0;
  EXPECT_TRUE(st::ParseDecimal("2384", &v));
  EXPECT_EQ(v, 2384);
  EXPECT_FALSE(st::ParseDecimal("", &v));
  EXPECT_FALSE(st::ParseDecimal("1,5", &v));
}

ADMIN_TEST(AdminSettings, CategoriesAndChecksOfTheExports) {
  Started started;
  const int32_t h = LOCAL_DB_CONNECTION;
  uint32_t count = 0;
  ASSERT_EQ(DtGetCategoryListCount(h, &count), 0u);
  EXPECT_EQ(count, 14u);
  uint32_t categories[14] = {};
  count = 13;
  EXPECT_EQ(DtGetCategoryList(h, &count, categories), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 14u);
  count = 14;
  ASSERT_EQ(DtGetCategoryList(h, &count, categories), 0u);
  EXPECT_EQ(categories[0], 1u);
  EXPECT_EQ(categories[13], 14u);

  // Outside 1 to 14 the record is zeroed.
  for (uint32_t bad : {0u, 15u}) {
    DtCategoryRecord record;
    std::memset(&record, 0xAA, sizeof record);
    EXPECT_EQ(DtGetCategoryInfo(h, bad, &record), D_E_FAILURE);
    EXPECT_EQ(record.name[0], 0);
    EXPECT_EQ(record.name[255], 0);
    EXPECT_EQ(record.count, 0u);
    EXPECT_EQ(DtGetSettingList(h, bad, &count, nullptr), D_E_FAILURE);
  }

  // This computer's list holds the client settings too, in table order.
  count = 5;
  int32_t ids[5] = {};
  EXPECT_EQ(DtGetSettingList(h, 11, &count, ids), 0u);
  EXPECT_EQ(count, 0u);
  const std::vector<int32_t> access = settingList(h, 1);
  ASSERT_GE(access.size(), 3u);
  EXPECT_EQ(access[0], 163);
  EXPECT_EQ(access[1], 18);
  count = 2;
  EXPECT_EQ(DtGetSettingList(h, 1, &count, ids), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, access.size());
  count = 5;
  EXPECT_EQ(DtGetSettingList(h, 1, &count, nullptr), D_E_NULL_POINTER);

  uint16_t component = 0, option = 0;
  ASSERT_EQ(DtGetSettingMap(18, &component, &option), 0u);
  EXPECT_EQ(component, 7u);
  EXPECT_EQ(option, 1905u);
  EXPECT_EQ(DtGetSettingMap(1, &component, &option), D_E_FAILURE);
  EXPECT_EQ(DtGetSettingMap(18, nullptr, &option), D_E_NULL_POINTER);

  // The handle first, then the pointers, the setting and its type.
  uint16_t flag = 0;
  int32_t number = 0;
  EXPECT_EQ(DtGetBooleanValue(200, 18, &flag, 2), D_E_INVALID_HANDLE);
  EXPECT_EQ(DtGetBooleanValue(h, 18, nullptr, 2), D_E_NULL_POINTER);
  EXPECT_EQ(DtGetBooleanValue(h, 9999, &flag, 2), D_E_FAILURE);
  EXPECT_EQ(DtGetLongValue(h, 18, &number, 2), D_E_WRONG_TYPE);
  EXPECT_EQ(DtSetLongValue(h, 18, 1, 2), D_E_WRONG_TYPE);
  EXPECT_EQ(DtIsSettingAvailable(200, 18), 0u);
  EXPECT_EQ(DtIsSettingAvailable(h, 9999), 0u);
  uint16_t type = 9;
  ASSERT_EQ(DtGetStringType(h, 105, &type), 0u);
  EXPECT_EQ(type, DT_STRING_FILE);
  ASSERT_EQ(DtGetStringType(h, 111, &type), 0u);
  EXPECT_EQ(type, DT_STRING_DIRECTORY);
  ASSERT_EQ(DtGetStringType(h, 151, &type), 0u);
  EXPECT_EQ(type, DT_STRING_PLAIN);

  char on[3], off[3];
  uint32_t onSize = sizeof on, offSize = sizeof off;
  EXPECT_EQ(DtGetBooleanStrings(h, 18, &onSize, on, &offSize, off), DBU_TEXT_TOO_LONG);
  char off4[4];
  offSize = sizeof off4;
  ASSERT_EQ(DtGetBooleanStrings(h, 18, &onSize, on, &offSize, off4), 0u);
  EXPECT_STREQ(on, "On");
  EXPECT_STREQ(off4, "Off");
  EXPECT_EQ(onSize, 3u);
  EXPECT_EQ(offSize, 4u);

  // A setting without units: empty texts and a multiplier of 1.
  int32_t multiplier = 0;
  EXPECT_EQ(units(25, &multiplier), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(multiplier, 1);
  EXPECT_EQ(units(126, &multiplier), (std::pair<std::string, std::string>{"MB", "MB"}));
  // Either buffer too small gives both sizes.
  uint32_t a = 1, b = 64;
  char first[1], second[64];
  EXPECT_EQ(DtGetSettingUnits(h, 103, &a, first, &multiplier, &b, second), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(a, 7u);  // "@@msec"
  EXPECT_EQ(b, 6u);  // "@@sec"
  ASSERT_EQ(DtGetSettingUnitsSize(h, 103, &a, &b), 0u);
  EXPECT_EQ(a, 7u);

  // A connection whose engine cannot be found has no component for the
  // settings the translator or the engine holds.
  EXPECT_EQ(DtGetLongValue(h, 132, &number, 2), D_E_FAILURE);
}

// Without a settings bundle every placeholder stays, prefix included.
ADMIN_TEST(AdminSettings, PlaceholdersStayWithoutTheBundle) {
  Started started;
  EXPECT_EQ(settingName(18), "@@Use Local Corvane Engine");
  EXPECT_EQ(categoryName(4), "@@Compatibility");
  EXPECT_EQ(selectionText(98, 1), "@@If needed");
  EXPECT_EQ(selectionText(87, 1), "TCP/IP");
  int32_t multiplier = 0;
  EXPECT_EQ(units(96, &multiplier), (std::pair<std::string, std::string>{"@@byte(s)", "@@byte(s)"}));
  EXPECT_EQ(units(103, &multiplier), (std::pair<std::string, std::string>{"@@msec", "@@sec"}));
  EXPECT_EQ(multiplier, 1000);
  EXPECT_EQ(help(18), "");
  uint32_t size = 0;
  EXPECT_EQ(DtGetSettingHelp(18, &size, nullptr), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
}

// With the bundle its texts replace the placeholders it has keys for.
ADMIN_TEST(AdminSettings, BundleTextsReplaceThePlaceholders) {
  registerTestBundle();
  Started started;
  EXPECT_EQ(settingName(18), "Local engine (bundle)");
  EXPECT_EQ(settingName(19), "@@Use Remote Corvane Engine");
  EXPECT_EQ(settingName(98), "System data (bundle)");
  EXPECT_EQ(categoryName(4), "Compatibility (bundle)");
  EXPECT_EQ(categoryName(1), "@@Access");
  EXPECT_EQ(selectionText(98, 1), "When needed");
  EXPECT_EQ(selectionText(98, 0), "@@None");
  int32_t multiplier = 0;
  EXPECT_EQ(units(96, &multiplier), (std::pair<std::string, std::string>{"octets", "octets"}));
  EXPECT_EQ(multiplier, 1);
  EXPECT_EQ(units(103, &multiplier), (std::pair<std::string, std::string>{"@@msec", "seconds"}));
  EXPECT_EQ(help(18), "Uses the engine of this computer.");
  EXPECT_EQ(help(19), "");
  // A help buffer too small holds the start of the text.
  char cut[5];
  uint32_t size = sizeof cut;
  EXPECT_EQ(DtGetSettingHelp(18, &size, cut), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 34u);
  EXPECT_STREQ(cut, "Uses");
}

// Threads that come first together still load the texts once.
ADMIN_TEST(AdminSettings, ThreadsLoadTheTextsOnce) {
  registerTestBundle();
  Started started;
  EXPECT_EQ(st::TextLoads(), 0u);
  std::atomic<bool> go{false};
  std::vector<std::string> names(8), categories(8);
  std::vector<std::thread> threads;
  const int32_t ids[8] = {18, 19, 98, 17, 25, 91, 150, 151};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      names[i] = settingName(ids[i]);
      categories[i] = categoryName(4);
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(st::TextLoads(), 1u);
  EXPECT_EQ(names[0], "Local engine (bundle)");
  EXPECT_EQ(names[1], "@@Use Remote Corvane Engine");
  EXPECT_EQ(names[2], "System data (bundle)");
  for (const std::string& c : categories) EXPECT_EQ(c, "Compatibility (bundle)");
}
