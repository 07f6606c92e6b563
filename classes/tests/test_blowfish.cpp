// Blowfish ECB: the published vectors (eight-byte keys, then one key cut to
// every length from 1 to 24 bytes), a second implementation on random keys
// and data, the block-boundary and key-length rules, and the wipe on death.
#include <blowfish_vectors.h>
#include <gtest/gtest.h>
#include <qx/crypto/BlowFish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <python_oracle.h>

#include "qxtest_text.h"

using qx::crypto::BlowFish;

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time; with an odd count the last digit is dropped without an error.
Bytes fromHex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const Bytes& b) { return qxtest::hex(b, true); }

Bytes encrypt(const BlowFish& bf, const Bytes& plain) {
  Bytes out(plain.size());
  bf.encrypt(out.data(), plain.data(), static_cast<int32_t>(plain.size()));
  return out;
}

Bytes decrypt(const BlowFish& bf, const Bytes& cipher) {
  Bytes out(cipher.size());
  bf.decrypt(out.data(), cipher.data(), static_cast<int32_t>(cipher.size()));
  return out;
}

BlowFish keyed(const Bytes& key) { return BlowFish(key.data(), static_cast<int32_t>(key.size())); }

using Vector = qxtest::BlowfishVector;
constexpr const auto& kEcbVectors = qxtest::kBlowfishEcbVectors;

TEST(CryptoBlowFish, PublishedEightByteKeyVectors) {
  for (const Vector& v : kEcbVectors) {
    SCOPED_TRACE(v.key);
    const BlowFish bf = keyed(fromHex(v.key));
    EXPECT_EQ(v.cipher, toHex(encrypt(bf, fromHex(v.plain))));
    EXPECT_EQ(v.plain, toHex(decrypt(bf, fromHex(v.cipher))));
  }
}

TEST(CryptoBlowFish, PublishedVariableKeyLengthVectors) {
  // One key cut to 1..24 bytes, each encrypting FEDCBA9876543210.
  const Bytes key = fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
      "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
      "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
      "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  const Bytes plain = fromHex("FEDCBA9876543210");
  // Row n - 1 belongs to key length n, so `expected` needs one entry for each byte of `key`, 24 of
  // each; a longer key would index past the array.
  for (size_t n = 1; n <= key.size(); ++n) {
    SCOPED_TRACE(n);
    const BlowFish bf(key.data(), static_cast<int32_t>(n));
    EXPECT_EQ(expected[n - 1], toHex(encrypt(bf, plain)));
    EXPECT_EQ(toHex(plain), toHex(decrypt(bf, fromHex(expected[n - 1]))));
  }
}

