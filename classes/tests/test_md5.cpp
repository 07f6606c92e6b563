// MD5: the RFC 1321 suite, Python's hashlib on random lengths fed in
// pieces, and the digest's buffer-size, reset and wipe rules.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <qx/crypto/MD5Digest.h>

#include <python_oracle.h>

#include "qxtest_text.h"

using qx::crypto::MD5Digest;
using qx::crypto::MessageDigest;

namespace {

using Bytes = std::vector<unsigned char>;

std::string toHex(const unsigned char* b, size_t n) { return qxtest::hex(b, n); }

// Reading the digest also ends the message in md, so a second call gives the digest of the empty
// message.
std::string digestHex(MessageDigest& md) {
  unsigned char out[16];
  md.getDigest(out, 16);
  return toHex(out, 16);
}

// Feeds the data in pieces of `chunk` bytes (0: one update).
std::string md5(const Bytes& data, size_t chunk = 0) {
  MD5Digest md;
  if (chunk == 0) {
    // Empty data arrives here as an update of length zero, and its pointer may be null.
    md.update(data.data(), static_cast<int32_t>(data.size()));
  } else {
    // The last piece is cut to what is left: 80 bytes in pieces of 63 are fed as 63 and 17. Empty
    // data feeds nothing at all, so the digest is taken without an update.
    for (size_t at = 0; at < data.size(); at += chunk) {
      md.update(data.data() + at, static_cast<int32_t>(std::min(chunk, data.size() - at)));
    }
  }
  return digestHex(md);
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(CryptoMD5, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) {
    SCOPED_TRACE(c.text);
    // MD5 works on blocks of 64 bytes. Pieces of 63 leave a block one byte short, 64 fill it
    // exactly and 65 run one byte over, yet the digest must not depend on the split.
    for (size_t chunk : {0, 1, 63, 64, 65}) EXPECT_EQ(c.digest, md5(bytesOf(c.text), chunk)) << "pieces of " << chunk;
  }
}

TEST(CryptoMD5, NameAndLength) {
  MD5Digest md;
  EXPECT_EQ(16, md.getLength());
  const qx::String name = md.getName();
  EXPECT_EQ(u"MD5", std::u16string(name.getData(), name.getLength()));
}

TEST(CryptoMD5, ADigestStartsANewMessage) {
  MD5Digest md;
  md.update("abc", 3);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", digestHex(md));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", digestHex(md));
  md.update("a", 1);
  EXPECT_EQ("0cc175b9c0f1b6a831c399e269772661", digestHex(md));
  // reset drops what was fed, also a partial block.
  md.update("message digest", 14);
  md.reset();
  md.update("abc", 3);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", digestHex(md));
}

TEST(CryptoMD5, SmallOutputIsRefusedAndLeavesTheMessage) {
  MD5Digest md;
  md.update("message ", 8);
  // One byte too few, none, and a negative size, which must not pass as a large unsigned one.
  for (int32_t size : {15, 0, -1}) {
    SCOPED_TRACE(size);
    unsigned char out[16];
    // The fill pattern makes any byte written before the refusal visible.
    std::fill(std::begin(out), std::end(out), 0xEE);
    try {
      md.getDigest(out, size);
      ADD_FAILURE() << "no exception";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(QX_E_BUFFER_TOO_SMALL, e.getResult());
    }
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(std::begin(out), std::end(out)));
  }
  // Completes "message digest". Its known value shows that the refused calls neither finished nor
  // reset the message.
  md.update("digest", 6);
  EXPECT_EQ("f96b697d7cb7938d525a2f31aaf161d0", digestHex(md));
}

TEST(CryptoMD5, WritesOnly16Bytes) {
  MD5Digest md;
  unsigned char out[24];
  std::fill(std::begin(out), std::end(out), 0xEE);
  // No data was fed, so the first 16 bytes are the digest of the empty message and the other 8
  // keep the pattern.
  md.getDigest(out, 24);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", toHex(out, 16));
  EXPECT_EQ(Bytes(8, 0xEE), Bytes(out + 16, out + 24));
}

