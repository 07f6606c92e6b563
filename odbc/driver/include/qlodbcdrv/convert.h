// Conversions between the SQL types of the row buffer and parameter area and
// the C types of application buffers.
//
// Type codes reduce to 19 categories; a 19 x 19 matrix names the routine
// for each (source, target) pair. Two code spaces:
//  - a routine returns 0, -7 truncated, -8 out of range or does not fit,
//    -9 invalid character value, -10 invalid date or time;
//  - ConvertValue returns that shifted by one: 0, -5 no memory, -6
//    truncated, -7 out of range, -8 invalid character value, -9 invalid
//    date or time, -10 no conversion; ConversionMessage gives each its
//    message number, which the caller posts.
//
// Wide text (SQL_C_WCHAR -8, and the wide SQL types -9 and -10) is UTF-16
// in char16_t units with lengths in bytes. It converts to the connection's
// client encoding before the character routines and back after them, so it
// follows the CHAR row and column of the matrix.
#ifndef QLODBCDRV_CONVERT_H
#define QLODBCDRV_CONVERT_H

#include <qlodbcdrv/datetime.h>

#include <cstdint>
#include <string>

enum ConvCategory : uint32_t {
  kCatChar = 0,
  kCatDecimal = 1,
  kCatBit = 2,
  kCatTinyint = 3,
  kCatUTinyint = 4,
  kCatSmallint = 5,
  kCatUSmallint = 6,
  kCatInteger = 7,
  kCatUInteger = 8,
  kCatReal = 9,
  kCatDouble = 10,
  kCatBinary = 11,
  kCatDate = 12,
  kCatTime = 13,
  kCatTimestamp = 14,
  kCatNumeric = 15,
  kCatGuid = 16,
  kCatBigint = 17,
  kCatUBigint = 18,
  kCatNone = 0xFFFF,
};
constexpr uint32_t kConvCategories = 19;
constexpr uint32_t kConvTypeEntries = 45;

// Routine families of the matrix cells.
enum ConvRule : uint8_t {
  kRuleNone = 0,
  kRuleTC, kRuleTD, kRulePI, kRulePF, kRulePB, kRulePN, kRuleHX, kRuleBX,
  kRuleFI, kRuleFF, kRuleFN, kRuleFB, kRuleRI, kRuleWI, kRuleIF, kRuleFX,
  kRuleFL, kRuleTB, kRuleBI, kRuleRB, kRuleBR, kRuleBB, kRuleNX, kRuleXN,
  kRuleNN, kRuleDT,
};
// "TC" ... "DT", "-" for none.
const char* ConvRuleName(ConvRule rule);

// Routine statuses.
constexpr int32_t kRtOk = 0;
constexpr int32_t kRtTruncated = -7;
constexpr int32_t kRtRange = -8;
constexpr int32_t kRtBadChar = -9;
constexpr int32_t kRtBadDate = -10;

// Conversion statuses.
constexpr int32_t kCvOk = 0;
constexpr int32_t kCvNoMemory = -5;
constexpr int32_t kCvTruncated = -6;
constexpr int32_t kCvRange = -7;
constexpr int32_t kCvBadChar = -8;
constexpr int32_t kCvBadDate = -9;
constexpr int32_t kCvNoConversion = -10;

// Type codes the conversions name.
constexpr int16_t kTypeChar = 1;
constexpr int16_t kTypeNumeric = 2;
constexpr int16_t kTypeDecimal = 3;
constexpr int16_t kTypeBinary = -2;
constexpr int16_t kTypeWChar = -8;
constexpr int16_t kTypeWVarchar = -9;
constexpr int16_t kTypeWLongVarchar = -10;
constexpr int32_t kLengthNts = -3;

