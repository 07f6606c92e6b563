/*
 * Holds text as a view, an offset and a length, into a reference-counted buffer that several
 * strings can share, and copies it when a shared or too small buffer is about to be written.
 * Copying and appending first go through ensureCapacity1, which leaves m_buffer private and large
 * enough or replaces it; only then are units written and m_length set. A buffer packs its capacity
 * and ownership flags into one word, from which isPrivatelyHeld, together with the reference
 * count, tells a writer how much room it may use. The embedded variants start on storage of their
 * own and may return to it through fastAllocBuffer. Narrow conversions turn exceptions into a
 * QXRESULT or an empty array.
 */
#include <qx/lang/Str1.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <qx/lang/Exception.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

namespace qx {

using text::charset::ByteToCharConverter;
using text::charset::CharToByteConverter;

namespace {

// The narrow conversions work through a stack array of this size.
constexpr int32_t kConvertChunk = 512;

int32_t lengthToNul(const QXWCHAR* text) {
  return text ? static_cast<int32_t>(QXStrLenW_32(text)) : 0;
}

// A capacity the 24 bits of a buffer cannot carry is refused: cutting it
// would leave a buffer smaller than the text written into it.
uint32_t checkedNeed(int64_t need) {
  // Callers add lengths in 64 bits, so the sum of two large int32_t values arrives here intact
  // instead of wrapping negative.
  if (need < 0) need = 0;
  if (need > static_cast<int64_t>(StrBuf1::CAPACITY_MASK)) throwResult(E_INVALIDARG);
  return static_cast<uint32_t>(need);
}

// Counts units, not bytes. It must be memmove: ensureCapacity1 slides text down within one buffer,
// where source and target can overlap.
void copyUnits(QXWCHAR* to, const QXWCHAR* from, int32_t n) {
  if (n > 0) std::memmove(to, from, static_cast<size_t>(n) * sizeof(QXWCHAR));
}

// Holds one reference on a buffer for the length of a call whose source
// text lies inside it, so that growth copies out of it instead of moving
// or freeing it underneath the source.
class SourceHold {
 public:
  SourceHold(StrBuf1* buffer, const QXWCHAR* text) noexcept : m_buffer(nullptr) {
    if (buffer && text) {
      const QXWCHAR* data = buffer->getData();
      // The range covers the whole capacity, not just the current text, because a source may also
      // lie outside the string's own view.
      if (data && text >= data && text < data + buffer->getCapacityValue()) {
        m_buffer = buffer;
        // The extra reference takes an ordinary buffer's count from 1 to 2, so isPrivatelyHeld
        // answers 0 and ensureCapacity1 moves to another buffer.
        m_buffer->AddRef();
      }
    }
  }
  ~SourceHold() {
    if (m_buffer) m_buffer->Release();
  }
  // A copy would release the single reference a second time.
  SourceHold(const SourceHold&) = delete;
  SourceHold& operator=(const SourceHold&) = delete;

 private:
  StrBuf1* m_buffer;
};

}  // namespace

// ---------------------------------------------------------------------------
// StrBuf1 and its buffer classes.

StrBuf1::~StrBuf1() {
  // The heap bits say which allocator m_data came from. Without them the units sit behind the
  // header or belong to someone else, and are not freed here.
  switch (m_capWord & HEAP_MASK) {
    case HEAP_MALLOC:
      std::free(m_data);
      break;
    case HEAP_CORE:
      qxcore::operatorDelete(m_data);
      break;
    default:
      break;
  }
}

int32_t StrBuf1::AddRef() { return ++m_refCount; }

// Deletes the buffer with its last reference, so a caller must not touch it after a return of 0.
int32_t StrBuf1::Release() {
  int32_t count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

// Returns the capacity when the caller may write, and 0 when the buffer is shared; a buffer of
// capacity 0 therefore looks shared too. A static instance carries one reference from
// initStaticInstance, so a string using it makes 2 and is still alone. A strict caller does not
// hold the buffer itself and accepts only that first reference.
uint32_t StrBuf1::isPrivatelyHeld(int16_t strict) const {
  int32_t limit = 1;
  if (m_capWord & ALWAYS_PRIVATE)
    limit = 0x7FFFFFFF;
  else if ((m_capWord & STATIC_INSTANCE) && !strict)
    limit = 2;
  return m_refCount <= limit ? getBufCapacity() : 0;
}

uint32_t StrBuf1::getBufCapacity() const { return m_capWord & CAPACITY_MASK; }

// The reference taken here stands for the object that contains the buffer. It keeps Release from
// reaching 0 and deleting something that was not allocated on its own.
void StrBuf1::initStaticInstance(int16_t permanent) {
  AddRef();
  m_capWord |= STATIC_INSTANCE;
  if (permanent) m_capWord |= ALWAYS_PRIVATE;
}

bool StrBuf1::ownsItsData() const noexcept {
  if (m_capWord & STATIC_INSTANCE) return false;
  if (m_capWord & HEAP_MASK) return true;
  // Matches the layout made by newStrBuf1Cap, with the units directly behind the StrBuf1Wrap
  // header; both places must change together.
  return m_data == reinterpret_cast<const QXWCHAR*>(reinterpret_cast<const char*>(this) + sizeof(StrBuf1Wrap));
}

StrBuf1Wrap::~StrBuf1Wrap() = default;

StrBuf1Static::~StrBuf1Static() = default;
// This class keeps no count, so its Release never deletes. Because isPrivatelyHeld is 0, a writer
// that needs room is moved to another buffer and the text here stays unwritten.
int32_t StrBuf1Static::AddRef() { return 1; }
int32_t StrBuf1Static::Release() { return 1; }
uint32_t StrBuf1Static::isPrivatelyHeld(int16_t) const { return 0; }

// ---------------------------------------------------------------------------
// Str1: construction and sharing.

Str1::Str1(uint32_t capacity) : Str1() {
  // The delegated constructor has already finished, so the string is a complete empty one if the
  // allocation throws.
  if (capacity > 0) attachBuffer(newStrBuf1Cap(capacity));
}

Str1::Str1(const char* bytes, int32_t length, const QXWCHAR* encoding) : Str1() {
  appendA(bytes, length, encoding);
}

// The members are cleared before the release, so the string no longer points at a buffer that the
// release may delete. It can be called again on an empty string.
void Str1::reset() noexcept {
  StrBuf1* old = m_buffer;
  m_buffer = nullptr;
  m_offset = m_length = 0;
  if (old) old->Release();
}

void Str1::attachBuffer(StrBuf1* buffer) noexcept {
  // Taken before the old reference is dropped, so that attaching the buffer already held cannot
  // delete it in between. m_length is left to the caller.
  if (buffer) buffer->AddRef();
  StrBuf1* old = m_buffer;
  m_buffer = buffer;
  m_offset = 0;
  if (old) old->Release();
}

// The plain string has no buffer in reserve; nullptr sends ensureCapacity1 on to the heap.
StrBuf1* Str1::fastAllocBuffer(uint32_t) { return nullptr; }

// Puts header and units into one block, so that a single allocation serves both. No reference is
// taken here; attachBuffer takes the first.
StrBuf1* Str1::newStrBuf1Cap(uint32_t capacity) {
  if (capacity > MAX_CAPACITY) throwResult(E_INVALIDARG);
  uint32_t units = normalizeCapacity(capacity);
  void* block = qxcore::operatorNew(sizeof(StrBuf1Wrap) + static_cast<size_t>(units) * sizeof(QXWCHAR));
  auto* data = reinterpret_cast<QXWCHAR*>(static_cast<char*>(block) + sizeof(StrBuf1Wrap));
  return new (block) StrBuf1Wrap(data, units);
}

// ---------------------------------------------------------------------------
// Growth.

void Str1::switchTo(StrBuf1* buffer, const QXWCHAR* kept, int32_t keepCount) {
  // Copied before attaching, because kept usually points into the old buffer, which attachBuffer
  // may free.
  if (keepCount > 0) copyUnits(buffer->getData(), kept, keepCount);
  attachBuffer(buffer);
}

int32_t Str1::ensureCapacity1(uint32_t need, int32_t keepFrom, int32_t keepTo) {
  // Makes room for need units counted from the start of the text and returns the units available
  // from there. Units keepFrom up to keepTo survive a move, and a keepTo of -1 means up to
  // m_length. m_length itself is not changed, and pointers into the old buffer may be stale
  // afterwards.
  if (need > StrBuf1::CAPACITY_MASK) throwResult(E_INVALIDARG);
  int32_t to = keepTo == -1 ? m_length : keepTo;
  int32_t keep = keepFrom < to ? to - keepFrom : 0;
  uint32_t cap = 0;
  bool asked = false;
  if (m_buffer) {
    cap = m_buffer->isPrivatelyHeld(0);
    if (cap > 0) {
      // With nothing to keep, the room in front of the view can be used again.
      if (keep == 0) m_offset = 0;
      if (static_cast<uint64_t>(m_offset) + need <= cap) return static_cast<int32_t>(cap - m_offset);
      QXWCHAR* data = m_buffer->getData();
      // Enough room in total, but not behind the offset: the text slides to the front. With
      // capacity 16, offset 10 and need 8, 10 + 8 exceeds 16, so the offset becomes 0 and 16 is
      // returned.
      if (m_offset > 0 && need <= cap) {
        copyUnits(data, data + m_offset + keepFrom, keep);
        m_offset = 0;
        return static_cast<int32_t>(cap);
      }
      // Remembers that fastAllocBuffer has been asked, so that the heap path below does not ask
      // again.
      asked = true;
      if (StrBuf1* local = fastAllocBuffer(need)) {
        switchTo(local, data + m_offset + keepFrom, keep);
        return static_cast<int32_t>(local->getBufCapacity());
      }
    }
  }
  // An empty need allocates nothing. For a shared or absent buffer the answer is 0, so the caller
  // has no room to write.
  if (need == 0) return std::max<int32_t>(0, static_cast<int32_t>(cap) - m_offset);
  const QXWCHAR* kept = keep > 0 ? m_buffer->getData() + m_offset + keepFrom : nullptr;
  if (!asked) {
    if (StrBuf1* local = fastAllocBuffer(need)) {
      switchTo(local, kept, keep);
      return static_cast<int32_t>(local->getBufCapacity());
    }
  }
  // Only the need itself is refused; the headroom added below is cut to the limit instead.
  if (need > MAX_CAPACITY) throwResult(E_INVALIDARG);
  uint32_t size = need;
  // 25 % headroom for a growing text, as far as the 24 bits allow.
  if (keep > 0) size = std::min(std::max(need, normalizeCapacity(need) * 5 / 4), MAX_CAPACITY);
  StrBuf1* buffer = newStrBuf1Cap(size);
  switchTo(buffer, kept, keep);
  // newStrBuf1Cap rounds by the same function, so this is the capacity the new buffer carries.
  return static_cast<int32_t>(normalizeCapacity(size));
}

// ---------------------------------------------------------------------------
// Copy and append.

Str1& Str1::copy(const QXWCHAR* text, int32_t length) {
  if (length == -1) length = lengthToNul(text);
  m_offset = 0;
  if (length > 0) {
    SourceHold hold(m_buffer, text);
    // The range 0 to 0 lets the old text go. If the source is part of it, the hold keeps the old
    // buffer alive until the units are copied.
    ensureCapacity1(checkedNeed(length), 0, 0);
    copyUnits(getData1(), text, length);
  }
  // A length of 0 or a negative one other than -1 empties the string but keeps its buffer for
  // later use.
  m_length = std::max(length, 0);
  return *this;
}

Str1& Str1::copy(const Str1& other) {
  if (&other == this) return *this;
  // The other holds its own reference on a buffer it shares with this one.
  return copy(other.m_length > 0 ? other.getData1() : nullptr, other.m_length);
}

Str1& Str1::copy(const String& text) { return copy(text.getData(), text.getLength()); }

// Source units may come from this very string. The hold then forces a move: ensureCapacity1 copies
// the present text to another buffer, and the added units are still read from the old one.
Str1& Str1::appendRaw(const QXWCHAR* text, int32_t n) {
  if (n <= 0) return *this;
  SourceHold hold(m_buffer, text);
  ensureCapacity1(checkedNeed(static_cast<int64_t>(m_length) + n), 0, -1);
  copyUnits(getData1() + m_length, text, n);
  m_length += n;
  return *this;
}

Str1& Str1::append(const QXWCHAR* text, int32_t length) {
  if (length == -1) length = lengthToNul(text);
  return appendRaw(text, length);
}

Str1& Str1::append(const String& text) { return appendRaw(text.getData(), text.getLength()); }

Str1& Str1::append(QXWCHAR ch, int32_t count) {
  if (count <= 0) return *this;
  ensureCapacity1(checkedNeed(static_cast<int64_t>(m_length) + count), 0, -1);
  std::fill_n(getData1() + m_length, count, ch);
  m_length += count;
  return *this;
}

Str1& Str1::append(const Str1& other, int32_t count, int32_t start) {
  if (count == -1) count = other.m_length - start;
  if (count <= 0) return *this;
  // A string without a buffer shares the other's instead of copying; a later write by either finds
  // the higher count and copies then. start and count are not compared with the other's length, so
  // the caller must keep them within it.
  if (!m_buffer) {
    if (&other == this) return *this;
    m_buffer = other.m_buffer;
    if (m_buffer) m_buffer->AddRef();
    m_offset = other.m_offset + start;
    m_length = count;
    return *this;
  }
  // Self-append is safe: appendRaw holds a buffer its source lies in.
  return appendRaw(other.getData1() + start, count);
}

// ---------------------------------------------------------------------------
// Views, case and comparisons.

QXRESULT Str1::mapCase(bool upper) {
  auto map = upper ? QXToUpperW : QXToLowerW;
  int32_t first = 0;
  // Looks for the first unit the mapping changes, so that text already in the wanted case is
  // neither copied nor unshared.
  const QXWCHAR* data = getData0();
  while (first < m_length && map(data[first]) == data[first]) ++first;
  if (first == m_length) return S_OK;
  // The length stays the same; the call is there to get a private buffer before writing. For "abC"
  // made lower, first is 2 and only that unit is mapped.
  ensureCapacity1(static_cast<uint32_t>(m_length), 0, -1);
  QXWCHAR* out = getData1();
  for (int32_t i = first; i < m_length; ++i) out[i] = map(out[i]);
  return S_OK;
}

QXRESULT Str1::toLower() { return mapCase(false); }
QXRESULT Str1::toUpper() { return mapCase(true); }

int32_t Str1::indexOf(QXWCHAR ch, int32_t start, bool ignoreCase) const {
  // A start outside the text finds nothing, which also covers the empty string before its data is
  // asked for.
  if (start < 0 || start >= m_length) return -1;
  const QXWCHAR* data = getData1();
  if (ignoreCase) {
    QXWCHAR lower = QXToLowerW(ch);
    for (int32_t i = start; i < m_length; ++i)
      if (QXToLowerW(data[i]) == lower) return i;
  } else {
    for (int32_t i = start; i < m_length; ++i)
      if (data[i] == ch) return i;
  }
  return -1;
}

bool Str1::operator==(const Str1& other) const noexcept {
  if (m_length != other.m_length) return false;
  // An empty string may have no buffer, so its data is not compared.
  if (m_length == 0) return true;
  return std::memcmp(getData1(), other.getData1(), static_cast<size_t>(m_length) * sizeof(QXWCHAR)) == 0;
}

bool Str1::operator==(const QXWCHAR* text) const noexcept {
  // A null text has length 0 and so equals the empty string.
  if (lengthToNul(text) != m_length) return false;
  if (m_length == 0) return true;
  return std::memcmp(getData1(), text, static_cast<size_t>(m_length) * sizeof(QXWCHAR)) == 0;
}

bool Str1::startsWith(const QXWCHAR* text, int32_t length, bool ignoreCase) const {
  if (length == -1) length = lengthToNul(text);
  // An empty or null prefix matches any string, including an empty one.
  if (length <= 0) return true;
  if (m_length < length) return false;
  const QXWCHAR* data = getData1();
  for (int32_t i = 0; i < length; ++i) {
    if (ignoreCase ? QXToLowerW(data[i]) != QXToLowerW(text[i]) : data[i] != text[i]) return false;
  }
  return true;
}

bool Str1::startsWith(const Str1& other, bool ignoreCase) const {
  return startsWith(other.getData0(), other.m_length, ignoreCase);
}

String Str1::toQXString() const {
  if (m_length == 0) return String();
  return String(getData1(), m_length);
}

// ---------------------------------------------------------------------------
// Narrow conversions.

QXRESULT Str1::appendA(const signed char* bytes, int32_t length, const QXWCHAR* encoding) {
  // Decodes piece by piece through the chunk on the stack. Null bytes are an error only with a
  // positive length. If a later round fails, the text appended by earlier rounds stays.
  if (!bytes) return length > 0 ? E_POINTER : S_OK;
  if (length == -1) length = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(bytes)));
  if (length <= 0) return S_OK;
  Reference<ByteToCharConverter> decoder;
  try {
    decoder = ByteToCharConverter::getConverter(encoding);
    QXWCHAR chunk[kConvertChunk];
    int32_t input = 0;
    int32_t consumed = 0;
    while (consumed < length) {
      int32_t produced = 0;
      decoder->convert(bytes, &input, length, chunk, &produced, kConvertChunk);
      int64_t estimate;
      if (input < length) {
        // Input is left over but this round read none of it; another round would do the same for
        // ever.
        if (input == consumed) return E_FAIL;
        // The rest of the input extrapolated from this round.
        float ratio = static_cast<float>(length - consumed) / static_cast<float>(input - consumed);
        // The ratio counts this round's input too, so the guess covers the chunk just decoded as
        // well. If 512 of 1000 bytes gave 512 units, 1000 / 512 * 512 is 1000, and the estimate
        // becomes 1001.
        float guess = ratio * static_cast<float>(produced);
        estimate = guess >= static_cast<float>(MAX_CAPACITY) ? MAX_CAPACITY : static_cast<int64_t>(guess) + 1;
      } else {
        // The input is used up, so whatever the decoder still holds back is written behind the
        // units of this round.
        decoder->flush(chunk, &produced, kConvertChunk);
        estimate = produced;
      }
      // A reservation only: capped so that a generous guess never refuses
      // a text that fits.
      int64_t want = std::min<int64_t>(static_cast<int64_t>(m_length) + estimate, MAX_CAPACITY);
      // The need never falls below m_length, since a move copies the whole present text into the
      // new buffer.
      ensureCapacity1(checkedNeed(std::max<int64_t>(want, m_length)), 0, -1);
      appendRaw(chunk, produced);
      consumed = input;
    }
    return S_OK;
  } catch (...) {
    return resultFromCurrentException();
  }
}

QXRESULT Str1::appendA(const char* bytes, int32_t length, const QXWCHAR* encoding) {
  return appendA(reinterpret_cast<const signed char*>(bytes), length, encoding);
}

QXRESULT Str1::appendA(const unsigned char* bytes, int32_t length, const QXWCHAR* encoding) {
  return appendA(reinterpret_cast<const signed char*>(bytes), length, encoding);
}

QXRESULT Str1::copyA(const char* bytes, int32_t length, const QXWCHAR* encoding) {
  // The old text is given up before decoding, so it is gone even when the conversion fails. The
  // buffer stays for reuse.
  m_length = 0;
  return appendA(bytes, length, encoding);
}

// Encodes from *position and moves it to the first unit not yet taken, so that a caller can go on
// with the next piece after QX_E_BUFFER_TOO_SMALL. encoder must have been a CharToByteConverter
// pointer when it became void*, as the cast back cannot adjust it. A start at or behind the end
// writes nothing and succeeds.
QXRESULT Str1::convertToA(char* out, int32_t outLength, void* encoder, int32_t* produced,
                          int32_t* position) const {
  auto* enc = static_cast<CharToByteConverter*>(encoder);
  int32_t start = position ? *position : 0;
  int32_t input = start;
  int32_t output = 0;
  QXRESULT result = S_OK;
  if (start >= 0 && start < m_length) {
    try {
      auto* bytes = reinterpret_cast<signed char*>(out);
      const QXWCHAR* data = getData1();
      enc->convert(data, &input, m_length, bytes, &output, outLength);
      // Output ran out between the halves of a pair: the encoder took the
      // high half as pending, and flushing it would fail or write it
      // alone. Give it back so that the next piece starts with the pair.
      if (input > start && input < m_length && text::charset::isHighSurrogate(data[input - 1]) &&
          text::charset::isLowSurrogate(data[input])) {
        enc->reset();
        --input;
      }
      enc->flush(bytes, &output, outLength);
    } catch (...) {
      result = resultFromCurrentException();
    }
  }
  // Both are reported after a failure too, so the caller sees how far the encoder came.
  if (produced) *produced = output;
  if (position) *position = input;
  if (result == S_OK && start >= 0 && input < m_length) result = QX_E_BUFFER_TOO_SMALL;
  return result;
}

