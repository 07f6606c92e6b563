// unixODBC's isql through the driver over shared memory: a data source
// naming this computer without LoopBack takes the shared-memory route to
// the relay, which forwards to the SQL test engine on loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "lnatest.h"
#include "managertest.h"
#include "qxtest_child.h"

namespace {

ODBC_CHILD_TEST(DriverShmIsql, RunsAQueryThroughTheRelay) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  setenv("QX_IPC_NAMESPACE", ("qxshmisql" + std::to_string(getpid())).c_str(), 1);
  pid_t relay = -1;
  std::string error;
  const std::string said = qxtest::spawnEngine(
      {QLODBCTEST_SHMRELAY, "relay", "2530", "127.0.0.1", std::to_string(e->port4())}, dir + "/relay.err",
      [](const std::string& s) { return s.find('\n') != std::string::npos; }, &relay, &error);
  ASSERT_GT(relay, 0) << error;
  ASSERT_EQ(said.rfind("ready ", 0), 0u) << said;
  ASSERT_TRUE(managertest::registerDriver(dir));
  // This computer by address, no LoopBack: the driver asks for SHM.
  qlodbctest::writeFile(dir + "/odbc.ini", std::string("[local]\nDriver = ") + managertest::kDriverName +
                                               "\nServerName = 127.0.0.1." + std::to_string(e->port4()) +
                                               "\nLoginTimeout = 10\n");
  qlodbctest::writeFile(dir + "/input.txt",
                        "CREATE TABLE t(a INTEGER, b VARCHAR(40))\n"
                        "INSERT INTO t VALUES(7,'over shared memory')\n"
                        "SELECT a, b FROM t\n");
  const managertest::Run r =
      managertest::run({"/usr/bin/isql", "-v", "-b", "local", "u1", "p1"}, {}, 60, dir + "/input.txt");
  kill(relay, SIGKILL);
  waitpid(relay, nullptr, 0);
  // The relay's named objects, which its kill left behind.
  if (DIR* d = opendir("/dev/shm")) {
    const std::string prefix = std::string(getenv("QX_IPC_NAMESPACE")) + ".";
    while (dirent* f = readdir(d))
      if (std::strncmp(f->d_name, prefix.c_str(), prefix.size()) == 0) unlink((std::string("/dev/shm/") + f->d_name).c_str());
    closedir(d);
  }
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("over shared memory"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 rows fetched"), std::string::npos) << r.output;
  // The login said it came over shared memory.
  const auto logins = lnatest::frames(*e, lnawire::kProcConnect);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].json.find("ClntIP=Shared Memory"), std::string::npos) << logins[0].json;
}

}  // namespace
