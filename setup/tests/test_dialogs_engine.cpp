// The setup dialog played from a script against the build's administration
// library and the record-level test engine on loopback (the engine put
// into the communications layer's table as db1). The libraries keep their
// state per process, so this runs in a child of its own.
#include <algorithm>

#include "enginetest.h"
#include "qxtest_child.h"
#include "qxtest_dialoghost.h"

using namespace qlsetuptest;
using namespace qlsetup;

namespace {

class SetupDialogEngineChild : public EngineInstallerTest {};

TEST_F(SetupDialogEngineChild, DISABLED_GoldenTranscriptAgainstTheTestEngine) {
  const std::unique_ptr<qxtest::RlEngine> engine =
      startNamedEngine("db1", "admin-db DEMODATA /q/demo/dict /q/demo/data\nadmin-db Sales /q/sales /q/sales\n");
  ASSERT_TRUE(engine);
  {
    qxtest::ScriptedDialogHost host;
    host.dialog(kDlgSetup, [](qxtest::DialogActions& a) {
      a.type(kIdDsnName, "Sales");
      a.type(kIdServerName, "db1");
      a.click(kIdGetList);
      EXPECT_EQ(a.entries(kIdDatabase), (std::vector<std::string>{"DEMODATA", "Sales"}))
          << "the system database left out";
      EXPECT_EQ(a.text(kIdDatabase), "DEMODATA");
      a.click(kIdOk);
    });
    const bool written = SQLConfigDataSource(reinterpret_cast<HWND>(0x10), ODBC_ADD_DSN, kClientDriver, "\0") != 0;
    EXPECT_TRUE(written);
    EXPECT_EQ(host.joined(),
              "dialog 110 \"Quillet 64-bit ODBC DSN Setup\" opens\n"
              "  type 101 \"Sales\"\n"
              "  type 104 \"db1\"\n"
              "  click 153\n"
              "  click 1\n"
              "dialog 110 ends 1\n");
  }
  const ProgramRun query = runProgram({"/usr/bin/odbcinst", "-q", "-s", "-n", "Sales"});
  EXPECT_EQ(query.output,
            "[Sales]\nDriver=Quillet ODBC Client Interface\nDescription=Quillet ODBC Client Interface\n"
            "ArrayFetchOn=1\nArrayBufferSize=8\nTCPPort=1583\nServerName=db1.1583\nDBQ=DEMODATA\n"
            "TransportHint=TCP:SPX\nTranslationDLL=\nTranslationOption=\nDtTranslate=\n");
  EXPECT_EQ(qlsetup::AdminStop(), 0);
  QXTestHookResolver(nullptr);
  QXComFlushFactoryCache();
}

TEST(SetupDialogEngine, GoldenTranscriptAgainstTheTestEngine) {
  const qxtest::ChildRun run =
      qxtest::runSelf("SetupDialogEngineChild.DISABLED_GoldenTranscriptAgainstTheTestEngine",
                      {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QX_IPC_NAMESPACE=qlsd" + std::to_string(getpid())},
                      {"QX_IPC_NAMESPACE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace
