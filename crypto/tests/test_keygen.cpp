// The key generator: fresh keys from the core's random source, and the two
// derive functions against Python's reading of their formulas.
#include <random>
#include <set>

#include "../provider/key_tables.h"
#include "provider_fixture.h"

namespace {

Bytes seeded(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

class KeyGeneratorTest : public ProviderTest {
 protected:
  // Makes a new provider for each generator, so a table set in the registry before this call is in
  // place when the provider starts. Both objects are released in TearDown.
  IQXCSPKeyGenerator* createGenerator() {
    IQXCSPProvider* provider = createProvider();
    if (provider == nullptr) return nullptr;
    IQXCSPKeyGenerator* generator = nullptr;
    EXPECT_EQ(provider->CreateKeyGenerator(&generator), S_OK);
    return keep(generator);
  }
};

// The key block of a context: its length field is the capacity, and the
// generator leaves it (the caller sets the key length).
TEST_F(KeyGeneratorTest, FreshKeysOfEachSuite) {
  IQXCSPKeyGenerator* generator = createGenerator();
  ASSERT_NE(generator, nullptr);
  // These are 5, 7 and 16 key bytes.
  for (int32_t bits : {40, 56, 128}) {
    SCOPED_TRACE(bits);
    const size_t n = static_cast<size_t>(bits / 8);
    std::set<Bytes> keys;
    for (int i = 0; i < 8; ++i) {
      TestBuffer block(1024);
      ASSERT_EQ(generator->GenerateKey(bits, &block.buffer), S_OK);
      EXPECT_EQ(block.buffer.length, 1024u);
      EXPECT_EQ(block.buffer.kind, QXC_BUFFER_EMPTY);
      const Bytes key(block.bytes.begin(), block.bytes.begin() + static_cast<ptrdiff_t>(n));
      // Everything past the key must still be marker bytes: for 40 bits that is 1032 - 5 = 1027 of
      // them, slack included.
      EXPECT_EQ(Bytes(block.bytes.begin() + static_cast<ptrdiff_t>(n), block.bytes.end()),
                Bytes(1024 + TestBuffer::kSlack - n, TestBuffer::kMarker));
      keys.insert(key);
    }
    // The set drops duplicates, so eight entries mean eight different keys. Even for 5-byte keys a
    // chance repeat is far too rare to matter.
    EXPECT_EQ(keys.size(), 8u) << "keys repeat";
  }
  // Suite 0: no key bytes.
  TestBuffer none(0);
  EXPECT_EQ(generator->GenerateKey(0, &none.buffer), S_OK);
  EXPECT_TRUE(none.untouched(0));
}

TEST_F(KeyGeneratorTest, KeysLongerThanTheBufferAreRefused) {
  IQXCSPKeyGenerator* generator = createGenerator();
  ASSERT_NE(generator, nullptr);
  // One byte less than the 16 that 128 bits need. The three functions share this buffer, which
  // works because a refused call leaves it as it was.
  TestBuffer small(15);
  EXPECT_EQ(generator->GenerateKey(128, &small.buffer), QXC_S_BUFFER_TOO_SMALL);
  EXPECT_TRUE(small.untouched(15));
  EXPECT_EQ(generator->DeriveKey(128, &small.buffer), QXC_S_BUFFER_TOO_SMALL);
  const Bytes material = seeded(16, 1);
  EXPECT_EQ(generator->DeriveKeyFrom(128, &small.buffer, material.data(), 16), QXC_S_BUFFER_TOO_SMALL);
  EXPECT_TRUE(small.untouched(15));
  // A negative size is an invalid argument, not a key that fails to fit.
  EXPECT_EQ(generator->GenerateKey(-8, &small.buffer), E_INVALIDARG);
  EXPECT_EQ(generator->GenerateKey(128, nullptr), E_POINTER);
  QxcBuffer noData{16, QXC_BUFFER_EMPTY, nullptr};
  EXPECT_EQ(generator->GenerateKey(128, &noData), E_POINTER);
}

TEST_F(KeyGeneratorTest, DeriveFunctionsFollowTheirFormulas) {
  const Bytes site = seeded(56, 2);
  const Bytes builtIn(qlcryptprov::kDefaultDerivationTable, qlcryptprov::kDefaultDerivationTable + 56);
  // The built-in table has to come first: once the site's table is written to the store it stays
  // there for the rest of the test.
  for (const Bytes* table : {&builtIn, &site}) {
    if (table == &site) setTable(kQXCSPDerivationTableValue, site);
    IQXCSPKeyGenerator* generator = createGenerator();
    ASSERT_NE(generator, nullptr);
    const Bytes material = seeded(20, 3);
    // 448 bits are 56 bytes, the whole table and the longest key that DeriveKey gives.
    for (int32_t bits : {0, 40, 56, 128, 256, 448}) {
      SCOPED_TRACE(bits);
      TestBuffer key(64);
      ASSERT_EQ(generator->DeriveKey(bits, &key.buffer), S_OK);
      const auto python = blowfishReference("derive " + std::to_string(bits) + " " + toHex(*table));
      ASSERT_EQ(python.size(), 1u);
      // For 0 bits toHex gives "-", the same sign for no bytes that the script is given and
      // fromHex reads.
      EXPECT_EQ(toHex(key.bytes.data(), static_cast<size_t>(bits / 8)), python[0][0]);

      // Sixteen bytes of material at most, whatever the caller offers.
      TestBuffer from(64);
      ASSERT_EQ(generator->DeriveKeyFrom(bits, &from.buffer, material.data(), 20), S_OK);
      const auto pythonFrom = blowfishReference("derivefrom " + std::to_string(bits) + " " + toHex(*table) + " " +
                                                toHex(material));
      ASSERT_EQ(pythonFrom.size(), 1u);
      // For 256 bits the key would be 32 bytes, but only 16 are derived, so the byte at index 16
      // must still be the marker. For 0 bits it is the very first byte.
      const size_t n = std::min<size_t>(static_cast<size_t>(bits / 8), 16);
      EXPECT_EQ(toHex(from.bytes.data(), n), pythonFrom[0][0]);
      EXPECT_EQ(from.bytes[n], TestBuffer::kMarker);
    }
    // Past the table there is nothing to pair.
    TestBuffer key(64);
    // 456 bits are 57 bytes, which would fit in the 64 offered; the refusal comes from the 56-byte
    // table and is therefore not a buffer that is too small.
    EXPECT_EQ(generator->DeriveKey(456, &key.buffer), E_INVALIDARG);
    EXPECT_EQ(generator->DeriveKey(-1, &key.buffer), E_INVALIDARG);
    EXPECT_TRUE(key.untouched(64));
  }
}

TEST_F(KeyGeneratorTest, ShortMaterialIsRefused) {
  IQXCSPKeyGenerator* generator = createGenerator();
  ASSERT_NE(generator, nullptr);
  const Bytes material = seeded(16, 4);
  // One byte short of the 16 needed, none at all, and a negative length: all are refused before
  // the key buffer is written.
  for (int32_t length : {15, 0, -1}) {
    TestBuffer key(64);
    EXPECT_EQ(generator->DeriveKeyFrom(128, &key.buffer, material.data(), length), E_INVALIDARG) << length;
    EXPECT_TRUE(key.untouched(64));
  }
  TestBuffer key(64);
  // The length is valid here, so only the null pointer can be the reason for the refusal.
  EXPECT_EQ(generator->DeriveKeyFrom(128, &key.buffer, nullptr, 16), E_POINTER);
  EXPECT_TRUE(key.untouched(64));
}

}  // namespace
