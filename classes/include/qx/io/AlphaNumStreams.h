// Streams that turn bytes into printable text and back: every 5 bits are
// one character of a 32-character alphabet, so 5 bytes are 8 characters.
// Bits are taken most significant first.
#ifndef QX_IO_ALPHANUMSTREAMS_H
#define QX_IO_ALPHANUMSTREAMS_H

#include <qx/io/Streams.h>

namespace qx::io {

// The capital letters without I and O, then the digits 2 to 9.
inline constexpr const QXWCHAR* kAlphaNumDefaultAlphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

class QXCLASSES_API AlphaNumInputStream : public FilterInputStream {
 public:
  // The alphabet (NUL-terminated; null for the default) is copied; one
  // that is not 32 characters long throws qx::ResultException
  // (E_INVALIDARG) before the wrapped stream is referenced.
  explicit AlphaNumInputStream(InputStream* in, const QXWCHAR* alphabet = nullptr);
  AlphaNumInputStream(const AlphaNumInputStream&) = delete;
  AlphaNumInputStream& operator=(const AlphaNumInputStream&) = delete;
  ~AlphaNumInputStream() override;

  using FilterInputStream::read;
  // Decoded bytes. At the end of the input an incomplete group of 8
  // characters gives one more byte of its leftover bits, zero-filled.
  // A character outside the alphabet throws
  // qx::text::charset::InvalidCharacterException "Invalid AlphaNum
  // character".
  int32_t read(signed char* buffer, int32_t length) override;
  int32_t read() override;
  int32_t skip(int32_t count) override;
  // The wrapped stream's available() * 5 / 8.
  int32_t available() override;

 private:
  String m_alphabet;
  uint8_t m_bits;     // leftover bits of the group, right-aligned
  int8_t m_position;  // characters read in the current group, 0 to 7
};

class QXCLASSES_API AlphaNumOutputStream : public FilterOutputStream {
 public:
  explicit AlphaNumOutputStream(OutputStream* out, const QXWCHAR* alphabet = nullptr);
  AlphaNumOutputStream(const AlphaNumOutputStream&) = delete;
  AlphaNumOutputStream& operator=(const AlphaNumOutputStream&) = delete;
  ~AlphaNumOutputStream() override;

  using FilterOutputStream::write;
  // Each character goes out through the wrapped stream's one-byte write
  // as soon as its 5 bits are complete.
  void write(const signed char* data, int32_t length) override;
  void write(signed char byte) override;
  // Writes the last partial character, flushes the wrapped stream and
  // starts a new group.
  void flush() override;

 private:
  String m_alphabet;
  uint8_t m_previous;  // the last byte written; its low bits are pending
  int32_t m_position;  // bytes written in the current group, 0 to 4
};

// Puts the AlphaNum and bit stream classes into the class registry (by
// name, without creators); a second call changes nothing.
QXCLASSES_API void registerAlphaNumAndBitClasses();

}  // namespace qx::io

#endif  // QX_IO_ALPHANUMSTREAMS_H
