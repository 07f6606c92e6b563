// The installer tests: unixODBC's installer of this process with its files
// in a folder of the process's own (ODBCSYSINI and ODBCINI name it; the
// installer keeps the paths for the process once it has read them), the
// driver "Quillet ODBC Client Interface" whose Setup is the build's
// libqlodbcsetup.so and whose Driver is the stand-in driver of the tests,
// and the stand-in administration library in place.
#ifndef QLSETUP_TESTS_INSTALLERTEST_H
#define QLSETUP_TESTS_INSTALLERTEST_H

#include <odbcinst.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "managertest.h"
#include "setuptest.h"

namespace qlsetuptest {

constexpr char kClientDriver[] = "Quillet ODBC Client Interface";

// The process's installer folder: made and named once, removed at exit.
struct OdbcFolder {
  const qxtest::TempDir folder{"qlsetup_odbc"};
  std::string path;
  OdbcFolder() {
    if (!folder.valid()) return;
    path = folder.path();
    std::filesystem::create_directories(path + "/user");
    setenv("ODBCSYSINI", path.c_str(), 1);
    setenv("ODBCINI", (path + "/user/odbc.ini").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
  }
};

inline const std::string& odbcFolder() {
  static const OdbcFolder folder;
  return folder.path;
}

struct ConfigRun {
  bool result = false;
  std::vector<std::pair<uint32_t, std::string>> errors;  // SQLInstallerError's records
};

// A program with its exit code and output (both streams), at most a
// minute long, as the driver's tests run them.
using ProgramRun = managertest::Run;
inline ProgramRun runProgram(const std::vector<std::string>& args) { return managertest::run(args); }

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
