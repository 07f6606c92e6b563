// The conversion routines: text parsing and formatting, integers,
// floating values, raw bytes and numeric structures. Number text never
// depends on the host's locale: std::to_chars and std::from_chars, with the
// process-wide decimal character where the routines ask for it.
#include "convert_routines.h"

#include <qlodbcbase/textutil.h>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/math/BigInteger.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// 128 bits hold the full ranges of both BIGINT and UBIGINT, so one signed type can carry and
// compare the values of the integer categories here.
typedef __int128 Wide;

// The bounds are compared with "<" because a double cannot hold the largest BIGINT or UBIGINT
// exactly: converted to double, 9223372036854775807 rounds up to this very value.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kRealMax = 3.4028234663852886e38;

// The length pointer is optional; routines that call one another for an intermediate result pass
// nullptr.
void setOut(uint32_t* outLength, uint32_t n) {
  if (outLength != nullptr) *outLength = n;
}

// std::isspace is undefined for negative values other than EOF, so a char above 127 has to go
// through unsigned char first.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Width in bytes of the fixed-size categories. Text, binary, decimal and numeric structures come
// back as 0, so this must not be used to size them.
uint32_t categorySize(uint32_t cat) {
  switch (cat) {
    case kCatBit:
    case kCatTinyint:
    case kCatUTinyint:
      return 1;
    case kCatSmallint:
    case kCatUSmallint:
      return 2;
    case kCatInteger:
    case kCatUInteger:
    case kCatReal:
      return 4;
    case kCatDouble:
    case kCatBigint:
    case kCatUBigint:
      return 8;
    default:
      return 0;
  }
}

// Copies through memcpy, so application buffers need not be aligned for T.
template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

bool isUnsignedCategory(uint32_t cat) {
  return cat == kCatUTinyint || cat == kCatUSmallint || cat == kCatUInteger || cat == kCatUBigint || cat == kCatBit;
}

// Integers of 1, 2, 4 or 8 bytes in the host's (little-endian) order,
// sign-extended for the signed categories.
Wide readInt(const void* p, uint32_t cat) {
  const uint32_t size = categorySize(cat);
  uint64_t raw = 0;
  // Fills the low-order bytes of the zeroed raw, which works because the host is little-endian.
  std::memcpy(&raw, p, size);
  if (isUnsignedCategory(cat)) return raw;
  // Copies the sign bit upwards: a TINYINT byte 0xFF has bit 7 set, gains the 56 upper ones and
  // reads as -1. The size test keeps 8-byte values away from a shift by 64, which is undefined.
  if (size < 8 && ((raw >> (8 * size - 1)) & 1) != 0) raw |= ~0ull << (8 * size);
  return static_cast<int64_t>(raw);
}

// Keeps the low-order bytes and checks nothing; a caller that must not lose the value compares it
// with intRange first.
void writeInt(void* p, uint32_t cat, Wide v) {
  const uint64_t raw = static_cast<uint64_t>(v);
  std::memcpy(p, &raw, categorySize(cat));
}

// Inclusive bounds of the target. BIT shares the whole 0 to 255 range of an unsigned byte, and
// UBIGINT is served by the default case.
void intRange(uint32_t cat, Wide* lo, Wide* hi) {
  switch (cat) {
    case kCatTinyint:
      *lo = -128, *hi = 127;
      break;
    case kCatUTinyint:
    case kCatBit:
      *lo = 0, *hi = 255;
      break;
    case kCatSmallint:
      *lo = -32768, *hi = 32767;
      break;
    case kCatUSmallint:
      *lo = 0, *hi = 65535;
      break;
    case kCatInteger:
      *lo = -2147483648LL, *hi = 2147483647;
      break;
    case kCatUInteger:
      *lo = 0, *hi = 4294967295LL;
      break;
    case kCatBigint:
      *lo = std::numeric_limits<int64_t>::min(), *hi = std::numeric_limits<int64_t>::max();
      break;
    default:
      *lo = 0, *hi = std::numeric_limits<uint64_t>::max();
      break;
  }
}

double readFloating(const void* p, uint32_t cat) {
  return cat == kCatReal ? static_cast<double>(load<float>(p)) : load<double>(p);
}

// A DOUBLE, or a REAL when single precision holds its magnitude
// (infinities stay infinities).
int32_t storeFloating(double d, void* target, uint32_t cat, uint32_t* outLength) {
  if (cat == kCatReal) {
    // The test runs on the double because converting a finite value beyond float's range is
    // undefined. Rounding to single precision inside the range is not reported.
    if (std::isfinite(d) && std::fabs(d) > kRealMax) return kRtRange;
    store(target, static_cast<float>(d));
    setOut(outLength, 4);
  } else {
    store(target, d);
    setOut(outLength, 8);
  }
  return kRtOk;
}

// The decimal text of an integer.
std::string intText(Wide v) {
  char buf[48];
  char* end;
  if (v < 0) {
    buf[0] = '-';
    // Adding 1 before the negation and again after it gives the magnitude without overflow in 64
    // bits: -2^63 becomes 2^63-1 and then 2^63, which still fits uint64_t.
    end = std::to_chars(buf + 1, buf + sizeof buf, static_cast<uint64_t>(-(v + 1)) + 1u).ptr;
  } else {
    end = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(v)).ptr;
  }
  return std::string(buf, end);
}

// A rest of text that changes nothing: empty, blanks, or "." then blanks
// and zeros.
bool ignorableRest(const char* p) {
  // After the integer digits of "12.00 " the rest ".00 " passes, while ".50" does not and sends
  // RoutinePI on to the floating parse.
  if (*p == '.') {
    for (++p; *p != '\0'; ++p)
      if (*p != ' ' && *p != '0') return false;
    return true;
  }
  for (; *p != '\0'; ++p)
    if (*p != ' ') return false;
  return true;
}

