// Feeds arbitrary bytes to the control protocol's reply readers: the
// bounded framed read (as for a key-exchange reply and a control reply,
// the stream cut into pieces chosen by the input), and the walks of
// NewSession, Reconnect and control-error replies over what was read and
// over the raw bytes. Buffers are exactly their size, so the sanitizer
// sees any byte read outside one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "veltwire.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

struct Stream {
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;
  const uint8_t* cuts;
  size_t cutCount;
  size_t cut = 0;
  static NL_STATUS read(void* self, uint8_t* buffer, uint32_t* length) {
    auto* s = static_cast<Stream*>(self);
    if (s->at >= s->size) return NL_RECEIVE_FAILED;
    uint32_t piece = s->cutCount ? 1u + s->cuts[s->cut++ % s->cutCount] * 37u : 65535u;
    uint32_t n = *length;
    if (piece < n) n = piece;
    if (s->size - s->at < n) n = static_cast<uint32_t>(s->size - s->at);
    std::memcpy(buffer, s->bytes + s->at, n);
    s->at += n;
    *length = n;
    return 0;
  }
};

void walk(const uint8_t* reply, uint32_t length) {
  qln::NewSessionReply session;
  const NL_STATUS a = qln::ParseNewSessionReply(reply, length, &session);
  check(a == 0 || a >= NL_SERVER_CONTROL_ERROR_BASE || a < 3190u);
  uint32_t received = 0, sent = 0;
  qln::ParseReconnectReply(reply, length, &received, &sent);
  qln::ControlError(reply, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2) return 0;
  const size_t cutCount = input[0] % 8;
  const bool keyExchange = input[1] & 1;
  if (size < 2 + cutCount) return 0;
  const uint8_t* cuts = input + 2;
  const uint8_t* body = input + 2 + cutCount;
  const size_t bodySize = size - 2 - cutCount;

  {
    std::unique_ptr<uint8_t[]> raw(new uint8_t[bodySize ? bodySize : 1]);
    if (bodySize) std::memcpy(raw.get(), body, bodySize);
    walk(raw.get(), static_cast<uint32_t>(bodySize));
  }

  const uint32_t capacity = keyExchange ? qln::kCryptoBufferSize : qln::kControlReplyMax;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
  Stream s{body, bodySize, 0, cuts, cutCount};
  uint32_t received = 0;
  const NL_STATUS status = qln::ReadFramedBlock(&Stream::read, &s, buffer.get(), capacity, &received);
  check(received <= capacity);
  check(s.at <= bodySize);
  if (status == 0) {
    check(received >= 32);
    check(received == qln::blockLength(buffer.get()));
    check(std::memcmp(buffer.get(), body, received) == 0);
    std::unique_ptr<uint8_t[]> reply(new uint8_t[received]);
    std::memcpy(reply.get(), buffer.get(), received);
    walk(reply.get(), received);
  }
  return 0;
}