// Measures by really encoding into a scratch chunk and adding up the pieces, without a terminator.
// If each unit takes one byte, 1300 units run as 512, 512 and 276.
QXRESULT Str1::getLengthA(int32_t* bytes, const QXWCHAR* encoding, int32_t start) const {
  if (!bytes) return E_POINTER;
  *bytes = 0;
  try {
    Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(encoding));
    char chunk[kConvertChunk];
    while (start < m_length) {
      int32_t produced = 0;
      int32_t from = start;
      QXRESULT result = convertToA(chunk, kConvertChunk, encoder.get(), &produced, &start);
      // A full chunk is the expected end of a piece here, not a failure.
      if (QX_FAILED(result) && result != QX_E_BUFFER_TOO_SMALL) return result;
      *bytes += produced;
      // An encoder that neither reads nor writes would loop for ever.
      if (start == from && produced == 0) return E_FAIL;
    }
    return S_OK;
  } catch (...) {
    return resultFromCurrentException();
  }
}

QXRESULT Str1::convertToAZ(char* out, int32_t outLength, const QXWCHAR* encoding, int32_t* produced,
                           int32_t* position) const {
  if (!out || outLength <= 0) return E_INVALIDARG;
  int32_t count = 0;
  QXRESULT result;
  try {
    Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(encoding));
    // One byte is held back for the terminator, which is written only on success; after a failing
    // result the caller has just the produced count to go by.
    result = convertToA(out, outLength - 1, encoder.get(), &count, position);
  } catch (...) {
    result = resultFromCurrentException();
  }
  if (produced) *produced = count;
  if (QX_SUCCEEDED(result)) out[count] = 0;
  return result;
}

