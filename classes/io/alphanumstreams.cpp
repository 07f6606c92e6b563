/*
 * Turns bytes into text over a 32-character alphabet and back, five bits to a character and high
 * bits first, as filters over another stream. Five bytes fill exactly eight characters; in
 * between, each stream carries leftover bits and a position within the group, from which it
 * computes how many bits it holds. The decoder ends a partial group when its source runs out, the
 * encoder when flush is called. The class table at the end also covers the bit streams.
 */
#include <qx/io/AlphaNumStreams.h>

#include <string>

#include <qx/io/BitStreams.h>
#include <qx/lang/Class.h>
#include <qx/text/charset/CharsetExceptions.h>

namespace qx::io {

namespace {

// The length must be exactly 32 because every five-bit value indexes the alphabet directly. A null
// pointer selects the default alphabet, so both constructors may be given none.
const QXWCHAR* checkedAlphabet(const QXWCHAR* alphabet) {
  if (alphabet == nullptr) return kAlphaNumDefaultAlphabet;
  if (std::char_traits<char16_t>::length(alphabet) != 32) throwResult(E_INVALIDARG);
  return alphabet;
}

// Checked before the base takes its reference, so that a refused alphabet
// never releases (and so deletes) a stream the caller has not referenced.
template <class Stream>
Stream* checkedStream(Stream* stream, const QXWCHAR* alphabet) {
  checkedAlphabet(alphabet);
  return stream;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

AlphaNumInputStream::AlphaNumInputStream(InputStream* in, const QXWCHAR* alphabet)
    : FilterInputStream(checkedStream(in, alphabet)),
      m_alphabet(checkedAlphabet(alphabet)),
      m_bits(0),
      m_position(0) {}

AlphaNumInputStream::~AlphaNumInputStream() = default;

int32_t AlphaNumInputStream::read(signed char* buffer, int32_t length) {
  if (length <= 0) return -1;
  // The loop returns as soon as count reaches length, so there is still room for the final byte
  // written at the end of the source.
  const QXWCHAR* alphabet = m_alphabet.getData();
  int32_t count = 0;
  for (;;) {
    const int32_t c = m_in->read();
    if (c < 0) {
      if (m_position != 0) {
        // 1 to 7 bits are left over; a group position never leaves none.
        const int held = (5 * m_position) % 8;
        // The held bits move to the top of a last byte and zeros fill the rest. Clearing the state
        // makes the next call answer -1 instead of repeating that byte.
        buffer[count++] = static_cast<signed char>(m_bits << (8 - held));
        m_bits = 0;
        m_position = 0;
      }
      return count > 0 ? count : -1;
    }
    // The byte as a signed character code: 0x80 and above never match.
    const int32_t code = static_cast<signed char>(c);
    int32_t value = -1;
    for (int32_t i = 0; i < 32; ++i) {
      if (alphabet[i] == code) {
        value = i;
        break;
      }
    }
    if (value < 0) throw text::charset::InvalidCharacterException(String(u"Invalid AlphaNum character"));

    const int held = (5 * m_position) % 8;
    // With values 1 and 31 at the start of a group, the first leaves five bits and no byte; the
    // second makes 63 in ten bits, gives 63 >> 2 = 15 and keeps the low two bits, 3.
    const uint32_t bits = (uint32_t{m_bits} << 5) | static_cast<uint32_t>(value);
    int total = held + 5;
    if (total >= 8) {
      total -= 8;
      buffer[count++] = static_cast<signed char>(bits >> total);
    }
    m_bits = static_cast<uint8_t>(bits & ((1u << total) - 1));
    m_position = static_cast<int8_t>((m_position + 1) % 8);
    if (count == length) return count;
  }
}

int32_t AlphaNumInputStream::read() { return InputStream::read(); }

int32_t AlphaNumInputStream::skip(int32_t count) { return InputStream::skip(count); }

int32_t AlphaNumInputStream::available() {
  // In 64 bits: five times a large count does not fit in 32.
  return static_cast<int32_t>(int64_t{m_in->available()} * 5 / 8);
}

// ---------------------------------------------------------------------------
// Encoding

AlphaNumOutputStream::AlphaNumOutputStream(OutputStream* out, const QXWCHAR* alphabet)
    : FilterOutputStream(checkedStream(out, alphabet)),
      m_alphabet(checkedAlphabet(alphabet)),
      m_previous(0),
      m_position(0) {}

AlphaNumOutputStream::~AlphaNumOutputStream() = default;

void AlphaNumOutputStream::write(const signed char* data, int32_t length) {
  for (int32_t i = 0; i < length; ++i) write(data[i]);
}

void AlphaNumOutputStream::write(signed char byte) {
  const QXWCHAR* alphabet = m_alphabet.getData();
  const int held = (8 * m_position) % 5;
  // Only the low held bits of the previous byte are still unwritten. After 0xFF three remain, so a
  // following 0x00 gives 7 << 8 = 1792 in eleven bits: indexes 28 and 0, with one bit left.
  const uint32_t bits = ((uint32_t{m_previous} & ((1u << held) - 1)) << 8) | static_cast<unsigned char>(byte);
  for (int total = held + 8; total >= 5;) {
    total -= 5;
    m_out->write(static_cast<signed char>(alphabet[(bits >> total) & 31] & 0xFF));
  }
  m_previous = static_cast<unsigned char>(byte);
  m_position = (m_position + 1) % 5;
}

// Pads the one to four leftover bits with zeros on the right: after a single 0xFF the index is 7
// << 2 = 28. The next write then starts a new group, so flushing mid-data changes the text.
void AlphaNumOutputStream::flush() {
  const int held = (8 * m_position) % 5;
  if (held != 0) {
    const uint32_t value = (uint32_t{m_previous} & ((1u << held) - 1)) << (5 - held);
    m_out->write(static_cast<signed char>(m_alphabet.getData()[value] & 0xFF));
  }
  m_out->flush();
  m_previous = 0;
  m_position = 0;
}

// ---------------------------------------------------------------------------

namespace {

const ClassTableRow s_alphaNumAndBitClasses[] = {
    {u"CQXAlphaNumInputStream", &typeid(AlphaNumInputStream), nullptr},
    {u"CQXAlphaNumOutputStream", &typeid(AlphaNumOutputStream), nullptr},
    {u"CQXBitInputStream", &typeid(BitInputStream), nullptr},
    {u"CQXBitOutputStream", &typeid(BitOutputStream), nullptr},
    {nullptr, nullptr, nullptr},
};

}  // namespace

void registerAlphaNumAndBitClasses() { ClassManagerBase::getInstance()->registerTable(s_alphaNumAndBitClasses); }

}  // namespace qx::io
