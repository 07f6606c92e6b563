// A window over a block of bytes: position, limit and capacity, with typed
// access in a chosen byte order. Request and reply blocks of the client
// libraries are built and parsed with it, so every access is checked
// against the limit: a reply from the wire must not steer a read outside
// the block.
#ifndef QX_IO_BYTEBUFFER_H
#define QX_IO_BYTEBUFFER_H

#include <bit>
#include <cstdint>
#include <cstring>

#include <qx/io/InputStream.h>
#include <qx/io/OutputStream.h>
#include <qx/lang/Exception.h>

enum ENUM_QX_ENDIAN : int32_t {
  QX_ENDIAN_LITTLE = 0,
  QX_ENDIAN_BIG = 1,
  // Stored as little-endian: callers ask for it so that their blocks are
  // little-endian, whatever the host is.
  QX_ENDIAN_NATIVE = 2,
};

namespace qx::io {

// The state both byte-buffer classes share: the fields, the checks and the
// typed loads and stores. Owned blocks carry a count, so copies of an
// owning buffer share the block and the last one frees it.
class QXCLASSES_API ByteWindow {
 public:
  ByteWindow() noexcept = default;
  ByteWindow(const ByteWindow& other) noexcept;
  ByteWindow& operator=(const ByteWindow& other) noexcept;
  ~ByteWindow();

  // Drops the owned block (if this was its last holder), then owns a new
  // one of `capacity` bytes; contents undefined.
  void allocate(uint32_t capacity);
  // Drops the owned block, then lies over caller memory.
  void wrap(uint8_t* data, uint32_t size) noexcept;
  void release() noexcept;

  // Stored order 0 keeps the bytes as little-endian, anything else reverses.
  bool swaps() const noexcept {
    if constexpr (std::endian::native == std::endian::little)
      return m_order != 0;
    else
      return m_order == 0;
  }

  void checkRange(uint32_t index, uint32_t size) const {
    if (size > m_limit || index > m_limit - size) throwRange();
  }
  void checkWritable() const {
    if (m_readOnly) throwReadOnly();
  }

  template <class U>
  U load(uint32_t index) const {
    checkRange(index, sizeof(U));
    U v;
    std::memcpy(&v, m_data + index, sizeof(U));
    return swaps() ? swap(v) : v;
  }
  template <class U>
  void store(uint32_t index, U v) {
    checkWritable();
    checkRange(index, sizeof(U));
    if (swaps()) v = swap(v);
    std::memcpy(m_data + index, &v, sizeof(U));
  }
  template <class U>
  U next() {
    U v = load<U>(m_position);
    m_position += sizeof(U);
    return v;
  }
  template <class U>
  void append(U v) {
    store<U>(m_position, v);
    m_position += sizeof(U);
  }

  // Clipped to the limit: min(n, limit - index), 0 when n is not positive
  // or the index lies at or past the limit.
  uint32_t span(uint32_t index, int32_t n) const noexcept {
    if (n <= 0 || index >= m_limit) return 0;
    uint32_t room = m_limit - index;
    return static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
  }
  int32_t bulkGet(uint32_t index, void* destination, int32_t n) const noexcept;
  int32_t bulkPut(uint32_t index, const void* source, int32_t n);
  // Relative copy between two windows; advances both.
  int32_t transfer(ByteWindow& source);

  void setPosition(uint32_t p);
  void setLimit(uint32_t l);

  int32_t readFrom(InputStream& in);
  int32_t readFully(InputStream& in);
  int32_t writeTo(OutputStream& out);

  // duplicate's copy of the whole block into `target`, which gets a new
  // owned block of the checked capacity.
  void duplicateInto(ByteWindow& target, bool readOnly, uint32_t newCapacity) const;
  void sliceInto(ByteWindow& target) const noexcept;

  bool sameBytes(const ByteWindow& other) const noexcept;
  int32_t compareBytes(const ByteWindow& other) const noexcept;
  uint32_t hash(bool signedBytes) const noexcept;

