// The byte-buffer window shared by qx::io::ByteBuffer and CQXByteBuffer,
// and qx::io::ByteBuffer itself with its two streams.
#include <qx/io/ByteBuffer.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>

namespace qx::io {

namespace {

// Header of an owned block; the bytes follow it.
struct alignas(16) Block {
  std::atomic<uint32_t> refs;
};

// The alignment makes the size of Block a multiple of 16, so the bytes after it start on the same
// alignment as the header.
uint8_t* bytesOf(Block* b) noexcept { return reinterpret_cast<uint8_t*>(b + 1); }

// Accepts null, which is what a window over borrowed memory holds. The acquire-release decrement
// makes writes by other owners visible to the thread that frees. The block came from malloc and
// placement new, hence the explicit destructor and free.
void releaseBlock(void* p) noexcept {
  auto* b = static_cast<Block*>(p);
  if (b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    std::free(b);
  }
}

// The count starts at 1 for the caller. The bytes are not cleared.
Block* newBlock(uint32_t capacity) {
  void* p = std::malloc(sizeof(Block) + capacity);
  if (p == nullptr) throw OutOfMemoryException();
  return new (p) Block{1};
}

int32_t clipToInt(uint32_t n) noexcept { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

// A copy shares the bytes but has its own position, limit, order and read-only flag, so a write
// through one window shows in the other. For borrowed memory there is no block to count, and only
// the pointer is copied.
ByteWindow::ByteWindow(const ByteWindow& other) noexcept
    : m_order(other.m_order),
      m_position(other.m_position),
      m_capacity(other.m_capacity),
      m_limit(other.m_limit),
      m_data(other.m_data),
      m_owns(other.m_owns),
      m_readOnly(other.m_readOnly),
      m_block(other.m_block) {
  if (m_block != nullptr) static_cast<Block*>(m_block)->refs.fetch_add(1, std::memory_order_relaxed);
}

ByteWindow& ByteWindow::operator=(const ByteWindow& other) noexcept {
  if (this == &other) return *this;
  if (other.m_block != nullptr) static_cast<Block*>(other.m_block)->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  m_order = other.m_order;
  m_position = other.m_position;
  m_capacity = other.m_capacity;
  m_limit = other.m_limit;
  m_data = other.m_data;
  m_owns = other.m_owns;
  m_readOnly = other.m_readOnly;
  m_block = other.m_block;
  return *this;
}

ByteWindow::~ByteWindow() { release(); }

// Leaves m_data and the sizes as they were; the callers that go on using the window set them right
// afterwards.
void ByteWindow::release() noexcept {
  releaseBlock(m_block);
  m_block = nullptr;
  m_owns = false;
}

// The new block is obtained first, so running out of memory leaves the window unchanged. Byte
// order and the read-only flag are not touched here; callers set them.
void ByteWindow::allocate(uint32_t capacity) {
  Block* b = newBlock(capacity);
  release();
  m_block = b;
  m_owns = true;
  m_data = bytesOf(b);
  m_capacity = m_limit = capacity;
  m_position = 0;
}

// Borrows the memory: it is never freed here and must outlive the window and its copies. Any owned
// block is given up first.
void ByteWindow::wrap(uint8_t* data, uint32_t size) noexcept {
  release();
  m_data = data;
  m_capacity = m_limit = size;
  m_position = 0;
}

int32_t ByteWindow::bulkGet(uint32_t index, void* destination, int32_t n) const noexcept {
  uint32_t count = span(index, n);
  if (count != 0) std::memcpy(destination, m_data + index, count);
  return static_cast<int32_t>(count);
}

// The position stays where it is. memmove is used because the source may overlap this window's own
// bytes.
int32_t ByteWindow::bulkPut(uint32_t index, const void* source, int32_t n) {
  checkWritable();
  uint32_t count = span(index, n);
  if (count != 0) std::memmove(m_data + index, source, count);
  return static_cast<int32_t>(count);
}

// Copies from the source's position to this one's, as much as both sides allow: with room for 10
// and 4 available, 4 bytes move and both positions advance by 4. Two windows may share a block, so
// the ranges can overlap.
int32_t ByteWindow::transfer(ByteWindow& source) {
  checkWritable();
  uint32_t room = m_limit > m_position ? m_limit - m_position : 0;
  uint32_t avail = source.m_limit > source.m_position ? source.m_limit - source.m_position : 0;
  uint32_t count = room < avail ? room : avail;
  if (count > INT32_MAX) count = INT32_MAX;
  if (count != 0) std::memmove(m_data + m_position, source.m_data + source.m_position, count);
  m_position += count;
  source.m_position += count;
  return static_cast<int32_t>(count);
}

// A position equal to the limit is valid and means that nothing remains.
void ByteWindow::setPosition(uint32_t p) {
  if (p > m_limit) throwRange();
  m_position = p;
}

// The position is not pulled back, so it can end up beyond a lowered limit. That is why other
// methods compare the two before subtracting, which in unsigned arithmetic would wrap.
void ByteWindow::setLimit(uint32_t l) {
  if (l > m_capacity) throwRange();
  m_limit = l;
}

int32_t ByteWindow::readFrom(InputStream& in) {
  // A full window answers 0 before the read-only check, so 0 can mean either no room or nothing
  // from the stream.
  if (m_position >= m_limit) return 0;
  checkWritable();
  int32_t n = in.read(reinterpret_cast<signed char*>(m_data + m_position), clipToInt(m_limit - m_position));
  if (n <= 0) return 0;
  // A stream claiming more than it was offered must not move us past the limit.
  uint32_t count = static_cast<uint32_t>(n) < m_limit - m_position ? static_cast<uint32_t>(n) : m_limit - m_position;
  m_position += count;
  return static_cast<int32_t>(count);
}

int32_t ByteWindow::readFully(InputStream& in) {
  // A window can be larger than INT32_MAX and one readFrom is clipped to that, so the sum is kept
  // in 64 bits and clipped only on return.
  int64_t total = 0;
  while (m_position < m_limit) {
    int32_t n = readFrom(in);
    if (n <= 0) break;
    total += n;
  }
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// Sends at most INT32_MAX bytes in one call, so a larger window needs several. The position moves
// only after the stream returns; if it throws, the bytes still count as remaining.
int32_t ByteWindow::writeTo(OutputStream& out) {
  uint32_t count = m_limit > m_position ? m_limit - m_position : 0;
  int32_t n = clipToInt(count);
  out.write(reinterpret_cast<const signed char*>(m_data + m_position), n);
  m_position += static_cast<uint32_t>(n);
  return n;
}

// Copies the whole capacity, whatever the source's position and limit. A new capacity of 0 keeps
// the size and a smaller one is refused. Growing 10 to 16 leaves the limit at 10, in front of the
// uninitialised bytes. The target must be another window, since allocate replaces its bytes before
// the copy.
void ByteWindow::duplicateInto(ByteWindow& target, bool readOnly, uint32_t newCapacity) const {
  if (newCapacity != 0 && newCapacity < m_capacity) throwRange();
  uint32_t capacity = newCapacity == 0 ? m_capacity : newCapacity;
  target.allocate(capacity);
  if (m_capacity != 0) std::memcpy(target.m_data, m_data, m_capacity);
  target.m_order = m_order;
  target.m_readOnly = readOnly;
  target.m_position = 0;
  target.m_limit = newCapacity > m_capacity ? m_capacity : capacity;
}

// The slice points into this window's memory and takes no reference on the block, so the source
// bytes must be kept alive for as long as the slice is used.
void ByteWindow::sliceInto(ByteWindow& target) const noexcept {
  uint32_t size = m_limit > m_position ? m_limit - m_position : 0;
  target.wrap(m_data + m_position, size);
  target.m_order = m_order;
  target.m_readOnly = m_readOnly;
}

// Compares full capacities; position, limit and byte order play no part.
bool ByteWindow::sameBytes(const ByteWindow& other) const noexcept {
  return m_capacity == other.m_capacity && (m_capacity == 0 || std::memcmp(m_data, other.m_data, m_capacity) == 0);
}

// Size decides before content: a single 0xFF sorts before two zero bytes. Equal sizes compare as
// unsigned bytes.
int32_t ByteWindow::compareBytes(const ByteWindow& other) const noexcept {
  if (other.m_capacity < m_capacity) return 1;
  if (other.m_capacity > m_capacity) return -1;
  if (m_capacity == 0) return 0;
  int c = std::memcmp(m_data, other.m_data, m_capacity);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint32_t ByteWindow::hash(bool signedBytes) const noexcept {
  // Below 64 bytes every byte counts; larger windows are sampled. A capacity of 100 gives (68 >>
  // 5) + 1 = 3, so 34 bytes are hashed. Only capacity and content enter, so windows equal under
  // sameBytes hash alike.
  uint32_t step = m_capacity < 32 ? 1 : ((m_capacity - 32) >> 5) + 1;
  uint32_t h = 0;
  // The index is 64 bits wide so that adding the step cannot wrap near the largest capacity.
  for (uint64_t i = 0; i < m_capacity; i += step) {
    uint32_t b = signedBytes ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(m_data[i])))
                             : static_cast<uint32_t>(m_data[i]);
    h = h * 37u + b;
  }
  return h;
}

void ByteWindow::throwRange() { throw RangeErrorException(String(u"byte buffer index out of range")); }

void ByteWindow::throwReadOnly() { throw ReadOnlyException(String(u"byte buffer is read-only")); }

// ---------------------------------------------------------------------------

namespace {

// Native is little-endian here, as the callers that ask for it expect.
int32_t storedOrder(ENUM_QX_ENDIAN order) noexcept {
  return order == QX_ENDIAN_NATIVE ? QX_ENDIAN_LITTLE : static_cast<int32_t>(order);
}

}  // namespace

ByteBuffer::ByteBuffer(uint32_t capacity, ENUM_QX_ENDIAN order, bool readOnly) {
  m_w.allocate(capacity);
  m_w.m_order = storedOrder(order);
  m_w.m_readOnly = readOnly;
}

ByteBuffer::ByteBuffer(signed char* data, uint32_t size, ENUM_QX_ENDIAN order, bool readOnly) noexcept {
  m_w.wrap(reinterpret_cast<uint8_t*>(data), size);
  m_w.m_order = storedOrder(order);
  m_w.m_readOnly = readOnly;
}

ByteBuffer::ByteBuffer(const signed char* data, uint32_t size, ENUM_QX_ENDIAN order) noexcept {
  m_w.wrap(reinterpret_cast<uint8_t*>(const_cast<signed char*>(data)), size);
  m_w.m_order = storedOrder(order);
  // The const was cast away to fit the window, so this flag is what makes checkWritable guard the
  // caller's bytes.
  m_w.m_readOnly = true;
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) noexcept : Object(other), m_w(other.m_w) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) noexcept {
  // Only the window is assigned, sharing any owned block; the Object base keeps its own state.
  m_w = other.m_w;
  return *this;
}

ByteBuffer::~ByteBuffer() = default;

// Native order is refused here, whereas the constructors store it as little-endian.
void ByteBuffer::setOrder(ENUM_QX_ENDIAN order) {
  if (order == QX_ENDIAN_NATIVE)
    throw UnsupportedOperationException(String(u"native byte order cannot be set"));
  m_w.m_order = order;
}

void ByteBuffer::setBuffer(signed char* data, uint32_t size, ENUM_QX_ENDIAN order, bool readOnly) {
  m_w.wrap(reinterpret_cast<uint8_t*>(data), size);
  setOrder(order);
  m_w.m_readOnly = readOnly;
}

void ByteBuffer::setBuffer(const signed char* data, uint32_t size, ENUM_QX_ENDIAN order) {
  bool wasReadOnly = m_w.m_readOnly;
  m_w.m_readOnly = true;
  m_w.wrap(reinterpret_cast<uint8_t*>(const_cast<signed char*>(data)), size);
  if (order == QX_ENDIAN_NATIVE) {
    m_w.m_readOnly = wasReadOnly;
    throw UnsupportedOperationException(String(u"native byte order cannot be set"));
  }
  m_w.m_order = order;
}

// Unlike the copy constructor, this gives the result its own bytes, so later writes on either side
// stay separate.
Reference<ByteBuffer> ByteBuffer::duplicate(bool readOnly, uint32_t newCapacity) const {
  Reference<ByteBuffer> copy(new ByteBuffer());
  m_w.duplicateInto(copy->m_w, readOnly, newCapacity);
  return copy;
}

Reference<ByteBuffer> ByteBuffer::slice() const {
  Reference<ByteBuffer> part(new ByteBuffer());
  m_w.sliceInto(part->m_w);
  return part;
}

int32_t ByteBuffer::compareTo(const Object& other) const {
  if (&other == this) return 0;
  auto* o = dynamic_cast<const ByteBuffer*>(&other);
  if (o == nullptr) throw CastFailedException(String(u"not a byte buffer"));
  return m_w.compareBytes(o->m_w);
}

bool ByteBuffer::equals(const Object& other) const {
  if (&other == this) return true;
  auto* o = dynamic_cast<const ByteBuffer*>(&other);
  return o != nullptr && m_w.sameBytes(o->m_w);
}

uint32_t ByteBuffer::hashCode() const { return m_w.hash(true); }

// ---------------------------------------------------------------------------

ByteBufferInputStream::ByteBufferInputStream(ByteBuffer* buffer) noexcept : m_buffer(buffer) {}

ByteBufferInputStream::~ByteBufferInputStream() = default;

int32_t ByteBufferInputStream::read(signed char* buffer, int32_t length) {
  // The end is tested before the length, so an exhausted buffer answers -1 even to a request for
  // no bytes.
  if (m_buffer->remaining() == 0) return -1;
  if (length <= 0) return 0;
  return m_buffer->get(buffer, length);
}

ByteBufferOutputStream::ByteBufferOutputStream(ByteBuffer* buffer) noexcept : m_buffer(buffer) {}

ByteBufferOutputStream::~ByteBufferOutputStream() = default;

void ByteBufferOutputStream::write(const signed char* data, int32_t length) {
  if (length <= 0) return;
  // A short put is not thrown but recorded, and later writes that fit do not clear the mark.
  if (m_buffer->put(data, length) < length) m_overflow = 1;
}

}  // namespace qx::io
