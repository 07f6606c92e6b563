// The committed message tables themselves: rows, order and the rules that
// tie the Japanese texts to the English ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/message_bundle.h"

namespace {

#include "qladminmsgs/qladminmsgs_tables.inc"
#include "qlcatalogmsgs/qlcatalogmsgs_tables.inc"
#include "qlclientmsgs/qlclientmsgs_tables.inc"
#include "qlmessages/qlmessages_tables.inc"
#include "qxtest_text.h"

// Checks five pairs of English and Japanese message tables as plain data, with no registry and no
// bundle lookup involved. rowsOf copies a table into a vector of Row for the checks on position
// and order, and mapOf builds on it for the checks that ask for a text by key. kTables drives the
// comparison that holds for all five pairs; the later tests pin the rules of single bundles, such
// as key families, leading status codes and repeated texts. The tests share constants but no
// changing state, so they can run in any order. Regular expressions work on the ASCII view of a
// text, equality checks on its UTF-16 units.
struct Row {
  std::u16string key;
  std::u16string text;
};

// Copies the rows up to the one whose key pointer is null, which ends a table and is not part of
// the result. A table passed here must have that row, since no count limits the walk.
std::vector<Row> rowsOf(const qlbundles::MessageRow* table) {
  std::vector<Row> rows;
  for (const qlbundles::MessageRow* row = table; row->key.text != nullptr; ++row) {
    // The strings are cut by the stored lengths, not by a terminator, so a wrong length shows up
    // as a shortened or overlong text in the tests that compare contents.
    rows.push_back({std::u16string(row->key.text, static_cast<size_t>(row->key.length)),
                    std::u16string(row->text.text, static_cast<size_t>(row->text.length))});
  }
  return rows;
}

// The printf conversions and {n} placeholders of a text, in order; the
// Japanese characters never take part, so the ASCII view is enough.
std::vector<std::string> conversionsOf(const std::u16string& text) {
  // Reads flags, width, precision, length and conversion letter in that order, or a number in
  // braces. "Processing File: %d of %d" gives two "%d", and "%lu" is found whole, as length l and
  // conversion u. Being static, the expression is compiled once although the function runs for
  // each text.
  static const std::regex conversion(
      R"(%[-+ #0]*(\d+|\*)?(\.(\d+|\*))?(hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcspn]|\{\d+\})");
  const std::string ascii = qxtest::ascii(text);
  std::vector<std::string> found;
  // The iterator keeps positions inside the string it searches, so that string must be a named
  // local that outlives the loop; str() copies each match out before the function returns.
  for (auto it = std::sregex_iterator(ascii.begin(), ascii.end(), conversion); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

// One bundle's pair of tables with what is expected of them. The two tables are compared index by
// index, so they must have their rows in the same order.
struct TableCase {
  const char* name;
  const qlbundles::MessageRow* english;
  const qlbundles::MessageRow* japanese;
  // The expected number of rows in either table, without the closing null row.
  size_t rows;
  // Rows whose text is the same in both locales.
  std::set<std::u16string> same;
};

// Builds the keys from their numbers to keep the list in kTables short: 6 becomes QX_CLIENT_6.
std::set<std::u16string> clientKeys(std::initializer_list<int> numbers) {
  std::set<std::u16string> keys;
  for (int n : numbers) {
    const std::string key = "QX_CLIENT_" + std::to_string(n);
    // Widening char by char is enough here because prefix and digits are ASCII, where one char
    // equals one UTF-16 unit.
    keys.insert(std::u16string(key.begin(), key.end()));
  }
  return keys;
}

// Adding or removing a row means changing the count here and in the tests that pin families and
// positions. The set of untranslated keys is exact in both directions: a listed key must have
// equal texts, an unlisted one must have different texts, so translating a listed text means
// taking its key out.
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
    // The project name, the source tags, the SQL type names, keywords and
    // the SQLSTATE without a message stay English.
    {"QCatalog", kQCatalog_en_US, kQCatalog_ja_JP, 984,
     {u"IDS_PROJNAME", u"ERR_VENDOR_STR", u"ERR_PRODUCT_STR", u"ERR_SOURCE_STR", u"STR_DATE", u"STR_TIME",
      u"STR_TIMESTAMP", u"STR_DBL_PREC", u"STR_CHAR", u"STR_BIT", u"STR_VARCHAR", u"STR_LVARCHAR", u"STR_INTEGER",
      u"STR_SMALLINT", u"STR_TINYINT", u"STR_TRUE", u"STR_FALSE", u"STR_LB", u"STR_EXPR", u"STR_DATADIR",
      u"STR_USERID", u"STR_PRODUCTVERSION", u"STR_USESYSTEMDB", u"STR_MARLOWVERSION", u"STR_T_SUBQUERYPREDICATE",
      u"STR_T_EXTPREDNAME", u"STR_CODEPAGE", u"STR_SPENG_ERRID", u"_ERR_REQUIRES_PWD"}},
};

// Walks both tables in step. Key uniqueness is checked on the English side and carries over to the
// Japanese one, because the keys at each index must be equal.
TEST(BundleTables, JapaneseFollowsTheEnglishRowByRow) {
  for (const TableCase& table : kTables) {
    SCOPED_TRACE(table.name);
    const std::vector<Row> en = rowsOf(table.english);
    const std::vector<Row> ja = rowsOf(table.japanese);
    // These two have to be fatal: the loop below runs over the English size and uses the same
    // index in the Japanese rows, which would run past the end of a shorter table.
    ASSERT_EQ(en.size(), table.rows);
    ASSERT_EQ(ja.size(), table.rows);
    std::set<std::u16string> keys;
    for (size_t i = 0; i < en.size(); ++i) {
      SCOPED_TRACE(qxtest::ascii(en[i].key));
      // insert reports in second whether the key was new, so a repeated key fails at its second
      // row, and the trace names it.
      EXPECT_TRUE(keys.insert(en[i].key).second) << "duplicate key";
      EXPECT_EQ(ja[i].key, en[i].key);
      EXPECT_FALSE(en[i].text.empty());
      EXPECT_FALSE(ja[i].text.empty());
      // Kinds and order must both agree. Printf arguments are taken by position, so a translation
      // that swapped a %s and a %d would read the wrong argument, and one that dropped a
      // conversion would shift those after it.
      EXPECT_EQ(conversionsOf(ja[i].text), conversionsOf(en[i].text));
      // Membership picks the rule for the row: QX_MSG_JAN must read the same in both tables, while
      // a key outside the set with equal texts counts as a forgotten translation.
      if (table.same.count(en[i].key)) {
        EXPECT_EQ(ja[i].text, en[i].text);
      } else {
        EXPECT_NE(ja[i].text, en[i].text) << "not translated";
      }
    }
  }
}

TEST(BundleTables, ClientKeysArePrefixAndPlainNumber) {
  // A match must cover the whole key, so 0, leading zeros and trailing characters are refused.
  // Testing the English table is enough, as the Japanese keys are held equal to it row by row.
  const std::regex key("QX_CLIENT_[1-9][0-9]*");
  for (const Row& row : rowsOf(kClientResourceBundle_en_US)) EXPECT_TRUE(std::regex_match(qxtest::ascii(row.key), key)) << qxtest::ascii(row.key);
}

// Compares the stored lengths with the units counted up to the terminator. A length taken in UTF-8
// bytes would fail, since one kanji such as 秒 is three bytes there but a single UTF-16 unit, and
// so would a null inside a text.
TEST(BundleTables, DescriptorLengthsCountUtf16Units) {
  for (const qlbundles::MessageRow* table : {kClientResourceBundle_ja_JP, kZoDuvOzir_ja_JP, kUPIResourceBundle_ja_JP,
                                             kDTMSG_ja_JP, kQCatalog_ja_JP}) {
    // Goes over the raw rows because rowsOf relies on the very lengths that are being tested here.
    for (const qlbundles::MessageRow* row = table; row->key.text != nullptr; ++row) {
      EXPECT_EQ(std::u16string(row->text.text).size(), static_cast<size_t>(row->text.length));
      EXPECT_EQ(std::u16string(row->key.text).size(), static_cast<size_t>(row->key.length));
    }
  }
}

TEST(BundleTables, UsageTextKeepsItsCommandLines) {
  const std::vector<Row> en = rowsOf(kZoDuvOzir_en_US);
  const std::vector<Row> ja = rowsOf(kZoDuvOzir_ja_JP);
  // Fatal, because the checks below take row 0 of both tables to be the usage text.
  ASSERT_EQ(qxtest::ascii(en[0].key), "STR_USAGE");
  EXPECT_EQ(en[0].text.size(), 564u);
  // The tail is one line feed and eight blanks, nine units in all, and it counts towards the 564.
  // Trimming the text would break both checks.
  EXPECT_EQ(en[0].text.substr(en[0].text.size() - 9), u"\n        ");
  // The line feeds at both ends demand that a command stands alone on its line. The same strings
  // are sought in the Japanese text, so command names and options must stay untranslated there.
  for (const char16_t* line : {u"\ndtnetpass [-g] {-a | -r | -m} server [-u user] [-p password]\n", u"\ndtnetpass -d\n"}) {
    EXPECT_NE(en[0].text.find(line), std::u16string::npos);
    EXPECT_NE(ja[0].text.find(line), std::u16string::npos);
  }
}

// --- the settings bundle and the general message bundle ----------------------

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The family of a key: the first pattern it matches.
struct Family {
  // Matched against the whole key, so a family cannot claim a key that merely begins like its own.
  const char* pattern;
  size_t rows;
};

struct FamilyCase {
  const char* name;
  const qlbundles::MessageRow* english;
  // The order carries meaning twice: a key goes to the first pattern that fits, and the families
  // must appear in the table in this same order.
  std::vector<Family> families;
};

TEST(BundleTables, FamiliesHaveTheirRowCountsAndStayTogether) {
  // The counts add up to the table sizes in kTables: 127 + 127 + 14 + 23 = 291 for the settings
  // and 396 + 391 + 22 + 41 = 850 for the general messages. A new row changes both places.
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
      // Fatal, since a key that fits no pattern leaves family one past the end, and the code below
      // uses it as an index into counts.
      ASSERT_LT(family, c.families.size()) << key << " belongs to no family";
      // The families follow one another in the order of the list.
      EXPECT_GE(family, last) << key;
      // Remembering the previous family makes the check above demand a sequence that does not go
      // down. After QX_MSG_0, family 1, a further QX_MSG_N key would give 0 and fail, so each
      // family forms one unbroken block.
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
  // The rows sit at the edges of the families. In the settings table these start at rows 1, 128,
  // 255 and 269, and in the general one at rows 1, 397, 788 and 810, so 397 + 391 = 788 and 788 +
  // 22 = 810. A row inserted in the middle shifts the later ones and shows up here.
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
    // Keeps the index below in range. The case for row 291 also ensures that the English settings
    // table is long enough for the pairwise loop further down.
    ASSERT_LE(c.row, rows.size());
    EXPECT_EQ(rows[c.row - 1].key, c.key) << "row " << c.row;
  }
  // Within the first two families the text ids run in the settings
  // catalogue's order: 15 is followed by 112 to 120, then 16.
  const std::vector<Row> upi = rowsOf(kUPIResourceBundle_en_US);
  // Row i of the help texts and row 127 + i of the names must have the same id. The offsets 7 and
  // 8 are the lengths of "QX_UPI_" and "UPI_STR_"; at i = 14 both sides leave "112". Id 5 is
  // absent, so ids 1 to 15 fill 14 rows and 112 stands in row 15.
  for (size_t i = 0; i < 127; ++i) {
    EXPECT_EQ(upi[i].key.substr(7), upi[127 + i].key.substr(8)) << qxtest::ascii(upi[i].key);
  }
}

// Gives access by key and drops the table's order. A repeated key would keep its last text without
// notice, which is why duplicates are looked for in the row-by-row test.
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
  // Each table is turned into a map once and found again by its address. A case that names a table
  // not entered here makes tables.at throw, so a new table needs a line in both lists.
  const std::map<const qlbundles::MessageRow*, std::map<std::u16string, std::u16string>> tables = {
      {kDTMSG_en_US, mapOf(kDTMSG_en_US)},
      {kDTMSG_ja_JP, mapOf(kDTMSG_ja_JP)},
      {kUPIResourceBundle_en_US, mapOf(kUPIResourceBundle_en_US)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.key));
    const auto& table = tables.at(c.table);
    // Stops before at would throw on a missing key. It also ends the whole test, so the cases
    // after the first missing key are not tried.
    ASSERT_TRUE(table.count(c.key));
    EXPECT_EQ(table.at(c.key), c.text);
  }
  // The key's own spelling is the documents' too.
  EXPECT_TRUE(tables.at(kDTMSG_en_US).count(u"QX_MSG_QLDDDL_UPDATED"));
  // The table spells the key with three Ds. This line keeps a corrected two-D form from being
  // added beside it.
  EXPECT_FALSE(tables.at(kDTMSG_en_US).count(u"QX_MSG_QLDDL_UPDATED"));
}

