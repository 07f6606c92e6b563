// The number base: conversion chain, parse functions and the registry rows
// of the number classes.
#include <qx/lang/Number.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>

#include <qx/lang/Double.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Float.h>
#include <qx/lang/Integer16.h>
#include <qx/lang/Integer32.h>
#include <qx/lang/Integer64.h>
#include <qx/lang/Integer8.h>
#include <qx/lang/UInteger16.h>
#include <qx/lang/UInteger32.h>
#include <qx/lang/UInteger64.h>
#include <qx/lang/UInteger8.h>
#include <qx/math/BigDecimal.h>
#include <qx/math/BigInteger.h>

namespace qx {

Number::~Number() = default;

bool Number::equals(const Object& other) const { return compareTo(other) == 0; }

uint32_t Number::hashCode() const { return toULong(); }

int8_t Number::toByte() const { return toInt8(); }
int16_t Number::toShort() const { return toInt16(); }
int32_t Number::toInt() const { return toInt32(); }
int32_t Number::toLong() const { return toInt32(); }
uint8_t Number::toUByte() const { return toUInt8(); }
uint16_t Number::toUShort() const { return toUInt16(); }
uint32_t Number::toUInt() const { return toUInt32(); }
uint32_t Number::toULong() const { return toUInt32(); }
float Number::toFloat() const { return static_cast<float>(toDouble()); }
math::BigInteger Number::toBigInteger() const { return math::BigInteger(toInt64()); }
math::BigDecimal Number::toBigDecimal() const { return math::BigDecimal(toDouble()); }
int8_t Number::toInt8() const { return static_cast<int8_t>(toInt64()); }
int16_t Number::toInt16() const { return static_cast<int16_t>(toInt64()); }
int32_t Number::toInt32() const { return static_cast<int32_t>(toInt64()); }
uint8_t Number::toUInt8() const { return static_cast<uint8_t>(toUInt64()); }
uint16_t Number::toUInt16() const { return static_cast<uint16_t>(toUInt64()); }
uint32_t Number::toUInt32() const { return static_cast<uint32_t>(toUInt64()); }
uint64_t Number::toUInt64() const { return static_cast<uint64_t>(toInt64()); }

// ---------------------------------------------------------------------------
// Parsing

namespace {

const char16_t* textOf(const String& text) noexcept {
  const char16_t* p = text.getData();
  return p != nullptr ? p : u"";
}

int32_t readInt(const String& text) { return QXStrToIW(textOf(text)); }

uint32_t readUInt(const String& text, int32_t radix) {
  if (radix < 2 || radix > 36) throw RangeErrorException(String(u"Radix out of range."));
  return QXStrToULW(textOf(text), nullptr, radix);
}

// The "C" locale of our own: the host's LC_NUMERIC never reaches the
// reading of a decimal point.
locale_t cLocale() noexcept {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

int8_t Number::parseByte(const String& text) { return static_cast<int8_t>(readInt(text)); }
int8_t Number::parseInt8(const String& text) { return static_cast<int8_t>(readInt(text)); }
int16_t Number::parseShort(const String& text) { return static_cast<int16_t>(readInt(text)); }
int16_t Number::parseInt16(const String& text) { return static_cast<int16_t>(readInt(text)); }
int32_t Number::parseInt(const String& text) { return readInt(text); }
int32_t Number::parseInt32(const String& text) { return readInt(text); }
int32_t Number::parseLong(const String& text) { return readInt(text); }

uint8_t Number::parseUByte(const String& text, int32_t radix) { return static_cast<uint8_t>(readUInt(text, radix)); }
uint8_t Number::parseUInt8(const String& text, int32_t radix) { return static_cast<uint8_t>(readUInt(text, radix)); }
uint16_t Number::parseUShort(const String& text, int32_t radix) {
  return static_cast<uint16_t>(readUInt(text, radix));
}
uint16_t Number::parseUInt16(const String& text, int32_t radix) {
  return static_cast<uint16_t>(readUInt(text, radix));
}
uint32_t Number::parseUInt(const String& text, int32_t radix) { return readUInt(text, radix); }
uint32_t Number::parseUInt32(const String& text, int32_t radix) { return readUInt(text, radix); }
uint32_t Number::parseULong(const String& text, int32_t radix) { return readUInt(text, radix); }

int64_t Number::parseInt64(const String& text) { return math::BigInteger(text, 10).toInt64(); }

uint64_t Number::parseUInt64(const String& text, int32_t radix) {
  math::BigInteger value(text, radix);
  uint64_t low = 0;
  int32_t n = value.getSize() < 8 ? value.getSize() : 8;
  std::memcpy(&low, value.getData(), static_cast<size_t>(n));
  return value.isNegative() ? 0 - low : low;
}

double Number::parseDouble(const String& text) {
  const char16_t* p = textOf(text);
  int32_t length = text.getLength();
  if (p[0] == 0) length = 0;
  // A number is ASCII: the first other unit ends it.
  int32_t ascii = 0;
  while (ascii < length && p[ascii] != 0 && p[ascii] < 0x80) ++ascii;
  char local[128];
  std::unique_ptr<char[]> heap;
  char* narrow = local;
  if (ascii >= static_cast<int32_t>(sizeof local)) {
    heap.reset(new char[static_cast<size_t>(ascii) + 1]);
    narrow = heap.get();
  }
  for (int32_t i = 0; i < ascii; ++i) narrow[i] = static_cast<char>(p[i]);
  narrow[ascii] = 0;
  locale_t c = cLocale();
  if (c == static_cast<locale_t>(nullptr)) return 0.0;
  return strtod_l(narrow, nullptr, c);
}

float Number::parseFloat(const String& text) { return static_cast<float>(parseDouble(text)); }

math::BigInteger Number::parseBigInteger(const String& text) { return math::BigInteger(text, 10); }

math::BigDecimal Number::parseBigDecimal(const String& text) { return math::BigDecimal(text); }

// ---------------------------------------------------------------------------
// Registry rows: the boxes cannot be made by name; the big numbers can.

namespace {

template <class T>
Object* create() {
  return new T();
}

const ClassTableRow s_numberClasses[] = {
    {u"CQXNumber", &typeid(Number), nullptr},
    {u"CQXDouble", &typeid(Double), nullptr},
    {u"CQXFloat", &typeid(Float), nullptr},
    {u"CQXSignedInteger", &typeid(SignedInteger), nullptr},
    {u"CQXUnsignedInteger", &typeid(UnsignedInteger), nullptr},
    {u"CQXInteger8", &typeid(Integer8), nullptr},
    {u"CQXInteger16", &typeid(Integer16), nullptr},
    {u"CQXInteger32", &typeid(Integer32), nullptr},
    {u"CQXInteger64", &typeid(Integer64), nullptr},
    {u"CQXUInteger8", &typeid(UInteger8), nullptr},
    {u"CQXUInteger16", &typeid(UInteger16), nullptr},
    {u"CQXUInteger32", &typeid(UInteger32), nullptr},
    {u"CQXUInteger64", &typeid(UInteger64), nullptr},
    {u"CQXBigInteger", &typeid(math::BigInteger), &create<math::BigInteger>},
    {u"CQXBigDecimal", &typeid(math::BigDecimal), &create<math::BigDecimal>},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const ClassTableRow* numberClassTable() noexcept { return s_numberClasses; }

}  // namespace qx
