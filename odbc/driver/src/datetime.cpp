// Dates, times, timestamps and GUIDs: validation, text forms, the reader
// of date and time text and the copies between the compact forms.
#include <qlodbcdrv/datetime.h>

#include <qlodbcdrv/convert.h>

#include <qxcore/qxsystem.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// February stands at 28 here; DateIsValid puts 29 in its place for leap years, so a caller that
// reads the table directly must do the same. The index is the month minus one.
constexpr uint8_t kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Copies the bytes instead of casting the pointer, because a void pointer from a caller carries no
// promise of alignment for the structure. readDate and readTime do the same.
CompactTimestamp readTimestamp(const void* source) {
  CompactTimestamp ts;
  std::memcpy(&ts, source, sizeof ts);
  return ts;
}

CompactDate readDate(const void* source) {
  CompactDate d;
  std::memcpy(&d, source, sizeof d);
  return d;
}

CompactTime readTime(const void* source) {
  CompactTime t;
  std::memcpy(&t, source, sizeof t);
  return t;
}

bool timeOfTimestampValid(const CompactTimestamp& ts) { return TimeIsValid(ts.hour, ts.minute, ts.second); }

void setOut(uint32_t* outLength, uint32_t n) {
  if (outLength != nullptr) *outLength = n;
}

// Writes a formatted text of known length when it and its terminator fit.
int32_t putFixedText(const char* text, size_t length, void* target, int32_t bufferLength, uint32_t* outLength) {
  // The sign is tested before the cast, since a negative length would turn into a huge unsigned
  // one and pass. The text is never cut: a 10-character date needs 11 bytes, and with 10 the
  // result is kRtRange with target and out length untouched.
  if (bufferLength < 0 || static_cast<size_t>(bufferLength) < length + 1) return kRtRange;
  std::memcpy(target, text, length + 1);
  setOut(outLength, static_cast<uint32_t>(length));
  return kRtOk;
}

// The value into the target, its size as the out length.
template <class T>
int32_t deliver(const T& value, void* target, uint32_t* outLength, int32_t status = kRtOk) {
  // No buffer length reaches this function, so the target must already have room for the whole
  // structure. The status is passed through after the value is written, which lets a caller report
  // kRtTruncated and still hand over a usable value.
  std::memcpy(target, &value, sizeof value);
  setOut(outLength, sizeof value);
  return status;
}

// A validated copy of a compact form; a binary target must hold all of it.
template <class T>
int32_t copyCompact(const T& value, bool valid, uint32_t targetCategory, int32_t bufferLength, void* target,
                    uint32_t* outLength) {
  // Validity comes before size, so a bad value in a short buffer reports kRtBadDate. For a target
  // category other than kCatBinary the buffer length is not looked at, and the target must be
  // large enough by its type.
  if (!valid) return kRtBadDate;
  if (targetCategory == kCatBinary && bufferLength < static_cast<int32_t>(sizeof value)) return kRtRange;
  return deliver(value, target, outLength);
}

// The cast matters: isspace is undefined for negative values, which a plain char above 0x7F can
// be.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The words of the vendor escape start after "--(*", white space allowed
// before each word, parenthesis and comma; words compared without case.
bool matchVendorStart(const char* text, uint32_t* pos) {
  static const char* const kParts[] = {"vendor", "(", "Microsoft", ")", ",", "product", "(", "ODBC", ")"};
  // The caller has already seen the four characters of "--(*" at *pos. The scan runs on a local
  // position and stores it back only after the last part has matched, so a failure leaves *pos
  // where it was.
  uint32_t p = *pos + 4;
  for (const char* part : kParts) {
    while (isSpace(text[p])) ++p;
    const size_t n = std::strlen(part);
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(text[p + i])) != std::tolower(static_cast<unsigned char>(part[i])))
        return false;  // a terminator never matches, so p + i stays inside the text
    p += static_cast<uint32_t>(n);
  }
  *pos = p;
  return true;
}

}  // namespace

