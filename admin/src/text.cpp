// Texts between the caller's encoding and the server's, the string
// elements of requests and replies, and the common status map.
#include <qlclient/byteorder.h>
#include <qlclient/utf8text.h>
#include <qx/lang/Exception.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

#include <cstring>
#include <new>
#include <vector>

#include "admin.h"

namespace qla {

namespace {

using qx::text::charset::ByteToCharConverter;
using qx::text::charset::CharToByteConverter;

// Text passes between a caller and a server that each use either UTF-8 or the local charset, and
// one routine, convert, does every conversion by way of UTF-16 units. The public functions look up
// the connection's encoding flags, then differ in direction and in whether an unmappable character
// fails or becomes "?". String elements are a little-endian length word, the text and a zero byte;
// the writer and readers move the caller's cursor only on success, so a failed element leaves it
// where it was.
constexpr uint32_t kChunk = 512;

// A null or empty local charset name falls back to ISO-8859-1, so the result is never null.
const char16_t* encodingName(bool utf8) {
  if (utf8) return u"UTF-8";
  const char16_t* local = xLocalCharsetName();
  return local && *local ? local : u"ISO-8859-1";
}

// The caller chooses the status for a bad character, so strict and substituting conversions can
// report the same converter failure differently.
uint16_t statusOf(QXRESULT result, uint16_t invalid) {
  switch (static_cast<uint32_t>(result)) {
    case 0x80004009u:
    case 0x8BB34104u: return DBU_TEXT_TOO_LONG;
    case 0x8BB34101u:
    case 0x8BB34102u: return invalid;
    default: return DBU_CONVERSION_FAILED;
  }
}

// On entry *destinationSize is the room in bytes, on return the bytes written. No terminating zero
// is added; callers that need one keep a byte back.
uint16_t convert(bool toUtf8, char* destination, uint32_t* destinationSize, bool fromUtf8, const char* source,
                 uint32_t sourceLength, const char* substitution, uint16_t invalid) {
  const uint32_t room = *destinationSize;
  // Equal encodings are a plain byte copy: nothing is validated or substituted, and memmove allows
  // the buffers to overlap. When the text is too long here, *destinationSize keeps its old value.
  if (toUtf8 == fromUtf8) {
    if (sourceLength > room) return DBU_TEXT_TOO_LONG;
    if (sourceLength) std::memmove(destination, source, sourceLength);
    *destinationSize = sourceLength;
    return 0;
  }
  *destinationSize = 0;
  if (sourceLength == 0) return 0;
  // The converters take signed 32-bit positions, so larger sizes would turn negative in the casts
  // below.
  if (room > 0x7FFFFFFFu || sourceLength > 0x7FFFFFFFu) return DBU_INVALID_REQUEST;
  // The source may be the destination: it is read from a copy.
  std::vector<char> copy;
  try {
    copy.assign(source, source + sourceLength);
  } catch (const std::bad_alloc&) {
    return DBU_NO_MEMORY;
  }
  uint32_t written = 0;
  try {
    qx::Reference<ByteToCharConverter> decoder(ByteToCharConverter::getConverter(encodingName(fromUtf8)));
    qx::Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(encodingName(toUtf8)));
    if (!decoder || !encoder) return DBU_CONVERSION_FAILED;
    // Substitution applies to encoding only. Malformed source bytes still end the conversion with
    // an error, even when the caller passes "?".
    decoder->setSubstitutionMode(false);
    if (substitution) {
      encoder->setSubstitutionMode(true);
      encoder->setSubstitutionBytes(reinterpret_cast<const signed char*>(substitution),
                                    static_cast<int32_t>(std::strlen(substitution)));
    } else {
      encoder->setSubstitutionMode(false);
    }
    const signed char* in = reinterpret_cast<const signed char*>(copy.data());
    const int32_t inEnd = static_cast<int32_t>(sourceLength);
    int32_t inPos = 0;
    char16_t units[kChunk];
    signed char* out = reinterpret_cast<signed char*>(destination);
    const int32_t outEnd = static_cast<int32_t>(room);
    int32_t outPos = 0;
    bool flushed = false;
    // Each turn decodes up to kChunk units and encodes them at once, so long texts need no large
    // UTF-16 buffer. Both converters live across turns, since a multibyte sequence may straddle
    // two chunks.
    while (!flushed) {
      int32_t unitEnd = 0;
      const int32_t before = inPos;
      decoder->convert(in, &inPos, inEnd, units, &unitEnd, kChunk);
      if (inPos >= inEnd) {
        // The flush appends after the units just decoded, so what the decoder still held is
        // encoded in this same last turn.
        decoder->flush(units, &unitEnd, kChunk);
        flushed = true;
      } else if (inPos == before && unitEnd == 0) {
        // A sequence cut short at the end of the text.
        return invalid;
      }
      int32_t unitPos = 0;
      encoder->convert(units, &unitPos, unitEnd, out, &outPos, outEnd);
      written = static_cast<uint32_t>(outPos);
      // Units left over mean the destination is full. They can't wait for another turn, because
      // the next decode starts again at units[0].
      if (unitPos < unitEnd) {
        *destinationSize = written;
        return DBU_TEXT_TOO_LONG;
      }
    }
    // A charset with shift states may need closing bytes after the last character.
    encoder->flush(out, &outPos, outEnd);
    written = static_cast<uint32_t>(outPos);
  } catch (const qx::Exception& e) {
    *destinationSize = written;
    return statusOf(e.getResult(), invalid);
  } catch (const std::bad_alloc&) {
    return DBU_NO_MEMORY;
  } catch (...) {
    return DBU_CONVERSION_FAILED;
  }
  *destinationSize = written;
  return 0;
}

}  // namespace

