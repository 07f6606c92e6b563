// The conversion matrix, the value converter and its routines.
#include <qlodbcdrv/convert.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// The matrix, rows by source category.
const char* const kExpectedMatrix[kConvCategories] = {
    "TC TD PB PI PI PI PI PI PI PF PF HX DT DT DT PN DT PI PI",
    "TC TD PB PI PI PI PI PI PI PF PF HX -  -  -  PN -  PI PI",
    "FB FB WI WI WI BI BI BI BI BI BI RB -  -  -  XN -  BI BI",
    "FI FI TB WI RI WI RI WI RI IF IF RB -  -  -  XN -  WI RI",
    "FI FI TB RI WI WI WI WI WI IF IF RB -  -  -  XN -  WI WI",
    "FI FI TB RI RI WI RI WI RI IF IF RB -  -  -  XN -  WI RI",
    "FI FI TB RI RI RI WI WI WI IF IF RB -  -  -  XN -  WI WI",
    "FI FI TB RI RI RI RI WI RI IF IF RB -  -  -  XN -  WI RI",
    "FI FI TB RI RI RI RI RI WI IF IF RB -  -  -  XN -  WI WI",
    "FF FF TB FX FX FX FX FX FX FL FL RB -  -  -  XN -  FX FX",
    "FF FF TB FX FX FX FX FX FX FL FL RB -  -  -  XN -  FX FX",
    "BX TD -  -  -  -  -  -  -  BR BR BB -  -  -  XN DT -  -",
    "DT -  -  -  -  -  -  -  -  -  -  DT DT -  DT -  -  -  -",
    "DT -  -  -  -  -  -  -  -  -  -  DT -  DT DT -  -  -  -",
    "DT -  -  -  -  -  -  -  -  -  -  DT DT DT DT -  -  -  -",
    "FN FN NX NX NX NX NX NX NX NX NX NX -  -  -  NN -  NX NX",
    "DT -  -  -  -  -  -  -  -  -  -  DT -  -  -  -  DT -  -",
    "FI FI TB RI RI RI RI RI RI IF IF RB -  -  -  -  -  WI RI",
    "FI FI TB RI RI RI RI RI RI IF IF RB -  -  -  -  -  RI WI",
};

// Splits one matrix row into its cells. A run of spaces yields no empty cell, so the padding after
// a one-character "-" is harmless: "HX -  -" gives HX, - and -.
std::vector<std::string> cellsOf(const char* row) {
  std::vector<std::string> cells;
  std::string cell;
  for (const char* p = row;; ++p) {
    // The terminating zero is handled like a space, so the last cell of a row is stored before the
    // loop ends. That is why the loop has no condition of its own.
    if (*p == ' ' || *p == '\0') {
      if (!cell.empty()) cells.push_back(cell);
      cell.clear();
      if (*p == '\0') break;
    } else {
      cell += *p;
    }
  }
  return cells;
}

// One type code per category: the C side for sources, and a code of the
// category for targets (-3 for binary: -2 stands for the source's type).
const int16_t kSourceType[kConvCategories] = {1, 3, -7, -6, -28, 5, -17, 4, -18, 7, 8, -3, 91, 92, 93, 2, -11, -25, -27};
const int16_t kTargetType[kConvCategories] = {1, 3, -7, -6, -28, 5, -17, 4, -18, 7, 8, -3, 91, 92, 93, 2, -11, -25, -27};
// Indexed by category like the two arrays above, and the order must stay the same in all three. It
// differs from them at index 0 (12, not 1) and at index 17 (-5, not -25).
const int16_t kSqlType[kConvCategories] = {12, 3, -7, -6, -28, 5, -17, 4, -18, 7, 8, -3, 91, 92, 93, 2, -11, -5, -27};

// A value of each source category, as an application buffer holds it.
struct Sample {
  // Starts as zeros, so a sample that fills only a few bytes has defined bytes behind it: the text
  // "1" is also zero-terminated.
  unsigned char bytes[40] = {};
  int32_t length = 0;
};
// Builds a small valid value for one category. The copying helper sets the bytes and the length
// together; the binary, GUID and default branches set the two by hand.
Sample sampleOf(uint32_t category) {
  Sample s;
  auto put = [&](const void* p, size_t n) {
    std::memcpy(s.bytes, p, n);
    s.length = static_cast<int32_t>(n);
  };
  switch (category) {
    case kCatChar:
    case kCatDecimal:
      put("1", 1);
      break;
    case kCatReal: {
      const float f = 1;
      put(&f, 4);
      break;
    }
    case kCatDouble: {
      const double d = 1;
      put(&d, 8);
      break;
    }
    case kCatBinary:
    case kCatGuid:
      for (int i = 0; i < 16; ++i) s.bytes[i] = static_cast<unsigned char>(i + 1);
      s.length = 16;
      break;
    case kCatDate: {
      const OdbcDate d{2024, 1, 5};
      put(&d, sizeof d);
      break;
    }
    case kCatTime: {
      const OdbcTime t{10, 11, 12};
      put(&t, sizeof t);
      break;
    }
    case kCatTimestamp: {
      const OdbcTimestamp t{2024, 1, 5, 10, 11, 12, 0};
      put(&t, sizeof t);
      break;
    }
    case kCatNumeric: {
      OdbcNumeric n{};
      // Value 1 with scale 0. A sign of 1 means positive here and 0 means negative, as the numeric
      // test further down shows.
      n.precision = 5, n.sign = 1, n.value[0] = 1;
      put(&n, sizeof n);
      break;
    }
    // Serves the integer categories of whatever width. With the lowest byte 1 and the rest zero, a
    // little-endian machine reads 1 from one, two, four or eight bytes. The length is 8 for each
    // of them, not the type's own width.
    default:
      s.bytes[0] = 1;
      s.length = 8;
      break;
  }
  return s;
}

// Compares the built matrix with the expected text in two ways: by the name of each cell's rule,
// and by the routine pointer, which must be null exactly where the cell is "-".
TEST(ConvMatrix, EveryCellNamesItsRoutine) {
  EXPECT_EQ(ConvTablesBuild(), 0);
  EXPECT_EQ(ConvMatrixDimension(), 19u);
  EXPECT_EQ(ConvTypeTableLength(), 45u);
  for (uint32_t r = 0; r < kConvCategories; ++r) {
    const std::vector<std::string> cells = cellsOf(kExpectedMatrix[r]);
    // Fatal on purpose: the loop below indexes cells[c], so a row with too few cells would read
    // past the vector.
    ASSERT_EQ(cells.size(), kConvCategories);
    for (uint32_t c = 0; c < kConvCategories; ++c) {
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
      EXPECT_EQ(ConvRuleName(ConvMatrixRule(r, c)), cells[c]);
      EXPECT_EQ(ConvMatrixRoutine(r, c) != nullptr, cells[c] != "-");
    }
  }
  // Rules are looked up once more after the free, because code that runs after the tables are
  // released still has to get an answer.
  ConvTablesFree();
  EXPECT_EQ(ConvMatrixRule(kCatChar, kCatChar), kRuleTC) << "the fixed tables stay";
}

// The lookup must keep returning the first match when a type code occurs twice in the table, so
// the order of the table's entries matters.
TEST(ConvMatrix, TypeTableFirstEntryWins) {
  EXPECT_EQ(TypeCategory(-27), kCatUBigint) << "the later UINTEGER entry never wins";
  EXPECT_EQ(TypeCategory(-26), kCatTinyint);
  EXPECT_EQ(TypeCategory(93), kCatTimestamp);
  // In ODBC -8, -9 and -10 are the wide character types. They have no category here, although
  // conversions from and to wide text work, as a later test checks.
  for (int16_t none : {-8, -9, -10, -47, 101, 0, 99})
    EXPECT_EQ(TypeCategory(none), kCatNone) << none;
}

TEST(ConvMatrix, EmptyCellsGive5105AndWriteNothing) {
  for (uint32_t r = 0; r < kConvCategories; ++r) {
    const std::vector<std::string> cells = cellsOf(kExpectedMatrix[r]);
    for (uint32_t c = 0; c < kConvCategories; ++c) {
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
      Sample s = sampleOf(r);
      unsigned char target[64];
      // The fill pattern and the odd start value of out make a write visible: both must survive a
      // conversion that the matrix does not offer.
      std::memset(target, 0xEE, sizeof target);
      uint32_t out = 12345;
      const int32_t message =
          ConvertByMatrix(s.bytes, kSourceType[r], s.length, target, kTargetType[c], sizeof target, 5, 0, &out);
      if (cells[c] == "-") {
        EXPECT_EQ(message, 5105);
        EXPECT_EQ(out, 12345u) << "the out length is not set";
        for (unsigned char b : target) ASSERT_EQ(b, 0xEE);
      } else {
        // Only "no conversion" is ruled out. Another message is accepted, since a sample need not
        // suit each target: the text "1" is no date, for example.
        EXPECT_NE(message, 5105);
      }
    }
  }
}

// Asks the same question of CanConvert and ConversionSupported and derives the answer from the
// expected matrix. With 1 as the second argument the C type selects the row and the SQL type the
// column; CanConvert with 2 swaps them.
TEST(ConvMatrix, CanConvertAgreesWithTheMatrix) {
  for (uint32_t r = 0; r < kConvCategories; ++r) {
    const std::vector<std::string> cells = cellsOf(kExpectedMatrix[r]);
    for (uint32_t c = 0; c < kConvCategories; ++c) {
      SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
      // A binary SQL type takes binary or character data only.
      const bool strictRefused = c == kCatBinary && r != kCatBinary && r != kCatChar;
      // Example: row 7 (C type 4) has RB in the binary column, so a routine exists, yet the strict
      // answer for SQL type -3 is 0.
      const int32_t expected = cells[c] != "-" && !strictRefused ? 1 : 0;
      // kSourceType holds -3 for binary, so that row is asked with kTypeBinary as the
      // application's C type instead.
      const int16_t cType = r == kCatBinary ? kTypeBinary : kSourceType[r];
      EXPECT_EQ(CanConvert(cType, 1, kSqlType[c]), expected);
      EXPECT_EQ(ConversionSupported(cType, 1, kSqlType[c]), expected);
      // With 0 as the second argument the extra binary rule is not applied, so C type 4 to SQL
      // type -3 gives 1 here. The matrix alone decides.
      EXPECT_EQ(ConversionSupported(cType, 0, kSqlType[c]), cells[c] != "-" ? 1 : 0);
      // A result: the SQL type's row.
      EXPECT_EQ(CanConvert(kSourceType[c], 2, kSqlType[r]), cells[c] != "-" ? 1 : 0);
    }
  }
  EXPECT_EQ(ConversionSupported(-8, 1, 101), 0) << "an interval has no category";
  unsigned char target[32];
  // A target code without a category ends in the same message as an empty cell, even though the
  // source is valid. The out length pointer is null in this call.
  EXPECT_EQ(ConvertByMatrix("1", 1, 1, target, 101, sizeof target, 0, 0, nullptr), 5105);
}

// Wide text has no row or column of its own, so it is measured against the char row and the char
// column. Only the presence of a conversion is compared, not the converted value.
TEST(ConvMatrix, WideCharFollowsTheCharRowAndColumn) {
  const std::vector<std::string> charRow = cellsOf(kExpectedMatrix[kCatChar]);
  const char16_t one[] = u"1";
  for (uint32_t c = 0; c < kConvCategories; ++c) {
    SCOPED_TRACE("to category " + std::to_string(c));
    unsigned char target[64];
    uint32_t out = 0;
    // The length counts bytes, not characters: 2 is one UTF-16 unit.
    const int32_t message = ConvertByMatrix(one, kTypeWChar, 2, target, kTargetType[c], sizeof target, 5, 0, &out, "UTF-8");
    EXPECT_EQ(message == 5105, charRow[c] == "-");
    EXPECT_EQ(CanConvert(kTypeWChar, 1, kSqlType[c]), CanConvert(kTypeChar, 1, kSqlType[c]));
  }
  for (uint32_t r = 0; r < kConvCategories; ++r) {
    SCOPED_TRACE("from category " + std::to_string(r));
    // No cell in the char column is "-" at present, so this is false for each row. It is still
    // computed from the matrix so that the test follows a change there.
    const bool empty = cellsOf(kExpectedMatrix[r])[kCatChar] == "-";
    Sample s = sampleOf(r);
    unsigned char target[128];
    uint32_t out = 0;
    const int32_t message = ConvertByMatrix(s.bytes, kSourceType[r], s.length, target, kTypeWChar, sizeof target, 5, 0,
                                            &out, "UTF-8");
    EXPECT_EQ(message == 5105, empty);
    // The wide SQL types name character columns: unixODBC passes them on.
    EXPECT_EQ(CanConvert(kSourceType[r], 1, kTypeWVarchar), CanConvert(kSourceType[r], 1, 12));
    EXPECT_EQ(CanConvert(kSourceType[r], 1, kTypeWLongVarchar), CanConvert(kSourceType[r], 1, -1));
  }
  EXPECT_EQ(CanConvert(kTypeWChar, 1, kTypeWVarchar), 1);
}

// ---------------------------------------------------------------------------
// Bad input: a clear status, and nothing past the buffer (the buffers are
// heap blocks of exactly the size given, so AddressSanitizer sees a write
// past them).

