// The conversion matrix, the type table and the value converter.
#include <qlodbcdrv/convert.h>

#include "convert_routines.h"

#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct TypeEntry {
  int16_t type;
  uint16_t category;
  uint32_t category32;
};
// Writes the same category into both fields, so the two cannot differ within the fixed table.
#define E(t, c) {t, c, c}
// SQL side, then C side; the first entry of a code wins.
constexpr TypeEntry kTypeTable[kConvTypeEntries] = {
    E(1, kCatChar),       E(12, kCatChar),      E(-1, kCatChar),       E(3, kCatDecimal),   E(-7, kCatBit),
    E(-6, kCatTinyint),   E(5, kCatSmallint),   E(4, kCatInteger),     E(7, kCatReal),      E(6, kCatDouble),
    E(8, kCatDouble),     E(-5, kCatBigint),    E(-25, kCatBigint),    E(-27, kCatUBigint), E(-2, kCatBinary),
    E(-3, kCatBinary),    E(-4, kCatBinary),    E(9, kCatDate),        E(10, kCatTime),     E(11, kCatTimestamp),
    E(-11, kCatGuid),
    E(1, kCatChar),       E(-7, kCatBit),       E(-6, kCatTinyint),    E(-26, kCatTinyint), E(-28, kCatUTinyint),
    E(5, kCatSmallint),   E(-15, kCatSmallint), E(-17, kCatUSmallint), E(4, kCatInteger),   E(-16, kCatInteger),
    E(-18, kCatUInteger), E(-27, kCatUInteger), E(7, kCatReal),        E(8, kCatDouble),    E(-2, kCatBinary),
    E(9, kCatDate),       E(10, kCatTime),      E(11, kCatTimestamp),  E(91, kCatDate),     E(92, kCatTime),
    E(93, kCatTimestamp), E(2, kCatNumeric),    E(2, kCatNumeric),     E(-11, kCatGuid),
};
#undef E

// Short aliases that let each matrix row stay on one line; they are undefined right after the
// table so that names like these do not reach the code below. The category constants serve as row
// and column indexes, so their numbering must follow the order of the rows and columns. Example:
// source TINYINT, target CHAR is row 3, column 0, which holds FI.
#define _ kRuleNone
#define TC kRuleTC
#define TD kRuleTD
#define PI kRulePI
#define PF kRulePF
#define PB kRulePB
#define PN kRulePN
#define HX kRuleHX
#define BX kRuleBX
#define FI kRuleFI
#define FF kRuleFF
#define FN kRuleFN
#define FB kRuleFB
#define RI kRuleRI
#define WI kRuleWI
#define IF kRuleIF
#define FX kRuleFX
#define FL kRuleFL
#define TB kRuleTB
#define BI kRuleBI
#define RB kRuleRB
#define BR kRuleBR
#define BB kRuleBB
#define NX kRuleNX
#define XN kRuleXN
#define NN kRuleNN
#define DT kRuleDT
// Rows: source category; columns: CHAR DECIMAL BIT TINYINT UTINYINT
// SMALLINT USMALLINT INTEGER UINTEGER REAL DOUBLE BINARY DATE TIME
// TIMESTAMP NUMERIC GUID BIGINT UBIGINT.
constexpr ConvRule kMatrix[kConvCategories][kConvCategories] = {
    /* CHAR      */ {TC, TD, PB, PI, PI, PI, PI, PI, PI, PF, PF, HX, DT, DT, DT, PN, DT, PI, PI},
    /* DECIMAL   */ {TC, TD, PB, PI, PI, PI, PI, PI, PI, PF, PF, HX, _, _, _, PN, _, PI, PI},
    /* BIT       */ {FB, FB, WI, WI, WI, BI, BI, BI, BI, BI, BI, RB, _, _, _, XN, _, BI, BI},
    /* TINYINT   */ {FI, FI, TB, WI, RI, WI, RI, WI, RI, IF, IF, RB, _, _, _, XN, _, WI, RI},
    /* UTINYINT  */ {FI, FI, TB, RI, WI, WI, WI, WI, WI, IF, IF, RB, _, _, _, XN, _, WI, WI},
    /* SMALLINT  */ {FI, FI, TB, RI, RI, WI, RI, WI, RI, IF, IF, RB, _, _, _, XN, _, WI, RI},
    /* USMALLINT */ {FI, FI, TB, RI, RI, RI, WI, WI, WI, IF, IF, RB, _, _, _, XN, _, WI, WI},
    /* INTEGER   */ {FI, FI, TB, RI, RI, RI, RI, WI, RI, IF, IF, RB, _, _, _, XN, _, WI, RI},
    /* UINTEGER  */ {FI, FI, TB, RI, RI, RI, RI, RI, WI, IF, IF, RB, _, _, _, XN, _, WI, WI},
    /* REAL      */ {FF, FF, TB, FX, FX, FX, FX, FX, FX, FL, FL, RB, _, _, _, XN, _, FX, FX},
    /* DOUBLE    */ {FF, FF, TB, FX, FX, FX, FX, FX, FX, FL, FL, RB, _, _, _, XN, _, FX, FX},
    /* BINARY    */ {BX, TD, _, _, _, _, _, _, _, BR, BR, BB, _, _, _, XN, DT, _, _},
    /* DATE      */ {DT, _, _, _, _, _, _, _, _, _, _, DT, DT, _, DT, _, _, _, _},
    /* TIME      */ {DT, _, _, _, _, _, _, _, _, _, _, DT, _, DT, DT, _, _, _, _},
    /* TIMESTAMP */ {DT, _, _, _, _, _, _, _, _, _, _, DT, DT, DT, DT, _, _, _, _},
    /* NUMERIC   */ {FN, FN, NX, NX, NX, NX, NX, NX, NX, NX, NX, NX, _, _, _, NN, _, NX, NX},
    /* GUID      */ {DT, _, _, _, _, _, _, _, _, _, _, DT, _, _, _, _, DT, _, _},
    /* BIGINT    */ {FI, FI, TB, RI, RI, RI, RI, RI, RI, IF, IF, RB, _, _, _, _, _, WI, RI},
    /* UBIGINT   */ {FI, FI, TB, RI, RI, RI, RI, RI, RI, IF, IF, RB, _, _, _, _, _, RI, WI},
};
#undef _
#undef TC
#undef TD
#undef PI
#undef PF
#undef PB
#undef PN
#undef HX
#undef BX
#undef FI
#undef FF
#undef FN
#undef FB
#undef RI
#undef WI
#undef IF
#undef FX
#undef FL
#undef TB
#undef BI
#undef RB
#undef BR
#undef BB
#undef NX
#undef XN
#undef NN
#undef DT

