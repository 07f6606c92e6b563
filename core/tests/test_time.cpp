// The date-time record and its conversions. Zone-dependent checks run in a
// child copy of this binary with TZ set, and compare with Python's time
// module (the same C library underneath) in that zone.
#include <qxcore/qxsystem.h>

#include <gtest/gtest.h>

#include "qxtest_child.h"
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <python_oracle.h>

extern char** environ;

namespace {

// Only the presence of this variable counts, not its value. It lets the zone tests skip themselves
// in the parent, whose zone is not under control, and keeps a child from starting children of its
// own.
const char* const kChildFlag = "QX_TIME_TEST_CHILD";

// Runs this binary's TimeZoneChild tests with TZ set.
qxtest::ChildRun runChildInZone(const char* zone) {
  // Appended, not added up: GCC 12 sees a bogus overflow in the sums here.
  std::vector<std::string> add(2);
  add[0].append("TZ=").append(zone);
  add[1].append(kChildFlag).append("=1");
  return qxtest::runSelf("TimeZoneChild.*", add, {"TZ="});
}

bool inChild() { return std::getenv(kChildFlag) != nullptr; }

// Casts and stores the fields without checking or normalising them. The day of week stays 0 unless
// given, so a test that compares whole records has to pass it.
STRUCT_QX_TIME record(int y, int mo, int d, int h, int mi, int s, int ms = 0, int dow = 0) {
  STRUCT_QX_TIME t;
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(mo);
  t.wDayOfWeek = static_cast<uint16_t>(dow);
  t.wDay = static_cast<uint16_t>(d);
  t.wHour = static_cast<uint16_t>(h);
  t.wMinute = static_cast<uint16_t>(mi);
  t.wSecond = static_cast<uint16_t>(s);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  return t;
}

// Dates in both seasons, around the transitions of both zones, in the
// transition gap and overlap, at the edges of the supported range.
const int kDates[][6] = {
    {1970, 1, 1, 0, 0, 0},   {1970, 1, 1, 1, 0, 0},   {1970, 1, 2, 12, 0, 0}, {2000, 2, 29, 23, 59, 59},
    {2021, 1, 15, 12, 0, 0}, {2021, 7, 1, 12, 0, 0},  {2021, 3, 28, 1, 59, 59}, {2021, 3, 28, 3, 0, 0},
    {2021, 3, 28, 2, 30, 0}, {2021, 3, 14, 1, 59, 59}, {2021, 3, 14, 3, 0, 0}, {2021, 3, 14, 2, 30, 0},
    {2021, 10, 31, 1, 30, 0}, {2021, 10, 31, 3, 30, 0}, {2021, 11, 7, 0, 30, 0}, {2021, 11, 7, 2, 30, 0},
    {2026, 12, 24, 18, 0, 0}, {2026, 6, 21, 6, 30, 15}, {2038, 1, 19, 3, 14, 8}, {2100, 8, 1, 0, 0, 0},
    {2999, 12, 31, 12, 0, 0}, {3000, 12, 31, 10, 0, 0},
};

// 1616893199 and 1616893200 lie on either side of Berlin's spring change in 2021, 1615705199 and
// 1615705200 on either side of New York's. 2147483647 and 2147483648 straddle the end of a signed
// 32-bit count. 32535215999 is the last second accepted; RangeEndsFailAndLeaveTheRecordZeroed
// expects the next one to fail.
const int64_t kSeconds[] = {0,          1,          86399,      951868799,  1000000000, 1616893199,
                            1616893200, 1615705199, 1615705200, 1635640199, 1635640200, 1636261199,
                            1636261200, 1782000000, 2147483647, 2147483648, 4102444800, 32535215999};

// Python's answers for the zone of this process, from one interpreter run:
// part 0 the local time of each of kSeconds, part 1 mktime of each of
// kDates with its daylight state, part 2 the zone now.
std::string zoneAnswers(int part) {
  // Filled on the first call and kept, so the tests of one process share a single interpreter run.
  static const std::vector<std::string> parts = [] {
    std::ostringstream script;
    script << "import time\nfor t in [";
    for (int64_t s : kSeconds) script << s << ",";
    // Python counts weekdays from Monday as 0 while the record counts from Sunday as 0: Sunday 6
    // becomes 0, Monday 0 becomes 1.
    script << "]:\n  x = time.localtime(t)\n"
              "  print(x.tm_year, x.tm_mon, x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec, (x.tm_wday + 1) % 7)\n"
              "print('--')\nfor d in [";
    for (const auto& d : kDates) script << "(" << d[0] << "," << d[1] << "," << d[2] << "," << d[3] << "," << d[4] << "," << d[5] << "),";
    // The final -1 leaves it to mktime to find whether daylight time applies on that date. The
    // offset is negated because tm_gmtoff is positive east of Greenwich and the bias positive west
    // of it: Berlin in winter gives -3600.
    script << "]:\n  t = int(time.mktime(d + (0, 0, -1)))\n"
              "  print(t, time.localtime(t).tm_isdst)\n"
              "print('--')\nx = time.localtime()\nprint(-x.tm_gmtoff, x.tm_isdst, time.tzname[0], time.tzname[1])\n";
    const qxtest::PythonRun run = qxtest::runPython(script.str());
    // An ASSERT cannot be used here, as it returns without a value and this lambda returns the
    // parts.
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> out(1);
    for (const std::string& line : run.lines()) {
      if (line == "--") out.emplace_back();
      else out.back() += line + "\n";
    }
    // A failed run may print fewer parts. Padding with empty ones keeps the index valid, and the
    // callers then fail when they try to read a number.
    out.resize(3);
    return out;
  }();
  return parts[static_cast<size_t>(part)];
}

}  // namespace