// Lets RoutinePI refuse text without a digit before parseIntegerPrefix turns it into zero.
bool hasDigit(const char* p) {
  for (; *p != '\0'; ++p)
    if (isDigit(*p)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The numeric-text scan.

struct ScannedNumber {
  // Points at the first nonzero integer digit inside the scanned text itself, so that text must
  // outlive the struct. Leading zeros are not part of the count.
  const char* intFirst = nullptr;
  int64_t intCount = 0;
  const char* fracFirst = nullptr;
  int64_t fracCount = 0;
  // The written exponent, plus one for each trailing integer zero the scan strips: "1200" ends as
  // the digits 12 with exponent 2.
  int64_t exponent = 0;
  bool negative = false;
  int separator = 0;  // 1 '.', 2 ','
  // Numbers the integer and fraction digits as one run, skipping the separator between them; i
  // must be below intCount + fracCount.
  char digit(int64_t i) const { return i < intCount ? intFirst[i] : fracFirst[i - intCount]; }
};

// One pass through a small state machine, with no copying. "-012.340E1" sets negative, skips the
// 0, counts the integer digits 12 and the fraction digits 340, and reads exponent 1; the last
// fraction zero is then dropped, leaving 12.34 times ten, negated.
int32_t scanNumberText(const char* text, ScannedNumber* n) {
  enum { kStart, kZeros, kInteger, kFraction, kExponent, kTrailing } state = kStart;
  bool expNegative = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == ' ') {
      // Blanks ahead of the first significant digit are skipped. Later ones move to kTrailing,
      // where anything but another blank is refused.
      if (state != kStart && state != kZeros) state = kTrailing;
    } else if (c == '+') {
      if (state != kStart && state != kExponent) return kRtBadChar;
    } else if (c == '-') {
      if (state == kStart) n->negative = true;
      else if (state == kExponent) expNegative = true;
      else return kRtBadChar;
    } else if (c == '.' || c == ',') {
      // Point and comma are both taken whatever the process-wide decimal character is, and the one
      // found is remembered so that textToDecimal can write the same one. A second separator is an
      // error.
      if (state != kStart && state != kZeros && state != kInteger) return kRtBadChar;
      state = kFraction;
      n->separator = c == '.' ? 1 : 2;
      n->fracFirst = p + 1;
    } else if (isDigit(c)) {
      switch (state) {
        case kStart:
        case kZeros:
          if (c == '0') {
            state = kZeros;
          } else {
            state = kInteger;
            n->intFirst = p;
            n->intCount = 1;
          }
          break;
        case kInteger:
          ++n->intCount;
          break;
        case kFraction:
          ++n->fracCount;
          break;
        case kExponent:
          // Saturated: far beyond any representable value already.
          if (n->exponent < 100000000) n->exponent = n->exponent * 10 + (c - '0');
          break;
        case kTrailing:
          return kRtBadChar;
      }
    } else if (c == 'E' || c == 'e') {
      if (state != kZeros && state != kInteger && state != kFraction) return kRtBadChar;
      state = kExponent;
    } else {
      return kRtBadChar;
    }
  }
  // The sign waits until here because the digits are accumulated as a positive number.
  if (expNegative) n->exponent = -n->exponent;
  // Zero has no digits: its exponent says nothing.
  if (n->intCount == 0 && n->fracCount == 0) n->exponent = 0;
  while (n->fracCount > 0 && n->fracFirst[n->fracCount - 1] == '0') --n->fracCount;
  // Integer zeros may be stripped only when no fraction digit remains, since in "10.5" the zero
  // stands between significant digits. Moving them into the exponent leaves the sum of exponent
  // and intCount, the position of the decimal point, unchanged.
  if (n->fracCount == 0) {
    while (n->intCount > 0 && n->intFirst[n->intCount - 1] == '0') {
      --n->intCount;
      ++n->exponent;
    }
  }
  return kRtOk;
}

// Text to decimal text with precision p, scale s, buffer length L.
int32_t textToDecimal(const char* text, char* target, int32_t L, uint32_t precision, int32_t s,
                      uint32_t* outLength) {
  // The value is handled as a run of D digits with the decimal point P places from its start:
  // "12.34" has D = 4 and P = 2, and "5E-2" has D = 1 and P = -1. Digits are cut, not rounded.
  ScannedNumber n;
  const int32_t scan = scanNumberText(text, &n);
  if (scan != kRtOk) return scan;
  const int64_t D = n.intCount + n.fracCount;
  const int64_t P = n.exponent + n.intCount;
  const int64_t p = precision;
  int32_t status = kRtOk;
  std::string intPart, fracPart;
  int64_t used = 0;
  // True when integer digits have to be written; otherwise the integer part is a single "0". For
  // scales of zero or below, P must also reach the places the scale covers.
  if (P != 0 && ((s > 0 && P >= 0) || (s <= 0 && P + s >= 0))) {
    // Integer digits cannot be dropped without changing the magnitude, so too many is a range
    // error: precision 5 and scale 2 leave room for three, and "1234" fails. A negative L skips
    // the buffer test, while L == 0 fails here.
    if (P > p - (s > 0 ? s : 0) || L == 0 || (L > 0 && P > static_cast<int64_t>(L) - 1) || P > 128)
      return kRtRange;
    // Takes the digits that exist and pads with zeros up to the point: the digits 12 with P = 4
    // give "1200".
    const int64_t k = D < P ? D : P;
    for (int64_t i = 0; i < k; ++i) intPart += n.digit(i);
    intPart.append(static_cast<size_t>(P - k), '0');
    used = k;
  } else {
    intPart = "0";
  }
  if (s >= 1) {
    // Values whose point lies before the first digit need leading zeros. "5E-2" at scale 3 has P =
    // -1, so one zero is written, followed by at most P + s = 2 digits, giving the fraction "05".
    if (P < 0 && -P <= s) {
      if (-P > 128) return kRtRange;
      fracPart.append(static_cast<size_t>(-P), '0');
      for (int64_t i = 0; i < P + s && used < D; ++i) fracPart += n.digit(used++);
    } else if (P >= 0) {
      for (int64_t i = 0; i < s && used < D; ++i) fracPart += n.digit(used++);
    }
  }
  // Digits left over were cut off: "1.259" at scale 2 gives "1.25" and kRtTruncated. "1.250" does
  // not, because the scan already removed its last zero.
  if (used < D) status = kRtTruncated;
  std::string text2 = n.negative ? "-" : "";
  const char separator = n.separator == 2 ? ',' : '.';
  text2 += intPart;
  if (!fracPart.empty()) text2 += separator + fracPart;
  if (text2.size() > 128) return kRtRange;
  // With no buffer nothing is written to target; the caller still gets the length of the text,
  // before any filling up to the scale.
  if (L < 1) {
    setOut(outLength, static_cast<uint32_t>(text2.size()));
    return status;
  }
  if (text2.size() <= static_cast<size_t>(L) - 1) {
    // Fill the fraction up to the scale as far as the buffer goes.
    const size_t room = static_cast<size_t>(L) - 1;
    if (s > 0 && static_cast<size_t>(s) > fracPart.size()) {
      if (!fracPart.empty()) {
        for (size_t f = fracPart.size(); f < static_cast<size_t>(s) && text2.size() < room; ++f) text2 += '0';
      } else if (static_cast<size_t>(L) - 2 > text2.size() && L >= 2) {
        const size_t zeros = std::min(static_cast<size_t>(L) - text2.size() - 2, static_cast<size_t>(s));
        text2 += separator;
        text2.append(zeros, '0');
      }
    }
    std::memcpy(target, text2.c_str(), text2.size() + 1);
    setOut(outLength, static_cast<uint32_t>(text2.size()));
    return status;
  }
  // The text is cut to the buffer and terminated, but the reported length is that of the whole
  // text, so the caller can see how much was needed.
  std::memcpy(target, text2.data(), static_cast<size_t>(L) - 1);
  target[L - 1] = '\0';
  setOut(outLength, static_cast<uint32_t>(text2.size()));
  return kRtTruncated;
}

// ---------------------------------------------------------------------------
// Integer parsing.

struct FirstParse {
  int32_t status = kRtOk;  // kRtRange on overflow
  Wide value = 0;
  // First character after the digits, or the start of the text, white space included, when there
  // were none.
  const char* end = nullptr;
  bool digits = false;
};

// The C library's way (white space, sign, decimal digits), bounded to the
// target's first-parse range.
FirstParse parseIntegerPrefix(const char* text, uint32_t cat) {
  FirstParse r;
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The narrow targets are parsed against 32-bit limits here; RoutinePI applies the target's own
  // range afterwards. "300" for a TINYINT passes this step and fails that one.
  Wide limit;  // largest magnitude
  switch (cat) {
    case kCatBigint:
      limit = negative ? Wide(1) << 63 : (Wide(1) << 63) - 1;
      break;
    case kCatUBigint:
      limit = std::numeric_limits<uint64_t>::max();
      break;
    case kCatUInteger:
    case kCatUSmallint:
    case kCatUTinyint:
      limit = 4294967295LL;
      break;
    default:
      limit = negative ? 2147483648LL : 2147483647LL;
      break;
  }
  Wide v = 0;
  const char* q = p;
  while (isDigit(*q)) {
    v = v * 10 + (*q - '0');
    // Clamping keeps v from growing past 128 bits on long input. The loop carries on so that end
    // still lands behind the last digit, and the range status stays set.
    if (v > limit) r.status = kRtRange, v = limit;
    ++q;
  }
  if (q == p) {
    // Text such as ".5" has no integer digits: handing back its start makes RoutinePI look at the
    // whole text and fall through to the floating parse.
    r.end = text;
    return r;
  }
  r.digits = true;
  r.end = q;
  // No negative values for the unsigned targets: -1 is out of range, not
  // the largest value.
  if (negative && v != 0 && isUnsignedCategory(cat)) r.status = kRtRange;
  r.value = negative ? -v : v;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t TextToDouble(const char* text, char decimalChar, double* value, const char** end) {
  *value = 0.0;
  *end = text;
  // Value and end already hold their results for unreadable text, 0.0 and the start of the text.
  // Callers must therefore compare end with text, because kRtOk alone does not mean that a number
  // was read.
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The digits are collected apart from the source so that a copy with "." can be built;
  // std::from_chars knows no other decimal character.
  std::string intDigits, fracDigits;
  while (isDigit(*p)) intDigits += *p++;
  // The test for '\0' matters: with no decimal character set, the terminator would otherwise match
  // and the scan would run past the end of the text.
  if (*p == '.' || (*p == decimalChar && decimalChar != '\0')) {
    const char* q = p + 1;
    while (isDigit(*q)) fracDigits += *q++;
    // A separator with no digit on either side is not consumed, so "." counts as no number, while
    // "5." and ".5" are read whole.
    if (!intDigits.empty() || !fracDigits.empty()) p = q;
  }
  if (intDigits.empty() && fracDigits.empty()) return kRtOk;
  int64_t exponent = 0;
  std::string exponentText;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool expNegative = false;
    if (*q == '+' || *q == '-') expNegative = *q++ == '-';
    // An "e" counts as an exponent only with a digit behind it; for "12e" the number ends at the
    // "e", and end points there.
    if (isDigit(*q)) {
      exponentText = expNegative ? "e-" : "e";
      while (isDigit(*q)) {
        // Saturates the count used for the range decision below, while exponentText keeps the
        // digits as written for std::from_chars.
        if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
        exponentText += *q++;
      }
      if (expNegative) exponent = -exponent;
      p = q;
    }
  }
  *end = p;
  // The added zeros make the copy well formed whichever part is missing: "5" becomes "5.0" and
  // ".5e3" becomes "0.50e3". The sign stays out and is applied at the end.
  const std::string copy = (intDigits.empty() ? "0" : intDigits) + "." + fracDigits + "0" + exponentText;
  double v = 0.0;
  const auto r = std::from_chars(copy.data(), copy.data() + copy.size(), v, std::chars_format::general);
  // std::from_chars gives the same error for overflow and underflow and leaves v untouched, so the
  // two have to be told apart here.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small: where the first significant digit stands
    // tells which.
    const size_t firstInt = intDigits.find_first_not_of('0');
    const size_t firstFrac = fracDigits.find_first_not_of('0');
    int64_t magnitude;
    if (firstInt != std::string::npos) magnitude = static_cast<int64_t>(intDigits.size() - firstInt);
    else if (firstFrac != std::string::npos) magnitude = -static_cast<int64_t>(firstFrac);
    else magnitude = 0;
    // "1e400" has magnitude 1 and sum 401, an overflow. "0.001e-400" has magnitude -2 and sum
    // -402, so it quietly becomes zero.
    if (magnitude + exponent > 0) return kRtRange;
    v = 0.0;
  }
  *value = negative ? -v : v;
  return kRtOk;
}

