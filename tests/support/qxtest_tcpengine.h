// A test engine on TCP loopback with no transport mode of its own, as the
// network-layer tests start it: a failed start is a test failure (nullptr).
#ifndef QXTEST_TCPENGINE_H
#define QXTEST_TCPENGINE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qxtest_rlengine.h"

namespace qxtest {

inline std::unique_ptr<RlEngine> startTcpEngine(const std::string& dir, const std::string& version,
                                                const std::string& script) {
  RlEngineConfig c;
  c.mode = "none";
  c.tcp = true;
  c.version = version;
  c.script = script;
  std::string error;
  auto e = RlEngine::start(c, dir, &error);
  EXPECT_TRUE(e) << error;
  return e;
}

}  // namespace qxtest

#endif  // QXTEST_TCPENGINE_H