// With a null substitution, a character the target can't represent fails with
// DBU_INVALID_CHARACTER.
uint16_t ConvertText(bool toUtf8, char* destination, uint32_t* destinationSize, bool fromUtf8, const char* source,
                     uint32_t sourceLength, const char* substitution) {
  return convert(toUtf8, destination, destinationSize, fromUtf8, source, sourceLength, substitution,
                 DBU_INVALID_CHARACTER);
}

uint16_t ConvertForServer(int32_t handle, char* destination, uint32_t* destinationSize, const char* source,
                          uint32_t sourceLength) {
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  return ConvertText(serverUtf8 != 0, destination, destinationSize, callerUtf8 != 0, source, sourceLength, nullptr);
}

// A character missing from the caller's encoding becomes "?" instead of failing the whole text.
uint16_t ConvertForCaller(int32_t handle, char* destination, uint32_t* destinationSize, const char* source,
                          uint32_t sourceLength) {
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  return convert(callerUtf8 != 0, destination, destinationSize, false, source, sourceLength, "?",
                 DBU_INVALID_CHARACTER_SUBST);
}

uint16_t AppendStringElement(int32_t handle, uint8_t** cursor, const uint8_t* end, const char* text,
                             uint32_t maximum, uint32_t* total) {
  uint8_t* at = *cursor;
  if (!text) text = "";
  if (at > end || end - at < static_cast<ptrdiff_t>(DBU_STRING_ELEMENT_OVERHEAD)) return DBU_TEXT_TOO_LONG;
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  // The maximum counts bytes before conversion, and 0 means no limit. A UTF-8 text is not clipped,
  // as a byte cut could split a character.
  if (maximum && !callerUtf8 && length > maximum) length = maximum;
  // The text may take everything after the length word but the zero byte.
  const uint32_t room = static_cast<uint32_t>(end - at) - 2;
  uint32_t size = room;
  const uint16_t status = ConvertText(serverUtf8 != 0, reinterpret_cast<char*>(at + 2), &size, callerUtf8 != 0,
                                      text, length, nullptr);
  if (status) return status;
  // A size equal to room leaves no byte for the zero. With 10 bytes left, room is 8, so 7 text
  // bytes fit and the zero takes the last byte. The element must also fit its 16-bit length word.
  if (size >= room || size + DBU_STRING_ELEMENT_OVERHEAD > 0xFFFF) return DBU_TEXT_TOO_LONG;
  at[2 + size] = 0;
  const uint32_t element = size + DBU_STRING_ELEMENT_OVERHEAD;
  PutLE16(at, static_cast<uint16_t>(element));
  // The total grows by the converted text alone, without the length word and zero byte.
  if (total) *total += size;
  *cursor = at + element;
  return 0;
}

