// The provider component and the handshake cipher, key generator and
// digest it hands out.
#include <qxcore/qxmodule.h>

#include <qx/lang/Exception.h>

#include <string.h>

#include "provider.h"

namespace qlcryptprov {

namespace {

// The handshake key: the table's last 16 bytes, last first.
constexpr int32_t kHandshakeKeyLength = 16;

// The cast moves the pointer to the Face part of the object. The reference added here belongs to
// the receiver, who has to release it. For an object fresh from NewComponent it is the first one;
// for an object already held by a Reference it is a second one that outlives the holder.
template <class Face, class T>
QXRESULT handOut(qx::qcom::AggObject<T>* object, Face** out) {
  object->AddRef();
  *out = static_cast<Face*>(object);
  return S_OK;
}

// Room for count key bytes in a key buffer whose length is its capacity.
QXRESULT checkKeyBuffer(const QxcBuffer* key, int32_t count) {
  if (key == nullptr) return E_POINTER;
  // The count must not be negative, as the cast would turn -1 into 4294967295; the generator
  // methods refuse negative keyBits before they call.
  if (static_cast<uint32_t>(count) > key->length) return QXC_S_BUFFER_TOO_SMALL;
  // A count of 0 leaves nothing to write, so it passes without a data pointer.
  if (count > 0 && key->data == nullptr) return E_POINTER;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handshake cipher.

CQXCSPHandShaking::~CQXCSPHandShaking() = default;

// One row for the handshake interface, then the rows of the base class through the chain row. The
// table is static, so the returned pointer stays valid after the call.
const qx::qcom::InterfaceData* CQXCSPHandShaking::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCSPHandShaking, qx::qcom::interfaceOffset<IQXCSPHandShaking, CQXCSPHandShaking>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

// Does the work of both directions. Each call builds its own Blowfish object, so calls share only
// m_table, which is read and not changed. Length rules, padding and result codes are those of
// CQXCSPBlowFish.
QXRESULT CQXCSPHandShaking::run(bool encrypt, QxcBuffer* input, QxcBuffer* output) {
  return qx::callAtBoundary([&]() -> QXRESULT {
    // Assembled per call and wiped at once: the key lives no longer than
    // the transient cipher that holds its own (wiped) copy.
    uint8_t key[kHandshakeKeyLength];
    // With 56 table bytes, key[0] is byte 55, key[1] is byte 54 and key[15] is byte 40.
    for (int32_t i = 0; i < kHandshakeKeyLength; ++i) key[i] = m_table.bytes[kQXCSPKeyTableSize - 1 - i];
    // Declared outside the try block because it is used after it. It holds the only reference, so
    // the cipher goes away when the call returns.
    qx::Reference<qx::qcom::AggObject<CQXCSPBlowFish>> cipher;
    // SetKey can throw, for one when its copy cannot be allocated, and a plain array has no
    // destructor to wipe it. The handler wipes the key and passes the exception on.
    try {
      cipher = NewComponent<CQXCSPBlowFish>(GetComModule());
      cipher->SetKey(key, kHandshakeKeyLength);
    } catch (...) {
      WipeKey(key, sizeof key);
      throw;
    }
    // SetKey has made its own copy by now, so the array is no longer needed for the work below.
    WipeKey(key, sizeof key);
    return encrypt ? cipher->Encrypt(input, output) : cipher->Decrypt(input, output);
  });
}

// The two leading pointers are ignored.
QXRESULT CQXCSPHandShaking::Encrypt(void*, void*, QxcBuffer* input, QxcBuffer* output) {
  return run(true, input, output);
}

QXRESULT CQXCSPHandShaking::Decrypt(void*, QxcBuffer* input, QxcBuffer* output) {
  return run(false, input, output);
}

// ---------------------------------------------------------------------------
// Key generator.

CQXCSPKeyGenerator::~CQXCSPKeyGenerator() = default;

const qx::qcom::InterfaceData* CQXCSPKeyGenerator::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCSPKeyGenerator,
                          qx::qcom::interfaceOffset<IQXCSPKeyGenerator, CQXCSPKeyGenerator>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

// Fills the buffer with random bytes and uses no table. Only whole bytes count: 56 and 60 bits
// both give 7. The buffer's length is the only upper limit.
QXRESULT CQXCSPKeyGenerator::GenerateKey(int32_t keyBits, QxcBuffer* key) {
  if (keyBits < 0) return E_INVALIDARG;
  const int32_t count = keyBits / 8;
  if (QXRESULT hr = checkKeyBuffer(key, count); hr != S_OK) return hr;
  return QXRandomBytes(key->data, static_cast<size_t>(count));
}

QXRESULT CQXCSPKeyGenerator::DeriveKey(int32_t keyBits, QxcBuffer* key) {
  // Byte j pairs table bytes j and 55 - j: the table bounds the key.
  if (keyBits < 0 || keyBits / 8 > kQXCSPKeyTableSize) return E_INVALIDARG;
  // The division drops spare bits: 448 to 455 bits all mean 56 bytes and get here, while 456 bits
  // would need a 57th table byte.
  const int32_t count = keyBits / 8;
  if (QXRESULT hr = checkKeyBuffer(key, count); hr != S_OK) return hr;
  auto* out = static_cast<uint8_t*>(key->data);
  for (int32_t j = 0; j < count; ++j) {
    // With 56 table bytes, out[0] is byte 0 XOR byte 55 and out[15] is byte 15 XOR byte 40.
    // Nothing else goes in, so the same table and length give the same key.
    out[j] = static_cast<uint8_t>(m_table.bytes[j] ^ m_table.bytes[kQXCSPKeyTableSize - 1 - j]);
  }
  return S_OK;
}

// Mixes the caller's material, taken back to front, with the start of the table. For 56 bits,
// out[0] is material[15] XOR table byte 0 and out[6] is material[9] XOR table byte 6.
QXRESULT CQXCSPKeyGenerator::DeriveKeyFrom(int32_t keyBits, QxcBuffer* key, const uint8_t* material,
                                           int32_t materialLength) {
  constexpr int32_t kMaterial = 16;
  if (keyBits < 0) return E_INVALIDARG;
  if (material == nullptr) return E_POINTER;
  // Sixteen bytes are read whatever the caller gave: fewer are refused.
  if (materialLength < kMaterial) return E_INVALIDARG;
  // There is one key byte for each material byte, so 16 is the most that comes out. A request for
  // 256 bits writes 16 bytes, and the buffer needs room for just those.
  const int32_t count = keyBits / 8 < kMaterial ? keyBits / 8 : kMaterial;
  if (QXRESULT hr = checkKeyBuffer(key, count); hr != S_OK) return hr;
  auto* out = static_cast<uint8_t*>(key->data);
  for (int32_t j = 0; j < count; ++j) out[j] = static_cast<uint8_t>(material[kMaterial - 1 - j] ^ m_table.bytes[j]);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Digest.

CQXCSPDigest::~CQXCSPDigest() = default;

const qx::qcom::InterfaceData* CQXCSPDigest::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCSPDigest, qx::qcom::interfaceOffset<IQXCSPDigest, CQXCSPDigest>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

// ---------------------------------------------------------------------------
// Provider.

CQXCSPProvider::CQXCSPProvider()
    : m_name(u"QXCSP"),
      m_description(u"Quillet Software Cryptographic Services Provider"),
      m_majorVersion(1),
      m_minorVersion(0),
      m_suites(new qlcrypto::QXCSPCipherSuite()),
      m_handshakeTable(LoadHandshakeTable()),
      m_derivationTable(LoadDerivationTable()) {}

CQXCSPProvider::~CQXCSPProvider() = default;

const qx::qcom::InterfaceData* CQXCSPProvider::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCSPProvider, qx::qcom::interfaceOffset<IQXCSPProvider, CQXCSPProvider>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

QXRESULT CQXCSPProvider::GetSupportedSuites(uint16_t* count, uint32_t* suites) {
  return qx::callAtBoundary([&] { return m_suites->GetSuites(count, suites); });
}

// Index 0 is the one entry. Any other index returns S_OK with info untouched, and does so before
// the null check.
QXRESULT CQXCSPProvider::GetInfo(int32_t index, QXCSPProviderInfo* info) {
  if (index != 0) return S_OK;
  if (info == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] {
    info->name = m_name;
    info->description = m_description;
    info->majorVersion = m_majorVersion;
    info->minorVersion = m_minorVersion;
  });
}

QXRESULT CQXCSPProvider::CreateKeyGenerator(IQXCSPKeyGenerator** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    // A raw pointer will do here: SetTable is noexcept, so nothing can throw before handOut takes
    // the first reference.
    auto* object = NewComponent<CQXCSPKeyGenerator>(GetComModule());
    // The generator gets its own copy of the table and does not depend on this provider staying
    // alive.
    object->SetTable(m_derivationTable);
    return handOut(object, out);
  });
}

// The algorithm name is ignored; the cipher is Blowfish whatever it says.
QXRESULT CQXCSPProvider::CreateBulkCipher(const QXWCHAR*, const uint8_t* key, int32_t keyLength,
                                          IQXCSPBulkCipher** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (keyLength < 0 || keyLength > kMaxKeyLength) return E_INVALIDARG;
  // SetKey checks the length again but copies from key without a null test, so a missing key must
  // be stopped here. An empty key may be null.
  if (keyLength > 0 && key == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] {
    // SetKey can throw, so a Reference holds the object and frees it in that case. On success
    // handOut adds the caller's reference and this one is dropped at the end of the lambda.
    qx::Reference<qx::qcom::AggObject<CQXCSPBlowFish>> object(NewComponent<CQXCSPBlowFish>(GetComModule()));
    object->SetKey(key, keyLength);
    return handOut(object.get(), out);
  });
}

QXRESULT CQXCSPProvider::CreateHandShaking(const QXWCHAR*, IQXCSPHandShaking** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    auto* object = NewComponent<CQXCSPHandShaking>(GetComModule());
    object->SetTable(m_handshakeTable);
    return handOut(object, out);
  });
}

QXRESULT CQXCSPProvider::CreateDigest(const QXWCHAR*, IQXCSPDigest** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    auto* object = NewComponent<CQXCSPDigest>(GetComModule());
    return handOut(object, out);
  });
}

}  // namespace qlcryptprov
