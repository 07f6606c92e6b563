// Byte buffers: abstract base, growable heap buffer, read-only wrap.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <qx/lang/Exception.h>
#include <qx/util/ByteBuffers.h>

const QXIID IID_IQXByteBuffer = {
    0xBD454BEB, 0xD847, 0x40F3, {0xAA, 0xBF, 0x30, 0x83, 0xAC, 0x2A, 0xC5, 0x4B}};

namespace qx::util {

typedef int8_t Element;

// ---------------------------------------------------------------------------
// AbstractByteBuffer

AbstractByteBuffer::AbstractByteBuffer() noexcept = default;
AbstractByteBuffer::AbstractByteBuffer(const AbstractByteBuffer&) noexcept
    : Object(), IByteBuffer() {}
AbstractByteBuffer::~AbstractByteBuffer() = default;

QXRESULT AbstractByteBuffer::QueryInterface(QXREFIID iid, void** out) {
  return qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t AbstractByteBuffer::AddRef() { return ComObject::AddRef(); }
uint32_t AbstractByteBuffer::Release() { return ComObject::Release(); }

const qcom::InterfaceData* AbstractByteBuffer::GetComIntfMap() {
  static const qcom::InterfaceData table[] = {
      qcom::offsetRow(IID_IQXByteBuffer, qcom::interfaceOffset<IByteBuffer, AbstractByteBuffer>()),
      qcom::chainRow<Object>(), qcom::endRow()};
  return table;
}

int32_t AbstractByteBuffer::GetLength() const {
  try {
    return getLength();
  } catch (...) {
    return 0;
  }
}

const Element* AbstractByteBuffer::GetData() const {
  try {
    return getData();
  } catch (...) {
    return nullptr;
  }
}

QXBOOL16 AbstractByteBuffer::IsWritable() const {
  try {
    return isWritable() ? QX_TRUE16 : QX_FALSE16;
  } catch (...) {
    return QX_FALSE16;
  }
}

QXRESULT AbstractByteBuffer::GetReadLock(const Element** data) const {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  return callAtBoundary([&] { *data = getReadLock(); });
}

QXRESULT AbstractByteBuffer::ReleaseReadLock() const {
  return callAtBoundary([&] { releaseReadLock(); });
}

QXRESULT AbstractByteBuffer::GetWriteLock(int32_t minimumLength, Element** data) {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  return callAtBoundary([&] { *data = getWriteLock(minimumLength); });
}

QXRESULT AbstractByteBuffer::EnsureCapacity(int32_t capacity, Element** data) {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  return callAtBoundary([&] { *data = ensureCapacity(capacity); });
}

QXRESULT AbstractByteBuffer::ReleaseWriteLock(int32_t length) {
  return callAtBoundary([&] { releaseWriteLock(length); });
}

QXRESULT AbstractByteBuffer::FreeExtra() {
  return callAtBoundary([&] { freeExtra(); });
}

// ---------------------------------------------------------------------------
// RWByteBuffer

int32_t RWByteBuffer::adjustCapacity(int32_t n) {
  if (n <= 0) return 0;
  if (n > INT32_MAX - 15) throwResult(E_INVALIDARG);
  return (n + 15) & ~15;
}

void RWByteBuffer::allocBuffer(int32_t n) {
  int32_t capacity = adjustCapacity(n);
  if (capacity == 0) {
    m_data = nullptr;
    m_capacity = 0;
    return;
  }
  void* block = std::malloc(static_cast<size_t>(capacity) * sizeof(Element));
  if (block == nullptr) throw std::bad_alloc();
  m_data = static_cast<Element*>(block);
  m_capacity = capacity;
}

void RWByteBuffer::reallocBuffer(int32_t n) {
  if (n <= 0) {
    freeBuffer();
    return;
  }
  int32_t capacity = adjustCapacity(n);
  if (capacity == m_capacity) return;
  void* block = std::realloc(m_data, static_cast<size_t>(capacity) * sizeof(Element));
  if (block == nullptr) throw std::bad_alloc();
  m_data = static_cast<Element*>(block);
  m_capacity = capacity;
  if (m_length > m_capacity) m_length = m_capacity;
}

void RWByteBuffer::freeBuffer() noexcept {
  std::free(m_data);
  m_data = nullptr;
  m_capacity = 0;
  m_length = 0;
}

RWByteBuffer::RWByteBuffer() noexcept : m_data(nullptr), m_capacity(0), m_length(0) {}

RWByteBuffer::RWByteBuffer(int32_t capacity) : m_data(nullptr), m_capacity(0), m_length(0) {
  allocBuffer(capacity);
}

RWByteBuffer::RWByteBuffer(const Element* data, int32_t length, int32_t capacity)
    : m_data(nullptr), m_capacity(0), m_length(0) {
  allocBuffer(capacity > length ? capacity : length);
  if (length > 0) {
    std::memcpy(m_data, data, static_cast<size_t>(length) * sizeof(Element));
    m_length = length;
  }
}

RWByteBuffer::RWByteBuffer(const RWByteBuffer& other)
    : AbstractByteBuffer(other), m_data(nullptr), m_capacity(0), m_length(0) {
  allocBuffer(other.m_capacity);
  if (other.m_length > 0) {
    std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_length) * sizeof(Element));
    m_length = other.m_length;
  }
}

