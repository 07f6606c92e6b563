// CQXCharCodecCP932: Windows code page 932 over two constant tables, one
// by byte or double-byte code for decoding and one by UTF-16 unit for
// encoding. No state: any thread may use a codec object.
#ifndef QX_CODECS_CP932CODEC_H
#define QX_CODECS_CP932CODEC_H

#include "../common/charcodec.h"

namespace qxcp932 {

class CQXCharCodecCP932 : public qxcodecs::RunCodec {
 public:
  CQXCharCodecCP932() noexcept;
  ~CQXCharCodecCP932() override;

  QX_CHARCODEC_CLASS_NAMES(u"CP932", u"Quillet Services CP932 Character Codec")

  QXRESULT GetName(IQXCharBuffer* name) override;
  QXRESULT GetMaxBytesPerChar(int32_t* value) override;
  QXRESULT GetMaxCharsPerByte(int32_t* value) override;
  // A single byte: its character. A lead byte and a trail byte: the
  // character of the pair, or E_FAIL with a count of 2 when the pair has
  // none. A lead byte that the end of the bytes cuts: success with a count
  // of 0, the character not written (the caller keeps it for its next
  // call). An invalid byte, or a lead byte before a byte that is no trail
  // byte: E_FAIL with a count of 1. No bytes: E_FAIL with a count of 0.
  QXRESULT DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) override;
  // A character of the page: its one or two bytes. Any other: E_FAIL, the
  // buffer as it was.
  QXRESULT EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) override;

  QXRESULT DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars, int32_t charRoom,
                     int32_t* bytesRead, int32_t* charsWritten) override;
  QXRESULT EncodeRun(const char16_t* chars, int32_t charCount, signed char* bytes, int32_t byteRoom,
                     int32_t* charsRead, int32_t* bytesWritten) override;

  // The tables' sizes: the decoding table ends at the page's last code
  // (0xFC4B), the encoding table at U+FFE5.
  static constexpr uint32_t kDecodeEntries = 0xFC4C;
  static constexpr uint32_t kEncodeEntries = 0xFFE6;
};

}  // namespace qxcp932

#endif  // QX_CODECS_CP932CODEC_H
