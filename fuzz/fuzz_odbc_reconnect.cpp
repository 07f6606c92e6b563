// Replies to procedure 68 (the resume protocol) from the peer. Input: byte
// 0 chooses the kind (0 open, 1 close, 2 resume), the rest is the reply
// after its 4-byte length (procedure, sequence, return code, then the
// items). Unknown tags are skipped by their length; a length past the end
// fails the decode; what the reply sets stays within the session.
#include <qlodbcproto/session.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition) {
  if (!condition) abort();
}

std::vector<uint8_t> g_stream;
size_t g_at = 0;

int32_t replyRecv(NetConnection*, void* area, int32_t count) {
  if (count <= 0) return 0;
  if (static_cast<size_t>(count) > g_stream.size() - g_at) return 0;
  memcpy(area, g_stream.data() + g_at, static_cast<size_t>(count));
  g_at += static_cast<size_t>(count);
  return count;
}

int32_t requestSend(NetConnection*, const void*, int32_t count) { return count; }

void putBe32(std::vector<uint8_t>* v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(static_cast<uint8_t>(x >> s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const uint16_t kKinds[3] = {0, 1, 2};
  const uint16_t kind = kKinds[data[0] % 3];
  std::vector<uint8_t> message;
  const uint32_t length = static_cast<uint32_t>(4 + size - 1);
  putBe32(&message, length < 14 ? 14 : length);
  message.insert(message.end(), data + 1, data + size);
  while (message.size() < 14) message.push_back(0);
  g_stream.clear();
  g_at = 0;
  putBe32(&g_stream, lnawire::kPlainFrameMagic);
  putBe32(&g_stream, static_cast<uint32_t>(message.size() + 16));
  putBe32(&g_stream, 0);
  putBe32(&g_stream, static_cast<uint32_t>(message.size()));
  g_stream.insert(g_stream.end(), message.begin(), message.end());

  NetConnection connection{};
  auto* s = new LnaSession();
  s->opening = &connection;
  s->connection = &connection;
  s->ops = NetTransportOps{nullptr, nullptr, requestSend, replyRecv};
  s->crypto.state = kPlain;
  s->state = kStateWaiting;
  s->resumable = 1;
  s->lastSent = 7;
  s->lastReceived = 6;
  const int32_t result = _rpcLnaReconnectSP(s, kind);
  check(result == 0 || result == 2 || result == -20);
  // 6, 7, or 3190 plus the server's error (which may be any u32).
  if (result == -20) check(s->errorWord != 0);
  if (kind == 0 && result == 0) check(s->waitTimeout == s->resumeWindow / 1000);
  if (kind == 2 && result == 0) check(s->state == kStateSending || s->state == kStateWaiting);
  if (kind == 2 && result == 2) check(s->state == kStateResumeFailed);
  delete s;
  return 0;
}