// Century years count only when divisible by 400: 2000 and 2024 are leap years, 1900 is not.
bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool DateIsValid(int32_t year, uint32_t month, uint32_t day) {
  // The month must be checked before the next line, which uses it as an index into kDaysPerMonth.
  // Year 0 and negative years down to -9999 pass here, although ParseDateTimeText accepts only 1
  // to 9999 from text.
  if (year < -9999 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const uint32_t last = month == 2 && IsLeapYear(year) ? 29 : kDaysPerMonth[month - 1];
  return day <= last;
}

// Seconds stop at 59, so a leap second written as 23:59:60 is refused. The arguments are unsigned
// and need no lower bound.
bool TimeIsValid(uint32_t hour, uint32_t minute, uint32_t second) { return hour <= 23 && minute <= 59 && second <= 59; }

// The fraction counts nanoseconds, hence the bound of one thousand million. The conversions from a
// compact timestamp call this before they use any field.
bool TimestampIsValid(const CompactTimestamp& ts) {
  return DateIsValid(ts.year, ts.month, ts.day) && timeOfTimestampValid(ts) && ts.fraction < 1000000000u;
}

// Sets the date fields only. Time and fraction keep what the caller had in them, which
// CharToTimestamp relies on to keep the parsed time and TimeToTimestamp to keep its zero fraction.
void TodayLocal(CompactTimestamp* ts) {
  STRUCT_QX_TIME now{};
  QXTimeGetLocal(&now);
  ts->year = static_cast<int16_t>(now.wYear);
  ts->month = static_cast<uint8_t>(now.wMonth);
  ts->day = static_cast<uint8_t>(now.wDay);
}

// Reads one token at *pos and moves *pos past it. On kTokEnd and kTokBad the position stays put,
// so a loop must stop on both or it would read the same character forever. Letters are matched in
// lower case only; an upper-case D or T is a bad token.
DateTimeTokenValue NextDateTimeToken(const char* text, uint32_t* pos) {
  DateTimeTokenValue tok{kTokBad, 0, 0};
  const uint32_t p = *pos;
  const char c = text[p];
  auto one = [&](int32_t kind) {
    tok.kind = kind;
    *pos = p + 1;
    return tok;
  };
  switch (c) {
    case '\0':
      tok.kind = kTokEnd;
      return tok;
    case ' ':
      return one(kTokBlank);
    case '\'':
      return one(kTokQuote);
    case '.':
      return one(kTokPoint);
    case ':':
      return one(kTokColon);
    case '{':
      return one(kTokLeftBrace);
    case '}':
      return one(kTokRightBrace);
    case 'd':
      return one(kTokD);
    case 't':
      // Looks one character ahead so that "ts" becomes a single token and not a kTokT followed by
      // a bad character. Reading p + 1 is within the text because text[p] is not the terminator.
      if (text[p + 1] == 's') {
        tok.kind = kTokTs;
        *pos = p + 2;
        return tok;
      }
      return one(kTokT);
    case '*':
      // The tests run left to right and stop at the first mismatch, so a terminator ends them
      // before anything behind it is read. A star that does not begin "*)--" leaves the token at
      // kTokBad.
      if (text[p + 1] == ')' && text[p + 2] == '-' && text[p + 3] == '-') {
        tok.kind = kTokVendorEnd;
        *pos = p + 4;
      }
      return tok;
    case '-':
      // A single hyphen is a date separator. Two hyphens are accepted only as the beginning of the
      // vendor escape, so "2024--01" ends in a bad token.
      if (text[p + 1] != '-') return one(kTokHyphen);
      if (text[p + 2] == '(' && text[p + 3] == '*') {
        uint32_t q = p;
        if (matchVendorStart(text, &q)) {
          tok.kind = kTokVendorStart;
          *pos = q;
        }
      }
      return tok;
    default:
      break;
  }
  if (c >= '0' && c <= '9') {
    uint32_t q = p;
    while (text[q] >= '0' && text[q] <= '9') {
      // The bound keeps the value below 10^19, which fits 64 bits. Further digits no longer change
      // the number but are still counted, so the field checks in ParseDateTimeText refuse an
      // overlong field by its digit count.
      if (tok.number < 1000000000000000000ull) tok.number = tok.number * 10 + static_cast<uint32_t>(text[q] - '0');
      ++tok.digits;
      ++q;
    }
    tok.kind = kTokNumber;
    *pos = q;
  }
  return tok;
}

// Reads the text twice: the first pass settles which literal it is, because the same leading
// digits may be a year or an hour, and the second fills the fields. *kind stays 0 on failure,
// while *out may then hold some fields already read. Fields absent from the text remain zero.
int32_t ParseDateTimeText(const char* text, CompactTimestamp* out, int32_t* kind) {
  std::memset(out, 0, sizeof *out);
  *kind = 0;
  if (text == nullptr) return kRtBadDate;

  // First pass: which literal.
  int32_t literal = 0;
  bool dateMark = false;
  for (uint32_t pos = 0; literal == 0;) {
    const DateTimeTokenValue tok = NextDateTimeToken(text, &pos);
    switch (tok.kind) {
      case kTokBad:
        return kRtBadDate;
      // An escape keyword decides at once, before any separator is seen. Whatever follows it is
      // checked by the second pass.
      case kTokTs:
        literal = kLiteralTimestamp;
        break;
      case kTokD:
        literal = kLiteralDate;
        break;
      case kTokT:
        literal = kLiteralTime;
        break;
      case kTokHyphen:
        dateMark = true;
        break;
      case kTokColon:
        // A colon after a hyphen means date and time, as in "2024-03-05 10:20:30"; a colon without
        // one means a time, as in "10:20:30".
        literal = dateMark ? kLiteralTimestamp : kLiteralTime;
        break;
      case kTokEnd:
        // The end came without keyword or colon, so only a hyphen can make this a date. Empty text
        // and bare digits such as "20240305" are refused here.
        if (!dateMark) return kRtBadDate;
        literal = kLiteralDate;
        break;
      default:
        break;
    }
  }
  const bool timeLike = literal != kLiteralDate;

  // Second pass: the fields.
  enum { kNoEscape, kBraceEscape, kVendorEscape } escape = kNoEscape;
  bool escapeClosed = false;
  bool inQuotes = false;
  // Progress through the literal: 0 start, 1 escape opened, 2 date keyword read, 3 year, 4 month,
  // 5 day read, 6 hour expected, 7 hour, 8 minute, 9 second read, 10 finished. Separators are
  // checked against it, and mostly the numbers advance it.
  int32_t position = 0;
  for (uint32_t pos = 0;;) {
    const DateTimeTokenValue tok = NextDateTimeToken(text, &pos);
    if (tok.kind == kTokEnd) break;
    switch (tok.kind) {
      case kTokLeftBrace:
      case kTokVendorStart:
        // An escape must open before any field or keyword, and a second opening fails too because
        // the first moved the position to 1. Leading blanks do no harm, as they leave it at 0.
        if (position > 0) return kRtBadDate;
        escape = tok.kind == kTokLeftBrace ? kBraceEscape : kVendorEscape;
        position = 1;
        break;
      case kTokD:
      case kTokTs:
        position = 2;
        break;
      case kTokT:
        // Skips the date positions, so that the next number is taken as the hour.
        position = 6;
        break;
      case kTokQuote:
        if (!inQuotes) {
          inQuotes = true;
          break;
        }
        // A quote can close only inside an escape, so a plain quoted date is refused. A closing
        // quote also needs at least the hour for literals with a time, or the year for a date;
        // what is still missing stays zero. "{d '2024'}" gets past this point and fails at the
        // final date check with month 0.
        if (escape == kNoEscape) return kRtBadDate;
        if (timeLike && position < 7) return kRtBadDate;
        if (position <= 2) return kRtBadDate;
        inQuotes = false;
        position = 10;
        break;
      case kTokHyphen:
        if (position != 3 && position != 4) return kRtBadDate;
        break;
      case kTokColon:
        if (position != 7 && position != 8) return kRtBadDate;
        break;
      case kTokPoint:
        if (position != 9) return kRtBadDate;
        break;
      case kTokBlank:
        // The blank after the day opens the way to the hour. Blanks in other positions have no
        // effect.
        if (position == 5) position = 6;
        break;
      case kTokNumber: {
        // A time without the escape has no keyword to move the position on. Without this step the
        // 10 of "10:20:30" would be taken for a year and fail the four-digit test.
        if (literal == kLiteralTime && position < 6) position = 6;
        const uint64_t v = tok.number;
        switch (position) {
          case 0:
          case 1:
          case 2:
            if (tok.digits != 4 || v < 1 || v > 9999) return kRtBadDate;
            out->year = static_cast<int16_t>(v);
            position = 3;
            break;
          case 3:
            if (tok.digits != 2 || v < 1 || v > 12) return kRtBadDate;
            out->month = static_cast<uint8_t>(v);
            position = 4;
            break;
          case 4:
            // Only the general limit of 31 is applied here, since the length of the month is
            // checked once all fields are known: 2023-02-30 passes this test and is refused after
            // the loop.
            if (tok.digits != 2 || v < 1 || v > 31) return kRtBadDate;
            out->day = static_cast<uint8_t>(v);
            position = 5;
            break;
          case 5:
            position = 6;
            break;
          case 6:
            // A date literal may not carry an hour, so "{d '2024-03-05 10'}" fails. Two digits are
            // required: "9:05:00" is refused, "09:05:00" accepted.
            if (literal == kLiteralDate || tok.digits != 2 || v > 23) return kRtBadDate;
            out->hour = static_cast<uint8_t>(v);
            position = 7;
            break;
          case 7:
          case 8:
            if (tok.digits != 2 || v > 59) return kRtBadDate;
            (position == 7 ? out->minute : out->second) = static_cast<uint8_t>(v);
            ++position;
            break;
          case 9: {
            // Nanoseconds: at most nine digits.
            if (tok.digits > 9) return kRtBadDate;
            uint64_t ns = v;
            // Scales the digits to nanoseconds by their count, so that leading zeros keep their
            // weight: ".5" gives 500000000, ".05" gives 50000000 and ".125" gives 125000000.
            for (uint32_t d = tok.digits; d < 9; ++d) ns *= 10;
            out->fraction = static_cast<uint32_t>(ns);
            position = 10;
            break;
          }
          default:
            break;  // after the fraction: ignored
        }
        break;
      }
      case kTokRightBrace:
      case kTokVendorEnd: {
        const bool matches = (tok.kind == kTokRightBrace && escape == kBraceEscape) ||
                             (tok.kind == kTokVendorEnd && escape == kVendorEscape);
        // The closing mark must be of the same kind as the opening one and may come once. A
        // closing quote has already set the position to 10; without quotes, the day must have been
        // read for a date, or the seconds for the other two.
        if (!matches || escapeClosed || position < (timeLike ? 9 : 5)) return kRtBadDate;
        escapeClosed = true;
        position = 10;
        break;
      }
      default:
        return kRtBadDate;
    }
  }
  // An escape left open or a quote left open is not a literal.
  if (inQuotes || (escape != kNoEscape && !escapeClosed)) return kRtBadDate;
  // Catches what the single fields could not show, such as a day beyond its month. A time needs no
  // such check, because its fields were each held to their range while being read.
  if (literal == kLiteralTimestamp && !TimestampIsValid(*out)) return kRtBadDate;
  if (literal == kLiteralDate && !DateIsValid(out->year, out->month, out->day)) return kRtBadDate;
  *kind = literal;
  return kRtOk;
}

// ---------------------------------------------------------------------------
// Text copy and text forms.

int32_t TextCopy(const void* source, uint32_t, int32_t sourceLength, void* target, uint32_t, int32_t bufferLength,
                 uint32_t, int32_t, uint32_t* outLength) {
  const uint32_t length = sourceLength > 0 ? static_cast<uint32_t>(sourceLength) : 0;
  // Reports the full source length even when the text is cut, so the caller can learn the size it
  // needs. A source length of zero or less counts as empty text.
  setOut(outLength, length);
  if (bufferLength <= 0) return kRtTruncated;
  const uint32_t room = static_cast<uint32_t>(bufferLength) - 1;
  const uint32_t n = length < room ? length : room;
  std::memcpy(target, source, n);
  static_cast<char*>(target)[n] = '\0';
  // One byte goes to the terminator: 10 characters fit a buffer of 11, while a buffer of 10
  // receives 9 of them and kRtTruncated.
  return length < static_cast<uint32_t>(bufferLength) ? kRtOk : kRtTruncated;
}

int32_t DateToChar(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t bufferLength, uint32_t,
                   int32_t, uint32_t* outLength) {
  const CompactDate d = readDate(source);
  if (!DateIsValid(d.year, d.month, d.day)) return kRtBadDate;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%4.4d-%2.2u-%2.2u", d.year, d.month, d.day);
  // The out length is withheld from putFixedText and set afterwards, so it changes only on
  // success. A buffer too small for the whole date gives kRtRange, not a shortened text.
  const int32_t rc = putFixedText(text, static_cast<size_t>(n), target, bufferLength, nullptr);
  if (rc == kRtOk) setOut(outLength, 10);
  return rc;
}

int32_t TimeToChar(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t bufferLength, uint32_t,
                   int32_t, uint32_t* outLength) {
  const CompactTime t = readTime(source);
  if (!TimeIsValid(t.hour, t.minute, t.second)) return kRtBadDate;
  char text[16];
  // Eight characters and the terminator need 9 bytes; with fewer, putFixedText returns kRtRange.
  const int n = std::snprintf(text, sizeof text, "%2.2u:%2.2u:%2.2u", t.hour, t.minute, t.second);
  const int32_t rc = putFixedText(text, static_cast<size_t>(n), target, bufferLength, nullptr);
  if (rc == kRtOk) setOut(outLength, 8);
  return rc;
}

int32_t TimestampToChar(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t bufferLength,
                        uint32_t, int32_t, uint32_t* outLength) {
  const CompactTimestamp ts = readTimestamp(source);
  if (!TimestampIsValid(ts)) return kRtBadDate;
  // Nineteen characters up to the seconds plus the terminator are the least that is accepted. Only
  // the fraction may be cut.
  if (bufferLength < 20) return kRtRange;
  char text[40];
  // The fraction is shown in milliseconds, with lower digits dropped and not rounded: 123999999
  // appears as .123.
  const int n = std::snprintf(text, sizeof text, "%4.4d-%2.2u-%2.2u %2.2u:%2.2u:%2.2u.%3.3u", ts.year, ts.month,
                              ts.day, ts.hour, ts.minute, ts.second, ts.fraction / 1000000u);
  // A buffer of 21 would end in a lone point: it takes the 19 characters
  // up to the seconds. A buffer that holds the whole text is no cut.
  const int32_t limit = bufferLength == 21 ? 19 : n;
  // For the 23 characters of a four-digit year, a buffer of 24 takes everything, 23 takes 22
  // characters with kRtTruncated, and both 21 and 20 take 19. Unlike TextCopy, the out length is
  // the number of characters copied.
  const int32_t copied = bufferLength - 1 < limit ? bufferLength - 1 : limit;
  std::memcpy(target, text, static_cast<size_t>(copied));
  static_cast<char*>(target)[copied] = '\0';
  setOut(outLength, static_cast<uint32_t>(copied));
  return copied < n ? kRtTruncated : kRtOk;
}

int32_t GuidToChar(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t bufferLength, uint32_t,
                   int32_t, uint32_t* outLength) {
  GuidValue g;
  std::memcpy(&g, source, sizeof g);
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04hX-%04hX-%02hX%02hX-%02hX%02hX%02hX%02hX%02hX%02hX",
                static_cast<unsigned>(g.data1), static_cast<unsigned short>(g.data2),
                static_cast<unsigned short>(g.data3), static_cast<unsigned short>(g.data4[0]),
                static_cast<unsigned short>(g.data4[1]), static_cast<unsigned short>(g.data4[2]),
                static_cast<unsigned short>(g.data4[3]), static_cast<unsigned short>(g.data4[4]),
                static_cast<unsigned short>(g.data4[5]), static_cast<unsigned short>(g.data4[6]),
                static_cast<unsigned short>(g.data4[7]));
  if (bufferLength <= 0) {
    setOut(outLength, 0);
    return kRtOk;
  }
  // A GUID text has 36 characters, so 37 bytes hold it whole. A smaller buffer receives the
  // leading part with kRtOk, and only an out length below 36 shows the cut.
  const int32_t copied = bufferLength - 1 < 36 ? bufferLength - 1 : 36;
  std::memcpy(target, text, static_cast<size_t>(copied));
  static_cast<char*>(target)[copied] = '\0';
  setOut(outLength, static_cast<uint32_t>(copied));
  return kRtOk;
}

