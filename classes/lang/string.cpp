// qx::String: storage, construction, the char-buffer face with
// copy-on-write, sharing, assignment and the edit primitive.
#include <atomic>
#include <climits>
#include <cstring>
#include <typeinfo>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/BufferLock.h>

namespace qx {

using util::ICharBuffer;
using util::ROCharBuffer;
using util::RWCharBuffer;

namespace {

// A single unit that is only the terminator. Buffers wrapped around it have length 1, which
// GetLength reports as 0.
const QXWCHAR s_emptyText[1] = {0};

// The one read-only empty buffer that empty strings share while the
// library is loaded; null before its static initialisation and after
// unload (strings made then get a private one).
std::atomic<ICharBuffer*> s_sharedEmpty{nullptr};

// Holds one reference on the shared buffer from construction to destruction. Strings add their own
// references, so a string that outlives this object still has valid storage.
struct SharedEmptyBuffer {
  SharedEmptyBuffer() noexcept {
    try {
      ROCharBuffer* buffer = new ROCharBuffer(s_emptyText, 1);
      buffer->AddRef();
      s_sharedEmpty.store(buffer, std::memory_order_release);
    } catch (...) {
      // Out of memory while loading: every empty string gets its own.
    }
  }
  ~SharedEmptyBuffer() {
    // The pointer is cleared before the reference is dropped, so initEmpty cannot pick up a buffer
    // that this object has already let go; it sees null and makes a private one.
    ICharBuffer* buffer = s_sharedEmpty.exchange(nullptr, std::memory_order_acq_rel);
    if (buffer != nullptr) buffer->Release();
  }
};

// Built before, and destroyed after, the library's other static objects.
__attribute__((init_priority(101))) SharedEmptyBuffer s_sharedEmptyBuffer;

// A read-only view into another buffer's storage that keeps that buffer
// alive while the view exists.
class SubCharBuffer final : public ROCharBuffer {
 public:
  // The length passed in counts the terminator, as the length of a string's storage buffer does
  // throughout this code.
  SubCharBuffer(ICharBuffer* owner, const QXWCHAR* data, int32_t length)
      : ROCharBuffer(data, length), m_owner(owner) {}

 private:
  Reference<ICharBuffer> m_owner;
};

// A newly made buffer has no holder yet. The reference taken here is the one the string owns and
// gives back in its destructor or in adoptStorage.
ICharBuffer* withReference(util::AbstractCharBuffer* buffer) noexcept {
  buffer->AddRef();
  return buffer;
}

// Turns a text length into a buffer length with its terminator. The parameter is 64 bits wide so
// that the addition cannot wrap: 2147483646 is accepted and gives INT32_MAX, while 2147483647 is
// refused.
int32_t checkedPlusOne(int64_t n) {
  if (n + 1 > INT32_MAX) throwResult(E_INVALIDARG);
  return static_cast<int32_t>(n + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void String::initEmpty() {
  // The acquire load pairs with the release store in SharedEmptyBuffer, so a thread that sees the
  // pointer also sees the finished buffer.
  ICharBuffer* shared = s_sharedEmpty.load(std::memory_order_acquire);
  if (shared != nullptr) {
    shared->AddRef();
    m_buffer = shared;
  } else {
    m_buffer = withReference(new ROCharBuffer(s_emptyText, 1));
  }
}

void String::initWrap(const QXWCHAR* text, int32_t bufferLength) {
  m_buffer = withReference(new ROCharBuffer(text, bufferLength));
}

// The capacity counts units including the terminator and only ever enlarges the block: length 5
// with capacity 0 gives room for 6, with capacity 20 room for 20. A length of -1 measures the
// text, so callers must turn a null text into length 0 first. Length 0 with no capacity requested
// takes the shared empty buffer and allocates no text block.
void String::initCopy(const QXWCHAR* text, int32_t length, int32_t capacity, bool upper) {
  if (length == -1) length = static_cast<int32_t>(QXStrLenW_32(text));
  if (length < 0) length = 0;
  if (length == 0 && capacity <= 0) {
    initEmpty();
    return;
  }
  int32_t room = checkedPlusOne(length);
  if (capacity > room) room = capacity;
  RWCharBuffer* buffer = new RWCharBuffer(room);
  QXWCHAR* data = buffer->getWriteLock(room);
  if (length > 0) std::memcpy(data, text, static_cast<size_t>(length) * sizeof(QXWCHAR));
  data[length] = 0;
  buffer->releaseWriteLock(length + 1);
  // The call gets no length and relies on the terminator, so it must come after the terminator has
  // been written.
  if (upper) QXStrToUpperW(data);
  m_buffer = withReference(buffer);
}

String::String() : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) { initEmpty(); }

// Copying shares the buffer and costs one reference; the texts part when either string takes a
// write lock and copyOnWrite finds a second holder. The encoded bytes and the locked capacity
// belong to the one object and start afresh.
String::String(const String& other)
    : AbstractCharBuffer(other), m_buffer(other.m_buffer), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  m_buffer->AddRef();
}

String::String(const QXWCHAR* text, int32_t length, int32_t capacity)
    : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  if (length == -1 && text == nullptr) length = 0;
  initCopy(text, length, capacity, false);
}

String::String(AcquireMode mode, const QXWCHAR* text, int32_t length, int32_t capacity)
    : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  if (length == -1 && text == nullptr) length = 0;
  if (mode == AcquireWrap) {
    if (length == -1) length = static_cast<int32_t>(QXStrLenW_32(text));
    // A null text wraps the static empty text instead, so the storage still has a terminator to
    // point at.
    initWrap(text != nullptr ? text : s_emptyText, text != nullptr ? checkedPlusOne(length) : 1);
  } else {
    initCopy(text, length, capacity, mode == AcquireCopyUpper);
  }
}

String::String(AcquireMode mode, const String& source, int32_t start, int32_t end, int32_t capacity)
    : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  // Sharing takes the whole source buffer; the range and the capacity play no part in this mode.
  if (mode == AcquireShare) {
    source.m_buffer->AddRef();
    m_buffer = source.m_buffer;
    return;
  }
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(&source));
  int32_t length = lock.getLength();
  // The range is half open, and an end of -1 or past the text means the end of the text. With a
  // source of 10 units, start 4 and end -1 give n = 6 and, when wrapping, a view of 7 units; start
  // 4 and end 8 give n = 4 and a copy.
  if (end == -1 || end > length) end = length;
  if (start > end) start = end;
  int32_t n = end - start;
  if (n == 0 && capacity <= 0) {
    initEmpty();
  } else if (mode == AcquireWrap && end == length) {
    // A view that runs to the source's end is terminated by the source's
    // own terminator; it keeps the source's storage alive.
    m_buffer = withReference(new SubCharBuffer(source.m_buffer, lock.getData() + start, n + 1));
  } else {
    // A view that stops short would not be terminated: copy instead.
    initCopy(lock.getData() + start, n, capacity <= n ? n + 1 : capacity, mode == AcquireCopyUpper);
  }
  // Releasing the lock can throw, and a constructor that throws never runs the destructor. The
  // reference already stored in m_buffer has to be given back by hand or the buffer would leak.
  try {
    lock.release();
  } catch (...) {
    m_buffer->Release();
    throw;
  }
}

String::String(ICharBuffer* buffer) : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(buffer));
  initCopy(lock.getData(), lock.getLength(), lock.getLength() + 1, false);
  try {
    lock.release();
  } catch (...) {
    m_buffer->Release();
    throw;
  }
}

String::String(AcquireMode mode, ICharBuffer* buffer)
    : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  // The given buffer itself becomes the storage. Its length is then read as counting a terminator,
  // because GetLength takes one off.
  if (mode == AcquireShare) {
    buffer->AddRef();
    m_buffer = buffer;
    return;
  }
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(buffer));
  int32_t length = lock.getLength();
  if (mode == AcquireWrap) {
    // No reference on `buffer`: the caller keeps it alive, and it may be one
    // that nobody has referenced yet (taking and dropping one would delete it).
    m_buffer = withReference(new ROCharBuffer(lock.getData(), checkedPlusOne(length)));
  } else {
    initCopy(lock.getData(), length, length + 1, mode == AcquireCopyUpper);
  }
  try {
    lock.release();
  } catch (...) {
    m_buffer->Release();
    throw;
  }
}

String::String(const STRUCT_QX_STR_LIT_INFO& literal)
    : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  // Wraps the literal's own text without copying it; the added unit is the literal's terminator.
  initWrap(literal.text, static_cast<int32_t>(literal.length + 1));
}

String::String(QXWCHAR ch, int32_t count, int32_t capacity)
    : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  if (count <= 0 && capacity <= 0) {
    initEmpty();
    return;
  }
  if (count < 0) count = 0;
  int32_t room = checkedPlusOne(count);
  if (capacity > room) room = capacity;
  RWCharBuffer* buffer = new RWCharBuffer(room);
  QXWCHAR* data = buffer->getWriteLock(room);
  for (int32_t i = 0; i < count; ++i) data[i] = ch;
  data[count] = 0;
  buffer->releaseWriteLock(count + 1);
  m_buffer = withReference(buffer);
}

String::String(int32_t capacity) : m_buffer(nullptr), m_encodedBytes(nullptr), m_lockedCapacity(0) {
  // Here too the capacity includes the terminator, so 1 is the smallest block that can hold an
  // empty text.
  if (capacity < 1) {
    initEmpty();
    return;
  }
  RWCharBuffer* buffer = new RWCharBuffer(capacity);
  buffer->getWriteLock(1)[0] = 0;
  buffer->releaseWriteLock(1);
  m_buffer = withReference(buffer);
}

String::~String() {
  dropEncodedBytes();
  m_buffer->Release();
}

// ---------------------------------------------------------------------------
// Storage

void String::dropEncodedBytes() noexcept {
  util::IByteBuffer* bytes = m_encodedBytes;
  m_encodedBytes = nullptr;
  if (bytes != nullptr) bytes->Release();
}

// Takes over a reference the caller already owns, so callers add one or detach one first. The
// cached bytes go as well, since they encode the old text.
void String::adoptStorage(ICharBuffer* buffer) noexcept {
  ICharBuffer* old = m_buffer;
  m_buffer = buffer;
  old->Release();
  dropEncodedBytes();
}

void String::copyOnWrite(int32_t capacity) {
  // Release answers how many references remain, so adding one and dropping it reads the current
  // count. A sole holder may write in place, but only if the buffer is writable: a string wrapping
  // a literal through a read-only buffer is copied even when nobody shares it.
  m_buffer->AddRef();
  uint32_t holders = m_buffer->Release();
  if (holders <= 1 && m_buffer->IsWritable()) return;
  int32_t rawLength = m_buffer->GetLength();
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(m_buffer));
  Reference<RWCharBuffer> copy(new RWCharBuffer(lock.getData(), rawLength, capacity));
  // The lock is on the old buffer, which adoptStorage may destroy, so it must end first.
  lock.release();
  adoptStorage(copy.detach());
}

// ---------------------------------------------------------------------------
// Component face

int32_t String::GetLength() const {
  // The storage length counts the terminator: 6 stored units are a text of 5. An unset length of 0
  // is reported as 0, not -1.
  int32_t n = m_buffer->GetLength() - 1;
  return n < 0 ? 0 : n;
}

const QXWCHAR* String::GetData() const { return m_buffer->GetData(); }

QXRESULT String::GetReadLock(const QXWCHAR** data) const { return m_buffer->GetReadLock(data); }

QXRESULT String::ReleaseReadLock() const { return m_buffer->ReleaseReadLock(); }

// Writable even over read-only storage, because GetWriteLock moves the text to a private buffer
// when it has to.
QXBOOL16 String::IsWritable() const { return QX_TRUE16; }

QXRESULT String::GetWriteLock(int32_t minimumLength, QXWCHAR** data) {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  // Checking the size and copying the storage can throw, while this face answers with a result
  // code, so both run inside callAtBoundary.
  return callAtBoundary([&]() -> QXRESULT {
    int32_t room = checkedPlusOne(minimumLength < 0 ? 0 : minimumLength);
    dropEncodedBytes();
    copyOnWrite(room);
    QXRESULT hr = m_buffer->GetWriteLock(room, data);
    // Remembers how many units the writer may use, terminator included, so that ReleaseWriteLock
    // knows how far it may scan. A minimum of 10 records 11.
    if (QX_SUCCEEDED(hr)) m_lockedCapacity = room;
    return hr;
  });
}

QXRESULT String::EnsureCapacity(int32_t capacity, QXWCHAR** data) {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  if (capacity < 0) capacity = 0;
  if (capacity >= INT32_MAX) return E_INVALIDARG;
  // There is no copy-on-write here: call it only while holding the write lock, which has already
  // made the storage private. The block may move, so the caller must go on with the pointer
  // answered here.
  QXRESULT hr = m_buffer->EnsureCapacity(capacity + 1, data);
  if (QX_SUCCEEDED(hr) && capacity + 1 > m_lockedCapacity) m_lockedCapacity = capacity + 1;
  return hr;
}

QXRESULT String::ReleaseWriteLock(int32_t length) {
  // Bytes cached while the lock was held may predate the write.
  dropEncodedBytes();
  // Every path below ends the lock, so the recorded capacity is taken and reset at once.
  const int32_t known = m_lockedCapacity;
  m_lockedCapacity = 0;
  QXWCHAR* data = const_cast<QXWCHAR*>(m_buffer->GetData());
  if (length == -1 && data != nullptr) {
    // The writer's own terminator, looked for only where the buffer is
    // known to have room.
    size_t found = QXStrNLenW(data, static_cast<size_t>(known));
    // A result equal to the known room means no terminator was found, and length stays -1. With 11
    // units locked and a 0 at index 4, the text becomes 4 units long and the storage length 5.
    if (found < static_cast<size_t>(known)) length = static_cast<int32_t>(found);
  }
  if (length < 0 || length >= INT32_MAX) {
    // Keep the old text, terminated again. A scan that found no terminator
    // within the buffer, or a length no buffer can hold, is refused.
    const bool refused = length == -1 || length >= INT32_MAX;
    int32_t old = GetLength();
    // The buffer's length has not changed since the lock was taken, so the old length still marks
    // where the terminator belongs. It is written only inside the room known to be there.
    if (data != nullptr && old < known) data[old] = 0;
    QXRESULT hr = m_buffer->ReleaseWriteLock(-1);
    return refused ? E_INVALIDARG : hr;
  }
  QXWCHAR* room = nullptr;
  QXRESULT hr = m_buffer->EnsureCapacity(length + 1, &room);
  if (QX_FAILED(hr) || room == nullptr) {
    // The lock is given back on failure too, with -1 to leave the length as it was.
    m_buffer->ReleaseWriteLock(-1);
    return QX_FAILED(hr) ? hr : E_POINTER;
  }
  room[length] = 0;
  return m_buffer->ReleaseWriteLock(length + 1);
}

QXRESULT String::FreeExtra() {
  // Shrinking moves the block: never under the feet of other holders.
  m_buffer->AddRef();
  // With other holders nothing is freed, and that still counts as success.
  if (m_buffer->Release() > 1) return S_OK;
  return m_buffer->FreeExtra();
}

// ---------------------------------------------------------------------------
// Class face