// The ODBC structures of application buffers.
#pragma pack(push, 1)
struct OdbcDate {
  int16_t year;
  uint16_t month;
  uint16_t day;
};
struct OdbcTime {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
#pragma pack(pop)
struct OdbcTimestamp {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};
#pragma pack(push, 1)
struct OdbcNumeric {
  uint8_t precision;
  int8_t scale;
  uint8_t sign;  // 1 positive, 0 negative
  uint8_t value[16];  // least significant first
};
#pragma pack(pop)
static_assert(sizeof(OdbcDate) == 6 && sizeof(OdbcTime) == 6 && sizeof(OdbcTimestamp) == 16 &&
              sizeof(OdbcNumeric) == 19);

typedef int32_t (*ConvRoutine)(QLODBC_CONV_ARGS);

// The category of a type code (first match of the type table), kCatNone
// when it has none. Wide text codes give kCatNone here: ConvertValue
// handles them at its edge.
uint32_t TypeCategory(int16_t typeCode);
// The rule of a cell; kRuleNone outside the matrix.
ConvRule ConvMatrixRule(uint32_t sourceCategory, uint32_t targetCategory);
// The routine of a cell, or null.
ConvRoutine ConvMatrixRoutine(uint32_t sourceCategory, uint32_t targetCategory);

// Tables: fixed; building makes them current, freeing never frees them.
int32_t ConvTablesBuild();
void ConvTablesFree();
uint32_t ConvMatrixDimension();
uint32_t ConvTypeTableLength();

// The value converter. A text source length of -3 means zero-terminated.
// clientEncoding names the connection's client encoding for wide text
// ("CP1252", "UTF-8", ...; null or empty: the default encoding).
int32_t ConvertValue(const void* source, int16_t sourceType, int32_t sourceLength, uint32_t reserved, void* target,
                     int16_t targetType, uint32_t bufferLength, uint32_t precision, uint32_t scale,
                     uint32_t* outLength, int32_t unsignedFlag, uint32_t ignoreTruncation,
                     const char* clientEncoding = nullptr);
// ConvertValue in two halves: what no value changes, made once for a
// source type, target type and buffer length, then each value by it (with
// that same buffer length). The results are ConvertValue's.
struct ConvPlan {
  int16_t sourceType;  // as given
  int16_t targetType;
  int32_t unsignedFlag;
  uint32_t wide;  // 1: the wide edge converts
  int16_t narrowSource;  // the narrow steps' types, categories and routine
  int16_t narrowTarget;
  uint32_t sc;
  uint32_t tc;
  ConvRoutine routine;
  int32_t early;  // a status every value gets (no conversion, out of range)
};
void ConvPrepare(int16_t sourceType, int16_t targetType, uint32_t bufferLength, int32_t unsignedFlag, ConvPlan* plan);
int32_t ConvRun(const ConvPlan& plan, const void* source, int32_t sourceLength, void* target, uint32_t bufferLength,
                uint32_t precision, uint32_t scale, uint32_t* outLength, uint32_t ignoreTruncation,
                const char* clientEncoding = nullptr);
int32_t ConvertValuePlain(const void* source, int16_t sourceType, int32_t sourceLength, uint32_t reserved,
                          void* target, int16_t targetType, uint32_t bufferLength, uint32_t precision,
                          uint32_t scale, uint32_t* outLength, const char* clientEncoding = nullptr);
// The conversion status's message: 5100, 5136, 5102, 5116, 5117, 5169, 5105.
int32_t ConversionMessage(int32_t status);
// The matrix with its result as a message number (5100 converted).
int32_t ConvertByMatrix(const void* source, int16_t sourceType, int32_t sourceLength, void* target,
                        int16_t targetType, uint32_t bufferLength, uint32_t precision, uint32_t scale,
                        uint32_t* outLength, const char* clientEncoding = nullptr);

// 1 when the matrix converts the C type into the SQL type (strict: a
// binary SQL type takes only binary or character C data).
int32_t ConversionSupported(int16_t cType, uint32_t strict, int16_t sqlType);
// Direction 1: a parameter, C type to SQL type (strict); otherwise a
// result, SQL type to C type.
int32_t CanConvert(int16_t cType, int32_t direction, int16_t sqlType);
int16_t DefaultCTypeForSqlType(int16_t sqlType, int32_t odbcVersion, int32_t unsignedFlag);
// Bytes of a value of a C type (text: its length; 0 for variable types).
uint32_t CTypeFixedSize(const void* data, int16_t cType);

// The process-wide decimal character of the routines ('.' at load).
char ConvDecimalChar();
void SetConvDecimalChar(char c);
void SetDecimalChar(char* text, int32_t commaFlag);
void CutAtPoint(char* text, int32_t flag);

// Locale-free text to double, as the C library reads it in a locale whose
// decimal character is `decimalChar` ('.' is always read): leading white
// space, a sign, digits with one decimal character, an exponent. *end is
// where reading stopped (text itself when nothing was read). 0, or -8 when
// the value overflows (an underflow reads as zero).
int32_t TextToDouble(const char* text, char decimalChar, double* value, const char** end);

// Wide text at the edge. Byte lengths; -3 for zero-terminated input.
// -8 (invalid character value, in the conversion code space) for an odd
// length, an unpaired surrogate, or a character the client encoding cannot
// hold; -5 when memory runs out.
// False for an unpaired surrogate.
bool Utf16Valid(const char16_t* text, size_t units);
int32_t WideToClient(const char16_t* text, int32_t byteLength, const char* clientEncoding, std::string* out);
int32_t ClientToWide(const char* text, size_t length, const char* clientEncoding, std::u16string* out);
// Puts UTF-16 into a buffer of `bufferBytes` bytes: whole characters only
// (never half a surrogate pair) and a two-byte terminator. *outLength is
// the full length in bytes. 0, or -6 when cut.
int32_t PutWide(const std::u16string& text, void* buffer, uint32_t bufferBytes, uint32_t* outLength);

#endif  // QLODBCDRV_CONVERT_H