int32_t CharToGuid(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t bufferLength, uint32_t,
                   int32_t, uint32_t* outLength) {
  // Eleven hexadecimal fields of at most 8, 4, 4 and 2 digits, hyphens
  // after the first, second, third and fifth; the rest of the text is not
  // read.
  static const struct {
    uint32_t width;
    char after;
  } kFields[11] = {{8, '-'}, {4, '-'}, {4, '-'}, {2, 0},  {2, '-'}, {2, 0},
                   {2, 0},   {2, 0},   {2, 0},   {2, 0}, {2, 0}};
  const char* p = static_cast<const char*>(source);
  while (isSpace(*p)) ++p;
  uint32_t values[11];
  for (int f = 0; f < 11; ++f) {
    uint32_t v = 0, n = 0;
    // Takes digits up to the field's width, so "0A1B" splits into two byte fields without a
    // separator. Fewer digits are accepted as long as there is one. The terminator is no
    // hexadecimal digit, which keeps the scan inside the text.
    while (n < kFields[f].width && std::isxdigit(static_cast<unsigned char>(*p))) {
      const char c = *p++;
      // Setting bit 0x20 turns an upper-case letter into its lower-case form: both 'F' and 'f'
      // give 15.
      v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++n;
    }
    // An empty field is an error, which also refuses a text that starts with a brace.
    if (n == 0) return kRtBadChar;
    values[f] = v;
    if (kFields[f].after != 0) {
      if (*p != kFields[f].after) return kRtBadChar;
      ++p;
    }
  }
  GuidValue g;
  g.data1 = values[0];
  // The field width of four digits limits the value to 0xFFFF, so the narrowing loses nothing; the
  // two-digit fields fit a byte in the same way.
  g.data2 = static_cast<uint16_t>(values[1]);
  g.data3 = static_cast<uint16_t>(values[2]);
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(values[3 + i]);
  const uint32_t n = bufferLength <= 0 ? 0 : bufferLength < 16 ? static_cast<uint32_t>(bufferLength) : 16;
  std::memcpy(target, &g, n);
  setOut(outLength, n);
  return kRtOk;
}