// Decimal targets are text, so this only chooses the source text and leaves precision, scale and
// buffer handling to textToDecimal. Character sources must be zero-terminated, as sourceLength is
// not used for them.
int32_t RoutineTD(const void* source, uint32_t sourceCategory, int32_t sourceLength, void* target, uint32_t,
                  int32_t bufferLength, uint32_t precision, int32_t scale, uint32_t* outLength) {
  if (sourceCategory == kCatBinary) {
    // Binary reads as its hexadecimal text.
    const uint32_t n = sourceLength > 0 ? static_cast<uint32_t>(sourceLength) : 0;
    // Two characters for each byte and the terminator fit exactly, so RoutineBX cannot truncate
    // and its status need not be checked. The bytes 12 34 then read as the number 1234, while a
    // hex digit A to D or F ends in kRtBadChar.
    std::string hex(2 * static_cast<size_t>(n) + 1, '\0');
    RoutineBX(source, kCatBinary, sourceLength, hex.data(), kCatChar, static_cast<int32_t>(hex.size()), 0, 0,
              nullptr);
    return textToDecimal(hex.c_str(), static_cast<char*>(target), bufferLength, precision, scale, outLength);
  }
  return textToDecimal(static_cast<const char*>(source), static_cast<char*>(target), bufferLength, precision, scale,
                       outLength);
}

// Tries an exact integer parse first and turns to floating point only when something meaningful
// follows the digits, so plain 64-bit integers keep all their digits. The source must be
// zero-terminated, and nothing is stored when the result is an error.
int32_t RoutinePI(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory, int32_t, uint32_t,
                  int32_t, uint32_t* outLength) {
  const char* text = static_cast<const char*>(source);
  if (!hasDigit(text)) return kRtBadChar;
  const FirstParse first = parseIntegerPrefix(text, targetCategory);
  if (first.status != kRtOk) return first.status;
  Wide value = first.value;
  int32_t status = kRtOk;
  if (!ignorableRest(first.end)) {
    double d;
    const char* end;
    // Reads the text again from its start: "1e3" gives 1000 and is stored without a warning,
    // "12.7" gives 12 and kRtTruncated.
    if (TextToDouble(text, ConvDecimalChar(), &d, &end) != kRtOk) return kRtRange;
    if (end == text || !ignorableRest(end)) return kRtBadChar;
    bool accepted;
    // The bounds have to be checked before the casts below, since casting a double outside the
    // integer type's range is undefined.
    switch (targetCategory) {
      case kCatBigint:
        accepted = d > -kTwo63 && d < kTwo63;
        break;
      case kCatUBigint:
        accepted = d >= 0 && d < kTwo64;
        break;
      case kCatUInteger:
      case kCatUSmallint:
      case kCatUTinyint:
        accepted = d >= 0 && d <= 4294967295.0;
        break;
      default:
        accepted = d >= -2147483647.0 && d <= 2147483647.0;
        break;
    }
    if (!accepted) return kRtRange;
    const double whole = std::trunc(d);
    // UBIGINT takes the unsigned cast because its values from 2^63 upwards do not fit int64_t.
    value = targetCategory == kCatUBigint ? Wide(static_cast<uint64_t>(whole)) : Wide(static_cast<int64_t>(whole));
    // Fractions up to 0.00001 are dropped without a warning: "5.000001" stores 5 with kRtOk.
    if (std::fabs(d - whole) > 0.00001) status = kRtTruncated;
  }
  Wide lo, hi;
  intRange(targetCategory, &lo, &hi);
  // Narrows from the 32-bit first-parse limits to the actual target, and comes before the store
  // because writeInt keeps just the low bytes.
  if (value < lo || value > hi) return kRtRange;
  writeInt(target, targetCategory, value);
  setOut(outLength, categorySize(targetCategory));
  return status;
}

// The scan serves purely as a check of the syntax; TextToDouble then computes the value. Both
// steps are needed, since TextToDouble stops at the first character it cannot use instead of
// reporting it.
int32_t RoutinePF(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory, int32_t, uint32_t,
                  int32_t, uint32_t* outLength) {
  const char* text = static_cast<const char*>(source);
  ScannedNumber scanned;
  const int32_t scan = scanNumberText(text, &scanned);
  if (scan != kRtOk) return scan;
  const char* b = text;
  while (*b == ' ') ++b;
  size_t len = std::strlen(b);
  while (len > 0 && b[len - 1] == ' ') --len;
  double d;
  // Compares the text without its outer blanks, ignoring case; word itself has to be given in
  // upper case.
  auto same = [&](const char* word) {
    const size_t n = std::strlen(word);
    if (n != len) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::toupper(static_cast<unsigned char>(b[i])) != word[i]) return false;
    return true;
  };
  // This is the spelling RoutineFF writes for infinity. It must be caught before TextToDouble,
  // which would report it as out of range.
  if (same("1E999")) {
    d = std::numeric_limits<double>::infinity();
  } else if (same("-1E999")) {
    d = -std::numeric_limits<double>::infinity();
  } else {
    const char* end;
    if (TextToDouble(text, ConvDecimalChar(), &d, &end) != kRtOk) return kRtRange;
    // Empty text, blanks or a lone sign pass the scan but contain no number.
    if (end == text) return kRtBadChar;
    // Only blanks may follow. With "." as the decimal character, "1,5" passes the scan, but
    // TextToDouble stops at the comma and the text is refused here.
    if (*end != '\0' && !(*end == ' ' && ignorableRest(end))) return kRtBadChar;
  }
  return storeFloating(d, target, targetCategory, outLength);
}