TEST(TimeRecord, FromTmCopiesFieldsWithoutNormalising) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  // Years count from 1900 and months from 0 in struct tm, so 112 becomes 2012 and month 13 becomes
  // 14.
  tm.tm_year = 112;
  tm.tm_mon = 13;  // out of range on purpose: copied, not normalised
  tm.tm_mday = 40;
  tm.tm_hour = 25;
  tm.tm_min = 61;
  tm.tm_sec = 62;
  tm.tm_wday = 6;
  tm.tm_isdst = 1;
  STRUCT_QX_TIME t;
  // The junk shows up any field left unwritten, including the milliseconds, which struct tm lacks
  // and which must come out as 0.
  std::memset(&t, 0xAB, sizeof t);
  ASSERT_EQ(QXTimeFromTM(&tm, &t), QX_S_OK);
  EXPECT_EQ(t.wYear, 2012);
  EXPECT_EQ(t.wMonth, 14);
  EXPECT_EQ(t.wDay, 40);
  EXPECT_EQ(t.wHour, 25);
  EXPECT_EQ(t.wMinute, 61);
  EXPECT_EQ(t.wSecond, 62);
  EXPECT_EQ(t.wDayOfWeek, 6);
  EXPECT_EQ(t.wMilliseconds, 0);
}

TEST(TimeRecord, ToTmAndBackKeepsEveryFieldButMilliseconds) {
  const STRUCT_QX_TIME cases[] = {record(2012, 2, 29, 23, 59, 58, 999, 3), record(1970, 1, 1, 0, 0, 0, 0, 4),
                                  record(2999, 12, 31, 12, 30, 1, 5, 2)};
  for (const auto& in : cases) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_yday = 777;  // the day of year is not the conversion's business
    ASSERT_EQ(QXTimeToTM(&in, &tm), QX_S_OK);
    EXPECT_EQ(tm.tm_year, in.wYear - 1900);
    EXPECT_EQ(tm.tm_mon, in.wMonth - 1);
    EXPECT_EQ(tm.tm_mday, in.wDay);
    EXPECT_EQ(tm.tm_wday, in.wDayOfWeek);
    EXPECT_EQ(tm.tm_yday, 777);
    STRUCT_QX_TIME out;
    ASSERT_EQ(QXTimeFromTM(&tm, &out), QX_S_OK);
    STRUCT_QX_TIME expected = in;
    // struct tm has no place for milliseconds, so the 999 of the first case comes back as 0.
    expected.wMilliseconds = 0;
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << in.wYear;
  }
}

TEST(TimeZones, AgreeWithPythonInEachZone) {
  if (inChild()) GTEST_SKIP();
  // UTC has no daylight time, while Berlin and New York change on different days, 28 and 14 March
  // in 2021.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
    const qxtest::ChildRun run = runChildInZone(zone);
    EXPECT_EQ(run.status, 0) << "zone " << zone << "\n" << run.output;
  }
}

// --- run only in the child, with TZ set --------------------------------------

TEST(TimeZoneChild, FromPosixMatchesLocaltime) {
  if (!inChild()) GTEST_SKIP();
  std::istringstream expected(zoneAnswers(0));
  for (int64_t s : kSeconds) {
    int y, mo, d, h, mi, sec, dow;
    // Rows come in the order of kSeconds, so the two are read in step; a missing row ends the test
    // here.
    ASSERT_TRUE(expected >> y >> mo >> d >> h >> mi >> sec >> dow);
    STRUCT_QX_TIME t;
    ASSERT_EQ(QXTimeFromPosix(s, &t), QX_S_OK) << s;
    STRUCT_QX_TIME want = record(y, mo, d, h, mi, sec, 0, dow);
    EXPECT_EQ(std::memcmp(&t, &want, sizeof t), 0)
        << s << " gave " << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour << ":" << t.wMinute
        << ":" << t.wSecond << " dow " << t.wDayOfWeek;
  }
}