OwningArray<char> Str1::getBytesAZ(const QXWCHAR* encoding) const {
  try {
    Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(encoding));
    // Sized for the worst case, so one pass is enough: 10 units of at most 3 bytes give 31, with
    // 30 for the encoder and 1 for the terminator. The product is formed in 64 bits and refused
    // beyond the int32_t range that convertToA takes.
    int64_t size = static_cast<int64_t>(m_length) * encoder->getMaxBytesPerChar() + 1;
    if (size > 0x7FFFFFFF) return OwningArray<char>();
    OwningArray<char> bytes(static_cast<char*>(qxcore::operatorNew(static_cast<size_t>(size))));
    int32_t produced = 0;
    int32_t position = 0;
    QXRESULT result = convertToA(bytes.get(), static_cast<int32_t>(size - 1), encoder.get(), &produced, &position);
    if (result != S_OK) return OwningArray<char>();
    bytes[static_cast<size_t>(produced)] = 0;
    return bytes;
  } catch (...) {
    return OwningArray<char>();
  }
}

// ---------------------------------------------------------------------------
// Appendor.

void Str1::Appendor::grow(int32_t n) {
  // The first growth uses m_firstReserve once, later ones m_growReserve. With 10 units present, n
  // of 5 and a first reserve of 100, the need is 115 and m_room becomes at least 105.
  int32_t reserve = m_growReserve;
  if (m_firstReserve != 0) {
    reserve = m_firstReserve;
    m_firstReserve = 0;
  }
  int64_t need = static_cast<int64_t>(reserve) + m_target.m_length + std::max(n, 0);
  int32_t cap = m_target.ensureCapacity1(checkedNeed(need), 0, -1);
  m_room = cap - m_target.m_length;
}