// Parses as a DOUBLE and stores 1 for anything but zero, so "0.5" becomes 1 with kRtOk. Errors
// from RoutinePF are passed on and leave target alone.
int32_t RoutinePB(const void* source, uint32_t sourceCategory, int32_t sourceLength, void* target, uint32_t,
                  int32_t, uint32_t, int32_t, uint32_t* outLength) {
  double d;
  const int32_t rc = RoutinePF(source, sourceCategory, sourceLength, &d, kCatDouble, 8, 0, 0, nullptr);
  if (rc != kRtOk) return rc;
  store(target, static_cast<uint8_t>(d == 0.0 ? 0 : 1));
  setOut(outLength, 1);
  return kRtOk;
}

// Builds the unscaled integer and its scale from plain digits. Parsed text gives kRtOk when derive
// is set and kRtTruncated otherwise, so callers have to accept both as a filled structure.
int32_t ParseToNumeric(const char* text, OdbcNumeric* out, uint32_t precision, int32_t scale, bool derive) {
  std::memset(out, 0, sizeof *out);
  int64_t p = precision, s = scale;
  // With no precision given, the length of the whole text serves, sign and decimal point included.
  if (derive && p == 0) {
    p = static_cast<int64_t>(std::strlen(text));
    if (s == 0) {
      const char* point = std::strchr(text, '.');
      const int64_t after = point != nullptr ? static_cast<int64_t>(std::strlen(point + 1)) : 0;
      if (after > 1) s = after - 1;
    }
  }
  // Clamped to the one-byte fields, and set before the range test so that out carries them even
  // when kRtRange is returned.
  out->precision = static_cast<uint8_t>(p > 255 ? 255 : p);
  out->scale = static_cast<int8_t>(s > 127 ? 127 : s < -128 ? -128 : s);
  if (p > 64 || s > p || s < 0) return kRtRange;
  const char decimal = ConvDecimalChar();
  const char* q = text;
  while (*q == ' ') ++q;
  // 1 marks a positive value and 0 a negative one; NumericText reads the field the same way.
  out->sign = 1;
  if (*q == '-') out->sign = 0, ++q;
  else if (*q == '+') ++q;
  while (*q == '0') ++q;
  std::u16string kept;
  // The budget is what the integer digits leave of the precision. When the decimal character is
  // met, the scale must still fit into it: precision 5 and scale 2 refuse "1234.5", where one
  // place is left.
  int64_t budget = p, read = 0, fraction = 0;
  bool inFraction = false;
  for (; *q != '\0'; ++q) {
    if (*q == decimal) {
      if (inFraction) break;
      if (budget < s) return kRtRange;
      inFraction = true;
      continue;
    }
    // Another character ends the number without an error. An exponent is therefore not read, which
    // is why RoutineXN supplies floating values through plainFloatingText.
    if (!isDigit(*q)) break;
    ++read;
    if (!inFraction) {
      kept += static_cast<char16_t>(*q);
      --budget;
    } else if (fraction < s) {
      kept += static_cast<char16_t>(*q);
      ++fraction;
    }
  }
  const int64_t shown = read > p ? read : p;
  out->precision = static_cast<uint8_t>(shown > 255 ? 255 : shown);
  // The scale reported is the number of fraction digits kept, not the one asked for: "1.5" at
  // scale 4 is stored as 15 with scale 1.
  out->scale = static_cast<int8_t>(fraction);
  // With no digits kept the value is zero, which the memset has already stored. It also supplies
  // the upper zero bytes for magnitudes shorter than the field.
  if (!kept.empty()) {
    try {
      const qx::math::BigInteger magnitude(qx::String(kept.data(), static_cast<int32_t>(kept.size())), 10);
      // The value field has 16 bytes; a larger magnitude would overrun it in the copy.
      if (magnitude.getSize() > 16) return kRtRange;
      std::memcpy(out->value, magnitude.getData(), static_cast<size_t>(magnitude.getSize()));
    } catch (...) {
      return kRtRange;
    }
  }
  return derive ? kRtOk : kRtTruncated;
}

// The structure is stored whatever the status, so on kRtRange target holds the partly filled
// result; the length is set only on success.
int32_t RoutinePN(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t precision,
                  int32_t scale, uint32_t* outLength) {
  OdbcNumeric n;
  const int32_t rc = ParseToNumeric(static_cast<const char*>(source), &n, precision, scale, false);
  store(target, n);
  if (rc == kRtOk || rc == kRtTruncated) setOut(outLength, sizeof n);
  return rc;
}

