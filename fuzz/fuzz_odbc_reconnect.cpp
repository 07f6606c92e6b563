// Replies to procedure 68 (the resume protocol) from the peer. Input: byte
// 0 chooses the kind (0 open, 1 close, 2 resume), the rest is the reply
// after its 4-byte length (procedure, sequence, return code, then the
// items). Unknown tags are skipped by their length; a length past the end
// fails the decode; what the reply sets stays within the session.
#include "odbc_reply_stream.h"

using fuzzodbc::check;
using fuzzodbc::putBe32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const uint16_t kKinds[3] = {0, 1, 2};
  const uint16_t kind = kKinds[data[0] % 3];
  std::vector<uint8_t> message;
  const uint32_t length = static_cast<uint32_t>(4 + size - 1);
  putBe32(&message, length < 14 ? 14 : length);
  message.insert(message.end(), data + 1, data + size);
  while (message.size() < 14) message.push_back(0);
  fuzzodbc::setReply(message);

  NetConnection connection{};
  LnaSession* s = fuzzodbc::newSession(&connection);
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
  LnaSessionDropSpares(s);
  delete s;
  return 0;
}
