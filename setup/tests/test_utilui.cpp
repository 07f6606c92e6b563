// The utilities UI library: its exports, the status texts of both
// languages' tables, the version record and the client attribute record.
#include <gtest/gtest.h>

#include <qlrouter/qlrouter.h>
#include <qlutilui/qlutilui.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "qxtest_exports.h"
#include "uistrings.h"

namespace qlutilui {
#include "strings_en_US.inc"
#include "strings_ja_JP.inc"
}  // namespace qlutilui

namespace {

using qlutilui::UiStringTable;

const UiStringTable kEnglish{qlutilui::kUiStrings_en_US, std::size(qlutilui::kUiStrings_en_US)};
const UiStringTable kJapanese{qlutilui::kUiStrings_ja_JP, std::size(qlutilui::kUiStrings_ja_JP)};

std::string fallback(int code) {
  // The two spaces after "occurred." are part of the text, which the cases compare byte for byte.
  return "An internal status code " + std::to_string(code) +
         " occurred.  Refer to the documentation for further assistance.";
}

std::string textOf(uint16_t id) {
  const char* text = qlutilui::FindString(kEnglish, id);
  return text ? text : "<none>";
}

// The identifiers the English table must hold, as ranges.
std::set<int> expectedIds() {
  const char* ranges =
      "1, 20-36, 38-42, 175-182, 184-199, 301-356, 358-369, 371-374, 376-388, 391-407, 409-416, 430, 433-451, "
      "460, 462-463, 470-478, 500-515, 517-532, 534-565, 569-654, 657-671, 673, 680, 801-871, 1100, 1102-1113, "
      "1115-1116, 1118-1133, 1135-1154, 1156-1211, 1213-1217, 1301-1322, 2301-2312, 2401-2409, 2411-2422, "
      "2500-2506, 2508, 2600-2630, 2800-2806, 2808-2814, 2901-2915, 2917-2923, 2926-2931, 2933-2937, 2939, "
      "2960-2963, 2980-2983, 3200-3222, 3300-3328, 3401-3428, 4300-4304, 4307-4377, 4379-4380, 4383-4406, "
      "4410-4418, 4424, 7301-7322, 8301-8341, 8500-8518, 8800, 8802-8818, 8890-8891";
  std::set<int> ids;
  const char* p = ranges;
  while (*p) {
    int low = 0, high = 0, used = 0;
    // %n stores the characters read and does not count in the result, so 2 means that both numbers
    // were found. "20-36" sets used to 5. A single "1" stops at the missing dash with result 1,
    // and the second sscanf then reads it again to set used.
    if (std::sscanf(p, "%d-%d%n", &low, &high, &used) == 2) {
    } else if (std::sscanf(p, "%d%n", &low, &used) == 1) {
      high = low;
    } else {
      // Text that is not a number ends the scan, since p would otherwise never move on.
      break;
    }
    for (int i = low; i <= high; ++i) ids.insert(i);
    p += used;
    while (*p == ',' || *p == ' ') ++p;
  }
  return ids;
}

// A set hides duplicates and row order, so the test of the English table checks the order
// separately.
std::set<int> idsOf(UiStringTable table) {
  std::set<int> ids;
  for (size_t i = 0; i < table.count; ++i) ids.insert(table.rows[i].id);
  return ids;
}

TEST(UtilUi, OnlyTheThreeEntriesAreExported) {
  bool ran = false;
  const std::set<std::string> names = qxtest::exportedNames(QLSETUP_QLUTILUI, nullptr, &ran);
  // Without a completed listing the set of names would say nothing about the library, so this is
  // checked before the comparison.
  ASSERT_TRUE(ran);
  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"DBUGetString", "getUIDLLVersion", "initCvnxIDClientAttrib"}));
}

