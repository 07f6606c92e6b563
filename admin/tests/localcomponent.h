// The local administration component of the tests (qltest_adminlocal),
// started without a shell in the child's folder and ended by pid.
#ifndef QLADMIN_TESTS_LOCALCOMPONENT_H
#define QLADMIN_TESTS_LOCALCOMPONENT_H

#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admintest.h"

namespace qlatest {

inline const char kEnginePipe[] = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";
inline const char kWorkstation[] = "ZCVNX/CLNT/SESSION/BUFFER";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The local component, ended by pid.
struct Component {
  pid_t pid = -1;
  std::string log;
  ~Component() { end(); }
  void end() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      qxtest::exitCodeOf(pid);
    }
    pid = -1;
  }
  // The message codes the component saw on a channel, in order.
  std::string codes(const std::string& channel) const {
    std::istringstream in(readFile(log));
    std::string out, name, code;
    while (in >> name >> code)
      if (name == channel) out += (out.empty() ? "" : ",") + code;
    return out;
  }
};

inline std::unique_ptr<Component> startComponent(std::vector<std::string> args, const std::string& script = "") {
  auto c = std::make_unique<Component>();
  static int n = 0;
  const std::string tag = childDir() + "/component" + std::to_string(++n);
  c->log = tag + ".log";
  args.insert(args.begin(), QLATEST_ADMINLOCAL);
  args.insert(args.end(), {"--log", c->log});
  if (!script.empty()) {
    std::ofstream(tag + ".script") << script;
    args.insert(args.end(), {"--script", tag + ".script"});
  }
  std::string error;
  const std::string said = qxtest::spawnEngine(
      args, tag + ".err", [](const std::string& s) { return s.find('\n') != std::string::npos; }, &c->pid, &error);
  EXPECT_NE(said.find("READY"), std::string::npos) << error << readFile(tag + ".err");
  return c;
}

}  // namespace qlatest

#endif  // QLADMIN_TESTS_LOCALCOMPONENT_H
