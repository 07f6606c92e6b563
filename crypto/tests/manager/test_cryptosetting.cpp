// The wire-encryption settings against a store of the test's own.
#include <gtest/gtest.h>

#include <qxcore/qxdiag.h>
#include <qxcore/qxregistry.h>

#include <qx/lang/Object.h>

#include <qlcrypto/qxcapi.h>

#include <string>
#include <vector>

#include "../../manager/crypto_setting.h"
#include "mgr_store.h"

using qlcryptmgr::CryptoSetting;

namespace {

// Checks how the mode and level settings travel between the registry and the settings object. Each
// test points the registry at a store of its own, plants texts with writeSetting or lets the
// object write them, and looks at the result through the getters and through readSetting. A second
// object made by fresh() stands for a later start, as it knows only what the store holds.
void writeSetting(const char16_t* name, const std::u16string& text) {
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, name, QX_REG_TYPE_STRING, text.c_str(),
                               static_cast<QXDWORD>((text.size() + 1) * 2)),
            S_OK);
}

// The stored text and its size in bytes.
std::pair<std::u16string, QXDWORD> readSetting(const char16_t* name) {
  char16_t buffer[64] = {};
  QXDWORD size = sizeof buffer;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_DWORD;
  if (QXRegistryGetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, name, &type, buffer, &size) != S_OK) return {u"<none>", 0};
  EXPECT_EQ(type, QX_REG_TYPE_STRING);
  return {std::u16string(buffer), size};
}

qx::Reference<CryptoSetting> fresh() { return qx::Reference<CryptoSetting>(new CryptoSetting()); }

// Gathers the trace text while collect is installed as the sink; a test has to clear it first.
std::u16string traced;
void collect(void*, const QXWCHAR* text) { traced += text; }

}  // namespace

TEST(CryptoSetting, WithoutTheKeyTheDefaultsHoldAndAreWrittenWhole) {
  TempStore store;
  auto setting = fresh();
  EXPECT_EQ(setting->GetMode(), QXC_MODE_IF_NEEDED);
  EXPECT_EQ(setting->GetLevel(), 2u);
  // The whole text with its terminator, not as many bytes as characters.
  EXPECT_EQ(readSetting(kQXCModeValue), std::make_pair(std::u16string(u"IF NEEDED"), QXDWORD{20}));
  // One character and its terminator at two bytes each make 4; "IF NEEDED" gives (9 + 1) * 2 = 20
  // in the same way.
  EXPECT_EQ(readSetting(kQXCLevelValue), std::make_pair(std::u16string(u"2"), QXDWORD{4}));
  // The second object finds the values written by the first, so this covers reading the defaults
  // back.
  auto again = fresh();
  EXPECT_EQ(again->GetMode(), QXC_MODE_IF_NEEDED);
  EXPECT_EQ(again->GetLevel(), 2u);
}

// Case does not matter but the whole text must match: neither the prefix "ALW" nor "NEVER " with
// its trailing space counts.
TEST(CryptoSetting, ModeTexts) {
  const struct {
    std::u16string text;
    uint32_t mode;
  } cases[] = {
      {u"always", QXC_MODE_ALWAYS},    {u"ALWAYS", QXC_MODE_ALWAYS},       {u"If Needed", QXC_MODE_IF_NEEDED},
      {u"NEVER", QXC_MODE_NEVER},      {u"never", QXC_MODE_NEVER},
      // Anything else keeps the default rather than switching encryption off.
      {u"Bogus", QXC_MODE_IF_NEEDED},  {u"ALW", QXC_MODE_IF_NEEDED},      {u"", QXC_MODE_IF_NEEDED},
      {u"NEVER ", QXC_MODE_IF_NEEDED},
  };
  for (const auto& c : cases) {
    TempStore store;
    writeSetting(kQXCModeValue, c.text);
    EXPECT_EQ(fresh()->GetMode(), c.mode) << std::string(c.text.begin(), c.text.end());
    // A value that was there is not written back.
    EXPECT_EQ(readSetting(kQXCModeValue).first, c.text);
  }
}

