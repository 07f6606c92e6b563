// ConfigDSN's server checks through the build's administration library
// against the record-level test engine on loopback, the engine put into
// the communications layer's table under the name db1. The libraries keep
// their state per process, so this runs in a child of its own.
#include "enginetest.h"
#include "qxtest_child.h"

using namespace qlsetuptest;

namespace {

// The installer's folder and driver without the stand-in administration
// library: the build's own is loaded.
class ConfigDsnEngineChild : public EngineInstallerTest {};

TEST_F(ConfigDsnEngineChild, DISABLED_ChecksAgainstTheTestEngine) {
  // The administration library stays loaded, with the engine in its
  // communications layer's table, while the installer calls.
  const std::unique_ptr<qxtest::RlEngine> engine =
      startNamedEngine("db1", "admin-db DEMODATA /q/demo/dict /q/demo/data\n");
  ASSERT_TRUE(engine);

  const auto configure = [](const std::vector<std::string>& entries) {
    std::string attributes;
    for (const auto& e : entries) attributes += e + '\0';
    attributes += '\0';
    ConfigRun run;
    run.result = SQLConfigDataSource(nullptr, ODBC_ADD_DSN, kClientDriver, attributes.c_str()) != 0;
    for (WORD i = 1; i <= 8; ++i) {
      DWORD code = 0;
      char text[1024] = {};
      WORD length = 0;
      const RETCODE rc = SQLInstallerError(i, &code, text, sizeof text, &length);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      run.errors.emplace_back(code, text);
    }
    return run;
  };
  // A server that nothing answers for.
  ConfigRun run = configure({"DSN=Nowhere", "ServerName=nowhere", "DBQ=DEMODATA"});
  EXPECT_FALSE(run.result);
  ASSERT_FALSE(run.errors.empty());
  EXPECT_EQ(run.errors[0].second,
            "Failed to validate the server address supplied or the server address needed to verify the database "
            "name.");

  run = configure({"DSN=Sales", "ServerName=db1", "DBQ=DEMODATA"});
  EXPECT_TRUE(run.result) << (run.errors.empty() ? "" : run.errors[0].second);
  const ProgramRun query = runProgram({"/usr/bin/odbcinst", "-q", "-s", "-n", "Sales"});
  EXPECT_NE(query.output.find("\nServerName=db1.1583\nDBQ=DEMODATA\n"), std::string::npos) << query.output;
  EXPECT_EQ(qxtest::readFile(odbcFolder() + "/user/odbc.ini").find("Nowhere"), std::string::npos);

  EXPECT_EQ(qlsetup::AdminStop(), 0);
  QXTestHookResolver(nullptr);
  QXComFlushFactoryCache();
}

TEST(ConfigDsnEngine, ChecksAgainstTheTestEngine) {
  const qxtest::ChildRun run =
      qxtest::runSelf("ConfigDsnEngineChild.DISABLED_ChecksAgainstTheTestEngine",
                      {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QX_IPC_NAMESPACE=qlcd" + std::to_string(getpid())},
                      {"QX_IPC_NAMESPACE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace
