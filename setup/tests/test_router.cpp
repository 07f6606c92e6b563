// The router binding over the build's router: loaded by the first call,
// unloaded by a successful stop that leaves no client.
#include <qlrouter/qlrouter.h>
#include <qlutilui/qlutilui.h>

#include "qxtest_child.h"
#include "setuptest.h"

using namespace qlsetuptest;
using namespace qlsetup;

namespace {

class SetupRouterStop : public SetupTest {};

// A successful stop that leaves no client unloads the router; other
// operations keep it. Run in a child of its own, where it was never loaded.
TEST_F(SetupRouterStop, DISABLED_StopChild) {
  CvnxIDClientAttrib client{};
  initCvnxIDClientAttrib(&client, nullptr);
  uint8_t posBlock[128] = {};
  std::vector<uint8_t> data(75);
  uint32_t length = 75;
  uint32_t keyLength = 0;
  ASSERT_EQ(RouterCall(26, posBlock, data.data(), &length, 75, nullptr, &keyLength, 0, 0, &client), 0);
  EXPECT_TRUE(RouterLoaded());
  EXPECT_EQ(RouterUseCount(), 0);
  length = 0;
  ASSERT_EQ(RouterCall(25, posBlock, nullptr, &length, 0, nullptr, &keyLength, 0, 0, &client), 0);
  EXPECT_FALSE(RouterLoaded());
  // Loaded again on the next call.
  length = 75;
  EXPECT_EQ(RouterCall(26, posBlock, data.data(), &length, 75, nullptr, &keyLength, 0, 0, &client), 0);
  EXPECT_TRUE(RouterLoaded());
}

TEST(SetupRouter, AStopWithoutClientsUnloadsTheRouter) {
  // The child's leak check sees whatever the unloaded router left behind.
  const qxtest::ChildRun run =
      qxtest::runSelf("SetupRouterStop.DISABLED_StopChild", {"GTEST_ALSO_RUN_DISABLED_TESTS=1"}, {"LSAN_OPTIONS="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace
