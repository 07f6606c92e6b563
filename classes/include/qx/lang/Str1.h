// Fast strings for hot paths: a view (offset, length) into a plainly
// counted buffer that copies and substrings share, with variants that live
// on caller storage, an inline array or static text and fall back to the
// heap only when the text outgrows that storage.
//
// Not thread-safe, not even the reference counts: a Str1 and every Str1
// sharing its buffer belong to one thread at a time. A Str1 that shares
// caller storage, an inline array or static text must not outlive it.
#ifndef QX_LANG_STR1_H
#define QX_LANG_STR1_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include <qx/qxclasses.h>
#include <qx/lang/String.h>

namespace qx {

// An array of T from the core's operator new, freed with its delete when
// the holder goes. Move-only; null when empty.
template <class T>
class OwningArray {
 public:
  OwningArray() noexcept : m_p(nullptr) {}
  explicit OwningArray(T* p) noexcept : m_p(p) {}
  OwningArray(OwningArray&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  OwningArray& operator=(OwningArray&& other) noexcept {
    if (this != &other) {
      qxcore::operatorDelete(m_p);
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }
  OwningArray(const OwningArray&) = delete;
  OwningArray& operator=(const OwningArray&) = delete;
  ~OwningArray() { qxcore::operatorDelete(m_p); }

  T* get() const noexcept { return m_p; }
  T& operator[](size_t i) const noexcept { return m_p[i]; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  T* detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

 private:
  T* m_p;
};

// The buffer of fast strings. The capacity word packs the capacity (bits
// 0-23), how the data is owned (bits 24-25) and two marks (bits 26, 27).
class QXCLASSES_API StrBuf1 {
 public:
  static constexpr uint32_t CAPACITY_MASK = 0x00FFFFFFu;
  static constexpr uint32_t HEAP_MALLOC = 1u << 24;  // data from malloc, freed with free
  static constexpr uint32_t HEAP_CORE = 1u << 25;    // data from the core's operator new
  static constexpr uint32_t HEAP_MASK = HEAP_MALLOC | HEAP_CORE;
  static constexpr uint32_t STATIC_INSTANCE = 1u << 26;
  static constexpr uint32_t ALWAYS_PRIVATE = 1u << 27;

  static void* operator new(size_t size) { return qxcore::operatorNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) noexcept { qxcore::operatorDelete(p); }
  static void operator delete(void*, void*) noexcept {}

  StrBuf1() noexcept : m_data(nullptr), m_refCount(0), m_capWord(0) {}
  StrBuf1(const StrBuf1&) = delete;
  StrBuf1& operator=(const StrBuf1&) = delete;
  virtual ~StrBuf1();

  virtual int32_t AddRef();
  // Deletes the buffer when the count reaches 0.
  virtual int32_t Release();
  // The capacity when the holders may write in place, 0 otherwise. A
  // static instance holds one reference on itself; a non-strict question
  // does not count it against the one holder.
  virtual uint32_t isPrivatelyHeld(int16_t strict) const;
  virtual uint32_t getBufCapacity() const;

  uint32_t getCapacityValue() const noexcept { return m_capWord & CAPACITY_MASK; }
  void setCapacityValue(uint32_t capacity) noexcept {
    m_capWord = (m_capWord & ~CAPACITY_MASK) | (capacity & CAPACITY_MASK);
  }
  uint32_t getHeapBits() const noexcept { return m_capWord & HEAP_MASK; }
  void setHeapBits(uint32_t bits) noexcept { m_capWord = (m_capWord & ~HEAP_MASK) | (bits & HEAP_MASK); }
  uint32_t getCapacityWord() const noexcept { return m_capWord; }
  int32_t getRefCount() const noexcept { return m_refCount; }
  void initStaticInstance(int16_t permanent);
  QXWCHAR* getData() const noexcept { return m_data; }

  // True for a heap buffer whose characters live and die with it (its
  // data follows the header in one block, or it owns a heap block): a
  // holder may keep sharing it for as long as it likes.
  bool ownsItsData() const noexcept;

 protected:
  StrBuf1(QXWCHAR* data, uint32_t capacity) noexcept
      : m_data(data), m_refCount(0), m_capWord(capacity & CAPACITY_MASK) {}

  QXWCHAR* m_data;
  int32_t m_refCount;  // plain, not atomic
  uint32_t m_capWord;
};

// A buffer over memory it does not own: the rest of its own allocation
// block or caller storage.
class QXCLASSES_API StrBuf1Wrap : public StrBuf1 {
 public:
  StrBuf1Wrap(QXWCHAR* data, uint32_t capacity) noexcept : StrBuf1(data, capacity) {}
  ~StrBuf1Wrap() override;
};

// An inline array of N characters inside the buffer object.
template <uint32_t N>
class StrBuf1Fixed : public StrBuf1 {
  static_assert(N > 0 && N <= StrBuf1::CAPACITY_MASK, "capacity must fit in 24 bits");

 public:
  StrBuf1Fixed() noexcept : StrBuf1(m_chars, N) {}

 private:
  QXWCHAR m_chars[N];
};

// Static text: capacity 0, counting does nothing, never private.
class QXCLASSES_API StrBuf1Static : public StrBuf1 {
 public:
  explicit StrBuf1Static(const QXWCHAR* text) noexcept : StrBuf1(const_cast<QXWCHAR*>(text), 0) {}
  ~StrBuf1Static() override;
  int32_t AddRef() override;
  int32_t Release() override;
  uint32_t isPrivatelyHeld(int16_t strict) const override;
};

class QXCLASSES_API Str1 {
 public:
  // The largest capacity a buffer can carry in its 24 bits, rounded to 16.
  static constexpr uint32_t MAX_CAPACITY = 0x00FFFFF0u;

  class Appendor;

  Str1() noexcept : m_buffer(nullptr), m_offset(0), m_length(0) {}
  // One heap block for the normalised capacity; length 0. A capacity
  // above MAX_CAPACITY throws qx::ResultException with E_INVALIDARG.
  explicit Str1(uint32_t capacity);
  // Sharing copies and views are inline: they sit on hot paths.
  Str1(const Str1& other) noexcept : m_buffer(other.m_buffer), m_offset(other.m_offset), m_length(other.m_length) {
    if (m_buffer) m_buffer->AddRef();
  }
  // As substring.
  Str1(const Str1& other, int32_t start, int32_t end) noexcept : Str1() {
    int32_t stop = end == -1 || end > other.m_length ? other.m_length : end;
    if (start < 0 || start >= stop) return;
    m_buffer = other.m_buffer;
    if (m_buffer) m_buffer->AddRef();
    m_offset = other.m_offset + start;
    m_length = stop - start;
  }
  Str1(const char* bytes, int32_t length, const QXWCHAR* encoding = nullptr);
  virtual ~Str1() {
    if (m_buffer) m_buffer->Release();
  }

  // Sharing.
  Str1& setTo(const Str1& other) noexcept {
    if (other.m_buffer) other.m_buffer->AddRef();
    StrBuf1* old = m_buffer;
    m_buffer = other.m_buffer;
    m_offset = other.m_offset;
    m_length = other.m_length;
    if (old) old->Release();
    return *this;
  }
  Str1& operator=(const Str1& other) noexcept { return setTo(other); }

  // Overwriting; length -1 means up to the NUL.
  Str1& copy(const QXWCHAR* text, int32_t length = -1);
  Str1& copy(const Str1& other);
  Str1& copy(const String& text);
  Str1& operator=(const QXWCHAR* text) { return copy(text, -1); }
  Str1& operator=(const String& text) { return copy(text); }
  QXRESULT copyA(const char* bytes, int32_t length, const QXWCHAR* encoding = nullptr);

  // Appending; length -1 means up to the NUL.
  Str1& append(const QXWCHAR* text, int32_t length = -1);
  Str1& append(const String& text);
  Str1& append(QXWCHAR ch, int32_t count = 1);
  // count -1 means the rest of other from start. A string without a
  // buffer shares other's instead of copying.
  Str1& append(const Str1& other, int32_t count = -1, int32_t start = 0);
  Str1& operator+=(const QXWCHAR* text) { return append(text, -1); }
  Str1& operator+=(const String& text) { return append(text); }
  Str1& operator+=(QXWCHAR ch) { return append(ch, 1); }
  Str1& operator+=(const Str1& other) { return append(other, -1, 0); }
  // Decodes the bytes (length -1: up to the first 0 byte) and appends the
  // characters. 0, or the failure's result code.
  QXRESULT appendA(const char* bytes, int32_t length = -1, const QXWCHAR* encoding = nullptr);
  QXRESULT appendA(const signed char* bytes, int32_t length = -1, const QXWCHAR* encoding = nullptr);
  QXRESULT appendA(const unsigned char* bytes, int32_t length = -1, const QXWCHAR* encoding = nullptr);

  // A view of [start, end) sharing this buffer; end -1 means the length.
  Str1 substring(int32_t start, int32_t end = -1) const noexcept { return Str1(*this, start, end); }

  // Case mapping through the core; no copy when nothing changes. 0.
  QXRESULT toLower();
  QXRESULT toUpper();

  bool isEmpty() const noexcept { return m_length == 0; }
  void clear() noexcept { m_offset = m_length = 0; }
  void reset() noexcept;
  // For callers that wrote into the buffer themselves.
  void adjustLength(int32_t delta) noexcept { m_length += delta; }
  int32_t getLength() const noexcept { return m_length; }
  int32_t getOffset() const noexcept { return m_offset; }
  StrBuf1* getBuffer() const noexcept { return m_buffer; }

  const QXWCHAR* getData0() const noexcept { return m_length == 0 ? nullptr : m_buffer->getData() + m_offset; }
  // Needs a buffer.
  QXWCHAR* getData1() const noexcept { return m_buffer->getData() + m_offset; }
  QXWCHAR getCharAt(int32_t i) const noexcept { return m_buffer->getData()[m_offset + i]; }
  QXWCHAR operator[](int32_t i) const noexcept { return getCharAt(i); }

  int32_t indexOf(QXWCHAR ch, int32_t start = 0, bool ignoreCase = false) const;
  bool operator==(const Str1& other) const noexcept;
  bool operator==(const QXWCHAR* text) const noexcept;
  bool operator!=(const Str1& other) const noexcept { return !(*this == other); }
  bool operator!=(const QXWCHAR* text) const noexcept { return !(*this == text); }
  bool startsWith(const QXWCHAR* text, int32_t length = -1, bool ignoreCase = false) const;
  bool startsWith(const Str1& other, bool ignoreCase = false) const;

  String toQXString() const;

  // (n + 15) rounded down to 16.
  static uint32_t normalizeCapacity(uint32_t n) noexcept { return (n + 15u) & ~15u; }
  // One block: a StrBuf1Wrap header followed by normalizeCapacity(capacity)
  // characters; no reference taken. Above MAX_CAPACITY: E_INVALIDARG.
  static StrBuf1* newStrBuf1Cap(uint32_t capacity);

  // The growth primitive: makes room for `need` characters counted from
  // the text start in a buffer this string may write, keeping the text
  // from keepFrom to keepTo (-1: the length). Answers the room from the
  // text start. A need that no buffer can carry (above the 24-bit
  // capacity) throws qx::ResultException with E_INVALIDARG and leaves the
  // string as it was.
  int32_t ensureCapacity1(uint32_t need, int32_t keepFrom, int32_t keepTo);

  // Narrow conversion in an encoding (null: the default one). Each
  // answers 0 or the failure's result code.
  QXRESULT getLengthA(int32_t* bytes, const QXWCHAR* encoding = nullptr, int32_t start = 0) const;
  // Converts from *position (0 when position is null) into out and
  // terminates it. QX_E_BUFFER_TOO_SMALL, without a terminator, when not
  // all fit: call again from the advanced position.
  QXRESULT convertToAZ(char* out, int32_t outLength, const QXWCHAR* encoding, int32_t* produced,
                       int32_t* position) const;
  // The whole text as terminated bytes; null on any failure.
  OwningArray<char> getBytesAZ(const QXWCHAR* encoding = nullptr) const;

 protected:
  // A buffer the string may switch to for `need` characters, or null.
  virtual StrBuf1* fastAllocBuffer(uint32_t need);

  // `encoder` is a CharToByteConverter.
  QXRESULT convertToA(char* out, int32_t outLength, void* encoder, int32_t* produced,
                      int32_t* position) const;

  // Drops the buffer in use and takes one reference on `buffer`.
  void attachBuffer(StrBuf1* buffer) noexcept;

  StrBuf1* m_buffer;
  int32_t m_offset;
  int32_t m_length;

 private:
  void switchTo(StrBuf1* buffer, const QXWCHAR* kept, int32_t keepCount);
  Str1& appendRaw(const QXWCHAR* text, int32_t n);
  QXRESULT mapCase(bool upper);
};

// Appends in small pieces with one capacity check per growth. The room is
// what is known free after the text: resync after changing the target by
// other means.
class QXCLASSES_API Str1::Appendor {
 public:
  Appendor(Str1& target, int32_t firstReserve = 0, int32_t growReserve = 0) noexcept
      : m_target(target), m_room(0), m_firstReserve(firstReserve), m_growReserve(growReserve) {}
  ~Appendor() = default;
  Appendor(const Appendor&) = delete;
  Appendor& operator=(const Appendor&) = delete;

  void resync() noexcept { m_room = 0; }
  bool used() const noexcept { return m_firstReserve == 0; }
  // Where n characters go; they are counted into the target's length.
  QXWCHAR* checkAvailable(int32_t n);
  // Grows for n more characters now.
  void setRemCap(int32_t n);
  void firstAppend(const QXWCHAR* text, int32_t n);
  void fastAppend(const QXWCHAR* text, int32_t n);
  void fastAppend(QXWCHAR ch);

  int32_t getRoom() const noexcept { return m_room; }

 private:
  void grow(int32_t n);

  Str1& m_target;
  int32_t m_room;
  int32_t m_firstReserve;
  int32_t m_growReserve;
};

// A heap block with a copy of the text.
class QXCLASSES_API Str1Copy : public Str1 {
 public:
  Str1Copy(const QXWCHAR* text, int32_t length = -1) { copy(text, length); }
  explicit Str1Copy(const String& text) { copy(text); }
  using Str1::operator=;
};

// A heap header over caller storage: writes go in place while they fit,
// to the heap beyond. The storage is written, so it must be writable.
class QXCLASSES_API Str1Wrap : public Str1 {
 public:
  // The text is what the storage already holds (length -1: up to its NUL).
  // A capacity above 24 bits throws qx::ResultException with E_INVALIDARG.
  Str1Wrap(QXWCHAR* storage, int32_t length, uint32_t capacity);
  using Str1::operator=;
};

// Base of the variants with a buffer inside the object. Such a string
// moves back into that buffer when a write must leave a shared or too
// small heap buffer and the text fits.
class QXCLASSES_API Str1Embedded : public Str1 {
 public:
  using Str1::operator=;

 protected:
  Str1Embedded() noexcept : m_embedded(nullptr) {}
  ~Str1Embedded() override;
  StrBuf1* fastAllocBuffer(uint32_t need) override;
  // Marks the embedded buffer static and makes it the one in use.
  void useEmbedded(StrBuf1* embedded) noexcept;

  StrBuf1* m_embedded;
};

// Caller storage held in an embedded buffer; heap beyond its capacity.
class QXCLASSES_API Str1Local : public Str1Embedded {
 public:
  // The text is what the storage already holds (length -1: up to its NUL).
  // A capacity above 24 bits throws qx::ResultException with E_INVALIDARG.
  Str1Local(QXWCHAR* storage, int32_t length, uint32_t capacity);
  // Two strings writing the same storage would overwrite each other.
  Str1Local(const Str1Local&) = delete;
  ~Str1Local() override;
  Str1Local& operator=(const Str1Local& other) noexcept {
    setTo(other);
    return *this;
  }
  using Str1::operator=;

 private:
  StrBuf1Wrap m_local;
};

// Read-only static text; the first write copies it to the heap.
class QXCLASSES_API Str1Static : public Str1Embedded {
 public:
  Str1Static(const QXWCHAR* text, int32_t length = -1);
  Str1Static(const Str1Static& other);
  ~Str1Static() override;
  Str1Static& operator=(const Str1Static& other) noexcept {
    setTo(other);
    return *this;
  }
  using Str1::operator=;

 private:
  StrBuf1Static m_static;
};

// An inline array of N characters; heap beyond it.
template <uint32_t N>
class Str1Fixed : public Str1Embedded {
 public:
  Str1Fixed() noexcept { useEmbedded(&m_fixed); }
  // Copies the characters: the other's inline array dies with it.
  Str1Fixed(const Str1Fixed& other) : Str1Fixed() { copy(other); }
  explicit Str1Fixed(const QXWCHAR* text, int32_t length = -1) : Str1Fixed() { copy(text, length); }
  ~Str1Fixed() override { reset(); }
  // Copies too, for the same reason.
  Str1Fixed& operator=(const Str1Fixed& other) {
    copy(other);
    return *this;
  }
  using Str1::operator=;

 private:
  StrBuf1Fixed<N> m_fixed;
};

}  // namespace qx

#endif  // QX_LANG_STR1_H
