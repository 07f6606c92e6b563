// Bounded texts, keyword search and the message tables.
#include <qlodbcbase/messages.h>
#include <qlodbcbase/textutil.h>

#include <qlodbcbase/drvmem.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The count is a limit on bytes written. With 3, "abc" fills it and the old fourth character
// stays, giving "abcx"; with 4 there is room for the terminator; with 0 nothing is touched.
TEST(DriverText, StrCopyNTerminatesOnlyWhenTheSourceIsShorter) {
  char out[5] = "xxxx";
  StrCopyN(out, "abc", 3);
  EXPECT_EQ(std::string(out, 4), "abcx");
  StrCopyN(out, "abc", 4);
  EXPECT_STREQ(out, "abc");
  std::memcpy(out, "yyyy", 5);
  StrCopyN(out, "abc", 0);
  EXPECT_STREQ(out, "yyyy");
}

TEST(DriverText, CopyTextTruncCutsAndReports) {
  struct Case {
    const char* source;
    // The size of the destination, terminator included: "abcd" needs 5, so a size of 4 keeps "abc"
    // and returns 1. The length reported is what was copied, without the terminator.
    uint32_t size;
    int32_t result;
    const char* text;
    uint32_t length;
  };
  for (const Case& c : std::vector<Case>{{"abc", 4, 0, "abc", 3},
                                         {"abcd", 4, 1, "abc", 3},
                                         {"abcdef", 1, 1, "", 0},
                                         {"", 1, 0, "", 0}}) {
    SCOPED_TRACE(c.source + std::string("/") + std::to_string(c.size));
    char out[8];
    uint32_t len = 99;
    EXPECT_EQ(CopyTextTrunc(out, c.source, c.size, &len), c.result);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(len, c.length);
  }
  // A size of zero leaves no room even for a terminator, so the buffer stays as it was and the
  // text counts as cut.
  char untouched[2] = "q";
  uint32_t len = 0;
  EXPECT_EQ(CopyTextTrunc(untouched, "abc", 0, &len), 1);
  EXPECT_STREQ(untouched, "q");
  EXPECT_EQ(CopyTextTrunc(nullptr, "abcdef", 3, &len), 1);
  EXPECT_EQ(len, 6u) << "without a destination the source's length";
}

TEST(DriverText, FindTextNoCase) {
  const char* text = "aAb";
  // At the first "a" the next character is "A", not "b", so the search moves on and matches "Ab"
  // one place later. Pointers are compared, not contents.
  EXPECT_EQ(FindTextNoCase(text, "ab", 2), text + 1);
  // A length of zero finds nothing, rather than matching at the start.
  EXPECT_EQ(FindTextNoCase(text, "ab", 0), nullptr);
  EXPECT_EQ(FindTextNoCase("", "ab", 2), nullptr);
  EXPECT_EQ(FindTextNoCase("xa", "ab", 2), nullptr) << "a match may not run past the text";
}

