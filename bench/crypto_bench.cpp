// Blowfish ECB and MD5 beside OpenSSL's code on the same data: encrypt and
// decrypt at 64 bytes, 1 KiB and 64 KiB, the key schedule, and MD5 at the
// same sizes. Throughput is reported as bytes per second.
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <cstdint>
#include <random>
#include <vector>

#include <qx/crypto/BlowFish.h>
#include <qx/crypto/MD5Digest.h>

namespace {

// Each cipher or digest operation is timed in a pair, one arm per library, with equal sizes and
// equally seeded input. The cipher arms share one 16-byte key and work in place on a buffer filled
// before the loop. Key setup is left out of the bulk figures and measured by its own pair. The
// registrations at the end supply the sizes that the functions read through state.range(0).
std::vector<unsigned char> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> out(n);
  // One generator draw is spent per byte and only its low eight bits are kept. A fixed seed yields
  // the same bytes on every call.
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

const std::vector<unsigned char>& key16() {
  static const std::vector<unsigned char> key = randomBytes(16, 7);
  return key;
}

void QxBlowFishEncrypt(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const qx::crypto::BlowFish bf(key16().data(), 16);
  std::vector<unsigned char> data = randomBytes(n, 1);
  for (auto _ : state) {
    // Input and output are the same buffer, so each pass encrypts the result of the one before.
    // The length stays n because nothing is padded.
    bf.encrypt(data.data(), data.data(), static_cast<int32_t>(n));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void QxBlowFishDecrypt(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const qx::crypto::BlowFish bf(key16().data(), 16);
  std::vector<unsigned char> data = randomBytes(n, 1);
  for (auto _ : state) {
    // The buffer starts as random bytes, not as ciphertext. That is enough here, since no padding
    // is removed and the result is not compared with anything.
    bf.decrypt(data.data(), data.data(), static_cast<int32_t>(n));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void OpenSslBlowFish(benchmark::State& state, int mode) {
  const auto n = static_cast<size_t>(state.range(0));
  BF_KEY key;
  // One schedule serves both directions; only the mode passed to the block call differs.
  BF_set_key(&key, 16, key16().data());
  std::vector<unsigned char> data = randomBytes(n, 1);
  for (auto _ : state) {
    // BF_ecb_encrypt handles exactly one 8-byte block, so n must be a multiple of 8. With n = 60
    // the block at offset 56 would run four bytes past the buffer.
    for (size_t i = 0; i < n; i += 8) BF_ecb_encrypt(data.data() + i, data.data() + i, &key, mode);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void OpenSslBlowFishEncrypt(benchmark::State& state) { OpenSslBlowFish(state, BF_ENCRYPT); }
void OpenSslBlowFishDecrypt(benchmark::State& state) { OpenSslBlowFish(state, BF_DECRYPT); }

void QxBlowFishKeySchedule(benchmark::State& state) {
  for (auto _ : state) {
    // The key goes in through the constructor, so the object has to be built inside the loop for
    // its setup to be timed.
    qx::crypto::BlowFish bf(key16().data(), 16);
    benchmark::DoNotOptimize(&bf);
  }
}

void OpenSslBlowFishKeySchedule(benchmark::State& state) {
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, 16, key16().data());
    benchmark::DoNotOptimize(&key);
  }
}

void QxMD5(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char> data = randomBytes(n, 2);
  qx::crypto::MD5Digest md;
  unsigned char digest[16];
  for (auto _ : state) {
    md.update(data.data(), static_cast<int32_t>(n));
    md.getDigest(digest, 16);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void OpenSslMD5(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char> data = randomBytes(n, 2);
  unsigned char digest[16];
  for (auto _ : state) {
    MD5_CTX ctx;
    // MD5_Final ends a context's use for that message, so each pass must initialize it again
    // before hashing.
    MD5_Init(&ctx);
    MD5_Update(&ctx, data.data(), n);
    MD5_Final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

// These sizes are all multiples of 8, as the block loop requires. A new size must be too.
BENCHMARK(QxBlowFishEncrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(OpenSslBlowFishEncrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(QxBlowFishDecrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(OpenSslBlowFishDecrypt)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(QxBlowFishKeySchedule);
BENCHMARK(OpenSslBlowFishKeySchedule);
BENCHMARK(QxMD5)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(OpenSslMD5)->Arg(64)->Arg(1024)->Arg(65536);

BENCHMARK_MAIN();