// The leading code of a status text by its family's rule, "" for a text
// without its number.
std::u16string leadOf(const std::string& key) {
  // The codes that depart from the usual "code: " form: -3016 has no number in its text, -9000 to
  // -9005 have a blank without a colon, and -3006 and -4002 have a colon without a blank.
  static const std::map<int, std::string> kExceptions = {
      {-3016, ""}, {-9000, "-9000 "}, {-9001, "-9001 "}, {-9002, "-9002 "}, {-9003, "-9003 "},
      {-9004, "-9004 "}, {-9005, "-9005 "}, {-3006, "-3006:"}, {-4002, "-4002:"},
  };
  std::smatch m;
  // The N stands where the number has its minus, since the key itself contains none. The positive
  // pattern cannot match such a key, because it wants a digit right after the prefix.
  static const std::regex negative("QX_MSG_N([0-9]+)");
  static const std::regex positive("QX_MSG_([0-9]+)");
  int code = 0;
  if (std::regex_match(key, m, negative)) {
    // QX_MSG_N9001 is captured as 9001 and becomes -9001, the form in which the exceptions are
    // stored.
    code = -std::stoi(m[1]);
  } else if (std::regex_match(key, m, positive)) {
    code = std::stoi(m[1]);
    // The file rebuild tool's messages carry no number.
    if (code >= 15000 && code <= 15010) return u"";
  } else {
    // Keys such as QX_MSG_D_E_7001 or QX_MSG_JAN fit neither pattern. The empty result is a demand
    // of its own: the caller then requires that the text does not start with a number.
    return u"";
  }
  const auto found = kExceptions.find(code);
  // An exception replaces the whole lead, not just the separator. Code 10021 is not among them and
  // gives "10021: ", while -3016 is found and gives an empty string.
  return u16(found != kExceptions.end() ? found->second : std::to_string(code) + ": ");
}

