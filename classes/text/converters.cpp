// The converter bases, their exceptions and the factories.
#include <algorithm>
#include <cstring>

#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>
#include <qx/text/charset/CodecManager.h>
#include <qx/text/charset/SingleByteConverters.h>

namespace qx::text::charset {

// ---------------------------------------------------------------------------
// Exceptions

#define QX_DEFINE_CHARSET_EXCEPTION(Name, code)                                        \
  Name::Name() = default;                                                              \
  Name::Name(const String& description) : Exception(description) {}                   \
  Name::Name(const Name& other) = default;                                             \
  Name& Name::operator=(const Name& other) {                                           \
    Exception::operator=(other);                                                       \
    return *this;                                                                      \
  }                                                                                    \
  Name::~Name() = default;                                                             \
  QXRESULT Name::getResult() const { return code; }

// The expansions differ only in class name and result code, so a change to the macro body reaches
// all three exceptions.
QX_DEFINE_CHARSET_EXCEPTION(InvalidCharacterException, QX_E_CHARSET_INVALID_CHARACTER)
QX_DEFINE_CHARSET_EXCEPTION(UnmappableCharacterException, QX_E_CHARSET_UNMAPPABLE_CHARACTER)
QX_DEFINE_CHARSET_EXCEPTION(UnknownEncodingException, QX_E_CHARSET_UNKNOWN_ENCODING)

#undef QX_DEFINE_CHARSET_EXCEPTION

void throwInvalidCharacter(int32_t* inPos, int32_t ip, int32_t* outPos, int32_t op,
                           const char16_t* description) {
  *inPos = ip;
  *outPos = op;
  // Both positions are stored before the throw because the exception skips the write-back at the
  // end of the calling convert(); without that, the caller could not tell where conversion
  // stopped.
  throw InvalidCharacterException(String(description));
}

// Serves the substitute() methods when substitution is off. The caller passes the position of the
// refused item itself, so input resumes at that item and output ends after the last complete one.
void throwUnmappableCharacter(int32_t* inPos, int32_t ip, int32_t* outPos, int32_t op) {
  *inPos = ip;
  *outPos = op;
  throw UnmappableCharacterException();
}

// ---------------------------------------------------------------------------
// Decoder base

ByteToCharConverter::ByteToCharConverter() noexcept
    : m_substitutionMode(true), m_substitutionChars{0xFFFD, 0, 0}, m_substitutionLength(1) {}

// The character array cannot be copied in the initializer list, so it holds nothing usable until
// the body has run.
ByteToCharConverter::ByteToCharConverter(const ByteToCharConverter& other) noexcept
    : Object(other),
      m_substitutionMode(other.m_substitutionMode),
      m_substitutionLength(other.m_substitutionLength) {
  std::memcpy(m_substitutionChars, other.m_substitutionChars, sizeof m_substitutionChars);
}

// Copies the substitution settings alone; the state of the Object base is not assigned, unlike in
// the copy constructor, which passes the source on to Object.
ByteToCharConverter& ByteToCharConverter::operator=(const ByteToCharConverter& other) noexcept {
  m_substitutionMode = other.m_substitutionMode;
  m_substitutionLength = other.m_substitutionLength;
  std::memcpy(m_substitutionChars, other.m_substitutionChars, sizeof m_substitutionChars);
  return *this;
}

ByteToCharConverter::~ByteToCharConverter() = default;

bool ByteToCharConverter::getSubstitutionMode() const { return m_substitutionMode; }

void ByteToCharConverter::setSubstitutionMode(bool on) { m_substitutionMode = on; }

// A null buffer asks for the length. Otherwise the result is the number of characters copied, with
// no terminator added: with three stored and a capacity of 2, two are copied and 2 is returned.
int32_t ByteToCharConverter::getSubstitutionChars(char16_t* buffer, int32_t capacity) const {
  if (buffer == nullptr) return m_substitutionLength;
  // A negative capacity becomes 0, which keeps the size computed for memcpy from wrapping to a
  // huge value.
  int32_t n = std::clamp(capacity, 0, m_substitutionLength);
  std::memcpy(buffer, m_substitutionChars, static_cast<size_t>(n) * sizeof(char16_t));
  return n;
}

// Null or a length of zero or less stores an empty sequence. With substitution on, refused input
// is then dropped without output.
void ByteToCharConverter::setSubstitutionChars(const char16_t* chars, int32_t length) {
  // The array holds no more; a longer sequence is cut rather than overrun.
  int32_t n = chars == nullptr ? 0 : std::clamp(length, 0, kMaxSubstitutionChars);
  if (n > 0) std::memcpy(m_substitutionChars, chars, static_cast<size_t>(n) * sizeof(char16_t));
  m_substitutionLength = n;
}

// Writes the whole sequence or none of it. On false op is unchanged, and the caller must stop
// without advancing its input, so that the same item is tried again once there is more room.
bool ByteToCharConverter::substitute(int32_t* inPos, int32_t ip, char16_t* out, int32_t* outPos,
                                     int32_t& op, int32_t outEnd) const {
  if (!m_substitutionMode) throwUnmappableCharacter(inPos, ip, outPos, op);
  // Comparing with the remaining room avoids adding to op, which could overflow. With op 9, outEnd
  // 10 and a length of 3, 3 > 1 refuses; an empty sequence passes even when the output is full.
  if (m_substitutionLength > outEnd - op) return false;
  for (int32_t i = 0; i < m_substitutionLength; ++i) out[op++] = m_substitutionChars[i];
  return true;
}

// ---------------------------------------------------------------------------
// Encoder base

CharToByteConverter::CharToByteConverter() noexcept
    : m_substitutionMode(true), m_substitutionBytes{0x3F, 0, 0, 0, 0, 0, 0}, m_substitutionLength(1) {}

CharToByteConverter::CharToByteConverter(const CharToByteConverter& other) noexcept
    : Object(other),
      m_substitutionMode(other.m_substitutionMode),
      m_substitutionLength(other.m_substitutionLength) {
  std::memcpy(m_substitutionBytes, other.m_substitutionBytes, sizeof m_substitutionBytes);
}

// As in the decoder base, Object's state stays as it was and the full byte array is copied,
// including entries beyond the current length.
CharToByteConverter& CharToByteConverter::operator=(const CharToByteConverter& other) noexcept {
  m_substitutionMode = other.m_substitutionMode;
  m_substitutionLength = other.m_substitutionLength;
  std::memcpy(m_substitutionBytes, other.m_substitutionBytes, sizeof m_substitutionBytes);
  return *this;
}

CharToByteConverter::~CharToByteConverter() = default;

bool CharToByteConverter::getSubstitutionMode() const { return m_substitutionMode; }

void CharToByteConverter::setSubstitutionMode(bool on) { m_substitutionMode = on; }

// Follows the same contract as getSubstitutionChars(), counted in bytes: null asks for the length,
// and a small buffer receives a shortened sequence with no error.
int32_t CharToByteConverter::getSubstitutionBytes(signed char* buffer, int32_t capacity) const {
  if (buffer == nullptr) return m_substitutionLength;
  int32_t n = std::clamp(capacity, 0, m_substitutionLength);
  std::memcpy(buffer, m_substitutionBytes, static_cast<size_t>(n));
  return n;
}

// The bytes are stored as given, with no check that they form valid output in the target encoding;
// that is left to the caller.
void CharToByteConverter::setSubstitutionBytes(const signed char* bytes, int32_t length) {
  int32_t n = bytes == nullptr ? 0 : std::clamp(length, 0, kMaxSubstitutionBytes);
  if (n > 0) std::memcpy(m_substitutionBytes, bytes, static_cast<size_t>(n));
  m_substitutionLength = n;
}

// Mirrors the decoder's version: it throws when the mode is off, returns false when the sequence
// does not fit, and otherwise moves op past the written bytes.
bool CharToByteConverter::substitute(int32_t* inPos, int32_t ip, signed char* out, int32_t* outPos,
                                     int32_t& op, int32_t outEnd) const {
  if (!m_substitutionMode) throwUnmappableCharacter(inPos, ip, outPos, op);
  if (m_substitutionLength > outEnd - op) return false;
  for (int32_t i = 0; i < m_substitutionLength; ++i) out[op++] = m_substitutionBytes[i];
  return true;
}

// ---------------------------------------------------------------------------
// Factories

namespace {

// Takes over a fresh (count 0) object from the manager as T, or disposes
// of it when a registration named a class of the wrong kind.
template <class T>
T* adopt(Object* object) {
  if (object == nullptr) return nullptr;
  if (T* converter = dynamic_cast<T*>(object)) return converter;
  // Taking the first reference and letting it go at the end of the scope disposes of the object. A
  // plain return here would leak it, since nobody holds a count yet.
  Reference<Object> drop(object);
  return nullptr;
}

// Returns a converter or throws, so callers need no null check. The encoder flag must agree with
// T, or the cast in adopt() rejects whatever the manager supplies.
template <class T>
T* fromManager(const char16_t* name, bool encoder) {
  initializeCharsets();
  CodecManager* manager = CodecManager::getInstance();
  T* converter = adopt<T>(encoder ? manager->getEncoder(name) : manager->getDecoder(name));
  // An unknown name and a registration of the wrong kind both arrive here as null and raise the
  // same exception.
  if (converter == nullptr) throw UnknownEncodingException(String(name));
  return converter;
}

// The default encoding's name, or empty.
void defaultEncodingName(char16_t (&buffer)[40]) {
  buffer[0] = 0;
  // A failed call may have left part of a name behind, so the buffer is emptied again and the
  // caller sees "no default".
  if (QX_FAILED(QXGetDefaultCharEncoding(buffer, 40))) buffer[0] = 0;
  // Guarantees a terminator even if the name filled all 40 positions.
  buffer[39] = 0;
}

// T selects the direction, and Fallback must derive from it. The comparison with
// CharToByteConverter yields true for encoders, so one body serves both.
template <class T, class Fallback>
T* defaultConverter() {
  char16_t name[40];
  defaultEncodingName(name);
  if (name[0] != 0) {
    try {
      return fromManager<T>(name, std::is_same_v<T, CharToByteConverter>);
    } catch (...) {
      // Falls back to ASCII whatever went wrong: the default never fails.
    }
  }
  // Reached when no default name is available or its lookup threw. No reference is taken here,
  // just as with a converter from adopt(), so the caller takes the first one.
  return new Fallback();
}

}  // namespace

// Only a null name leads to the ASCII fallback. A name that cannot be resolved throws
// UnknownEncodingException, so a misspelt encoding does not silently become ASCII.
ByteToCharConverter* ByteToCharConverter::getConverter(const char16_t* name) {
  if (name == nullptr) return getDefaultConverter();
  return fromManager<ByteToCharConverter>(name, false);
}

ByteToCharConverter* ByteToCharConverter::getDefaultConverter() {
  return defaultConverter<ByteToCharConverter, BTCASCII>();
}

// Null is handled as in the decoder factory; the true argument makes fromManager() ask for an
// encoder.
CharToByteConverter* CharToByteConverter::getConverter(const char16_t* name) {
  if (name == nullptr) return getDefaultConverter();
  return fromManager<CharToByteConverter>(name, true);
}

CharToByteConverter* CharToByteConverter::getDefaultConverter() {
  return defaultConverter<CharToByteConverter, CTBASCII>();
}

}  // namespace qx::text::charset
