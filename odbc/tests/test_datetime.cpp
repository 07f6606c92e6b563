// Dates, times, timestamps and GUIDs: the reader of date and time text
// with its escape forms, the text forms and the copies between forms.
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/datetime.h>

#include <qxcore/qxsystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The reader must report what it found as well as its fields: kind 12 for a date, 13 for a time
// and 14 for a timestamp. Parts that the text does not hold are expected to be zero.
TEST(DateTimeText, EscapeFormsAndPlainText) {
  struct Case {
    const char* text;
    int32_t result;
    int32_t kind;
    int y, mo, d, h, mi, s;
    uint32_t fraction;
  };
  // Fractions count billionths, so ".5" is 500000000, and a tenth digit is refused. The closing
  // mark must belong to the opening one, and the content must fit the keyword: ts needs a time and
  // d must not have one. An hour alone is enough inside {t}. Refused rows leave out their fields,
  // which are then zero and not compared.
  const std::vector<Case> cases = {
      {"{d '2024-02-29'}", 0, 12, 2024, 2, 29, 0, 0, 0, 0},
      {"{t '23:59:59'}", 0, 13, 0, 0, 0, 23, 59, 59, 0},
      {"{ts '2024-01-01 00:00:00.123456789'}", 0, 14, 2024, 1, 1, 0, 0, 0, 123456789},
      {"{ts '2024-02-29 23:59:59.5'}", 0, 14, 2024, 2, 29, 23, 59, 59, 500000000},
      {"--(*vendor(Microsoft),product(ODBC) d '2024-01-05'*)--", 0, 12, 2024, 1, 5, 0, 0, 0, 0},
      {"--(*vendor(microsoft), product(odbc) d '2024-01-05' *)--", 0, 12, 2024, 1, 5, 0, 0, 0, 0},
      {"--(* VENDOR ( Microsoft ) , Product ( ODBC ) ts '2024-01-05 10:11:12' *)--", 0, 14, 2024, 1, 5, 10, 11,
       12, 0},
      {"12:30:00", 0, 13, 0, 0, 0, 12, 30, 0, 0},
      {"12:30", 0, 13, 0, 0, 0, 12, 30, 0, 0},
      {"2024-01-05 10:11:12.5", 0, 14, 2024, 1, 5, 10, 11, 12, 500000000},
      {"2024-01-05", 0, 12, 2024, 1, 5, 0, 0, 0, 0},
      {"{t '12'}", 0, 13, 0, 0, 0, 12, 0, 0, 0},
      // Refused.
      {"{d '2023-02-29'}", -10, 0},
      {"{t '24:00:00'}", -10, 0},
      {"{t '23:60:00'}", -10, 0},
      {"{ts '2024-01-01 00:00:00.1234567890'}", -10, 0},
      {"2024-1-05", -10, 0},
      {"'2024-01-05'", -10, 0},
      {"2020-01", -10, 0},
      {"{ts '2024-01-05'}", -10, 0},
      {"{d '2024-01-05 10:00'}", -10, 0},
      {"{d '2024-01-05'", -10, 0},
      {"{d '2024-01-05'*)--", -10, 0},
      {"--(*vendor(Microsoft),product(ODBC) d '2024-01-05'}", -10, 0},
      {"--(*vendor(Microsoft),product(XDBC) d '2024-01-05'*)--", -10, 0},
      {"{d '0000-01-05'}", -10, 0},
      {"{d '2024-13-05'}", -10, 0},
      {"{d '2024-04-31'}", -10, 0},
      {"{x '2024-01-05'}", -10, 0},
      {"", -10, 0},
      {"2024-01-05 *", -10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CompactTimestamp ts;
    // Starts at a value that no row expects, so a reader that forgets to set the kind fails.
    int32_t kind = -1;
    ASSERT_EQ(ParseDateTimeText(c.text, &ts, &kind), c.result);
    // For refused text the result code is the whole check; what the reader leaves in ts and kind
    // is not laid down.
    if (c.result != 0) continue;
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(ts.year, c.y);
    EXPECT_EQ(ts.month, c.mo);
    EXPECT_EQ(ts.day, c.d);
    EXPECT_EQ(ts.hour, c.h);
    EXPECT_EQ(ts.minute, c.mi);
    EXPECT_EQ(ts.second, c.s);
    EXPECT_EQ(ts.fraction, c.fraction);
  }
}

// The token reader splits text without judging its grammar. The literal here breaks off inside the
// time, yet it ends in kTokEnd and not in kTokBad; refusing it is left to ParseDateTimeText.
TEST(DateTimeText, TokensOfTheReader) {
  const char* text = "{ts '12:3";
  uint32_t pos = 0;
  std::vector<int32_t> kinds;
  for (;;) {
    const DateTimeTokenValue t = NextDateTimeToken(text, &pos);
    kinds.push_back(t.kind);
    // The call moves pos forward by itself, so these two kinds are the sole way out of the loop.
    if (t.kind == kTokEnd || t.kind == kTokBad) break;
  }
  EXPECT_EQ(kinds, (std::vector<int32_t>{kTokLeftBrace, kTokTs, kTokBlank, kTokQuote, kTokNumber, kTokColon,
                                         kTokNumber, kTokEnd}));
  pos = 0;
  const DateTimeTokenValue n = NextDateTimeToken("00123x", &pos);
  EXPECT_EQ(n.number, 123u);
  // The digit count includes leading zeros, which the number 123 no longer shows. It is what tells
  // "05" from "5". The position stops on the x, which belongs to the next token.
  EXPECT_EQ(n.digits, 5u);
  EXPECT_EQ(pos, 5u);
  pos = 0;
  EXPECT_EQ(NextDateTimeToken("--x", &pos).kind, kTokBad) << "two hyphens start the vendor form or nothing";
  pos = 0;
  EXPECT_EQ(NextDateTimeToken("*x", &pos).kind, kTokBad);
}

// Text into the ODBC structures through the value converter.
TEST(DateTimeConvert, TextIntoStructures) {
  OdbcDate d{};
  uint32_t out = 0;
  EXPECT_EQ(ConvertValue("{d '2024-02-29'}", 1, kLengthNts, 0, &d, 91, 6, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(out, 6u);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);
  // ConvertByMatrix returns detailed codes where ConvertValue returns a kCv status. In this file
  // 5102 stands with a lost part, 5169 with a date or time that cannot be formed, and 5117 with a
  // GUID or character that cannot be converted.
  EXPECT_EQ(ConvertByMatrix("2024-01-05 10:00:00", 1, kLengthNts, &d, 91, 6, 0, 0, &out), 5102)
      << "the time part is cut";
  // The date is delivered in spite of the code: the day was 29 from the conversion before and is
  // now 5.
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(ConvertByMatrix("12:00:00", 1, kLengthNts, &d, 91, 6, 0, 0, &out), 5169) << "no date in a time";

  OdbcTime t{};
  EXPECT_EQ(ConvertValue("{t '23:59:59'}", 1, kLengthNts, 0, &t, 92, 6, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(t.hour, 23);
  // The half second has no place in the time structure and is reported as cut.
  EXPECT_EQ(ConvertByMatrix("10:11:12.5", 1, kLengthNts, &t, 92, 6, 0, 0, &out), 5102);
  EXPECT_EQ(ConvertByMatrix("2024-01-05", 1, kLengthNts, &t, 92, 6, 0, 0, &out), 5169) << "no time in a date";
  // An hour out of range gives the same code as text without a time.
  EXPECT_EQ(ConvertByMatrix("{t '24:00:00'}", 1, kLengthNts, &t, 92, 6, 0, 0, &out), 5169);

  OdbcTimestamp ts{};
  EXPECT_EQ(ConvertValue("{ts '2024-01-01 00:00:00.123456789'}", 1, kLengthNts, 0, &ts, 93, 16, 0, 0, &out, 0, 0),
            kCvOk);
  EXPECT_EQ(out, 16u);
  EXPECT_EQ(ts.fraction, 123456789u);

  // A time alone takes today's local date.
  STRUCT_QX_TIME before{}, after{};
  // The clock is read on both sides of the conversion, and the date may match either reading, so a
  // run across midnight does not fail.
  QXTimeGetLocal(&before);
  ASSERT_EQ(ConvertValue("12:30:00", 1, kLengthNts, 0, &ts, 93, 16, 0, 0, &out, 0, 0), kCvOk);
  QXTimeGetLocal(&after);
  const bool today = (ts.year == before.wYear && ts.month == before.wMonth && ts.day == before.wDay) ||
                     (ts.year == after.wYear && ts.month == after.wMonth && ts.day == after.wDay);
  EXPECT_TRUE(today);
  EXPECT_EQ(ts.hour, 12);
  EXPECT_EQ(ts.minute, 30);
  // The fraction still held 123456789 from the conversion above, so this also shows that the old
  // value is cleared.
  EXPECT_EQ(ts.fraction, 0u);
}

// The text shows three digits of the fraction, and the digits beyond them do not count as a loss.
// Date and time to the second are the least that must fit; a shorter buffer is refused, and a
// longer one may cut the fraction.
TEST(DateTimeConvert, TimestampTextAndItsBuffers) {
  const OdbcTimestamp ts{2024, 3, 7, 8, 9, 10, 123456789};
  struct Case {
    uint32_t buffer;
    int32_t status;
    const char* text;
  };
  // Nineteen characters and the terminator need 20 bytes, so 19 is refused. With 21 there would be
  // room for the point but no digit, so the point is left out too. Each further byte adds a digit
  // until 24 holds all 23 characters.
  for (const Case& c : std::vector<Case>{{19, kCvRange, nullptr},
                                         {20, kCvTruncated, "2024-03-07 08:09:10"},
                                         {21, kCvTruncated, "2024-03-07 08:09:10"},
                                         {22, kCvTruncated, "2024-03-07 08:09:10.1"},
                                         {23, kCvTruncated, "2024-03-07 08:09:10.12"},
                                         {24, kCvOk, "2024-03-07 08:09:10.123"},
                                         {28, kCvOk, "2024-03-07 08:09:10.123"},
                                         {40, kCvOk, "2024-03-07 08:09:10.123"}}) {
    SCOPED_TRACE(c.buffer);
    // Allocated at exactly the size under test, so a write past the end leaves the block and a
    // memory checker can catch it.
    std::unique_ptr<char[]> buf(new char[c.buffer]);
    uint32_t out = 0;
    EXPECT_EQ(ConvertValue(&ts, 93, 16, 0, buf.get(), 1, c.buffer, 0, 0, &out, 0, 0), c.status);
    if (c.text != nullptr) {
      EXPECT_STREQ(buf.get(), c.text);
      // The length is that of the text actually written, 19 for a 20-byte buffer, not of the text
      // before the cut.
      EXPECT_EQ(out, std::strlen(c.text));
    }
  }
  // A full second in billionths, one more than the largest valid fraction 999999999.
  const OdbcTimestamp badFraction{2024, 3, 7, 8, 9, 10, 1000000000u};
  char buf[32];
  EXPECT_EQ(ConvertByMatrix(&badFraction, 93, 16, buf, 1, sizeof buf, 0, 0, nullptr), 5169);
}

TEST(DateTimeConvert, DatesAndTimesBetweenForms) {
  char text[16];
  uint32_t out = 0;
  const OdbcDate d{2024, 1, 5};
  EXPECT_EQ(ConvertValue(&d, 91, 6, 0, text, 1, 11, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "2024-01-05");
  EXPECT_EQ(out, 10u);
  // Ten characters need 11 bytes with the terminator. A date is refused when it does not fit,
  // never cut.
  EXPECT_EQ(ConvertValue(&d, 91, 6, 0, text, 1, 10, 0, 0, &out, 0, 0), kCvRange);
  // A negative year keeps four digits after its sign, which makes the text 11 characters long.
  const OdbcDate early{-5, 1, 5};
  EXPECT_EQ(ConvertValue(&early, 91, 6, 0, text, 1, sizeof text, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "-0005-01-05");

  OdbcTime t{};
  // This status belongs to the pair of types, not to the value: no date could be converted to a
  // time.
  EXPECT_EQ(ConvertValue(&d, 91, 6, 0, &t, 92, 6, 0, 0, &out, 0, 0), kCvNoConversion) << "a date holds no time";
  OdbcTimestamp ts{};
  // Set to a wrong hour first, so the 0 expected below proves that the converter writes the time
  // part itself.
  ts.hour = 99;
  EXPECT_EQ(ConvertValue(&d, 91, 6, 0, &ts, 93, 16, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.day, 5);
  EXPECT_EQ(ts.hour, 0);
  EXPECT_EQ(ts.fraction, 0u);

  // Invalid dates in every conversion from a date; day 0 is refused.
  for (const OdbcDate bad : {OdbcDate{2024, 13, 1}, OdbcDate{2024, 1, 32}, OdbcDate{2024, 2, 30}, OdbcDate{2023, 2, 29},
                             OdbcDate{2024, 1, 0}, OdbcDate{2024, 257, 1}}) {
    // Month 257 has 1 in its low byte, so a check made after narrowing to eight bits would take it
    // for January.
    SCOPED_TRACE(std::to_string(bad.month) + "/" + std::to_string(bad.day));
    EXPECT_EQ(ConvertByMatrix(&bad, 91, 6, text, 1, sizeof text, 0, 0, &out), 5169);
    EXPECT_EQ(ConvertByMatrix(&bad, 91, 6, &ts, 93, 16, 0, 0, &out), 5169);
    OdbcDate copy{};
    // Source and target have the same type here, and the date is still checked before it is
    // copied.
    EXPECT_EQ(ConvertByMatrix(&bad, 91, 6, &copy, 91, 6, 0, 0, &out), 5169);
    unsigned char bin[8];
    EXPECT_EQ(ConvertByMatrix(&bad, 91, 6, bin, -3, sizeof bin, 0, 0, &out), 5169);
  }

  const OdbcTime late{23, 59, 59};
  EXPECT_EQ(ConvertValue(&late, 92, 6, 0, text, 1, 9, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "23:59:59");
  // Eight characters leave no byte for the terminator, and a time is not cut either.
  EXPECT_EQ(ConvertValue(&late, 92, 6, 0, text, 1, 8, 0, 0, &out, 0, 0), kCvRange);
  const OdbcTime bad{24, 0, 0};
  EXPECT_EQ(ConvertByMatrix(&bad, 92, 6, text, 1, sizeof text, 0, 0, &out), 5169) << "times are range-checked";

  const OdbcTimestamp full{2024, 1, 5, 10, 11, 12, 5};
  OdbcDate dd{};
  // The date is filled in and the code reports that the time of day was lost.
  EXPECT_EQ(ConvertByMatrix(&full, 93, 16, &dd, 91, 6, 0, 0, &out), 5102);
  EXPECT_EQ(dd.day, 5);
  OdbcTime tt{};
  // A fraction of 5 billionths is enough to be reported, however small it is.
  EXPECT_EQ(ConvertByMatrix(&full, 93, 16, &tt, 92, 6, 0, 0, &out), 5102) << "the fraction is cut";
  EXPECT_EQ(tt.second, 12);

  // Compact forms into a binary buffer need room for the whole form.
  unsigned char bin[12];
  EXPECT_EQ(ConvertValue(&full, 93, 16, 0, bin, -3, 12, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(out, 12u);
  // One byte short of the 12 that a timestamp takes in this form, and nothing partial is accepted.
  EXPECT_EQ(ConvertValue(&full, 93, 16, 0, bin, -3, 11, 0, 0, &out, 0, 0), kCvRange);
  EXPECT_EQ(ConvertValue(&d, 91, 6, 0, bin, -3, 3, 0, 0, &out, 0, 0), kCvRange);
}

// Digits may be in either case, and text after the last digit is ignored, so both inputs must give
// the same 16 bytes. A missing hyphen, a short text or an empty one is refused.
TEST(DateTimeConvert, GuidText) {
  unsigned char upper[16], lower[16];
  uint32_t out = 0;
  ASSERT_EQ(ConvertValue("6F9619FF-8B86-D011-B42D-00C04FC964FF", 1, kLengthNts, 0, upper, -11, 16, 0, 0, &out, 0, 0),
            kCvOk);
  ASSERT_EQ(ConvertValue("6f9619ff-8b86-d011-b42d-00c04fc964ff trailing", 1, kLengthNts, 0, lower, -11, 16, 0, 0, &out,
                         0, 0),
            kCvOk);
  EXPECT_EQ(std::memcmp(upper, lower, 16), 0);
  for (const char* bad : {"6F9619FF-8B86-D011-B42D", "not a guid", "6F9619FF8B86-D011-B42D-00C04FC964FF", ""})
    EXPECT_EQ(ConvertByMatrix(bad, 1, kLengthNts, lower, -11, 16, 0, 0, &out), 5117) << bad;

  // Cut to the buffer, always 0.
  char text[12];
  // Nine bytes hold eight characters and the terminator. Unlike a timestamp that loses digits, a
  // cut GUID gives kCvOk, and the length is the 8 characters written, not 36.
  EXPECT_EQ(ConvertValue(upper, -11, 16, 0, text, 1, 9, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "6F9619FF");
  EXPECT_EQ(out, 8u);
  // A buffer of size 0 must not even get a terminator, and the marker shows that nothing was
  // written.
  char untouched = 'z';
  EXPECT_EQ(ConvertValue(upper, -11, 16, 0, &untouched, 1, 0, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(untouched, 'z');

  // GUID bytes from binary: a full GUID only.
  unsigned char g[16] = {};
  EXPECT_EQ(ConvertValue(upper, -2, 16, 0, g, -11, 16, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(std::memcmp(g, upper, 16), 0);
  // Four bytes are refused rather than padded to a GUID.
  EXPECT_EQ(ConvertValue(upper, -2, 4, 0, g, -11, 16, 0, 0, &out, 0, 0), kCvRange);
}

// Wide buffers: lengths in bytes, cut between whole characters, a
// two-byte terminator.
TEST(DateTimeConvert, WideBuffersCutBetweenCharacters) {
  // The literal is split before the c because a hex escape takes in every hex digit that follows,
  // and "\x80c" would be read as a single escape.
  const char* utf8 = "ab\xF0\x9F\x98\x80" "c";  // a, b, U+1F600, c
  struct Case {
    uint32_t bytes;
    int32_t status;
    std::u16string text;
  };
  // The text has five UTF-16 units, since the emoji takes two, so it needs 10 bytes and 2 for the
  // terminator. With 8 bytes there is room for three units, but the third would be half of the
  // emoji, so the cut falls after "ab". The odd byte of 9 or 7 is of no use.
  for (const Case& c : std::vector<Case>{{12, kCvOk, u"ab\U0001F600c"},
                                         {10, kCvTruncated, u"ab\U0001F600"},
                                         {8, kCvTruncated, u"ab"},
                                         {9, kCvTruncated, u"ab"},
                                         {7, kCvTruncated, u"ab"},
                                         {2, kCvTruncated, u""}}) {
    SCOPED_TRACE(c.bytes);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[c.bytes]);
    uint32_t out = 0;
    EXPECT_EQ(ConvertValue(utf8, 1, kLengthNts, 0, buf.get(), kTypeWChar, c.bytes, 0, 0, &out, 0, 0, "UTF-8"),
              c.status);
    // Unlike the narrow timestamp text, a cut wide text reports the length it would have needed
    // without the terminator.
    EXPECT_EQ(out, 10u) << "the full length in bytes";
    std::u16string got;
    // Units are copied out because the buffer is made of bytes. The bound leaves out a last odd
    // byte: with 9 bytes the final unit starts at 6.
    for (size_t i = 0; i + 1 < c.bytes; i += 2) {
      char16_t u;
      std::memcpy(&u, buf.get() + i, 2);
      if (u == 0) break;
      got += u;
    }
    EXPECT_EQ(got, c.text);
  }
  unsigned char none = 0x77;
  uint32_t out = 0;
  // With no room at all the call still reports the needed length and leaves the byte alone.
  EXPECT_EQ(ConvertValue(utf8, 1, kLengthNts, 0, &none, kTypeWChar, 0, 0, 0, &out, 0, 0, "UTF-8"), kCvTruncated);
  EXPECT_EQ(none, 0x77);
  EXPECT_EQ(out, 10u);

  // Numbers and dates into wide buffers keep the narrow rules per
  // character.
  const int32_t v = -1234;
  char16_t w[8];
  EXPECT_EQ(ConvertValue(&v, 4, 4, 0, w, kTypeWChar, sizeof w, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(std::u16string(w), u"-1234");
  EXPECT_EQ(out, 10u);
  // A number that does not fit is refused as out of range, while plain text is cut, because a
  // number with digits missing would be another value.
  EXPECT_EQ(ConvertValue(&v, 4, 4, 0, w, kTypeWChar, 10, 0, 0, &out, 0, 0), kCvRange) << "5 characters need 12 bytes";
  const OdbcDate d{2024, 1, 5};
  // Ten characters and a terminator, so 22 bytes is an exact fit.
  char16_t dw[11];
  EXPECT_EQ(ConvertValue(&d, 91, 6, 0, dw, kTypeWChar, sizeof dw, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(std::u16string(dw), u"2024-01-05");
  EXPECT_EQ(out, 20u);

  // Wide text into numbers and dates, through the client encoding.
  int32_t n = 0;
  // The source length is in bytes, 8 for four characters, and the blanks around the number are
  // skipped.
  EXPECT_EQ(ConvertValue(u" 42 ", kTypeWChar, 8, 0, &n, 4, 4, 0, 0, &out, 0, 0, "CP1252"), kCvOk);
  EXPECT_EQ(n, 42);
  OdbcDate dd{};
  // With kLengthNts the end of a wide source is found by its terminator.
  EXPECT_EQ(ConvertValue(u"{d '2024-02-29'}", kTypeWChar, kLengthNts, 0, &dd, 91, 6, 0, 0, &out, 0, 0, "UTF-8"), kCvOk);
  EXPECT_EQ(dd.day, 29);
  char narrow[8];
  EXPECT_EQ(ConvertByMatrix(u"\u6F22", kTypeWChar, 2, narrow, 1, sizeof narrow, 0, 0, &out, "CP1252"), 5117)
      << "a character the client encoding cannot hold";
}

}  // namespace