// Turns two hex digits into one byte. A pair is checked before the room is, so a bad digit in the
// first pair that does not fit gives kRtBadChar and not kRtTruncated. Bytes stored before an error
// stay in target.
int32_t RoutineHX(const void* source, uint32_t, int32_t sourceLength, void* target, uint32_t, int32_t bufferLength,
                  uint32_t, int32_t, uint32_t* outLength) {
  const char* text = static_cast<const char*>(source);
  const int32_t length = sourceLength > 0 ? sourceLength : 0;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  auto* out = static_cast<uint8_t*>(target);
  const int32_t room = bufferLength > 0 ? bufferLength : 0;
  int32_t stored = 0, i = 0;
  for (; i + 1 < length; i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return kRtBadChar;
    if (stored == room) {
      setOut(outLength, static_cast<uint32_t>(stored));
      return kRtTruncated;
    }
    out[stored++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // A single digit left at the end must be valid but produces no byte: "ABC" stores AB.
  if (i < length && nibble(text[i]) < 0) return kRtBadChar;
  setOut(outLength, static_cast<uint32_t>(stored));
  return kRtOk;
}

int32_t RoutineBX(const void* source, uint32_t, int32_t sourceLength, void* target, uint32_t, int32_t bufferLength,
                  uint32_t, int32_t, uint32_t* outLength) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto* in = static_cast<const uint8_t*>(source);
  const int64_t n = sourceLength > 0 ? sourceLength : 0;
  auto* out = static_cast<char*>(target);
  int64_t w = 0;
  // Room for a pair and the terminator is required, so a byte is never written half. Three bytes
  // into a buffer of six give four characters and the terminator, a reported length of 6 and
  // kRtTruncated.
  for (int64_t i = 0; i < n && w + 3 <= bufferLength; ++i) {
    out[w++] = kHex[in[i] >> 4];
    out[w++] = kHex[in[i] & 15];
  }
  if (bufferLength > 0) out[w] = '\0';
  setOut(outLength, static_cast<uint32_t>(2 * n));
  // An empty source counts as complete even when the buffer has no room for the terminator.
  return n > 0 && 2 * n >= bufferLength ? kRtTruncated : kRtOk;
}

// All or nothing: an integer cut short would be another number, so a buffer without room for the
// text and its terminator is a range error.
int32_t RoutineFI(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t targetCategory,
                  int32_t bufferLength, uint32_t precision, int32_t, uint32_t* outLength) {
  const Wide v = readInt(source, sourceCategory);
  const std::string text = intText(v);
  if (static_cast<int64_t>(text.size()) >= bufferLength) return kRtRange;
  // Precision counts digits, so a negative value may be one character longer for its sign.
  if (targetCategory == kCatDecimal && text.size() > static_cast<size_t>(precision) + (v < 0 ? 1 : 0)) return kRtRange;
  std::memcpy(target, text.c_str(), text.size() + 1);
  setOut(outLength, static_cast<uint32_t>(text.size()));
  return kRtOk;
}

namespace {
// "%.15g" (DOUBLE) or "%.7g" (REAL) with the decimal character.
std::string floatingText(double d, int digits) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
  std::string text(buf, r.ptr);
  const char decimal = ConvDecimalChar();
  // std::to_chars writes "." whatever the locale, so the decimal character is exchanged
  // afterwards.
  for (char& c : text)
    if (c == '.') c = decimal;
  return text;
}

// Sixteen significant digits written out without an exponent: the
// numeric parser reads plain digits only.
std::string plainFloatingText(double d) {
  // The value must be finite, because the code relies on finding an "e" in the text; RoutineXN
  // checks this first.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 15);
  const std::string sci(buf, r.ptr);
  const size_t e = sci.find('e');
  std::string mantissa;
  for (size_t i = 0; i < e; ++i)
    if (isDigit(sci[i])) mantissa += sci[i];
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  // The exponent says where the point goes: 0.05 has mantissa 5 and exponent -2 and becomes
  // "0.05"; 1500 has 15 and 3 and becomes "1500"; 12.5 has 125 and 1 and is split after two
  // digits.
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string text = d < 0 ? "-" : "";
  const char decimal = ConvDecimalChar();
  if (exponent < 0) {
    text += '0';
    text += decimal;
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text += mantissa;
  } else if (static_cast<size_t>(exponent) + 1 >= mantissa.size()) {
    text += mantissa;
    text.append(static_cast<size_t>(exponent) + 1 - mantissa.size(), '0');
  } else {
    text += mantissa.substr(0, static_cast<size_t>(exponent) + 1);
    text += decimal;
    text += mantissa.substr(static_cast<size_t>(exponent) + 1);
  }
  return text;
}
}  // namespace

// Formats with 7 or 15 significant digits, depending on the source. Decimal targets then go
// through textToDecimal; for character targets the fraction may be cut, but the integer part may
// not.
int32_t RoutineFF(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t targetCategory,
                  int32_t bufferLength, uint32_t precision, int32_t scale, uint32_t* outLength) {
  const double d = readFloating(source, sourceCategory);
  std::string text;
  if (std::isinf(d)) {
    text = d > 0 ? "1E999" : "-1E999";
  } else {
    text = floatingText(d, sourceCategory == kCatReal ? 7 : 15);
  }
  if (targetCategory == kCatDecimal) return textToDecimal(text.c_str(), static_cast<char*>(target), bufferLength,
                                                          precision, scale, outLength);
  if (std::isinf(d)) {
    if (static_cast<int64_t>(text.size()) >= bufferLength) return kRtRange;
  } else {
    const char decimal = ConvDecimalChar();
    if (!text.empty() && text.back() == decimal) text.pop_back();
    const size_t point = text.find(decimal);
    // The part that has to fit: the text up to the decimal character, or all of it when there is
    // an exponent, since losing the exponent would change the magnitude. 123.456 into six bytes
    // gives "123.4" and kRtTruncated; into three bytes it is a range error.
    const size_t width = text.find('e') != std::string::npos || point == std::string::npos ? text.size() : point;
    if (bufferLength <= static_cast<int64_t>(width)) return kRtRange;
  }
  setOut(outLength, static_cast<uint32_t>(text.size()));
  auto* out = static_cast<char*>(target);
  if (static_cast<int64_t>(text.size()) < bufferLength) {
    std::memcpy(out, text.c_str(), text.size() + 1);
    return kRtOk;
  }
  // The width test guarantees a buffer of at least two bytes here, and infinities have already
  // returned because their whole text must fit.
  std::memcpy(out, text.data(), static_cast<size_t>(bufferLength) - 1);
  out[bufferLength - 1] = '\0';
  return kRtTruncated;
}