TEST(CryptoBlowFish, InPlaceOverManyBlocks) {
  const BlowFish bf = keyed(fromHex("0123456789ABCDEF"));
  // Three copies of one published block: ECB gives three equal cipher blocks.
  Bytes data = fromHex("111111111111111111111111111111111111111111111111");
  bf.encrypt(data.data(), data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ("61F9C3802281B09661F9C3802281B09661F9C3802281B096", toHex(data));
  bf.decrypt(data.data(), data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ("111111111111111111111111111111111111111111111111", toHex(data));
}

TEST(CryptoBlowFish, LengthsOffTheBlockBoundaryThrowBeforeWriting) {
  const BlowFish bf = keyed(fromHex("FEDCBA9876543210"));
  const Bytes input(24, 0x5A);
  // 1 and 7 are shorter than a block; 9, 12, 15 and 23 hold at least one whole block before the
  // stray tail, so a check made only on reaching the tail would already have written output.
  for (int32_t length : {1, 7, 9, 12, 15, 23}) {
    SCOPED_TRACE(length);
    // 0xEE marks bytes not yet written. The buffer is renewed for each length and shared by both
    // passes, encrypt in pass 0 and decrypt in pass 1.
    Bytes output(24, 0xEE);
    for (int pass = 0; pass < 2; ++pass) {
      try {
        if (pass == 0) {
          bf.encrypt(output.data(), input.data(), length);
        } else {
          bf.decrypt(output.data(), input.data(), length);
        }
        ADD_FAILURE() << "no exception";
      } catch (const qx::ResultException&) {
        // This handler comes before the one for qx::Exception so that a `ResultException`, the
        // type used for negative lengths, is told apart from the plain exception due here.
        ADD_FAILURE() << "a plain qx::Exception is expected";
      } catch (const qx::Exception& e) {
        EXPECT_EQ(u"only supports 8 byte block boundaries",
                  std::u16string(e.getDescription().getData(), e.getDescription().getLength()));
        EXPECT_EQ(E_FAIL, e.getResult());
      }
      EXPECT_EQ(Bytes(24, 0xEE), output) << "written before the length was refused";
    }
  }
}

TEST(CryptoBlowFish, ZeroAndNegativeLengths) {
  const BlowFish bf = keyed(fromHex("FEDCBA9876543210"));
  const Bytes input(8, 0x5A);
  Bytes output(8, 0xEE);
  bf.encrypt(output.data(), input.data(), 0);
  bf.decrypt(output.data(), input.data(), 0);
  EXPECT_EQ(Bytes(8, 0xEE), output);
  // -8 and INT32_MIN are multiples of 8, so the boundary rule would pass them, and -1 breaks both
  // rules. All three give E_INVALIDARG, so the sign is judged before the block boundary.
  for (int32_t length : {-1, -8, INT32_MIN}) {
    SCOPED_TRACE(length);
    try {
      bf.encrypt(output.data(), input.data(), length);
      ADD_FAILURE() << "no exception";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
    try {
      bf.decrypt(output.data(), input.data(), length);
      ADD_FAILURE() << "no exception";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
  }
  EXPECT_EQ(Bytes(8, 0xEE), output);
  try {
    BlowFish refused(input.data(), -1);
    ADD_FAILURE() << "a negative key length was taken";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(E_INVALIDARG, e.getResult());
  }
}

TEST(CryptoBlowFish, OnlyTheFirst56KeyBytesCount) {
  Bytes key(60);
  // 37 is odd, so the 60 byte values are all different. Bytes 56 to 59 therefore hold fresh data,
  // and equal cipher text shows that they were ignored, not that they repeated earlier bytes.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
  const Bytes plain = fromHex("0123456789ABCDEFFEDCBA9876543210");
  const Bytes with56 = encrypt(BlowFish(key.data(), 56), plain);
  EXPECT_EQ(with56, encrypt(BlowFish(key.data(), 60), plain));
  EXPECT_EQ(with56, encrypt(BlowFish(key.data(), 57), plain));
  // ... and the 56th does count.
  EXPECT_NE(with56, encrypt(BlowFish(key.data(), 55), plain));
}

// The plain published algorithm over the given tables, for one block.
void referenceBlock(const uint32_t* p, const uint32_t (*s)[256], uint32_t& l, uint32_t& r) {
  // The top byte of x indexes the first box and the low byte the fourth. The additions wrap modulo
  // 2^32, which the algorithm relies on, so x has to stay an unsigned 32-bit value.
  auto f = [s](uint32_t x) { return ((s[0][x >> 24] + s[1][(x >> 16) & 255]) ^ s[2][(x >> 8) & 255]) + s[3][x & 255]; };
  for (int i = 0; i < 16; ++i) {
    l ^= p[i];
    r ^= f(l);
    std::swap(l, r);
  }
  // The loop swaps after the last round too; this undoes that swap, so p[16] goes into the right
  // half and p[17] into the left.
  std::swap(l, r);
  r ^= p[16];
  l ^= p[17];
}

// Lets a test run the block functions on two words directly, with no packing of bytes in between.
class BlockProbe : public BlowFish {
 public:
  using BlowFish::BlowFish;
  void enc(uint32_t& l, uint32_t& r) const { encryptBlock(l, r); }
  void dec(uint32_t& l, uint32_t& r) const { decryptBlock(l, r); }
};

TEST(CryptoBlowFish, EmptyKeyKeepsTheInitialTables) {
  EXPECT_EQ(0x243F6A88u, BlowFish::s_pbox[0]);
  EXPECT_EQ(0x8979FB1Bu, BlowFish::s_pbox[17]);
  EXPECT_EQ(0xD1310BA6u, BlowFish::s_sbox[0][0]);
  EXPECT_EQ(0x3AC372E6u, BlowFish::s_sbox[3][255]);

  // With length 0 no key is mixed in, so the cipher has to agree with `referenceBlock` run over
  // the static tables.
  const BlockProbe bare(static_cast<const unsigned char*>(nullptr), 0);
  for (const auto& [l0, r0] : {std::pair<uint32_t, uint32_t>{0, 0}, {0x01234567, 0x89ABCDEF}, {0xFFFFFFFF, 1}}) {
    uint32_t l = l0, r = r0;
    referenceBlock(BlowFish::s_pbox, BlowFish::s_sbox, l, r);
    uint32_t ml = l0, mr = r0;
    bare.enc(ml, mr);
    EXPECT_EQ(l, ml);
    EXPECT_EQ(r, mr);
    bare.dec(ml, mr);
    EXPECT_EQ(l0, ml);
    EXPECT_EQ(r0, mr);
  }
  // A one-byte zero key still runs the schedule: not the same cipher.
  const unsigned char zero = 0;
  const Bytes plain(8, 0);
  EXPECT_NE(encrypt(BlowFish(&zero, 1), plain), encrypt(bare, plain));
}

TEST(CryptoBlowFish, BlockWordsAreBigEndian) {
  const BlockProbe bf(fromHex("7CA110454A1A6E57").data(), 8);
  // The block 01A1D6D039776742 as two words: its first four bytes form l, with 01 in the top bits.
  uint32_t l = 0x01A1D6D0, r = 0x39776742;
  bf.enc(l, r);
  EXPECT_EQ(0x59C68245u, l);
  EXPECT_EQ(0xEB05282Bu, r);
}

TEST(CryptoBlowFish, DestructionWipesTheKeySchedule) {
  // The object is built in a raw byte array that outlives it, so its memory can still be inspected
  // once the destructor has run.
  alignas(BlowFish) unsigned char storage[sizeof(BlowFish)];
  const Bytes key = fromHex("0123456789ABCDEF");
  auto* bf = new (storage) BlowFish(key.data(), 8);
  // The tables are the object's own data, at its end.
  const size_t tables = (18 + 4 * 256) * sizeof(uint32_t);
  // Reads the last 4168 bytes of the storage, (18 + 1024) * 4, and is called both before and after
  // the destructor.
  auto nonZero = [&] {
    size_t count = 0;
    for (size_t i = sizeof(BlowFish) - tables; i < sizeof(BlowFish); ++i) count += storage[i] != 0;
    return count;
  };
  // Without this guard a wrong offset onto zero bytes would let the final check pass with no
  // proof. Keyed tables are close to random, so well over half of their bytes are non-zero.
  ASSERT_GT(nonZero(), tables / 2) << "not looking at the tables";
  bf->~BlowFish();
  EXPECT_EQ(0u, nonZero());
}

TEST(CryptoBlowFish, CopiesEncryptAlike) {
  const BlowFish a = keyed(fromHex("1F08260D1AC2465E"));
  BlowFish b(a);
  // c starts with another key, so the assignment has to replace a whole finished schedule.
  BlowFish c = keyed(fromHex("00"));
  c = a;
  const Bytes plain = fromHex("6B056E18759F5CCA");
  EXPECT_EQ("4A057A3B24D3977B", toHex(encrypt(b, plain)));
  EXPECT_EQ("4A057A3B24D3977B", toHex(encrypt(c, plain)));
}

// A second implementation: Python's cryptography package (exit 77 when it
// is not there).
const char kPythonScript[] = R"PY(
import sys, warnings
warnings.filterwarnings("ignore")
try:
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
except ImportError:
    sys.exit(77)
for line in open(sys.argv[1]):
    key, data = line.split()
    enc = Cipher(Blowfish(bytes.fromhex(key)), modes.ECB()).encryptor()
    print((enc.update(bytes.fromhex(data)) + enc.finalize()).hex().upper())
)PY";

TEST(CryptoBlowFish, MatchesASecondImplementationOnRandomKeysAndData) {
  qxtest::TempDir dir("qx_bf");
  ASSERT_TRUE(dir.valid());

  std::mt19937 rng(20261216);
  std::vector<std::pair<Bytes, Bytes>> inputs;
  {
    // The inner scope closes the stream, which writes the cases out before Python opens the file.
    std::ofstream out(dir.file("cases.txt"));
    for (int i = 0; i < 60; ++i) {
      // The other side takes keys of 4 to 56 bytes.
      Bytes key(4 + rng() % 53);
      // 1 to 40 whole blocks, 8 to 320 bytes. At least one block keeps the second column from
      // being empty, which the script's `split` into two names needs.
      Bytes data(8 * (1 + rng() % 40));
      for (auto& b : key) b = static_cast<unsigned char>(rng());
      for (auto& b : data) b = static_cast<unsigned char>(rng());
      out << toHex(key) << ' ' << toHex(data) << '\n';
      inputs.emplace_back(key, data);
    }
  }
  const qxtest::PythonRun run = qxtest::runPython(kPythonScript, {dir.file("cases.txt")});
  const std::string& output = run.out;
  // This comes before the status check so that a missing package skips the test, while other
  // failures of the script fail it.
  if (run.status == 77) GTEST_SKIP() << "Python's cryptography package has no Blowfish here";
  ASSERT_EQ(run.status, 0) << "python3 failed: " << output;

  std::istringstream lines(output);
  for (const auto& [key, data] : inputs) {
    std::string expected;
    // Output lines are in input order, one per case; stopping here when they run out avoids
    // comparing against an empty string.
    ASSERT_TRUE(std::getline(lines, expected));
    const BlowFish bf = keyed(key);
    const Bytes cipher = encrypt(bf, data);
    EXPECT_EQ(expected, toHex(cipher)) << "key " << toHex(key);
    EXPECT_EQ(data, decrypt(bf, cipher));
  }
}

}  // namespace
