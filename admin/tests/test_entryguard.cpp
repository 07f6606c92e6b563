// The exception boundary of the DBU* and Dt* exports: an exception thrown
// inside one (the test hook throws at the guard's start) becomes the
// face's no-memory or failure status, and the export answers as before on
// the next call.
#include <gtest/gtest.h>
#include <qladmin/dtdbnames.h>
#include <qladmin/dtdictionary.h>
#include <qladmin/dtmonitor.h>
#include <qladmin/dtsettings.h>
#include <qladmin/qladmin.h>

#include <functional>

#include "entryguard.h"

namespace {

constexpr int32_t kNoSuchConnection = -7;

TEST(AdminEntryGuard, ExceptionsBecomeTheFaceStatus) {
  // One export or more of each source that has them; invalid handles and
  // null arguments, so that the plain call answers at once.
  const struct {
    const char* name;
    bool dbu;  // the DBU* face; else Dt*
    std::function<uint16_t()> call;
  } cases[] = {
      {"DBUGetInfo", true, [] { return DBUGetInfo(kNoSuchConnection, 1, 1, 0, nullptr, 0, nullptr); }},
      {"DBUGetInfo2", true, [] { return DBUGetInfo2(kNoSuchConnection, 1, 1, 0, nullptr, 0, nullptr); }},
      {"DBUSetInfo", true, [] { return DBUSetInfo(kNoSuchConnection, 1, 1, 0, nullptr); }},
      {"DBUGetVersion", true, [] { return DBUGetVersion(kNoSuchConnection, 1, 0, 0, nullptr); }},
      {"DBUDisconnect", true, [] { return DBUDisconnect(nullptr); }},
      {"DtConnectServer", false, [] { return DtConnectServer(nullptr, nullptr, nullptr, nullptr); }},
      {"DtGetDbNamesData", false, [] { return DtGetDbNamesData(kNoSuchConnection, nullptr); }},
      {"DtGetError", false, [] { return DtGetError(nullptr, nullptr); }},
      {"DtCloseDatabase", false, [] { return DtCloseDatabase(0); }},
      {"DtGetCvnxUsageEx1", false, [] { return DtGetCvnxUsageEx1(kNoSuchConnection, nullptr); }},
      {"DtGetSettingList", false, [] { return DtGetSettingList(kNoSuchConnection, 0, nullptr, nullptr); }},
      {"DtIsDatabaseSecured", false, [] { return DtIsDatabaseSecured(kNoSuchConnection, nullptr, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t plain = c.call();
    qlclient::gEntryTestFault = 1;
    EXPECT_EQ(c.call(), c.dbu ? DBU_NO_MEMORY : D_E_NO_MEMORY) << "bad_alloc";
    EXPECT_EQ(qlclient::gEntryTestFault.load(), 0) << "the hook fired once";
    qlclient::gEntryTestFault = 2;
    EXPECT_EQ(c.call(), c.dbu ? DBU_INVALID_REQUEST : D_E_FAILURE) << "other exception";
    EXPECT_EQ(c.call(), plain) << "the export answers as before";
  }
}

}  // namespace
