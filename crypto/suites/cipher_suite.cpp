/*
 * Turns suite numbers into sets of algorithm descriptions and keeps them in two kinds of table.
 * The provider's table is filled once by its constructor and then only listed. The manager's table
 * starts empty, grows with AddSuite and is searched by number and provider together.
 */
#include "cipher_suite.h"

#include <qx/lang/Exception.h>

namespace qlcrypto {

KeyExchange::~KeyExchange() = default;
BulkCipher::~BulkCipher() = default;
MacAlgorithm::~MacAlgorithm() = default;

CipherSuite::CipherSuite(int32_t number, IQXCSPProvider* provider)
    : m_number(number),
      m_keyExchange(new KeyExchange(kKeyExchangeKek)),
      m_mac(new MacAlgorithm(kMacNull, 0)),
      m_provider(provider) {
  // The number selects only the bulk cipher; key exchange and MAC are the same for each suite.
  switch (number) {
    case kSuiteNone:
      m_bulkCipher = new BulkCipher(kBulkCipherNull, 0, 0, 1);
      break;
    case kSuiteBlowfish40:
      m_bulkCipher = new BulkCipher(kBulkCipherBlowfish40, 40, 16, 1);
      break;
    case kSuiteBlowfish128:
      m_bulkCipher = new BulkCipher(kBulkCipherBlowfish128, 128, 16, 0);
      break;
    // 254 has no case of its own and lands here. So does an unknown number such as 7, which
    // GetNumber still reports as 7.
    default:
      m_bulkCipher = new BulkCipher(kBulkCipherBlowfish56, 56, 16, 1);
      break;
  }
}

CipherSuite::~CipherSuite() = default;

QXCCipherSuite::QXCCipherSuite() = default;
QXCCipherSuite::~QXCCipherSuite() = default;

QXRESULT QXCCipherSuite::AddSuite(int32_t number, IQXCSPProvider* provider) {
  return qx::callAtBoundary([&] {
    qx::Reference<CipherSuite> suite(new CipherSuite(number, provider));
    // A multimap inserts after the entries of an equal key.
    m_suites.emplace(number, suite);
  });
}

QXRESULT QXCCipherSuite::FindSuite(int32_t number, IQXCSPProvider* provider, CipherSuite** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto [first, last] = m_suites.equal_range(number);
  for (auto it = first; it != last; ++it) {
    // Providers are compared by interface pointer, not by name or content.
    if (it->second->GetProvider() == provider) {
      *out = it->second.get();
      (*out)->AddRef();
      break;
    }
  }
  return S_OK;
}

QXCSPCipherSuite::QXCSPCipherSuite() {
  for (int32_t number : {kSuiteNone, kSuiteBlowfish40, kSuiteBlowfish56, kSuiteBlowfish128}) {
    m_suites.emplace(number, qx::Reference<CipherSuite>(new CipherSuite(number, nullptr)));
  }
}

QXCSPCipherSuite::~QXCSPCipherSuite() = default;

QXRESULT QXCSPCipherSuite::GetSuites(uint16_t* count, uint32_t* suites) {
  if (count == nullptr || suites == nullptr) return E_POINTER;
  uint16_t n = 0;
  // The map is ordered, so this writes 0, 253, 254, 255. The incoming count is not read as a
  // capacity.
  for (const auto& [number, suite] : m_suites) suites[n++] = static_cast<uint32_t>(number);
  *count = n;
  return S_OK;
}

}  // namespace qlcrypto