  [[noreturn]] static void throwRange();
  [[noreturn]] static void throwReadOnly();

  static uint8_t swap(uint8_t v) noexcept { return v; }
  static uint16_t swap(uint16_t v) noexcept { return __builtin_bswap16(v); }
  static uint32_t swap(uint32_t v) noexcept { return __builtin_bswap32(v); }
  static uint64_t swap(uint64_t v) noexcept { return __builtin_bswap64(v); }

  int32_t m_order = 0;
  uint32_t m_position = 0;
  uint32_t m_capacity = 0;
  uint32_t m_limit = 0;
  uint8_t* m_data = nullptr;
  bool m_owns = false;
  bool m_readOnly = false;
  // The counted holder of an owned block; null when nothing is owned.
  void* m_block = nullptr;
};

class QXCLASSES_API ByteBuffer : public Object {
 public:
  explicit ByteBuffer(uint32_t capacity, ENUM_QX_ENDIAN order = QX_ENDIAN_LITTLE, bool readOnly = false);
  ByteBuffer(signed char* data, uint32_t size, ENUM_QX_ENDIAN order, bool readOnly = false) noexcept;
  ByteBuffer(const signed char* data, uint32_t size, ENUM_QX_ENDIAN order) noexcept;
  // Shares an owned block with the source: the last of the two frees it.
  ByteBuffer(const ByteBuffer& other) noexcept;
  ByteBuffer& operator=(const ByteBuffer& other) noexcept;
  ~ByteBuffer() override;

  uint32_t getPosition() const noexcept { return m_w.m_position; }
  uint32_t getLimit() const noexcept { return m_w.m_limit; }
  uint32_t getCapacity() const noexcept { return m_w.m_capacity; }
  ENUM_QX_ENDIAN getOrder() const noexcept { return static_cast<ENUM_QX_ENDIAN>(m_w.m_order); }
  bool isReadOnly() const noexcept { return m_w.m_readOnly; }
  uint32_t remaining() const noexcept { return m_w.m_limit - m_w.m_position; }
  const signed char* getConstBuffer() const noexcept { return reinterpret_cast<const signed char*>(m_w.m_data); }
  signed char* getBuffer() {
    m_w.checkWritable();
    return reinterpret_cast<signed char*>(m_w.m_data);
  }

  void setPosition(uint32_t p) { m_w.setPosition(p); }
  void setLimit(uint32_t l) { m_w.setLimit(l); }
  void clear() noexcept {
    m_w.m_position = 0;
    m_w.m_limit = m_w.m_capacity;
  }
  void flip() noexcept {
    m_w.m_limit = m_w.m_position;
    m_w.m_position = 0;
  }
  void rewind() noexcept { m_w.m_position = 0; }
  // QX_ENDIAN_NATIVE: qx::UnsupportedOperationException.
  void setOrder(ENUM_QX_ENDIAN order);
  void setBuffer(signed char* data, uint32_t size, ENUM_QX_ENDIAN order, bool readOnly);
  void setBuffer(const signed char* data, uint32_t size, ENUM_QX_ENDIAN order);

  // Absolute access; the position stays.
  signed char get(uint32_t index) const { return static_cast<signed char>(m_w.load<uint8_t>(index)); }
  void put(uint32_t index, signed char b) { m_w.store<uint8_t>(index, static_cast<uint8_t>(b)); }
  int32_t get(uint32_t index, signed char* destination, int32_t n) const { return m_w.bulkGet(index, destination, n); }
  int32_t put(uint32_t index, const signed char* source, int32_t n) { return m_w.bulkPut(index, source, n); }
  int16_t getInt16(uint32_t index) const { return static_cast<int16_t>(m_w.load<uint16_t>(index)); }
  int32_t getInt32(uint32_t index) const { return static_cast<int32_t>(m_w.load<uint32_t>(index)); }
  int64_t getInt64(uint32_t index) const { return static_cast<int64_t>(m_w.load<uint64_t>(index)); }
  float getFloat(uint32_t index) const { return std::bit_cast<float>(m_w.load<uint32_t>(index)); }
  double getDouble(uint32_t index) const { return std::bit_cast<double>(m_w.load<uint64_t>(index)); }
  void putInt16(uint32_t index, int16_t v) { m_w.store(index, static_cast<uint16_t>(v)); }
  void putInt32(uint32_t index, int32_t v) { m_w.store(index, static_cast<uint32_t>(v)); }
  void putInt64(uint32_t index, int64_t v) { m_w.store(index, static_cast<uint64_t>(v)); }
  void putFloat(uint32_t index, float v) { m_w.store(index, std::bit_cast<uint32_t>(v)); }
  void putDouble(uint32_t index, double v) { m_w.store(index, std::bit_cast<uint64_t>(v)); }