int32_t String::getLength() const { return GetLength(); }
const QXWCHAR* String::getData() const { return GetData(); }

const QXWCHAR* String::getReadLock() const {
  const QXWCHAR* data = nullptr;
  checkResult(GetReadLock(&data));
  return data;
}

void String::releaseReadLock() const { checkResult(ReleaseReadLock()); }
bool String::isWritable() const { return true; }

// Goes through the component face, so both faces share one copy-on-write path and one record of
// the locked capacity.
QXWCHAR* String::getWriteLock(int32_t minimumLength) {
  QXWCHAR* data = nullptr;
  checkResult(GetWriteLock(minimumLength, &data));
  return data;
}

QXWCHAR* String::ensureCapacity(int32_t capacity) {
  QXWCHAR* data = nullptr;
  checkResult(EnsureCapacity(capacity, &data));
  return data;
}

void String::releaseWriteLock(int32_t length) { checkResult(ReleaseWriteLock(length)); }
void String::freeExtra() { checkResult(FreeExtra()); }

// ---------------------------------------------------------------------------
// Sharing and assignment

String& String::setAddRef(const String& other) {
  // Referencing the new buffer before adoptStorage drops the old one keeps it alive when both are
  // the same: the count goes from 1 to 2 and back to 1.
  other.m_buffer->AddRef();
  adoptStorage(other.m_buffer);
  return *this;
}

String& String::setTo(AcquireMode mode, const QXWCHAR* text, int32_t length) {
  if (mode == AcquireWrap) {
    if (length == -1) length = static_cast<int32_t>(QXStrLenW_32(text));
    adoptStorage(withReference(new ROCharBuffer(text, checkedPlusOne(length))));
    return *this;
  }
  replace(0, -1, text, length, 0);
  if (mode == AcquireCopyUpper) {
    util::BufferWriteLock lock(this, 0);
    // Works on this string's own storage after the copy, so the caller's text keeps its case.
    QXStrToUpperW(lock.getData());
    lock.release();
  }
  return *this;
}

String& String::setTo(AcquireMode mode, const String& source, int32_t start, int32_t end) {
  if (mode == AcquireShare) return setAddRef(source);
  if (mode == AcquireWrap) {
    // Same rules as the substring constructor.
    String view(AcquireWrap, source, start, end, 0);
    // The view is a local, but its buffer survives it because setAddRef takes a reference of its
    // own.
    return setAddRef(view);
  }
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(&source));
  int32_t length = lock.getLength();
  if (end == -1 || end > length) end = length;
  if (start > end) start = end;
  // The pointer lies in this string's own storage when both strings share a buffer; replace
  // detects that and sets the units aside first.
  setTo(mode, lock.getData() + start, end - start);
  lock.release();
  return *this;
}

String& String::operator=(const String& other) {
  if (this == &other) return *this;
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(&other));
  // Assignment copies the units, unlike the copy constructor and setAddRef, which share the
  // buffer.
  replace(0, -1, lock.getData(), lock.getLength(), 0);
  lock.release();
  return *this;
}

String& String::operator=(const QXWCHAR* text) { return replace(0, -1, text, -1, 0); }
String& String::operator=(QXWCHAR ch) { return replace(0, -1, ch, 1); }
String& String::setTo(const QXWCHAR* text, int32_t length) { return replace(0, -1, text, length, 0); }
String& String::setTo(QXWCHAR ch, int32_t count) { return replace(0, -1, ch, count); }

// ---------------------------------------------------------------------------
// The edit primitive