// The working references: the fixed tables themselves.
std::atomic<const TypeEntry*> gTypeTable{kTypeTable};
// The bound for both matrix indexes in ConvMatrixRule. It starts out with its final value, as the
// table references do, so lookups work before ConvTablesBuild has run.
std::atomic<uint32_t> gMatrixDimension{kConvCategories};
std::atomic<uint32_t> gTypeTableLength{kConvTypeEntries};
// Shared by the whole process; SetConvDecimalChar lets only ',' or '.' in.
std::atomic<char> gDecimalChar{'.'};

// Picks the routine for matrix cells marked DT, and is reached only for those. The last branch of
// each case takes all remaining targets: for a date source that is BINARY and DATE, both served by
// DateCopy. A new DT cell therefore needs its own test here, or it silently gets the routine of
// that last branch.
ConvRoutine dateTimeRoutine(uint32_t s, uint32_t t) {
  switch (s) {
    case kCatChar:
      return t == kCatDate ? CharToDate : t == kCatTime ? CharToTime : t == kCatTimestamp ? CharToTimestamp
                                                                                          : CharToGuid;
    case kCatBinary:
      return GuidCopy;
    case kCatDate:
      return t == kCatChar ? DateToChar : t == kCatTimestamp ? DateToTimestamp : DateCopy;
    case kCatTime:
      return t == kCatChar ? TimeToChar : t == kCatTimestamp ? TimeToTimestamp : TimeCopy;
    case kCatTimestamp:
      return t == kCatChar    ? TimestampToChar
             : t == kCatDate  ? TimestampToDate
             : t == kCatTime  ? TimestampToTime
                              : TimestampCopy;
    case kCatGuid:
      return t == kCatChar ? GuidToChar : GuidCopy;
    default:
      return nullptr;
  }
}

// A wide code on either side sends the conversion through convertWide instead of a prepared matrix
// routine.
bool isWideType(int16_t t) { return t == kTypeWChar || t == kTypeWVarchar || t == kTypeWLongVarchar; }

// The default C type a binary target (-2) stands for.
int16_t binaryTargetFor(int16_t sourceType) {
  // A binary target mostly means "the source's own form": 4 stays 4 and 93 stays 93. Some codes
  // move to another one: 3 and 12 give character data (1), 6 gives 8, and -5 gives -25. Unlisted
  // codes fall back to plain binary.
  switch (sourceType) {
    case -5:
      return -25;
    case -4:
    case -3:
      return -2;
    case -1:
    case 3:
    case 12:
      return 1;
    case 6:
      return 8;
    case -11: case -7: case -6: case -2: case 1: case 2: case 4: case 5: case 7: case 8:
    case 9: case 10: case 11: case 91: case 92: case 93:
      return sourceType;
    default:
      return kTypeBinary;
  }
}

// The ODBC date and time fields have 16 bits, the compact ones 8. A plain cast would turn month
// 257 into 1, a valid month; clamped to 255 it stays out of range.
uint8_t clampByte(uint16_t v) { return v > 255 ? 255 : static_cast<uint8_t>(v); }

