// A unit built without trace calls: its QL_TRACE and QL_DUMP vanish, so the
// process never reads or creates the Diagnostics key.
#undef QX_TRACE_CALLS
#define QX_TRACE_CALLS 0
#include <qlclient/debugtrace.h>

#include "clienttest.h"

using namespace qltest;

TEST(TraceCallsOff, NeitherReadNorCreateTheSettings) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const qxtest::ChildRun run = runChild("TraceOffChild.DISABLED_Calls", dir.path + "/reg", dir.path);
  EXPECT_TRUE(run.passedOne()) << run.output;
}

TEST(TraceOffChild, DISABLED_Calls) {
  ASSERT_FALSE(childDir().empty());
  int evaluated = 0;
  QL_TRACE("QLROUTER", 1, "never %d", ++evaluated);
  QL_DUMP("QLROUTER", 1, "never", &evaluated, sizeof evaluated);
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(DebugGetConfig().state, 1u);
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Diagnostics",
                      u"Trace Level"),
            "<missing>");
}
