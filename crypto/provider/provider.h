// The component classes of the crypto provider.
#ifndef QLCRYPTPROV_PROVIDER_H
#define QLCRYPTPROV_PROVIDER_H

#include <qx/crypto/BlowFish.h>
#include <qx/lang/Object.h>
#include <qx/qcom/ClassFactory.h>

#include <qlcrypto/qxcsp.h>

#include "../suites/cipher_suite.h"
#include "key_tables.h"

namespace qlcryptprov {

// The longest session key a cipher is given: the key block of a context.
inline constexpr int32_t kMaxKeyLength = 1024;

// A new object of component class T, through the aggregation template,
// not aggregated, owned by module (which it locks while it lives). The
// caller takes the first reference.
template <class T>
qx::qcom::AggObject<T>* NewComponent(qx::qcom::Module* module) {
  // Nothing frees the object until a reference is taken. Code that can throw before then should
  // put it into a qx::Reference first, as CreateBulkCipher does.
  auto* object = new qx::qcom::AggObject<T>(nullptr);
  object->SetComModule(module);
  return object;
}

// The part of a bulk cipher that does not depend on the algorithm: the interface map and the
// reserved slots. It has no state; a derived class supplies Encrypt and Decrypt and inherits the
// map.
class CQXCSPBulkCipher : public qx::ComObject, public IQXCSPBulkCipher {
 public:
  ~CQXCSPBulkCipher() override;

  QXRESULT Reserved3() override { return E_NOTIMPL; }
  QXRESULT Reserved4() override { return E_NOTIMPL; }
  QXRESULT Reserved5() override { return E_NOTIMPL; }
  QXRESULT Reserved6() override { return E_NOTIMPL; }
  QXRESULT Reserved7() override { return E_NOTIMPL; }
  QXRESULT Reserved8() override { return E_NOTIMPL; }
  QXRESULT Reserved9() override { return E_NOTIMPL; }

  static const qx::qcom::InterfaceData* GetComIntfMap();
};

// Blowfish in ECB mode over 8-byte blocks with the provider's padding.
class CQXCSPBlowFish : public CQXCSPBulkCipher {
 public:
  // A new object has no key, and Encrypt and Decrypt return E_UNEXPECTED until SetKey has
  // succeeded.
  CQXCSPBlowFish() noexcept = default;
  // Wipes the key copy.
  ~CQXCSPBlowFish() override;

  // Keys the cipher with a copy of the key: 0 to kMaxKeyLength bytes.
  void SetKey(const uint8_t* key, int32_t keyLength);

  // Padding makes the output 1 to 8 bytes longer than the input: 5 bytes give 8, and 16 give 24.
  // Unpadded input must be a multiple of 8 and keeps its length. output->length is the capacity on
  // entry and the bytes written on success.
  QXRESULT Encrypt(QxcBuffer* input, QxcBuffer* output) override;
  // Input must be a nonzero multiple of 8 bytes. With padding, 16 bytes whose last decrypted byte
  // is 3 give 13 bytes, and the output needs room for those 13 only.
  QXRESULT Decrypt(QxcBuffer* input, QxcBuffer* output) override;

 private:
  // Owned copy from qxcore::operatorNew, to be wiped and then given back through operatorDelete.
  // SetKey allocates at least one byte, so this is not null after an empty key either.
  uint8_t* m_key = nullptr;
  int32_t m_keyLength = 0;
  // Built from the bytes in m_key. SetKey creates the new cipher before it drops the old key, so a
  // call that fails leaves all three fields as they were.
  qx::Reference<qx::crypto::BlowFish> m_cipher;
};

// Holds the table but no key and no cipher, since run makes both anew for each call. SetTable has
// to come before the first Encrypt or Decrypt.
class CQXCSPHandShaking : public qx::ComObject, public IQXCSPHandShaking {
 public:
  CQXCSPHandShaking() noexcept = default;
  void SetTable(const KeyTable& table) noexcept { m_table = table; }
  ~CQXCSPHandShaking() override;

  QXRESULT Reserved1() override { return E_NOTIMPL; }
  QXRESULT Reserved2() override { return E_NOTIMPL; }
  QXRESULT Encrypt(void* reserved1, void* reserved2, QxcBuffer* input, QxcBuffer* output) override;
  QXRESULT Decrypt(void* reserved, QxcBuffer* input, QxcBuffer* output) override;
  QXRESULT Reserved5() override { return E_NOTIMPL; }
  QXRESULT Reserved6() override { return E_NOTIMPL; }

  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  QXRESULT run(bool encrypt, QxcBuffer* input, QxcBuffer* output);