// Writes the unscaled integer in decimal and puts the point in by scale. On false the text is left
// empty, for instance when the result would exceed 64 characters.
bool NumericText(const OdbcNumeric& value, std::string* text) {
  text->clear();
  std::string digits;
  try {
    const qx::math::BigInteger magnitude(reinterpret_cast<const signed char*>(value.value), 16, false);
    const qx::String t = magnitude.toString();
    for (int32_t i = 0; i < t.getLength(); ++i) digits += static_cast<char>(t.getData()[i]);
  } catch (...) {
    return false;
  }
  const int32_t scale = value.scale;
  // Pads so that one digit stands before the point: the digits 5 at scale 2 become 005 and then
  // "0.05".
  if (scale > 0 && digits.size() < static_cast<size_t>(scale) + 1)
    digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
  std::string out = value.sign == 0 ? "-" : "";
  if (scale > 0) {
    out += digits.substr(0, digits.size() - static_cast<size_t>(scale));
    out += ConvDecimalChar();
    out += digits.substr(digits.size() - static_cast<size_t>(scale));
  } else {
    out += digits;
  }
  if (out.size() > 64) return false;
  *text = out;
  return true;
}

int32_t RoutineFN(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory,
                  int32_t bufferLength, uint32_t precision, int32_t scale, uint32_t* outLength) {
  const OdbcNumeric n = load<OdbcNumeric>(source);
  std::string text;
  if (!NumericText(n, &text)) return kRtRange;
  if (targetCategory == kCatDecimal)
    return textToDecimal(text.c_str(), static_cast<char*>(target), bufferLength, precision, scale, outLength);
  // Set before the room test, so the caller learns the length needed even when kRtRange follows.
  setOut(outLength, static_cast<uint32_t>(text.size()));
  if (static_cast<int64_t>(text.size()) + 1 > bufferLength) return kRtRange;
  std::memcpy(target, text.c_str(), text.size() + 1);
  return kRtOk;
}

int32_t RoutineFB(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t bufferLength, uint32_t,
                  int32_t, uint32_t* outLength) {
  if (bufferLength < 2) return kRtRange;
  // Two bytes, the digit and its terminator, hence the minimum buffer above.
  std::memcpy(target, load<uint8_t>(source) != 0 ? "1" : "0", 2);
  setOut(outLength, 1);
  return kRtOk;
}

int32_t RoutineRI(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t targetCategory,
                  int32_t, uint32_t, int32_t, uint32_t* outLength) {
  const Wide v = readInt(source, sourceCategory);
  Wide lo, hi;
  intRange(targetCategory, &lo, &hi);
  if (v < lo || v > hi) return kRtRange;
  writeInt(target, targetCategory, v);
  setOut(outLength, categorySize(targetCategory));
  return kRtOk;
}

// Unlike RoutineRI this makes no range check, so it suits pairs where the target holds the
// source's values. Otherwise the low bytes are kept: 300 into a UTINYINT would store 44.
int32_t RoutineWI(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t targetCategory,
                  int32_t, uint32_t, int32_t, uint32_t* outLength) {
  writeInt(target, targetCategory, readInt(source, sourceCategory));
  setOut(outLength, categorySize(targetCategory));
  return kRtOk;
}

int32_t RoutineIF(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t targetCategory,
                  int32_t, uint32_t, int32_t, uint32_t* outLength) {
  const Wide v = readInt(source, sourceCategory);
  if (targetCategory == kCatReal) {
    // Converting from a 64-bit type of the matching sign covers both BIGINT and UBIGINT. Large
    // integers are rounded to the nearest floating value without a warning.
    store(target, v < 0 ? static_cast<float>(static_cast<int64_t>(v)) : static_cast<float>(static_cast<uint64_t>(v)));
    setOut(outLength, 4);
  } else {
    store(target,
          v < 0 ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(static_cast<uint64_t>(v)));
    setOut(outLength, 8);
  }
  return kRtOk;
}

int32_t RoutineFX(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t targetCategory,
                  int32_t, uint32_t, int32_t, uint32_t* outLength) {
  const double d = readFloating(source, sourceCategory);
  Wide lo, hi;
  intRange(targetCategory, &lo, &hi);
  Wide value;
  double whole;
  if (isUnsignedCategory(targetCategory)) {
    const double max = targetCategory == kCatUBigint ? kTwo64 : static_cast<double>(static_cast<uint64_t>(hi));
    // Written as a negated condition so that NaN, for which comparisons are false, is refused too.
    // The fraction is still present here, so 255.5 and -0.5 are both out of range for a UTINYINT.
    if (!(d >= 0 && (targetCategory == kCatUBigint ? d < max : d <= max))) return kRtRange;
    whole = std::floor(d);
    value = static_cast<uint64_t>(whole);
  } else {
    // Signed targets drop the fraction before the range test, so 127.9 fits a TINYINT as 127 with
    // kRtTruncated.
    whole = std::trunc(d);
    if (targetCategory == kCatBigint) {
      if (!(whole >= -kTwo63 && whole < kTwo63)) return kRtRange;
    } else if (!(whole >= static_cast<double>(static_cast<int64_t>(lo)) &&
                 whole <= static_cast<double>(static_cast<int64_t>(hi)))) {
      return kRtRange;
    }
    value = static_cast<int64_t>(whole);
  }
  writeInt(target, targetCategory, value);
  setOut(outLength, categorySize(targetCategory));
  return whole != d ? kRtTruncated : kRtOk;
}

int32_t RoutineFL(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t targetCategory,
                  int32_t, uint32_t, int32_t, uint32_t* outLength) {
  return storeFloating(readFloating(source, sourceCategory), target, targetCategory, outLength);
}

// Nonzero values are stored as 1. Integers convert without a warning; a floating source gives
// kRtOk only near 0 or 1, within a tolerance that depends on its precision, so 0.5 stores 1 and
// returns kRtTruncated.
int32_t RoutineTB(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t, int32_t, uint32_t,
                  int32_t, uint32_t* outLength) {
  setOut(outLength, 1);
  if (sourceCategory != kCatReal && sourceCategory != kCatDouble) {
    store(target, static_cast<uint8_t>(readInt(source, sourceCategory) != 0 ? 1 : 0));
    return kRtOk;
  }
  const double d = readFloating(source, sourceCategory);
  const double epsilon = sourceCategory == kCatReal ? 1.1920928955078125e-7 : 2.220446049250313e-16;
  store(target, static_cast<uint8_t>(d == 0.0 ? 0 : 1));
  return std::fabs(d) < epsilon || std::fabs(d - 1.0) < epsilon ? kRtOk : kRtTruncated;
}

