// The Unicode forms: UTF-16 and UTF-32 in both byte orders, and UTF-8. No
// converter reads or writes a byte-order mark.
#ifndef QX_TEXT_CHARSET_UTFCONVERTERS_H
#define QX_TEXT_CHARSET_UTFCONVERTERS_H

#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

namespace qx::text::charset {

// The byte-order step of a UTF form: identity, or a swap of the bytes of a
// unit as it lies in memory.
class QXCLASSES_API ByteToCharUTF : public ByteToCharConverter {
 public:
  ByteToCharUTF() noexcept;
  ~ByteToCharUTF() override;

  int32_t flush(char16_t* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;

 protected:
  // A unit as read from memory turned into its value.
  virtual char16_t convertChar(char16_t c) = 0;
  // Whole 16-bit units, no surrogate checks: the run copy of UTF-16. swap
  // is what convertChar does, found once per run.
  int32_t sameEncodingConvert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out,
                              int32_t* outPos, int32_t outEnd, bool swap);
};

class QXCLASSES_API CharToByteUTF : public CharToByteConverter {
 public:
  CharToByteUTF() noexcept;
  ~CharToByteUTF() override;

  int32_t flush(signed char* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;

 protected:
  virtual char16_t convertChar(char16_t c) = 0;
  int32_t sameEncodingConvert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out,
                              int32_t* outPos, int32_t outEnd, bool swap);
};

// UTF-16: lone and paired surrogates pass through unchanged.
class QXCLASSES_API BTCUTF16 : public ByteToCharUTF {
 public:
  BTCUTF16() noexcept;
  ~BTCUTF16() override;
  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  virtual uint16_t convertUTF16(uint16_t c) = 0;
};

class QXCLASSES_API CTBUTF16 : public CharToByteUTF {
 public:
  CTBUTF16() noexcept;
  ~CTBUTF16() override;
  int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  virtual uint16_t convertUTF16(uint16_t c) = 0;
};

class QXCLASSES_API BTCUTF16BE : public BTCUTF16 {
 public:
  BTCUTF16BE() noexcept;
  ~BTCUTF16BE() override;
  const char16_t* getEncodingName() const override;

 protected:
  char16_t convertChar(char16_t c) override;
  uint16_t convertUTF16(uint16_t c) override;
};

class QXCLASSES_API BTCUTF16LE : public BTCUTF16 {
 public:
  BTCUTF16LE() noexcept;
  ~BTCUTF16LE() override;
  const char16_t* getEncodingName() const override;

 protected:
  char16_t convertChar(char16_t c) override;
  uint16_t convertUTF16(uint16_t c) override;
};

class QXCLASSES_API CTBUTF16BE : public CTBUTF16 {
 public:
  CTBUTF16BE() noexcept;
  ~CTBUTF16BE() override;
  const char16_t* getEncodingName() const override;

 protected:
  char16_t convertChar(char16_t c) override;
  uint16_t convertUTF16(uint16_t c) override;
};

class QXCLASSES_API CTBUTF16LE : public CTBUTF16 {
 public:
  CTBUTF16LE() noexcept;
  ~CTBUTF16LE() override;
  const char16_t* getEncodingName() const override;

 protected:
  char16_t convertChar(char16_t c) override;
  uint16_t convertUTF16(uint16_t c) override;
};

// UTF-32: a surrogate code point in the input is malformed; values above
// U+10FFFF are unmappable.
class QXCLASSES_API BTCUTF32 : public ByteToCharUTF {
 public:
  BTCUTF32() noexcept;
  ~BTCUTF32() override;
  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  // A 32-bit value as read from memory turned into its value.
  virtual uint32_t convertUTF32(uint32_t v) = 0;
};

class QXCLASSES_API CTBUTF32 : public CharToByteUTF {
 public:
  CTBUTF32() noexcept;
  ~CTBUTF32() override;
  int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(signed char* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  virtual uint32_t convertUTF32(uint32_t v) = 0;

  char16_t m_pendingHigh;
};

#define QX_DECLARE_UTF32_LEAF(Name, Base)                                  \
  class QXCLASSES_API Name : public Base {                                 \
   public:                                                                 \
    Name() noexcept;                                                       \
    ~Name() override;                                                      \
    const char16_t* getEncodingName() const override;                      \
                                                                           \
   protected:                                                              \
    char16_t convertChar(char16_t c) override;                             \
    uint32_t convertUTF32(uint32_t v) override;                            \
  }

QX_DECLARE_UTF32_LEAF(BTCUTF32BE, BTCUTF32);
QX_DECLARE_UTF32_LEAF(BTCUTF32LE, BTCUTF32);
QX_DECLARE_UTF32_LEAF(CTBUTF32BE, CTBUTF32);
QX_DECLARE_UTF32_LEAF(CTBUTF32LE, CTBUTF32);

#undef QX_DECLARE_UTF32_LEAF

// UTF-8. The decoder refuses overlong forms, encoded surrogates, forms
// beyond U+10FFFF and broken sequences: each is one malformed item,
// substituted in substitution mode, else InvalidCharacterException.
class QXCLASSES_API BTCUTF8 : public ByteToCharConverter {
 public:
  BTCUTF8() noexcept;
  ~BTCUTF8() override;
  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(char16_t* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  const char16_t* getEncodingName() const override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;
};

// Nothing is unmappable; a lone low surrogate is written as its own code
// point.
class QXCLASSES_API CTBUTF8 : public CharToByteConverter {
 public:
  CTBUTF8() noexcept;
  ~CTBUTF8() override;
  int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(signed char* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  const char16_t* getEncodingName() const override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  char16_t m_pendingHigh;
};

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_UTFCONVERTERS_H
