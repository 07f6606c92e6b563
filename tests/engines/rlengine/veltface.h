// The TCP face's wire encryption and control protocol: the key exchange
// (class 14) on OpenSSL's Blowfish, encrypted request and reply bodies,
// VELT's NewSession, KeepAlive, EndSession, SendToMe and Reconnect with a
// state per server session, and the scripted drops of a connection.
//
// Script directives (see script.h for the others):
//   kx-mode <0|1|2>              the engine's wire-encryption mode (default 2)
//   kx-level <1..3>              its level (default 2)
//   kx-header-status <n>         the key exchange answered with header status n
//   kx-refuse <n>                answered with a refusal token carrying n
//   kx-fixed-key <u32>           every connection starts encrypted, without
//                                a key exchange, under the 16 bytes of the
//                                u32's four little-endian bytes repeated
//                                (for a raw client that has no handshake)
//   kx-table <112 hex digits>    the handshake key table (default: the
//                                provider's built-in one is not known here,
//                                so the tests always give it)
//   velt-keepalive <ms>          NewSession answered with {6: ms} (and the
//                                records below); without it {1: 15} only
//   velt-window <ms>, velt-timeout <ms>, velt-nudge 1, velt-refuse <n>
//   velt-retry <n>               the first n Reconnects answered {9: 5}
//   drop-before <op> [COUNT]     the connection closes when the request
//                                arrives (not executed)
//   drop-after <op> [COUNT]      executed, the reply kept, then closed
//   drop-during <op> [COUNT]     half the reply sent, then closed
//   drop-idle <op> [COUNT]       the whole reply sent, then closed
//   drop-uncounted <op> [COUNT]  the whole reply sent but not counted as
//                                sent (the session's sent count lags), then
//                                closed
//
// Recorded besides the blocks: 'X' a key-exchange block, 'K' the session
// key chosen, 'E' an
// encrypted request as received, 'R' an encrypted reply as sent, 'A' a
// keep-alive as u64 milliseconds of the monotonic clock, 'D' a scripted
// drop as u64 nanoseconds of the monotonic clock just before the close.
#ifndef QLRLENGINE_VELTFACE_H
#define QLRLENGINE_VELTFACE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine.h"

namespace rle {

struct ServerSession {
  uint32_t id = 0;
  uint16_t received = 0;
  uint16_t sent = 0;
  uint32_t retries = 0;
  std::vector<uint8_t> lastReply;
  std::vector<uint8_t> key;
};

struct VeltConn {
  int fd = -1;
  std::shared_ptr<ServerSession> session;
  std::vector<uint8_t> key;
  // The sequence number of the last request answered before a server
  // session existed: the session's counts start there.
  uint16_t lastSequence = 0;
  bool active() const { return session != nullptr || !key.empty(); }
};

class VeltFace {
 public:
  explicit VeltFace(Engine& engine) : m_engine(engine) {}

  // Class 14 and the protocol's control commands (not GetTCPIPSerialNumber,
  // nor NewSession without velt-keepalive): true when handled here; *keep
  // false closes the connection.
  bool intercept(VeltConn& c, const uint8_t* block, uint32_t length, bool* keep);
  // A new connection; with kx-fixed-key it starts with that key.
  void begin(VeltConn& c);
  // An engine request on an active connection: false when the script
  // drops the connection at its arrival. Decrypts the body in place.
  bool before(VeltConn& c, std::vector<uint8_t>& buffer, uint32_t* length, uint32_t op);
  // Sends the reply (encrypted when the connection is); false when the
  // connection is to close.
  bool after(VeltConn& c, std::vector<uint8_t>& buffer, uint32_t length, uint32_t op, uint16_t sequence);

 private:
  bool keyExchange(VeltConn& c, const uint8_t* block, uint32_t length);
  void recordDrop();
  std::vector<uint8_t> handshakeKey();

  Engine& m_engine;
  std::mutex m_mutex;
  std::map<uint32_t, std::shared_ptr<ServerSession>> m_sessions;
  uint32_t m_nextId = 0x5E550001u;
};

}  // namespace rle

#endif  // QLRLENGINE_VELTFACE_H