// The type table gives both codes of each of these pairs the same category, but the copying of
// structures goes by type code, so both must be tested.
bool isDateType(int16_t t) { return t == 9 || t == 91; }
bool isTimeType(int16_t t) { return t == 10 || t == 92; }
bool isTimestampType(int16_t t) { return t == 11 || t == 93; }

// The steps of the narrow conversion that no value changes: the binary
// target's meaning, the unsigned shift, the categories and the routine.
void prepareNarrow(int16_t sourceType, int16_t targetType, uint32_t bufferLength, int32_t unsignedFlag, ConvPlan* p) {
  if (targetType == kTypeBinary) {
    const int16_t effective = binaryTargetFor(sourceType);
    // Only a binary target has its buffer size checked here: source 4 with a 2-byte buffer needs 4
    // bytes and ends as kCvRange. Character and binary data have no fixed size and are left to the
    // routine, which gets the buffer length.
    if (effective != kTypeChar && effective != kTypeBinary) {
      const uint32_t size = CTypeFixedSize(nullptr, effective);
      if (size != 0 && bufferLength < size) {
        p->early = kCvRange;
        return;
      }
    }
    targetType = effective;
  }
  // Subtracting 22 leads to the unsigned code of the type table: 5 becomes -17, 4 becomes -18, -6
  // becomes -28. This must come before the category lookup, which picks the matrix row.
  if (unsignedFlag && (sourceType == 5 || sourceType == -6 || sourceType == 4 || sourceType == -5 || sourceType == -25))
    sourceType = static_cast<int16_t>(sourceType - 22);
  p->narrowSource = sourceType;
  p->narrowTarget = targetType;
  p->sc = TypeCategory(sourceType);
  p->tc = TypeCategory(targetType);
  // An unknown type and an empty matrix cell both end as a null routine, and so as kCvNoConversion
  // in early. A plan without an early status thus has a routine to call.
  p->routine = p->sc == kCatNone || p->tc == kCatNone ? nullptr : ConvMatrixRoutine(p->sc, p->tc);
  if (p->routine == nullptr) p->early = kCvNoConversion;
}

