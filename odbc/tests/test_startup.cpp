// Environments and connections through the entry points, the exported
// names of the deliverable, and loading it again and again.
#include <qlodbcdrv/handles.h>
#include <qlodbcbase/messages.h>
#include <qlodbcbase/textutil.h>

#include <gtest/gtest.h>

#include "odbctest.h"
#include "qxtest_exports.h"

#include <dlfcn.h>
#include <sql.h>

#include <set>
#include <string>

namespace {

// The installed library itself. The export list and the loading loop work on this path, while the
// other tests call the entry points directly.
const std::string kDriver = std::string(QX_TEST_INSTALL_DIR) + "/libqlodbcdrv.so";

TEST(DriverStartup, EnvironmentsCountAndTheLastOneTearsDown) {
  // The count belongs to the whole process, so an environment left over from an earlier test would
  // make the checks below fail; this line stops the test at once in that case.
  ASSERT_EQ(EnvironmentCount(), 0);
  SQLHENV first = nullptr, second = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &first), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocEnv(&second), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentCount(), 2);
  EXPECT_STREQ(TraceRootPath(), DriverMessageText(kMsgTraceRootPath));
  // MemPoolCreate gives 0 while the pools are down, which makes it the probe for startup and
  // teardown throughout this test.
  EXPECT_NE(MemPoolCreate(), 0u) << "pools are up while an environment lives";
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, first), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentCount(), 1);
  EXPECT_NE(MemPoolCreate(), 0u) << "the second environment keeps them";
  EXPECT_EQ(SQLFreeEnv(second), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentCount(), 0);
  EXPECT_EQ(MemPoolCreate(), 0u) << "the last environment took the pools with it";
  // And they come back with the next one.
  ASSERT_EQ(SQLAllocEnv(&first), SQL_SUCCESS);
  // A teardown that left half of its state behind would show here, because the same process starts
  // up a second time.
  EXPECT_NE(MemPoolCreate(), 0u);
  EXPECT_EQ(SQLFreeEnv(first), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentCount(), 0);
}

TEST(DriverStartup, ConnectionsLiveInTheirEnvironmentsList) {
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  SQLHDBC a = nullptr, b = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &a), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &b), SQL_SUCCESS);
  auto* e = static_cast<EnvRecord*>(env);
  // The handles are the record pointers themselves, so the test can cast them and look at the list
  // the environment keeps.
  EXPECT_EQ(RecArrayCount(e->connections), 2u);
  EXPECT_EQ(static_cast<ConnRecord*>(a)->state, 1);
  EXPECT_EQ(static_cast<ConnRecord*>(a)->env, e);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR) << "connections are freed first";
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, a), SQL_SUCCESS);
  // The refused free above must have left the environment whole: its list is still read here, and
  // its own free succeeds at the end.
  EXPECT_EQ(RecArrayCount(e->connections), 1u);
  ConnRecord* left = nullptr;
  // The connection b was allocated second but is found at index 0 once a is gone, so a removal
  // leaves no gap in the list.
  ASSERT_EQ(RecArrayGetAt(e->connections, &left, 0), 0);
  EXPECT_EQ(left, b);
  EXPECT_EQ(SQLFreeConnect(b), SQL_SUCCESS);
  // Handles of the wrong kind.
  SQLHDBC none = nullptr;
  // A missing parent and a handle of another kind are both an invalid handle, while a missing
  // place for the result is a plain error.
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, nullptr, &none), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentCount(), 0);
}

TEST(DriverStartup, DecimalCharacterWithoutTouchingTheProcessLocale) {
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  EXPECT_TRUE(DriverDecimalChar() == '.' || DriverDecimalChar() == ',');
  // A null locale only asks for the current one. A C program starts in "C", so any other answer
  // means that something in the process has set a locale.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C") << "the driver never calls setlocale";
  EXPECT_NE(DriverModuleHandle(), nullptr);
  EXPECT_NE(DialogResourceModule(), nullptr);
  for (DriverLockKind k : {kLockLocalEngine, kLockShmManager, kLockShmCounter, kLockNetStart})
    EXPECT_NE(DriverLock(k), QX_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

// ANSI entries, and the two that take wide SQL text (the manager's own
// narrowing of it would cut each UTF-16 unit to a byte).
TEST(DriverStartup, ExportsAnsiSqlEntriesAndWideSqlText) {
  bool ran = false;
  const std::set<std::string> names = qxtest::exportedNames(kDriver, nullptr, &ran);
  // Without this check a failed listing would give an empty set, and the loop over the names would
  // pass without testing anything.
  ASSERT_TRUE(ran);
  for (const std::string& name : names) {
    if (name == "ConnectDlg") continue;  // the login dialog's procedure
    // With position 0, rfind can only match at the very start, which makes this a prefix test.
    EXPECT_EQ(name.rfind("SQL", 0), 0u) << name;
    if (name != "SQLPrepareW" && name != "SQLExecDirectW") {
      EXPECT_NE(name.back(), 'W') << name;
    }
  }
  EXPECT_EQ(names.count("SQLAllocHandle"), 1u);
  EXPECT_EQ(names.count("SQLFreeHandle"), 1u);
  EXPECT_GE(names.size(), 6u);
}

TEST(DriverStartup, LoadsAllocatesAndUnloadsAHundredTimes) {
  using Alloc = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
  using Free = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
  // Every turn looks the entry points up again, since addresses from an earlier load mean nothing
  // after dlclose. The connection is released before its environment, which refuses to go while it
  // still has one.
  for (int i = 0; i < 100; ++i) {
    void* lib = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto alloc = reinterpret_cast<Alloc>(dlsym(lib, "SQLAllocHandle"));
    auto release = reinterpret_cast<Free>(dlsym(lib, "SQLFreeHandle"));
    ASSERT_TRUE(alloc && release);
    SQLHANDLE env = nullptr, dbc = nullptr;
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS) << i;
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS) << i;
    ASSERT_EQ(release(SQL_HANDLE_DBC, dbc), SQL_SUCCESS) << i;
    ASSERT_EQ(release(SQL_HANDLE_ENV, env), SQL_SUCCESS) << i;
    ASSERT_EQ(dlclose(lib), 0) << i;
  }
}

}  // namespace
