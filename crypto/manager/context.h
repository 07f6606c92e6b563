// Credentials, the provider wrapper and the encryption context with its
// handshake.
#ifndef QLCRYPTMGR_CONTEXT_H
#define QLCRYPTMGR_CONTEXT_H

#include <qx/lang/Object.h>
#include <qx/qcom/ClassFactory.h>

#include <qlcrypto/qxcapi.h>
#include <qlcrypto/qxcsp.h>

#include "../suites/cipher_suite.h"
#include "manager.h"

namespace qlcryptmgr {

// Handshake message layout (little-endian).
inline constexpr uint32_t kHeaderSize = 4;
inline constexpr uint32_t kHelloRecordSize = 24;
inline constexpr uint32_t kHelloMessageSize = kHeaderSize + kHelloRecordSize;  // 28
inline constexpr uint32_t kKeyRecordHeader = 8;
inline constexpr uint32_t kRecordClientHello = 1;
inline constexpr uint32_t kRecordServerHello = 2;
inline constexpr uint32_t kRecordSessionKey = 12;

// Context states besides the failure statuses that end a handshake.
inline constexpr uint32_t kStateCreated = 0;
inline constexpr uint32_t kStateHelloSent = 1;
inline constexpr uint32_t kStateEstablished = 2;

class CQXCCredential : public qx::ComObject, public IQXCCredential {
 public:
  ~CQXCCredential() override;
  virtual QXRESULT Reserved4() { return E_NOTIMPL; }
  QXRESULT Reserved1() override { return E_NOTIMPL; }
  QXRESULT Reserved2() override { return E_NOTIMPL; }
  static const qx::qcom::InterfaceData* GetComIntfMap();
};

class CQXCProvider : public qx::ComObject, public IQXCProvider {
 public:
  ~CQXCProvider() override;
  // Creates "Quillet.QXCSP" and reads its information; the caller gets a
  // reference.
  QXRESULT Load(IQXCSPProvider** out) override;
  QXRESULT Unload() override;
  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  QXCSPProviderInfo m_info;
  qx::Reference<IQXCSPProvider> m_provider;
};

class CQXCContext : public qx::ComObject, public IQXCContext {
 public:
  CQXCContext() noexcept;
  // Wipes the session key.
  ~CQXCContext() override;

  // From the manager that creates it (generation names that manager).
  void Setup(IQXCCredential* credential, IQXCSPProvider* provider, uint64_t generation, uint32_t mode,
             uint32_t level) noexcept;

  virtual QXRESULT GetMode(uint32_t* mode);
  virtual QXRESULT GetLevel(uint32_t* level);
  // 5005 once the handshake has begun.
  virtual QXRESULT SetLevel(uint32_t level);
  virtual QXRESULT GetSizes(uint32_t sizes[5]);
  virtual QXRESULT Reserved9() { return E_NOTIMPL; }
  virtual QXRESULT Reserved10() { return E_NOTIMPL; }
  // data has room for 28 bytes.
  virtual void BuildClientHello(uint8_t* data);
  // data has room for one 24-byte record.
  virtual void BuildServerHello(uint8_t* data);
  // The server's answer to a hello: 0, 5000, 5001, or 5008 for a message
  // that is not one; a failure code.
  virtual QXRESULT ProcessClientHello(const QxcBuffer& message);
  // The client's reading of the answer: 0 (key points into message when
  // encryption was agreed), the refusal, 5008, or a failure code.
  virtual QXRESULT ProcessServerReply(const QxcBuffer& message, QxcBuffer* key);
  // side 0 server (writes the key reply into buffer), 1 client (reads
  // the key record in buffer).
  virtual QXRESULT EstablishKeys(int side, QxcBuffer* buffer);
  virtual QXRESULT GenerateSessionKey();
  virtual QXRESULT DecryptSessionKey(QxcBuffer* record);
  virtual QXRESULT BuildKeyReply(QxcBuffer* output);
  virtual QXRESULT SelectSuite();

  QXRESULT ConnectContext(QxcBufferDesc* input, QxcBufferDesc* output) override;
  QXRESULT AcceptContext(QxcBufferDesc* input, QxcBufferDesc* output) override;
  QXRESULT GetStatus(uint32_t* status) override;
  QXRESULT EncryptMessage(QxcBufferDesc* input, QxcBufferDesc* output) override;
  QXRESULT DecryptMessage(QxcBufferDesc* input, QxcBufferDesc* output) override;
  QXRESULT MakeSignature(QxcBufferDesc* input, QxcBufferDesc* output) override;
  QXRESULT VerifySignature(QxcBufferDesc* input, QxcBufferDesc* output) override;
  QXRESULT GetAttribute(uint32_t attribute, uint32_t* value) override;
  QXRESULT SetAttribute(uint32_t attribute, const uint32_t* value) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  QXRESULT connect(QxcBufferDesc* input, QxcBufferDesc* output);
  QXRESULT accept(QxcBufferDesc* input, QxcBufferDesc* output);
  QXRESULT crypt(bool encrypt, QxcBufferDesc* input, QxcBufferDesc* output);
  void forgetKey() noexcept;

  qx::Reference<IQXCCredential> m_credential;
  qx::Reference<IQXCSPHandShaking> m_handshake;
  qx::Reference<IQXCSPBulkCipher> m_bulkCipher;
  qx::Reference<IQXCSPDigest> m_digest;
  qx::Reference<IQXCSPProvider> m_provider;
  qx::Reference<qlcrypto::CipherSuite> m_suite;
  uint32_t m_mode = QXC_MODE_IF_NEEDED;
  uint32_t m_configuredMode = QXC_MODE_IF_NEEDED;
  uint32_t m_level = 2;
  uint32_t m_state = kStateCreated;
  uint64_t m_generation = 0;
  QxcBuffer m_key;
  uint8_t m_keyBlock[kKeyBlockSize];
};

// A new component object of class T that locks the plug-in's module; the
// caller takes the first reference.
template <class T>
qx::qcom::AggObject<T>* NewComponent() {
  auto* object = new qx::qcom::AggObject<T>(nullptr);
  object->SetComModule(PluginModule());
  return object;
}

}  // namespace qlcryptmgr

#endif  // QLCRYPTMGR_CONTEXT_H
