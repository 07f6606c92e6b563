// The proxy payload: writer, reader, the request helper and the
// secret-string codec.
#include <qlclient/clientkeys.h>
#include <qx/crypto/BlowFish.h>
#include <qx/io/AlphaNumStreams.h>
#include <qx/io/Streams.h>
#include <qx/lang/String.h>
#include <qx/text/charset/CharsetExceptions.h>
#include <qxcore/qxregistry.h>

#include <string.h>

#include "csiproxy.h"

namespace QCOMSRB {

// Outside the plug-in (tests, fuzzers) objects lock no module.
__attribute__((weak)) qx::qcom::Module* proxyModule() noexcept { return nullptr; }

// ---------------------------------------------------------------------------
// Writer and reader

void PayloadWriter::putLe(uint32_t v, int n) {
  // Reserves before storing, so a value that does not fit throws with nothing written. The low
  // byte goes first whatever the host's byte order: putLe(0x1234, 2) stores 34 then 12.
  uint8_t* at = reserve(static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t* PayloadWriter::reserve(uint32_t n) {
  // Compared with the room left rather than adding n to the position, which could wrap in 32 bits.
  // A throw leaves the position where it was.
  if (n > room()) throw qx::ResultException(QX_E_BUFFER_TOO_SMALL);
  uint8_t* at = m_data + m_position;
  m_position += n;
  return at;
}

void PayloadWriter::putBytes(const void* p, uint32_t n) {
  // Nothing to copy, so memcpy is kept from seeing the null pointers an empty source or a
  // default-made writer would give it.
  if (n == 0) return;
  std::memcpy(reserve(n), p, n);
}

void PayloadWriter::putString(const QXWCHAR* text) {
  if (text == nullptr) {
    putU32(0xFFFFFFFFu);
    return;
  }
  size_t length = 0;
  while (text[length] != 0) ++length;
  const std::string bytes = toUtf8(text, length);
  // Tested as size_t, before the size is cut to 32 bits. The four length bytes are not counted
  // here: with 10 bytes of room an 8-byte text passes, the length is written, and putBytes then
  // throws.
  if (bytes.size() > room()) throw qx::ResultException(QX_E_BUFFER_TOO_SMALL);
  putU32(static_cast<uint32_t>(bytes.size()));
  putBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Takes 16 bytes: the three integers low byte first, then Data4 in its own order.
// PayloadReader::getGuid reads the same layout.
void PayloadWriter::putGuid(const QXGUID& g) {
  putU32(g.Data1);
  putU16(g.Data2);
  putU16(g.Data3);
  putBytes(g.Data4, 8);
}

const uint8_t* PayloadReader::take(uint32_t n) {
  // A comparison with what remains cannot wrap, however large a length the reply claims. The
  // result points into the reply itself, so it must not be used after the reply is gone.
  if (n > remaining()) throw qx::Exception();
  const uint8_t* at = m_data + m_position;
  m_position += n;
  return at;
}

uint32_t PayloadReader::getLe(int n) {
  const uint8_t* at = take(static_cast<uint32_t>(n));
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}

QXGUID PayloadReader::getGuid() {
  QXGUID g{};
  g.Data1 = getU32();
  g.Data2 = getU16();
  g.Data3 = getU16();
  std::memcpy(g.Data4, take(8), 8);
  return g;
}

const uint8_t* PayloadReader::getCounted(uint32_t* length) {
  *length = getU32();
  // The length is already stored when this throws, so the caller must not use it after an
  // exception.
  return take(*length);
}

PayloadReader::Text PayloadReader::getString() {
  Text t;
  const uint32_t length = getU32();
  // Tested before take, which would otherwise treat the null mark as a huge length and throw. A
  // length of 0 passes on and gives an empty text that is not null.
  if (length == 0xFFFFFFFFu) return t;
  const uint8_t* bytes = take(length);
  t.isNull = false;
  t.text = fromUtf8(bytes, length);
  return t;
}

// ---------------------------------------------------------------------------
// Requests

CQcomProxyRequest::CQcomProxyRequest(IQcomProxyTransport* transport) noexcept : m_transport(transport) {
  // The transport is used at once, so it must not be null; runRequest tests that before it makes a
  // request.
  m_transport->AddRef();
}

CQcomProxyRequest::~CQcomProxyRequest() {
  // Must come before the Release, since ending the request still calls the transport. Its result
  // is dropped; a caller that wants it calls end itself.
  end();
  m_transport->Release();
}

QXRESULT CQcomProxyRequest::begin() {
  uint8_t* area = nullptr;
  uint32_t capacity = 0;
  QXRESULT hr = m_transport->BeginRequest(&area, &capacity, &m_handle);
  if (QX_FAILED(hr)) return hr;
  // Set only after success, so a request that failed to begin is not ended.
  m_begun = true;
  // With no area the writer has no room, and the first put throws instead of writing through null.
  if (area == nullptr) capacity = 0;
  m_writer = PayloadWriter(area, capacity);
  return S_OK;
}

QXRESULT CQcomProxyRequest::sendAndReceive() {
  // The writer's position is the length of the request, so everything must be written before this
  // call.
  QXRESULT hr = m_transport->Send(m_handle, m_writer.position());
  if (QX_FAILED(hr)) return hr;
  const uint8_t* reply = nullptr;
  uint32_t length = 0xFFFFFFFFu;
  hr = m_transport->Receive(m_handle, &reply, &length);
  if (QX_FAILED(hr)) return hr;
  if (reply == nullptr) length = 0;
  // The reader works on the transport's reply without copying it.
  m_reader = PayloadReader(reply, length);
  return S_OK;
}

QXRESULT CQcomProxyRequest::end() {
  if (!m_begun) return S_OK;
  // Cleared first, so the destructor's call after an explicit end returns S_OK and the transport
  // sees one EndRequest.
  m_begun = false;
  // Emptied before the request ends, so a later read throws instead of following a pointer into
  // the old reply.
  m_reader = PayloadReader();
  return m_transport->EndRequest(m_handle);
}

// ---------------------------------------------------------------------------
// The secret-string codec

namespace {

// The key of the connection strings' "epwd" values, which this codec shares.
constexpr size_t kKeyBytes = QL_CLIENT_KEY_BYTES;

struct Cipher {
  Cipher() : fish(reinterpret_cast<const unsigned char*>(xEpwdKey()), static_cast<int32_t>(kKeyBytes)) {}
  qx::crypto::BlowFish fish;
};

// Made at the first use; only read afterwards. A static object, not a
// heap one, so that unloading the plug-in frees it.
const qx::crypto::BlowFish& cipher() {
  // The language makes this initialisation happen once, even when two threads arrive together.
  static const Cipher c;
  return c.fish;
}

bool inAlphabet(char16_t c) {
  // The loop stops at the terminator without comparing it, so a zero character counts as outside
  // the alphabet.
  for (const QXWCHAR* a = qx::io::kAlphaNumDefaultAlphabet; *a; ++a)
    if (*a == c) return true;
  return false;
}

// Cleared before it is freed: it held a password.
struct Wiped {
  explicit Wiped(size_t n) : bytes(n) {}
  ~Wiped() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
  std::vector<unsigned char> bytes;
};

}  // namespace


std::u16string EncodeSecretString(const std::u16string& text) {
  if (text.empty()) return std::u16string();
  std::string utf8 = toUtf8(text.data(), text.size());
  const size_t n = utf8.size();
  // Padding is 1 to 8 bytes, never 0, so the decoder can always find its length: 5 bytes of text
  // get 3 bytes of value 3, and 8 bytes get a further block of eight 8s.
  const size_t pad = 8 - n % 8;
  Wiped block(n + pad);
  std::memcpy(block.bytes.data(), utf8.data(), n);
  // The string would free its copy of the plain text uncleared; explicit_bzero is not dropped as a
  // dead store, as a memset might be.
  explicit_bzero(utf8.data(), utf8.size());
  std::memset(block.bytes.data() + n, static_cast<int>(pad), pad);
  // Encrypted in place, which the padding allows by making the size a multiple of the cipher's
  // 8-byte block.
  cipher().encrypt(block.bytes.data(), block.bytes.data(), static_cast<int32_t>(block.bytes.size()));
  qx::Reference<qx::io::ByteArrayOutputStream> sink(new qx::io::ByteArrayOutputStream());
  qx::Reference<qx::io::AlphaNumOutputStream> out(new qx::io::AlphaNumOutputStream(sink.get()));
  out->write(reinterpret_cast<const signed char*>(block.bytes.data()), static_cast<int32_t>(block.bytes.size()));
  // Flushed before the sink is read, so that no symbols are left behind in the encoder.
  out->flush();
  const signed char* symbols = sink->getBytes();
  return std::u16string(symbols, symbols + sink->getSize());
}

std::u16string DecodeSecretString(const std::u16string& text) {
  if (text.empty()) return std::u16string();
  // Every character is checked, also those past the last whole byte.
  for (char16_t c : text)
    if (!inAlphabet(c)) throw qx::text::charset::InvalidCharacterException(qx::String(u"Invalid AlphaNum character"));
  // Bounds the length before it is narrowed to int32_t.
  if (text.size() > 0x0FFFFFFFu) throw qx::Exception();
  const int32_t t = static_cast<int32_t>(text.size());
  std::vector<signed char> ascii(text.begin(), text.end());
  // Each symbol carries 5 bits and the division drops the spare ones: 13 symbols are 65 bits and
  // give 8 bytes. 12 symbols give 7 bytes, which is no whole block and is refused below.
  const int32_t want = static_cast<int32_t>(5 * static_cast<int64_t>(t) / 8);
  if (want == 0 || want % 8 != 0) throw qx::Exception();
  Wiped block(static_cast<size_t>(want));
  qx::Reference<qx::io::ByteArrayInputStream> source(new qx::io::ByteArrayInputStream(ascii.data(), t));
  qx::Reference<qx::io::AlphaNumInputStream> in(new qx::io::AlphaNumInputStream(source.get()));
  int32_t got = 0;
  // A read may deliver less than was asked, so it is repeated until the block is full or the
  // stream ends.
  while (got < want) {
    const int32_t r = in->read(reinterpret_cast<signed char*>(block.bytes.data()) + got, want - got);
    if (r <= 0) break;
    got += r;
  }
  if (got != want) throw qx::Exception();
  cipher().decrypt(block.bytes.data(), block.bytes.data(), want);
  // The last byte tells how many to strip. For 8 bytes ending in 3 the text is the first 5; a
  // value outside 1 to 8 cannot come from the encoder.
  const uint8_t pad = block.bytes[static_cast<size_t>(want) - 1];
  if (pad == 0 || pad > 8) throw qx::Exception();
  return fromUtf8(block.bytes.data(), static_cast<size_t>(want) - pad);
}

}  // namespace QCOMSRB