// The text is not copied: *text points into the buffer. Outputs are set only on success.
uint16_t ParseStringElement(const uint8_t* at, const uint8_t* end, const uint8_t** text, uint32_t* length,
                            uint32_t* elementLength) {
  if (!at || !end || at > end || end - at < 2) return DBU_BAD_STRING_ELEMENT;
  const uint32_t element = GetLE16(at);
  if (element < DBU_STRING_ELEMENT_OVERHEAD || element > static_cast<uint32_t>(end - at))
    return DBU_BAD_STRING_ELEMENT;
  // The text ends at the first zero, which may come before the element's end. An element of 8
  // holding "ab" and padding gives length 2, yet the cursor must still advance by 8.
  const void* zero = std::memchr(at + 2, 0, element - 2);
  if (!zero) return DBU_BAD_STRING_ELEMENT;
  *text = at + 2;
  *length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - (at + 2));
  *elementLength = element;
  return 0;
}

// A null destination skips the element after checking it. On a conversion failure the destination
// becomes an empty string.
uint16_t ReadStringElement(int32_t handle, const uint8_t** cursor, const uint8_t* end, char* destination,
                           uint32_t destinationSize) {
  const uint8_t* text = nullptr;
  uint32_t length = 0, element = 0;
  const uint16_t parsed = ParseStringElement(*cursor, end, &text, &length, &element);
  if (parsed) return parsed;
  if (destination) {
    if (destinationSize == 0) return DBU_TEXT_TOO_LONG;
    uint16_t callerUtf8 = 0, serverUtf8 = 0;
    GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
    // The text and its zero byte, within the destination.
    uint32_t size = destinationSize - 1;
    const uint16_t status = convert(callerUtf8 != 0, destination, &size, serverUtf8 != 0,
                                    reinterpret_cast<const char*>(text), length, "?", DBU_INVALID_CHARACTER_SUBST);
    if (status) {
      destination[0] = 0;
      return status;
    }
    destination[size] = 0;
  }
  *cursor += element;
  return 0;
}

// Works in place and returns the same pointer; a text of spaces only becomes empty.
char* TrimTrailingSpaces(char* text) {
  if (!text) return text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
  return text;
}

// Several statuses share one result, such as 4112 and 4121 both giving 7029, so the mapping can't
// be reversed. Unlisted values become 7004.
uint16_t MapDbuStatus(uint16_t status) {
  switch (status) {
    case 0: return 0;
    case 288: return 7023;
    case 2301: return 7013;
    case 2303: return 7012;
    case 2350: return 7047;
    case 4034: return 7030;
    case 4083: return 7022;
    case 4092: return 7025;
    case 4096: return 7026;
    case 4100: return 7027;
    case 4110: return 7020;
    case 4111: return 7019;
    case 4112: return 7029;
    case 4116:
    case 4117: return 7011;
    case 4119: return 7040;
    case 4120: return 7028;
    case 4121: return 7029;
    case 4122:
    case 4123: return 7033;
    case 4124: return 7032;
    case 4125: return 7031;
    case 4201: return 7043;
    case 4202: return 7044;
    case 4203: return 7003;
    case 4204: return 7045;
    case 4205: return 7046;
    default: return 7004;
  }
}

}  // namespace qla
