// Char buffers: abstract base, growable heap buffer, read-only wrap.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <qx/lang/Exception.h>
#include <qx/util/CharBuffers.h>

const QXIID IID_IQXCharBuffer = {
    0x1F2639A2, 0x1EBC, 0x4E20, {0x85, 0x60, 0x0A, 0xA5, 0x9F, 0x8A, 0xCB, 0x39}};

namespace qx::util {

typedef char16_t Element;

// ---------------------------------------------------------------------------
// AbstractCharBuffer

AbstractCharBuffer::AbstractCharBuffer() noexcept = default;
AbstractCharBuffer::AbstractCharBuffer(const AbstractCharBuffer&) noexcept
    : Object(), ICharBuffer() {}
AbstractCharBuffer::~AbstractCharBuffer() = default;

QXRESULT AbstractCharBuffer::QueryInterface(QXREFIID iid, void** out) {
  return qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t AbstractCharBuffer::AddRef() { return ComObject::AddRef(); }
uint32_t AbstractCharBuffer::Release() { return ComObject::Release(); }

const qcom::InterfaceData* AbstractCharBuffer::GetComIntfMap() {
  static const qcom::InterfaceData table[] = {
      qcom::offsetRow(IID_IQXCharBuffer, qcom::interfaceOffset<ICharBuffer, AbstractCharBuffer>()),
      qcom::chainRow<Object>(), qcom::endRow()};
  return table;
}

int32_t AbstractCharBuffer::GetLength() const {
  try {
    return getLength();
  } catch (...) {
    return 0;
  }
}

const Element* AbstractCharBuffer::GetData() const {
  try {
    return getData();
  } catch (...) {
    return nullptr;
  }
}

QXBOOL16 AbstractCharBuffer::IsWritable() const {
  try {
    return isWritable() ? QX_TRUE16 : QX_FALSE16;
  } catch (...) {
    return QX_FALSE16;
  }
}

QXRESULT AbstractCharBuffer::GetReadLock(const Element** data) const {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  return callAtBoundary([&] { *data = getReadLock(); });
}

QXRESULT AbstractCharBuffer::ReleaseReadLock() const {
  return callAtBoundary([&] { releaseReadLock(); });
}

QXRESULT AbstractCharBuffer::GetWriteLock(int32_t minimumLength, Element** data) {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  return callAtBoundary([&] { *data = getWriteLock(minimumLength); });
}

QXRESULT AbstractCharBuffer::EnsureCapacity(int32_t capacity, Element** data) {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  return callAtBoundary([&] { *data = ensureCapacity(capacity); });
}

QXRESULT AbstractCharBuffer::ReleaseWriteLock(int32_t length) {
  return callAtBoundary([&] { releaseWriteLock(length); });
}

QXRESULT AbstractCharBuffer::FreeExtra() {
  return callAtBoundary([&] { freeExtra(); });
}

// ---------------------------------------------------------------------------
// RWCharBuffer

int32_t RWCharBuffer::adjustCapacity(int32_t n) {
  if (n <= 0) return 0;
  if (n > INT32_MAX - 15) throwResult(E_INVALIDARG);
  return (n + 15) & ~15;
}

void RWCharBuffer::allocBuffer(int32_t n) {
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

void RWCharBuffer::reallocBuffer(int32_t n) {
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

void RWCharBuffer::freeBuffer() noexcept {
  std::free(m_data);
  m_data = nullptr;
  m_capacity = 0;
  m_length = 0;
}

RWCharBuffer::RWCharBuffer() noexcept : m_data(nullptr), m_capacity(0), m_length(0) {}

RWCharBuffer::RWCharBuffer(int32_t capacity) : m_data(nullptr), m_capacity(0), m_length(0) {
  allocBuffer(capacity);
}

RWCharBuffer::RWCharBuffer(const Element* data, int32_t length, int32_t capacity)
    : m_data(nullptr), m_capacity(0), m_length(0) {
  allocBuffer(capacity > length ? capacity : length);
  if (length > 0) {
    std::memcpy(m_data, data, static_cast<size_t>(length) * sizeof(Element));
    m_length = length;
  }
}

RWCharBuffer::RWCharBuffer(const RWCharBuffer& other)
    : AbstractCharBuffer(other), m_data(nullptr), m_capacity(0), m_length(0) {
  allocBuffer(other.m_capacity);
  if (other.m_length > 0) {
    std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_length) * sizeof(Element));
    m_length = other.m_length;
  }
}

RWCharBuffer& RWCharBuffer::operator=(const RWCharBuffer& other) {
  if (this == &other) return *this;
  Element* data = getWriteLock(other.m_capacity);
  if (other.m_length > 0) {
    std::memcpy(data, other.m_data, static_cast<size_t>(other.m_length) * sizeof(Element));
  }
  releaseWriteLock(other.m_length);
  return *this;
}

RWCharBuffer::~RWCharBuffer() { freeBuffer(); }

int32_t RWCharBuffer::getLength() const { return m_length; }
const Element* RWCharBuffer::getData() const { return m_data; }
const Element* RWCharBuffer::getReadLock() const { return m_data; }
void RWCharBuffer::releaseReadLock() const {}
bool RWCharBuffer::isWritable() const { return true; }
Element* RWCharBuffer::getWriteLock(int32_t minimumLength) { return ensureCapacity(minimumLength); }

Element* RWCharBuffer::ensureCapacity(int32_t capacity) {
  if (m_capacity < capacity) reallocBuffer(capacity);
  return m_data;
}

void RWCharBuffer::releaseWriteLock(int32_t length) {
  // Past the capacity the length would describe memory the buffer does not
  // own.
  if (length > m_capacity) throwResult(E_INVALIDARG);
  if (length >= 0) m_length = length;
}

void RWCharBuffer::freeExtra() { reallocBuffer(m_length); }

int32_t RWCharBuffer::GetLength() const { return m_length; }
const Element* RWCharBuffer::GetData() const { return m_data; }
QXBOOL16 RWCharBuffer::IsWritable() const { return QX_TRUE16; }

// ---------------------------------------------------------------------------
// ROCharBuffer

ROCharBuffer::ROCharBuffer() noexcept : m_data(nullptr), m_length(0) {}
ROCharBuffer::ROCharBuffer(const Element* data, int32_t length, int32_t) noexcept
    : m_data(data), m_length(length) {}
ROCharBuffer::ROCharBuffer(const ROCharBuffer& other) noexcept
    : AbstractCharBuffer(other), m_data(other.m_data), m_length(other.m_length) {}
ROCharBuffer& ROCharBuffer::operator=(const ROCharBuffer& other) noexcept {
  m_data = other.m_data;
  m_length = other.m_length;
  return *this;
}
ROCharBuffer::~ROCharBuffer() = default;

int32_t ROCharBuffer::getLength() const { return m_length; }
const Element* ROCharBuffer::getData() const { return m_data; }
const Element* ROCharBuffer::getReadLock() const { return m_data; }
void ROCharBuffer::releaseReadLock() const {}
bool ROCharBuffer::isWritable() const { return false; }
Element* ROCharBuffer::getWriteLock(int32_t) { throw ReadOnlyException(); }
Element* ROCharBuffer::ensureCapacity(int32_t) { throw ReadOnlyException(); }
void ROCharBuffer::releaseWriteLock(int32_t) { throw ReadOnlyException(); }
void ROCharBuffer::freeExtra() {}

int32_t ROCharBuffer::GetLength() const { return m_length; }
const Element* ROCharBuffer::GetData() const { return m_data; }
QXRESULT ROCharBuffer::GetReadLock(const Element** data) const {
  if (data == nullptr) return E_POINTER;
  *data = m_data;
  return S_OK;
}
QXRESULT ROCharBuffer::ReleaseReadLock() const { return S_OK; }
QXBOOL16 ROCharBuffer::IsWritable() const { return QX_FALSE16; }
QXRESULT ROCharBuffer::GetWriteLock(int32_t, Element** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}
QXRESULT ROCharBuffer::EnsureCapacity(int32_t, Element** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}
QXRESULT ROCharBuffer::ReleaseWriteLock(int32_t) { return E_NOTIMPL; }
QXRESULT ROCharBuffer::FreeExtra() { return S_OK; }

}  // namespace qx::util