// Flag 1 asks for the status text and flag 2 for the category phrase; 3 gives the phrase followed
// by the text. The text's id is the code plus 300: 2 gives 302, 7001 gives 7301 and -125 gives
// 175. Code 8501 would need 8801, which the table lacks, so it gets the fallback text and result
// 1. Code 7020 has a text (7320) but no phrase, so only flag 1 succeeds for it.
TEST(UtilUi, StatusTextsByCodeAndFlags) {
  // The phrase of this code is followed by text 4424, which is read from the table rather than
  // quoted here.
  const std::string utilities4424 = "Database utilities error = 4124. " + textOf(4424);
  const struct {
    int code;
    uint16_t flags;
    std::string text;
    int32_t result;
  } cases[] = {
      {2, 1, "The application encountered an I/O error.", 0},
      {2, 2, "Corvane error = 2. ", 0},
      {2, 3, "Corvane error = 2. The application encountered an I/O error.", 0},
      {2, 0, fallback(2), 1},
      {4002, 1, "A Corvane error occurred. Status code 4002.", 0},
      // No category phrase for 4000 to 4118: the bit is dropped.
      {4002, 3, "A Corvane error occurred. Status code 4002.", 0},
      {4002, 2, fallback(4002), 1},
      {4002, 0, fallback(4002), 1},
      {4124, 3, utilities4424, 0},
      {4124, 2, "Database utilities error = 4124. ", 0},
      {4124, 1, textOf(4424), 0},
      {4124, 0, fallback(4124), 1},
      {7001, 3, "Quillet.SQL DBAdmin error = 7001. Invalid connection handle.", 0},
      {7001, 1, "Invalid connection handle.", 0},
      {7001, 2, "Quillet.SQL DBAdmin error = 7001. ", 0},
      {7001, 0, fallback(7001), 1},
      {7020, 3, fallback(7020), 1},
      {7020, 2, fallback(7020), 1},
      {7020, 1, "Cannot delete or modify DSN because the DSN name does not exist.", 0},
      {7020, 0, fallback(7020), 1},
      {8200, 2, "Quillet SYSLOG error = 8200. ", 0},
      {8200, 1, textOf(8500), 0},
      {8200, 3, "Quillet SYSLOG error = 8200. " + textOf(8500), 0},
      {8200, 0, fallback(8200), 1},
      {8500, 1, textOf(8800), 0},
      {8500, 2, fallback(8500), 1},
      {8500, 3, fallback(8500), 1},
      {8500, 0, fallback(8500), 1},
      {8501, 1, fallback(8501), 1},
      {8501, 2, fallback(8501), 1},
      {8501, 3, fallback(8501), 1},
      {8501, 0, fallback(8501), 1},
      {-100, 1, fallback(-100), 1},
      {-100, 2, "Quillet.SQL informative status = -100. ", 0},
      {-100, 3, fallback(-100), 1},
      {-100, 0, fallback(-100), 1},
      {-125, 1, "The CALL stored procedure statement completed successfully.", 0},
      {0, 1, fallback(0), 1},
      {0, 2, fallback(0), 1},
      {0, 3, fallback(0), 1},
      {0, 0, fallback(0), 1},
  };
  for (const auto& c : cases) {
    char buffer[QL_UI_STRING_SIZE];
    // The fill leaves no terminator in the buffer, so the comparison holds only if the call writes
    // its own, also in the fallback cases.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(qlutilui::GetStatusString(kEnglish, static_cast<int16_t>(c.code), buffer, c.flags), c.result)
        << c.code << " / " << c.flags;
    EXPECT_EQ(std::string(buffer), c.text) << c.code << " / " << c.flags;
  }
}

TEST(UtilUi, TheLibraryAnswersFromTheTableOfItsLanguage) {
  const UiStringTable built = std::string(QLSETUP_UI_LANGUAGE) == "ja_JP" ? kJapanese : kEnglish;
  // The codes repeat the kinds of the cases above, with and without text or phrase, and add both
  // ends of the 16-bit range.
  for (int code : {2, 4002, 4124, 7001, 7020, 8200, 8500, 8501, -100, 0, -32768, 32767}) {
    for (uint16_t flags = 0; flags < 4; ++flags) {
      char exported[QL_UI_STRING_SIZE] = {};
      char expected[QL_UI_STRING_SIZE] = {};
      const int32_t result = DBUGetString(static_cast<int16_t>(code), exported, flags);
      // The exported entry must agree with the inner function in result as well as in text, for
      // each combination of the two flags.
      EXPECT_EQ(result, qlutilui::GetStatusString(built, static_cast<int16_t>(code), expected, flags));
      EXPECT_STREQ(exported, expected) << code << " / " << flags;
    }
  }
  // A null buffer is answered with 1, the same result as the fallback.
  EXPECT_EQ(DBUGetString(2, nullptr, 1), 1);
}