TEST(DriverText, FindKeywordInSqlSkipsLiteralsAndComments) {
  struct Case {
    const char* sql;
    const char* word;
    int at;  // -1: none
  };
  // A doubled quote stays inside its literal, and an unclosed literal or comment runs to the end.
  // Word borders are not checked, which is why "nowhere" matches at 2. In the first entry 24 is
  // the place just after the line break.
  const std::vector<Case> cases = {
      {"select 'where' -- where\nWHERE x", "WHERE", 24},
      {"  where", "where", 2},
      {"select 'it''s where' from t where", "where", 28},
      {"select /* where */ x where", "WHERE", 21},
      {"select x -- where", "where", -1},
      {"select 'unterminated where", "where", -1},
      {"select /* where", "where", -1},
      {"nowhere", "where", 2},
      {"   ", "where", -1},
      {"", "where", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const char* found = FindKeywordInSql(c.sql, c.word);
    EXPECT_EQ(found, c.at < 0 ? nullptr : c.sql + c.at);
  }
}

TEST(DriverText, TrimChars) {
  // A writable array, as the text is trimmed in place. The second argument is a set of characters,
  // not a sequence, so blanks and braces go in any order from both ends.
  char text[] = "  {value}  ";
  EXPECT_STREQ(TrimChars(text, " {}"), "value");
  char empty[] = "";
  EXPECT_EQ(TrimChars(empty, " "), empty);
  char keep[] = " x ";
  EXPECT_EQ(TrimChars(keep, ""), keep);
  EXPECT_STREQ(keep, " x ");
  // Null for either argument gives null, whereas an empty set returns the text unchanged.
  EXPECT_EQ(TrimChars(nullptr, " "), nullptr);
  EXPECT_EQ(TrimChars(keep, nullptr), nullptr);
}

TEST(DriverText, FreeArgTextsFreesOnlyOwnedTexts) {
  // Not from the heap, so freeing it would corrupt memory; the flag 0 is what prevents that. Both
  // pointers are cleared afterwards, and the owned one must not be freed again here.
  char borrowed[] = "mine";
  auto* owned = static_cast<char*>(MemCalloc(8));
  ArgText args[2] = {{owned, 1}, {borrowed, 0}};
  FreeArgTexts(args, 2);
  EXPECT_EQ(args[0].text, nullptr);
  EXPECT_EQ(args[1].text, nullptr);
  EXPECT_EQ(args[0].owned, 0);
  EXPECT_STREQ(borrowed, "mine");
}

TEST(DriverText, NumericCopyIs19BytesUnchanged) {
  uint8_t source[kNumericSize], target[kNumericSize] = {};
  // Gives 1, 8, 15 up to 127: all different and none zero, so a shifted or missing byte stands out
  // against the zeroed target.
  for (int i = 0; i < kNumericSize; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  int32_t len = 0;
  EXPECT_EQ(NumericCopy(source, target, &len), 0);
  EXPECT_EQ(len, 19);
  EXPECT_EQ(std::memcmp(source, target, kNumericSize), 0);
}

// Five digits or capitals and at least one character more, so a bare state without text fails. The
// casts to unsigned char matter because the ctype functions are undefined for negative values.
bool startsWithSqlState(const char* text) {
  if (text == nullptr || std::strlen(text) < 6) return false;
  for (int i = 0; i < 5; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i])) && !std::isupper(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// Every message number the protocol and the driver interface post.
const std::vector<int32_t> kPosted = {
    5100, 5101, 5102, 5105, 5109, 5112, 5114, 5116, 5117, 5120, 5121, 5123, 5125, 5127, 5135, 5136, 5137,
    5138, 5139, 5140, 5143, 5144, 5146, 5147, 5149, 5150, 5151, 5160, 5163, 5165, 5166, 5167, 5169, 5172,
    5174, 5175, 5176, 5177, 5178, 5179, 5180, 5181, 5182, 5186, 5187, 5188, 5200, 5201, 5202, 5203, 5204,
    5205, 5206, 5207, 5208, 5209, 8106};
// Texts that serve as native texts, prefixes and paths.
const std::vector<int32_t> kTexts = {
    4150, 5001, 5002, 5003, 5004, 5005, 5006, 5008, 5009, 8113, 8124, 8125,
    static_cast<int32_t>(0x80000000u | 5197), static_cast<int32_t>(0x80000000u | 5198),
    static_cast<int32_t>(0x80001F41u), static_cast<int32_t>(0x80001FAEu), static_cast<int32_t>(0x80001FAFu),
    static_cast<int32_t>(0x80001FB0u), static_cast<int32_t>(0x80001FB7u), static_cast<int32_t>(0x80001FB8u),
    static_cast<int32_t>(0x80001FBAu), static_cast<int32_t>(0x80001FBBu)};

TEST(DriverMessages, EveryPostedMessageStartsWithASqlState) {
  for (int32_t n : kPosted) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(startsWithSqlState(DriverMessageText(n))) << (DriverMessageText(n) ? DriverMessageText(n) : "none");
  }
  // These need only exist, since they are used inside other texts and do not begin with a state.
  for (int32_t n : kTexts) EXPECT_NE(DriverMessageText(n), nullptr) << std::hex << n;
  // The texts of the thread error codes: 0x80001FC0 to 0x80001FDC, but for
  // 0x80001FC4, which no code names.
  for (uint32_t low = 0x1FC0; low <= 0x1FDC; ++low) {
    if (low == 0x1FC4) continue;
    EXPECT_NE(DriverMessageText(static_cast<int32_t>(0x80000000u | low)), nullptr) << std::hex << low;
  }
  size_t count = 0;
  const DriverMessage* table = DriverMessageTable(&count);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      // Strictly ascending order also rules out duplicate numbers, which would make the look-up
      // ambiguous.
      EXPECT_LT(table[i - 1].number, table[i].number) << "sorted for look-up";
    }
    // Only entries marked primary have to begin with a state.
    if (table[i].primary) {
      EXPECT_TRUE(startsWithSqlState(table[i].text)) << table[i].number;
    }
  }
}

