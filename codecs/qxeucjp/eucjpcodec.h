// CQXCharCodecEucJp: EUC-JP over one static table of 13,139 records
// (ASCII, JIS X 0201 katakana after 0x8E, JIS X 0208 in two bytes, JIS X
// 0212 after 0x8F in three), linked into its hash tables once per process.
#ifndef QX_CODECS_EUCJPCODEC_H
#define QX_CODECS_EUCJPCODEC_H

#include "statichashcharmap.h"

namespace qxeucjp {

inline constexpr uint32_t kUnicodeBuckets = 13139;
inline constexpr uint32_t kCodeBuckets = 5313;

class CQXCharCodecEucJp : public CStaticHashCharMap {
 public:
  // Links the table on the first construction in the process, under the
  // class library's global lock. qx::ResultException when there is no
  // such lock (the library is not started).
  CQXCharCodecEucJp();
  ~CQXCharCodecEucJp() override;

  QX_CHARCODEC_CLASS_NAMES(u"EucJp", u"Quillet Services EucJp Character Codec")

  // Runs of valid text through a direct index of the decoding side, built
  // from the linked table together with it: the same characters as
  // DecodeChar, without a walk of the hash chains per character.
  QXRESULT DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars, int32_t charRoom,
                     int32_t* bytesRead, int32_t* charsWritten) override;

  // How often the table was linked in this process: 1 once a codec exists.
  static int linkCount() noexcept;
  // The records, in table order.
  static const CharMapRecord* records() noexcept;
  static size_t recordCount() noexcept;

 protected:
  // Spreads the codes by their position in 94-by-94 planes.
  uint32_t hashCode(uint32_t code) const noexcept override;
  // One byte below 0x80, three after 0x8F, two after any other byte (the
  // invalid first bytes included, which then find no mapping).
  int32_t readCode(const unsigned char* bytes, int32_t available, uint32_t* code) const noexcept override;
};

}  // namespace qxeucjp

#endif  // QX_CODECS_EUCJPCODEC_H