TEST(BundleTables, StatusTextsLeadWithTheirCodeInBothLocales) {
  const std::vector<Row> en = rowsOf(kDTMSG_en_US);
  const std::vector<Row> ja = rowsOf(kDTMSG_ja_JP);
  ASSERT_EQ(en.size(), ja.size());
  // Recognises a number followed by a colon or a blank, with or without a minus. It serves to
  // catch a lead on texts that should have none.
  const std::regex bareNumber("-?[0-9]+[: ].*");
  for (size_t i = 0; i < en.size(); ++i) {
    const std::string key = qxtest::ascii(en[i].key);
    SCOPED_TRACE(key);
    const std::u16string lead = leadOf(key);
    for (const std::u16string& text : {en[i].text, ja[i].text}) {
      // Without this branch an empty lead would match any text, and a number wrongly added to a
      // message would pass.
      if (lead.empty()) {
        EXPECT_FALSE(std::regex_match(qxtest::ascii(text), bareNumber)) << "starts with a number";
        continue;
      }
      // Fatal because the checks below read the character just after the lead, which must exist.
      // It also refuses a text that consists of its code and nothing more.
      ASSERT_GT(text.size(), lead.size());
      // The code must be the same in both locales. For -3006 the lead is "-3006:", so a text
      // written "-3006: ..." passes this comparison but fails on the blank checked next.
      EXPECT_EQ(text.substr(0, lead.size()), lead);
      // Neither a doubled separator nor the other form's one.
      EXPECT_NE(text[lead.size()], u' ');
      EXPECT_NE(text[lead.size()], u':');
    }
  }
  const std::map<std::u16string, std::u16string> rows = mapOf(kDTMSG_en_US);
  // These 65 codes share one message and differ in their number alone. Code 10065 is the first
  // with a text of its own, so the bound must stay at 10064. A missing key makes at throw and
  // fails the test.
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
  // The first 127 rows are the QX_UPI_ help texts; the names, categories and display texts after
  // them are not expected to have the mark.
  for (size_t i = 0; i < 127; ++i) {
    SCOPED_TRACE(qxtest::ascii(en[i].key));
    const bool marked = en[i].text.rfind(u"Advanced: ", 0) == 0;
    // Compares two truth values, so a mark on one side alone fails in either direction. Each
    // language has its own word for the mark, and both end in a colon and a blank.
    EXPECT_EQ(marked, ja[i].text.rfind(u"詳細: ", 0) == 0);
    if (marked) ++advanced;
  }
  // Without this the loop would also pass if the mark had vanished from both tables, as two
  // unmarked texts agree.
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
  // Guards the long list against an entry lost or added while editing; the build fails instead of
  // the test passing on fewer ids.
  static_assert(std::size(kCatalogueTextIds) == 148);
  for (const qlbundles::MessageRow* table : {kUPIResourceBundle_en_US, kUPIResourceBundle_ja_JP}) {
    const std::map<std::u16string, std::u16string> rows = mapOf(table);
    std::set<int> ids;
    for (int id : kCatalogueTextIds) {
      if (id == 0) continue;
      // The set folds the repeats, which makes its size comparable with the row counts of the two
      // families.
      ids.insert(id);
      EXPECT_TRUE(rows.count(u16("QX_UPI_" + std::to_string(id)))) << id;
      EXPECT_TRUE(rows.count(u16("UPI_STR_" + std::to_string(id)))) << id;
    }
    // And the bundle holds no name or help that the catalogue never asks for.
    EXPECT_EQ(ids.size(), 127u);
  }
}

// --- the catalog bundle ------------------------------------------------------

std::vector<int> codesOf(std::initializer_list<std::pair<int, int>> ranges) {
  // Both ends of a range belong to it, so {30239, 30239} gives one code and {11002, 11017} gives
  // 16. The result follows the order of the ranges; comparisons with sorted codes need them listed
  // in ascending order.
  std::vector<int> codes;
  for (const auto& [lo, hi] : ranges)
    for (int n = lo; n <= hi; ++n) codes.push_back(n);
  return codes;
}

// The detail code of a key "STR_QCATALOG_PREFIX_n", or -1.
int detailCodeOf(const std::u16string& key) {
  // No leading zero is accepted, so a code has one spelling, and the number made from the key
  // leads back to the same key through detailKey.
  static const std::regex detail("STR_QCATALOG_PREFIX_([1-9][0-9]*)");
  std::smatch m;
  // The match results point into this string, so it has to be a named local that is still alive
  // when m[1] is read.
  const std::string ascii = qxtest::ascii(key);
  // Minus one cannot be mistaken for a code, because the pattern admits no sign. Callers use it to
  // tell the named keys from the numbered ones.
  return std::regex_match(ascii, m, detail) ? std::stoi(m[1]) : -1;
}

std::u16string detailKey(int code) { return u16("STR_QCATALOG_PREFIX_" + std::to_string(code)); }

