// qx::String between its UTF-16 text and bytes in a named encoding:
// decoding constructors and setTo, encoding into an array or a byte
// buffer, and the encoded bytes cached in the string.
#include <climits>
#include <cstring>

#include <qxcore/qxmem.h>
#include <qxcore/qxstring.h>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>
#include <qx/util/BufferLock.h>

namespace qx {

using text::charset::ByteToCharConverter;
using text::charset::CharToByteConverter;
using util::ICharBuffer;
using util::RWCharBuffer;

namespace {

// Byte length with -1 meaning up to the first 0 byte; counted in full
// width so that a text beyond 32 bits is refused, never cut.
int32_t byteLength(const char* bytes, int32_t length) {
  if (length != -1) return length < 0 ? 0 : length;
  if (bytes == nullptr) return 0;
  const size_t n = std::strlen(bytes);
  if (n > static_cast<size_t>(INT32_MAX)) throwResult(E_INVALIDARG);
  return static_cast<int32_t>(n);
}

// count × perUnit + 1 (the output bound and its terminator), refused when
// it does not fit in 32 bits.
int32_t boundPlusOne(int32_t count, int32_t perUnit) {
  if (perUnit < 1) perUnit = 1;
  const int64_t n = static_cast<int64_t>(count) * perUnit + 1;
  if (n > INT32_MAX) throwResult(E_INVALIDARG);
  return static_cast<int32_t>(n);
}

// Decodes n bytes into a new heap buffer of at least `capacity` units that
// holds the text and its terminator.
Reference<RWCharBuffer> decodeWith(ByteToCharConverter& decoder, const char* bytes, int32_t n,
                                   int32_t capacity) {
  const int32_t perByte = decoder.getMaxCharsPerByte();
  const int32_t need = boundPlusOne(n, perByte);
  int32_t end = capacity > need ? capacity : need;
  Reference<RWCharBuffer> buffer(new RWCharBuffer(end));
  QXWCHAR* out = buffer->getWriteLock(need);
  --end;  // the terminator's unit
  int32_t op = 0;
  try {
    if (bytes != nullptr && n > 0) {
      const signed char* in = reinterpret_cast<const signed char*>(bytes);
      int32_t ip = 0;
      for (;;) {
        decoder.convert(in, &ip, n, out, &op, end);
        if (ip >= n) break;
        // Stopped short of the end: for room, when the decoder's bound was
        // too small, or before a sequence that the end of the input cuts.
        const int64_t want = static_cast<int64_t>(op) +
                             static_cast<int64_t>(n - ip) * (perByte < 1 ? 1 : perByte) +
                             ByteToCharConverter::kMaxSubstitutionChars;
        if (want <= end) break;
        if (want >= INT32_MAX) throwResult(E_INVALIDARG);
        end = static_cast<int32_t>(want);
        out = buffer->ensureCapacity(end + 1);
      }
      decoder.flush(out, &op, end);
      if (ip < n) {
        // A sequence cut off by the end of the input is malformed, not
        // silently lost.
        if (!decoder.getSubstitutionMode()) {
          throw text::charset::InvalidCharacterException(String(u"incomplete byte sequence at the end of the input"));
        }
        op += decoder.getSubstitutionChars(out + op, end - op);
      }
    }
  } catch (...) {
    out[0] = 0;
    buffer->ReleaseWriteLock(1);
    throw;
  }
  out[op] = 0;
  buffer->releaseWriteLock(op + 1);
  return buffer;
}

// Encodes the whole text into out: the bytes and a 0 byte, whose count is
// answered. Too small an array is refused rather than cut.
int32_t encodeWith(CharToByteConverter& encoder, const String& text, signed char* out, int32_t outLength) {
  if (out == nullptr && outLength > 0) throwResult(E_POINTER);
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(&text));
  const int32_t length = lock.getLength();
  const int32_t end = outLength > 0 ? outLength - 1 : 0;
  int32_t ip = 0;
  int32_t op = 0;
  if (length > 0 && end > 0) encoder.convert(lock.getData(), &ip, length, out, &op, end);
  // What the encoder still holds goes aside first, so that a lack of room
  // for it is seen. Text left over means no room: flushing then would
  // report a pair cut by the array's end as malformed.
  signed char held[64];
  int32_t heldCount = 0;
  if (ip >= length) encoder.flush(held, &heldCount, static_cast<int32_t>(sizeof held));
  if (outLength < 1 || ip < length || op + heldCount > end) {
    if (outLength > 0) out[0] = 0;
    lock.release();
    throwResult(QX_E_BUFFER_TOO_SMALL);
  }
  if (heldCount > 0) std::memcpy(out + op, held, static_cast<size_t>(heldCount));
  op += heldCount;
  out[op] = 0;
  lock.release();
  return op + 1;
}

QXWCHAR* copyName(const QXWCHAR* name) {
  if (name == nullptr) return nullptr;
  const size_t units = static_cast<size_t>(QXStrLenW_32(name)) + 1;
  QXWCHAR* copy = static_cast<QXWCHAR*>(qxcore::operatorNew(units * sizeof(QXWCHAR)));
  QXStrCpyW(copy, name);
  return copy;
}

QXWCHAR asciiUpper(QXWCHAR c) noexcept { return c >= u'a' && c <= u'z' ? static_cast<QXWCHAR>(c - 0x20) : c; }

}  // namespace

