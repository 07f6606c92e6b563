// The dialog templates compiled with the Japanese table, as a ja_JP build
// of the setup library carries them.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "templatetexts.h"

namespace qlsetup::en {
#include "../../qlodbcsetup/strings_en_US.inc"
}  // namespace qlsetup::en

namespace {

using qlsetuptest::textOf;

TEST(SetupTemplatesJapanese, DialogsShowJapaneseTexts) {
  qlsetuptest::expectTemplatesFrom(qlsetup::texts::kBuilt);
  EXPECT_STREQ(qlsetup::kSetupDialog.title, "Quillet 64 ビット ODBC DSN セットアップ");
  EXPECT_STREQ(qlsetup::kSetupDialog.items[0].text, "データ ソース名(&S):");
  EXPECT_STREQ(qlsetup::kLogonDialog.title, "ログオン");
  EXPECT_STREQ(qlsetup::kCreateDbDialog.title, "データベースの作成");
  // Ids, classes and limits are those of every language.
  EXPECT_EQ(qlsetup::kSetupDialog.id, 110);
  EXPECT_EQ(qlsetup::kSetupDialog.items[0].limit, 32u);
  EXPECT_STREQ(qlsetup::kSetupDialog.font, "MS Sans Serif");
}

TEST(SetupTemplatesJapanese, NoLabelIsLeftInEnglish) {
  // A label may match the English table only where both languages share
  // it ("OK", "KB", "...").
  const std::span<const qlsetup::SetupString> english{qlsetup::en::kSetupStrings_en_US};
  for (const QXDialogTemplate* t : qlsetuptest::allTemplates()) {
    EXPECT_FALSE(qlsetuptest::inTable(english, t->title)) << t->title;
    for (uint32_t k = 0; k < t->itemCount; ++k) {
      const char* text = t->items[k].text;
      if (!text || !*text || !qlsetuptest::inTable(english, text)) continue;
      bool shared = false;
      for (const qlsetup::SetupString& row : english) {
        if (std::strcmp(row.text, text) == 0 && std::strcmp(textOf(qlsetup::texts::kBuilt, row.id), text) == 0)
          shared = true;
      }
      EXPECT_TRUE(shared) << "dialog " << t->id << ": " << text;
    }
  }
}

}  // namespace
