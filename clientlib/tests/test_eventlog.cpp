// The event log "qltn.log": header, columns, open counts, the folder and
// appends of several processes.
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/qxlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <regex>
#include <set>

#include "bundletest.h"
#include <python_oracle.h>

using namespace qltest;

namespace {

const char kHeader[] =
    "\xEF\xBB\xBF"
    "Date & Time                 Component       Process  Process Name    Computer Name   Type  Message\r\n"
    "--------------------------- --------------- -------- --------------- --------------- ----- "
    "-------------------------------------------------------------------------\r\n";

class EventLog : public BundleStoreTest {
 protected:
  void SetUp() override {
    BundleStoreTest::SetUp();
    if (HasFatalFailure()) return;
    // Stored with a Windows separator; opened in native form.
    setString(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", wide(dir() + "\\logs"));
  }
  void TearDown() override {
    QXEventLoggerClose(&m_context);
    BundleStoreTest::TearDown();
  }
  std::string logFile() const { return dir() + "/logs/qltn.log"; }
  EventLogContext* m_context = nullptr;
};

std::string padded(std::string text, size_t width) {
  text.resize(width, ' ');
  for (auto& c : text)
    if (c == ' ') c = '_';
  return text;
}

std::string programName() {
  const std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
  return path.substr(path.rfind('/') + 1);
}

std::string hostName() {
  char16_t name[40] = {};
  QXGetHostName(name, 40);
  return narrow(name);
}

}  // namespace

TEST_F(EventLog, ANewFileStartsWithTheHeaderInOneWrite) {
  ASSERT_EQ(QXEventLoggerOpen(&m_context, nullptr, u"ABC", nullptr), 0);
  ASSERT_NE(m_context, nullptr);
  const std::string text = readFile(logFile());
  EXPECT_EQ(text.size(), 269u);
  EXPECT_EQ(text, kHeader);
}

TEST_F(EventLog, APythonReaderFindsEveryColumnWhereTheHeaderPutsIt) {
  ASSERT_EQ(QXEventLoggerOpen(&m_context, nullptr, u"ABC", nullptr), 0);
  EventLogContext* second = nullptr;
  ASSERT_EQ(QXEventLoggerOpen(&second, nullptr, u"ABCDEFGHIJKLMNOPQRST", nullptr), 0);
  EXPECT_EQ(EventLogWrite(m_context, 1, "info one"), 0);
  EXPECT_EQ(EventLogWrite(m_context, 2, "warning"), 0);
  EXPECT_EQ(EventLogWrite(m_context, 3, "other"), 0);
  EXPECT_EQ(EventLogWrite(m_context, 4, "error here"), 0);
  EXPECT_EQ(EventLogWrite(second, 4, "long component"), 0);
  QXMsgBundle* bundle = nullptr;
  ASSERT_EQ(xOpenMessageBundle(u"ClientResourceBundle", &bundle), 0);
  EventLogWriteMessage(m_context, bundle, 2, 243, nullptr, 7);
  EventLogWriteMessage(m_context, nullptr, 4, 0, "%s=%lu", "code", 3000ul);
  xCloseMessageBundle(&bundle);
  QXEventLoggerClose(&second);

  const qxtest::PythonRun run =
      qxtest::runPythonScript(qxtest::sourcePath("clientlib/tests/qltn_columns.py"), {logFile()});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = run.fields();
  std::vector<int> titles;
  std::vector<std::pair<int, int>> dashes;
  std::vector<std::vector<std::string>> rows;
  int bom = -1;
  for (const auto& f : lines) {
    if (f.empty()) continue;
    if (f[0] == "bom") bom = std::stoi(f[1]);
    if (f[0] == "crlf") {
      EXPECT_EQ(f[1], "1");
    }
    if (f[0] == "title") titles.push_back(std::stoi(f[2]));
    if (f[0] == "dash") dashes.emplace_back(std::stoi(f[1]), std::stoi(f[2]));
    if (f[0] == "row") rows.push_back(f);
  }
  EXPECT_EQ(bom, 1);
  EXPECT_EQ(titles, (std::vector<int>{0, 28, 44, 53, 69, 85, 91}));
  EXPECT_EQ(dashes, (std::vector<std::pair<int, int>>{{0, 27}, {28, 15}, {44, 8}, {53, 15}, {69, 15}, {85, 5}, {91, 73}}));
  ASSERT_EQ(rows.size(), 7u);
  const std::string pid = padded(std::to_string(getpid()), 9);
  const std::string process = padded(programName(), 16), host = padded(hostName(), 16);
  const struct {
    const char* component;
    const char* type;
    const char* message;
  } expected[] = {
      {"ABC", "I", "info_one"},
      {"ABC", "W", "warning"},
      {"ABC", "", "other"},
      {"ABC", "E", "error_here"},
      {"ABCDEFGHIJKLMNOP", "E", "long_component"},
      {"ABC", "W", "The_Quillet.SQL_database_login_attempt_failed_with_status_code_7."},
      {"ABC", "E", "code=3000"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(row.size(), 9u);
    EXPECT_NE(row[2][0], '_');  // the time stamp starts the row
    EXPECT_EQ(row[3], padded(expected[i].component, 16));
    EXPECT_EQ(row[4], pid);
    EXPECT_EQ(row[5], process);
    EXPECT_EQ(row[6], host);
    EXPECT_EQ(row[7], padded(expected[i].type, 6));
    EXPECT_EQ(row[8], expected[i].message);
  }
}

TEST_F(EventLog, ASecondOpenOfAFileWithRowsAddsNoHeader) {
  ASSERT_EQ(QXEventLoggerOpen(&m_context, nullptr, u"FIRST", nullptr), 0);
  ASSERT_EQ(EventLogWrite(m_context, 1, "one"), 0);
  QXEventLoggerClose(&m_context);
  const std::string before = readFile(logFile());
  ASSERT_EQ(QXEventLoggerOpen(&m_context, nullptr, u"SECOND", nullptr), 0);
  EXPECT_EQ(readFile(logFile()), before);
  ASSERT_EQ(EventLogWrite(m_context, 1, "two"), 0);
  const std::string after = readFile(logFile());
  EXPECT_EQ(after.find("Date & Time"), 3u);
  EXPECT_EQ(after.find("Date & Time", 4), std::string::npos);
}

TEST_F(EventLog, TwoOpensAndOneCloseLeaveTheLogUsable) {
  ASSERT_EQ(QXEventLoggerOpen(&m_context, u"ClientResourceBundle", nullptr, u"other.log"), 0);
  EventLogContext* const first = m_context;
  ASSERT_EQ(QXEventLoggerOpen(&m_context, nullptr, u"IGNORED", nullptr), 0);
  EXPECT_EQ(m_context, first);
  EXPECT_EQ(EventLogOpenCount(m_context), 2);
  EXPECT_EQ(QXEventLoggerClose(&m_context), 0);
  ASSERT_EQ(m_context, first);
  ASSERT_EQ(EventLogWrite(m_context, 4, "still open"), 0);
  const std::string text = readFile(dir() + "/logs/other.log");
  EXPECT_NE(text.find("UNKNOWN   "), std::string::npos);  // the first open's component
  EXPECT_NE(text.find("still open\r\n"), std::string::npos);
  EXPECT_EQ(QXEventLoggerClose(&m_context), 0);
  EXPECT_EQ(m_context, nullptr);
  EXPECT_EQ(QXEventLoggerClose(&m_context), 0);
  EXPECT_EQ(QXEventLoggerClose(nullptr), 0);
  EXPECT_EQ(EventLogWrite(nullptr, 1, "x"), static_cast<int32_t>(0x80004005u));
  EventLogWriteMessage(nullptr, nullptr, 1, 1, "%s", "dropped");
  EventLogWriteMessage(nullptr, nullptr, 1, 1, nullptr);
}

TEST_F(EventLog, FailedOpensLeaveNothing) {
  EXPECT_EQ(QXEventLoggerOpen(&m_context, u"NoSuchBundle", u"X", nullptr), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(m_context, nullptr);
  writeFile(dir() + "/plain", "x");
  setString(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", wide(dir() + "/plain/logs"));
  EXPECT_EQ(QXEventLoggerOpen(&m_context, nullptr, u"X", nullptr), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(m_context, nullptr);
}

TEST_F(EventLog, TheFolderFallsBackToTheInstallFoldersAndIsWrittenBack) {
  ASSERT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory"), S_OK);
  setString(QX_HKEY_CONFIG_64, kInstallInfoKeys[1], u"InstallDir64", wide(dir() + "\\inst\\"));
  char16_t folder[280] = {};
  ASSERT_EQ(GetEventLogDirectory(folder, 280), 0);
  EXPECT_EQ(narrow(folder), dir() + "/inst/logs");
  EXPECT_TRUE(std::filesystem::is_directory(dir() + "/inst/logs"));
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory"), dir() + "/inst/logs");

  ASSERT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory"), S_OK);
  setString(QX_HKEY_CONFIG_32, kInstallInfoKeys[2], u"InstallData", wide(dir() + "/data"));
  ASSERT_EQ(GetEventLogDirectory(folder, 280), 0);
  EXPECT_EQ(narrow(folder), dir() + "/data/logs");
  EXPECT_TRUE(std::filesystem::is_directory(dir() + "/data/logs"));
}

TEST_F(EventLog, AValueTooLongForTheBufferIsNotOverwritten) {
  const std::string longFolder = dir() + "/" + std::string(300, 'd');
  setString(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", wide(longFolder));
  setString(QX_HKEY_CONFIG_64, kInstallInfoKeys[0], u"InstallData", wide(dir() + "/data"));
  char16_t folder[280] = {};
  ASSERT_EQ(GetEventLogDirectory(folder, 280), 0);
  EXPECT_EQ(narrow(folder), dir() + "/data/logs");
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory"), longFolder);
}

TEST_F(EventLog, CreateDirectoryPathMakesTheMissingParentsAndStops) {
  EXPECT_EQ(CreateDirectoryPath(wide(dir() + "/a/b/c").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir() + "/a/b/c"));
  EXPECT_EQ(CreateDirectoryPath(wide(dir() + "\\a\\b\\c\\").c_str()), 0);
  writeFile(dir() + "/file", "x");
  EXPECT_TRUE(QX_FAILED(CreateDirectoryPath(wide(dir() + "/file/sub/deeper").c_str())));
}

// Another user can neither rewrite the log nor swap its folder, whatever
// umask the process runs under.
TEST_F(EventLog, TheFolderAndTheLogAreTheOwnersWhateverTheUmask) {
  setString(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", wide(dir() + "/open/logs"));
  const mode_t before = umask(0);
  const int32_t opened = QXEventLoggerOpen(&m_context, nullptr, u"ABC", nullptr);
  umask(before);
  ASSERT_EQ(opened, 0);
  EventLogWrite(m_context, QL_EVENTLOG_ERROR, "a row");
  for (const char* folder : {"/open", "/open/logs"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir() + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  struct stat st {};
  ASSERT_EQ(stat((dir() + "/open/logs/qltn.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(EventLog, TwoProcessesAppendingLeaveWholeRows) {
  constexpr int kRows = 500;
  auto writer = [this] {
    return runChild("EventLogChild.DISABLED_AppendRows", storeDir(), dir(), {"QLTEST_ROWS=500"});
  };
  auto a = std::async(std::launch::async, writer);
  auto b = std::async(std::launch::async, writer);
  const qxtest::ChildRun ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.passedOne()) << ra.output;
  ASSERT_TRUE(rb.passedOne()) << rb.output;

  const std::string text = readFile(logFile());
  ASSERT_EQ(text.rfind(kHeader, 0), 0u);
  const std::vector<std::string> lines = splitLines(text.substr(sizeof kHeader - 1));
  ASSERT_EQ(lines.size(), 2u * kRows);
  const std::regex row(R"(^.{28}WRITER {10}(\d+) *.{16}.{16}I {5}row (\d+) (\d+)\r\n$)");
  std::map<std::string, std::set<int>> seen;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    EXPECT_EQ(m[1], m[2]);
    seen[m[1]].insert(std::stoi(m[3]));
  }
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [pid, numbers] : seen) {
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kRows)) << pid;
    EXPECT_EQ(*numbers.rbegin(), kRows - 1);
  }
}

TEST(EventLogChild, DISABLED_AppendRows) {
  ASSERT_FALSE(childDir().empty());
  EventLogContext* context = nullptr;
  ASSERT_EQ(QXEventLoggerOpen(&context, nullptr, u"WRITER", nullptr), 0);
  const int rows = std::stoi(env("QLTEST_ROWS"));
  for (int i = 0; i < rows; ++i) {
    const std::string text = "row " + std::to_string(getpid()) + " " + std::to_string(i);
    ASSERT_EQ(EventLogWrite(context, 1, text.c_str()), 0);
  }
  EXPECT_EQ(QXEventLoggerClose(&context), 0);
}
