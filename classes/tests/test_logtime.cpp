// The text of log time stamps in the user's locale. The core takes its
// locale from the environment once, so each locale runs in a child process
// of this binary, which compares with Python formatting the same dates in
// the same environment.
#include <gtest/gtest.h>

#include "qxtest_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/log/LogEntry.h>

#include <python_oracle.h>

#include "qxtest_text.h"

extern char** environ;

using qx::ResultException;
using qx::String;
using qx::log::TimeStamp;

namespace {

std::string utf8(const String& s) {
  const char* bytes = s.getBytes(u"UTF-8");
  return bytes ? std::string(bytes) : std::string();
}

// year, month, day of week as the record holds it, day, hour, minute, second.
const STRUCT_QX_TIME kDates[] = {
    {2024, 3, 2, 5, 15, 4, 5, 678},   // a month name with a non-ASCII letter in German
    {1999, 12, 5, 31, 23, 59, 59, 0},  // décembre
    {2000, 2, 2, 29, 0, 0, 0, 0},      // leap day
    {2031, 8, 0, 14, 9, 30, 0, 0},     // a Thursday whose record says Sunday
    {1970, 1, 4, 1, 12, 0, 1, 999},
};

// The locales the children run under.
const char* const kLocales[] = {"C", "en_US.UTF-8", "de_DE.UTF-8", "de_DE.ISO-8859-1", "fr_FR.ISO-8859-1", "ja_JP.UTF-8"};

// One line per date: the short form, a tab, the long form; each followed
// by the time as Python formats it in the locale of the environment
// (LC_ALL). One python3 run answers for every locale of kLocales, and the
// children of one test run share its answers.
std::vector<std::string> pythonLines() {
  std::string program = "import locale,datetime\nfor n in [";
  for (const char* name : kLocales) program += "'" + std::string(name) + "',";
  program +=
      "]:\n"
      " print('== '+n)\n"
      " try: locale.setlocale(locale.LC_ALL,n)\n"
      " except locale.Error as e:\n"
      "  print(e)\n"
      "  continue\n"
      " for a in [";
  for (const STRUCT_QX_TIME& d : kDates) {
    program += "(" + std::to_string(d.wYear) + "," + std::to_string(d.wMonth) + "," + std::to_string(d.wDay) + "," +
               std::to_string(d.wHour) + "," + std::to_string(d.wMinute) + "," + std::to_string(d.wSecond) + "),";
  }
  program +=
      "]:\n"
      "  d=datetime.datetime(*a)\n"
      "  print(d.strftime('%x')+' '+d.strftime('%X')+'\\t'+d.strftime('%A, %d %B %Y')+' '+d.strftime('%X'))\n";
  qxtest::PythonOptions options;
  options.mergeErrors = true;
  options.env = {"PYTHONIOENCODING=utf-8"};
  const qxtest::PythonRun run = qxtest::pythonCached(program, {}, options);
  const std::string header = "== " + qxtest::env("LC_ALL");
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : run.lines()) {
    if (line.rfind("== ", 0) == 0) inside = line == header;
    else if (inside || run.status != 0) lines.push_back(line);
  }
  return lines;
}

bool inChild() { return qxtest::hasEnv("QX_LOGTIME_CHILD"); }