  KeyTable m_table;  // the handshake key table
};

// GenerateKey works without the table; DeriveKey and DeriveKeyFrom compute from it and need
// SetTable first. The methods write into the caller's buffer and leave its length field unchanged.
class CQXCSPKeyGenerator : public qx::ComObject, public IQXCSPKeyGenerator {
 public:
  CQXCSPKeyGenerator() noexcept = default;
  void SetTable(const KeyTable& table) noexcept { m_table = table; }
  ~CQXCSPKeyGenerator() override;

  QXRESULT GenerateKey(int32_t keyBits, QxcBuffer* key) override;
  QXRESULT DeriveKey(int32_t keyBits, QxcBuffer* key) override;
  QXRESULT DeriveKeyFrom(int32_t keyBits, QxcBuffer* key, const uint8_t* material,
                         int32_t materialLength) override;
  QXRESULT Reserved4() override { return E_NOTIMPL; }
  QXRESULT Reserved5() override { return E_NOTIMPL; }
  QXRESULT Reserved6() override { return E_NOTIMPL; }
  QXRESULT Reserved7() override { return E_NOTIMPL; }

  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  KeyTable m_table;  // the key-derivation table
};

// Has no state and needs no table; each operation answers E_NOTIMPL.
class CQXCSPDigest : public qx::ComObject, public IQXCSPDigest {
 public:
  ~CQXCSPDigest() override;

  QXRESULT MakeSignature(QxcBuffer*, QxcBuffer*) override { return E_NOTIMPL; }
  QXRESULT VerifySignature(QxcBuffer*, QxcBuffer*) override { return E_NOTIMPL; }
  QXRESULT Reserved3() override { return E_NOTIMPL; }
  QXRESULT Reserved4() override { return E_NOTIMPL; }
  QXRESULT Reserved5() override { return E_NOTIMPL; }
  QXRESULT Reserved6() override { return E_NOTIMPL; }
  QXRESULT Reserved7() override { return E_NOTIMPL; }

  static const qx::qcom::InterfaceData* GetComIntfMap();
};

// Creates the other components and passes them copies of its tables. The tables are read once, in
// the constructor, so a changed setting reaches only providers created later, and objects already
// handed out keep what they were given.
class CQXCSPProvider : public qx::ComObject, public IQXCSPProvider {
 public:
  // Reads the two key tables of the machine.
  CQXCSPProvider();
  ~CQXCSPProvider() override;

  QXRESULT GetSupportedSuites(uint16_t* count, uint32_t* suites) override;
  QXRESULT GetInfo(int32_t index, QXCSPProviderInfo* info) override;
  QXRESULT Reserved3() override { return E_NOTIMPL; }
  QXRESULT CreateKeyGenerator(IQXCSPKeyGenerator** out) override;
  QXRESULT CreateBulkCipher(const QXWCHAR* algorithm, const uint8_t* key, int32_t keyLength,
                            IQXCSPBulkCipher** out) override;
  QXRESULT CreateHandShaking(const QXWCHAR* algorithm, IQXCSPHandShaking** out) override;
  QXRESULT CreateDigest(const QXWCHAR* algorithm, IQXCSPDigest** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
  static const QXWCHAR* GetComProgID() noexcept { return kQXCSPProgID; }
  static const QXWCHAR* GetComVersionIndependentProgID() noexcept { return kQXCSPVersionIndependentProgID; }
  static const QXWCHAR* GetComDescription() noexcept {
    return u"Quillet Software Cryptographic Services Provider 1.0";
  }
  static const QXWCHAR* GetComObjectVersion() noexcept { return u"1"; }

 private:
  qx::String m_name;
  qx::String m_description;
  uint16_t m_majorVersion;
  uint16_t m_minorVersion;
  // Its suites have no provider set. A suite holds a counted reference to its provider, so
  // pointing them back here would form a cycle that keeps both alive.
  qx::Reference<qlcrypto::QXCSPCipherSuite> m_suites;
  // Copied into each handshake object, while the derivation table goes to each key generator.
  KeyTable m_handshakeTable;
  KeyTable m_derivationTable;
};

}  // namespace qlcryptprov

#endif  // QLCRYPTPROV_PROVIDER_H
