// The older byte buffer over the shared window.
#include <qx/io/CQXByteBuffer.h>

using qx::io::ByteWindow;

namespace {

// Native is little-endian: the callers ask for it so that their request
// blocks are little-endian.
int32_t storedOrder(CQXByteBuffer::ByteOrder order) noexcept {
  // ORDER_NATIVE is replaced before it is stored, so m_order receives a concrete order from every
  // constructor and setter here that takes one.
  return order == CQXByteBuffer::ORDER_NATIVE ? CQXByteBuffer::ORDER_LITTLE : static_cast<int32_t>(order);
}

}  // namespace

// Allocates a window of its own, whereas the two constructors below wrap memory that the caller
// supplies.
CQXByteBuffer::CQXByteBuffer(uint32_t capacity, ByteOrder order, bool readOnly) {
  m_w.allocate(capacity);
  m_w.m_order = storedOrder(order);
  m_w.m_readOnly = readOnly;
}

CQXByteBuffer::CQXByteBuffer(unsigned char* data, uint32_t size, ByteOrder order, bool readOnly) noexcept {
  m_w.wrap(data, size);
  m_w.m_order = storedOrder(order);
  m_w.m_readOnly = readOnly;
}

CQXByteBuffer::CQXByteBuffer(const unsigned char* data, uint32_t size, ByteOrder order) noexcept {
  // The window takes a mutable pointer, hence the const_cast. Setting m_readOnly in the same
  // constructor is what records that these bytes came in as const, so the two must stay together.
  m_w.wrap(const_cast<unsigned char*>(data), size);
  m_w.m_order = storedOrder(order);
  m_w.m_readOnly = true;
}

CQXByteBuffer::CQXByteBuffer(const CQXByteBuffer& other) noexcept : qx::Object(other), m_w(other.m_w) {}

CQXByteBuffer& CQXByteBuffer::operator=(const CQXByteBuffer& other) noexcept {
  m_w = other.m_w;
  return *this;
}

CQXByteBuffer::~CQXByteBuffer() = default;

void CQXByteBuffer::setOrder(ByteOrder order) { m_w.m_order = storedOrder(order); }

// Re-aims an existing object by setting the same three fields as the wrapping constructor; the
// const overload below forces read-only in the same way.
void CQXByteBuffer::setBuffer(unsigned char* data, uint32_t size, ByteOrder order, bool readOnly) {
  m_w.wrap(data, size);
  m_w.m_order = storedOrder(order);
  m_w.m_readOnly = readOnly;
}

void CQXByteBuffer::setBuffer(const unsigned char* data, uint32_t size, ByteOrder order) {
  m_w.wrap(const_cast<unsigned char*>(data), size);
  m_w.m_order = storedOrder(order);
  m_w.m_readOnly = true;
}

// The copy starts as a default-constructed buffer, and the window then fills in its state, subject
// to the requested read-only flag and capacity.
qx::Reference<CQXByteBuffer> CQXByteBuffer::duplicate(bool readOnly, uint32_t newCapacity) const {
  qx::Reference<CQXByteBuffer> copy(new CQXByteBuffer());
  m_w.duplicateInto(copy->m_w, readOnly, newCapacity);
  return copy;
}

qx::Reference<CQXByteBuffer> CQXByteBuffer::slice() const {
  qx::Reference<CQXByteBuffer> part(new CQXByteBuffer());
  m_w.sliceInto(part->m_w);
  return part;
}

int32_t CQXByteBuffer::compareTo(const qx::Object& other) const {
  if (&other == this) return 0;
  auto* o = dynamic_cast<const CQXByteBuffer*>(&other);
  // An ordering against another type has no meaningful answer, so it throws, while equals simply
  // returns false for the same argument.
  if (o == nullptr) throw qx::CastFailedException(qx::String(u"not a byte buffer"));
  return m_w.compareBytes(o->m_w);
}

bool CQXByteBuffer::equals(const qx::Object& other) const {
  if (&other == this) return true;
  auto* o = dynamic_cast<const CQXByteBuffer*>(&other);
  return o != nullptr && m_w.sameBytes(o->m_w);
}

// Equal buffers must hash alike, so a change to what sameBytes compares in equals needs a matching
// look at this hash.
uint32_t CQXByteBuffer::hashCode() const { return m_w.hash(false); }