// Runs LogTimeStampChild.Matches with LC_ALL set to the locale and the
// extra variable given; expects it to run and pass.
void runChild(const char* lcAll, const char* extra = nullptr) {
  locale_t probe = newlocale(LC_ALL_MASK, lcAll, nullptr);
  ASSERT_NE(probe, nullptr) << "the locale " << lcAll << " must be generated on this machine";
  freelocale(probe);
  std::vector<std::string> add = {std::string("LC_ALL=") + lcAll, "QX_LOGTIME_CHILD=1"};
  if (extra != nullptr) add.push_back(extra);
  const qxtest::ChildRun run = qxtest::runSelf("LogTimeStampChild.Matches", add, {"LC_", "LANG=", "LANGUAGE=", "QX_ANSI_CODEPAGE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace

TEST(LogTimeStamp, PlainCLocale) { runChild("C"); }
TEST(LogTimeStamp, UsEnglish) { runChild("en_US.UTF-8"); }
TEST(LogTimeStamp, GermanUtf8) { runChild("de_DE.UTF-8"); }
// The C library writes Latin-1 here: decoded with the default encoding.
TEST(LogTimeStamp, GermanLatin1) { runChild("de_DE.ISO-8859-1"); }
TEST(LogTimeStamp, FrenchLatin1) { runChild("fr_FR.ISO-8859-1"); }
TEST(LogTimeStamp, JapaneseUtf8) { runChild("ja_JP.UTF-8"); }
// An ANSI code page other than the locale's codeset: the core hands the
// text over in the code page, not in the bytes the C library wrote.
TEST(LogTimeStamp, CodePageOtherThanLocaleCodeset) { runChild("de_DE.ISO-8859-1", "QX_ANSI_CODEPAGE=65001"); }

TEST(LogTimeStampChild, Matches) {
  if (!inChild()) GTEST_SKIP() << "runs in a child process under its own locale";
  std::vector<std::string> expected = pythonLines();
  ASSERT_EQ(expected.size(), std::size(kDates)) << (expected.empty() ? "" : expected[0]);
  for (size_t i = 0; i < std::size(kDates); ++i) {
    TimeStamp stamp(kDates[i]);
    std::string got = utf8(stamp.toString(false)) + "\t" + utf8(stamp.toString(true));
    EXPECT_EQ(got, expected[i]) << "date " << i;
    // The object root's text form is the short one.
    EXPECT_EQ(utf8(stamp.toString()), utf8(stamp.toString(false)));
  }
  // The core formats in its own locale: the process's stays C.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

TEST(LogTimeStamp, RecordsThatAreNoDateOrTime) {
  const STRUCT_QX_TIME bad[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0},  // no leap year
      {1900, 2, 0, 29, 0, 0, 0, 0},  // nor is 1900
      {2024, 13, 0, 1, 0, 0, 0, 0},  {2024, 0, 0, 1, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0},  {2024, 4, 0, 0, 0, 0, 0, 0},
      {2024, 4, 0, 1, 24, 0, 0, 0},  {2024, 4, 0, 1, 0, 60, 0, 0},
      {2024, 4, 0, 1, 0, 0, 60, 0},  {2024, 4, 0, 1, 0, 0, 0, 1000},
  };
  for (const STRUCT_QX_TIME& t : bad) {
    for (bool longDate : {false, true}) {
      try {
        TimeStamp(t).toString(longDate);
        ADD_FAILURE() << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour << ":" << t.wMinute << ":"
                      << t.wSecond << "." << t.wMilliseconds;
      } catch (const ResultException& e) {
        EXPECT_EQ(e.getResult(), E_INVALIDARG);
      }
    }
  }
  // The last day of a leap February and the edges of the day are fine.
  const STRUCT_QX_TIME good[] = {{2000, 2, 2, 29, 23, 59, 59, 999}, {2024, 12, 2, 31, 0, 0, 0, 0}};
  for (const STRUCT_QX_TIME& t : good) EXPECT_NO_THROW(TimeStamp(t).toString(true));
}

TEST(LogTimeStamp, CoreFormatBufferLimits) {
  const STRUCT_QX_TIME t = {2024, 3, 2, 5, 15, 4, 5, 0};
  char full[200];
  ASSERT_EQ(QXTimeFormatTimeA(&t, full, sizeof full), S_OK);
  size_t length = std::char_traits<char>::length(full);
  ASSERT_GT(length, 0u);
  // The text and its terminator must fit; a shorter buffer stays untouched.
  std::vector<char> exact(length + 1, 'x');
  EXPECT_EQ(QXTimeFormatTimeA(&t, exact.data(), static_cast<uint32_t>(exact.size())), S_OK);
  EXPECT_EQ(std::string(exact.data()), std::string(full));
  std::vector<char> tight(length, 'x');
  EXPECT_EQ(QXTimeFormatTimeA(&t, tight.data(), static_cast<uint32_t>(tight.size())), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string(tight.begin(), tight.end()), std::string(length, 'x'));
  EXPECT_EQ(QXTimeFormatDateA(&t, QX_TRUE16, full, 0), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(QXTimeFormatDateA(nullptr, QX_FALSE16, full, sizeof full), E_POINTER);
  EXPECT_EQ(QXTimeFormatTimeA(&t, nullptr, 10), E_POINTER);
}