// ---------------------------------------------------------------------------
// Text to dates and times.

int32_t CharToDate(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                   uint32_t* outLength) {
  CompactTimestamp ts;
  int32_t kind;
  // The source length is not used, so the text must end with a terminator.
  const int32_t rc = ParseDateTimeText(static_cast<const char*>(source), &ts, &kind);
  if (rc != kRtOk) return rc;
  // A time alone holds no date.
  if (kind == kLiteralTime) return kRtBadDate;
  // A time other than midnight is reported as truncation, but the date is still delivered:
  // "2024-03-05 10:00:00" gives 2024-03-05 with kRtTruncated, and with "00:00:00" it gives kRtOk.
  return deliver(CompactDate{ts.year, ts.month, ts.day}, target, outLength,
                 ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0 ? kRtTruncated : kRtOk);
}

int32_t CharToTime(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                   uint32_t* outLength) {
  CompactTimestamp ts;
  int32_t kind;
  const int32_t rc = ParseDateTimeText(static_cast<const char*>(source), &ts, &kind);
  if (rc != kRtOk) return rc;
  // A date alone holds no time.
  if (kind == kLiteralDate) return kRtBadDate;
  // Only a lost fraction counts as truncation; the date of a timestamp text is dropped without a
  // sign in the status.
  return deliver(CompactTime{ts.hour, ts.minute, ts.second}, target, outLength,
                 ts.fraction != 0 ? kRtTruncated : kRtOk);
}