  // Relative access at the position, which then advances.
  signed char get() { return static_cast<signed char>(m_w.next<uint8_t>()); }
  void put(signed char b) { m_w.append(static_cast<uint8_t>(b)); }
  int32_t get(signed char* destination, int32_t n) {
    int32_t count = m_w.bulkGet(m_w.m_position, destination, n);
    m_w.m_position += static_cast<uint32_t>(count);
    return count;
  }
  int32_t put(const signed char* source, int32_t n) {
    int32_t count = m_w.bulkPut(m_w.m_position, source, n);
    m_w.m_position += static_cast<uint32_t>(count);
    return count;
  }
  int32_t put(ByteBuffer& other) { return m_w.transfer(other.m_w); }
  int16_t getInt16() { return static_cast<int16_t>(m_w.next<uint16_t>()); }
  int32_t getInt32() { return static_cast<int32_t>(m_w.next<uint32_t>()); }
  int64_t getInt64() { return static_cast<int64_t>(m_w.next<uint64_t>()); }
  float getFloat() { return std::bit_cast<float>(m_w.next<uint32_t>()); }
  double getDouble() { return std::bit_cast<double>(m_w.next<uint64_t>()); }
  void putInt16(int16_t v) { m_w.append(static_cast<uint16_t>(v)); }
  void putInt32(int32_t v) { m_w.append(static_cast<uint32_t>(v)); }
  void putInt64(int64_t v) { m_w.append(static_cast<uint64_t>(v)); }
  void putFloat(float v) { m_w.append(std::bit_cast<uint32_t>(v)); }
  void putDouble(double v) { m_w.append(std::bit_cast<uint64_t>(v)); }

  int32_t readFrom(InputStream& in) { return m_w.readFrom(in); }
  int32_t readFully(InputStream& in) { return m_w.readFully(in); }
  int32_t writeTo(OutputStream& out) { return m_w.writeTo(out); }

  // A new owning copy of the whole block; newCapacity 0 keeps the capacity.
  Reference<ByteBuffer> duplicate(bool readOnly, uint32_t newCapacity) const;
  // The bytes from the position to the limit, not owned: this buffer's
  // block must outlive the slice.
  Reference<ByteBuffer> slice() const;

  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  uint32_t hashCode() const override;

 private:
  ByteBuffer() noexcept = default;
  ByteWindow m_w;
};

class QXCLASSES_API ByteBufferInputStream : public InputStream {
 public:
  explicit ByteBufferInputStream(ByteBuffer* buffer) noexcept;
  ~ByteBufferInputStream() override;

  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override;

 private:
  Reference<ByteBuffer> m_buffer;
};

class QXCLASSES_API ByteBufferOutputStream : public OutputStream {
 public:
  explicit ByteBufferOutputStream(ByteBuffer* buffer) noexcept;
  ~ByteBufferOutputStream() override;

  using OutputStream::write;
  // What does not fit is dropped and sets the overflow flag.
  void write(const signed char* data, int32_t length) override;
  int16_t Overflowed() const noexcept { return m_overflow; }

 private:
  Reference<ByteBuffer> m_buffer;
  int16_t m_overflow = 0;
};

}  // namespace qx::io

#endif  // QX_IO_BYTEBUFFER_H
