// AMP-7: 7-bit text in which every character that is not plain printable
// ASCII (or tab, line feed, carriage return) is an escape: "&AMP;" for
// "&", "&_<hex>;" for any other code point below U+FFFFF.
#ifndef QX_TEXT_CHARSET_AMP7CONVERTERS_H
#define QX_TEXT_CHARSET_AMP7CONVERTERS_H

#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

namespace qx::text::charset {

class QXCLASSES_API BTCAMP7 : public ByteToCharConverter {
 public:
  BTCAMP7() noexcept;
  ~BTCAMP7() override;
  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(char16_t* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  const char16_t* getEncodingName() const override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;
};

// Keeps no pending surrogate: a high surrogate that ends the input is left
// unconsumed for the next call.
class QXCLASSES_API CTBAMP7 : public CharToByteConverter {
 public:
  CTBAMP7() noexcept;
  ~CTBAMP7() override;
  int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(signed char* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  const char16_t* getEncodingName() const override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;
};

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_AMP7CONVERTERS_H