TEST(ConvBadInput, EachGivesItsMessageAndKeepsTheBuffer) {
  // Expected outcome of one refused text. The target code also decides how large the buffer is.
  struct Case {
    const char* text;
    int16_t target;
    int32_t message;
  };
  // 5117 stands for text that is not a number, the empty string included, and 5116 for a number
  // the target cannot hold. 4294967296 is 2^32, one more than 32 unsigned bits can hold, and 1e39
  // is above the largest float, about 3.4e38.
  for (const Case& c : std::vector<Case>{{"12x", 4, 5117},
                                         {"1e400", 8, 5116},
                                         {"-1e400", 8, 5116},
                                         {"-1", -18, 5116},
                                         {"-1", -17, 5116},
                                         {"-1", -27, 5116},
                                         {"-1", -28, 5116},
                                         {"", 4, 5117},
                                         {"1e39", 7, 5116},
                                         {"4294967296", -18, 5116}}) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.target));
    // The buffer gets exactly the target type's size, so even one byte too many leaves the heap
    // block.
    const size_t size = CTypeFixedSize(nullptr, c.target);
    std::unique_ptr<unsigned char[]> target(new unsigned char[size]);
    std::memset(target.get(), 0xA5, size);
    uint32_t out = 777;
    EXPECT_EQ(ConvertByMatrix(c.text, 1, static_cast<int32_t>(std::strlen(c.text)), target.get(), c.target,
                              static_cast<uint32_t>(size), 0, 0, &out),
              c.message);
    // A refused conversion must leave the whole target as it was, so a result may be stored only
    // after the value has passed its checks.
    for (size_t i = 0; i < size; ++i) EXPECT_EQ(target[i], 0xA5) << "byte " << i;
  }
}

TEST(ConvBadInput, LongTextIntoTenBytesIsCutWithItsFullLength) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123";
  ASSERT_EQ(text.size(), 30u);
  // Without a terminator, a converter that looked for one would read beyond the 30 bytes. The
  // length passed in has to be the limit.
  std::unique_ptr<char[]> source(new char[30]);  // not terminated
  std::memcpy(source.get(), text.data(), 30);
  std::unique_ptr<char[]> target(new char[10]);
  uint32_t out = 0;
  // Ten bytes hold nine characters and the terminator. The out length is that of the whole text,
  // 30, so a caller can tell how large a buffer it needs.
  EXPECT_EQ(ConvertByMatrix(source.get(), 1, 30, target.get(), 1, 10, 0, 0, &out), 5102);
  EXPECT_EQ(out, 30u);
  EXPECT_EQ(std::string(target.get()), text.substr(0, 9));

  // A buffer length of 0 writes nothing and still reports the length.
  char untouched = 'q';
  EXPECT_EQ(ConvertByMatrix(source.get(), 1, 30, &untouched, 1, 0, 0, 0, &out), 5102);
  EXPECT_EQ(untouched, 'q');
  EXPECT_EQ(out, 30u);
}

TEST(ConvBadInput, OddWideLengthAndUnpairedSurrogate) {
  const char16_t text[] = u"abcd";
  // Lengths in bytes that cannot describe UTF-16 text: two odd ones and a negative one. They are
  // refused before the target or the out length is touched.
  for (int32_t bytes : {7, 1, -5}) {
    std::unique_ptr<char[]> target(new char[8]);
    std::memset(target.get(), 0x5A, 8);
    uint32_t out = 99;
    EXPECT_EQ(ConvertByMatrix(text, kTypeWChar, bytes, target.get(), 1, 8, 0, 0, &out, "UTF-8"), 5117) << bytes;
    EXPECT_EQ(ConvertByMatrix(text, kTypeWChar, bytes, target.get(), kTypeWChar, 8, 0, 0, &out, "UTF-8"), 5117);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(target[i], 0x5A);
    EXPECT_EQ(out, 99u);
  }
  // A high surrogate followed by an ordinary letter. Six bytes cover the three units before the
  // final zero.
  const char16_t lone[] = {u'a', 0xD83D, u'b', 0};
  const char16_t low[] = {0xDE00, 0};
  char target[16];
  uint32_t out = 0;
  EXPECT_EQ(ConvertByMatrix(lone, kTypeWChar, 6, target, 1, sizeof target, 0, 0, &out, "UTF-8"), 5117);
  // Starts with a low surrogate and has wide text on both sides, so the pairing is checked even
  // when source and target have the same encoding.
  EXPECT_EQ(ConvertByMatrix(low, kTypeWChar, kLengthNts, target, kTypeWChar, sizeof target, 0, 0, &out, "UTF-8"), 5117);
}

// ---------------------------------------------------------------------------
// The routines' rules, through the value converter.

template <class T>
T valueAfter(const char* text, int16_t type, int32_t* status, uint32_t unsignedFlag = 0) {
  // Zeroed so that a refused conversion still returns a defined value; look at the status before
  // using it. T must have the width of the type code, because sizeof v is passed as the buffer
  // size.
  T v{};
  uint32_t out = 0;
  *status = ConvertValue(text, 1, kLengthNts, 0, &v, type, sizeof v, 0, 0, &out, static_cast<int32_t>(unsignedFlag), 0);
  return v;
}

