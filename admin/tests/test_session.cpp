// The server-session exports: their argument checks, the server's name,
// which engine answers, database security against the local component,
// and the remote-session rule with the library's own option.
#include <dlfcn.h>

#include "admintest.h"
#include "localcomponent.h"

using namespace qlatest;

namespace {

void installStandIn() {
  const std::string install = childDir() + "/install";
  std::filesystem::create_directories(install + "/bin");
  std::filesystem::copy_file(QLATEST_FAKEQLNET, install + "/bin/libqlnet.so");
  setString(kInstallKey, u"InstallDir64", install);
}

using Counts = uint32_t (*)(uint32_t);
// RTLD_NOLOAD finds the copy already in the process and never loads a second one, so the counters
// read are those of the instance the library uses. Before DtStart has loaded it the result is
// null. The handle is not closed; the extra reference keeps the returned function pointer valid.
Counts standInCounts() {
  void* library = dlopen((childDir() + "/install/bin/libqlnet.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  return library ? reinterpret_cast<Counts>(dlsym(library, "fakeAdminCounts")) : nullptr;
}

ADMIN_TEST(AdminSession, ArgumentsAndNames) {
  installStandIn();
  EXPECT_EQ(DtStart(0), 0u);
  const Counts counts = standInCounts();
  ASSERT_TRUE(counts);
  int32_t handle = 5;
  EXPECT_EQ(DtConnectServer("remote-server", "u", nullptr, &handle), 7002u);
  EXPECT_EQ(DtConnectServerUTF8(nullptr, "u", "p", &handle), 7002u);
  EXPECT_EQ(counts(0) + counts(2), 0u);  // no open, no request
  EXPECT_EQ(DtDisconnect(-1), 0u);
  EXPECT_EQ(DtDisconnect(3), 7001u);

  struct Name {
    uint32_t size;
    uint16_t status;
    uint32_t sizeAfter;
    const char* text;
  };
  // "LOCAL" needs 5 characters plus the terminator, so size 5 gives 7003, empties the buffer and
  // writes back 6. With size 0 there is no room even for a terminator, so the null text skips the
  // buffer check.
  for (const Name& n : {Name{5, 7003, 6, ""}, Name{6, 0, 6, "LOCAL"}, Name{0, 7003, 6, nullptr}}) {
    char buffer[16] = "xxxx";
    uint32_t size = n.size;
    EXPECT_EQ(DtGetServerName(-1, &size, buffer), n.status) << n.size;
    EXPECT_EQ(size, n.sizeAfter) << n.size;
    if (n.text) {
      EXPECT_STREQ(buffer, n.text) << n.size;
    }
  }
  uint32_t size = 16;
  EXPECT_EQ(DtGetServerName(-1, &size, nullptr), 7002u);
  char buffer[32] = "xxxx";
  // The size is set again because the calls write to it. An unknown handle must leave both outputs
  // cleared, not holding the earlier "xxxx" and 32.
  size = sizeof buffer;
  EXPECT_EQ(DtGetServerName(7, &size, buffer), 7001u);
  EXPECT_EQ(size, 0u);
  EXPECT_STREQ(buffer, "");

  ASSERT_EQ(DtConnectServer("remote-server", "u", "p", &handle), 0u);
  // "remote-server" has 13 characters, so 13 is one short of the terminator and 14 is the smallest
  // size that works.
  size = 13;
  EXPECT_EQ(DtGetServerName(handle, &size, buffer), 7003u);
  EXPECT_EQ(size, 14u);
  size = 14;
  EXPECT_EQ(DtGetServerName(handle, &size, buffer), 0u);
  EXPECT_STREQ(buffer, "remote-server");
  EXPECT_EQ(DtDisconnect(handle), 0u);
  // The handle is passed by value, so the variable still holds the old number; its entry is gone
  // and the second call is refused.
  EXPECT_EQ(DtDisconnect(handle), 7001u);
  // Database names longer than 20 characters never leave.
  const uint32_t before = counts(2);
  uint32_t secured = 0;
  // The name has 21 characters, one over the limit. The request counter is compared afterwards to
  // show that the refusal comes before anything is sent.
  EXPECT_EQ(DtSecureDatabase(-1, "abcdefghijklmnopqrstu", "u", "p"), 7034u);
  EXPECT_EQ(DtUnSecureDatabase(-1, "abcdefghijklmnopqrstu", nullptr, nullptr), 7034u);
  EXPECT_EQ(DtIsDatabaseSecured(-1, "abcdefghijklmnopqrstu", &secured), 7034u);
  EXPECT_EQ(DtSecureDatabase(-1, nullptr, "u", "p"), 7002u);
  EXPECT_EQ(DtIsDatabaseSecured(-1, "db", nullptr), 7002u);
  EXPECT_EQ(counts(2), before);
  EXPECT_EQ(DtStop(0), 0u);
}

ADMIN_TEST(AdminSession, EngineInformationByWhoAnswers) {
  Started started;
  // One engine set-up and what must be reported for it. The platform number follows the
  // four-letter tag, a lower-case tag is still recognised, and an unknown one such as ABCD gives
  // 0. The server flag differs with the transport: 0 in the shared-memory rows, 1 in the pipe
  // rows.
  struct Case {
    std::vector<std::string> args;
    std::string script;
    uint8_t isServer;
    uint32_t platform;
  };
  const Case cases[] = {
      {{"--shm", kWorkstation}, "", 0, 3},
      {{"--pipe", kEnginePipe}, "admin-version 1 10.10 NWSR\n", 1, 2},
      {{"--pipe", kEnginePipe}, "admin-version 1 10.10 uxsv\n", 1, 4},
      {{"--pipe", kEnginePipe}, "admin-version 1 10.10 ABCD\n", 1, 0},
      {{"--shm", kWorkstation}, "admin-version 23 10.10 LUVS\n", 0, 5},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"--version", "10.10"});
    auto c = startComponent(args, k.script);
    // The starting values 9 and 99 match no expected result, so an output the call leaves
    // untouched fails the checks.
    uint8_t isServer = 9;
    uint32_t type = 0, major = 0, minor = 0, platform = 99;
    ASSERT_EQ(DtGetEngineInformation(-1, &isServer, &type, &major, &minor, &platform), 0u) << k.script;
    EXPECT_EQ(isServer, k.isServer) << k.script;
    EXPECT_EQ(platform, k.platform) << k.script;
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(DtGetEngineInformation(-1, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    c->end();
    // The workstation entry may have fallen back to the pipe: a full stop
    // puts it back on its session buffer.
    EXPECT_EQ(DBUStop(), 0u);
    // Starting again also matters after the last row: the final call below then meets a started
    // library with no engine, which gives 7004.
    EXPECT_EQ(DBUStart(), 0u);
  }
  EXPECT_EQ(DtGetEngineInformation(-1, nullptr, nullptr, nullptr, nullptr, nullptr), 7004u);
}

ADMIN_TEST(AdminSession, DatabaseSecurityAnswers) {
  Started started;
  // An engine below 10.00: the engine component itself takes the requests.
  const std::string recordPath = childDir() + "/security.record";
  // For each option the scripted statuses are used up in order before the value is given. Option
  // 29185 therefore answers 2345, then 2301, then succeeds, which the three secure calls see as
  // 7037, 7013 and 0. Option 29184 likewise gives its status first, although its value line stands
  // earlier in the script.
  auto c = startComponent({"--shm", kWorkstation, "--version", "9.50", "--record", recordPath},
                          "admin-status 5 29185 2345\nadmin-status 5 29185 2301\nadmin-status 5 29186 77\n"
                          "admin-value 5 29184 01000000\nadmin-status 5 29184 2301\n"
                          "admin-value 5 29185 00\nadmin-value 5 29186 00\n");
  // This name has exactly 20 characters, so it passes the length check and the result comes from
  // the engine's status.
  EXPECT_EQ(DtSecureDatabase(-1, "abcdefghijklmnopqrst", "user", "secret"), 7037u);
  EXPECT_EQ(DtSecureDatabase(-1, "db", nullptr, nullptr), 7013u);
  EXPECT_EQ(DtSecureDatabase(-1, "db", "user", "secret"), 0u);
  EXPECT_EQ(DtUnSecureDatabase(-1, "db", "user", "secret"), 7004u);
  EXPECT_EQ(DtUnSecureDatabase(-1, "db", "user", "secret"), 0u);
  uint32_t secured = 7;
  EXPECT_EQ(DtIsDatabaseSecured(-1, "db", &secured), 7013u);
  EXPECT_EQ(DtIsDatabaseSecured(-1, "db", &secured), 0u);
  EXPECT_EQ(secured, 1u);
  uint8_t l2[16] = {};
  EXPECT_EQ(DtGetL2Info(-1, l2, sizeof l2), 4084u);  // the engine's own answer
  // The record: three string elements, sent as long as they are.
  c->end();
  const std::string recorded = readFile(recordPath);
  // Each length counts its own two bytes, the text and the terminator: "db" gives 2 + 2 + 1 = 5.
  // The literals are split because d and b are hex digits and would be absorbed into \x00. The
  // explicit 21 (5 + 7 + 9) keeps the embedded zeros.
  const std::string elements("\x05\x00" "db\0" "\x07\x00" "user\0" "\x09\x00" "secret\0", 21);
  EXPECT_NE(recorded.find(elements), std::string::npos);
}

// The library as a management tool loads it, after the registry holds
// the restriction: the flag is read when the library loads.
struct Loaded {
  // Stays null when loading fails. The constructor's checks do not stop the test, so each test
  // must assert this before calling get().
  void* library = nullptr;
  template <typename Fn>
  Fn get(const char* name) {
    // The cast takes the signature on the caller's word, so the Get and Set aliases must match the
    // exports exactly.
    return reinterpret_cast<Fn>(dlsym(library, name));
  }
  explicit Loaded(uint32_t restriction) {
    const std::u16string key = u"SOFTWARE\\Quillet Software\\Utilities Interface\\Settings";
    EXPECT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key.c_str(), u"Restricted Access On WTS client",
                                 QX_REG_TYPE_DWORD, &restriction, 4),
              S_OK);
    library = dlopen(QLATEST_QLADMIN, RTLD_NOW | RTLD_LOCAL);
    EXPECT_TRUE(library) << dlerror();
  }
  // Pointers obtained through get() must not be used after this, so the object has to outlive
  // them.
  ~Loaded() {
    if (library) dlclose(library);
  }
};

using Get = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*, uint32_t, void*);
using Set = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*);