// The narrow conversion of one value by its prepared steps.
int32_t runNarrow(const ConvPlan& p, const void* source, int32_t sourceLength, void* target, uint32_t bufferLength,
                  uint32_t precision, uint32_t scale, uint32_t* outLength, uint32_t ignoreTruncation) {
  // An early status from the preparation ends the run before source or target is touched; the
  // routine may be null in that case.
  if (p.early != 0) return p.early;
  const int16_t sourceType = p.narrowSource, targetType = p.narrowTarget;
  const uint32_t sc = p.sc, tc = p.tc;
  const ConvRoutine routine = p.routine;

  // The source as the routine reads it.
  char* textCopy = nullptr;
  // Holds values of up to 255 bytes plus the terminator; a value of 256 bytes goes to the heap.
  char shortCopy[256];
  const void* src = source;
  int32_t srcLen = sourceLength;
  OdbcNumeric numeric;
  CompactTimestamp compact{};
  if (sc == kCatChar || sc == kCatDecimal) {
    // Text given as null-terminated is read in place, because its terminator is known to be there.
    // Any other negative length is refused.
    if (sourceLength == kLengthNts) {
      srcLen = static_cast<int32_t>(std::strlen(static_cast<const char*>(source)));
    } else if (sourceLength < 0) {
      return kCvBadChar;
    } else {
      // Always a terminated copy: the byte after the value may not be
      // the caller's to read. A short value is copied on the stack.
      char* copy = shortCopy;
      if (static_cast<size_t>(sourceLength) >= sizeof shortCopy) {
        copy = textCopy = static_cast<char*>(MemCalloc(static_cast<size_t>(sourceLength) + 1));
        if (textCopy == nullptr) return kCvNoMemory;
      }
      std::memcpy(copy, source, static_cast<size_t>(sourceLength));
      copy[sourceLength] = '\0';
      src = copy;
    }
  } else if (sourceType == kTypeNumeric) {
    // Copied because the caller's pointer need not be aligned and because the header fields are
    // replaced. The precision and scale arguments decide, not those in the caller's structure:
    // digits 12345 with scale 2 are read as 123.45.
    std::memcpy(&numeric, source, sizeof numeric);
    numeric.precision = static_cast<uint8_t>(precision);
    numeric.scale = static_cast<int8_t>(scale);
    src = &numeric;
  } else if (isDateType(sourceType)) {
    // The routines read the compact layouts with 8-bit fields, so the ODBC structure is repacked.
    // Dates and times are placed at the start of the same zeroed area that holds a full timestamp.
    OdbcDate d;
    std::memcpy(&d, source, sizeof d);
    const CompactDate c{d.year, clampByte(d.month), clampByte(d.day)};
    std::memcpy(&compact, &c, sizeof c);
    src = &compact;
  } else if (isTimeType(sourceType)) {
    OdbcTime t;
    std::memcpy(&t, source, sizeof t);
    const CompactTime c{clampByte(t.hour), clampByte(t.minute), clampByte(t.second)};
    std::memcpy(&compact, &c, sizeof c);
    src = &compact;
  } else if (isTimestampType(sourceType)) {
    OdbcTimestamp t;
    std::memcpy(&t, source, sizeof t);
    compact.year = t.year;
    compact.month = clampByte(t.month);
    compact.day = clampByte(t.day);
    compact.hour = clampByte(t.hour);
    compact.minute = clampByte(t.minute);
    compact.second = clampByte(t.second);
    compact.fraction = t.fraction;
    src = &compact;
  }
  // Fixed-size sources can arrive with a negative length such as kLengthNts; the routine is given
  // 0 instead.
  if (srcLen < 0) srcLen = 0;

  // Structured targets are written into a local area first.
  union {
    OdbcNumeric numeric;
    CompactTimestamp ts;
    unsigned char bytes[32];
  } local{};
  // For these targets the routine writes its own layout, not the caller's structure. The local
  // area keeps a failed conversion from leaving a half-written date or time in the caller's
  // buffer. All other targets are written directly.
  const bool localTarget = targetType == kTypeNumeric || isDateType(targetType) || isTimeType(targetType) ||
                           isTimestampType(targetType);
  void* dst = localTarget ? static_cast<void*>(&local) : target;
  // The routines take a signed length. Without the clamp, a buffer length of 0xFFFFFFFF would
  // reach them as -1.
  const int32_t routineLength =
      bufferLength > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                               : static_cast<int32_t>(bufferLength);
  uint32_t length = 0;
  const int32_t rc = routine(src, sc, srcLen, dst, tc, routineLength, precision, static_cast<int32_t>(scale), &length);
  // Released right behind the call, because a return further down would otherwise leak the copy.
  MemFree(textCopy);

  int32_t status;
  switch (rc) {
    case kRtOk:
      status = kCvOk;
      break;
    case kRtTruncated:
      // With ignoreTruncation the cut value still reaches the target, but the caller sees plain
      // success.
      status = ignoreTruncation ? kCvOk : kCvTruncated;
      break;
    case kRtRange:
      status = kCvRange;
      break;
    case kRtBadChar:
      status = kCvBadChar;
      break;
    case kRtBadDate:
      status = kCvBadDate;
      break;
    default:
      status = kCvNoMemory;
      break;
  }
  // Truncated data counts as delivered. After any other status the local area is not copied into a
  // date, time or timestamp target.
  const bool delivered = status == kCvOk || status == kCvTruncated;
  if (targetType == kTypeNumeric) {
    if (sc != kCatNumeric) {
      if (delivered) std::memcpy(target, &local.numeric, sizeof local.numeric);
    } else if (delivered) {
      // Re-scaled through its text.
      std::string text;
      // The routine's result still has the source's scale. Writing it as text and parsing that
      // with the requested precision and scale gives the final value and its truncation or range
      // status.
      if (!NumericText(local.numeric, &text)) return kCvRange;
      OdbcNumeric rescaled;
      const int32_t parse =
          ParseToNumeric(text.c_str(), &rescaled, precision, static_cast<int32_t>(scale), ignoreTruncation != 0);
      std::memcpy(target, &rescaled, sizeof rescaled);
      status = parse == kRtOk ? kCvOk : parse == kRtTruncated ? kCvTruncated : kCvRange;
    }
    length = sizeof(OdbcNumeric);
  } else if (localTarget && delivered) {
    // The compact result is widened back into the ODBC structure. The reported length becomes the
    // size of that structure, since the routine's own length refers to the compact form.
    if (isDateType(targetType)) {
      CompactDate c;
      std::memcpy(&c, &local, sizeof c);
      const OdbcDate d{c.year, c.month, c.day};
      std::memcpy(target, &d, sizeof d);
      length = sizeof d;
    } else if (isTimeType(targetType)) {
      CompactTime c;
      std::memcpy(&c, &local, sizeof c);
      const OdbcTime t{c.hour, c.minute, c.second};
      std::memcpy(target, &t, sizeof t);
      length = sizeof t;
    } else {
      const CompactTimestamp& c = local.ts;
      const OdbcTimestamp t{c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction};
      std::memcpy(target, &t, sizeof t);
      length = sizeof t;
    }
  }
  // Also written when the conversion failed, so the length has a meaning only together with the
  // status.
  if (outLength != nullptr) *outLength = length;
  return status;
}

