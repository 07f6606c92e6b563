// The setup library's language tables: both languages hold the same texts
// with the same conversions, and the templates of this build show the
// texts of its language.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "templatetexts.h"

namespace qlsetup::en {
#include "../qlodbcsetup/strings_en_US.inc"
}  // namespace qlsetup::en
namespace qlsetup::ja {
#include "../qlodbcsetup/strings_ja_JP.inc"
}  // namespace qlsetup::ja

namespace {

using qlsetup::SetupString;
using qlsetuptest::textOf;

// Both tables are viewed side by side whatever language the library was built for, so the
// comparisons run in each build.
const std::span<const SetupString> kEnglish{qlsetup::en::kSetupStrings_en_US};
const std::span<const SetupString> kJapanese{qlsetup::ja::kSetupStrings_ja_JP};

// The printf conversions of a text, in order ("%%" included).
std::vector<std::string> conversions(const std::string& text) {
  std::vector<std::string> out;
  // Resuming at the end of the last match keeps the second sign of "%%" from starting a match: "%%
  // %5d" gives "%%" and "%5d".
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    size_t end = at + 1;
    while (end < text.size() && std::string("-+ #0123456789.hl").find(text[end]) != std::string::npos) ++end;
    // Takes the conversion letter itself. A "%" that ends the text has none and is kept as a bare
    // "%".
    if (end < text.size()) ++end;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

bool validUtf8(const std::string& text) {
  for (size_t k = 0; k < text.size();) {
    const auto c = static_cast<unsigned char>(text[k]);
    // The lead byte gives the length of the sequence: 0xE3 >> 4 is 14, so three bytes. A
    // continuation byte in the lead position matches no case and gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop below would index
    // past it.
    if (n == 0 || k + n > text.size()) return false;
    for (size_t j = 1; j < n; ++j)
      if ((static_cast<unsigned char>(text[k + j]) & 0xC0) != 0x80) return false;
    k += n;
  }
  return true;
}

// The cast matters where char is signed, as bytes from 0x80 up would compare as negative. Accented
// Latin letters (lead 0xC3) and typographic dashes (0xE2) stay below the limit.
bool hasJapanese(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0xE3) return true;  // kana and kanji start at U+3000
  return false;
}

TEST(SetupTexts, LanguagesHoldTheSameIdsAndConversions) {
  // Must end the test on a mismatch, because the loop indexes both tables with one k.
  ASSERT_EQ(kEnglish.size(), kJapanese.size());
  for (size_t k = 0; k < kEnglish.size(); ++k) {
    const std::string en = kEnglish[k].text, ja = kJapanese[k].text;
    SCOPED_TRACE(kEnglish[k].id);
    // Fatal, since after one missing or extra row all further pairs would compare unrelated texts.
    ASSERT_EQ(kEnglish[k].id, kJapanese[k].id);
    if (k > 0) {
      // Strictly ascending ids also rule out duplicates.
      EXPECT_LT(kEnglish[k - 1].id, kEnglish[k].id);
    }
    EXPECT_FALSE(ja.empty());
    EXPECT_TRUE(validUtf8(ja));
    EXPECT_EQ(conversions(en), conversions(ja));
  }
}

TEST(SetupTexts, TextsWithConversionsKeepThem) {
  // The formats the procedures fill: the conversions they pass, in order.
  struct Case {
    uint16_t id;
    std::vector<std::string> conversions;
  };
  const Case cases[] = {{1003, {"%s", "%d"}}, {1004, {"%d", "%d", "%s"}}, {1010, {"%s"}}, {1013, {"%s"}},
                        {1014, {"%s"}},       {1016, {"%s"}},            {2043, {"%s"}}, {2044, {"%s"}},
                        {2046, {"%s"}},       {2047, {"%s"}},            {2051, {"%s"}}, {2052, {"%s"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A missing row stops here, before the null pointer would be made into a std::string.
    ASSERT_NE(textOf(kJapanese, c.id), nullptr);
    EXPECT_EQ(conversions(textOf(kEnglish, c.id)), c.conversions);
    EXPECT_EQ(conversions(textOf(kJapanese, c.id)), c.conversions);
  }
  // The refused characters of a name are the same in every language.
  EXPECT_STREQ(textOf(kJapanese, 1009), textOf(kEnglish, 1009));
}

TEST(SetupTexts, JapaneseTitlesAndBoxesAreJapanese) {
  for (uint16_t id : {1002, 1003, 1010, 1015, 2034, 2035, 2037, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3100}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(hasJapanese(textOf(kJapanese, id)));
    EXPECT_FALSE(hasJapanese(textOf(kEnglish, id)));
  }
}

TEST(SetupTexts, TemplatesShowTheTextsOfTheBuildsLanguage) {
  const bool japanese = std::string(QLSETUP_UI_LANGUAGE) == "ja_JP";
  // A language value other than "ja_JP" is taken as English.
  const std::span<const SetupString> built = japanese ? kJapanese : kEnglish;
  qlsetuptest::expectTemplatesFrom(built);
  EXPECT_STREQ(qlsetup::kSetupDialog.title, textOf(built, 1002));
  EXPECT_STREQ(qlsetup::kSetupCaption, textOf(built, 1002));
  // Literal texts pin the English wording itself, which a comparison with the table alone would
  // not notice changing.
  if (!japanese) {
    EXPECT_STREQ(qlsetup::kSetupDialog.title, "Quillet 64-bit ODBC DSN Setup");
    EXPECT_STREQ(qlsetup::kLogonDialog.title, "Logon");
    EXPECT_STREQ(qlsetup::kSetupDialog.items[0].text, "Data &Source Name:");
  }
}

}  // namespace
