// Child runs of the driver's tests: a temporary folder that is ODBCSYSINI
// (odbcinst.ini and the system odbc.ini), holds the user odbc.ini (ODBCINI)
// and the registry store (QX_REGISTRY_DIR), and a namespace of named
// objects of its own: a local engine that one test publishes is never
// found by another running beside it.
#ifndef QLODBC_ODBCTEST_H
#define QLODBC_ODBCTEST_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "python_oracle.h"
#include "qxtest_child.h"
#include "qxtest_resolver.h"
#include "../../core/src/qxtesthooks.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qlodbctest {

inline const char* childDir() { return std::getenv("QLODBC_CHILD_DIR"); }

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program's exit code and standard output.
inline std::pair<int, std::string> runProgram(const std::vector<std::string>& args) {
  int out = -1;
  const pid_t pid = qxtest::spawnProgram(args, &out);
  std::string text;
  if (pid <= 0) return {-1, text};
  char buf[4096];
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out);
  return {qxtest::exitCodeOf(pid), text};
}

// The children's name service: numeric names and "localhost" (loopback)
// only, so that no name a test uses ever goes to DNS, whatever the
// machine's hosts file holds.
inline int loopbackResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (node && strcasecmp(node, "localhost") == 0) node = hints && hints->ai_family == AF_INET6 ? "::1" : "127.0.0.1";
  return qxtest::numericResolver(node, service, hints, result);
}

// A loopback port that nobody listens on (bound once, then closed).
inline uint16_t closedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

inline void runChild(const std::string& test) {
  qxtest::TempDir dir("qlodbc");
  ASSERT_TRUE(dir.valid());
  const std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLODBC_CHILD_DIR=" + dir.path(),
                                        "ODBCSYSINI=" + dir.path(), "ODBCINI=" + dir.file("odbc.ini"),
                                        "QX_REGISTRY_DIR=" + dir.file("reg"),
                                        qxtest::childIpcNamespace("qlod", test)};
  const qxtest::ChildRun run = qxtest::runSelf(
      test, add, {"QX_REGISTRY_DIR=", "ODBCSYSINI=", "ODBCINI=", "ODBCINSTINI=", "QLODBC_", "QX_IPC_NAMESPACE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace qlodbctest

// A test whose body runs in a child with a folder of its own (`dir`).
#define ODBC_CHILD_TEST(Suite, Name)                                          \
  void OdbcBody_##Suite##_##Name(const std::string& dir);                     \
  TEST(Suite##Child, DISABLED_##Name) {                                       \
    if (qlodbctest::childDir() == nullptr) GTEST_SKIP() << "runs in a child"; \
    QXTestHookResolver(&qlodbctest::loopbackResolver);                        \
    OdbcBody_##Suite##_##Name(qlodbctest::childDir());                        \
  }                                                                           \
  TEST(Suite, Name) { qlodbctest::runChild(#Suite "Child.DISABLED_" #Name); } \
  void OdbcBody_##Suite##_##Name(const std::string& dir)

#endif  // QLODBC_ODBCTEST_H