int32_t CharToTimestamp(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                        uint32_t* outLength) {
  CompactTimestamp ts;
  int32_t kind;
  const int32_t rc = ParseDateTimeText(static_cast<const char*>(source), &ts, &kind);
  if (rc != kRtOk) return rc;
  // Must follow the parser, which clears the whole structure first. A time alone is completed with
  // the current local date, so the result depends on the day of the call.
  if (kind == kLiteralTime) TodayLocal(&ts);
  return deliver(ts, target, outLength);
}

// ---------------------------------------------------------------------------
// Copies between the compact forms. A binary target must hold the whole
// compact value.

int32_t DateCopy(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory, int32_t bufferLength,
                 uint32_t, int32_t, uint32_t* outLength) {
  const CompactDate d = readDate(source);
  return copyCompact(d, DateIsValid(d.year, d.month, d.day), targetCategory, bufferLength, target, outLength);
}

int32_t DateToTimestamp(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                        uint32_t* outLength) {
  const CompactDate d = readDate(source);
  if (!DateIsValid(d.year, d.month, d.day)) return kRtBadDate;
  // The zeroed structure supplies midnight and a zero fraction.
  CompactTimestamp ts{};
  ts.year = d.year;
  ts.month = d.month;
  ts.day = d.day;
  return deliver(ts, target, outLength);
}

