// Date and time text of a date-time record in the core's own locale.
#include <qxcore/qxsystem.h>

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qxinternal.h"
#include "qxlocale.h"

namespace {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Sunday = 0, proleptic Gregorian calendar.
int dayOfWeek(int year, int month, int day) {
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

bool validDate(const STRUCT_QX_TIME& t) {
  return t.wYear >= 1 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= daysInMonth(t.wYear, t.wMonth);
}

bool validTime(const STRUCT_QX_TIME& t) {
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// The C library writes in the locale's codeset; the ANSI code page differs
// from it only when overridden or when the codeset has no code page number.
std::string toAnsi(const char* text, size_t length) {
  const char* codeset = nl_langinfo_l(CODESET, qx::core::coreLocale());
  if (codeset == nullptr || std::strcmp(codeset, qx::core::ansiCodesetName()) == 0 ||
      std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
    return std::string(text, length);
  return qx::core::utf16ToAnsi(qx::core::codesetToUtf16(std::string_view(text, length), codeset));
}

QXRESULT format(const STRUCT_QX_TIME* time, const char* pattern, char* buffer, uint32_t size) {
  if (time == nullptr || buffer == nullptr) return QX_E_POINTER;
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = static_cast<int>(time->wYear) - 1900;
  tm.tm_mon = static_cast<int>(time->wMonth) - 1;
  tm.tm_mday = time->wDay;
  // From the date itself: a wrong day of week in the record must not name
  // the wrong day.
  tm.tm_wday = validDate(*time) ? dayOfWeek(time->wYear, time->wMonth, time->wDay) : 0;
  tm.tm_hour = time->wHour;
  tm.tm_min = time->wMinute;
  tm.tm_sec = time->wSecond;
  tm.tm_isdst = -1;
  char text[256];
  size_t length = strftime_l(text, sizeof text, pattern, &tm, qx::core::coreLocale());
  if (length == 0) return QX_E_FAIL;
  QX_CORE_TRY
  std::string ansi = toAnsi(text, length);
  if (ansi.size() >= size) return QX_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, ansi.data(), ansi.size());
  buffer[ansi.size()] = 0;
  return QX_S_OK;
  QX_CORE_CATCH
}

}  // namespace

QXCORE_API QXRESULT QXTimeFormatDateA(const STRUCT_QX_TIME* time, QXBOOL16 longForm, char* buffer, uint32_t size) {
  if (time != nullptr && !validDate(*time)) return QX_E_INVALIDARG;
  return format(time, longForm ? "%A, %d %B %Y" : "%x", buffer, size);
}

QXCORE_API QXRESULT QXTimeFormatTimeA(const STRUCT_QX_TIME* time, char* buffer, uint32_t size) {
  if (time != nullptr && !validTime(*time)) return QX_E_INVALIDARG;
  return format(time, "%X", buffer, size);
}