int32_t RoutineBI(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory, int32_t, uint32_t,
                  int32_t, uint32_t* outLength) {
  const uint8_t b = load<uint8_t>(source);
  if (targetCategory == kCatReal) {
    store(target, static_cast<float>(b));
    setOut(outLength, 4);
  } else if (targetCategory == kCatDouble) {
    store(target, static_cast<double>(b));
    setOut(outLength, 8);
  } else {
    // The byte is passed on as it is and not reduced to 0 or 1.
    writeInt(target, targetCategory, b);
    setOut(outLength, categorySize(targetCategory));
  }
  return kRtOk;
}

int32_t RoutineRB(const void* source, uint32_t sourceCategory, int32_t, void* target, uint32_t, int32_t bufferLength,
                  uint32_t, int32_t, uint32_t* outLength) {
  const uint32_t size = categorySize(sourceCategory);
  if (bufferLength < static_cast<int32_t>(size)) return kRtRange;
  auto* out = static_cast<uint8_t*>(target);
  // The 64-bit integers are written with the most significant byte first, so a BIGINT 1 gives
  // seven zero bytes and then 01. The other types keep the host's byte order.
  if (sourceCategory == kCatBigint || sourceCategory == kCatUBigint) {
    const uint64_t v = load<uint64_t>(source);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  } else {
    std::memcpy(out, source, size);
  }
  setOut(outLength, size);
  return kRtOk;
}

int32_t RoutineBR(const void* source, uint32_t, int32_t sourceLength, void* target, uint32_t targetCategory, int32_t,
                  uint32_t, int32_t, uint32_t* outLength) {
  const uint32_t size = categorySize(targetCategory);
  // Fewer bytes than the value has hold no value.
  if (sourceLength < static_cast<int32_t>(size)) return kRtRange;
  // Takes the leading bytes in the order they stand and ignores those beyond the target's size.
  std::memcpy(target, source, size);
  setOut(outLength, size);
  return kRtOk;
}

int32_t RoutineBB(const void* source, uint32_t, int32_t sourceLength, void* target, uint32_t, int32_t bufferLength,
                  uint32_t, int32_t, uint32_t* outLength) {
  const int32_t n = sourceLength > 0 ? sourceLength : 0;
  const int32_t room = bufferLength > 0 ? bufferLength : 0;
  // Copies what fits, while the length reported below is that of the whole source.
  std::memcpy(target, source, static_cast<size_t>(n < room ? n : room));
  setOut(outLength, static_cast<uint32_t>(n));
  return n > room ? kRtTruncated : kRtOk;
}

// Goes by way of text: the structure is written out by NumericText and handed to the routine the
// matrix holds for character sources, which then applies the target's own rules.
int32_t RoutineNX(const void* source, uint32_t, int32_t, void* target, uint32_t targetCategory, int32_t bufferLength,
                  uint32_t precision, int32_t scale, uint32_t* outLength) {
  std::string text;
  if (!NumericText(load<OdbcNumeric>(source), &text)) return kRtBadChar;
  const ConvRoutine routine = ConvMatrixRoutine(kCatChar, targetCategory);
  if (routine == nullptr) return kRtBadChar;
  const int32_t rc = routine(text.c_str(), kCatChar, static_cast<int32_t>(text.size()), target, targetCategory,
                             bufferLength, precision, scale, outLength);
  // Floating targets report failures of the text routine with this one status; other targets pass
  // its status on.
  if (rc != kRtOk && (targetCategory == kCatDouble || targetCategory == kCatReal)) return kRtBadChar;
  return rc;
}

int32_t RoutineXN(const void* source, uint32_t sourceCategory, int32_t sourceLength, void* target, uint32_t,
                  int32_t, uint32_t precision, int32_t scale, uint32_t* outLength) {
  // The source's text: at most 64 characters.
  char text[65];
  int32_t rc;
  // Floating sources skip the matrix because RoutineFF may write an exponent, where ParseToNumeric
  // would stop reading.
  if (sourceCategory == kCatReal || sourceCategory == kCatDouble) {
    const double d = readFloating(source, sourceCategory);
    if (!std::isfinite(d)) return kRtBadChar;
    const std::string t = plainFloatingText(d);
    if (t.size() > 64) return kRtBadChar;
    std::memcpy(text, t.c_str(), t.size() + 1);
    rc = kRtOk;
  } else if (sourceCategory == kCatBinary) {
    rc = RoutineBX(source, sourceCategory, sourceLength, text, kCatChar, sizeof text, 0, 0, nullptr);
  } else {
    const ConvRoutine routine = ConvMatrixRoutine(sourceCategory, kCatChar);
    rc = routine != nullptr ? routine(source, sourceCategory, sourceLength, text, kCatChar, sizeof text, 0, 0, nullptr)
                            : kRtBadChar;
  }
  // Truncation counts as failure here, since text cut to the 64 characters would stand for a
  // different number.
  if (rc != kRtOk) return kRtBadChar;
  OdbcNumeric n;
  rc = ParseToNumeric(text, &n, precision, scale, false);
  // In contrast to RoutinePN, target stays untouched when the parse fails.
  if (rc != kRtOk && rc != kRtTruncated) return rc;
  store(target, n);
  setOut(outLength, sizeof n);
  return rc;
}

int32_t RoutineNN(const void* source, uint32_t, int32_t, void* target, uint32_t, int32_t, uint32_t, int32_t,
                  uint32_t* outLength) {
  // A local takes the length because outLength may be null; it starts at zero so that the length
  // is defined even if the copy does not set it.
  int32_t n = 0;
  const int32_t rc = NumericCopy(source, target, &n);
  setOut(outLength, static_cast<uint32_t>(n));
  return rc;
}