ADMIN_TEST_ENV(AdminSession, RemoteSessionRestricted, "SESSIONNAME=RDP-Tcp#3") {
  Loaded admin(1);
  ASSERT_TRUE(admin.library);
  const Get get = admin.get<Get>("DBUGetInfo");
  const Set set = admin.get<Set>("DBUSetInfo");
  uint8_t record[306] = {};
  ASSERT_EQ(get(-1, 0, 1923, 0, nullptr, sizeof record, record), 0u);
  EXPECT_EQ(record[6], 1u);
  EXPECT_EQ(record[7], 0u);
  // The record is 306 bytes; one byte less is refused with 4086.
  EXPECT_EQ(get(-1, 0, 1923, 0, nullptr, 305, record), 4086u);
  // Every local set is refused; every get goes out (nothing answers here).
  EXPECT_EQ(set(-1, 5, 1000, 4, record), 4116u);
  EXPECT_EQ(set(-1, 1, 5203, 4, record), 4116u);
  EXPECT_EQ(get(-1, 1, 1000, 0, nullptr, 16, record), 4083u);
  EXPECT_EQ(get(-1, 5, 77, 0, nullptr, 16, record), 4083u);
  // The restriction cannot lift itself; a bad value is refused first.
  uint8_t write[158] = {};
  EXPECT_EQ(set(-1, 0, 1923, sizeof write, write), 4116u);
  // 2 is neither off nor on. Getting 4033 rather than 4116 shows that the value is checked before
  // the restriction.
  write[8] = 2;
  EXPECT_EQ(set(-1, 0, 1923, sizeof write, write), 4033u);
  // The bad value is still in place, so 4099 shows that the size is checked before the value.
  EXPECT_EQ(set(-1, 0, 1923, 157, write), 4099u);
  EXPECT_EQ(set(-1, 0, 0x8000, 0, nullptr), 0u);
}