String& String::replace(int32_t position, int32_t count, const QXWCHAR* text, int32_t textLength,
                        int32_t textStart) {
  // Null text with length -1 inserts nothing, so assigning a null pointer empties the string.
  if (textLength == -1) textLength = text != nullptr ? static_cast<int32_t>(QXStrLenW_32(text)) : 0;
  if (textStart < 0) textStart = 0;
  if (textStart > textLength) textStart = textLength;
  // Only the part from textStart on is inserted: a length of 5 with a start of 2 inserts 3 units.
  int32_t inserted = textLength - textStart;
  const QXWCHAR* source = text + textStart;

  // Text out of this string's own storage would move under the edit.
  std::vector<QXWCHAR> own;
  const QXWCHAR* mine = m_buffer->GetData();
  int32_t raw = m_buffer->GetLength();
  if (inserted > 0 && mine != nullptr && source >= mine && source < mine + raw) {
    own.assign(source, source + inserted);
    source = own.data();
  }

  int32_t length = getLength();
  util::BufferWriteLock lock(this, 0);
  // A position of -1 or past the end appends, and a count of -1 or beyond the remainder removes up
  // to the end. Replacing 3 units at position 2 of "abcdef" with 5 new ones gives length 6 - 3 + 5
  // = 8 and a tail of 1: the "f" moves from index 5 to 7 and the new units fill 2 to 6.
  if (position == -1 || position > length) position = length;
  if (count == -1 || count > length - position) count = length - position;
  int64_t newLength64 = static_cast<int64_t>(length) - count + inserted;
  // The sum is formed in 64 bits. The margin of 2 is needed because newLength + 1 is requested
  // below and EnsureCapacity adds one more for the terminator.
  if (newLength64 + 2 > INT32_MAX) throwResult(E_INVALIDARG);
  int32_t newLength = static_cast<int32_t>(newLength64);
  QXWCHAR* data = ensureCapacity(newLength + 1);
  // Growing may have moved the block, so the lock must be told the new address.
  lock.setData(data);
  int32_t tail = length - position - count;
  // The tail moves before the new units are written, since a longer insertion would overwrite it.
  // The two ranges can overlap, hence memmove; with equal counts the tail is already in place.
  if (inserted != count && tail > 0) {
    std::memmove(data + position + inserted, data + position + count,
                 static_cast<size_t>(tail) * sizeof(QXWCHAR));
  }
  if (inserted > 0) std::memcpy(data + position, source, static_cast<size_t>(inserted) * sizeof(QXWCHAR));
  data[newLength] = 0;
  lock.setLength(newLength);
  lock.release();
  return *this;
}

// Same steps as the text form, but the unit arrives by value, so it cannot lie in storage that
// moves under the edit.
String& String::replace(int32_t position, int32_t count, QXWCHAR ch, int32_t repeat) {
  if (repeat < 0) repeat = 0;
  int32_t length = getLength();
  util::BufferWriteLock lock(this, 0);
  if (position == -1 || position > length) position = length;
  if (count == -1 || count > length - position) count = length - position;
  int64_t newLength64 = static_cast<int64_t>(length) - count + repeat;
  if (newLength64 + 2 > INT32_MAX) throwResult(E_INVALIDARG);
  int32_t newLength = static_cast<int32_t>(newLength64);
  QXWCHAR* data = ensureCapacity(newLength + 1);
  lock.setData(data);
  int32_t tail = length - position - count;
  if (repeat != count && tail > 0) {
    std::memmove(data + position + repeat, data + position + count,
                 static_cast<size_t>(tail) * sizeof(QXWCHAR));
  }
  for (int32_t i = 0; i < repeat; ++i) data[position + i] = ch;
  data[newLength] = 0;
  lock.setLength(newLength);
  lock.release();
  return *this;
}

String& String::replace(int32_t position, int32_t count, const String& text, int32_t textStart) {
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(&text));
  // The inserted text may be this very string; the pointer check in the called overload covers
  // that case.
  replace(position, count, lock.getData(), lock.getLength(), textStart);
  lock.release();
  return *this;
}

// ---------------------------------------------------------------------------
// Object

Object* String::clone() const {
  // Compares the exact dynamic type: copying an object of a derived class as a plain String would
  // lose its derived part, so that is refused.
  if (typeid(*this) != typeid(String)) throw CloneNotSupportedException();
  return new String(*this);
}