// ---------------------------------------------------------------------------
// The cache object

String::AnsiBytes::AnsiBytes(const QXWCHAR* encoding) : m_encoding(copyName(encoding)) {}

String::AnsiBytes::AnsiBytes(AnsiBytes& other) : RWByteBuffer(other), m_encoding(other.m_encoding) {
  other.m_encoding = nullptr;
}

String::AnsiBytes& String::AnsiBytes::operator=(AnsiBytes& other) {
  // Taking over one's own name would free it first.
  if (this == &other) return *this;
  RWByteBuffer::operator=(other);
  qxcore::operatorDelete(m_encoding);
  m_encoding = other.m_encoding;
  other.m_encoding = nullptr;
  return *this;
}

String::AnsiBytes::~AnsiBytes() { qxcore::operatorDelete(m_encoding); }

bool String::AnsiBytes::encodingEquals(const QXWCHAR* encoding) const noexcept {
  if (m_encoding == nullptr || encoding == nullptr) return m_encoding == encoding;
  for (size_t i = 0;; ++i) {
    if (asciiUpper(m_encoding[i]) != asciiUpper(encoding[i])) return false;
    if (m_encoding[i] == 0) return true;
  }
}

// ---------------------------------------------------------------------------
// Decoding

String::String(const char* bytes, int32_t length, const QXWCHAR* encoding, int32_t capacity)
    : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  const int32_t n = byteLength(bytes, length);
  if (n <= 0 && capacity <= 0) {
    initEmpty();
    return;
  }
  Reference<ByteToCharConverter> decoder(ByteToCharConverter::getConverter(encoding));
  m_buffer = decodeWith(*decoder, bytes, n, capacity).detach();
}

String::String(const signed char* bytes, int32_t length, const QXWCHAR* encoding, int32_t capacity)
    : String(reinterpret_cast<const char*>(bytes), length, encoding, capacity) {}

String::String(const unsigned char* bytes, int32_t length, const QXWCHAR* encoding, int32_t capacity)
    : String(reinterpret_cast<const char*>(bytes), length, encoding, capacity) {}

String& String::setTo(const char* bytes, int32_t length, const QXWCHAR* encoding) {
  dropEncodedBytes();
  const int32_t n = byteLength(bytes, length);
  if (n <= 0 || bytes == nullptr) return setAddRef(String());
  // An unknown name throws here, before the text changes.
  Reference<ByteToCharConverter> decoder(ByteToCharConverter::getConverter(encoding));
  try {
    adoptStorage(decodeWith(*decoder, bytes, n, 0).detach());
  } catch (const text::charset::InvalidCharacterException&) {
    setAddRef(String());
    throw;
  } catch (const text::charset::UnmappableCharacterException&) {
    setAddRef(String());
    throw;
  }
  return *this;
}

String& String::operator=(const char* bytes) { return setTo(bytes, -1, nullptr); }

// ---------------------------------------------------------------------------
// Encoding

int32_t String::getBytes(char* out, int32_t outLength, const QXWCHAR* encoding) const {
  return getBytes(reinterpret_cast<signed char*>(out), outLength, encoding);
}

int32_t String::getBytes(unsigned char* out, int32_t outLength, const QXWCHAR* encoding) const {
  return getBytes(reinterpret_cast<signed char*>(out), outLength, encoding);
}

int32_t String::getBytes(signed char* out, int32_t outLength, const QXWCHAR* encoding) const {
  Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(encoding));
  return encodeWith(*encoder, *this, out, outLength);
}

int32_t String::getBytes(util::IByteBuffer* out, const QXWCHAR* encoding) const {
  if (out == nullptr) throwResult(E_POINTER);
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(this));
  Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(encoding));
  const int32_t size = boundPlusOne(lock.getLength(), encoder->getMaxBytesPerChar());
  int8_t* data = nullptr;
  checkResult(out->GetWriteLock(size, &data));
  int32_t written = 0;
  try {
    written = encodeWith(*encoder, *this, data, size);
  } catch (...) {
    out->ReleaseWriteLock(-1);
    throw;
  }
  checkResult(out->ReleaseWriteLock(written));
  lock.release();
  return written;
}

const char* String::getBytes(const QXWCHAR* encoding) const {
  if (m_encodedBytes != nullptr) {
    const AnsiBytes* cached = static_cast<const AnsiBytes*>(m_encodedBytes);
    if (cached->encodingEquals(encoding)) return reinterpret_cast<const char*>(cached->getData());
  }
  Reference<AnsiBytes> fresh(new AnsiBytes(encoding));
  getBytes(fresh->asByteBuffer(), encoding);
  // Kept only once complete: a failed encoding leaves no half-made bytes
  // to be answered by the next call.
  util::IByteBuffer* old = m_encodedBytes;
  m_encodedBytes = fresh.detach()->asByteBuffer();
  if (old != nullptr) old->Release();
  return reinterpret_cast<const char*>(m_encodedBytes->GetData());
}

const char* String::getBytesReadLock(const QXWCHAR* encoding) const {
  getReadLock();
  try {
    return getBytes(encoding);
  } catch (...) {
    ReleaseReadLock();
    throw;
  }
}

}  // namespace qx
