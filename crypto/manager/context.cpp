/*
 * Runs one connection's encryption handshake and then protects its messages. The client side
 * (connect) sends its mode and level, then reads the server's answer; the server side (accept)
 * settles both values, picks a cipher suite through the manager and, when encrypting, returns a
 * fresh session key wrapped by the handshake cipher. Both sides end in EstablishKeys, which leaves
 * the bulk cipher that crypt uses for each message. m_state orders the calls: the handshake has to
 * reach the established state before messages or signatures are accepted. A context works only
 * while the manager of its generation exists.
 */
#include "context.h"

#include <qxcore/qxmodule.h>

#include <qx/lang/Exception.h>

#include <string.h>

namespace qlcryptmgr {

namespace {

// Multi-byte fields travel low byte first whatever the host's byte order, and are read byte by
// byte, so p needs no alignment. The caller has already checked that the bytes exist.
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read32(const uint8_t* p) {
  // Each byte is widened to unsigned before shifting; a top byte of 0x80 or more shifted by 24 as
  // an int would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void write16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void write32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// What a server may refuse with. A status that is not a crypto status
// (one that would read as a state of ours, for instance) is a bad message.
bool isRefusal(uint32_t status) {
  // CONTINUE_NEEDED is left out because connect stores a refusal as its state, and GetStatus would
  // then report a finished handshake as still negotiating.
  return status >= 5000 && status <= 5008 && status != static_cast<uint32_t>(QXC_S_CONTINUE_NEEDED);
}

void setToken(QxcBufferDesc* output, uint32_t length) {
  output->buffer.kind = QXC_BUFFER_TOKEN;
  output->buffer.length = length;
  output->totalLength = length;
  output->count = 1;
}

// Holds one reference on a singleton obtained by AcquireManagerOf.
struct ManagerHold {
  CQXCSingletonManagerBase* manager;
  ~ManagerHold() {
    if (manager != nullptr) ReleaseManager();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Credential and provider wrapper.

CQXCCredential::~CQXCCredential() = default;

const qx::qcom::InterfaceData* CQXCCredential::GetComIntfMap() {
  // One row for the class's own interface, then a chain to the base object's rows, then the end
  // mark that stops the lookup.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCCredential, qx::qcom::interfaceOffset<IQXCCredential, CQXCCredential>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

CQXCProvider::~CQXCProvider() = default;

const qx::qcom::InterfaceData* CQXCProvider::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCProvider, qx::qcom::interfaceOffset<IQXCProvider, CQXCProvider>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

// Creates the provider by its version-independent ProgID and reads its description before
// publishing anything. On failure *out, m_info and m_provider keep their earlier values.
QXRESULT CQXCProvider::Load(IQXCSPProvider** out) {
  if (out == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    void* created = nullptr;
    QXRESULT hr = QXComCreateObjectByProgID(kQXCSPVersionIndependentProgID, nullptr, IID_IQXCSPProvider, &created);
    if (QX_FAILED(hr)) return hr;
    qx::Reference<IQXCSPProvider> provider;
    // Takes over the reference that creation returned, so the early return below releases it.
    provider.attach(static_cast<IQXCSPProvider*>(created));
    QXCSPProviderInfo info;
    hr = provider->GetInfo(0, &info);
    if (QX_FAILED(hr)) return hr;
    m_info = info;
    // The wrapper keeps a reference of its own here; the local one is then handed to the caller,
    // who has to release it.
    m_provider = provider;
    *out = provider.detach();
    return S_OK;
  });
}

QXRESULT CQXCProvider::Unload() {
  // Drops only the wrapper's reference. A provider handed out by Load lives on for as long as its
  // holders keep it.
  m_provider.reset();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Context.

CQXCContext::CQXCContext() noexcept : m_key{kKeyBlockSize, QXC_BUFFER_EMPTY, m_keyBlock} {
  // m_key points into this object's own m_keyBlock, so a bytewise copy of a context would describe
  // the key bytes of another one.
  memset(m_keyBlock, 0, sizeof m_keyBlock);
}

CQXCContext::~CQXCContext() {
  // explicit_bzero is used because a plain memset on memory about to die may be removed by the
  // optimizer.
  explicit_bzero(m_keyBlock, sizeof m_keyBlock);
  m_suite.reset();
  m_provider.reset();
  m_digest.reset();
  m_bulkCipher.reset();
  m_handshake.reset();
  m_credential.reset();
}

// Wipes the key bytes and marks m_key as empty; its data pointer stays on m_keyBlock. Code that
// fills the block afterwards must set the length again.
void CQXCContext::forgetKey() noexcept {
  explicit_bzero(m_keyBlock, sizeof m_keyBlock);
  m_key.length = 0;
  m_key.kind = QXC_BUFFER_EMPTY;
}

const qx::qcom::InterfaceData* CQXCContext::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCContext, qx::qcom::interfaceOffset<IQXCContext, CQXCContext>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

void CQXCContext::Setup(IQXCCredential* credential, IQXCSPProvider* provider, uint64_t generation, uint32_t mode,
                        uint32_t level) noexcept {
  m_credential = credential;
  m_provider = provider;
  m_generation = generation;
  m_mode = mode;
  // Negotiation overwrites m_mode, so the configured mode is kept apart. ProcessServerReply needs
  // it to tell whether this side insisted on encryption.
  m_configuredMode = mode;
  m_level = level;
}

QXRESULT CQXCContext::GetMode(uint32_t* mode) {
  if (mode == nullptr) return E_POINTER;
  *mode = m_mode;
  return S_OK;
}

QXRESULT CQXCContext::GetLevel(uint32_t* level) {
  if (level == nullptr) return E_POINTER;
  *level = m_level;
  return S_OK;
}

QXRESULT CQXCContext::SetLevel(uint32_t level) {
  // Once the hello is sent or answered the level is part of the negotiation. A change after that
  // would make the two sides pick different suites.
  if (m_state != kStateCreated) return QXC_S_BAD_ATTRIBUTE;
  m_level = level;
  return S_OK;
}

QXRESULT CQXCContext::GetSizes(uint32_t sizes[5]) {
  if (sizes == nullptr) return E_POINTER;
  // The five numbers are fixed and do not depend on the suite or state. The caller provides room
  // for all five, 20 bytes.
  const uint32_t values[5] = {128, 8, 8, 0, 0};
  memcpy(sizes, values, sizeof values);
  return S_OK;
}

// Fills 28 bytes: a 4-byte header (record count 1, status 0) and one 24-byte record with the mode
// at record offset 16 and the level at 20. The caller has checked the room.
void CQXCContext::BuildClientHello(uint8_t* data) {
  write16(data, 1);
  write16(data + 2, 0);
  uint8_t* record = data + kHeaderSize;
  write32(record, kHelloRecordSize);
  write32(record + 4, kRecordClientHello);
  write16(record + 8, 1);
  write16(record + 10, 0);
  write32(record + 12, 0);
  write32(record + 16, m_mode);
  write32(record + 20, m_level);
}

// Writes only the 24-byte record. The message header is left to the caller, because the count is 1
// without encryption and 2 when a key record follows. m_mode and m_level must already hold the
// negotiated values.
void CQXCContext::BuildServerHello(uint8_t* data) {
  write32(data, kHelloRecordSize);
  write32(data + 4, kRecordServerHello);
  write16(data + 8, 1);
  write16(data + 10, 0);
  write32(data + 12, 0);
  write32(data + 16, m_mode);
  write32(data + 20, m_level);
}

// Finds the client's hello, settles m_mode and m_level, and selects the suite. It may change both
// members and still fail, so accept saves them first and puts them back.
QXRESULT CQXCContext::ProcessClientHello(const QxcBuffer& message) {
  const auto* p = static_cast<const uint8_t*>(message.data);
  const uint64_t n = message.length;
  if (n > 0 && p == nullptr) return E_POINTER;
  if (n < kHeaderSize) return QXC_S_BAD_DATA;
  const uint32_t count = read16(p);
  bool found = false;
  uint32_t client = 0;
  uint32_t clientLevel = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Records start at fixed steps, the first at byte 4, the second at 28, the third at 52; the
    // length field inside a record is not consulted here.
    const uint64_t offset = kHeaderSize + uint64_t{kHelloRecordSize} * i;
    // Eight bytes are enough to read a record's length and kind; the full 24 are required only
    // once it proves to be a hello.
    if (offset + kKeyRecordHeader > n) return QXC_S_BAD_DATA;
    if (read32(p + offset + 4) != kRecordClientHello) continue;
    if (offset + kHelloRecordSize > n) return QXC_S_BAD_DATA;
    client = read32(p + offset + 16);
    clientLevel = read32(p + offset + 20);
    found = true;
    // The first hello decides; later records are not examined.
    break;
  }
  if (!found) return QXC_S_BAD_DATA;

  const uint32_t server = m_mode;
  QXRESULT status = S_OK;
  // Settles the mode. Encryption results when one side says ALWAYS and the other does not say
  // NEVER; two IF NEEDED sides go without. NEVER against ALWAYS is a refusal, whose status names
  // the side that insisted. A client value above 2 ends in the last branch unless the server is at
  // NEVER.
  if (client == QXC_MODE_NEVER && server != QXC_MODE_ALWAYS) {
    m_mode = QXC_MODE_NEVER;
  } else if ((server == QXC_MODE_NEVER && client != QXC_MODE_ALWAYS) ||
             (server == QXC_MODE_IF_NEEDED && client == QXC_MODE_IF_NEEDED)) {
    m_mode = QXC_MODE_NEVER;
  } else if (client == QXC_MODE_NEVER && server == QXC_MODE_ALWAYS) {
    m_mode = QXC_MODE_NEVER;
    status = QXC_S_SERVER_REQUIRES_ENCRYPTION;
  } else if (server == QXC_MODE_NEVER && client == QXC_MODE_ALWAYS) {
    m_mode = QXC_MODE_NEVER;
    status = QXC_S_CLIENT_REQUIRES_ENCRYPTION;
  } else {
    m_mode = QXC_MODE_ALWAYS;
    // Only a client that insists can raise the level, and none can lower it: client ALWAYS at 3
    // against server level 1 gives 3, client ALWAYS at 1 against server level 3 stays 3, and
    // client IF NEEDED at 3 leaves the server's level.
    if (client == QXC_MODE_ALWAYS && clientLevel > m_level) m_level = clientLevel;
  }
  // Runs after the level is final, since the level picks the suite. A failed lookup outranks a
  // refusal found above.
  const QXRESULT hr = SelectSuite();
  if (QX_FAILED(hr)) return hr;
  return status;
}

// Checks the server's answer and adopts its mode and level. On success *key describes the wrapped
// session key inside the caller's message, without copying it.
QXRESULT CQXCContext::ProcessServerReply(const QxcBuffer& message, QxcBuffer* key) {
  const auto* p = static_cast<const uint8_t*>(message.data);
  const uint64_t n = message.length;
  if (n > 0 && p == nullptr) return E_POINTER;
  if (n < kHeaderSize) return QXC_S_BAD_DATA;
  const uint32_t count = read16(p);
  const uint32_t status = read16(p + 2);
  // A nonzero status ends the reading at once, so a refusal needs no records behind its header.
  if (status != 0) return isRefusal(status) ? static_cast<QXRESULT>(status) : QXC_S_BAD_DATA;

  bool sawHello = false;
  bool sawKey = false;
  uint32_t mode = 0;
  uint32_t level = 0;
  QxcBuffer record{0, QXC_BUFFER_EMPTY, nullptr};
  // Records are 24 bytes apart; a key record is read only as the last.
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = kHeaderSize + uint64_t{kHelloRecordSize} * i;
    if (offset + kKeyRecordHeader > n) return QXC_S_BAD_DATA;
    const uint32_t kind = read32(p + offset + 4);
    if (kind == kRecordServerHello) {
      if (offset + kHelloRecordSize > n) return QXC_S_BAD_DATA;
      mode = read32(p + offset + 16);
      level = read32(p + offset + 20);
      sawHello = true;
    } else if (kind == kRecordSessionKey) {
      const uint32_t length = read32(p + offset);
      // The length counts the 8-byte record header. The check above ensures offset is below n, so
      // the subtraction cannot wrap.
      if (length < kKeyRecordHeader || length > n - offset) return QXC_S_BAD_DATA;
      // The wrapped key is decrypted into m_keyBlock, so a larger payload is turned away before
      // any cipher sees it.
      if (length - kKeyRecordHeader > kKeyBlockSize) return QXC_S_BAD_DATA;
      // Points into the input message, which has to stay in place until the key has been
      // decrypted.
      record.data = const_cast<uint8_t*>(p + offset + kKeyRecordHeader);
      record.length = length - kKeyRecordHeader;
      record.kind = QXC_BUFFER_ENCRYPTED;
      sawKey = true;
      // A key record varies in length, so the 24-byte step no longer finds what follows. The
      // server hello therefore has to come before it.
      break;
    }
  }
  // The answer must be a decision, NEVER or ALWAYS; IF NEEDED is valid only as an offer.
  if (!sawHello || mode > QXC_MODE_ALWAYS) return QXC_S_BAD_DATA;
  if (mode == QXC_MODE_ALWAYS && !sawKey) return QXC_S_BAD_DATA;
  // A client that requires encryption never takes an answer without it.
  if (mode == QXC_MODE_NEVER && m_configuredMode == QXC_MODE_ALWAYS) return QXC_S_CLIENT_REQUIRES_ENCRYPTION;
  // The server's level replaces the client's, even if lower, so that both sides select the same
  // suite.
  m_mode = mode;
  m_level = level;
  if (key != nullptr) *key = record;
  const QXRESULT hr = SelectSuite();
  // Positive results of the lookup become 0, since connect would take them for a refusal.
  return QX_FAILED(hr) ? hr : S_OK;
}

// Looks up the suite for m_level in the manager's table. The hold keeps the manager, and with it
// the settings and the table, in place during the lookup.
QXRESULT CQXCContext::SelectSuite() {
  ManagerHold hold{AcquireManagerOf(m_generation)};
  if (hold.manager == nullptr) return E_UNEXPECTED;
  CryptoSetting* settings = hold.manager->GetSettings();
  qlcrypto::QXCCipherSuite* table = hold.manager->GetSuiteTable();
  if (settings == nullptr || table == nullptr) return E_UNEXPECTED;
  qlcrypto::CipherSuite* suite = nullptr;
  const QXRESULT hr = table->FindSuite(settings->GetSuiteForLevel(m_level), m_provider.get(), &suite);
  if (QX_FAILED(hr)) return hr;
  m_suite.attach(suite);
  return S_OK;
}

// Side 0 is the server: it makes the session key and writes the whole reply into buffer. Side 1 is
// the client: buffer is the wrapped key to decrypt. The handshake cipher comes first because
// either path needs it, and the bulk cipher comes after the key that it is built from.
QXRESULT CQXCContext::EstablishKeys(int side, QxcBuffer* buffer) {
  // A level that names no suite of the provider cannot be keyed.
  if (!m_suite || !m_provider) return E_FAIL;
  m_handshake.reset();
  IQXCSPHandShaking* handshake = nullptr;
  QXRESULT hr = m_provider->CreateHandShaking(m_suite->GetKeyExchange()->GetName().getData(), &handshake);
  if (QX_FAILED(hr)) return hr;
  m_handshake.attach(handshake);

  hr = side == 0 ? GenerateSessionKey() : DecryptSessionKey(buffer);
  // Compared with S_OK and not tested by QX_FAILED, because statuses such as 5002 and 5008 are
  // positive and must stop the handshake too.
  if (hr != S_OK) return hr;
  if (side == 0) {
    hr = BuildKeyReply(buffer);
    if (hr != S_OK) return hr;
  }

  m_bulkCipher.reset();
  IQXCSPBulkCipher* bulk = nullptr;
  hr = m_provider->CreateBulkCipher(m_suite->GetBulkCipher()->GetName().getData(), m_keyBlock,
                                    static_cast<int32_t>(m_key.length), &bulk);
  if (QX_FAILED(hr)) return hr;
  m_bulkCipher.attach(bulk);

  m_digest.reset();
  IQXCSPDigest* digest = nullptr;
  hr = m_provider->CreateDigest(m_suite->GetMacAlgorithm()->GetName().getData(), &digest);
  if (QX_FAILED(hr)) return hr;
  m_digest.attach(digest);
  return S_OK;
}

QXRESULT CQXCContext::GenerateSessionKey() {
  if (!m_suite || !m_provider) return E_FAIL;
  const int32_t bits = m_suite->GetBulkCipher()->GetKeyBits();
  // Keeps the key within m_keyBlock: 128 bits need 16 bytes.
  if (bits < 0 || static_cast<uint32_t>(bits / 8) > kKeyBlockSize) return E_FAIL;
  IQXCSPKeyGenerator* generator = nullptr;
  QXRESULT hr = m_provider->CreateKeyGenerator(&generator);
  if (QX_FAILED(hr)) return hr;
  qx::Reference<IQXCSPKeyGenerator> held;
  held.attach(generator);
  forgetKey();
  QxcBuffer key{kKeyBlockSize, QXC_BUFFER_EMPTY, m_keyBlock};
  hr = generator->GenerateKey(bits, &key);
  if (hr != S_OK) {
    forgetKey();
    return hr;
  }
  // The generator leaves the length field at the capacity, so the real key length is set here, 16
  // for 128 bits.
  m_key.length = static_cast<uint32_t>(bits / 8);
  m_key.kind = QXC_BUFFER_KEY;
  return S_OK;
}

// Lays out the reply: header at 0, server hello at 4, key record header at 28, wrapped key from
// 36. Encryption comes first, so a failure leaves the first 36 bytes unwritten.
QXRESULT CQXCContext::BuildKeyReply(QxcBuffer* output) {
  constexpr uint32_t kKeyOffset = kHelloMessageSize + kKeyRecordHeader;  // 36
  if (output == nullptr) return E_POINTER;
  if (output->length < kKeyOffset) return QXC_S_BUFFER_TOO_SMALL;
  if (output->data == nullptr) return E_POINTER;
  if (!m_handshake) return E_FAIL;
  auto* data = static_cast<uint8_t*>(output->data);
  QxcBuffer plain{m_key.length, QXC_BUFFER_DATA, m_keyBlock};
  // Offers the cipher just the room behind the headers; on success the length becomes the number
  // of bytes written.
  QxcBuffer encrypted{output->length - kKeyOffset, QXC_BUFFER_EMPTY, data + kKeyOffset};
  const QXRESULT hr = m_handshake->Encrypt(nullptr, nullptr, &plain, &encrypted);
  if (hr != S_OK) return hr;
  write16(data, 2);
  write16(data + 2, 0);
  BuildServerHello(data + kHeaderSize);
  // A 16-byte key is padded to 24 encrypted bytes, which gives a record length of 32 and a message
  // of 60 bytes.
  write32(data + kHelloMessageSize, encrypted.length + kKeyRecordHeader);
  write32(data + kHelloMessageSize + 4, kRecordSessionKey);
  output->kind = QXC_BUFFER_TOKEN;
  output->length = kKeyOffset + encrypted.length;
  return S_OK;
}

QXRESULT CQXCContext::DecryptSessionKey(QxcBuffer* record) {
  if (record == nullptr) return E_POINTER;
  if (!m_handshake) return E_FAIL;
  record->kind = QXC_BUFFER_ENCRYPTED;
  forgetKey();
  // forgetKey set the length to 0, but Decrypt reads it as the output capacity. On success it
  // holds the decrypted key's length.
  m_key.length = kKeyBlockSize;
  const QXRESULT hr = m_handshake->Decrypt(nullptr, record, &m_key);
  if (hr != S_OK) {
    forgetKey();
    return hr;
  }
  m_key.kind = QXC_BUFFER_KEY;
  return S_OK;
}

QXRESULT CQXCContext::connect(QxcBufferDesc* input, QxcBufferDesc* output) {
  if (m_state == kStateCreated) {
    if (output == nullptr) return E_POINTER;
    // The checks precede all writes, so a caller with too small a buffer can call again with a
    // larger one.
    if (output->buffer.length < kHelloMessageSize) return QXC_S_BUFFER_TOO_SMALL;
    if (output->buffer.data == nullptr) return E_POINTER;
    BuildClientHello(static_cast<uint8_t*>(output->buffer.data));
    setToken(output, kHelloMessageSize);
    m_state = kStateHelloSent;
    return QXC_S_CONTINUE_NEEDED;
  }
  // Established and ended contexts answer 0 here without looking at the arguments; GetStatus tells
  // the two apart.
  if (m_state != kStateHelloSent) return S_OK;
  if (input == nullptr) return E_POINTER;

  const uint32_t mode = m_mode;
  const uint32_t level = m_level;
  QxcBuffer record{0, QXC_BUFFER_EMPTY, nullptr};
  QXRESULT hr = ProcessServerReply(input->buffer, &record);
  if (hr == S_OK && m_mode != QXC_MODE_NEVER) {
    hr = EstablishKeys(1, &record);
    // A key record that does not decrypt is the peer's fault: it ends the
    // handshake like any other bad message.
    if (hr != S_OK && hr != QXC_S_BAD_DATA) {
      // The failure lies on this side, so the offered mode and level return and the state stays at
      // hello sent; the same answer can be processed again.
      m_mode = mode;
      m_level = level;
      return hr;
    }
  }
  if (QX_FAILED(hr)) {
    m_mode = mode;
    m_level = level;
    return hr;
  }
  if (output != nullptr) output->totalLength = 0;
  if (hr != S_OK) {
    m_bulkCipher.reset();
    forgetKey();
    // The status itself becomes the state, 5001 for example, which blocks further steps and lets
    // GetStatus report the reason.
    m_state = static_cast<uint32_t>(hr);
    return hr;
  }
  m_state = kStateEstablished;
  return S_OK;
}

QXRESULT CQXCContext::accept(QxcBufferDesc* input, QxcBufferDesc* output) {
  if (m_state != kStateCreated) return S_OK;
  if (input == nullptr || output == nullptr) return E_POINTER;
  QxcBuffer& out = output->buffer;
  // 28 bytes suffice for a refusal or an answer without encryption; a reply with a key needs more,
  // which BuildKeyReply and the cipher check.
  if (out.length < kHelloMessageSize) return QXC_S_BUFFER_TOO_SMALL;
  if (out.data == nullptr) return E_POINTER;

  // A failure leaves the context as it was, ready for another attempt.
  const uint32_t mode = m_mode;
  const uint32_t level = m_level;
  const QXRESULT status = ProcessClientHello(input->buffer);
  // Only negative codes leave here. A malformed hello gives 5008, which is positive, so it is
  // answered as a refusal below and ends the handshake.
  if (QX_FAILED(status)) {
    m_mode = mode;
    m_level = level;
    return status;
  }
  auto* data = static_cast<uint8_t*>(out.data);
  if (status != S_OK) {
    // The refusal is declared 28 bytes long; the bytes after its header
    // are zero.
    memset(data, 0, kHelloMessageSize);
    write16(data, 0);
    // The status takes two bytes, low byte first: 5001 is sent as 0x89 0x13.
    write16(data + 2, static_cast<uint32_t>(status));
    setToken(output, kHelloMessageSize);
    m_state = static_cast<uint32_t>(status);
    return status;
  }
  if (m_mode == QXC_MODE_NEVER) {
    write16(data, 1);
    write16(data + 2, 0);
    BuildServerHello(data + kHeaderSize);
    setToken(output, kHelloMessageSize);
    m_state = kStateEstablished;
    return S_OK;
  }
  // EstablishKeys can change the kind and length of the output. Restoring them gives the caller
  // back the original capacity for another attempt.
  const QxcBuffer before = out;
  const QXRESULT hr = EstablishKeys(0, &out);
  if (hr != S_OK) {
    out = before;
    m_mode = mode;
    m_level = level;
    m_bulkCipher.reset();
    forgetKey();
    return hr;
  }
  output->totalLength = out.length;
  output->count = 1;
  m_state = kStateEstablished;
  return S_OK;
}

QXRESULT CQXCContext::ConnectContext(QxcBufferDesc* input, QxcBufferDesc* output) {
  return qx::callAtBoundary([&]() -> QXRESULT {
    if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
    return connect(input, output);
  });
}

QXRESULT CQXCContext::AcceptContext(QxcBufferDesc* input, QxcBufferDesc* output) {
  return qx::callAtBoundary([&]() -> QXRESULT {
    if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
    return accept(input, output);
  });
}

QXRESULT CQXCContext::GetStatus(uint32_t* status) {
  if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
  if (status == nullptr) return E_POINTER;
  switch (m_state) {
    case 0:
    case 1:
    case 3: *status = static_cast<uint32_t>(QXC_S_CONTINUE_NEEDED); break;
    case 2: *status = 0; break;
    case 4: *status = static_cast<uint32_t>(QXC_S_CONTEXT_FAILED); break;
    // The remaining states are the statuses that ended the handshake, returned as they are.
    default: *status = m_state; break;
  }
  return S_OK;
}

QXRESULT CQXCContext::crypt(bool encrypt, QxcBufferDesc* input, QxcBufferDesc* output) {
  return qx::callAtBoundary([&]() -> QXRESULT {
    if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
    if (m_state != kStateEstablished) return QXC_S_CONTEXT_NOT_ESTABLISHED;
    // An established context without a bulk cipher agreed on no encryption. The output is not
    // filled, so the caller goes on using its input bytes.
    if (!m_bulkCipher) return S_OK;
    if (input == nullptr || output == nullptr) return E_POINTER;
    const QXRESULT hr = encrypt ? m_bulkCipher->Encrypt(&input->buffer, &output->buffer)
                                : m_bulkCipher->Decrypt(&input->buffer, &output->buffer);
    // The descriptor's totals follow the buffer only on success; after a failure they keep the
    // caller's values.
    if (hr == S_OK) {
      output->totalLength = output->buffer.length;
      output->count = 1;
    }
    return hr;
  });
}

QXRESULT CQXCContext::EncryptMessage(QxcBufferDesc* input, QxcBufferDesc* output) {
  return crypt(true, input, output);
}

QXRESULT CQXCContext::DecryptMessage(QxcBufferDesc* input, QxcBufferDesc* output) {
  return crypt(false, input, output);
}

QXRESULT CQXCContext::MakeSignature(QxcBufferDesc* input, QxcBufferDesc* output) {
  if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
  if (m_state != kStateEstablished) return QXC_S_CONTEXT_NOT_ESTABLISHED;
  // Without encryption there is no digest; it would not sign either.
  if (!m_digest) return E_NOTIMPL;
  if (input == nullptr || output == nullptr) return E_POINTER;
  return m_digest->MakeSignature(&input->buffer, &output->buffer);
}

QXRESULT CQXCContext::VerifySignature(QxcBufferDesc* input, QxcBufferDesc* output) {
  if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
  if (m_state != kStateEstablished) return QXC_S_CONTEXT_NOT_ESTABLISHED;
  if (!m_digest) return E_NOTIMPL;
  if (input == nullptr || output == nullptr) return E_POINTER;
  return m_digest->VerifySignature(&input->buffer, &output->buffer);
}

QXRESULT CQXCContext::GetAttribute(uint32_t attribute, uint32_t* value) {
  if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
  switch (attribute) {
    case QXC_ATTR_MODE: return GetMode(value);
    case QXC_ATTR_LEVEL: return GetLevel(value);
    case 2: return S_OK;
    default: return QXC_S_BAD_ATTRIBUTE;
  }
}

// Only the level can be set. Mode and attribute 2 are accepted without effect, and value is not
// read for them.
QXRESULT CQXCContext::SetAttribute(uint32_t attribute, const uint32_t* value) {
  if (!ManagerAlive(m_generation)) return E_UNEXPECTED;
  switch (attribute) {
    case QXC_ATTR_LEVEL:
      if (value == nullptr) return E_POINTER;
      // Too late to change is not an error of the call.
      SetLevel(*value);
      return S_OK;
    case QXC_ATTR_MODE:
    case 2: return S_OK;
    default: return QXC_S_BAD_ATTRIBUTE;
  }
}

}  // namespace qlcryptmgr