// Hands out the place for n units and counts them into m_length at once, so the caller must fill
// them before the text is read or grows again.
QXWCHAR* Str1::Appendor::checkAvailable(int32_t n) {
  if (n <= 0) return m_target.m_buffer ? m_target.getData1() + m_target.m_length : nullptr;
  // m_room can be left over from a buffer the target has since dropped, hence the second test.
  if (m_room < n || !m_target.m_buffer) grow(n);
  m_room -= n;
  QXWCHAR* place = m_target.getData1() + m_target.m_length;
  m_target.m_length += n;
  return place;
}

void Str1::Appendor::setRemCap(int32_t n) { grow(n); }

void Str1::Appendor::firstAppend(const QXWCHAR* text, int32_t n) {
  if (n <= 0) {
    // An empty first piece still reserves room, so the first reserve takes effect here.
    setRemCap(n);
    return;
  }
  copyUnits(checkAvailable(n), text, n);
}

// Takes no SourceHold as appendRaw does, so text must not lie in the target's own buffer: growth
// could free it before the copy.
void Str1::Appendor::fastAppend(const QXWCHAR* text, int32_t n) {
  if (n <= 0) return;
  copyUnits(checkAvailable(n), text, n);
}

void Str1::Appendor::fastAppend(QXWCHAR ch) {
  if (m_room == 0 || !m_target.m_buffer) grow(1);
  --m_room;
  m_target.getData1()[m_target.m_length++] = ch;
}

