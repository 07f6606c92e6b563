// The installer tests: unixODBC's installer of this process with its files
// in a folder of the process's own (ODBCSYSINI and ODBCINI name it; the
// installer keeps the paths for the process once it has read them), the
// driver "Quillet ODBC Client Interface" whose Setup is the build's
// libqlodbcsetup.so and whose Driver is the stand-in driver of the tests,
// and the stand-in administration library in place.
#ifndef QLSETUP_TESTS_INSTALLERTEST_H
#define QLSETUP_TESTS_INSTALLERTEST_H

#include <fcntl.h>
#include <link.h>
#include <odbcinst.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "setuptest.h"

namespace qlsetuptest {

constexpr char kClientDriver[] = "Quillet ODBC Client Interface";

// The process's installer folder: made and named once.
inline const std::string& odbcFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/qlsetup_odbc_XXXXXX";
    if (!mkdtemp(name)) return std::string();
    const std::string dir = name;
    std::filesystem::create_directories(dir + "/user");
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/user/odbc.ini").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(odbcFolder(), ignored);
    });
    return dir;
  }();
  return folder;
}

struct ConfigRun {
  bool result = false;
  std::vector<std::pair<uint32_t, std::string>> errors;  // SQLInstallerError's records
};

// A program's exit code and output (both streams), at most a minute long.
struct ProgramRun {
  int status = -1;
  std::string output;
};

// The sanitizer runtimes of this process, which a program loading the
// sanitized libraries needs loaded first.
inline std::string sanitizerRuntimes() {
  std::string out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        if (name && (std::strstr(name, "libasan.so") || std::strstr(name, "libubsan.so") ||
                     std::strstr(name, "libtsan.so"))) {
          auto* text = static_cast<std::string*>(data);
          if (!text->empty()) *text += ":";
          *text += name;
        }
        return 0;
      },
      &out);
  return out;
}

inline ProgramRun runProgram(const std::vector<std::string>& args) {
  ProgramRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const std::string preload = sanitizerRuntimes();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (!preload.empty()) {
      setenv("LD_PRELOAD", preload.c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// One section of an installer file as its keys and values in file order.
using Section = std::vector<std::pair<std::string, std::string>>;

class InstallerTest : public FakeAdminTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(odbcFolder().empty());
    FakeAdminTest::SetUp();
    if (HasFatalFailure()) return;
    version(1, 0, 10, "LNX ");
    refuse = symbol<FakeAdminRefuseFn>(u"FakeAdminRefuse");
    ASSERT_TRUE(refuse);
    qxtest::writeFile(odbcFolder() + "/odbcinst.ini", std::string("[") + kClientDriver + "]\nDriver=" +
                                                          QLSETUP_STUB_DRIVER + "\nSetup=" + QLSETUP_LIBRARY + "\n");
    setDataSources("");
  }

  // The user's odbc.ini as given; the installer drops what it has cached
  // with the next write it makes, here one that changes nothing.
  void setDataSources(const std::string& text, const std::string& system = "") {
    qxtest::writeFile(userIni(), text);
    qxtest::writeFile(systemIni(), system);
    SQLWritePrivateProfileString("qlsetup-test-none", nullptr, nullptr, "odbc.ini");
    SQLWritePrivateProfileString("qlsetup-test-none", nullptr, nullptr, "odbcinst.ini");
  }

  static std::string userIni() { return odbcFolder() + "/user/odbc.ini"; }
  static std::string systemIni() { return odbcFolder() + "/odbc.ini"; }

  static std::vector<std::pair<uint32_t, std::string>> installerErrors() {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (WORD i = 1; i <= 8; ++i) {
      DWORD code = 0;
      char text[2048] = {};
      WORD length = 0;
      const RETCODE rc = SQLInstallerError(i, &code, text, sizeof text, &length);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      out.emplace_back(code, text);
    }
    return out;
  }

  // SQLConfigDataSource with the entries as its attribute string.
  static ConfigRun config(WORD request, const std::vector<std::string>& entries, HWND window = nullptr) {
    std::string attributes;
    for (const auto& e : entries) attributes += e + '\0';
    attributes += '\0';
    ConfigRun run;
    run.result = SQLConfigDataSource(window, request, kClientDriver, attributes.c_str()) != 0;
    run.errors = installerErrors();
    return run;
  }

  // The sections of the user's (or the system's) odbc.ini, read from the
  // file.
  static std::map<std::string, Section> sections(bool system = false) {
    std::map<std::string, Section> out;
    const std::string text = qxtest::readFile(system ? systemIni() : userIni());
    std::string current;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      if (line.front() == '[' && line.back() == ']') {
        current = line.substr(1, line.size() - 2);
        out[current];
      } else {
        const size_t eq = line.find('=');
        out[current].emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
      }
    }
    return out;
  }

  // The servers the administration library was asked to connect to.
  std::vector<std::string> connections() {
    std::vector<std::string> out;
    for (const FakeAdminRequest* r : requestsOf("DBUConnect"))
      out.emplace_back(reinterpret_cast<const char*>(r->bytes), r->sendSize);
    return out;
  }

  FakeAdminRefuseFn refuse = nullptr;
};

}  // namespace qlsetuptest

#endif  // QLSETUP_TESTS_INSTALLERTEST_H