TEST(UtilUi, TheEnglishTableHoldsTheIdsAndTheQuotedTexts) {
  EXPECT_EQ(idsOf(kEnglish), expectedIds());
  EXPECT_EQ(idsOf(kEnglish).size(), 983u);
  // Strict order proves that no id occurs twice, which the set comparison cannot see. With it, the
  // 983 distinct ids are also the number of rows.
  for (size_t i = 1; i < kEnglish.count; ++i) EXPECT_LT(kEnglish.rows[i - 1].id, kEnglish.rows[i].id);
  // The id checks say nothing about wording, so these rows pin it. Trailing blanks count too, as
  // in 2603.
  const struct {
    uint16_t id;
    const char* text;
  } quoted[] = {
      {1, "xxxx"},
      {301, "The operation parameter is invalid."},
      {302, "The application encountered an I/O error."},
      {312, "The Corvane cannot find the specified file."},
      {175, "The CALL stored procedure statement completed successfully."},
      {1102, "The Quillet.SQL local engine or Requester is not loaded."},
      {2600, "No more database names are defined."},
      {2603, "The database name must be unique; the specified name already exists. "},
      {3403, "Server name not found by Quillet Network Services Layer."},
      {4301, "A Quillet.SQL error occurred. Status code %d."},
      {4302, "A Corvane error occurred. Status code %d."},
      {4303, "A system error occurred. Status code %d."},
      {4304, "A utility API error occurred. Status code %d."},
      {4410, "The specified DSN does not exist."},
      {4411, "A DSN already exists with this name."},
      {4412, "Login failed."},
      {8301, "The Services DLL encountered an error while allocating memory."},
      {8500, "A message sent to the event log contained an invalid message type."},
      {7301, "Invalid connection handle."},
      {7302, "Call with NULL pointer."},
      {7303, "The array size is too small."},
      {7304, "Failed for unknown reason."},
      {7305, "The setting requested is of different type."},
      {7306, "The setting value to be set is out of range."},
      {7307, "At least one selection item is invalid."},
      {7308, "Sequence number is not valid."},
      {7309, "Data related to open files not available."},
      {7310, "Invalid client ID."},
      {7311, "Insufficient access right for the operation."},
      {7312, "Named database already exists on the server."},
      {7313, "Named database does not exist."},
      {7314, "No Quillet Management Gateway Interface (MGI) session is started. You must call the function "
             "DtStart() to start a MGI session before any MGI calls can be made."},
      {7315, "The specified file is not currently open."},
      {7316, "DDF files already exist at the dictionary path."},
      {7317, "The dictionary path is being used by another database."},
      {7318, "Invalid DSN name. DSN name cannot be longer than 20 characters and cannot contain invalid "
             "characters such as []{}()?*=!@,;"},
      {7319, "Cannot create the new DSN because the name of DSN already exists."},
      {7320, "Cannot delete or modify DSN because the DSN name does not exist."},
      {7321, "Invalid Open Mode for the DSN."},
      {7322, "Component is not loaded."},
      {20, "Corvane error = %d. %s"},
      {21, "MS Windows/OS2 Corvane error = %d. %s"},
      {22, "Zelkard Requester error = %d. %s"},
      {23, "Quillet.SQL informative status = %d. %s"},
      {24, "Quillet.SQL engine error = %d. %s"},
      {25, "Quillet.SQL engine error = %d. %s"},
      {26, "Quillet.SQL engine error = %d. %s"},
      {27, "Quillet.SQL Requester error = %d. %s"},
      {28, "Quillet.SQL Server Application error = %d. %s"},
      {29, "Quillet.SQL named database error = %d. %s"},
      {30, "Quillet.SQL embedded SQL runtime error = %d. %s"},
      {31, "Quillet.SQL embedded SQL preprocessor error = %d. %s"},
      {32, "Database utilities error = %d. %s"},
      {36, "Scrivel error = %d. %s"},
      {38, "Corvane Router error = %d. %s"},
      {39, "Quillet Network Services Layer error = %d. %s"},
      {40, "Quillet.SQL DBAdmin error = %d. %s"},
      {41, "Quillet Component Management error = %d. %s"},
      {42, "Quillet SYSLOG error = %d. %s"},
      {33, "The INSERT statement completed successfully. Quillet.SQL inserted %ld records."},
      {34, "The UPDATE statement completed successfully. Quillet.SQL updated %ld records."},
      {35, "The DELETE statement completed successfully. Quillet.SQL deleted %ld records."},
  };
  for (const auto& q : quoted) EXPECT_EQ(textOf(q.id), q.text) << q.id;
  // These ids lie in gaps of the table, so the lookup must return null and not a neighbouring row.
  // 200 and 8801 are the ones the status codes -100 and 8501 lead to.
  for (uint16_t absent : {37, 43, 44, 200, 8801}) EXPECT_EQ(qlutilui::FindString(kEnglish, absent), nullptr);
}

