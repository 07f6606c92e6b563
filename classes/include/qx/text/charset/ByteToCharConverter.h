// The decoder base: bytes to UTF-16 units.
//
// Positions and ends count array elements (bytes in, UTF-16 units out). A
// converter carries state between calls and is used by one thread at a
// time; each caller obtains its own from getConverter (count 0: the caller
// takes the first reference).
#ifndef QX_TEXT_CHARSET_BYTETOCHARCONVERTER_H
#define QX_TEXT_CHARSET_BYTETOCHARCONVERTER_H

#include <qx/lang/Object.h>
#include <qx/text/charset/CharsetExceptions.h>

namespace qx::text::charset {

class QXCLASSES_API ByteToCharConverter : public Object {
 public:
  // Room of the substitution array.
  static constexpr int32_t kMaxSubstitutionChars = 3;

  ByteToCharConverter() noexcept;
  // Copies the substitution settings only.
  ByteToCharConverter(const ByteToCharConverter& other) noexcept;
  ByteToCharConverter& operator=(const ByteToCharConverter& other) noexcept;
  ~ByteToCharConverter() override;

  // Converts in[*inPos .. inEnd) into out[*outPos .. outEnd) item by item
  // and returns the units written. Stops at the end of the input, before an
  // item whose output does not fit, or before an incomplete sequence at the
  // end of the input. On an error both positions name the failing item and
  // the output before it, and the exception passes to the caller.
  virtual int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out,
                          int32_t* outPos, int32_t outEnd) = 0;
  virtual int32_t flush(char16_t* out, int32_t* outPos, int32_t outEnd) = 0;
  virtual void reset() = 0;
  // Owned by the converter.
  virtual const char16_t* getEncodingName() const = 0;
  virtual int32_t getMaxBytesPerChar() const = 0;
  virtual int32_t getMaxCharsPerByte() const = 0;

  virtual bool getSubstitutionMode() const;
  virtual void setSubstitutionMode(bool on);
  // A null buffer gives the length; otherwise copies min(length, capacity).
  virtual int32_t getSubstitutionChars(char16_t* buffer, int32_t capacity) const;
  // At most kMaxSubstitutionChars units are kept; a negative length is 0.
  virtual void setSubstitutionChars(const char16_t* chars, int32_t length);

  // A new decoder for the name (null: the default encoding).
  // UnknownEncodingException when nothing serves the name.
  static ByteToCharConverter* getConverter(const char16_t* name);
  // The default encoding's decoder, or a new ASCII decoder; never throws
  // UnknownEncodingException.
  static ByteToCharConverter* getDefaultConverter();

 protected:
  bool m_substitutionMode;
  char16_t m_substitutionChars[kMaxSubstitutionChars];
  int32_t m_substitutionLength;

  // For the convert loops: writes the substitution for one unmappable item
  // at out[op] and advances op; false (nothing written) when it does not
  // fit. With the mode off the positions are set to (ip, op) and
  // UnmappableCharacterException is thrown.
  bool substitute(int32_t* inPos, int32_t ip, char16_t* out, int32_t* outPos, int32_t& op,
                  int32_t outEnd) const;
};

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_BYTETOCHARCONVERTER_H