TEST(BundleTables, CatalogFamiliesInTheirOrder) {
  const std::vector<Row> en = rowsOf(kQCatalog_en_US);
  // Fatal because the positions used further down, up to index 983, need the full table.
  ASSERT_EQ(en.size(), 984u);
  // The family of each key; the detail codes before the named texts.
  const std::vector<std::pair<std::string, std::regex>> families = {
      {"project", std::regex("IDS_PROJNAME")},
      {"dictionary", std::regex("ERR_[A-Z][a-z][A-Za-z]*")},
      {"tags", std::regex("ERR_(VENDOR|PRODUCT|SOURCE)_STR")},
      {"sql", std::regex("_ERR_[A-Z_]+")},
      {"detail", std::regex("STR_QCATALOG_PREFIX_[1-9][0-9]*")},
      {"named", std::regex("STR_[A-Z_0-9]+")},
      {"base", std::regex("MARSP_STR_START")},
  };
  std::map<std::string, size_t> counts;
  // Consecutive rows of one family form a block: (family, rows).
  std::vector<std::pair<std::string, size_t>> blocks;
  // Counts the families and records their blocks in one pass. Unlike in the settings and general
  // tables, a family may return here after another one, so a check that the family index does not
  // go down would not do.
  for (const Row& row : en) {
    const std::string key = qxtest::ascii(row.key);
    auto family = families.begin();
    while (family != families.end() && !std::regex_match(key, family->second)) ++family;
    // Must come before the iterator is used: for a key without a family it equals end() and may
    // not be dereferenced.
    ASSERT_NE(family, families.end()) << key << " belongs to no family";
    ++counts[family->first];
    // A change of family opens a block with zero rows, and the next line counts the current row
    // into it. The first row, which finds the list empty, opens ("project", 0) and makes it
    // ("project", 1).
    if (blocks.empty() || blocks.back().first != family->first) blocks.emplace_back(family->first, 0);
    ++blocks.back().second;
  }
  // The totals over all blocks: 307 + 91 + 14 + 232 = 644 detail codes, 84 + 97 = 181 SQL errors
  // and 131 + 1 = 132 named texts. All seven together make 984.
  EXPECT_EQ(counts, (std::map<std::string, size_t>{{"project", 1}, {"dictionary", 22}, {"tags", 3}, {"sql", 181},
                                                   {"named", 132}, {"detail", 644}, {"base", 1}}));
  // Where the rows stand, which the totals cannot show. Moving a row to another block of its
  // family leaves the totals intact but changes two numbers here.
  const std::vector<std::pair<std::string, size_t>> order = {
      {"project", 1},  {"dictionary", 22}, {"detail", 307}, {"sql", 84},   {"tags", 3},   {"detail", 91},
      {"named", 131},  {"sql", 97},        {"base", 1},     {"detail", 14}, {"named", 1}, {"detail", 232},
  };
  EXPECT_EQ(blocks, order);

  EXPECT_EQ(en[0].key, u"IDS_PROJNAME");
  EXPECT_EQ(en[0].text, u"QCatalog");
  const char16_t* dictionary[] = {
      u"ERR_Failed", u"ERR_MemoryAllocation", u"ERR_DictionaryNotFound", u"ERR_DictionaryAlreadyOpen",
      u"ERR_DictionaryNotOpen", u"ERR_InvalidDictionaryHandle", u"ERR_TableNotFound", u"ERR_InvalidTableName",
      u"ERR_InvalidColumnName", u"ERR_InvalidDataType", u"ERR_DuplicateColumnName", u"ERR_InvalidDataSize",
      u"ERR_InvalidColumnOrder", u"ERR_InvalidIndexName", u"ERR_ColumnNotFound", u"ERR_TooManySegments",
      u"ERR_StringTooShort", u"ERR_DictionaryExists", u"ERR_DirectoryError", u"ERR_SessionSecurityError",
      u"ERR_DuplicateTable", u"ERR_DuplicateIndex",
  };
  // Index 0 is the project name, so the dictionary errors take indices 1 to 22. The message counts
  // rows from 1, hence i + 2.
  for (size_t i = 0; i < std::size(dictionary); ++i) EXPECT_EQ(en[1 + i].key, dictionary[i]) << "row " << i + 2;
  // The 84th SQL error closes the first block of them; the tags follow.
  const size_t sqlEnd = 1 + 22 + 307 + 84;
  // sqlEnd is 414, the index of the first row after the block, so the block runs from index 330 to
  // 413. The offsets that follow add up the next blocks: 3 tags and 91 detail codes lead to index
  // 508, and 131 named texts to 639.
  EXPECT_EQ(en[sqlEnd - 84].key, u"_ERR_SUCCESS");
  EXPECT_EQ(en[sqlEnd - 1].key, u"_ERR_INVALID_SP_IN_MODE");
  EXPECT_EQ(en[sqlEnd].key, u"ERR_VENDOR_STR");
  EXPECT_EQ(en[sqlEnd + 3 + 91].key, u"STR_INV_PATH");
  EXPECT_EQ(en[sqlEnd + 3 + 91 + 130].key, u"STR_INTERNAL_ERROR");
  EXPECT_EQ(en[sqlEnd + 3 + 91 + 131].key, u"_ERR_PARSE_INVALID_COLNAME");
  // Counted from the end: the last 232 rows have the indices 752 to 983, so the single named row
  // before them is at 751.
  EXPECT_EQ(en[983 - 232].key, u"STR_SPENG_ERRID");

  // The detail codes: exactly the list, each block ascending; the two runs
  // of 30000 and up together hold every such code once.
  std::vector<std::vector<int>> detailBlocks;
  // Minus one means that the previous row was not a detail code, which is also the right state
  // before the first row.
  int last = -1;
  for (const Row& row : en) {
    const int code = detailCodeOf(row.key);
    if (code < 0) {
      // A row of another family ends the current run, so the next detail code starts a block of
      // its own even if its number would continue the sequence.
      last = -1;
      continue;
    }
    // Opens a block at the first code of a run. It must precede the push_back, which would
    // otherwise find no block or extend the wrong one.
    if (last < 0) detailBlocks.emplace_back();
    detailBlocks.back().push_back(code);
    last = code;
  }
  // Fatal, as the checks below use the indices 0 to 3 without looking at the size again.
  ASSERT_EQ(detailBlocks.size(), 4u);
  // is_sorted lets equal neighbours pass; a repeated code is caught by the comparison of the
  // complete list further down.
  for (const std::vector<int>& block : detailBlocks) EXPECT_TRUE(std::is_sorted(block.begin(), block.end()));
  EXPECT_EQ(detailBlocks[0].front(), 30000);
  EXPECT_EQ(detailBlocks[0].back(), 31967);
  EXPECT_EQ(detailBlocks[3].front(), 30112);
  EXPECT_EQ(detailBlocks[3].back(), 32028);
  // 16 + 75 = 91 codes, the size of this block in the order above. 11018 is left out on purpose of
  // the list, so a row for it would fail here.
  EXPECT_EQ(detailBlocks[1], codesOf({{11002, 11017}, {11019, 11093}}));
  EXPECT_EQ(detailBlocks[2], codesOf({{16001, 16001}, {16004, 16005}, {16007, 16007}, {16009, 16018}}));
  // The first and last blocks overlap in range, 30000 to 31967 and 30112 to 32028, so their codes
  // have to be merged and sorted before they can be compared with plain ranges.
  std::vector<int> all;
  for (const std::vector<int>& block : detailBlocks) all.insert(all.end(), block.begin(), block.end());
  std::sort(all.begin(), all.end());
  // The ranges hold 105 codes below 30000 and 539 from there on, 644 in all. Since the vectors
  // must be equal, a missing, an extra and a doubled code all fail. The gaps, such as 30161 and
  // 30238, are part of what is pinned.
  EXPECT_EQ(all, codesOf({{11002, 11017}, {11019, 11093}, {16001, 16001}, {16004, 16005}, {16007, 16007},
                          {16009, 16018}, {30000, 30160}, {30162, 30237}, {30239, 30239}, {31200, 31245},
                          {31501, 31540}, {31600, 31685}, {31900, 32028}}));
}

struct KeyText {
  const char16_t* key;
  const char16_t* text;
};

TEST(BundleTables, CatalogSqlStatesLeadInBothLocales) {
  const std::vector<Row> en = rowsOf(kQCatalog_en_US);
  const std::vector<Row> ja = rowsOf(kQCatalog_ja_JP);
  ASSERT_EQ(en.size(), ja.size());
  // Five capitals or digits and then the message with nothing between them, as in "08004Invalid
  // path.". The rest may be empty, which "S1000" alone needs.
  const std::regex state("([0-9A-Z]{5}).*");
  const std::set<std::string> classes = {"00", "01", "07", "08", "21", "22", "23", "24", "25", "28",
                                         "34", "37", "3C", "40", "42", "70", "IM", "S0", "S1"};
  size_t leading = 0;
  for (size_t i = 0; i < en.size(); ++i) {
    const std::string key = qxtest::ascii(en[i].key);
    const int code = detailCodeOf(en[i].key);
    // Lets through the three groups whose texts start with a SQLSTATE: the _ERR_ keys, the detail
    // codes 11002 to 11093, and 32028 by itself. Other rows are skipped without a check.
    if (key.rfind("_ERR_", 0) != 0 && !(code >= 11002 && code <= 11093) && code != 32028) continue;
    SCOPED_TRACE(key);
    ++leading;
    const std::string english = qxtest::ascii(en[i].text);
    std::smatch m;
    // Fatal, so the class check below can count on at least five characters in the English text.
    ASSERT_TRUE(std::regex_match(english, m, state));
    // The class is the first two characters: "S1T00" belongs to S1 and "08004" to 08. A state of a
    // new class needs an entry in the set above.
    EXPECT_TRUE(classes.count(english.substr(0, 2))) << english;
    // The state is not translated, and the Japanese text must have it at the same place, since it
    // is found by position and no separator marks its end.
    EXPECT_EQ(ja[i].text.substr(0, 5), en[i].text.substr(0, 5));
  }
  // Shows that the filter above let the right number through: 181 _ERR_ keys, 91 codes of the
  // 11000 range and 32028 make 273. A filter that skipped too much would otherwise go unnoticed.
  EXPECT_EQ(leading, 273u);

  const KeyText cases[] = {
      {u"_ERR_SUCCESS", u"00000No error."},
      {u"_ERR_GENERIC", u"S1000General error."},
      {u"_ERR_TIMEOUT_EXPIRED", u"S1T00Timeout expired."},
      {u"STR_QCATALOG_PREFIX_11012", u"08004Invalid path."},
      {u"STR_QCATALOG_PREFIX_32028", u"S1000Metadata version mismatch."},
      {u"_ERR_REQUIRES_PWD", u"S1000"},
  };
  const std::map<std::u16string, std::u16string> rows = mapOf(kQCatalog_en_US);
  for (const KeyText& c : cases) EXPECT_EQ(rows.at(c.key), c.text) << qxtest::ascii(c.key);
  // A SQLSTATE without a message, in Japanese too.
  EXPECT_EQ(mapOf(kQCatalog_ja_JP).at(u"_ERR_REQUIRES_PWD"), u"S1000");
}