int32_t TimeCopy(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory, int32_t bufferLength,
                 uint32_t, int32_t, uint32_t* outLength) {
  const CompactTime t = readTime(source);
  return copyCompact(t, TimeIsValid(t.hour, t.minute, t.second), targetCategory, bufferLength, target, outLength);
}

int32_t TimeToTimestamp(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                        uint32_t* outLength) {
  const CompactTime t = readTime(source);
  if (!TimeIsValid(t.hour, t.minute, t.second)) return kRtBadDate;
  CompactTimestamp ts{};
  // Fills in the current local date; the source provides the time, and the fraction stays at the
  // zero set above.
  TodayLocal(&ts);
  ts.hour = t.hour;
  ts.minute = t.minute;
  ts.second = t.second;
  return deliver(ts, target, outLength);
}

int32_t TimestampToDate(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                        uint32_t* outLength) {
  const CompactTimestamp ts = readTimestamp(source);
  // The whole timestamp is checked, so an invalid time or fraction refuses the conversion even
  // though only the date is delivered.
  if (!TimestampIsValid(ts)) return kRtBadDate;
  return deliver(CompactDate{ts.year, ts.month, ts.day}, target, outLength,
                 ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0 ? kRtTruncated : kRtOk);
}

int32_t TimestampToTime(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                        uint32_t* outLength) {
  const CompactTimestamp ts = readTimestamp(source);
  if (!TimestampIsValid(ts)) return kRtBadDate;
  return deliver(CompactTime{ts.hour, ts.minute, ts.second}, target, outLength,
                 ts.fraction != 0 ? kRtTruncated : kRtOk);
}

int32_t TimestampCopy(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory,
                      int32_t bufferLength, uint32_t, int32_t, uint32_t* outLength) {
  const CompactTimestamp ts = readTimestamp(source);
  return copyCompact(ts, TimestampIsValid(ts), targetCategory, bufferLength, target, outLength);
}

int32_t GuidCopy(const void* source, uint32_t sourceCategory, int32_t sourceLength, void* target, uint32_t,
                 int32_t bufferLength, uint32_t, int32_t, uint32_t* outLength) {
  // A binary source shorter than a GUID has no GUID to give.
  if (sourceCategory == kCatBinary && sourceLength < 16) return kRtRange;
  // Copies at most 16 bytes and reports how many. A shorter buffer gets the leading bytes, and a
  // length of zero or less copies none; both return kRtOk.
  const uint32_t n = bufferLength <= 0 ? 0 : bufferLength < 16 ? static_cast<uint32_t>(bufferLength) : 16;
  std::memcpy(target, source, n);
  setOut(outLength, n);
  return kRtOk;
}