TEST(CryptoMD5, NegativeLengthIsRefusedAndLeavesTheMessage) {
  MD5Digest md;
  md.update("ab", 2);
  // INT32_MIN is included because it has no positive counterpart in 32 bits.
  for (int32_t length : {-1, INT32_MIN}) {
    try {
      md.update("zzzz", length);
      ADD_FAILURE() << "no exception";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
  }
  // A null pointer with length zero counts as an empty piece. The final digest is that of "abc",
  // so nothing of the refused "zzzz" got in.
  md.update(static_cast<const char*>(nullptr), 0);
  md.update("c", 1);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", digestHex(md));
}

TEST(CryptoMD5, DestructionClearsTheState) {
  // The object is built in a plain byte array and destroyed by hand, so its bytes can still be
  // looked at afterwards.
  alignas(MD5Digest) unsigned char storage[sizeof(MD5Digest)];
  auto* md = new (storage) MD5Digest();
  // These 42 bytes are fewer than a block, so they wait in the block buffer and are not yet
  // processed.
  md->update("secret text that stays in the block buffer", 42);
  // Bit count, four words, the block buffer and its scratch: the end of the object.
  const size_t state = 8 + 16 + 64 + 16;
  // Counts the non-zero bytes among the last 104 of the object (8 + 16 + 64 + 16). A change to the
  // layout of MD5Digest must be followed in that sum.
  auto nonZero = [&] {
    size_t count = 0;
    for (size_t i = sizeof(MD5Digest) - state; i < sizeof(MD5Digest); ++i) count += storage[i] != 0;
    return count;
  };
  // The 42 text characters are all non-zero, so a lower count means the window misses the buffer
  // and the zero check below would prove nothing.
  ASSERT_GT(nonZero(), 40u) << "not looking at the state";
  md->~MD5Digest();
  EXPECT_EQ(0u, nonZero());
}

const char kPythonScript[] = R"PY(
import hashlib, sys
for line in open(sys.argv[1]):
    print(hashlib.md5(bytes.fromhex(line.strip())).hexdigest())
)PY";

TEST(CryptoMD5, MatchesHashlibOnRandomLengthsAndPieces) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(1321);
  // Padding adds one byte and an 8-byte length, so 55 bytes just fit one block (55 + 1 + 8 = 64)
  // and 56 need a second. 119 and 120 are the same edge one block later.
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 191, 192, 1000, 4096};
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 3000);
  std::vector<Bytes> inputs;
  for (size_t n : lengths) {
    Bytes data(n);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    inputs.push_back(data);
  }

  qxtest::TempDir dir("qx_md5");
  ASSERT_TRUE(dir.valid());
  std::string caseText;
  // Empty input still gets a line of its own, which keeps the output lines in step with the
  // inputs.
  for (const Bytes& data : inputs) caseText += (data.empty() ? std::string("") : toHex(data.data(), data.size())) + '\n';
  const qxtest::PythonRun run = qxtest::runPython(kPythonScript, {dir.write("cases.txt", caseText)});
  const std::string& output = run.out;
  ASSERT_EQ(run.status, 0) << "python3 failed: " << output;

  std::istringstream lines(output);
  for (const Bytes& data : inputs) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    SCOPED_TRACE(data.size());
    for (size_t piece : {0, 1, 63, 64, 65}) EXPECT_EQ(expected, md5(data, piece)) << "pieces of " << piece;
  }
  // Uneven pieces: every update starts at a different buffer fill.
  MD5Digest md;
  const Bytes& big = inputs.back();
  size_t at = 0;
  for (size_t step = 1; at < big.size(); ++step) {
    // Pieces grow by one byte (1, 2, 3 and so on) and the last is cut to fit. The input is shorter
    // than 3000 bytes, so the loop ends by step 77, where the sum reaches 3003, and the remainder
    // never becomes zero.
    const size_t take = std::min(step % 97, big.size() - at);
    md.update(big.data() + at, static_cast<int32_t>(take));
    at += take;
  }
  std::string expected;
  std::istringstream again(output);
  // Reads through to the last line, which belongs to the last input.
  for (size_t i = 0; i < inputs.size(); ++i) std::getline(again, expected);
  EXPECT_EQ(expected, digestHex(md));
}

}  // namespace