// The keys that the dictionary layer makes of the detail codes it maps, in
// the order of its map (codes 100 to 16501).
constexpr const char16_t* kDetailCodeMapKeys[] = {
    u"IDS_PROJNAME", u"ERR_Failed", u"ERR_MemoryAllocation", u"ERR_DictionaryNotFound",
    u"ERR_DictionaryAlreadyOpen", u"ERR_DictionaryNotOpen", u"ERR_InvalidDictionaryHandle", u"ERR_TableNotFound",
    u"ERR_InvalidTableName", u"ERR_InvalidColumnName", u"ERR_InvalidDataType", u"ERR_DuplicateColumnName",
    u"ERR_InvalidDataSize", u"ERR_InvalidColumnOrder", u"ERR_InvalidIndexName", u"ERR_ColumnNotFound",
    u"ERR_TooManySegments", u"ERR_StringTooShort", u"ERR_DictionaryExists", u"ERR_DirectoryError",
    u"ERR_SessionSecurityError", u"ERR_DuplicateTable", u"ERR_DuplicateIndex", u"_ERR_SUCCESS", u"_ERR_DISCONNECT",
    u"_ERR_DATA_TRUNCATION", u"_ERR_PRIV_NOT_REVOKED", u"_ERR_PARAM_MISMATCH", u"_ERR_RESTRICTED_CONVERSION",
    u"_ERR_BINCOL_MISMATCH", u"_ERR_CONNECT_SERVER", u"_ERR_CONNECT_BUSY", u"_ERR_CONNECT_NOT_OPEN",
    u"_ERR_CONNECT_REJECTED", u"_ERR_CONN_FAILED_IN_TXN", u"_ERR_COMMLINK_FAILED", u"_ERR_INSERTLIST_MISMATCH",
    u"_ERR_DEGREE_MISMATCH", u"_ERR_STRING_TRUNCATION", u"_ERR_OUT_OF_RANGE", u"_ERR_ASSIGNMENT",
    u"_ERR_DIVIDE_BY_ZERO", u"_ERR_INTEGRITY_VIOLATION", u"_ERR_INVAL_CURSOR_STATE", u"_ERR_INVAL_TXN_STATE",
    u"_ERR_INVAL_USERID_PWD", u"_ERR_INVAL_CURSOR_NAME", u"_ERR_SYNTAX", u"_ERR_DUP_CURSOR_NAME",
    u"_ERR_SERIALIZATION", u"_ERR_ACCESS_VIOLATION", u"_ERR_OPERATION_ABORTED", u"_ERR_TABLE_EXISTS",
    u"_ERR_TABLE_NOT_FOUND", u"_ERR_INDEX_EXISTS", u"_ERR_INDEX_NOT_FOUND", u"_ERR_COLUMN_EXISTS",
    u"_ERR_COLUMN_NOT_FOUND", u"_ERR_GENERIC", u"_ERR_OUT_OF_MEMORY", u"_ERR_INVAL_COLUMN",
    u"_ERR_INVAL_PROG_TYPE", u"_ERR_INVAL_SQL_TYPE", u"_ERR_PARAM_RANGE", u"_ERR_ROWCOUNT_NOT_AVAIL",
    u"_ERR_OPERATION_CANCELLED", u"_ERR_INVAL_ARG", u"_ERR_OUT_OF_SEQUENCE", u"_ERR_INVAL_TXN_OPCODE",
    u"_ERR_NO_CURSOR_AVAIL", u"_ERR_INVAL_STR_LEN", u"_ERR_INVAL_DESC", u"_ERR_OPTION_RANGE", u"_ERR_INVAL_PARAM",
    u"_ERR_INVAL_SCALE", u"_ERR_FN_TYPE_RANGE", u"_ERR_INFO_TYPE_RANGE", u"_ERR_COL_TYPE_RANGE",
    u"_ERR_SCOPE_TYPE_RANGE", u"_ERR_NULL_TYPE_RANGE", u"_ERR_UNIQ_TYPE_RANGE", u"_ERR_ACC_TYPE_RANGE",
    u"_ERR_TBL_TYPE_SYNTAX", u"_ERR_DRIVER_INCAPABLE", u"_ERR_NO_LONGDATA_PENDING", u"_ERR_TIMEOUT_EXPIRED",
    u"_ERR_PRM_NOT_SET", u"_ERR_PRM_INVALID", u"_ERR_PUTDATA_MAXLEN", u"_ERR_PRM_RIGHT_TRUNC",
    u"_ERR_INVAL_XLATDLL", u"_ERR_TXN_COMMITTED", u"_ERR_DATEFIELD", u"_ERR_DLLERR", u"_ERR_GENERALSWI",
    u"_ERR_ROW_VAL_RANGE", u"_ERR_INVAL_CURSOR_POS", u"_ERR_FETCH_RANGE", u"_ERR_INVAL_CONSTR_ATTR",
    u"_ERR_CONSTR_SYNTAX", u"_ERR_NO_EQUALS_IN_CONSTR", u"_ERR_CONSTR_VALUE_TOO_LONG", u"_ERR_INVAL_OPERATION",
    u"_ERR_INVAL_PRECISION", u"_ERR_CONSTR_VALUE_INVALID", u"_ERR_OPTION_VALUE_CHANGED",
    u"_ERR_INVALID_SP_IN_MODE", u"ERR_VENDOR_STR", u"ERR_PRODUCT_STR", u"ERR_SOURCE_STR", u"STR_INV_PATH",
    u"STR_FALSE", u"STR_PATH_TOO_LONG", u"STR_LB", u"STR_LOGERR_NP", u"STR_NO_FT", u"STR_TABLE",
    u"STR_INVPWD_TPLT", u"STR_SQL_OPT", u"STR_REVOKE_OPT", u"STR_UNIQUE_OPT", u"STR_UNION_OPT", u"STR_EXP_ERROR",
    u"STR_PRED_ERR", u"STR_INV_COLNAME_TPLT", u"STR_INV_TABNAME_TPLT", u"STR_REQ_PWD", u"STR_DATE", u"STR_TIME",
    u"STR_TIMESTAMP", u"STR_DBL_PREC", u"STR_CHAR", u"STR_BIT", u"STR_VARCHAR", u"STR_LVARCHAR",
    u"STR_BUFLEN_TPLT", u"STR_PRM_TPLT1", u"STR_PRM_TYPEMTCH", u"STR_TOK_LONG", u"STR_EXPR", u"STR_DATALEN_INV",
    u"STR_DATA_LEN", u"STR_INC_TYPES", u"STR_SUB_SUP", u"STR_PRIV_SUP", u"STR_ALTER_SUP", u"STR_INDEXOPT_SUP",
    u"STR_VIEWOPT_SUP", u"STR_USER_SUP", u"STR_DIST_SUP", u"STR_TABINV_TPLT", u"STR_INV_PATH_TPLT", u"STR_ERR_BIT",
    u"STR_ERR_DATE", u"STR_ERR_NUM", u"STR_ERR_DATA", u"STR_INTEGER", u"STR_SMALLINT", u"STR_TINYINT",
    u"STR_ERR_DUPCOL_TPLT", u"STR_INV_INDEX_TPLT", u"STR_TBLE_COL_ADD_TPLT", u"STR_COLNAME_LENGTH",
    u"STR_INV_COLTYPE", u"STR_INDEX_NOTFOUND", u"STR_COL_LEN_PARAM", u"STR_INV_LEN_PARAM_TPLT",
    u"STR_MAX_LEN_PARAM_TPLT", u"STR_DATADIR", u"STR_USERID", u"STR_FILETYPE", u"STR_DEFAULT", u"STR_LOGOM_TPLT",
    u"STR_LOAD_ERR", u"STR_OUTOFMEM", u"STR_FILENOTFOUND", u"STR_DLLTYPE", u"STR_UNSUP_SQL", u"STR_PATH_LEN",
    u"STR_TAB_NAMELEN", u"STR_EXT_LEN", u"STR_TTDEL", u"STR_QLFR_PCT", u"STR_ISAM_SUP", u"STR_COLUMN_ZERO_LEN",
    u"STR_INV_EXT", u"STR_INV_SCALARLEN", u"STR_TRUE", u"STR_COL_ADD_TPLT", u"STR_TYP_ERR_TPLT",
    u"STR_PRM_DATATRUNC", u"STR_INV_OJ_COLREF", u"STR_CRE_TBL_ERR", u"STR_JOINOPT", u"STR_TYPENOSUP",
    u"STR_INV_DB_TPLT", u"STR_PRODUCTVERSION", u"STR_TABOPENERR_TPLT", u"STR_REDLOGON", u"STR_INV_DB",
    u"STR_INS_CNVERR", u"STR_COL_NOTNULLABLE_TPLT", u"STR_NOFTENTRY", u"STR_BM_GOTO_ERR", u"STR_OWNER_NAMES",
    u"STR_USESYSTEMDB", u"STR_OJLIT_FOUND", u"STR_SRT_MAX_DATA", u"STR_ERR_DUPTAB_TPLT", u"STR_FLT_DATATRUNC",
    u"STR_INDEXFEAT_NOTAVAIL", u"STR_EXCLUSIVE", u"STR_SELECT_PARAM", u"STR_SQL_TOO_LONG", u"STR_NOT_NULL",
    u"STR_DROPPWD", u"STR_MAX_RECLEN_PARAM_TPLT", u"STR_MAX_RECLEN", u"STR_SCALE_PARAM", u"STR_PREC_RANGE",
    u"STR_SCALE_RANGE", u"STR_SCALE_INVALID", u"STR_INVALIDTPLT", u"STR_MARLOWVERSION", u"STR_BAD_PWD",
    u"STR_BAD_UID", u"STR_TAMSPY_RETTMPLT", u"STR_T_SUBQUERYPREDICATE", u"STR_T_EXTPREDNAME",
    u"STR_STOREPROC_ARGTMPLT", u"STR_CODEPAGE", u"STR_EXTPRED_INVTMPLT", u"STR_SQ_CORPRED_IN_HAVING",
    u"STR_UN_INVALID_BIN", u"STR_UN_DUP_COL", u"STR_SPM_ERR_OP", u"STR_NOTNULL_OPT", u"STR_NOTMODIFIABLE_OPT",
    u"STR_ALT_TBL_ERR", u"STR_VIEW_NOT_UPDATEABLE", u"STR_INTERNAL_ERROR", u"_ERR_PARSE_INVALID_COLNAME",
    u"_ERR_PARSE_INVALID_TABLENAME", u"_ERR_PARSE_INV_EXPR_TYPE", u"_ERR_PARSE_UNSUP_SQL", u"_ERR_EXP_GENERIC",
    u"_ERR_PARSE_COLNUM_BOUNDS", u"_ERR_NESTED_SET", u"_ERR_SRT_FILES", u"_ERR_SRT_TEMP_WRITE",
    u"_ERR_SRT_GENERIC", u"_ERR_SRT_FILE_OPEN", u"_ERR_SRT_TEMP_READ", u"_ERR_SRT_INV_TYPE", u"_ERR_PRM_INV_CONV",
    u"_ERR_PRM_TYPE", u"_ERR_EXP_MAX_FLD_LEN", u"_ERR_PRM_BOUNDS", u"_ERR_FLT_OPTYPE", u"_ERR_TED_MAXLEN_ERR",
    u"_ERR_PRM_ASSIGNMENT", u"_ERR_COL_PREC_OF", u"_ERR_FLT_RUNTIME_GEN", u"_ERR_ALIAS_OF", u"_ERR_FLT_DEPTH",
    u"_ERR_SRT_COL_BOUNDS", u"_ERR_CNV_DATE", u"_ERR_PDX_UPD_UNKEYED", u"_ERR_PDX_INV_PWD", u"_ERR_REQUIRES_PWD",
    u"_ERR_USE_STMT_OPEN", u"_ERR_SRT_TEMP_FULL", u"_ERR_PSWD_TOOLONG", u"_ERR_UNAME_TOOLONG",
    u"_ERR_INVALID_FILETYPE", u"_ERR_NDX_PDXNAME", u"_ERR_NDX_PDXPRIMNAME", u"_ERR_DIV_BY_ZERO",
    u"_ERR_NUM_VALUE_OUT_OF_RANGE", u"_ERR_GENERAL_MATH_ERROR", u"_ERR_SRT_SORTFILE", u"_ERR_INS_DUP_COLUMN",
    u"_ERR_FUNCTION_NOT_SUP", u"_ERR_MAX_DATALEN", u"_ERR_PARSE_INV_PRED_TYPE", u"_ERR_PDX_DELPRIMNDX",
    u"_ERR_IDX_KEY_OF", u"_ERR_ORDERBY_BIN", u"_ERR_GROUPBY_BIN", u"_ERR_CONVERT_UNSUP", u"_ERR_NOLOADOF_ISAM",
    u"_ERR_SRT_ROW_LEN", u"_ERR_JOINPRED_IDXERR", u"_ERR_SETTRUNC", u"_ERR_BINARY_COMP",
    u"_ERR_PARSE_UNSUP_CREATE_INDEX", u"_ERR_PARSE_UNSUP_DROP_INDEX", u"_ERR_PARSE_UNSUP_UPDATE",
    u"_ERR_PARSE_UNSUP_DELETE", u"_ERR_MEM_INT_ERR", u"_ERR_DUPORINV_DRMCOLTYP", u"_ERR_COLNOTUPDATEABLE",
    u"_ERR_FSM_BAD_EVENT", u"_ERR_FSM_BAD_CURR_STATE", u"_ERR_FSM_BAD_NEXT_STATE", u"_ERR_FSM_ACTION_ERROR",
    u"_ERR_FSM_DDL_ERROR", u"_ERR_FSM_AUTOCOMMIT_ERR", u"_ERR_APP_NOT_ALLOWED", u"_ERR_VIEW_GROUP_USAGE",
    u"_ERR_VIEW_INV_COLLIST", u"_ERR_MAXVIEWS_EXCEEDED", u"_ERR_VIEW_EXISTS", u"_ERR_VIEW_ERROR",
    u"_ERR_SQ_NOT_SCALAR", u"_ERR_UNION_SELECT_LIST", u"_ERR_UNION_TAB_REF", u"_ERR_SQ_COLUMN_CONTEXT",
    u"_ERR_INV_EXTPRED_TMPLT", u"_ERR_INV_EXTPRED_ARG", u"_ERR_STOREPROC_RETARG", u"_ERR_STOREPROC_MAXDATA",
    u"_ERR_STOREPROC_PARAMMISMATCH", u"_ERR_STOREPROC_NORETVAL", u"_ERR_VIEW_NOUNION", u"_ERR_MAX_UPDATE_LEN",
    u"_ERR_COL_SEQ_MISMATCH", u"_ERR_VIEW_NOOUTERJOIN", u"_ERR_PARSE_UNSUP_GRANT", u"_ERR_PARSE_UNSUP_REVOKE",
    u"_ERR_PARSE_UNSUP_CRTPROC", u"_ERR_PARSE_UNSUP_DRPPROC", u"_ERR_PARSE_UNSUP_CRTTRIG",
    u"_ERR_PARSE_UNSUP_DRPTRIG", u"_ERR_VALIDATION_CHECK", u"_ERR_GROUPNAME_LEN_EXCEEDED",
    u"_ERR_PRIVILEGE_ILLEGAL", u"_ERR_PRIMARYKEY_NOTEXISTS", u"MARSP_STR_START", u"STR_SPENG_ERRID",
};

