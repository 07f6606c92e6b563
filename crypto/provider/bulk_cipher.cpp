// The provider's bulk cipher: Blowfish ECB with a padding of 1 to 8 bytes,
// each holding the pad length (what the engines send and expect).
#include <qx/lang/Exception.h>

#include <string.h>

#include "provider.h"

namespace qlcryptprov {

namespace {

constexpr uint32_t kBlock = 8;
// The class library's cipher takes an int32_t length.
constexpr uint64_t kChunk = uint64_t(1) << 30;

void cryptBlocks(const qx::crypto::BlowFish& cipher, bool encrypt, uint8_t* out, const uint8_t* in,
                 uint64_t length) {
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = length - done < kChunk ? length - done : kChunk;
    if (encrypt) {
      cipher.encrypt(out + done, in + done, static_cast<int32_t>(n));
    } else {
      cipher.decrypt(out + done, in + done, static_cast<int32_t>(n));
    }
    done += n;
  }
}

// Wipes a scratch block on every way out.
struct ScratchBlock {
  uint8_t bytes[kBlock];
  ~ScratchBlock() { WipeKey(bytes, sizeof bytes); }
};

}  // namespace

CQXCSPBulkCipher::~CQXCSPBulkCipher() = default;

const qx::qcom::InterfaceData* CQXCSPBulkCipher::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCSPBulkCipher, qx::qcom::interfaceOffset<IQXCSPBulkCipher, CQXCSPBulkCipher>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

CQXCSPBlowFish::~CQXCSPBlowFish() {
  if (m_key != nullptr) {
    WipeKey(m_key, static_cast<size_t>(m_keyLength));
    qxcore::operatorDelete(m_key);
  }
}

void CQXCSPBlowFish::SetKey(const uint8_t* key, int32_t keyLength) {
  if (keyLength < 0 || keyLength > kMaxKeyLength) throw qx::ResultException(E_INVALIDARG);
  auto* copy = static_cast<uint8_t*>(qxcore::operatorNew(keyLength > 0 ? size_t(keyLength) : 1));
  if (keyLength > 0) memcpy(copy, key, static_cast<size_t>(keyLength));
  qx::Reference<qx::crypto::BlowFish> cipher;
  try {
    cipher = new qx::crypto::BlowFish(copy, keyLength);
  } catch (...) {
    WipeKey(copy, static_cast<size_t>(keyLength));
    qxcore::operatorDelete(copy);
    throw;
  }
  if (m_key != nullptr) {
    WipeKey(m_key, static_cast<size_t>(m_keyLength));
    qxcore::operatorDelete(m_key);
  }
  m_key = copy;
  m_keyLength = keyLength;
  m_cipher = cipher;
}

QXRESULT CQXCSPBlowFish::Encrypt(QxcBuffer* input, QxcBuffer* output) {
  if (input == nullptr || output == nullptr) return E_POINTER;
  if (!m_cipher) return E_UNEXPECTED;
  const uint64_t length = input->length;
  const bool unpadded = input->kind == QXC_BUFFER_DATA_UNPADDED;
  if (unpadded && length % kBlock != 0) return QXC_S_BAD_DATA;
  const uint64_t outLength = unpadded ? length : (length + kBlock) & ~uint64_t(kBlock - 1);
  if (output->length < outLength) return QXC_S_BUFFER_TOO_SMALL;
  if ((length > 0 && input->data == nullptr) || (outLength > 0 && output->data == nullptr)) return E_POINTER;
  const auto* in = static_cast<const uint8_t*>(input->data);
  auto* out = static_cast<uint8_t*>(output->data);
  const uint64_t rest = unpadded ? 0 : length % kBlock;
  const uint64_t whole = length - rest;
  return qx::callAtBoundary([&] {
    ScratchBlock last;
    if (!unpadded) {
      // Read before the whole blocks are written: input and output may be
      // the same bytes.
      if (rest > 0) memcpy(last.bytes, in + whole, rest);
      memset(last.bytes + rest, static_cast<int>(kBlock - rest), kBlock - rest);
    }
    cryptBlocks(*m_cipher, true, out, in, whole);
    if (!unpadded) {
      m_cipher->encrypt(last.bytes, last.bytes, kBlock);
      memcpy(out + whole, last.bytes, kBlock);
    }
    output->length = static_cast<uint32_t>(outLength);
    output->kind = QXC_BUFFER_ENCRYPTED;
  });
}

QXRESULT CQXCSPBlowFish::Decrypt(QxcBuffer* input, QxcBuffer* output) {
  if (input == nullptr || output == nullptr) return E_POINTER;
  if (!m_cipher) return E_UNEXPECTED;
  const uint32_t length = input->length;
  if (length < kBlock || length % kBlock != 0) return QXC_S_BAD_DATA;
  const bool unpadded = input->kind == QXC_BUFFER_ENCRYPTED_UNPADDED;
  const uint32_t whole = unpadded ? length : length - kBlock;
  if (output->length < whole) return QXC_S_BUFFER_TOO_SMALL;
  if (input->data == nullptr || output->data == nullptr) return E_POINTER;
  const auto* in = static_cast<const uint8_t*>(input->data);
  auto* out = static_cast<uint8_t*>(output->data);
  return qx::callAtBoundary([&]() -> QXRESULT {
    ScratchBlock last;
    uint32_t kept = 0;
    if (!unpadded) {
      // The padding is judged before a byte of the output is written, so
      // that a refused message leaves it as it was. Only the last byte
      // counts: a peer may fill the others as it likes.
      m_cipher->decrypt(last.bytes, in + whole, kBlock);
      const uint8_t pad = last.bytes[kBlock - 1];
      if (pad < 1 || pad > kBlock) return QXC_S_BAD_DATA;
      kept = kBlock - pad;
      if (output->length - whole < kept) return QXC_S_BUFFER_TOO_SMALL;
    }
    cryptBlocks(*m_cipher, false, out, in, whole);
    if (kept > 0) memcpy(out + whole, last.bytes, kept);
    output->length = whole + kept;
    output->kind = QXC_BUFFER_DATA;
    return S_OK;
  });
}

}  // namespace qlcryptprov
