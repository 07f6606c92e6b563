// Entry checks of the exports: before nlInitialize, and the per-process
// use count.
#include <qlnet/qlnet.h>

#include <clocale>
#include <cstring>
#include <cstdio>
#include <dlfcn.h>

#include "netlayer.h"
#include "nettest.h"
#include "qxtest_exports.h"

// The rows' initializers run from top to bottom, so all sixteen calls are made before the loop
// checks one status. A later row sees what an earlier one wrote to the shared outputs: handle, for
// example, is passed to all three opens.
NET_TEST(EntryBeforeInitialize) {
  NL_NET_ADDRESS address{};
  address.addressFamily = NL_TCPIP;
  // The outputs start with known values, so a write by a refused call can be seen. Count must
  // still be 1 after both address lookups, while handle goes from 0 to 0xFFFFFFFF.
  uint32_t nos = 7, count = 1, handle = 0, listed = 5, handles[4] = {};
  uint32_t pid = static_cast<uint32_t>(getpid());
  NL_SESSION_INFO info{};
  NL_ENGINE_VERSION version{};
  uint8_t block[64] = {};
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
      {"nlOpenSessionByName", nlOpenSessionByName(&handle, "srv", 0, 0, 0)},
      {"nlOpenSessionByNameASCII", nlOpenSessionByNameASCII(&handle, "srv", 0, 0, 0)},
      {"nlOpenSessionByNameWithProcessID", nlOpenSessionByNameWithProcessID(&handle, "srv", 0, 0, 0, &pid)},
      {"nlCloseSession", nlCloseSession(0)},
      {"nlGetSessionInfo", nlGetSessionInfo(0, 1, &info)},
      {"nlGetSessionList", nlGetSessionList(&listed, 0, handles, 0, 0, 0)},
      {"nlGetEngineVersion", nlGetEngineVersion(0, &version)},
      {"nlTransactRequest", nlTransactRequest(0, block, block, sizeof block)},
      {"nlTransactRequestWithProcessID", nlTransactRequestWithProcessID(0, block, block, sizeof block, &pid)},
  };
  // EXPECT, not ASSERT, so one run reports each export that gives another status, and the row's
  // name tells which it was.
  for (const Row& row : rows) EXPECT_EQ(row.status, NL_NOT_INITIALIZED) << row.what;
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(handle, 0xFFFFFFFFu) << "the open's handle is set first";
  // The answer is the same with the layer started, as the table in the next test shows, so this
  // call does not report the missing start.
  EXPECT_EQ(nlDuplicateSession(0, &handle), NL_NOT_SUPPORTED);
}

// The rows also fix the order of the checks. Handle 7 was never opened, yet level 2 gives the
// unknown level and a null record gives the null argument, not the invalid session, so those
// arguments are checked before the session is looked up. Handles 255 and 7 differ only in the
// close: 255 is refused, while closing 7 succeeds.
NET_TEST(EntryChecksOfAStartedLayer) {
  qlntest::setString(u"Supported protocols", "TCPIP");
  ASSERT_EQ(nlInitialize(), 0u);
  NL_SESSION_INFO info{};
  NL_ENGINE_VERSION version{};
  uint8_t block[64] = {};
  // Listed starts at 5 so that the 0 expected below must have been written by a list call; with no
  // session open, nothing is left to list.
  uint32_t handle = 0, listed = 5, handles[4] = {};
  block[0] = sizeof block;
  struct Row {
    const char* what;
    NL_STATUS status, expected;
  } rows[] = {
      {"close 255", nlCloseSession(255), NL_INVALID_SESSION},
      {"info 255", nlGetSessionInfo(255, 1, &info), NL_INVALID_SESSION},
      {"version 255", nlGetEngineVersion(255, &version), NL_INVALID_SESSION},
      {"transact 255", nlTransactRequest(255, block, block, sizeof block), NL_INVALID_SESSION},
      {"close of a handle never opened", nlCloseSession(7), 0},
      {"info of a handle never opened", nlGetSessionInfo(7, 1, &info), NL_INVALID_SESSION},
      {"info level 2", nlGetSessionInfo(7, 2, &info), NL_UNKNOWN_INFO_LEVEL},
      {"version of a handle never opened", nlGetEngineVersion(7, &version), NL_INVALID_SESSION},
      {"version without a record", nlGetEngineVersion(7, nullptr), NL_NULL_ARGUMENT},
      {"transact on a handle never opened", nlTransactRequest(7, block, block, sizeof block), NL_INVALID_SESSION},
      {"duplicate", nlDuplicateSession(0, &handle), NL_NOT_SUPPORTED},
      {"list without an array", nlGetSessionList(&listed, 0, nullptr, 0, 0, 0), NL_NO_HANDLE_ARRAY},
      {"list from 0xFFFFFFFF", nlGetSessionList(&listed, 0xFFFFFFFFu, handles, 0, 0, 0), 0},
      {"open of an empty name", nlOpenSessionByName(&handle, "", 0, 0, 0), NL_NO_SERVER_ADDRESS},
      {"open without a handle", nlOpenSessionByName(nullptr, "srv", 0, 0, 0), NL_NULL_ARGUMENT},
  };
  // All rows have run by now, and the layer is still started for the checks that follow.
  for (const Row& row : rows) EXPECT_EQ(row.status, row.expected) << row.what;
  EXPECT_EQ(listed, 0u);
  // The record is zeroed before the missing server entry is found.
  std::memset(&info, 0xAB, sizeof info);
  // The 0xAB fill makes every byte nonzero first, so a field left unwritten on the failing path
  // shows up in the comparison with a zeroed record.
  EXPECT_EQ(nlGetSessionInfo(9, 1, &info), NL_INVALID_SESSION);
  const NL_SESSION_INFO zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  EXPECT_EQ(nlDeinitialize(0), 0u);
}