TEST(TimeZoneChild, ToPosixUsesEachDatesOwnDaylightState) {
  if (!inChild()) GTEST_SKIP();
  std::istringstream expected(zoneAnswers(1));
  for (const auto& d : kDates) {
    int64_t want;
    int wantDst;
    ASSERT_TRUE(expected >> want >> wantDst);
    // The half second must be dropped, not rounded up, for the result to equal want. The day of
    // week is left at 0, which is wrong for most of the dates and must not matter.
    STRUCT_QX_TIME t = record(d[0], d[1], d[2], d[3], d[4], d[5], 500);
    int64_t got = -12345;
    QXRESULT hr = QXTimeToPosix(&t, &got);
    // Which dates fall outside depends on the zone: 1970-01-01 00:00 is second 0 in UTC but -3600
    // in Berlin, where the conversion must fail and leave the output alone.
    if (want < 0 || want > 32535215999) {
      EXPECT_EQ(hr, QX_E_FAIL) << d[0] << "-" << d[1] << "-" << d[2] << " " << d[3];
      EXPECT_EQ(got, -12345);
      continue;
    }
    ASSERT_EQ(hr, QX_S_OK) << d[0] << "-" << d[1] << "-" << d[2] << " " << d[3];
    EXPECT_EQ(got, want) << d[0] << "-" << d[1] << "-" << d[2] << " " << d[3] << ":" << d[4];
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    ASSERT_EQ(QXTimeToTM(&t, &tm), QX_S_OK);
    EXPECT_EQ(tm.tm_isdst, wantDst) << d[0] << "-" << d[1] << "-" << d[2] << " " << d[3];
  }
}

TEST(TimeZoneChild, RangeEndsFailAndLeaveTheRecordZeroed) {
  if (!inChild()) GTEST_SKIP();
  const STRUCT_QX_TIME zero{};
  // Takes the nearest second beyond each end and the extremes of the type, where arithmetic done
  // before the range check could overflow.
  for (int64_t s : {int64_t{-1}, int64_t{-86400}, int64_t{32535216000}, INT64_MIN, INT64_MAX}) {
    STRUCT_QX_TIME t = record(2020, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(QXTimeFromPosix(s, &t), QX_E_FAIL) << s;
    // A failed QXTimeFromPosix clears the record, whereas a failed QXTimeToPosix below keeps the
    // caller's 7.
    EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0) << s;
  }
  // This date and the one in 3001 lie a full day beyond the ends, so no zone's offset can bring
  // them back into range.
  STRUCT_QX_TIME before = record(1969, 12, 31, 0, 0, 0);
  int64_t out = 7;
  EXPECT_EQ(QXTimeToPosix(&before, &out), QX_E_FAIL);
  STRUCT_QX_TIME after = record(3001, 1, 2, 0, 0, 0);
  EXPECT_EQ(QXTimeToPosix(&after, &out), QX_E_FAIL);
  EXPECT_EQ(out, 7);
}

TEST(TimeZoneChild, ZoneMatchesPythonNow) {
  if (!inChild()) GTEST_SKIP();
  std::istringstream expected(zoneAnswers(2));
  int bias, dst;
  std::string stdName, dstName;
  ASSERT_TRUE(expected >> bias >> dst >> stdName >> dstName);
  STRUCT_QX_TIME_ZONE z;
  std::memset(&z, 0xCD, sizeof z);
  ASSERT_EQ(QXTimeGetZone(&z), QX_S_OK);
  EXPECT_EQ(z.bias, bias);
  EXPECT_EQ(z.daylight, dst);
  // Widening byte by byte is right only for ASCII names such as CET.
  EXPECT_EQ(std::u16string(z.standardName), std::u16string(stdName.begin(), stdName.end()));
  EXPECT_EQ(std::u16string(z.daylightName), std::u16string(dstName.begin(), dstName.end()));
}

TEST(TimeZoneChild, CurrentTimesAgreeWithTheClock) {
  if (!inChild()) GTEST_SKIP();
  // The same clock as the core reads: time() follows a coarser clock that
  // can lag behind it by a tick.
  auto now = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  // Clock readings before and after the two calls bracket them, so a second that ticks over in
  // between does no harm.
  time_t before = now();
  STRUCT_QX_TIME local, utc;
  ASSERT_EQ(QXTimeGetLocal(&local), QX_S_OK);
  ASSERT_EQ(QXTimeGetSystem(&utc), QX_S_OK);
  time_t after = now();
  EXPECT_LT(local.wMilliseconds, 1000);
  EXPECT_LT(utc.wMilliseconds, 1000);
  int64_t localSeconds = 0;
  ASSERT_EQ(QXTimeToPosix(&local, &localSeconds), QX_S_OK);
  EXPECT_GE(localSeconds, before);
  EXPECT_LE(localSeconds, after);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  // The UTC record goes through timegm because QXTimeToPosix reads a record as local time.
  tm.tm_year = utc.wYear - 1900;
  tm.tm_mon = utc.wMonth - 1;
  tm.tm_mday = utc.wDay;
  tm.tm_hour = utc.wHour;
  tm.tm_min = utc.wMinute;
  tm.tm_sec = utc.wSecond;
  time_t utcSeconds = timegm(&tm);
  EXPECT_GE(utcSeconds, before);
  EXPECT_LE(utcSeconds, after);
  // timegm has filled in tm_wday from the date, which gives an independent weekday to compare
  // with.
  EXPECT_EQ(utc.wDayOfWeek, tm.tm_wday);
}
