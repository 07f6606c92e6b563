// A name service of the tests: the core's lookups of names other than this
// computer's own and numeric addresses are answered "no such host" here, so
// that a test that names a made-up server ("srv") sends no query anywhere.
// Install it with ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService).
#ifndef QX_TESTS_SUPPORT_QXTEST_RESOLVER_H
#define QX_TESTS_SUPPORT_QXTEST_RESOLVER_H

#include <gtest/gtest.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "../../core/src/qxtesthooks.h"

namespace qxtest {

// Only numeric names resolve: no test that installs it asks a name service
// anything (QXTestHookResolver(&qxtest::numericResolver)).
inline int numericResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(node, service, &numeric, result);
}

inline int localOnlyResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  const bool own = node == nullptr || strcasecmp(node, "localhost") == 0 || strcasecmp(node, host) == 0;
  if (own) return getaddrinfo(node, service, hints, result);
  return numericResolver(node, service, hints, result);
}

class NoNameService : public ::testing::Environment {
 public:
  void SetUp() override { QXTestHookResolver(&localOnlyResolver); }
  void TearDown() override { QXTestHookResolver(nullptr); }
};

}  // namespace qxtest

#endif  // QX_TESTS_SUPPORT_QXTEST_RESOLVER_H