// Every conversion of a text, in order ("%d", "%s", "%ld" ...).
std::vector<std::string> conversions(const std::string& text) {
  // Flags, width, precision and length are optional, and the last class must match: "%-5.2ld" is
  // taken whole. As that class holds "%", the pair "%%" counts as one conversion. The expression
  // is static so that it is compiled once for the many rows.
  static const std::regex conversion("%[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:hh|h|ll|l)?[diouxXcsp%]");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

size_t utf8Characters(const std::string& text) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), so the three bytes E3 81 82 add
  // 1. This relies on well-formed UTF-8.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(UtilUi, BothLanguagesHoldTheSameIdsAndConversions) {
  // Fatal, because the loop makes a std::string of each Japanese lookup and a missing id would
  // hand it a null pointer.
  ASSERT_EQ(idsOf(kJapanese), idsOf(kEnglish));
  for (size_t i = 0; i < kEnglish.count; ++i) {
    const std::string en = kEnglish.rows[i].text;
    const std::string ja = qlutilui::FindString(kJapanese, kEnglish.rows[i].id);
    // Order matters as much as kind: the same arguments are filled into either language's text.
    EXPECT_EQ(conversions(ja), conversions(en)) << kEnglish.rows[i].id;
    // The limit is in characters, not bytes, so a Japanese row of three-byte characters may take
    // up to three times as many bytes.
    EXPECT_LE(utf8Characters(en), 249u) << kEnglish.rows[i].id;
    EXPECT_LE(utf8Characters(ja), 249u) << kEnglish.rows[i].id;
    // Only the texts of statuses without a category phrase may hold the code.
    const int id = kEnglish.rows[i].id;
    // Ids from 300 up are texts of statuses with code 0 or more. Of these only 4300 to 4418, the
    // codes 4000 to 4118, may have a conversion, because no phrase in front of them shows the
    // code.
    if (id >= 300 && !conversions(en).empty()) {
      EXPECT_TRUE(id >= 4300 && id <= 4418) << id;
    }
  }
  // The Japanese texts are of their own.
  EXPECT_NE(std::string(qlutilui::FindString(kJapanese, 302)), textOf(302));
}

