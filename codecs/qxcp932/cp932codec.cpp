// CQXCharCodecCP932: the page's tables and the byte classes.
#include "cp932codec.h"

namespace qxcp932 {

namespace {

#include "cp932tables.inc"

// Converts between CP932 bytes and UTF-16 units by looking up two constant tables. The
// single-character and the run methods share the byte classes and two bounded lookups in which 0
// means no entry. A run method stops in front of the first item it cannot convert and still
// returns S_OK with its counts, so a caller can pass that item to DecodeChar or EncodeChar for the
// exact result.
static_assert(sizeof kCP932Decode / sizeof kCP932Decode[0] == CQXCharCodecCP932::kDecodeEntries);
static_assert(sizeof kCP932Encode / sizeof kCP932Encode[0] == CQXCharCodecCP932::kEncodeEntries);

// 0x00-0x7F and the half-width katakana 0xA1-0xDF.
constexpr bool isSingle(unsigned b) noexcept { return b < 0x80 || (b >= 0xA1 && b <= 0xDF); }
constexpr bool isLead(unsigned b) noexcept { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Trail bytes overlap the single and lead bytes: 0x41 is a letter on its own but a trail after
// 0x81. A byte can therefore be classed only when reading from a character's start.
constexpr bool isTrail(unsigned b) noexcept { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// The entry of a double-byte code, 0 beyond the table.
inline uint16_t pairEntry(unsigned code) noexcept { return code < CQXCharCodecCP932::kDecodeEntries ? kCP932Decode[code] : 0; }

// The page's bytes for a unit (below 0x100 one byte), 0 when it has none.
inline uint16_t encodeEntry(uint32_t c) noexcept { return c < CQXCharCodecCP932::kEncodeEntries ? kCP932Encode[c] : 0; }

}  // namespace

CQXCharCodecCP932::CQXCharCodecCP932() noexcept = default;
CQXCharCodecCP932::~CQXCharCodecCP932() = default;

QXRESULT CQXCharCodecCP932::GetName(IQXCharBuffer* name) { return qxcodecs::writeName(name, u"CP932"); }

QXRESULT CQXCharCodecCP932::GetMaxBytesPerChar(int32_t* value) { return qxcodecs::writeNumber(value, 2); }

QXRESULT CQXCharCodecCP932::GetMaxCharsPerByte(int32_t* value) { return qxcodecs::writeNumber(value, 1); }

QXRESULT CQXCharCodecCP932::DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) {
  if (length == nullptr || codePoint == nullptr) return E_POINTER;
  // length brings in the byte count and takes out the bytes consumed, so it must be read before it
  // is cleared.
  const int32_t available = *length;
  *length = 0;
  if (available <= 0) return E_FAIL;
  if (bytes == nullptr) return E_POINTER;
  const unsigned b0 = static_cast<unsigned char>(bytes[0]);
  if (isSingle(b0)) {
    *codePoint = kCP932Decode[b0];
    *length = 1;
    return S_OK;
  }
  if (!isLead(b0)) {
    *length = 1;
    return E_FAIL;
  }
  // The trail byte is still to come: nothing consumed.
  if (available < 2) return S_OK;
  const unsigned b1 = static_cast<unsigned char>(bytes[1]);
  // With 81 20, only 81 is consumed, and the next call reads 20 as a space.
  if (!isTrail(b1)) {
    // The lead byte alone goes; the other byte is read afresh.
    *length = 1;
    return E_FAIL;
  }
  *length = 2;
  // Lead 0xFC with a trail above 0x4B passes both class checks but lies past the table's end;
  // pairEntry answers 0 for it.
  const uint16_t c = pairEntry(b0 << 8 | b1);
  if (c == 0) return E_FAIL;
  *codePoint = c;
  return S_OK;
}

QXRESULT CQXCharCodecCP932::EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) {
  if (bytes == nullptr) return E_POINTER;
  const uint16_t code = encodeEntry(codePoint);
  // Zero marks a missing entry except for U+0000, whose byte really is 0. Leaving before the
  // buffer is locked keeps its content.
  if (code == 0 && codePoint != 0) return E_FAIL;
  return qxcodecs::replaceBytes(bytes, 2, [&](signed char* out) -> int32_t {
    if (code < 0x100) {
      out[0] = static_cast<signed char>(code);
      return 1;
    }
    out[0] = static_cast<signed char>(code >> 8);
    out[1] = static_cast<signed char>(code);
    return 2;
  });
}

QXRESULT CQXCharCodecCP932::DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars,
                                      int32_t charRoom, int32_t* bytesRead, int32_t* charsWritten) {
  // The classes and table indexes need values from 0 to 255; as a signed char, 0x81 would be
  // negative.
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  return qxcodecs::convertRun(in, byteCount, chars, charRoom, bytesRead, charsWritten, [&]() -> qxcodecs::RunEnd {
    int32_t i = 0;
    int32_t o = 0;
    while (i < byteCount && o < charRoom) {
      const unsigned b0 = in[i];
      if (isSingle(b0)) {
        chars[o++] = kCP932Decode[b0];
        ++i;
        continue;
      }
      // The order matters: in[i + 1] may be read only once two bytes are known to remain.
      if (!isLead(b0) || byteCount - i < 2 || !isTrail(in[i + 1])) break;
      const uint16_t c = pairEntry(b0 << 8 | in[i + 1]);
      if (c == 0) break;
      chars[o++] = c;
      i += 2;
    }
    // For 41 81 this is one read and one written; the cut lead byte stays with the caller.
    return {i, o};
  });
}

QXRESULT CQXCharCodecCP932::EncodeRun(const char16_t* chars, int32_t charCount, signed char* bytes,
                                      int32_t byteRoom, int32_t* charsRead, int32_t* bytesWritten) {
  return qxcodecs::convertRun(chars, charCount, bytes, byteRoom, charsRead, bytesWritten, [&]() -> qxcodecs::RunEnd {
    int32_t i = 0;
    int32_t o = 0;
    for (; i < charCount; ++i) {
      const char16_t c = chars[i];
      const uint16_t code = encodeEntry(c);
      // Breaking skips the ++i, so the character that stopped the run is not counted as read.
      if (code == 0 && c != 0) break;
      if (code < 0x100) {
        if (o >= byteRoom) break;
        bytes[o++] = static_cast<signed char>(code);
      } else {
        // A pair is written whole or not at all: with one byte of room left, the run ends before
        // it.
        if (byteRoom - o < 2) break;
        bytes[o++] = static_cast<signed char>(code >> 8);
        bytes[o++] = static_cast<signed char>(code);
      }
    }
    return {i, o};
  });
}

}  // namespace qxcp932
