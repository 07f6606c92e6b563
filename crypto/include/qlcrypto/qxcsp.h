// The faces of the crypto provider component (ProgID "Quillet.QXCSP"):
// the provider, its bulk cipher, handshake cipher, key generator and
// digest. Slots are in their fixed order; reserved slots answer
// E_NOTIMPL.
#ifndef QLCRYPTO_QXCSP_H
#define QLCRYPTO_QXCSP_H

#include <qxcore/qxunknown.h>

#include <qx/lang/String.h>

#include <qlcrypto/qxcbuffer.h>

inline constexpr QXCLSID CLSID_QXCSPProvider = {
    0x98918210, 0xDAE3, 0x4AA3, {0xAD, 0x38, 0x4A, 0x3B, 0x88, 0x10, 0xB7, 0x3B}};
inline constexpr QXWCHAR kQXCSPProgID[] = u"Quillet.QXCSP.1";
inline constexpr QXWCHAR kQXCSPVersionIndependentProgID[] = u"Quillet.QXCSP";

inline constexpr QXIID IID_IQXCSPProvider = {
    0x5F66B419, 0x3FFA, 0x4A62, {0xAB, 0x77, 0xCE, 0x70, 0x5B, 0x09, 0x83, 0xB6}};
inline constexpr QXIID IID_IQXCSPBulkCipher = {
    0xDDE61F1E, 0x74DF, 0x4F8D, {0x9D, 0x21, 0x00, 0x40, 0xF0, 0xA0, 0x3B, 0x7E}};
inline constexpr QXIID IID_IQXCSPHandShaking = {
    0x3922B9FD, 0x8A14, 0x466F, {0xA6, 0x2F, 0x5A, 0xC7, 0xA3, 0x1C, 0x8C, 0x31}};
inline constexpr QXIID IID_IQXCSPKeyGenerator = {
    0x80623AB5, 0xF7DF, 0x4917, {0x86, 0x2C, 0x02, 0x08, 0xC3, 0x4F, 0x1A, 0xCE}};
inline constexpr QXIID IID_IQXCSPDigest = {
    0xE1F4DEC3, 0x9664, 0x4409, {0x8B, 0x43, 0x02, 0xE1, 0x4B, 0x54, 0x88, 0xD0}};

// What IQXCSPProvider::GetInfo copies out.
struct QXCSPProviderInfo {
  qx::String name;
  qx::String description;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
};

// Encrypts and decrypts message bodies. Kinds 1 and 2 are padded (1 to 8
// bytes, each holding the pad length), kinds 5 and 6 are whole blocks
// without padding. Results: 0; 5008 for a bad length or padding; 5002 for
// an output whose capacity (its length field) is too small. On any
// failure the output buffer is left as it was.
struct IQXCSPBulkCipher : public IQXUnknown {
  virtual QXRESULT Encrypt(QxcBuffer* input, QxcBuffer* output) = 0;
  virtual QXRESULT Decrypt(QxcBuffer* input, QxcBuffer* output) = 0;
  virtual QXRESULT Reserved3() = 0;
  virtual QXRESULT Reserved4() = 0;
  virtual QXRESULT Reserved5() = 0;
  virtual QXRESULT Reserved6() = 0;
  virtual QXRESULT Reserved7() = 0;
  virtual QXRESULT Reserved8() = 0;
  virtual QXRESULT Reserved9() = 0;
};

// The bulk cipher keyed with the key shared by client and server, for the
// session key on its way from server to client. The reserved arguments
// are not looked at.
struct IQXCSPHandShaking : public IQXUnknown {
  virtual QXRESULT Reserved1() = 0;
  virtual QXRESULT Reserved2() = 0;
  virtual QXRESULT Encrypt(void* reserved1, void* reserved2, QxcBuffer* input, QxcBuffer* output) = 0;
  virtual QXRESULT Decrypt(void* reserved, QxcBuffer* input, QxcBuffer* output) = 0;
  virtual QXRESULT Reserved5() = 0;
  virtual QXRESULT Reserved6() = 0;
};

// Key material. The key buffer's length field is its capacity and is left
// as it is: the caller sets the key length.
struct IQXCSPKeyGenerator : public IQXUnknown {
  // keyBits / 8 bytes from the core's strong random source.
  virtual QXRESULT GenerateKey(int32_t keyBits, QxcBuffer* key) = 0;
  // From the provider's key-derivation table alone.
  virtual QXRESULT DeriveKey(int32_t keyBits, QxcBuffer* key) = 0;
  // From 16 bytes of caller material and the key-derivation table; fewer
  // than 16 bytes are refused with E_INVALIDARG.
  virtual QXRESULT DeriveKeyFrom(int32_t keyBits, QxcBuffer* key, const uint8_t* material,
                                 int32_t materialLength) = 0;
  virtual QXRESULT Reserved4() = 0;
  virtual QXRESULT Reserved5() = 0;
  virtual QXRESULT Reserved6() = 0;
  virtual QXRESULT Reserved7() = 0;
};

// Message digests are not implemented: every slot answers E_NOTIMPL.
struct IQXCSPDigest : public IQXUnknown {
  virtual QXRESULT MakeSignature(QxcBuffer* input, QxcBuffer* output) = 0;
  virtual QXRESULT VerifySignature(QxcBuffer* input, QxcBuffer* output) = 0;
  virtual QXRESULT Reserved3() = 0;
  virtual QXRESULT Reserved4() = 0;
  virtual QXRESULT Reserved5() = 0;
  virtual QXRESULT Reserved6() = 0;
  virtual QXRESULT Reserved7() = 0;
};

// The provider. Algorithm names are not examined: every bulk cipher is
// Blowfish keyed with the given key.
struct IQXCSPProvider : public IQXUnknown {
  // Writes the suite numbers in ascending order (0, 253, 254, 255) and
  // their count; suites must have room for four.
  virtual QXRESULT GetSupportedSuites(uint16_t* count, uint32_t* suites) = 0;
  // Index 0 fills info; any other index leaves it as it is. Both give 0.
  virtual QXRESULT GetInfo(int32_t index, QXCSPProviderInfo* info) = 0;
  virtual QXRESULT Reserved3() = 0;
  virtual QXRESULT CreateKeyGenerator(IQXCSPKeyGenerator** out) = 0;
  // keyLength 0 to 1024 (0 keys nothing); at most the first 56 bytes key
  // the cipher, a shorter key repeated.
  virtual QXRESULT CreateBulkCipher(const QXWCHAR* algorithm, const uint8_t* key, int32_t keyLength,
                                    IQXCSPBulkCipher** out) = 0;
  virtual QXRESULT CreateHandShaking(const QXWCHAR* algorithm, IQXCSPHandShaking** out) = 0;
  virtual QXRESULT CreateDigest(const QXWCHAR* algorithm, IQXCSPDigest** out) = 0;
};

// Where a machine keeps the provider's two 56-byte tables (binary values
// of the machine root, 64-bit view), read when a provider is created. The
// handshake table must hold the servers' bytes.
inline constexpr QXWCHAR kQXCSPSettingsKey[] = u"SOFTWARE\\Quillet Software\\Security";
inline constexpr QXWCHAR kQXCSPHandshakeTableValue[] = u"Handshake Key Table";
inline constexpr QXWCHAR kQXCSPDerivationTableValue[] = u"Key Derivation Table";
inline constexpr int32_t kQXCSPKeyTableSize = 56;

#endif  // QLCRYPTO_QXCSP_H
