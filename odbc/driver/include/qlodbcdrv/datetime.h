// Dates, times, timestamps and GUIDs of the conversion routines: the
// driver's compact forms, their text forms, and the reader of date and time
// text with the ODBC escape forms ({d '...'}, {t '...'}, {ts '...'} and the
// vendor comment form "--(*vendor(Microsoft),product(ODBC) d '...'*)--").
//
// Every routine has the conversion routines' signature and statuses (see
// convert.h): 0, -7 truncated, -8 does not fit, -9 invalid GUID text, -10
// invalid date or time.
#ifndef QLODBCDRV_DATETIME_H
#define QLODBCDRV_DATETIME_H

#include <cstdint>

#pragma pack(push, 1)
struct CompactDate {
  int16_t year;
  uint8_t month;
  uint8_t day;
};
struct CompactTime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
struct CompactTimestamp {
  int16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t filler;
  uint32_t fraction;  // nanoseconds
};
#pragma pack(pop)
static_assert(sizeof(CompactDate) == 4 && sizeof(CompactTime) == 3 && sizeof(CompactTimestamp) == 12);

// The GUID in the platform's layout: three little-endian fields, 8 bytes.
struct GuidValue {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(GuidValue) == 16);

// Literal kinds the reader reports.
constexpr int32_t kLiteralDate = 12;
constexpr int32_t kLiteralTime = 13;
constexpr int32_t kLiteralTimestamp = 14;

// Tokens of the reader.
enum DateTimeToken : int32_t {
  kTokLeftBrace = 0,
  kTokVendorStart = 1,
  kTokRightBrace = 2,
  kTokVendorEnd = 3,
  kTokTs = 4,
  kTokD = 5,
  kTokT = 6,
  kTokQuote = 7,
  kTokHyphen = 8,
  kTokBlank = 9,
  kTokColon = 10,
  kTokPoint = 11,
  kTokNumber = 12,
  kTokEnd = 13,
  kTokBad = -10,
};
struct DateTimeTokenValue {
  int32_t kind;
  uint64_t number;   // a run of digits (saturated)
  uint32_t digits;   // its digit count
};
// Reads one token at *pos of the terminated text and moves past it.
DateTimeTokenValue NextDateTimeToken(const char* text, uint32_t* pos);

// Reads a date, a time or a timestamp from terminated text into the compact
// timestamp (all fields zero first); kind is 12, 13 or 14. 0 or -10.
int32_t ParseDateTimeText(const char* text, CompactTimestamp* out, int32_t* kind);
// The name the matrix code and the fuzz target use.
inline int32_t DateTimeTextParse(const char* text, CompactTimestamp* out, int32_t* kind) {
  return ParseDateTimeText(text, out, kind);
}

// Checks: year -9999 to 9999, month 1 to 12, day 1 to the month's length;
// hour up to 23, minute and second up to 59; fraction below 10^9.
bool IsLeapYear(int32_t year);
bool DateIsValid(int32_t year, uint32_t month, uint32_t day);
bool TimeIsValid(uint32_t hour, uint32_t minute, uint32_t second);
bool TimestampIsValid(const CompactTimestamp& ts);

// Today's local date (year, month, day of ts; the rest untouched).
void TodayLocal(CompactTimestamp* ts);

// The routines of the date, time, timestamp and GUID cells, and text copy.
#define QLODBC_CONV_ARGS                                                                          \
  const void *source, uint32_t sourceCategory, int32_t sourceLength, void *target, uint32_t targetCategory, \
      int32_t bufferLength, uint32_t precision, int32_t scale, uint32_t *outLength
int32_t TextCopy(QLODBC_CONV_ARGS);
int32_t DateToChar(QLODBC_CONV_ARGS);
int32_t TimeToChar(QLODBC_CONV_ARGS);
int32_t TimestampToChar(QLODBC_CONV_ARGS);
int32_t GuidToChar(QLODBC_CONV_ARGS);
int32_t CharToDate(QLODBC_CONV_ARGS);
int32_t CharToTime(QLODBC_CONV_ARGS);
int32_t CharToTimestamp(QLODBC_CONV_ARGS);
int32_t CharToGuid(QLODBC_CONV_ARGS);
int32_t DateCopy(QLODBC_CONV_ARGS);
int32_t DateToTimestamp(QLODBC_CONV_ARGS);
int32_t TimeCopy(QLODBC_CONV_ARGS);
int32_t TimeToTimestamp(QLODBC_CONV_ARGS);
int32_t TimestampToDate(QLODBC_CONV_ARGS);
int32_t TimestampToTime(QLODBC_CONV_ARGS);
int32_t TimestampCopy(QLODBC_CONV_ARGS);
int32_t GuidCopy(QLODBC_CONV_ARGS);

#endif  // QLODBCDRV_DATETIME_H
