// Router cases of the routing suites that run in a child copy of the test
// binary (a registry store and a folder of their own): ROUTE_TEST(Suite,
// Name) defines the child's body and the parent test of that suite.
#ifndef QLROUTER_TESTS_ROUTETEST_H
#define QLROUTER_TESTS_ROUTETEST_H

#include "routertest.h"

#define ROUTE_TEST(Suite, Name)                                                          \
  void RouteBody_##Suite##_##Name();                                                     \
  TEST(RouterChild, DISABLED_##Suite##_##Name) {                                         \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name;     \
    RouteBody_##Suite##_##Name();                                                        \
    qlrtest::flushFactories();                                                           \
  }                                                                                      \
  TEST(Suite, Name) { qlrtest::runRouterChild("RouterChild.DISABLED_" #Suite "_" #Name); } \
  void RouteBody_##Suite##_##Name()

namespace qlrtest {

// A child with named objects and pipes of its own (the test engine's and
// the router's meet there, nobody else's).
inline void runRouterEngineChild(const std::string& test) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::filesystem::create_directories(dir.path + "/run");
  std::filesystem::permissions(dir.path + "/run", std::filesystem::perms::owner_all);
  const std::string space = "qlrt" + std::to_string(getpid()) + "x" + dir.path.substr(dir.path.size() - 6);
  const std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLRTEST_CHILD=1",
                                        "QX_REGISTRY_DIR=" + dir.path + "/reg", "QLRTEST_DIR=" + dir.path,
                                        "QX_IPC_NAMESPACE=" + space, "QX_RUN_DIR=" + dir.path + "/run"};
  const qxtest::ChildRun run =
      qxtest::runSelf(test, add, {"QX_REGISTRY_DIR=", "QLRTEST_", "QX_IPC_NAMESPACE=", "QX_RUN_DIR="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace qlrtest

// A ROUTE_TEST whose child meets a test engine.
#define ROUTE_ENGINE_TEST(Suite, Name)                                                     \
  void RouteBody_##Suite##_##Name();                                                       \
  TEST(RouterChild, DISABLED_##Suite##_##Name) {                                           \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name;       \
    RouteBody_##Suite##_##Name();                                                          \
    qlrtest::flushFactories();                                                             \
  }                                                                                        \
  TEST(Suite, Name) { qlrtest::runRouterEngineChild("RouterChild.DISABLED_" #Suite "_" #Name); } \
  void RouteBody_##Suite##_##Name()

#endif  // QLROUTER_TESTS_ROUTETEST_H
