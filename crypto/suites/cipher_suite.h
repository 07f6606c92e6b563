// Cipher suites: the key exchange, bulk cipher and MAC algorithm of a
// suite number, the provider's table of the suites it supports and the
// manager's table of suites bound to their provider. One source, compiled
// into both crypto plug-ins.
#ifndef QLCRYPTO_SUITES_CIPHERSUITE_H
#define QLCRYPTO_SUITES_CIPHERSUITE_H

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

#include <qlcrypto/qxcsp.h>

#include <map>

namespace qlcrypto {

// Algorithm names.
inline constexpr QXWCHAR kKeyExchangeNull[] = u"NULL";
inline constexpr QXWCHAR kKeyExchangeRsa[] = u"RSA";
inline constexpr QXWCHAR kKeyExchangeKek[] = u"QXCS_KEK";
inline constexpr QXWCHAR kBulkCipherNull[] = u"NULL";
inline constexpr QXWCHAR kBulkCipherBlowfish40[] = u"BLOWFISH/40";
inline constexpr QXWCHAR kBulkCipherBlowfish56[] = u"BLOWFISH/56";
inline constexpr QXWCHAR kBulkCipherBlowfish128[] = u"BLOWFISH/128";
inline constexpr QXWCHAR kMacNull[] = u"NULL";
inline constexpr QXWCHAR kMacMd5[] = u"MD5";
inline constexpr QXWCHAR kMacSha[] = u"SHA";

// Suite numbers.
inline constexpr int32_t kSuiteNone = 0;
inline constexpr int32_t kSuiteBlowfish40 = 253;
inline constexpr int32_t kSuiteBlowfish56 = 254;
inline constexpr int32_t kSuiteBlowfish128 = 255;

class KeyExchange : public qx::ComObject {
 public:
  explicit KeyExchange(const qx::String& name) : m_name(name) {}
  ~KeyExchange() override;

  const qx::String& GetName() const noexcept { return m_name; }

 private:
  qx::String m_name;
};

class BulkCipher : public qx::ComObject {
 public:
  BulkCipher(const qx::String& name, int32_t keyBits, int32_t blockValue, int32_t exportable)
      : m_name(name), m_keyBits(keyBits), m_blockValue(blockValue), m_export(exportable) {}
  ~BulkCipher() override;

  const qx::String& GetName() const noexcept { return m_name; }
  int32_t GetKeyBits() const noexcept { return m_keyBits; }
  int32_t GetBlockValue() const noexcept { return m_blockValue; }
  // 1 for the suites of at most 56 key bits.
  int32_t GetExportFlag() const noexcept { return m_export; }

 private:
  qx::String m_name;
  int32_t m_keyBits;
  int32_t m_blockValue;
  int32_t m_export;
};

class MacAlgorithm : public qx::ComObject {
 public:
  MacAlgorithm(const qx::String& name, int32_t value) : m_name(name), m_value(value) {}
  ~MacAlgorithm() override;

  const qx::String& GetName() const noexcept { return m_name; }
  int32_t GetValue() const noexcept { return m_value; }

 private:
  qx::String m_name;
  int32_t m_value;
};

// The algorithms of one suite number. Any number other than 0, 253 and
// 255 gets the 56-bit Blowfish cipher.
class CipherSuite : public qx::ComObject {
 public:
  // provider may be null (the provider's own table).
  CipherSuite(int32_t number, IQXCSPProvider* provider);
  ~CipherSuite() override;

  int32_t GetNumber() const noexcept { return m_number; }
  KeyExchange* GetKeyExchange() const noexcept { return m_keyExchange.get(); }
  BulkCipher* GetBulkCipher() const noexcept { return m_bulkCipher.get(); }
  MacAlgorithm* GetMacAlgorithm() const noexcept { return m_mac.get(); }
  IQXCSPProvider* GetProvider() const noexcept { return m_provider.get(); }

 private:
  int32_t m_number;
  qx::Reference<KeyExchange> m_keyExchange;
  qx::Reference<BulkCipher> m_bulkCipher;
  qx::Reference<MacAlgorithm> m_mac;
  qx::Reference<IQXCSPProvider> m_provider;
};

// The manager's table: suite numbers to suites bound to a provider; equal
// numbers keep the order they were added in.
class QXCCipherSuite : public qx::ComObject {
 public:
  QXCCipherSuite();
  ~QXCCipherSuite() override;

  // Builds the suite for (number, provider) after any of that number.
  virtual QXRESULT AddSuite(int32_t number, IQXCSPProvider* provider);
  // The first suite of that number bound to that provider, with one
  // reference for the caller; null when there is none. 0 in both cases.
  virtual QXRESULT FindSuite(int32_t number, IQXCSPProvider* provider, CipherSuite** out);

 private:
  std::multimap<int32_t, qx::Reference<CipherSuite>> m_suites;
};

// The provider's table: the suites 0, 253, 254 and 255, built without a
// provider.
class QXCSPCipherSuite : public qx::ComObject {
 public:
  QXCSPCipherSuite();
  ~QXCSPCipherSuite() override;

  // The numbers in ascending order and their count; suites must have
  // room for all of them.
  virtual QXRESULT GetSuites(uint16_t* count, uint32_t* suites);

 private:
  std::map<int32_t, qx::Reference<CipherSuite>> m_suites;
};

}  // namespace qlcrypto

#endif  // QLCRYPTO_SUITES_CIPHERSUITE_H
