// Locator files of the tests: written as the tests give them, and the
// locator owner, a process that holds a locator file's two lock bytes
// (started without a shell, ended by its id).
#ifndef QLROUTER_TESTS_LOCATORTEST_H
#define QLROUTER_TESTS_LOCATORTEST_H

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "routertest.h"

extern char** environ;

namespace qlrtest {

// Read-only: without write bits, as the read-only attribute makes a file.
inline void writeLocator(const std::string& path, const std::string& text, bool readOnly = false) {
  qxtest::writeFile(path, text);
  if (readOnly) chmod(path.c_str(), 0444);
}

// The locator owner process, ended by its id.
class Owner {
 public:
  Owner(const std::string& file, const std::string& ready) {
    std::vector<std::string> args = {QLRTEST_LOCOWNER, file, ready};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, QLRTEST_LOCOWNER, nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    m_ready = m_pid > 0 && waitFor([&] { return std::filesystem::exists(ready); });
  }
  ~Owner() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool ready() const { return m_ready; }

 private:
  pid_t m_pid = -1;
  bool m_ready = false;
};

}  // namespace qlrtest

#endif  // QLROUTER_TESTS_LOCATORTEST_H
