// Big-endian data streams.
#include <qx/io/DataStreams.h>

#include <cstring>

namespace qx::io {

// Reads and writes fixed-width values over a wrapped byte stream, most significant byte first. The
// 16-bit and 32-bit methods fix the byte order; 64-bit values are two 32-bit halves, and
// characters and floating-point values reuse the integer methods through casts or bit copies. When
// input ends inside a value, the read throws UnexpectedEOFException and the bytes already consumed
// are not put back.
DataInputStream::DataInputStream(InputStream* in) : FilterInputStream(in) {}
DataInputStream::~DataInputStream() = default;

// One read may deliver fewer bytes than asked for, so the loop continues behind what has arrived.
// A length of zero or less never touches the stream, and on an early end the bytes read so far
// remain in the buffer.
void DataInputStream::readFully(signed char* buffer, int32_t length) {
  int32_t done = 0;
  while (done < length) {
    const int32_t n = m_in->read(buffer + done, length - done);
    if (n < 0) throw UnexpectedEOFException();
    done += n;
  }
}

bool DataInputStream::readBool() {
  const int32_t b = m_in->read();
  if (b < 0) throw UnexpectedEOFException();
  return b != 0;
}

int8_t DataInputStream::readByte() {
  const int32_t b = m_in->read();
  if (b < 0) throw UnexpectedEOFException();
  return static_cast<int8_t>(b);
}

int16_t DataInputStream::readInt16() {
  const int32_t b0 = m_in->read();
  const int32_t b1 = m_in->read();
  // A read gives -1 at the end of input, and OR keeps its sign bit, so one test covers both bytes.
  // The bytes FF and FE combine to 0xFFFE, which the cast turns into -2.
  if ((b0 | b1) < 0) throw UnexpectedEOFException();
  return static_cast<int16_t>((b0 << 8) | b1);
}

int32_t DataInputStream::readInt32() {
  const int32_t b0 = m_in->read();
  const int32_t b1 = m_in->read();
  const int32_t b2 = m_in->read();
  const int32_t b3 = m_in->read();
  if ((b0 | b1 | b2 | b3) < 0) throw UnexpectedEOFException();
  // The bytes are widened to unsigned before shifting, because a first byte of 0x80 or more would
  // otherwise shift into the sign bit of an int.
  return static_cast<int32_t>((static_cast<uint32_t>(b0) << 24) | (static_cast<uint32_t>(b1) << 16) |
                              (static_cast<uint32_t>(b2) << 8) | static_cast<uint32_t>(b3));
}

int64_t DataInputStream::readInt64() {
  const uint64_t high = static_cast<uint32_t>(readInt32());
  // Going through uint32_t prevents sign extension: a low half of -1 must contribute
  // 0x00000000FFFFFFFF, or it would overwrite the high half with ones.
  const uint64_t low = static_cast<uint32_t>(readInt32());
  return static_cast<int64_t>((high << 32) | low);
}

char16_t DataInputStream::readChar16() { return static_cast<char16_t>(readInt16()); }
uint32_t DataInputStream::readChar32() { return static_cast<uint32_t>(readInt32()); }

float DataInputStream::readFloat() {
  const int32_t bits = readInt32();
  float value;
  // memcpy carries the bit pattern over unchanged, without a numeric conversion or an aliasing
  // violation.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double DataInputStream::readDouble() {
  const int64_t bits = readInt64();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

String DataInputStream::readString() { return String(); }

DataOutputStream::DataOutputStream(OutputStream* out) : FilterOutputStream(out) {}
DataOutputStream::~DataOutputStream() = default;

void DataOutputStream::writeBool(bool value) { m_out->write(static_cast<signed char>(value ? 1 : 0)); }
void DataOutputStream::writeByte(int8_t value) { write(static_cast<signed char>(value)); }

void DataOutputStream::writeInt16(int16_t value) {
  // Unsigned, so the shift brings in zeros: -2 becomes 0xFFFE and goes out as FF, then FE, which
  // readInt16 turns back into -2.
  const uint16_t v = static_cast<uint16_t>(value);
  m_out->write(static_cast<signed char>(v >> 8));
  m_out->write(static_cast<signed char>(v & 0xFF));
}

void DataOutputStream::writeInt32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  m_out->write(static_cast<signed char>(v >> 24));
  m_out->write(static_cast<signed char>((v >> 16) & 0xFF));
  m_out->write(static_cast<signed char>((v >> 8) & 0xFF));
  m_out->write(static_cast<signed char>(v & 0xFF));
}

void DataOutputStream::writeInt64(int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  // The high half goes first, matching the order in which readInt64 takes the halves.
  writeInt32(static_cast<int32_t>(static_cast<uint32_t>(v >> 32)));
  writeInt32(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

void DataOutputStream::writeChar16(char16_t value) { writeInt16(static_cast<int16_t>(value)); }
void DataOutputStream::writeChar32(uint32_t value) { writeInt32(static_cast<int32_t>(value)); }

void DataOutputStream::writeFloat(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeInt32(bits);
}

void DataOutputStream::writeDouble(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeInt64(bits);
}

void DataOutputStream::writeString(const util::AbstractCharBuffer&) {}

}  // namespace qx::io