RWByteBuffer& RWByteBuffer::operator=(const RWByteBuffer& other) {
  if (this == &other) return *this;
  Element* data = getWriteLock(other.m_capacity);
  if (other.m_length > 0) {
    std::memcpy(data, other.m_data, static_cast<size_t>(other.m_length) * sizeof(Element));
  }
  releaseWriteLock(other.m_length);
  return *this;
}

RWByteBuffer::~RWByteBuffer() { freeBuffer(); }

int32_t RWByteBuffer::getLength() const { return m_length; }
const Element* RWByteBuffer::getData() const { return m_data; }
const Element* RWByteBuffer::getReadLock() const { return m_data; }
void RWByteBuffer::releaseReadLock() const {}
bool RWByteBuffer::isWritable() const { return true; }
Element* RWByteBuffer::getWriteLock(int32_t minimumLength) { return ensureCapacity(minimumLength); }

Element* RWByteBuffer::ensureCapacity(int32_t capacity) {
  if (m_capacity < capacity) reallocBuffer(capacity);
  return m_data;
}

void RWByteBuffer::releaseWriteLock(int32_t length) {
  // Past the capacity the length would describe memory the buffer does not
  // own.
  if (length > m_capacity) throwResult(E_INVALIDARG);
  if (length >= 0) m_length = length;
}

void RWByteBuffer::freeExtra() { reallocBuffer(m_length); }

int32_t RWByteBuffer::GetLength() const { return m_length; }
const Element* RWByteBuffer::GetData() const { return m_data; }
QXBOOL16 RWByteBuffer::IsWritable() const { return QX_TRUE16; }

// ---------------------------------------------------------------------------
// ROByteBuffer

ROByteBuffer::ROByteBuffer() noexcept : m_data(nullptr), m_length(0) {}
ROByteBuffer::ROByteBuffer(const Element* data, int32_t length, int32_t) noexcept
    : m_data(data), m_length(length) {}
ROByteBuffer::ROByteBuffer(const ROByteBuffer& other) noexcept
    : AbstractByteBuffer(other), m_data(other.m_data), m_length(other.m_length) {}
ROByteBuffer& ROByteBuffer::operator=(const ROByteBuffer& other) noexcept {
  m_data = other.m_data;
  m_length = other.m_length;
  return *this;
}
ROByteBuffer::~ROByteBuffer() = default;

int32_t ROByteBuffer::getLength() const { return m_length; }
const Element* ROByteBuffer::getData() const { return m_data; }
const Element* ROByteBuffer::getReadLock() const { return m_data; }
void ROByteBuffer::releaseReadLock() const {}
bool ROByteBuffer::isWritable() const { return false; }
Element* ROByteBuffer::getWriteLock(int32_t) { throw ReadOnlyException(); }
Element* ROByteBuffer::ensureCapacity(int32_t) { throw ReadOnlyException(); }
void ROByteBuffer::releaseWriteLock(int32_t) { throw ReadOnlyException(); }
void ROByteBuffer::freeExtra() {}

int32_t ROByteBuffer::GetLength() const { return m_length; }
const Element* ROByteBuffer::GetData() const { return m_data; }
QXRESULT ROByteBuffer::GetReadLock(const Element** data) const {
  if (data == nullptr) return E_POINTER;
  *data = m_data;
  return S_OK;
}
QXRESULT ROByteBuffer::ReleaseReadLock() const { return S_OK; }
QXBOOL16 ROByteBuffer::IsWritable() const { return QX_FALSE16; }
QXRESULT ROByteBuffer::GetWriteLock(int32_t, Element** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}
QXRESULT ROByteBuffer::EnsureCapacity(int32_t, Element** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}
QXRESULT ROByteBuffer::ReleaseWriteLock(int32_t) { return E_NOTIMPL; }
QXRESULT ROByteBuffer::FreeExtra() { return S_OK; }

}  // namespace qx::util
