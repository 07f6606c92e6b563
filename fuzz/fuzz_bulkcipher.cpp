// Feeds arbitrary bytes to the crypto provider's bulk cipher. The first
// bytes choose the key (0 to 56 bytes), the operation and the output's
// capacity; the rest is the message. Decrypting (kinds 2 and 6) takes the
// message as a peer's ciphertext; the round trip encrypts it (kinds 1 and
// 5) and decrypts the result. Every output has exactly its capacity, so
// that a write past it is seen; a failing call must leave it untouched,
// and every result must be the one the lengths call for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "provider.h"

namespace {

using qlcryptprov::CQXCSPBlowFish;

void check(bool condition) {
  if (!condition) abort();
}

constexpr uint8_t kMarker = 0x5A;

struct Output {
  explicit Output(size_t capacity) : bytes(new uint8_t[capacity]), capacity(capacity) {
    memset(bytes.get(), kMarker, capacity);
    buffer = QxcBuffer{static_cast<uint32_t>(capacity), QXC_BUFFER_EMPTY, bytes.get()};
  }
  bool untouched() const {
    if (buffer.length != capacity || buffer.kind != QXC_BUFFER_EMPTY || buffer.data != bytes.get()) return false;
    for (size_t i = 0; i < capacity; ++i) {
      if (bytes[i] != kMarker) return false;
    }
    return true;
  }
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity;
  QxcBuffer buffer;
};

// A copy of the message in a block of its own size.
std::unique_ptr<uint8_t[]> copyOf(const uint8_t* data, size_t n) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
  if (n > 0) memcpy(copy.get(), data, n);
  return copy;
}

void decrypt(CQXCSPBlowFish& cipher, const uint8_t* message, size_t n, uint32_t kind, size_t capacity) {
  auto input = copyOf(message, n);
  QxcBuffer in{static_cast<uint32_t>(n), kind, input.get()};
  Output out(capacity);
  const QXRESULT hr = cipher.Decrypt(&in, &out.buffer);
  check(memcmp(input.get(), message, n) == 0);
  if (n < 8 || n % 8 != 0) {
    check(hr == QXC_S_BAD_DATA && out.untouched());
    return;
  }
  const size_t whole = kind == QXC_BUFFER_ENCRYPTED_UNPADDED ? n : n - 8;
  if (capacity < whole) {
    check(hr == QXC_S_BUFFER_TOO_SMALL && out.untouched());
    return;
  }
  if (hr != S_OK) {
    check((hr == QXC_S_BAD_DATA || hr == QXC_S_BUFFER_TOO_SMALL) && kind != QXC_BUFFER_ENCRYPTED_UNPADDED);
    check(out.untouched());
    return;
  }
  check(out.buffer.kind == QXC_BUFFER_DATA && out.buffer.length <= capacity);
  check(out.buffer.length >= whole && out.buffer.length <= whole + 7);
  // The padded reading is the unpadded one less its pad.
  Output raw(n);
  QxcBuffer again{static_cast<uint32_t>(n), QXC_BUFFER_ENCRYPTED_UNPADDED, input.get()};
  check(cipher.Decrypt(&again, &raw.buffer) == S_OK && raw.buffer.length == n);
  check(memcmp(raw.bytes.get(), out.bytes.get(), out.buffer.length) == 0);
  if (kind != QXC_BUFFER_ENCRYPTED_UNPADDED) {
    const uint8_t pad = raw.bytes[n - 1];
    check(pad >= 1 && pad <= 8 && out.buffer.length == n - pad);
  }
}

void roundTrip(CQXCSPBlowFish& cipher, const uint8_t* message, size_t n, uint32_t kind, size_t capacity) {
  auto input = copyOf(message, n);
  QxcBuffer in{static_cast<uint32_t>(n), kind, input.get()};
  Output out(capacity);
  const QXRESULT hr = cipher.Encrypt(&in, &out.buffer);
  check(memcmp(input.get(), message, n) == 0);
  const bool unpadded = kind == QXC_BUFFER_DATA_UNPADDED;
  if (unpadded && n % 8 != 0) {
    check(hr == QXC_S_BAD_DATA && out.untouched());
    return;
  }
  const size_t needed = unpadded ? n : n - n % 8 + 8;
  if (capacity < needed) {
    check(hr == QXC_S_BUFFER_TOO_SMALL && out.untouched());
    return;
  }
  check(hr == S_OK && out.buffer.kind == QXC_BUFFER_ENCRYPTED && out.buffer.length == needed);
  for (size_t i = needed; i < capacity; ++i) check(out.bytes[i] == kMarker);
  if (needed == 0) return;
  Output back(n);
  QxcBuffer encrypted{static_cast<uint32_t>(needed), unpadded ? QXC_BUFFER_ENCRYPTED_UNPADDED : QXC_BUFFER_ENCRYPTED,
                      out.bytes.get()};
  check(cipher.Decrypt(&encrypted, &back.buffer) == S_OK);
  check(back.buffer.length == n && back.buffer.kind == QXC_BUFFER_DATA);
  check(n == 0 || memcmp(back.bytes.get(), message, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // key length, operation, two bytes of capacity, key, message.
  if (size < 4) return 0;
  const size_t keyLength = data[0] % 57;
  const uint8_t operation = data[1];
  if (size < 4 + keyLength) return 0;
  const uint8_t* key = data + 4;
  const uint8_t* message = key + keyLength;
  const size_t n = size - 4 - keyLength;
  // Capacities around what the message needs, and now and then anything.
  const size_t choice = static_cast<size_t>(data[2]) | static_cast<size_t>(data[3]) << 8;
  const size_t capacity = (operation & 4) ? choice % (n + 17) : (n + 8 >= 16 ? n + 8 - 16 : 0) + choice % 33;

  qx::Reference<qx::qcom::AggObject<CQXCSPBlowFish>> cipher(qlcryptprov::NewComponent<CQXCSPBlowFish>(nullptr));
  cipher->SetKey(key, static_cast<int32_t>(keyLength));
  switch (operation & 3) {
    case 0:
      decrypt(*cipher, message, n, QXC_BUFFER_ENCRYPTED, capacity);
      break;
    case 1:
      decrypt(*cipher, message, n, QXC_BUFFER_ENCRYPTED_UNPADDED, capacity);
      break;
    case 2:
      roundTrip(*cipher, message, n, QXC_BUFFER_DATA, capacity);
      break;
    default:
      roundTrip(*cipher, message, n, QXC_BUFFER_DATA_UNPADDED, capacity);
      break;
  }
  return 0;
}
