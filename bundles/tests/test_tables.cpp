// The committed message tables themselves: rows, order and the rules that
// tie the Japanese texts to the English ones.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/message_bundle.h"

namespace {

#include "qladminmsgs/qladminmsgs_tables.inc"
#include "qlclientmsgs/qlclientmsgs_tables.inc"
#include "qlmessages/qlmessages_tables.inc"
#include "qxtest_text.h"

struct Row {
  std::u16string key;
  std::u16string text;
};

std::vector<Row> rowsOf(const qlbundles::MessageRow* table) {
  std::vector<Row> rows;
  for (const qlbundles::MessageRow* row = table; row->key.text != nullptr; ++row) {
    rows.push_back({std::u16string(row->key.text, static_cast<size_t>(row->key.length)),
                    std::u16string(row->text.text, static_cast<size_t>(row->text.length))});
  }
  return rows;
}

// The printf conversions and {n} placeholders of a text, in order; the
// Japanese characters never take part, so the ASCII view is enough.
std::vector<std::string> conversionsOf(const std::u16string& text) {
  static const std::regex conversion(
      R"(%[-+ #0]*(\d+|\*)?(\.(\d+|\*))?(hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcspn]|\{\d+\})");
  const std::string ascii = qxtest::ascii(text);
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(ascii.begin(), ascii.end(), conversion); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

struct TableCase {
  const char* name;
  const qlbundles::MessageRow* english;
  const qlbundles::MessageRow* japanese;
  size_t rows;
  // Rows whose text is the same in both locales.
  std::set<std::u16string> same;
};

std::set<std::u16string> clientKeys(std::initializer_list<int> numbers) {
  std::set<std::u16string> keys;
  for (int n : numbers) {
    const std::string key = "QX_CLIENT_" + std::to_string(n);
    keys.insert(std::u16string(key.begin(), key.end()));
  }
  return keys;
}

const TableCase kTables[] = {
    {"ClientResourceBundle", kClientResourceBundle_en_US, kClientResourceBundle_ja_JP, 76,
     clientKeys({6, 7, 9, 10, 11, 14, 15, 18, 19, 20, 21, 22, 23, 24, 25, 27, 206, 240, 249, 252})},
    {"ZoDuvOzir", kZoDuvOzir_en_US, kZoDuvOzir_ja_JP, 13, {}},
    // Every settings text is translated.
    {"UPIResourceBundle", kUPIResourceBundle_en_US, kUPIResourceBundle_ja_JP, 291, {}},
    // The table designer's title and the month abbreviations stay English.
    {"DTMSG", kDTMSG_en_US, kDTMSG_ja_JP, 850,
     {u"QX_MSG_TABLE_DESIGNER", u"QX_MSG_JAN", u"QX_MSG_FEB", u"QX_MSG_MAR", u"QX_MSG_APR", u"QX_MSG_MAY",
      u"QX_MSG_JUN", u"QX_MSG_JUL", u"QX_MSG_AUG", u"QX_MSG_SEP", u"QX_MSG_OCT", u"QX_MSG_NOV", u"QX_MSG_DEC"}},
};

TEST(BundleTables, JapaneseFollowsTheEnglishRowByRow) {
  for (const TableCase& table : kTables) {
    SCOPED_TRACE(table.name);
    const std::vector<Row> en = rowsOf(table.english);
    const std::vector<Row> ja = rowsOf(table.japanese);
    ASSERT_EQ(en.size(), table.rows);
    ASSERT_EQ(ja.size(), table.rows);
    std::set<std::u16string> keys;
    for (size_t i = 0; i < en.size(); ++i) {
      SCOPED_TRACE(qxtest::ascii(en[i].key));
      EXPECT_TRUE(keys.insert(en[i].key).second) << "duplicate key";
      EXPECT_EQ(ja[i].key, en[i].key);
      EXPECT_FALSE(en[i].text.empty());
      EXPECT_FALSE(ja[i].text.empty());
      EXPECT_EQ(conversionsOf(ja[i].text), conversionsOf(en[i].text));
      if (table.same.count(en[i].key)) {
        EXPECT_EQ(ja[i].text, en[i].text);
      } else {
        EXPECT_NE(ja[i].text, en[i].text) << "not translated";
      }
    }
  }
}

TEST(BundleTables, ClientKeysArePrefixAndPlainNumber) {
  const std::regex key("QX_CLIENT_[1-9][0-9]*");
  for (const Row& row : rowsOf(kClientResourceBundle_en_US)) EXPECT_TRUE(std::regex_match(qxtest::ascii(row.key), key)) << qxtest::ascii(row.key);
}

TEST(BundleTables, DescriptorLengthsCountUtf16Units) {
  for (const qlbundles::MessageRow* table : {kClientResourceBundle_ja_JP, kZoDuvOzir_ja_JP, kUPIResourceBundle_ja_JP,
                                             kDTMSG_ja_JP}) {
    for (const qlbundles::MessageRow* row = table; row->key.text != nullptr; ++row) {
      EXPECT_EQ(std::u16string(row->text.text).size(), static_cast<size_t>(row->text.length));
      EXPECT_EQ(std::u16string(row->key.text).size(), static_cast<size_t>(row->key.length));
    }
  }
}

TEST(BundleTables, UsageTextKeepsItsCommandLines) {
  const std::vector<Row> en = rowsOf(kZoDuvOzir_en_US);
  const std::vector<Row> ja = rowsOf(kZoDuvOzir_ja_JP);
  ASSERT_EQ(qxtest::ascii(en[0].key), "STR_USAGE");
  EXPECT_EQ(en[0].text.size(), 564u);
  EXPECT_EQ(en[0].text.substr(en[0].text.size() - 9), u"\n        ");
  for (const char16_t* line : {u"\ndtnetpass [-g] {-a | -r | -m} server [-u user] [-p password]\n", u"\ndtnetpass -d\n"}) {
    EXPECT_NE(en[0].text.find(line), std::u16string::npos);
    EXPECT_NE(ja[0].text.find(line), std::u16string::npos);
  }
}

// --- the settings bundle and the general message bundle ----------------------

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The family of a key: the first pattern it matches.
struct Family {
  const char* pattern;
  size_t rows;
};

struct FamilyCase {
  const char* name;
  const qlbundles::MessageRow* english;
  std::vector<Family> families;
};

TEST(BundleTables, FamiliesHaveTheirRowCountsAndStayTogether) {
  const FamilyCase cases[] = {
      {"UPIResourceBundle", kUPIResourceBundle_en_US,
       {{"QX_UPI_[1-9][0-9]*", 127}, {"UPI_STR_[1-9][0-9]*", 127}, {"UPI_CATEGORYINFO_[1-9][0-9]*", 14},
        {"UPI_DISPINFO_[A-Z_]+_[135]", 23}}},
      {"DTMSG", kDTMSG_en_US,
       {{"QX_MSG_N[1-9][0-9]*", 396}, {"QX_MSG_(0|[1-9][0-9]*)", 391}, {"QX_MSG_D_E_[1-9][0-9]*", 22},
        {"QX_MSG_[A-Z][A-Z_]*", 41}}},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> counts(c.families.size());
    std::vector<std::regex> patterns;
    for (const Family& f : c.families) patterns.emplace_back(f.pattern);
    size_t last = 0;
    for (const Row& row : rowsOf(c.english)) {
      const std::string key = qxtest::ascii(row.key);
      size_t family = 0;
      while (family < patterns.size() && !std::regex_match(key, patterns[family])) ++family;
      ASSERT_LT(family, c.families.size()) << key << " belongs to no family";
      // The families follow one another in the order of the list.
      EXPECT_GE(family, last) << key;
      last = family;
      ++counts[family];
    }
    for (size_t i = 0; i < c.families.size(); ++i) EXPECT_EQ(counts[i], c.families[i].rows) << c.families[i].pattern;
  }
}

TEST(BundleTables, KeysAtTheirRows) {
  struct Case {
    const qlbundles::MessageRow* table;
    size_t row;  // from 1
    const char16_t* key;
  };
  const Case cases[] = {
      {kUPIResourceBundle_en_US, 1, u"QX_UPI_1"},
      {kUPIResourceBundle_en_US, 15, u"QX_UPI_112"},
      {kUPIResourceBundle_en_US, 24, u"QX_UPI_16"},
      {kUPIResourceBundle_en_US, 127, u"QX_UPI_136"},
      {kUPIResourceBundle_en_US, 128, u"UPI_STR_1"},
      {kUPIResourceBundle_en_US, 255, u"UPI_CATEGORYINFO_1"},
      {kUPIResourceBundle_en_US, 268, u"UPI_CATEGORYINFO_14"},
      {kUPIResourceBundle_en_US, 269, u"UPI_DISPINFO_BYTE_1"},
      {kUPIResourceBundle_en_US, 291, u"UPI_DISPINFO_UNIX_AUTHENTICATE_5"},
      {kUPIResourceBundle_ja_JP, 291, u"UPI_DISPINFO_UNIX_AUTHENTICATE_5"},
      {kDTMSG_en_US, 1, u"QX_MSG_N101"},
      {kDTMSG_en_US, 397, u"QX_MSG_0"},
      {kDTMSG_en_US, 788, u"QX_MSG_D_E_7001"},
      {kDTMSG_en_US, 810, u"QX_MSG_ENGINE_NOT_RUNNING"},
      {kDTMSG_en_US, 850, u"QX_MSG_DEC"},
  };
  for (const Case& c : cases) {
    const std::vector<Row> rows = rowsOf(c.table);
    ASSERT_LE(c.row, rows.size());
    EXPECT_EQ(rows[c.row - 1].key, c.key) << "row " << c.row;
  }
  // Within the first two families the text ids run in the settings
  // catalogue's order: 15 is followed by 112 to 120, then 16.
  const std::vector<Row> upi = rowsOf(kUPIResourceBundle_en_US);
  for (size_t i = 0; i < 127; ++i) {
    EXPECT_EQ(upi[i].key.substr(7), upi[127 + i].key.substr(8)) << qxtest::ascii(upi[i].key);
  }
}

std::map<std::u16string, std::u16string> mapOf(const qlbundles::MessageRow* table) {
  std::map<std::u16string, std::u16string> rows;
  for (const Row& row : rowsOf(table)) rows[row.key] = row.text;
  return rows;
}

// Texts that the documents quote, held here as they stand, misspellings
// included: nobody is to "fix" them.
TEST(BundleTables, QuotedTextsStandAsWritten) {
  struct Case {
    const qlbundles::MessageRow* table;
    const char16_t* key;
    const char16_t* text;
  };
  const Case cases[] = {
      {kDTMSG_en_US, u"QX_MSG_0", u"0: The interface completed successfully"},
      {kDTMSG_en_US, u"QX_MSG_N9001", u"-9001 There are no keys defined in the Zelkard file."},
      {kDTMSG_en_US, u"QX_MSG_N3016", u"The fixed-portion size of a record has exceeded 65535 bytes."},
      {kDTMSG_en_US, u"QX_MSG_D_E_7018",
       u"Invalid DSN name. DSN name cannot be longer than 20 characters and cannot contain invalid characters such "
       u"as []{}()?*=!@,;"},
      {kDTMSG_en_US, u"QX_MSG_15007", u"Processing File: %d of %d"},
      {kDTMSG_en_US, u"QX_MSG_10065", u"10065: Connection attempt timed out"},
      {kDTMSG_en_US, u"QX_MSG_ENGINE_NOT_RUNNING",
       u"The Quillet Database Engine is not running on your local workstaion."},
      {kDTMSG_en_US, u"QX_MSG_CANNOT_OPEN_FILE", u"Cannot open thefile."},
      {kDTMSG_en_US, u"QX_MSG_ARE_YOU_SURE_DELETE_TABLE", u"Are you sure you want to delete {0} table?"},
      {kDTMSG_en_US, u"QX_MSG_JAN", u"JAN"},
      {kDTMSG_ja_JP, u"QX_MSG_DEC", u"DEC"},
      {kUPIResourceBundle_en_US, u"UPI_STR_15", u"Maximum Databases"},
      {kUPIResourceBundle_en_US, u"UPI_STR_9", u"Maximum Databases"},
      {kUPIResourceBundle_en_US, u"UPI_STR_112", u"Gateway Durability"},
      {kUPIResourceBundle_en_US, u"UPI_STR_133", u"Restrict Administrative Functions from a WTS Client"},
      {kUPIResourceBundle_en_US, u"UPI_DISPINFO_MILLISEC_SEC_1", u"msec"},
      {kUPIResourceBundle_en_US, u"UPI_DISPINFO_MILLISEC_SEC_3", u"sec"},
      {kUPIResourceBundle_en_US, u"UPI_DISPINFO_UNIX_AUTHENTICATE_3", u"Proprietary Authentication (using zlkpasswd)"},
      {kUPIResourceBundle_en_US, u"UPI_CATEGORYINFO_11", u"Win16-only"},
      {kUPIResourceBundle_en_US, u"QX_UPI_4",
       u"The number of times the Corvane Router will try to connect to the target local engine."},
  };
  const std::map<const qlbundles::MessageRow*, std::map<std::u16string, std::u16string>> tables = {
      {kDTMSG_en_US, mapOf(kDTMSG_en_US)},
      {kDTMSG_ja_JP, mapOf(kDTMSG_ja_JP)},
      {kUPIResourceBundle_en_US, mapOf(kUPIResourceBundle_en_US)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.key));
    const auto& table = tables.at(c.table);
    ASSERT_TRUE(table.count(c.key));
    EXPECT_EQ(table.at(c.key), c.text);
  }
  // The key's own spelling is the documents' too.
  EXPECT_TRUE(tables.at(kDTMSG_en_US).count(u"QX_MSG_QLDDDL_UPDATED"));
  EXPECT_FALSE(tables.at(kDTMSG_en_US).count(u"QX_MSG_QLDDL_UPDATED"));
}

// The leading code of a status text by its family's rule, "" for a text
// without its number.
std::u16string leadOf(const std::string& key) {
  static const std::map<int, std::string> kExceptions = {
      {-3016, ""}, {-9000, "-9000 "}, {-9001, "-9001 "}, {-9002, "-9002 "}, {-9003, "-9003 "},
      {-9004, "-9004 "}, {-9005, "-9005 "}, {-3006, "-3006:"}, {-4002, "-4002:"},
  };
  std::smatch m;
  static const std::regex negative("QX_MSG_N([0-9]+)");
  static const std::regex positive("QX_MSG_([0-9]+)");
  int code = 0;
  if (std::regex_match(key, m, negative)) {
    code = -std::stoi(m[1]);
  } else if (std::regex_match(key, m, positive)) {
    code = std::stoi(m[1]);
    // The file rebuild tool's messages carry no number.
    if (code >= 15000 && code <= 15010) return u"";
  } else {
    return u"";
  }
  const auto found = kExceptions.find(code);
  return u16(found != kExceptions.end() ? found->second : std::to_string(code) + ": ");
}

TEST(BundleTables, StatusTextsLeadWithTheirCodeInBothLocales) {
  const std::vector<Row> en = rowsOf(kDTMSG_en_US);
  const std::vector<Row> ja = rowsOf(kDTMSG_ja_JP);
  ASSERT_EQ(en.size(), ja.size());
  const std::regex bareNumber("-?[0-9]+[: ].*");
  for (size_t i = 0; i < en.size(); ++i) {
    const std::string key = qxtest::ascii(en[i].key);
    SCOPED_TRACE(key);
    const std::u16string lead = leadOf(key);
    for (const std::u16string& text : {en[i].text, ja[i].text}) {
      if (lead.empty()) {
        EXPECT_FALSE(std::regex_match(qxtest::ascii(text), bareNumber)) << "starts with a number";
        continue;
      }
      ASSERT_GT(text.size(), lead.size());
      EXPECT_EQ(text.substr(0, lead.size()), lead);
      // Neither a doubled separator nor the other form's one.
      EXPECT_NE(text[lead.size()], u' ');
      EXPECT_NE(text[lead.size()], u':');
    }
  }
  const std::map<std::u16string, std::u16string> rows = mapOf(kDTMSG_en_US);
  for (int code = 10000; code <= 10064; ++code) {
    EXPECT_EQ(rows.at(u16("QX_MSG_" + std::to_string(code))),
              u16(std::to_string(code) + ": You have been unexpectedly disconnected from the server"));
  }
  EXPECT_NE(rows.at(u"QX_MSG_3"), rows.at(u"QX_MSG_N3003"));
}

TEST(BundleTables, AdvancedHelpTextsAreMarkedInBothLocales) {
  const std::vector<Row> en = rowsOf(kUPIResourceBundle_en_US);
  const std::vector<Row> ja = rowsOf(kUPIResourceBundle_ja_JP);
  size_t advanced = 0;
  for (size_t i = 0; i < 127; ++i) {
    SCOPED_TRACE(qxtest::ascii(en[i].key));
    const bool marked = en[i].text.rfind(u"Advanced: ", 0) == 0;
    EXPECT_EQ(marked, ja[i].text.rfind(u"詳細: ", 0) == 0);
    if (marked) ++advanced;
  }
  EXPECT_GT(advanced, 0u);
}

// The text ids of the settings catalogue's records, in its order (0: none).
constexpr int kCatalogueTextIds[] = {
    112, 1,   2,   3,   4,   6,   91,  92,  93,  133, 7,   8,   9,   10,  11,  128, 129, 128, 129, 126, 127, 130,
    12,  13,  14,  15,  16,  17,  85,  128, 129, 126, 127, 130, 86,  107, 108, 19,  20,  21,  22,  23,  24,  87,
    88,  25,  26,  113, 27,  111, 111, 114, 114, 115, 115, 110, 110, 109, 109, 28,  89,  95,  95,  106, 29,  30,
    31,  32,  33,  34,  119, 35,  36,  37,  38,  39,  120, 40,  41,  42,  44,  131, 45,  46,  47,  48,  49,  50,
    51,  52,  53,  54,  56,  57,  104, 60,  61,  105, 62,  63,  100, 101, 102, 103, 64,  65,  66,  67,  68,  69,
    94,  118, 70,  71,  135, 72,  73,  74,  75,  76,  77,  134, 78,  79,  80,  81,  90,  55,  58,  116, 116, 117,
    117, 132, 132, 82,  83,  67,  68,  69,  77,  136, 116, 121, 122, 123, 124, 125,
};

TEST(BundleTables, EveryCatalogueTextIdHasNameAndHelp) {
  static_assert(std::size(kCatalogueTextIds) == 148);
  for (const qlbundles::MessageRow* table : {kUPIResourceBundle_en_US, kUPIResourceBundle_ja_JP}) {
    const std::map<std::u16string, std::u16string> rows = mapOf(table);
    std::set<int> ids;
    for (int id : kCatalogueTextIds) {
      if (id == 0) continue;
      ids.insert(id);
      EXPECT_TRUE(rows.count(u16("QX_UPI_" + std::to_string(id)))) << id;
      EXPECT_TRUE(rows.count(u16("UPI_STR_" + std::to_string(id)))) << id;
    }
    // And the bundle holds no name or help that the catalogue never asks for.
    EXPECT_EQ(ids.size(), 127u);
  }
}

}  // namespace
