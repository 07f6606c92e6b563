// The cipher-suite classes as both crypto plug-ins compile them: the
// algorithms of each suite number, the provider's table and the manager's.
#include "../suites/cipher_suite.h"
#include "provider_fixture.h"

namespace {

using qlcrypto::CipherSuite;
using qlcrypto::QXCCipherSuite;
using qlcrypto::QXCSPCipherSuite;

// Checks three layers of the suite code: one suite object and its algorithms, the provider's fixed
// list of numbers, and the manager's table that pairs a number with a provider. The first two need
// no provider object, so they run as plain tests. The manager tests use the fixture to create
// providers, add suites to a table and look them up by number and provider together. FindSuite
// hands out a counted reference, which each successful lookup must give back.
TEST(CipherSuite, AlgorithmsOfEachNumber) {
  // The export flag follows the key length: 1 for 0, 40 and 56 bits, 0 for 128.
  const struct {
    int32_t number;
    const char16_t* bulk;
    int32_t bits;
    int32_t block;
    int32_t exportable;
  } rows[] = {
      {0, u"NULL", 0, 0, 1},
      {253, u"BLOWFISH/40", 40, 16, 1},
      {254, u"BLOWFISH/56", 56, 16, 1},
      {255, u"BLOWFISH/128", 128, 16, 0},
      // Any other number: the 56-bit cipher.
      {7, u"BLOWFISH/56", 56, 16, 1},
      {-1, u"BLOWFISH/56", 56, 16, 1},
      {256, u"BLOWFISH/56", 56, 16, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.number);
    // A suite may be made without a provider; GetProvider then returns the null it was given.
    qx::Reference<CipherSuite> suite(new CipherSuite(r.number, nullptr));
    EXPECT_EQ(suite->GetNumber(), r.number);
    EXPECT_TRUE(suite->GetKeyExchange()->GetName().equals(u"QXCS_KEK"));
    EXPECT_TRUE(suite->GetBulkCipher()->GetName().equals(r.bulk));
    EXPECT_EQ(suite->GetBulkCipher()->GetKeyBits(), r.bits);
    EXPECT_EQ(suite->GetBulkCipher()->GetBlockValue(), r.block);
    EXPECT_EQ(suite->GetBulkCipher()->GetExportFlag(), r.exportable);
    EXPECT_TRUE(suite->GetMacAlgorithm()->GetName().equals(u"NULL"));
    EXPECT_EQ(suite->GetMacAlgorithm()->GetValue(), 0);
    EXPECT_EQ(suite->GetProvider(), nullptr);
  }
}

TEST(CipherSuite, ProviderTableIsAscending) {
  qx::Reference<QXCSPCipherSuite> table(new QXCSPCipherSuite());
  uint16_t count = 0;
  // The fifth slot keeps its 9 if exactly four numbers are written.
  uint32_t suites[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(table->GetSuites(&count, suites), S_OK);
  EXPECT_EQ(count, 4);
  const uint32_t expected[5] = {0, 253, 254, 255, 9};
  EXPECT_TRUE(std::equal(suites, suites + 5, expected));
}

class ManagerSuiteTest : public ProviderTest {};

// Built as the manager builds it: from the provider's list, each suite
// bound to that provider.
TEST_F(ManagerSuiteTest, BoundToTheirProvider) {
  IQXCSPProvider* provider = createProvider();
  // Never added to the table, so it serves below as a valid provider that must not match.
  IQXCSPProvider* another = createProvider();
  ASSERT_NE(provider, nullptr);
  ASSERT_NE(another, nullptr);
  qx::Reference<QXCCipherSuite> table(new QXCCipherSuite());
  uint16_t count = 0;
  uint32_t numbers[16];
  ASSERT_EQ(provider->GetSupportedSuites(&count, numbers), S_OK);
  for (uint16_t i = 0; i < count; ++i) ASSERT_EQ(table->AddSuite(static_cast<int32_t>(numbers[i]), provider), S_OK);

  for (int32_t number : {0, 253, 254, 255}) {
    CipherSuite* suite = nullptr;
    ASSERT_EQ(table->FindSuite(number, provider, &suite), S_OK);
    ASSERT_NE(suite, nullptr) << number;
    EXPECT_EQ(suite->GetNumber(), number);
    EXPECT_EQ(suite->GetProvider(), provider);
    // One reference for the caller, one kept by the table.
    EXPECT_EQ(suite->GetRefCount(), 2u);
    suite->Release();
  }
  // Each row misses in one respect: a known number with the wrong provider or none, then the right
  // provider with an absent number. A suite object can be made for 7, but the table must not
  // invent an entry for it.
  const struct {
    int32_t number;
    IQXCSPProvider* provider;
  } misses[] = {{254, another}, {254, nullptr}, {7, provider}, {252, provider}};
  for (const auto& m : misses) {
    // A miss is still S_OK, so the non-null start value proves that FindSuite wrote the null.
    CipherSuite* suite = reinterpret_cast<CipherSuite*>(1);
    EXPECT_EQ(table->FindSuite(m.number, m.provider, &suite), S_OK) << m.number;
    EXPECT_EQ(suite, nullptr) << m.number;
  }
  EXPECT_EQ(table->FindSuite(254, provider, nullptr), E_POINTER);
}

// Entries of one number stay in the order they were added: the first one
// bound to a provider is found, whatever is added after it.
TEST_F(ManagerSuiteTest, EqualNumbersKeepTheirOrder) {
  IQXCSPProvider* first = createProvider();
  IQXCSPProvider* second = createProvider();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  qx::Reference<QXCCipherSuite> table(new QXCCipherSuite());
  // The other provider's entry goes in first, so finding the one for `first` means passing over an
  // equal number.
  ASSERT_EQ(table->AddSuite(254, second), S_OK);
  ASSERT_EQ(table->AddSuite(254, first), S_OK);
  qx::Reference<CipherSuite> found;
  {
    CipherSuite* suite = nullptr;
    ASSERT_EQ(table->FindSuite(254, first, &suite), S_OK);
    ASSERT_NE(suite, nullptr);
    // Takes over the reference from FindSuite, which is why no Release follows; the entry stays
    // alive for the pointer comparisons.
    found.attach(suite);
  }
  // Each round adds a duplicate 254 and a lower number, 253. After three rounds `first` has four
  // entries of 254, and the oldest must still be the one returned.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(table->AddSuite(254, first), S_OK);
    ASSERT_EQ(table->AddSuite(253, first), S_OK);
    CipherSuite* suite = nullptr;
    ASSERT_EQ(table->FindSuite(254, first, &suite), S_OK);
    EXPECT_EQ(suite, found.get()) << "a later entry came first";
    suite->Release();
  }
  CipherSuite* bySecond = nullptr;
  ASSERT_EQ(table->FindSuite(254, second, &bySecond), S_OK);
  ASSERT_NE(bySecond, nullptr);
  EXPECT_NE(bySecond, found.get());
  bySecond->Release();
}

}  // namespace
