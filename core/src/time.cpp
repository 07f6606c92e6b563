// The date-time record and its conversions to struct tm and POSIX seconds.
//
// Every conversion places a date with that date's own daylight-saving
// state (mktime with tm_isdst = -1), never with the state in effect now:
// otherwise dates in the other season come out an hour off.
#include <qxcore/qxsystem.h>

#include <errno.h>
#include <time.h>

#include <cstring>
#include <mutex>

#include "qxinternal.h"
#include "qxutf.h"

namespace {

// The zone is read again on every call (a changed TZ is seen). glibc keeps
// its zone state under a lock of its own that ThreadSanitizer cannot see:
// our calls that read or use it take this one too.
class ZoneHold {
 public:
  ZoneHold() : m_hold(lock()) { tzset(); }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> m_hold;
};

}  // namespace

namespace {
// The range the original runtime's 64-bit conversions accept, which also
// keeps the year inside the record's 16 bits.
constexpr int64_t kMinPosix = 0;
constexpr int64_t kMaxPosix = 32535215999;  // 3000-12-31 23:59:59 UTC

void fillFromTm(const struct tm& tm, STRUCT_QX_TIME* time) {
  std::memset(time, 0, sizeof *time);
  time->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  time->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  time->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  time->wDay = static_cast<uint16_t>(tm.tm_mday);
  time->wHour = static_cast<uint16_t>(tm.tm_hour);
  time->wMinute = static_cast<uint16_t>(tm.tm_min);
  time->wSecond = static_cast<uint16_t>(tm.tm_sec);
}

// The record's fields in a tm, daylight state left to the conversion.
struct tm tmFromRecord(const STRUCT_QX_TIME& time) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_sec = time.wSecond;
  tm.tm_min = time.wMinute;
  tm.tm_hour = time.wHour;
  tm.tm_mday = time.wDay;
  tm.tm_mon = static_cast<int>(time.wMonth) - 1;
  tm.tm_year = static_cast<int>(time.wYear) - 1900;
  tm.tm_wday = time.wDayOfWeek;
  tm.tm_isdst = -1;
  return tm;
}

// mktime with the date's own daylight state; false outside the range.
bool localToPosix(struct tm& tm, int64_t* seconds) {
  ZoneHold zoneHeld;
  errno = 0;
  time_t t = mktime(&tm);
  // -1 is a real second too (1969-12-31 23:59:59 UTC), but it is outside
  // the range anyway.
  if (t == static_cast<time_t>(-1) || t < kMinPosix || t > kMaxPosix) return false;
  *seconds = static_cast<int64_t>(t);
  return true;
}

void copyZoneName(QXWCHAR (&dest)[32], const char* name) {
  std::u16string wide = qx::core::utf8ToUtf16(name ? name : "");
  size_t n = wide.size() < 31 ? wide.size() : 31;
  std::memcpy(dest, wide.data(), n * sizeof(QXWCHAR));
  dest[n] = 0;
}

QXRESULT currentTime(STRUCT_QX_TIME* time, bool local) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  struct tm tm;
  if (local) {
    ZoneHold zoneHeld;
    localtime_r(&secs, &tm);
  } else {
    gmtime_r(&secs, &tm);
  }
  fillFromTm(tm, time);
  time->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return QX_S_OK;
}
}  // namespace

QXCORE_API QXRESULT QXTimeGetLocal(STRUCT_QX_TIME* time) { return currentTime(time, true); }

QXCORE_API QXRESULT QXTimeGetSystem(STRUCT_QX_TIME* time) { return currentTime(time, false); }

QXCORE_API QXRESULT QXTimeGetZone(STRUCT_QX_TIME_ZONE* zone) {
  std::memset(zone, 0, sizeof *zone);
  ZoneHold zoneHeld;
  time_t now = ::time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) return qx::core::resultFromErrno(errno);
  // tm_gmtoff already holds the daylight or standard offset in effect now.
  zone->bias = static_cast<int32_t>(-tm.tm_gmtoff);
  zone->daylight = tm.tm_isdst > 0 ? 1 : 0;
  copyZoneName(zone->standardName, tzname[0]);
  copyZoneName(zone->daylightName, tzname[1]);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXTimeFromTM(const struct tm* tm, STRUCT_QX_TIME* time) {
  fillFromTm(*tm, time);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXTimeToTM(const STRUCT_QX_TIME* time, struct tm* tm) {
  struct tm built = tmFromRecord(*time);
  tm->tm_sec = built.tm_sec;
  tm->tm_min = built.tm_min;
  tm->tm_hour = built.tm_hour;
  tm->tm_mday = built.tm_mday;
  tm->tm_mon = built.tm_mon;
  tm->tm_year = built.tm_year;
  tm->tm_wday = built.tm_wday;
  ZoneHold zoneHeld;
  tm->tm_isdst = mktime(&built) != static_cast<time_t>(-1) ? built.tm_isdst : -1;
  return QX_S_OK;
}

QXCORE_API QXRESULT QXTimeToPosix(const STRUCT_QX_TIME* time, int64_t* seconds) {
  struct tm tm = tmFromRecord(*time);
  int64_t result;
  if (!localToPosix(tm, &result)) return QX_E_FAIL;
  *seconds = result;
  return QX_S_OK;
}

QXCORE_API QXRESULT QXTimeFromPosix(int64_t seconds, STRUCT_QX_TIME* time) {
  std::memset(time, 0, sizeof *time);
  if (seconds < kMinPosix || seconds > kMaxPosix) return QX_E_FAIL;
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  ZoneHold zoneHeld;
  if (!localtime_r(&t, &tm)) return QX_E_FAIL;
  fillFromTm(tm, time);
  return QX_S_OK;
}
