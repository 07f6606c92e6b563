// The provider's bulk cipher: the padding rules, lengths and capacities,
// the published Blowfish vectors, and Python's cryptography (Blowfish ECB
// with PKCS#7 over 64-bit blocks) on seeded random keys and messages.
#include <blowfish_vectors.h>
#include <qx/crypto/BlowFish.h>

#include <map>
#include <random>

#include "provider_fixture.h"

namespace {

// Keeps the low byte of each mt19937 draw. The standard fixes that generator's sequence, so a seed
// gives the same bytes on every run and a failing case can be repeated.
Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Encrypts or decrypts into a fresh output of the given capacity.
struct Outcome {
  QXRESULT result;
  // Filled only when the result is S_OK; after any other result it stays empty, whatever the
  // output descriptor says.
  Bytes out;
  // The output descriptor's kind after the call, recorded for failures as well.
  uint32_t kind;
};

// Makes one call on separate input and output buffers and checks what holds for every call: the
// input bytes stay as they were, and after success each byte past the reported length still holds
// the marker. The result itself is left to the caller, since many cases expect a failure. A caller
// that passes untouched also learns whether the output and its descriptor are exactly as they were
// set up.
Outcome runCipher(IQXCSPBulkCipher* cipher, bool encrypt, const Bytes& input, uint32_t kind, size_t capacity,
              bool* untouched = nullptr) {
  TestBuffer in(input, kind);
  TestBuffer out(capacity);
  const QXRESULT hr = encrypt ? cipher->Encrypt(&in.buffer, &out.buffer) : cipher->Decrypt(&in.buffer, &out.buffer);
  if (untouched != nullptr) *untouched = out.untouched(capacity);
  EXPECT_EQ(in.bytes, input) << "the input changed";
  // Without S_OK the length field still means capacity, not bytes written, so it must not be used
  // to cut out a result.
  if (hr != S_OK) return Outcome{hr, {}, out.buffer.kind};
  // Nothing past what was written.
  EXPECT_EQ(Bytes(out.bytes.begin() + out.buffer.length, out.bytes.end()),
            Bytes(capacity + TestBuffer::kSlack - out.buffer.length, TestBuffer::kMarker));
  return Outcome{hr, out.written(), out.buffer.kind};
}

class BulkCipherTest : public ProviderTest {};

enum class Op { Encrypt, Decrypt };

struct CipherCase {
  const char* name;
  Op op;
  // The plain bytes: random, their last byte replaced when last >= 0. A
  // decrypt case decrypts their unpadded encryption when the length is a
  // multiple of 8, else the bytes themselves.
  size_t plainLength;
  int last;
  uint32_t kind;
  // The length offered in the output descriptor. TestBuffer adds its slack beyond this, so a write
  // past the capacity shows up in the marker bytes.
  size_t capacity;
  QXRESULT result;
  // Compared only when the expected result is S_OK; the failing rows carry 0 here.
  size_t outLength;
};

// Padding always adds 1 to 8 bytes, so 13 bytes need 16 and 16 bytes need 24. A padded decrypt
// checks capacity twice: 16 encrypted bytes need room for at least 8 before the padding is looked
// at, which is why capacity 7 with a last byte of 0 reports the small buffer and not bad data.
// Then the kept bytes must fit: a last byte of 3 keeps 13, so 13 is enough and 12 is not.
const CipherCase kCases[] = {
    {"nothing gains a block of eights", Op::Encrypt, 0, -1, QXC_BUFFER_DATA, 8, S_OK, 8},
    {"13 bytes pad with three 3s", Op::Encrypt, 13, -1, QXC_BUFFER_DATA, 16, S_OK, 16},
    {"a whole block gains a block", Op::Encrypt, 16, -1, QXC_BUFFER_DATA, 24, S_OK, 24},
    {"7 bytes pad with one 1", Op::Encrypt, 7, -1, QXC_BUFFER_DATA, 8, S_OK, 8},
    {"any kind but 5 is padded", Op::Encrypt, 9, -1, QXC_BUFFER_TOKEN, 16, S_OK, 16},
    {"unpadded whole blocks", Op::Encrypt, 16, -1, QXC_BUFFER_DATA_UNPADDED, 16, S_OK, 16},
    {"unpadded nothing", Op::Encrypt, 0, -1, QXC_BUFFER_DATA_UNPADDED, 0, S_OK, 0},
    {"unpadded 15 bytes", Op::Encrypt, 15, -1, QXC_BUFFER_DATA_UNPADDED, 64, QXC_S_BAD_DATA, 0},
    {"13 bytes into 15", Op::Encrypt, 13, -1, QXC_BUFFER_DATA, 15, QXC_S_BUFFER_TOO_SMALL, 0},
    {"nothing into 7", Op::Encrypt, 0, -1, QXC_BUFFER_DATA, 7, QXC_S_BUFFER_TOO_SMALL, 0},
    {"unpadded 16 into 8", Op::Encrypt, 16, -1, QXC_BUFFER_DATA_UNPADDED, 8, QXC_S_BUFFER_TOO_SMALL, 0},
    {"decrypt 12 bytes", Op::Decrypt, 12, -1, QXC_BUFFER_ENCRYPTED, 64, QXC_S_BAD_DATA, 0},
    {"decrypt nothing", Op::Decrypt, 0, -1, QXC_BUFFER_ENCRYPTED, 64, QXC_S_BAD_DATA, 0},
    {"decrypt nothing unpadded", Op::Decrypt, 0, -1, QXC_BUFFER_ENCRYPTED_UNPADDED, 64, QXC_S_BAD_DATA, 0},
    {"decrypt 4 bytes", Op::Decrypt, 4, -1, QXC_BUFFER_ENCRYPTED, 64, QXC_S_BAD_DATA, 0},
    {"last plain byte 0", Op::Decrypt, 16, 0, QXC_BUFFER_ENCRYPTED, 64, QXC_S_BAD_DATA, 0},
    {"last plain byte 9", Op::Decrypt, 16, 9, QXC_BUFFER_ENCRYPTED, 64, QXC_S_BAD_DATA, 0},
    {"last plain byte 255", Op::Decrypt, 16, 255, QXC_BUFFER_ENCRYPTED, 64, QXC_S_BAD_DATA, 0},
    {"last plain byte 8", Op::Decrypt, 16, 8, QXC_BUFFER_ENCRYPTED, 8, S_OK, 8},
    {"last plain byte 1", Op::Decrypt, 16, 1, QXC_BUFFER_ENCRYPTED, 15, S_OK, 15},
    {"only the last pad byte counts", Op::Decrypt, 16, 3, QXC_BUFFER_ENCRYPTED, 13, S_OK, 13},
    {"room below the plain block", Op::Decrypt, 16, 3, QXC_BUFFER_ENCRYPTED, 7, QXC_S_BUFFER_TOO_SMALL, 0},
    {"no room for the kept bytes", Op::Decrypt, 16, 3, QXC_BUFFER_ENCRYPTED, 12, QXC_S_BUFFER_TOO_SMALL, 0},
    {"capacity before padding", Op::Decrypt, 16, 0, QXC_BUFFER_ENCRYPTED, 7, QXC_S_BUFFER_TOO_SMALL, 0},
    {"unpadded keeps the padding", Op::Decrypt, 16, 0, QXC_BUFFER_ENCRYPTED_UNPADDED, 16, S_OK, 16},
    {"unpadded into 15", Op::Decrypt, 16, 0, QXC_BUFFER_ENCRYPTED_UNPADDED, 15, QXC_S_BUFFER_TOO_SMALL, 0},
};

TEST_F(BulkCipherTest, PaddingLengthsAndCapacities) {
  const Bytes key = randomBytes(7, 1);
  IQXCSPBulkCipher* cipher = createCipher(key);
  ASSERT_NE(cipher, nullptr);
  // Each row takes the next seed, so inserting a row changes the random messages of all rows after
  // it.
  uint32_t seed = 100;
  for (const CipherCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes plain = randomBytes(c.plainLength, seed++);
    // Needs a message that isn't empty; every row with a last byte set has 16 plain bytes.
    if (c.last >= 0) plain.back() = static_cast<uint8_t>(c.last);
    Bytes input = plain;
    // Encrypting without padding puts the chosen last byte where the decrypt will look for its pad
    // count. Lengths 12 and 4 can't be encrypted that way, so their raw bytes go in and must be
    // refused for their length alone.
    if (c.op == Op::Decrypt && c.plainLength % 8 == 0 && c.plainLength > 0) {
      const Outcome made = runCipher(cipher, true, plain, QXC_BUFFER_DATA_UNPADDED, plain.size());
      ASSERT_EQ(made.result, S_OK);
      input = made.out;
    }
    bool untouched = false;
    const Outcome run = runCipher(cipher, c.op == Op::Encrypt, input, c.kind, c.capacity, &untouched);
    ASSERT_EQ(run.result, c.result);
    if (c.result != S_OK) {
      EXPECT_TRUE(untouched) << "a failing call wrote its output";
      continue;
    }
    ASSERT_EQ(run.out.size(), c.outLength);
    if (c.op == Op::Decrypt) {
      EXPECT_EQ(run.kind, QXC_BUFFER_DATA);
      // The kept bytes are a prefix of the plain bytes: with a last byte of 3, the first 13 of 16,
      // although the two bytes before it are random and not 3s.
      EXPECT_EQ(run.out, Bytes(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(c.outLength)));
      continue;
    }
    EXPECT_EQ(run.kind, QXC_BUFFER_ENCRYPTED);
    // Only the unpadded empty message gets here, and there is nothing to decrypt back: an empty
    // input is bad data to Decrypt.
    if (c.outLength == 0) continue;
    // The plain blocks behind the ciphertext: the message, then the pad.
    const Outcome blocks = runCipher(cipher, false, run.out, QXC_BUFFER_ENCRYPTED_UNPADDED, run.out.size());
    ASSERT_EQ(blocks.result, S_OK);
    Bytes expected = plain;
    if (c.kind != QXC_BUFFER_DATA_UNPADDED) {
      // For 13 bytes, 8 - 13 % 8 gives 3; for 16 bytes it gives 8, a whole block of eights, never
      // 0.
      const size_t pad = 8 - plain.size() % 8;
      expected.insert(expected.end(), pad, static_cast<uint8_t>(pad));
    }
    EXPECT_EQ(blocks.out, expected);
    // The round trip gets exactly the message's length as capacity, so Decrypt must not ask for
    // room for the padding it drops.
    const Outcome back = runCipher(cipher, false, run.out,
                               c.kind == QXC_BUFFER_DATA_UNPADDED ? QXC_BUFFER_ENCRYPTED_UNPADDED : QXC_BUFFER_ENCRYPTED,
                               plain.size());
    ASSERT_EQ(back.result, S_OK);
    EXPECT_EQ(back.out, plain);
  }
}

// The connection layer encrypts a message where it lies.
TEST_F(BulkCipherTest, InPlace) {
  IQXCSPBulkCipher* cipher = createCipher(randomBytes(16, 2));
  ASSERT_NE(cipher, nullptr);
  // An empty message, a part of a block, one whole block, and seven blocks followed by a part.
  for (size_t n : {0u, 5u, 8u, 61u}) {
    const Bytes plain = randomBytes(n, 3);
    // Encrypted between two separate buffers, so any damage done by the overlap below shows as a
    // difference.
    const Outcome reference = runCipher(cipher, true, plain, QXC_BUFFER_DATA, n + 8);
    Bytes room = plain;
    // Eight more bytes are enough for any padding: 61 bytes grow to 64, and 8 bytes grow to 16.
    room.resize(n + 8, 0);
    QxcBuffer buffer{static_cast<uint32_t>(n), QXC_BUFFER_DATA, room.data()};
    // Points at the same bytes as the input. Its length goes in as the capacity and comes back as
    // the number of bytes written, which the decrypt below takes as its input length.
    QxcBuffer out{static_cast<uint32_t>(room.size()), QXC_BUFFER_EMPTY, room.data()};
    ASSERT_EQ(cipher->Encrypt(&buffer, &out), S_OK);
    EXPECT_EQ(Bytes(room.begin(), room.begin() + out.length), reference.out) << n;
    QxcBuffer encrypted{out.length, QXC_BUFFER_ENCRYPTED, room.data()};
    QxcBuffer plainOut{static_cast<uint32_t>(room.size()), QXC_BUFFER_EMPTY, room.data()};
    ASSERT_EQ(cipher->Decrypt(&encrypted, &plainOut), S_OK);
    EXPECT_EQ(Bytes(room.begin(), room.begin() + plainOut.length), plain) << n;
  }
}

TEST_F(BulkCipherTest, AgreesWithPythonCryptography) {
  const auto lines = blowfishReference("cases 28061");
  // 916 lines; a script that stops early or prints nothing fails here instead of passing with few
  // cases.
  ASSERT_EQ(lines.size(), 4u * (202 + 27));
  IQXCSPProvider* provider = createProvider();
  ASSERT_NE(provider, nullptr);
  std::map<std::string, IQXCSPBulkCipher*> ciphers;
  size_t big = 0;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 4u);
    // A reference into the map: a key seen for the first time gets a null entry, and
    // CreateBulkCipher fills it in place. Later lines with that key reuse the cipher, which also
    // shows that one message leaves no state behind for the next.
    IQXCSPBulkCipher*& cipher = ciphers[line[1]];
    if (cipher == nullptr) {
      const Bytes key = fromHex(line[1]);
      ASSERT_EQ(provider->CreateBulkCipher(u"BLOWFISH/128", key.data(), static_cast<int32_t>(key.size()), &cipher),
                S_OK);
      keep(cipher);
    }
    const bool padded = line[0] == "padded";
    const Bytes plain = fromHex(line[2]);
    const Bytes encrypted = fromHex(line[3]);
    if (plain.size() == 65536) ++big;
    SCOPED_TRACE(line[0] + " key " + line[1] + " length " + std::to_string(plain.size()));
    // Each line holds the mode, the key, the plain bytes and the encrypted bytes. The capacity is
    // exactly the expected length, so a cipher that asked for more room would fail.
    const Outcome e = runCipher(cipher, true, plain, padded ? QXC_BUFFER_DATA : QXC_BUFFER_DATA_UNPADDED, encrypted.size());
    ASSERT_EQ(e.result, S_OK);
    EXPECT_TRUE(e.out == encrypted);
    const Outcome d =
        runCipher(cipher, false, encrypted, padded ? QXC_BUFFER_ENCRYPTED : QXC_BUFFER_ENCRYPTED_UNPADDED, plain.size());
    // No bytes are no message to decrypt, padded or not.
    ASSERT_EQ(d.result, encrypted.empty() ? QXC_S_BAD_DATA : S_OK);
    // Happens only for an unpadded empty message, as padding turns no bytes into a block of 8.
    if (encrypted.empty()) continue;
    EXPECT_TRUE(d.out == plain);
  }
  EXPECT_EQ(ciphers.size(), 4u);
  // Makes sure that the 65536-byte messages really were among the cases.
  EXPECT_EQ(big, 8u);
}

