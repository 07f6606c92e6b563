// CStaticHashCharMap: a codec over one static table of character pairs,
// found through two chained hash tables, one by Unicode value (encoding)
// and one by code (decoding). A subclass reads the codes from the bytes,
// hashes them and links its table once.
#ifndef QX_CODECS_STATICHASHCHARMAP_H
#define QX_CODECS_STATICHASHCHARMAP_H

#include <cstddef>
#include <cstdint>

#include <qx/lang/String.h>

#include "../common/charcodec.h"

namespace qxeucjp {

// One character pair and its links in the two hash tables (filled when the
// table is linked).
struct CharMapRecord {
  uint32_t unicode;
  uint32_t code;  // the bytes as a big-endian number
  CharMapRecord* nextByUnicode;
  CharMapRecord* nextByCode;
};

class CStaticHashCharMap : public qxcodecs::RunCodec {
 public:
  ~CStaticHashCharMap() override;

  // The name given at construction.
  QXRESULT GetName(IQXCharBuffer* name) override;
  QXRESULT GetMaxBytesPerChar(int32_t* value) override;
  QXRESULT GetMaxCharsPerByte(int32_t* value) override;
  // A sequence with a mapping: its character and length. One without: E_FAIL
  // with its length, the character not written. One that the end of the
  // bytes cuts (or no bytes at all): success with a count of 0 and the
  // character not written, so the caller keeps the bytes for its next call.
  QXRESULT DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) override;
  // A character with a mapping: its code's bytes, highest non-zero byte
  // first (the code 0 as one byte). One without: E_FAIL, the buffer as it was.
  QXRESULT EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) override;

  QXRESULT DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars, int32_t charRoom,
                     int32_t* bytesRead, int32_t* charsWritten) override;
  QXRESULT EncodeRun(const char16_t* chars, int32_t charCount, signed char* bytes, int32_t byteRoom,
                     int32_t* charsRead, int32_t* bytesWritten) override;

 protected:
  CStaticHashCharMap(const char16_t* name, int32_t maxBytesPerChar, int32_t maxCharsPerByte,
                     CharMapRecord** unicodeBuckets, uint32_t unicodeBucketCount, CharMapRecord** codeBuckets,
                     uint32_t codeBucketCount);

  // The bucket of a Unicode value: the value modulo the bucket count.
  virtual uint32_t hashUnicode(uint32_t value) const noexcept;
  // The bucket of a code: the code modulo the bucket count.
  virtual uint32_t hashCode(uint32_t code) const noexcept;
  // Reads one code from the front of `available` (> 0) bytes: its length,
  // or 0 when the bytes end inside the sequence.
  virtual int32_t readCode(const unsigned char* bytes, int32_t available, uint32_t* code) const noexcept = 0;

  // Links the records, in table order, into both hash tables: a record
  // whose value (or code) is already in its chain stays out of that chain,
  // so the first record in table order wins. Called once per table, by the
  // subclass's constructor under its own guard.
  void linkTable(CharMapRecord* records, size_t count) noexcept;

  const CharMapRecord* findCode(uint32_t code) const noexcept;
  const CharMapRecord* findUnicode(uint32_t value) const noexcept;

 private:
  CharMapRecord** m_unicodeBuckets;
  uint32_t m_unicodeBucketCount;
  CharMapRecord** m_codeBuckets;
  uint32_t m_codeBucketCount;
  int32_t m_maxBytesPerChar;
  int32_t m_maxCharsPerByte;
  qx::String m_name;
};

}  // namespace qxeucjp

#endif  // QX_CODECS_STATICHASHCHARMAP_H
