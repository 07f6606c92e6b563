// unixODBC's isql connects to the SQL test engine through the driver that
// the project's script registered: a good login, a wrong password, and a
// data source on a loopback port where nothing listens.
#include <gtest/gtest.h>

#include <string>

#include "lnatest.h"
#include "managertest.h"

namespace {

ODBC_CHILD_TEST(DriverIsql, ConnectsRefusesAndReportsAClosedPort) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  const uint16_t closed = qlodbctest::closedLoopbackPort();
  ASSERT_NE(closed, 0);
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()) +
                                               managertest::dataSource("down", closed, "LoginTimeout = 5"));
  const struct {
    const char* dsn;
    const char* password;
    int status;
    const char* said;    // in the output; null: nothing asked
    const char* saidToo;
  } cases[] = {
      {"t", "p1", 0, nullptr, nullptr},
      {"t", "wrong", 1, "[28000]", "Wrong password for user 'u1'"},
      {"down", "p1", 1, "[08S01]", "[Quillet][ODBC Client Interface]"},
  };
  for (const auto& c : cases) {
    const managertest::Run r = managertest::run({"/usr/bin/isql", "-v", "-b", c.dsn, "u1", c.password});
    EXPECT_EQ(r.status, c.status) << c.dsn << " " << c.password << ":\n" << r.output;
    for (const char* part : {c.said, c.saidToo}) {
      if (part != nullptr) {
        EXPECT_NE(r.output.find(part), std::string::npos) << part << " in\n" << r.output;
      }
    }
    EXPECT_EQ(r.output.find(c.password == std::string("p1") ? "PWD=p1" : c.password), std::string::npos)
        << "the password is never shown";
  }
  // The engine saw two logins and one session end.
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcConnect).size(), 2u);
  EXPECT_EQ(lnatest::frames(*e, lnawire::kProcDisconnect).size(), 1u);
}

}  // namespace
