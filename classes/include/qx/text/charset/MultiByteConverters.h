// The abstract multi-byte pair: item by item through one per-sequence
// step. The bases of the adapters over codec plug-ins.
#ifndef QX_TEXT_CHARSET_MULTIBYTECONVERTERS_H
#define QX_TEXT_CHARSET_MULTIBYTECONVERTERS_H

#include <qx/lang/String.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

namespace qx::text::charset {

class QXCLASSES_API BTCMultiByte : public ByteToCharConverter {
 public:
  BTCMultiByte();
  ~BTCMultiByte() override;

  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(char16_t* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  const char16_t* getEncodingName() const override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  // Entered with length = bytes available; decodes one sequence, sets
  // length to the bytes consumed (0: incomplete) and returns its code
  // point, U+FFFD for a sequence without mapping. U+FFFD with length 0 is a
  // refusal: the decoder substitutes and steps over one byte.
  virtual uint32_t convertBytes(const signed char* bytes, int32_t& length) = 0;

  String m_encodingName;       // empty until a subclass fills it
  int32_t m_maxBytesPerChar;   // -1 until a subclass fills it
  int32_t m_maxCharsPerByte;   // -1 until a subclass fills it
};

class QXCLASSES_API CTBMultiByte : public CharToByteConverter {
 public:
  // Room the per-item step is given.
  static constexpr int32_t kScratchBytes = 6;

  CTBMultiByte();
  ~CTBMultiByte() override;

  int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(signed char* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  const char16_t* getEncodingName() const override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  // Writes the bytes of one code point (at most capacity) and returns
  // their number; 0 or less means no mapping.
  virtual int32_t convertChar(uint32_t codePoint, signed char* out, int32_t capacity) = 0;

  char16_t m_pendingHigh;
  String m_encodingName;
  int32_t m_maxBytesPerChar;
  int32_t m_maxCharsPerByte;
};

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_MULTIBYTECONVERTERS_H
