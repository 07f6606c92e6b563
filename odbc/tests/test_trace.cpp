// Trace channels opened from a data source's settings in odbc.ini, and the
// password mask.
#include <qlodbcbase/trace.h>

#include <gtest/gtest.h>

#include "odbctest.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {
// Checks that trace channels find their level, output file and options in odbc.ini, and that
// password values are masked before text is written. The channel tests first write an ini file,
// then open channels by section name, send lines through them, close them and compare the whole
// output file. A section's own entries win over those of the section Trace, which fills in what
// the section leaves out. Closing comes before reading, and several tests end by checking that no
// channel is still counted as open.
constexpr const char kOdbcIni[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI";

// dsnExtra lands at the end of the file, so it can add entries to SalesDb or start further
// sections; traceExtra stays inside Trace.
void writeIni(const std::string& dir, const std::string& dsnExtra, const std::string& traceExtra = "") {
  qlodbctest::writeFile(dir + "/odbc.ini", "[Trace]\nOdbcTrace = 0x2\nTraceOutput = " + dir + "/odbc.trc\n" +
                                               traceExtra + "\n[SalesDb]\nServerName = db1\n" + dsnExtra);
}
}  // namespace

ODBC_CHILD_TEST(DriverTrace, ConnectionsOfOneDataSourceShareOneFile) {
  writeIni(dir, "");
  uint32_t level1 = 0, level2 = 0;
  TraceChannel* a = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level1);
  TraceChannel* b = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(level1, 2u) << "level 0x2 from the section Trace";
  EXPECT_EQ(level2, 2u);
  TraceEnter(a, "SQLConnect(0x%016lx)", 0x1234ul);
  TraceMsg(b, "detail %d", 5);
  // Closing one channel must not end output for the other: the return line written through b
  // afterwards is still expected in the shared file.
  TraceClose(a);
  // The return code is printed as an unsigned 32-bit number, so -1 reads 4294967295.
  TraceReturn(b, "SQLConnect", -1);
  TraceClose(b);
  EXPECT_EQ(TraceOpenCount(), 0u);
  EXPECT_EQ(qlodbctest::readFile(dir + "/odbc.trc"),
            ">SQLConnect(0x0000000000001234)\n detail 5\n<SQLConnect returned 4294967295\n");
  TraceMsg(nullptr, "nothing %d", 1);  // no channel: nothing happens
}

// unixODBC keeps what it read of an ini file until its time stamp moves:
// each case writes its file once, with a section per variant.
ODBC_CHILD_TEST(DriverTrace, AppendsUnlessTraceAppendSaysNo) {
  writeIni(dir, "[Truncating]\nTraceAppend = no\n");
  qlodbctest::writeFile(dir + "/odbc.trc", "old\n");
  uint32_t level = 0;
  TraceChannel* c = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level);
  ASSERT_NE(c, nullptr);
  TraceMsg(c, "new");
  TraceClose(c);
  EXPECT_EQ(qlodbctest::readFile(dir + "/odbc.trc"), "old\n new\n");
  // Truncating has only TraceAppend of its own; level and output path come from Trace, so this
  // open empties the same file that was just appended to.
  c = TraceOpen(kOdbcIni, "Truncating", "OdbcTrace", &level);
  ASSERT_NE(c, nullptr);
  TraceMsg(c, "fresh");
  TraceClose(c);
  EXPECT_EQ(qlodbctest::readFile(dir + "/odbc.trc"), " fresh\n");
}

ODBC_CHILD_TEST(DriverTrace, At256OpenChannelsTheNextIsNone) {
  writeIni(dir, "");
  std::vector<TraceChannel*> open;
  uint32_t level = 0;
  for (uint32_t i = 0; i < kTraceChannels; ++i) {
    TraceChannel* c = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level);
    ASSERT_NE(c, nullptr) << i;
    open.push_back(c);
  }
  EXPECT_EQ(TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level), nullptr);
  TraceClose(open.back());
  open.pop_back();
  TraceChannel* again = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level);
  EXPECT_NE(again, nullptr) << "a closed slot is free again";
  open.push_back(again);
  for (TraceChannel* c : open) TraceClose(c);
  EXPECT_EQ(TraceOpenCount(), 0u);
}

