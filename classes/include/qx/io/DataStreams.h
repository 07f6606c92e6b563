// Typed values over byte streams, most significant byte first.
#ifndef QX_IO_DATASTREAMS_H
#define QX_IO_DATASTREAMS_H

#include <qx/io/Streams.h>

namespace qx::io {

// End of data inside a value throws qx::io::UnexpectedEOFException.
class QXCLASSES_API DataInputStream : public FilterInputStream {
 public:
  explicit DataInputStream(InputStream* in);
  ~DataInputStream() override;

  // Exactly length bytes.
  virtual void readFully(signed char* buffer, int32_t length);
  virtual bool readBool();
  // A byte FF comes back as -1, which is data here and not the end mark of read(): the end throws
  // instead.
  virtual int8_t readByte();
  virtual char16_t readChar16();
  virtual uint32_t readChar32();
  virtual int16_t readInt16();
  virtual int32_t readInt32();
  virtual int64_t readInt64();
  virtual float readFloat();
  virtual double readDouble();
  // No wire form of a string is defined: reads nothing.
  virtual String readString();

  // These names are not virtual and forward to the virtual reads above, so a subclass that
  // overrides readInt32 also changes readInt, readLong and the unsigned 32-bit forms.
  char16_t readChar() { return readChar16(); }
  int16_t readShort() { return readInt16(); }
  // The cast keeps the bits and drops the sign: bytes FF FE are -2 from readInt16 and 65534 here.
  uint16_t readUnsignedShort() { return static_cast<uint16_t>(readInt16()); }
  uint16_t readUnsignedInt16() { return static_cast<uint16_t>(readInt16()); }
  int32_t readInt() { return readInt32(); }
  // Long means 32 bits in these names, whatever the platform's long is; a 64-bit value needs
  // readInt64.
  int32_t readLong() { return readInt32(); }
  uint32_t readUnsignedInt() { return static_cast<uint32_t>(readInt32()); }
  uint32_t readUnsignedInt32() { return static_cast<uint32_t>(readInt32()); }
  uint32_t readUnsignedLong() { return static_cast<uint32_t>(readInt32()); }
  uint64_t readUnsignedInt64() { return static_cast<uint64_t>(readInt64()); }
  uint8_t readUnsignedByte() { return static_cast<uint8_t>(readByte()); }
};

class QXCLASSES_API DataOutputStream : public FilterOutputStream {
 public:
  explicit DataOutputStream(OutputStream* out);
  ~DataOutputStream() override;

  virtual void writeBool(bool value);
  virtual void writeByte(int8_t value);
  virtual void writeChar16(char16_t value);
  virtual void writeChar32(uint32_t value);
  virtual void writeInt16(int16_t value);
  virtual void writeInt32(int32_t value);
  virtual void writeInt64(int64_t value);
  virtual void writeFloat(float value);
  virtual void writeDouble(double value);
  // Writes nothing (see readString).
  virtual void writeString(const util::AbstractCharBuffer& text);

  // As in the reader, these forward to the virtual writes, so an override of writeInt16 or
  // writeInt32 also covers its aliases.
  void writeChar(char16_t value) { writeChar16(value); }
  void writeShort(int16_t value) { writeInt16(value); }
  // The cast carries the bit pattern through the signed form: 65534 is passed on as -2, and
  // readUnsignedShort turns it back into 65534.
  void writeUnsignedShort(uint16_t value) { writeInt16(static_cast<int16_t>(value)); }
  void writeUnsignedInt16(uint16_t value) { writeInt16(static_cast<int16_t>(value)); }
  void writeInt(int32_t value) { writeInt32(value); }
  // A wider argument is narrowed to 32 bits at the call, before anything is written, so larger
  // values must go through writeInt64.
  void writeLong(int32_t value) { writeInt32(value); }
  void writeUnsignedInt(uint32_t value) { writeInt32(static_cast<int32_t>(value)); }
  void writeUnsignedInt32(uint32_t value) { writeInt32(static_cast<int32_t>(value)); }
  void writeUnsignedLong(uint32_t value) { writeInt32(static_cast<int32_t>(value)); }
  void writeUnsignedInt64(uint64_t value) { writeInt64(static_cast<int64_t>(value)); }
  void writeUnsignedByte(uint8_t value) { writeByte(static_cast<int8_t>(value)); }
};

}  // namespace qx::io

#endif  // QX_IO_DATASTREAMS_H