ADMIN_TEST_ENV(AdminSession, RemoteSessionUnrestrictedWritesTheFlag, "SESSIONNAME=ica-tcp#12") {
  Loaded admin(0);
  ASSERT_TRUE(admin.library);
  const Get get = admin.get<Get>("DBUGetInfo");
  const Set set = admin.get<Set>("DBUSetInfo");
  uint8_t write[158] = {};
  write[8] = 1;
  EXPECT_EQ(set(-1, 0, 1923, sizeof write, write), 0u);
  const std::u16string key = u"SOFTWARE\\Quillet Software\\Utilities Interface\\Settings";
  uint32_t stored = 0;
  QXDWORD size = sizeof stored;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_DWORD;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, key.c_str(), u"Restricted Access On WTS client", &type, &stored,
                               &size),
            S_OK);
  EXPECT_EQ(stored, 1u);
  // The running process keeps the flag it read.
  uint8_t record[306] = {};
  ASSERT_EQ(get(-1, 0, 1923, 0, nullptr, sizeof record, record), 0u);
  // Byte 6 reports the flag as loaded, 0, although the registry now holds 1.
  EXPECT_EQ(record[6], 0u);
  EXPECT_EQ(set(-1, 5, 1000, 4, record), 4083u);  // not refused: nothing answers
}

// The registry holds the restriction here too, but the session name is not a remote one. Option
// 1923 is then unavailable for both get and set, and an ordinary set gets past the restriction to
// 4083 instead of 4116.
ADMIN_TEST_ENV(AdminSession, OtherSessionNamesAreNotRemote, "SESSIONNAME=Console") {
  Loaded admin(1);
  ASSERT_TRUE(admin.library);
  uint8_t record[306] = {};
  EXPECT_EQ(admin.get<Get>("DBUGetInfo")(-1, 0, 1923, 0, nullptr, sizeof record, record), 4084u);
  EXPECT_EQ(admin.get<Set>("DBUSetInfo")(-1, 0, 1923, 158, record), 4084u);
  EXPECT_EQ(admin.get<Set>("DBUSetInfo")(-1, 5, 1000, 4, record), 4083u);
}

}  // namespace
