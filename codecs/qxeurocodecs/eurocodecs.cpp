// CCharCodec: IQXCharCodec through the page's own table converters.
#include "eurocodecs.h"

#include <algorithm>

namespace qxeurocodecs {

// The generated encoding tables give for every unit what the built inverse
// of the decoding table gives: no best-fit extras, nothing missing.
#define QX_EURO_PAGE_CHECK(n)                                                                        \
  static_assert(qx::text::charset::sbtables::sameEncoding(kCP##n##Decode, kCP##n##Index, kCP##n##Pages), \
                "CP" #n ": the encoding table is not the inverse of the decoding table");
QX_EURO_PAGES(QX_EURO_PAGE_CHECK)
#undef QX_EURO_PAGE_CHECK

CCharCodec::CCharCodec(const PageTables& tables) noexcept : m_tables(tables) {}

CCharCodec::~CCharCodec() {
  m_decoder = nullptr;
  m_encoder = nullptr;
}

QXRESULT CCharCodec::GetName(IQXCharBuffer* name) { return qxcodecs::writeName(name, m_encoder->getEncodingName()); }

QXRESULT CCharCodec::GetMaxBytesPerChar(int32_t* value) {
  return qxcodecs::writeNumber(value, m_encoder->getMaxBytesPerChar());
}

QXRESULT CCharCodec::GetMaxCharsPerByte(int32_t* value) {
  return qxcodecs::writeNumber(value, m_encoder->getMaxCharsPerByte());
}

QXRESULT CCharCodec::DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) {
  if (length == nullptr || codePoint == nullptr) return E_POINTER;
  const int32_t available = *length;
  *length = 0;
  *codePoint = 0xFFFD;
  if (available <= 0) return S_OK;
  if (bytes == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] {
    char16_t unit = 0xFFFD;
    int32_t in = 0;
    int32_t out = 0;
    // Room for one unit: the decoder stops after the first byte.
    m_decoder->convert(bytes, &in, available, &unit, &out, 1);
    *codePoint = unit;
    *length = in;
  });
}

QXRESULT CCharCodec::EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) {
  if (bytes == nullptr) return E_POINTER;
  if (codePoint > 0xFFFF) return E_FAIL;
  // A unit outside the page is refused before the encoder would throw for
  // it: text of another script costs a table look-up per character, not
  // an exception.
  const char16_t unit = static_cast<char16_t>(codePoint);
  if (unit != 0 && !qx::text::charset::isSurrogate(unit) && byteOf(unit) == 0) return QX_E_CHARSET_UNMAPPABLE_CHARACTER;
  return qxcodecs::replaceBytes(bytes, [&](signed char* out) -> int32_t {
    // A leading surrogate is held by the caller, not here: whatever the
    // encoder holds is let go before the call returns.
    struct Forget {
      qx::text::charset::CTBSingleByteTable* encoder;
      ~Forget() { encoder->reset(); }
    } forget{m_encoder.get()};
    int32_t in = 0;
    int32_t written = 0;
    m_encoder->convert(&unit, &in, 1, out, &written, qxcodecs::kEncodeRoom);
    return written;
  });
}

QXRESULT CCharCodec::DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars, int32_t charRoom,
                               int32_t* bytesRead, int32_t* charsWritten) {
  if (bytesRead == nullptr || charsWritten == nullptr) return E_POINTER;
  *bytesRead = 0;
  *charsWritten = 0;
  const int32_t n = std::min(byteCount, charRoom);
  if (n <= 0) return S_OK;
  if (bytes == nullptr || chars == nullptr) return E_POINTER;
  const char16_t* decode = m_tables.decode;
  int32_t i = 0;
  for (; i < n; ++i) {
    const char16_t c = decode[static_cast<unsigned char>(bytes[i])];
    if (c == 0xFFFD) break;
    chars[i] = c;
  }
  *bytesRead = i;
  *charsWritten = i;
  return S_OK;
}

QXRESULT CCharCodec::EncodeRun(const char16_t* chars, int32_t charCount, signed char* bytes, int32_t byteRoom,
                               int32_t* charsRead, int32_t* bytesWritten) {
  if (charsRead == nullptr || bytesWritten == nullptr) return E_POINTER;
  *charsRead = 0;
  *bytesWritten = 0;
  const int32_t n = std::min(charCount, byteRoom);
  if (n <= 0) return S_OK;
  if (chars == nullptr || bytes == nullptr) return E_POINTER;
  int32_t i = 0;
  for (; i < n; ++i) {
    const char16_t c = chars[i];
    const unsigned char b = byteOf(c);
    if (b == 0 && c != 0) break;
    bytes[i] = static_cast<signed char>(b);
  }
  *charsRead = i;
  *bytesWritten = i;
  return S_OK;
}

}  // namespace qxeurocodecs