// ---------------------------------------------------------------------------
// Variants.

Str1Wrap::Str1Wrap(QXWCHAR* storage, int32_t length, uint32_t capacity) {
  // Capacity and flags share one word, so a capacity beyond the mask is refused. Appends go into
  // the caller's storage while they fit and move to another buffer after that.
  if (capacity > StrBuf1::CAPACITY_MASK) throwResult(E_INVALIDARG);
  attachBuffer(new StrBuf1Wrap(storage, capacity));
  m_length = length == -1 ? lengthToNul(storage) : std::max(length, 0);
}

Str1Embedded::~Str1Embedded() = default;

// Offers the embedded buffer again once the string has moved off it. The strict check requires
// that nobody else still holds it, as its old units are about to be overwritten.
StrBuf1* Str1Embedded::fastAllocBuffer(uint32_t need) {
  if (!m_embedded || m_buffer == m_embedded) return nullptr;
  uint32_t cap = m_embedded->isPrivatelyHeld(1);
  return cap != 0 && cap >= need ? m_embedded : nullptr;
}

void Str1Embedded::useEmbedded(StrBuf1* embedded) noexcept {
  m_embedded = embedded;
  // Marked before attaching: the containing object's reference comes first and the string's
  // second, which is the count of 2 that isPrivatelyHeld allows.
  embedded->initStaticInstance(0);
  attachBuffer(embedded);
}

Str1Local::Str1Local(QXWCHAR* storage, int32_t length, uint32_t capacity) : m_local(storage, capacity) {
  if (capacity > StrBuf1::CAPACITY_MASK) throwResult(E_INVALIDARG);
  useEmbedded(&m_local);
  m_length = length == -1 ? lengthToNul(storage) : std::max(length, 0);
}

// Members are destroyed before the base class, so the string must let go of m_local here, while it
// still exists.
Str1Local::~Str1Local() { reset(); }

Str1Static::Str1Static(const QXWCHAR* text, int32_t length) : m_static(text) {
  useEmbedded(&m_static);
  m_length = length == -1 ? lengthToNul(text) : std::max(length, 0);
}

Str1Static::Str1Static(const Str1Static& other) : Str1Embedded(), m_static(other.m_static.getData()) {
  // Uses its own m_static over the same text, because the other's buffer object ends with the
  // other.
  useEmbedded(&m_static);
  // While the other still views its static text, taking over offset and length is enough and no
  // units are copied.
  if (other.m_buffer == &other.m_static) {
    m_offset = other.m_offset;
    m_length = other.m_length;
  } else {
    setTo(other);
  }
}

// Lets go of m_static before it is destroyed, as in Str1Local.
Str1Static::~Str1Static() { reset(); }

}  // namespace qx