TEST(BundleTables, CatalogHoldsEveryKeyOfTheDetailCodeMap) {
  // 340 is also the number of rows outside the detail family, 984 - 644, so a new named row and a
  // new entry in this list normally go together.
  static_assert(std::size(kDetailCodeMapKeys) == 340);
  for (const qlbundles::MessageRow* table : {kQCatalog_en_US, kQCatalog_ja_JP}) {
    const std::map<std::u16string, std::u16string> rows = mapOf(table);
    // Not fatal, so one run names all the keys that a table lacks. The check goes one way: the
    // tables also hold the numbered detail codes, which this list does not mention.
    for (const char16_t* key : kDetailCodeMapKeys) EXPECT_TRUE(rows.count(key)) << qxtest::ascii(key);
  }
}

TEST(BundleTables, CatalogQuotedTextsAndRepeats) {
  // Every English text that the catalog documents quote, as they stand
  // ("T_EXTPRENAME", "segment is exceeded" included).
  const KeyText quoted[] = {
      {u"IDS_PROJNAME", u"QCatalog"},
      {u"ERR_Failed", u"General Failure."},
      {u"ERR_MemoryAllocation", u"Memory could not be allocated."},
      {u"ERR_DictionaryNotFound", u"Specified dictionary could not be found."},
      {u"ERR_DictionaryAlreadyOpen", u"Specified dictionary is already open."},
      {u"ERR_DictionaryNotOpen", u"Dictionary is not open."},
      {u"ERR_InvalidDictionaryHandle", u"Specified dictionary handle is not valid."},
      {u"ERR_TableNotFound", u"Requested table cannot be found in the current dictionary."},
      {u"ERR_InvalidTableName", u"Specified table name is not valid."},
      {u"ERR_InvalidColumnName", u"Invalid column name."},
      {u"ERR_InvalidDataType", u"Invalid data type."},
      {u"ERR_DuplicateColumnName", u"Duplicate column name."},
      {u"ERR_InvalidDataSize", u"Size is invalid for the specified data type."},
      {u"ERR_InvalidColumnOrder", u"Invalid column order specified."},
      {u"ERR_InvalidIndexName", u"Invalid index name."},
      {u"ERR_ColumnNotFound", u"Column specified to be used for an index segment could not be found."},
      {u"ERR_TooManySegments", u"Allowed number of segment is exceeded. Zelkard engine only supports up to 119 segments."},
      {u"ERR_StringTooShort", u"Not enough memory for error string."},
      {u"ERR_DictionaryExists", u"Dictionary at the given location already exists."},
      {u"ERR_DirectoryError", u"Given directory could not be found or created."},
      {u"ERR_SessionSecurityError", u"Database session could not be started using the given user name and password."},
      {u"ERR_DuplicateTable", u"Table with the given table name already exists in this database."},
      {u"ERR_DuplicateIndex", u"Index with the given name already exists in the current table."},
      {u"STR_QCATALOG_PREFIX_30000", u"The API completed successfully."},
      {u"STR_QCATALOG_PREFIX_30001", u"Invalid Zelkard operation code."},
      {u"STR_QCATALOG_PREFIX_30012", u"The Corvane cannot find the specified file."},
      {u"STR_QCATALOG_PREFIX_30100", u"No cache buffers are available."},
      {u"STR_QCATALOG_PREFIX_31200", u"The Corvane router encountered a memory allocation error."},
      {u"STR_QCATALOG_PREFIX_31214", u"The Corvane router cannot find an engine."},
      {u"STR_QCATALOG_PREFIX_31502", u"The component ID string was not found."},
      {u"STR_QCATALOG_PREFIX_31600", u"No more database names are defined."},
      {u"STR_QCATALOG_PREFIX_31601", u"Cannot locate the named database you specified."},
      {u"STR_QCATALOG_PREFIX_31920", u"The table name is invalid. Table names can contain 1 to 20 characters."},
      {u"_ERR_SUCCESS", u"00000No error."},
      {u"_ERR_DISCONNECT", u"01002Disconnect error; Transaction rolled back."},
      {u"_ERR_CONNECT_SERVER", u"08001Unable to connect to database server."},
      {u"_ERR_INVAL_USERID_PWD", u"28000Invalid user authorization."},
      {u"_ERR_SYNTAX", u"37000Syntax Error."},
      {u"_ERR_TABLE_EXISTS", u"S0001Table or view already exists."},
      {u"_ERR_TABLE_NOT_FOUND", u"S0002Invalid table name; table or view not found."},
      {u"_ERR_GENERIC", u"S1000General error."},
      {u"_ERR_OUT_OF_MEMORY", u"S1001Memory allocation error."},
      {u"_ERR_TIMEOUT_EXPIRED", u"S1T00Timeout expired."},
      {u"_ERR_PRM_RIGHT_TRUNC", u"22001Character data right truncation."},
      {u"ERR_VENDOR_STR", u"[Quillet]"},
      {u"ERR_PRODUCT_STR", u"[ODBC Engine Interface]"},
      {u"ERR_SOURCE_STR", u"[Data Record Manager]"},
      {u"STR_QCATALOG_PREFIX_11002", u"S1000API not supported."},
      {u"STR_QCATALOG_PREFIX_11012", u"08004Invalid path."},
      {u"STR_QCATALOG_PREFIX_11044", u"S0002No such table or object."},
      {u"STR_QCATALOG_PREFIX_11093", u"23000Integrity Constraint Violation."},
      {u"STR_INV_PATH", u"Invalid path."},
      {u"STR_FALSE", u"FALSE"},
      {u"STR_PATH_TOO_LONG", u"Path name is greater than current maximum (44)."},
      {u"STR_LB", u"LoginBox"},
      {u"STR_LOGERR_NP", u"Logon Error"},
      {u"STR_TABLE", u"table:"},
      {u"STR_INVPWD_TPLT", u"Missing or invalid password, table: %s."},
      {u"STR_INV_COLNAME_TPLT", u"Invalid column name: '%s'."},
      {u"STR_INV_TABNAME_TPLT", u"Invalid table name: '%s'."},
      {u"STR_DATE", u"DATE"},
      {u"STR_TIME", u"TIME"},
      {u"STR_TIMESTAMP", u"TIMESTAMP"},
      {u"STR_DBL_PREC", u"DOUBLE PRECISION"},
      {u"STR_CHAR", u"CHAR"},
      {u"STR_BIT", u"BIT"},
      {u"STR_VARCHAR", u"VARCHAR"},
      {u"STR_LVARCHAR", u"LONG VARCHAR"},
      {u"STR_BUFLEN_TPLT", u"pcbValue length exceeds buffer length Parameter #%d."},
      {u"STR_EXPR", u"EXPR_%d"},
      {u"STR_INTEGER", u"INTEGER"},
      {u"STR_SMALLINT", u"SMALLINT"},
      {u"STR_TINYINT", u"TINYINT"},
      {u"STR_DATADIR", u"DBQ"},
      {u"STR_USERID", u"UID"},
      {u"STR_FILETYPE", u"FileType"},
      {u"STR_DEFAULT", u"default"},
      {u"STR_LOAD_ERR", u"Unable to load %s."},
      {u"STR_QLFR_PCT", u"% and _ not supported for Directory name."},
      {u"STR_TRUE", u"TRUE"},
      {u"STR_PRODUCTVERSION", u"07.50.145"},
      {u"STR_REDLOGON", u"Database"},
      {u"STR_USESYSTEMDB", u"UseSystemDB"},
      {u"STR_EXCLUSIVE", u"Exclusive"},
      {u"STR_SQL_TOO_LONG", u"SQL statement is too long. Maximum length is %d characters."},
      {u"STR_MAX_RECLEN_PARAM_TPLT", u"Record size limit of %lu exceeded."},
      {u"STR_INVALIDTPLT", u"Invalid %s: %s."},
      {u"STR_MARLOWVERSION", u"Version4.0"},
      {u"STR_TAMSPY_RETTMPLT", u"returned %d."},
      {u"STR_T_SUBQUERYPREDICATE", u"T_SUBQUERYPREDICATE"},
      {u"STR_T_EXTPREDNAME", u"T_EXTPRENAME"},
      {u"STR_STOREPROC_ARGTMPLT", u"Error in procedure argument %d."},
      {u"STR_CODEPAGE", u"CODEPAGE"},
      {u"STR_INTERNAL_ERROR", u"Internal Error. Please report this to customer support."},
      {u"_ERR_REQUIRES_PWD", u"S1000"},
      {u"_ERR_SRT_TEMP_FULL", u"S1000Out of disk space writing temporary sort file. The 'TempFileDirectory=' variable in odbc.ini can be used to specify different drive/directories."},
      {u"_ERR_PSWD_TOOLONG", u"28000Password too long."},
      {u"_ERR_UNAME_TOOLONG", u"28000User ID too long."},
      {u"_ERR_MAX_DATALEN", u"S1000Maximum buffer size of 65500 bytes exceeded."},
      {u"STR_QCATALOG_PREFIX_16001", u"Out of Memory."},
      {u"STR_QCATALOG_PREFIX_16005", u"No data found."},
      {u"STR_QCATALOG_PREFIX_16010", u"Unsupported cursor fetch direction."},
      {u"STR_SPENG_ERRID", u"[SPEng]"},
      {u"STR_QCATALOG_PREFIX_32000", u"This database has no security so the command has no effect."},
      {u"STR_QCATALOG_PREFIX_32028", u"S1000Metadata version mismatch."},
  };
  // Ties the list to its known length, so a quotation dropped by accident stops the build.
  static_assert(std::size(quoted) == 105);
  const std::map<std::u16string, std::u16string> en = mapOf(kQCatalog_en_US);
  const std::map<std::u16string, std::u16string> ja = mapOf(kQCatalog_ja_JP);
  for (const KeyText& c : quoted) {
    SCOPED_TRACE(qxtest::ascii(c.key));
    // Checked first because at would throw on a missing key; the trace then names the key that is
    // absent.
    ASSERT_TRUE(en.count(c.key));
    EXPECT_EQ(en.at(c.key), c.text);
  }

  // The router's and the named-database layer's repeated texts, and a
  // recurring record-level text, equal their sources in both locales.
  std::vector<std::pair<int, int>> repeats;
  // 31207 is missing from the sources, so the distance between a repeat and its source is not
  // constant: 31224 repeats 31201, but 31230 repeats 31208. Hence the list of sources with a
  // running index instead of a fixed offset. Its 22 entries lead up to 31245.
  const std::vector<int> routerSources = codesOf({{31201, 31206}, {31208, 31223}});
  for (size_t i = 0; i < routerSources.size(); ++i) repeats.emplace_back(31224 + static_cast<int>(i), routerSources[i]);
  // Here the offset is fixed: 31600 to 31642 return as 31643 to 31685, so 31643 must have the text
  // of 31600.
  for (int n = 31600; n <= 31642; ++n) repeats.emplace_back(n + 43, n);
  repeats.emplace_back(30121, 30012);
  for (const auto* table : {&en, &ja}) {
    for (const auto& [repeat, source] : repeats) {
      // Both texts come from the same table, so a translation that words the repeat differently
      // from its source fails even if each is right by itself. A missing code makes at throw,
      // which fails the test.
      EXPECT_EQ(table->at(detailKey(repeat)), table->at(detailKey(source))) << repeat;
    }
  }
  // Confirms that the three steps above produced all 66 pairs.
  EXPECT_EQ(repeats.size(), 22u + 43u + 1u);

  // "% and _": a bare '%' before a blank is text, no conversion.
  for (const auto* table : {&en, &ja}) {
    const std::u16string& pct = table->at(u"STR_QLFR_PCT");
    EXPECT_NE(pct.find(u"% "), std::u16string::npos);
    // The pattern accepts a blank as a flag, so "% d" would count as a conversion. "% and" does
    // not, because no conversion letter follows the blank; a translation must avoid such a letter
    // there as well.
    EXPECT_TRUE(conversionsOf(pct).empty());
  }
  EXPECT_EQ(conversionsOf(en.at(u"STR_INVALIDTPLT")), (std::vector<std::string>{"%s", "%s"}));
  EXPECT_EQ(conversionsOf(ja.at(u"STR_INVALIDTPLT")), (std::vector<std::string>{"%s", "%s"}));
  // The length letter belongs to the match: a translation with "%u" would be a different
  // conversion and fail.
  EXPECT_EQ(conversionsOf(ja.at(u"STR_MAX_RECLEN_PARAM_TPLT")), (std::vector<std::string>{"%lu"}));
}