ODBC_CHILD_TEST(DriverTrace, LevelZeroEmptyOutputAndUnwritableFile) {
  qlodbctest::writeFile(dir + "/odbc.ini",
                        "[Trace]\nOdbcTrace = 010\n[Off]\nOdbcTrace = 0\n[Silent]\nServerName = x\n"
                        "[Unwritable]\nTraceOutput = " + dir + "/no/such/folder.trc\n");
  // Starts at a value no section holds, so the 0 below proves the level is stored even when no
  // channel is returned.
  uint32_t level = 9;
  EXPECT_EQ(TraceOpen(kOdbcIni, "Off", "OdbcTrace", &level), nullptr);
  EXPECT_EQ(level, 0u);
  TraceChannel* c = TraceOpen(kOdbcIni, "Silent", "OdbcTrace", &level);
  ASSERT_NE(c, nullptr) << "no output: a channel whose lines go nowhere";
  EXPECT_EQ(level, 8u) << "octal";
  TraceMsg(c, "dropped");
  // The level 8 inherited from Trace would allow a channel; the missing folder is what makes this
  // open fail.
  EXPECT_EQ(TraceOpen(kOdbcIni, "Unwritable", "OdbcTrace", &level), nullptr);
  TraceClose(c);
  EXPECT_EQ(TraceOpenCount(), 0u);
}

ODBC_CHILD_TEST(DriverTrace, DebugOutputGoesToStandardError) {
  qlodbctest::writeFile(dir + "/odbc.ini", "[Trace]\nOdbcTrace = 1\nTraceOutput = DEBUG\n[SalesDb]\nServerName = x\n");
  const std::string file = dir + "/stderr.txt";
  // Keeps the real standard error so that it can be put back once the channel has written to the
  // file.
  const int saved = dup(2);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  uint32_t level = 0;
  TraceChannel* c = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level);
  const std::string longText(400, 'x');
  TraceMsg(c, "%s", longText.c_str());
  TraceClose(c);
  dup2(saved, 2);
  close(saved);
  // Checked only after descriptor 2 is restored, since a failed assertion returns at once and
  // would leave it redirected.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(qlodbctest::readFile(file), " " + longText + "\n");
}

ODBC_CHILD_TEST(DriverTrace, TimeStampsFollowTheLine) {
  writeIni(dir, "", "Time = 1\n");
  uint32_t level = 0;
  TraceChannel* c = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level);
  ASSERT_NE(c, nullptr);
  TraceReturn(c, "SQLFetch", -1);
  TraceClose(c);
  const std::string line = qlodbctest::readFile(dir + "/odbc.trc");
  EXPECT_TRUE(std::regex_match(line, std::regex("<SQLFetch returned 4294967295:  [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{1,3}\n")))
      << line;
}

ODBC_CHILD_TEST(DriverTrace, TracedConnectionStringsShowNoPassword) {
  writeIni(dir, "");
  uint32_t level = 0;
  TraceChannel* c = TraceOpen(kOdbcIni, "SalesDb", "OdbcTrace", &level);
  ASSERT_NE(c, nullptr);
  // The second password holds a semicolon inside braces, so its value ends at the closing brace:
  // both come out as a single star and DATABASE stays readable.
  const std::string in = "DSN=SalesDb;UID=ann;PWD=secret;PWD={a;b};DATABASE=demo";
  TraceMaskedText(c, "SQLDriverConnect: ", in.data(), static_cast<int64_t>(in.size()));
  TraceClose(c);
  EXPECT_EQ(qlodbctest::readFile(dir + "/odbc.trc"), " SQLDriverConnect: DSN=SalesDb;UID=ann;PWD=*;PWD=*;DATABASE=demo\n");
}

TEST(DriverTrace, MaskReplacesEveryPasswordValue) {
  // A keyword counts when it ends in PWD, in either case, so NEWPWD matches and PWDX does not.
  // Without braces the value runs to the next semicolon or the end, which swallows "and a=1" too.
  // In braces a doubled }} belongs to the value: {a}}b;c} is masked as one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DSN=x;UID=u;PWD=secret;", "DSN=x;UID=u;PWD=*;"},
      {"PWD={a;b};X=1", "PWD=*;X=1"},
      {"PWD={a}}b;c};Y=2", "PWD=*;Y=2"},
      {"NEWPWD=zz;pwd = s", "NEWPWD=*;pwd = *"},
      {"DtPwd=k", "DtPwd=*"},
      {"PWDX=1;UPWDX=2;PW=3", "PWDX=1;UPWDX=2;PW=3"},
      {"select * from t where PWD='x' and a=1", "select * from t where PWD=*"},
      {"PWD=", "PWD=*"},
      {"no secrets here", "no secrets here"},
  };
  // The length -3 is SQL_NTS: the text runs to its terminating zero.
  for (const auto& [in, want] : cases) EXPECT_EQ(MaskSecrets(in.c_str(), -3), want) << in;
  // An explicit length: nothing past it is read.
  const char unterminated[] = {'P', 'W', 'D', '=', 'a', 'b', 'X', 'X'};
  EXPECT_EQ(MaskSecrets(unterminated, 6), "PWD=*");
  EXPECT_EQ(MaskSecrets(nullptr, 0), "");
}