TEST(ConvRoutines, TextToIntegers) {
  struct Case {
    const char* text;
    int16_t type;
    int64_t value;
    int32_t status;
  };
  // A fraction is cut, not rounded, and 12.5 reports it, but 12.000001 still counts as kCvOk. A
  // negative number for an unsigned target is refused before the cut: -0.5 gives kCvRange, not 0.
  // The 64-bit rows sit exactly on the limits and one past the upper one.
  for (const Case& c : std::vector<Case>{{"12.000", 4, 12, kCvOk},
                                         {"12.5", 4, 12, kCvTruncated},
                                         {"12.000001", 4, 12, kCvOk},
                                         {"12abc", 4, 0, kCvBadChar},
                                         {" -7 ", 4, -7, kCvOk},
                                         {"2147483648", 4, 0, kCvRange},
                                         {"-2147483648", 4, -2147483648LL, kCvOk},
                                         {"1e3", 5, 1000, kCvOk},
                                         {"1e5", 5, 0, kCvRange},
                                         {"-0.5", -18, 0, kCvRange},
                                         {"3.99", -18, 3, kCvTruncated},
                                         {"9223372036854775807", -25, std::numeric_limits<int64_t>::max(), kCvOk},
                                         {"9223372036854775808", -25, 0, kCvRange},
                                         {"-9223372036854775808", -25, std::numeric_limits<int64_t>::min(), kCvOk},
                                         {"1.5e18", -25, 1500000000000000000LL, kCvOk}}) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.type));
    int32_t status;
    int64_t got;
    // The unsigned type -18 shares the int32_t branch. That works because the one value stored for
    // it, 3, is far below 2^31.
    if (c.type == 4 || c.type == -18) got = valueAfter<int32_t>(c.text, c.type, &status);
    else if (c.type == 5) got = valueAfter<int16_t>(c.text, c.type, &status);
    else got = valueAfter<int64_t>(c.text, c.type, &status);
    EXPECT_EQ(status, c.status);
    // For a refused text the expected value is only a filler, so it is not compared.
    if (status == kCvOk || status == kCvTruncated) {
      EXPECT_EQ(got, c.value);
    }
  }
  int32_t status;
  EXPECT_EQ(valueAfter<uint64_t>("18446744073709551615", -27, &status), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(status, kCvOk);
  // Doubles between 2^63 and 2^64 lie 2048 apart, so the text becomes the nearest one, 2^64 - 2048
  // = 18446744073709549568.
  EXPECT_EQ(valueAfter<uint64_t>("1.8446744073709550e19", -27, &status), 18446744073709549568ull)
      << "the floating fallback converts values of 2^63 and above exactly";
}