// 30000 + s holds the text of the record-level status s, worded for the
// catalog: never the general message bundle's "s: ..." text.
TEST(BundleTables, CatalogRecordLevelTextsAreItsOwn) {
  const std::map<std::u16string, std::u16string> catalog = mapOf(kQCatalog_en_US);
  const std::map<std::u16string, std::u16string> general = mapOf(kDTMSG_en_US);
  EXPECT_EQ(catalog.at(u"STR_QCATALOG_PREFIX_30000"), u"The API completed successfully.");
  EXPECT_EQ(general.at(u"QX_MSG_0"), u"0: The interface completed successfully");
  // Covers the statuses 0 to 109, that is the catalog codes 30000 to 30109. The catalog must hold
  // all of them, as at throws for a missing one.
  for (int status = 0; status <= 109; ++status) {
    const std::u16string text = catalog.at(detailKey(30000 + status));
    const auto same = general.find(u16("QX_MSG_" + std::to_string(status)));
    // The general table has no row for some statuses, 17 among them, so a missing counterpart is
    // skipped and not treated as a failure.
    if (same != general.end()) {
      EXPECT_NE(text, same->second) << status;
    }
    // Applies to statuses without a counterpart as well: a text copied together with its "12: "
    // lead is caught even where there is nothing to compare it with.
    EXPECT_FALSE(std::regex_match(qxtest::ascii(text), std::regex("[0-9]+[: ].*"))) << status;
  }
}

}  // namespace
