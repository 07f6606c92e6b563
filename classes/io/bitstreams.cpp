/*
 * Reads and writes fields of 1 to 32 bits over a byte stream, highest bit first. Both directions
 * go through a single-bit step that holds one partial byte, so fields and whole bytes may start at
 * any bit. When writing, an incomplete last byte goes out only on flush.
 */
#include <qx/io/BitStreams.h>

namespace qx::io {

BitInputStream::BitInputStream(InputStream* in) : FilterInputStream(in), m_current(0), m_bitsLeft(0) {}

BitInputStream::~BitInputStream() = default;

int32_t BitInputStream::readBit() {
  if (m_bitsLeft == 0) {
    const int32_t c = m_in->read();
    if (c < 0) return -1;
    m_current = static_cast<uint32_t>(c);
    m_bitsLeft = 8;
  }
  // Counting down before the shift yields the top bit first: 0xA0 gives 1, 0, 1 and then zeros.
  --m_bitsLeft;
  return static_cast<int32_t>((m_current >> m_bitsLeft) & 1);
}

int64_t BitInputStream::read(int32_t bitCount) {
  // Up to 32 bits, so that every field value stays apart from -1.
  if (bitCount < 1 || bitCount > 32) throwResult(E_INVALIDARG);
  int64_t value = 0;
  for (int32_t i = 0; i < bitCount; ++i) {
    const int32_t bit = readBit();
    // Bits already taken for an incomplete field are not put back.
    if (bit < 0) return -1;
    value = (value << 1) | bit;
  }
  return value;
}

int32_t BitInputStream::read() { return static_cast<int32_t>(read(int32_t{8})); }

int32_t BitInputStream::read(signed char* buffer, int32_t length) {
  int32_t count = 0;
  while (count < length) {
    const int32_t c = read();
    if (c < 0) break;
    buffer[count++] = static_cast<signed char>(c);
  }
  return count > 0 ? count : -1;
}

BitOutputStream::BitOutputStream(OutputStream* out) : FilterOutputStream(out), m_pending(0), m_count(0) {}

BitOutputStream::~BitOutputStream() = default;

void BitOutputStream::writeBit(bool bit) {
  m_pending = static_cast<uint8_t>((m_pending << 1) | (bit ? 1 : 0));
  if (++m_count == 8) {
    const signed char byte = static_cast<signed char>(m_pending);
    // The state is cleared before the write, so a throwing stream does not leave a full byte
    // counted as pending.
    m_pending = 0;
    m_count = 0;
    m_out->write(byte);
  }
}

void BitOutputStream::write(uint32_t value, int32_t bitCount) {
  if (bitCount < 1 || bitCount > 32) throwResult(E_INVALIDARG);
  // Three bits hold at most 7, so 8 is refused before any bit is written. A width of 32 skips the
  // test, as shifting by 32 is undefined.
  if (bitCount < 32 && value > (1u << bitCount) - 1) throw RangeErrorException(String(u"Number out of range"));
  for (int32_t i = bitCount - 1; i >= 0; --i) writeBit(((value >> i) & 1) != 0);
}

// Without the unsigned cast a negative byte would widen to a huge value and fail the range check.
void BitOutputStream::write(signed char byte) { write(uint32_t{static_cast<unsigned char>(byte)}, 8); }

void BitOutputStream::write(const signed char* data, int32_t length) {
  for (int32_t i = 0; i < length; ++i) write(data[i]);
}

void BitOutputStream::flush() {
  if (m_count > 0) {
    // Pending bits 101 become 101 << 5, or 0xA0.
    const signed char byte = static_cast<signed char>(m_pending << (8 - m_count));
    m_pending = 0;
    m_count = 0;
    m_out->write(byte);
  }
  m_out->flush();
}

}  // namespace qx::io
