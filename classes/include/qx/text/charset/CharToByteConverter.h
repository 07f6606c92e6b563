// The encoder base: UTF-16 units to bytes.
//
// The same contract as the decoder's, the other way round. An encoder that
// has taken a high surrogate whose partner has not arrived keeps it
// pending and counts it as consumed.
#ifndef QX_TEXT_CHARSET_CHARTOBYTECONVERTER_H
#define QX_TEXT_CHARSET_CHARTOBYTECONVERTER_H

#include <qx/lang/Object.h>
#include <qx/text/charset/CharsetExceptions.h>

namespace qx::text::charset {

class QXCLASSES_API CharToByteConverter : public Object {
 public:
  static constexpr int32_t kMaxSubstitutionBytes = 7;

  CharToByteConverter() noexcept;
  CharToByteConverter(const CharToByteConverter& other) noexcept;
  CharToByteConverter& operator=(const CharToByteConverter& other) noexcept;
  ~CharToByteConverter() override;

  virtual int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out,
                          int32_t* outPos, int32_t outEnd) = 0;
  // Raises InvalidCharacterException "leading surrogate without trailing"
  // while a high surrogate is pending (it stays pending).
  virtual int32_t flush(signed char* out, int32_t* outPos, int32_t outEnd) = 0;
  virtual void reset() = 0;
  virtual const char16_t* getEncodingName() const = 0;
  virtual int32_t getMaxBytesPerChar() const = 0;
  virtual int32_t getMaxCharsPerByte() const = 0;

  virtual bool getSubstitutionMode() const;
  virtual void setSubstitutionMode(bool on);
  virtual int32_t getSubstitutionBytes(signed char* buffer, int32_t capacity) const;
  // At most kMaxSubstitutionBytes bytes are kept; a negative length is 0.
  virtual void setSubstitutionBytes(const signed char* bytes, int32_t length);

  static CharToByteConverter* getConverter(const char16_t* name);
  static CharToByteConverter* getDefaultConverter();

 protected:
  bool m_substitutionMode;
  signed char m_substitutionBytes[kMaxSubstitutionBytes];
  int32_t m_substitutionLength;

  // As ByteToCharConverter::substitute.
  bool substitute(int32_t* inPos, int32_t ip, signed char* out, int32_t* outPos, int32_t& op,
                  int32_t outEnd) const;
};

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_CHARTOBYTECONVERTER_H
