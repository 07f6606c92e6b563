// The crypto provider's bulk cipher (padded, kind 1) beside OpenSSL's
// BF_ecb_encrypt with the same PKCS#7 padding, on the same key and data,
// at 64 bytes, 1 KiB and 64 KiB; and one handshake-cipher operation (its
// key schedule included) beside BF_set_key and the same three blocks.
// Throughput is reported as plain bytes per second.
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "provider.h"

namespace {

using qlcryptprov::CQXCSPBlowFish;
using qlcryptprov::CQXCSPHandShaking;

// The bulk arms encrypt or decrypt one message per iteration under a key set before the loop,
// while the OpenSSL handshake arm sets its key on every pass. The component is called through
// buffer descriptors carrying a length, a type and a pointer; two helpers add and remove the
// padding for OpenSSL. Decrypt runs first produce one ciphertext, then decrypt that same
// ciphertext repeatedly. Output buffers leave room for up to eight bytes of padding when
// encrypting.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A session key of suite 255.
const std::vector<uint8_t>& sessionKey() {
  static const std::vector<uint8_t> key = randomBytes(16, 7);
  return key;
}

qx::Reference<qx::qcom::AggObject<CQXCSPBlowFish>> makeCipher() {
  qx::Reference<qx::qcom::AggObject<CQXCSPBlowFish>> cipher(qlcryptprov::NewComponent<CQXCSPBlowFish>(nullptr));
  // The key is set before the cipher is returned, so the callers' loops contain no SetKey call.
  cipher->SetKey(sessionKey().data(), 16);
  return cipher;
}

void QxBulkEncrypt(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  auto cipher = makeCipher();
  std::vector<uint8_t> plain = randomBytes(n, 1);
  // PKCS#7 adds one to eight bytes, and a full block when n is already a multiple of 8: 64 bytes
  // become 72.
  std::vector<uint8_t> out(n + 8);
  for (auto _ : state) {
    QxcBuffer in{static_cast<uint32_t>(n), QXC_BUFFER_DATA, plain.data()};
    QxcBuffer o{static_cast<uint32_t>(out.size()), QXC_BUFFER_EMPTY, out.data()};
    if (cipher->Encrypt(&in, &o) != S_OK) state.SkipWithError("Encrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void QxBulkDecrypt(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  auto cipher = makeCipher();
  std::vector<uint8_t> plain = randomBytes(n, 1);
  std::vector<uint8_t> encrypted(n + 8);
  QxcBuffer in{static_cast<uint32_t>(n), QXC_BUFFER_DATA, plain.data()};
  // The length starts as the room available. After Encrypt it is read as the ciphertext length, so
  // this descriptor must outlive the call.
  QxcBuffer e{static_cast<uint32_t>(encrypted.size()), QXC_BUFFER_EMPTY, encrypted.data()};
  if (cipher->Encrypt(&in, &e) != S_OK) state.SkipWithError("Encrypt failed");
  for (auto _ : state) {
    // The ciphertext buffer is only read in the loop, so every pass decrypts the same input. The
    // descriptors are rebuilt each time to start from the right lengths.
    QxcBuffer c{e.length, QXC_BUFFER_ENCRYPTED, encrypted.data()};
    QxcBuffer o{static_cast<uint32_t>(plain.size()), QXC_BUFFER_EMPTY, plain.data()};
    if (cipher->Decrypt(&c, &o) != S_OK) state.SkipWithError("Decrypt failed");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// OpenSSL's block function over whole blocks, then a PKCS#7 last block.
size_t openSslEncrypt(const BF_KEY& key, const uint8_t* in, size_t n, uint8_t* out) {
  // For n = 20, whole is 16 and rest is 4, so the last block holds four data bytes and four bytes
  // of value 4, and 24 is returned. For n = 64, rest is 0 and the last block is eight bytes of
  // value 8, giving 72. The output needs room for whole + 8 bytes.
  const size_t whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) BF_ecb_encrypt(in + i, out + i, &key, BF_ENCRYPT);
  uint8_t last[8];
  const size_t rest = n - whole;
  std::memcpy(last, in + whole, rest);
  std::memset(last + rest, static_cast<int>(8 - rest), 8 - rest);
  BF_ecb_encrypt(last, out + whole, &key, BF_ENCRYPT);
  return whole + 8;
}

// -1 for bad padding.
long openSslDecrypt(const BF_KEY& key, const uint8_t* in, size_t n, uint8_t* out) {
  // n must be a nonzero multiple of 8; a smaller value would wrap around, as size_t is unsigned.
  const size_t whole = n - 8;
  uint8_t last[8];
  // The last block is decrypted first, into a local array, so bad padding is found before anything
  // is written to out.
  BF_ecb_encrypt(in + whole, last, &key, BF_DECRYPT);
  const uint8_t pad = last[7];
  // This range also keeps 8u - pad below from wrapping to a huge copy length.
  if (pad < 1 || pad > 8) return -1;
  for (size_t i = 0; i < whole; i += 8) BF_ecb_encrypt(in + i, out + i, &key, BF_DECRYPT);
  // Only the data bytes are copied: a pad of 3 copies five, a pad of 8 none. The output buffer
  // therefore needs just the plain length, so 72 bytes of ciphertext fit back into 64.
  std::memcpy(out + whole, last, 8u - pad);
  return static_cast<long>(whole + 8u - pad);
}

void OpenSslBulkEncrypt(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  BF_KEY key;
  BF_set_key(&key, 16, sessionKey().data());
  std::vector<uint8_t> plain = randomBytes(n, 1);
  std::vector<uint8_t> out(n + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(openSslEncrypt(key, plain.data(), n, out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void OpenSslBulkDecrypt(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  BF_KEY key;
  BF_set_key(&key, 16, sessionKey().data());
  std::vector<uint8_t> plain = randomBytes(n, 1);
  std::vector<uint8_t> encrypted(n + 8);
  const size_t length = openSslEncrypt(key, plain.data(), n, encrypted.data());
  for (auto _ : state) {
    if (openSslDecrypt(key, encrypted.data(), length, plain.data()) < 0) state.SkipWithError("bad padding");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// A 16-byte session key to 24 bytes: what a server does once a session.
void QxHandshakeEncrypt(benchmark::State& state) {
  qx::Reference<qx::qcom::AggObject<CQXCSPHandShaking>> handshake(
      qlcryptprov::NewComponent<CQXCSPHandShaking>(nullptr));
  // The table is loaded once, ahead of the loop, so loading it is not part of the measured
  // operation.
  handshake->SetTable(qlcryptprov::LoadHandshakeTable());
  // A local copy, because the shared session key is const and the descriptor is given a pointer to
  // mutable data.
  std::vector<uint8_t> key = sessionKey();
  std::vector<uint8_t> out(24);
  for (auto _ : state) {
    QxcBuffer in{16, QXC_BUFFER_KEY, key.data()};
    QxcBuffer o{24, QXC_BUFFER_EMPTY, out.data()};
    if (handshake->Encrypt(nullptr, nullptr, &in, &o) != S_OK) state.SkipWithError("Encrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenSslHandshakeEncrypt(benchmark::State& state) {
  uint8_t handshakeKey[16];
  // Takes sixteen table bytes in reverse order: index 55 goes to position 0 and index 40 to
  // position 15.
  for (int i = 0; i < 16; ++i) handshakeKey[i] = qlcryptprov::kDefaultHandshakeTable[55 - i];
  std::vector<uint8_t> out(24);
  for (auto _ : state) {
    BF_KEY key;
    // Kept inside the loop on purpose. Moving it out would leave only the three block encryptions
    // (16 data bytes plus a full padding block) to compare with the whole handshake operation.
    BF_set_key(&key, 16, handshakeKey);
    benchmark::DoNotOptimize(openSslEncrypt(key, sessionKey().data(), 16, out.data()));
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

// All three sizes are multiples of 8, so every bulk message carries a full extra block of padding.
// That weighs most at 64 bytes, where nine blocks are processed for eight of data.
BENCHMARK(QxBulkEncrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(OpenSslBulkEncrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(QxBulkDecrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(OpenSslBulkDecrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(QxHandshakeEncrypt);
BENCHMARK(OpenSslHandshakeEncrypt);

BENCHMARK_MAIN();