TEST(CryptoSetting, AnUnknownModeIsTraced) {
  TempStore store;
  writeSetting(kQXCModeValue, u"Bogus");
  traced.clear();
  // The sink is process-wide, so it is set just around the construction, which alone has to read
  // the store and trace the text, and is removed before the check.
  QXTraceSetSink(&collect, nullptr);
  fresh();
  QXTraceSetSink(nullptr, nullptr);
  EXPECT_NE(traced.find(u"Bogus"), std::u16string::npos);
}

// Only 1 to 3 are taken from the store. 4294967299 is 2^32 + 3 and would become 3 if cut to 32
// bits, so the expected 2 shows that it is not wrapped.
TEST(CryptoSetting, LevelTexts) {
  const struct {
    std::u16string text;
    uint32_t level;
  } cases[] = {
      {u"3", 3}, {u"1", 1}, {u"2", 2}, {u"0", 2}, {u"7", 2}, {u"-1", 2}, {u"x", 2}, {u"", 2}, {u"4294967299", 2},
  };
  for (const auto& c : cases) {
    TempStore store;
    writeSetting(kQXCLevelValue, c.text);
    EXPECT_EQ(fresh()->GetLevel(), c.level) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(CryptoSetting, SettersWriteWholeTextsAndRefuseNothingLoudly) {
  TempStore store;
  auto setting = fresh();
  // Values out of range return S_OK yet change neither the object nor the store; a caller learns
  // of the refusal only by reading back.
  EXPECT_EQ(setting->SetMode(5), S_OK);
  EXPECT_EQ(setting->SetLevel(4), S_OK);
  EXPECT_EQ(setting->GetMode(), QXC_MODE_IF_NEEDED);
  EXPECT_EQ(setting->GetLevel(), 2u);
  EXPECT_EQ(readSetting(kQXCModeValue).first, u"IF NEEDED");
  EXPECT_EQ(readSetting(kQXCLevelValue).first, u"2");

  const struct {
    uint32_t mode;
    std::u16string text;
  } modes[] = {{QXC_MODE_ALWAYS, u"ALWAYS"}, {QXC_MODE_NEVER, u"NEVER"}, {QXC_MODE_IF_NEEDED, u"IF NEEDED"}};
  for (const auto& m : modes) {
    EXPECT_EQ(setting->SetMode(m.mode), S_OK);
    EXPECT_EQ(setting->GetMode(), m.mode);
    EXPECT_EQ(readSetting(kQXCModeValue),
              std::make_pair(m.text, static_cast<QXDWORD>((m.text.size() + 1) * 2)));
    EXPECT_EQ(fresh()->GetMode(), m.mode);
  }
  EXPECT_EQ(setting->SetLevel(3), S_OK);
  EXPECT_EQ(setting->GetLevel(), 3u);
  EXPECT_EQ(fresh()->GetLevel(), 3u);
  // Level 0 is in force until the next read, which takes it as 2.
  EXPECT_EQ(setting->SetLevel(0), S_OK);
  EXPECT_EQ(setting->GetLevel(), 0u);
  // Asking for level 0 means the level in force. That is 0 itself here and has no suite, hence 0.
  EXPECT_EQ(setting->GetSuiteForLevel(0), 0);
  EXPECT_EQ(fresh()->GetLevel(), 2u);
}

TEST(CryptoSetting, SuiteForLevel) {
  TempStore store;
  auto setting = fresh();
  ASSERT_EQ(setting->SetLevel(3), S_OK);
  // With level 3 in force, 0 gives the same 255 as 3 does, while the unknown level 9 gives 0.
  const std::pair<uint32_t, int32_t> ifNeeded[] = {{0, 255}, {1, 253}, {2, 254}, {3, 255}, {9, 0}};
  for (auto [level, suite] : ifNeeded) EXPECT_EQ(setting->GetSuiteForLevel(level), suite) << level;
  // Under NEVER the suite is 0 whatever level is asked for.
  ASSERT_EQ(setting->SetMode(QXC_MODE_NEVER), S_OK);
  for (uint32_t level : {0u, 1u, 2u, 3u, 9u}) EXPECT_EQ(setting->GetSuiteForLevel(level), 0) << level;
}
