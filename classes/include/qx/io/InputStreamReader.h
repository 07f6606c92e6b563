// Characters decoded from a byte stream through a character-set decoder.
#ifndef QX_IO_INPUTSTREAMREADER_H
#define QX_IO_INPUTSTREAMREADER_H

#include <qx/io/InputStream.h>
#include <qx/io/Reader.h>

namespace qx::text::charset {
class ByteToCharConverter;
}

namespace qx::io {

class QXCLASSES_API InputStreamReader : public Reader {
 public:
  // A null encoding is the default encoding; an unknown one throws
  // qx::text::charset::UnknownEncodingException. The byte buffer holds
  // max(size, 6) bytes.
  InputStreamReader(InputStream* in, const char16_t* encoding, int32_t size);
  InputStreamReader(const InputStreamReader&) = delete;
  InputStreamReader& operator=(const InputStreamReader&) = delete;
  ~InputStreamReader() override;

  using Reader::read;
  int32_t read(char16_t* buffer, int32_t length) override;
  int32_t available() override;
  // Releases the decoder and the buffer and closes the input stream.
  void close() override;

  // Owned by the decoder; IoException "stream closed" once closed.
  virtual const char16_t* getEncodingName();

 private:
  void ensureOpen() const;
  // Moves the unread bytes to the front and reads more behind them; false
  // at the end of the input.
  bool refill(int32_t keep);
  // Hands out characters decoded earlier than the caller had room for.
  void takeHeld(char16_t* out, int32_t& count, int32_t n);
  // Decodes the next item into the held characters when the caller's room
  // is too small for it; false when the bytes hold no complete item.
  bool decodeIntoHeld();
  // The decoder's substitution for a sequence cut off by the end of the
  // input, or its exception when substitution is off.
  void holdTruncated();

  static constexpr int32_t kHeldRoom = 4;

  InputStream* m_in;
  text::charset::ByteToCharConverter* m_decoder;  // one reference; null once closed
  int32_t m_size;
  signed char* m_bytes;
  int32_t m_position;
  int32_t m_count;  // -1 after the end of the input
  char16_t m_held[kHeldRoom];
  int32_t m_heldStart;
  int32_t m_heldEnd;
};

}  // namespace qx::io

#endif  // QX_IO_INPUTSTREAMREADER_H
