// The committed message tables themselves: rows, order and the rules that
// tie the Japanese texts to the English ones.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/message_bundle.h"

namespace {

#include "qlclientmsgs/qlclientmsgs_tables.inc"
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
  for (const qlbundles::MessageRow* table : {kClientResourceBundle_ja_JP, kZoDuvOzir_ja_JP}) {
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

}  // namespace
