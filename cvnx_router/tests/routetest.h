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

#endif  // QLROUTER_TESTS_ROUTETEST_H
