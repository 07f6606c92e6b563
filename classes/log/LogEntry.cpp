/*
 * Stores log entries as objects under field names and turns calendar times into text. An entry
 * passes field access straight to its hash map: a lookup of an absent name throws, so callers that
 * are unsure ask hasField first. A time stamp is filled once, from the clock, a ready structure or
 * POSIX seconds, and the constructors that convert throw when this fails. Its text comes in two
 * forms, one following the user's locale and one of plain digits for logs.
 */
#include <qx/log/LogEntry.h>

#include <clocale>
#include <ctime>
#include <locale.h>

#include <qx/lang/Exception.h>

namespace qx::log {

namespace {
constexpr QXRESULT kNoSuchField = static_cast<QXRESULT>(0x80070026);
}

LogEntry::LogEntry()
    : m_fields(collections::StringHashMap::DEFAULT_CAPACITY, collections::StringHashMap::DEFAULT_LOAD) {}

LogEntry::~LogEntry() = default;

Reference<LogEntry> LogEntry::create() { return Reference<LogEntry>(new LogEntry()); }

QXRESULT LogEntry::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t LogEntry::AddRef() { return Object::AddRef(); }
uint32_t LogEntry::Release() { return Object::Release(); }

void LogEntry::setField(const String& name, const Object* value) {
  // The map keeps its own reference; the value is never changed through it.
  m_fields.put(name, const_cast<Object*>(value));
}

Reference<Object> LogEntry::getField(const String& name) const {
  Reference<Object> value = m_fields.get(name);
  // Absence is reported by an exception, so a caller never receives an empty reference.
  if (!value) throw ResultException(kNoSuchField);
  return value;
}

bool LogEntry::hasField(const String& name) const { return m_fields.containsKey(name); }

Reference<const collections::Set<String>> LogEntry::getFieldNames() const { return m_fields.createKeySet(); }

// ---------------------------------------------------------------------------

TimeStamp::TimeStamp(bool local) : m_time{} {
  QXRESULT result = local ? QXTimeGetLocal(&m_time) : QXTimeGetSystem(&m_time);
  if (result < 0) throw ResultException(result);
}

TimeStamp::TimeStamp(const STRUCT_QX_TIME& time) noexcept : m_time(time) {}

TimeStamp::TimeStamp(int64_t posixSeconds) : m_time{} {
  QXRESULT result = QXTimeFromPosix(posixSeconds, &m_time);
  if (result < 0) throw ResultException(result);
}

TimeStamp::~TimeStamp() = default;

String TimeStamp::toString() const { return toString(false); }

String TimeStamp::toString(bool longDate) const {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  tm.tm_year = m_time.wYear - 1900;
  tm.tm_mon = m_time.wMonth - 1;
  tm.tm_mday = m_time.wDay;
  tm.tm_wday = m_time.wDayOfWeek;
  tm.tm_hour = m_time.wHour;
  tm.tm_min = m_time.wMinute;
  tm.tm_sec = m_time.wSecond;
  tm.tm_isdst = -1;
  // A private locale object of the user's settings: the process locale is
  // left alone.
  locale_t userLocale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  // newlocale fails when the environment names a locale that is not installed; the "C" locale then
  // keeps the output possible.
  if (userLocale == static_cast<locale_t>(0)) userLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (userLocale == static_cast<locale_t>(0)) throw ResultException(E_FAIL);
  char date[200];
  char time[200];
  size_t dateLength = strftime_l(date, sizeof date, longDate ? "%A, %d %B %Y" : "%x", &tm, userLocale);
  size_t timeLength = strftime_l(time, sizeof time, "%X", &tm, userLocale);
  freelocale(userLocale);
  // strftime_l returns 0 when the text does not fit, and the array's contents are then
  // unspecified. The check follows freelocale so that the throw does not leak the locale.
  if (dateLength == 0 || timeLength == 0) throw ResultException(E_FAIL);
  String text(date, static_cast<int32_t>(dateLength), nullptr);
  text += u' ';
  text += String(time, static_cast<int32_t>(timeLength), nullptr);
  return text;
}

String TimeStamp::toLog() const {
  // Fits 64 bits exactly: the largest year 65535 needs 18 digits.
  uint64_t v = m_time.wYear;
  // Each step shifts the digits left to make room for the next field: 2024-03-05 07:08:09.010
  // becomes 20240305070809010 and is printed as "20240305070809.010".
  v = v * 100 + m_time.wMonth;
  v = v * 100 + m_time.wDay;
  v = v * 100 + m_time.wHour;
  v = v * 100 + m_time.wMinute;
  v = v * 100 + m_time.wSecond;
  v = v * 1000 + m_time.wMilliseconds;
  String digits = String::valueOf(v);
  while (digits.getLength() < 4) digits.prepend(u"0");
  // The padding to four digits guarantees at least one digit before the point: a value of 5
  // becomes "0005" and then "0.005".
  int32_t point = digits.getLength() - 3;
  return digits.substring(0, point) + u"." + digits.substring(point);
}

}  // namespace qx::log
