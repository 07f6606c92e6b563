// Single-byte converters: ASCII, ISO 8859-1 and the table-driven code pages
// (CP1252, CP437, and the bases of the single-byte codec plug-ins).
#ifndef QX_TEXT_CHARSET_SINGLEBYTECONVERTERS_H
#define QX_TEXT_CHARSET_SINGLEBYTECONVERTERS_H

#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

namespace qx::text::charset {

// One byte in, one unit out; bytes without mapping are unmappable items.
class QXCLASSES_API BTCSingleByte : public ByteToCharConverter {
 public:
  BTCSingleByte() noexcept;
  ~BTCSingleByte() override;

  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(char16_t* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  // The unit for a byte; U+FFFD when the byte has no mapping.
  virtual char16_t convertByte(signed char b) = 0;
};

// One unit (or pair) in, one byte out. Supplementary characters have no
// mapping in any single-byte page.
class QXCLASSES_API CTBSingleByte : public CharToByteConverter {
 public:
  CTBSingleByte() noexcept;
  ~CTBSingleByte() override;

  int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                  int32_t outEnd) override;
  int32_t flush(signed char* out, int32_t* outPos, int32_t outEnd) override;
  void reset() override;
  int32_t getMaxBytesPerChar() const override;
  int32_t getMaxCharsPerByte() const override;

 protected:
  // The byte for a unit; 0 when the unit has no mapping (U+0000 itself
  // gives 0 and is mapped).
  virtual signed char convertChar(char16_t c) = 0;

  char16_t m_pendingHigh;  // 0 when none
};

class QXCLASSES_API BTCASCII : public BTCSingleByte {
 public:
  BTCASCII() noexcept;
  ~BTCASCII() override;
  const char16_t* getEncodingName() const override;

 protected:
  char16_t convertByte(signed char b) override;
};

class QXCLASSES_API CTBASCII : public CTBSingleByte {
 public:
  CTBASCII() noexcept;
  ~CTBASCII() override;
  const char16_t* getEncodingName() const override;

 protected:
  signed char convertChar(char16_t c) override;
};

// Every byte is the unit of the same value: converts whole runs and never
// substitutes.
class QXCLASSES_API BTCISO8859_1 : public BTCSingleByte {
 public:
  BTCISO8859_1() noexcept;
  ~BTCISO8859_1() override;
  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;
  const char16_t* getEncodingName() const override;

 protected:
  char16_t convertByte(signed char b) override;
};

class QXCLASSES_API CTBISO8859_1 : public CTBSingleByte {
 public:
  CTBISO8859_1() noexcept;
  ~CTBISO8859_1() override;
  const char16_t* getEncodingName() const override;

 protected:
  signed char convertChar(char16_t c) override;
};

// Decodes through a table of 256 units indexed by the byte (U+FFFD: no
// mapping). Name and table are static data of the class that passes them.
class QXCLASSES_API BTCSingleByteTable : public BTCSingleByte {
 public:
  BTCSingleByteTable(const char16_t* name, const char16_t* table) noexcept;
  ~BTCSingleByteTable() override;
  const char16_t* getEncodingName() const override;

 protected:
  char16_t convertByte(signed char b) override;

  const char16_t* m_name;
  const char16_t* m_table;
};

// Encodes unit c to pages[index[c >> 8] + (c & 0xFF)]; 0 there means no
// mapping (except for U+0000).
class QXCLASSES_API CTBSingleByteTable : public CTBSingleByte {
 public:
  CTBSingleByteTable(const char16_t* name, const int32_t* pageIndex, const unsigned char* pages) noexcept;
  ~CTBSingleByteTable() override;
  const char16_t* getEncodingName() const override;

 protected:
  signed char convertChar(char16_t c) override;

  const char16_t* m_name;
  const int32_t* m_pageIndex;
  const unsigned char* m_pages;
};

class QXCLASSES_API BTCCP1252 : public BTCSingleByteTable {
 public:
  BTCCP1252() noexcept;
  ~BTCCP1252() override;
};

class QXCLASSES_API CTBCP1252 : public CTBSingleByteTable {
 public:
  CTBCP1252() noexcept;
  ~CTBCP1252() override;
};

class QXCLASSES_API BTCCP437 : public BTCSingleByteTable {
 public:
  BTCCP437() noexcept;
  ~BTCCP437() override;
};

class QXCLASSES_API CTBCP437 : public CTBSingleByteTable {
 public:
  CTBCP437() noexcept;
  ~CTBCP437() override;
};

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_SINGLEBYTECONVERTERS_H