// Prepares and runs in one step for the wide path, where the types handed on differ from the
// caller's: decoded text arrives as kTypeChar, and wide output is first made as kTypeChar.
int32_t convertNarrow(const void* source, int16_t sourceType, int32_t sourceLength, void* target, int16_t targetType,
                      uint32_t bufferLength, uint32_t precision, uint32_t scale, uint32_t* outLength,
                      int32_t unsignedFlag, uint32_t ignoreTruncation) {
  ConvPlan p{};
  prepareNarrow(sourceType, targetType, bufferLength, unsignedFlag, &p);
  return runNarrow(p, source, sourceLength, target, bufferLength, precision, scale, outLength, ignoreTruncation);
}

// Wide text at the edge: decoded to the client encoding before the
// narrow conversion, encoded back after it.
int32_t convertWide(const void* source, int16_t sourceType, int32_t sourceLength, void* target, int16_t targetType,
                    uint32_t bufferLength, uint32_t precision, uint32_t scale, uint32_t* outLength,
                    int32_t unsignedFlag, uint32_t ignoreTruncation, const char* clientEncoding) {
  const bool wideSource = isWideType(sourceType), wideTarget = isWideType(targetType);
  // Needed only for results of PutWide, which is not told about ignoreTruncation; convertNarrow
  // applies the flag itself.
  auto finish = [&](int32_t status) { return status == kCvTruncated && ignoreTruncation ? kCvOk : status; };
  if (wideSource) {
    int32_t bytes = sourceLength;
    std::u16string units;
    if (bytes == kLengthNts) {
      const auto* p = static_cast<const unsigned char*>(source);
      size_t n = 0;
      while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
      // The length is kept in bytes as int32_t, so the number of units may be at most half the
      // maximum before it is doubled.
      if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) return kCvBadChar;
      bytes = static_cast<int32_t>(2 * n);
    }
    // The length counts bytes, and a UTF-16 unit takes two: 7 bytes cannot be whole units and are
    // refused.
    if (bytes < 0 || bytes % 2 != 0) return kCvBadChar;
    // Wide to wide skips the client encoding altogether, so characters that encoding lacks are
    // kept. The units are only validated and copied.
    if (wideTarget) {
      units.resize(static_cast<size_t>(bytes) / 2);
      std::memcpy(units.data(), source, static_cast<size_t>(bytes));
      if (!Utf16Valid(units.data(), units.size())) return kCvBadChar;
      return finish(PutWide(units, target, bufferLength, outLength));
    }
    std::string narrow;
    // The source may start at an odd address, so it is copied into aligned units before it is
    // decoded.
    std::u16string aligned(static_cast<size_t>(bytes) / 2, u'\0');
    std::memcpy(aligned.data(), source, static_cast<size_t>(bytes));
    const int32_t rc = WideToClient(aligned.data(), bytes, clientEncoding, &narrow);
    if (rc != kCvOk) return rc;
    if (narrow.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return kCvRange;
    // From here on the value is ordinary character data: wide "12" for target type 4 takes the
    // CHAR row and the INTEGER column of the matrix.
    return convertNarrow(narrow.c_str(), kTypeChar, static_cast<int32_t>(narrow.size()), target, targetType,
                         bufferLength, precision, scale, outLength, unsignedFlag, ignoreTruncation);
  }

  // A narrow source into a wide target: the CHAR column.
  const int16_t srcType = unsignedFlag && (sourceType == 5 || sourceType == -6 || sourceType == 4 || sourceType == -5 ||
                                           sourceType == -25)
                              ? static_cast<int16_t>(sourceType - 22)
                              : sourceType;
  const uint32_t sc = TypeCategory(srcType);
  if (sc == kCatNone || ConvMatrixRule(sc, kCatChar) == kRuleNone) return kCvNoConversion;
  // Character and decimal sources are already text, so they go straight from the client encoding
  // to UTF-16, without a matrix routine.
  if (sc == kCatChar || sc == kCatDecimal) {
    size_t n;
    if (sourceLength == kLengthNts) n = std::strlen(static_cast<const char*>(source));
    else if (sourceLength < 0) return kCvBadChar;
    else n = static_cast<size_t>(sourceLength);
    std::u16string wide;
    const int32_t rc = ClientToWide(static_cast<const char*>(source), n, clientEncoding, &wide);
    if (rc != kCvOk) return rc;
    return finish(PutWide(wide, target, bufferLength, outLength));
  }
  // Every other text form is ASCII: one unit per character, the narrow
  // rules applied to the characters the wide buffer holds.
  const size_t capacity = sc == kCatBinary ? 2 * static_cast<size_t>(sourceLength > 0 ? sourceLength : 0) + 1 : 256;
  // For binary sources the capacity is two characters per byte plus the terminator: 3 bytes need
  // 7. Other forms get 256. The zero fill guarantees that the strlen below finds an end.
  std::string narrow(capacity, '\0');
  const uint32_t units = bufferLength / 2;
  uint32_t chars = 0;
  // The narrow buffer is made as long in characters as the target is in units, so truncation falls
  // at the same character: a 10-byte target has 5 units and is converted like a 5-byte char
  // buffer. The unsigned shift is already in srcType, hence the 0 for the flag.
  const int32_t status = convertNarrow(source, srcType, sourceLength, narrow.data(), kTypeChar,
                                       units < capacity ? units : static_cast<uint32_t>(capacity), precision, scale,
                                       &chars, 0, ignoreTruncation);
  if (status != kCvOk && status != kCvTruncated) return status;
  // A target of 0 or 1 bytes has no room for a single unit, so nothing is written to it, not even
  // a terminator.
  if (units > 0) {
    const size_t written = std::strlen(narrow.c_str());
    auto* out = static_cast<unsigned char*>(target);
    // Runs up to and including written, so the terminator is widened along with the text.
    for (size_t i = 0; i <= written; ++i) {
      // The cast to unsigned char keeps a negative char from being sign-extended; memcpy allows
      // for a target that is not aligned to two bytes.
      const char16_t u = static_cast<unsigned char>(narrow[i]);
      std::memcpy(out + 2 * i, &u, 2);
    }
  }
  // The narrow count is in characters, while wide lengths are reported in bytes.
  if (outLength != nullptr) *outLength = 2 * chars;
  return status;
}

}  // namespace

