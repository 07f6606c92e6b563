// The handshake cipher: the bulk cipher keyed with the handshake table's
// last 16 bytes in reverse, the table a setting of the machine.
#include <random>

#include "../provider/key_tables.h"
#include "provider_fixture.h"

namespace {

Bytes seeded(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::string reversedTail(const Bytes& table) {
  Bytes key;
  for (int i = 55; i >= 40; --i) key.push_back(table[static_cast<size_t>(i)]);
  return toHex(key);
}

const Bytes kDefault(qlcryptprov::kDefaultHandshakeTable, qlcryptprov::kDefaultHandshakeTable + 56);

class HandshakeTest : public ProviderTest {
 protected:
  IQXCSPHandShaking* createHandshake() {
    IQXCSPProvider* provider = createProvider();
    if (provider == nullptr) return nullptr;
    IQXCSPHandShaking* handshake = nullptr;
    EXPECT_EQ(provider->CreateHandShaking(u"QXCS_KEK", &handshake), S_OK);
    return keep(handshake);
  }

  // The session key through a new provider's handshake cipher, checked
  // against Python under the table's reversed tail and decrypted back.
  Bytes encryptKey(const Bytes& sessionKey, const Bytes& table) {
    IQXCSPHandShaking* handshake = createHandshake();
    if (handshake == nullptr) return {};
    TestBuffer in(sessionKey, QXC_BUFFER_KEY);
    TestBuffer out(1024 - 36);
    EXPECT_EQ(handshake->Encrypt(nullptr, nullptr, &in.buffer, &out.buffer), S_OK);
    EXPECT_EQ(out.buffer.kind, QXC_BUFFER_ENCRYPTED);
    const Bytes encrypted = out.written();
    const auto python = blowfishReference("padded " + reversedTail(table) + " " + toHex(sessionKey));
    EXPECT_EQ(python.size(), 1u);
    if (python.size() == 1) {
      EXPECT_EQ(toHex(encrypted), python[0][0]);
    }

    TestBuffer back(encrypted, QXC_BUFFER_ENCRYPTED);
    TestBuffer plain(1024);
    EXPECT_EQ(handshake->Decrypt(nullptr, &back.buffer, &plain.buffer), S_OK);
    EXPECT_EQ(plain.buffer.kind, QXC_BUFFER_DATA);
    EXPECT_EQ(plain.written(), sessionKey);
    return encrypted;
  }
};

TEST_F(HandshakeTest, SessionKeysUnderTheDefaultTable) {
  const struct {
    size_t keyLength;
    size_t encryptedLength;
  } sizes[] = {{5, 8}, {7, 8}, {16, 24}, {0, 8}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.keyLength);
    EXPECT_EQ(encryptKey(seeded(s.keyLength, 11), kDefault).size(), s.encryptedLength);
  }
}

TEST_F(HandshakeTest, TheMachinesTableDecides) {
  const Bytes key = seeded(7, 12);
  const Bytes byDefault = encryptKey(key, kDefault);
  const Bytes table = seeded(56, 13);
  setTable(kQXCSPHandshakeTableValue, table);
  const Bytes bySite = encryptKey(key, table);
  EXPECT_NE(bySite, byDefault);

  // Only bytes 40 to 55 make the key.
  Bytes head = table;
  for (size_t i = 0; i < 40; ++i) head[i] ^= 0xFF;
  setTable(kQXCSPHandshakeTableValue, head);
  EXPECT_EQ(encryptKey(key, head), bySite);
}

TEST_F(HandshakeTest, AValueThatIsNoTableGivesTheDefault) {
  const Bytes key = seeded(16, 14);
  const Bytes byDefault = encryptKey(key, kDefault);
  for (size_t length : {55u, 57u, 1u, 112u}) {
    SCOPED_TRACE(length);
    setTable(kQXCSPHandshakeTableValue, seeded(length, 15));
    EXPECT_EQ(encryptKey(key, kDefault), byDefault);
  }
  // 56 bytes of text are no binary value.
  const std::u16string text(27, u'x');
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSPSettingsKey, kQXCSPHandshakeTableValue, QX_REG_TYPE_STRING,
                               text.c_str(), 56),
            S_OK);
  EXPECT_EQ(encryptKey(key, kDefault), byDefault);
  // The table is read when the provider is made: a 32-bit view's value is
  // another machine setting.
  ASSERT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG_64, kQXCSPSettingsKey, kQXCSPHandshakeTableValue), S_OK);
  const Bytes other = seeded(56, 16);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_32, kQXCSPSettingsKey, kQXCSPHandshakeTableValue, QX_REG_TYPE_BINARY,
                               other.data(), 56),
            S_OK);
  EXPECT_EQ(encryptKey(key, kDefault), byDefault);
}

// What the bulk cipher refuses, the handshake cipher refuses too, with
// its output as it was.
TEST_F(HandshakeTest, FailuresLeaveTheOutput) {
  IQXCSPHandShaking* handshake = createHandshake();
  ASSERT_NE(handshake, nullptr);
  TestBuffer key(seeded(16, 17), QXC_BUFFER_KEY);
  TestBuffer small(23);
  EXPECT_EQ(handshake->Encrypt(nullptr, nullptr, &key.buffer, &small.buffer), QXC_S_BUFFER_TOO_SMALL);
  EXPECT_TRUE(small.untouched(23));
  TestBuffer odd(seeded(12, 18), QXC_BUFFER_ENCRYPTED);
  TestBuffer out(64);
  EXPECT_EQ(handshake->Decrypt(nullptr, &odd.buffer, &out.buffer), QXC_S_BAD_DATA);
  EXPECT_TRUE(out.untouched(64));
  EXPECT_EQ(handshake->Encrypt(nullptr, nullptr, nullptr, &out.buffer), E_POINTER);
}

}  // namespace
