// Entry checks of the exports: before nlInitialize, and the per-process
// use count.
#include <qlnet/qlnet.h>

#include <clocale>
#include <cstdio>
#include <dlfcn.h>

#include "netlayer.h"
#include "nettest.h"

NET_TEST(EntryBeforeInitialize) {
  NL_NET_ADDRESS address{};
  address.addressFamily = NL_TCPIP;
  uint32_t nos = 7, count = 1;
  struct Row {
    const char* what;
    NL_STATUS status;
  } rows[] = {
      {"nlDeinitialize", nlDeinitialize(getpid())},
      {"nlAddCacheEntry", nlAddCacheEntry("srv", 0, 0, &address)},
      {"nlAddCacheEntryASCII", nlAddCacheEntryASCII("srv", 0, 0, &address)},
      {"nlDeleteCacheEntry", nlDeleteCacheEntry("srv", 0)},
      {"nlDeleteCacheEntryASCII", nlDeleteCacheEntryASCII("srv", 0)},
      {"nlGetAddrByName", nlGetAddrByName("srv", nullptr, 0, &nos, &count, &address)},
      {"nlGetAddrByNameASCII", nlGetAddrByNameASCII("srv", nullptr, 0, &nos, &count, &address)},
  };
  for (const Row& row : rows) EXPECT_EQ(row.status, NL_NOT_INITIALIZED) << row.what;
  EXPECT_EQ(count, 1u);
}

NET_TEST(EntryTwoInitializeNeedTwoDeinitialize) {
  ASSERT_EQ(nlInitialize(), 0u);
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_EQ(qln::g_totalClients, 1u);
  EXPECT_EQ(qln::g_tasks[0].sysProcID, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(qln::g_tasks[0].useCount, 2u);
  EXPECT_EQ(qln::LookupTask(getpid()), 0u);

  EXPECT_EQ(nlDeinitialize(getpid()), 0u);
  EXPECT_EQ(qln::g_initialized.load(), 1u);
  EXPECT_EQ(nlDeleteCacheEntry("nothing", 0), NL_NO_SERVER_ADDRESS);  // still started

  EXPECT_EQ(nlDeinitialize(getpid()), 0u);
  EXPECT_EQ(qln::g_initialized.load(), 0u);
  EXPECT_EQ(qln::g_sat, nullptr);
  EXPECT_EQ(nlDeinitialize(getpid()), NL_NOT_INITIALIZED);
  EXPECT_EQ(nlDeleteCacheEntry("nothing", 0), NL_NOT_INITIALIZED);

  // And it starts again.
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_EQ(nlDeinitialize(0), 0u);
  EXPECT_EQ(qln::g_initialized.load(), 0u);
}

NET_TEST(EntryStartReadsSettingsWithoutLocaleChange) {
  const std::string before = setlocale(LC_ALL, nullptr);
  qlntest::setString(u"Supported protocols", "TCPIP,SPX,NETBIOS");
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), before);
  EXPECT_EQ(qln::g_tcpAvailable, 1u);
  // Neither SPX nor NetBIOS exists here.
  EXPECT_EQ(qln::g_spxAvailable, 0u);
  EXPECT_EQ(qln::g_netbiosAvailable, 0u);
  EXPECT_EQ(qln::g_settings.connectTimeoutMs, 15000u);
  EXPECT_EQ(nlDeinitialize(0), 0u);
}

TEST(NetLibrary, ExportsNoMore) {
  // The deliverable's dynamic symbols, read with the binutils' nm.
  const std::string library = std::string(QX_TEST_INSTALL_DIR) + "/libqlnet.so";
  const std::string command = "nm -D --defined-only " + library + " | awk '$2 ~ /^[TW]$/ {print $3}' | sort";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char line[256];
  while (fgets(line, sizeof line, pipe)) out += line;
  pclose(pipe);
  EXPECT_EQ(out,
            "DBUGetInfo\nDBUGetVersion\nDBUSetInfo\nDBUStop\nnlAddCacheEntry\nnlAddCacheEntryASCII\n"
            "nlDeinitialize\nnlDeleteCacheEntry\nnlDeleteCacheEntryASCII\nnlGetAddrByName\nnlGetAddrByNameASCII\n"
            "nlGetAuthenticationContext\nnlInitialize\nnlNormalizeDrive\nnlNormalizePath\n");
}

TEST(NetLibrary, StaysMappedOnceLoaded) {
  // Linked with -z nodelete: a thread of the layer never runs unmapped code.
  const std::string command = "readelf -d " + std::string(QX_TEST_INSTALL_DIR) + "/libqlnet.so";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char line[512];
  while (fgets(line, sizeof line, pipe)) out += line;
  pclose(pipe);
  EXPECT_NE(out.find("NODELETE"), std::string::npos) << out;
}

TEST(NetLibrary, LoadsAndStartsByName) {
  void* library = dlopen((std::string(QX_TEST_INSTALL_DIR) + "/libqlnet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto deinit = reinterpret_cast<NL_STATUS (*)(uint32_t)>(dlsym(library, "nlDeinitialize"));
  ASSERT_NE(deinit, nullptr);
  // The library's own state: not started in this process.
  EXPECT_EQ(deinit(getpid()), NL_NOT_INITIALIZED);
  dlclose(library);
}