// The names are indexed by the rule's number, so a new rule needs its name at the same position
// and the bound moved with it. Numbers above kRuleDT give "-".
const char* ConvRuleName(ConvRule rule) {
  static const char* const kNames[] = {"-",  "TC", "TD", "PI", "PF", "PB", "PN", "HX", "BX", "FI", "FF", "FN", "FB", "RI",
                                       "WI", "IF", "FX", "FL", "TB", "BI", "RB", "BR", "BB", "NX", "XN", "NN", "DT"};
  return rule <= kRuleDT ? kNames[rule] : "-";
}

namespace {
// The fixed table's first match of every code from -32 to 95, looked up
// in one step.
constexpr int16_t kIndexLow = -32;
// The two bounds span 128 codes and enclose all codes of the fixed table, which run from -28 to
// 93. A new code outside them would still be found, by the slower scan in TypeCategory.
constexpr int16_t kIndexHigh = 95;
// The array sits in a struct because a constexpr function can return a struct but not an array.
struct CategoryIndex {
  uint16_t category[kIndexHigh - kIndexLow + 1];
};
// Evaluated at compile time. Stopping at the first match keeps the table's precedence: -27 is
// listed as kCatUBigint and later as kCatUInteger, and the index holds kCatUBigint.
constexpr CategoryIndex makeIndex() {
  CategoryIndex x{};
  for (int t = kIndexLow; t <= kIndexHigh; ++t) {
    x.category[t - kIndexLow] = static_cast<uint16_t>(kCatNone);
    for (const TypeEntry& e : kTypeTable)
      if (e.type == t) {
        x.category[t - kIndexLow] = e.category;
        break;
      }
  }
  return x;
}
constexpr CategoryIndex kCategoryIndex = makeIndex();
}  // namespace

// The index is valid only for the fixed table at its full length, so both are checked before it is
// used. Otherwise the live table is scanned from the front, which follows the same first-match
// order. Unknown codes give kCatNone.
uint32_t TypeCategory(int16_t typeCode) {
  const TypeEntry* table = gTypeTable.load();
  const uint32_t n = gTypeTableLength.load();
  if (table == kTypeTable && n == kConvTypeEntries && typeCode >= kIndexLow && typeCode <= kIndexHigh) {
    return kCategoryIndex.category[typeCode - kIndexLow];  // kCatNone is 0xFFFF
  }
  for (uint32_t i = 0; i < n; ++i)
    if (table[i].type == typeCode) return table[i].category;
  return kCatNone;
}

// Out-of-range categories give kRuleNone. This also covers kCatNone, which as 0xFFFF lies far
// beyond the dimension, so callers may pass it in.
ConvRule ConvMatrixRule(uint32_t sourceCategory, uint32_t targetCategory) {
  const uint32_t n = gMatrixDimension.load();
  if (sourceCategory >= n || targetCategory >= n) return kRuleNone;
  return kMatrix[sourceCategory][targetCategory];
}