TEST(UtilUi, ATextIsDataAndTheResultIsCutAtACharacterBoundary) {
  // Only "%d" and "%s" are filled, and "%s" only when there is an insert: null leaves it standing,
  // while an empty string removes it. The insert is not scanned again, so a "%n" or "%d" inside it
  // comes out as plain text.
  const struct {
    const char* format;
    const char* insert;
    std::string result;
  } cases[] = {
      {"Code %d has %s here.", nullptr, "Code -7 has %s here."},
      {"%x %ld %% %", nullptr, "%x %ld %% %"},
      {"Error = %d. %s", "reads %s and %d %n", "Error = -7. reads %s and %d %n"},
      {"%d%d", "", "-7-7"},
      {"%s", "", ""},
  };
  for (const auto& c : cases) {
    char out[QL_UI_STRING_SIZE];
    qlutilui::FillFormat(c.format, -7, c.insert, out, sizeof out);
    EXPECT_EQ(std::string(out), c.result) << c.format;
  }
  // A long insert of three-byte characters ends on a whole character.
  std::string format = "Error = %d. %s";
  std::string insert;
  // 120 characters of three bytes make 360 bytes, more than the result may hold, so the cut must
  // happen within the insert.
  for (int i = 0; i < 120; ++i) insert += "\xE3\x81\x82";
  char out[QL_UI_STRING_SIZE];
  qlutilui::FillFormat(format.c_str(), 8200, insert.c_str(), out, sizeof out);
  const std::string result(out);
  EXPECT_LE(result.size(), 250u);
  // The prefix "Error = 8200. " takes 14 bytes, and 78 whole characters add 234, which makes 248.
  // A 79th would give 251, over the limit of 250, so a shorter result would have dropped more than
  // needed.
  EXPECT_GE(result.size(), 248u);
  // Both sides are 2 (248 % 3 and 14 % 3) as long as whole characters follow the prefix. A split
  // character would change the remainder.
  EXPECT_EQ(result.size() % 3, std::string("Error = 8200. ").size() % 3);
  EXPECT_EQ(result.compare(0, 14, "Error = 8200. "), 0);
  // The longest texts of both tables with the widest code still fit.
  for (const UiStringTable& table : {kEnglish, kJapanese}) {
    for (size_t i = 0; i < table.count; ++i) {
      // Turns a row's id back into the code that selects it: 8891 gives 8591. Ids below 300 are
      // not reached this way and run as code 0, which gives the fallback text.
      const int code = table.rows[i].id < 300 ? 0 : table.rows[i].id - 300;
      char buffer[QL_UI_STRING_SIZE + 8];
      // The buffer is eight bytes longer than the size the library may use, and the fill marks
      // that tail, so a write just past the end shows in the check below.
      std::memset(buffer, 0x5A, sizeof buffer);
      // Flags 3 ask for phrase and text together, the longest combination. The result is not
      // checked, since codes that lack one of them get the fallback text, which has to fit as
      // well.
      qlutilui::GetStatusString(table, static_cast<int16_t>(code), buffer, 3);
      EXPECT_LT(std::strlen(buffer), QL_UI_STRING_SIZE);
      EXPECT_EQ(buffer[QL_UI_STRING_SIZE], 0x5A);
    }
  }
}

TEST(UtilUi, VersionAndClientAttributeRecords) {
  UiDllVersion version{};
  EXPECT_EQ(getUIDLLVersion(&version), 0);
  EXPECT_EQ(std::vector<int32_t>(version.value, version.value + 5), (std::vector<int32_t>{1, 11, 30, 41, 0}));
  // A null record gives -1 here, while initCvnxIDClientAttrib answers a null record with 1.
  EXPECT_EQ(getUIDLLVersion(nullptr), -1);

  T_CLIENTID source{};
  // Sixteen different bytes, A0 to AF, so that a shifted, reordered or partly copied client id
  // cannot pass.
  for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&source)[i] = static_cast<uint8_t>(0xA0 + i);
  // The 16 bytes expected in front of the client id: eight fixed values, then eight zeros. They
  // are the same with and without a source id.
  const std::vector<uint8_t> head = {0x00, 0x07, 0x4B, 0x4A, 0x4C, 0x41, 0x0D, 0x41, 0, 0, 0, 0, 0, 0, 0, 0};
  // The second round passes no client id, which is allowed: the call still returns 0 and the id's
  // 16 bytes must be zero.
  for (const T_CLIENTID* from : std::vector<const T_CLIENTID*>{&source, nullptr}) {
    CvnxIDClientAttrib record;
    // The fill differs from all expected bytes, so a byte of the first 32 that the call leaves
    // unwritten fails the comparison.
    std::memset(&record, 0xEE, sizeof record);
    EXPECT_EQ(initCvnxIDClientAttrib(&record, from), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    std::vector<uint8_t> expected = head;
    for (int i = 0; i < 16; ++i) expected.push_back(from ? static_cast<uint8_t>(0xA0 + i) : 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 32), expected);
    // The bytes after the short record are the caller's.
    EXPECT_EQ(bytes[32], 0xEE);
  }
  EXPECT_EQ(initCvnxIDClientAttrib(nullptr, &source), 1);
}

}  // namespace
