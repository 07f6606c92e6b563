// The older generation of the byte buffer, on which the client libraries
// build their request and reply blocks. Same fields and operations as
// qx::io::ByteBuffer, over unsigned bytes; a native order is stored as
// little-endian wherever an order enters.
#ifndef QX_IO_CQXBYTEBUFFER_H
#define QX_IO_CQXBYTEBUFFER_H

#include <qx/io/ByteBuffer.h>

class QXCLASSES_API CQXByteBuffer : public qx::Object {
 public:
  enum ByteOrder : int32_t {
    ORDER_LITTLE = 0,
    ORDER_BIG = 1,
    ORDER_NATIVE = 2,
  };

  explicit CQXByteBuffer(uint32_t capacity, ByteOrder order = ORDER_LITTLE, bool readOnly = false);
  CQXByteBuffer(unsigned char* data, uint32_t size, ByteOrder order, bool readOnly = false) noexcept;
  CQXByteBuffer(const unsigned char* data, uint32_t size, ByteOrder order) noexcept;
  // Shares an owned block with the source: the last of the two frees it.
  CQXByteBuffer(const CQXByteBuffer& other) noexcept;
  CQXByteBuffer& operator=(const CQXByteBuffer& other) noexcept;
  ~CQXByteBuffer() override;

  uint32_t getPosition() const noexcept { return m_w.m_position; }
  uint32_t getLimit() const noexcept { return m_w.m_limit; }
  uint32_t getCapacity() const noexcept { return m_w.m_capacity; }
  ByteOrder getOrder() const noexcept { return static_cast<ByteOrder>(m_w.m_order); }
  bool isReadOnly() const noexcept { return m_w.m_readOnly; }
  uint32_t remaining() const noexcept { return m_w.m_limit - m_w.m_position; }
  const unsigned char* getConstBuffer() const noexcept { return reinterpret_cast<const unsigned char*>(m_w.m_data); }
  unsigned char* getBuffer() {
    m_w.checkWritable();
    return reinterpret_cast<unsigned char*>(m_w.m_data);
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
  // ORDER_NATIVE is stored as ORDER_LITTLE, here as wherever an order enters.
  void setOrder(ByteOrder order);
  void setBuffer(unsigned char* data, uint32_t size, ByteOrder order, bool readOnly);
  void setBuffer(const unsigned char* data, uint32_t size, ByteOrder order);

  // Absolute access; the position stays.
  unsigned char get(uint32_t index) const { return static_cast<unsigned char>(m_w.load<uint8_t>(index)); }
  void put(uint32_t index, unsigned char b) { m_w.store<uint8_t>(index, static_cast<uint8_t>(b)); }
  int32_t get(uint32_t index, unsigned char* destination, int32_t n) const { return m_w.bulkGet(index, destination, n); }
  int32_t put(uint32_t index, const unsigned char* source, int32_t n) { return m_w.bulkPut(index, source, n); }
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
  unsigned char get() { return static_cast<unsigned char>(m_w.next<uint8_t>()); }
  void put(unsigned char b) { m_w.append(static_cast<uint8_t>(b)); }
  int32_t get(unsigned char* destination, int32_t n) {
    int32_t count = m_w.bulkGet(m_w.m_position, destination, n);
    m_w.m_position += static_cast<uint32_t>(count);
    return count;
  }
  int32_t put(const unsigned char* source, int32_t n) {
    int32_t count = m_w.bulkPut(m_w.m_position, source, n);
    m_w.m_position += static_cast<uint32_t>(count);
    return count;
  }
  int32_t put(CQXByteBuffer& other) { return m_w.transfer(other.m_w); }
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

  int32_t readFrom(qx::io::InputStream& in) { return m_w.readFrom(in); }
  int32_t readFully(qx::io::InputStream& in) { return m_w.readFully(in); }
  int32_t writeTo(qx::io::OutputStream& out) { return m_w.writeTo(out); }

  // A new owning copy of the whole block; newCapacity 0 keeps the capacity.
  qx::Reference<CQXByteBuffer> duplicate(bool readOnly, uint32_t newCapacity) const;
  // The bytes from the position to the limit, not owned: this buffer's
  // block must outlive the slice.
  qx::Reference<CQXByteBuffer> slice() const;

  int32_t compareTo(const qx::Object& other) const override;
  bool equals(const qx::Object& other) const override;
  uint32_t hashCode() const override;

 private:
  CQXByteBuffer() noexcept = default;
  qx::io::ByteWindow m_w;
};

#endif  // QX_IO_CQXBYTEBUFFER_H
