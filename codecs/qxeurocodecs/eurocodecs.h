// The single-byte codecs: CCharCodec over one table encoder and one table
// decoder of the class library, and per page the three classes named after
// it (CQXCharCodecCPnnnn, CQXBTCCPnnnn, CQXCTBCPnnnn).
#ifndef QX_CODECS_EUROCODECS_H
#define QX_CODECS_EUROCODECS_H

#include <qx/text/charset/SingleByteConverters.h>
#include <qx/text/charset/SingleByteTables.h>

#include "../common/charcodec.h"

namespace qxeurocodecs {

#include "pagetables.inc"

// A page's tables as its converters hold them: the runs read them too.
struct PageTables {
  const char16_t* decode;
  const int32_t* index;
  const unsigned char* pages;
};

class CCharCodec : public qxcodecs::RunCodec {
 public:
  // The decoder goes first.
  ~CCharCodec() override;

  QXRESULT GetName(IQXCharBuffer* name) override;
  QXRESULT GetMaxBytesPerChar(int32_t* value) override;
  QXRESULT GetMaxCharsPerByte(int32_t* value) override;
  // Exactly one byte with at least one available: its table entry (U+FFFD
  // for an undefined byte); with none, a count of 0 and U+FFFD.
  QXRESULT DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) override;
  // A unit in the page: its byte. A leading surrogate: success with no
  // bytes (the caller holds it; the codec keeps no state between calls).
  // Anything else fails with the buffer as it was: a trailing surrogate as
  // an invalid character, a unit outside the page as unmappable, a code
  // point above 0xFFFF with E_FAIL.
  QXRESULT EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) override;

  QXRESULT DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars, int32_t charRoom,
                     int32_t* bytesRead, int32_t* charsWritten) override;
  QXRESULT EncodeRun(const char16_t* chars, int32_t charCount, signed char* bytes, int32_t byteRoom,
                     int32_t* charsRead, int32_t* bytesWritten) override;

 protected:
  explicit CCharCodec(const PageTables& tables) noexcept;

  // Set by the page's constructor. The encoder runs with substitution off,
  // so that a character outside the page is reported, not replaced.
  qx::Reference<qx::text::charset::CTBSingleByteTable> m_encoder;
  qx::Reference<qx::text::charset::BTCSingleByteTable> m_decoder;

 private:
  // The page's byte for a unit; 0 when it is not in the page (and for U+0000).
  unsigned char byteOf(char16_t c) const noexcept { return m_tables.pages[m_tables.index[c >> 8] + (c & 0xFF)]; }

  PageTables m_tables;
};

}  // namespace qxeurocodecs

// The three classes of page n over its generated tables.
#define QX_EURO_PAGE_CLASSES(n)                                                                        \
  namespace qxeurocodecs {                                                                             \
  class CQXBTCCP##n : public qx::text::charset::BTCSingleByteTable {                                   \
   public:                                                                                             \
    CQXBTCCP##n() noexcept : BTCSingleByteTable(u"CP" #n, kCP##n##Decode.data()) {}                    \
  };                                                                                                   \
  class CQXCTBCP##n : public qx::text::charset::CTBSingleByteTable {                                   \
   public:                                                                                             \
    CQXCTBCP##n() noexcept : CTBSingleByteTable(u"CP" #n, kCP##n##Index, kCP##n##Pages) {}             \
  };                                                                                                   \
  class CQXCharCodecCP##n : public CCharCodec {                                                        \
   public:                                                                                             \
    CQXCharCodecCP##n() : CCharCodec(PageTables{kCP##n##Decode.data(), kCP##n##Index, kCP##n##Pages}) { \
      m_encoder = new CQXCTBCP##n();                                                                   \
      m_encoder->setSubstitutionMode(false);                                                           \
      m_decoder = new CQXBTCCP##n();                                                                   \
    }                                                                                                  \
    QX_CHARCODEC_CLASS_NAMES(u"CP" #n, u"Quillet Services CP" #n "Character Codec")                    \
  };                                                                                                   \
  }

QX_EURO_PAGES(QX_EURO_PAGE_CLASSES)

#endif  // QX_CODECS_EUROCODECS_H
