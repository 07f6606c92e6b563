// CStaticHashCharMap: IQXCharCodec over a linked static table.
#include "statichashcharmap.h"

#include <algorithm>

namespace qxeucjp {

namespace {

// The bytes of a code, highest non-zero byte first; the code 0 is one byte.
int32_t writeCode(uint32_t code, signed char* out) noexcept {
  // The length comes from the value, so a code cannot keep a leading zero byte: 0x41 is one byte,
  // 0xA4A2 two, 0x8FB0A1 three.
  const int32_t n = code >= 0x1000000 ? 4 : code >= 0x10000 ? 3 : code >= 0x100 ? 2 : 1;
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<signed char>(code >> (8 * (n - 1 - i)));
  return n;
}

// The room EncodeChar takes: the longest code.
constexpr int32_t kCodeRoom = 4;

}  // namespace

// Only stores the pointers and sizes. The bucket arrays stay the subclass's and must outlive the
// codec, and no lookup finds a record until linkTable has run over them.
CStaticHashCharMap::CStaticHashCharMap(const char16_t* name, int32_t maxBytesPerChar, int32_t maxCharsPerByte,
                                       CharMapRecord** unicodeBuckets, uint32_t unicodeBucketCount,
                                       CharMapRecord** codeBuckets, uint32_t codeBucketCount)
    : m_unicodeBuckets(unicodeBuckets),
      m_unicodeBucketCount(unicodeBucketCount),
      m_codeBuckets(codeBuckets),
      m_codeBucketCount(codeBucketCount),
      m_maxBytesPerChar(maxBytesPerChar),
      m_maxCharsPerByte(maxCharsPerByte),
      m_name(name) {}

// Leaves buckets and records linked, since other codecs of the process may use the same ones.
CStaticHashCharMap::~CStaticHashCharMap() = default;

// The bucket count must not be 0. An override has to return a value below the count too, as the
// result indexes the array unchecked.
uint32_t CStaticHashCharMap::hashUnicode(uint32_t value) const noexcept { return value % m_unicodeBucketCount; }

uint32_t CStaticHashCharMap::hashCode(uint32_t code) const noexcept { return code % m_codeBucketCount; }

namespace {

// Links the records into one side's chains: a record whose key is already
// in its chain stays out, so the first in table order wins.
template <class Hash>
void chainRecords(CharMapRecord* records, size_t count, CharMapRecord** buckets, uint32_t CharMapRecord::*key,
                  CharMapRecord* CharMapRecord::*next, Hash&& hash) noexcept {
  for (size_t i = 0; i < count; ++i) {
    CharMapRecord* r = &records[i];
    // A reference to the bucket itself, so that assigning head below changes the array and not a
    // copy.
    CharMapRecord*& head = buckets[hash(r->*key)];
    CharMapRecord* p = head;
    while (p != nullptr && p->*key != r->*key) p = p->*next;
    // New records go to the front. The order within a chain does not matter to a lookup, because a
    // key occurs in it only once.
    if (p == nullptr) {
      r->*next = head;
      head = r;
    }
  }
}

}  // namespace

// The two sides are linked independently. When two characters share one code, both enter the
// Unicode chains and can be encoded, while only the first enters the code chains and comes back on
// decoding.
void CStaticHashCharMap::linkTable(CharMapRecord* records, size_t count) noexcept {
  chainRecords(records, count, m_unicodeBuckets, &CharMapRecord::unicode, &CharMapRecord::nextByUnicode,
               [this](uint32_t value) { return hashUnicode(value); });
  chainRecords(records, count, m_codeBuckets, &CharMapRecord::code, &CharMapRecord::nextByCode,
               [this](uint32_t code) { return hashCode(code); });
}

// Finds a record only if hashCode gives the same bucket as it did during linking, so the hash must
// not depend on anything that changes later. Null when the code has no record.
const CharMapRecord* CStaticHashCharMap::findCode(uint32_t code) const noexcept {
  const CharMapRecord* r = m_codeBuckets[hashCode(code)];
  while (r != nullptr && r->code != code) r = r->nextByCode;
  return r;
}

const CharMapRecord* CStaticHashCharMap::findUnicode(uint32_t value) const noexcept {
  const CharMapRecord* r = m_unicodeBuckets[hashUnicode(value)];
  while (r != nullptr && r->unicode != value) r = r->nextByUnicode;
  return r;
}

QXRESULT CStaticHashCharMap::GetName(IQXCharBuffer* name) { return qxcodecs::writeName(name, m_name.getData()); }

QXRESULT CStaticHashCharMap::GetMaxBytesPerChar(int32_t* value) { return qxcodecs::writeNumber(value, m_maxBytesPerChar); }

QXRESULT CStaticHashCharMap::GetMaxCharsPerByte(int32_t* value) { return qxcodecs::writeNumber(value, m_maxCharsPerByte); }

// The length is both input and output: the bytes available on entry, the bytes consumed on return.
QXRESULT CStaticHashCharMap::DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) {
  if (length == nullptr || codePoint == nullptr) return E_POINTER;
  const int32_t available = *length;
  *length = 0;
  // Tested before the pointer, so a null pointer with no bytes is a success.
  if (available <= 0) return S_OK;
  if (bytes == nullptr) return E_POINTER;
  uint32_t code = 0;
  const int32_t n = readCode(reinterpret_cast<const unsigned char*>(bytes), available, &code);
  // Cut by the end of the bytes: nothing consumed, so that the caller
  // keeps the start of the character for its next call.
  if (n <= 0 || n > available) return S_OK;
  *length = n;
  const CharMapRecord* r = findCode(code);
  // The length is already set here, so the caller learns how many bytes the unmapped sequence
  // takes and can step over it.
  if (r == nullptr) return E_FAIL;
  *codePoint = r->unicode;
  return S_OK;
}