// Turns a rule into its routine. Null means there is no conversion, and prepareNarrow relies on
// that; a rule added to the matrix without a case here would therefore be refused at run time.
ConvRoutine ConvMatrixRoutine(uint32_t s, uint32_t t) {
  switch (ConvMatrixRule(s, t)) {
    case kRuleTC: return TextCopy;
    case kRuleTD: return RoutineTD;
    case kRulePI: return RoutinePI;
    case kRulePF: return RoutinePF;
    case kRulePB: return RoutinePB;
    case kRulePN: return RoutinePN;
    case kRuleHX: return RoutineHX;
    case kRuleBX: return RoutineBX;
    case kRuleFI: return RoutineFI;
    case kRuleFF: return RoutineFF;
    case kRuleFN: return RoutineFN;
    case kRuleFB: return RoutineFB;
    case kRuleRI: return RoutineRI;
    case kRuleWI: return RoutineWI;
    case kRuleIF: return RoutineIF;
    case kRuleFX: return RoutineFX;
    case kRuleFL: return RoutineFL;
    case kRuleTB: return RoutineTB;
    case kRuleBI: return RoutineBI;
    case kRuleRB: return RoutineRB;
    case kRuleBR: return RoutineBR;
    case kRuleBB: return RoutineBB;
    case kRuleNX: return RoutineNX;
    case kRuleXN: return RoutineXN;
    case kRuleNN: return RoutineNN;
    case kRuleDT: return dateTimeRoutine(s, t);
    default: return nullptr;
  }
}

// Sets the references back to the fixed tables. It allocates nothing, cannot fail and may be
// called repeatedly.
int32_t ConvTablesBuild() {
  gTypeTable.store(kTypeTable);
  gMatrixDimension.store(kConvCategories);
  gTypeTableLength.store(kConvTypeEntries);
  return 0;
}

void ConvTablesFree() {
  // Only working copies that are not the fixed tables would be freed;
  // there are none.
}

uint32_t ConvMatrixDimension() { return gMatrixDimension.load(); }
uint32_t ConvTypeTableLength() { return gTypeTableLength.load(); }

// Converts a single value; the unnamed fourth argument is ignored. For many values of the same
// types, calling ConvPrepare once and ConvRun per value saves the repeated type lookups.
int32_t ConvertValue(const void* source, int16_t sourceType, int32_t sourceLength, uint32_t, void* target,
                     int16_t targetType, uint32_t bufferLength, uint32_t precision, uint32_t scale,
                     uint32_t* outLength, int32_t unsignedFlag, uint32_t ignoreTruncation, const char* clientEncoding) {
  ConvPlan p;
  ConvPrepare(sourceType, targetType, bufferLength, unsignedFlag, &p);
  return ConvRun(p, source, sourceLength, target, bufferLength, precision, scale, outLength, ignoreTruncation,
                 clientEncoding);
}

// Resolves what depends only on the types, the unsigned flag and the buffer length. A binary
// target has its size check made here, so a plan must be prepared again when the buffer length
// changes.
void ConvPrepare(int16_t sourceType, int16_t targetType, uint32_t bufferLength, int32_t unsignedFlag, ConvPlan* plan) {
  *plan = ConvPlan{};
  plan->sourceType = sourceType;
  plan->targetType = targetType;
  plan->unsignedFlag = unsignedFlag;
  // A wide conversion is only marked, because its steps depend on the value's length and on the
  // client encoding, which are known per call.
  if (isWideType(sourceType) || isWideType(targetType)) plan->wide = 1;
  else prepareNarrow(sourceType, targetType, bufferLength, unsignedFlag, plan);
}

// The plan is only read, so one plan can serve any number of values. A null source or target gives
// kCvNoConversion before the plan is looked at, and outLength is then left as it was.
int32_t ConvRun(const ConvPlan& plan, const void* source, int32_t sourceLength, void* target, uint32_t bufferLength,
                uint32_t precision, uint32_t scale, uint32_t* outLength, uint32_t ignoreTruncation,
                const char* clientEncoding) {
  if (source == nullptr || target == nullptr) return kCvNoConversion;
  if (plan.wide != 0)
    return convertWide(source, plan.sourceType, sourceLength, target, plan.targetType, bufferLength, precision, scale,
                       outLength, plan.unsignedFlag, ignoreTruncation, clientEncoding);
  return runNarrow(plan, source, sourceLength, target, bufferLength, precision, scale, outLength, ignoreTruncation);
}

// Treats integers as signed by their type code and reports truncation: both flags are passed as 0.
int32_t ConvertValuePlain(const void* source, int16_t sourceType, int32_t sourceLength, uint32_t reserved,
                          void* target, int16_t targetType, uint32_t bufferLength, uint32_t precision,
                          uint32_t scale, uint32_t* outLength, const char* clientEncoding) {
  return ConvertValue(source, sourceType, sourceLength, reserved, target, targetType, bufferLength, precision, scale,
                      outLength, 0, 0, clientEncoding);
}

// Every status without a case of its own, kCvNoConversion among them, becomes the no-conversion
// message.
int32_t ConversionMessage(int32_t status) {
  switch (status) {
    case kCvOk: return kMsgNoError;
    case kCvNoMemory: return kMsgNoMemory;
    case kCvTruncated: return kMsgTruncated;
    case kCvRange: return kMsgNumericRange;
    case kCvBadChar: return kMsgBadCharValue;
    case kCvBadDate: return kMsgDateOverflow;
    default: return kMsgNoConversion;
  }
}