String String::toString() const { return String(*this); }

namespace {

int32_t orderOf(const String& a, const String& b) {
  util::BufferReadLock left(static_cast<const ICharBuffer*>(&a));
  util::BufferReadLock right(static_cast<const ICharBuffer*>(&b));
  int32_t n = left.getLength() < right.getLength() ? left.getLength() : right.getLength();
  const QXWCHAR* x = left.getData();
  const QXWCHAR* y = right.getData();
  // Used when one text is a prefix of the other, so the shorter sorts first: "abc" against "abcd"
  // gives -1. Otherwise the first differing unit decides, compared as an unsigned 16-bit value
  // with no regard to language. Only the sign of the result carries meaning.
  int32_t order = left.getLength() - right.getLength();
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) {
      order = static_cast<uint16_t>(x[i]) < static_cast<uint16_t>(y[i]) ? -1 : 1;
      break;
    }
  }
  right.release();
  left.release();
  return order;
}

}  // namespace

int32_t String::compareTo(const Object& other) const {
  if (this == &other) return 0;
  const String* text = dynamic_cast<const String*>(&other);
  if (text == nullptr) throw CastFailedException();
  return orderOf(*this, *text);
}

bool String::equals(const Object& other) const {
  if (this == &other) return true;
  const String* text = dynamic_cast<const String*>(&other);
  if (text == nullptr) return false;
  // Different lengths settle the answer before any lock is taken or unit compared.
  if (getLength() != text->getLength()) return false;
  return orderOf(*this, *text) == 0;
}

uint32_t String::hashCode() const { return hashCode(false); }

uint32_t String::hashCode(bool ignoreCase) const {
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(this));
  int32_t n = lock.getLength();
  const QXWCHAR* data = lock.getData();
  uint32_t hash = 0;
  if (n > 0) {
    // Long texts are sampled. Up to 63 units the step is 1; 64 units give step 2 and 32 samples,
    // 100 units give step 3 and 34 samples. Division rounds toward zero, so a length of 1 still
    // gives step 1. Texts that differ only in skipped units hash alike.
    int32_t step = (n - 32) / 32 + 1;
    for (int32_t i = 0; i < n; i += step) {
      QXWCHAR unit = ignoreCase ? QXToLowerW(data[i]) : data[i];
      // Unsigned arithmetic wraps by definition, so overflow is harmless. For "ab" this gives 97 *
      // 37 + 98 = 3687.
      hash = hash * 37u + static_cast<uint16_t>(unit);
    }
  }
  lock.release();
  return hash;
}

// ---------------------------------------------------------------------------
// Concatenation

String operator+(const String& left, const String& right) {
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(&left));
  String result(lock.getData(), lock.getLength(), lock.getLength() + right.getLength() + 1);
  lock.release();
  // Position -1 with count 0 appends and removes nothing. The result has its own storage, so
  // neither operand is changed.
  result.replace(-1, 0, right);
  return result;
}

String operator+(const String& left, const QXWCHAR* right) {
  int32_t n = right != nullptr ? static_cast<int32_t>(QXStrLenW_32(right)) : 0;
  util::BufferReadLock lock(static_cast<const ICharBuffer*>(&left));
  String result(lock.getData(), lock.getLength(), lock.getLength() + n + 1);
  lock.release();
  result.replace(-1, 0, right, n, 0);
  return result;
}

String operator+(const QXWCHAR* left, const String& right) {
  String result(left, -1, (left != nullptr ? static_cast<int32_t>(QXStrLenW_32(left)) : 0) +
                              right.getLength() + 1);
  result.replace(-1, 0, right);
  return result;
}

String operator+(QXWCHAR left, const String& right) {
  // A lone unit has no terminator after it, so its length is given as 1 and never measured.
  String result(&left, 1, 1 + right.getLength() + 1);
  result.replace(-1, 0, right);
  return result;
}

}  // namespace qx
