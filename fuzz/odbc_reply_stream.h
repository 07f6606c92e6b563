// A session of the ODBC client protocol on an in-memory transport for the
// reply fuzzers: requests vanish, the reply is one plain frame around the
// message the target built.
#ifndef FUZZ_ODBC_REPLY_STREAM_H
#define FUZZ_ODBC_REPLY_STREAM_H

#include <qlodbcproto/session.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzzodbc {

inline void check(bool condition) {
  if (!condition) abort();
}

inline std::vector<uint8_t>& stream() {
  static std::vector<uint8_t> s;
  return s;
}
inline size_t& streamAt() {
  static size_t at = 0;
  return at;
}

inline int32_t replyRecv(NetConnection*, void* area, int32_t count) {
  if (count <= 0) return 0;
  if (static_cast<size_t>(count) > stream().size() - streamAt()) return 0;
  memcpy(area, stream().data() + streamAt(), static_cast<size_t>(count));
  streamAt() += static_cast<size_t>(count);
  return count;
}

inline int32_t requestSend(NetConnection*, const void*, int32_t count) { return count; }

inline void putBe32(std::vector<uint8_t>* v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(static_cast<uint8_t>(x >> s));
}
inline void putBe16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(static_cast<uint8_t>(x >> 8));
  v->push_back(static_cast<uint8_t>(x));
}

// The next reply: a plain frame around the message.
inline void setReply(const std::vector<uint8_t>& message) {
  stream().clear();
  streamAt() = 0;
  putBe32(&stream(), lnawire::kPlainFrameMagic);
  putBe32(&stream(), static_cast<uint32_t>(message.size() + 16));
  putBe32(&stream(), 0);
  putBe32(&stream(), static_cast<uint32_t>(message.size()));
  stream().insert(stream().end(), message.begin(), message.end());
}

// A plain session on the in-memory transport (delete it when done).
inline LnaSession* newSession(NetConnection* connection) {
  auto* s = new LnaSession();
  s->opening = connection;
  s->connection = connection;
  s->ops = NetTransportOps{nullptr, nullptr, requestSend, replyRecv};
  s->crypto.state = kPlain;
  return s;
}

}  // namespace fuzzodbc

#endif  // FUZZ_ODBC_REPLY_STREAM_H
