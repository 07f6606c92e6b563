// The settings exports on this computer's connection (-1), against the
// local administration component on the engine's pipe: this computer's
// client settings are offered, the engine's version still excludes, and
// values are read and written over the pipe.
#include <qladmin/dtsettings.h>

#include <algorithm>

#include "admintest.h"
#include "localcomponent.h"

using namespace qlatest;

namespace {

bool listedLocally(uint32_t category, int32_t id) {
  uint32_t count = 200;
  std::vector<int32_t> ids(count);
  EXPECT_EQ(DtGetSettingList(LOCAL_DB_CONNECTION, category, &count, ids.data()), 0u);
  ids.resize(count);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

ADMIN_TEST(AdminSettingsLocal, ClientSettingsAreOfferedAndTheVersionExcludes) {
  Started started;
  auto c = startComponent({"--pipe", kEnginePipe, "--version", "8.0"}, "admin-setting 5 1202 long 7 0 100 9\n");
  ASSERT_TRUE(c);
  EXPECT_TRUE(listedLocally(1, 18));   // component 7, this computer's router
  EXPECT_FALSE(listedLocally(1, 92));  // option 1000 on an 8.0 engine
  EXPECT_TRUE(listedLocally(9, 116));
  EXPECT_FALSE(listedLocally(9, 126));
  EXPECT_EQ(DtIsSettingAvailable(LOCAL_DB_CONNECTION, 101), 1u);
  EXPECT_EQ(DtIsSettingAvailable(LOCAL_DB_CONNECTION, 92), 0u);
  int32_t value = 0;
  ASSERT_EQ(DtGetLongValue(LOCAL_DB_CONNECTION, 101, &value, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(DtSetLongValue(LOCAL_DB_CONNECTION, 101, 101, DT_WRITE_MODE2), D_E_OUT_OF_LIMITS);
  ASSERT_EQ(DtSetLongValue(LOCAL_DB_CONNECTION, 101, 64, DT_WRITE_MODE2 | DT_WRITE_MODE1), 0u);
  ASSERT_EQ(DtGetLongValue(LOCAL_DB_CONNECTION, 101, &value, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(value, 64);
  // The file-version list of an 8.x engine.
  uint32_t count = 0;
  ASSERT_EQ(DtCountSelectionItems(LOCAL_DB_CONNECTION, 97, &count), 0u);
  EXPECT_EQ(count, 4u);
}