// Both calls come from one process, so they share a single task entry whose use count goes 1, 2,
// then back down. Only the step to 0 stops the layer.
NET_TEST(EntryTwoInitializeNeedTwoDeinitialize) {
  ASSERT_EQ(nlInitialize(), 0u);
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_EQ(qln::g_totalClients, 1u);
  EXPECT_EQ(qln::g_tasks[0].sysProcID, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(qln::g_tasks[0].useCount, 2u);
  EXPECT_EQ(qln::LookupTask(getpid()), 0u);

  // Use count 2 becomes 1, so the layer must stay up.
  EXPECT_EQ(nlDeinitialize(getpid()), 0u);
  EXPECT_EQ(qln::g_initialized.load(), 1u);
  // A missing entry is reported only once the call is past the start check; a stopped layer would
  // answer NL_NOT_INITIALIZED, as it does further down.
  EXPECT_EQ(nlDeleteCacheEntry("nothing", 0), NL_NO_SERVER_ADDRESS);  // still started

  // Use count 1 becomes 0: the flag is cleared and the table pointer is null again.
  EXPECT_EQ(nlDeinitialize(getpid()), 0u);
  EXPECT_EQ(qln::g_initialized.load(), 0u);
  EXPECT_EQ(qln::g_sat, nullptr);
  // One call too many is refused instead of taking the count below zero.
  EXPECT_EQ(nlDeinitialize(getpid()), NL_NOT_INITIALIZED);
  EXPECT_EQ(nlDeleteCacheEntry("nothing", 0), NL_NOT_INITIALIZED);

  // And it starts again.
  ASSERT_EQ(nlInitialize(), 0u);
  // Process ID 0 ends this process's use just as getpid() did above.
  EXPECT_EQ(nlDeinitialize(0), 0u);
  EXPECT_EQ(qln::g_initialized.load(), 0u);
}

NET_TEST(EntryStartReadsSettingsWithoutLocaleChange) {
  // With a null second argument setlocale only queries. The result is copied because a later
  // setlocale call may overwrite the string it points to.
  const std::string before = setlocale(LC_ALL, nullptr);
  qlntest::setString(u"Supported protocols", "TCPIP,SPX,NETBIOS");
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), before);
  EXPECT_EQ(qln::g_tcpAvailable, 1u);
  // Neither SPX nor NetBIOS exists here.
  EXPECT_EQ(qln::g_spxAvailable, 0u);
  // Naming a protocol in the setting is not enough: all three are listed, but only TCP/IP becomes
  // available.
  EXPECT_EQ(qln::g_netbiosAvailable, 0u);
  EXPECT_EQ(qln::g_settings.connectTimeoutMs, 15000u);
  EXPECT_EQ(nlDeinitialize(0), 0u);
}

// The comparison is exact, so an export added, removed or renamed fails here until the list is
// changed with it. In nm's letters T is a global code symbol and W a weak one.
TEST(NetLibrary, ExportsNoMore) {
  // The deliverable's dynamic symbols, read with the binutils' nm.
  const std::string library = std::string(QX_TEST_INSTALL_DIR) + "/libqlnet.so";
  std::string out;
  for (const std::string& name : qxtest::exportedNames(library, "TW")) out += name + "\n";
  EXPECT_EQ(out,
            "DBUGetInfo\nDBUGetVersion\nDBUSetInfo\nDBUStop\nnlAddCacheEntry\nnlAddCacheEntryASCII\n"
            "nlCloseSession\nnlDeinitialize\nnlDeleteCacheEntry\nnlDeleteCacheEntryASCII\nnlDuplicateSession\n"
            "nlGetAddrByName\nnlGetAddrByNameASCII\nnlGetAuthenticationContext\nnlGetEngineVersion\nnlGetSessionInfo\n"
            "nlGetSessionList\nnlInitialize\nnlNormalizeDrive\nnlNormalizePath\nnlOpenSessionByName\n"
            "nlOpenSessionByNameASCII\nnlOpenSessionByNameWithProcessID\nnlTransactRequest\n"
            "nlTransactRequestWithProcessID\n");
}

TEST(NetLibrary, StaysMappedOnceLoaded) {
  // Linked with -z nodelete: a thread of the layer never runs unmapped code.
  const std::string command = "readelf -d " + std::string(QX_TEST_INSTALL_DIR) + "/libqlnet.so";
  // popen succeeds once the shell starts, even if readelf itself cannot run. That case ends with
  // empty output, and the search for NODELETE then fails.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  // A line longer than 511 characters arrives in several pieces, which the appending joins again.
  char line[512];
  while (fgets(line, sizeof line, pipe)) out += line;
  pclose(pipe);
  EXPECT_NE(out.find("NODELETE"), std::string::npos) << out;
}

TEST(NetLibrary, LoadsAndStartsByName) {
  // RTLD_NOW resolves every symbol at load, so an undefined one fails here and not at a first
  // call. RTLD_LOCAL keeps the names out of the global scope, so they are reached through dlsym on
  // this handle.
  void* library = dlopen((std::string(QX_TEST_INSTALL_DIR) + "/libqlnet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto deinit = reinterpret_cast<NL_STATUS (*)(uint32_t)>(dlsym(library, "nlDeinitialize"));
  ASSERT_NE(deinit, nullptr);
  // The library's own state: not started in this process.
  EXPECT_EQ(deinit(getpid()), NL_NOT_INITIALIZED);
  dlclose(library);
}