// Eric Young's Blowfish ECB vectors, whole blocks through kind 5 and 6.
TEST_F(BulkCipherTest, PublishedVectors) {

  for (const auto& v : qxtest::kBlowfishEcbVectors) {
    SCOPED_TRACE(v.key);
    IQXCSPBulkCipher* cipher = createCipher(fromHex(v.key));
    ASSERT_NE(cipher, nullptr);
    // Unpadded, because padding would add a second block to these 8 bytes and no longer fit the
    // capacity of 8.
    const Outcome e = runCipher(cipher, true, fromHex(v.plain), QXC_BUFFER_DATA_UNPADDED, 8);
    ASSERT_EQ(e.result, S_OK);
    EXPECT_EQ(e.out, fromHex(v.cipher));
    const Outcome d = runCipher(cipher, false, fromHex(v.cipher), QXC_BUFFER_ENCRYPTED_UNPADDED, 8);
    ASSERT_EQ(d.result, S_OK);
    EXPECT_EQ(d.out, fromHex(v.plain));
  }
}

// A session key is 0 to 1024 bytes; suite 0's key of 0 bytes keys nothing
// and gives the unkeyed tables.
TEST_F(BulkCipherTest, KeyLengthsAndArguments) {
  IQXCSPProvider* provider = createProvider();
  ASSERT_NE(provider, nullptr);
  // One byte more than the longest key allowed, so even the refused length of 1025 describes
  // memory that exists.
  const Bytes key(1025, 0x5C);
  for (int32_t length : {-1, 1025, INT32_MIN}) {
    // Any pointer that isn't null will do, and it is never followed: it lets the check below see
    // that a refused call sets the result to null.
    IQXCSPBulkCipher* cipher = reinterpret_cast<IQXCSPBulkCipher*>(&length);
    EXPECT_EQ(provider->CreateBulkCipher(u"BLOWFISH/56", key.data(), length, &cipher), E_INVALIDARG) << length;
    EXPECT_EQ(cipher, nullptr);
  }
  IQXCSPBulkCipher* cipher = nullptr;
  // A null key is refused when its length is 5, but accepted further down with a length of 0.
  EXPECT_EQ(provider->CreateBulkCipher(u"BLOWFISH/56", nullptr, 5, &cipher), E_POINTER);
  EXPECT_EQ(provider->CreateBulkCipher(u"BLOWFISH/56", key.data(), 5, nullptr), E_POINTER);

  // Past 56 bytes nothing counts: 1024 bytes key as their first 56 do.
  IQXCSPBulkCipher* longKey = nullptr;
  ASSERT_EQ(provider->CreateBulkCipher(u"NULL", key.data(), 1024, &longKey), S_OK);
  keep(longKey);
  IQXCSPBulkCipher* first56 = createCipher(Bytes(key.begin(), key.begin() + 56));
  const Bytes plain = randomBytes(40, 4);
  EXPECT_EQ(runCipher(longKey, true, plain, QXC_BUFFER_DATA, 48).out, runCipher(first56, true, plain, QXC_BUFFER_DATA, 48).out);

  IQXCSPBulkCipher* unkeyed = nullptr;
  ASSERT_EQ(provider->CreateBulkCipher(nullptr, nullptr, 0, &unkeyed), S_OK);
  keep(unkeyed);
  // The initial tables alone, as the class library's cipher keeps them
  // for a key of no bytes.
  const Outcome e = runCipher(unkeyed, true, Bytes(), QXC_BUFFER_DATA, 8);
  ASSERT_EQ(e.result, S_OK);
  const qx::crypto::BlowFish initial(static_cast<const unsigned char*>(nullptr), 0);
  Bytes eights(8, 8);
  initial.encrypt(eights.data(), eights.data(), 8);
  EXPECT_EQ(e.out, eights);
  // The 8 encrypted bytes decrypt to a full block of padding, so nothing is kept and a capacity of
  // 0 is enough.
  EXPECT_EQ(runCipher(unkeyed, false, e.out, QXC_BUFFER_ENCRYPTED, 0).result, S_OK);

  // A descriptor that claims 8 bytes but has no data must be refused before anything is read.
  QxcBuffer buffer{8, QXC_BUFFER_DATA, nullptr};
  QxcBuffer out{16, QXC_BUFFER_EMPTY, nullptr};
  EXPECT_EQ(longKey->Encrypt(nullptr, &out), E_POINTER);
  EXPECT_EQ(longKey->Encrypt(&buffer, &out), E_POINTER);
  EXPECT_EQ(longKey->Decrypt(&buffer, nullptr), E_POINTER);
  EXPECT_EQ(out.length, 16u);
}

// The reserved methods answer E_NOTIMPL even on a cipher that has been keyed and is ready for use.
TEST_F(BulkCipherTest, ReservedSlots) {
  IQXCSPBulkCipher* cipher = createCipher(randomBytes(5, 5));
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(cipher->Reserved3(), E_NOTIMPL);
  EXPECT_EQ(cipher->Reserved4(), E_NOTIMPL);
  EXPECT_EQ(cipher->Reserved5(), E_NOTIMPL);
  EXPECT_EQ(cipher->Reserved6(), E_NOTIMPL);
  EXPECT_EQ(cipher->Reserved7(), E_NOTIMPL);
  EXPECT_EQ(cipher->Reserved8(), E_NOTIMPL);
  EXPECT_EQ(cipher->Reserved9(), E_NOTIMPL);
}

}  // namespace