// Returns a message number, not a kCv status, so the result must not be compared with the status
// constants.
int32_t ConvertByMatrix(const void* source, int16_t sourceType, int32_t sourceLength, void* target,
                        int16_t targetType, uint32_t bufferLength, uint32_t precision, uint32_t scale,
                        uint32_t* outLength, const char* clientEncoding) {
  return ConversionMessage(ConvertValuePlain(source, sourceType, sourceLength, 0, target, targetType, bufferLength,
                                             precision, scale, outLength, clientEncoding));
}

namespace {
// Wide codes take the character category for the question whether a
// conversion exists.
uint32_t supportCategory(int16_t type) { return isWideType(type) ? kCatChar : TypeCategory(type); }
}  // namespace

// Answers for the direction from C to SQL: the C type picks the row, the SQL type the column. With
// strict set, the binary SQL types accept only character, wide and binary C types, although the
// matrix has more: type 4 into -2 is supported without strict and refused with it.
int32_t ConversionSupported(int16_t cType, uint32_t strict, int16_t sqlType) {
  if (strict && cType != kTypeBinary && cType != kTypeChar && !isWideType(cType) &&
      (sqlType == -2 || sqlType == -3 || sqlType == -4))
    return 0;
  const uint32_t c = supportCategory(cType), s = supportCategory(sqlType);
  if (c == kCatNone || s == kCatNone) return 0;
  return ConvMatrixRule(c, s) != kRuleNone ? 1 : 0;
}

// Direction 1 asks about C to SQL, with the strict rule; any other value asks about SQL to C, with
// row and column swapped. The answers can differ: for C type 2 and SQL type -5, NUMERIC to BIGINT
// has a rule, but BIGINT to NUMERIC has none.
int32_t CanConvert(int16_t cType, int32_t direction, int16_t sqlType) {
  if (direction == 1) return ConversionSupported(cType, 1, sqlType);
  const uint32_t c = supportCategory(cType), s = supportCategory(sqlType);
  if (c == kCatNone || s == kCatNone) return 0;
  return ConvMatrixRule(s, c) != kRuleNone ? 1 : 0;
}

// The unsigned results are the same codes that the shift by 22 in prepareNarrow leads to, as with
// 4 giving -18. Type 2 becomes character data for ODBC 2 and stays numeric otherwise. Codes
// without a case are returned unchanged.
int16_t DefaultCTypeForSqlType(int16_t sqlType, int32_t odbcVersion, int32_t unsignedFlag) {
  switch (sqlType) {
    case -7: return -6;
    case -6: return unsignedFlag ? -28 : -6;
    case -5: return unsignedFlag ? -27 : -25;
    case -4:
    case -3: return -2;
    case -1:
    case 3:
    case 12: return 1;
    case 2: return odbcVersion == 2 ? 1 : 2;
    case 4: return unsignedFlag ? -18 : 4;
    case 5: return unsignedFlag ? -17 : 5;
    case 6:
    case 8: return 8;
    case 7: return 7;
    default: return sqlType;
  }
}

// A result of 0 means the type has no fixed size, and prepareNarrow then skips its size check. For
// type 1 the length of the terminated text in data is returned, without the terminator, or 0 if
// data is null.
uint32_t CTypeFixedSize(const void* data, int16_t cType) {
  switch (cType) {
    case -28: case -26: case -7: case -6: return 1;
    case -17: case -15: case 5: return 2;
    case -18: case -16: case 4: case 7: return 4;
    case -27: case -25: case 8: return 8;
    case 9: case 10: case 91: case 92: return 6;
    case -11: case 11: case 93: return 16;
    case 2: return 19;
    case 1: return data != nullptr ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(data))) : 0;
    default: return 0;
  }
}

// Relaxed order is enough, because no other data is published together with this one character.
char ConvDecimalChar() { return gDecimalChar.load(std::memory_order_relaxed); }
// Any character other than ',' is stored as '.'.
void SetConvDecimalChar(char c) { gDecimalChar.store(c == ',' ? ',' : '.', std::memory_order_relaxed); }

// Changes only the first '.' or ',' it meets, in place, so the text must not contain grouping
// marks: "1.5" becomes "1,5", but in "1,234.5" the first comma would be taken for the decimal
// point.
void SetDecimalChar(char* text, int32_t commaFlag) {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '.' || *p == ',') {
      *p = commaFlag ? ',' : '.';
      return;
    }
}

// Cuts the fraction off in place without rounding: "12.75" becomes "12". It looks for '.' only, so
// it has to run before SetDecimalChar turns the point into a comma.
void CutAtPoint(char* text, int32_t flag) {
  if (text == nullptr || !flag) return;
  char* point = std::strchr(text, '.');
  if (point != nullptr) *point = '\0';
}
