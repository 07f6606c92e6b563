// What the library answers itself, without an engine: its own component,
// the version record's size, the connect's early refusals and handles
// that name no connection; and the stand-in layer's open statuses and the
// full connection table.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "admintest.h"

using namespace qlatest;

namespace {

ADMIN_TEST(AdminOffline, OwnComponentAndEarlyAnswers) {
  uint8_t buffer[400] = {};
  EXPECT_EQ(DBUGetInfo(-1, 0, 5, 0, nullptr, sizeof buffer, buffer), 4080u);
  EXPECT_EQ(DBUGetInfo(-1, 0, 1923, 0, nullptr, sizeof buffer, buffer), 4084u);  // no remote session here
  EXPECT_EQ(DBUSetInfo(-1, 0, 0x8000, 0, nullptr), 0u);
  EXPECT_EQ(DBUSetInfo(-1, 0, 0x8001, 0, nullptr), 0u);
  EXPECT_EQ(DBUSetInfo(-1, 0, 7, 0, nullptr), 4080u);
  EXPECT_EQ(DBUGetInfo(-1, 26, 1, 0, nullptr, sizeof buffer, buffer), 4080u);
  EXPECT_EQ(DBUSetInfo(-1, 26, 1, 0, nullptr), 4080u);
  // The local components' transports are not built yet.
  EXPECT_EQ(DBUGetInfo(-1, 1, 1, 0, nullptr, sizeof buffer, buffer), 4083u);

  DbuVersionRecord v{};
  EXPECT_EQ(DBUGetVersion(-1, 0, 0, 19, &v), 4086u);
  EXPECT_EQ(DBUGetVersion(-1, 1, 0, 19, &v), 4086u);
  ASSERT_EQ(DBUGetVersion(-1, 0, 0, 20, &v), 0u);
  EXPECT_EQ(v.type, 1u);
  EXPECT_EQ(v.major, 11u);
  EXPECT_EQ(v.minor, 30u);
  EXPECT_EQ(v.build, 41u);
  EXPECT_EQ(std::string(v.platform, 4), "RQST");
}

ADMIN_TEST(AdminOffline, ConnectRefusals) {
  int32_t handle = 5;
  EXPECT_EQ(DBUConnect2(0, "", "", "", &handle), 4092u);
  handle = 5;
  EXPECT_EQ(DBUConnect2(0, "localhost", "u", "p", &handle), 0u);  // no DBUStart needed
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(DBUConnect2(1, "127.0.0.1", "u", "p", &handle), 0u);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(DBUConnect("", "", "", &handle), 4092u);
  EXPECT_EQ(DBUConnect2(0, "some-other-server", "u", "p", &handle), 4096u);  // before DBUStart
  // 71 bytes of UTF-8 fit the record, 72 do not.
  Started started;
  const std::string fits(71, 's'), over(72, 's');
  EXPECT_EQ(DBUConnect2(1, over.c_str(), "", "", &handle), 4033u);
  const std::string wideOver = std::string(35, 's') + "\xc3\xa9";  // 37 bytes: fits
  EXPECT_NE(DBUConnect2(1, wideOver.c_str(), "", "", &handle), 4033u);
  EXPECT_NE(DBUConnect2(1, fits.c_str(), "", "", &handle), 4033u);
}

ADMIN_TEST(AdminOffline, HandlesThatNameNoConnection) {
  Started started;
  uint8_t buffer[32] = {};
  DbuVersionRecord v{};
  for (int32_t handle : {0, 7, 254, 255, 300, -2}) {
    EXPECT_EQ(DBUGetInfo(handle, 1, 1, 0, nullptr, sizeof buffer, buffer), 4033u) << handle;
    EXPECT_EQ(DBUSetInfo(handle, 1, 1, 0, nullptr), 4033u) << handle;
    EXPECT_EQ(DBUGetVersion(handle, 1, 0, sizeof v, &v), 4033u) << handle;
    int32_t h = handle;
    EXPECT_EQ(DBUDisconnect(&h), 4033u) << handle;
  }
  int32_t local = -1;
  EXPECT_EQ(DBUDisconnect(&local), 0u);
}

// ---------------------------------------------------------------------------
// The stand-in layer in an install folder of the child's own.

void installStandIn() {
  const std::string install = childDir() + "/install";
  std::filesystem::create_directories(install + "/bin");
  std::filesystem::copy_file(QLATEST_FAKEQLNET, install + "/bin/libqlnet.so");
  setString(kInstallKey, u"InstallDir64", install);
}

ADMIN_TEST(AdminOffline, OpenStatusesMap) {
  installStandIn();
  Started started;
  const std::pair<const char*, uint16_t> rows[] = {{"3104", 4121}, {"3105", 4125}, {"3106", 4124},
                                                   {"3107", 4034}, {"3111", 4123}, {"3112", 4122},
                                                   {"3117", 4120}, {"3103", 4092}, {"9999", 4092}};
  for (const auto& r : rows) {
    setenv("QLATEST_OPEN_STATUS", r.first, 1);
    int32_t handle = 9;
    EXPECT_EQ(DBUConnect2(0, "remote-server", "u", "p", &handle), r.second) << r.first;
  }
  unsetenv("QLATEST_OPEN_STATUS");
  // A failed connect took no entry: the first connect now gets entry 0.
  int32_t handle = 9;
  ASSERT_EQ(DBUConnect2(0, "remote-server", "u", "p", &handle), 0u);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(DBUDisconnect(&handle), 0u);
}

ADMIN_TEST(AdminOffline, FullTableGives4092) {
  installStandIn();
  Started started;
  std::vector<int32_t> handles;
  for (uint32_t i = 0; i < DBU_SERVER_TABLE_SIZE; ++i) {
    int32_t handle = -5;
    ASSERT_EQ(DBUConnect2(0, "remote-server", "u", "p", &handle), 0u) << i;
    EXPECT_EQ(handle, static_cast<int32_t>(i));
    handles.push_back(handle);
  }
  int32_t handle = -5;
  EXPECT_EQ(DBUConnect2(0, "remote-server", "u", "p", &handle), 4092u);
  for (int32_t& h : handles) EXPECT_EQ(DBUDisconnect(&h), 0u);
  EXPECT_EQ(DBUConnect2(0, "remote-server", "u", "p", &handle), 0u);
  EXPECT_EQ(DBUDisconnect(&handle), 0u);
}

// Two threads connecting at once never share an entry.
ADMIN_TEST(AdminOffline, ConcurrentConnectsTakeDistinctEntries) {
  installStandIn();
  Started started;
  std::vector<int32_t> got(2 * 60, -1);
  auto run = [&](size_t from) {
    for (size_t i = from; i < from + 60; ++i) EXPECT_EQ(DBUConnect2(0, "remote-server", "u", "p", &got[i]), 0u);
  };
  std::thread a(run, 0), b(run, 60);
  a.join();
  b.join();
  std::set<int32_t> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  for (int32_t& h : got) EXPECT_EQ(DBUDisconnect(&h), 0u);
}

}  // namespace