TEST(DriverMessages, SqlStatesAreTheOdbc2Ones) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {5102, "01004"}, {5116, "22003"}, {5136, "S1001"}, {5112, "08S01"}, {5160, "S1C00"},
      {5135, "S1000"}, {5140, "S1090"}, {5105, "07006"}, {5143, "S1009"}, {8106, "08S01"}};
  for (const auto& [n, state] : cases) {
    char text[kMessageArea] = {};
    ASSERT_EQ(LoadMessageString(n, text, sizeof text), 1) << n;
    // The first five characters of the loaded text are the state; the rest is wording and is not
    // compared.
    EXPECT_EQ(std::string(text, 5), state) << n;
  }
}

TEST(DriverMessages, LoadMessageStringRules) {
  char text[kMessageArea];
  std::memset(text, 'k', sizeof text);
  EXPECT_EQ(LoadMessageString(4999, text, sizeof text), 0);
  EXPECT_EQ(text[0], 'k') << "a missing message leaves the buffer";
  // Without the terminator, so a buffer of this size is one byte short. The load then fails and
  // writes nothing rather than cutting the text; len + 1 is the smallest size that works.
  const size_t len = std::strlen(DriverMessageText(5136));
  EXPECT_EQ(LoadMessageString(5136, text, static_cast<uint32_t>(len)), 0) << "no room for the terminator";
  EXPECT_EQ(text[0], 'k');
  EXPECT_EQ(LoadMessageString(5136, text, static_cast<uint32_t>(len + 1)), 1);
  EXPECT_STREQ(text, DriverMessageText(5136));
  // A negative number reads the dialog table by its low 16 bits.
  ASSERT_EQ(LoadMessageString(static_cast<int32_t>(0xFFFF0000u | 5197), text, sizeof text), 1);
  // The high half of the number is dropped: 0xFFFF144D and 0x8000144D share the low 16 bits
  // 0x144D, which is 5197, and so give the same text.
  EXPECT_STREQ(text, DriverMessageText(static_cast<int32_t>(0x80000000u | 5197)));
  EXPECT_EQ(LoadMessageString(5197, text, sizeof text), 0) << "5197 is the dialog table's";
  char* alloc = LoadMessageAlloc(4999);
  // A missing message yields an allocated empty string, not null, so the caller can read and free
  // the result the same way in both cases.
  ASSERT_NE(alloc, nullptr);
  EXPECT_STREQ(alloc, "");
  MemFree(alloc);
  alloc = LoadMessageAlloc(5112);
  EXPECT_STREQ(alloc, DriverMessageText(5112));
  MemFree(alloc);
}

}  // namespace