QXRESULT CStaticHashCharMap::EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) {
  if (bytes == nullptr) return E_POINTER;
  // The lookup comes before the buffer is touched, which is what leaves it unchanged on failure.
  const CharMapRecord* r = findUnicode(codePoint);
  if (r == nullptr) return E_FAIL;
  return qxcodecs::replaceBytes(bytes, kCodeRoom, [&](signed char* out) { return writeCode(r->code, out); });
}

// The general form of the run, with one hash lookup per character. It stops without an error in
// front of whatever it cannot take; DecodeChar, called from there, gives the proper result.
QXRESULT CStaticHashCharMap::DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars,
                                       int32_t charRoom, int32_t* bytesRead, int32_t* charsWritten) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  return qxcodecs::convertRun(in, byteCount, chars, charRoom, bytesRead, charsWritten, [&]() -> qxcodecs::RunEnd {
    int32_t i = 0;
    int32_t o = 0;
    while (i < byteCount && o < charRoom) {
      uint32_t code = 0;
      const int32_t n = readCode(in + i, byteCount - i, &code);
      // Covers both a sequence cut by the end of the input and a readCode that reports more bytes
      // than there are.
      if (n <= 0 || n > byteCount - i) break;
      const CharMapRecord* r = findCode(code);
      if (r == nullptr) break;
      // The run holds single units other than U+FFFD; anything else is the
      // item-by-item step's.
      const uint32_t c = r->unicode;
      if (c > 0xFFFF || c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF)) break;
      chars[o++] = static_cast<char16_t>(c);
      i += n;
    }
    return {i, o};
  });
}

// The counterpart of DecodeRun: one unit in, one to four bytes out, ending in front of the first
// unit that it cannot write whole.
QXRESULT CStaticHashCharMap::EncodeRun(const char16_t* chars, int32_t charCount, signed char* bytes,
                                       int32_t byteRoom, int32_t* charsRead, int32_t* bytesWritten) {
  return qxcodecs::convertRun(chars, charCount, bytes, byteRoom, charsRead, bytesWritten, [&]() -> qxcodecs::RunEnd {
    int32_t i = 0;
    int32_t o = 0;
    // Each code is built here first, so that one too long for the remaining room leaves no partial
    // bytes in the output.
    signed char code[kCodeRoom];
    for (; i < charCount; ++i) {
      const char16_t c = chars[i];
      // A surrogate is half a character and is not looked up, even if its partner follows; the run
      // ends in front of it.
      if (c >= 0xD800 && c <= 0xDFFF) break;
      const CharMapRecord* r = findUnicode(c);
      if (r == nullptr) break;
      const int32_t n = writeCode(r->code, code);
      // With two bytes of room left, a three-byte code ends the run and its unit stays unread for
      // the next call.
      if (n > byteRoom - o) break;
      std::copy(code, code + n, bytes + o);
      o += n;
    }
    return {i, o};
  });
}

}  // namespace qxeucjp