TEST(ConvRoutines, FloatingRules) {
  int32_t status;
  // 1E999 is the text the converter writes for infinity, as shown below, so reading it has to give
  // infinity back. An ordinary number that is too large, such as 1e400 above, is refused.
  EXPECT_EQ(valueAfter<double>("1E999", 8, &status), std::numeric_limits<double>::infinity());
  EXPECT_EQ(valueAfter<double>("-1e999", 8, &status), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(valueAfter<double>(" 2.5 ", 8, &status), 2.5);
  EXPECT_EQ(status, kCvOk);
  valueAfter<double>("2.5 x", 8, &status);
  EXPECT_EQ(status, kCvBadChar);
  valueAfter<double>("nan", 8, &status);
  EXPECT_EQ(status, kCvBadChar);

  // The size is what the converter is told, while the real buffer is larger. After a refusal the
  // buffer may hold nothing usable, so the text is then left empty.
  auto toChar = [](double d, uint32_t size, std::string* text) {
    char buf[64];
    uint32_t out = 0;
    const int32_t st = ConvertValue(&d, 8, 8, 0, buf, 1, size, 0, 0, &out, 0, 0);
    *text = st == kCvOk || st == kCvTruncated ? buf : "";
    return st;
  };
  std::string text;
  // The text for infinity needs five characters and a terminator. With five bytes it is refused,
  // not cut, since a shortened "1E99" would read as a finite number.
  EXPECT_EQ(toChar(std::numeric_limits<double>::infinity(), 6, &text), kCvOk);
  EXPECT_EQ(text, "1E999");
  EXPECT_EQ(toChar(std::numeric_limits<double>::infinity(), 5, &text), kCvRange);
  // Cutting may drop decimals but not digits of the whole part. Six bytes leave room for "1234.",
  // so the result is only truncated; four bytes would leave "123", a different number, so it is
  // refused.
  EXPECT_EQ(toChar(1234.5678, 6, &text), kCvTruncated);
  EXPECT_EQ(text, "1234.");
  EXPECT_EQ(toChar(1234.5678, 4, &text), kCvRange);

  struct FxCase {
    double value;
    int16_t type;
    int64_t result;
    int32_t status;
  };
  // Fractions are cut toward zero in both directions. For the bit type -7, 0.5 becomes 1 and not
  // 0, and still reports truncation.
  for (const FxCase& c : std::vector<FxCase>{{3.7, 4, 3, kCvTruncated},
                                             {-3.7, 4, -3, kCvTruncated},
                                             {-0.5, -18, 0, kCvRange},
                                             {9223372036854775808.0, -25, 0, kCvRange},
                                             {std::nan(""), 4, 0, kCvRange},
                                             {0.5, -7, 1, kCvTruncated},
                                             {1.0, -7, 1, kCvOk}}) {
    SCOPED_TRACE(c.value);
    // Wide enough for each target in the list. Zeroed because the narrower types write only part
    // of it.
    int64_t v = 0;
    uint32_t out = 0;
    EXPECT_EQ(ConvertValue(&c.value, 8, 8, 0, &v, c.type, 8, 0, 0, &out, 0, 0), c.status);
    if (c.status != kCvRange) {
      // Only the bytes that were written may be compared. For -3.7, four bytes are stored and the
      // upper half stays zero, so on a little-endian machine v as a whole would read 4294967293;
      // the cast to 32 bits gives -3.
      if (c.type == -7) EXPECT_EQ(v & 0xFF, c.result);
      else EXPECT_EQ(static_cast<int32_t>(v), c.result);
    }
  }
  // The next double above 2^63. A detour through a signed 64-bit integer could not hold it.
  const double big = 9223372036854775808.0 + 2048.0;
  uint64_t u = 0;
  EXPECT_EQ(ConvertValue(&big, 8, 8, 0, &u, -27, 8, 0, 0, nullptr, 0, 0), kCvOk);
  EXPECT_EQ(u, 9223372036854777856ull);
}

TEST(ConvRoutines, IntegerRangesAndUnsignedFlag) {
  int16_t s = 255;
  uint8_t b = 0;
  EXPECT_EQ(ConvertValue(&s, 5, 2, 0, &b, -28, 1, 0, 0, nullptr, 0, 0), kCvOk);
  EXPECT_EQ(b, 255);
  for (int16_t bad : {256, -1}) {
    s = bad;
    // Reset on each pass, so the check below shows that this very call stored nothing.
    b = 7;
    EXPECT_EQ(ConvertValue(&s, 5, 2, 0, &b, -28, 1, 0, 0, nullptr, 0, 0), kCvRange) << bad;
    EXPECT_EQ(b, 7) << "nothing stored";
  }
  // The same -1 that was refused above passes once the flag is set: its 16 bits, all ones, are
  // read as 65535.
  s = -1;
  uint32_t u = 0;
  EXPECT_EQ(ConvertValue(&s, 5, 2, 0, &u, -18, 4, 0, 0, nullptr, 1, 0), kCvOk);
  EXPECT_EQ(u, 65535u) << "the unsigned flag reads the bit pattern as unsigned";
}

TEST(ConvRoutines, BinaryForms) {
  const unsigned char bytes[] = {0x01, 0xAB};
  char text[8];
  uint32_t out = 0;
  // Two bytes become four hex digits and a terminator, exactly five bytes. With four bytes there
  // is room for three digits, but only whole pairs are written, so the text is "01" and the out
  // length stays at the full 4.
  EXPECT_EQ(ConvertValue(bytes, -2, 2, 0, text, 1, 5, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "01AB");
  EXPECT_EQ(ConvertValue(bytes, -2, 2, 0, text, 1, 4, 0, 0, &out, 0, 0), kCvTruncated);
  EXPECT_STREQ(text, "01");
  EXPECT_EQ(out, 4u);

  unsigned char bin[4] = {};
  EXPECT_EQ(ConvertValue("01ab", 1, 4, 0, bin, -3, 4, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(bin[0], 0x01);
  EXPECT_EQ(bin[1], 0xAB);
  // The unpaired last digit is dropped without any report: one byte comes out and the status is
  // kCvOk.
  EXPECT_EQ(ConvertValue("01a", 1, 3, 0, bin, -3, 4, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(ConvertValue("0G", 1, 2, 0, bin, -3, 4, 0, 0, &out, 0, 0), kCvBadChar);
  EXPECT_EQ(ConvertValue("010203", 1, 6, 0, bin, -3, 2, 0, 0, &out, 0, 0), kCvTruncated);

  const int64_t one = 1;
  unsigned char raw[8];
  EXPECT_EQ(ConvertValue(&one, -25, 8, 0, raw, -3, 8, 0, 0, &out, 0, 0), kCvOk);
  const unsigned char expected[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(raw, expected, 8), 0) << "a BIGINT's bytes most significant first";
  // An integer's bytes are not cut to fit, unlike the hex text above, because a shortened integer
  // would be another value.
  EXPECT_EQ(ConvertValue(&one, -25, 8, 0, raw, -3, 7, 0, 0, &out, 0, 0), kCvRange);

  // -2 stands for the source's own type: four bytes of an integer, text
  // for a character column.
  const int32_t i = 0x01020304;
  int32_t copy = 0;
  // A plain copy in the machine's own byte order, in contrast to the BIGINT sent to -3 above,
  // whose bytes are reordered.
  EXPECT_EQ(ConvertValue(&i, 4, 4, 0, &copy, -2, 4, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(copy, i);
  EXPECT_EQ(ConvertValue(&i, 4, 4, 0, &copy, -2, 3, 0, 0, &out, 0, 0), kCvRange) << "too small a buffer";
  EXPECT_EQ(ConvertValue("xy", 12, 2, 0, text, -2, 8, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "xy");

  // Binary to DOUBLE needs all eight bytes.
  const unsigned char four[4] = {0, 0, 0x80, 0x3F};
  double d = 0;
  EXPECT_EQ(ConvertValue(four, -2, 4, 0, &d, 8, 8, 0, 0, &out, 0, 0), kCvRange);
  float f = 0;
  // Read least significant byte first, the four bytes are 0x3F800000, which is 1.0 as an IEEE
  // float.
  EXPECT_EQ(ConvertValue(four, -2, 4, 0, &f, 7, 4, 0, 0, &out, 0, 0), kCvOk);
  EXPECT_EQ(f, 1.0f);
}

TEST(ConvRoutines, DecimalText) {
  struct Case {
    const char* text;
    uint32_t precision, scale;
    const char* result;
    int32_t status;
  };
  // Precision 5 with scale 2 leaves three digits before the point: 123 just fits and 12345.6 does
  // not. Missing decimals are filled with zeros, surplus ones are cut, so 1.239 gives 1.23. A
  // comma is accepted and kept in the result.
  for (const Case& c : std::vector<Case>{{"123", 5, 2, "123.00", kCvOk},
                                         {"12345.6", 5, 2, nullptr, kCvRange},
                                         {"1.239", 5, 2, "1.23", kCvTruncated},
                                         {"1,5", 5, 2, "1,50", kCvOk},
                                         {"0e5", 5, 2, "0.00", kCvOk},
                                         {"abc", 5, 2, nullptr, kCvBadChar}}) {
    SCOPED_TRACE(c.text);
    char out[32];
    EXPECT_EQ(ConvertValue(c.text, 1, kLengthNts, 0, out, 3, sizeof out, c.precision, c.scale, nullptr, 0, 0), c.status);
    if (c.result != nullptr) {
      EXPECT_STREQ(out, c.result);
    }
  }
  const int32_t v = -1234;
  char out[8];
  // The sign does not count toward the precision: -1234 has four digits and fits 4.
  EXPECT_EQ(ConvertValue(&v, 4, 4, 0, out, 3, sizeof out, 4, 0, nullptr, 0, 0), kCvOk);
  EXPECT_STREQ(out, "-1234");
  EXPECT_EQ(ConvertValue(&v, 4, 4, 0, out, 3, sizeof out, 3, 0, nullptr, 0, 0), kCvRange) << "beyond the precision";
}

TEST(ConvRoutines, NumericStructures) {
  OdbcNumeric n{};
  uint32_t out = 0;
  // The final 1 tells the converter to ignore truncation; the flag is also used further down.
  EXPECT_EQ(ConvertValue("123.45", 1, kLengthNts, 0, &n, 2, sizeof n, 10, 2, &out, 0, 1), kCvOk);
  EXPECT_EQ(out, 19u);
  EXPECT_EQ(n.sign, 1);
  EXPECT_EQ(n.scale, 2);
  // The digits are stored without the point, least significant byte first: 12345 is 0x3039, so
  // value[0] is 0x39 and value[1] is 0x30.
  EXPECT_EQ(n.value[0] | n.value[1] << 8, 12345);
  char text[32];
  EXPECT_EQ(ConvertValue(&n, 2, 19, 0, text, 1, sizeof text, 10, 2, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "123.45");

  OdbcNumeric copy{};
  EXPECT_EQ(ConvertValue(&n, 2, 19, 0, &copy, 2, sizeof copy, 10, 2, &out, 0, 0), kCvTruncated)
      << "numeric to numeric reports truncation unless told to ignore it";
  EXPECT_EQ(ConvertValue(&n, 2, 19, 0, &copy, 2, sizeof copy, 10, 2, &out, 0, 1), kCvOk);
  EXPECT_EQ(std::memcmp(copy.value, n.value, 16), 0);

  const int64_t big = 5;
  // The BIGINT row has "-" in the numeric column, while the narrower integers have a routine
  // there.
  EXPECT_EQ(ConvertValue(&big, -25, 8, 0, &copy, 2, sizeof copy, 10, 0, &out, 0, 0), kCvNoConversion);

  // Doubles read into a numeric through a text of their own length, not
  // the structure's.
  const double d = 1.234567890123457e20;
  // The number has 21 digits, more than the 19 bytes of the structure. A double of this size is a
  // multiple of 16384, so it cannot hold the number exactly; the digits expected below are those
  // of its decimal text.
  EXPECT_EQ(ConvertValue(&d, 8, 8, 0, &copy, 2, sizeof copy, 38, 0, &out, 0, 1), kCvOk);
  EXPECT_EQ(ConvertValue(&copy, 2, 19, 0, text, 1, sizeof text, 38, 0, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "123456789012345700000");

  // A negative zero-scale numeric and a too small buffer.
  OdbcNumeric neg{};
  neg.sign = 0, neg.value[0] = 7;
  // The structure's own scale is 0. The 3 passed in the call places the point, which turns 7 into
  // 0.007.
  EXPECT_EQ(ConvertValue(&neg, 2, 19, 0, text, 1, sizeof text, 5, 3, &out, 0, 0), kCvOk);
  EXPECT_STREQ(text, "-0.007");
  // "-0.007" has six characters and needs a seventh byte for the terminator. The conversion is
  // refused, but the out length still reports 6.
  EXPECT_EQ(ConvertValue(&neg, 2, 19, 0, text, 1, 6, 5, 3, &out, 0, 0), kCvRange);
  EXPECT_EQ(out, 6u);
}

TEST(ConvRoutines, DecimalCharacterOfTheConnection) {
  // The setting outlasts the call and affects later conversions, so it has to be put back before
  // the test ends. The checks in between are non-fatal, so a failing one does not skip the reset.
  SetConvDecimalChar(',');
  char text[32];
  const double d = 2.5;
  EXPECT_EQ(ConvertValue(&d, 8, 8, 0, text, 1, sizeof text, 0, 0, nullptr, 0, 0), kCvOk);
  EXPECT_STREQ(text, "2,5");
  double back = 0;
  EXPECT_EQ(ConvertValue("3,25", 1, kLengthNts, 0, &back, 8, 8, 0, 0, nullptr, 0, 0), kCvOk);
  EXPECT_EQ(back, 3.25);
  SetConvDecimalChar('.');
  // With the point restored, a comma is refused for a double, although decimal text accepts one,
  // as "1,5" did above.
  EXPECT_EQ(ConvertValue("3,25", 1, kLengthNts, 0, &back, 8, 8, 0, 0, nullptr, 0, 0), kCvBadChar);

  // Arrays and not pointers to literals, because the helpers change the text in place. With 1
  // SetDecimalChar turns the point into a comma, with 0 the comma into a point.
  char t1[] = "12.5", t2[] = "1,25", t3[] = "2024-01-05 10:00:00.123";
  SetDecimalChar(t1, 1);
  SetDecimalChar(t2, 0);
  CutAtPoint(t3, 1);
  EXPECT_STREQ(t1, "12,5");
  EXPECT_STREQ(t2, "1.25");
  EXPECT_STREQ(t3, "2024-01-05 10:00:00");
}

TEST(ConvDefaults, DefaultCTypes) {
  EXPECT_EQ(DefaultCTypeForSqlType(-7, 3, 0), -6);
  EXPECT_EQ(DefaultCTypeForSqlType(-6, 3, 1), -28);
  EXPECT_EQ(DefaultCTypeForSqlType(-5, 3, 0), -25);
  EXPECT_EQ(DefaultCTypeForSqlType(-5, 3, 1), -27);
  // The second argument matters for SQL type 2: the default is character data (1) for 2 and the
  // numeric structure (2) for 3. The third argument picks the unsigned partner, for example -18 in
  // place of 4.
  EXPECT_EQ(DefaultCTypeForSqlType(2, 2, 0), 1);
  EXPECT_EQ(DefaultCTypeForSqlType(2, 3, 0), 2);
  EXPECT_EQ(DefaultCTypeForSqlType(4, 3, 1), -18);
  EXPECT_EQ(DefaultCTypeForSqlType(6, 3, 0), 8);
  EXPECT_EQ(DefaultCTypeForSqlType(93, 3, 0), 93);
  // These pairs link the two halves of the tests: ConvertValue returns the status on the left,
  // ConvertByMatrix the message number on the right.
  EXPECT_EQ(ConversionMessage(kCvOk), 5100);
  EXPECT_EQ(ConversionMessage(kCvNoMemory), 5136);
  EXPECT_EQ(ConversionMessage(kCvTruncated), 5102);
  EXPECT_EQ(ConversionMessage(kCvRange), 5116);
  EXPECT_EQ(ConversionMessage(kCvBadChar), 5117);
  EXPECT_EQ(ConversionMessage(kCvBadDate), 5169);
  EXPECT_EQ(ConversionMessage(kCvNoConversion), 5105);
}

}  // namespace
